# The Uniflex writer.
kt4n_sources(glintor_kt4n_internal
  arithmetic.cpp
  casts.cpp
  comparisons.cpp
  control_flow.cpp
  dispatch.cpp
  emission_helpers.cpp
  global_binding.cpp
  instruction_list.cpp
  packing.cpp
  pending.cpp
  register_model.cpp
  value_registers.cpp
  work_group.cpp)
