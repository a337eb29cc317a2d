kt4n_sources(qlu_kt4n_internal
  cdg.cpp
  epwalk.cpp
  execpred.cpp
  jumpconv.cpp
  pending.cpp)
