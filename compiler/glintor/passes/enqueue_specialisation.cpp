/*
 * Enqueue function specialisation. The enqueue functions that device-side
 * enqueue calls ("::ZUL:KernelEnqueue...") take the child kernel's
 * identity in their "kernelID" parameter; every call site gets the copy
 * made for its identity and passes undef in its place. A call whose
 * identity is not a constant (nor a global value) keeps calling the
 * general function: its value could not stand in the copy's body.
 */
#include "passes/enqueue_specialisation.h"

#include <llvm/ADT/MapVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "passes/ir_rewrite.h"

using namespace llvm;

namespace
{

const char ENQUEUE_FUNCTION_PREFIX[] = "::ZUL:KernelEnqueue";
const char KERNEL_ID_NAME[] = "kernelID";
const char CONSTANT_ARGUMENT_SUFFIX[] = "ConstProp";

} // namespace

Function *CloneWithConstantArgument(Function &function, unsigned index, Value *value)
{
	Function *clone = CloneFunctionWithSuffix(function, CONSTANT_ARGUMENT_SUFFIX);
	if (index < clone->arg_size())
		clone->getArg(index)->replaceAllUsesWith(value);
	return clone;
}

PreservedAnalyses DuplicateEnqueuersPass::run(Module &module, ModuleAnalysisManager &)
{
	SmallVector<Function *, 4> enqueuers;
	for (Function &function : module)
		if (function.getName().startswith(ENQUEUE_FUNCTION_PREFIX) && !function.isDeclaration())
			enqueuers.push_back(&function);
	bool changed = false;
	for (Function *enqueuer : enqueuers)
	{
		Argument *kernelID = nullptr;
		for (Argument &argument : enqueuer->args())
			if (argument.getName() == KERNEL_ID_NAME)
			{
				kernelID = &argument;
				break;
			}
		if (kernelID == nullptr || kernelID->use_empty())
			continue;
		const unsigned position = kernelID->getArgNo();
		SmallVector<CallInst *, 8> calls;
		for (User *user : enqueuer->users())
			if (auto *call = dyn_cast<CallInst>(user);
			    call != nullptr && call->getCalledOperand() == enqueuer && call->arg_size() > position)
				calls.push_back(call);
		MapVector<Value *, Function *> copies;
		for (CallInst *call : calls)
		{
			Value *identity = call->getArgOperand(position);
			if (!isa<Constant>(identity))
				continue;
			Function *&copy = copies[identity];
			if (copy == nullptr)
				copy = specialise(*enqueuer, position, identity);
			call->setCalledFunction(copy);
			call->setArgOperand(position, UndefValue::get(identity->getType()));
			changed = true;
		}
	}
	if (!changed)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	return preserved;
}
