; GLSL fragment kind. Normalisations of vectors from input memory (14) and
; cross products.
declare float @llvm.qlu.dot.f32.v3f32(<3 x float>, <3 x float>)
declare float @llvm.qlu.rsqrt.f32(float)

define void @only_cross(<3 x float> addrspace(14)* %in, <3 x float> %w, <3 x float>* %out) {
entry:
  %x = load <3 x float>, <3 x float> addrspace(14)* %in
  %dot = call float @llvm.qlu.dot.f32.v3f32(<3 x float> %x, <3 x float> %x), !mediumPrecision !0
  %rsqrt = call float @llvm.qlu.rsqrt.f32(float %dot), !mediumPrecision !0
  %x0 = extractelement <3 x float> %x, i64 0
  %n0 = fmul float %x0, %rsqrt, !mediumPrecision !0
  %x1 = extractelement <3 x float> %x, i64 1
  %n1 = fmul float %x1, %rsqrt, !mediumPrecision !0
  %x2 = extractelement <3 x float> %x, i64 2
  %n2 = fmul float %x2, %rsqrt, !mediumPrecision !0
  %v0 = insertelement <3 x float> undef, float %n0, i64 0
  %v1 = insertelement <3 x float> %v0, float %n1, i64 1
  %n = insertelement <3 x float> %v1, float %n2, i64 2, !mediumPrecision !0
  store <3 x float> %n, <3 x float>* %out
  %cross.a0j = extractelement <3 x float> %n, i64 1
  %cross.b0k = extractelement <3 x float> %w, i64 2
  %cross.p0 = fmul float %cross.a0j, %cross.b0k
  %cross.a0k = extractelement <3 x float> %n, i64 2
  %cross.b0j = extractelement <3 x float> %w, i64 1
  %cross.q0 = fmul float %cross.a0k, %cross.b0j
  %cross.c0 = fsub float %cross.p0, %cross.q0
  %cross.a1j = extractelement <3 x float> %n, i64 2
  %cross.b1k = extractelement <3 x float> %w, i64 0
  %cross.p1 = fmul float %cross.a1j, %cross.b1k
  %cross.a1k = extractelement <3 x float> %n, i64 0
  %cross.b1j = extractelement <3 x float> %w, i64 2
  %cross.q1 = fmul float %cross.a1k, %cross.b1j
  %cross.c1 = fsub float %cross.p1, %cross.q1
  %cross.a2j = extractelement <3 x float> %n, i64 0
  %cross.b2k = extractelement <3 x float> %w, i64 1
  %cross.p2 = fmul float %cross.a2j, %cross.b2k
  %cross.a2k = extractelement <3 x float> %n, i64 1
  %cross.b2j = extractelement <3 x float> %w, i64 0
  %cross.q2 = fmul float %cross.a2k, %cross.b2j
  %cross.c2 = fsub float %cross.p2, %cross.q2
  %cross.v0 = insertelement <3 x float> undef, float %cross.c0, i64 0
  %cross.v1 = insertelement <3 x float> %cross.v0, float %cross.c1, i64 1
  %cross = insertelement <3 x float> %cross.v1, float %cross.c2, i64 2
  store <3 x float> %cross, <3 x float>* %out
  ret void
}

define void @only_stored(<3 x float> addrspace(14)* %in, <3 x float> %w, <3 x float>* %out) {
entry:
  %x = load <3 x float>, <3 x float> addrspace(14)* %in
  %dot = call float @llvm.qlu.dot.f32.v3f32(<3 x float> %x, <3 x float> %x), !mediumPrecision !0
  %rsqrt = call float @llvm.qlu.rsqrt.f32(float %dot), !mediumPrecision !0
  %x0 = extractelement <3 x float> %x, i64 0
  %n0 = fmul float %x0, %rsqrt, !mediumPrecision !0
  %x1 = extractelement <3 x float> %x, i64 1
  %n1 = fmul float %x1, %rsqrt, !mediumPrecision !0
  %x2 = extractelement <3 x float> %x, i64 2
  %n2 = fmul float %x2, %rsqrt, !mediumPrecision !0
  %v0 = insertelement <3 x float> undef, float %n0, i64 0
  %v1 = insertelement <3 x float> %v0, float %n1, i64 1
  %n = insertelement <3 x float> %v1, float %n2, i64 2, !mediumPrecision !0
  store <3 x float> %n, <3 x float>* %out
  ret void
}

define void @through_phi(<3 x float> addrspace(14)* %in, <3 x float> %w, <3 x float>* %out) {
entry:
  %x = load <3 x float>, <3 x float> addrspace(14)* %in
  %dot = call float @llvm.qlu.dot.f32.v3f32(<3 x float> %x, <3 x float> %x), !mediumPrecision !0
  %rsqrt = call float @llvm.qlu.rsqrt.f32(float %dot), !mediumPrecision !0
  %x0 = extractelement <3 x float> %x, i64 0
  %n0 = fmul float %x0, %rsqrt, !mediumPrecision !0
  %x1 = extractelement <3 x float> %x, i64 1
  %n1 = fmul float %x1, %rsqrt, !mediumPrecision !0
  %x2 = extractelement <3 x float> %x, i64 2
  %n2 = fmul float %x2, %rsqrt, !mediumPrecision !0
  %v0 = insertelement <3 x float> undef, float %n0, i64 0
  %v1 = insertelement <3 x float> %v0, float %n1, i64 1
  %n = insertelement <3 x float> %v1, float %n2, i64 2, !mediumPrecision !0
  br label %join
join:
  %joined = phi <3 x float> [ %n, %entry ]
  %cross.a0j = extractelement <3 x float> %joined, i64 1
  %cross.b0k = extractelement <3 x float> %w, i64 2
  %cross.p0 = fmul float %cross.a0j, %cross.b0k
  %cross.a0k = extractelement <3 x float> %joined, i64 2
  %cross.b0j = extractelement <3 x float> %w, i64 1
  %cross.q0 = fmul float %cross.a0k, %cross.b0j
  %cross.c0 = fsub float %cross.p0, %cross.q0
  %cross.a1j = extractelement <3 x float> %joined, i64 2
  %cross.b1k = extractelement <3 x float> %w, i64 0
  %cross.p1 = fmul float %cross.a1j, %cross.b1k
  %cross.a1k = extractelement <3 x float> %joined, i64 0
  %cross.b1j = extractelement <3 x float> %w, i64 2
  %cross.q1 = fmul float %cross.a1k, %cross.b1j
  %cross.c1 = fsub float %cross.p1, %cross.q1
  %cross.a2j = extractelement <3 x float> %joined, i64 0
  %cross.b2k = extractelement <3 x float> %w, i64 1
  %cross.p2 = fmul float %cross.a2j, %cross.b2k
  %cross.a2k = extractelement <3 x float> %joined, i64 1
  %cross.b2j = extractelement <3 x float> %w, i64 0
  %cross.q2 = fmul float %cross.a2k, %cross.b2j
  %cross.c2 = fsub float %cross.p2, %cross.q2
  %cross.v0 = insertelement <3 x float> undef, float %cross.c0, i64 0
  %cross.v1 = insertelement <3 x float> %cross.v0, float %cross.c1, i64 1
  %cross = insertelement <3 x float> %cross.v1, float %cross.c2, i64 2
  store <3 x float> %cross, <3 x float>* %out
  ret void
}

define void @through_phi_and_fadd(<3 x float> addrspace(14)* %in, <3 x float> %w, <3 x float>* %out) {
entry:
  %x = load <3 x float>, <3 x float> addrspace(14)* %in
  %dot = call float @llvm.qlu.dot.f32.v3f32(<3 x float> %x, <3 x float> %x), !mediumPrecision !0
  %rsqrt = call float @llvm.qlu.rsqrt.f32(float %dot), !mediumPrecision !0
  %x0 = extractelement <3 x float> %x, i64 0
  %n0 = fmul float %x0, %rsqrt, !mediumPrecision !0
  %x1 = extractelement <3 x float> %x, i64 1
  %n1 = fmul float %x1, %rsqrt, !mediumPrecision !0
  %x2 = extractelement <3 x float> %x, i64 2
  %n2 = fmul float %x2, %rsqrt, !mediumPrecision !0
  %v0 = insertelement <3 x float> undef, float %n0, i64 0
  %v1 = insertelement <3 x float> %v0, float %n1, i64 1
  %n = insertelement <3 x float> %v1, float %n2, i64 2, !mediumPrecision !0
  br label %join
join:
  %joined = phi <3 x float> [ %n, %entry ]
  %copy = shufflevector <3 x float> %joined, <3 x float> undef, <3 x i32> <i32 0, i32 1, i32 2>
  %sum = fadd <3 x float> %joined, %w
  store <3 x float> %sum, <3 x float>* %out
  %cross.a0j = extractelement <3 x float> %copy, i64 1
  %cross.b0k = extractelement <3 x float> %w, i64 2
  %cross.p0 = fmul float %cross.a0j, %cross.b0k
  %cross.a0k = extractelement <3 x float> %copy, i64 2
  %cross.b0j = extractelement <3 x float> %w, i64 1
  %cross.q0 = fmul float %cross.a0k, %cross.b0j
  %cross.c0 = fsub float %cross.p0, %cross.q0
  %cross.a1j = extractelement <3 x float> %copy, i64 2
  %cross.b1k = extractelement <3 x float> %w, i64 0
  %cross.p1 = fmul float %cross.a1j, %cross.b1k
  %cross.a1k = extractelement <3 x float> %copy, i64 0
  %cross.b1j = extractelement <3 x float> %w, i64 2
  %cross.q1 = fmul float %cross.a1k, %cross.b1j
  %cross.c1 = fsub float %cross.p1, %cross.q1
  %cross.a2j = extractelement <3 x float> %copy, i64 0
  %cross.b2k = extractelement <3 x float> %w, i64 1
  %cross.p2 = fmul float %cross.a2j, %cross.b2k
  %cross.a2k = extractelement <3 x float> %copy, i64 1
  %cross.b2j = extractelement <3 x float> %w, i64 0
  %cross.q2 = fmul float %cross.a2k, %cross.b2j
  %cross.c2 = fsub float %cross.p2, %cross.q2
  %cross.v0 = insertelement <3 x float> undef, float %cross.c0, i64 0
  %cross.v1 = insertelement <3 x float> %cross.v0, float %cross.c1, i64 1
  %cross = insertelement <3 x float> %cross.v1, float %cross.c2, i64 2
  store <3 x float> %cross, <3 x float>* %out
  ret void
}

define void @computed(<3 x float> addrspace(14)* %in, <3 x float> %w, <3 x float>* %out) {
entry:
  %x = fadd <3 x float> %w, %w
  %dot = call float @llvm.qlu.dot.f32.v3f32(<3 x float> %x, <3 x float> %x), !mediumPrecision !0
  %rsqrt = call float @llvm.qlu.rsqrt.f32(float %dot), !mediumPrecision !0
  %x0 = extractelement <3 x float> %x, i64 0
  %n0 = fmul float %x0, %rsqrt, !mediumPrecision !0
  %x1 = extractelement <3 x float> %x, i64 1
  %n1 = fmul float %x1, %rsqrt, !mediumPrecision !0
  %x2 = extractelement <3 x float> %x, i64 2
  %n2 = fmul float %x2, %rsqrt, !mediumPrecision !0
  %v0 = insertelement <3 x float> undef, float %n0, i64 0
  %v1 = insertelement <3 x float> %v0, float %n1, i64 1
  %n = insertelement <3 x float> %v1, float %n2, i64 2, !mediumPrecision !0
  store <3 x float> %n, <3 x float>* %out
  ret void
}

define void @small_block(<3 x float> addrspace(14)* %in, <3 x float> %w, <3 x float>* %out) {
entry:
  %x = load <3 x float>, <3 x float> addrspace(14)* %in
  %dot = call float @llvm.qlu.dot.f32.v3f32(<3 x float> %x, <3 x float> %x), !mediumPrecision !0
  %rsqrt = call float @llvm.qlu.rsqrt.f32(float %dot), !mediumPrecision !0
  %x0 = extractelement <3 x float> %x, i64 0
  %n0 = fmul float %x0, %rsqrt, !mediumPrecision !0
  %v0 = insertelement <3 x float> undef, float %n0, i64 0
  %v1 = insertelement <3 x float> %v0, float %n0, i64 1
  %n = insertelement <3 x float> %v1, float %n0, i64 2, !mediumPrecision !0
  store <3 x float> %n, <3 x float>* %out
  ret void
}

define void @padded_block(<3 x float> addrspace(14)* %in, <3 x float> %w, <3 x float>* %out) {
entry:
  %x = load <3 x float>, <3 x float> addrspace(14)* %in
  %dot = call float @llvm.qlu.dot.f32.v3f32(<3 x float> %x, <3 x float> %x), !mediumPrecision !0
  %rsqrt = call float @llvm.qlu.rsqrt.f32(float %dot), !mediumPrecision !0
  %x0 = extractelement <3 x float> %x, i64 0
  %n0 = fmul float %x0, %rsqrt, !mediumPrecision !0
  %v0 = insertelement <3 x float> undef, float %n0, i64 0
  %v1 = insertelement <3 x float> %v0, float %n0, i64 1
  %n = insertelement <3 x float> %v1, float %n0, i64 2, !mediumPrecision !0
  store <3 x float> %n, <3 x float>* %out
  store <3 x float> %w, <3 x float>* %out
  store <3 x float> %w, <3 x float>* %out
  ret void
}

!0 = !{}
!glsl.shader_type = !{!1}
!1 = !{!"Fragment"}
