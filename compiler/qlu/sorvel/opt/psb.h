/* Pixel-shader blends: filling the source pairs of an IPSB_BLEND when a neighbouring blend's
 * registers are merged into it. */
#ifndef QLU_OPT_PSB_H
#define QLU_OPT_PSB_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _ARG ARG;
typedef struct _CODEBLOCK CODEBLOCK;

/* IPSB_BLEND sources: the source colour pair, the constant colour pair, the destination colour
 * pair, and an output dependency. */
#define PSB_BLEND_ARG_SRC 0u
#define PSB_BLEND_ARG_CONST 2u
#define PSB_BLEND_ARG_POUT 4u
#define PSB_BLEND_ARG_POUT_OUTDEP 6u
/* The IPOUTWRITE source that carries an output dependency. */
#define POUTWRITE_OUTDEP_ARGINDEX 2u

/* Whether the argument is an immediate whose value, read as eFormat (F16: the uElement half), is
 * finite. */
bool IsFiniteImmediateElement(COMPILER_STATE *psState, const ARG *psArg, uint32_t eFormat,
                              uint32_t uElement);
/* A new IPCKF16F32 before psBefore writing psSrc into element uElement of psDest and keeping the
 * other element from psMergeSrc (none: left undefined). */
INST *CreatePCKF16F32Inst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                          INST *psBefore, const ARG *psDest, uint32_t uElement, const ARG *psSrc,
                          const ARG *psMergeSrc);
/* Whether F16 element uElement of psArg, read by psInst, is known to be a finite constant that
 * the source's own definition puts there (an immediate source itself does not count). */
bool IsFiniteConstSourceChannel(COMPILER_STATE *psState, INST *psInst, const ARG *psArg,
                                uint32_t uElement);
/* Whether the argument is, or is bound to, a pixel-output register, and which. */
bool GetPixelOutputDestRegNum(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puRegNum);
/* The argument for the register of the input (bInput) or output pixel-output binding that is
 * bound to the same pixel-output register as psPOutArg. */
void PixelOutputFixedRegArg(COMPILER_STATE *psState, const ARG *psPOutArg, bool bInput, ARG *psOut);

/* Whether psReg holds the same value as psPrevReg through an unpredicated copy of it. */
bool EqualBlendSources(COMPILER_STATE *psState, const ARG *psPrevReg, const ARG *psReg);

/*
 * The pair of blend sources from uBase takes asRegs: asRegs[i] goes to source
 * uBase + uStart + i, so uStart 1 (the odd half) places a single register in the pair's second
 * slot. Unused registers in asRegs leave their slot as it is.
 */
/* Whether each used register may go to its slot (an empty slot, or one already holding it or a
 * register it copies) and, when both slots end up used, whether they can be consecutive. */
bool CanMergeBlendSourcePair(COMPILER_STATE *psState, const ARG *asArgs, uint32_t uIndex,
                             const ARG asRegs[2], uint32_t uStart);
/* Puts each used register into its slot; a used slot must already hold it or a register it
 * copies. */
void MergeBlendSourcePair(COMPILER_STATE *psState, INST *psInst, uint32_t uBase,
                          const ARG asRegs[2], uint32_t uStart);

#endif /* QLU_OPT_PSB_H */
