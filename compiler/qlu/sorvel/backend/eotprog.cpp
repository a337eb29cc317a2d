/*
 * End-of-tile programs. Once a tile is rendered, every render target sits in
 * the pixel output registers or in a tile-buffer pass; this program, run once
 * per tile, loads each pass back and writes every target out to its surface.
 * No shader is compiled: the records are filled here and each is encoded as
 * it is emitted, so every instruction is validated. These exports work
 * outside any compile and use only the context's memory callbacks.
 */
#include <string.h>

#include "backend/hwinst.h"
#include "qlu.h"

namespace {

/* Results. */
const uint32_t EOT_OK = 0;
const uint32_t EOT_CANNOT_GENERATE = 8;
const uint32_t EOT_NO_MEMORY = 9;

/* The driver's output-state table. */
const uint32_t STATE_RECORD_BYTES = 32;
// Record 0 keeps the pass-size word here. In record r + 1 the same word is the offset addend for
// the target described by record r.
const uint32_t STATE_EXTRA_WORD = 0;       /* byte offset of the extra word */
const uint32_t STATE_SHARED_FLAG = 4;      /* record 0 only */
const uint32_t STATE_NO_BRACKETS_FLAG = 5; /* record 0 only */
const uint32_t STATE_WORDS = 8;            /* the three state words */
const uint32_t STATE_OFFSET_FLAG = 20;
// The low half of each address comes first. Pass 0 is at bytes 520 to 527 and pass 1 at 528.
const uint32_t STATE_PASS_ADDRESSES = 520; /* 64 bits per tile-buffer pass */
const uint32_t STATE_WORD_COUNT = 3;

/* Pixels per tile by the pass-size word (record 0's extra word). */
const uint32_t SMALL_TILE_PIXELS = 1024;
const uint32_t LARGE_TILE_PIXELS = 2048;
const uint32_t BURST_ROW = 1024;
const uint32_t MAX_BURST_ROWS = 2048; /* written as 0 */

/* The second state word's field that names the target's first register or pass offset. */
const uint32_t TARGET_REG_SHIFT = 23;
// Five bits, 23 to 27, so the field holds 0 to 31 and higher bits of a register number are
// dropped.
const uint32_t TARGET_REG_MASK = 0x1Fu << TARGET_REG_SHIFT;

/* Instructions per output and location, per pass, and the ends; without a set-up. */
const uint32_t INSTS_PER_OUTPUT = 9;
// These counts are upper bounds. One location emits at most seven instructions: four slot loads,
// the offset addition, the wait and the pixel write.
const uint32_t INSTS_PER_EXTRA_LOCATION = 9;
// A pass load emits at most five: two slot loads, the bit operation, the wait and the DMA.
const uint32_t INSTS_PER_PASS = 7;
const uint32_t INSTS_BRACKETS = 2;
// Covers the single write without a set-up, which needs at most three slot loads, the write and
// the end.
const uint32_t INSTS_WITHOUT_SETUP = 10;
const uint64_t MAX_CODE_BYTES = 0x10000000;

/* ISA_CTRL operations. */
const uint32_t CTRL_OP_WAIT_STALL = 8;
const uint32_t CTRL_OP_BRACKET = 9;
const uint32_t CTRL_OP_END = 12;
const uint32_t CTRL_BCC_UNPREDICATED = 1;

const uint32_t SPECIAL_REG_TILE_POSITION = 17;
const uint32_t SPECIAL_REG_OUTPUT_OFFSET = 37;
const uint32_t BIT_LUT_SRC0 = 0xAAAA;
const uint32_t DMA_OP_TILE_LOAD = 5;
const uint32_t INT_OP_OFFSET_ADD = 2;
const uint32_t INT_FMT_U32 = 4;
const uint32_t INT_FMT_ADDRESS = 6;
const uint32_t PSB_WR_CTRL0_MORE = 2;
const uint32_t PSB_WR_CTRL0_LAST = 3;

const uint32_t SLOT_COUNT = 16;
const uint32_t NO_FENCE = 0xFFFFFFFF;

// One target to write out, in the order the program handles it.
struct OUTPUT {
    const UNIFLEX_MRT_RESOURCE *psRes; /* NULL without a set-up */
    uint32_t uGroup;                   /* 0: output registers; p + 1: tile-buffer pass p */
    // State record of the target's first location; its further locations read the records that
    // follow.
    uint32_t uFirstRecord;
    uint32_t uLocations;
};

// Everything the emitters share while one program is built. They append through Emit and report
// trouble only through bFailed.
struct GEN_STATE {
    const uint8_t *pbStates;
    uint32_t *puCode;
    uint32_t uWords;
    uint32_t uInsts;
    // Counted in instructions, not words; the buffer reserves ISA_MAX_INST_WORDS for each.
    uint32_t uCapacity;
    // Next free slot register. Each load or location write sets it back when done, so the
    // following one reuses the same slots.
    uint32_t uNextSlot;
    // Whether auSlotValue still matches what the program has put in the slot at this point. It
    // must be cleared when an instruction other than a LoadSlot immediate writes the slot.
    bool abSlotValid[SLOT_COUNT];
    uint32_t auSlotValue[SLOT_COUNT];
    // Stall counter set by an earlier instruction that no control instruction has waited for yet,
    // or NO_FENCE.
    uint32_t uPendingStall;
    uint32_t uTemps;
    // Sticky: once set, Emit adds nothing more and the entry point discards the buffer.
    bool bFailed;
};

uint32_t ReadWord(const uint8_t *pbTable, uint32_t uOffset)
{
    // Copied bytewise because the driver's table arrives as an untyped pointer with no promised
    // alignment.
    uint32_t uValue;
    memcpy(&uValue, pbTable + uOffset, sizeof(uValue));
    return uValue;
}

HW_INST Record(uint32_t uKind)
{
    HW_INST sHw;
    // Cleared first so that fields the emitters leave alone do not carry stack contents into the
    // encoder.
    memset(&sHw, 0, sizeof(sHw));
    InitHwInst(&sHw, uKind);
    return sHw;
}

ISA_REGISTER Reg(uint32_t eBank, uint32_t uOffset)
{
    return ISA_REGISTER{eBank, uOffset};
}

// Appends one instruction to the code buffer. It also tracks the pending stall counter, so callers
// must emit in program order. Failure is recorded rather than returned, which lets callers run on
// without checks.
void Emit(GEN_STATE *ps, HW_INST *psHw)
{
    // After a failure uWords no longer matches the intended program, so nothing further is
    // encoded.
    if (ps->bFailed)
        return;
    if (psHw->sInst.uInstType == ISA_CTRL) {
        /* Every control instruction waits for the stall counter left pending, and clears it. */
        psHw->sInst.u.sCTRLInst.STALL_MASK =
            ps->uPendingStall != NO_FENCE ? 1u << ps->uPendingStall : 0;
        ps->uPendingStall = NO_FENCE;
    } else if (psHw->sInst.u.sSync.SETFENCE_TYPE == ISA_SETFENCE_STALL) {
        ps->uPendingStall = psHw->sInst.u.sSync.SETFENCE_NUM;
    }
    uint32_t uError;
    // The capacity is tested before encoding, since the encoder writes straight into the buffer.
    // Running out of room is treated like an instruction that cannot be encoded.
    uint32_t uLength = ps->uInsts < ps->uCapacity
                           ? EncodeHwInst(psHw, ps->puCode + ps->uWords, &uError)
                           : ISA_ENCODE_FAILED;
    if (uLength == ISA_ENCODE_FAILED) {
        ps->bFailed = true;
        return;
    }
    ps->uWords += uLength;
    ps->uInsts++;
}

void EmitCtrl(GEN_STATE *ps, uint32_t uOp, uint32_t uCtrl3)
{
    HW_INST sHw = Record(ISA_CTRL);
    ISA_INST_CTRL *psCtrl = &sHw.sInst.u.sCTRLInst;
    psCtrl->OP = uOp;
    if (uOp == CTRL_OP_BRACKET) {
        psCtrl->CTRL2 = 3;
        psCtrl->CTRL3 = uCtrl3;
        psCtrl->CTRL4 = 1;
    }
    Emit(ps, &sHw);
}

/* Places uValue in the next slot register, unless it already holds it; returns the slot. */
uint32_t LoadSlot(GEN_STATE *ps, uint32_t uValue)
{
    // The slot is claimed even when its load is then skipped, so values loaded one after another
    // sit in consecutive slots.
    uint32_t uSlot = ps->uNextSlot++;
    if (uSlot >= SLOT_COUNT) {
        ps->bFailed = true;
        return 0;
    }
    // Repeated values cost nothing: if two targets without an offset share their third state word,
    // slot 2 is loaded for the first and reused for the second.
    if (ps->abSlotValid[uSlot] && ps->auSlotValue[uSlot] == uValue)
        return uSlot;
    HW_INST sHw = Record(ISA_CTRL);
    ISA_INST_CTRL *psCtrl = &sHw.sInst.u.sCTRLInst;
    psCtrl->OP = ISA_CTRL_OP_LIMM;
    psCtrl->BCC = CTRL_BCC_UNPREDICATED;
    psCtrl->SLOT_REG = Reg(ISA_REGISTER_BANK_SLOT, uSlot);
    psCtrl->BRANCH_OFFSET = uValue;
    Emit(ps, &sHw);
    ps->abSlotValid[uSlot] = true;
    ps->auSlotValue[uSlot] = uValue;
    return uSlot;
}

/* Loads the tile-buffer pass of group uGroup back into the output registers. */
void EmitTileBufferLoad(GEN_STATE *ps, uint32_t uGroup, uint32_t uOutputRegisters)
{
    // Groups count from 1 here, as group 0 means the output registers: group 1 reads its address
    // at byte 520, group 3 at 536.
    uint32_t uAddressOffset = STATE_PASS_ADDRESSES + 8 * (uGroup - 1);
    uint32_t uFirstSlot = ps->uNextSlot;
    // The two halves must land in adjacent slots, because the DMA names only the low one. They are
    // loaded before the bit operation, so the stall counter it sets is still pending for the wait
    // instruction below.
    uint32_t uLowSlot = LoadSlot(ps, ReadWord(ps->pbStates, uAddressOffset));
    LoadSlot(ps, ReadWord(ps->pbStates, uAddressOffset + 4));
    const uint32_t uTemp = 0;

    HW_INST sBit = Record(ISA_BIT);
    ISA_INST_BIT *psBit = &sBit.sInst.u.sBITInst;
    SetIsaInstSync(&sBit.sInst, 0, 0, INST_FENCE_STALL, 0);
    psBit->EXEC_COND = ISA_EXEC_COND_UNPREDICATED;
    psBit->DST0_REG = Reg(ISA_REGISTER_BANK_TEMP, uTemp);
    psBit->DST1_REG = Reg(ISA_REGISTER_BANK_NONE, 0);
    psBit->SRC0_REG = Reg(ISA_REGISTER_BANK_SPECIAL_REG, SPECIAL_REG_TILE_POSITION);
    psBit->SRC1_REG = Reg(ISA_REGISTER_BANK_SPECIAL_CONST, 0);
    psBit->SRC2_REG = Reg(ISA_REGISTER_BANK_SPECIAL_CONST, 0);
    psBit->SRC3_REG = Reg(ISA_REGISTER_BANK_SPECIAL_CONST, 0);
    psBit->CTRL2 = 1;
    psBit->CTRL5 = 3;
    psBit->LUT = BIT_LUT_SRC0;
    Emit(ps, &sBit);
    // Takes the stall counter the bit operation left pending, so the DMA does not read the
    // temporary too early.
    EmitCtrl(ps, CTRL_OP_WAIT_STALL, 0);

    uint32_t uPixels =
        ReadWord(ps->pbStates, STATE_EXTRA_WORD) < 2 ? SMALL_TILE_PIXELS : LARGE_TILE_PIXELS;
    // Four bytes per pixel for each output register. With 4 registers and 1024 pixels that is
    // 16384 bytes, which becomes 16 rows of 1024 below. The product is 64-bit so that a large
    // register count cannot wrap before the row limit is checked.
    uint64_t uBurstBytes = (uint64_t)uOutputRegisters * uPixels * 4;
    HW_INST sDma = Record(ISA_DMA);
    ISA_INST_DMA *psDma = &sDma.sInst.u.sDMAInst;
    SetIsaInstSync(&sDma.sInst, 0, 1, INST_FENCE_DESCHED, 0);
    psDma->OP = DMA_OP_TILE_LOAD;
    psDma->ADDR0_REG = Reg(ISA_REGISTER_BANK_SLOT, uLowSlot);
    psDma->ADDR1_REG = Reg(ISA_REGISTER_BANK_TEMP, uTemp);
    psDma->DST0_REG = Reg(ISA_REGISTER_BANK_PIXOUT, 0);
    psDma->OFFSET_REG = Reg(ISA_REGISTER_BANK_IMM, BURST_ROW);
    if (uBurstBytes < MAX_BURST_ROWS) {
        psDma->BL_X = Reg(ISA_REGISTER_BANK_IMM, (uint32_t)uBurstBytes);
        psDma->BL_Y = Reg(ISA_REGISTER_BANK_IMM, 1);
    } else {
        uint64_t uRows = uBurstBytes / BURST_ROW;
        if (uRows > MAX_BURST_ROWS) {
            ps->bFailed = true;
            return;
        }
        // The full 2048 rows is encoded as 0, hence the check above must refuse larger counts
        // before this point.
        psDma->BL_X = Reg(ISA_REGISTER_BANK_IMM, BURST_ROW);
        psDma->BL_Y = Reg(ISA_REGISTER_BANK_IMM, uRows == MAX_BURST_ROWS ? 0 : (uint32_t)uRows);
    }
    Emit(ps, &sDma);
    // The address slots are free again after the DMA, though their recorded values stay valid for
    // reuse.
    ps->uNextSlot = uFirstSlot;
    // The load uses temporary 0 alone, so one is enough however many passes there are; a program
    // without loads reports none.
    ps->uTemps = 1;
}

/* One location's write: its state words in slot or shared registers, the offset addition, the
 * wait and the pixel write. */
void EmitLocationWrite(GEN_STATE *ps, const UNIFLEX_RENDER_TARGET_SETUP *psSetup,
                       const OUTPUT *psOut, uint32_t uLocation, bool bWaitFirst, bool bLast)
{
    uint32_t uRecord = psOut->uFirstRecord + uLocation;
    const uint8_t *pbRecord = ps->pbStates + STATE_RECORD_BYTES * uRecord;
    bool bShared = ps->pbStates[STATE_SHARED_FLAG] != 0;
    // Without a set-up the record's offset flag is ignored.
    bool bOffset = psSetup != NULL && pbRecord[STATE_OFFSET_FLAG] != 0;
    uint32_t uFirstSlot = ps->uNextSlot;

    // The addend is the first word of the following record: for record 2 it is read at byte 96.
    uint32_t uExtraSlot = 0;
    if (bOffset)
        uExtraSlot = LoadSlot(ps, ReadWord(pbRecord + STATE_RECORD_BYTES, STATE_EXTRA_WORD));
    uint32_t auWord[STATE_WORD_COUNT];
    for (uint32_t u = 0; u < STATE_WORD_COUNT; u++)
        auWord[u] = ReadWord(pbRecord, STATE_WORDS + 4 * u);
    ISA_REGISTER asWordReg[STATE_WORD_COUNT];
    // In this mode the table's three words are shared register numbers, not state values, so there
    // is nothing to load or patch.
    if (bShared) {
        for (uint32_t u = 0; u < STATE_WORD_COUNT; u++)
            asWordReg[u] = Reg(ISA_REGISTER_BANK_SHARED, auWord[u]);
    } else {
        // Puts the target's place among the output registers into the second state word. For a
        // tile-buffer target the dword offset within its pass serves as the register number, since
        // the load fills the registers from 0 up. A non-zero bFlag leaves the driver's word as it
        // is.
        if (psSetup != NULL && psSetup->bFlag == 0) {
            const UNIFLEX_MRT_RESOURCE *psRes = psOut->psRes;
            uint32_t uReg = psOut->uGroup == 0 ? psRes->u.sReg.ui32OutputRegNum
                                               : psRes->u.sMem.ui32OffsetInDwords;
            // With two or three locations, the first one is written from the register after the
            // named one. A two-location target at register 4 encodes 5 for location 0 and 4 for
            // location 1.
            uint32_t uExtra = uLocation == 0 && (psOut->uLocations == 2 || psOut->uLocations == 3);
            auWord[1] = (auWord[1] & ~TARGET_REG_MASK) |
                        (((uReg + uExtra) << TARGET_REG_SHIFT) & TARGET_REG_MASK);
        }
        for (uint32_t u = 0; u < STATE_WORD_COUNT; u++)
            asWordReg[u] = Reg(ISA_REGISTER_BANK_SLOT, LoadSlot(ps, auWord[u]));
    }

    // Adds the addend and the output-offset special register to the address in the first two state
    // words, and writes the sum back over them. It must follow the loads of those words and
    // precede the pixel write that reads them.
    if (bOffset) {
        HW_INST sInt = Record(ISA_INT);
        ISA_INST_INT *psInt = &sInt.sInst.u.sINTInst;
        SetIsaInstSync(&sInt.sInst, 0, 0, INST_FENCE_STALL, 0);
        psInt->EXEC_COND = ISA_EXEC_COND_UNPREDICATED;
        psInt->OP = INT_OP_OFFSET_ADD;
        psInt->DST0_REG = asWordReg[0];
        psInt->DST1_REG = asWordReg[1];
        psInt->SRC0_REG = Reg(ISA_REGISTER_BANK_SLOT, uExtraSlot);
        psInt->SRC0_FMT = INT_FMT_U32;
        psInt->SRC1_REG = asWordReg[0];
        psInt->SRC1_FMT = INT_FMT_ADDRESS;
        psInt->SRC2_REG = Reg(ISA_REGISTER_BANK_SPECIAL_REG, SPECIAL_REG_OUTPUT_OFFSET);
        psInt->SRC2_FMT = INT_FMT_U32;
        psInt->SRC3_REG = asWordReg[1];
        psInt->RES_FMT = INT_FMT_ADDRESS;
        psInt->CTRL3 = 1;
        Emit(ps, &sInt);
        /* The addition rewrites the slots of the first two state words. */
        for (uint32_t u = 0; u < 2; u++)
            if (asWordReg[u].eBank == ISA_REGISTER_BANK_SLOT && asWordReg[u].uOffset < SLOT_COUNT)
                ps->abSlotValid[asWordReg[u].uOffset] = false;
    }
    if (bWaitFirst)
        EmitCtrl(ps, CTRL_OP_WAIT_STALL, 0);

    HW_INST sWrite = Record(ISA_PSB_WR);
    ISA_INST_PSB_WR *psWrite = &sWrite.sInst.u.sPSBWRInst;
    // After an offset addition the write also waits on stall counter 0, which the addition sets.
    // This is needed even when no wait instruction is emitted in between.
    SetIsaInstSync(&sWrite.sInst, bOffset ? 1 : 0, 1, INST_FENCE_DESCHED, 0);
    // Only the program's final write carries the last marker.
    psWrite->CTRL0 = bLast ? PSB_WR_CTRL0_LAST : PSB_WR_CTRL0_MORE;
    psWrite->SRC0_REG = asWordReg[0];
    psWrite->SRC1_REG = Reg(ISA_REGISTER_BANK_NONE, 0);
    psWrite->POUT_REG = Reg(ISA_REGISTER_BANK_PIXOUT, 0);
    psWrite->FLAG3 = 1;
    Emit(ps, &sWrite);
    ps->uNextSlot = uFirstSlot;
}

/* The group of a placed target, or QLU_UNDEF-like all ones when it is in no group. */
uint32_t TargetGroup(const UNIFLEX_RENDER_TARGET_SETUP *psSetup, const UNIFLEX_MRT_RESOURCE *psRes)
{
    if (psRes->eRenderTargetDest == UF_RT_REGISTERS)
        return 0;
    // Pass 0 of 2 gives group 1 and pass 1 gives group 2. Pass 2 of 2, or any other destination,
    // yields all ones, which the caller refuses.
    if (psRes->eRenderTargetDest == UF_RT_MEMORY &&
        psRes->u.sMem.ui32TileBufferPass < psSetup->ui32NumTileBufferPasses)
        return psRes->u.sMem.ui32TileBufferPass + 1;
    return 0xFFFFFFFF;
}

} // namespace

// Collects and checks the targets, sorts them by group, bounds the code size, then allocates once
// and emits. pui32List, when given, holds a count followed by that many target indices; NULL takes
// every target in set-up order. A NULL psSetup gives one write from state record 0. On success the
// code buffer belongs to psProgram until the clean-up call; on failure psProgram is left
// untouched.
uint32_t QTSUniFlexGenerateEndOfTileProgram(UNIFLEX_CONTEXT *psContext,
                                            const UNIFLEX_RENDER_TARGET_SETUP *psSetup,
                                            const uint32_t *pui32List, const void *pvOutputStates,
                                            UNIFLEX_END_OF_TILE_PROGRAM *psProgram)
{
    if (psContext == NULL || psContext->pfnAlloc == NULL || psContext->pfnFree == NULL ||
        pvOutputStates == NULL || psProgram == NULL)
        return EOT_CANNOT_GENERATE;
    const uint8_t *pbStates = (const uint8_t *)pvOutputStates;

    /* The outputs, by group and then in list (or set-up) order; everything is checked before
     * anything is allocated. */
    OUTPUT asOut[UNIFLEX_MAX_OUT_SURFACES];
    uint32_t uOutputs = 0, uExtraLocations = 0, uCapacity = INSTS_WITHOUT_SETUP;
    bool bBrackets = false;
    if (psSetup != NULL) {
        uint32_t uTargets = pui32List != NULL ? pui32List[0] : psSetup->ui32NumRenderTargets;
        if (uTargets > UNIFLEX_MAX_OUT_SURFACES ||
            (psSetup->ui32NumRenderTargets > 0 && psSetup->psMRTResource == NULL))
            return EOT_CANNOT_GENERATE;
        OUTPUT asInOrder[UNIFLEX_MAX_OUT_SURFACES];
        for (uint32_t u = 0; u < uTargets; u++) {
            // An index listed twice is accepted and gives two separate outputs.
            uint32_t uIndex = pui32List != NULL ? pui32List[1 + u] : u;
            if (uIndex >= psSetup->ui32NumRenderTargets)
                return EOT_CANNOT_GENERATE;
            const UNIFLEX_MRT_RESOURCE *psRes = &psSetup->psMRTResource[uIndex];
            uint32_t uGroup = TargetGroup(psSetup, psRes);
            if (uGroup == 0xFFFFFFFF)
                return EOT_CANNOT_GENERATE;
            uint32_t uLocations = psRes->sMRTDesc.ui32LocationCount;
            // A location count of 0 is treated as 1.
            asInOrder[u] = OUTPUT{psRes, uGroup, u, uLocations == 0 ? 1 : uLocations};
        }
        /* By group, keeping the list's order within each. */
        for (uint32_t u = 0; u < uTargets; u++) {
            // Insertion sort. Group 0 has to come first because a tile-buffer load overwrites the
            // output registers those targets still occupy, and targets of one pass must be
            // adjacent to share one load. Groups 2, 0, 1, 0 become 0, 0, 1, 2; the strict
            // comparison keeps equal groups in order.
            uint32_t uAt = uOutputs++;
            for (; uAt > 0 && asOut[uAt - 1].uGroup > asInOrder[u].uGroup; uAt--)
                asOut[uAt] = asOut[uAt - 1];
            asOut[uAt] = asInOrder[u];
        }
        /* Each location reads its own state record: no more than the table has. */
        for (uint32_t u = 0; u < uOutputs; u++) {
            asOut[u].uFirstRecord += uExtraLocations;
            uExtraLocations += asOut[u].uLocations - 1;
            if (uOutputs + uExtraLocations > UNIFLEX_MAX_OUT_SURFACES)
                return EOT_CANNOT_GENERATE;
        }
        // Counts targets, not locations: a single target with several locations gets no brackets.
        bBrackets = uOutputs >= 2 && pbStates[STATE_NO_BRACKETS_FLAG] == 0;
        // Worst case rather than exact. Two single-location targets, one pass and brackets give 18
        // + 7 + 1 + 2 = 28 instructions.
        uint64_t uInsts = INSTS_PER_OUTPUT * uOutputs + INSTS_PER_EXTRA_LOCATION * uExtraLocations +
                          INSTS_PER_PASS * (uint64_t)psSetup->ui32NumTileBufferPasses + 1 +
                          (bBrackets ? INSTS_BRACKETS : 0);
        /* Passes no target uses still count; a set-up claiming more than a buffer can hold is
         * refused. */
        if (uInsts * ISA_MAX_INST_WORDS * sizeof(uint32_t) > MAX_CODE_BYTES)
            return EOT_CANNOT_GENERATE;
        uCapacity = (uint32_t)uInsts;
    } else {
        // Group 0 matters here: it keeps the loop below from loading a pass, which would read the
        // missing set-up. The NULL resource is likewise not touched without one.
        asOut[0] = OUTPUT{NULL, 0, 0, 1};
        uOutputs = 1;
    }

    GEN_STATE s;
    // Zeroing marks every slot as unknown and clears the failure flag.
    memset(&s, 0, sizeof(s));
    s.pbStates = pbStates;
    s.uCapacity = uCapacity;
    // Needs its own value, as 0 would name a real stall counter.
    s.uPendingStall = NO_FENCE;
    s.puCode = (uint32_t *)psContext->pfnAlloc(psContext->pvUserData,
                                               (uint64_t)uCapacity * ISA_MAX_INST_WORDS * 4);
    if (s.puCode == NULL)
        return EOT_NO_MEMORY;

    if (bBrackets)
        EmitCtrl(&s, CTRL_OP_BRACKET, 0);
    uint32_t uPrevGroup = 0;
    // True until the first write after the program's start or after a load. That write goes
    // without a separate wait instruction; every other one gets it.
    bool bFirstAfterLoad = true;
    for (uint32_t uOut = 0; uOut < uOutputs; uOut++) {
        const OUTPUT *psOut = &asOut[uOut];
        // Sorting puts the targets of a pass side by side, so each pass in use is loaded once,
        // just before its first target.
        if (psOut->uGroup > 0 && psOut->uGroup != uPrevGroup) {
            EmitTileBufferLoad(&s, psOut->uGroup, psSetup->ui32NumOutputRegisters);
            bFirstAfterLoad = true;
        }
        uPrevGroup = psOut->uGroup;
        for (uint32_t uLoc = 0; uLoc < psOut->uLocations; uLoc++) {
            bool bWait = !(uLoc == 0 && bFirstAfterLoad);
            bool bLast = uOut + 1 == uOutputs && uLoc + 1 == psOut->uLocations;
            EmitLocationWrite(&s, psSetup, psOut, uLoc, bWait, bLast);
        }
        bFirstAfterLoad = false;
    }
    if (bBrackets)
        EmitCtrl(&s, CTRL_OP_BRACKET, 1);
    // Emitted even when the target list is empty; the program is then this one instruction.
    EmitCtrl(&s, CTRL_OP_END, 0);

    // The one place where failures of all the emitters surface; the partial code is released here.
    if (s.bFailed) {
        psContext->pfnFree(psContext->pvUserData, s.puCode);
        return EOT_CANNOT_GENERATE;
    }
    psProgram->ui32SizeInBytes = s.uWords * 4;
    psProgram->ui32InstCount = s.uInsts;
    psProgram->pui32Code = s.puCode;
    psProgram->ui32TempCount = s.uTemps;
    return EOT_OK;
}

// Releases the code with the context's own callback, so it needs the context memory settings used
// to generate it. The size and counts in psProgram are left as they were.
void QTSUniFlexCleanupEndOfTileProgram(UNIFLEX_CONTEXT *psContext,
                                       UNIFLEX_END_OF_TILE_PROGRAM *psProgram)
{
    if (psContext == NULL || psContext->pfnFree == NULL || psProgram == NULL)
        return;
    if (psProgram->pui32Code != NULL)
        psContext->pfnFree(psContext->pvUserData, psProgram->pui32Code);
    // Cleared so that a second call finds nothing to free.
    psProgram->pui32Code = NULL;
}
