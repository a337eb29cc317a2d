/*
 * Kernels run on the host before and after a pass, over random inputs: the
 * dynamic index lowering, the sub-dword reads, the promotions to constant
 * memory and the per-kernel copies must leave every result as it was.
 */
#include <cstring>
#include <random>

#include "passes/dynamic_indices.h"
#include "passes/read_only_promotion.h"
#include "passes/sub_dword_pack.h"
#include "passes/tests/host_run_support.h"
#include "passes/tests/pass_test_support.h"
#include "passes/unique_function_calls.h"

namespace
{

// Compiles a function from the module's printed IR, runs the pass on the module, compiles the
// result again and calls both versions with equal inputs. The first compile has to come before the
// pass, because the pass rewrites the module in place. Exact equality is expected even for floats,
// since the passes may move or copy data but not alter the arithmetic. These two strings are
// appended to the test IR to give it the OpenCL or SPIR-V module metadata.
const char *const kOpenCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";
const char *const kSPIRV = "!SPV.API.tholm = !{}\n";

class KernelHostRunTest : public PassTest
{
  protected:
	// One runner compiles both versions under the same function name, and the pointer from the
	// first compile stays in use after the second.
	HostRunner host;
	// The seed is fixed and each test gets a fresh fixture, so a failing round comes back with the
	// same inputs on the next run.
	std::mt19937 random{104};
};

TEST_F(KernelHostRunTest, DynamicIndicesGiveTheSameElements)
{
	using Kernel = float(float *, int32_t, int32_t, float, float *);
	// Variable indices are applied to a loaded vector, to the result of an insert and to a
	// constant vector. When i equals j, %b must read back the x just inserted, and the second
	// insert overwrites it with %c.
	Parse((std::string("define float @f(float* %in, i32 %i, i32 %j, float %x, float* %out) {\n"
	                   "entry:\n"
	                   "  %p = bitcast float* %in to <4 x float>*\n"
	                   "  %v = load <4 x float>, <4 x float>* %p\n"
	                   "  %a = extractelement <4 x float> %v, i32 %i\n"
	                   "  %u = insertelement <4 x float> %v, float %x, i32 %j\n"
	                   "  %b = extractelement <4 x float> %u, i32 %i\n"
	                   "  %c = extractelement <4 x float> <float 1.5, float 2.5, float 3.5, float 4.5>, i32 %j\n"
	                   "  %w = insertelement <4 x float> %u, float %c, i32 %i\n"
	                   "  %q = bitcast float* %out to <4 x float>*\n"
	                   "  store <4 x float> %w, <4 x float>* %q\n"
	                   "  %s1 = fadd float %a, %b\n  %s2 = fadd float %s1, %c\n"
	                   "  ret float %s2\n}\n") +
	       kOpenCL)
	          .c_str());
	Kernel *before = host.Compile<Kernel>(PrintIR(*module), "f");
	RunOnFunctionWithTargetAnalyses(LowerDynamicIndicesPass(), "f");
	Kernel *after = host.Compile<Kernel>(PrintIR(*module), "f");
	ASSERT_NE(before, nullptr);
	ASSERT_NE(after, nullptr);
	std::uniform_real_distribution<float> values(-100, 100);
	for (int round = 0; round < 64; ++round)
	{
		float in[4], expected[4], actual[4];
		for (float &value : in)
			value = values(random);
		// Both indices stay within 0 to 3, because an index past the end of the vector gives
		// poison in LLVM IR and there would be no result to compare.
		const int32_t i = random() % 4, j = random() % 4;
		const float x = values(random);
		EXPECT_EQ(before(in, i, j, x, expected), after(in, i, j, x, actual));
		// The whole stored vector is compared bit for bit, so an insert that disturbs a
		// neighbouring element shows up even when the returned sum agrees.
		EXPECT_EQ(std::memcmp(expected, actual, sizeof(actual)), 0) << PrintIR(*module);
	}
}

TEST_F(KernelHostRunTest, SubDwordReadsGiveTheSameValues)
{
	using Read = uint32_t(uint64_t, uint32_t);
	// With natural alignment the fields start at bytes 0, 2, 4, 6 and 12, so the five-byte array
	// has two elements in one dword and three in the next. The reads are mixed with
	// multiplications by 3, 5 and 7 so that errors in two of them are unlikely to cancel. The
	// first steps give -3 * 3 + 770 = 761, and xor with 0x3C00, the bits of half 1.0, gives 16121.
	Parse(
		(std::string("%s = type { i8, i16, half, [5 x i8], float }\n"
	                 "@g = addrspace(12) global %s { i8 -3, i16 770, half 0xH3C00, [5 x i8] c\"\\01\\82\\03\\F4\\05\", "
	                 "float 2.5 }\n"
	                 "@bytes = addrspace(13) global [8 x i8] c\"\\11\\22\\33\\44\\55\\66\\77\\88\"\n"
	                 "define i32 @f(i64 %i, i32 %j) {\n"
	                 "  %a = load i8, i8 addrspace(12)* getelementptr (%s, %s addrspace(12)* @g, i32 0, i32 0)\n"
	                 "  %b = load i16, i16 addrspace(12)* getelementptr (%s, %s addrspace(12)* @g, i32 0, i32 1)\n"
	                 "  %hp = getelementptr %s, %s addrspace(12)* @g, i32 0, i32 2\n"
	                 "  %h = load half, half addrspace(12)* %hp\n"
	                 "  %ep = getelementptr %s, %s addrspace(12)* @g, i32 0, i32 3, i64 %i\n"
	                 "  %e = load i8, i8 addrspace(12)* %ep\n"
	                 "  %fp = getelementptr %s, %s addrspace(12)* @g, i32 0, i32 4\n"
	                 "  %f = load float, float addrspace(12)* %fp\n"
	                 "  %bp = getelementptr [8 x i8], [8 x i8] addrspace(13)* @bytes, i32 0, i32 %j\n"
	                 "  %y = load i8, i8 addrspace(13)* %bp\n"
	                 "  %a32 = sext i8 %a to i32\n  %b32 = zext i16 %b to i32\n"
	                 "  %h16 = bitcast half %h to i16\n  %h32 = zext i16 %h16 to i32\n"
	                 "  %e32 = zext i8 %e to i32\n  %f32 = fptoui float %f to i32\n  %y32 = zext i8 %y to i32\n"
	                 "  %s1 = mul i32 %a32, 3\n  %s2 = add i32 %s1, %b32\n  %s3 = xor i32 %s2, %h32\n"
	                 "  %s4 = mul i32 %s3, 5\n  %s5 = add i32 %s4, %e32\n  %s6 = add i32 %s5, %f32\n"
	                 "  %s7 = mul i32 %s6, 7\n  %s8 = add i32 %s7, %y32\n"
	                 "  ret i32 %s8\n}\n") +
	     kSPIRV)
			.c_str());
	Read *before = host.Compile<Read>(PrintIR(*module), "f");
	RunWithTargetAnalyses(SubDwordPackPass());
	Read *after = host.Compile<Read>(PrintIR(*module), "f");
	ASSERT_NE(before, nullptr);
	ASSERT_NE(after, nullptr);
	// The loops cover all 40 index pairs and stop at the array lengths, 5 and 8. One index is 64
	// bits wide and the other 32, so both widths go through the pass.
	for (uint64_t i = 0; i < 5; ++i)
		for (uint32_t j = 0; j < 8; ++j)
			EXPECT_EQ(before(i, j), after(i, j)) << i << " " << j << "\n" << PrintIR(*module);
}

TEST_F(KernelHostRunTest, PromotedKernelsComputeTheSame)
{
	using Kernel = void(float *, float *, float *, int64_t);
	// The kernel only reads %a, %b and @table and stores only through %out. The noalias marks
	// state that this store does not touch what the two inputs point to.
	Parse((std::string("@table = addrspace(1) global [4 x float] [float 1.0, float 2.0, float 3.0, float 4.0]\n"
	                   "define spir_kernel void @k(float addrspace(1)* noalias %a, float addrspace(1)* noalias %b, "
	                   "float addrspace(1)* noalias %out, i64 %i) {\n"
	                   "entry:\n"
	                   "  %pa = getelementptr float, float addrspace(1)* %a, i64 %i\n"
	                   "  %x = load float, float addrspace(1)* %pa\n"
	                   "  %y = load float, float addrspace(1)* %b\n"
	                   "  %t = getelementptr [4 x float], [4 x float] addrspace(1)* @table, i64 0, i64 %i\n"
	                   "  %z = load float, float addrspace(1)* %t\n"
	                   "  %s = fadd float %x, %y\n  %r = fmul float %s, %z\n"
	                   "  store float %r, float addrspace(1)* %out\n"
	                   "  ret void\n}\n") +
	       kOpenCL)
	          .c_str());
	Kernel *before = host.Compile<Kernel>(PrintIR(*module), "k");
	// Both promotions run before the second compile, so the comparison covers their combined
	// result.
	RunWithTargetAnalyses(GlobalPromoteReadOnlyPass());
	RunOnFunctionWithTargetAnalyses(PromoteReadOnlyArgsPass(), "k");
	const std::string promoted = PrintIR(*module);
	// These two checks prove that the argument and the global were really promoted. Without them a
	// pass that did nothing would also compute the same values.
	ASSERT_NE(promoted.find("spillToConstant"), std::string::npos) << promoted;
	ASSERT_NE(promoted.find("@table = private addrspace(2) constant"), std::string::npos) << promoted;
	Kernel *after = host.Compile<Kernel>(promoted, "k");
	ASSERT_NE(before, nullptr);
	ASSERT_NE(after, nullptr);
	std::uniform_real_distribution<float> values(-10, 10);
	for (int round = 0; round < 16; ++round)
	{
		float a[4], b = values(random), expected = 0, actual = 0;
		for (float &value : a)
			value = values(random);
		// The index is used on both the array a and the four-element table, so it has to stay
		// below 4.
		const int64_t i = random() % 4;
		before(a, &b, &expected, i);
		after(a, &b, &actual, i);
		EXPECT_EQ(expected, actual);
	}
}

TEST_F(KernelHostRunTest, PerKernelCopiesComputeTheSame)
{
	using Kernel = void(int32_t *);
	// Both kernels reach @h through the shared @g, and k2 also calls @h directly. With v as the
	// input, @h gives 3v, k1 gives 3v + 1 and k2 gives 3(3v + 1).
	Parse((std::string("define void @h(i32* %p) {\n  %v = load i32, i32* %p\n  %w = mul i32 %v, 3\n"
	                   "  store i32 %w, i32* %p\n  ret void\n}\n"
	                   "define void @g(i32* %p) {\n  call void @h(i32* %p)\n  %v = load i32, i32* %p\n"
	                   "  %w = add i32 %v, 1\n  store i32 %w, i32* %p\n  ret void\n}\n"
	                   "define spir_kernel void @k1(i32* %p) {\n  call void @g(i32* %p)\n  ret void\n}\n"
	                   "define spir_kernel void @k2(i32* %p) {\n  call void @g(i32* %p)\n  call void @h(i32* %p)\n"
	                   "  ret void\n}\n") +
	       kOpenCL)
	          .c_str());
	Kernel *before1 = host.Compile<Kernel>(PrintIR(*module), "k1");
	Kernel *before2 = host.Compile<Kernel>(PrintIR(*module), "k2");
	RunWithTargetAnalyses(UniqueFunctionCallsPass());
	// The copy's name is the function's name followed by the kernel's, so finding gk2 proves that
	// @g was duplicated for k2.
	ASSERT_NE(module->getFunction("gk2"), nullptr);
	Kernel *after1 = host.Compile<Kernel>(PrintIR(*module), "k1");
	Kernel *after2 = host.Compile<Kernel>(PrintIR(*module), "k2");
	ASSERT_TRUE(before1 && before2 && after1 && after2);
	for (int round = 0; round < 8; ++round)
	{
		// Starting below 1000 keeps the arithmetic far from overflow: 999 becomes 2998 after k1
		// and 26985 after k2.
		const int32_t start = static_cast<int32_t>(random() % 1000);
		int32_t expected = start, actual = start;
		before1(&expected);
		after1(&actual);
		EXPECT_EQ(expected, actual);
		// k2 continues from the value k1 left. Starting at 5, k1 gives 16 and k2 gives (16 * 3 +
		// 1) * 3 = 147.
		before2(&expected);
		after2(&actual);
		EXPECT_EQ(expected, actual);
	}
}

} // namespace
