# Tests of the OpenCL C compiler driver (glintor_opencl_tests).
kt4n_sources(glintor_opencl_tests
  build_options_test.cpp
  compile_driver_test.cpp
  compile_source_test.cpp
  entry_points_test.cpp
  kernel_compile_test.cpp
  qlu_target_info_test.cpp
  recompile_test.cpp
  road_build_test.cpp
  road_opencl_test.cpp
  road_pipes_test.cpp
  spir_preparation_test.cpp)
