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
#include "glsl/parser.h"
}

%code {
#include "api/compiler_private_state.h"
#include "glsl/declaration_actions.h"
#include "glsl/expression_actions.h"
#include "glsl/function_actions.h"
#include "glsl/parse_context.h"
#include "glsl/statement_actions.h"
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


%token INVALID_CHARACTER 258
%token UNUSED_259 259
%token ATTRIBUTE 260
%token BREAK 261
%token CENTROID 262
%token CONST 263
%token CONTINUE 264
%token DISCARD 265
%token DO 266
%token ELSE 267
%token UNUSED_268 268
%token FLAT 269
%token FOR 270
%token HIGHP 271
%token IF 272
%token IN 273
%token INOUT 274
%token INVARIANT 275
%token LOWP 276
%token MEDIUMP 277
%token OUT 278
%token PRECISION 279
%token RETURN 280
%token SAMPLER1D 281
%token SAMPLER2D 282
%token SAMPLER3D 283
%token SAMPLER1DSHADOW 284
%token SAMPLER2DSHADOW 285
%token SAMPLERCUBE 286
%token STRUCT 287
%token UNUSED_288 288
%token UNUSED_289 289
%token UNIFORM 290
%token VARYING 291
%token VOID 292
%token WHILE 293
%token LAYOUT 294
%token BUFFER 295
%token SHARED 296
%token PIXEL_LOCAL_OUTEXT 297
%token PIXEL_LOCALEXT 298
%token PIXEL_LOCAL_INEXT 299
%token SUBROUTINE 300
%token COHERENT 301
%token RESTRICT 302
%token READONLY 303
%token WRITEONLY 304
%token BOOL 305
%token BVEC2 306
%token BVEC3 307
%token BVEC4 308
%token FLOAT 309
%token VEC2 310
%token VEC3 311
%token VEC4 312
%token INT 313
%token IVEC2 314
%token IVEC3 315
%token IVEC4 316
%token MAT2 317
%token MAT2X3 318
%token MAT2X4 319
%token MAT3X2 320
%token MAT3 321
%token MAT3X4 322
%token MAT4X2 323
%token MAT4X3 324
%token MAT4 325
%token DMAT2 326
%token DMAT2X3 327
%token DMAT2X4 328
%token DMAT3X2 329
%token DMAT3 330
%token DMAT3X4 331
%token DMAT4X2 332
%token DMAT4X3 333
%token DMAT4 334
%token UNUSED_335 335
%token UNUSED_336 336
%token UNUSED_337 337
%token DEFAULT 338
%token DOUBLE 339
%token DVEC2 340
%token DVEC3 341
%token DVEC4 342
%token UNUSED_343 343
%token UNUSED_344 344
%token UNUSED_345 345
%token UNUSED_346 346
%token UNUSED_347 347
%token UNUSED_348 348
%token UNUSED_349 349
%token UNUSED_350 350
%token UNUSED_351 351
%token UNUSED_352 352
%token UNUSED_353 353
%token UNUSED_354 354
%token UNUSED_355 355
%token UNUSED_356 356
%token UNUSED_357 357
%token UNUSED_358 358
%token UNUSED_359 359
%token UNUSED_360 360
%token UNUSED_361 361
%token UNUSED_362 362
%token SAMPLER2DRECTSHADOW 363
%token UNUSED_364 364
%token UNUSED_365 365
%token UNUSED_366 366
%token UNUSED_367 367
%token SWITCH 368
%token UNUSED_369 369
%token TILDE 370
%token UNUSED_371 371
%token UNUSED_372 372
%token UNUSED_373 373
%token UNUSED_374 374
%token UNUSED_375 375
%token VOLATILE 376
%token CASE 377
%token UNUSED_378 378
%token UNUSED_379 379
%token UNUSED_380 380
%token UNUSED_381 381
%token UNUSED_382 382
%token AMPERSAND 383
%token BANG 384
%token CARET 385
%token COMMA 386
%token COLON 387
%token DASH 388
%token DOT 389
%token UNUSED_390 390
%token EQUAL 391
%token LEFT_ANGLE 392
%token LEFT_BRACE 393
%token LEFT_BRACKET 394
%token LEFT_PAREN 395
%token PERCENT 396
%token PLUS 397
%token QUESTION 398
%token RIGHT_ANGLE 399
%token RIGHT_BRACE 400
%token RIGHT_BRACKET 401
%token RIGHT_PAREN 402
%token SEMICOLON 403
%token SLASH 404
%token STAR 405
%token VERTICAL_BAR 406
%token UNUSED_407 407
%token UNUSED_408 408
%token BACKSLASH 409
%token UNUSED_410 410
%token HASH 411
%token UNUSED_412 412
%token UNUSED_413 413
%token ADD_ASSIGN 414
%token AND_ASSIGN 415
%token AND_OP 416
%token DEC_OP 417
%token DIV_ASSIGN 418
%token EQ_OP 419
%token INC_OP 420
%token GE_OP 421
%token LE_OP 422
%token LEFT_ASSIGN 423
%token LEFT_OP 424
%token MOD_ASSIGN 425
%token MUL_ASSIGN 426
%token NE_OP 427
%token OR_ASSIGN 428
%token OR_OP 429
%token RIGHT_ASSIGN 430
%token RIGHT_OP 431
%token SUB_ASSIGN 432
%token XOR_OP 433
%token XOR_ASSIGN 434
%token FLOATCONSTANT 435
%token DOUBLECONSTANT 436
%token BOOLCONSTANT 437
%token INTCONSTANT 438
%token UINTCONSTANT 439
%token IDENTIFIER 440
%token TYPE_NAME 441
%token UNUSED_442 442
%token LINE_END 443
%token UNUSED_444 444
%token WHITESPACE 445
%token UNUSED_446 446
%token VERSION_MARKER 447
%token EXTENSION_STATE_MARKER 448
%token UNUSED_449 449
%token UNUSED_450 450
%token END_OF_INPUT 451
%token SAMPLEREXTERNALOES 452
%token SAMPLER2DMSARRAYOES 453
%token ISAMPLER2DMSARRAYOES 454
%token USAMPLER2DMSARRAYOES 455
%token UNUSED_456 456
%token UNUSED_457 457
%token SCOPED_BLOCK_KEYWORD 458
%token UNUSED_459 459
%token UNUSED_460 460
%token SMOOTH 461
%token NOPERSPECTIVE 462
%token SAMPLER1DARRAY 463
%token SAMPLER2DARRAY 464
%token SAMPLER1DARRAYSHADOW 465
%token SAMPLER2DARRAYSHADOW 466
%token SAMPLERCUBESHADOW 467
%token SAMPLER2DMS 468
%token ISAMPLER2DMS 469
%token USAMPLER2DMS 470
%token SAMPLER2DMSARRAY 471
%token ISAMPLER2DMSARRAY 472
%token USAMPLER2DMSARRAY 473
%token ISAMPLER1D 474
%token ISAMPLER2D 475
%token ISAMPLER3D 476
%token ISAMPLERCUBE 477
%token ISAMPLER1DARRAY 478
%token ISAMPLER2DARRAY 479
%token USAMPLER1D 480
%token USAMPLER2D 481
%token USAMPLER3D 482
%token USAMPLERCUBE 483
%token USAMPLER1DARRAY 484
%token USAMPLER2DARRAY 485
%token UINT 486
%token UVEC2 487
%token UVEC3 488
%token UVEC4 489
%token HASH_HASH 490
%token SAMPLEREXTERNAL2DY2YEXT 491
%token YUVCSCSTANDARDEXT 492
%token ITU_601 493
%token ITU_601_FULL_RANGE 494
%token ITU_709 495
%token SAMPLER2DRECT 496
%token ISAMPLER2DRECT 497
%token USAMPLER2DRECT 498
%token SAMPLERBUFFER 499
%token ISAMPLERBUFFER 500
%token USAMPLERBUFFER 501
%token ATOMIC_UINT 502
%token SAMPLERCUBEARRAY 503
%token SAMPLERCUBEARRAYSHADOW 504
%token ISAMPLERCUBEARRAY 505
%token USAMPLERCUBEARRAY 506
%token IMAGE2D 507
%token IIMAGE2D 508
%token UIMAGE2D 509
%token IMAGE3D 510
%token IIMAGE3D 511
%token UIMAGE3D 512
%token IMAGECUBE 513
%token IIMAGECUBE 514
%token UIMAGECUBE 515
%token IMAGE2DARRAY 516
%token IIMAGE2DARRAY 517
%token UIMAGE2DARRAY 518
%token IMAGE2DMS 519
%token IIMAGE2DMS 520
%token UIMAGE2DMS 521
%token IMAGE2DMSARRAY 522
%token IIMAGE2DMSARRAY 523
%token UIMAGE2DMSARRAY 524
%token IMAGE1D 525
%token IIMAGE1D 526
%token UIMAGE1D 527
%token IMAGE2DRECT 528
%token IIMAGE2DRECT 529
%token UIMAGE2DRECT 530
%token IMAGEBUFFER 531
%token IIMAGEBUFFER 532
%token UIMAGEBUFFER 533
%token IMAGE1DARRAY 534
%token IIMAGE1DARRAY 535
%token UIMAGE1DARRAY 536
%token IMAGECUBEARRAY 537
%token IIMAGECUBEARRAY 538
%token UIMAGECUBEARRAY 539
%token PATCH 540
%token SAMPLE 541
%token PRECISE 542
%token UNUSED_543 543
%token UNUSED_544 544
%token UNUSED_545 545
%token UNUSED_546 546

%start translation_unit

%%

variable_identifier
	: IDENTIFIER
	;

primary_expression
	: variable_identifier
	| INTCONSTANT                                                  { GLSL_ACTION(IntegerConstant); }
	| UINTCONSTANT                                                 { GLSL_ACTION(UnsignedConstant); }
	| DOUBLECONSTANT
	| FLOATCONSTANT
	| BOOLCONSTANT
	| LEFT_PAREN expression RIGHT_PAREN
	;

postfix_expression
	: primary_expression
	| function_call
	| postfix_expression LEFT_BRACKET integer_expression RIGHT_BRACKET
	| postfix_expression DOT field_selection
	| postfix_expression INC_OP
	| postfix_expression DEC_OP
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
	: function_call_generic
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
	: function_call_header assignment_expression
	| function_call_header_with_parameters COMMA assignment_expression
	;

function_call_header
	: function_identifier LEFT_PAREN
	;

function_identifier
	: type_specifier
	| postfix_expression
	;

unary_expression
	: postfix_expression
	| INC_OP unary_expression
	| DEC_OP unary_expression
	| unary_operator unary_expression
	;

unary_operator
	: PLUS
	| DASH
	| BANG
	| TILDE
	;

multiplicative_expression
	: unary_expression
	| multiplicative_expression STAR unary_expression
	| multiplicative_expression SLASH unary_expression
	| multiplicative_expression PERCENT unary_expression
	;

additive_expression
	: multiplicative_expression
	| additive_expression PLUS multiplicative_expression
	| additive_expression DASH multiplicative_expression
	;

shift_expression
	: additive_expression
	| shift_expression LEFT_OP additive_expression
	| shift_expression RIGHT_OP additive_expression
	;

relational_expression
	: shift_expression
	| relational_expression LEFT_ANGLE shift_expression
	| relational_expression RIGHT_ANGLE shift_expression
	| relational_expression LE_OP shift_expression
	| relational_expression GE_OP shift_expression
	;

equality_expression
	: relational_expression
	| equality_expression EQ_OP relational_expression
	| equality_expression NE_OP relational_expression
	;

and_expression
	: equality_expression
	| and_expression AMPERSAND equality_expression
	;

exclusive_or_expression
	: and_expression
	| exclusive_or_expression CARET and_expression
	;

inclusive_or_expression
	: exclusive_or_expression
	| inclusive_or_expression VERTICAL_BAR exclusive_or_expression
	;

logical_and_expression
	: inclusive_or_expression
	| logical_and_expression AND_OP inclusive_or_expression
	;

logical_xor_expression
	: logical_and_expression
	| logical_xor_expression XOR_OP logical_and_expression
	;

logical_or_expression
	: logical_xor_expression
	| logical_or_expression OR_OP logical_xor_expression
	;

conditional_expression
	: logical_or_expression
	| logical_or_expression conditional_question expression COLON assignment_expression
	;

conditional_question
	: QUESTION
	;

assignment_expression
	: conditional_expression
	| unary_expression assignment_operator assignment_expression
	| ITU_601
	| ITU_601_FULL_RANGE
	| ITU_709
	;

assignment_operator
	: EQUAL
	| MUL_ASSIGN
	| DIV_ASSIGN
	| MOD_ASSIGN
	| ADD_ASSIGN
	| SUB_ASSIGN
	| LEFT_ASSIGN
	| RIGHT_ASSIGN
	| AND_ASSIGN
	| XOR_ASSIGN
	| OR_ASSIGN
	;

expression
	: assignment_expression
	| expression COMMA assignment_expression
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
	: compound_statement
	| simple_statement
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
	: LEFT_PAREN expression RIGHT_PAREN
	;

switch_statement
	: SWITCH switch_condition LEFT_BRACE switch_statement_list RIGHT_BRACE
	;

switch_statement_list
	: empty
	| statement_list
	;

case_label
	: CASE constant_expression COLON
	| DEFAULT COLON
	;

compound_statement_open
	: LEFT_BRACE
	;

compound_statement
	: LEFT_BRACE RIGHT_BRACE
	| compound_statement_open statement_list RIGHT_BRACE
	;

statement_no_new_scope
	: compound_statement_no_new_scope
	| simple_statement
	;

compound_statement_no_new_scope
	: LEFT_BRACE RIGHT_BRACE
	| LEFT_BRACE statement_list RIGHT_BRACE
	;

statement_list
	: statement
	| statement_list statement
	;

expression_statement
	: SEMICOLON
	| expression SEMICOLON
	;

selection_statement
	: IF LEFT_PAREN selection_begin expression RIGHT_PAREN selection_rest_statement
	;

selection_begin
	: %empty                                                       { $$ = GLSLParserValue{}; }
	;

selection_rest_statement
	: statement ELSE statement
	| statement
	;

condition
	: expression
	| condition_declarator EQUAL initializer
	;

condition_declarator
	: fully_specified_type IDENTIFIER
	;

iteration_statement
	: WHILE LEFT_PAREN loop_begin condition RIGHT_PAREN statement_no_new_scope loop_end
	| DO loop_begin statement loop_end WHILE LEFT_PAREN expression RIGHT_PAREN SEMICOLON
	| FOR LEFT_PAREN loop_begin for_init_statement for_condition_part for_increment_part RIGHT_PAREN statement_no_new_scope loop_end
	;

loop_begin
	: %empty                                                       { $$ = GLSLParserValue{}; }
	;

loop_end
	: %empty                                                       { $$ = GLSLParserValue{}; }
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
	: CONTINUE SEMICOLON
	| BREAK SEMICOLON
	| RETURN SEMICOLON
	| RETURN expression SEMICOLON
	| DISCARD SEMICOLON
	;

translation_unit
	: external_declaration
	| translation_unit external_declaration
	;

scoped_block_body
	: declaration
	| function_definition
	| scoped_block_body declaration
	| scoped_block_body function_definition
	;

external_declaration
	: scoped_block_open scoped_block_body scoped_block_close
	| function_definition
	| declaration
	| VERSION_MARKER                                               { GLSL_ACTION(VersionMarker); }
	| EXTENSION_STATE_MARKER INTCONSTANT                           { GLSL_ACTION(ExtensionStateMarker); }
	| SEMICOLON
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
