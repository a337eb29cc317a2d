/*
 * The entry-function epilogue: subgroup query bodies by subgroup size and
 * mode, and the entry function's mark. The queries are declared and the
 * mask built-ins marked used before the tree is translated, as the
 * expression translation does when it meets the built-in variables.
 */
#include <llvm/IR/Module.h>

#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/tests/translation_fixture.h"
#include "target/zul_intrinsics.h"

namespace
{

std::string QueryName(ZULIntrinsicID id)
{
	return FindZULIntrinsic(id)->baseName;
}

/* Declares every subgroup query; only the Eq, Gt and Lt masks' built-ins
 * count as used. */
void DeclareSubgroupQueries(AST_Translator &translator)
{
	llvm::LLVMContext &context = translator.context;
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::Type *uvec4 = llvm::FixedVectorType::get(i32, 4);
	const struct
	{
		ZULIntrinsicID id;
		llvm::Type *type;
		uint32_t builtin;
	} queries[] = {
		{ZUL_ID_GetSubgroupSize, i32, 0},
		{ZUL_ID_GetSubgroupInvocationID, i32, 0},
		{ZUL_ID_GetSubgroupEqMask, uvec4, GLSL_BUILTIN_VAR_SUBGROUP_EQ_MASK},
		{ZUL_ID_GetSubgroupGeMask, uvec4, 0},
		{ZUL_ID_GetSubgroupGtMask, uvec4, GLSL_BUILTIN_VAR_SUBGROUP_GT_MASK},
		{ZUL_ID_GetSubgroupLeMask, uvec4, 0},
		{ZUL_ID_GetSubgroupLtMask, uvec4, GLSL_BUILTIN_VAR_SUBGROUP_LT_MASK},
	};
	for (const auto &query : queries)
	{
		llvm::FunctionCallee function =
			translator.module.getOrInsertFunction(QueryName(query.id), llvm::FunctionType::get(query.type, false));
		if (query.builtin != 0)
		{
			translator.builtinValues[query.builtin] = {function.getCallee(), nullptr};
		}
	}
}

TEST(EntryEpilogue, SubgroupQueriesGetBodiesBySizeAndMode)
{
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
		ShaderSettings settings;
		settings.subgroupSize = c.size;
		settings.subgroupMode = c.mode;
		settings.beforeTranslation = DeclareSubgroupQueries;
		const TranslationCapture capture = TranslateShader("#version 430\nvoid main() {}\n", settings);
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
		/* Masks whose built-in the shader never read keep no body. */
		EXPECT_NE(capture.Function(QueryName(ZUL_ID_GetSubgroupGeMask)).text.find("declare"), std::string::npos);
		EXPECT_NE(capture.Function(QueryName(ZUL_ID_GetSubgroupLeMask)).text.find("declare"), std::string::npos);
		EXPECT_EQ(capture.Function(GLSL_ENTRY_FUNCTION_NAME).inlining, "noinline");
	}
}

TEST(EntryEpilogue, WithoutSubgroupSizeMasksStayDeclarations)
{
	ShaderSettings settings;
	settings.beforeTranslation = DeclareSubgroupQueries;
	const TranslationCapture capture = TranslateShader("#version 430\nvoid main() {}\n", settings);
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
