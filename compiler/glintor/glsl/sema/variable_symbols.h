/*
 * Small operations shared by the declaration checks, the expression checks,
 * the built-in declarations and the translator for making and naming
 * variable symbols.
 */
#ifndef GLINTOR_GLSL_VARIABLE_SYMBOLS_H
#define GLINTOR_GLSL_VARIABLE_SYMBOLS_H

#include <cstdint>

#include "glsl/sema/symbol_records.h"

struct GLSLToken;
struct GLSLSymbolTable;
struct GLSLSyntaxNode;
struct GLSLMessageList;
struct GLSLParseContext;
struct GLSLCompilerPrivateState;
struct InfoLog;

/* Array states of a variable's declaration. */
#define GLSL_ARRAY_STATE_NONE      1u
#define GLSL_ARRAY_STATE_IMPLICIT  2u
#define GLSL_ARRAY_STATE_SIZED     3u
#define GLSL_ARRAY_STATE_RUN_TIME  4u   /* the last member of a buffer block, sized when used */

/* L-value states. */
#define GLSL_LVALUE_READ_ONLY      1u
#define GLSL_LVALUE_SWIZZLE_REPEATED 2u /* a swizzle that repeats a component */
#define GLSL_LVALUE_WRITABLE       3u

/* A set of names given by scanner tokens, with their name hashes, and an
 * open-addressed index of 2^ui32SlotBits slots over them (see
 * NameSetSlot): each slot holds an entry number plus one, 0 when empty. A
 * set without slots is searched entry by entry. */
struct GLSLNameSet
{
	const GLSLToken *psTokens;
	const uint32_t *pui32TokenIndexes;
	const uint32_t *pui32Hashes;
	uint32_t ui32Count;
	const uint32_t *pui32Slots;
	uint32_t ui32SlotBits;
};

/* The first slot a name hash probes in an index of 2^ui32SlotBits slots
 * (the hash's high bits after a multiplicative mix); later probes go on
 * to the next slot, wrapping round. */
inline uint32_t NameSetSlot(uint32_t ui32Hash, uint32_t ui32SlotBits)
{
	return (ui32Hash * 0x9E3779B1u) >> (32u - ui32SlotBits);
}

void InitFullySpecifiedType(GLSLVariableSymbol *psRecord);
bool AddVariableSymbol(GLSLMessageList *psList, GLSLSymbolTable *psTable, const char *pszName,
                       const GLSLVariableSymbol *psTemplate, bool bAllowExisting, uint32_t *pui32Id);
/* Adds a built-in variable symbol that a compile needs after its checks
 * (the translator's on-demand built-ins and the saved translation's
 * placeholders) in the current scope; ids come in order of addition, so the
 * same additions give the same ids. The words of a start-up declaration row:
 *   type word           the element count of its one array dimension, 0 for
 *                       no array
 *   declaration word 0  type specifier (GLSL_TYPE_*)
 *   declaration word 1  storage qualifier (GLSL_STORAGE_*)
 *   override word       precision (GLSL_PRECISION_*, 0 none)
 * A word outside those ranges, or a name the scope already holds, counts one
 * internal error and adds nothing. */
bool AddBuiltinSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                      uint32_t ui32TypeWord, uint32_t ui32BuiltInId, uint32_t ui32DeclarationWord0,
                      uint32_t ui32DeclarationWord1, uint32_t ui32OverrideWord, uint32_t *pui32Id);
/* Adds pszName to the current scope with a copy of the template record
 * (its owned parts copied too); the stage lowering passes flag 1, which
 * lets a name already there be shared. False after a counted error. */
bool AddSymbolFromRecord(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                         const GLSLVariableSymbol *psTemplate, uint8_t ui8Flag, uint32_t *pui32Id);
bool DeclareSimpleVariable(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszName,
                           int32_t i32ArraySize, uint32_t ui32BuiltInId, uint32_t eTypeSpecifier,
                           uint32_t eStorageQualifier, uint32_t ePrecision, uint32_t *pui32Id);
GLSLSyntaxNode *DeclareYuvCscStandardConstant(GLSLParseContext *psContext, const GLSLToken *psToken);
void AppendPrecisionSuffix(GLSLMessageList *psList, InfoLog *psLog, uint32_t ePrecision);
/* Copies the part of pszName before its first '@'; pszDest must hold it. */
char *CopyBaseName(const char *pszName, char *pszDest);
const char *GetBlockStorageKeyword(GLSLCompilerPrivateState *psPrivate, uint32_t eStorageQualifier);
/* Appends a member named pszName (an owned copy) and returns it for the
 * caller to fill; NULL, with nothing changed, when memory is exhausted. */
GLSLStructMember *AppendMemberRecord(uint32_t *pui32MemberCount, GLSLStructMember **ppsMembers, const char *pszName);
bool IsNameInList(const GLSLNameSet *psSet, const char *pszName);

/* Counts one internal error in the list; false, for "fail and return". */
bool CountListInternalError(GLSLMessageList *psList);

#endif /* GLINTOR_GLSL_VARIABLE_SYMBOLS_H */
