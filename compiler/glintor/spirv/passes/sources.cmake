# Utilities the SPIR-V-level passes share.
kt4n_sources(glintor_kt4n_internal
  bil_arrayed_interface.cpp
  bil_buffer_blocks.cpp
  bil_builtin_varyings.cpp
  bil_byval_parameters.cpp
  bil_coherence.cpp
  bil_extra_hw_symbols.cpp
  bil_interface_blocks.cpp
  bil_interface_utils.cpp
  bil_memory_classes.cpp
  bil_output_initialisers.cpp
  bil_pass_utils.cpp
  bil_patch_constants.cpp
  bil_rename_passes.cpp
  bil_struct_reorder.cpp
  bil_vector_lowering.cpp
  bil_work_items.cpp)
