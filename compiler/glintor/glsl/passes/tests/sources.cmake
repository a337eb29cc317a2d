# Tests of the GLSL-path passes (glintor_irgen_tests).
kt4n_sources(glintor_irgen_tests
  glsl_passes_test.cpp
  pre_serialization_update_test.cpp)
