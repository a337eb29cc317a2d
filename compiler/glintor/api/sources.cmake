# The compiler context and the info log.
kt4n_sources(glintor_kt4n_internal
  compiler_context.cpp
  info_log.cpp)
