/*
 * Atomics, integer division and remainder: the records of atomicrmw and
 * cmpxchg per operation, address space, order and scope; the success
 * member of a cmpxchg, run on the evaluator; and division and remainder of
 * 32- and 64-bit integers against the host's arithmetic.
 */
#include <cstdint>
#include <limits>

#include "target/tests/uniflex_evaluator.h"
#include "target/tests/writer_test_support.h"

namespace
{

/* Local memory needs the object's local register, which the layout of
 * local memory enters before translation. */
class AtomicsTest : public WriterTest
{
  protected:
	std::string TranslateWithLocalMemory(const char *text, uint32_t apiKind = API_KIND_OPENCL)
	{
		Parse(text);
		GlintorWriter &w = MakeWriter(apiKind, "f");
		// The second argument admits globals of internal linkage. @lds is internal, so without it
		// the lookup gives null and no register is set.
		if (llvm::GlobalVariable *local = module->getGlobalVariable("lds", true))
		{
			// The first argument shows up as the bank in the records: 1 prints as t20:c1. The
			// atomics on @lds name this register as their operand, so it is set before they are
			// translated.
			w.SetMemoryObjectRegister(local, w.NewLocalMemoryRegister(1, 1));
		}
		w.TranslateFunctionInstructions(*module->getFunction("f"));
		return PrintRecords(w.CurrentList());
	}
};

TEST_F(AtomicsTest, MemoryAtomicsCarryOrderScopeAndAddressWords)
{
	// The flags add an order part to a scope part. Across the rows monotonic gives 0x10, acquire
	// 0x20, release 0x40, acq_rel 0x80 and seq_cst 0x100; work_group gives 0x800, no syncscope
	// 0x1000 and all_svm_devices 0x2000. So seq_cst at work_group is 0x100 + 0x800 = 0x900. The
	// SPIR-V rows add 0x1. The address goes in as two words, high word first, and a pointer
	// without a descriptor leaves the last two sources zero.
	const WriterTranslationCase cases[] = {
		{"umin of 64-bit integers, unsigned registers and the high address word", R"(
define void @f(i64 addrspace(1)* %p, i64 %v) {
  %r = atomicrmw umin i64 addrspace(1)* %p, i64 %v monotonic
  ret void
}
)",
	     "BLOCK L0\n"
	     "MEM_MIN64 r0.U32.xy <- t2:c0[0].I32.y, t2:c0[0].I32.x, t2:c0[1].U32.xy, #0x0.U32, #0x0.U32 flags=0x1010\n"
	     "RET\n"},
		{"add, sub, xchg and max at work-group scope", R"(
define void @f(i32 addrspace(1)* %p, i32 %v) {
  %a = atomicrmw add i32 addrspace(1)* %p, i32 %v syncscope("work_group") seq_cst
  %b = atomicrmw sub i32 addrspace(1)* %p, i32 %v acquire
  %c = atomicrmw xchg i32 addrspace(1)* %p, i32 %v release
  %d = atomicrmw max i32 addrspace(1)* %p, i32 %v syncscope("all_svm_devices") acq_rel
  ret void
}
)",
	     "BLOCK L0\n"
	     "MEM_ADD r0.I32.x <- t2:c0[0].I32.y, t2:c0[0].I32.x, t2:c0[1].I32.x, #0x0.U32, #0x0.U32 flags=0x900\n"
	     "MEM_SUB r1.I32.x <- t2:c0[0].I32.y, t2:c0[0].I32.x, t2:c0[1].I32.x, #0x0.U32, #0x0.U32 flags=0x1020\n"
	     "MEM_XCHG r2.I32.x <- t2:c0[0].I32.y, t2:c0[0].I32.x, t2:c0[1].I32.x, #0x0.U32, #0x0.U32 flags=0x1040\n"
	     "MEM_MAX r3.I32.x <- t2:c0[0].I32.y, t2:c0[0].I32.x, t2:c0[1].I32.x, #0x0.U32, #0x0.U32 flags=0x2080\n"
	     "RET\n"},
		{"device-scope atomics are coherent under SPIR-V", R"(
define void @f(i32 addrspace(1)* %p, i32 %v) {
  %a = atomicrmw or i32 addrspace(1)* %p, i32 %v seq_cst
  ret void
}
)",
	     "BLOCK L0\n"
	     "MEM_OR r1.I32.x <- r0.I32.y, r0.I32.x, r2.I32.x, #0x0.U32, #0x0.U32 flags=0x1101\n"
	     "RET\n",
	     API_KIND_SPIRV},
		{"buffer cmpxchg carries the descriptor words", R"(
define void @f(i32 addrspace(33)* %p, i32 %e, i32 %n) {
  %r = cmpxchg i32 addrspace(33)* %p, i32 %e, i32 %n seq_cst seq_cst
  ret void
}
)",
	     "BLOCK L0\n"
	     "MEM_CMPXCHG r2.I32.x <- r0.I32.y, r0.I32.x, r3.I32.x, r4.I32.x, r0.I32.zw, r1.I32.x flags=0x2001101\n"
	     "RET\n",
	     API_KIND_SPIRV},
	};
	CheckTranslations(cases);
}

TEST_F(AtomicsTest, LocalAtomicsIndexTheWord)
{
	// An unread result selects the form with no destination: %a becomes ATOM_ANDNR, while %b, read
	// by the add, becomes ATOM_AND. MAD64 forms the byte address %i * 4 plus the base, and each
	// atomic shifts it right by 2 to index a word, so byte 12 is word 3. Printed operands leave
	// out the index register, so r2 and r4 seem to have no reader. The atomic store differs:
	// LOCALCOPY takes the byte address r0.xy unshifted.
	EXPECT_EQ(TranslateWithLocalMemory(R"(
@lds = internal addrspace(3) global [16 x i32] undef, align 4
define void @f(i32 %v, i32 %i) {
  %p = getelementptr [16 x i32], [16 x i32] addrspace(3)* @lds, i32 0, i32 %i
  %a = atomicrmw and i32 addrspace(3)* %p, i32 %v monotonic
  %b = atomicrmw and i32 addrspace(3)* %p, i32 %v monotonic
  %c = add i32 %b, 1
  store atomic i32 %v, i32 addrspace(3)* %p syncscope("work_group") release, align 4
  ret void
}
)"),
	          "BLOCK L0\n"
	          "MAD64 r0.I32.x, r0.I32.y <- t2:c0[0].I32.x, #0x4.U32, t2:c18[0].I32.x, t2:c18[0].I32.y\n"
	          "SHR r2.U32.x <- r0.I32.x, #0x2.U32\n"
	          "ATOM_ANDNR t20:c1[0].I32.x, t2:c0[1].I32.x flags=0x1010\n"
	          "SHR r4.U32.x <- r0.I32.x, #0x2.U32\n"
	          "ATOM_AND r3.I32.x <- t20:c1[0].I32.x, t2:c0[1].I32.x flags=0x1010\n"
	          "ADD r5.I32.x <- r3.I32.x, #0x1.I32\n"
	          "LOCALCOPY t20:c1[0].I32.x <- t2:c0[1].I32.x, r0.I32.xy, #0x1.U32 flags=0x840\n"
	          "RET\n");
	EXPECT_TRUE(writer->CanEmit());
}

/* Operations without a Uniflex form leave the function without a program. */
TEST_F(AtomicsTest, OperationsWithoutAFormAreRefused)
{
	// The first letter picks the operand type: nand works on i32, the two floating-point
	// operations on float.
	for (const char *operation : {"nand i32", "fadd float", "fsub float"})
	{
		std::string text = std::string("define void @f(") + (operation[0] == 'n' ? "i32" : "float") +
		                   " addrspace(1)* %p) {\n  %r = atomicrmw " + operation + " addrspace(1)* %p, " +
		                   (operation[0] == 'n' ? "i32 1" : "float 1.0") + " monotonic\n  ret void\n}\n";
		Translate(API_KIND_OPENCL, text.c_str());
		EXPECT_FALSE(writer->CanEmit()) << operation;
		module.reset();
	}
}

/* The success member is set when it is read: it compares the old value
 * with the expected one, in the form its reader takes. */
TEST_F(AtomicsTest, CompareExchangeSetsItsSuccessMember)
{
	// The zext and the store give the success member a reader; without one there would be no
	// comparison to run.
	Translate(API_KIND_OPENCL, R"(
define void @f(i32 addrspace(1)* %p, i32 %e, i32 %n, i32 addrspace(1)* %out) {
  %r = cmpxchg i32 addrspace(1)* %p, i32 %e, i32 %n seq_cst seq_cst
  %ok = extractvalue { i32, i1 } %r, 1
  %w = zext i1 %ok to i32
  store i32 %w, i32 addrspace(1)* %out, align 4
  ret void
}
)");
	ASSERT_TRUE(writer->CanEmit());
	const auto &records = writer->CurrentList().Records();
	const UniflexInstructionRecord *exchange = nullptr;
	size_t after = 0;
	for (size_t i = 0; i < records.size(); ++i)
	{
		if (records[i]->opcode == UFOP_MEM_CMPXCHG)
		{
			exchange = records[i].get();
			after = i + 1;
		}
	}
	ASSERT_NE(exchange, nullptr);
	size_t store = after;
	while (store < records.size() && records[store]->opcode != UFOP_MEMST)
	{
		++store;
	}
	const UniflexRegisterDesc *expected = exchange->sources[2];
	// The exchange itself is not run. Its expected operand, source 2, is set to 5 and its
	// destination to the old value memory would have returned: 5 matches and must store 1, 6 must
	// store 0. A new evaluator each round keeps register values from carrying over.
	for (uint32_t old : {5u, 6u})
	{
		UniflexEvaluator run;
		run.Set(expected, 0, 5);
		run.Set(exchange->dest, 0, old);
		/* From the exchange's result to the value the store writes. */
		ASSERT_TRUE(run.Run(writer->CurrentList(), after, store)) << run.error;
		EXPECT_EQ(run.Get(records[store]->sources[4], 0), old == 5 ? 1u : 0u);
	}
}

// Operands are sign-extended 64-bit values, cut to the width under test, so -1 is all ones at
// either width: udiv -1 by 3 is 4294967295 / 3 = 1431655765 at 32 bits.
struct DivisionRow
{
	const char *operation;
	int64_t a;
	int64_t b;
};

/* Division and remainder, signed and unsigned, of 32- and 64-bit integers
 * over edge values whose host result is defined. */
TEST_F(AtomicsTest, DivisionAndRemainderMatchTheHost)
{
	const int64_t min32 = std::numeric_limits<int32_t>::min();
	const int64_t min64 = std::numeric_limits<int64_t>::min();
	// Rows must avoid a zero divisor and the minimum divided by -1: the expected value comes from
	// the host's own operators, for which both are undefined.
	const DivisionRow rows[] = {
		{"sdiv", 7, 2},     {"sdiv", -7, 2}, {"sdiv", 7, -2}, {"sdiv", min32, 1}, {"srem", -7, 2},  {"srem", 7, -2},
		{"srem", min32, 3}, {"udiv", -1, 3}, {"udiv", 0, 5},  {"urem", -1, 10},   {"urem", 12, 12},
	};
	for (bool wide : {false, true})
	{
		for (const DivisionRow &row : rows)
		{
			const char *type = wide ? "i64" : "i32";
			std::string text = std::string("define void @f(") + type + " %a, " + type +
			                   " %b) {\n  %r = " + row.operation + " " + type + " %a, %b\n  ret void\n}\n";
			Translate(API_KIND_OPENCL, text.c_str());
			ASSERT_TRUE(writer->CanEmit()) << text;
			llvm::Function *f = module->getFunction("f");
			UniflexEvaluator run;
			// The 32-bit minimum is no edge for i64, so the wide pass uses the 64-bit minimum
			// instead.
			int64_t a = wide && row.a == min32 ? min64 : row.a;
			const UniflexRegisterDesc *ra = writer->GetValueRegister(f->getArg(0));
			const UniflexRegisterDesc *rb = writer->GetValueRegister(f->getArg(1));
			// A 64-bit operand takes two channels, low word first: -7 is 0xfffffff9 in channel 0
			// and 0xffffffff in channel 1.
			run.Set(ra, 0, (uint32_t)a);
			run.Set(rb, 0, (uint32_t)row.b);
			if (wide)
			{
				run.Set(ra, 1, (uint32_t)((uint64_t)a >> 32));
				run.Set(rb, 1, (uint32_t)((uint64_t)row.b >> 32));
			}
			ASSERT_TRUE(run.Run(writer->CurrentList())) << run.error;
			const UniflexRegisterDesc *result = writer->GetValueRegister(ValueNamed("f", "r"));
			uint64_t got = wide ? run.GetPair(result) : run.Get(result, 0);
			uint64_t want;
			std::string operation = row.operation;
			if (wide)
			{
				uint64_t ua = (uint64_t)a, ub = (uint64_t)row.b;
				want = operation == "sdiv"   ? (uint64_t)(a / row.b)
				       : operation == "srem" ? (uint64_t)(a % row.b)
				       : operation == "udiv" ? ua / ub
				                             : ua % ub;
			}
			else
			{
				int32_t sa = (int32_t)a, sb = (int32_t)row.b;
				uint32_t ua = (uint32_t)a, ub = (uint32_t)row.b;
				// Signed results pass through uint32_t so that widening leaves the upper half
				// zero. For -7 / 2 the quotient -3 becomes 0xfffffffd; cast straight to 64 bits it
				// would be 0xfffffffffffffffd and never match a single channel.
				want = operation == "sdiv"   ? (uint32_t)(sa / sb)
				       : operation == "srem" ? (uint32_t)(sa % sb)
				       : operation == "udiv" ? ua / ub
				                             : ua % ub;
			}
			EXPECT_EQ(got, want) << text << PrintRecords(writer->CurrentList());
			module.reset();
		}
	}
}

/* A pair operation per pair of words of a vector. */
TEST_F(AtomicsTest, VectorsOfWordPairsDivideElementByElement)
{
	// One register holds two 64-bit elements, so the first DIV64 works on xy and the second on zw.
	// The <2 x i32> remainder is not split: one DIV2 covers both elements and writes two
	// destinations.
	EXPECT_EQ(Translate(API_KIND_OPENCL, R"(
define void @f(<2 x i64> %a, <2 x i64> %b) {
  %r = sdiv <2 x i64> %a, %b
  %s = urem <2 x i32> <i32 1, i32 2>, <i32 3, i32 4>
  ret void
}
)"),
	          "BLOCK L0\n"
	          "DIV64 r0.I32.x, r0.I32.y <- t2:c0[0].I32.x, t2:c0[0].I32.y, t2:c0[1].I32.x, t2:c0[1].I32.y\n"
	          "DIV64 r0.I32.z, r0.I32.w <- t2:c0[0].I32.z, t2:c0[0].I32.w, t2:c0[1].I32.z, t2:c0[1].I32.w\n"
	          "DIV2 r2.U32.xy, r1.U32.xy <- t2:c18[0].U32.xy, t2:c18[1].U32.xy\n"
	          "RET\n");
}

} // namespace
