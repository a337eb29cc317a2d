/*
 * The pointer facts of one module, memoised.
 */
#include "passes/pointer_info.h"

#include <algorithm>
#include <vector>

#include <llvm/Analysis/CallGraph.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/call_graph_info.h"
#include "passes/compile_failure.h"
#include "passes/ir_rewrite.h"

using namespace llvm;

const char *const RECURSION_NOT_ALLOWED = "Function recursion is not allowed in OpenCL";

const char *const LOAD_WITH_OFFSET = "ZUL::LoadWithOffset";
const char *const STORE_WITH_OFFSET = "ZUL::StoreWithOffset";
static const char *const ANCHOR_PREFIX = "ZUL::Anchor";
static const char *const SPV_BARRIER = "ZUL::SPVBarrier";
static const char *const LLVM_INTRINSIC_PREFIX = "llvm.";
static const char *const NON_ESCAPING_CALLEES[] = {"printf", "__rsDebug"};
// These are compared as prefixes of the demangled name, so work_group_reduce_add matches through
// work_group_reduce_. The names in NON_ESCAPING_CALLEES must match in full.
static const char *const WORK_GROUP_SYNC_PREFIXES[] = {"work_group_all",     "work_group_any",   "work_group_broadcast",
                                                       "work_group_reduce_", "work_group_scan_", "barrier"};
/* Execution scopes of a barrier that span more than a sub-group. */
static const uint64_t WIDE_BARRIER_SCOPES[] = {0, 1, 2, 5};
/* A work-group of at most this many items synchronises without help. */
static const uint64_t SMALL_WORK_GROUP_ITEMS = 128;

static const unsigned ADDRESS_SPACE_PRIVATE = 0;
static const unsigned ADDRESS_SPACE_GLOBAL = 1;
static const unsigned ADDRESS_SPACE_LOCAL = 3;

// Must run before any query on a module. The memo tables are keyed by that module's values and
// functions, so all six are emptied before the new module's facts are copied in.
void PointerInfoCache::Init(Module &module, const APIInfo &api)
{
	spaceClasses.clear();
	globalUses.clear();
	escapes.clear();
	baseObjects.clear();
	rootObjects.clear();
	privateSizes.clear();
	sourceKind = api.ApiKind;
	entryFunctions = api.EntryPoints;
	enqueuedKernels = api.EnqueuedKernels;
	InitAddressSpaceInfo(addressSpaceInfo, module);
}

// Enough for GetPointerBaseObject, which consults only the source kind. The entry-point and
// enqueued-kernel sets stay as a default APIInfo has them, and GetRootMemoryObject reads those.
void PointerInfoCache::InitForBaseQueries(Module &module, uint32_t apiKind)
{
	APIInfo none;
	none.ApiKind = apiKind;
	Init(module, none);
}

// `known` tells an address space without a class from a real answer. The caller can then look
// further back along the pointer instead of taking the 0.
static uint32_t ClassOfAddressSpace(unsigned addressSpace, bool &known)
{
	known = true;
	switch (addressSpace)
	{
	case ADDRESS_SPACE_GLOBAL:
		return POINTER_CLASS_GLOBAL;
	case ADDRESS_SPACE_PRIVATE:
		return POINTER_CLASS_PRIVATE;
	case ADDRESS_SPACE_LOCAL:
		return POINTER_CLASS_LOCAL;
	default:
		known = false;
		return 0;
	}
}

// The scalar type is used so that a vector of pointers answers like one pointer. A value that is
// no pointer reports the private space.
static unsigned AddressSpaceOf(const Value *value)
{
	auto *pointer = dyn_cast<PointerType>(value->getType()->getScalarType());
	return pointer != nullptr ? pointer->getAddressSpace() : ADDRESS_SPACE_PRIVATE;
}

// Looks through casts of the callee, so a call to a bitcast function is still recognised. The
// walks that compare getCalledOperand() directly do not count such a call.
static const Function *DirectCallee(const CallBase *call)
{
	return dyn_cast<Function>(call->getCalledOperand()->stripPointerCasts());
}

// The result is a set of class bits joined by OR over every origin found. A phi of an alloca in
// space 0 and a global in space 1 gives the private and global bits together; 0 means no class was
// found.
uint32_t PointerInfoCache::ClassifyPointerAddressSpaces(Value *value)
{
	auto memo = spaceClasses.find(value);
	if (memo != spaceClasses.end())
		return memo->second;

	uint32_t result = 0;
	auto *op = dyn_cast<Operator>(value);
	unsigned opcode = op != nullptr ? op->getOpcode() : 0;
	if (auto *argument = dyn_cast<Argument>(value))
	{
		/* Zero first, so that arguments passed round a call cycle end. */
		spaceClasses[value] = 0;
		Function *function = argument->getParent();
		for (User *user : function->users())
		{
			auto *call = dyn_cast<CallBase>(user);
			// A function can also be used as data, for example as an argument of another call.
			// Only a call of the function itself binds this parameter, and it must pass enough
			// arguments to reach its position.
			if (call == nullptr || call->getCalledOperand() != function || call->arg_size() <= argument->getArgNo())
				continue;
			result |= ClassifyPointerAddressSpaces(call->getArgOperand(argument->getArgNo()));
		}
	}
	else if (opcode == Instruction::AddrSpaceCast || isa<LoadInst>(value))
	{
		// The source's own address space decides first: a cast from space 3 is local without a
		// further walk. Only a space without a class sends the search to the source's origin. For
		// a load, this classifies the memory read from, not the pointer that was loaded.
		Value *source = op->getOperand(0);
		bool known = false;
		result = ClassOfAddressSpace(AddressSpaceOf(source), known);
		if (!known)
			result = ClassifyPointerAddressSpaces(source);
	}
	else if (opcode == Instruction::GetElementPtr || opcode == Instruction::BitCast)
		result = ClassifyPointerAddressSpaces(op->getOperand(0));
	else if (auto *select = dyn_cast<SelectInst>(value))
		result = ClassifyPointerAddressSpaces(select->getTrueValue()) |
		         ClassifyPointerAddressSpaces(select->getFalseValue());
	else if (auto *phi = dyn_cast<PHINode>(value))
	{
		// A loop phi can reach itself through its back edge. The provisional 0 ends that recursion
		// and adds no bit to the OR.
		spaceClasses[value] = 0;
		for (Value *incoming : phi->incoming_values())
			result |= ClassifyPointerAddressSpaces(incoming);
	}
	else
	{
		/* Allocas, globals, call results and constants: their own space. */
		bool known = false;
		result = ClassOfAddressSpace(AddressSpaceOf(value), known);
	}
	spaceClasses[value] = result;
	return result;
}

static bool BaseNameStartsWith(const CallBase *call, StringRef prefix)
{
	const Function *callee = DirectCallee(call);
	return callee != nullptr && callee->hasName() && GetDemangledBaseName(callee->getName(), false).startswith(prefix);
}

// For GLSL and SPIR-V, a base that is itself a load is replaced by the base of the address it
// loads from, so a pointer loaded from a slot inside a global resolves to that global. This step
// is taken once, not repeated for a chain of loads. A null result is memoised as well.
Value *PointerInfoCache::GetPointerBaseObject(Value *pointer)
{
	auto memo = baseObjects.find(pointer);
	if (memo != baseObjects.end())
		return memo->second;
	Value *base = GetUniquePointerBase(pointer);
	if (base != nullptr && (sourceKind == API_KIND_GLSL || sourceKind == API_KIND_SPIRV))
	{
		if (auto *load = dyn_cast<LoadInst>(base))
			base = GetUniquePointerBase(load->getPointerOperand());
		else if (auto *call = dyn_cast<CallBase>(base))
		{
			// The offset helpers stand for a load and a store: the address is argument 0 of the
			// first and argument 1 of the second.
			if (BaseNameStartsWith(call, LOAD_WITH_OFFSET) && call->arg_size() > 0)
				base = GetUniquePointerBase(call->getArgOperand(0));
			else if (BaseNameStartsWith(call, STORE_WITH_OFFSET) && call->arg_size() > 1)
				base = GetUniquePointerBase(call->getArgOperand(1));
		}
	}
	baseObjects[pointer] = base;
	return base;
}

// Call this while the value still exists, since its type is read here. A later value allocated at
// the same address would otherwise be given the old base.
void PointerInfoCache::RemoveErasedPointerFromCache(Value *value)
{
	if (value->getType()->isPointerTy())
		baseObjects.erase(value);
}

// True when the base is an argument, global or alloca and the uses reached from `value` only
// address memory. The walk starts at `value` itself, not at its base.
bool PointerInfoCache::IsAddressOnlyObject(Value *value)
{
	Value *object = GetPointerBaseObject(value);
	if (object == nullptr || !(isa<Argument>(object) || isa<GlobalVariable>(object) || isa<AllocaInst>(object)))
		return false;
	VisitedSet visited;
	return HasOnlyAddressUses(value, object, visited);
}

// The caller has already narrowed the user to a load, store, compare-exchange or atomicrmw, and
// the final return relies on that. The operand number matters because a store may hold the pointer
// as the value stored rather than as its address.
static bool IsAddressOperand(const Use &use)
{
	const User *user = use.getUser();
	unsigned operand = use.getOperandNo();
	if (isa<LoadInst>(user))
		return operand == LoadInst::getPointerOperandIndex();
	if (isa<StoreInst>(user))
		return operand == StoreInst::getPointerOperandIndex();
	if (isa<AtomicCmpXchgInst>(user))
		return operand == AtomicCmpXchgInst::getPointerOperandIndex();
	return operand == AtomicRMWInst::getPointerOperandIndex();
}

// Carries the address-only test into a callee. If one site passes the object as argument 0 and
// another passes a different object there, the lists are {0} and {}, and the answer is false
// because the parameter would stand for two objects.
bool PointerInfoCache::ParametersAreAddressOnly(Function *callee, Value *object, VisitedSet &visited)
{
	/* The positions that carry the object must agree at every call site. */
	bool first = true;
	SmallVector<unsigned, 4> positions;
	for (User *user : callee->users())
	{
		auto *site = dyn_cast<CallBase>(user);
		if (site == nullptr || site->getCalledOperand() != callee)
			continue;
		SmallVector<unsigned, 4> here;
		for (unsigned i = 0; i < site->arg_size(); ++i)
		{
			Value *argument = site->getArgOperand(i);
			if (argument->getType()->isPointerTy() && GetPointerBaseObject(argument) == object)
				here.push_back(i);
		}
		if (first)
			positions = here;
		else if (positions != here)
			return false;
		first = false;
	}
	for (unsigned position : positions)
	{
		// An argument in the variable part of a call has no parameter whose uses could be
		// followed.
		if (position >= callee->arg_size())
			return false;
		Argument *parameter = callee->getArg(position);
		// A parameter already visited is skipped, which ends recursion between functions; its
		// first visit delivers the verdict.
		if (visited.insert(parameter).second && !HasOnlyAddressUses(parameter, object, visited))
			return false;
	}
	return true;
}

bool PointerInfoCache::HasOnlyAddressUses(Value *value, Value *object, VisitedSet &visited)
{
	for (Use &use : value->uses())
	{
		User *user = use.getUser();
		if (isa<LoadInst>(user) || isa<StoreInst>(user) || isa<AtomicCmpXchgInst>(user) || isa<AtomicRMWInst>(user))
		{
			if (!IsAddressOperand(use))
				return false;
			continue;
		}
		// Constant expressions matter for globals, whose address computations are often constants
		// rather than instructions. A user already visited is not walked again, so phi cycles end.
		bool passesThrough = isa<GetElementPtrInst>(user) || isa<BitCastInst>(user) || isa<SelectInst>(user) ||
		                     isa<PHINode>(user) || (isa<ConstantExpr>(user) && user->getType()->isPointerTy());
		if (passesThrough)
		{
			if (visited.insert(user).second && !HasOnlyAddressUses(user, object, visited))
				return false;
			continue;
		}
		if (auto *call = dyn_cast<CallBase>(user))
		{
			// The callee must be named directly; an indirect call or one through a cast fails the
			// test. Intrinsics are accepted without looking at their operands.
			auto *callee = dyn_cast<Function>(call->getCalledOperand());
			if (callee == nullptr)
				return false;
			if (callee->getName().startswith(LLVM_INTRINSIC_PREFIX) || !visited.insert(call).second)
				continue;
			if (!ParametersAreAddressOnly(callee, object, visited))
				return false;
			continue;
		}
		// Any other user, such as a return, a comparison or a conversion to an integer, uses the
		// pointer as a value.
		return false;
	}
	return true;
}

// Climbs from a parameter to the argument passed for it until it meets a global, an alloca or a
// parameter of an entry point or enqueued kernel. If main passes its alloca to f and f passes it
// on to g, the root of g's parameter is that alloca. Null means the climb ended early, for
// instance at an object that is not address-only.
Value *PointerInfoCache::GetRootMemoryObject(Value *value)
{
	Value *candidate = GetPointerBaseObject(value);
	SmallVector<Value *, 8> walked;
	SmallPtrSet<Value *, 8> seen;
	Value *root = nullptr;
	// The `seen` set ends the climb when recursive calls lead back to a parameter already passed.
	while (candidate != nullptr && seen.insert(candidate).second)
	{
		walked.push_back(candidate);
		if (!IsAddressOnlyObject(candidate))
			break;
		if (isa<GlobalVariable>(candidate) || isa<AllocaInst>(candidate))
		{
			root = candidate;
			break;
		}
		auto *argument = dyn_cast<Argument>(candidate);
		if (argument == nullptr)
			break;
		auto memo = rootObjects.find(argument);
		if (memo != rootObjects.end())
		{
			root = memo->second;
			break;
		}
		Function *function = argument->getParent();
		if (entryFunctions.count(function) != 0 || enqueuedKernels.count(function) != 0)
		{
			root = candidate;
			break;
		}
		CallBase *site = nullptr;
		for (User *user : function->users())
		{
			auto *call = dyn_cast<CallBase>(user);
			if (call != nullptr && call->getCalledOperand() == function)
			{
				site = call;
				break;
			}
		}
		if (site == nullptr || site->arg_size() <= argument->getArgNo())
			break;
		candidate = GetPointerBaseObject(site->getArgOperand(argument->getArgNo()));
	}
	// Every base met on the way shares the outcome, null included, so a later climb can stop at
	// the first of these arguments it meets.
	for (Value *base : walked)
		rootObjects[base] = root;
	return root;
}

// Follows the global through constant expressions and constant aggregates to the instructions
// using them, but not through other globals. The graph is not part of the memo key, so an answer
// holds for the graph given on the first query.
bool PointerInfoCache::IsValueUsedInFunction(Value *global, const Function &function, const CallGraph &graph)
{
	auto key = std::make_pair(static_cast<const Value *>(global), &function);
	auto memo = globalUses.find(key);
	if (memo != globalUses.end())
		return memo->second;
	bool used = false;
	std::vector<const Value *> pending(1, global);
	SmallPtrSet<const Value *, 16> seen;
	while (!used && !pending.empty())
	{
		const Value *next = pending.back();
		pending.pop_back();
		for (const User *user : next->users())
		{
			if (auto *instruction = dyn_cast<Instruction>(user))
			{
				const Function *home = instruction->getFunction();
				if (home == &function || IsFunctionReachable(graph, function, *home))
				{
					used = true;
					break;
				}
			}
			else if (isa<Constant>(user) && !isa<GlobalValue>(user) && seen.insert(user).second)
				pending.push_back(user);
		}
	}
	globalUses[key] = used;
	return used;
}

bool PointerInfoCache::MayPointerEscape(Value *value)
{
	auto memo = escapes.find(value);
	if (memo != escapes.end())
		return memo->second;
	// Arguments and call results are taken to escape without a walk, since they come from outside
	// the code their uses would show.
	bool result = true;
	if (!isa<Argument>(value) && !isa<CallBase>(value))
	{
		VisitedSet visited;
		result = HasEscapingUse(value, visited);
	}
	escapes[value] = result;
	return result;
}

bool PointerInfoCache::HasEscapingUse(Value *value, VisitedSet &visited)
{
	// A value seen before adds nothing: its first visit reports any escape, and cycles of uses end
	// here.
	if (!visited.insert(value).second)
		return false;
	for (User *user : value->users())
	{
		if (auto *cast = dyn_cast<CastInst>(user))
		{
			Type *from = cast->getSrcTy();
			Type *to = cast->getDestTy();
			if (!from->isPointerTy() || !to->isPointerTy() ||
			    GetInnermostElementType(from)->getPrimitiveSizeInBits() !=
			        GetInnermostElementType(to)->getPrimitiveSizeInBits())
				return true;
			if (HasEscapingUse(cast, visited))
				return true;
			continue;
		}
		if (isa<LoadInst>(user) || isa<ExtractElementInst>(user) || isa<ExtractValueInst>(user))
			continue;
		if (auto *store = dyn_cast<StoreInst>(user))
		{
			if (store->getPointerAddressSpace() == ADDRESS_SPACE_PRIVATE)
				return true;
			continue;
		}
		if (isa<ReturnInst>(user))
			return true;
		if (isa<PHINode>(user) || isa<SelectInst>(user))
		{
			if (GetUniquePointerBase(user) == nullptr)
				return true;
			continue;
		}
		if (auto *call = dyn_cast<CallBase>(user))
		{
			const Function *callee = DirectCallee(call);
			if (callee == nullptr || !callee->hasName())
				return true;
			StringRef base = GetDemangledBaseName(callee->getName(), false);
			// The demangled name must equal a listed one; any other callee, intrinsics included,
			// counts as an escape.
			if (std::find(std::begin(NON_ESCAPING_CALLEES), std::end(NON_ESCAPING_CALLEES), base) ==
			    std::end(NON_ESCAPING_CALLEES))
				return true;
			continue;
		}
		// Remaining users, such as address computations, are judged by their own uses.
		if (HasEscapingUse(user, visited))
			return true;
	}
	return false;
}

// Finds the deepest private use along any call path, not the sum of all callees. With no parameter
// sum, an alloca of 4 dwords, a call needing 6 and a second alloca of 8 give 4, then 4 + 6 = 10,
// then 12, so the result is 12.
uint32_t PointerInfoCache::GetPrivateMemorySizeInDwords(Function *function)
{
	auto memo = privateSizes.find(function);
	if (memo != privateSizes.end())
		return memo->second;
	/* Zero while the function is walked, so a cycle of calls ends. */
	privateSizes[function] = 0;

	uint32_t best = 0;
	// The parameter sum is a floor for the result; `running` still starts from 0.
	if (sourceKind == API_KIND_GLSL)
		for (Argument &parameter : function->args())
			if (auto *pointer = dyn_cast<PointerType>(parameter.getType()))
				best += addressSpaceInfo.GetTypeSizeInDwords(pointer->getPointerElementType());
	uint32_t running = 0;
	for (Instruction &instruction : instructions(function))
	{
		if (auto *alloca = dyn_cast<AllocaInst>(&instruction))
		{
			// Only allocas with some use beyond plain addressing are counted.
			if (!IsAddressOnlyObject(alloca))
			{
				running += addressSpaceInfo.GetTypeSizeInDwords(alloca->getAllocatedType());
				best = std::max(best, running);
			}
			continue;
		}
		auto *call = dyn_cast<CallBase>(&instruction);
		if (call == nullptr)
			continue;
		auto *callee = dyn_cast<Function>(call->getCalledOperand());
		if (callee == nullptr)
			continue;
		// A direct self-call is reported and the walk goes on. A longer cycle does not meet this
		// test and ends at the provisional 0.
		if (callee == function)
		{
			ReportCompileFailure(RECURSION_NOT_ALLOWED);
			continue;
		}
		if (!callee->getName().startswith(ANCHOR_PREFIX))
			best = std::max(best, running + GetPrivateMemorySizeInDwords(callee));
	}
	privateSizes[function] = best;
	return best;
}

// Looks at each direct call of the barrier in the module, whichever function holds it. Only a
// constant scope counts: 2 qualifies, 3 does not.
static bool IsWideBarrierCall(const Function &barrier)
{
	for (const User *user : barrier.users())
	{
		auto *call = dyn_cast<CallBase>(user);
		if (call == nullptr || call->getCalledOperand() != &barrier || call->arg_size() == 0)
			continue;
		auto *scope = dyn_cast<ConstantInt>(call->getArgOperand(0));
		// getZExtValue requires a value that fits 64 bits, so the width is tested first.
		if (scope != nullptr && scope->getValue().getActiveBits() <= 64 &&
		    std::find(std::begin(WIDE_BARRIER_SCOPES), std::end(WIDE_BARRIER_SCOPES), scope->getZExtValue()) !=
		        std::end(WIDE_BARRIER_SCOPES))
			return true;
	}
	return false;
}

bool PointerInfoCache::RequiresLargeWorkGroupSync(const Function &function, const CallGraph &graph)
{
	if (IsCoefficientUpdateTaskName(function))
		return false;
	uint32_t x = 0;
	uint32_t y = 0;
	uint32_t z = 0;
	// An unknown size becomes 0 items, which fails the lower bound below, so the reachable
	// functions are still searched.
	if (!GetWorkGroupSize(sourceKind, function, x, y, z))
		x = y = z = 0;
	// Widened before multiplying, as 65536 * 65536 would wrap to 0 in 32 bits. A group of 8 x 8 x
	// 2 = 128 items returns early; 8 x 8 x 3 = 192 goes on to the search.
	uint64_t items = uint64_t(x) * y * z;
	if (items >= 1 && items <= SMALL_WORK_GROUP_ITEMS)
		return false;
	for (Function *reached : CollectReachableFunctions(graph, function))
	{
		// Only functions without a body are matched by name, so this must be asked while the
		// synchronising built-ins are still declarations.
		if (!reached->isDeclaration())
			continue;
		StringRef base = GetDemangledBaseName(reached->getName(), false);
		for (const char *prefix : WORK_GROUP_SYNC_PREFIXES)
			if (base.startswith(prefix))
				return true;
		if (base.startswith(SPV_BARRIER) && IsWideBarrierCall(*reached))
			return true;
	}
	return false;
}
