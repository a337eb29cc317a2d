/*
 * Memory access: loads, stores, allocas and getelementptrs by address space
 * and address class, stated as the records they become; private reads run
 * on the test evaluator over a patterned memory and must read the host's
 * bytes; the division and remainder of 32- and 64-bit integers run against
 * the host's arithmetic.
 */
#include <cstring>
#include <vector>

#include <llvm/IR/InstIterator.h>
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
	// A memory record takes the high address word before the low one, so the pointer prints as .y,
	// .x. MEMLD then has the word offset third and the word count fifth: <2 x i32> gives #0x2
	// there. MEMST has its count straight after the address. The unaligned short is read as two
	// bytes because its alignment is 1: each is masked with 0xff, the second comes from the
	// address plus 1 and is shifted left by 8, so bytes 0x34 and 0x12 give 0x1234. Register
	// numbers follow the order in which the writer makes registers, so reordering allocations
	// changes these strings.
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
		{"atomic load through a full address, as the enqueue's buffer offsets are read", R"(
define void @f(i32 addrspace(5)* %p) {
  %v = load atomic i32, i32 addrspace(5)* %p monotonic, align 4
  ret void
}
)",
	     "BLOCK L0\n"
	     "MEMLD r0.I32.x <- t2:c0[0].I32.y, t2:c0[0].I32.x, #0x0.U32, #0x3.U32, #0x1.U32, #0x0.U32, #0x0.U32, #0x0.U32 flags=0x1010\n"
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
	// The three-word load is a single record with a four-component destination, while the store
	// becomes one record per component. Each store address is computed from the base pair r0, at
	// +4 and +8 bytes, not from the address before it. ADD6432 takes the low word first, unlike
	// the address operands of MEMLD. A control point of two components stays one record in both
	// directions. These cases name their API kind as the last field, which the cases above leave
	// out.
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
	     "SETOCP2 t23:c0[0].F32.xy <- r0.I32.x, r0.I32.y, r1.F32.xy\n"
	     "GETOCP2 r2.F32.xy <- r0.I32.x, r0.I32.y\n"
	     "RET\n",
	     API_KIND_SPIRV},
	};
	CheckTranslations(cases);
}

/* Word-index and byte-address arithmetic of getelementptr. */
TEST_F(MemoryTest, ElementPointers)
{
	// An index adds its value times the element size, one record per non-zero step, with r0 as the
	// running sum. For %s of 12 bytes, index 1 adds 0xc, member 1 adds its offset 4, and %i is
	// scaled by the 2 bytes of an i16 in the MAD64; the two constants are not folded together.
	// Index -2 over 4-byte elements is -8, printed as 0xfffffff8. With all indices zero the load
	// uses the argument's own register, so no copy may appear.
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
	// The base has to be set on the list before the instructions are translated, since the allocas
	// compute their addresses from it. The writer stays in the fixture after the return, which
	// lets a test ask it whether the function can still be emitted.
	std::string TranslateWithPrivateMemory(const char *text, uint32_t apiKind = API_KIND_OPENCL)
	{
		Parse(text);
		GlintorWriter &w = MakeWriter(apiKind, "f");
		// This is the first temporary the writer hands out, so the base is r0 in the expected
		// records.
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
	// The base r0 counts words, and SHL by 2 turns it into a byte address. If it starts at 10, %a
	// is at byte 40 and takes 3 words, %b is at byte 52 and takes 1, and the base ends at 14. The
	// ptrtoint of %a and %b exposes their addresses, so they lie in the shared memory; %c gets
	// register c1 and a word index starting at 0 in r3. Its element pointers therefore add 1 per
	// i32, not 4. The index register of a t14 operand is not part of the printed text.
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
	// Recorded failures live outside the writer and the module, so any left by an earlier test
	// would end up in the list compared below.
	ClearCompileFailures();
	// The returned text is ignored, because only the recorded failure and the writer's state
	// matter here.
	TranslateWithPrivateMemory(R"(
define void @f(i32 %n) {
  %a = alloca i32, i32 %n, align 4
  ret void
}
)");
	EXPECT_FALSE(writer->CanEmit());
	// Failures are read back from the module, so they have to be flushed to it first. The
	// comparison is with the whole list, so a second message for the same alloca would fail the
	// test too.
	FlushCompileFailures(*module);
	EXPECT_EQ(GetCompileFailures(*module), std::vector<std::string>{"Dynamic allocations are not supported."});
}

/* Private memory as the evaluator holds it: 32-bit words of an indexed
 * register, filled with a byte pattern. */
constexpr uint32_t kPrivateWords = 8;

// Fills the evaluator's memory and hands the same bytes back in the vector, which serves as the
// host's copy for the expected values. The pointer and the memory must both be set before the
// records run.
void FillPrivateMemory(UniflexEvaluator &run, std::vector<uint8_t> &bytes)
{
	bytes.resize(4 * kPrivateWords);
	for (uint32_t i = 0; i < bytes.size(); ++i)
	{
		// All 32 bytes differ, so a read from a wrong address cannot match by chance: byte 14 is
		// 0xEE, byte 15 is 0x01, byte 16 is 0x12 and byte 30 is 0x02. The largest value is 0xEF,
		// so the cast loses nothing.
		bytes[i] = (uint8_t)(0x11 * (i % 15) + i / 15);
	}
	UniflexRegisterDesc word;
	word.regType = UFREG_TYPE_INDEXABLETEMP;
	word.format = UF_REGFORMAT_U32;
	for (uint32_t i = 0; i < kPrivateWords; ++i)
	{
		// Four words share one register number: word 5 is component y of register 1.
		word.regNumber = i / 4;
		word.swizzle = ReplicateSwizzle(i % 4);
		uint32_t bits;
		// The copy uses the host's byte order. With the low byte first, word 1 holds bytes 44 55
		// 66 77 and becomes 0x77665544, which is the order the writer's shifts rely on.
		std::memcpy(&bits, &bytes[4 * i], 4);
		run.Set(&word, 0, bits);
	}
}

/* Private reads of 1, 2 and 4 bytes and of word pairs, at word indexes and
 * byte addresses, aligned and not, read what the host's memcpy reads. */
TEST_F(MemoryTest, PrivateReadsMatchTheHostBytes)
{
	// The function is not translated as a whole. Each load only lends its type, alignment and
	// address space to a direct call of the writer, while the pointer is a register made by hand.
	Parse(R"(
define void @f(i8* %b1, i16* %h2, i16* %h1, i32* %w4, i32* %w1, i32* %w2, <2 x i32>* %v4) {
  %l0 = load i8, i8* %b1, align 1
  %l1 = load i16, i16* %h2, align 2
  %l2 = load i16, i16* %h1, align 1
  %l3 = load i32, i32* %w4, align 4
  %l4 = load i32, i32* %w1, align 1
  %l5 = load i32, i32* %w2, align 2
  %l6 = load <2 x i32>, <2 x i32>* %v4, align 4
  ret void
}
)");
	ASSERT_TRUE(module);
	struct Row
	{
		const char *name;
		// Position of the load in the function above, counted from 0, so inserting a load there
		// shifts these numbers.
		uint32_t load;
		uint32_t format;
		uint32_t count;
		bool wordIndex;
		uint32_t pointer; /* a word index or a byte address */
		// Counted in units of the format's size, not in words. It must be 0 in unaligned rows:
		// EmitUnalignedLoad takes no element, yet the expected address below would include it.
		uint32_t element;
		bool unaligned; /* read in pieces of the alignment */
	};
	// The first row reads byte 4 * 1 + 5 = 9, which holds 0x99. The half at byte 7 takes its low
	// byte from word 1 and its high byte from word 2, giving 0x8877. The word at byte 10 joins
	// halves of words 2 and 3 into 0xDDCCBBAA. A new row has to stay below byte 32, the end of the
	// pattern.
	const Row rows[] = {
		{"byte at element 5 from word 1", 0, UF_REGFORMAT_U8_UN, 1, true, 1, 5, false},
		{"byte at an odd byte address", 0, UF_REGFORMAT_U8_UN, 1, false, 7, 0, false},
		{"half at bytes 2-3 of a word", 1, UF_REGFORMAT_U16, 1, true, 0, 1, false},
		{"half at byte address 6 plus one element", 1, UF_REGFORMAT_U16, 1, false, 6, 1, false},
		{"word at a word index", 3, UF_REGFORMAT_U32, 1, true, 2, 1, false},
		{"two words from a byte address", 6, UF_REGFORMAT_U32, 2, false, 8, 0, false},
		{"half aligned 1 across two words", 2, UF_REGFORMAT_U16, 1, false, 7, 0, true},
		{"word aligned 1 across two words", 4, UF_REGFORMAT_U32, 1, false, 5, 0, true},
		{"word aligned 2 across two words", 5, UF_REGFORMAT_U32, 1, false, 10, 0, true},
	};
	std::vector<llvm::LoadInst *> loads;
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
	{
		if (auto *load = llvm::dyn_cast<llvm::LoadInst>(&instruction))
		{
			loads.push_back(load);
		}
	}
	for (const Row &row : rows)
	{
		// A new writer per row starts with an empty list, so the run and the printed records cover
		// this one load.
		GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
		const UniflexRegisterDesc *dest = w.NewTempRegister(row.format, row.count, nullptr);
		UniflexRegisterDesc pointer;
		pointer.format = UF_REGFORMAT_U32;
		// The number is chosen by hand, well above those the writer hands out from 0 for so short
		// a list, so no temporary overwrites the pointer.
		pointer.regNumber = 100;
		pointer.addressClass = row.wordIndex ? ADDRESS_CLASS_DWORD_INDEX : ADDRESS_CLASS_BYTE;
		if (row.unaligned)
		{
			w.EmitUnalignedLoad(dest, &pointer, *loads.at(row.load));
		}
		else
		{
			w.EmitLoad(dest, &pointer, row.element, row.count, *loads.at(row.load));
		}
		ASSERT_TRUE(w.CanEmit()) << row.name;

		UniflexEvaluator run;
		std::vector<uint8_t> bytes;
		FillPrivateMemory(run, bytes);
		run.Set(&pointer, 0, row.pointer);
		ASSERT_TRUE(run.Run(w.CurrentList())) << run.error;
		uint32_t size = row.format == UF_REGFORMAT_U32 ? 4 : row.format == UF_REGFORMAT_U16 ? 2 : 1;
		// Only the pointer is scaled by the word size; the element is scaled by its own size in
		// both address classes. Word index 2 with element 1 of a U32 is 8 + 4 = byte 12.
		uint32_t address = (row.wordIndex ? 4 * row.pointer : row.pointer) + row.element * size;
		for (uint32_t i = 0; i < row.count; ++i)
		{
			// Starting from zero matters for narrow elements: only the low bytes are copied in, so
			// a byte 0x99 must be read back as 0x00000099 with no neighbouring bits left over.
			uint32_t expected = 0;
			std::memcpy(&expected, &bytes[address + i * size], size);
			EXPECT_EQ(run.Get(dest, i), expected) << row.name << "\n" << PrintRecords(w.CurrentList());
		}
	}
}

/* A one-word address has high word 0; a word-index generic pointer whose
 * tag names no arm reaches no memory (the local arm is a case of its own),
 * and one that may point into global memory is refused; an ordered load
 * from a space without a route is refused. */
TEST_F(MemoryTest, AddressWordsAndRefusedRoutes)
{
	// The selects build up what a generic pointer may refer to: %either can be local or private,
	// and %any adds the argument %g, whose origin is unknown and may be global. %lp has the single
	// root @lds.
	Parse(R"(
@lds = internal addrspace(3) global i32 undef, align 4
define void @f(i32 addrspace(4)* %g, i32* %p, i1 %c, i32 addrspace(2)* %k, i32 %i) {
  %lp = getelementptr i32, i32 addrspace(3)* @lds, i32 %i
  %local = addrspacecast i32 addrspace(3)* %lp to i32 addrspace(4)*
  %private = addrspacecast i32* %p to i32 addrspace(4)*
  %either = select i1 %c, i32 addrspace(4)* %local, i32 addrspace(4)* %private
  %any = select i1 %c, i32 addrspace(4)* %either, i32 addrspace(4)* %g
  %v = load atomic i32, i32 addrspace(2)* %k monotonic, align 4
  ret void
}
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL, "f");
	const UniflexRegisterDesc *address = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	const UniflexRegisterDesc *value = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	EXPECT_EQ(PrintRecord(*w.EmitMemStore(address, value, 1, false)),
	          "MEMST #0x0.U32, r0.U32.x, #0x1.U32, #0x3.U32, r1.U32.x, #0x0.U32, #0x0.U32, #0x0.U32");

	UniflexRegisterDesc pointer;
	/* Where the pointer may point decides the arms; its root, the local
	 * object, names the local register. */
	pointer.value = ValueNamed("f", "lp");
	ASSERT_NE(pointer.value, nullptr);
	pointer.format = UF_REGFORMAT_U32;
	// The third component holds the tag, which the SWITCH below reads as r50.z.
	pointer.componentCount = 3;
	pointer.regNumber = 50;
	pointer.addressClass = ADDRESS_CLASS_DWORD_INDEX;
	ASSERT_NE(w.RootMemoryObject(pointer.value), nullptr);
	// The local arm reads the register of the pointer's root object, so the object must have one
	// before the access is emitted. It appears as t20:c1 in the expected move.
	w.SetMemoryObjectRegister(w.RootMemoryObject(pointer.value), w.NewLocalMemoryRegister(1, 1));
	// The list already holds the store emitted above, so only the records after this point are
	// compared.
	size_t before = w.CurrentList().Records().size();
	w.AccessGenericWords(&pointer, value, 1, false);
	std::string arms;
	for (size_t i = before; i < w.CurrentList().Records().size(); ++i)
	{
		arms += PrintRecord(*w.CurrentList().Records()[i]) + "\n";
	}
	// Only tag 2 has an arm, as the root is a local object. With any other tag the empty default
	// leaves the value register as it was.
	EXPECT_EQ(arms, "SWITCH r50.U32.z\n"
	                "CASE #0x2.U32\n"
	                "MOV r1.U32.x <- t20:c1[0].U32.x\n"
	                "BREAK\n"
	                "DEFAULT\n"
	                "BREAK\n"
	                "ENDSWITCH\n");
	EXPECT_TRUE(w.CanEmit());

	// The register is unchanged; only the IR value it stands for differs, which shows that the
	// refusal comes from where the pointer may point.
	pointer.value = ValueNamed("f", "any");
	w.AccessGenericWords(&pointer, value, 1, false);
	EXPECT_FALSE(w.CanEmit());

	// The refusal above leaves the first writer unable to emit, so the ordered load needs a fresh
	// one for its own refusal to be visible.
	GlintorWriter &again = MakeWriter(API_KIND_OPENCL, "f");
	again.TranslateMemoryInstruction(*llvm::cast<llvm::Instruction>(ValueNamed("f", "v")));
	EXPECT_FALSE(again.CanEmit());
}

/* Under 32-bit addressing the memory loads and the ordered store take the
 * high address word 0, except an OpenCL pointer into the wide space, which
 * keeps it for the plain memory load. */
TEST_F(MemoryTest, HighAddressWordsUnder32BitAddressing)
{
	// The writer is built by hand here because 32-bit addressing has to be in the settings it is
	// constructed with. The API info and the pointer analysis are made for the new module first,
	// as the writer takes both the module and the analysis.
	module = std::make_unique<llvm::Module>("empty", context);
	api = BuildAPIInfo(*module);
	pointers.Init(*module, *api);
	GlintorWriterSettings settings;
	settings.apiKind = API_KIND_OPENCL;
	settings.addressing32Bit = true;
	writer = std::make_unique<GlintorWriter>(*module, settings, pointers);
	scratch = llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(context), false),
	                                 llvm::GlobalValue::ExternalLinkage, "scratch", module.get());
	GlintorWriter &w = *writer;
	w.BeginFunction(*scratch, true);
	// The address has two components on purpose: a real high word is present, so a #0x0 in its
	// place shows that the writer dropped it.
	const UniflexRegisterDesc *address = w.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
	const UniflexRegisterDesc *value = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	w.AppendMemoryLoad(address, 2, 1, QLU_AS_GLOBAL);
	w.AppendMemoryLoad(address, 0, 1, QLU_AS_WIDE_POINTER);
	w.EmitMemoryLoad(address, QLU_AS_WIDE_POINTER, MEMORY_ORDER_ACQUIRE, MEMORY_SCOPE_WORK_GROUP, false, nullptr);
	w.EmitMemStoreWithKinds(address, value, 1, MEMORY_ORDER_RELEASE, MEMORY_SCOPE_DEVICE, true);
	// Only the second record keeps r0.y. The ordered load from the same wide space does not, so
	// the exception belongs to AppendMemoryLoad alone. Its flags 0x820 are those of the work-group
	// acquire load in the first test. The offset 2 of the first call is the third operand, and no
	// load names a destination because none was passed.
	EXPECT_EQ(PrintRecords(w.CurrentList()),
	          "MEMLD #0x0.U32, r0.U32.x, #0x2.U32, #0x3.U32, #0x1.U32, #0x0.U32, #0x0.U32, #0x0.U32\n"
	          "MEMLD r0.U32.y, r0.U32.x, #0x0.U32, #0x3.U32, #0x1.U32, #0x0.U32, #0x0.U32, #0x0.U32\n"
	          "MEMLD #0x0.U32, r0.U32.x, #0x0.U32, #0x3.U32, #0x1.U32, #0x0.U32, #0x0.U32, #0x0.U32 flags=0x820\n"
	          "MEMST #0x0.U32, r0.U32.x, #0x1.U32, #0x3.U32, r1.U32.x, #0x0.U32, #0x0.U32, #0x0.U32 flags=0x1041\n");
	EXPECT_TRUE(w.writesMemory);
}

} // namespace
