/*
 * Merging of escaping constant globals. A constant global whose address is
 * used dynamically needs a buffer of its own; globals of one innermost
 * element type can share one instead, as members of a structure. Groups and
 * their members keep the module's order (first seen first), so the merged
 * layout does not depend on where the globals happen to live in memory.
 * Strings are never merged, and neither is a global whose address does not
 * escape (its loads are resolved statically). The old globals stay without
 * uses for the dead-global cleanup.
 */
#include "passes/global_merge.h"

#include <llvm/ADT/MapVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"

using namespace llvm;

namespace
{

bool IsStringConstant(const Constant *initializer)
{
	auto *data = dyn_cast<ConstantDataArray>(initializer);
	return data != nullptr && data->getElementType()->isIntegerTy(8);
}

bool IsCandidate(GlobalVariable &global, PointerInfoCache &pointers)
{
	return global.getAddressSpace() == QLU_AS_CONSTANT && global.isConstant() && global.hasInitializer() &&
	       !IsStringConstant(global.getInitializer()) && pointers.MayPointerEscape(&global);
}

void MergeGroup(Module &module, ArrayRef<GlobalVariable *> group)
{
	SmallVector<Type *, 4> types;
	SmallVector<Constant *, 4> initializers;
	for (GlobalVariable *global : group)
	{
		initializers.push_back(global->getInitializer());
		types.push_back(global->getInitializer()->getType());
	}
	StructType *type = StructType::get(module.getContext(), types, false);
	auto *merged =
		new GlobalVariable(module, type, true, GlobalValue::InternalLinkage, ConstantStruct::get(type, initializers),
	                       "MergedGlobal", nullptr, GlobalValue::NotThreadLocal, QLU_AS_CONSTANT, false);
	Type *i32 = Type::getInt32Ty(module.getContext());
	for (size_t i = 0; i < group.size(); ++i)
	{
		Constant *indices[] = {ConstantInt::get(i32, 0), ConstantInt::get(i32, i)};
		group[i]->replaceAllUsesWith(ConstantExpr::getInBoundsGetElementPtr(type, merged, indices));
	}
}

} // namespace

PreservedAnalyses QTSGlobalMergePass::run(Module &module, ModuleAnalysisManager &analyses)
{
	PointerInfoCache pointers;
	pointers.Init(module, *analyses.getResult<APIInfoAnalysis>(module));
	MapVector<Type *, SmallVector<GlobalVariable *, 4>> groups;
	for (GlobalVariable &global : module.globals())
	{
		if (IsCandidate(global, pointers))
			groups[GetInnermostElementType(global.getInitializer()->getType())].push_back(&global);
	}
	bool changed = false;
	for (auto &group : groups)
	{
		if (group.second.size() < 2)
			continue;
		MergeGroup(module, group.second);
		changed = true;
	}
	if (!changed)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	return preserved;
}
