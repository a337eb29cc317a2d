/*
 * The front end's driver. Each compilation unit is scanned and preprocessed
 * on its own, with its own macro table, and only its surviving tokens are
 * kept; the units are then joined into one array that is classified,
 * checked for the stage, parsed against the built-ins and checked as a
 * whole program before the translator sees it.
 *
 * A unit's macro table is released as soon as the unit is preprocessed:
 * nothing after the walk reads it, and a compile of many units would
 * otherwise run out of symbol tables.
 */
#include "glsl/driver/front_end.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "api/compiler_private_state.h"
#include "api/glsl_intermediate.h"
#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/parser.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/pp/preprocessor.h"
#include "glsl/scan/keywords.h"
#include "glsl/scan/scanner.h"
#include "glsl/sema/declarations.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_use.h"
#include "glsl/version_gating.h"

namespace
{

/* Sizes of the tables the driver makes. */
const uint32_t kBuiltInTableEntries = 200;
const uint32_t kProgramTableEntries = 250;

/* Built-in variable ids the driver itself looks at. */
const uint32_t kBuiltInTexCoord = 65;
const uint32_t kBuiltInPerVertexOutBlock = 115;
// Both ends are included: using built-in 157 or 158 sets the declaration result flag.
const uint32_t kBuiltInDeclarationFlagFirst = 157;
const uint32_t kBuiltInDeclarationFlagLast = 158;
const uint32_t kBuiltInLastFragStencil = 198;
const uint32_t kBuiltInLastFragDepth = 199;

/* Array state of a variable whose size is implied by its uses. */
const uint32_t kArrayImplicitlySized = 2;

/* Parameter directions of GLSLFullySpecifiedType. */
const uint32_t kDirectionIn = 1;
const uint32_t kDirectionInOut = 3;

// Capacity of the collected output list; names past the 64th are left out without an error.
const uint32_t kCollectedOutputLimit = 64;

/* What preprocessing left of one compilation unit. */
struct Unit
{
	// Owned by the unit once preprocessing ends: ReadUnit moves it out of the private state, and
	// the destructor frees its records.
	GLSLExtensionState sState{}; /* version, extension sets and recorded lines */
	std::vector<GLSLToken> asTokens;
	// The scanner and the preprocessor both work with this pool, so it is kept until the whole
	// front end goes, after the last use of the joined tokens.
	std::unique_ptr<GLSLStringPool> psPool{new GLSLStringPool{}};

	Unit() = default;
	// A copy would make two destructors free the same records, which is also why units are held
	// through pointers.
	Unit(const Unit &) = delete;
	Unit &operator=(const Unit &) = delete;
	~Unit()
	{
		FreeExtensionStateRecords(&sState);
		FreeStringPool(psPool.get());
	}
};

/* Writes one preprocessed unit through the context's callback, for reading. */
class UnitPrinter
{
  public:
	// Only a reference to the unit's state is kept, so the state must outlive the printer.
	UnitPrinter(const GLSLCompilerContext *psContext, const GLSLExtensionState &sState)
		: m_pfnPrint(psContext->pfnPreprocessedSourcePrint), m_pvData(psContext->pvPreprocessedSourceData),
		  m_sState(sState)
	{
	}

	void Print(const GLSLPPToken *psFirst)
	{
		for (const GLSLPPToken *psToken = psFirst; psToken != nullptr; psToken = psToken->psNext)
		{
			if (psToken->ui8Skip == 0)
			{
				Token(psToken->sToken);
			}
		}
	}

  private:
	// Source whitespace is not copied: a run inside a line becomes single spaces per token, and
	// what stands at a line start is replaced by indentation from the brace depth.
	void Token(const GLSLToken &sToken)
	{
		switch (sToken.eKind)
		{
		case GLSL_TOKEN_WHITESPACE:
			if (!m_bLineStart)
			{
				m_pfnPrint(m_pvData, " ");
			}
			// The space is already out, so the next word must not add its own.
			m_bLastWord = false;
			return;
		case GLSL_TOKEN_LINE_END:
			EndLine();
			return;
		case GLSL_TOKEN_END_OF_INPUT:
			// Ends an unfinished last line, but adds no blank line when the text already ended
			// with one.
			if (!m_bLineStart)
			{
				EndLine();
			}
			return;
		case GLSL_TOKEN_VERSION_MARKER:
			// The version and extension lines are printed from the recorded state, all at the
			// marker's place, because the marker itself has no printable form here.
			if (m_sState.pszVersionText != nullptr)
			{
				m_pfnPrint(m_pvData, "%s\n", m_sState.pszVersionText);
			}
			for (uint32_t i = 0; i < m_sState.ui32ExtensionTextCount; i++)
			{
				m_pfnPrint(m_pvData, "%s\n", m_sState.ppszExtensionTexts[i]);
			}
			m_bLineStart = true;
			// Lets one blank line through after the directives.
			m_bBlankLine = false;
			return;
		default:
			break;
		}
		if (sToken.pszText == nullptr)
		{
			return;
		}
		// Lowered before the indentation is written, so that a closing brace lines up with the
		// line that opened it. The depth test keeps an unmatched brace from wrapping the unsigned
		// counter.
		if (sToken.eKind == GLSL_TOKEN_RIGHT_BRACE && m_ui32Depth > 0)
		{
			m_ui32Depth--;
		}
		if (m_bLineStart)
		{
			for (uint32_t i = 0; i < m_ui32Depth; i++)
			{
				m_pfnPrint(m_pvData, "\t ");
			}
		}
		const bool bWord = sToken.eKind == GLSL_TOKEN_IDENTIFIER;
		// Two identifiers can be neighbours with no whitespace token between them; without the
		// added space, a and b would print as ab and read back as one word.
		m_pfnPrint(m_pvData, bWord && m_bLastWord && !m_bLineStart ? " %s" : "%s", sToken.pszText);
		m_bLastWord = bWord;
		m_bLineStart = false;
		m_bBlankLine = false;
		if (sToken.eKind == GLSL_TOKEN_LEFT_BRACE)
		{
			m_ui32Depth++;
		}
	}

	/* Runs of blank lines print as one. */
	void EndLine()
	{
		// After text, the first line end finishes the line and leaves the blank flag false, the
		// second prints one blank line and sets it, and the third prints nothing. Four line ends
		// between a and b therefore come out as two.
		if (!m_bLineStart || !m_bBlankLine)
		{
			m_pfnPrint(m_pvData, "\n");
		}
		m_bBlankLine = m_bLineStart;
		m_bLineStart = true;
		m_bLastWord = false;
	}

	PFN_GLSL_PRINT m_pfnPrint;
	void *m_pvData;
	const GLSLExtensionState &m_sState;
	uint32_t m_ui32Depth = 0;
	bool m_bLineStart = true;
	// Starting as true drops blank lines at the top of the output.
	bool m_bBlankLine = true;
	bool m_bLastWord = false;
};

// State of a single compile, with Run calling the steps in their fixed order. The destructor
// releases the units, tokens and parse context, but not the program table or the translation
// result: those outlive the object, and RunGLSLFrontEnd decides what becomes of the table.
class FrontEnd
{
  public:
	FrontEnd(GLSLShaderCompileInfo *psInfo, GLSLCompilerContext *psContext, GLSLMessageList *psList)
		: m_psInfo(psInfo), m_psCompiler(psContext), m_psPrivate(psContext->psPrivateState), m_psList(psList),
		  m_eCallerLanguage(psContext->eLanguage)
	{
	}
	FrontEnd(const FrontEnd &) = delete;
	FrontEnd &operator=(const FrontEnd &) = delete;
	~FrontEnd();

	bool Run(GLSLTranslationResult **ppsResult, uint32_t *pui32ResultFlags);
	GLSLSymbolTable *ProgramTable() const { return m_psProgram; }

  private:
	// Looks at the whole list, so an error counted before this compile began makes it fail as
	// well.
	bool Failed() const { return m_psList->ui32ErrorCount != 0 || m_psList->ui32InternalErrorCount != 0; }
	bool Internal() { return CountInternalError(m_psPrivate); }
	// Depends on the version in the private state, so the answer holds only after JoinUnits or
	// ReadStoredTokens has set it.
	bool Row(uint32_t ui32Row) const
	{
		return IsVersionRowAvailableFor(m_psCompiler->eLanguage, m_psPrivate->sLanguage.ui32Version,
		                                m_psCompiler->ui32ContextVersion, ui32Row);
	}
	// Reads the sets of the private state, which after JoinUnits are the union over the units: an
	// extension enabled in one unit counts for the stage checks of them all.
	bool Enabled(uint32_t ui32Extension) const
	{
		return IsExtensionBitSet(m_psPrivate->sExtensions.sUnit.sSets.aui32Enabled, ui32Extension);
	}

	bool CheckSource();
	bool ReadStoredTokens();
	bool ReadUnit(uint32_t ui32Unit);
	bool JoinUnits();
	bool CheckStage();
	bool PrepareBuiltIns();
	bool CreateProgram();
	void SetDefaultPrecisions();
	bool CheckProgram();
	bool OrderDefinitions();
	bool CheckFunctions(GLSLSymbolTable *psTable);
	void CollectOutputs();

	GLSLShaderCompileInfo *m_psInfo;
	GLSLCompilerContext *m_psCompiler;
	GLSLCompilerPrivateState *m_psPrivate;
	GLSLMessageList *m_psList;
	// Taken at construction so that the destructor can put the context's language back, whichever
	// way the compile ends.
	const uint32_t m_eCallerLanguage;
	bool m_bStored = false;
	std::vector<std::unique_ptr<Unit>> m_apsUnits;
	// The token stream points straight into this array, so it must not grow or shrink once
	// CreateProgram has run.
	std::vector<GLSLToken> m_asTokens;
	std::unique_ptr<GLSLStringPool> m_psStoredPool{new GLSLStringPool{}};
	GLSLTokenStream m_sStream{};
	// Not freed by the destructor; read through ProgramTable after Run, on failure too.
	GLSLSymbolTable *m_psProgram = nullptr;
	GLSLParseContext *m_psContext = nullptr;
	GLSLTranslationResult *m_psResult = nullptr;
};

FrontEnd::~FrontEnd()
{
	FreeParserScratchList(&m_sStream);
	// Null when the compile stopped before CreateProgram got that far.
	if (m_psContext != nullptr)
	{
		FreeParseContext(m_psContext);
	}
	FreeStringPool(m_psStoredPool.get());
	/* The compile's language lasts for the compile only. */
	m_psCompiler->eLanguage = m_eCallerLanguage;
	m_psPrivate->sLanguage.ui8ESForced = 0;
}

/* Step 3: what the description supplies. */
bool FrontEnd::CheckSource()
{
	const bool bSource =
		m_psInfo->ui32UnitCount != 0 && m_psInfo->pui32StringCounts != nullptr && m_psInfo->pppszStrings != nullptr;
	GLSLFrontEndState &sFrontEnd = m_psPrivate->sFrontEnd;
	// A stored intermediate can stand in for the source, so only the absence of both is an error.
	if (sFrontEnd.psIntermediate == nullptr && !bSource)
	{
		ReportErrorNoLocation(m_psList, "No source code supplied.\n");
		return false;
	}
	if (sFrontEnd.ui32SourceInformation != 0)
	{
		// Source information can only be made from the text. Without text the wish is dropped with
		// a warning and the compile goes on; with it, the flag below makes Run scan the source
		// even though an intermediate was supplied.
		if (!bSource)
		{
			ReportWarningNoLocation(m_psList, "No source code supplied. TURN OFF generating source information.\n");
			sFrontEnd.ui32SourceInformation = 0;
		}
		else
		{
			m_psPrivate->sParser.ui8FreshScan = 1;
		}
	}
	return true;
}

/* Step 4, stored tokens: the intermediate is outside input, so every
 * snapshot index is checked against what it holds. */
bool FrontEnd::ReadStoredTokens()
{
	const GLSLIntermediate *psIntermediate = m_psPrivate->sFrontEnd.psIntermediate;
	if (psIntermediate->ui32TokenCount == 0 || psIntermediate->psTokens == nullptr)
	{
		return Internal();
	}
	// One more than stored, for the end token that may have to be added.
	m_asTokens.reserve(psIntermediate->ui32TokenCount + 1);
	for (uint32_t i = 0; i < psIntermediate->ui32TokenCount; i++)
	{
		const GLSLIntermediateToken &sStored = psIntermediate->psTokens[i];
		GLSLToken sToken{};
		sToken.eKind = sStored.eKind;
		sToken.pszText = sStored.pszText != nullptr ? sStored.pszText : "";
		// The size includes the terminator: main gives 5.
		sToken.ui32TextSize = static_cast<uint32_t>(strlen(sToken.pszText)) + 1;
		if (sToken.eKind == GLSL_TOKEN_VERSION_MARKER)
		{
			// A version marker carries its version number in the line field; JoinUnits reads and
			// writes markers by the same rule.
			sToken.ui32Line = psIntermediate->ui32Version;
		}
		else if (sToken.eKind == GLSL_TOKEN_INTCONSTANT && !m_asTokens.empty() &&
		         m_asTokens.back().eKind == GLSL_TOKEN_EXTENSION_STATE_MARKER)
		{
			// An integer constant right after an extension state marker is an index into the
			// snapshots. With 5 snapshots the valid indices are 0 to 4, so a stored 7 ends the
			// compile with an error. Text that is not a number reads as 0.
			const unsigned long ulIndex = strtoul(sToken.pszText, nullptr, 10);
			if (ulIndex >= psIntermediate->ui32SnapshotCount || psIntermediate->paui32Snapshots == nullptr)
			{
				ReportErrorNoLocation(m_psList, "The stored shader refers to extension state %lu of %u.\n", ulIndex,
				                      psIntermediate->ui32SnapshotCount);
				return false;
			}
			// The line pointer is reused to carry the address of the snapshot's words. Nothing is
			// copied, so the intermediate must outlive the tokens.
			sToken.pszLineStart = reinterpret_cast<const char *>(psIntermediate->paui32Snapshots[ulIndex]);
		}
		m_asTokens.push_back(sToken);
	}
	// The parse needs an end token. The array cannot be empty here, because a count of zero was
	// refused above.
	if (m_asTokens.back().eKind != GLSL_TOKEN_END_OF_INPUT)
	{
		m_asTokens.push_back(GLSLToken{});
		m_asTokens.back().eKind = GLSL_TOKEN_END_OF_INPUT;
	}
	// The version and the extension sets come from the intermediate, since JoinUnits, which sets
	// them for scanned source, does not run on this path.
	m_psPrivate->sLanguage.ui32Version = psIntermediate->ui32Version;
	GLSLExtensionSets &sSets = m_psPrivate->sExtensions.sUnit.sSets;
	memcpy(sSets.aui32Enabled, psIntermediate->aui32EnabledExtensions, sizeof(sSets.aui32Enabled));
	memcpy(sSets.aui32Warn, psIntermediate->aui32WarnExtensions, sizeof(sSets.aui32Warn));
	return true;
}

/* Step 4, one unit of source. */
bool FrontEnd::ReadUnit(uint32_t ui32Unit)
{
	// The unit joins the list before any work is done on it, so an early return still leaves its
	// pool with an owner.
	m_apsUnits.emplace_back(new Unit);
	Unit &sUnit = *m_apsUnits.back();
	GLSLExtensionState &sUnitState = m_psPrivate->sExtensions.sUnit;
	// Each unit starts with an empty extension state. Records still held there are freed first,
	// because the assignment would lose their pointers.
	FreeExtensionStateRecords(&sUnitState);
	sUnitState = GLSLExtensionState{};

	uint32_t eLanguage = m_psCompiler->eLanguage;
	uint32_t ui32Version = 0;
	if (!DefaultLanguageVersion(eLanguage, &ui32Version))
	{
		return Internal();
	}
	GLSLToken *psScanned = nullptr;
	uint32_t ui32Scanned = 0;
	if (!ScanSource(m_psPrivate, m_psInfo->pppszStrings[ui32Unit], m_psInfo->pui32StringCounts[ui32Unit], &psScanned,
	                &ui32Scanned, sUnit.psPool.get(), &eLanguage, &ui32Version))
	{
		// The pointer starts as null, so this holds whether or not the scan had allocated its
		// array before failing.
		free(psScanned);
		return false;
	}
	// A supplied intermediate turns printing off even when its source is scanned afresh.
	const bool bPrint = m_psPrivate->sFrontEnd.psIntermediate == nullptr &&
	                    m_psCompiler->pfnPreprocessedSourcePrint != nullptr &&
	                    m_psCompiler->pvPreprocessedSourceData != nullptr;
	GLSLPreprocessor sPP{};
	GLSLPPToken *psFirst = nullptr;
	bool bResult = PreprocessUnit(&sPP, m_psPrivate, sUnit.psPool.get(), psScanned, ui32Scanned, bPrint, &psFirst);
	// The scanned array is finished with here, as the rest of the function works from the
	// preprocessor's own list.
	free(psScanned);
	// Ownership of the records passes to the unit. Blanking the shared state right after is what
	// stops the next unit's reset from freeing them a second time.
	sUnit.sState = sUnitState;
	sUnitState = GLSLExtensionState{};
	// Printing walks the list directly, because the kept tokens have lost the line ends and spaces
	// it needs.
	if (bResult && bPrint && !Failed())
	{
		UnitPrinter(m_psCompiler, sUnit.sState).Print(psFirst);
	}
	// Line ends and whitespace matter only until preprocessing is done; version markers and the
	// end of input stay, and JoinUnits relies on both.
	auto IsKept = [](const GLSLPPToken *psToken)
	{
		const uint32_t eKind = psToken->sToken.eKind;
		return psToken->ui8Skip == 0 && eKind != GLSL_TOKEN_LINE_END && eKind != GLSL_TOKEN_WHITESPACE;
	};
	// Counting first lets the array be allocated once at its exact size. Both loops do nothing
	// when preprocessing failed, so control still reaches the release at the end.
	size_t uKept = 0;
	for (const GLSLPPToken *psToken = psFirst; bResult && psToken != nullptr; psToken = psToken->psNext)
	{
		uKept += IsKept(psToken) ? 1u : 0u;
	}
	sUnit.asTokens.reserve(uKept);
	for (const GLSLPPToken *psToken = psFirst; bResult && psToken != nullptr; psToken = psToken->psNext)
	{
		if (!IsKept(psToken))
		{
			continue;
		}
		GLSLToken sToken = psToken->sToken;
		// The bad token is reported and still kept, so one pass names every invalid character of
		// the unit. The compile stops later, when Run tests for errors. The location is written
		// into the text because this report takes none.
		if (sToken.eKind == GLSL_TOKEN_INVALID_CHARACTER)
		{
			ReportErrorNoLocation(m_psList, "%d:%d:%d '%c' is an invalid character.\n",
			                      static_cast<int>(sToken.ui32String), static_cast<int>(sToken.ui32Line),
			                      static_cast<int>(sToken.ui32Column),
			                      sToken.pszText != nullptr ? sToken.pszText[0] : '?');
		}
		sToken.ui32Unit = ui32Unit;
		sUnit.asTokens.push_back(sToken);
	}
	// Called on failure as well, and only after the walks over the list are over.
	EndPreprocessing(&sPP);
	return bResult;
}

/* Step 5: one array of every unit's tokens. Where there are several units,
 * each starts with a version marker, so that the parse follows each unit's
 * own version; a lone unit keeps what preprocessing left. */
bool FrontEnd::JoinUnits()
{
	uint32_t ui32DefaultVersion = 0;
	if (!DefaultLanguageVersion(m_psCompiler->eLanguage, &ui32DefaultVersion))
	{
		return Internal();
	}
	const bool bMarkers = m_apsUnits.size() > 1;
	uint32_t ui32Version = 0;
	GLSLExtensionSets sUnion{};
	for (size_t u = 0; u < m_apsUnits.size(); u++)
	{
		const Unit &sUnit = *m_apsUnits[u];
		// The end token is required because the copy below cuts off the last token of all units
		// but the final one.
		if (sUnit.asTokens.empty() || sUnit.asTokens.back().eKind != GLSL_TOKEN_END_OF_INPUT)
		{
			return Internal();
		}
		const bool bLast = u + 1 == m_apsUnits.size();
		const bool bHasMarker = sUnit.asTokens.front().eKind == GLSL_TOKEN_VERSION_MARKER;
		if (bMarkers && !bHasMarker)
		{
			// Without a marker of its own, a unit would be parsed under the version of the unit
			// before it. The default version goes into the line field.
			GLSLToken sMarker{};
			sMarker.eKind = GLSL_TOKEN_VERSION_MARKER;
			sMarker.ui32Unit = static_cast<uint32_t>(u);
			sMarker.ui32Line = ui32DefaultVersion;
			m_asTokens.push_back(sMarker);
		}
		if (bHasMarker && sUnit.asTokens.front().ui32Line > ui32Version)
		{
			ui32Version = sUnit.asTokens.front().ui32Line;
		}
		/* The tokens are held once: a lone unit hands its array over, and
		 * each of several is released once it is copied. */
		if (!bMarkers && m_asTokens.empty())
		{
			// The unit's token array is empty from here on, which is why its front token is
			// examined earlier; its extension state is still intact for the union below.
			m_asTokens.swap(m_apsUnits[u]->asTokens);
		}
		else
		{
			// Only the last unit keeps its end token. Units of 5 and 4 tokens that already have
			// markers join as 4 + 4 = 8 tokens with a single end.
			m_asTokens.insert(m_asTokens.end(), sUnit.asTokens.begin(), sUnit.asTokens.end() - (bLast ? 0 : 1));
			// Swapping with an empty vector gives the memory back, which clear would not do.
			std::vector<GLSLToken>().swap(m_apsUnits[u]->asTokens);
		}
		for (uint32_t w = 0; w < GLSL_EXTENSION_WORDS; w++)
		{
			sUnion.aui32Enabled[w] |= sUnit.sState.sSets.aui32Enabled[w];
			sUnion.aui32Warn[w] |= sUnit.sState.sSets.aui32Warn[w];
			sUnion.aui32Used[w] |= sUnit.sState.sSets.aui32Used[w];
		}
		// The version is only ever raised here, so units of 130 and 330 are compiled as 330 unless
		// something higher was already set.
		if (sUnit.sState.ui32Version > m_psPrivate->sLanguage.ui32Version)
		{
			m_psPrivate->sLanguage.ui32Version = sUnit.sState.ui32Version;
		}
	}
	if (ui32Version > m_psPrivate->sLanguage.ui32Version)
	{
		m_psPrivate->sLanguage.ui32Version = ui32Version;
	}
	// ReadUnit left the shared state blank, so this overwrites no records that still need freeing.
	m_psPrivate->sExtensions.sUnit.sSets = sUnion;
	m_psPrivate->sExtensions.sUnit.ui32Version = m_psPrivate->sLanguage.ui32Version;
	return true;
}

/* Step 7: the stage must exist in the shader's version or by an extension. */
bool FrontEnd::CheckStage()
{
	const uint32_t ui32Version = m_psPrivate->sLanguage.ui32Version;
	const int iVersion = static_cast<int>(ui32Version);
	switch (m_psInfo->eShaderKind)
	{
	case GLSL_SHADER_GEOMETRY:
		// Either the version has the stage built in or one of these extensions must be enabled;
		// the tessellation and compute cases work the same way.
		if (Row(GLSL_ROW_GEOMETRY_SHADER) || Enabled(GLSL_EXT_ARB_GEOMETRY_SHADER4) ||
		    Enabled(GLSL_EXT_OES_GEOMETRY_SHADER) || Enabled(GLSL_EXT_EXT_GEOMETRY_SHADER))
		{
			return true;
		}
		ReportErrorNoLocation(m_psList, "Geometry shader is not present in %d, extension is required.\n", iVersion);
		break;
	case GLSL_SHADER_COMPUTE:
		if (Row(GLSL_ROW_COMPUTE_SHADER) || Enabled(GLSL_EXT_ARB_COMPUTE_SHADER))
		{
			return true;
		}
		ReportErrorNoLocation(m_psList, "Compute shader is not present in %d, extension is required.\n", iVersion);
		break;
	case GLSL_SHADER_TESSELLATION_CONTROL:
	case GLSL_SHADER_TESSELLATION_EVALUATION:
		if (Row(GLSL_ROW_TESSELLATION_SHADER) || Enabled(GLSL_EXT_ARB_TESSELLATION_SHADER) ||
		    Enabled(GLSL_EXT_OES_TESSELLATION_SHADER) || Enabled(GLSL_EXT_EXT_TESSELLATION_SHADER))
		{
			return true;
		}
		ReportErrorNoLocation(m_psList, "Tessellation %s shader is not present in %d, extension is required.\n",
		                      m_psInfo->eShaderKind == GLSL_SHADER_TESSELLATION_CONTROL ? "control" : "evaluation",
		                      iVersion);
		break;
	// The remaining stages need no version or extension here.
	default:
		return true;
	}
	// Reached only from the stages that failed above, so a missing stage gives two errors: the
	// specific one and this one.
	ReportErrorNoLocation(m_psList, "Unsupported shader type for this profile.\n");
	return false;
}

/* Steps 9 and 10. */
bool FrontEnd::PrepareBuiltIns()
{
	GLSLSymbolState &sSymbols = m_psPrivate->sSymbols;
	// The built-in table is kept across compiles and only reset, since declaring it again would
	// repeat the work for each shader.
	if (sSymbols.psBuiltInSymbolTable != nullptr)
	{
		return ASTBIResetBuiltInData(m_psPrivate, sSymbols.psBuiltInSymbolTable);
	}
	/* Ids recorded against a table that no longer exists mean nothing. */
	sSymbols.sModifiedBuiltIns.ui32Count = 0;
	GLSLSymbolTable *psTable =
		CreateSymbolTable(sSymbols.psSymbolTableList, "Built-in state", kBuiltInTableEntries, nullptr);
	if (psTable == nullptr)
	{
		return Internal();
	}
	if (!DeclareBuiltIns(m_psPrivate, psTable, m_asTokens.data(), m_psInfo->eShaderKind,
	                     &m_psCompiler->sBuiltInPrecisions, m_psCompiler->aiBuiltInLimits))
	{
		// Taken off the list before it is destroyed, so that the list does not keep a pointer to
		// freed memory.
		DetachSymbolTable(sSymbols.psSymbolTableList, psTable);
		DestroySymbolTable(psTable);
		return Internal();
	}
	// Stored only after every declaration succeeded, so the next compile does not find a
	// half-filled table and try to reset it.
	sSymbols.psBuiltInSymbolTable = psTable;
	return true;
}

/* Steps 11 and 12. */
bool FrontEnd::CreateProgram()
{
	// The built-in table becomes the parent, so it must be ready first. The member is set at once,
	// and a failure in a later step still leaves the caller a table to destroy.
	m_psProgram = CreateSymbolTable(m_psPrivate->sSymbols.psSymbolTableList, "Program", kProgramTableEntries,
	                                m_psPrivate->sSymbols.psBuiltInSymbolTable);
	if (m_psProgram == nullptr)
	{
		return Internal();
	}
	if (Row(GLSL_ROW_SEPARATE_GLOBAL_SCOPE))
	{
		// The global level and the two pushes belong together; change one and the other must
		// follow.
		m_psProgram->ui32GlobalLevel = 2;
		if (!PushScope(m_psProgram) || !PushScope(m_psProgram))
		{
			return Internal();
		}
	}
	// The stream borrows the joined array and the private state; it owns neither.
	m_sStream.psPrivateState = m_psPrivate;
	m_sStream.psTokens = m_asTokens.data();
	m_sStream.ui32TokenCount = static_cast<uint32_t>(m_asTokens.size());
	m_psContext =
		CreateParseContext(m_psCompiler, m_psInfo->eShaderKind, m_psProgram, &m_sStream, m_psInfo->ui32CompileOptions);
	if (m_psContext == nullptr)
	{
		return false;
	}
	m_psContext->ui32LanguageVersion = m_psPrivate->sLanguage.ui32Version;
	const GLSLExtensionSets &sSets = m_psPrivate->sExtensions.sUnit.sSets;
	// The parse works on its own copy of the enabled and warn sets. The used set is not copied, as
	// the parse marks its own uses and Run combines both later.
	memcpy(m_psContext->sExtensions.aui32Enabled, sSets.aui32Enabled, sizeof(sSets.aui32Enabled));
	memcpy(m_psContext->sExtensions.aui32Warn, sSets.aui32Warn, sizeof(sSets.aui32Warn));
	SetDefaultPrecisions();
	return true;
}

// Fragment shaders have their own float, int and sampler precisions, and all other stages take the
// vertex ones. Needs the parse context, so it runs last in CreateProgram.
void FrontEnd::SetDefaultPrecisions()
{
	const GLSLBuiltInPrecisions &sP = m_psCompiler->sBuiltInPrecisions;
	const bool bFragment = m_psInfo->eShaderKind == GLSL_SHADER_FRAGMENT;
	const uint32_t eSampler = bFragment ? sP.eFragmentSampler : sP.eVertexSampler;
	const struct
	{
		uint32_t eType;
		uint32_t ePrecision;
	} asDefaults[] = {
		{GLSL_TYPE_FLOAT, bFragment ? sP.eFragmentFloat : sP.eVertexFloat},
		{GLSL_TYPE_INT, bFragment ? sP.eFragmentInt : sP.eVertexInt},
		{GLSL_TYPE_ATOMIC_UINT, sP.eAtomicUint},
		{GLSL_TYPE_SAMPLER2D, eSampler},
		{GLSL_TYPE_SAMPLERCUBE, eSampler},
		{GLSL_TYPE_SAMPLEREXTERNAL, eSampler},
		{GLSL_TYPE_SAMPLEREXTERNAL2DY2YEXT, eSampler},
	};
	for (const auto &sDefault : asDefaults)
	{
		SetDefaultPrecision(m_psContext, sDefault.ePrecision, sDefault.eType);
	}
	// This sampler type gets a default only where the extension is enabled.
	if (Enabled(GLSL_EXT_EXT_SHADOW_SAMPLERS))
	{
		SetDefaultPrecision(m_psContext, eSampler, GLSL_TYPE_SAMPLER2DSHADOW);
	}
}

/* Step 14: the definitions go callees first, main last; parser sequences
 * (global declarations) come before all of them. */
bool FrontEnd::OrderDefinitions()
{
	GLSLSyntaxNode *psRoot = m_psContext->psRoot;
	// Gives each child of the root a sort key: 0 for empty places and global declarations, the
	// largest value for main, and something between for other functions. Any other kind of node is
	// refused, which turns into an internal error.
	auto Rank = [this](const GLSLSyntaxNode *psNode, uint64_t *pui64Rank)
	{
		if (psNode == nullptr)
		{
			*pui64Rank = 0;
			return true;
		}
		if (psNode->eKind == GLSL_NODE_PARSER_SEQUENCE)
		{
			*pui64Rank = 0;
			return true;
		}
		if (psNode->eKind != GLSL_NODE_FUNCTION)
		{
			return false;
		}
		if (psNode == m_psContext->psEntryPoint)
		{
			*pui64Rank = UINT64_MAX;
			return true;
		}
		const GLSLFunctionSymbol *psFunction =
			static_cast<const GLSLFunctionSymbol *>(GetSymbolDataById(m_psProgram, psNode->ui32SymbolId));
		// The key is 1 + (4294967295 - depth): depth 2 gives 4294967294 and depth 1 gives
		// 4294967295, so the deeper function comes first. Depth 0 gives 4294967296, still far
		// below main, and even the greatest depth gives 1, above the globals. The sum needs 64
		// bits.
		const uint32_t ui32Depth =
			psFunction != nullptr && psFunction->eKind == GLSL_SYMBOL_FUNCTION ? psFunction->ui32GreatestDepth : 0;
		/* Deeper callees first: descending depth is ascending rank. */
		*pui64Rank = 1u + (static_cast<uint64_t>(UINT32_MAX) - ui32Depth);
		return true;
	};
	// All keys are worked out before anything moves, so a refused node leaves the tree as it was.
	const uint32_t ui32Count = psRoot->ui32ChildCount;
	std::vector<std::pair<uint64_t, GLSLSyntaxNode *>> asRanked(ui32Count);
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		asRanked[i].second = psRoot->ppsChildren[i];
		if (!Rank(psRoot->ppsChildren[i], &asRanked[i].first))
		{
			return Internal();
		}
	}
	/* Stable, so that equal ranks keep their order. */
	std::stable_sort(asRanked.begin(), asRanked.end(),
	                 [](const std::pair<uint64_t, GLSLSyntaxNode *> &sA,
	                    const std::pair<uint64_t, GLSLSyntaxNode *> &sB) { return sA.first < sB.first; });
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		psRoot->ppsChildren[i] = asRanked[i].second;
	}
	return true;
}

/* The part of a symbol name before its first '@'. */
static size_t BaseNameLength(const char *pszName)
{
	// For shade@f1 the result is 5; a name without the sign counts in full.
	const char *pszAt = strchr(pszName, '@');
	return pszAt != nullptr ? static_cast<size_t>(pszAt - pszName) : strlen(pszName);
}

/* Functions never defined but reached, and subroutines with overloads. */
bool FrontEnd::CheckFunctions(GLSLSymbolTable *psTable)
{
	// Testing before the decrement lets an unsigned index run down to 0 and copes with an empty
	// table.
	for (uint32_t i = psTable->ui32EntryCount; i-- > 0;)
	{
		const GLSLSymbolEntry &sEntry = psTable->psEntries[i];
		const GLSLFunctionSymbol *psFunction = static_cast<const GLSLFunctionSymbol *>(sEntry.pvData);
		// The data pointer is cast before its kind is known, so this relies on eKind sitting at
		// the same place in every kind of symbol. Entries with id 0 are passed over.
		if (sEntry.ui32Id == 0 || psFunction == nullptr || psFunction->eKind != GLSL_SYMBOL_FUNCTION ||
		    sEntry.pszName == nullptr)
		{
			continue;
		}
		const char *pszName = psFunction->pszName != nullptr ? psFunction->pszName : sEntry.pszName;
		// A prototype alone is allowed as long as nothing marked it, and a parse-only compile does
		// not ask for bodies.
		if (psFunction->ui8PrototypeOnly && psFunction->ui32Mark != 0 && !m_psInfo->bParseOnly)
		{
			ReportErrorNoLocation(m_psList, "Function '%s' has no body.\n", pszName);
		}
		if (!psFunction->ui8SubroutineMark)
		{
			continue;
		}
		const size_t uBase = BaseNameLength(sEntry.pszName);
		for (uint32_t j = 0; j < psTable->ui32EntryCount; j++)
		{
			const GLSLSymbolEntry &sOther = psTable->psEntries[j];
			const GLSLFunctionSymbol *psOther = static_cast<const GLSLFunctionSymbol *>(sOther.pvData);
			// The lengths are compared before the text, so shade@f1 matches shade@vf4 but not
			// shadeAll@f1.
			if (j != i && sOther.ui32Id != 0 && sOther.pszName != nullptr && psOther != nullptr &&
			    psOther->eKind == GLSL_SYMBOL_FUNCTION && BaseNameLength(sOther.pszName) == uBase &&
			    strncmp(sOther.pszName, sEntry.pszName, uBase) == 0)
			{
				ReportErrorNoLocation(m_psList, "Overloaded function '%s' cannot be made a subroutine.\n", pszName);
				// One overload is enough; further ones would repeat the same error for this
				// function.
				break;
			}
		}
	}
	return true;
}

/* Step 14. */
bool FrontEnd::CheckProgram()
{
	// Most checks report and carry on, so one compile can show several faults of the program; the
	// error count decides at the end. Only a failed reordering and the two framebuffer-fetch
	// errors return early.
	const GLSLParseContext &sC = *m_psContext;
	const int32_t *pi32Limits = m_psCompiler->aiBuiltInLimits;
	const GLSLLayoutResults &sLayout = m_psPrivate->sLayout;
	const uint32_t eStage = m_psInfo->eShaderKind;
	if (!m_psInfo->bParseOnly)
	{
		if (eStage == GLSL_SHADER_VERTEX && (sC.ui32WriteFlags & GLSL_WRITE_POSITION) == 0 &&
		    !Row(GLSL_ROW_POSITION_WRITE_OPTIONAL))
		{
			ReportErrorNoLocation(m_psList, "gl_Position must be written by all paths through a vertex shader.\n");
		}
		if (eStage == GLSL_SHADER_COMPUTE)
		{
			uint64_t aui64Size[3];
			for (uint32_t i = 0; i < 3; i++)
			{
				// A dimension that was not declared counts as 1, so a declared 8 by 8 gives 64.
				aui64Size[i] = sLayout.aui8WorkGroupSizeDeclared[i] ? sLayout.aui32WorkGroupSize[i] : 1u;
			}
			// Multiplied in 64 bits: 65536 x 65536 x 1 is 4294967296, which would wrap to 0 in 32
			// bits and pass the limit.
			const uint64_t ui64Total = aui64Size[0] * aui64Size[1] * aui64Size[2];
			const int32_t i32Limit = pi32Limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_INVOCATIONS];
			// A negative limit is taken as 0, because converting it straight to unsigned would
			// turn it into a huge one.
			if (ui64Total > static_cast<uint64_t>(i32Limit < 0 ? 0 : i32Limit))
			{
				ReportErrorNoLocation(m_psList,
				                      "Work group size (%dx%dx%d = %lld) exceeds GL_MAX_COMPUTE_WORKGROUP_INVOCATIONS "
				                      "(%d).\n",
				                      static_cast<int>(aui64Size[0]), static_cast<int>(aui64Size[1]),
				                      static_cast<int>(aui64Size[2]), static_cast<long long>(ui64Total),
				                      static_cast<int>(i32Limit));
			}
		}
		if (sC.psEntryPoint == nullptr)
		{
			ReportErrorNoLocation(m_psList, "main() function is missing.\n");
		}
		if (m_psCompiler->eLanguage == GLSL_LANGUAGE_ES && (sC.ui32WriteFlags & GLSL_WRITE_FRAG_DEPTH) != 0 &&
		    sLayout.ui8EarlyFragmentTests)
		{
			ReportErrorNoLocation(m_psList, "gl_FragDepth cannot be written with early fragment tests enabled.\n");
		}
	}
	if (eStage == GLSL_SHADER_GEOMETRY)
	{
		// Geometry layouts are judged from entries of the limits array, not from the layout
		// results, and this is checked in a parse-only compile too.
		if (pi32Limits[GLSL_LIMIT_GEOMETRY_INPUT_PRIMITIVE] == 0)
		{
			ReportErrorNoLocation(m_psList, "At least one geometry shader must declare input layout.\n");
		}
		// Either an output primitive or a vertex count is enough; the error needs both to be
		// missing.
		if (pi32Limits[GLSL_LIMIT_GEOMETRY_OUTPUT_PRIMITIVE] == 0 && pi32Limits[GLSL_LIMIT_MAX_OUTPUT_VERTICES] == 0)
		{
			ReportErrorNoLocation(m_psList, "At least one geometry shader must declare output layout.\n");
		}
	}
	// Comes before OrderDefinitions, which sorts by the depth stored in each function symbol, and
	// before CheckFunctions, which reads their marks. Skipped when there is no main to start from.
	if (sC.psEntryPoint != nullptr)
	{
		uint32_t ui32Depth = 0;
		CheckCallDepth(m_psContext, sC.psEntryPoint->ui32SymbolId, true, &ui32Depth);
	}
	if (!OrderDefinitions())
	{
		return false;
	}
	// Walks up from the program table through its parents, so functions of the built-in table are
	// checked as well.
	for (GLSLSymbolTable *psTable = m_psProgram; psTable != nullptr; psTable = psTable->psParent)
	{
		CheckFunctions(psTable);
	}
	if (sLayout.ui8EarlyFragmentTests && sC.psUsedBuiltIns != nullptr)
	{
		for (uint32_t i = 0; i < sC.psUsedBuiltIns->ui32Count; i++)
		{
			const GLSLVariableSymbol *psVariable =
				static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(m_psProgram, sC.psUsedBuiltIns->pui32Ids[i]));
			// Ids that no longer resolve, or that belong to something other than a variable, are
			// ignored.
			if (psVariable == nullptr || psVariable->eKind != GLSL_SYMBOL_VARIABLE)
			{
				continue;
			}
			if (psVariable->ui32BuiltInVariableId == kBuiltInLastFragStencil)
			{
				ReportErrorNoLocation(m_psList, "gl_LastFragStencilARM may not be referenced in a shader with "
				                                "early_fragment_tests.\n");
				return false;
			}
			if (psVariable->ui32BuiltInVariableId == kBuiltInLastFragDepth)
			{
				ReportErrorNoLocation(m_psList, "gl_LastFragDepthARM may not be referenced in a shader with "
				                                "early_fragment_tests.\n");
				return false;
			}
		}
	}
	return !Failed();
}

/* Step 17: the outputs a tessellation-evaluation shader declares. */
void FrontEnd::CollectOutputs()
{
	GLSLCollectedOutput *psList =
		static_cast<GLSLCollectedOutput *>(calloc(kCollectedOutputLimit, sizeof(GLSLCollectedOutput)));
	if (psList == nullptr)
	{
		Internal();
		return;
	}
	// Handed to the compile info before it is filled, so whatever was collected belongs to the
	// caller even if a later name fails to copy.
	m_psInfo->psCollectedOutputs = psList;
	m_psInfo->ui32CollectedOutputCount = 0;
	uint32_t &ui32Count = m_psInfo->ui32CollectedOutputCount;
	auto Add = [&](const char *pszName, size_t uLength)
	{
		if (ui32Count == kCollectedOutputLimit)
		{
			return;
		}
		// The names are copied because those of the symbol table end with that table, while this
		// list stays with the caller.
		char *pszCopy = static_cast<char *>(malloc(uLength + 1));
		if (pszCopy == nullptr)
		{
			Internal();
			return;
		}
		memcpy(pszCopy, pszName, uLength);
		pszCopy[uLength] = '\0';
		// Numbering starts at 1: the first entry gets 1 and the last possible one 64.
		psList[ui32Count] = GLSLCollectedOutput{pszCopy, ui32Count + 1, 4};
		ui32Count++;
	};
	for (uint32_t i = 0; i < m_psProgram->ui32EntryCount; i++)
	{
		const GLSLSymbolEntry &sEntry = m_psProgram->psEntries[i];
		const GLSLVariableSymbol *psVariable = static_cast<const GLSLVariableSymbol *>(sEntry.pvData);
		if (sEntry.ui32Id == 0 || sEntry.pszName == nullptr || psVariable == nullptr ||
		    psVariable->eKind != GLSL_SYMBOL_VARIABLE)
		{
			continue;
		}
		const GLSLFullySpecifiedType &sType = psVariable->sType;
		const uint32_t eStorage = sType.eStorageQualifier;
		const bool bOutput = sType.eParameterDirection == kDirectionIn ||
		                     sType.eParameterDirection == kDirectionInOut || eStorage == GLSL_STORAGE_VERTEX_OUT ||
		                     eStorage == GLSL_STORAGE_TESS_EVALUATION_IN ||
		                     eStorage == GLSL_STORAGE_TESS_EVALUATION_CONST;
		if (!bOutput || eStorage == GLSL_STORAGE_NONE)
		{
			continue;
		}
		// Names that begin with the sign are not listed under their full name.
		if (sEntry.pszName[0] != '@')
		{
			Add(sEntry.pszName, strlen(sEntry.pszName));
		}
		// A block variable can add a second entry with only the part before the sign: Light@x is
		// listed as Light@x and as Light.
		if (sType.ui32NamedTypeId != 0 && psVariable->ui32BlockId != 0)
		{
			Add(sEntry.pszName, BaseNameLength(sEntry.pszName));
		}
	}
	for (uint32_t i = 0; m_psContext->psUsedBuiltIns != nullptr && i < m_psContext->psUsedBuiltIns->ui32Count; i++)
	{
		const GLSLVariableSymbol *psVariable = static_cast<const GLSLVariableSymbol *>(
			GetSymbolDataById(m_psProgram, m_psContext->psUsedBuiltIns->pui32Ids[i]));
		if (psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE &&
		    psVariable->ui32BuiltInVariableId == kBuiltInPerVertexOutBlock &&
		    psVariable->sType.eStorageQualifier == GLSL_STORAGE_TESS_EVALUATION_IN)
		{
			Add("gl_out", 6);
			// However often the block was used, gl_out is added once.
			break;
		}
	}
}

// Takes the tokens from the intermediate or from the source, then shares one path: built-ins,
// program table, parse, program checks, result flags and translation. Every step relies on what
// the earlier ones stored, and the first failure returns, leaving the destructor to clean up.
bool FrontEnd::Run(GLSLTranslationResult **ppsResult, uint32_t *pui32ResultFlags)
{
	if (!CheckSource())
	{
		return false;
	}
	GLSLFrontEndState &sFrontEnd = m_psPrivate->sFrontEnd;
	// Must follow CheckSource, which may have asked for a fresh scan.
	m_bStored = sFrontEnd.psIntermediate != nullptr && !m_psPrivate->sParser.ui8FreshScan;
	m_psPrivate->sParser.ui8StoredTokenStream = m_bStored ? 1 : 0;
	if (m_bStored)
	{
		if (!ReadStoredTokens())
		{
			return false;
		}
	}
	else
	{
		for (uint32_t u = 0; u < m_psInfo->ui32UnitCount; u++)
		{
			if (!ReadUnit(u))
			{
				return false;
			}
		}
		if (!JoinUnits())
		{
			return false;
		}
		/* Every reserved word is reported before the compile ends. */
		if (!ClassifyKeywords(m_psPrivate, m_asTokens.data(), static_cast<uint32_t>(m_asTokens.size())) ||
		    !CheckStage())
		{
			return false;
		}
	}
	// Errors that were reported without stopping their step, such as invalid characters, end the
	// compile here, before any table is made.
	if (Failed() || !PrepareBuiltIns() || !CreateProgram())
	{
		return false;
	}

	const int iParse = ParseTranslationUnit(&m_sStream, m_psContext);
	// The parser may have moved past the last token, so the index is held to the final one. Both
	// ways of filling the array leave at least an end token in it.
	const GLSLToken &sCurrent =
		m_asTokens[m_sStream.ui32NextToken < m_asTokens.size() ? m_sStream.ui32NextToken : m_asTokens.size() - 1];
	/* An extension counts as used when the keyword classification or a
	 * check of the parse relied on it. */
	const GLSLExtensionSets &sSets = m_psContext->sExtensions;
	const uint32_t *pui32Classified = m_psPrivate->sExtensions.sUnit.sSets.aui32Used;
	for (uint32_t e = 0; e < GLSL_EXTENSION_COUNT; e++)
	{
		const bool bUsed = IsExtensionBitSet(sSets.aui32Used, e) || IsExtensionBitSet(pui32Classified, e);
		// Done before the parse result is looked at, so these warnings appear for a shader with
		// syntax errors too.
		if (bUsed && IsExtensionBitSet(sSets.aui32Warn, e))
		{
			ReportWarning(m_psList, &sCurrent,
			              "WARNING: %s extension is used! (#warn has been set for this extension)\n",
			              g_asGLSLExtensions[e].pszName);
		}
	}
	/* Whole-program checks of a program that did not parse would only
	 * repeat what the syntax error said. */
	if (iParse != GLSL_PARSE_ACCEPTED)
	{
		// A parse that failed without reporting anything is counted as an internal error;
		// otherwise the caller would see a failure with all counters at zero.
		if (!Failed())
		{
			Internal();
		}
		return false;
	}
	if (m_psInfo->bProgramChecks)
	{
		if (m_psContext->psRoot == nullptr)
		{
			return Internal();
		}
		if (!CheckProgram())
		{
			return false;
		}
	}
	if (Failed())
	{
		return false;
	}
	// Success without a translation: the result pointer stays null, and RunGLSLFrontEnd destroys
	// the program table.
	if (m_psInfo->bParseOnly)
	{
		return true;
	}

	uint32_t ui32Flags = 0;
	if (m_psInfo->bResultFlagOption)
	{
		ui32Flags |= GLSL_RESULT_FLAG_REQUESTED;
	}
	if (m_psContext->ui8Discard)
	{
		ui32Flags |= GLSL_RESULT_FLAG_DISCARD;
		// Also kept in the private state, where RunGLSLFrontEnd clears it at the start of the next
		// compile.
		sFrontEnd.ui8Discard = 1;
	}
	if (m_psContext->ui32WriteFlags & GLSL_WRITE_FRAG_DEPTH)
	{
		ui32Flags |= GLSL_RESULT_FLAG_FRAG_DEPTH;
	}
	if (m_psContext->ui32WriteFlags & GLSL_WRITE_POINT_SIZE)
	{
		ui32Flags |= GLSL_RESULT_FLAG_POINT_SIZE;
	}
	// Set either by the parse itself or by the use of a built-in in the id range above.
	bool bDeclarationFlag = m_psContext->ui8DeclarationFlag != 0;
	for (uint32_t i = 0; m_psContext->psUsedBuiltIns != nullptr && i < m_psContext->psUsedBuiltIns->ui32Count; i++)
	{
		const GLSLVariableSymbol *psVariable = static_cast<const GLSLVariableSymbol *>(
			GetSymbolDataById(m_psProgram, m_psContext->psUsedBuiltIns->pui32Ids[i]));
		if (psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE &&
		    psVariable->ui32BuiltInVariableId >= kBuiltInDeclarationFlagFirst &&
		    psVariable->ui32BuiltInVariableId <= kBuiltInDeclarationFlagLast)
		{
			bDeclarationFlag = true;
		}
	}
	if (bDeclarationFlag)
	{
		ui32Flags |= GLSL_RESULT_FLAG_DECLARATION;
	}
	// The flags are added to what the caller's variable already holds, so the caller must
	// initialise it.
	if (pui32ResultFlags != nullptr)
	{
		*pui32ResultFlags |= ui32Flags;
	}
	// Copied before the pipeline runs, since it is handed the parse context with these words in
	// it.
	for (uint32_t i = 0; i < GLSL_LAYOUT_WORD_COUNT; i++)
	{
		m_psContext->aui32LayoutWords[i] =
			static_cast<uint32_t>(m_psCompiler->aiBuiltInLimits[GLSL_LAYOUT_WORD_FIRST_LIMIT + i]);
	}
	m_psResult = RunGLSLPipeline(m_psPrivate, m_psContext, m_psProgram);
	if (m_psResult == nullptr)
	{
		return Internal();
	}
	// Tokens that came from an intermediate are not captured again. For scanned source, the
	// capture borrows the joined tokens and the units' states, which both still exist here.
	if (!m_bStored)
	{
		std::vector<const GLSLExtensionState *> apsUnits;
		for (const std::unique_ptr<Unit> &psUnit : m_apsUnits)
		{
			apsUnits.push_back(&psUnit->sState);
		}
		const GLSLCaptureSource sSource{m_asTokens.data(), static_cast<uint32_t>(m_asTokens.size()), apsUnits.data(),
		                                static_cast<uint32_t>(apsUnits.size())};
		if (!CaptureGLSLIntermediate(m_psPrivate, sSource))
		{
			Internal();
		}
	}
	if (m_psInfo->eShaderKind == GLSL_SHADER_TESSELLATION_EVALUATION && m_psInfo->bCollectOutputs)
	{
		CollectOutputs();
	}
	*ppsResult = m_psResult;
	// May be false although the result is already set, for instance when the capture failed;
	// RunGLSLFrontEnd then cuts the result's link to the program table.
	return !Failed();
}

} // namespace

// Puts back only the variables whose ids are on the modified list, so a reused table costs no full
// rebuild. Whoever changes a built-in during a compile must therefore put its id on that list, or
// the change leaks into the next shader.
bool ASTBIResetBuiltInData(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psBuiltIns)
{
	GLSLSymbolIdList &sList = psPrivate->sSymbols.sModifiedBuiltIns;
	for (uint32_t i = 0; i < sList.ui32Count; i++)
	{
		const uint32_t ui32Id = sList.pui32Ids[i];
		GLSLVariableSymbol *psVariable = static_cast<GLSLVariableSymbol *>(GetSymbolDataById(psBuiltIns, ui32Id));
		// An id without data is noted on the console and skipped, whereas a missing name below
		// fails the compile.
		if (psVariable == nullptr)
		{
			printf("ASTBIResetBuiltInData: Failed to retrieve data for %08X\n", ui32Id);
			continue;
		}
		const char *pszName = GetSymbolNameById(psBuiltIns, ui32Id);
		if (pszName == nullptr)
		{
			return CountInternalError(psPrivate);
		}
		if (psVariable->eKind != GLSL_SYMBOL_VARIABLE)
		{
			continue;
		}
		psVariable->i32OuterArraySize = -1;
		// All use flags of the last shader are dropped. The prefix is 11 characters long, and
		// variables that carry it start out as written.
		psVariable->ui32UsageFlags =
			GLSL_VARIABLE_FLAG_BUILT_IN | (strncmp(pszName, "@returnval_", 11) == 0 ? GLSL_USE_WRITTEN : 0u);
		// This array takes its size from its uses, so the size a previous shader gave it is
		// cleared along with its state.
		if (psVariable->ui32BuiltInVariableId == kBuiltInTexCoord)
		{
			if (psVariable->sType.ui32ArrayDimensionCount != 0 && psVariable->sType.pi32ArraySizes != nullptr)
			{
				psVariable->sType.pi32ArraySizes[0] = -1;
			}
			psVariable->eArrayState = kArrayImplicitlySized;
		}
	}
	// Emptied only after the whole list was handled; an early return keeps the ids.
	sList.ui32Count = 0;
	return true;
}

// Prepares the private state for one compile, runs the front end inside an exception guard and
// settles who owns the program table. With a null list, result pointer or private state it returns
// false without a report, having nowhere to put one.
bool RunGLSLFrontEnd(GLSLShaderCompileInfo *psInfo, GLSLTranslationResult **ppsResult, uint32_t *pui32ResultFlags,
                     GLSLMessageList *psList)
{
	if (ppsResult != nullptr)
	{
		*ppsResult = nullptr;
	}
	GLSLCompilerContext *psCompiler = psInfo != nullptr ? psInfo->psCompilerContext : nullptr;
	GLSLCompilerPrivateState *psPrivate = psCompiler != nullptr ? psCompiler->psPrivateState : nullptr;
	if (psPrivate == nullptr || psList == nullptr || ppsResult == nullptr)
	{
		return false;
	}
	// Attached before anything can fail, because CountInternalError finds the list through the
	// private state.
	psPrivate->psMessageList = psList;
	psPrivate->sFrontEnd.ui8Discard = 0;
	psPrivate->sLanguage.ui8ESForced = 0;
	psPrivate->sFrontEnd.ui8PerSample = psInfo->bPerSample;
	if (!psCompiler->bInitialised)
	{
		CountInternalError(psPrivate);
		return false;
	}
	// Cleared for each compile; CheckSource sets it again when needed.
	psPrivate->sParser.ui8FreshScan = 0;
	psPrivate->sFrontEnd.psIntermediate = psInfo->bIntermediateSupplied ? psInfo->psIntermediate : nullptr;
	/* The translator restores from the caller's intermediate, which it only
	 * reads; a translation an earlier compile saved and nobody took goes. */
	GLSLPipelineSettings &sPipeline = psPrivate->sPipeline;
	// The old flag tells who owns the old pointer: if it is set, the intermediate belongs to an
	// earlier caller and must not be freed. The test therefore has to come before the two fields
	// are overwritten.
	if (!sPipeline.ui8CompileFromIntermediate)
	{
		GLSLFreeIntermediate(&sPipeline.psIntermediate);
	}
	sPipeline.ui8CompileFromIntermediate = psInfo->bIntermediateSupplied ? 1 : 0;
	sPipeline.psIntermediate =
		psInfo->bIntermediateSupplied ? const_cast<GLSLIntermediate *>(psInfo->psIntermediate) : nullptr;

	bool bResult = false;
	GLSLSymbolTable *psProgram = nullptr;
	try
	{
		// The object lives only inside this block, so its destructor frees the parse context while
		// the program table still exists.
		FrontEnd sFrontEnd(psInfo, psCompiler, psList);
		bResult = sFrontEnd.Run(ppsResult, pui32ResultFlags);
		psProgram = sFrontEnd.ProgramTable();
	}
	catch (const std::bad_alloc &)
	{
		// Running out of memory in a container becomes an ordinary failed compile, and no
		// allocation exception gets past this function.
		CountInternalError(psPrivate);
		bResult = false;
	}
	bResult = bResult && psList->ui32ErrorCount == 0 && psList->ui32InternalErrorCount == 0;
	/* The program table goes with the translation; otherwise it ends here. */
	if ((!bResult || psInfo->bParseOnly) && psProgram != nullptr)
	{
		// A result can exist even though the compile failed; its table pointer is cleared so that
		// it does not refer to the table destroyed below.
		if (*ppsResult != nullptr)
		{
			(*ppsResult)->symbolTable = nullptr;
		}
		DetachSymbolTable(psPrivate->sSymbols.psSymbolTableList, psProgram);
		DestroySymbolTable(psProgram);
	}
	return bResult;
}
