# The stage translator classes, the stage lowering and the operation table
# of the built-ins they and the call translation emit inline.
kt4n_sources(glintor_kt4n_internal
  builtin_globals.cpp
  compute_lowering.cpp
  compute_stage.cpp
  fragment_lowering.cpp
  fragment_stage.cpp
  geometry_tess_stage.cpp
  operation_intrinsics.cpp
  pending.cpp
  stage_lowering.cpp
  stage_lowering_classes.cpp
  stage_support.cpp
  stage_translators.cpp
  texture_state.cpp
  varying_analysis.cpp
  vertex_lowering.cpp
  vertex_stage.cpp)
