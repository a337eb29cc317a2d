# The start of code generation: value formats, the shared IR helpers, the
# precision-tracking IR builder and the translator's small services.
kt4n_sources(glintor_kt4n_internal
  pending_pipeline.cpp
  precision_builder.cpp
  replacement_queues.cpp
  shared_ir_helpers.cpp
  translator_services.cpp
  value_format.cpp)
