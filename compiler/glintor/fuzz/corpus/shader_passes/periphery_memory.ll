%sampler_s2d = type { i32 }
%image_s2d = type { i32 }
%pair = type <{ %image_s2d, %sampler_s2d }>

@a = addrspace(2) constant [2 x float] [float 1.0, float 2.0]
@b = addrspace(2) constant [3 x float] [float 3.0, float 4.0, float 5.0]
@s = addrspace(2) constant [2 x i8] c"xy"

declare float @"ZUL::Sample.2D"(%pair, float)
declare float @_Z3fmafff(float, float, float)

define float @sample(%image_s2d %i, %sampler_s2d* %sp, float %c) {
  %s = load %sampler_s2d, %sampler_s2d* %sp
  %p0 = insertvalue %pair undef, %image_s2d %i, 0
  %p1 = insertvalue %pair %p0, %sampler_s2d %s, 1
  %v = call float @"ZUL::Sample.2D"(%pair %p1, float %c)
  ret float %v
}

define float @tables(i1 %which, i32 %e) {
  %ab = select i1 %which, float addrspace(2)* getelementptr ([2 x float], [2 x float] addrspace(2)* @a, i32 0, i32 0), float addrspace(2)* getelementptr ([3 x float], [3 x float] addrspace(2)* @b, i32 0, i32 0)
  %pa = getelementptr float, float addrspace(2)* %ab, i32 %e
  %va = load float, float addrspace(2)* %pa
  ret float %va
}

define void @chains(<2 x float> addrspace(1)* %xp, float addrspace(3)* %lp, float %acc0, float %acc1, float* %out) {
  %xv = load <2 x float>, <2 x float> addrspace(1)* %xp
  %g0 = getelementptr float, float addrspace(3)* %lp, i32 0
  %l0 = load float, float addrspace(3)* %g0
  %g1 = getelementptr float, float addrspace(3)* %lp, i32 1
  %l1 = load float, float addrspace(3)* %g1
  %g2 = getelementptr float, float addrspace(3)* %lp, i32 2
  %l2 = load float, float addrspace(3)* %g2
  %g3 = getelementptr float, float addrspace(3)* %lp, i32 3
  %l3 = load float, float addrspace(3)* %g3
  %x0 = extractelement <2 x float> %xv, i32 0
  %a0 = call float @_Z3fmafff(float %x0, float %l0, float %acc0)
  %b0 = call float @_Z3fmafff(float %x0, float %l1, float %acc1)
  %x1 = extractelement <2 x float> %xv, i32 1
  %a1 = call float @_Z3fmafff(float %x1, float %l2, float %a0)
  %b1 = call float @_Z3fmafff(float %l3, float %x1, float %b0)
  store float %a1, float* %out
  %o1 = getelementptr float, float* %out, i32 1
  store float %b1, float* %o1
  ret void
}

!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
