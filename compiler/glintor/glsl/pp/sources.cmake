# The preprocessor.
target_sources(glintor_kt4n_internal PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pp_expression.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pp_macros.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pp_tokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preprocessor.cpp)
