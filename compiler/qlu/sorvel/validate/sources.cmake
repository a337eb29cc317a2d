kt4n_sources(qlu_kt4n_internal
  expandops.cpp)
