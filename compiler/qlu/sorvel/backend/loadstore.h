/* Lowering of loads, stores and memory atomics to what the data-transfer unit executes. */
#ifndef QLU_BACKEND_LOADSTORE_H
#define QLU_BACKEND_LOADSTORE_H

#include <stdint.h>

#include "compiler_state.h"

typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _CODEBLOCK CODEBLOCK;

/* Hardware limits of one access. */
#define KVT_DMA_MAXIMUM_X_BURST_SIZE 4096u
#define KVT_DMA_MAXIMUM_Y_BURST_SIZE 2048u
#define KVT_DMA_MAXIMUM_ROW_STRIDE 2048u
#define KVT_DMA_MAXIMUM_STATIC_OFFSET 2048u

/* The sources of IMKFLATADDR. */
#define MKFLATADRS_ADRSMEMTYPE_SRCIDX 0u
#define MKFLATADRS_ARRAYID_SRCIDX 1u
#define MKFLATADRS_ARRAYOFFSET_SRCIDX 2u
#define ISA_FLAT_ADRS_MEM_TYPE_LOCAL 1u
/* The memory type sits above the local byte address in a flat address. */
#define FLAT_ADRS_MEM_TYPE_SHIFT 16u
/* High words of flat addresses into global memory are at least this. */
#define FLAT_ADRS_GLOBAL_HIGH_WORD 0x20000u

/* loadstore.cpp */
/* A flat address for an element of a register array kept in local memory (IMKFLATADDR). */
void LowerMakeFlatAddress(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* Splits the loads and stores whose bursts exceed the hardware's limits. */
void LegaliseMemBursts(COMPILER_STATE *psState);
/* Which memory a flat access points to, into its flat-address predicate. */
void AddFlatAddressPredicate(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* Drops unread trailing load destinations and makes range checks explicit where the hardware
 * cannot make them. */
void LowerMemRangeChecks(COMPILER_STATE *psState);
/* Folds an immediate dynamic offset of a load or store into its static offset. */
bool FoldMemAccessImmediateOffset(COMPILER_STATE *psState, INST *psInst);

/* A 64-bit test asA <eTestType> asB into a new predicate, before psBefore (or at the end of
 * psBlock); under psPrevPred (when given), keeping its value where it does not run. */
ARG EmitPredicatedCompare64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                            const ARG asA[2], const ARG asB[2], uint32_t eTestType,
                            const ARG *psPrevPred, bool bPrevNegate);
/* psArg <= uValue into a new predicate, under psPrevPred when given. */
ARG EmitCompareToImmediate(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                           const ARG *psArg, uint32_t uValue, const ARG *psPrevPred);
/* The rows of psAccess one by one, at the end of psBlock, which has no successors yet; returns
 * the block, also without successors, where the code goes on. bSplitBytes lets a row longer than
 * one access goes be split further. */
CODEBLOCK *SplitMemBurstRows(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psAccess,
                             bool bSplitBytes);

#endif /* QLU_BACKEND_LOADSTORE_H */
