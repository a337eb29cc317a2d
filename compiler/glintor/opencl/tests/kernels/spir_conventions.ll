; SPIR conventions that Clang 14 no longer writes, for the SPIR preparation.
target datalayout = "e-i64:64-v16:16-v24:32-v32:32-v48:64-v96:128-v192:256-v256:256-v512:512-v1024:1024"
target triple = "spir64-unknown-unknown"

%opencl.image2d_ro_t = type opaque
%opencl.sampler_t = type opaque
%struct.node = type { %struct.node*, i32 }

@str = internal global [4 x i8] c"abc\00", align 1
@.fmt = private unnamed_addr addrspace(2) constant [7 x i8] c"%f %f\0A\00", align 1

define spir_kernel void @old_kernel(%opencl.image2d_ro_t addrspace(1)* %img, <4 x float> addrspace(1)* %out, float %x, %struct.node* %list) {
entry:
  %sampler = call spir_func %opencl.sampler_t addrspace(2)* @__translate_sampler_initializer(i32 20)
  %texel = call spir_func <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_i(%opencl.image2d_ro_t addrspace(1)* %img, %opencl.sampler_t addrspace(2)* %sampler, <2 x i32> zeroinitializer)
  store <4 x float> %texel, <4 x float> addrspace(1)* %out, align 16
  %wide = call spir_func double @_Z14convert_doublef(float %x)
  %printed = call spir_func i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* getelementptr inbounds ([7 x i8], [7 x i8] addrspace(2)* @.fmt, i64 0, i64 0), double %wide, double 2.0), !dbg.marker !20
  %alone = call spir_func i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* getelementptr inbounds ([7 x i8], [7 x i8] addrspace(2)* @.fmt, i64 0, i64 0))
  %r1 = frem float %x, 2.0
  %h = fptrunc float %x to half
  %r2 = frem half %h, %h
  %d = fpext float %x to double
  %r3 = frem double %d, %d
  %v = insertelement <2 x float> undef, float %r1, i32 0
  %r4 = frem <2 x float> %v, %v
  call spir_func void @helper(i32* bitcast ([4 x i8]* @str to i32*))
  call spir_func void @_Z7barrierj(i32 1)
  ret void
}

define spir_func void @helper(i32* %p) {
  ret void
}

define void @_Z7barrieri(i32 %flags) {
  ret void
}

declare spir_func %opencl.sampler_t addrspace(2)* @__translate_sampler_initializer(i32)
declare spir_func <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_i(%opencl.image2d_ro_t addrspace(1)*, %opencl.sampler_t addrspace(2)*, <2 x i32>)
declare spir_func double @_Z14convert_doublef(float)
declare spir_func i32 @printf(i8 addrspace(2)*, ...)
declare spir_func void @_Z7barrierj(i32)

!opencl.kernels = !{!0}
!opencl.ocl.version = !{!10}
!opencl.spir.version = !{!10}

!0 = !{void (%opencl.image2d_ro_t addrspace(1)*, <4 x float> addrspace(1)*, float, %struct.node*)* @old_kernel, !1, !2, !3, !4, !5}
!1 = !{!"kernel_arg_addr_space", i32 1, i32 1, i32 0, i32 0}
!2 = !{!"kernel_arg_access_qual", !"read_only", !"none", !"none", !"none"}
!3 = !{!"kernel_arg_type", !"image2d_t", !"float4*", !"float", !"node*"}
!4 = !{!"kernel_arg_name", !"img", !"out", !"x", !"list"}
!5 = !{!"reqd_work_group_size", i32 8, i32 4, i32 1}
!10 = !{i32 1, i32 2}
!20 = !{}
