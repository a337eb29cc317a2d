# The scanner and the keyword classification.
kt4n_sources(glintor_kt4n_internal
  keywords.cpp
  scanner.cpp)
