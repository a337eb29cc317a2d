/* The floating-point operation instruction IFOP: building, converting and querying it. */
#ifndef QLU_OPT_FOP_H
#define QLU_OPT_FOP_H

#include <stdint.h>

#include "inst.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;

/* Replaces a float instruction (IFADD, IFMUL, IFMUL2, IFMAD, IFMOV, IFSAT01, IFFRC, IPCKF16F32,
 * IMOVC_PRED, IFCOMP, an F16F16 IUNPCK, an IMOVC with a select kind, IFMIN, IFMAX, IFCOMPBOOL) by
 * the equivalent IFOP in the same place, frees the replaced one and returns the new instruction.
 * A source modifier its IFOP slot cannot take is first applied by an IFMOV into a new temporary.
 * Any other instruction is an internal error. */
INST *ConvertInstToFOP(COMPILER_STATE *psState, INST *psInst);
/* What an IMOVC selects, as an FOP_OP_MOVC selection (FOP_MOVC_UNDEF when no selection fits). */
uint32_t GetMOVCSelectKind(COMPILER_STATE *psState, const INST *psInst);
/* The IFOP test of a comparison test type (TEST_TYPE_GT to TEST_TYPE_MAX). */
uint32_t GetFOPTestForTestType(COMPILER_STATE *psState, uint32_t eTestType);

/* A new IFOP, not yet in a block, with psModel's source position, that moves element
 * uSrcElement of psSrc (format eSrcFormat; the element is ignored for F32) into F16 element
 * uDestElement of psDest. */
INST *CreateFOPMove(COMPILER_STATE *psState, const INST *psModel, const ARG *psDest,
                    uint32_t uDestElement, const ARG *psSrc, uint32_t eSrcFormat,
                    uint32_t uSrcElement);

/* One F16 value for EmitFOPF16PairMoves: a register, its format and, for F16, its half. */
typedef struct _FOP_F16_ELEMENT {
    ARG sArg;
    uint32_t eFormat;
    uint32_t uElement;
} FOP_F16_ELEMENT;
/* Inserts before psBefore (at psBlock's end when none) IFOP moves that put psFirst into the low
 * half of psDest and, when psSecond is given, psSecond into the high half; each move takes
 * psPredModel's predicate when one is given. */
void EmitFOPF16PairMoves(COMPILER_STATE *psState, const INST *psPredModel, CODEBLOCK *psBlock,
                         const INST *psModel, INST *psBefore, const ARG *psDest,
                         const FOP_F16_ELEMENT *psFirst, const FOP_F16_ELEMENT *psSecond);

/* Puts an IFOP in the two-destination move form: an F32 move of source 2 into destination 0,
 * with destination 1 copying ALU source uMaskSource (0 to 2) or, for FOP_MASK_FROM_ALU_RESULT,
 * the moved value. */
void SetFOPTwoDestMove(COMPILER_STATE *psState, INST *psInst, uint32_t uMaskSource);

/* The bytes of an IFOP source that the operation reads. */
uint32_t GetFOPLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg);

/* The bytes of destination 0 that the IFOP's ALU writes. */
uint32_t GetFOPALUBytesWritten(COMPILER_STATE *psState, const INST *psInst);

/* Whether an IFOP writes its ALU result (destination 0), its mask result (destination 1) or a
 * predicate (destination 2). Another instruction type is an internal error. */
bool FOP_WritesALUDest(COMPILER_STATE *psState, const INST *psInst);
bool FOP_WritesMaskDest(COMPILER_STATE *psState, const INST *psInst);
bool FOP_WritesPredicate(COMPILER_STATE *psState, const INST *psInst);

#endif /* QLU_OPT_FOP_H */
