# Symbols, types, declarations and the checks behind the grammar actions.
kt4n_sources(glintor_kt4n_internal
  declarations.cpp
  function_declarations.cpp
  interface_blocks.cpp
  layout_entries.cpp
  layout_qualifiers.cpp
  literal_constants.cpp
  mangled_names.cpp
  pending.cpp
  position_pattern.cpp
  redeclarations.cpp
  struct_types.cpp
  symbol_table.cpp
  type_tables.cpp
  types.cpp
  variable_symbols.cpp
  variable_use.cpp)
