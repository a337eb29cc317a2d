# The preprocessor.
kt4n_sources(glintor_kt4n_internal
  pp_expression.cpp
  pp_macros.cpp
  pp_tokens.cpp
  preprocessor.cpp)
