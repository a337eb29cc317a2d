/*
 * The grammar actions of declarations: qualifiers, layout qualifiers, type
 * specifiers, declarators, structs and interface blocks. Each builds the
 * scratch records that carry a declaration from rule to rule and hands the
 * finished declaration to the declaration checks.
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

using Action = GrammarAction;

/* The qualifier order may be relaxed by version or by extension. */
static bool IsQualifierOrderRelaxed(const Action &sAction)
{
	// Either route is enough on its own. MergeQualifier uses the answer to drop its "wrong place"
	// errors and to accept "in const" as well as "const in".
	return sAction.Row(GLSL_ROW_RELAXED_QUALIFIER_ORDER) || sAction.Ext(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK);
}

/* The list L with R appended is the rule's value; either may be missing. */
template <typename T>
static void AppendToList(Action &sAction, T *psLeft, T *psRight)
{
	// The left list stays the head, so source order is kept. With no left list the right one
	// becomes the head, and with neither the value is null.
	sAction.psResult->pvValue = psLeft != nullptr ? psLeft : psRight;
	if (psLeft == nullptr || psRight == nullptr)
	{
		return;
	}
	// The right side goes behind the last left record as it is. If it is itself a chain, the whole
	// chain is joined on.
	T *psLast = psLeft;
	while (psLast->psNext != nullptr)
	{
		psLast = psLast->psNext;
	}
	psLast->psNext = psRight;
}

// The new set becomes the rule's value before it is filled in. SingleQualifier,
// PixelLocalQualifier and MemoryQualifier write just the fields of their own qualifier, so they
// count on the other fields starting at zero, which reads as "not given". A failed allocation
// leaves a null value, which MergeQualifier and CombineQualifierWithType accept.
static GLSLQualifierSet *NewQualifierSet(Action &sAction)
{
	GLSLQualifierSet *psSet = sAction.New<GLSLQualifierSet>();
	sAction.psResult->pvValue = psSet;
	return psSet;
}

/* An interpolation keyword; its value is the qualifier's auxiliary bits. */
bool InterpolationKeyword(Action &sAction, GrammarInterpolation eInterpolation)
{
	// The three tables run in parallel and are indexed by the enum value, so all of them must keep
	// the order smooth, flat, noperspective.
	static const uint32_t kaui32Rows[] = {GLSL_ROW_SMOOTH, GLSL_ROW_FLAT, GLSL_ROW_NOPERSPECTIVE};
	static const char *const kapszFeatures[] = {"smooth interpolation qualifiers", "flat interpolation qualifiers",
	                                            "noperspective interpolation qualifiers"};
	// smooth has no bit of its own. That it was written is recorded by ui8InterpolationGiven in
	// SingleQualifier, so "smooth flat" still counts as two interpolation qualifiers even though
	// the first contributes 0.
	static const uint32_t kaui32Values[] = {0, GLSL_AUXILIARY_FLAT, GLSL_AUXILIARY_NOPERSPECTIVE};
	if (!ReportVersionRequirement(sAction.psContext, sAction.Token(1), sAction.RowWord(kaui32Rows[eInterpolation]),
	                              kapszFeatures[eInterpolation], nullptr))
	{
		return false;
	}
	sAction.SetInt(kaui32Values[eInterpolation]);
	return true;
}

/* invariant and precise: the keyword is there. */
void KeywordPresent(Action &sAction)
{
	// SingleQualifier does not read this value for invariant or precise; the qualifier it is asked
	// for already says enough.
	sAction.SetInt(1);
}

/* A qualifier set holding one qualifier. */
bool SingleQualifier(Action &sAction, GrammarQualifier eQualifier)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLMessageList *psList = sAction.List();
	const GLSLToken *psToken = sAction.Token(1);
	GLSLQualifierSet *psSet = NewQualifierSet(sAction);
	// Running out of memory does not fail the rule here. The value stays null and a later merge
	// carries on with the other qualifier.
	if (psSet == nullptr)
	{
		return true;
	}
	const uint32_t eStage = sAction.Stage();
	// Each case sets a "given" flag beside the value. The flags, not the values, are what
	// MergeQualifier uses to find duplicates and wrong order, because a value may be 0 when its
	// qualifier was written.
	switch (eQualifier)
	{
	case GLSL_QUALIFIER_LAYOUT:
		psSet->ui8LayoutGiven = 1;
		psSet->psLayoutList = static_cast<GLSLLayoutNode *>(sAction.Value(1));
		break;
	case GLSL_QUALIFIER_PRECISION:
		psSet->ui8PrecisionGiven = 1;
		psSet->ePrecision = sAction.Int(1);
		break;
	case GLSL_QUALIFIER_INTERPOLATION:
		psSet->ui8InterpolationGiven = 1;
		psSet->ui32AuxiliaryFlags = sAction.Int(1);
		break;
	case GLSL_QUALIFIER_INVARIANT:
		psSet->ui8InvariantGiven = 1;
		// Invariance travels in the auxiliary bits. The declarator actions later test bit 0 of
		// these flags to decide whether to call MakeInvariant.
		psSet->ui32AuxiliaryFlags = GLSL_AUXILIARY_INVARIANT;
		break;
	case GLSL_QUALIFIER_PRECISE:
		psSet->ui8PreciseGiven = 1;
		psSet->ui32Precise = 1;
		break;
	case GLSL_QUALIFIER_PATCH:
		// patch counts as an auxiliary qualifier but also writes a storage value, without setting
		// ui8StorageGiven. MergeQualifier can therefore still accept the "out" or "in" that
		// belongs with it, and checks that it is the matching one.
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
	case GLSL_QUALIFIER_SAMPLE:
		psSet->ui8AuxiliaryGiven = 1;
		psSet->ui32AuxiliaryFlags = GLSL_AUXILIARY_SAMPLE;
		break;
	case GLSL_QUALIFIER_CENTROID:
		// A failed version check returns false before a flag is set, so the set in the rule's
		// value does not claim the qualifier.
		if (!ReportVersionRequirement(psContext, psToken, sAction.RowWord(GLSL_ROW_CENTROID), "centroid", nullptr))
		{
			return false;
		}
		psSet->ui8AuxiliaryGiven = 1;
		psSet->ui32AuxiliaryFlags = GLSL_AUXILIARY_CENTROID;
		break;
	case GLSL_QUALIFIER_CONST:
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_CONST;
		break;
	case GLSL_QUALIFIER_ATTRIBUTE:
		if (!ReportVersionRequirement(psContext, psToken, sAction.RowWord(GLSL_ROW_ATTRIBUTE), "attribute", nullptr))
		{
			return false;
		}
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_VERTEX_IN;
		break;
	case GLSL_QUALIFIER_IN:
	{
		// Indexed by stage in the order vertex, fragment, compute, geometry, tessellation control,
		// tessellation evaluation. Stage 3, for example, gives GLSL_STORAGE_GEOMETRY_IN. A stage
		// of 6 or more is outside the table and gets GLSL_STORAGE_INVALID.
		static const uint32_t kaui32InStorage[] = {GLSL_STORAGE_VERTEX_IN,  GLSL_STORAGE_FRAGMENT_IN,
		                                           GLSL_STORAGE_COMPUTE_IN, GLSL_STORAGE_GEOMETRY_IN,
		                                           GLSL_STORAGE_TESS_CONTROL_IN, GLSL_STORAGE_TESS_EVALUATION_IN};
		// The direction is 1 for in, 2 for out and 3 for inout; 0 means none was written.
		// MergeQualifier relies on the 1 to recognise "const in".
		psSet->eParameterDirection = 1;
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = eStage < 6 ? kaui32InStorage[eStage] : GLSL_STORAGE_INVALID;
		// Just the invariant bit is set, not ui8InvariantGiven, so an explicit invariant on the
		// same declaration is not reported as a second one.
		if (eStage == GLSL_SHADER_FRAGMENT && sAction.Ext(GLSL_EXT_INVARIANT_ALL))
		{
			psSet->ui32AuxiliaryFlags = GLSL_AUXILIARY_INVARIANT;
		}
		break;
	}
	case GLSL_QUALIFIER_OUT:
	{
		// Uses the same stage order as the table for in. Geometry and tessellation evaluation
		// outputs share the vertex output storage, so later checks on GLSL_STORAGE_VERTEX_OUT
		// cover those stages too.
		static const uint32_t kaui32OutStorage[] = {GLSL_STORAGE_VERTEX_OUT,  GLSL_STORAGE_FRAGMENT_OUT,
		                                            GLSL_STORAGE_FRAGMENT_OUT, GLSL_STORAGE_VERTEX_OUT,
		                                            GLSL_STORAGE_TESS_CONTROL_OUT, GLSL_STORAGE_VERTEX_OUT};
		psSet->eParameterDirection = 2;
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = eStage < 6 ? kaui32OutStorage[eStage] : GLSL_STORAGE_INVALID;
		if ((eStage == GLSL_SHADER_VERTEX || eStage == GLSL_SHADER_GEOMETRY) && sAction.Ext(GLSL_EXT_INVARIANT_ALL))
		{
			psSet->ui32AuxiliaryFlags = GLSL_AUXILIARY_INVARIANT;
		}
		break;
	}
	case GLSL_QUALIFIER_INOUT:
		psSet->ui8StorageGiven = 1;
		// One storage value serves inout in every stage. FirstDeclarator decides later whether the
		// stage and extensions permit it on a variable, since here it may still belong to a
		// function parameter.
		psSet->eStorageQualifier = GLSL_STORAGE_FRAGMENT_INOUT;
		psSet->eParameterDirection = 3;
		break;
	case GLSL_QUALIFIER_VARYING:
		if (!ReportVersionRequirement(psContext, psToken, sAction.RowWord(GLSL_ROW_VARYING), "varying", nullptr))
		{
			return false;
		}
		psSet->ui8StorageGiven = 1;
		// varying is an output in the vertex shader and an input elsewhere, so the rest of the
		// compiler sees the same storage as for out and in.
		psSet->eStorageQualifier = eStage == GLSL_SHADER_VERTEX ? GLSL_STORAGE_VERTEX_OUT : GLSL_STORAGE_FRAGMENT_IN;
		if (sAction.Ext(GLSL_EXT_INVARIANT_ALL))
		{
			psSet->ui32AuxiliaryFlags = GLSL_AUXILIARY_INVARIANT;
		}
		break;
	case GLSL_QUALIFIER_UNIFORM:
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_UNIFORM;
		break;
	case GLSL_QUALIFIER_BUFFER:
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_BUFFER;
		break;
	case GLSL_QUALIFIER_SHARED:
		psSet->ui8StorageGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_SHARED;
		// The storage is kept even when the stage is wrong, so the declaration goes on being
		// processed after the error.
		if (eStage != GLSL_SHADER_COMPUTE)
		{
			ReportError(psList, psToken, "shared variable invalid in non-compute shader\n");
		}
		break;
	case GLSL_QUALIFIER_SUBROUTINE:
		psSet->ui8SubroutineGiven = 1;
		// This is the form without a type list. If uniform follows, MergeQualifier turns it into
		// GLSL_STORAGE_SUBROUTINE_UNIFORM.
		psSet->eStorageQualifier = GLSL_STORAGE_SUBROUTINE_TYPE;
		break;
	case GLSL_QUALIFIER_SUBROUTINE_TYPES:
	{
		// For "subroutine(types)" the list is the third symbol of the rule.
		// CombineQualifierWithType later flattens it into an array of ids.
		const GLSLSubroutineTypeList *psTypes = static_cast<const GLSLSubroutineTypeList *>(sAction.Value(3));
		psSet->ui8SubroutineGiven = 1;
		psSet->eStorageQualifier = GLSL_STORAGE_SUBROUTINE;
		psSet->psSubroutineTypes = psTypes != nullptr ? psTypes->psFirst : nullptr;
		break;
	}
	}
	return true;
}

/* One of the pixel local storage qualifiers; each may qualify one block. */
void PixelLocalQualifier(Action &sAction, uint32_t eStorage)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLQualifierSet *psSet = NewQualifierSet(sAction);
	if (psSet == nullptr)
	{
		return;
	}
	/* The blocks seen so far, as bits: in 1, out 2, both 3. */
	const uint32_t ui32Bits = eStorage == GLSL_STORAGE_PIXEL_LOCAL ? 3 : eStorage == GLSL_STORAGE_PIXEL_LOCAL_OUT ? 2 : 1;
	// The message follows the storage of the current qualifier, not the one seen earlier.
	const char *pszMultiple = eStorage == GLSL_STORAGE_PIXEL_LOCAL
	                              ? "multiple input/output pixel local storage interface blocks found\n"
	                          : eStorage == GLSL_STORAGE_PIXEL_LOCAL_OUT
	                              ? "multiple output pixel local storage interface blocks found\n"
	                              : "multiple input pixel local storage interface blocks found\n";
	// Storage is recorded before the checks, so a block in the wrong stage or a repeated block
	// still carries it.
	psSet->ui8StorageGiven = 1;
	psSet->eStorageQualifier = eStorage;
	if (sAction.Stage() != GLSL_SHADER_FRAGMENT)
	{
		ReportError(sAction.List(), sAction.Token(1), "pixel local storage variable invalid in non-fragment shader\n");
	}
	else if (psContext->ui32PixelLocalStorageFlags & ui32Bits)
	{
		ReportError(sAction.List(), sAction.Token(1), "%s", pszMultiple);
	}
	// The bits are added even after an error. An input block (1) followed by an output block (2)
	// gives 1 & 2 = 0 and passes, leaving 3. A combined block then gives 3 & 3 and is reported, as
	// it would be after either of the two alone.
	psContext->ui32PixelLocalStorageFlags |= ui32Bits;
}

/* One memory qualifier. */
void MemoryQualifier(Action &sAction, uint32_t ui32Flag)
{
	// Memory qualifiers have no "given" flag. A nonzero ui32MemoryFlags plays that part, as in the
	// member check of StructSpecifier.
	GLSLQualifierSet *psSet = NewQualifierSet(sAction);
	if (psSet != nullptr)
	{
		psSet->ui32MemoryFlags = ui32Flag;
	}
}

/* The qualifier R merged into the set L. */
void MergeQualifier(Action &sAction)
{
	// The left set is changed in place and stays the value of the rule, so a run of qualifiers
	// gathers in its first record. The right set is just read. Errors are reported at the
	// right-hand qualifier, and most of them let the merge go on.
	GLSLQualifierSet *psL = static_cast<GLSLQualifierSet *>(sAction.Value(1));
	const GLSLQualifierSet *psR = static_cast<const GLSLQualifierSet *>(sAction.Value(2));
	sAction.psResult->pvValue = psL;
	if (psL == nullptr || psR == nullptr)
	{
		// If one side is missing, the other becomes the value unchanged; if both are, the value is
		// null.
		sAction.psResult->pvValue = psL != nullptr ? psL : const_cast<GLSLQualifierSet *>(psR);
		return;
	}
	GLSLMessageList *psList = sAction.List();
	const GLSLToken *psToken = sAction.Token(2);
	const char *pszText = sAction.Text(2);
	GLSLQualifierSet &L = *psL;
	const GLSLQualifierSet &R = *psR;

	// After "subroutine(types)" no further qualifier is taken. The right set is dropped and the
	// left one stays the value.
	if (L.ui8SubroutineGiven && L.eStorageQualifier == GLSL_STORAGE_SUBROUTINE)
	{
		ReportError(psList, psToken, "'%s' : too many storage qualifier\n", pszText);
		return;
	}
	// Without relaxed order, each check below lists the groups that must not already be present.
	// Together they ask for precise, then invariant, then interpolation, then storage, with
	// precision after storage. "flat invariant" is thus reported, since interpolation is already
	// given when invariant arrives. The qualifier is recorded all the same.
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
			// precise has its own field instead of an auxiliary bit, so its value has to be copied
			// here with the flag.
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
			// Just the flag is set here. The invariant bit itself arrives with the merge of
			// ui32AuxiliaryFlags further down; interpolation works the same way.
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
			// This order is checked even when the qualifier order is relaxed: "uniform subroutine"
			// is reported, while "subroutine uniform" is handled in the storage step below.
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
		// Two storage qualifiers combine in one case, const with in. The result of either order is
		// storage CONST with direction 1, which is how the later actions recognise it.
		if (L.ui8StorageGiven)
		{
			if (!bRelaxed && L.ui8PrecisionGiven)
			{
				ReportError(psList, psToken, "'%s' : storage qualifier is in wrong place\n", pszText);
			}
			bool bDone = false;
			// With const on the left, "const in" keeps the const storage and just takes over
			// direction 1. If a direction is already there, as in "const in in", a third storage
			// qualifier is one too many.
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
				// What is left is a pair that did not begin with a valid "const in". "in const" is
				// taken when the order is relaxed: the left side has direction 1 and only its
				// storage changes to const.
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
			// "subroutine uniform" becomes a storage kind of its own. Other storage qualifiers
			// after a plain subroutine are refused.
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
			// The left side began with patch, which has already chosen the storage. The right side
			// must be the matching direction, out in tessellation control or in in tessellation
			// evaluation, and the patch storage is kept instead of being overwritten. "patch out"
			// in a control shader thus stays GLSL_STORAGE_TESS_CONST_DATA.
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
			// Set even after a mismatch, so another storage qualifier is treated as a second one.
			L.ui8StorageGiven = 1;
		}
	}
	if (R.ui8PrecisionGiven)
	{
		// Precision makes no order check of its own. The groups that must come before it test for
		// it when they arrive.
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
	// Merged without regard to the checks above. This is where the bits for invariant, flat,
	// centroid and the like reach the left set.
	L.ui32AuxiliaryFlags |= R.ui32AuxiliaryFlags;
	if (R.ui8AuxiliaryGiven)
	{
		L.ui8AuxiliaryGiven = 1;
		// Of the auxiliary qualifiers just patch brings a storage value, so sample and centroid
		// skip this. It is the mirror image of the case above: for "out patch" in a control shader
		// the left storage is TESS_CONTROL_OUT and gets replaced by TESS_CONST_DATA, so both
		// orders end alike.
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
	// Memory qualifiers simply add up; writing one twice changes nothing.
	L.ui32MemoryFlags |= R.ui32MemoryFlags;
	if (R.ui8LayoutGiven)
	{
		if (L.ui8LayoutGiven)
		{
			// A second layout needs the version or the extension. Without either, the second list
			// is dropped and the first one stays in force.
			if (!sAction.Row(GLSL_ROW_MULTIPLE_LAYOUTS) && !sAction.Ext(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK))
			{
				ReportError(psList, psToken, "'multiple layout qualifiers' : requires GLSL version %d or extension %s.\n",
				            static_cast<int>(VersionIntroduced(sAction.RowWord(GLSL_ROW_MULTIPLE_LAYOUTS))),
				            "GL_ARB_shading_language_420pack");
				return;
			}
			// Walking by the address of the link also handles an empty first list: the second list
			// then lands directly in L.psLayoutList. The ids stay in source order.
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

/* One layout qualifier id. */
void LayoutIdentifier(Action &sAction, GrammarLayoutForm eForm)
{
	GLSLMessageList *psList = sAction.List();
	// Each early return below leaves this null. AppendToList skips a null side, so a rejected id
	// drops out of the list without disturbing its neighbours.
	sAction.psResult->pvValue = nullptr;
	const GLSLToken *psToken = sAction.Token(1);
	const char *pszText = sAction.Text(1);
	// shared has its own grammar form and a preset id, so the lookup by name is skipped for it.
	uint32_t eId = GLSL_LAYOUT_SHARED;
	bool bTakesValue = false;
	if (eForm != GLSL_LAYOUT_FORM_SHARED)
	{
		// Besides the id, the lookup says whether that id takes a value. The switch below compares
		// this with the form that was written, so both a missing and a surplus value are reported.
		eId = LookupLayoutIdByName(sAction.psContext->psCompilerContext, pszText, &bTakesValue);
		if (eId == GLSL_LAYOUT_UNSET)
		{
			ReportError(psList, psToken, "'%s' : unrecognised layout qualifier id\n", pszText);
			return;
		}
	}
	int32_t i32Value = 0;
	switch (eForm)
	{
	case GLSL_LAYOUT_FORM_NAME:
		if (bTakesValue)
		{
			ReportError(psList, psToken, "'%s' : layout qualifier requires an integer constant\n", pszText);
			return;
		}
		break;
	case GLSL_LAYOUT_FORM_INT:
	case GLSL_LAYOUT_FORM_UINT:
		if (!bTakesValue)
		{
			ReportError(psList, psToken, "'%s' : layout qualifier does not accept a value\n", pszText);
			return;
		}
		// Base 0 lets the prefix choose the base, and reading stops at the first character that is
		// not a digit. "0x10" gives 16, "010" gives 8 and "4u" gives 4, so the signed and unsigned
		// forms can share this line.
		i32Value = static_cast<int32_t>(strtol(sAction.Text(3), nullptr, 0));
		break;
	case GLSL_LAYOUT_FORM_NEGATIVE:
		// A negative value is an error in any case; the lookup result just picks the message.
		ReportError(psList, psToken,
		            bTakesValue ? "'%s' : layout qualifier must be > 0\n" : "'%s' : layout qualifier does not accept a value\n",
		            pszText);
		return;
	case GLSL_LAYOUT_FORM_SHARED:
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

/* A type from a type specifier, with its array specifier if it has one. */
bool TypeFromSpecifier(Action &sAction, GrammarArrayPart eArray)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLTypeSpecifierRecord *psSpecifier = static_cast<const GLSLTypeSpecifierRecord *>(sAction.Value(1));
	GLSLDeclaredType *psType = sAction.New<GLSLDeclaredType>();
	sAction.psResult->pvValue = psType;
	// With a record missing, the value is null and the rule still succeeds. The actions that take
	// the type check for null themselves.
	if (psType == nullptr || psSpecifier == nullptr)
	{
		sAction.psResult->pvValue = nullptr;
		return true;
	}
	GLSLFullySpecifiedType &sType = psType->sType;
	sType.eDeclaredPrecision = GLSL_DECLARED_PRECISION_NONE;
	sType.eTypeSpecifier = psSpecifier->eTypeSpecifier;
	const GLSLToken *psToken = sAction.Token(1);
	// The in-place kind exists just between StructTypeSpecifier and here. It becomes an ordinary
	// struct whose id is already known, and the flag keeps the difference so that
	// MemberDeclaration can refuse a struct defined inside another.
	if (psSpecifier->eTypeSpecifier == GLSL_TYPE_STRUCT_IN_PLACE)
	{
		sType.eTypeSpecifier = GLSL_TYPE_STRUCT;
		sType.ui32NamedTypeId = psSpecifier->ui32NamedTypeId;
		sType.ui32TypeFlags = GLSL_TYPE_FLAG_DEFINED_IN_PLACE;
	}
	else if (psSpecifier->eTypeSpecifier == GLSL_TYPE_STRUCT || psSpecifier->eTypeSpecifier == GLSL_TYPE_SUBROUTINE)
	{
		// The symbol is looked up under a name built from the source text, with a different scheme
		// for structs and for subroutine types. The string is owned here and is freed below on
		// each path.
		char *pszName = psSpecifier->eTypeSpecifier == GLSL_TYPE_STRUCT
		                    ? FormatNewName("%s@%s@struct_def", sAction.Text(1), "")
		                    : MangleSubroutineTypeName(sAction.Text(1));
		uint32_t ui32Id = 0;
		// No name means that building it failed. That is counted as an internal error and is not
		// reported as an undeclared identifier.
		if (pszName == nullptr)
		{
			CountInternalError(sAction.Private());
		}
		else if (FindSymbolByName(psContext->psProgramTable, pszName, &ui32Id, false) == nullptr)
		{
			ReportError(sAction.List(), psToken, "'%s' : undeclared identifier\n", sAction.Text(1));
		}
		free(pszName);
		// Stays at its starting value of 0 if no name could be built to look up.
		sType.ui32NamedTypeId = ui32Id;
	}
	if (eArray == GLSL_NO_ARRAY)
	{
		return true;
	}
	const GLSLArrayDimension *psDimensions = static_cast<const GLSLArrayDimension *>(sAction.Value(2));
	const GLSLToken *psArrayToken = sAction.Token(2);
	// An array specifier on the type itself, as in "float[3] a", needs a language version. Relaxed
	// version rules lower that requirement to version 110.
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

/* A qualifier set combined with a type. */
bool CombineQualifierWithType(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLMessageList *psList = sAction.List();
	GLSLQualifierSet *psQualifier = static_cast<GLSLQualifierSet *>(sAction.Value(1));
	GLSLDeclaredType *psType = static_cast<GLSLDeclaredType *>(sAction.Value(2));
	// The type record is completed in place and becomes the value. The rule's token is moved to
	// the type as well, so it no longer stands for the qualifier.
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
	// An image uniform without a layout is refused in ES in every case, but on the desktop just
	// when it is not writeonly. "writeonly uniform image2D" therefore passes on the desktop and
	// fails in ES.
	if (Q.eStorageQualifier == GLSL_STORAGE_UNIFORM && bImage && !Q.ui8LayoutGiven)
	{
		if (psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_ES)
		{
			ReportError(psList, psToken, "'%s' : image uniforms must have a format layout qualifier\n", pszText);
		}
		else if (!(Q.ui32MemoryFlags & GLSL_MEMORY_WRITEONLY))
		{
			ReportError(psList, psToken, "'%s' : image uniforms not qualified with 'writeonly' must have a format layout qualifier\n",
			            pszText);
		}
	}
	// A struct is never accepted as a vertex input. As a vertex output it depends on the language
	// version.
	if (T.eTypeSpecifier == GLSL_TYPE_STRUCT &&
	    (Q.eStorageQualifier == GLSL_STORAGE_VERTEX_IN ||
	     (Q.eStorageQualifier == GLSL_STORAGE_VERTEX_OUT && !sAction.Row(GLSL_ROW_VARYING_STRUCTS))))
	{
		ReportError(psList, psToken, "'%s' : cannot be a structure\n", pszText);
	}
	// "const in" belongs to parameters, so for a declaration both parts are cleared after the
	// error. This must come before the in/out version check, which would otherwise still see a
	// direction.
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
	// The range test depends on the enum keeping the input storages from GEOMETRY_IN to
	// TESS_EVALUATION_IN together. A new storage value placed between them would count as a
	// varying.
	const bool bVaryingStorage = eStorage == GLSL_STORAGE_VERTEX_OUT || eStorage == GLSL_STORAGE_FRAGMENT_IN ||
	                             (eStorage >= GLSL_STORAGE_GEOMETRY_IN && eStorage <= GLSL_STORAGE_TESS_EVALUATION_IN);
	// Bit 0 is invariant, so a value above 1 means that some other modifier, such as flat or
	// centroid, is present. Invariant alone gives 1 and is not reported here.
	if (Q.ui32AuxiliaryFlags > 1 && !bVaryingStorage)
	{
		ReportError(psList, psToken, "'%s' : non varyings cannot have varying modifier qualifiers\n", pszText);
	}
	// A set holding nothing but a precision has storage 0 and neither flag. It gets the explicit
	// GLSL_STORAGE_NONE, the same value UnqualifiedType gives a type without qualifiers.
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
		// The list is walked twice: once to size the array, then to copy the ids into it in list
		// order.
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
			// With the count set back to 0 the copy loop writes nothing, and the type does not
			// announce ids that have no array.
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
	// The layout ids wait beside the type until a declarator, or TypeOnlyDeclaration, checks them
	// and builds entries from them.
	psType->psLayoutList = Q.ui8LayoutGiven ? Q.psLayoutList : nullptr;
	return true;
}

/* An initialiser whose expression has no node (expressions that the
 * grammar actions do not build yet) leaves the declarator as declared. */
static GLSLSyntaxNode *FinishInitialisedDeclarator(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, bool bInitialiser,
                                            GLSLSyntaxNode *psInitialiser)
{
	if (bInitialiser && psInitialiser == nullptr)
	{
		return psNode;
	}
	// Also the path for a declarator without an initialiser, with a null psInitialiser.
	return FinishDeclarator(psContext, psNode, psInitialiser);
}

/* A record the rule needs is missing (its allocation failed). */
static bool NeedNode(Action &sAction, const void *pvNode)
{
	// Returns false for a missing record, so that a caller can pass the result straight on as its
	// own failure.
	if (pvNode == nullptr)
	{
		CountInternalError(sAction.Private());
		return false;
	}
	return true;
}

/* The first declarator of a declaration. */
bool FirstDeclarator(Action &sAction, GrammarArrayPart eArray, GrammarInitialiserPart eInitialiser)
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
	const bool bArray = eArray == GLSL_ARRAY;
	const bool bInitialiser = eInitialiser == GLSL_INITIALISER;
	/* type name [array] = initializer */
	const GLSLArrayDimension *psDimensions = bArray ? static_cast<const GLSLArrayDimension *>(sAction.Value(3)) : nullptr;
	// The array specifier shifts the later symbols by one. In "type name = x" the initialiser is
	// symbol 4, in "type name [n] = x" it is symbol 5.
	GLSLSyntaxNode *psInitialiser =
		bInitialiser ? static_cast<GLSLSyntaxNode *>(sAction.Value(bArray ? 5 : 4)) : nullptr;
	// inout on a variable is possible just in a fragment shader with the framebuffer fetch
	// extension. Elsewhere it is an error, though the declarator is still processed.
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
	// The type record is shared by the whole list while precision is resolved anew for each name.
	// The declared precision is saved here and put back at the end, so one name's resolved
	// precision does not become the next one's declared precision.
	const uint32_t ePrecision = T.ePrecision;
	if (!BeginsWithGl(pszName))
	{
		ResolvePrecision(psContext, &T, sAction.Token(1));
	}
	// The layout list is taken off the type, so it is handled once, with the first name. Later
	// names use the same type record, including what was built into it here.
	GLSLLayoutNode *psLayout = psType->psLayoutList;
	psType->psLayoutList = nullptr;
	const GLSLLayoutDeclaration sDetails = {T.eTypeSpecifier, pszName};
	// Validation receives the address of the list and may change it, so it has to run before the
	// entries are built from that list.
	ValidateLayoutQualifiers(psContext, psName, GLSL_DECLARATION_VARIABLE, T.eStorageQualifier, &psLayout, &sDetails);
	BuildLayoutEntries(sAction.psStream, psContext, psName, GLSL_DECLARATION_VARIABLE, T.eStorageQualifier, psLayout, &T,
	                   pszName);

	GLSLDeclaratorList *psDeclarators = sAction.New<GLSLDeclaratorList>();
	if (psDeclarators == nullptr)
	{
		return false;
	}
	psDeclarators->psType = psType;
	// Remembered in the list record, because LaterDeclarator has to make its own names invariant
	// too.
	psDeclarators->ui8Invariant = T.ui32AuxiliaryFlags & 1u;
	GLSLSyntaxNode *psNode =
		DeclareDeclarator(sAction.psStream, psContext, &T, psName, psDimensions, false, bInitialiser);
	if (psNode == nullptr)
	{
		return false;
	}
	/* An invariant declarator is made invariant once it exists. */
	const bool bInvariant = psDeclarators->ui8Invariant != 0;
	const bool bPlain = !bArray && !bInitialiser;
	// The call is made once for each declarator. With an array or an initialiser it comes before
	// the declarator is finished, for a plain name after it. Either way DeclareDeclarator must
	// have run first, since MakeInvariant is given just the name token.
	if (bInvariant && !bPlain)
	{
		MakeInvariant(psContext, psName);
	}
	GLSLSyntaxNode *psFinished = FinishInitialisedDeclarator(psContext, psNode, bInitialiser, psInitialiser);
	if (psFinished == nullptr)
	{
		return false;
	}
	if (bInvariant && bPlain)
	{
		MakeInvariant(psContext, psName);
	}
	// The sequence node collects the declarators of one declaration. "float a, b;" ends as one
	// sequence with two children, the second added by LaterDeclarator.
	GLSLSyntaxNode *psSequence = CreateSyntaxNode(psContext, GLSL_NODE_PARSER_SEQUENCE, sAction.Token(1));
	if (psSequence == nullptr || !AddChildNode(sAction.Private(), psSequence, psFinished))
	{
		return false;
	}
	psDeclarators->psDeclarationNode = psSequence;
	T.ePrecision = ePrecision;
	// Set just on success, after the declared precision has been put back for the next name.
	sAction.psResult->pvValue = psDeclarators;
	return true;
}

/* A later declarator sharing the list's type. */
bool LaterDeclarator(Action &sAction, GrammarArrayPart eArray, GrammarInitialiserPart eInitialiser)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLDeclaratorList *psDeclarators = static_cast<GLSLDeclaratorList *>(sAction.Value(1));
	if (psDeclarators == nullptr || psDeclarators->psType == nullptr)
	{
		return NeedNode(sAction, psDeclarators);
	}
	GLSLFullySpecifiedType &T = psDeclarators->psType->sType;
	const GLSLToken *psName = sAction.Token(3);
	const bool bArray = eArray == GLSL_ARRAY;
	const bool bInitialiser = eInitialiser == GLSL_INITIALISER;
	/* list , name [array] = initializer */
	const GLSLArrayDimension *psDimensions = bArray ? static_cast<const GLSLArrayDimension *>(sAction.Value(4)) : nullptr;
	// Here the symbols are list, comma, name, then the array if there is one. The initialiser is
	// therefore symbol 5, or 6 after an array.
	GLSLSyntaxNode *psInitialiser =
		bInitialiser ? static_cast<GLSLSyntaxNode *>(sAction.Value(bArray ? 6 : 5)) : nullptr;
	// Saved and restored as in FirstDeclarator, since T belongs to the whole list.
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
	// A list that began with a type and no name, from TypeOnlyDeclaration, has no sequence node
	// yet. It is created when the first name arrives.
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

/* A qualified type without a declarator. */
void TypeOnlyDeclaration(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLDeclaredType *psType = static_cast<GLSLDeclaredType *>(sAction.Value(1));
	// Null until the end, so a missing type or a failed allocation gives a rule without a value.
	sAction.psResult->pvValue = nullptr;
	if (psType == nullptr)
	{
		return;
	}
	GLSLFullySpecifiedType &T = psType->sType;
	const GLSLToken *psToken = sAction.Token(1);
	const uint32_t ePrecision = T.ePrecision;
	ResolvePrecision(psContext, &T, psToken);
	// Validation comes first because it may change the list. The entries are then built from what
	// is left in it.
	if (psType->psLayoutList != nullptr)
	{
		const GLSLLayoutDeclaration sDetails = {T.eTypeSpecifier, nullptr};
		ValidateLayoutQualifiers(psContext, psToken, GLSL_DECLARATION_TYPE_ONLY, T.eStorageQualifier,
		                         &psType->psLayoutList, &sDetails);
		BuildLayoutEntries(sAction.psStream, psContext, psToken, GLSL_DECLARATION_TYPE_ONLY, T.eStorageQualifier,
		                   psType->psLayoutList, &T, nullptr);
	}
	// There is no name that could be made invariant. The bit is cleared after the error, so the
	// shared type does not carry it on to names that may follow.
	if (T.ui32AuxiliaryFlags & 1u)
	{
		ReportError(sAction.List(), psToken, "invalid using invariant qualifier\n");
		T.ui32AuxiliaryFlags &= ~1u;
	}
	T.ePrecision = ePrecision;
	GLSLDeclaratorList *psDeclarators = sAction.New<GLSLDeclaratorList>();
	if (psDeclarators != nullptr)
	{
		// psDeclarationNode is not filled in, so DeclaratorListDeclaration yields no node for a
		// declaration without names.
		psDeclarators->psType = psType;
		sAction.psResult->pvValue = psDeclarators;
	}
}

/* One dimension of an array specifier, first or appended. */
void ArraySpecifier(Action &sAction, GrammarListStep eStep, GrammarArraySize eSize)
{
	GLSLArrayDimension *psDimension = sAction.New<GLSLArrayDimension>();
	const bool bAppend = eStep == GLSL_LIST_NEXT;
	const bool bSized = eSize == GLSL_ARRAY_SIZED;
	// When a dimension is appended, the head of the existing list stays the value. "[2][3]"
	// becomes the record for 2 followed by the record for 3.
	GLSLArrayDimension *psList = bAppend ? static_cast<GLSLArrayDimension *>(sAction.Value(1)) : nullptr;
	sAction.psResult->pvValue = bAppend ? psList : psDimension;
	// On a failed allocation the value is already the earlier list, or null for a first dimension,
	// so the dimensions read so far survive.
	if (psDimension == nullptr)
	{
		return;
	}
	const uint32_t ui32Bracket = bAppend ? 2 : 1;
	// An appended dimension takes the token of the first one, so messages about a later dimension
	// point at the start of the whole specifier.
	psDimension->psToken = bAppend && psList != nullptr ? psList->psToken : sAction.Token(ui32Bracket);
	// For "[]" both fields stay unset. InterfaceBlock tests psSizeToken, not psSize, to tell
	// whether a size was written.
	if (bSized)
	{
		psDimension->psSize = static_cast<GLSLSyntaxNode *>(sAction.Value(ui32Bracket + 1));
		psDimension->psSizeToken = sAction.Token(ui32Bracket + 1);
	}
	if (bAppend)
	{
		// If the earlier list was lost, the new dimension starts a list of its own.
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

/* One member declaration of a struct or block. */
void MemberDeclaration(Action &sAction, GrammarQualifierPart eQualifier)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLMessageList *psList = sAction.List();
	const bool bQualified = eQualifier == GLSL_QUALIFIED;
	GLSLQualifierSet *psQualifier = bQualified ? static_cast<GLSLQualifierSet *>(sAction.Value(1)) : nullptr;
	// A leading qualifier shifts the type and the names by one symbol.
	GLSLDeclaredType *psType = static_cast<GLSLDeclaredType *>(sAction.Value(bQualified ? 2 : 1));
	GLSLStructDeclarator *psDeclarators = static_cast<GLSLStructDeclarator *>(sAction.Value(bQualified ? 3 : 2));
	sAction.psResult->pvValue = nullptr;
	if (psType == nullptr)
	{
		return;
	}
	GLSLFullySpecifiedType &T = psType->sType;
	// Errors point at the first member name where there is one, otherwise at the start of the
	// declaration.
	const GLSLToken *psToken = psDeclarators != nullptr ? psDeclarators->psNameToken : sAction.Token(1);
	if (psQualifier != nullptr)
	{
		// As in CombineQualifierWithType, "const in" is cleared after the error, and this must
		// happen before the qualifier is copied to the type.
		if (psQualifier->eStorageQualifier == GLSL_STORAGE_CONST && psQualifier->eParameterDirection != 0)
		{
			ReportError(psList, sAction.Token(1), "'%s' : const + in can only be used for function parameter declaration\n",
			            sAction.Text(1));
			psQualifier->eStorageQualifier = 0;
			psQualifier->eParameterDirection = 0;
		}
		// The layout list is not copied to the type. It stays in the qualifier set, which the
		// member record also refers to.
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
	// Samplers and images are given uniform storage whatever was written. This has to follow the
	// qualifier copy, which would otherwise overwrite it.
	if ((eType >= GLSL_TYPE_FIRST_SAMPLER && eType <= GLSL_TYPE_LAST_SAMPLER) ||
	    (eType >= GLSL_TYPE_FIRST_IMAGE && eType <= GLSL_TYPE_LAST_IMAGE))
	{
		T.eStorageQualifier = GLSL_STORAGE_UNIFORM;
	}
	// Without a qualifier the type must not keep layout entries. The struct flags are cleared here
	// and not earlier, because the two embedding checks above still read them.
	if (!bQualified)
	{
		T.ui32LayoutEntryCount = 0;
		T.psLayoutEntries = nullptr;
		if (eType == GLSL_TYPE_STRUCT)
		{
			T.ui32TypeFlags = 0;
		}
	}
	// The names of one declaration share a type, so a single name that begins like a built-in is
	// enough to leave the precision of the whole declaration unresolved.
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
		// This is a pointer into the declared type and not a copy. When StructSpecifier clears a
		// member's qualifiers, it changes this same record.
		psMember->psType = &T;
		psMember->psQualifier = psQualifier;
		psMember->psDeclarators = psDeclarators;
		sAction.psResult->pvValue = psMember;
	}
}

/* A struct specifier. */
bool StructSpecifier(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLMessageList *psList = sAction.List();
	const GLSLToken *psStructToken = sAction.Token(1);
	GLSLStructMemberDecl *psMembers = static_cast<GLSLStructMemberDecl *>(sAction.Value(4));
	char *pszUnnamed = nullptr;
	// For a struct without a name the second symbol has no token, while the members stay at
	// position 4.
	const char *pszName = sAction.Token(2) != nullptr ? sAction.Text(2) : nullptr;
	if (pszName == nullptr)
	{
		// "%%" prints a single percent sign, so a counter of 3 gives "UnnamedStruct%3". A percent
		// sign cannot occur in a GLSL identifier, so no name in a shader can clash with it. The
		// counter makes each unnamed struct distinct.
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
		// A precision qualifier is not among those tested, so "highp float x;" passes as a struct
		// member.
		if (psQualifier != nullptr &&
		    (psQualifier->ui8StorageGiven || psQualifier->ui8InterpolationGiven || psQualifier->ui8InvariantGiven ||
		     psQualifier->ui8LayoutGiven || psQualifier->ui8PreciseGiven || psQualifier->ui32MemoryFlags != 0))
		{
			const GLSLToken *psToken = psMember->psDeclarators != nullptr ? psMember->psDeclarators->psNameToken : psStructToken;
			ReportError(psList, psToken, "struct member is not allowed to have type qualifier\n");
			// Both the qualifier set and the member's type are cleared, because the build below
			// receives the two of them. The struct is then built as if the qualifier had not been
			// written.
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
	// An unnamed struct has no name token, so the struct keyword provides the position.
	const GLSLToken *psNameToken = sAction.Token(2) != nullptr ? sAction.Token(2) : psStructToken;
	GLSLStructSymbol *psStruct =
		BuildStructOrBlockType(sAction.psStream, psContext, false, false, pszName, nullptr, psMembers, psNameToken, &ui32Id);
	// pszName may point into this buffer, so it is released after the build and not before. For a
	// named struct the pointer is null and free does nothing.
	free(pszUnnamed);
	// An id of 0 counts as failure too, so 0 is never passed on as the id of a struct.
	if (psStruct == nullptr || ui32Id == 0)
	{
		return false;
	}
	// StructTypeSpecifier reads this id back as the value of its first symbol.
	sAction.SetInt(ui32Id);
	return true;
}

/* A token for a member of a block without instance name, located at the
 * block's closing brace. */
static GLSLToken *MemberToken(Action &sAction, const GLSLToken *psBrace, const char *pszName)
{
	// The brace's token is copied for its position, then kind, text and size are replaced. The
	// size counts the terminating zero, so "color" gives 6. The text pointer is shared with the
	// member's name, not duplicated.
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

/* An interface block. */
bool InterfaceBlock(Action &sAction, GrammarBlockForm eForm)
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
	const bool bInstance = eForm != GLSL_BLOCK_NO_INSTANCE;
	// The symbols are qualifier, name, "{", members, "}", and then the instance name and its
	// array. Positions 6 and 7 may be read just in the forms that have them.
	const GLSLToken *psInstance = bInstance ? sAction.Token(6) : nullptr;
	GLSLArrayDimension *psArray =
		eForm == GLSL_BLOCK_INSTANCE_ARRAY ? static_cast<GLSLArrayDimension *>(sAction.Value(7)) : nullptr;
	// After the error the extra dimensions are cut off and the block goes on as a one-dimensional
	// array.
	if (psArray != nullptr && psArray->psNext != nullptr &&
	    (psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_ES || !sAction.Row(GLSL_ROW_ARRAYS_OF_ARRAYS)))
	{
		ReportError(sAction.List(), psArray->psNext->psToken, "arrays of arrays instanced interface block is not supported\n");
		psArray->psNext = nullptr;
	}
	// An array is present but its brackets are empty. CheckInterfaceQualifier is told this, along
	// with whether there is an instance name.
	const bool bUnsized = psArray != nullptr && psArray->psSizeToken == nullptr;
	if (!CheckInterfaceQualifier(psContext, psBlockToken, psQualifier->eStorageQualifier, true, bInstance, bUnsized))
	{
		return false;
	}
	const bool bMembers = CheckInterfaceBlockMembers(sAction.psStream, psContext, psBlockToken, psQualifier, psMembers);
	if (eForm == GLSL_BLOCK_INSTANCE && !bMembers)
	{
		return false;
	}
	uint32_t ui32BlockId = 0;
	GLSLStructSymbol *psBlock = BuildStructOrBlockType(sAction.psStream, psContext, true, bInstance, pszBlock, psQualifier,
	                                                   psMembers, psBlockToken, &ui32BlockId);
	if (psBlock == nullptr)
	{
		// When the block type cannot be built, a block with an instance name fails the rule, while
		// one without lets parsing continue.
		return !bInstance;
	}
	const uint32_t eStorage = psQualifier->eStorageQualifier;
	// A block with a built-in name, such as gl_PerVertex, gets its instance name checked and
	// declares no new variable here.
	if (BeginsWithGl(pszBlock))
	{
		CheckPerVertexInstanceName(sAction.Stage(), psContext, psBlockToken, eStorage, psInstance, psArray);
		return true;
	}
	if (bInstance)
	{
		// An instance is declared as a single variable of struct type whose named type is the
		// block. Storage and memory flags come from the qualifier, the layout entries from the
		// block just built. The members are reached through this variable and get no symbols of
		// their own here.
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

	// Without an instance name the members are visible directly by their own names, so each one is
	// declared as a separate variable.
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
		// The reference is taken afresh in each pass and must not be kept across the
		// DeclareDeclarator call below.
		const GLSLStructMember &sMember = psBlock->psMembers[i];
		GLSLToken *psToken = MemberToken(sAction, psBrace, sMember.pszName);
		if (psToken == nullptr)
		{
			return false;
		}
		// A copy is adjusted, so the member's type in the block record stays as built. The
		// enclosing block id ties the new variable to its block.
		GLSLFullySpecifiedType sType = sMember.sVariable.sType;
		sType.ui32EnclosingBlockId = ui32BlockId;
		// True just for the last member of a buffer block, the one place where GLSL allows a
		// member array of run-time size. With three members that is i = 2, where i + 1 == 3. It is
		// passed in the place where the declarator actions pass whether there is an initialiser.
		const bool bLast = eStorage == GLSL_STORAGE_BUFFER && i + 1 == ui32Count;
		GLSLSyntaxNode *psNode = DeclareDeclarator(sAction.psStream, psContext, &sType, psToken, nullptr, false, bLast);
		if (psNode == nullptr)
		{
			return false;
		}
		AddChildNode(sAction.Private(), psList, psNode);
	}
	// The index runs on across the declarations, matching the order of the children. For "vec4 a,
	// b; float c;" the names take children 0, 1 and 2. A declaration with several names ends up
	// with the id of its last one, here b.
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

/* A qualifier with nothing else. */
bool QualifierOnlyDeclaration(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLQualifierSet *psQualifier = static_cast<GLSLQualifierSet *>(sAction.Value(1));
	sAction.psResult->pvValue = nullptr;
	if (psQualifier == nullptr)
	{
		return true;
	}
	// Covers statements such as "layout(...) in;", which declare no block and have no instance or
	// array, so the last three arguments are false.
	if (!CheckInterfaceQualifier(psContext, sAction.Token(1), psQualifier->eStorageQualifier, false, false, false))
	{
		return false;
	}
	// Modifier bits need something to apply to, so they are an error here, and the layout is then
	// not validated.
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

/* A default precision statement. */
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
	// The precision settings of the compiler context can override the shader. A nonzero setting
	// for the type's group wins over the written precision; 0 leaves the statement in force. No
	// setting is looked up for atomic_uint, so its written precision is used as it is.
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

/* A precision keyword; its value is the precision. */
bool PrecisionKeyword(Action &sAction, uint32_t ePrecision)
{
	GLSLParseContext *psContext = sAction.psContext;
	// Set before the check, so the value is there whatever the check decides.
	sAction.SetInt(ePrecision);
	char acText[1024];
	// Makes the buffer a valid empty string, so it can be printed even if no text gets written to
	// it.
	acText[0] = '\0';
	InfoLog sLog = {acText, sizeof(acText), 0, 0};
	const int32_t i32Code = FormatVersionRequirement(psContext->ui32LanguageVersion,
	                                                 psContext->psCompilerContext->ui32ContextVersion,
	                                                 sAction.RowWord(GLSL_ROW_PRECISION), sAction.Text(1), "precision", &sLog);
	// The text is passed as an argument and not as the format, so a percent sign in it is printed
	// as it stands.
	ReportWithSeverity(i32Code, sAction.List(), sAction.Token(1), "%s", acText);
	// Only the code -1 can fail the rule, and the extension lifts even that. With other codes the
	// precision keyword is accepted.
	if (i32Code == -1 && !sAction.Ext(GLSL_EXT_ZUL_PRECISION))
	{
		ReportError(sAction.List(), sAction.Token(1), "Precision is not supported in core and requires the extension %s",
		            "GL_ZUL_precision");
		return false;
	}
	return true;
}

/* A struct or subroutine type named by TYPE_NAME. */
void TypeName(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	GLSLTypeSpecifierRecord *psRecord = sAction.New<GLSLTypeSpecifierRecord>();
	sAction.psResult->pvValue = psRecord;
	if (psRecord == nullptr)
	{
		return;
	}
	// Structs are tried first, so a name known both ways is taken as a struct. The id is not
	// stored, because TypeFromSpecifier looks a named struct up again by its text.
	if (FindStructTypeByName(psContext->psCompilerContext, psContext->psProgramTable, sAction.Text(1), nullptr) != nullptr)
	{
		psRecord->eTypeSpecifier = GLSL_TYPE_STRUCT;
		return;
	}
	char *pszName = MangleSubroutineTypeName(sAction.Text(1));
	uint32_t ui32Id = 0;
	// If the name is neither, the record keeps the type it was created with, and nothing is
	// reported here.
	if (pszName != nullptr && FindSymbolByName(psContext->psProgramTable, pszName, &ui32Id, false) != nullptr)
	{
		psRecord->eTypeSpecifier = GLSL_TYPE_SUBROUTINE;
		psRecord->ui32NamedTypeId = ui32Id;
	}
	free(pszName);
}

/* Qualifiers applied to declared names: the first, then psMore from its
 * newest record back to the oldest. */
static void Requalify(Action &sAction, const GLSLIdentifierItem *psMore)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLQualifierSet *psQualifier = static_cast<const GLSLQualifierSet *>(sAction.Value(1));
	sAction.psResult->pvValue = nullptr;
	if (psQualifier == nullptr)
	{
		return;
	}
	// The first name has its own symbol in the rule and is not part of the list, so a local record
	// stands in for it and the loop steps from it to psMore. For "invariant a, b, c;" the names
	// are handled as a, c, b.
	const GLSLIdentifierItem sFirst = {sAction.Token(2), nullptr};
	for (const GLSLIdentifierItem *psItem = &sFirst; psItem != nullptr;
	     psItem = psItem == &sFirst ? psMore : psItem->psNext)
	{
		// invariant is tested first, so if both invariant and precise were written just the
		// invariant step is carried out.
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

/* One item of a brace initialiser list. */
void InitialiserItem(Action &sAction, GrammarListStep eStep)
{
	const bool bNext = eStep == GLSL_LIST_NEXT;
	GLSLInitializerItem *psFirst = bNext ? static_cast<GLSLInitializerItem *>(sAction.Value(1)) : nullptr;
	GLSLInitializerItem *psItem = sAction.New<GLSLInitializerItem>();
	if (psItem != nullptr)
	{
		// In a continued list the expression follows the list and a comma, which makes it symbol
		// 3.
		psItem->psNode = static_cast<GLSLSyntaxNode *>(sAction.Value(bNext ? 3 : 1));
	}
	AppendToList(sAction, psFirst, psItem);
	if (psFirst != nullptr && psItem != nullptr)
	{
		// The head record keeps the tally, and just appended items raise it: "{a, b, c}" adds two.
		psFirst->ui32Count++;
	}
}

/* A brace initialiser list, with or without a trailing comma. */
bool InitialiserList(Action &sAction)
{
	GLSLParseContext *psContext = sAction.psContext;
	const GLSLToken *psToken = sAction.Token(1);
	// Checked before a node is created, so an unsupported list fails without leaving anything
	// behind.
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
	// Set after the last child has been added, so a partly filled list is not passed on from here.
	sAction.psResult->pvValue = psList;
	return true;
}

// One name without a list, so there is nothing after the first.
void RequalifyName(Action &sAction)
{
	Requalify(sAction, nullptr);
}

// The further names are symbol 3 and were gathered by IdentifierList.
void RequalifyNameList(Action &sAction)
{
	Requalify(sAction, static_cast<const GLSLIdentifierItem *>(sAction.Value(3)));
}

/* The names after "qualifier name", newest first. */
void IdentifierList(Action &sAction, GrammarListStep eStep)
{
	const bool bNext = eStep == GLSL_LIST_NEXT;
	GLSLIdentifierItem *psItem = sAction.New<GLSLIdentifierItem>();
	GLSLIdentifierItem *psList = bNext ? static_cast<GLSLIdentifierItem *>(sAction.Value(1)) : nullptr;
	// If the new record cannot be allocated, the earlier names stay the value and the new name is
	// left out.
	sAction.psResult->pvValue = psItem != nullptr ? psItem : psList;
	if (psItem != nullptr)
	{
		// The first step sees ", name" and reads symbol 2; later steps see "list , name" and read
		// symbol 3.
		psItem->psToken = sAction.Token(bNext ? 3 : 2);
		psItem->psNext = psList;
	}
}

// The comma is symbol 2, so the new id is symbol 3. An id rejected by LayoutIdentifier arrives as
// null and is skipped.
void LayoutQualifierIdList(Action &sAction)
{
	AppendToList(sAction, static_cast<GLSLLayoutNode *>(sAction.Value(1)), static_cast<GLSLLayoutNode *>(sAction.Value(3)));
}

// Member declarations follow each other without a separator symbol, so the new one is symbol 2.
void StructDeclarationList(Action &sAction)
{
	AppendToList(sAction, static_cast<GLSLStructMemberDecl *>(sAction.Value(1)),
	             static_cast<GLSLStructMemberDecl *>(sAction.Value(2)));
}

// Names are separated by commas, so the new one is symbol 3. The names stay in source order, which
// is what lets InterfaceBlock pair them with the declared variables.
void StructDeclaratorList(Action &sAction)
{
	AppendToList(sAction, static_cast<GLSLStructDeclarator *>(sAction.Value(1)),
	             static_cast<GLSLStructDeclarator *>(sAction.Value(3)));
}

/* A member name of a struct or block, with its array specifier if it has one. */
void StructDeclarator(Action &sAction, GrammarArrayPart eArray)
{
	GLSLStructDeclarator *psDeclarator = sAction.New<GLSLStructDeclarator>();
	sAction.psResult->pvValue = psDeclarator;
	if (psDeclarator != nullptr)
	{
		psDeclarator->psNameToken = sAction.Token(1);
		// Null tells the later steps that the name has no array specifier of its own.
		psDeclarator->psArraySpecifier =
			eArray == GLSL_ARRAY ? static_cast<GLSLArrayDimension *>(sAction.Value(2)) : nullptr;
	}
}

/* "layout(ids)": the list of ids. */
void LayoutQualifier(Action &sAction)
{
	// The list is null when not a single id gave a node, for instance because each was rejected.
	// Those errors are already reported, and this one adds that nothing is left.
	sAction.psResult->pvValue = sAction.Value(3);
	if (sAction.psResult->pvValue == nullptr)
	{
		ReportError(sAction.List(), sAction.Token(1), "'%s' : there is no valid layout qualifier id\n", sAction.Text(1));
	}
}

/* The declaration node of an init declarator list. */
void DeclaratorListDeclaration(Action &sAction)
{
	const GLSLDeclaratorList *psDeclarators = static_cast<const GLSLDeclaratorList *>(sAction.Value(1));
	// Null both for a missing list and for a declaration of a type without names.
	sAction.psResult->pvValue = psDeclarators != nullptr ? psDeclarators->psDeclarationNode : nullptr;
}

/* A type without qualifiers has no storage. */
void UnqualifiedType(Action &sAction)
{
	// The record is taken from the rule's own value, so that value must already hold the type when
	// this runs. A null type is left alone.
	if (sAction.psResult->pvValue != nullptr)
	{
		static_cast<GLSLDeclaredType *>(sAction.psResult->pvValue)->sType.eStorageQualifier = GLSL_STORAGE_NONE;
	}
}

// The keyword alone fixes the type, so no named type id is written.
void TypeKeyword(Action &sAction, uint32_t eType)
{
	GLSLTypeSpecifierRecord *psRecord = sAction.New<GLSLTypeSpecifierRecord>();
	sAction.psResult->pvValue = psRecord;
	if (psRecord != nullptr)
	{
		psRecord->eTypeSpecifier = eType;
	}
}

/* A struct defined where its type is specified; the value is its symbol id. */
void StructTypeSpecifier(Action &sAction)
{
	GLSLTypeSpecifierRecord *psRecord = sAction.New<GLSLTypeSpecifierRecord>();
	sAction.psResult->pvValue = psRecord;
	if (psRecord != nullptr)
	{
		// Kept apart from GLSL_TYPE_STRUCT so that TypeFromSpecifier takes the id stored here. An
		// unnamed struct has no text it could be looked up by.
		psRecord->eTypeSpecifier = GLSL_TYPE_STRUCT_IN_PLACE;
		psRecord->ui32NamedTypeId = sAction.Int(1);
	}
}
