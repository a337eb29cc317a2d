/*
 * Synchronisation built-ins and the memory orders and scopes of the atomic
 * calls. The barrier and the fence themselves stay body-less calls of
 * "barrier" and "mem_fence", which the back end's writer recognises; the
 * bodies here only choose which one and with which flags.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "builtins/memory_scopes.h"
#include "passes/address_space_info.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

namespace
{

const char kWorkGroupScope[] = "work_group";
const char kSubGroupScope[] = "sub_group";
const char kAllSvmDevicesScope[] = "all_svm_devices";
const char kAllDevicesScope[] = "all_devices";

/* A barrier must not be duplicated by the optimisers: every work-item of
 * the group has to reach the same one. */
llvm::AttributeList NoDuplicate(llvm::LLVMContext &context)
{
	return llvm::AttributeList::get(context, llvm::AttributeList::FunctionIndex, {llvm::Attribute::NoDuplicate});
}

/* work_group_barrier and sub_group_barrier: the fence flags are passed on,
 * the memory scope of the two-operand forms is not read. */
template <const char *Callee, const char *ArgumentName>
class FencedBarrierBuiltin : public BuiltinWriter
{
  public:
	explicit FencedBarrierBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinValue operands[] = {NamedArgument(0, ArgumentName)};
		CallBuiltin(Callee, operands, function->getReturnType(), NoDuplicate(builder.getContext()));
		ReturnVoid();
	}
};

const char kBarrier[] = "barrier";
const char kMemFence[] = "mem_fence";
const char kBarrierFenceTy[] = "barrierFenceTy";
const char kFenceTy[] = "fenceTy";
using WorkGroupBarrierBuiltin = FencedBarrierBuiltin<kBarrier, kBarrierFenceTy>;
using SubGroupBarrierBuiltin = FencedBarrierBuiltin<kMemFence, kFenceTy>;

/* The asynchronous copies complete at a local-memory barrier. */
class WaitGroupEventsBuiltin : public BuiltinWriter
{
  public:
	explicit WaitGroupEventsBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinValue operands[] = {Int32Constant(static_cast<int32_t>(kLocalMemFence))};
		CallBuiltin(kBarrier, operands, builder.getVoidTy(), NoDuplicate(builder.getContext()));
		ReturnVoid();
	}
};

/* The fences a pointer's memory needs. A generic pointer may point at
 * either memory, so it needs both; so does any address space not known
 * here, which is the safe answer. */
uint32_t FenceOfAddressSpace(unsigned addressSpace)
{
	switch (addressSpace)
	{
	case QLU_AS_PRIVATE:
	case QLU_AS_CONSTANT:
		return 0;
	case QLU_AS_LOCAL:
		return kLocalMemFence;
	default:
		return kLocalMemFence | kGlobalMemFence;
	}
}

class GetFenceBuiltin : public BuiltinWriter
{
  public:
	explicit GetFenceBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		llvm::Type *type = Argument(0).Type()->getScalarType();
		const unsigned addressSpace = type->isPointerTy() ? type->getPointerAddressSpace() : QLU_AS_GENERIC;
		Return(Uint32Constant(FenceOfAddressSpace(addressSpace)));
	}
};

uint64_t ConstantValue(const llvm::ConstantInt *constant)
{
	return constant->getValue().getLoBits(64).getZExtValue();
}

/* The element type behind an atomic pointer, or the value's own type. */
llvm::Type *AtomicElementType(llvm::Value *pointer, llvm::Value *value)
{
	llvm::Type *type = pointer->getType();
	if (type->isPointerTy() && !type->isOpaquePointerTy())
	{
		return type->getPointerElementType();
	}
	return value->getType();
}

llvm::Align AbiAlignment(llvm::CallInst *call, llvm::Type *type)
{
	return call->getModule()->getDataLayout().getABITypeAlign(type);
}

} // namespace

llvm::AtomicOrdering MemoryOrderToAtomicOrdering(const llvm::ConstantInt *order)
{
	if (order == nullptr)
	{
		return llvm::AtomicOrdering::SequentiallyConsistent;
	}
	switch (ConstantValue(order))
	{
	case kMemoryOrderRelaxed:
		return llvm::AtomicOrdering::Monotonic;
	case kMemoryOrderAcquire:
		return llvm::AtomicOrdering::Acquire;
	case kMemoryOrderRelease:
		return llvm::AtomicOrdering::Release;
	case kMemoryOrderAcqRel:
		return llvm::AtomicOrdering::AcquireRelease;
	default:
		return llvm::AtomicOrdering::SequentiallyConsistent;
	}
}

llvm::SyncScope::ID MemoryScopeToSyncScope(llvm::LLVMContext &context, const llvm::ConstantInt *scope)
{
	/* No scope operand: the device scope, which is the system's. */
	switch (scope == nullptr ? uint64_t(kMemoryScopeDevice) : ConstantValue(scope))
	{
	case kMemoryScopeWorkItem:
		return llvm::SyncScope::SingleThread;
	case kMemoryScopeSubGroup:
		return context.getOrInsertSyncScopeID(kSubGroupScope);
	case kMemoryScopeWorkGroup:
		return context.getOrInsertSyncScopeID(kWorkGroupScope);
	case kMemoryScopeAllSvmDevices:
		return context.getOrInsertSyncScopeID(kAllSvmDevicesScope);
	case kMemoryScopeAllDevices:
		return context.getOrInsertSyncScopeID(kAllDevicesScope);
	default:
		return llvm::SyncScope::System;
	}
}

llvm::AtomicOrdering StoreOrdering(llvm::AtomicOrdering ordering)
{
	if (ordering == llvm::AtomicOrdering::Acquire || ordering == llvm::AtomicOrdering::AcquireRelease)
	{
		return llvm::AtomicOrdering::Release;
	}
	return ordering;
}

llvm::AtomicOrdering LoadOrdering(llvm::AtomicOrdering ordering)
{
	if (ordering == llvm::AtomicOrdering::Release || ordering == llvm::AtomicOrdering::AcquireRelease)
	{
		return llvm::AtomicOrdering::Acquire;
	}
	return ordering;
}

llvm::AtomicOrdering CompareExchangeFailureOrdering(llvm::AtomicOrdering, llvm::AtomicOrdering failure)
{
	/* The failure path only loads, so it cannot release; a failure
	 * ordering stronger than the success one is valid since LLVM 13. */
	return failure == llvm::AtomicOrdering::Release ? llvm::AtomicOrdering::Monotonic : LoadOrdering(failure);
}

llvm::AtomicRMWInst *CreateAtomicRMWForCall(llvm::CallInst *call, llvm::AtomicRMWInst::BinOp operation,
                                            llvm::Value *pointer, llvm::Value *value, const llvm::ConstantInt *order,
                                            const llvm::ConstantInt *scope)
{
	auto *instruction =
		new llvm::AtomicRMWInst(operation, pointer, value, AbiAlignment(call, AtomicElementType(pointer, value)),
	                            MemoryOrderToAtomicOrdering(order), llvm::SyncScope::System, call);
	if (scope != nullptr)
	{
		instruction->setSyncScopeID(MemoryScopeToSyncScope(call->getContext(), scope));
	}
	return instruction;
}

llvm::StoreInst *CreateAtomicStoreForCall(llvm::CallInst *call, llvm::Value *pointer, llvm::Value *value,
                                          const llvm::ConstantInt *order, const llvm::ConstantInt *scope)
{
	auto *store =
		new llvm::StoreInst(value, pointer, false, AbiAlignment(call, AtomicElementType(pointer, value)), call);
	store->setAtomic(StoreOrdering(MemoryOrderToAtomicOrdering(order)),
	                 MemoryScopeToSyncScope(call->getContext(), scope));
	return store;
}

void WorkGroupBarrierFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<WorkGroupBarrierBuiltin>(context);
}

void SubGroupBarrierFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SubGroupBarrierBuiltin>(context);
}

void WaitGroupEventsFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<WaitGroupEventsBuiltin>(context);
}

void GetFenceFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetFenceBuiltin>(context);
}
