/*
 * Render-target set-up. Before a pixel program is compiled the driver
 * describes its render targets; each is placed either in the pixel output
 * registers or, once they are full, in a pass of the tile buffer. Targets
 * with higher sort keys, then larger ones, are placed first, each at the
 * first free run of its size. These exports work outside any compile and use
 * only the context's memory callbacks.
 */
#include <stdlib.h>
#include <string.h>

#include "instsupport.h"
#include "qlu.h"

namespace {

// Reported by QTSUniFlexGetTileBufferSize and copied into each set-up. Placement does not consult
// it.
const uint32_t TILE_BUFFER_SIZE = 0x200000;
// The starting value of the doubling that picks the output register count, so that count is a
// power of two and at least 2.
const uint32_t MIN_OUTPUT_REGISTERS = 2;
const uint32_t REGISTER_BYTES = 4;
/* Sizes that are placed on an 8-byte boundary. */
const uint32_t PAIR_ALIGNED_SIZE_A = 8;
const uint32_t PAIR_ALIGNED_SIZE_B = 16;
/* The largest target, in 32-bit words, a set-up takes: beyond it the pass size would not be a
 * power of two a 32-bit count holds. */
const uint32_t MAX_TARGET_WORDS = 0x10000;
// Must stay between 1 and 31, since RotateLeft also shifts by 32 minus this amount.
const uint32_t HASH_ROTATION = 5;
const uint32_t MASK_BITS = 128;

// The position of an entry in the table is its format code, so entries cannot be reordered or
// removed without renumbering the formats. Widths are in bits, and unused channels must come last
// because only the last requested channel is tested for zero.
struct MRT_FORMAT {
    const char *pszName;
    int32_t i32FormatClass; /* 0: refused */
    uint8_t auWidth[4];     /* 0 past the format's channels */
};

/* By format code. */
const MRT_FORMAT g_asFormats[] = {
    {"U8888", 1, {8, 8, 8, 8}},       {"S8888", 1, {8, 8, 8, 8}},
    {"U1616", 2, {16, 16, 16, 16}},   {"S1616", 2, {16, 16, 16, 16}},
    {"U32", 4, {32, 32, 32, 32}},     {"S32", 4, {32, 32, 32, 32}},
    {"U1010102", 4, {10, 10, 10, 2}}, {"S1010102", 4, {10, 10, 10, 2}},
    {"F111110", 2, {11, 11, 10, 0}},  {"F16F16", 2, {16, 16, 16, 16}},
    {"F32", 4, {32, 32, 32, 32}},     {"covmask", 0, {0, 0, 0, 0}},
    {"D24S8", 4, {8, 24, 0, 0}},      {"S8D24", 4, {24, 8, 0, 0}},
    {"reserved", 0, {0, 0, 0, 0}},
};
// Accepted in place of a format code: it bypasses the table, is stored as the format class and
// gives a mask with all 128 bits set.
const int32_t FORMAT_ALL_CHANNELS = -1;

// The selector is a code, not a count: 1, 3 and 4 give one, two and three channels, and everything
// else, including 0 and 2, gives four. The result is thus 1 to 4, which lets the caller index
// auWidth with it less one.
uint32_t SelectedChannelCount(uint32_t uSelector)
{
    switch (uSelector) {
    case 1:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    default:
        return 4;
    }
}

// Bit 0 is the lowest bit of word 0, and a run may cross words: uFirst 30 with uCount 4 sets bits
// 30 and 31 of word 0 and bits 0 and 1 of word 1. The caller keeps the end of the run within 128.
void SetMaskBits(uint32_t auMask[4], uint32_t uFirst, uint32_t uCount)
{
    for (uint32_t uBit = uFirst; uBit < uFirst + uCount; uBit++)
        auMask[uBit / 32] |= 1u << (uBit % 32);
}

uint32_t RotateLeft(uint32_t uValue, uint32_t uBy)
{
    return (uValue << uBy) | (uValue >> (32 - uBy));
}

void *Alloc(const UNIFLEX_CONTEXT *psContext, uint64_t uSize)
{
    return psContext->pfnAlloc(psContext->pvUserData, uSize);
}

void Free(const UNIFLEX_CONTEXT *psContext, void *pvBlock)
{
    if (pvBlock != NULL)
        psContext->pfnFree(psContext->pvUserData, pvBlock);
}

/* One placement pass over the sorted entries into a map of uRegisters registers. Consumes the
 * reserved registers first; returns the entries placed and the high-water mark in registers. */
struct PASS_RESULT {
    uint32_t uPlaced;
    uint32_t uHighWater;
};

// The map holds one byte per byte of storage, nonzero where taken. An entry whose
// eRenderTargetDest is nonzero counts as placed and is skipped, so repeated calls over the same
// array pick up what earlier ones left; eDest must therefore be nonzero. An entry that does not
// fit stays unplaced, and smaller ones after it may still go in.
PASS_RESULT PlacePass(UNIFLEX_MRT_RESOURCE **apsSorted, uint32_t uCount, uint8_t *pbMap,
                      uint32_t uRegisters, uint32_t *puReserved, uint32_t eDest, uint32_t uPass)
{
    uint32_t uMapBytes = uRegisters * REGISTER_BYTES;
    memset(pbMap, 0, uMapBytes);
    PASS_RESULT sResult = {0, 0};
    // Reserved registers that do not fit carry over to the next call through puReserved. With 5
    // reserved and a map of 4, this pass is filled completely and 1 is left for the next.
    uint32_t uReservedRegs = *puReserved < uRegisters ? *puReserved : uRegisters;
    memset(pbMap, 1, uReservedRegs * REGISTER_BYTES);
    *puReserved -= uReservedRegs;
    sResult.uHighWater = uReservedRegs;
    for (uint32_t u = 0; u < uCount; u++) {
        UNIFLEX_MRT_RESOURCE *psRes = apsSorted[u];
        if (psRes->eRenderTargetDest != 0)
            continue;
        uint32_t uSize = psRes->ui32IntermediateSizeInBytes;
        uint32_t uStep = (uSize == PAIR_ALIGNED_SIZE_A || uSize == PAIR_ALIGNED_SIZE_B)
                             ? 2 * REGISTER_BYTES
                             : REGISTER_BYTES;
        // The size is compared with the map first because uMapBytes - uSize would wrap for a
        // larger target. A target of size zero finds no taken byte, so it is placed at offset 0
        // and occupies nothing.
        for (uint32_t uOffset = 0; uSize <= uMapBytes && uOffset <= uMapBytes - uSize;
             uOffset += uStep) {
            if (memchr(pbMap + uOffset, 1, uSize) != NULL)
                continue;
            memset(pbMap + uOffset, 1, uSize);
            psRes->eRenderTargetDest = eDest;
            if (eDest == UF_RT_REGISTERS) {
                psRes->u.sReg.ui32OutputRegNum = uOffset / REGISTER_BYTES;
                psRes->u.sReg.ui32StartByteOffset = 0;
            } else {
                psRes->u.sMem.ui32TileBufferPass = uPass;
                psRes->u.sMem.ui32OffsetInDwords = uOffset / REGISTER_BYTES;
            }
            // Rounds up to whole registers: 6 bytes at offset 4 end at byte 10, giving (4 + 6 + 3)
            // / 4 = 3 registers.
            uint32_t uEnd = (uOffset + uSize + REGISTER_BYTES - 1) / REGISTER_BYTES;
            if (uEnd > sResult.uHighWater)
                sResult.uHighWater = uEnd;
            sResult.uPlaced++;
            break;
        }
    }
    return sResult;
}

} // namespace

bool QTSUniFlexCreateMRTDesc(uint32_t ui32SortKey, uint32_t ui32SizeInBytes, int32_t i32Format,
                             uint32_t ui32LocationCount, uint32_t ui32ChannelSelector,
                             UNIFLEX_MRT_DESC *psDesc)
{
    if (psDesc == NULL)
        return false;
    // These three fields are stored before the format is checked, so they are already written when
    // a bad format or selector returns false.
    psDesc->ui32IntermediateSizeInBytes = ui32SizeInBytes;
    psDesc->ui32SortKey = ui32SortKey;
    psDesc->ui32LocationCount = ui32LocationCount;
    if (i32Format == FORMAT_ALL_CHANNELS) {
        psDesc->i32FormatClass = FORMAT_ALL_CHANNELS;
        memset(psDesc->aui32ChannelMask, 0xFF, sizeof(psDesc->aui32ChannelMask));
        return true;
    }
    const uint32_t uFormatCount = sizeof(g_asFormats) / sizeof(g_asFormats[0]);
    if (i32Format < 0 || (uint32_t)i32Format >= uFormatCount)
        return false;
    const MRT_FORMAT *psFormat = &g_asFormats[i32Format];
    if (psFormat->i32FormatClass == 0)
        return false;
    /* A selector asking for channels the format does not have is refused, not packed. */
    uint32_t uChannels = SelectedChannelCount(ui32ChannelSelector);
    // Testing the last requested channel is enough, as zero widths only trail. F111110 passes with
    // selector 4 (three channels), but is refused when four are asked for.
    if (psFormat->auWidth[uChannels - 1] == 0)
        return false;
    psDesc->i32FormatClass = psFormat->i32FormatClass;
    memset(psDesc->aui32ChannelMask, 0, sizeof(psDesc->aui32ChannelMask));
    uint32_t uBit = 0;
    // Channels are packed from bit 0 without gaps: U1010102 with three channels sets bits 0 to 29,
    // making word 0 0x3FFFFFFF. Four channels of U32 reach exactly 128 bits, the most the mask can
    // hold.
    for (uint32_t uChan = 0; uChan < uChannels; uChan++) {
        uint32_t uWidth = psFormat->auWidth[uChan];
        if (uBit + uWidth > MASK_BITS)
            return false;
        SetMaskBits(psDesc->aui32ChannelMask, uBit, uWidth);
        uBit += uWidth;
    }
    return true;
}

// Returns a set-up that owns its array of entries, to be released with
// QTSUniFlexDestroyRenderTargetSetup, or NULL on refused arguments or a failed allocation. The
// descriptions are copied, and psDescs may be NULL when the count is 0.
UNIFLEX_RENDER_TARGET_SETUP *
QTSUniFlexCreateRenderTargetSetup(UNIFLEX_CONTEXT *psContext, const UNIFLEX_MRT_DESC *psDescs,
                                  uint32_t ui32Count, uint32_t ui32ReservedRegisters,
                                  uint32_t ui32RegisterBudget, uint32_t ui32Flag)
{
    if (psContext == NULL || psContext->pfnAlloc == NULL || psContext->pfnFree == NULL ||
        (psDescs == NULL && ui32Count > 0))
        return NULL;
    /* Every pass consumes reserved registers before it places anything: a count beyond any real
     * register file would only make empty passes. */
    if (ui32ReservedRegisters > MAX_TARGET_WORDS)
        return NULL;
    uint32_t uMaxWords = 0;
    for (uint32_t u = 0; u < ui32Count; u++) {
        // Widened to 64 bits so that rounding up a size close to the 32-bit maximum cannot wrap to
        // a small word count and pass the limit.
        uint32_t uWords =
            (uint32_t)(((uint64_t)psDescs[u].ui32IntermediateSizeInBytes + REGISTER_BYTES - 1) /
                       REGISTER_BYTES);
        if (uWords > MAX_TARGET_WORDS)
            return NULL;
        if (uWords > uMaxWords)
            uMaxWords = uWords;
    }
    // Bounds the high-water mark of the register pass too, so the doubling below stops at
    // MAX_TARGET_WORDS at the latest.
    if (ui32RegisterBudget > MAX_TARGET_WORDS)
        return NULL;

    UNIFLEX_RENDER_TARGET_SETUP *psSetup =
        (UNIFLEX_RENDER_TARGET_SETUP *)Alloc(psContext, sizeof(UNIFLEX_RENDER_TARGET_SETUP));
    if (psSetup == NULL)
        return NULL;
    memset(psSetup, 0, sizeof(*psSetup));
    // All three start as NULL so that the failure path can free them whichever allocation failed.
    UNIFLEX_MRT_RESOURCE *asRes = NULL;
    UNIFLEX_MRT_RESOURCE **apsSorted = NULL;
    uint8_t *pbMap = NULL;
    if (ui32Count > 0) {
        asRes = (UNIFLEX_MRT_RESOURCE *)Alloc(psContext,
                                              (uint64_t)ui32Count * sizeof(UNIFLEX_MRT_RESOURCE));
        if (asRes == NULL)
            goto fail;
        // The hash reads whole entries, so anything not assigned later has to hold a known value.
        memset(asRes, 0, ui32Count * sizeof(UNIFLEX_MRT_RESOURCE));
    }
    psSetup->psMRTResource = asRes;
    psSetup->ui32NumRenderTargets = ui32Count;
    for (uint32_t u = 0; u < ui32Count; u++) {
        asRes[u].sMRTDesc = psDescs[u];
        asRes[u].eRenderTargetDest = 0;
        asRes[u].ui32IntermediateSizeInBytes = psDescs[u].ui32IntermediateSizeInBytes;
    }
    {
        apsSorted = (UNIFLEX_MRT_RESOURCE **)Alloc(
            psContext, (uint64_t)(ui32Count > 0 ? ui32Count : 1) * sizeof(UNIFLEX_MRT_RESOURCE *));
        if (apsSorted == NULL)
            goto fail;
        // Pointers are sorted rather than entries, so psMRTResource keeps the caller's order while
        // placement follows the sorted one.
        for (uint32_t u = 0; u < ui32Count; u++)
            apsSorted[u] = &asRes[u];
        if (ui32Count > 1)
            qsort(apsSorted, ui32Count, sizeof(apsSorted[0]), CompareRenderTargetEntries);

        /* The output registers first. */
        uint32_t uMapRegisters = ui32RegisterBudget;
        uint32_t uNumOutputRegisters = MIN_OUTPUT_REGISTERS;
        // The extra register keeps the request above zero bytes when the budget is 0.
        pbMap = (uint8_t *)Alloc(psContext, (uint64_t)REGISTER_BYTES * (uMapRegisters + 1));
        if (pbMap == NULL)
            goto fail;
        uint32_t uReserved = ui32ReservedRegisters;
        PASS_RESULT sFirst =
            PlacePass(apsSorted, ui32Count, pbMap, uMapRegisters, &uReserved, UF_RT_REGISTERS, 0);
        // Taking in the largest target guarantees that it fits an empty tile-buffer pass, without
        // which the placement loop might never end. With a high-water mark of 3 and a largest
        // target of 5 words, the count doubles from 2 to 4 to 8.
        uint32_t uNeeded = sFirst.uHighWater > uMaxWords ? sFirst.uHighWater : uMaxWords;
        while (uNumOutputRegisters < uNeeded)
            uNumOutputRegisters <<= 1;
        psSetup->ui32NumOutputRegisters = uNumOutputRegisters;

        /* Then tile-buffer passes of that many words, until every target is placed. */
        uint32_t uUnplaced = ui32Count - sFirst.uPlaced;
        uint32_t uPasses = 0;
        // The first map is reused unless a pass is larger than it; PlacePass clears it on entry.
        if (uUnplaced > 0 && uNumOutputRegisters > uMapRegisters) {
            Free(psContext, pbMap);
            pbMap = (uint8_t *)Alloc(psContext, (uint64_t)REGISTER_BYTES * uNumOutputRegisters);
            if (pbMap == NULL)
                goto fail;
        }
        // A pass may place nothing while reserved registers remain, yet it still counts and uses
        // up a pass number. With 10 reserved, a budget of 4 and 4 output registers, the register
        // pass takes 4, pass 0 takes 4, and pass 1 takes 2 and has 2 free for targets.
        while (uUnplaced > 0) {
            PASS_RESULT sPass = PlacePass(apsSorted, ui32Count, pbMap, uNumOutputRegisters,
                                          &uReserved, UF_RT_MEMORY, uPasses);
            uUnplaced -= sPass.uPlaced;
            uPasses++;
        }
        // Without targets the loop never runs, so reserved registers beyond the budget are
        // reported as one pass, however many are left.
        if (ui32Count == 0 && uReserved > 0)
            uPasses = 1;
        psSetup->ui32NumTileBufferPasses = uPasses;

        // Computed after placement, so it covers the counts and each entry with its assigned
        // location. Entries are mixed in the caller's order, and the rotation makes that order
        // matter.
        uint32_t uHash = uNumOutputRegisters ^ RotateLeft(ui32Count, HASH_ROTATION);
        uHash = uPasses ^ RotateLeft(uHash, HASH_ROTATION);
        for (uint32_t u = 0; u < ui32Count; u++) {
            uint32_t auWords[12];
            static_assert(sizeof(UNIFLEX_MRT_RESOURCE) == sizeof(auWords),
                          "a render-target entry is twelve words");
            memcpy(auWords, &asRes[u], sizeof(auWords));
            for (uint32_t uWord : auWords)
                uHash = uWord ^ RotateLeft(uHash, HASH_ROTATION);
        }
        psSetup->ui32Hash = uHash;
        psSetup->ui32TileBufferSize = QTSUniFlexGetTileBufferSize();
        // Inverted: a ui32Flag of 0 gives 1, and any other value gives 0.
        psSetup->bFlag = ui32Flag == 0 ? 1 : 0;
    }
    // Only the scratch map and the sorted pointers go; the entries now belong to the set-up.
    Free(psContext, pbMap);
    Free(psContext, apsSorted);
    return psSetup;

// The entries are freed through asRes and the set-up directly, not through the destroy function,
// so psMRTResource is not freed a second time.
fail:
    Free(psContext, pbMap);
    Free(psContext, apsSorted);
    Free(psContext, asRes);
    Free(psContext, psSetup);
    return NULL;
}

void QTSUniFlexDestroyRenderTargetSetup(UNIFLEX_CONTEXT *psContext,
                                        UNIFLEX_RENDER_TARGET_SETUP *psSetup)
{
    if (psContext == NULL || psContext->pfnFree == NULL || psSetup == NULL)
        return;
    // The array goes first because its pointer is read from the set-up. It is NULL for a set-up
    // without targets, which Free skips.
    Free(psContext, psSetup->psMRTResource);
    psContext->pfnFree(psContext->pvUserData, psSetup);
}

uint32_t QTSUniFlexGetTileBufferSize(void)
{
    return TILE_BUFFER_SIZE;
}
