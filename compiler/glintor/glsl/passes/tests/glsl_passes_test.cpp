/*
 * The GLSL-path passes on hand-written IR: dead-function removal, constant
 * expressions broken into instructions, sampler-index propagation and the
 * used-built-in update. Each case states its input and the lines the module
 * must (or must not) hold afterwards; the fixture prints the module when a
 * case fails.
 */
#include <string>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/passes/break_const_expr.h"
#include "glsl/passes/global_info_update.h"
#include "glsl/passes/init_context.h"
#include "glsl/passes/remove_dead_functions.h"
#include "glsl/passes/sampler_index_propagation.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/stages/builtin_globals.h"
#include "passes/call_graph_info.h"
#include "passes/tests/pass_test_support.h"
#include "passes/unify_exit_nodes_wrapper.h"
#include "target/zul_intrinsics.h"

namespace
{

// One row of a table for RunCases. The input is a whole module as text, and the expectations are
// pieces of the module as LLVM prints it after the pass, so a new row must follow the printer's
// spelling and value numbers rather than those of its input.
struct PassCase
{
	const char *what;
	const char *input;
	// Substrings of the printed text, not whole lines. A piece may hold a line break, as "entry:\n
	// %0 = ..." does to pin an instruction to the top of its block.
	std::vector<const char *> present; /* in this order */
	// Looked for in the whole text, so "@leaf" rules out the definition, the calls and other
	// mentions alike.
	std::vector<const char *> absent;
	// What the pass must report, which is not the same as whether the text changes: the dead cycle
	// stays in place with false here, and the sampler pass adds metadata with true.
	bool allPreserved;
};

class GLSLPassTest : public PassTest
{
  protected:
	/* The printed module holds the lines in order and none of the absent. */
	void ExpectText(const PassCase &c)
	{
		const std::string text = PrintIR(*module);
		size_t from = 0;
		for (const char *line : c.present)
		{
			// The search resumes one character past the start of the last match. Two equal entries
			// therefore need two occurrences, as with the pair of "load i32, i32* %0", while
			// different entries may overlap.
			const size_t at = text.find(line, from);
			EXPECT_NE(at, std::string::npos) << c.what << ": missing, or out of order: " << line;
			// After a miss the position stays where it was, so the entries that follow are still
			// checked against the last one found.
			from = at == std::string::npos ? from : at + 1;
		}
		for (const char *line : c.absent)
		{
			EXPECT_EQ(text.find(line), std::string::npos) << c.what << ": still holds " << line;
		}
	}

	// Pass has to be default constructible, because each row gets a new object. A pass that needs
	// a GLSLPassContext is run by hand in its own test.
	template <typename Pass>
	void RunCases(const std::vector<PassCase> &cases)
	{
		for (const PassCase &c : cases)
		{
			SCOPED_TRACE(c.what);
			// HasFailure covers the whole test up to now, not just this row. Remembering the
			// earlier state lets the dump below fire at the row that brings the first failure.
			const bool failedBefore = HasFailure();
			/* A new module may take the old one's address: no stale results. */
			analyses.functions.clear();
			analyses.modules.clear();
			Parse(c.input);
			// A row whose text does not parse ends the whole table: ASSERT_TRUE returns from
			// RunCases, which therefore has to return void.
			ASSERT_TRUE(module);
			llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(Pass());
			EXPECT_EQ(preserved.areAllPreserved(), c.allPreserved) << c.what;
			ExpectText(c);
			if (HasFailure() && !failedBefore)
			{
				std::fprintf(stderr, "--- %s ---\n%s\n", c.what, PrintIR(*module).c_str());
			}
		}
	}
};

// Takes metadata number !0, so a row that adds numbered metadata starts at !1. The literal ends in
// a line break, and rows rely on literal joining to put their functions after it.
#define GLSL_MODULE   "target triple = \"qlu64\"\n!glsl.shader_type = !{!0}\n!0 = !{!\"Vertex\"}\n"
// The metadata gives OpenCL version 2.0. Under it a called helper is expected to turn internal,
// while @used under GLSL_MODULE keeps its external linkage.
#define OPENCL_MODULE "target triple = \"qlu64\"\n!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n"

// A function goes when no entry reaches it and nothing refers to it any more. In the chain row
// @top has no user and goes first, which frees @middle and then @leaf. @ping and @pong each hold a
// use of the other, so neither becomes free. In the OpenCL rows an uncalled declaration goes as
// well, and @child stays although no call names it, because the enqueued-kernels metadata does.
TEST_F(GLSLPassTest, RemoveDeadFunctionsKeepsWhatAnEntryReaches)
{
	// The cycle row and the @kept row expect false although no function is removed, so a false
	// result is not a sign that something was deleted.
	RunCases<RemoveDeadFunctionsPass>({
		{"an entry point alone keeps everything",
	     GLSL_MODULE "define void @glsl_main() {\n  ret void\n}\n",
	     {"define void @glsl_main()"},
	     {},
	     true},
		{"an unreachable chain goes, callers first, one link per scan",
	     GLSL_MODULE "define void @glsl_main() {\n  call void @used()\n  ret void\n}\n"
	                 "define void @used() {\n  ret void\n}\n"
	                 "define void @top() {\n  call void @middle()\n  ret void\n}\n"
	                 "define void @middle() {\n  call void @leaf()\n  ret void\n}\n"
	                 "define void @leaf() {\n  ret void\n}\n",
	     {"define void @glsl_main()", "define void @used()"},
	     {"@top", "@middle", "@leaf"},
	     false},
		{"dead functions calling each other in a cycle stay",
	     GLSL_MODULE "define void @glsl_main() {\n  ret void\n}\n"
	                 "define void @ping() {\n  call void @pong()\n  ret void\n}\n"
	                 "define void @pong() {\n  call void @ping()\n  ret void\n}\n",
	     {"define void @ping()", "define void @pong()"},
	     {},
	     false},
		{"an unreachable function a global still refers to stays",
	     GLSL_MODULE "@table = global void ()* @kept\n"
	                 "define void @glsl_main() {\n  ret void\n}\n"
	                 "define void @kept() {\n  ret void\n}\n",
	     {"define void @kept()"},
	     {},
	     false},
		{"intrinsic declarations are never candidates",
	     GLSL_MODULE "declare float @llvm.fabs.f32(float)\n"
	                 "define void @glsl_main() {\n  ret void\n}\n",
	     {"declare float @llvm.fabs.f32(float)"},
	     {},
	     true},
		{"an OpenCL helper becomes internal (kernels and declarations stay external); unreachable ones go, weak ones too",
	     OPENCL_MODULE "define spir_kernel void @k() {\n  call void @helper()\n  ret void\n}\n"
	                   "define void @helper() {\n  call void @library()\n  ret void\n}\n"
	                   "declare void @library()\n"
	                   "define void @orphan() {\n  ret void\n}\n"
	                   "define weak void @weakling() {\n  ret void\n}\n"
	                   "declare void @external()\n",
	     {"define spir_kernel void @k()", "define internal void @helper()", "declare void @library()"},
	     {"@orphan", "@weakling", "@external"},
	     false},
		{"a kernel the program enqueues stays external with what it calls, though its launches no longer name it",
	     OPENCL_MODULE "!opencl.enqueued_kernels = !{!1}\n!1 = !{void (i32)* @child}\n"
	                   "define spir_kernel void @k() {\n  ret void\n}\n"
	                   "define void @child(i32 %v) {\n  call void @step(i32 %v)\n  ret void\n}\n"
	                   "define void @step(i32 %v) {\n  ret void\n}\n",
	     {"define void @child(i32 %v)", "define internal void @step(i32 %v)"},
	     {},
	     false},
	});
}

// A constant expression counts as a user of what it refers to, even when no instruction holds it.
// The pass must not take such leftovers for real references, or a helper would outlive its last
// call.
TEST_F(GLSLPassTest, RemoveDeadFunctionsLooksThroughDeadConstants)
{
	Parse(GLSL_MODULE "define void @glsl_main() {\n  ret void\n}\ndefine void @helper() {\n  ret void\n}\n");
	// Good until the pass runs. The check afterwards looks the name up again, because this pointer
	// then belongs to a deleted function.
	llvm::Function *helper = module->getFunction("helper");
	/* Two levels of constant expressions that nothing uses. */
	llvm::Constant *cast = llvm::ConstantExpr::getBitCast(helper, llvm::Type::getInt8PtrTy(context));
	llvm::ConstantExpr::getPtrToInt(cast, llvm::Type::getInt64Ty(context));
	// Guards the setup: without a use on the helper, its removal would prove nothing about dead
	// constants.
	ASSERT_FALSE(helper->use_empty());
	RunWithTargetAnalyses(RemoveDeadFunctionsPass());
	EXPECT_EQ(module->getFunction("helper"), nullptr);
}

// @b has float elements, so passing one of them to @use takes a bitcast around the getelementptr,
// which gives the nested rows their two levels. GLSL_MODULE stands in front, so a row's own
// metadata starts at !1 here too.
#define BREAK_HEADER                                                                               \
	GLSL_MODULE "@a = global [4 x i32] zeroinitializer\n@b = global [4 x float] zeroinitializer\n" \
				"declare void @use(i32*)\ndeclare void @llvm.dbg.value(metadata, metadata, metadata)\n"

// An unnamed entry block takes %0 itself, so the first new instruction prints as %1; where the
// block is named "entry" and the arguments have names, it is %0. The expected getelementptr
// carries an inbounds that the inputs leave out. An aggregate starts from undef and gets its
// members in index order: { 7, element 3 of @a } becomes the insert of 7 at 0, the getelementptr
// as %2, then the insert of %2 at 1.
TEST_F(GLSLPassTest, BreakConstExprTable)
{
	// A new instruction has to dominate its users. Loads in two blocks can share one because it
	// sits in the entry block. Where a call and a later load need the same getelementptr, it must
	// end up above the bitcast made for the call. For a phi it cannot go right in front of the
	// phi, since phis lead their block and the value is needed at the end of the incoming block.
	RunCases<BreakConstExprPass>({
		{"a module without constant expressions is left alone",
	     BREAK_HEADER "define void @glsl_main(i32* %p) {\n  store i32 1, i32* %p\n  ret void\n}\n",
	     {"store i32 1, i32* %p"},
	     {},
	     true},
		{"one instruction at the top of the entry serves loads in two blocks",
	     BREAK_HEADER "define i32 @glsl_main(i1 %c) {\nentry:\n  br i1 %c, label %x, label %y\n"
	                  "x:\n  %l1 = load i32, i32* getelementptr ([4 x i32], [4 x i32]* @a, i32 0, i32 2)\n"
	                  "  ret i32 %l1\ny:\n"
	                  "  %l2 = load i32, i32* getelementptr ([4 x i32], [4 x i32]* @a, i32 0, i32 2)\n"
	                  "  ret i32 %l2\n}\n",
	     {"entry:\n  %0 = getelementptr inbounds [4 x i32], [4 x i32]* @a, i32 0, i32 2\n  br i1", "load i32, i32* %0",
	      "load i32, i32* %0"},
	     {"load i32, i32* getelementptr"},
	     false},
		{"a nested expression becomes two instructions, the inner first",
	     BREAK_HEADER "define void @glsl_main() {\n"
	                  "  call void @use(i32* bitcast (float* getelementptr ([4 x float], [4 x float]* @b, i32 0, "
	                  "i32 1) to i32*))\n  ret void\n}\n",
	     {"%1 = getelementptr inbounds [4 x float], [4 x float]* @b, i32 0, i32 1", "%2 = bitcast float* %1 to i32*",
	      "call void @use(i32* %2)"},
	     {"bitcast (", "getelementptr ("},
	     false},
		{"an expression made for a later use moves up above a new user that needs it",
	     BREAK_HEADER "define void @glsl_main() {\n"
	                  "  call void @use(i32* bitcast (float* getelementptr ([4 x float], [4 x float]* @b, i32 0, "
	                  "i32 1) to i32*))\n"
	                  "  %l = load float, float* getelementptr ([4 x float], [4 x float]* @b, i32 0, i32 1)\n"
	                  "  ret void\n}\n",
	     {"%1 = getelementptr inbounds [4 x float], [4 x float]* @b, i32 0, i32 1", "%2 = bitcast float* %1 to i32*",
	      "call void @use(i32* %2)", "load float, float* %1"},
	     {"getelementptr ("},
	     false},
		{"a constant struct with an expression inside is built member by member",
	     BREAK_HEADER "define { i32, i32* } @glsl_main() {\n"
	                  "  ret { i32, i32* } { i32 7, i32* getelementptr ([4 x i32], [4 x i32]* @a, i32 0, i32 3) }\n}\n",
	     {"%1 = insertvalue { i32, i32* } undef, i32 7, 0",
	      "%2 = getelementptr inbounds [4 x i32], [4 x i32]* @a, i32 0, i32 3",
	      "%3 = insertvalue { i32, i32* } %1, i32* %2, 1", "ret { i32, i32* } %3"},
	     {},
	     false},
		{"a constant struct of plain constants stays",
	     BREAK_HEADER "define { i32, i32 } @glsl_main() {\n  ret { i32, i32 } { i32 1, i32 2 }\n}\n",
	     {"ret { i32, i32 } { i32 1, i32 2 }"},
	     {"insertvalue"},
	     true},
		{"a constant vector with an expression lane is built lane by lane",
	     BREAK_HEADER "define <2 x i64> @glsl_main() {\n"
	                  "  ret <2 x i64> <i64 5, i64 ptrtoint ([4 x i32]* @a to i64)>\n}\n",
	     {"%1 = insertelement <2 x i64> undef, i64 5, i32 0", "%2 = ptrtoint [4 x i32]* @a to i64",
	      "%3 = insertelement <2 x i64> %1, i64 %2, i32 1", "ret <2 x i64> %3"},
	     {},
	     false},
		{"a phi's incoming expression is made in the entry block",
	     BREAK_HEADER "define i32* @glsl_main(i1 %c) {\nentry:\n  br i1 %c, label %x, label %join\n"
	                  "x:\n  br label %join\njoin:\n"
	                  "  %p = phi i32* [ getelementptr ([4 x i32], [4 x i32]* @a, i32 0, i32 1), %entry ], "
	                  "[ null, %x ]\n  ret i32* %p\n}\n",
	     {"entry:\n  %0 = getelementptr inbounds [4 x i32], [4 x i32]* @a, i32 0, i32 1", "phi i32* [ %0, %entry ]"},
	     {"getelementptr ("},
	     false},
		{"debug intrinsics and direct callees keep their constant operands",
	     BREAK_HEADER
	     "define void @glsl_main() {\n"
	     "  call void @llvm.dbg.value(metadata i32* getelementptr ([4 x i32], [4 x i32]* @a, i32 0, "
	     "i32 1), metadata !1, metadata !DIExpression()), !dbg !5\n"
	     "  call void bitcast (void (i32*)* @use to void (float*)*)(float* null)\n  ret void\n}\n"
	     "!1 = !DILocalVariable(name: \"v\", scope: !2)\n"
	     "!2 = distinct !DISubprogram(name: \"f\", unit: !3)\n"
	     "!3 = distinct !DICompileUnit(language: DW_LANG_C99, file: !4)\n"
	     "!4 = !DIFile(filename: \"f\", directory: \"d\")\n!5 = !DILocation(line: 1, scope: !2)\n"
	     "!llvm.dbg.cu = !{!3}\n!llvm.module.flags = !{!6}\n!6 = !{i32 2, !\"Debug Info Version\", i32 3}\n",
	     {"call void @llvm.dbg.value(metadata i32* getelementptr",
	      "call void bitcast (void (i32*)* @use to void (float*)*)(float* null)"},
	     {},
	     true},
	});
}

// Taking an expression out of an instruction leaves it behind as a user of its global. The pass
// must destroy it, and also leftovers that no instruction used, or a later walk over the global's
// users would still meet them.
TEST_F(GLSLPassTest, BreakConstExprDestroysTheExpressionsItReplaced)
{
	Parse(BREAK_HEADER "define void @glsl_main() {\n"
	                   "  call void @use(i32* getelementptr ([4 x i32], [4 x i32]* @a, i32 0, i32 1))\n"
	                   "  ret void\n}\n");
	/* A dead expression on the global that no instruction ever used. */
	llvm::ConstantExpr::getPtrToInt(module->getGlobalVariable("b"), llvm::Type::getInt64Ty(context));
	RunWithTargetAnalyses(BreakConstExprPass());
	for (const char *name : {"a", "b"})
	{
		// @a may keep the new getelementptr instruction as a user, since the check is against
		// constant expressions alone. With no users left on @b the inner loop has nothing to
		// check, which is a pass.
		for (llvm::User *user : module->getGlobalVariable(name)->users())
		{
			EXPECT_FALSE(llvm::isa<llvm::ConstantExpr>(user)) << name << ": " << PrintIR(user);
		}
	}
}

// Slots follow declaration order: @unused takes none, @arr takes 0 to 2 and @one takes 3. So %i2,
// element 2 of @arr, is 0 + 2 = 2, and %i3 is 3 + 0 = 3. The index travels in field 2 of the
// descriptor. The macro leaves glsl_main open; a row adds its sampling calls, the return and the
// closing brace.
#define SAMPLER_TYPES                                                                                             \
	"target triple = \"qlu64\"\n%sampler_s2d = type { i32 }\n%image_I2d = type { i32 }\n"                         \
	"%samplerImagePair_s2d = type <{ %sampler_s2d, %image_I2d }>\n%desc = type { i32, i32, i32 }\n"               \
	"declare i32 @\"ZUL::GetSamplerIndex\"([3 x { %samplerImagePair_s2d }] addrspace(10)*, i32, i32)\n"           \
	"declare i32 @\"ZUL::GetSamplerIndex.1\"(%samplerImagePair_s2d addrspace(10)*, i32, i32)\n"                   \
	"declare <4 x float> @\"ZUL::Sample.2D\"(%desc, <2 x float>)\n"                                               \
	"@unused = external addrspace(10) global %samplerImagePair_s2d\n"                                             \
	"@arr = external addrspace(10) global [3 x { %samplerImagePair_s2d }]\n"                                      \
	"@one = external addrspace(10) global %samplerImagePair_s2d\n"                                                \
	"define <4 x float> @glsl_main(<2 x float> %uv, i1 %c) {\n"                                                   \
	"  %i2 = call i32 @\"ZUL::GetSamplerIndex\"([3 x { %samplerImagePair_s2d }] addrspace(10)* @arr, i32 2, i32 " \
	"5)\n"                                                                                                        \
	"  %d2 = insertvalue %desc undef, i32 %i2, 2\n"                                                               \
	"  %i3 = call i32 @\"ZUL::GetSamplerIndex.1\"(%samplerImagePair_s2d addrspace(10)* @one, i32 0, i32 6)\n"     \
	"  %d3 = insertvalue %desc undef, i32 %i3, 2\n"

// The second row puts a call with a known sampler beside one fed by a select. The line break
// straight after "%uv)" checks that the known call got no metadata either.
TEST_F(GLSLPassTest, SamplerIndexPropagationAnnotatesAllCallsOrNone)
{
	// The rows do without GLSL_MODULE, so !0 and !1 are the nodes the pass makes, with the index
	// as a string. They all expect true, since metadata on a call is reported as leaving the
	// analyses intact.
	RunCases<SamplerIndexPropagationPass>({
		{"every sampler known: the flat index of each, unused globals take no slot",
	     SAMPLER_TYPES "  %s2 = call <4 x float> @\"ZUL::Sample.2D\"(%desc %d2, <2 x float> %uv)\n"
	                   "  %s3 = call <4 x float> @\"ZUL::Sample.2D\"(%desc %d3, <2 x float> %uv)\n"
	                   "  %r = fadd <4 x float> %s2, %s3\n  ret <4 x float> %r\n}\n",
	     {"%d2, <2 x float> %uv), !SamplerOffset !0", "%d3, <2 x float> %uv), !SamplerOffset !1", "!0 = !{!\"2\"}",
	      "!1 = !{!\"3\"}"},
	     {},
	     true},
		{"a sampler chosen at run time leaves every call unannotated",
	     SAMPLER_TYPES "  %d = select i1 %c, %desc %d2, %desc %d3\n"
	                   "  %s2 = call <4 x float> @\"ZUL::Sample.2D\"(%desc %d2, <2 x float> %uv)\n"
	                   "  %s = call <4 x float> @\"ZUL::Sample.2D\"(%desc %d, <2 x float> %uv)\n"
	                   "  %r = fadd <4 x float> %s2, %s\n  ret <4 x float> %r\n}\n",
	     {"%d2, <2 x float> %uv)\n"},
	     {"SamplerOffset"},
	     true},
		{"a module without sampler globals is unchanged",
	     "target triple = \"qlu64\"\ndeclare <4 x float> @\"ZUL::Sample.2D\"({ i32, i32, i32 }, <2 x float>)\n"
	     "define <4 x float> @glsl_main(<2 x float> %uv) {\n"
	     "  %s = call <4 x float> @\"ZUL::Sample.2D\"({ i32, i32, i32 } zeroinitializer, <2 x float> %uv)\n"
	     "  ret <4 x float> %s\n}\n",
	     {"call <4 x float> @\"ZUL::Sample.2D\""},
	     {"SamplerOffset"},
	     true},
	});
}

/* Records of built-in variables, with the symbols they point to. */
class GlobalInfoUpdateTest : public PassTest
{
  protected:
	// The table holds the address of the intrinsic map, so entries that a test adds later reach
	// the pass without further wiring.
	GlobalInfoUpdateTest() : table(nullptr, nullptr, nullptr, 1)
	{
		table.builtinIntrinsics = &intrinsics;
		passContext.resourceTable = &table;
	}

	// Files a record for one built-in and hands back a reference that stays good while more
	// records are added, because the map holds records by pointer. Names must differ within a
	// test: a second record under the same name would replace the first and leave its reference
	// dangling.
	GLSLResourceRecord &AddRecord(const char *name, uint32_t builtinId, uint32_t flags)
	{
		auto symbol = std::make_unique<GLSLVariableSymbol>();
		symbol->eKind = GLSL_SYMBOL_VARIABLE;
		symbol->ui32BuiltInVariableId = builtinId;
		auto record = std::make_unique<GLSLResourceRecord>();
		// A plain pointer: the symbol is owned by the symbols vector, and moving its unique_ptr
		// there does not move the symbol itself.
		record->symbol = symbol.get();
		record->flags = flags;
		symbols.push_back(std::move(symbol));
		// Taken before the move below, which leaves the unique_ptr empty.
		GLSLResourceRecord &added = *record;
		table.firstMap[name] = std::move(record);
		return added;
	}

	GLSLBuiltinIntrinsicMap intrinsics;
	GLSLResourceTable table;
	GLSLPassContext passContext;
	// Owns the symbols for the records. The position follows the order of the AddRecord calls, and
	// a test may pick a symbol by that index.
	std::vector<std::unique_ptr<GLSLVariableSymbol>> symbols;
};

// The pass takes a declaration in the module as the sign that a built-in is still used; nothing
// calls the two functions declared here.
TEST_F(GlobalInfoUpdateTest, MarksTheBuiltinsWhoseIntrinsicSurvived)
{
	/* Built-in 5 lives on in a renamed declaration, 6 was optimised away,
	 * 7 is internal, 9 has no intrinsic; gl_FragDepth (8) has the depth
	 * save. */
	intrinsics[5] = {ZUL_ID_GetVertexID, 0};
	intrinsics[6] = {ZUL_ID_GetPrimitiveID, 0};
	// Shares its intrinsic with built-in 5, which the module does declare, so the internal flag
	// alone keeps this one unmarked.
	intrinsics[7] = {ZUL_ID_GetVertexID, 0};
	intrinsics[9] = {GLSL_BUILTIN_INTRINSIC_NONE, 0};
	GLSLResourceRecord &renamed = AddRecord("v00000001", 5, 0);
	GLSLResourceRecord &removed = AddRecord("v00000002", 6, 0);
	GLSLResourceRecord &internal = AddRecord("v00000003", 7, GLSL_RESOURCE_FLAG_INTERNAL);
	GLSLResourceRecord &none = AddRecord("v00000004", 9, 0);
	GLSLResourceRecord &depth = AddRecord("v00000005", 8, 0);
	// The ".3" is the kind of suffix LLVM adds when names clash, and the match must see past it.
	Parse("declare i32 @\"ZUL::GetVertexID.3\"()\ndeclare void @\"ZUL::SaveFragDepth\"(float)\n");
	llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(GlobalInfoUpdatePass(passContext));
	// The marks go into the records and not into the IR, so the analyses all hold.
	EXPECT_TRUE(preserved.areAllPreserved());
	EXPECT_EQ(renamed.flags & GLSL_RESOURCE_FLAG_USED, GLSL_RESOURCE_FLAG_USED);
	EXPECT_EQ(removed.flags & GLSL_RESOURCE_FLAG_USED, 0u);
	EXPECT_EQ(internal.flags & GLSL_RESOURCE_FLAG_USED, 0u);
	EXPECT_EQ(none.flags & GLSL_RESOURCE_FLAG_USED, 0u);
	EXPECT_EQ(depth.flags & GLSL_RESOURCE_FLAG_USED, GLSL_RESOURCE_FLAG_USED);

	/* Marks are never taken back. */
	analyses.modules.clear();
	// This module declares neither an intrinsic nor the depth save, so a pass that reset the flags
	// before marking would fail the two checks below.
	Parse("declare void @other()\n");
	RunWithTargetAnalyses(GlobalInfoUpdatePass(passContext));
	EXPECT_EQ(renamed.flags & GLSL_RESOURCE_FLAG_USED, GLSL_RESOURCE_FLAG_USED);
	EXPECT_EQ(depth.flags & GLSL_RESOURCE_FLAG_USED, GLSL_RESOURCE_FLAG_USED);
}

// The counterpart of the depth record above: without ZUL::SaveFragDepth in the module, the record
// by itself must not earn a mark.
TEST_F(GlobalInfoUpdateTest, FragDepthWrittenOnlyOnARemovedPathStaysUnmarked)
{
	GLSLResourceRecord &depth = AddRecord("v00000001", 8, 0);
	Parse("define void @glsl_main() {\n  ret void\n}\n");
	RunWithTargetAnalyses(GlobalInfoUpdatePass(passContext));
	EXPECT_EQ(depth.flags & GLSL_RESOURCE_FLAG_USED, 0u);
}

// Follows the lookup helpers in the order they build on each other: from a built-in id to its
// record, on to the global in the module, and from there to the anchor call that uses it.
TEST_F(GlobalInfoUpdateTest, BuiltinGlobalsAndTheirAnchors)
{
	// The symbol id agrees with the number in the record's name, and the global in the IR is that
	// name behind "_I9".
	AddRecord("v00000003", GLSL_BUILTIN_VAR_FRAG_DEPTH, 0).symbolId = 3;
	AddRecord("v00000004", 122, 0).symbolId = 4;
	Parse("@_I9v00000003 = external addrspace(15) global float\n"
	      "@_I9v00000004 = external global <3 x i32>\n"
	      "declare void @\"ZUL::AnchorPtr\"(<3 x i32>*)\ndeclare void @other(<3 x i32>*)\n"
	      "define void @glsl_main() {\n  call void @other(<3 x i32>* @_I9v00000004)\n"
	      "  call void @\"ZUL::AnchorPtr\"(<3 x i32>* @_I9v00000004)\n  ret void\n}\n");
	GLSLVariableSymbol *symbol = nullptr;
	EXPECT_EQ(LookupBuiltinRecord(table, 122, &symbol), table.firstMap["v00000004"].get());
	EXPECT_EQ(symbol, symbols[1].get());
	// No record carries built-in 119, so the lookup gives null, and so does the search for its
	// global below. The symbol argument may be left out.
	EXPECT_EQ(LookupBuiltinRecord(table, 119), nullptr);
	EXPECT_EQ(FindBuiltinGlobal(*module, table, GLSL_BUILTIN_VAR_FRAG_DEPTH),
	          module->getGlobalVariable("_I9v00000003"));
	EXPECT_EQ(FindBuiltinGlobal(*module, table, 119), nullptr);
	// Two calls use this global, one to @other and one to ZUL::AnchorPtr, so the helper has to go
	// by the callee and not take whichever user it meets first.
	llvm::GlobalVariable *total = FindBuiltinGlobal(*module, table, 122);
	llvm::CallInst *anchor = FindAnchorCall(total);
	ASSERT_NE(anchor, nullptr);
	EXPECT_EQ(anchor->getCalledFunction()->getName(), "ZUL::AnchorPtr");
	// The result tells whether a call was erased: true now, false once it is gone, and false for a
	// null global, so the result of a failed FindBuiltinGlobal can be passed straight in.
	EXPECT_TRUE(EraseAnchorCall(total));
	EXPECT_EQ(FindAnchorCall(total), nullptr);
	EXPECT_FALSE(EraseAnchorCall(total));
	EXPECT_FALSE(EraseAnchorCall(nullptr));
	// The module must still be well formed with the anchor gone and the call to @other left in
	// place.
	ExpectValid();
}

// One body has two returns to merge and the other has a single return already. Both expect the
// same report, so what the wrapper preserves must not depend on whether it changed the function.
TEST_F(GLSLPassTest, ExitUnificationKeepsOnlyTheAPIInformation)
{
	for (const char *body : {"define i32 @glsl_main(i1 %c) {\n  br i1 %c, label %a, label %b\n"
	                         "a:\n  ret i32 1\nb:\n  ret i32 2\n}\n",
	                         "define i32 @glsl_main() {\n  ret i32 1\n}\n"})
	{
		analyses.functions.clear();
		analyses.modules.clear();
		Parse((std::string(GLSL_MODULE) + body).c_str());
		llvm::PreservedAnalyses preserved =
			RunOnFunctionWithTargetAnalyses(UnifyFunctionExitNodesWrapperPass(), "glsl_main");
		EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
		EXPECT_FALSE(preserved.getChecker<CallGraphInfoAnalysis>().preserved());
		EXPECT_FALSE(preserved.areAllPreserved());
		// Counts the returns after the pass: the two of the branching body must have become one,
		// and the single one must not have been doubled.
		unsigned returns = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("glsl_main")))
		{
			returns += llvm::isa<llvm::ReturnInst>(instruction) ? 1 : 0;
		}
		EXPECT_EQ(returns, 1u);
	}
}

// The strings are spelled out, so a changed name() fails here. It is static, so passes that take a
// context can be listed without building one.
TEST_F(GLSLPassTest, PassNamesAreTheFixedOnes)
{
	EXPECT_EQ(RemoveDeadFunctionsPass::name(), "RemoveDeadFunctionsPass");
	EXPECT_EQ(BreakConstExprPass::name(), "BreakConstExprPass");
	EXPECT_EQ(SamplerIndexPropagationPass::name(), "SamplerIndexPropagationPass");
	EXPECT_EQ(GlobalInfoUpdatePass::name(), "GlobalInfoUpdatePass");
	EXPECT_EQ(glslCompilerInitContextPass::name(), "glslCompilerInitContextPass");
	EXPECT_EQ(UnifyFunctionExitNodesWrapperPass::name(), "UnifyFunctionExitNodesWrapperPass");
}

} // namespace
