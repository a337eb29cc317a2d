kt4n_sources(qlu_kt4n_internal
  interleaved_dot_f16.cpp)
