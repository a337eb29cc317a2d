kt4n_sources(qlu_kt4n_internal
  comparison.cpp
  fixedreg.cpp
  instbank.cpp
  instemit.cpp
  insttab.cpp
  srcposition.cpp
  vregister.cpp)
