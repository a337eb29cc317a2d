# The LLVM pass machinery: the two pipelines, the system's analyses, the pass
# shells and the shared pass utilities.
kt4n_sources(glintor_kt4n_internal
  address_space_info.cpp
  api_info.cpp
  api_lookups.cpp
  call_graph_info.cpp
  compile_failure.cpp
  expression_rewrites.cpp
  fold_static_offsets.cpp
  ir_patterns.cpp
  ir_rewrite.cpp
  kernel_finalise.cpp
  opencl_pipeline.cpp
  pass_support.cpp
  pass_wrappers.cpp
  pending.cpp
  pipeline_support.cpp
  pointer_info.cpp
  sampler_image.cpp
  shader_pipeline.cpp
  target_analyses.cpp
  uf_alias_result.cpp)
