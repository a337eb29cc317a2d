# Built-in function lowering and the math built-ins.
kt4n_sources(glintor_kt4n_internal
  builtin_mangling.cpp
  pending.cpp)
