/*
 * The tables the library's start-up builds when it is loaded: this program
 * links the library's archive, so they exist before the first test runs,
 * without any call of ours.
 */
#include <gtest/gtest.h>

#include <llvm/Pass.h>
#include <llvm/PassInfo.h>
#include <llvm/PassRegistry.h>

#include "api/startup_tables.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/sema/types.h"
#include "glsl_compiler.h"
#include "target/zul_intrinsics.h"

namespace
{

// The lookup goes by the pass's argument string in LLVM's process-wide registry, and nothing in
// the test initialises a pass first. A non-null result therefore shows that registration happened
// at load.
TEST(StartupTables, LegacyAnalysesAreRegisteredAtLoad)
{
	const struct
	{
		const char *argument;
		const char *name;
	} passes[] = {
		{"CallGraphInfoWrapper", "Wrapper pass for Call Graph Info"},
		{"APIInfo", "API Info Pass"},
	};
	for (const auto &pass : passes)
	{
		const llvm::PassInfo *info = llvm::PassRegistry::getPassRegistry()->getPassInfo(llvm::StringRef(pass.argument));
		// Fatal, because the info is dereferenced right below; a missing pass ends the test here,
		// and passes later in the table are not looked at.
		ASSERT_NE(info, nullptr) << pass.argument;
		EXPECT_EQ(llvm::StringRef(info->getPassName()), pass.name);
		EXPECT_TRUE(info->isAnalysis()) << pass.argument;
		EXPECT_FALSE(info->isCFGOnlyPass()) << pass.argument;
		EXPECT_FALSE(info->isAnalysisGroup()) << pass.argument;
		// createPass hands back a raw pointer that the caller owns, so the unique_ptr frees the
		// pass at the end of each round.
		std::unique_ptr<llvm::Pass> made(info->createPass());
		ASSERT_NE(made, nullptr);
		// Legacy passes are identified by the address of their ID. The built object must report
		// the same address it was registered under, or analysis lookups by ID would miss it.
		EXPECT_EQ(made->getPassID(), info->getTypeInfo());
	}
}

// The whole map is compared, so an extra name fails the test just as a missing name or a changed
// number does.
TEST(StartupTables, NameMapHoldsExactlyTheBuiltinsWithoutAnIdOfTheirOwn)
{
	const std::map<std::string, uint32_t> expected = {
		{"gl_Layer", 123},           {"gl_ViewportIndex", 178},       {"gl_KVTCurAddrConsts", 218},
		{"gl_KVTCurAddrPData", 219}, {"gl_KVTCurIterAddrPData", 220}, {"gl_KVTTessCtrlID", 215},
		{"gl_KVTTessEvalID", 216},   {"gl_KVTPrimIDTmp", 217},
	};
	EXPECT_EQ(BuiltinVariableIdsByName(), expected);
}

TEST(StartupTables, PerStageIntrinsicMaps)
{
	struct Case
	{
		uint32_t stage;
		// The size of the stage's whole map, not of this case. Adding an entry to the fragment
		// map, for example, means changing 27 in all three fragment cases.
		size_t rows;
		uint32_t builtin;
		GLSLBuiltinIntrinsic intrinsic;
	};
	// An entry may exist without an intrinsic: the shading rate is found in the fragment map with
	// kind NONE and flags 1. Being present in the map thus does not imply that there is an
	// intrinsic to call.
	const Case cases[] = {
		{GLSL_SHADER_COMPUTE, 13, GLSL_BUILTIN_VAR_GLOBAL_INVOCATION_ID, {ZUL_ID_ComputeGlobalInvocationID, 0}},
		{GLSL_SHADER_FRAGMENT, 27, GLSL_BUILTIN_VAR_FRAG_COORD, {ZUL_ID_GetFragCoord, 1}},
		{GLSL_SHADER_FRAGMENT, 27, GLSL_BUILTIN_VAR_SAMPLE_MASK_IN, {ZUL_ID_SaveSampleMask, 0}},
		{GLSL_SHADER_FRAGMENT, 27, GLSL_BUILTIN_VAR_SHADING_RATE, {GLSL_BUILTIN_INTRINSIC_NONE, 1}},
		{GLSL_SHADER_GEOMETRY, 9, GLSL_BUILTIN_VAR_GEOMETRY_INVOCATION_ID, {ZUL_ID_GetVertexInvocationID, 1}},
		{GLSL_SHADER_TESSELLATION_EVALUATION, 9, GLSL_BUILTIN_VAR_TESS_COORD, {ZUL_ID_GetTessEvalTessCoord, 1}},
		{GLSL_SHADER_TESSELLATION_CONTROL, 15, GLSL_BUILTIN_VAR_TESS_CTRL_ID, {ZUL_ID_GetKVTTessEmuPrimID, 1}},
		{GLSL_SHADER_VERTEX, 15, GLSL_BUILTIN_VAR_TESS_EMU_PRIM_ID, {ZUL_ID_GetKVTTessEmuPrimID, 1}},
		{GLSL_SHADER_VERTEX, 15, GLSL_BUILTIN_VAR_SUBGROUP_GE_MASK, {ZUL_ID_GetSubgroupGeMask, 1}},
	};
	for (const Case &c : cases)
	{
		const GLSLBuiltinIntrinsicMap *map = StageBuiltinIntrinsicMap(c.stage);
		ASSERT_NE(map, nullptr) << c.stage;
		EXPECT_EQ(map->size(), c.rows) << c.stage;
		auto found = map->find(c.builtin);
		// Fatal as well, since the end iterator must not be dereferenced by the two checks that
		// follow.
		ASSERT_NE(found, map->end()) << c.stage << " " << c.builtin;
		EXPECT_EQ(found->second.kind, c.intrinsic.kind) << c.stage << " " << c.builtin;
		EXPECT_EQ(found->second.flags, c.intrinsic.flags) << c.stage << " " << c.builtin;
	}
	// A stage number without a map answers null, which is why callers have to test the pointer
	// before using it.
	EXPECT_EQ(StageBuiltinIntrinsicMap(GLSL_SHADER_TESSELLATION_EVALUATION + 1), nullptr);

	/* The second stage map differs only in tessellation evaluation. */
	ASSERT_EQ(SecondStageIntrinsicMaps().size(), 6u);
	for (const auto &stage : SecondStageIntrinsicMaps())
	{
		if (stage.first == GLSL_SHADER_TESSELLATION_EVALUATION)
		{
			// Addresses are compared, not contents: the second stage table points at the shared
			// map itself. That map has 8 rows where the first one has 9, and its tessellation
			// coordinate has kind NONE instead of ZUL_ID_GetTessEvalTessCoord.
			EXPECT_EQ(stage.second, &BuiltinIntrinsicMap(GLSL_INTRINSIC_MAP_TESS_EVALUATION_SECOND));
			EXPECT_EQ(stage.second->size(), 8u);
			EXPECT_EQ(stage.second->at(GLSL_BUILTIN_VAR_TESS_COORD).kind, GLSL_BUILTIN_INTRINSIC_NONE);
			EXPECT_EQ(stage.second->count(GLSL_BUILTIN_VAR_SUBGROUP_SIZE), 0u);
		}
		else
		{
			EXPECT_EQ(stage.second, StageBuiltinIntrinsicMap(stage.first)) << stage.first;
		}
	}
}

/* Every declaration row belongs to a named built-in and declares a type and
 * storage the front end accepts; the built-ins the vertex stage adds for
 * primitive-id forwarding are there. */
TEST(StartupTables, DeclarationRowsNameKnownBuiltins)
{
	// With an empty table the loop below would pass without checking anything.
	ASSERT_FALSE(BuiltinDeclarationRows().empty());
	// The key is a pair of built-in id and stage, the stage being GLSL_BUILTIN_ROW_ANY_STAGE for
	// rows not tied to one. Word 0 of the row holds the type specifier and word 1 the storage
	// qualifier.
	for (const auto &row : BuiltinDeclarationRows())
	{
		EXPECT_NE(BuiltinVariableName(row.first.first), nullptr) << row.first.first;
		EXPECT_LT(row.second.aui32DeclarationWords[0], static_cast<uint32_t>(GLSL_TYPE_SPECIFIER_COUNT));
		EXPECT_LT(row.second.aui32DeclarationWords[1], static_cast<uint32_t>(GLSL_STORAGE_QUALIFIER_COUNT));
		EXPECT_NE(row.second.aui32DeclarationWords[1], static_cast<uint32_t>(GLSL_STORAGE_INVALID));
	}
	for (uint32_t builtin :
	     {GLSL_BUILTIN_VAR_PRIM_ID_BASE, GLSL_BUILTIN_VAR_PRIM_ID_VS_IN, GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT})
	{
		EXPECT_EQ(BuiltinDeclarationRows().count({builtin, GLSL_BUILTIN_ROW_ANY_STAGE}), 1u) << builtin;
	}
	EXPECT_STREQ(BuiltinVariableName(GLSL_BUILTIN_VAR_PRIM_ID_BASE), "gl_KVTPrimID_Base");
	/* Reached only as built-ins the shader used: never declared by name. */
	for (uint32_t builtin : {GLSL_BUILTIN_VAR_CLIP_VERTEX, GLSL_BUILTIN_VAR_COLOR, GLSL_BUILTIN_VAR_SECONDARY_COLOR,
	                         GLSL_BUILTIN_VAR_CLIP_DISTANCE})
	{
		// Null is the answer for an id without a name, the same value the row loop above rejects.
		EXPECT_EQ(BuiltinVariableName(builtin), nullptr) << builtin;
	}
}

TEST(StartupTables, ASecondRunChangesNothing)
{
	// A plain auto makes a copy here even if the function returns a reference. Bound by reference,
	// the map could be compared with itself after the second run and would match whatever
	// happened.
	const auto names = BuiltinVariableNamesById();
	const auto rows = BuiltinDeclarationRows().size();
	BuildFrontLibraryStartupTables();
	EXPECT_EQ(BuiltinVariableNamesById(), names);
	EXPECT_EQ(BuiltinDeclarationRows().size(), rows);
}

} // namespace
