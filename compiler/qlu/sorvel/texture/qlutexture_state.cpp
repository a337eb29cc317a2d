/*
 * Texture and sampler state words in shader code: their loads, the
 * extraction of a field, the texture size, and the size, level, format,
 * sample-count and sampler queries of the Uniflex program.
 *
 * The state words lie in a table whose 64-bit base address is a
 * driver-loaded constant; a texture's eight words (a sampler's four) start
 * at base + 16 x index. The table is laid out by its producer outside the
 * compiler, which puts the textures two 16-byte slots apart: the stride of
 * 16 bytes is that producer's contract and must not change here even though
 * a texture's state is 32 bytes long.
 */
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_mem.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/regpack.h"
#include "texture/qlutexture.h"

namespace {

/* Where the driver puts the state table's address. */
const uint32_t STATE_TABLE_CONST_BUFFER = 40;
// Index 2 gives base + 32, and a texture there fills bytes 32 to 63. Index 3 would start inside
// that range, so two textures cannot have neighbouring indices.
const uint32_t STATE_WORD_STRIDE_IN_BYTES = 16;

ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

// The two halves of the address are requested on the first call and their registers kept in
// psState, guarded by bTextureStateBaseLoaded. Later loads in the same compile reuse those
// registers instead of asking for the constants again.
void GetStateTableBase(COMPILER_STATE *psState, ARG asBase[2])
{
    if (!psState->bTextureStateBaseLoaded) {
        for (uint32_t uWord = 0; uWord < 2; uWord++)
            GetOrAddBufferConstant(psState, uWord, INREGISTER_CONST_FORMAT_ADDRESS64,
                                   STATE_TABLE_CONST_BUFFER, QLU_UNDEF, QLU_UNDEF, 0,
                                   &psState->auTextureStateBaseReg[uWord]);
        psState->bTextureStateBaseLoaded = 1;
    }
    for (uint32_t uWord = 0; uWord < 2; uWord++)
        asBase[uWord] = MakeArg(psState, QLU_REGTYPE_TEMP, psState->auTextureStateBaseReg[uWord]);
}

/* psDest = psSrc + 1, or a move. */
void EmitMoveOrIncrement(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                         const ARG *psDest, const ARG *psSrc, bool bAddOne)
{
    if (bAddOne) {
        ARG sOne = Imm(psState, 1);
        EmitInst2Src(psState, psBlock, NULL, psBefore, IUADD32, psDest, psSrc, &sOne);
    } else {
        EmitInst1Src(psState, psBlock, NULL, psBefore, IMOV, psDest, psSrc);
    }
}

/* A texture-state field of pair uPair, plus one with bAddOne, into a new temporary. */
ARG ExtractField(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *asWords, uint32_t uPair,
                 uint32_t uFirstBit, uint32_t uBits, bool bAddOne)
{
    // The field goes to a fresh temporary and the state words stay as loaded, so a caller can cut
    // several fields out of one load.
    ARG sField = MakeNewTempArg(psState);
    EmitBitfieldExtract64(psState, psBlock, NULL, &sField, asWords, uPair, uFirstBit,
                          StateFieldMask(uFirstBit, uBits), bAddOne);
    return sField;
}

void MoveTo(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest, const ARG *psSrc)
{
    EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, psDest, psSrc);
}

/* Channel uChan of the destination receives psValue. */
void WriteQueryChannel(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInputInst, uint32_t uChan, const ARG *psValue)
{
    ARG sDest;
    ConvertDestChannel(psState, psCtx, &psInputInst->sDest, uChan, &sDest);
    // The work that computes a query's value is emitted without a predicate. Only this final move
    // takes the predicate of the input instruction, so a channel whose predicate is false keeps
    // its old content.
    INST *psMove = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, psValue);
    SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
}

bool ChannelWritten(const UNIFLEX_INPUT_INST *psInputInst, uint32_t uChan)
{
    return (psInputInst->sDest.u.byMask & (1u << uChan)) != 0;
}

/* The state index an instruction's state operand names. */
ARG ConvertStateOperand(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psSrc,
                        bool bSampler)
{
    // ConvertStateSources fills slot 0 for a texture and slot 1 for a sampler. The kind that is
    // not wanted is passed as NULL, and its slot is not read.
    ARG asState[2];
    ConvertStateSources(psState, psBlock, bSampler ? psSrc : NULL, bSampler ? NULL : psSrc,
                        asState);
    return asState[bSampler ? 1 : 0];
}

} // namespace

// The result has zeros where the field lies and ones elsewhere, which is the form
// EmitBitfieldExtract64 expects. A field of 3 bits at bit 4 is 7 << 4 = 0x70, so the mask is
// 0xFFFFFFFFFFFFFF8F.
uint64_t StateFieldMask(uint32_t uFirstBit, uint32_t uBits)
{
    // Shifting a 64-bit value by 64 is undefined in C++, so the full width gets its own case.
    uint64_t uField = uBits >= 64 ? ~(uint64_t)0 : (((uint64_t)1 << uBits) - 1);
    return ~(uField << uFirstBit);
}

// Computes the state's address once, then emits one 32-bit load per word, each into a new
// temporary that is handed back in asWords. The caller's array must have room for uCount words,
// and uCount must be the size of a whole sampler or texture state.
void EmitLoadStateWords(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                        const ARG *psIndex, ARG *asWords, uint32_t uCount)
{
    QLU_ASSERT(psState, uCount == SAMPLERSTATE_WORD_COUNT || uCount == TEXSTATE_WORD_COUNT);
    ARG asBase[2], asAddress[2];
    GetStateTableBase(psState, asBase);
    MakeNewTempArgPair(psState, asAddress);
    ARG sStride = Imm(psState, STATE_WORD_STRIDE_IN_BYTES);
    // The address is index x 16 + base, worked out in 64 bits so that a carry out of the low half
    // reaches the high half.
    InsertInt64MADD(psState, psBlock, psBefore, asAddress, psIndex, &sStride, asBase, true);
    for (uint32_t uWord = 0; uWord < uCount; uWord++) {
        // The words are consecutive from the computed address, so word 5 is read at byte offset
        // 20. The 16-byte stride applies to the index and not to the words.
        INST *psLoad = EmitLoadStoreInst(
            psState, psBlock, NULL, psBefore, true, false, 1, LONG_SIZE, asAddress,
            LONG_SIZE * uWord, QLU_SIGNEDNESS_NON_NEGATIVE, NULL, 0, QLU_SIGNEDNESS_UNKNOWN);
        asWords[uWord] = MakeNewTempArg(psState);
        SetDestFromArg(psState, psLoad, 0, &asWords[uWord]);
        SetInstMemDep(psState, psLoad, LDST_BUFFER_TYPE_STATE_WORDS);
    }
}

void EmitLoadSamplerStateWords(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psIndex,
                               ARG asWords[SAMPLERSTATE_WORD_COUNT])
{
    EmitLoadStateWords(psState, psBlock, NULL, psIndex, asWords, SAMPLERSTATE_WORD_COUNT);
}

// Cuts a field out of the 64 bits formed by words 2 x uPair (low) and 2 x uPair + 1 (high). uMask
// has zeros over the field, as StateFieldMask builds it. The result is one 32-bit register, so a
// field may straddle the two words but must not be wider than 32 bits. psDest is written by the
// last instruction, after the words have been read.
void EmitBitfieldExtract64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                           const ARG *psDest, const ARG *asWords, uint32_t uPair,
                           uint32_t uFirstBit, uint64_t uMask, bool bAddOne)
{
    QLU_ASSERT(psState, uFirstBit < 64);
    ARG sLo = asWords[2 * uPair], sHi = asWords[2 * uPair + 1];
    // Inverting the mask gives ones over the field, split here into the part in each word. For 8
    // bits at bit 28 the low mask is 0xF0000000 and the high mask is 0xF.
    uint32_t uLowMask = (uint32_t)~uMask, uHighMask = (uint32_t)(~uMask >> 32);
    // The field lies wholly in the high word, so that word takes the low word's place and the
    // position is rebased: a field at bit 44 becomes one at bit 12. Clearing uHighMask then
    // selects the path for a single word.
    if (uFirstBit >= 32) {
        sLo = sHi;
        uFirstBit -= 32;
        uLowMask = uHighMask;
        uHighMask = 0;
    }
    /* The high part would be shifted left by 32, which the hardware does not do; no field of the
     * state starts at bit 0 and reaches the high word. */
    if (uHighMask != 0)
        QLU_ASSERT(psState, uFirstBit != 0);

    // Masking before the shift removes the neighbouring fields, so nothing but the field's own
    // bits arrives at bit 0.
    ARG sMasked = MakeNewTempArg(psState), sLowMask = Imm(psState, uLowMask);
    EmitInst2Src(psState, psBlock, NULL, psBefore, IAND, &sMasked, &sLo, &sLowMask);
    ARG sShifted = MakeNewTempArg(psState), sShift = Imm(psState, uFirstBit);
    EmitInst2Src(psState, psBlock, NULL, psBefore, ISHR, &sShifted, &sMasked, &sShift);

    ARG sField = MakeNewTempArg(psState);
    if (uHighMask != 0) {
        ARG sHighMasked = MakeNewTempArg(psState), sHighMask = Imm(psState, uHighMask);
        EmitInst2Src(psState, psBlock, NULL, psBefore, IAND, &sHighMasked, &sHi, &sHighMask);
        // The high part goes directly above the bits the low word supplied. With the field at bit
        // 28 the low word gives 4 bits, and the high part moves up by 32 - 28 = 4.
        ARG sHighPart = MakeNewTempArg(psState), sUpShift = Imm(psState, 32 - uFirstBit);
        EmitInst2Src(psState, psBlock, NULL, psBefore, ISHL, &sHighPart, &sHighMasked, &sUpShift);
        EmitInst2Src(psState, psBlock, NULL, psBefore, IOR, &sField, &sShifted, &sHighPart);
    } else {
        EmitInst1Src(psState, psBlock, NULL, psBefore, IMOV, &sField, &sShifted);
    }
    // The increment comes after the two parts are joined, so a carry can pass from the low part
    // into the high one.
    EmitMoveOrIncrement(psState, psBlock, psBefore, psDest, &sField, bAddOne);
}

// Here the mask is given unshifted and with ones over the field, the opposite of what
// EmitBitfieldExtract64 takes. Position 8 with mask 0xF becomes ~0xF00. The pair is fixed at 0, so
// asStateWords needs just two words.
void EmitExtractStateField(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                           const ARG *psDest, const ARG asStateWords[2], uint32_t uFieldPos,
                           uint32_t uFieldMask)
{
    EmitBitfieldExtract64(psState, psBlock, psBefore, psDest, asStateWords, 0, uFieldPos,
                          ~((uint64_t)uFieldMask << uFieldPos), false);
}

// Emits the code that reads a texture's size at its base level. Except for buffers it ends psBlock
// and adds new blocks, so the caller must go on emitting in the returned block. psBaseLevel may be
// NULL when the caller does not need the level.
CODEBLOCK *GetTextureSize(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psTextureState,
                          uint32_t uDimensionality, bool bBuffer, TEXTURE_SIZE *psSize,
                          ARG *psBaseLevel)
{
    ARG asWords[TEXSTATE_WORD_COUNT];
    EmitLoadStateWords(psState, psBlock, NULL, psTextureState, asWords, TEXSTATE_WORD_COUNT);
    ARG sOne = Imm(psState, 1), sZero = Imm(psState, 0);
    // A buffer's element count is used as stored, without the added one that the other sizes get.
    // The remaining sizes are immediates here, so callers must not assume that a TEXTURE_SIZE
    // holds temporaries.
    if (bBuffer) {
        psSize->sWidth =
            ExtractField(psState, psBlock, asWords, TEXSTATE_PAIR_LEVELS,
                         TEXSTATE_BUFFER_SIZE_FIRST_BIT, TEXSTATE_BUFFER_SIZE_BITS, false);
        psSize->sHeight = psSize->sDepth = psSize->sLayers = sOne;
        if (psBaseLevel != NULL)
            *psBaseLevel = sZero;
        return psBlock;
    }

    // The temporaries are made before the branch because in the one-dimensional case both arms
    // write them and the join block reads them.
    psSize->sWidth = MakeNewTempArg(psState);
    psSize->sHeight = MakeNewTempArg(psState);
    psSize->sDepth = MakeNewTempArg(psState);
    psSize->sLayers = MakeNewTempArg(psState);
    if (psBaseLevel != NULL)
        *psBaseLevel = MakeNewTempArg(psState);

    CFG *psCfg = psBlock->psOwner;
    CODEBLOCK *psSizeBlock = AllocateBlock(psState, psCfg);
    CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
    // The dimensionality is known at compile time, so the run-time test of the type field is
    // emitted for one-dimensional textures alone.
    if (uDimensionality != UNIFLEX_DIMENSIONALITY_TYPE_1D) {
        SetBlockUncond(psState, psBlock, psSizeBlock);
    } else {
        /* One texture type keeps a one-dimensional width of its own. */
        ARG sType = ExtractField(psState, psBlock, asWords, TEXSTATE_PAIR_TYPE,
                                 TEXSTATE_TYPE_FIRST_BIT, TEXSTATE_TYPE_BITS, false);
        ARG sPred, sType5 = Imm(psState, TEXSTATE_TYPE_WIDTH_IN_PAIR2);
        EmitTestToNewPredicate(psState, psBlock, NULL, NULL, &sPred, IUCOMP32, TEST_TYPE_EQ, &sType,
                               &sType5);
        CODEBLOCK *psType5 = AllocateBlock(psState, psCfg);
        SetBlockConditional(psState, psBlock, &sPred, psType5, psSizeBlock, false);
        // This width comes from the levels pair instead of the type pair. The type has no height,
        // depth, layers or base level to read, so they are set to constants and the join sees
        // every output written.
        ARG sWidth = ExtractField(psState, psType5, asWords, TEXSTATE_PAIR_LEVELS,
                                  TEXSTATE_TYPE5_WIDTH_FIRST_BIT, TEXSTATE_TYPE5_WIDTH_BITS, true);
        MoveTo(psState, psType5, &psSize->sWidth, &sWidth);
        MoveTo(psState, psType5, &psSize->sHeight, &sOne);
        MoveTo(psState, psType5, &psSize->sDepth, &sOne);
        MoveTo(psState, psType5, &psSize->sLayers, &sOne);
        if (psBaseLevel != NULL)
            MoveTo(psState, psType5, psBaseLevel, &sZero);
        SetBlockUncond(psState, psType5, psJoin);
    }

    if (psBaseLevel != NULL)
        EmitBitfieldExtract64(
            psState, psSizeBlock, NULL, psBaseLevel, asWords, TEXSTATE_PAIR_LEVELS,
            TEXSTATE_BASE_LEVEL_FIRST_BIT,
            StateFieldMask(TEXSTATE_BASE_LEVEL_FIRST_BIT, TEXSTATE_BASE_LEVEL_BITS), false);
    // Sizes are stored minus one: a field of 255 means a width of 256.
    EmitBitfieldExtract64(psState, psSizeBlock, NULL, &psSize->sWidth, asWords, TEXSTATE_PAIR_TYPE,
                          TEXSTATE_WIDTH_FIRST_BIT,
                          StateFieldMask(TEXSTATE_WIDTH_FIRST_BIT, TEXSTATE_WIDTH_BITS), true);
    // One field holds the depth of a 3D texture and the layer count of the other kinds. The
    // dimensionality decides below which output receives it, and the other output becomes 1.
    ARG sLayersOrDepth = ExtractField(psState, psSizeBlock, asWords, TEXSTATE_PAIR_DEPTH,
                                      TEXSTATE_DEPTH_FIRST_BIT, TEXSTATE_DEPTH_BITS, true);
    // Cube faces are square, so the height is copied from the width and the height field is not
    // read.
    if (uDimensionality == UNIFLEX_DIMENSIONALITY_TYPE_CUBE) {
        MoveTo(psState, psSizeBlock, &psSize->sHeight, &psSize->sWidth);
        MoveTo(psState, psSizeBlock, &psSize->sDepth, &sOne);
        MoveTo(psState, psSizeBlock, &psSize->sLayers, &sLayersOrDepth);
    } else {
        EmitBitfieldExtract64(psState, psSizeBlock, NULL, &psSize->sHeight, asWords,
                              TEXSTATE_PAIR_TYPE, TEXSTATE_HEIGHT_FIRST_BIT,
                              StateFieldMask(TEXSTATE_HEIGHT_FIRST_BIT, TEXSTATE_HEIGHT_BITS),
                              true);
        bool b3D = uDimensionality == UNIFLEX_DIMENSIONALITY_TYPE_3D;
        MoveTo(psState, psSizeBlock, &psSize->sDepth, b3D ? &sLayersOrDepth : &sOne);
        MoveTo(psState, psSizeBlock, &psSize->sLayers, b3D ? &sOne : &sLayersOrDepth);
    }
    SetBlockUncond(psState, psSizeBlock, psJoin);
    return psJoin;
}

// Halves the size once per level and stops at 1. Size 5 at level 1 gives 2; size 4 at level 3
// shifts to 0 and is raised to 1.
void EmitSizeAtLevel(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psSize,
                     const ARG *psLevel, const ARG *psOut)
{
    ARG sShifted = MakeNewTempArg(psState), sOne = Imm(psState, 1);
    EmitInst2Src(psState, psBlock, NULL, NULL, ISHR, &sShifted, psSize, psLevel);
    EmitInst2Src(psState, psBlock, NULL, NULL, IUMAX32, psOut, &sShifted, &sOne);
}

// The extents come first, then the layer count for an array, then zeros. A 2D array thus returns
// width, height, layers, 0.
void ConvertTextureDimensions(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                              const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psFlatCube = &psInputInst->asSrc[2];
    // The flag decides which instructions are emitted, so its value must be known during the
    // compile.
    if (psFlatCube->eType != UFREG_TYPE_IMMEDIATE)
        QLU_ABORT(psState, UF_ERR_INVALID_SRC_REG,
                  "The 'flat cube' argument to TEXDIM/IMAGEDIM must be an immediate.");
    bool bFlatCube = psFlatCube->uNum != 0;
    const UNIFLEX_REGISTER *psDimSource = &psInputInst->asSrc[3];
    QLU_ASSERT(psState, psDimSource->eType == UFREG_TYPE_IMAGE_DIMENSIONALITY);
    uint32_t uDim = psDimSource->uNum & UNIFLEX_DIMENSIONALITY_TYPE_MASK;
    // A cube counts as two components, since its faces have just a width and a height.
    uint32_t uComponents = uDim == UNIFLEX_DIMENSIONALITY_TYPE_1D   ? 1
                           : uDim == UNIFLEX_DIMENSIONALITY_TYPE_3D ? 3
                                                                    : 2;
    bool bArray = (psDimSource->uNum & UNIFLEX_DIMENSIONALITY_ARRAY) != 0;
    bool bBuffer = (psDimSource->uNum & UNIFLEX_DIMENSIONALITY_BUFFER) != 0;

    ARG sLevel;
    // The level and the state index are converted into the current block before GetTextureSize
    // ends it, so both are available in the blocks that follow.
    ConvertSourceChannel(psState, psCtx->psBlock, &psInputInst->asSrc[1], 0, &sLevel, false, NULL,
                         false);
    ARG sState = ConvertStateOperand(psState, psCtx->psBlock, &psInputInst->asSrc[0], false);
    TEXTURE_SIZE sSize;
    // TEXDIM counts levels from the texture's base level, whereas the image query uses its level
    // as given. With base level 2 and level 1, a width of 256 is shifted by 3 and gives 32.
    if (psInputInst->eOpCode == UFOP_TEXDIM) {
        ARG sBase;
        psCtx->psBlock =
            GetTextureSize(psState, psCtx->psBlock, &sState, uDim, bBuffer, &sSize, &sBase);
        ARG sAbsolute = MakeNewTempArg(psState);
        EmitInst2Src(psState, psCtx->psBlock, NULL, NULL, IUADD32, &sAbsolute, &sLevel, &sBase);
        sLevel = sAbsolute;
    } else {
        psCtx->psBlock =
            GetTextureSize(psState, psCtx->psBlock, &sState, uDim, bBuffer, &sSize, NULL);
    }

    const ARG *apsExtent[] = {&sSize.sWidth, &sSize.sHeight, &sSize.sDepth};
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!ChannelWritten(psInputInst, uChan))
            continue;
        ARG sValue;
        if (uChan < uComponents) {
            sValue = MakeNewTempArg(psState);
            EmitSizeAtLevel(psState, psCtx->psBlock, apsExtent[uChan], &sLevel, &sValue);
        } else if (uChan == uComponents && bArray) {
            // Layers do not shrink with the level, so the count bypasses EmitSizeAtLevel.
            sValue = sSize.sLayers;
            // The layer count of a flat cube array counts faces, and the query wants cubes: 24
            // layers give 4.
            if (bFlatCube) {
                ARG sSix = Imm(psState, 6);
                sValue = MakeNewTempArg(psState);
                EmitInst2Src(psState, psCtx->psBlock, NULL, NULL, IUDIV32, &sValue, &sSize.sLayers,
                             &sSix);
            }
        } else {
            sValue = Imm(psState, 0);
        }
        WriteQueryChannel(psState, psCtx, psInputInst, uChan, &sValue);
    }
}

// Each of these queries yields one value, which goes to channel 0, and the other written channels
// get zero. No new block is made, so psCtx->psBlock stays as it is.
void ConvertImageStateQuery(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                            const UNIFLEX_INPUT_INST *psInputInst)
{
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG sState = ConvertStateOperand(psState, psBlock, &psInputInst->asSrc[0], false);
    ARG asWords[TEXSTATE_WORD_COUNT];
    EmitLoadStateWords(psState, psBlock, NULL, &sState, asWords, TEXSTATE_WORD_COUNT);
    ARG sValue;
    switch (psInputInst->eOpCode) {
    case UFOP_IMAGELEVELS:
        sValue = ExtractField(psState, psBlock, asWords, TEXSTATE_PAIR_LEVELS,
                              TEXSTATE_LEVEL_COUNT_FIRST_BIT, TEXSTATE_LEVEL_COUNT_BITS, true);
        break;
    case UFOP_IMAGEFMT:
        sValue = ExtractField(psState, psBlock, asWords, TEXSTATE_PAIR_TYPE,
                              TEXSTATE_FORMAT_FIRST_BIT, TEXSTATE_FORMAT_BITS, false);
        break;
    case UFOP_IMAGESAMPLES: {
        ARG sLog2 =
            ExtractField(psState, psBlock, asWords, TEXSTATE_PAIR_LEVELS,
                         TEXSTATE_LOG2_SAMPLES_FIRST_BIT, TEXSTATE_LOG2_SAMPLES_BITS, false);
        ARG sOne = Imm(psState, 1);
        sValue = MakeNewTempArg(psState);
        // The state holds the base-2 logarithm of the sample count, so a field of 3 gives 1 << 3 =
        // 8 samples.
        EmitInst2Src(psState, psBlock, NULL, NULL, ISHL, &sValue, &sOne, &sLog2);
        break;
    }
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "not an image state query");
    }
    ARG sZero = Imm(psState, 0);
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++)
        if (ChannelWritten(psInputInst, uChan))
            WriteQueryChannel(psState, psCtx, psInputInst, uChan, uChan == 0 ? &sValue : &sZero);
}

void ConvertSamplerMinMaxQuery(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                               const UNIFLEX_INPUT_INST *psInputInst)
{
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG sState = ConvertStateOperand(psState, psBlock, &psInputInst->asSrc[0], true);
    ARG asWords[SAMPLERSTATE_WORD_COUNT];
    EmitLoadSamplerStateWords(psState, psBlock, &sState, asWords);
    // The field is one bit wide, so the answer is 0 or 1. It is read from pair 0, the sampler's
    // first two words.
    ARG sValue =
        ExtractField(psState, psBlock, asWords, 0, SAMPLERSTATE_MINMAX_ENABLE_BIT, 1, false);
    ARG sZero = Imm(psState, 0);
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++)
        if (ChannelWritten(psInputInst, uChan))
            WriteQueryChannel(psState, psCtx, psInputInst, uChan, uChan == 0 ? &sValue : &sZero);
}
