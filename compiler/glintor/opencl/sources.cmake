# The OpenCL C compiler driver: build options, the qlu Clang target, OpenCL C
# through Clang with the embedded built-in declarations (builtin_images.cmake
# adds the generated images), SPIR and SPIR-V input, the compile, link and
# build driver, code generation, recompilation, kernel finalisation and the
# OpenCL entry points.
kt4n_sources(glintor_kt4n_internal
  build_options.cpp
  builtin_images.cpp
  clang_frontend.cpp
  code_generation.cpp
  compile_driver.cpp
  compile_source.cpp
  enqueue_lowering.cpp
  entry_points.cpp
  glsl_value_conversion.cpp
  indirect_call_lowering.cpp
  kernel_compile.cpp
  kernel_id_writer.cpp
  module_input.cpp
  qlu_target_info.cpp
  recompile.cpp
  recompile_pass.cpp
  spir_preparation.cpp)
