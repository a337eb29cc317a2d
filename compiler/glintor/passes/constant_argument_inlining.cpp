/*
 * Constant-argument inlining: the body of InlineAnalysisPass
 * (pass_wrappers.h). A call is inlined when the callee has a binary operator
 * all of whose parameter operands the call passes as constants, so that the
 * operator folds once inlined. The call counts of InlineFunctionsPass decide
 * the rest.
 */
#include <cstdint>

#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "passes/pass_wrappers.h"

using namespace llvm;

/* Calls with more arguments than this are never inlined here. */
static const unsigned MAX_EXAMINED_ARGUMENTS = 7;

/* Binary operator of the callee to the parameter positions among its
 * direct operands. */
using ParameterUseMap = MapVector<Instruction *, uint64_t>;

static void BuildParameterUseMap(Function &function, ParameterUseMap &map)
{
	for (Argument &argument : function.args())
	{
		if (argument.getArgNo() >= 64)
			break;
		for (User *user : argument.users())
			if (auto *binary = dyn_cast<BinaryOperator>(user))
				map[binary] |= uint64_t(1) << argument.getArgNo();
	}
}

bool RunConstantArgumentInlining(Module &module)
{
	/* Only the calls of the function at hand read its map: one map serves
	 * every function in turn, built at its first call. */
	ParameterUseMap uses;
	SmallVector<CallInst *, 16> selected;
	for (Function &function : module)
	{
		bool built = false;
		for (User *user : function.users())
		{
			auto *call = dyn_cast<CallInst>(user);
			/* A function is not inlined into itself. */
			if (call == nullptr || call->getCalledFunction() != &function || call->getFunction() == &function)
				continue;
			if (call->arg_size() > MAX_EXAMINED_ARGUMENTS)
				continue;
			uint64_t constants = 0;
			for (unsigned i = 0; i < call->arg_size(); ++i)
				if (isa<Constant>(call->getArgOperand(i)))
					constants |= uint64_t(1) << i;

			if (!built)
			{
				uses.clear();
				BuildParameterUseMap(function, uses);
				built = true;
			}
			for (auto &entry : uses)
			{
				if ((entry.second & ~constants) == 0)
				{
					selected.push_back(call);
					break;
				}
			}
		}
	}
	for (CallInst *call : selected)
	{
		InlineFunctionInfo info;
		InlineFunction(*call, info, nullptr, false, nullptr);
	}
	return !selected.empty();
}
