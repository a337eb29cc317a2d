/*
 * Replaces the image and sampler handles passed to image builtins by the function argument or
 * constant they were loaded from. The pass walks the calls of each declared builtin and traces the
 * handle back through stack slots, unwritten globals and sampler initialiser calls. Pairs of
 * reload and source are collected first and applied together at the end, so the use lists being
 * walked are not changed by the replacement. For samplers that passed through a slot, the debug
 * declaration is turned into a debug value on the way.
 */
#include "passes/image_stack_slots.h"

#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"

using namespace llvm;

namespace
{

const size_t IMAGE_NAME_LENGTH = 10; /* "read_image", "get_image_" */
const char SAMPLER_INITIALISER[] = "__translate_sampler_initializer";
// A read_image builtin with this many parameters is taken to have its sampler as argument 1.
const unsigned READ_WITH_SAMPLER_PARAMETERS = 3;

bool IsImageBuiltin(StringRef base)
{
	if (base.size() < IMAGE_NAME_LENGTH)
		return false;
	return base.startswith("read_image") || (base.size() > IMAGE_NAME_LENGTH && base.startswith("write_image")) ||
	       base.startswith("get_image_");
}

/*
 * The argument or constant a handle comes from, or null. A reload from a
 * stack slot records the slot. Only a global that is constant, or never
 * stored to, is known to still hold its initialiser when the handle is read.
 */
Value *FindHandleSource(Value *value, AllocaInst **slot, unsigned depth = 0);

// Follows the address through casts and element pointers and accepts nothing but loads from it.
// Storing the address itself also fails the test, since whoever reloads it could write through it.
bool NeverStoredTo(GlobalVariable &global)
{
	SmallVector<const Value *, 8> pending{&global};
	SmallPtrSet<const Value *, 8> seen{&global};
	while (!pending.empty())
	{
		const Value *pointer = pending.pop_back_val();
		for (const User *user : pointer->users())
		{
			if (isa<LoadInst>(user))
				continue;
			if (auto *store = dyn_cast<StoreInst>(user))
			{
				if (store->getPointerOperand() == pointer || store->getValueOperand() == pointer)
					return false;
				continue;
			}
			if ((isa<BitCastOperator>(user) || isa<GEPOperator>(user) || isa<AddrSpaceCastOperator>(user)) &&
			    seen.insert(user).second)
			{
				pending.push_back(user);
				continue;
			}
			/* Any other use may write through the pointer. */
			return false;
		}
	}
	return true;
}

/* Handles pass through few steps; the bound keeps a cycle of loads and
 * stores through one slot from recursing without end. */
const unsigned MAX_TRACE_DEPTH = 64;

// A reload of %s.addr leads to the slot, the slot's users to the store of %s, and the store to its
// value operand, the argument %s, which is returned. Each of these steps adds one to the depth.
Value *FindHandleSource(Value *value, AllocaInst **slot, unsigned depth)
{
	if (depth > MAX_TRACE_DEPTH)
		return nullptr;
	if (isa<ConstantInt>(value) || isa<Argument>(value))
		return value;
	if (!isa<Instruction>(value))
		return nullptr;
	if (auto *store = dyn_cast<StoreInst>(value))
		return FindHandleSource(store->getValueOperand(), slot, depth + 1);
	if (auto *load = dyn_cast<LoadInst>(value))
	{
		Value *pointer = load->getPointerOperand();
		if (auto *alloca = dyn_cast<AllocaInst>(pointer))
			*slot = alloca;
		if (auto *global = dyn_cast<GlobalVariable>(pointer))
		{
			if (global->hasInitializer() && (global->isConstant() || NeverStoredTo(*global)))
				return global->getInitializer();
			return nullptr;
		}
		for (User *user : pointer->users())
		{
			// Another reload says nothing about what the slot holds, and following it would only
			// lead back to this loop.
			if (isa<LoadInst>(user))
				continue;
			if (Value *source = FindHandleSource(user, slot, depth + 1))
				return source;
		}
		return nullptr;
	}
	if (auto *call = dyn_cast<CallInst>(value))
	{
		// A sampler built from an integer constant is traced to that constant through the
		// initialiser's first argument.
		Function *callee = call->getCalledFunction();
		if (callee != nullptr && callee->isDeclaration() && callee->getName() == SAMPLER_INITIALISER &&
		    call->arg_size() > 0)
			return FindHandleSource(call->getArgOperand(0), slot, depth + 1);
	}
	return nullptr;
}

/* The slot's debug declaration now describes the constant it held. */
void DescribeSlotAsValue(AllocaInst &slot, Value *source)
{
	// The getIfExists lookups create no metadata, so a slot without debug information is left as
	// it is.
	auto *wrapper = LocalAsMetadata::getIfExists(&slot);
	if (wrapper == nullptr)
		return;
	auto *asValue = MetadataAsValue::getIfExists(slot.getContext(), wrapper);
	if (asValue == nullptr)
		return;
	for (User *user : asValue->users())
	{
		auto *declare = dyn_cast<DbgDeclareInst>(user);
		if (declare == nullptr)
			continue;
		Module &module = *declare->getModule();
		Function *dbgValue = Intrinsic::getDeclaration(&module, Intrinsic::dbg_value);
		// A debug value takes value, variable and expression, so only the address operand of the
		// declaration is exchanged.
		Value *operands[] = {MetadataAsValue::get(slot.getContext(), ValueAsMetadata::get(source)),
		                     declare->getArgOperand(1), declare->getArgOperand(2)};
		CallInst *replacement = CallInst::Create(dbgValue, operands, "", declare);
		replacement->setDebugLoc(declare->getDebugLoc());
		// Erasing the declaration alters the user list being walked, so the loop must end here.
		declare->eraseFromParent();
		return;
	}
}

} // namespace

PreservedAnalyses LowerImageStackSlotsPass::run(Module &module, ModuleAnalysisManager &)
{
	ValueReplacementList replacements;
	/* A reload that several calls read is replaced once. */
	SmallPtrSet<Value *, 16> recorded;
	auto record = [&](Value *reload, Value *source)
	{
		// A handle that is already an argument traces to itself and needs nothing. A source of
		// another type, such as the integer behind an opaque sampler, cannot stand in for the
		// reload and is dropped.
		if (source != reload && source->getType() == reload->getType() && recorded.insert(reload).second)
			replacements.Add(reload, source);
	};
	for (Function &builtin : module)
	{
		// A function with a body is ordinary code even if its name looks like a builtin.
		if (!builtin.isDeclaration() || !IsImageBuiltin(GetDemangledBaseName(builtin.getName(), false)))
			continue;
		const bool withSampler = GetDemangledBaseName(builtin.getName(), false).startswith("read_image") &&
		                         builtin.arg_size() == READ_WITH_SAMPLER_PARAMETERS;
		for (Use &use : builtin.uses())
		{
			auto *call = dyn_cast<CallInst>(use.getUser());
			// The use must be the callee itself; a call that merely passes the builtin's address
			// as an argument is skipped.
			if (call == nullptr || call->getCalledOperand() != &builtin || call->arg_size() == 0)
				continue;
			AllocaInst *imageSlot = nullptr;
			Value *image = call->getArgOperand(0);
			Value *source = FindHandleSource(image, &imageSlot);
			if (source != nullptr)
				record(image, source);
			if (!withSampler)
				continue;
			AllocaInst *samplerSlot = nullptr;
			Value *sampler = call->getArgOperand(1);
			source = FindHandleSource(sampler, &samplerSlot);
			if (source == nullptr)
				continue;
			if (samplerSlot != nullptr)
				DescribeSlotAsValue(*samplerSlot, source);
			record(sampler, source);
		}
	}
	if (replacements.pairs.empty())
		return PreservedAnalyses::all();
	ApplyValueReplacements(replacements);
	PreservedAnalyses preserved;
	// Only operands and debug intrinsics change, so the blocks and branches stay as they were.
	preserved.preserveSet<CFGAnalyses>();
	preserved.preserve<APIInfoAnalysis>();
	return preserved;
}
