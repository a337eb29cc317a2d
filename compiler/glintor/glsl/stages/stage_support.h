/*
 * Small operations the stage-lowering objects share: builder placement at
 * the start of a body, replacing a value everywhere with clean-up of what
 * dies, a default value for a built-in output, the scalar slot count of a
 * type, and the order in which packed block members are sorted.
 */
#ifndef GLINTOR_GLSL_STAGES_STAGE_SUPPORT_H
#define GLINTOR_GLSL_STAGES_STAGE_SUPPORT_H

#include <cstdint>
#include <functional>

#include <llvm/ADT/ArrayRef.h>

#include "glsl/irgen/precision_builder.h"

namespace llvm
{
class BasicBlock;
class Module;
class ReturnInst;
class Type;
class Value;
} // namespace llvm

class ShaderStageLowering;

/* Before the first non-alloca of the block (its end when there is none),
 * with that instruction's debug location. */
void SetInsertPointAfterAllocas(PrecisionIRBuilder &builder, llvm::BasicBlock *block);
/* Before the first instruction that is neither a PHI nor an alloca: 0; 1
 * with the insert point unchanged when there is none. */
int SetInsertPointAfterPHIsAndAllocas(llvm::BasicBlock *block, PrecisionIRBuilder &builder);

/* Every use of oldValue goes to newValue (derived pointers rebuilt), then
 * what is left without uses is erased; `onErase` sees each value first. */
void ReplaceAllUsesAndEraseDead(llvm::Value *oldValue, llvm::Value *newValue,
                                const std::function<void(llvm::Value *)> &onErase = {});

/* A defined value in the built-in output unless the shader writes it once,
 * at its only return: at the start of the entry function, or right after
 * the one call that uses it. `scalars` are the components in order. */
void InitialiseBuiltinOutput(ShaderStageLowering &lowering, llvm::Module &module,
                             llvm::ArrayRef<llvm::ReturnInst *> returns, uint32_t builtinId,
                             llvm::ArrayRef<float> scalars);

/* The 32-bit scalar slots of the type (a double takes two, pads none). */
unsigned CountScalarSlots(llvm::Type *type);

/* A member of a block being reordered: its index and its type specifier. */
struct BlockMemberEntry
{
	uint32_t memberIndex;
	uint32_t typeCode;
};
/* Whether `first` sorts before `second`: structs and double matrices first,
 * scalars last; a type not ranked sorts with the structs. Sort stably. */
bool CompareByTypePriority(const BlockMemberEntry &first, const BlockMemberEntry &second);

#endif /* GLINTOR_GLSL_STAGES_STAGE_SUPPORT_H */
