/*
 * ForceMediumPrecisionPass. The slice of each value stored to the output
 * space is walked backwards through operands (never through address
 * computations); a load from anything but uniform or input memory, or a
 * call of a private function, leaves the function unmarked. Marked
 * instructions end the walk along their path: they are already medium
 * precision, and so is what another pass chose for their operands.
 * The slice is marked in the order it was first met, so that one input
 * always gives one output.
 */
#include <deque>

#include <llvm/ADT/SetVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "passes/api_info.h"
#include "passes/call_graph_info.h"
#include "passes/ir_patterns.h"
#include "passes/medium_precision_passes.h"
#include "target/medium_precision.h"

using namespace llvm;

namespace
{

const unsigned OUTPUT_ADDRESS_SPACE = 15;
const unsigned UNIFORM_ADDRESS_SPACE = 10;
const unsigned INPUT_ADDRESS_SPACE = 14;

unsigned PointerAddressSpace(const Value *pointer)
{
	auto *type = dyn_cast<PointerType>(pointer->getType()->getScalarType());
	return type != nullptr ? type->getAddressSpace() : 0;
}

/* Returns whether it marked anything. */
bool ForceMediumPrecision(Function &function)
{
	std::deque<Value *> queue;
	for (Instruction &instruction : instructions(function))
		if (auto *store = dyn_cast<StoreInst>(&instruction))
			if (PointerAddressSpace(store->getPointerOperand()) == OUTPUT_ADDRESS_SPACE)
				queue.push_back(store->getValueOperand());
	SetVector<Instruction *> slice;
	while (!queue.empty())
	{
		auto *instruction = dyn_cast<Instruction>(queue.front());
		queue.pop_front();
		if (instruction == nullptr || HasMediumPrecision(*instruction) || slice.count(instruction) != 0)
			continue;
		if (auto *call = dyn_cast<CallInst>(instruction))
		{
			Function *callee = call->getCalledFunction();
			if (callee != nullptr && callee->hasPrivateLinkage())
				return false;
		}
		if (auto *load = dyn_cast<LoadInst>(instruction))
		{
			const unsigned space = PointerAddressSpace(load->getPointerOperand());
			if (space != UNIFORM_ADDRESS_SPACE && space != INPUT_ADDRESS_SPACE)
				return false;
		}
		slice.insert(instruction);
		for (Value *operand : instruction->operands())
			if (!isa<Constant>(operand) && !operand->getType()->isPtrOrPtrVectorTy())
				queue.push_back(operand);
	}
	bool marked = false;
	for (Instruction *instruction : slice)
	{
		if (IsFloatOperation(*instruction))
		{
			SetMediumPrecision(*instruction, true);
			marked = true;
		}
	}
	return marked;
}

PreservedAnalyses PreservedAfterMarking(bool marked)
{
	if (!marked)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	preserved.preserve<APIInfoAnalysis>();
	preserved.preserve<CallGraphInfoAnalysis>();
	return preserved;
}

} // namespace

PreservedAnalyses ForceMediumPrecisionPass::run(Function &function, FunctionAnalysisManager &)
{
	return PreservedAfterMarking(ForceMediumPrecision(function));
}

PreservedAnalyses ForceMediumPrecisionPass::run(Module &module, ModuleAnalysisManager &)
{
	bool marked = false;
	for (Function &function : module)
		if (!function.isDeclaration())
			marked |= ForceMediumPrecision(function);
	return PreservedAfterMarking(marked);
}
