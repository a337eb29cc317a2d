kt4n_sources(qlu_kt4n_internal
  idxrw.cpp
  inputreg.cpp
  intfbuild.cpp
  livenodes.cpp
  pending.cpp
  regalloc.cpp
  tempregs.cpp)
