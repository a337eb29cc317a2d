# Tests of the translator's IR helpers (glintor_irgen_tests).
kt4n_sources(glintor_irgen_tests
  builtin_symbols_test.cpp
  expressions_test.cpp
  global_declarations_test.cpp
  glsl_pipeline_test.cpp
  precision_builder_test.cpp
  resource_names_test.cpp
  resource_records_test.cpp
  sampler_container_test.cpp
  saved_translation_test.cpp
  shared_ir_helpers_test.cpp
  translator_services_test.cpp
  type_converter_test.cpp
  value_layouts_test.cpp
  variable_storage_test.cpp)
