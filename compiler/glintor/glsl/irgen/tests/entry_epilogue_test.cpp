/*
 * The entry-function epilogue: subgroup query bodies by subgroup size and
 * mode, and the entry function's mark. The shaders read the subgroup
 * built-in variables, whose reads declare the queries; the stage's
 * built-in intrinsic rows are registered as the library start-up does.
 */
#include <llvm/IR/Module.h>

#include "api/startup_tables.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/tests/translation_fixture.h"
#include "target/zul_intrinsics.h"

namespace
{

std::string QueryName(ZULIntrinsicID id)
{
	return FindZULIntrinsic(id)->baseName;
}

/* The compute stage's subgroup rows of the built-in intrinsic map, for the
 * test's life; the map is restored afterwards. */
class SubgroupIntrinsicRows
{
  public:
	SubgroupIntrinsicRows()
	{
		const struct
		{
			uint32_t builtin;
			ZULIntrinsicID intrinsic;
		} rows[] = {
			{GLSL_BUILTIN_VAR_SUBGROUP_SIZE, ZUL_ID_GetSubgroupSize},
			{GLSL_BUILTIN_VAR_SUBGROUP_INVOCATION_ID, ZUL_ID_GetSubgroupInvocationID},
			{GLSL_BUILTIN_VAR_SUBGROUP_EQ_MASK, ZUL_ID_GetSubgroupEqMask},
			{GLSL_BUILTIN_VAR_SUBGROUP_GE_MASK, ZUL_ID_GetSubgroupGeMask},
			{GLSL_BUILTIN_VAR_SUBGROUP_GT_MASK, ZUL_ID_GetSubgroupGtMask},
			{GLSL_BUILTIN_VAR_SUBGROUP_LE_MASK, ZUL_ID_GetSubgroupLeMask},
			{GLSL_BUILTIN_VAR_SUBGROUP_LT_MASK, ZUL_ID_GetSubgroupLtMask},
		};
		for (const auto &row : rows)
		{
			(*StageBuiltinIntrinsicMap(GLSL_SHADER_COMPUTE))[row.builtin] = {.kind = row.intrinsic, .flags = 1};
		}
	}
	~SubgroupIntrinsicRows() { *StageBuiltinIntrinsicMap(GLSL_SHADER_COMPUTE) = saved; }

  private:
	GLSLBuiltinIntrinsicMap saved = *StageBuiltinIntrinsicMap(GLSL_SHADER_COMPUTE);
};

/* Reads the size, the invocation id and the Eq, Gt and Lt masks; the Ge
 * and Le masks stay unread. */
const char kSubgroupShader[] = "#version 310 es\n#extension GL_KHR_shader_subgroup_ballot : require\n"
							   "layout(local_size_x = 8) in;\n"
							   "layout(std430, binding = 0) buffer B { uvec4 r; } buf;\n"
							   "void main() {\n"
							   "  buf.r = gl_SubgroupEqMask + gl_SubgroupGtMask + gl_SubgroupLtMask +\n"
							   "          uvec4(gl_SubgroupSize, gl_SubgroupInvocationID, 0u, 0u);\n"
							   "}\n";

ShaderSettings SubgroupSettings(uint32_t size, uint32_t mode)
{
	ShaderSettings settings;
	settings.stage = GLSL_SHADER_COMPUTE;
	settings.language = GLSL_LANGUAGE_ES;
	settings.subgroupSize = size;
	settings.subgroupMode = mode;
	return settings;
}

TEST(EntryEpilogue, SubgroupQueriesGetBodiesBySizeAndMode)
{
	SubgroupIntrinsicRows rows;
	struct Case
	{
		uint32_t size;
		uint32_t mode;
		std::vector<std::string> size_;
		std::vector<std::string> invocation;
		std::vector<std::string> eqMask;
		std::vector<std::string> gtMask;
		std::vector<std::string> ltMask;
	};
	const std::string instance = "call i32 @\"::ZUL::GetInstanceNumForSubgroup\"()";
	const Case cases[] = {
		{32,
	     0,
	     {"ret i32 32"},
	     {instance, "ret i32 %"},
	     {instance, "shl i32 1, %", "or i32 0, %", "lshr i32 %", "insertelement <4 x i32> zeroinitializer, i32 %",
	      "i64 0", "i32 0, i64 1", "i32 0, i64 2", "i32 0, i64 3"},
	     {"xor i32 %", ", -1"},
	     {"sub i32 %", ", 1"}},
		/* 64 lanes: the low and the high word of the mask in lanes 0 and 1. */
		{64,
	     0,
	     {"ret i32 64"},
	     {instance},
	     {"shl i64 1, %", "lshr i64 %", ", 32", "trunc i64", "i32 0, i64 2", "i32 0, i64 3"},
	     {"xor i64 %", ", -1"},
	     {"sub i64 %"}},
		/* Mode 2: the instance number is reduced to the subgroup. */
		{16, 2, {"ret i32 16"}, {instance, "and i32 15, %"}, {"urem i32 %", ", 16", "shl i16 1"}, {}, {}},
		{1, 0, {"ret i32 1"}, {"ret i32 0"}, {"shl i1 true"}, {}, {}},
	};
	for (const Case &c : cases)
	{
		const TranslationCapture capture = TranslateShader(kSubgroupShader, SubgroupSettings(c.size, c.mode));
		ASSERT_FALSE(capture.failed) << capture.messages;
		const struct
		{
			ZULIntrinsicID id;
			const std::vector<std::string> &patterns;
		} checks[] = {
			{ZUL_ID_GetSubgroupSize, c.size_},    {ZUL_ID_GetSubgroupInvocationID, c.invocation},
			{ZUL_ID_GetSubgroupEqMask, c.eqMask}, {ZUL_ID_GetSubgroupGtMask, c.gtMask},
			{ZUL_ID_GetSubgroupLtMask, c.ltMask},
		};
		for (const auto &check : checks)
		{
			const CapturedFunction &function = capture.Function(QueryName(check.id));
			EXPECT_NE(function.text.find("define"), std::string::npos) << c.size << "\n" << function.text;
			for (const std::string &pattern : check.patterns)
			{
				EXPECT_NE(function.text.find(pattern), std::string::npos)
					<< c.size << " " << c.mode << ": " << pattern << "\n"
					<< function.text;
			}
		}
		if (c.size == 1)
		{
			EXPECT_EQ(capture.Function(QueryName(ZUL_ID_GetSubgroupInvocationID)).text.find(instance),
			          std::string::npos);
		}
		/* Masks whose built-in the shader never read are not in the module. */
		EXPECT_EQ(capture.module.find(QueryName(ZUL_ID_GetSubgroupGeMask)), std::string::npos) << capture.module;
		EXPECT_EQ(capture.module.find(QueryName(ZUL_ID_GetSubgroupLeMask)), std::string::npos) << capture.module;
		EXPECT_EQ(capture.Function(GLSL_ENTRY_FUNCTION_NAME).inlining, "noinline");
	}
}

TEST(EntryEpilogue, WithoutSubgroupSizeMasksStayDeclarations)
{
	SubgroupIntrinsicRows rows;
	const TranslationCapture capture = TranslateShader(kSubgroupShader, SubgroupSettings(0, 0));
	ASSERT_FALSE(capture.failed) << capture.messages;
	EXPECT_NE(capture.Function(QueryName(ZUL_ID_GetSubgroupSize)).text.find("ret i32 0"), std::string::npos);
	EXPECT_NE(capture.Function(QueryName(ZUL_ID_GetSubgroupEqMask)).text.find("declare"), std::string::npos);
	EXPECT_EQ(capture.Function(GLSL_ENTRY_FUNCTION_NAME).inlining, "noinline");
}

TEST(EntryEpilogue, DesktopUniformBlocksAreAnchoredAtTheStartOfMain)
{
	struct Case
	{
		uint32_t language;
		const char *source;
		size_t anchors;
	};
	const Case cases[] = {
		{GLSL_LANGUAGE_DESKTOP,
	     "#version 430\nuniform Block { vec4 a; } blk;\nout vec4 colour;\nvoid main() { colour = blk.a; }\n", 1},
		{GLSL_LANGUAGE_ES,
	     "#version 310 es\nprecision highp float;\nuniform Block { vec4 a; } blk;\nout vec4 colour;\n"
	     "void main() { colour = blk.a; }\n",
	     0},
	};
	for (const Case &c : cases)
	{
		ShaderSettings settings;
		settings.stage = GLSL_SHADER_FRAGMENT;
		settings.language = c.language;
		const TranslationCapture capture = TranslateShader(c.source, settings);
		ASSERT_FALSE(capture.failed) << capture.messages;
		const std::string &text = capture.Function(GLSL_ENTRY_FUNCTION_NAME).text;
		size_t anchors = 0;
		for (size_t at = text.find("call void @\"ZUL::AnchorPtr\""); at != std::string::npos;
		     at = text.find("call void @\"ZUL::AnchorPtr\"", at + 1))
		{
			anchors++;
		}
		EXPECT_EQ(anchors, c.anchors) << text;
		if (c.anchors != 0)
		{
			/* The anchor opens the block, before the code that reads the block. */
			const size_t body = text.find("{\n");
			EXPECT_EQ(text.find("  call void @\"ZUL::AnchorPtr\"", body), body + 2) << text;
			EXPECT_NE(text.find("!prologue"), std::string::npos) << text;
		}
		EXPECT_EQ(capture.Function(GLSL_ENTRY_FUNCTION_NAME).inlining, "noinline");
	}
}

} // namespace
