/*
 * IR rewriting utilities that the passes, the GLSL lowering and the writer
 * share: pointer bases, metadata copies, the system's internal names,
 * re-typed integer expressions, hoisting, and Uniflex register formats of
 * LLVM types. The replacement list and erase queue are applied here too
 * (glsl/irgen/replacement_queues.h).
 */
#ifndef GLINTOR_PASSES_IR_REWRITE_H
#define GLINTOR_PASSES_IR_REWRITE_H

#include <cstdint>
#include <initializer_list>
#include <string>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/StringRef.h>

#include "glsl/irgen/replacement_queues.h"
#include "uniflex.h"

namespace llvm
{
class DominatorTree;
class Function;
class FunctionType;
class Instruction;
class IntegerType;
class MDNode;
class Type;
class Value;
} // namespace llvm

/* Adds every base object the pointer may come from; a value already in
 * visited adds nothing. */
void CollectPointerBases(llvm::Value *pointer, llvm::SmallPtrSetImpl<llvm::Value *> &bases,
                         llvm::SmallPtrSetImpl<llvm::Value *> &visited);
/* The base when exactly one was found, else null. */
llvm::Value *GetUniquePointerBase(llvm::Value *pointer);

/* Copies the source's attachments (debug location first) onto each
 * destination; alias-type information only when the first destination is a
 * memory access or call. */
void CopyInstructionMetadata(const llvm::Instruction *source, llvm::Instruction *destination,
                             std::initializer_list<llvm::Instruction *> furtherDestinations = {});

/* "_I<n><name proper>..." gives the n characters of the name proper. */
llvm::StringRef StripInternalNamePrefix(llvm::StringRef name);

/* The first entry (from operand 1 on) whose operand 0 is the string; null
 * when none. */
llvm::MDNode *FindMetadataEntryByName(const llvm::MDNode *tuple, llvm::StringRef name);

std::string MangleNameForFunctionType(llvm::StringRef name, llvm::FunctionType *type);

/* The integer expression rebuilt at the type, or null when it cannot be. */
llvm::Value *RebuildIntegerExpressionAsType(llvm::Value *value, llvm::Type *type);

/* Moves a side-effect-free instruction (and the operands it needs) before
 * the insertion point; false when that is not possible. */
bool HoistBefore(llvm::Instruction *instruction, llvm::Instruction *insertionPoint, llvm::DominatorTree *tree,
                 bool *moved = nullptr);
bool DominatesOrHoist(llvm::Value *a, llvm::Instruction *b, llvm::DominatorTree *tree);
llvm::Value *GetIfAvailableBefore(llvm::Value *a, llvm::Instruction *b, llvm::DominatorTree *tree);

llvm::Type *GetInnermostElementType(llvm::Type *type);

/* A copy of the function with its body, arguments and attributes, appended
 * to its module and named the function's name followed by the suffix (made
 * unique by the module when taken). */
llvm::Function *CloneFunctionWithSuffix(llvm::Function &function, llvm::StringRef suffix);

/* Unsupported types and codes are internal errors (compile_failure.h); they
 * then answer UF_REGFORMAT_UNTYPED and 0 bytes. */
UF_REGFORMAT GetUFRegFormatForType(llvm::Type *type, bool isSigned);
uint32_t GetUFRegFormatSize(UF_REGFORMAT format);

extern const char *const COEFFICIENT_UPDATE_TASK_PREFIX;    /* "__ZUL_CoefficientUpdateTask_" */
extern const char *const COEFFICIENT_UPDATE_TASKS_METADATA; /* "__ZUL_CoefficientUpdateTasks" */
bool IsCoefficientUpdateTaskName(const llvm::Function &function);
llvm::Function *GetCoefficientUpdateTask(const llvm::Function &function);

#endif /* GLINTOR_PASSES_IR_REWRITE_H */
