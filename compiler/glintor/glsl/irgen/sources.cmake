# The start of code generation: value formats, the shared IR helpers and the
# precision-tracking IR builder.
kt4n_sources(glintor_kt4n_internal
  precision_builder.cpp
  shared_ir_helpers.cpp
  value_format.cpp)
