/*
 * The two tables that tie code addresses to the source and to the frame:
 * line-number programs (.debug_line) and call-frame entries (.debug_frame).
 * Rows are encoded with the shortest opcode the line program's parameters
 * allow; call-frame instructions take their factored, compact forms.
 */
#include <string.h>

#include "check.h"
#include "compiler_state.h"
#include "dwarf/tarnikdwarf.h"

/* The standard operand counts of opcodes 1 to 12. */
static const uint8_t g_auStdOpcodeLengths[12] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};

// Programs are linked at the tail, so the producer's list keeps the order of creation. Both
// lengths stay at ELF_UNSET until DwarfWriteLineProgram has worked them out.
DWARF_LINE_PROGRAM *DwarfNewLineProgram(DWARF_PRODUCER *psProducer)
{
    DWARF_LINE_PROGRAM *psProgram =
        static_cast<DWARF_LINE_PROGRAM *>(DwarfAlloc(psProducer, sizeof(DWARF_LINE_PROGRAM)));
    psProgram->uUnitLength = ELF_UNSET;
    psProgram->uHeaderLength = ELF_UNSET;
    psProgram->uVersion = psProducer->uLineVersion;
    psProgram->uMinInstLength = 1;
    psProgram->uMaxOpsPerInst = 1;
    psProgram->bDefaultIsStmt = 0;
    // These three values define the special opcodes. A line step from -3 to 6 fits in one, and
    // opcodes start at 13, just after the twelve standard ones. WriteLineRow and the header both
    // read them from the program, so they may change together, but uOpcodeBase must stay one more
    // than the number of entries in g_auStdOpcodeLengths.
    psProgram->iLineBase = -3;
    psProgram->uLineRange = 10;
    psProgram->uOpcodeBase = 13;
    memcpy(psProgram->auStdOpcodeLengths, g_auStdOpcodeLengths, sizeof(g_auStdOpcodeLengths));

    DWARF_LINE_PROGRAM **ppsLink = &psProducer->psLinePrograms;
    while (*ppsLink != NULL)
        ppsLink = &(*ppsLink)->psNext;
    *ppsLink = psProgram;
    return psProgram;
}

void DwarfInitLineRow(const DWARF_LINE_PROGRAM *psProgram, DWARF_LINE_ROW *psRow)
{
    memset(psRow, 0, sizeof(*psRow));
    psRow->uFile = 1;
    psRow->uLine = 1;
    psRow->bIsStmt = psProgram->bDefaultIsStmt;
}

// Adds a snapshot of the caller's registers to the program, so the caller can go on changing the
// same row. Rows are written later in the order of these calls.
void DwarfAppendLineRow(DWARF_PRODUCER *psProducer, DWARF_LINE_PROGRAM *psProgram,
                        DWARF_LINE_ROW *psState)
{
    DWARF_LINE_ROW *psRow =
        static_cast<DWARF_LINE_ROW *>(DwarfAlloc(psProducer, sizeof(DWARF_LINE_ROW)));
    *psRow = *psState;
    // The structure copy also brought the caller's link along, which must not end up in the list.
    psRow->psNext = NULL;
    if (psProgram->psRowTail != NULL)
        psProgram->psRowTail->psNext = psRow;
    else
        psProgram->psRowHead = psRow;
    psProgram->psRowTail = psRow;

    // These four describe a single row, and a reader resets them after each row it emits. The
    // registers are cleared in the same way, so that the next row does not inherit them.
    // bEndSequence is left alone; DwarfInitLineRow clears it for a new sequence.
    psState->bBasicBlock = 0;
    psState->bPrologueEnd = 0;
    psState->bEpilogueBegin = 0;
    psState->uDiscriminator = 0;
}

// Writes the zero escape, the length and the opcode, but not the operand: the caller must follow
// with exactly uOperandSize bytes. The length counts the opcode too, so an 8-byte address is
// announced as 9. As with the other writers here, a NULL cursor only counts bytes.
uint32_t DwarfWriteExtendedLineOp(DWARF_CURSOR ppuCursor, uint8_t uOpcode, uint32_t uOperandSize)
{
    return DwarfWrite8(ppuCursor, 0) + DwarfWriteULEB128(ppuCursor, uOperandSize + 1) +
           DwarfWrite8(ppuCursor, uOpcode);
}

// The terminating zero is written as well. An empty name would give just that zero, which in the
// directory and file lists marks the end.
static uint32_t WriteString(DWARF_CURSOR ppuCursor, const char *pszString)
{
    return DwarfWriteBytes(ppuCursor, pszString, (uint32_t)strlen(pszString) + 1);
}

/* The header from after its header-length field to the end of the file names. */
static uint32_t WriteLineHeaderBody(DWARF_CURSOR ppuCursor, const DWARF_LINE_PROGRAM *psProgram)
{
    uint32_t uBytes = DwarfWrite8(ppuCursor, psProgram->uMinInstLength);
    uBytes += DwarfWrite8(ppuCursor, psProgram->uMaxOpsPerInst);
    uBytes += DwarfWrite8(ppuCursor, psProgram->bDefaultIsStmt);
    uBytes += DwarfWrite8(ppuCursor, (uint8_t)psProgram->iLineBase);
    uBytes += DwarfWrite8(ppuCursor, psProgram->uLineRange);
    uBytes += DwarfWrite8(ppuCursor, psProgram->uOpcodeBase);
    // The table holds one count per standard opcode, one fewer than uOpcodeBase: 13 gives 12
    // bytes. With a base of 0 the subtraction would wrap, hence the test.
    if (psProgram->uOpcodeBase > 0)
        uBytes +=
            DwarfWriteBytes(ppuCursor, psProgram->auStdOpcodeLengths, psProgram->uOpcodeBase - 1u);
    for (const DWARF_LINE_DIR *psDir = psProgram->psDirs; psDir != NULL; psDir = psDir->psNext)
        uBytes += WriteString(ppuCursor, psDir->pszName);
    // A lone zero byte ends the directory list; the one after the file loop does the same for the
    // files.
    uBytes += DwarfWrite8(ppuCursor, 0);
    for (const DWARF_LINE_FILE *psFile = psProgram->psFiles; psFile != NULL;
         psFile = psFile->psNext) {
        uBytes += WriteString(ppuCursor, psFile->pszName);
        // Index 0 stands for the compilation directory, which is what a file without a directory
        // entry gets.
        uBytes += DwarfWriteULEB128(ppuCursor, psFile->psDir != NULL ? psFile->psDir->uIndex : 0);
        uBytes += DwarfWriteULEB128(ppuCursor, psFile->uModTime);
        uBytes += DwarfWriteULEB128(ppuCursor, psFile->uLength);
    }
    uBytes += DwarfWrite8(ppuCursor, 0);
    return uBytes;
}

/* One row after the first steps of the state machine. */
static uint32_t WriteLineRow(DWARF_CURSOR ppuCursor, const DWARF_LINE_PROGRAM *psProgram,
                             DWARF_LINE_ROW *psState, const DWARF_LINE_ROW *psRow)
{
    uint32_t uBytes = 0;
    // A reader clears the discriminator after each row, so a nonzero one is written for its row
    // without a comparison with psState. The extended opcode states its length up front, so the
    // operand is first measured with a NULL cursor.
    if (psRow->uDiscriminator != 0) {
        uint32_t uSize = DwarfWriteULEB128(NULL, psRow->uDiscriminator);
        uBytes += DwarfWriteExtendedLineOp(ppuCursor, DW_LNE_set_discriminator, uSize);
        uBytes += DwarfWriteULEB128(ppuCursor, psRow->uDiscriminator);
    }
    if (psRow->uIsa != psState->uIsa) {
        uBytes +=
            DwarfWrite8(ppuCursor, DW_LNS_set_isa) + DwarfWriteULEB128(ppuCursor, psRow->uIsa);
        psState->uIsa = psRow->uIsa;
    }
    // These three flags also last for a single row, so they are written whenever set. The
    // registers handled around them persist, and cost bytes only when they change.
    if (psRow->bPrologueEnd)
        uBytes += DwarfWrite8(ppuCursor, DW_LNS_set_prologue_end);
    if (psRow->bEpilogueBegin)
        uBytes += DwarfWrite8(ppuCursor, DW_LNS_set_epilogue_begin);
    if (psRow->bBasicBlock)
        uBytes += DwarfWrite8(ppuCursor, DW_LNS_set_basic_block);
    // The opcode toggles the register instead of setting it, so psState has to mirror the reader's
    // value exactly. One missed update would invert the flag for the rows that follow.
    if (psRow->bIsStmt != psState->bIsStmt) {
        uBytes += DwarfWrite8(ppuCursor, DW_LNS_negate_stmt);
        psState->bIsStmt = psRow->bIsStmt;
    }
    if (psRow->uColumn != psState->uColumn) {
        uBytes += DwarfWrite8(ppuCursor, DW_LNS_set_column) +
                  DwarfWriteULEB128(ppuCursor, psRow->uColumn);
        psState->uColumn = psRow->uColumn;
    }
    if (psRow->uFile != psState->uFile) {
        uBytes +=
            DwarfWrite8(ppuCursor, DW_LNS_set_file) + DwarfWriteULEB128(ppuCursor, psRow->uFile);
        psState->uFile = psRow->uFile;
    }

    const uint32_t uMinInstLength = psProgram->uMinInstLength != 0 ? psProgram->uMinInstLength : 1;
    // The last row of a sequence cannot use a special opcode, because DW_LNE_end_sequence itself
    // emits the row. Line and address are therefore brought up to date with separate opcodes
    // first.
    if (psRow->bEndSequence) {
        uBytes += DwarfWrite8(ppuCursor, DW_LNS_advance_line) +
                  DwarfWriteSLEB128(ppuCursor, (int64_t)psRow->uLine - (int64_t)psState->uLine);
        if (psRow->uAddress != psState->uAddress)
            uBytes += DwarfWrite8(ppuCursor, DW_LNS_advance_pc) +
                      DwarfWriteULEB128(ppuCursor,
                                        (psRow->uAddress - psState->uAddress) / uMinInstLength);
        uBytes += DwarfWriteExtendedLineOp(ppuCursor, DW_LNE_end_sequence, 0);
        // A reader returns to the initial registers after the end of a sequence, so the next row's
        // differences must be taken from those.
        DwarfInitLineRow(psProgram, psState);
        return uBytes;
    }

    const int64_t iLineBase = psProgram->iLineBase;
    const int64_t iLineRange = psProgram->uLineRange;
    int64_t iDelta = (int64_t)psRow->uLine - (int64_t)psState->uLine;
    // With a base of -3 and a range of 10, steps from -3 to 6 fit a special opcode. A step of 7 is
    // written as DW_LNS_advance_line, and the special opcode below then carries a line step of 0.
    if (iDelta < iLineBase || iDelta >= iLineBase + iLineRange) {
        uBytes +=
            DwarfWrite8(ppuCursor, DW_LNS_advance_line) + DwarfWriteSLEB128(ppuCursor, iDelta);
        iDelta = 0;
    }
    // The advance is counted in operations; with one operation per instruction and a minimum
    // length of 1 it is simply the byte distance. Addresses must not decrease within a sequence,
    // because the opcodes used here only move forward.
    int64_t iAdvance = (int64_t)((psRow->uAddress - psState->uAddress) / uMinInstLength) *
                           psProgram->uMaxOpsPerInst +
                       ((int64_t)psRow->uOpIndex - (int64_t)psState->uOpIndex);
    // One byte encodes both steps. A line step of 2 with an advance of 4 gives iBase = (2 + 3) +
    // 13 = 18 and the opcode 18 + 10 * 4 = 58.
    int64_t iBase = (iDelta - iLineBase) + psProgram->uOpcodeBase;
    int64_t iSpecial = iBase + iLineRange * iAdvance;
    if (iSpecial > 255) {
        // DW_LNS_const_add_pc advances by as much as special opcode 255 does, here (255 - 13) / 10
        // = 24, and takes no operand. For a line step of 0 and an advance of 30, the direct opcode
        // would be 316; after the constant advance, 16 + 10 * 6 = 76 fits.
        int64_t iConstAddPc = (255 - psProgram->uOpcodeBase) / iLineRange;
        int64_t iReduced = iBase + iLineRange * (iAdvance - iConstAddPc);
        if (iReduced <= 255) {
            uBytes += DwarfWrite8(ppuCursor, DW_LNS_const_add_pc);
            iSpecial = iReduced;
        } else {
            // Too far even for that: an advance of 60 would still need 376. The whole advance goes
            // into DW_LNS_advance_pc, and the special opcode keeps only the line step.
            uBytes += DwarfWrite8(ppuCursor, DW_LNS_advance_pc) +
                      DwarfWriteULEB128(ppuCursor, (uint64_t)iAdvance);
            iSpecial = iBase;
        }
    }
    // The special opcode applies the remaining line and address steps and emits the row, so it is
    // written even when neither register changes.
    uBytes += DwarfWrite8(ppuCursor, (uint8_t)iSpecial);
    // From here on, psState again equals the reader's registers. The other persistent ones were
    // updated where their opcodes were written.
    psState->uLine = psRow->uLine;
    psState->uAddress = psRow->uAddress;
    psState->uOpIndex = psRow->uOpIndex;
    return uBytes;
}

// Needs two passes to get the unit length right, since that field precedes the data it measures.
// The first pass, with a NULL cursor, writes 0 for it and stores the real length; the second
// writes the stored value. Relocations should be requested in just one of the passes, as each
// request adds another. Returns the size including the length field.
uint32_t DwarfWriteLineProgram(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                               DWARF_RELOC_LIST *psRelocs, DWARF_LINE_PROGRAM *psProgram)
{
    uint32_t uBytes = DwarfWriteInitialLength(
        psProducer, ppuCursor, psProgram->uUnitLength == ELF_UNSET ? 0 : psProgram->uUnitLength);
    uBytes += DwarfWrite16(psProducer, ppuCursor, psProgram->uVersion);
    // This field also precedes what it measures, but the header body can be sized by itself, so
    // one call is enough to get it right.
    psProgram->uHeaderLength = WriteLineHeaderBody(NULL, psProgram);
    uBytes += DwarfWriteOffset(psProducer, ppuCursor, psProgram->uHeaderLength);
    uBytes += WriteLineHeaderBody(ppuCursor, psProgram);

    uBytes += DwarfWriteExtendedLineOp(ppuCursor, DW_LNE_set_address, psProducer->uAddressSize);
    // At this point uBytes ends just before the address operand, so the relocation lands on it.
    // uOffset must already hold the program's position in the section.
    if (psRelocs != NULL)
        DwarfNewReloc(psProducer, psRelocs, (uint64_t)psProgram->uOffset + uBytes,
                      psProducer->psImage != NULL && psProducer->psImage->uClass == 1 ? 1 : 2,
                      psProducer->psTextSymbol, 0);
    // The operand is zero, which agrees with the zero address in the initial row state. The row
    // addresses are therefore offsets from the text symbol that the relocation supplies.
    uBytes += DwarfWriteAddress(psProducer, ppuCursor, psProducer->uAddressSize, 0);

    DWARF_LINE_ROW sState;
    DwarfInitLineRow(psProgram, &sState);
    for (const DWARF_LINE_ROW *psRow = psProgram->psRowHead; psRow != NULL; psRow = psRow->psNext)
        uBytes += WriteLineRow(ppuCursor, psProgram, &sState, psRow);

    // The length excludes its own field: 4 bytes in the 32-bit format, or 12 in the 64-bit one,
    // where a 4-byte escape precedes an 8-byte length.
    psProgram->uUnitLength = uBytes - (psProducer->uFormat64 != 0 ? 12 : 4);
    return uBytes;
}

/* ------------------------------------------------------------------------ */
/* Call-frame entries                                                       */
/* ------------------------------------------------------------------------ */

DWARF_FRAME_GROUP *DwarfNewFrameGroup(DWARF_PRODUCER *psProducer)
{
    DWARF_FRAME_GROUP *psGroup =
        static_cast<DWARF_FRAME_GROUP *>(DwarfAlloc(psProducer, sizeof(DWARF_FRAME_GROUP)));
    // Groups are pushed at the front, so the producer's list runs from the newest to the oldest,
    // unlike the line programs.
    psGroup->psNext = psProducer->psFrameGroups;
    psProducer->psFrameGroups = psGroup;
    return psGroup;
}

// The two alignment factors of 1 mean that Factored leaves offsets and advances as they are.
// Address widths and padding in the frame entries come from the 8 set here, not from the
// producer's address size.
DWARF_CIE *DwarfNewDriverCIE(DWARF_PRODUCER *psProducer, DWARF_FRAME_GROUP *psGroup)
{
    DWARF_CIE *psCIE = static_cast<DWARF_CIE *>(DwarfAlloc(psProducer, sizeof(DWARF_CIE)));
    psCIE->uLength = ELF_UNSET;
    psCIE->uVersion = psProducer->uCIEVersion;
    psCIE->uAddressSize = 8;
    psCIE->uSegmentSize = 0;
    psCIE->uCodeAlign = 1;
    psCIE->iDataAlign = 1;
    psCIE->uReturnRegister = 150000;
    DWARF_CIE **ppsLink = &psGroup->psCIEs;
    while (*ppsLink != NULL)
        ppsLink = &(*ppsLink)->psNext;
    *ppsLink = psCIE;
    return psCIE;
}

// Appends in constant time through psLastFDE. The FDE only refers to psCIE and does not own it, so
// several can share one. The CIE must be among those written together with the FDE, because that
// is when its offset becomes known.
DWARF_FDE *DwarfNewFDE(DWARF_PRODUCER *psProducer, DWARF_FRAME_GROUP *psGroup, DWARF_CIE *psCIE,
                       uint64_t uInitialLocation)
{
    DWARF_FDE *psFDE = static_cast<DWARF_FDE *>(DwarfAlloc(psProducer, sizeof(DWARF_FDE)));
    psFDE->uLength = ELF_UNSET;
    psFDE->psCIE = psCIE;
    psFDE->uInitialLocation = uInitialLocation;
    // If the FDE list has been emptied in the meantime, psLastFDE may point to an entry that no
    // longer belongs to it. The head decides, and a stale tail is dropped before use.
    if (psGroup->psFDEs == NULL)
        psGroup->psLastFDE = NULL;
    if (psGroup->psLastFDE != NULL)
        psGroup->psLastFDE->psNext = psFDE;
    else
        psGroup->psFDEs = psFDE;
    psGroup->psLastFDE = psFDE;
    return psFDE;
}

// Appends to a CIE's initial instructions or an FDE's own. The meaning of uRegister depends on the
// opcode: DW_CFA_advance_loc4 keeps its advance there and DW_CFA_def_cfa_offset its offset. No
// expression is set here, so an opcode that needs one must have psExpr filled in on the returned
// op.
DWARF_CFA_OP *DwarfNewCFAOp(DWARF_PRODUCER *psProducer, DWARF_CFA_OP **ppsList, uint8_t uOp,
                            uint64_t uRegister, int64_t iOffset)
{
    DWARF_CFA_OP *psOp = static_cast<DWARF_CFA_OP *>(DwarfAlloc(psProducer, sizeof(DWARF_CFA_OP)));
    psOp->uOp = uOp;
    psOp->uRegister = uRegister;
    psOp->iOffset = iOffset;
    while (*ppsList != NULL)
        ppsList = &(*ppsList)->psNext;
    *ppsList = psOp;
    return psOp;
}

/* A value divided by an alignment factor: -1 negates it, 0 gives 0. */
static int64_t Factored(int64_t iValue, int64_t iFactor)
{
    if (iFactor == 0)
        return 0;
    if (iFactor == -1)
        return -iValue;
    // The division drops a remainder, so values should be multiples of the factor: -16 with a
    // factor of -8 gives 2, but -20 gives 2 as well.
    return iValue / iFactor;
}

// Lists hold the general opcodes, and the short or signed variant is chosen here by the operand's
// value. Measuring and writing take the same path, so both give the same size.
static uint32_t WriteCFAOp(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                           const DWARF_CIE *psCIE, const DWARF_CFA_OP *psOp)
{
    const uint64_t uReg = psOp->uRegister;
    const int64_t iCodeAlign = psCIE->uCodeAlign;
    const int64_t iDataAlign = psCIE->iDataAlign;
    switch (psOp->uOp) {
    case DW_CFA_advance_loc4: {
        uint64_t uAdvance = (uint64_t)Factored((int64_t)uReg, iCodeAlign);
        // An advance below 64 fits in the low six bits of the opcode byte. With a code alignment
        // of 1, 40 takes one byte, 200 takes two and 300 takes three, the last as
        // DW_CFA_advance_loc2.
        if (uAdvance < 64)
            return DwarfWrite8(ppuCursor, (uint8_t)(DW_CFA_advance_loc | uAdvance));
        if (uAdvance < 256)
            return DwarfWrite8(ppuCursor, DW_CFA_advance_loc1) +
                   DwarfWrite8(ppuCursor, (uint8_t)uAdvance);
        if (uAdvance <= 0xFFFF)
            return DwarfWrite8(ppuCursor, DW_CFA_advance_loc2) +
                   DwarfWrite16(psProducer, ppuCursor, (uint16_t)uAdvance);
        return DwarfWrite8(ppuCursor, DW_CFA_advance_loc4) +
               DwarfWrite32(psProducer, ppuCursor, (uint32_t)uAdvance);
    }
    case DW_CFA_offset_extended: {
        int64_t iFactored = Factored(psOp->iOffset, iDataAlign);
        // The sign is tested first because only the _sf form has a signed operand; an unsigned one
        // would turn -8 into a huge positive offset.
        if (iFactored < 0)
            return DwarfWrite8(ppuCursor, DW_CFA_offset_extended_sf) +
                   DwarfWriteULEB128(ppuCursor, uReg) + DwarfWriteSLEB128(ppuCursor, iFactored);
        // The one-byte form has six bits for the register. Numbers from DwarfRegisterNumber start
        // at 10000, so they take the extended form.
        if (uReg >= 64)
            return DwarfWrite8(ppuCursor, DW_CFA_offset_extended) +
                   DwarfWriteULEB128(ppuCursor, uReg) +
                   DwarfWriteULEB128(ppuCursor, (uint64_t)iFactored);
        return DwarfWrite8(ppuCursor, (uint8_t)(DW_CFA_offset | uReg)) +
               DwarfWriteULEB128(ppuCursor, (uint64_t)iFactored);
    }
    case DW_CFA_restore_extended:
        if (uReg <= 63)
            return DwarfWrite8(ppuCursor, (uint8_t)(DW_CFA_restore | uReg));
        return DwarfWrite8(ppuCursor, DW_CFA_restore_extended) + DwarfWriteULEB128(ppuCursor, uReg);
    case DW_CFA_undefined:
    case DW_CFA_same_value:
    case DW_CFA_def_cfa_register:
        return DwarfWrite8(ppuCursor, psOp->uOp) + DwarfWriteULEB128(ppuCursor, uReg);
    case DW_CFA_register:
        // Here iOffset holds the number of the second register, the one in which the first is
        // saved.
        return DwarfWrite8(ppuCursor, psOp->uOp) + DwarfWriteULEB128(ppuCursor, uReg) +
               DwarfWriteULEB128(ppuCursor, (uint64_t)psOp->iOffset);
    case DW_CFA_remember_state:
    case DW_CFA_restore_state:
        return DwarfWrite8(ppuCursor, psOp->uOp);
    case DW_CFA_def_cfa:
        // A non-negative offset is written unfactored, but the _sf form is defined with a factored
        // operand, so only that one is divided by the data alignment. The same holds for
        // DW_CFA_def_cfa_offset below.
        if (psOp->iOffset >= 0)
            return DwarfWrite8(ppuCursor, DW_CFA_def_cfa) + DwarfWriteULEB128(ppuCursor, uReg) +
                   DwarfWriteULEB128(ppuCursor, (uint64_t)psOp->iOffset);
        return DwarfWrite8(ppuCursor, DW_CFA_def_cfa_sf) + DwarfWriteULEB128(ppuCursor, uReg) +
               DwarfWriteSLEB128(ppuCursor, Factored(psOp->iOffset, iDataAlign));
    case DW_CFA_def_cfa_offset: {
        // The offset travels in the unsigned uRegister field; the cast brings back a negative
        // value.
        int64_t iOffset = (int64_t)uReg;
        if (iOffset >= 0)
            return DwarfWrite8(ppuCursor, DW_CFA_def_cfa_offset) +
                   DwarfWriteULEB128(ppuCursor, (uint64_t)iOffset);
        return DwarfWrite8(ppuCursor, DW_CFA_def_cfa_offset_sf) +
               DwarfWriteSLEB128(ppuCursor, Factored(iOffset, iDataAlign));
    }
    case DW_CFA_def_cfa_expression: {
        // The byte count precedes the expression, so the expression is measured with a NULL cursor
        // before it is written. Both calls must use the same address size, or the count would not
        // match.
        uint32_t uSize = DwarfWriteExpr(psProducer, NULL, psCIE->uAddressSize, psOp->psExpr);
        return DwarfWrite8(ppuCursor, psOp->uOp) + DwarfWriteULEB128(ppuCursor, uSize) +
               DwarfWriteExpr(psProducer, ppuCursor, psCIE->uAddressSize, psOp->psExpr);
    }
    case DW_CFA_expression:
    case DW_CFA_val_expression: {
        uint32_t uSize = DwarfWriteExpr(psProducer, NULL, psCIE->uAddressSize, psOp->psExpr);
        return DwarfWrite8(ppuCursor, psOp->uOp) + DwarfWriteULEB128(ppuCursor, uReg) +
               DwarfWriteULEB128(ppuCursor, uSize) +
               DwarfWriteExpr(psProducer, ppuCursor, psCIE->uAddressSize, psOp->psExpr);
    }
    case DW_CFA_val_offset: {
        int64_t iFactored = Factored(psOp->iOffset, iDataAlign);
        if (iFactored >= 0)
            return DwarfWrite8(ppuCursor, DW_CFA_val_offset) + DwarfWriteULEB128(ppuCursor, uReg) +
                   DwarfWriteULEB128(ppuCursor, (uint64_t)iFactored);
        return DwarfWrite8(ppuCursor, DW_CFA_val_offset_sf) + DwarfWriteULEB128(ppuCursor, uReg) +
               DwarfWriteSLEB128(ppuCursor, iFactored);
    }
    // An opcode not named above is written with an address operand, as DW_CFA_set_loc requires,
    // after a segment taken from uRegister if the CIE uses segments. Opcodes without operands,
    // such as DW_CFA_nop, therefore do not belong in these lists.
    default: {
        uint32_t uBytes = DwarfWrite8(ppuCursor, psOp->uOp);
        if (psCIE->uSegmentSize != 0)
            uBytes += DwarfWriteAddress(psProducer, ppuCursor, psCIE->uSegmentSize, uReg);
        return uBytes +
               DwarfWriteAddress(psProducer, ppuCursor, psCIE->uAddressSize, psOp->uAddress);
    }
    }
}

// Serves both the initial instructions of a CIE and those of an FDE; psCIE supplies the alignment
// factors and address size in either case. An empty list writes nothing and returns 0.
uint32_t DwarfWriteCFAOps(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                          const DWARF_CIE *psCIE, const DWARF_CFA_OP *psOps)
{
    uint32_t uBytes = 0;
    for (const DWARF_CFA_OP *psOp = psOps; psOp != NULL; psOp = psOp->psNext)
        uBytes += WriteCFAOp(psProducer, ppuCursor, psCIE, psOp);
    return uBytes;
}

/* DW_CFA_nop bytes until the entry's size is a multiple of the address size. */
static uint32_t PadFrameEntry(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                              const DWARF_CIE *psCIE, uint32_t uBytes)
{
    // A zero address size would make the remainder below a division by zero.
    QLU_ASSERT(psProducer->psState, psCIE->uAddressSize != 0);
    uint32_t uPad = 0;
    // The loop counts what DwarfWrite8 returns, so it ends in a measuring pass only because that
    // call reports its byte for a NULL cursor too. An entry of 29 bytes with 8-byte addresses gets
    // 3 bytes of padding.
    while ((uBytes + uPad) % psCIE->uAddressSize != 0)
        uPad += DwarfWrite8(ppuCursor, DW_CFA_nop);
    return uPad;
}

// Like the line program, this takes two passes: the first stores the entry lengths, the second
// writes them. The CIEs must come first, because an FDE names its CIE by the offset recorded in
// the first loop. Those offsets, and the positions of the relocations, count from the start of
// this call's output. Returns the total size.
uint32_t DwarfWriteFrameEntries(DWARF_PRODUCER *psProducer, DWARF_CURSOR ppuCursor,
                                DWARF_RELOC_LIST *psRelocs, DWARF_CIE *psCIEs, DWARF_FDE *psFDEs)
{
    const uint32_t uLengthSize = psProducer->uFormat64 != 0 ? 12 : 4;
    // In .debug_frame this field holds all ones for a CIE and the offset of a CIE for an FDE,
    // which is how a reader tells the two apart.
    const uint64_t uCIEId = psProducer->uFormat64 != 0 ? ~0ull : 0xFFFFFFFFull;
    uint32_t uTotal = 0;
    for (DWARF_CIE *psCIE = psCIEs; psCIE != NULL; psCIE = psCIE->psNext) {
        psCIE->uOffset = uTotal;
        uint32_t uBytes = DwarfWriteInitialLength(psProducer, ppuCursor,
                                                  psCIE->uLength == ELF_UNSET ? 0 : psCIE->uLength);
        uBytes += DwarfWriteOffset(psProducer, ppuCursor, uCIEId);
        uBytes += DwarfWrite8(ppuCursor, psCIE->uVersion);
        // A CIE without an augmentation still needs an empty string, which is the single zero
        // byte.
        uBytes += psCIE->pszAugmentation != NULL ? WriteString(ppuCursor, psCIE->pszAugmentation)
                                                 : DwarfWrite8(ppuCursor, 0);
        uBytes += DwarfWrite8(ppuCursor, psCIE->uAddressSize);
        uBytes += DwarfWrite8(ppuCursor, psCIE->uSegmentSize);
        uBytes += DwarfWriteULEB128(ppuCursor, psCIE->uCodeAlign);
        uBytes += DwarfWriteSLEB128(ppuCursor, psCIE->iDataAlign);
        uBytes += DwarfWriteULEB128(ppuCursor, psCIE->uReturnRegister);
        uBytes += DwarfWriteCFAOps(psProducer, ppuCursor, psCIE, psCIE->psInitialOps);
        // The padding is computed from the whole entry, length field included, while the stored
        // length leaves that field out.
        uBytes += PadFrameEntry(psProducer, ppuCursor, psCIE, uBytes);
        psCIE->uLength = uBytes - uLengthSize;
        uTotal += uBytes;
    }
    for (DWARF_FDE *psFDE = psFDEs; psFDE != NULL; psFDE = psFDE->psNext) {
        const DWARF_CIE *psCIE = psFDE->psCIE;
        uint32_t uBytes = DwarfWriteInitialLength(psProducer, ppuCursor,
                                                  psFDE->uLength == ELF_UNSET ? 0 : psFDE->uLength);
        uBytes += DwarfWriteOffset(psProducer, ppuCursor, psCIE->uOffset);
        if (psCIE->uSegmentSize != 0)
            uBytes +=
                DwarfWriteAddress(psProducer, ppuCursor, psCIE->uSegmentSize, psFDE->uSegment);
        uint64_t uLocation = psFDE->uInitialLocation;
        // With relocations the start address goes into the addend and the field itself holds zero;
        // without them the field holds the address. The width is the same either way, so a
        // measuring pass without relocations gives the right size.
        if (psRelocs != NULL) {
            DwarfNewReloc(psProducer, psRelocs, uTotal + uBytes,
                          psProducer->psImage != NULL && psProducer->psImage->uClass == 1 ? 1 : 2,
                          psProducer->psTextSymbol, uLocation);
            uLocation = 0;
        }
        uBytes += DwarfWriteAddress(psProducer, ppuCursor, psCIE->uAddressSize, uLocation);
        uBytes +=
            DwarfWriteAddress(psProducer, ppuCursor, psCIE->uAddressSize, psFDE->uAddressRange);
        uBytes += DwarfWriteCFAOps(psProducer, ppuCursor, psCIE, psFDE->psOps);
        uBytes += PadFrameEntry(psProducer, ppuCursor, psCIE, uBytes);
        psFDE->uLength = uBytes - uLengthSize;
        uTotal += uBytes;
    }
    return uTotal;
}

// Frees a whole instruction list together with the expressions its ops own. The caller's pointer
// to the list is not cleared.
static void FreeCFAOps(DWARF_PRODUCER *psProducer, DWARF_CFA_OP *psOp)
{
    while (psOp != NULL) {
        DWARF_CFA_OP *psNext = psOp->psNext;
        DwarfFreeExpr(psProducer, psOp->psExpr);
        DwarfFree(psProducer, psOp);
        psOp = psNext;
    }
}

// Takes programs off the front until the list is empty, so a second call does nothing. The names
// of directories and files belong to their entries and are freed with them.
void DwarfFreeLinePrograms(DWARF_PRODUCER *psProducer)
{
    while (psProducer->psLinePrograms != NULL) {
        DWARF_LINE_PROGRAM *psProgram = psProducer->psLinePrograms;
        psProducer->psLinePrograms = psProgram->psNext;
        for (DWARF_LINE_DIR *psDir = psProgram->psDirs; psDir != NULL;) {
            DWARF_LINE_DIR *psNext = psDir->psNext;
            DwarfFree(psProducer, psDir->pszName);
            DwarfFree(psProducer, psDir);
            psDir = psNext;
        }
        // The directories that psDir may refer to are already gone at this point, so this loop
        // must not follow that pointer.
        for (DWARF_LINE_FILE *psFile = psProgram->psFiles; psFile != NULL;) {
            DWARF_LINE_FILE *psNext = psFile->psNext;
            DwarfFree(psProducer, psFile->pszName);
            DwarfFree(psProducer, psFile);
            psFile = psNext;
        }
        for (DWARF_LINE_ROW *psRow = psProgram->psRowHead; psRow != NULL;) {
            DWARF_LINE_ROW *psNext = psRow->psNext;
            DwarfFree(psProducer, psRow);
            psRow = psNext;
        }
        DwarfFree(psProducer, psProgram);
    }
}

// Does not unlink the FDE, so the caller must have taken it off its group's list or be discarding
// the group. The CIE stays, since other FDEs may use it.
void DwarfFreeFDE(DWARF_PRODUCER *psProducer, DWARF_FDE *psFDE)
{
    FreeCFAOps(psProducer, psFDE->psOps);
    DwarfFree(psProducer, psFDE);
}

// The CIEs can go before the FDEs that refer to them, because DwarfFreeFDE does not look at psCIE.
// The producer's list is empty afterwards.
void DwarfFreeFrameGroups(DWARF_PRODUCER *psProducer)
{
    while (psProducer->psFrameGroups != NULL) {
        DWARF_FRAME_GROUP *psGroup = psProducer->psFrameGroups;
        psProducer->psFrameGroups = psGroup->psNext;
        for (DWARF_CIE *psCIE = psGroup->psCIEs; psCIE != NULL;) {
            DWARF_CIE *psNext = psCIE->psNext;
            DwarfFree(psProducer, psCIE->pszAugmentation);
            FreeCFAOps(psProducer, psCIE->psInitialOps);
            DwarfFree(psProducer, psCIE);
            psCIE = psNext;
        }
        for (DWARF_FDE *psFDE = psGroup->psFDEs; psFDE != NULL;) {
            DWARF_FDE *psNext = psFDE->psNext;
            DwarfFreeFDE(psProducer, psFDE);
            psFDE = psNext;
        }
        DwarfFree(psProducer, psGroup);
    }
}
