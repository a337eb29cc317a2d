# Helpers that declare a deliverable and its tests.
#
# Every deliverable is an internal static library <name>_internal, so that tests
# can reach internal functions, wrapped by the shipped artefact:
#   kt4n_shared_deliverable(<name> ...)  -> lib<name>.so, hidden visibility;
#                                           only symbols marked for export leave it.
#   kt4n_kernel_object(<name> ...)       -> <name>.o, a relocatable object made
#                                           with `ld -r` from the internal library.
#
# Common arguments:
#   SOURCES ...            sources of the internal library
#   PUBLIC_INCLUDE ...     directories callers include from
#   PRIVATE_INCLUDE ...    directories only the deliverable includes from
#   LINK ...               libraries the deliverable links against (public)
#   DEFINITIONS ...        private compile definitions

function(_kt4n_internal_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;PRIVATE_INCLUDE;LINK;DEFINITIONS;OPTIONS" ${ARGN})
  add_library(${name}_internal STATIC ${ARG_SOURCES})
  set_target_properties(${name}_internal PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name}_internal PUBLIC ${ARG_PUBLIC_INCLUDE} PRIVATE ${ARG_PRIVATE_INCLUDE})
  target_link_libraries(${name}_internal PUBLIC ${ARG_LINK})
  target_compile_definitions(${name}_internal PRIVATE ${ARG_DEFINITIONS})
  target_compile_options(${name}_internal PRIVATE ${ARG_OPTIONS})
endfunction()

function(kt4n_shared_deliverable name)
  _kt4n_internal_library(${name} ${ARGN})
  cmake_parse_arguments(ARG "" "" "PUBLIC_INCLUDE" ${ARGN})
  # The shared library has no sources of its own: it is the whole internal
  # library, so that nothing it exports can be dropped by the linker.
  add_library(${name} SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.c)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_internal>")
  target_link_options(${name} PRIVATE ${KT4N_NO_UNDEFINED})
  # Callers get the public headers and the shared library, nothing else: were
  # the internal archive in the interface, a caller's use of a hidden function
  # would copy a second instance of the deliverable, with its own globals, into
  # the caller instead of failing to link. Tests link <name>_internal by name.
  target_include_directories(${name} INTERFACE ${ARG_PUBLIC_INCLUDE})
endfunction()

# kt4n_hidden_symbol_test(<deliverable> SOURCE <probe> SYMBOL <name> [INCLUDE ...])
# Proves that the shared <deliverable> keeps <name> to itself. The probe, a
# shared library that calls <name> and links <deliverable> the way another
# deliverable does, is built only by the test, which passes when the link stops
# on exactly that undefined symbol (a probe that links, or fails for any other
# reason, fails the test). INCLUDE lets the probe see the private declaration.
function(kt4n_hidden_symbol_test deliverable)
  cmake_parse_arguments(ARG "" "SOURCE;SYMBOL" "INCLUDE" ${ARGN})
  set(probe ${deliverable}_hidden_symbol_probe)
  add_library(${probe} SHARED EXCLUDE_FROM_ALL ${ARG_SOURCE})
  target_include_directories(${probe} PRIVATE ${ARG_INCLUDE})
  target_link_libraries(${probe} PRIVATE ${deliverable})
  target_link_options(${probe} PRIVATE -Wl,--no-undefined)
  add_test(NAME ${deliverable}_hides_${ARG_SYMBOL}
    COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target ${probe})
  set_tests_properties(${deliverable}_hides_${ARG_SYMBOL} PROPERTIES
    PASS_REGULAR_EXPRESSION "undefined reference to `${ARG_SYMBOL}[(']")
endfunction()

function(kt4n_kernel_object name)
  _kt4n_internal_library(${name} ${ARGN})
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_LINKER} -r -o ${obj} --whole-archive $<TARGET_FILE:${name}_internal>
    DEPENDS ${name}_internal
    COMMENT "Linking relocatable object ${name}.o"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${obj})
endfunction()

# kt4n_test(<name> SOURCES ... LINK ... [ENVIRONMENT VAR=VALUE ...])
# A GoogleTest executable whose tests are listed by CTest one by one.
function(kt4n_test name)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "SOURCES;LINK;INCLUDE;ENVIRONMENT;DEFINITIONS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${ARG_INCLUDE})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS}
    KT4N_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  # Test properties cannot carry a list of variables through the discovery
  # script, so the test program is started through `cmake -E env` instead.
  if(ARG_ENVIRONMENT)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${ARG_ENVIRONMENT}")
  endif()
  # Tests of folders that run threads (KT4N_TEST_THREADED set there) carry the
  # label "threaded", and their programs make up kt4n_threaded_tests: the
  # ThreadSanitizer configuration builds and runs just those.
  set(labels "")
  if(KT4N_TEST_THREADED)
    set(labels threaded)
    set_property(GLOBAL APPEND PROPERTY KT4N_THREADED_TEST_TARGETS ${name})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}")
endfunction()
