define void @f(<2 x float>* %out, float %k, i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i1, %loop ]
  %x = sitofp i32 %i to float
  %v0 = insertelement <2 x float> undef, float %x, i32 0
  %v1 = insertelement <2 x float> %v0, float %k, i32 1
  %slot = getelementptr <2 x float>, <2 x float>* %out, i32 %i
  store <2 x float> %v1, <2 x float>* %slot
  %i1 = add i32 %i, 1
  %more = icmp slt i32 %i1, %n
  br i1 %more, label %loop, label %exit
exit:
  ret void
}

!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
