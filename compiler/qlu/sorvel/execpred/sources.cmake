kt4n_sources(qlu_kt4n_internal
  cdg.cpp
  cfa.cpp
  epwalk.cpp
  execpred.cpp
  jumpconv.cpp
  loopfind.cpp
  pending.cpp)
