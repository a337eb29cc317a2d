; Tessellation-control entry with two barriers, a crossing boolean and a
; private array.

@"prefix.ZUL::InvocationId.suffix" = global i32 0
@out = global [8 x float] zeroinitializer
@second = global [8 x float] zeroinitializer
@result = global [8 x float] zeroinitializer
declare void @"ZUL::TessBarrier"()

define void @glsl_main() {
entry:
  %private = alloca [2 x float]
  %id = load i32, i32* @"prefix.ZUL::InvocationId.suffix"
  %low = and i32 %id, 1
  %odd = icmp ne i32 %low, 0
  %f = sitofp i32 %id to float
  %first = getelementptr [2 x float], [2 x float]* %private, i32 0, i32 0
  store float %f, float* %first
  %slot = getelementptr [8 x float], [8 x float]* @out, i32 0, i32 %id
  store float %f, float* %slot
  call void @"ZUL::TessBarrier"()
  %next = add i32 %id, 1
  %wrapped = urem i32 %next, 3
  %neighbourSlot = getelementptr [8 x float], [8 x float]* @out, i32 0, i32 %wrapped
  %neighbour = load float, float* %neighbourSlot
  %secondPrivate = getelementptr [2 x float], [2 x float]* %private, i32 0, i32 1
  store float %neighbour, float* %secondPrivate
  %doubled = fmul float %neighbour, 2.0
  %secondSlot = getelementptr [8 x float], [8 x float]* @second, i32 0, i32 %id
  store float %doubled, float* %secondSlot
  call void @"ZUL::TessBarrier"()
  %a = load float, float* %first
  %b = load float, float* %secondPrivate
  %picked = select i1 %odd, float %a, float %b
  %back = add i32 %id, 2
  %backWrapped = urem i32 %back, 3
  %previousSlot = getelementptr [8 x float], [8 x float]* @second, i32 0, i32 %backWrapped
  %previous = load float, float* %previousSlot
  %total = fadd float %picked, %previous
  %resultSlot = getelementptr [8 x float], [8 x float]* @result, i32 0, i32 %id
  store float %total, float* %resultSlot
  ret void
}

!glsl.shader_type = !{!0}
!0 = !{!"TessellationControl"}
!SPV.API.output_patch_size = !{!1}
!1 = !{!"3"}
