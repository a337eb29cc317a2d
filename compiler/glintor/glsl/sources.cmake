# Services every phase of the GLSL front end uses: the message list, the
# extension table and the version-gating rows.
target_sources(glintor_kt4n_internal PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extensions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_gating.cpp)
