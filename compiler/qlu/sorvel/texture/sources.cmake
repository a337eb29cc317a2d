kt4n_sources(qlu_kt4n_internal
  buildgather4.cpp
  filteremu.cpp
  pending.cpp
  qlutexture.cpp
  qlutexture_image.cpp
  qlutexture_passes.cpp
  qlutexture_state.cpp)
