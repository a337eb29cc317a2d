cmake_minimum_required(VERSION 3.25)
# Fails when OBJ defines a symbol of the user-space OS layer (the wrappers
# and the glue services outside the objects) or its test controls, when it
# does not exist, or when a directory of SIM_INCLUDES (the simulation
# controls) is among INCLUDES (the object's include path); both lists are
# separated by '|'.
if(NOT EXISTS ${OBJ})
  message(FATAL_ERROR "${OBJ} was not built")
endif()
execute_process(COMMAND ${NM} --defined-only ${OBJ} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${OBJ}")
endif()
# veskhal's DMA bandwidth test is the one service of an object whose name
# callers know with the wrappers' prefix.
string(REGEX REPLACE "[ \t]kt4n_vesk_get_band_width\n" "\n" syms "${syms}")
string(REGEX MATCHALL "[ \t](kt4n_vesk_[A-Za-z0-9_]*|vesk_sim_[A-Za-z0-9_]*|kt4n_hal_dma_[A-Za-z0-9_]*|veskdma_print|get_pwrd_l|hal_veskpwr_cmd_ver_init|kt4n_is_mod_update_voltage_enable|kt4n_mod_update_voltage_disable|get_mod_pcie_drop_timeout|kt4n_fixup_set_handler|kt4n_aarch64_get_insn_class2|get_idle_voltage|get_test_temp)" bad "${syms}")
if(bad)
  message(FATAL_ERROR "${OBJ} defines user-space layer symbols:${bad}")
endif()
execute_process(COMMAND ${NM} --undefined-only ${OBJ} OUTPUT_VARIABLE undef)
if(NOT undef MATCHES "kt4n_vesk_")
  message(FATAL_ERROR "${OBJ} calls no OS wrapper: the check looks at the wrong file")
endif()
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" sim_includes "${SIM_INCLUDES}")
if(NOT includes)
  message(FATAL_ERROR "${OBJ}: no include path given: the check looks at nothing")
endif()
foreach(dir IN LISTS sim_includes)
  if(dir IN_LIST includes)
    message(FATAL_ERROR "${OBJ} compiles with the simulation controls (${dir}) on its include path")
  endif()
endforeach()
