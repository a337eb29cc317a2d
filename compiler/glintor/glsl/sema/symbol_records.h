/*
 * The data records of symbols, by kind. Every record begins with its 32-bit
 * kind; the symbol table knows only its address, size and release function.
 */
#ifndef GLINTOR_GLSL_SYMBOL_RECORDS_H
#define GLINTOR_GLSL_SYMBOL_RECORDS_H

#include <cstdint>

#include "glsl/sema/position_pattern.h"
#include "glsl/sema/types.h"

enum GLSLSymbolKind : uint32_t
{
	GLSL_SYMBOL_VARIABLE = 0,
	GLSL_SYMBOL_FUNCTION = 1,
	GLSL_SYMBOL_CALL_RESULT = 2,
	GLSL_SYMBOL_SWIZZLE = 3,
	GLSL_SYMBOL_MEMBER = 4,
	GLSL_SYMBOL_STRUCT = 5,
	GLSL_SYMBOL_PRECISION = 6,
	GLSL_SYMBOL_SUBROUTINE_CALL_RESULT = 7,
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
	/* A subroutine uniform: the functions of its subroutine type (owned). */
	uint32_t ui32SubroutineFunctionCount;
	uint32_t *pui32SubroutineFunctionIds;
	uint32_t ui32VersionWord;        /* built-ins: packed word of the gate that declared it */
	uint32_t ui32SelfId;             /* built-ins the translator declared: the symbol's own id */
	/* Links the stage lowering leaves for the caller (SetSymbolLink). */
	uint32_t ui32LinkKind;  /* 0 none; 1 when two different kinds met */
	char *pszLinkedName;    /* owned copy; null for none */
	uint32_t ui32LinkExtra; /* a swizzle or a component count */
	uint32_t ui32InputKind; /* vertex outputs: what the value carries */
};

/* Function classes. */
enum GLSLFunctionClass : uint32_t
{
	GLSL_FUNCTION_USER = 1,
	GLSL_FUNCTION_CONSTRUCTOR = 2,
	GLSL_FUNCTION_STRUCT_CONSTRUCTOR = 3,
	GLSL_FUNCTION_BUILT_IN = 4,
	GLSL_FUNCTION_BUILT_IN_FOLDABLE = 6,
	GLSL_FUNCTION_SUBROUTINE_TYPE = 7,
};

/* Function, constructor or subroutine type. */
struct GLSLFunctionSymbol
{
	uint32_t eKind;                  /* GLSL_SYMBOL_FUNCTION */
	char *pszName;                   /* owned */
	uint32_t eClass;                 /* GLSL_FUNCTION_* */
	uint32_t ui32BuiltInFunctionId;
	GLSLFullySpecifiedType sReturnType;
	uint32_t ui32ResultId;           /* the "@returnval_" variable */
	uint8_t ui8PrototypeOnly;        /* no body seen yet */
	uint8_t ui8SubroutineMark;
	uint32_t ui32ParameterCount;
	uint32_t *pui32ParameterIds;     /* ui32ParameterCount entries */
	GLSLFullySpecifiedType *psParameterTypes;
	uint32_t ui32FunctionIdCount;    /* subroutine type: the functions that implement it */
	uint32_t *pui32FunctionIds;
	uint32_t ui32SubroutineTypeCount; /* subroutine function: the types it implements */
	uint32_t *pui32SubroutineTypeIds;
	uint32_t ui32CallCount;          /* functions called from the body */
	uint32_t *pui32CalledIds;
	uint8_t ui8CalledInControlFlow; /* called inside a loop or a selection of a user function */
	uint8_t ui8NeedsDerivatives;    /* the body calls a built-in that needs implicit derivatives */
	/* Call-depth walk. */
	uint32_t ui32VisitCount;
	uint32_t ui32GreatestDepth;
	uint32_t ui32Mark;
	/* Built-in functions and constructors. */
	uint32_t ui32ClassDetail;        /* 2147483647 for built-in functions */
	uint32_t eMethodKind;            /* GLSL_METHOD_* */
	uint32_t ui32MethodDetail;       /* 3 for constructors */
	uint32_t ui32VersionWord;        /* packed word of the gate that declared it */
};

/* Method kinds of built-in functions: the object of a method call. */
enum GLSLMethodKind : uint32_t
{
	GLSL_METHOD_ARRAY = 0,
	GLSL_METHOD_VECTOR = 1,
	GLSL_METHOD_MATRIX = 2,
	GLSL_METHOD_NONE = 3,
};

/* Result of a function call. */
struct GLSLCallResultSymbol
{
	uint32_t eKind; /* GLSL_SYMBOL_CALL_RESULT or GLSL_SYMBOL_SUBROUTINE_CALL_RESULT */
	GLSLFullySpecifiedType sType;
	uint32_t eArrayState;
	uint32_t ui32FunctionId; /* a subroutine call: the subroutine type */
	uint32_t ui32LoopDepth;
	uint32_t ui32SelectionDepth;
	uint32_t ui32ArgumentCount; /* subroutine calls only */
};

/* A swizzle: the selected components, in order (places beyond the count hold 0). */
struct GLSLSwizzleSymbol
{
	uint32_t eKind;              /* GLSL_SYMBOL_SWIZZLE */
	uint32_t ui32ComponentCount; /* 1 to 4 */
	uint32_t aui32Components[4];
};

/* A structure member selected from an expression. */
struct GLSLMemberSymbol
{
	uint32_t eKind; /* GLSL_SYMBOL_MEMBER */
	uint32_t ui32MemberIndex;
	uint32_t ui32BaseId; /* the base expression's symbol */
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
	uint32_t ui32VariableId;         /* built-in block member: the stand-alone variable */
};

/* GLSLStructSymbol.ui32Flags: what the members hold, directly or in nested structs. */
#define GLSL_STRUCT_FLAG_OPAQUE            0x01u   /* a sampler or image */
#define GLSL_STRUCT_FLAG_INTEGER           0x02u   /* an int or uint scalar or vector */
#define GLSL_STRUCT_FLAG_INSTANCE_NAME     0x04u   /* an interface block declared with an instance name */
#define GLSL_STRUCT_FLAG_REDECLARED        0x08u   /* a built-in block that the shader redeclared */
#define GLSL_STRUCT_FLAG_NESTED_STRUCT     0x10u
#define GLSL_STRUCT_FLAG_ARRAY             0x20u
#define GLSL_STRUCT_FLAG_MIXED_FORMATS     0x40u   /* the members do not share one value-format code */
#define GLSL_STRUCT_FLAG_DOUBLE            0x80u   /* a double scalar, vector or matrix */

/* Variant flags of a struct definition made for a storage and layout. */
#define GLSL_STRUCT_VARIANT_PLAIN_VARIABLE 0x40000000u
#define GLSL_STRUCT_VARIANT_OTHER          0x20000000u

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
	/* What a variant was made for. */
	uint32_t ui32VariantFlags;
	uint8_t ui8PlainVariable;
	uint32_t ui32AuxiliaryFlags;
	uint32_t ui32LayoutEntryCount;
	GLSLLayoutEntry *psLayoutEntries; /* owned */
	/* Interface blocks. */
	uint8_t ui8InterfaceBlock;
	uint8_t ui8BuiltInBlock;
	uint32_t ui32BlockId;            /* the built-in block's own id */
};

/* Release functions of the symbol table. */
void ReleaseVariableSymbol(void *pvData);
void ReleaseCallResultSymbol(void *pvData);
void ReleaseFunctionSymbol(void *pvData);
/* NULL-safe; frees the members with their names and type lists. */
void FreeStructSymbol(void *pvData);

#endif /* GLINTOR_GLSL_SYMBOL_RECORDS_H */
