/*
 * The "mediumPrecision" mark on floating-point instructions, and how it
 * survives LLVM's scalar passes.
 *
 * LLVM 14 cannot be taught to carry an unknown metadata kind through its
 * folds, merges and hoists, and it drops or keeps such metadata in ways that
 * can let a marked computation stand in for an unmarked one. So while a
 * graphics pipeline runs, the mark of every floating-point operation travels
 * as that operation's approximate-functions (afn) fast-math flag, which
 * LLVM copies wherever it copies fast-math flags and intersects wherever it
 * merges two instructions: a merge of a marked and an unmarked twin ends
 * unmarked. A mark lost on the way means full precision, never the reverse.
 *
 * CarryMediumPrecisionInFlags starts this (and tags the module); the flag is
 * turned back into the mark by RestoreMediumPrecisionMarks before the writer
 * or at the end of the run. Instructions that are not floating-point
 * operations (loads) keep the mark as metadata throughout.
 */
#ifndef GLINTOR_TARGET_MEDIUM_PRECISION_H
#define GLINTOR_TARGET_MEDIUM_PRECISION_H

#include <llvm/IR/Operator.h>

namespace llvm
{
class Instruction;
class LLVMContext;
class Module;
} // namespace llvm

extern const char *const MEDIUM_PRECISION_KIND_NAME; /* "mediumPrecision" */

/* The kind is looked up by name at each use; nothing is registered. */
unsigned GetMediumPrecisionKind(llvm::LLVMContext &context);

/* Whether the module's floating-point operations carry their mark as afn. */
bool IsMediumPrecisionInFlags(const llvm::Module &module);

/* The mark, wherever it travels at the moment. */
bool HasMediumPrecision(const llvm::Instruction &instruction);
/* Sets or clears the mark, wherever it travels at the moment. */
void SetMediumPrecision(llvm::Instruction &instruction, bool marked);

/* The fast-math flags an operation has outside a run: inside one the afn bit
 * is the mark, and afn is read as set when every other flag is ("fast"). */
llvm::FastMathFlags GetSourceFastMathFlags(const llvm::Instruction &instruction);
/* GetSourceFastMathFlags, and HasMediumPrecision into *marked, of one
 * instruction at once. */
llvm::FastMathFlags GetSourceFastMathFlagsAndMark(const llvm::Instruction &instruction, bool *marked);

/* Moves every floating-point operation's mark into its afn flag and tags the
 * module. Returns whether anything changed; a tagged module is left alone. */
bool CarryMediumPrecisionInFlags(llvm::Module &module);

/* Turns afn back into the mark (the empty node), sets afn only where every
 * other fast-math flag is set, and removes the tag. Returns whether anything
 * changed; an untagged module is left alone. */
bool RestoreMediumPrecisionMarks(llvm::Module &module);

#endif /* GLINTOR_TARGET_MEDIUM_PRECISION_H */
