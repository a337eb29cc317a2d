/*
 * The conversion driver and the walk over the instructions of one Uniflex
 * function: register files, the working program, one FUNC per entry point
 * and called label, and blocks and edges for the structured and label-based
 * control flow. Every other instruction goes to the converter of its family.
 */
#include <string.h>

#include <algorithm>
#include <vector>

#include "cfg/cfg.h"
#include "dwarf/dbginfo.h"
#include "frontend/icvt.h"
#include "frontend/uniflex_format.h"
#include "inst.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/srcposition.h"
#include "usedef.h"

namespace {

/* A block holding more instructions than this is closed before the next
 * input instruction. */
const uint32_t BLOCK_INST_LIMIT = 9999;

/* Marks a table entry whose function is being converted. */
FUNC *const FUNCTION_IN_PROGRESS = (FUNC *)1;

UF_LABEL_ENTRY *FindLabelEntry(UF_CONVERT_PROGRAM *psProg, uint32_t uLabel)
{
    UF_LABEL_ENTRY *psEnd = psProg->asLabels + psProg->uLabelCount;
    UF_LABEL_ENTRY *psEntry = std::lower_bound(
        psProg->asLabels, psEnd, uLabel,
        [](const UF_LABEL_ENTRY &sEntry, uint32_t uKey) { return sEntry.uLabel < uKey; });
    return psEntry != psEnd && psEntry->uLabel == uLabel ? psEntry : NULL;
}

/* Sorts the working program's LABEL records by number, and of a number
 * placed twice the first one first: the one a walk from the start finds,
 * and the one a lower bound finds. */
void IndexLabels(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg)
{
    uint32_t uCount = 0;
    for (const UNIFLEX_INPUT_INST *psInst = psProg->psFirstWorkingInst; psInst != NULL;
         psInst = psInst->psNext)
        uCount += psInst->eOpCode == UFOP_LABEL;
    if (uCount == 0)
        return;
    UF_LABEL_ENTRY *asLabels =
        (UF_LABEL_ENTRY *)PoolAlloc(psState, uCount * (uint32_t)sizeof(UF_LABEL_ENTRY));
    /* uFunction holds the record's position until the sort is done. */
    uint32_t uIdx = 0;
    for (UNIFLEX_INPUT_INST *psInst = psProg->psFirstWorkingInst; psInst != NULL;
         psInst = psInst->psNext) {
        if (psInst->eOpCode == UFOP_LABEL) {
            asLabels[uIdx] = {psInst->asSrc[0].uNum, uIdx, psInst};
            uIdx++;
        }
    }
    std::sort(asLabels, asLabels + uCount, [](const UF_LABEL_ENTRY &sA, const UF_LABEL_ENTRY &sB) {
        return sA.uLabel != sB.uLabel ? sA.uLabel < sB.uLabel : sA.uFunction < sB.uFunction;
    });
    for (uIdx = 0; uIdx < uCount; uIdx++)
        asLabels[uIdx].uFunction = UF_NO_FUNCTION;
    psProg->asLabels = asLabels;
    psProg->uLabelCount = uCount;
}

struct WALK {
    COMPILER_STATE *psState;
    UF_CONVERT_PROGRAM *psProg;
    FUNC *psFunc;
    const UNIFLEX_INPUT_INST **ppsInst;
    /* The function's label blocks by label, made on the first label, so that
     * a program of many labels does not scan its blocks once per label. */
    RBTREE *psLabelBlocks;
};

/*
 * GetLabelBlock through the walk's index. During the walk only this gives
 * blocks a label, one block per label, and the walk frees none of them (it
 * frees only unreached structured-flow blocks), so the index answers as the
 * scan in block order would.
 */
CODEBLOCK *LabelBlock(WALK &sWalk, uint32_t uLabel)
{
    COMPILER_STATE *psState = sWalk.psState;
    /* Label -1 is the main function's; a block with it would pass for one
     * without a label, and a jump to it for a jump to a placed block. */
    if (uLabel == QLU_UNDEF)
        QLU_ABORT(psState, UF_ERR_INVALID_PROG_STRUCT, "Invalid block label");
    if (sWalk.psLabelBlocks == NULL)
        sWalk.psLabelBlocks = IntermediateRegisterMapCreate(psState);
    CODEBLOCK *psBlock = (CODEBLOCK *)IntermediateRegisterMapGet(sWalk.psLabelBlocks, uLabel);
    if (psBlock == NULL) {
        psBlock = NewLabelBlock(psState, &sWalk.psFunc->sCfg, uLabel);
        IntermediateRegisterMapSet(psState, sWalk.psLabelBlocks, uLabel, psBlock);
    }
    return psBlock;
}

CFG *Cfg(FUNC *psFunc)
{
    return &psFunc->sCfg;
}

void SetCurrentSourcePosition(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInst)
{
    psState->sCurSrcPosition.uLine = psInst->uSrcLine;
    psState->sCurSrcPosition.uFile = psInst->uSrcPos2;
    psState->sCurSrcPosition.uColumn = psInst->uSrcPos3;
}

void SetUndefinedSourcePosition(COMPILER_STATE *psState)
{
    psState->sCurSrcPosition.uLine = QLU_UNDEF;
    psState->sCurSrcPosition.uFile = 0;
    psState->sCurSrcPosition.uColumn = 0;
}

/* A closed block ends at the current source position. */
void CloseBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    psBlock->sDebugPos.uLine = psState->sCurSrcPosition.uLine;
    psBlock->sDebugPos.uColumn = psState->sCurSrcPosition.uColumn;
    /* The debug record of the block's scope, until the debug description replaces it. */
    psBlock->sDebugPos.uExtra = psState->sCurSrcPosition.uFile;
}

void Join(COMPILER_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
    CloseBlock(psState, psFrom);
    SetBlockUncond(psState, psFrom, psTo);
}

ARG PredicateZero(COMPILER_STATE *psState)
{
    return MakeArg(psState, QLU_REGTYPE_PREDICATE, 0);
}

/* predicate 0 = (a <test> b), 32-bit integers. */
void EmitIntegerTestToPredicateZero(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psA,
                                    const ARG *psB, uint32_t uTestType)
{
    INST *psInst = AllocInst(psState, NULL);
    SetOpcode(psState, psInst, IICOMP32);
    ARG sPred = PredicateZero(psState);
    SetDestFromArg(psState, psInst, 0, &sPred);
    SetSrcFromArg(psState, psInst, 0, psA);
    SetSrcFromArg(psState, psInst, 1, psB);
    psInst->u.psIntCompare->eTestType = uTestType;
    AppendInst(psState, psBlock, psInst);
}

/* predicate 0 = (channel X of the source != 0); true when the source is
 * negated that the targets swap. */
bool EmitNonZeroTest(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psSrc)
{
    UNIFLEX_REGISTER sSrc = *psSrc;
    bool bSwap = (sSrc.byMod & UFREG_SOURCE_NEGATE) != 0;
    sSrc.byMod = (uint8_t)(sSrc.byMod & ~(UFREG_SOURCE_NEGATE | UFREG_SOURCE_ABS));
    ARG sValue, sZero;
    ConvertSourceChannel(psState, psBlock, &sSrc, 0, &sValue, false, NULL, false);
    InitArg(&sZero);
    MakeConstArg(psState, 0, &sZero);
    EmitIntegerTestToPredicateZero(psState, psBlock, &sValue, &sZero, TEST_TYPE_NEQ);
    return bSwap;
}

/* The condition a control-flow instruction puts on the current block. */
struct BRANCH_CONDITION {
    bool bConditional;
    ARG sPred;
    bool bStatic;
    CODEBLOCK *psTrue;
    CODEBLOCK *psFalse;
};

BRANCH_CONDITION GetBranchCondition(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInst,
                                    CODEBLOCK *psBlock, CODEBLOCK *psTrue, CODEBLOCK *psFalse)
{
    BRANCH_CONDITION sCond;
    sCond.bConditional = true;
    sCond.bStatic = false;
    sCond.psTrue = psTrue;
    sCond.psFalse = psFalse;
    bool bSwap = false;

    switch (psInst->eOpCode) {
    case UFOP_IFC:
    case UFOP_BREAKC: {
        uint32_t uTestType = ConvertComparisonCode(psState, psInst->asSrc[1].uNum);
        switch (psInst->asSrc[0].eFormat) {
        case UF_REGFORMAT_I32:
        case UF_REGFORMAT_U32: {
            ARG sA, sB;
            ConvertSourceChannel(psState, psBlock, &psInst->asSrc[0], 0, &sA, false, NULL, false);
            ConvertSourceChannel(psState, psBlock, &psInst->asSrc[2], 0, &sB, false, NULL, false);
            EmitIntegerTestToPredicateZero(psState, psBlock, &sA, &sB, uTestType);
            break;
        }
        case UF_REGFORMAT_F32:
        case UF_REGFORMAT_F16:
        case UF_REGFORMAT_C10:
        case UF_REGFORMAT_I16:
        case UF_REGFORMAT_U16:
            EmitInputComparison(psState, psBlock, psInst, uTestType);
            break;
        default:
            QLU_ASSERT(psState, !"a comparison format");
        }
        sCond.sPred = PredicateZero(psState);
        break;
    }
    case UFOP_IFP:
    case UFOP_BREAKP: {
        const UNIFLEX_REGISTER &sSrc = psInst->asSrc[0];
        uint32_t uChan;
        switch (sSrc.u.uSwiz) {
        case 0:
        case 0x688:
            uChan = 0;
            break;
        case 0x249:
            uChan = 1;
            break;
        case 0x492:
            uChan = 2;
            break;
        case 0x6DB:
            uChan = 3;
            break;
        default:
            QLU_ABORT(psState, UF_ERR_GENERIC, "{IF/BREAK/CALL}P with invalid swizzle.");
        }
        sCond.sPred = MakeArg(psState, QLU_REGTYPE_PREDICATE,
                              GetPredicateRegisterNumber(psState, sSrc.uNum, uChan));
        bSwap = (sSrc.byMod & UFREG_SOURCE_NEGATE) != 0;
        break;
    }
    case UFOP_GLSLLOOP:
    case UFOP_GLSLSTATICLOOP:
    case UFOP_GLSLENDLOOP:
    case UFOP_GLSLCONTINUE: {
        bool bNegate;
        GetInputPredicateArg(psState, psInst->uPredicate, 0, &sCond.sPred, &bNegate);
        if (sCond.sPred.uType == QLU_REGTYPE_DUMMY) {
            sCond.bConditional = false;
            return sCond;
        }
        bSwap = bNegate;
        sCond.bStatic = psInst->eOpCode == UFOP_GLSLSTATICLOOP;
        break;
    }
    case UFOP_BREAKNZBIT:
    case UFOP_RETNZBIT:
    case UFOP_CONTINUENZBIT:
    case UFOP_IFNZBIT:
    case UFOP_RETNZBIT_NEVERFIRST:
        bSwap = EmitNonZeroTest(psState, psBlock, &psInst->asSrc[0]);
        sCond.sPred = PredicateZero(psState);
        break;
    case UFOP_CALLNZBIT:
        bSwap = EmitNonZeroTest(psState, psBlock, &psInst->asSrc[1]);
        sCond.sPred = PredicateZero(psState);
        break;
    default:
        QLU_ASSERT(psState, !"an instruction with a branch condition");
    }
    if (bSwap) {
        sCond.psTrue = psFalse;
        sCond.psFalse = psTrue;
    }
    return sCond;
}

/* Ends psBlock with the instruction's condition, or with a jump to its
 * target; an unconditional condition frees the block it does not reach. */
void ApplyBranchCondition(WALK &sWalk, const UNIFLEX_INPUT_INST *psInst, CODEBLOCK *psBlock,
                          CODEBLOCK *psTrue, CODEBLOCK *psFalse, CODEBLOCK **ppsUnreached = NULL)
{
    COMPILER_STATE *psState = sWalk.psState;
    BRANCH_CONDITION sCond = GetBranchCondition(psState, psInst, psBlock, psTrue, psFalse);
    CloseBlock(psState, psBlock);
    if (sCond.bConditional) {
        SetBlockConditional(psState, psBlock, &sCond.sPred, sCond.psTrue, sCond.psFalse,
                            sCond.bStatic);
        return;
    }
    SetBlockUncond(psState, psBlock, psTrue);
    if (ppsUnreached != NULL && psFalse != psTrue) {
        FreeBlockIfUnreferenced(psState, psFalse);
        *ppsUnreached = NULL;
    }
}

bool ClosesConstruct(UFOP eOpCode)
{
    switch (eOpCode) {
    case UFOP_ELSE:
    case UFOP_ENDIF:
    case UFOP_LABEL:
    case UFOP_GLSLENDLOOP:
    case UFOP_GLSLLOOPTAIL:
    case UFOP_CASE:
    case UFOP_DEFAULT:
    case UFOP_ENDSWITCH:
        return true;
    default:
        return false;
    }
}

const UNIFLEX_INPUT_INST *Current(WALK &sWalk)
{
    return *sWalk.ppsInst;
}

/* The cursor must stand on an instruction; a program that ends inside a
 * construct has no closing instruction. */
void ExpectClosing(WALK &sWalk, UFOP eOpCode)
{
    QLU_ASSERT(sWalk.psState, Current(sWalk) != NULL);
    QLU_ASSERT(sWalk.psState, Current(sWalk)->eOpCode == eOpCode);
}

void Advance(WALK &sWalk)
{
    *sWalk.ppsInst = (*sWalk.ppsInst)->psNext;
}

/*
 * The walk keeps the constructs it is inside on a stack of its own rather
 * than on the caller's: a program nests as deep as its writer likes, and the
 * compile may run on a thread with a small stack. Each construct opens a
 * sequence (a then-part, a loop body, a case group) and is resumed when that
 * sequence reaches the instruction closing it, in the order the nesting
 * gives, so the blocks and edges are made as one call per sequence would.
 */
enum OPEN_STAGE { OPEN_IF_THEN, OPEN_IF_ELSE, OPEN_LOOP_BODY, OPEN_LOOP_TAIL, OPEN_SWITCH_GROUP };

struct OPEN_CONSTRUCT {
    OPEN_STAGE eStage;
    /* The targets of the sequence the construct sits in, back when it closes. */
    CODEBLOCK *psOuterBreak, *psOuterContinue;
    /* An if: its else block and the end of its then-part. */
    CODEBLOCK *psElse, *psThenEnd;
    /* A loop: header, continue block and exit. */
    CODEBLOCK *psHeader, *psContinue, *psExit;
    /* A switch: the block that switches, its end, default target and the end
     * of the last case group; the case list, in pool memory. */
    const UNIFLEX_INPUT_INST *psSwitch;
    CODEBLOCK *psSwitchBlock, *psEnd, *psDefault, *psGroupEnd;
    ARG sSelector;
    UF_REGFORMAT eSelectorFormat;
    uint32_t uMax, uNumCases, uCaseCapacity;
    uint32_t *auValues;
    CODEBLOCK **apsCaseBlocks;
};

/* Where a sequence starts: its first block and targets. */
struct SEQUENCE {
    CODEBLOCK *psBlock, *psBreakTarget, *psContinueTarget;
};

OPEN_CONSTRUCT &PushConstruct(std::vector<OPEN_CONSTRUCT> &asOpen, OPEN_STAGE eStage,
                              const SEQUENCE &sOuter)
{
    asOpen.emplace_back();
    OPEN_CONSTRUCT &sOpen = asOpen.back();
    memset(&sOpen, 0, sizeof(sOpen));
    sOpen.eStage = eStage;
    sOpen.psOuterBreak = sOuter.psBreakTarget;
    sOpen.psOuterContinue = sOuter.psContinueTarget;
    return sOpen;
}

/* Opens an if: the then-part starts. */
void OpenIf(WALK &sWalk, std::vector<OPEN_CONSTRUCT> &asOpen, const UNIFLEX_INPUT_INST *psIf,
            SEQUENCE *psSeq)
{
    COMPILER_STATE *psState = sWalk.psState;
    CODEBLOCK *psBlock = psSeq->psBlock;
    CODEBLOCK *psThen = NULL, *psElse = NULL;
    if (psBlock != NULL) {
        psThen = AllocateBlock(psState, Cfg(sWalk.psFunc));
        psElse = AllocateBlock(psState, Cfg(sWalk.psFunc));
        CODEBLOCK *psUnreached = psElse;
        ApplyBranchCondition(sWalk, psIf, psBlock, psThen, psElse, &psUnreached);
        if (psUnreached == NULL) {
            QLU_ASSERT(psState, psBlock->eType == CBTYPE_UNCOND);
            psElse = NULL;
        }
    }
    Advance(sWalk);
    PushConstruct(asOpen, OPEN_IF_THEN, *psSeq).psElse = psElse;
    psSeq->psBlock = psThen;
}

/* The then-part or the else-part of the innermost if ended in psEnd: the
 * else-part starts (true), or the if closes with its join in *ppsNext. */
bool ResumeIf(WALK &sWalk, OPEN_CONSTRUCT &sOpen, CODEBLOCK *psEnd, CODEBLOCK **ppsNext)
{
    COMPILER_STATE *psState = sWalk.psState;
    CODEBLOCK *psNext;
    if (sOpen.eStage == OPEN_IF_THEN) {
        QLU_ASSERT(psState, Current(sWalk) != NULL);
        if (Current(sWalk)->eOpCode == UFOP_ELSE) {
            Advance(sWalk);
            sOpen.eStage = OPEN_IF_ELSE;
            sOpen.psThenEnd = psEnd;
            *ppsNext = sOpen.psElse;
            return true;
        }
        if (psEnd != NULL && sOpen.psElse != NULL) {
            Join(psState, psEnd, sOpen.psElse);
            psNext = sOpen.psElse;
        } else {
            psNext = sOpen.psElse != NULL ? sOpen.psElse : psEnd;
        }
    } else {
        CODEBLOCK *psThenEnd = sOpen.psThenEnd;
        if (psThenEnd != NULL && psEnd != NULL) {
            psNext = AllocateBlock(psState, Cfg(sWalk.psFunc));
            Join(psState, psThenEnd, psNext);
            Join(psState, psEnd, psNext);
        } else {
            psNext = psThenEnd != NULL ? psThenEnd : psEnd;
        }
    }
    ExpectClosing(sWalk, UFOP_ENDIF);
    *ppsNext = psNext;
    return false;
}

/* Opens a loop: its body starts. */
void OpenLoop(WALK &sWalk, std::vector<OPEN_CONSTRUCT> &asOpen, const UNIFLEX_INPUT_INST *psLoop,
              SEQUENCE *psSeq)
{
    COMPILER_STATE *psState = sWalk.psState;
    CODEBLOCK *psHeader = NULL, *psContinue = NULL, *psExit = NULL;
    if (psSeq->psBlock != NULL) {
        psHeader = AllocateBlock(psState, Cfg(sWalk.psFunc));
        psContinue = AllocateBlock(psState, Cfg(sWalk.psFunc));
        psExit = AllocateBlock(psState, Cfg(sWalk.psFunc));
        ApplyBranchCondition(sWalk, psLoop, psSeq->psBlock, psHeader, psExit);
    }
    Advance(sWalk);
    OPEN_CONSTRUCT &sOpen = PushConstruct(asOpen, OPEN_LOOP_BODY, *psSeq);
    sOpen.psHeader = psHeader;
    sOpen.psContinue = psContinue;
    sOpen.psExit = psExit;
    *psSeq = {psHeader, psExit, psContinue};
}

/* The body or the tail of the innermost loop ended in psEnd: the tail
 * starts (true), or the loop closes and goes on in its exit. */
bool ResumeLoop(WALK &sWalk, OPEN_CONSTRUCT &sOpen, CODEBLOCK *psEnd, SEQUENCE *psSeq)
{
    COMPILER_STATE *psState = sWalk.psState;
    if (Current(sWalk) == NULL)
        QLU_ABORT(psState, UF_ERR_GENERIC, "No loop terminator.");
    CODEBLOCK *psTailEnd = psEnd;
    if (sOpen.eStage == OPEN_LOOP_BODY) {
        if (psEnd != NULL)
            Join(psState, psEnd, sOpen.psContinue);
        /* The graph counts each block's incoming edges as it is built, so a
         * continue block nothing branches to is found without a walk. */
        if (sOpen.psContinue != NULL && FreeBlockIfUnreferenced(psState, sOpen.psContinue))
            sOpen.psContinue = NULL;
        psTailEnd = sOpen.psContinue;
        if (Current(sWalk)->eOpCode == UFOP_GLSLLOOPTAIL) {
            Advance(sWalk);
            sOpen.eStage = OPEN_LOOP_TAIL;
            *psSeq = {sOpen.psContinue, sOpen.psExit, NULL};
            return true;
        }
    }
    QLU_ASSERT(psState, (*sWalk.ppsInst)->eOpCode == UFOP_GLSLENDLOOP);
    SetCurrentSourcePosition(psState, Current(sWalk));
    if (psTailEnd != NULL)
        ApplyBranchCondition(sWalk, Current(sWalk), psTailEnd, sOpen.psHeader, sOpen.psExit);
    psSeq->psBlock = sOpen.psExit;
    return false;
}

/* Opens a switch; its first case group starts from ResumeSwitch. */
void OpenSwitch(WALK &sWalk, std::vector<OPEN_CONSTRUCT> &asOpen,
                const UNIFLEX_INPUT_INST *psSwitch, const SEQUENCE &sSeq)
{
    COMPILER_STATE *psState = sWalk.psState;
    QLU_ASSERT(psState, psSwitch->eOpCode == UFOP_SWITCH);
    OPEN_CONSTRUCT &sOpen = PushConstruct(asOpen, OPEN_SWITCH_GROUP, sSeq);
    sOpen.psSwitch = psSwitch;
    sOpen.psSwitchBlock = sSeq.psBlock;
    sOpen.eSelectorFormat = psSwitch->asSrc[0].eFormat;
    sOpen.uMax = GetSelectorMaximum(sOpen.eSelectorFormat);
    if (sSeq.psBlock != NULL) {
        sOpen.psEnd = AllocateBlock(psState, Cfg(sWalk.psFunc));
        sOpen.psDefault = sOpen.psEnd;
        SOURCE_MODIFIER sMod;
        ConvertSourceChannel(psState, sSeq.psBlock, &psSwitch->asSrc[0], 2, &sOpen.sSelector, true,
                             &sMod, false);
        QLU_ASSERT(psState, !sMod.bNegate && !sMod.bAbsolute);
    }
    Advance(sWalk);
}

/* Takes the labels of the case group at the cursor into the case list. */
void TakeCaseLabels(WALK &sWalk, OPEN_CONSTRUCT &sOpen, CODEBLOCK *psCase)
{
    COMPILER_STATE *psState = sWalk.psState;
    for (; Current(sWalk) != NULL &&
           (Current(sWalk)->eOpCode == UFOP_CASE || Current(sWalk)->eOpCode == UFOP_DEFAULT);
         Advance(sWalk)) {
        const UNIFLEX_INPUT_INST *psLabel = Current(sWalk);
        SetCurrentSourcePosition(psState, psLabel);
        if (psLabel->eOpCode == UFOP_DEFAULT) {
            QLU_ASSERT(psState, sOpen.psDefault == sOpen.psEnd);
            sOpen.psDefault = psCase;
            continue;
        }
        const UNIFLEX_REGISTER &sValue = psLabel->asSrc[0];
        uint32_t uValue;
        if (sValue.eType == UFREG_TYPE_IMMEDIATE) {
            uValue = sValue.uNum;
        } else {
            QLU_ASSERT(psState, sValue.eType == UFREG_TYPE_CONST);
            bool bIsStaticConst =
                sValue.uArrayTag == UF_CONSTBUFFERID_STATIC_CONSTANTS &&
                GetStaticConstantValue(psState, sValue.uNum, UFREG_SWIZ_SELECT(sValue.u.uSwiz, 0),
                                       &uValue);
            QLU_ASSERT(psState, bIsStaticConst);
        }
        if (sOpen.psSwitchBlock == NULL || uValue > sOpen.uMax)
            continue;
        for (uint32_t uCase = 0; uCase < sOpen.uNumCases; uCase++)
            if (sOpen.auValues[uCase] == uValue)
                QLU_ABORT(psState, UF_ERR_INVALID_PROG_STRUCT, "Duplicate case label");
        if (sOpen.uNumCases == sOpen.uCaseCapacity) {
            uint32_t uOld = sOpen.uCaseCapacity, uNew = uOld == 0 ? 4 : uOld * 2;
            sOpen.auValues = (uint32_t *)PoolRealloc(psState, sOpen.auValues, uOld * 4, uNew * 4);
            sOpen.apsCaseBlocks = (CODEBLOCK **)PoolRealloc(psState, sOpen.apsCaseBlocks,
                                                            uOld * (uint32_t)sizeof(void *),
                                                            uNew * (uint32_t)sizeof(void *));
            sOpen.uCaseCapacity = uNew;
        }
        sOpen.auValues[sOpen.uNumCases] = uValue;
        sOpen.apsCaseBlocks[sOpen.uNumCases++] = psCase;
    }
}

/* The innermost switch goes on after its last case group, which ended in
 * psGroupEnd (none before the first): the next group starts (true), or the
 * switch closes and goes on in its end block. */
bool ResumeSwitch(WALK &sWalk, OPEN_CONSTRUCT &sOpen, CODEBLOCK *psGroupEnd, SEQUENCE *psSeq)
{
    COMPILER_STATE *psState = sWalk.psState;
    if (Current(sWalk) != NULL &&
        (Current(sWalk)->eOpCode == UFOP_CASE || Current(sWalk)->eOpCode == UFOP_DEFAULT)) {
        CODEBLOCK *psCase =
            sOpen.psSwitchBlock != NULL ? AllocateBlock(psState, Cfg(sWalk.psFunc)) : NULL;
        if (psGroupEnd != NULL)
            Join(psState, psGroupEnd, psCase);
        TakeCaseLabels(sWalk, sOpen, psCase);
        *psSeq = {psCase, sOpen.psEnd, sOpen.psOuterContinue};
        return true;
    }
    ExpectClosing(sWalk, UFOP_ENDSWITCH);
    SetCurrentSourcePosition(psState, Current(sWalk));
    if (psGroupEnd != NULL)
        Join(psState, psGroupEnd, sOpen.psEnd);

    CODEBLOCK *psBlock = sOpen.psSwitchBlock;
    uint32_t uNumCases = sOpen.uNumCases;
    if (psBlock != NULL) {
        SetCurrentSourcePosition(psState, sOpen.psSwitch);
        CloseBlock(psState, psBlock);
        if (uNumCases == 0) {
            SetBlockUncond(psState, psBlock, sOpen.psDefault);
        } else {
            CODEBLOCK **apsSuccs =
                (CODEBLOCK **)PoolAlloc(psState, (uNumCases + 1) * (uint32_t)sizeof(void *));
            uint32_t *auIdx = (uint32_t *)PoolAlloc(psState, uNumCases * 4);
            uint32_t *auCaseValues = (uint32_t *)PoolAlloc(psState, uNumCases * 4);
            for (uint32_t uCase = 0; uCase < uNumCases; uCase++) {
                apsSuccs[uCase] = sOpen.apsCaseBlocks[uCase];
                auIdx[uCase] = uCase;
                auCaseValues[uCase] = sOpen.auValues[uCase];
            }
            apsSuccs[uNumCases] = sOpen.psDefault;
            SetBlockSwitch(psState, psBlock, uNumCases + 1, apsSuccs, &sOpen.sSelector,
                           sOpen.eSelectorFormat, false, uNumCases, uNumCases, auCaseValues, auIdx);
            PoolFree(psState, &apsSuccs, (uNumCases + 1) * (uint32_t)sizeof(void *));
        }
        SetCurrentSourcePosition(psState, Current(sWalk));
    }
    PoolFree(psState, &sOpen.auValues, sOpen.uCaseCapacity * 4);
    PoolFree(psState, &sOpen.apsCaseBlocks, sOpen.uCaseCapacity * (uint32_t)sizeof(void *));
    psSeq->psBlock = sOpen.psEnd;
    return false;
}

/* The sequence of the innermost construct ended in psEnd, at the cursor:
 * the construct's next sequence starts in *psSeq (true), or the construct
 * closes, and the sequence it sits in goes on in psSeq->psBlock. */
bool ResumeConstruct(WALK &sWalk, std::vector<OPEN_CONSTRUCT> &asOpen, CODEBLOCK *psEnd,
                     SEQUENCE *psSeq)
{
    OPEN_CONSTRUCT &sOpen = asOpen.back();
    bool bNext;
    switch (sOpen.eStage) {
    case OPEN_IF_THEN:
    case OPEN_IF_ELSE:
        bNext = ResumeIf(sWalk, sOpen, psEnd, &psSeq->psBlock);
        break;
    case OPEN_LOOP_BODY:
    case OPEN_LOOP_TAIL:
        bNext = ResumeLoop(sWalk, sOpen, psEnd, psSeq);
        break;
    default:
        bNext = ResumeSwitch(sWalk, sOpen, psEnd, psSeq);
        break;
    }
    if (bNext)
        return true;
    psSeq->psBreakTarget = sOpen.psOuterBreak;
    psSeq->psContinueTarget = sOpen.psOuterContinue;
    asOpen.pop_back();
    return false;
}

/* The function of a label if its conversion has begun (a call back into one still being
 * converted is refused). The entry points are looked up here too, so that a call back into one
 * of them is caught like any other recursion. */
bool FindConvertedFunction(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg, uint32_t uLabel,
                           FUNC **ppsFunc)
{
    /* A label without a LABEL record has no entry: its conversion fails. */
    UF_LABEL_ENTRY *psLabel = FindLabelEntry(psProg, uLabel);
    if (psLabel == NULL || psLabel->uFunction == UF_NO_FUNCTION)
        return false;
    const UF_FUNCTION_ENTRY *psEntry = &psProg->asFunctions[psLabel->uFunction];
    /* A call back into a function still being converted: Uniflex
     * functions do not recurse. */
    if (psEntry->psFunc == FUNCTION_IN_PROGRESS)
        QLU_ABORT(psState, UF_ERR_INVALID_PROG_STRUCT, "Recursive call");
    *ppsFunc = psEntry->psFunc;
    return true;
}

/*
 * One function's conversion. A call to a function not yet converted stops the walk: the
 * callee's conversion goes on a stack of conversions, and the walk resumes at the call once it
 * is done. The callee is converted at the same point of the caller's as a nested conversion
 * would, so everything is made in the same order, but a chain of calls as deep as the program
 * likes needs no more of the thread's stack than one function.
 */
struct FUNCTION_CONVERSION {
    uint32_t uEntry; /* in psProg->asFunctions */
    FUNC *psFunc;
    SOURCE_POSITION sSavedPosition; /* the caller's, back when the function is done */
    const UNIFLEX_INPUT_INST *psCursor;
    WALK sWalk;
    SEQUENCE sSeq;
    std::vector<OPEN_CONSTRUCT> asOpen;
    /* The call waiting for its callee (NULL when none), its blocks (NULL in unreachable code)
     * and the callee's label; then the callee. */
    const UNIFLEX_INPUT_INST *psWaitingCall;
    CODEBLOCK *psCallBlock, *psAfterCall;
    uint32_t uCalleeLabel;
    FUNC *psCallee;
};

/* Ends a call once its callee is known: the sequence goes on after it. */
void FinishCall(FUNCTION_CONVERSION &sConv, FUNC *psCallee)
{
    COMPILER_STATE *psState = sConv.sWalk.psState;
    sConv.sSeq.psBlock = sConv.psAfterCall;
    sConv.psWaitingCall = NULL;
    if (sConv.psCallBlock == NULL)
        return;
    INST *psCall = AllocInst(psState, NULL);
    SetOpcode(psState, psCall, ICALL);
    SetCallTarget(psState, psCall, psCallee);
    AppendInst(psState, sConv.psCallBlock, psCall);
    CloseBlock(psState, sConv.psCallBlock);
}

/* Converts a call: false when the callee must be converted first. */
bool ConvertCall(FUNCTION_CONVERSION &sConv, const UNIFLEX_INPUT_INST *psCallInst)
{
    WALK &sWalk = sConv.sWalk;
    COMPILER_STATE *psState = sWalk.psState;
    CODEBLOCK *psBlock = sConv.sSeq.psBlock;
    QLU_ASSERT(psState, psCallInst->uPredicate == UF_PRED_NONE);
    QLU_ASSERT(psState, psCallInst->asSrc[0].eType == UFREG_TYPE_LABEL);
    CODEBLOCK *psCallBlock = NULL, *psAfter = NULL;
    if (psBlock != NULL) {
        psCallBlock = AllocateBlock(psState, Cfg(sWalk.psFunc));
        psAfter = AllocateBlock(psState, Cfg(sWalk.psFunc));
        SetBlockUncond(psState, psCallBlock, psAfter);
        if (psCallInst->eOpCode == UFOP_CALL)
            Join(psState, psBlock, psCallBlock);
        else
            ApplyBranchCondition(sWalk, psCallInst, psBlock, psCallBlock, psAfter);
    }
    sConv.psWaitingCall = psCallInst;
    sConv.psCallBlock = psCallBlock;
    sConv.psAfterCall = psAfter;
    sConv.uCalleeLabel = psCallInst->asSrc[0].uNum;
    FUNC *psCallee;
    if (!FindConvertedFunction(psState, sWalk.psProg, sConv.uCalleeLabel, &psCallee))
        return false;
    FinishCall(sConv, psCallee);
    return true;
}

/* Records the depth, coverage and stencil outputs that unreachable code
 * still writes. */
void NoteUnreachableOutputWrite(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInst)
{
    const UNIFLEX_REGISTER &sDest = psInst->sDest;
    if (g_asInputInstDesc[psInst->eOpCode].uNumDests == 0 || sDest.eType != UFREG_TYPE_PSOUTPUT ||
        sDest.u.byMask == 0)
        return;
    if (sDest.uNum == UFREG_OUTPUT_STENCILREF)
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    if (sDest.uNum >= UFREG_OUTPUT_DEPTH && sDest.uNum <= UFREG_OUTPUT_STENCILREF)
        NotePixelOutputWritten(psState, sDest.uNum);
}

bool IsControlFlow(UFOP eOpCode)
{
    switch (eOpCode) {
    case UFOP_IFC:
    case UFOP_IFP:
    case UFOP_IFNZBIT:
    case UFOP_BREAK:
    case UFOP_BREAKC:
    case UFOP_BREAKP:
    case UFOP_BREAKNZBIT:
    case UFOP_RET:
    case UFOP_RETNZBIT:
    case UFOP_RETNZBIT_NEVERFIRST:
    case UFOP_GLSLLOOP:
    case UFOP_GLSLSTATICLOOP:
    case UFOP_GLSLCONTINUE:
    case UFOP_CONTINUENZBIT:
    case UFOP_CALL:
    case UFOP_CALLNZBIT:
    case UFOP_JUMP:
    case UFOP_BRANCH:
    case UFOP_BLOCK:
    case UFOP_SWITCH:
        return true;
    default:
        return false;
    }
}

void ConvertOrdinaryInstruction(WALK &sWalk, const UNIFLEX_INPUT_INST *psInst, CODEBLOCK **ppsBlock)
{
    COMPILER_STATE *psState = sWalk.psState;
    INPUT_CONV_CONTEXT sCtx = {sWalk.psFunc, *ppsBlock, NULL};
    ConvertInstByOpcode(psState, &sCtx, psInst);
    if (sCtx.psWriteBlock != NULL) {
        Join(psState, sCtx.psBlock, sCtx.psWriteBlock);
        sCtx.psBlock = sCtx.psWriteBlock;
    }
    *ppsBlock = sCtx.psBlock;
}

/* Converts the instructions at the cursor from psBlock on, with every
 * construct they open, up to the instruction that closes the construct the
 * walk started in or the end of the program; returns the block in which
 * control continues, or none. */
/* Walks the function's instructions: true once they are all converted (the walk's last block
 * in sSeq.psBlock), false when a call waits for its callee. Called again after the callee's
 * conversion, it ends that call and goes on. */
bool WalkFunction(FUNCTION_CONVERSION &sConv)
{
    WALK &sWalk = sConv.sWalk;
    COMPILER_STATE *psState = sWalk.psState;
    CFG *psCfg = Cfg(sWalk.psFunc);
    SEQUENCE &sSeq = sConv.sSeq;
    std::vector<OPEN_CONSTRUCT> &asOpen = sConv.asOpen;
    /* The record may have moved on the stack of conversions since the last call. */
    sWalk.ppsInst = &sConv.psCursor;
    if (sConv.psWaitingCall != NULL) {
        FinishCall(sConv, sConv.psCallee);
        if (Current(sWalk) != NULL)
            Advance(sWalk);
    }

    for (;;) {
        const UNIFLEX_INPUT_INST *psInst = Current(sWalk);
        if (psInst != NULL)
            SetCurrentSourcePosition(psState, psInst);
        if (psInst == NULL || ClosesConstruct(psInst->eOpCode)) {
            /* The sequence ends: it was the function's, or the innermost
             * construct goes on with its next sequence or closes. */
            if (asOpen.empty())
                return true;
            if (ResumeConstruct(sWalk, asOpen, sSeq.psBlock, &sSeq))
                continue;
        } else {
            UFOP eOpCode = psInst->eOpCode;
            if (sSeq.psBlock == NULL && !IsControlFlow(eOpCode)) {
                switch (eOpCode) {
                case UFOP_EMIT:
                case UFOP_CUT:
                case UFOP_EMITCUT:
                case UFOP_EMIT_STREAM:
                case UFOP_CUT_STREAM:
                case UFOP_EMITCUT_STREAM:
                case UFOP_FLAT_MEMST:
                case UFOP_CSSTORE:
                    QLU_ASSERT(psState, !"an emit or store in unreachable code");
                    break;
                default:
                    NoteUnreachableOutputWrite(psState, psInst);
                    break;
                }
                Advance(sWalk);
                continue;
            }
            if (sSeq.psBlock != NULL && sSeq.psBlock->uInstCount > BLOCK_INST_LIMIT) {
                CODEBLOCK *psNext = AllocateBlock(psState, psCfg);
                Join(psState, sSeq.psBlock, psNext);
                sSeq.psBlock = psNext;
            }
            switch (eOpCode) {
            case UFOP_IFC:
            case UFOP_IFP:
            case UFOP_IFNZBIT:
                OpenIf(sWalk, asOpen, psInst, &sSeq);
                continue;
            case UFOP_BREAK:
                if (sSeq.psBlock != NULL) {
                    QLU_ASSERT(psState, sSeq.psBreakTarget != NULL);
                    Join(psState, sSeq.psBlock, sSeq.psBreakTarget);
                }
                sSeq.psBlock = NULL;
                break;
            case UFOP_BREAKC:
            case UFOP_BREAKP:
            case UFOP_BREAKNZBIT:
            case UFOP_RETNZBIT:
            case UFOP_RETNZBIT_NEVERFIRST:
            case UFOP_CONTINUENZBIT:
                if (sSeq.psBlock != NULL) {
                    CODEBLOCK *psTarget =
                        eOpCode == UFOP_CONTINUENZBIT ? sSeq.psContinueTarget
                        : (eOpCode == UFOP_RETNZBIT || eOpCode == UFOP_RETNZBIT_NEVERFIRST)
                            ? psCfg->psExit
                            : sSeq.psBreakTarget;
                    QLU_ASSERT(psState, psTarget != NULL);
                    CODEBLOCK *psNext = AllocateBlock(psState, psCfg);
                    ApplyBranchCondition(sWalk, psInst, sSeq.psBlock, psTarget, psNext);
                    sSeq.psBlock = psNext;
                }
                break;
            case UFOP_RET:
                if (sSeq.psBlock != NULL) {
                    CODEBLOCK *psExit = psCfg->psExit;
                    uint32_t uLine = psState->sCurSrcPosition.uLine;
                    if (uLine != QLU_UNDEF &&
                        (psExit->sDebugPos.uLine == BLOCK_DEBUG_LINE_UNSET ||
                         psExit->sDebugPos.uLine == QLU_UNDEF || uLine > psExit->sDebugPos.uLine))
                        CloseBlock(psState, psExit);
                    Join(psState, sSeq.psBlock, psExit);
                }
                sSeq.psBlock = NULL;
                break;
            case UFOP_GLSLLOOP:
            case UFOP_GLSLSTATICLOOP:
                OpenLoop(sWalk, asOpen, psInst, &sSeq);
                continue;
            case UFOP_GLSLCONTINUE:
                if (sSeq.psBlock != NULL) {
                    QLU_ASSERT(psState, sSeq.psContinueTarget != NULL);
                    if (psInst->uPredicate != UF_PRED_NONE) {
                        CODEBLOCK *psNext = AllocateBlock(psState, psCfg);
                        ApplyBranchCondition(sWalk, psInst, sSeq.psBlock, sSeq.psContinueTarget,
                                             psNext);
                        sSeq.psBlock = psNext;
                    } else {
                        Join(psState, sSeq.psBlock, sSeq.psContinueTarget);
                        sSeq.psBlock = NULL;
                    }
                }
                break;
            case UFOP_CALL:
            case UFOP_CALLNZBIT:
                if (!ConvertCall(sConv, psInst))
                    return false;
                break;
            case UFOP_JUMP:
                if (sSeq.psBlock != NULL) {
                    QLU_ASSERT(psState, psInst->asSrc[0].eType == UFREG_TYPE_LABEL);
                    Join(psState, sSeq.psBlock, LabelBlock(sWalk, psInst->asSrc[0].uNum));
                }
                sSeq.psBlock = NULL;
                break;
            case UFOP_BRANCH:
                if (sSeq.psBlock != NULL) {
                    ARG sValue, sZero;
                    ConvertSourceChannel(psState, sSeq.psBlock, &psInst->asSrc[0], 0, &sValue,
                                         false, NULL, false);
                    InitArg(&sZero);
                    MakeConstArg(psState, 0, &sZero);
                    EmitIntegerTestToPredicateZero(psState, sSeq.psBlock, &sValue, &sZero,
                                                   TEST_TYPE_NEQ);
                    QLU_ASSERT(psState, psInst->asSrc[1].eType == UFREG_TYPE_LABEL);
                    QLU_ASSERT(psState, psInst->asSrc[2].eType == UFREG_TYPE_LABEL);
                    ARG sPred = PredicateZero(psState);
                    CloseBlock(psState, sSeq.psBlock);
                    SetBlockConditional(psState, sSeq.psBlock, &sPred,
                                        LabelBlock(sWalk, psInst->asSrc[1].uNum),
                                        LabelBlock(sWalk, psInst->asSrc[2].uNum), false);
                }
                sSeq.psBlock = NULL;
                break;
            case UFOP_BLOCK: {
                uint32_t uInputLabel = psInst->asSrc[0].uNum;
                CODEBLOCK *psNewBlock = LabelBlock(sWalk, uInputLabel);
                QLU_ASSERT(psState, psNewBlock != NULL && psNewBlock->uInstCount == 0);
                QLU_ASSERT(psState, psNewBlock->uInputLabel == uInputLabel);
                /* A label placed twice would give one block two bodies. */
                QLU_ASSERT(psState, psNewBlock->eType == CBTYPE_UNDEFINED);
                if (sSeq.psBlock != NULL)
                    Join(psState, sSeq.psBlock, psNewBlock);
                sSeq.psBlock = psNewBlock;
                break;
            }
            case UFOP_SWITCH:
                OpenSwitch(sWalk, asOpen, psInst, sSeq);
                if (ResumeConstruct(sWalk, asOpen, NULL, &sSeq))
                    continue;
                break;
            default:
                ConvertOrdinaryInstruction(sWalk, psInst, &sSeq.psBlock);
                break;
            }
        }
        if (Current(sWalk) != NULL)
            Advance(sWalk);
    }
}

UNIFLEX_INPUT_INST *FindLabel(UF_CONVERT_PROGRAM *psProg, uint32_t uLabel)
{
    const UF_LABEL_ENTRY *psEntry = FindLabelEntry(psProg, uLabel);
    return psEntry != NULL ? psEntry->psInst : NULL;
}

/* Starts the conversion of the function at a label whose conversion has not begun. */
void BeginFunctionConversion(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg, uint32_t uLabel,
                             const char *pszName, FUNCTION_CONVERSION &sConv)
{
    UF_LABEL_ENTRY *psLabel = FindLabelEntry(psProg, uLabel);
    uint32_t uIdx = psProg->uFunctionCount;
    if (uIdx == psProg->uFunctionCapacity) {
        uint32_t uCapacity = uIdx != 0 ? 2 * uIdx : 4;
        psProg->asFunctions = (UF_FUNCTION_ENTRY *)PoolRealloc(
            psState, psProg->asFunctions, uIdx * (uint32_t)sizeof(UF_FUNCTION_ENTRY),
            uCapacity * (uint32_t)sizeof(UF_FUNCTION_ENTRY));
        psProg->uFunctionCapacity = uCapacity;
    }
    psProg->uFunctionCount++;
    if (psLabel != NULL)
        psLabel->uFunction = uIdx;
    psProg->asFunctions[uIdx].uLabel = uLabel;
    psProg->asFunctions[uIdx].psFunc = FUNCTION_IN_PROGRESS;
    sConv.uEntry = uIdx;
    sConv.sSavedPosition = psState->sCurSrcPosition;

    FUNC *psFunc = AllocFunction(psState, pszName);
    const UNIFLEX_INPUT_INST *psLabelInst = FindLabel(psProg, uLabel);
    if (psLabelInst == NULL)
        QLU_ABORT(psState, UF_ERR_INVALID_PROG_STRUCT, "Call to undefined label");
    CODEBLOCK *psFirst = AllocateBlock(psState, Cfg(psFunc));
    psFunc->sCfg.psEntry = psFirst;
    if (psState->psDwarfState != NULL)
        AddSrcFunction(psState, uLabel, psLabelInst, psFunc);

    if (uLabel == UF_LABEL_MAIN) {
        QLU_ASSERT(psState, psState->psMainFirstFragment == NULL);
        QLU_ASSERT(psState, psState->psMainLastFragment == NULL);
        psState->psMainFirstFragment = psState->psMainLastFragment = psFunc;
        SetUndefinedSourcePosition(psState);
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType <= QLU_SHADERTYPE_CTXSWITCH);
        if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_RESERVED6)
            SetupShaderBeforeConversion(psState);
    } else if (uLabel == UF_LABEL_COEFF_UPDATE) {
        SetupCoeffUpdateProgram(psState, psFunc);
    }

    sConv.psFunc = psFunc;
    sConv.psCursor = psLabelInst->psNext;
    sConv.sWalk = {psState, psProg, psFunc, &sConv.psCursor, NULL};
    sConv.sSeq = {psFirst, NULL, NULL};
    sConv.psWaitingCall = NULL;
}

FUNC *FinishFunctionConversion(COMPILER_STATE *psState, FUNCTION_CONVERSION &sConv)
{
    FUNC *psFunc = sConv.psFunc;
    QLU_ASSERT(psState, !sConv.sSeq.psBlock);
    /* A label that was jumped to but never placed leaves a block with no
     * body and no way on. */
    for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
        const CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uBlock];
        if (psBlock->eType == CBTYPE_UNDEFINED && psBlock->uInputLabel != QLU_UNDEF)
            QLU_ABORT(psState, UF_ERR_INVALID_PROG_STRUCT, "Jump to undefined label");
    }
    if (sConv.sWalk.psLabelBlocks != NULL)
        RBTree_Destroy(psState, sConv.sWalk.psLabelBlocks);
    psState->sCurSrcPosition = sConv.sSavedPosition;
    /* The table may have moved while the function was converted. */
    sConv.sWalk.psProg->asFunctions[sConv.uEntry].psFunc = psFunc;
    return psFunc;
}

/* The function of a label, converted on first use with the functions it calls. */
FUNC *LookupOrConvertFunction(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *psProg, uint32_t uLabel,
                              const char *pszName)
{
    FUNC *psFunc;
    if (FindConvertedFunction(psState, psProg, uLabel, &psFunc))
        return psFunc;
    std::vector<FUNCTION_CONVERSION> asStack(1);
    BeginFunctionConversion(psState, psProg, uLabel, pszName, asStack.back());
    for (;;) {
        if (!WalkFunction(asStack.back())) {
            uint32_t uCallee = asStack.back().uCalleeLabel;
            asStack.emplace_back();
            BeginFunctionConversion(psState, psProg, uCallee, NULL, asStack.back());
            continue;
        }
        psFunc = FinishFunctionConversion(psState, asStack.back());
        asStack.pop_back();
        if (asStack.empty())
            return psFunc;
        asStack.back().psCallee = psFunc;
    }
}

} // namespace

void ConvertPixelMasked(COMPILER_STATE *psState, PFN_INPUT_CONVERTER pfnConvert,
                        INPUT_CONV_CONTEXT *psCtx, const UNIFLEX_INPUT_INST *psInst)
{
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_PIXEL) {
        pfnConvert(psState, psCtx, psInst);
        return;
    }
    CFG *psCfg = Cfg(psCtx->psFunc);
    ARG sMask, sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0), sPred;
    GetMainSpecialRegisterArg(psState, &sMask);
    EmitTestToNewPredicate(psState, psCtx->psBlock, NULL, NULL, &sPred, IICOMP32, TEST_TYPE_NEQ,
                           &sMask, &sZero);
    CODEBLOCK *psRun = AllocateBlock(psState, psCfg);
    CODEBLOCK *psSkip = AllocateBlock(psState, psCfg);
    CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
    CloseBlock(psState, psCtx->psBlock);
    SetBlockConditional(psState, psCtx->psBlock, &sPred, psRun, psSkip, false);

    psCtx->psBlock = psRun;
    pfnConvert(psState, psCtx, psInst);

    /* A skipped atomic still defines its result. */
    INST *psLast = GetLastInst(psCtx->psBlock);
    if (psLast != NULL && (g_psInstDesc[psLast->eOpcode].uFlags2 & DESC_FLAGS2_MEMATOMIC) != 0 &&
        psLast->uDestCount > 0)
        EmitInst1Src(psState, psSkip, NULL, NULL, IMOV, &psLast->asDest[0], &sZero);
    Join(psState, psSkip, psJoin);
    Join(psState, psCtx->psBlock, psJoin);
    psCtx->psBlock = psJoin;
}

uint32_t ConvertComparisonCode(COMPILER_STATE *psState, uint32_t uCompOp)
{
    switch (uCompOp) {
    case 1:
        return TEST_TYPE_GT;
    case 2:
        return TEST_TYPE_EQ;
    case 3:
        return TEST_TYPE_GE;
    case 4:
        return TEST_TYPE_LT;
    case 5:
        return TEST_TYPE_NEQ;
    case 6:
        return TEST_TYPE_LE;
    default:
        QLU_ASSERT(psState, !"a comparison code from 1 to 6");
        return TEST_TYPE_INVALID;
    }
}

CODEBLOCK *NewLabelBlock(COMPILER_STATE *psState, CFG *psCfg, uint32_t uLabel)
{
    CODEBLOCK *psNewBlock = AllocateBlock(psState, psCfg);
    QLU_ASSERT(psState, psNewBlock->psOwner == psCfg);
    psNewBlock->uInputLabel = uLabel;
    return psNewBlock;
}

CODEBLOCK *GetLabelBlock(COMPILER_STATE *psState, CFG *psCfg, uint32_t uLabel)
{
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
        if (psCfg->apsAllBlocks[uBlock]->uInputLabel == uLabel)
            return psCfg->apsAllBlocks[uBlock];
    return NewLabelBlock(psState, psCfg, uLabel);
}

void AssignFunctionPrograms(COMPILER_STATE *psState, uint32_t eProgram)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (psFunc->eProgram == PROGRAM_UNASSIGNED)
            psFunc->eProgram = eProgram;
        else
            QLU_ASSERT(psState, psFunc->eProgram == PROGRAM_SECONDARY ||
                                    psFunc->eProgram == PROGRAM_LOCAL_MEMORY_UPDATE);
    }
}

void SetupCoeffUpdateProgram(COMPILER_STATE *psState, FUNC *psFunc)
{
    QLU_ASSERT(psState, psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] == NULL);
    psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] = CreateBlockMap(psState);
    SetupCoeffUpdateInputs(psState);
    QLU_ASSERT(psState, psState->psCoeffUpdateProg == NULL);
    psState->psCoeffUpdateProg = psFunc;
    psFunc->eProgram = PROGRAM_LOCAL_MEMORY_UPDATE;
}

namespace {

/* Compiler-flag word 1: the link outputs of a pixel program are written back
 * even when the program has no end flag. */
const uint32_t UF2_LINK_OUTPUTS_WRITTEN = 1u << 25;

FIXED_REG *BindLinkRegisters(COMPILER_STATE *psState, uint32_t eProgram, uint32_t eLocation,
                             uint32_t uChanCount)
{
    const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    bool bIndexed = (psState->uInputConvFlags & INPUT_CONV_FLAG_INDEXED_LINK_OUTPUTS) != 0;
    return AddTempFixedReg(psState, eProgram, eLocation, QLU_REGTYPE_HWTEMP, 0, uChanCount,
                           psPS->uPSLinkVRegStartNum,
                           bIndexed ? psPS->uPSLinkRegArrayIdx : QLU_UNDEF, 0);
}

} // namespace

void BindPixelLinkRegisters(COMPILER_STATE *psState)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    QLU_ASSERT(psState, psPS != NULL);
    psPS->eFirstPhaseMode = psPS->eLastPhaseMode = psState->psSAOffsets->eMSAAMode;
    uint32_t eProgram = PROGRAM_MAIN;
    if (psPS->eFirstPhaseMode != QLU_MSAA_MODE_PIXEL) {
        eProgram = PROGRAM_MAIN_SAMPLERATE;
        QLU_ASSERT(psState, psState->apsProgram[PROGRAM_MAIN_SAMPLERATE] == NULL);
        psState->apsProgram[PROGRAM_MAIN_SAMPLERATE] = CreateBlockMap(psState);
    }
    AssignFunctionPrograms(psState, eProgram);

    uint32_t uChanCount = 4 * psState->uInputLinkInOutRegisterCount;
    psPS->psLinkInputs = psPS->psLinkOutputs = NULL;
    if (uChanCount == 0)
        return;
    QLU_ASSERT(psState, psPS->uPSLinkVRegStartNum != QLU_UNDEF);
    if ((psState->uCompilerFlags2 & UF2_FIRST_PHASE) == 0)
        psPS->psLinkInputs =
            BindLinkRegisters(psState, eProgram, FIXED_REG_LOCATION_INPUT, uChanCount);
    if ((psState->uCompilerFlags & UF_NOENDFLAG) != 0 ||
        (psState->uCompilerFlags2 & UF2_LINK_OUTPUTS_WRITTEN) != 0)
        psPS->psLinkOutputs =
            BindLinkRegisters(psState, eProgram, FIXED_REG_LOCATION_OUTPUT, uChanCount);

    /* An indexed link array that nothing binds is an ordinary array. */
    if ((psState->uInputConvFlags & INPUT_CONV_FLAG_INDEXED_LINK_OUTPUTS) != 0 &&
        psPS->psLinkInputs == NULL && psPS->psLinkOutputs == NULL) {
        QLU_ASSERT(psState, psPS->uPSLinkRegArrayIdx < psState->uNumVecArrayRegs);
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psPS->uPSLinkRegArrayIdx];
        QLU_ASSERT(psState, psArray != NULL &&
                                psArray->eArrayType == ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT);
        psArray->eArrayType = 0;
    }

    if (psState->apsInputRegisterMap != NULL)
        for (uint32_t uChan = 0; uChan < uChanCount; uChan++)
            RecordRegisterDebugMapping(psState, UFREG_TYPE_LINK_OUT, uChan / 4, uChan % 4,
                                       QLU_REGTYPE_TEMP, psPS->uPSLinkVRegStartNum + uChan,
                                       false);
}

void ConvertUniflexProgram(const UNIFLEX_INPUT_INST *psFirstInputInst, COMPILER_STATE *psState)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;

    CreateInputRegisterMap(psState);
    UF_CONVERT_PROGRAM *psProg = (UF_CONVERT_PROGRAM *)PoolAlloc(psState, sizeof(*psProg));
    memset(psProg, 0, sizeof(*psProg));

    ScanInputProgram(psState, psFirstInputInst);
    uint32_t uRangeCount = psSAOffsets->uShaderOutputRangeCount;
    uint8_t *abAccessed = NULL;
    if (uRangeCount > 0) {
        abAccessed = (uint8_t *)PoolAlloc(psState, uRangeCount);
        memset(abAccessed, 0, uRangeCount);
    }
    BuildWorkingProgram(psState, psFirstInputInst, psProg, abAccessed);
    IndexLabels(psState, psProg);

    if (psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE)
        CreateLocalMemoryArrays(psState);
    SetupUsedOutputMasks(psState, abAccessed);
    if (IsVertexGeneratorShader(psState))
        BuildIndexedOutputRanges(psState, abAccessed);
    PoolFree(psState, &abAccessed, uRangeCount);

    psState->uFirstInputTemp = psState->uNumRegisters;
    psState->uNumRegisters += 4 * psState->uInputTempRegisterCount;
    psState->uFirstInputPredicate = psState->uNumPredicates;
    psState->uNumPredicates += 4 * psState->uInputPredicateRegisterCount;
    /* What is made before the first instruction is the compiler's own. */
    psState->sCurSrcPosition.uLine = QLU_SRCLINE_INTERNAL;
    psState->sCurSrcPosition.uFile = 0;
    psState->sCurSrcPosition.uColumn = 0;
    /* Only what the conversion itself finds may ask for a split. */
    psState->uFlags2 &= ~QLU_FLAGS2_PHASE_SPLIT;

    LookupOrConvertFunction(psState, psProg, UF_LABEL_MAIN, "MAIN FUNCTION");
    if (FindLabel(psProg, UF_LABEL_COEFF_UPDATE) != NULL)
        LookupOrConvertFunction(psState, psProg, UF_LABEL_COEFF_UPDATE, "COEFF UPDATE");
    FreeWorkingProgram(psState, psProg);
    PoolFree(psState, &psProg->asLabels, psProg->uLabelCount * (uint32_t)sizeof(UF_LABEL_ENTRY));
    PoolFree(psState, &psProg->asFunctions,
             psProg->uFunctionCapacity * (uint32_t)sizeof(UF_FUNCTION_ENTRY));
    PoolFree(psState, &psProg, sizeof(*psProg));
    SetUndefinedSourcePosition(psState);

    if (psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL) {
        FinishShaderAfterConversion(psState);
        BindPixelLinkRegisters(psState);
        return;
    }
    AssignFunctionPrograms(psState, PROGRAM_MAIN);
    if (psSAOffsets->eShaderType != QLU_SHADERTYPE_COMPUTE &&
        psSAOffsets->eShaderType != QLU_SHADERTYPE_CTXSWITCH &&
        psSAOffsets->eShaderType != QLU_SHADERTYPE_RESERVED6)
        FinishShaderAfterConversion(psState);
}

uint32_t GetInputTempRegNum(COMPILER_STATE *psState, uint32_t uInputTemp, uint32_t uChan)
{
    QLU_ASSERT(psState, uInputTemp < psState->uInputTempRegisterCount);
    return psState->uFirstInputTemp + 4 * uInputTemp + uChan;
}
