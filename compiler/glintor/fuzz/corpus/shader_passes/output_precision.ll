; GLSL fragment kind. Computations stored to the output space (15) from
; uniform (10) and input (14) memory.
declare float @external(float)

define private float @private_helper(float %x) {
  ret float %x
}

define void @marked(float addrspace(14)* %in, float addrspace(15)* %out) {
  %at = getelementptr float, float addrspace(14)* %in, i64 1
  %loaded = load float, float addrspace(14)* %at
  %scaled = fmul float %loaded, 2.0
  %called = call float @external(float %scaled)
  store float %called, float addrspace(15)* %out
  ret void
}

define void @other_space(float addrspace(14)* %in, float addrspace(1)* %global, float addrspace(15)* %out) {
  %loaded = load float, float addrspace(14)* %in
  %scaled = fmul float %loaded, 2.0
  %other = load float, float addrspace(1)* %global
  %sum = fadd float %scaled, %other
  store float %sum, float addrspace(15)* %out
  ret void
}

define void @private_call(float addrspace(10)* %in, float addrspace(15)* %out) {
  %loaded = load float, float addrspace(10)* %in
  %called = call float @private_helper(float %loaded)
  store float %called, float addrspace(15)* %out
  ret void
}

define void @stops_at_mark(float %a, float %b, float addrspace(15)* %out) {
  %inner = fmul float %a, %b
  %outer = fadd float %inner, %a, !mediumPrecision !1
  %last = fsub float %outer, %b
  %less = fcmp olt float %last, %a
  %picked = select i1 %less, float %last, float %a
  %vector = insertelement <2 x float> undef, float %picked, i64 0
  store <2 x float> %vector, <2 x float> addrspace(15)* null
  ret void
}

define void @no_output(float %a, float* %out) {
  %doubled = fadd float %a, %a
  store float %doubled, float* %out
  ret void
}

!glsl.shader_type = !{!0}
!0 = !{!"Fragment"}
!1 = !{}
