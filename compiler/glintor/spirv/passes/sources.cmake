# Utilities the SPIR-V-level passes share.
kt4n_sources(glintor_kt4n_internal
  bil_buffer_blocks.cpp
  bil_extra_hw_symbols.cpp
  bil_pass_utils.cpp)
