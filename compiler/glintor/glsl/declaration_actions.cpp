/*
 * The grammar actions of declarations: qualifiers, layout qualifiers, type
 * specifiers, declarators, structs and interface blocks, and the integer
 * literals that size arrays. Each builds the scratch records that carry a
 * declaration from rule to rule and hands the finished declaration to the
 * declaration checks.
 */
#include "declaration_actions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../api/compiler_private_state.h"
#include "../api/info_log.h"
#include "declarations.h"
#include "diagnostics.h"
#include "extensions.h"
#include "function_declarations.h"
#include "grammar_action.h"
#include "layout_qualifiers.h"
#include "mangled_names.h"
#include "parse_context.h"
#include "parser.h"
#include "symbol_records.h"
#include "symbol_table.h"
#include "syntax_tree.h"
#include "token.h"
#include "variable_use.h"
#include "version_gating.h"

namespace
{


/* Type ids of the type keywords, rules 184 to 302 in order. */
const uint32_t kFirstTypeRule = 184;
const uint32_t kLastTypeRule = 302;
const uint8_t kaui8TypeOfRule[] = {
    1,   2,   6,   10,  18,  3,   4,   5,   7,   8,   9,   19,  20,  21,  11,  12,  13,  22,  26,  30,
    31,  35,  39,  41,  42,  43,  74,  75,  76,  47,  77,  78,  79,  80,  81,  82,  57,  58,  59,  60,
    61,  62,  83,  84,  85,  40,  23,  24,  25,  27,  28,  29,  32,  33,  34,  36,  37,  38,  44,  45,
    14,  15,  16,  17,  66,  67,  68,  69,  70,  71,  72,  73,  51,  52,  53,  54,  55,  56,  48,  49,
    46,  63,  50,  64,  65,  86,  87,  88,  89,  90,  91,  101, 102, 103, 110, 111, 112, 116, 117, 118,
    113, 114, 115, 92,  93,  94,  95,  96,  97,  98,  99,  100, 104, 105, 106, 107, 108, 109, 119,
};
static_assert(sizeof(kaui8TypeOfRule) == kLastTypeRule - kFirstTypeRule + 1, "one type per type rule");

using Action = GrammarAction;

/* The qualifier order may be relaxed by version or by extension. */
bool IsQualifierOrderRelaxed(const Action &sAction)
{
	return sAction.Row(GLSL_ROW_RELAXED_QUALIFIER_ORDER) || sAction.Ext(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK);
}

GLSLQualifierSet *NewQualifierSet(Action &sAction)
{
	GLSLQualifierSet *psSet = sAction.New<GLSLQualifierSet>();
	sAction.psResult->pvValue = psSet;
	return psSet;
}

/* Single qualifiers, rules 138 to 177. */
bool SingleQualifier(Action &sAction, uint32_t ui32Rule)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLMessageList *psList = sAction.List();
	const GLSLToken *psToken = sAction.Token(1);
	switch (ui32Rule)
	{
	case 151: case 152: case 153:
	{
		static const uint32_t kaui32Rows[] = {GLSL_ROW_SMOOTH, GLSL_ROW_FLAT, GLSL_ROW_NOPERSPECTIVE};
		static const char *const kapszFeatures[] = {"smooth interpolation qualifiers", "flat interpolation qualifiers",
		                                            "noperspective interpolation qualifiers"};
		static const uint32_t kaui32Values[] = {0, 4, 8};
		const uint32_t i = ui32Rule - 151;
		if (!ReportVersionRequirement(psContext, psToken, sAction.RowWord(kaui32Rows[i]), kapszFeatures[i], nullptr))
		{
			return false;
		}
		sAction.SetInt(kaui32Values[i]);
		return true;
	}
	case 154: case 155:
		sAction.SetInt(1);
		return true;
	default:
		break;
	}

	GLSLQualifierSet *psSet = NewQualifierSet(sAction);
	if (psSet == nullptr)
	{
		return true;
	}
	const uint32_t eStage = sAction.Stage();
	switch (ui32Rule)
	{
	case 138:
		psSet->ui8LayoutGiven = 1;
		psSet->psLayoutList = static_cast<GLSLLayoutNode *>(sAction.Value(1));
		break;
	case 139:
		psSet->ui8PrecisionGiven = 1;
		psSet->ePrecision = sAction.Int(1);
		break;
	case 140:
		psSet->ui8InterpolationGiven = 1;
		psSet->ui32AuxiliaryFlags = sAction.Int(1);
		break;
	case 141:
		psSet->ui8InvariantGiven = 1;
		psSet->ui32AuxiliaryFlags = 1;
		break;
	case 142:
		psSet->ui8PreciseGiven = 1;
		psSet->ui32Precise = 1;
		break;
	case 156:
		psSet->ui8AuxiliaryGiven = 1;
		if (eStage == GLSL_SHADER_TESSELLATION_CONTROL)
		{
			psSet->eStorageQualifier = GLSL_STORAGE_TESS_CONST_DATA;
		}
		else if (eStage == GLSL_SHADER_TESSELLATION_EVALUATION)
		{
			psSet->eStorageQualifier = GLSL_STORAGE_TESS_EVALUATION_CONST;
		}
		else
		{
			ReportError(psList, psToken, "Patch are invalid for current shader\n");
		}
		break;
	case 157:
		psSet->ui8AuxiliaryGiven = 1;
		psSet->ui32AuxiliaryFlags = 16;
		break;
	case 158:
		if (!ReportVersionRequirement(psContext, psToken, sAction.RowWord(GLSL_ROW_CENTROID), "centroid", nullptr))
		{
			return false;
		}
		psSet->ui8AuxiliaryGiven = 1;
		psSet->ui32AuxiliaryFlags = 2;
		break;
	case 159:
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_CONST;
		break;
	case 160:
		if (!ReportVersionRequirement(psContext, psToken, sAction.RowWord(GLSL_ROW_ATTRIBUTE), "attribute", nullptr))
		{
			return false;
		}
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_VERTEX_IN;
		break;
	case 161:
	{
		static const uint32_t kaui32InStorage[] = {GLSL_STORAGE_VERTEX_IN,  GLSL_STORAGE_FRAGMENT_IN,
		                                           GLSL_STORAGE_COMPUTE_IN, GLSL_STORAGE_GEOMETRY_IN,
		                                           GLSL_STORAGE_TESS_CONTROL_IN, GLSL_STORAGE_TESS_EVALUATION_IN};
		psSet->eParameterDirection = 1;
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = eStage < 6 ? kaui32InStorage[eStage] : GLSL_STORAGE_INVALID;
		if (eStage == GLSL_SHADER_FRAGMENT && sAction.Ext(GLSL_EXT_INVARIANT_ALL))
		{
			psSet->ui32AuxiliaryFlags = 1;
		}
		break;
	}
	case 162:
	{
		static const uint32_t kaui32OutStorage[] = {GLSL_STORAGE_VERTEX_OUT,  GLSL_STORAGE_FRAGMENT_OUT,
		                                            GLSL_STORAGE_FRAGMENT_OUT, GLSL_STORAGE_VERTEX_OUT,
		                                            GLSL_STORAGE_TESS_CONTROL_OUT, GLSL_STORAGE_VERTEX_OUT};
		psSet->eParameterDirection = 2;
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = eStage < 6 ? kaui32OutStorage[eStage] : GLSL_STORAGE_INVALID;
		if ((eStage == GLSL_SHADER_VERTEX || eStage == GLSL_SHADER_GEOMETRY) && sAction.Ext(GLSL_EXT_INVARIANT_ALL))
		{
			psSet->ui32AuxiliaryFlags = 1;
		}
		break;
	}
	case 163:
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_FRAGMENT_INOUT;
		psSet->eParameterDirection = 3;
		break;
	case 164:
		if (!ReportVersionRequirement(psContext, psToken, sAction.RowWord(GLSL_ROW_VARYING), "varying", nullptr))
		{
			return false;
		}
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = eStage == GLSL_SHADER_VERTEX ? GLSL_STORAGE_VERTEX_OUT : GLSL_STORAGE_FRAGMENT_IN;
		if (sAction.Ext(GLSL_EXT_INVARIANT_ALL))
		{
			psSet->ui32AuxiliaryFlags = 1;
		}
		break;
	case 165:
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_UNIFORM;
		break;
	case 166:
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_BUFFER;
		break;
	case 167: case 168: case 169:
	{
		static const uint32_t kaui32Storage[] = {GLSL_STORAGE_PIXEL_LOCAL, GLSL_STORAGE_PIXEL_LOCAL_OUT,
		                                         GLSL_STORAGE_PIXEL_LOCAL_IN};
		static const uint32_t kaui32Bits[] = {3, 2, 1};
		static const char *const kapszMultiple[] = {
			"multiple input/output pixel local storage interface blocks found\n",
			"multiple output pixel local storage interface blocks found\n",
			"multiple input pixel local storage interface blocks found\n"};
		const uint32_t i = ui32Rule - 167;
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = kaui32Storage[i];
		if (eStage != GLSL_SHADER_FRAGMENT)
		{
			ReportError(psList, psToken, "pixel local storage variable invalid in non-fragment shader\n");
		}
		else if (psContext->ui32PixelLocalStorageFlags & kaui32Bits[i])
		{
			ReportError(psList, psToken, "%s", kapszMultiple[i]);
		}
		psContext->ui32PixelLocalStorageFlags |= kaui32Bits[i];
		break;
	}
	case 170:
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_SHARED;
		if (eStage != GLSL_SHADER_COMPUTE)
		{
			ReportError(psList, psToken, "shared variable invalid in non-compute shader\n");
		}
		break;
	case 171: case 172: case 173: case 174: case 175:
		psSet->ui32MemoryFlags = 1u << (ui32Rule - 171);
		break;
	case 176:
		psSet->ui8SubroutineGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_SUBROUTINE_TYPE;
		break;
	case 177:
	{
		const GLSLSubroutineTypeList *psTypes = static_cast<const GLSLSubroutineTypeList *>(sAction.Value(3));
		psSet->ui8SubroutineGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_SUBROUTINE;
		psSet->psSubroutineTypes = psTypes != nullptr ? psTypes->psFirst : nullptr;
		break;
	}
	default:
		break;
	}
	return true;
}

/* Rule 135: the qualifier R merged into the set L. */
void MergeQualifier(Action &sAction)
{
	GLSLQualifierSet *psL = static_cast<GLSLQualifierSet *>(sAction.Value(1));
	const GLSLQualifierSet *psR = static_cast<const GLSLQualifierSet *>(sAction.Value(2));
	sAction.psResult->pvValue = psL;
	if (psL == nullptr || psR == nullptr)
	{
		sAction.psResult->pvValue = psL != nullptr ? psL : const_cast<GLSLQualifierSet *>(psR);
		return;
	}
	GLSLMessageList *psList = sAction.List();
	const GLSLToken *psToken = sAction.Token(2);
	const char *pszText = sAction.Text(2);
	GLSLQualifierSet &L = *psL;
	const GLSLQualifierSet &R = *psR;

	if (L.ui8SubroutineGiven && L.eStorageQualifier == GLSL_STORAGE_SUBROUTINE)
	{
		ReportError(psList, psToken, "'%s' : too many storage qualifier\n", pszText);
		return;
	}
	const bool bRelaxed = IsQualifierOrderRelaxed(sAction);
	if (R.ui8PreciseGiven)
	{
		if (L.ui8PreciseGiven)
		{
			ReportError(psList, psToken, "'%s' : at most one precise qualifier is allowed\n", pszText);
		}
		else
		{
			if (!bRelaxed && (L.ui8StorageGiven || L.ui8SubroutineGiven || L.ui8AuxiliaryGiven || L.ui8PrecisionGiven ||
			                  L.ui8InterpolationGiven || L.ui8InvariantGiven))
			{
				ReportError(psList, psToken, "'%s' : precise qualification is in wrong place\n", pszText);
			}
			L.ui8PreciseGiven = 1;
			L.ui32Precise = R.ui32Precise;
		}
	}
	if (R.ui8InvariantGiven)
	{
		if (L.ui8InvariantGiven)
		{
			ReportError(psList, psToken, "'%s' : at most one invariant qualifier is allowed\n", pszText);
		}
		else
		{
			if (!bRelaxed && (L.ui8StorageGiven || L.ui8SubroutineGiven || L.ui8AuxiliaryGiven || L.ui8PrecisionGiven ||
			                  L.ui8InterpolationGiven))
			{
				ReportError(psList, psToken, "'%s' : invariant qualification is in wrong place\n", pszText);
			}
			L.ui8InvariantGiven = 1;
		}
	}
	if (R.ui8InterpolationGiven)
	{
		if (L.ui8InterpolationGiven)
		{
			ReportError(psList, psToken, "'%s' : at most one interpolation qualifier is allowed\n", pszText);
		}
		else
		{
			if (!bRelaxed && (L.ui8StorageGiven || L.ui8SubroutineGiven || L.ui8AuxiliaryGiven || L.ui8PrecisionGiven))
			{
				ReportError(psList, psToken, "'%s' : interpolation qualification is in wrong place\n", pszText);
			}
			L.ui8InterpolationGiven = 1;
		}
	}
	if (R.ui8SubroutineGiven)
	{
		if (L.ui8SubroutineGiven)
		{
			ReportError(psList, psToken, "'%s' : at most one subroutine qualifier is allowed\n", pszText);
		}
		else
		{
			if (L.ui8StorageGiven)
			{
				ReportError(psList, psToken, "'%s' : subroutine qualification is in wrong place\n", pszText);
			}
			L.eStorageQualifier = R.eStorageQualifier;
			L.ui8SubroutineGiven = 1;
			L.psSubroutineTypes = R.psSubroutineTypes;
		}
	}
	if (R.ui8StorageGiven)
	{
		if (L.ui8StorageGiven)
		{
			if (!bRelaxed && L.ui8PrecisionGiven)
			{
				ReportError(psList, psToken, "'%s' : storage qualifier is in wrong place\n", pszText);
			}
			bool bDone = false;
			if (L.eStorageQualifier == GLSL_STORAGE_CONST)
			{
				if (L.eParameterDirection != 0)
				{
					ReportError(psList, psToken, "'%s' : too many storage qualifiers are used\n", pszText);
					bDone = true;
				}
				else if (R.eParameterDirection == 1)
				{
					L.eParameterDirection = 1;
					bDone = true;
				}
			}
			if (!bDone)
			{
				if (!bRelaxed)
				{
					ReportError(psList, psToken, "'%s' : const must be in front of in\n", pszText);
				}
				else if (R.eStorageQualifier == GLSL_STORAGE_CONST && L.eParameterDirection == 1)
				{
					L.eStorageQualifier = GLSL_STORAGE_CONST;
				}
				else
				{
					ReportError(psList, psToken, "'%s' : only const and in can be combined\n", pszText);
				}
			}
		}
		else if (L.ui8SubroutineGiven)
		{
			if (L.eStorageQualifier == GLSL_STORAGE_SUBROUTINE_TYPE && R.eStorageQualifier == GLSL_STORAGE_UNIFORM)
			{
				L.eStorageQualifier = GLSL_STORAGE_SUBROUTINE_UNIFORM;
				L.ui8StorageGiven = 1;
			}
			else
			{
				ReportError(psList, psToken, "'%s' : the given storage qualifiers are not compatible\n", pszText);
			}
		}
		else
		{
			if (!bRelaxed && L.ui8PrecisionGiven)
			{
				ReportError(psList, psToken, "'%s' : storage qualifier is in wrong place\n", pszText);
			}
			if (L.eStorageQualifier == GLSL_STORAGE_TESS_CONST_DATA || L.eStorageQualifier == GLSL_STORAGE_TESS_EVALUATION_CONST)
			{
				const uint32_t eNeeded = L.eStorageQualifier == GLSL_STORAGE_TESS_CONST_DATA ? GLSL_STORAGE_TESS_CONTROL_OUT
				                                                                               : GLSL_STORAGE_TESS_EVALUATION_IN;
				if (R.eStorageQualifier != eNeeded)
				{
					ReportError(psList, psToken, "invalid use of qualifier-patch\n");
				}
			}
			else
			{
				L.eStorageQualifier = R.eStorageQualifier;
				L.eParameterDirection = R.eParameterDirection;
			}
			L.ui8StorageGiven = 1;
		}
	}
	if (R.ui8PrecisionGiven)
	{
		if (L.ui8PrecisionGiven)
		{
			ReportError(psList, psToken, "'%s' : at most one precision qualifier is allowed\n", pszText);
		}
		else
		{
			L.ePrecision = R.ePrecision;
			L.ui8PrecisionGiven = 1;
		}
	}
	L.ui32AuxiliaryFlags |= R.ui32AuxiliaryFlags;
	if (R.ui8AuxiliaryGiven)
	{
		L.ui8AuxiliaryGiven = 1;
		if (R.eStorageQualifier != 0)
		{
			if (L.ui8StorageGiven &&
			    !(L.eStorageQualifier == GLSL_STORAGE_TESS_CONTROL_OUT && R.eStorageQualifier == GLSL_STORAGE_TESS_CONST_DATA) &&
			    !(L.eStorageQualifier == GLSL_STORAGE_TESS_EVALUATION_IN &&
			      R.eStorageQualifier == GLSL_STORAGE_TESS_EVALUATION_CONST))
			{
				ReportError(psList, psToken, "invalid use of qualifier-patch\n");
			}
			L.eStorageQualifier = R.eStorageQualifier;
		}
	}
	L.ui32MemoryFlags |= R.ui32MemoryFlags;
	if (R.ui8LayoutGiven)
	{
		if (L.ui8LayoutGiven)
		{
			if (!sAction.Row(GLSL_ROW_MULTIPLE_LAYOUTS) && !sAction.Ext(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK))
			{
				ReportError(psList, psToken, "'multiple layout qualifiers' : requires GLSL version %d or extension %s.\n",
				            static_cast<int>(VersionIntroduced(sAction.RowWord(GLSL_ROW_MULTIPLE_LAYOUTS))),
				            "GL_ARB_shading_language_420pack");
				return;
			}
			GLSLLayoutNode **ppsTail = &L.psLayoutList;
			while (*ppsTail != nullptr)
			{
				ppsTail = &(*ppsTail)->psNext;
			}
			*ppsTail = R.psLayoutList;
		}
		else
		{
			L.ui8LayoutGiven = 1;
			L.psLayoutList = R.psLayoutList;
		}
	}
}

/* Rules 146 to 150: one layout identifier. */
void LayoutIdentifier(Action &sAction, uint32_t ui32Rule)
{
	GLSLMessageList *psList = sAction.List();
	sAction.psResult->pvValue = nullptr;
	const GLSLToken *psToken = sAction.Token(1);
	const char *pszText = sAction.Text(1);
	uint32_t eId = GLSL_LAYOUT_SHARED;
	bool bTakesValue = false;
	if (ui32Rule != 150)
	{
		eId = LookupLayoutIdByName(sAction.psContext->psCompilerContext, pszText, &bTakesValue);
		if (eId == GLSL_LAYOUT_UNSET)
		{
			ReportError(psList, psToken, "'%s' : unrecognised layout qualifier id\n", pszText);
			return;
		}
	}
	int32_t i32Value = 0;
	switch (ui32Rule)
	{
	case 146:
		if (bTakesValue)
		{
			ReportError(psList, psToken, "'%s' : layout qualifier requires an integer constant\n", pszText);
			return;
		}
		break;
	case 147:
	case 148:
		if (!bTakesValue)
		{
			ReportError(psList, psToken, "'%s' : layout qualifier does not accept a value\n", pszText);
			return;
		}
		i32Value = static_cast<int32_t>(strtol(sAction.Text(3), nullptr, 0));
		break;
	case 149:
		ReportError(psList, psToken,
		            bTakesValue ? "'%s' : layout qualifier must be > 0\n" : "'%s' : layout qualifier does not accept a value\n",
		            pszText);
		return;
	default:
		break;
	}
	GLSLLayoutNode *psNode = sAction.New<GLSLLayoutNode>();
	if (psNode != nullptr)
	{
		psNode->eId = eId;
		psNode->i32Value = i32Value;
		psNode->psToken = psToken;
		sAction.psResult->pvValue = psNode;
	}
}

/* Rules 181 and 183: a type from a type specifier. */
bool TypeFromSpecifier(Action &sAction, bool bArray)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLTypeSpecifierRecord *psSpecifier = static_cast<const GLSLTypeSpecifierRecord *>(sAction.Value(1));
	GLSLDeclaredType *psType = sAction.New<GLSLDeclaredType>();
	sAction.psResult->pvValue = psType;
	if (psType == nullptr || psSpecifier == nullptr)
	{
		sAction.psResult->pvValue = nullptr;
		return true;
	}
	GLSLFullySpecifiedType &sType = psType->sType;
	sType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
	sType.eTypeSpecifier = psSpecifier->eTypeSpecifier;
	const GLSLToken *psToken = sAction.Token(1);
	if (psSpecifier->eTypeSpecifier == GLSL_TYPE_STRUCT_IN_PLACE)
	{
		sType.eTypeSpecifier = GLSL_TYPE_STRUCT;
		sType.ui32NamedTypeId = psSpecifier->ui32NamedTypeId;
		sType.ui32TypeFlags = GLSL_TYPE_FLAG_DEFINED_IN_PLACE;
	}
	else if (psSpecifier->eTypeSpecifier == GLSL_TYPE_STRUCT || psSpecifier->eTypeSpecifier == GLSL_TYPE_SUBROUTINE)
	{
		char *pszName = psSpecifier->eTypeSpecifier == GLSL_TYPE_STRUCT
		                    ? FormatNewName("%s@%s@struct_def", sAction.Text(1), "")
		                    : MangleSubroutineTypeName(sAction.Text(1));
		uint32_t ui32Id = 0;
		if (pszName == nullptr)
		{
			CountInternalError(sAction.Private());
		}
		else if (FindSymbolByName(psContext->psProgramTable, pszName, &ui32Id, false) == nullptr)
		{
			ReportError(sAction.List(), psToken, "'%s' : undeclared identifier\n", sAction.Text(1));
		}
		free(pszName);
		sType.ui32NamedTypeId = ui32Id;
	}
	if (!bArray)
	{
		return true;
	}
	const GLSLArrayDimension *psDimensions = static_cast<const GLSLArrayDimension *>(sAction.Value(2));
	const GLSLToken *psArrayToken = sAction.Token(2);
	const uint32_t ui32Word = psContext->psCompilerContext->bRelaxedVersionRules ? GLSL_VERSION_WORD(110, 0, 0)
	                                                                             : sAction.RowWord(GLSL_ROW_ARRAY_TYPE);
	if (!ReportVersionRequirement(psContext, psArrayToken, ui32Word, "array type", nullptr))
	{
		return false;
	}
	CollectArraySizes(sAction.psStream, psContext, psToken, psDimensions, false, &sType.ui32ArrayDimensionCount,
	                  &sType.pi32ArraySizes, nullptr);
	return true;
}

/* Rules 131 and 133: a qualifier set combined with a type. */
bool CombineQualifierWithType(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLMessageList *psList = sAction.List();
	GLSLQualifierSet *psQualifier = static_cast<GLSLQualifierSet *>(sAction.Value(1));
	GLSLDeclaredType *psType = static_cast<GLSLDeclaredType *>(sAction.Value(2));
	sAction.psResult->pvValue = psType;
	sAction.psResult->psToken = sAction.Token(2);
	if (psQualifier == nullptr || psType == nullptr)
	{
		return true;
	}
	GLSLQualifierSet &Q = *psQualifier;
	GLSLFullySpecifiedType &T = psType->sType;
	const GLSLToken *psToken = sAction.Token(1);
	const char *pszText = sAction.Text(1);
	const bool bImage = T.eTypeSpecifier >= GLSL_TYPE_FIRST_IMAGE && T.eTypeSpecifier <= GLSL_TYPE_LAST_IMAGE;
	if (Q.eStorageQualifier == GLSL_STORAGE_UNIFORM && bImage && !Q.ui8LayoutGiven)
	{
		if (psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_ES)
		{
			ReportError(psList, psToken, "'%s' : image uniforms must have a format layout qualifier\n", pszText);
		}
		else if (!(Q.ui32MemoryFlags & 0x10u))
		{
			ReportError(psList, psToken, "'%s' : image uniforms not qualified with 'writeonly' must have a format layout qualifier\n",
			            pszText);
		}
	}
	if (T.eTypeSpecifier == GLSL_TYPE_STRUCT &&
	    (Q.eStorageQualifier == GLSL_STORAGE_VERTEX_IN ||
	     (Q.eStorageQualifier == GLSL_STORAGE_VERTEX_OUT && !sAction.Row(GLSL_ROW_VARYING_STRUCTS))))
	{
		ReportError(psList, psToken, "'%s' : cannot be a structure\n", pszText);
	}
	if (Q.eStorageQualifier == GLSL_STORAGE_CONST && Q.eParameterDirection != 0)
	{
		ReportError(psList, psToken, "'%s' : const + in can only be used for function parameter declaration\n", pszText);
		Q.eStorageQualifier = GLSL_STORAGE_NONE;
		Q.eParameterDirection = 0;
	}
	if (Q.eParameterDirection != 0 &&
	    !ReportVersionRequirement(psContext, psToken, sAction.RowWord(GLSL_ROW_IN_OUT_DECLARATIONS), "shader in & out declarations",
	                              nullptr))
	{
		return false;
	}
	const uint32_t eStorage = Q.eStorageQualifier;
	const bool bVaryingStorage = eStorage == GLSL_STORAGE_VERTEX_OUT || eStorage == GLSL_STORAGE_FRAGMENT_IN ||
	                             (eStorage >= GLSL_STORAGE_GEOMETRY_IN && eStorage <= GLSL_STORAGE_TESS_EVALUATION_IN);
	if (Q.ui32AuxiliaryFlags > 1 && !bVaryingStorage)
	{
		ReportError(psList, psToken, "'%s' : non varyings cannot have varying modifier qualifiers\n", pszText);
	}
	T.eStorageQualifier = Q.ui8StorageGiven || Q.ui8SubroutineGiven || Q.eStorageQualifier != 0 ? Q.eStorageQualifier
	                                                                                           : GLSL_STORAGE_NONE;
	T.eParameterDirection = Q.eParameterDirection;
	T.ui32AuxiliaryFlags = Q.ui32AuxiliaryFlags;
	T.ePrecision = Q.ePrecision;
	T.ui32MemoryFlags = Q.ui32MemoryFlags;
	T.ui32Precise = Q.ui32Precise;
	T.ui32SubroutineTypeCount = 0;
	T.pui32SubroutineTypeIds = nullptr;
	if (Q.eStorageQualifier == GLSL_STORAGE_SUBROUTINE)
	{
		uint32_t ui32Count = 0;
		for (const GLSLSubroutineTypeNode *psNode = Q.psSubroutineTypes; psNode != nullptr; psNode = psNode->psNext)
		{
			ui32Count++;
		}
		uint32_t *pui32Ids =
			ui32Count != 0 ? static_cast<uint32_t *>(AllocParserScratch(sAction.psStream, ui32Count * sizeof(uint32_t)))
			               : nullptr;
		if (ui32Count != 0 && pui32Ids == nullptr)
		{
			CountInternalError(sAction.Private());
			ui32Count = 0;
		}
		uint32_t i = 0;
		for (const GLSLSubroutineTypeNode *psNode = Q.psSubroutineTypes; psNode != nullptr && i < ui32Count;
		     psNode = psNode->psNext)
		{
			pui32Ids[i++] = psNode->ui32TypeId;
		}
		T.ui32SubroutineTypeCount = ui32Count;
		T.pui32SubroutineTypeIds = pui32Ids;
	}
	psType->psLayoutList = Q.ui8LayoutGiven ? Q.psLayoutList : nullptr;
	return true;
}

/* An initialiser whose expression has no node (expressions that the
 * grammar actions do not build yet) leaves the declarator as declared. */
GLSLSyntaxNode *FinishInitialisedDeclarator(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, bool bInitialiser,
                                            GLSLSyntaxNode *psInitialiser)
{
	if (bInitialiser && psInitialiser == nullptr)
	{
		return psNode;
	}
	return FinishDeclarator(psContext, psNode, psInitialiser);
}

/* A record the rule needs is missing (its allocation failed). */
bool NeedNode(Action &sAction, const void *pvNode)
{
	if (pvNode == nullptr)
	{
		CountInternalError(sAction.Private());
		return false;
	}
	return true;
}

/* Rules 122 to 125: the first declarator of a declaration. */
bool FirstDeclarator(Action &sAction, uint32_t ui32Rule)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLMessageList *psList = sAction.List();
	GLSLDeclaredType *psType = static_cast<GLSLDeclaredType *>(sAction.Value(1));
	if (psType == nullptr)
	{
		return NeedNode(sAction, psType);
	}
	GLSLFullySpecifiedType &T = psType->sType;
	const GLSLToken *psName = sAction.Token(2);
	const char *pszName = sAction.Text(2);
	const bool bArray = ui32Rule == 123 || ui32Rule == 124;
	const bool bInitialiser = ui32Rule == 124 || ui32Rule == 125;
	const GLSLArrayDimension *psDimensions = bArray ? static_cast<const GLSLArrayDimension *>(sAction.Value(3)) : nullptr;
	GLSLSyntaxNode *psInitialiser =
		bInitialiser ? static_cast<GLSLSyntaxNode *>(sAction.Value(ui32Rule == 124 ? 5 : 4)) : nullptr;
	if (!bInitialiser && T.eStorageQualifier == GLSL_STORAGE_FRAGMENT_INOUT)
	{
		if (sAction.Stage() == GLSL_SHADER_FRAGMENT)
		{
			if (!sAction.Ext(GLSL_EXT_EXT_SHADER_FRAMEBUFFER_FETCH))
			{
				ReportError(psList, psName, "inout requires the extension %s\n", "GL_EXT_shader_framebuffer_fetch");
			}
		}
		else
		{
			ReportError(psList, psName, "inout storage qualifier is not supported\n");
		}
	}
	const uint32_t ePrecision = T.ePrecision;
	if (!BeginsWithGl(pszName))
	{
		ResolvePrecision(psContext, &T, sAction.Token(1));
	}
	GLSLLayoutNode *psLayout = psType->psLayoutList;
	psType->psLayoutList = nullptr;
	const GLSLLayoutDeclaration sDetails = {T.eTypeSpecifier, pszName};
	ValidateLayoutQualifiers(psContext, psName, GLSL_DECLARATION_VARIABLE, T.eStorageQualifier, &psLayout, &sDetails);
	BuildLayoutEntries(sAction.psStream, psContext, psName, GLSL_DECLARATION_VARIABLE, T.eStorageQualifier, psLayout, &T,
	                   pszName);

	GLSLDeclaratorList *psDeclarators = sAction.New<GLSLDeclaratorList>();
	if (psDeclarators == nullptr)
	{
		return false;
	}
	psDeclarators->psType = psType;
	psDeclarators->ui8Invariant = T.ui32AuxiliaryFlags & 1u;
	GLSLSyntaxNode *psNode =
		DeclareDeclarator(sAction.psStream, psContext, &T, psName, psDimensions, false, bInitialiser);
	if (psNode == nullptr)
	{
		return false;
	}
	/* An invariant declarator is made invariant once it exists. */
	const bool bInvariant = psDeclarators->ui8Invariant != 0;
	if (bInvariant && ui32Rule != 122)
	{
		MakeInvariant(psContext, psName);
	}
	GLSLSyntaxNode *psFinished = FinishInitialisedDeclarator(psContext, psNode, bInitialiser, psInitialiser);
	if (psFinished == nullptr)
	{
		return false;
	}
	if (bInvariant && ui32Rule == 122)
	{
		MakeInvariant(psContext, psName);
	}
	GLSLSyntaxNode *psSequence = CreateSyntaxNode(psContext, GLSL_NODE_PARSER_SEQUENCE, sAction.Token(1));
	if (psSequence == nullptr || !AddChildNode(sAction.Private(), psSequence, psFinished))
	{
		return false;
	}
	psDeclarators->psDeclarationNode = psSequence;
	T.ePrecision = ePrecision;
	sAction.psResult->pvValue = psDeclarators;
	return true;
}

/* Rules 117 to 120: a later declarator sharing the list's type. */
bool LaterDeclarator(Action &sAction, uint32_t ui32Rule)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLDeclaratorList *psDeclarators = static_cast<GLSLDeclaratorList *>(sAction.Value(1));
	if (psDeclarators == nullptr || psDeclarators->psType == nullptr)
	{
		return NeedNode(sAction, psDeclarators);
	}
	GLSLFullySpecifiedType &T = psDeclarators->psType->sType;
	const GLSLToken *psName = sAction.Token(3);
	const bool bArray = ui32Rule == 118 || ui32Rule == 119;
	const bool bInitialiser = ui32Rule == 119 || ui32Rule == 120;
	const GLSLArrayDimension *psDimensions = bArray ? static_cast<const GLSLArrayDimension *>(sAction.Value(4)) : nullptr;
	GLSLSyntaxNode *psInitialiser =
		bInitialiser ? static_cast<GLSLSyntaxNode *>(sAction.Value(ui32Rule == 119 ? 6 : 5)) : nullptr;
	const uint32_t ePrecision = T.ePrecision;
	if (!BeginsWithGl(sAction.Text(3)))
	{
		ResolvePrecision(psContext, &T, sAction.Token(1));
	}
	GLSLSyntaxNode *psNode = DeclareDeclarator(sAction.psStream, psContext, &T, psName, psDimensions, false, bInitialiser);
	GLSLSyntaxNode *psFinished =
		psNode != nullptr ? FinishInitialisedDeclarator(psContext, psNode, bInitialiser, psInitialiser) : nullptr;
	if (psFinished == nullptr)
	{
		return false;
	}
	if (psDeclarators->psDeclarationNode == nullptr)
	{
		psDeclarators->psDeclarationNode = CreateSyntaxNode(psContext, GLSL_NODE_PARSER_SEQUENCE, sAction.Token(1));
		if (psDeclarators->psDeclarationNode == nullptr)
		{
			return false;
		}
	}
	if (psDeclarators->ui8Invariant)
	{
		MakeInvariant(psContext, psName);
	}
	AddChildNode(sAction.Private(), psDeclarators->psDeclarationNode, psFinished);
	T.ePrecision = ePrecision;
	return true;
}

/* Rule 121: a qualified type without a declarator. */
void TypeOnlyDeclaration(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLDeclaredType *psType = static_cast<GLSLDeclaredType *>(sAction.Value(1));
	sAction.psResult->pvValue = nullptr;
	if (psType == nullptr)
	{
		return;
	}
	GLSLFullySpecifiedType &T = psType->sType;
	const GLSLToken *psToken = sAction.Token(1);
	const uint32_t ePrecision = T.ePrecision;
	ResolvePrecision(psContext, &T, psToken);
	if (psType->psLayoutList != nullptr)
	{
		const GLSLLayoutDeclaration sDetails = {T.eTypeSpecifier, nullptr};
		ValidateLayoutQualifiers(psContext, psToken, GLSL_DECLARATION_TYPE_ONLY, T.eStorageQualifier,
		                         &psType->psLayoutList, &sDetails);
		BuildLayoutEntries(sAction.psStream, psContext, psToken, GLSL_DECLARATION_TYPE_ONLY, T.eStorageQualifier,
		                   psType->psLayoutList, &T, nullptr);
	}
	if (T.ui32AuxiliaryFlags & 1u)
	{
		ReportError(sAction.List(), psToken, "invalid using invariant qualifier\n");
		T.ui32AuxiliaryFlags &= ~1u;
	}
	T.ePrecision = ePrecision;
	GLSLDeclaratorList *psDeclarators = sAction.New<GLSLDeclaratorList>();
	if (psDeclarators != nullptr)
	{
		psDeclarators->psType = psType;
		sAction.psResult->pvValue = psDeclarators;
	}
}

/* Rules 126 to 129: array specifiers. */
void ArraySpecifier(Action &sAction, uint32_t ui32Rule)
{
	GLSLArrayDimension *psDimension = sAction.New<GLSLArrayDimension>();
	const bool bAppend = ui32Rule == 128 || ui32Rule == 129;
	const bool bSized = ui32Rule == 127 || ui32Rule == 129;
	GLSLArrayDimension *psList = bAppend ? static_cast<GLSLArrayDimension *>(sAction.Value(1)) : nullptr;
	sAction.psResult->pvValue = bAppend ? psList : psDimension;
	if (psDimension == nullptr)
	{
		return;
	}
	const uint32_t ui32Bracket = bAppend ? 2 : 1;
	psDimension->psToken = bAppend && psList != nullptr ? psList->psToken : sAction.Token(ui32Bracket);
	if (bSized)
	{
		psDimension->psSize = static_cast<GLSLSyntaxNode *>(sAction.Value(ui32Bracket + 1));
		psDimension->psSizeToken = sAction.Token(ui32Bracket + 1);
	}
	if (bAppend)
	{
		if (psList == nullptr)
		{
			sAction.psResult->pvValue = psDimension;
			return;
		}
		GLSLArrayDimension *psLast = psList;
		while (psLast->psNext != nullptr)
		{
			psLast = psLast->psNext;
		}
		psLast->psNext = psDimension;
	}
}

/* Rules 313 and 314: one member declaration of a struct or block. */
void MemberDeclaration(Action &sAction, uint32_t ui32Rule)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLMessageList *psList = sAction.List();
	const bool bQualified = ui32Rule == 314;
	GLSLQualifierSet *psQualifier = bQualified ? static_cast<GLSLQualifierSet *>(sAction.Value(1)) : nullptr;
	GLSLDeclaredType *psType = static_cast<GLSLDeclaredType *>(sAction.Value(bQualified ? 2 : 1));
	GLSLStructDeclarator *psDeclarators = static_cast<GLSLStructDeclarator *>(sAction.Value(bQualified ? 3 : 2));
	sAction.psResult->pvValue = nullptr;
	if (psType == nullptr)
	{
		return;
	}
	GLSLFullySpecifiedType &T = psType->sType;
	const GLSLToken *psToken = psDeclarators != nullptr ? psDeclarators->psNameToken : sAction.Token(1);
	if (psQualifier != nullptr)
	{
		if (psQualifier->eStorageQualifier == GLSL_STORAGE_CONST && psQualifier->eParameterDirection != 0)
		{
			ReportError(psList, sAction.Token(1), "'%s' : const + in can only be used for function parameter declaration\n",
			            sAction.Text(1));
			psQualifier->eStorageQualifier = 0;
			psQualifier->eParameterDirection = 0;
		}
		T.ui32AuxiliaryFlags = psQualifier->ui32AuxiliaryFlags;
		T.eStorageQualifier = psQualifier->eStorageQualifier;
		T.ePrecision = psQualifier->ePrecision;
		T.ui32MemoryFlags = psQualifier->ui32MemoryFlags;
	}
	if (T.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK)
	{
		ReportError(psList, psToken, bQualified ? "interface block cannot be embedded\n"
		                                        : "interface block cannot be embedded in struct\n");
	}
	if (T.ui32TypeFlags & GLSL_TYPE_FLAG_DEFINED_IN_PLACE)
	{
		ReportError(psList, psToken, "embedded struct definition is not allowed\n");
	}
	const uint32_t eType = T.eTypeSpecifier;
	if ((eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_LAST_SAMPLER) ||
	    (eType >= GLSL_TYPE_FIRST_IMAGE && eType <= GLSL_TYPE_LAST_IMAGE))
	{
		T.eStorageQualifier = GLSL_STORAGE_UNIFORM;
	}
	if (!bQualified)
	{
		T.ui32LayoutEntryCount = 0;
		T.psLayoutEntries = nullptr;
		if (eType == GLSL_TYPE_STRUCT)
		{
			T.ui32TypeFlags = 0;
		}
	}
	bool bResolve = true;
	for (const GLSLStructDeclarator *psDeclarator = psDeclarators; psDeclarator != nullptr; psDeclarator = psDeclarator->psNext)
	{
		const GLSLToken *psName = psDeclarator->psNameToken;
		bResolve = bResolve && !(psName != nullptr && psName->pszText != nullptr && BeginsWithGl(psName->pszText));
	}
	if (bResolve)
	{
		ResolvePrecision(psContext, &T, psToken);
	}
	GLSLStructMemberDecl *psMember = sAction.New<GLSLStructMemberDecl>();
	if (psMember != nullptr)
	{
		psMember->psType = &T;
		psMember->psQualifier = psQualifier;
		psMember->psDeclarators = psDeclarators;
		sAction.psResult->pvValue = psMember;
	}
}

/* Rule 308: a struct specifier. */
bool StructSpecifier(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLMessageList *psList = sAction.List();
	const GLSLToken *psStructToken = sAction.Token(1);
	GLSLStructMemberDecl *psMembers = static_cast<GLSLStructMemberDecl *>(sAction.Value(4));
	char *pszUnnamed = nullptr;
	const char *pszName = sAction.Token(2) != nullptr ? sAction.Text(2) : nullptr;
	if (pszName == nullptr)
	{
		pszUnnamed = FormatNewName("UnnamedStruct%%%u", psContext->ui32UnnamedStructCounter++);
		if (pszUnnamed == nullptr)
		{
			CountInternalError(sAction.Private());
			return false;
		}
		pszName = pszUnnamed;
	}
	for (GLSLStructMemberDecl *psMember = psMembers; psMember != nullptr; psMember = psMember->psNext)
	{
		GLSLQualifierSet *psQualifier = psMember->psQualifier;
		if (psQualifier != nullptr &&
		    (psQualifier->ui8StorageGiven || psQualifier->ui8InterpolationGiven || psQualifier->ui8InvariantGiven ||
		     psQualifier->ui8LayoutGiven || psQualifier->ui8PreciseGiven || psQualifier->ui32MemoryFlags != 0))
		{
			const GLSLToken *psToken = psMember->psDeclarators != nullptr ? psMember->psDeclarators->psNameToken : psStructToken;
			ReportError(psList, psToken, "struct member is not allowed to have type qualifier\n");
			psQualifier->eStorageQualifier = 0;
			psQualifier->ui32AuxiliaryFlags = 0;
			psMember->psType->eStorageQualifier = 0;
			psMember->psType->ui32AuxiliaryFlags = 0;
			psMember->psType->ui32LayoutEntryCount = 0;
			psMember->psType->psLayoutEntries = nullptr;
		}
		if (psMember->psType->eTypeSpecifier == GLSL_TYPE_ATOMIC_UINT)
		{
			ReportError(psList, psStructToken, "atomic_uint types are not allowed in struct.\n");
		}
	}
	uint32_t ui32Id = 0;
	const GLSLToken *psNameToken = sAction.Token(2) != nullptr ? sAction.Token(2) : psStructToken;
	GLSLStructSymbol *psStruct =
		BuildStructOrBlockType(sAction.psStream, psContext, false, false, pszName, nullptr, psMembers, psNameToken, &ui32Id);
	free(pszUnnamed);
	if (psStruct == nullptr || ui32Id == 0)
	{
		return false;
	}
	sAction.SetInt(ui32Id);
	return true;
}

/* A token for a member of a block without instance name, located at the
 * block's closing brace. */
GLSLToken *MemberToken(Action &sAction, const GLSLToken *psBrace, const char *pszName)
{
	GLSLToken *psToken = sAction.New<GLSLToken>();
	if (psToken != nullptr)
	{
		*psToken = *psBrace;
		psToken->eKind = GLSL_TOKEN_IDENTIFIER;
		psToken->pszText = pszName;
		psToken->ui32TextSize = static_cast<uint32_t>(strlen(pszName)) + 1;
	}
	return psToken;
}

/* Rules 93 to 95: interface blocks. */
bool InterfaceBlock(Action &sAction, uint32_t ui32Rule)
{
	GLSLParseContext *psContext = sAction.psContext;
	sAction.psResult->pvValue = nullptr;
	GLSLQualifierSet *psQualifier = static_cast<GLSLQualifierSet *>(sAction.Value(1));
	if (psQualifier == nullptr)
	{
		return NeedNode(sAction, psQualifier);
	}
	const GLSLToken *psBlockToken = sAction.Token(2);
	const char *pszBlock = sAction.Text(2);
	GLSLStructMemberDecl *psMembers = static_cast<GLSLStructMemberDecl *>(sAction.Value(4));
	const bool bInstance = ui32Rule != 93;
	const GLSLToken *psInstance = bInstance ? sAction.Token(6) : nullptr;
	GLSLArrayDimension *psArray = ui32Rule == 95 ? static_cast<GLSLArrayDimension *>(sAction.Value(7)) : nullptr;
	if (psArray != nullptr && psArray->psNext != nullptr &&
	    (psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_ES || !sAction.Row(GLSL_ROW_ARRAYS_OF_ARRAYS)))
	{
		ReportError(sAction.List(), psArray->psNext->psToken, "arrays of arrays instanced interface block is not supported\n");
		psArray->psNext = nullptr;
	}
	const bool bUnsized = psArray != nullptr && psArray->psSizeToken == nullptr;
	if (!CheckInterfaceQualifier(psContext, psBlockToken, psQualifier->eStorageQualifier, true, bInstance, bUnsized))
	{
		return false;
	}
	const bool bMembers = CheckInterfaceBlockMembers(sAction.psStream, psContext, psBlockToken, psQualifier, psMembers);
	if (ui32Rule == 94 && !bMembers)
	{
		return false;
	}
	uint32_t ui32BlockId = 0;
	GLSLStructSymbol *psBlock = BuildStructOrBlockType(sAction.psStream, psContext, true, bInstance, pszBlock, psQualifier,
	                                                   psMembers, psBlockToken, &ui32BlockId);
	if (psBlock == nullptr)
	{
		return !bInstance;
	}
	const uint32_t eStorage = psQualifier->eStorageQualifier;
	if (BeginsWithGl(pszBlock))
	{
		CheckPerVertexInstanceName(sAction.Stage(), psContext, psBlockToken, eStorage, psInstance, psArray);
		return true;
	}
	if (bInstance)
	{
		GLSLFullySpecifiedType sType{};
		sType.ePrecision = GLSL_PRECISION_HIGH;
		sType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
		sType.eStorageQualifier = eStorage;
		sType.ui32MemoryFlags = psQualifier->ui32MemoryFlags;
		sType.eTypeSpecifier = GLSL_TYPE_STRUCT;
		sType.ui32NamedTypeId = ui32BlockId;
		sType.ui32LayoutEntryCount = psBlock->ui32LayoutEntryCount;
		sType.psLayoutEntries = psBlock->psLayoutEntries;
		sType.ui32TypeFlags = GLSL_TYPE_FLAG_INTERFACE_BLOCK;
		return DeclareDeclarator(sAction.psStream, psContext, &sType, psInstance, psArray, false, false) != nullptr;
	}

	GLSLSyntaxNode *psList = CreateSyntaxNode(psContext, GLSL_NODE_STATEMENT_LIST, psBlockToken);
	if (psList == nullptr)
	{
		return false;
	}
	const GLSLToken *psBrace = sAction.Token(5);
	/* Declaring members grows the table; the block's record stays put, but
	 * the member array is read by index each time. */
	const uint32_t ui32Count = psBlock->ui32MemberCount;
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		const GLSLStructMember &sMember = psBlock->psMembers[i];
		GLSLToken *psToken = MemberToken(sAction, psBrace, sMember.pszName);
		if (psToken == nullptr)
		{
			return false;
		}
		GLSLFullySpecifiedType sType = sMember.sVariable.sType;
		sType.ui32EnclosingBlockId = ui32BlockId;
		const bool bLast = eStorage == GLSL_STORAGE_BUFFER && i + 1 == ui32Count;
		GLSLSyntaxNode *psNode = DeclareDeclarator(sAction.psStream, psContext, &sType, psToken, nullptr, false, bLast);
		if (psNode == nullptr)
		{
			return false;
		}
		AddChildNode(sAction.Private(), psList, psNode);
	}
	uint32_t ui32Index = 0;
	for (GLSLStructMemberDecl *psMember = psMembers; psMember != nullptr; psMember = psMember->psNext)
	{
		for (GLSLStructDeclarator *psDeclarator = psMember->psDeclarators; psDeclarator != nullptr;
		     psDeclarator = psDeclarator->psNext, ui32Index++)
		{
			if (ui32Index < psList->ui32ChildCount && psList->ppsChildren[ui32Index] != nullptr)
			{
				psMember->ui32VariableId = psList->ppsChildren[ui32Index]->ui32SymbolId;
			}
		}
	}
	return true;
}

/* Rule 89: a qualifier with nothing else. */
bool QualifierOnlyDeclaration(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLQualifierSet *psQualifier = static_cast<GLSLQualifierSet *>(sAction.Value(1));
	sAction.psResult->pvValue = nullptr;
	if (psQualifier == nullptr)
	{
		return true;
	}
	if (!CheckInterfaceQualifier(psContext, sAction.Token(1), psQualifier->eStorageQualifier, false, false, false))
	{
		return false;
	}
	if (psQualifier->ui32AuxiliaryFlags != 0)
	{
		ReportError(sAction.List(), sAction.Token(1), "'%s' : invalid using varying modifier qualifiers\n", sAction.Text(1));
	}
	else
	{
		ValidateLayoutQualifiers(psContext, sAction.Token(1), GLSL_DECLARATION_QUALIFIER_ONLY,
		                         psQualifier->eStorageQualifier, &psQualifier->psLayoutList, nullptr);
	}
	return true;
}

/* Rule 92: a default precision statement. */
void PrecisionStatement(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLDeclaredType *psType = static_cast<const GLSLDeclaredType *>(sAction.Value(3));
	sAction.psResult->pvValue = nullptr;
	if (psType == nullptr)
	{
		return;
	}
	const uint32_t eType = psType->sType.eTypeSpecifier;
	const bool bSampler = eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_LAST_SAMPLER;
	const bool bImage = eType >= GLSL_TYPE_FIRST_IMAGE && eType <= GLSL_TYPE_LAST_IMAGE;
	if (eType != GLSL_TYPE_FLOAT && eType != GLSL_TYPE_INT && !bSampler && !bImage && eType != GLSL_TYPE_ATOMIC_UINT)
	{
		ReportError(sAction.List(), sAction.Token(3), "'%s' : default precision modifier type can only be float, int or sampler\n",
		            TypeInfo(eType).pszName);
		return;
	}
	const GLSLPrecisionSettings &sForced = psContext->psCompilerContext->sPrecisionSettings;
	uint32_t eForced = 0;
	if (eType == GLSL_TYPE_FLOAT)
	{
		eForced = sForced.eFloatTypes;
	}
	else if (eType == GLSL_TYPE_INT)
	{
		eForced = sForced.eIntegerTypes;
	}
	else if (bSampler)
	{
		eForced = sForced.eSamplerTypes;
	}
	else if (bImage)
	{
		eForced = sForced.eImageTypes;
	}
	SetDefaultPrecision(psContext, eForced != 0 ? eForced : sAction.Int(2), eType);
}

/* Rules 305 to 307: precision keywords. */
bool PrecisionKeyword(Action &sAction, uint32_t ui32Rule)
{
	GLSLParseContext *psContext = sAction.psContext;
	sAction.SetInt(308 - ui32Rule);
	char acText[1024];
	acText[0] = '\0';
	InfoLog sLog = {acText, sizeof(acText), 0, 0};
	const int32_t i32Code = FormatVersionRequirement(psContext->ui32LanguageVersion,
	                                                 psContext->psCompilerContext->ui32ContextVersion,
	                                                 sAction.RowWord(GLSL_ROW_PRECISION), sAction.Text(1), "precision", &sLog);
	ReportWithSeverity(i32Code, sAction.List(), sAction.Token(1), "%s", acText);
	if (i32Code == -1 && !sAction.Ext(GLSL_EXT_ZUL_PRECISION))
	{
		ReportError(sAction.List(), sAction.Token(1), "Precision is not supported in core and requires the extension %s",
		            "GL_ZUL_precision");
		return false;
	}
	return true;
}

/* Rule 303: a struct or subroutine type named by TYPE_NAME. */
void TypeName(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLTypeSpecifierRecord *psRecord = sAction.New<GLSLTypeSpecifierRecord>();
	sAction.psResult->pvValue = psRecord;
	if (psRecord == nullptr)
	{
		return;
	}
	if (FindStructTypeByName(psContext->psCompilerContext, psContext->psProgramTable, sAction.Text(1), nullptr) != nullptr)
	{
		psRecord->eTypeSpecifier = GLSL_TYPE_STRUCT;
		return;
	}
	char *pszName = MangleSubroutineTypeName(sAction.Text(1));
	uint32_t ui32Id = 0;
	if (pszName != nullptr && FindSymbolByName(psContext->psProgramTable, pszName, &ui32Id, false) != nullptr)
	{
		psRecord->eTypeSpecifier = GLSL_TYPE_SUBROUTINE;
		psRecord->ui32NamedTypeId = ui32Id;
	}
	free(pszName);
}

/* Rules 96 and 97: qualifiers applied to declared names. */
void RequalifyNames(Action &sAction, uint32_t ui32Rule)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLQualifierSet *psQualifier = static_cast<const GLSLQualifierSet *>(sAction.Value(1));
	sAction.psResult->pvValue = nullptr;
	if (psQualifier == nullptr)
	{
		return;
	}
	const GLSLIdentifierItem *psMore = ui32Rule == 97 ? static_cast<const GLSLIdentifierItem *>(sAction.Value(3)) : nullptr;
	const GLSLIdentifierItem sFirst = {sAction.Token(2), nullptr};
	/* The first name, then the list from its newest record back to the oldest. */
	for (const GLSLIdentifierItem *psItem = &sFirst; psItem != nullptr;
	     psItem = psItem == &sFirst ? psMore : psItem->psNext)
	{
		if (psQualifier->ui8InvariantGiven)
		{
			MakeInvariant(psContext, psItem->psToken);
		}
		else if (psQualifier->ui32Precise == 1)
		{
			RequalifyIdentifier(psContext, psItem->psToken);
		}
		else
		{
			ReportError(sAction.List(), psItem->psToken, "Non invariant qualifier cannot be followed by identifier directly\n");
		}
	}
}

/* Rules 319 to 323: brace initialiser lists. */
bool InitialiserList(Action &sAction, uint32_t ui32Rule)
{
	GLSLParseContext *psContext = sAction.psContext;
	if (ui32Rule == 319 || ui32Rule == 320)
	{
		GLSLInitializerItem *psFirst = ui32Rule == 320 ? static_cast<GLSLInitializerItem *>(sAction.Value(1)) : nullptr;
		GLSLInitializerItem *psItem = sAction.New<GLSLInitializerItem>();
		sAction.psResult->pvValue = psFirst != nullptr ? psFirst : psItem;
		if (psItem == nullptr)
		{
			return true;
		}
		psItem->psNode = static_cast<GLSLSyntaxNode *>(sAction.Value(ui32Rule == 320 ? 3 : 1));
		if (psFirst != nullptr)
		{
			GLSLInitializerItem *psLast = psFirst;
			while (psLast->psNext != nullptr)
			{
				psLast = psLast->psNext;
			}
			psLast->psNext = psItem;
			psFirst->ui32Count++;
		}
		return true;
	}
	const GLSLToken *psToken = sAction.Token(1);
	if (!sAction.Row(GLSL_ROW_INITIALISER_LISTS) && !sAction.Ext(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK))
	{
		ReportError(sAction.List(), psToken, "'initializer list' : requires GLSL version %d or extension %s.\n",
		            static_cast<int>(VersionIntroduced(sAction.RowWord(GLSL_ROW_INITIALISER_LISTS))),
		            "GL_ARB_shading_language_420pack");
		return false;
	}
	GLSLSyntaxNode *psList = CreateSyntaxNode(psContext, GLSL_NODE_INITIALISER_LIST, psToken);
	if (psList == nullptr)
	{
		return false;
	}
	for (const GLSLInitializerItem *psItem = static_cast<const GLSLInitializerItem *>(sAction.Value(2));
	     psItem != nullptr; psItem = psItem->psNext)
	{
		if (!AddChildNode(sAction.Private(), psList, psItem->psNode))
		{
			return false;
		}
	}
	sAction.psResult->pvValue = psList;
	return true;
}

template <typename T>
void AppendToList(Action &sAction, T *psLeft, T *psRight)
{
	sAction.psResult->pvValue = psLeft != nullptr ? psLeft : psRight;
	if (psLeft == nullptr || psRight == nullptr)
	{
		return;
	}
	T *psLast = psLeft;
	while (psLast->psNext != nullptr)
	{
		psLast = psLast->psNext;
	}
	psLast->psNext = psRight;
}

} // namespace

bool RunDeclarationAction(GLSLTokenStream *psStream, GLSLParseContext *psContext, uint32_t ui32Rule,
                          GLSLParserValue *psResult, GLSLParserValue *psValues, bool *pbContinue)
{
	Action sAction{psStream, psContext, psResult, psValues};
	*pbContinue = true;
	if (ui32Rule >= kFirstTypeRule && ui32Rule <= kLastTypeRule)
	{
		GLSLTypeSpecifierRecord *psRecord = sAction.New<GLSLTypeSpecifierRecord>();
		psResult->pvValue = psRecord;
		if (psRecord != nullptr)
		{
			psRecord->eTypeSpecifier = kaui8TypeOfRule[ui32Rule - kFirstTypeRule];
		}
		return true;
	}
	switch (ui32Rule)
	{
	case 4:
	case 5:
		if (ui32Rule == 5 && !ReportVersionRequirement(psContext, sAction.Token(1), sAction.RowWord(GLSL_ROW_UNSIGNED_INTEGERS),
		                                               "unsigned integers", nullptr))
		{
			*pbContinue = false;
			return true;
		}
		psResult->pvValue = MakeIntegerConstantNode(psContext, sAction.Token(1));
		if (psResult->pvValue == nullptr)
		{
			ReportError(sAction.List(), sAction.Token(1), "Invalid constant");
			*pbContinue = false;
		}
		return true;
	case 89:
		*pbContinue = QualifierOnlyDeclaration(sAction);
		return true;
	case 385:
	{
		/* The version marker gates every later declaration. */
		const GLSLCompilerContext *psCompiler = psContext->psCompilerContext;
		const uint32_t ui32Version = sAction.Token(1) != nullptr ? sAction.Token(1)->ui32Line : 0;
		if (!IsSupportedLanguageVersion(psCompiler->eLanguage, psCompiler->ui32MinLanguageVersion,
		                                psCompiler->ui32MaxLanguageVersion, ui32Version))
		{
			CountInternalError(sAction.Private());
		}
		psContext->ui32LanguageVersion = ui32Version;
		psContext->ui8VersionPending = 1;
		psResult->pvValue = nullptr;
		return true;
	}
	case 386:
	{
		/* The literal after the marker refers to the enabled extensions from here on. */
		const GLSLToken *psSnapshot = sAction.Token(2);
		if (psSnapshot != nullptr && psSnapshot->pszLineStart != nullptr)
		{
			memcpy(psContext->sExtensions.aui32Enabled, psSnapshot->pszLineStart, sizeof(psContext->sExtensions.aui32Enabled));
		}
		psResult->pvValue = nullptr;
		return true;
	}
	case 91:
	{
		const GLSLDeclaratorList *psDeclarators = static_cast<const GLSLDeclaratorList *>(sAction.Value(1));
		psResult->pvValue = psDeclarators != nullptr ? psDeclarators->psDeclarationNode : nullptr;
		return true;
	}
	case 92:
		PrecisionStatement(sAction);
		return true;
	case 93: case 94: case 95:
		*pbContinue = InterfaceBlock(sAction, ui32Rule);
		return true;
	case 96: case 97:
		RequalifyNames(sAction, ui32Rule);
		return true;
	case 98: case 99:
	{
		GLSLIdentifierItem *psItem = sAction.New<GLSLIdentifierItem>();
		GLSLIdentifierItem *psList = ui32Rule == 99 ? static_cast<GLSLIdentifierItem *>(sAction.Value(1)) : nullptr;
		psResult->pvValue = psItem != nullptr ? psItem : psList;
		if (psItem != nullptr)
		{
			psItem->psToken = sAction.Token(ui32Rule == 99 ? 3 : 2);
			psItem->psNext = psList;
		}
		return true;
	}
	case 117: case 118: case 119: case 120:
		*pbContinue = LaterDeclarator(sAction, ui32Rule);
		return true;
	case 121:
		TypeOnlyDeclaration(sAction);
		return true;
	case 122: case 123: case 124: case 125:
		*pbContinue = FirstDeclarator(sAction, ui32Rule);
		return true;
	case 126: case 127: case 128: case 129:
		ArraySpecifier(sAction, ui32Rule);
		return true;
	case 130: case 132:
		if (psResult->pvValue != nullptr)
		{
			static_cast<GLSLDeclaredType *>(psResult->pvValue)->sType.eStorageQualifier = GLSL_STORAGE_NONE;
		}
		return true;
	case 131: case 133:
		*pbContinue = CombineQualifierWithType(sAction);
		return true;
	case 135:
		MergeQualifier(sAction);
		return true;
	case 143:
		psResult->pvValue = sAction.Value(3);
		if (psResult->pvValue == nullptr)
		{
			ReportError(sAction.List(), sAction.Token(1), "'%s' : there is no valid layout qualifier id\n", sAction.Text(1));
		}
		return true;
	case 145:
		AppendToList(sAction, static_cast<GLSLLayoutNode *>(sAction.Value(1)), static_cast<GLSLLayoutNode *>(sAction.Value(3)));
		return true;
	case 146: case 147: case 148: case 149: case 150:
		LayoutIdentifier(sAction, ui32Rule);
		return true;
	case 138: case 139: case 140: case 141: case 142:
	case 151: case 152: case 153: case 154: case 155: case 156: case 157: case 158: case 159: case 160:
	case 161: case 162: case 163: case 164: case 165: case 166: case 167: case 168: case 169: case 170:
	case 171: case 172: case 173: case 174: case 175: case 176: case 177:
		*pbContinue = SingleQualifier(sAction, ui32Rule);
		return true;
	case 181:
		*pbContinue = TypeFromSpecifier(sAction, false);
		return true;
	case 183:
		*pbContinue = TypeFromSpecifier(sAction, true);
		return true;
	case 303:
		TypeName(sAction);
		return true;
	case 304:
	{
		GLSLTypeSpecifierRecord *psRecord = sAction.New<GLSLTypeSpecifierRecord>();
		psResult->pvValue = psRecord;
		if (psRecord != nullptr)
		{
			psRecord->eTypeSpecifier = GLSL_TYPE_STRUCT_IN_PLACE;
			psRecord->ui32NamedTypeId = sAction.Int(1);
		}
		return true;
	}
	case 305: case 306: case 307:
		*pbContinue = PrecisionKeyword(sAction, ui32Rule);
		return true;
	case 308:
		*pbContinue = StructSpecifier(sAction);
		return true;
	case 309:
		psResult->psToken = nullptr;
		psResult->pvValue = nullptr;
		return true;
	case 312:
		AppendToList(sAction, static_cast<GLSLStructMemberDecl *>(sAction.Value(1)),
		             static_cast<GLSLStructMemberDecl *>(sAction.Value(2)));
		return true;
	case 313: case 314:
		MemberDeclaration(sAction, ui32Rule);
		return true;
	case 316:
		AppendToList(sAction, static_cast<GLSLStructDeclarator *>(sAction.Value(1)),
		             static_cast<GLSLStructDeclarator *>(sAction.Value(3)));
		return true;
	case 319: case 320: case 322: case 323:
		*pbContinue = InitialiserList(sAction, ui32Rule);
		return true;
	case 317: case 318:
	{
		GLSLStructDeclarator *psDeclarator = sAction.New<GLSLStructDeclarator>();
		psResult->pvValue = psDeclarator;
		if (psDeclarator != nullptr)
		{
			psDeclarator->psNameToken = sAction.Token(1);
			psDeclarator->psArraySpecifier = ui32Rule == 318 ? static_cast<GLSLArrayDimension *>(sAction.Value(2)) : nullptr;
		}
		return true;
	}
	default:
		return false;
	}
}
