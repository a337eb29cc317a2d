/*
 * Pass support utilities. The stored-value walk follows a pointer through
 * every instruction that passes it on (address arithmetic, casts, phis,
 * selects) and into callees at the same parameter position; it stops at
 * loads and at stores of the pointer itself. Each use is visited once, so
 * phi cycles and recursive calls end.
 */
#include "passes/pass_support.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "builtins/builtin_mangling.h"

namespace
{

const char kImageArraySize[] = "get_image_array_size";

} // namespace

llvm::Function *GetImageArraySizeFunction(llvm::Module &module, llvm::Type *imageType)
{
	const llvm::StringRef wanted(kImageArraySize, sizeof(kImageArraySize) - 1);
	for (llvm::Function &function : module)
	{
		if (!function.isDeclaration() || function.arg_empty())
		{
			continue;
		}
		MangledNameInfo name;
		ParseMangledName(name, &function);
		if (name.baseName.startswith(wanted) && function.getArg(0)->getType() == imageType)
		{
			return &function;
		}
	}
	const MangledParameter parameter = {imageType, false};
	llvm::Type *result = module.getDataLayout().getIntPtrType(module.getContext(), 0);
	return GetOrDeclareBuiltinFunction(&module, wanted.data(), wanted.size(), &parameter, 1, result, {});
}

void CollectValuesStoredThrough(llvm::Value *pointer, llvm::SetVector<llvm::Value *> &values)
{
	llvm::SmallVector<llvm::Use *, 16> worklist;
	llvm::SmallPtrSet<llvm::Use *, 16> visited;
	auto pushUses = [&](llvm::Value *value)
	{
		for (llvm::Use &use : value->uses())
		{
			if (visited.insert(&use).second)
			{
				worklist.push_back(&use);
			}
		}
	};
	pushUses(pointer);
	while (!worklist.empty())
	{
		llvm::Use *use = worklist.pop_back_val();
		llvm::User *user = use->getUser();
		if (llvm::isa<llvm::LoadInst>(user))
		{
			continue;
		}
		if (auto *store = llvm::dyn_cast<llvm::StoreInst>(user))
		{
			if (use->getOperandNo() == llvm::StoreInst::getPointerOperandIndex())
			{
				values.insert(store->getValueOperand());
			}
			continue;
		}
		if (auto *call = llvm::dyn_cast<llvm::CallBase>(user))
		{
			/* Only a known callee's declared parameters lead anywhere: an
			 * indirect call, a variadic position or the callee operand
			 * itself give nothing to follow. */
			llvm::Function *callee = call->getCalledFunction();
			if (callee != nullptr && call->isArgOperand(use))
			{
				const unsigned position = call->getArgOperandNo(use);
				if (position < callee->arg_size())
				{
					pushUses(callee->getArg(position));
				}
			}
			continue;
		}
		pushUses(user);
	}
}

bool RemoveDeadConstantUsers(llvm::Value *value)
{
	/* A constant may use the value twice (a structure of two copies) and
	 * must be destroyed once; a global alias is a constant user that can
	 * only be erased, never destroyed, so it is left to its owner. */
	llvm::SmallVector<llvm::Constant *, 8> dead;
	llvm::SmallPtrSet<llvm::Constant *, 8> seen;
	for (llvm::User *user : value->users())
	{
		auto *constant = llvm::dyn_cast<llvm::Constant>(user);
		if (constant != nullptr && !llvm::isa<llvm::GlobalValue>(constant) && constant->use_empty() &&
		    seen.insert(constant).second)
		{
			dead.push_back(constant);
		}
	}
	for (auto it = dead.rbegin(); it != dead.rend(); ++it)
	{
		(*it)->destroyConstant();
	}
	return !dead.empty();
}
