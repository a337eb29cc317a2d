# The front end's driver: the order of the phases of one GLSL compile, and
# the capture of its tokens as the GLSL intermediate.
kt4n_sources(glintor_kt4n_internal
  front_end.cpp
  intermediate_capture.cpp)
