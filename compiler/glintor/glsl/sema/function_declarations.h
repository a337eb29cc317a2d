/*
 * Function prototypes, function definitions and subroutine types: the
 * header the grammar actions collect, and its declaration with the rules for
 * the entry point, overloading, prototypes, bodies and built-in functions.
 */
#ifndef GLINTOR_GLSL_FUNCTION_DECLARATIONS_H
#define GLINTOR_GLSL_FUNCTION_DECLARATIONS_H

#include <cstdint>

#include "glsl/parse/declaration_records.h"
#include "glsl/sema/symbol_records.h"

struct GLSLToken;
struct GLSLSyntaxNode;
struct GLSLTokenStream;
struct GLSLSymbolTable;
struct GLSLParseContext;
struct GLSLCompilerContext;

/* One parameter of a header, in source order (a parser scratch record). */
struct GLSLFunctionParameter
{
	GLSLVariableSymbol sTemplate;      /* its type's direction: 1 in, 2 out, 3 inout */
	const GLSLToken *psNameToken;      /* NULL for an unnamed parameter */
	GLSLFunctionParameter *psNext;
};

/* A function header. The return template's storage qualifier tells the kind:
 * 22 a subroutine function, 24 a subroutine type, others an ordinary one. */
struct GLSLFunctionHeader
{
	const GLSLToken *psNameToken;
	GLSLVariableSymbol sReturn;
	uint32_t ui32ParameterCount;
	GLSLFunctionParameter *psParameters;
	bool bVoidList; /* the first parameter was a lone "void", kept out of the list */
};

/* The subroutine types named by a subroutine qualifier, in source order (a
 * parser scratch record). */
struct GLSLSubroutineTypeList
{
	uint32_t ui32Count;
	GLSLSubroutineTypeNode *psFirst;
	GLSLSubroutineTypeNode *psLast;
};

/* A definition whose body is being read (a parser scratch record). */
struct GLSLFunctionDefinition
{
	GLSLSyntaxNode *psNode;
	GLSLFunctionHeader *psHeader;
	/* The braces of the body; line GLSL_NO_BODY_LINE without a token. */
	uint32_t ui32BodyStartLine;
	uint32_t ui32BodyStartColumn;
	uint32_t ui32BodyEndLine;
	uint32_t ui32BodyEndColumn;
};

#define GLSL_NO_BODY_LINE 0xFFFFFFFFu

void AddFunctionParameter(GLSLTokenStream *psStream, GLSLCompilerContext *psContext, GLSLFunctionHeader *psHeader,
                          const GLSLToken *psNameToken, const GLSLVariableSymbol *psTemplate);

/* 1 after appending the named subroutine type, 0 after an error. */
uint32_t AddSubroutineTypeToList(GLSLCompilerContext *psContext, GLSLSymbolTable *psTable, GLSLTokenStream *psStream,
                                 GLSLSubroutineTypeList *psList, const GLSLToken *psNameToken);

/* For a definition, its function-definition node; NULL for a prototype or
 * after an error. */
GLSLSyntaxNode *DeclareFunction(GLSLParseContext *psContext, GLSLFunctionHeader *psHeader, bool bPrototype);

/* The entry point of the compile in progress (GLSLCompilerPrivateState::sFunctions). */
struct GLSLFunctionSettings
{
	const char *pszEntryPointName; /* "main" */
};

#endif /* GLINTOR_GLSL_FUNCTION_DECLARATIONS_H */
