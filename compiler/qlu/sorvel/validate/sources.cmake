kt4n_sources(qlu_kt4n_internal
  bank.cpp
  brn71237.cpp
  brn71823.cpp
  expandops.cpp)
