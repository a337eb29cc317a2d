/*
 * Instruction assembly of control flow (ISA_CTRL) and conditional execution
 * (ISA_CND). A control record has no execution condition: its BCC field says
 * when it acts. Branch and call targets stay symbolic here: the record names
 * the target's label and carries a placeholder displacement that the block
 * layout replaces once the target is placed.
 */
#include "backend/asm_emit.h"

#include "backend/layout.h"
#include "cfg/cfg.h"
#include "check.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/insttab.h"
#include "opt/olchk.h"

/* BCC values the assembler writes itself; a branch's comes from its parameters. */
#define ISA_BCC_ALWAYS 0u
#define ISA_BCC_T_ANYPET 1u /* also: unpredicated */
#define ISA_BCC_PRED0 4u

/* OP values. */
#define CTRL_OP_BRANCH 0u
#define CTRL_OP_BRANCH_SLOT 2u
#define CTRL_OP_LAPC_ABS 3u
#define CTRL_OP_JUMP_145 4u
#define CTRL_OP_BRANCH_FLAG 9u
#define CTRL_OP_NOP 10u
#define CTRL_OP_PHAS 11u
#define CTRL_OP_END 12u

/* What BRANCH_OFFSET holds until the layout places the target, and for a phase-offset load. */
#define CTRL_BRANCH_OFFSET_UNRESOLVED 0x3FFFFFFFu
#define CTRL_PHAS_OFFSET_UNRESOLVED 0xFFFFFFFFu
/* A phase-offset load keeps room for the address the layout writes into it. */
#define CTRL_PHAS_OFFSET_MIN_WORDS 2u

/* Wait mask bits. */
#define CTRL_WAIT_PS 1u
#define CTRL_WAIT_ISP 2u

#define KVT_FEATURE_QLU_SLOT_REGS 4u

/* Which word of a branch's parameters holds what. */
#define BRANCH_BCC_WORD 0u
#define BRANCH_DEST_SUCC_WORD 1u

/* The phase parameter's second word: 2 or 3. */
#define PHAS_MODE_FIRST 2u
#define PHAS_MODE_LAST 3u

/* ISA_CTRL has no EXEC_COND: only the wait masks are copied, and it sets no fence. */
static ISA_INST_CTRL *BeginCtrl(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst,
                                uint32_t uOp, uint32_t uBcc)
{
    InitHwInst(psHwInst, ISA_CTRL);
    EncodeSync(psState, psIn, &psHwInst->sInst);
    ISA_INST_CTRL *psCtrl = &psHwInst->sInst.u.sCTRLInst;
    psCtrl->OP = uOp;
    psCtrl->BCC = uBcc;
    return psCtrl;
}

/* A record whose target is a block: named by label, its displacement still to come. */
static void SetBranchTarget(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, HW_INST *psHwInst,
                            CODEBLOCK *psTarget)
{
    psHwInst->uEntryType = HW_INST_ENTRY_BRANCH;
    psHwInst->uLabel = GetBlockLabel(psState, psLayout, psTarget);
    psHwInst->sInst.u.sCTRLInst.BRANCH_OFFSET = CTRL_BRANCH_OFFSET_UNRESOLVED;
}

static CODEBLOCK *BranchTargetBlock(COMPILER_STATE *psState, const INST *psIn)
{
    uint32_t uDestSucc = psIn->u.psTwoWord->auWord[BRANCH_DEST_SUCC_WORD];
    QLU_ASSERT(psState, psIn->psBlock != NULL);
    QLU_ASSERT(psState, uDestSucc < psIn->psBlock->uNumSuccs);
    return psIn->psBlock->asSuccs[uDestSucc].psDest;
}

void EncodeLoadImmediate(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    uint32_t uBcc;
    if (GetBit(psIn->auFlag, INST_ALWAYS_EXECUTE)) {
        QLU_ASSERT(psState, NoPredicate(psState, psIn));
        uBcc = ISA_BCC_ALWAYS;
    } else {
        QLU_ASSERT(psState, GetBit(psIn->auFlag, INST_PRED_NEG) == 0);
        uBcc = NoPredicate(psState, psIn) ? ISA_BCC_T_ANYPET : ISA_BCC_PRED0;
    }
    QLU_ASSERT(psState, psIn->uDestCount == 1);
    ISA_INST_CTRL *psCtrl = BeginCtrl(psState, psIn, psHwInst, ISA_CTRL_OP_LIMM, uBcc);
    EncodeDest(psState, psIn, 0, &psCtrl->SLOT_REG);
    if (psIn->eOpcode == ILOADIMM) {
        QLU_ASSERT(psState, GetArgumentCount(psIn) == 1);
        QLU_ASSERT(psState, psIn->asArg[0].uType == QLU_REGTYPE_IMMEDIATE);
        psCtrl->BRANCH_OFFSET = psIn->asArg[0].uNumber;
    } else {
        QLU_ASSERT(psState, psIn->eOpcode == ILOAD_PHAS_OFFSET);
        psCtrl->BRANCH_OFFSET = CTRL_PHAS_OFFSET_UNRESOLVED;
        psHwInst->uMinLength = CTRL_PHAS_OFFSET_MIN_WORDS;
    }
}

static void AssemblePhas(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    uint32_t uMode = psIn->u.psPhas->uWord;
    QLU_ASSERT(psState, uMode >= PHAS_MODE_FIRST && uMode <= PHAS_MODE_LAST);
    ISA_INST_CTRL *psCtrl = BeginCtrl(psState, psIn, psHwInst, CTRL_OP_PHAS, ISA_BCC_ALWAYS);
    psCtrl->CTRL5 = uMode - PHAS_MODE_FIRST;
    EncodeArg(psState, psIn, 0, &psCtrl->SLOT_REG);
    psCtrl->FLAG1 = 1;
}

static void AssembleBranch(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, const INST *psIn,
                           HW_INST *psHwInst)
{
    CODEBLOCK *psTarget = BranchTargetBlock(psState, psIn);
    /* The condition is the one the branch was given, unchanged. */
    uint32_t uBcc = psIn->u.psTwoWord->auWord[BRANCH_BCC_WORD];
    if (psIn->eOpcode == IOPCODE_141) {
        BeginCtrl(psState, psIn, psHwInst, CTRL_OP_BRANCH, uBcc);
        SetBranchTarget(psState, psLayout, psHwInst, psTarget);
        return;
    }
    /* A branch that also updates a slot register. */
    QLU_ASSERT(psState, uBcc == ISA_BCC_T_ANYPET);
    QLU_ASSERT(psState, psIn->uDestCount > 0 && GetArgumentCount(psIn) > 0);
    QLU_ASSERT(psState, EqualArgs(&psIn->asDest[0], &psIn->asArg[0]));
    QLU_ASSERT(psState, psIn->asDest[0].uType == QLU_REGTYPE_SLOT);
    ISA_INST_CTRL *psCtrl = BeginCtrl(psState, psIn, psHwInst, CTRL_OP_BRANCH_SLOT, uBcc);
    SetBranchTarget(psState, psLayout, psHwInst, psTarget);
    EncodeDest(psState, psIn, 0, &psCtrl->SLOT_REG);
}

static void AssembleCall(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, const INST *psIn,
                         HW_INST *psHwInst)
{
    const FUNC *psTarget = psIn->u.psCall->psTarget;
    QLU_ASSERT(psState, psTarget != NULL);
    QLU_ASSERT(psState, psTarget->uPCSaveReg < KVT_FEATURE_QLU_SLOT_REGS);
    QLU_ASSERT(psState, psIn->psBlock != NULL);
    QLU_ASSERT(psState, psTarget->eProgram == psIn->psBlock->psOwner->psFunc->eProgram);
    ISA_INST_CTRL *psCtrl = BeginCtrl(psState, psIn, psHwInst, CTRL_OP_BRANCH, ISA_BCC_ALWAYS);
    psCtrl->FLAG0 = 1;
    psCtrl->SLOT_REG = ISA_REGISTER{ISA_REGISTER_BANK_SLOT, psTarget->uPCSaveReg};
    SetBranchTarget(psState, psLayout, psHwInst, psTarget->sCfg.psEntry);
}

/* A jump through an address saved in a slot register (opcode 144, the absolute form, and 145)
 * ends its block. */
static void AssembleJumpThroughSlot(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, GetNextInst(psIn) == NULL);
    uint32_t uOp;
    if (psIn->eOpcode == IOPCODE_145) {
        uOp = CTRL_OP_JUMP_145;
    } else {
        QLU_ASSERT(psState, psIn->eOpcode == IOPCODE_144);
        uOp = CTRL_OP_LAPC_ABS;
    }
    QLU_ASSERT(psState, GetArgumentCount(psIn) == 1);
    ISA_INST_CTRL *psCtrl = BeginCtrl(psState, psIn, psHwInst, uOp, ISA_BCC_ALWAYS);
    EncodeArg(psState, psIn, 0, &psCtrl->SLOT_REG);
}

static void AssembleBranchFlag(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, GetArgumentCount(psIn) > 0);
    QLU_ASSERT(psState, psIn->asArg[0].uType == QLU_REGTYPE_IMMEDIATE);
    ISA_INST_CTRL *psCtrl =
        BeginCtrl(psState, psIn, psHwInst, CTRL_OP_BRANCH_FLAG, ISA_BCC_T_ANYPET);
    psCtrl->CTRL1 = 0;
    psCtrl->CTRL2 = psIn->asArg[0].uNumber;
    psCtrl->CTRL3 = psIn->eOpcode == IMUTEX_RELEASE ? 1 : 0;
    psCtrl->CTRL4 = psIn->u.psFlag->bFlag;
}

static void AssembleWait(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    const PAIR_FLAGS_PARAMS *psOLChk = psIn->u.psPairFlags;
    bool bWaitISP = psOLChk->abFlags[WAIT_ISP_FLAG] != 0;
    bool bWaitPS = psOLChk->abFlags[WAIT_PS_FLAG] != 0;
    bool bWaitPSUMask = psOLChk->auWord[WAIT_PSUMASK_WORD] != 0;
    QLU_ASSERT(psState, bWaitISP || bWaitPS || bWaitPSUMask);
    /* The hardware has no wait for the pixel-shader update mask. */
    QLU_ASSERT(psState, !bWaitPSUMask);
    ISA_INST_CTRL *psCtrl = BeginCtrl(psState, psIn, psHwInst, ISA_CTRL_OP_WAIT, ISA_BCC_ALWAYS);
    psCtrl->BRANCH_OFFSET = (bWaitISP ? CTRL_WAIT_ISP : 0) | (bWaitPS ? CTRL_WAIT_PS : 0);
}

void AssembleCtrlInst(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, INST *psIn,
                      HW_INST *psHwInst)
{
    switch (psIn->eOpcode) {
    case ILOADIMM:
    case ILOAD_PHAS_OFFSET:
        EncodeLoadImmediate(psState, psIn, psHwInst);
        break;
    case IPHAS:
        AssemblePhas(psState, psIn, psHwInst);
        break;
    case IOPCODE_141:
    case IOPCODE_142:
        AssembleBranch(psState, psLayout, psIn, psHwInst);
        break;
    case ICALL:
        AssembleCall(psState, psLayout, psIn, psHwInst);
        break;
    case IOPCODE_144:
    case IOPCODE_145:
        AssembleJumpThroughSlot(psState, psIn, psHwInst);
        break;
    case INOP:
        BeginCtrl(psState, psIn, psHwInst, CTRL_OP_NOP, ISA_BCC_ALWAYS);
        break;
    case IEND:
        BeginCtrl(psState, psIn, psHwInst, CTRL_OP_END, ISA_BCC_ALWAYS);
        break;
    case IOPCODE_218:
        BeginCtrl(psState, psIn, psHwInst, CTRL_OP_NOP, ISA_BCC_T_ANYPET)->FLAG2 = 1;
        break;
    case IMUTEX_LOCK:
    case IMUTEX_RELEASE:
        AssembleBranchFlag(psState, psIn, psHwInst);
        break;
    case IOLCHK:
        AssembleWait(psState, psIn, psHwInst);
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "no control operation for this opcode");
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Conditional execution (ISA_CND): the instructions that keep the execution mask counter. */

/* How each opcode's counter operand and condition are encoded. */
typedef enum {
    CND_COUNTER_NONE,     /* no counter operand */
    CND_COUNTER_CTRL2_A3, /* argument 3, an immediate, into CTRL2 */
    CND_COUNTER_CTRL6_A3, /* argument 3, an immediate, into CTRL6 */
    CND_COUNTER_CTRL2_A1, /* argument 1, an immediate, into CTRL2 */
} CND_COUNTER;

static const struct {
    uint32_t eOpcode;
    uint32_t uOp;
    bool bTestsCondition; /* CTRL0 from arguments 1 and 2; else 0 */
    CND_COUNTER eCounter;
} g_asCndOps[] = {
    {ICNDST, 0, true, CND_COUNTER_CTRL2_A3},
    {ICNDEF, 1, true, CND_COUNTER_CTRL2_A3},
    {ICNDSM, 2, true, CND_COUNTER_CTRL6_A3},
    {ICNDLT, 3, true, CND_COUNTER_CTRL2_A3},
    {ICNDEND, 4, false, CND_COUNTER_CTRL2_A1},
    {ICNDLPCSWITCH, 5, false, CND_COUNTER_NONE},
    {ICNDSTSWITCH, 0, true, CND_COUNTER_CTRL2_A3},
    {ICNDSMSWITCH, 2, true, CND_COUNTER_CTRL6_A3},
    {ICNDENDSWITCH, 4, false, CND_COUNTER_CTRL2_A1},
    {ICNDSTLOOP, 0, true, CND_COUNTER_CTRL2_A3},
    {ICNDEFLOOP, 1, true, CND_COUNTER_CTRL2_A3},
    {ICNDENDFUNC, 4, false, CND_COUNTER_CTRL2_A1},
    {ICNDSMDISCARD, 2, true, CND_COUNTER_CTRL6_A3},
    {ICNDSMDISCARD_INIT, 0, true, CND_COUNTER_CTRL2_A3},
};

/* CTRL0 of a conditional instruction: whether it tests a predicate, and for what value. */
#define CND_CTRL0_VALUE_TRUE 0u
#define CND_CTRL0_VALUE_OTHER 2u
#define CND_CTRL0_PRED_TRUE 3u
#define CND_CTRL0_PRED_OTHER 1u
#define CND_CONDITION_ARGINDEX 1u
#define CND_SENSE_ARGINDEX 2u
#define CND_COUNTER_ARGINDEX 3u

static ISA_INST_CND *BeginCnd(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst)
{
    BeginRecordAlwaysExecuted(psState, psIn, psHwInst, ISA_CND);
    return &psHwInst->sInst.u.sCNDInst;
}

/* An immediate counter operand. */
static uint32_t CndImmediate(COMPILER_STATE *psState, const INST *psIn, uint32_t uArg)
{
    QLU_ASSERT(psState, GetArgumentCount(psIn) > uArg);
    QLU_ASSERT(psState, psIn->asArg[uArg].uType == QLU_REGTYPE_IMMEDIATE);
    return psIn->asArg[uArg].uNumber;
}

void AssembleCnd(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    uint32_t uRow = 0;
    while (uRow < sizeof(g_asCndOps) / sizeof(g_asCndOps[0]) &&
           g_asCndOps[uRow].eOpcode != psIn->eOpcode)
        uRow++;
    if (uRow == sizeof(g_asCndOps) / sizeof(g_asCndOps[0]))
        QLU_ABORT(psState, UF_ERR_INTERNAL, "no conditional-execution operation for this opcode");
    ISA_INST_CND *psCnd = BeginCnd(psState, psIn, psHwInst);
    psCnd->OP = g_asCndOps[uRow].uOp;
    if (g_psInstDesc[psIn->eOpcode].eType == QLU_INST_TYPE_CND) {
        const CND_PARAMS *psParams = psIn->u.psCnd;
        psCnd->FLAG0 = psParams->abFlags[0];
        if (psIn->eOpcode == ICNDST && psParams->abFlags[1]) {
            psCnd->CTRL3 = 0;
            psCnd->FLAG1 = 1;
            psCnd->CTRL4 = psParams->uWord;
        }
    }
    if (g_asCndOps[uRow].bTestsCondition) {
        QLU_ASSERT(psState, GetArgumentCount(psIn) > CND_SENSE_ARGINDEX);
        const ARG *psCond = &psIn->asArg[CND_CONDITION_ARGINDEX];
        QLU_ASSERT(psState, psIn->asArg[1].uNumber == 0);
        bool bTrue = psIn->asArg[CND_SENSE_ARGINDEX].uNumber == 1;
        if (psCond->uType == QLU_REGTYPE_HWPREDICATE)
            psCnd->CTRL0 = bTrue ? CND_CTRL0_PRED_TRUE : CND_CTRL0_PRED_OTHER;
        else
            psCnd->CTRL0 = bTrue ? CND_CTRL0_VALUE_TRUE : CND_CTRL0_VALUE_OTHER;
    } else {
        psCnd->CTRL0 = 0;
    }
    switch (g_asCndOps[uRow].eCounter) {
    case CND_COUNTER_CTRL2_A3:
        psCnd->CTRL1 = 0;
        psCnd->CTRL2 = CndImmediate(psState, psIn, CND_COUNTER_ARGINDEX);
        break;
    case CND_COUNTER_CTRL6_A3:
        psCnd->CTRL5 = 0;
        psCnd->CTRL6 = CndImmediate(psState, psIn, CND_COUNTER_ARGINDEX);
        break;
    case CND_COUNTER_CTRL2_A1:
        psCnd->CTRL1 = 0;
        psCnd->CTRL2 = CndImmediate(psState, psIn, CND_CONDITION_ARGINDEX);
        break;
    case CND_COUNTER_NONE:
        break;
    }
}

/* The conditional-execution opcodes outside the ICND family: fixed fields only. */
static void AssembleCndFixed(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_CND *psCnd = BeginCnd(psState, psIn, psHwInst);
    switch (psIn->eOpcode) {
    case ICLEAREMC:
        psCnd->FLAG0 = 1;
        break;
    case IOPCODE_219:
        psCnd->OP = 2;
        break;
    default:
        break;
    }
}

void AssembleCndInst(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    if (psIn->eOpcode == ICLEAREMC || psIn->eOpcode == IOPCODE_219 || psIn->eOpcode == IOPCODE_220)
        AssembleCndFixed(psState, psIn, psHwInst);
    else
        AssembleCnd(psState, psIn, psHwInst);
}
