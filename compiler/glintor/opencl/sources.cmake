# The OpenCL C compiler driver: build options, the qlu Clang target, OpenCL C
# through Clang with the embedded built-in declarations (builtin_images.cmake
# adds the generated images) and the OpenCL entry points.
kt4n_sources(glintor_kt4n_internal
  build_options.cpp
  builtin_images.cpp
  clang_frontend.cpp
  compile_source.cpp
  entry_points.cpp
  glsl_value_conversion.cpp
  pending.cpp
  qlu_target_info.cpp)
