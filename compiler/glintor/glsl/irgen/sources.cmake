# The start of code generation: value formats, the shared IR helpers, the
# precision-tracking IR builder, the translator's small services, the
# translator object, the expressions and the pipeline driver.
kt4n_sources(glintor_kt4n_internal
  access_chains.cpp
  ast_translator.cpp
  builtin_calls.cpp
  builtin_symbols.cpp
  entry_epilogue.cpp
  expression_values.cpp
  expression_visitor.cpp
  fp_settings.cpp
  function_calls.cpp
  function_definitions.cpp
  generic_builtin_calls.cpp
  global_declarations.cpp
  glsl_pipeline.cpp
  image_formats.cpp
  inline_builtins.cpp
  opaque_types.cpp
  operator_builder.cpp
  pending.cpp
  precision_builder.cpp
  replacement_queues.cpp
  resource_names.cpp
  resource_records.cpp
  sampler_container.cpp
  saved_translation.cpp
  shared_ir_helpers.cpp
  statements.cpp
  texture_calls.cpp
  translator_services.cpp
  type_constructors.cpp
  type_converter.cpp
  user_calls.cpp
  value_format.cpp
  value_layouts.cpp
  variable_storage.cpp)
