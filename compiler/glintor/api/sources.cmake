# The compiler context, the info log, the colour-conversion table, the
# big-endian byte stream and the GLSL intermediate.
kt4n_sources(glintor_kt4n_internal
  byte_stream.cpp
  compiler_context.cpp
  glsl_intermediate.cpp
  info_log.cpp
  program_variables.cpp
  startup_tables.cpp
  yuv_coefficients.cpp)
