# The stage translator classes and the operation table of the built-ins
# they and the call translation emit inline.
kt4n_sources(glintor_kt4n_internal
  builtin_globals.cpp
  operation_intrinsics.cpp
  pending.cpp
  stage_lowering.cpp
  stage_translators.cpp)
