/*
 * The choice of converter for an instruction that is not control flow, the
 * operand kinds the walk reads itself, the intermediate-code stage that runs
 * the conversion, and a text dump of the intermediate program.
 */
#include <string.h>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "frontend/uniflex_format.h"
#include "inst.h"
#include "ir/insttab.h"

// Routes an instruction to one of two converters by the register format it works in, and prints
// the finished intermediate program as text. The format comes from the destination in the ordinary
// case and from a source where a comparison, a kill or an address move is decided by what it
// reads. A second switch then sends the three float-like formats to ConvertInputInst and the six
// integer ones to ConvertIntegerInst. The dump is separate from this: it goes from functions to
// blocks to instructions to operands, and appends to a text buffer the caller owns.
void ConvertInstDispatchedByOpcode(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                   const UNIFLEX_INPUT_INST *psInputInst)
{
    // The opcode indexes g_asInputInstDesc on the next line, so an opcode not yet filled in, which
    // AppendWorkingInst leaves as -1, has to stop here.
    QLU_ASSERT(psState, psInputInst->eOpCode >= 0 && psInputInst->eOpCode < UFOP_MAXIMUM);
    const UNIFLEX_INPUT_INST_DESC *psDesc = &g_asInputInstDesc[psInputInst->eOpCode];
    UF_REGFORMAT eFmt;
    switch (psInputInst->eOpCode) {
    // Source 1 of a SETP is the comparison code, so the compared values are sources 0 and 2. A
    // temporary in source 0 decides; otherwise source 2 does, as when a constant is compared with
    // a temporary.
    case UFOP_SETP:
        eFmt = psInputInst->asSrc[0].eType == UFREG_TYPE_TEMP ? psInputInst->asSrc[0].eFormat
                                                               : psInputInst->asSrc[2].eFormat;
        break;
    case UFOP_KPLT:
    case UFOP_KPLE:
    case UFOP_KPNZBIT:
    case UFOP_KILLP:
    case UFOP_MOVA_RNE:
        eFmt = psInputInst->asSrc[0].eFormat;
        break;
    default:
        QLU_ASSERT(psState, psDesc->uNumDests > 0);
        eFmt = psInputInst->sDest.eFormat;
        // A zero mask means the destination is not written, so its format says nothing. When the
        // second destination is written, its format decides, even if the first is unused and
        // carries another one.
        if (psDesc->uNumDests == 2 && psInputInst->sDest2.u.byMask != 0) {
            eFmt = psInputInst->sDest2.eFormat;
            // One converter handles the whole instruction, so two destinations that are both
            // written must share a format.
            QLU_ASSERT(psState, psInputInst->sDest.u.byMask == 0 ||
                                    eFmt == psInputInst->sDest.eFormat);
        }
        break;
    }
    switch (eFmt) {
    case UF_REGFORMAT_F32:
    case UF_REGFORMAT_F16:
    case UF_REGFORMAT_C10:
        ConvertInputInst(psState, psCtx, psInputInst);
        break;
    case UF_REGFORMAT_I32:
    case UF_REGFORMAT_U32:
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_U16:
    case UF_REGFORMAT_I8_UN:
    case UF_REGFORMAT_U8_UN:
        ConvertIntegerInst(psState, psCtx, psInputInst);
        break;
    // Formats such as UF_REGFORMAT_F64 and UF_REGFORMAT_U8 end here: an instruction that works in
    // them must have been rewritten before dispatch.
    default:
        QLU_ASSERT(psState, !"a format with a converter");
    }
}

namespace {

const char *RegTypeName(uint32_t uType)
{
    switch (uType) {
    case QLU_REGTYPE_TEMP: return "r";
    case QLU_REGTYPE_PREDICATE: return "p";
    case QLU_REGTYPE_IMMEDIATE: return "#";
    case QLU_REGTYPE_SPECIAL_CONSTANT: return "c";
    case QLU_REGTYPE_REGARRAY: return "arr";
    default: return "?";
    }
}

void DumpArg(TEXT_BUFFER *psBuffer, const ARG *psArg)
{
    // Immediates print as raw bits, so a float 1.0 appears as #0x3f800000. For an array operand
    // the number is the array's; the element offset is not printed.
    if (psArg->uType == QLU_REGTYPE_IMMEDIATE)
        TextBufferAppend(psBuffer, "#0x%x", psArg->uNumber);
    else
        TextBufferAppend(psBuffer, "%s%u", RegTypeName(psArg->uType), psArg->uNumber);
}

void DumpBlock(COMPILER_STATE *psState, TEXT_BUFFER *psBuffer, CODEBLOCK *psBlock)
{
    CFG *psCfg = psBlock->psOwner;
    TextBufferAppend(psBuffer, "  block %u%s%s:\n", psBlock->uIdx,
                     psBlock == psCfg->psEntry ? " (entry)" : "",
                     psBlock == psCfg->psExit ? " (exit)" : "");
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        TextBufferAppend(psBuffer, "    %s", GetOpcodeName(psInst->eOpcode));
        // QLU_REGTYPE_DUMMY marks an instruction without a predicate. A negated predicate 2 prints
        // as (!p2).
        if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY) {
            TextBufferAppend(psBuffer, " (%sp%u)",
                             GetBit(psInst->auFlag, INST_PRED_NEG) ? "!" : "", psInst->sPredSrc.uNumber);
        }
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            TextBufferAppend(psBuffer, uDest == 0 ? " " : ", ");
            DumpArg(psBuffer, &psInst->asDest[uDest]);
        }
        for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
            TextBufferAppend(psBuffer, uArg == 0 ? " <- " : ", ");
            DumpArg(psBuffer, &psInst->asArg[uArg]);
        }
        if (psInst->eOpcode == ICALL)
            TextBufferAppend(psBuffer, " %s", psInst->u.psCall->psTarget->pchDesc != NULL
                                                  ? psInst->u.psCall->psTarget->pchDesc
                                                  : "function");
        TextBufferAppend(psBuffer, "\n");
    }
    // The block type decides how many successors exist and what they mean: for a conditional
    // block, successor 0 is taken when the predicate holds and successor 1 otherwise.
    switch (psBlock->eType) {
    case CBTYPE_UNCOND:
        TextBufferAppend(psBuffer, "    -> %u\n", psBlock->asSuccs[0].psDest->uIdx);
        break;
    case CBTYPE_COND:
        TextBufferAppend(psBuffer, "    if p%u -> %u else %u%s\n",
                         psBlock->u.sCond.sPredSrc.uNumber, psBlock->asSuccs[0].psDest->uIdx,
                         psBlock->asSuccs[1].psDest->uIdx, psBlock->bStatic ? " (static)" : "");
        break;
    case CBTYPE_SWITCH:
        TextBufferAppend(psBuffer, "    switch");
        // Case values reach their target through auCaseSuccIdx, so cases can share a successor:
        // values 3 and 7 with indices 1 and 1 both print the block of asSuccs[1].
        for (uint32_t uCase = 0; uCase < psBlock->u.sSwitch.uNumCases; uCase++)
            TextBufferAppend(psBuffer, " %u->%u", psBlock->u.sSwitch.auCaseValues[uCase],
                             psBlock->asSuccs[psBlock->u.sSwitch.auCaseSuccIdx[uCase]].psDest->uIdx);
        TextBufferAppend(psBuffer, " default->%u\n",
                         psBlock->asSuccs[psBlock->u.sSwitch.uDefaultSucc].psDest->uIdx);
        break;
    case CBTYPE_EXIT:
        TextBufferAppend(psBuffer, "    return\n");
        break;
    default:
        TextBufferAppend(psBuffer, "    (open)\n");
        break;
    }
    (void)psState;
}

} // namespace

// Blocks print in the order of apsAllBlocks, which need not be the order of execution; the arrows
// give the flow. A function without a description prints as "-".
void DumpIntermediateProgram(COMPILER_STATE *psState, TEXT_BUFFER *psBuffer)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        TextBufferAppend(psBuffer, "function %s (label %u, program %u)\n",
                         psFunc->pchDesc != NULL ? psFunc->pchDesc : "-", psFunc->uLabel,
                         psFunc->eProgram);
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            DumpBlock(psState, psBuffer, psFunc->sCfg.apsAllBlocks[uBlock]);
    }
}
