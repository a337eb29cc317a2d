/*
 * Register-group set-up: the pass that creates the group index and fills it
 * with what the program as a whole needs (register arrays, registers bound
 * to fixed hardware registers), then groups the operands of every
 * instruction that the hardware reads or writes as consecutive registers.
 * Where an operand run cannot be made of the instruction's own registers
 * (constants, repeats, registers already linked or bound elsewhere), the
 * values are copied into fresh consecutive temporaries; constants in a slot
 * that reads shared registers become a run of in-register constants instead.
 */
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/loopanalysis.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_groups.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/licm.h"
#include "opt/liveset.h"
#include "opt/optpasses.h"
#include "opt/pass_services.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "regalloc/regalloc.h"
#include "usedef.h"

namespace {

bool IsPredicated(const INST *psInst)
{
    uint32_t uPred;
    bool bNegate;
    GetInstPredicate(psInst, &uPred, &bNegate);
    return uPred != QLU_UNDEF;
}

const ARG *GetOldDest(const INST *psInst, uint32_t uDest)
{
    return psInst->apsOldDest != NULL ? psInst->apsOldDest[uDest] : NULL;
}

/* Array registers may live in vertex-input or hardware-temporary registers. */
const uint32_t kNormalArrayMask = (1u << QLU_REGTYPE_VERTEX_INPUT) | (1u << QLU_REGTYPE_HWTEMP);

CODEBLOCK *ProgramExitBlock(COMPILER_STATE *psState, uint32_t eProgram)
{
    FUNC *psFunc;
    switch (eProgram) {
    case PROGRAM_MAIN:
    case PROGRAM_MAIN_SAMPLERATE:
        psFunc = psState->psMainLastFragment;
        break;
    case PROGRAM_SECONDARY:
    case PROGRAM_LOCAL_MEMORY_UPDATE:
        psFunc = GetProgramFunction(psState, eProgram);
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an exit block asked of an unknown program");
    }
    QLU_ASSERT(psState, psFunc != NULL);
    return psFunc->sCfg.psExit;
}

uint32_t FixedHwNumber(const FIXED_REG *psFixedReg, uint32_t uOffset)
{
    return psFixedReg->sPReg.uNumber == ANY_REG_NUMBER ? ANY_REG_NUMBER
                                                       : psFixedReg->sPReg.uNumber + uOffset;
}

/* Whether register uReg of F needs its own copy before F can take it. */
bool NeedsCopy(COMPILER_STATE *psState, const FIXED_REG *psFixedReg, uint32_t uReg)
{
    uint32_t uTemp = psFixedReg->auVRegNum[uReg];
    for (uint32_t uEarlier = 0; uEarlier < uReg; uEarlier++)
        if (psFixedReg->auVRegNum[uEarlier] == uTemp)
            return true;
    const REGISTER_GROUP *psNode = FindRegisterGroup(psState, uTemp);
    if (psNode == NULL || psNode->psFixedReg == NULL || psNode->psFixedReg == psFixedReg)
        return false;
    const FIXED_REG *psOther = psNode->psFixedReg;
    bool bSame = psOther->sPReg.uType == psFixedReg->sPReg.uType &&
                 FixedHwNumber(psOther, psNode->uFixedRegOffset) == FixedHwNumber(psFixedReg, uReg);
    if (psFixedReg->sPReg.uNumber != ANY_REG_NUMBER)
        return !bSame;
    return !(bSame && psOther->eLocation == FIXED_REG_LOCATION_INPUT &&
             psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT);
}

/* F's use of register uReg moves to a fresh temporary, set by a move at the end of the program. */
void CopyFixedRegInput(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uReg)
{
    QLU_ASSERT(psState, psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT);
    ARG sOld;
    InitArg(&sOld);
    sOld.uType = QLU_REGTYPE_TEMP;
    sOld.uNumber = psFixedReg->auVRegNum[uReg];
    ARG sSource = sOld;
    INST *psDef = GetArgDefInst(psState, &sOld, NULL);
    if (psDef != NULL && psDef->eOpcode == IMOV && !IsPredicated(psDef) &&
        psDef->asDest[0].uType == QLU_REGTYPE_TEMP)
        sSource = psDef->asArg[0];
    ARG sNew = MakeNewTempArg(psState);
    EmitInst1Src(psState, ProgramExitBlock(psState, psFixedReg->eProgram), NULL, NULL, IMOV, &sNew,
                 &sSource);
    UseDefDropFixedRegUse(psState, psFixedReg, uReg);
    psFixedReg->auVRegNum[uReg] = sNew.uNumber;
    UseDefAddFixedRegUse(psState, psFixedReg, uReg);
}

VREGISTER *BindingRegister(COMPILER_STATE *psState, const FIXED_REG *psFixedReg, uint32_t uReg)
{
    if (psFixedReg->uRegArrayIdx != QLU_UNDEF) {
        QLU_ASSERT(psState, psFixedReg->uRegArrayIdx < psState->uNumVecArrayRegs);
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psFixedReg->uRegArrayIdx];
        QLU_ASSERT(psState, psArray != NULL);
        return &psArray->sVRegister;
    }
    VREGISTER *psVReg = GetVRegister(psState, QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg]);
    QLU_ASSERT(psState, psVReg != NULL);
    return psVReg;
}

} // namespace

void MakeFixedRegGroups(COMPILER_STATE *psState, FIXED_REG *psFixedReg,
                        const FIXED_REG *psPrevInList)
{
    QLU_ASSERT(psState, psFixedReg->uVRegType == QLU_REGTYPE_TEMP);
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
        if (NeedsCopy(psState, psFixedReg, uReg))
            CopyFixedRegInput(psState, psFixedReg, uReg);

    /* The neighbour in the program's list continues into this binding when their hardware
     * registers follow each other. */
    REGISTER_GROUP *psPrev = NULL;
    const FIXED_REG *psP = psPrevInList;
    if (psP != NULL && psP->uVRegType == QLU_REGTYPE_TEMP && psP->uConsecutiveRegsCount > 0 &&
        psP->sPReg.uType == psFixedReg->sPReg.uType && psP->eLocation == psFixedReg->eLocation &&
        psP->sPReg.uNumber != ANY_REG_NUMBER && psFixedReg->sPReg.uNumber != ANY_REG_NUMBER &&
        psP->sPReg.uNumber + psP->uConsecutiveRegsCount == psFixedReg->sPReg.uNumber) {
        bool bArrays = psP->uRegArrayIdx == QLU_UNDEF && psFixedReg->uRegArrayIdx == QLU_UNDEF;
        bool bFollow =
            psP->uRegArrayIdx != QLU_UNDEF && psP->uRegArrayIdx == psFixedReg->uRegArrayIdx &&
            psP->uRegArrayOffset + psP->uConsecutiveRegsCount == psFixedReg->uRegArrayOffset;
        if (bArrays || bFollow) {
            psPrev = FindRegisterGroup(psState, psP->auVRegNum[psP->uConsecutiveRegsCount - 1]);
            QLU_ASSERT(psState, psPrev != NULL);
        }
    }
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
        REGISTER_GROUP *psNode = FindOrCreateRegisterGroup(psState, psFixedReg->auVRegNum[uReg]);
        psNode->psFixedReg = psFixedReg;
        psNode->uFixedRegOffset = uReg;
        BindingRegister(psState, psFixedReg, uReg)->sValidHwRegisterMask =
            1u << psFixedReg->sPReg.uType;
        if (psPrev != NULL) {
            bool bLinked =
                LinkRegisterGroupNodes(psState, psPrev->uRegister, psPrev, psNode->uRegister,
                                       psNode, false, REG_GROUP_PRI_MANDATORY);
            if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT)
                QLU_ASSERT(psState, bLinked);
        }
        psPrev = psNode;
    }
}

namespace {

void MakeProgramFixedRegGroups(COMPILER_STATE *psState, uint32_t eProgram)
{
    std::vector<FIXED_REG *> apsList;
    ForEachFixedRegInTree(psState->apsProgram[eProgram],
                          [&](FIXED_REG *psFixedReg) { apsList.push_back(psFixedReg); });
    const FIXED_REG *psPrev = NULL;
    for (FIXED_REG *psFixedReg : apsList) {
        if (psFixedReg->uVRegType == QLU_REGTYPE_TEMP)
            MakeFixedRegGroups(psState, psFixedReg, psPrev);
        psPrev = psFixedReg;
    }
}

/* ---- Operand grouping, block by block ---- */

void CollectRuns(COMPILER_STATE *, const INST *, bool, const ARGUMENT_RUN *psRun, void *pvRuns)
{
    static_cast<std::vector<ARGUMENT_RUN> *>(pvRuns)->push_back(*psRun);
}

bool IsConstantArg(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_IMMEDIATE || psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT;
}

bool IsUnusedArg(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_UNUSEDSOURCE || psArg->uType == QLU_REGTYPE_UNUSEDDEST;
}

/* Whether a run of non-temporaries already names consecutive registers. */
bool ArgsAlreadyConsecutive(const ARG *asArgs, uint32_t uCount, uint32_t uAlignLog2)
{
    const ARG *psFirst = &asArgs[0];
    if (IsConstantArg(psFirst))
        return uCount == 1;
    uint32_t uAlign = 1u << uAlignLog2;
    for (uint32_t uIdx = 1; uIdx < uCount; uIdx++) {
        const ARG *psArg = &asArgs[uIdx];
        if (IsUnusedArg(psArg))
            continue;
        if (IsConstantArg(psArg) || psArg->uType != psFirst->uType)
            return false;
        if (psArg->uType == QLU_REGTYPE_REGARRAY) {
            if (psArg->uNumber != psFirst->uNumber ||
                psArg->uArrayOffset != psFirst->uArrayOffset + uIdx ||
                psArg->uArrayOffset % uAlign != uIdx % uAlign)
                return false;
        } else if (psArg->uNumber != psFirst->uNumber + uIdx ||
                   (psArg->uType == QLU_REGTYPE_SHARED &&
                    (psFirst->uNumber + uIdx) % uAlign != uIdx % uAlign)) {
            return false;
        }
    }
    return true;
}

/* Whether a run of temporaries can be linked into one group as it stands. */
bool CheckArgsConsecutive(COMPILER_STATE *psState, const ARG *asArgs, uint32_t uCount)
{
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        if (asArgs[uIdx].uType != QLU_REGTYPE_TEMP)
            return false;
        for (uint32_t uEarlier = 0; uEarlier < uIdx; uEarlier++)
            if (asArgs[uEarlier].uNumber == asArgs[uIdx].uNumber)
                return false;
        if (uIdx > 0 && !RegistersAreConsecutive(psState, &asArgs[uIdx - 1], &asArgs[uIdx],
                                                 REG_GROUP_PRI_MANDATORY))
            return false;
    }
    /* The joined group must fit the registers there are. */
    const REGISTER_GROUP *psBase = FindRegisterGroup(psState, asArgs[0].uNumber);
    if (psBase != NULL && psBase->psFixedReg != NULL)
        return true;
    uint32_t uLength = uCount;
    if (psBase != NULL) {
        for (const REGISTER_GROUP *psWalk = psBase->psPrev; psWalk != NULL; psWalk = psWalk->psPrev)
            uLength++;
        const REGISTER_GROUP *psLast = FindRegisterGroup(psState, asArgs[uCount - 1].uNumber);
        for (const REGISTER_GROUP *psWalk = psLast != NULL ? psLast->psNext : NULL; psWalk != NULL;
             psWalk = psWalk->psNext)
            uLength++;
    }
    return uLength < psState->psSAOffsets->uNumAvailableTemporaries;
}

void RestrictSingleSrcHwRegMask(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    const ARG *psArg = &psInst->asArg[uSrc];
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return;
    REGISTER_GROUP *psNode = FindRegisterGroup(psState, psArg->uNumber);
    if (psNode != NULL && psNode->psFixedReg != NULL)
        return;
    VREGISTER *psVReg = GetVRegister(psState, QLU_REGTYPE_TEMP, psArg->uNumber);
    if (psVReg == NULL)
        return;
    uint32_t uSlotMask = GetValidSrcBankMask(psState, psInst, uSrc);
    uint32_t uMask = psVReg->sValidHwRegisterMask & uSlotMask;
    if (!IsEmptyValidHwRegMask(uMask)) {
        if (psNode != NULL)
            SetGroupHwRegMask(psState, psNode, uMask);
        else
            psVReg->sValidHwRegisterMask = uMask;
        return;
    }
    ARG sOld = *psArg, sNew;
    MakeNewTempArgSameUniformity(psState, &sOld, &sNew);
    RestrictValidHwRegMask(psState, &sNew, uSlotMask);
    EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, &sNew, &sOld);
    SetSrcFromArg(psState, psInst, uSrc, &sNew);
}

/* The banks of a run of temporaries narrowed to what its slot accepts; other runs keep theirs. */
void RestrictRunHwRegMask(COMPILER_STATE *psState, INST *psInst, bool bDest,
                          const ARGUMENT_RUN *psRun)
{
    const ARG *asArgs = bDest ? &psInst->asDest[psRun->uStart] : &psInst->asArg[psRun->uStart];
    if (asArgs[0].uType != QLU_REGTYPE_TEMP)
        return;
    /* A bound register's bank is its binding's. */
    const REGISTER_GROUP *psNode = FindRegisterGroup(psState, asArgs[0].uNumber);
    if (psNode != NULL && psNode->psHead != NULL)
        for (const REGISTER_GROUP *psWalk = psNode->psHead; psWalk != NULL; psWalk = psWalk->psNext)
            if (psWalk->psFixedReg != NULL)
                return;
    RestrictOperandHwRegMask(psState, psInst, bDest, psRun->uStart, psRun->uCount);
}

void GroupRun(COMPILER_STATE *psState, INST *psInst, bool bDest, const ARGUMENT_RUN *psRun)
{
    const ARG *asArgs = bDest ? &psInst->asDest[psRun->uStart] : &psInst->asArg[psRun->uStart];
    if (asArgs[0].uType == QLU_REGTYPE_TEMP)
        MakeRegisterGroupFromArgs(psState, asArgs, psRun->uCount, REG_GROUP_PRI_MANDATORY,
                                  psRun->uSHAlignLog2);
    RestrictRunHwRegMask(psState, psInst, bDest, psRun);
}

/* Whether fresh temporaries could stand in every slot of a destination run. */
bool SlotsTakeTemporaries(COMPILER_STATE *psState, INST *psInst, const ARGUMENT_RUN *psRun)
{
    ARG sProbe = MakeNewTempArg(psState);
    uint32_t uNumber;
    uint32_t uTempMask = GetArgRegisterTypeMask(psState, &sProbe, &uNumber);
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++)
        if ((GetValidDestBankMask(psState, psInst, psRun->uStart + uIdx) & uTempMask) == 0)
            return false;
    return true;
}

void GroupDestOperands(COMPILER_STATE *psState, INST *psInst, const ARGUMENT_RUN *psRun)
{
    const ARG *asDests = &psInst->asDest[psRun->uStart];
    bool bIndexed = false;
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++)
        bIndexed |= IsDestIndexed(psState, psInst, psRun->uStart + uIdx) ||
                    asDests[uIdx].uType == QLU_REGTYPE_WHOLEARRAY;
    if (bIndexed ||
        (psInst->eOpcode == ILD &&
         CanUseArrayRangeInSlot(psState, psInst, psRun->uStart, psRun->uCount, false))) {
        FixInstBanks(psState, psInst);
        return;
    }
    bool bSlot = CanUseArgGroupInSlot(psState, psInst, true, psRun->uStart, psRun->uCount, asDests);
    if (psRun->uCount == 1 && bSlot) {
        RestrictRunHwRegMask(psState, psInst, true, psRun);
        return;
    }
    if (asDests[0].uType == QLU_REGTYPE_TEMP && bSlot &&
        CheckArgsConsecutive(psState, asDests, psRun->uCount)) {
        GroupRun(psState, psInst, true, psRun);
        return;
    }
    if (asDests[0].uType != QLU_REGTYPE_TEMP && bSlot &&
        ArgsAlreadyConsecutive(asDests, psRun->uCount, psRun->uSHAlignLog2))
        return;
    /* A single register that is not a temporary, or a slot no temporary can fill, is the bank
     * fix-up's to repair. */
    if ((psRun->uCount == 1 && asDests[0].uType != QLU_REGTYPE_TEMP) ||
        !SlotsTakeTemporaries(psState, psInst, psRun))
        return;
    /* A register bound to a hardware register keeps its binding; the bank fix-up moves it. */
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++) {
        const REGISTER_GROUP *psNode = asDests[uIdx].uType == QLU_REGTYPE_TEMP
                                           ? FindRegisterGroup(psState, asDests[uIdx].uNumber)
                                           : NULL;
        if (psNode != NULL && psNode->psFixedReg != NULL)
            return;
    }
    /* Written into fresh temporaries, then moved to where the values were going. */
    INST *psAfter = GetNextInst(psInst);
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++) {
        uint32_t uDest = psRun->uStart + uIdx;
        ARG sOld = psInst->asDest[uDest], sNew;
        MakeNewTempArgSameUniformity(psState, &sOld, &sNew);
        /* A uniform temporary may be kept to banks the slot cannot write: a plain one can. */
        uint32_t uNumber;
        if ((GetArgRegisterTypeMask(psState, &sNew, &uNumber) &
             GetValidDestBankMask(psState, psInst, uDest)) == 0)
            sNew = MakeNewTempArg(psState);
        bool bLive =
            sOld.uType != QLU_REGTYPE_UNUSEDDEST && GetLiveBytesInDest(psState, psInst, uDest) != 0;
        SetDestFromArg(psState, psInst, uDest, &sNew);
        if (bLive) {
            INST *psMove =
                EmitDestBankMove(psState, psInst->psBlock, psInst, psAfter, &sOld, &sNew);
            if (IsPredicated(psInst)) {
                CopyInstPredicate(psState, psMove, psInst);
                const ARG *psOldDest = GetOldDest(psInst, uDest);
                if (psOldDest != NULL)
                    SetOldDest(psState, psMove, 0, psOldDest);
            }
        }
        if (GetOldDest(psInst, uDest) != NULL)
            SetOldDest(psState, psInst, uDest, NULL);
    }
    GroupRun(psState, psInst, true, psRun);
}

/* Where the copy of source uSrc goes: derivatives read their copies in every instance, and a
 * loop-invariant value is copied once in front of its loop. */
void PlaceCopy(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc, CODEBLOCK **ppsBlock,
               INST **ppsBefore, bool *pbPredicate)
{
    CODEBLOCK *psBlock = psInst->psBlock;
    *ppsBlock = psBlock;
    *ppsBefore = psInst;
    *pbPredicate = true;
    const ARG *psArg = &psInst->asArg[uSrc];
    if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_QUAD_DEPENDENT) != 0 &&
        !psBlock->bUniformPred) {
        *pbPredicate = false;
        INST *psDef = psArg->uType == QLU_REGTYPE_TEMP ? GetArgDefInst(psState, psArg, NULL) : NULL;
        if (psDef != NULL && psDef->psBlock != NULL &&
            psDef->psBlock->psOwner == psBlock->psOwner && psDef->eOpcode != IPHI) {
            *ppsBlock = psDef->psBlock;
            *ppsBefore = GetNextInst(psDef);
        } else {
            *ppsBlock = psBlock->psOwner->psEntry;
            *ppsBefore = GetFirstInst(*ppsBlock);
        }
        return;
    }
    CODEBLOCK *psHeader = IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
    if (psHeader != NULL && IsArgLoopInvariant(psState, psHeader, psArg)) {
        CODEBLOCK *psPreheader = GetLoopEntryPredecessor(psHeader);
        if (psPreheader != NULL) {
            *ppsBlock = psPreheader;
            *ppsBefore = NULL;
            *pbPredicate = false;
        }
    }
}

void CopySrcGroup(COMPILER_STATE *psState, INST *psInst, const ARGUMENT_RUN *psRun)
{
    uint32_t uMask = GetValidSrcBankMask(psState, psInst, psRun->uStart);
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++) {
        uint32_t uSrc = psRun->uStart + uIdx;
        ARG sOld = psInst->asArg[uSrc];
        /* A temporary no group holds yet keeps its register when its banks suit the slot. */
        if (sOld.uType == QLU_REGTYPE_TEMP && FindRegisterGroup(psState, sOld.uNumber) == NULL) {
            bool bRepeat = false;
            for (uint32_t uEarlier = 0; uEarlier < uIdx; uEarlier++)
                bRepeat |= EqualArgs(&psInst->asArg[psRun->uStart + uEarlier], &sOld);
            uint32_t uNumber;
            uint32_t uTypes = GetArgRegisterTypeMask(psState, &sOld, &uNumber);
            if (!bRepeat && (uTypes & uMask) != 0) {
                uMask &= uTypes;
                continue;
            }
        }
        ARG sNew;
        MakeNewTempArgSameUniformity(psState, &sOld, &sNew);
        if (sOld.uType == QLU_REGTYPE_UNINITIALIZED) {
            INST *psUninit = EmitInst0Src(psState, psInst->psBlock, psInst, psInst, IUNINIT, &sNew);
            CopyInstPredicate(psState, psUninit, psInst);
        } else if (!IsUnusedArg(&sOld) && GetLiveChansInArg(psState, psInst, uSrc) != 0) {
            CODEBLOCK *psBlock;
            INST *psBefore;
            bool bPredicate;
            PlaceCopy(psState, psInst, uSrc, &psBlock, &psBefore, &bPredicate);
            INST *psCopy = EmitSrcBankMove(psState, psBlock, psInst, psBefore, &sNew, &sOld);
            if (bPredicate)
                CopyInstPredicate(psState, psCopy, psInst);
        }
        SetSrcFromArg(psState, psInst, uSrc, &sNew);
    }
    GroupRun(psState, psInst, false, psRun);
}

/* Constants in a slot that reads shared registers become a run of in-register constants. */
bool GroupConstantsInSharedRegisters(COMPILER_STATE *psState, INST *psInst,
                                     const ARGUMENT_RUN *psRun)
{
    if (!CanUseSrc(psState, psInst, psRun->uStart, QLU_REGTYPE_SHARED, ANY_REG_NUMBER))
        return false;
    std::vector<uint32_t> auValues(psRun->uCount);
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++) {
        const ARG *psArg = &psInst->asArg[psRun->uStart + uIdx];
        if (psArg->uType == QLU_REGTYPE_IMMEDIATE) {
            auValues[uIdx] = psArg->uNumber;
        } else if (psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT && psArg->uNumber < ISA_C_ECOUNT) {
            auValues[uIdx] = GetHardwareConstantValue(psState, psArg->uNumber);
        } else {
            return false;
        }
    }
    std::vector<ARG> asShared(psRun->uCount);
    if (!LookupInRegisterConstants(psState, auValues.data(), psRun->uCount, NULL, NULL,
                                   asShared.data()))
        return false;
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++)
        SetSrcFromArg(psState, psInst, psRun->uStart + uIdx, &asShared[uIdx]);
    if (asShared[0].uType == QLU_REGTYPE_REGARRAY) {
        for (uint32_t uIdx = 1; uIdx < psRun->uCount; uIdx++)
            QLU_ASSERT(psState, asShared[uIdx].uType == QLU_REGTYPE_REGARRAY &&
                                    asShared[uIdx].uNumber == asShared[0].uNumber &&
                                    asShared[uIdx].uArrayOffset == asShared[0].uArrayOffset + uIdx);
    }
    GroupRun(psState, psInst, false, psRun);
    return true;
}

/* A run of values the secondary program computes (constants among them) is computed there into
 * new shared registers, when constant calculations are extracted and the budget allows. */
bool GroupSecondaryValuesInSharedRegisters(COMPILER_STATE *psState, INST *psInst,
                                           const ARGUMENT_RUN *psRun)
{
    if ((psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) == 0 ||
        psState->psSecAttrProg == NULL ||
        psInst->psBlock->psOwner->psFunc->eProgram == PROGRAM_SECONDARY ||
        !CanUseSrc(psState, psInst, psRun->uStart, QLU_REGTYPE_SHARED, ANY_REG_NUMBER))
        return false;
    bool bCalculated = false;
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++) {
        const ARG *psArg = &psInst->asArg[psRun->uStart + uIdx];
        if (IsConstantArg(psArg))
            continue;
        if (!IsSecondaryProgramArg(psState, psArg))
            return false;
        bCalculated = true;
    }
    if (!bCalculated)
        return false;
    SHADD_SET sSet = {0, 0};
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++) {
        if (!SHAdd_CanAdd(psState, &sSet))
            return false;
        SHAdd_Add(psState, &sSet);
    }
    CODEBLOCK *psExit = psState->psSecAttrProg->sCfg.psExit;
    QLU_ASSERT(psState, psExit != NULL);
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++) {
        uint32_t uSrc = psRun->uStart + uIdx;
        ARG sValue = psInst->asArg[uSrc], sShared;
        SHAdd_NewSharedTemp(psState, &sSet, &sShared);
        EmitInst1Src(psState, psExit, NULL, NULL, IMOV, &sShared, &sValue);
        SetSrcFromArg(psState, psInst, uSrc, &sShared);
    }
    QLU_ASSERT(psState, sSet.uNewSHCount == 0 && sSet.uNewCCResultCount == 0);
    GroupRun(psState, psInst, false, psRun);
    return true;
}

void GroupSrcRun(COMPILER_STATE *psState, INST *psInst, const ARGUMENT_RUN *psRun)
{
    if (psRun->uCount == 1) {
        RestrictSingleSrcHwRegMask(psState, psInst, psRun->uStart);
        return;
    }
    if ((psInst->eOpcode == IMOVHW && psRun->uStart == 3 &&
         psInst->u.psMovHw->eIndexType == MOVHW_INDEX_SRC) ||
        (psInst->eOpcode == IST && psRun->uStart == 12 &&
         CanUseArrayRangeInSlot(psState, psInst, psRun->uStart, psRun->uCount, true))) {
        FixInstBanks(psState, psInst);
        return;
    }
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++)
        SetBit(psInst->sArgGrouped.puVec, psRun->uStart + uIdx, true);
    const ARG *asArgs = &psInst->asArg[psRun->uStart];
    bool bGroupable = asArgs[0].uType == QLU_REGTYPE_TEMP
                          ? CheckArgsConsecutive(psState, asArgs, psRun->uCount)
                          : ArgsAlreadyConsecutive(asArgs, psRun->uCount, psRun->uSHAlignLog2);
    if (bGroupable &&
        CanUseArgGroupInSlot(psState, psInst, false, psRun->uStart, psRun->uCount, asArgs)) {
        if (asArgs[0].uType == QLU_REGTYPE_REGARRAY && psRun->uSHAlignLog2 > 0) {
            QLU_ASSERT(psState, asArgs[0].uArrayOffset % (1u << psRun->uSHAlignLog2) == 0);
            const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[asArgs[0].uNumber];
            QLU_ASSERT(psState, psArray->uRegType == QLU_REGTYPE_TEMP);
            REGISTER_GROUP *psBase = FindRegisterGroup(psState, psArray->uBaseReg);
            QLU_ASSERT(psState, psBase != NULL);
            if (psBase->uSHAlignLog2 < psRun->uSHAlignLog2)
                SetGroupAlignment(psState, psBase, psRun->uSHAlignLog2);
        }
        GroupRun(psState, psInst, false, psRun);
        return;
    }
    if (GroupConstantsInSharedRegisters(psState, psInst, psRun) ||
        GroupSecondaryValuesInSharedRegisters(psState, psInst, psRun))
        return;
    CopySrcGroup(psState, psInst, psRun);
}

void GroupInstOperands(COMPILER_STATE *psState, INST *psInst)
{
    std::vector<ARGUMENT_RUN> asRuns;
    ForEachDestRegisterGroup(psState, psInst, CollectRuns, &asRuns);
    for (const ARGUMENT_RUN &sRun : asRuns)
        GroupDestOperands(psState, psInst, &sRun);

    uint32_t eType = g_psInstDesc[psInst->eOpcode].eType;
    if (eType == QLU_INST_TYPE_MODIFIER || eType == QLU_INST_TYPE_FLTCOMPARE)
        return;
    ARGUMENT_RUNS sRuns;
    GetSrcRegisterGroups(psState, psInst, &sRuns);
    if (sRuns.uCount == 0) {
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++)
            RestrictSingleSrcHwRegMask(psState, psInst, uSrc);
        return;
    }
    for (uint32_t uRun = 0; uRun < sRuns.uCount; uRun++)
        GroupSrcRun(psState, psInst, &sRuns.asGroups[uRun]);
}

/* A local-memory write whose register the write cannot reach becomes an indexed store. */
bool ReplaceUnreachableLocalWrite(COMPILER_STATE *psState, INST *psInst)
{
    HW_REGISTER sHw = GetHWRegisterType(psState, &psInst->asDest[0]);
    if (CanUseDest(psState, psInst, 0, psInst->asDest[0].uType, sHw.eType, sHw.uNumber))
        return false;
    ARG sDest = psInst->asDest[0], sValue = psInst->asArg[0], sIndex;
    InitArg(&sIndex);
    sIndex.uType = QLU_REGTYPE_IMMEDIATE;
    sIndex.uNumber = 0;
    INST *psStore = InsertIDXRWInst(psState, psInst->psBlock, psInst, psInst, IIDXSTORE, &sDest,
                                    &sValue, &sIndex);
    if (IsPredicated(psInst)) {
        CopyInstPredicate(psState, psStore, psInst);
        const ARG *psOldDest = GetOldDest(psInst, 0);
        if (psOldDest != NULL)
            SetOldDest(psState, psStore, 0, psOldDest);
    }
    CopyInstMemDeps(psState, psInst, psStore);
    RemoveAndFreeInst(psState, psInst);
    FixInstBanks(psState, psStore);
    return true;
}

} // namespace

void GroupBlockOperands(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    INST *psNext;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
        psNext = GetNextInst(psInst);
        if (psInst->eOpcode == ILMWRITE && ReplaceUnreachableLocalWrite(psState, psInst))
            continue;
        if (psInst->eOpcode == IPSB_BLEND)
            QLU_SERVICE_NOT_BUILT(psState, "GroupBlendOperands");
        GroupInstOperands(psState, psInst);
    }
}

void SetupRegisterGroups(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, psState->psRegisterGroups == NULL);
    psState->uFlags2 |= QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
    psState->psRegisterGroups = CreateRegisterGroupIndex(psState);

    for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
        if (psArray == NULL || psArray->uRegType != QLU_REGTYPE_TEMP)
            continue;
        if (psArray->eArrayType == ARRAY_TYPE_NORMAL)
            psArray->sVRegister.sValidHwRegisterMask = kNormalArrayMask;
        REGISTER_GROUP *psPrev = NULL;
        for (uint32_t uReg = 0; uReg < psArray->uNumRegs; uReg++) {
            REGISTER_GROUP *psNode = FindOrCreateRegisterGroup(psState, psArray->uBaseReg + uReg);
            LinkMandatoryNodes(psState, psPrev, psNode);
            psPrev = psNode;
        }
    }

    MakeProgramFixedRegGroups(psState, PROGRAM_SECONDARY);
    MakeProgramFixedRegGroups(psState, PROGRAM_MAIN);
    if (psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] != NULL)
        MakeProgramFixedRegGroups(psState, PROGRAM_LOCAL_MEMORY_UPDATE);

    /* Spill code reads the scratch base as one 64-bit source: an even-aligned pair. */
    if (psState->psPrivateScratchBase != NULL) {
        const ARG *asBase = psState->psPrivateScratchBase;
        QLU_ASSERT(psState,
                   asBase[0].uType == QLU_REGTYPE_TEMP && asBase[1].uType == QLU_REGTYPE_TEMP);
        MakeRegisterGroupFromArgs(psState, asBase, 2, REG_GROUP_PRI_MANDATORY, 1);
    }

    ForEachBlockInProgram(psState, NULL, GroupBlockOperands, true, NULL);
}
