/*
 * The data records of symbols, by kind. Every record begins with its 32-bit
 * kind; the symbol table knows only its address, size and release function.
 */
#ifndef GLINTOR_GLSL_SYMBOL_RECORDS_H
#define GLINTOR_GLSL_SYMBOL_RECORDS_H

#include <cstdint>

#include "parse_context.h"
#include "types.h"

enum GLSLSymbolKind : uint32_t
{
	GLSL_SYMBOL_VARIABLE = 0,
	GLSL_SYMBOL_FUNCTION = 1,
	GLSL_SYMBOL_CALL_RESULT = 2,
	GLSL_SYMBOL_SWIZZLE = 3,
	GLSL_SYMBOL_MEMBER = 4,
	GLSL_SYMBOL_STRUCT = 5,
	GLSL_SYMBOL_PRECISION = 6,
};

/* Variable, parameter or named constant. */
struct GLSLVariableSymbol
{
	uint32_t eKind;                  /* GLSL_SYMBOL_VARIABLE */
	GLSLFullySpecifiedType sType;
	int32_t i32OuterArraySize;       /* -1 when unsized or not an array */
	uint32_t ui32SizeFlags;          /* bit 0: the outer size is known */
	/* Declaration state of the declaration and expression checks. */
	uint32_t eLValueState;           /* 1 not an l-value, 2 swizzle with a repeated component, 3 writable */
	uint32_t eArrayState;            /* 1 not an array, 2 implicitly sized, 3 sized, 4 run-time sized */
	uint32_t ui32BuiltInVariableId;
	uint32_t ui32UsageFlags;
	uint32_t ui32DataSize;           /* byte size of the constant value */
	uint32_t ui32KnownConstantId;
	uint32_t ui32InitialiserId;
	void *pvConstantValue;           /* owned */
	int32_t i32SourceString;         /* string that declared it; -1 without token */
	int32_t i32RedeclaredSourceString;
	uint32_t ui32BlockId;
	GLSLPositionPattern sPositionPattern;
};

/* Result of a function call. */
struct GLSLCallResultSymbol
{
	uint32_t eKind;                  /* GLSL_SYMBOL_CALL_RESULT, or 7 for a subroutine call */
	GLSLFullySpecifiedType sType;
	uint32_t eArrayState;
	uint32_t ui32FunctionId;
	uint32_t ui32LoopDepth;
	uint32_t ui32SelectionDepth;
};

/* Default precision of one type. */
struct GLSLPrecisionSymbol
{
	uint32_t eKind;                  /* GLSL_SYMBOL_PRECISION */
	uint32_t ePrecision;
	uint32_t eTypeSpecifier;
};

struct GLSLStructMember
{
	char *pszName;
	GLSLVariableSymbol sVariable;
	uint32_t ui32Offset;
};

/* Struct type definition (and the variants of a struct per storage and layout). */
struct GLSLStructSymbol
{
	uint32_t eKind;                  /* GLSL_SYMBOL_STRUCT */
	uint32_t ui32MemberCount;
	GLSLStructMember *psMembers;
	uint32_t eStorageQualifier;      /* 0 for a plain struct */
	uint32_t ui32Flags;
	uint32_t ui32LocationCount;
	int32_t i32SourceString;         /* -1 for a built-in never redeclared */
	uint32_t ui32SizeInBytes;
	uint32_t ui32VariantCount;       /* of a base definition */
	uint32_t ui32BaseDefinitionId;   /* of a variant; 0 for a base definition */
};

/* Release functions of the symbol table. */
void ReleaseVariableSymbol(void *pvData);
void ReleaseCallResultSymbol(void *pvData);

#endif /* GLINTOR_GLSL_SYMBOL_RECORDS_H */
