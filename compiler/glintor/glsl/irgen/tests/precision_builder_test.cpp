/*
 * Drives a PrecisionIRBuilder over a nearly empty glsl_main and checks the marks, fast-math flags,
 * metadata and positions of what it inserts. The fixture parses the function and puts the builder
 * in front of its ret; each test then sets a precision mode or mark and creates instructions,
 * whose treatment depends on the state at the moment of insertion. Fixture and builder share one
 * options object, through which the builder reports that it made entry allocas. The last test
 * covers the other representation, where medium precision travels as a fast-math flag until it is
 * turned back into marks.
 */
#include "glsl/irgen/precision_builder.h"

#include <gtest/gtest.h>
#include <llvm/IR/Instructions.h>

#include "target/medium_precision.h"
#include "target/tests/ir_test_support.h"
#include "target/zul_intrinsics.h"

namespace
{

class PrecisionBuilderTest : public IRTest
{
  protected:
	void SetUp() override
	{
		// The tests pick operands by argument number: 0 and 1 are floats, 2 a vector, 3 an
		// integer, 4 a plain pointer and 5 a pointer into address space 10. Using arguments
		// instead of constants keeps the builder from folding an operation away, which the casts
		// to Instruction in Marked and Flags rely on.
		Parse(R"(
define void @glsl_main(float %a, float %b, <2 x float> %v, i32 %i, float* %p, float addrspace(10)* %u) {
entry:
  ret void
}
)");
		main = module->getFunction("glsl_main");
		builder = std::make_unique<PrecisionIRBuilder>(*module, options);
		builder->SetInsertPoint(main->getEntryBlock().getTerminator());
	}

	void TearDown() override
	{
		// Runs after every test of the fixture, before the base class takes its own state down.
		ExpectValid();
		IRTest::TearDown();
	}

	llvm::Value *Arg(unsigned n) { return main->getArg(n); }
	bool Marked(llvm::Value *value) { return HasMediumPrecision(*llvm::cast<llvm::Instruction>(value)); }
	llvm::FastMathFlags Flags(llvm::Value *value) { return llvm::cast<llvm::Instruction>(value)->getFastMathFlags(); }

	TranslationOptions options;
	llvm::Function *main = nullptr;
	std::unique_ptr<PrecisionIRBuilder> builder;
};

TEST_F(PrecisionBuilderTest, PrecisionModesMarkFloatingPointInstructions)
{
	builder->SetPrecisionMode(GLSL_PRECISION_CODE_MEDIUM);
	llvm::Value *medium = builder->CreateFAdd(Arg(0), Arg(1));
	llvm::Value *compare = builder->CreateFCmpOLT(Arg(0), Arg(1));
	llvm::Value *integer = builder->CreateAdd(Arg(3), Arg(3));
	// The result is a float, yet extractelement, like the integer add, is not an operation that
	// can carry fast-math flags in LLVM. The add, the comparison and the float call that are
	// marked can.
	llvm::Value *element = builder->CreateExtractElement(Arg(2), uint64_t(0));
	llvm::Type *f32 = builder->getFloatTy();
	llvm::Value *call =
		builder->CreateCall(module->getOrInsertFunction("user", llvm::FunctionType::get(f32, {f32}, false)), {Arg(0)});
	EXPECT_TRUE(Marked(medium));
	EXPECT_TRUE(Marked(compare));
	EXPECT_TRUE(Marked(call));
	EXPECT_FALSE(Marked(integer));
	EXPECT_FALSE(Marked(element));
	EXPECT_TRUE(builder->LowPrecision());

	builder->SetPrecisionMode(GLSL_PRECISION_CODE_HIGH);
	llvm::Value *high = builder->CreateFAdd(Arg(0), Arg(1));
	EXPECT_FALSE(Marked(high));
	/* Re-inserted in highp mode, a marked instruction loses its mark. */
	auto *moved = llvm::cast<llvm::Instruction>(medium);
	// removeFromParent detaches the instruction without deleting it, so the same object can be
	// inserted again.
	moved->removeFromParent();
	builder->Insert(moved);
	EXPECT_FALSE(Marked(moved));
	EXPECT_FALSE(builder->LowPrecision());
}

/* The reset after a statement gives every fast-math flag, but no-NaNs only
 * where the compile may assume there are none. */
TEST_F(PrecisionBuilderTest, ResetSetsNoNaNsOnlyWhenAssumed)
{
	builder->SetPrecisionMode(GLSL_PRECISION_CODE_NONE);
	llvm::Value *unassumed = builder->CreateFAdd(Arg(0), Arg(1));
	EXPECT_FALSE(Flags(unassumed).noNaNs());
	EXPECT_TRUE(Flags(unassumed).noInfs());
	EXPECT_TRUE(Flags(unassumed).allowReassoc());
	EXPECT_TRUE(Flags(unassumed).approxFunc());
	EXPECT_FALSE(Marked(unassumed));

	builder->assumeNoNaNs = true;
	// The mode is set again because the flags are reset by this call; isFast then holds just when
	// every flag is set, no-NaNs included.
	builder->SetPrecisionMode(GLSL_PRECISION_CODE_NONE);
	llvm::Value *assumed = builder->CreateFAdd(Arg(0), Arg(1));
	EXPECT_TRUE(Flags(assumed).isFast());

	/* Medium precision keeps the builder's own flags. */
	llvm::FastMathFlags contractOnly;
	contractOnly.setAllowContract();
	// Contract alone is a recognisable set: had the switch to low precision reset the flags,
	// reassociation would be allowed as well.
	builder->SetFastMathWord(contractOnly);
	builder->SetPrecisionMode(GLSL_PRECISION_CODE_LOW);
	llvm::Value *low = builder->CreateFMul(Arg(0), Arg(1));
	EXPECT_TRUE(Marked(low));
	EXPECT_TRUE(Flags(low).allowContract());
	EXPECT_FALSE(Flags(low).allowReassoc());
}

TEST_F(PrecisionBuilderTest, LoadsFollowTheLowPrecisionMarkAndTheValueInfo)
{
	// Both loads read the same pointer, so the difference in marks can come just from the
	// builder's state. The second argument makes a load volatile.
	builder->SetLowPrecision(true);
	llvm::LoadInst *low = builder->LoadValue(Arg(4), false);
	builder->SetLowPrecision(false);
	llvm::LoadInst *high = builder->LoadValue(Arg(4), true);
	EXPECT_TRUE(Marked(low));
	EXPECT_FALSE(Marked(high));
	EXPECT_TRUE(high->isVolatile());

	// The pointer into address space 10 is what earns the invariant mark; the load through
	// argument 4 has none.
	llvm::LoadInst *invariant = builder->LoadValue(Arg(5), false);
	EXPECT_NE(invariant->getMetadata(llvm::LLVMContext::MD_invariant_load), nullptr);
	EXPECT_EQ(low->getMetadata(llvm::LLVMContext::MD_invariant_load), nullptr);

	llvm::IntegerType *i32 = builder->getInt32Ty();
	llvm::AllocaInst *slot = builder->CreateEntryAlloca(i32, false, "slot");
	ASSERT_NE(slot, nullptr);
	// Range metadata is half open, so 0 and 4 allow the values 0 to 3. The range is recorded for
	// the slot and has to reappear on a load from it.
	llvm::Metadata *bounds[] = {llvm::ConstantAsMetadata::get(builder->getInt32(0)),
	                            llvm::ConstantAsMetadata::get(builder->getInt32(4))};
	builder->GetOrCreateValueInfo(slot).range = llvm::MDNode::get(context, bounds);
	llvm::LoadInst *ranged = builder->LoadValue(slot, false);
	EXPECT_NE(ranged->getMetadata(llvm::LLVMContext::MD_range), nullptr);
	EXPECT_EQ(builder->LoadValue(Arg(4), false)->getMetadata(llvm::LLVMContext::MD_range), nullptr);
}

TEST_F(PrecisionBuilderTest, EntryAllocasStayBeforeEverythingButThePrologue)
{
	builder->SetPrecisionMode(GLSL_PRECISION_CODE_MEDIUM);
	// Created before the allocas, so they have to be placed above an instruction that is already
	// there.
	llvm::Value *body = builder->CreateFAdd(Arg(0), Arg(1), "body");
	llvm::Type *f32 = builder->getFloatTy();
	// The initial value adds a store marked as prologue. The second alloca must land behind that
	// store, not between it and the first.
	llvm::AllocaInst *first = builder->CreateEntryAlloca(f32, false, "first", Arg(0));
	llvm::AllocaInst *second = builder->CreateEntryAlloca(f32, false, "second");
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	EXPECT_TRUE(options.pipelineFlags & GLSL_PIPELINE_ENTRY_ALLOCAS);

	/* The first alloca and its prologue store, then the second, then the body. */
	llvm::BasicBlock &entry = main->getEntryBlock();
	auto at = entry.begin();
	EXPECT_EQ(&*at++, first);
	auto *store = llvm::dyn_cast<llvm::StoreInst>(&*at++);
	ASSERT_NE(store, nullptr);
	EXPECT_TRUE(IsPrologue(*store));
	EXPECT_EQ(&*at++, second);
	EXPECT_EQ(&*at, body);
	/* The insertion point is back where it was. */
	EXPECT_EQ(&*builder->GetInsertPoint(), entry.getTerminator());
	ASSERT_NE(builder->FindValueInfo(first), nullptr);
	EXPECT_TRUE(builder->FindValueInfo(first)->lowPrecision);

	// Without a current function there is no entry block to hold the slot, and the result is null.
	builder->currentFunction = nullptr;
	EXPECT_EQ(builder->CreateEntryAlloca(f32, true), nullptr);
}

TEST_F(PrecisionBuilderTest, AnchorsAndZULCalls)
{
	llvm::Value *body = builder->CreateFAdd(Arg(0), Arg(1), "body");
	llvm::CallInst *prologue = builder->CreateAnchorCall({Arg(4)->getType()}, {Arg(4)}, true, true);
	ASSERT_NE(prologue, nullptr);
	EXPECT_EQ(prologue->getCalledFunction()->getName(), "ZUL::AnchorPtr");
	EXPECT_TRUE(IsPrologue(*prologue));
	EXPECT_EQ(prologue->getNextNode(), body);

	// With false as third argument the call goes to AnchorVal at the insertion point, behind body,
	// and is unmarked; with true it went to AnchorPtr at the front of the block.
	llvm::CallInst *value = builder->CreateAnchorCall({builder->getFloatTy()}, {Arg(0)}, false, true);
	ASSERT_NE(value, nullptr);
	EXPECT_EQ(value->getCalledFunction()->getName(), "ZUL::AnchorVal");
	EXPECT_EQ(value->getPrevNode(), body);
	EXPECT_FALSE(IsPrologue(*value));

	llvm::CallInst *emit =
		CallZULIntrinsic(*builder, ZUL_ID_EmitStreamVertex, builder->getVoidTy(), {Arg(3)}, "i", false);
	// A second call with the same id and suffix must reuse the declaration; a new one would get a
	// different name from LLVM. The suffix "i" becomes the end of that name.
	llvm::CallInst *again =
		CallZULIntrinsic(*builder, ZUL_ID_EmitStreamVertex, builder->getVoidTy(), {Arg(3)}, "i", false);
	ASSERT_NE(emit, nullptr);
	EXPECT_EQ(emit->getCalledFunction()->getName(), "ZUL::EmitStreamVertexi");
	EXPECT_EQ(emit->getCalledFunction(), again->getCalledFunction());
	EXPECT_EQ(PrintIR(emit->getFunctionType()), "void (i32)");
	EXPECT_EQ(CallZULIntrinsic(*builder, 200, builder->getVoidTy(), {}, "", false), nullptr);
}

TEST_F(PrecisionBuilderTest, WhileAPipelineRunsTheMarkIsStampedAsAFlag)
{
	CarryMediumPrecisionInFlags(*module);
	// Needed for the last check: without the assumption the restored flags would lack no-NaNs and
	// isFast would be false.
	builder->assumeNoNaNs = true;
	builder->SetPrecisionMode(GLSL_PRECISION_CODE_NONE);
	llvm::Value *high = builder->CreateFAdd(Arg(0), Arg(1));
	builder->SetPrecisionMode(GLSL_PRECISION_CODE_MEDIUM);
	llvm::Value *medium = builder->CreateFAdd(Arg(0), Arg(1));
	// While flags carry the precision, approxFunc stands for medium, so even a fully fast highp
	// add must go without it. Restoring gives the medium add its metadata mark and the highp add
	// its missing flag.
	EXPECT_FALSE(Flags(high).approxFunc());
	EXPECT_TRUE(Flags(medium).approxFunc());
	EXPECT_EQ(llvm::cast<llvm::Instruction>(medium)->getMetadata(GetMediumPrecisionKind(context)), nullptr);
	RestoreMediumPrecisionMarks(*module);
	EXPECT_TRUE(Marked(medium));
	EXPECT_FALSE(Marked(high));
	EXPECT_TRUE(Flags(high).isFast());
}

} // namespace
