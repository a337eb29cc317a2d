/*
 * Compute-kernel records: the Uniflex program assembled from the writer's
 * instruction lists, and the two ways of filling a record (OpenCL kernels;
 * GLSL and SPIR-V shaders). The record layout itself is the public
 * compute_kernel_record.h.
 */
#ifndef GLINTOR_TARGET_WRITER_KERNEL_RECORD_H
#define GLINTOR_TARGET_WRITER_KERNEL_RECORD_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "compute_kernel_record.h"

class GlintorWriter;
struct UniflexInstructionRecord;
struct UniflexRegisterDesc;

namespace llvm
{
class Module;
} // namespace llvm

/* kernel_record.cpp */

/* The record at index record count, and the count goes up; null for an API
 * kind outside OpenCL, GLSL and SPIR-V, or when the output has no records. */
ComputeKernelRecord *NextKernelRecord(const GlintorWriter &writer, GlintorProgramOutput *output);

/* A zero-terminated copy of length bytes; CopyName answers null when memory
 * runs out, CopyNameOrDie ends the process. */
char *CopyName(const char *bytes, size_t length);
char *CopyNameOrDie(const char *bytes, size_t length);
/* count zeroed 32-bit words; exhausted memory ends the process. */
uint32_t *AllocateWordsOrDie(size_t count);

[[noreturn]] void WriterOutOfMemory();

/* count zeroed records from the C allocator, which the caller's free
 * releases; exhausted memory ends the process. */
template <typename T>
T *AllocateZeroedOrDie(size_t count)
{
	auto *block = static_cast<T *>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
	if (block == nullptr)
	{
		WriterOutOfMemory();
	}
	return block;
}

/* The write mask of the channels a destination swizzle selects. */
uint8_t SwizzleToWriteMask(uint16_t swizzle);
/* Whether an operand takes the descriptor's swizzle as it is: register
 * types whose swizzle is not a channel selection, and no components. */
bool RegisterKeepsSwizzle(const UniflexRegisterDesc &desc);
/* The input operand of the register group'th register of a descriptor
 * (the last register when the descriptor has fewer), with its swizzle
 * narrowed to the channels left in that register. */
void MakeOperandFromRegisterDesc(const UniflexRegisterDesc &desc, uint32_t group, UNIFLEX_REGISTER &operand);
/* How many input instructions a record becomes. */
uint32_t ExpansionCount(const UniflexInstructionRecord &record);

/* Converts every instruction list of the writer into one linked array of
 * input instructions (null when there is nothing). The return position of
 * the entry function's list goes to returnPosition when it is given. */
void WriteUniflexProgram(GlintorWriter &writer, UNIFLEX_INPUT_INST **program, uint32_t *returnPosition);

/* Fill the next record of the output for the function being converted. A
 * record that cannot be completed is left empty. */
void FillKernelRecord(GlintorWriter &writer, llvm::Module &module, GlintorProgramOutput *output);
void FillProgramInformation(GlintorWriter &writer, llvm::Module &module, GlintorProgramOutput *output);

/* Frees everything hung on a record of either road (not the record) and
 * clears it; the compiled program is released only with a context. */
void ReleaseKernelRecordContents(UNIFLEX_CONTEXT *context, ComputeKernelRecord *record, bool openCL);

/* Frees what a run of the module conversion left in the output, as its
 * driver would: a shader record through its export, OpenCL records as one
 * block, then the program-scope globals; the output is cleared. */
void ReleaseProgramOutput(GlintorProgramOutput &output, bool openCL);

#endif /* GLINTOR_TARGET_WRITER_KERNEL_RECORD_H */
