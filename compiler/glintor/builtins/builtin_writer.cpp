/*
 * The writer base: construction in body or in-place mode, the argument
 * table with the signedness read from the mangled name, returns, the saved
 * precision settings, and Finish, which closes what the generator left open.
 */
#include "builtins/builtin_writer.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "passes/compile_failure.h"

namespace
{

// Covers the seven flag bits the header defines, 0 to 6.
constexpr uint32_t kFastMathLowBits = 0x7F;
const char *const kDisableContractionMetadata = "gpu.disablefpcontract";

llvm::FastMathFlags ToFastMath(uint32_t bits)
{
	llvm::FastMathFlags flags;
	flags.setAllowReassoc((bits & kFastMathReassociate) != 0);
	flags.setNoNaNs((bits & kFastMathNoNaNs) != 0);
	flags.setNoInfs((bits & kFastMathNoInfs) != 0);
	flags.setNoSignedZeros((bits & kFastMathNoSignedZeros) != 0);
	flags.setAllowReciprocal((bits & kFastMathReciprocal) != 0);
	flags.setAllowContract((bits & kFastMathContract) != 0);
	flags.setApproxFunc((bits & kFastMathApproximate) != 0);
	return flags;
}

} // namespace

// The builder calls this for each instruction it inserts, so operators need not set flags
// themselves. FPMathOperator also matches calls, selects and phis with a floating result; flags
// must not be set on other instructions.
void BuiltinPrecisionInserter::InsertHelper(llvm::Instruction *instruction, const llvm::Twine &name,
                                            llvm::BasicBlock *block, llvm::BasicBlock::iterator position) const
{
	llvm::IRBuilderDefaultInserter::InsertHelper(instruction, name, block, position);
	if (llvm::isa<llvm::FPMathOperator>(instruction))
	{
		if (relaxed)
		{
			instruction->setMetadata("mediumPrecision", llvm::MDNode::get(instruction->getContext(), {}));
		}
		else
		{
			instruction->setMetadata("mediumPrecision", nullptr);
		}
		// LLVM's setter adds flags and removes none, so a flag the builder has already put on the
		// instruction stays. Clearing one therefore needs SetFloatState, which changes both
		// copies.
		instruction->setFastMathFlags(ToFastMath(fastMathFlags));
	}
}

BuiltinWriter::BuiltinWriter(const BuiltinCallContext &context, llvm::Instruction *insertion)
	: builder(context.function->getContext()), apiInfo(context.apiInfo), function(context.function)
{
	ParseMangledName(nameRecord, function);
	for (llvm::Argument &argument : function->args())
	{
		// Parameters are parsed on reaching the first argument, so a function without arguments
		// skips this.
		if (!nameRecord.IsParsed())
		{
			nameRecord.ParseParameters();
		}
		const unsigned number = argument.getArgNo();
		// An argument beyond the parsed parameters counts as signed.
		const bool isSigned = number >= nameRecord.parameters.size() || nameRecord.parameters[number].isSigned;
		arguments.push_back(BuiltinExpr(this, isSigned, &argument));
	}

	// The all-ones word is kept whole; any other word loses its unknown bits, so 0x1FF becomes
	// 0x7F.
	uint32_t flags = context.fastMathFlags == kFastMathAll ? kFastMathAll : (context.fastMathFlags & kFastMathLowBits);
	if (function->getParent()->getNamedMetadata(kDisableContractionMetadata) == nullptr)
	{
		flags |= kFastMathContract;
	}
	SetFloatState({flags, context.relaxed});

	llvm::BasicBlock *entry = llvm::BasicBlock::Create(function->getContext(), "entry", function);
	builder.SetInsertPoint(entry);
	if (insertion != nullptr)
	{
		/* The tail from the insertion instruction on continues the caller;
		 * the split's branch goes to the new block instead. */
		llvm::BasicBlock *head = insertion->getParent();
		// The insertion instruction becomes the first of the continuation. Once the branch is
		// redirected, nothing from this split leads there until Finish links the open blocks to
		// it.
		continuation = head->splitBasicBlock(insertion);
		head->getTerminator()->setSuccessor(0, entry);
		entry->setName("inlineBuiltinEntry");
		entry->moveAfter(head);
	}
}

BuiltinWriter::~BuiltinWriter() = default;

// Reads the inserter's copy because it holds the raw word; the builder keeps converted LLVM flags.
FloatState BuiltinWriter::CurrentFloatState()
{
	return {builder.getInserter().fastMathFlags, relaxed};
}

void BuiltinWriter::SetFloatState(const FloatState &state)
{
	builder.setFastMathFlags(ToFastMath(state.fastMathFlags));
	builder.getInserter().fastMathFlags = state.fastMathFlags;
	builder.getInserter().relaxed = state.relaxed;
	relaxed = state.relaxed;
}

void BuiltinWriter::SavePrecision()
{
	precisionStack.push_back(CurrentFloatState());
}

// The save comes first, so the matching restore brings the cleared bits back. With flags 0x22,
// clearing kFastMathNoNaNs (0x2) leaves 0x20 until then.
void BuiltinWriter::SaveAndClearFastMath(uint32_t bits)
{
	SavePrecision();
	FloatState state = CurrentFloatState();
	state.fastMathFlags &= ~bits;
	SetFloatState(state);
}

void BuiltinWriter::RestorePrecision()
{
	if (precisionStack.empty())
	{
		ReportCompileFailure("internal error: a built-in handler restored a precision it did not save");
		return;
	}
	SetFloatState(precisionStack.pop_back_val());
}

// The index is not checked, so it must be below ArgumentCount(). The name is set on the LLVM
// argument itself.
BuiltinExpr BuiltinWriter::NamedArgument(uint32_t index, const char *name, size_t length)
{
	arguments[index].Value()->setName(llvm::StringRef(name, length));
	return arguments[index];
}

void BuiltinWriter::Return(const BuiltinValue &value)
{
	// The operand is brought to the function's return type with the signed flag off. The ret ends
	// the current block, so nothing may be emitted after it there.
	builder.CreateRet(value.ToValue(function->getReturnType(), false));
}

void BuiltinWriter::ReturnVoid()
{
	builder.CreateRetVoid();
}

void BuiltinWriter::CloseBodyBlock(llvm::BasicBlock &block)
{
	/* A body has no continuation. An empty block nobody branches to (the
	 * exit of an If whose parts both returned) is unreachable; anything
	 * else means the handler forgot a return: the block returns an
	 * undefined value and the compile fails, but the IR stays valid. */
	if (!block.empty() || !block.use_empty())
	{
		ReportCompileFailure("internal error: built-in handler of " + function->getName().str() +
		                     " left a block without a return");
		llvm::Type *type = function->getReturnType();
		// A null value yields "ret void"; a void type has no undefined value to return.
		llvm::ReturnInst::Create(function->getContext(), type->isVoidTy() ? nullptr : llvm::UndefValue::get(type),
		                         &block);
		return;
	}
	new llvm::UnreachableInst(function->getContext(), &block);
}

// Call once the generator is done. In-place mode joins each unterminated block to the
// continuation; body mode closes such blocks and also folds needless branches.
void BuiltinWriter::Finish()
{
	if (!controlStack.empty() || !precisionStack.empty())
	{
		ReportCompileFailure("internal error: built-in handler of " + function->getName().str() +
		                     " left a construct or a saved precision open");
		controlStack.clear();
		precisionStack.clear();
	}
	llvm::SmallVector<llvm::BasicBlock *, 8> removed;
	llvm::BasicBlock *entry = &function->getEntryBlock();
	for (llvm::BasicBlock &block : *function)
	{
		llvm::Instruction *terminator = block.getTerminator();
		if (terminator == nullptr)
		{
			if (continuation != nullptr)
			{
				if (block.empty())
				{
					// Whatever branched to the empty block now goes straight to the continuation.
					block.replaceAllUsesWith(continuation);
					removed.push_back(&block);
				}
				else
				{
					llvm::BranchInst::Create(continuation, &block);
				}
			}
			else
			{
				CloseBodyBlock(block);
			}
			continue;
		}
		if (continuation != nullptr || terminator->getNumSuccessors() == 0)
		{
			continue;
		}
		llvm::BasicBlock *target = terminator->getSuccessor(0);
		// Stays true for a plain branch, which has one successor and skips the loop.
		bool single = true;
		for (unsigned i = 1; i < terminator->getNumSuccessors(); ++i)
		{
			single = single && terminator->getSuccessor(i) == target;
		}
		if (!single)
		{
			continue;
		}
		if (&block.front() == terminator)
		{
			/* The entry block stays: without it, whatever block follows it
			 * would become the function's first, not the branch's target. */
			if (&block == entry || target == &block)
			{
				// A block that branches to itself has no other target to forward its users to.
				continue;
			}
			// Chains collapse in either visiting order. For A to B to C, visiting A first sends
			// its users to B, and visiting B then sends them to C; visiting B first makes A branch
			// to C.
			terminator->eraseFromParent();
			block.replaceAllUsesWith(target);
			removed.push_back(&block);
		}
		else if (terminator->getNumOperands() > 1)
		{
			// A conditional branch whose successors are all the same block becomes a plain one,
			// dropping its use of the condition.
			terminator->eraseFromParent();
			llvm::BranchInst::Create(target, &block);
		}
	}
	// Erased after the walk, since erasing the current block inside the loop would invalidate its
	// iterator.
	for (llvm::BasicBlock *block : removed)
	{
		block->eraseFromParent();
	}
}
