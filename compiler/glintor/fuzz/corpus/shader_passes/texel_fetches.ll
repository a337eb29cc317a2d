; GLSL kind. Texel fetches and image loads at converted coordinates.
%samplerImagePair_s2d = type opaque
%image_s1d = type opaque
%samplerImagePair_sb = type opaque

declare <4 x float> @"ZUL::Sample.LOD.texelFetch"(%samplerImagePair_s2d*, <2 x i32>, i32)
declare <4 x float> @"ZUL::Sample.ImageLoad_s1d"(%image_s1d*, i32, i32)
declare <4 x float> @"ZUL::Sample.NN.texelFetch"(%samplerImagePair_sb*, i32, i32)
declare float @llvm.fabs.f32(float)

; texelFetch(s, ivec2(uv * size), 0)
define <4 x float> @scaled(%samplerImagePair_s2d* %s, <2 x float> %uv, <2 x float> %size) {
  %scaled = fmul <2 x float> %uv, %size
  %x = extractelement <2 x float> %scaled, i64 0
  %y = extractelement <2 x float> %scaled, i64 1
  %ix = fptosi float %x to i32
  %iy = fptosi float %y to i32
  %c0 = insertelement <2 x i32> undef, i32 %ix, i64 0
  %c1 = insertelement <2 x i32> %c0, i32 %iy, i64 1
  %fetch = call <4 x float> @"ZUL::Sample.LOD.texelFetch"(%samplerImagePair_s2d* %s, <2 x i32> %c1, i32 0)
  ret <4 x float> %fetch
}

; ivec2(int(x), 3)
define <4 x float> @constant_component(%samplerImagePair_s2d* %s, float %x) {
  %ix = fptosi float %x to i32
  %c0 = insertelement <2 x i32> <i32 0, i32 3>, i32 %ix, i64 0
  %fetch = call <4 x float> @"ZUL::Sample.LOD.texelFetch"(%samplerImagePair_s2d* %s, <2 x i32> %c0, i32 0)
  ret <4 x float> %fetch
}

define <4 x float> @from_double(%samplerImagePair_s2d* %s, double %x, float %y) {
  %ix = fptosi double %x to i32
  %iy = fptosi float %y to i32
  %c0 = insertelement <2 x i32> undef, i32 %ix, i64 0
  %c1 = insertelement <2 x i32> %c0, i32 %iy, i64 1
  %fetch = call <4 x float> @"ZUL::Sample.LOD.texelFetch"(%samplerImagePair_s2d* %s, <2 x i32> %c1, i32 0)
  ret <4 x float> %fetch
}

; A coordinate that cannot be negative needs no truncation.
define <4 x float> @non_negative(%image_s1d* %image, float %x) {
  %a = call float @llvm.fabs.f32(float %x)
  %ix = fptoui float %a to i32
  %fetch = call <4 x float> @"ZUL::Sample.ImageLoad_s1d"(%image_s1d* %image, i32 %ix, i32 0)
  ret <4 x float> %fetch
}

define <4 x float> @buffer(%samplerImagePair_sb* %s, float %x) {
  %ix = fptosi float %x to i32
  %fetch = call <4 x float> @"ZUL::Sample.NN.texelFetch"(%samplerImagePair_sb* %s, i32 %ix, i32 0)
  ret <4 x float> %fetch
}

!glsl.shader_type = !{!0}
!0 = !{!"Fragment"}
