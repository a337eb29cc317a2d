# The writer's debug information: entries, builder, export and dump.
kt4n_sources(glintor_kt4n_internal
  debug_builder.cpp
  debug_dump.cpp
  debug_export.cpp
  debug_module.cpp
  debug_records.cpp
  debug_scopes.cpp
  debug_types.cpp)
