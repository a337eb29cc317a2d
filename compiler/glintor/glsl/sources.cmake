# Services every phase of the GLSL front end uses: the message list, the
# extension table, the version-gating rows and the program's message copies.
kt4n_sources(glintor_kt4n_internal
  diagnostics.cpp
  extensions.cpp
  program_messages.cpp
  version_gating.cpp)
