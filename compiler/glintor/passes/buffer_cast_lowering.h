/*
 * The state of one run of the buffer pointer-cast lowering, shared by the
 * use walk (buffer_pointer_casts.cpp) and the register-level rebuilding of
 * single accesses (buffer_register_access.cpp).
 */
#ifndef GLINTOR_PASSES_BUFFER_CAST_LOWERING_H
#define GLINTOR_PASSES_BUFFER_CAST_LOWERING_H

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Instruction.h>
#include <llvm/IR/ValueHandle.h>

#include "glsl/irgen/replacement_queues.h"
#include "passes/address_space_info.h"

namespace llvm
{
class DataLayout;
class Function;
class Module;
class StoreInst;
class StructType;
class Type;
class Use;
class User;
class Value;
} // namespace llvm

class PointerInfoCache;

/* Where a tracked pointer points inside its base object: integer IR values,
 * null when unknown. The register offset counts register parts and exists
 * only where the byte offset is a whole number of them. */
struct BufferOffsets
{
	llvm::Value *byteOffset = nullptr;
	llvm::Value *registerOffset = nullptr;
};

/* Pointers to the members of a mixed struct that one access touches, each
 * with the type it reaches, and where the access starts inside the first
 * one, in units of the accessed type's allocation size. */
struct StructMemberList
{
	llvm::SmallVector<llvm::Value *, 8> pointers;
	llvm::SmallVector<llvm::Type *, 8> types;
	uint64_t start = 0;
};

using PieceList = std::vector<llvm::Value *>;

class BufferCastLowering
{
  public:
	BufferCastLowering(llvm::Module &module, PointerInfoCache &cache, uint32_t sourceKind);

	/* buffer_pointer_casts.cpp */
	void CollectUsesToLower(llvm::Value *root, std::vector<std::pair<llvm::User *, unsigned>> &uses);
	bool UseNeedsLowering(llvm::Use &use, llvm::Type *elementType);
	void LowerBufferPointerUse(llvm::User *user, unsigned operand, bool reinterpreted);
	llvm::Value *BuildOffsetArithmetic(unsigned opcode, llvm::Value *a, llvm::Value *b, const char *name,
	                                   llvm::Instruction *before);
	/* Erases what the run queued, then the offset arithmetic nothing uses. */
	void Finish();

	/* buffer_register_access.cpp */
	llvm::Value *GetBufferRegisterPointer(llvm::Value *base, llvm::Value *offset, bool byteUnits, unsigned addressSpace,
	                                      llvm::Instruction *before);
	llvm::Value *RebuildBufferRead(llvm::Instruction *access, unsigned operand);
	void RewriteBufferStore(llvm::StoreInst *store);
	/* Re-slices the pieces into pieces of the output type (or, per piece, of
	 * the listed output types); the input list is emptied. */
	void ConvertElementPieces(PieceList &input, PieceList &output, llvm::Type *outputType, llvm::Instruction *before,
	                          const llvm::SmallVectorImpl<llvm::Type *> *outputTypes);
	llvm::Value *ExtractAtDynamicOffset(llvm::Value *registerValue, llvm::Type *type, llvm::Value *byteOffset,
	                                    llvm::Instruction *before);
	void FlattenToScalars(llvm::Value *value, PieceList &output, bool noPadding, llvm::Instruction *before);
	llvm::Value *BuildAggregateFromPieces(PieceList &pieces, size_t &next, llvm::Type *type, bool skip, bool noPadding,
	                                      llvm::Instruction *before);
	llvm::Type *GetStructIndexPath(llvm::StructType *type, uint64_t offset,
	                               llvm::SmallVectorImpl<llvm::Value *> &indices);
	bool GetStructMemberPointers(llvm::Value *base, llvm::Type *accessType, uint64_t offset, llvm::Instruction *before,
	                             StructMemberList &members);

	/* The pointer's base object when it is a pointer itself, else null. */
	llvm::Value *BaseObject(llvm::Value *pointer);
	/* Queues an instruction that nothing uses; anything else stays. */
	void QueueIfUnused(llvm::Value *value);
	llvm::Type *RegisterArrayType(llvm::Type *part, uint64_t count);
	uint64_t AllocSize(llvm::Type *type) const;

	llvm::Module &module;
	const llvm::DataLayout &layout;
	PointerInfoCache &cache;
	AddressSpaceInfo info;
	uint32_t sourceKind;

	llvm::DenseMap<llvm::Value *, BufferOffsets> offsets;
	llvm::DenseSet<std::pair<llvm::User *, unsigned>> visitedUses;
	std::map<std::tuple<llvm::Function *, unsigned, llvm::Type *>, llvm::Function *> clones;
	InstructionEraseQueue eraseQueue;
	/* Offset arithmetic, phis and selects the walk made; what ends up
	 * unused (or waiting forever on a loop) goes at the end. */
	std::vector<llvm::WeakVH> offsetInstructions;

  private:
	void LowerOne(llvm::User *user, unsigned operand, bool reinterpreted);
	void FollowUses(llvm::Value *value, bool reinterpreted);
	void SetGEPOffsets(llvm::Instruction *gep);
	void LowerPhi(llvm::Instruction *phi, unsigned operand);
	void LowerSelect(llvm::Instruction *select, unsigned operand);
	void LowerIntoClone(llvm::Instruction *call, unsigned operand);
	llvm::Value *Track(llvm::Value *value);

	/* The pending work of the depth-first use walk. */
	std::vector<std::tuple<llvm::User *, unsigned, bool>> pending;
	bool draining = false;
};

/* The register part a register element of this allocation size is kept in. */
inline uint64_t RegisterPartSizeOfAllocSize(uint64_t size)
{
	return size == 0 ? 0 : size / ((size + 3) / 4);
}

#endif /* GLINTOR_PASSES_BUFFER_CAST_LOWERING_H */
