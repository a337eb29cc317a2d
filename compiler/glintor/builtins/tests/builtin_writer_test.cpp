/*
 * The writer base: argument signedness, fast-math flags and the precision
 * mark, the two modes, and the shapes Finish leaves.
 */
#include "builtins/call_operands.h"
#include "builtins/tests/writer_test_support.h"

#include <llvm/IR/Instructions.h>

namespace
{

// Drives the writer base through short generator bodies and compares the IR they leave. A test
// declares a function by its mangled name and passes Write a lambda, which emits code through a
// ProbeWriter; the finished function is then compared as text or verified. The call context shared
// by the fixture supplies the flags and the relaxed mode, so tests set it before they write. One
// test builds its writer by hand instead, because it inserts code into the middle of an existing
// function. Value numbers in the expected text follow from the order of emission, so an extra
// instruction shifts the ones after it.
TEST_F(WriterTest, ArgumentsTakeTheirSignednessFromTheName)
{
	struct Row
	{
		const char *name;
		bool isSigned;
	};
	// A name without parameter codes, mangled or not, makes its arguments signed; only the j in
	// "_Z3absj" turns the flag off.
	const Row rows[] = {{"_Z3absj", false}, {"_Z3absi", true}, {"abs", true}, {"_Z3abs", true}};
	for (const Row &row : rows)
	{
		Write(Declare(row.name, I32(), {I32()}),
		      [&](ProbeWriter &w)
		      {
				  EXPECT_EQ(w.Argument(0).isSigned, row.isSigned) << row.name;
				  EXPECT_EQ(w.NamedArgument(0, "x").Value()->getName(), "x");
				  w.Return(w.Argument(0));
			  });
	}
	Write(Declare("_Z9get_fencev", I32(), {}),
	      [](ProbeWriter &w)
	      {
			  EXPECT_EQ(w.ArgumentCount(), 0u);
			  // The codes are read on demand: asking for the number of arguments leaves the name
			  // unparsed. The count is 0 although the name carries a v.
			  EXPECT_FALSE(w.nameRecord.IsParsed());
			  w.Return(w.Uint32Constant(0));
		  });
}

// 0x19 prints as reassoc nsz arcp, and contract is added on top unless the module's metadata
// disables it. Full flags print as fast and keep contract even then. 0x80 brings no printed flag
// of its own, so that row shows contract alone, along with the mark that relaxed mode adds.
TEST_F(WriterTest, FloatingInstructionsCarryTheFlagsAndTheMark)
{
	struct Row
	{
		uint32_t flags;
		bool relaxed;
		bool disableContraction;
		const char *expected;
	};
	const Row rows[] = {
		{0x19, false, false, "%2 = fadd reassoc nsz arcp contract float %0, %1"},
		{0x19, false, true, "%2 = fadd reassoc nsz arcp float %0, %1"},
		{0xFFFFFFFF, false, true, "%2 = fadd fast float %0, %1"},
		{0x80, true, false, "%2 = fadd contract float %0, %1, !mediumPrecision !0"},
	};
	for (const Row &row : rows)
	{
		// Starts the row afresh. Without it the metadata inserted for the second and third rows
		// would still be there for the fourth, which expects contract, and the function name would
		// already be in use.
		SetUp();
		if (row.disableContraction)
		{
			module->getOrInsertNamedMetadata("gpu.disablefpcontract");
		}
		callContext.fastMathFlags = row.flags;
		callContext.relaxed = row.relaxed;
		llvm::Function *function = Declare("_Z5probeff", F32(), {F32(), F32()});
		Write(function,
		      [&](ProbeWriter &w)
		      {
				  const BuiltinExpr sum = w.Argument(0) + w.Argument(1);
				  EXPECT_EQ(ValueText(sum.Value()), row.expected);
				  const BuiltinExpr bits = sum.BitcastToInt(false) + 1u;
				  // The mark belongs to floating-point instructions; an integer add written in the
				  // same relaxed mode must not get it.
				  EXPECT_EQ(llvm::cast<llvm::Instruction>(bits.Value())->getMetadata("mediumPrecision"), nullptr);
				  w.Return(sum);
			  });
		ExpectVerifies(function);
	}
}

/* Only the argument at the index changes, in every call given; the old
 * value loses those uses. */
TEST_F(WriterTest, CallOperandsReplacedByUndefinedValues)
{
	Parse("declare void @f(i32, float)\n"
	      "define void @g(i32 %a, float %b) {\n"
	      "  call void @f(i32 %a, float %b)\n  call void @f(i32 %a, float %b)\n"
	      "  call void @f(i32 %a, float %b)\n  ret void\n}\n");
	ASSERT_TRUE(module);
	llvm::Function *g = module->getFunction("g");
	// Collected in source order, so the last entry is the call that the count below leaves out.
	llvm::SmallVector<llvm::CallInst *, 3> calls;
	for (llvm::Instruction &instruction : g->getEntryBlock())
	{
		if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
		{
			calls.push_back(call);
		}
	}
	ASSERT_EQ(calls.size(), 3u);
	// The arguments are the calls, how many of them to change, and the operand index. With 2 and
	// 1, the float of the first two calls becomes undefined while the third call and the i32
	// operands stay, so %b goes from three uses to one.
	ReplaceCallOperandWithUndef(calls.data(), 2, 1);
	EXPECT_TRUE(llvm::isa<llvm::UndefValue>(calls[0]->getArgOperand(1)));
	EXPECT_TRUE(llvm::isa<llvm::UndefValue>(calls[1]->getArgOperand(1)));
	EXPECT_EQ(calls[2]->getArgOperand(1), g->getArg(1));
	EXPECT_EQ(calls[0]->getArgOperand(0), g->getArg(0));
	EXPECT_EQ(calls[0]->getArgOperand(1)->getType(), g->getArg(1)->getType());
	EXPECT_EQ(g->getArg(1)->getNumUses(), 1u);
}

TEST_F(WriterTest, SavedPrecisionIsRestored)
{
	callContext.fastMathFlags = 0x1B;
	callContext.relaxed = true;
	llvm::Function *function = Declare("_Z5probef", F32(), {F32()});
	Write(function,
	      [](ProbeWriter &w)
	      {
			  w.SavePrecision();
			  // Flags set this way are taken as they are: the multiply prints no contract,
			  // although the same 0x19 in the call context would have it added. The mark goes away
			  // with the second field.
			  w.SetFloatState({0x19, false});
			  const BuiltinExpr strict = w.Argument(0) * 2.0;
			  // Brings back the state from SavePrecision as a whole: the add has nnan from 0x1B,
			  // contract and the mark again.
			  w.RestorePrecision();
			  const BuiltinExpr relaxed = strict + 1.0;
			  EXPECT_EQ(ValueText(strict.Value()), "%1 = fmul reassoc nsz arcp float %0, 2.000000e+00");
			  EXPECT_EQ(ValueText(relaxed.Value()),
		                "%2 = fadd reassoc nnan nsz arcp contract float %1, 1.000000e+00, !mediumPrecision !0");
			  w.Return(relaxed);
		  });
	ExpectVerifies(function);
}

/* Control-flow shapes after Finish, as the whole body. */
struct ShapeRow
{
	// Printed when the row fails, since the rows share one function name.
	const char *what;
	ProbeWriter::Body body;
	const char *expected;
};

// Finish tidies the blocks that the control-flow calls leave behind, so the expected text shows
// fewer blocks than were created. Comparisons stay even when their result is no longer used.
TEST_F(WriterTest, ShapesAfterFinish)
{
	const ShapeRow rows[] = {
		{"an If with an empty then part leaves one branch to its exit",
	     [](ProbeWriter &w)
	     {
			 // Nothing is written between If and EndIf, so the then block is erased and both edges
			 // lead to the exit. The conditional branch is then reduced to a plain one, and %1
			 // remains without a use.
			 w.If(w.Argument(0) > 0);
			 w.EndIf();
			 w.Return(w.Argument(0));
		 },
	     "entry:\n  %1 = icmp sgt i32 %0, 0\n  br label %IfExit\n\nIfExit:                                           ; preds = %entry\n  ret i32 %0\n"},
		{"If/Else both returning: the exit is unreachable",
	     [](ProbeWriter &w)
	     {
			 w.If(w.Argument(0) > 0);
			 w.Return(1);
			 w.Else();
			 w.Return(2);
			 // Both parts have already returned, so no branch to the exit is added. The exit block
			 // is kept and closed with unreachable, and since nothing can reach it, no failure is
			 // reported.
			 w.EndIf();
		 },
	     "entry:\n  %1 = icmp sgt i32 %0, 0\n  br i1 %1, label %IfBranch, label %ElseBranch\n\n"
	     "IfBranch:                                         ; preds = %entry\n  ret i32 1\n\n"
	     "ElseBranch:                                       ; preds = %entry\n  ret i32 2\n\n"
	     "IfExit:                                           ; No predecessors!\n  unreachable\n"},
		{"nested Ifs keep source order",
	     [](ProbeWriter &w)
	     {
			 // A declared variable becomes an alloca in the entry block with a lifetime start; the
			 // -1 is LLVM's way to say that the size is not given.
			 BuiltinVariable r = w.DeclareInt32Variable("r");
			 r = 0;
			 w.If(w.Argument(0) > 0);
			 w.If(w.Argument(0) > 5);
			 r = 5;
			 w.EndIf();
			 // Lands in the inner exit block, so it runs whether or not the inner condition held:
			 // an argument of 7 gives 5 + 1 = 6, an argument of 3 gives 0 + 1 = 1. The variable is
			 // signed, hence the nsw.
			 r += 1;
			 w.EndIf();
			 // The value is loaded before the lifetime end and returned after it; a load placed
			 // later would read a dead variable.
			 w.Return(r);
		 },
	     "entry:\n  %r = alloca i32, align 4\n  %1 = bitcast i32* %r to i8*\n"
	     "  call void @llvm.lifetime.start.p0i8(i64 -1, i8* %1)\n  store i32 0, i32* %r, align 4\n"
	     "  %2 = icmp sgt i32 %0, 0\n  br i1 %2, label %IfBranch, label %IfExit\n\n"
	     "IfBranch:                                         ; preds = %entry\n  %3 = icmp sgt i32 %0, 5\n"
	     "  br i1 %3, label %IfBranch1, label %IfExit3\n\n"
	     "IfBranch1:                                        ; preds = %IfBranch\n  store i32 5, i32* %r, align 4\n"
	     "  br label %IfExit3\n\n"
	     "IfExit3:                                          ; preds = %IfBranch, %IfBranch1\n"
	     "  %4 = load i32, i32* %r, align 4\n  %5 = add nsw i32 %4, 1\n  store i32 %5, i32* %r, align 4\n"
	     "  br label %IfExit\n\n"
	     "IfExit:                                           ; preds = %entry, %IfExit3\n"
	     "  %6 = load i32, i32* %r, align 4\n  %7 = bitcast i32* %r to i8*\n"
	     "  call void @llvm.lifetime.end.p0i8(i64 -1, i8* %7)\n  ret i32 %6\n"},
		{"a counted loop",
	     [](ProbeWriter &w)
	     {
			 BuiltinVariable i = w.DeclareUint32Variable("i");
			 BuiltinVariable sum = w.DeclareUint32Variable("sum");
			 // ForLoop does not set the counter itself, so it needs its start value before the
			 // loop.
			 i = 0;
			 sum = 0;
			 // The condition is tested before the first pass, so an argument of 0 returns 0, and 3
			 // gives 0 + 1 + 2 = 3. The comparison is unsigned although the argument's code is
			 // signed, because the counter is unsigned.
			 w.ForLoop(i, w.Argument(0), 1, "For");
			 sum += i;
			 w.EndLoop();
			 // The lifetimes end in reverse order of declaration, sum first and then i.
			 w.Return(sum);
		 },
	     "entry:\n  %i = alloca i32, align 4\n  %sum = alloca i32, align 4\n  %1 = bitcast i32* %i to i8*\n"
	     "  call void @llvm.lifetime.start.p0i8(i64 -1, i8* %1)\n  %2 = bitcast i32* %sum to i8*\n"
	     "  call void @llvm.lifetime.start.p0i8(i64 -1, i8* %2)\n  store i32 0, i32* %i, align 4\n"
	     "  store i32 0, i32* %sum, align 4\n  br label %ForEntry\n\n"
	     "ForEntry:                                         ; preds = %ForIncrement, %entry\n"
	     "  %3 = load i32, i32* %i, align 4\n  %4 = icmp ult i32 %3, %0\n  br i1 %4, label %ForBody, label %ForExit\n\n"
	     "ForBody:                                          ; preds = %ForEntry\n  %5 = load i32, i32* %i, align 4\n"
	     "  %6 = load i32, i32* %sum, align 4\n  %7 = add i32 %6, %5\n  store i32 %7, i32* %sum, align 4\n"
	     "  br label %ForIncrement\n\n"
	     "ForIncrement:                                     ; preds = %ForBody\n  %8 = load i32, i32* %i, align 4\n"
	     "  %9 = add i32 %8, 1\n  store i32 %9, i32* %i, align 4\n  br label %ForEntry\n\n"
	     "ForExit:                                          ; preds = %ForEntry\n  %10 = load i32, i32* %sum, align 4\n"
	     "  %11 = bitcast i32* %sum to i8*\n  call void @llvm.lifetime.end.p0i8(i64 -1, i8* %11)\n"
	     "  %12 = bitcast i32* %i to i8*\n  call void @llvm.lifetime.end.p0i8(i64 -1, i8* %12)\n  ret i32 %10\n"},
		{"an empty loop body is erased",
	     [](ProbeWriter &w)
	     {
			 BuiltinVariable i = w.DeclareUint32Variable("i");
			 i = 0;
			 // As an unsigned bound, -1 is the largest 32-bit value. Only the empty body block
			 // goes away: the entry now branches straight to the increment, and the loop still
			 // counts.
			 w.ForLoop(i, -1, 1, "For");
			 w.EndLoop();
			 w.Return(0);
		 },
	     "entry:\n  %i = alloca i32, align 4\n  %1 = bitcast i32* %i to i8*\n"
	     "  call void @llvm.lifetime.start.p0i8(i64 -1, i8* %1)\n  store i32 0, i32* %i, align 4\n"
	     "  br label %ForEntry\n\n"
	     "ForEntry:                                         ; preds = %ForIncrement, %entry\n"
	     "  %2 = load i32, i32* %i, align 4\n  %3 = icmp ult i32 %2, -1\n"
	     "  br i1 %3, label %ForIncrement, label %ForExit\n\n"
	     "ForIncrement:                                     ; preds = %ForEntry\n  %4 = load i32, i32* %i, align 4\n"
	     "  %5 = add i32 %4, 1\n  store i32 %5, i32* %i, align 4\n  br label %ForEntry\n\n"
	     "ForExit:                                          ; preds = %ForEntry\n  %6 = bitcast i32* %i to i8*\n"
	     "  call void @llvm.lifetime.end.p0i8(i64 -1, i8* %6)\n  ret i32 0\n"},
	};
	for (const ShapeRow &row : rows)
	{
		llvm::Function *function = Write(Declare("_Z5probei", I32(), {I32()}), row.body);
		EXPECT_EQ(BodyText(function), row.expected) << row.what;
		ExpectVerifies(function);
		// The rows declare the same name, so the function has to go before the next one is
		// written.
		function->eraseFromParent();
	}
	// None of these shapes counts as a missing return, including the unreachable exit of the
	// second row.
	EXPECT_FALSE(FlushCompileFailures(*module));
}

TEST_F(WriterTest, FinishClosesUnterminatedBodyBlocksValidly)
{
	/* A generator that forgets its return: the block returns an undefined
	 * value, and the compile fails instead of the IR. */
	llvm::Function *forgot = Write(Declare("_Z6forgoti", I32(), {I32()}),
	                               [](ProbeWriter &w)
	                               {
									   // For arguments up to 1, control reaches the exit block,
									   // which holds an add and no return. That is the difference
									   // from the If/Else row above, whose exit has no
									   // predecessors.
									   w.If(w.Argument(0) > 1);
									   w.Return(1);
									   w.EndIf();
									   (void)(w.Argument(0) + 1u);
								   });
	ExpectVerifies(forgot);
	EXPECT_TRUE(FlushCompileFailures(*module));
	EXPECT_TRUE(HasCompileFailed(*module));
}

TEST_F(WriterTest, FinishKeepsAnEntryBlockThatIsALoneBranch)
{
	/* entry jumps over a block to the one after it: removing entry would
	 * make the skipped block the function's first. */
	llvm::Function *function =
		Write(Declare("_Z4skipi", I32(), {I32()}),
	          [](ProbeWriter &w)
	          {
				  llvm::LLVMContext &context = w.builder.getContext();
				  llvm::BasicBlock *skipped = llvm::BasicBlock::Create(context, "skipped", w.function);
				  llvm::BasicBlock *target = llvm::BasicBlock::Create(context, "target", w.function);
				  // Nothing has been emitted before this, so the branch is the only instruction in
				  // entry.
				  w.builder.CreateBr(target);
				  w.builder.SetInsertPoint(skipped);
				  w.Return(7);
				  w.builder.SetInsertPoint(target);
				  w.Return(w.Argument(0));
			  });
	ExpectVerifies(function);
	EXPECT_EQ(function->getEntryBlock().getName(), "entry");
	auto *branch = llvm::dyn_cast<llvm::BranchInst>(function->getEntryBlock().getTerminator());
	ASSERT_NE(branch, nullptr);
	EXPECT_EQ(branch->getSuccessor(0)->getName(), "target");
}

TEST_F(WriterTest, FinishFoldsLoneBranchesAndDoubleEdges)
{
	llvm::Function *function = Write(Declare("_Z4foldi", I32(), {I32()}),
	                                 [](ProbeWriter &w)
	                                 {
										 llvm::LLVMContext &context = w.builder.getContext();
										 llvm::BasicBlock *hop = llvm::BasicBlock::Create(context, "hop", w.function);
										 llvm::BasicBlock *last = llvm::BasicBlock::Create(context, "last", w.function);
										 const BuiltinCondition positive = w.Argument(0) > 0;
										 // Both edges lead to hop, which holds nothing but a
										 // branch. Finish redirects them to last, and two edges to
										 // one block then become a plain branch.
										 w.builder.CreateCondBr(positive.Value(), hop, hop);
										 w.builder.SetInsertPoint(hop);
										 w.builder.CreateBr(last);
										 w.builder.SetInsertPoint(last);
										 w.Return(w.Argument(0));
									 });
	EXPECT_EQ(BodyText(function), "entry:\n  %1 = icmp sgt i32 %0, 0\n  br label %last\n\n"
	                              "last:                                             ; preds = %entry\n  ret i32 %0\n");
	ExpectVerifies(function);
}

TEST_F(WriterTest, InPlaceModeWritesBetweenTheHalvesOfTheSplitBlock)
{
	Parse("define i32 @caller(i32 %n) {\n"
	      "start:\n"
	      "  %a = add i32 %n, 1\n"
	      "  %b = mul i32 %a, 3\n"
	      "  ret i32 %b\n"
	      "}\n");
	llvm::Function *caller = module->getFunction("caller");
	// The second instruction, %b. The block is split here: %a stays in start, while %b and the
	// return move to the block after the inserted code.
	llvm::Instruction *at = &*std::next(caller->getEntryBlock().begin());
	// Works on a copy, so the fixture's context keeps its own function.
	BuiltinCallContext call = callContext;
	call.function = caller;
	ProbeWriter writer(
		call,
		[](ProbeWriter &w)
		{
			// The caller's argument is wrapped by hand as signed, which gives the signed
			// comparison and the nsw on the multiply.
			w.If(BuiltinExpr(&w, true, w.function->getArg(0)) > 0);
			(void)(BuiltinExpr(&w, true, w.function->getArg(0)) * 2);
			// The body ends here without a return. In this mode that is no failure: the open block
			// continues to the second half, and the empty IfExit is folded away, so both paths go
			// directly to %2.
			w.EndIf();
		},
		at);
	// Run emits the body and Finish then joins and tidies the blocks, so the order matters.
	writer.Run();
	writer.Finish();
	EXPECT_EQ(
		BodyText(caller),
		"start:\n  %a = add i32 %n, 1\n  br label %inlineBuiltinEntry\n\n"
		"inlineBuiltinEntry:                               ; preds = %start\n  %0 = icmp sgt i32 %n, 0\n"
		"  br i1 %0, label %IfBranch, label %2\n\n"
		"IfBranch:                                         ; preds = %inlineBuiltinEntry\n  %1 = mul nsw i32 %n, 2\n"
		"  br label %2\n\n"
		"2:                                                ; preds = %IfBranch, %inlineBuiltinEntry\n"
		"  %b = mul i32 %a, 3\n  ret i32 %b\n");
	ExpectVerifies(caller);
}

/* A handle calls its function with converted operands (and two unsigned
 * constants) and gives the results its own signed flag. */
TEST_F(WriterTest, FunctionHandleCallsWithConvertedOperands)
{
	llvm::Function *one = Declare("one", I32(), {I32()});
	llvm::Function *three = Declare("three", I32(), {I64(), I32(), I32()});
	// Gives the callee an attribute, so that its call can be checked for an attribute group, which
	// is printed as a # after the closing bracket.
	one->addFnAttr(llvm::Attribute::ReadNone);
	llvm::Function *written = Declare("w", I32(), {I16()});
	Write(written,
	      [&](ProbeWriter &w)
	      {
			  const FunctionHandle unsignedOne(w, one, false);
			  const FunctionHandle signedThree(w, three, true);
			  // The i16 argument has to be widened to the i32 that @one takes.
			  const BuiltinExpr a = unsignedOne(w.Argument(0));
			  // The i32 result is widened for the i64 parameter, and 0xFFFFFFFF prints as -1
			  // because LLVM prints i32 constants as signed.
			  const BuiltinExpr b = signedThree(a, 7, 0xFFFFFFFFu);
			  EXPECT_FALSE(a.isSigned);
			  EXPECT_TRUE(b.isSigned);
			  w.Return(b);
		  });
	ExpectVerifies(written);
	const std::string body = BodyText(written);
	// These are fragments because the value numbers in between are left open; the search does not
	// check their order.
	for (const char *text : {"call i32 @one(i32 %", ") #", "call i32 @three(i64 %", ", i32 7, i32 -1)"})
	{
		EXPECT_NE(body.find(text), std::string::npos) << text << "\n" << body;
	}
}

} // namespace
