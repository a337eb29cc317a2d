/*
 * The constant memory-order and memory-scope operands of the OpenCL 2.0
 * atomic calls, as LLVM orderings and synchronisation scopes, and the atomic
 * instructions built from them. The enumerator values are those of the
 * library's OpenCL C header.
 */
#ifndef GLINTOR_BUILTINS_MEMORY_SCOPES_H
#define GLINTOR_BUILTINS_MEMORY_SCOPES_H

#include <cstdint>

#include <llvm/IR/Instructions.h>
#include <llvm/Support/AtomicOrdering.h>

enum OpenCLMemoryOrder : uint64_t
{
	kMemoryOrderRelaxed = 0,
	kMemoryOrderAcquire = 1,
	kMemoryOrderRelease = 2,
	kMemoryOrderAcqRel = 3,
	kMemoryOrderSeqCst = 4,
};

enum OpenCLMemoryScope : uint64_t
{
	kMemoryScopeWorkItem = 0,
	kMemoryScopeSubGroup = 1,
	kMemoryScopeWorkGroup = 2,
	kMemoryScopeDevice = 3,
	kMemoryScopeAllSvmDevices = 4,
	kMemoryScopeAllDevices = 5,
};

/* The cl_mem_fence_flags bits. */
constexpr uint32_t kLocalMemFence = 1;
constexpr uint32_t kGlobalMemFence = 2;

/* Null (no operand) and unknown values are sequentially consistent. */
llvm::AtomicOrdering MemoryOrderToAtomicOrdering(const llvm::ConstantInt *order);
/* Null (no operand), device and unknown values get the system scope, the
 * strongest, so never unsafe; sub-group gets a named scope. */
llvm::SyncScope::ID MemoryScopeToSyncScope(llvm::LLVMContext &context, const llvm::ConstantInt *scope);
/* The ordering a store (a load) may carry that is nearest to the given one
 * and not weaker: the verifier rejects acquire stores and release loads. */
llvm::AtomicOrdering StoreOrdering(llvm::AtomicOrdering ordering);
llvm::AtomicOrdering LoadOrdering(llvm::AtomicOrdering ordering);
/* A compare-exchange failure ordering the verifier accepts with the given
 * success ordering: the nearest one without release semantics. */
llvm::AtomicOrdering CompareExchangeFailureOrdering(llvm::AtomicOrdering success, llvm::AtomicOrdering failure);

/* Both insert immediately before the call; order and scope may be null. */
llvm::AtomicRMWInst *CreateAtomicRMWForCall(llvm::CallInst *call, llvm::AtomicRMWInst::BinOp operation,
                                            llvm::Value *pointer, llvm::Value *value, const llvm::ConstantInt *order,
                                            const llvm::ConstantInt *scope);
llvm::StoreInst *CreateAtomicStoreForCall(llvm::CallInst *call, llvm::Value *pointer, llvm::Value *value,
                                          const llvm::ConstantInt *order, const llvm::ConstantInt *scope);

#endif /* GLINTOR_BUILTINS_MEMORY_SCOPES_H */
