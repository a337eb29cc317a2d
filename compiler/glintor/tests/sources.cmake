# Tests of the front library (glintor_tests).
target_sources(glintor_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/builtin_functions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtin_limits_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compiler_context_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/declarations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diagnostics_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extensions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/front_end_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/function_actions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/function_declarations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/info_log_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_qualifiers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preprocessor_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/redeclarations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scanner_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/struct_types_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbol_names_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbol_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/syntax_tree_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/types_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/variable_use_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_gating_test.cpp)
