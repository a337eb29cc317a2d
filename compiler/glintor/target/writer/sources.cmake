# The Uniflex writer.
kt4n_sources(glintor_kt4n_internal
  pending.cpp)
