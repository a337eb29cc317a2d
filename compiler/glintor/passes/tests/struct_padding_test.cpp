/*
 * Struct padding rewrite: register part sizes, which structures become one
 * width, and the objects, globals and functions retyped with them.
 */
#include <llvm/IR/Instructions.h>

#include "passes/api_info.h"
#include "passes/struct_padding.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Checks the register part size of various types and then runs RewriteUnpleasantStructPaddingPass
// on structs with narrow members. The pass replaces such a member by 32-bit words, so { float, [2
// x half] } becomes { float, i32 }, provided the member fills whole words and no instruction
// addresses it. Allocas, address computations, globals and function arguments follow the new type.
// The tests tell a rewritten struct by the number added to its name and an untouched one by its
// old name and body.
class StructPaddingTest : public PassTest
{
  protected:
	std::string AllocatedType(const char *function, const char *name)
	{
		// An empty name asks for the first unnamed alloca. If nothing matches, the empty result
		// differs from any expected type, so the check fails instead of crashing.
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (auto *alloca = llvm::dyn_cast<llvm::AllocaInst>(&instruction))
				if (alloca->getName() == name || (name[0] == '\0' && !alloca->hasName()))
					return PrintIR(alloca->getAllocatedType());
		return "";
	}
};

TEST_F(StructPaddingTest, RegisterPartSizes)
{
	Parse("%mixed = type { float, half }\n%same = type { float, [2 x i32], <4 x float> }\n"
	      "@a = global i8 0\n@b = global half 0.0\n@c = global double 0.0\n@d = global [3 x i16] zeroinitializer\n"
	      "@e = global <3 x i8> zeroinitializer\n@f = global %mixed zeroinitializer\n"
	      "@g = global %same zeroinitializer\n@h = global i8* null\n@i = global [2 x %mixed] zeroinitializer\n"
	      "@j = global i24 0\n");
	// Arrays and vectors take the size of their element: 2 for [3 x i16], 1 for <3 x i8>. A struct
	// has a size only if its members agree, so float with half gives 0, and an array of that
	// struct gives 0 too. Sizes stop at 4, as for double, and i24 is rounded up to 4.
	const std::pair<const char *, uint32_t> cases[] = {{"a", 1}, {"b", 2}, {"c", 4}, {"d", 2}, {"e", 1},
	                                                   {"f", 0}, {"g", 4}, {"h", 4}, {"i", 0}, {"j", 4}};
	for (const auto &[name, size] : cases)
		EXPECT_EQ(GetRegisterPartSize(module->getNamedGlobal(name)->getValueType(), module->getDataLayout()), size)
			<< name;
}

TEST_F(StructPaddingTest, UnaddressedNarrowMembersBecomeWords)
{
	// All four structs have their first member addressed, which does no harm. Only %touched also
	// has its narrow member addressed, through %t1, and that alone separates it from %halves.
	Parse(
		"%halves = type { float, [2 x half] }\n%shorts = type { i32, <4 x i16> }\n%odd = type { float, half, float }\n"
		"%touched = type { float, [2 x half] }\n"
		"define float @f() {\n"
		"  %h = alloca %halves\n  %s = alloca %shorts\n  %o = alloca %odd\n  %t = alloca %touched\n"
		"  %h0 = getelementptr %halves, %halves* %h, i32 0, i32 0\n  store float 1.0, float* %h0\n"
		"  %s0 = getelementptr %shorts, %shorts* %s, i32 0, i32 0\n  store i32 2, i32* %s0\n"
		"  %o0 = getelementptr %odd, %odd* %o, i32 0, i32 0\n  store float 3.0, float* %o0\n"
		"  %t0 = getelementptr %touched, %touched* %t, i32 0, i32 0\n  store float 4.0, float* %t0\n"
		"  %t1 = getelementptr %touched, %touched* %t, i32 0, i32 1, i32 1\n  store half 1.0, half* %t1\n"
		"  %r = load float, float* %h0\n  ret float %r\n"
		"}\n");
	llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(RewriteUnpleasantStructPaddingPass());
	EXPECT_FALSE(preserved.areAllPreserved());
	// Only the body of a function changes here, so the API information survives.
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	std::string text = PrintIR(module->getFunction("f"));
	/* The rewritten structs keep the old names, made unique. */
	EXPECT_NE(text.find("alloca %halves.0"), std::string::npos) << text;
	// LLVM makes struct names unique with one counter for the whole context, so the second new
	// struct gets .1 and not .0. Creating the structs in another order would change these names.
	EXPECT_NE(text.find("alloca %shorts.1"), std::string::npos) << text;
	EXPECT_EQ(PrintIR(llvm::StructType::getTypeByName(context, "halves.0")), "%halves.0 = type { float, i32 }");
	// The <4 x i16> takes eight bytes and therefore becomes two words, where the four bytes of [2
	// x half] became a single i32.
	EXPECT_EQ(PrintIR(llvm::StructType::getTypeByName(context, "shorts.1")), "%shorts.1 = type { i32, [2 x i32] }");
	EXPECT_NE(text.find("getelementptr %halves.0, %halves.0* %"), std::string::npos) << text;
	/* A half between floats cannot be a word; a struct whose narrow member
	 * is addressed stays. */
	EXPECT_EQ(AllocatedType("f", "o"), "%odd = type { float, half, float }");
	EXPECT_EQ(AllocatedType("f", "t"), "%touched = type { float, [2 x half] }");
}

TEST_F(StructPaddingTest, NothingToRewriteKeepsEveryAnalysis)
{
	// The same struct shape is rewritten elsewhere, but here the store reaches into its narrow
	// member.
	Parse("%s = type { float, [2 x half] }\n"
	      "define void @f() {\n  %a = alloca %s\n"
	      "  %p = getelementptr %s, %s* %a, i32 0, i32 1, i32 0\n  store half 1.0, half* %p\n  ret void\n}\n");
	EXPECT_TRUE(RunWithTargetAnalyses(RewriteUnpleasantStructPaddingPass()).areAllPreserved());
}

TEST_F(StructPaddingTest, GlobalsAndFunctionsTakeTheRewrittenType)
{
	// The narrow member of @g is undef and so has no contents to carry over, while that of @valued
	// holds 1 and 2. @table has the narrow struct as an array element.
	Parse("%s = type { float, [2 x half] }\n%kept = type { i32, [2 x i16] }\n%element = type { i32, [2 x i16] }\n"
	      "@g = internal global %s { float 1.0, [2 x half] undef }\n"
	      "@valued = internal global %kept { i32 1, [2 x i16] [i16 1, i16 2] }\n"
	      "@table = internal global [2 x %element] zeroinitializer\n"
	      "define internal float @get(%s* %p) {\n"
	      "  %q = getelementptr %s, %s* %p, i32 0, i32 0\n  %v = load float, float* %q\n  ret float %v\n}\n"
	      "define float @caller() {\n"
	      "  %v = call float @get(%s* @g)\n"
	      "  %k = getelementptr %kept, %kept* @valued, i32 0, i32 0\n  %w = load i32, i32* %k\n"
	      "  %t = getelementptr [2 x %element], [2 x %element]* @table, i32 0, i32 1, i32 0\n  %x = load i32, i32* %t\n"
	      "  ret float %v\n}\n");
	llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(RewriteUnpleasantStructPaddingPass());
	// Unlike in the alloca test, a function is replaced here, and the API information is no longer
	// reported as preserved.
	EXPECT_FALSE(preserved.getChecker<APIInfoAnalysis>().preserved());
	// Fetched by name after the run, because the retyped global is a new object that has taken
	// over the old name.
	llvm::GlobalVariable *g = module->getNamedGlobal("g");
	ASSERT_NE(g, nullptr);
	// The float keeps its value and the undef pair becomes a single undef word.
	EXPECT_EQ(PrintIR(g), "@g = internal global %s.0 { float 1.000000e+00, i32 undef }");
	/* The function keeps its name; its caller, which was not copied, calls
	 * the new one. */
	llvm::Function *get = module->getFunction("get");
	ASSERT_NE(get, nullptr);
	// The argument has to change together with @g, or the call in @caller would pass a pointer of
	// the wrong type.
	EXPECT_EQ(PrintIR(get->getArg(0)->getType()), "%s.0*");
	std::string body = PrintIR(get);
	EXPECT_NE(body.find("getelementptr %s.0, %s.0* %p, i32 0, i32 0"), std::string::npos) << body;
	std::string caller = PrintIR(module->getFunction("caller"));
	EXPECT_NE(caller.find("call float @get(%s.0* @g)"), std::string::npos) << caller;
	/* A struct with a valued narrow member, or the element of an array
	 * global, keeps its type. */
	EXPECT_EQ(PrintIR(module->getNamedGlobal("valued")->getValueType()), "%kept = type { i32, [2 x i16] }");
	EXPECT_NE(caller.find("[2 x %element]* @table"), std::string::npos) << caller;
}

} // namespace
