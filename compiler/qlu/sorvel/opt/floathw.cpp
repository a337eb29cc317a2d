/*
 * Float operation operand rules: the hardware facts about IFOP operands that
 * the IFOP conversion, the float vector and precision passes, register
 * allocation and liveness all consult, kept in this one place.
 */
#include "opt/floathw.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "dwarf/srcdef.h"
#include "inst_props.h"
#include "ir/opcodes.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "usedef.h"

/* Bits of a slot's word: the modifiers, then the formats it accepts. */
#define FOP_SRC_NEGATE 0x01u
#define FOP_SRC_ABSOLUTE 0x02u
#define FOP_SRC_FLOOR 0x04u
#define FOP_SRC_CLAMP 0x08u
#define FOP_SRC_FMT_F32 0x10u
#define FOP_SRC_FMT_F16 0x20u
#define FOP_SRC_FMT_UNORM8 0x40u
#define FOP_SRC_FMT_BYTE_PAIR 0x80u

static const uint32_t g_auFOP_SrcModsSupported[] = {
    /* slot 0 */ FOP_SRC_NEGATE | FOP_SRC_ABSOLUTE | FOP_SRC_FMT_F32 | FOP_SRC_FMT_F16,
    /* slot 1 */ FOP_SRC_NEGATE | FOP_SRC_ABSOLUTE | FOP_SRC_FMT_F32 | FOP_SRC_FMT_F16,
    /* slot 2, the only one with a floor */
    FOP_SRC_NEGATE | FOP_SRC_ABSOLUTE | FOP_SRC_FLOOR | FOP_SRC_FMT_F32 | FOP_SRC_FMT_F16,
};
#define ARRAY_SIZE_OF(a) (sizeof(a) / sizeof((a)[0]))

bool FOP_IsSourceModifierSupported(COMPILER_STATE *psState, uint32_t eOpcode, uint32_t uSrc,
                                   const FLOAT_SOURCE_MODIFIER *psMod)
{
    QLU_ASSERT(psState, eOpcode == IFOP);
    QLU_ASSERT(psState, uSrc < ARRAY_SIZE_OF(g_auFOP_SrcModsSupported));
    uint32_t uSupported = g_auFOP_SrcModsSupported[uSrc];
    const struct {
        bool bSet;
        uint32_t uBit;
    } asModifiers[] = {
        {psMod->sMod.bNegate != 0, FOP_SRC_NEGATE},
        {psMod->sMod.bAbsolute != 0, FOP_SRC_ABSOLUTE},
        {psMod->sMod.bFlr != 0, FOP_SRC_FLOOR},
        {psMod->sMod.bClamp != 0, FOP_SRC_CLAMP},
    };
    for (const auto &sModifier : asModifiers) {
        if (sModifier.bSet && (uSupported & sModifier.uBit) == 0)
            return false;
    }
    switch (psMod->eFmt) {
    case FLOAT_FMT_F16:
        return (uSupported & FOP_SRC_FMT_F16) != 0;
    case FLOAT_FMT_F32:
        return (uSupported & FOP_SRC_FMT_F32) != 0;
    case FLOAT_FMT_UNORM8:
        return (uSupported & FOP_SRC_FMT_UNORM8) != 0;
    case FLOAT_FMT_BYTE_PAIR:
        return (uSupported & FOP_SRC_FMT_BYTE_PAIR) != 0;
    default:
        /* No format: nothing to refuse. */
        return true;
    }
}

uint32_t FOP_GetFormatByteMask(COMPILER_STATE *psState, uint32_t eFmt, uint32_t uElement)
{
    switch (eFmt) {
    case FLOAT_FMT_F16:
        if (uElement == QLU_UNDEF)
            return 0xFu;
        /* The machine's shift takes its amount modulo 32. */
        return 0x3u << ((2 * uElement) % 32);
    case FLOAT_FMT_F32:
        return 0xFu;
    case FLOAT_FMT_UNORM8:
        return 0x1u << (uElement % 32);
    case FLOAT_FMT_BYTE_PAIR:
        QLU_ASSERT(psState, uElement <= 2);
        return 0x3u << uElement;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, NULL);
    }
}

/* Whether the register is one of the outputs of the function holding psInst. */
static bool IsFunctionOutput(const INST *psInst, const ARG *psReg)
{
    if (psInst->psBlock == NULL)
        return false;
    const FUNC_INOUT *psOut = &psInst->psBlock->psOwner->psFunc->sOut;
    for (uint32_t i = 0; i < psOut->uCount; i++) {
        if (psOut->asArray[i].uType == psReg->uType && psOut->asArray[i].uNumber == psReg->uNumber)
            return true;
    }
    return false;
}

/* A function output cannot be an immediate: the value from a constant register or a shared
 * register that holds it; false when neither exists. */
static bool ImmediateAsRegister(COMPILER_STATE *psState, ARG *psArg)
{
    uint32_t uConst = FindHardwareConstant(psState, psArg->uNumber);
    if (uConst != QLU_UNDEF) {
        psArg->uType = QLU_REGTYPE_SPECIAL_CONSTANT;
        psArg->uNumber = uConst;
        return true;
    }
    uint32_t uRegNum = 0;
    ARG sShared;
    InitArg(&sShared);
    if (!LookupInRegisterConstant(psState, psArg->uNumber, &uRegNum, &sShared))
        return false;
    *psArg = sShared;
    return true;
}

bool ForwardMoveToUses(COMPILER_STATE *psState, uint32_t eOpcode, WEAK_REF_LIST *psWorkList,
                       INST *psMove)
{
    QLU_ASSERT(psState, psMove->eOpcode == IMOV);
    if (psMove->apsOldDest != NULL && psMove->apsOldDest[0] != NULL)
        return false;
    ARG sDest = psMove->asDest[0], sSrc = psMove->asArg[0];
    if (sDest.uType != QLU_REGTYPE_TEMP || IsNonSSAArg(psState, psMove, &sSrc))
        return false;

    ARG sRenamed, sReplacement;
    if (FindRegisterGroup(psState, sDest.uNumber) != NULL) {
        /* The group fixes the destination's place: the source takes its name instead. */
        if (sSrc.uType != QLU_REGTYPE_TEMP || FindRegisterGroup(psState, sSrc.uNumber) != NULL)
            return false;
        sRenamed = sSrc;
        sReplacement = sDest;
    } else {
        sRenamed = sDest;
        sReplacement = sSrc;
    }
    if (IsFunctionOutput(psMove, &sRenamed) && sReplacement.uType == QLU_REGTYPE_IMMEDIATE &&
        !ImmediateAsRegister(psState, &sReplacement))
        return false;

    PropagateSrcDefSetToSourceDef(psState, psMove);
    RemoveAndFreeInst(psState, psMove);

    VREGISTER *psRenamed = GetVRegister(psState, sRenamed.uType, sRenamed.uNumber);
    QLU_ASSERT(psState, psRenamed != NULL);
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(&psRenamed->sUseDefChain, &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        INST *psInst = UseDefGetInst(sIter.psCurrent);
        if (psWorkList != NULL && psInst != NULL && psInst->eOpcode == eOpcode &&
            !GetBit(psInst->auFlag, INST_LOCAL0)) {
            SetBit(psInst->auFlag, INST_LOCAL0, true);
            WeakRefListAddInst(psState, psWorkList, psInst);
        }
        UseDefReplaceRegister(psState, sIter.psCurrent, &sReplacement);
    }
    return true;
}
