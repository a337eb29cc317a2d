# The compiler context, the info log, the colour-conversion table, the
# big-endian byte stream, the GLSL intermediate and the GLSL compile driver
# with its finalisation and hardware compile.
kt4n_sources(glintor_kt4n_internal
  builtin_dependencies.cpp
  byte_stream.cpp
  compile_driver.cpp
  compiled_program.cpp
  compiled_program_io.cpp
  compiler_context.cpp
  constant_ranges.cpp
  glsl_intermediate.cpp
  hardware_compile.cpp
  info_log.cpp
  interface_entries.cpp
  output_checks.cpp
  program_finalisation.cpp
  program_variables.cpp
  shader_binary.cpp
  startup_tables.cpp
  value_placement.cpp
  variable_placement.cpp
  yuv_coefficients.cpp)
