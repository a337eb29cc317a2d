/* Data movement, packing and memory simplification services. */
#ifndef QLU_OPT_PACKSIMP_H
#define QLU_OPT_PACKSIMP_H

#include <stdint.h>

#include "uniflex.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _WEAK_REF_LIST WEAK_REF_LIST;

/* The channels of a pack format: their bit sizes (0: no such channel) and signedness. */
typedef struct _PACK_FORMAT_DESC {
    UF_PCK_FORMAT eFormat;
    uint32_t auChanBits[4];
    bool bSigned;
} PACK_FORMAT_DESC;

extern const PACK_FORMAT_DESC g_asPackFormatDesc[UF_PCK_FORMAT_COUNT];

/* Bytes of a 4-bit byte mask widened to a 32-bit bit mask. */
uint32_t ByteMaskToBits(uint32_t uByteMask);
/* Single-precision bits to half-precision bits. NaNs keep their top mantissa bits (a NaN with
 * none set there gets the quiet bit, never reading as infinity), a value too large keeps its sign,
 * and values below the smallest half subnormal become signed zeros; they differ in rounding and
 * overflow:
 * Round: to nearest even, a value past the largest finite half becomes infinity (the pack fold).
 * Convert: to nearest even, saturating at the largest finite half (immediates of float
 * operations made F16).
 * Truncate: toward zero, saturating at the largest finite half (the F16 element writes of a
 * pack). */
uint32_t RoundF32ToF16Bits(uint32_t uFloatBits);
uint32_t ConvertF32ToF16Bits(uint32_t uFloatBits);
uint32_t TruncateF32ToF16Bits(uint32_t uFloatBits);
/* A float as channel uChannel of an integer pack format: scaled, clamped and rounded (round mode 1:
 * towards zero). */
uint32_t ConvertFloatToPackChannel(uint32_t eFormat, uint32_t uChannel, bool bScale,
                                   uint32_t eRoundMode, float fValue);
/*
 * The rules of the element-move, pack, unpack and lane-operation simplifiers
 * up to the point where a move would be handed to move elimination; true
 * when the instruction has become such a move. A constant IPCK is replaced
 * by moves and freed.
 */
bool FoldPackingInst(COMPILER_STATE *psState, INST *psInst);

/* The IISPCFB half of the shader-group and feedback simplifier: a feedback whose constant mask
 * passes its test. */
void SimplifyISPCoverageFeedback(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList);

/* The IIDXLOAD and IIDXSTORE half of the memory-access simplifier: constant indices resolved
 * into static registers. */
void SimplifyIndexedRegisterAccess(COMPILER_STATE *psState, INST *psInst,
                                   WEAK_REF_LIST *psWorkList);

/* Dot-product sources uStart.. that are loads of consecutive register-array
 * elements read the elements directly. */
void FoldDotSourcesFromArray(COMPILER_STATE *psState, INST *psDotInst, uint32_t uCount,
                             uint32_t uStart);

#endif /* QLU_OPT_PACKSIMP_H */
