#include "extensions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../api/compiler_private_state.h"
#include "diagnostics.h"
#include "parse_context.h"
#include "token.h"
#include "version_gating.h"

/* The name of the internal row begins with "??" so that no directive can name it. */
const GLSLExtensionInfo g_asGLSLExtensions[GLSL_EXTENSION_COUNT] = {
    {0, "GL_ARB_texture_rectangle", GLSL_VERSION_WORD(100, 0, 0), GLSL_VERSION_NONE},
    {1, "GL_ARB_texture_multisample", GLSL_VERSION_WORD(100, 0, 0), GLSL_VERSION_NONE},
    {2, "GL_ARB_draw_instanced", GLSL_VERSION_WORD(100, 0, 0), GLSL_VERSION_NONE},
    {3, "GL_ARB_geometry_shader4", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_NONE},
    {4, "GL_ARB_fragment_coord_conventions", GLSL_VERSION_WORD(100, 0, 0), GLSL_VERSION_NONE},
    {5, "GL_ARB_explicit_attrib_location", GLSL_VERSION_WORD(100, 0, 0), GLSL_VERSION_NONE},
    {6, "GL_ARB_explicit_uniform_location", GLSL_VERSION_WORD(100, 0, 0), GLSL_VERSION_NONE},
    {7, "GL_ARB_uniform_buffer_object", GLSL_VERSION_WORD(140, 0, 0), GLSL_VERSION_NONE},
    {8, "GL_ARB_shader_bit_encoding", GLSL_VERSION_WORD(150, 0, 0), GLSL_VERSION_NONE},
    {9, "GL_ARB_texture_cube_map_array", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_WORD(310, 0, 0)},
    {10, "GL_ARB_texture_query_lod", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_NONE},
    {11, "GL_ARB_shader_texture_lod", GLSL_VERSION_WORD(100, 130, 420), GLSL_VERSION_NONE},
    {12, "GL_ARB_texture_gather", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_NONE},
    {13, "GL_ARB_gpu_shader5", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_NONE},
    {14, "GL_ARB_gpu_shader_fp64", GLSL_VERSION_WORD(150, 0, 0), GLSL_VERSION_NONE},
    {15, "GL_ARB_vertex_attrib_64bit", GLSL_VERSION_WORD(150, 0, 0), GLSL_VERSION_NONE},
    {16, "GL_ARB_provoking_vertex", GLSL_VERSION_WORD(100, 0, 0), GLSL_VERSION_NONE},
    {17, "GL_ARB_shader_image_load_store", GLSL_VERSION_WORD(150, 0, 0), GLSL_VERSION_NONE},
    {18, "GL_ARB_shader_atomic_counters", GLSL_VERSION_WORD(330, 0, 0), GLSL_VERSION_NONE},
    {19, "GL_ARB_shader_storage_buffer_object", GLSL_VERSION_WORD(330, 0, 0), GLSL_VERSION_NONE},
    {20, "GL_ARB_shader_subroutine", GLSL_VERSION_WORD(330, 0, 0), GLSL_VERSION_NONE},
    {21, "GL_ARB_shader_precision", GLSL_VERSION_WORD(110, 0, 0), GLSL_VERSION_NONE},
    {22, "GL_ARB_sample_shading", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_NONE},
    {23, "GL_ARB_shader_image_size", GLSL_VERSION_WORD(150, 0, 0), GLSL_VERSION_NONE},
    {24, "GL_ARB_shading_language_420pack", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_NONE},
    {25, "GL_ARB_compute_shader", GLSL_VERSION_WORD(330, 0, 0), GLSL_VERSION_WORD(310, 0, 0)},
    {26, "GL_ARB_tessellation_shader", GLSL_VERSION_WORD(150, 0, 0), GLSL_VERSION_NONE},
    {27, "GL_ARB_viewport_array", GLSL_VERSION_WORD(150, 0, 0), GLSL_VERSION_NONE},
    {28, "GL_ARB_separate_shader_objects", GLSL_VERSION_WORD(140, 0, 0), GLSL_VERSION_NONE},
    {29, "GL_ARB_arrays_of_arrays", GLSL_VERSION_WORD(330, 0, 0), GLSL_VERSION_NONE},
    {30, "GL_ARB_texture_buffer_object", GLSL_VERSION_WORD(140, 0, 0), GLSL_VERSION_WORD(310, 0, 0)},
    {31, "GL_KHR_blend_equation_advanced", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {32, "GL_KHR_shader_subgroup_basic", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {33, "GL_KHR_shader_subgroup_vote", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {34, "GL_KHR_shader_subgroup_arithmetic", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {35, "GL_KHR_shader_subgroup_ballot", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {36, "GL_KHR_shader_subgroup_shuffle", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {37, "GL_KHR_shader_subgroup_shuffle_relative", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {38, "GL_KHR_shader_subgroup_clustered", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {39, "GL_KHR_shader_subgroup_quad", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {40, "GL_OES_geometry_shader", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {41, "GL_OES_geometry_point_size", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {42, "GL_OES_texture_storage_multisample_2d_array", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {43, "GL_OES_shader_image_atomic", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {44, "GL_OES_sample_variables", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {45, "GL_OES_sample_shading", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {46, "GL_OES_shader_multisample_interpolation", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {47, "GL_OES_texture_cube_map_array", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_WORD(310, 0, 0)},
    {48, "GL_OES_shader_io_blocks", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {49, "GL_OES_texture_buffer", GLSL_VERSION_WORD(140, 0, 0), GLSL_VERSION_WORD(310, 0, 0)},
    {50, "GL_OES_gpu_shader5", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {51, "GL_OES_tessellation_shader", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {52, "GL_OES_tessellation_point_size", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {53, "GL_OES_texture_3D", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 0)},
    {54, "GL_EXT_shader_texture_lod", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 300)},
    {55, "GL_EXT_texture_array", GLSL_VERSION_WORD(110, 0, 0), GLSL_VERSION_NONE},
    {56, "GL_EXT_shader_framebuffer_fetch", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 0)},
    {57, "GL_EXT_separate_shader_objects", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 0)},
    {58, "GL_EXT_shadow_samplers", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 0)},
    {59, "GL_EXT_shader_io_blocks", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {60, "GL_EXT_texture_cube_map_array", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_WORD(310, 0, 0)},
    {61, "GL_EXT_geometry_shader", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {62, "GL_EXT_geometry_point_size", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {63, "GL_EXT_tessellation_shader", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {64, "GL_EXT_tessellation_point_size", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {65, "GL_EXT_gpu_shader5", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {66, "GL_EXT_texture_buffer", GLSL_VERSION_WORD(140, 0, 0), GLSL_VERSION_WORD(310, 0, 0)},
    {67, "GL_EXT_shader_pixel_local_storage", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {68, "GL_EXT_shader_pixel_local_storage2", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {69, "GL_EXT_primitive_bounding_box", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {70, "GL_EXT_draw_buffers", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 0)},
    {71, "GL_EXT_YUV_target", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {72, "GL_EXT_shader_group_vote", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {73, "GL_EXT_shader_non_constant_global_initializers", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 0)},
    {74, "GL_EXT_conservative_depth", GLSL_VERSION_WORD(400, 0, 0), GLSL_VERSION_WORD(300, 0, 0)},
    {75, "GL_EXT_shader_implicit_conversions", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {76, "GL_EXT_texture_shadow_lod", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_WORD(300, 0, 0)},
    {77, "GL_EXT_shader_integer_mix", GLSL_VERSION_WORD(330, 0, 0), GLSL_VERSION_WORD(300, 0, 0)},
    {78, "GL_EXT_fragment_shading_rate", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {79, "GL_OES_standard_derivatives", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 0)},
    {80, "??_invariantall", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 0)},
    {81, "GL_OES_EGL_image_external", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 0)},
    {82, "GL_OES_EGL_image_external_essl3", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {83, "GL_OES_viewport_array", GLSL_VERSION_NONE, GLSL_VERSION_WORD(310, 0, 0)},
    {84, "GL_ZUL_precision", GLSL_VERSION_WORD(100, 0, 0), GLSL_VERSION_NONE},
    {85, "GL_ZUL_shader_gamma", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_WORD(300, 0, 0)},
    {86, "GL_ANDROID_extension_pack_es31a", GLSL_VERSION_WORD(100, 0, 0), GLSL_VERSION_WORD(100, 0, 0)},
    {87, "GL_OVR_multiview", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {88, "GL_OVR_multiview2", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {89, "GL_ARM_shader_framebuffer_fetch_depth_stencil", GLSL_VERSION_NONE, GLSL_VERSION_WORD(300, 0, 0)},
    {90, "GL_ZUL_tile_region_protection", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 0)},
    {91, "GL_NV_draw_instanced", GLSL_VERSION_NONE, GLSL_VERSION_WORD(100, 0, 0)},
    {92, "GL_ARB_shader_texture_image_samples", GLSL_VERSION_WORD(150, 0, 0), GLSL_VERSION_NONE},
    {93, "GL_ARB_texture_query_levels", GLSL_VERSION_WORD(130, 0, 0), GLSL_VERSION_NONE},
    {94, "GL_ARB_sparse_texture2", GLSL_VERSION_WORD(400, 0, 0), GLSL_VERSION_NONE},
    {95, "GL_ARB_sparse_texture_clamp", GLSL_VERSION_WORD(400, 0, 0), GLSL_VERSION_NONE},
    {96, "GL_EXT_gpu_shader4", GLSL_VERSION_WORD(110, 0, 0), GLSL_VERSION_NONE},
    {97, "GL_ARB_enhanced_layouts", GLSL_VERSION_WORD(140, 0, 0), GLSL_VERSION_NONE},
};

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
	ppBlocks = nullptr;
	ui32Count = 0;
}

void FreeExtensionStateRecords(GLSLExtensionState *psState)
{
	FreeBlockArray(psState->ppui32Snapshots, psState->ui32SnapshotCount);
	FreeBlockArray(psState->ppszExtensionTexts, psState->ui32ExtensionTextCount);
	FreeBlockArray(psState->ppszPragmaTexts, psState->ui32PragmaTextCount);
	free(psState->pszVersionText);
	psState->pszVersionText = nullptr;
}

bool TestAndMarkExtension(uint32_t ui32Extension, GLSLExtensionSets *psSets)
{
	if (ui32Extension >= GLSL_EXTENSION_COUNT || !IsExtensionBitSet(psSets->aui32Enabled, ui32Extension))
	{
		return false;
	}
	SetBit(psSets->aui32Used, ui32Extension);
	return true;
}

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
		const uint32_t ui32Word = eLanguage == GLSL_LANGUAGE_ES ? sInfo.ui32ES
		                        : eLanguage == GLSL_LANGUAGE_DESKTOP ? sInfo.ui32Desktop : GLSL_VERSION_NONE;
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
static const uint32_t kExtensionPackMembers[] = {31, 42, 43, 44, 45, 46, 59, 60, 61, 63, 65, 66, 69};
static const uint32_t kExtensionPackBreakers[] = {31, 42, 43, 44, 45, 46, 60, 61, 63, 65, 66};

/* Enables an extension and what it implies, unless an extension it excludes
 * or requires stands in the way (reported at psToken when psList is set). */
static bool EnableExtension(GLSLExtensionSets *psSets, uint32_t ui32Extension, bool bWarn,
                            GLSLMessageList *psList, const GLSLToken *psToken)
{
	const uint32_t ui32Other = ui32Extension == GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE ? GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2
	                         : ui32Extension == GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE2 ? GLSL_EXT_EXT_SHADER_PIXEL_LOCAL_STORAGE
	                         : GLSL_EXTENSION_COUNT;
	if (ui32Other != GLSL_EXTENSION_COUNT && TestAndMarkExtension(ui32Other, psSets))
	{
		ReportError(psList, psToken, "'' : extension '%s' cannot be enabled while '%s' is enabled.\n",
		            g_asGLSLExtensions[ui32Extension].pszName, g_asGLSLExtensions[ui32Other].pszName);
		return false;
	}
	if (ui32Extension == GLSL_EXT_ARB_SHADER_IMAGE_SIZE &&
	    !TestAndMarkExtension(GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE, psSets))
	{
		ReportError(psList, psToken, "'' : extension '%s' requires extension '%s' to be enabled.\n",
		            g_asGLSLExtensions[ui32Extension].pszName,
		            g_asGLSLExtensions[GLSL_EXT_ARB_SHADER_IMAGE_LOAD_STORE].pszName);
		return false;
	}

	SetBit(psSets->aui32Enabled, ui32Extension);
	if (bWarn)
	{
		SetBit(psSets->aui32Warn, ui32Extension);
	}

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

static void ClearEnabledAndUsed(GLSLExtensionSets *psSets)
{
	ClearWords(psSets->aui32Enabled);
	ClearWords(psSets->aui32Used);
}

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
	memcpy(psPrivate->aui32WarnExtensions, psState->sSets.aui32Warn, sizeof(psPrivate->aui32WarnExtensions));

	uint32_t *pui32Snapshot = static_cast<uint32_t *>(malloc(GLSL_EXTENSION_WORDS * sizeof(uint32_t)));
	uint32_t **ppui32Snapshots = pui32Snapshot == nullptr ? nullptr
		: static_cast<uint32_t **>(realloc(psState->ppui32Snapshots, (psState->ui32SnapshotCount + 1) * sizeof(uint32_t *)));
	if (ppui32Snapshots == nullptr)
	{
		free(pui32Snapshot);
		return CountInternalError(psPrivate);
	}
	memcpy(pui32Snapshot, psState->sSets.aui32Enabled, GLSL_EXTENSION_WORDS * sizeof(uint32_t));
	psState->ppui32Snapshots = ppui32Snapshots;
	psState->ppui32Snapshots[psState->ui32SnapshotCount++] = pui32Snapshot;
	if (ppui32Snapshot != nullptr)
	{
		*ppui32Snapshot = pui32Snapshot;
	}

	if (bRecord)
	{
		const int iLength = snprintf(nullptr, 0, "#extension %s : %s", pszName, pszBehaviour);
		char *pszText = static_cast<char *>(malloc(static_cast<size_t>(iLength) + 1));
		char **ppszTexts = pszText == nullptr ? nullptr
			: static_cast<char **>(realloc(psState->ppszExtensionTexts, (psState->ui32ExtensionTextCount + 1) * sizeof(char *)));
		if (ppszTexts == nullptr)
		{
			free(pszText);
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

bool ApplyExtensionDirective(GLSLCompilerPrivateState *psPrivate, GLSLExtensionState *psState,
                             const GLSLToken *psNameToken, const GLSLToken *psBehaviourToken, bool bRecord,
                             uint32_t **ppui32Snapshot)
{
	GLSLMessageList *psList = CompileMessageList(psPrivate);
	const char *pszName = psNameToken->pszText != nullptr ? psNameToken->pszText : "";
	const char *pszBehaviour = psBehaviourToken->pszText != nullptr ? psBehaviourToken->pszText : "";
	const bool bAll = strcmp(pszName, "all") == 0;
	uint32_t ui32Extension = 0;
	const bool bKnown = !bAll && LookupForState(psPrivate, psPrivate->psCompilerContext->eLanguage,
	                                            psState->ui32Version, pszName, &ui32Extension);

	if (strcmp(pszBehaviour, "require") == 0 || strcmp(pszBehaviour, "enable") == 0)
	{
		const bool bRequire = pszBehaviour[0] == 'r';
		if (bAll)
		{
			ReportError(psList, psBehaviourToken, "'' : extension 'all' cannot have 'require' or 'enable' behaviour\n");
			return false;
		}
		if (!bKnown)
		{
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
	for (; psToken <= psLast; psToken++)
	{
		if (psToken->eKind != GLSL_TOKEN_WHITESPACE && psToken->eKind != GLSL_TOKEN_LINE_END)
		{
			return psToken;
		}
	}
	return nullptr;
}

static bool IsIdentifier(const GLSLToken *psToken, const char *pszText)
{
	return psToken != nullptr && psToken->eKind == GLSL_TOKEN_IDENTIFIER && psToken->pszText != nullptr &&
	       (pszText == nullptr || strcmp(psToken->pszText, pszText) == 0);
}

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
		return bKnown && EnableExtension(psSets, ui32Extension, false, nullptr, nullptr);
	}
	if (strcmp(pszBehaviour, "disable") == 0)
	{
		if (bAll)
		{
			ClearEnabledAndUsed(psSets);
			return true;
		}
		if (bKnown)
		{
			DisableExtension(psSets, ui32Extension);
			return true;
		}
	}
	return false;
}

bool IsDoubleSupported(GLSLParseContext *psContext)
{
	return IsVersionRowAvailable(psContext, GLSL_ROW_DOUBLES) ||
	       TestAndMarkExtension(GLSL_EXT_ARB_GPU_SHADER_FP64, &psContext->sExtensions);
}

bool IsDoubleAttributeSupported(GLSLParseContext *psContext)
{
	return IsDoubleSupported(psContext) &&
	       (IsVersionRowAvailable(psContext, GLSL_ROW_DOUBLE_ATTRIBUTES) ||
	        TestAndMarkExtension(GLSL_EXT_ARB_VERTEX_ATTRIB_64BIT, &psContext->sExtensions));
}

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
