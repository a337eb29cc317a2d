/*
 * Boolean value conversion. The front end lowers boolean logic to integer
 * selects of a non-zero "true value" or 0, combined by AND, OR, XOR and NOT
 * and finally compared with zero. When the truth comes from a float
 * comparison that already yields 1.0 or 0.0, the integer select around it is
 * redundant: each connected network of such values whose members and users
 * all work on 1.0/0.0 just as well is rewritten to carry float truth values,
 * possibly negated when that is how the comparisons deliver them.
 */
#include "opt/boolconv.h"

#include <vector>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "data/smallcontainers.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/barrier_reinit.h"
#include "opt/cse.h"
#include "usedef.h"

// Does two jobs: it marks instructions queued in the work list, and later, when that list is
// empty, members that OrderByDependency has not visited yet.
#define INST_IN_WORK_LIST INST_LOCAL0
#define FLOAT32_ONE 0x3F800000u

enum {
    TRUE_VALUE_NONE = 0,
    TRUE_VALUE_SINGLE = 1,
    TRUE_VALUE_DIFFERS = 2,
};

// Facts gathered about one network while it grows from a seed. The fields on true values decide in
// IsNetworkAcceptable whether 1.0 can stand in for the integers, and bInvert steers the rewrite
// afterwards.
typedef struct _BOOL_CONTEXT {
    uint8_t bHasXor;
    uint8_t bHasAnd;
    std::vector<INST *> sConvertList;
    INST_WORK_LIST sWorkList;
    // Bitwise AND of the non-zero constants seen so far, so a set bit is one that every true value
    // has. It stays 0 when no such constant was found.
    uint32_t uTrueValueAnd;
    uint32_t eTrueValueStatus;
    // Holds the common constant while the status is TRUE_VALUE_SINGLE, and goes back to 0 once two
    // constants differ.
    uint32_t uTrueValue;
    // Set when the network is to carry 1.0 for false and 0.0 for true.
    uint8_t bInvert;
    uint8_t bSignTest;
} BOOL_CONTEXT;

// Its address serves as a non-null marker in the map of converted registers; the integer itself is
// not read.
static int s_iConverted;

bool IsNotEqualZeroTest(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IMOVC_I32 || psInst->eOpcode == IICOMPMASK32 ||
                            psInst->eOpcode == IICOMP32);
    return GetInstTestType(psState, psInst) == TEST_TYPE_NEQ &&
           IsZeroImmediateSrc(psState, &psInst->asArg[1]);
}

// Walks back through the definitions of source 0. With m = (a < b) ? 5 : 0, the test m != 0
// becomes a < b. The walk goes on only while the copied test is again an inequality with zero.
void FoldChainedZeroTests(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IMOVC_I32 || psInst->eOpcode == IICOMP32);
    while (IsNotEqualZeroTest(psState, psInst)) {
        INST *psDef = GetArgDefInstSamePredicate(psState, psInst, &psInst->asArg[0], NULL);
        if (psDef == NULL || (psDef->eOpcode != IMOVC_I32 && psDef->eOpcode != IICOMPMASK32))
            return;
        // The select must give non-zero when its test holds and 0 otherwise. For (a < b) ? 0 : 5
        // the test would have to be inverted as well as copied, so the walk stops there.
        if (psDef->eOpcode == IMOVC_I32) {
            uint32_t uTrue = 0;
            if (!IsImmediateSrc(psState, &psDef->asArg[2], &uTrue) || uTrue == 0 ||
                !IsZeroImmediateSrc(psState, &psDef->asArg[3]))
                return;
        }
        CopySrc(psState, psInst, 0, psDef, 0);
        CopySrc(psState, psInst, 1, psDef, 1);
        SetInstTestType(psState, psInst, GetInstTestType(psState, psDef));
    }
}

static void FoldChainedZeroTestsCallback(COMPILER_STATE *psState, INST *psInst, void *)
{
    FoldChainedZeroTests(psState, psInst);
}

bool IsFloatCompareSelect(COMPILER_STATE *psState, INST *psInst, bool *pbPolarity)
{
    if (!IsNotEqualZeroTest(psState, psInst))
        return false;
    INST *psDef = GetArgDefInstSamePredicate(psState, psInst, &psInst->asArg[0], NULL);
    if (psDef == NULL || psDef->eOpcode != IFCOMPBOOL)
        return false;
    uint32_t uValue2 = 0, uValue3 = 0;
    // Exactly one of the two constants must be zero: 5 and 0 or 0 and 5 pass, while 5 and 7 or 0
    // and 0 do not, as they don't tell true from false.
    if (!IsImmediateSrc(psState, &psInst->asArg[2], &uValue2) ||
        !IsImmediateSrc(psState, &psInst->asArg[3], &uValue3) || (uValue2 == 0) == (uValue3 == 0))
        return false;
    // For b ? 0 : 5 the polarity is true, because the float boolean is 1.0 just where the selected
    // value is false. For b ? 5 : 0 it is false.
    if (pbPolarity != NULL)
        *pbPolarity = uValue2 == 0;
    return true;
}

static bool IsFloatCompareSelectInContext(COMPILER_STATE *psState, const BOOL_CONTEXT *psContext,
                                          INST *psInst)
{
    bool bPolarity = false;
    return IsFloatCompareSelect(psState, psInst, &bPolarity) &&
           bPolarity == (psContext->bInvert != 0);
}

// Accounts for one value flowing into the network. A constant updates the true-value facts, and a
// register queues its defining instruction as a further member. A register without a defining
// instruction rejects the network, since its contents could not be converted.
static bool AddBoolSource(COMPILER_STATE *psState, BOOL_CONTEXT *psContext, const ARG *psArg)
{
    uint32_t uValue = 0;
    if (IsImmediateSrc(psState, psArg, &uValue)) {
        // Zero means false in both forms. It must not reach uTrueValueAnd, which it would clear
        // for good.
        if (uValue == 0)
            return true;
        switch (psContext->eTrueValueStatus) {
        case TRUE_VALUE_NONE:
            psContext->uTrueValue = uValue;
            psContext->uTrueValueAnd = uValue;
            psContext->eTrueValueStatus = TRUE_VALUE_SINGLE;
            break;
        case TRUE_VALUE_SINGLE:
            // With constants 1 and then 3 the mask stays 1, the status becomes TRUE_VALUE_DIFFERS
            // and uTrueValue drops to 0. With 1 and then 2 the mask becomes 0.
            psContext->uTrueValueAnd &= uValue;
            if (uValue != psContext->uTrueValue) {
                psContext->eTrueValueStatus = TRUE_VALUE_DIFFERS;
                psContext->uTrueValue = 0;
            }
            break;
        default:
            QLU_ASSERT(psState, psContext->eTrueValueStatus == TRUE_VALUE_DIFFERS);
            psContext->uTrueValueAnd &= uValue;
            break;
        }
        return true;
    }
    INST *psDef = GetArgDefInst(psState, psArg, NULL);
    if (psDef == NULL)
        return false;
    AppendInstToWorkList(psState, &psContext->sWorkList, psDef);
    return true;
}

static bool IsBitwiseMember(uint32_t eOpcode)
{
    return eOpcode == IAND || eOpcode == IOR || eOpcode == IXOR || eOpcode == INOT;
}

static bool IsIntTestUser(uint32_t eOpcode)
{
    switch (eOpcode) {
    case IICOMPMASK32:
    case IUCOMPMASK32:
    case IUCOMP32:
    case IICOMP32:
    case IMOVC_I32:
    case IMOVC_U32:
        return true;
    default:
        return false;
    }
}

static bool IsSignedTestUser(uint32_t eOpcode)
{
    return eOpcode == IICOMP32 || eOpcode == IICOMPMASK32 || eOpcode == IMOVC_I32;
}

// Sources from 2 on are the values chosen between, so they flow into the result; sources 0 and 1
// are only compared.
static bool IsSelectedValueUse(const INST *psUser, uint32_t uLocation)
{
    return (psUser->eOpcode == IMOVC_I32 || psUser->eOpcode == IMOVC_U32 ||
            psUser->eOpcode == IICOMPMASK32 || psUser->eOpcode == IUCOMPMASK32 ||
            psUser->eOpcode == IUCOMP32 || psUser->eOpcode == IICOMP32) &&
           uLocation >= 2;
}

/* Checks one use of a network value; false when it cannot work on float truth values. */
static bool AddBoolUse(COMPILER_STATE *psState, BOOL_CONTEXT *psContext, USEDEF *psUse,
                       bool *pbSignTest)
{
    // A value used as an old destination can live on in that instruction's result, so the
    // instruction has to join the network too.
    if (psUse->eType == USE_TYPE_OLDDEST) {
        AppendInstToWorkList(psState, &psContext->sWorkList, psUse->u.psInst);
        return true;
    }
    if (psUse->eType != USE_TYPE_SRC)
        return false;
    INST *psUser = psUse->u.psInst;
    uint32_t uLocation = psUse->uLocation;
    if (IsBitwiseMember(psUser->eOpcode)) {
        AppendInstToWorkList(psState, &psContext->sWorkList, psUser);
        return true;
    }
    if (!IsIntTestUser(psUser->eOpcode))
        return false;
    // Queuing is not yet acceptance: AddBoolInst later takes IMOVC_I32 alone among these opcodes,
    // and any other one makes the whole network fail.
    if (IsSelectedValueUse(psUser, uLocation)) {
        AppendInstToWorkList(psState, &psContext->sWorkList, psUser);
        return true;
    }
    // The other compared operand has to be zero. A comparison with, say, 5 depends on the exact
    // integer and would change its answer once the value is 1.0.
    if (uLocation > 1 || !IsZeroImmediateSrc(psState, &psUser->asArg[1 - uLocation]))
        return false;
    uint32_t eTest = GetInstTestType(psState, psUser);
    if (eTest == TEST_TYPE_EQ || eTest == TEST_TYPE_NEQ)
        return true;
    // Signed x < 0 and x >= 0 read bit 31 of x, which can tell true from false if every true value
    // has that bit. This holds with x as source 0; 0 < x is a different question.
    if (IsSignedTestUser(psUser->eOpcode) && uLocation == 0 &&
        (eTest == TEST_TYPE_GE || eTest == TEST_TYPE_LT)) {
        *pbSignTest = true;
        return true;
    }
    return false;
}

// Adds one member and spreads to its neighbours in both directions, through its sources and
// through the uses of its result. One neighbour that can't be converted rejects everything,
// because a register can't hold the integer form for some users and the float form for others.
static bool AddBoolInst(COMPILER_STATE *psState, BOOL_CONTEXT *psContext, INST *psInst)
{
    if (psInst->eOpcode == IAND)
        psContext->bHasAnd = 1;
    else if (psInst->eOpcode == IXOR)
        psContext->bHasXor = 1;
    if (IsBitwiseMember(psInst->eOpcode)) {
        for (uint32_t uSrc = 0; uSrc < psInst->uArgumentCount; uSrc++)
            if (!AddBoolSource(psState, psContext, &psInst->asArg[uSrc]))
                return false;
    } else if (psInst->eOpcode == IMOVC_I32) {
        // Just the two selected values are followed. What the select compares may be any integers
        // and need not belong to the network.
        if (!AddBoolSource(psState, psContext, &psInst->asArg[2]) ||
            !AddBoolSource(psState, psContext, &psInst->asArg[3]))
            return false;
    } else {
        return false;
    }
    QLU_ASSERT(psState, psInst->uDestCount == 1);
    if (psInst->apsOldDest[0] != NULL && !AddBoolSource(psState, psContext, psInst->apsOldDest[0]))
        return false;
    const ARG *psDest = &psInst->asDest[0];
    if (psDest->uType != QLU_REGTYPE_TEMP)
        return false;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psDest->uType, psDest->uNumber);
    bool bSignTest = false;
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse == psChain->psDef)
            continue;
        if (!AddBoolUse(psState, psContext, psUse, &bSignTest))
            return false;
    }
    if (bSignTest)
        psContext->bSignTest = 1;
    // Members are entered once. A second entry would convert the same instruction twice, and under
    // bInvert that would undo the inversion of its tests.
    QLU_ASSERT(psState, !GetBit(psInst->auFlag, INST_IN_CONVERT_LIST));
    SetBit(psInst->auFlag, INST_IN_CONVERT_LIST, true);
    psContext->sConvertList.push_back(psInst);
    return true;
}

// Unlinks the head but leaves its INST_IN_WORK_LIST bit set; the caller has to clear it.
static INST *PopWorkList(BOOL_CONTEXT *psContext)
{
    INST_WORK_LIST *psList = &psContext->sWorkList;
    INST *psInst = psList->psHead;
    if (psInst != NULL)
        IntrusiveListRemove(psList->psHead, psList->psTail, psInst, &INST::sWorkListLink);
    return psInst;
}

// Abandons a network. The bits must be cleared on queued instructions and on members alike,
// because they live in the instructions and would mislead the walk from the next seed.
static void DrainLists(BOOL_CONTEXT *psContext)
{
    for (INST *psInst = PopWorkList(psContext); psInst != NULL; psInst = PopWorkList(psContext))
        SetBit(psInst->auFlag, INST_IN_WORK_LIST, false);
    for (INST *psInst : psContext->sConvertList)
        SetBit(psInst->auFlag, INST_IN_CONVERT_LIST, false);
    psContext->sConvertList.clear();
}

// Register sources are left as they are: they come from other members, whose definitions are
// converted in the same run.
static void ConvertSrc(COMPILER_STATE *psState, BOOL_CONTEXT *psContext, INST *psInst,
                       uint32_t uSrc)
{
    ARG sArg = psInst->asArg[uSrc];
    if (!IsImmediateSrc(psState, &sArg, NULL))
        return;
    ConvertBoolImmediateToFloat(psState, &psContext->bInvert, &sArg);
    SetSrcFromArg(psState, psInst, uSrc, &sArg);
}

/* Makes psInst a move of source uKeep. */
static void MakeMoveOfSrc(COMPILER_STATE *psState, INST *psInst, uint32_t uKeep)
{
    // The kept source has to reach slot 0 before the argument count shrinks to 1, or it would be
    // cut off.
    if (uKeep != 0)
        MoveSrc(psState, psInst, 0, psInst, uKeep);
    SetOpcode(psState, psInst, IMOV);
    SetArgumentCount(psState, psInst, 1);
}

static void ConvertBitwiseMember(COMPILER_STATE *psState, BOOL_CONTEXT *psContext, INST *psInst)
{
    // With negated values De Morgan's rule applies: not (a AND b) equals (not a) OR (not b), so
    // the two opcodes trade places. XOR has no such swap, and ConvertNetworkFromSeed turns down
    // inverted networks that contain one.
    if (psContext->bInvert) {
        QLU_ASSERT(psState, psInst->eOpcode != IXOR);
        ModifyOpcode(psState, psInst, psInst->eOpcode == IAND ? IOR : IAND);
    }
    for (uint32_t uSrc = 0; uSrc < psInst->uArgumentCount; uSrc++)
        ConvertSrc(psState, psContext, psInst, uSrc);
    if (psInst->eOpcode != IAND && psInst->eOpcode != IOR)
        return;
    uint32_t uImm = 0;
    int32_t iImm = FindFirstImmediateSrc(psState, psInst, &uImm);
    if (iImm < 0)
        return;
    QLU_ASSERT(psState, uImm == FLOAT32_ONE || uImm == 0);
    /* AND with 1.0 and OR with 0.0 keep the other source; the others give the immediate. */
    bool bKeepOther = (psInst->eOpcode == IAND) == (uImm == FLOAT32_ONE);
    MakeMoveOfSrc(psState, psInst, bKeepOther ? 1u - (uint32_t)iImm : (uint32_t)iImm);
}

static bool IsConverted(RBTREE *psConverted, const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_TEMP &&
           IntermediateRegisterMapGet(psConverted, psArg->uNumber) != NULL;
}

static void ConvertSelectMember(COMPILER_STATE *psState, BOOL_CONTEXT *psContext,
                                RBTREE *psConverted, INST *psInst)
{
    // The float boolean already is the wanted value when the polarity fits. A select of the other
    // polarity stays a select with converted constants: in an inverted network b ? 5 : 0 becomes b
    // ? 0 : 1.0.
    if (IsFloatCompareSelectInContext(psState, psContext, psInst)) {
        MakeMoveOfSrc(psState, psInst, 0);
        return;
    }
    ConvertSrc(psState, psContext, psInst, 2);
    ConvertSrc(psState, psContext, psInst, 3);
    if (!IsNotEqualZeroTest(psState, psInst))
        return;
    // Here x is itself 1.0 or 0.0, so x != 0 ? 1.0 : 0.0 is just x. Without the check on x, an
    // arbitrary integer such as 7 would be passed on as a truth value.
    if (IsConverted(psConverted, &psInst->asArg[0]) &&
        IsImmediateSrcOfValue(psState, &psInst->asArg[2], FLOAT32_ONE) &&
        IsImmediateSrcOfValue(psState, &psInst->asArg[3], 0)) {
        // x != 0 ? x : y equals x | y when both are 1.0 or 0.0: x = 1.0 gives 1.0 whatever y is,
        // and x = 0.0 gives y. The value y takes over slot 1, which held the zero of the test.
        MakeMoveOfSrc(psState, psInst, 0);
    } else if (EqualArgs(&psInst->asArg[0], &psInst->asArg[2])) {
        MoveSrc(psState, psInst, 1, psInst, 3);
        SetOpcode(psState, psInst, IOR);
        // x != 0 ? y : x equals x & y on float truth values: 1.0 & y gives y, and 0.0 & y gives
        // 0.0.
        SetArgumentCount(psState, psInst, 2);
    } else if (EqualArgs(&psInst->asArg[0], &psInst->asArg[3]) && psContext->uTrueValueAnd != 0) {
        MoveSrc(psState, psInst, 1, psInst, 2);
        SetOpcode(psState, psInst, IAND);
        SetArgumentCount(psState, psInst, 2);
    }
}

/* The users of a converted value see 1.0, whose bit 31 is clear, as true: sign tests become zero
 * tests. */
static void AdjustSignTestUses(COMPILER_STATE *psState, USEDEF_CHAIN *psChain)
{
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse == psChain->psDef)
            continue;
        QLU_ASSERT(psState, psUse->eType == USE_TYPE_SRC || psUse->eType == USE_TYPE_OLDDEST);
        if (psUse->eType != USE_TYPE_SRC)
            continue;
        INST *psUser = psUse->u.psInst;
        uint32_t eOpcode = psUser->eOpcode;
        // Bitwise users and selected values are members and don't test the value, so they have no
        // test type to change.
        if (IsBitwiseMember(eOpcode) ||
            ((eOpcode == IMOVC_I32 || eOpcode == IMOVC_U32) && psUse->uLocation >= 2))
            continue;
        QLU_ASSERT(psState, IsIntTestUser(eOpcode));
        uint32_t eTest = GetInstTestType(psState, psUser);
        if (IsSignedTestUser(eOpcode) && eTest == TEST_TYPE_LT)
            SetInstTestType(psState, psUser, TEST_TYPE_NEQ);
        else if (IsSignedTestUser(eOpcode) && eTest == TEST_TYPE_GE)
            SetInstTestType(psState, psUser, TEST_TYPE_EQ);
        else
            QLU_ASSERT(psState, eTest == TEST_TYPE_EQ || eTest == TEST_TYPE_NEQ);
    }
}

// Flips each test of a value that is now negated, so that x != 0 becomes x == 0. Sign tests must
// have been turned into zero tests before, as the assertion on the test type demands.
static void InvertTestUses(COMPILER_STATE *psState, USEDEF_CHAIN *psChain)
{
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse == psChain->psDef)
            continue;
        QLU_ASSERT(psState, psUse->eType == USE_TYPE_SRC || psUse->eType == USE_TYPE_OLDDEST);
        if (psUse->eType != USE_TYPE_SRC)
            continue;
        INST *psUser = psUse->u.psInst;
        uint32_t eOpcode = psUser->eOpcode;
        if (IsBitwiseMember(eOpcode))
            continue;
        if (eOpcode == IMOVC_I32 || eOpcode == IMOVC_U32) {
            // In x != 0 ? x : y the same instruction appears twice in the chain, at locations 0
            // and 2. Skipping the second keeps its test from being inverted twice, which would
            // cancel out.
            if (psUse->uLocation >= 2)
                continue;
            QLU_ASSERT(psState, IsZeroImmediateSrc(psState, &psUser->asArg[1 - psUse->uLocation]));
        }
        QLU_ASSERT(psState, IsIntTestUser(eOpcode));
        uint32_t eTest = GetInstTestType(psState, psUser);
        QLU_ASSERT(psState, eTest == TEST_TYPE_EQ || eTest == TEST_TYPE_NEQ);
        InvertInstTest(psState, psUser);
    }
}

/* Producers before the members that read them: a member testing another member's value must
 * see that test already inverted before it is folded into an AND or OR. */
static void OrderByDependency(COMPILER_STATE *psState, std::vector<INST *> *papsMembers)
{
    std::vector<INST *> apsOrdered;
    std::vector<std::pair<INST *, bool>> asStack;
    for (INST *psMember : *papsMembers)
        SetBit(psMember->auFlag, INST_IN_WORK_LIST, true);
    for (size_t uIdx = papsMembers->size(); uIdx-- > 0;)
        asStack.push_back({(*papsMembers)[uIdx], false});
    while (!asStack.empty()) {
        auto sTop = asStack.back();
        asStack.pop_back();
        INST *psInst = sTop.first;
        if (sTop.second) {
            apsOrdered.push_back(psInst);
            continue;
        }
        if (!GetBit(psInst->auFlag, INST_IN_WORK_LIST))
            continue;
        // Clearing the bit before the producers are pushed makes the walk end even if members
        // depend on each other in a circle. By the end the bit is clear on every member.
        SetBit(psInst->auFlag, INST_IN_WORK_LIST, false);
        asStack.push_back({psInst, true});
        for (uint32_t uSrc = psInst->uArgumentCount; uSrc-- > 0;) {
            INST *psDef = GetArgDefInst(psState, &psInst->asArg[uSrc], NULL);
            if (psDef != NULL && GetBit(psDef->auFlag, INST_IN_WORK_LIST))
                asStack.push_back({psDef, false});
        }
        if (psInst->apsOldDest[0] != NULL) {
            INST *psDef = GetArgDefInst(psState, psInst->apsOldDest[0], NULL);
            if (psDef != NULL && GetBit(psDef->auFlag, INST_IN_WORK_LIST))
                asStack.push_back({psDef, false});
        }
    }
    *papsMembers = apsOrdered;
}

static void ConvertNetwork(COMPILER_STATE *psState, BOOL_CONTEXT *psContext, RBTREE *psConverted)
{
    std::vector<INST *> apsMembers = psContext->sConvertList;
    psContext->sConvertList.clear();
    OrderByDependency(psState, &apsMembers);
    for (INST *psInst : apsMembers) {
        QLU_ASSERT(psState, GetBit(psInst->auFlag, INST_IN_CONVERT_LIST));
        SetBit(psInst->auFlag, INST_IN_CONVERT_LIST, false);
        QLU_ASSERT(psState, psInst->uDestCount == 1 && psInst->asDest[0].uType == QLU_REGTYPE_TEMP);
        // Copied because the instruction may be freed below while its register is still needed.
        ARG sDest = psInst->asDest[0];
        IntermediateRegisterMapSet(psState, psConverted, sDest.uNumber, &s_iConverted);
        if (psInst->apsOldDest[0] != NULL && IsImmediateSrc(psState, psInst->apsOldDest[0], NULL)) {
            ARG sOld = *psInst->apsOldDest[0];
            ConvertBoolImmediateToFloat(psState, &psContext->bInvert, &sOld);
            SetOldDest(psState, psInst, 0, &sOld);
        }
        switch (psInst->eOpcode) {
        case IAND:
        case IOR:
        case IXOR:
            ConvertBitwiseMember(psState, psContext, psInst);
            break;
        case INOT:
            ModifyOpcode(psState, psInst, IXOR);
            SetArgumentCount(psState, psInst, 2);
            SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, FLOAT32_ONE);
            break;
        case IMOVC_I32:
            ConvertSelectMember(psState, psContext, psConverted, psInst);
            break;
        default:
            QLU_ASSERT(psState, false);
        }
        // The order matters: sign tests become zero tests, then inversion flips them, and only
        // then can selects that test this value turn into float selects, which accept nothing but
        // equality and inequality with zero.
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, sDest.uType, sDest.uNumber);
        if (psContext->bSignTest)
            AdjustSignTestUses(psState, psChain);
        if (psContext->bInvert)
            InvertTestUses(psState, psChain);
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse))
            if (psUse->eType == USE_TYPE_SRC && psUse->uLocation == 0 &&
                psUse->u.psInst->eOpcode == IMOVC_I32)
                ConvertIntSelectToFloatSelect(psState, psUse->u.psInst);
        // Users can read the move's source directly. A move with an old destination still brings
        // in a second value, so it is kept.
        if (psInst->eOpcode == IMOV && psInst->apsOldDest[0] == NULL) {
            ARG sSrc = psInst->asArg[0];
            ReplaceAllUsesOfRegister(psState, &sDest, &sSrc, &psInst->sSrcPosition, NULL);
            PropagateSrcDefSetToSourceDef(psState, psInst);
            RemoveAndFreeInst(psState, psInst);
        }
    }
}

static bool IsFloatResultDef(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    INST *psDef = GetSrcDefInst(psState, psInst, uSrc, NULL);
    if (psDef == NULL)
        return false;
    uint32_t eType = g_psInstDesc[psDef->eOpcode].eType;
    return eType == g_psInstDesc[IFADD].eType || eType == QLU_INST_TYPE_SMP ||
           eType == QLU_INST_TYPE_SINCOS || eType == QLU_INST_TYPE_AF32;
}

static bool IsLowPrecisionValue(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    INST *psDef = GetSrcDefInst(psState, psInst, uSrc, NULL);
    if (psDef == NULL)
        return false;
    if (GetBit(psDef->auFlag, INST_LOWP))
        return true;
    return g_psInstDesc[psDef->eOpcode].eType == QLU_INST_TYPE_SMP && psDef->u.psSmp->bF16Result;
}

// Changes the opcode when the select tests against zero and at least one selected value comes from
// a float-producing instruction. Otherwise the instruction stays untouched, so callers may try it
// on any IMOVC_I32.
void ConvertIntSelectToFloatSelect(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IMOVC_I32);
    uint32_t eTest = GetInstTestType(psState, psInst);
    if ((eTest != TEST_TYPE_EQ && eTest != TEST_TYPE_NEQ) ||
        !IsZeroImmediateSrc(psState, &psInst->asArg[1]))
        return;
    if (!IsFloatResultDef(psState, psInst, 2) && !IsFloatResultDef(psState, psInst, 3))
        return;
    // Both selected values must be low precision before the result may be marked so; one
    // full-precision value is enough to prevent it.
    bool bLowp = IsLowPrecisionValue(psState, psInst, 2) && IsLowPrecisionValue(psState, psInst, 3);
    SetOpcode(psState, psInst, IMOVC);
    SetInstTestType(psState, psInst, eTest);
    if (bLowp)
        SetBit(psInst->auFlag, INST_LOWP, true);
}

static bool IsNetworkAcceptable(const BOOL_CONTEXT *psContext)
{
    // True values 1 and 2 give 1 & 2 = 0, false in integers, while 1.0 & 1.0 stays true. A bit
    // common to all true values rules this out.
    if (psContext->bHasAnd && psContext->uTrueValueAnd == 0)
        return false;
    // XOR needs one single true value: 1 ^ 2 = 3 is true, but 1.0 ^ 1.0 is 0.
    if (psContext->bHasXor && psContext->eTrueValueStatus != TRUE_VALUE_SINGLE)
        return false;
    // A sign test sees a true value as negative only if bit 31 is set in all of them: 0xFFFFFFFF
    // passes, 1 does not.
    if (psContext->bSignTest && (psContext->uTrueValueAnd & 0x80000000u) == 0)
        return false;
    return !psContext->sConvertList.empty();
}

// Grows the network until the work list is empty or a member is refused, then converts all of it
// or none. No instruction is rewritten before the whole network has been accepted.
static void ConvertNetworkFromSeed(COMPILER_STATE *psState, INST *psSeed, RBTREE *psConverted)
{
    BOOL_CONTEXT sContext = {};
    bool bOk = AddBoolInst(psState, &sContext, psSeed);
    while (bOk) {
        INST *psNext = PopWorkList(&sContext);
        if (psNext == NULL)
            break;
        QLU_ASSERT(psState, GetBit(psNext->auFlag, INST_IN_WORK_LIST));
        SetBit(psNext->auFlag, INST_IN_WORK_LIST, false);
        bOk = AddBoolInst(psState, &sContext, psNext);
    }
    bool bFound = false;
    if (bOk && IsNetworkAcceptable(&sContext)) {
        // The first float comparison select sets the polarity for all members. A network without
        // any is left alone, as no integer select around a float boolean could be saved.
        for (INST *psMember : sContext.sConvertList) {
            bool bPolarity = false;
            if (psMember->eOpcode == IMOVC_I32 &&
                IsFloatCompareSelect(psState, psMember, &bPolarity)) {
                sContext.bInvert = bPolarity ? 1 : 0;
                bFound = true;
                break;
            }
        }
    }
    if (!bFound || (sContext.bHasXor && sContext.bInvert)) {
        DrainLists(&sContext);
        return;
    }
    ConvertNetwork(psState, &sContext, psConverted);
}

void ConvertBoolValuesToFloat(COMPILER_STATE *psState)
{
    // Folding first lets selects test the float boolean directly instead of through a chain of
    // integer selects, which is the form IsFloatCompareSelect recognises.
    const uint32_t aeZeroTests[] = {IMOVC_I32, IICOMP32};
    ForEachInstWithOpcodes(psState, 2, aeZeroTests, FoldChainedZeroTestsCallback, NULL);

    RBTREE *psConverted = IntermediateRegisterMapCreate(psState);
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IMOVC_I32, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter))
        ConvertNetworkFromSeed(psState, OpcodeInstIterator_Current(&sIter), psConverted);
    OpcodeInstIterator_Finalise(&sIter);
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
    // No callback is needed, because the map's values all point to the static marker and own
    // nothing.
    RBTree_DestroyWithCallback(psState, psConverted, NULL, NULL);

    // Picks up the remaining selects that test a float boolean directly, including those that
    // belong to no converted network.
    for (OpcodeInstIterator_Init(psState, IMOVC_I32, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        QLU_ASSERT(psState, psInst->eOpcode == IMOVC_I32);
        INST *psDef = GetArgDefInstSamePredicate(psState, psInst, &psInst->asArg[0], NULL);
        if (psDef != NULL && psDef->eOpcode == IFCOMPBOOL)
            ConvertIntSelectToFloatSelect(psState, psInst);
    }
    OpcodeInstIterator_Finalise(&sIter);
    ProcessUnusedDestWorkList(psState);
}
