; GLSL kind. Products of the native sine and cosine of one argument.
declare float @_Z10native_sinf(float)
declare float @_Z10native_cosf(float)
declare <2 x float> @_Z10native_sinDv2_f(<2 x float>)

define float @plain(float %a) {
  %x = fadd fast float %a, 1.0
  %s = call fast float @_Z10native_sinf(float %x)
  %c = call fast float @_Z10native_cosf(float %x)
  %g = fmul fast float %s, %c
  ret float %g
}

define float @slow_cosine(float %a) {
  %x = fadd fast float %a, 1.0
  %s = call fast float @_Z10native_sinf(float %x)
  %c = call float @_Z10native_cosf(float %x)
  %g = fmul fast float %s, %c
  ret float %g
}

; (native_cos(x) * b) * native_sin(x)
define float @with_factor(float %a, float %b) {
  %x = fadd fast float %a, 1.0
  %c = call fast float @_Z10native_cosf(float %x)
  %inner = fmul fast float %c, %b
  %s = call fast float @_Z10native_sinf(float %x)
  %g = fmul fast float %inner, %s
  ret float %g
}

define float @other_arguments(float %a, float %b) {
  %x = fadd fast float %a, 1.0
  %y = fadd fast float %b, 1.0
  %s = call fast float @_Z10native_sinf(float %x)
  %c = call fast float @_Z10native_cosf(float %y)
  %g = fmul fast float %s, %c
  ret float %g
}

!glsl.shader_type = !{!0}
!0 = !{!"Fragment"}
