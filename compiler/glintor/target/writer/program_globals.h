/*
 * The OpenCL program-scope globals: one initial-data image of every global
 * of the global address space, with the byte positions of the address slots
 * that the driver relocates when it places the image.
 */
#ifndef GLINTOR_TARGET_WRITER_PROGRAM_GLOBALS_H
#define GLINTOR_TARGET_WRITER_PROGRAM_GLOBALS_H

#include "compute_kernel_record.h"

class GlintorWriter;
struct QluWriterOptions;

namespace llvm
{
class GlobalVariable;
class Module;
} // namespace llvm

/* program_globals.cpp */

/* Lays out the chosen globals into the output's entries, initial data and
 * relocations; the output is left as it is when no global is chosen. */
void LayOutProgramScopeGlobals(GlintorWriter &writer, llvm::Module &module, const QluWriterOptions &options,
                               GlintorProgramOutput &output);

/* Sort order by decreasing alignment (explicit or ABI, the larger). */
bool CompareGlobalAlignment(const llvm::GlobalVariable *a, const llvm::GlobalVariable *b);

#endif /* GLINTOR_TARGET_WRITER_PROGRAM_GLOBALS_H */
