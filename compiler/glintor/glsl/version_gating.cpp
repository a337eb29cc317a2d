/*
 * Decides whether a GLSL feature may be used at a shader's language version, and words the message
 * when it may not. A feature's word packs the versions that introduced, deprecated and removed it;
 * a row table holds one such word for desktop GLSL and one for ES. GetVersionAvailability turns a
 * word into a verdict, on which both the yes-or-no queries and the formatted messages rest.
 * Separate functions check and default the language version itself, and one of them also resets
 * the extension state.
 */
#include "glsl/version_gating.h"

#include <cstddef>

#include "api/info_log.h"
#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/fixed_numbering.h"
#include "glsl/parse/parse_context.h"
#include "glsl_compiler.h"

/* Desktop word, ES word and the row's own number. */
const GLSLVersionRowWords g_asGLSLVersionRows[GLSL_VERSION_ROW_COUNT] = {
#define GLSL_VERSION_ROW(number, name, desktop, es) {desktop, es, number},
#include "glsl/version_rows.def"
#undef GLSL_VERSION_ROW
};

namespace
{
// The row numbers are expanded a second time as constants so that the compiler can check them.
// Rows are fetched by index, so a row out of order would silently answer for another feature.
constexpr uint32_t kaui32RowNumbers[] = {
#define GLSL_VERSION_ROW(number, name, desktop, es) number,
#include "glsl/version_rows.def"
#undef GLSL_VERSION_ROW
};
static_assert(sizeof(kaui32RowNumbers) / sizeof(kaui32RowNumbers[0]) == GLSL_VERSION_ROW_COUNT, "one entry per row");
static_assert(IsNumberedInOrder(kaui32RowNumbers, 0), "each row's position is its number");
} // namespace

// The order of the tests matters, and a 0 for deprecation or removal means that it never happens.
// With introduced 110, deprecated 130 and removed 420, version 100 needs a later version, 120 is
// available, 130 is deprecated and 420 is removed.
uint32_t GetVersionAvailability(uint32_t ui32Version, uint32_t ui32ContextVersion, uint32_t ui32Word)
{
	const uint32_t ui32Introduced = VersionIntroduced(ui32Word);
	const uint32_t ui32Deprecated = VersionDeprecated(ui32Word);
	const uint32_t ui32Removed = VersionRemoved(ui32Word);

	if (ui32Removed != 0 && ui32Version >= ui32Removed)
	{
		return GLSL_AVAILABILITY_REMOVED;
	}
	if (ui32Introduced == 0)
	{
		return GLSL_AVAILABILITY_NOT_IN_LANGUAGE;
	}
	if (ui32Version < ui32Introduced)
	{
		return GLSL_AVAILABILITY_NEEDS_LATER_VERSION;
	}
	if (ui32Deprecated != 0 && ui32Version >= ui32Deprecated)
	{
		// The context version decides whether a deprecated feature still passes: with deprecation
		// at 130, a context of 120 accepts it and a context of 130 refuses it.
		return ui32ContextVersion < ui32Deprecated ? GLSL_AVAILABILITY_DEPRECATED_ACCEPTED
		                                           : GLSL_AVAILABILITY_DEPRECATED_REFUSED;
	}
	return GLSL_AVAILABILITY_AVAILABLE;
}

uint32_t VersionRowWord(uint32_t eLanguage, uint32_t ui32Row)
{
	// Guards the table index below. A row out of range gets the same empty word as an unknown
	// language.
	if (ui32Row >= GLSL_VERSION_ROW_COUNT)
	{
		return GLSL_VERSION_NONE;
	}
	switch (eLanguage)
	{
	case GLSL_LANGUAGE_DESKTOP:
		return g_asGLSLVersionRows[ui32Row].ui32Desktop;
	case GLSL_LANGUAGE_ES:
		return g_asGLSLVersionRows[ui32Row].ui32ES;
	default:
		return GLSL_VERSION_NONE;
	}
}

bool IsVersionRowAvailableFor(uint32_t eLanguage, uint32_t ui32Version, uint32_t ui32ContextVersion, uint32_t ui32Row)
{
	return IsAvailabilityUsable(GetVersionAvailability(ui32Version, ui32ContextVersion, VersionRowWord(eLanguage, ui32Row)));
}

// The shader's own version comes from the parse context, while language and context version come
// from the compiler context.
bool IsVersionRowAvailable(const GLSLParseContext *psContext, uint32_t ui32Row)
{
	const GLSLCompilerContext *psCompiler = psContext->psCompilerContext;
	return IsVersionRowAvailableFor(psCompiler->eLanguage, psContext->ui32LanguageVersion, psCompiler->ui32ContextVersion,
	                                ui32Row);
}

static const uint32_t kDesktopVersions[] = {100, 110, 120, 130, 140, 150, 330, 400, 410, 420, 430, 440, 450};
static const uint32_t kESVersions[] = {100, 300, 310, 320};

template <size_t N>
static bool IsListed(const uint32_t (&aui32List)[N], uint32_t ui32Version)
{
	for (uint32_t ui32Listed : aui32List)
	{
		if (ui32Listed == ui32Version)
		{
			return true;
		}
	}
	return false;
}

// Both extension sets are cleared before the version is examined, so an unknown version leaves
// them empty. Calling this later in a parse would discard the extensions enabled so far.
bool IsKnownLanguageVersion(uint32_t eLanguage, uint32_t ui32Version, GLSLExtensionState *psState)
{
	for (uint32_t i = 0; i < GLSL_EXTENSION_WORDS; i++)
	{
		psState->sSets.aui32Enabled[i] = 0;
		psState->sSets.aui32Used[i] = 0;
	}

	bool bKnown;
	switch (eLanguage)
	{
	case GLSL_LANGUAGE_DESKTOP:
		bKnown = IsListed(kDesktopVersions, ui32Version);
		break;
	case GLSL_LANGUAGE_ES:
		bKnown = IsListed(kESVersions, ui32Version);
		break;
	default:
		bKnown = false;
		break;
	}
	if (bKnown)
	{
		// Extensions are stored 32 to a word: number 37 would be bit 5 of word 1.
		psState->sSets.aui32Enabled[GLSL_EXT_ZUL_PRECISION / 32] |= 1u << (GLSL_EXT_ZUL_PRECISION % 32);
	}
	return bKnown;
}

bool IsSupportedLanguageVersion(uint32_t eLanguage, uint32_t ui32MinVersion, uint32_t ui32MaxVersion,
                                uint32_t ui32Version)
{
	// For ES the minimum and maximum are ignored and the fixed list alone decides.
	if (eLanguage == GLSL_LANGUAGE_ES)
	{
		return IsListed(kESVersions, ui32Version);
	}
	// A maximum of 0 means no upper bound.
	if (ui32Version < ui32MinVersion || (ui32MaxVersion != 0 && ui32Version > ui32MaxVersion))
	{
		return false;
	}
	const uint32_t *pui32Supported = nullptr;
	GLSLGetSupportedLanguageVersions(&pui32Supported);
	// The list ends with a 0 entry, so version 0 can never match.
	for (; *pui32Supported != 0; pui32Supported++)
	{
		if (*pui32Supported == ui32Version)
		{
			return true;
		}
	}
	return false;
}

// For an unknown language the result is false and *pui32Version keeps its old value.
bool DefaultLanguageVersion(uint32_t eLanguage, uint32_t *pui32Version)
{
	switch (eLanguage)
	{
	case GLSL_LANGUAGE_DESKTOP:
		*pui32Version = 110;
		return true;
	case GLSL_LANGUAGE_ES:
		*pui32Version = 100;
		return true;
	default:
		return false;
	}
}

// Returns -1 for a refused feature, 1 for a deprecated one that is still accepted and 0 for an
// available one. Subject and detail are written before the verdict is known, so the log can hold
// text even when the result is 0.
int32_t FormatVersionRequirement(uint32_t ui32Version, uint32_t ui32ContextVersion, uint32_t ui32Word,
                                 const char *pszSubject, const char *pszDetail, InfoLog *psLog)
{
	if (pszSubject != nullptr)
	{
		InfoLogPrintf(psLog, "'%s' : ", pszSubject);
	}
	if (pszDetail != nullptr)
	{
		InfoLogPrintf(psLog, "%s ", pszDetail);
	}

	switch (GetVersionAvailability(ui32Version, ui32ContextVersion, ui32Word))
	{
	case GLSL_AVAILABILITY_REMOVED:
		InfoLogPrintf(psLog, "deleted as of language version %u\n", VersionRemoved(ui32Word));
		return -1;
	case GLSL_AVAILABILITY_NOT_IN_LANGUAGE:
		InfoLogPrintf(psLog, "not supported\n");
		return -1;
	case GLSL_AVAILABILITY_NEEDS_LATER_VERSION:
		InfoLogPrintf(psLog, "requires language version %u\n", VersionIntroduced(ui32Word));
		return -1;
	case GLSL_AVAILABILITY_DEPRECATED_ACCEPTED:
		InfoLogPrintf(psLog, "deprecated as of language version %u\n", VersionDeprecated(ui32Word));
		return 1;
	case GLSL_AVAILABILITY_DEPRECATED_REFUSED:
		InfoLogPrintf(psLog, "deprecated as of language version %u\n", VersionDeprecated(ui32Word));
		return -1;
	default:
		return 0;
	}
}

bool ReportVersionRequirement(GLSLParseContext *psContext, const GLSLToken *psToken, uint32_t ui32Word,
                              const char *pszSubject, const char *pszDetail)
{
	char acText[1024];
	// With no subject, no detail and an available feature nothing is printed, so the buffer must
	// start as a valid empty string.
	acText[0] = '\0';
	InfoLog sLog = {acText, sizeof(acText), 0, 0};
	const int32_t i32Code = FormatVersionRequirement(psContext->ui32LanguageVersion,
	                                                 psContext->psCompilerContext->ui32ContextVersion, ui32Word,
	                                                 pszSubject, pszDetail, &sLog);
	// The text goes through "%s" because a percent sign in the subject or detail would otherwise
	// be read as a format.
	ReportWithSeverity(i32Code, ParseMessageList(psContext), psToken, "%s", acText);
	// An accepted deprecated feature gives code 1 and so still returns true.
	return i32Code != -1;
}
