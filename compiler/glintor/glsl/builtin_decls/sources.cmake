# The built-in declarations of a compile.
target_sources(glintor_kt4n_internal PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/builtin_declarations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin_function_sequence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin_limits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin_texture_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin_variables.cpp)
