# The LLVM pass machinery: the two pipelines, the system's analyses, the pass
# shells and the shared pass utilities.
kt4n_sources(glintor_kt4n_internal
  address_space_info.cpp
  api_info.cpp
  api_lookups.cpp
  cache_config_access.cpp
  call_graph_info.cpp
  compile_failure.cpp
  constant_argument_inlining.cpp
  expression_rewrites.cpp
  inline_functions.cpp
  intrinsic_lower.cpp
  ir_patterns.cpp
  ir_rewrite.cpp
  kernel_finalise.cpp
  legalise_types.cpp
  opencl_pipeline.cpp
  pass_support.cpp
  pass_wrappers.cpp
  pending.cpp
  pipeline_support.cpp
  pointer_info.cpp
  sampler_image.cpp
  shader_pipeline.cpp
  spurious_opts.cpp
  target_analyses.cpp
  work_group_size_queries.cpp)
