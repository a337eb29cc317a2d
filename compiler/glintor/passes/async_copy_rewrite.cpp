/*
 * Rewrite to asynchronous copy. In a kernel of a one-dimensional group of
 * at most 128 work-items, each work-item copying its own element from
 * global into local memory is the whole group copying a block: the store
 * becomes one llvm.qlu.asynccopy of the group's elements, from the
 * addresses of local id 0. Every work-item must reach the store, so a
 * store under divergent control stays.
 */
#include <llvm/Analysis/DivergenceAnalysis.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/replacement_queues.h"
#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/expression_rewrites.h"
#include "passes/ir_rewrite.h"
#include "passes/pass_wrappers.h"
#include "target/qlu_intrinsics.h"

using namespace llvm;

namespace
{

const uint32_t MAX_GROUP_WIDTH = 128;

/* The group width, or 0 when the function does not qualify. */
uint32_t QualifyingGroupWidth(Function &function)
{
	const Module &module = *function.getParent();
	const uint32_t kind = GetModuleSourceKind(module);
	if (kind != API_KIND_OPENCL &&
	    !((kind == API_KIND_GLSL || kind == API_KIND_SPIRV) && GetShaderStage(module) == SHADER_STAGE_COMPUTE))
		return 0;
	if (!IsEntryPoint(kind, function))
		return 0;
	uint32_t x = 0, y = 0, z = 0;
	if (!GetWorkGroupSize(kind, function, x, y, z) || y != 1 || z != 1 || x < 1 || x > MAX_GROUP_WIDTH)
		return 0;
	return x;
}

unsigned PointerAddressSpace(Type *type)
{
	return type->getScalarType()->getPointerAddressSpace();
}

/* Every work-item reaches the block when no block it depends on branches
 * on a divergent value. */
bool ReachedByWholeGroup(BasicBlock *block, PostDominatorTree &tree, DivergenceInfo &divergence)
{
	for (BasicBlock &candidate : *block->getParent())
	{
		Instruction *terminator = candidate.getTerminator();
		if (terminator == nullptr || terminator->getNumSuccessors() < 2 || tree.properlyDominates(block, &candidate))
			continue;
		bool controls = false;
		for (BasicBlock *successor : successors(&candidate))
			controls |= tree.dominates(block, successor);
		if (!controls)
			continue;
		Value *condition = nullptr;
		if (auto *branch = dyn_cast<BranchInst>(terminator); branch != nullptr && branch->isConditional())
			condition = branch->getCondition();
		else if (auto *choice = dyn_cast<SwitchInst>(terminator))
			condition = choice->getCondition();
		if (condition == nullptr || divergence.isDivergent(*condition))
			return false;
	}
	return true;
}

} // namespace

bool RunRewriteToAsyncCopy(Function &function, PostDominatorTree &tree, DivergenceInfo &divergence)
{
	const uint32_t width = QualifyingGroupWidth(function);
	if (width == 0)
		return false;
	Module &module = *function.getParent();
	bool changed = false;
	InstructionEraseQueue stores;
	for (BasicBlock &block : function)
	{
		for (Instruction &instruction : block)
		{
			auto *store = dyn_cast<StoreInst>(&instruction);
			if (store == nullptr || !store->isSimple() ||
			    PointerAddressSpace(store->getPointerOperandType()) != QLU_AS_LOCAL)
				continue;
			auto *load = dyn_cast<LoadInst>(store->getValueOperand());
			if (load == nullptr || !load->hasOneUse() ||
			    PointerAddressSpace(load->getPointerOperandType()) != QLU_AS_GLOBAL)
				continue;
			auto *source = dyn_cast<GetElementPtrInst>(load->getPointerOperand());
			auto *destination = dyn_cast<GetElementPtrInst>(store->getPointerOperand());
			unsigned sourceIndex = 0, destinationIndex = 0;
			if (source == nullptr || destination == nullptr || !source->getType()->isPointerTy() ||
			    !destination->getType()->isPointerTy() || !FindWorkItemIndex(divergence, source, sourceIndex) ||
			    !FindWorkItemIndex(divergence, destination, destinationIndex) ||
			    !ReachedByWholeGroup(&block, tree, divergence))
				continue;
			Function *copy = GetQluIntrinsicDeclaration(module, QluIntrinsic::asynccopy,
			                                            {destination->getType(), source->getType()});
			if (copy == nullptr)
				continue;
			Value *localStart = BuildWorkGroupStartGep(divergence, destination, destinationIndex);
			Value *globalStart = BuildWorkGroupStartGep(divergence, source, sourceIndex);
			Value *count = ConstantInt::get(Type::getInt32Ty(module.getContext()), width);
			CallInst *call = CallInst::Create(copy, {localStart, globalStart, count}, "", store);
			CopyInstructionMetadata(store, call);
			stores.Add(store);
			changed = true;
		}
	}
	return changed;
}
