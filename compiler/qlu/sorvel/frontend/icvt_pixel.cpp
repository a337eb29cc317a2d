/*
 * Pixel outputs. Inside a pixel program the 16 colour outputs live in 64
 * ordinary temporaries, one per channel; before the main function is
 * converted they and the hardware output registers are set up, and after
 * it the outputs the program reads are loaded at its start and those it
 * writes are stored at its end, to the output registers or the tile buffer.
 * Depth, stencil reference and coverage go to the fixed-function hardware
 * through one feedback instruction. Also the pixel-output operand kind.
 */
#include <string.h>

#include <initializer_list>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "regalloc/regalloc.h"

namespace {

// Gives a pixel program's outputs temporaries and connects those to the hardware.
// SetupPixelShaderConversion creates the shared output record and reserves the temporaries.
// ConvertPixelOutputRegister then hands them out as operands and notes in that record what is read
// and written. FinishPixelShaderConversion consults those notes, so it has to run after the
// operands are converted: it emits the feedback instruction first, then moves colours through
// TransferPixelOutputs. FreePixelOutputState releases the record, after which Outputs can no
// longer serve the other functions.
const uint32_t COLOUR_OUTPUT_COUNT = UFREG_OUTPUT_MC15 + 1;
// Four channels per output. The read and written masks are 64 bits wide with one bit per channel,
// so a larger count would need wider masks.
const uint32_t COLOUR_CHANNEL_COUNT = 4 * COLOUR_OUTPUT_COUNT;

/* Hardware register types of the pixel bindings. */
const uint32_t HWREG_PIXEL_POSITION = 27u;

/* Special registers: the tile-buffer offsets of loads and stores, by buffer
 * offset, and the sample mask. */
const uint32_t g_auLoadBufferOffsetReg[KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL] = {17, 18, 19, 20,
                                                                                  38, 39, 40, 41};
// Indexed by the register offset inside one tile buffer, not by the buffer's number. The numbers
// jump in the middle, so offset 3 gives 24 but offset 4 gives 42, and adding the offset to the
// first entry would not work.
const uint32_t g_auStoreBufferOffsetReg[KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL] = {21, 22, 23, 24,
                                                                                   42, 43, 44, 45};
const uint32_t SPECIAL_REG_SAMPLE_MASK = 49u;
// Takes the place of the register above when UF_MSAA_RT is set. StoreTileBuffer then tests one bit
// of it per sample.
const uint32_t SPECIAL_REG_SAMPLE_MASK_MSAA_RT = 48u;

/* The tile buffer's memory-dependency class. */
const uint32_t LDST_BUFFER_TYPE_TILE_BUFFER = 5u;
// One 32-bit output register; an access to two neighbouring registers uses twice this.
const uint32_t TILE_BUFFER_ACCESS_BYTES = 4u;

/* Compiler-flag word 1 (UF2_MRT_SETUP beside, qlu.h): bit 25, separate
 * descriptions for loads and stores, and the outputs are stored even
 * without an end flag. */
const uint32_t UF2_SEPARATE_LOAD_STORE_TARGETS = 1u << 25;
/* uFlags2 bit 23: a feedback instruction is wanted even with nothing to feed back. */
const uint32_t QLU_FLAGS2_ALWAYS_FEEDBACK = 1u << 23;
// Set on the block that was the exit when SplitFeedbackBlock ran, which is where the feedback
// instructions built at the end were appended.
const uint32_t BLOCK_FLAG_FEEDBACK = 0x00000002u;

/* MSAA mode whose tile-buffer stores go through the load offset register. */
const uint32_t MSAA_MODE_TILE_STORE_VIA_LOAD_OFFSET = 3u;
// Address distance between two samples of a pixel. From two samples upwards, samples times stride
// is constant: 2 * 8192 = 4 * 4096 = 8 * 2048 = 16384.
const uint32_t SAMPLE_STRIDE_1_2 = 8192u;
const uint32_t SAMPLE_STRIDE_4 = 4096u;
const uint32_t SAMPLE_STRIDE_8 = 2048u;

/* The feedback-state register array's kind. */
const uint32_t ARRAY_TYPE_FEEDBACK_STATE = 9u;

// Fetches the record made by SetupPixelShaderConversion; the assertion catches callers that run
// before it.
PIXEL_OUTPUT_STATE *Outputs(COMPILER_STATE *psState)
{
    PIXEL_OUTPUT_STATE *psOut = psState->sShader.psPS->psOutputs;
    QLU_ASSERT(psState, psOut != NULL);
    return psOut;
}

// The cast comes before the shift because channels from 32 up would not fit a 32-bit value.
// uChannel must stay below 64, or the shift is undefined.
uint64_t ChannelBit(uint32_t uChannel)
{
    return (uint64_t)1 << uChannel;
}

ARG SpecialRegisterArg(COMPILER_STATE *psState, uint32_t uNumber)
{
    ARG sArg;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, uNumber, PROGRAM_MAIN, &sArg,
                               false);
    return sArg;
}

ARG ImmediateArg(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

/* A register argument created on first use. */
const ARG *LazyTemp(COMPILER_STATE *psState, ARG *psArg)
{
    // The dummy type marks an output nobody has touched yet. Later calls return the same
    // temporary, so writes spread over the program and the final feedback instruction all name one
    // register.
    if (psArg->uType == QLU_REGTYPE_DUMMY)
        *psArg = MakeNewTempArg(psState);
    return psArg;
}

/* The render targets that apply: the compile parameters', one of two for
 * loads and stores, or one register target of 16 bytes at register 0. */
struct RENDER_TARGETS {
    uint32_t uCount;
    const UNIFLEX_MRT_RESOURCE *asTarget;
    // Storage for the fallback description, which asTarget may point into. Copying the structure
    // would leave the copy's asTarget aimed at the original, so it is filled in place and passed
    // by pointer.
    UNIFLEX_MRT_RESOURCE sDefault;
};

// Tries the compile parameters' full list first, then the load/store pair, and otherwise builds
// the fallback inside psTargets. The first two cases only borrow the compile parameters' array.
void ChooseRenderTargets(COMPILER_STATE *psState, bool bLoad, RENDER_TARGETS *psTargets)
{
    const UNIFLEX_RENDER_TARGET_SETUP *psSetup = psState->psSAOffsets->psMRTSetup;
    if ((psState->uCompilerFlags2 & UF2_MRT_SETUP) != 0) {
        QLU_ASSERT(psState, psSetup != NULL);
        psTargets->uCount = psSetup->ui32NumRenderTargets;
        psTargets->asTarget = psSetup->psMRTResource;
        return;
    }
    // Entry 0 describes loads and entry 1 stores. The count is 1 in both cases, so the chosen
    // entry is target 0 to the caller and its registers match channels 0 upwards. With fewer than
    // two entries the fallback below applies.
    if ((psState->uCompilerFlags2 & UF2_SEPARATE_LOAD_STORE_TARGETS) != 0 && psSetup != NULL &&
        psSetup->ui32NumRenderTargets >= 2) {
        psTargets->uCount = 1;
        psTargets->asTarget = &psSetup->psMRTResource[bLoad ? 0 : 1];
        return;
    }
    // Clearing first leaves the output register number and the start byte offset at 0. The 16
    // bytes then make four registers, so just the four channels of colour output 0 are
    // transferred.
    memset(&psTargets->sDefault, 0, sizeof(psTargets->sDefault));
    psTargets->sDefault.eRenderTargetDest = UF_RT_REGISTERS;
    psTargets->sDefault.ui32IntermediateSizeInBytes = 16;
    psTargets->sDefault.sMRTDesc.ui32IntermediateSizeInBytes = 16;
    psTargets->uCount = 1;
    psTargets->asTarget = &psTargets->sDefault;
}

// Finds how many output registers to bind: the end of the highest register that a register target
// reaches. Memory targets do not count, so a program with memory targets alone gets 0.
uint32_t CountHardwareOutputRegisters(COMPILER_STATE *psState)
{
    const UNIFLEX_RENDER_TARGET_SETUP *psSetup = psState->psSAOffsets->psMRTSetup;
    if (psSetup != NULL)
        QLU_ASSERT(psState,
                   psSetup->ui32NumOutputRegisters <= KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL);
    // Without the parameters' list the use of the registers is not known here, so the whole bank
    // is bound.
    if ((psState->uCompilerFlags2 & UF2_MRT_SETUP) == 0)
        return KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL;
    QLU_ASSERT(psState, psSetup != NULL);
    uint32_t uNumPixelShaderOutputRegs = 0;
    for (uint32_t uTarget = 0; uTarget < psSetup->ui32NumRenderTargets; uTarget++) {
        const UNIFLEX_MRT_RESOURCE *psMRTResource = &psSetup->psMRTResource[uTarget];
        if (psMRTResource->eRenderTargetDest != UF_RT_REGISTERS)
            continue;
        QLU_ASSERT(psState, psMRTResource->u.sReg.ui32StartByteOffset < 4);
        // One past the target's last register, with its bytes rounded up to whole registers.
        // Starting at register 2 with 6 bytes and a start offset of 2, (6 + 2 + 3) / 4 = 2, so the
        // end is 4 and registers 2 and 3 are covered.
        uint32_t uEnd = psMRTResource->u.sReg.ui32OutputRegNum +
                        (psMRTResource->ui32IntermediateSizeInBytes +
                         psMRTResource->u.sReg.ui32StartByteOffset + 3) /
                            4;
        // Taking the maximum, not a sum, makes the order of targets irrelevant and includes any
        // gap between them in the count.
        if (uEnd > uNumPixelShaderOutputRegs)
            uNumPixelShaderOutputRegs = uEnd;
    }
    QLU_ASSERT(psState, uNumPixelShaderOutputRegs <= KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL);
    return uNumPixelShaderOutputRegs;
}

/* With the compile parameters' render targets, only the bytes that carry
 * data are valid in the registers a target covers. */
void SetOutputValidBytes(COMPILER_STATE *psState, FIXED_REG *psOut)
{
    const UNIFLEX_RENDER_TARGET_SETUP *psSetup = psState->psSAOffsets->psMRTSetup;
    // Four bits per register, one for each byte, put eight registers in a word; the count is
    // rounded up, so 5 registers still take one word.
    uint32_t uWords = (psOut->uConsecutiveRegsCount + 7) / 8;
    psOut->auValidByteMask = (uint32_t *)PoolAlloc(psState, uWords * (uint32_t)sizeof(uint32_t));
    // With no register targets the count is 0, there are no words to clear, and the loops below
    // set nothing.
    if (uWords != 0)
        memset(psOut->auValidByteMask, 0, uWords * sizeof(uint32_t));
    // One bit per register that received at least one data byte; the last loop uses it to find the
    // registers left over.
    uint32_t uCovered = 0;
    for (uint32_t uTarget = 0; uTarget < psSetup->ui32NumRenderTargets; uTarget++) {
        const UNIFLEX_MRT_RESOURCE *psMRTResource = &psSetup->psMRTResource[uTarget];
        if (psMRTResource->eRenderTargetDest != UF_RT_REGISTERS)
            continue;
        // The loop below is bounded by the resource's size but reads the mask from its
        // description, so the two have to describe the same layout.
        QLU_ASSERT(psState, psMRTResource->sMRTDesc.ui32IntermediateSizeInBytes ==
                                psMRTResource->ui32IntermediateSizeInBytes);
        // Walks the channel mask byte by byte. A byte carries data if any of its bits is set, and
        // bytes past the end of the mask count as carrying none.
        for (uint32_t uByte = 0; uByte < psMRTResource->ui32IntermediateSizeInBytes; uByte++) {
            const uint8_t *abyDataMask = (const uint8_t *)psMRTResource->sMRTDesc.aui32ChannelMask;
            if (uByte >= sizeof(psMRTResource->sMRTDesc.aui32ChannelMask) ||
                abyDataMask[uByte] == 0)
                continue;
            uint32_t uOutByteOffset = 4 * psMRTResource->u.sReg.ui32OutputRegNum + uByte;
            QLU_ASSERT(psState, uOutByteOffset <= (psOut->uConsecutiveRegsCount * LONG_SIZE));
            uint32_t uReg = uOutByteOffset / 4;
            if (uReg >= psOut->uConsecutiveRegsCount)
                continue;
            // Byte b of register r is bit 4 * (r % 8) + b of word r / 8. Byte offset 6 is byte 2
            // of register 1 and sets bit 6 of word 0.
            psOut->auValidByteMask[uReg / 8] |= 1u << (4 * (uReg % 8) + uOutByteOffset % 4);
            uCovered |= 1u << uReg;
        }
    }
    // A register in which no data byte was found is marked wholly valid instead of wholly invalid.
    // Register 2, for example, gets 0xF << 8 = 0xF00.
    for (uint32_t uReg = 0; uReg < psOut->uConsecutiveRegsCount; uReg++)
        if ((uCovered & (1u << uReg)) == 0)
            psOut->auValidByteMask[uReg / 8] |= 0xFu << (4 * (uReg % 8));
}

/* The bindings are the accumulation buffer's, which the pixel-output validation reads from the
 * pixel-shader record: without them an output written in a loop or through a PHI would keep its
 * binding to a register only a pixel-output write can reach. */
void BindHardwareOutputs(COMPILER_STATE *psState, PIXEL_OUTPUT_STATE *psOut, uint32_t uRegCount)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    // FinishPixelShaderConversion tests the same condition before it stores the outputs. The two
    // must stay in step, or values would be copied to temporaries without an output binding, or a
    // binding would exist that nothing fills.
    bool bOutputBinding = (psState->uCompilerFlags & UF_NOENDFLAG) == 0 ||
                          (psState->uCompilerFlags2 & UF2_SEPARATE_LOAD_STORE_TARGETS) != 0;
    for (uint32_t eLocation : {FIXED_REG_LOCATION_OUTPUT, FIXED_REG_LOCATION_INPUT}) {
        if (eLocation == FIXED_REG_LOCATION_OUTPUT && !bOutputBinding)
            continue;
        // Both bindings name the same temporaries: they hold the incoming values when the program
        // starts and the outgoing ones when it ends.
        FIXED_REG *psFixedReg =
            AddTempFixedReg(psState, PROGRAM_MAIN, eLocation, QLU_REGTYPE_PIXEL_OUTPUT, 0,
                            uRegCount, psOut->uHwPixelOutputTempReg, QLU_UNDEF, 0);
        if (eLocation == FIXED_REG_LOCATION_OUTPUT) {
            // SetOutputValidBytes reads the render target setup without a null check. This flag is
            // what allows it, because CountHardwareOutputRegisters has already asserted the setup
            // for the same flag.
            if ((psState->uCompilerFlags2 & UF2_MRT_SETUP) != 0)
                SetOutputValidBytes(psState, psFixedReg);
            psPS->psOutAccumBufferFixedReg = psFixedReg;
        } else {
            psPS->psInAccumBufferFixedReg = psFixedReg;
        }
    }
}

// Reserves four temporaries per link register and leaves the number of the first in
// uPSLinkVRegStartNum. With no link registers the fields keep their previous values.
void SetupLinkRegisters(COMPILER_STATE *psState)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    uint32_t uCount = psState->uInputLinkInOutRegisterCount;
    if (uCount == 0)
        return;
    // Indexed access needs the registers grouped as an array. The start number is then taken from
    // the array's base, so code that uses fixed numbers works the same in both cases;
    // uPSLinkRegArrayIdx is set in this case alone.
    if ((psState->uInputConvFlags & INPUT_CONV_FLAG_INDEXED_LINK_OUTPUTS) != 0) {
        psPS->uPSLinkRegArrayIdx = AddVecArrayReg(psState, ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT, 0,
                                                  QLU_REGTYPE_TEMP, 4 * uCount);
        psPS->uPSLinkVRegStartNum = psState->apsVecArrayReg[psPS->uPSLinkRegArrayIdx]->uBaseReg;
    } else {
        psPS->uPSLinkVRegStartNum = GetNextTempRegisters(psState, 4 * uCount);
    }
}

// Turns the current exit block into the feedback block and puts a new, empty exit block behind it.
// Code that asks LastBlock afterwards gets the new block, which is how the colour stores end up
// after the feedback. The feedback instruction must therefore be appended before this call.
void SplitFeedbackBlock(COMPILER_STATE *psState)
{
    // Set even when the program has no end flag, where the blocks stay as they are.
    psState->uFlags |= QLU_FLAGS_HAS_FEEDBACK;
    if ((psState->uCompilerFlags & UF_NOENDFLAG) != 0)
        return;
    CFG *psCfg = &psState->psMainFirstFragment->sCfg;
    // Taken before SetCFGExit replaces it; this is the block that must branch to the new exit and
    // be remembered as the feedback block.
    CODEBLOCK *psFeedbackBlock = psCfg->psExit;
    QLU_ASSERT(psState, psFeedbackBlock != NULL);
    CODEBLOCK *psFinal = AllocateBlock(psState, psCfg);
    SetBlockUncond(psState, psFeedbackBlock, psFinal);
    SetCFGExit(psState, psFinal);
    psFeedbackBlock->uFlags |= BLOCK_FLAG_FEEDBACK;
    psState->psPreFeedbackBlock = psFeedbackBlock;
}

/* The main program's last block (its exit block). */
CODEBLOCK *LastBlock(COMPILER_STATE *psState)
{
    // Reads the exit block afresh on each call. A result kept across SplitFeedbackBlock would name
    // the feedback block and no longer the last one.
    return psState->psMainFirstFragment->sCfg.psExit;
}

// Copies one temporary to another. Loads pass the entry block's first instruction as psBefore;
// stores pass NULL, as their copies belong at the block's end.
void MoveTo(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, uint32_t uDest,
            uint32_t uSrc)
{
    ARG sDest = MakeArg(psState, QLU_REGTYPE_TEMP, uDest);
    ARG sSrc = MakeArg(psState, QLU_REGTYPE_TEMP, uSrc);
    EmitInst1Src(psState, psBlock, NULL, psBefore, IMOV, &sDest, &sSrc);
}

} // namespace

// Records that an output is written without making an operand for it. It does not create the
// temporary, which is why FinishPixelShaderConversion asserts that depth has one. Colour outputs
// are merely range-checked here; their written bits come from ConvertPixelOutputRegister.
void NotePixelOutputWritten(COMPILER_STATE *psState, uint32_t uOutput)
{
    PIXEL_OUTPUT_STATE *psOut = Outputs(psState);
    switch (uOutput) {
    case UFREG_OUTPUT_DEPTH:
        psOut->bDepthWritten = 1;
        break;
    case UFREG_OUTPUT_COVERAGE:
        psOut->bCoverageWritten = 1;
        break;
    case UFREG_OUTPUT_STENCILREF:
        psOut->bStencilWritten = 1;
        break;
    default:
        QLU_ASSERT(psState, uOutput <= UFREG_OUTPUT_MC15);
    }
}

void SetupPixelShaderConversion(COMPILER_STATE *psState)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    // One record per program: a second setup would replace the first record and lose the
    // temporaries and flags it holds.
    QLU_ASSERT(psState, psPS->psOutputs == NULL);
    PIXEL_OUTPUT_STATE *psOut =
        (PIXEL_OUTPUT_STATE *)PoolAlloc(psState, sizeof(PIXEL_OUTPUT_STATE));
    // Zero is the right start for the flags and both channel masks: nothing read, nothing written.
    // The operands and the array number below need other start values.
    memset(psOut, 0, sizeof(*psOut));
    psPS->psOutputs = psOut;
    InitArg(&psOut->sZOutput);
    InitArg(&psOut->sStencilRef);
    InitArg(&psOut->sCoverageMask);
    // An explicit undefined value, because AttachFeedbackState tests for it to decide whether the
    // array still has to be created.
    psOut->uFeedbackStateArray = QLU_UNDEF;

    /* Inputs: the position's W plane, and one array per input range. */
    GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POSITION_W, 0);
    // The end of a range is exclusive: a range from 4 to 7 makes an array of three inputs, 4, 5
    // and 6.
    for (uint32_t uRange = 0; uRange < psState->psSAOffsets->uInputRangeCount; uRange++) {
        const UNIFLEX_RANGE *psRange = &psState->psSAOffsets->psInputRanges[uRange];
        AddPixelShaderInputArray(psState, PIXELSHADER_INPUT_KIND_VARYING, psRange->uRangeStart,
                                 psRange->uRangeEnd - psRange->uRangeStart);
    }

    AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, HWREG_PIXEL_POSITION, 0, 1,
                    GetNextTempRegister(psState), QLU_UNDEF, 0);

    // One consecutive run, so channel c of output n is at base + 4 * n + c; output 2, channel 3 is
    // base + 11. ConvertPixelOutputRegister and TransferPixelOutputs both rely on this layout.
    psOut->uColourOutputBase = GetNextTempRegisters(psState, COLOUR_CHANNEL_COUNT);
    // The map exists only when debug tables or the checks for uninitialised registers were asked
    // for. The channels are entered as not written, and a later recorded write changes that.
    if (psState->apsInputRegisterMap != NULL)
        for (uint32_t uChannel = 0; uChannel < COLOUR_CHANNEL_COUNT; uChannel++)
            RecordRegisterDebugMapping(psState, UFREG_TYPE_PSOUTPUT, uChannel / 4, uChannel % 4,
                                       QLU_REGTYPE_TEMP, psOut->uColourOutputBase + uChannel,
                                       false);
    // The whole bank is reserved even if fewer registers get bound, so a target's register number
    // can be added to this base directly.
    psOut->uHwPixelOutputTempReg =
        GetNextTempRegisters(psState, KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL);

    // Has to follow the reservation above, because the bindings are made on those temporaries.
    BindHardwareOutputs(psState, psOut, CountHardwareOutputRegisters(psState));
    SetupLinkRegisters(psState);
}

// Yields the temporary for one channel of an output and records whether it is read or written.
// Those records later decide which colours are loaded or stored and what the feedback instruction
// carries, so an access that bypasses this function has to be noted in another way.
void ConvertPixelOutputRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, CODEBLOCK *,
                                const UNIFLEX_REGISTER *psInputSource, uint32_t uChan, bool bLoad,
                                ARG *psArg)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    PIXEL_OUTPUT_STATE *psOut = Outputs(psState);
    bool bWritten = !bLoad;
    switch (psInputSource->uNum) {
    // Coverage has a value in channel x alone. Other channels get a fresh temporary, so a write to
    // them goes nowhere and cannot disturb the mask.
    case UFREG_OUTPUT_COVERAGE:
        if (bWritten)
            psOut->bCoverageWritten = 1;
        *psArg = uChan == 0 ? *LazyTemp(psState, &psOut->sCoverageMask) : MakeNewTempArg(psState);
        return;
    case UFREG_OUTPUT_STENCILREF:
        if (bWritten)
            psOut->bStencilWritten = 1;
        // With early feedback, FinishPixelShaderConversion adds no feedback instruction of its
        // own, so a stencil value produced through here would not reach the hardware. The depth
        // case asserts the same.
        QLU_ASSERT(psState, !psOut->bEarlyDepthFeedback);
        if (uChan != 0)
            QLU_ABORT(psState, UF_ERR_GENERIC, "Only the x channel of oSTENCIL_REF is Valid");
        *psArg = *LazyTemp(psState, &psOut->sStencilRef);
        return;
    case UFREG_OUTPUT_DEPTH:
        if (bWritten)
            psOut->bDepthWritten = 1;
        QLU_ASSERT(psState, !psOut->bEarlyDepthFeedback);
        *psArg = uChan == 0 ? *LazyTemp(psState, &psOut->sZOutput) : MakeNewTempArg(psState);
        return;
    default:
        break;
    }
    QLU_ASSERT(psState, psInputSource->uNum <= UFREG_OUTPUT_MC15);
    QLU_ASSERT(psState, psOut->uHwPixelOutputTempReg != QLU_UNDEF);
    // Output 1, channel z gives 4 * 1 + 2 = 6, which is both the bit in the mask and the offset
    // from the base temporary. Reads and writes share that temporary, so a read after a write sees
    // the written value, while the separate masks keep loads and stores independent.
    uint32_t uChannel = 4 * psInputSource->uNum + uChan;
    if (bWritten)
        psOut->uColourChannelsWritten |= ChannelBit(uChannel);
    else
        psOut->uColourChannelsRead |= ChannelBit(uChannel);
    *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, psOut->uColourOutputBase + uChannel);
}

// Makes the feedback instruction both read (source 3) and write (destination 1) the same array
// element. Successive feedback instructions thus depend on one another through that register and
// keep their order.
void AttachFeedbackState(COMPILER_STATE *psState, INST *psFeedbackInst)
{
    QLU_ASSERT(psState,
               psFeedbackInst->eOpcode == IISPCFB || psFeedbackInst->eOpcode == IISPFEEDBACK);
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    PIXEL_OUTPUT_STATE *psOut = Outputs(psState);
    // The one-element array is made for the first feedback instruction and shared by later ones; a
    // new array per instruction would break the chain between them.
    if (psOut->uFeedbackStateArray == QLU_UNDEF)
        psOut->uFeedbackStateArray =
            AddVecArrayReg(psState, ARRAY_TYPE_FEEDBACK_STATE, 0, QLU_REGTYPE_TEMP, 1);
    SetSrcRegArrayElement(psState, psFeedbackInst, 3, psOut->uFeedbackStateArray, 0);
    SetDestRegArrayElement(psState, psFeedbackInst, 1, psOut->uFeedbackStateArray, 0);
}

// Source 1 packs the stencil reference into bits 0 to 7 and the coverage mask from bit 8 up;
// source 2 is the depth. Stencil 0x05 with coverage 0x0F gives 0xF05. A value's pointer is read
// only when its flag is set, so callers may pass NULL for what is absent.
INST *EmitPixelFeedback(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bStencil,
                        const ARG *psStencil, bool bCoverage, const ARG *psCoverage, bool bDepth,
                        const ARG *psDepth)
{
    INST *psFeedback = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psFeedback, IISPFEEDBACK, 2);
    SetDestUnused(psState, psFeedback, 0);
    // A placeholder: AttachFeedbackState below replaces destination 1 with the feedback state.
    SetDestUnused(psState, psFeedback, 1);
    // Appended before its sources are known, so that the instructions computing them can be
    // inserted in front of it.
    AppendInst(psState, psBlock, psFeedback);
    ISPFEEDBACK_PARAMS *psParams = psFeedback->u.psISPFeedback;
    SetSrc(psState, psFeedback, 0, QLU_REGTYPE_IMMEDIATE, 1);

    const uint32_t COVERAGE_SHIFT = 8, STENCIL_MASK = 0xFF;
    if (bStencil) {
        ARG sValue = MakeNewTempArg(psState);
        ARG sZero = ImmediateArg(psState, 0);
        // A shift by zero leaves the stencil value as it is and puts it in a new temporary.
        EmitInst2Src(psState, psBlock, NULL, psFeedback, ISHL, &sValue, psStencil, &sZero);
        psParams->bStencil = 1;
        if (bCoverage) {
            ARG sMasked = MakeNewTempArg(psState), sShifted = MakeNewTempArg(psState),
                sCombined = MakeNewTempArg(psState);
            ARG sMask = ImmediateArg(psState, STENCIL_MASK),
                sShift = ImmediateArg(psState, COVERAGE_SHIFT);
            // Needed because coverage shares the word: a stencil value of 0x105 would otherwise
            // set bit 8, which is coverage bit 0. With stencil alone there is no such neighbour
            // and the mask is left out.
            EmitInst2Src(psState, psBlock, NULL, psFeedback, IAND, &sMasked, &sValue, &sMask);
            EmitInst2Src(psState, psBlock, NULL, psFeedback, ISHL, &sShifted, psCoverage, &sShift);
            EmitInst2Src(psState, psBlock, NULL, psFeedback, IOR, &sCombined, &sMasked, &sShifted);
            psParams->bCoverage = 1;
            sValue = sCombined;
        }
        SetSrcFromArg(psState, psFeedback, 1, &sValue);
    } else if (bCoverage) {
        // Coverage keeps its place at bit 8 even without a stencil value; the low byte is then
        // zero and bStencil is not set.
        ARG sShifted = MakeNewTempArg(psState), sShift = ImmediateArg(psState, COVERAGE_SHIFT);
        EmitInst2Src(psState, psBlock, NULL, psFeedback, ISHL, &sShifted, psCoverage, &sShift);
        psParams->bCoverage = 1;
        SetSrcFromArg(psState, psFeedback, 1, &sShifted);
    } else {
        // Reached when neither is written, as for a program that only discards.
        SetSrcUnused(psState, psFeedback, 1);
    }
    if (bDepth) {
        SetSrcFromArg(psState, psFeedback, 2, psDepth);
        psParams->bDepth = 1;
    } else {
        SetSrcUnused(psState, psFeedback, 2);
    }
    AttachFeedbackState(psState, psFeedback);
    psParams->bFlag5 = Outputs(psState)->bFeedbackFlag;
    return psFeedback;
}

// Builds a tile-buffer load or store of one register, or of two when bDouble is set, but neither
// fills in its operands nor inserts it; the caller does both. uOutputOffset counts registers
// across all buffers, eight to a buffer.
INST *EmitTileBufferAccess(COMPILER_STATE *psState, uint32_t eOpcode, uint32_t uOutputOffset,
                           bool bDouble)
{
    QLU_ASSERT(psState, eOpcode == ILD || eOpcode == ISTTILED);
    INST *psInst = CreateMemoryInst(psState, NULL, eOpcode);
    AddInstMemDep(psState, psInst, LDST_BUFFER_TYPE_TILE_BUFFER, uOutputOffset);
    SetMemBurstLength(psState, psInst, TILE_BUFFER_ACCESS_BYTES);
    if (!bDouble)
        return psInst;
    // Pairs start at an even register, such as 2 and 3. Eight registers per buffer is an even
    // number, so this is the same as an even offset within the buffer.
    QLU_ASSERT(psState, (uOutputOffset % 2) == 0);
    // The second register gets its own dependency; without it, an access to that register alone
    // would not be seen to overlap this one.
    AddInstMemDep(psState, psInst, LDST_BUFFER_TYPE_TILE_BUFFER, uOutputOffset + 1);
    SetMemBurstLength(psState, psInst, 2 * TILE_BUFFER_ACCESS_BYTES);
    if (eOpcode == ILD) {
        const uint32_t DOUBLE_LOAD_SRC_A = 4, DOUBLE_LOAD_SRC_B = 7;
        SetSrc(psState, psInst, DOUBLE_LOAD_SRC_A, QLU_REGTYPE_IMMEDIATE, 2);
        SetSrc(psState, psInst, DOUBLE_LOAD_SRC_B, QLU_REGTYPE_IMMEDIATE, 16);
    }
    return psInst;
}

// Emits a store that runs only if the mask value is not zero, so a pixel or sample masked out
// leaves the tile buffer as it was. QLU_UNDEF as uSecondTemp asks for a single-register store.
INST *EmitTiledStore(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                     const ARG *psMaskValue, const ARG asAddress[2], const ARG *psBufferReg,
                     uint32_t uOffset, uint32_t uFirstTemp, uint32_t uSecondTemp)
{
    const uint32_t ADDRESS_SRC = 2, BUFFER_SRC = 4, DATA_SRC = 12;
    bool bDouble = uSecondTemp != QLU_UNDEF;
    ARG sPred;
    ARG sZero = ImmediateArg(psState, 0);
    EmitTestToNewPredicate(psState, psBlock, NULL, psBefore, &sPred, IICOMP32, TEST_TYPE_NEQ,
                           psMaskValue, &sZero);
    INST *psStore = EmitTileBufferAccess(psState, ISTTILED, uOffset, bDouble);
    // The second value goes in source 13, so the instruction needs at least 14 arguments before it
    // can be set.
    if (bDouble && GetArgumentCount(psStore) < DATA_SRC + 2)
        SetArgumentCount(psState, psStore, DATA_SRC + 2);
    SetSrcFromArg(psState, psStore, ADDRESS_SRC, &asAddress[0]);
    SetSrcFromArg(psState, psStore, ADDRESS_SRC + 1, &asAddress[1]);
    SetSrcFromArg(psState, psStore, BUFFER_SRC, psBufferReg);
    SetSrc(psState, psStore, DATA_SRC, QLU_REGTYPE_TEMP, uFirstTemp);
    if (bDouble)
        SetSrc(psState, psStore, DATA_SRC + 1, QLU_REGTYPE_TEMP, uSecondTemp);
    SetInstPredicate(psState, psStore, &sPred, false);
    // The test was inserted before the same point earlier, so the predicate is computed ahead of
    // the store that uses it.
    InsertInstBefore(psState, psBlock, psStore, psBefore);
    return psStore;
}

namespace {

/* The colour temporaries of the memory targets, by tile buffer and buffer offset. */
struct TILE_BUFFER_TABLE {
    uint32_t uCount;
    // One row of eight entries per buffer, each naming the temporary for that register or
    // QLU_UNDEF if the register is not transferred.
    uint32_t (*aauInternalReg)[KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL];
};

// Loads one or two registers into their colour temporaries. Unlike the stores, the load has no
// predicate and is not repeated per sample.
void LoadTileBuffer(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                    const ARG asAddress[2], uint32_t uBuffer, uint32_t uOffset, uint32_t uTemp,
                    uint32_t uSecond)
{
    bool bDouble = uSecond != QLU_UNDEF;
    // The dependency number runs across buffers: buffer 1, offset 2 is 8 * 1 + 2 = 10. The special
    // register further down is chosen by the offset within the buffer alone.
    INST *psLoad = EmitTileBufferAccess(
        psState, ILD, KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL * uBuffer + uOffset, bDouble);
    SetDestCount(psState, psLoad, bDouble ? 2 : 1);
    SetDest(psState, psLoad, 0, QLU_REGTYPE_TEMP, uTemp);
    if (bDouble)
        SetDest(psState, psLoad, 1, QLU_REGTYPE_TEMP, uSecond);
    SetSrcFromArg(psState, psLoad, 0, &asAddress[0]);
    SetSrcFromArg(psState, psLoad, 1, &asAddress[1]);
    ARG sOffsetReg = SpecialRegisterArg(psState, g_auLoadBufferOffsetReg[uOffset]);
    SetSrcFromArg(psState, psLoad, 2, &sOffsetReg);
    InsertInstBefore(psState, psBlock, psLoad, psBefore);
}

// One sample shares the stride of two, but the stride then goes unused, since StoreTileBuffer
// advances the address only between samples.
uint32_t SampleStride(COMPILER_STATE *psState, uint32_t uSamples)
{
    switch (uSamples) {
    case 1:
    case 2:
        return SAMPLE_STRIDE_1_2;
    case 4:
        return SAMPLE_STRIDE_4;
    case 8:
        return SAMPLE_STRIDE_8;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a sample count of 1, 2, 4 or 8");
    }
}

// Stores one or two registers, either with a single instruction or with one per sample, each under
// a test of the sample mask.
void StoreTileBuffer(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG asAddress[2],
                     uint32_t uBuffer, uint32_t uOffset, uint32_t uTemp, uint32_t uSecond)
{
    PIXEL_OUTPUT_STATE *psOut = Outputs(psState);
    bool bMSAART = (psState->uCompilerFlags & UF_MSAA_RT) != 0;
    ARG sMaskValue = SpecialRegisterArg(psState, bMSAART ? SPECIAL_REG_SAMPLE_MASK_MSAA_RT
                                                         : SPECIAL_REG_SAMPLE_MASK);
    // Combining the masks keeps samples that the program removed from its coverage output out of
    // the tile buffer. The assertion matters because NotePixelOutputWritten can set the flag
    // without a temporary having been made.
    if (psOut->bCoverageWritten) {
        QLU_ASSERT(psState, psOut->sCoverageMask.uType != QLU_REGTYPE_DUMMY);
        ARG sMasked = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, IAND, &sMasked, &sMaskValue,
                     &psOut->sCoverageMask);
        sMaskValue = sMasked;
    }
    uint32_t uTileOffset = KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL * uBuffer + uOffset;
    // This mode uses one store under the whole mask, addressed through the load offset register,
    // whatever the sample count; the loop below is not reached.
    if (psState->psSAOffsets->eMSAAMode == MSAA_MODE_TILE_STORE_VIA_LOAD_OFFSET) {
        ARG sOffsetReg = SpecialRegisterArg(psState, g_auLoadBufferOffsetReg[uOffset]);
        EmitTiledStore(psState, psBlock, NULL, &sMaskValue, asAddress, &sOffsetReg, uTileOffset,
                       uTemp, uSecond);
        return;
    }
    // Without a multisampled target the loop runs once and tests the whole mask. With one, there
    // is a store for each sample.
    uint32_t uSamples = bMSAART ? psState->psSAOffsets->uMSAAFactor : 1;
    uint32_t uStride = SampleStride(psState, uSamples);
    ARG sAddress = SpecialRegisterArg(psState, g_auStoreBufferOffsetReg[uOffset]);
    for (uint32_t uSample = 0; uSample < uSamples; uSample++) {
        ARG sSampleMask = sMaskValue;
        if (bMSAART) {
            sSampleMask = MakeNewTempArg(psState);
            // Isolates this sample's bit: sample 2 tests the mask against 4, so its store runs
            // only if that sample is covered.
            ARG sBit = ImmediateArg(psState, 1u << uSample);
            EmitInst2Src(psState, psBlock, NULL, NULL, IAND, &sSampleMask, &sMaskValue, &sBit);
        }
        EmitTiledStore(psState, psBlock, NULL, &sSampleMask, asAddress, &sAddress, uTileOffset,
                       uTemp, uSecond);
        // Each address is derived from the previous one: with four samples the stores lie 0, 4096,
        // 8192 and 12288 past the start. No addition is emitted after the last store.
        if (uSample + 1 < uSamples) {
            ARG sNext = MakeNewTempArg(psState);
            ARG sStride = ImmediateArg(psState, uStride);
            EmitInst2Src(psState, psBlock, NULL, NULL, IIADD32, &sNext, &sAddress, &sStride);
            sAddress = sNext;
        }
    }
}

// Walks the table and emits one access per filled entry, merging two neighbours into a double
// access where it can. This is why the caller collects the memory targets in a table first:
// neighbouring registers may come from different targets.
void TransferTileBuffers(COMPILER_STATE *psState, bool bLoad, CODEBLOCK *psBlock, INST *psBefore,
                         const TILE_BUFFER_TABLE *psTable)
{
    for (uint32_t uBuffer = 0; uBuffer < psTable->uCount; uBuffer++) {
        const uint32_t *auTemp = psTable->aauInternalReg[uBuffer];
        for (uint32_t uOffset = 0; uOffset < KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL; uOffset++) {
            if (auTemp[uOffset] == QLU_UNDEF)
                continue;
            uint32_t uSecond = QLU_UNDEF;
            // Pairs begin at even offsets only, as EmitTileBufferAccess asserts. Filled entries 2
            // and 3 make one double access, while 1 and 2 make two single ones.
            if (uOffset % 2 == 0 && uOffset + 1 < KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL &&
                auTemp[uOffset + 1] != QLU_UNDEF)
                uSecond = auTemp[uOffset + 1];
            ARG asAddress[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
            for (uint32_t uHalf = 0; uHalf < 2; uHalf++) {
                // The two address halves of a buffer are consecutive numbers: buffer 3 uses 6 and
                // 7.
                ARG sValue = ImmediateArg(psState, 2 * uBuffer + uHalf);
                EmitInst1Src(psState, psBlock, NULL, psBefore, IMOV, &asAddress[uHalf], &sValue);
            }
            if (bLoad)
                LoadTileBuffer(psState, psBlock, psBefore, asAddress, uBuffer, uOffset,
                               auTemp[uOffset], uSecond);
            else
                StoreTileBuffer(psState, psBlock, asAddress, uBuffer, uOffset, auTemp[uOffset],
                                uSecond);
            // The second register of a pair is already done, so the loop must step over it or it
            // would be transferred twice.
            if (uSecond != QLU_UNDEF)
                uOffset++;
        }
    }
}

} // namespace

// Moves colour values between their temporaries and the hardware, in the direction bLoad gives. It
// looks up the entry and exit blocks itself, so it must run after FinishPixelShaderConversion has
// finished adding blocks. Register targets are copied at once; memory targets go through a table.
void TransferPixelOutputs(COMPILER_STATE *psState, bool bLoad)
{
    PIXEL_OUTPUT_STATE *psOut = Outputs(psState);
    RENDER_TARGETS sTargets;
    ChooseRenderTargets(psState, bLoad, &sTargets);
    // Channels the program does not read are not loaded, and those it does not write are not
    // stored.
    uint64_t uMask = bLoad ? psOut->uColourChannelsRead : psOut->uColourChannelsWritten;
    CODEBLOCK *psBlock = bLoad ? psState->psMainFirstFragment->sCfg.psEntry : LastBlock(psState);
    // Loads go in front of the first instruction, so the temporaries are filled before the program
    // reads them.
    INST *psBefore = bLoad ? GetFirstInst(psBlock) : NULL;

    TILE_BUFFER_TABLE sTable = {0, NULL};
    const UNIFLEX_RENDER_TARGET_SETUP *psSetup = psState->psSAOffsets->psMRTSetup;
    if (psSetup != NULL && psSetup->ui32NumTileBufferPasses != 0) {
        sTable.uCount = psSetup->ui32NumTileBufferPasses;
        uint32_t uSize = sTable.uCount * (uint32_t)sizeof(sTable.aauInternalReg[0]);
        sTable.aauInternalReg =
            (uint32_t(*)[KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL])PoolAlloc(psState, uSize);
        // Filling with 0xFF makes every entry all ones, the value tested for as QLU_UNDEF, so
        // unused registers are skipped.
        memset(sTable.aauInternalReg, 0xFF, uSize);
    }

    for (uint32_t uTarget = 0; uTarget < sTargets.uCount; uTarget++) {
        const UNIFLEX_MRT_RESOURCE *psMRTResource = &sTargets.asTarget[uTarget];
        // Bytes are rounded up to whole registers, so 6 bytes take two.
        uint32_t uRegs = (psMRTResource->ui32IntermediateSizeInBytes + 3) / 4;
        for (uint32_t uReg = 0; uReg < uRegs; uReg++) {
            // Register r of target t carries channel 4 * t + r: register 2 of target 1 is channel
            // 6, the z of colour output 1.
            uint32_t uChannel = 4 * uTarget + uReg;
            // The range test comes first because ChannelBit must not be given 64 or more.
            if (uChannel >= COLOUR_CHANNEL_COUNT || (uMask & ChannelBit(uChannel)) == 0)
                continue;
            uint32_t uTemp = psOut->uColourOutputBase + uChannel;
            if (psMRTResource->eRenderTargetDest == UF_RT_REGISTERS) {
                QLU_ASSERT(psState, psOut->uHwPixelOutputTempReg != QLU_UNDEF);
                uint32_t uHw =
                    psOut->uHwPixelOutputTempReg + psMRTResource->u.sReg.ui32OutputRegNum + uReg;
                if (bLoad)
                    MoveTo(psState, psBlock, psBefore, uTemp, uHw);
                else
                    MoveTo(psState, psBlock, NULL, uHw, uTemp);
                continue;
            }
            QLU_ASSERT(psState, psMRTResource->eRenderTargetDest == UF_RT_MEMORY);
            // A memory target needs a table, which is made only if the setup has tile-buffer
            // passes.
            QLU_ASSERT(psState, sTable.aauInternalReg != NULL);
            uint32_t uBuffer = psMRTResource->u.sMem.ui32TileBufferPass;
            uint32_t uBufferOffset = psMRTResource->u.sMem.ui32OffsetInDwords + uReg;
            QLU_ASSERT(psState, uBuffer < sTable.uCount);
            QLU_ASSERT(psState, uBufferOffset < KVT_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL);
            uint32_t *puEntry = &sTable.aauInternalReg[uBuffer][uBufferOffset];
            // Two channels may not claim the same register of a buffer; the later one would
            // silently replace the earlier.
            QLU_ASSERT(psState, *puEntry == QLU_UNDEF);
            *puEntry = uTemp;
        }
    }
    if (sTable.aauInternalReg != NULL) {
        TransferTileBuffers(psState, bLoad, psBlock, psBefore, &sTable);
        PoolFree(psState, &sTable.aauInternalReg,
                 sTable.uCount * (uint32_t)sizeof(sTable.aauInternalReg[0]));
    }
}

// Emits the feedback the recorded outputs call for, then the colour loads and stores. That order
// matters: the feedback may add an entry and an exit block, and the transfers must land in the
// final ones.
void FinishPixelShaderConversion(COMPILER_STATE *psState)
{
    PIXEL_OUTPUT_STATE *psOut = Outputs(psState);
    if (psOut->bDepthWritten && !psOut->bEarlyDepthFeedback) {
        QLU_ASSERT(psState, psOut->sZOutput.uType != QLU_REGTYPE_DUMMY);
        FUNC *psMain = psState->psMainFirstFragment;
        CODEBLOCK *psOldEntry = psMain->sCfg.psEntry;
        // A new entry block in front of the old one gives the depth temporary a start value, the z
        // of the pixel's position. A path through the program that writes no depth then feeds back
        // that value and not an undefined one.
        CODEBLOCK *psNewEntry = AllocateBlock(psState, &psMain->sCfg);
        SetBlockUncond(psState, psNewEntry, psOldEntry);
        psMain->sCfg.psEntry = psNewEntry;
        UNIFLEX_REGISTER sPosition =
            MakeInputRegister(UFREG_TYPE_MISC, UF_MISC_POSITION, UF_REGFORMAT_F32);
        ARG sDepth;
        const uint32_t CHANNEL_Z = 2;
        ConvertSourceOperandKind(psState, psNewEntry, &sPosition, CHANNEL_Z, &sDepth);
        EmitInst1Src(psState, psNewEntry, NULL, NULL, IMOV, &psOut->sZOutput, &sDepth);
        // LastBlock still returns the program's own exit block here, because SplitFeedbackBlock
        // comes afterwards.
        EmitPixelFeedback(psState, LastBlock(psState), psOut->bStencilWritten, &psOut->sStencilRef,
                          psOut->bCoverageWritten, &psOut->sCoverageMask, true, &psOut->sZOutput);
        SplitFeedbackBlock(psState);
    } else if (psOut->bEarlyDepthFeedback) {
        // No instruction is added in the early case; the exit block is still split, so the colour
        // stores get a block of their own.
        SplitFeedbackBlock(psState);
    } else if (psOut->bCoverageWritten || psOut->bDiscardPresent || psOut->bStencilWritten) {
        // A discard alone also comes here. With neither stencil nor coverage written, the
        // instruction carries no value but is still emitted.
        EmitPixelFeedback(psState, LastBlock(psState), psOut->bStencilWritten, &psOut->sStencilRef,
                          psOut->bCoverageWritten, &psOut->sCoverageMask, false, NULL);
        SplitFeedbackBlock(psState);
    } else if ((psState->uFlags2 & QLU_FLAGS2_ALWAYS_FEEDBACK) != 0) {
        // An empty feedback instruction. The exit block is not split here, so the colour stores
        // follow it in the same block.
        EmitPixelFeedback(psState, LastBlock(psState), false, NULL, false, NULL, false, NULL);
    }

    TransferPixelOutputs(psState, true);
    // The same condition under which BindHardwareOutputs made the output binding; if it fails, the
    // written colours stay in their temporaries.
    if ((psState->uCompilerFlags & UF_NOENDFLAG) == 0 ||
        (psState->uCompilerFlags2 & UF2_SEPARATE_LOAD_STORE_TARGETS) != 0)
        TransferPixelOutputs(psState, false);
}

// Frees the record alone and does nothing if setup did not run. The size must match the one
// allocated in SetupPixelShaderConversion.
void FreePixelOutputState(COMPILER_STATE *psState)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    if (psPS->psOutputs != NULL)
        PoolFree(psState, &psPS->psOutputs, sizeof(PIXEL_OUTPUT_STATE));
}
