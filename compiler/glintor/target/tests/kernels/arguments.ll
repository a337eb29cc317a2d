target datalayout = "e-i64:64-v16:16-v24:32-v32:32-v48:64-v96:128-v192:256-v256:256-v512:512-v1024:1024"
target triple = "spir64"

%opencl.image2d_ro_t = type opaque
%opencl.image2d_array_wo_t = type opaque
%opencl.image3d_rw_t = type opaque
%opencl.image1d_buffer_ro_t = type opaque
%opencl.sampler_t = type opaque
%opencl.queue_t = type opaque
%opencl.pipe_ro_t = type opaque

@arguments.scratch = internal unnamed_addr addrspace(3) global [3 x i32] undef, align 4

; Function Attrs: mustprogress nofree norecurse nosync nounwind willreturn
define dso_local spir_kernel void @arguments(float addrspace(1)* noalias nocapture noundef readonly %in, float addrspace(1)* nocapture noundef writeonly %out, <4 x float> addrspace(3)* nocapture noundef readonly %wide, i32 addrspace(3)* nocapture noundef readonly %narrow, %opencl.image2d_ro_t addrspace(1)* nocapture readnone %image, %opencl.image2d_array_wo_t addrspace(1)* nocapture readnone %layers, %opencl.image3d_rw_t addrspace(1)* nocapture readnone %volume, %opencl.image1d_buffer_ro_t addrspace(1)* nocapture readnone %texels, %opencl.sampler_t addrspace(2)* nocapture readnone %sampler, <4 x i32> noundef %vector, i32 noundef %n, i32 addrspace(1)* nocapture noundef readnone %unused, %opencl.queue_t* nocapture readnone %queue, %opencl.pipe_ro_t addrspace(1)* nocapture readnone %channel, i8 noundef signext %c) local_unnamed_addr #0 !kernel_arg_addr_space !3 !kernel_arg_access_qual !4 !kernel_arg_type !5 !kernel_arg_base_type !6 !kernel_arg_type_qual !7 !kernel_arg_name !8 {
entry:
  %arrayidx = getelementptr inbounds i32, i32 addrspace(3)* %narrow, i64 1
  %0 = load i32, i32 addrspace(3)* %arrayidx, align 4, !tbaa !9
  %idxprom = zext i32 %n to i64
  %arrayidx1 = getelementptr inbounds [3 x i32], [3 x i32] addrspace(3)* @arguments.scratch, i64 0, i64 %idxprom
  store i32 %0, i32 addrspace(3)* %arrayidx1, align 4, !tbaa !9
  %arrayidx3 = getelementptr inbounds float, float addrspace(1)* %in, i64 %idxprom
  %1 = load float, float addrspace(1)* %arrayidx3, align 4, !tbaa !13
  %2 = getelementptr inbounds <4 x float>, <4 x float> addrspace(3)* %wide, i64 0, i64 0
  %3 = load float, float addrspace(3)* %2, align 16
  %add = fadd float %1, %3
  %4 = load i32, i32 addrspace(3)* getelementptr inbounds ([3 x i32], [3 x i32] addrspace(3)* @arguments.scratch, i64 0, i64 0), align 4, !tbaa !9
  %conv = sitofp i32 %4 to float
  %add5 = fadd float %add, %conv
  %5 = extractelement <4 x i32> %vector, i64 1
  %conv6 = sitofp i32 %5 to float
  %add7 = fadd float %add5, %conv6
  %conv9 = sitofp i8 %c to float
  %add10 = fadd float %add7, %conv9
  %arrayidx12 = getelementptr inbounds float, float addrspace(1)* %out, i64 %idxprom
  store float %add10, float addrspace(1)* %arrayidx12, align 4, !tbaa !13
  ret void
}

attributes #0 = { mustprogress nofree norecurse nosync nounwind willreturn "frame-pointer"="none" "min-legal-vector-width"="128" "no-trapping-math"="true" "stack-protector-buffer-size"="8" "target-features"="+cl_khr_fp16" "uniform-work-group-size"="false" }

!llvm.module.flags = !{!0}
!opencl.ocl.version = !{!1}
!opencl.spir.version = !{!1}

!0 = !{i32 1, !"wchar_size", i32 4}
!1 = !{i32 2, i32 0}
!3 = !{i32 1, i32 1, i32 3, i32 3, i32 1, i32 1, i32 1, i32 1, i32 0, i32 0, i32 0, i32 1, i32 0, i32 1, i32 0}
!4 = !{!"none", !"none", !"none", !"none", !"read_only", !"write_only", !"read_write", !"read_only", !"none", !"none", !"none", !"none", !"none", !"read_only", !"none"}
!5 = !{!"float*", !"float*", !"float4*", !"int*", !"image2d_t", !"image2d_array_t", !"image3d_t", !"image1d_buffer_t", !"sampler_t", !"int4", !"uint", !"int*", !"queue_t", !"int", !"char"}
!6 = !{!"float*", !"float*", !"float __attribute__((ext_vector_type(4)))*", !"int*", !"image2d_t", !"image2d_array_t", !"image3d_t", !"image1d_buffer_t", !"sampler_t", !"int __attribute__((ext_vector_type(4)))", !"uint", !"int*", !"queue_t", !"int", !"char"}
!7 = !{!"restrict const", !"", !"", !"", !"", !"", !"", !"", !"", !"", !"", !"volatile", !"", !"pipe", !""}
!8 = !{!"in", !"out", !"wide", !"narrow", !"image", !"layers", !"volume", !"texels", !"sampler", !"vector", !"n", !"unused", !"queue", !"channel", !"c"}
!9 = !{!10, !10, i64 0}
!10 = !{!"int", !11, i64 0}
!11 = !{!"omnipotent char", !12, i64 0}
!12 = !{!"Simple C/C++ TBAA"}
!13 = !{!14, !14, i64 0}
!14 = !{!"float", !11, i64 0}
