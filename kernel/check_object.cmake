# Fails when OBJ defines a symbol of the user-space OS layer (the wrappers
# and the glue services outside the objects) or its test
# controls, or does not exist.
if(NOT EXISTS ${OBJ})
  message(FATAL_ERROR "${OBJ} was not built")
endif()
execute_process(COMMAND ${NM} --defined-only ${OBJ} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${OBJ}")
endif()
string(REGEX MATCHALL "[ \t](kt4n_vesk_[A-Za-z0-9_]*|vesk_sim_[A-Za-z0-9_]*|kt4n_hal_dma_[A-Za-z0-9_]*|veskdma_print)" bad "${syms}")
if(bad)
  message(FATAL_ERROR "${OBJ} defines user-space layer symbols:${bad}")
endif()
execute_process(COMMAND ${NM} --undefined-only ${OBJ} OUTPUT_VARIABLE undef)
if(NOT undef MATCHES "kt4n_vesk_")
  message(FATAL_ERROR "${OBJ} calls no OS wrapper: the check looks at the wrong file")
endif()
