/*
 * Keeps bit sets of the extensions that are enabled, warned about and used, and answers whether a
 * feature may rely on one. A directive changes the sets along two paths: ScanExtensionDirective
 * matches a raw line of tokens and works silently on the private state's own sets, while
 * ApplyExtensionDirective takes tokens already picked out, reports problems and records a snapshot
 * of the enabled set. Both find the name through LookupExtension and change bits through
 * EnableExtension and DisableExtension, which follow the dependencies between extensions. The type
 * checks at the end ask TestAndMarkExtension, so a positive answer also leaves a used mark.
 */
#include "extensions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../api/compiler_private_state.h"
#include "diagnostics.h"
#include "fixed_numbering.h"
#include "parse_context.h"
#include "token.h"
#include "version_gating.h"

const GLSLExtensionInfo g_asGLSLExtensions[GLSL_EXTENSION_COUNT] = {
#define GLSL_EXTENSION(number, name, text, desktop, es) {number, text, desktop, es},
#include "extensions.def"
#undef GLSL_EXTENSION
};

namespace
{
constexpr uint32_t kaui32ExtensionNumbers[] = {
#define GLSL_EXTENSION(number, name, text, desktop, es) number,
#include "extensions.def"
#undef GLSL_EXTENSION
};
static_assert(sizeof(kaui32ExtensionNumbers) / sizeof(kaui32ExtensionNumbers[0]) == GLSL_EXTENSION_COUNT,
              "one row per extension");
// Without this check a row added out of order would still compile, and messages would then print
// another extension's name.
static_assert(IsNumberedInOrder(kaui32ExtensionNumbers, 0), "each extension's row is its number");
} // namespace

// Extension 37, for example, lands in word 1 as bit 5, mask 0x20. There is no range check here, so
// the number must be below GLSL_EXTENSION_COUNT.
static void SetBit(uint32_t *pui32Words, uint32_t ui32Extension)
{
	pui32Words[ui32Extension / 32] |= 1u << (ui32Extension % 32);
}

static void ClearBit(uint32_t *pui32Words, uint32_t ui32Extension)
{
	pui32Words[ui32Extension / 32] &= ~(1u << (ui32Extension % 32));
}

static void ClearWords(uint32_t *pui32Words)
{
	// The size is spelled out because sizeof on the parameter would give the size of a pointer,
	// not of the set.
	memset(pui32Words, 0, GLSL_EXTENSION_WORDS * sizeof(uint32_t));
}

/* Frees an array of heap blocks and the blocks it holds. */
template <typename T>
static void FreeBlockArray(T **&ppBlocks, uint32_t &ui32Count)
{
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		free(ppBlocks[i]);
	}
	free(ppBlocks);
	// With the pointer and count reset, a second call frees nothing and a later append starts
	// again from an empty array.
	ppBlocks = nullptr;
	ui32Count = 0;
}

// Frees the recorded snapshots and texts but leaves the extension sets as they are. Snapshot
// addresses handed out earlier dangle afterwards; the capture of the intermediate finds snapshots
// by address, so it has to run before this.
void FreeExtensionStateRecords(GLSLExtensionState *psState)
{
	FreeBlockArray(psState->ppui32Snapshots, psState->ui32SnapshotCount);
	FreeBlockArray(psState->ppszExtensionTexts, psState->ui32ExtensionTextCount);
	FreeBlockArray(psState->ppszPragmaTexts, psState->ui32PragmaTextCount);
	free(psState->pszVersionText);
	psState->pszVersionText = nullptr;
}

// Asking is not free of effects: an enabled extension is marked used by the question itself. Call
// it only where the answer decides whether a feature is accepted.
bool TestAndMarkExtension(uint32_t ui32Extension, GLSLExtensionSets *psSets)
{
	// The range test must stay first, since it guards the word index that the bit test computes.
	if (ui32Extension >= GLSL_EXTENSION_COUNT || !IsExtensionBitSet(psSets->aui32Enabled, ui32Extension))
	{
		return false;
	}
	SetBit(psSets->aui32Used, ui32Extension);
	return true;
}

// The first row with a matching name decides. Rows in the exclusion mask are skipped as though
// they did not exist, and a null mask excludes nothing. *pui32Number is written only on success,
// so callers must not read it after false.
bool LookupExtension(uint32_t eLanguage, uint32_t ui32Version, uint32_t ui32ContextVersion,
                     const uint32_t *pui32ExclusionMask, const char *pszName, uint32_t *pui32Number)
{
	if (pszName == nullptr || pszName[0] == '\0')
	{
		return false;
	}
	/* The internal row stands for a pragma and is never named by a directive. */
	for (const GLSLExtensionInfo &sInfo : g_asGLSLExtensions)
	{
		if (sInfo.ui32Number == GLSL_EXT_INVARIANT_ALL ||
		    (pui32ExclusionMask != nullptr && IsExtensionBitSet(pui32ExclusionMask, sInfo.ui32Number)))
		{
			continue;
		}
		if (strcmp(sInfo.pszName, pszName) != 0)
		{
			continue;
		}
		// A language that is neither ES nor desktop gets GLSL_VERSION_NONE in place of a table
		// entry.
		const uint32_t ui32Word = eLanguage == GLSL_LANGUAGE_ES ? sInfo.ui32ES
		                        : eLanguage == GLSL_LANGUAGE_DESKTOP ? sInfo.ui32Desktop : GLSL_VERSION_NONE;
		// A known name that this version cannot use gets the same answer as an unknown one, so
		// callers report both as not supported.
		if (!IsAvailabilityUsable(GetVersionAvailability(ui32Version, ui32ContextVersion, ui32Word)))
		{
			return false;
		}
		if (pui32Number != nullptr)
		{
			*pui32Number = sInfo.ui32Number;
		}
		return true;
	}
	return false;
}

/* What enabling the extension pack enables, and what disabling leaves the pack. */
static const uint32_t kExtensionPackMembers[] = {
    GLSL_EXT_KHR_BLEND_EQUATION_ADVANCED,
    GLSL_EXT_OES_TEXTURE_STORAGE_MULTISAMPLE_2D_ARRAY,
    GLSL_EXT_OES_SHADER_IMAGE_ATOMIC,
    GLSL_EXT_OES_SAMPLE_VARIABLES,
    GLSL_EXT_OES_SAMPLE_SHADING,
    GLSL_EXT_OES_SHADER_MULTISAMPLE_INTERPOLATION,
    GLSL_EXT_EXT_SHADER_IO_BLOCKS,
    GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY,
    GLSL_EXT_EXT_GEOMETRY_SHADER,
    GLSL_EXT_EXT_TESSELLATION_SHADER,
    GLSL_EXT_EXT_GPU_SHADER5,
    GLSL_EXT_EXT_TEXTURE_BUFFER,
    GLSL_EXT_EXT_PRIMITIVE_BOUNDING_BOX,
};
// Differs from the member list in two entries: EXT_SHADER_IO_BLOCKS has its own case in
// DisableExtension, which drops the pack there, and disabling EXT_PRIMITIVE_BOUNDING_BOX leaves
// the pack enabled.
static const uint32_t kExtensionPackBreakers[] = {
    GLSL_EXT_KHR_BLEND_EQUATION_ADVANCED,
    GLSL_EXT_OES_TEXTURE_STORAGE_MULTISAMPLE_2D_ARRAY,
    GLSL_EXT_OES_SHADER_IMAGE_ATOMIC,
    GLSL_EXT_OES_SAMPLE_VARIABLES,
    GLSL_EXT_OES_SAMPLE_SHADING,
    GLSL_EXT_OES_SHADER_MULTISAMPLE_INTERPOLATION,
    GLSL_EXT_EXT_TEXTURE_CUBE_MAP_ARRAY,
    GLSL_EXT_EXT_GEOMETRY_SHADER,
    GLSL_EXT_EXT_TESSELLATION_SHADER,
    GLSL_EXT_EXT_GPU_SHADER5,
    GLSL_EXT_EXT_TEXTURE_BUFFER,
};

/* Enables an extension and what it implies, unless an extension it excludes
 * or requires stands in the way (reported at psToken when psList is set). */
static bool EnableExtension(GLSLExtensionSets *psSets, uint32_t ui32Extension, bool bWarn,
                            GLSLMessageList *psList, const GLSLToken *psToken)
{
	// The two pixel local storage extensions exclude each other. ui32Other is the opposite one of
	// the pair, with GLSL_EXTENSION_COUNT standing for no rival.
	const uint32_t ui32Other = ui32Extension == GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE ? GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2
	                         : ui32Extension == GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2 ? GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE
	                         : GLSL_EXTENSION_COUNT;
	if (ui32Other != GLSL_EXTENSION_COUNT && TestAndMarkExtension(ui32Other, psSets))
	{
		ReportError(psList, psToken, "'' : extension '%s' cannot be enabled while '%s' is enabled.\n",
		            g_asGLSLExtensions[ui32Extension].pszName, g_asGLSLExtensions[ui32Other].pszName);
		return false;
	}
	// The required extension is not switched on implicitly, so its directive has to come earlier
	// in the shader.
	if (ui32Extension == GLSL_EXT_ARB_SHADER_IMAGE_SIZE &&
	    !TestAndMarkExtension(GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, psSets))
	{
		ReportError(psList, psToken, "'' : extension '%s' requires extension '%s' to be enabled.\n",
		            g_asGLSLExtensions[ui32Extension].pszName,
		            g_asGLSLExtensions[GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE].pszName);
		return false;
	}

	// Both refusals return above this point, so a refused extension has neither its enabled nor
	// its warn bit changed.
	SetBit(psSets->aui32Enabled, ui32Extension);
	if (bWarn)
	{
		SetBit(psSets->aui32Warn, ui32Extension);
	}

	// The results of the nested calls can be ignored: none of the implied extensions is one that
	// the checks above can refuse. The nesting ends quickly, for instance from the pack to
	// EXT_GEOMETRY_SHADER to EXT_SHADER_IO_BLOCKS, and setting a bit twice does no harm.
	switch (ui32Extension)
	{
	case GLSL_EXT_OES_GEOMETRY_SHADER:
	case GLSL_EXT_OES_TESSELLATION_SHADER:
		EnableExtension(psSets, GLSL_EXT_OES_SHADER_IO_BLOCKS, bWarn, psList, psToken);
		break;
	case GLSL_EXT_EXT_GEOMETRY_SHADER:
	case GLSL_EXT_EXT_TESSELLATION_SHADER:
		EnableExtension(psSets, GLSL_EXT_EXT_SHADER_IO_BLOCKS, bWarn, psList, psToken);
		break;
	case GLSL_EXT_ANDROID_EXTENSION_PACK_ES31A:
		for (uint32_t ui32Member : kExtensionPackMembers)
		{
			EnableExtension(psSets, ui32Member, bWarn, psList, psToken);
		}
		break;
	default:
		break;
	}
	return true;
}

// Clears the enabled bit and then disables whatever depends on this extension, so that no
// dependent stays enabled without its base. Disabling EXT_SHADER_IO_BLOCKS, for example, also
// takes away EXT geometry, EXT tessellation and the pack. It does not work downwards: disabling
// the pack leaves its members enabled.
static void DisableExtension(GLSLExtensionSets *psSets, uint32_t ui32Extension)
{
	ClearBit(psSets->aui32Enabled, ui32Extension);

	switch (ui32Extension)
	{
	case GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE:
		DisableExtension(psSets, GLSL_EXT_ARB_SHADER_IMAGE_SIZE);
		break;
	case GLSL_EXT_OES_SHADER_IO_BLOCKS:
		DisableExtension(psSets, GLSL_EXT_OES_GEOMETRY_SHADER);
		DisableExtension(psSets, GLSL_EXT_OES_TESSELLATION_SHADER);
		break;
	case GLSL_EXT_EXT_SHADER_IO_BLOCKS:
		DisableExtension(psSets, GLSL_EXT_EXT_GEOMETRY_SHADER);
		DisableExtension(psSets, GLSL_EXT_EXT_TESSELLATION_SHADER);
		DisableExtension(psSets, GLSL_EXT_ANDROID_EXTENSION_PACK_ES31A);
		break;
	default:
		// The pack is not in its own breaker list, so the recursion stops once it reaches the
		// pack.
		for (uint32_t ui32Member : kExtensionPackBreakers)
		{
			if (ui32Member == ui32Extension)
			{
				DisableExtension(psSets, GLSL_EXT_ANDROID_EXTENSION_PACK_ES31A);
			}
		}
		break;
	}
}

// Serves "all : disable". Unlike DisableExtension, it drops the used marks together with the
// enabled bits.
static void ClearEnabledAndUsed(GLSLExtensionSets *psSets)
{
	ClearWords(psSets->aui32Enabled);
	ClearWords(psSets->aui32Used);
}

// Supplies the context version and the exclusion mask from the compiler context. Language and
// version stay parameters because the two directive paths take them from different places.
static bool LookupForState(const GLSLCompilerPrivateState *psPrivate, uint32_t eLanguage, uint32_t ui32Version,
                           const char *pszName, uint32_t *pui32Number)
{
	const GLSLCompilerContext *psContext = psPrivate->psCompilerContext;
	return LookupExtension(eLanguage, ui32Version, psContext->ui32ContextVersion, psContext->aui32ExcludedExtensions,
	                       pszName, pui32Number);
}

/* Keeps the directive's effect for the token stream and, on request, its text. */
static bool RecordExtensionDirective(GLSLCompilerPrivateState *psPrivate, GLSLExtensionState *psState,
                                     const char *pszName, const char *pszBehaviour, bool bRecord,
                                     uint32_t **ppui32Snapshot)
{
	// Copied before anything can fail, so the private state has the current warn set even when no
	// snapshot can be stored.
	memcpy(psPrivate->aui32WarnExtensions, psState->sSets.aui32Warn, sizeof(psPrivate->aui32WarnExtensions));

	uint32_t *pui32Snapshot = static_cast<uint32_t *>(malloc(GLSL_EXTENSION_WORDS * sizeof(uint32_t)));
	// The grown array goes into a separate pointer: if realloc fails, the old array is still valid
	// and still owned by the state. Nothing in the state's snapshot list changes until both
	// allocations have succeeded.
	uint32_t **ppui32Snapshots = pui32Snapshot == nullptr ? nullptr
		: static_cast<uint32_t **>(realloc(psState->ppui32Snapshots, (psState->ui32SnapshotCount + 1) * sizeof(uint32_t *)));
	if (ppui32Snapshots == nullptr)
	{
		free(pui32Snapshot);
		return CountInternalError(psPrivate);
	}
	memcpy(pui32Snapshot, psState->sSets.aui32Enabled, GLSL_EXTENSION_WORDS * sizeof(uint32_t));
	psState->ppui32Snapshots = ppui32Snapshots;
	// Growing the array later moves only the pointers, not the blocks, so the address handed out
	// below stays valid until the records are freed.
	psState->ppui32Snapshots[psState->ui32SnapshotCount++] = pui32Snapshot;
	if (ppui32Snapshot != nullptr)
	{
		*ppui32Snapshot = pui32Snapshot;
	}

	if (bRecord)
	{
		// The first snprintf only measures. "#extension all : warn" gives 21, and one more byte is
		// allocated for the terminator.
		const int iLength = snprintf(nullptr, 0, "#extension %s : %s", pszName, pszBehaviour);
		char *pszText = static_cast<char *>(malloc(static_cast<size_t>(iLength) + 1));
		char **ppszTexts = pszText == nullptr ? nullptr
			: static_cast<char **>(realloc(psState->ppszExtensionTexts, (psState->ui32ExtensionTextCount + 1) * sizeof(char *)));
		if (ppszTexts == nullptr)
		{
			free(pszText);
			// A lost text only sets this flag and the directive still succeeds, whereas a lost
			// snapshot counts as an internal error.
			psState->ui32RecordFailed = 1;
		}
		else
		{
			snprintf(pszText, static_cast<size_t>(iLength) + 1, "#extension %s : %s", pszName, pszBehaviour);
			psState->ppszExtensionTexts = ppszTexts;
			psState->ppszExtensionTexts[psState->ui32ExtensionTextCount++] = pszText;
		}
	}
	return true;
}

// Works out the behaviour, updates the sets in psState and records the result. A directive
// rejected here with false gets no snapshot and leaves *ppui32Snapshot unwritten. An unknown
// extension under enable, warn or disable only draws a warning, and the directive is recorded all
// the same with the sets unchanged.
bool ApplyExtensionDirective(GLSLCompilerPrivateState *psPrivate, GLSLExtensionState *psState,
                             const GLSLToken *psNameToken, const GLSLToken *psBehaviourToken, bool bRecord,
                             uint32_t **ppui32Snapshot)
{
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	const char *pszName = psNameToken->pszText != nullptr ? psNameToken->pszText : "";
	const char *pszBehaviour = psBehaviourToken->pszText != nullptr ? psBehaviourToken->pszText : "";
	const bool bAll = strcmp(pszName, "all") == 0;
	uint32_t ui32Extension = 0;
	// "all" is kept out of the lookup. ui32Extension means something only when bKnown is true;
	// otherwise it is still 0, which is itself a valid extension number.
	const bool bKnown = !bAll && LookupForState(psPrivate, psPrivate->psCompilerContext->eLanguage,
	                                            psState->ui32Version, pszName, &ui32Extension);

	if (strcmp(pszBehaviour, "require") == 0 || strcmp(pszBehaviour, "enable") == 0)
	{
		// The first letter is enough, because the string is already known to be either "require"
		// or "enable".
		const bool bRequire = pszBehaviour[0] == 'r';
		if (bAll)
		{
			ReportError(psList, psBehaviourToken, "'' : extension 'all' cannot have 'require' or 'enable' behaviour\n");
			return false;
		}
		if (!bKnown)
		{
			// The same message is given at a different severity: require ends the directive here,
			// while enable carries on to the recording.
			ReportWithSeverity(bRequire ? -1 : 1, psList, psBehaviourToken, "Extension %s not supported\n", pszName);
			if (bRequire)
			{
				return false;
			}
		}
		else if (!EnableExtension(&psState->sSets, ui32Extension, false, psList, psBehaviourToken))
		{
			return false;
		}
	}
	else if (strcmp(pszBehaviour, "warn") == 0)
	{
		if (!bAll)
		{
			if (!bKnown)
			{
				ReportWarning(psList, psBehaviourToken, "Extension %s not supported\n", pszName);
			}
			else if (!EnableExtension(&psState->sSets, ui32Extension, true, psList, psBehaviourToken))
			{
				return false;
			}
		}
	}
	else if (strcmp(pszBehaviour, "disable") == 0)
	{
		if (bAll)
		{
			ClearEnabledAndUsed(&psState->sSets);
		}
		else if (!bKnown)
		{
			ReportWarning(psList, psBehaviourToken, "Extension %s not supported\n", pszName);
		}
		else
		{
			DisableExtension(&psState->sSets, ui32Extension);
		}
	}
	else
	{
		ReportError(psList, psBehaviourToken, "'' : behaviour '%s' is not supported\n", pszBehaviour);
		return false;
	}

	return RecordExtensionDirective(psPrivate, psState, pszName, pszBehaviour, bRecord, ppui32Snapshot);
}

/* The next token of a scanned line that is neither whitespace nor a line end. */
static const GLSLToken *NextSignificant(const GLSLToken *psToken, const GLSLToken *psLast)
{
	// psLast is inclusive. Callers pass the position after their last match, which may lie one
	// past psLast; the loop then does not run and the result is null.
	for (; psToken <= psLast; psToken++)
	{
		if (psToken->eKind != GLSL_TOKEN_WHITESPACE && psToken->eKind != GLSL_TOKEN_LINE_END)
		{
			return psToken;
		}
	}
	return nullptr;
}

// Accepts null, so a result of NextSignificant can be passed in directly. A null pszText matches
// any identifier that has text, which lets callers use that text without a further check.
static bool IsIdentifier(const GLSLToken *psToken, const char *pszText)
{
	return psToken != nullptr && psToken->eKind == GLSL_TOKEN_IDENTIFIER && psToken->pszText != nullptr &&
	       (pszText == nullptr || strcmp(psToken->pszText, pszText) == 0);
}

// Matches a whole line of the form "#extension name : behaviour", skipping whitespace between the
// parts. False covers both a line of another shape and a directive that could not be applied, and
// nothing is reported in either case. No snapshot is taken on this path.
bool ScanExtensionDirective(GLSLCompilerPrivateState *psPrivate, const GLSLToken *psFirst, const GLSLToken *psLast,
                            uint32_t eLanguage, uint32_t ui32Version)
{
	const GLSLToken *psHash = NextSignificant(psFirst, psLast);
	if (psHash == nullptr || psHash->eKind != GLSL_TOKEN_HASH)
	{
		return false;
	}
	const GLSLToken *psDirective = NextSignificant(psHash + 1, psLast);
	if (!IsIdentifier(psDirective, "extension"))
	{
		return false;
	}
	const GLSLToken *psName = NextSignificant(psDirective + 1, psLast);
	if (!IsIdentifier(psName, nullptr))
	{
		return false;
	}
	const GLSLToken *psColon = NextSignificant(psName + 1, psLast);
	if (psColon == nullptr || psColon->eKind != GLSL_TOKEN_COLON)
	{
		return false;
	}
	const GLSLToken *psBehaviour = NextSignificant(psColon + 1, psLast);
	// Anything significant after the behaviour rejects the line, so "#extension all : disable x"
	// changes nothing.
	if (!IsIdentifier(psBehaviour, nullptr) || NextSignificant(psBehaviour + 1, psLast) != nullptr)
	{
		return false;
	}

	GLSLExtensionSets *psSets = &psPrivate->sExtensionState.sSets;
	const bool bAll = strcmp(psName->pszText, "all") == 0;
	uint32_t ui32Extension = 0;
	const bool bKnown = !bAll && LookupForState(psPrivate, eLanguage, ui32Version, psName->pszText, &ui32Extension);
	const char *pszBehaviour = psBehaviour->pszText;

	if (strcmp(pszBehaviour, "require") == 0 || strcmp(pszBehaviour, "enable") == 0 ||
	    strcmp(pszBehaviour, "warn") == 0)
	{
		// The three behaviours are treated alike, and warn sets no warn bit here. bKnown is false
		// for "all", so "all" with any of them returns false.
		return bKnown && EnableExtension(psSets, ui32Extension, false, nullptr, nullptr);
	}
	if (strcmp(pszBehaviour, "disable") == 0)
	{
		if (bAll)
		{
			ClearEnabledAndUsed(psSets);
			return true;
		}
		// An unknown name falls through to the final false, as does an unrecognised behaviour.
		if (bKnown)
		{
			DisableExtension(psSets, ui32Extension);
			return true;
		}
	}
	return false;
}

// The version is asked first, so the extension is marked used only when the version alone does not
// provide doubles.
bool IsDoubleSupported(GLSLParseContext *psContext)
{
	return IsVersionRowAvailable(psContext, GLSL_ROW_DOUBLES) ||
	       TestAndMarkExtension(GLSL_EXT_ARB_GPU_SHADER_FP64, &psContext->sExtensions);
}

// Needs doubles themselves and, on top of that, attribute support from the version or its own
// extension. If doubles are missing, the attribute extension is neither asked nor marked.
bool IsDoubleAttributeSupported(GLSLParseContext *psContext)
{
	return IsDoubleSupported(psContext) &&
	       (IsVersionRowAvailable(psContext, GLSL_ROW_DOUBLE_ATTRIBUTES) ||
	        TestAndMarkExtension(GLSL_EXT_ARB_VERTEX_ATTRIB_64BIT, &psContext->sExtensions));
}

// Only the specifiers with a case here are restricted; every other one passes. A new type that
// depends on a version or an extension therefore needs its own case, or it is accepted everywhere
// by this check.
bool CheckSamplerTypeAvailable(GLSLParseContext *psContext, const GLSLToken *psToken, uint32_t eTypeSpecifier)
{
	GLSLExtensionSets *psSets = &psContext->sExtensions;
	GLSLMessageList *psList = ParseMessageList(psContext);
	switch (eTypeSpecifier)
	{
	case 42: /* sampler3D */
		if (IsVersionRowAvailable(psContext, GLSL_ROW_SAMPLER3D) || TestAndMarkExtension(GLSL_EXT_OES_TEXTURE_3D, psSets))
		{
			return true;
		}
		ReportError(psList, psToken, "sampler3D is not supported.\n");
		return false;
	case 83: /* samplerExternalOES */
		// Either extension is enough. The ESSL3 one is asked, and so marked used, only when the
		// first is not enabled.
		if (TestAndMarkExtension(GLSL_EXT_OES_EGL_IMAGE_EXTERNAL, psSets) ||
		    TestAndMarkExtension(GLSL_EXT_OES_EGL_IMAGE_EXTERNAL_ESSL3, psSets))
		{
			return true;
		}
		ReportError(psList, psToken, "samplerExternalOES requires the extension %s or %s.\n",
		            g_asGLSLExtensions[GLSL_EXT_OES_EGL_IMAGE_EXTERNAL].pszName,
		            g_asGLSLExtensions[GLSL_EXT_OES_EGL_IMAGE_EXTERNAL_ESSL3].pszName);
		return false;
	case 84: /* __samplerExternal2DY2YEXT */
		// No version row is consulted for this type, so the extension is the only way to get it
		// accepted.
		if (TestAndMarkExtension(GLSL_EXT_EXT_YUV_TARGET, psSets))
		{
			return true;
		}
		ReportError(psList, psToken, "__samplerExternal2DY2YEXT requires the extension %s.\n",
		            g_asGLSLExtensions[GLSL_EXT_EXT_YUV_TARGET].pszName);
		return false;
	default:
		return true;
	}
}
