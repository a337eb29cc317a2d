# The qlu LLVM target layer: triples, target machine, the llvm.qlu.* and ZUL::
# intrinsic registries and the "mediumPrecision" mark.
kt4n_sources(glintor_kt4n_internal
  distinct_pointer_bases.cpp
  medium_precision.cpp
  qlu_intrinsics.cpp
  qlu_target_machine.cpp
  qlu_triple.cpp
  qlu_tti.cpp
  zul_intrinsics.cpp)
