target datalayout = "e-i64:64-v16:16-v24:32-v32:32-v48:64-v96:128-v192:256-v256:256-v512:512-v1024:1024"
target triple = "spir64"

%opencl.image2d_ro_t = type opaque
%opencl.image2d_array_wo_t = type opaque
%opencl.sampler_t = type opaque

@.str = private unnamed_addr addrspace(2) constant [7 x i8] c"hello\0A\00", align 1
@.str.1 = private unnamed_addr addrspace(2) constant [21 x i8] c"%d values at %p, %s\0A\00", align 1
@.str.2 = private unnamed_addr addrspace(2) constant [4 x i8] c"end\00", align 1
@.str.3 = private unnamed_addr addrspace(2) constant [8 x i8] c"%v4hlf\0A\00", align 1

; Function Attrs: convergent norecurse nounwind
define dso_local spir_kernel void @arithmetic(float addrspace(1)* nocapture noundef %f, i32 addrspace(1)* nocapture noundef %i, i64 addrspace(1)* nocapture noundef %l, i8 addrspace(1)* nocapture noundef writeonly %u, half addrspace(1)* nocapture noundef writeonly %h) local_unnamed_addr #0 !kernel_arg_addr_space !3 !kernel_arg_access_qual !4 !kernel_arg_type !5 !kernel_arg_base_type !5 !kernel_arg_type_qual !6 !kernel_arg_name !7 {
entry:
  %0 = load i32, i32 addrspace(1)* %i, align 4, !tbaa !8
  %arrayidx1 = getelementptr inbounds i32, i32 addrspace(1)* %i, i64 1
  %1 = load i32, i32 addrspace(1)* %arrayidx1, align 4, !tbaa !8
  %call = call spir_func float @_Z17convert_float_rtpi(i32 noundef %1) #7
  %call2 = call spir_func float @_Z13convert_floatj(i32 noundef %0) #7
  %add = fadd float %call, %call2
  %arrayidx3 = getelementptr inbounds float, float addrspace(1)* %f, i64 1
  %2 = load float, float addrspace(1)* %arrayidx3, align 4, !tbaa !12
  %call4 = call spir_func float @_Z12native_log10f(float noundef %2) #7
  %add5 = fadd float %add, %call4
  %arrayidx6 = getelementptr inbounds float, float addrspace(1)* %f, i64 2
  %3 = load float, float addrspace(1)* %arrayidx6, align 4, !tbaa !12
  %call7 = call spir_func float @_Z8half_tanf(float noundef %3) #7
  %add8 = fadd float %add5, %call7
  %arrayidx9 = getelementptr inbounds float, float addrspace(1)* %f, i64 3
  %4 = load float, float addrspace(1)* %arrayidx9, align 4, !tbaa !12
  %arrayidx10 = getelementptr inbounds float, float addrspace(1)* %f, i64 4
  %5 = load float, float addrspace(1)* %arrayidx10, align 4, !tbaa !12
  %call11 = call spir_func float @_Z13native_divideff(float noundef %4, float noundef %5) #7
  %add12 = fadd float %add8, %call11
  store float %add12, float addrspace(1)* %f, align 4, !tbaa !12
  %arrayidx14 = getelementptr inbounds float, float addrspace(1)* %f, i64 5
  %6 = load float, float addrspace(1)* %arrayidx14, align 4, !tbaa !12
  %call15 = call spir_func i32 @_Z15convert_int_rtnf(float noundef %6) #7
  %7 = load i64, i64 addrspace(1)* %l, align 8, !tbaa !14
  %call17 = call spir_func i32 @_Z15convert_int_satl(i64 noundef %7) #7
  %add18 = add nsw i32 %call17, %call15
  %arrayidx19 = getelementptr inbounds i32, i32 addrspace(1)* %i, i64 3
  %8 = load i32, i32 addrspace(1)* %arrayidx19, align 4, !tbaa !8
  %call20 = call spir_func i32 @_Z3absi(i32 noundef %8) #7
  %add21 = add i32 %add18, %call20
  %arrayidx22 = getelementptr inbounds i32, i32 addrspace(1)* %i, i64 2
  store i32 %add21, i32 addrspace(1)* %arrayidx22, align 4, !tbaa !8
  %arrayidx23 = getelementptr inbounds float, float addrspace(1)* %f, i64 6
  %9 = load float, float addrspace(1)* %arrayidx23, align 4, !tbaa !12
  %call24 = call spir_func i64 @_Z16convert_long_satf(float noundef %9) #7
  %arrayidx25 = getelementptr inbounds i64, i64 addrspace(1)* %l, i64 2
  %10 = load i64, i64 addrspace(1)* %arrayidx25, align 8, !tbaa !14
  %call26 = call spir_func i64 @_Z3absl(i64 noundef %10) #7
  %add27 = add i64 %call26, %call24
  %arrayidx28 = getelementptr inbounds i32, i32 addrspace(1)* %i, i64 4
  %11 = load i32, i32 addrspace(1)* %arrayidx28, align 4, !tbaa !8
  %call29 = call spir_func i64 @_Z17convert_ulong_sati(i32 noundef %11) #7
  %add30 = add i64 %add27, %call29
  %arrayidx31 = getelementptr inbounds i64, i64 addrspace(1)* %l, i64 1
  store i64 %add30, i64 addrspace(1)* %arrayidx31, align 8, !tbaa !14
  %arrayidx32 = getelementptr inbounds float, float addrspace(1)* %f, i64 7
  %12 = load float, float addrspace(1)* %arrayidx32, align 4, !tbaa !12
  %call33 = call spir_func zeroext i8 @_Z21convert_uchar_sat_rtef(float noundef %12) #7
  store i8 %call33, i8 addrspace(1)* %u, align 1, !tbaa !16
  %arrayidx35 = getelementptr inbounds float, float addrspace(1)* %f, i64 8
  %13 = load float, float addrspace(1)* %arrayidx35, align 4, !tbaa !12
  %call36 = call spir_func half @_Z16convert_half_rtzf(float noundef %13) #7
  store half %call36, half addrspace(1)* %h, align 2, !tbaa !17
  call spir_func void @_Z9mem_fencej(i32 noundef 2) #8
  call spir_func void @_Z22atomic_work_item_fencej12memory_order12memory_scope(i32 noundef 1, i32 noundef 5, i32 noundef 1) #8
  ret void
}

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func float @_Z17convert_float_rtpi(i32 noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func float @_Z13convert_floatj(i32 noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func float @_Z12native_log10f(float noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func float @_Z8half_tanf(float noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func float @_Z13native_divideff(float noundef, float noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func i32 @_Z15convert_int_rtnf(float noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func i32 @_Z15convert_int_satl(i64 noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func i32 @_Z3absi(i32 noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func i64 @_Z16convert_long_satf(float noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func i64 @_Z3absl(i64 noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func i64 @_Z17convert_ulong_sati(i32 noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func zeroext i8 @_Z21convert_uchar_sat_rtef(float noundef) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func half @_Z16convert_half_rtzf(float noundef) local_unnamed_addr #1

; Function Attrs: convergent
declare spir_func void @_Z9mem_fencej(i32 noundef) local_unnamed_addr #2

; Function Attrs: convergent
declare spir_func void @_Z22atomic_work_item_fencej12memory_order12memory_scope(i32 noundef, i32 noundef, i32 noundef) local_unnamed_addr #2

; Function Attrs: convergent nofree norecurse nounwind
define dso_local spir_kernel void @prints(float addrspace(1)* nocapture noundef readonly %values, i32 noundef %count, i32 addrspace(1)* noundef %where) local_unnamed_addr #3 !kernel_arg_addr_space !19 !kernel_arg_access_qual !20 !kernel_arg_type !21 !kernel_arg_base_type !21 !kernel_arg_type_qual !22 !kernel_arg_name !23 {
entry:
  %call = call spir_func i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* noundef getelementptr inbounds ([7 x i8], [7 x i8] addrspace(2)* @.str, i64 0, i64 0)) #9
  %call1 = call spir_func i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* noundef getelementptr inbounds ([21 x i8], [21 x i8] addrspace(2)* @.str.1, i64 0, i64 0), i32 noundef %count, i32 addrspace(1)* noundef %where, i8 addrspace(2)* noundef getelementptr inbounds ([4 x i8], [4 x i8] addrspace(2)* @.str.2, i64 0, i64 0)) #9
  %0 = load float, float addrspace(1)* %values, align 4, !tbaa !12
  %vecinit = insertelement <4 x float> undef, float %0, i64 0
  %arrayidx2 = getelementptr inbounds float, float addrspace(1)* %values, i64 1
  %1 = load float, float addrspace(1)* %arrayidx2, align 4, !tbaa !12
  %vecinit3 = insertelement <4 x float> %vecinit, float %1, i64 1
  %arrayidx4 = getelementptr inbounds float, float addrspace(1)* %values, i64 2
  %2 = load float, float addrspace(1)* %arrayidx4, align 4, !tbaa !12
  %vecinit5 = insertelement <4 x float> %vecinit3, float %2, i64 2
  %arrayidx6 = getelementptr inbounds float, float addrspace(1)* %values, i64 3
  %3 = load float, float addrspace(1)* %arrayidx6, align 4, !tbaa !12
  %vecinit7 = insertelement <4 x float> %vecinit5, float %3, i64 3
  %call8 = call spir_func i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* noundef getelementptr inbounds ([8 x i8], [8 x i8] addrspace(2)* @.str.3, i64 0, i64 0), <4 x float> noundef %vecinit7) #9
  ret void
}

; Function Attrs: convergent nofree nounwind
declare spir_func noundef i32 @printf(i8 addrspace(2)* nocapture noundef readonly, ...) local_unnamed_addr #4

; Function Attrs: convergent norecurse nounwind
define dso_local spir_kernel void @images(%opencl.image2d_ro_t addrspace(1)* %source, %opencl.image2d_array_wo_t addrspace(1)* %target, %opencl.sampler_t addrspace(2)* %sampler, i32 addrspace(1)* nocapture noundef %sizes) local_unnamed_addr #5 !kernel_arg_addr_space !24 !kernel_arg_access_qual !25 !kernel_arg_type !26 !kernel_arg_base_type !26 !kernel_arg_type_qual !27 !kernel_arg_name !28 {
entry:
  %0 = load i32, i32 addrspace(1)* %sizes, align 4, !tbaa !8
  %vecinit = insertelement <2 x i32> undef, i32 %0, i64 0
  %arrayidx1 = getelementptr inbounds i32, i32 addrspace(1)* %sizes, i64 1
  %1 = load i32, i32 addrspace(1)* %arrayidx1, align 4, !tbaa !8
  %vecinit2 = insertelement <2 x i32> %vecinit, i32 %1, i64 1
  %call = call spir_func <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_i(%opencl.image2d_ro_t addrspace(1)* %source, %opencl.sampler_t addrspace(2)* %sampler, <2 x i32> noundef %vecinit2) #10
  %call4 = call spir_func <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f(%opencl.image2d_ro_t addrspace(1)* %source, %opencl.sampler_t addrspace(2)* %sampler, <2 x float> noundef <float 5.000000e-01, float 5.000000e-01>) #10
  %add = fadd <4 x float> %call, %call4
  %vecinit6 = shufflevector <2 x i32> %vecinit2, <2 x i32> poison, <4 x i32> <i32 0, i32 1, i32 undef, i32 undef>
  %vecinit8 = shufflevector <4 x i32> %vecinit6, <4 x i32> <i32 poison, i32 poison, i32 1, i32 0>, <4 x i32> <i32 0, i32 1, i32 6, i32 7>
  call spir_func void @_Z12write_imagef20ocl_image2d_array_woDv4_iDv4_f(%opencl.image2d_array_wo_t addrspace(1)* %target, <4 x i32> noundef %vecinit8, <4 x float> noundef %add) #8
  %call9 = call spir_func i32 @_Z15get_image_width14ocl_image2d_ro(%opencl.image2d_ro_t addrspace(1)* %source) #7
  %call10 = call spir_func i32 @_Z16get_image_height14ocl_image2d_ro(%opencl.image2d_ro_t addrspace(1)* %source) #7
  %add11 = add nsw i32 %call10, %call9
  %call12 = call spir_func i32 @_Z23get_image_channel_order14ocl_image2d_ro(%opencl.image2d_ro_t addrspace(1)* %source) #7
  %add13 = add nsw i32 %add11, %call12
  %call14 = call spir_func i32 @_Z27get_image_channel_data_type20ocl_image2d_array_wo(%opencl.image2d_array_wo_t addrspace(1)* %target) #7
  %add15 = add nsw i32 %add13, %call14
  %call16 = call spir_func i64 @_Z20get_image_array_size20ocl_image2d_array_wo(%opencl.image2d_array_wo_t addrspace(1)* %target) #7
  %conv = trunc i64 %call16 to i32
  %add17 = add nsw i32 %add15, %conv
  %arrayidx18 = getelementptr inbounds i32, i32 addrspace(1)* %sizes, i64 2
  store i32 %add17, i32 addrspace(1)* %arrayidx18, align 4, !tbaa !8
  ret void
}

; Function Attrs: convergent mustprogress nofree nounwind readonly willreturn
declare spir_func <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_i(%opencl.image2d_ro_t addrspace(1)*, %opencl.sampler_t addrspace(2)*, <2 x i32> noundef) local_unnamed_addr #6

; Function Attrs: convergent mustprogress nofree nounwind readonly willreturn
declare spir_func <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f(%opencl.image2d_ro_t addrspace(1)*, %opencl.sampler_t addrspace(2)*, <2 x float> noundef) local_unnamed_addr #6

; Function Attrs: convergent
declare spir_func void @_Z12write_imagef20ocl_image2d_array_woDv4_iDv4_f(%opencl.image2d_array_wo_t addrspace(1)*, <4 x i32> noundef, <4 x float> noundef) local_unnamed_addr #2

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func i32 @_Z15get_image_width14ocl_image2d_ro(%opencl.image2d_ro_t addrspace(1)*) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func i32 @_Z16get_image_height14ocl_image2d_ro(%opencl.image2d_ro_t addrspace(1)*) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func i32 @_Z23get_image_channel_order14ocl_image2d_ro(%opencl.image2d_ro_t addrspace(1)*) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func i32 @_Z27get_image_channel_data_type20ocl_image2d_array_wo(%opencl.image2d_array_wo_t addrspace(1)*) local_unnamed_addr #1

; Function Attrs: convergent mustprogress nofree nounwind readnone willreturn
declare spir_func i64 @_Z20get_image_array_size20ocl_image2d_array_wo(%opencl.image2d_array_wo_t addrspace(1)*) local_unnamed_addr #1

; Function Attrs: convergent norecurse nounwind
define dso_local spir_kernel void @collectives(i32 addrspace(1)* nocapture noundef %i, float addrspace(1)* nocapture noundef %f, i64 addrspace(1)* nocapture noundef %l) local_unnamed_addr #0 !kernel_arg_addr_space !29 !kernel_arg_access_qual !20 !kernel_arg_type !30 !kernel_arg_base_type !30 !kernel_arg_type_qual !31 !kernel_arg_name !32 !reqd_work_group_size !33 {
entry:
  %0 = load i32, i32 addrspace(1)* %i, align 4, !tbaa !8
  %call = call spir_func i32 @_Z21work_group_reduce_addi(i32 noundef %0) #8
  %call1 = call spir_func i32 @_Z21work_group_reduce_mini(i32 noundef %0) #8
  %add = add nsw i32 %call1, %call
  %call2 = call spir_func i32 @_Z29work_group_scan_inclusive_maxi(i32 noundef %0) #8
  %add3 = add nsw i32 %add, %call2
  %arrayidx4 = getelementptr inbounds i32, i32 addrspace(1)* %i, i64 1
  store i32 %add3, i32 addrspace(1)* %arrayidx4, align 4, !tbaa !8
  %cmp = icmp sgt i32 %0, 0
  %conv = zext i1 %cmp to i32
  %call5 = call spir_func i32 @_Z14work_group_alli(i32 noundef %conv) #8
  %.lobit = lshr i32 %0, 31
  %call8 = call spir_func i32 @_Z14work_group_anyi(i32 noundef %.lobit) #8
  %add9 = add nsw i32 %call8, %call5
  %call10 = call spir_func i32 @_Z20work_group_broadcastim(i32 noundef %0, i64 noundef 3) #8
  %add11 = add nsw i32 %add9, %call10
  %arrayidx12 = getelementptr inbounds i32, i32 addrspace(1)* %i, i64 2
  store i32 %add11, i32 addrspace(1)* %arrayidx12, align 4, !tbaa !8
  %arrayidx13 = getelementptr inbounds float, float addrspace(1)* %f, i64 1
  %1 = load float, float addrspace(1)* %arrayidx13, align 4, !tbaa !12
  %call14 = call spir_func float @_Z21work_group_reduce_maxf(float noundef %1) #8
  %arrayidx15 = getelementptr inbounds float, float addrspace(1)* %f, i64 2
  %2 = load float, float addrspace(1)* %arrayidx15, align 4, !tbaa !12
  %call16 = call spir_func float @_Z29work_group_scan_exclusive_addf(float noundef %2) #8
  %add17 = fadd float %call14, %call16
  store float %add17, float addrspace(1)* %f, align 4, !tbaa !12
  %arrayidx19 = getelementptr inbounds i64, i64 addrspace(1)* %l, i64 1
  %3 = load i64, i64 addrspace(1)* %arrayidx19, align 8, !tbaa !14
  %call20 = call spir_func i64 @_Z21work_group_reduce_addl(i64 noundef %3) #8
  %arrayidx21 = getelementptr inbounds i64, i64 addrspace(1)* %l, i64 2
  %4 = load i64, i64 addrspace(1)* %arrayidx21, align 8, !tbaa !14
  %call22 = call spir_func i64 @_Z29work_group_scan_inclusive_minl(i64 noundef %4) #8
  %add23 = add nsw i64 %call22, %call20
  store i64 %add23, i64 addrspace(1)* %l, align 8, !tbaa !14
  call spir_func void @_Z7barrierj(i32 noundef 1) #8
  ret void
}

; Function Attrs: convergent
declare spir_func i32 @_Z21work_group_reduce_addi(i32 noundef) local_unnamed_addr #2

; Function Attrs: convergent
declare spir_func i32 @_Z21work_group_reduce_mini(i32 noundef) local_unnamed_addr #2

; Function Attrs: convergent
declare spir_func i32 @_Z29work_group_scan_inclusive_maxi(i32 noundef) local_unnamed_addr #2

; Function Attrs: convergent
declare spir_func i32 @_Z14work_group_alli(i32 noundef) local_unnamed_addr #2

; Function Attrs: convergent
declare spir_func i32 @_Z14work_group_anyi(i32 noundef) local_unnamed_addr #2

; Function Attrs: convergent
declare spir_func i32 @_Z20work_group_broadcastim(i32 noundef, i64 noundef) local_unnamed_addr #2

; Function Attrs: convergent
declare spir_func float @_Z21work_group_reduce_maxf(float noundef) local_unnamed_addr #2

; Function Attrs: convergent
declare spir_func float @_Z29work_group_scan_exclusive_addf(float noundef) local_unnamed_addr #2

; Function Attrs: convergent
declare spir_func i64 @_Z21work_group_reduce_addl(i64 noundef) local_unnamed_addr #2

; Function Attrs: convergent
declare spir_func i64 @_Z29work_group_scan_inclusive_minl(i64 noundef) local_unnamed_addr #2

; Function Attrs: convergent
declare spir_func void @_Z7barrierj(i32 noundef) local_unnamed_addr #2

; Function Attrs: convergent norecurse nounwind
define dso_local spir_kernel void @collectives_any_size(i32 addrspace(1)* nocapture noundef %u) local_unnamed_addr #0 !kernel_arg_addr_space !34 !kernel_arg_access_qual !35 !kernel_arg_type !36 !kernel_arg_base_type !36 !kernel_arg_type_qual !37 !kernel_arg_name !38 {
entry:
  %arrayidx = getelementptr inbounds i32, i32 addrspace(1)* %u, i64 1
  %0 = load i32, i32 addrspace(1)* %arrayidx, align 4, !tbaa !8
  %call = call spir_func i32 @_Z21work_group_reduce_maxj(i32 noundef %0) #8
  %arrayidx1 = getelementptr inbounds i32, i32 addrspace(1)* %u, i64 2
  %1 = load i32, i32 addrspace(1)* %arrayidx1, align 4, !tbaa !8
  %cmp = icmp ne i32 %1, 0
  %conv = zext i1 %cmp to i32
  %call2 = call spir_func i32 @_Z14work_group_alli(i32 noundef %conv) #8
  %add = add i32 %call2, %call
  store i32 %add, i32 addrspace(1)* %u, align 4, !tbaa !8
  ret void
}

; Function Attrs: convergent
declare spir_func i32 @_Z21work_group_reduce_maxj(i32 noundef) local_unnamed_addr #2

attributes #0 = { convergent norecurse nounwind "frame-pointer"="none" "min-legal-vector-width"="0" "no-trapping-math"="true" "stack-protector-buffer-size"="8" "target-features"="+cl_khr_fp16" "uniform-work-group-size"="false" }
attributes #1 = { convergent mustprogress nofree nounwind readnone willreturn "frame-pointer"="none" "no-trapping-math"="true" "stack-protector-buffer-size"="8" "target-features"="+cl_khr_fp16" }
attributes #2 = { convergent "frame-pointer"="none" "no-trapping-math"="true" "stack-protector-buffer-size"="8" "target-features"="+cl_khr_fp16" }
attributes #3 = { convergent nofree norecurse nounwind "frame-pointer"="none" "min-legal-vector-width"="128" "no-trapping-math"="true" "stack-protector-buffer-size"="8" "target-features"="+cl_khr_fp16" "uniform-work-group-size"="false" }
attributes #4 = { convergent nofree nounwind "frame-pointer"="none" "no-trapping-math"="true" "stack-protector-buffer-size"="8" "target-features"="+cl_khr_fp16" }
attributes #5 = { convergent norecurse nounwind "frame-pointer"="none" "min-legal-vector-width"="128" "no-trapping-math"="true" "stack-protector-buffer-size"="8" "target-features"="+cl_khr_fp16" "uniform-work-group-size"="false" }
attributes #6 = { convergent mustprogress nofree nounwind readonly willreturn "frame-pointer"="none" "no-trapping-math"="true" "stack-protector-buffer-size"="8" "target-features"="+cl_khr_fp16" }
attributes #7 = { convergent nounwind readnone willreturn }
attributes #8 = { convergent nounwind }
attributes #9 = { convergent }
attributes #10 = { convergent nounwind readonly willreturn }

!llvm.module.flags = !{!0}
!opencl.ocl.version = !{!1}
!opencl.spir.version = !{!1}

!0 = !{i32 1, !"wchar_size", i32 4}
!1 = !{i32 2, i32 0}
!3 = !{i32 1, i32 1, i32 1, i32 1, i32 1}
!4 = !{!"none", !"none", !"none", !"none", !"none"}
!5 = !{!"float*", !"int*", !"long*", !"uchar*", !"half*"}
!6 = !{!"", !"", !"", !"", !""}
!7 = !{!"f", !"i", !"l", !"u", !"h"}
!8 = !{!9, !9, i64 0}
!9 = !{!"int", !10, i64 0}
!10 = !{!"omnipotent char", !11, i64 0}
!11 = !{!"Simple C/C++ TBAA"}
!12 = !{!13, !13, i64 0}
!13 = !{!"float", !10, i64 0}
!14 = !{!15, !15, i64 0}
!15 = !{!"long", !10, i64 0}
!16 = !{!10, !10, i64 0}
!17 = !{!18, !18, i64 0}
!18 = !{!"half", !10, i64 0}
!19 = !{i32 1, i32 0, i32 1}
!20 = !{!"none", !"none", !"none"}
!21 = !{!"float*", !"int", !"int*"}
!22 = !{!"const", !"", !""}
!23 = !{!"values", !"count", !"where"}
!24 = !{i32 1, i32 1, i32 0, i32 1}
!25 = !{!"read_only", !"write_only", !"none", !"none"}
!26 = !{!"image2d_t", !"image2d_array_t", !"sampler_t", !"int*"}
!27 = !{!"", !"", !"", !""}
!28 = !{!"source", !"target", !"sampler", !"sizes"}
!29 = !{i32 1, i32 1, i32 1}
!30 = !{!"int*", !"float*", !"long*"}
!31 = !{!"", !"", !""}
!32 = !{!"i", !"f", !"l"}
!33 = !{i32 256, i32 1, i32 1}
!34 = !{i32 1}
!35 = !{!"none"}
!36 = !{!"uint*"}
!37 = !{!""}
!38 = !{!"u"}
