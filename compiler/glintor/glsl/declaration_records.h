/*
 * The temporary records that carry a declaration through the grammar
 * actions, from the qualifier keywords and the type specifier to the
 * declarators. Each lives on the parser's scratch list and is freed with it
 * after the parse.
 */
#ifndef GLINTOR_GLSL_DECLARATION_RECORDS_H
#define GLINTOR_GLSL_DECLARATION_RECORDS_H

#include <cstdint>

#include "types.h"

struct GLSLToken;
struct GLSLSyntaxNode;
struct GLSLLayoutNode;

/* One subroutine type named in "subroutine(...)". */
struct GLSLSubroutineTypeNode
{
	GLSLSubroutineTypeNode *psNext;
	uint32_t ui32TypeId;
};

/* The qualifiers of one declaration, merged keyword by keyword. */
struct GLSLQualifierSet
{
	uint8_t ui8StorageGiven;
	uint8_t ui8SubroutineGiven;
	uint8_t ui8AuxiliaryGiven;
	uint8_t ui8PrecisionGiven;
	uint8_t ui8InterpolationGiven;
	uint8_t ui8InvariantGiven;
	uint8_t ui8LayoutGiven;
	uint8_t ui8PreciseGiven;
	uint32_t eStorageQualifier;
	uint32_t eParameterDirection;    /* 0 none, 1 in, 2 out, 3 inout */
	uint32_t ePrecision;
	uint32_t ui32MemoryFlags;        /* GLSL_MEMORY_* */
	uint32_t ui32AuxiliaryFlags;     /* GLSL_AUXILIARY_* */
	uint32_t ui32Precise;
	GLSLLayoutNode *psLayoutList;
	GLSLSubroutineTypeNode *psSubroutineTypes;
};

/* Bits of the memory qualifiers. */
#define GLSL_MEMORY_COHERENT  0x01u
#define GLSL_MEMORY_VOLATILE  0x02u
#define GLSL_MEMORY_RESTRICT  0x04u
#define GLSL_MEMORY_READONLY  0x08u
#define GLSL_MEMORY_WRITEONLY 0x10u

/* Bits of the auxiliary and interpolation qualifiers; smooth sets none. */
#define GLSL_AUXILIARY_INVARIANT     0x01u
#define GLSL_AUXILIARY_CENTROID      0x02u
#define GLSL_AUXILIARY_FLAT          0x04u
#define GLSL_AUXILIARY_NOPERSPECTIVE 0x08u
#define GLSL_AUXILIARY_SAMPLE        0x10u

/* A type keyword or type name. */
#define GLSL_TYPE_STRUCT_IN_PLACE 124u   /* a struct defined in the declaration */

struct GLSLTypeSpecifierRecord
{
	uint32_t eTypeSpecifier;
	uint32_t ui32NamedTypeId;
};

/* A type with the layout qualifiers not yet checked. */
struct GLSLDeclaredType
{
	GLSLFullySpecifiedType sType;
	GLSLLayoutNode *psLayoutList;
};

/* One "[size]" of an array specifier. */
struct GLSLArrayDimension
{
	GLSLSyntaxNode *psSize;          /* NULL for "[]" or when no node was made */
	const GLSLToken *psToken;        /* the '[' */
	const GLSLToken *psSizeToken;    /* the first token of the size expression; NULL for "[]" */
	GLSLArrayDimension *psNext;
};

/* One parameter of a function header: its type, and its name and array
 * specifier when it has them. */
struct GLSLParameterDeclarator
{
	GLSLDeclaredType *psType;
	const GLSLToken *psNameToken;
	GLSLArrayDimension *psArraySpecifier;
};

/* The declarators of one declaration, sharing one type. */
struct GLSLDeclaratorList
{
	GLSLSyntaxNode *psDeclarationNode;
	GLSLDeclaredType *psType;
	uint8_t ui8Invariant;
};

struct GLSLStructDeclarator
{
	const GLSLToken *psNameToken;
	GLSLArrayDimension *psArraySpecifier;
	GLSLStructDeclarator *psNext;
};

/* One member declaration of a struct or block: a type and its declarators. */
struct GLSLStructMemberDecl
{
	GLSLFullySpecifiedType *psType;
	GLSLQualifierSet *psQualifier;   /* NULL when the member has none */
	GLSLStructDeclarator *psDeclarators;
	GLSLStructMemberDecl *psNext;
	uint32_t ui32VariableId;         /* members of a block without instance name */
};

/* One element of a brace initialiser list; the first counts the others. */
struct GLSLInitializerItem
{
	GLSLSyntaxNode *psNode;
	GLSLInitializerItem *psNext;
	uint32_t ui32Count;
};

/* One identifier of "invariant a, b, c;". */
struct GLSLIdentifierItem
{
	const GLSLToken *psToken;
	GLSLIdentifierItem *psNext;
};

#endif /* GLINTOR_GLSL_DECLARATION_RECORDS_H */
