# Tests of the pass machinery (glintor_passes_tests).
kt4n_sources(glintor_passes_tests
  address_space_info_test.cpp
  api_info_test.cpp
  api_lookups_test.cpp
  expression_rewrites_test.cpp
  fold_static_offsets_test.cpp
  ir_patterns_test.cpp
  ir_rewrite_test.cpp
  kernel_finalise_test.cpp
  pass_support_test.cpp
  pass_wrappers_test.cpp
  pipeline_test.cpp
  pointer_info_test.cpp
  sampler_image_test.cpp
  target_analyses_test.cpp
  uf_alias_result_test.cpp)
