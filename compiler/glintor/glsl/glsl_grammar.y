/*
 * Grammar of a GLSL translation unit. Token numbers are the token codes of
 * the scanner, the keyword classification and stored token streams; every
 * code from 258 to 546 is declared, so codes that no rule uses are syntax
 * errors and larger ones undefined symbols. Each rule hands its values to
 * RunGrammarAction under its rule number (rule 1 is the start rule).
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
#include "glsl/parser.h"
}

%code {
#include "api/compiler_private_state.h"
#include "glsl/parse_context.h"
#include "glsl/token.h"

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

/* An empty rule has no first value to start from. */
#define GLSL_ACTION(rule)                                                                         \
	do                                                                                            \
	{                                                                                             \
		if (yylen == 0)                                                                           \
		{                                                                                         \
			yyval = GLSLParserValue{};                                                            \
		}                                                                                         \
		if (!RunGrammarAction(psStream, psContext, (rule), &yyval, yyvsp + 1 - yylen,            \
		                      static_cast<uint32_t>(yylen)))                                      \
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
	: IDENTIFIER                                                   { GLSL_ACTION(2); }
	;

primary_expression
	: variable_identifier                                          { GLSL_ACTION(3); }
	| INTCONSTANT                                                  { GLSL_ACTION(4); }
	| UINTCONSTANT                                                 { GLSL_ACTION(5); }
	| DOUBLECONSTANT                                               { GLSL_ACTION(6); }
	| FLOATCONSTANT                                                { GLSL_ACTION(7); }
	| BOOLCONSTANT                                                 { GLSL_ACTION(8); }
	| LEFT_PAREN expression RIGHT_PAREN                            { GLSL_ACTION(9); }
	;

postfix_expression
	: primary_expression                                           { GLSL_ACTION(10); }
	| function_call                                                { GLSL_ACTION(11); }
	| postfix_expression LEFT_BRACKET integer_expression RIGHT_BRACKET { GLSL_ACTION(12); }
	| postfix_expression DOT field_selection                       { GLSL_ACTION(13); }
	| postfix_expression INC_OP                                    { GLSL_ACTION(14); }
	| postfix_expression DEC_OP                                    { GLSL_ACTION(15); }
	;

field_selection
	: IDENTIFIER                                                   { GLSL_ACTION(16); }
	;

integer_expression
	: expression                                                   { GLSL_ACTION(17); }
	;

function_call
	: function_call_or_method                                      { GLSL_ACTION(18); }
	;

function_call_or_method
	: function_call_generic                                        { GLSL_ACTION(19); }
	;

function_call_generic
	: function_call_header_with_parameters RIGHT_PAREN             { GLSL_ACTION(20); }
	| function_call_header_no_parameters RIGHT_PAREN               { GLSL_ACTION(21); }
	;

function_call_header_no_parameters
	: function_call_header VOID                                    { GLSL_ACTION(22); }
	| function_call_header                                         { GLSL_ACTION(23); }
	;

function_call_header_with_parameters
	: function_call_header assignment_expression                   { GLSL_ACTION(24); }
	| function_call_header_with_parameters COMMA assignment_expression { GLSL_ACTION(25); }
	;

function_call_header
	: function_identifier LEFT_PAREN                               { GLSL_ACTION(26); }
	;

function_identifier
	: type_specifier                                               { GLSL_ACTION(27); }
	| postfix_expression                                           { GLSL_ACTION(28); }
	;

unary_expression
	: postfix_expression                                           { GLSL_ACTION(29); }
	| INC_OP unary_expression                                      { GLSL_ACTION(30); }
	| DEC_OP unary_expression                                      { GLSL_ACTION(31); }
	| unary_operator unary_expression                              { GLSL_ACTION(32); }
	;

unary_operator
	: PLUS                                                         { GLSL_ACTION(33); }
	| DASH                                                         { GLSL_ACTION(34); }
	| BANG                                                         { GLSL_ACTION(35); }
	| TILDE                                                        { GLSL_ACTION(36); }
	;

multiplicative_expression
	: unary_expression                                             { GLSL_ACTION(37); }
	| multiplicative_expression STAR unary_expression              { GLSL_ACTION(38); }
	| multiplicative_expression SLASH unary_expression             { GLSL_ACTION(39); }
	| multiplicative_expression PERCENT unary_expression           { GLSL_ACTION(40); }
	;

additive_expression
	: multiplicative_expression                                    { GLSL_ACTION(41); }
	| additive_expression PLUS multiplicative_expression           { GLSL_ACTION(42); }
	| additive_expression DASH multiplicative_expression           { GLSL_ACTION(43); }
	;

shift_expression
	: additive_expression                                          { GLSL_ACTION(44); }
	| shift_expression LEFT_OP additive_expression                 { GLSL_ACTION(45); }
	| shift_expression RIGHT_OP additive_expression                { GLSL_ACTION(46); }
	;

relational_expression
	: shift_expression                                             { GLSL_ACTION(47); }
	| relational_expression LEFT_ANGLE shift_expression            { GLSL_ACTION(48); }
	| relational_expression RIGHT_ANGLE shift_expression           { GLSL_ACTION(49); }
	| relational_expression LE_OP shift_expression                 { GLSL_ACTION(50); }
	| relational_expression GE_OP shift_expression                 { GLSL_ACTION(51); }
	;

equality_expression
	: relational_expression                                        { GLSL_ACTION(52); }
	| equality_expression EQ_OP relational_expression              { GLSL_ACTION(53); }
	| equality_expression NE_OP relational_expression              { GLSL_ACTION(54); }
	;

and_expression
	: equality_expression                                          { GLSL_ACTION(55); }
	| and_expression AMPERSAND equality_expression                 { GLSL_ACTION(56); }
	;

exclusive_or_expression
	: and_expression                                               { GLSL_ACTION(57); }
	| exclusive_or_expression CARET and_expression                 { GLSL_ACTION(58); }
	;

inclusive_or_expression
	: exclusive_or_expression                                      { GLSL_ACTION(59); }
	| inclusive_or_expression VERTICAL_BAR exclusive_or_expression { GLSL_ACTION(60); }
	;

logical_and_expression
	: inclusive_or_expression                                      { GLSL_ACTION(61); }
	| logical_and_expression AND_OP inclusive_or_expression        { GLSL_ACTION(62); }
	;

logical_xor_expression
	: logical_and_expression                                       { GLSL_ACTION(63); }
	| logical_xor_expression XOR_OP logical_and_expression         { GLSL_ACTION(64); }
	;

logical_or_expression
	: logical_xor_expression                                       { GLSL_ACTION(65); }
	| logical_or_expression OR_OP logical_xor_expression           { GLSL_ACTION(66); }
	;

conditional_expression
	: logical_or_expression                                        { GLSL_ACTION(67); }
	| logical_or_expression conditional_question expression COLON assignment_expression { GLSL_ACTION(68); }
	;

conditional_question
	: QUESTION                                                     { GLSL_ACTION(69); }
	;

assignment_expression
	: conditional_expression                                       { GLSL_ACTION(70); }
	| unary_expression assignment_operator assignment_expression   { GLSL_ACTION(71); }
	| ITU_601                                                      { GLSL_ACTION(72); }
	| ITU_601_FULL_RANGE                                           { GLSL_ACTION(73); }
	| ITU_709                                                      { GLSL_ACTION(74); }
	;

assignment_operator
	: EQUAL                                                        { GLSL_ACTION(75); }
	| MUL_ASSIGN                                                   { GLSL_ACTION(76); }
	| DIV_ASSIGN                                                   { GLSL_ACTION(77); }
	| MOD_ASSIGN                                                   { GLSL_ACTION(78); }
	| ADD_ASSIGN                                                   { GLSL_ACTION(79); }
	| SUB_ASSIGN                                                   { GLSL_ACTION(80); }
	| LEFT_ASSIGN                                                  { GLSL_ACTION(81); }
	| RIGHT_ASSIGN                                                 { GLSL_ACTION(82); }
	| AND_ASSIGN                                                   { GLSL_ACTION(83); }
	| XOR_ASSIGN                                                   { GLSL_ACTION(84); }
	| OR_ASSIGN                                                    { GLSL_ACTION(85); }
	;

expression
	: assignment_expression                                        { GLSL_ACTION(86); }
	| expression COMMA assignment_expression                       { GLSL_ACTION(87); }
	;

constant_expression
	: conditional_expression                                       { GLSL_ACTION(88); }
	;

declaration
	: type_qualifier SEMICOLON                                     { GLSL_ACTION(89); }
	| function_prototype SEMICOLON                                 { GLSL_ACTION(90); }
	| init_declarator_list SEMICOLON                               { GLSL_ACTION(91); }
	| PRECISION precision_qualifier type_specifier SEMICOLON       { GLSL_ACTION(92); }
	| type_qualifier IDENTIFIER LEFT_BRACE struct_declaration_list RIGHT_BRACE SEMICOLON { GLSL_ACTION(93); }
	| type_qualifier IDENTIFIER LEFT_BRACE struct_declaration_list RIGHT_BRACE IDENTIFIER SEMICOLON { GLSL_ACTION(94); }
	| type_qualifier IDENTIFIER LEFT_BRACE struct_declaration_list RIGHT_BRACE IDENTIFIER array_specifier SEMICOLON { GLSL_ACTION(95); }
	| type_qualifier IDENTIFIER SEMICOLON                          { GLSL_ACTION(96); }
	| type_qualifier IDENTIFIER identifier_list SEMICOLON          { GLSL_ACTION(97); }
	;

identifier_list
	: COMMA IDENTIFIER                                             { GLSL_ACTION(98); }
	| identifier_list COMMA IDENTIFIER                             { GLSL_ACTION(99); }
	;

scoped_block_header
	: SCOPED_BLOCK_KEYWORD LEFT_PAREN scoped_block_parameter RIGHT_PAREN { GLSL_ACTION(100); }
	;

function_prototype
	: function_declarator RIGHT_PAREN                              { GLSL_ACTION(101); }
	;

function_declarator
	: function_header                                              { GLSL_ACTION(102); }
	| function_header_with_parameters                              { GLSL_ACTION(103); }
	;

function_header_with_parameters
	: function_header parameter_declaration                        { GLSL_ACTION(104); }
	| function_header_with_parameters COMMA parameter_declaration  { GLSL_ACTION(105); }
	;

function_header
	: fully_specified_type IDENTIFIER LEFT_PAREN                   { GLSL_ACTION(106); }
	;

scoped_block_parameter
	: type_qualifier parameter_declarator                          { GLSL_ACTION(107); }
	| parameter_declarator                                         { GLSL_ACTION(108); }
	;

parameter_declaration
	: type_qualifier parameter_declarator                          { GLSL_ACTION(109); }
	| parameter_declarator                                         { GLSL_ACTION(110); }
	| type_qualifier parameter_type_specifier                      { GLSL_ACTION(111); }
	| parameter_type_specifier                                     { GLSL_ACTION(112); }
	;

parameter_type_specifier
	: type_specifier                                               { GLSL_ACTION(113); }
	;

parameter_declarator
	: type_specifier IDENTIFIER                                    { GLSL_ACTION(114); }
	| type_specifier IDENTIFIER array_specifier                    { GLSL_ACTION(115); }
	;

init_declarator_list
	: single_declaration                                           { GLSL_ACTION(116); }
	| init_declarator_list COMMA IDENTIFIER                        { GLSL_ACTION(117); }
	| init_declarator_list COMMA IDENTIFIER array_specifier        { GLSL_ACTION(118); }
	| init_declarator_list COMMA IDENTIFIER array_specifier EQUAL initializer { GLSL_ACTION(119); }
	| init_declarator_list COMMA IDENTIFIER EQUAL initializer      { GLSL_ACTION(120); }
	;

single_declaration
	: type_only_specifier                                          { GLSL_ACTION(121); }
	| fully_specified_type IDENTIFIER                              { GLSL_ACTION(122); }
	| fully_specified_type IDENTIFIER array_specifier              { GLSL_ACTION(123); }
	| fully_specified_type IDENTIFIER array_specifier EQUAL initializer { GLSL_ACTION(124); }
	| fully_specified_type IDENTIFIER EQUAL initializer            { GLSL_ACTION(125); }
	;

array_specifier
	: LEFT_BRACKET RIGHT_BRACKET                                   { GLSL_ACTION(126); }
	| LEFT_BRACKET constant_expression RIGHT_BRACKET               { GLSL_ACTION(127); }
	| array_specifier LEFT_BRACKET RIGHT_BRACKET                   { GLSL_ACTION(128); }
	| array_specifier LEFT_BRACKET constant_expression RIGHT_BRACKET { GLSL_ACTION(129); }
	;

type_only_specifier
	: type_specifier_no_array                                      { GLSL_ACTION(130); }
	| type_qualifier type_specifier_no_array                       { GLSL_ACTION(131); }
	;

fully_specified_type
	: type_specifier                                               { GLSL_ACTION(132); }
	| type_qualifier type_specifier                                { GLSL_ACTION(133); }
	;

type_qualifier
	: single_type_qualifier                                        { GLSL_ACTION(134); }
	| type_qualifier single_type_qualifier                         { GLSL_ACTION(135); }
	;

single_type_qualifier
	: storage_qualifier                                            { GLSL_ACTION(136); }
	| auxiliary_storage_qualifier                                  { GLSL_ACTION(137); }
	| layout_qualifier                                             { GLSL_ACTION(138); }
	| precision_qualifier                                          { GLSL_ACTION(139); }
	| interpolation_qualifier                                      { GLSL_ACTION(140); }
	| invariant_qualifier                                          { GLSL_ACTION(141); }
	| precise_qualifier                                            { GLSL_ACTION(142); }
	;

layout_qualifier
	: LAYOUT LEFT_PAREN layout_qualifier_id_list RIGHT_PAREN       { GLSL_ACTION(143); }
	;

layout_qualifier_id_list
	: layout_qualifier_id                                          { GLSL_ACTION(144); }
	| layout_qualifier_id_list COMMA layout_qualifier_id           { GLSL_ACTION(145); }
	;

layout_qualifier_id
	: IDENTIFIER                                                   { GLSL_ACTION(146); }
	| IDENTIFIER EQUAL INTCONSTANT                                 { GLSL_ACTION(147); }
	| IDENTIFIER EQUAL UINTCONSTANT                                { GLSL_ACTION(148); }
	| IDENTIFIER EQUAL DASH INTCONSTANT                            { GLSL_ACTION(149); }
	| SHARED                                                       { GLSL_ACTION(150); }
	;

interpolation_qualifier
	: SMOOTH                                                       { GLSL_ACTION(151); }
	| FLAT                                                         { GLSL_ACTION(152); }
	| NOPERSPECTIVE                                                { GLSL_ACTION(153); }
	;

invariant_qualifier
	: INVARIANT                                                    { GLSL_ACTION(154); }
	;

precise_qualifier
	: PRECISE                                                      { GLSL_ACTION(155); }
	;

auxiliary_storage_qualifier
	: PATCH                                                        { GLSL_ACTION(156); }
	| SAMPLE                                                       { GLSL_ACTION(157); }
	| CENTROID                                                     { GLSL_ACTION(158); }
	;

storage_qualifier
	: CONST                                                        { GLSL_ACTION(159); }
	| ATTRIBUTE                                                    { GLSL_ACTION(160); }
	| IN                                                           { GLSL_ACTION(161); }
	| OUT                                                          { GLSL_ACTION(162); }
	| INOUT                                                        { GLSL_ACTION(163); }
	| VARYING                                                      { GLSL_ACTION(164); }
	| UNIFORM                                                      { GLSL_ACTION(165); }
	| BUFFER                                                       { GLSL_ACTION(166); }
	| PIXEL_LOCALEXT                                               { GLSL_ACTION(167); }
	| PIXEL_LOCAL_OUTEXT                                           { GLSL_ACTION(168); }
	| PIXEL_LOCAL_INEXT                                            { GLSL_ACTION(169); }
	| SHARED                                                       { GLSL_ACTION(170); }
	| COHERENT                                                     { GLSL_ACTION(171); }
	| VOLATILE                                                     { GLSL_ACTION(172); }
	| RESTRICT                                                     { GLSL_ACTION(173); }
	| READONLY                                                     { GLSL_ACTION(174); }
	| WRITEONLY                                                    { GLSL_ACTION(175); }
	| SUBROUTINE                                                   { GLSL_ACTION(176); }
	| SUBROUTINE LEFT_PAREN type_name_list RIGHT_PAREN             { GLSL_ACTION(177); }
	;

type_name_list
	: %empty                                                       { GLSL_ACTION(178); }
	| TYPE_NAME                                                    { GLSL_ACTION(179); }
	| type_name_list COMMA TYPE_NAME                               { GLSL_ACTION(180); }
	;

type_specifier_no_array
	: type_specifier_nonarray                                      { GLSL_ACTION(181); }
	;

type_specifier
	: type_specifier_no_array                                      { GLSL_ACTION(182); }
	| type_specifier_nonarray array_specifier                      { GLSL_ACTION(183); }
	;

type_specifier_nonarray
	: VOID                                                         { GLSL_ACTION(184); }
	| DOUBLE                                                       { GLSL_ACTION(185); }
	| FLOAT                                                        { GLSL_ACTION(186); }
	| INT                                                          { GLSL_ACTION(187); }
	| BOOL                                                         { GLSL_ACTION(188); }
	| DVEC2                                                        { GLSL_ACTION(189); }
	| DVEC3                                                        { GLSL_ACTION(190); }
	| DVEC4                                                        { GLSL_ACTION(191); }
	| VEC2                                                         { GLSL_ACTION(192); }
	| VEC3                                                         { GLSL_ACTION(193); }
	| VEC4                                                         { GLSL_ACTION(194); }
	| BVEC2                                                        { GLSL_ACTION(195); }
	| BVEC3                                                        { GLSL_ACTION(196); }
	| BVEC4                                                        { GLSL_ACTION(197); }
	| IVEC2                                                        { GLSL_ACTION(198); }
	| IVEC3                                                        { GLSL_ACTION(199); }
	| IVEC4                                                        { GLSL_ACTION(200); }
	| DMAT2                                                        { GLSL_ACTION(201); }
	| DMAT3                                                        { GLSL_ACTION(202); }
	| DMAT4                                                        { GLSL_ACTION(203); }
	| MAT2                                                         { GLSL_ACTION(204); }
	| MAT3                                                         { GLSL_ACTION(205); }
	| MAT4                                                         { GLSL_ACTION(206); }
	| SAMPLER2D                                                    { GLSL_ACTION(207); }
	| SAMPLER3D                                                    { GLSL_ACTION(208); }
	| SAMPLERCUBE                                                  { GLSL_ACTION(209); }
	| SAMPLER2DRECT                                                { GLSL_ACTION(210); }
	| ISAMPLER2DRECT                                               { GLSL_ACTION(211); }
	| USAMPLER2DRECT                                               { GLSL_ACTION(212); }
	| SAMPLER2DRECTSHADOW                                          { GLSL_ACTION(213); }
	| SAMPLERBUFFER                                                { GLSL_ACTION(214); }
	| ISAMPLERBUFFER                                               { GLSL_ACTION(215); }
	| USAMPLERBUFFER                                               { GLSL_ACTION(216); }
	| SAMPLER2DMS                                                  { GLSL_ACTION(217); }
	| ISAMPLER2DMS                                                 { GLSL_ACTION(218); }
	| USAMPLER2DMS                                                 { GLSL_ACTION(219); }
	| SAMPLER2DMSARRAY                                             { GLSL_ACTION(220); }
	| ISAMPLER2DMSARRAY                                            { GLSL_ACTION(221); }
	| USAMPLER2DMSARRAY                                            { GLSL_ACTION(222); }
	| SAMPLER2DMSARRAYOES                                          { GLSL_ACTION(223); }
	| ISAMPLER2DMSARRAYOES                                         { GLSL_ACTION(224); }
	| USAMPLER2DMSARRAYOES                                         { GLSL_ACTION(225); }
	| SAMPLEREXTERNALOES                                           { GLSL_ACTION(226); }
	| SAMPLEREXTERNAL2DY2YEXT                                      { GLSL_ACTION(227); }
	| YUVCSCSTANDARDEXT                                            { GLSL_ACTION(228); }
	| SAMPLER1D                                                    { GLSL_ACTION(229); }
	| DMAT2X3                                                      { GLSL_ACTION(230); }
	| DMAT2X4                                                      { GLSL_ACTION(231); }
	| DMAT3X2                                                      { GLSL_ACTION(232); }
	| DMAT3X4                                                      { GLSL_ACTION(233); }
	| DMAT4X2                                                      { GLSL_ACTION(234); }
	| DMAT4X3                                                      { GLSL_ACTION(235); }
	| MAT2X3                                                       { GLSL_ACTION(236); }
	| MAT2X4                                                       { GLSL_ACTION(237); }
	| MAT3X2                                                       { GLSL_ACTION(238); }
	| MAT3X4                                                       { GLSL_ACTION(239); }
	| MAT4X2                                                       { GLSL_ACTION(240); }
	| MAT4X3                                                       { GLSL_ACTION(241); }
	| SAMPLER1DSHADOW                                              { GLSL_ACTION(242); }
	| SAMPLER2DSHADOW                                              { GLSL_ACTION(243); }
	| UINT                                                         { GLSL_ACTION(244); }
	| UVEC2                                                        { GLSL_ACTION(245); }
	| UVEC3                                                        { GLSL_ACTION(246); }
	| UVEC4                                                        { GLSL_ACTION(247); }
	| ISAMPLER1D                                                   { GLSL_ACTION(248); }
	| ISAMPLER2D                                                   { GLSL_ACTION(249); }
	| ISAMPLER3D                                                   { GLSL_ACTION(250); }
	| ISAMPLERCUBE                                                 { GLSL_ACTION(251); }
	| USAMPLER1D                                                   { GLSL_ACTION(252); }
	| USAMPLER2D                                                   { GLSL_ACTION(253); }
	| USAMPLER3D                                                   { GLSL_ACTION(254); }
	| USAMPLERCUBE                                                 { GLSL_ACTION(255); }
	| SAMPLER1DARRAY                                               { GLSL_ACTION(256); }
	| SAMPLER2DARRAY                                               { GLSL_ACTION(257); }
	| ISAMPLER1DARRAY                                              { GLSL_ACTION(258); }
	| ISAMPLER2DARRAY                                              { GLSL_ACTION(259); }
	| USAMPLER1DARRAY                                              { GLSL_ACTION(260); }
	| USAMPLER2DARRAY                                              { GLSL_ACTION(261); }
	| SAMPLER1DARRAYSHADOW                                         { GLSL_ACTION(262); }
	| SAMPLER2DARRAYSHADOW                                         { GLSL_ACTION(263); }
	| SAMPLERCUBESHADOW                                            { GLSL_ACTION(264); }
	| SAMPLERCUBEARRAY                                             { GLSL_ACTION(265); }
	| SAMPLERCUBEARRAYSHADOW                                       { GLSL_ACTION(266); }
	| ISAMPLERCUBEARRAY                                            { GLSL_ACTION(267); }
	| USAMPLERCUBEARRAY                                            { GLSL_ACTION(268); }
	| IMAGE2D                                                      { GLSL_ACTION(269); }
	| IIMAGE2D                                                     { GLSL_ACTION(270); }
	| UIMAGE2D                                                     { GLSL_ACTION(271); }
	| IMAGE3D                                                      { GLSL_ACTION(272); }
	| IIMAGE3D                                                     { GLSL_ACTION(273); }
	| UIMAGE3D                                                     { GLSL_ACTION(274); }
	| IMAGECUBE                                                    { GLSL_ACTION(275); }
	| IIMAGECUBE                                                   { GLSL_ACTION(276); }
	| UIMAGECUBE                                                   { GLSL_ACTION(277); }
	| IMAGE2DARRAY                                                 { GLSL_ACTION(278); }
	| IIMAGE2DARRAY                                                { GLSL_ACTION(279); }
	| UIMAGE2DARRAY                                                { GLSL_ACTION(280); }
	| IMAGE2DMS                                                    { GLSL_ACTION(281); }
	| IIMAGE2DMS                                                   { GLSL_ACTION(282); }
	| UIMAGE2DMS                                                   { GLSL_ACTION(283); }
	| IMAGE2DMSARRAY                                               { GLSL_ACTION(284); }
	| IIMAGE2DMSARRAY                                              { GLSL_ACTION(285); }
	| UIMAGE2DMSARRAY                                              { GLSL_ACTION(286); }
	| IMAGE1D                                                      { GLSL_ACTION(287); }
	| IIMAGE1D                                                     { GLSL_ACTION(288); }
	| UIMAGE1D                                                     { GLSL_ACTION(289); }
	| IMAGE2DRECT                                                  { GLSL_ACTION(290); }
	| IIMAGE2DRECT                                                 { GLSL_ACTION(291); }
	| UIMAGE2DRECT                                                 { GLSL_ACTION(292); }
	| IMAGEBUFFER                                                  { GLSL_ACTION(293); }
	| IIMAGEBUFFER                                                 { GLSL_ACTION(294); }
	| UIMAGEBUFFER                                                 { GLSL_ACTION(295); }
	| IMAGE1DARRAY                                                 { GLSL_ACTION(296); }
	| IIMAGE1DARRAY                                                { GLSL_ACTION(297); }
	| UIMAGE1DARRAY                                                { GLSL_ACTION(298); }
	| IMAGECUBEARRAY                                               { GLSL_ACTION(299); }
	| IIMAGECUBEARRAY                                              { GLSL_ACTION(300); }
	| UIMAGECUBEARRAY                                              { GLSL_ACTION(301); }
	| ATOMIC_UINT                                                  { GLSL_ACTION(302); }
	| TYPE_NAME                                                    { GLSL_ACTION(303); }
	| struct_specifier                                             { GLSL_ACTION(304); }
	;

precision_qualifier
	: HIGHP                                                        { GLSL_ACTION(305); }
	| MEDIUMP                                                      { GLSL_ACTION(306); }
	| LOWP                                                         { GLSL_ACTION(307); }
	;

struct_specifier
	: STRUCT struct_name LEFT_BRACE struct_declaration_list RIGHT_BRACE { GLSL_ACTION(308); }
	;

struct_name
	: %empty                                                       { GLSL_ACTION(309); }
	| IDENTIFIER                                                   { GLSL_ACTION(310); }
	;

struct_declaration_list
	: struct_declaration                                           { GLSL_ACTION(311); }
	| struct_declaration_list struct_declaration                   { GLSL_ACTION(312); }
	;

struct_declaration
	: type_specifier struct_declarator_list SEMICOLON              { GLSL_ACTION(313); }
	| type_qualifier type_specifier struct_declarator_list SEMICOLON { GLSL_ACTION(314); }
	;

struct_declarator_list
	: struct_declarator                                            { GLSL_ACTION(315); }
	| struct_declarator_list COMMA struct_declarator               { GLSL_ACTION(316); }
	;

struct_declarator
	: IDENTIFIER                                                   { GLSL_ACTION(317); }
	| IDENTIFIER array_specifier                                   { GLSL_ACTION(318); }
	;

initializer_list
	: initializer                                                  { GLSL_ACTION(319); }
	| initializer_list COMMA initializer                           { GLSL_ACTION(320); }
	;

initializer
	: assignment_expression                                        { GLSL_ACTION(321); }
	| LEFT_BRACE initializer_list RIGHT_BRACE                      { GLSL_ACTION(322); }
	| LEFT_BRACE initializer_list COMMA RIGHT_BRACE                { GLSL_ACTION(323); }
	;

declaration_statement
	: declaration                                                  { GLSL_ACTION(324); }
	;

statement
	: compound_statement                                           { GLSL_ACTION(325); }
	| simple_statement                                             { GLSL_ACTION(326); }
	;

simple_statement
	: declaration_statement                                        { GLSL_ACTION(327); }
	| expression_statement                                         { GLSL_ACTION(328); }
	| iteration_statement                                          { GLSL_ACTION(329); }
	| jump_statement                                               { GLSL_ACTION(330); }
	| selection_statement                                          { GLSL_ACTION(331); }
	| switch_statement                                             { GLSL_ACTION(332); }
	| case_label                                                   { GLSL_ACTION(333); }
	;

switch_condition
	: LEFT_PAREN expression RIGHT_PAREN                            { GLSL_ACTION(334); }
	;

switch_statement
	: SWITCH switch_condition LEFT_BRACE switch_statement_list RIGHT_BRACE { GLSL_ACTION(335); }
	;

switch_statement_list
	: empty                                                        { GLSL_ACTION(336); }
	| statement_list                                               { GLSL_ACTION(337); }
	;

case_label
	: CASE constant_expression COLON                               { GLSL_ACTION(338); }
	| DEFAULT COLON                                                { GLSL_ACTION(339); }
	;

compound_statement_open
	: LEFT_BRACE                                                   { GLSL_ACTION(340); }
	;

compound_statement
	: LEFT_BRACE RIGHT_BRACE                                       { GLSL_ACTION(341); }
	| compound_statement_open statement_list RIGHT_BRACE           { GLSL_ACTION(342); }
	;

statement_no_new_scope
	: compound_statement_no_new_scope                              { GLSL_ACTION(343); }
	| simple_statement                                             { GLSL_ACTION(344); }
	;

compound_statement_no_new_scope
	: LEFT_BRACE RIGHT_BRACE                                       { GLSL_ACTION(345); }
	| LEFT_BRACE statement_list RIGHT_BRACE                        { GLSL_ACTION(346); }
	;

statement_list
	: statement                                                    { GLSL_ACTION(347); }
	| statement_list statement                                     { GLSL_ACTION(348); }
	;

expression_statement
	: SEMICOLON                                                    { GLSL_ACTION(349); }
	| expression SEMICOLON                                         { GLSL_ACTION(350); }
	;

selection_statement
	: IF LEFT_PAREN selection_begin expression RIGHT_PAREN selection_rest_statement { GLSL_ACTION(351); }
	;

selection_begin
	: %empty                                                       { GLSL_ACTION(352); }
	;

selection_rest_statement
	: statement ELSE statement                                     { GLSL_ACTION(353); }
	| statement                                                    { GLSL_ACTION(354); }
	;

condition
	: expression                                                   { GLSL_ACTION(355); }
	| condition_declarator EQUAL initializer                       { GLSL_ACTION(356); }
	;

condition_declarator
	: fully_specified_type IDENTIFIER                              { GLSL_ACTION(357); }
	;

iteration_statement
	: WHILE LEFT_PAREN loop_begin condition RIGHT_PAREN statement_no_new_scope loop_end { GLSL_ACTION(358); }
	| DO loop_begin statement loop_end WHILE LEFT_PAREN expression RIGHT_PAREN SEMICOLON { GLSL_ACTION(359); }
	| FOR LEFT_PAREN loop_begin for_init_statement for_condition_part for_increment_part RIGHT_PAREN statement_no_new_scope loop_end { GLSL_ACTION(360); }
	;

loop_begin
	: %empty                                                       { GLSL_ACTION(361); }
	;

loop_end
	: %empty                                                       { GLSL_ACTION(362); }
	;

for_init_statement
	: expression_statement                                         { GLSL_ACTION(363); }
	| declaration_statement                                        { GLSL_ACTION(364); }
	;

for_condition_part
	: conditionopt SEMICOLON                                       { GLSL_ACTION(365); }
	;

for_increment_part
	: empty                                                        { GLSL_ACTION(366); }
	| expression                                                   { GLSL_ACTION(367); }
	;

empty
	: %empty                                                       { GLSL_ACTION(368); }
	;

conditionopt
	: empty                                                        { GLSL_ACTION(369); }
	| condition                                                    { GLSL_ACTION(370); }
	;

jump_statement
	: CONTINUE SEMICOLON                                           { GLSL_ACTION(371); }
	| BREAK SEMICOLON                                              { GLSL_ACTION(372); }
	| RETURN SEMICOLON                                             { GLSL_ACTION(373); }
	| RETURN expression SEMICOLON                                  { GLSL_ACTION(374); }
	| DISCARD SEMICOLON                                            { GLSL_ACTION(375); }
	;

translation_unit
	: external_declaration                                         { GLSL_ACTION(376); }
	| translation_unit external_declaration                        { GLSL_ACTION(377); }
	;

scoped_block_body
	: declaration                                                  { GLSL_ACTION(378); }
	| function_definition                                          { GLSL_ACTION(379); }
	| scoped_block_body declaration                                { GLSL_ACTION(380); }
	| scoped_block_body function_definition                        { GLSL_ACTION(381); }
	;

external_declaration
	: scoped_block_open scoped_block_body scoped_block_close       { GLSL_ACTION(382); }
	| function_definition                                          { GLSL_ACTION(383); }
	| declaration                                                  { GLSL_ACTION(384); }
	| VERSION_MARKER                                               { GLSL_ACTION(385); }
	| EXTENSION_STATE_MARKER INTCONSTANT                           { GLSL_ACTION(386); }
	| SEMICOLON                                                    { GLSL_ACTION(387); }
	;

scoped_block_open
	: scoped_block_header LEFT_BRACE                               { GLSL_ACTION(388); }
	;

scoped_block_close
	: RIGHT_BRACE                                                  { GLSL_ACTION(389); }
	;

function_definition_header
	: function_prototype                                           { GLSL_ACTION(390); }
	;

function_definition
	: function_definition_header compound_statement_no_new_scope   { GLSL_ACTION(391); }
	;

%%
