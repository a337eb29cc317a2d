/*
 * Blend equations in pixel-program arithmetic: the F16 IFOP work that computes a pixel-output
 * value from the value already in the output register is recognised channel by channel as
 * source x factor (operation) destination x factor, and a recognised equation that the blend
 * unit can run becomes one IPSB_BLEND in place of the write and the arithmetic.
 */
#ifndef QLU_OPT_PSB_BLEND_H
#define QLU_OPT_PSB_BLEND_H

#include <stdint.h>

#include "cfg/dominators.h"
#include "inst.h"
#include "ir/insttab.h"

typedef struct _FIXED_REG FIXED_REG;

/* A channel operation not known yet (PSB_BLEND_OP_ABSENT: the channel is absent). */
#define PSB_BLEND_OP_UNKNOWN 6u

#define PSB_BLEND_CHANNELS 4u
/* Four channels of two products and their sum, with a complement or two. */
#define PSB_BLEND_MAX_FOLD_INSTS 16u
#define PSB_BLEND_MAX_POUT_INSTS 2u

/* One operand of a channel: the value, its format, the F16 half read (QLU_UNDEF: none), and
 * whether it stands for one minus the value. */
typedef struct _PSB_BLEND_TERM {
    ARG sArg;
    uint32_t eFmt;
    uint32_t uElement;
    bool bComplement;
} PSB_BLEND_TERM;

/* Terms in the order source factor, source value, destination factor, destination value. */
#define PSB_TERM_SRC_FACTOR 0u
#define PSB_TERM_SRC_VALUE 1u
#define PSB_TERM_DEST_FACTOR 2u
#define PSB_TERM_DEST_VALUE 3u

typedef struct _PSB_BLEND_CHAN {
    uint32_t eOp;
    PSB_BLEND_TERM asTerm[4];
    bool bSaturate;
} PSB_BLEND_CHAN;

typedef struct _PSB_BLEND_REGSET_CHAN {
    ARG sArg;
    uint32_t eFmt;
    uint32_t uElement;
} PSB_BLEND_REGSET_CHAN;

/* Four channel values that become one pair of F16 registers. */
typedef struct _PSB_BLEND_REGSET {
    PSB_BLEND_REGSET_CHAN asChan[PSB_BLEND_CHANNELS];
    uint32_t uChanMask;
    ARG asF16Regs[2];
    INST *apsNewInst[PSB_BLEND_CHANNELS];
} PSB_BLEND_REGSET;

typedef struct _PSB_BLEND_INFO {
    uint32_t uFoldInstCount;
    INST *apsFoldInst[PSB_BLEND_MAX_FOLD_INSTS];
    INST *apsPOutInst[PSB_BLEND_MAX_POUT_INSTS];
    uint32_t uPOutInstCount;
    CFG_POINT sInsertPoint;
    uint32_t uFirstReg;
    ARG asPOut[2];
    uint32_t ePOutFmt;
    PSB_BLEND_CHAN asChan[PSB_BLEND_CHANNELS];
    uint32_t uChanCount;
    PSB_BLEND_REGSET sSrc;
    PSB_BLEND_REGSET sConst;
    bool bSaturate;
    uint32_t uReservedSharedRegs;
    bool bConstNeedsShared;
    /* More arithmetic to fold than the record holds: the blend is not formed. */
    bool bFoldOverflow;
} PSB_BLEND_INFO;

/* Replaces the write of register uRegOffset of the output pixel-output binding, and the
 * arithmetic that computes it, by an IPSB_BLEND; false when the value is no blend the unit can
 * run (the program is then as it was, but for instructions left without uses). */
bool TryFormPixelOutputBlend(COMPILER_STATE *psState, FIXED_REG *psPOutReg, uint32_t uRegOffset);

/* A write of a UNORM8 pack of F16 channels into register uRegOffset becomes a pass-through
 * IPSB_BLEND of the F16 channels (keeping the destination's alpha where the program does). */
bool ConvertUNORM8PixelOutputWrite(COMPILER_STATE *psState, FIXED_REG *psPOutReg,
                                   uint32_t uRegOffset);

/* The instruction that defines register uRegOffset of the output binding, and through which
 * destination; none when the register is not defined by an instruction. */
INST *GetPOutRegDefInst(COMPILER_STATE *psState, FIXED_REG *psPOutReg, uint32_t uRegOffset,
                        uint32_t *puDestIdx);

/* Adds the channels written to register uRegOffset to the record. */
bool CollectPixelOutputBlend(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, FIXED_REG *psPOutReg,
                             uint32_t uRegOffset);

/* Whether the value of psArg (format eFmt, element uElement), as psInst reads it, was clamped to
 * 0.0..1.0 by the instruction that computed it. */
bool IsSaturatedValue(COMPILER_STATE *psState, INST *psInst, const ARG *psArg, uint32_t eFmt,
                      uint32_t uElement);

/* Turns a complete record into an IPSB_BLEND. */
bool FormBlendInstruction(COMPILER_STATE *psState, FIXED_REG *psPOutReg, uint32_t uRegOffset,
                          const PSB_BLEND_INFO *psBlend);

/* The blend factor that the factor terms of product uProduct (0: source, 1: destination) of
 * channels uFirst to uFirst + uCount - 1 stand for; the values it needs join the source or
 * constant set. */
bool ClassifyBlendFactor(COMPILER_STATE *psState, PSB_BLEND_INFO *psBlend, uint32_t uProduct,
                         uint32_t uFirst, uint32_t uCount, uint32_t *peType, bool *pbComplement);

#endif /* QLU_OPT_PSB_BLEND_H */
