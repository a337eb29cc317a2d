# The sanitizer configuration (KT4N_SANITIZE, set at the top level).
#
# The sanitizer runtime is linked statically into each program, and the
# shared deliverables leave its symbols to the program that loads them, so
# they are linked without -Wl,--no-undefined (KT4N_NO_UNDEFINED is empty);
# the normal build keeps that check. The static runtime is also the only one
# clang-14's ThreadSanitizer can use: its shared runtime crashes before main.
#
# KT4N_FUZZ is on when the configuration builds the fuzz targets: under
# AddressSanitizer, where everything is also compiled with libFuzzer's
# coverage instrumentation (fuzzer-no-link), so that the fuzzers see the
# libraries' branches and not only their own.
set(KT4N_NO_UNDEFINED -Wl,--no-undefined)
set(KT4N_FUZZ OFF)
if(KT4N_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KT4N_SANITIZE needs clang-14: configure a new build directory with it set")
  endif()
  string(REPLACE "," ";" kt4n_sanitizers "${KT4N_SANITIZE}")
  # Any report stops the program, so that a test or a fuzz run fails on it.
  add_compile_options(-fsanitize=${KT4N_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KT4N_SANITIZE})
  set(KT4N_NO_UNDEFINED "")
  if("address" IN_LIST kt4n_sanitizers)
    set(KT4N_FUZZ ON)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()
