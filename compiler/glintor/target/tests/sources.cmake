# Tests of the qlu LLVM target layer (glintor_target_tests).
kt4n_sources(glintor_target_tests
  medium_precision_test.cpp
  qlu_intrinsics_test.cpp
  qlu_target_machine_test.cpp
  qlu_triple_test.cpp
  qlu_tti_test.cpp
  writer_atomics_test.cpp
  writer_casts_test.cpp
  writer_comparisons_test.cpp
  writer_control_flow_test.cpp
  writer_emission_test.cpp
  writer_load_store_test.cpp
  writer_memory_test.cpp
  writer_records_test.cpp
  writer_registers_test.cpp
  writer_translation_test.cpp
  zul_intrinsics_test.cpp)
