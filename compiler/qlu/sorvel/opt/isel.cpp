/*
 * The instruction selection pass. It reshapes the code towards the forms the
 * shader core executes well, as a fixed sequence of steps that each run to
 * completion: boolean networks to float truth values, test combining,
 * combining of each instruction with its one user (deepest loops first),
 * shift removal from multiplies, sub-dword index rescaling, integer folds
 * into users, comparison-result replacement, the arithmetic and bit-pattern
 * folds, select chains, predicated select chains, single-channel pack
 * combining and the sinking of move-unit moves.
 */
#include "opt/isel.h"

#include <map>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/cfgpasses.h"
#include "cfg/dominators.h"
#include "cfg/ifconvert.h"
#include "check.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "inst.h"
#include "inst_groups.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/bitpattern.h"
#include "opt/boolconv.h"
#include "opt/iselect.h"
#include "opt/moveelim.h"
#include "opt/movhw.h"
#include "opt/optpasses.h"
#include "opt/pass_services.h"
#include "opt/simplifiers.h"
#include "opt/test_combine.h"
#include "regalloc/regalloc.h"
#include "usedef.h"

/* Marker stored as the value of integer-keyed sets. */
static int s_iPresent;

// QLU_REGTYPE_DUMMY as the type of the predicate source stands for having no predicate, so the
// instruction executes unconditionally.
static bool IsUnpredicated(const INST *psInst)
{
    return psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY;
}

/* ---- Step 1: the instructions reachable from the input accumulation buffer ---- */

static void AddRegisterInstsToSet(COMPILER_STATE *psState, RBTREE *psSet, uint32_t eType,
                                  uint32_t uNumber, std::vector<INST *> *papsWork)
{
    // The chain holds the register's definition as well as its uses, so an instruction that writes
    // the register joins the set along with those that read it. A register without a chain adds
    // nothing.
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, eType, uNumber);
    if (psChain == NULL)
        return;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse->eType != DEF_TYPE_INST && psUse->eType != USE_TYPE_SRC &&
            psUse->eType != USE_TYPE_OLDDEST && psUse->eType != USE_TYPE_PREDICATE)
            continue;
        INST *psInst = psUse->u.psInst;
        // An instruction enters the work list only on its first visit. Without this test a value
        // that feeds back into itself, as through a loop phi, would keep the caller's work list
        // from ever emptying.
        if (IntermediateRegisterMapGet(psSet, psInst->uId) != NULL)
            continue;
        // The set is a map from instruction id to the address of s_iPresent. Only the pointer
        // being non-NULL matters, since the lookup above treats NULL as absent.
        IntermediateRegisterMapSet(psState, psSet, psInst->uId, &s_iPresent);
        papsWork->push_back(psInst);
    }
}

// Computes a transitive closure: it starts from the instructions on the chains of the fixed
// registers, then follows the temporaries each found instruction writes to their readers, until
// nothing new turns up. The result is NULL when the shader is not a pixel shader or has no such
// buffer, so users must accept a missing set. Otherwise the caller owns the tree and must destroy
// it.
static RBTREE *BuildAccumBufferSet(COMPILER_STATE *psState)
{
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_PIXEL || psState->sShader.psPS == NULL)
        return NULL;
    FIXED_REG *psFixedReg = psState->sShader.psPS->psInAccumBufferFixedReg;
    if (psFixedReg == NULL)
        return NULL;
    RBTREE *psSet = IntermediateRegisterMapCreate(psState);
    std::vector<INST *> apsWork;
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
        AddRegisterInstsToSet(psState, psSet, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg],
                              &apsWork);
    while (!apsWork.empty()) {
        INST *psInst = apsWork.back();
        apsWork.pop_back();
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG *psDest = &psInst->asDest[uDest];
            // Only temporaries are followed. A result written to another register type ends the
            // trace along that destination.
            if (psDest->uType == QLU_REGTYPE_TEMP)
                AddRegisterInstsToSet(psState, psSet, psDest->uType, psDest->uNumber, &apsWork);
        }
    }
    return psSet;
}

/* ---- Step 4: combining with the single user ---- */

bool IsSourceWrittenBeforeUser(COMPILER_STATE *psState, INST *psInst, INST *psUser)
{
    // The range starts after psInst, so its own writes do not count as overwriting what it reads.
    // SSA values have a single definition and cannot change in between, which is why only non-SSA
    // arguments are checked below.
    const INST *psFirst = GetNextInst(psInst);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        // An old destination supplies the value kept where the instruction does not write, so it
        // is read just like a source and must also still hold the same value at the user.
        const ARG *psOld = psInst->apsOldDest[uDest];
        if (psOld != NULL && IsNonSSAArg(psState, psInst, psOld) &&
            IsArgWrittenInRange(psState, psOld, psFirst, psUser))
            return true;
    }
    for (uint32_t uSrc = 0; uSrc < psInst->uArgumentCount; uSrc++) {
        INDEX_DETAILS sIndex;
        GetSrcIndexDetails(psState, psInst, uSrc, &sIndex);
        // A source can depend on two registers, the one it names and the one that indexes it
        // dynamically. A write to either changes what would be read further down.
        const ARG *apsRead[] = {&psInst->asArg[uSrc], sIndex.psDynIndex};
        for (const ARG *psArg : apsRead)
            if (psArg != NULL && IsNonSSAArg(psState, psInst, psArg) &&
                IsArgWrittenInRange(psState, psArg, psFirst, psUser))
                return true;
    }
    return false;
}

/* The user the combining may see psInst with; NULL when the step skips psInst. */
static INST *GetCombinableUser(COMPILER_STATE *psState, INST *psInst)
{
    // Phis are excluded on both sides of the pair: their operands belong to the incoming
    // control-flow edges, not to a position inside the block.
    if (psInst->uDestCount == 0 || psInst->eOpcode == IPHI)
        return NULL;
    const ARG *psDest = &psInst->asDest[0];
    uint32_t uSrcMask = 0, uOldDestMask = 0;
    INST *psUser =
        UseDefGetOnlyUserInst(psState, psDest->uType, psDest->uNumber, &uSrcMask, &uOldDestMask);
    // A non-zero old-destination mask means the user also keeps the value as its partial result.
    // Folding psInst into a source would not replace that read, so the pair is left alone.
    if (psUser == NULL || uOldDestMask != 0 || psUser->eOpcode == IPHI)
        return NULL;
    if (psUser->psBlock == NULL || psInst->psBlock == NULL ||
        psUser->psBlock->psOwner != psInst->psBlock->psOwner)
        return NULL;
    // The user was looked up through destination 0 only, but every destination has to be SSA. A
    // non-SSA register can have other writers, so moving its write could change which value a
    // later reader sees.
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
        if (IsNonSSAArg(psState, psInst, &psInst->asDest[uDest]))
            return NULL;
    if (psUser->psBlock == psInst->psBlock && IsSourceWrittenBeforeUser(psState, psInst, psUser))
        return NULL;
    return psUser;
}

/* Tries to remove psInst when combining left it a move; true when the walk must restart
 * because constants went into the users. */
static bool EliminateCombinedMove(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t eOpcode = psInst->eOpcode;
    if (eOpcode != IFMOV && eOpcode != IMOV && eOpcode != IMOVPRED)
        return false;
    // This is read before the elimination because the move may no longer exist afterwards. It also
    // decides whether a work list is passed: only a constant can open further arithmetic
    // simplification in the instructions that receive it.
    bool bConstant = IsImmediateSrc(psState, &psInst->asArg[0], NULL);
    WEAK_REF_LIST sWorkList = {};
    if (eOpcode == IFMOV)
        TryEliminateFMOV(psState, psInst, bConstant ? &sWorkList : NULL);
    else if (eOpcode == IMOV)
        EliminateMoveInst(psState, psInst, bConstant ? &sWorkList : NULL);
    else
        TryEliminateMOVP(psState, psInst, bConstant ? &sWorkList : NULL);
    if (!bConstant)
        return false;
    // The instructions gathered while the constant was propagated are simplified here. That can
    // rewrite or remove instructions around the caller's position, hence the restart it is told to
    // make.
    ProcessArithSimpWorkList(psState, &sWorkList, false);
    return true;
}

// Walks the block forwards and offers each instruction together with its one user to
// TryCombineInstPair. The walk is not a plain next-pointer loop, because a success can move or
// remove the current instruction. Returns true if at least one pair was combined.
bool CombineWithSingleUser(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                           SELECT_CONTEXT *psSelectContext)
{
    bool bChanged = false;
    INST *psInst = GetFirstInst(psBlock);
    while (psInst != NULL) {
        INST *psUser = GetCombinableUser(psState, psInst);
        // The predecessor is taken before combining, as it is the anchor for finding the old
        // position again once psInst has moved. NULL means psInst headed the block.
        INST *psPrev = GetPrevInst(psInst);
        if (psUser == NULL || !TryCombineInstPair(psState, psSelectContext, psInst, psUser)) {
            psInst = GetNextInst(psInst);
            continue;
        }
        bChanged = true;
        /* The combined instruction now stands where its user was: the walk goes on from where
         * it stood, so that what it now feeds is offered again. */
        if (psInst->psBlock == psBlock && EliminateCombinedMove(psState, psInst)) {
            psInst = GetFirstInst(psBlock);
            continue;
        }
        // If psInst moved away, the instruction now following psPrev is the next to visit. If
        // psInst is still there, the walk steps past it instead of offering it again. A
        // non-constant move may have been eliminated just above, so psInst is compared as a
        // pointer first and followed only when it is still found in the block.
        INST *psResume = psPrev != NULL ? GetNextInst(psPrev) : GetFirstInst(psBlock);
        psInst = psResume == psInst ? GetNextInst(psInst) : psResume;
    }
    return bChanged;
}

static void CombineBlockWithSingleUsers(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                        void *pvContext)
{
    CombineWithSingleUser(psState, psBlock, (SELECT_CONTEXT *)pvContext);
}

/* ---- Step 7: sub-dword index rescaling ---- */

/* Cache key: the index register and the factor it is divided by, so accesses of different
 * element sizes sharing an index do not share a rescaled index. */
static uint64_t RescaleKey(uint32_t uIndexReg, uint32_t uFactor)
{
    // The factor is 2 or 4, so it fits in the low eight bits and cannot run into the register
    // number above it.
    return ((uint64_t)uIndexReg << 8) | uFactor;
}

// Turns an indexed access of several small elements totalling four bytes into one dword access.
// The byte offset is index times element size, so the index has to shrink by the factor the size
// grows. This is done only when the index is a multiply by a constant divisible by that factor,
// which makes the division exact.
void RescaleSubDwordIndexes(COMPILER_STATE *psState)
{
    // The cache outlives the opcode loop, so a store can reuse the rescaled index created for a
    // load of the same index register and factor.
    std::map<uint64_t, INST *> sCache;
    const uint32_t aeOpcodes[] = {IIDXLOAD, IIDXSTORE};
    for (uint32_t eOpcode : aeOpcodes) {
        OPCODE_INST_ITERATOR sIter;
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter)) {
            INST *psInst = OpcodeInstIterator_Current(&sIter);
            QLU_ASSERT(psState, psInst->eOpcode == IIDXLOAD || psInst->eOpcode == IIDXSTORE);
            IDXRW_PARAMS *psIdx = psInst->u.psIdxRW;
            uint32_t uSize = psIdx->uCopySizeInBytes;
            // With sizes limited to 1 and 2, the product test admits just four one-byte or two
            // two-byte elements. An access with its own index operation, or with a test operation
            // other than ECOUNT, is left as it is.
            if (psIdx->eIdxOperation != ISA_MOV_IDX_OP_NONE ||
                psIdx->eTestOperation != ISA_MOV_TST_OP_ECOUNT || (uSize != 1 && uSize != 2) ||
                uSize * psIdx->uElementCount != 4 || psInst->asArg[1].uType != QLU_REGTYPE_TEMP)
                continue;
            uint32_t uFactor = 4 / uSize;
            uint64_t uKey = RescaleKey(psInst->asArg[1].uNumber, uFactor);
            auto sCached = sCache.find(uKey);
            INST *psNew = sCached != sCache.end() ? sCached->second : NULL;
            if (psNew == NULL) {
                uint32_t uDefDest = 0;
                INST *psMul =
                    GetArgDefInstSamePredicate(psState, psInst, &psInst->asArg[1], &uDefDest);
                uint32_t uK = 0;
                int32_t iImm = psMul == NULL ? -1 : FindFirstImmediateSrc(psState, psMul, &uK);
                // Example: two-byte elements give factor 2. With index = x * 6 the byte offset is
                // x * 12, and the new index x * 3 times four bytes is the same. For x * 5 the
                // remainder is 1 and the access is skipped. A saturating multiply is refused
                // because its clamped result does not scale with the constant.
                if (psMul == NULL || psMul->eOpcode != IIMUL32 || uDefDest != 0 ||
                    GetIntInstSaturate(psState, psMul) || iImm < 0 || uK % uFactor != 0)
                    continue;
                // The multiply is duplicated, not edited, because other instructions may still
                // need the unscaled product. The copy keeps only destination 0 and writes it to a
                // fresh temporary.
                psNew = DuplicateInst(psState, psMul);
                SetDestCount(psState, psNew, 1);
                ARG sTemp = MakeNewTempArg(psState);
                SetDestFromArg(psState, psNew, 0, &sTemp);
                SetSrc(psState, psNew, (uint32_t)iImm, QLU_REGTYPE_IMMEDIATE, uK / uFactor);
                InsertInstAfter(psState, psMul->psBlock, psNew, psMul);
                sCache[uKey] = psNew;
            }
            QLU_ASSERT(psState,
                       psNew->uDestCount >= 1 && psNew->asDest[0].uType == QLU_REGTYPE_TEMP);
            // The new index, the element size and the element count must change together, since
            // any one alone would address or transfer different bytes.
            SetSrcFromArg(psState, psInst, 1, &psNew->asDest[0]);
            psIdx->uCopySizeInBytes = 4;
            psIdx->uElementCount = 1;
        }
        OpcodeInstIterator_Finalise(&sIter);
    }
}

/* ---- Step 14: select chains ---- */

static bool IsSelectOpcode(uint32_t eOpcode)
{
    switch (eOpcode) {
    case IMOVC:
    case IMOVC_I8:
    case IMOVC_U8:
    case IMOVC_I16:
    case IMOVC_U16:
    case IMOVC_I32:
    case IMOVC_U32:
        return true;
    default:
        return false;
    }
}

/* The conditional move a mask comparison becomes, or IINVALID. */
static uint32_t GetSelectForMaskComparison(uint32_t eOpcode)
{
    switch (eOpcode) {
    case IUCOMPMASK8:
        return IMOVC_U8;
    case IUCOMPMASK16:
        return IMOVC_U16;
    case IUCOMPMASK32:
        return IMOVC_U32;
    case IICOMPMASK8:
        return IMOVC_I8;
    case IICOMPMASK16:
        return IMOVC_I16;
    case IICOMPMASK32:
        return IMOVC_I32;
    case IFCOMPBOOL:
        return IMOVC;
    default:
        return IINVALID;
    }
}

/* The single-use definition of a source: its only use is that source and its definition, through
 * destination 0, is predicated at least as widely as the user. */
static INST *GetSingleUseSrcDef(COMPILER_STATE *psState, INST *psUser, uint32_t uSrc)
{
    const ARG *psArg = &psUser->asArg[uSrc];
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return NULL;
    // The chain rewrite changes the defining instruction in place, so a second reader of its
    // result would see a different value.
    if (!IsSingleUseInSrc(psState, psUser, uSrc, psArg))
        return NULL;
    uint32_t uDestIdx = 0;
    INST *psDef = GetArgDefInst(psState, psArg, &uDestIdx);
    if (psDef == NULL || uDestIdx != 0 || !PredicateContains(psState, psDef, psUser))
        return NULL;
    return psDef;
}

// Handles a select that compares a value with a constant, where that value comes from a tree of
// selects and mask comparisons ending in constants. The outcome for each constant leaf is known
// now, so the leaf is replaced by the arm the select would have picked and the select itself
// becomes a plain move. A select whose source 1 is not an immediate is left alone.
static void PushSelectIntoChain(COMPILER_STATE *psState, INST *psSelect)
{
    uint32_t uConst = 0;
    if (!IsImmediateSrc(psState, &psSelect->asArg[1], &uConst))
        return;
    std::vector<INST *> apsChain;
    INST *psFirst = GetSingleUseSrcDef(psState, psSelect, 0);
    if (psFirst == NULL)
        return;
    apsChain.push_back(psFirst);
    // The vector is both the work list and the result: it grows while it is walked. Nothing is
    // modified until the whole tree has been accepted, so each early return leaves the code as it
    // was. A member is appended after the instruction that reads it, an order the rewrite below
    // depends on.
    for (size_t uIdx = 0; uIdx < apsChain.size(); uIdx++) {
        INST *psMember = apsChain[uIdx];
        if (IsSelectOpcode(psMember->eOpcode)) {
            for (uint32_t uSrc = 2; uSrc <= 3; uSrc++) {
                if (IsImmediateSrc(psState, &psMember->asArg[uSrc], NULL))
                    continue;
                INST *psDef = GetSingleUseSrcDef(psState, psMember, uSrc);
                if (psDef == NULL)
                    return;
                // A non-constant arm has to lead to another acceptable member, because the test
                // can be evaluated only on constants.
                apsChain.push_back(psDef);
            }
        } else if (GetSelectForMaskComparison(psMember->eOpcode) == IINVALID) {
            return;
        }
    }

    uint32_t eTestType = GetInstTestType(psState, psSelect);
    INST *psBefore = psSelect;
    for (INST *psMember : apsChain) {
        uint32_t eSelect = GetSelectForMaskComparison(psMember->eOpcode);
        if (eSelect != IINVALID) {
            // The test type and the low-precision flag are saved before the opcode changes and put
            // back after it, so that the new conditional move makes the same comparison.
            uint32_t eMemberTest = GetInstTestType(psState, psMember);
            bool bLowp = GetBit(psMember->auFlag, INST_LOWP);
            // A comparison yields its result implicitly, while a conditional move needs both
            // values as sources. True is 1.0 as a float for IFCOMPBOOL and all ones for the mask
            // comparisons; false is zero for both.
            uint32_t uTrue = psMember->eOpcode == IFCOMPBOOL ? 0x3F800000u : 0xFFFFFFFFu;
            SetOpcode(psState, psMember, eSelect);
            SetArgumentCount(psState, psMember, 4);
            SetSrc(psState, psMember, 2, QLU_REGTYPE_IMMEDIATE, uTrue);
            SetSrc(psState, psMember, 3, QLU_REGTYPE_IMMEDIATE, 0);
            SetInstTestType(psState, psMember, eMemberTest);
            SetBit(psMember->auFlag, INST_LOWP, bLowp);
        }
        for (uint32_t uSrc = 2; uSrc <= 3; uSrc++) {
            uint32_t uValue = 0;
            if (!IsImmediateSrc(psState, &psMember->asArg[uSrc], &uValue))
                continue;
            // Example: if the select tests for not equal to 0, a leaf of 0xFFFFFFFF passes and
            // takes the select's source 2, while a leaf of 0 fails and takes source 3.
            // Non-constant arms are skipped, as they read another member that gets the same
            // treatment.
            bool bTaken = EvaluateIntegerTest(psState, eTestType, 32, true, uValue, uConst);
            CopySrc(psState, psMember, uSrc, psSelect, bTaken ? 2 : 3);
        }
        // Members now read the select's arms, which may be defined later than the members stood,
        // so they are moved down to the select. Each goes before the one handled previously: a
        // chain A, B, C ends up as C, B, A, select, with definitions ahead of their readers.
        MoveInstBefore(psState, psMember, psBefore);
        psBefore = psMember;
    }
    // Source 0 already carries the final value, so the select shrinks to a copy of it, and the
    // elimination then tries to remove that copy.
    SetOpcode(psState, psSelect, IMOV);
    SetArgumentCount(psState, psSelect, 1);
    EliminateMoveInst(psState, psSelect, NULL);
}

void PushSelectIntoSelectChain(COMPILER_STATE *psState)
{
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IMOVC_I32, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter))
        PushSelectIntoChain(psState, OpcodeInstIterator_Current(&sIter));
    OpcodeInstIterator_Finalise(&sIter);
}

/* ---- Step 15: predicated select chains ---- */

static void ExpandPredicatedSelectChain(COMPILER_STATE *psState, INST *psSelect)
{
    // The new selects read the operands through several instructions and temporaries, so the
    // rewrite is limited to selects that touch SSA data only.
    if (IsInstReferencingNonSSAData(psState, psSelect))
        return;
    TEST_CHAIN sChain = {};
    if (!GetMaskableTestChain(psState, &psSelect->asArg[0], &sChain))
        return;
    // The predicate must have no reader besides this select, otherwise the tests would have to
    // stay for it and the new selects would only add work.
    bool bUsable = IsSingleUseInSrc(psState, psSelect, 0, &psSelect->asArg[0]);
    for (uint32_t uTest = 0; bUsable && uTest < sChain.uTestCount; uTest++) {
        // One float or 64-bit predicate comparison anywhere in the chain rules out the whole
        // expansion, since every test has to become a conditional move.
        uint32_t eOpcode = sChain.apsTestInsts[uTest]->eOpcode;
        if (eOpcode == IFCOMP || eOpcode == IUCOMP64_PRED || eOpcode == IICOMP64_PRED)
            bUsable = false;
    }
    // The tests and the chain's kind are copied out first because FreeTestChain releases the
    // chain. It is called ahead of the usability check so that both outcomes free it.
    std::vector<INST *> apsTests(sChain.apsTestInsts, sChain.apsTestInsts + sChain.uTestCount);
    bool bOr = sChain.bNegatedChain;
    FreeTestChain(psState, &sChain);
    if (!bUsable || apsTests.empty())
        return;

    INST *psLast = NULL;
    ARG sPrevious = {};
    // Builds the selects from the last test to the first, each one feeding the next. For tests A
    // and B joined by and, the first is r1 = B ? T : F, then r0 = A ? r1 : F. For or, the second
    // is r0 = A ? T : r1. The previous result therefore replaces the true arm for and, the false
    // arm for or.
    for (size_t uIdx = apsTests.size(); uIdx-- > 0;) {
        const ARG *psTrue = &psSelect->asArg[1], *psFalse = &psSelect->asArg[2];
        if (psLast != NULL) {
            if (bOr)
                psFalse = &sPrevious;
            else
                psTrue = &sPrevious;
        }
        ARG sResult = MakeNewTempArg(psState);
        psLast = ConvertCompToMOVC(psState, apsTests[uIdx], &sResult, psTrue, psFalse);
        // Each select goes directly before psSelect and so after those already placed, which puts
        // r1 ahead of the r0 that reads it.
        MoveInstBefore(psState, psLast, psSelect);
        sPrevious = sResult;
    }
    // The select built last, for the first test, holds the complete result. It takes over the
    // destination, the old destination and the predicate, which must happen before psSelect is
    // freed.
    MoveDestWithOldDest(psState, psLast, 0, psSelect, 0);
    CopyInstPredicate(psState, psLast, psSelect);
    RemoveAndFreeInst(psState, psSelect);
}

void ExpandPredicatedSelectChains(COMPILER_STATE *psState)
{
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IMOVC_PRED, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter))
        ExpandPredicatedSelectChain(psState, OpcodeInstIterator_Current(&sIter));
    OpcodeInstIterator_Finalise(&sIter);
}

/* ---- Step 17: move-unit moves ---- */

void SinkMoveUnitMoves(COMPILER_STATE *psState)
{
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IMOV_MOVUNIT, &sIter);
         OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        QLU_ASSERT(psState, psInst->eOpcode == IMOV_MOVUNIT);
        // The move is about to change blocks, so its source must hold the same value at the new
        // place. That is why non-SSA operands are refused. A predicated move is left where it is.
        if (psInst->uDestCount != 1 || psInst->asDest[0].uType != QLU_REGTYPE_TEMP ||
            IsInstReferencingNonSSAData(psState, psInst) || !IsUnpredicated(psInst))
            continue;
        USEDEF_CHAIN *psChain =
            UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, psInst->asDest[0].uNumber);
        if (psChain == NULL)
            continue;
        CFG_POINT sPoint = {};
        bool bAny = false;
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse)) {
            // The definition sits on the same chain as the uses. Counting it would pull the common
            // point back to the move itself.
            if (psUse == psChain->psDef)
                continue;
            CFG_POINT sUsePoint;
            GetUseCFGPoint(psState, psUse, &sUsePoint);
            if (bAny) {
                // The running point is both an input and the output of the call, so the input is
                // passed as a copy. After the loop sPoint dominates every use, which is what lets
                // a single move serve them all.
                CFG_POINT sSoFar = sPoint;
                NearestCommonDominatingPoint(psState, &sPoint, &sSoFar, &sUsePoint, false);
            } else {
                sPoint = sUsePoint;
            }
            bAny = true;
        }
        // A move without uses has no point to go to, and one whose common point lies in its own
        // block stays put, as this step only moves between blocks.
        if (!bAny || sPoint.psBlock == psInst->psBlock)
            continue;
        RemoveInstFromBlock(psState, psInst->psBlock, psInst);
        InsertInstAtCFGPoint(psState, &sPoint, psInst);
    }
    OpcodeInstIterator_Finalise(&sIter);
}

/* ---- The pass ---- */

static void ForEachInstOfOpcodes(COMPILER_STATE *psState, std::initializer_list<uint32_t> aeOpcodes,
                                 PFN_INST_CALLBACK pfnCallback, void *pvData)
{
    // The walker takes a count and an array pointer, so the list is copied into a vector that
    // lives for the duration of the call.
    std::vector<uint32_t> ae(aeOpcodes);
    ForEachInstWithOpcodes(psState, (uint32_t)ae.size(), ae.data(), pfnCallback, pvData);
}

static void RemoveShiftsCallback(COMPILER_STATE *psState, INST *psInst, void *pvChanged)
{
    RemoveCommonShift(psState, psInst, (bool *)pvChanged);
}

static void FoldIntArithCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    FoldAffineIntoAllUses(psState, psInst);
}

static void FoldBooleanUsesCallback(COMPILER_STATE *psState, INST *psInst, void *pvContext)
{
    FoldBooleanUses(psState, (SELECT_CONTEXT *)pvContext, psInst);
}

static void FoldReciprocalCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    FoldReciprocalOfReciprocal(psState, psInst);
}

/* The per-opcode folds the pipeline runs again once the program has its final shape (after
 * feedback placement and the phase split), one row per opcode list. */
typedef struct _ISEL_OPCODE_ROW {
    uint32_t eOpcode;
    PFN_INST_CALLBACK pfnCallback;
    bool bValueChanging; /* withheld under strict float math */
} ISEL_OPCODE_ROW;

static void FoldChainedZeroTestsCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    FoldChainedZeroTests(psState, psInst);
}

// Rows run in table order, and each covers the whole program before the next begins. A row marked
// as value-changing must be a fold that can alter float results, because that flag is all that
// keeps it out under strict math.
static const ISEL_OPCODE_ROW g_asSelectionByOpcode[] = {
    {.eOpcode = IMOVC_I32, .pfnCallback = FoldChainedZeroTestsCallback, .bValueChanging = false},
    {.eOpcode = IICOMP32, .pfnCallback = FoldChainedZeroTestsCallback, .bValueChanging = false},
    {.eOpcode = IFRCP, .pfnCallback = FoldReciprocalCallback, .bValueChanging = true},
    {.eOpcode = IIMUL32, .pfnCallback = FoldIntArithCallback, .bValueChanging = false},
    {.eOpcode = IUMUL32, .pfnCallback = FoldIntArithCallback, .bValueChanging = false},
    {.eOpcode = IIADD32, .pfnCallback = FoldIntArithCallback, .bValueChanging = false},
    {.eOpcode = IUADD32, .pfnCallback = FoldIntArithCallback, .bValueChanging = false},
};

static void LowerShuffleCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    LowerShuffle(psState, psInst);
}

void LowerShuffles(COMPILER_STATE *psState)
{
    ForEachInstWithOpcode(psState, ISHUFFLE, LowerShuffleCallback, NULL);
}

void SelectInstructionsByOpcode(COMPILER_STATE *psState)
{
    bool bStrict = (psState->uCompilerFlags2 & UF2_STRICT_FPMATH) != 0;
    for (const ISEL_OPCODE_ROW &sRow : g_asSelectionByOpcode)
        if (!(bStrict && sRow.bValueChanging))
            ForEachInstWithOpcode(psState, sRow.eOpcode, sRow.pfnCallback, NULL);
}

// Runs the steps in a fixed order, each over the whole program. The order matters: a later step
// works on the code the earlier ones leave behind, as where shift removal precedes index rescaling
// and the integer folds.
void SelectInstructions(COMPILER_STATE *psState)
{
    // One context serves both the pair combining of step 4 and the boolean folds of step 9. The
    // accumulation buffer set it carries is built once, before any rewriting, and may be NULL.
    SELECT_CONTEXT sContext = {};
    /* 1 */
    sContext.psAccumBufferInsts = BuildAccumBufferSet(psState);
    /* 2, 3 */
    ConvertBoolValuesToFloat(psState);
    CombineTests(psState);
    /* 4 */
    ForEachBlockInProgram(psState, LoopDepthOrder, CombineBlockWithSingleUsers, false, &sContext);
    // Combining can leave control flow that is due for tidying, so the graphs are cleaned before
    // the remaining steps walk the blocks.
    CleanupAllCFGs(psState);
    /* 5 */
    bool bShiftsRemoved = false;
    // All callbacks share one flag that starts out false. The simplification and move elimination
    // below are repeated only when a shift was actually removed.
    ForEachInstOfOpcodes(psState, {IIMUL32, IUMUL32, IIMAD32, IUMAD32, ISHL}, RemoveShiftsCallback,
                         &bShiftsRemoved);
    if (bShiftsRemoved) {
        SimplifyArithmetic(psState);
        EliminateMoves(psState);
    }
    /* 6 */
    ForEachBlockInProgram(psState, NULL, CombineIndexedLoads, false, NULL);
    /* 7 */
    RescaleSubDwordIndexes(psState);
    /* 8 */
    ForEachInstOfOpcodes(psState, {IIMUL32, IUMUL32, IIADD32, IUADD32, IIMAD32, IUMAD32},
                         FoldIntArithCallback, NULL);
    /* 9 */
    ForEachInstOfOpcodes(psState,
                         {IMOVC, IMOVC_I8, IMOVC_U8, IMOVC_I16, IMOVC_U16, IMOVC_I32, IMOVC_U32,
                          IFCOMPBOOL, IUCOMPMASK8, IICOMPMASK8, IUCOMPMASK16, IICOMPMASK16,
                          IUCOMPMASK32, IICOMPMASK32, IICOMP64, IUCOMP64},
                         FoldBooleanUsesCallback, &sContext);
    /* 10 to 12 */
    if ((psState->uCompilerFlags2 & UF2_STRICT_FPMATH) == 0)
        ForEachInstWithOpcode(psState, IFRCP, FoldReciprocalCallback, NULL);
    FoldPowerOfTwoWideMultiply(psState);
    FoldShiftsIntoUses(psState);
    /* 13 to 15; the float-test selects of step 13 are the range tests of the select
     * formation: low-precision interval tests become one saturate or square and a comparison */
    CombineRangeTests(psState);
    PushSelectIntoSelectChain(psState);
    // The step visits only IMOVC_PRED instructions, so it is skipped when the program contains
    // none.
    if (ProgramHasOpcode(psState, IMOVC_PRED))
        ExpandPredicatedSelectChains(psState);
    // The select rewrites above replace or free instructions that read other results. Destinations
    // left without a reader are dealt with here, before the pack combining and the sinking look at
    // the remaining uses.
    ProcessUnusedDestWorkList(psState);
    /* 16, 17 */
    CombineSingleChannelPacks(psState);
    SinkMoveUnitMoves(psState);
    /* 18 */
    if (sContext.psAccumBufferInsts != NULL)
        RBTree_DestroyWithCallback(psState, sContext.psAccumBufferInsts, NULL, NULL);
}
