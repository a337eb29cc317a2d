kt4n_sources(qlu_kt4n_internal
  dce.cpp
  liveness.cpp
  liveset.cpp
  pending.cpp
  reggroup.cpp
  regpack.cpp
  remapchain.cpp)
