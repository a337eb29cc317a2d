# The GLSL-path passes: the compile-context pass and the passes it asks for,
# the dead-function and constant-expression passes the pipelines share, and
# the used-built-in update after the writer.
kt4n_sources(glintor_kt4n_internal
  break_const_expr.cpp
  frag_coord_xy.cpp
  global_info_update.cpp
  init_context.cpp
  pre_serialization_update.cpp
  remove_dead_functions.cpp
  sampler_index_propagation.cpp)
