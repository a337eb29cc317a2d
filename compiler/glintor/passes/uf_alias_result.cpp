/*
 * Answers alias and mod/ref queries from address spaces, from the objects pointers are based on,
 * and from the name or body of a called function. Queries on locations alone compare spaces first
 * and then base objects. For a call, the checks run in a fixed order: the unpredictable
 * attachment, constant barrier flags, the callee's body if it has one, and last the table of
 * intrinsic names. Body walks are cached per callee in the result object, and its invalidate
 * functions drop them. An undecided query ends in MayAlias, ModRef or false, which leaves room for
 * other analyses to sharpen it.
 */
#include "passes/uf_alias_result.h"

#include <mutex>

#include <llvm/ADT/StringMap.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "passes/target_analyses.h"

using namespace llvm;

/* The wide buffer space holds pointers into global memory. */
static const unsigned QLU_AS_WIDE_BUFFER = QLU_AS_LAYOUT_FIRST;
/* Steps through which the underlying object of a location is searched. */
static const unsigned UNDERLYING_OBJECT_STEPS = 6;
/* A callee carrying this attachment may touch anything. */
static const char *const UNPREDICTABLE_METADATA = "unpredictable";
/* Both present: the module's defined functions reach memory only through
 * their parameters and the values they name. */
static const char *const NO_ADDRESS_SPACE_CAST_METADATA = "ModRef.NoAddressSpaceCast";
static const char *const NO_FUNCTION_RETURNING_POINTER_METADATA = "ModRef.NoFunctionRetruningPtr";
/* Barrier and fence flags: bit 0 local memory, bit 1 global memory. */
static const char *const BARRIER_NAME = "barrier";
static const char *const MEM_FENCE_NAME = "mem_fence";
static const uint64_t LOCAL_FENCE_ONLY = 1;
static const uint64_t GLOBAL_FENCE_ONLY = 2;
// Flags above this value, like flags that are not constant, get no shortcut.
static const uint64_t LARGEST_FENCE_FLAGS = 15;
/* Intrinsic names are cut at the first "_" or "." from this position on. */
static const size_t INTRINSIC_NAME_CUT_START = 5;

namespace
{

// The kinds run from the strongest promise to none. "Its spaces" means the address spaces of the
// declared pointer parameters, "its objects" the very values passed as arguments.
enum IntrinsicMemoryKind
{
	INTRINSIC_TOUCHES_NOTHING = 0,
	INTRINSIC_TOUCHES_ITS_SPACES = 1,
	INTRINSIC_TOUCHES_ITS_OBJECTS = 2,
	INTRINSIC_TOUCHES_ANYTHING = 3,
};

struct IntrinsicMemoryRow
{
	const char *name;
	IntrinsicMemoryKind kind;
};

// Keys are names already cut, so a row with "_" or "." after the "ZUL::" prefix could never be
// found. A row marked as touching anything gives the same ModRef answer as a name without a row.
const IntrinsicMemoryRow INTRINSIC_MEMORY_TABLE[] = {
	{"ZUL::AnchorPtr", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::GenerateZOutput", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::GetImageTexelAddress", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::GetViewIndexFragment", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::GetViewIndexVertex", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::ImageLevels", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::ImageFmt", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::ImageSamples", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::InterPolate", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::PatchConst", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::PixelPack", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::PixelUnpack", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::Sample", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::SampleLOD", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::SamplerMinMaxEn", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::SaveFragDepth", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::SaveLinkOutFragDepth", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::SaveLinkOutSampleMask", INTRINSIC_TOUCHES_NOTHING},
	{"ZUL::Atomic", INTRINSIC_TOUCHES_ITS_SPACES},
	{"ZUL::ConstantBufferIndex", INTRINSIC_TOUCHES_ITS_SPACES},
	{"ZUL::LoadWithOffset", INTRINSIC_TOUCHES_ITS_SPACES},
	{"ZUL::SaveSampleMask", INTRINSIC_TOUCHES_ITS_SPACES},
	{"ZUL::StoreWithOffset", INTRINSIC_TOUCHES_ITS_SPACES},
	{"ZUL::AnchorVal", INTRINSIC_TOUCHES_ITS_OBJECTS},
	{"ZUL::EmitVertex", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::EndPrimitive", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::EmitStreamVertex", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::EndStreamPrimitive", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::GetMiscTimer", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::GetTRPIsProtected", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::GetTrueHalf", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::MOVVI", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::SPVBarrier", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::SPVtargetRead", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::subgroupBallot", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::subgroupElect", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::subgroupEqual", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::subgroupShuffle", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::TexelAtomic", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::TexelStore", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::TexWrite", INTRINSIC_TOUCHES_ANYTHING},
	{"ZUL::UpdateSamplePosition", INTRINSIC_TOUCHES_ANYTHING},
};

// The map is filled once, under call_once, so threads may ask for it at the same time; afterwards
// it is only read.
const StringMap<IntrinsicMemoryKind> &IntrinsicMemoryKinds()
{
	static StringMap<IntrinsicMemoryKind> kinds;
	static std::once_flag built;
	std::call_once(built,
	               []
	               {
					   for (const IntrinsicMemoryRow &row : INTRINSIC_MEMORY_TABLE)
						   kinds.try_emplace(row.name, row.kind);
				   });
	return kinds;
}

// The scalar type is taken first so that a vector of pointers works too. The value must be a
// pointer or such a vector.
unsigned AddressSpaceOf(const Value *pointer)
{
	return pointer->getType()->getScalarType()->getPointerAddressSpace();
}

// Goes by the parameter types the callee declares, not by the arguments of a particular call.
bool HasPointerParameterIn(const Function *callee, unsigned space)
{
	for (Type *parameter : callee->getFunctionType()->params())
		if (parameter->isPointerTy() && parameter->getPointerAddressSpace() == space)
			return true;
	return false;
}

// Whether a function is an entry point depends on the source kind of its module. Globals, allocas
// and arguments of ordinary functions all give false.
bool IsEntryArgument(const Value *value)
{
	const auto *argument = dyn_cast<Argument>(value);
	if (argument == nullptr)
		return false;
	const Function &function = *argument->getParent();
	return IsEntryPoint(GetModuleSourceKind(*function.getParent()), function);
}

/* Adds the value and, for constant expressions, what they are built of. */
void AddUsedValue(const Value *value, DenseSet<const Value *> &used)
{
	SmallVector<const Value *, 8> pending{value};
	while (!pending.empty())
	{
		const Value *current = pending.pop_back_val();
		// The result set doubles as the visited set, so a shared subexpression is opened once.
		// Opening them matters because an instruction may name a global only inside a constant
		// getelementptr or cast.
		if (!used.insert(current).second)
			continue;
		if (const auto *expression = dyn_cast<ConstantExpr>(current))
			for (const Value *operand : expression->operands())
				pending.push_back(operand);
	}
}

} // namespace

AliasResult UFAliasResult::alias(const MemoryLocation &a, const MemoryLocation &b, AAQueryInfo &)
{
	const unsigned spaceA = AddressSpaceOf(a.Ptr);
	const unsigned spaceB = AddressSpaceOf(b.Ptr);
	const bool globalAndWideBuffer = (spaceA == QLU_AS_GLOBAL && spaceB == QLU_AS_WIDE_BUFFER) ||
	                                 (spaceA == QLU_AS_WIDE_BUFFER && spaceB == QLU_AS_GLOBAL);
	// Two different named spaces settle the query at once, for example local against private. A
	// generic pointer may point into another space, so it proves nothing here.
	if (spaceA != spaceB && spaceA != QLU_AS_GENERIC && spaceB != QLU_AS_GENERIC && !globalAndWideBuffer)
		return AliasResult::NoAlias;
	const Value *baseA = GetUniquePointerBase(const_cast<Value *>(a.Ptr));
	const Value *baseB = GetUniquePointerBase(const_cast<Value *>(b.Ptr));
	// One common base does not mean one address, since the offsets may differ; that comparison is
	// left to other analyses.
	if (baseA == nullptr || baseB == nullptr || baseA == baseB)
		return AliasResult::MayAlias;
	const bool globalA = isa<GlobalVariable>(baseA);
	const bool globalB = isa<GlobalVariable>(baseB);
	/* Only an entry function's arguments are objects of their own: another
	 * function may be handed the address of a program-scope global. */
	if ((globalA && globalB) || (globalA && IsEntryArgument(baseB)) || (globalB && IsEntryArgument(baseA)))
		return AliasResult::NoAlias;
	// Two entry arguments also end here, because the same buffer may be bound to both.
	return AliasResult::MayAlias;
}

bool UFAliasResult::pointsToConstantMemory(const MemoryLocation &location, AAQueryInfo &, bool)
{
	// If the step limit ends the search early, the object is merely an intermediate pointer, and
	// the tests below judge that pointer instead of its origin.
	const Value *object = getUnderlyingObject(location.Ptr, UNDERLYING_OBJECT_STEPS);
	// The space is taken from the underlying object, not from the location, so constant memory is
	// still recognised after a cast to another space.
	if (object->getType()->isPtrOrPtrVectorTy() && AddressSpaceOf(object) == QLU_AS_CONSTANT)
		return true;
	if (const auto *global = dyn_cast<GlobalVariable>(object))
		return global->isConstant();
	// Read-only alone covers just the accesses through this argument. Only together with noalias
	// does it rule out a write through another pointer while the kernel runs.
	if (const auto *argument = dyn_cast<Argument>(object))
		return argument->getParent()->getCallingConv() == CallingConv::SPIR_KERNEL && argument->hasNoAliasAttr() &&
		       argument->onlyReadsMemory();
	return false;
}

// Walks the callee's body and, by recursion, those of the defined functions it calls, then stores
// the merged result under the callee.
const UFAliasResult::CalleeSummary &UFAliasResult::Summarise(const Function *callee)
{
	std::unique_ptr<CalleeSummary> &entry = calleeSummaries[callee];
	if (entry != nullptr)
		return *entry;
	auto summary = std::make_unique<CalleeSummary>();
	/* A call cycle (not allowed in these programs) is answered safely: a
	 * callee met again while being summarised counts as unknown. */
	entry = std::make_unique<CalleeSummary>();
	entry->callsUnknown = true;
	for (const Instruction &instruction : instructions(callee))
	{
		for (const Value *operand : instruction.operands())
			AddUsedValue(operand, summary->usedValues);
		const auto *call = dyn_cast<CallBase>(&instruction);
		if (call == nullptr || isa<DbgInfoIntrinsic>(call))
			continue;
		const Function *target = call->getCalledFunction();
		// Such an intrinsic adds no memory effect, and its operands have already been recorded
		// above.
		if (target != nullptr && target->isIntrinsic() && target->doesNotAccessMemory())
			continue;
		if (target == nullptr || target->isDeclaration())
		{
			summary->callsUnknown = true;
			continue;
		}
		// This reference survives growth of the map, because the map holds pointers to summaries
		// and not the summaries themselves.
		const CalleeSummary &inner = Summarise(target);
		summary->callsUnknown |= inner.callsUnknown;
		summary->usedValues.insert(inner.usedValues.begin(), inner.usedValues.end());
	}
	// The slot is looked up again because a recursive call may have inserted entries and moved the
	// map's storage, which would leave the earlier reference dangling.
	std::unique_ptr<CalleeSummary> &slot = calleeSummaries[callee];
	slot = std::move(summary);
	return *slot;
}

ModRefInfo UFAliasResult::DefinedCalleeModRef(const Function *callee, const Value *pointer, unsigned space)
{
	const Module &module = *callee->getParent();
	// Without both markers a callee could obtain a pointer by a cast or from a returned value, so
	// its parameters and used values would prove nothing.
	if (module.getNamedMetadata(NO_ADDRESS_SPACE_CAST_METADATA) == nullptr ||
	    module.getNamedMetadata(NO_FUNCTION_RETURNING_POINTER_METADATA) == nullptr)
		return ModRefInfo::ModRef;
	// A parameter in the same space might point at the location. This cheap test comes before the
	// body has to be walked.
	if (HasPointerParameterIn(callee, space))
		return ModRefInfo::ModRef;
	const CalleeSummary &summary = Summarise(callee);
	if (summary.callsUnknown || summary.usedValues.contains(pointer))
		return ModRefInfo::ModRef;
	return ModRefInfo::NoModRef;
}

ModRefInfo UFAliasResult::getModRefInfo(const CallBase *call, const MemoryLocation &location, AAQueryInfo &)
{
	/* An indirect call may reach anything. */
	const Function *callee = call->getCalledFunction();
	if (callee == nullptr)
		return ModRefInfo::ModRef;
	// Comes before all other tests, so the attachment overrides even the barrier flags and the
	// table.
	if (callee->getMetadata(UNPREDICTABLE_METADATA) != nullptr)
		return ModRefInfo::ModRef;
	StringRef name = GetDemangledBaseName(callee->getName(), false);
	const unsigned space = AddressSpaceOf(location.Ptr);

	if ((name == BARRIER_NAME || name == MEM_FENCE_NAME) && call->arg_size() > 0)
		if (const auto *flags = dyn_cast<ConstantInt>(call->getArgOperand(0));
		    flags != nullptr && flags->getValue().ule(LARGEST_FENCE_FLAGS))
		{
			// Only a flag set with exactly one of the two bits helps. The value 3 orders both
			// memories, matches neither test below and goes on to the general handling.
			const uint64_t value = flags->getZExtValue();
			if (value == GLOBAL_FENCE_ONLY && (space == QLU_AS_PRIVATE || space == QLU_AS_LOCAL))
				return ModRefInfo::NoModRef;
			if (value == LOCAL_FENCE_ONLY && (space == QLU_AS_PRIVATE || space == QLU_AS_GLOBAL))
				return ModRefInfo::NoModRef;
		}

	// A function with a body is judged by that body, even if its name also has a row in the table.
	if (!callee->isDeclaration())
		return DefinedCalleeModRef(callee, location.Ptr, space);
	if (callee->isIntrinsic())
		return ModRefInfo::ModRef;

	// The search starts behind "ZUL::", so "ZUL::Sample_x" would be looked up as "ZUL::Sample". A
	// name without a separator stays whole, which keeps "ZUL::SampleLOD" a separate key.
	StringRef tableName = name.substr(0, name.find_first_of("_.", INTRINSIC_NAME_CUT_START));
	const StringMap<IntrinsicMemoryKind> &kinds = IntrinsicMemoryKinds();
	auto row = kinds.find(tableName);
	if (row == kinds.end())
		return ModRefInfo::ModRef;
	switch (row->second)
	{
	case INTRINSIC_TOUCHES_NOTHING:
		return ModRefInfo::NoModRef;
	case INTRINSIC_TOUCHES_ITS_SPACES:
		// An intrinsic with only global pointer parameters, for instance, is taken not to touch a
		// local location.
		return HasPointerParameterIn(callee, space) ? ModRefInfo::ModRef : ModRefInfo::NoModRef;
	case INTRINSIC_TOUCHES_ITS_OBJECTS:
		if (isa<GlobalVariable>(location.Ptr) || isa<AllocaInst>(location.Ptr))
			return is_contained(call->args(), location.Ptr) ? ModRefInfo::ModRef : ModRefInfo::NoModRef;
		// Any other pointer may lead into an argument's object without being in the argument list
		// itself, so nothing is excluded.
		return ModRefInfo::ModRef;
	case INTRINSIC_TOUCHES_ANYTHING:
		break;
	}
	return ModRefInfo::ModRef;
}

UFAliasResult UFAliasAnalysis::run(Function &function, FunctionAnalysisManager &)
{
	// The result keeps a pointer to the module's data layout and so must not outlive the module.
	return UFAliasResult(function.getParent()->getDataLayout());
}

UFAliasResult UFModuleAliasAnalysis::run(Module &module, ModuleAnalysisManager &)
{
	return UFAliasResult(module.getDataLayout());
}
