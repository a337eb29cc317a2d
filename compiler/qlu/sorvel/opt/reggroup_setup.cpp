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
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/loopanalysis.h"
#include "compiler_state.h"
#include "frontend/icvt.h"
#include "frontend/pixel_blend.h"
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
#include "opt/psb.h"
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

/*
 * The copies made in one block, by the value they copy: a later instruction of the block that
 * reads the same values as a group can read those copies where their group holds the values in
 * the order it needs. A value's copies are forgotten once an instruction of the block writes its
 * register.
 */
typedef std::pair<uint32_t, uint32_t> COPIED_VALUE; /* register type, number */

typedef struct _CREG_MOVE {
    COPIED_VALUE sValue;
    const INST *psMove;
} CREG_MOVE;

typedef struct _EQUIV_SRC_DATA {
    std::map<COPIED_VALUE, std::vector<uint32_t>> sCopies; /* value -> copy temporaries */
    std::map<uint32_t, CREG_MOVE> sCopyOf;                 /* copy temporary -> its copy */
} EQUIV_SRC_DATA;

COPIED_VALUE CopiedValueOf(const ARG *psArg)
{
    return COPIED_VALUE(psArg->uType, psArg->uNumber);
}

/* Whether a copy of the source could stand for it: not an array element, not indexed. */
bool IsCopyableValue(COMPILER_STATE *psState, const INST *psInst, uint32_t uSrc)
{
    const ARG *psArg = &psInst->asArg[uSrc];
    return psArg->uType != QLU_REGTYPE_REGARRAY && psArg->uType != QLU_REGTYPE_WHOLEARRAY &&
           !IsUnusedArg(psArg) && psArg->uType != QLU_REGTYPE_UNINITIALIZED &&
           !IsSrcIndexed(psState, psInst, uSrc);
}

void AddCRegMoveForSource(EQUIV_SRC_DATA *psEquiv, const ARG *psValue, const INST *psMove)
{
    const ARG *psCopy = &psMove->asDest[0];
    if (psEquiv == NULL || psCopy->uType != QLU_REGTYPE_TEMP)
        return;
    psEquiv->sCopies[CopiedValueOf(psValue)].push_back(psCopy->uNumber);
    psEquiv->sCopyOf[psCopy->uNumber] = CREG_MOVE{CopiedValueOf(psValue), psMove};
}

/* psWriter wrote psDest: the copies of its old value no longer hold it, nor does the register
 * hold a copy any more (unless psWriter is the copy itself). */
void FreeCRegMoves(EQUIV_SRC_DATA *psEquiv, const INST *psWriter, const ARG *psDest)
{
    if (psDest->uType == QLU_REGTYPE_TEMP) {
        auto sCopy = psEquiv->sCopyOf.find(psDest->uNumber);
        if (sCopy != psEquiv->sCopyOf.end() && sCopy->second.psMove != psWriter) {
            std::vector<uint32_t> &auCopies = psEquiv->sCopies[sCopy->second.sValue];
            auCopies.erase(std::remove(auCopies.begin(), auCopies.end(), psDest->uNumber),
                           auCopies.end());
            psEquiv->sCopyOf.erase(sCopy);
        }
    }
    auto sAt = psEquiv->sCopies.find(CopiedValueOf(psDest));
    if (sAt == psEquiv->sCopies.end())
        return;
    for (uint32_t uCopy : sAt->second)
        psEquiv->sCopyOf.erase(uCopy);
    psEquiv->sCopies.erase(sAt);
}

/* Whether node psNode holds the value of source uSrc: it is the source's own register or one of
 * its copies. */
bool NodeHoldsSource(const EQUIV_SRC_DATA *psEquiv, const REGISTER_GROUP *psNode, const ARG *psSrc)
{
    if (psSrc->uType == QLU_REGTYPE_TEMP && psNode->uRegister == psSrc->uNumber)
        return true;
    auto sAt = psEquiv->sCopyOf.find(psNode->uRegister);
    return sAt != psEquiv->sCopyOf.end() && sAt->second.sValue == CopiedValueOf(psSrc);
}

/*
 * The registers of a group in which node psAnchor stands at position uPos and every position of
 * the run holds its source's value; false when the group has no such stretch.
 */
bool FindReusableCopyRun(const EQUIV_SRC_DATA *psEquiv, const INST *psInst,
                         const ARGUMENT_RUN *psRun, const REGISTER_GROUP *psAnchor, uint32_t uPos,
                         std::vector<ARG> *pasRegs)
{
    const REGISTER_GROUP *psNode = psAnchor;
    for (uint32_t uBack = 0; uBack < uPos; uBack++) {
        psNode = psNode->psPrev;
        if (psNode == NULL)
            return false;
    }
    pasRegs->clear();
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++, psNode = psNode->psNext) {
        const ARG *psSrc = &psInst->asArg[psRun->uStart + uIdx];
        if (psNode == NULL || !NodeHoldsSource(psEquiv, psNode, psSrc))
            return false;
        ARG sReg;
        InitArg(&sReg);
        sReg.uType = QLU_REGTYPE_TEMP;
        sReg.uNumber = psNode->uRegister;
        pasRegs->push_back(sReg);
    }
    return true;
}

/*
 * The run reads copies an earlier instruction of the block made of the same values, where one
 * group holds all of them in the run's order and the slot can read that group. Only such a
 * stretch is reused; a group that would need some of its registers given new values is left
 * alone and the run gets copies of its own.
 */
bool ReuseGroupedCopies(COMPILER_STATE *psState, EQUIV_SRC_DATA *psEquiv, INST *psInst,
                        const ARGUMENT_RUN *psRun)
{
    if (psEquiv == NULL || psRun->uSHAlignLog2 != 0)
        return false;
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++)
        if (!IsCopyableValue(psState, psInst, psRun->uStart + uIdx))
            return false;
    std::vector<ARG> asRegs;
    for (uint32_t uIdx = 0; uIdx < psRun->uCount; uIdx++) {
        const ARG *psSrc = &psInst->asArg[psRun->uStart + uIdx];
        std::vector<uint32_t> auCandidates;
        if (psSrc->uType == QLU_REGTYPE_TEMP && FindRegisterGroup(psState, psSrc->uNumber) != NULL)
            auCandidates.push_back(psSrc->uNumber);
        auto sAt = psEquiv->sCopies.find(CopiedValueOf(psSrc));
        if (sAt != psEquiv->sCopies.end())
            auCandidates.insert(auCandidates.end(), sAt->second.begin(), sAt->second.end());
        for (uint32_t uCandidate : auCandidates) {
            const REGISTER_GROUP *psAnchor = FindRegisterGroup(psState, uCandidate);
            if (psAnchor == NULL ||
                !FindReusableCopyRun(psEquiv, psInst, psRun, psAnchor, uIdx, &asRegs) ||
                !CanUseArgGroupInSlot(psState, psInst, false, psRun->uStart, psRun->uCount,
                                      asRegs.data()))
                continue;
            /* The slot must still leave the group a bank to live in. */
            const VREGISTER *psVReg = GetVRegister(psState, QLU_REGTYPE_TEMP, asRegs[0].uNumber);
            if (psVReg == NULL ||
                IsEmptyValidHwRegMask(psVReg->sValidHwRegisterMask &
                                      GetValidSrcBankMask(psState, psInst, psRun->uStart)))
                continue;
            for (uint32_t uPos = 0; uPos < psRun->uCount; uPos++)
                if (!EqualArgs(&psInst->asArg[psRun->uStart + uPos], &asRegs[uPos]))
                    SetSrcFromArg(psState, psInst, psRun->uStart + uPos, &asRegs[uPos]);
            RestrictRunHwRegMask(psState, psInst, false, psRun);
            return true;
        }
    }
    return false;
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

void CopySrcGroup(COMPILER_STATE *psState, EQUIV_SRC_DATA *psEquiv, INST *psInst,
                  const ARGUMENT_RUN *psRun)
{
    if (ReuseGroupedCopies(psState, psEquiv, psInst, psRun))
        return;
    bool bRecord = !IsPredicated(psInst);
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
            /* Only a copy right before the instruction is known to hold the value the block
             * has from there on. */
            if (bRecord && psBefore == psInst && psCopy->eOpcode == IMOV &&
                IsCopyableValue(psState, psInst, uSrc))
                AddCRegMoveForSource(psEquiv, &sOld, psCopy);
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

void GroupSrcRun(COMPILER_STATE *psState, EQUIV_SRC_DATA *psEquiv, INST *psInst,
                 const ARGUMENT_RUN *psRun)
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
    CopySrcGroup(psState, psEquiv, psInst, psRun);
}

void GroupInstOperands(COMPILER_STATE *psState, EQUIV_SRC_DATA *psEquiv, INST *psInst)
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
        GroupSrcRun(psState, psEquiv, psInst, &sRuns.asGroups[uRun]);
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

/* ---- Blends ---- */

/* The blend unit reads and writes at most this many registers per operand group. */
const uint32_t kBlendMaxGroupCount = 2u;

/* The run of uStart among the instruction's source runs, if it has one. */
const ARGUMENT_RUN *FindSrcRun(const ARGUMENT_RUNS *psRuns, uint32_t uStart)
{
    for (uint32_t uRun = 0; uRun < psRuns->uCount; uRun++)
        if (psRuns->asGroups[uRun].uStart == uStart)
            return &psRuns->asGroups[uRun];
    return NULL;
}

/* The pixel-output register an operand of a blend is bound to. */
bool BlendPixelOutputReg(COMPILER_STATE *psState, const ARG *psArg, uint32_t *puNumber)
{
    HW_REGISTER sHwReg = GetHWRegisterType(psState, psArg);
    if (sHwReg.eType != QLU_REGTYPE_PIXEL_OUTPUT || sHwReg.bAnyRegNumber)
        return false;
    *puNumber = sHwReg.uNumber;
    return true;
}

/*
 * The blend unit writes its result into the pixel-output registers it reads the destination
 * colour from, as one run: position by position the destination and the destination-colour
 * source must be the same pixel-output register, and the positions consecutive registers. A
 * simple blend of more than two channels also needs an even first register.
 */
bool BlendRegistersFit(COMPILER_STATE *psState, const INST *psInst, const ARGUMENT_RUN *psDests,
                       const ARGUMENT_RUN *psReads)
{
    uint32_t uDestCount = psDests->uCount;
    uint32_t uReadCount = psReads != NULL ? psReads->uCount : 0;
    uint32_t uPositions = uDestCount > uReadCount ? uDestCount : uReadCount;
    uint32_t uFirst = QLU_UNDEF;
    for (uint32_t uPos = 0; uPos < uPositions; uPos++) {
        const ARG *apsArgs[2] = {uPos < uDestCount ? &psInst->asDest[psDests->uStart + uPos] : NULL,
                                 uPos < uReadCount ? &psInst->asArg[psReads->uStart + uPos] : NULL};
        uint32_t uAt = QLU_UNDEF;
        for (const ARG *psArg : apsArgs) {
            if (psArg == NULL || IsUnusedArg(psArg))
                continue;
            uint32_t uNumber;
            if (!BlendPixelOutputReg(psState, psArg, &uNumber) ||
                (uAt != QLU_UNDEF && uAt != uNumber))
                return false;
            uAt = uNumber;
        }
        if (uAt == QLU_UNDEF)
            continue;
        if (uFirst == QLU_UNDEF)
            uFirst = uAt - uPos;
        else if (uAt != uFirst + uPos)
            return false;
    }
    const PSB_BLEND_PARAMS *psParams = psInst->u.psPsbBlend;
    bool bFirstOdd = uFirst == QLU_UNDEF || (uFirst % 2) != 0;
    return !(psParams->uMode == PSB_BLEND_MODE_SIMPLE && psParams->uChanCount > 2 && bFirstOdd);
}

/*
 * The blend unit reads the constant colour as a pair from its first register: a pair whose
 * first register is not needed still gets one before the second where that can be had (the
 * array element before it, a copy of the driver constant beside it, or a shared register the
 * secondary program fills).
 */
void CompleteBlendConstPair(COMPILER_STATE *psState, INST *psInst)
{
    const ARG *psFirst = &psInst->asArg[PSB_BLEND_ARG_CONST];
    const ARG *psSecond = &psInst->asArg[PSB_BLEND_ARG_CONST + 1];
    if (psInst->psBlock->psOwner->psFunc->eProgram == PROGRAM_SECONDARY ||
        (psFirst->uType != QLU_REGTYPE_UNUSEDSOURCE &&
         psFirst->uType != QLU_REGTYPE_UNINITIALIZED) ||
        psSecond->uType == QLU_REGTYPE_UNUSEDSOURCE)
        return;
    if (psSecond->uType == QLU_REGTYPE_REGARRAY) {
        if (psSecond->uArrayOffset == 0)
            return;
        ARG sBefore = *psSecond;
        sBefore.uArrayOffset--;
        SetSrcFromArg(psState, psInst, PSB_BLEND_ARG_CONST, &sBefore);
        return;
    }
    if (psSecond->uType != QLU_REGTYPE_TEMP)
        return;
    SHADD_SET sSet = {0, 0};
    SAPROG_RESULT *psResult = NULL;
    ARG sNew;
    if (FindConstCalcResult(psState, psSecond->uNumber, &psResult) &&
        psResult->psDriverConst != NULL) {
        if (!SHAdd_CanAdd(psState, &sSet))
            return;
        SHAdd_Add(psState, &sSet);
        SHAdd_NewBufferConstant(psState, &sSet, psResult->psDriverConst, &sNew);
    } else {
        const INST *psDef = GetArgDefInst(psState, psSecond, NULL);
        if (psDef == NULL || psDef->psBlock == NULL ||
            psDef->psBlock->psOwner->psFunc->eProgram != PROGRAM_SECONDARY ||
            !SHAdd_CanAdd(psState, &sSet))
            return;
        SHAdd_Add(psState, &sSet);
        SHAdd_NewSharedTemp(psState, &sSet, &sNew);
    }
    QLU_ASSERT(psState, sSet.uNewSHCount == 0 && sSet.uNewCCResultCount == 0);
    SetSrcFromArg(psState, psInst, PSB_BLEND_ARG_CONST, &sNew);
}

/*
 * Whether a blend can stay one instruction: its destination and destination-colour registers
 * fit the blend unit and its constant colour comes from uniform registers. A blend that cannot
 * is written as arithmetic instead (the caller groups that like any other code).
 */
bool KeepBlendInst(COMPILER_STATE *psState, INST *psInst)
{
    ARGUMENT_RUNS sDests, sSrcs;
    GetDestRegisterGroups(psState, psInst, &sDests);
    QLU_ASSERT(psState, sDests.uCount == 1);
    QLU_ASSERT(psState, sDests.asGroups[0].uStart == 0);
    QLU_ASSERT(psState, sDests.asGroups[0].uCount <= kBlendMaxGroupCount);
    GetSrcRegisterGroups(psState, psInst, &sSrcs);
    const ARGUMENT_RUN *psReads = FindSrcRun(&sSrcs, PSB_BLEND_ARG_POUT);
    QLU_ASSERT(psState, psReads == NULL || psReads->uCount <= kBlendMaxGroupCount);
    bool bFits = BlendRegistersFit(psState, psInst, &sDests.asGroups[0], psReads);

    const ARGUMENT_RUN *psConsts = FindSrcRun(&sSrcs, PSB_BLEND_ARG_CONST);
    if (psConsts == NULL)
        return bFits;
    QLU_ASSERT(psState, psConsts->uCount <= kBlendMaxGroupCount);
    /* A blend written as arithmetic needs no register before its constant pair. */
    if (!bFits)
        return false;
    if (psConsts->uCount == kBlendMaxGroupCount)
        CompleteBlendConstPair(psState, psInst);
    for (uint32_t uIdx = 0; uIdx < psConsts->uCount; uIdx++)
        if (!IsUniformRegister(&psInst->asArg[psConsts->uStart + uIdx]))
            return false;
    return true;
}

void ExpandBlendForGrouping(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t uMode = psInst->u.psPsbBlend->uMode;
    if (uMode != PSB_BLEND_MODE_SIMPLE && uMode != PSB_BLEND_MODE_REWRITE)
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a blend to expand of mode 1 or 3");
    ExpandPixelBlendInst(psState, psInst);
}

} // namespace

void GroupBlockOperands(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    EQUIV_SRC_DATA sEquiv;
    INST *psNext;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
        psNext = GetNextInst(psInst);
        INST *psPrev = GetPrevInst(psInst);
        if (psInst->eOpcode == IPSB_BLEND && !KeepBlendInst(psState, psInst)) {
            /* The walk goes on with the arithmetic that took the blend's place. */
            ExpandBlendForGrouping(psState, psInst);
            psNext = psPrev != NULL ? GetNextInst(psPrev) : GetFirstInst(psBlock);
            continue;
        }
        if (psInst->eOpcode != ILMWRITE || !ReplaceUnreachableLocalWrite(psState, psInst))
            GroupInstOperands(psState, &sEquiv, psInst);
        /* What the instruction and the moves made for it write is no longer what was copied. */
        for (INST *psWritten = psPrev != NULL ? GetNextInst(psPrev) : GetFirstInst(psBlock);
             psWritten != psNext; psWritten = GetNextInst(psWritten))
            for (uint32_t uDest = 0; uDest < psWritten->uDestCount; uDest++)
                FreeCRegMoves(&sEquiv, psWritten, &psWritten->asDest[uDest]);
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

    /* The driver loads an explicit buffer's packed words as one run (they are the elements of
     * one array, linked above) and its base address as one pair. */
    for (uint32_t uLayout = 0; uLayout < EXPLICIT_CONST_LAYOUT_COUNT; uLayout++) {
        const CONSTANT_BUFFER *psBuffer =
            &psState->asConstantBuffer[UF_CONSTBUFFERID_EXPLICIT_FIRST + uLayout];
        if (!psState->asExplicitConstLayout[uLayout].bHasBaseAddress ||
            psBuffer->apsBaseConst[0] == NULL)
            continue;
        QLU_ASSERT(psState, psBuffer->apsBaseConst[1] != NULL);
        ARG asBase[2];
        for (uint32_t uWord = 0; uWord < 2; uWord++)
            InitArgFromConst(psState, psBuffer->apsBaseConst[uWord], &asBase[uWord]);
        MakeRegisterGroupFromArgs(psState, asBase, 2, REG_GROUP_PRI_MANDATORY, 0);
    }

    /* Spill code reads the scratch base as one 64-bit source: an even-aligned pair. */
    if (psState->psPrivateScratchBase != NULL) {
        const ARG *asBase = psState->psPrivateScratchBase;
        QLU_ASSERT(psState,
                   asBase[0].uType == QLU_REGTYPE_TEMP && asBase[1].uType == QLU_REGTYPE_TEMP);
        MakeRegisterGroupFromArgs(psState, asBase, 2, REG_GROUP_PRI_MANDATORY, 1);
    }

    if (psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL && psState->sShader.psPS != NULL)
        GroupPointSpriteCoefficientSets(psState);

    ForEachBlockInProgram(psState, NULL, GroupBlockOperands, true, NULL);
}
