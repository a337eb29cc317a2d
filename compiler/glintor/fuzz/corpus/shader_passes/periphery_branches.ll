@x = global i32 11
@y = global i32 22

define i32 @threaded(i1 %a, i1 %b, i1 %c) {
entry:
  br i1 %a, label %rhs1, label %p1
rhs1:
  br label %p1
p1:
  %u = phi i1 [ false, %entry ], [ %b, %rhs1 ]
  br i1 %u, label %rhs2, label %p2
rhs2:
  br label %p2
p2:
  %w = phi i1 [ false, %p1 ], [ %c, %rhs2 ]
  br i1 %w, label %then, label %else
then:
  ret i32 1
else:
  %r = phi i32 [ 2, %p2 ]
  ret i32 %r
}

define i32 @loads(i32 %s) {
entry:
  switch i32 %s, label %other [ i32 1, label %join
                                i32 2, label %join ]
other:
  br label %join
join:
  %k = phi i32 [ 5, %entry ], [ 5, %entry ], [ 7, %other ]
  %p = phi i32* [ @x, %entry ], [ @x, %entry ], [ @y, %other ]
  %v = load i32, i32* %p
  %r = add i32 %v, %k
  ret i32 %r
}

define <2 x i32> @phis(i1 %c, <2 x i32> %v, i32 %a, i32 %b) {
entry:
  %e0 = add i32 %a, 1
  %e1 = add i32 %b, 2
  br i1 %c, label %left, label %right
left:
  %i0 = insertelement <2 x i32> %v, i32 %e0, i32 1
  %x = mul i32 %a, 3
  br label %join
right:
  %i1 = insertelement <2 x i32> %v, i32 %e1, i32 1
  br label %join
join:
  %p = phi <2 x i32> [ %i1, %right ], [ %i0, %left ]
  %q = phi i32 [ %x, %left ], [ undef, %right ]
  %m = icmp sgt i32 %q, %b
  %s = select i1 %m, i32 %b, i32 %q
  %r = insertelement <2 x i32> %p, i32 %s, i32 0
  ret <2 x i32> %r
}

!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
