/*
 * The integer pipeline sequence. 32-bit arithmetic and comparisons of a
 * shifted value that only an 8- or 16-bit field of reaches become the narrow
 * operations; the minimum and the maximum of the same two values become one
 * instruction writing both; unpredicated integer selects split into a
 * comparison and a predicate select; the typed integer ALU opcodes become
 * IINTHW, and so do the masks, the selects, the comparisons and the minimums
 * and maximums, whose tests become the IINTHW's test of its first operand
 * (against zero where the right-hand side is zero, the selected values
 * exchanged where that is the cheaper test). Around them: a narrow result
 * shifted by whole elements, or joined by an OR with other partial writes,
 * is written in place; a comparison of a result becomes its test; a word
 * result kept where a predicate holds chooses by that predicate; a test whose
 * predicate only joins another predicate, or only chooses between two
 * values, takes the join or the choice; sources read the fields cut out for
 * them; and two results, or their copies, go to consecutive registers. Each
 * step runs over every instruction of its opcodes.
 */
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "data/prefetch.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/instfold.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/inthw.h"
#include "opt/isel.h"
#include "opt/iselect.h"
#include "opt/optpasses.h"
#include "opt/pass_services.h"
#include "opt/reggroup.h"
#include "opt/test_combine.h"
#include "usedef.h"

/* What a comparison-family opcode gives and the data type of its operands. */
#define INT_TEST_PREDICATE 0u
#define INT_TEST_MASK 1u
#define INT_TEST_SELECT 2u

typedef struct _INT_TEST_OPCODE {
    uint32_t eOpcode;
    uint32_t eKind;
    uint32_t eFormat;
    /* For a select: the comparison that writes a predicate of the same test. */
    uint32_t eCompareOpcode;
} INT_TEST_OPCODE;

/* Selects in the order the splitting takes them, then the masks, then the comparisons. */
static const INT_TEST_OPCODE g_asIntTestOpcodes[] = {
    {IMOVC_U32, INT_TEST_SELECT, INTHW_FORMAT_U32, IUCOMP32},
    {IMOVC_I32, INT_TEST_SELECT, INTHW_FORMAT_S32, IICOMP32},
    {IMOVC_U16, INT_TEST_SELECT, INTHW_FORMAT_U16, IUCOMP16},
    {IMOVC_I16, INT_TEST_SELECT, INTHW_FORMAT_S16, IICOMP16},
    {IMOVC_U8, INT_TEST_SELECT, INTHW_FORMAT_U8, IUCOMP8},
    {IMOVC_I8, INT_TEST_SELECT, INTHW_FORMAT_S8, IICOMP8},
    {IUCOMPMASK32, INT_TEST_MASK, INTHW_FORMAT_U32, IOPCODE_MAX},
    {IICOMPMASK32, INT_TEST_MASK, INTHW_FORMAT_S32, IOPCODE_MAX},
    {IUCOMPMASK16, INT_TEST_MASK, INTHW_FORMAT_U16, IOPCODE_MAX},
    {IICOMPMASK16, INT_TEST_MASK, INTHW_FORMAT_S16, IOPCODE_MAX},
    {IUCOMPMASK8, INT_TEST_MASK, INTHW_FORMAT_U8, IOPCODE_MAX},
    {IICOMPMASK8, INT_TEST_MASK, INTHW_FORMAT_S8, IOPCODE_MAX},
    {IUCOMP32, INT_TEST_PREDICATE, INTHW_FORMAT_U32, IOPCODE_MAX},
    {IICOMP32, INT_TEST_PREDICATE, INTHW_FORMAT_S32, IOPCODE_MAX},
    {IUCOMP16, INT_TEST_PREDICATE, INTHW_FORMAT_U16, IOPCODE_MAX},
    {IICOMP16, INT_TEST_PREDICATE, INTHW_FORMAT_S16, IOPCODE_MAX},
    {IUCOMP8, INT_TEST_PREDICATE, INTHW_FORMAT_U8, IOPCODE_MAX},
    {IICOMP8, INT_TEST_PREDICATE, INTHW_FORMAT_S8, IOPCODE_MAX},
};
#define INT_TEST_SELECT_ROWS 6u
#define INT_TEST_MASK_ROWS 6u
#define INT_TEST_PREDICATE_ROWS 6u

static const INT_TEST_OPCODE *FindIntTestOpcode(COMPILER_STATE *psState, uint32_t eOpcode)
{
    for (const INT_TEST_OPCODE &sRow : g_asIntTestOpcodes)
        if (sRow.eOpcode == eOpcode)
            return &sRow;
    QLU_ASSERT(psState, !"an integer comparison opcode");
    return NULL;
}

bool SetupINTHWTest(COMPILER_STATE *psState, uint32_t eTestType, bool bRHSZero, bool bInvertible,
                    bool bUnsignedNEAllowed, INTHW_TEST_SETUP *psSetup)
{
    psSetup->bNeedsRHS = false;
    psSetup->bInvertResult = false;
    psSetup->bMakeUnsigned = false;
    if (bRHSZero) {
        switch (eTestType) {
        case TEST_TYPE_GT:
            psSetup->eTestOp = INTHW_TEST_GTZ;
            return true;
        case TEST_TYPE_GE:
            psSetup->eTestOp = INTHW_TEST_GEZ;
            return true;
        case TEST_TYPE_EQ:
            psSetup->eTestOp = INTHW_TEST_EQZ;
            return true;
        default:
            break;
        }
        if (eTestType == TEST_TYPE_NEQ && bUnsignedNEAllowed) {
            /* Unsigned, "above zero" is "not zero". */
            psSetup->eTestOp = INTHW_TEST_GTZ;
            psSetup->bMakeUnsigned = true;
            return true;
        }
        if (bInvertible) {
            psSetup->bInvertResult = true;
            switch (eTestType) {
            case TEST_TYPE_LE:
                psSetup->eTestOp = INTHW_TEST_GTZ;
                return true;
            case TEST_TYPE_NEQ:
                psSetup->eTestOp = INTHW_TEST_EQZ;
                return true;
            case TEST_TYPE_LT:
                psSetup->eTestOp = INTHW_TEST_GEZ;
                return true;
            default:
                psSetup->bInvertResult = false;
                break;
            }
        }
    }
    psSetup->bNeedsRHS = true;
    switch (eTestType) {
    case TEST_TYPE_GT:
        psSetup->eTestOp = INTHW_TEST_GT;
        return true;
    case TEST_TYPE_GE:
        psSetup->eTestOp = INTHW_TEST_GE;
        return true;
    case TEST_TYPE_EQ:
        psSetup->eTestOp = INTHW_TEST_EQ;
        return true;
    case TEST_TYPE_NEQ:
        psSetup->eTestOp = INTHW_TEST_NE;
        return true;
    case TEST_TYPE_LT:
        psSetup->eTestOp = INTHW_TEST_LT;
        return true;
    case TEST_TYPE_LE:
        psSetup->eTestOp = INTHW_TEST_LE;
        return true;
    default:
        QLU_ASSERT(psState, !"an integer test type");
        return false;
    }
}

/* ---- Operands' chains ---- */

/* The chain of an instruction's operand. A temporary operand points at its register, whose chain
 * is read there rather than found by number in the register table: that lookup descends a tree
 * of its own, one more walk through memory for each of the many operands the steps ask about.
 * An operand copied and renumbered by hand may still point at its old register: the register's
 * own number decides. */
static USEDEF_CHAIN *GetOperandChain(COMPILER_STATE *psState, const ARG *psArg)
{
    VREGISTER *psRegister = psArg->psRegister;
    if (psArg->uType == QLU_REGTYPE_TEMP && psRegister != NULL &&
        psRegister->eType == QLU_REGTYPE_TEMP && psRegister->uNumber == psArg->uNumber &&
        (psState->uFlags2 & QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID) != 0)
        return &psRegister->sUseDefChain;
    return UseDefGetChain(psState, psArg->uType, psArg->uNumber);
}

/* The instruction defining an operand (GetArgDefInst through the operand's chain). */
static INST *GetOperandDefInst(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puDestIdx)
{
    const USEDEF_CHAIN *psChain = GetOperandChain(psState, psArg);
    if (psChain == NULL || psChain->psDef == NULL || psChain->psDef->eType != DEF_TYPE_INST)
        return NULL;
    if (puDestIdx != NULL)
        *puDestIdx = psChain->psDef->uLocation;
    return psChain->psDef->u.psInst;
}

/* The only instruction reading a result, as a source (GetSingleUseSrcInst through the result's
 * chain). */
static INST *GetResultSingleSrcUser(COMPILER_STATE *psState, const ARG *psDest, uint32_t *puSrcIdx)
{
    void *pvOwner;
    uint32_t eType, uLocation;
    if (!(psDest->uType == QLU_REGTYPE_TEMP || psDest->uType == QLU_REGTYPE_PREDICATE) ||
        !UseDefGetOnlyUse(GetOperandChain(psState, psDest), &pvOwner, &eType, &uLocation) ||
        eType != USE_TYPE_SRC)
        return NULL;
    if (puSrcIdx != NULL)
        *puSrcIdx = uLocation;
    return (INST *)pvOwner;
}

/* ---- Narrowing of operations on shifted values ---- */

/* Whether psArg, read by psFrom, holds the same value at psAt: an SSA value always; another only
 * when psFrom and psAt share a block and nothing between them writes it. */
static bool IsArgAvailableAt(COMPILER_STATE *psState, const ARG *psArg, const INST *psFrom,
                             const INST *psAt)
{
    if (IsImmediateOrSpecialConstArg(psArg) || !IsNonSSAArg(psState, psFrom, psArg))
        return true;
    return psFrom->psBlock == psAt->psBlock && InstIsBefore(psState, psFrom, psAt) &&
           !IsArgWrittenInRange(psState, psArg, GetNextInst(psFrom), psAt);
}

/* Every shift count, and the two a comparison narrows by. */
#define ANY_SHIFT 0xFFFFFFFFu
#define BYTE_OR_HALF_SHIFT ((1u << 8) | (1u << 16))

/* The x and s of an x << s (s an immediate, taken modulo 32, one of the counts in uShifts) that
 * psInst reads in uSrc, under psInst's predicate, in psInst's program, with x available at psInst
 * and read plainly. The count is checked first: the shift's other fields lie elsewhere in
 * memory, and most shifts a comparison reads are by other counts. */
static INST *GetShiftedSource(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc,
                              uint32_t uShifts, uint32_t *puShift)
{
    uint32_t uDefDest, uShift;
    INST *psShl = GetOperandDefInst(psState, &psInst->asArg[uSrc], &uDefDest);
    if (psShl == NULL || psShl->eOpcode != ISHL || uDefDest != 0 ||
        !IsImmediateSrc(psState, &psShl->asArg[1], &uShift) ||
        (uShifts & (1u << (uShift & 31))) == 0 || !EqualPredicates(psShl, psInst) ||
        psShl->psBlock == NULL || psShl->psBlock->psOwner != psInst->psBlock->psOwner ||
        HasAnySourceModifier(psState, psShl, 0) || HasAnySourceModifier(psState, psShl, 1) ||
        IsImmediateOrSpecialConstArg(&psShl->asArg[0]) ||
        !IsArgAvailableAt(psState, &psShl->asArg[0], psShl, psInst))
        return NULL;
    *puShift = uShift & 31;
    return psShl;
}

/* The width (8 or 16) of the field at bit s that the result's only reader, an IAND under the
 * same predicate, keeps; 0 when it is not such a mask. */
static uint32_t GetMaskedFieldWidth(COMPILER_STATE *psState, INST *psInst, uint32_t uShift,
                                    INST **ppsAnd)
{
    INST *psAnd = GetResultSingleSrcUser(psState, &psInst->asDest[0], NULL);
    uint32_t uMask;
    if (psAnd == NULL || psAnd->eOpcode != IAND || !EqualPredicates(psAnd, psInst) ||
        psAnd->uDestCount != 1)
        return 0;
    int32_t iImm = FindFirstImmediateSrc(psState, psAnd, &uMask);
    if (iImm < 0 || iImm > 1 || HasAnySourceModifier(psState, psAnd, 0) ||
        HasAnySourceModifier(psState, psAnd, 1) ||
        !EqualArgs(&psAnd->asArg[1 - iImm], &psInst->asDest[0]))
        return 0;
    *ppsAnd = psAnd;
    if (uMask == (0xFFu << uShift))
        return 8;
    if (uMask == (0xFFFFu << uShift))
        return 16;
    return 0;
}

/* psInst becomes the narrow eOpcode of x (negated when asked) and an immediate, into a new
 * temporary, and the mask that read its result a shift of that temporary left by s: the field
 * the mask kept, as a narrow result has no bits above its width. */
static void ReplaceMaskWithShift(COMPILER_STATE *psState, INST *psInst, uint32_t eOpcode,
                                 const ARG *psX, bool bNegate, uint32_t uImmediate, INST *psAnd,
                                 uint32_t uShift)
{
    ARG sX = *psX;
    ARG sTemp = MakeNewTempArg(psState);
    ARG sAndDest = psAnd->asDest[0];
    SetOpcodeAndDestCount(psState, psInst, eOpcode, 1);
    SetSrcFromArg(psState, psInst, 0, &sX);
    SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, uImmediate);
    SetSourceNegate(psState, psInst, 0, bNegate);
    SetDestFromArg(psState, psInst, 0, &sTemp);
    SetOpcode(psState, psAnd, ISHL);
    SetSrcFromArg(psState, psAnd, 0, &sTemp);
    SetSrc(psState, psAnd, 1, QLU_REGTYPE_IMMEDIATE, uShift);
    SetDestFromArg(psState, psAnd, 0, &sAndDest);
}

/* Whether source uSrc is read plainly, or only negated, which a shift left commutes with. */
static bool IsPlainOrNegated(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uSrc);
    return psMod == NULL || (!psMod->bAbsolute && !psMod->bFlr && psMod->uComponent == 0);
}

static bool IsPlainWideIntInst(COMPILER_STATE *psState, INST *psInst)
{
    return psInst->uDestCount == 1 && !Int32ModWritesSecondDest(psState, psInst) &&
           !GetIntInstSaturate(psState, psInst) && psInst->asDest[0].uType == QLU_REGTYPE_TEMP;
}

static void NarrowShiftedAddOrMultiply(COMPILER_STATE *psState, INST *psInst, void *)
{
    bool bAdd = psInst->eOpcode == IIADD32 || psInst->eOpcode == IUADD32;
    uint32_t uK;
    int32_t iImm = FindFirstImmediateSrc(psState, psInst, &uK);
    if (!IsPlainWideIntInst(psState, psInst) || iImm < 0 || iImm > 1 ||
        HasAnySourceModifier(psState, psInst, (uint32_t)iImm) ||
        !IsPlainOrNegated(psState, psInst, 1 - (uint32_t)iImm))
        return;
    uint32_t uShift;
    INST *psShl = GetShiftedSource(psState, psInst, 1 - (uint32_t)iImm, ANY_SHIFT, &uShift);
    INST *psAnd = NULL;
    uint32_t uWidth = psShl == NULL ? 0 : GetMaskedFieldWidth(psState, psInst, uShift, &psAnd);
    if (uWidth == 0)
        return;
    /* ((x << s) + k) keeps k's bits below s and adds k >> s to x above; ((x << s) * k) is
     * (x * k) << s. */
    uint32_t eOpcode = bAdd ? (uWidth == 8 ? IIADD8 : IIADD16) : (uWidth == 8 ? IIMUL8 : IIMUL16);
    uint32_t uShiftedSrc = 1 - (uint32_t)iImm;
    ReplaceMaskWithShift(psState, psInst, eOpcode, &psShl->asArg[0],
                         GetSourceModifier(psState, psInst, uShiftedSrc)->bNegate,
                         bAdd ? uK >> uShift : uK, psAnd, uShift);
}

/* x * 2^s + c under a mask of the field at bit s is the narrow sum of x and c >> s, moved up. */
static void NarrowShiftedMultiplyAdd(COMPILER_STATE *psState, INST *psInst, void *)
{
    uint32_t uC;
    uint64_t uPower;
    if (!IsPlainWideIntInst(psState, psInst) || !IsImmediateSrc(psState, &psInst->asArg[2], &uC) ||
        HasAnySourceModifier(psState, psInst, 2))
        return;
    int32_t iPower = FindIntegerImmediateSrc0Or1(psState, psInst, &uPower);
    if (iPower < 0 || uPower == 0 || uPower > 0x80000000u || (uPower & (uPower - 1)) != 0 ||
        HasAnySourceModifier(psState, psInst, (uint32_t)iPower) ||
        !IsPlainOrNegated(psState, psInst, 1 - (uint32_t)iPower) ||
        IsImmediateOrSpecialConstArg(&psInst->asArg[1 - iPower]))
        return;
    uint32_t uShift = 0;
    while ((1ull << uShift) != uPower)
        uShift++;
    INST *psAnd = NULL;
    uint32_t uWidth = GetMaskedFieldWidth(psState, psInst, uShift, &psAnd);
    if (uWidth == 0)
        return;
    ReplaceMaskWithShift(psState, psInst, uWidth == 8 ? IIADD8 : IIADD16,
                         &psInst->asArg[1 - iPower],
                         GetSourceModifier(psState, psInst, 1 - (uint32_t)iPower)->bNegate,
                         uC >> uShift, psAnd, uShift);
}

/* Whether an operand has no bits above uWidth at psAt: an immediate without any, an IAND with
 * such an immediate, or an IINTHW writing none whose merge source is such an immediate, defined
 * under a predicate containing psAt's. */
static bool HasNoBitsAbove(COMPILER_STATE *psState, const ARG *psArg, uint32_t uWidth, INST *psAt)
{
    uint32_t uValue, uHigh = ~((1u << uWidth) - 1);
    if (IsImmediateSrc(psState, psArg, &uValue))
        return (uValue & uHigh) == 0;
    uint32_t uDefDest;
    INST *psDef = GetOperandDefInst(psState, psArg, &uDefDest);
    if (psDef == NULL || uDefDest != 0 || !PredicateContains(psState, psDef, psAt))
        return false;
    if (psDef->eOpcode == IAND) {
        int32_t iImm = FindFirstImmediateSrc(psState, psDef, &uValue);
        return iImm >= 0 && iImm <= 1 && (uValue & uHigh) == 0;
    }
    if (psDef->eOpcode != IINTHW)
        return false;
    const INTHW_PARAMS *psParams = psDef->u.psIntHw;
    uint32_t uWidthBytes = (1u << (uWidth / 8)) - 1;
    return psParams->eMOVC == ISA_INT_MOVC_NONE &&
           GetIntHwDataType(psState, psParams->eResultFormat)->uBitWidth <= uWidth &&
           (GetINTHWDestByteMask(psState, psDef) & ~uWidthBytes & 0xFu) == 0 &&
           psParams->uBypass0 != QLU_UNDEF &&
           IsImmediateSrc(psState, &psDef->asArg[psParams->uBypass0], &uValue) &&
           (uValue & uHigh) == 0;
}

/* Whether an operand is known to be a byte extended by its sign at psAt, a value from -128 to
 * 127: an immediate in that range, a value of nothing above bit 6, or an arithmetic shift right
 * that leaves at most eight bits of its sign-extended field, defined under a predicate
 * containing psAt's. */
static bool IsSignExtendedByte(COMPILER_STATE *psState, const ARG *psArg, INST *psAt)
{
    uint32_t uValue;
    if (IsImmediateSrc(psState, psArg, &uValue))
        return (int32_t)uValue >= -128 && (int32_t)uValue <= 127;
    if (HasNoBitsAbove(psState, psArg, 7, psAt))
        return true;
    uint32_t uDefDest;
    INST *psDef = GetOperandDefInst(psState, psArg, &uDefDest);
    if (psDef == NULL || uDefDest != 0 || !PredicateContains(psState, psDef, psAt) ||
        HasAnySourceModifier(psState, psDef, 0))
        return false;
    uint32_t uFieldWidth, uShift, uTop;
    switch (psDef->eOpcode) {
    case IASR:
        uFieldWidth = 32;
        break;
    case IASR16:
        uFieldWidth = 16;
        break;
    case IASRMLB:
        if (!IsImmediateSrc(psState, &psDef->asArg[1], &uTop))
            return false;
        uFieldWidth = (uTop & 31) + 1;
        break;
    default:
        return false;
    }
    uint32_t uCountSrc = psDef->eOpcode == IASRMLB ? 2 : 1;
    if (HasAnySourceModifier(psState, psDef, uCountSrc) ||
        !IsImmediateSrc(psState, &psDef->asArg[uCountSrc], &uShift))
        return false;
    return (uShift & 31) + 8 >= uFieldWidth;
}

/* The 16- or 8-bit comparison of the kind of a 32-bit one, or IOPCODE_MAX. */
static uint32_t NarrowComparisonOf(uint32_t eOpcode, uint32_t uWidth)
{
    switch (eOpcode) {
    case IICOMPMASK32:
        return uWidth == 16 ? IICOMPMASK16 : IICOMPMASK8;
    case IUCOMPMASK32:
        return uWidth == 16 ? IUCOMPMASK16 : IUCOMPMASK8;
    case IICOMP32:
        return uWidth == 16 ? IICOMP16 : IICOMP8;
    case IUCOMP32:
        return uWidth == 16 ? IUCOMP16 : IUCOMP8;
    default:
        return IOPCODE_MAX;
    }
}

/* x << 16 against an immediate whose low half is zero: both have nothing in their low halves,
 * so the comparison is that of the high halves, x's low half and the immediate's high half, as
 * 16-bit values of the comparison's signedness. x << 8 still holds 24 bits of x: an unsigned
 * comparison of it narrows to bytes only when x is known to have nothing above its low byte
 * and the immediate nothing above its second; a signed one only when x is known to be a byte
 * extended by its sign and the immediate a signed half with a zero low byte, so that both sides
 * are 256 times a signed byte. */
static void NarrowShiftedComparison(COMPILER_STATE *psState, INST *psInst, void *)
{
    if (HasAnySourceModifier(psState, psInst, 0) || HasAnySourceModifier(psState, psInst, 1))
        return;
    bool bUnsigned = psInst->eOpcode == IUCOMP32 || psInst->eOpcode == IUCOMPMASK32;
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        uint32_t uShift, uImm;
        if (!IsImmediateSrc(psState, &psInst->asArg[1 - uSrc], &uImm))
            continue;
        INST *psShl = GetShiftedSource(psState, psInst, uSrc, BYTE_OR_HALF_SHIFT, &uShift);
        if (psShl == NULL)
            continue;
        uint32_t uWidth;
        if (uShift == 16 && (uImm & 0xFFFFu) == 0)
            uWidth = 16;
        else if (uShift == 8 && bUnsigned && (uImm & 0xFFFF00FFu) == 0 &&
                 HasNoBitsAbove(psState, &psShl->asArg[0], 8, psInst))
            uWidth = 8;
        else if (uShift == 8 && !bUnsigned && (uImm & 0xFFu) == 0 && (int32_t)uImm >= -32768 &&
                 (int32_t)uImm <= 32767 && IsSignExtendedByte(psState, &psShl->asArg[0], psInst))
            uWidth = 8;
        else
            continue;
        ARG sX = psShl->asArg[0];
        uint32_t eTest = GetInstTestType(psState, psInst);
        SetOpcode(psState, psInst, NarrowComparisonOf(psInst->eOpcode, uWidth));
        SetInstTestType(psState, psInst, eTest);
        SetSrcFromArg(psState, psInst, uSrc, &sX);
        SetSrc(psState, psInst, 1 - uSrc, QLU_REGTYPE_IMMEDIATE,
               bUnsigned ? uImm >> uShift : (uint32_t)((int32_t)uImm >> uShift));
        return;
    }
}

/* ---- Select splitting ---- */

static void SplitSelect(COMPILER_STATE *psState, INST *psInst, void *)
{
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        return;
    const INT_TEST_OPCODE *psRow = FindIntTestOpcode(psState, psInst->eOpcode);
    ARG sPredicate;
    EmitTestToNewPredicate(psState, psInst->psBlock, psInst, psInst, &sPredicate,
                           psRow->eCompareOpcode, GetInstTestType(psState, psInst),
                           &psInst->asArg[0], &psInst->asArg[1]);
    ARG sTrue = psInst->asArg[2], sFalse = psInst->asArg[3];
    SetOpcode(psState, psInst, IMOVC_PRED);
    SetSrcFromArg(psState, psInst, 0, &sPredicate);
    SetSrcFromArg(psState, psInst, 1, &sTrue);
    SetSrcFromArg(psState, psInst, 2, &sFalse);
}

/* ---- Comparisons, masks and selects to IINTHW ---- */

static uint32_t MirrorTest(uint32_t eTestType)
{
    switch (eTestType) {
    case TEST_TYPE_GT:
        return TEST_TYPE_LT;
    case TEST_TYPE_LT:
        return TEST_TYPE_GT;
    case TEST_TYPE_GE:
        return TEST_TYPE_LE;
    case TEST_TYPE_LE:
        return TEST_TYPE_GE;
    default:
        return eTestType;
    }
}

static void SetPlainSourceFormat(INST *psIntHw, uint32_t uSlot, uint32_t eFormat)
{
    INTHW_SOURCE_MODIFIER *psMod = &psIntHw->u.psIntHw->asSrcMod[uSlot];
    psMod->eFormat = eFormat;
    psMod->bNegate = false;
    psMod->bAbsolute = false;
    psMod->uElement = 0;
}

static void SetTestSource(COMPILER_STATE *psState, INST *psIntHw, uint32_t uSlot, const ARG *psArg,
                          uint32_t eFormat)
{
    SetSrcFromArg(psState, psIntHw, uSlot, psArg);
    SetPlainSourceFormat(psIntHw, uSlot, eFormat);
}

/* No slot of an IINTHW moves an operand unless auArgFrom or auDestFrom names one for it (NULL:
 * none does): the others are unused, and the operation is a move of eFormat. */
static void SetUpIntHwMove(COMPILER_STATE *psState, INST *psInst, const uint32_t *auArgFrom,
                           const uint32_t *auDestFrom, uint32_t eFormat)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (auDestFrom == NULL || auDestFrom[uDest] == QLU_UNDEF)
            SetDestUnused(psState, psInst, uDest);
    for (uint32_t uSlot = 0; uSlot < INTHW_SOURCE_COUNT; uSlot++)
        if (auArgFrom == NULL || auArgFrom[uSlot] == QLU_UNDEF)
            SetSrcUnused(psState, psInst, uSlot);
    psInst->u.psIntHw->eOp = INTHW_OPCODE_MOV;
    psInst->u.psIntHw->eResultFormat = eFormat;
}

/* A new IINTHW move of eFormat under psModel's predicate, its destinations and slots unused. */
static INST *NewIntHwMove(COMPILER_STATE *psState, INST *psModel, uint32_t uDestCount,
                          uint32_t eFormat)
{
    INST *psNew = AllocInst(psState, psModel);
    SetOpcodeAndDestCount(psState, psNew, IINTHW, uDestCount);
    CopyInstPredicate(psState, psNew, psModel);
    SetUpIntHwMove(psState, psNew, NULL, NULL, eFormat);
    return psNew;
}

/* The comparison becomes the IINTHW in its own record: a new instruction put in its place and
 * the comparison freed cost, at every comparison of a large program, the cold lines of a whole
 * new record, of the comparison's neighbours in its block and of their lists, for the same
 * program. */
INST *ConvertIntTestToINTHW(COMPILER_STATE *psState, INST *psInst)
{
    const INT_TEST_OPCODE *psRow = FindIntTestOpcode(psState, psInst->eOpcode);
    /* The comparison opcodes read their operands without modifiers. */
    QLU_ASSERT(psState, !HasAnySourceModifier(psState, psInst, 0));
    QLU_ASSERT(psState, !HasAnySourceModifier(psState, psInst, 1));
    /* The hardware tests its first operand: a zero on the left goes to the right. */
    uint32_t auOperand[2] = {0, 1};
    uint32_t eTest = GetInstTestType(psState, psInst);
    if (IsZeroImmediateSrc(psState, &psInst->asArg[0])) {
        auOperand[0] = 1;
        auOperand[1] = 0;
        eTest = MirrorTest(eTest);
    }

    const INTHW_DATA_TYPE *psType = GetIntHwDataType(psState, psRow->eFormat);
    uint32_t eFormat = psRow->eFormat;
    uint32_t eResultFormat = psType->bSigned ? INTHW_FORMAT_S32 : INTHW_FORMAT_U32;
    INTHW_TEST_SETUP sTestSetup;
    SetupINTHWTest(psState, eTest, IsZeroImmediateSrc(psState, &psInst->asArg[auOperand[1]]),
                   psRow->eKind != INT_TEST_PREDICATE, true, &sTestSetup);
    if (sTestSetup.bMakeUnsigned) {
        eFormat = psType->eUnsignedTwin;
        eResultFormat = GetIntHwDataType(psState, eResultFormat)->eUnsignedTwin;
    }
    /* The chosen values, read before the record changes. */
    ARG asValue[2];
    if (psRow->eKind == INT_TEST_SELECT) {
        asValue[0] = psInst->asArg[2];
        asValue[1] = psInst->asArg[3];
    } else if (psRow->eKind == INT_TEST_MASK) {
        MakeConstArg(psState, 0xFFFFFFFFu, &asValue[0]);
        MakeConstArg(psState, 0, &asValue[1]);
    }

    uint32_t auArgFrom[INTHW_SOURCE_COUNT] = {auOperand[0], QLU_UNDEF, QLU_UNDEF, QLU_UNDEF,
                                              QLU_UNDEF};
    if (sTestSetup.bNeedsRHS)
        auArgFrom[INTHW_SOURCE1] = auOperand[1];
    uint32_t auDestFrom[INTHW_PREDICATE_DESTIDX + 1] = {QLU_UNDEF, QLU_UNDEF, QLU_UNDEF};
    uint32_t uDestCount;
    if (psRow->eKind == INT_TEST_PREDICATE) {
        QLU_ASSERT(psState, !sTestSetup.bInvertResult);
        auDestFrom[INTHW_PREDICATE_DESTIDX] = 0;
        uDestCount = INTHW_PREDICATE_DESTIDX + 1;
    } else {
        auDestFrom[INTHW_D0_DESTIDX] = 0;
        uDestCount = INTHW_D0_DESTIDX + 1;
    }
    RenewInstInPlace(psState, psInst, IINTHW, uDestCount, auArgFrom, auDestFrom);
    SetUpIntHwMove(psState, psInst, auArgFrom, auDestFrom, eResultFormat);
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    psParams->eTestOp = sTestSetup.eTestOp;
    SetPlainSourceFormat(psInst, 0, eFormat);
    if (sTestSetup.bNeedsRHS) {
        SetPlainSourceFormat(psInst, INTHW_SOURCE1, eFormat);
        psParams->uTestRHS = INTHW_SOURCE1;
    }

    if (psRow->eKind != INT_TEST_PREDICATE) {
        const ARG *psTrue = &asValue[sTestSetup.bInvertResult ? 1 : 0];
        const ARG *psFalse = &asValue[sTestSetup.bInvertResult ? 0 : 1];
        psParams->uBypass1 = AllocateINTHWSourceSlot(psState, psInst, psTrue, 0xF);
        QLU_ASSERT(psState, psParams->uBypass1 != QLU_UNDEF);
        psParams->uBypass0 = AllocateINTHWSourceSlot(psState, psInst, psFalse, 0xF);
        QLU_ASSERT(psState, psParams->uBypass0 != QLU_UNDEF);
        /* A value in a slot of its own is delivered whole. */
        uint32_t uTestSlots = 1u | (sTestSetup.bNeedsRHS ? 1u << INTHW_SOURCE1 : 0);
        for (uint32_t uSlot : {psParams->uBypass0, psParams->uBypass1})
            if ((uTestSlots & (1u << uSlot)) == 0)
                SetTestSource(psState, psInst, uSlot, &psInst->asArg[uSlot], INTHW_FORMAT_U32);
        psParams->uWriteMask = 1;
        psParams->eMOVC = ISA_INT_MOVC_TB1B0;
    }
    return psInst;
}

/* ---- Narrow results shifted or merged ---- */

/* The reader a narrow result with nothing else written may be combined into: its only reader,
 * in its block, with nothing the instruction reads written in between. */
static INST *GetNarrowResultUser(COMPILER_STATE *psState, INST *psInst)
{
    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
    if (GetIntHwDataType(psState, psParams->eResultFormat)->uBitWidth >= 32 ||
        psInst->asDest[INTHW_D0_DESTIDX].uType != QLU_REGTYPE_TEMP)
        return NULL;
    /* The combination moves the instruction down to its reader: a second result read in
     * between would be read too early. */
    for (uint32_t uDest = INTHW_D0_DESTIDX + 1; uDest < psInst->uDestCount; uDest++)
        if (psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
            return NULL;
    INST *psUser = GetResultSingleSrcUser(psState, &psInst->asDest[INTHW_D0_DESTIDX], NULL);
    if (psUser == NULL || psUser->psBlock != psInst->psBlock ||
        IsSourceWrittenBeforeUser(psState, psInst, psUser))
        return NULL;
    return psUser;
}

static void ShiftNarrowResult(COMPILER_STATE *psState, INST *psInst, void *)
{
    INST *psUser = GetNarrowResultUser(psState, psInst);
    if (psUser != NULL)
        ComboPackShift(psState, psInst, psUser);
}

static void MergeNarrowResultChains(COMPILER_STATE *psState, INST *psInst, void *)
{
    bool bHasSelect = false;
    if (psInst->u.psIntHw->uBypass0 == QLU_UNDEF ||
        !IsINTHWBypassMergeSource(psState, psInst, &bHasSelect))
        return;
    INST *psUser = GetNarrowResultUser(psState, psInst);
    if (psUser != NULL)
        ComboMaskChains(psState, psInst, psUser);
}

/* ---- Comparison folding ---- */

/* The predicate comparison of an IINTHW result format (8, 16 or 32 bits), or IOPCODE_MAX. */
static uint32_t ComparisonOfResult(uint32_t eFormat)
{
    switch (eFormat) {
    case INTHW_FORMAT_U8:
        return IUCOMP8;
    case INTHW_FORMAT_S8:
        return IICOMP8;
    case INTHW_FORMAT_U16:
        return IUCOMP16;
    case INTHW_FORMAT_S16:
        return IICOMP16;
    case INTHW_FORMAT_U32:
        return IUCOMP32;
    case INTHW_FORMAT_S32:
        return IICOMP32;
    default:
        return IOPCODE_MAX;
    }
}

static bool IsResultOf(const INST *psInst, const ARG *psArg)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (EqualArgs(&psInst->asDest[uDest], psArg))
            return true;
    return false;
}

/* The first slot among 1 and 3 that is free for a right-hand side, or QLU_UNDEF. */
static uint32_t FreeRHSSlot(const INST *psInst)
{
    for (uint32_t uSlot : {INTHW_SOURCE1, INTHW_SOURCE1 + 2})
        if (psInst->asArg[uSlot].uType == QLU_REGTYPE_UNUSEDSOURCE)
            return uSlot;
    return QLU_UNDEF;
}

/* A 32-bit result whose only reader takes its minimum or maximum with another value becomes that
 * choice: the test against the other value selects the result or the other value. */
static bool FoldMinMaxIntoSelect(COMPILER_STATE *psState, INST *psInst, INST *psMinMax,
                                 uint32_t uLocation, uint32_t uUses)
{
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    bool bSigned = psParams->eResultFormat == INTHW_FORMAT_S32;
    if (psParams->eResultFormat != INTHW_FORMAT_U32 && !bSigned)
        return false;
    bool bMin;
    if (psMinMax->eOpcode == (bSigned ? IIMIN32 : IUMIN32))
        bMin = true;
    else if (psMinMax->eOpcode == (bSigned ? IIMAX32 : IUMAX32))
        bMin = false;
    else
        return false;
    const ARG *psOther = &psMinMax->asArg[1 - uLocation];
    uint32_t uRHS = FreeRHSSlot(psInst);
    if (uUses != 1 || psMinMax->uDestCount != 1 || !EqualPredicates(psInst, psMinMax) ||
        (psMinMax->apsOldDest != NULL && psMinMax->apsOldDest[0] != NULL) ||
        HasAnySourceModifier(psState, psMinMax, 0) || HasAnySourceModifier(psState, psMinMax, 1) ||
        IsResultOf(psInst, psOther) || uRHS == QLU_UNDEF)
        return false;
    CFG_POINT sPoint = GetFoldPosition(psState, psInst, psMinMax);
    if (sPoint.eType == CFG_POINT_TYPE_NONE)
        return false;
    ARG sOther = *psOther;
    SetTestSource(psState, psInst, uRHS, &sOther, psParams->eResultFormat);
    psParams->uTestRHS = uRHS;
    psParams->eTestOp = bMin ? INTHW_TEST_LT : INTHW_TEST_GE;
    psParams->eMOVC = ISA_INT_MOVC_TRB;
    psParams->uBypass0 = uRHS;
    SetDestFromInstDest(psState, psInst, INTHW_D0_DESTIDX, psMinMax, 0);
    MoveInstToPoint(psState, psInst, &sPoint);
    RemoveAndFreeInst(psState, psMinMax);
    return true;
}

/* An IINTHW whose result a comparison of its own data type tests takes the comparison as its
 * test, writing the comparison's predicate; the result stays only for its other readers. Only a
 * comparison under the same predicate is taken. A minimum or maximum that is the result's only
 * reader becomes the instruction's select. */
/* A comparison under a predicate q whose old destination is q itself writes q AND its test (or,
 * under the negation of q, q OR its test) everywhere: an unpredicated test of the result may
 * write that join. */
static bool IsJoinedWithItsPredicate(const INST *psInst, const INST *psCompare)
{
    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
    return psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY &&
           psCompare->sPredSrc.uType == QLU_REGTYPE_PREDICATE && psParams->ePredCombine == 0 &&
           psInst->asArg[INTHW_PREDICATE_SRCIDX].uType == QLU_REGTYPE_UNUSEDSOURCE &&
           psCompare->apsOldDest != NULL && psCompare->apsOldDest[0] != NULL &&
           EqualArgs(psCompare->apsOldDest[0], &psCompare->sPredSrc) &&
           !IsResultOf(psInst, &psCompare->sPredSrc);
}

static void FoldComparisonIntoTest(COMPILER_STATE *psState, INST *psInst, void *)
{
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    uint32_t eCompare = ComparisonOfResult(psParams->eResultFormat);
    if (psParams->eTestOp != INTHW_TEST_NONE || psParams->eMOVC != ISA_INT_MOVC_NONE ||
        psParams->bFlag || eCompare == IOPCODE_MAX || psInst->uDestCount == 0 ||
        /* the comparison reads element 0 of D0: the result must be what goes there */
        (psParams->uWriteMask & 1) == 0 ||
        psInst->asDest[INTHW_D0_DESTIDX].uType != QLU_REGTYPE_TEMP ||
        (psInst->uDestCount > INTHW_PREDICATE_DESTIDX &&
         psInst->asDest[INTHW_PREDICATE_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST))
        return;
    const ARG *psResult = &psInst->asDest[INTHW_D0_DESTIDX];
    USEDEF_CHAIN *psChain = GetOperandChain(psState, psResult);
    uint32_t uUses = 0;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse))
        if (!UseDefIsDef(psUse))
            uUses++;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (UseDefIsDef(psUse) || psUse->eType != USE_TYPE_SRC || psUse->uLocation > 1)
            continue;
        INST *psCompare = psUse->u.psInst;
        uint32_t uLocation = psUse->uLocation;
        if (FoldMinMaxIntoSelect(psState, psInst, psCompare, uLocation, uUses))
            return;
        if (psCompare->eOpcode != eCompare || psCompare->uDestCount != 1)
            continue;
        bool bJoin = !EqualPredicates(psInst, psCompare);
        if (bJoin ? !IsJoinedWithItsPredicate(psInst, psCompare)
                  : psCompare->apsOldDest != NULL && psCompare->apsOldDest[0] != NULL)
            continue;
        uint32_t eTest = GetInstTestType(psState, psCompare);
        const ARG *psOther = &psCompare->asArg[1 - uLocation];
        if ((uLocation == 1 && eTest != TEST_TYPE_EQ && eTest != TEST_TYPE_NEQ) ||
            IsResultOf(psInst, psOther) || EqualArgs(&psCompare->asArg[0], &psCompare->asArg[1]))
            continue;
        bool bOtherUses = uUses > 1;
        const INTHW_DATA_TYPE *psType = GetIntHwDataType(psState, psParams->eResultFormat);
        INTHW_TEST_SETUP sTestSetup;
        SetupINTHWTest(psState, eTest, IsZeroImmediateSrc(psState, psOther), false,
                       !psType->bSigned || !bOtherUses, &sTestSetup);
        QLU_ASSERT(psState, !sTestSetup.bInvertResult);
        uint32_t uRHS = QLU_UNDEF;
        if (sTestSetup.bNeedsRHS) {
            uRHS = FreeRHSSlot(psInst);
            if (uRHS == QLU_UNDEF)
                continue;
        }
        CFG_POINT sPoint = GetFoldPosition(psState, psInst, psCompare);
        if (sPoint.eType == CFG_POINT_TYPE_NONE)
            continue;

        if (sTestSetup.bMakeUnsigned)
            psParams->eResultFormat = psType->eUnsignedTwin;
        psParams->eTestOp = sTestSetup.eTestOp;
        if (uRHS != QLU_UNDEF) {
            ARG sOther = *psOther;
            SetTestSource(psState, psInst, uRHS, &sOther, psParams->eResultFormat);
            psParams->uTestRHS = uRHS;
        }
        SetDestFromInstDest(psState, psInst, INTHW_PREDICATE_DESTIDX, psCompare, 0);
        if (bJoin) {
            /* where the predicate fails the comparison kept its old value, the predicate */
            ARG sPredicate = psCompare->sPredSrc;
            SetSrcFromArg(psState, psInst, INTHW_PREDICATE_SRCIDX, &sPredicate);
            psParams->ePredCombine = IsPredicateNegate(psCompare) ? 3 : 1;
            SetOldDest(psState, psInst, INTHW_PREDICATE_DESTIDX, NULL);
        }
        if (!bOtherUses)
            SetDestUnused(psState, psInst, INTHW_D0_DESTIDX);
        MoveInstToPoint(psState, psInst, &sPoint);
        RemoveAndFreeInst(psState, psCompare);
        return;
    }
}

/* ---- Predicate-select folding ---- */

/* Where a select by a predicate reads the predicate and the values chosen where it holds and
 * where it does not. */
typedef struct _SELECT_SOURCES {
    uint32_t uPred;
    uint32_t uTrue;
    uint32_t uFalse;
} SELECT_SOURCES;

/* An IFOP that only chooses between two whole words by its predicate source. */
static bool IsFOPPredicateSelect(COMPILER_STATE *psState, const INST *psInst)
{
    if (psInst->eOpcode != IFOP)
        return false;
    const FOP_PARAMS *psParams = psInst->u.psFOP;
    if (psParams->eOp != FOP_OP_MOVC_PRED || psParams->bSaturate ||
        psParams->eDestFormat != FLOAT_FMT_F32 || psParams->eTestOp0 != FOP_TEST_UNUSED ||
        FOP_WritesMaskDest(psState, psInst) || FOP_WritesPredicate(psState, psInst))
        return false;
    for (uint32_t uSrc : {0u, 2u})
        if (psParams->asSrcMod[uSrc].sMod.eFmt != FLOAT_FMT_F32 ||
            IsSourceModifierUsed(&psParams->asSrcMod[uSrc].sMod.sMod))
            return false;
    return true;
}

/* The sources of an IMOVC_PRED, or of an IFOP select on a predicate, read without modifiers;
 * false for any other instruction. */
static bool GetPredicateSelectSources(COMPILER_STATE *psState, const INST *psInst,
                                      SELECT_SOURCES *psOut)
{
    if (psInst->eOpcode == IMOVC_PRED) {
        if (psInst->uDestCount != 1)
            return false;
        for (uint32_t uSrc = 0; uSrc < 3; uSrc++)
            if (HasAnySourceModifier(psState, psInst, uSrc))
                return false;
        *psOut = SELECT_SOURCES{0, 1, 2};
        return true;
    }
    if (!IsFOPPredicateSelect(psState, psInst))
        return false;
    *psOut = SELECT_SOURCES{FOP_PREDICATE_SOURCE_IDX, 2, 0};
    return true;
}

/* The slots the operation and its test read. */
static uint32_t GetReadSlots(COMPILER_STATE *psState, const INST *psInst)
{
    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
    uint32_t uReadSlots = GetIntHwOpDesc(psState, psParams->eOp)->uSlotMask;
    if (psParams->uTestRHS != QLU_UNDEF)
        uReadSlots |= 1u << psParams->uTestRHS;
    return uReadSlots;
}

/* The slots a selected value may share with the operand already there: any slot the operation
 * and the test do not read, and of those they read the ones that take the register as it is (a
 * whole 32-bit word without negation or absolute value). A value in a slot the operation reads
 * negated, say, would otherwise lose the operand's modifier, or come out with it. */
static uint32_t GetSelectableSlots(COMPILER_STATE *psState, const INST *psInst)
{
    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
    uint32_t uReadSlots = GetReadSlots(psState, psInst);
    uint32_t uSlots = 0;
    for (uint32_t uSlot = 0; uSlot < INTHW_ALU_SOURCE_COUNT; uSlot++) {
        const INTHW_SOURCE_MODIFIER *psMod = &psParams->asSrcMod[uSlot];
        bool bWhole = GetIntHwDataType(psState, psMod->eFormat)->uBitWidth == 32 &&
                      !psMod->bNegate && !psMod->bAbsolute && psMod->uElement == 0;
        if ((uReadSlots & (1u << uSlot)) == 0 || bWhole)
            uSlots |= 1u << uSlot;
    }
    return uSlots;
}

/* A 32-bit result whose only reader chooses it where a predicate holds, else another value: the
 * instruction chooses by that predicate itself. */
static void FoldPredicateSelect(COMPILER_STATE *psState, INST *psInst, void *)
{
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    /* A narrow result merges over its bypass, which the choice would take. */
    if (psParams->eMOVC != ISA_INT_MOVC_NONE || psParams->uBypass0 != QLU_UNDEF ||
        psParams->uBypass1 != QLU_UNDEF || psParams->ePredCombine != 0 || psParams->bFlag ||
        GetIntHwDataType(psState, psParams->eResultFormat)->uBitWidth != 32 ||
        psInst->asDest[INTHW_D0_DESTIDX].uType != QLU_REGTYPE_TEMP ||
        (psInst->uDestCount > INTHW_D1_DESTIDX &&
         psInst->asDest[INTHW_D1_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST))
        return;
    uint32_t uSrc;
    SELECT_SOURCES sSel;
    INST *psSelect = GetResultSingleSrcUser(psState, &psInst->asDest[INTHW_D0_DESTIDX], &uSrc);
    if (psSelect == NULL || !GetPredicateSelectSources(psState, psSelect, &sSel) ||
        uSrc != sSel.uTrue || !EqualPredicates(psSelect, psInst) ||
        (psSelect->apsOldDest != NULL && psSelect->apsOldDest[0] != NULL))
        return;
    const ARG *psPred = &psSelect->asArg[sSel.uPred];
    const ARG *psOldPred = &psInst->asArg[INTHW_PREDICATE_SRCIDX];
    if (psPred->uType != QLU_REGTYPE_PREDICATE || IsResultOf(psInst, psPred) ||
        (psOldPred->uType != QLU_REGTYPE_UNUSEDSOURCE && !EqualArgs(psOldPred, psPred)))
        return;
    /* The false value needs a slot holding it already, read as it is, or a free one. */
    uint32_t uSlots = GetSelectableSlots(psState, psInst);
    bool bSlot = false;
    for (uint32_t uSlot = 0; uSlot < INTHW_ALU_SOURCE_COUNT; uSlot++)
        bSlot = bSlot || ((uSlots & (1u << uSlot)) != 0 &&
                          (psInst->asArg[uSlot].uType == QLU_REGTYPE_UNUSEDSOURCE ||
                           EqualArgs(&psInst->asArg[uSlot], &psSelect->asArg[sSel.uFalse])));
    if (!bSlot)
        return;
    CFG_POINT sPoint = GetFoldPosition(psState, psInst, psSelect);
    if (sPoint.eType == CFG_POINT_TYPE_NONE)
        return;

    uint32_t uReadSlots = 1u | GetReadSlots(psState, psInst);
    ARG sFalse = psSelect->asArg[sSel.uFalse], sPredicate = *psPred;
    psParams->uBypass0 = AllocateINTHWSourceSlot(psState, psInst, &sFalse, uSlots);
    QLU_ASSERT(psState, psParams->uBypass0 != QLU_UNDEF);
    /* A value in a slot of its own is delivered whole. */
    if ((uReadSlots & (1u << psParams->uBypass0)) == 0)
        SetTestSource(psState, psInst, psParams->uBypass0, &psInst->asArg[psParams->uBypass0],
                      INTHW_FORMAT_U32);
    psParams->eMOVC = ISA_INT_MOVC_PRB;
    SetSrcFromArg(psState, psInst, INTHW_PREDICATE_SRCIDX, &sPredicate);
    SetDestFromInstDest(psState, psInst, INTHW_D0_DESTIDX, psSelect, 0);
    MoveInstToPoint(psState, psInst, &sPoint);
    RemoveAndFreeInst(psState, psSelect);
}

/* ---- Minimum and maximum conversion ---- */

typedef struct _MIN_MAX_OPCODE {
    uint32_t eOpcode;
    bool bMin;
    uint32_t eFormat;
} MIN_MAX_OPCODE;

/* In the order the conversion takes them: the minimums, then the maximums. */
static const MIN_MAX_OPCODE g_asMinMaxOpcodes[] = {
    {IUMIN8, true, INTHW_FORMAT_U8},    {IUMIN16, true, INTHW_FORMAT_U16},
    {IUMIN32, true, INTHW_FORMAT_U32},  {IIMIN8, true, INTHW_FORMAT_S8},
    {IIMIN16, true, INTHW_FORMAT_S16},  {IIMIN32, true, INTHW_FORMAT_S32},
    {IUMAX8, false, INTHW_FORMAT_U8},   {IUMAX16, false, INTHW_FORMAT_U16},
    {IUMAX32, false, INTHW_FORMAT_U32}, {IIMAX8, false, INTHW_FORMAT_S8},
    {IIMAX16, false, INTHW_FORMAT_S16}, {IIMAX32, false, INTHW_FORMAT_S32},
};

/* A minimum or maximum becomes the IINTHW that tests its operands and keeps the first where the
 * test holds, else the second, whole. A narrow one read above its width needs the bits there
 * clear: from a second operand that has none, for an unsigned one, whose kept first operand has
 * none either; otherwise from a mask after it. */
static void ConvertMinMax(COMPILER_STATE *psState, INST *psInst, void *pvRow)
{
    const MIN_MAX_OPCODE *psRow = (const MIN_MAX_OPCODE *)pvRow;
    uint32_t eFormat = psRow->eFormat;
    const INTHW_DATA_TYPE *psType = GetIntHwDataType(psState, eFormat);
    if (psInst->uDestCount != 1 || HasAnySourceModifier(psState, psInst, 0) ||
        HasAnySourceModifier(psState, psInst, 1))
        return;
    ARG sA = psInst->asArg[0], sB = psInst->asArg[1], sDest = psInst->asDest[0];
    bool bMask = false;
    if (psType->uBitWidth < 32) {
        uint32_t uWidthBytes = (1u << (psType->uBitWidth / 8)) - 1;
        bool bReadAbove = (GetRegisterUsesChanMask(psState, &sDest) & ~uWidthBytes & 0xFu) != 0;
        if (bReadAbove && !psType->bSigned &&
            HasNoBitsAbove(psState, &sA, psType->uBitWidth, psInst) &&
            !HasNoBitsAbove(psState, &sB, psType->uBitWidth, psInst)) {
            ARG sSwap = sA;
            sA = sB;
            sB = sSwap;
        } else if (bReadAbove &&
                   (psType->bSigned || !HasNoBitsAbove(psState, &sB, psType->uBitWidth, psInst))) {
            bMask = true;
        }
    }
    INST *psNew = NewIntHwMove(psState, psInst, INTHW_D0_DESTIDX + 1, eFormat);
    INTHW_PARAMS *psParams = psNew->u.psIntHw;
    SetTestSource(psState, psNew, 0, &sA, eFormat);
    SetTestSource(psState, psNew, INTHW_SOURCE1, &sB, eFormat);
    psParams->uTestRHS = INTHW_SOURCE1;
    psParams->eTestOp = psRow->bMin ? INTHW_TEST_LT : INTHW_TEST_GT;
    psParams->uBypass0 = INTHW_SOURCE1;
    psParams->uWriteMask = 1;
    psParams->eMOVC = ISA_INT_MOVC_TRB;
    InsertInstBefore(psState, psInst->psBlock, psNew, psInst);
    if (bMask) {
        ARG sTemp = MakeNewTempArg(psState);
        SetDestFromArg(psState, psNew, INTHW_D0_DESTIDX, &sTemp);
        SetOpcodeAndDestCount(psState, psInst, IAND, 1);
        SetSrcFromArg(psState, psInst, 0, &sTemp);
        SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, (1u << psType->uBitWidth) - 1);
    } else {
        SetDestFromInstDest(psState, psNew, INTHW_D0_DESTIDX, psInst, 0);
        RemoveAndFreeInst(psState, psInst);
    }
}

/* ---- Predicate-combination folding ---- */

/* A test whose predicate only an AND or an OR with another predicate reads writes the
 * combination itself: 1 and 2 for an AND with the other predicate or its negation, 3 and 4 for
 * an OR. */
static void FoldPredicateCombination(COMPILER_STATE *psState, INST *psInst, void *)
{
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    if (psParams->ePredCombine != 0 || psParams->bFlag || psParams->eMOVC != ISA_INT_MOVC_NONE ||
        psParams->eTestOp == INTHW_TEST_NONE || psInst->uDestCount <= INTHW_PREDICATE_DESTIDX ||
        psInst->asDest[INTHW_PREDICATE_DESTIDX].uType != QLU_REGTYPE_PREDICATE ||
        psInst->asArg[INTHW_PREDICATE_SRCIDX].uType != QLU_REGTYPE_UNUSEDSOURCE)
        return;
    /* Most tests' predicates choose values or guard instructions rather than join another
     * predicate: the search for a fold position walks every instruction up to the reader, and
     * is worth it only for a join. */
    INST *psUser = GetResultSingleSrcUser(psState, &psInst->asDest[INTHW_PREDICATE_DESTIDX], NULL);
    if (psUser == NULL || psUser->eOpcode != IPREDCOMBINE)
        return;
    PREDCOMBINE_FOLD sFold;
    uint32_t eCombineOp;
    bool bNegate;
    if (!FindPredCombineUser(psState, psInst, &sFold) ||
        !FoldPredCombineIntoTest(psState, &sFold, false, true, &eCombineOp, &bNegate))
        return;
    QLU_ASSERT(psState, eCombineOp == PREDCOMBINE_OP_AND || eCombineOp == PREDCOMBINE_OP_OR);
    psParams->ePredCombine = (eCombineOp == PREDCOMBINE_OP_AND ? 1 : 3) + (bNegate ? 1 : 0);
}

/* ---- Test-select folding ---- */

bool IsINTHWCompareWithZero(COMPILER_STATE *psState, const INST *psInst,
                            INTHW_COMPARE_WITH_ZERO *psOut)
{
    if (psInst->eOpcode != IINTHW || psInst->uDestCount != INTHW_PREDICATE_DESTIDX + 1 ||
        psInst->asDest[INTHW_D0_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST ||
        psInst->asDest[INTHW_D1_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST ||
        psInst->asDest[INTHW_PREDICATE_DESTIDX].uType != QLU_REGTYPE_PREDICATE)
        return false;
    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
    uint32_t eFormat = psParams->eResultFormat;
    if (psParams->uTestRHS != QLU_UNDEF || psParams->eOp != INTHW_OPCODE_MOV || psParams->bFlag ||
        (eFormat != INTHW_FORMAT_U32 && eFormat != INTHW_FORMAT_S32) ||
        psParams->asSrcMod[0].eFormat != eFormat)
        return false;
    if (psParams->eTestOp == INTHW_TEST_EQZ)
        psOut->eTestType = TEST_TYPE_EQ;
    else if (psParams->eTestOp == INTHW_TEST_GTZ && eFormat == INTHW_FORMAT_U32)
        psOut->eTestType = TEST_TYPE_NEQ;
    else
        return false;
    QLU_ASSERT(psState, psParams->ePredCombine <= 4);
    psOut->uDestIdx = INTHW_PREDICATE_DESTIDX;
    psOut->ePredCombine = psParams->ePredCombine;
    psOut->uPredSrc = INTHW_PREDICATE_SRCIDX;
    return true;
}

/* A comparison with zero of a shift or logic result in its own block waits for the bitwise
 * groups, which take the test into the group. */
static bool IsLeftForBitwiseGroup(COMPILER_STATE *psState, INST *psInst)
{
    INTHW_COMPARE_WITH_ZERO sCompare;
    if (!IsINTHWCompareWithZero(psState, psInst, &sCompare))
        return false;
    INST *psDef = GetOperandDefInst(psState, &psInst->asArg[0], NULL);
    if (psDef == NULL || psDef->psBlock != psInst->psBlock)
        return false;
    switch (psDef->eOpcode) {
    case ISHL:
    case ISHR:
    case IASR:
    case IAND:
    case IXOR:
    case IOR:
        return true;
    default:
        return false;
    }
}

/* How many of the two values need a slot of their own, and whether that many are free. */
static bool HasSlotsForValues(const INST *psInst, uint32_t uSlots, const ARG *psTrue,
                              const ARG *psFalse)
{
    uint32_t uFree = 0;
    bool abPlaced[2] = {false, false};
    for (uint32_t uSlot = 0; uSlot < INTHW_ALU_SOURCE_COUNT; uSlot++) {
        const ARG *psArg = &psInst->asArg[uSlot];
        if ((uSlots & (1u << uSlot)) == 0)
            continue;
        if (psArg->uType == QLU_REGTYPE_UNUSEDSOURCE) {
            uFree++;
            continue;
        }
        abPlaced[0] = abPlaced[0] || EqualArgs(psArg, psTrue);
        abPlaced[1] = abPlaced[1] || EqualArgs(psArg, psFalse);
    }
    return uFree >= (abPlaced[0] ? 0u : 1u) + (abPlaced[1] ? 0u : 1u);
}

static uint32_t WriteMaskOfResult(COMPILER_STATE *psState, uint32_t eFormat)
{
    switch (GetIntHwDataType(psState, eFormat)->uBitWidth) {
    case 8:
        return 15;
    case 16:
        return 3;
    case 32:
        return 1;
    default:
        return 0;
    }
}

static void FoldTestSelect(COMPILER_STATE *psState, INST *psInst, void *)
{
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    if (psInst->uDestCount != INTHW_PREDICATE_DESTIDX + 1 ||
        psInst->asDest[INTHW_D0_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST ||
        psInst->asDest[INTHW_D1_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST ||
        psInst->asDest[INTHW_PREDICATE_DESTIDX].uType != QLU_REGTYPE_PREDICATE ||
        psParams->eMOVC != ISA_INT_MOVC_NONE || psParams->bFlag ||
        /* the choice would be the test's alone, not its join with another predicate */
        psParams->ePredCombine != 0 || WriteMaskOfResult(psState, psParams->eResultFormat) == 0 ||
        IsLeftForBitwiseGroup(psState, psInst))
        return;
    const ARG *psPred = &psInst->asDest[INTHW_PREDICATE_DESTIDX];
    USEDEF_CHAIN *psChain = GetOperandChain(psState, psPred);
    uint32_t uUses = 0;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse))
        if (!UseDefIsDef(psUse))
            uUses++;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (UseDefIsDef(psUse) || psUse->eType != USE_TYPE_SRC)
            continue;
        INST *psSelect = psUse->u.psInst;
        SELECT_SOURCES sSel;
        if (!GetPredicateSelectSources(psState, psSelect, &sSel) ||
            psUse->uLocation != sSel.uPred || !PredicateContains(psState, psInst, psSelect) ||
            (!EqualPredicates(psInst, psSelect) && uUses != 1))
            continue;
        /* One value for both outcomes would need one slot named twice. */
        const ARG *psTrue = &psSelect->asArg[sSel.uTrue], *psFalse = &psSelect->asArg[sSel.uFalse];
        uint32_t uSlots = GetSelectableSlots(psState, psInst);
        if (EqualArgs(psTrue, psFalse) || !HasSlotsForValues(psInst, uSlots, psTrue, psFalse))
            continue;
        CFG_POINT sPoint = GetFoldPosition(psState, psInst, psSelect);
        if (sPoint.eType == CFG_POINT_TYPE_NONE)
            continue;

        uint32_t uReadSlots = GetReadSlots(psState, psInst);
        ARG sTrue = *psTrue, sFalse = *psFalse;
        psParams->uBypass1 = AllocateINTHWSourceSlot(psState, psInst, &sTrue, uSlots);
        psParams->uBypass0 = AllocateINTHWSourceSlot(psState, psInst, &sFalse, uSlots);
        QLU_ASSERT(psState, psParams->uBypass1 != psParams->uBypass0);
        /* A value in a slot of its own is delivered whole. */
        for (uint32_t uSlot : {psParams->uBypass0, psParams->uBypass1})
            if ((uReadSlots & (1u << uSlot)) == 0)
                SetTestSource(psState, psInst, uSlot, &psInst->asArg[uSlot], INTHW_FORMAT_U32);
        psParams->uWriteMask = WriteMaskOfResult(psState, psParams->eResultFormat);
        psParams->eMOVC = ISA_INT_MOVC_TB1B0;
        SetDestFromInstDest(psState, psInst, INTHW_D0_DESTIDX, psSelect, 0);
        if (!EqualPredicates(psInst, psSelect))
            CopyInstPredicate(psState, psInst, psSelect);
        MoveInstToPoint(psState, psInst, &sPoint);
        RemoveAndFreeInst(psState, psSelect);
        return;
    }
}

/* ---- Source-format folding ---- */

/* A field of an operand that an instruction computes: the operand, the field's width, its
 * signedness and its place in units of its width. */
typedef struct _FORMAT_SOURCE {
    ARG sOperand;
    uint32_t uBitWidth;
    bool bSigned;
    uint32_t uElement;
} FORMAT_SOURCE;

static bool DescribeFormatSource(COMPILER_STATE *psState, INST *psDef, FORMAT_SOURCE *psOut)
{
    uint32_t uValue;
    switch (psDef->eOpcode) {
    case IUNPCKU32U16:
    case IUNPCKS32S16:
        psOut->sOperand = psDef->asArg[0];
        psOut->uBitWidth = 16;
        psOut->bSigned = psDef->eOpcode == IUNPCKS32S16;
        psOut->uElement = 0;
        return !HasAnySourceModifier(psState, psDef, 0);
    case ISHR:
    case IASR:
        /* x >> 24 is the top byte, x >> 16 the top half, extended by the shift's kind */
        if (!IsImmediateSrc(psState, &psDef->asArg[1], &uValue) ||
            ((uValue & 31) != 24 && (uValue & 31) != 16))
            return false;
        psOut->sOperand = psDef->asArg[0];
        psOut->uBitWidth = (uValue & 31) == 24 ? 8 : 16;
        psOut->bSigned = psDef->eOpcode == IASR;
        psOut->uElement = (uValue & 31) == 24 ? 3 : 1;
        return true;
    case IASR16:
        /* the second byte, or the low half, extended by its sign */
        if (HasAnySourceModifier(psState, psDef, 0) ||
            !IsImmediateSrc(psState, &psDef->asArg[1], &uValue) ||
            ((uValue & 31) != 8 && (uValue & 31) != 0))
            return false;
        psOut->sOperand = psDef->asArg[0];
        psOut->uBitWidth = (uValue & 31) == 8 ? 8 : 16;
        psOut->bSigned = true;
        psOut->uElement = (uValue & 31) == 8 ? 1 : 0;
        return true;
    case IASRMLB: {
        /* the field from bit h up to the top bit n, extended by its sign, is a whole element
         * when it is a byte or a half at a multiple of its width */
        uint32_t uTop;
        if (HasAnySourceModifier(psState, psDef, 0) ||
            !IsImmediateSrc(psState, &psDef->asArg[1], &uTop) ||
            !IsImmediateSrc(psState, &psDef->asArg[2], &uValue))
            return false;
        uTop &= 31;
        uValue &= 31;
        if (uTop < uValue || (uTop - uValue + 1 != 8 && uTop - uValue + 1 != 16) ||
            uValue % (uTop - uValue + 1) != 0)
            return false;
        psOut->sOperand = psDef->asArg[0];
        psOut->uBitWidth = uTop - uValue + 1;
        psOut->bSigned = true;
        psOut->uElement = uValue / psOut->uBitWidth;
        return true;
    }
    case IAND: {
        int32_t iImm = FindFirstImmediateSrc(psState, psDef, &uValue);
        if (iImm < 0 || iImm > 1 || (uValue != 0xFFu && uValue != 0xFFFFu))
            return false;
        psOut->sOperand = psDef->asArg[1 - iImm];
        psOut->uBitWidth = uValue == 0xFFu ? 8 : 16;
        psOut->bSigned = false;
        psOut->uElement = 0;
        return true;
    }
    default:
        return false;
    }
}

static uint32_t FormatOf(uint32_t uBitWidth, bool bSigned)
{
    switch (uBitWidth) {
    case 8:
        return bSigned ? INTHW_FORMAT_S8 : INTHW_FORMAT_U8;
    case 16:
        return bSigned ? INTHW_FORMAT_S16 : INTHW_FORMAT_U16;
    default:
        return bSigned ? INTHW_FORMAT_S32 : INTHW_FORMAT_U32;
    }
}

/* Whether the slot's source may take the defining instruction's field in its place, and the
 * format it then reads. */
static bool CanReadFieldDirectly(COMPILER_STATE *psState, INST *psInst, uint32_t uSlot,
                                 const FORMAT_SOURCE *psField, uint32_t *peFormat)
{
    const INTHW_SOURCE_MODIFIER *psMod = &psInst->u.psIntHw->asSrcMod[uSlot];
    const INTHW_DATA_TYPE *psCurrent = GetIntHwDataType(psState, psMod->eFormat);
    if (psMod->uElement != 0 || psCurrent->uBitWidth < psField->uBitWidth ||
        psCurrent->uBitWidth >= 64)
        return false;
    if (psCurrent->uBitWidth == psField->uBitWidth) {
        *peFormat = psMod->eFormat;
        return true;
    }
    /* A signed field read where an unsigned wider one was differs above the wider width: only
     * when no bit there reaches the result. */
    if (psField->bSigned && !psCurrent->bSigned &&
        GetINTHWSourceWidth(psState, psInst, uSlot) > psCurrent->uBitWidth)
        return false;
    *peFormat = FormatOf(psField->uBitWidth, psField->bSigned);
    return true;
}

/* A shift left or right by whole elements of the format the slot reads: the element it reads
 * moves by as many, as long as it stays within the shifted register. */
static bool MoveElementThroughShift(COMPILER_STATE *psState, INST *psInst, uint32_t uSlot,
                                    INST *psDef, ARG *psOperand, uint32_t *puElement)
{
    const INTHW_SOURCE_MODIFIER *psMod = &psInst->u.psIntHw->asSrcMod[uSlot];
    uint32_t uWidth = GetIntHwDataType(psState, psMod->eFormat)->uBitWidth, uShift;
    /* The count first: the modifiers lie in the shift's parameters, elsewhere in memory, and
     * most shifts a source reads are by other counts. */
    if ((psDef->eOpcode != ISHL && psDef->eOpcode != ISHR) || uWidth > 32 ||
        !IsImmediateSrc(psState, &psDef->asArg[1], &uShift) || (uShift & 31) % uWidth != 0 ||
        HasAnySourceModifier(psState, psDef, 0) || HasAnySourceModifier(psState, psDef, 1))
        return false;
    uint32_t uBy = (uShift & 31) / uWidth;
    if (psDef->eOpcode == ISHR) {
        if ((psMod->uElement + uBy + 1) * uWidth > 32)
            return false;
        *puElement = psMod->uElement + uBy;
    } else {
        if (psMod->uElement < uBy)
            return false;
        *puElement = psMod->uElement - uBy;
    }
    *psOperand = psDef->asArg[0];
    return true;
}

/* Another IINTHW that only moves a field of its source to element 0 of its result: the slot
 * reads that field itself. A move to a narrower format fills the bits above from its merge
 * source, which must be zero; its field is then read unsigned, as the zeros above it were. */
static bool ReadThroughPlainMove(COMPILER_STATE *psState, INST *psInst, uint32_t uSlot, INST *psDef,
                                 ARG *psOperand, uint32_t *peFormat, uint32_t *puElement)
{
    const INTHW_SOURCE_MODIFIER *psMod = &psInst->u.psIntHw->asSrcMod[uSlot];
    if (psDef->eOpcode != IINTHW || psMod->uElement != 0)
        return false;
    const INTHW_PARAMS *psMov = psDef->u.psIntHw;
    uint32_t uMovSlot = GetIntHwOpDesc(psState, INTHW_OPCODE_MOV)->auSlot[0];
    const INTHW_SOURCE_MODIFIER *psMovMod = &psMov->asSrcMod[uMovSlot];
    if (psMov->eOp != INTHW_OPCODE_MOV || psMov->eTestOp != INTHW_TEST_NONE ||
        psMov->eMOVC != ISA_INT_MOVC_NONE || psMov->bSaturate || psMov->bFlag ||
        psMov->ePredCombine != 0 || psMovMod->bNegate || psMovMod->bAbsolute ||
        psMovMod->eFormat != psMov->eResultFormat || psMov->uWriteMask != 1 ||
        (psDef->uDestCount > INTHW_PREDICATE_DESTIDX &&
         psDef->asDest[INTHW_PREDICATE_DESTIDX].uType != QLU_REGTYPE_UNUSEDDEST))
        return false;
    const INTHW_DATA_TYPE *psMovType = GetIntHwDataType(psState, psMov->eResultFormat);
    uint32_t uWidth = GetIntHwDataType(psState, psMod->eFormat)->uBitWidth;
    if (psMovType->uBitWidth > 32 || uWidth > 32)
        return false;
    *psOperand = psDef->asArg[uMovSlot];
    if (psMovType->uBitWidth >= uWidth) {
        /* the slot reads the low part of the moved field */
        *peFormat = psMod->eFormat;
        *puElement = psMovMod->uElement * (psMovType->uBitWidth / uWidth);
        return true;
    }
    uint32_t uMerge;
    if (psMov->uBypass0 == QLU_UNDEF ||
        !IsImmediateSrc(psState, &psDef->asArg[psMov->uBypass0], &uMerge) || uMerge != 0)
        return false;
    *peFormat = psMovType->eUnsignedTwin;
    *puElement = psMovMod->uElement;
    return true;
}

/* What the slot reads in place of the defining instruction's result: its operand, the format
 * and the element. */
static bool GetFoldedSourceField(COMPILER_STATE *psState, INST *psInst, uint32_t uSlot, INST *psDef,
                                 ARG *psOperand, uint32_t *peFormat, uint32_t *puElement)
{
    FORMAT_SOURCE sField;
    if (DescribeFormatSource(psState, psDef, &sField) &&
        CanReadFieldDirectly(psState, psInst, uSlot, &sField, peFormat)) {
        *psOperand = sField.sOperand;
        *puElement = sField.uElement;
        return true;
    }
    *peFormat = psInst->u.psIntHw->asSrcMod[uSlot].eFormat;
    return MoveElementThroughShift(psState, psInst, uSlot, psDef, psOperand, puElement) ||
           ReadThroughPlainMove(psState, psInst, uSlot, psDef, psOperand, peFormat, puElement);
}

static void FoldSourceFormats(COMPILER_STATE *psState, INST *psInst, void *)
{
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    const INTHW_OP_DESC *psOp = GetIntHwOpDesc(psState, psParams->eOp);
    /* The test's right-hand side stays whole: the slot placement may move it to slot 3, whose
     * field the test would have to select on its own. */
    uint32_t uRead = psOp->uSlotMask;
    for (uint32_t uSlot = 0; uSlot < INTHW_ALU_SOURCE_COUNT; uSlot++) {
        /* A bypass delivers the whole register; a 64-bit operand is read as a pair. */
        if ((uRead & (1u << uSlot)) == 0 || uSlot == psParams->uTestRHS ||
            uSlot == psParams->uBypass0 || uSlot == psParams->uBypass1 ||
            GetIntHwDataType(psState, psParams->asSrcMod[uSlot & 1].eFormat)->uBitWidth >= 64)
            continue;
        for (;;) {
            uint32_t uDefDest;
            INST *psDef = GetOperandDefInst(psState, &psInst->asArg[uSlot], &uDefDest);
            ARG sOperand;
            uint32_t eFormat, uElement;
            /* The field first: it reads the definition's opcode and operands, and most
             * definitions give none; its predicate and its block lie elsewhere. */
            if (psDef == NULL || uDefDest != 0 ||
                !GetFoldedSourceField(psState, psInst, uSlot, psDef, &sOperand, &eFormat,
                                      &uElement) ||
                !EqualPredicates(psDef, psInst) || psDef->psBlock == NULL ||
                psDef->psBlock->psOwner != psInst->psBlock->psOwner ||
                (!IsImmediateOrSpecialConstArg(&sOperand) &&
                 (sOperand.uType != QLU_REGTYPE_TEMP || IsNonSSAArg(psState, psDef, &sOperand))))
                break;
            SetSrcFromArg(psState, psInst, uSlot, &sOperand);
            psParams->asSrcMod[uSlot].eFormat = eFormat;
            psParams->asSrcMod[uSlot].uElement = uElement;
        }
    }
}

/* ---- Destination pairing ---- */

/* Registers that may still go to an internal register or a slot: the paired form writes two
 * consecutive ordinary registers. */
static const uint32_t NOT_PAIRABLE_BANKS = (1u << QLU_REGTYPE_INTERNAL) | (1u << QLU_REGTYPE_SLOT);

static bool IsMarkedRegister(COMPILER_STATE *psState, const ARG *psArg)
{
    return (GetVRegister(psState, QLU_REGTYPE_TEMP, psArg->uNumber)->sValidHwRegisterMask &
            NOT_PAIRABLE_BANKS) != 0;
}

/* Whether psDest's register is marked, and so is the destination of every IPHI its value
 * reaches through uses. */
static bool IsMarkedThroughPhis(COMPILER_STATE *psState, const ARG *psDest)
{
    std::vector<uint32_t> auSeen = {psDest->uNumber}, auWork = {psDest->uNumber};
    while (!auWork.empty()) {
        ARG sReg = MakeArg(psState, QLU_REGTYPE_TEMP, auWork.back());
        auWork.pop_back();
        if (!IsMarkedRegister(psState, &sReg))
            return false;
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, sReg.uNumber);
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse)) {
            if (UseDefIsDef(psUse) || psUse->eType != USE_TYPE_SRC ||
                psUse->u.psInst->eOpcode != IPHI)
                continue;
            const INST *psPhi = psUse->u.psInst;
            QLU_ASSERT(psState, psPhi->uDestCount == 1);
            QLU_ASSERT(psState, psPhi->asDest[0].uType == QLU_REGTYPE_TEMP);
            uint32_t uNumber = psPhi->asDest[0].uNumber;
            if (std::find(auSeen.begin(), auSeen.end(), uNumber) == auSeen.end()) {
                auSeen.push_back(uNumber);
                auWork.push_back(uNumber);
            }
        }
    }
    return true;
}

/* The first whole copy of a result not tied to other registers into a temporary of its own,
 * under the instruction's predicate: the copy's register can be written by the instruction in
 * its place. */
static INST *GetPairableCopy(COMPILER_STATE *psState, const INST *psInst, const ARG *psDest)
{
    const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psDest->uNumber);
    if (psGroup != NULL && (psGroup->psPrev != NULL || psGroup->psNext != NULL))
        return NULL;
    USEDEF_CHAIN *psChain = GetOperandChain(psState, psDest);
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (UseDefIsDef(psUse) || psUse->eType != USE_TYPE_SRC || psUse->uLocation != 0)
            continue;
        INST *psMove = psUse->u.psInst;
        if (psMove->eOpcode == IMOV && psMove->asDest[0].uType == QLU_REGTYPE_TEMP &&
            (psMove->apsOldDest == NULL || psMove->apsOldDest[0] == NULL) &&
            EqualPredicates(psMove, psInst) && !IsNonSSAArg(psState, psMove, &psMove->asDest[0]))
            return psMove;
    }
    return NULL;
}

/* Whether a register is bound to a shared register, as a secondary program's result is. The
 * pair's second result is the register after the first, a field that reaches temporaries and
 * vertex inputs only; a shared register there would be copied from a temporary, leaving the pair
 * in two kinds of register. */
static bool BoundToSharedRegister(COMPILER_STATE *psState, const ARG *psReg)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psReg->uType, psReg->uNumber);
    for (USEDEF *psUse = psChain != NULL ? UseDefChainFirst(psChain) : NULL; psUse != NULL;
         psUse = UseDefChainNext(psUse))
        if ((psUse->eType == USE_TYPE_FIXEDREG || psUse->eType == DEF_TYPE_FIXEDREG) &&
            psUse->u.psFixedReg->sPReg.uType == QLU_REGTYPE_SHARED)
            return true;
    return false;
}

/* Whether an instruction writes two temporaries not yet paired, the first thing pairing asks. */
static bool HasUnpairedTempResults(const INST *psInst)
{
    return !psInst->u.psIntHw->bDestPair && psInst->uDestCount > INTHW_D1_DESTIDX &&
           psInst->asDest[INTHW_D0_DESTIDX].uType == QLU_REGTYPE_TEMP &&
           psInst->asDest[INTHW_D1_DESTIDX].uType == QLU_REGTYPE_TEMP;
}

/* Source-format folding, noting whether any instruction it visits is one pairing would take up:
 * the folding changes only sources, and the clean-up of unused results between it and pairing
 * only takes results away, so that where it meets none pairing has nothing to do. Pairing's walk
 * is then left out: it waits on memory for every instruction of the list in turn. */
static void FoldSourceFormatsNotingPairs(COMPILER_STATE *psState, INST *psInst, void *pvAnyPair)
{
    FoldSourceFormats(psState, psInst, NULL);
    if (HasUnpairedTempResults(psInst))
        *(bool *)pvAnyPair = true;
}

/* Two results, each or its copy, written to consecutive registers by the instruction itself. */
static void PairDestinations(COMPILER_STATE *psState, INST *psInst, void *)
{
    INTHW_PARAMS *psParams = psInst->u.psIntHw;
    if (!HasUnpairedTempResults(psInst))
        return;
    const uint32_t auDest[2] = {INTHW_D0_DESTIDX, INTHW_D1_DESTIDX};
    INST *apsCopy[2];
    ARG asChosen[2];
    for (uint32_t u = 0; u < 2; u++) {
        const ARG *psDest = &psInst->asDest[auDest[u]];
        if (psDest->uType != QLU_REGTYPE_TEMP || IsNonSSAArg(psState, psInst, psDest))
            return;
        apsCopy[u] = GetPairableCopy(psState, psInst, psDest);
        asChosen[u] = apsCopy[u] != NULL ? apsCopy[u]->asDest[0] : *psDest;
    }
    if (apsCopy[0] != NULL && apsCopy[0] == apsCopy[1])
        return;
    for (const ARG &sChosen : asChosen)
        if (IsMarkedThroughPhis(psState, &sChosen) || BoundToSharedRegister(psState, &sChosen))
            return;
    if (!RegistersAreConsecutive(psState, &asChosen[0], &asChosen[1], REG_GROUP_PRI_MANDATORY))
        return;
    for (uint32_t u = 0; u < 2; u++) {
        if (apsCopy[u] == NULL)
            continue;
        ARG sResult = psInst->asDest[auDest[u]];
        RemoveAndFreeInst(psState, apsCopy[u]);
        SetDestFromArg(psState, psInst, auDest[u], &asChosen[u]);
        ReplaceAllUsesOfTemp(psState, &sResult, &asChosen[u]);
    }
    psParams->bDestPair = true;
    RequireConsecutiveRegisters(psState, &asChosen[0], &asChosen[1], REG_GROUP_PRI_MANDATORY);
}

/* ---- Minimum-maximum pairing ---- */

/* What a 32-bit instruction computes of two operands: their minimum or maximum, with the
 * operands and the signedness; false for anything else. */
typedef struct _MIN_MAX_KIND {
    bool bMax;
    bool bSigned;
    ARG asOperand[2];
} MIN_MAX_KIND;

static bool GetMinMaxKind(COMPILER_STATE *psState, INST *psInst, MIN_MAX_KIND *psKind)
{
    if (psInst->uDestCount != 1 || psInst->asDest[0].uType != QLU_REGTYPE_TEMP ||
        IsNonSSAArg(psState, psInst, &psInst->asDest[0]) ||
        (psInst->apsOldDest != NULL && psInst->apsOldDest[0] != NULL))
        return false;
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++)
        if (HasAnySourceModifier(psState, psInst, uSrc))
            return false;
    switch (psInst->eOpcode) {
    case IUMIN32:
    case IIMIN32:
    case IUMAX32:
    case IIMAX32:
        psKind->bMax = psInst->eOpcode == IUMAX32 || psInst->eOpcode == IIMAX32;
        psKind->bSigned = psInst->eOpcode == IIMIN32 || psInst->eOpcode == IIMAX32;
        break;
    case IMOVC_I32:
    case IMOVC_U32: {
        /* (a op b) ? a : b, or crossed, which inverts the kind */
        bool bCrossed;
        if (EqualArgs(&psInst->asArg[2], &psInst->asArg[0]) &&
            EqualArgs(&psInst->asArg[3], &psInst->asArg[1]))
            bCrossed = false;
        else if (EqualArgs(&psInst->asArg[2], &psInst->asArg[1]) &&
                 EqualArgs(&psInst->asArg[3], &psInst->asArg[0]))
            bCrossed = true;
        else
            return false;
        switch (GetInstTestType(psState, psInst)) {
        case TEST_TYPE_LT:
        case TEST_TYPE_LE:
            psKind->bMax = bCrossed;
            break;
        case TEST_TYPE_GT:
        case TEST_TYPE_GE:
            psKind->bMax = !bCrossed;
            break;
        default:
            return false;
        }
        psKind->bSigned = psInst->eOpcode == IMOVC_I32;
        break;
    }
    default:
        return false;
    }
    psKind->asOperand[0] = psInst->asArg[0];
    psKind->asOperand[1] = psInst->asArg[1];
    return true;
}

/* The minimum and the maximum of the same two values become one integer pipeline instruction:
 * the pair (a, b), read as one 64-bit value with a low, is tested against (0, a), which holds
 * where b < a; where it holds the pair is kept, else the bypass pair (b, a) is taken, so that the
 * two results are the maximum and the minimum in the order chosen for them. */
static void PairMinimumWithMaximum(COMPILER_STATE *psState, INST *psInst, void *)
{
    MIN_MAX_KIND sKind;
    if (!GetMinMaxKind(psState, psInst, &sKind) || sKind.asOperand[0].uType != QLU_REGTYPE_TEMP ||
        EqualArgs(&sKind.asOperand[0], &sKind.asOperand[1]))
        return;
    USEDEF_CHAIN *psChain = GetOperandChain(psState, &sKind.asOperand[0]);
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        INST *psOther = psUse->u.psInst;
        MIN_MAX_KIND sOtherKind;
        if (UseDefIsDef(psUse) || psUse->eType != USE_TYPE_SRC || psOther == psInst ||
            psOther->psBlock != psInst->psBlock || !EqualPredicates(psOther, psInst) ||
            !GetMinMaxKind(psState, psOther, &sOtherKind) || sOtherKind.bMax == sKind.bMax ||
            sOtherKind.bSigned != sKind.bSigned)
            continue;
        bool bSame = EqualArgs(&sOtherKind.asOperand[0], &sKind.asOperand[0]) &&
                     EqualArgs(&sOtherKind.asOperand[1], &sKind.asOperand[1]);
        bool bSwapped = EqualArgs(&sOtherKind.asOperand[0], &sKind.asOperand[1]) &&
                        EqualArgs(&sOtherKind.asOperand[1], &sKind.asOperand[0]);
        if ((!bSame && !bSwapped) || IsResultOf(psInst, &sOtherKind.asOperand[0]) ||
            IsResultOf(psInst, &sOtherKind.asOperand[1]) ||
            IsResultOf(psOther, &sKind.asOperand[0]) || IsResultOf(psOther, &sKind.asOperand[1]))
            continue;
        CFG_POINT sPoint = GetFoldPosition(psState, psInst, psOther);
        if (sPoint.eType == CFG_POINT_TYPE_NONE)
            continue;

        INST *psMax = sKind.bMax ? psInst : psOther, *psMin = sKind.bMax ? psOther : psInst;
        const ARG *psMaxDest = &psMax->asDest[0], *psMinDest = &psMin->asDest[0];
        bool bMaxFirst =
            !IsMarkedRegister(psState, psMaxDest) &&
            (IsMarkedRegister(psState, psMinDest) ||
             RegistersAreConsecutive(psState, psMaxDest, psMinDest, REG_GROUP_PRI_MANDATORY));
        const MIN_MAX_KIND *psMaxKind = sKind.bMax ? &sKind : &sOtherKind;
        ARG sA = psMaxKind->asOperand[0], sB = psMaxKind->asOperand[1];
        uint32_t eFormat = sKind.bSigned ? INTHW_FORMAT_S64 : INTHW_FORMAT_U64;

        INST *psNew = NewIntHwMove(psState, psInst, INTHW_D1_DESTIDX + 1, eFormat);
        INTHW_PARAMS *psParams = psNew->u.psIntHw;
        ARG sZero;
        MakeConstArg(psState, 0, &sZero);
        SetTestSource(psState, psNew, 0, &sA, eFormat);
        SetTestSource(psState, psNew, INTHW_SOURCE1, &sZero, eFormat);
        SetTestSource(psState, psNew, INTHW_SOURCE1 + 1, &sB, eFormat);
        SetTestSource(psState, psNew, INTHW_SOURCE1 + 2, &sA, eFormat);
        psParams->uTestRHS = INTHW_SOURCE1;
        psParams->eTestOp = bMaxFirst ? INTHW_TEST_LT : INTHW_TEST_GT;
        psParams->eMOVC = ISA_INT_MOVC_TRB;
        psParams->uBypass0 = INTHW_SOURCE1 + 1;
        psParams->uBypass1 = 0;
        psParams->uWriteMask = 1;
        psParams->ePredCombine = 0;
        SetDestFromInstDest(psState, psNew, INTHW_D0_DESTIDX, bMaxFirst ? psMax : psMin, 0);
        SetDestFromInstDest(psState, psNew, INTHW_D1_DESTIDX, bMaxFirst ? psMin : psMax, 0);
        InsertInstBefore(psState, psInst->psBlock, psNew, psInst);
        MoveInstToPoint(psState, psNew, &sPoint);
        RemoveAndFreeInst(psState, psOther);
        RemoveAndFreeInst(psState, psInst);
        return;
    }
}

static void ConvertIntTestCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    ConvertIntTestToINTHW(psState, psInst);
}

static void ConvertIntegerInstCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    ConvertIntegerInstToINTHW(psState, psInst);
}

/* Each step visits every instruction of its opcodes and reads, of each, its operands, its results
 * and its parameters: records apart from the instruction and from one another, and in a large
 * program out of the caches, every step finding them evicted by the one before. The walk asks for
 * the next instruction of the list, and for the current one's records, before the step reads
 * them, so that their loads overlap instead of following one another; the instructions visited
 * and their order are ForEachInstWithOpcode's. */
static void ForEachInstWithOpcodeAhead(COMPILER_STATE *psState, uint32_t eOpcode,
                                       PFN_INST_CALLBACK pfnCallback, void *pvData)
{
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        if (psInst == NULL)
            continue;
        /* Only asked for: a next instruction the step deletes is never read. */
        if (sIter.sIter.psNextEntry != NULL)
            PrefetchLines(InstOfOpcodeLink(sIter.sIter.psNextEntry), sizeof(INST));
        PrefetchLines(psInst->asArg, GetArgumentCount(psInst) * sizeof(ARG));
        PrefetchLines(psInst->asArgUseDef, GetArgumentCount(psInst) * sizeof(USEDEF));
        PrefetchLines(psInst->asDest, psInst->uDestCount * sizeof(ARG));
        PrefetchLines(psInst->asDestUseDef, psInst->uDestCount * sizeof(USEDEF));
        PrefetchLines(psInst->u.pvNULL, 64);
        pfnCallback(psState, psInst, pvData);
    }
    OpcodeInstIterator_Finalise(&sIter);
}

/*
 * Pairing leaves most instructions after reading their parameters and results, so that a walk
 * one instruction ahead waits on memory for every instruction twice in turn: for the list's next
 * link and then for those records. Test-select folding and source-format folding each follow a
 * source to its definition and read that: four records, each found only from the one before, so
 * that a walk one instruction ahead still waits on each in turn. (Narrowing asks the same of its
 * comparisons, but there, the first step to reach the program's records, asking this far ahead
 * was slower.) This walk keeps a
 * window of the next instructions of the list: each is asked for as it enters the window, and the
 * records the step will read some places before the step reaches it, one record further along
 * the path at each of several places nearer the step, every address read afresh from records
 * asked for earlier. It may only walk a list whose step removes no instruction of the list but
 * the current one and adds none to it, as the window holds the next instructions before the step
 * runs; what the step changes of the others is only read again, never kept.
 */
static const uint32_t FAR_WALK_WINDOW = 16;

/* What is asked for ahead of the step: the results and parameters, and the definitions of the
 * first uSources sources. */
typedef struct _FAR_WALK_AHEAD {
    bool bResults;
    uint32_t uSources;
} FAR_WALK_AHEAD;

static const FAR_WALK_AHEAD g_sResultsAhead = {true, 0};
/* A test's first source, whose definition may leave it for the groups, and every slot an
 * operation reads. */
static const FAR_WALK_AHEAD g_sTestSourceAhead = {true, 1};
static const FAR_WALK_AHEAD g_sSlotSourcesAhead = {true, INTHW_ALU_SOURCE_COUNT};

/* The definition record of a source, where its register's chain has one; the same chain that
 * GetOperandChain reads, and nothing where that would search the register table. */
static const USEDEF *SourceDefAhead(const ARG *psArg)
{
    const VREGISTER *psRegister = psArg->psRegister;
    if (psArg->uType != QLU_REGTYPE_TEMP || psRegister == NULL ||
        psRegister->uNumber != psArg->uNumber)
        return NULL;
    return psRegister->sUseDefChain.psDef;
}

/* The records of the instruction uPlaces ahead of the step that it will need next. */
static void AskAhead(const INST *psAhead, uint32_t uPlaces, const FAR_WALK_AHEAD *psWhat)
{
    uint32_t uSources = std::min(psWhat->uSources, GetArgumentCount(psAhead));
    if (psWhat->bResults && uPlaces == 8) {
        PrefetchLines(psAhead->asDest, psAhead->uDestCount * sizeof(ARG));
        PrefetchLines(psAhead->u.pvNULL, 64);
        /* A step that changes a source moves its record between chains. */
        PrefetchLines(psAhead->asArgUseDef, uSources * sizeof(USEDEF));
        return;
    }
    if (uPlaces == 12) {
        PrefetchLines(psAhead->asArg, uSources * sizeof(ARG));
        return;
    }
    for (uint32_t uSrc = 0; uSrc < uSources; uSrc++) {
        const ARG *psArg = &psAhead->asArg[uSrc];
        if (uPlaces == 9) {
            if (psArg->uType == QLU_REGTYPE_TEMP && psArg->psRegister != NULL)
                __builtin_prefetch(&psArg->psRegister->sUseDefChain);
            continue;
        }
        const USEDEF *psDef = SourceDefAhead(psArg);
        if (psDef == NULL)
            continue;
        if (uPlaces == 6) {
            __builtin_prefetch(psDef);
            continue;
        }
        if (psDef->eType != DEF_TYPE_INST || psDef->u.psInst == NULL)
            continue;
        const INST *psDefInst = psDef->u.psInst;
        if (uPlaces == 4)
            PrefetchLines(psDefInst, sizeof(INST));
        else if (uPlaces == 2)
            PrefetchLines(psDefInst->asArg, 2 * sizeof(ARG));
    }
}

static const uint32_t g_auAskAheadPlaces[] = {12, 9, 8, 6, 4, 2};

static void ForEachInstFarAhead(COMPILER_STATE *psState, uint32_t eOpcode,
                                PFN_INST_CALLBACK pfnCallback, void *pvData,
                                const FAR_WALK_AHEAD *psWhat)
{
    QLU_ASSERT(psState, eOpcode < IOPCODE_MAX);
    /* Chains kept only where their information is valid may hold records since freed. */
    if ((psState->uFlags2 & QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID) == 0)
        psWhat = &g_sResultsAhead;
    INST *apsWindow[FAR_WALK_WINDOW];
    uint32_t uRead = 0, uDone = 0;
    SAFE_LIST_ENTRY *psLead = psState->sIR.asOpcodeInstList[eOpcode].psHead;
    for (;;) {
        /* The lead entry was asked for on the turn before; its next link is read now. */
        if (psLead != NULL && uRead - uDone < FAR_WALK_WINDOW) {
            INST *psEntering = InstOfOpcodeLink(psLead);
            apsWindow[uRead++ % FAR_WALK_WINDOW] = psEntering;
            psLead = psLead->psNext;
            __builtin_prefetch(psLead);
            PrefetchLines(psEntering, sizeof(INST));
            if (uRead - uDone < FAR_WALK_WINDOW)
                continue;
        }
        if (uDone == uRead)
            break;
        for (uint32_t uPlaces : g_auAskAheadPlaces)
            if (uDone + uPlaces < uRead)
                AskAhead(apsWindow[(uDone + uPlaces) % FAR_WALK_WINDOW], uPlaces, psWhat);
        pfnCallback(psState, apsWindow[uDone++ % FAR_WALK_WINDOW], pvData);
    }
}

static void ForEachRow(COMPILER_STATE *psState, uint32_t uFirst, uint32_t uCount,
                       PFN_INST_CALLBACK pfnCallback)
{
    for (uint32_t uRow = uFirst; uRow < uFirst + uCount; uRow++)
        ForEachInstWithOpcodeAhead(psState, g_asIntTestOpcodes[uRow].eOpcode, pfnCallback, NULL);
}

/* The folds below change an IINTHW only through a reader of its result of the given opcodes, and
 * make none: where the program holds none of them, no instruction the walk would visit is
 * changed, and the walk is left out. */
static const uint32_t g_aeComparisonFoldReaders[] = {
    IUCOMP8, IICOMP8, IUCOMP16, IICOMP16, IUCOMP32, IICOMP32, IUMIN32, IIMIN32, IUMAX32, IIMAX32,
};
static const uint32_t g_aePredicateSelectReaders[] = {IMOVC_PRED, IFOP};
static const uint32_t g_aePredicateCombinationReaders[] = {IPREDCOMBINE};

/* A fold that removes no IINTHW but the one visited, and makes none, may name what the window
 * walk asks for ahead of it. */
template <size_t N>
static void ForEachIntHwReadBy(COMPILER_STATE *psState, const uint32_t (&aeReaders)[N],
                               PFN_INST_CALLBACK pfnCallback, const FAR_WALK_AHEAD *psAhead = NULL)
{
    for (uint32_t eReader : aeReaders)
        if (ProgramHasOpcode(psState, eReader)) {
            if (psAhead != NULL)
                ForEachInstFarAhead(psState, IINTHW, pfnCallback, NULL, psAhead);
            else
                ForEachInstWithOpcodeAhead(psState, IINTHW, pfnCallback, NULL);
            return;
        }
}

void ConvertIntegerInstsToHardware(COMPILER_STATE *psState)
{
    /* Arithmetic and comparisons of shifted values that only a narrow field of reaches: each
     * narrowing needs the shift, the arithmetic ones the mask reading the result as well, and
     * without them the walk changes nothing. */
    for (uint32_t eOpcode : {IIADD32, IUADD32, IIMUL32, IUMUL32})
        if (ProgramHasOpcode(psState, ISHL) && ProgramHasOpcode(psState, IAND))
            ForEachInstWithOpcodeAhead(psState, eOpcode, NarrowShiftedAddOrMultiply, NULL);
    for (uint32_t eOpcode : {IIMAD32, IUMAD32})
        if (ProgramHasOpcode(psState, IAND))
            ForEachInstWithOpcodeAhead(psState, eOpcode, NarrowShiftedMultiplyAdd, NULL);
    for (uint32_t eOpcode : {IICOMPMASK32, IUCOMPMASK32, IICOMP32, IUCOMP32})
        if (ProgramHasOpcode(psState, ISHL))
            ForEachInstWithOpcodeAhead(psState, eOpcode, NarrowShiftedComparison, NULL);
    /* The minimum and the maximum of the same two values are computed as one pair. */
    for (uint32_t eOpcode : {IUMAX32, IIMAX32, IMOVC_I32, IMOVC_U32})
        ForEachInstWithOpcodeAhead(psState, eOpcode, PairMinimumWithMaximum, NULL);
    /* Selects without a predicate choose by a predicate of their own. */
    ForEachRow(psState, 0, INT_TEST_SELECT_ROWS, SplitSelect);
    for (uint32_t eOpcode = 0; eOpcode < IOPCODE_MAX; eOpcode++)
        if (IsINTHWConvertibleOpcode(eOpcode))
            ForEachInstWithOpcodeAhead(psState, eOpcode, ConvertIntegerInstCallback, NULL);
    ForEachRow(psState, 0, INT_TEST_SELECT_ROWS + INT_TEST_MASK_ROWS, ConvertIntTestCallback);
    /* A narrow result shifted by whole elements is written to the shifted elements; one merged
     * by an OR with another partial write becomes one chain of writes. */
    ForEachInstWithOpcodeAhead(psState, IINTHW, ShiftNarrowResult, NULL);
    ForEachInstWithOpcodeAhead(psState, IINTHW, MergeNarrowResultChains, NULL);
    CleanupAllCFGs(psState);
    /* A result compared by the next comparison takes the comparison as its test. */
    ForEachIntHwReadBy(psState, g_aeComparisonFoldReaders, FoldComparisonIntoTest);
    /* A result kept where a predicate holds, else another value, chooses by the predicate. */
    ForEachIntHwReadBy(psState, g_aePredicateSelectReaders, FoldPredicateSelect);
    ForEachRow(psState, INT_TEST_SELECT_ROWS + INT_TEST_MASK_ROWS, INT_TEST_PREDICATE_ROWS,
               ConvertIntTestCallback);
    for (const MIN_MAX_OPCODE &sRow : g_asMinMaxOpcodes)
        ForEachInstWithOpcodeAhead(psState, sRow.eOpcode, ConvertMinMax, (void *)&sRow);
    /* A test whose predicate only joins another predicate writes the join. */
    ForEachIntHwReadBy(psState, g_aePredicateCombinationReaders, FoldPredicateCombination);
    /* A test whose predicate only chooses between two values chooses them itself. */
    ForEachIntHwReadBy(psState, g_aePredicateSelectReaders, FoldTestSelect, &g_sTestSourceAhead);
    /* Sources read a field that an unpack, a shift or a mask cut out of a register directly. */
    bool bAnyPair = false;
    ForEachInstFarAhead(psState, IINTHW, FoldSourceFormatsNotingPairs, &bAnyPair,
                        &g_sSlotSourcesAhead);
    ProcessUnusedDestWorkList(psState);
    /* Two results, or copies of them, go to consecutive registers; pairing removes only copies,
     * never an IINTHW. */
    if (bAnyPair)
        ForEachInstFarAhead(psState, IINTHW, PairDestinations, NULL, &g_sResultsAhead);
}
