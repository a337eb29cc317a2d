/*
 * Internal register copies. An IFOP can write its mask destination
 * (destination 1) as a copy of one of its three ALU sources or of its own
 * result. When later instructions of a block read a temporary that an
 * earlier IFOP of the block reads or computes, that IFOP also writes the
 * value into a free internal register and the later readers take it from
 * there, which spares them a read of the register file. The driver runs this
 * on every block after colouring, before temporaries become hardware
 * registers; a block is walked backwards with the internal registers live at
 * each point, so that a copy never lands on one still in use.
 */
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "cfg/cfg.h"
#include "check.h"
#include "inst.h"
#include "instsupport.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/liveness.h"
#include "opt/liveset.h"
#include "opt/reggroup.h"
#include "regalloc/regstate.h"
#include "usedef.h"

namespace {

/* The internal registers a live set can name: four channel bits each in one word. */
const uint32_t IREG_LIMIT = 8;
const uint32_t ALL_CHANS = 0xFu;

struct IREG_LIVE {
    uint32_t uChans;
    uint32_t uCount; /* registers with any live channel */
};

uint32_t LiveChans(const IREG_LIVE &sLive, uint32_t uIReg)
{
    return (sLive.uChans >> (4 * uIReg)) & ALL_CHANS;
}

void AddLive(IREG_LIVE *psLive, uint32_t uIReg, uint32_t uChans)
{
    uChans &= ALL_CHANS;
    if (uChans == 0)
        return;
    if (LiveChans(*psLive, uIReg) == 0)
        psLive->uCount++;
    psLive->uChans |= uChans << (4 * uIReg);
}

void RemoveLive(COMPILER_STATE *psState, IREG_LIVE *psLive, uint32_t uIReg)
{
    if (LiveChans(*psLive, uIReg) != 0) {
        QLU_ASSERT(psState, psLive->uCount > 0);
        psLive->uCount--;
    }
    psLive->uChans &= ~(ALL_CHANS << (4 * uIReg));
}

/* Whether the argument is an internal register, itself or through its colour, and which. */
bool GetIRegNumber(const REGALLOC_STATE *psRegState, const ARG *psArg, uint32_t *puIReg)
{
    uint32_t uNumber = QLU_UNDEF;
    if (psArg->uType == QLU_REGTYPE_INTERNAL)
        uNumber = psArg->uNumber;
    else if (psArg->uType != QLU_REGTYPE_TEMP ||
             GetArgHwReg(psRegState, psArg, &uNumber) != QLU_REGTYPE_INTERNAL)
        return false;
    *puIReg = uNumber;
    return uNumber < IREG_LIMIT;
}

/* Every internal register psInst writes, with all its channels or, for an IFOP's ALU
 * destination, the channels the ALU writes. */
void AddIRegsWrittenByInst(COMPILER_STATE *psState, const REGALLOC_STATE *psRegState,
                           IREG_LIVE *psLive, const INST *psInst)
{
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        uint32_t uIReg;
        if (!GetIRegNumber(psRegState, &psInst->asDest[uDest], &uIReg))
            continue;
        uint32_t uChans = ALL_CHANS;
        if (uDest == FOP_DST0_DEST_IDX && g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_FOP)
            uChans = GetFOPALUBytesWritten(psState, psInst);
        AddLive(psLive, uIReg, uChans);
    }
}

/* The format and element in which psInst reads source uSrc. */
void GetSrcFormat(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc, uint32_t *peFormat,
                  uint32_t *puElement)
{
    *peFormat = FLOAT_FMT_F32;
    *puElement = 0;
    if (psInst->eOpcode == IFOP && uSrc < FOP_ALU_SOURCE_COUNT) {
        *peFormat = psInst->u.psFOP->asSrcMod[uSrc].sMod.eFmt;
        *puElement = psInst->u.psFOP->asSrcMod[uSrc].uElement;
    }
    QLU_ASSERT(psState, *peFormat == FLOAT_FMT_F16 || *peFormat == FLOAT_FMT_F32);
}

/* A source whose register must stay where its register group puts it. */
bool IsRestrictedSource(COMPILER_STATE *psState, const ARG *psArg)
{
    if (psArg->uType != QLU_REGTYPE_TEMP || psState->psRegisterGroups == NULL)
        return false;
    const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psArg->uNumber);
    return psGroup != NULL && (psGroup->psPrev != NULL || psGroup->psNext != NULL);
}

/* Whether psInst may read source uSrc from an internal register. */
bool SourceTakesIReg(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc)
{
    return CanUseSrc(psState, psInst, uSrc, QLU_REGTYPE_INTERNAL, 0) &&
           !IsRestrictedSource(psState, &psInst->asArg[uSrc]);
}

/* Where one temporary appears in a block: a destination or a source of the instruction at a
 * position. */
struct TEMP_REF {
    uint32_t uPos;
    uint32_t uLocation;
    bool bDef;
};

/* A temporary's appearances in one block, in position order, and the positions that define it. */
struct TEMP_REFS {
    std::vector<TEMP_REF> asRefs;
    std::vector<uint32_t> auDefPos;
};

/* The instructions of one block by position, and where each temporary appears among them. A
 * temporary's use-def chain spans the whole program, so the walks here take its appearances in
 * the block from this index instead: otherwise a temporary read in many blocks costs a walk of
 * every one of its uses for each read of it. Nothing this pass does adds an appearance or moves a
 * definition; a source it replaces by an internal register stays listed, and is told apart by no
 * longer naming the temporary. */
struct BLOCK_ORDER {
    std::vector<INST *> apsInsts;
    std::unordered_map<uint32_t, TEMP_REFS> sTemps;

    explicit BLOCK_ORDER(CODEBLOCK *psBlock)
    {
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
            uint32_t uPos = (uint32_t)apsInsts.size();
            apsInsts.push_back(psInst);
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                if (psInst->asDest[uDest].uType == QLU_REGTYPE_TEMP) {
                    TEMP_REFS &sRefs = sTemps[psInst->asDest[uDest].uNumber];
                    sRefs.asRefs.push_back({uPos, uDest, true});
                    if (sRefs.auDefPos.empty() || sRefs.auDefPos.back() != uPos)
                        sRefs.auDefPos.push_back(uPos);
                }
            for (uint32_t uSrc = 0; uSrc < psInst->uArgumentCount; uSrc++)
                if (psInst->asArg[uSrc].uType == QLU_REGTYPE_TEMP)
                    sTemps[psInst->asArg[uSrc].uNumber].asRefs.push_back({uPos, uSrc, false});
        }
    }

    const TEMP_REFS *Refs(uint32_t uTemp) const
    {
        auto sFound = sTemps.find(uTemp);
        return sFound != sTemps.end() ? &sFound->second : NULL;
    }

    /* The first of a temporary's appearances at or after position uPos. */
    static std::vector<TEMP_REF>::const_iterator FirstFrom(const TEMP_REFS &sRefs, uint32_t uPos)
    {
        return std::lower_bound(sRefs.asRefs.begin(), sRefs.asRefs.end(), uPos,
                                [](const TEMP_REF &sRef, uint32_t uAt) { return sRef.uPos < uAt; });
    }

    /* Whether a listed source still reads the temporary. */
    bool StillReads(const TEMP_REF &sRef, uint32_t uTemp) const
    {
        const ARG &sArg = apsInsts[sRef.uPos]->asArg[sRef.uLocation];
        return sArg.uType == QLU_REGTYPE_TEMP && sArg.uNumber == uTemp;
    }
};

/* The reads of psTemp after position uStart up to and including uEnd that can take the internal
 * register, counted, and replaced by psIReg when it is given. */
uint32_t ReplaceIRegUsesInOrder(COMPILER_STATE *psState, const BLOCK_ORDER &sOrder,
                                const INST *psCopyInst, uint32_t uStart, uint32_t uEnd,
                                const ARG *psTemp, uint32_t eFormat, uint32_t uElement,
                                const ARG *psIReg)
{
    const TEMP_REFS *psRefs = sOrder.Refs(psTemp->uNumber);
    if (psTemp->uType != QLU_REGTYPE_TEMP || psRefs == NULL)
        return 0;
    uint32_t uCount = 0;
    for (auto sRef = BLOCK_ORDER::FirstFrom(*psRefs, uStart + 1);
         sRef != psRefs->asRefs.end() && sRef->uPos <= uEnd; ++sRef) {
        if (sRef->bDef || !sOrder.StillReads(*sRef, psTemp->uNumber))
            continue;
        INST *psReader = sOrder.apsInsts[sRef->uPos];
        uint32_t uSrc = sRef->uLocation;
        if (!PredicateContains(psState, psCopyInst, psReader) ||
            !SourceTakesIReg(psState, psReader, uSrc))
            continue;
        if (eFormat == FLOAT_FMT_F16) {
            if (psReader->eOpcode != IFOP || uSrc >= FOP_ALU_SOURCE_COUNT)
                continue;
            uint32_t eReadFormat, uReadElement;
            GetSrcFormat(psState, psReader, uSrc, &eReadFormat, &uReadElement);
            if (eReadFormat != FLOAT_FMT_F16 || uReadElement != uElement)
                continue;
        }
        uCount++;
        if (psIReg != NULL)
            SetSrcFromArg(psState, psReader, uSrc, psIReg);
    }
    return uCount;
}

struct COPY_CANDIDATE {
    INST *psInst;
    uint32_t uSelector; /* the source copied, or FOP_MASK_FROM_ALU_RESULT */
    uint32_t uPos;
    uint32_t uLocation; /* of its use-def record: the source or destination index */
    bool bDef;
};

class BLOCK_COPIES {
public:
    BLOCK_COPIES(COMPILER_STATE *psState, IREG_COPY_CONTEXT *psContext, CODEBLOCK *psBlock)
        : psState(psState), psContext(psContext), psRegState(psContext->psRegState), sOrder(psBlock)
    {
    }

    void Run(CODEBLOCK *psBlock)
    {
        IREG_LIVE sLive = LiveOut(psBlock);
        for (uint32_t uPos = (uint32_t)sOrder.apsInsts.size(); uPos-- > 0;) {
            INST *psInst = sOrder.apsInsts[uPos];
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                uint32_t uIReg;
                if (GetIRegNumber(psRegState, &psInst->asDest[uDest], &uIReg))
                    RemoveLive(psState, &sLive, uIReg);
            }
            AddIRegsReadByInst(&sLive, psInst);
            if (GetBit(psInst->auFlag, INST_NOEMIT) || IsMoveWithinOneRegister(psInst))
                continue;
            for (uint32_t uSrc = 0;
                 uSrc < psInst->uArgumentCount && sLive.uCount < psContext->uNumIRegs; uSrc++)
                TryCopyForSource(uPos, uSrc, &sLive);
        }
    }

private:
    IREG_LIVE LiveOut(CODEBLOCK *psBlock)
    {
        IREG_LIVE sLive = {0, 0};
        if (psRegState->psLiveness == NULL)
            return sLive;
        if (FindBlockLiveInOut(psRegState->psLiveness, psBlock) == NULL)
            return sLive;
        REGISTER_LIVESET *psOut =
            LookupBlockLiveSet(psState, psRegState->psLiveness, psBlock, BLOCK_LIVE_OUT);
        LIVESET_ITERATOR sIter;
        for (LiveSetIterator_Init(psState, psOut, &sIter); LiveSetIterator_Continue(&sIter);
             LiveSetIterator_Next(&sIter)) {
            if (LiveSetIterator_CurrentType(&sIter) != QLU_REGTYPE_TEMP)
                continue;
            ARG sTemp = MakeArg(psState, QLU_REGTYPE_TEMP, LiveSetIterator_CurrentNumber(&sIter));
            uint32_t uIReg;
            if (GetIRegNumber(psRegState, &sTemp, &uIReg))
                AddLive(&sLive, uIReg, ALL_CHANS);
        }
        return sLive;
    }

    void AddIRegsReadByInst(IREG_LIVE *psLive, INST *psInst)
    {
        uint32_t uIReg;
        for (uint32_t uSrc = 0; uSrc < psInst->uArgumentCount; uSrc++)
            if (GetIRegNumber(psRegState, &psInst->asArg[uSrc], &uIReg))
                AddLive(psLive, uIReg, GetLiveChansInArg(psState, psInst, uSrc));
        for (uint32_t uDest = 0; psInst->apsOldDest != NULL && uDest < psInst->uDestCount;
             uDest++) {
            const ARG *psOld = psInst->apsOldDest[uDest];
            if (psOld != NULL && GetIRegNumber(psRegState, psOld, &uIReg))
                AddLive(psLive, uIReg, ALL_CHANS);
        }
        if (GetIRegNumber(psRegState, &psInst->sPredSrc, &uIReg))
            AddLive(psLive, uIReg, ALL_CHANS);
    }

    /* A move between two temporaries that share a hardware register emits nothing. */
    bool IsMoveWithinOneRegister(const INST *psInst) const
    {
        if (psInst->eOpcode != IMOV || psInst->uDestCount != 1 ||
            psInst->asDest[0].uType != QLU_REGTYPE_TEMP ||
            psInst->asArg[0].uType != QLU_REGTYPE_TEMP)
            return false;
        uint32_t uDestNum, uSrcNum;
        uint32_t eDestType = GetArgHwReg(psRegState, &psInst->asDest[0], &uDestNum);
        uint32_t eSrcType = GetArgHwReg(psRegState, &psInst->asArg[0], &uSrcNum);
        return eDestType != QLU_REGTYPE_UNDEF && eDestType == eSrcType && uDestNum == uSrcNum;
    }

    /* The position of the latest instruction before uPos that defines temporary uTemp, else
     * the block's first (*pbDefines then clear). */
    uint32_t ClosestDefinition(uint32_t uPos, uint32_t uTemp, bool *pbDefines) const
    {
        *pbDefines = false;
        const TEMP_REFS *psRefs = sOrder.Refs(uTemp);
        if (psRefs == NULL)
            return 0;
        auto sAfter = std::lower_bound(psRefs->auDefPos.begin(), psRefs->auDefPos.end(), uPos);
        if (sAfter == psRefs->auDefPos.begin())
            return 0;
        *pbDefines = true;
        return *(sAfter - 1);
    }

    void TryCopyForSource(uint32_t uInstPos, uint32_t uSrc, IREG_LIVE *psLive)
    {
        INST *psInst = sOrder.apsInsts[uInstPos];
        const ARG sTemp = psInst->asArg[uSrc];
        if (sTemp.uType != QLU_REGTYPE_TEMP)
            return;
        uint32_t uHwNum;
        uint32_t eHwType = GetArgHwReg(psRegState, &sTemp, &uHwNum);
        if (eHwType == QLU_REGTYPE_INTERNAL || eHwType == QLU_REGTYPE_SLOT ||
            !SourceTakesIReg(psState, psInst, uSrc))
            return;
        uint32_t eFormat, uElement;
        GetSrcFormat(psState, psInst, uSrc, &eFormat, &uElement);
        bool bClosestDefines = false;
        uint32_t uClosest = ClosestDefinition(uInstPos, sTemp.uNumber, &bClosestDefines);
        if (uClosest == uInstPos)
            return;

        /* The range start W0 and the internal registers busy from it up to psInst. */
        IREG_LIVE sScan = *psLive, sBusy = *psLive;
        uint32_t uStart = QLU_UNDEF;
        for (uint32_t uPos = uInstPos; uPos-- > 0;) {
            INST *psScanned = sOrder.apsInsts[uPos];
            AddIRegsWrittenByInst(psState, psRegState, &sScan, psScanned);
            if (sScan.uCount >= psContext->uNumIRegs) {
                /* the instruction scanned before keeps the busy set noted for it */
                if (uPos + 1 == uInstPos)
                    return;
                uStart = uPos + 1;
                break;
            }
            sBusy = sScan;
            if (uPos == uClosest) {
                uStart = uPos;
                break;
            }
            AddIRegsReadByInst(&sScan, psScanned);
            if (sScan.uCount >= psContext->uNumIRegs) {
                uStart = uPos;
                break;
            }
        }
        if (uStart == QLU_UNDEF)
            return;
        QLU_ASSERT(psState, uStart < uInstPos);
        QLU_ASSERT(psState, uClosest <= uStart);

        /* The candidates are scored in the order of the temporary's use-def records, which
         * the first of equal scores depends on. */
        std::vector<COPY_CANDIDATE> asCandidates;
        RANGE_PREDICATE sPredicate(uStart, uInstPos);
        const TEMP_REFS *psRefs = sOrder.Refs(sTemp.uNumber);
        QLU_ASSERT(psState, psRefs != NULL);
        for (auto sRef = BLOCK_ORDER::FirstFrom(*psRefs, uStart);
             sRef != psRefs->asRefs.end() && sRef->uPos < uInstPos; ++sRef) {
            COPY_CANDIDATE sCandidate;
            if (IsCandidate(*sRef, sTemp.uNumber, psInst, bClosestDefines ? uClosest : QLU_UNDEF,
                            eFormat, uElement, &sPredicate, &sCandidate))
                asCandidates.push_back(sCandidate);
        }
        std::sort(asCandidates.begin(), asCandidates.end(), ChainOrder);

        const COPY_CANDIDATE *psBest = NULL;
        uint32_t uBestScore = 0;
        for (const COPY_CANDIDATE &sCandidate : asCandidates) {
            uint32_t uScore =
                ReplaceIRegUsesInOrder(psState, sOrder, sCandidate.psInst, sCandidate.uPos,
                                       uInstPos, &sTemp, eFormat, uElement, NULL);
            if (psBest == NULL || uScore > uBestScore) {
                psBest = &sCandidate;
                uBestScore = uScore;
            }
        }
        if (psBest == NULL || uBestScore == 0)
            return;
        MakeCopy(*psBest, uInstPos, &sTemp, eFormat, uElement, sBusy, psLive);
    }

    /* The order of use-def records of one temporary among instructions: by global id, then
     * sources before destinations, then by index. */
    static bool ChainOrder(const COPY_CANDIDATE &sA, const COPY_CANDIDATE &sB)
    {
        int32_t iCmp = (int32_t)(sA.psInst->uGlobalId - sB.psInst->uGlobalId);
        if (iCmp != 0)
            return iCmp < 0;
        uint32_t eTypeA = sA.bDef ? DEF_TYPE_INST : USE_TYPE_SRC;
        uint32_t eTypeB = sB.bDef ? DEF_TYPE_INST : USE_TYPE_SRC;
        if (eTypeA != eTypeB)
            return eTypeA < eTypeB;
        return sA.uLocation < sB.uLocation;
    }

    /* For a predicated reader at uEnd: the latest instruction from uStart on before it that
     * writes a register of the predicate's type, found once for all its candidates. */
    class RANGE_PREDICATE {
    public:
        RANGE_PREDICATE(uint32_t uStart, uint32_t uEnd) : uStart(uStart), uEnd(uEnd) {}

        /* Whether nothing writes a predicate between uCandidate and the reader, so that the
         * two test the same value. */
        bool UnwrittenAfter(const BLOCK_ORDER &sOrder, uint32_t uCandidate)
        {
            if (!bFound) {
                bFound = true;
                uint32_t ePredType = sOrder.apsInsts[uEnd]->sPredSrc.uType;
                for (uint32_t uPos = uEnd; uPos-- > uStart + 1 && uLastWrite == QLU_UNDEF;) {
                    const INST *psBetween = sOrder.apsInsts[uPos];
                    for (uint32_t uDest = 0; uDest < psBetween->uDestCount; uDest++)
                        if (psBetween->asDest[uDest].uType == ePredType)
                            uLastWrite = uPos;
                }
            }
            return uLastWrite == QLU_UNDEF || uCandidate >= uLastWrite;
        }

    private:
        uint32_t uStart, uEnd;
        bool bFound = false;
        uint32_t uLastWrite = QLU_UNDEF;
    };

    bool IsCandidate(const TEMP_REF &sRef, uint32_t uTemp, const INST *psInst, uint32_t uDefinition,
                     uint32_t eFormat, uint32_t uElement, RANGE_PREDICATE *psPredicate,
                     COPY_CANDIDATE *psOut) const
    {
        bool bDef = sRef.bDef;
        if (!bDef && !sOrder.StillReads(sRef, uTemp))
            return false;
        INST *psCandidate = sOrder.apsInsts[sRef.uPos];
        /* the definition that also reads the old value is no copy of it */
        if (!bDef && sRef.uPos == uDefinition)
            return false;
        if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY &&
            psCandidate->sPredSrc.uType != QLU_REGTYPE_DUMMY &&
            !psPredicate->UnwrittenAfter(sOrder, sRef.uPos))
            return false;
        if (!PredicateContains(psState, psCandidate, psInst) || psCandidate->eOpcode != IFOP ||
            FOP_WritesMaskDest(psState, psCandidate))
            return false;
        uint32_t uAluIReg;
        if (psCandidate->uDestCount > FOP_DST0_DEST_IDX &&
            psCandidate->asDest[FOP_DST0_DEST_IDX].uType == QLU_REGTYPE_TEMP &&
            GetIRegNumber(psRegState, &psCandidate->asDest[FOP_DST0_DEST_IDX], &uAluIReg))
            return false;
        const FOP_PARAMS *psParams = psCandidate->u.psFOP;
        if (bDef) {
            if (sRef.uLocation != FOP_DST0_DEST_IDX || psParams->eDestFormat != eFormat ||
                (eFormat == FLOAT_FMT_F16 && psParams->uDestElement != uElement))
                return false;
            *psOut = {psCandidate, FOP_MASK_FROM_ALU_RESULT, sRef.uPos, sRef.uLocation, true};
            return true;
        }
        if (sRef.uLocation >= FOP_ALU_SOURCE_COUNT)
            return false;
        const FOP_SOURCE &sSrc = psParams->asSrcMod[sRef.uLocation];
        if (sSrc.sMod.eFmt != eFormat || (eFormat == FLOAT_FMT_F16 && sSrc.uElement != uElement))
            return false;
        *psOut = {psCandidate, sRef.uLocation, sRef.uPos, sRef.uLocation, false};
        return true;
    }

    void MakeCopy(const COPY_CANDIDATE &sWinner, uint32_t uInstPos, const ARG *psTemp,
                  uint32_t eFormat, uint32_t uElement, const IREG_LIVE &sBusy, IREG_LIVE *psLive)
    {
        INST *psCopy = sWinner.psInst;
        QLU_ASSERT(psState, psCopy->eOpcode == IFOP);
        uint32_t uIReg = 0;
        while (uIReg < psContext->uNumIRegs && LiveChans(sBusy, uIReg) != 0)
            uIReg++;
        QLU_ASSERT(psState, uIReg < psContext->uNumIRegs);
        psContext->bChanged = 1;
        if (psCopy->uDestCount < 2) {
            uint32_t uOld = psCopy->uDestCount;
            SetDestCount(psState, psCopy, 2);
            if (uOld == 0)
                SetDestUnused(psState, psCopy, FOP_DST0_DEST_IDX);
        }
        SetDest(psState, psCopy, FOP_MASK_DEST_IDX, QLU_REGTYPE_INTERNAL, uIReg);
        psCopy->u.psFOP->eMaskMode = sWinner.uSelector;
        ARG sIReg = MakeArg(psState, QLU_REGTYPE_INTERNAL, uIReg);
        ReplaceIRegUsesInOrder(psState, sOrder, psCopy, sWinner.uPos, uInstPos, psTemp, eFormat,
                               uElement, &sIReg);
        AddLive(psLive, uIReg, ALL_CHANS);
    }

    COMPILER_STATE *psState;
    IREG_COPY_CONTEXT *psContext;
    REGALLOC_STATE *psRegState;
    BLOCK_ORDER sOrder;
};

} // namespace

void InsertIRegCopies(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
    IREG_COPY_CONTEXT *psContext = static_cast<IREG_COPY_CONTEXT *>(pvContext);
    if (GetFirstInst(psBlock) == NULL || psContext->uNumIRegs == 0)
        return;
    QLU_ASSERT(psState, psContext->uNumIRegs <= IREG_LIMIT);
    BLOCK_COPIES sCopies(psState, psContext, psBlock);
    sCopies.Run(psBlock);
}
