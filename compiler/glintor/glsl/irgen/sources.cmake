# The start of code generation.
target_sources(glintor_kt4n_internal PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/value_format.cpp)
