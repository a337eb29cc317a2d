# The stage translator classes.
kt4n_sources(glintor_kt4n_internal
  pending.cpp
  stage_translators.cpp)
