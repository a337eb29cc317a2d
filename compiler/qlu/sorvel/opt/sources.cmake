kt4n_sources(qlu_kt4n_internal
  liveness.cpp
  liveset.cpp
  pending.cpp
  reggroup.cpp
  regpack.cpp
  remapchain.cpp)
