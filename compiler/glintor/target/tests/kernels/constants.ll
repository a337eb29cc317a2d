target datalayout = "e-i64:64-v16:16-v24:32-v32:32-v48:64-v96:128-v192:256-v256:256-v512:512-v1024:1024"
target triple = "spir64"

%struct.Mixed = type { i32, float, i16, i8 }

@integers = local_unnamed_addr addrspace(2) constant [4 x i32] [i32 1, i32 -2, i32 3, i32 -4], align 4
@wides = local_unnamed_addr addrspace(2) constant [2 x i64] [i64 81985529216486895, i64 -1], align 8
@ones = local_unnamed_addr addrspace(2) constant [2 x double] [double 1.000000e+00, double -5.000000e-01], align 8
@halves = local_unnamed_addr addrspace(2) constant [2 x half] [half 0xH3C00, half 0xHC000], align 2
@vectors = local_unnamed_addr addrspace(2) constant [2 x <4 x float>] [<4 x float> <float 5.000000e-01, float 1.500000e+00, float 2.500000e+00, float 3.500000e+00>, <4 x float> zeroinitializer], align 16
@mixed = local_unnamed_addr addrspace(2) constant [2 x %struct.Mixed] [%struct.Mixed { i32 7, float 8.000000e+00, i16 -9, i8 10 }, %struct.Mixed zeroinitializer], align 4
@nowhere = local_unnamed_addr addrspace(2) constant [2 x i32 addrspace(1)*] zeroinitializer, align 8

; Function Attrs: mustprogress nofree norecurse nosync nounwind willreturn writeonly
define dso_local spir_kernel void @constants(i64 addrspace(1)* nocapture noundef writeonly %out, i32 addrspace(1)* noundef writeonly %flag, i32 noundef %n) local_unnamed_addr #0 !kernel_arg_addr_space !3 !kernel_arg_access_qual !4 !kernel_arg_type !5 !kernel_arg_base_type !5 !kernel_arg_type_qual !6 !kernel_arg_name !7 {
entry:
  %and = and i32 %n, 1
  %and1 = and i32 %n, 3
  %idxprom = zext i32 %and1 to i64
  %arrayidx = getelementptr inbounds [4 x i32], [4 x i32] addrspace(2)* @integers, i64 0, i64 %idxprom
  %0 = load i32, i32 addrspace(2)* %arrayidx, align 4, !tbaa !8
  %conv = sext i32 %0 to i64
  %idxprom2 = zext i32 %and to i64
  %arrayidx3 = getelementptr inbounds [2 x i64], [2 x i64] addrspace(2)* @wides, i64 0, i64 %idxprom2
  %1 = load i64, i64 addrspace(2)* %arrayidx3, align 8, !tbaa !12
  %add = add nsw i64 %1, %conv
  %arrayidx5 = getelementptr inbounds [2 x double], [2 x double] addrspace(2)* @ones, i64 0, i64 %idxprom2
  %2 = bitcast double addrspace(2)* %arrayidx5 to i64 addrspace(2)*
  %3 = load i64, i64 addrspace(2)* %2, align 8, !tbaa !14
  %add6 = add nsw i64 %add, %3
  %arrayidx8 = getelementptr inbounds [2 x half], [2 x half] addrspace(2)* @halves, i64 0, i64 %idxprom2
  %4 = bitcast half addrspace(2)* %arrayidx8 to i16 addrspace(2)*
  %5 = load i16, i16 addrspace(2)* %4, align 2, !tbaa !16
  %conv10 = zext i16 %5 to i64
  %add11 = add nsw i64 %add6, %conv10
  %6 = zext i32 %and1 to i64
  %7 = getelementptr inbounds [2 x <4 x float>], [2 x <4 x float>] addrspace(2)* @vectors, i64 0, i64 %idxprom2, i64 %6
  %vecext = load float, float addrspace(2)* %7, align 4
  %conv15 = fptosi float %vecext to i64
  %add16 = add nsw i64 %add11, %conv15
  store i64 %add16, i64 addrspace(1)* %out, align 8, !tbaa !12
  %i20 = getelementptr inbounds [2 x %struct.Mixed], [2 x %struct.Mixed] addrspace(2)* @mixed, i64 0, i64 %idxprom2, i32 0
  %8 = load i32, i32 addrspace(2)* %i20, align 4, !tbaa !18
  %conv21 = sext i32 %8 to i64
  %f = getelementptr inbounds [2 x %struct.Mixed], [2 x %struct.Mixed] addrspace(2)* @mixed, i64 0, i64 %idxprom2, i32 1
  %9 = load float, float addrspace(2)* %f, align 4, !tbaa !22
  %conv24 = fptosi float %9 to i64
  %add25 = add nsw i64 %conv24, %conv21
  %s = getelementptr inbounds [2 x %struct.Mixed], [2 x %struct.Mixed] addrspace(2)* @mixed, i64 0, i64 %idxprom2, i32 2
  %10 = load i16, i16 addrspace(2)* %s, align 4, !tbaa !23
  %conv28 = sext i16 %10 to i64
  %add29 = add nsw i64 %add25, %conv28
  %u = getelementptr inbounds [2 x %struct.Mixed], [2 x %struct.Mixed] addrspace(2)* @mixed, i64 0, i64 %idxprom2, i32 3
  %11 = load i8, i8 addrspace(2)* %u, align 2, !tbaa !24
  %conv32 = zext i8 %11 to i64
  %add33 = add nsw i64 %add29, %conv32
  %arrayidx34 = getelementptr inbounds i64, i64 addrspace(1)* %out, i64 1
  store i64 %add33, i64 addrspace(1)* %arrayidx34, align 8, !tbaa !12
  %arrayidx36 = getelementptr inbounds [2 x i32 addrspace(1)*], [2 x i32 addrspace(1)*] addrspace(2)* @nowhere, i64 0, i64 %idxprom2
  %12 = load i32 addrspace(1)*, i32 addrspace(1)* addrspace(2)* %arrayidx36, align 8, !tbaa !25
  %cmp = icmp eq i32 addrspace(1)* %12, %flag
  %conv37 = zext i1 %cmp to i32
  store i32 %conv37, i32 addrspace(1)* %flag, align 4, !tbaa !8
  ret void
}

attributes #0 = { mustprogress nofree norecurse nosync nounwind willreturn writeonly "frame-pointer"="none" "min-legal-vector-width"="0" "no-trapping-math"="true" "stack-protector-buffer-size"="8" "target-features"="+cl_khr_fp16" "uniform-work-group-size"="false" }

!llvm.module.flags = !{!0}
!opencl.ocl.version = !{!1}
!opencl.spir.version = !{!1}

!0 = !{i32 1, !"wchar_size", i32 4}
!1 = !{i32 2, i32 0}
!3 = !{i32 1, i32 1, i32 0}
!4 = !{!"none", !"none", !"none"}
!5 = !{!"long*", !"int*", !"uint"}
!6 = !{!"", !"", !""}
!7 = !{!"out", !"flag", !"n"}
!8 = !{!9, !9, i64 0}
!9 = !{!"int", !10, i64 0}
!10 = !{!"omnipotent char", !11, i64 0}
!11 = !{!"Simple C/C++ TBAA"}
!12 = !{!13, !13, i64 0}
!13 = !{!"long", !10, i64 0}
!14 = !{!15, !15, i64 0}
!15 = !{!"double", !10, i64 0}
!16 = !{!17, !17, i64 0}
!17 = !{!"half", !10, i64 0}
!18 = !{!19, !9, i64 0}
!19 = !{!"", !9, i64 0, !20, i64 4, !21, i64 8, !10, i64 10}
!20 = !{!"float", !10, i64 0}
!21 = !{!"short", !10, i64 0}
!22 = !{!19, !20, i64 4}
!23 = !{!19, !21, i64 8}
!24 = !{!19, !10, i64 10}
!25 = !{!26, !26, i64 0}
!26 = !{!"any pointer", !10, i64 0}
