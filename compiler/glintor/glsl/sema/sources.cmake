# Symbols, types, declarations and the checks behind the grammar actions.
target_sources(glintor_kt4n_internal PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/declarations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/function_declarations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interface_blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_entries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_qualifiers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/literal_constants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mangled_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending.cpp
  ${CMAKE_CURRENT_LIST_DIR}/position_pattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/redeclarations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/struct_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbol_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/type_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/variable_symbols.cpp
  ${CMAKE_CURRENT_LIST_DIR}/variable_use.cpp)
