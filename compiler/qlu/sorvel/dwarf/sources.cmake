kt4n_sources(qlu_kt4n_internal
  pending.cpp
  rasupport.cpp
  srcdef.cpp)
