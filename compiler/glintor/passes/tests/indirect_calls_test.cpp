/*
 * Function identities and the ndrange_t built-ins of the indirect-call
 * lowering.
 */
#include "passes/compile_failure.h"
#include "passes/indirect_calls.h"
#include "passes/tests/pass_test_support.h"

namespace
{

using IndirectCallsTest = PassTest;

const char *const kNDRange =
	"%struct.ndrange_t = type { [3 x i32], [3 x i32], [3 x i32], [3 x i32], [3 x i32], [3 x i32], [3 x i32], "
	"[3 x i32], i32, i32 }\n";

TEST_F(IndirectCallsTest, WithoutAddressTakenFunctionsNothingChanges)
{
	Parse((std::string(kNDRange) +
	       "declare void @_Z10ndrange_1Dm(%struct.ndrange_t* sret(%struct.ndrange_t), i64)\n"
	       "define spir_kernel void @k(i64 %n) {\n"
	       "  %r = alloca %struct.ndrange_t\n"
	       "  call void @_Z10ndrange_1Dm(%struct.ndrange_t* sret(%struct.ndrange_t) %r, i64 %n)\n"
	       "  ret void\n}\n")
	          .c_str());
	const std::string before = PrintIR(*module);
	EXPECT_TRUE(RunWithTargetAnalyses(LowerIndirectCallsPass()).areAllPreserved());
	EXPECT_EQ(PrintIR(*module), before);
}

/* Two casts of one function share its identity; the first function
 * registered is 1, and internal kernels become ordinary functions. */
TEST_F(IndirectCallsTest, AddressTakenFunctionsGetIdentities)
{
	Parse("@table = global [3 x i8*] [i8* bitcast (void ()* @a to i8*), i8* bitcast (void (i32)* @b to i8*), "
	      "i8* bitcast (void ()* @a to i8*)]\n"
	      "define void @a() {\n  ret void\n}\n"
	      "define void @b(i32 %x) {\n  ret void\n}\n"
	      "define internal spir_kernel void @inner() {\n  ret void\n}\n"
	      "define spir_kernel void @k(i8** %out) {\n"
	      "  %p = bitcast void (i32)* @b to i8*\n"
	      "  store i8* %p, i8** %out\n"
	      "  ret void\n}\n");
	EXPECT_FALSE(RunWithTargetAnalyses(LowerIndirectCallsPass()).areAllPreserved());
	const std::string text = PrintIR(*module);
	EXPECT_NE(text.find("@table = global [3 x i8*] [i8* inttoptr (i64 1 to i8*), i8* inttoptr (i64 2 to i8*), "
	                    "i8* inttoptr (i64 1 to i8*)]"),
	          std::string::npos)
		<< text;
	EXPECT_NE(text.find("store i8* inttoptr (i64 2 to i8*), i8** %out"), std::string::npos) << text;
	EXPECT_EQ(module->getFunction("inner")->getCallingConv(), llvm::CallingConv::C);
	EXPECT_EQ(module->getFunction("k")->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);
	EXPECT_TRUE(GetPendingPasses(*module).empty());
}

/* The record gets its defaults, then the sizes the call passes; the
 * call is gone. */
TEST_F(IndirectCallsTest, NDRangeCallsFillTheRecord)
{
	Parse((std::string(kNDRange) +
	       "declare void @_Z10ndrange_2DPKmS0_S0_(%struct.ndrange_t* sret(%struct.ndrange_t), i64*, i64*, i64*)\n"
	       "declare void @_Z10ndrange_1Dmm(%struct.ndrange_t* sret(%struct.ndrange_t), i64, i64)\n"
	       "define void @f() {\n  ret void\n}\n"
	       "define spir_kernel void @k(%struct.ndrange_t* %r, %struct.ndrange_t* %s, i64* %o, i64* %g, i64* %l, "
	       "i8** %keep) {\n"
	       "  store i8* bitcast (void ()* @f to i8*), i8** %keep\n"
	       "  call void @_Z10ndrange_2DPKmS0_S0_(%struct.ndrange_t* sret(%struct.ndrange_t) %r, i64* %o, i64* %g, "
	       "i64* %l)\n"
	       "  call void @_Z10ndrange_1Dmm(%struct.ndrange_t* sret(%struct.ndrange_t) %s, i64 64, i64 8)\n"
	       "  ret void\n}\n")
	          .c_str());
	RunWithTargetAnalyses(LowerIndirectCallsPass());
	const std::string text = PrintIR(*module);
	EXPECT_EQ(text.find("call void @_Z10ndrange"), std::string::npos) << text;
	/* Defaults: sizes and counts one, offsets and scalars zero. */
	EXPECT_NE(text.find("store %struct.ndrange_t { [3 x i32] [i32 1, i32 1, i32 1], [3 x i32] [i32 1, i32 1, "
	                    "i32 1], [3 x i32] zeroinitializer, [3 x i32] [i32 1, i32 1, i32 1], [3 x i32] [i32 1, "
	                    "i32 1, i32 1], [3 x i32] zeroinitializer, [3 x i32] [i32 1, i32 1, i32 1], [3 x i32] "
	                    "[i32 1, i32 1, i32 1], i32 0, i32 0 }, %struct.ndrange_t* %r"),
	          std::string::npos)
		<< text;
	/* Two elements of each array, cut to 32 bits: offset, local twice,
	 * global. */
	size_t loads = 0;
	for (size_t at = text.find("load i64, i64* "); at != std::string::npos; at = text.find("load i64, i64* ", at + 1))
		++loads;
	EXPECT_EQ(loads, 8u) << text;
	/* The scalar form: local size 8 into two fields, global 64. */
	EXPECT_NE(text.find("store i32 8, i32* "), std::string::npos) << text;
	EXPECT_NE(text.find("store i32 64, i32* "), std::string::npos) << text;
}

/* A call through a pointer needs the per-function lowering, which is not
 * there yet: the module says so instead of compiling wrongly. */
TEST_F(IndirectCallsTest, IndirectCallsAreLeftLoudly)
{
	Parse("define void @a() {\n  ret void\n}\n"
	      "define spir_kernel void @k(void ()** %slot) {\n"
	      "  store void ()* bitcast (void ()* @a to void ()*), void ()** %slot\n"
	      "  %p = bitcast void ()* @a to i8*\n"
	      "  %f = load void ()*, void ()** %slot\n"
	      "  call void %f()\n"
	      "  ret void\n}\n");
	RunWithTargetAnalyses(LowerIndirectCallsPass());
	EXPECT_EQ(GetPendingPasses(*module), std::vector<std::string>({"LowerIndirectCallsPass"}));
}

} // namespace
