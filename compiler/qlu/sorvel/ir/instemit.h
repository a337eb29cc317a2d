/*
 * Instruction builders: each makes an instruction from a model (whose source
 * position it takes; the model may be none), gives it its opcode, sources
 * and destination through the argument services, and links it into a block
 * before psBefore (at the block's end when psBefore is none).
 */
#ifndef QLU_IR_INSTEMIT_H
#define QLU_IR_INSTEMIT_H

#include <stdint.h>

#include "inst.h"

/* How a load or store offset is to be read. */
#define QLU_SIGNEDNESS_UNKNOWN 0u
#define QLU_SIGNEDNESS_SIGNED 1u
#define QLU_SIGNEDNESS_UNSIGNED 2u
/* Known not to be negative: unsigned as a static offset, signed as a
 * dynamic one. */
#define QLU_SIGNEDNESS_NON_NEGATIVE 3u

INST *EmitInst0Src(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest);
INST *EmitInst1Src(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0);
/* Sources not given stay as the opcode's default left them. */
INST *EmitInst2Src(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0,
                   const ARG *psSrc1);
/* Sources not given are unused. */
INST *EmitInst3Src(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0,
                   const ARG *psSrc1, const ARG *psSrc2);
INST *EmitInst4Src(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0,
                   const ARG *psSrc1, const ARG *psSrc2, const ARG *psSrc3);

/* A conditional move comparing source 0 with zero (source 1 is the constant
 * 0) and choosing source 2 or 3. */
INST *EmitTestInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0,
                   const ARG *psSrc2, const ARG *psSrc3, uint32_t eTestType);
/* A compare writing a new predicate, returned in psPredOut. */
INST *EmitTestToNewPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                             INST *psBefore, ARG *psPredOut, uint32_t eOpcode, uint32_t eTestType,
                             const ARG *psSrc0, const ARG *psSrc1);
/* psDest = the high 32 bits of the 32 x 32-bit product. */
INST *EmitMulHighInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                      INST *psBefore, bool bSigned, const ARG *psDest, const ARG *psSrcA,
                      const ARG *psSrcB);
/* asDest (pair) = asSrc64 (pair, low word first) + psSrc32. */
INST *InsertADD6432Inst(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                        const ARG asDest[2], const ARG *psSrc32, const ARG asSrc64[2], bool bSigned);
/* asDest (pair) = psSrcA x psSrcB + asSrcC (pair). */
INST *InsertInt64MADD(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                      const ARG asDest[2], const ARG *psSrcA, const ARG *psSrcB,
                      const ARG asSrcC[2], bool bSigned);

/* A PHI without sources at the start of the block. */
INST *InsertPhiInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                    const ARG *psDest);
/* Sets the PHI source that successor edge uEdgeNum of psEdgeSrc brings. */
void SetPhiSourceForEdge(COMPILER_STATE *psState, INST *psPhiInst, CODEBLOCK *psEdgeSrc,
                         uint32_t uEdgeNum, const ARG *psArg);

/* Temporary uDestTemp = 1.0 where predicate uPredicate holds, else 0.0. */
INST *InsertPredicateToFloatMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                                 const INST *psModel, uint32_t uPredicate, uint32_t uDestTemp);

/* A load or store shell in no block, with the optional sources unused. */
INST *CreateMemoryInst(COMPILER_STATE *psState, const INST *psModel, uint32_t eOpcode);
/*
 * A load (uCount destinations) or store (uCount data sources, which the
 * caller sets) of uCount registers of uBytesPerReg bytes at asAddress plus
 * uStaticOffsetInBytes plus psDynamicOffset x uDynOffsetScale. The offset is
 * folded into an immediate where it is known, else computed into a new
 * temporary before psBefore.
 */
INST *EmitLoadStoreInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                        INST *psBefore, bool bLoad, bool bFlat, uint32_t uCount,
                        uint32_t uBytesPerReg, const ARG *psAddress, uint32_t uStaticOffsetInBytes,
                        uint32_t eStaticOffsetSigned, const ARG *psDynamicOffset,
                        uint32_t uDynOffsetScale, uint32_t eDynOffsetSigned);

/* Makes source uArg of psInst read the value uValue in the first form the
 * slot accepts: an immediate, a hardware constant, a shared register that
 * holds it, or a register loaded with it. */
void SetSrcImmediateValue(COMPILER_STATE *psState, INST *psInst, uint32_t uArg, uint32_t uValue);
/* The same, but a move stays a move: a value it cannot read is loaded into a
 * new temporary before it, so that its destination keeps every bank it may
 * take (a load writes slot registers only). psInst must be in a block. */
void SetSrcImmediateValueKeepOpcode(COMPILER_STATE *psState, INST *psInst, uint32_t uArg,
                                    uint32_t uValue);

#endif /* QLU_IR_INSTEMIT_H */
