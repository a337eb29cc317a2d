/*
 * GLSL extensions: the table of extensions the compiler knows, the per-unit
 * record of which ones a shader enabled, relied upon and enabled with "warn",
 * and the #extension behaviours with the extensions that imply or exclude
 * one another.
 */
#ifndef GLINTOR_GLSL_EXTENSIONS_H
#define GLINTOR_GLSL_EXTENSIONS_H

#include <cstdint>

struct GLSLToken;
struct GLSLParseContext;
struct GLSLCompilerPrivateState;

#define GLSL_EXTENSION_COUNT 98u
#define GLSL_EXTENSION_WORDS 4u

/* One name per extension, from the list of fixed numbers. */
enum GLSLExtension : uint32_t
{
#define GLSL_EXTENSION(number, name, text, desktop, es) GLSL_EXT_##name = number,
#include "glsl/extensions.def"
#undef GLSL_EXTENSION
};

struct GLSLExtensionInfo
{
	uint32_t ui32Number;     /* equal to the row */
	const char *pszName;     /* case-sensitive */
	uint32_t ui32Desktop;    /* packed version word */
	uint32_t ui32ES;
};

extern const GLSLExtensionInfo g_asGLSLExtensions[GLSL_EXTENSION_COUNT];

/* Bit n of word n / 32 stands for extension n. */
struct GLSLExtensionSets
{
	uint32_t aui32Enabled[GLSL_EXTENSION_WORDS];
	uint32_t aui32Used[GLSL_EXTENSION_WORDS];   /* enabled ones a check relied upon */
	uint32_t aui32Warn[GLSL_EXTENSION_WORDS];   /* enabled with "warn" */
};

/* One per compilation unit. */
struct GLSLExtensionState
{
	GLSLExtensionSets sSets;
	uint32_t ui32Version;                       /* set by #version */
	uint32_t ui32SnapshotCount;
	uint32_t **ppui32Snapshots;                 /* enabled words after each #extension */
	char **ppszExtensionTexts;                  /* "#extension %s : %s", when directives are recorded */
	char *pszVersionText;                       /* the recorded #version line */
	uint32_t ui32ExtensionTextCount;
	uint32_t ui32PragmaTextCount;
	char **ppszPragmaTexts;
	uint32_t ui32RecordFailed;                  /* 1 when recording ran out of memory */
};

/* Frees the snapshots and recorded texts of the state and clears their counts. */
void FreeExtensionStateRecords(GLSLExtensionState *psState);

inline bool IsExtensionBitSet(const uint32_t *pui32Words, uint32_t ui32Extension)
{
	return (pui32Words[ui32Extension / 32] >> (ui32Extension % 32)) & 1u;
}

/* True when the extension is enabled; it is then marked used. */
bool TestAndMarkExtension(uint32_t ui32Extension, GLSLExtensionSets *psSets);

/* True with the number in *pui32Number when pszName names an extension that
 * exists for the compile and is not excluded by the driver. */
bool LookupExtension(uint32_t eLanguage, uint32_t ui32Version, uint32_t ui32ContextVersion,
                     const uint32_t *pui32ExclusionMask, const char *pszName, uint32_t *pui32Number);

/*
 * The behaviour part of an #extension directive whose name and behaviour
 * tokens the caller has found: applies it to psState with the implied and
 * excluded extensions, reports at the behaviour token, copies the warn words
 * into the private state, appends a snapshot of the enabled words (returned
 * through ppui32Snapshot for the token stream) and, with bRecord, the
 * directive's text. False when the directive failed.
 */
bool ApplyExtensionDirective(GLSLCompilerPrivateState *psPrivate, GLSLExtensionState *psState,
                             const GLSLToken *psNameToken, const GLSLToken *psBehaviourToken, bool bRecord,
                             uint32_t **ppui32Snapshot);

/* Silent pass over a scanned line from psFirst to psLast (inclusive): when it
 * is a well-formed #extension line, applies it to the private state's
 * extension state. True when the state changed. */
bool ScanExtensionDirective(GLSLCompilerPrivateState *psPrivate, const GLSLToken *psFirst, const GLSLToken *psLast,
                            uint32_t eLanguage, uint32_t ui32Version);

bool IsDoubleSupported(GLSLParseContext *psContext);
bool IsDoubleAttributeSupported(GLSLParseContext *psContext);
/* False after reporting when a sampler type needs a missing extension or version. */
bool CheckSamplerTypeAvailable(GLSLParseContext *psContext, const GLSLToken *psToken, uint32_t eTypeSpecifier);

/* The extensions of the compile in progress (GLSLCompilerPrivateState::sExtensions). */
struct GLSLCompileExtensions
{
	GLSLExtensionState sUnit;                           /* of the compilation unit being read */
	uint32_t aui32WarnExtensions[GLSL_EXTENSION_WORDS]; /* enabled with "warn", for the result */
};

#endif /* GLINTOR_GLSL_EXTENSIONS_H */
