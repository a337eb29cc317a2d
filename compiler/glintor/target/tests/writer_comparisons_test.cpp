/*
 * Comparisons, selects and element instructions: each case translates a
 * small function and compares its records with the expected text.
 */
#include "target/tests/writer_test_support.h"

namespace
{

using ComparisonTest = WriterTest;

// Integer "greater than" is written as "less than" with the operands swapped: a > b becomes b < a.
// Unordered float predicates must hold for NaN, so ugt is the inverse of a <= b: with a NaN
// operand SETBLE is false and the inversion makes it true. With nnan that case is ruled out, and
// SETBGT serves directly. In the same way ueq inverts "a < b or b < a", and ord inverts "a is NaN
// or b is NaN". A compare used by zext gets a MOVCBIT to 1 or 0, while a branch takes the SETB
// result as it is.
const WriterTranslationCase comparisonCases[] = {
	{"icmp ugt on i32 swaps into SETBLT, unsigned",
     R"(define void @f(i32 %a, i32 %b) {
  %c = icmp ugt i32 %a, %b
  %z = zext i1 %c to i32
  ret void
}
)",
     "BLOCK L0\n"
     "SETBLT r0.U32.x <- t2:c0[1].U32.x, t2:c0[0].U32.x\n"
     "MOVCBIT r0.U32.x <- r0.U32.x, #0x1.U32, #0x0.U32\n"
     "MOV r1.U32.x <- r0.U32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"icmp ugt on i64 compares word pairs",
     R"(define void @f(i64 %a, i64 %b) {
  %c = icmp ugt i64 %a, %b
  br i1 %c, label %x, label %x
x:
  ret void
}
)",
     "BLOCK L0\n"
     "SETBLT64 r0.U32.x <- t2:c0[1].U32.x, t2:c0[1].U32.y, t2:c0[0].U32.x, t2:c0[0].U32.y\n"
     "BRANCH r0.U32.x, L1, L1\n"
     "BLOCK L1\n"
     "RET\n",
     API_KIND_OPENCL},
	{"icmp sle on <2 x i64> compares each pair",
     R"(define void @f(<2 x i64> %a, <2 x i64> %b) {
  %c = icmp sle <2 x i64> %a, %b
  %z = sext <2 x i1> %c to <2 x i64>
  ret void
}
)",
     "BLOCK L0\n"
     "SETBGE64 r0.I32.x <- t2:c0[1].I32.x, t2:c0[1].I32.y, t2:c0[0].I32.x, t2:c0[0].I32.y\n"
     "SETBGE64 r0.I32.y <- t2:c0[1].I32.z, t2:c0[1].I32.w, t2:c0[0].I32.z, t2:c0[0].I32.w\n"
     "MOVCBIT r1.I32.x <- r0.I32.x, #0xffffffff.U32, #0x0.U32\n"
     "MOV r1.I32.y <- r1.I32.x\n"
     "MOVCBIT r1.I32.z <- r0.I32.y, #0xffffffff.U32, #0x0.U32\n"
     "MOV r1.I32.w <- r1.I32.z\n"
     "RET\n",
     API_KIND_OPENCL},
	{"icmp used by a branch keeps the mask",
     R"(define void @f(i32 %a, i32 %b) {
  %c = icmp eq i32 %a, %b
  br i1 %c, label %x, label %x
x:
  ret void
}
)",
     "BLOCK L0\n"
     "SETBEQ r0.I32.x <- t2:c0[0].I32.x, t2:c0[1].I32.x\n"
     "BRANCH r0.I32.x, L1, L1\n"
     "BLOCK L1\n"
     "RET\n",
     API_KIND_OPENCL},
	{"fcmp ugt without flags inverts SETBLE",
     R"(define void @f(float %a, float %b) {
  %c = fcmp ugt float %a, %b
  br i1 %c, label %x, label %x
x:
  ret void
}
)",
     "BLOCK L0\n"
     "SETBLE r0.F32.x <- t2:c0[0].F32.x, t2:c0[1].F32.x !precise\n"
     "MOVCBIT r0.F32.x <- r0.F32.x, #0x0.U32, #0x1.U32\n"
     "BRANCH r0.F32.x, L1, L1\n"
     "BLOCK L1\n"
     "RET\n",
     API_KIND_OPENCL},
	{"fcmp ugt with nnan is SETBGT, not precise",
     R"(define void @f(float %a, float %b) {
  %c = fcmp nnan ugt float %a, %b
  br i1 %c, label %x, label %x
x:
  ret void
}
)",
     "BLOCK L0\n"
     "SETBGT r0.F32.x <- t2:c0[0].F32.x, t2:c0[1].F32.x\n"
     "BRANCH r0.F32.x, L1, L1\n"
     "BLOCK L1\n"
     "RET\n",
     API_KIND_OPENCL},
	{"fcmp olt used by zext takes the integer form",
     R"(define void @f(float %a, float %b) {
  %c = fcmp olt float %a, %b
  %z = zext i1 %c to i32
  ret void
}
)",
     "BLOCK L0\n"
     "SETBLT r0.F32.x <- t2:c0[0].F32.x, t2:c0[1].F32.x !precise\n"
     "MOVCBIT r0.F32.x <- r0.F32.x, #0x1.U32, #0x0.U32\n"
     "MOV r1.U32.x <- r0.U32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"fcmp one is two SETBLT and OR",
     R"(define void @f(float %a, float %b) {
  %c = fcmp one float %a, %b
  br i1 %c, label %x, label %x
x:
  ret void
}
)",
     "BLOCK L0\n"
     "SETBLT r1.F32.x <- t2:c0[0].F32.x, t2:c0[1].F32.x !precise\n"
     "SETBLT r0.F32.x <- t2:c0[1].F32.x, t2:c0[0].F32.x !precise\n"
     "OR r0.F32.x <- r1.F32.x, r0.F32.x\n"
     "BRANCH r0.F32.x, L1, L1\n"
     "BLOCK L1\n"
     "RET\n",
     API_KIND_OPENCL},
	{"fcmp ueq inverts the one form",
     R"(define void @f(float %a, float %b) {
  %c = fcmp ueq float %a, %b
  br i1 %c, label %x, label %x
x:
  ret void
}
)",
     "BLOCK L0\n"
     "SETBLT r1.F32.x <- t2:c0[0].F32.x, t2:c0[1].F32.x !precise\n"
     "SETBLT r0.F32.x <- t2:c0[1].F32.x, t2:c0[0].F32.x !precise\n"
     "OR r0.F32.x <- r1.F32.x, r0.F32.x\n"
     "MOVCBIT r0.F32.x <- r0.F32.x, #0x0.U32, #0x1.U32\n"
     "BRANCH r0.F32.x, L1, L1\n"
     "BLOCK L1\n"
     "RET\n",
     API_KIND_OPENCL},
	{"fcmp ord is two SETBNAN, OR and inversion",
     R"(define void @f(float %a, float %b) {
  %c = fcmp ord float %a, %b
  br i1 %c, label %x, label %x
x:
  ret void
}
)",
     "BLOCK L0\n"
     "SETBNAN r0.F32.x <- t2:c0[0].F32.x\n"
     "SETBNAN r1.F32.x <- t2:c0[1].F32.x\n"
     "OR r0.F32.x <- r0.F32.x, r1.F32.x\n"
     "MOVCBIT r0.F32.x <- r0.F32.x, #0x0.U32, #0x1.U32\n"
     "BRANCH r0.F32.x, L1, L1\n"
     "BLOCK L1\n"
     "RET\n",
     API_KIND_OPENCL},
	{"fcmp true is its constant",
     R"(define void @f(float %a, float %b) {
  %c = fcmp true float %a, %b
  %z = zext i1 %c to i32
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.I32.x <- #0x1.U32\n"
     "MOV r1.U32.x <- r0.U32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"select of i32 is one MOVCBIT",
     R"(define void @f(i1 %c, i32 %a, i32 %b) {
  %s = select i1 %c, i32 %a, i32 %b
  ret void
}
)",
     "BLOCK L0\n"
     "MOVCBIT r0.I32.x <- t2:c0[0].I32.x, t2:c0[1].I32.x, t2:c0[2].I32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"select of <2 x i64> on a vector condition",
     R"(define void @f(<2 x i1> %c, <2 x i64> %a, <2 x i64> %b) {
  %s = select <2 x i1> %c, <2 x i64> %a, <2 x i64> %b
  ret void
}
)",
     "BLOCK L0\n"
     "MOVCBIT r0.I32.x <- t2:c0[0].I32.x, t2:c0[1].I32.x, t2:c0[2].I32.x\n"
     "MOVCBIT r0.I32.y <- t2:c0[0].I32.x, t2:c0[1].I32.y, t2:c0[2].I32.y\n"
     "MOVCBIT r0.I32.z <- t2:c0[0].I32.y, t2:c0[1].I32.z, t2:c0[2].I32.z\n"
     "MOVCBIT r0.I32.w <- t2:c0[0].I32.y, t2:c0[1].I32.w, t2:c0[2].I32.w\n"
     "RET\n",
     API_KIND_OPENCL},
	{"extractelement of an instruction binds",
     R"(define void @f(<4 x float> %a) {
  %v = fadd <4 x float> %a, %a
  %e = extractelement <4 x float> %v, i32 2
  %u = fadd float %e, %e
  ret void
}
)",
     "BLOCK L0\n"
     "ADD r0.F32.xyzw <- t2:c0[0].F32.xyzw, t2:c0[0].F32.xyzw !precise\n"
     "ADD r1.F32.x <- r0.F32.z, r0.F32.z !precise\n"
     "RET\n",
     API_KIND_OPENCL},
	{"extractelement of an argument moves",
     R"(define void @f(<4 x float> %a) {
  %e = extractelement <4 x float> %a, i32 3
  %u = fadd float %e, %e
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.F32.x <- t2:c0[0].F32.w\n"
     "ADD r1.F32.x <- r0.F32.x, r0.F32.x !precise\n"
     "RET\n",
     API_KIND_OPENCL},
	{"extractelement of a constant vector moves its element",
     R"(define void @f() {
  %e = extractelement <3 x i32> <i32 5, i32 6, i32 7>, i32 1
  %u = add i32 %e, %e
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.I32.x <- #0x6.I32\n"
     "ADD r1.I32.x <- r0.I32.x, r0.I32.x\n"
     "RET\n",
     API_KIND_OPENCL},
	{"extractvalue of a pair of i64 moves both words",
     R"(define void @f({i32, i64} %a) {
  %e = extractvalue {i32, i64} %a, 1
  %u = xor i64 %e, %e
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.I32.x <- t2:c0[0].I32.y\n"
     "MOV r0.I32.y <- t2:c0[0].I32.z\n"
     "XOR r1.I32.xy <- r0.I32.xy, r0.I32.xy\n"
     "RET\n",
     API_KIND_OPENCL},
	{"insertelement into a single-use vector updates in place",
     R"(define void @f(<4 x float> %a, float %x) {
  %v = fadd <4 x float> %a, %a
  %i = insertelement <4 x float> %v, float %x, i32 1
  %u = fadd <4 x float> %i, %i
  ret void
}
)",
     "BLOCK L0\n"
     "ADD r0.F32.xyzw <- t2:c0[0].F32.xyzw, t2:c0[0].F32.xyzw !precise\n"
     "MOV r0.F32.y <- t2:c0[1].F32.x\n"
     "ADD r1.F32.xyzw <- r0.F32.xyzw, r0.F32.xyzw !precise\n"
     "RET\n",
     API_KIND_OPENCL},
	{"insertelement into a shared vector copies first",
     R"(define void @f(<4 x float> %a, float %x) {
  %v = fadd <4 x float> %a, %a
  %i = insertelement <4 x float> %v, float %x, i32 1
  %u = fadd <4 x float> %i, %v
  ret void
}
)",
     "BLOCK L0\n"
     "ADD r0.F32.xyzw <- t2:c0[0].F32.xyzw, t2:c0[0].F32.xyzw !precise\n"
     "MOV r1.F32.xyzw <- r0.F32.xyzw\n"
     "MOV r1.F32.y <- t2:c0[1].F32.x\n"
     "ADD r2.F32.xyzw <- r1.F32.xyzw, r0.F32.xyzw !precise\n"
     "RET\n",
     API_KIND_OPENCL},
	{"shufflevector 0, 1 binds to the first two components",
     R"(define void @f(<4 x float> %a) {
  %v = fadd <4 x float> %a, %a
  %s = shufflevector <4 x float> %v, <4 x float> undef, <2 x i32> <i32 0, i32 1>
  %u = fadd <2 x float> %s, %s
  ret void
}
)",
     "BLOCK L0\n"
     "ADD r0.F32.xyzw <- t2:c0[0].F32.xyzw, t2:c0[0].F32.xyzw !precise\n"
     "ADD r1.F32.xy <- r0.F32.xy, r0.F32.xy !precise\n"
     "RET\n",
     API_KIND_OPENCL},
	{"shufflevector 2, 3 binds to the upper components",
     R"(define void @f(<4 x float> %a) {
  %v = fadd <4 x float> %a, %a
  %s = shufflevector <4 x float> %v, <4 x float> undef, <2 x i32> <i32 2, i32 3>
  %u = fadd <2 x float> %s, %s
  ret void
}
)",
     "BLOCK L0\n"
     "ADD r0.F32.xyzw <- t2:c0[0].F32.xyzw, t2:c0[0].F32.xyzw !precise\n"
     "ADD r1.F32.xy <- r0.F32.zw, r0.F32.zw !precise\n"
     "RET\n",
     API_KIND_OPENCL},
	{"shufflevector identity of the second operand",
     R"(define void @f(<2 x float> %a, <2 x float> %b) {
  %v = fadd <2 x float> %b, %b
  %s = shufflevector <2 x float> %a, <2 x float> %v, <2 x i32> <i32 2, i32 3>
  %u = fadd <2 x float> %s, %s
  ret void
}
)",
     "BLOCK L0\n"
     "ADD r0.F32.xy <- t2:c0[0].F32.xy, t2:c0[0].F32.xy !precise\n"
     "ADD r1.F32.xy <- r0.F32.xy, r0.F32.xy !precise\n"
     "RET\n",
     API_KIND_OPENCL},
	{"shufflevector mixing both operands and undef moves each word",
     R"(define void @f(<2 x float> %a, <2 x float> %b) {
  %s = shufflevector <2 x float> %a, <2 x float> %b, <3 x i32> <i32 3, i32 undef, i32 0>
  %u = fadd <3 x float> %s, %s
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r0.F32.x <- t2:c0[1].F32.y\n"
     "MOV r0.F32.y <- #0x0.F32\n"
     "MOV r0.F32.z <- t2:c0[0].F32.x\n"
     "ADD r1.F32.xyzw <- r0.F32.xyzw, r0.F32.xyzw !precise\n"
     "RET\n",
     API_KIND_OPENCL},
};

// Selects and 64-bit compares work on word pairs: in the <2 x i64> select, condition x picks words
// x and y, and condition y picks z and w. Shuffle indices count through both operands, so with
// two-element vectors index 3 is the second element of %b and index 0 the first of %a; an undef
// index writes 0.0. A run of neighbouring components taken from one instruction, such as 2, 3,
// needs no record, and the later add reads r0.zw itself. In the {i32, i64} struct the i64 follows
// the i32 without padding, so its words are y and z.
TEST_F(ComparisonTest, ComparisonsSelectsAndElements)
{
	// The two insertelement rows differ only in whether %v is read again, and that decides the
	// copy. Take %v = (2, 4, 6, 8) and %x = 9. When the insert is the sole user, writing 9 over
	// r0.y is harmless. When the last fadd also reads %v, its second element must be 9 + 4 = 13;
	// writing in place would destroy the 4 and give 18, so the vector is first copied to r1. The
	// extractelement rows differ likewise by source: an instruction's result is read where it
	// lies, an argument is moved to a register first.
	CheckTranslations(comparisonCases);
}

/* Indices that the passes before the writer should have made constant
 * leave the function without a program, and nothing is read. */
TEST_F(ComparisonTest, VariableElementIndicesFail)
{
	// The first two bodies take the index from the argument %i, once for a read and once for a
	// write. The third has a constant index, but 9 lies outside the range 0 to 3 of a four-element
	// vector, so being constant is not enough: the writer must check the bound as well. LLVM
	// accepts such an index in its IR, which is why the case gets as far as the writer.
	for (const char *body :
	     {"%e = extractelement <4 x float> %a, i32 %i", "%e = insertelement <4 x float> %a, float 1.0, i32 %i",
	      "%e = extractelement <4 x float> %a, i32 9"})
	{
		// One signature serves the three bodies, so %i is declared even where the body has a
		// constant index. A new body has to be a single instruction that uses no names other than
		// %a and %i.
		std::string text = std::string("define void @f(<4 x float> %a, i32 %i) {\n  ") + body + "\n  ret void\n}\n";
		// The block and the return are still written, but nothing stands for the element
		// instruction. EXPECT_EQ lets the loop go on after a mismatch, and the streamed body names
		// the case that failed.
		EXPECT_EQ(Translate(API_KIND_OPENCL, text.c_str()), "BLOCK L0\nRET\n") << body;
		// The text alone would also fit an instruction whose result needs no record, so the
		// refusal has to be read from the writer. This must happen before the next Translate call.
		EXPECT_FALSE(writer->CanEmit()) << body;
		// Each round builds a function named f from new text. The module of this round is released
		// only after both checks, so that the next round starts without it.
		module.reset();
	}
}

} // namespace
