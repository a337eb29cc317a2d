/*
 * Common-subexpression elimination: the services that merge one instruction
 * into another that computes the same values, and the pairing of 64-bit adds
 * and multiply-adds with the 32-bit instructions that compute their low
 * halves again (a 64-bit operation's low destination is that 32-bit result,
 * so the 32-bit instruction is redundant wherever the 64-bit one reaches).
 */
#include "opt/cse.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "check.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/instfold.h"
#include "opt/arithsimp.h"
#include "opt/moveelim.h"
#include "opt/optpasses.h"
#include "opt/phisimp.h"
#include "opt/regpack.h"
#include "usedef.h"

void ReplaceRegisterUses(COMPILER_STATE *psState, uint32_t eType, uint32_t uNumber,
                         const ARG *psReplacement)
{
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, eType, uNumber);
    if (psChain == NULL)
        return;
    ARG sFrom = MakeArg(psState, eType, uNumber);
    TransferRegisterGroupPlace(psState, &sFrom, psReplacement);
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        USEDEF *psUse = sIter.psCurrent;
        if (!UseDefIsUse(psUse))
            continue;
        if (psUse->eType == USE_TYPE_FIXEDREG &&
            psUse->u.psFixedReg->eProgram == PROGRAM_SECONDARY) {
            /* The secondary program's result is computed again by the kept instruction. */
            SAPROG_RESULT *psResult = FindResultForOutput(psState, psUse->u.psFixedReg);
            bool bFound = psResult != NULL;
            QLU_ASSERT(psState, bFound);
            DropConstCalcResult(psState, psResult);
            continue;
        }
        UseDefReplaceRegister(psState, psUse, psReplacement);
    }
}

namespace {

bool InstDestsMayMerge(COMPILER_STATE *psState, const INST *psInstToRemove,
                       const INST *psInstToRetain)
{
    /* Once register groups are set up, two temporaries that each hold a place of their own
     * (one channel each of a fixed output, say) are two registers however equal their
     * values: naming one for the other would leave a group member that nothing defines. */
    uint32_t uCommon = psInstToRemove->uDestCount < psInstToRetain->uDestCount
                           ? psInstToRemove->uDestCount
                           : psInstToRetain->uDestCount;
    for (uint32_t uDest = 0; uDest < uCommon; uDest++) {
        const ARG *psRemoved = &psInstToRemove->asDest[uDest];
        const ARG *psRetained = &psInstToRetain->asDest[uDest];
        bool bRenamed =
            psRemoved->uType == QLU_REGTYPE_TEMP || psRemoved->uType == QLU_REGTYPE_PREDICATE;
        if (bRenamed && psRetained->uType == psRemoved->uType &&
            !UseDefCanReplaceRegister(psState, psRemoved, psRetained))
            return false;
    }
    return true;
}

} // namespace

void ReplaceInstDests(COMPILER_STATE *psState, INST *psInstToRemove, INST *psInstToRetain)
{
    /* A fresh destination holds no register yet: it is unused, so that the removed
     * instruction's register there passes to the kept one (a 32-bit multiply that also
     * gives its high word absorbing one that does not, or the reverse). */
    uint32_t uOldCount = psInstToRetain->uDestCount;
    if (uOldCount < psInstToRemove->uDestCount) {
        SetDestCount(psState, psInstToRetain, psInstToRemove->uDestCount);
        for (uint32_t uDest = uOldCount; uDest < psInstToRetain->uDestCount; uDest++)
            SetDestUnused(psState, psInstToRetain, uDest);
    }
    for (uint32_t uDest = 0; uDest < psInstToRemove->uDestCount; uDest++) {
        const ARG *psDestToRemove = &psInstToRemove->asDest[uDest];
        const ARG *psDestToRetain = &psInstToRetain->asDest[uDest];
        if (psDestToRemove->uType != QLU_REGTYPE_TEMP &&
            psDestToRemove->uType != QLU_REGTYPE_PREDICATE) {
            QLU_ASSERT(psState, psDestToRemove->uType == QLU_REGTYPE_UNUSEDDEST);
            continue;
        }
        if (psDestToRetain->uType == QLU_REGTYPE_UNUSEDDEST) {
            MoveDest(psState, psInstToRetain, uDest, psInstToRemove, uDest);
            psInstToRetain->abDestLive[uDest] = psInstToRemove->abDestLive[uDest];
            continue;
        }
        QLU_ASSERT(psState, psDestToRemove->uType == psDestToRetain->uType);
        psInstToRetain->abDestLive[uDest] |= psInstToRemove->abDestLive[uDest];
        MoveDestSrcDefSet(psState, psInstToRetain, uDest, psInstToRemove, uDest);
        ARG sRetained = *psDestToRetain;
        ReplaceRegisterUses(psState, psDestToRemove->uType, psDestToRemove->uNumber, &sRetained);
    }
}

bool InstsMergeCompatible(COMPILER_STATE *psState, const INST *psInstA, const INST *psInstB)
{
    if (!EqualPredicates(psInstA, psInstB) || psInstA->psBlock != psInstB->psBlock)
        return false;
    if (GetIntInstSaturate(psState, psInstA) || GetIntInstSaturate(psState, psInstB))
        return false;
    uint32_t uCommon =
        psInstA->uDestCount < psInstB->uDestCount ? psInstA->uDestCount : psInstB->uDestCount;
    for (uint32_t uDest = 0; uDest < uCommon; uDest++) {
        if (psInstA->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST ||
            psInstB->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        const ARG *psOldA = psInstA->apsOldDest[uDest], *psOldB = psInstB->apsOldDest[uDest];
        if ((psOldA == NULL) != (psOldB == NULL))
            return false;
        if (psOldA != NULL && !EqualArgs(psOldA, psOldB))
            return false;
    }
    return !IsInstReferencingNonSSAData(psState, psInstA) &&
           !IsInstReferencingNonSSAData(psState, psInstB);
}

bool EqualSrcAndModifier(COMPILER_STATE *psState, const INST *psInstA, uint32_t uSrcA,
                         const INST *psInstB, uint32_t uSrcB)
{
    return EqualSrcArgsWithModifiers(psState, psInstA, uSrcA, psInstB, uSrcB);
}

namespace {

/* The 64-bit opcode, then the 32-bit opcode that computes its low half. */
const struct {
    uint32_t eWideOpcode;
    uint32_t eLowOpcode;
} g_asWideLowPairs[] = {
    {IADD64, IUADD32},   {IUADD6432, IUADD32}, {ISADD6432, IIADD32},
    {ISMADD64, IIMAD32}, {IUMADD64, IUMAD32},
};

bool IsMultiplyAdd64(uint32_t eOpcode)
{
    return eOpcode == IUMADD64 || eOpcode == ISMADD64;
}

bool SourcesMatchLowHalf(COMPILER_STATE *psState, const INST *psHigh, const INST *psLow)
{
    if (!IsMultiplyAdd64(psHigh->eOpcode)) {
        QLU_ASSERT(psState, psHigh->eOpcode == IADD64 || psHigh->eOpcode == IUADD6432 ||
                                psHigh->eOpcode == ISADD6432);
        return (EqualSrcAndModifier(psState, psHigh, 0, psLow, 0) &&
                EqualSrcAndModifier(psState, psHigh, 2, psLow, 1)) ||
               (EqualSrcAndModifier(psState, psHigh, 0, psLow, 1) &&
                EqualSrcAndModifier(psState, psHigh, 2, psLow, 0));
    }
    QLU_ASSERT(psState, (psHigh->eOpcode == IUMADD64 && psLow->eOpcode == IUMAD32) ||
                            (psHigh->eOpcode == ISMADD64 && psLow->eOpcode == IIMAD32));
    bool bProduct = (EqualSrcAndModifier(psState, psHigh, 0, psLow, 0) &&
                     EqualSrcAndModifier(psState, psHigh, 1, psLow, 1)) ||
                    (EqualSrcAndModifier(psState, psHigh, 0, psLow, 1) &&
                     EqualSrcAndModifier(psState, psHigh, 1, psLow, 0));
    return bProduct && EqualSrcAndModifier(psState, psHigh, 2, psLow, 2);
}

/* The readers of H's temporary sources that have the low-half opcode. */
std::vector<INST *> FindLowHalfCandidates(COMPILER_STATE *psState, INST *psHigh,
                                          uint32_t eLowOpcode)
{
    std::vector<INST *> apsCandidates;
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psHigh); uSrc++) {
        bool bHighWord = IsMultiplyAdd64(psHigh->eOpcode) ? uSrc == 3 : (uSrc == 1 || uSrc == 3);
        const ARG *psSrc = &psHigh->asArg[uSrc];
        if (bHighWord || psSrc->uType != QLU_REGTYPE_TEMP)
            continue;
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(UseDefGetChain(psState, psSrc->uType, psSrc->uNumber), &sIter);
             sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
            const USEDEF *psUse = sIter.psCurrent;
            if (psUse->eType != USE_TYPE_SRC)
                continue;
            INST *psLow = psUse->u.psInst;
            if (psLow != psHigh && psLow->eOpcode == eLowOpcode &&
                std::find(apsCandidates.begin(), apsCandidates.end(), psLow) == apsCandidates.end())
                apsCandidates.push_back(psLow);
        }
    }
    return apsCandidates;
}

void MergeLowHalvesInto(COMPILER_STATE *psState, INST *psHigh, uint32_t eLowOpcode)
{
    for (INST *psLow : FindLowHalfCandidates(psState, psHigh, eLowOpcode)) {
        if (!InstsMergeCompatible(psState, psHigh, psLow) ||
            Int32ModWritesSecondDest(psState, psLow) ||
            !InstDestsMayMerge(psState, psLow, psHigh) ||
            !SourcesMatchLowHalf(psState, psHigh, psLow))
            continue;
        if (!InstDominates(psState, psHigh, psLow)) {
            CFG_POINT sPoint = GetFoldPosition(psState, psHigh, psLow);
            if (sPoint.eType == CFG_POINT_TYPE_NONE)
                continue;
            MoveInstToPoint(psState, psHigh, &sPoint);
        }
        ReplaceInstDests(psState, psLow, psHigh);
        RemoveAndFreeInst(psState, psLow);
    }
}

} // namespace

void MergeWideArithmeticLowHalves(COMPILER_STATE *psState)
{
    for (const auto &sPair : g_asWideLowPairs) {
        std::vector<INST *> apsWide;
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, sPair.eWideOpcode, &sIter);
             OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter))
            apsWide.push_back(OpcodeInstIterator_Current(&sIter));
        OpcodeInstIterator_Finalise(&sIter);
        for (INST *psHigh : apsWide) {
            if (!IsInstReferencingNonSSAData(psState, psHigh))
                MergeLowHalvesInto(psState, psHigh, sPair.eLowOpcode);
        }
    }
}

namespace {

/* Where a wide add of a 32-bit operand finds its operands. */
typedef struct _WIDE_ADD_SHAPE {
    uint32_t uOperand; /* the 32-bit operand */
    uint32_t uPairLow; /* the 64-bit operand, low then high word */
    int64_t iFactor;   /* what the operand is multiplied by */
} WIDE_ADD_SHAPE;

bool SourceHasModifier(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArg);
    return psMod != NULL && IsSourceModifierUsed(psMod);
}

bool GetWideAddShape(COMPILER_STATE *psState, const INST *psInst, WIDE_ADD_SHAPE *psShape)
{
    QLU_ASSERT(psState, psInst->eOpcode == ISADD6432 || psInst->eOpcode == ISMADD64);
    if (psInst->eOpcode == ISADD6432) {
        *psShape = {2, 0, 1};
    } else {
        uint64_t uFactor;
        if (!GetImmediateIntSrcValue(psState, psInst, 0, true, 32, &uFactor))
            return false;
        *psShape = {1, 2, (int64_t)uFactor};
    }
    return !SourceHasModifier(psState, psInst, psShape->uOperand);
}

/*
 * The largest value the temporary can hold, when its definition shows it is never negative: a
 * mask with a clear sign bit, or a logical shift right. Otherwise false.
 */
bool GetNonNegativeBound(COMPILER_STATE *psState, const ARG *psTemp, uint32_t *puMax)
{
    INST *psDef = GetRegisterDefInst(psState, psTemp->uType, psTemp->uNumber, NULL);
    if (psDef == NULL || psDef->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        return false;
    uint32_t uValue;
    switch (psDef->eOpcode) {
    case IAND:
        for (uint32_t uArg = 0; uArg < 2; uArg++) {
            if (IsImmediateSrc(psState, &psDef->asArg[uArg], &uValue) && uValue <= INT32_MAX) {
                *puMax = uValue;
                return true;
            }
        }
        return false;
    case ISHR:
        if (!IsImmediateSrc(psState, &psDef->asArg[1], &uValue) || uValue == 0 || uValue > 31)
            return false;
        *puMax = UINT32_MAX >> uValue;
        return true;
    default:
        return false;
    }
}

/*
 * The operand of X is t + c computed by a 32-bit add, which wraps; X widens the wrapped sum.
 * Adding c to pair + t gives the same 64-bit result only where t + c cannot wrap: t provably in
 * [0, max] with max + c inside the signed range (and, for a multiply-add, the factor times c
 * too). Finds t and c when that holds.
 */
bool FindNonWrappingOffset(COMPILER_STATE *psState, INST *psInst, const WIDE_ADD_SHAPE *psShape,
                           ARG *psBase, int64_t *piOffset)
{
    INST *psAdd =
        GetArgDefInstSamePredicate(psState, psInst, &psInst->asArg[psShape->uOperand], NULL);
    if (psAdd == NULL || psAdd->eOpcode != IIADD32 || GetIntInstSaturate(psState, psAdd))
        return false;
    for (uint32_t uImm = 0; uImm < 2; uImm++) {
        uint32_t uBase = 1 - uImm;
        uint64_t uOffset;
        const ARG *psBaseArg = &psAdd->asArg[uBase];
        if (!GetImmediateIntSrcValue(psState, psAdd, uImm, true, 32, &uOffset) ||
            psBaseArg->uType != QLU_REGTYPE_TEMP || SourceHasModifier(psState, psAdd, uBase))
            continue;
        int64_t iOffset = (int64_t)uOffset;
        uint32_t uMax;
        if (!GetNonNegativeBound(psState, psBaseArg, &uMax) || (int64_t)uMax + iOffset > INT32_MAX)
            return false;
        int64_t iScaled = psShape->iFactor * iOffset;
        if (iScaled < INT32_MIN || iScaled > INT32_MAX)
            return false;
        *psBase = *psBaseArg;
        *piOffset = iOffset;
        return true;
    }
    return false;
}

/* Another wide add of the same opcode, factor and 64-bit operand that adds t itself. */
INST *FindWideAddOfBase(COMPILER_STATE *psState, INST *psInst, const WIDE_ADD_SHAPE *psShape,
                        const ARG *psBase)
{
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psBase->uType, psBase->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType != USE_TYPE_SRC || psUse->uLocation != psShape->uOperand)
            continue;
        INST *psOther = psUse->u.psInst;
        if (psOther == psInst || psOther->eOpcode != psInst->eOpcode ||
            SourceHasModifier(psState, psOther, psShape->uOperand) ||
            !InstsMergeCompatible(psState, psOther, psInst) ||
            !EqualSrcAndModifier(psState, psOther, psShape->uPairLow, psInst, psShape->uPairLow) ||
            !EqualSrcAndModifier(psState, psOther, psShape->uPairLow + 1, psInst,
                                 psShape->uPairLow + 1))
            continue;
        if (psInst->eOpcode == ISMADD64 && !EqualSrcAndModifier(psState, psOther, 0, psInst, 0))
            continue;
        return psOther;
    }
    return NULL;
}

void ClearSourceModifierOf(COMPILER_STATE *psState, INST *psInst, uint32_t uArg)
{
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArg);
    if (psMod != NULL)
        InitSourceModifier(psMod);
}

/* X = pair + (t + c) becomes X = Y + c where Y = pair + t, when t + c cannot wrap. */
void ReuseWideAddWithConstantOffset(COMPILER_STATE *psState, INST *psInst)
{
    WIDE_ADD_SHAPE sShape;
    ARG sBase;
    int64_t iOffset;
    if (!GetWideAddShape(psState, psInst, &sShape) ||
        !FindNonWrappingOffset(psState, psInst, &sShape, &sBase, &iOffset))
        return;
    INST *psSource = FindWideAddOfBase(psState, psInst, &sShape, &sBase);
    if (psSource == NULL)
        return;
    MoveInstToDominate(psState, psSource, psInst);
    QLU_ASSERT(psState, psSource->uDestCount == 2);
    for (uint32_t uDest = 0; uDest < 2; uDest++) {
        if (psSource->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST) {
            ARG sFresh = MakeNewTempArg(psState);
            SetDestFromArg(psState, psSource, uDest, &sFresh);
        }
        psSource->abDestLive[uDest] = 1;
        ARG sHalf = psSource->asDest[uDest];
        SetSrcFromArg(psState, psInst, sShape.uPairLow + uDest, &sHalf);
        ClearSourceModifierOf(psState, psInst, sShape.uPairLow + uDest);
    }
    if (psInst->eOpcode == ISADD6432) {
        SetSrc(psState, psInst, sShape.uOperand, QLU_REGTYPE_IMMEDIATE, (uint32_t)iOffset);
    } else {
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, (uint32_t)(sShape.iFactor * iOffset));
        SetSrcSpecialConst(psState, psInst, sShape.uOperand, 1);
    }
}

} // namespace

void ReuseWideAddsWithConstantOffsets(COMPILER_STATE *psState)
{
    for (uint32_t eOpcode : {ISADD6432, ISMADD64}) {
        std::vector<INST *> apsAdds;
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter))
            apsAdds.push_back(OpcodeInstIterator_Current(&sIter));
        OpcodeInstIterator_Finalise(&sIter);
        for (INST *psAdd : apsAdds)
            ReuseWideAddWithConstantOffset(psState, psAdd);
    }
}

namespace {

/*
 * Buffer kinds that nothing writes while the program runs: the domain
 * shader's patch constants (1), two further read-only kinds (4 and 10) and
 * samplers. Two equal reads of them return the same data wherever they are.
 */
const uint32_t g_auUnchangingBufferTypes[] = {1u, 4u, LDST_BUFFER_TYPE_SAMPLER, 10u};

bool ReadsOnlyUnchangingMemory(COMPILER_STATE *psState, const INST *psInst)
{
    const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, psInst);
    if (psDeps == NULL)
        return true;
    for (uint32_t uDep = 0; uDep < psDeps->uCount; uDep++) {
        const uint32_t *puEnd = std::end(g_auUnchangingBufferTypes);
        if (std::find(std::begin(g_auUnchangingBufferTypes), puEnd,
                      psDeps->asBuffers[uDep].eBufferType) == puEnd)
            return false;
    }
    return true;
}

bool IsCSECandidate(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    return psInst->eOpcode != ICALL && psInst->eOpcode != IUNINIT &&
           ReadsOnlyUnchangingMemory(psState, psInst) &&
           !IsInstReferencingNonSSAData(psState, psInst) &&
           (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) == 0;
}

bool KeepsOwnPredicate(const INST *psInst)
{
    uint32_t uPred;
    bool bNegate;
    GetInstPredicate(psInst, &uPred, &bNegate);
    const ARG *psOld = psInst->apsOldDest[0];
    return uPred != QLU_UNDEF && psOld != NULL && psOld->uType == QLU_REGTYPE_PREDICATE &&
           psOld->uNumber == uPred;
}

/*
 * A writes predicate p; B, predicated on p, writes the same test into a
 * predicate that keeps p where B does not run. Where p holds B's test gives
 * p again, so B's result is p either way.
 */
bool RepeatsTestUnderOwnResult(const INST *psA, const INST *psB)
{
    if (psA->uDestCount != 1 || psA->asDest[0].uType != QLU_REGTYPE_PREDICATE)
        return false;
    uint32_t uBPred;
    bool bBNegate;
    GetInstPredicate(psB, &uBPred, &bBNegate);
    if (uBPred != psA->asDest[0].uNumber || psB->uDestCount != 1 ||
        psB->asDest[0].uType != QLU_REGTYPE_PREDICATE || !KeepsOwnPredicate(psB))
        return false;
    uint32_t uAPred;
    bool bANegate;
    GetInstPredicate(psA, &uAPred, &bANegate);
    return uAPred == QLU_UNDEF || (KeepsOwnPredicate(psA) && bANegate == bBNegate);
}

int32_t SignedOrder(uint32_t uA, uint32_t uB)
{
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

uint32_t InstFuncLabel(COMPILER_STATE *psState, const INST *psInst)
{
    return GetFuncLabel(psState, GetBlockFunc(psState, psInst->psBlock));
}

} // namespace

int32_t CompareInstsForCSE(COMPILER_STATE *psState, const INST *psInstA, const INST *psInstB)
{
    int32_t iCmp = SignedOrder(InstFuncLabel(psState, psInstA), InstFuncLabel(psState, psInstB));
    if (iCmp != 0)
        return iCmp;
    iCmp = CompareInsts(psState, psInstA, psInstB);
    if (iCmp != 0)
        return iCmp;
    if (RepeatsTestUnderOwnResult(psInstA, psInstB) || RepeatsTestUnderOwnResult(psInstB, psInstA))
        return 0;

    bool bComparedOldDest = false;
    uint32_t uCommon = std::min(psInstA->uDestCount, psInstB->uDestCount);
    for (uint32_t uDest = 0; uDest < uCommon; uDest++) {
        if (psInstA->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST ||
            psInstB->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        const ARG *psOldA = psInstA->apsOldDest[uDest], *psOldB = psInstB->apsOldDest[uDest];
        if (psOldA == NULL && psOldB == NULL)
            continue;
        if (psOldA == NULL || psOldB == NULL)
            return psOldA == NULL ? -1 : 1;
        iCmp = CompareArgs(psOldA, psOldB);
        if (iCmp != 0)
            return iCmp;
        bComparedOldDest = true;
    }

    /* Where an old destination shows through, or for a load that a predicate may keep from
     * faulting, the predicate is part of the value. */
    if (bComparedOldDest || (g_psInstDesc[psInstA->eOpcode].uFlags & DESC_FLAGS_MEMLOAD) != 0 ||
        psInstA->eOpcode == ISHADERGROUP || psInstA->eOpcode == ISELECT_FIRST_VALID)
        return ComparePredicates(psInstA, psInstB);
    return 0;
}

namespace {

/* One instruction of the available-instruction table. */
struct CSE_NODE {
    RBTREE_NODE sNode; /* first: the tree hands back node pointers */
    INST *psInst;
};

int32_t CompareCSENodes(void *pvState, const RBTREE_NODE *psA, const RBTREE_NODE *psB)
{
    return CompareInstsForCSE(static_cast<COMPILER_STATE *>(pvState),
                              reinterpret_cast<const CSE_NODE *>(psA)->psInst,
                              reinterpret_cast<const CSE_NODE *>(psB)->psInst);
}

/* The available instructions; each node stays at one address until the table goes. */
class CSETable {
public:
    explicit CSETable(COMPILER_STATE *psState) : m_psState(psState)
    {
        RBTree_InitIntrusive(&m_sTree, CompareCSENodes, psState);
    }

    INST *Find(INST *psInst)
    {
        CSE_NODE sKey{};
        sKey.psInst = psInst;
        RBTREE_NODE *psFound = RBTree_FindNode(&m_sTree, &sKey.sNode);
        return psFound != NULL ? reinterpret_cast<CSE_NODE *>(psFound)->psInst : NULL;
    }

    CSE_NODE *Insert(INST *psInst)
    {
        m_asNodes.emplace_back();
        CSE_NODE *psNode = &m_asNodes.back();
        psNode->psInst = psInst;
        RBTree_InsertNode(m_psState, &m_sTree, &psNode->sNode);
        return psNode;
    }

    void Remove(CSE_NODE *psNode) { RBTree_RemoveNode(m_psState, &m_sTree, &psNode->sNode); }

private:
    COMPILER_STATE *m_psState;
    RBTREE m_sTree;
    std::deque<CSE_NODE> m_asNodes;
};

bool IsCompareType(uint32_t eOpcode)
{
    return eOpcode == IFCOMP || eOpcode == IMOVC || eOpcode == IFCOMPBOOL;
}

bool ModifierValidAt(COMPILER_STATE *psState, const INST *psInst, uint32_t uFrom, uint32_t uTo)
{
    const SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uFrom);
    if (psMod == NULL)
        return true;
    return IsValidSourceModifier(psState, psInst, uTo, psMod->bNegate != 0, psMod->bAbsolute != 0,
                                 psMod->bFlr != 0, psMod->uComponent);
}

int32_t CompareSourceModifiers(COMPILER_STATE *psState, const INST *psInst, uint32_t uA,
                               uint32_t uB)
{
    SOURCE_MODIFIER sNone;
    InitSourceModifier(&sNone);
    const SOURCE_MODIFIER *psA = GetSourceModifier(psState, psInst, uA);
    const SOURCE_MODIFIER *psB = GetSourceModifier(psState, psInst, uB);
    if (psA == NULL)
        psA = &sNone;
    if (psB == NULL)
        psB = &sNone;
    const uint32_t auA[] = {psA->bNegate, psA->bAbsolute, psA->bFlr, psA->uComponent, psA->bClamp};
    const uint32_t auB[] = {psB->bNegate, psB->bAbsolute, psB->bFlr, psB->uComponent, psB->bClamp};
    for (size_t uField = 0; uField < ARRAY_SIZE(auA); uField++) {
        if (auA[uField] != auB[uField])
            return SignedOrder(auA[uField], auB[uField]);
    }
    return 0;
}

/* Commutative sources in one order, so that a + b and b + a look alike. */
void PutSourcesInCanonicalOrder(COMPILER_STATE *psState, INST *psInst)
{
    if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SRC01COMMUTE) == 0 ||
        GetArgumentCount(psInst) < 2 || !ModifierValidAt(psState, psInst, 0, 1) ||
        !ModifierValidAt(psState, psInst, 1, 0))
        return;
    int32_t iCmp = CompareArgs(&psInst->asArg[0], &psInst->asArg[1]);
    bool bSwap = iCmp > 0;
    if (iCmp == 0) {
        bSwap = CompareSourceModifiers(psState, psInst, 0, 1) < 0;
        if (IsCompareType(psInst->eOpcode))
            bSwap = bSwap || (!HasAnySourceModifier(psState, psInst, 0) &&
                              HasAnySourceModifier(psState, psInst, 1));
    }
    if (bSwap)
        CommuteSrc01(psState, psInst);
}

/* A PHI that carries one value: its readers read that value and the PHI goes. */
bool RemovePHICarryingOneValue(COMPILER_STATE *psState, INST *psInst)
{
    ReducePHIToMove(psState, psInst);
    if (psInst->eOpcode != IMOV && psInst->eOpcode != IMOVPRED)
        return false;
    const ARG *psDest = &psInst->asDest[0];
    const ARG *psSrc = &psInst->asArg[0];
    if ((psDest->uType != QLU_REGTYPE_TEMP && psDest->uType != QLU_REGTYPE_PREDICATE) ||
        !UseDefCanReplaceRegister(psState, psDest, psSrc))
        return false;
    ARG sSrc = *psSrc;
    ReplaceRegisterUses(psState, psDest->uType, psDest->uNumber, &sSrc);
    RemoveAndFreeInst(psState, psInst);
    return true;
}

/* The sampling and iteration options that only some uses ask for stay only when both asked. */
void KeepCommonOptions(COMPILER_STATE *psState, INST *psKept, const INST *psRemoved)
{
    uint32_t eType = g_psInstDesc[psKept->eOpcode].eType;
    if (eType == QLU_INST_TYPE_SMP) {
        psKept->u.psSmp->bPassFlag18 &= psRemoved->u.psSmp->bPassFlag18;
        psKept->u.psSmp->bPassFlag30 &= psRemoved->u.psSmp->bPassFlag30;
    } else if (eType == QLU_INST_TYPE_ITERATION) {
        psKept->u.psIteration->abFlags[0] &= psRemoved->u.psIteration->abFlags[0];
    }
    (void)psState;
}

/* J stands for I from here on. */
void MergeInstInto(COMPILER_STATE *psState, INST *psInst, INST *psKept, CODEBLOCK *psHoistBlock)
{
    if (!EqualPredicates(psInst, psKept))
        ClearInstPredicate(psState, psKept);
    SetInstPreciseFlags(
        psState, psKept,
        GetBit(psKept->auFlag, INST_PRECISE) || GetBit(psInst->auFlag, INST_PRECISE),
        GetBit(psKept->auFlag, INST_PRECISE2) || GetBit(psInst->auFlag, INST_PRECISE2));
    KeepCommonOptions(psState, psKept, psInst);
    ReplaceInstDests(psState, psInst, psKept);
    if (psHoistBlock != NULL) {
        RemoveInstFromBlock(psState, psKept->psBlock, psKept);
        AppendInst(psState, psHoistBlock, psKept);
    }
    RemoveAndFreeInst(psState, psInst);
}

/* The table nodes that one block added, so that leaving the block removes them. */
void CSEBlock(COMPILER_STATE *psState, CSETable *psTable, CODEBLOCK *psBlock,
              CODEBLOCK *psHoistBlock, std::vector<CSE_NODE *> *papsAdded)
{
    INST *psNext;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
        psNext = GetNextInst(psInst);
        if (!IsCSECandidate(psState, psInst))
            continue;
        if (psInst->eOpcode == IPHI) {
            bool bNextIsPhi = psNext != NULL && psNext->eOpcode == IPHI;
            if (RemovePHICarryingOneValue(psState, psInst))
                continue;
            /* A move made of it went behind the later PHIs: the walk meets it there. */
            if (psInst->eOpcode != IPHI && bNextIsPhi)
                continue;
        }
        PutSourcesInCanonicalOrder(psState, psInst);
        INST *psEarlier = psTable->Find(psInst);
        if (psEarlier != NULL) {
            /* A repeat that must keep its own registers stays, and out of the table, which
             * holds one instruction per value. */
            if (InstDestsMayMerge(psState, psInst, psEarlier))
                MergeInstInto(psState, psInst, psEarlier, psHoistBlock);
            continue;
        }
        CSE_NODE *psNode = psTable->Insert(psInst);
        if (papsAdded != NULL)
            papsAdded->push_back(psNode);
    }
}

/* Dominator-tree walk: the table holds the instructions of the blocks that dominate the
 * current one. */
void CSEFunction(COMPILER_STATE *psState, FUNC *psFunc)
{
    UpdateDominators(psState, &psFunc->sCfg);
    CSETable sTable(psState);
    struct WalkEntry {
        CODEBLOCK *psBlock;
        uint32_t uNextChild;
        std::vector<CSE_NODE *> apsAdded;
    };
    std::vector<WalkEntry> asStack;
    asStack.push_back(WalkEntry{psFunc->sCfg.psEntry, 0, {}});
    CSEBlock(psState, &sTable, psFunc->sCfg.psEntry, NULL, &asStack.back().apsAdded);
    while (!asStack.empty()) {
        WalkEntry *psTop = &asStack.back();
        const DOMTREE_NODE *psDom = &psTop->psBlock->sDom;
        if (psTop->uNextChild < psDom->uNumChildren) {
            CODEBLOCK *psChild = psDom->apsChildren[psTop->uNextChild++];
            asStack.push_back(WalkEntry{psChild, 0, {}});
            CSEBlock(psState, &sTable, psChild, NULL, &asStack.back().apsAdded);
            continue;
        }
        for (CSE_NODE *psNode : psTop->apsAdded)
            sTable.Remove(psNode);
        asStack.pop_back();
    }
}

/*
 * Both arms of an if compute the same value: the first arm's copy moves up
 * into the branching block and the second arm's goes.
 */
void CSEAcrossBranchArms(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    if (psBlock->eType != CBTYPE_COND)
        return;
    QLU_ASSERT(psState, psBlock->uNumSuccs == 2);
    CODEBLOCK *psFirst = psBlock->asSuccs[0].psDest;
    CODEBLOCK *psSecond = psBlock->asSuccs[1].psDest;
    if (psFirst == psSecond || psFirst->uNumPreds != 1 || psSecond->uNumPreds != 1)
        return;
    CSETable sTable(psState);
    CSEBlock(psState, &sTable, psFirst, psBlock, NULL);
    CSEBlock(psState, &sTable, psSecond, psBlock, NULL);
}

void HoistCommonArmInsts(COMPILER_STATE *psState, FUNC *psFunc)
{
    UpdateDominators(psState, &psFunc->sCfg);
    std::vector<CODEBLOCK *> apsPreOrder, apsPending{psFunc->sCfg.psEntry};
    while (!apsPending.empty()) {
        CODEBLOCK *psBlock = apsPending.back();
        apsPending.pop_back();
        apsPreOrder.push_back(psBlock);
        const DOMTREE_NODE *psDom = &psBlock->sDom;
        for (uint32_t uChild = psDom->uNumChildren; uChild-- > 0;)
            apsPending.push_back(psDom->apsChildren[uChild]);
    }
    /* Innermost first, so that a value hoisted out of an inner if can be hoisted again. */
    for (auto psIter = apsPreOrder.rbegin(); psIter != apsPreOrder.rend(); ++psIter)
        CSEAcrossBranchArms(psState, *psIter);
}

/* Coverage feedback that only tests the mask source, not a depth or stencil value. */
bool IsPlainCoverageFeedback(const INST *psInst)
{
    return psInst->eOpcode == IISPCFB && psInst->asArg[1].uType == QLU_REGTYPE_UNUSEDSOURCE &&
           psInst->asArg[2].uType == QLU_REGTYPE_UNUSEDSOURCE;
}

/* Whether feedback in psFirst always comes before, and is always followed by, that in psSecond:
 * then the second sends nothing the first has not. */
bool FeedbackCovers(COMPILER_STATE *psState, const INST *psFirst, const INST *psSecond)
{
    return psFirst->psBlock->psOwner == psSecond->psBlock->psOwner &&
           Dominates(psState, psFirst->psBlock, psSecond->psBlock) &&
           PostDominated(psState, psFirst->psBlock, psSecond->psBlock);
}

/*
 * Of two coverage feedbacks of the same mask, one of which always runs when
 * the other does, one goes: a predicate result becomes "still covered" and
 * move elimination takes it from there.
 */
void RemoveDuplicateCoverageFeedback(COMPILER_STATE *psState)
{
    std::vector<INST *> apsFeedback;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IISPCFB, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        if (IsPlainCoverageFeedback(psInst))
            apsFeedback.push_back(psInst);
    }
    OpcodeInstIterator_Finalise(&sIter);

    std::vector<bool> abRedundant(apsFeedback.size(), false);
    for (size_t uThis = 0; uThis < apsFeedback.size(); uThis++) {
        for (size_t uEarlier = 0; uEarlier < uThis && !abRedundant[uThis]; uEarlier++) {
            if (abRedundant[uEarlier] ||
                !EqualArgs(&apsFeedback[uThis]->asArg[0], &apsFeedback[uEarlier]->asArg[0]))
                continue;
            if (FeedbackCovers(psState, apsFeedback[uEarlier], apsFeedback[uThis]))
                abRedundant[uThis] = true;
            else if (FeedbackCovers(psState, apsFeedback[uThis], apsFeedback[uEarlier]))
                abRedundant[uEarlier] = true;
        }
    }

    WEAK_REF_LIST sMoves = {NULL, NULL};
    for (size_t uIdx = 0; uIdx < apsFeedback.size(); uIdx++) {
        if (!abRedundant[uIdx])
            continue;
        INST *psInstToRemove = apsFeedback[uIdx];
        if (psInstToRemove->asDest[0].uType == QLU_REGTYPE_PREDICATE) {
            ARG sDest = psInstToRemove->asDest[0];
            SetOpcodeAndDestCount(psState, psInstToRemove, IMOVPRED, 1);
            SetDestFromArg(psState, psInstToRemove, 0, &sDest);
            SetSrc(psState, psInstToRemove, 0, QLU_REGTYPE_IMMEDIATE, 1);
            WeakRefListAddInst(psState, &sMoves, psInstToRemove);
            continue;
        }
        QLU_ASSERT(psState, psInstToRemove->asDest[0].uType == QLU_REGTYPE_UNUSEDDEST);
        RemoveAndFreeInst(psState, psInstToRemove);
    }
    EliminateMovesAndSimplify(psState, &sMoves);
}

/* A function reached only through calls, not a program's entry. */
bool IsSubroutine(COMPILER_STATE *psState, const FUNC *psFunc)
{
    return psFunc != psState->psMainFirstFragment && psFunc != psState->psMainLastFragment &&
           psFunc != GetProgramFunction(psState, psFunc->eProgram);
}

void CheckCall(COMPILER_STATE *psState, const FUNC *psFunc, const INST *psCallInst)
{
    QLU_ASSERT(psState, psCallInst->eOpcode == ICALL);
    QLU_ASSERT(psState, psCallInst->u.psCall->psTarget == psFunc);
    QLU_ASSERT(psState, GetArgumentCount(psCallInst) == psFunc->sIn.uCount);
    QLU_ASSERT(psState, psCallInst->uDestCount == psFunc->sOut.uCount);
}

bool IsRenamedRegisterType(uint32_t eType)
{
    return eType == QLU_REGTYPE_TEMP || eType == QLU_REGTYPE_PREDICATE;
}

/*
 * Each pair kept < duplicate of a function's inputs or outputs that fnMerge
 * merges (it redirects the duplicate's readers) loses the duplicate, in the
 * function and at every call.
 */
template <typename MergePair>
void MergeDuplicateArgs(COMPILER_STATE *psState, FUNC *psFunc, bool bInputs, MergePair fnMerge)
{
    uint32_t uCount = (bInputs ? &psFunc->sIn : &psFunc->sOut)->uCount;
    std::vector<uint8_t> abRemove(uCount, 0);
    bool bAny = false;
    for (uint32_t uKept = 0; uKept < uCount; uKept++) {
        for (uint32_t uDup = uKept + 1; uDup < uCount && !abRemove[uKept]; uDup++) {
            if (!abRemove[uDup] && fnMerge(uKept, uDup)) {
                abRemove[uDup] = 1;
                bAny = true;
            }
        }
    }
    if (bAny)
        RemoveFunctionArgs(psState, psFunc, bInputs, abRemove.data());
}

/* Inputs that every call passes the same value for become one input. */
void MergeDuplicateInputs(COMPILER_STATE *psState, FUNC *psFunc)
{
    MergeDuplicateArgs(psState, psFunc, true, [&](uint32_t uKept, uint32_t uDup) {
        const FUNC_INOUT_ENTRY *psKept = &psFunc->sIn.asArray[uKept];
        const FUNC_INOUT_ENTRY *psDup = &psFunc->sIn.asArray[uDup];
        if (!IsRenamedRegisterType(psKept->uType) || psDup->uType != psKept->uType)
            return false;
        for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL;
             psCall = psCall->u.psCall->psNextCallSite) {
            CheckCall(psState, psFunc, psCall);
            if (!EqualArgs(&psCall->asArg[uKept], &psCall->asArg[uDup]))
                return false;
        }
        ARG sKept = MakeArg(psState, psKept->uType, psKept->uNumber);
        ARG sDup = MakeArg(psState, psDup->uType, psDup->uNumber);
        if (!UseDefCanReplaceRegister(psState, &sDup, &sKept))
            return false;
        ReplaceRegisterUses(psState, psDup->uType, psDup->uNumber, &sKept);
        return true;
    });
}

/* Call destination uDup reads what destination uKept reads: its readers read uKept. */
void RedirectDuplicateCallDest(COMPILER_STATE *psState, INST *psCall, uint32_t uKept, uint32_t uDup,
                               uint32_t eOutputType)
{
    const ARG *psDup = &psCall->asDest[uDup];
    if (psDup->uType == QLU_REGTYPE_UNUSEDDEST)
        return;
    if (psCall->asDest[uKept].uType == QLU_REGTYPE_UNUSEDDEST) {
        /* Only the duplicate is read: the kept output carries its register from now on. */
        MoveDest(psState, psCall, uKept, psCall, uDup);
        return;
    }
    ARG sKept = psCall->asDest[uKept];
    if (psDup->uType == eOutputType) {
        ReplaceRegisterUses(psState, psDup->uType, psDup->uNumber, &sKept);
    } else {
        CODEBLOCK *psCallBlock = psCall->psBlock;
        QLU_ASSERT(psState, psCallBlock->eType == CBTYPE_UNCOND);
        ARG sDup = *psDup;
        CODEBLOCK *psSucc = psCallBlock->asSuccs[0].psDest;
        EmitInst1Src(psState, psSucc, psCall, GetFirstInst(psSucc), IMOV, &sDup, &sKept);
    }
    MoveDestSrcDefSet(psState, psCall, uKept, psCall, uDup);
    SetDestUnused(psState, psCall, uDup);
}

/* Outputs that name one register become one output. */
void MergeDuplicateOutputs(COMPILER_STATE *psState, FUNC *psFunc)
{
    MergeDuplicateArgs(psState, psFunc, false, [&](uint32_t uKept, uint32_t uDup) {
        const FUNC_INOUT_ENTRY *psKept = &psFunc->sOut.asArray[uKept];
        const FUNC_INOUT_ENTRY *psDup = &psFunc->sOut.asArray[uDup];
        if (psDup->uType != psKept->uType || psDup->uNumber != psKept->uNumber)
            return false;
        for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL;
             psCall = psCall->u.psCall->psNextCallSite) {
            CheckCall(psState, psFunc, psCall);
            const ARG *psCallKept = &psCall->asDest[uKept], *psCallDup = &psCall->asDest[uDup];
            if (psCallKept->uType == psDup->uType && psCallDup->uType == psDup->uType &&
                !UseDefCanReplaceRegister(psState, psCallDup, psCallKept))
                return false;
        }
        for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL;
             psCall = psCall->u.psCall->psNextCallSite) {
            RedirectDuplicateCallDest(psState, psCall, uKept, uDup, psDup->uType);
        }
        return true;
    });
}

} // namespace

bool EliminateCommonSubexpressions(COMPILER_STATE *psState)
{
    CleanupAllCFGs(psState);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        bool bSubroutine = IsSubroutine(psState, psFunc);
        if (bSubroutine)
            MergeDuplicateInputs(psState, psFunc);
        CSEFunction(psState, psFunc);
        if (bSubroutine)
            MergeDuplicateOutputs(psState, psFunc);
    }
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        HoistCommonArmInsts(psState, psFunc);
    MergeWideArithmeticLowHalves(psState);
    ReuseWideAddsWithConstantOffsets(psState);
    RemoveDuplicateCoverageFeedback(psState);
    CleanupAllCFGs(psState);
    return false;
}

void AppendInstToWorkList(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList, INST *psInst)
{
    if (GetBit(psInst->auFlag, INST_LOCAL0) || GetBit(psInst->auFlag, INST_IN_CONVERT_LIST))
        return;
    AppendToInstWorkList(psState, psWorkList, psInst);
}
