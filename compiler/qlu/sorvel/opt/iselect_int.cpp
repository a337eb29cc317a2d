/*
 * Integer arithmetic combining: reading an integer operand the way the
 * integer pipeline sees it.
 */
#include "opt/iselect.h"

#include <algorithm>
#include <vector>

#include "cfg/cfg_access.h"
#include "check.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "usedef.h"

/* Width and signedness of the IINTHW data types, indexed by type. */
static const uint32_t g_auDataTypeWidth[INTHW_FORMAT_COUNT] = {8, 8, 16, 16, 32, 32, 64, 64};

// Extracts one element of a packed 32-bit word, widens it to 64 bits by the type's signedness and
// applies the modifiers. For 0xFF80, element 1 as signed 8-bit is 0xFF, which widens to -1; with
// the absolute modifier it is 1. Absolute is applied before negation, so both together give -|x|.
uint64_t GetIntElementWithModifiers(uint32_t uValue, uint32_t uElement, uint32_t eDataType,
                                    bool bAbsolute, bool bNegate)
{
    // The types come in pairs of equal width with the signed one at the odd index. The remainder
    // keeps the index inside the table.
    uint32_t uWidth = g_auDataTypeWidth[eDataType % INTHW_FORMAT_COUNT];
    bool bSigned = (eDataType & 1u) != 0;
    // The remainder keeps the shift below 32. For 32-bit and 64-bit types it is 0, so uElement has
    // no effect there.
    uint32_t uField = uValue >> ((uWidth * uElement) % 32);
    uint64_t u64 = uField;
    // Bits of higher elements are still above the field and must be masked off before the sign is
    // extended.
    if (uWidth < 32) {
        uint64_t u64Mask = ((uint64_t)1 << uWidth) - 1;
        u64 &= u64Mask;
        if (bSigned && (u64 >> (uWidth - 1)) != 0)
            u64 |= ~u64Mask;
    } else if (uWidth == 32 && bSigned && (uField >> 31) != 0) {
        // A 64-bit type gets no extension: its upper half stays zero and the value counts as
        // non-negative below.
        u64 |= 0xFFFFFFFF00000000ull;
    }
    bool bNegative = bSigned && (u64 >> 63) != 0;
    if (bAbsolute && bNegative)
        u64 = 0 - u64;
    // Negation wraps modulo 2^64 and applies to unsigned types too, so 1 becomes all ones.
    if (bNegate)
        u64 = 0 - u64;
    return u64;
}

/* ---- Affine integer arithmetic ---- */

/* The position of an opcode among its data type's move, add, multiply and multiply-add, or -1. */
static int32_t ArithKind(const INTEGER_DATA_TYPE *psType, uint32_t eOpcode)
{
    for (int32_t iKind = 0; iKind < 4; iKind++) {
        if (psType->aeArithOpcodes[iKind] == eOpcode)
            return iKind;
    }
    return -1;
}

// Positions in aeArithOpcodes, so the numbers have to follow the order of that table. The test for
// ARITH_ADD or higher also relies on the move coming first.
#define ARITH_MOV 0
#define ARITH_ADD 1
#define ARITH_MUL 2
#define ARITH_MAD 3

// Returns the data type of an add, multiply or multiply-add of 8, 16 or 32 bits, and NULL for
// anything else. The range tests depend on the order of the opcodes; ArithKind then sorts out
// which operation it is. *piKind has a meaning for callers just when the result is not NULL.
static const INTEGER_DATA_TYPE *IntArithType(COMPILER_STATE *psState, const INST *psInst,
                                             int32_t *piKind)
{
    uint32_t eOpcode = psInst->eOpcode;
    bool bArith =
        (eOpcode >= IUADD8 && eOpcode <= IUMAD8) || (eOpcode >= IIADD8 && eOpcode <= IIMAD8) ||
        (eOpcode >= IUADD16 && eOpcode <= IUMAD16) || (eOpcode >= IIADD16 && eOpcode <= IIMAD16) ||
        (eOpcode >= IUADD32 && eOpcode <= IUMAD32) || (eOpcode >= IIADD32 && eOpcode <= IIMAD32);
    if (!bArith)
        return NULL;
    const INTEGER_DATA_TYPE *psType = GetInstIntegerDataType(psState, psInst);
    *piKind = ArithKind(psType, eOpcode);
    return *piKind >= ARITH_ADD ? psType : NULL;
}

// Describes an instruction as x * uMul + uAdd, where x is source uVarSrc. An add of 5 gives 1 and
// 5; a multiply-add with 3 and 7 gives 3 and 7. A multiply-add with a register addend sets
// iRegAddSrc to 2 and leaves uAdd at 0. *psDesc is not touched on failure.
bool DescribeIntAffine(COMPILER_STATE *psState, INST *psInst, INT_AFFINE *psDesc)
{
    int32_t iKind;
    if (IntArithType(psState, psInst, &iKind) == NULL)
        return false;
    uint64_t u64Imm;
    int32_t iImmSrc = FindIntegerImmediateSrc0Or1(psState, psInst, &u64Imm);
    // One of the first two sources must be an immediate; a sum or product of two registers has no
    // such description.
    if (iImmSrc < 0)
        return false;
    psDesc->uVarSrc = 1 - (uint32_t)iImmSrc;
    psDesc->iRegAddSrc = -1;
    psDesc->uMul = 1;
    psDesc->uAdd = 0;
    if (iKind == ARITH_ADD) {
        psDesc->uAdd = (uint32_t)u64Imm;
    } else {
        psDesc->uMul = (uint32_t)u64Imm;
        uint64_t u64Add;
        if (iKind == ARITH_MAD) {
            if (GetIntegerImmediateSrc(psState, psInst, 2, &u64Add))
                psDesc->uAdd = (uint32_t)u64Add;
            else
                psDesc->iRegAddSrc = 2;
        }
    }
    return true;
}

static bool HasSecondResult(COMPILER_STATE *psState, const INST *psInst)
{
    return g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_INT32MOD &&
           Int32ModWritesSecondDest(psState, psInst);
}

/* psDef composed into psUse: x * uMul + uAdd (+ the register addend of psUse). */
typedef struct {
    // uMulMasked and uAdd are cut to the user's width. The full 32-bit multiplier is kept beside
    // them because it shows a multiplier of -1 in the same way at each width.
    uint32_t uMulMasked, uMulUnmasked, uAdd;
    bool bNegated; /* psUse reads psDef's result negated */
} AFFINE_COMPOSITION;

// Computes (x * a + b) * c + d as x * (a * c) + (b * c + d). For x * 3 + 2 read by a multiply-add
// with 4 and 1, the result is x * 12 + 9. Saturation and a second result are checked here for the
// user alone; the caller must rule them out for psDef, along with a register addend.
static bool Compose(COMPILER_STATE *psState, INST *psDef, const INT_AFFINE *psDefDesc, INST *psUse,
                    const INT_AFFINE *psUseDesc, AFFINE_COMPOSITION *psOut)
{
    int32_t iDefKind, iUseKind;
    const INTEGER_DATA_TYPE *psDefType = IntArithType(psState, psDef, &iDefKind);
    const INTEGER_DATA_TYPE *psUseType = IntArithType(psState, psUse, &iUseKind);
    // A narrower definition wraps before its user widens it, which the composed form would miss:
    // 200 + 100 is 44 in 8 bits but 300 in 32.
    if (psDefType == NULL || psUseType == NULL || psDefType->uBitWidth < psUseType->uBitWidth)
        return false;
    const SOURCE_MODIFIER *psDefVarMod = GetSourceModifier(psState, psDef, psDefDesc->uVarSrc);
    const SOURCE_MODIFIER *psUseVarMod = GetSourceModifier(psState, psUse, psUseDesc->uVarSrc);
    QLU_ASSERT(psState, psDefVarMod != NULL);
    QLU_ASSERT(psState, psUseVarMod != NULL);
    // An absolute value depends on the width and signedness with which x is read, so it cannot
    // move to another data type.
    if (psDefVarMod->bAbsolute &&
        (psDefType->uBitWidth != psUseType->uBitWidth || psDefType->bSigned != psUseType->bSigned))
        return false;
    // Composition relies on plain wrap-around arithmetic that yields one result. A saturating
    // user, one that also writes a second result, or one that takes the absolute value does not
    // fit that.
    if (GetIntInstSaturate(psState, psUse) || HasSecondResult(psState, psUse) ||
        psUseVarMod->bAbsolute)
        return false;
    bool bNegated = psUseVarMod->bNegate != 0;
    // A negated read flips both parts, modulo 2^32: -(x * 3 + 2) * 4 + 1 becomes x * -12 + -7.
    uint32_t uDefMul = bNegated ? 0u - psDefDesc->uMul : psDefDesc->uMul;
    uint32_t uDefAdd = bNegated ? 0u - psDefDesc->uAdd : psDefDesc->uAdd;
    uint32_t uAdd = psUseDesc->uAdd + uDefAdd * psUseDesc->uMul;
    uint32_t uMul = uDefMul * psUseDesc->uMul;
    // A multiply-add has one addend slot. If the user already fills it with a register, the
    // constant part must vanish, though only within the user's width: 0x10000 counts as zero for a
    // 16-bit user.
    if (uAdd != 0 && psUseDesc->iRegAddSrc >= 0) {
        uint32_t uMask = psUseType->uBitWidth >= 32 ? ~0u : (1u << psUseType->uBitWidth) - 1;
        if ((uAdd & uMask) != 0)
            return false;
    }
    // Shifting a 32-bit one by 32 is undefined, so full width gets its mask separately.
    uint32_t uMask = psUseType->uBitWidth >= 32 ? ~0u : (1u << psUseType->uBitWidth) - 1;
    psOut->uMulMasked = uMul & uMask;
    psOut->uMulUnmasked = uMul;
    psOut->uAdd = uAdd & uMask;
    psOut->bNegated = bNegated;
    return true;
}

static void SetImmediateSource(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc,
                               uint32_t uValue)
{
    SetSrc(psState, psInst, uSrc, QLU_REGTYPE_IMMEDIATE, uValue);
    if (GetSourceModifier(psState, psInst, uSrc) == NULL)
        return; /* shifts have no modifiers */
    // A modifier left from the previous operand would alter the constant, so it is reset to none.
    SOURCE_MODIFIER sNone;
    InitSourceModifier(&sNone);
    SetSourceModifier(psState, psInst, uSrc, &sNone);
}

/* psTarget becomes, in psType's opcodes, x (psX read through *psXMod) * M + A (+ r). */
static void WriteAffine(COMPILER_STATE *psState, INST *psTarget, const INTEGER_DATA_TYPE *psType,
                        const ARG *psX, const SOURCE_MODIFIER *psXMod,
                        const AFFINE_COMPOSITION *psComp, const ARG *psR,
                        const SOURCE_MODIFIER *psRMod)
{
    // psX and psR may point into psTarget, whose sources are overwritten below, so everything is
    // copied first.
    ARG sX = *psX, sR;
    SOURCE_MODIFIER sXMod = *psXMod, sRMod;
    if (psR != NULL) {
        sR = *psR;
        sRMod = *psRMod;
    }
    // A multiplier that is zero in the user's width removes x: multiplying by 16 twice in 8 bits
    // gives 256, which is 0. What is left is the constant or the register addend.
    if (psComp->uMulMasked == 0) {
        if (psR == NULL) {
            BecomeMoveOfImmediate(psState, psTarget, psComp->uAdd);
            return;
        }
        ModifyOpcode(psState, psTarget, psType->aeArithOpcodes[ARITH_MOV]);
        SetSrcFromArg(psState, psTarget, 0, &sR);
        SetSourceModifier(psState, psTarget, 0, &sRMod);
        return;
    }
    // Multipliers of 1 and -1 need no multiply. For -1 the sign goes onto x, and if x was already
    // negated the two cancel.
    bool bMinusOne = psComp->uMulUnmasked == 0xFFFFFFFFu;
    if (bMinusOne || psComp->uMulMasked == 1) {
        ModifyOpcode(psState, psTarget, psType->aeArithOpcodes[ARITH_ADD]);
        if (bMinusOne)
            sXMod.bNegate = !sXMod.bNegate;
        SetSrcFromArg(psState, psTarget, 0, &sX);
        SetSourceModifier(psState, psTarget, 0, &sXMod);
        // With a register addend the constant is dropped. Compose has made sure that it is zero in
        // this width.
        if (psR != NULL) {
            SetSrcFromArg(psState, psTarget, 1, &sR);
            SetSourceModifier(psState, psTarget, 1, &sRMod);
        } else {
            SetImmediateSource(psState, psTarget, 1, psComp->uAdd);
        }
        return;
    }
    // The addend slot is needed for a nonzero constant or a register; otherwise a plain multiply
    // does.
    bool bMad = psComp->uAdd != 0 || psR != NULL;
    ModifyOpcode(psState, psTarget, psType->aeArithOpcodes[bMad ? ARITH_MAD : ARITH_MUL]);
    SetSrcFromArg(psState, psTarget, 0, &sX);
    SetSourceModifier(psState, psTarget, 0, &sXMod);
    SetImmediateSource(psState, psTarget, 1, psComp->uMulMasked);
    if (!bMad)
        return;
    if (psR != NULL) {
        SetSrcFromArg(psState, psTarget, 2, &sR);
        SetSourceModifier(psState, psTarget, 2, &sRMod);
    } else {
        SetImmediateSource(psState, psTarget, 2, psComp->uAdd);
    }
}

// Rewrites psUse to compute from psDef's input instead of psDef's result. psDef stays in place,
// and removing it is up to the caller. With bCheckOnly nothing is modified and the return value
// tells whether the fold would work.
bool FoldAffineIntoUse(COMPILER_STATE *psState, INST *psDef, const INT_AFFINE *psDesc, INST *psUse,
                       bool bCheckOnly)
{
    INT_AFFINE sUseDesc;
    if (!PredicateContains(psState, psDef, psUse) || !DescribeIntAffine(psState, psUse, &sUseDesc))
        return false;
    // A result with several readers is accepted as well, as long as this source is that result.
    // FoldAffineIntoAllUses depends on this to visit the readers one by one.
    if (!IsSingleUseInSrc(psState, psUse, sUseDesc.uVarSrc, &psDef->asDest[0]) &&
        !EqualArgs(&psUse->asArg[sUseDesc.uVarSrc], &psDef->asDest[0]))
        return false;
    AFFINE_COMPOSITION sComp;
    if (!Compose(psState, psDef, psDesc, psUse, &sUseDesc, &sComp))
        return false;
    if (bCheckOnly)
        return true;
    int32_t iKind;
    const INTEGER_DATA_TYPE *psUseType = IntArithType(psState, psUse, &iKind);
    const ARG *psR = sUseDesc.iRegAddSrc >= 0 ? &psUse->asArg[sUseDesc.iRegAddSrc] : NULL;
    const SOURCE_MODIFIER *psRMod =
        psR != NULL ? GetSourceModifier(psState, psUse, (uint32_t)sUseDesc.iRegAddSrc) : NULL;
    SOURCE_MODIFIER sXMod = *GetSourceModifier(psState, psDef, psDesc->uVarSrc);
    WriteAffine(psState, psUse, psUseType, &psDef->asArg[psDesc->uVarSrc], &sXMod, &sComp, psR,
                psRMod);
    return true;
}

// Folds a definition into all its readers and then deletes it. With t = x + 4, the readers t + 1
// and t * 2 become x + 5 and x * 2 + 8. After a return of true psInst has been freed and must not
// be used again.
bool FoldAffineIntoAllUses(COMPILER_STATE *psState, INST *psInst)
{
    INT_AFFINE sDesc;
    if (HasSecondResult(psState, psInst) || GetIntInstSaturate(psState, psInst) ||
        !DescribeIntAffine(psState, psInst, &sDesc) || sDesc.iRegAddSrc >= 0)
        return false;
    const ARG *psDest = &psInst->asDest[0];
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psDest->uType, psDest->uNumber);
    if (psChain == NULL)
        return false;
    std::vector<INST *> apsUsers;
    USEDEF_ITERATOR sIter;
    // This pass over the uses only checks. One reader that cannot take the fold would keep the
    // definition alive, so no reader is changed until all have passed.
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        if (psUse->eType != USE_TYPE_SRC || psUse->uLocation > 1)
            return false;
        INST *psUser = psUse->u.psInst;
        // An instruction that reads the result in both sources appears twice in the chain. Folding
        // handles one source at a time, so this case is given up.
        if (std::find(apsUsers.begin(), apsUsers.end(), psUser) != apsUsers.end())
            return false;
        if (!FoldAffineIntoUse(psState, psInst, &sDesc, psUser, true))
            return false;
        apsUsers.push_back(psUser);
    }
    if (apsUsers.empty())
        return false;
    // The rewriting waits until the walk is over, because replacing a source takes its use out of
    // the chain being iterated.
    for (INST *psUser : apsUsers)
        FoldAffineIntoUse(psState, psInst, &sDesc, psUser, false);
    ClearDestSrcDefSet(psState, psInst, 0);
    RemoveAndFreeInst(psState, psInst);
    return true;
}

// Merges a definition with its single reader, as FoldAffineIntoUse does, but the surviving
// instruction is psInst and not the reader. x * 3 + 2 followed by * 4 + 1 leaves one multiply-add
// with 12 and 9.
bool ComboAffineInsts(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    INT_AFFINE sDesc, sNextDesc;
    if (!DescribeIntAffine(psState, psInst, &sDesc) || sDesc.iRegAddSrc >= 0 ||
        HasSecondResult(psState, psInst) || GetIntInstSaturate(psState, psInst) ||
        !PredicateContains(psState, psInst, psNextInst) ||
        !DescribeIntAffine(psState, psNextInst, &sNextDesc) ||
        !IsSingleUseInSrc(psState, psNextInst, sNextDesc.uVarSrc, &psInst->asDest[0]))
        return false;
    AFFINE_COMPOSITION sComp;
    if (!Compose(psState, psInst, &sDesc, psNextInst, &sNextDesc, &sComp))
        return false;
    int32_t iKind;
    const INTEGER_DATA_TYPE *psNextType = IntArithType(psState, psNextInst, &iKind);
    const ARG *psR = sNextDesc.iRegAddSrc >= 0 ? &psNextInst->asArg[sNextDesc.iRegAddSrc] : NULL;
    const SOURCE_MODIFIER *psRMod =
        psR != NULL ? GetSourceModifier(psState, psNextInst, (uint32_t)sNextDesc.iRegAddSrc) : NULL;
    // x and its modifier are copied before the opcode change below, which may discard psInst's
    // sources.
    SOURCE_MODIFIER sXMod = *GetSourceModifier(psState, psInst, sDesc.uVarSrc);
    ARG sX = psInst->asArg[sDesc.uVarSrc];
    /* psInst takes the composed form in the user's data type, then the user's place. It
     * stays the same instruction: the selection walk goes on from it. */
    if (GetInstIntegerDataType(psState, psInst) != psNextType) {
        /* a narrower user: its own data type computes the composed function */
        SetOpcode(psState, psInst, psNextType->aeArithOpcodes[ARITH_MUL]);
        SetDestCount(psState, psInst, 1);
    }
    WriteAffine(psState, psInst, psNextType, &sX, &sXMod, &sComp, psR, psRMod);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

// Fuses a shift or 32-bit multiply with the add that reads it. A left shift counts as a multiply
// by a power of two: (x << 3) + y becomes x * 8 + y.
bool ComboShlAddToMad(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, (psInst->eOpcode == IIMUL32) || (psInst->eOpcode == IUMUL32) ||
                            (psInst->eOpcode == ISHL));
    uint32_t uShift = 0;
    if (psInst->eOpcode == ISHL) {
        if (!IsImmediateSrc(psState, &psInst->asArg[1], &uShift))
            return false;
        // Shift amounts count modulo 32, which also keeps 1u << uShift below defined.
        uShift &= 31;
    } else if (GetIntInstSaturate(psState, psInst)) {
        return false;
    }
    if (!PredicateContains(psState, psInst, psNextInst))
        return false;
    bool bSigned = psInst->eOpcode == IIMUL32;
    if (psInst->eOpcode != ISHL && HasSecondResult(psState, psInst)) {
        /* the 64-bit product added to a 64-bit value */
        uint32_t eAdd = bSigned ? ISADD6432 : IUADD6432;
        // Both results of the multiply must be read here, in order and nowhere else, because
        // neither exists on its own after the merge.
        if (psNextInst->eOpcode != eAdd || GetIntInstSaturate(psState, psNextInst) ||
            !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]) ||
            !IsSingleUseInSrc(psState, psNextInst, 1, &psInst->asDest[1]) ||
            GetSourceModifier(psState, psNextInst, 0)->bAbsolute)
            return false;
        bool bNegate = GetSourceModifier(psState, psNextInst, 0)->bNegate != 0;
        ModifyOpcode(psState, psInst, bSigned ? IIMAD32 : IUMAD32);
        CopySrc(psState, psInst, 2, psNextInst, 2);
        SetSourceModifier(psState, psInst, 2, GetSourceModifier(psState, psNextInst, 2));
        if (bNegate)
            InvertSourceNegate(psState, psInst, 0);
        CombineInstructions(psState, psInst, psNextInst);
        return true;
    }
    // A shift has no signedness of its own, so it accepts either add and the add decides which
    // multiply-add is used. A multiply has to match the add's signedness.
    uint32_t eAdd =
        psInst->eOpcode == ISHL ? psNextInst->eOpcode : (uint32_t)(bSigned ? IIADD32 : IUADD32);
    if ((eAdd != IIADD32 && eAdd != IUADD32) || psNextInst->eOpcode != eAdd ||
        GetIntInstSaturate(psState, psNextInst) || HasSecondResult(psState, psNextInst))
        return false;
    int32_t iUse = GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]);
    if (iUse < 0 || iUse > 1)
        return false;
    uint32_t uOther = 1 - (uint32_t)iUse;
    bool bNegate = GetSourceModifier(psState, psNextInst, (uint32_t)iUse)->bNegate != 0;
    if (GetSourceModifier(psState, psNextInst, (uint32_t)iUse)->bAbsolute)
        return false;
    ARG sOther = psNextInst->asArg[uOther];
    SOURCE_MODIFIER sOtherMod = *GetSourceModifier(psState, psNextInst, uOther);
    uint32_t eMad = eAdd == IIADD32 ? IIMAD32 : IUMAD32;
    // The change of opcode does not keep the shift's operands, so x is saved and put back. The
    // shift amount in source 1 is replaced by the multiplier, for example 3 by 8.
    if (psInst->eOpcode == ISHL) {
        ARG sValue = psInst->asArg[0];
        SetOpcodeAndDestCount(psState, psInst, eMad, 1);
        SetSrcFromArg(psState, psInst, 0, &sValue);
        SOURCE_MODIFIER sNone;
        InitSourceModifier(&sNone);
        SetSourceModifier(psState, psInst, 0, &sNone);
        SetImmediateSource(psState, psInst, 1, 1u << uShift);
    } else {
        ModifyOpcode(psState, psInst, eMad);
    }
    SetSrcFromArg(psState, psInst, 2, &sOther);
    SetSourceModifier(psState, psInst, 2, &sOtherMod);
    // y - x * m becomes (-x) * m + y. In the shift case source 0 was given an empty modifier
    // above, so the flip must come after that.
    if (bNegate)
        InvertSourceNegate(psState, psInst, 0);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

// Drops a mask that clears nothing but bits already zero: (x * 24) & 0xFFFFFFF8 is x * 24, because
// 24 is a multiple of 8. The multiply itself is unchanged and takes the place of the mask.
bool ComboMulAndMask(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    if (HasSecondResult(psState, psInst) || GetIntInstSaturate(psState, psInst))
        return false;
    uint32_t uMul;
    if (FindFirstImmediateSrc(psState, psInst, &uMul) < 0 ||
        !PredicateContains(psState, psInst, psNextInst) || psNextInst->eOpcode != IAND)
        return false;
    int32_t iUse = GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]);
    uint32_t uMask;
    if (iUse < 0 || iUse > 1 || !IsImmediateSrc(psState, &psNextInst->asArg[1 - iUse], &uMask) ||
        uMask == 0)
        return false;
    // The loop ends because a mask of zero was refused above.
    uint32_t uLow = 0;
    while (((uMask >> uLow) & 1u) == 0)
        uLow++;
    // For 0xFFFFFFF8, uLow is 3 and uLowBits is 7. A multiplier of 24 has no bits in 7 and passes;
    // 12 has bit 2 set and fails.
    uint32_t uLowBits = uLow == 0 ? 0 : (1u << uLow) - 1;
    /* every bit from the lowest set one up is kept, and the product's bits below are zero */
    if ((uMask | uLowBits) != 0xFFFFFFFFu || (uMul & uLowBits) != 0)
        return false;
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* ---- Common power-of-two factors ---- */

static uint32_t TrailingZeros(uint32_t uValue)
{
    // Zero would make the loop below run on past the last bit. Returning 0 also means that a zero
    // constant offers no common factor to callers.
    if (uValue == 0)
        return 0;
    uint32_t uCount = 0;
    while (((uValue >> uCount) & 1u) == 0)
        uCount++;
    return uCount;
}

static uint32_t CeilLog2(uint32_t uValue)
{
    // Rounds up: 5 and 8 both give 3, while 0 and 1 give 0. The comparison is in 64 bits so that
    // values above 2^31 reach 32.
    uint32_t uLog = 0;
    while (uLog < 32 && (1ull << uLog) < uValue)
        uLog++;
    return uLog;
}

static bool IsMul32(uint32_t eOpcode)
{
    return eOpcode == IUMUL32 || eOpcode == IIMUL32;
}

static bool IsMulOrMad32(uint32_t eOpcode)
{
    return IsMul32(eOpcode) || eOpcode == IUMAD32 || eOpcode == IIMAD32;
}

/* The indexed argument of an instruction that takes an index in source 1. */
static const ARG *IndexedArray(const INST *psInst)
{
    switch (psInst->eOpcode) {
    case IIDXLOAD:
    case ILMATOM:
        return &psInst->asArg[0];
    case IIDXSTORE:
        return &psInst->asDest[0];
    case IMOVHW:
        return &psInst->asArg[1];
    default:
        return NULL;
    }
}

// Tells whether the readers of a register are content when just its low 32 - uShift bits are
// right. Accepted readers are indices into register arrays and adds of constants whose own readers
// pass the same test. A register without readers passes; one without a use-def chain does not.
bool UsesNeedOnlyLowBits(COMPILER_STATE *psState, const ARG *psReg, uint32_t uShift)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psReg->uType, psReg->uNumber);
    if (psChain == NULL)
        return false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        if (psUse->eType != USE_TYPE_SRC)
            return false;
        INST *psInst = psUse->u.psInst;
        const ARG *psArray = IndexedArray(psInst);
        if (psArray != NULL && psUse->uLocation == 1) {
            if (psArray->uType != QLU_REGTYPE_REGARRAY)
                return false;
            QLU_ASSERT(psState, psArray->uNumber < psState->uNumVecArrayRegs);
            uint32_t uLength = psState->apsVecArrayReg[psArray->uNumber]->uNumRegs;
            // The remaining bits must be able to number each element. An array of 100 registers
            // needs 7 bits, so uShift may be at most 25.
            if (uLength >= 2 && CeilLog2(uLength) > 32 - uShift)
                return false;
            continue;
        }
        // Carries move upward, so the low bits of a sum depend on the low bits of its operands
        // alone. The question therefore passes on to the readers of the sum.
        if ((psInst->eOpcode == IUADD32 || psInst->eOpcode == IIADD32) && psUse->uLocation <= 1 &&
            IsImmediateOrSpecialConstArg(&psInst->asArg[1 - psUse->uLocation]) &&
            UsesNeedOnlyLowBits(psState, &psInst->asDest[0], uShift))
            continue;
        return false;
    }
    return true;
}

/* An immediate of the multiply tree: its instruction, source and value. */
typedef struct {
    INST *psInst;
    uint32_t uSrc;
    uint32_t uValue;
} TOP_IMMEDIATE;

// Searches the factors of a product, through nested multiplies, for an immediate. Dividing one
// factor divides the whole product, so the first one found is enough. For a multiply-add at the
// top just the two factors are searched, not the addend.
static bool FindTreeImmediate(COMPILER_STATE *psState, INST *psTopInst, TOP_IMMEDIATE *psOut)
{
    INST *apsStack[5];
    uint32_t uStackSize = 0;
    INST *psWorkInst = psTopInst;
    for (;;) {
        QLU_ASSERT(psState, GetArgumentCount(psWorkInst) >= 2);
        for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
            uint32_t uValue;
            if (IsImmediateSrc(psState, &psWorkInst->asArg[uSrc], &uValue)) {
                *psOut = {psWorkInst, uSrc, uValue};
                return true;
            }
        }
        for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
            uint32_t uDestIdx;
            // A nested multiply must have this one reader, since changing its immediate changes
            // its result. When the stack is full, further branches are skipped, and an immediate
            // in them goes unnoticed.
            INST *psDef = GetSrcSingleUseDefInstSamePredicate(psState, psWorkInst, uSrc, &uDestIdx);
            if (psDef != NULL && uDestIdx == 0 && IsMul32(psDef->eOpcode) &&
                GetInstIntegerDataType(psState, psDef) ==
                    GetInstIntegerDataType(psState, psTopInst) &&
                !HasSecondResult(psState, psDef) && uStackSize < 5)
                apsStack[uStackSize++] = psDef;
        }
        if (uStackSize == 0)
            return false;
        psWorkInst = apsStack[--uStackSize];
    }
}

/* The readers of a value through adds, as found: the entry's instruction and source. */
typedef struct {
    INST *psInst;
    uint32_t uSrc;
} SHIFT_USE;

// Adds the readers of psDef's result to the work list. An instruction that is already listed makes
// it fail, which also ends a walk that comes back around a loop. Entries added before a failure
// stay in the list, so the caller has to give up then.
static bool AppendUses(COMPILER_STATE *psState, const INST *psDef, std::vector<SHIFT_USE> *pasList)
{
    USEDEF_CHAIN *psChain =
        UseDefGetChainIfValid(psState, psDef->asDest[0].uType, psDef->asDest[0].uNumber);
    if (psChain == NULL)
        return false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        if (psUse->eType != USE_TYPE_SRC || !PredicateContains(psState, psDef, psUse->u.psInst))
            return false;
        for (const SHIFT_USE &s : *pasList) {
            if (s.psInst == psUse->u.psInst)
                return false; /* read twice */
        }
        pasList->push_back({psUse->u.psInst, psUse->uLocation});
    }
    return true;
}

/* Every use of the shift's result multiplies it by an immediate whose low uShift bits are
 * clear: the shift can go and the immediates shrink instead. */
static bool ShiftFeedsOnlyScalableMultiplies(COMPILER_STATE *psState, INST *psShift,
                                             uint32_t uShift, std::vector<SHIFT_USE> *pasUsers)
{
    USEDEF_CHAIN *psChain =
        UseDefGetChainIfValid(psState, psShift->asDest[0].uType, psShift->asDest[0].uNumber);
    if (psChain == NULL)
        return false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        INST *psUser = psUse->u.psInst;
        uint32_t uValue;
        // For each reader the other factor must be an immediate divisible by 2^uShift. With uShift
        // 2, (t >> 2) * 12 can become t * 3 when the low two bits of t are zero.
        if (psUse->eType != USE_TYPE_SRC || psUse->uLocation > 1 ||
            !IsMulOrMad32(psUser->eOpcode) || !PredicateContains(psState, psShift, psUser) ||
            HasSecondResult(psState, psUser) || GetIntInstSaturate(psState, psUser) ||
            HasAnySourceModifier(psState, psUser, psUse->uLocation) ||
            !IsImmediateSrc(psState, &psUser->asArg[1 - psUse->uLocation], &uValue) ||
            TrailingZeros(uValue) < uShift || uValue == 0)
            return false;
        // The entry records the source that holds the immediate, not the one that reads the shift,
        // because the immediate is what gets changed.
        pasUsers->push_back({psUser, 1 - psUse->uLocation});
    }
    return !pasUsers->empty();
}

static void ShiftImmediateRight(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc,
                                uint32_t uShift)
{
    uint32_t uValue;
    bool bImmediate = IsImmediateSrc(psState, &psInst->asArg[uSrc], &uValue);
    QLU_ASSERT(psState, bImmediate);
    // The shifted-out bits are lost, so callers must have established that the immediate is
    // divisible by 2^uShift.
    SetImmediateSource(psState, psInst, uSrc, uValue >> uShift);
}

static void BecomeMoveOfSource0(COMPILER_STATE *psState, INST *psInst)
{
    // The operand is saved because the opcode change does not keep the sources.
    ARG sSrc = psInst->asArg[0];
    SetOpcodeAndDestCount(psState, psInst, IMOV, 1);
    SetSrcFromArg(psState, psInst, 0, &sSrc);
}

// Removes a power of two that is multiplied in by psTopInst and shifted out again later. With t =
// x * 12, u = t + 8 and v = u >> 2, the result is t = x * 3, u = t + 2 and v = u. First the common
// factor is collected without changing anything, then the rewrite is chosen. *pbChanged is set on
// a change and otherwise left alone.
void RemoveCommonShift(COMPILER_STATE *psState, INST *psTopInst, bool *pbChanged)
{
    TOP_IMMEDIATE sTopImmSrc;
    uint32_t uShift0;
    if (psTopInst->eOpcode == ISHL) {
        uint32_t uValue;
        if (!IsImmediateSrc(psState, &psTopInst->asArg[1], &uValue))
            return;
        sTopImmSrc = {psTopInst, 1, uValue};
        uShift0 = uValue & 31;
    } else {
        QLU_ASSERT(psState, psTopInst->eOpcode == IUMUL32 || psTopInst->eOpcode == IIMUL32 ||
                                psTopInst->eOpcode == IIMAD32 || psTopInst->eOpcode == IUMAD32);
        if (HasSecondResult(psState, psTopInst) || GetIntInstSaturate(psState, psTopInst) ||
            !FindTreeImmediate(psState, psTopInst, &sTopImmSrc))
            return;
        // The immediate's trailing zeros are the factor known to be in the product: 12 gives 2.
        // For a multiply-add the addend must be a nonzero immediate, and the smaller count of the
        // two holds.
        uShift0 = TrailingZeros(sTopImmSrc.uValue);
        if (psTopInst->eOpcode == IUMAD32 || psTopInst->eOpcode == IIMAD32) {
            uint32_t uAdd;
            if (!IsImmediateSrc(psState, &psTopInst->asArg[2], &uAdd) || uAdd == 0)
                return;
            uShift0 = std::min(uShift0, TrailingZeros(uAdd));
        }
    }
    if (uShift0 == 0)
        return;

    /* The consumers, through adds and multiply-adds of immediates, and the shift they allow. */
    std::vector<SHIFT_USE> asList;
    if (!AppendUses(psState, psTopInst, &asList))
        return;
    uint32_t uShift = uShift0;
    std::vector<INST *> apsShifts, apsAdds, apsMads;
    // The list grows while it is walked, as adds bring in their own readers. An index stays valid
    // when the vector reallocates; an iterator would not.
    for (size_t uIdx = 0; uIdx < asList.size(); uIdx++) {
        INST *psInst = asList[uIdx].psInst;
        uint32_t uSrc = asList[uIdx].uSrc, uValue;
        if (psInst->eOpcode == ISHR || psInst->eOpcode == IASR) {
            // A right shift ends its path, so its readers are not followed. The value must be what
            // is shifted, not the shift amount.
            if (uSrc != 0 || !IsImmediateSrc(psState, &psInst->asArg[1], &uValue))
                return;
            // The factor taken out cannot exceed what the smallest shift removes, so a shift by 1
            // limits a common factor of 8 to 2.
            uShift = std::min(uShift, uValue % 32);
            apsShifts.push_back(psInst);
            continue;
        }
        bool bAdd = psInst->eOpcode == IUADD32 || psInst->eOpcode == IIADD32;
        bool bMad = psInst->eOpcode == IUMAD32 || psInst->eOpcode == IIMAD32;
        if ((!bAdd && !bMad) || HasSecondResult(psState, psInst) ||
            GetIntInstSaturate(psState, psInst) || HasAnySourceModifier(psState, psInst, uSrc))
            return;
        if (bAdd) {
            if (uSrc > 1 || !IsImmediateSrc(psState, &psInst->asArg[1 - uSrc], &uValue))
                return;
            apsAdds.push_back(psInst);
        } else {
            // The value must be the addend. The product added to it needs an immediate factor,
            // which has to contain the common power of two as well.
            if (uSrc != 2)
                return;
            uint32_t uMadImmSrc = IsImmediateSrc(psState, &psInst->asArg[0], &uValue)   ? 0
                                  : IsImmediateSrc(psState, &psInst->asArg[1], &uValue) ? 1
                                                                                        : 2;
            if (uMadImmSrc >= 2)
                return;
            apsMads.push_back(psInst);
        }
        // Each constant met on the way can lower the shift: with 3 so far, an added 4 brings it
        // down to 2. A zero constant sets it to 0, which ends the attempt after the walk.
        uShift = uValue == 0 ? 0 : std::min(uShift, TrailingZeros(uValue));
        if (!AppendUses(psState, psInst, &asList))
            return;
    }
    if (uShift == 0)
        return;

    /* Exact: a shift by exactly the common factor that only feeds multiplies by immediates. */
    bool bChanged = false;
    for (INST *psShift : apsShifts) {
        uint32_t uValue;
        IsImmediateSrc(psState, &psShift->asArg[1], &uValue);
        std::vector<SHIFT_USE> asUsers;
        // The shift must remove exactly the common factor. The bits it drops are then known to be
        // zero, and the value before the shift can stand in for the shifted one once the
        // multipliers are divided.
        if ((uValue % 32) != uShift || psShift->asDest[0].uType != QLU_REGTYPE_TEMP ||
            !ShiftFeedsOnlyScalableMultiplies(psState, psShift, uShift, &asUsers))
            continue;
        for (const SHIFT_USE &s : asUsers)
            ShiftImmediateRight(psState, s.psInst, s.uSrc, uShift);
        BecomeMoveOfSource0(psState, psShift);
        bChanged = true;
    }
    // The values ahead of the shifts were not divided in this case, so shifts that were not
    // replaced remain correct and the rewrite below must not run as well.
    if (bChanged) {
        *pbChanged = true;
        return;
    }

    /* Otherwise the whole chain is divided by 2^shift, when the readers need only low bits. */
    /* A shift by k keeps only the low 32 - k bits of the divided value exact: its readers may
     * need no more (the stricter bound of the two). */
    for (INST *psShift : apsShifts) {
        uint32_t uShiftValue;
        IsImmediateSrc(psState, &psShift->asArg[1], &uShiftValue);
        if (!UsesNeedOnlyLowBits(psState, &psShift->asDest[0], uShiftValue % 32))
            return;
    }
    for (INST *psShift : apsShifts) {
        uint32_t uShiftValue;
        IsImmediateSrc(psState, &psShift->asArg[1], &uShiftValue);
        uShiftValue %= 32;
        QLU_ASSERT(psState, uShiftValue >= uShift);
        // The part of the shift that the chain no longer contains is taken off. With uShift 2 a
        // shift by 5 becomes one by 3, and a shift by 2 has nothing left to do and becomes a move.
        // uShift is the minimum over these shifts, so the difference is not negative.
        if (uShiftValue == uShift)
            BecomeMoveOfSource0(psState, psShift);
        else
            SetImmediateSource(psState, psShift, 1, uShiftValue - uShift);
    }
    uint32_t uRemoveShiftMask = (1u << uShift) - 1;
    // The constants along the chain are divided by the same power of two, so that sums of divided
    // values are the divided sums. The collecting loop has limited uShift so that no set bits are
    // lost.
    for (INST *psAdd : apsAdds) {
        uint32_t uSrc = IsImmediateSrc(psState, &psAdd->asArg[0], NULL) ? 0 : 1;
        uint32_t uCurrAddImmSrcValue;
        IsImmediateSrc(psState, &psAdd->asArg[uSrc], &uCurrAddImmSrcValue);
        QLU_ASSERT(psState, (uCurrAddImmSrcValue & uRemoveShiftMask) == 0);
        ShiftImmediateRight(psState, psAdd, uSrc, uShift);
    }
    // For a multiply-add just the immediate factor is divided here. Its addend is a value of the
    // chain and arrives already divided.
    for (INST *psMad : apsMads) {
        uint32_t uSrc = IsImmediateSrc(psState, &psMad->asArg[0], NULL) ? 0 : 1;
        uint32_t uCurrMadImmSrcValue;
        IsImmediateSrc(psState, &psMad->asArg[uSrc], &uCurrMadImmSrcValue);
        QLU_ASSERT(psState, (uCurrMadImmSrcValue & uRemoveShiftMask) == 0);
        ShiftImmediateRight(psState, psMad, uSrc, uShift);
    }
    if (psTopInst->eOpcode == ISHL) {
        QLU_ASSERT(psState, sTopImmSrc.uValue >= uShift);
        // A left shift is divided by lowering its amount: x << 5 with uShift 2 becomes x << 3.
        SetImmediateSource(psState, psTopInst, 1, (sTopImmSrc.uValue & 31) - uShift);
    } else {
        QLU_ASSERT(psState, (sTopImmSrc.uValue % (1u << uShift)) == 0);
        // The immediate may belong to a nested multiply and not to psTopInst itself. A
        // multiply-add at the top also needs its constant addend divided, or the sum would mix
        // scaled and unscaled parts.
        ShiftImmediateRight(psState, sTopImmSrc.psInst, sTopImmSrc.uSrc, uShift);
        if (psTopInst->eOpcode == IUMAD32 || psTopInst->eOpcode == IIMAD32)
            ShiftImmediateRight(psState, psTopInst, 2, uShift);
    }
    *pbChanged = true;
}
