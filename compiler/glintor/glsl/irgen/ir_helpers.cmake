# IR helpers of the translator, built on the target layer: the shared IR
# helpers and the precision-tracking IR builder. Paths are relative to this
# file, whichever list includes it.
set(_irgen_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(glintor_kt4n_internal PRIVATE
  ${_irgen_dir}/precision_builder.cpp
  ${_irgen_dir}/shared_ir_helpers.cpp)

kt4n_test(glintor_irgen_tests
  SOURCES
    ${_irgen_dir}/tests/precision_builder_test.cpp
    ${_irgen_dir}/tests/shared_ir_helpers_test.cpp
  LINK glintor_kt4n_internal
  INCLUDE ${_irgen_dir}/../..)
