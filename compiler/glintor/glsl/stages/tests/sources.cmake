# Tests of the stage translators and the stage lowering (glintor_irgen_tests).
kt4n_sources(glintor_irgen_tests
  compute_lowering_test.cpp
  compute_stage_test.cpp
  fragment_stage_test.cpp
  geometry_tess_stage_test.cpp
  stage_lowering_test.cpp
  stage_support_test.cpp
  texture_state_test.cpp
  vertex_lowering_test.cpp
  vertex_stage_test.cpp)
