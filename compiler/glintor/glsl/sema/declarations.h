/*
 * Declaration checks: every variable, structure and interface block that a
 * shader (or the built-in declarations) declares goes through these, which
 * apply the language's rules for its name, storage, type, precision, layout
 * and array sizes and then enter it into the symbol table.
 */
#ifndef GLINTOR_GLSL_DECLARATIONS_H
#define GLINTOR_GLSL_DECLARATIONS_H

#include <cstdint>
#include <cstdlib>

#include "glsl/parse/declaration_records.h"
#include "glsl/scan/token.h"

struct GLSLToken;
struct GLSLSyntaxNode;
struct GLSLSymbolTable;
struct GLSLTokenStream;
struct GLSLParseContext;
struct GLSLStructSymbol;
struct GLSLMessageList;
struct GLSLCompilerPrivateState;

/* Names longer than this are refused. */
#define GLSL_MAX_IDENTIFIER_LENGTH 1024u

/* Symbol flags of variables (GLSLVariableSymbol.ui32UsageFlags). */
#define GLSL_VARIABLE_FLAG_USED_MASK        0x0Fu
#define GLSL_VARIABLE_FLAG_SIZED_SUBROUTINE 0x20u   /* a subroutine uniform declared as a sized array */
#define GLSL_VARIABLE_FLAG_BUILT_IN         0x200u
#define GLSL_VARIABLE_FLAG_REDECLARED       0x400u

/*
 * Checks and declares one variable; the id, or 0 after an error. Built-ins
 * pass no parse context and no token, and skip the lookups.
 */
uint32_t DeclareVariable(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *psContext, GLSLSymbolTable *psTable,
                         const GLSLToken *psToken, const char *pszName, const GLSLFullySpecifiedType *psType,
                         bool bSkipLookups, bool bArrayExempt, uint32_t ui32BuiltInVariableId,
                         uint32_t ui32SymbolFlags, uint32_t ui32ValueSize, const void *pvValue, uint32_t eStage);

/* A symbol leaf for a variable being declared at the token (an error node
 * when the declaration failed); NULL when no node could be made. */
GLSLSyntaxNode *MakeDeclaredIdentifierNode(GLSLParseContext *psContext, const GLSLToken *psToken,
                                           const GLSLFullySpecifiedType *psType);

/* The identifier node of the declared variable, or NULL. psType is shared by
 * the declarators of a declaration and is not changed. */
GLSLSyntaxNode *DeclareDeclarator(GLSLTokenStream *psBuilder, GLSLParseContext *psContext,
                                  const GLSLFullySpecifiedType *psType, const GLSLToken *psNameToken,
                                  const GLSLArrayDimension *psArraySpecifier, bool bSizesRequiredAfterFirst,
                                  bool bSkipImplicitSizeCheck);
/* The node to put in the tree for a declarator with its initialiser (or none). */
GLSLSyntaxNode *FinishDeclarator(GLSLParseContext *psContext, GLSLSyntaxNode *psIdentifier,
                                 GLSLSyntaxNode *psInitialiser);

void ResolvePrecision(GLSLParseContext *psContext, GLSLFullySpecifiedType *psType, const GLSLToken *psToken);

/*
 * Puts the sizes of an array specifier in front of the *pui32Count sizes of
 * *ppi32Sizes (a new array on the scratch list) and returns the new count.
 * With ppsDeclarationList, declaration lists found inside size expressions
 * are moved into one node handed back there.
 */
uint32_t CollectArraySizes(GLSLTokenStream *psAllocationList, GLSLParseContext *psContext, const GLSLToken *psToken,
                           const GLSLArrayDimension *psArraySpecifier, bool bSizesRequired, uint32_t *pui32Count,
                           int32_t **ppi32Sizes, GLSLSyntaxNode **ppsDeclarationList);

/* True with the value when the node stands for an int or uint constant. */
bool GetConstantIntValue(GLSLParseContext *psContext, const GLSLSyntaxNode *psNode, int32_t *pi32Value);

/* A name formatted into a new allocation (free with free()), or NULL. */
char *FormatNewName(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));

/* Frees a formatted name when it goes out of scope. */
struct OwnedName
{
	char *psz;
	~OwnedName() { free(psz); }
};

inline const char *TokenText(const GLSLToken *psToken)
{
	return psToken != nullptr && psToken->pszText != nullptr ? psToken->pszText : "";
}

/* The storages of the shader interface's in and out blocks. */
bool IsInOutStorage(uint32_t eStorage);
/* The storages whose variables the shader may not assign. */
bool IsReadOnlyStorage(uint32_t eStorage);

/* The location slots of a member or variable: its rows (or its struct's
 * locations) times every sized dimension. */
uint32_t LocationSlots(GLSLSymbolTable *psTable, const GLSLFullySpecifiedType &sType);

/* Structures and interface blocks. */
bool CheckInterfaceQualifier(GLSLParseContext *psContext, const GLSLToken *psToken, uint32_t eStorageQualifier,
                             bool bBlock, bool bInstanceName, bool bInstanceArrayUnsized);
bool CheckInterfaceBlockMembers(GLSLTokenStream *psBuilder, GLSLParseContext *psContext, const GLSLToken *psBlockToken,
                                GLSLQualifierSet *psBlockQualifier, GLSLStructMemberDecl *psMembers);
GLSLStructSymbol *BuildStructOrBlockType(GLSLTokenStream *psBuilder, GLSLParseContext *psContext, bool bBlock,
                                         bool bInstanceName, const char *pszName, GLSLQualifierSet *psBlockQualifier,
                                         GLSLStructMemberDecl *psMembers, const GLSLToken *psToken,
                                         uint32_t *pui32Id);
bool DeclareStructOrBlockType(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *psContext,
                              GLSLSymbolTable *psTable, const GLSLToken *psToken, const char *pszName,
                              GLSLStructSymbol *psStruct, uint32_t *pui32Id);
bool AddStructTypeSymbol(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, const char *pszInternalName,
                         const GLSLStructSymbol *psStruct, uint32_t *pui32Id);
bool AddSymbolRecordCopy(GLSLMessageList *psList, GLSLSymbolTable *psTable, const char *pszName, const void *pvRecord,
                         uint32_t ui32Size, uint32_t eKind, uint32_t *pui32Id);
bool CheckPerVertexInstanceName(uint32_t eStage, GLSLParseContext *psContext, const GLSLToken *psBlockToken,
                                uint32_t eStorageQualifier, const GLSLToken *psInstanceToken,
                                const GLSLArrayDimension *psInstanceArray);

#endif /* GLINTOR_GLSL_DECLARATIONS_H */
