/*
 * Promotion of read-only memory to the constant address space. Reads of
 * constant memory may be served from a cache that writes elsewhere do not
 * update, so the read-only test is strict: it follows the pointer through
 * address computations, address-space casts and phis, and every user it
 * does not know to be a plain read disqualifies the pointer. A pointer
 * argument is also kept when it may alias a written argument.
 */
#include "passes/read_only_promotion.h"

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "glsl/irgen/replacement_queues.h"
#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/ir_patterns.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "passes/pointer_retyping.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

namespace
{

// Three passes move memory that is only read into the constant address space. Each collects its
// candidates first, then makes a constant-space counterpart (a cast of the argument, a copy of the
// global, a table holding the stored constant) and lets ReplacePointerWithRetyping rebuild the
// users on it. IsReadOnlyPointer decides for arguments and for globals not yet marked constant;
// the alloca pass has its own user test because it must admit one store. Values erased on the way
// are reported to the pass's PointerInfoCache.
const char SPILL_TO_CONSTANT_NAME[] = "spillToConstant";
const char CONSTANT_TABLE_NAME[] = "constTable";

// Null is looked for on the right only. With null as operand 0 the comparison is not recognised,
// and IsReadOnlyPointer then rejects the pointer.
bool IsNullComparison(const CmpInst &compare, const Value *pointer)
{
	return compare.getOperand(0) == pointer && isa<ConstantPointerNull>(compare.getOperand(1));
}

/* Moves the pointer's uses onto a new pointer, which the caller made from
 * the old one: the new pointer's own use of the old one is kept. */
void MovePointerUses(Value *oldPointer, Instruction *newPointer, PointerInfoCache &cache)
{
	// The new pointer is itself a user of the old one here, so without this placeholder it would
	// be rebuilt on itself with the rest. The undef has the old pointer's type, which keeps the
	// instruction well formed meanwhile.
	newPointer->setOperand(0, UndefValue::get(oldPointer->getType()));
	ReplacePointerWithRetyping(oldPointer, newPointer,
	                           [&](Value *erased) { cache.RemoveErasedPointerFromCache(erased); });
	newPointer->setOperand(0, oldPointer);
}

} // namespace

// The set records phis only and must be empty when a query starts: a phi already in it counts as
// read-only, so one left from a failed query would hide the write behind it. One unsuitable user
// anywhere in the walk makes the whole answer false.
bool IsReadOnlyPointer(Value *pointer, SmallPtrSetImpl<const Value *> &visited)
{
	for (User *user : pointer->users())
	{
		if (isa<LoadInst>(user))
			continue;
		if (auto *compare = dyn_cast<CmpInst>(user))
		{
			if (IsNullComparison(*compare, pointer))
				continue;
			return false;
		}
		if (auto *phi = dyn_cast<PHINode>(user))
		{
			// Skipping a phi seen before ends the recursion on loops. For p = phi(arg, q) with q a
			// GEP of p, the walk goes arg, p, q and back to p, where the insert reports a repeat.
			if (visited.insert(phi).second && !IsReadOnlyPointer(phi, visited))
				return false;
			continue;
		}
		// Operator matches constant expressions as well as instructions, and a global is often
		// addressed through a constant GEP or cast.
		auto *op = dyn_cast<Operator>(user);
		if (op != nullptr &&
		    (op->getOpcode() == Instruction::GetElementPtr || op->getOpcode() == Instruction::AddrSpaceCast))
		{
			if (op->getOperand(0) != pointer || !IsReadOnlyPointer(user, visited))
				return false;
			continue;
		}
		return false;
	}
	return true;
}

PreservedAnalyses PromoteReadOnlyArgsPass::run(Function &function, FunctionAnalysisManager &analyses)
{
	if (function.isDeclaration())
		return PreservedAnalyses::all();
	Module &module = *function.getParent();
	const uint32_t kind = GetModuleSourceKind(module);
	if (!IsEntryPoint(kind, function) && !(kind == API_KIND_OPENCL && IsEnqueuedKernel(function)) &&
	    !IsCoefficientUpdateTaskName(function))
		return PreservedAnalyses::all();

	PointerInfoCache cache;
	cache.InitForBaseQueries(module, kind);
	SmallVector<Argument *, 8> candidates;
	for (Argument &argument : function.args())
	{
		auto *pointer = dyn_cast<PointerType>(argument.getType());
		// Opaque pointers are left out because the cast built below needs the pointee type.
		if (argument.use_empty() || pointer == nullptr || pointer->isOpaque())
			continue;
		// A private pointer qualifies only with byval, where the memory is the callee's own copy
		// and not the caller's object.
		if (pointer->getAddressSpace() == QLU_AS_GLOBAL)
		{
			if ((kind == API_KIND_OPENCL && IsOpenCLTypeName(&argument)) || !cache.IsAddressOnlyObject(&argument))
				continue;
		}
		else if (pointer->getAddressSpace() != QLU_AS_PRIVATE || !argument.hasByValAttr())
			continue;
		candidates.push_back(&argument);
	}
	if (candidates.empty())
		return PreservedAnalyses::all();

	AAResults &aliases = analyses.getResult<AAManager>(function);
	auto mayAlias = [&](Argument *a, Argument *b)
	{
		// The locations are unbounded in both directions, since an access may lie at any offset
		// from the argument, negative ones included.
		return aliases.alias(MemoryLocation(b, LocationSize::beforeOrAfterPointer()),
		                     MemoryLocation(a, LocationSize::beforeOrAfterPointer())) != AliasResult::NoAlias;
	};
	auto readOnly = [&](Argument *argument)
	{
		SmallPtrSet<const Value *, 4> visited;
		return IsReadOnlyPointer(argument, visited);
	};
	SmallVector<Argument *, 8> aliasing;
	SmallVector<Argument *, 8> separate;
	for (Argument *candidate : candidates)
	{
		bool aliasesAny = false;
		bool aliasesWritten = false;
		for (Argument &other : function.args())
		{
			if (&other == candidate || !other.getType()->isPointerTy() || !mayAlias(candidate, &other))
				continue;
			aliasesAny = true;
			/* An argument outside the candidates is never promoted, so a
			 * write through it would not be seen by constant reads. */
			if (std::find(candidates.begin(), candidates.end(), &other) == candidates.end() && !readOnly(&other))
				aliasesWritten = true;
		}
		if (aliasesWritten)
			continue;
		(aliasesAny ? aliasing : separate).push_back(candidate);
	}
	SmallVector<Argument *, 16> promoted;
	// The aliasing group goes all or nothing: with A and B in it and a store through B, A stays
	// where it is although A itself is only read. For an empty group all_of is true and the append
	// adds nothing.
	if (std::all_of(aliasing.begin(), aliasing.end(), readOnly))
		promoted.append(aliasing.begin(), aliasing.end());
	for (Argument *candidate : separate)
		if (readOnly(candidate))
			promoted.push_back(candidate);
	if (promoted.empty())
		return PreservedAnalyses::all();

	for (Argument *argument : promoted)
	{
		Type *pointee = argument->getType()->getPointerElementType();
		// The start of the entry block dominates every use in the function, so one cast per
		// argument serves them all. The pointee type is kept; only the address space differs.
		auto *cast = CastInst::CreatePointerBitCastOrAddrSpaceCast(argument, PointerType::get(pointee, QLU_AS_CONSTANT),
		                                                           SPILL_TO_CONSTANT_NAME,
		                                                           &*function.getEntryBlock().getFirstInsertionPt());
		MovePointerUses(argument, cast, cache);
		function.removeParamAttr(argument->getArgNo(), Attribute::NoAlias);
	}
	PreservedAnalyses preserved = PreservedCFGAndAPIInfo();
	preserved.preserve<DominatorTreeAnalysis>();
	return preserved;
}

PreservedAnalyses GlobalPromoteReadOnlyPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	PointerInfoCache cache;
	cache.Init(module, api);
	bool changed = false;
	SmallVector<GlobalVariable *, 5> candidates;
	for (GlobalVariable &global : module.globals())
	{
		const unsigned space = global.getAddressSpace();
		// A weak definition may be replaced by another at link time, so what this module shows of
		// it is not decisive.
		if (global.use_empty() || global.hasWeakAnyLinkage() || space == QLU_AS_CONSTANT || space == QLU_AS_LOCAL ||
		    !cache.IsAddressOnlyObject(&global))
			continue;
		// A global already marked constant skips the walk over its uses; any other must pass it
		// and is then marked, which alone counts as a change.
		if (!global.isConstant())
		{
			SmallPtrSet<const Value *, 4> visited;
			if (!IsReadOnlyPointer(&global, visited))
				continue;
			global.setConstant(true);
			changed = true;
		}
		candidates.push_back(&global);
	}
	SmallVector<std::pair<GlobalVariable *, GlobalVariable *>, 5> replacements;
	for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
	{
		GlobalVariable *old = *it;
		// The address space is part of a global's type and cannot be changed in place, hence a new
		// global with the same initializer and thread-local mode.
		auto *copy = new GlobalVariable(module, old->getValueType(), true, GlobalValue::PrivateLinkage,
		                                old->hasInitializer() ? old->getInitializer() : nullptr, "", old,
		                                old->getThreadLocalMode(), QLU_AS_CONSTANT, false);
		copy->takeName(old);
		replacements.emplace_back(old, copy);
	}
	for (auto &pair : replacements)
	{
		// The copy does not use the old global, so its operand needs no parking as in
		// MovePointerUses.
		ReplacePointerWithRetyping(pair.first, pair.second,
		                           [&](Value *erased) { cache.RemoveErasedPointerFromCache(erased); });
		/* Nameless, the old global would still be an external symbol of
		 * the module; nothing uses it any more. */
		pair.first->removeDeadConstantUsers();
		// A global that still has uses must not be erased, so one with users left over stays in
		// the module.
		if (pair.first->use_empty())
			pair.first->eraseFromParent();
		changed = true;
	}
	return PreservedAfterInstructionRewrite(changed);
}

PreservedAnalyses AllocaPromoteReadOnlyPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	PointerInfoCache cache;
	cache.Init(module, api);
	SmallVector<std::pair<AllocaInst *, StoreInst *>, 4> candidates;
	for (Function &function : module)
	{
		if (function.isDeclaration())
			continue;
		for (Instruction &instruction : function.getEntryBlock())
		{
			auto *alloca = dyn_cast<AllocaInst>(&instruction);
			if (alloca == nullptr || alloca->isArrayAllocation())
				continue;
			Type *type = alloca->getAllocatedType();
			if (!(type->isStructTy() || type->isArrayTy()) || !IsNumericType(type))
				continue;
			StoreInst *fill = nullptr;
			bool qualifies = true;
			// The order of loads and the fill is not checked: a load that runs before the store
			// reads uninitialized memory, whose value is undefined, so the table's value is a
			// valid result for it too.
			for (User *user : alloca->users())
			{
				if (isa<LoadInst>(user))
					continue;
				auto *op = dyn_cast<Operator>(user);
				uint32_t uses = 0;
				if (op != nullptr && op->getOpcode() == Instruction::GetElementPtr && op->getOperand(0) == alloca &&
				    AreAllUsesLoads(user, uses))
					continue;
				auto *store = dyn_cast<StoreInst>(user);
				// Only one store may pass, and it must write to the alloca's own address. A second
				// store, or one that stores the address itself as its value, falls through and
				// disqualifies the alloca.
				if (store != nullptr && fill == nullptr && store->getPointerOperand() == alloca &&
				    isa<Constant>(store->getValueOperand()) && store->isSimple())
				{
					fill = store;
					continue;
				}
				qualifies = false;
				break;
			}
			if (qualifies && fill != nullptr)
				candidates.emplace_back(alloca, fill);
		}
	}
	if (candidates.empty())
		return PreservedAnalyses::all();

	DenseMap<Constant *, GlobalVariable *> tables;
	SmallVector<std::pair<AllocaInst *, GlobalVariable *>, 4> replacements;
	for (auto &candidate : candidates)
	{
		auto *value = cast<Constant>(candidate.second->getValueOperand());
		// The reference points into the map, so assigning it records the table. Two allocas filled
		// with the same constant share one table.
		GlobalVariable *&table = tables[value];
		if (table == nullptr)
			table = new GlobalVariable(module, candidate.first->getAllocatedType(), true, GlobalValue::PrivateLinkage,
			                           value, CONSTANT_TABLE_NAME, nullptr, GlobalValue::NotThreadLocal,
			                           QLU_AS_CONSTANT, false);
		// This has to be read before the store is erased. An alloca with the fill as its single
		// use has no reader to move; with the fill and one load it has two uses and is queued for
		// replacement.
		const bool onlyUse = candidate.first->hasOneUse();
		// The fill must go before the uses move, or it would be rebuilt as a store into constant
		// memory.
		candidate.second->eraseFromParent();
		if (!onlyUse)
			replacements.emplace_back(candidate.first, table);
	}
	for (auto &pair : replacements)
	{
		if (!pair.second->hasName())
			pair.second->takeName(pair.first);
		ReplacePointerWithRetyping(pair.first, pair.second,
		                           [&](Value *erased) { cache.RemoveErasedPointerFromCache(erased); });
	}
	// This point is reached only with at least one candidate, whose store has been erased, so the
	// module has changed for certain.
	return PreservedCFGAndAPIInfo();
}
