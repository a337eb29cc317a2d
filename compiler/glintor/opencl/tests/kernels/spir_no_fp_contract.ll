; A SPIR module that turns contraction off itself.
target triple = "spir64-unknown-unknown"

define spir_kernel void @mad(float addrspace(1)* %out, float %a, float %b, float %c) {
  %m = fmul float %a, %b
  %s = fadd float %m, %c
  store float %s, float addrspace(1)* %out
  ret void
}

!opencl.ocl.version = !{!0}
!opencl.spir.version = !{!0}
!gpu.disablefpcontract = !{}
!0 = !{i32 2, i32 0}
