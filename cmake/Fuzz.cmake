# Fuzz targets (libFuzzer), built only by the AddressSanitizer configuration
# (KT4N_FUZZ, cmake/Sanitize.cmake).
#
#   kt4n_fuzz_target(<name> SOURCES ... LINK ... CORPUS <dir> [INCLUDE ...])
#
# CORPUS is the target's seed corpus in the source tree. scripts/fuzz runs
# every target listed in <build>/fuzz_targets.txt ("<program> <corpus>" a line)
# for a bounded time; kt4n_fuzz_targets builds them all.
function(kt4n_fuzz_target name)
  if(NOT KT4N_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LINK;INCLUDE" ${ARGN})
  if(NOT IS_DIRECTORY ${ARG_CORPUS})
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus at ${ARG_CORPUS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDE})
  set_property(GLOBAL APPEND PROPERTY KT4N_FUZZ_TARGETS ${name})
  set_property(GLOBAL APPEND PROPERTY KT4N_FUZZ_LINES "$<TARGET_FILE:${name}> ${ARG_CORPUS}")
endfunction()

# The list of targets and their corpora, and the target that builds them all;
# called once, after every folder.
function(kt4n_fuzz_manifest)
  if(NOT KT4N_FUZZ)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY KT4N_FUZZ_TARGETS)
  get_property(lines GLOBAL PROPERTY KT4N_FUZZ_LINES)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.txt CONTENT "${content}\n")
  add_custom_target(kt4n_fuzz_targets DEPENDS ${targets})
endfunction()
