/* Source text through the scanner, the preprocessor, the keyword
 * classification and the parser, as the front-end driver runs them. */
#ifndef GLINTOR_FRONT_END_FIXTURE_H
#define GLINTOR_FRONT_END_FIXTURE_H

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "glsl/builtin_decls/builtin_declarations.h"
#include "glsl/parse/parser.h"
#include "glsl/pp/preprocessor.h"
#include "glsl/scan/keywords.h"
#include "glsl/scan/scanner.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/symbol_table.h"
#include "test_support.h"

/* Takes source strings through the front end in two stages. The constructor scans and preprocesses
   them and leaves the surviving tokens in asTokens; Parse then classifies those tokens in place,
   builds symbol tables and a parse context for one parse, and returns the parser's result. Both
   stages share sState, whose message list gathers what they report. Parse reads fnInspect and
   ui32CompileOptions, so they must be set before it is called. The scanned tokens, the
   preprocessor state and the string pool belong to the object until it is destroyed. */
struct FrontEndRun
{
	CompileState sState;
	GLSLStringPool sPool{};
	GLSLToken *psScanned = nullptr;
	uint32_t ui32Scanned = 0;
	GLSLPreprocessor sPP{};
	GLSLPPToken *psList = nullptr;
	bool bScanned = false;
	bool bPreprocessed = false;
	std::vector<GLSLToken> asTokens;   /* what the parser sees */
	uint32_t ui32CompileOptions = 0;
	/* Called after the parse, while its symbols and tree still exist. */
	std::function<void(GLSLParseContext *)> fnInspect;

	explicit FrontEndRun(const std::vector<const char *> &apszStrings, uint32_t eLanguage = GLSL_LANGUAGE_DESKTOP,
	                     bool bRecord = false)
		: sState(eLanguage, eLanguage == GLSL_LANGUAGE_ES ? 100 : 110)
	{
		sState.sPrivate.sSymbols.psSymbolTableList =
			static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
		/* The scan gets these two by address, and they end with the constructor; Parse reads the
		   version from sPrivate.sLanguage instead. */
		uint32_t eLang = eLanguage;
		uint32_t ui32Version = eLanguage == GLSL_LANGUAGE_ES ? 100 : 110;
		bScanned = ScanSource(&sState.sPrivate, apszStrings.data(), static_cast<uint32_t>(apszStrings.size()),
		                      &psScanned, &ui32Scanned, &sPool, &eLang, &ui32Version);
		/* After a failed scan bPreprocessed stays false and asTokens stays empty. The destructor
		   still runs, so sPP must be one that EndPreprocessing accepts, which is why it starts
		   zeroed. */
		if (!bScanned)
		{
			return;
		}
		bPreprocessed = PreprocessUnit(&sPP, &sState.sPrivate, &sPool, psScanned, ui32Scanned, bRecord, &psList);
		for (const GLSLPPToken *psToken = psList; psToken != nullptr; psToken = psToken->psNext)
		{
			const uint32_t eKind = psToken->sToken.eKind;
			/* Tokens marked as skipped, such as those in an excluded #if group, stay in psList but
			   are not copied. Version and extension markers are kept, so they count in the indices
			   of asTokens. */
			if (psToken->ui8Skip == 0 && eKind != GLSL_TOKEN_WHITESPACE && eKind != GLSL_TOKEN_LINE_END)
			{
				asTokens.push_back(psToken->sToken);
			}
		}
	}
	~FrontEndRun()
	{
		EndPreprocessing(&sPP);
		FreeSymbolTableList(sState.sPrivate.sSymbols.psSymbolTableList);
		free(sState.sPrivate.sSymbols.sModifiedBuiltIns.pui32Ids);
		free(psScanned);
		FreeStringPool(&sPool);
	}
	/* The destructor frees raw pointers, so a copy would free them twice. */
	FrontEndRun(const FrontEndRun &) = delete;
	FrontEndRun &operator=(const FrontEndRun &) = delete;

	/* The surviving tokens' texts, separated by blanks (markers as "<v>" and "<x>"). */
	std::string Text() const
	{
		std::string sText;
		for (const GLSLToken &sToken : asTokens)
		{
			if (sToken.eKind == GLSL_TOKEN_END_OF_INPUT)
			{
				continue;
			}
			if (!sText.empty())
			{
				sText += ' ';
			}
			if (sToken.eKind == GLSL_TOKEN_VERSION_MARKER)
			{
				sText += "<v" + std::to_string(sToken.ui32Line) + ">";
			}
			else if (sToken.eKind == GLSL_TOKEN_EXTENSION_STATE_MARKER)
			{
				sText += "<x>";
			}
			else
			{
				/* Appending a null pointer to a std::string is undefined, so a token without text
				   shows as "?". */
				sText += sToken.pszText != nullptr ? sToken.pszText : "?";
			}
		}
		return sText;
	}

	std::string Messages() const { return AllMessages(sState.sList); }

	/* Classifies the surviving tokens and parses them with an empty program
	 * table; with bBuiltIns the table's parent holds the stage's built-ins,
	 * declared as the driver declares them (small, round limits). */
	int Parse(uint32_t eStage, bool bBuiltIns = true)
	{
		GLSLSymbolTableList *psTables = sState.sPrivate.sSymbols.psSymbolTableList;
		/* Fails before any table exists, so there is nothing to release on this path. */
		if (!ClassifyKeywords(&sState.sPrivate, asTokens.data(), static_cast<uint32_t>(asTokens.size())))
		{
			return -1;
		}
		GLSLSymbolTable *psBuiltIns = nullptr;
		if (bBuiltIns)
		{
			static const struct
			{
				uint32_t eEntry;
				int32_t i32Value;
			} kLimits[] = {{GLSL_LIMIT_MAX_TEXTURE_COORDS, 8}, {GLSL_LIMIT_MAX_CLIP_DISTANCES, 8},
			               {GLSL_LIMIT_MAX_DRAW_BUFFERS, 4},   {GLSL_LIMIT_MAX_LIGHTS, 8},
			               {GLSL_LIMIT_MAX_TEXTURE_UNITS, 8},  {GLSL_LIMIT_MAX_LOCATIONS, 16}};
			int32_t *pi32Limits = sState.sContext.aiBuiltInLimits;
			for (const auto &sLimit : kLimits)
			{
				pi32Limits[sLimit.eEntry] = sLimit.i32Value;
			}
			psBuiltIns = CreateSymbolTable(psTables, "Built-in state", 200, nullptr);
			if (!DeclareBuiltIns(&sState.sPrivate, psBuiltIns, asTokens.data(), eStage,
			                     &sState.sContext.sBuiltInPrecisions, pi32Limits))
			{
				DestroySymbolTable(psBuiltIns);
				return -1;
			}
		}
		GLSLSymbolTable *psTable = CreateSymbolTable(psTables, "Program", 250, psBuiltIns);
		GLSLTokenStream sStream{};
		sStream.psPrivateState = &sState.sPrivate;
		sStream.psTokens = asTokens.data();
		sStream.ui32TokenCount = static_cast<uint32_t>(asTokens.size());
		GLSLParseContext *psContext =
			CreateParseContext(&sState.sContext, eStage, psTable, &sStream, ui32CompileOptions);
		psContext->ui32LanguageVersion = sState.sPrivate.sLanguage.ui32Version;
		/* The defaults a driver declares: high for every type that takes one. */
		SetDefaultPrecision(psContext, GLSL_PRECISION_HIGH, GLSL_TYPE_FLOAT);
		SetDefaultPrecision(psContext, GLSL_PRECISION_HIGH, GLSL_TYPE_INT);
		/* Relies on the sampler types and the atomic counter type being consecutive enum values,
		   both ends included. */
		for (uint32_t eType = GLSL_TYPE_FIRST_SAMPLER; eType <= GLSL_TYPE_ATOMIC_UINT; eType++)
		{
			SetDefaultPrecision(psContext, GLSL_PRECISION_HIGH, eType);
		}
		const int iResult = ParseTranslationUnit(&sStream, psContext);
		/* Has to come before the calls below, which free the context and both tables. */
		if (fnInspect)
		{
			fnInspect(psContext);
		}
		FreeParserScratchList(&sStream);
		FreeParseContext(psContext);
		/* Each table leaves the list before it is destroyed, so the destructor's
		   FreeSymbolTableList does not meet it again. The program table goes first because the
		   built-in table is its parent. */
		DetachSymbolTable(psTables, psTable);
		DestroySymbolTable(psTable);
		if (psBuiltIns != nullptr)
		{
			DetachSymbolTable(sState.sPrivate.sSymbols.psSymbolTableList, psBuiltIns);
			DestroySymbolTable(psBuiltIns);
		}
		return iResult;
	}
};

#endif /* GLINTOR_FRONT_END_FIXTURE_H */
