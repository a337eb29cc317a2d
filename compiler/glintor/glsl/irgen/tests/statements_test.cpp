/*
 * Statements over real GLSL: the control flow each statement kind builds,
 * checked on the entry function right after the translation of the tree,
 * as patterns that must follow one another in the printed function.
 */
#include "glsl/irgen/statements.h"

#include <regex>

#include "glsl/irgen/tests/translation_fixture.h"
#include "glsl/irgen/tests/translator_fixture.h"

namespace
{

// Counts plain text, not a regular expression. The search resumes one character after each hit, so
// overlapping matches would count separately.
size_t Count(const std::string &text, const std::string &pattern)
{
	size_t found = 0;
	for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1))
	{
		found++;
	}
	return found;
}

TEST(Statements, EachKindBuildsItsControlFlow)
{
	// One statement kind, with what its translation must contain.
	struct Case
	{
		const char *name;
		// Spliced into `main`, where it can use the uniform `n` and the output `colour`.
		const char *body;
		// A back-reference such as `\1` ties a branch to its label only inside one pattern;
		// captured labels do not carry over to the next.
		std::vector<const char *> patterns; /* regular expressions, in order */
		// Exact number of occurrences in the whole function, for what an ordered search cannot
		// show, such as an extra branch.
		std::vector<std::pair<const char *, size_t>> counts;
		// Bits that must be set after translation; 0 asks for nothing.
		uint32_t pipelineFlags;
	};
	// The counts follow from the source: the `for` with continue and break has three conditional
	// branches, one for the loop condition and one for each `if`, while `for (;;)` has just the
	// one of its inner `if`. The early return gives two `ret void`, its own and the one at the
	// exit.
	const Case cases[] = {
		{"if without else around a return",
	     "if (n > 0) return; colour = vec4(1.0);",
	     /* A bool held as i32 is compared against zero; the block after the
		  * return is unreachable and branches to the exit. */
	     {R"(icmp ne i32 0, %\d+\n  br i1 %\d+, label %(\d+), label %(\d+)\n\n\1:[^\n]*\n  ret void)",
	      R"(No predecessors!\n  br label %)"},
	     {{"ret void", 2}},
	     0},
		{"for with continue and break",
	     "for (int i = 0; i < n; i++) { if (i == 3) continue; if (i > 7) break; colour += vec4(1.0); }",
	     {R"(icmp slt i32)", R"(br i1 %\d+, label %\d+, label %(\d+))", R"(icmp eq i32 %\d+, 3)",
	      R"(icmp sgt i32 %\d+, 7)", R"(fadd)", R"(add i32 %\d+, 1)"},
	     {{"br i1 ", 3}},
	     GLSL_PIPELINE_LOOPS},
		{"for without condition",
	     "for (;;) { if (n > 0) break; }",
	     {R"(icmp sgt)"},
	     {{"br i1 ", 1}},
	     GLSL_PIPELINE_LOOPS},
		{"while",
	     "int c = 0; while (c < n) c++;",
	     {R"(icmp slt i32)", R"(br i1)", R"(add i32 %\d+, 1)"},
	     {{"br i1 ", 1}},
	     GLSL_PIPELINE_LOOPS},
		/* The body comes before the condition, which branches back to it. */
		{"do while",
	     "int c = n; do { c--; } while (c > 2);",
	     {R"(\n(\d+):[^\n]*\n(  [^\n]*\n)*  %\d+ = add i32 %\d+, -1\n(  [^\n]*\n)*)"
	      R"(  br label %\d+\n\n\d+:[^\n]*\n(  [^\n]*\n)*  %\d+ = icmp sgt i32 %\d+, 2\n(  [^\n]*\n)*  br i1 %\d+, label %\1,)"},
	     {{"br i1 ", 1}},
	     GLSL_PIPELINE_LOOPS},
		/* Case 0 falls into case 1 and default, in the middle, into case 5:
		 * each label's block ends with a branch to the block right after it. */
		{"switch with fall-through",
	     "vec4 s = vec4(0.0); switch (n) { case 0: s.x = 1.0; case 1: s.y = 2.0; break; default: s.z = 3.0; "
	     "case 5: s.w = 4.0; } colour = s;",
	     {R"(switch i32 %\d+, label %(\d+) \[\n    i32 0, label %(\d+)\n    i32 1, label %(\d+)\n    i32 5, label %\d+\n  \])",
	      R"(float 1.000000e\+00, i32 0\n  store [^\n]*\n  br label %(\d+)\n\n\1:)",
	      R"(float 3.000000e\+00, i32 2\n  store [^\n]*\n  br label %(\d+)\n\n\1:)"},
	     {},
	     0},
		{"switch without default",
	     "switch (n) { case 1: colour = vec4(1.0); break; }",
	     {R"(switch i32 %\d+, label %(\d+) \[\n    i32 1, label %\d+\n  \][\s\S]*\n\1:[^\n]*\n  br label %\d+\n)"},
	     {},
	     0},
		{"discard",
	     "if (n > 0) discard; colour = vec4(0.0);",
	     {R"(call void @"_Z12ZUL::Discard"\(\))"},
	     {},
	     GLSL_PIPELINE_DISCARD | GLSL_PIPELINE_EXPAND_BUILTINS},
		{"double declaration", "double d = 1.0; d = d * d;", {}, {}, GLSL_PIPELINE_DOUBLE_PRECISION},
	};
	for (const Case &c : cases)
	{
		ShaderSettings settings;
		settings.stage = GLSL_SHADER_FRAGMENT;
		// `n` is a uniform, so its value is unknown at translation and conditions on it have to
		// become real branches.
		const std::string source =
			std::string("#version 430\nuniform int n;\nout vec4 colour;\nvoid main() { ") + c.body + " }\n";
		const TranslationCapture capture = TranslateShader(source, settings);
		EXPECT_FALSE(capture.failed) << c.name << "\n" << capture.messages;
		const std::string &text = capture.Function(GLSL_ENTRY_FUNCTION_NAME).text;
		std::smatch match;
		std::string rest = text;
		// Each search starts where the previous match ended, which is what enforces the order. A
		// pattern that is not found ends the whole test, so later cases do not run.
		for (const char *pattern : c.patterns)
		{
			ASSERT_TRUE(std::regex_search(rest, match, std::regex(pattern))) << c.name << ": " << pattern << "\n"
																			 << text;
			// The suffix becomes a new string before `rest` is replaced, which matters because
			// `match` points into `rest`. `text` stays whole for the counts and the failure
			// messages.
			rest = match.suffix();
		}
		for (const auto &[pattern, count] : c.counts)
		{
			EXPECT_EQ(Count(text, pattern), count) << c.name << ": " << pattern << "\n" << text;
		}
		// Masked, so further flags set by the same shader do not fail the case.
		EXPECT_EQ(capture.pipelineFlags & c.pipelineFlags, c.pipelineFlags) << c.name;
	}
	/* A float declaration does not mark double precision. */
	ShaderSettings settings;
	settings.stage = GLSL_SHADER_FRAGMENT;
	const TranslationCapture single =
		TranslateShader("#version 430\nout vec4 colour;\nvoid main() { float f = 2.0; colour = vec4(f); }\n", settings);
	// The table only shows flags that must be set; this is the opposite check, that the
	// double-precision bit stays clear.
	EXPECT_EQ(single.pipelineFlags & GLSL_PIPELINE_DOUBLE_PRECISION, 0u);
}

// Reducing a boolean vector to one value is done by a call to an `all` built-in, whose name
// depends on the precision and the vector width.
TEST(Statements, VectorConditionsReduceThroughAll)
{
	WithTranslator("",
	               [](AST_Translator &translator)
	               {
					   PrecisionIRBuilder &builder = translator.builder;
					   // Boolean vectors are held as vectors of i32 here, though the mangled name
					   // still says `bv3`.
					   llvm::Type *bvec3 = llvm::FixedVectorType::get(builder.getInt32Ty(), 3);
					   llvm::Value *slot = builder.CreateAlloca(bvec3);
					   // Loaded from a stack slot to get an ordinary, non-constant operand.
					   llvm::Value *value = builder.CreateLoad(bvec3, slot);
					   llvm::Value *high = ReduceVectorWithAll(translator, value, GLSL_PRECISION_CODE_HIGH);
					   llvm::Value *medium = ReduceVectorWithAll(translator, value, GLSL_PRECISION_CODE_MEDIUM);
					   // The result is dropped on purpose: this repeats the first call so that the
					   // declaration count below can show reuse.
					   ReduceVectorWithAll(translator, value, GLSL_PRECISION_CODE_HIGH);
					   // `high` is already a scalar, so it must come back as it is, with no
					   // further call.
					   EXPECT_EQ(ReduceVectorWithAll(translator, high, GLSL_PRECISION_CODE_HIGH), high);
					   auto callee = [](llvm::Value *call)
					   { return llvm::cast<llvm::CallInst>(call)->getCalledFunction(); };
					   EXPECT_EQ(callee(high)->getName(), "_Z3all_bv3");
					   // Medium precision puts `l:` before the name, and the length grows with it:
					   // 3 for `all`, 5 for `l:all`.
					   EXPECT_EQ(callee(medium)->getName(), "_Z5l:all_bv3");
					   EXPECT_TRUE(llvm::cast<llvm::CallInst>(high)->isTailCall());
					   /* One declaration per name, reused. */
					   size_t declarations = 0;
					   for (const llvm::Function &function : translator.module)
					   {
						   declarations += function.getName().startswith("_Z") ? 1 : 0;
					   }
					   // Three vector reductions but two names, one for each precision.
					   EXPECT_EQ(declarations, 2u);
					   EXPECT_NE(translator.options->pipelineFlags & GLSL_PIPELINE_EXPAND_BUILTINS, 0u);
				   });
}

} // namespace
