; GLSL kind. @_I6resultA carries the no-contraction property (59);
; @_I5otherB does not.
@_I6resultA = global float 0.0
@_I5otherB = global float 0.0

define float @helper(float %x, float %y) {
  %h = fmul fast float %x, %y, !mediumPrecision !0
  ret float %h
}

define void @write_result(float %v) {
  %w = fadd fast float %v, 1.0
  store float %w, float* @_I6resultA
  ret void
}

define void @glsl_main(float %a, float %b, float %c, float %d) {
entry:
  %slot = alloca float
  %m = fmul fast float %a, %b, !mediumPrecision !0
  %sum = fadd fast float %m, %c, !mediumPrecision !0
  %viaCall = call fast float @helper(float %sum, float %c)
  %other.in = fmul fast float %d, %d
  %other = call fast float @helper(float %other.in, float %c)
  store float %other, float* @_I5otherB
  %keep.m = fmul fast float %a, %b, !mediumPrecision !0
  %keep.sum = fadd fast float %keep.m, %c
  store float %keep.sum, float* @_I5otherB
  %slot.v = fmul fast float %d, %c
  store float %slot.v, float* %slot
  %cmp.lhs = fadd fast float %a, %d
  %cmp = fcmp fast olt float %cmp.lhs, %b
  br i1 %cmp, label %then, label %join

then:
  %t = fsub fast float %viaCall, %d
  br label %join

join:
  %phi = phi fast float [ %viaCall, %entry ], [ %t, %then ]
  %reload = load float, float* %slot
  %joined = fadd fast float %phi, %reload
  call void @write_result(float %joined)
  ret void
}

!0 = !{}
!glsl.shader_type = !{!1}
!1 = !{!"Fragment"}
!result = !{!2}
!other = !{!3}
!2 = !{!"1", !"0", !4}
!3 = !{!"2", !"0", !5}
!4 = !{!6}
!5 = !{!7}
!6 = !{!"59", !"1"}
!7 = !{!"3", !"1"}
