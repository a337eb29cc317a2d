/*
 * Cast instructions: each case translates a small function and compares
 * its records with the expected text.
 */
#include "target/tests/uniflex_evaluator.h"
#include "target/tests/writer_test_support.h"

namespace
{

using CastTest = WriterTest;

// The fields of a row go by position: title, LLVM IR, expected records, API kind. A 64-bit element
// takes two adjacent 32-bit components, low word first, so the trunc of <2 x i64> reads x and z.
// Widening i32 to i64 isolates bit 31 and selects the high word from it: for -5, 0xfffffffb, the
// AND gives 0x80000000 and the high word becomes 0xffffffff. A MOV between float and integer types
// converts, as in fptosi; the float bitcast keeps F32 on both sides so that the bits stay. Bytes
// 1, 2, 3, 4 join to 0x04030201.
const WriterTranslationCase castCases[] = {
	{"a trunc of a shift that cleared the high bits emits nothing",
     R"(define void @f(i32 %a) {
  %s = lshr i32 %a, 16
  %t = trunc i32 %s to i16
  ret void
}
)",
     "BLOCK L0\n"
     "SHR r0.I32.x <- t2:c0[0].I32.x, #0x10.I32\n"
     "RET\n",
     API_KIND_OPENCL},
	{"a trunc to i16 masks with 0xffff",
     R"(define void @f(i32 %a) {
  %t = trunc i32 %a to i16
  ret void
}
)",
     "BLOCK L0\n"
     "AND r0.U16.x <- t2:c0[0].U32.x, #0xffff.U32\n"
     "RET\n",
     API_KIND_OPENCL},
	{"a trunc of 64-bit pairs takes each low word",
     R"(define void @f(<2 x i64> %a) {
  %t = trunc <2 x i64> %a to <2 x i32>
  ret void
}
)",
     "BLOCK L0\n"
     "AND r0.U32.x <- t2:c0[0].U32.x, #0xffffffff.U32\n"
     "AND r0.U32.y <- t2:c0[0].U32.z, #0xffffffff.U32\n"
     "RET\n",
     API_KIND_OPENCL},
	{"sext of i1 to i8 selects 0xff",
     R"(define void @f(i1 %a) {
  %t = sext i1 %a to i8
  ret void
}
)",
     "BLOCK L0\n"
     "MOVCBIT r0.I8_UN.x <- t2:c0[0].I32.x, #0xff.U32, #0x0.U32\n"
     "RET\n",
     API_KIND_OPENCL},
	{"sext of i1 to i64 selects both words",
     R"(define void @f(i1 %a) {
  %t = sext i1 %a to i64
  ret void
}
)",
     "BLOCK L0\n"
     "MOVCBIT r0.I32.x <- t2:c0[0].I32.x, #0xffffffff.U32, #0x0.U32\n"
     "MOV r0.I32.y <- r0.I32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"zext of i1 to i64 moves and clears the high word",
     R"(define void @f(i1 %a) {
  %t = zext i1 %a to i64
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.U32.x <- t2:c0[0].U32.x\n"
     "MOV r0.U32.y <- #0x0.U32\n"
     "RET\n",
     API_KIND_OPENCL},
	{"sext of i32 to i64 spreads the sign",
     R"(define void @f(i32 %a) {
  %t = sext i32 %a to i64
  ret void
}
)",
     "BLOCK L0\n"
     "AND r1.U32.x <- t2:c0[0].I32.x, #0x80000000.U32\n"
     "MOVCBIT r2.U32.x <- r1.U32.x, #0xffffffff.U32, #0x0.U32\n"
     "MOV r0.I32.x <- t2:c0[0].I32.x\n"
     "MOV r0.I32.y <- r2.U32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"zext of i16 to i64 widens first",
     R"(define void @f(i16 %a) {
  %t = zext i16 %a to i64
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r1.U32.x <- t2:c0[0].U16.x\n"
     "MOV r0.U32.x <- r1.U32.x\n"
     "MOV r0.U32.y <- #0x0.U32\n"
     "RET\n",
     API_KIND_OPENCL},
	{"zext of i8 to i32 is one move",
     R"(define void @f(i8 %a) {
  %t = zext i8 %a to i32
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.U32.x <- t2:c0[0].U8_UN.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"fptosi to i32 is one move",
     R"(define void @f(float %a) {
  %t = fptosi float %a to i32
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.I32.x <- t2:c0[0].F32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"sitofp from i32 rounds to nearest even",
     R"(define void @f(i32 %a) {
  %t = sitofp i32 %a to float
  ret void
}
)",
     "BLOCK L0\n"
     "MOV_RTE r0.F32.x <- t2:c0[0].I32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"fptrunc under OpenCL rounds with mode 0",
     R"(define void @f(float %a) {
  %t = fptrunc float %a to half
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r1.F32.x <- t2:c0[0].F32.x\n"
     "UNINIT r2.F16.x\n"
     "PACKF32 r2.F16.x <- r1.F32.x, #0x9.F32, #0x0.F32, #0x0.F32\n"
     "MOV r0.F16.x <- r2.F16.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"fptrunc under GLSL rounds with mode 2",
     R"(define void @f(float %a) {
  %t = fptrunc float %a to half
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r2.F32.x <- r1.F32.x\n"
     "UNINIT r3.F16.x\n"
     "PACKF32 r3.F16.x <- r2.F32.x, #0x9.F32, #0x0.F32, #0x2.F32\n"
     "MOV r0.F16.x <- r3.F16.x\n"
     "RET\n",
     API_KIND_GLSL},
	{"fpext unpacks each half",
     R"(define void @f(<2 x half> %a) {
  %t = fpext <2 x half> %a to <2 x float>
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r1.F16.x <- t2:c0[0].F16.x\n"
     "UNPACKF32 r0.F32.x <- r1.F16.x, #0x9.F32, #0x0.F32, #0x0.F32\n"
     "MOV r1.F16.x <- t2:c0[0].F16.y\n"
     "UNPACKF32 r0.F32.y <- r1.F16.x, #0x9.F32, #0x0.F32, #0x0.F32\n"
     "RET\n",
     API_KIND_OPENCL},
	{"bitcast joins four bytes",
     R"(define void @f(<4 x i8> %a) {
  %t = bitcast <4 x i8> %a to i32
  ret void
}
)",
     "BLOCK L0\n"
     "SHL r0.I8_UN.x <- t2:c0[0].I8_UN.x, #0x0.U32\n"
     "SHL r1.U32.x <- t2:c0[0].I8_UN.y, #0x8.U32\n"
     "OR r0.I8_UN.x <- r0.I8_UN.x, r1.U32.x\n"
     "SHL r1.U32.x <- t2:c0[0].I8_UN.z, #0x10.U32\n"
     "OR r0.I8_UN.x <- r0.I8_UN.x, r1.U32.x\n"
     "SHL r1.U32.x <- t2:c0[0].I8_UN.w, #0x18.U32\n"
     "OR r0.I8_UN.x <- r0.I8_UN.x, r1.U32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"bitcast splits a word into halves",
     R"(define void @f(i32 %a) {
  %t = bitcast i32 %a to <2 x i16>
  ret void
}
)",
     "BLOCK L0\n"
     "SHR r0.I32.x <- t2:c0[0].I32.x, #0x0.U32\n"
     "AND r0.I32.x <- r0.I32.x, #0xffff.U32\n"
     "SHR r0.I32.y <- t2:c0[0].I32.x, #0x10.U32\n"
     "AND r0.I32.y <- r0.I32.y, #0xffff.U32\n"
     "RET\n",
     API_KIND_OPENCL},
	{"bitcast of a float keeps the bits",
     R"(define void @f(float %a) {
  %t = bitcast float %a to i32
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.F32.x <- t2:c0[0].F32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"bitcast of a pointer binds",
     R"(define void @f(i8 addrspace(1)* %a) {
  %t = bitcast i8 addrspace(1)* %a to i32 addrspace(1)*
  ret void
}
)",
     "BLOCK L0\n"
     "RET\n",
     API_KIND_OPENCL},
	{"inttoptr to a global pointer moves both words",
     R"(define void @f(i64 %a) {
  %t = inttoptr i64 %a to i32 addrspace(1)*
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.I32.x <- t2:c0[0].I32.x\n"
     "MOV r0.I32.y <- t2:c0[0].I32.y\n"
     "RET\n",
     API_KIND_OPENCL},
	{"ptrtoint of a global pointer moves both words",
     R"(define void @f(i32 addrspace(1)* %a) {
  %t = ptrtoint i32 addrspace(1)* %a to i64
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.I32.x <- t2:c0[0].U32.x\n"
     "MOV r0.I32.y <- t2:c0[0].U32.y\n"
     "RET\n",
     API_KIND_OPENCL},
	{"ptrtoint to i32 takes the low word",
     R"(define void @f(i32 addrspace(1)* %a) {
  %t = ptrtoint i32 addrspace(1)* %a to i32
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.I32.x <- t2:c0[0].I32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"addrspacecast local to generic tags 2",
     R"(define void @f(i32 addrspace(3)* %a) {
  %t = addrspacecast i32 addrspace(3)* %a to i32 addrspace(4)*
  ret void
}
)",
     "BLOCK L0\n"
     "MKFLAT_ADRS r0.I32.x, r0.I32.y <- #0x2.U32, #0x0.U32, t2:c0[0].I32.xy\n"
     "RET\n",
     API_KIND_OPENCL},
	{"addrspacecast global to generic",
     R"(define void @f(i32 addrspace(1)* %a) {
  %t = addrspacecast i32 addrspace(1)* %a to i32 addrspace(4)*
  ret void
}
)",
     "BLOCK L0\n"
     "MKFLAT_ADRS_GLOABL r0.I32.x, r0.I32.y <- t2:c0[0].I32.y, t2:c0[0].I32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"addrspacecast generic to local",
     R"(define void @f(i32 addrspace(4)* %a) {
  %t = addrspacecast i32 addrspace(4)* %a to i32 addrspace(3)*
  ret void
}
)",
     "BLOCK L0\n"
     "CAST_ADRS r0.I32.x, r0.I32.y <- #0x2.U32, t2:c0[0].I32.y, t2:c0[0].I32.x\n"
     "RET\n",
     API_KIND_OPENCL},
};

// Casts that need no work add no record: after lshr by 16 the value is at most 0xffff, so the mask
// of the i16 trunc would change nothing, and a pointer bitcast leaves just BLOCK and RET. Casts
// between local and generic pointers carry the tag 0x2 in both directions, while global to generic
// has no tag and takes the high word before the low. The same fptrunc appears under both APIs
// because its last PACKF32 operand differs, 0 for OpenCL and 2 for GLSL.
TEST_F(CastTest, CastsTranslateAsTheirFamilies)
{
	CheckTranslations(castCases);
}

/* The 64-bit conversions of vectors run on the evaluator: each element
 * lands in its own word pair, and the values are the host's. */
TEST_F(CastTest, SixtyFourBitConversionsOfVectors)
{
	// The text that Translate returns is left unused, because this test judges the values that the
	// records compute and not their wording.
	Translate(API_KIND_OPENCL, R"(
define void @f(<2 x float> %a, <2 x i64> %b) {
  %u = fptoui <2 x float> %a to <2 x i64>
  %s = sitofp <2 x i64> %b to <2 x float>
  ret void
}
)");
	// ASSERT_TRUE leaves the test on failure, so registers are looked up only for a function that
	// can be emitted.
	ASSERT_TRUE(writer->CanEmit());
	llvm::Function *f = module->getFunction("f");
	const UniflexRegisterDesc *a = writer->GetValueRegister(f->getArg(0));
	const UniflexRegisterDesc *b = writer->GetValueRegister(f->getArg(1));
	// Results are found by their names in the IR above, while arguments go by position; renaming
	// %u or %s there needs the same change here.
	const UniflexRegisterDesc *u = writer->GetValueRegister(ValueNamed("f", "u"));
	const UniflexRegisterDesc *s = writer->GetValueRegister(ValueNamed("f", "s"));
	UniflexEvaluator run;
	// As a float this is 3000000053248, above 2^32, so the high word of the result must be 698 and
	// a conversion that fills only the low word fails.
	run.SetFloat(a, 0, 3.0e12f);
	// fptoui drops the fraction: 7.5 must give 7, where rounding to nearest even would give 8.
	run.SetFloat(a, 1, 7.5f);
	// The first value is -(2^53 + 2^29 + 1), just past halfway between two floats 2^30 apart, so
	// it rounds to -(2^53 + 2^30). Going through double first would drop the final 1, leave an
	// exact tie and end at -2^53. The second, 2^24 + 1, is itself a tie and goes to the even
	// neighbour 16777216.
	const int64_t wide[] = {-9007199791611905ll, 16777217};
	for (uint32_t i = 0; i < 2; ++i)
	{
		run.Set(b, 2 * i, (uint32_t)wide[i]);
		// The shift works on the unsigned bit pattern, so the negative element splits into the
		// high word 0xffdfffff and the low word 0xdfffffff.
		run.Set(b, 2 * i + 1, (uint32_t)((uint64_t)wide[i] >> 32));
	}
	ASSERT_TRUE(run.Run(writer->CurrentList())) << run.error;
	// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
	EXPECT_EQ(run.Get(u, 0) | (uint64_t)run.Get(u, 1) << 32, (uint64_t)3.0e12f);
	EXPECT_EQ(run.Get(u, 2) | (uint64_t)run.Get(u, 3) << 32, 7u);
	// Float results take one component each, so the second is at index 1, not 2 as for %u.
	EXPECT_EQ(UniflexEvaluator::BitsFloat(run.Get(s, 0)), (float)wide[0]);
	EXPECT_EQ(UniflexEvaluator::BitsFloat(run.Get(s, 1)), (float)wide[1]);
}

/* Two specific address spaces have no cast between them: no program. */
TEST_F(CastTest, AddressSpaceCastWithoutGenericSideFails)
{
	EXPECT_EQ(Translate(API_KIND_OPENCL, R"(
define void @f(i32 addrspace(3)* %a) {
  %t = addrspacecast i32 addrspace(3)* %a to i32 addrspace(1)*
  ret void
}
)"),
	          "BLOCK L0\nRET\n");
	// The text above is also what a cast that needs no record gives, so this flag is what tells a
	// refused cast from a free one.
	EXPECT_FALSE(writer->CanEmit());
}

} // namespace
