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

/* The instructions of one block by position. */
struct BLOCK_ORDER {
    std::vector<INST *> apsInsts;
    std::unordered_map<const INST *, uint32_t> sPos;

    explicit BLOCK_ORDER(CODEBLOCK *psBlock)
    {
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
            sPos[psInst] = (uint32_t)apsInsts.size();
            apsInsts.push_back(psInst);
        }
    }
    bool Has(const INST *psInst) const { return sPos.count(psInst) != 0; }
    uint32_t Pos(const INST *psInst) const { return sPos.at(psInst); }
};

/* The reads of psTemp after psStart up to and including psEnd that can take the internal
 * register, counted, and replaced by psIReg when it is given. */
uint32_t ReplaceIRegUsesInOrder(COMPILER_STATE *psState, const BLOCK_ORDER &sOrder,
                                const INST *psCopyInst, const INST *psStart, const INST *psEnd,
                                const ARG *psTemp, uint32_t eFormat, uint32_t uElement,
                                const ARG *psIReg)
{
    uint32_t uCount = 0;
    for (uint32_t uPos = sOrder.Pos(psStart) + 1; uPos <= sOrder.Pos(psEnd); uPos++) {
        INST *psReader = sOrder.apsInsts[uPos];
        if (!PredicateContains(psState, psCopyInst, psReader))
            continue;
        for (uint32_t uSrc = 0; uSrc < psReader->uArgumentCount; uSrc++) {
            const ARG *psArg = &psReader->asArg[uSrc];
            if (psArg->uType != psTemp->uType || psArg->uNumber != psTemp->uNumber ||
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
    }
    return uCount;
}

struct COPY_CANDIDATE {
    INST *psInst;
    uint32_t uSelector; /* the source copied, or FOP_MASK_FROM_ALU_RESULT */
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
                TryCopyForSource(psInst, uSrc, &sLive);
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

    /* The latest instruction before psInst that defines psTemp, else the block's first
     * (*pbDefines then clear). */
    INST *ClosestDefinition(const INST *psInst, const ARG *psTemp, bool *pbDefines) const
    {
        *pbDefines = true;
        for (uint32_t uPos = sOrder.Pos(psInst); uPos-- > 0;) {
            const INST *psDef = sOrder.apsInsts[uPos];
            for (uint32_t uDest = 0; uDest < psDef->uDestCount; uDest++)
                if (psDef->asDest[uDest].uType == psTemp->uType &&
                    psDef->asDest[uDest].uNumber == psTemp->uNumber)
                    return sOrder.apsInsts[uPos];
        }
        *pbDefines = false;
        return sOrder.apsInsts.front();
    }

    void TryCopyForSource(INST *psInst, uint32_t uSrc, IREG_LIVE *psLive)
    {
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
        INST *psClosest = ClosestDefinition(psInst, &sTemp, &bClosestDefines);
        if (psClosest == psInst)
            return;

        /* The range start W0 and the internal registers busy from it up to psInst. */
        IREG_LIVE sScan = *psLive, sBusy = *psLive;
        INST *psStart = NULL;
        for (uint32_t uPos = sOrder.Pos(psInst); uPos-- > 0;) {
            INST *psScanned = sOrder.apsInsts[uPos];
            AddIRegsWrittenByInst(psState, psRegState, &sScan, psScanned);
            if (sScan.uCount >= psContext->uNumIRegs) {
                /* the instruction scanned before keeps the busy set noted for it */
                if (uPos + 1 == sOrder.Pos(psInst))
                    return;
                psStart = sOrder.apsInsts[uPos + 1];
                break;
            }
            sBusy = sScan;
            if (psScanned == psClosest) {
                psStart = psScanned;
                break;
            }
            AddIRegsReadByInst(&sScan, psScanned);
            if (sScan.uCount >= psContext->uNumIRegs) {
                psStart = psScanned;
                break;
            }
        }
        if (psStart == NULL)
            return;
        QLU_ASSERT(psState, sOrder.Pos(psStart) < sOrder.Pos(psInst));
        QLU_ASSERT(psState, sOrder.Pos(psClosest) <= sOrder.Pos(psStart));

        COPY_CANDIDATE sBest = {NULL, 0};
        uint32_t uBestScore = 0;
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(UseDefGetChain(psState, sTemp.uType, sTemp.uNumber), &sIter);
             sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
            COPY_CANDIDATE sCandidate;
            if (!IsCandidate(sIter.psCurrent, psInst, psStart, bClosestDefines ? psClosest : NULL,
                             eFormat, uElement, &sCandidate))
                continue;
            uint32_t uScore =
                ReplaceIRegUsesInOrder(psState, sOrder, sCandidate.psInst, sCandidate.psInst,
                                       psInst, &sTemp, eFormat, uElement, NULL);
            if (sBest.psInst == NULL || uScore > uBestScore) {
                sBest = sCandidate;
                uBestScore = uScore;
            }
        }
        if (sBest.psInst == NULL || uBestScore == 0)
            return;
        MakeCopy(sBest, psInst, &sTemp, eFormat, uElement, sBusy, psLive);
    }

    bool IsCandidate(const USEDEF *psRecord, const INST *psInst, const INST *psStart,
                     const INST *psDefinition, uint32_t eFormat, uint32_t uElement,
                     COPY_CANDIDATE *psOut) const
    {
        bool bDef = psRecord->eType == DEF_TYPE_INST;
        if (!bDef && psRecord->eType != USE_TYPE_SRC)
            return false;
        INST *psCandidate = UseDefGetInst(psRecord);
        if (psCandidate == NULL || !sOrder.Has(psCandidate) ||
            sOrder.Pos(psCandidate) < sOrder.Pos(psStart) ||
            sOrder.Pos(psCandidate) >= sOrder.Pos(psInst))
            return false;
        /* the definition that also reads the old value is no copy of it */
        if (!bDef && psCandidate == psDefinition)
            return false;
        if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY &&
            psCandidate->sPredSrc.uType != QLU_REGTYPE_DUMMY &&
            !PredicateWrittenBefore(psCandidate, psInst))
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
            if (psRecord->uLocation != FOP_DST0_DEST_IDX || psParams->eDestFormat != eFormat ||
                (eFormat == FLOAT_FMT_F16 && psParams->uDestElement != uElement))
                return false;
            *psOut = {psCandidate, FOP_MASK_FROM_ALU_RESULT};
            return true;
        }
        if (psRecord->uLocation >= FOP_ALU_SOURCE_COUNT)
            return false;
        const FOP_SOURCE &sSrc = psParams->asSrcMod[psRecord->uLocation];
        if (sSrc.sMod.eFmt != eFormat || (eFormat == FLOAT_FMT_F16 && sSrc.uElement != uElement))
            return false;
        *psOut = {psCandidate, psRecord->uLocation};
        return true;
    }

    /* For a predicated reader: whether nothing writes a predicate between psCandidate and it,
     * so that the two test the same value. */
    bool PredicateWrittenBefore(const INST *psCandidate, const INST *psInst) const
    {
        for (uint32_t uPos = sOrder.Pos(psCandidate) + 1; uPos < sOrder.Pos(psInst); uPos++) {
            const INST *psBetween = sOrder.apsInsts[uPos];
            for (uint32_t uDest = 0; uDest < psBetween->uDestCount; uDest++)
                if (psBetween->asDest[uDest].uType == psInst->sPredSrc.uType)
                    return false;
        }
        return true;
    }

    void MakeCopy(const COPY_CANDIDATE &sWinner, INST *psInst, const ARG *psTemp, uint32_t eFormat,
                  uint32_t uElement, const IREG_LIVE &sBusy, IREG_LIVE *psLive)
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
        ReplaceIRegUsesInOrder(psState, sOrder, psCopy, psCopy, psInst, psTemp, eFormat, uElement,
                               &sIReg);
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
