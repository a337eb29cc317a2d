/* A shader's declarations parsed with the declaration actions, for the
 * layout and declaration tests. */
#ifndef GLINTOR_DECLARATION_FIXTURE_H
#define GLINTOR_DECLARATION_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "glsl/declarations.h"
#include "glsl/keywords.h"
#include "glsl/parser.h"
#include "glsl/scanner.h"
#include "glsl/symbol_records.h"
#include "glsl/symbol_table.h"
#include "test_support.h"

/* Owns everything one parse needs: compile state, string pool, tokens, a built-in table, a program
   table and a parse context. A test builds a run, may adjust limits, settings or default
   precisions, calls Parse and then reads messages and symbols. Symbols come from psTable and must
   not be used once the run is gone. */
struct DeclarationRun
{
	CompileState sState;
	GLSLStringPool sPool{};
	GLSLToken *psScanned = nullptr;
	/* The scanned tokens without whitespace and line ends. sStream points into this vector. */
	std::vector<GLSLToken> asTokens;
	GLSLSymbolTable *psBuiltIns = nullptr;
	GLSLSymbolTable *psTable = nullptr;
	GLSLTokenStream sStream{};
	GLSLParseContext *psContext = nullptr;

	/* A compile of the stage with the listed extensions enabled and small,
	 * round limits. */
	DeclarationRun(uint32_t eLanguage, uint32_t ui32Version, uint32_t eStage,
	               std::initializer_list<uint32_t> aui32Extensions = {})
		: sState(eLanguage, ui32Version)
	{
		int32_t *pi32Limits = sState.sContext.aiBuiltInLimits;
		pi32Limits[GLSL_LIMIT_MAX_COMBINED_TEXTURE_IMAGE_UNITS] = 4;
		pi32Limits[GLSL_LIMIT_MAX_LOCATIONS] = 16;
		pi32Limits[GLSL_LIMIT_MAX_COMBINED_ATOMIC_COUNTERS] = 8;
		pi32Limits[GLSL_LIMIT_MAX_ATOMIC_COUNTER_BINDINGS] = 4;
		pi32Limits[GLSL_LIMIT_MAX_ATOMIC_COUNTER_BUFFER_SIZE] = 32;
		pi32Limits[GLSL_LIMIT_MAX_GEOMETRY_SHADER_INVOCATIONS] = 32;
		pi32Limits[GLSL_LIMIT_MAX_VERTEX_STREAMS] = 4;
		pi32Limits[GLSL_LIMIT_MAX_IMAGE_UNITS] = 8;
		/* The work group size limit takes three consecutive entries, one for each dimension, hence
		   the + 0 to + 2. */
		pi32Limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + 0] = 1024;
		pi32Limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + 1] = 1024;
		pi32Limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + 2] = 64;
		pi32Limits[GLSL_LIMIT_MAX_PATCH_VERTICES] = 32;
		pi32Limits[GLSL_LIMIT_MAX_VIEWS] = 4;
		pi32Limits[GLSL_LIMIT_MAX_UNIFORM_BUFFER_BINDINGS] = 24;
		pi32Limits[GLSL_LIMIT_MAX_SHADER_STORAGE_BUFFER_BINDINGS] = 8;
		sState.sPrivate.ui32Version = ui32Version;
		/* Zeroed memory makes an empty list. It has to exist before the two tables, which are
		   created in it. */
		sState.sPrivate.psSymbolTableList = static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
		/* Comes first because psTable is created on top of it; the destructor takes the two down
		   in the opposite order. */
		psBuiltIns = CreateSymbolTable(sState.sPrivate.psSymbolTableList, "Built-in state", 64, nullptr);
		psTable = CreateSymbolTable(sState.sPrivate.psSymbolTableList, "Program", 64, psBuiltIns);
		/* The context gets the stream's address while the stream is still empty; Parse fills it in
		   later. */
		psContext = CreateParseContext(&sState.sContext, eStage, psTable, &sStream, 0);
		psContext->ui32LanguageVersion = ui32Version;
		/* Lets ES sources leave out precision statements. A test about missing precisions sets the
		   entry back to GLSL_PRECISION_NONE before it parses. */
		for (uint32_t &ePrecision : psContext->aeDefaultPrecisions)
		{
			ePrecision = GLSL_PRECISION_HIGH;
		}
		for (uint32_t ui32Extension : aui32Extensions)
		{
			/* The enabled set is an array of 32-bit words: extension 37, for example, is bit 5 of
			   word 1. */
			psContext->sExtensions.aui32Enabled[ui32Extension / 32] |= 1u << (ui32Extension % 32);
		}
	}
	/* Scratch list and context go before the tables they work on, and the table list goes last of
	   the symbol data, after both of its tables. */
	~DeclarationRun()
	{
		FreeParserScratchList(&sStream);
		FreeParseContext(psContext);
		DestroySymbolTable(psTable);
		DestroySymbolTable(psBuiltIns);
		FreeSymbolTableList(sState.sPrivate.psSymbolTableList);
		free(psScanned);
		FreeStringPool(&sPool);
	}
	/* A copy would free the same pointers twice, and its context would still refer to the first
	   run's stream and state. */
	DeclarationRun(const DeclarationRun &) = delete;
	DeclarationRun &operator=(const DeclarationRun &) = delete;

	int32_t &Limit(uint32_t ui32Entry) { return sState.sContext.aiBuiltInLimits[ui32Entry]; }

	/* Scans, classifies and parses the source (no directives). */
	int Parse(const char *pszSource)
	{
		uint32_t ui32Count = 0;
		/* ScanSource takes language and version by address, so it gets copies and the run's own
		   values stay as constructed. */
		uint32_t eLanguage = sState.sContext.eLanguage;
		uint32_t ui32Version = sState.sPrivate.ui32Version;
		const char *apszStrings[] = {pszSource};
		/* Parse may be called again on one run. Only the tokens are replaced; symbols, messages
		   and context state carry over, so a later source sees earlier declarations. */
		free(psScanned);
		psScanned = nullptr;
		asTokens.clear();
		EXPECT_TRUE(ScanSource(&sState.sPrivate, apszStrings, 1, &psScanned, &ui32Count, &sPool, &eLanguage, &ui32Version));
		for (uint32_t i = 0; i < ui32Count; i++)
		{
			if (psScanned[i].eKind != GLSL_TOKEN_WHITESPACE && psScanned[i].eKind != GLSL_TOKEN_LINE_END)
			{
				asTokens.push_back(psScanned[i]);
			}
		}
		/* The scan starts the unit's extension state afresh; the keywords see the compile's. */
		for (uint32_t i = 0; i < GLSL_EXTENSION_WORDS; i++)
		{
			sState.sPrivate.sExtensionState.sSets.aui32Enabled[i] |= psContext->sExtensions.aui32Enabled[i];
		}
		ClassifyKeywords(&sState.sPrivate, asTokens.data(), static_cast<uint32_t>(asTokens.size()));
		sStream.psPrivateState = &sState.sPrivate;
		/* Taken only after the filter loop is done, since push_back may move the vector's storage
		   and leave an earlier pointer dangling. */
		sStream.psTokens = asTokens.data();
		sStream.ui32TokenCount = static_cast<uint32_t>(asTokens.size());
		sStream.ui32NextToken = 0;
		return ParseTranslationUnit(&sStream, psContext);
	}

	/* Joins all recorded messages in order, labels and locations included, so comparing with an
	   empty text checks that nothing was reported. */
	std::string Messages() const
	{
		std::string sText;
		for (uint32_t i = 0; i < sState.sList.ui32MessageCount; i++)
		{
			sText += MessageText(sState.sList, i);
		}
		return sText;
	}

	uint32_t InternalErrors() const { return sState.sList.ui32InternalErrorCount; }

	/* The lookup returns an untyped record, so its kind is checked before it is handed out. A name
	   that belongs to a struct or function gives null, just like an unknown name. */
	GLSLVariableSymbol *Variable(const char *pszName)
	{
		void *pvData = FindSymbolByName(psTable, pszName, nullptr, false);
		GLSLVariableSymbol *psVariable = static_cast<GLSLVariableSymbol *>(pvData);
		return psVariable != nullptr && psVariable->eKind == GLSL_SYMBOL_VARIABLE ? psVariable : nullptr;
	}

	/* Takes the name under which the table stores the struct, such as "A@uniform@struct_def" for
	   uniform block A, and not the name in the source. */
	GLSLStructSymbol *Struct(const char *pszInternalName)
	{
		GLSLStructSymbol *psStruct = static_cast<GLSLStructSymbol *>(FindSymbolByName(psTable, pszInternalName, nullptr, false));
		return psStruct != nullptr && psStruct->eKind == GLSL_SYMBOL_STRUCT ? psStruct : nullptr;
	}

	/* The set entry of the layout id on a variable, or NULL. */
	const GLSLLayoutEntry *Entry(const char *pszName, uint32_t eLayoutId)
	{
		const GLSLVariableSymbol *psVariable = Variable(pszName);
		return psVariable != nullptr ? FindLayoutQualifierEntry(eLayoutId, psVariable->sType.ui32LayoutEntryCount,
		                                                        psVariable->sType.psLayoutEntries, true)
		                             : nullptr;
	}
};

/* One source with the messages it must give, for tables of cases. */
struct SourceCase
{
	const char *pszSource;
	const char *pszMessages;
};

/* One source parsed for a language, version, stage and set of enabled
 * extensions, with the messages it must give. */
struct StageCase
{
	uint32_t eLanguage;
	uint32_t ui32Version;
	uint32_t eStage;
	/* A view of an array that the list does not own. Cases are therefore written directly in the
	   RunCases call and not kept beyond it. */
	std::initializer_list<uint32_t> aui32Extensions;
	const char *pszSource;
	const char *pszMessages;
};

inline void RunCases(std::initializer_list<StageCase> asCases)
{
	for (const StageCase &sCase : asCases)
	{
		/* A fresh run for each case keeps symbols, messages and layout defaults of one source from
		   reaching the next. */
		DeclarationRun sRun(sCase.eLanguage, sCase.ui32Version, sCase.eStage, sCase.aui32Extensions);
		sRun.Parse(sCase.pszSource);
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sCase.pszSource;
	}
}

#endif /* GLINTOR_DECLARATION_FIXTURE_H */
