/*
 * Texel addresses and texel stores. The hardware writes an image texel in
 * two steps: an address instruction turns the image state and the
 * coordinates into the texel's 64-bit address and a predicate that is true
 * when the texel must not be written, and a texel store writes up to four
 * words there. Between the two the data may be packed into the image's
 * format, with a packing selector chosen at run time from the format code
 * the address carries.
 */
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_mem.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "texture/qlutexture.h"

namespace {

/* Arguments and destinations of ITEXELADDR. */
const uint32_t TEXELADDR_MAX_ADDRESS_ARGS = 4;
// The address arguments have four fixed slots, so the state stays at index 4 however few of them a
// given image uses.
const uint32_t TEXELADDR_STATE_ARGINDEX = 4;
const uint32_t TEXELADDR_STATE_OFFSET_ARGINDEX = 5;
// Destinations 0 and 1 are the two words of the address.
const uint32_t TEXELADDR_PREDICATE_DESTINDEX = 2;

/* The data words of a texel store and its burst. */
const uint32_t TEXEL_STORE_DATA_WORDS = 4;
// Four data words of 4 bytes. EmitStoreTexel uses this size whatever the image format.
const uint32_t TEXEL_STORE_BURST_BYTES = 16;

ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

/* The predicate also becomes true where psSrc0 compares with psSrc1 by eTest; where it already
 * holds the comparison keeps it. */
void OrComparisonIntoPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psPred,
                               uint32_t eTest, const ARG *psSrc0, const ARG *psSrc1)
{
    INST *psTest = EmitInst2Src(psState, psBlock, NULL, NULL, IICOMP32, psPred, psSrc0, psSrc1);
    SetInstTestType(psState, psTest, eTest);
    // Running the comparison under the negated predicate skips it where the predicate is already
    // true, and the old destination then supplies that true value. The two calls together make the
    // OR; without the old destination, an earlier out-of-bounds result would be lost.
    SetInstPredicate(psState, psTest, psPred, true);
    SetOldDest(psState, psTest, 0, psPred);
}

/* The format codes of the image formats a data format stores to, each with the packing selector
 * that writes it: pack format, channel order. */
struct IMAGE_FORMAT_ROW {
    // Rows with fewer than three codes leave zeros at the end, and 0 is itself a code in two of
    // the tables. Loops must therefore stop at uCodeCount and not look for a zero.
    uint32_t auCodes[3];
    uint32_t uCodeCount;
    uint32_t uPackFormat;
    uint32_t uChannelOrder;
};

// Codes must be unique within a table, because each one becomes a case of the same switch. This
// table also covers the codes of the U32 and I32 tables, but may pack them differently: code 24
// takes pack format 49 here and 0 for U32 data.
const IMAGE_FORMAT_ROW g_asF32FormatRows[] = {
    {.auCodes = {18, 34, 47}, .uCodeCount = 3, .uPackFormat = 0, .uChannelOrder = 0x3210},
    {.auCodes = {11, 17, 28}, .uCodeCount = 3, .uPackFormat = 15, .uChannelOrder = 0x3210},
    {.auCodes = {61}, .uCodeCount = 1, .uPackFormat = 13, .uChannelOrder = 0x3210},
    {.auCodes = {27}, .uCodeCount = 1, .uPackFormat = 13, .uChannelOrder = 0x3210},
    {.auCodes = {46}, .uCodeCount = 1, .uPackFormat = 7, .uChannelOrder = 0x3210},
    {.auCodes = {24, 35, 48}, .uCodeCount = 3, .uPackFormat = 49, .uChannelOrder = 0x3210},
    {.auCodes = {9, 15, 29}, .uCodeCount = 3, .uPackFormat = 57, .uChannelOrder = 0x3210},
    {.auCodes = {0, 7, 12}, .uCodeCount = 3, .uPackFormat = 59, .uChannelOrder = 0x3210},
    {.auCodes = {14}, .uCodeCount = 1, .uPackFormat = 55, .uChannelOrder = 0x3210},
    {.auCodes = {58}, .uCodeCount = 1, .uPackFormat = 55, .uChannelOrder = 0x3120},
    {.auCodes = {5}, .uCodeCount = 1, .uPackFormat = 58, .uChannelOrder = 0x3012},
    {.auCodes = {25, 36, 49}, .uCodeCount = 3, .uPackFormat = 29, .uChannelOrder = 0x3210},
    {.auCodes = {10, 16, 30}, .uCodeCount = 3, .uPackFormat = 39, .uChannelOrder = 0x3210},
    {.auCodes = {1, 8, 13}, .uCodeCount = 3, .uPackFormat = 41, .uChannelOrder = 0x3210},
};
const IMAGE_FORMAT_ROW g_asU32FormatRows[] = {
    {.auCodes = {24, 35, 48}, .uCodeCount = 3, .uPackFormat = 0, .uChannelOrder = 0x3210},
    {.auCodes = {9, 15, 29}, .uCodeCount = 3, .uPackFormat = 87, .uChannelOrder = 0x3210},
    {.auCodes = {0, 7, 12}, .uCodeCount = 3, .uPackFormat = 88, .uChannelOrder = 0x3210},
    {.auCodes = {14}, .uCodeCount = 1, .uPackFormat = 86, .uChannelOrder = 0x3210},
    {.auCodes = {58}, .uCodeCount = 1, .uPackFormat = 86, .uChannelOrder = 0x3120},
};
// No code here appears in the U32 table, so signed data sent to an unsigned format, or the
// reverse, finds no row and goes to the no-store block.
const IMAGE_FORMAT_ROW g_asI32FormatRows[] = {
    {.auCodes = {25, 36, 49}, .uCodeCount = 3, .uPackFormat = 0, .uChannelOrder = 0x3210},
    {.auCodes = {10, 16, 30}, .uCodeCount = 3, .uPackFormat = 68, .uChannelOrder = 0x3210},
    {.auCodes = {1, 8, 13}, .uCodeCount = 3, .uPackFormat = 69, .uChannelOrder = 0x3210},
};

/* The format code in the second word of a texel address. */
const uint32_t TEXEL_ADDRESS_FORMAT_MASK = 0x3FC0000u;
// Must match the lowest set bit of the mask, which covers bits 18 to 25. An address word of
// 0x00480000 gives code 18.
const uint32_t TEXEL_ADDRESS_FORMAT_SHIFT = 18u;
const uint32_t PACK_SELECTOR_ORDER_SHIFT = 16u;

// The highest set bit among the low three flags decides the mode, as later iterations overwrite
// earlier ones. Flags 5 (bits 0 and 2) give mode 3, and none of the three set gives 0. Higher flag
// bits are ignored.
uint32_t AccessModeFromFlags(uint32_t uFlags)
{
    uint32_t uMode = 0;
    for (uint32_t uBit = 0; uBit < 3; uBit++)
        if ((uFlags >> uBit) & 1)
            uMode = uBit + 1;
    return uMode;
}

} // namespace

// Gathers the address arguments in the order coordinates, layer, sample, then emits one ITEXELADDR
// that writes the address and the predicate. The extra conditions are ORed into the predicate
// afterwards, so they must stay behind that instruction, which writes it first.
void EmitTexelAddress(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_INPUT_INST *psInst,
                      const UNIFLEX_REGISTER *psStateSrc, const UNIFLEX_REGISTER *psSampleSrc,
                      ARG asAddr[2], ARG *psPred)
{
    ARG asState[2];
    // There is no sampler here, so the sampler half of the result is a dummy and just asState[0]
    // is used below.
    ConvertStateSources(psState, psBlock, NULL, psStateSrc, asState);
    uint32_t uDimensionality;
    bool bArray, bMultisample;
    DecodeDimensionality(psState, psInst, &uDimensionality, &bArray, &bMultisample);
    uint32_t uCoordCount = DimensionalityCoordCount(uDimensionality);

    ARG asAddressArgs[TEXELADDR_MAX_ADDRESS_ARGS];
    uint32_t uAddressArgs = 0;
    const UNIFLEX_REGISTER *psCoords = &psInst->asSrc[0];
    for (uint32_t uCoord = 0; uCoord < uCoordCount; uCoord++) {
        if (psCoords->eFormat == UF_REGFORMAT_F32)
            EmitSourceMoveToTemp(psState, psBlock, psCoords, uCoord,
                                 &asAddressArgs[uAddressArgs++]);
        else if (psCoords->eFormat == UF_REGFORMAT_I32)
            ConvertSourceChannel(psState, psBlock, psCoords, uCoord, &asAddressArgs[uAddressArgs++],
                                 false, NULL, false);
        else
            QLU_ABORT(psState, UF_ERR_INTERNAL, "texel coordinates in an unexpected format");
    }
    // Serves to carry the layer operand out of ConvertArrayIndex; sArrayIndex is the one member
    // read here, and only for arrays.
    SAMPLE_PARAMS sArray;
    ConvertArrayIndex(psState, psBlock, psInst, uDimensionality, uCoordCount, bArray, &sArray);
    /* A cube array's layer is part of its face coordinate. */
    if (bArray && uDimensionality != UNIFLEX_DIMENSIONALITY_TYPE_CUBE)
        asAddressArgs[uAddressArgs++] = sArray.sArrayIndex;
    // Kept unshifted because the sample-count check below compares the plain index, while the
    // address instruction takes it shifted left by 16: sample 3 is passed as 0x30000. It is set,
    // and read, only for multisampled images.
    ARG sSampleIndex;
    if (bMultisample) {
        ConvertSourceChannel(psState, psBlock, psSampleSrc, 0, &sSampleIndex, false, NULL, false);
        ARG sShift = Imm(psState, 16), sShifted = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, ISHL, &sShifted, &sSampleIndex, &sShift);
        // Two coordinates, a layer and a sample fill the four slots exactly; one more argument
        // would run into the state's slot.
        QLU_ASSERT(psState, uAddressArgs < TEXELADDR_MAX_ADDRESS_ARGS);
        asAddressArgs[uAddressArgs++] = sShifted;
    }

    INST *psAddr = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psAddr, ITEXELADDR, 3);
    for (uint32_t uArg = 0; uArg < TEXELADDR_MAX_ADDRESS_ARGS; uArg++) {
        if (uArg < uAddressArgs)
            SetSrcFromArg(psState, psAddr, uArg, &asAddressArgs[uArg]);
        else
            SetSrcUnused(psState, psAddr, uArg);
    }
    ARG sZero = Imm(psState, 0);
    SetSrcFromArg(psState, psAddr, TEXELADDR_STATE_ARGINDEX, &asState[0]);
    SetSrcFromArg(psState, psAddr, TEXELADDR_STATE_OFFSET_ARGINDEX, &sZero);
    PAIR_FLAGS_PARAMS *psParams = psAddr->u.psPairFlags;
    // The first word counts the layer and the sample as well, the second the coordinates alone:
    // two coordinates with a layer and a sample give 4 and 2. For a cube array the array flag is
    // set although no separate layer argument is counted.
    psParams->auWord[0] = uAddressArgs;
    psParams->auWord[1] = uCoordCount;
    psParams->abFlags[0] = bArray ? 1 : 0;
    psParams->abFlags[1] = bMultisample ? 1 : 0;
    for (uint32_t uWord = 0; uWord < 2; uWord++) {
        // A caller that does not need one of the address words passes a dummy register for it.
        if (asAddr[uWord].uType == QLU_REGTYPE_DUMMY)
            SetDestUnused(psState, psAddr, uWord);
        else
            SetDestFromArg(psState, psAddr, uWord, &asAddr[uWord]);
    }
    bool bPredicate = psPred->uType != QLU_REGTYPE_DUMMY;
    if (bPredicate)
        SetDestFromArg(psState, psAddr, TEXELADDR_PREDICATE_DESTINDEX, psPred);
    else
        SetDestUnused(psState, psAddr, TEXELADDR_PREDICATE_DESTINDEX);
    AppendInst(psState, psBlock, psAddr);
    // What follows does nothing but widen the predicate, so without one the work is done.
    if (!bPredicate)
        return;

    /* A sample past the image's sample count is out of bounds too. */
    if (bMultisample) {
        ARG asWords[TEXSTATE_WORD_COUNT];
        // The sample count lies in pair 2, which is words 4 and 5, so the shorter four-word load
        // would not reach it.
        EmitLoadStateWords(psState, psBlock, NULL, &asState[0], asWords, TEXSTATE_WORD_COUNT);
        ARG sLog2 = MakeNewTempArg(psState);
        EmitBitfieldExtract64(
            psState, psBlock, NULL, &sLog2, asWords, TEXSTATE_PAIR_LEVELS,
            TEXSTATE_LOG2_SAMPLES_FIRST_BIT,
            StateFieldMask(TEXSTATE_LOG2_SAMPLES_FIRST_BIT, TEXSTATE_LOG2_SAMPLES_BITS), false);
        ARG sOne = Imm(psState, 1), sSamples = MakeNewTempArg(psState);
        // The field holds the logarithm of the count. A value of 2 means 4 samples, so index 3
        // passes and index 4 sets the predicate.
        EmitInst2Src(psState, psBlock, NULL, NULL, ISHL, &sSamples, &sOne, &sLog2);
        OrComparisonIntoPredicate(psState, psBlock, psPred, TEST_TYPE_GE, &sSampleIndex, &sSamples);
    }
    /* Pixels that are only helpers must not write. */
    if (psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL) {
        // A zero in this register marks a helper pixel, hence the equality test against zero.
        ARG sCondition;
        GetMainSpecialRegisterArg(psState, &sCondition);
        OrComparisonIntoPredicate(psState, psBlock, psPred, TEST_TYPE_EQ, &sCondition, &sZero);
    }
}

// Here a missing predicate is NULL and makes the store unconditional, whereas EmitTexelAddress
// expects a dummy register for that case. The predicate from EmitTexelAddress is true where
// writing is forbidden, so it has to be passed with bNegate set.
void EmitStoreTexel(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_INPUT_INST *psInst,
                    const ARG asAddr[2], const ARG asData[4], const ARG *psPred, bool bNegate)
{
    INST *psInstSt_Texel = CreateMemoryInst(psState, NULL, IST_TEXEL);
    QLU_ASSERT(psState, g_psInstDesc[psInstSt_Texel->eOpcode].eType == QLU_INST_TYPE_LDST);
    // Makes room for the data words, which follow the address, offset and burst sources. The loop
    // below reads four entries of asData, so the caller must fill them even when the packed texel
    // needs fewer.
    SetArgumentCount(psState, psInstSt_Texel, MEMSTORE_SOURCE_INDEX + TEXEL_STORE_DATA_WORDS);
    SetSrcUnused(psState, psInstSt_Texel, MEMSTORE_BURST_X_SOURCE);
    SetSrcUnused(psState, psInstSt_Texel, MEMSTORE_BURST_Y_SOURCE);
    SetSrcFromArg(psState, psInstSt_Texel, MEMSTORE_BASE_ADDR_SOURCE, &asAddr[0]);
    SetSrcFromArg(psState, psInstSt_Texel, MEMSTORE_BASE_ADDR_SOURCE + 1, &asAddr[1]);
    ARG sZero = Imm(psState, 0);
    SetSrcFromArg(psState, psInstSt_Texel, MEMSTORE_OFFSET_SOURCE, &sZero);
    for (uint32_t uWord = 0; uWord < TEXEL_STORE_DATA_WORDS; uWord++)
        SetSrcFromArg(psState, psInstSt_Texel, MEMSTORE_SOURCE_INDEX + uWord, &asData[uWord]);
    psInstSt_Texel->u.psLdSt->uBurstLengthInBytes = TEXEL_STORE_BURST_BYTES;
    SetMemAccessMode(psState, psInstSt_Texel, AccessModeFromFlags(psInst->uFlags));

    uint32_t eLevel, eScope;
    GetC11AtomicOrder(psState, psInst, &eLevel, &eScope);
    MEM_ACCESS_DETAILS *psDetails =
        GetMemDetails(psState, psInstSt_Texel->eOpcode, psInstSt_Texel->u.pvNULL);
    psDetails->eLevel = eLevel;
    psDetails->eScope = eScope;
    // A store with an atomic order gets the dependencies of an ordered access, and must then have
    // a scope too. Any other store is made dependent on the image class as a whole, not on a
    // particular address.
    if (eLevel != LDST_C11ATOMIC_LEVEL_NONE) {
        QLU_ASSERT(psState, eScope != LDST_C11ATOMIC_SCOPE_NONE);
        AddOrderedAccessMemDeps(psState, psInstSt_Texel);
    } else {
        AddInstMemDepWholeBuffer(psState, psInstSt_Texel, LDST_BUFFER_TYPE_IMAGE);
    }
    if (psPred != NULL)
        SetInstPredicate(psState, psInstSt_Texel, psPred, bNegate);
    AppendInst(psState, psBlock, psInstSt_Texel);
}

// Every table row gets a block that loads its selector and jumps to a common pack block. psBlock
// ends in the switch, so the caller must go on in the returned block and add nothing more to
// psBlock. The selector is not set on the path to psNoStore.
CODEBLOCK *EmitImageFormatSelector(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                   const ARG *psAddrHigh, UF_REGFORMAT eDataFormat,
                                   const ARG *psSelector, CODEBLOCK *psNoStore)
{
    const IMAGE_FORMAT_ROW *asRows;
    uint32_t uRows;
    switch (eDataFormat) {
    case UF_REGFORMAT_F32:
        asRows = g_asF32FormatRows;
        uRows = ARRAY_SIZE(g_asF32FormatRows);
        break;
    case UF_REGFORMAT_U32:
        asRows = g_asU32FormatRows;
        uRows = ARRAY_SIZE(g_asU32FormatRows);
        break;
    case UF_REGFORMAT_I32:
        asRows = g_asI32FormatRows;
        uRows = ARRAY_SIZE(g_asI32FormatRows);
        break;
    default:
        QLU_ABORT(psState, UF_ERR_GENERIC, "Unhandled UF_REGFORMAT for eDataFormat");
    }

    ARG sMask = Imm(psState, TEXEL_ADDRESS_FORMAT_MASK), sMasked = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, NULL, NULL, IAND, &sMasked, psAddrHigh, &sMask);
    ARG sShift = Imm(psState, TEXEL_ADDRESS_FORMAT_SHIFT), sCode = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, NULL, NULL, ISHR, &sCode, &sMasked, &sShift);

    CFG *psCfg = psBlock->psOwner;
    CODEBLOCK *psPack = AllocateBlock(psState, psCfg);
    /* One block per row, then the block for a code of no row: it stores nothing. */
    uint32_t uSuccs = uRows + 1, uCases = 0;
    CODEBLOCK **apsSuccs = (CODEBLOCK **)PoolAlloc(psState, uSuccs * (uint32_t)sizeof(CODEBLOCK *));
    for (uint32_t uRow = 0; uRow < uRows; uRow++)
        uCases += asRows[uRow].uCodeCount;
    // Cases are counted per code and successors per row, since several codes share a row's block.
    // U32 data has 5 rows and 11 codes, giving 6 successors and 11 cases.
    uint32_t *auCaseValues = (uint32_t *)PoolAlloc(psState, uCases * (uint32_t)sizeof(uint32_t));
    uint32_t *auCaseSuccIdx = (uint32_t *)PoolAlloc(psState, uCases * (uint32_t)sizeof(uint32_t));
    uint32_t uCase = 0;
    for (uint32_t uRow = 0; uRow < uRows; uRow++) {
        const IMAGE_FORMAT_ROW *psRow = &asRows[uRow];
        CODEBLOCK *psRowBlock = AllocateBlock(psState, psCfg);
        apsSuccs[uRow] = psRowBlock;
        // The pack format takes the low 16 bits and the channel order the high 16: format 49 with
        // order 0x3210 gives 0x32100031.
        ARG sValue =
            Imm(psState, psRow->uPackFormat | (psRow->uChannelOrder << PACK_SELECTOR_ORDER_SHIFT));
        EmitInst1Src(psState, psRowBlock, NULL, NULL, IMOV, psSelector, &sValue);
        SetBlockUncond(psState, psRowBlock, psPack);
        for (uint32_t uCode = 0; uCode < psRow->uCodeCount; uCode++) {
            auCaseValues[uCase] = psRow->auCodes[uCode];
            auCaseSuccIdx[uCase] = uRow;
            uCase++;
        }
    }
    // Placed last so that its index equals uRows, the value handed to SetBlockSwitch as the
    // default successor.
    apsSuccs[uRows] = psNoStore;
    SetBlockSwitch(psState, psBlock, uSuccs, apsSuccs, &sCode, UF_REGFORMAT_U32, false, uRows,
                   uCases, auCaseValues, auCaseSuccIdx);
    // The successor list is released once the switch is built, but the two case arrays are left
    // allocated.
    PoolFree(psState, &apsSuccs, uSuccs * (uint32_t)sizeof(CODEBLOCK *));
    return psPack;
}
