; GLSL kind (a SPIR-V copy adds !SPV.API.tholm). Half values in their true
; and fake forms.
declare <2 x float> @_Z13convert_floatDv2_Dh(<2 x half>)
declare i32 @_Z11convert_intDh(half)

define void @glsl_main(half %a, half* %p) {
  %loaded = load half, half* %p
  %sum = fadd half %a, %loaded
  store half %sum, half* %p
  %product = fmul half %sum, %a
  store half %product, half* %p
  ret void
}

define void @helper(half %a, half* %p) {
  %loaded = load half, half* %p
  %sum = fadd half %a, %loaded
  store half %sum, half* %p
  ret void
}

define half @joins(i1 %c, half* %p, half %x) {
entry:
  %loaded = load half, half* %p
  br i1 %c, label %then, label %join

then:
  %scaled = fmul half %x, %x
  br label %join

join:
  %joined = phi half [ %loaded, %entry ], [ %scaled, %then ]
  %next = fadd half %joined, %x
  store half %joined, half* %p
  ret half %next
}

define i32 @conversions(<2 x half> %v, half* %p, <2 x float>* %out) {
  %squared = fmul <2 x half> %v, %v
  %wide = call <2 x float> @_Z13convert_floatDv2_Dh(<2 x half> %squared)
  store <2 x float> %wide, <2 x float>* %out
  %loaded = load half, half* %p
  %int = call i32 @_Z11convert_intDh(half %loaded)
  ret i32 %int
}

; No conversion functions exist for five elements.
define void @odd_width(<5 x half>* %p) {
  %loaded = load <5 x half>, <5 x half>* %p
  %doubled = fadd <5 x half> %loaded, %loaded
  store <5 x half> %doubled, <5 x half>* %p
  ret void
}

!glsl.shader_type = !{!0}
!0 = !{!"Fragment"}
