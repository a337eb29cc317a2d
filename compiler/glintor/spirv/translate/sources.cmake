# The translator of the SPIR-V-level IR into LLVM IR.
kt4n_sources(glintor_kt4n_internal
  bil_access.cpp
  bil_alias_scopes.cpp
  bil_arithmetic.cpp
  bil_builtin_inputs.cpp
  bil_builtin_ops.cpp
  bil_calls.cpp
  bil_control.cpp
  bil_conversions.cpp
  bil_debug.cpp
  bil_function_calls.cpp
  bil_memory.cpp
  bil_module_translation.cpp
  bil_subgroups.cpp
  bil_translator.cpp
  bil_type_translation.cpp
  bil_values.cpp)
