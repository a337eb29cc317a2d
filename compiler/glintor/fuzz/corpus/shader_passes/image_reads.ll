; OpenCL kind. Arrayed reads through dynamic and constant samplers, and a
; read without a sampler.
%opencl.image2d_array_ro_t = type opaque
%opencl.image1d_array_ro_t = type opaque
%opencl.image2d_ro_t = type opaque

declare <4 x float> @_Z11read_imagef20ocl_image2d_array_ro11ocl_samplerDv4_f(%opencl.image2d_array_ro_t addrspace(1)*, i32, <4 x float>)
declare <4 x float> @_Z11read_imagef20ocl_image1d_array_ro11ocl_samplerDv2_i(%opencl.image1d_array_ro_t addrspace(1)*, i32, <2 x i32>)
declare <4 x float> @_Z11read_imagef14ocl_image2d_roDv2_i(%opencl.image2d_ro_t addrspace(1)*, <2 x i32>)

define spir_kernel void @reads(%opencl.image2d_array_ro_t addrspace(1)* %layers2d, %opencl.image1d_array_ro_t addrspace(1)* %layers1d, %opencl.image2d_ro_t addrspace(1)* %plain, i32 %sampler, <4 x float> %c4, <2 x i32> %c2, <4 x float> addrspace(1)* %out) {
  %dynamic = call <4 x float> @_Z11read_imagef20ocl_image2d_array_ro11ocl_samplerDv4_f(%opencl.image2d_array_ro_t addrspace(1)* %layers2d, i32 %sampler, <4 x float> %c4)
  store <4 x float> %dynamic, <4 x float> addrspace(1)* %out
  ; clamp to edge (addressing 2), unnormalised
  %edge = call <4 x float> @_Z11read_imagef20ocl_image2d_array_ro11ocl_samplerDv4_f(%opencl.image2d_array_ro_t addrspace(1)* %layers2d, i32 20, <4 x float> %c4)
  store <4 x float> %edge, <4 x float> addrspace(1)* %out
  ; repeat (addressing 3), normalised
  %normalised = call <4 x float> @_Z11read_imagef20ocl_image2d_array_ro11ocl_samplerDv4_f(%opencl.image2d_array_ro_t addrspace(1)* %layers2d, i32 7, <4 x float> %c4)
  store <4 x float> %normalised, <4 x float> addrspace(1)* %out
  %integer = call <4 x float> @_Z11read_imagef20ocl_image1d_array_ro11ocl_samplerDv2_i(%opencl.image1d_array_ro_t addrspace(1)* %layers1d, i32 %sampler, <2 x i32> %c2)
  store <4 x float> %integer, <4 x float> addrspace(1)* %out
  %samplerless = call <4 x float> @_Z11read_imagef14ocl_image2d_roDv2_i(%opencl.image2d_ro_t addrspace(1)* %plain, <2 x i32> %c2)
  store <4 x float> %samplerless, <4 x float> addrspace(1)* %out
  ret void
}

!opencl.ocl.version = !{!0}
!0 = !{i32 1, i32 2}
