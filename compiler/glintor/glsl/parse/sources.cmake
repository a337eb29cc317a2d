# The parser, the parse context, the syntax tree and the grammar actions.
#
# The parser's tables are generated from the grammar at build time; the
# grammar's %token lines come from the same token list as the C++ enum.
find_program(BISON_EXECUTABLE bison REQUIRED)
set(GLSL_GRAMMAR_INPUT ${CMAKE_CURRENT_BINARY_DIR}/glsl_grammar.y)
set(GLSL_GRAMMAR_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/glsl_grammar.cpp)
set(GLSL_TOKEN_LIST ${CMAKE_CURRENT_LIST_DIR}/../scan/tokens.def)
add_custom_command(OUTPUT ${GLSL_GRAMMAR_INPUT}
  COMMAND ${CMAKE_COMMAND} -DGRAMMAR=${CMAKE_CURRENT_LIST_DIR}/glsl_grammar.y
          -DTOKENS=${GLSL_TOKEN_LIST} -DOUTPUT=${GLSL_GRAMMAR_INPUT}
          -P ${CMAKE_CURRENT_LIST_DIR}/generate_grammar.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/glsl_grammar.y ${GLSL_TOKEN_LIST}
          ${CMAKE_CURRENT_LIST_DIR}/generate_grammar.cmake
  COMMENT "Writing the GLSL grammar's token declarations"
  VERBATIM)
add_custom_command(OUTPUT ${GLSL_GRAMMAR_SOURCE}
  COMMAND ${BISON_EXECUTABLE} -Wall -Werror -o ${GLSL_GRAMMAR_SOURCE} ${GLSL_GRAMMAR_INPUT}
  DEPENDS ${GLSL_GRAMMAR_INPUT}
  COMMENT "Generating the GLSL parser tables"
  VERBATIM)

kt4n_sources(glintor_kt4n_internal
  call_actions.cpp
  declaration_actions.cpp
  expression_actions.cpp
  function_actions.cpp
  parse_context.cpp
  parser.cpp
  statement_actions.cpp
  syntax_tree.cpp)
target_sources(glintor_kt4n_internal PRIVATE ${GLSL_GRAMMAR_SOURCE})
