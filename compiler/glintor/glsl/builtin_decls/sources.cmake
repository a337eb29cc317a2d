# The built-in declarations of a compile.
kt4n_sources(glintor_kt4n_internal
  builtin_declarations.cpp
  builtin_function_properties.cpp
  builtin_function_sequence.cpp
  builtin_functions.cpp
  builtin_limits.cpp
  builtin_texture_functions.cpp
  builtin_variables.cpp)
