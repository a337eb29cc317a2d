kt4n_sources(qlu_kt4n_internal
  filteremu.cpp
  pending.cpp
  qlutexture.cpp
  qlutexture_image.cpp
  qlutexture_passes.cpp
  qlutexture_state.cpp)
