; A sampler initialiser whose value is also stored: its call cannot go.
target triple = "spir64-unknown-unknown"

%opencl.sampler_t = type opaque

define spir_kernel void @keeps(%opencl.sampler_t addrspace(2)* addrspace(1)* %slot) {
  %sampler = call spir_func %opencl.sampler_t addrspace(2)* @__translate_sampler_initializer(i32 20)
  store %opencl.sampler_t addrspace(2)* %sampler, %opencl.sampler_t addrspace(2)* addrspace(1)* %slot
  ret void
}

declare spir_func %opencl.sampler_t addrspace(2)* @__translate_sampler_initializer(i32)

!opencl.ocl.version = !{!0}
!opencl.spir.version = !{!0}
!0 = !{i32 1, i32 2}
