# The start of code generation: value formats, the shared IR helpers, the
# precision-tracking IR builder, the translator's small services, the
# translator object and the pipeline driver.
kt4n_sources(glintor_kt4n_internal
  ast_translator.cpp
  entry_epilogue.cpp
  fp_settings.cpp
  function_definitions.cpp
  global_declarations.cpp
  glsl_pipeline.cpp
  opaque_types.cpp
  pending.cpp
  precision_builder.cpp
  replacement_queues.cpp
  resource_names.cpp
  resource_records.cpp
  sampler_container.cpp
  shared_ir_helpers.cpp
  statements.cpp
  translator_services.cpp
  type_converter.cpp
  value_format.cpp
  value_layouts.cpp
  variable_storage.cpp)
