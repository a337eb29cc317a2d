# The compiler context and the info log.
target_sources(glintor_kt4n_internal PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/compiler_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/info_log.cpp)
