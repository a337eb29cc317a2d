/*
 * Turns calls of declared OpenCL 2.0 atomic functions into LLVM loads, stores, atomicrmw and
 * cmpxchg instructions. The pass visits each declaration whose demangled base name it knows, and
 * RewriteCall builds the replacement right before each direct call. The old calls stay in place,
 * paired with their replacements in a list, until the walk is over and ApplyValueReplacements
 * handles them together. Orders and scopes are read from optional trailing arguments, whose
 * positions differ from function to function. Compare-exchange also splits the block of its call,
 * so the pass can change control flow.
 */
#include "builtins/atomic_func_support_pass.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include "builtins/builtin_mangling.h"
#include "builtins/memory_scopes.h"
#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "passes/compile_failure.h"

namespace
{

using BinOp = llvm::AtomicRMWInst::BinOp;

const size_t kReplacementReserve = 10;

bool IsRewrittenAtomic(llvm::StringRef base)
{
	// Prefixes admit a family with its _explicit forms, while the other names must match whole.
	// RewriteCall treats whatever its branches do not catch as an exchange, so a name added here
	// needs a branch there as well.
	return base == "atomic_init" || base == "atomic_load" || base == "atomic_load_explicit" || base == "atomic_store" ||
	       base == "atomic_store_explicit" || base.startswith("atomic_fetch_") ||
	       base.startswith("atomic_flag_test_and_set") || base.startswith("atomic_flag_clear") ||
	       base.startswith("atomic_compare_exchange_") || base == "atomic_exchange" ||
	       base == "atomic_exchange_explicit";
}

/* Argument k when the call has it and it is a constant; a missing or
 * non-constant order or scope gets the strongest meaning. */
llvm::ConstantInt *OptionalConstant(llvm::CallInst *call, unsigned k)
{
	return k < call->arg_size() ? llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(k)) : nullptr;
}

llvm::Type *PointeeOf(llvm::Value *pointer)
{
	// Reads the pointee from the pointer's type, so it depends on typed pointers.
	return pointer->getType()->getPointerElementType();
}

llvm::Align AbiAlignment(llvm::CallInst *call, llvm::Type *type)
{
	// The data layout of the call's module decides, so the call must still be inside a module.
	return call->getModule()->getDataLayout().getABITypeAlign(type);
}

/* The signedness of an atomic_fetch_ call's value type: the code after
 * "_Atomic" in its mangled name, or else the mangled value parameter. */
bool FetchIsUnsigned(llvm::Function *callee)
{
	const llvm::StringRef name = callee->getName();
	const size_t at = name.find("_Atomic");
	// The marker is 7 characters long, so the type code sits at offset 7 from its start and must
	// lie within the name.
	if (at != llvm::StringRef::npos && at + 7 < name.size())
	{
		const char code = name[at + 7];
		const char next = at + 8 < name.size() ? name[at + 8] : '\0';
		// These are Itanium type codes: j is unsigned int, t unsigned short and m unsigned long. A
		// name with "_Atomicj" gives true and one with "_Atomici" false. The second character
		// keeps Dh, which is half, from counting as unsigned.
		return code == 'j' || code == 't' || code == 'm' || (code == 'D' && next != 'h');
	}
	MangledBuiltinName info;
	ParseMangledName(info, callee);
	info.ParseParameters();
	// Parameter 0 is the pointer and parameter 1 the value. With fewer than two parameters the
	// call counts as signed.
	return info.parameters.size() > 1 && !info.parameters[1].isSigned;
}

// Searches the full mangled name, so the words may stand anywhere in it. Signedness matters only
// for min and max, as the other operations give the same bits either way.
BinOp FetchOperation(llvm::StringRef name, bool isUnsigned)
{
	if (name.contains("fetch_add"))
	{
		return BinOp::Add;
	}
	if (name.contains("fetch_sub"))
	{
		return BinOp::Sub;
	}
	if (name.contains("fetch_min"))
	{
		return isUnsigned ? BinOp::UMin : BinOp::Min;
	}
	if (name.contains("fetch_max"))
	{
		return isUnsigned ? BinOp::UMax : BinOp::Max;
	}
	if (name.contains("fetch_and"))
	{
		return BinOp::And;
	}
	if (name.contains("fetch_or"))
	{
		return BinOp::Or;
	}
	// Reached by every name that matched nothing above, so a further fetch operation needs its own
	// test before this line.
	return BinOp::Xor;
}

/* Floating atomics add and subtract with their own operations; the
 * integer ones are not defined for them. */
bool FloatingOperation(BinOp &operation)
{
	// Changes the operation in place and returns true when a floating form exists. Min, max and
	// the bitwise operations return false and stay as they were.
	switch (operation)
	{
	case BinOp::Add:
		operation = BinOp::FAdd;
		return true;
	case BinOp::Sub:
		operation = BinOp::FSub;
		return true;
	case BinOp::Xchg:
		return true;
	default:
		return false;
	}
}

// Loads the expected value, issues the cmpxchg and writes the observed value back through the
// expected pointer if the two differ. Arguments 3, 4 and 5 are the success order, the failure
// order and the scope.
llvm::Value *CompareExchange(llvm::CallInst *call, llvm::StringRef base)
{
	llvm::IRBuilder<> builder(call);
	llvm::Value *object = call->getArgOperand(0);
	llvm::Value *expected = call->getArgOperand(1);
	llvm::Value *desired = call->getArgOperand(2);
	// cmpxchg takes integers or pointers but no floats, so a float is exchanged as its 32 bits.
	// The comparison is therefore bitwise: 0.0 and -0.0 differ, and a NaN equals the same NaN
	// pattern.
	if (PointeeOf(object)->isFloatTy())
	{
		/* expected keeps its own address space: casting it into the
		 * object's would point it at other memory. */
		object = builder.CreatePointerBitCastOrAddrSpaceCast(
			object, builder.getInt32Ty()->getPointerTo(object->getType()->getPointerAddressSpace()),
			"legaliseAtomPtrTy");
		expected = builder.CreatePointerBitCastOrAddrSpaceCast(
			expected, builder.getInt32Ty()->getPointerTo(expected->getType()->getPointerAddressSpace()),
			"legaliseAtomPtrTy");
		desired = builder.CreateBitCast(desired, builder.getInt32Ty(), "legaliseDesire");
	}
	llvm::Value *old = builder.CreateLoad(PointeeOf(expected), expected, "atomic_load");
	const llvm::AtomicOrdering success = MemoryOrderToAtomicOrdering(OptionalConstant(call, 3));
	// LLVM forbids release and acq_rel as a failure ordering, so the requested order is not handed
	// to cmpxchg directly but goes through this helper together with the success order.
	const llvm::AtomicOrdering failure =
		CompareExchangeFailureOrdering(success, MemoryOrderToAtomicOrdering(OptionalConstant(call, 4)));
	llvm::AtomicCmpXchgInst *x =
		builder.CreateAtomicCmpXchg(object, old, desired, AbiAlignment(call, PointeeOf(object)), success, failure,
	                                MemoryScopeToSyncScope(call->getContext(), OptionalConstant(call, 5)));
	x->setWeak(base.contains("_weak"));
	llvm::Value *observed = builder.CreateExtractValue(x, 0, "cmpxchg_oldVal");
	llvm::Value *equal = builder.CreateICmpEQ(old, observed);
	llvm::Value *notEqual = builder.CreateICmpNE(old, observed);
	// The call moves to the block after the branch. The values built so far stay in the block
	// before it and so dominate every use of the call's result.
	llvm::Instruction *then = llvm::SplitBlockAndInsertIfThen(notEqual, call, false);
	// Runs only on a mismatch, leaving the expected object unwritten otherwise. It is inserted at
	// the new block's terminator, since the builder still points at the call.
	new llvm::StoreInst(observed, expected, false, AbiAlignment(call, PointeeOf(expected)), then);
	return equal;
}

/* The replacement of one call, or null to leave it. */
llvm::Value *RewriteCall(llvm::CallInst *call, llvm::StringRef base)
{
	llvm::LLVMContext &context = call->getContext();
	llvm::Type *int32 = llvm::Type::getInt32Ty(context);
	if (base == "atomic_init")
	{
		// Initialisation is a plain, non-atomic store; the constructor takes the value first and
		// then the pointer, the reverse of the call.
		return new llvm::StoreInst(call->getArgOperand(1), call->getArgOperand(0), call);
	}
	if (base == "atomic_load" || base == "atomic_load_explicit")
	{
		llvm::Value *pointer = call->getArgOperand(0);
		llvm::Type *type = PointeeOf(pointer);
		// A load cannot have release semantics, so its order passes through LoadOrdering. A plain
		// atomic_load has one argument, so both lookups give null.
		return new llvm::LoadInst(type, pointer, "atomic_load", false, AbiAlignment(call, type),
		                          LoadOrdering(MemoryOrderToAtomicOrdering(OptionalConstant(call, 1))),
		                          MemoryScopeToSyncScope(context, OptionalConstant(call, 2)), call);
	}
	if (base == "atomic_store" || base == "atomic_store_explicit")
	{
		return CreateAtomicStoreForCall(call, call->getArgOperand(0), call->getArgOperand(1), OptionalConstant(call, 2),
		                                OptionalConstant(call, 3));
	}
	if (base.startswith("atomic_flag_test_and_set"))
	{
		// The flag is a 32-bit integer: setting it exchanges in 1 and the old value is the answer.
		// The truncation keeps the lowest bit, so an old 0 gives false and an old 1 gives true.
		llvm::Value *x =
			CreateAtomicRMWForCall(call, BinOp::Xchg, call->getArgOperand(0), llvm::ConstantInt::get(int32, 1),
		                           OptionalConstant(call, 1), OptionalConstant(call, 2));
		return new llvm::TruncInst(x, llvm::Type::getInt1Ty(context), "flag_bitcast", call);
	}
	if (base.startswith("atomic_flag_clear"))
	{
		// Clearing has no value argument, so order and scope are arguments 1 and 2 here, against 2
		// and 3 for a store.
		return CreateAtomicStoreForCall(call, call->getArgOperand(0), llvm::ConstantInt::get(int32, 0),
		                                OptionalConstant(call, 1), OptionalConstant(call, 2));
	}
	if (base.startswith("atomic_fetch_"))
	{
		llvm::Function *callee = call->getCalledFunction();
		if (callee == nullptr)
		{
			return nullptr;
		}
		BinOp operation = FetchOperation(callee->getName(), FetchIsUnsigned(callee));
		// The type of the value argument decides whether the operation is floating, and the
		// operation is switched before any instruction is built.
		if (call->getArgOperand(1)->getType()->isFloatingPointTy() && !FloatingOperation(operation))
		{
			ReportCompileFailure("atomic " + base.str() + " is not defined for floating-point values");
			// Null keeps the call in the module after the failure has been reported.
			return nullptr;
		}
		return CreateAtomicRMWForCall(call, operation, call->getArgOperand(0), call->getArgOperand(1),
		                              OptionalConstant(call, 2), OptionalConstant(call, 3));
	}
	if (base.startswith("atomic_compare_exchange_"))
	{
		return CompareExchange(call, base);
	}
	return CreateAtomicRMWForCall(call, BinOp::Xchg, call->getArgOperand(0), call->getArgOperand(1),
	                              OptionalConstant(call, 2), OptionalConstant(call, 3));
}

} // namespace

llvm::PreservedAnalyses AtomicFuncSupportPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	ValueReplacementList replacements(kReplacementReserve, true);
	for (llvm::Function &function : module)
	{
		const llvm::StringRef base = GetDemangledBaseName(function.getName(), false);
		// A function with a body is left alone even if its name matches.
		if (!function.isDeclaration() || !IsRewrittenAtomic(base))
		{
			continue;
		}
		for (llvm::Use &use : function.uses())
		{
			auto *call = llvm::dyn_cast<llvm::CallInst>(use.getUser());
			// A use can also be the function passed as an argument, even to another call; only a
			// use in the callee position is rewritten.
			if (call == nullptr || !call->isCallee(&use))
			{
				continue;
			}
			if (llvm::Value *replacement = RewriteCall(call, base))
			{
				// Removing the call here would unlink the use the loop stands on, so it is only
				// recorded.
				replacements.Add(call, replacement);
			}
		}
	}
	// RewriteCall builds nothing when it returns null, so an empty list means that the module is
	// unchanged.
	if (replacements.pairs.empty())
	{
		return llvm::PreservedAnalyses::all();
	}
	ApplyValueReplacements(replacements);
	llvm::PreservedAnalyses preserved;
	// Only this analysis is kept; those that depend on control flow cannot be, because of the
	// blocks split by CompareExchange.
	preserved.preserve<APIInfoAnalysis>();
	return preserved;
}
