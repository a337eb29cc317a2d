# The OpenCL C compiler driver: build options, the qlu Clang target and the
# OpenCL entry points.
kt4n_sources(glintor_kt4n_internal
  build_options.cpp
  entry_points.cpp
  pending.cpp
  qlu_target_info.cpp)
