/*
 * Address-space casts, the asynchronous copy, the event built-ins and the
 * reinterpretations; the reinterpretations executed on the host as bit
 * patterns, and the NDRange field writer over a small record.
 */
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "builtins/ndrange_field_writer.h"
#include "builtins/tests/host_jit_support.h"

namespace
{

using EventBuiltinsTest = HostTest;

TEST_F(EventBuiltinsTest, BodiesOfTheCastsCopiesAndEvents)
{
	// CallingModule builds a module from the listed signatures, and the opaque event type has to
	// be defined ahead of them.
	ParseAndWriteBuiltins(
		"%opencl.event_t = type opaque\n" +
		CallingModule({"float addrspace(1)* @_Z11__to_globalPU3AS4f(float addrspace(4)*)",
	                   "float addrspace(3)* @_Z10__to_localPU3AS4f(float addrspace(4)*)",
	                   "float* @_Z12__to_privatePU3AS4f(float addrspace(4)*)",
	                   "%opencl.event_t* @_Z21async_work_group_copyPU3AS3fPU3AS1Kfm9ocl_event(float addrspace(3)*, "
	                   "float addrspace(1)*, i64, %opencl.event_t*)",
	                   "%opencl.event_t* @_Z21async_work_group_copyPU3AS3fPU3AS1Kfj9ocl_event(float addrspace(3)*, "
	                   "float addrspace(1)*, i32, %opencl.event_t*)",
	                   "i32 @_Z14enqueue_marker9ocl_queuejPU3AS4K12ocl_clkeventPU3AS4S0_(i8*, i32, i8*, i8*)",
	                   "void @_Z28capture_event_profiling_info12ocl_clkeventiPU3AS1v(i8*, i32, i8 addrspace(1)*)",
	                   "i32 @_Z31__translate_sampler_initializeri(i32)"},
	                  kOpenCL));
	struct Row
	{
		const char *function;
		const char *body;
	};
	// Bodies are compared as text, so value numbers count. Unnamed parameters take the first
	// numbers: the copies have one, the event, so their first instruction is %1. The 64-bit count
	// is cut to i32 before the copy, while the 32-bit one is passed as it is. Both copies ignore
	// the event given and return a null one, and the profiling query stores 1 in two consecutive
	// 64-bit values.
	const Row rows[] = {
		{"_Z11__to_globalPU3AS4f", "  %0 = addrspacecast float addrspace(4)* %src1 to float addrspace(1)*\n"
	                               "  ret float addrspace(1)* %0\n"},
		{"_Z10__to_localPU3AS4f", "  %0 = addrspacecast float addrspace(4)* %src1 to float addrspace(3)*\n"
	                              "  ret float addrspace(3)* %0\n"},
		{"_Z12__to_privatePU3AS4f", "  %0 = addrspacecast float addrspace(4)* %src1 to float*\n"
	                                "  ret float* %0\n"},
		{"_Z21async_work_group_copyPU3AS3fPU3AS1Kfm9ocl_event",
	     "  %1 = trunc i64 %numElements to i32\n"
	     "  %2 = call i32 @llvm.qlu.asynccopy.p3f32.p1f32(float addrspace(3)* %dst, float addrspace(1)* nocapture "
	     "%src, i32 %1) #1\n"
	     "  ret %opencl.event_t* null\n"},
		{"_Z21async_work_group_copyPU3AS3fPU3AS1Kfj9ocl_event",
	     "  %1 = call i32 @llvm.qlu.asynccopy.p3f32.p1f32(float addrspace(3)* %dst, float addrspace(1)* nocapture "
	     "%src, i32 %numElements) #1\n"
	     "  ret %opencl.event_t* null\n"},
		{"_Z14enqueue_marker9ocl_queuejPU3AS4K12ocl_clkeventPU3AS4S0_", "  ret i32 0\n"},
		{"_Z28capture_event_profiling_info12ocl_clkeventiPU3AS1v",
	     "  %2 = bitcast i8 addrspace(1)* %value to i64 addrspace(1)*\n"
	     "  %3 = getelementptr i64, i64 addrspace(1)* %2, i64 0\n"
	     "  store i64 1, i64 addrspace(1)* %3, align 4\n"
	     "  %4 = getelementptr i64, i64 addrspace(1)* %2, i64 1\n"
	     "  store i64 1, i64 addrspace(1)* %4, align 4\n"
	     "  ret void\n"},
		{"_Z31__translate_sampler_initializeri", "  ret i32 %samplerVal\n"},
	};
	for (const Row &row : rows)
	{
		// The entry label is the same for every body, so the rows leave it out.
		EXPECT_EQ(Body(row.function), std::string("entry:\n") + row.body) << row.function;
	}
	EXPECT_TRUE(module->getFunction("_Z11__to_globalPU3AS4f")->hasFnAttribute(llvm::Attribute::AlwaysInline));
	ExpectValid();
}

/* Host wrappers: each reads its operand from `in` and writes the
 * reinterpretation to `out`. */
const char *const kAsTypeModule = R"(
declare i32 @_Z7as_uintf(float)
declare <4 x float> @_Z9as_float4Dv3_i(<3 x i32>)
declare <3 x i32> @_Z7as_int3Dv4_f(<4 x float>)
declare <3 x i8> @_Z8as_char3Dv2_s(<2 x i16>)
declare <2 x i16> @_Z9as_short2Dv3_c(<3 x i8>)
declare <4 x i8> @_Z9as_uchar4Dv3_c(<3 x i8>)
declare <2 x float> @_Z9as_float2l(i64)

define void @uint_float(i32* %out, float* %in) {
  %x = load float, float* %in
  %r = call i32 @_Z7as_uintf(float %x)
  store i32 %r, i32* %out
  ret void
}
define void @float4_int3(<4 x float>* %out, <3 x i32>* %in) {
  %x = load <3 x i32>, <3 x i32>* %in
  %r = call <4 x float> @_Z9as_float4Dv3_i(<3 x i32> %x)
  store <4 x float> %r, <4 x float>* %out
  ret void
}
define void @int3_float4(<3 x i32>* %out, <4 x float>* %in) {
  %x = load <4 x float>, <4 x float>* %in
  %r = call <3 x i32> @_Z7as_int3Dv4_f(<4 x float> %x)
  store <3 x i32> %r, <3 x i32>* %out
  ret void
}
define void @char3_short2(<3 x i8>* %out, <2 x i16>* %in) {
  %x = load <2 x i16>, <2 x i16>* %in
  %r = call <3 x i8> @_Z8as_char3Dv2_s(<2 x i16> %x)
  store <3 x i8> %r, <3 x i8>* %out
  ret void
}
define void @short2_char3(<2 x i16>* %out, <3 x i8>* %in) {
  %x = load <3 x i8>, <3 x i8>* %in
  %r = call <2 x i16> @_Z9as_short2Dv3_c(<3 x i8> %x)
  store <2 x i16> %r, <2 x i16>* %out
  ret void
}
define void @uchar4_char3(<4 x i8>* %out, <3 x i8>* %in) {
  %x = load <3 x i8>, <3 x i8>* %in
  %r = call <4 x i8> @_Z9as_uchar4Dv3_c(<3 x i8> %x)
  store <4 x i8> %r, <4 x i8>* %out
  ret void
}
define void @float2_long(<2 x float>* %out, i64* %in) {
  %x = load i64, i64* %in
  %r = call <2 x float> @_Z9as_float2l(i64 %x)
  store <2 x float> %r, <2 x float>* %out
  ret void
}

!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)";

// Runs the wrappers above on raw memory. Each vector is loaded and stored inside the compiled
// code, so the host needs no matching vector types and one signature serves all seven.
TEST_F(EventBuiltinsTest, ReinterpretationsKeepTheBitPatterns)
{
	ParseAndWriteBuiltins(kAsTypeModule);
	// Equal sizes need nothing more than a bitcast; the size-changing cases are checked by running
	// them.
	EXPECT_EQ(Body("_Z7as_uintf"), "entry:\n  %1 = bitcast float %0 to i32\n  ret i32 %1\n");
	ASSERT_TRUE(Compile());
	using Entry = void(void *, const void *);
	auto *uintFloat = Lookup<Entry>("uint_float");
	auto *float4Int3 = Lookup<Entry>("float4_int3");
	auto *int3Float4 = Lookup<Entry>("int3_float4");
	auto *char3Short2 = Lookup<Entry>("char3_short2");
	auto *short2Char3 = Lookup<Entry>("short2_char3");
	auto *uchar4Char3 = Lookup<Entry>("uchar4_char3");
	auto *float2Long = Lookup<Entry>("float2_long");
	ASSERT_TRUE(uintFloat && float4Int3 && int3Float4 && char3Short2 && short2Char3 && uchar4Char3 && float2Long);

	// -1.0f has the bit pattern 0xBF800000, which a numeric conversion to an integer would not
	// give.
	const float minusOne = -1.0f;
	uint32_t bits = 0;
	uintFloat(&bits, &minusOne);
	EXPECT_EQ(bits, 0xBF800000u);

	/* Three to four repeats the first element; four to three drops the
	 * last. */
	const uint32_t ints[4] = {0x3F800000u, 0x7FC00001u, 0x80000001u, 0xDEADBEEFu};
	// The inputs include a NaN pattern and a tiny negative number, which come through unchanged
	// only if the bits are moved without arithmetic. The fourth input word lies outside the
	// three-element vector and must not appear in the result.
	uint32_t float4[4] = {};
	float4Int3(float4, ints);
	EXPECT_EQ(std::vector<uint32_t>(float4, float4 + 4),
	          (std::vector<uint32_t>{0x3F800000u, 0x7FC00001u, 0x80000001u, 0x3F800000u}));
	// The last word is a guard: storing three elements must leave it as it was.
	uint32_t int3[4] = {0, 0, 0, 0x12345678u};
	int3Float4(int3, ints);
	EXPECT_EQ(std::vector<uint32_t>(int3, int3 + 4),
	          (std::vector<uint32_t>{0x3F800000u, 0x7FC00001u, 0x80000001u, 0x12345678u}));

	/* Same OpenCL size, different LLVM sizes: through the four-element
	 * form (little-endian lanes). */
	const uint16_t shorts[2] = {0x2211, 0x4433};
	// In memory the shorts are the bytes 11 22 33 44. The first three are kept, 44 is dropped, and
	// the guard byte 0xAA must survive.
	uint8_t chars[4] = {0, 0, 0, 0xAA};
	char3Short2(chars, shorts);
	EXPECT_EQ(std::vector<uint8_t>(chars, chars + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xAA}));
	// The fourth byte is not part of the three-element operand; if it showed up in a result, the
	// wrapper would have read too far.
	const uint8_t three[4] = {0x11, 0x22, 0x33, 0x44};
	uint16_t two[2] = {};
	short2Char3(two, three);
	EXPECT_EQ(two[0], 0x2211);
	// Just the low byte is compared, because the high byte comes from the fourth element, which
	// the three-element source does not have.
	EXPECT_EQ(two[1] & 0xFF, 0x33);
	uint8_t four[4] = {};
	uchar4Char3(four, three);
	EXPECT_EQ(std::vector<uint8_t>(four, four + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x11}));

	// The low half becomes element 0 and the high half element 1: 0xBF800000 is -1.0 and
	// 0x40000000 is 2.0.
	const uint64_t wide = 0x40000000BF800000ull;
	float pair[2] = {};
	float2Long(pair, &wide);
	EXPECT_EQ(pair[0], -1.0f);
	EXPECT_EQ(pair[1], 2.0f);
}

TEST_F(EventBuiltinsTest, NDRangeFieldsAreCutToThirtyTwoBits)
{
	// The record's fields hold 32-bit words while the sources are 64 bits wide, so each value has
	// to be narrowed before it is stored.
	Parse("%ndrange = type { i32, [3 x i32], [3 x i32], [3 x i32] }\n"
	      "define void @k(%ndrange* %r, [3 x i64]* %sizes, i64 %one) {\n"
	      "  ret void\n"
	      "}\n");
	llvm::Function *k = module->getFunction("k");
	llvm::Instruction *ret = k->getEntryBlock().getTerminator();
	// Everything the writer emits goes in front of the return, the point it is given here.
	NDRangeFieldWriter writer(k->getArg(0), ret);
	llvm::IRBuilder<> builder(ret);
	// The address of the first array element, as the array form of WriteField takes a pointer to
	// its elements.
	llvm::Value *sizes =
		builder.CreateConstGEP2_32(k->getArg(1)->getType()->getPointerElementType(), k->getArg(1), 0, 0);
	// With a count of 3 the source is a pointer and its elements are loaded one at a time.
	llvm::StoreInst *last = writer.WriteField(sizes, 3, 2);
	// With a count of 1 the source is the value itself. It is truncated and stored without a load,
	// which is why the list below has three entries and not four.
	llvm::StoreInst *scalar = writer.WriteField(k->getArg(2), 1, 3);
	// WriteField returns the last store it made, so nothing may stand between that store and the
	// return.
	EXPECT_EQ(scalar->getNextNode(), ret);
	EXPECT_EQ(last->getValueOperand()->getType(), builder.getInt32Ty());
	ExpectValid();
	/* Elements 2, 1, 0 in that order, each truncated. */
	std::vector<std::string> loaded;
	for (llvm::Instruction &instruction : llvm::instructions(k))
	{
		if (auto *load = llvm::dyn_cast<llvm::LoadInst>(&instruction))
		{
			// Operand 1 of the address is the element index. The cast also requires each load to
			// go through such an address, including the one for element 0.
			loaded.push_back(ValueText(llvm::cast<llvm::GetElementPtrInst>(load->getPointerOperand())->getOperand(1)));
		}
	}
	EXPECT_EQ(loaded, (std::vector<std::string>{"i32 2", "i32 1", "i32 0"}));
	EXPECT_EQ(BodyText(k).find("trunc i64 %one to i32") != std::string::npos, true);
}

} // namespace
