/*
 * Coefficient update tasks. The end point is the entry block's first
 * barrier (or first call of a function that reaches one); a copy before
 * it whose addresses and count every work-item computes alike is done
 * once for the group by the task instead. The barrier itself stays: the
 * kernel's own work-items may still rely on it.
 *
 * A copy stays in the kernel when memory is written before it (moving it
 * to the task would read the memory before that write) and when it needs
 * a local-memory argument, whose address the task is not given.
 */
#include "passes/coeff_opt.h"

#include <llvm/ADT/SetVector.h>
#include <llvm/Analysis/CallGraph.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/ValueHandle.h>
#include <llvm/Transforms/Utils/Local.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/api_lookups.h"
#include "passes/call_graph_info.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "passes/preserved_analyses.h"
#include "target/qlu_intrinsics.h"

using namespace llvm;

namespace
{

const uint64_t MAX_SMALL_GROUP = 128;
const char BARRIER_NAME[] = "barrier";
const uint64_t LOCAL_MEMORY_FENCE = 1;

bool IsQluIntrinsicCall(const Instruction &instruction, QluIntrinsic which)
{
	auto *call = dyn_cast<CallBase>(&instruction);
	Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
	if (callee == nullptr)
		return false;
	Optional<QluIntrinsic> intrinsic = LookupQluIntrinsic(*callee);
	return intrinsic && *intrinsic == which;
}

/* The instructions (in dependency order) the value needs, when none of
 * them depends on the work-item: only arithmetic, casts and address
 * computations over arguments and constants. False otherwise. */
bool CollectUniformClosure(Value *value, const ValueToValueMapTy &mapped, SetVector<Instruction *> &closure)
{
	// An argument has one value for the whole group, hence the plain yes. A pointer into local
	// memory is refused, and with it whatever is computed from it, since the recursion passes the
	// refusal up.
	if (auto *argument = dyn_cast<Argument>(value))
	{
		auto *pointer = dyn_cast<PointerType>(argument->getType());
		return pointer == nullptr || pointer->getAddressSpace() != QLU_AS_LOCAL;
	}
	// Global variables are constants too, so a destination inside a module-scope local variable is
	// accepted here although a local pointer argument is not.
	if (isa<Constant>(value))
		return true;
	auto *instruction = dyn_cast<Instruction>(value);
	if (instruction == nullptr)
		return false;
	if (closure.count(instruction) || mapped.count(instruction))
		return true;
	// Loads, phis and calls end the walk with a refusal: a load may see changed memory, a phi
	// depends on the path taken, and a call may return a different value for each work-item.
	if (!isa<BinaryOperator>(instruction) && !isa<CastInst>(instruction) && !isa<GetElementPtrInst>(instruction) &&
	    !isa<CmpInst>(instruction) && !isa<SelectInst>(instruction))
		return false;
	for (Value *operand : instruction->operands())
		if (!CollectUniformClosure(operand, mapped, closure))
			return false;
	// Inserting after the operands gives the order that cloning relies on. For a GEP whose index
	// is a cast of `n * 4`, with n an argument, the set holds the multiplication, then the cast,
	// then the GEP. After a refusal the set may be partly filled, so the caller drops it.
	closure.insert(instruction);
	return true;
}

struct EndPointSearch
{
	Instruction *endPoint = nullptr;
	bool isBarrier = false;
};

// Walks only the entry block, so whatever precedes the end point is reached without a condition.
// The result is empty when the block holds no end point, when an indirect call might hide a
// barrier, or when a barrier has a constant fence other than 1.
EndPointSearch FindEndPoint(Function &function, ArrayRef<Function *> barriers, const CallGraph &graph,
                            PointerInfoCache &pointers)
{
	EndPointSearch search;
	for (Instruction &instruction : function.getEntryBlock())
	{
		auto *call = dyn_cast<CallBase>(&instruction);
		if (call == nullptr || isa<DbgInfoIntrinsic>(call))
			continue;
		Function *callee = call->getCalledFunction();
		if (callee == nullptr)
			return search;
		const StringRef base = GetDemangledBaseName(callee->getName(), false);
		if (base.startswith(COEFFICIENT_UPDATE_TASK_PREFIX))
			continue;
		if (base == BARRIER_NAME)
		{
			auto *fence = call->arg_size() > 0 ? dyn_cast<ConstantInt>(call->getArgOperand(0)) : nullptr;
			if (fence != nullptr && fence->getZExtValue() != LOCAL_MEMORY_FENCE)
				return search;
			search.endPoint = call;
			search.isBarrier = true;
			return search;
		}
		for (Function *barrier : barriers)
		{
			if (!callee->isDeclaration() && pointers.IsValueUsedInFunction(barrier, *callee, graph))
			{
				search.endPoint = call;
				return search;
			}
		}
	}
	return search;
}

bool WritesMemory(const Instruction &instruction)
{
	if (isa<StoreInst>(instruction) || isa<AtomicCmpXchgInst>(instruction) || isa<AtomicRMWInst>(instruction))
		return true;
	/* The task's own call runs ahead of everything the kernel does. */
	auto *call = dyn_cast<CallBase>(&instruction);
	if (call == nullptr ||
	    (call->getCalledFunction() != nullptr && IsCoefficientUpdateTaskName(*call->getCalledFunction())))
		return false;
	return instruction.mayWriteToMemory();
}

} // namespace

Instruction *GetOrCreateCoefficientUpdateTask(Function &function)
{
	// An existing task is reused and its first instruction returned, so new code lands ahead of
	// what the task already holds; in a fresh task that instruction is the `ret`.
	if (Function *task = GetCoefficientUpdateTask(function))
		return &task->getEntryBlock().front();
	Module &module = *function.getParent();
	LLVMContext &context = module.getContext();
	// The task has the kernel's signature, so argument i of one corresponds to argument i of the
	// other; the call made below and the mapping in ExtractCoefficientUpdates both depend on it.
	Function *task = Function::Create(function.getFunctionType(), function.getLinkage(),
	                                  COEFFICIENT_UPDATE_TASK_PREFIX + function.getName(), &module);
	BasicBlock *entry = BasicBlock::Create(context, "entry", task);
	Instruction *ret = ReturnInst::Create(context, entry);
	NamedMDNode *tasks = module.getOrInsertNamedMetadata(COEFFICIENT_UPDATE_TASKS_METADATA);
	tasks->addOperand(MDNode::get(context, {ValueAsMetadata::get(&function), ValueAsMetadata::get(task)}));
	SmallVector<Value *, 8> arguments;
	for (unsigned i = 0; i < function.arg_size(); ++i)
	{
		task->getArg(i)->setName(function.getArg(i)->getName());
		arguments.push_back(function.getArg(i));
	}
	CallInst::Create(task, arguments, "", &*function.getEntryBlock().getFirstInsertionPt());
	// Inlining would fold the task's body back into the kernel, where every work-item would run
	// it.
	task->addFnAttr(Attribute::NoInline);
	return ret;
}

void RemapOperands(Instruction *instruction, ValueToValueMapTy &map)
{
	for (Use &operand : instruction->operands())
	{
		auto found = map.find(operand.get());
		if (found != map.end())
			operand.set(found->second);
	}
}

bool ExtractCoefficientUpdates(Function &function, const APIInfo &api, const CallGraph &graph,
                               PointerInfoCache &pointers, bool forceTasks)
{
	if (function.isDeclaration() || api.Stage != SHADER_STAGE_COMPUTE)
		return false;
	if (!forceTasks)
	{
		// A product of 128 leaves the kernel as it is and 129 goes on; 0 goes on too, because the
		// test asks for at least 1.
		const uint64_t size = GetRequiredWorkGroupSizeProduct(api, function);
		if (size >= 1 && size <= MAX_SMALL_GROUP)
			return false;
	}
	bool changed = false;
	// A forced task is made before the end point is looked for, so it exists even if the kernel
	// has no barrier, and `changed` has to survive the early returns below.
	if (forceTasks && GetCoefficientUpdateTask(function) == nullptr)
	{
		GetOrCreateCoefficientUpdateTask(function);
		changed = true;
	}
	SmallVector<Function *, 2> barriers;
	for (Function &candidate : *function.getParent())
		if (GetDemangledBaseName(candidate.getName(), false) == BARRIER_NAME)
			barriers.push_back(&candidate);
	const EndPointSearch search = FindEndPoint(function, barriers, graph, pointers);
	if (search.endPoint == nullptr)
		return changed;

	ValueToValueMapTy map;
	SmallVector<std::pair<CallInst *, SetVector<Instruction *>>, 4> candidates;
	bool written = false;
	for (Instruction &instruction : function.getEntryBlock())
	{
		if (&instruction == search.endPoint)
			break;
		// Once `written` is set, no later copy qualifies. A copy that fails a test falls through
		// to the write check below, so it can itself hold back the copies after it; an accepted
		// one skips that check because it leaves the kernel.
		if (!written && IsQluIntrinsicCall(instruction, QluIntrinsic::asynccopy))
		{
			auto *call = cast<CallInst>(&instruction);
			Value *destination = call->getArgOperand(0);
			Value *source = call->getArgOperand(1);
			SetVector<Instruction *> closure;
			if (destination->getType()->getPointerAddressSpace() == QLU_AS_LOCAL &&
			    source->getType()->getPointerAddressSpace() != QLU_AS_LOCAL &&
			    CollectUniformClosure(destination, map, closure) && CollectUniformClosure(source, map, closure) &&
			    CollectUniformClosure(call->getArgOperand(2), map, closure))
			{
				candidates.emplace_back(call, std::move(closure));
				continue;
			}
		}
		written |= WritesMemory(instruction);
	}
	if (candidates.empty())
		return changed;

	Instruction *insertion = GetOrCreateCoefficientUpdateTask(function);
	Function *task = insertion->getFunction();
	for (unsigned i = 0; i < function.arg_size(); ++i)
		map[function.getArg(i)] = task->getArg(i);
	// The handles turn null when their instruction is erased. Originals that the kernel still uses
	// fail the dead-code test below and stay.
	SmallVector<WeakTrackingVH, 16> originals;
	for (auto &candidate : candidates)
	{
		// Closures list operands first, so by the time an instruction is cloned its operands have
		// their counterparts in the map. Two copies that share an address computation share one
		// clone: the second finds it in the map and skips it.
		for (Instruction *needed : candidate.second)
		{
			if (map.count(needed))
				continue;
			Instruction *clone = needed->clone();
			clone->insertBefore(insertion);
			map[needed] = clone;
			RemapOperands(clone, map);
			originals.push_back(needed);
		}
		CallInst *call = candidate.first;
		RemapOperands(call, map);
		// The call is about to leave the function, and no instruction may use a value from another
		// function, so the remaining users get a null value instead.
		if (!call->getType()->isVoidTy())
			call->replaceAllUsesWith(Constant::getNullValue(call->getType()));
		// Each move lands just before `insertion`, so the copies keep their order and stand after
		// the clones they use.
		call->moveBefore(insertion);
	}
	/* Users before the operands they free. */
	for (auto it = originals.rbegin(); it != originals.rend(); ++it)
		if (auto *original = dyn_cast_or_null<Instruction>(*it);
		    original != nullptr && isInstructionTriviallyDead(original))
			original->eraseFromParent();

	/* The task's call passes only what the task uses. */
	for (User *user : task->users())
		if (auto *call = dyn_cast<CallInst>(user); call != nullptr && call->getFunction() == &function)
			for (unsigned i = 0; i < task->arg_size(); ++i)
				if (task->getArg(i)->use_empty())
					call->setArgOperand(i, UndefValue::get(task->getArg(i)->getType()));
	return true;
}

PreservedAnalyses CoeffOptPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	const CallGraph &graph = *analyses.getResult<CallGraphInfoAnalysis>(module)->graph;
	PointerInfoCache pointers;
	pointers.Init(module, api);
	bool changed = false;
	// `|=` does not short-circuit, so each function is still processed after an earlier one has
	// changed.
	for (Function *entry : api.EntryPoints)
		changed |= ExtractCoefficientUpdates(*entry, api, graph, pointers, forceTasks);
	for (Function *kernel : api.Kernels)
		changed |= ExtractCoefficientUpdates(*kernel, api, graph, pointers, forceTasks);
	return PreservedAfterInstructionRewrite(changed);
}
