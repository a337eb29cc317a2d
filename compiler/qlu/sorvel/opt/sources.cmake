kt4n_sources(qlu_kt4n_internal
  pending.cpp
  reggroup.cpp
  regpack.cpp
  remapchain.cpp)
