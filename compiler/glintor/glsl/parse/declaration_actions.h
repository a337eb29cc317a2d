/*
 * Grammar actions of the declaration, qualifier and type rules: each builds
 * the scratch records that carry a declaration from rule to rule, and hands
 * the finished declaration to the declaration checks.
 */
#ifndef GLINTOR_GLSL_DECLARATION_ACTIONS_H
#define GLINTOR_GLSL_DECLARATION_ACTIONS_H

#include <cstdint>

#include "glsl/parse/declaration_records.h"
#include "glsl/parse/grammar_action.h"
#include "glsl/sema/types.h"

/* Forms of the interface block declarations. */
enum GrammarBlockForm : uint32_t
{
	GLSL_BLOCK_NO_INSTANCE,    /* qualifier name { members }; */
	GLSL_BLOCK_INSTANCE,       /* ... } instance; */
	GLSL_BLOCK_INSTANCE_ARRAY, /* ... } instance[...]; */
};

/* Forms of one layout qualifier id. */
enum GrammarLayoutForm : uint32_t
{
	GLSL_LAYOUT_FORM_NAME,     /* name */
	GLSL_LAYOUT_FORM_INT,      /* name = integer */
	GLSL_LAYOUT_FORM_UINT,     /* name = unsigned integer */
	GLSL_LAYOUT_FORM_NEGATIVE, /* name = -integer */
	GLSL_LAYOUT_FORM_SHARED,   /* the keyword shared */
};

enum GrammarArraySize : uint32_t
{
	GLSL_ARRAY_UNSIZED, /* [] */
	GLSL_ARRAY_SIZED,   /* [constant expression] */
};

enum GrammarInterpolation : uint32_t
{
	GLSL_INTERPOLATION_SMOOTH,
	GLSL_INTERPOLATION_FLAT,
	GLSL_INTERPOLATION_NOPERSPECTIVE,
};

/* The single qualifiers that start a qualifier set of their own: the
 * qualifier kinds whose value an earlier rule made, and the keywords. */
enum GrammarQualifier : uint32_t
{
	GLSL_QUALIFIER_LAYOUT,
	GLSL_QUALIFIER_PRECISION,
	GLSL_QUALIFIER_INTERPOLATION,
	GLSL_QUALIFIER_INVARIANT,
	GLSL_QUALIFIER_PRECISE,
	GLSL_QUALIFIER_PATCH,
	GLSL_QUALIFIER_SAMPLE,
	GLSL_QUALIFIER_CENTROID,
	GLSL_QUALIFIER_CONST,
	GLSL_QUALIFIER_ATTRIBUTE,
	GLSL_QUALIFIER_IN,
	GLSL_QUALIFIER_OUT,
	GLSL_QUALIFIER_INOUT,
	GLSL_QUALIFIER_VARYING,
	GLSL_QUALIFIER_UNIFORM,
	GLSL_QUALIFIER_BUFFER,
	GLSL_QUALIFIER_SHARED,
	GLSL_QUALIFIER_SUBROUTINE,       /* subroutine */
	GLSL_QUALIFIER_SUBROUTINE_TYPES, /* subroutine(type names) */
};

/* declaration */
bool QualifierOnlyDeclaration(GrammarAction &sAction);
void DeclaratorListDeclaration(GrammarAction &sAction);
void PrecisionStatement(GrammarAction &sAction);
bool InterfaceBlock(GrammarAction &sAction, GrammarBlockForm eForm);
void RequalifyName(GrammarAction &sAction);
void RequalifyNameList(GrammarAction &sAction);
void IdentifierList(GrammarAction &sAction, GrammarListStep eStep);

/* init_declarator_list, single_declaration, array_specifier */
bool FirstDeclarator(GrammarAction &sAction, GrammarArrayPart eArray, GrammarInitialiserPart eInitialiser);
bool LaterDeclarator(GrammarAction &sAction, GrammarArrayPart eArray, GrammarInitialiserPart eInitialiser);
void TypeOnlyDeclaration(GrammarAction &sAction);
void ArraySpecifier(GrammarAction &sAction, GrammarListStep eStep, GrammarArraySize eSize);

/* type_only_specifier, fully_specified_type and the qualifiers */
void UnqualifiedType(GrammarAction &sAction);
bool CombineQualifierWithType(GrammarAction &sAction);
void MergeQualifier(GrammarAction &sAction);
bool SingleQualifier(GrammarAction &sAction, GrammarQualifier eQualifier);
void PixelLocalQualifier(GrammarAction &sAction, uint32_t eStorage);
void MemoryQualifier(GrammarAction &sAction, uint32_t ui32Flag);
bool InterpolationKeyword(GrammarAction &sAction, GrammarInterpolation eInterpolation);
void KeywordPresent(GrammarAction &sAction);
bool PrecisionKeyword(GrammarAction &sAction, uint32_t ePrecision);
void LayoutQualifier(GrammarAction &sAction);
void LayoutQualifierIdList(GrammarAction &sAction);
void LayoutIdentifier(GrammarAction &sAction, GrammarLayoutForm eForm);

/* type specifiers */
bool TypeFromSpecifier(GrammarAction &sAction, GrammarArrayPart eArray);
void TypeKeyword(GrammarAction &sAction, uint32_t eType);
void TypeName(GrammarAction &sAction);
void StructTypeSpecifier(GrammarAction &sAction);

/* structs and initialisers */
bool StructSpecifier(GrammarAction &sAction);
void StructDeclarationList(GrammarAction &sAction);
void MemberDeclaration(GrammarAction &sAction, GrammarQualifierPart eQualifier);
void StructDeclaratorList(GrammarAction &sAction);
void StructDeclarator(GrammarAction &sAction, GrammarArrayPart eArray);
void InitialiserItem(GrammarAction &sAction, GrammarListStep eStep);
bool InitialiserList(GrammarAction &sAction);

#endif /* GLINTOR_GLSL_DECLARATION_ACTIONS_H */
