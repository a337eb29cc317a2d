/*
 * Built-in variables the translation needs after the front end's checks:
 * the front end declares only what the shader names, so a built-in the
 * lowering itself reads (a primitive id, a tessellation size) is added on
 * demand. The saved-translation reader makes the same calls in the same
 * order, so a restored compile gets the same symbol ids.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "api/startup_tables.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"
#include "glsl/sema/variable_use.h"
#include "glsl_compiler.h"

namespace
{

/* The declaration row of the built-in: one for every stage first, then the
 * stage's own. */
const GLSLBuiltinDeclarationRow *FindDeclarationRow(uint32_t ui32BuiltinId, uint32_t eShaderKind)
{
	const GLSLBuiltinDeclarationMap &sRows = BuiltinDeclarationRows();
	auto found = sRows.find({ui32BuiltinId, GLSL_BUILTIN_ROW_ANY_STAGE});
	if (found == sRows.end())
	{
		found = sRows.find({ui32BuiltinId, static_cast<int32_t>(eShaderKind)});
	}
	return found == sRows.end() ? nullptr : &found->second;
}

bool IsIntegerType(uint32_t eTypeSpecifier)
{
	return eTypeSpecifier >= GLSL_TYPE_INT && eTypeSpecifier <= GLSL_TYPE_UVEC4;
}

/* Makes the built-in a constant known at compile time: a hidden highp int
 * constant of ui32TypeWord elements (as AddBuiltinSymbol reads the word)
 * holds the words, zero past them, and becomes the built-in's initialiser;
 * the built-in itself is then an ordinary variable, no longer an input.
 * Words beyond the constant's elements have no element to go to and are
 * dropped. */
bool InitialiseWithConstant(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32BuiltinSymbol,
                            const char *pszName, uint32_t ui32TypeWord, const uint32_t *pui32Words,
                            uint32_t ui32WordCount)
{
	uint32_t ui32ConstantId = 0;
	if (!AddBuiltinSymbol(psPrivate, psTable, pszName, ui32TypeWord, 0, GLSL_TYPE_INT, GLSL_STORAGE_CONST,
	                      GLSL_PRECISION_HIGH, &ui32ConstantId))
	{
		return false;
	}
	auto *psConstant =
		static_cast<GLSLVariableSymbol *>(LookupSymbol(psPrivate, psTable, ui32ConstantId, true, GLSL_SYMBOL_VARIABLE));
	auto *psBuiltin = static_cast<GLSLVariableSymbol *>(
		LookupSymbol(psPrivate, psTable, ui32BuiltinSymbol, true, GLSL_SYMBOL_VARIABLE));
	const uint32_t ui32Elements = ui32TypeWord == 0 ? 1 : ui32TypeWord;
	if (psConstant == nullptr || psBuiltin == nullptr || ui32Elements > UINT32_MAX / sizeof(uint32_t))
	{
		CountInternalError(psPrivate);
		return false;
	}
	auto *pui32Data = static_cast<uint32_t *>(calloc(ui32Elements, sizeof(uint32_t)));
	if (pui32Data == nullptr)
	{
		CountInternalError(psPrivate);
		return false;
	}
	memcpy(pui32Data, pui32Words, std::min(ui32WordCount, ui32Elements) * sizeof(uint32_t));
	psConstant->pvConstantValue = pui32Data;
	psConstant->ui32DataSize = ui32Elements * static_cast<uint32_t>(sizeof(uint32_t));
	psBuiltin->sType.eStorageQualifier = GLSL_STORAGE_NONE;
	psBuiltin->ui32InitialiserId = ui32ConstantId;
	return true;
}

} // namespace

uint32_t GLSLCompileStep::DeclareBuiltinVariable(uint32_t shaderKind, uint32_t builtinId, uint32_t fallbackType,
                                                 uint32_t overrideWord)
{
	const char *pszName = BuiltinVariableName(builtinId);
	if (pszName == nullptr)
	{
		return 0;
	}
	uint32_t ui32Id = 0;
	void *pvSymbol = FindSymbolByName(symbolTable, pszName, &ui32Id, false);
	if (pvSymbol == nullptr)
	{
		const GLSLBuiltinDeclarationRow *psRow = FindDeclarationRow(builtinId, shaderKind);
		if (psRow == nullptr)
		{
			return 0;
		}
		const uint32_t ui32Type = psRow->i32TypeWord < 0 ? fallbackType : static_cast<uint32_t>(psRow->i32TypeWord);
		const uint32_t ui32Override = overrideWord != 0 ? overrideWord : psRow->ui32DefaultOverride;
		if (!AddBuiltinSymbol(privateState, symbolTable, pszName, ui32Type, builtinId, psRow->aui32DeclarationWords[0],
		                      psRow->aui32DeclarationWords[1], ui32Override, &ui32Id))
		{
			return 0;
		}
		const GLSLPipelineSettings &sSettings = privateState->sPipeline;
		if (builtinId == GLSL_BUILTIN_VAR_TESS_EVAL_INPUT_MAP && sSettings.ui32TessEvalInputMapCount != 0 &&
		    sSettings.pui32TessEvalInputMap != nullptr)
		{
			if (!InitialiseWithConstant(privateState, symbolTable, ui32Id, "@init@constantData@int@1", ui32Type,
			                            sSettings.pui32TessEvalInputMap, sSettings.ui32TessEvalInputMapCount))
			{
				return 0;
			}
		}
		if (builtinId == GLSL_BUILTIN_VAR_TESS_IN_CP_SIZE && shaderKind == GLSL_SHADER_TESSELLATION_EVALUATION &&
		    sSettings.ui32TessInputControlPointCount != 0)
		{
			if (!InitialiseWithConstant(privateState, symbolTable, ui32Id, "@init@constantData@int@2", 1,
			                            &sSettings.ui32TessInputControlPointCount, 1))
			{
				return 0;
			}
		}
		pvSymbol = LookupSymbol(privateState, symbolTable, ui32Id, false, 0);
	}
	/* Every symbol record starts with its kind: a function or type of the
	 * built-in's name is no variable to use. */
	if (pvSymbol == nullptr || *static_cast<const uint32_t *>(pvSymbol) != GLSL_SYMBOL_VARIABLE)
	{
		return 0;
	}
	auto *psSymbol = static_cast<GLSLVariableSymbol *>(pvSymbol);
	psSymbol->ui32SelfId = ui32Id;
	if (psSymbol->sType.eStorageQualifier == GLSL_STORAGE_FRAGMENT_IN && IsIntegerType(psSymbol->sType.eTypeSpecifier))
	{
		psSymbol->sType.ui32AuxiliaryFlags |= GLSL_AUXILIARY_FLAT;
	}
	if (builtinId == GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT || builtinId == GLSL_BUILTIN_VAR_PRIM_ID_TC_OUT)
	{
		psSymbol->ui32UsageFlags |= GLSL_USE_READ;
	}
	return ui32Id;
}

namespace
{

/* The names DeclareBuiltinVariable declares built-ins by. gl_ClipVertex,
 * gl_Color, gl_SecondaryColor and gl_ClipDistance are left out on purpose:
 * the translator only reaches them as built-ins the shader already used. */
const std::pair<uint32_t, const char *> kBuiltinVariableNames[] = {
	{GLSL_BUILTIN_VAR_POSITION, "gl_Position"},
	{GLSL_BUILTIN_VAR_POINT_SIZE, "gl_PointSize"},
	{GLSL_BUILTIN_VAR_FRAG_COORD, "gl_FragCoord"},
	{GLSL_BUILTIN_VAR_FRONT_FACING, "gl_FrontFacing"},
	{GLSL_BUILTIN_VAR_FRAG_COLOR, "gl_FragColor"},
	{GLSL_BUILTIN_VAR_FRAG_DATA, "gl_FragData"},
	{GLSL_BUILTIN_VAR_FRAG_DEPTH, "gl_FragDepth"},
	{GLSL_BUILTIN_VAR_VERTEX, "gl_Vertex"},
	{GLSL_BUILTIN_VAR_MODEL_VIEW_PROJECTION_MATRIX, "gl_ModelViewProjectionMatrix"},
	{GLSL_BUILTIN_VAR_CLIP_PLANE, "gl_ClipPlane"},
	{GLSL_BUILTIN_VAR_FRONT_COLOR, "gl_FrontColor"},
	{GLSL_BUILTIN_VAR_BACK_COLOR, "gl_BackColor"},
	{GLSL_BUILTIN_VAR_FRONT_SECONDARY_COLOR, "gl_FrontSecondaryColor"},
	{GLSL_BUILTIN_VAR_BACK_SECONDARY_COLOR, "gl_BackSecondaryColor"},
	{GLSL_BUILTIN_VAR_TEX_COORD, "gl_TexCoord"},
	{GLSL_BUILTIN_VAR_FOG_FRAG_COORD, "gl_FogFragCoord"},
	{GLSL_BUILTIN_VAR_POINT_COORD, "gl_PointCoord"},
	{GLSL_BUILTIN_VAR_TWO_SIDE_ENABLE, "gl_KVTTwoSideEnable"},
	{GLSL_BUILTIN_VAR_KVT_POINT_SIZE_ENABLE, "gl_KVTPointSizeEnable"},
	{GLSL_BUILTIN_VAR_KVT_POINT_SIZE, "gl_KVTPointSize"},
	{GLSL_BUILTIN_VAR_KVT_CLIP_PLANE, "gl_KVTClipPlane"},
	{GLSL_BUILTIN_VAR_POS_ADJUST, "gl_KVTPosAdjust"},
	{GLSL_BUILTIN_VAR_VERTEX_ID, "gl_VertexID"},
	{GLSL_BUILTIN_VAR_INSTANCE_ID, "gl_InstanceID"},
	{GLSL_BUILTIN_VAR_PRIMITIVE_ID, "gl_PrimitiveID"},
	{GLSL_BUILTIN_VAR_PRIMITIVE_ID_IN, "gl_PrimitiveIDIn"},
	{GLSL_BUILTIN_VAR_POSITION_IN_BLOCK, "gl_Position"},
	{GLSL_BUILTIN_VAR_GEOMETRY_INVOCATION_ID, "gl_InvocationID"},
	{GLSL_BUILTIN_VAR_NUM_WORK_GROUPS, "gl_NumWorkGroups"},
	{GLSL_BUILTIN_VAR_WORK_GROUP_ID, "gl_WorkGroupID"},
	{GLSL_BUILTIN_VAR_LOCAL_INVOCATION_ID, "gl_LocalInvocationID"},
	{GLSL_BUILTIN_VAR_GLOBAL_INVOCATION_ID, "gl_GlobalInvocationID"},
	{GLSL_BUILTIN_VAR_LOCAL_INVOCATION_INDEX, "gl_LocalInvocationIndex"},
	{GLSL_BUILTIN_VAR_WORKITEMS_TOTAL_SIZE, "gl_KVTWorkitemsTotalSize"},
	{GLSL_BUILTIN_VAR_LAYER, "gl_Layer"},
	{GLSL_BUILTIN_VAR_KVT_LAYER, "gl_KVTLayer"},
	{GLSL_BUILTIN_VAR_LAYER_THRESHOLD, "gl_KVTLayerThreshold"},
	{GLSL_BUILTIN_VAR_KVT_LAYER_MASK, "gl_KVTLayerMask"},
	{GLSL_BUILTIN_VAR_PATCH_VERTICES_IN, "gl_PatchVerticesIn"},
	{GLSL_BUILTIN_VAR_INVOCATION_ID, "gl_InvocationID"},
	{GLSL_BUILTIN_VAR_TESS_LEVEL_OUTER, "gl_TessLevelOuter"},
	{GLSL_BUILTIN_VAR_TESS_LEVEL_INNER, "gl_TessLevelInner"},
	{GLSL_BUILTIN_VAR_BOUNDING_BOX, "gl_BoundingBox"},
	{GLSL_BUILTIN_VAR_TESS_COORD, "gl_TessCoord"},
	{GLSL_BUILTIN_VAR_PATCH_VERTICES_IN_EVALUATION, "gl_PatchVerticesIn"},
	{GLSL_BUILTIN_VAR_KVT_SAMPLE_MASK, "gl_KVTSampleMask"},
	{GLSL_BUILTIN_VAR_KVT_SAMPLE_MASK_OUT, "gl_KVTSampleMaskOut"},
	{GLSL_BUILTIN_VAR_SAMPLE_ID, "gl_SampleID"},
	{GLSL_BUILTIN_VAR_SAMPLE_POSITION, "gl_SamplePosition"},
	{GLSL_BUILTIN_VAR_SAMPLE_MASK_IN, "gl_SampleMaskIn"},
	{GLSL_BUILTIN_VAR_SAMPLE_MASK, "gl_SampleMask"},
	{GLSL_BUILTIN_VAR_NUM_SAMPLES, "gl_NumSamples"},
	{GLSL_BUILTIN_VAR_HELPER_INVOCATION, "gl_HelperInvocation"},
	{GLSL_BUILTIN_VAR_Y_MAX, "gl_KVTYMax"},
	{GLSL_BUILTIN_VAR_TF_POINT_SIZE, "gl_KVTTransformFeedbackPointSize"},
	{GLSL_BUILTIN_VAR_LAST_FRAG_DATA, "gl_LastFragData"},
	{GLSL_BUILTIN_VAR_LAST_BUFFER_ARRAY_LENGTH, "gl_KVTLastBufferMemberTopArrayLength"},
	{GLSL_BUILTIN_VAR_IMAGE_SLICE, "gl_KVTImageSlice"},
	{GLSL_BUILTIN_VAR_GS_INPUT_MAP, "gl_KVTGSInputMap"},
	{GLSL_BUILTIN_VAR_TESS_CTRL_INPUT_MAP, "gl_KVTTessCtrlInputMap"},
	{GLSL_BUILTIN_VAR_TESS_EVAL_INPUT_MAP, "gl_KVTTessEvalInputMap"},
	{GLSL_BUILTIN_VAR_TESS_IN_CP_SIZE, "gl_KVTTessInCPSize"},
	{GLSL_BUILTIN_VAR_VIEWPORT_INDEX, "gl_ViewportIndex"},
	{GLSL_BUILTIN_VAR_KVT_VIEWPORT_INDEX, "gl_KVTViewportIndex"},
	{GLSL_BUILTIN_VAR_GS_ACTIVE, "gl_KVTGSActive"},
	{GLSL_BUILTIN_VAR_KVT_PRIMITIVE_ID, "gl_KVTPrimitiveID"},
	{GLSL_BUILTIN_VAR_CLIP_PLANE_MASK, "gl_KVTClipPlaneMask"},
	{GLSL_BUILTIN_VAR_BARRIER_COEF_ID, "gl_KVTBarrierCoefID"},
	{GLSL_BUILTIN_VAR_KVT_INSTANCE_ID, "gl_KVTInstanceID"},
	{GLSL_BUILTIN_VAR_VIEW_ID, "gl_ViewID_OVR"},
	{GLSL_BUILTIN_VAR_KVT_VIEW_ID, "gl_KVTViewID"},
	{GLSL_BUILTIN_VAR_BLEND_CONSTANT_COLOR, "gl_KVTBlendConstColor"},
	{GLSL_BUILTIN_VAR_LAST_FRAG_STENCIL, "gl_LastFragStencilARM"},
	{GLSL_BUILTIN_VAR_LAST_FRAG_DEPTH, "gl_LastFragDepthARM"},
	{GLSL_BUILTIN_VAR_DEPTH_FORMAT, "gl_KVTDepthFormat"},
	{GLSL_BUILTIN_VAR_PRIM_ID_BASE, "gl_KVTPrimID_Base"},
	{GLSL_BUILTIN_VAR_PRIM_ID_VS_IN, "gl_KVTPrimID_VsIn"},
	{GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT, "gl_KVTPrimID_VsTeOut"},
	{GLSL_BUILTIN_VAR_PRIM_ID_TC_OUT, "gl_KVTPrimID_TcOut"},
	{GLSL_BUILTIN_VAR_INSTANCE_NUM, "gl_KVTInstanceNum"},
	{GLSL_BUILTIN_VAR_NUM_SUBGROUPS, "gl_NumSubgroups"},
	{GLSL_BUILTIN_VAR_SUBGROUP_ID, "gl_SubgroupID"},
	{GLSL_BUILTIN_VAR_SUBGROUP_SIZE, "gl_SubgroupSize"},
	{GLSL_BUILTIN_VAR_SUBGROUP_INVOCATION_ID, "gl_SubgroupInvocationID"},
	{GLSL_BUILTIN_VAR_SUBGROUP_EQ_MASK, "gl_SubgroupEqMask"},
	{GLSL_BUILTIN_VAR_SUBGROUP_GE_MASK, "gl_SubgroupGeMask"},
	{GLSL_BUILTIN_VAR_SUBGROUP_GT_MASK, "gl_SubgroupGtMask"},
	{GLSL_BUILTIN_VAR_SUBGROUP_LE_MASK, "gl_SubgroupLeMask"},
	{GLSL_BUILTIN_VAR_SUBGROUP_LT_MASK, "gl_SubgroupLtMask"},
	{GLSL_BUILTIN_VAR_TESS_CTRL_ID, "gl_KVTTessCtrlID"},
	{GLSL_BUILTIN_VAR_TESS_EVAL_ID, "gl_KVTTessEvalID"},
	{GLSL_BUILTIN_VAR_PRIM_ID_TMP, "gl_KVTPrimIDTmp"},
	{GLSL_BUILTIN_VAR_CUR_ADDR_CONSTS, "gl_KVTCurAddrConsts"},
	{GLSL_BUILTIN_VAR_CUR_ADDR_PDATA, "gl_KVTCurAddrPData"},
	{GLSL_BUILTIN_VAR_CUR_ITER_ADDR_PDATA, "gl_KVTCurIterAddrPData"},
	{GLSL_BUILTIN_VAR_TRP_IS_PROTECTED, "gl_TRPIsProtected"},
	{GLSL_BUILTIN_VAR_IMAGE_STORE_CONV_FMT, "gl_KVTImageStore_ConvFmt"},
	{GLSL_BUILTIN_VAR_SHADING_RATE, "gl_ShadingRateEXT"},
	{GLSL_BUILTIN_VAR_DRAWCALL_SHADING_RATE, "gl_KVTDrawcallShadingRate"},
};

/* How the built-ins the translation itself reads are declared when the
 * shader did not: the driver's values are highp uniforms, the hardware's
 * per-vertex and per-fragment values inputs or outputs of the stage that
 * reads them. */
struct DeclarationRow
{
	uint32_t builtin;
	int32_t stage;    /* GLSL_BUILTIN_ROW_ANY_STAGE or a shader kind */
	int32_t typeWord; /* element count; -1: the caller's */
	uint32_t type;
	uint32_t storage;
};

const DeclarationRow kDeclarationRows[] = {
	{GLSL_BUILTIN_VAR_POSITION, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_VERTEX_OUT},
	{GLSL_BUILTIN_VAR_POINT_SIZE, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_FLOAT, GLSL_STORAGE_VERTEX_OUT},
	{GLSL_BUILTIN_VAR_TF_POINT_SIZE, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_FLOAT, GLSL_STORAGE_VERTEX_OUT},
	{GLSL_BUILTIN_VAR_KVT_POINT_SIZE_ENABLE, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_KVT_POINT_SIZE, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_FLOAT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_CLIP_PLANE_MASK, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_KVT_CLIP_PLANE, GLSL_BUILTIN_ROW_ANY_STAGE, -1, GLSL_TYPE_FLOAT, GLSL_STORAGE_VERTEX_OUT},
	{GLSL_BUILTIN_VAR_CLIP_PLANE, GLSL_BUILTIN_ROW_ANY_STAGE, -1, GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_KVT_INSTANCE_ID, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_IN},
	{GLSL_BUILTIN_VAR_KVT_VIEW_ID, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_OUT},
	{GLSL_BUILTIN_VAR_PRIM_ID_BASE, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_PRIM_ID_VS_IN, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_IN},
	{GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_OUT},
	{GLSL_BUILTIN_VAR_PRIM_ID_TC_OUT, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_OUT},
	{GLSL_BUILTIN_VAR_POS_ADJUST, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_Y_MAX, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_KVT_LAYER_MASK, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_KVT_LAYER, GLSL_SHADER_FRAGMENT, 0, GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_IN},
	{GLSL_BUILTIN_VAR_KVT_LAYER, GLSL_SHADER_GEOMETRY, 0, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_OUT},
	{GLSL_BUILTIN_VAR_KVT_SAMPLE_MASK, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_IN},
	{GLSL_BUILTIN_VAR_KVT_SAMPLE_MASK_OUT, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_OUT},
	{GLSL_BUILTIN_VAR_DEPTH_FORMAT, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_FRONT_FACING, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_BOOL, GLSL_STORAGE_FRAGMENT_IN},
	{GLSL_BUILTIN_VAR_TWO_SIDE_ENABLE, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_FRONT_COLOR, GLSL_SHADER_FRAGMENT, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_FRAGMENT_IN},
	{GLSL_BUILTIN_VAR_BACK_COLOR, GLSL_SHADER_FRAGMENT, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_FRAGMENT_IN},
	{GLSL_BUILTIN_VAR_FRONT_SECONDARY_COLOR, GLSL_SHADER_FRAGMENT, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_FRAGMENT_IN},
	{GLSL_BUILTIN_VAR_BACK_SECONDARY_COLOR, GLSL_SHADER_FRAGMENT, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_FRAGMENT_IN},
	{GLSL_BUILTIN_VAR_DRAWCALL_SHADING_RATE, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_GS_ACTIVE, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_KVT_PRIMITIVE_ID, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_FRAGMENT_IN},
	{GLSL_BUILTIN_VAR_BLEND_CONSTANT_COLOR, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_VEC4, GLSL_STORAGE_UNIFORM},
	/* Image and buffer lowering: per-unit format words, per-unit slice
	 * counts (one per opaque unit, given by the caller), and the length of
	 * a buffer's unsized last member. */
	{GLSL_BUILTIN_VAR_IMAGE_STORE_CONV_FMT, GLSL_BUILTIN_ROW_ANY_STAGE, 8, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_IMAGE_SLICE, GLSL_BUILTIN_ROW_ANY_STAGE, -1, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_LAST_BUFFER_ARRAY_LENGTH, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	/* Tessellation: the driver's input map (one word per patch vertex, at
	 * most 32) and control-point count, which a compile may turn into
	 * constants. */
	{GLSL_BUILTIN_VAR_TESS_EVAL_INPUT_MAP, GLSL_BUILTIN_ROW_ANY_STAGE, 32, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_TESS_IN_CP_SIZE, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	/* Geometry and tessellation control: the driver's input maps (the
	 * dword offset of each input slot); geometry: the layer threshold and
	 * the hardware viewport. */
	{GLSL_BUILTIN_VAR_GS_INPUT_MAP, GLSL_BUILTIN_ROW_ANY_STAGE, 32, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_TESS_CTRL_INPUT_MAP, GLSL_BUILTIN_ROW_ANY_STAGE, 32, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_LAYER_THRESHOLD, GLSL_BUILTIN_ROW_ANY_STAGE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_KVT_VIEWPORT_INDEX, GLSL_SHADER_GEOMETRY, 0, GLSL_TYPE_INT, GLSL_STORAGE_VERTEX_OUT},
	/* Compute: the dispatch's total work-items per dimension, and the
	 * barrier coefficient of a work-group larger than 128 invocations. */
	{GLSL_BUILTIN_VAR_WORKITEMS_TOTAL_SIZE, GLSL_SHADER_COMPUTE, 0, GLSL_TYPE_UVEC3, GLSL_STORAGE_UNIFORM},
	{GLSL_BUILTIN_VAR_BARRIER_COEF_ID, GLSL_SHADER_COMPUTE, 0, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
};

} // namespace

void BuildBuiltinVariableTables(std::map<uint32_t, std::string> &sNames, GLSLBuiltinDeclarationMap &sRows)
{
	/* The first entry of an id wins. */
	for (const auto &sName : kBuiltinVariableNames)
	{
		sNames.emplace(sName.first, sName.second);
	}
	for (const DeclarationRow &sRow : kDeclarationRows)
	{
		sRows.emplace(std::make_pair(sRow.builtin, sRow.stage),
		              GLSLBuiltinDeclarationRow{sRow.typeWord, {sRow.type, sRow.storage}, GLSL_PRECISION_HIGH});
	}
}
