/*
 * The tables of a compute-kernel record and the bindings that feed them:
 * kernel arguments, shader resources, local and private memory, static
 * constants, samplers and work-item positions. Their bodies are stand-ins
 * (pending.cpp) until the tables are built: each succeeds when its table
 * would be empty and otherwise leaves the function without a program.
 */
#ifndef GLINTOR_TARGET_WRITER_RECORD_TABLES_H
#define GLINTOR_TARGET_WRITER_RECORD_TABLES_H

#include "compute_kernel_record.h"

class GlintorWriter;

namespace llvm
{
class Function;
} // namespace llvm

/* pending.cpp: bindings made before the body is translated. */
void BindKernelArguments(GlintorWriter &writer, llvm::Function &kernel);
void SetUpShaderResources(GlintorWriter &writer, llvm::Function &shader);
void SetUpLocalMemoryObjects(GlintorWriter &writer);
void BindCoefficientUpdateTask(GlintorWriter &writer, llvm::Function &kernel, llvm::Function &task);

/* pending.cpp: tables written into the record. */
void TakeKernelArguments(GlintorWriter &writer, ComputeKernelRecord &record);
void BuildShaderResources(GlintorWriter &writer, ComputeKernelRecord &record);
void BuildPrivateMemoryTable(GlintorWriter &writer, ComputeKernelRecord &record);
void BuildLocalMemoryTable(GlintorWriter &writer, ComputeKernelRecord &record);
void BuildWorkItemPositions(GlintorWriter &writer, ComputeKernelRecord &record);
void BuildStaticConstants(GlintorWriter &writer, ComputeKernelRecord &record);
void BuildSamplerTable(GlintorWriter &writer, ComputeKernelRecord &record);

#endif /* GLINTOR_TARGET_WRITER_RECORD_TABLES_H */
