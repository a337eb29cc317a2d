/*
 * The tables of a compute-kernel record and the bindings that feed them:
 * kernel arguments, shader resources, local and private memory, static
 * constants, samplers and work-item positions.
 */
#ifndef GLINTOR_TARGET_WRITER_RECORD_TABLES_H
#define GLINTOR_TARGET_WRITER_RECORD_TABLES_H

#include "compute_kernel_record.h"

class GlintorWriter;

struct AddressSpaceInfo;

namespace llvm
{
class Argument;
class Constant;
class Function;
class GlobalVariable;
} // namespace llvm

/* kernel_arguments.cpp: the arguments' records and registers, the local
 * buffers passed as arguments, and the coefficient-update task's binding. */
void BindKernelArguments(GlintorWriter &writer, llvm::Function &kernel);
void BindCoefficientUpdateTask(GlintorWriter &writer, llvm::Function &kernel, llvm::Function &task);
/* Hands the argument records to the record. */
void TakeKernelArguments(GlintorWriter &writer, ComputeKernelRecord &record);
/* Sort order by decreasing ABI alignment of the type (of the pointee for a
 * pointer). */
bool CompareArgumentAlignment(const llvm::Argument *a, const llvm::Argument *b);

/* local_memory.cpp */
void SetUpLocalMemoryObjects(GlintorWriter &writer);

/* shader_resources.cpp */
void SetUpShaderResources(GlintorWriter &writer, llvm::Function &shader);
void BuildShaderResources(GlintorWriter &writer, ComputeKernelRecord &record);
/* The global the shader uses whose internal-object id is the key, or null. */
llvm::GlobalVariable *GetRegisteredVariable(GlintorWriter &writer, llvm::Function &function, uint32_t key);

/* record_tables.cpp */
void BuildPrivateMemoryTable(GlintorWriter &writer, ComputeKernelRecord &record);
void BuildLocalMemoryTable(GlintorWriter &writer, ComputeKernelRecord &record);
void BuildWorkItemPositions(GlintorWriter &writer, ComputeKernelRecord &record);
void BuildStaticConstants(GlintorWriter &writer, ComputeKernelRecord &record);
void BuildSamplerTable(GlintorWriter &writer, ComputeKernelRecord &record);
/* Writes the constant's words from the cursor on; returns the cursor after. */
uint32_t *WriteConstantWords(uint32_t *cursor, const llvm::Constant *constant, const AddressSpaceInfo &info);

#endif /* GLINTOR_TARGET_WRITER_RECORD_TABLES_H */
