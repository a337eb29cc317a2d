/*
 * Forming IFOPs: the per-instruction rewrites the float-operation phase runs
 * through the per-opcode lists. Each takes the form of a PFN_INST_CALLBACK;
 * the F16 rewrites take the phase's low-precision-uses record as user data.
 */
#ifndef QLU_OPT_FOPFORM_H
#define QLU_OPT_FOPFORM_H

#include <stdint.h>

#include <map>
#include <vector>

#include "cfg/dominators.h"
#include "inst.h"
#include "ir/comparison.h"

/* The source as a plain argument in psOut: itself without a modifier, else a new temporary
 * written from it (with the modifier) by an IFMOV inserted before psInst. */
void CopySrcWithModifierToTemp(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc, ARG *psOut);

/* The compares of the program by value, for a walk of ExpandSelectToMOVCPRED over many selects
 * (its user data): each new compare then looks among its equals only. */
struct FOP_COMPARE_ORDER {
    COMPILER_STATE *psState;
    bool operator()(const INST *psA, const INST *psB) const
    {
        return CompareInsts(psState, psA, psB) < 0;
    }
};
struct FOP_COMPARE_SET {
    explicit FOP_COMPARE_SET(COMPILER_STATE *psState) : sByValue(FOP_COMPARE_ORDER{psState}) {}
    std::map<const INST *, std::vector<INST *>, FOP_COMPARE_ORDER> sByValue;
    bool bFilled = false;
};

/* IMOVC: a select that has no FOP_OP_MOVC form becomes IFCOMP + IMOVC_PRED; an equal IFCOMP that
 * dominates the new one is reused. pvCompareSet: a FOP_COMPARE_SET kept across the walk, or
 * none (every IFCOMP of the program is then looked at). */
void ExpandSelectToMOVCPRED(COMPILER_STATE *psState, INST *psInst, void *pvCompareSet);
/* Each of the convertible float opcodes: ConvertInstToFOP (not an IUNPCK of another format). */
void ConvertInstToFOPCallback(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* The opcodes ConvertInstToFOPCallback is run on, in the phase's order. */
extern const uint32_t g_auFOPConvertibleOpcodes[15];

/* IFOP: an F32 predicate select that only feeds the kept half of an F16 IFOP computes that half
 * in F16. */
void NarrowMOVCPREDToF16(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* IFOP: the test of a compare or test-move moves into the IFOP that computes the tested value. */
void FoldFOPTestIntoDef(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* IFOP: the conversion or saturation move reading an F32 result is folded into the producer. */
void FoldFOPConversionUsers(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* A float function instruction: the conversion move reading its F32 result is folded into it. */
void FoldAF32ConversionUser(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* The float function opcodes (instruction types AF32 and SINCOS). */
extern const uint32_t g_auFOPFunctionOpcodes[11];

/* The IFOP move that can be folded into psInst's destination 0, with the position psInst would
 * move to; none when there is none. */
INST *FindFoldableFMOVUser(COMPILER_STATE *psState, INST *psInst, bool bAllowSaturate,
                           bool bAllowMaskSource, CFG_POINT *psPoint);

/* F16 replacement of results (pvLowpUses: the phase's LOWP_USES record). */
/* An IFOP or float function result in F32. */
void TryF16FOPDest(COMPILER_STATE *psState, INST *psInst, void *pvLowpUses);
/* With F16 ALU work disabled: the F32 side of an F16 <-> F32 IFOP move. */
void F16ReplaceFOPConversion(COMPILER_STATE *psState, INST *psInst, void *pvLowpUses);
/* With F16 ALU work disabled: the arguments of an F16F16 IPCK. */
void F16ReplacePack(COMPILER_STATE *psState, INST *psInst, void *pvLowpUses);
/* The destination of a normalising 8-bit IUNPCK. */
void TryF16UnpackDest(COMPILER_STATE *psState, INST *psInst, void *pvLowpUses);

#endif /* QLU_OPT_FOPFORM_H */
