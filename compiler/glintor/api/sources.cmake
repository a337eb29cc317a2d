# The compiler context, the info log and the colour-conversion table.
kt4n_sources(glintor_kt4n_internal
  compiler_context.cpp
  info_log.cpp
  startup_tables.cpp
  yuv_coefficients.cpp)
