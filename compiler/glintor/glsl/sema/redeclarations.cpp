/*
 * Checks a second declaration of a variable against the record the symbol table already holds and,
 * when it is accepted, changes that record in place and answers its id. Both entry points first
 * fill a Redeclaration, which bundles the parse context, the new type and the old symbol for the
 * rule methods. Built-ins are sorted by name into a rule: for most of them the first redeclaration
 * writes its qualifiers into the record, and a later one from another source string must agree
 * with them. The record's i32RedeclaredSourceString carries that state between calls. Array sizes
 * are left to RedeclareArrayVariable, and user variables have their own, stricter comparison.
 */
#include "glsl/sema/redeclarations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/parse/parse_context.h"
#include "glsl/scan/token.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_use.h"
#include "glsl/version_gating.h"

namespace
{

/* Auxiliary flags that a redeclaration of gl_Position or gl_PointSize may add. */
const uint32_t kInvariantOrFlat = 0x01u | 0x04u;

// Counts the entries whose ui8Set is nonzero. Lists may hold unset entries, so
// ui32LayoutEntryCount alone does not tell whether a layout was given.
uint32_t CountSetLayoutEntries(const GLSLFullySpecifiedType *psType)
{
	uint32_t ui32Count = 0;
	for (uint32_t i = 0; i < psType->ui32LayoutEntryCount; i++)
	{
		ui32Count += psType->psLayoutEntries[i].ui8Set ? 1u : 0u;
	}
	return ui32Count;
}

// Compares two layouts regardless of entry order. Equal counts of set entries let a search in one
// direction suffice, as long as no id is repeated within a list. With one set entry in A and the
// same one plus another in B, the counts 1 and 2 already differ; without that test the extra entry
// of B would go unnoticed.
bool SameSetLayoutEntries(const GLSLFullySpecifiedType *psA, const GLSLFullySpecifiedType *psB)
{
	if (CountSetLayoutEntries(psA) != CountSetLayoutEntries(psB))
	{
		return false;
	}
	for (uint32_t i = 0; i < psA->ui32LayoutEntryCount; i++)
	{
		const GLSLLayoutEntry &sEntry = psA->psLayoutEntries[i];
		if (!sEntry.ui8Set)
		{
			continue;
		}
		const GLSLLayoutEntry *psOther =
			FindLayoutQualifierEntry(sEntry.eLayoutId, psB->ui32LayoutEntryCount, psB->psLayoutEntries, true);
		if (psOther == nullptr || psOther->i32Value != sEntry.i32Value)
		{
			return false;
		}
	}
	return true;
}

/* What the rules below need of one redeclaration. */
struct Redeclaration
{
	// StartRedeclaration fills the fields from here to ui32Id with a positional brace list, so
	// their order must stay in step with it.
	GLSLParseContext *psContext;
	GLSLMessageList *psList;
	const GLSLToken *psToken;
	const char *pszName;
	const GLSLFullySpecifiedType *psType;
	GLSLVariableSymbol *psExisting;
	uint32_t ui32Id;

	// Passes the name once, so the format must hold exactly one %s; FailTwice is for formats with
	// two. Both answer 0, the error answer of the rules, so a caller can return the call directly.
	uint32_t Fail(const char *pszFormat) const
	{
		ReportError(psList, psToken, pszFormat, pszName);
		return 0;
	}
	uint32_t FailTwice(const char *pszFormat) const
	{
		ReportError(psList, psToken, pszFormat, pszName, pszName);
		return 0;
	}
	bool AtGlobalScope() const
	{
		const GLSLSymbolTable *psTable = psContext->psProgramTable;
		return psTable->ui32ScopeLevel == psTable->ui32GlobalLevel;
	}
	// Without a token the answer is -1, the same value that Redeclared() reads as not redeclared
	// so far.
	int32_t SourceString() const { return psToken != nullptr ? static_cast<int32_t>(psToken->ui32String) : -1; }
	// Compares with the string stored by the last Succeed(), not with the string in which the
	// variable was first declared.
	bool SameStringAsLastRedeclaration() const { return psExisting->i32RedeclaredSourceString == SourceString(); }
	bool Redeclared() const { return psExisting->i32RedeclaredSourceString != -1; }
	bool Used() const { return (psExisting->ui32UsageFlags & GLSL_VARIABLE_FLAG_USED_MASK) != 0; }
	bool Enabled(uint32_t ui32Extension) const { return TestAndMarkExtension(ui32Extension, &psContext->sExtensions); }
	bool Row(uint32_t ui32Row) const { return IsVersionRowAvailable(psContext, ui32Row); }
	const GLSLBuiltInPrecisions &Precisions() const { return psContext->psCompilerContext->sBuiltInPrecisions; }
	int32_t Limit(uint32_t ui32Entry) const { return psContext->psCompilerContext->aiBuiltInLimits[ui32Entry]; }
	bool HasLayout() const { return CountSetLayoutEntries(psType) != 0; }
	bool SameTypeAndDimensions() const
	{
		return psType->eTypeSpecifier == psExisting->sType.eTypeSpecifier &&
		       psType->ui32ArrayDimensionCount == psExisting->sType.ui32ArrayDimensionCount;
	}
	// Last step of the rules that do not go through ArrayRule(). It stores the source string that
	// SameStringAsLastRedeclaration() and Redeclared() test next time; the qualifiers must already
	// have been written by the caller, since the type is not touched here.
	uint32_t Succeed() const
	{
		psExisting->i32RedeclaredSourceString = SourceString();
		psExisting->ui32UsageFlags |= GLSL_VARIABLE_FLAG_REDECLARED;
		return ui32Id;
	}
	// Hands the size check and the update to RedeclareArrayVariable and turns its answer into an
	// id or 0. Succeed() is not called on this path, so the redeclared source string is not
	// recorded here.
	uint32_t ArrayRule() const
	{
		return RedeclareArrayVariable(ParsePrivateState(psContext), psContext->psProgramTable, true, psToken, pszName,
		                              psType, ui32Id)
		           ? ui32Id
		           : 0;
	}

	uint32_t PositionOrPointSize(uint32_t ePrecisionSetting);
	uint32_t ArrayOutput(bool bTexCoord);
	uint32_t Colour(bool bFragment, uint32_t ui32Row);
	uint32_t FragmentVariable();
};

// Rule for gl_Position and gl_PointSize. The first accepted redeclaration stores precision and
// auxiliary flags in the record; one from a further source string is compared with them and stores
// neither. The caller passes the precision setting that belongs to the variable.
uint32_t Redeclaration::PositionOrPointSize(uint32_t ePrecisionSetting)
{
	if (!Enabled(GLSL_EXT_EXT_SEPARATE_SHADER_OBJECTS))
	{
		return FailTwice("'%s' : redeclaring %s is not supported\n");
	}
	if (!AtGlobalScope())
	{
		return Fail("'%s' : can only be redeclared in global scope\n");
	}
	if (SameStringAsLastRedeclaration())
	{
		return Fail("'%s' : can only be redeclared in different shaders\n");
	}
	// A nonzero setting overrides the precision written in the shader; with 0 the declared one
	// counts, and if that is 0 as well, precision is neither compared nor stored below.
	const uint32_t ePrecision = ePrecisionSetting != 0 ? ePrecisionSetting : psType->ePrecision;
	const uint32_t ui32Flags = psType->ui32AuxiliaryFlags;
	if (Redeclared())
	{
		// The two flags that may be added are masked out on both sides, so they may differ between
		// shaders. With 0x01 stored and 0x04 given, both sides become 0 and agree; a 0x02 on one
		// side only is an error.
		if ((ePrecision != 0 && ePrecision != psExisting->sType.ePrecision) ||
		    (ui32Flags & ~kInvariantOrFlat) != (psExisting->sType.ui32AuxiliaryFlags & ~kInvariantOrFlat))
		{
			return FailTwice("'%s' : redeclare %s must be same in multiple shaders\n");
		}
	}
	else
	{
		// Asked just for the first redeclaration, because that one changes the record and code
		// already checked has relied on the old qualifiers.
		if (Used())
		{
			return Fail("'%s' : can only be redeclared before being used\n");
		}
		if ((ui32Flags & ~kInvariantOrFlat) != 0)
		{
			return Fail("'%s' : redeclared with invalid qualifier\n");
		}
		/* Taken over before the checks below, which do not undo it. */
		if (ePrecision != 0)
		{
			psExisting->sType.ePrecision = ePrecision;
		}
		// Assigned rather than merged: flags that the redeclaration leaves out are cleared in the
		// record.
		psExisting->sType.ui32AuxiliaryFlags = ui32Flags;
	}
	// A nonzero block id marks the variable as belonging to a block, and such a member cannot be
	// redeclared on its own.
	if (psExisting->ui32BlockId != 0)
	{
		return FailTwice("'%s' : cannot be redeclared as %s is a member of gl_PerVertex\n");
	}
	if (psType->eStorageQualifier != psExisting->sType.eStorageQualifier)
	{
		return Fail("'%s' : can only be redeclared with different storage qualifier\n");
	}
	if (psType->eTypeSpecifier != psExisting->sType.eTypeSpecifier)
	{
		return Fail("'%s' : cannot be redeclared with different type\n");
	}
	if (psType->ui32MemoryFlags != 0)
	{
		return Fail("'%s' : cannot be redeclared with memory qualifier\n");
	}
	if (HasLayout())
	{
		return Fail("'%s' : cannot be redeclared with layout qualifier\n");
	}
	return Succeed();
}

/* gl_TexCoord and gl_ClipDistance: a new size for the output array. */
uint32_t Redeclaration::ArrayOutput(bool bTexCoord)
{
	// The stage is judged by the storage qualifier of the new type, not by eShaderStage: an output
	// of the vertex stage or an input of the fragment stage.
	const uint32_t eStorage = psType->eStorageQualifier;
	if (eStorage != GLSL_STORAGE_VERTEX_OUT && eStorage != GLSL_STORAGE_FRAGMENT_IN)
	{
		return Fail("'%s' : cannot be redeclared for this shader type\n");
	}
	if (bTexCoord)
	{
		// gl_TexCoord has a separate version row for each of the two storages, while
		// gl_ClipDistance skips this version check.
		const uint32_t ui32Row =
			eStorage == GLSL_STORAGE_VERTEX_OUT ? GLSL_ROW_VERTEX_OUT_TEX_COORD : GLSL_ROW_FRAGMENT_IN_TEX_COORD;
		const uint32_t eLanguage = psContext->psCompilerContext->eLanguage;
		if (!ReportVersionRequirement(psContext, psToken, VersionRowWord(eLanguage, ui32Row), "redeclare gl_TexCoord",
		                              nullptr))
		{
			return 0;
		}
	}
	if (!AtGlobalScope())
	{
		return Fail("'%s' : can only be redeclared at the global scope\n");
	}
	if (psType->ui32ArrayDimensionCount == 0)
	{
		return Fail("'%s' : redefinition not as an array\n");
	}
	// An array without sizes gets -1, which is never above the limit, so the unsized form passes
	// on to the array rule. Just the first dimension is compared. With a limit of 8, a size of 8
	// is accepted and 9 is refused.
	const int32_t i32Size = psType->pi32ArraySizes != nullptr ? psType->pi32ArraySizes[0] : -1;
	const int32_t i32Limit = Limit(bTexCoord ? GLSL_LIMIT_MAX_TEXTURE_COORDS : GLSL_LIMIT_MAX_CLIP_DISTANCES);
	if (i32Size > i32Limit)
	{
		return Fail(bTexCoord ? "'%s' : specified index value exceeds gl_MaxTextureCoords\n"
		                      : "'%s' : specified index value exceeds limit\n");
	}
	return ArrayRule();
}

// Rule for the colour variables. bFragment chooses the stage and the storage that are demanded,
// fragment input or vertex output, and ui32Row the version row that must allow the redeclaration.
// The record is written after the last check that can fail, so a refused colour leaves it as it
// was.
uint32_t Redeclaration::Colour(bool bFragment, uint32_t ui32Row)
{
	char acSubject[64];
	// The longest name that reaches this, gl_FrontSecondaryColor, has 22 characters; with the 10
	// of the prefix and the terminator that makes 33 of the 64 bytes.
	snprintf(acSubject, sizeof(acSubject), "redeclare %s", pszName);
	const uint32_t eLanguage = psContext->psCompilerContext->eLanguage;
	if (!ReportVersionRequirement(psContext, psToken, VersionRowWord(eLanguage, ui32Row), acSubject, nullptr))
	{
		return FailTwice("'%s' : redeclaring %s is not supported\n");
	}
	const uint32_t eStage = psContext->eShaderStage;
	if (bFragment && eStage != GLSL_SHADER_FRAGMENT)
	{
		return Fail("'%s' : can only be redeclared in fragment shader\n");
	}
	if (!bFragment && eStage != GLSL_SHADER_VERTEX)
	{
		return Fail("'%s' : can only be redeclared in vertex shader\n");
	}
	if (!AtGlobalScope())
	{
		return Fail("'%s' : can only be redeclared in global scope\n");
	}
	if (SameStringAsLastRedeclaration())
	{
		return Fail("'%s' : can only be redeclared in different shaders\n");
	}
	const uint32_t ePrecision = Precisions().eFragmentOutput != 0 ? Precisions().eVarying : psType->ePrecision;
	if (psType->eStorageQualifier != (bFragment ? GLSL_STORAGE_FRAGMENT_IN : GLSL_STORAGE_VERTEX_OUT))
	{
		return Fail("'%s' : cannot be redeclared with different storage qualifier\n");
	}
	if (!SameTypeAndDimensions())
	{
		return Fail("'%s' : cannot be redeclared with different type\n");
	}
	if (HasLayout())
	{
		return Fail("'%s' : cannot be redeclared with layout qualifier\n");
	}
	if (psType->ui32MemoryFlags != 0)
	{
		return Fail("'%s' : redeclared with invalid memory qualifier\n");
	}
	if (Redeclared())
	{
		// Auxiliary flags must match exactly here, without the allowance that PositionOrPointSize
		// makes for two of them.
		if (ePrecision != psExisting->sType.ePrecision ||
		    psType->ui32AuxiliaryFlags != psExisting->sType.ui32AuxiliaryFlags)
		{
			return FailTwice("'%s' : redeclare %s must be same in multiple shaders\n");
		}
	}
	else
	{
		if (Used())
		{
			return Fail("'%s' : can only be redeclared before being used\n");
		}
		psExisting->sType.ePrecision = ePrecision;
		psExisting->sType.ui32AuxiliaryFlags = psType->ui32AuxiliaryFlags;
	}
	return Succeed();
}

/* gl_FragCoord, gl_FragDepth and gl_LastFragData. */
uint32_t Redeclaration::FragmentVariable()
{
	const bool bFragCoord = strcmp(pszName, "gl_FragCoord") == 0;
	const bool bFragDepth = strcmp(pszName, "gl_FragDepth") == 0;
	const bool bDesktop = psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP;
	// Redeclaring gl_FragCoord is open through a version row or an extension, gl_FragDepth through
	// an extension alone. The two results are kept because the layout checks further down depend
	// on them again.
	const bool bCoordGate = Row(GLSL_ROW_FRAG_COORD_LAYOUT) || Enabled(GLSL_EXT_ARB_FRAGMENT_COORD_CONVENTIONS);
	const bool bDepthGate = Enabled(GLSL_EXT_EXT_CONSERVATIVE_DEPTH);
	// Either shader I/O block extension or the block location row opens the redeclaration without
	// the variable's own gate. gl_LastFragData cannot fail this test, since both name flags are
	// false for it.
	if (!Enabled(GLSL_EXT_EXT_SHADER_IO_BLOCKS) && !Enabled(GLSL_EXT_OES_SHADER_IO_BLOCKS) &&
	    !Row(GLSL_ROW_BLOCK_LOCATION) && ((bFragCoord && !bCoordGate) || (bFragDepth && !bDepthGate)))
	{
		return FailTwice("'%s' : redeclaring %s is not supported\n");
	}
	if (psContext->eShaderStage != GLSL_SHADER_FRAGMENT)
	{
		return Fail("'%s' : can only be redeclared in fragment shader\n");
	}
	if (!AtGlobalScope())
	{
		return Fail("'%s' : can only be redeclared in global scope\n");
	}
	// Desktop GLSL may repeat gl_FragCoord within one source string. Such a repeat then takes the
	// Redeclared() branch below, where its precision and layout have to equal the stored ones.
	if (SameStringAsLastRedeclaration() && !(bFragCoord && bDesktop))
	{
		return Fail("'%s' : can only be redeclared in different shaders\n");
	}
	const uint32_t ePrecision = Precisions().eFragmentOutput != 0 ? Precisions().eFragmentOutput : psType->ePrecision;
	// gl_FragCoord has to keep the storage in its record, gl_FragDepth must be a fragment output,
	// and gl_LastFragData must be written without a storage qualifier.
	const uint32_t eExpectedStorage = bFragCoord   ? psExisting->sType.eStorageQualifier
	                                  : bFragDepth ? static_cast<uint32_t>(GLSL_STORAGE_FRAGMENT_OUT)
	                                               : static_cast<uint32_t>(GLSL_STORAGE_NONE);
	if (psType->eStorageQualifier != eExpectedStorage)
	{
		return Fail("'%s' : cannot be redeclared with different storage qualifier\n");
	}
	const bool bLastFragData = !bFragCoord && !bFragDepth;
	// gl_LastFragData must also have one dimension of exactly the draw buffer limit: with a limit
	// of 4, a size of 4 passes and 3 does not. The size pointer is tested before it is read
	// because an array may come without sizes.
	if (!SameTypeAndDimensions() ||
	    (bLastFragData && (psType->ui32ArrayDimensionCount != 1 || psType->pi32ArraySizes == nullptr ||
	                       psType->pi32ArraySizes[0] != Limit(GLSL_LIMIT_MAX_DRAW_BUFFERS))))
	{
		return Fail("'%s' : cannot be redeclared with different type\n");
	}
	if (HasLayout())
	{
		// Reached when the block extensions or the block location row let gl_FragCoord through
		// although its own gate is closed: redeclaring it is then fine, but giving it a layout is
		// not.
		if (bFragCoord && !bCoordGate)
		{
			if (bDesktop)
			{
				ReportError(psList, psToken, "'%s' : redeclared with layout qualifier requires version %d\n", pszName,
				            140);
			}
			else
			{
				ReportError(psList, psToken, "'%s' : redeclared with invalid layout qualifier\n", pszName);
			}
			return 0;
		}
		if (bFragDepth && !bDepthGate)
		{
			ReportError(psList, psToken,
			            "'%s' : redeclared with layout qualifier requires GL_EXT_conservative_depth extension.\n", pszName);
		}
		if (bLastFragData)
		{
			ReportError(psList, psToken, "'%s' : redeclared with invalid layout qualifier\n", pszName);
		}
	}
	if (psType->ui32MemoryFlags != 0)
	{
		return Fail("'%s' : redeclared with invalid memory qualifier\n");
	}
	if (Redeclared())
	{
		if (ePrecision != psExisting->sType.ePrecision)
		{
			return FailTwice("'%s' : redeclare %s must be same in multiple shaders\n");
		}
		// The layout takes part in the comparison for gl_FragCoord alone, the one variable here
		// whose layout is stored in the record.
		if (bFragCoord && !SameSetLayoutEntries(psType, &psExisting->sType))
		{
			return Fail("'%s' : cannot be redeclared with a different layout\n");
		}
	}
	else
	{
		if (Used())
		{
			return Fail("'%s' : can only be redeclared before being used\n");
		}
		psExisting->sType.ePrecision = ePrecision;
		if (bFragCoord && bCoordGate)
		{
			// The record's old entries are released before the new ones are copied in. If the copy
			// fails, an internal error is counted and the redeclaration is refused, although the
			// precision has been stored by then.
			FreeTypeLayoutEntries(&psExisting->sType);
			if (!CopyTypeLayoutEntries(&psExisting->sType, psType))
			{
				CountInternalError(ParsePrivateState(psContext));
				return 0;
			}
		}
	}
	return Succeed();
}

/* False (an internal error counted) when the existing variable is missing. */
bool StartRedeclaration(GLSLParseContext *psContext, const GLSLToken *psToken, const char *pszName,
                        const GLSLFullySpecifiedType *psType, uint32_t ui32ExistingId, Redeclaration *psR)
{
	// The lookup asks for a variable symbol, which is what makes the cast valid. psR is filled
	// even when the result is null, so callers must stop on false before using a method that reads
	// psExisting.
	GLSLVariableSymbol *psExisting = static_cast<GLSLVariableSymbol *>(LookupSymbol(
		ParsePrivateState(psContext), psContext->psProgramTable, ui32ExistingId, true, GLSL_SYMBOL_VARIABLE));
	*psR = {psContext, ParseMessageList(psContext), psToken, pszName, psType, psExisting, ui32ExistingId};
	return psExisting != nullptr;
}

} /* namespace */

// Picks the rule by comparing the whole name. A built-in that is not listed is refused with an
// error, so a new redeclarable one needs a branch here.
static uint32_t RedeclareKnownBuiltIn(GLSLParseContext *psContext, const GLSLToken *psToken, const char *pszName,
                                      const GLSLFullySpecifiedType *psType, uint32_t ui32ExistingId)
{
	Redeclaration sR;
	if (!StartRedeclaration(psContext, psToken, pszName, psType, ui32ExistingId, &sR))
	{
		return 0;
	}
	const GLSLBuiltInPrecisions &sPrecisions = sR.Precisions();
	if (strcmp(pszName, "gl_Position") == 0)
	{
		return sR.PositionOrPointSize(sPrecisions.ePosition);
	}
	if (strcmp(pszName, "gl_PointSize") == 0)
	{
		return sR.PositionOrPointSize(sPrecisions.ePointSize);
	}
	if (strcmp(pszName, "gl_TexCoord") == 0 || strcmp(pszName, "gl_ClipDistance") == 0)
	{
		// Both names start with "gl_", so the character at index 3 tells them apart: 'T' for
		// gl_TexCoord, 'C' for gl_ClipDistance.
		return sR.ArrayOutput(pszName[3] == 'T');
	}
	if (strcmp(pszName, "gl_Color") == 0 || strcmp(pszName, "gl_SecondaryColor") == 0)
	{
		return sR.Colour(true, GLSL_ROW_FRAGMENT_IN_COLOR);
	}
	static const char *const apszVertexColours[] = {"gl_FrontColor", "gl_BackColor", "gl_FrontSecondaryColor",
	                                                "gl_BackSecondaryColor"};
	for (const char *pszColour : apszVertexColours)
	{
		if (strcmp(pszName, pszColour) == 0)
		{
			return sR.Colour(false, GLSL_ROW_VERTEX_OUT_COLORS);
		}
	}
	if (strcmp(pszName, "gl_FragCoord") == 0 || strcmp(pszName, "gl_FragDepth") == 0 ||
	    strcmp(pszName, "gl_LastFragData") == 0)
	{
		return sR.FragmentVariable();
	}
	return sR.Fail("'%s' : cannot redeclare this built-in\n");
}

/* A redeclaration changes the built-in's record in the built-in table, which
 * outlives the compile: it joins the list that the next compile resets,
 * whether or not the shader goes on to use it. */
uint32_t RedeclareBuiltInVariable(GLSLParseContext *psContext, const GLSLToken *psToken, const char *pszName,
                                  const GLSLFullySpecifiedType *psType, uint32_t ui32ExistingId)
{
	const uint32_t ui32Id = RedeclareKnownBuiltIn(psContext, psToken, pszName, psType, ui32ExistingId);
	// If the variable cannot be added to that list, the call answers 0 even though the rule
	// accepted the redeclaration.
	if (ui32Id != 0 && !AppendUsedBuiltIn(psContext, ui32ExistingId))
	{
		return 0;
	}
	return ui32Id;
}

// Arrays go to the array rule in both languages; for the rest, ES refuses a second declaration
// outright. Desktop GLSL accepts it at global scope from another source string if type, direction,
// auxiliary flags, precision and storage are equal and the layouts do not conflict. The record
// then gains the layout entries it lacked.
uint32_t RedeclareUserVariable(GLSLParseContext *psContext, const GLSLToken *psToken, const char *pszName,
                               const GLSLFullySpecifiedType *psType, uint32_t ui32ExistingId)
{
	Redeclaration sR;
	if (!StartRedeclaration(psContext, psToken, pszName, psType, ui32ExistingId, &sR))
	{
		return 0;
	}
	GLSLVariableSymbol *psExisting = sR.psExisting;
	if (psType->ui32ArrayDimensionCount != 0)
	{
		return sR.ArrayRule();
	}
	if (psContext->psCompilerContext->eLanguage == GLSL_LANGUAGE_ES)
	{
		return sR.Fail("'%s' : redefinition\n");
	}
	// A reference into the record, not a copy: the entry count and list pointer read through it
	// follow the changes made by the last loop.
	const GLSLFullySpecifiedType &sOld = psExisting->sType;
	if (psExisting->i32SourceString == sR.SourceString())
	{
		return sR.Fail("'%s' : can only be redeclared in different shaders\n");
	}
	if (!sR.AtGlobalScope())
	{
		return sR.Fail("'%s' : can only be redeclared at a global shared scope in different shaders\n");
	}
	if (psType->eTypeSpecifier != sOld.eTypeSpecifier || psType->ui32NamedTypeId != sOld.ui32NamedTypeId)
	{
		return sR.Fail("'%s' : cannot be redeclared with a different type\n");
	}
	if (psType->eParameterDirection != sOld.eParameterDirection)
	{
		return sR.Fail("'%s' : cannot be redeclared with a different in/out qualifier\n");
	}
	if (psType->ui32AuxiliaryFlags != sOld.ui32AuxiliaryFlags)
	{
		return sR.Fail("'%s' : cannot be redeclared with a different varying modifier\n");
	}
	if (psType->ePrecision != sOld.ePrecision)
	{
		return sR.Fail("'%s' : cannot be redeclared with a different precision\n");
	}
	if (psType->eStorageQualifier != sOld.eStorageQualifier)
	{
		return sR.Fail("'%s' : cannot be redeclared with a different storage qualifier\n");
	}
	// Just the numbers of set entries must agree, not their ids. An old layout with one entry and
	// a new one with a different single entry pass this test, and the record ends up with both.
	if (CountSetLayoutEntries(psType) != CountSetLayoutEntries(&sOld))
	{
		return sR.Fail("'%s' : cannot be redeclared with a different layout\n");
	}
	/* Entries set in both must agree; an entry set only now is copied over. */
	std::vector<GLSLLayoutEntry> asAdded;
	// New entries are collected first and stored in a second loop, so a value conflict found late
	// returns before the record has been changed.
	for (uint32_t i = 0; i < psType->ui32LayoutEntryCount; i++)
	{
		const GLSLLayoutEntry &sEntry = psType->psLayoutEntries[i];
		if (!sEntry.ui8Set)
		{
			continue;
		}
		const GLSLLayoutEntry *psOld =
			FindLayoutQualifierEntry(sEntry.eLayoutId, sOld.ui32LayoutEntryCount, sOld.psLayoutEntries, false);
		if (psOld == nullptr || !psOld->ui8Set)
		{
			asAdded.push_back(sEntry);
			continue;
		}
		if (psOld->i32Value != sEntry.i32Value)
		{
			ReportError(sR.psList, psToken, "'%s' : %s cannot be redeclared with a different value\n", pszName,
			            LayoutIdName(sEntry.eLayoutId));
			return 0;
		}
	}
	for (const GLSLLayoutEntry &sEntry : asAdded)
	{
		// Searched again instead of keeping a pointer from the first loop, because the realloc
		// below may move the list. An entry that exists but is unset is overwritten in place, so
		// its id is not listed twice.
		GLSLLayoutEntry *psOld = const_cast<GLSLLayoutEntry *>(
			FindLayoutQualifierEntry(sEntry.eLayoutId, sOld.ui32LayoutEntryCount, sOld.psLayoutEntries, false));
		if (psOld != nullptr)
		{
			*psOld = sEntry;
			continue;
		}
		// The result goes into a local first: when realloc fails, the old block stays valid and
		// still belongs to the record.
		GLSLLayoutEntry *psEntries = static_cast<GLSLLayoutEntry *>(
			realloc(psExisting->sType.psLayoutEntries, (sOld.ui32LayoutEntryCount + 1) * sizeof(GLSLLayoutEntry)));
		if (psEntries == nullptr)
		{
			CountInternalError(ParsePrivateState(psContext));
			return 0;
		}
		// The old count is the index of the new slot: with 2 entries, room for 3 is allocated,
		// slot 2 is written and the count becomes 3.
		psEntries[psExisting->sType.ui32LayoutEntryCount++] = sEntry;
		psExisting->sType.psLayoutEntries = psEntries;
	}
	// Moves the variable's source string on to this one, so the next redeclaration has to come
	// from a string other than the latest.
	psExisting->i32SourceString = sR.SourceString();
	return ui32ExistingId;
}
