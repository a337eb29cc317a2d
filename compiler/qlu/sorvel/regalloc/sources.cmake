kt4n_sources(qlu_kt4n_internal
  idxrw.cpp
  pending.cpp
  tempregs.cpp)
