/*
 * Version gating: every language feature that depends on the shading-language
 * version is a row of one table of packed version words, one word per
 * language. Checks name the row; the rules stay data.
 */
#ifndef GLINTOR_GLSL_VERSION_GATING_H
#define GLINTOR_GLSL_VERSION_GATING_H

#include <cstdint>

struct GLSLToken;
struct GLSLParseContext;
struct InfoLog;

/* Packed version word: bits 0-9 the introducing version (0: the feature does
 * not exist), bits 10-19 the deprecating one, bits 20-29 the removing one
 * (0: never). */
#define GLSL_VERSION_WORD(introduced, deprecated, removed) \
	((uint32_t)(introduced) | ((uint32_t)(deprecated) << 10) | ((uint32_t)(removed) << 20))
#define GLSL_VERSION_NONE 0u

inline uint32_t VersionIntroduced(uint32_t ui32Word) { return ui32Word & 0x3FFu; }
inline uint32_t VersionDeprecated(uint32_t ui32Word) { return (ui32Word >> 10) & 0x3FFu; }
inline uint32_t VersionRemoved(uint32_t ui32Word) { return (ui32Word >> 20) & 0x3FFu; }

/* Availability codes; 4 and 5 count as available. */
enum GLSLVersionAvailability : uint32_t
{
	GLSL_AVAILABILITY_NOT_IN_LANGUAGE = 0,
	GLSL_AVAILABILITY_REMOVED = 1,
	GLSL_AVAILABILITY_NEEDS_LATER_VERSION = 2,
	GLSL_AVAILABILITY_DEPRECATED_REFUSED = 3,
	GLSL_AVAILABILITY_DEPRECATED_ACCEPTED = 4,
	GLSL_AVAILABILITY_AVAILABLE = 5,
};

#define GLSL_VERSION_ROW_COUNT 235u

/* Every row by name, from the list of fixed row numbers. */
enum GLSLVersionRow : uint32_t
{
#define GLSL_VERSION_ROW(number, name, desktop, es) GLSL_ROW_##name = number,
#include "glsl/version_rows.def"
#undef GLSL_VERSION_ROW
};

struct GLSLVersionRowWords
{
	uint32_t ui32Desktop;
	uint32_t ui32ES;
	uint32_t ui32Row;
};

extern const GLSLVersionRowWords g_asGLSLVersionRows[GLSL_VERSION_ROW_COUNT];

uint32_t GetVersionAvailability(uint32_t ui32Version, uint32_t ui32ContextVersion, uint32_t ui32Word);
inline bool IsAvailabilityUsable(uint32_t eAvailability) { return eAvailability >= GLSL_AVAILABILITY_DEPRECATED_ACCEPTED; }

/* The row's word for the language (0 desktop, 1 ES); 0 for a row or language out of range. */
uint32_t VersionRowWord(uint32_t eLanguage, uint32_t ui32Row);

/* True when the row is available (availability 4 or 5) for the parse
 * context's language, version and context version. */
bool IsVersionRowAvailable(const GLSLParseContext *psContext, uint32_t ui32Row);
/* The same for an explicit language and version (before a parse context exists). */
bool IsVersionRowAvailableFor(uint32_t eLanguage, uint32_t ui32Version, uint32_t ui32ContextVersion, uint32_t ui32Row);

/* Language versions. */
struct GLSLExtensionState;
bool IsKnownLanguageVersion(uint32_t eLanguage, uint32_t ui32Version, GLSLExtensionState *psState);
bool IsSupportedLanguageVersion(uint32_t eLanguage, uint32_t ui32MinVersion, uint32_t ui32MaxVersion,
                                uint32_t ui32Version);
bool DefaultLanguageVersion(uint32_t eLanguage, uint32_t *pui32Version);

/* Writes the version requirement of a feature into psLog and returns -1 (an
 * error), 1 (a warning) or 0 (nothing to report). */
int32_t FormatVersionRequirement(uint32_t ui32Version, uint32_t ui32ContextVersion, uint32_t ui32Word,
                                 const char *pszSubject, const char *pszDetail, InfoLog *psLog);
/* Reports the requirement through the compile's message list; false only
 * when the feature is an error. */
bool ReportVersionRequirement(GLSLParseContext *psContext, const GLSLToken *psToken, uint32_t ui32Word,
                              const char *pszSubject, const char *pszDetail);

/* The language version of the compile in progress, which every version gate
 * reads (GLSLCompilerPrivateState::sLanguage); the preprocessor sets it. */
struct GLSLLanguageState
{
	uint32_t ui32Version; /* shading-language version of the compile */
	uint8_t ui8ESForced;  /* "#version 100" switched a desktop compile to ES */
};

#endif /* GLINTOR_GLSL_VERSION_GATING_H */
