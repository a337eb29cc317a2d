/*
 * The optimisation, allocation and finalisation pipeline (RunCompilePipeline,
 * declared in services.h) and its table of entry points.
 *
 * The pipeline fixes the order and the conditions of the passes; the passes
 * themselves belong to the folders that build them. It calls every one of
 * them through a COMPILE_PIPELINE_PASSES table, so that a test can run the
 * pipeline over recording entries and check which passes run, in which
 * order, for a given optimisation level, shader type, MSAA mode and flags.
 */
#ifndef QLU_QLU_PIPELINE_H
#define QLU_QLU_PIPELINE_H

#include <stdint.h>

#include "compiler_state.h"

typedef void (*PFN_PIPELINE_STATE)(COMPILER_STATE *psState);
typedef bool (*PFN_PIPELINE_CHANGE)(COMPILER_STATE *psState);
typedef void (*PFN_PIPELINE_INDEX)(COMPILER_STATE *psState, uint32_t uIndex);

typedef struct _COMPILE_PIPELINE_PASSES {
#define QLU_PIPELINE_PASS(name, kind, folder) PFN_PIPELINE_##kind pfn##name;
#include "qlu_pipeline.def"
} COMPILE_PIPELINE_PASSES;

/* The passes the library runs. */
extern const COMPILE_PIPELINE_PASSES g_sCompilePipelinePasses;

/* RunCompilePipeline over the given entry points. */
void RunCompilePipelineWith(COMPILER_STATE *psState, const COMPILE_PIPELINE_PASSES *psPasses);

/* uFlags and uFlags2 bits that the pipeline sets or clears at its steps. */
/* The program has an ISP feedback split (with its two companions). */
#define QLU_FLAGS_FEEDBACK_SPLIT_BITS 0x00003008u
/* Instruction selection is over: instructions are in their hardware form. */
#define QLU_FLAGS_HARDWARE_INSTS 0x04000000u
/* Switches are lowered and the CFGs cleaned after them. */
#define QLU_FLAGS2_SWITCHES_LOWERED 0x00000020u
/* The ISP feedback of a pixel program is in its final place. */
#define QLU_FLAGS2_FEEDBACK_PLACED 0x00004000u
/* CODEBLOCK uFlags: the block ends before the ISP feedback. */
#define QLU_BLOCK_FLAG_PRE_FEEDBACK 0x00000002u

/* Per block, last instruction first: a predicated instruction's destination
 * whose register nothing reads outside the instruction's predicate does not
 * need its old value, and loses the old-value argument. */
void RemoveUnneededOldDestsInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
void RemoveUnneededOldDests(COMPILER_STATE *psState);

/* Geometry programs: how many input vertices the program reads, from the
 * input-vertex register array's uses. */
uint32_t CountGeometryInputVertices(COMPILER_STATE *psState);

/* Common temporaries of the two phases of a pixel shader are handed out in
 * multiples of this many registers. */
#define KVT_QLUINST_PHAS_COMMON_TEMP_ALLOCATION_GRANULARITY 4u
/* The programs register allocation runs on, in order (PROGRAM_*): returns
 * the count written to aeProgram (at most PROGRAM_MAX). Also settles the
 * number of common temporaries, unless bCommonTempsAssigned says the
 * values living across the phase split were already given theirs. */
uint32_t GetAllocationOrder(COMPILER_STATE *psState, bool bCommonTempsAssigned,
                            uint32_t aeProgram[PROGRAM_MAX]);

/* OpenCL: some float minimum, maximum, compare or conditional move must keep
 * denormal sources exact, so the strict expansion has work to do. */
bool ProgramRequiresStrictFPMath(COMPILER_STATE *psState);

/* The pipeline's own steps that are not built yet. */
void ExpandComparisonInsts(COMPILER_STATE *psState);
void UpdateMemoryDependencies(COMPILER_STATE *psState);

/* Before allocation: fixed registers tied to register arrays in temporaries
 * bind the array's own elements, and every record of an input temporary's
 * use-def chain names that temporary. */
void CheckRegisterArrayConsistency(COMPILER_STATE *psState);
/* The compute step's check that the regions left in the store are local-memory arrays. */
void CheckComputeLocalMemory(COMPILER_STATE *psState);

#endif /* QLU_QLU_PIPELINE_H */
