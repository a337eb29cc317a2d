/*
 * Branches, switches, phi copies and calls: each case translates a small
 * function and compares its records with the expected text.
 */
#include "target/tests/writer_test_support.h"

namespace
{

using ControlFlowTest = WriterTest;

// Rows compare the whole record text, so register and label numbers must match too. A label gets
// its number when a record first names it, while blocks print in function order: in the eq row
// BRANCH names %e first as L1, so %t prints as BLOCK L2 ahead of BLOCK L1. In the swap row both
// phi values are read before either is written: with r0 = 1 and r2 = 2, r4 takes 2 and r5 takes 1,
// then r2 = 1 and r0 = 2. Another test uses row 6 by index, so add new rows at the end.
const WriterTranslationCase controlFlowCases[] = {
	{"ne against zero branches on the operand", R"(
define void @f(i32 %x) {
  %c = icmp ne i32 %x, 0
  br i1 %c, label %t, label %e
t:
  ret void
e:
  ret void
}
)",
     "BLOCK L0\n"
     "SETBNE r0.I32.x <- t2:c0[0].I32.x, #0x0.I32\n"
     "BRANCH t2:c0[0].I32.x, L1, L2\n"
     "BLOCK L1\n"
     "RET\n"
     "BLOCK L2\n"
     "RET\n"},
	{"eq against zero swaps the labels", R"(
define void @f(i32 %x) {
  %c = icmp eq i32 %x, 0
  br i1 %c, label %t, label %e
t:
  ret void
e:
  ret void
}
)",
     "BLOCK L0\n"
     "SETBEQ r0.I32.x <- t2:c0[0].I32.x, #0x0.I32\n"
     "BRANCH t2:c0[0].I32.x, L1, L2\n"
     "BLOCK L2\n"
     "RET\n"
     "BLOCK L1\n"
     "RET\n"},
	{"a narrow comparison is widened for the branch", R"(
define void @f(i16 %x, i16 %y) {
  %c = icmp ult i16 %x, %y
  br i1 %c, label %t, label %e
t:
  ret void
e:
  ret void
}
)",
     "BLOCK L0\n"
     "SETBLT r0.U16.x <- t2:c0[0].U16.x, t2:c0[1].U16.x\n"
     "MOV r1.U32.x <- r0.U16.x\n"
     "BRANCH r1.U32.x, L1, L2\n"
     "BLOCK L1\n"
     "RET\n"
     "BLOCK L2\n"
     "RET\n"},
	{"a branch into phis copies inside the arms", R"(
define void @f(i1 %c, i32 %a, i32 %b) {
entry:
  br i1 %c, label %t, label %j
t:
  br label %j
j:
  %p = phi i32 [ %a, %entry ], [ %b, %t ]
  ret void
}
)",
     "BLOCK L0\n"
     "IFNZBIT t2:c0[0].I32.x\n"
     "JUMP L1\n"
     "ELSE\n"
     "MOV r1.I32.x <- t2:c0[1].I32.x\n"
     "MOV r0.I32.x <- r1.I32.x\n"
     "JUMP L2\n"
     "ENDIF\n"
     "BLOCK L1\n"
     "MOV r2.I32.x <- t2:c0[2].I32.x\n"
     "MOV r0.I32.x <- r2.I32.x\n"
     "JUMP L2\n"
     "BLOCK L2\n"
     "RET\n"},
	{"two phis swapping on the loop edge copy through temporaries", R"(
define void @f(i32 %a, i32 %b, i1 %c) {
entry:
  br label %loop
loop:
  %x = phi i32 [ %a, %entry ], [ %y, %loop ]
  %y = phi i32 [ %b, %entry ], [ %x, %loop ]
  br i1 %c, label %loop, label %exit
exit:
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r1.I32.x <- t2:c0[0].I32.x\n"
     "MOV r3.I32.x <- t2:c0[1].I32.x\n"
     "MOV r2.I32.x <- r3.I32.x\n"
     "MOV r0.I32.x <- r1.I32.x\n"
     "JUMP L1\n"
     "BLOCK L1\n"
     "IFNZBIT t2:c0[2].I32.x\n"
     "MOV r4.I32.x <- r2.I32.x\n"
     "MOV r5.I32.x <- r0.I32.x\n"
     "MOV r2.I32.x <- r5.I32.x\n"
     "MOV r0.I32.x <- r4.I32.x\n"
     "JUMP L1\n"
     "ELSE\n"
     "JUMP L2\n"
     "ENDIF\n"
     "BLOCK L2\n"
     "RET\n"},
	{"a switch with two cases and a default", R"(
define void @f(i32 %x) {
  switch i32 %x, label %d [ i32 1, label %one
                            i32 -2, label %two ]
one:
  ret void
two:
  ret void
d:
  ret void
}
)",
     "BLOCK L0\n"
     "SWITCH t2:c0[0].I32.x\n"
     "CASE #0x1.U32\n"
     "JUMP L1\n"
     "BREAK\n"
     "CASE #0xfffffffe.U32\n"
     "JUMP L2\n"
     "BREAK\n"
     "DEFAULT\n"
     "JUMP L3\n"
     "BREAK\n"
     "ENDSWITCH\n"
     "BLOCK L1\n"
     "RET\n"
     "BLOCK L2\n"
     "RET\n"
     "BLOCK L3\n"
     "RET\n"},
	{"calls pass arguments in registers and read the result when used", R"(
declare void @llvm.donothing()
define internal i32 @g(i32 %v, float %w) {
  ret i32 %v
}
define void @f(i32 %a) {
  %unused = call i32 @g(i32 %a, float 1.0)
  %used = call i32 @g(i32 7, float 2.0)
  %u = add i32 %used, %used
  ret void
}
)",
     "BLOCK L0\n"
     "MOV r1.I32.x <- t2:c0[0].I32.x\n"
     "MOV r2.F32.x <- #0x3f800000.F32\n"
     "CALL L1\n"
     "MOV r1.I32.x <- #0x7.I32\n"
     "MOV r2.F32.x <- #0x40000000.F32\n"
     "CALL L1\n"
     "MOV r3.I32.x <- r0.I32.x\n"
     "ADD r4.I32.x <- r3.I32.x, r3.I32.x\n"
     "RET\n"},
	{"a 64-bit switch tests each case with the 64-bit comparison", R"(
define void @f(i64 %x) {
  switch i64 %x, label %d [ i64 4294967296, label %one
                            i64 0, label %two ]
one:
  ret void
two:
  ret void
d:
  ret void
}
)",
     "BLOCK L0\n"
     "SETBEQ64 r0.U32.x <- t2:c0[0].U32.x, t2:c0[0].U32.y, t2:c18[0].U32.x, t2:c18[0].U32.y\n"
     "IFNZBIT r0.U32.x\n"
     "JUMP L1\n"
     "ELSE\n"
     "SETBEQ64 r1.U32.x <- t2:c0[0].U32.x, t2:c0[0].U32.y, #0x0.U32, #0x0.U32\n"
     "IFNZBIT r1.U32.x\n"
     "JUMP L2\n"
     "ELSE\n"
     "JUMP L3\n"
     "ENDIF\n"
     "ENDIF\n"
     "BLOCK L1\n"
     "RET\n"
     "BLOCK L2\n"
     "RET\n"
     "BLOCK L3\n"
     "RET\n"},
};

TEST_F(ControlFlowTest, TerminatorsPhisAndCalls)
{
	// Row 7 takes 4294967296 from a c18 constant pair because its high word is 1, while the case
	// value 0 is written as two immediates.
	CheckTranslations(controlFlowCases);
}

/* The callee gets its own list, opened by its label, and is listed once. */
TEST_F(ControlFlowTest, CalledFunctionsHaveTheirOwnLists)
{
	// Index 6 is the row with the two calls to g; a row inserted before it would make this test
	// translate another function.
	Translate(API_KIND_OPENCL, controlFlowCases[6].function);
	llvm::Function *callee = module->getFunction("g");
	// Two CALL records name g but the callee is entered once. This is an assertion because the
	// next line indexes the first entry.
	ASSERT_EQ(writer->CalledFunctions().size(), 1u);
	EXPECT_EQ(writer->CalledFunctions()[0], callee);
	UniflexInstructionList *list = writer->GetFunctionInstructionList(*callee);
	ASSERT_NE(list, nullptr);
	// Asking for the list does not translate the body of g: it holds just the opening label, the
	// same L1 that the CALL records in f name.
	EXPECT_EQ(PrintRecords(*list), "LABEL L1\n");
	// The callee returns in r0, which is where the caller's MOV after the second CALL reads the
	// used result; the arguments start at r1 for that reason.
	EXPECT_EQ(PrintOperand(list->returnRegister), "r0.U32.x");
	// A second request must return the same list, or records added through one pointer would be
	// lost to the other.
	EXPECT_EQ(writer->GetFunctionInstructionList(*callee), list);
	// The intrinsic is declared in the same module but f does not call it, so it has no list and
	// the answer is null.
	EXPECT_EQ(writer->GetFunctionInstructionList(*module->getFunction("f")->getParent()->getFunction("llvm.donothing")),
	          nullptr);
}

/* A phi without a value for the edge being translated is not a program:
 * no copies, and no read past the phi's entries. */
TEST_F(ControlFlowTest, PhiWithoutTheEdgeFails)
{
	// Block j has two predecessors, entry and t, but its phi lists entry alone. The text still
	// parses; it is LLVM's verifier that demands one entry for each predecessor.
	Parse(R"(
declare void @llvm.donothing()
define void @f(i1 %c, i32 %a) {
entry:
  br i1 %c, label %t, label %j
t:
  br label %j
j:
  %p = phi i32 [ %a, %entry ]
  ret void
}
)");
	MakeWriter(API_KIND_OPENCL, "f");
	llvm::Function *f = module->getFunction("f");
	// Blocks are found by their position in the text: entry is 0, t is 1 and j is 2.
	llvm::BasicBlock *t = &*std::next(f->begin());
	llvm::BasicBlock *j = &*std::next(f->begin(), 2);
	// The block holding the phis comes first and the predecessor second, so this asks for the
	// copies of the edge from t to j.
	writer->EmitPhiCopies(*j, *t);
	// The failure is kept as state in the writer, so callers learn of it through CanEmit.
	EXPECT_FALSE(writer->CanEmit());
	EXPECT_EQ(PrintRecords(writer->CurrentList()), "");
}

} // namespace
