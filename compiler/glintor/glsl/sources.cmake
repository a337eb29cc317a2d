# Services every phase of the GLSL front end uses: the message list, the
# extension table and the version-gating rows.
kt4n_sources(glintor_kt4n_internal
  diagnostics.cpp
  extensions.cpp
  version_gating.cpp)
