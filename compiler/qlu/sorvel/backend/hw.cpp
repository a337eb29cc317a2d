/*
 * Hardware program generation. After finalisation every program is laid out
 * (subroutines, the main program's fragments, the coefficient update, then
 * the secondary program into its own buffer) and the caller's UNIFLEX_HW is
 * filled with the code, the entry offsets, the constant mapping tables and
 * the counts the driver sets the program up with. Arrays handed to the caller
 * come from the context; a failure ends the compile and the compile entry
 * frees what was already handed over.
 */
#include "backend/hw.h"

#include <string.h>

#include "backend/finalise.h"
#include "backend/layout.h"
#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "check.h"
#include "dwarf/dwarf.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/srcposition.h"
#include "opt/regpack.h"
#include "pool.h"

namespace {

/* Four words of buffer per instruction or block: the longest encoding. */
const uint32_t CODE_BYTES_PER_ENTRY = 16;
// Alignment in bytes that GenerateHwProgram checks on the main entry offset, and on the
// coefficient update's offset when there is one.
const uint32_t ENTRY_OFFSET_ALIGNMENT = 4; /* KVT_PDSINST_DOUT_FIELDS_DOUTU_EXE_OFF_ALIGNSIZE */
const uint32_t MAX_SAMPLERS = UF_MAX_SAMPLERS;
const uint32_t CHANS_PER_REGISTER = 4;
// Each sampler takes four bits, so a 32-bit word holds eight. A count goes up to
// CHANS_PER_REGISTER, which is 4 and fits.
const uint32_t SAMPLER_COUNT_BITS = 4;
// An instruction's signed texture index of -1 becomes this value when cast to unsigned. It stands
// for a sampler that is not known, so the instruction may read any of them.
const uint32_t NO_SAMPLER = 0xFFFFFFFF;

/* Constant buffers whose maps are never written. */
const uint32_t FIRST_UNMAPPED_BUFFER = 31;
// Both bounds are inclusive: the loop in WriteConstantTables skips buffers 31 to 39 and their maps
// keep the zeros of the cleared table.
const uint32_t LAST_UNMAPPED_BUFFER = 39;
/* The buffer whose constants may be known at compile time, one entry each. */
const uint32_t STATIC_CONST_BUFFER = 18;

/* Uniflex constant formats of the mapping entries. */
const uint32_t MAP_FORMAT_F32 = 0;
const uint32_t MAP_FORMAT_LITERAL = 1;

// Adds a function's buffer entries to a running total: one per instruction and one more per block.
// Ten instructions in three blocks give 13 entries, which AllocCode turns into 13 * 16 = 208
// bytes.
void CountFunc(COMPILER_STATE *psState, FUNC *psFunc, uint32_t *puTotal)
{
    uint32_t uInsts = 0;
    ForEachBlockInCFG(psState, &psFunc->sCfg, NULL, CountBlockInsts, true, &uInsts);
    // The sum is made in 64 bits so that the check below sees the true total and not one that has
    // wrapped.
    uint64_t uTotal = (uint64_t)*puTotal + uInsts + psFunc->sCfg.uNumBlocks;
    // This bound is what lets AllocCode multiply by CODE_BYTES_PER_ENTRY in 32 bits. It is tested
    // after each function, so the running total stays valid for the next call.
    QLU_ASSERT(psState, uTotal * CODE_BYTES_PER_ENTRY < QLU_UNDEF);
    *puTotal = (uint32_t)uTotal;
}

// Resets a program's record and gives it a code buffer. The buffer is sized for the worst case
// before layout; the real size is uCodeSizeInBytes, which the caller reads after encoding.
uint8_t *AllocCode(COMPILER_STATE *psState, uint32_t uEntries, const char *pszFailure,
                   HW_PROGRAM *psProg)
{
    memset(psProg, 0, sizeof(*psProg));
    // Zero is a valid offset, so the absence of a coefficient update needs a mark of its own.
    // GenerateHwProgram replaces it only when that program exists.
    psProg->uCoeffUpdateEntryOffsetInBytes = QLU_UNDEF;
    // An empty program must return here, because AllocHwArray treats a request of zero bytes as a
    // failure and would end the compile.
    if (uEntries == 0)
        return NULL;
    psProg->uBufferSizeInBytes = uEntries * CODE_BYTES_PER_ENTRY;
    uint8_t *puCode = (uint8_t *)AllocHwArray(psState, psProg->uBufferSizeInBytes, pszFailure);
    psProg->puCode = (uint32_t *)puCode;
    return puCode;
}

/* The iteration list: what the driver loads into each coefficient set. One entry per run of
 * inputs of one kind (a varying or a point-sprite coordinate) whose components and sets follow
 * one another within a group of four components; every other input has an entry of its own. The
 * inputs are in coefficient-set order. The destination word is the entry's first coefficient
 * set. The iterated varying components are marked in the 256-bit mask. */
void FillIterationList(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    // The outputs are cleared before the early returns, so a program without iterated inputs hands
    // over an empty list and an empty mask.
    psHw->uIterationCount = 0;
    psHw->psIterationList = NULL;
    memset(psHw->auStateWords2, 0, sizeof(psHw->auStateWords2));
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_PIXEL || psState->sShader.psPS == NULL)
        return;
    const uint32_t MERGED_COMPONENTS_MAX = 4;
    const uint32_t ITERATED_COMPONENTS_MAX = 8 * 32;
    /* Counted first, written second: psList null counts. */
    auto Walk = [&](UNIFLEX_HW_ITERATION *psList) {
        // sLast is the run being built. Until the first input has been taken it holds only zeros,
        // which is why the merge test also asks for uWritten > 0.
        UNIFLEX_HW_ITERATION sLast = {};
        uint32_t uWritten = 0;
        for (const PIXELSHADER_INPUT *psInput = psState->sShader.psPS->psFirstInput;
             psInput != NULL; psInput = psInput->psNext) {
            UNIFLEX_HW_ITERATION sEntry = {psInput->eKind, psInput->uCoeffSetIdx, psInput->uVarying,
                                           psInput->uNumSets};
            bool bMergeable = sEntry.eIterationType == UNIFLEX_ITERATION_TYPE_VARYING ||
                              sEntry.eIterationType == UNIFLEX_ITERATION_TYPE_POINT_SPRITE_COORD;
            // Example: varying 4 with two components at set 0, then varying 6 with one at set 2,
            // become one entry {start 4, count 3, set 0}. Varying 7 at set 3 brings the count to
            // 4. Varying 8 then starts a new entry, since 8 / 4 is 2 while 4 / 4 is 1.
            if (uWritten > 0 && bMergeable && sLast.eIterationType == sEntry.eIterationType &&
                sLast.uSrcStart / 4 == sEntry.uSrcStart / 4 &&
                sLast.uSrcStart + sLast.uCount == sEntry.uSrcStart &&
                sLast.uDest + sLast.uCount == sEntry.uDest &&
                sLast.uCount + sEntry.uCount <= MERGED_COMPONENTS_MAX) {
                sLast.uCount += sEntry.uCount;
            } else {
                sLast = sEntry;
                uWritten++;
            }
            // The current slot is rewritten after every input, so a merged run grows in place and
            // nothing has to be flushed after the loop.
            if (psList != NULL)
                psList[uWritten - 1] = sLast;
        }
        return uWritten;
    };
    uint32_t uCount = Walk(NULL);
    // With nothing to iterate the list stays null; AllocHwArray must not be asked for zero bytes.
    if (uCount == 0)
        return;
    UNIFLEX_HW_ITERATION *psList = (UNIFLEX_HW_ITERATION *)AllocHwArray(
        psState, (uint64_t)uCount * sizeof(UNIFLEX_HW_ITERATION), "Error creating iteration list");
    psHw->psIterationList = psList;
    psHw->uIterationCount = uCount;
    // The second walk has to make the same merge decisions as the first, otherwise it would write
    // past the array or leave entries unset. Nothing may change the input list between the two.
    QLU_ASSERT(psState, Walk(psList) == uCount);
    for (uint32_t u = 0; u < uCount; u++) {
        const UNIFLEX_HW_ITERATION *psIter = &psList[u];
        QLU_ASSERT(psState, !(psIter->eIterationType == UNIFLEX_ITERATION_TYPE_POINT_SPRITE_COORD &&
                              psIter->uSrcStart > 0));
        if (psIter->eIterationType != UNIFLEX_ITERATION_TYPE_VARYING)
            continue;
        // Keeps the mask index below inside eight words. Component 37, for example, sets bit 5 of
        // word 1.
        QLU_ASSERT(psState, (psIter->uSrcStart + psIter->uCount) <= ITERATED_COMPONENTS_MAX);
        for (uint32_t uComp = psIter->uSrcStart; uComp < psIter->uSrcStart + psIter->uCount;
             uComp++)
            psHw->auStateWords2[uComp / 32] |= 1u << (uComp % 32);
    }
}

/* Whether the secondary program has anything to run. */
bool SecondaryProgramUsed(const COMPILER_STATE *psState)
{
    // Having the function is not enough: one empty block counts as nothing to run. More than one
    // block counts as used without a look at their contents. The answer decides whether the
    // secondary program gets a buffer, a layout and an entry offset.
    const FUNC *psFunc = psState->psSecAttrProg;
    if (psFunc == NULL)
        return false;
    return psFunc->sCfg.uNumBlocks > 1 ||
           (psFunc->sCfg.psEntry != NULL && psFunc->sCfg.psEntry->uInstCount > 0);
}

/* The 4-bit channel counts of the samplers the program reads. */
void CountSamplerChannels(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    // For each sampler the table keeps the largest channel count that a sampling instruction reads
    // from it. Only the four opcodes listed below are looked at, through the per-opcode
    // instruction lists, so the blocks need not be walked.
    uint32_t *puCounts = psHw->auTrailerWords0;
    memset(puCounts, 0, sizeof(psHw->auTrailerWords0));
    static const uint32_t aeSampleOpcodes[] = {ISMP, ISMPGRAD, ISMPBIAS, ISMPREPLACE};
    for (uint32_t eOpcode : aeSampleOpcodes) {
        SAFE_LIST *psList = &psState->sIR.asOpcodeInstList[eOpcode];
        for (SAFE_LIST_ENTRY *psAt = psList->psHead; psAt != NULL; psAt = psAt->psNext) {
            const INST *psInst = InstOfOpcodeLink(psAt);
            uint32_t uChannelsRead = psInst->u.psSmp->uChannelCount;
            QLU_ASSERT(psState, uChannelsRead <= CHANS_PER_REGISTER);
            uint32_t uSamplerIdx = (uint32_t)psInst->u.psSmp->iTextureIndex;
            for (uint32_t uSampler = 0; uSampler < MAX_SAMPLERS; uSampler++) {
                // A known index updates its own sampler only. An unknown one falls through for
                // each sampler, so all of them are raised to at least this instruction's count.
                if (uSamplerIdx != NO_SAMPLER && uSamplerIdx != uSampler)
                    continue;
                // Sampler 9, for example, lives in word 1 at shift 4. The field is replaced only
                // by a larger count, so the order of the instructions does not matter.
                uint32_t uShift = (uSampler % 8) * SAMPLER_COUNT_BITS;
                uint32_t *puWord = &puCounts[uSampler / 8];
                if (((*puWord >> uShift) & 0xF) < uChannelsRead)
                    *puWord = (*puWord & ~(0xFu << uShift)) | (uChannelsRead << uShift);
            }
            // An index out of range matches no sampler in the loop above and so writes nothing
            // before this check catches it.
            QLU_ASSERT(psState, uSamplerIdx == NO_SAMPLER || uSamplerIdx < MAX_SAMPLERS);
        }
    }
}

// Lays out one function's blocks in the order LayoutOrder gives. The blocks go to the program that
// psLayout->psProg points at, so the caller must set that first; the order of the calls is the
// order of the functions in the buffer.
void LayoutFunc(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, FUNC *psFunc)
{
    // The dominator information is refreshed for this function before its blocks are walked, so
    // that the walk does not meet stale data from earlier changes to the graph.
    UpdateDominators(psState, &psFunc->sCfg);
    ForEachBlockInCFG(psState, &psFunc->sCfg, LayoutOrder, LayoutBlock, true, psLayout);
}

/* The output registers a pixel program's render targets take. */
uint32_t PixelOutputRegisterCount(COMPILER_STATE *psState)
{
    const UNIFLEX_RENDER_TARGET_SETUP *psMRT = psState->psSAOffsets->psMRTSetup;
    // A pixel program may come without a render target setup; it then takes no output registers.
    if (psMRT == NULL)
        return 0;
    uint32_t uCount = 0;
    for (uint32_t u = 0; u < psMRT->ui32NumRenderTargets; u++) {
        const UNIFLEX_MRT_RESOURCE *psRes = &psMRT->psMRTResource[u];
        // Only targets that are written to registers count here; other destinations take none of
        // the output registers.
        if (psRes->eRenderTargetDest != UF_RT_REGISTERS)
            continue;
        uint64_t uEnd =
            (4ull * psRes->u.sReg.ui32OutputRegNum + psRes->ui32IntermediateSizeInBytes +
             psRes->u.sReg.ui32StartByteOffset + 2) /
            4;
        // The result is the highest end over all targets and not a sum, so targets that share a
        // register are not counted twice and a gap below the highest one is included.
        if (uEnd > uCount)
            uCount = (uint32_t)uEnd;
    }
    QLU_ASSERT(psState, uCount <= psMRT->ui32NumOutputRegisters);
    return uCount;
}

// Fills one mapping entry and returns the slot after it, so that callers can chain calls through a
// table. What uFirst and uSecond mean depends on the format: F32 stores offset then buffer,
// formats 2 and 5 store buffer then offset, and a literal stores its value in place of an offset
// and names no buffer.
UNIFLEX_CONSTANT_MAP_ENTRY *WriteConstMapEntry(COMPILER_STATE *psState, uint32_t uDest,
                                               uint32_t uSrcBuffer, uint32_t uSrcOffset,
                                               uint32_t eSrcFormat, uint32_t uCount,
                                               UNIFLEX_CONSTANT_MAP_ENTRY *psEntry)
{
    // Only the F32 format can describe a run of constants; an entry of another format covers
    // exactly one.
    QLU_ASSERT(psState, eSrcFormat == MAP_FORMAT_F32 || uCount == 1);
    memset(psEntry, 0, sizeof(*psEntry));
    psEntry->eKind = eSrcFormat;
    switch (eSrcFormat) {
    case MAP_FORMAT_F32:
        psEntry->uFirst = uSrcOffset & 0xFFFF;
        psEntry->uSecond = uSrcBuffer;
        break;
    case MAP_FORMAT_LITERAL:
        psEntry->uFirst = uSrcOffset;
        break;
    case 2:
    case 5:
        psEntry->uFirst = uSrcBuffer;
        psEntry->uSecond = uSrcOffset;
        break;
    case 3:
    case 10:
        // These two formats do not record the source buffer; the first word is filled with ones
        // and only the offset is given.
        psEntry->uFirst = 0xFFFFFFFF;
        psEntry->uSecond = uSrcOffset;
        break;
    case 6:
    case 7:
    case 8:
    case 9:
        // For these formats the kind, the destination and the count say everything; both source
        // words keep the zeros set above.
        break;
    default:
        // F32 has its own case, so this check cannot hold here: a format that the switch does not
        // know is reported instead of giving a half-filled entry.
        QLU_ASSERT(psState, eSrcFormat == MAP_FORMAT_F32);
    }
    psEntry->uHalfword = (uint16_t)uDest;
    psEntry->uLast = uCount;
    return psEntry + 1;
}

/* The Uniflex format of an in-register constant's format, or QLU_UNDEF. */
uint32_t MapRegisterConstFormat(uint32_t eFormat)
{
    // Each row is {in-register format, Uniflex format}. The second column must stay within the
    // cases of WriteConstMapEntry: a new row whose value has no case there would trip its default
    // branch.
    static const uint32_t aauMap[][2] = {{1, 0}, {2, 1}, {3, 2},  {4, 5},   {5, 3},
                                         {7, 6}, {8, 7}, {12, 8}, {13, 10}, {14, 9}};
    for (const auto &auRow : aauMap)
        if (auRow[0] == eFormat)
            return auRow[1];
    // Formats without a row, such as 6 or 9, end here. WriteRegisterConstants treats that result
    // as an error.
    return QLU_UNDEF;
}

// Describes the constants the program loads from one buffer's memory. Destinations are packed:
// each range starts where the previous one ended, whatever the gaps between the source offsets.
// Ranges {start 0, count 4} and {start 10, count 2} go to destinations 0 and 4.
void WriteMemoryConstants(COMPILER_STATE *psState, uint32_t uBuffer,
                          UNIFLEX_CONSTANT_BUFFER_MAP *psMap)
{
    const CONSTANT_BUFFER *psBuffer = &psState->asConstantBuffer[uBuffer];
    const CONST_USED_RANGE_LIST *psRanges = &psBuffer->sUsedRangeList;
    uint32_t uConstCount = psRanges->uCount;
    // The static buffer needs an entry per dword, because each dword may or may not have a known
    // value. The two ranges of the example above take two entries in another buffer and six in
    // this one.
    if (uBuffer == STATIC_CONST_BUFFER)
        uConstCount = psRanges->uTotalDwords;
    psMap->uNumMemoryConstants = uConstCount;
    // The pointer stays null for a buffer without constants, thanks to the cleared table in
    // WriteConstantTables.
    if (uConstCount == 0)
        return;
    UNIFLEX_CONSTANT_MAP_ENTRY *psConstLoadTable = (UNIFLEX_CONSTANT_MAP_ENTRY *)AllocHwArray(
        psState, (uint64_t)uConstCount * sizeof(UNIFLEX_CONSTANT_MAP_ENTRY),
        "Error creating memory constant mapping table");
    memset(psConstLoadTable, 0, uConstCount * sizeof(UNIFLEX_CONSTANT_MAP_ENTRY));
    psMap->psMemoryConstants = psConstLoadTable;
    psMap->uValue = (uint32_t)psBuffer->uBufferValue;
    UNIFLEX_CONSTANT_MAP_ENTRY *psConstLoadEntry = psConstLoadTable;
    uint32_t uDest = 0;
    for (uint32_t uRange = 0; uRange < psRanges->uCount; uRange++) {
        const CONST_USED_RANGE *psRange = &psRanges->asEntries[uRange];
        if (uBuffer != STATIC_CONST_BUFFER) {
            // Checked before every write, so a count that disagrees with the ranges is caught
            // before the table overflows.
            QLU_ASSERT(psState, (uint32_t)(psConstLoadEntry - psConstLoadTable) < uConstCount);
            psConstLoadEntry =
                WriteConstMapEntry(psState, uDest, uBuffer, psRange->uStart, psRange->eFormat,
                                   psRange->uCount, psConstLoadEntry);
            uDest += psRange->uCount;
            continue;
        }
        // k counts dwords, while the lookup wants a vector and a channel: dword 10 is vector 2,
        // channel 2. A known value is stored as a literal; otherwise the entry tells where to
        // fetch the dword, in F32 form whatever format the range has.
        for (uint32_t k = psRange->uStart; k < psRange->uStart + psRange->uCount; k++) {
            QLU_ASSERT(psState, (uint32_t)(psConstLoadEntry - psConstLoadTable) < uConstCount);
            uint32_t uValue;
            if (GetStaticConstantValue(psState, k / 4, k % 4, &uValue))
                psConstLoadEntry = WriteConstMapEntry(psState, uDest, uBuffer, uValue,
                                                      MAP_FORMAT_LITERAL, 1, psConstLoadEntry);
            else
                psConstLoadEntry = WriteConstMapEntry(psState, uDest, uBuffer, k, MAP_FORMAT_F32, 1,
                                                      psConstLoadEntry);
            uDest++;
        }
    }
    // Catches the opposite case, a table left partly unfilled, for instance when uTotalDwords does
    // not match the sum of the range counts.
    QLU_ASSERT(psState, (uint32_t)(psConstLoadEntry - psConstLoadTable) == uConstCount);
}

// Used by both the counting and the writing loop of WriteRegisterConstants, so that the two cannot
// disagree about which constants belong to a buffer. Padding only occupies a register and has
// nothing to load.
bool IsMappedRegisterConst(const IN_REGISTER_CONST *psConst, uint32_t uBuffer)
{
    return psConst->eFormat != INREGISTER_CONST_FORMAT_PADDING && psConst->uSrcBuffer == uBuffer;
}

// Describes the constants the driver places directly in registers, for one source buffer. The list
// in sConstCalcProg holds the constants of all buffers together, so it is walked once to count
// this buffer's share and once to write it.
void WriteRegisterConstants(COMPILER_STATE *psState, UNIFLEX_HW *psHw, uint32_t uBuffer,
                            UNIFLEX_CONSTANT_BUFFER_MAP *psMap)
{
    uint32_t *puConstCount = &psMap->uNumRegisterConstants;
    *puConstCount = 0;
    for (IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
         psConst != NULL; psConst = psConst->psNext)
        if (IsMappedRegisterConst(psConst, uBuffer))
            (*puConstCount)++;
    if (*puConstCount == 0)
        return;
    UNIFLEX_CONSTANT_MAP_ENTRY *psConstLoadTable = (UNIFLEX_CONSTANT_MAP_ENTRY *)AllocHwArray(
        psState, (uint64_t)*puConstCount * sizeof(UNIFLEX_CONSTANT_MAP_ENTRY),
        "Error creating register constant mapping table");
    memset(psConstLoadTable, 0, *puConstCount * sizeof(UNIFLEX_CONSTANT_MAP_ENTRY));
    psMap->psRegisterConstants = psConstLoadTable;
    UNIFLEX_CONSTANT_MAP_ENTRY *psConstLoadEntry = psConstLoadTable;
    for (IN_REGISTER_CONST *psConst = psState->sConstCalcProg.psInRegisterConstHead;
         psConst != NULL; psConst = psConst->psNext) {
        if (!IsMappedRegisterConst(psConst, uBuffer))
            continue;
        /* The driver loads the register the secondary program reads. A result
         * the secondary program did not pass on (a value first read by spill
         * code, made after that was decided) is read there directly. */
        const SAPROG_RESULT *psResult = psConst->psResult;
        QLU_ASSERT(psState, psResult != NULL && psResult->psInFixedReg != NULL);
        const FIXED_REG *psDestAttr = psResult->psInFixedReg;
        if (psResult->psOutFixedReg != NULL) {
            // When the secondary program does pass the value on, it must leave it in the register
            // it came in, since a single entry has only one destination.
            QLU_ASSERT(psState, psResult->psOutFixedReg->sPReg.uType == psDestAttr->sPReg.uType);
            QLU_ASSERT(psState,
                       psResult->psOutFixedReg->sPReg.uNumber == psDestAttr->sPReg.uNumber);
        }
        uint32_t uDestAttr = psDestAttr->sPReg.uNumber;
        // Destinations are relative to the start of the in-register constants: with an offset of
        // 16, register 20 is written as 4. A register below the offset would wrap around in the
        // subtraction.
        QLU_ASSERT(psState, uDestAttr >= psState->psSAOffsets->uInRegisterConstantOffset);
        uint32_t eFormat = MapRegisterConstFormat(psConst->eFormat);
        QLU_ASSERT(psState, eFormat != QLU_UNDEF);
        psConstLoadEntry =
            WriteConstMapEntry(psState, uDestAttr - psState->psSAOffsets->uInRegisterConstantOffset,
                               uBuffer, psConst->uNum, eFormat, 1, psConstLoadEntry);
    }
    QLU_ASSERT(psState, (uint32_t)(psConstLoadEntry - psConstLoadTable) == (*puConstCount));
    // This adds up over all buffers, so GenerateHwProgram must clear the field before the tables
    // are written. Memory constants are not included.
    psHw->uNumConstantEntries += *puConstCount;
}

// Builds the single constant table, with one map per buffer id. The table is cleared first because
// the writers return early for empty buffers and rely on the zero counts and null pointers already
// being there.
void WriteConstantTables(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    UNIFLEX_CONSTANT_TABLE *psTable = (UNIFLEX_CONSTANT_TABLE *)AllocHwArray(
        psState, sizeof(UNIFLEX_CONSTANT_TABLE), "Error creating a set of constant buffers");
    memset(psTable, 0, sizeof(*psTable));
    psHw->psConstantTables = psTable;
    psHw->uNumConstantTables = 1;
    uint32_t uOffset = psState->psSAOffsets->uInRegisterConstantOffset;
    psTable->auHeader[0] = uOffset;
    psTable->auHeader[1] = psState->uNumRegisters;
    psHw->auProgramInfo[HW_PROGRAM_IN_REGISTER_CONST_OFFSET] = uOffset;
    for (uint32_t uBuffer = 0; uBuffer < UF_CONSTBUFFERID_COUNT; uBuffer++) {
        if (uBuffer >= FIRST_UNMAPPED_BUFFER && uBuffer <= LAST_UNMAPPED_BUFFER)
            continue;
        UNIFLEX_CONSTANT_BUFFER_MAP *psMap = &psTable->asBufferMap[uBuffer];
        WriteMemoryConstants(psState, uBuffer, psMap);
        psMap->bFlag = psState->asConstantBuffer[uBuffer].bLoadedFromMemory;
        WriteRegisterConstants(psState, psHw, uBuffer, psMap);
    }
}

// Gathers the driver's flag word. Most bits are copied from the compiler's own words through the
// table; the rest depend on a missing flag or on opcodes in the program. It is called after
// layout, so it sees the flag words as they stand at the end of code generation.
uint32_t HwFlags(COMPILER_STATE *psState)
{
    // One row sets uHwFlag when uBit is set in the word at puWord. The pointer lets rows draw on
    // different flag words.
    struct FLAG_ROW {
        uint32_t uHwFlag;
        const uint32_t *puWord;
        uint32_t uBit;
    };
    const FLAG_ROW asRows[] = {
        {0x1, &psState->uFlags, 0x2000},
        {0x2, &psState->uFlags, 0x800},
        {0x4, &psState->uFlags, 0x1000},
        {0x8, &psState->uFlags2, 0x8},
        {0x10, &psState->uFlags2, 0x10},
        {0x20, &psState->uFlags, 0x100},
        {0x40, &psState->uFlags, QLU_FLAGS_PHAS_PLACED},
        {0x100, &psState->uFlags2, 0x10000},
        {0x400, &psState->uFlags2, 0x800000},
        {0x10000, &psState->uFlags2, 0x400000},
        {0x20000, &psState->uFlags, QLU_FLAGS_QUAD_DEPENDENT_PLACED},
        {0x40000, &psState->uFlags2, 0x2000000},
        {0x80000, &psState->uCompilerFlags2, 0x400},
        {0x400000, &psState->uFlags2, 0x8000000},
        {0x800000, &psState->uFlags2, 0x10000000},
    };
    uint32_t uHwFlags = 0;
    for (const FLAG_ROW &sRow : asRows)
        if ((*sRow.puWord & sRow.uBit) != 0)
            uHwFlags |= sRow.uHwFlag;
    // This one is inverted: the hardware flag is set when the compiler flag is clear, which is why
    // it is not a row of the table.
    if ((psState->uCompilerFlags & UF_NOENDFLAG) == 0)
        uHwFlags |= 0x80;
    if (ProgramHasOpcode(psState, ISMP) || ProgramHasOpcode(psState, ISMPBIAS) ||
        ProgramHasOpcode(psState, ISMPREPLACE) || ProgramHasOpcode(psState, ISMPGRAD) ||
        ProgramHasOpcode(psState, ITEXELADDR))
        uHwFlags |= 0x100000;
    if (ProgramHasOpcode(psState, IFENCE))
        uHwFlags |= 0x200000;
    if (ProgramHasOpcode(psState, IST_TEXEL))
        uHwFlags |= 0x1000000;
    return uHwFlags;
}

// The position in the function list is the index into puCallCounts. A function that is not in the
// list gives 0xFFFFFFFF, which the caller rejects against the function count.
uint32_t FuncIndex(const COMPILER_STATE *psState, const FUNC *psFunc)
{
    uint32_t uIdx = 0;
    for (const FUNC *psAt = psState->psFnListHead; psAt != NULL; psAt = psAt->psNextFunc, uIdx++)
        if (psAt == psFunc)
            return uIdx;
    return 0xFFFFFFFFU;
}

/* How often each function runs: a program fragment once, a subroutine as often as the functions
 * that call it, taking the functions in the order they were made. */
void CountFuncCalls(COMPILER_STATE *psState, FUNC_CALL_COUNTS *psCounts)
{
    // Example: a fragment calls A from two places and A calls B from three, so A counts 2 and B
    // counts 2 * 3 = 6. Each call site counts once per run of its caller, even when it stands in a
    // loop.
    uint32_t uFuncCount = 0;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        uFuncCount++;
    psCounts->uFuncCount = uFuncCount;
    psCounts->puCallCounts =
        (uint32_t *)PoolAlloc(psState, uFuncCount * (uint32_t)sizeof(uint32_t));
    uint32_t *puCallCounts = psCounts->puCallCounts;
    // All ones marks a function whose count is not worked out yet; the checks below depend on it.
    memset(puCallCounts, 0xFF, uFuncCount * sizeof(uint32_t));
    uint32_t uCurrFuncIdx = 0;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL;
         psFunc = psFunc->psNextFunc, uCurrFuncIdx++) {
        uint32_t uCount = psFunc->pchDesc != NULL ? 1 : 0;
        for (INST *psCall = psFunc->psCallSiteHead; psCall != NULL;
             psCall = psCall->u.psCall->psNextCallSite) {
            QLU_ASSERT(psState, psCall->psBlock != NULL && psCall->psBlock->psOwner != NULL);
            uint32_t uCallerFuncIdx = FuncIndex(psState, psCall->psBlock->psOwner->psFunc);
            QLU_ASSERT(psState, uCallerFuncIdx < uFuncCount);
            // A caller must come before the functions it calls in the list. If it came later, or
            // if a function called itself, its count would still be the mark and would spoil the
            // sum.
            QLU_ASSERT(psState, puCallCounts[uCallerFuncIdx] != 0xFFFFFFFFU);
            uCount += puCallCounts[uCallerFuncIdx];
        }
        QLU_ASSERT(psState, puCallCounts[uCurrFuncIdx] == 0xFFFFFFFFU);
        puCallCounts[uCurrFuncIdx] = uCount;
    }
}

/* The source-line cycle table: entry 0 {lines, cycles without a line}, then each line with
 * cycles. */
void WriteSourceLineCycles(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    // The cost array has a slot for each line from 0 to uLines. Slots 0 and uLines hold the cycles
    // that belong to no line.
    uint32_t uLines = psState->uTotalLines;
    uint32_t uWords = uLines + 1;
    FUNC_CALL_COUNTS sCallCounts;
    // The call counts come first because the block walk below receives them together with the cost
    // array.
    CountFuncCalls(psState, &sCallCounts);
    SOURCE_LINE_COSTS sCosts;
    sCosts.psCallCounts = &sCallCounts;
    sCosts.puLineCosts = (uint32_t *)PoolAlloc(psState, uWords * (uint32_t)sizeof(uint32_t));
    memset(sCosts.puLineCosts, 0, uWords * sizeof(uint32_t));
    ForEachBlockInProgram(psState, NULL, AccumulateSourceLineCosts, true, &sCosts);
    uint32_t uEntries = 1, uTotal = 0;
    // With uLines 5 and costs {2, 0, 7, 0, 3, 1}, the total is 13 and three entries are needed:
    // {5, 3} for the header, then {2, 7} and {4, 3}.
    for (uint32_t uLine = 0; uLine <= uLines; uLine++) {
        uTotal += sCosts.puLineCosts[uLine];
        if (uLine > 0 && uLine < uLines && sCosts.puLineCosts[uLine] != 0)
            uEntries++;
    }
    UNIFLEX_HW_PAIR *psTable =
        (UNIFLEX_HW_PAIR *)AllocHwArray(psState, (uint64_t)uEntries * sizeof(UNIFLEX_HW_PAIR),
                                        "Failed to alloc space for source line cycle count table");
    memset(psTable, 0, uEntries * sizeof(UNIFLEX_HW_PAIR));
    psHw->psPairArray = psTable;
    psHw->uPairArrayCount = uEntries;
    psTable[0].uFirst = uLines;
    // When there are no lines, slots 0 and uLines are the same one, so it must be added only once.
    psTable[0].uSecond = sCosts.puLineCosts[0] + (uLines > 0 ? sCosts.puLineCosts[uLines] : 0);
    uint32_t uNext = 1;
    // The bounds and the test match the counting loop above; changing one without the other would
    // overrun or underfill the table.
    for (uint32_t uLine = 1; uLine < uLines; uLine++)
        if (sCosts.puLineCosts[uLine] != 0)
            psTable[uNext++] = UNIFLEX_HW_PAIR{uLine, sCosts.puLineCosts[uLine], 0};
    psHw->auTrailerWords1[3] = uTotal;
    // The pool is told the size again on release, so it must be the same expression as in the
    // allocation.
    PoolFree(psState, &sCosts.puLineCosts, uWords * (uint32_t)sizeof(uint32_t));
    PoolFree(psState, &sCallCounts.puCallCounts,
             sCallCounts.uFuncCount * (uint32_t)sizeof(uint32_t));
}

const uint32_t PHAS_TEMP_ALLOCATION_GRANULARITY = 4; /* KVT_QLUINST_PHAS_COMMON_TEMP_... */
const uint32_t MAX_MSAA_FSR_TEMP_REDUCTION = 16;     /* KVT_QLU_MAX_MSAA_FSR_TEMP_REDUCTION */
// Marks an FSR factor that is not known at compile time, as opposed to 0, which means that no
// factor applies.
const uint32_t FACTOR_UNSET = 0xFFFFFFFF;

void WriteTemporaryCounts(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    const UNIFLEX_SA_OFFSETS *psSA = psState->psSAOffsets;
    uint32_t uTemps = psState->sHWRegs.uTemporaryRegisterCount;
    psHw->auCodeInfo[HW_CODE_HWREG_COUNT_0] = psState->sHWRegs.uSecondaryTemporaryRegisterCount;
    psHw->auCodeInfo[HW_CODE_HWREG_COUNT_1] = psState->sHWRegs.uUpdateTemporaryRegisterCount;
    // Stays undefined unless the program has a sample-rate phase, so a reader can tell that case
    // from a per-pixel count of zero.
    psHw->auSlotInfo[HW_SLOT_PER_PIXEL_TEMP_COUNT] = QLU_UNDEF;
    psHw->auCodeInfo[HW_CODE_SAMPLE_RATE_TEMP_COUNT] = 0;
    const PIXELSHADER_STATE *psPS =
        psSA->eShaderType == QLU_SHADERTYPE_PIXEL ? psState->sShader.psPS : NULL;
    // Programs that are not pixel programs, and those whose last phase runs per pixel, need a
    // single set of temporaries: both counts are then the plain register count.
    if (psPS == NULL || psPS->eLastPhaseMode == QLU_MSAA_MODE_PIXEL) {
        psHw->auCodeInfo[HW_CODE_TEMP_COUNT] = uTemps;
        psHw->auCodeInfo[HW_CODE_PHASE0_TEMP_COUNT] = uTemps;
        return;
    }
    /* A pixel program with a sample-rate phase: the per-pixel temporaries once, the sample-rate
     * ones once per sample. */
    uint32_t uPerPixelTempCount = psState->sHWRegs.uNumCommonTemporaryRegisters;
    uint32_t uSampleRate = psState->sHWRegs.uSampleRateTemporaryRegisterCount;
    QLU_ASSERT(psState, (uPerPixelTempCount % PHAS_TEMP_ALLOCATION_GRANULARITY) == 0);
    // The sample-rate count includes the per-pixel registers, so the difference taken from it
    // below cannot go negative.
    QLU_ASSERT(psState, psState->sHWRegs.uSampleRateTemporaryRegisterCount >= uPerPixelTempCount);
    psHw->auSlotInfo[HW_SLOT_PER_PIXEL_TEMP_COUNT] = uPerPixelTempCount;
    uint64_t uFactor = psSA->uMSAAFactor;
    // With an unknown FSR factor the largest reduction is assumed, so that the count is enough for
    // whatever the factor turns out to be. The check makes sure that the MSAA factor alone is not
    // already above it.
    if (psSA->uFSRFactor == FACTOR_UNSET) {
        QLU_ASSERT(psState, uFactor <= MAX_MSAA_FSR_TEMP_REDUCTION);
        uFactor = MAX_MSAA_FSR_TEMP_REDUCTION;
    } else if (psSA->uFSRFactor != 0) {
        uFactor *= psSA->uFSRFactor;
    }
    // With 8 per-pixel and 14 sample-rate temporaries at MSAA 4, this gives 8 + 6 * 4 = 32. An FSR
    // factor of 2 makes it 8 + 6 * 8 = 56, and an unknown one 8 + 6 * 16 = 104.
    uint64_t uCount = uPerPixelTempCount + (uint64_t)(uSampleRate - uPerPixelTempCount) * uFactor;
    if (uCount < uTemps)
        uCount = uTemps;
    // Rounds up so that the part beyond the per-pixel registers divides evenly among the samples.
    // If uTemps raised the count to 35 in the first example, 27 % 4 leaves 3, so one is added and
    // 28 is shared as 7 each. The test for zero avoids a division by zero.
    if (psSA->uMSAAFactor != 0) {
        uint64_t uOver = (uCount - uPerPixelTempCount) % psSA->uMSAAFactor;
        if (uOver != 0)
            uCount += psSA->uMSAAFactor - uOver;
    }
    QLU_ASSERT(psState, uCount < QLU_UNDEF);
    psHw->auCodeInfo[HW_CODE_TEMP_COUNT] = (uint32_t)uCount;
    psHw->auCodeInfo[HW_CODE_SAMPLE_RATE_TEMP_COUNT] = uSampleRate - uPerPixelTempCount;
    // With the same mode in both phases, the first needs as much as the last. Otherwise the first
    // phase runs per pixel and needs no multiplication by samples, only enough for uTemps and the
    // per-pixel registers.
    if (psPS->eFirstPhaseMode == psPS->eLastPhaseMode) {
        psHw->auCodeInfo[HW_CODE_PHASE0_TEMP_COUNT] = (uint32_t)uCount;
    } else {
        QLU_ASSERT(psState, psPS->eFirstPhaseMode == QLU_MSAA_MODE_PIXEL);
        psHw->auCodeInfo[HW_CODE_PHASE0_TEMP_COUNT] =
            uTemps > uPerPixelTempCount ? uTemps : uPerPixelTempCount;
    }
}

void WritePhaseWords(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    const UNIFLEX_SA_OFFSETS *psSA = psState->psSAOffsets;
    if (psSA->eShaderType == QLU_SHADERTYPE_PIXEL) {
        psHw->auPhaseWords[0] = psState->sShader.psPS->eFirstPhaseMode;
        psHw->auPhaseWords[1] = psState->sShader.psPS->eLastPhaseMode;
        psHw->auPhaseWords[2] = psSA->uMSAAFactor;
    } else {
        // Zero is stored as the phase mode of other shader types, and the undefined MSAA factor
        // shows that no sample count applies.
        psHw->auPhaseWords[0] = 0;
        psHw->auPhaseWords[1] = 0;
        psHw->auPhaseWords[2] = QLU_UNDEF;
    }
}

/* Which input, link-in and link-out registers the program uses. */
void WriteRegisterUsage(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    const UNIFLEX_SA_OFFSETS *psSA = psState->psSAOffsets;
    switch (psSA->eShaderType) {
    case QLU_SHADERTYPE_VERTEX: {
        const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
        bool bPacked = (psState->uCompilerFlags2 &
                        (UF2_PACK_VERTEX_INPUTS | UF2_PROCESS_VI_USE_AND_PACK)) != 0;
        static_assert(sizeof(psHw->auInputRegistersUsed) == sizeof(psState->auInputRegWords),
                      "two 64-bit words");
        static_assert(VERTEX_INPUT_GROUP_COUNT == sizeof(psHw->asSlot) / sizeof(psHw->asSlot[0]),
                      "one pair per group of vertex inputs");
        if (bPacked)
            memcpy(psHw->auInputRegistersUsed, psState->auInputRegWords,
                   sizeof(psHw->auInputRegistersUsed));
        // Every group is written in both cases: the new first input and component count when
        // inputs were packed, or an undefined start with no components when they keep their
        // places.
        for (uint32_t u = 0; u < VERTEX_INPUT_GROUP_COUNT; u++)
            psHw->asSlot[u] = bPacked ? UNIFLEX_HW_SLOT{psVS->asInputRemap[u].uNewFirstInput,
                                                        psVS->asInputRemap[u].uComponentCount}
                                      : UNIFLEX_HW_SLOT{QLU_UNDEF, 0};
        break;
    }
    case QLU_SHADERTYPE_COMPUTE: {
        uint32_t uRegCount = psState->sShader.psCS->uInputCount;
        // Bounds the copy below, whose length comes from the input count and not from the
        // destination.
        QLU_ASSERT(psState, uRegCount <= 32 * (sizeof(psHw->auInputRegistersUsed) /
                                               sizeof(psHw->auInputRegistersUsed[0])));
        // Cleared first because the copy covers only the words in use: 33 registers take (33 + 31)
        // / 32 = 2 words and the others must read as zero.
        memset(psHw->auInputRegistersUsed, 0, sizeof(psHw->auInputRegistersUsed));
        memcpy(psHw->auInputRegistersUsed, psState->sShader.psCS->auUsedInputMask,
               ((uRegCount + 31) / 32) * sizeof(uint32_t));
        break;
    }
    case QLU_SHADERTYPE_PIXEL:
        // Row 0 of the channel table is for link-in and row 1 for link-out. The sizes come from
        // the destinations, so the rows must be at least as large.
        memcpy(psHw->auLinkInRegistersUsed, psState->sShader.psPS->aauLinkChanUsed[0],
               sizeof(psHw->auLinkInRegistersUsed));
        memcpy(psHw->auLinkOutRegistersUsed, psState->sShader.psPS->aauLinkChanUsed[1],
               sizeof(psHw->auLinkOutRegistersUsed));
        break;
    default:
        break;
    }
}

/* The output remap tables: nothing remapped unless the vertex outputs were renamed. */
void WriteOutputRemap(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    const UNIFLEX_SA_OFFSETS *psSA = psState->psSAOffsets;
    memset(psHw->auHalfwordTable, 0, sizeof(psHw->auHalfwordTable));
    memset(psHw->auRegisterTable0, 0xFF, sizeof(psHw->auRegisterTable0));
    // The defaults above stand when renaming is off or the shader produces no vertex outputs.
    if ((psState->uCompilerFlags & UF_RENAMEVERTEXOUT) == 0 || !IsVertexGeneratorShader(psState))
        return;
    const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    const uint32_t uEntries = sizeof(psHw->auRegisterTable0) / sizeof(psHw->auRegisterTable0[0]);
    memcpy(psHw->auRegisterTable0, psVS->auOutputRemap, sizeof(psHw->auRegisterTable0));
    for (uint32_t u = 0; u < uEntries; u++) {
        uint32_t uEntry = psVS->auOutputRemap[u];
        // The two tables run in opposite directions. The register table goes from old output to
        // new, the kind table is indexed by the new one: if output 5 moved to 2, entry 2 receives
        // the kind of output 5. Outputs without a new place are skipped.
        if (uEntry != QLU_UNDEF && uEntry < uEntries)
            psHw->auHalfwordTable[uEntry] = psSA->auOutputKind[u];
    }
    if (psSA->eShaderType == QLU_SHADERTYPE_GEOMETRY && psVS->bMultiStream) {
        memcpy(psHw->auRegisterTable1, psVS->auOutputWord, sizeof(psHw->auRegisterTable1));
        psHw->bRegisterTable1Flag = 1;
    } else {
        memset(psHw->auRegisterTable1, 0xFF, sizeof(psHw->auRegisterTable1));
        psHw->bRegisterTable1Flag = 0;
    }
}

} // namespace

// Allocates an array that is handed to the caller, through the context's own allocator. It does
// not return null: a failed or zero-sized request ends the compile, so callers must deal with
// empty arrays themselves. The memory is not cleared here, so callers clear or fully write it.
void *AllocHwArray(COMPILER_STATE *psState, uint64_t uSize, const char *pszFailure)
{
    const UNIFLEX_CONTEXT *psContext = psState->psContext;
    void *pvBlock = uSize == 0 ? NULL : psContext->pfnAlloc(psContext->pvUserData, uSize);
    if (pvBlock == NULL)
        QLU_ABORT(psState, UF_ERR_NO_MEMORY, pszFailure);
    return pvBlock;
}

// Drives the whole step. Buffers are sized first, then blocks are laid out and encoded, and only
// then are block addresses known for jump tables and entry offsets. The tables and counts for the
// driver follow. Errors do not come back through the return value, which is UF_OK whenever the
// function returns; they leave through the assertion and abort macros.
uint32_t GenerateHwProgram(COMPILER_STATE *psState, UNIFLEX_HW *psHw)
{
    const UNIFLEX_SA_OFFSETS *psSA = psState->psSAOffsets;
    psHw->auMiscWords[HW_MISC_LAST_PIXEL_WRITE] = QLU_UNDEF;
    psHw->auMiscWords[HW_MISC_LAST_ISP_FEEDBACK] = QLU_UNDEF;
    psHw->uExtraWord = psSA->eShaderType;
    for (uint32_t uLayout = 0; uLayout < EXPLICIT_CONST_LAYOUT_COUNT; uLayout++) {
        const EXPLICIT_CONST_LAYOUT *psLayout = &psState->asExplicitConstLayout[uLayout];
        UNIFLEX_HW_EXTRA_ENTRY *psEntry = &psHw->asExtraEntry[uLayout];
        psEntry->uWord0 = psLayout->uStartOffset;
        psEntry->bFlag = psLayout->bHasBaseAddress;
        psEntry->uWord1 = psLayout->uBaseAddressRegister;
        psEntry->uWord2 = psLayout->uFirstDword;
        psEntry->uWord3 = psLayout->uCount;
    }

    /* The feedback offsets the layout records. */
    uint32_t uCFBCount = 0;
    // Counting the instructions up front gives the array its final size, since it has to exist
    // before the layout writes to it.
    SAFE_LIST *psCFBList = &psState->sIR.asOpcodeInstList[IISPCFB];
    for (SAFE_LIST_ENTRY *psAt = psCFBList->psHead; psAt != NULL; psAt = psAt->psNext)
        uCFBCount++;
    if (uCFBCount > 0)
        psHw->puWordArray = (uint32_t *)AllocHwArray(psState, uCFBCount * sizeof(uint32_t),
                                                     "Failed to alloc space for QLU code");
    psHw->uWordArrayCount = uCFBCount;

    /* Code buffers. */
    uint32_t uMainEntries = 0;
    // The secondary program is in the same function list but has its own buffer, so it is left out
    // of the main total.
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        if (psFunc != psState->psSecAttrProg)
            CountFunc(psState, psFunc, &uMainEntries);
    HW_PROGRAM sMainProg, sConstCalcProg;
    psHw->puMainCode =
        AllocCode(psState, uMainEntries, "Failed to alloc space for QLU code", &sMainProg);
    bool bSecondary = SecondaryProgramUsed(psState);
    uint32_t uSecondaryEntries = 0;
    if (bSecondary) {
        CountFunc(psState, psState->psSecAttrProg, &uSecondaryEntries);
        QLU_ASSERT(psState, (psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) != 0);
    }
    psHw->puSecondaryCode =
        AllocCode(psState, uSecondaryEntries, "Failed to alloc space for SA-update QLU code",
                  &sConstCalcProg);

    CountSamplerChannels(psState, psHw);

    /* Layout. */
    LAYOUT_STATE sLayout;
    // The layout state starts from zero and must know psHw before any block is laid out.
    memset(&sLayout, 0, sizeof(sLayout));
    sLayout.psHw = psHw;
    InitLayoutLabels(psState, &sLayout);
    /* The debug steps follow the debug state, made from the caller's own flag word: a hint may
     * set or clear the flag in the compile's words, never give steps a state that is not there. */
    bool bDebug = psState->psDwarfState != NULL;
    if (bDebug)
        PrepareLayoutDebugLocations(psState);

    // Must be null before layout and the debug steps, since the count near the end walks whatever
    // list is there and finds none without debug information.
    psHw->psLineList = NULL;
    sLayout.psProg = &sMainProg;
    // Functions without a description are subroutines. The program fragments carry one and are
    // placed explicitly below, so a new kind of fragment without a description would be laid out
    // here as well.
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        if (psFunc->pchDesc == NULL)
            LayoutFunc(psState, &sLayout, psFunc);
    QLU_ASSERT(psState, psState->psMainFirstFragment != NULL);
    LayoutFunc(psState, &sLayout, psState->psMainFirstFragment);
    // A program that is not split may have the same fragment as first and last; it must not be
    // laid out twice.
    if (psState->psMainLastFragment != NULL &&
        psState->psMainLastFragment != psState->psMainFirstFragment)
        LayoutFunc(psState, &sLayout, psState->psMainLastFragment);
    if (psState->psCoeffUpdateProg != NULL) {
        QLU_ASSERT(psState, (psState->uCompilerFlags & UF_NOENDFLAG) == 0);
        LayoutFunc(psState, &sLayout, psState->psCoeffUpdateProg);
    }
    // The main program is laid out and encoded completely before psProg is switched to the
    // secondary program, which keeps the two buffers apart.
    EncodeHwInstList(psState, &sLayout, &sMainProg);
    if (bSecondary) {
        sLayout.psProg = &sConstCalcProg;
        LayoutFunc(psState, &sLayout, psState->psSecAttrProg);
        EncodeHwInstList(psState, &sLayout, &sConstCalcProg);
    }
    // Jump tables need block addresses, so they wait until both programs are in place.
    FillSwitchJumpTables(psState, &sLayout);

    // Subroutines come first in the buffer, so the main entry is generally not at offset zero and
    // has to be looked up from its entry block.
    sMainProg.uEntryOffsetInBytes =
        GetBlockAddressInBytes(psState, &sLayout, psState->psMainFirstFragment->sCfg.psEntry);
    if (psState->psCoeffUpdateProg != NULL)
        sMainProg.uCoeffUpdateEntryOffsetInBytes =
            GetBlockAddressInBytes(psState, &sLayout, psState->psCoeffUpdateProg->sCfg.psEntry);
    if (bSecondary)
        sConstCalcProg.uEntryOffsetInBytes =
            GetBlockAddressInBytes(psState, &sLayout, psState->psSecAttrProg->sCfg.psEntry);
    PatchPhaseChange(psState, &sLayout, sMainProg.puCode);
    // The labels are what the address lookups above rely on, so nothing after this point may ask
    // for a block address.
    FreeLayoutLabels(psState, &sLayout);

    QLU_ASSERT(psState, (sMainProg.uEntryOffsetInBytes % ENTRY_OFFSET_ALIGNMENT) == 0);
    QLU_ASSERT(psState,
               sMainProg.uCoeffUpdateEntryOffsetInBytes == QLU_UNDEF ||
                   (sMainProg.uCoeffUpdateEntryOffsetInBytes % ENTRY_OFFSET_ALIGNMENT) == 0);
    psHw->auMainCodeInfo[HW_MAIN_ENTRY_OFFSET] = sMainProg.uEntryOffsetInBytes;
    psHw->auMainCodeInfo[HW_MAIN_COEFF_UPDATE_ENTRY_OFFSET] =
        sMainProg.uCoeffUpdateEntryOffsetInBytes;
    psHw->uMainCodeSize = sMainProg.uCodeSizeInBytes;
    psHw->auMainCodeInfo[HW_MAIN_INST_COUNT] = sMainProg.uInstCount;
    // The secondary program has its buffer to itself and must begin at its start. Without one, the
    // zero set by AllocCode satisfies this too.
    QLU_ASSERT(psState, sConstCalcProg.uEntryOffsetInBytes == 0);
    psHw->uSecondaryCodeSize = sConstCalcProg.uCodeSizeInBytes;
    psHw->auCodeInfo[HW_CODE_SECONDARY_INST_COUNT] = sConstCalcProg.uInstCount;
    psHw->auCodeInfo[HW_CODE_PRIVATE_SCRATCH_DWORDS] = psState->uPrivateScratchAreaSizeInDwords;

    FillIterationList(psState, psHw);

    /* Shader-specific words. */
    psHw->auIterationInfo[0] = 0;
    psHw->auIterationInfo[1] = 0;
    psHw->auProgramInfo[HW_PROGRAM_SHARED_WORD] = 0;
    psHw->auProgramInfo[HW_PROGRAM_COMPUTE_WORD] = 0;
    // Only the first three words are set here; the fourth receives the cycle total from
    // WriteSourceLineCycles when that table is asked for.
    for (uint32_t u = 0; u < 3; u++)
        psHw->auTrailerWords1[u] = QLU_UNDEF;

    /* Output registers. */
    memset(psHw->auStreamOutputRegisterCount, 0, sizeof(psHw->auStreamOutputRegisterCount));
    if (IsVertexGeneratorShader(psState)) {
        const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
        if (psSA->eShaderType == QLU_SHADERTYPE_GEOMETRY && psVS->bMultiStream) {
            // Stream 0 uses the ordinary output count and the array holds the others shifted down
            // by one, so stream 1 is at index 0.
            psHw->uOutputRegisterCount = psVS->auStreamUsedOutputCount[0];
            for (uint32_t u = 1; u < UF_GS_MAX_STREAM_COUNT; u++)
                psHw->auStreamOutputRegisterCount[u - 1] = psVS->auStreamUsedOutputCount[u];
        } else {
            psHw->uOutputRegisterCount = psVS->uVertexShaderOutputRegCount;
        }
    } else if (psSA->eShaderType == QLU_SHADERTYPE_PIXEL) {
        psHw->uOutputRegisterCount = PixelOutputRegisterCount(psState);
    } else {
        psHw->uOutputRegisterCount = 0;
    }
    psHw->auSlotInfo[HW_SLOT_GEOMETRY_WORD] = QLU_UNDEF;

    // Cleared here because WriteRegisterConstants adds to it once per buffer.
    psHw->uNumConstantEntries = 0;
    psHw->auProgramInfo[HW_PROGRAM_REGISTER_COUNT] = psState->uNumRegisters;
    WriteConstantTables(psState, psHw);
    psHw->uHwFlags = HwFlags(psState);
    // The caller receives the pointer and not a copy, so the offsets have to live as long as psHw
    // is used.
    psHw->psSAOffsets = psSA;

    WriteRegisterUsage(psState, psHw);
    WriteTemporaryCounts(psState, psHw);
    WritePhaseWords(psState, psHw);

    if (bDebug)
        BuildDebugLineProgram(psState, psHw);
    uint64_t uPositions = 0;
    for (const UNIFLEX_HW_LINE_RECORD *psAt = psHw->psLineList; psAt != NULL; psAt = psAt->psNext)
        uPositions++;
    psHw->uLineListCount = uPositions;

    // Set before the optional step, so the caller sees an empty table when source line costs were
    // not requested.
    psHw->psPairArray = NULL;
    psHw->uPairArrayCount = 0;
    if ((psState->uCompilerFlags & UF_ENABLE_SOURCE_LINE_COSTS) != 0)
        WriteSourceLineCycles(psState, psHw);

    WriteOutputRemap(psState, psHw);

    psHw->uByteArrayCount = 0;
    psHw->puByteArray = NULL;
    if (bDebug)
        WriteDebugElfImage(psState, psHw);
    psHw->bExtraFlag = psSA->eShaderType == QLU_SHADERTYPE_PIXEL &&
                       (psState->uFlags2 & QLU_FLAGS2_SAMPLE_RATE) != 0;
    return UF_OK;
}
