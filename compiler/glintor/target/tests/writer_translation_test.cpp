/*
 * Value registers and the translation of function bodies: each case writes
 * a small function and compares the records with the expected text.
 */
#include "target/tests/writer_test_support.h"

namespace
{

using ValueRegistersTest = WriterTest;
using TranslationTest = WriterTest;

/* Constants under each API kind: the operand printed, and whether the
 * constant costs constant data. Doubles are two words everywhere. */
TEST_F(ValueRegistersTest, ConstantsBecomeImmediatesOrConstantData)
{
	Parse(R"(
declare void @use(i64, i64, i64, <4 x i32>, <4 x float>, <2 x i32>, half, float, i1, i8, <2 x double>, double)
define void @f() {
  call void @use(i64 -1, i64 21474836485, i64 4294967296, <4 x i32> <i32 7, i32 7, i32 undef, i32 7>,
                 <4 x float> <float 1.0, float 1.0, float undef, float 1.0>, <2 x i32> <i32 1, i32 2>,
                 half 1.0, float 0x3FB99999A0000000, i1 true, i8 -1, <2 x double> <double 2.0, double 2.0>,
                 double 1.0)
  ret void
}
)");
	struct Row
	{
		unsigned argument;
		const char *operand;
		bool constantData;
	};
	// A constant becomes an immediate when one pattern serves all its words: 21474836485 is 0x5 in
	// both halves, but 4294967296 has halves 0 and 1 and needs constant data. An undefined element
	// matches its neighbours in the integer vector, while the float vector goes to constant data.
	// Narrow integers are cut to their width, so i8 -1 is 0xff.
	const Row rows[] = {
		{0, "#0xffffffff.I32", false}, {1, "#0x5.I32", false},          {2, "t2:c18[0].I32.xy", true},
		{3, "#0x7.I32", false},        {4, "t2:c18[1].F32.xyzw", true}, {5, "t2:c18[2].I32.xy", true},
		{6, "#0x3c00.F16", false},     {7, "#0x3dcccccd.F32", false},   {8, "#0x1.I32", false},
		{9, "#0xff.I8_UN", false},
	};
	for (uint32_t apiKind : {API_KIND_NONE, API_KIND_OPENCL, API_KIND_GLSL, API_KIND_SPIRV})
	{
		// Each API kind gets a new writer over the same module, so constant data starts again at
		// register 0 and the expected texts hold for all four kinds.
		GlintorWriter &w = MakeWriter(apiKind, "f");
		llvm::CallInst *call = llvm::cast<llvm::CallInst>(&*module->getFunction("f")->getEntryBlock().begin());
		for (const Row &row : rows)
		{
			// The size is taken before the lookup, so the difference charges any new constant
			// register to this row alone.
			size_t before = w.ConstantRegisters().size();
			EXPECT_EQ(PrintOperand(w.GetValueRegister(call->getArgOperand(row.argument))), row.operand)
				<< "argument " << row.argument << " under API kind " << apiKind;
			EXPECT_EQ(w.ConstantRegisters().size() - before, row.constantData ? 1u : 0u) << row.argument;
		}
		/* A double constant is loaded as its two words, never rounded to one. */
		w.GetValueRegister(call->getArgOperand(11));
		// 1.0 is 0x3ff0000000000000, so the low word 0 goes to X and 0x3ff00000 to Y. The rows
		// above appended no records, which is why the list holds just these two. Doubles are kept
		// out of the table because looking them up emits code.
		EXPECT_EQ(PrintRecords(w.CurrentList()), "MOV r0.U32.x <- #0x0.U32\n"
		                                         "MOV r0.U32.y <- #0x3ff00000.U32\n")
			<< "API kind " << apiKind;
		/* A vector of doubles has no one pattern here: constant data. */
		EXPECT_EQ(w.GetValueRegister(call->getArgOperand(10))->regType, (uint32_t)UFREG_TYPE_CONST);
	}
}

TEST_F(ValueRegistersTest, ConstantWordsAndPatterns)
{
	llvm::Type *i64 = llvm::Type::getInt64Ty(context);
	llvm::Type *i48 = llvm::Type::getIntNTy(context, 48);
	uint32_t word = 0;
	// The width alone rules this out, although the value 1 would fit in a word.
	EXPECT_FALSE(GetConstantWord(llvm::ConstantInt::get(i48, 1), word));
	// The value has a high word of 1 and a low word of 0, so no single word can stand for it.
	EXPECT_FALSE(GetConstantWord(llvm::ConstantInt::get(i64, 0x100000000ull), word));
	EXPECT_TRUE(GetConstantWord(llvm::UndefValue::get(llvm::Type::getFloatTy(context)), word));
	// The test value starts at 0 as well; an undefined constant is accepted and read as zero.
	EXPECT_EQ(word, 0u);
	EXPECT_TRUE(GetConstantWord(llvm::ConstantInt::get(llvm::Type::getInt16Ty(context), -2), word));
	// The bits above the type's width are zero, not copies of the sign: -2 as i16 gives 0xFFFE and
	// not 0xFFFFFFFE.
	EXPECT_EQ(word, 0xFFFEu);

	uint64_t bits = 0;
	EXPECT_TRUE(GetConstant64Bits(llvm::ConstantFP::get(llvm::Type::getFloatTy(context), 1.0), bits));
	// A float is widened to the bits of the equal double, so 1.0f yields the pattern of 1.0.
	// Integers are refused, even at 64 bits.
	EXPECT_EQ(bits, 0x3FF0000000000000ull);
	EXPECT_FALSE(GetConstant64Bits(llvm::ConstantInt::get(i64, 1), bits));
}

TEST_F(ValueRegistersTest, LabelsArgumentsAndVariants)
{
	Parse(R"(
define void @f(i32 %x, float addrspace(1)* %p) {
entry:
  ret void
next:
  ret void
}
define void @g(i32 %y) {
  ret void
}
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL, "f");
	llvm::Function *f = module->getFunction("f");
	EXPECT_EQ(PrintOperand(w.GetValueRegister(f)), "L-1");
	// Labels are numbered at first lookup, not by position: the entry block gets 0, then g gets 1,
	// and the second block, asked for last, gets 2. The entry function itself takes no number.
	// Reordering these lines changes the texts.
	EXPECT_EQ(PrintOperand(w.GetValueRegister(&f->getEntryBlock())), "L0");
	EXPECT_EQ(PrintOperand(w.GetValueRegister(module->getFunction("g"))), "L1");
	EXPECT_EQ(PrintOperand(w.GetValueRegister(&*std::next(f->begin()))), "L2");

	const UniflexRegisterDesc *x = w.GetValueRegister(f->getArg(0));
	EXPECT_EQ(PrintOperand(x), "t2:c0[0].I32.x");
	const UniflexRegisterDesc *p = w.GetValueRegister(f->getArg(1));
	// Under OpenCL the entry function's arguments live in constant buffer 0. The pointer needs two
	// words and starts a new register, rather than using the free channels after x.
	EXPECT_EQ(PrintOperand(p), "t2:c0[1].I32.xy");
	EXPECT_EQ(p->addressClass, (uint32_t)ADDRESS_CLASS_BYTE);

	const UniflexRegisterDesc *asFloat = w.GetValueRegister(f->getArg(0), UF_REGFORMAT_F32);
	// Asking for another format gives a second view of the same register; no conversion takes
	// place. Asking for the format it has returns the very same descriptor.
	EXPECT_EQ(asFloat->regNumber, x->regNumber);
	EXPECT_EQ(asFloat->format, (uint32_t)UF_REGFORMAT_F32);
	EXPECT_EQ(w.GetValueRegister(f->getArg(0), UF_REGFORMAT_I32), x);
	// An untyped request keeps the value's own format, so the signedness argument alone turns I32
	// into U32.
	EXPECT_EQ(w.GetValueRegister(f->getArg(0), UF_REGFORMAT_UNTYPED, SIGNEDNESS_UNSIGNED)->format,
	          (uint32_t)UF_REGFORMAT_U32);

	/* Arguments of other functions are temporaries. */
	EXPECT_EQ(PrintOperand(w.GetValueRegister(module->getFunction("g")->getArg(0))), "r0.I32.x");

	// The module is unchanged, so f is still valid, but w is gone. Under a graphics API even the
	// entry function's arguments are temporaries.
	GlintorWriter &graphics = MakeWriter(API_KIND_GLSL, "f");
	EXPECT_EQ(PrintOperand(graphics.GetValueRegister(f->getArg(0))), "r0.I32.x");
}

TEST_F(ValueRegistersTest, MediumPrecisionGivesHalfRegistersUnderGraphicsApis)
{
	// The metadata node is empty: its presence on the instruction is what marks the value.
	Parse(R"(
define void @f(float %a, float %b) {
  %marked = fadd float %a, %b, !mediumPrecision !0
  %plain = fadd float %a, %b
  ret void
}
!0 = !{}
)");
	struct Row
	{
		uint32_t apiKind;
		const char *marked;
	};
	// The mark counts for GLSL and SPIR-V and is ignored for OpenCL and for an unknown kind. The
	// unmarked twin, with the same operands, shows that the API kind alone does not shrink a
	// float.
	for (const Row &row : {Row{API_KIND_GLSL, "F16"}, Row{API_KIND_SPIRV, "F16"}, Row{API_KIND_OPENCL, "F32"},
	                       Row{API_KIND_NONE, "F32"}})
	{
		GlintorWriter &w = MakeWriter(row.apiKind, "f");
		EXPECT_STREQ(FormatName(w.GetValueRegister(ValueNamed("f", "marked"))->format), row.marked) << row.apiKind;
		EXPECT_STREQ(FormatName(w.GetValueRegister(ValueNamed("f", "plain"))->format), "F32") << row.apiKind;
	}
}

TEST_F(TranslationTest, ReturnUnreachableAndDebugCalls)
{
	EXPECT_EQ(Translate(API_KIND_OPENCL, "define void @f() {\n  ret void\n}\n"), "BLOCK L0\n"
	                                                                             "RET\n");
	// Unreachable code still yields a record, a NOP, and counts as translated: the emit flag stays
	// set.
	EXPECT_EQ(Translate(API_KIND_OPENCL, "define void @f() {\n  unreachable\n}\n"), "BLOCK L0\n"
	                                                                                "NOP\n");
	EXPECT_TRUE(writer->CanEmit());

	Translate(API_KIND_SPIRV, R"(
declare void @llvm.dbg.value(metadata, metadata, metadata)
define void @f(float %a) !dbg !4 {
  %x = fadd float %a, %a, !dbg !7
  call void @llvm.dbg.value(metadata float %x, metadata !8, metadata !DIExpression()), !dbg !7
  %y = fmul float %x, %x
  ret void
}
!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!3}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, emissionKind: FullDebug)
!1 = !DIFile(filename: "a.c", directory: "/")
!3 = !{i32 2, !"Debug Info Version", i32 3}
!4 = distinct !DISubprogram(name: "f", scope: !1, file: !1, line: 1, type: !5, unit: !0, spFlags: DISPFlagDefinition)
!5 = !DISubroutineType(types: !6)
!6 = !{null}
!7 = !DILocation(line: 12, column: 3, scope: !4)
!8 = !DILocalVariable(name: "x", scope: !4, file: !1, line: 12)
)");
	const auto &records = writer->CurrentList().Records();
	// Block, add, multiply and return make four; the debug call adds none. This is an ASSERT
	// because the lines below index into the list.
	ASSERT_EQ(records.size(), 4u) << PrintRecords(writer->CurrentList());
	// The block record is appended before any instruction has set a location, so its line is 0.
	EXPECT_EQ(records[0]->line, 0u);
	EXPECT_EQ(records[1]->opcode, (uint32_t)UFOP_ADD);
	EXPECT_EQ(records[1]->line, 12u);
	EXPECT_EQ(records[2]->opcode, (uint32_t)UFOP_MUL);
	// The multiply has no location of its own and keeps the one set by the add.
	EXPECT_EQ(records[2]->line, 12u);
	EXPECT_NE(records[2]->scope, nullptr);
}

TEST_F(TranslationTest, PhisAtBlockTopsMakeNothingAndFreezeSharesItsOperand)
{
	// The phi emits nothing and its register is r0. The freeze binds its result to that same
	// register without a MOV, so the add reads r0 twice and writes r1, the next temporary.
	EXPECT_EQ(Translate(API_KIND_OPENCL, R"(
define void @f(i32 %a) {
entry:
  unreachable
join:
  %p = phi i32 [ %a, %other ]
  %q = freeze i32 %p
  %r = add i32 %q, %q
  ret void
other:
  unreachable
}
)"),
	          "BLOCK L0\n"
	          "NOP\n"
	          "BLOCK L1\n"
	          "ADD r1.I32.x <- r0.I32.x, r0.I32.x\n"
	          "RET\n"
	          "BLOCK L2\n"
	          "NOP\n");
	EXPECT_TRUE(writer->CanEmit());
}

TEST_F(TranslationTest, ArithmeticAndLogic)
{
	// Negation subtracts from 0x80000000, negative zero, so that +0 becomes -0. The 16-bit shift
	// left runs in a 32-bit temporary and is masked with 0xffff, and the byte shift right first
	// widens its operand. Inverting a single boolean picks 0 or 1, while a vector is inverted with
	// XOR 1. The 64-bit AND covers both words at once.
	EXPECT_EQ(Translate(API_KIND_OPENCL, R"(
define void @f(float %x, i16 %h, i8 %b, i1 %c, <2 x i1> %v, i32 %i, i64 %w) {
  %neg = fneg float %x
  %shl = shl i16 %h, 3
  %ashr = ashr i8 %b, 1
  %not = xor i1 %c, true
  %vnot = xor <2 x i1> %v, <i1 true, i1 true>
  %lshr = lshr i32 %i, 2
  %and = and i64 %w, %w
  %shl32 = shl i32 %i, %i
  ret void
}
)"),
	          "BLOCK L0\n"
	          "SUB r0.F32.x <- #0x80000000.F32, t2:c0[0].F32.x !precise\n"
	          "SHL r2.U32.x <- t2:c0[1].I16.x, #0x3.I16\n"
	          "AND r1.I16.x <- r2.U32.x, #0xffff.U32\n"
	          "MOV r4.I32.x <- t2:c0[2].I8_UN.x\n"
	          "ASR r3.I8_UN.x <- r4.I32.x, #0x1.I8_UN\n"
	          "MOVCBIT r5.I32.x <- t2:c0[3].I32.x, #0x0.U32, #0x1.U32\n"
	          "XOR r6.I32.xy <- t2:c0[4].I32.xy, #0x1.I32\n"
	          "SHR r7.I32.x <- t2:c0[5].I32.x, #0x2.I32\n"
	          "AND r8.I32.xy <- t2:c0[6].I32.xy, t2:c0[6].I32.xy\n"
	          "SHL r9.I32.x <- t2:c0[5].I32.x, t2:c0[5].I32.x\n"
	          "RET\n");
	EXPECT_TRUE(writer->CanEmit());
}

TEST_F(TranslationTest, PreciseFlagFollowsContractAndReassociation)
{
	struct Row
	{
		const char *flags;
		bool unsafeMath;
		bool precise;
	};
	// Contraction alone lifts the precise flag in normal mode, but with unsafe math on,
	// reassociation must be allowed as well. The flag "fast" implies both.
	const Row rows[] = {
		{"", false, true},
		{"contract", false, false},
		{"contract", true, true},
		{"contract reassoc", true, false},
		{"contract reassoc", false, false},
		{"fast", true, false},
	};
	for (const Row &row : rows)
	{
		std::string text =
			std::string("define void @f(float %a) {\n  %x = fadd ") + row.flags + " float %a, %a\n  ret void\n}\n";
		module.reset();
		Translate(API_KIND_OPENCL, text.c_str(), "f", row.unsafeMath);
		// Record 0 is the block label, so the add is record 1.
		EXPECT_EQ(writer->CurrentList().Records()[1]->destFlag, row.precise ? 1 : 0)
			<< "'" << row.flags << "' unsafe " << row.unsafeMath;
	}
}

TEST_F(TranslationTest, FloatDivision)
{
	// With arcp, 1.0 / b is a single RECIP, and half division multiplies by the reciprocal. Exact
	// float division goes component by component: if the reciprocal came out as zero, both
	// operands are scaled by 0x3e800000, which is 0.25, and the division is redone. The factor
	// cancels: (a / 4) * (1 / (b / 4)) = a / b. ABS clears the sign, so a reciprocal of -0 also
	// counts as zero.
	EXPECT_EQ(Translate(API_KIND_OPENCL, R"(
define void @f(float %b, half %h, <2 x float> %v) {
  %recip = fdiv arcp float 1.0, %b
  %half = fdiv half %h, %h
  %exact = fdiv <2 x float> %v, %v
  ret void
}
)"),
	          "BLOCK L0\n"
	          "RECIP r0.F32.x <- t2:c0[0].F32.x\n"
	          "RECIP r1.F16.x <- t2:c0[1].F16.x\n"
	          "MUL r1.F16.x <- t2:c0[1].F16.x, r1.F16.x\n"
	          "RECIP r2.F32.xy <- t2:c0[2].F32.xy\n"
	          "ABS r3.F32.x <- r2.F32.x\n"
	          "IFNZBIT r3.F32.x\n"
	          "MUL r2.F32.x <- t2:c0[2].F32.x, r2.F32.x\n"
	          "ELSE\n"
	          "MUL r3.F32.x <- t2:c0[2].F32.x, #0x3e800000.F32\n"
	          "MUL r2.F32.x <- t2:c0[2].F32.x, #0x3e800000.F32\n"
	          "RECIP r2.F32.x <- r2.F32.x\n"
	          "MUL r2.F32.x <- r2.F32.x, r3.F32.x\n"
	          "ENDIF\n"
	          "ABS r3.F32.x <- r2.F32.y\n"
	          "IFNZBIT r3.F32.x\n"
	          "MUL r2.F32.y <- t2:c0[2].F32.y, r2.F32.y\n"
	          "ELSE\n"
	          "MUL r3.F32.x <- t2:c0[2].F32.y, #0x3e800000.F32\n"
	          "MUL r2.F32.y <- t2:c0[2].F32.y, #0x3e800000.F32\n"
	          "RECIP r2.F32.y <- r2.F32.y\n"
	          "MUL r2.F32.y <- r2.F32.y, r3.F32.x\n"
	          "ENDIF\n"
	          "RET\n");
	EXPECT_TRUE(writer->CanEmit());
}

/* Input the writer cannot translate leaves the function without a program;
 * it never ends the process and never yields a guessed translation. */
TEST_F(TranslationTest, UntranslatableInputClearsTheEmitFlag)
{
	// Double arithmetic, scalar or vector, float remainder, calls through a pointer and variable
	// arguments. Support for one of them means moving its line to a test with expected records.
	const char *const bodies[] = {
		"%r = fadd double %d, %d", "%r = fsub double %d, %d", "%r = fmul double %d, %d",
		"%r = fneg double %d",     "%r = fdiv double %d, %d", "%r = fadd <2 x double> %dv, %dv",
		"%r = frem float %f, %f",  "%r = call i32 %fp()",     "%r = va_arg i8** %ap, i32",
	};
	for (const char *body : bodies)
	{
		std::string text = std::string("define void @f(double %d, <2 x double> %dv, float %f, i32 ()* %fp, "
		                               "i8** %ap, i48 %wide, i128 %huge) {\n  ") +
		                   body + "\n  ret void\n}\n";
		module.reset();
		// The refused instruction adds no record of its own, and translation carries on to the
		// return. The text alone looks like a valid empty function, so the emit flag must be
		// checked with it.
		EXPECT_EQ(Translate(API_KIND_OPENCL, text.c_str()), "BLOCK L0\nRET\n") << body;
		EXPECT_FALSE(writer->CanEmit()) << body;
	}
}

TEST_F(TranslationTest, BlockOfPhisAloneClearsTheEmitFlag)
{
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	// Built by hand because a block without a terminator is not valid IR text. The stand-by
	// function from MakeWriter has no blocks, so this becomes its entry block.
	llvm::BasicBlock *block = llvm::BasicBlock::Create(context, "phis", scratch);
	llvm::PHINode::Create(llvm::Type::getInt32Ty(context), 0, "p", block);
	w.TranslateFunctionInstructions(*scratch);
	// The label is written before the block turns out to hold nothing but phis, so it remains in
	// the list although the function is refused.
	EXPECT_EQ(PrintRecords(w.CurrentList()), "BLOCK L0\n");
	EXPECT_FALSE(w.CanEmit());
}

} // namespace

namespace
{

TEST_F(ValueRegistersTest, PointerLayoutByAddressSpace)
{
	Parse(R"(
define void @f(i32 addrspace(1)* %global, i32 addrspace(4)* %generic, i32 addrspace(5)* %wide,
               i32 addrspace(10)* %resource, i32 addrspace(31)* %word, i32 addrspace(33)* %buffer,
               i32 addrspace(3)* %local, i32* %private, i32 addrspace(40)* %other) {
  %element = getelementptr i32, i32 addrspace(4)* %generic, i32 1
  ret void
}
define void @g(i32 addrspace(10)* %resource) {
  ret void
}
)");
	GlintorWriter &w = MakeWriter(API_KIND_SPIRV, "f");
	llvm::Function *f = module->getFunction("f");
	struct Row
	{
		llvm::Value *value;
		bool isArgument;
		uint32_t addressClass;
		uint32_t componentCount;
	};
	// The same kind of pointer can differ by role: in address space 10 it is a byte address as an
	// argument and a dword index otherwise. Space 33 is the one with five components, and space 40
	// has no known class. The getelementptr keeps the generic class of its base.
	const Row rows[] = {
		{f->getArg(0), true, ADDRESS_CLASS_BYTE, 2},
		{f->getArg(1), true, ADDRESS_CLASS_GENERIC, 2},
		{f->getArg(2), true, ADDRESS_CLASS_BYTE, 2},
		{f->getArg(3), true, ADDRESS_CLASS_BYTE, 1},
		{module->getFunction("g")->getArg(0), false, ADDRESS_CLASS_DWORD_INDEX, 1},
		{f->getArg(4), true, ADDRESS_CLASS_DWORD_INDEX, 1},
		{f->getArg(5), true, ADDRESS_CLASS_BYTE, 5},
		{f->getArg(6), true, ADDRESS_CLASS_BYTE, 2},
		{f->getArg(7), true, ADDRESS_CLASS_BYTE, 2},
		{f->getArg(8), true, ADDRESS_CLASS_NONE, 2},
		{ValueNamed("f", "element"), false, ADDRESS_CLASS_GENERIC, 2},
	};
	for (const Row &row : rows)
	{
		// Both outputs are set again for each row, so a result cannot carry over from the row
		// before.
		uint32_t addressClass = ADDRESS_CLASS_NONE;
		uint32_t componentCount = 2;
		// The role is passed in and not read from the value: g's parameter is an argument in the
		// IR but is handed over as false here.
		w.GetPointerRegisterLayout(row.value, row.isArgument, addressClass, componentCount);
		EXPECT_EQ(addressClass, row.addressClass) << PrintIR(row.value);
		EXPECT_EQ(componentCount, row.componentCount) << PrintIR(row.value);
	}
	EXPECT_TRUE(w.CanEmit());
}

/* Loops make phis that reach themselves; each leaf is collected once. */
TEST_F(ValueRegistersTest, PhiSelectLeavesThroughLoops)
{
	Parse(R"(
define i32 @f(i1 %c, i32 %a, i32 %b) {
entry:
  br label %loop
loop:
  %p = phi i32 [ %a, %entry ], [ %s, %loop ]
  %s = select i1 %c, i32 %b, i32 %p
  br i1 %c, label %loop, label %exit
exit:
  ret i32 %s
}
)");
	PhiSelectLeafCollector collector;
	// From %s the walk meets %b first and then %p, which leads to %a and back to %s. The visit to
	// %s must not start again, or the walk would not end.
	EXPECT_TRUE(CollectPhiSelectLeaves(collector, ValueNamed("f", "s")));
	llvm::Function *f = module->getFunction("f");
	ASSERT_EQ(collector.leaves.size(), 2u);
	// The stored number is the order of discovery: %b is 0 as the select's first value, and %a is
	// 1, found through the phi.
	EXPECT_EQ(collector.leaves.lookup(f->getArg(2)), 0);
	EXPECT_EQ(collector.leaves.lookup(f->getArg(1)), 1);
	// %a is neither a phi nor a select and is already in the collector; for it the call returns
	// false.
	EXPECT_FALSE(CollectPhiSelectLeaves(collector, f->getArg(1)));
}

} // namespace

namespace
{

using GlobalBindingTest = WriterTest;

TEST_F(GlobalBindingTest, ConstantGlobalsAndFormatStrings)
{
	// @fmt and @again hold the same text, @other is printed by a function that @f calls, and
	// @elsewhere by one that nothing calls. The remaining globals differ in whether they are
	// constant, have an initialiser, or are used.
	Parse(R"(
@fmt = addrspace(2) constant [4 x i8] c"%d\0A\00"
@again = addrspace(2) constant [4 x i8] c"%d\0A\00"
@other = addrspace(2) constant [3 x i8] c"x\0A\00"
@elsewhere = addrspace(2) constant [3 x i8] c"y\0A\00"
@table = internal addrspace(2) constant [4 x i32] [i32 1, i32 2, i32 3, i32 4]
@external = external addrspace(2) global i32
@unused = addrspace(2) constant i32 5
@written = addrspace(2) global i32 7
@scratch = addrspace(3) global [4 x i32] undef

declare i32 @printf(i8 addrspace(2)*, ...)

define void @helper() {
  %s = getelementptr [3 x i8], [3 x i8] addrspace(2)* @other, i32 0, i32 0
  %r = call i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* %s)
  ret void
}

define void @unreached() {
  %s = getelementptr [3 x i8], [3 x i8] addrspace(2)* @elsewhere, i32 0, i32 0
  %r = call i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* %s)
  ret void
}

define void @f(i32 %i) {
  %a = call i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* getelementptr ([4 x i8], [4 x i8] addrspace(2)* @fmt, i32 0, i32 0), i32 %i)
  %b = call i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* getelementptr ([4 x i8], [4 x i8] addrspace(2)* @again, i32 0, i32 0), i32 %i)
  call void @helper()
  %p = getelementptr [4 x i32], [4 x i32] addrspace(2)* @table, i32 0, i32 %i
  %v = load i32, i32 addrspace(2)* %p
  %e = load i32, i32 addrspace(2)* @external
  %w = load i32, i32 addrspace(2)* @written
  %l = getelementptr [4 x i32], [4 x i32] addrspace(3)* @scratch, i32 0, i32 %i
  ret void
}
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL, "f");
	w.BindGlobalVariables(*module);
	EXPECT_TRUE(w.CanEmit());

	// Equal texts share one number, starting from 1, and the closing zero byte is dropped. The
	// text in @unreached gets no number, while the one in @helper does, although neither is the
	// entry function.
	const std::map<std::string, uint32_t> expected = {{"%d\n", 1}, {"x\n", 2}};
	EXPECT_EQ(w.FormatStrings(), expected);

	// The second argument is needed because @table has internal linkage; without it LLVM's lookup
	// returns null.
	const UniflexRegisterDesc *table = w.GetValueRegister(module->getGlobalVariable("table", true));
	// As a value the table is an immediate index counted in dwords. Its contents sit in a separate
	// descriptor, looked up below, with one component for each of the four integers.
	EXPECT_EQ(PrintOperand(table), "#0x0.I32");
	EXPECT_EQ(table->addressClass, (uint32_t)ADDRESS_CLASS_DWORD_INDEX);
	/* The texts, the table, not the unused or local globals. */
	EXPECT_EQ(w.GlobalDataRegisters().size(), 4u);
	const UniflexRegisterDesc *data = w.GlobalDataRegisters().lookup(module->getGlobalVariable("table", true));
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(data->componentCount, 4u);
	EXPECT_EQ(data->arrayTag, UF_CONSTBUFFERID_STATIC_CONSTANTS);
	EXPECT_EQ(w.ConstantRegisters().size(), 4u);

	/* Declared, written or leaked globals are reached through their address. */
	const UniflexRegisterDesc *external = w.GetValueRegister(module->getGlobalVariable("external"));
	EXPECT_EQ(PrintOperand(external), "t2:c2[0].I32.xy");
	// The printer shows two channels for a two-component register, so the repeated Y in the last
	// slots has to be checked on the raw swizzle.
	EXPECT_EQ(external->swizzle, UF_SWIZZLE(UFREG_SWIZ_X, UFREG_SWIZ_Y, UFREG_SWIZ_Y, UFREG_SWIZ_Y));
	EXPECT_EQ(external->addressClass, (uint32_t)ADDRESS_CLASS_BYTE);
	const UniflexRegisterDesc *written = w.GetValueRegister(module->getGlobalVariable("written"));
	EXPECT_EQ(PrintOperand(written), "t2:c2[1].I32.xy");
	// @written has an initial value, 7, that must be supplied along with its address. @external
	// has none, so it gets an address register but no entry here.
	ASSERT_EQ(w.ConstantGlobalData().size(), 1u);
	EXPECT_EQ(w.ConstantGlobalData().front().first, written);
}

} // namespace
