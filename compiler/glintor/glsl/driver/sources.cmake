# The front end's driver: the order of the phases of one GLSL compile.
kt4n_sources(glintor_kt4n_internal
  front_end.cpp)
