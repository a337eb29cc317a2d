/*
 * Small services the translator calls while it builds LLVM IR: the
 * "prologue" and "precedence" marks of instructions it places in a
 * function's prologue, and the lookup of a numbered copy of a global.
 */
#ifndef GLINTOR_GLSL_IRGEN_TRANSLATOR_SERVICES_H
#define GLINTOR_GLSL_IRGEN_TRANSLATOR_SERVICES_H

#include <cstdint>

namespace llvm
{
class GlobalVariable;
class Instruction;
class Module;
class Value;
} // namespace llvm

/* Marks the instruction as prologue code: "prologue" is an empty tuple and,
 * for a nonzero precedence, "precedence" holds the number in decimal. */
void AddInstructionMetadata(llvm::Instruction *psInstruction, uint32_t ui32Precedence);

/* The module's global named after the value, followed for a nonzero number
 * by "." and the number zero-filled to four digits; NULL when there is none
 * or it is internal or private. */
llvm::GlobalVariable *FindNumberedGlobal(llvm::Module &sModule, const llvm::Value *psValue, uint32_t ui32Number);

#endif /* GLINTOR_GLSL_IRGEN_TRANSLATOR_SERVICES_H */
