; Types the device cannot hold: a 128-bit integer argument and a quad
; value inside a body; a structure that refers to itself is fine.
target triple = "spir64-unknown-unknown"

%struct.node = type { %struct.node*, i32 }

define spir_kernel void @wide_argument(i128 %value) {
  ret void
}

define spir_func void @quad_body(float %x) {
  %q = fpext float %x to fp128
  ret void
}

define spir_func void @linked_list(%struct.node* %list) {
  ret void
}

!opencl.ocl.version = !{!0}
!opencl.spir.version = !{!0}
!0 = !{i32 1, i32 2}
