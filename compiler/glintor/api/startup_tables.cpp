/*
 * The library's start-up: one routine, run when the library is loaded,
 * builds every process-wide table before any export is reachable, in a
 * fixed order. Each table is a function-local static, so it registers its
 * destructor as it is built and unloading destroys the tables in reverse
 * order. Tables that other folders own keep their own one-time builders
 * (their first use from a test or a bench still builds them); the start-up
 * only makes sure that first use happens here.
 */
#include "api/startup_tables.h"

#include <iostream>
#include <mutex>

#include "builtins/builtin_registry.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl_compiler.h"
#include "passes/api_info.h"
#include "passes/sampler_image.h"
#include "target/zul_intrinsics.h"

GLSLBuiltinIntrinsicMap &BuiltinIntrinsicMap(GLSLBuiltinIntrinsicMapIndex eIndex)
{
	static GLSLBuiltinIntrinsicMap asMaps[GLSL_INTRINSIC_MAP_COUNT];
	return asMaps[eIndex < GLSL_INTRINSIC_MAP_COUNT ? eIndex : GLSL_INTRINSIC_MAP_VERTEX];
}

GLSLStageIntrinsicMaps &StageIntrinsicMaps()
{
	static GLSLStageIntrinsicMaps sMaps;
	return sMaps;
}

GLSLStageIntrinsicMaps &SecondStageIntrinsicMaps()
{
	static GLSLStageIntrinsicMaps sMaps;
	return sMaps;
}

GLSLBuiltinIntrinsicMap *StageBuiltinIntrinsicMap(uint32_t eShaderKind)
{
	const GLSLStageIntrinsicMaps &sMaps = StageIntrinsicMaps();
	auto found = sMaps.find(eShaderKind);
	return found == sMaps.end() ? nullptr : found->second;
}

std::map<std::string, uint32_t> &BuiltinVariableIdsByName()
{
	static std::map<std::string, uint32_t> sIds;
	return sIds;
}

std::map<uint32_t, std::string> &BuiltinVariableNamesById()
{
	static std::map<uint32_t, std::string> sNames;
	return sNames;
}

const char *BuiltinVariableName(uint32_t ui32BuiltinId)
{
	const std::map<uint32_t, std::string> &sNames = BuiltinVariableNamesById();
	auto found = sNames.find(ui32BuiltinId);
	return found == sNames.end() ? nullptr : found->second.c_str();
}

GLSLBuiltinDeclarationMap &BuiltinDeclarationRows()
{
	static GLSLBuiltinDeclarationMap sRows;
	return sRows;
}

namespace
{

/* One row of a per-stage intrinsic map: the built-in, the ZUL:: intrinsic
 * that gives its value and the flag byte the translator reads with it. */
struct IntrinsicRow
{
	uint32_t builtin;
	uint32_t intrinsic;
	uint8_t flag;
};

constexpr uint32_t NONE = GLSL_BUILTIN_INTRINSIC_NONE;

/* Every stage but the second tessellation-evaluation form ends its map with
 * these. */
constexpr IntrinsicRow kSubgroupRows[] = {
	{GLSL_BUILTIN_VAR_SUBGROUP_SIZE, ZUL_ID_GetSubgroupSize, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_INVOCATION_ID, ZUL_ID_GetSubgroupInvocationID, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_EQ_MASK, ZUL_ID_GetSubgroupEqMask, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_LT_MASK, ZUL_ID_GetSubgroupLtMask, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_GT_MASK, ZUL_ID_GetSubgroupGtMask, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_LE_MASK, ZUL_ID_GetSubgroupLeMask, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_GE_MASK, ZUL_ID_GetSubgroupGeMask, 1},
};

constexpr IntrinsicRow kComputeRows[] = {
	{GLSL_BUILTIN_VAR_WORK_GROUP_ID, ZUL_ID_ComputeWorkGroupID, 1},
	{GLSL_BUILTIN_VAR_LOCAL_INVOCATION_ID, ZUL_ID_ComputeLocalInvocationID, 1},
	{GLSL_BUILTIN_VAR_GLOBAL_INVOCATION_ID, ZUL_ID_ComputeGlobalInvocationID, 0},
	{GLSL_BUILTIN_VAR_LOCAL_INVOCATION_INDEX, ZUL_ID_ComputeLocalInvocationIndex, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_SIZE, ZUL_ID_GetSubgroupSize, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_INVOCATION_ID, ZUL_ID_GetSubgroupInvocationID, 1},
	{GLSL_BUILTIN_VAR_NUM_SUBGROUPS, ZUL_ID_GetNumSubGroups, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_ID, ZUL_ID_GetSubgroupID, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_EQ_MASK, ZUL_ID_GetSubgroupEqMask, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_LT_MASK, ZUL_ID_GetSubgroupLtMask, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_GT_MASK, ZUL_ID_GetSubgroupGtMask, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_LE_MASK, ZUL_ID_GetSubgroupLeMask, 1},
	{GLSL_BUILTIN_VAR_SUBGROUP_GE_MASK, ZUL_ID_GetSubgroupGeMask, 1},
};

constexpr IntrinsicRow kFragmentRows[] = {
	{GLSL_BUILTIN_VAR_FRAG_COORD, ZUL_ID_GetFragCoord, 1},
	{GLSL_BUILTIN_VAR_HELPER_INVOCATION, ZUL_ID_GetHelperInvocation, 1},
	{GLSL_BUILTIN_VAR_POINT_COORD, ZUL_ID_GetPointSpriteCoord, 1},
	{GLSL_BUILTIN_VAR_FRONT_FACING, ZUL_ID_GetFrontFacing, 1},
	{GLSL_BUILTIN_VAR_FRAG_DEPTH, ZUL_ID_GetFragDepth, 1},
	{GLSL_BUILTIN_VAR_VIEW_ID, ZUL_ID_GetKVTLayer, 1},
	{GLSL_BUILTIN_VAR_KVT_LAYER, ZUL_ID_GetKVTLayer, 1},
	{GLSL_BUILTIN_VAR_SAMPLE_POSITION, ZUL_ID_UpdateSamplePosition, 1},
	{GLSL_BUILTIN_VAR_LAST_FRAG_DATA, ZUL_ID_GetLastFragData, 1},
	{GLSL_BUILTIN_VAR_LAST_FRAG_STENCIL, ZUL_ID_GetLastFragStencil, 1},
	{GLSL_BUILTIN_VAR_LAST_FRAG_DEPTH, NONE, 1},
	{GLSL_BUILTIN_VAR_SAMPLE_MASK, NONE, 0},
	{GLSL_BUILTIN_VAR_SAMPLE_MASK_IN, ZUL_ID_SaveSampleMask, 0},
	{GLSL_BUILTIN_VAR_PRIMITIVE_ID, NONE, 0},
	{GLSL_BUILTIN_VAR_SAMPLE_ID, ZUL_ID_GetSampleID, 0},
	{GLSL_BUILTIN_VAR_TRP_IS_PROTECTED, ZUL_ID_GetTRPIsProtected, 1},
	{GLSL_BUILTIN_VAR_LAYER, NONE, 0},
	{GLSL_BUILTIN_VAR_COLOR, ZUL_ID_GetColorGLSL, 1},
	{GLSL_BUILTIN_VAR_SECONDARY_COLOR, ZUL_ID_GetSecondaryColorGLSL, 1},
	{GLSL_BUILTIN_VAR_SHADING_RATE, NONE, 1},
};

constexpr IntrinsicRow kGeometryRows[] = {
	{GLSL_BUILTIN_VAR_PRIMITIVE_ID_IN, ZUL_ID_GetPrimitiveID, 0},
	{GLSL_BUILTIN_VAR_GEOMETRY_INVOCATION_ID, ZUL_ID_GetVertexInvocationID, 1},
};

constexpr IntrinsicRow kTessEvaluationRows[] = {
	{GLSL_BUILTIN_VAR_PRIMITIVE_ID, ZUL_ID_GetPrimitiveID, 0},
	{GLSL_BUILTIN_VAR_TESS_COORD, ZUL_ID_GetTessEvalTessCoord, 1},
};

/* No subgroup rows in this form. */
constexpr IntrinsicRow kTessEvaluationSecondRows[] = {
	{GLSL_BUILTIN_VAR_PRIMITIVE_ID_IN, ZUL_ID_GetPrimitiveID, 0},
	{GLSL_BUILTIN_VAR_TESS_COORD, NONE, 1},
	{GLSL_BUILTIN_VAR_TESS_EVAL_ID, ZUL_ID_GetKVTTessEmuPrimID, 1},
	{GLSL_BUILTIN_VAR_PRIM_ID_TMP, ZUL_ID_GetKVTTessEmuPrimIDTmp, 1},
	{GLSL_BUILTIN_VAR_CUR_ADDR_CONSTS, ZUL_ID_EmuTessKVTCurAddrConsts, 1},
	{GLSL_BUILTIN_VAR_CUR_ADDR_PDATA, ZUL_ID_EmuTessKVTCurAddrPData, 1},
	{GLSL_BUILTIN_VAR_CUR_ITER_ADDR_PDATA, ZUL_ID_EmuTessKVTCurIterAddrPData, 1},
	{GLSL_BUILTIN_VAR_TESS_GEOM_CORE_ID, ZUL_ID_EmuTessGeomCoreID, 1},
};

constexpr IntrinsicRow kTessControlRows[] = {
	{GLSL_BUILTIN_VAR_PRIMITIVE_ID, ZUL_ID_GetPrimitiveID, 0},
	{GLSL_BUILTIN_VAR_BOUNDING_BOX, NONE, 1},
	{GLSL_BUILTIN_VAR_INVOCATION_ID, NONE, 1},
	{GLSL_BUILTIN_VAR_TESS_CTRL_ID, ZUL_ID_GetKVTTessEmuPrimID, 1},
	{GLSL_BUILTIN_VAR_CUR_ADDR_CONSTS, ZUL_ID_EmuTessKVTCurAddrConsts, 1},
	{GLSL_BUILTIN_VAR_CUR_ADDR_PDATA, ZUL_ID_EmuTessKVTCurAddrPData, 1},
	{GLSL_BUILTIN_VAR_CUR_ITER_ADDR_PDATA, ZUL_ID_EmuTessKVTCurIterAddrPData, 1},
	{GLSL_BUILTIN_VAR_TESS_GEOM_CORE_ID, ZUL_ID_EmuTessGeomCoreID, 1},
};

constexpr IntrinsicRow kVertexRows[] = {
	{GLSL_BUILTIN_VAR_VIEW_ID, NONE, 0},
	{GLSL_BUILTIN_VAR_INSTANCE_ID, NONE, 0},
	{GLSL_BUILTIN_VAR_PRIM_ID_TMP, ZUL_ID_GetKVTTessEmuPrimIDTmp, 1},
	{GLSL_BUILTIN_VAR_TESS_EMU_PRIM_ID, ZUL_ID_GetKVTTessEmuPrimID, 1},
	{GLSL_BUILTIN_VAR_CUR_ADDR_CONSTS, ZUL_ID_EmuTessKVTCurAddrConsts, 1},
	{GLSL_BUILTIN_VAR_CUR_ADDR_PDATA, ZUL_ID_EmuTessKVTCurAddrPData, 1},
	{GLSL_BUILTIN_VAR_CUR_ITER_ADDR_PDATA, ZUL_ID_EmuTessKVTCurIterAddrPData, 1},
	{GLSL_BUILTIN_VAR_TESS_GEOM_CORE_ID, ZUL_ID_EmuTessGeomCoreID, 1},
};

template <size_t N>
void AddIntrinsicRows(GLSLBuiltinIntrinsicMapIndex eIndex, const IntrinsicRow (&asRows)[N], bool bSubgroupRows)
{
	GLSLBuiltinIntrinsicMap &sMap = BuiltinIntrinsicMap(eIndex);
	/* The first row of an id wins, as in every start-up table. */
	for (const IntrinsicRow &sRow : asRows)
	{
		sMap.emplace(sRow.builtin, GLSLBuiltinIntrinsic{sRow.intrinsic, sRow.flag});
	}
	if (bSubgroupRows)
	{
		for (const IntrinsicRow &sRow : kSubgroupRows)
		{
			sMap.emplace(sRow.builtin, GLSLBuiltinIntrinsic{sRow.intrinsic, sRow.flag});
		}
	}
}

void BuildIntrinsicMaps()
{
	AddIntrinsicRows(GLSL_INTRINSIC_MAP_COMPUTE, kComputeRows, false);
	AddIntrinsicRows(GLSL_INTRINSIC_MAP_FRAGMENT, kFragmentRows, true);
	AddIntrinsicRows(GLSL_INTRINSIC_MAP_GEOMETRY, kGeometryRows, true);
	AddIntrinsicRows(GLSL_INTRINSIC_MAP_TESS_EVALUATION, kTessEvaluationRows, true);
	AddIntrinsicRows(GLSL_INTRINSIC_MAP_TESS_EVALUATION_SECOND, kTessEvaluationSecondRows, false);
	AddIntrinsicRows(GLSL_INTRINSIC_MAP_TESS_CONTROL, kTessControlRows, true);
	AddIntrinsicRows(GLSL_INTRINSIC_MAP_VERTEX, kVertexRows, true);

	const std::pair<uint32_t, GLSLBuiltinIntrinsicMapIndex> asStages[] = {
		{GLSL_SHADER_VERTEX, GLSL_INTRINSIC_MAP_VERTEX},
		{GLSL_SHADER_FRAGMENT, GLSL_INTRINSIC_MAP_FRAGMENT},
		{GLSL_SHADER_COMPUTE, GLSL_INTRINSIC_MAP_COMPUTE},
		{GLSL_SHADER_GEOMETRY, GLSL_INTRINSIC_MAP_GEOMETRY},
		{GLSL_SHADER_TESSELLATION_CONTROL, GLSL_INTRINSIC_MAP_TESS_CONTROL},
		{GLSL_SHADER_TESSELLATION_EVALUATION, GLSL_INTRINSIC_MAP_TESS_EVALUATION},
	};
	for (const auto &sStage : asStages)
	{
		StageIntrinsicMaps()[sStage.first] = &BuiltinIntrinsicMap(sStage.second);
		SecondStageIntrinsicMaps()[sStage.first] = &BuiltinIntrinsicMap(
			sStage.first == GLSL_SHADER_TESSELLATION_EVALUATION ? GLSL_INTRINSIC_MAP_TESS_EVALUATION_SECOND
																: sStage.second);
	}
}

/* Built-ins the front end declares without an id of their own, and the
 * emulated tessellation's registers, found by name. */
void BuildBuiltinVariableIdsByName()
{
	const std::pair<const char *, uint32_t> asNames[] = {
		{"gl_Layer", GLSL_BUILTIN_VAR_LAYER},
		{"gl_ViewportIndex", GLSL_BUILTIN_VAR_VIEWPORT_INDEX},
		{"gl_KVTCurAddrConsts", GLSL_BUILTIN_VAR_CUR_ADDR_CONSTS},
		{"gl_KVTCurAddrPData", GLSL_BUILTIN_VAR_CUR_ADDR_PDATA},
		{"gl_KVTCurIterAddrPData", GLSL_BUILTIN_VAR_CUR_ITER_ADDR_PDATA},
		{"gl_KVTTessCtrlID", GLSL_BUILTIN_VAR_TESS_CTRL_ID},
		{"gl_KVTTessEvalID", GLSL_BUILTIN_VAR_TESS_EVAL_ID},
		{"gl_KVTPrimIDTmp", GLSL_BUILTIN_VAR_PRIM_ID_TMP},
	};
	for (const auto &sName : asNames)
	{
		BuiltinVariableIdsByName().emplace(sName.first, sName.second);
	}
}

/* The SPIR-V reader's opcode, declaration and capability tables and the
 * SPIR-V translation's name maps are built here once the SPIR-V front end
 * provides their builders; until then this step does nothing. */
void BuildSPIRVStartupTables()
{
}

} // namespace

void BuildFrontLibraryStartupTables()
{
	static std::once_flag once;
	std::call_once(once,
	               []
	               {
					   /* 1. The containers whose rows come later. */
					   BuiltinVariableNamesById();
					   BuiltinDeclarationRows();
					   /* 2. */
					   GetSamplerSuffixMap();
					   /* 3. Both passes must be in LLVM's registry before any pipeline
					    * names them. */
					   RegisterGlintorLegacyPasses();
					   /* 4. */
					   static std::ios_base::Init sStreams;
					   /* 5, 7, 8 and 10: the configuration records, the extended
					    * instruction set names, the fixed entry table and the data block
					    * descriptors are built by the folders that read them. 6: */
					   InitialiseBuiltinRegistry();
					   /* 9. */
					   BuildSPIRVStartupTables();
					   /* 11. */
					   BuildBuiltinVariableTables(BuiltinVariableNamesById(), BuiltinDeclarationRows());
					   /* 12. */
					   for (uint32_t i = 0; i < GLSL_INTRINSIC_MAP_COUNT; i++)
					   {
						   BuiltinIntrinsicMap(static_cast<GLSLBuiltinIntrinsicMapIndex>(i));
					   }
					   BuildIntrinsicMaps();
					   BuildBuiltinVariableIdsByName();
				   });
}

namespace
{

/* Runs the start-up when the library (or a program linking its internal
 * archive) is loaded. */
struct StartupAtLoad
{
	StartupAtLoad() { BuildFrontLibraryStartupTables(); }
};
const StartupAtLoad kStartupAtLoad;

} // namespace
