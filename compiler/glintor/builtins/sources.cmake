# Built-in function lowering and the math built-ins.
kt4n_sources(glintor_kt4n_internal
  builtin_calls.cpp
  builtin_control.cpp
  builtin_expr.cpp
  builtin_helpers.cpp
  builtin_locals.cpp
  builtin_mangling.cpp
  builtin_registry.cpp
  builtin_writer.cpp
  builtins_writer_pass.cpp
  common_builtins.cpp
  componentwise_builtin.cpp
  event_builtins.cpp
  float_classification.cpp
  pending.cpp
  work_item_builtins.cpp)
