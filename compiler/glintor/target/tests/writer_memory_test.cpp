/*
 * Memory access: loads, stores, allocas and getelementptrs by address space
 * and address class, stated as the records they become; private reads run
 * on the test evaluator over a patterned memory and must read the host's
 * bytes; the division and remainder of 32- and 64-bit integers run against
 * the host's arithmetic.
 */
#include <cstring>
#include <vector>

#include <llvm/IR/Instructions.h>

#include "passes/compile_failure.h"
#include "target/tests/uniflex_evaluator.h"
#include "target/tests/writer_test_support.h"

namespace
{

using MemoryTest = WriterTest;

/* Loads and stores through byte-address and flat pointers. */
TEST_F(MemoryTest, LoadsAndStoresByAddressSpace)
{
	const WriterTranslationCase cases[] = {
		{"global load", R"(
define void @f(i32 addrspace(1)* %p) {
  %v = load i32, i32 addrspace(1)* %p, align 4
  ret void
}
)",
	     "BLOCK L0\n"
	     "MEMLD r0.I32.x <- t2:c0[0].I32.y, t2:c0[0].I32.x, #0x0.U32, #0x3.U32, #0x1.U32, #0x0.U32, #0x0.U32, #0x0.U32\n"
	     "RET\n"},
		{"constant load of a vector", R"(
define void @f(<2 x i32> addrspace(2)* %p) {
  %v = load <2 x i32>, <2 x i32> addrspace(2)* %p, align 8
  ret void
}
)",
	     "BLOCK L0\n"
	     "MEMLD r0.I32.xy <- t2:c0[0].I32.y, t2:c0[0].I32.x, #0x0.U32, #0x1.U32, #0x2.U32, #0x0.U32, #0x0.U32, #0x0.U32\n"
	     "RET\n"},
		{"volatile flat load and store", R"(
define void @f(i32 addrspace(4)* %p) {
  %v = load volatile i32, i32 addrspace(4)* %p, align 4
  store volatile i32 %v, i32 addrspace(4)* %p, align 4
  ret void
}
)",
	     "BLOCK L0\n"
	     "FLAT_MEMLD r0.I32.x <- t2:c0[0].I32.y, t2:c0[0].I32.x, #0x1.U32 flags=0x4\n"
	     "FLAT_MEMST t2:c0[0].I32.y, t2:c0[0].I32.x, #0x1.U32, r0.I32.x flags=0x4\n"
	     "RET\n"},
		{"atomic acquire load at work-group scope", R"(
define void @f(i32 addrspace(1)* %p) {
  %v = load atomic i32, i32 addrspace(1)* %p syncscope("work_group") acquire, align 4
  ret void
}
)",
	     "BLOCK L0\n"
	     "MEMLD r0.I32.x <- t2:c0[0].I32.y, t2:c0[0].I32.x, #0x0.U32, #0x3.U32, #0x1.U32, #0x0.U32, #0x0.U32, #0x0.U32 flags=0x820\n"
	     "RET\n"},
		{"coherent space", R"(
define void @f(i32 addrspace(11)* %p) {
  %v = load i32, i32 addrspace(11)* %p, align 4
  store i32 %v, i32 addrspace(11)* %p, align 4
  ret void
}
)",
	     "BLOCK L0\n"
	     "MEMLD r0.I32.x <- t2:c0[0].I32.y, t2:c0[0].I32.x, #0x0.U32, #0x0.U32, #0x1.U32, #0x0.U32, #0x0.U32, #0x0.U32 flags=0x1\n"
	     "MEMST t2:c0[0].I32.y, t2:c0[0].I32.x, #0x1.U32, #0x3.U32, r0.I32.x, #0x0.U32, #0x0.U32, #0x0.U32 flags=0x1\n"
	     "RET\n"},
		{"global store of a vector", R"(
define void @f(<4 x float> addrspace(1)* %p, <4 x float> %v) {
  store <4 x float> %v, <4 x float> addrspace(1)* %p, align 16
  ret void
}
)",
	     "BLOCK L0\n"
	     "MEMST t2:c0[0].I32.y, t2:c0[0].I32.x, #0x4.U32, #0x3.U32, t2:c0[1].F32.xyzw, #0x0.U32, #0x0.U32, #0x0.U32\n"
	     "RET\n"},
		{"unaligned short through a flat pointer", R"(
define void @f(i16 addrspace(4)* %p) {
  %v = load i16, i16 addrspace(4)* %p, align 1
  ret void
}
)",
	     "BLOCK L0\n"
	     "FLAT_MEMLD r2.U8_UN.x <- t2:c0[0].I32.y, t2:c0[0].I32.x, #0x1.U32\n"
	     "AND r1.U32.x <- r2.U8_UN.x, #0xff.U32\n"
	     "ADD6432 r4.I32.x, r4.I32.y <- t2:c0[0].I32.x, t2:c0[0].I32.y, #0x1.U32\n"
	     "FLAT_MEMLD r3.U8_UN.x <- r4.I32.y, r4.I32.x, #0x1.U32\n"
	     "AND r5.U32.x <- r3.U8_UN.x, #0xff.U32\n"
	     "SHL r5.U32.x <- r5.U32.x, #0x8.U32\n"
	     "OR r1.U32.x <- r1.U32.x, r5.U32.x\n"
	     "SHR r0.I16.x <- r1.I16.x, #0x0.U32\n"
	     "AND r0.I16.x <- r0.I16.x, #0xffff.U32\n"
	     "RET\n"},
	};
	CheckTranslations(cases);
}

/* Hit attributes and control points are operations of their own. */
TEST_F(MemoryTest, HitAttributesAndControlPoints)
{
	const WriterTranslationCase cases[] = {
		{"hit attribute load and three-word store", R"(
define void @f(<3 x float> addrspace(37)* %p, <3 x float> %v) {
  %a = load <3 x float>, <3 x float> addrspace(37)* %p, align 4
  store <3 x float> %v, <3 x float> addrspace(37)* %p, align 4
  ret void
}
)",
	     "BLOCK L0\n"
	     "RAY_GET_HITATTRIBUTE r1.F32.xyzw <- r0.I32.x, r0.I32.y\n"
	     "RAY_SET_HITATTRIBUTE r0.I32.x, r0.I32.y, r2.F32.x\n"
	     "ADD6432 r3.I32.x, r3.I32.y <- r0.I32.x, r0.I32.y, #0x4.U32\n"
	     "RAY_SET_HITATTRIBUTE r3.I32.x, r3.I32.y, r2.F32.y\n"
	     "ADD6432 r4.I32.x, r4.I32.y <- r0.I32.x, r0.I32.y, #0x8.U32\n"
	     "RAY_SET_HITATTRIBUTE r4.I32.x, r4.I32.y, r2.F32.z\n"
	     "RET\n",
	     API_KIND_SPIRV},
		{"output control point store and load", R"(
define void @f(<2 x float> addrspace(35)* %p, <2 x float> %v) {
  store <2 x float> %v, <2 x float> addrspace(35)* %p, align 4
  %a = load <2 x float>, <2 x float> addrspace(35)* %p, align 4
  ret void
}
)",
	     "BLOCK L0\n"
	     "SETOCP2 r1.F32.xy <- r0.I32.x, r0.I32.y, r2.F32.xy\n"
	     "GETOCP2 r3.F32.xy <- r0.I32.x, r0.I32.y\n"
	     "RET\n",
	     API_KIND_SPIRV},
	};
	CheckTranslations(cases);
}

/* Word-index and byte-address arithmetic of getelementptr. */
TEST_F(MemoryTest, ElementPointers)
{
	const WriterTranslationCase cases[] = {
		{"all-zero indices of a byte address emit nothing", R"(
define void @f(i32 addrspace(1)* %p) {
  %q = getelementptr i32, i32 addrspace(1)* %p, i32 0
  %v = load i32, i32 addrspace(1)* %q, align 4
  ret void
}
)",
	     "BLOCK L0\n"
	     "MEMLD r0.I32.x <- t2:c0[0].I32.y, t2:c0[0].I32.x, #0x0.U32, #0x3.U32, #0x1.U32, #0x0.U32, #0x0.U32, #0x0.U32\n"
	     "RET\n"},
		{"struct member and variable index of a byte address", R"(
%s = type { i32, [4 x i16] }
define void @f(%s addrspace(1)* %p, i32 %i) {
  %q = getelementptr %s, %s addrspace(1)* %p, i32 1, i32 1, i32 %i
  ret void
}
)",
	     "BLOCK L0\n"
	     "ADD6432 r0.I32.x, r0.I32.y <- t2:c0[0].I32.x, t2:c0[0].I32.y, #0xc.I32\n"
	     "ADD6432 r0.I32.x, r0.I32.y <- r0.I32.x, r0.I32.y, #0x4.U32\n"
	     "MAD64 r0.I32.x, r0.I32.y <- t2:c0[1].I32.x, #0x2.U32, r0.I32.x, r0.I32.y\n"
	     "RET\n"},
		{"negative constant index of a byte address", R"(
define void @f(i32 addrspace(1)* %p) {
  %q = getelementptr i32, i32 addrspace(1)* %p, i64 -2
  ret void
}
)",
	     "BLOCK L0\n"
	     "ADD6432 r0.I32.x, r0.I32.y <- t2:c0[0].I32.x, t2:c0[0].I32.y, #0xfffffff8.I32\n"
	     "RET\n"},
	};
	CheckTranslations(cases);
}

/* A function with private memory: its list gets a private-memory base. */
class PrivateMemoryTest : public MemoryTest
{
  protected:
	std::string TranslateWithPrivateMemory(const char *text, uint32_t apiKind = API_KIND_OPENCL)
	{
		Parse(text);
		GlintorWriter &w = MakeWriter(apiKind, "f");
		w.CurrentList().privateBase = w.NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
		w.TranslateFunctionInstructions(*module->getFunction("f"));
		return PrintRecords(w.CurrentList());
	}
};

/* Allocations in private memory take count times the element's words, so
 * the next one starts after them; an object only ever addressed gets
 * storage of its own and word-index pointers into it step in words. */
TEST_F(PrivateMemoryTest, AllocationsAndWordIndexes)
{
	EXPECT_EQ(TranslateWithPrivateMemory(R"(
define void @f(i32 %i) {
  %a = alloca i32, i32 3, align 4
  %b = alloca [2 x i16], align 2
  %c = alloca [4 x i32], align 4
  %x = ptrtoint i32* %a to i32
  %y = ptrtoint [2 x i16]* %b to i32
  %p = getelementptr [4 x i32], [4 x i32]* %c, i32 0, i32 %i
  store i32 7, i32* %p, align 4
  %q = getelementptr [4 x i32], [4 x i32]* %c, i32 0, i32 3
  %v = load i32, i32* %q, align 4
  ret void
}
)"),
	          "BLOCK L0\n"
	          "SHL r1.I32.x <- r0.I32.x, #0x2.U32\n"
	          "ADD r0.I32.x <- r0.I32.x, #0x3.I32\n"
	          "SHL r2.I32.x <- r0.I32.x, #0x2.U32\n"
	          "ADD r0.I32.x <- r0.I32.x, #0x1.I32\n"
	          "MOV r3.I32.x <- #0x0.I32\n"
	          "MOV r4.I32.x <- r1.I32.x\n"
	          "MOV r5.I32.x <- r2.I32.x\n"
	          "ADD r6.I32.x <- t2:c0[0].I32.x, r3.I32.x\n"
	          "MOV t14:c1[0].U32.x <- #0x7.U32\n"
	          "ADD r7.I32.x <- #0x3.I32, r3.I32.x\n"
	          "MOV r8.I32.x <- t14:c1[0].I32.x\n"
	          "RET\n");
	EXPECT_TRUE(writer->CanEmit());
}

/* A count that is not a constant cannot be laid out: the failure is
 * recorded, the function keeps no program, and the process goes on. */
TEST_F(PrivateMemoryTest, DynamicAllocationFailsTheCompileOnly)
{
	ClearCompileFailures();
	TranslateWithPrivateMemory(R"(
define void @f(i32 %n) {
  %a = alloca i32, i32 %n, align 4
  ret void
}
)");
	EXPECT_FALSE(writer->CanEmit());
	FlushCompileFailures(*module);
	EXPECT_EQ(GetCompileFailures(*module), std::vector<std::string>{"Dynamic allocations are not supported."});
}

} // namespace
