/*
 * The "Built-in state" symbol table of one compile: the built-in variables,
 * constants, interface blocks, constructors and functions of the shader's
 * language, version, stage and extensions. Most built-ins are entered only
 * when the shader's tokens name them, which keeps the table small.
 */
#ifndef GLINTOR_GLSL_BUILTIN_DECLARATIONS_H
#define GLINTOR_GLSL_BUILTIN_DECLARATIONS_H

#include <cstdint>
#include <initializer_list>

#include "glsl/sema/symbol_records.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl_compiler.h"

struct GLSLToken;
struct GLSLSymbolTable;
struct GLSLCompilerPrivateState;

/* Parameter type code of a built-in function overload: the type specifier
 * in bits 0-7, the direction in bits 8-15 (0 or 1 in, 2 out, 3 inout), an
 * array marker in bits 16-31 (0 none, 3 three elements, else four). */
#define GLSL_PARAMETER_OUT(type)   ((uint32_t)(type) | (2u << 8))
#define GLSL_PARAMETER_INOUT(type) ((uint32_t)(type) | (3u << 8))
#define GLSL_PARAMETER_ARRAY4(type) ((uint32_t)(type) | (4u << 16))

/* The built-in function id of the constructors. */
#define GLSL_BUILT_IN_CONSTRUCTOR_ID 106u

/* What every built-in declaration of one compile needs. */
struct GLSLBuiltInBuilder
{
	GLSLCompilerPrivateState *psPrivate;
	GLSLSymbolTable *psTable;
	const GLSLNameSet *psNames;            /* NULL: declare as if every name were used */
	uint32_t eStage;
	uint32_t eLanguage;
	const GLSLBuiltInPrecisions *psPrecisions;
	const int32_t *pi32Limits;
};

/* True when the built-ins gated by the row, or by one of the extensions, are
 * available; the row's word then becomes the last version word. */
bool IsBuiltInAvailable(GLSLCompilerPrivateState *psPrivate, uint32_t ui32Row, uint32_t ui32ExtensionCount,
                        const uint32_t *pui32Extensions);
inline bool IsBuiltInAvailable(GLSLCompilerPrivateState *psPrivate, uint32_t ui32Row,
                               std::initializer_list<uint32_t> sExtensions = {})
{
	return IsBuiltInAvailable(psPrivate, ui32Row, static_cast<uint32_t>(sExtensions.size()), sExtensions.begin());
}

/*
 * Declares the overloads of one built-in function name: overload i returns
 * pui32ReturnTypes[i] and takes ppui32ParameterTypes[p][i] as parameter p.
 * True when every overload was declared or the name set does not hold the
 * name.
 */
bool DeclareBuiltInFunction(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const GLSLNameSet *psNames,
                            uint32_t ui32FunctionId, uint32_t eMethodKind, const char *pszName,
                            const char *const *ppszParameterNames, uint32_t ui32OverloadCount,
                            uint32_t ui32ParameterCount, const uint32_t *pui32ReturnTypes,
                            const uint32_t *const *ppui32ParameterTypes);
bool DeclareBuiltInConstructor(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t eTypeSpecifier);

/* The function sequence (constructors first); false only for a stage that
 * has no subgroup storage while a subgroup extension is enabled. */
bool DeclareBuiltInFunctions(GLSLBuiltInBuilder *psBuilder);
/* Stage-bound functions, declared from the stage's variable block. */
void DeclareStageFunctions(GLSLBuiltInBuilder *psBuilder);
/* Parts of the sequence kept with the texture and image functions. */
void DeclareTextureFunctions(GLSLBuiltInBuilder *psBuilder);
void DeclareImageFunctions(GLSLBuiltInBuilder *psBuilder);
void DeclareSparseTextureFunctions(GLSLBuiltInBuilder *psBuilder);
void DeclareExternalY2YFunctions(GLSLBuiltInBuilder *psBuilder);

/* Built-in variables and constants. */
struct GLSLBuiltInVariableRecord
{
	const char *pszName;
	uint32_t ui32BuiltInId;
	uint32_t eStorageQualifier;
	uint32_t eTypeSpecifier;
	uint32_t ePrecision;
	uint32_t ui32StructTypeId;
	int32_t i32ArraySize;      /* 0 not an array, -1 unsized */
	uint32_t ui32ValueSize;
	const int32_t *pi32Value;
	uint32_t eStage;
};

GLSLVariableSymbol *DeclareBuiltInVariable(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable,
                                           const GLSLBuiltInVariableRecord *psRecord);
GLSLVariableSymbol *DeclareBuiltInVariableIfNamed(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable,
                                                  const GLSLNameSet *psNames,
                                                  const GLSLBuiltInVariableRecord *psRecord);

/* The constants of one group of the built-in limits (GLSL_CONSTANTS_*), each
 * when its gates are open and the shader names it. */
struct GLSLBuiltInConstant;
void DeclareBuiltInConstantGroup(GLSLBuiltInBuilder *psBuilder, uint32_t eGroup);
/* One constant; with bAlways whether named or not. NULL when not declared. */
GLSLVariableSymbol *DeclareBuiltInConstant(GLSLBuiltInBuilder *psBuilder, const GLSLBuiltInConstant *psConstant,
                                           bool bAlways);
/* The subgroup variables; false for a stage without subgroup storage. */
bool DeclareSubgroupVariables(GLSLBuiltInBuilder *psBuilder, bool bBallot);

/* Fills the built-in table of a compile; psTokens (ended by the end token)
 * may be NULL. False only for a stage outside 0-5 with a subgroup extension. */
bool DeclareBuiltIns(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const GLSLToken *psTokens,
                     uint32_t eStage, const GLSLBuiltInPrecisions *psPrecisions, const int32_t *pi32Limits);

/* Block member lists of the built-in interface blocks and structs. */
bool AddBlockMember(GLSLStructSymbol *psMembers, const char *pszName, uint32_t eTypeSpecifier, uint32_t ePrecision);
void ClearBlockMembers(GLSLStructSymbol *psMembers);
void MarkBuiltInBlock(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32BlockId,
                      uint32_t eStorageQualifier, GLSLVariableSymbol *psInstance);

/* The built-in declarations' settings and findings of the compile in
 * progress (GLSLCompilerPrivateState::sBuiltIns). */
struct GLSLBuiltInDeclState
{
	uint8_t ui8PrimitiveIdPassThrough;     /* copied from the compile request */
	uint8_t ui8TransformFeedbackPointSize; /* copied from the compile request */
	uint32_t ui32LastVersionWord;          /* word of the last built-in gate found open */
	uint8_t aui8SubgroupUsed[2];           /* compute shader with a subgroup extension */
	uint32_t ui32PositionSymbolId;         /* the vertex shader's gl_Position */
	uint32_t ui32WorkGroupSizeSymbolId;    /* the compute shader's gl_WorkGroupSize */
};

#endif /* GLINTOR_GLSL_BUILTIN_DECLARATIONS_H */
