/*
 * Grammar of a GLSL translation unit. Token numbers are the token codes of
 * the scanner, the keyword classification and stored token streams; every
 * code from 258 to 546 is declared, so codes that no rule uses are syntax
 * errors and larger ones undefined symbols. A rule with an action names its
 * handler (and the rule's form when the handler serves several rules); a
 * rule without one keeps its first value, an empty one no value.
 */
%require "3.2"
%define api.pure full
%define api.prefix {glsl_yy}
%define api.token.prefix {GLSL_TOK_}
%define api.value.type {GLSLParserValue}
%param {GLSLTokenStream *psStream} {GLSLParseContext *psContext}
/* The dangling else binds to the nearest if. */
%expect 1

%code requires {
#include "glsl/parse/parser.h"
}

%code {
#include "api/compiler_private_state.h"
#include "glsl/parse/call_actions.h"
#include "glsl/parse/declaration_actions.h"
#include "glsl/parse/expression_actions.h"
#include "glsl/parse/function_actions.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/statement_actions.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/scan/token.h"

#define YYINITDEPTH GLSL_PARSER_INITIAL_STACK
#define YYMAXDEPTH GLSL_PARSER_MAX_STACK
#define YYSTACK_USE_ALLOCA 0

static int glsl_yylex(GLSLParserValue *psValue, GLSLTokenStream *psStream, GLSLParseContext *psContext)
{
	return ReadParserToken(psValue, psStream, psContext);
}

/* Both a syntax error and exhausted stacks report the token just read. */
static void glsl_yyerror(GLSLTokenStream *psStream, GLSLParseContext *psContext, const char *)
{
	ReportSyntaxError(psStream->psTokens, psStream->ui32TokenCount, psStream->ui32NextToken,
	                  psContext->psCompilerContext);
}

/* Runs the handler named by the rule, with the rule's form if it has one.
 * An empty rule has no first value to start from. */
#define GLSL_ACTION(...)                                                                          \
	do                                                                                            \
	{                                                                                             \
		if (yylen == 0)                                                                           \
		{                                                                                         \
			yyval = GLSLParserValue{};                                                            \
		}                                                                                         \
		GrammarAction sGrammarAction{psStream, psContext, &yyval, yyvsp + 1 - yylen};             \
		if (!RunGrammarHandler(sGrammarAction, __VA_ARGS__))                                      \
		{                                                                                         \
			YYABORT;                                                                              \
		}                                                                                         \
	} while (0)
}


/* The build puts a %token line for every row of tokens.def here, so that
 * the codes are written once for the grammar and the C++ code alike. */
%glsl_tokens_from_tokens_def

%start translation_unit

%%

variable_identifier
	: IDENTIFIER                                                   { GLSL_ACTION(Identifier); }
	;

primary_expression
	: variable_identifier
	| INTCONSTANT                                                  { GLSL_ACTION(IntegerConstant); }
	| UINTCONSTANT                                                 { GLSL_ACTION(UnsignedConstant); }
	| DOUBLECONSTANT                                               { GLSL_ACTION(DoubleConstant); }
	| FLOATCONSTANT                                                { GLSL_ACTION(FloatConstant); }
	| BOOLCONSTANT                                                 { GLSL_ACTION(BoolConstant); }
	| LEFT_PAREN expression RIGHT_PAREN                            { GLSL_ACTION(Parenthesised); }
	;

postfix_expression
	: primary_expression
	| function_call
	| postfix_expression LEFT_BRACKET integer_expression RIGHT_BRACKET { GLSL_ACTION(IndexExpression); }
	| postfix_expression DOT field_selection                       { GLSL_ACTION(FieldSelection); }
	| postfix_expression INC_OP                                    { GLSL_ACTION(IncrementNode, GLSL_NODE_POST_INCREMENT, 1u); }
	| postfix_expression DEC_OP                                    { GLSL_ACTION(IncrementNode, GLSL_NODE_POST_DECREMENT, 1u); }
	;

field_selection
	: IDENTIFIER
	;

integer_expression
	: expression
	;

function_call
	: function_call_or_method
	;

function_call_or_method
	: function_call_generic                                        { GLSL_ACTION(ResolveCall); }
	;

function_call_generic
	: function_call_header_with_parameters RIGHT_PAREN
	| function_call_header_no_parameters RIGHT_PAREN
	;

function_call_header_no_parameters
	: function_call_header VOID
	| function_call_header
	;

function_call_header_with_parameters
	: function_call_header assignment_expression                   { GLSL_ACTION(CallArgument, GLSL_LIST_FIRST); }
	| function_call_header_with_parameters COMMA assignment_expression { GLSL_ACTION(CallArgument, GLSL_LIST_NEXT); }
	;

function_call_header
	: function_identifier LEFT_PAREN
	;

function_identifier
	: type_specifier                                               { GLSL_ACTION(ConstructorIdentifier); }
	| postfix_expression                                           { GLSL_ACTION(FunctionIdentifier); }
	;

unary_expression
	: postfix_expression                                           { GLSL_ACTION(UsePostfixExpression); }
	| INC_OP unary_expression                                      { GLSL_ACTION(IncrementNode, GLSL_NODE_PRE_INCREMENT, 2u); }
	| DEC_OP unary_expression                                      { GLSL_ACTION(IncrementNode, GLSL_NODE_PRE_DECREMENT, 2u); }
	| unary_operator unary_expression                              { GLSL_ACTION(UnaryExpression); }
	;

unary_operator
	: PLUS                                                         { GLSL_ACTION(OperatorNode, GLSL_NODE_UNARY_PLUS, 0u, nullptr); }
	| DASH                                                         { GLSL_ACTION(OperatorNode, GLSL_NODE_NEGATE, 0u, nullptr); }
	| BANG                                                         { GLSL_ACTION(OperatorNode, GLSL_NODE_LOGICAL_NOT, 0u, nullptr); }
	| TILDE                                                        { GLSL_ACTION(OperatorNode, GLSL_NODE_BITWISE_NOT, GLSL_ROW_BITWISE_OPERATORS, "bitwise operators"); }
	;

multiplicative_expression
	: unary_expression
	| multiplicative_expression STAR unary_expression              { GLSL_ACTION(BinaryExpression, GLSL_NODE_MULTIPLY, 0u, nullptr); }
	| multiplicative_expression SLASH unary_expression             { GLSL_ACTION(BinaryExpression, GLSL_NODE_DIVIDE, 0u, nullptr); }
	| multiplicative_expression PERCENT unary_expression           { GLSL_ACTION(BinaryExpression, GLSL_NODE_MODULUS, GLSL_ROW_MODULUS_OPERATOR, "modulus operator"); }
	;

additive_expression
	: multiplicative_expression
	| additive_expression PLUS multiplicative_expression           { GLSL_ACTION(BinaryExpression, GLSL_NODE_ADD, 0u, nullptr); }
	| additive_expression DASH multiplicative_expression           { GLSL_ACTION(BinaryExpression, GLSL_NODE_SUBTRACT, 0u, nullptr); }
	;

shift_expression
	: additive_expression
	| shift_expression LEFT_OP additive_expression                 { GLSL_ACTION(BinaryExpression, GLSL_NODE_SHIFT_LEFT, GLSL_ROW_BITWISE_OPERATORS, "<< operators"); }
	| shift_expression RIGHT_OP additive_expression                { GLSL_ACTION(BinaryExpression, GLSL_NODE_SHIFT_RIGHT, GLSL_ROW_BITWISE_OPERATORS, ">> operators"); }
	;

relational_expression
	: shift_expression
	| relational_expression LEFT_ANGLE shift_expression            { GLSL_ACTION(BinaryExpression, GLSL_NODE_LESS, 0u, nullptr); }
	| relational_expression RIGHT_ANGLE shift_expression           { GLSL_ACTION(BinaryExpression, GLSL_NODE_GREATER, 0u, nullptr); }
	| relational_expression LE_OP shift_expression                 { GLSL_ACTION(BinaryExpression, GLSL_NODE_LESS_EQUAL, 0u, nullptr); }
	| relational_expression GE_OP shift_expression                 { GLSL_ACTION(BinaryExpression, GLSL_NODE_GREATER_EQUAL, 0u, nullptr); }
	;

equality_expression
	: relational_expression
	| equality_expression EQ_OP relational_expression              { GLSL_ACTION(BinaryExpression, GLSL_NODE_EQUAL, 0u, nullptr); }
	| equality_expression NE_OP relational_expression              { GLSL_ACTION(BinaryExpression, GLSL_NODE_NOT_EQUAL, 0u, nullptr); }
	;

and_expression
	: equality_expression
	| and_expression AMPERSAND equality_expression                 { GLSL_ACTION(BinaryExpression, GLSL_NODE_BITWISE_AND, GLSL_ROW_BITWISE_OPERATORS, "& operators"); }
	;

exclusive_or_expression
	: and_expression
	| exclusive_or_expression CARET and_expression                 { GLSL_ACTION(BinaryExpression, GLSL_NODE_BITWISE_XOR, GLSL_ROW_BITWISE_OPERATORS, "^ operators"); }
	;

inclusive_or_expression
	: exclusive_or_expression
	| inclusive_or_expression VERTICAL_BAR exclusive_or_expression { GLSL_ACTION(BinaryExpression, GLSL_NODE_BITWISE_OR, GLSL_ROW_BITWISE_OPERATORS, "| operators"); }
	;

logical_and_expression
	: inclusive_or_expression
	| logical_and_expression AND_OP inclusive_or_expression        { GLSL_ACTION(BinaryExpression, GLSL_NODE_LOGICAL_AND, 0u, nullptr); }
	;

logical_xor_expression
	: logical_and_expression
	| logical_xor_expression XOR_OP logical_and_expression         { GLSL_ACTION(BinaryExpression, GLSL_NODE_LOGICAL_XOR, 0u, nullptr); }
	;

logical_or_expression
	: logical_xor_expression
	| logical_or_expression OR_OP logical_xor_expression           { GLSL_ACTION(BinaryExpression, GLSL_NODE_LOGICAL_OR, 0u, nullptr); }
	;

conditional_expression
	: logical_or_expression
	| logical_or_expression conditional_question expression COLON assignment_expression { GLSL_ACTION(ConditionalExpression); }
	;

conditional_question
	: QUESTION                                                     { GLSL_ACTION(ConditionalQuestion); }
	;

assignment_expression
	: conditional_expression
	| unary_expression assignment_operator assignment_expression   { GLSL_ACTION(AssignmentExpression); }
	| ITU_601
	| ITU_601_FULL_RANGE
	| ITU_709
	;

assignment_operator
	: EQUAL                                                        { GLSL_ACTION(OperatorNode, GLSL_NODE_ASSIGN, 0u, nullptr); }
	| MUL_ASSIGN                                                   { GLSL_ACTION(OperatorNode, GLSL_NODE_MULTIPLY_ASSIGN, 0u, nullptr); }
	| DIV_ASSIGN                                                   { GLSL_ACTION(OperatorNode, GLSL_NODE_DIVIDE_ASSIGN, 0u, nullptr); }
	| MOD_ASSIGN                                                   { GLSL_ACTION(OperatorNode, GLSL_NODE_MODULUS_ASSIGN, GLSL_ROW_MODULUS_OPERATOR, "modulus assign operator"); }
	| ADD_ASSIGN                                                   { GLSL_ACTION(OperatorNode, GLSL_NODE_ADD_ASSIGN, 0u, nullptr); }
	| SUB_ASSIGN                                                   { GLSL_ACTION(OperatorNode, GLSL_NODE_SUBTRACT_ASSIGN, 0u, nullptr); }
	| LEFT_ASSIGN                                                  { GLSL_ACTION(OperatorNode, GLSL_NODE_SHIFT_LEFT_ASSIGN, GLSL_ROW_BITWISE_OPERATORS, "<<= operators"); }
	| RIGHT_ASSIGN                                                 { GLSL_ACTION(OperatorNode, GLSL_NODE_SHIFT_RIGHT_ASSIGN, GLSL_ROW_BITWISE_OPERATORS, ">>= operators"); }
	| AND_ASSIGN                                                   { GLSL_ACTION(OperatorNode, GLSL_NODE_AND_ASSIGN, GLSL_ROW_BITWISE_OPERATORS, "&= operators"); }
	| XOR_ASSIGN                                                   { GLSL_ACTION(OperatorNode, GLSL_NODE_XOR_ASSIGN, GLSL_ROW_BITWISE_OPERATORS, "^= operators"); }
	| OR_ASSIGN                                                    { GLSL_ACTION(OperatorNode, GLSL_NODE_OR_ASSIGN, GLSL_ROW_BITWISE_OPERATORS, "|= operators"); }
	;

expression
	: assignment_expression                                        { GLSL_ACTION(ExpressionList, GLSL_LIST_FIRST); }
	| expression COMMA assignment_expression                       { GLSL_ACTION(ExpressionList, GLSL_LIST_NEXT); }
	;

constant_expression
	: conditional_expression
	;

declaration
	: type_qualifier SEMICOLON                                     { GLSL_ACTION(QualifierOnlyDeclaration); }
	| function_prototype SEMICOLON                                 { GLSL_ACTION(FunctionPrototype); }
	| init_declarator_list SEMICOLON                               { GLSL_ACTION(DeclaratorListDeclaration); }
	| PRECISION precision_qualifier type_specifier SEMICOLON       { GLSL_ACTION(PrecisionStatement); }
	| type_qualifier IDENTIFIER LEFT_BRACE struct_declaration_list RIGHT_BRACE SEMICOLON { GLSL_ACTION(InterfaceBlock, GLSL_BLOCK_NO_INSTANCE); }
	| type_qualifier IDENTIFIER LEFT_BRACE struct_declaration_list RIGHT_BRACE IDENTIFIER SEMICOLON { GLSL_ACTION(InterfaceBlock, GLSL_BLOCK_INSTANCE); }
	| type_qualifier IDENTIFIER LEFT_BRACE struct_declaration_list RIGHT_BRACE IDENTIFIER array_specifier SEMICOLON { GLSL_ACTION(InterfaceBlock, GLSL_BLOCK_INSTANCE_ARRAY); }
	| type_qualifier IDENTIFIER SEMICOLON                          { GLSL_ACTION(RequalifyName); }
	| type_qualifier IDENTIFIER identifier_list SEMICOLON          { GLSL_ACTION(RequalifyNameList); }
	;

identifier_list
	: COMMA IDENTIFIER                                             { GLSL_ACTION(IdentifierList, GLSL_LIST_FIRST); }
	| identifier_list COMMA IDENTIFIER                             { GLSL_ACTION(IdentifierList, GLSL_LIST_NEXT); }
	;

scoped_block_header
	: SCOPED_BLOCK_KEYWORD LEFT_PAREN scoped_block_parameter RIGHT_PAREN
	;

function_prototype
	: function_declarator RIGHT_PAREN
	;

function_declarator
	: function_header
	| function_header_with_parameters
	;

function_header_with_parameters
	: function_header parameter_declaration                        { GLSL_ACTION(FunctionParameter, GLSL_LIST_FIRST); }
	| function_header_with_parameters COMMA parameter_declaration  { GLSL_ACTION(FunctionParameter, GLSL_LIST_NEXT); }
	;

function_header
	: fully_specified_type IDENTIFIER LEFT_PAREN                   { GLSL_ACTION(FunctionHeader); }
	;

scoped_block_parameter
	: type_qualifier parameter_declarator
	| parameter_declarator
	;

parameter_declaration
	: type_qualifier parameter_declarator                          { GLSL_ACTION(ParameterDeclaration, GLSL_QUALIFIED); }
	| parameter_declarator                                         { GLSL_ACTION(ParameterDeclaration, GLSL_UNQUALIFIED); }
	| type_qualifier parameter_type_specifier                      { GLSL_ACTION(UnnamedParameterDeclaration, GLSL_QUALIFIED); }
	| parameter_type_specifier                                     { GLSL_ACTION(UnnamedParameterDeclaration, GLSL_UNQUALIFIED); }
	;

parameter_type_specifier
	: type_specifier
	;

parameter_declarator
	: type_specifier IDENTIFIER                                    { GLSL_ACTION(ParameterDeclarator, GLSL_NO_ARRAY); }
	| type_specifier IDENTIFIER array_specifier                    { GLSL_ACTION(ParameterDeclarator, GLSL_ARRAY); }
	;

init_declarator_list
	: single_declaration
	| init_declarator_list COMMA IDENTIFIER                        { GLSL_ACTION(LaterDeclarator, GLSL_NO_ARRAY, GLSL_NO_INITIALISER); }
	| init_declarator_list COMMA IDENTIFIER array_specifier        { GLSL_ACTION(LaterDeclarator, GLSL_ARRAY, GLSL_NO_INITIALISER); }
	| init_declarator_list COMMA IDENTIFIER array_specifier EQUAL initializer { GLSL_ACTION(LaterDeclarator, GLSL_ARRAY, GLSL_INITIALISER); }
	| init_declarator_list COMMA IDENTIFIER EQUAL initializer      { GLSL_ACTION(LaterDeclarator, GLSL_NO_ARRAY, GLSL_INITIALISER); }
	;

single_declaration
	: type_only_specifier                                          { GLSL_ACTION(TypeOnlyDeclaration); }
	| fully_specified_type IDENTIFIER                              { GLSL_ACTION(FirstDeclarator, GLSL_NO_ARRAY, GLSL_NO_INITIALISER); }
	| fully_specified_type IDENTIFIER array_specifier              { GLSL_ACTION(FirstDeclarator, GLSL_ARRAY, GLSL_NO_INITIALISER); }
	| fully_specified_type IDENTIFIER array_specifier EQUAL initializer { GLSL_ACTION(FirstDeclarator, GLSL_ARRAY, GLSL_INITIALISER); }
	| fully_specified_type IDENTIFIER EQUAL initializer            { GLSL_ACTION(FirstDeclarator, GLSL_NO_ARRAY, GLSL_INITIALISER); }
	;

array_specifier
	: LEFT_BRACKET RIGHT_BRACKET                                   { GLSL_ACTION(ArraySpecifier, GLSL_LIST_FIRST, GLSL_ARRAY_UNSIZED); }
	| LEFT_BRACKET constant_expression RIGHT_BRACKET               { GLSL_ACTION(ArraySpecifier, GLSL_LIST_FIRST, GLSL_ARRAY_SIZED); }
	| array_specifier LEFT_BRACKET RIGHT_BRACKET                   { GLSL_ACTION(ArraySpecifier, GLSL_LIST_NEXT, GLSL_ARRAY_UNSIZED); }
	| array_specifier LEFT_BRACKET constant_expression RIGHT_BRACKET { GLSL_ACTION(ArraySpecifier, GLSL_LIST_NEXT, GLSL_ARRAY_SIZED); }
	;

type_only_specifier
	: type_specifier_no_array                                      { GLSL_ACTION(UnqualifiedType); }
	| type_qualifier type_specifier_no_array                       { GLSL_ACTION(CombineQualifierWithType); }
	;

fully_specified_type
	: type_specifier                                               { GLSL_ACTION(UnqualifiedType); }
	| type_qualifier type_specifier                                { GLSL_ACTION(CombineQualifierWithType); }
	;

type_qualifier
	: single_type_qualifier
	| type_qualifier single_type_qualifier                         { GLSL_ACTION(MergeQualifier); }
	;

single_type_qualifier
	: storage_qualifier
	| auxiliary_storage_qualifier
	| layout_qualifier                                             { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_LAYOUT); }
	| precision_qualifier                                          { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_PRECISION); }
	| interpolation_qualifier                                      { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_INTERPOLATION); }
	| invariant_qualifier                                          { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_INVARIANT); }
	| precise_qualifier                                            { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_PRECISE); }
	;

layout_qualifier
	: LAYOUT LEFT_PAREN layout_qualifier_id_list RIGHT_PAREN       { GLSL_ACTION(LayoutQualifier); }
	;

layout_qualifier_id_list
	: layout_qualifier_id
	| layout_qualifier_id_list COMMA layout_qualifier_id           { GLSL_ACTION(LayoutQualifierIdList); }
	;

layout_qualifier_id
	: IDENTIFIER                                                   { GLSL_ACTION(LayoutIdentifier, GLSL_LAYOUT_FORM_NAME); }
	| IDENTIFIER EQUAL INTCONSTANT                                 { GLSL_ACTION(LayoutIdentifier, GLSL_LAYOUT_FORM_INT); }
	| IDENTIFIER EQUAL UINTCONSTANT                                { GLSL_ACTION(LayoutIdentifier, GLSL_LAYOUT_FORM_UINT); }
	| IDENTIFIER EQUAL DASH INTCONSTANT                            { GLSL_ACTION(LayoutIdentifier, GLSL_LAYOUT_FORM_NEGATIVE); }
	| SHARED                                                       { GLSL_ACTION(LayoutIdentifier, GLSL_LAYOUT_FORM_SHARED); }
	;

interpolation_qualifier
	: SMOOTH                                                       { GLSL_ACTION(InterpolationKeyword, GLSL_INTERPOLATION_SMOOTH); }
	| FLAT                                                         { GLSL_ACTION(InterpolationKeyword, GLSL_INTERPOLATION_FLAT); }
	| NOPERSPECTIVE                                                { GLSL_ACTION(InterpolationKeyword, GLSL_INTERPOLATION_NOPERSPECTIVE); }
	;

invariant_qualifier
	: INVARIANT                                                    { GLSL_ACTION(KeywordPresent); }
	;

precise_qualifier
	: PRECISE                                                      { GLSL_ACTION(KeywordPresent); }
	;

auxiliary_storage_qualifier
	: PATCH                                                        { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_PATCH); }
	| SAMPLE                                                       { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_SAMPLE); }
	| CENTROID                                                     { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_CENTROID); }
	;

storage_qualifier
	: CONST                                                        { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_CONST); }
	| ATTRIBUTE                                                    { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_ATTRIBUTE); }
	| IN                                                           { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_IN); }
	| OUT                                                          { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_OUT); }
	| INOUT                                                        { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_INOUT); }
	| VARYING                                                      { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_VARYING); }
	| UNIFORM                                                      { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_UNIFORM); }
	| BUFFER                                                       { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_BUFFER); }
	| PIXEL_LOCALEXT                                               { GLSL_ACTION(PixelLocalQualifier, GLSL_STORAGE_PIXEL_LOCAL); }
	| PIXEL_LOCAL_OUTEXT                                           { GLSL_ACTION(PixelLocalQualifier, GLSL_STORAGE_PIXEL_LOCAL_OUT); }
	| PIXEL_LOCAL_INEXT                                            { GLSL_ACTION(PixelLocalQualifier, GLSL_STORAGE_PIXEL_LOCAL_IN); }
	| SHARED                                                       { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_SHARED); }
	| COHERENT                                                     { GLSL_ACTION(MemoryQualifier, GLSL_MEMORY_COHERENT); }
	| VOLATILE                                                     { GLSL_ACTION(MemoryQualifier, GLSL_MEMORY_VOLATILE); }
	| RESTRICT                                                     { GLSL_ACTION(MemoryQualifier, GLSL_MEMORY_RESTRICT); }
	| READONLY                                                     { GLSL_ACTION(MemoryQualifier, GLSL_MEMORY_READONLY); }
	| WRITEONLY                                                    { GLSL_ACTION(MemoryQualifier, GLSL_MEMORY_WRITEONLY); }
	| SUBROUTINE                                                   { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_SUBROUTINE); }
	| SUBROUTINE LEFT_PAREN type_name_list RIGHT_PAREN             { GLSL_ACTION(SingleQualifier, GLSL_QUALIFIER_SUBROUTINE_TYPES); }
	;

type_name_list
	: %empty                                                       { $$ = GLSLParserValue{}; }
	| TYPE_NAME                                                    { GLSL_ACTION(SubroutineTypeName, GLSL_LIST_FIRST); }
	| type_name_list COMMA TYPE_NAME                               { GLSL_ACTION(SubroutineTypeName, GLSL_LIST_NEXT); }
	;

type_specifier_no_array
	: type_specifier_nonarray                                      { GLSL_ACTION(TypeFromSpecifier, GLSL_NO_ARRAY); }
	;

type_specifier
	: type_specifier_no_array
	| type_specifier_nonarray array_specifier                      { GLSL_ACTION(TypeFromSpecifier, GLSL_ARRAY); }
	;

type_specifier_nonarray
	: VOID                                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_VOID); }
	| DOUBLE                                                       { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DOUBLE); }
	| FLOAT                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_FLOAT); }
	| INT                                                          { GLSL_ACTION(TypeKeyword, GLSL_TYPE_INT); }
	| BOOL                                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_BOOL); }
	| DVEC2                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DVEC2); }
	| DVEC3                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DVEC3); }
	| DVEC4                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DVEC4); }
	| VEC2                                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_VEC2); }
	| VEC3                                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_VEC3); }
	| VEC4                                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_VEC4); }
	| BVEC2                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_BVEC2); }
	| BVEC3                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_BVEC3); }
	| BVEC4                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_BVEC4); }
	| IVEC2                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IVEC2); }
	| IVEC3                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IVEC3); }
	| IVEC4                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IVEC4); }
	| DMAT2                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DMAT2X2); }
	| DMAT3                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DMAT3X3); }
	| DMAT4                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DMAT4X4); }
	| MAT2                                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_MAT2X2); }
	| MAT3                                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_MAT3X3); }
	| MAT4                                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_MAT4X4); }
	| SAMPLER2D                                                    { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER2D); }
	| SAMPLER3D                                                    { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER3D); }
	| SAMPLERCUBE                                                  { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLERCUBE); }
	| SAMPLER2DRECT                                                { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER2DRECT); }
	| ISAMPLER2DRECT                                               { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLER2DRECT); }
	| USAMPLER2DRECT                                               { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLER2DRECT); }
	| SAMPLER2DRECTSHADOW                                          { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER2DRECTSHADOW); }
	| SAMPLERBUFFER                                                { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLERBUFFER); }
	| ISAMPLERBUFFER                                               { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLERBUFFER); }
	| USAMPLERBUFFER                                               { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLERBUFFER); }
	| SAMPLER2DMS                                                  { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER2DMS); }
	| ISAMPLER2DMS                                                 { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLER2DMS); }
	| USAMPLER2DMS                                                 { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLER2DMS); }
	| SAMPLER2DMSARRAY                                             { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER2DMSARRAY); }
	| ISAMPLER2DMSARRAY                                            { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLER2DMSARRAY); }
	| USAMPLER2DMSARRAY                                            { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLER2DMSARRAY); }
	| SAMPLER2DMSARRAYOES                                          { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER2DMSARRAYOES); }
	| ISAMPLER2DMSARRAYOES                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLER2DMSARRAYOES); }
	| USAMPLER2DMSARRAYOES                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLER2DMSARRAYOES); }
	| SAMPLEREXTERNALOES                                           { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLEREXTERNAL); }
	| SAMPLEREXTERNAL2DY2YEXT                                      { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLEREXTERNAL2DY2YEXT); }
	| YUVCSCSTANDARDEXT                                            { GLSL_ACTION(TypeKeyword, GLSL_TYPE_YUVCSCSTANDARDEXT); }
	| SAMPLER1D                                                    { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER1D); }
	| DMAT2X3                                                      { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DMAT2X3); }
	| DMAT2X4                                                      { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DMAT2X4); }
	| DMAT3X2                                                      { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DMAT3X2); }
	| DMAT3X4                                                      { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DMAT3X4); }
	| DMAT4X2                                                      { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DMAT4X2); }
	| DMAT4X3                                                      { GLSL_ACTION(TypeKeyword, GLSL_TYPE_DMAT4X3); }
	| MAT2X3                                                       { GLSL_ACTION(TypeKeyword, GLSL_TYPE_MAT2X3); }
	| MAT2X4                                                       { GLSL_ACTION(TypeKeyword, GLSL_TYPE_MAT2X4); }
	| MAT3X2                                                       { GLSL_ACTION(TypeKeyword, GLSL_TYPE_MAT3X2); }
	| MAT3X4                                                       { GLSL_ACTION(TypeKeyword, GLSL_TYPE_MAT3X4); }
	| MAT4X2                                                       { GLSL_ACTION(TypeKeyword, GLSL_TYPE_MAT4X2); }
	| MAT4X3                                                       { GLSL_ACTION(TypeKeyword, GLSL_TYPE_MAT4X3); }
	| SAMPLER1DSHADOW                                              { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER1DSHADOW); }
	| SAMPLER2DSHADOW                                              { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER2DSHADOW); }
	| UINT                                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UINT); }
	| UVEC2                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UVEC2); }
	| UVEC3                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UVEC3); }
	| UVEC4                                                        { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UVEC4); }
	| ISAMPLER1D                                                   { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLER1D); }
	| ISAMPLER2D                                                   { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLER2D); }
	| ISAMPLER3D                                                   { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLER3D); }
	| ISAMPLERCUBE                                                 { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLERCUBE); }
	| USAMPLER1D                                                   { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLER1D); }
	| USAMPLER2D                                                   { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLER2D); }
	| USAMPLER3D                                                   { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLER3D); }
	| USAMPLERCUBE                                                 { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLERCUBE); }
	| SAMPLER1DARRAY                                               { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER1DARRAY); }
	| SAMPLER2DARRAY                                               { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER2DARRAY); }
	| ISAMPLER1DARRAY                                              { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLER1DARRAY); }
	| ISAMPLER2DARRAY                                              { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLER2DARRAY); }
	| USAMPLER1DARRAY                                              { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLER1DARRAY); }
	| USAMPLER2DARRAY                                              { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLER2DARRAY); }
	| SAMPLER1DARRAYSHADOW                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER1DARRAYSHADOW); }
	| SAMPLER2DARRAYSHADOW                                         { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLER2DARRAYSHADOW); }
	| SAMPLERCUBESHADOW                                            { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLERCUBESHADOW); }
	| SAMPLERCUBEARRAY                                             { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLERCUBEARRAY); }
	| SAMPLERCUBEARRAYSHADOW                                       { GLSL_ACTION(TypeKeyword, GLSL_TYPE_SAMPLERCUBEARRAYSHADOW); }
	| ISAMPLERCUBEARRAY                                            { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ISAMPLERCUBEARRAY); }
	| USAMPLERCUBEARRAY                                            { GLSL_ACTION(TypeKeyword, GLSL_TYPE_USAMPLERCUBEARRAY); }
	| IMAGE2D                                                      { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IMAGE2D); }
	| IIMAGE2D                                                     { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IIMAGE2D); }
	| UIMAGE2D                                                     { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UIMAGE2D); }
	| IMAGE3D                                                      { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IMAGE3D); }
	| IIMAGE3D                                                     { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IIMAGE3D); }
	| UIMAGE3D                                                     { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UIMAGE3D); }
	| IMAGECUBE                                                    { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IMAGECUBE); }
	| IIMAGECUBE                                                   { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IIMAGECUBE); }
	| UIMAGECUBE                                                   { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UIMAGECUBE); }
	| IMAGE2DARRAY                                                 { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IMAGE2DARRAY); }
	| IIMAGE2DARRAY                                                { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IIMAGE2DARRAY); }
	| UIMAGE2DARRAY                                                { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UIMAGE2DARRAY); }
	| IMAGE2DMS                                                    { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IMAGE2DMS); }
	| IIMAGE2DMS                                                   { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IIMAGE2DMS); }
	| UIMAGE2DMS                                                   { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UIMAGE2DMS); }
	| IMAGE2DMSARRAY                                               { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IMAGE2DMSARRAY); }
	| IIMAGE2DMSARRAY                                              { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IIMAGE2DMSARRAY); }
	| UIMAGE2DMSARRAY                                              { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UIMAGE2DMSARRAY); }
	| IMAGE1D                                                      { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IMAGE1D); }
	| IIMAGE1D                                                     { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IIMAGE1D); }
	| UIMAGE1D                                                     { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UIMAGE1D); }
	| IMAGE2DRECT                                                  { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IMAGE2DRECT); }
	| IIMAGE2DRECT                                                 { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IIMAGE2DRECT); }
	| UIMAGE2DRECT                                                 { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UIMAGE2DRECT); }
	| IMAGEBUFFER                                                  { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IMAGEBUFFER); }
	| IIMAGEBUFFER                                                 { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IIMAGEBUFFER); }
	| UIMAGEBUFFER                                                 { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UIMAGEBUFFER); }
	| IMAGE1DARRAY                                                 { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IMAGE1DARRAY); }
	| IIMAGE1DARRAY                                                { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IIMAGE1DARRAY); }
	| UIMAGE1DARRAY                                                { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UIMAGE1DARRAY); }
	| IMAGECUBEARRAY                                               { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IMAGECUBEARRAY); }
	| IIMAGECUBEARRAY                                              { GLSL_ACTION(TypeKeyword, GLSL_TYPE_IIMAGECUBEARRAY); }
	| UIMAGECUBEARRAY                                              { GLSL_ACTION(TypeKeyword, GLSL_TYPE_UIMAGECUBEARRAY); }
	| ATOMIC_UINT                                                  { GLSL_ACTION(TypeKeyword, GLSL_TYPE_ATOMIC_UINT); }
	| TYPE_NAME                                                    { GLSL_ACTION(TypeName); }
	| struct_specifier                                             { GLSL_ACTION(StructTypeSpecifier); }
	;

precision_qualifier
	: HIGHP                                                        { GLSL_ACTION(PrecisionKeyword, GLSL_PRECISION_HIGH); }
	| MEDIUMP                                                      { GLSL_ACTION(PrecisionKeyword, GLSL_PRECISION_MEDIUM); }
	| LOWP                                                         { GLSL_ACTION(PrecisionKeyword, GLSL_PRECISION_LOW); }
	;

struct_specifier
	: STRUCT struct_name LEFT_BRACE struct_declaration_list RIGHT_BRACE { GLSL_ACTION(StructSpecifier); }
	;

struct_name
	: %empty                                                       { $$ = GLSLParserValue{}; }
	| IDENTIFIER
	;

struct_declaration_list
	: struct_declaration
	| struct_declaration_list struct_declaration                   { GLSL_ACTION(StructDeclarationList); }
	;

struct_declaration
	: type_specifier struct_declarator_list SEMICOLON              { GLSL_ACTION(MemberDeclaration, GLSL_UNQUALIFIED); }
	| type_qualifier type_specifier struct_declarator_list SEMICOLON { GLSL_ACTION(MemberDeclaration, GLSL_QUALIFIED); }
	;

struct_declarator_list
	: struct_declarator
	| struct_declarator_list COMMA struct_declarator               { GLSL_ACTION(StructDeclaratorList); }
	;

struct_declarator
	: IDENTIFIER                                                   { GLSL_ACTION(StructDeclarator, GLSL_NO_ARRAY); }
	| IDENTIFIER array_specifier                                   { GLSL_ACTION(StructDeclarator, GLSL_ARRAY); }
	;

initializer_list
	: initializer                                                  { GLSL_ACTION(InitialiserItem, GLSL_LIST_FIRST); }
	| initializer_list COMMA initializer                           { GLSL_ACTION(InitialiserItem, GLSL_LIST_NEXT); }
	;

initializer
	: assignment_expression
	| LEFT_BRACE initializer_list RIGHT_BRACE                      { GLSL_ACTION(InitialiserList); }
	| LEFT_BRACE initializer_list COMMA RIGHT_BRACE                { GLSL_ACTION(InitialiserList); }
	;

declaration_statement
	: declaration
	;

statement
	: compound_statement                                           { GLSL_ACTION(Statement); }
	| simple_statement                                             { GLSL_ACTION(Statement); }
	;

simple_statement
	: declaration_statement
	| expression_statement
	| iteration_statement
	| jump_statement
	| selection_statement
	| switch_statement
	| case_label
	;

switch_condition
	: LEFT_PAREN expression RIGHT_PAREN                            { GLSL_ACTION(SwitchCondition); }
	;

switch_statement
	: SWITCH switch_condition LEFT_BRACE switch_statement_list RIGHT_BRACE { GLSL_ACTION(SwitchStatement); }
	;

switch_statement_list
	: empty
	| statement_list
	;

case_label
	: CASE constant_expression COLON                               { GLSL_ACTION(CaseLabel, GLSL_LABEL_CASE); }
	| DEFAULT COLON                                                { GLSL_ACTION(CaseLabel, GLSL_LABEL_DEFAULT); }
	;

compound_statement_open
	: LEFT_BRACE                                                   { GLSL_ACTION(OpenCompoundStatement); }
	;

compound_statement
	: LEFT_BRACE RIGHT_BRACE                                       { GLSL_ACTION(NoStatement); }
	| compound_statement_open statement_list RIGHT_BRACE           { GLSL_ACTION(CompoundStatement); }
	;

statement_no_new_scope
	: compound_statement_no_new_scope
	| simple_statement
	;

compound_statement_no_new_scope
	: LEFT_BRACE RIGHT_BRACE                                       { GLSL_ACTION(EmptyBody); }
	| LEFT_BRACE statement_list RIGHT_BRACE                        { GLSL_ACTION(BodyStatementList); }
	;

statement_list
	: statement                                                    { GLSL_ACTION(StatementList, GLSL_LIST_FIRST); }
	| statement_list statement                                     { GLSL_ACTION(StatementList, GLSL_LIST_NEXT); }
	;

expression_statement
	: SEMICOLON                                                    { GLSL_ACTION(NoStatement); }
	| expression SEMICOLON
	;

selection_statement
	: IF LEFT_PAREN selection_begin expression RIGHT_PAREN selection_rest_statement { GLSL_ACTION(SelectionStatement); }
	;

selection_begin
	: %empty                                                       { GLSL_ACTION(SelectionBegin); }
	;

selection_rest_statement
	: statement ELSE statement                                     { GLSL_ACTION(SelectionRest, GLSL_WITH_ELSE); }
	| statement                                                    { GLSL_ACTION(SelectionRest, GLSL_WITHOUT_ELSE); }
	;

condition
	: expression
	| condition_declarator EQUAL initializer                       { GLSL_ACTION(ConditionDeclaration); }
	;

condition_declarator
	: fully_specified_type IDENTIFIER                              { GLSL_ACTION(ConditionDeclarator); }
	;

iteration_statement
	: WHILE LEFT_PAREN loop_begin condition RIGHT_PAREN statement_no_new_scope loop_end { GLSL_ACTION(IterationStatement, GLSL_LOOP_WHILE); }
	| DO loop_begin statement loop_end WHILE LEFT_PAREN expression RIGHT_PAREN SEMICOLON { GLSL_ACTION(IterationStatement, GLSL_LOOP_DO_WHILE); }
	| FOR LEFT_PAREN loop_begin for_init_statement for_condition_part for_increment_part RIGHT_PAREN statement_no_new_scope loop_end { GLSL_ACTION(IterationStatement, GLSL_LOOP_FOR); }
	;

loop_begin
	: %empty                                                       { GLSL_ACTION(LoopBegin); }
	;

loop_end
	: %empty                                                       { GLSL_ACTION(LoopEnd); }
	;

for_init_statement
	: expression_statement
	| declaration_statement
	;

for_condition_part
	: conditionopt SEMICOLON
	;

for_increment_part
	: empty
	| expression
	;

empty
	: %empty                                                       { $$ = GLSLParserValue{}; }
	;

conditionopt
	: empty
	| condition
	;

jump_statement
	: CONTINUE SEMICOLON                                           { GLSL_ACTION(JumpStatement, GLSL_NODE_CONTINUE); }
	| BREAK SEMICOLON                                              { GLSL_ACTION(JumpStatement, GLSL_NODE_BREAK); }
	| RETURN SEMICOLON                                             { GLSL_ACTION(JumpStatement, GLSL_NODE_RETURN); }
	| RETURN expression SEMICOLON                                  { GLSL_ACTION(ReturnValue); }
	| DISCARD SEMICOLON                                            { GLSL_ACTION(JumpStatement, GLSL_NODE_DISCARD); }
	;

translation_unit
	: external_declaration                                         { GLSL_ACTION(TranslationUnit, GLSL_LIST_FIRST); }
	| translation_unit external_declaration                        { GLSL_ACTION(TranslationUnit, GLSL_LIST_NEXT); }
	;

scoped_block_body
	: declaration                                                  { GLSL_ACTION(ScopedBlockItem, GLSL_LIST_FIRST); }
	| function_definition                                          { GLSL_ACTION(ScopedBlockItem, GLSL_LIST_FIRST); }
	| scoped_block_body declaration                                { GLSL_ACTION(ScopedBlockItem, GLSL_LIST_NEXT); }
	| scoped_block_body function_definition                        { GLSL_ACTION(ScopedBlockItem, GLSL_LIST_NEXT); }
	;

external_declaration
	: scoped_block_open scoped_block_body scoped_block_close       { $$ = GLSLParserValue{$1.psToken, nullptr}; }
	| function_definition
	| declaration                                                  { GLSL_ACTION(ExternalDeclaration); }
	| VERSION_MARKER                                               { GLSL_ACTION(VersionMarker); }
	| EXTENSION_STATE_MARKER INTCONSTANT                           { GLSL_ACTION(ExtensionStateMarker); }
	| SEMICOLON                                                    { $$ = GLSLParserValue{$1.psToken, nullptr}; }
	;

scoped_block_open
	: scoped_block_header LEFT_BRACE
	;

scoped_block_close
	: RIGHT_BRACE
	;

function_definition_header
	: function_prototype                                           { GLSL_ACTION(FunctionDefinitionHeader); }
	;

function_definition
	: function_definition_header compound_statement_no_new_scope   { GLSL_ACTION(FunctionDefinition); }
	;

%%
