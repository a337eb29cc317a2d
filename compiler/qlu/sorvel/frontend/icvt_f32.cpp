/*
 * Operands of Uniflex instructions as intermediate arguments, one channel at
 * a time: source channels with their scale and modifiers, destination
 * channels with their result scale and saturation, relative indices, and the
 * register kinds that live in memory or register arrays.
 */
#include <string.h>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "frontend/uniflex_format.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/regpack.h"
#include "regalloc/regalloc.h"
#include "texture/qlutexture.h"

namespace {

// Float operands travel through this code as raw 32-bit words, so these are the IEEE
// single-precision bit patterns of 1.0, 0.5 and 2.0. They can be handed to HwConstArg or ImmArg
// directly, but they must not take part in integer arithmetic as if they were the numbers
// themselves.
const uint32_t FLOAT_ONE = 0x3F800000u;
const uint32_t FLOAT_HALF = 0x3F000000u;
const uint32_t FLOAT_TWO = 0x40000000u;

/* Constant buffers that hold the memory-buffer addresses and sizes when the
 * parameters place them nowhere else. */
const uint32_t DEFAULT_MEMORY_BUFFER_BASE_CB = 25;
const uint32_t DEFAULT_MEMORY_BUFFER_SIZE_CB = 30;

/* The address register A0 lives in temporaries 4 to 7. */
const uint32_t ADDRESS_REGISTER_FIRST_TEMP = 4;

// The answer goes straight into the INST_LOWP flag of emitted instructions, so F16 and C10 are
// treated alike here and all other formats count as full precision.
bool IsLowPrecisionFormat(UF_REGFORMAT eFormat)
{
    return eFormat == UF_REGFORMAT_F16 || eFormat == UF_REGFORMAT_C10;
}

ARG HwConstArg(COMPILER_STATE *psState, uint32_t uValue)
{
    ARG sArg;
    MakeSpecialConstArg(psState, uValue, &sArg);
    return sArg;
}

ARG ImmArg(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

// Overwrites the negate flag of one operand and leaves its other modifiers as they are. The
// instruction must already have its opcode, because the modifier slot is looked up through it, and
// an operand without a slot fails the assertion.
void SetNegate(COMPILER_STATE *psState, INST *psInst, uint32_t uArg, bool bNegate)
{
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArg);
    QLU_ASSERT(psState, psMod != NULL);
    psMod->bNegate = bNegate;
}

/* Appends the instruction that applies source scale uScale to *psArg and
 * makes *psArg its result; bPending is a negation still owed to the value. */
void ApplySourceScale(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                      const UNIFLEX_REGISTER *psSource, uint32_t uScale, bool bPending, ARG *psArg)
{
    // The scaled value goes to a new temporary and the unscaled argument is left alone, since it
    // may be a program register, an immediate or a hardware constant that has other readers. A
    // negation still owed is folded into operand 0 in each case, so the caller must forget it
    // afterwards.
    ARG sDest = MakeArg(psState, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
    ARG sOne = HwConstArg(psState, FLOAT_ONE);
    ARG sTwo = HwConstArg(psState, FLOAT_TWO);
    ARG sHalf = HwConstArg(psState, FLOAT_HALF);
    INST *psInst;
    switch (uScale) {
    // Computes 1 - x as (-x) + 1. When a negation is pending the real x is already minus the
    // argument, so the two signs cancel and operand 0 is added as it stands: for x = -2.0 held as
    // 2.0 with a pending negation, the result is 2.0 + 1.0 = 3.0, which is 1 - (-2.0).
    case UFREG_SMOD_COMPLEMENT:
        psInst = EmitInst2Src(psState, psBlock, NULL, NULL, IFADD, &sDest, psArg, &sOne);
        SetNegate(psState, psInst, 0, !bPending);
        break;
    // Computes 2x - 1 in one multiply-add, which maps 0..1 onto -1..1: x = 0.25 gives 0.5 - 1.0 =
    // -0.5. The minus sign sits on operand 2, so the same constant 1.0 serves here and in the
    // complement.
    case UFREG_SMOD_SIGNED:
        psInst = EmitInst3Src(psState, psBlock, NULL, NULL, IFMAD, &sDest, psArg, &sTwo, &sOne);
        SetNegate(psState, psInst, 0, bPending);
        SetNegate(psState, psInst, 2, true);
        break;
    // Computes x - 0.5 as an addition with the constant negated, so x = 0.75 gives 0.25. The
    // pending negation belongs to x alone and therefore goes on operand 0, not on the constant.
    case UFREG_SMOD_BIAS:
        psInst = EmitInst2Src(psState, psBlock, NULL, NULL, IFADD, &sDest, psArg, &sHalf);
        SetNegate(psState, psInst, 0, bPending);
        SetNegate(psState, psInst, 1, true);
        break;
    case UFREG_SMOD_X2:
        psInst = EmitInst2Src(psState, psBlock, NULL, NULL, IFMUL, &sDest, psArg, &sTwo);
        SetNegate(psState, psInst, 0, bPending);
        break;
    default:
        /* Scales 5 to 7 have no meaning: the value would be left in a
         * temporary nothing writes. */
        QLU_ASSERT(psState, !"a defined source scale");
        return;
    }
    // Precision follows the format of the source being scaled, not that of the destination,
    // because this instruction finishes reading the operand before the main instruction sees it.
    SetBit(psInst->auFlag, INST_LOWP, IsLowPrecisionFormat(psSource->eFormat));
    *psArg = sDest;
}

/* A constant of the static-constant buffer whose value is known: a hardware
 * constant (negated through *pbNegate when allowed) or an immediate. */
bool FoldStaticConstant(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSource, uint32_t uChan,
                        bool bAllowNegatedConst, ARG *psArg, bool *pbNegate)
{
    uint32_t uValue;
    // False means that the value is not known at compile time. Neither output has been touched at
    // that point, so the caller can go on to emit an ordinary load into the same argument.
    if (!GetStaticConstantValue(psState, psSource->uNum, uChan, &uValue))
        return false;
    // A negative value is first looked up by its magnitude, so that -1.0 (0xBF800000) becomes the
    // constant for 1.0 (0x3F800000) plus an owed negation. This is allowed only when the caller
    // can carry that negation in a modifier; integer users must pass false, since flipping the
    // sign bit is a float negation.
    if ((uValue & 0x80000000u) != 0 && bAllowNegatedConst) {
        uint32_t uConst = FindHardwareConstant(psState, uValue ^ 0x80000000u);
        if (uConst != QLU_UNDEF) {
            *psArg = MakeArg(psState, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
            *pbNegate = true;
            return true;
        }
    }
    // Second attempt with the value as it stands, sign included. If the hardware has no such
    // constant, the full 32-bit word is passed as an immediate, so a known value does not need a
    // load in either case.
    uint32_t uConst = FindHardwareConstant(psState, uValue);
    if (uConst != QLU_UNDEF)
        *psArg = MakeArg(psState, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
    else
        *psArg = ImmArg(psState, uValue);
    return true;
}

void ConvertConstantChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                            const UNIFLEX_REGISTER *psSource, uint32_t uChan,
                            bool bAllowNegatedConst, ARG *psArg, bool *pbNegate)
{
    // For a constant register the array tag is the buffer number. The assertion keeps it inside
    // the descriptor table that is indexed by it two lines further down.
    uint32_t uConstBuffNum = psSource->uArrayTag;
    QLU_ASSERT(psState, uConstBuffNum < UF_CONSTBUFFERID_COUNT);
    // Folding needs a directly addressed constant of the static buffer that is not marked for
    // generic access. FoldStaticConstant stands last in the chain because it writes the outputs:
    // when it runs and succeeds, nothing after it may undo the result.
    if (psState->psSAOffsets->asConstBuffDesc[uConstBuffNum].uGenericAccess == 0 &&
        psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE &&
        uConstBuffNum == UF_CONSTBUFFERID_STATIC_CONSTANTS &&
        FoldStaticConstant(psState, psSource, uChan, bAllowNegatedConst, psArg, pbNegate))
        return;
    // A buffer given by number is passed as an immediate argument. LoadConstantChannel recognises
    // that type and takes the buffer's layout directly from the number, without the range lookup
    // needed for a buffer chosen at run time.
    ARG sBuffer = ImmArg(psState, uConstBuffNum);
    LoadConstantChannel(psState, psBlock, psSource, uChan, &sBuffer, psArg);
}

ARG GlobalRegisterArg(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSource, uint32_t uChan)
{
    QLU_ASSERT(psState, psSource->uNum < KVT_FEATURE_QLU_NUM_GLOBAL_REGISTERS);
    QLU_ASSERT(psState, psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE);
    // A global register carries one word, in channel X. Reads of Y, Z and W yield zero without
    // touching the register. The value is taken as a fixed register of the secondary program, so
    // it is ready before the main program starts reading it.
    if (uChan != 0)
        return ImmArg(psState, 0);
    ARG sArg;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, psSource->uNum,
                               PROGRAM_SECONDARY, &sArg, false);
    return sArg;
}

uint32_t SharedRegisterArray(COMPILER_STATE *psState)
{
    // Shared registers exist for the context-switch shader type alone, and their array is recorded
    // in that shader's state. The state must have been set up before the first shared operand is
    // converted.
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_CTXSWITCH);
    QLU_ASSERT(psState, psState->sShader.psArrayShader != NULL);
    return psState->sShader.psArrayShader->uRegArrayIdx;
}

/* Gives the instruction the model's predicate and the precise flag. */
void CopyPredicateAndPrecise(COMPILER_STATE *psState, INST *psInst, const INST *psModel,
                             bool bPrecise)
{
    // The model may be NULL or may have a dummy predicate, and then the instruction stays
    // unconditional. Otherwise both the predicate register and its negated sense are copied;
    // taking the register alone would invert the condition for a negated model.
    if (psModel != NULL && psModel->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        SetInstPredicate(psState, psInst, &psModel->sPredSrc,
                         GetBit(psModel->auFlag, INST_PRED_NEG));
    SetBit(psInst->auFlag, INST_PRECISE, bPrecise);
}

} // namespace

/* ---- Shared operations ---- */

void ConvertRelativeIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, ARG *psIndex, uint32_t *puStrideInBytes)
{
    InitArg(psIndex);
    // Without a relative index the outputs are filled with explicit "none" values, the stride
    // included. Callers test eRelativeIndex before they use the stride, so QLU_UNDEF must not
    // reach any arithmetic.
    if (psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE) {
        psIndex->uType = QLU_REGTYPE_NOINDEX;
        psIndex->uNumber = QLU_UNDEF;
        psIndex->uArrayOffset = QLU_UNDEF;
        *puStrideInBytes = QLU_UNDEF;
        return;
    }
    // The index is read through ConvertSourceChannel, so it may itself come from any register kind
    // that function accepts, and reading it may emit loads into psBlock. The two functions are
    // mutually recursive through indexed constants and memory buffers.
    if (psSource->eRelativeIndex == UFREG_RELATIVEINDEX_REGISTER) {
        /* The channel comes from the program and becomes a swizzle shift. */
        if (psSource->byIndexRegChan > UFREG_SWIZ_W)
            QLU_ABORT(psState, UF_ERR_INVALID_PROG, "Index register channel out of range");
        UNIFLEX_REGISTER sIndexReg;
        memset(&sIndexReg, 0, sizeof(sIndexReg));
        sIndexReg.eType = (UFREG_TYPE)psSource->eIndexRegType;
        sIndexReg.uNum = psSource->uIndexRegNum;
        sIndexReg.eFormat = UF_REGFORMAT_F32;
        // With the identity swizzle the slot passed to ConvertSourceChannel equals the channel
        // read, so byIndexRegChan selects exactly that channel. No modifier is requested, and a
        // negated hardware constant is not allowed, because the index is used in integer
        // arithmetic.
        sIndexReg.u.uSwiz = UFREG_SWIZ_NONE;
        ConvertSourceChannel(psState, psBlock, &sIndexReg, psSource->byIndexRegChan, psIndex,
                             false, NULL, false);
    } else {
        // The four address-register enumerators must be consecutive, since the channel is found by
        // subtraction. An index by A0Y gives channel 1 and so reads temporary 5, the same one
        // ConvertDestChannel writes for channel 1 of the address register.
        QLU_ASSERT(psState, psSource->eRelativeIndex >= UFREG_RELATIVEINDEX_A0X &&
                                psSource->eRelativeIndex <= UFREG_RELATIVEINDEX_A0W);
        uint32_t uChan = (uint32_t)psSource->eRelativeIndex - UFREG_RELATIVEINDEX_A0X;
        *psIndex = MakeArg(psState, QLU_REGTYPE_TEMP, ADDRESS_REGISTER_FIRST_TEMP + uChan);
        if (psState->psDwarfState != NULL)
            RecordRegisterDebugMapping(psState, UFREG_TYPE_ADDRESS, 0, uChan, QLU_REGTYPE_TEMP,
                                       psIndex->uNumber, false);
    }

    // The stride is in bytes. GLSL and OpenCL programs give it per operand as a count of words.
    // Otherwise one index step moves one word for local memory and control points and one whole
    // four-channel register, 4 * LONG_SIZE, for the other kinds. Giving a kind the wrong group
    // would scale its indices by four.
    if ((psState->uCompilerFlags & (UF_GLSL | UF_OPENCL)) != 0)
        *puStrideInBytes = psSource->uIndexStride * LONG_SIZE;
    else if (psSource->eType == UFREG_TYPE_LOCAL || psSource->eType == UFREG_TYPE_CONTROLPOINT)
        *puStrideInBytes = LONG_SIZE;
    else
        *puStrideInBytes = 4 * LONG_SIZE;
}

void GetScaledRelativeIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                            const UNIFLEX_REGISTER *psSource, ARG *psIndex)
{
    // Returns the index counted in words instead of registers, ready to be added to an element
    // number. The operand must be relatively indexed, because otherwise the stride is QLU_UNDEF
    // and the checks below have no meaning.
    QLU_ASSERT(psState, psSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE);
    uint32_t uIndexStrideInBytes;
    ConvertRelativeIndex(psState, psBlock, psSource, psIndex, &uIndexStrideInBytes);
    QLU_ASSERT(psState, (uIndexStrideInBytes % LONG_SIZE) == 0);
    // A one-word stride means the index already counts elements, so it is returned unchanged and
    // no instruction is emitted. The caller may then hold a program register and must not write to
    // *psIndex.
    if (uIndexStrideInBytes == LONG_SIZE)
        return;
    ARG sScaled = MakeNewTempArg(psState);
    // The byte stride is turned into words before the multiplication. A four-channel register
    // stride gives a factor of 4, so index 3 becomes element 12. The multiply is the 16-bit form,
    // matching the 16-bit additions in EmitIndexedRegArrayAccess.
    ARG sStride = ImmArg(psState, uIndexStrideInBytes / LONG_SIZE);
    EmitInst2Src(psState, psBlock, NULL, NULL, IUMUL16, &sScaled, psIndex, &sStride);
    *psIndex = sScaled;
}

void EmitIndexedRegArrayAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bLoad,
                               const UNIFLEX_REGISTER *psSource, uint32_t uArray,
                               uint32_t uElementOffset, const ARG *psExtraIndex, ARG *psArg)
{
    // The position is built as a sum: the constant element offset, then the scaled relative index
    // if there is one, then the caller's extra index. For element offset 9, relative index 2 with
    // a four-word stride and extra index 1 the access lands on 9 + 8 + 1 = 18.
    ARG sIndex = ImmArg(psState, uElementOffset);
    if (psSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE) {
        ARG sRelative;
        GetScaledRelativeIndex(psState, psBlock, psSource, &sRelative);
        // Each addition gets a new temporary instead of updating the last one, because sRelative
        // and psExtraIndex may name registers that the program still reads.
        ARG sSum = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, IUADD16, &sSum, &sIndex, &sRelative);
        sIndex = sSum;
    }
    if (psExtraIndex != NULL) {
        ARG sSum = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, IUADD16, &sSum, psExtraIndex, &sIndex);
        sIndex = sSum;
    }
    *psArg = MakeNewTempArg(psState);
    // The array argument is given with offset 0, as the whole position is already in sIndex.
    // Leaving the element offset here as well would count it twice.
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    sElement.psRegister = GetVecArrayRegUseDef(psState, uArray);
    sElement.uArrayOffset = 0;
    // A load fills the new temporary in psArg. For a store the same temporary is the data source,
    // and nothing has written it yet: the caller receives it as the register to write, so the
    // block holding this store has to run after the instruction that produces the value.
    if (bLoad)
        InsertIDXRWInst(psState, psBlock, NULL, NULL, IIDXLOAD, psArg, &sElement, &sIndex);
    else
        InsertIDXRWInst(psState, psBlock, NULL, NULL, IIDXSTORE, &sElement, psArg, &sIndex);
}

void MakeRegArrayElementArg(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                            const UNIFLEX_REGISTER *psSource, uint32_t uElementOffset,
                            const ARG *psExtraIndex, bool bLoad, uint32_t uArray, ARG *psArg)
{
    // A position known now needs no instruction at all. The array element itself becomes the
    // operand and can be read or written in place, so bLoad has no effect on this path and a
    // destination needs no separate store.
    if (psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE && psExtraIndex == NULL) {
        *psArg = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
        psArg->psRegister = GetVecArrayRegUseDef(psState, uArray);
        psArg->uArrayOffset = uElementOffset;
        return;
    }
    EmitIndexedRegArrayAccess(psState, psBlock, bLoad, psSource, uArray, uElementOffset,
                              psExtraIndex, psArg);
}

void EmitConstantLoadInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                          uint32_t uStaticOffset, const ARG *psBuffer, const ARG *psDynIndex,
                          uint32_t uStride, ARG *psArg, uint32_t uExtra)
{
    *psArg = MakeNewTempArg(psState);
    // The word offset is given twice, as a source argument here and in the parameters below. Both
    // must change together if the offset of an existing load is ever moved.
    ARG sOffset = ImmArg(psState, uStaticOffset);
    INST *psInst = EmitInst3Src(psState, psBlock, NULL, psBefore, ILOADCONST, psArg, psBuffer,
                                &sOffset, psDynIndex);
    LOADCONST_PARAMS *psParams = psInst->u.psLoadConst;
    psParams->eFormat = 0;
    /* A constant index has no stride: the offset alone locates the word. */
    psParams->uStride = IsImmediateOrSpecialConstArg(psDynIndex) ? QLU_UNDEF : uStride;
    // The buffer number is kept beside the argument for GLSL programs and is zero otherwise. It
    // matters when the buffer argument is computed at run time, since the argument then no longer
    // tells which range of buffers it was counted from.
    psParams->uBuffer = (psState->uCompilerFlags & UF_GLSL) != 0 ? uExtra : 0;
    psParams->uOffset = uStaticOffset;
}

namespace {

/* The load of a word of the buffer an argument names. The load keeps no
 * stride for a known index, so the index moves the word itself. */
void EmitBufferWordLoad(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                        const ARG *psBuffer, uint32_t uBufferBase, uint32_t uStaticOffset,
                        const ARG *psDynIndex, uint32_t uStride, ARG *psArg)
{
    uint32_t uKnownIndex;
    // An index with a known value is folded into the word offset. With a LONG_SIZE of 4, index 3
    // and a stride of 16 bytes move the offset by 3 * 4 = 12 words. The fold is required and not
    // just cheaper, because EmitConstantLoadInst drops the stride of a constant index.
    if (psDynIndex != NULL && IsImmediateSrc(psState, psDynIndex, &uKnownIndex)) {
        // Index zero is let through with any stride, since the product below is zero whatever the
        // stride is. Any other index needs a stride of whole words, or the integer division would
        // silently round the position down.
        QLU_ASSERT(psState, uKnownIndex == 0 || uStride % LONG_SIZE == 0);
        uStaticOffset += uKnownIndex * (uStride / LONG_SIZE);
        psDynIndex = NULL;
    }
    // The load has a fixed number of sources, so a missing index is passed as an immediate zero.
    // That in turn makes EmitConstantLoadInst record the stride as QLU_UNDEF.
    ARG sNoIndex = ImmArg(psState, 0);
    EmitConstantLoadInst(psState, psBlock, psBefore, uStaticOffset, psBuffer,
                         psDynIndex != NULL ? psDynIndex : &sNoIndex, uStride, psArg, uBufferBase);
}

} // namespace

void EmitLoadConstant(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                      uint32_t uBufferNum, uint32_t uStaticOffset, const ARG *psDynIndex,
                      uint32_t uStride, ARG *psArg)
{
    // For a buffer whose number is fixed the argument alone names it, so the static buffer base is
    // zero. The loads of buffer addresses and sizes in this code go through here with no index.
    ARG sBuffer = ImmArg(psState, uBufferNum);
    EmitBufferWordLoad(psState, psBlock, psBefore, &sBuffer, 0, uStaticOffset, psDynIndex, uStride,
                       psArg);
}

void LoadConstantChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const UNIFLEX_REGISTER *psSource, uint32_t uChan, const ARG *psBuffer,
                         ARG *psArg)
{
    ARG sIndex;
    uint32_t uStride;
    ConvertRelativeIndex(psState, psBlock, psSource, &sIndex, &uStride);
    // The index argument is initialised even when the operand has none, so its presence is decided
    // by eRelativeIndex and passed on as NULL or not NULL. Passing &sIndex without that test would
    // turn "no index" into a run-time index.
    const ARG *psDynIndex = psSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE ? &sIndex : NULL;
    // Constants are addressed as words with four per register, so channel Z of register 5 is word
    // 4 * 5 + 2 = 22. The same word number is used for the range check and for the load.
    uint32_t uWord = 4 * psSource->uNum + uChan, uKnownIndex, uRange;
    /* A buffer selected at run time is the argument's number past the first
     * buffer of the range holding the constant's own, which the load keeps
     * as its static buffer part; that first buffer gives the layout. */
    uint32_t uBufferBase = 0, uLayout = psBuffer->uNumber;
    // The layout number starts as the argument's own number, which means a buffer only when the
    // argument is an immediate. For a computed buffer it is a register number and is replaced
    // below before anything reads it.
    bool bLayoutKnown = psBuffer->uType == QLU_REGTYPE_IMMEDIATE;
    if (!bLayoutKnown) {
        UNIFLEX_RANGE sBuffers;
        // If no range holds the constant's buffer, the layout counts as unknown and the base is
        // zero. The check for declared ranges is then skipped, because there is no buffer whose
        // declarations could be consulted.
        bLayoutKnown = FindConstRangeForStaticIndex(psState, psSource->uArrayTag, &sBuffers);
        uBufferBase = uLayout = bLayoutKnown ? sBuffers.uRangeStart : 0;
    }
    /* A buffer the back end may lay out afresh keeps only the words loads
     * name, so an index computed at run time can only move inside a range
     * the caller declared, which is kept whole. */
    if (psDynIndex != NULL && !IsImmediateSrc(psState, psDynIndex, &uKnownIndex) && bLayoutKnown &&
        IsConstBufferPackable(psState, uLayout) &&
        !FindExplicitRange(psState, uLayout, uWord, &uRange))
        QLU_ABORT(psState, UF_ERR_INVALID_SRC_REG,
                  "Relatively indexed constant outside every declared range of its buffer.");
    // The known-index case was let past the range check because EmitBufferWordLoad turns it into a
    // plain word offset. The load then names its exact word like any directly addressed constant.
    EmitBufferWordLoad(psState, psBlock, NULL, psBuffer, uBufferBase, uWord, psDynIndex, uStride,
                       psArg);
}

void LoadMemoryBufferBase(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uTag,
                          ARG asBase[2])
{
    const UNIFLEX_MEMORY_BUFFER_DESC *psTable = psState->psSAOffsets->psMemoryBuffers;
    // In the default layout each memory buffer has two consecutive address words, so tag 3 uses
    // words 6 and 7 of the default buffer. A table entry replaces both the buffer and the
    // location, since the two are meaningful only as a pair.
    uint32_t uBuffer = DEFAULT_MEMORY_BUFFER_BASE_CB;
    uint32_t uLocation = 2 * uTag;
    // An entry is used when the table exists, the tag lies inside it and the entry names a buffer.
    // In all other cases the defaults set above stay in force, so a table may describe some
    // buffers and leave others to the default layout.
    if (psTable != NULL && uTag < psTable->uCount &&
        psTable->asLocations[uTag].uConstBuffer != QLU_UNDEF) {
        uBuffer = psTable->asLocations[uTag].uConstBuffer;
        uLocation = psTable->asLocations[uTag].uBaseLocation;
    }
    // The address is two words wide, and each word is loaded into its own temporary. asBase keeps
    // them in the order in which they lie in the constant buffer, which is the order the memory
    // instruction takes them in.
    for (uint32_t uWord = 0; uWord < 2; uWord++)
        EmitLoadConstant(psState, psBlock, NULL, uBuffer, uLocation + uWord, NULL, QLU_UNDEF,
                         &asBase[uWord]);
}

void ConvertMemoryBufferOperand(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                const UNIFLEX_REGISTER *psSource, uint32_t uChan, bool bLoad,
                                uint32_t uTemp)
{
    // Handles both directions with one data register: uTemp receives the loaded word or supplies
    // the stored one. For a store the instruction that writes uTemp must run before psBlock, and
    // ConvertDestChannel arranges that with the write block.
    QLU_ASSERT(psState, psSource->eType == UFREG_TYPE_MEMORY_BUFFER ||
                            psSource->eType == UFREG_TYPE_MEMORY_BUFFER_COHERENT);
    ARG asBase[2];
    LoadMemoryBufferBase(psState, psBlock, psSource->uArrayTag, asBase);

    ARG sIndex;
    uint32_t uStride;
    ConvertRelativeIndex(psState, psBlock, psSource, &sIndex, &uStride);
    bool bIndexed = psSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE;

    // The static part of the address is a byte offset. With a LONG_SIZE of 4, channel Y of
    // register 2 lies at 4 * (4 * 2 + 1) = 36. A relative index is not added here; it goes to the
    // memory instruction with its own byte stride.
    uint32_t uOffset = LONG_SIZE * (4 * psSource->uNum + uChan);
    // Records how the 32-bit offset is to be read. With bit 31 set it stays
    // QLU_SIGNEDNESS_UNSIGNED, so that it is not taken for a negative displacement; with bit 31
    // clear the next enumerator is used. The expression therefore depends on the order of that
    // enumeration.
    uint32_t eOffsetSign = QLU_SIGNEDNESS_UNSIGNED + ((int32_t)uOffset >= 0 ? 1 : 0);

    bool bRangeCheck = (psState->uCompilerFlags2 & UF2_RANGE_CHECK_SSBOS) != 0;
    ARG sSize;
    // The size is loaded before the memory instruction is emitted, because it becomes one of its
    // sources. The choice between table and default follows LoadMemoryBufferBase, but the default
    // layout has one size word per buffer where the addresses have two: tag 3 reads size word 3.
    if (bRangeCheck) {
        const UNIFLEX_MEMORY_BUFFER_DESC *psTable = psState->psSAOffsets->psMemoryBuffers;
        uint32_t uTag = psSource->uArrayTag;
        if (psTable != NULL && uTag < psTable->uCount &&
            psTable->asLocations[uTag].uConstBuffer != QLU_UNDEF)
            EmitLoadConstant(psState, psBlock, NULL, psTable->asLocations[uTag].uConstBuffer,
                             psTable->asLocations[uTag].uSizeLocation, NULL, QLU_UNDEF, &sSize);
        else
            EmitLoadConstant(psState, psBlock, NULL, DEFAULT_MEMORY_BUFFER_SIZE_CB, uTag, NULL,
                             QLU_UNDEF, &sSize);
    }

    // The instruction is created without its data register, which is attached just below, since
    // that register is a destination for a load and a source for a store. An operand without a
    // relative index passes NULL and stride 0, so the undefined stride does not leave this
    // function.
    INST *psMemInst = EmitLoadStoreInst(psState, psBlock, NULL, NULL, bLoad, false, 1, LONG_SIZE,
                                        asBase, uOffset, eOffsetSign, bIndexed ? &sIndex : NULL,
                                        bIndexed ? uStride : 0, QLU_SIGNEDNESS_UNKNOWN);
    ARG sData = MakeArg(psState, QLU_REGTYPE_TEMP, uTemp);
    if (bLoad)
        SetDestFromArg(psState, psMemInst, 0, &sData);
    else
        SetSrcFromArg(psState, psMemInst, MEM_FIXED_SOURCE_COUNT, &sData);
    // The checked form needs the start address and the size in addition to the address used for
    // the access. asBase is passed again here because it holds the start of the buffer, before
    // offset and index are applied.
    if (bRangeCheck) {
        SetMemStartAddrArgs(psState, psMemInst, asBase);
        SetMemBufferSizeArg(psState, psMemInst, &sSize);
    }

    /* Instances whose per-instance condition is off must not store. */
    if (!bLoad && psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL) {
        // The store already stands in the block, so the test is inserted before it and not
        // appended; otherwise the predicate would be read before it is written. The store runs
        // where the condition word is not zero.
        ARG sCondition, sZero = ImmArg(psState, 0), sPred;
        GetMainSpecialRegisterArg(psState, &sCondition);
        EmitTestToNewPredicate(psState, psBlock, NULL, psMemInst, &sPred, IICOMP32, TEST_TYPE_NEQ,
                               &sCondition, &sZero);
        SetInstPredicate(psState, psMemInst, &sPred, false);
    }

    // The dependency covers the whole buffer, because the address is computed at run time and two
    // accesses cannot be told apart by their offsets alone. The coherent register kind differs
    // from the plain one only in the access mode set after this.
    AddInstMemDepWholeBuffer(psState, psMemInst, LDST_BUFFER_TYPE_MEMORY);
    if (psSource->eType == UFREG_TYPE_MEMORY_BUFFER_COHERENT)
        SetMemAccessMode(psState, psMemInst, 1);
}

void CreateLocalMemoryArrays(COMPILER_STATE *psState)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    QLU_ASSERT(psState, psCS != NULL);
    uint32_t uCount = psSAOffsets->uLocalMemoryCount;
    // Both fields are reset before any early return, so that later readers see defined values: the
    // single array stays QLU_UNDEF whenever the program declares regions of its own.
    psCS->uSingleLocalMemArray = QLU_UNDEF;
    psCS->bVariableLengthRegionInMemory = 0;
    QLU_ASSERT(psState, uCount == 0 || psSAOffsets->asLocalMem != NULL);
    for (uint32_t uRegion = 0; uRegion < uCount; uRegion++) {
        const UNIFLEX_LOCAL_MEMORY_REGION *psRegion = &psSAOffsets->asLocalMem[uRegion];
        // A region in memory whose size is QLU_UNDEF has a length that is not known now. One such
        // region is enough to set the flag, and the scan runs before the arrays are created.
        if (psRegion->bInMemory && psRegion->uSizeInDwords == QLU_UNDEF)
            psCS->bVariableLengthRegionInMemory = 1;
    }
    if (uCount == 0) {
        // A program that declares no regions still gets one array covering the whole store. It is
        // the array GetLocalMemoryRegion returns for tag 0, so local operands work without any
        // declaration.
        psCS->uSingleLocalMemArray = AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, -1,
                                                    QLU_REGTYPE_LOCAL_MEM, LOCAL_MEMORY_STORE_WORDS);
        return;
    }
    // With declared regions the per-region table must have been allocated by the caller. This
    // function fills the entries but does not create the table.
    QLU_ASSERT(psState, psCS->asLocalMem);
    for (uint32_t uRegion = 0; uRegion < uCount; uRegion++) {
        // A single region is given the whole store whatever its declared size, while two or more
        // regions take exactly the sizes they declare. The bounds check in
        // ConvertLocalMemoryOperand compares against the array size chosen here, not against the
        // declaration.
        uint32_t uSize =
            uCount == 1 ? LOCAL_MEMORY_STORE_WORDS : psSAOffsets->asLocalMem[uRegion].uSizeInDwords;
        psCS->asLocalMem[uRegion].uArrayIdx =
            AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, -1, QLU_REGTYPE_LOCAL_MEM, uSize);
        // Base and placement get starting values only. LOCAL_MEMORY_LOCATION_UNASSIGNED marks the
        // region as not yet placed, so a base of 0 must not be taken for a real address while that
        // mark stands.
        psCS->asLocalMem[uRegion].uBase = 0;
        psCS->asLocalMem[uRegion].uPlacement = LOCAL_MEMORY_LOCATION_UNASSIGNED;
    }
}

uint32_t GetLocalMemoryRegion(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psInputArg)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    QLU_ASSERT(psState, psCS != NULL);
    // The tag is searched in the declared regions, and the position found there also indexes the
    // shader's own table, so the two tables must keep the same order. A tag that matches no region
    // ends the loop at the count and fails the assertion.
    if (psCS->uLocalMemRegionCount > 0) {
        uint32_t uRegion = 0;
        while (uRegion < psSAOffsets->uLocalMemoryCount &&
               psSAOffsets->asLocalMem[uRegion].uTag != psInputArg->uArrayTag)
            uRegion++;
        QLU_ASSERT(psState, uRegion < psState->psSAOffsets->uLocalMemoryCount);
        QLU_ASSERT(psState, uRegion < psCS->uLocalMemRegionCount);
        return psCS->asLocalMem[uRegion].uArrayIdx;
    }
    // Without regions there is one array and no tag to choose by, so tag 0 is the one accepted.
    // CreateLocalMemoryArrays must have run first, or the single array would still be undefined.
    QLU_ASSERT(psState, psInputArg->uArrayTag == 0);
    QLU_ASSERT(psState, psCS->uSingleLocalMemArray != QLU_UNDEF);
    return psCS->uSingleLocalMemArray;
}

void ConvertLocalMemoryOperand(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG *psArg,
                               const UNIFLEX_REGISTER *psSource, uint32_t uChan, bool bLoad)
{
    uint32_t uArray = GetLocalMemoryRegion(psState, psSource);
    /* A register past the end of its region names memory the program was not given. */
    const uint64_t uWord = 4ull * psSource->uNum + uChan;
    // The word number is computed in 64 bits because a large register number would wrap in 32:
    // register 0x40000000 times 4 is 0 and would pass as the first word. The check covers directly
    // addressed registers, whose position is already known here.
    if (psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE &&
        uWord >= psState->apsVecArrayReg[uArray]->uNumRegs)
        QLU_ABORT(psState, bLoad ? UF_ERR_INVALID_SRC_REG : UF_ERR_INVALID_DST_REG,
                  "Local-memory register beyond its region.");
    uint32_t uElement = 4 * psSource->uNum + uChan;

    // This element serves two purposes: it is the operand of a direct access, and it is what the
    // debug mapping records. The mapping is made here for both directions, so the callers skip
    // their own recording for local memory.
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    sElement.psRegister = GetVecArrayRegUseDef(psState, uArray);
    sElement.uArrayOffset = uElement;
    RecordInputRegisterMapping(psState, psSource, uChan, &sElement, !bLoad);

    INST *psAccess;
    if (psSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE) {
        EmitIndexedRegArrayAccess(psState, psBlock, bLoad, psSource, uArray, uElement, NULL,
                                  psArg);
        // EmitIndexedRegArrayAccess returns no instruction, but the array access is the last thing
        // it appends. It is fetched right away, before anything else is added to the block, since
        // the memory dependency below has to go on the access and not on an index addition.
        psAccess = GetLastInst(psBlock);
    } else {
        *psArg = MakeNewTempArg(psState);
        // A load writes the new temporary. A store reads it, and the caller will write it later
        // through the returned argument, so the store's block must come after the block of the
        // computing instruction.
        if (bLoad)
            psAccess = EmitInst1Src(psState, psBlock, NULL, NULL, ILMREAD, psArg, &sElement);
        else
            psAccess = EmitInst1Src(psState, psBlock, NULL, NULL, ILMWRITE, &sElement, psArg);
    }
    // The dependency is recorded per region, so accesses to different regions can be told apart.
    // With no declared regions all accesses share tag 0 and are therefore treated as touching the
    // same memory.
    uint32_t uTag = psState->psSAOffsets->uLocalMemoryCount > 0 ? psSource->uArrayTag : 0;
    AddInstMemDep(psState, psAccess, LDST_BUFFER_TYPE_LOCALM, uTag);
}

/* ---- Sources ---- */

void ConvertSourceChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, uint32_t uSlot, ARG *psArg,
                          bool bWantModifier, SOURCE_MODIFIER *psMod, bool bAllowNegatedConst)
{
    // Swizzle selectors 0 to 3 read a channel and 4 to 7 stand for a constant, looked up here
    // after subtracting 4. Selector 4 is 1.0 and selector 5 is 0.
    static const uint32_t auSwizConst[4] = {FLOAT_ONE, 0, FLOAT_HALF, FLOAT_TWO};
    // The hardware-constant registers use another order than the swizzle selectors: register 0 is
    // 0 and register 1 is 1.0. The two tables look alike but cannot be exchanged.
    static const uint32_t auHwConst[4] = {0, FLOAT_ONE, FLOAT_HALF, FLOAT_TWO};
    InitArg(psArg);
    // Set when a static constant was folded to its positive counterpart. The negation then has to
    // be settled either by the source scale or by the returned modifier. A caller that asks for no
    // modifier must therefore also disallow negated constants, or the sign would be lost.
    bool bPending = false;
    // The slot is the position in the instruction and the selector is the channel it reads. With
    // swizzle YXZW, slot 0 selects channel 1. A constant selector bypasses the register
    // completely, so no load is emitted for it.
    uint32_t uSel = UFREG_SWIZ_SELECT(psSource->u.uSwiz, uSlot);
    if (uSel >= 4) {
        *psArg = ImmArg(psState, auSwizConst[uSel - 4]);
    } else {
        bool bRecord = true;
        switch (psSource->eType) {
        case UFREG_TYPE_TEMP:
            // Plain temporaries cannot be indexed at run time, because each channel is its own
            // intermediate register. Programs that need that use the indexable kind, which is
            // converted as an array access.
            QLU_ASSERT(psState, psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE);
            *psArg = MakeArg(psState, QLU_REGTYPE_TEMP,
                             GetInputTempRegNum(psState, psSource->uNum, uSel));
            break;
        case UFREG_TYPE_CONST:
            ConvertConstantChannel(psState, psBlock, psSource, uSel, bAllowNegatedConst, psArg,
                                   &bPending);
            break;
        case UFREG_TYPE_HW_CONST:
            // The register number is used as a table index, so it has to be below 4. The channel
            // plays no part: all four channels of a hardware constant hold the same value.
            QLU_ASSERT(psState, psSource->uNum < 4);
            MakeSpecialConstArg(psState, auHwConst[psSource->uNum], psArg);
            break;
        // An immediate keeps its 32-bit value in the register number, so every selected channel
        // reads the same word. The swizzle matters for it only through the constant selectors
        // handled above.
        case UFREG_TYPE_IMMEDIATE:
            *psArg = ImmArg(psState, psSource->uNum);
            break;
        case UFREG_TYPE_VARYING:
        case UFREG_TYPE_VARYING_ARRAY:
        case UFREG_TYPE_MISC:
            ConvertSourceOperandKind(psState, psBlock, psSource, uSel, psArg);
            break;
        // The register kinds from here to the coefficients use converters shared with
        // ConvertDestChannel. A read passes true and no conversion context; a write passes false
        // together with the context.
        case UFREG_TYPE_PSOUTPUT:
            ConvertPixelOutputRegister(psState, NULL, psBlock, psSource, uSel, true, psArg);
            break;
        case UFREG_TYPE_LINK_IN:
        case UFREG_TYPE_LINK_OUT:
            ConvertLinkRegister(psState, NULL, psBlock, psSource, uSel, true, psArg);
            break;
        case UFREG_TYPE_VSINPUT:
            ConvertVertexInputRegister(psState, NULL, psBlock, psSource, uSel, true, psArg);
            break;
        case UFREG_TYPE_OUTPUT:
            ConvertOutputRegister(psState, NULL, psBlock, psSource, uSel, true, psArg);
            break;
        case UFREG_TYPE_COEFFICIENT:
            ConvertCoefficientRegister(psState, NULL, psBlock, psSource, uSel, true, psArg);
            break;
        case UFREG_TYPE_INDEXABLETEMP:
            ConvertTempArrayAccess(psState, psBlock, true, psSource, uSel, psArg);
            break;
        case UFREG_TYPE_GLOBAL:
            *psArg = GlobalRegisterArg(psState, psSource, uSel);
            break;
        case UFREG_TYPE_LOCAL:
            QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE);
            ConvertLocalMemoryOperand(psState, psBlock, psArg, psSource, uSel, true);
            // ConvertLocalMemoryOperand has already recorded the array element itself. Recording
            // again here would map the register to the temporary that merely holds this one loaded
            // copy.
            bRecord = false;
            break;
        case UFREG_TYPE_PATCHCONSTANT: {
            uint32_t uFactorTemp = FindTessFactorTemp(psState, psSource->uNum, uSlot);
            if (uFactorTemp != QLU_UNDEF)
                AccessTessFactorTemp(psState, psBlock, psArg, psSource, uSlot, true);
            else
                AccessPatchConstant(psState, psBlock, psArg, psSource, uSel, true);
            break;
        }
        case UFREG_TYPE_MEMORY_BUFFER:
        case UFREG_TYPE_MEMORY_BUFFER_COHERENT: {
            // The temporary is allocated first and its number handed over, as the memory converter
            // takes the data register from its caller. After the load it is an ordinary operand.
            uint32_t uTemp = GetNextTempRegister(psState);
            ConvertMemoryBufferOperand(psState, psBlock, psSource, uSel, true, uTemp);
            *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, uTemp);
            break;
        }
        case UFREG_TYPE_SHARED:
            MakeRegArrayElementArg(psState, psBlock, psSource, 4 * psSource->uNum + uSel, NULL,
                                   true, SharedRegisterArray(psState), psArg);
            break;
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL, "a source register kind with a conversion");
        }
        if (bRecord)
            RecordInputRegisterMapping(psState, psSource, uSel, psArg, false);
    }

    // The scale is applied to the raw value before negate and absolute, so a source written as the
    // negation of a biased x means -(x - 0.5). With x = 0.75 that is -0.25, where the other order
    // would give -1.25.
    uint32_t uScale = psSource->byMod & UFREG_SMOD_MASK;
    if (uScale != UFREG_SMOD_NONE) {
        ApplySourceScale(psState, psBlock, psSource, uScale, bPending, psArg);
        // The scaling instruction has already used up the owed negation. Leaving it set would
        // negate the value a second time through the modifier below.
        bPending = false;
    }

    // Without this request the source's negate and absolute bits are not reported in any way, and
    // the caller has to look at byMod itself, as ConvertCMPAndMOVCBIT does. psMod may be NULL in
    // that case.
    if (bWantModifier) {
        memset(psMod, 0, sizeof(*psMod));
        bool bAbs = (psSource->byMod & UFREG_SOURCE_ABS) != 0;
        psMod->bAbsolute = bAbs;
        // The program's negation and the pending one cancel when both are present: negating a
        // constant -1.0 that is held as 1.0 gives plain 1.0. Under an absolute value the pending
        // sign disappears instead, as |-1.0| equals |1.0|, and just the program's own negation
        // remains outside it.
        psMod->bNegate = ((psSource->byMod & UFREG_SOURCE_NEGATE) != 0) != (bPending && !bAbs);
    }
}

void ConvertSourceRegisterChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                  const UNIFLEX_REGISTER *psRegister, uint32_t uChan, ARG *psArg)
{
    // Works on a copy so that the caller's register stays as it was. With the identity swizzle and
    // no modifier bits, uChan names the register channel itself, and scales, negation and absolute
    // value are all ignored.
    UNIFLEX_REGISTER sCopy = *psRegister;
    sCopy.u.uSwiz = UFREG_SWIZ_NONE;
    sCopy.byMod = 0;
    ConvertSourceChannel(psState, psBlock, &sCopy, uChan, psArg, false, NULL, false);
}

void ConvertSourceIntoArg(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, uint32_t uSlot, INST *psInst,
                          uint32_t uArg)
{
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArg);
    SOURCE_MODIFIER sMod;
    ConvertSourceChannel(psState, psBlock, psSource, uSlot, &psInst->asArg[uArg], true,
                         psMod != NULL ? psMod : &sMod, true);
}

void SetArgFromSourceChannel(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSource,
                             uint32_t uSlot, CODEBLOCK *psBlock, INST *psInst, uint32_t uArg)
{
    // The conversion writes the modifier directly into the slot of psInst, so the instruction
    // needs its opcode before this call. The operand itself goes through SetSrcFromArg once any
    // loads have been emitted into psBlock.
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArg);
    QLU_ASSERT(psState, psMod != NULL);
    ARG sArg;
    ConvertSourceChannel(psState, psBlock, psSource, uSlot, &sArg, true, psMod, true);
    SetSrcFromArg(psState, psInst, uArg, &sArg);
}

void EmitSourceMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psSource,
                    uint32_t uSlot, uint32_t uTemp)
{
    ARG sDest = MakeArg(psState, QLU_REGTYPE_TEMP, uTemp);
    ARG sValue;
    // Negate and absolute are float operations, so they need a float move. Without them a plain
    // IMOV copies the bits, which keeps integer data intact. A negated constant is disallowed on
    // that path because IMOV would have nowhere to put the sign.
    if ((psSource->byMod & (UFREG_SOURCE_NEGATE | UFREG_SOURCE_ABS)) != 0) {
        SOURCE_MODIFIER sMod;
        ConvertSourceChannel(psState, psBlock, psSource, uSlot, &sValue, true, &sMod, true);
        INST *psMove = EmitInst1Src(psState, psBlock, NULL, NULL, IFMOV, &sDest, &sValue);
        *GetSourceModifier(psState, psMove, 0) = sMod;
    } else {
        ConvertSourceChannel(psState, psBlock, psSource, uSlot, &sValue, false, NULL, false);
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sDest, &sValue);
    }
}

void EmitSourceMoveToTemp(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, uint32_t uSlot, ARG *psArg)
{
    SOURCE_MODIFIER sMod;
    ARG sValue;
    // Negated constants are allowed here, so a modifier can come back even from a source that has
    // none in the program. That is why the move is the float kind in all cases and why the
    // modifier is copied without testing the source's bits.
    ConvertSourceChannel(psState, psBlock, psSource, uSlot, &sValue, true, &sMod, true);
    *psArg = MakeNewTempArg(psState);
    INST *psMove = EmitInst1Src(psState, psBlock, NULL, NULL, IFMOV, psArg, &sValue);
    *GetSourceModifier(psState, psMove, 0) = sMod;
}

void ConvertSourceTo32Bit(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psInputSource, uint32_t uSlot, ARG *psArg)
{
    // Sign and absolute bits are refused, because they would act on the float sign bit while the
    // formats accepted below include integers. A caller with such a source has to resolve the
    // modifier first.
    QLU_ASSERT(psState, (psInputSource->byMod & UFREG_SOURCE_NEGATE) == 0);
    QLU_ASSERT(psState, (psInputSource->byMod & UFREG_SOURCE_ABS) == 0);
    ARG sValue;
    ConvertSourceChannel(psState, psBlock, psInputSource, uSlot, &sValue, false, NULL, false);
    ARG sTemp = MakeNewTempArg(psState);
    EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sTemp, &sValue);
    // Formats of 32 bits are returned as copied. A 16-bit value is widened according to its sign:
    // 0xFFFF becomes 0xFFFFFFFF as I16 and 0x0000FFFF as U16. The widening reads the copy, so the
    // operand may be an immediate or constant in the first place.
    switch (psInputSource->eFormat) {
    case UF_REGFORMAT_F32:
    case UF_REGFORMAT_I32:
    case UF_REGFORMAT_U32:
        *psArg = sTemp;
        break;
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_U16:
        *psArg = MakeNewTempArg(psState);
        EmitInst1Src(psState, psBlock, NULL, NULL,
                     psInputSource->eFormat == UF_REGFORMAT_I16 ? IUNPCKS32S16 : IUNPCKU32U16,
                     psArg, &sTemp);
        break;
    default:
        QLU_ASSERT(psState, !"a 32-bit or 16-bit integer format");
    }
}

/* ---- Destinations ---- */

CODEBLOCK *CreateWriteBlock(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx)
{
    // Stores to memory-like destinations are collected here and not in the current block. The
    // destination is converted before the computing instruction is appended, so a store placed in
    // the current block would come ahead of the value it stores. The block is created at the first
    // request and shared by later ones while the context keeps it.
    if (psCtx->psWriteBlock == NULL)
        psCtx->psWriteBlock = AllocateBlock(psState, &psCtx->psFunc->sCfg);
    return psCtx->psWriteBlock;
}

void ConvertDestChannel(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_REGISTER *psDest, uint32_t uChan, ARG *psArg)
{
    // Returns the register that an instruction should write for one destination channel. For
    // register-like kinds it is the final place. For kinds that live in memory it can be a
    // temporary, and the store that carries it on has then already been put into the write block.
    InitArg(psArg);
    switch (psDest->eType) {
    case UFREG_TYPE_TEMP:
        QLU_ASSERT(psState, psDest->eRelativeIndex == UFREG_RELATIVEINDEX_NONE);
        *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, GetInputTempRegNum(psState, psDest->uNum, uChan));
        break;
    // Written channels land in temporaries 4 to 7, the same ones ConvertRelativeIndex reads for an
    // address-register index. No instruction is needed to move the value between the two.
    case UFREG_TYPE_ADDRESS:
        *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, ADDRESS_REGISTER_FIRST_TEMP + uChan);
        break;
    case UFREG_TYPE_PSOUTPUT:
        ConvertPixelOutputRegister(psState, psCtx, psCtx->psBlock, psDest, uChan, false, psArg);
        break;
    case UFREG_TYPE_VSINPUT:
        ConvertVertexInputRegister(psState, psCtx, psCtx->psBlock, psDest, uChan, false, psArg);
        break;
    case UFREG_TYPE_LINK_OUT:
        ConvertLinkRegister(psState, psCtx, CreateWriteBlock(psState, psCtx), psDest, uChan,
                            false, psArg);
        break;
    case UFREG_TYPE_OUTPUT:
        ConvertOutputRegister(psState, psCtx, CreateWriteBlock(psState, psCtx), psDest, uChan,
                              false, psArg);
        break;
    case UFREG_TYPE_INDEXABLETEMP:
        ConvertTempArrayAccess(psState, CreateWriteBlock(psState, psCtx), false, psDest, uChan,
                               psArg);
        break;
    case UFREG_TYPE_COEFFICIENT:
        ConvertCoefficientRegister(psState, psCtx, CreateWriteBlock(psState, psCtx), psDest, uChan,
                                   false, psArg);
        break;
    case UFREG_TYPE_GLOBAL:
        QLU_ABORT(psState, UF_ERR_GENERIC, "Global registers can't be written.");
    case UFREG_TYPE_LOCAL:
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE);
        ConvertLocalMemoryOperand(psState, CreateWriteBlock(psState, psCtx), psArg, psDest, uChan,
                                  false);
        // Leaves without reaching the recording at the end, since ConvertLocalMemoryOperand has
        // recorded the array element already.
        return;
    case UFREG_TYPE_PATCHCONSTANT: {
        CODEBLOCK *psWrite = CreateWriteBlock(psState, psCtx);
        if (FindTessFactorTemp(psState, psDest->uNum, uChan) != QLU_UNDEF)
            AccessTessFactorTemp(psState, psWrite, psArg, psDest, uChan, false);
        else
            AccessPatchConstant(psState, psWrite, psArg, psDest, uChan, false);
        break;
    }
    case UFREG_TYPE_MEMORY_BUFFER:
    case UFREG_TYPE_MEMORY_BUFFER_COHERENT: {
        // The temporary has to exist before the store is emitted, because the store names it as
        // its data source. The caller's instruction then writes that temporary in the current
        // block, which runs ahead of the write block.
        CODEBLOCK *psWrite = CreateWriteBlock(psState, psCtx);
        *psArg = MakeNewTempArg(psState);
        ConvertMemoryBufferOperand(psState, psWrite, psDest, uChan, false, psArg->uNumber);
        break;
    }
    case UFREG_TYPE_SHARED: {
        uint32_t uArray = SharedRegisterArray(psState);
        MakeRegArrayElementArg(psState, CreateWriteBlock(psState, psCtx), psDest,
                               4 * psDest->uNum + uChan, NULL, false, uArray, psArg);
        break;
    }
    default:
        QLU_ASSERT(psState, psDest->eType == UFREG_TYPE_TEMP);
    }
    RecordInputRegisterMapping(psState, psDest, uChan, psArg, true);
}

bool IsPreciseOutputChannel(COMPILER_STATE *psState, uint32_t uNum, uint32_t eType,
                            uint32_t eRelativeIndex, uint32_t uChan)
{
    // Only directly addressed outputs are looked up, and geometry shaders are excluded. For a
    // relatively indexed output the channel is not known here, so no single bit of the masks could
    // answer the question.
    if (eType != UFREG_TYPE_OUTPUT || psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_GEOMETRY ||
        eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
        return false;
    uint32_t uOutputIndex = uNum + uChan;
    QLU_ASSERT(psState, (uChan < VECTOR_LENGTH) && (uOutputIndex < QLU_MAX_SHADER_OUTPUTS));
    // The masks pack 32 outputs into a word: index 37 is bit 5 of word 1. An output counts as
    // precise only when it is marked both as used and as precise.
    uint32_t uWord = uOutputIndex / 32, uBit = 1u << (uOutputIndex % 32);
    if ((psState->auUsedOutputMask[uWord] & uBit) == 0 ||
        (psState->psSAOffsets->auPreciseOutputMask[uWord] & uBit) == 0)
        return false;
    // This query has a side effect: it records in the compiler state that a precise write exists.
    // Callers that combine it with other conditions by short circuit skip the record when an
    // earlier condition already decides.
    psState->bPreciseWrite = 1;
    return true;
}

void ApplyDestModifiers(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psWritten,
                        const UNIFLEX_REGISTER *psDest, const INST *psInst, uint32_t uChan)
{
    // Float bit patterns indexed by the scale code. Codes 1 to 3 multiply by 2, 4 and 8; codes 4
    // to 7 multiply by 1/16, 1/8, 1/4 and 1/2. Entry 0 is a placeholder, because code 0 means no
    // scale and is not looked up.
    static const uint32_t auScaleFactor[8] = {
        0, FLOAT_TWO, 0x40800000u, 0x41000000u, 0x3D800000u, 0x3E000000u, 0x3E800000u, FLOAT_HALF};
    uint32_t uSat = psDest->byMod & UFREG_DMOD_SAT_MASK;
    uint32_t uScale = (psDest->byMod & UFREG_DMOD_SCALE_MASK) >> UFREG_DMOD_SCALE_SHIFT;
    bool bPrecise1 = psDest->bPrecise != 0;
    bool bPrecise2 = psDest->bPrecise2 != 0;
    if (psDest->eType == UFREG_TYPE_OUTPUT && !bPrecise2)
        bPrecise2 = IsPreciseOutputChannel(psState, psDest->uNum, psDest->eType,
                                           psDest->eRelativeIndex, uChan);
    bool bLowp = IsLowPrecisionFormat(psDest->eFormat);

    // Every instruction added here takes over the predicate of the instruction that wrote the
    // value. Without it a channel whose write was switched off would still have its old contents
    // scaled and clamped. With a NULL model the additions are unconditional.
    auto Emit = [&](uint32_t eOpcode, const ARG *psTo, const ARG *psA, const ARG *psB,
                    bool bPrecise) {
        INST *psNew = EmitInst2Src(psState, psBlock, psInst, NULL, eOpcode, psTo, psA, psB);
        CopyPredicateAndPrecise(psState, psNew, psInst, bPrecise);
        SetBit(psNew->auFlag, INST_LOWP, bLowp);
        return psNew;
    };

    // Scaling comes before saturation, so the limits apply to the scaled value: 0.75 with a scale
    // of 2 becomes 1.5 and then saturates to 1.0. Clamping first would leave 1.5 in the
    // destination.
    if (uScale != 0) {
        QLU_ASSERT(psState, uScale < 8);
        ARG sFactor = ImmArg(psState, auScaleFactor[uScale]);
        Emit(IFMUL, psWritten, psWritten, &sFactor, bPrecise1);
    }

    ARG sZero = HwConstArg(psState, 0);
    ARG sOne = HwConstArg(psState, FLOAT_ONE);
    switch (uSat) {
    case UFREG_DMOD_SAT_NONE:
        break;
    case UFREG_DMOD_SAT_ZEROONE:
    // Two steps, a maximum with the lower limit and a minimum with 1.0. For the range -1 to 1 the
    // lower limit is the constant 1.0 with a negate modifier, so -3.0 becomes -1.0 and passes the
    // minimum unchanged. The value between the steps stays in a temporary, so the destination is
    // written once.
    case UFREG_DMOD_SAT_NEGONEONE: {
        ARG sTemp = MakeNewTempArg(psState);
        INST *psMax = Emit(IFMAX, &sTemp, psWritten, uSat == UFREG_DMOD_SAT_ZEROONE ? &sZero : &sOne,
                           bPrecise1);
        if (uSat == UFREG_DMOD_SAT_NEGONEONE)
            SetNegate(psState, psMax, 1, true);
        // The last instruction carries the second precise flag, which belongs to the value as
        // finally written, while the steps before it carry the first.
        Emit(IFMIN, psWritten, &sTemp, &sOne, bPrecise2);
        break;
    }
    // This range has no upper limit, so a single maximum with zero, done in place, is enough.
    case UFREG_DMOD_SAT_ZEROMAX:
        Emit(IFMAX, psWritten, psWritten, &sZero, bPrecise1);
        break;
    default:
        QLU_ASSERT(psState, !"a defined saturation");
    }
}

void EmitMoveToDestChannel(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                           const UNIFLEX_REGISTER *psDest, uint32_t uChan, const ARG *psValue)
{
    ARG sDest;
    // The destination is converted before the move is emitted, so that for memory-like kinds the
    // move has a temporary to write. Scale and saturation then work on that same register in the
    // current block, ahead of the store waiting in the write block.
    ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
    INST *psMove = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, psValue);
    ApplyDestModifiers(psState, psCtx->psBlock, &sDest, psDest, psMove, uChan);
}

/* ---- Modifiers ---- */

void EmitModifiedMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psIn, ARG *psOut,
                      const SOURCE_MODIFIER *psMod, bool bLowp)
{
    // Resolves modifiers that the consuming instruction cannot hold. The input is not changed;
    // *psOut is assigned last, after the input has been read.
    ARG sTemp = MakeNewTempArg(psState);
    INST *psMove = EmitInst1Src(psState, psBlock, NULL, NULL, IFMOV, &sTemp, psIn);
    SOURCE_MODIFIER *psSrcMod = GetSourceModifier(psState, psMove, 0);
    QLU_ASSERT(psState, psSrcMod != NULL);
    *psSrcMod = *psMod;
    // Just the sign, absolute and floor parts are carried over. The component selector is reset,
    // so the move reads its operand from component 0.
    psSrcMod->uComponent = 0;
    SetBit(psMove->auFlag, INST_LOWP, bLowp);
    *psOut = sTemp;
}

void EmitModifiedMoveIfNeeded(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psIn,
                              ARG *psOut, const SOURCE_MODIFIER *psMod)
{
    // When there is nothing to resolve, the operand is passed through as it is and no instruction
    // is emitted. It can then still be an immediate, a constant or a program register, so callers
    // must not treat the result as a temporary they may overwrite.
    if (psMod->bNegate || psMod->bAbsolute || psMod->bFlr)
        EmitModifiedMove(psState, psBlock, psIn, psOut, psMod, false);
    else
        *psOut = *psIn;
}

void EmitNegAbsMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG *psArg, uint32_t uByMod)
{
    // Takes the modifier bits in the program's encoding and replaces *psArg with the result. It
    // emits the move even when neither bit is set, so callers test the bits first.
    SOURCE_MODIFIER sMod;
    memset(&sMod, 0, sizeof(sMod));
    sMod.bNegate = (uByMod & UFREG_SOURCE_NEGATE) != 0;
    sMod.bAbsolute = (uByMod & UFREG_SOURCE_ABS) != 0;
    ARG sIn = *psArg;
    EmitModifiedMove(psState, psBlock, &sIn, psArg, &sMod, false);
}

void ApplySourceModifiers(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst,
                          const SOURCE_MODIFIER *asSrcMod, bool bLowp)
{
    // asSrcMod needs one zeroed or filled entry for each argument of the instruction, not just for
    // the sources the caller set. A shorter array would be read past its end here.
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
        QLU_ASSERT(psState, asSrcMod[uArg].uComponent == 0);
        const SOURCE_MODIFIER *psMod = &asSrcMod[uArg];
        if (!psMod->bNegate && !psMod->bAbsolute && !psMod->bFlr)
            continue;
        SOURCE_MODIFIER *psSlot = GetSourceModifier(psState, psInst, uArg);
        SOURCE_MODIFIER sCombined;
        // First choice is to merge the modifier into the one the operand already has, provided the
        // opcode accepts the combination. The slot is updated only after both checks, so a refused
        // combination leaves the instruction as it was.
        if (psSlot != NULL && CanApplySourceModifier(psState, psInst, uArg, psMod, &sCombined) &&
            IsValidSourceModifier(psState, psInst, uArg, sCombined.bNegate, sCombined.bAbsolute,
                                  sCombined.bFlr, sCombined.uComponent)) {
            *psSlot = sCombined;
            continue;
        }
        ARG sMoved;
        // Otherwise the operand is computed separately and replaced. The move is put into psBlock
        // now, so an instruction that may need this fallback should be appended after this call;
        // then the move stands ahead of it.
        EmitModifiedMove(psState, psBlock, &psInst->asArg[uArg], &sMoved, psMod, bLowp);
        SetSrcFromArg(psState, psInst, uArg, &sMoved);
    }
}

bool InputInstDestOverlapsSource(const UNIFLEX_INPUT_INST *psInst)
{
    // Compares register kind and number and ignores channels, so it also reports overlaps that
    // would do no harm, such as a move of X to X. The price is an extra temporary. Reporting too
    // few would let a later channel read a result instead of the original source.
    const UNIFLEX_REGISTER *psDest = &psInst->sDest;
    uint32_t uNumSrcs = g_asInputInstDesc[psInst->eOpCode].uNumSrcArgs;
    for (uint32_t uSrc = 0; uSrc < uNumSrcs; uSrc++) {
        const UNIFLEX_REGISTER *psSrc = &psInst->asSrc[uSrc];
        if (psSrc->eType == psDest->eType && psSrc->uNum == psDest->uNum)
            return true;
        // A register that merely indexes a source counts as well. If channel X of the destination
        // were overwritten first, the index for channel Y would be read from the new value.
        if (psSrc->eRelativeIndex == UFREG_RELATIVEINDEX_REGISTER &&
            psSrc->eIndexRegType == (uint32_t)psDest->eType && psSrc->uIndexRegNum == psDest->uNum)
            return true;
    }
    return false;
}

/* ---- Per-channel instruction helpers ---- */

namespace {

bool IsChannelWritten(const UNIFLEX_REGISTER *psDest, uint32_t uChan)
{
    return (psDest->u.byMask & (1u << uChan)) != 0;
}

bool HasNegOrAbs(uint8_t byMod)
{
    return (byMod & (UFREG_SOURCE_NEGATE | UFREG_SOURCE_ABS)) != 0;
}

} // namespace

void SetChannelInstFlags(COMPILER_STATE *psState, INST *psInst,
                         const UNIFLEX_INPUT_INST *psInputInst, uint32_t uChan)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
    SetBit(psInst->auFlag, INST_PRECISE, psDest->bPrecise != 0);
    // Starts from the program's own second precise flag and falls back to the output masks.
    // Because of the short circuit, bPreciseWrite in the compiler state is set only by the
    // fallback.
    bool bPrecise2 =
        psDest->bPrecise2 != 0 ||
        IsPreciseOutputChannel(psState, psDest->uNum, psDest->eType, psDest->eRelativeIndex, uChan);
    SetBit(psInst->auFlag, INST_PRECISE2, bPrecise2);
    SetBit(psInst->auFlag, INST_LOWP, IsLowPrecisionFormat(psDest->eFormat));
}

void InitChannelWriter(CHANNEL_WRITER *psWriter, const UNIFLEX_INPUT_INST *psInputInst,
                       bool bOverlap)
{
    // Helps to convert one channel at a time when the destination is also a source. The order of
    // calls is this function once, GetChannelDest for each written channel, and
    // FinishChannelWrites after the last. In r0.xy = r0.yx, writing X directly would make Y read
    // the new X.
    psWriter->psInputInst = psInputInst;
    psWriter->bOverlap = bOverlap;
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++)
        InitArg(&psWriter->asTemp[uChan]);
}

void GetChannelDest(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx, CHANNEL_WRITER *psWriter,
                    uint32_t uChan, ARG *psDest)
{
    // With an overlap the result goes to a temporary that is remembered by channel, and the real
    // destination is not converted yet. Without one the instruction writes the destination itself
    // and nothing is left to do later.
    if (psWriter->bOverlap) {
        psWriter->asTemp[uChan] = MakeNewTempArg(psState);
        *psDest = psWriter->asTemp[uChan];
    } else {
        ConvertDestChannel(psState, psCtx, &psWriter->psInputInst->sDest, uChan, psDest);
    }
}

void FinishChannelWrites(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                         const CHANNEL_WRITER *psWriter)
{
    // Without an overlap the channels have already been written directly. Otherwise all sources
    // have been read by now, so the temporaries can be copied out in any order.
    if (!psWriter->bOverlap)
        return;
    const UNIFLEX_INPUT_INST *psInputInst = psWriter->psInputInst;
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(&psInputInst->sDest, uChan))
            continue;
        ARG sDest;
        ConvertDestChannel(psState, psCtx, &psInputInst->sDest, uChan, &sDest);
        INST *psMove = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest,
                                    &psWriter->asTemp[uChan]);
        // The copy needs the channel's predicate as well. If only the computing instruction had
        // it, a switched-off channel would receive the contents of a temporary that was not
        // written.
        SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
    }
}

/* ---- Comparisons, conditional moves and discard ---- */

void ConvertCMPAndMOVCBIT(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                          const UNIFLEX_INPUT_INST *psInputInst)
{
    QLU_ASSERT(psState, psInputInst->eOpCode == UFOP_CMP || psInputInst->eOpCode == UFOP_MOVCBIT);
    // One routine serves both selections: CMP takes source 1 where source 0 >= 0, and MOVCBIT
    // takes source 1 where the bits of source 0 are not zero. Negate and absolute on source 0 are
    // looked at for CMP only, where they change the test itself.
    bool bCmp = psInputInst->eOpCode == UFOP_CMP;
    uint8_t byMod0 = psInputInst->asSrc[0].byMod;
    bool bNegate = bCmp && (byMod0 & UFREG_SOURCE_NEGATE) != 0;
    bool bAbsolute = bCmp && (byMod0 & UFREG_SOURCE_ABS) != 0;
    CHANNEL_WRITER sWriter;
    InitChannelWriter(&sWriter, psInputInst, InputInstDestOverlapsSource(psInputInst));

    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(&psInputInst->sDest, uChan))
            continue;
        CODEBLOCK *psBlock = psCtx->psBlock;
        ARG asArg[3];
        // Sources are read without modifiers, because those of source 0 are folded into the choice
        // of test below and those of sources 1 and 2 are applied by separate float moves.
        for (uint32_t uSrc = 0; uSrc < 3; uSrc++)
            ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[uSrc], uChan, &asArg[uSrc],
                                 false, NULL, false);
        for (uint32_t uSrc = 1; uSrc < 3; uSrc++)
            if (HasNegOrAbs(psInputInst->asSrc[uSrc].byMod))
                EmitNegAbsMove(psState, psBlock, &asArg[uSrc], psInputInst->asSrc[uSrc].byMod);
        // A plain negation has to be computed before the test. The cases with an absolute value
        // need no such move, since each reduces to a simpler test on the unmodified value.
        if (bNegate && !bAbsolute)
            EmitNegAbsMove(psState, psBlock, &asArg[0], byMod0);

        ARG sDest;
        GetChannelDest(psState, psCtx, &sWriter, uChan, &sDest);
        INST *psInst;
        if (bAbsolute && !bNegate) {
            /* |x| >= 0 always holds. */
            psInst = EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sDest, &asArg[1]);
        } else {
            // With both modifiers the condition is -|x| >= 0, which holds just for x = 0, so an
            // equality test on the raw value is enough. Without an absolute value CMP tests
            // greater or equal, and MOVCBIT tests for any set bit.
            uint32_t eTest = !bCmp ? TEST_TYPE_NEQ : bAbsolute ? TEST_TYPE_EQ : TEST_TYPE_GE;
            psInst = EmitTestInst(psState, psBlock, NULL, NULL, bCmp ? IMOVC : IMOVC_I32, &sDest,
                                  &asArg[0], &asArg[1], &asArg[2], eTest);
        }
        SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
        // Scale and saturation act on sDest, which is the temporary when the destination overlaps
        // a source. The final copy in FinishChannelWrites then moves a finished value.
        ApplyDestModifiers(psState, psBlock, &sDest, &psInputInst->sDest, psInst, uChan);
    }
    FinishChannelWrites(psState, psCtx, &sWriter);
}

void EmitFloatTestToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psPredDest,
                              uint32_t eTestType, const UNIFLEX_REGISTER *psSrc1,
                              const UNIFLEX_REGISTER *psSrc2, uint32_t uChan, const ARG *psGuard,
                              bool bGuardNegate)
{
    // One low-precision flag on the comparison covers both operands, so the two formats have to
    // agree. A caller that compares with a constant must give the constant's register the format
    // of the other side.
    QLU_ASSERT(psState, psSrc1->eFormat == psSrc2->eFormat);
    bool bLowp = IsLowPrecisionFormat(psSrc1->eFormat);
    const UNIFLEX_REGISTER *apsSrc[2] = {psSrc1, psSrc2};
    ARG asArg[2];
    uint32_t auComponent[2];
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        SOURCE_MODIFIER sMod;
        ConvertSourceChannel(psState, psBlock, apsSrc[uSrc], uChan, &asArg[uSrc], true, &sMod,
                             true);
        // Modifiers are resolved by a separate move, and the comparison then reads component 0 of
        // the result. An operand without modifiers is used in place, with the component the
        // conversion reported.
        if (sMod.bNegate || sMod.bAbsolute || sMod.bFlr) {
            ARG sIn = asArg[uSrc];
            EmitModifiedMove(psState, psBlock, &sIn, &asArg[uSrc], &sMod, bLowp && uSrc == 0);
            auComponent[uSrc] = 0;
        } else {
            auComponent[uSrc] = sMod.uComponent;
        }
    }
    INST *psComp =
        EmitInst2Src(psState, psBlock, NULL, NULL, IFCOMP, psPredDest, &asArg[0], &asArg[1]);
    // The guard is the condition under which the comparison runs at all. NULL and a dummy argument
    // both mean unconditional; where the guard fails, the predicate destination keeps its earlier
    // value.
    if (psGuard != NULL && psGuard->uType != QLU_REGTYPE_DUMMY)
        SetInstPredicate(psState, psComp, psGuard, bGuardNegate);
    SetBit(psComp->auFlag, INST_LOWP, bLowp);
    SetInstTestType(psState, psComp, eTestType);
    // Only the component selectors are copied to the comparison. Sign, absolute and floor have
    // been dealt with above and would otherwise be applied twice.
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
        psComp->u.psFltCompare->asSrcMod[uSrc].uComponent = auComponent[uSrc];
}

void EmitFloatCompareToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPredicate,
                                 uint32_t uCompOp, const UNIFLEX_REGISTER *psSrc1,
                                 const UNIFLEX_REGISTER *psSrc2, uint32_t uChan, const ARG *psGuard,
                                 bool bGuardNegate)
{
    ARG sPred = MakeArg(psState, QLU_REGTYPE_PREDICATE, uPredicate);
    EmitFloatTestToPredicate(psState, psBlock, &sPred, ConvertComparisonCode(psState, uCompOp),
                             psSrc1, psSrc2, uChan, psGuard, bGuardNegate);
}

void ConvertSETP(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                 const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_INPUT_INST *psSrc = psInputInst;
    // The comparison code sits in the register number of source 1, and the operands are sources 0
    // and 2. Each written channel gets its own predicate register, so a mask of XY yields two
    // comparisons with two results.
    uint32_t uCompOp = psInputInst->asSrc[1].uNum;
    const UNIFLEX_REGISTER *psA = &psInputInst->asSrc[0], *psB = &psInputInst->asSrc[2];
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(&psInputInst->sDest, uChan))
            continue;
        uint32_t uPred = GetPredicateRegisterNumber(psState, psInputInst->sDest.uNum, uChan);
        ARG sGuard;
        bool bGuardNegate;
        // The instruction may itself be predicated. That condition becomes the guard of the
        // comparison, so a channel that is switched off leaves its predicate as it was.
        GetInputPredicateArg(psState, psInputInst->uPredicate, uChan, &sGuard, &bGuardNegate);
        // The format of source 0 chooses between float and integer comparison. For integers the
        // format also picks the opcode, because width and signedness change the outcome: 0xFFFF is
        // -1 as I16 and 65535 as U16.
        switch (psA->eFormat) {
        case UF_REGFORMAT_F32:
        case UF_REGFORMAT_F16:
        case UF_REGFORMAT_C10:
            EmitFloatCompareToPredicate(psState, psCtx->psBlock, uPred, uCompOp, psA, psB, uChan,
                                        &sGuard, bGuardNegate);
            break;
        case UF_REGFORMAT_I32:
        case UF_REGFORMAT_U32:
        case UF_REGFORMAT_I16:
        case UF_REGFORMAT_U16:
        case UF_REGFORMAT_I8_UN:
        case UF_REGFORMAT_U8_UN:
            QLU_ASSERT(psState, psSrc->asSrc[2].eFormat == psSrc->asSrc[0].eFormat);
            EmitIntCompareToPredicate(psState, psCtx->psBlock,
                                      GetIntCompareOpcode(psState, psA->eFormat), uPred, uCompOp,
                                      psA, psB, uChan, &sGuard, bGuardNegate);
            break;
        default:
            QLU_ASSERT(psState, !"a SETP source format");
        }
    }
}

void EmitInputComparison(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const UNIFLEX_INPUT_INST *psInst, uint32_t uTestType)
{
    const UNIFLEX_REGISTER *psA = &psInst->asSrc[0], *psB = &psInst->asSrc[2];
    // The result always goes to predicate 0, and swizzle slot 0 of each operand is compared. Any
    // earlier use of predicate 0 has to be finished when this is emitted.
    ARG sPred = MakeArg(psState, QLU_REGTYPE_PREDICATE, 0);
    switch (psA->eFormat) {
    case UF_REGFORMAT_F32:
    case UF_REGFORMAT_F16:
    case UF_REGFORMAT_C10:
        EmitFloatTestToPredicate(psState, psBlock, &sPred, uTestType, psA, psB, 0, NULL, false);
        break;
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_U16:
        QLU_ASSERT(psState, psB->eFormat == psA->eFormat);
        EmitIntTestToPredicate(psState, psBlock, GetIntCompareOpcode(psState, psA->eFormat), &sPred,
                               uTestType, psA, psB, 0, NULL, false);
        break;
    // 32-bit and 8-bit integer comparisons have no case here, unlike in ConvertSETP, so a caller
    // has to exclude them beforehand.
    default:
        QLU_ASSERT(psState, !"a float or 16-bit comparison");
    }
}

void EmitDiscard(COMPILER_STATE *psState, CODEBLOCK **ppsBlock, const ARG *psSurvive)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    // A discard ends the current block. The rest of the program continues in a new one, returned
    // through ppsBlock, and a caller that keeps appending to its old block pointer would put code
    // behind the block's end. The predicate states survival: true keeps the pixel.
    CODEBLOCK *psBlock = *ppsBlock;
    CFG *psCfg = psBlock->psOwner;
    CODEBLOCK *psContinue = AllocateBlock(psState, psCfg);
    psState->sShader.psPS->psOutputs->bDiscardPresent = 1;

    INST *psDiscard = AllocInst(psState, NULL);
    // The feedback instruction has two destinations and three sources. Those without a value are
    // marked unused explicitly, so that no field of the new instruction is left undefined for
    // later passes.
    SetOpcodeAndDestCount(psState, psDiscard, IISPCFB, 2);
    SetDestUnused(psState, psDiscard, 0);
    SetDestUnused(psState, psDiscard, 1);
    SetSrcFromArg(psState, psDiscard, 0, psSurvive);
    SetSrcUnused(psState, psDiscard, 1);
    SetSrcUnused(psState, psDiscard, 2);
    psDiscard->u.psISPFeedback->bFlag5 = psState->sShader.psPS->bInhibitFeedback;
    AppendInst(psState, psBlock, psDiscard);
    AttachFeedbackState(psState, psDiscard);

    // When a discard also ends the program, the feedback instruction additionally writes a
    // predicate, and the block ends in a branch on it between the continuation and a block of type
    // CBTYPE_NORETURN. In the other mode execution simply goes on, as the pixel is discarded but
    // the code still runs.
    if ((psState->uCompilerFlags & UF_DISCARD_IS_PROGRAM_EXIT) != 0) {
        ARG sKilled = MakeNewPredicateArg(psState);
        SetDestFromArg(psState, psDiscard, 0, &sKilled);
        CODEBLOCK *psExit = AllocateBlock(psState, psCfg);
        SetBlockConditional(psState, psBlock, &sKilled, psContinue, psExit, false);
        psExit->eType = CBTYPE_NORETURN;
    } else {
        SetBlockUncond(psState, psBlock, psContinue);
    }
    *ppsBlock = psContinue;
}

namespace {

/* A new predicate set to a constant truth. */
ARG EmitConstantPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bValue)
{
    // Used where the outcome is known, so that the discard itself takes the same path as the
    // computed ones. Since the predicate means survival, false discards.
    ARG sPred = MakeNewPredicateArg(psState);
    ARG sValue = ImmArg(psState, bValue ? 1u : 0u);
    EmitInst1Src(psState, psBlock, NULL, NULL, IMOVPRED, &sPred, &sValue);
    return sPred;
}

/* Whether channel uChan reads the same selectors as an earlier channel. */
bool SameSelectorsAsEarlierChannel(const UNIFLEX_INPUT_INST *psInputInst, uint32_t uNumSrcs,
                                   uint32_t uChan)
{
    // Avoids testing the same value twice. With swizzle XXYY channel 1 repeats channel 0 and
    // channel 3 repeats channel 2, leaving two tests. All compared sources have to agree with the
    // same earlier channel; matching different ones in different sources would be another pair of
    // operands.
    for (uint32_t uEarlier = 0; uEarlier < uChan; uEarlier++) {
        bool bSame = true;
        for (uint32_t uSrc = 0; uSrc < uNumSrcs && bSame; uSrc++) {
            uint32_t uSwiz = psInputInst->asSrc[uSrc].u.uSwiz;
            bSame = UFREG_SWIZ_SELECT(uSwiz, uEarlier) == UFREG_SWIZ_SELECT(uSwiz, uChan);
        }
        if (bSame)
            return true;
    }
    return false;
}

const uint32_t UF_COMPOP_NEVER = 7u;
const uint32_t UF_COMPOP_ALWAYS = 8u;
// The codes run from 1 to 8, so the count equals the last code. Loops over cases start at 0 and
// add 1 to get the code.
const uint32_t UF_COMPOP_COUNT = 8u;

bool AllSwizzleSlotsReadChannels(uint32_t uSwiz)
{
    // A constant selector would replace the register's value for its slot. Deductions from the
    // register alone are valid only when none of the four slots does that.
    for (uint32_t uSlot = 0; uSlot < VECTOR_LENGTH; uSlot++)
        if (UFREG_SWIZ_SELECT(uSwiz, uSlot) >= VECTOR_LENGTH)
            return false;
    return true;
}

/* KILLP with the comparison code in a register: a switch on the code into
 * eight blocks that each set P, joined before the discard. */
void EmitRuntimeCodeKill(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                         const UNIFLEX_INPUT_INST *psInputInst, uint32_t uChan, const ARG *psPred)
{
    // Indexed by the comparison code minus 1, for codes 1 to 6. Codes 7 and 8 have no entry
    // because they do not compare anything.
    static const uint32_t aeCaseTest[6] = {TEST_TYPE_GT, TEST_TYPE_EQ,  TEST_TYPE_GE,
                                           TEST_TYPE_LT, TEST_TYPE_NEQ, TEST_TYPE_LE};
    const UNIFLEX_REGISTER *psCompOp = &psInputInst->asSrc[2];
    QLU_ASSERT(psState, psCompOp->byMod == 0);
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG sCode;
    ConvertSourceChannel(psState, psBlock, psCompOp, uChan, &sCode, false, NULL, false);
    ARG asOperand[2];
    // The operands are read once, ahead of the switch, with their modifiers resolved. The case
    // blocks share these values, and loads emitted by the conversion are not repeated in each of
    // them.
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
        SOURCE_MODIFIER sMod;
        ARG sRead;
        ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[uSrc], uChan, &sRead, true,
                             &sMod, false);
        EmitModifiedMoveIfNeeded(psState, psBlock, &sRead, &asOperand[uSrc], &sMod);
    }

    CFG *psCfg = psBlock->psOwner;
    CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
    // One entry more than there are codes: the last is the default successor. The value and index
    // arrays cover the cases alone.
    CODEBLOCK **apsSuccs =
        (CODEBLOCK **)PoolAlloc(psState, (UF_COMPOP_COUNT + 1) * (uint32_t)sizeof(void *));
    uint32_t *auIdx = (uint32_t *)PoolAlloc(psState, UF_COMPOP_COUNT * 4);
    uint32_t *auValues = (uint32_t *)PoolAlloc(psState, UF_COMPOP_COUNT * 4);
    for (uint32_t uCase = 0; uCase < UF_COMPOP_COUNT; uCase++) {
        CODEBLOCK *psCase = AllocateBlock(psState, psCfg);
        uint32_t uCode = uCase + 1;
        // The first six cases compare the operands, and the other two set the predicate to a
        // constant: false for "never", true for "always". All of them write the same predicate,
        // which the discard after the join reads.
        if (uCode < UF_COMPOP_NEVER) {
            INST *psComp = EmitInst2Src(psState, psCase, NULL, NULL, IFCOMP, psPred, &asOperand[0],
                                        &asOperand[1]);
            SetInstTestType(psState, psComp, aeCaseTest[uCase]);
        } else {
            ARG sValue = ImmArg(psState, uCode == UF_COMPOP_ALWAYS ? 1u : 0u);
            EmitInst1Src(psState, psCase, NULL, NULL, IMOVPRED, psPred, &sValue);
        }
        SetBlockUncond(psState, psCase, psJoin);
        apsSuccs[uCase] = psCase;
        auIdx[uCase] = uCase;
        // Successor i is taken for code i + 1, so the block with index 0 belongs to code 1. The
        // loop also keeps the index array an identity mapping, as each code has a block of its
        // own.
        auValues[uCase] = uCode;
    }
    // A code outside 1 to 8 goes straight to the joining block without passing through any case.
    apsSuccs[UF_COMPOP_COUNT] = psJoin;
    SetBlockSwitch(psState, psBlock, UF_COMPOP_COUNT + 1, apsSuccs, &sCode, UF_REGFORMAT_U32, false,
                   UF_COMPOP_COUNT, UF_COMPOP_COUNT, auValues, auIdx);
    // Only the successor list is released here. The value and index arrays stay allocated after
    // the call to SetBlockSwitch.
    PoolFree(psState, &apsSuccs, (UF_COMPOP_COUNT + 1) * (uint32_t)sizeof(void *));
    // The switch has ended the old block, so the context moves to the join before the discard is
    // emitted. EmitDiscard then splits again and leaves the context at its own continuation.
    psCtx->psBlock = psJoin;
    EmitDiscard(psState, &psCtx->psBlock, psPred);
}

} // namespace

void ConvertDiscard(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInputInst)
{
    // The predicates built here say whether the pixel survives, which makes each test the opposite
    // of the opcode's condition. Discards cannot be predicated themselves. Outcomes known from
    // modifiers, constants or the comparison code are settled first, so that no needless test is
    // emitted.
    QLU_ASSERT(psState, psInputInst->uPredicate == UF_PRED_NONE);
    const UNIFLEX_REGISTER *psSrc0 = &psInputInst->asSrc[0];
    bool bNegate = (psSrc0->byMod & UFREG_SOURCE_NEGATE) != 0;
    bool bAbsolute = (psSrc0->byMod & UFREG_SOURCE_ABS) != 0;
    bool bKillP = psInputInst->eOpCode == UFOP_KILLP;
    bool bConstCode = bKillP && psInputInst->asSrc[2].eType == UFREG_TYPE_COMPOP;
    uint32_t uConstCode = bConstCode ? psInputInst->asSrc[2].uNum : 0;

    /* |x| < 0 never holds; a code that always passes never discards. */
    if ((psInputInst->eOpCode == UFOP_KPLT && bAbsolute && !bNegate) ||
        (bConstCode && uConstCode == UF_COMPOP_ALWAYS))
        return;

    // Here -|x| <= 0 holds for ordinary numbers whatever x is, and a comparison that never passes
    // leaves no survivor. Both end in an unconditional discard.
    bool bAlways = (psInputInst->eOpCode == UFOP_KPLE && bNegate && bAbsolute) ||
                   (bConstCode && uConstCode == UF_COMPOP_NEVER);
    // Recognises operands that are negative by construction: the hardware constant 1.0 with a
    // negation, or an immediate with its sign bit set and no negation. The swizzle must read real
    // channels, because a slot that selects a constant would not see this value.
    if (psInputInst->eOpCode == UFOP_KPLT && AllSwizzleSlotsReadChannels(psSrc0->u.uSwiz)) {
        bool bMinusOne = psSrc0->eType == UFREG_TYPE_HW_CONST && psSrc0->uNum == 1 && bNegate;
        bool bNegativeImm =
            psSrc0->eType == UFREG_TYPE_IMMEDIATE && (psSrc0->uNum & 0x80000000u) != 0 && !bNegate;
        bAlways = bAlways || bMinusOne || bNegativeImm;
    }
    if (bAlways) {
        // The discard is still emitted as an instruction with a false predicate. The code after it
        // stays in the program, since in one of the two modes of EmitDiscard it continues to
        // execute.
        ARG sPred = EmitConstantPredicate(psState, psCtx->psBlock, false);
        EmitDiscard(psState, &psCtx->psBlock, &sPred);
        return;
    }

    // Tests the bits of one value, taken from swizzle slot 2. A pixel survives when the value is
    // zero, or with a negate modifier when it is not zero. The modifier therefore inverts the
    // condition and is removed from the operand before it is read.
    if (psInputInst->eOpCode == UFOP_KPNZBIT) {
        UNIFLEX_REGISTER sPlain = *psSrc0;
        sPlain.byMod = 0;
        ARG sValue, sPred;
        ConvertSourceChannel(psState, psCtx->psBlock, &sPlain, 2, &sValue, false, NULL, false);
        ARG sZero = HwConstArg(psState, 0);
        EmitTestToNewPredicate(psState, psCtx->psBlock, NULL, NULL, &sPred, IUCOMP32,
                               bNegate ? TEST_TYPE_NEQ : TEST_TYPE_EQ, &sValue, &sZero);
        EmitDiscard(psState, &psCtx->psBlock, &sPred);
        return;
    }

    // One predicate register is reused for all channels. That works because each test is followed
    // directly by its own discard, which consumes the predicate before the next test overwrites
    // it.
    ARG sPred = MakeNewPredicateArg(psState);
    // For KILLP a channel repeats an earlier one only if both operands and the code agree. The
    // other opcodes compare source 0 with zero, so its swizzle alone decides.
    uint32_t uNumSelectorSrcs = bKillP ? 3 : 1;
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (SameSelectorsAsEarlierChannel(psInputInst, uNumSelectorSrcs, uChan))
            continue;
        if (bKillP && !bConstCode) {
            EmitRuntimeCodeKill(psState, psCtx, psInputInst, uChan, &sPred);
            continue;
        }
        // The zero operand takes the format of source 0 because the comparison asserts that both
        // formats agree.
        UNIFLEX_REGISTER sZero = MakeInputRegister(UFREG_TYPE_HW_CONST, 0, psSrc0->eFormat);
        const UNIFLEX_REGISTER *psB = bKillP ? &psInputInst->asSrc[1] : &sZero;
        // KILLP states the condition for surviving, so its code is used as it is. KPLT discards
        // below zero and therefore survives on greater or equal; KPLE discards at or below zero
        // and survives on greater.
        uint32_t eTest = bKillP ? ConvertComparisonCode(psState, uConstCode)
                         : psInputInst->eOpCode == UFOP_KPLT ? (uint32_t)TEST_TYPE_GE
                                                             : (uint32_t)TEST_TYPE_GT;
        // psCtx->psBlock is read afresh in each round. The discard of the previous channel ended
        // its block and moved the context to a new one.
        EmitFloatTestToPredicate(psState, psCtx->psBlock, &sPred, eTest, psSrc0, psB, uChan, NULL,
                                 false);
        EmitDiscard(psState, &psCtx->psBlock, &sPred);
    }
}

/* ---- Float and general instructions ---- */

namespace {

/* Shader-group operations of ISHADERGROUP. */
const uint32_t SHADERGROUP_ANY_TRUE = 1u, SHADERGROUP_ALL_TRUE = 2u, SHADERGROUP_ALL_EQUAL = 3u;

/* Special registers read by SAVEMASK and BROADCAST. */
const uint32_t SPECIAL_REG_SAMPLE_MASK = 48u;
const uint32_t SPECIAL_REG_COVERAGE_MASK = 49u;
const uint32_t SPECIAL_REG_MASK_2 = 50u;
const uint32_t SPECIAL_REG_MASK_3_X = 52u, SPECIAL_REG_MASK_3_Y = 53u;
const uint32_t SPECIAL_REG_MASK_4_X = 54u, SPECIAL_REG_MASK_4_OTHER = 55u;

const uint32_t FLOAT_INFINITY = 0x7F800000u;
const uint32_t ALL_ONES = 0xFFFFFFFFu;
// The layout of an IEEE single: 23 mantissa bits, then 8 exponent bits stored with 127 added.
// ConvertLOGP uses these to take a number apart with integer instructions.
const uint32_t EXPONENT_SHIFT = 23u, EXPONENT_BIAS = 127u, MANTISSA_MASK = 0x7FFFFFu;

/* Flag 1 of a sine or cosine marks the full-precision opcodes. */
bool IsFullPrecisionSinCos(UFOP eOp)
{
    return eOp == UFOP_SIN || eOp == UFOP_COS;
}

uint32_t FloatALUOpcode(COMPILER_STATE *psState, UFOP eOp)
{
    // Gives the starting opcode; ConvertFloatALUInst may still replace it for a single channel.
    // Several program opcodes share one here and are told apart later: the floor by a source
    // modifier, the SETB family by its test type, the sine and cosine variants by a flag and the
    // shader-group operations by a word.
    switch (eOp) {
    case UFOP_ADD:
        return IFADD;
    case UFOP_MUL:
        return IFMUL;
    case UFOP_MAD:
        return IFMAD;
    case UFOP_RECIP:
        return IFRCP;
    case UFOP_RSQRT:
        return IFRSQ;
    case UFOP_EXP:
        return IFEXP;
    case UFOP_LOG:
        return IFLOG;
    case UFOP_LOGHP:
        return IFLOG_HP;
    case UFOP_FLR:
        return IFMOV;
    case UFOP_MOV:
        return IFMOV;
    case UFOP_TRC:
        return IFTRUNC;
    case UFOP_CEIL:
        return IFCEIL;
    case UFOP_RND:
        return IFROUND;
    case UFOP_POW:
        return IFPOW;
    case UFOP_MIN:
        return IFMIN;
    case UFOP_MAX:
        return IFMAX;
    case UFOP_SIN:
    case UFOP_SINMP:
    case UFOP_SINHP:
        return IFSIN;
    case UFOP_COS:
    case UFOP_COSMP:
    case UFOP_COSHP:
        return IFCOS;
    case UFOP_DSX_COARSE:
        return IFDSX;
    case UFOP_DSY_COARSE:
        return IFDSY;
    // The fine and the fastest derivative both use the fine instruction; the coarse ones have
    // instructions of their own.
    case UFOP_DSX_FINE:
    case UFOP_DSX_FASTEST:
        return IFDSX_FINE;
    case UFOP_DSY_FINE:
    case UFOP_DSY_FASTEST:
        return IFDSY_FINE;
    case UFOP_SETBEQ:
    case UFOP_SETBGE:
    case UFOP_SETBLT:
    case UFOP_SETBNE:
    case UFOP_SETBGT:
    case UFOP_SETBLE:
    case UFOP_SETBINF:
    case UFOP_SETBNAN:
        return IFCOMPBOOL;
    case UFOP_SQRT:
        return IFSQRT;
    case UFOP_GCMP:
        return IFGCMP;
    case UFOP_GEXP:
        return IFGDCMP;
    case UFOP_SETANYINSTANCESTRUE:
    case UFOP_SETALLINSTANCESTRUE:
    case UFOP_SETALLINSTANCESEQUAL:
        return ISHADERGROUP;
    case UFOP_BROADCAST_FIRST:
        return IMOV;
    case UFOP_UNINIT:
        return IUNINIT;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an opcode with a float conversion");
    }
}

uint32_t SetbTestType(UFOP eOp)
{
    // Two entries do not match their names, because ConvertFloatALUInst rewrites the operands: the
    // infinity test becomes |x| == infinity and the NaN test becomes x != x. The default covers
    // SETBLE, the remaining opcode of the family.
    switch (eOp) {
    case UFOP_SETBEQ:
    case UFOP_SETBINF:
        return TEST_TYPE_EQ;
    case UFOP_SETBGE:
        return TEST_TYPE_GE;
    case UFOP_SETBLT:
        return TEST_TYPE_LT;
    case UFOP_SETBNE:
    case UFOP_SETBNAN:
        return TEST_TYPE_NEQ;
    case UFOP_SETBGT:
        return TEST_TYPE_GT;
    default:
        return TEST_TYPE_LE;
    }
}

bool HasFloatModifier(const SOURCE_MODIFIER *psMod)
{
    return psMod->bNegate || psMod->bAbsolute || psMod->bFlr;
}

/* A one-source instruction writing a new temporary, with the channel's
 * precise flags and no predicate. */
INST *EmitChannelTempInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                          const UNIFLEX_INPUT_INST *psInputInst, uint32_t uChan, const ARG *psSrc,
                          ARG *psTemp)
{
    *psTemp = MakeNewTempArg(psState);
    INST *psInst = EmitInst1Src(psState, psBlock, NULL, NULL, eOpcode, psTemp, psSrc);
    SetChannelInstFlags(psState, psInst, psInputInst, uChan);
    // SetChannelInstFlags also gives the instruction the channel's predicate, which is taken off
    // again here. The result goes to a new temporary, so computing it unconditionally changes
    // nothing the program can see; the instruction that writes the destination carries the
    // predicate.
    ClearInstPredicate(psState, psInst);
    return psInst;
}

} // namespace

void ConvertFloatALUInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                         const UNIFLEX_INPUT_INST *psInputInst)
{
    // For each written channel the sources are read, the operands and opcode are adjusted to the
    // operation, and the instruction is filled in but held back. Modifier moves come next, then
    // the destination, and only then is the instruction appended, so everything it depends on
    // stands before it in the block.
    const UFOP eOp = psInputInst->eOpCode;
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    uint32_t eMainOpcode = FloatALUOpcode(psState, eOp);
    uint32_t uNumSrcs = g_asInputInstDesc[eOp].uNumSrcArgs;
    bool bLowp = IsLowPrecisionFormat(psDest->eFormat);
    CHANNEL_WRITER sWriter;
    InitChannelWriter(&sWriter, psInputInst, InputInstDestOverlapsSource(psInputInst));

    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        CODEBLOCK *psBlock = psCtx->psBlock;
        ARG asArg[MAX_MODIFIER_SOURCES];
        SOURCE_MODIFIER asMod[MAX_MODIFIER_SOURCES];
        // Clears the entries of all possible arguments, not only those with sources.
        // ApplySourceModifiers walks over the instruction's whole argument list and would
        // otherwise read leftover values.
        memset(asMod, 0, sizeof(asMod));
        for (uint32_t uSrc = 0; uSrc < uNumSrcs; uSrc++) {
            QLU_ASSERT(psState, uSrc < g_psInstDesc[INVALID_MAXARG].uDefaultArgumentCount);
            ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[uSrc], uChan, &asArg[uSrc],
                                 true, &asMod[uSrc], true);
        }

        uint32_t eOpcode = eMainOpcode;
        uint32_t uInstSrcs = uNumSrcs;
        INST *psSecond = NULL;
        switch (eOp) {
        // The sign is applied in a first move and the floor in a second, so that the floor sees
        // the signed value: a negated 1.5 gives floor(-1.5) = -2, whereas negating the floor of
        // 1.5 would give -1. After the first move the modifier is replaced by the floor alone.
        case UFOP_FLR: {
            ARG sTemp;
            INST *psFirst =
                EmitChannelTempInst(psState, psBlock, IFMOV, psInputInst, uChan, &asArg[0], &sTemp);
            SOURCE_MODIFIER sSign = asMod[0];
            sSign.bFlr = 0;
            ApplySourceModifiers(psState, psBlock, psFirst, &sSign, bLowp);
            asArg[0] = sTemp;
            memset(&asMod[0], 0, sizeof(asMod[0]));
            asMod[0].bFlr = 1;
            break;
        }
        // The base of the power is taken as its absolute value, whatever modifiers the program
        // gave it. Clearing the negation matters too, because it would be applied outside the
        // absolute value.
        case UFOP_POW:
            QLU_ASSERT(psState, !asMod[0].bFlr);
            asMod[0].bAbsolute = 1;
            asMod[0].bNegate = 0;
            break;
        // Both infinities are found with one comparison, since the absolute value maps negative
        // infinity to the positive one. The program instruction has one source, so the constant is
        // added as a second and the source count raised.
        case UFOP_SETBINF:
            asMod[0].bAbsolute = 1;
            asMod[0].bNegate = 0;
            asArg[1] = ImmArg(psState, FLOAT_INFINITY);
            uInstSrcs = 2;
            break;
        // NaN is the one value that differs from itself, so the source is compared with its own
        // copy. The modifiers are copied along, or the comparison would test x against -x and
        // report ordinary numbers.
        case UFOP_SETBNAN:
            asArg[1] = asArg[0];
            asMod[1] = asMod[0];
            uInstSrcs = 2;
            break;
        // In GLSL, without strict float rules and for destinations that are not precise, the root
        // is computed as the reciprocal of the reciprocal root: 4.0 gives 0.5 and then 2.0. The
        // modifiers go to the first step and are then cleared, so the reciprocal does not apply
        // them again.
        case UFOP_SQRT: {
            bool bFast = (psState->uCompilerFlags & UF_GLSL) != 0 &&
                         (psState->uCompilerFlags2 & UF2_STRICT_FPMATH) == 0 && !psDest->bPrecise &&
                         !psDest->bPrecise2;
            if (bFast) {
                ARG sTemp;
                INST *psRsq = EmitChannelTempInst(psState, psBlock, IFRSQ, psInputInst, uChan,
                                                  &asArg[0], &sTemp);
                ApplySourceModifiers(psState, psBlock, psRsq, asMod, bLowp);
                asArg[0] = sTemp;
                memset(&asMod[0], 0, sizeof(asMod[0]));
                eOpcode = IFRCP;
            }
            break;
        }
        case UFOP_GCMP:
        case UFOP_GEXP:
        case UFOP_MOV:
            // A move without modifiers copies bits and uses IMOV. For GCMP and GEXP channel W is
            // not converted but passed through, so it gets the plain move, or the float move when
            // a sign or absolute value has to be applied.
            if ((eOp == UFOP_MOV || uChan == 3) && !HasFloatModifier(&asMod[0]))
                eOpcode = IMOV;
            else if (uChan == 3)
                eOpcode = IFMOV;
            break;
        // The first valid instance's value is picked into a temporary, and the main instruction
        // becomes a move of it. The pick carries no predicate; the channel's own predicate sits on
        // that move.
        case UFOP_BROADCAST_FIRST: {
            ARG sTemp;
            EmitChannelTempInst(psState, psBlock, ISELECT_FIRST_VALID, psInputInst, uChan,
                                &asArg[0], &sTemp);
            asArg[0] = sTemp;
            break;
        }
        default:
            break;
        }

        INST *psInst = AllocInst(psState, NULL);
        SetOpcode(psState, psInst, eOpcode);
        for (uint32_t uSrc = 0; uSrc < uInstSrcs; uSrc++)
            SetSrcFromArg(psState, psInst, uSrc, &asArg[uSrc]);
        SetChannelInstFlags(psState, psInst, psInputInst, uChan);
        switch (eOp) {
        case UFOP_SIN:
        case UFOP_SINMP:
        case UFOP_SINHP:
        case UFOP_COS:
        case UFOP_COSMP:
        case UFOP_COSHP:
            SetSinCosFlag(psState, psInst, IsFullPrecisionSinCos(eOp));
            break;
        case UFOP_SETANYINSTANCESTRUE:
            psInst->u.psWord->uWord = SHADERGROUP_ANY_TRUE;
            break;
        case UFOP_SETALLINSTANCESTRUE:
            psInst->u.psWord->uWord = SHADERGROUP_ALL_TRUE;
            break;
        case UFOP_SETALLINSTANCESEQUAL:
            psInst->u.psWord->uWord = SHADERGROUP_ALL_EQUAL;
            break;
        default:
            break;
        }
        // Called while psInst is still outside the block. A modifier the opcode cannot hold turns
        // into a move appended now, which therefore precedes the instruction that reads it.
        ApplySourceModifiers(psState, psBlock, psInst, asMod, bLowp);

        ARG sDest;
        GetChannelDest(psState, psCtx, &sWriter, uChan, &sDest);
        // The comparison gives a truth value in a temporary, and a second instruction selects the
        // final mask from it. The predicate is taken off the comparison and goes to the select,
        // which is the one that writes the destination.
        if (eMainOpcode == IFCOMPBOOL) {
            /* The comparison's truth becomes an all-ones or all-zeros mask. */
            if (eOp == UFOP_SETBNAN)
                SetBit(psInst->auFlag, INST_PRECISE, true);
            SetInstTestType(psState, psInst, SetbTestType(eOp));
            ClearInstPredicate(psState, psInst);
            ARG sTruth = MakeNewTempArg(psState);
            SetDestFromArg(psState, psInst, 0, &sTruth);
            AppendInst(psState, psBlock, psInst);
            ARG sOnes = ImmArg(psState, ALL_ONES), sZero = ImmArg(psState, 0);
            psSecond = EmitTestInst(psState, psBlock, NULL, NULL, IMOVC_I32, &sDest, &sTruth,
                                    &sOnes, &sZero, TEST_TYPE_NEQ);
            SetChannelInstFlags(psState, psSecond, psInputInst, uChan);
            // The mask is a full 32-bit pattern, so the select is not marked low precision even
            // when the destination's format is. The flag had just been set from that format.
            SetBit(psSecond->auFlag, INST_LOWP, false);
        } else {
            SetDestFromArg(psState, psInst, 0, &sDest);
            AppendInst(psState, psBlock, psInst);
        }
        // Scale and saturation take their predicate from the instruction that wrote the
        // destination. For the comparisons that is the select, as the comparison itself has lost
        // its predicate.
        ApplyDestModifiers(psState, psBlock, &sDest, psDest, psSecond != NULL ? psSecond : psInst,
                           uChan);
    }
    FinishChannelWrites(psState, psCtx, &sWriter);
}

namespace {

/* The first channel of the mask that no source of the dot product reads. */
int32_t DotTargetChannel(const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    UFOP eOp = psInputInst->eOpCode;
    // With a separate predicate per component no single channel can take the result directly, as
    // its predicate might be off while another's is on. Returning -1 makes the caller compute into
    // a temporary and copy to each channel under its own predicate.
    if ((psInputInst->uPredicate & UF_PRED_COMP_MASK) >> UF_PRED_COMP_SHIFT == UF_PRED_XYZW)
        return -1;
    uint32_t uRead = 0;
    uint32_t uNumSrcs = g_asInputInstDesc[eOp].uNumSrcArgs;
    for (uint32_t uSrc = 0; uSrc < uNumSrcs; uSrc++) {
        const UNIFLEX_REGISTER *psSrc = &psInputInst->asSrc[uSrc];
        if (psSrc->eType != psDest->eType || psSrc->uNum != psDest->uNum)
            continue;
        // Finds the swizzle slots this source really uses: three for DOT3 and four for DOT4.
        // DOT2ADD reads slots 0 and 1 of its factors and slot 2 of its addend. Slots outside that
        // range are ignored, so an unused W does not block a channel.
        uint32_t uFirst = 0, uEnd;
        if (eOp == UFOP_DOT3)
            uEnd = 3;
        else if (eOp == UFOP_DOT4)
            uEnd = 4;
        else if (uSrc < 2)
            uEnd = 2;
        else
            uFirst = 2, uEnd = 3;
        for (uint32_t uSlot = uFirst; uSlot < uEnd; uSlot++) {
            uint32_t uSel = UFREG_SWIZ_SELECT(psSrc->u.uSwiz, uSlot);
            if (uSel < VECTOR_LENGTH)
                uRead |= 1u << uSel;
        }
    }
    // For a DOT3 into r0.xw that reads r0.xyz, channel X is a source and W is not, so the result
    // goes to W first and is copied to X from there.
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++)
        if (IsChannelWritten(psDest, uChan) && (uRead & (1u << uChan)) == 0)
            return (int32_t)uChan;
    return -1;
}

void ConvertDotProduct(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    if (psDest->u.byMask == 0)
        return;
    UFOP eOp = psInputInst->eOpCode;
    uint32_t uProducts = eOp == UFOP_DOT2ADD ? 2 : eOp == UFOP_DOT3 ? 3 : 4;
    // The channel that can receive the result directly, or -1. The other written channels are
    // filled by copies at the end. Their sources have all been read by then, so an overlap of
    // source and destination needs no further handling.
    int32_t iTarget = DotTargetChannel(psInputInst);
    bool bPrecise2 = psDest->bPrecise2 != 0;
    // All channels are given the same result, so one precise output among them makes the whole
    // computation precise. The search stops at the first one found.
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH && !bPrecise2; uChan++)
        bPrecise2 = IsChannelWritten(psDest, uChan) &&
                    IsPreciseOutputChannel(psState, psDest->uNum, psDest->eType,
                                           psDest->eRelativeIndex, uChan);
    bool bLowp = IsLowPrecisionFormat(psDest->eFormat);
    CODEBLOCK *psBlock = psCtx->psBlock;
    // The running sum is kept in temporary 0, which is used here as scratch. It is also the result
    // when there is no target channel.
    ARG sAccum = MakeArg(psState, QLU_REGTYPE_TEMP, 0);
    ARG sResult = sAccum;
    uint32_t uResultChan = iTarget >= 0 ? (uint32_t)iTarget : 0;
    INST *psLast = NULL;
    auto Flags = [&](INST *psInst) {
        SetBit(psInst->auFlag, INST_PRECISE, psDest->bPrecise != 0);
        SetBit(psInst->auFlag, INST_PRECISE2, bPrecise2);
        SetBit(psInst->auFlag, INST_LOWP, bLowp);
    };
    // The first product is a multiplication, and the following ones add to the sum: for DOT3,
    // x*x', then y*y' + sum, then z*z' + sum.
    for (uint32_t uProduct = 0; uProduct < uProducts; uProduct++) {
        ARG asArg[3];
        SOURCE_MODIFIER asMod[3];
        memset(asMod, 0, sizeof(asMod));
        for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
            ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[uSrc], uProduct,
                                 &asArg[uSrc], true, &asMod[uSrc], true);
        // Two negations in one product cancel, so both are dropped and neither has to find a place
        // in the instruction.
        if (asMod[0].bNegate && asMod[1].bNegate)
            asMod[0].bNegate = asMod[1].bNegate = 0;
        bool bLast = uProduct + 1 == uProducts;
        ARG sDest = sAccum;
        // The last product writes the target channel itself, which saves a move. In DOT2ADD the
        // addition is still to come, so its products stay in the temporary.
        if (bLast && iTarget >= 0 && eOp != UFOP_DOT2ADD)
            ConvertDestChannel(psState, psCtx, psDest, (uint32_t)iTarget, &sDest);
        INST *psInst = AllocInst(psState, NULL);
        SetOpcode(psState, psInst, uProduct == 0 ? IFMUL : IFMAD);
        SetSrcFromArg(psState, psInst, 0, &asArg[0]);
        SetSrcFromArg(psState, psInst, 1, &asArg[1]);
        if (uProduct > 0)
            SetSrcFromArg(psState, psInst, 2, &sAccum);
        SetDestFromArg(psState, psInst, 0, &sDest);
        Flags(psInst);
        // The partial sums run unconditionally, since they touch nothing but the temporary. With a
        // target channel the last step takes that channel's predicate. For DOT2ADD the predicate
        // is set on the last product as well and is copied from there to the addition.
        if (bLast && iTarget >= 0)
            SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uResultChan);
        ApplySourceModifiers(psState, psBlock, psInst, asMod, bLowp);
        AppendInst(psState, psBlock, psInst);
        sResult = sDest;
        psLast = psInst;
    }
    if (eOp == UFOP_DOT2ADD) {
        ARG sAddend, sDest = sAccum;
        // Entry 0 stays empty because it belongs to the running sum, and the addend's modifiers go
        // to entry 1, matching the order of the sources. The addend is read from slot 2.
        SOURCE_MODIFIER asMod[2];
        memset(asMod, 0, sizeof(asMod));
        ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[2], 2, &sAddend, true, &asMod[1],
                             true);
        if (iTarget >= 0)
            ConvertDestChannel(psState, psCtx, psDest, (uint32_t)iTarget, &sDest);
        INST *psAdd = AllocInst(psState, psLast);
        SetOpcode(psState, psAdd, IFADD);
        SetSrcFromArg(psState, psAdd, 0, &sAccum);
        SetSrcFromArg(psState, psAdd, 1, &sAddend);
        SetDestFromArg(psState, psAdd, 0, &sDest);
        Flags(psAdd);
        CopyInstPredicate(psState, psAdd, psLast);
        ApplySourceModifiers(psState, psBlock, psAdd, asMod, bLowp);
        AppendInst(psState, psBlock, psAdd);
        sResult = sDest;
        psLast = psAdd;
    }
    // Scale and saturation are applied once to the common result, before it is copied, so the
    // copies below are plain moves.
    ApplyDestModifiers(psState, psBlock, &sResult, psDest, psLast, uResultChan);
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan) || (int32_t)uChan == iTarget)
            continue;
        ARG sDest;
        ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
        INST *psMove = EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sDest, &sResult);
        SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
    }
}

} // namespace

void MoveChannelTempsToDest(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                            const UNIFLEX_INPUT_INST *psInputInst, const ARG *asTemp)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    // The temporaries are indexed by channel, and only those of written channels have to be set.
    // This runs after the last channel has been computed, so a destination that is also a source
    // is not overwritten too early.
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        ARG sDest;
        ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
        INST *psMove =
            EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, &asTemp[uChan]);
        SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
    }
}

namespace {

void ConvertFRC(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    ARG asTemp[VECTOR_LENGTH];
    // Each fraction goes to a temporary first. A source such as r0.yx with destination r0.xy
    // therefore reads its original channels throughout, without the overlap test other conversions
    // use.
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        ARG sSrc;
        SOURCE_MODIFIER sMod;
        ConvertSourceChannel(psState, psCtx->psBlock, &psInputInst->asSrc[0], uChan, &sSrc, true,
                             &sMod, true);
        INST *psFrc = EmitChannelTempInst(psState, psCtx->psBlock, IFFRC, psInputInst, uChan, &sSrc,
                                          &asTemp[uChan]);
        ApplySourceModifiers(psState, psCtx->psBlock, psFrc, &sMod,
                             IsLowPrecisionFormat(psDest->eFormat));
    }
    MoveChannelTempsToDest(psState, psCtx, psInputInst, asTemp);
}

/* A move of a temporary into a destination channel, with the channel's
 * predicate and the destination's modifiers. */
void EmitPredicatedMoveToDest(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                              const UNIFLEX_REGISTER *psDest, uint32_t uPredicate, uint32_t uChan,
                              const ARG *psValue, bool bDestModifiers)
{
    ARG sDest;
    ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
    INST *psMove = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, psValue);
    SetInstPredicateFromInput(psState, psMove, uPredicate, uChan);
    // Callers pass false when scale and saturation are not to be applied to this move, for example
    // because they have already been applied to the temporary. Applying them again would scale
    // twice.
    if (bDestModifiers)
        ApplyDestModifiers(psState, psCtx->psBlock, &sDest, psDest, psMove, uChan);
}

void ConvertNRM(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    CODEBLOCK *psBlock = psCtx->psBlock;
    // Normally one instruction writes all channels directly under a single predicate. If the
    // components have predicates of their own, or the destination has modifiers, the results go to
    // temporaries and each channel is finished separately.
    bool bPerChannel =
        (psInputInst->uPredicate & UF_PRED_COMP_MASK) >> UF_PRED_COMP_SHIFT == UF_PRED_XYZW ||
        psDest->byMod != 0;
    INST *psNrm = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psNrm, IFNRM, VECTOR_LENGTH);
    SOURCE_MODIFIER asMod[VECTOR_LENGTH];
    memset(asMod, 0, sizeof(asMod));
    for (uint32_t uSlot = 0; uSlot < VECTOR_LENGTH; uSlot++) {
        // The fourth source is read only when W is written. Otherwise it is marked unused, so
        // whatever lies in that channel has no part in the normalisation.
        if (uSlot == 3 && !IsChannelWritten(psDest, 3)) {
            SetSrcUnused(psState, psNrm, 3);
            continue;
        }
        ARG sSrc;
        ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uSlot, &sSrc, true,
                             &asMod[uSlot], true);
        SetSrcFromArg(psState, psNrm, uSlot, &sSrc);
    }
    // Done before the instruction is appended, so that any extra moves precede it. The array has
    // one entry for each of the four source slots, and those of an unused slot are zero.
    ApplySourceModifiers(psState, psBlock, psNrm, asMod, IsLowPrecisionFormat(psDest->eFormat));
    ARG asTemp[VECTOR_LENGTH];
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan)) {
            SetDestUnused(psState, psNrm, uChan);
        } else if (bPerChannel) {
            asTemp[uChan] = MakeNewTempArg(psState);
            SetDestFromArg(psState, psNrm, uChan, &asTemp[uChan]);
        } else {
            ARG sDest;
            ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
            SetDestFromArg(psState, psNrm, uChan, &sDest);
        }
    }
    // One instruction has one predicate, so this is possible only when all channels share it. In
    // the other path the instruction runs unconditionally into temporaries and the moves carry the
    // predicates.
    if (!bPerChannel)
        SetInstPredicateFromInput(psState, psNrm, psInputInst->uPredicate, 0);
    AppendInst(psState, psBlock, psNrm);
    if (!bPerChannel)
        return;
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        ApplyDestModifiers(psState, psBlock, &asTemp[uChan], psDest, psNrm, uChan);
        EmitPredicatedMoveToDest(psState, psCtx, psDest, psInputInst->uPredicate, uChan,
                                 &asTemp[uChan], false);
    }
}

} // namespace

void EmitFloatUnaryToTemp(COMPILER_STATE *psState, uint32_t eOpcode, CODEBLOCK *psBlock,
                          uint32_t uTemp, const ARG *psSrc, const SOURCE_MODIFIER *psTempSrcMod,
                          bool bLowp)
{
    QLU_ASSERT(psState, psTempSrcMod != NULL);
    ARG sDest = MakeArg(psState, QLU_REGTYPE_TEMP, uTemp);
    INST *psInst = EmitInst1Src(psState, psBlock, NULL, NULL, eOpcode, &sDest, psSrc);
    SetBit(psInst->auFlag, INST_LOWP, bLowp);
    // Sine and cosine are requested in full precision here, whatever the low-precision flag says
    // about the destination.
    if (eOpcode == IFSIN || eOpcode == IFCOS)
        SetSinCosFlag(psState, psInst, true);
    // The modifier is copied into the slot as a whole with no check of what the opcode accepts.
    // The caller has to pass an opcode whose operand can hold it.
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, 0);
    QLU_ASSERT(psState, psMod != NULL);
    *psMod = *psTempSrcMod;
}

namespace {

void ConvertSINCOS(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                   const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    bool bLowp = IsLowPrecisionFormat(psDest->eFormat);
    ARG sSrc;
    SOURCE_MODIFIER sMod;
    // The angle is read from swizzle slot 3. The cosine goes to channel X and the sine to channel
    // Y; channels Z and W are not written.
    ConvertSourceChannel(psState, psCtx->psBlock, &psInputInst->asSrc[0], 3, &sSrc, true, &sMod,
                         true);
    ARG sSin, sCos;
    // The sine is computed before channel X is written, because the angle may come from the same
    // register. Its move to channel Y waits until the cosine is done, for the same reason.
    if (IsChannelWritten(psDest, 1)) {
        sSin = MakeNewTempArg(psState);
        EmitFloatUnaryToTemp(psState, IFSIN, psCtx->psBlock, sSin.uNumber, &sSrc, &sMod, bLowp);
    }
    if (IsChannelWritten(psDest, 0)) {
        sCos = MakeNewTempArg(psState);
        EmitFloatUnaryToTemp(psState, IFCOS, psCtx->psBlock, sCos.uNumber, &sSrc, &sMod, bLowp);
        EmitPredicatedMoveToDest(psState, psCtx, psDest, psInputInst->uPredicate, 0, &sCos, true);
    }
    if (IsChannelWritten(psDest, 1))
        EmitPredicatedMoveToDest(psState, psCtx, psDest, psInputInst->uPredicate, 1, &sSin, true);
}

void ConvertSINCOS2(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psSinDest = &psInputInst->sDest, *psCosDest = &psInputInst->sDest2;
    // Two runs of four consecutive temporaries, so that the register for a channel is simply base
    // plus channel. They are reserved whole, even if the masks leave some unused.
    uint32_t uSinBase = GetNextTempRegisters(psState, VECTOR_LENGTH);
    uint32_t uCosBase = GetNextTempRegisters(psState, VECTOR_LENGTH);
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        // The two destinations have separate masks. A source channel is read once when either
        // needs it, and each function is emitted only for its own mask.
        bool bSin = IsChannelWritten(psSinDest, uChan), bCos = IsChannelWritten(psCosDest, uChan);
        if (!bSin && !bCos)
            continue;
        ARG sSrc;
        SOURCE_MODIFIER sMod;
        ConvertSourceChannel(psState, psCtx->psBlock, &psInputInst->asSrc[0], uChan, &sSrc, true,
                             &sMod, true);
        if (bSin)
            EmitFloatUnaryToTemp(psState, IFSIN, psCtx->psBlock, uSinBase + uChan, &sSrc, &sMod,
                                 IsLowPrecisionFormat(psSinDest->eFormat));
        if (bCos)
            EmitFloatUnaryToTemp(psState, IFCOS, psCtx->psBlock, uCosBase + uChan, &sSrc, &sMod,
                                 IsLowPrecisionFormat(psCosDest->eFormat));
    }
    // The moves start after all sines and cosines have been computed, so either destination may be
    // the source register. Each carries the modifiers of its own destination.
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psSinDest, uChan))
            continue;
        ARG sValue = MakeArg(psState, QLU_REGTYPE_TEMP, uSinBase + uChan);
        EmitPredicatedMoveToDest(psState, psCtx, psSinDest, psInputInst->uPredicate, uChan, &sValue,
                                 true);
    }
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psCosDest, uChan))
            continue;
        ARG sValue = MakeArg(psState, QLU_REGTYPE_TEMP, uCosBase + uChan);
        EmitPredicatedMoveToDest(psState, psCtx, psCosDest, psInputInst->uPredicate, uChan, &sValue,
                                 true);
    }
}

/* The pack format an integer Uniflex format unpacks from. */
uint32_t IntegerUnpackFormat(COMPILER_STATE *psState, UF_REGFORMAT eFormat)
{
    // The 16-bit and 8-bit formats map to packings with several values per word; the caller
    // selects which one with the component number. F32 and C10 have no entry and abort.
    switch (eFormat) {
    case UF_REGFORMAT_F16:
        return UF_PCK_FORMAT_F16F16;
    case UF_REGFORMAT_I32:
        return UF_PCK_FORMAT_S32;
    case UF_REGFORMAT_U32:
        return UF_PCK_FORMAT_U32;
    case UF_REGFORMAT_I16:
        return UF_PCK_FORMAT_S1616;
    case UF_REGFORMAT_U16:
        return UF_PCK_FORMAT_U1616;
    case UF_REGFORMAT_I8_UN:
        return UF_PCK_FORMAT_S8888;
    case UF_REGFORMAT_U8_UN:
        return UF_PCK_FORMAT_U8888;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a source format with an unpack");
    }
}

} // namespace

INST *EmitUnpack(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest, const ARG *psSrc,
                 uint32_t ePackFormat, uint32_t uComponent, bool bScale, bool bRoundToZero)
{
    INST *psUnpack = EmitInst1Src(psState, psBlock, NULL, NULL, IUNPCK, psDest, psSrc);
    // The component is the position inside the packed word: with two 16-bit values, 0 is the lower
    // half and 1 the upper. bScale asks for a normalised value instead of the plain integer one.
    psUnpack->u.psUnpck->eSrcFormat = ePackFormat;
    psUnpack->u.psUnpck->uComponent = uComponent;
    psUnpack->u.psUnpck->bScale = bScale;
    psUnpack->u.psUnpck->bRoundToZero = bRoundToZero;
    return psUnpack;
}

namespace {

bool IsFloatPrecisionPair(UF_REGFORMAT eFormat)
{
    return eFormat == UF_REGFORMAT_F16 || eFormat == UF_REGFORMAT_C10;
}

void ConvertFormatMove(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest, *psSrc = &psInputInst->asSrc[0];
    UF_REGFORMAT eDst = psDest->eFormat, eSrc = psSrc->eFormat;
    // Outside OpenCL the float formats do not need converting into one another. F16 and C10 are
    // treated as the other side's format or as F32, so a move between float formats compares as
    // equal below. In OpenCL such a move remains a real conversion.
    if ((psState->uCompilerFlags & UF_OPENCL) == 0) {
        if (IsFloatPrecisionPair(eSrc)) {
            if (IsFloatPrecisionPair(eDst))
                eDst = eSrc;
            else
                eSrc = UF_REGFORMAT_F32;
        } else if (IsFloatPrecisionPair(eDst)) {
            eDst = UF_REGFORMAT_F32;
        }
    }
    // Equal formats mean no conversion, and the move is handled like any other float instruction.
    // That routine also takes care of overlap and modifiers.
    if (eDst == eSrc) {
        ConvertFloatALUInst(psState, psCtx, psInputInst);
        return;
    }
    uint32_t ePackFormat = IntegerUnpackFormat(psState, psSrc->eFormat);
    // Rounding towards zero is requested for the plain move from 32-bit integers, which can hold
    // values a float cannot represent exactly. UFOP_MOV_RTE, which shares this path, leaves the
    // flag off.
    bool bRoundToZero = psInputInst->eOpCode == UFOP_MOV &&
                        (psSrc->eFormat == UF_REGFORMAT_I32 || psSrc->eFormat == UF_REGFORMAT_U32);
    bool bSelf = psSrc->eType == psDest->eType && psSrc->uNum == psDest->uNum;
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        ARG sValue;
        SOURCE_MODIFIER sSrcMod;
        // Constants may not be folded into negated ones here. A pending negation would be carried
        // out on an integer below, while the fold flips the sign bit of a float, and the two give
        // different values.
        ConvertSourceChannel(psState, psCtx->psBlock, psSrc, uChan, &sValue, true, &sSrcMod, false);
        QLU_ASSERT(psState, !sSrcMod.bAbsolute);
        if (sSrcMod.bNegate) {
            ARG sIn = sValue;
            NegateIntegerOperand(psState, psCtx->psBlock, &sIn, psSrc->eFormat, &sValue);
        }
        ARG sDest;
        // When source and destination are the same register, the results go to temporaries 0 to 3
        // first, one per channel. Writing in place would let one channel overwrite what a later
        // one still reads through the swizzle.
        if (bSelf)
            sDest = MakeArg(psState, QLU_REGTYPE_TEMP, uChan);
        else
            ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
        INST *psUnpack = EmitUnpack(psState, psCtx->psBlock, &sDest, &sValue, ePackFormat, 0, false,
                                    bRoundToZero);
        SetInstPredicateFromInput(psState, psUnpack, psInputInst->uPredicate, uChan);
        // Scale and saturation are applied to whichever register the unpack wrote. The moves out
        // of the scratch registers therefore pass false for the destination modifiers.
        ApplyDestModifiers(psState, psCtx->psBlock, &sDest, psDest, psUnpack, uChan);
    }
    if (!bSelf)
        return;
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        ARG sScratch = MakeArg(psState, QLU_REGTYPE_TEMP, uChan);
        EmitPredicatedMoveToDest(psState, psCtx, psDest, psInputInst->uPredicate, uChan, &sScratch,
                                 false);
    }
}

void ConvertMOVA_RNE(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psInputInst)
{
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(&psInputInst->sDest, uChan))
            continue;
        ARG sRead, sValue, sDest;
        SOURCE_MODIFIER sMod;
        ConvertSourceChannel(psState, psCtx->psBlock, &psInputInst->asSrc[0], uChan, &sRead, true,
                             &sMod, false);
        // Modifiers are resolved before the pack, because they belong to the float value. The pack
        // then turns that finished value into one signed 32-bit integer.
        EmitModifiedMoveIfNeeded(psState, psCtx->psBlock, &sRead, &sValue, &sMod);
        ConvertDestChannel(psState, psCtx, &psInputInst->sDest, uChan, &sDest);
        INST *psPack = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IPCK, &sDest, &sValue);
        psPack->u.psPckTo->eDestFormat = UF_PCK_FORMAT_S32;
        psPack->u.psPckTo->uChanCount = 1;
        SetInstPredicateFromInput(psState, psPack, psInputInst->uPredicate, uChan);
    }
}

void ConvertLOGP(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                 const UNIFLEX_INPUT_INST *psInputInst)
{
    // Takes the value from slot 3 apart: X receives its exponent as a float, Y its mantissa in the
    // range 1 to 2, Z its logarithm and W the constant 1.0. Parts that are not in the write mask
    // are not computed.
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG asDest[VECTOR_LENGTH];
    ARG sAbs;
    if (IsChannelWritten(psDest, 0) || IsChannelWritten(psDest, 1)) {
        ARG sW;
        // The source's own negate and absolute bits are not requested, as the move after this
        // takes the absolute value in any case. With the sign bit gone, the shift below leaves the
        // exponent alone.
        ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 3, &sW, false, NULL, false);
        sAbs = MakeNewTempArg(psState);
        INST *psAbs = EmitInst1Src(psState, psBlock, NULL, NULL, IFMOV, &sAbs, &sW);
        GetSourceModifier(psState, psAbs, 0)->bAbsolute = 1;
    }
    // All destinations are obtained first because the steps below use them as working registers
    // and read them back.
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++)
        if (IsChannelWritten(psDest, uChan))
            ConvertDestChannel(psState, psCtx, psDest, uChan, &asDest[uChan]);
    if (IsChannelWritten(psDest, 0)) {
        ARG sShift = ImmArg(psState, EXPONENT_SHIFT), sBias = ImmArg(psState, EXPONENT_BIAS);
        // Integer steps on the float's bits. For 10.0, which is 0x41200000, the shift gives 130,
        // subtracting the bias leaves 3, and the unpack turns that into 3.0, since 10.0 is 1.25 *
        // 2^3. The subtraction is an addition with source 1 negated.
        EmitInst2Src(psState, psBlock, NULL, NULL, ISHR, &asDest[0], &sAbs, &sShift);
        INST *psSub =
            EmitInst2Src(psState, psBlock, NULL, NULL, IIADD16, &asDest[0], &asDest[0], &sBias);
        SetSourceNegate(psState, psSub, 1, true);
        EmitUnpack(psState, psBlock, &asDest[0], &asDest[0], UF_PCK_FORMAT_S1616, 0, false, false);
    }
    if (IsChannelWritten(psDest, 1)) {
        ARG sMask = ImmArg(psState, MANTISSA_MASK), sOne = ImmArg(psState, FLOAT_ONE);
        // The mantissa bits are kept and given the exponent of 1.0. For 10.0 the mask leaves
        // 0x200000 and the OR makes 0x3FA00000, which is 1.25.
        EmitInst2Src(psState, psBlock, NULL, NULL, IAND, &asDest[1], &sAbs, &sMask);
        EmitInst2Src(psState, psBlock, NULL, NULL, IOR, &asDest[1], &asDest[1], &sOne);
    }
    if (IsChannelWritten(psDest, 2)) {
        ARG sW;
        /* One modifier per source of the logarithm, not only the first. */
        SOURCE_MODIFIER asMod[MAX_MODIFIER_SOURCES];
        memset(asMod, 0, sizeof(asMod));
        ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 3, &sW, true, &asMod[0],
                             true);
        // The logarithm is taken of the absolute value, in line with the other two parts. The
        // negation is cleared because it would otherwise be applied after the absolute value and
        // make the operand negative.
        asMod[0].bAbsolute = 1;
        asMod[0].bNegate = 0;
        INST *psLog = EmitInst1Src(psState, psBlock, NULL, NULL, IFLOG, &asDest[2], &sW);
        QLU_ASSERT(psState, psLog->uArgumentCount <= MAX_MODIFIER_SOURCES);
        ApplySourceModifiers(psState, psBlock, psLog, asMod, false);
    }
    if (IsChannelWritten(psDest, 3)) {
        ARG sOne = HwConstArg(psState, FLOAT_ONE);
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &asDest[3], &sOne);
    }
    // The modifiers are applied at the end, when no step reads the registers back any more. There
    // is no model instruction, so the additions are unconditional.
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++)
        if (IsChannelWritten(psDest, uChan))
            ApplyDestModifiers(psState, psBlock, &asDest[uChan], psDest, NULL, uChan);
}

void ConvertUNPACKF32FXD(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                         const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG asResult[VECTOR_LENGTH];
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        ARG sSrc;
        ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &sSrc, false, NULL,
                             false);
        // Converts signed 16.16 fixed point. The low half is unpacked as an unsigned, scaled
        // fraction and the high half as a signed integer, and the two are added: 0x00018000 gives
        // about 0.5 + 1 = 1.5, and 0xFFFF8000 gives about 0.5 - 1 = -0.5.
        ARG sFraction = MakeNewTempArg(psState), sWhole = MakeNewTempArg(psState);
        asResult[uChan] = MakeNewTempArg(psState);
        INST *apsInst[3];
        apsInst[0] =
            EmitUnpack(psState, psBlock, &sFraction, &sSrc, UF_PCK_FORMAT_U1616, 0, true, false);
        apsInst[1] =
            EmitUnpack(psState, psBlock, &sWhole, &sSrc, UF_PCK_FORMAT_S1616, 1, false, false);
        apsInst[2] = EmitInst2Src(psState, psBlock, NULL, NULL, IFADD, &asResult[uChan], &sFraction,
                                  &sWhole);
        // All three instructions take the channel's predicate, and so does the final move. A
        // temporary left unwritten by a predicate that is off is then not copied either.
        for (INST *psInst : apsInst)
            SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
        ApplyDestModifiers(psState, psBlock, &asResult[uChan], psDest, apsInst[2], uChan);
    }
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++)
        if (IsChannelWritten(psDest, uChan))
            EmitPredicatedMoveToDest(psState, psCtx, psDest, psInputInst->uPredicate, uChan,
                                     &asResult[uChan], false);
}

void ConvertATANHP(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                   const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        ARG sSrc, sDest;
        SOURCE_MODIFIER sMod;
        ConvertSourceChannel(psState, psCtx->psBlock, &psInputInst->asSrc[0], uChan, &sSrc, true,
                             &sMod, true);
        ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
        INST *psAtan = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IFATAN_HP, &sDest, &sSrc);
        // The modifier is copied directly into the instruction, without the fallback of
        // ApplySourceModifiers, so the opcode has to provide a slot, and the assertion checks
        // that.
        SOURCE_MODIFIER *psSrcMod = GetSourceModifier(psState, psAtan, 0);
        QLU_ASSERT(psState, psSrcMod != NULL);
        *psSrcMod = sMod;
        ApplyDestModifiers(psState, psCtx->psBlock, &sDest, psDest, psAtan, uChan);
    }
}

void ConvertDEPTHF(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                   const UNIFLEX_INPUT_INST *psInputInst)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    QLU_ASSERT(psState, psInputInst->uPredicate == UF_PRED_NONE);
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    PIXEL_OUTPUT_STATE *psPSIConv = psPS->psOutputs;
    // Depth feedback may be given once per program and only while feedback is still permitted. The
    // flags that are checked here are set by this same function, so a second DEPTHF fails at this
    // point.
    QLU_ASSERT(psState, !psPSIConv->bEarlyDepthFeedback);
    psPSIConv->bEarlyDepthFeedback = 1;
    QLU_ASSERT(psState, !psPS->bInhibitFeedback);
    ARG sDepth;
    ConvertIntSourceChannel(psState, psCtx->psBlock, &psInputInst->asSrc[0], 0, &sDepth,
                            psInputInst->asSrc[0].eFormat);
    EmitPixelFeedback(psState, psCtx->psBlock, false, NULL, false, NULL, true, &sDepth);
    /* The pixel outputs record depth feedback as a written depth. */
    if (psPSIConv->bDepthWritten)
        QLU_ABORT(psState, UF_ERR_INTERNAL,
                  "(psState->uFlags & QLU_FLAGS_DEPTHFEEDBACKPRESENT) == 0");
    psPSIConv->bDepthWritten = 1;
    // Set after the feedback has been emitted. From now on EmitDiscard copies this flag into its
    // own feedback instructions, so discards before and after this point differ.
    psPS->bInhibitFeedback = 1;
}

void ConvertBroadcast(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                      const UNIFLEX_INPUT_INST *psInputInst)
{
    bool bSafe = psInputInst->eOpCode == UFOP_BROADCAST_SAFE;
    if (bSafe)
        QLU_ASSERT(psState, psInputInst->asSrc[2].eType == UFREG_TYPE_IMMEDIATE);
    // The number of the running instance, read once ahead of the loop and compared with the
    // requested lane for each channel.
    ARG sInstance;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, SPECIAL_REG_INSTANCE_NUMBER,
                               PROGRAM_MAIN, &sInstance, false);
    ARG asTemp[VECTOR_LENGTH];
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(&psInputInst->sDest, uChan))
            continue;
        CODEBLOCK *psBlock = psCtx->psBlock;
        ARG sLane, sPred, sValue;
        ConvertIntSourceChannel(psState, psBlock, &psInputInst->asSrc[1], uChan, &sLane,
                                psInputInst->asSrc[1].eFormat);
        // The predicate is true on the instance whose number equals source 1. That instance
        // supplies the value, which the broadcast then gives to the others.
        EmitTestToNewPredicate(psState, psBlock, NULL, NULL, &sPred, IUCOMP32, TEST_TYPE_EQ,
                               &sInstance, &sLane);
        ConvertIntSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &sValue,
                                psInputInst->asSrc[0].eFormat);
        asTemp[uChan] = MakeNewTempArg(psState);
        // The variant with a limit takes it from source 2 as an immediate, which is why the kind
        // of that source was asserted at the start.
        if (bSafe) {
            ARG sLimit = ImmArg(psState, psInputInst->asSrc[2].uNum);
            EmitInst3Src(psState, psBlock, NULL, NULL, IBROADCAST_SAFE, &asTemp[uChan], &sValue,
                         &sPred, &sLimit);
        } else {
            EmitInst2Src(psState, psBlock, NULL, NULL, IBROADCAST, &asTemp[uChan], &sValue, &sPred);
        }
    }
    // The results are moved only after the last channel has been computed, so the destination may
    // be the register that holds the value or the lane numbers.
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++)
        if (IsChannelWritten(&psInputInst->sDest, uChan))
            EmitPredicatedMoveToDest(psState, psCtx, &psInputInst->sDest, psInputInst->uPredicate,
                                     uChan, &asTemp[uChan], false);
}

} // namespace

void ConvertSAVEMASK(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    uint32_t uMode = psInputInst->asSrc[0].uNum;
    const uint32_t SAVEMASK_MODE_PAIR = 3, SAVEMASK_MODE_TWO_SOURCE = 4,
                   SAVEMASK_MODE_RENDER_TARGET = 5;
    // Mode 3 delivers two different registers, one each in X and Y, so exactly those two channels
    // must be written. The mode comes from the register number of source 0.
    if (uMode == SAVEMASK_MODE_PAIR && psDest->u.byMask != 0x3)
        QLU_ABORT(psState, UF_ERR_GENERIC, "SAVEMASK dest should be .xy");
    // After this check the default case below can stand for mode 5 alone.
    if (uMode > SAVEMASK_MODE_RENDER_TARGET)
        QLU_ABORT(psState, UF_ERR_GENERIC, "Invalid savemask mode");
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        uint32_t uReg;
        switch (uMode) {
        case 0:
            uReg = SPECIAL_REG_SAMPLE_MASK;
            break;
        case 1:
            uReg = SPECIAL_REG_COVERAGE_MASK;
            break;
        case 2:
            uReg = SPECIAL_REG_MASK_2;
            break;
        case SAVEMASK_MODE_PAIR:
            uReg = uChan == 0 ? SPECIAL_REG_MASK_3_X : SPECIAL_REG_MASK_3_Y;
            break;
        case SAVEMASK_MODE_TWO_SOURCE:
            // In this mode X has a register of its own and all the other written channels read the
            // second one, so a mask beyond XY repeats that value.
            uReg = uChan == 0 ? SPECIAL_REG_MASK_4_X : SPECIAL_REG_MASK_4_OTHER;
            break;
        default:
            // Mode 5 depends on how the program is compiled: it reads the register of mode 0 for a
            // multisampled render target and that of mode 1 otherwise.
            uReg = (psState->uCompilerFlags & UF_MSAA_RT) != 0 ? SPECIAL_REG_SAMPLE_MASK
                                                               : SPECIAL_REG_COVERAGE_MASK;
            break;
        }
        ARG sSpecial, sDest;
        GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, uReg, PROGRAM_MAIN,
                                   &sSpecial, false);
        ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
        if (uMode == SAVEMASK_MODE_TWO_SOURCE) {
            // The move for this mode takes two sources. The second is marked unused right after
            // creation, as the instruction is built with NULL in its place.
            INST *psMove = EmitInst2Src(psState, psCtx->psBlock, NULL, NULL, IMOVSPECIAL2, &sDest,
                                        &sSpecial, NULL);
            SetSrcUnused(psState, psMove, 1);
        } else
            EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, &sSpecial);
    }
}

void ConvertBitwiseInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_INPUT_INST *psInputInst)
{
    // Bit operations have no float meaning, so scale and saturation are refused on the
    // destination, and the loop below refuses all modifiers on the sources.
    QLU_ASSERT(psState, psInputInst->sDest.byMod == 0);
    UF_REGFORMAT eSrcFormat = psInputInst->asSrc[0].eFormat;
    // The width of source 0 matters only for the arithmetic shift and the rotate. As an 8-bit
    // value 0x80 shifted right by one must give 0xC0, while a 32-bit shift sees a positive number
    // and gives 0x40. The rotate likewise wraps at the value's own top bit.
    bool b8 = eSrcFormat == UF_REGFORMAT_I8_UN || eSrcFormat == UF_REGFORMAT_U8_UN;
    bool b16 = eSrcFormat == UF_REGFORMAT_I16 || eSrcFormat == UF_REGFORMAT_U16;
    uint32_t eOpcode;
    switch (psInputInst->eOpCode) {
    case UFOP_AND:
        eOpcode = IAND;
        break;
    case UFOP_OR:
        eOpcode = IOR;
        break;
    case UFOP_XOR:
        eOpcode = IXOR;
        break;
    case UFOP_NOT:
        eOpcode = INOT;
        break;
    case UFOP_SHL:
        eOpcode = ISHL;
        break;
    case UFOP_SHR:
        eOpcode = ISHR;
        break;
    case UFOP_ASR:
        eOpcode = b8 ? IASR8 : b16 ? IASR16 : IASR;
        break;
    case UFOP_ROL:
        eOpcode = b8 ? IROL8 : b16 ? IROL16 : IROL32;
        break;
    case UFOP_LASTSETBIT:
        eOpcode = ILASTSETBIT;
        break;
    case UFOP_LASTSETBIT_S:
        eOpcode = ILASTSETBIT_S;
        break;
    case UFOP_LASTSETBIT_D3D:
        eOpcode = ILASTSETBIT_FROM_MSB;
        break;
    case UFOP_COUNTBITS:
        eOpcode = ICOUNTBITS;
        break;
    case UFOP_BITREV:
        eOpcode = IREV;
        break;
    case UFOP_BIT_INTERLEAVE:
        eOpcode = IBITINTERLEAVE;
        break;
    case UFOP_BFI:
        eOpcode = IBFI;
        break;
    // The GLSL forms of the bit-field extracts use the same instructions as the plain ones.
    case UFOP_UBFE:
    case UFOP_UBFE_GLSL:
        eOpcode = IUBFE;
        break;
    case UFOP_IBFE:
    case UFOP_IBFE_GLSL:
        eOpcode = IIBFE;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a bitwise opcode");
    }
    uint32_t uNumSrcs = g_asInputInstDesc[psInputInst->eOpCode].uNumSrcArgs;
    CHANNEL_WRITER sWriter;
    InitChannelWriter(&sWriter, psInputInst, InputInstDestOverlapsSource(psInputInst));
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(&psInputInst->sDest, uChan))
            continue;
        INST *psInst = AllocInst(psState, NULL);
        SetOpcode(psState, psInst, eOpcode);
        for (uint32_t uSrc = 0; uSrc < uNumSrcs; uSrc++) {
            const UNIFLEX_REGISTER *psSrc = &psInputInst->asSrc[uSrc];
            QLU_ASSERT(psState, psInputInst->asSrc[uSrc].byMod == 0);
            QLU_ASSERT(psState, uSrc < GetArgumentCount(psInst));
            ARG sValue;
            ConvertIntSourceChannel(psState, psCtx->psBlock, psSrc, uChan, &sValue, psSrc->eFormat);
            SetSrcFromArg(psState, psInst, uSrc, &sValue);
        }
        ARG sDest;
        // The destination is asked for after all sources of the channel have been read. With an
        // overlap it is a temporary, and the program register is written in FinishChannelWrites.
        GetChannelDest(psState, psCtx, &sWriter, uChan, &sDest);
        SetDestFromArg(psState, psInst, 0, &sDest);
        SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
        AppendInst(psState, psCtx->psBlock, psInst);
    }
    FinishChannelWrites(psState, psCtx, &sWriter);
}

void ConvertMOVCB(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psConstSrc = &psInputInst->asSrc[0];
    QLU_ASSERT(psState, psConstSrc->eType == UFREG_TYPE_CONST);
    UNIFLEX_REGISTER sIndexSrc = psInputInst->asSrc[1];
    // The index of the buffer is an integer, so modifier bits are removed before it is read. One
    // index, from slot 0, selects the buffer for all channels.
    sIndexSrc.byMod = 0;
    ARG sIndex;
    ConvertSourceChannel(psState, psCtx->psBlock, &sIndexSrc, 0, &sIndex, false, NULL, false);
    UNIFLEX_RANGE sRange;
    // The constant's buffer must belong to a declared range, because a buffer chosen at run time
    // is addressed relative to the start of that range.
    bool bRet = FindConstRangeForStaticIndex(psState, psConstSrc->uArrayTag, &sRange);
    QLU_ASSERT(psState, bRet);
    uint32_t uRangeStart = sRange.uRangeStart;
    ARG sBuffer = sIndex;
    // Converts the index from counting from the named buffer to counting from the start of the
    // range, which is what LoadConstantChannel expects. With a range starting at buffer 4, a
    // constant in buffer 6 and index 1, the argument becomes 1 + 2 = 3, meaning buffer 7.
    if (psConstSrc->uArrayTag != uRangeStart) {
        ARG sOffset = ImmArg(psState, psConstSrc->uArrayTag - uRangeStart);
        sBuffer = MakeNewTempArg(psState);
        EmitInst2Src(psState, psCtx->psBlock, NULL, NULL, IUADD32, &sBuffer, &sIndex, &sOffset);
    }
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(&psInputInst->sDest, uChan))
            continue;
        ARG sValue, sDest;
        // LoadConstantChannel expects a register channel, so the swizzle is resolved here. Each
        // channel is a load of its own from the same buffer argument.
        LoadConstantChannel(psState, psCtx->psBlock, psConstSrc,
                            UFREG_SWIZ_SELECT(psConstSrc->u.uSwiz, uChan), &sBuffer, &sValue);
        ConvertDestChannel(psState, psCtx, &psInputInst->sDest, uChan, &sDest);
        EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, &sValue);
    }
}

void MoveSampleResults(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                       const UNIFLEX_INPUT_INST *psInputInst)
{
    uint32_t uFirst;
    // The sampling code may end in another block than it began in, so the context takes over the
    // returned block before the results are moved. The results lie in consecutive temporaries from
    // uFirst on.
    psCtx->psBlock = ConvertSampleInst(psState, psCtx, psCtx->psBlock, psInputInst, &uFirst);
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    auto Temp = [&](uint32_t uOffset) {
        return MakeArg(psState, QLU_REGTYPE_TEMP, uFirst + uOffset);
    };
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(psDest, uChan))
            continue;
        ARG sDest;
        ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
        INST *psInst;
        // For an ordinary sample, temporary number n holds channel n. The level-of-detail query
        // has its results further on: X is the sum of temporaries 3 and 5, Y the sum of 4 and 6,
        // and Z and W are filled with zero.
        if (psInputInst->eOpCode != UFOP_LDLOD) {
            ARG sValue = Temp(uChan);
            psInst = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, &sValue);
        } else if (uChan < 2) {
            /* The level of detail: the two halves of each result add up. */
            ARG sA = Temp(3 + uChan), sB = Temp(5 + uChan);
            psInst = EmitInst2Src(psState, psCtx->psBlock, NULL, NULL, IFADD, &sDest, &sA, &sB);
        } else {
            ARG sZero = ImmArg(psState, 0);
            psInst = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, &sZero);
        }
        SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
        ApplyDestModifiers(psState, psCtx->psBlock, &sDest, psDest, psInst, uChan);
    }
    const uint32_t SAMPLE_FLAG2_EXTRA_RESULT = 0x1u, EXTRA_RESULT_CHANNEL = 4u;
    // A fifth result can be requested by a flag. It has no bit in the write mask, so it is moved
    // outside the loop, from temporary 4 to destination channel 4.
    if ((psInputInst->uFlags2 & SAMPLE_FLAG2_EXTRA_RESULT) != 0) {
        ARG sDest, sValue = Temp(EXTRA_RESULT_CHANNEL);
        ConvertDestChannel(psState, psCtx, psDest, EXTRA_RESULT_CHANNEL, &sDest);
        INST *psMove = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, &sValue);
        SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, EXTRA_RESULT_CHANNEL);
    }
}

bool ConvertSharedFamilyInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                             const UNIFLEX_INPUT_INST *psInputInst)
{
    // Handles the opcodes whose conversion does not depend on the kind of instruction that
    // surrounds them. The result tells whether the instruction has been converted; on false
    // nothing has been emitted and the caller must go on with its own opcodes.
    switch (psInputInst->eOpCode) {
    case UFOP_CMP:
    case UFOP_MOVCBIT:
        ConvertCMPAndMOVCBIT(psState, psCtx, psInputInst);
        return true;
    case UFOP_AND:
    case UFOP_SHL:
    case UFOP_ASR:
    case UFOP_NOT:
    case UFOP_OR:
    case UFOP_SHR:
    case UFOP_XOR:
    case UFOP_ROL:
    case UFOP_LASTSETBIT:
    case UFOP_LASTSETBIT_S:
    case UFOP_LASTSETBIT_D3D:
    case UFOP_COUNTBITS:
    case UFOP_BITREV:
    case UFOP_BIT_INTERLEAVE:
    case UFOP_BFI:
    case UFOP_UBFE:
    case UFOP_IBFE:
    case UFOP_UBFE_GLSL:
    case UFOP_IBFE_GLSL:
        ConvertBitwiseInst(psState, psCtx, psInputInst);
        return true;
    case UFOP_TEXDIM:
    case UFOP_IMAGEDIM:
        ConvertTextureDimensions(psState, psCtx, psInputInst);
        return true;
    case UFOP_IMAGELEVELS:
    case UFOP_IMAGEFMT:
    case UFOP_IMAGESAMPLES:
        ConvertImageStateQuery(psState, psCtx, psInputInst);
        return true;
    case UFOP_SAMPLERMINMAXEN:
        ConvertSamplerMinMaxQuery(psState, psCtx, psInputInst);
        return true;
    case UFOP_KPLT:
    case UFOP_KPLE:
    case UFOP_KPNZBIT:
    case UFOP_KILLP:
        /* Discards come by the format of the value they test. */
        ConvertDiscard(psState, psCtx, psInputInst);
        return true;
    case UFOP_SETP:
        ConvertSETP(psState, psCtx, psInputInst);
        return true;
    case UFOP_MOVCB:
        ConvertMOVCB(psState, psCtx, psInputInst);
        return true;
    case UFOP_MOVVI:
        ConvertMOVVI(psState, psCtx, psInputInst);
        return true;
    case UFOP_GETVIBASE:
        ConvertGETVIBASE(psState, psCtx, psInputInst);
        return true;
    case UFOP_LOADVI:
        ConvertLOADVI(psState, psCtx, psInputInst);
        return true;
    case UFOP_SAVEMASK:
        ConvertSAVEMASK(psState, psCtx, psInputInst);
        return true;
    case UFOP_GETICP:
    case UFOP_GETOCP:
        ConvertGETICP(psState, psCtx, psInputInst);
        return true;
    case UFOP_GETICPBASE:
    case UFOP_GETOCPBASE:
        ConvertGETICPBASE(psState, psCtx, psInputInst);
        return true;
    case UFOP_GETICP2:
    case UFOP_GETOCP2:
        ConvertGETICP2(psState, psCtx, psInputInst);
        return true;
    case UFOP_SHR64:
    case UFOP_SHL64:
    case UFOP_ASR64:
        ConvertShift64(psState, psCtx, psInputInst);
        return true;
    case UFOP_FTB64:
        ConvertFTB64(psState, psCtx, psInputInst);
        return true;
    case UFOP_ROL64:
        ConvertROL64(psState, psCtx, psInputInst);
        return true;
    default:
        // The sampling opcodes are recognised by their position in the enumeration. A new opcode
        // placed between these two would be converted as a sample unless it gets a case above.
        if (psInputInst->eOpCode >= UFOP_LD && psInputInst->eOpCode <= UFOP_LDC_MIN_LOD) {
            MoveSampleResults(psState, psCtx, psInputInst);
            return true;
        }
        return false;
    }
}

void ConvertInputInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                      const UNIFLEX_INPUT_INST *psInputInst)
{
    // Entry point for float and general instructions. The shared families are tried first, so an
    // opcode listed there never reaches this switch, and an opcode known to neither aborts.
    if (ConvertSharedFamilyInst(psState, psCtx, psInputInst))
        return;
    switch (psInputInst->eOpCode) {
    case UFOP_ADD:
    case UFOP_MUL:
    case UFOP_MAD:
    case UFOP_RECIP:
    case UFOP_RSQRT:
    case UFOP_EXP:
    case UFOP_LOG:
    case UFOP_FLR:
    case UFOP_TRC:
    case UFOP_RND:
    case UFOP_CEIL:
    case UFOP_POW:
    case UFOP_MIN:
    case UFOP_MAX:
    case UFOP_SIN:
    case UFOP_COS:
    case UFOP_SINMP:
    case UFOP_COSMP:
    case UFOP_SINHP:
    case UFOP_COSHP:
    case UFOP_DSX_COARSE:
    case UFOP_DSY_COARSE:
    case UFOP_DSX_FINE:
    case UFOP_DSY_FINE:
    case UFOP_DSX_FASTEST:
    case UFOP_DSY_FASTEST:
    case UFOP_SETBEQ:
    case UFOP_SETBGE:
    case UFOP_SETBLT:
    case UFOP_SETBNE:
    case UFOP_SETBGT:
    case UFOP_SETBLE:
    case UFOP_SETBINF:
    case UFOP_SETBNAN:
    case UFOP_SQRT:
    case UFOP_GCMP:
    case UFOP_GEXP:
    case UFOP_SETANYINSTANCESTRUE:
    case UFOP_SETALLINSTANCESTRUE:
    case UFOP_SETALLINSTANCESEQUAL:
    case UFOP_BROADCAST_FIRST:
    case UFOP_LOGHP:
    case UFOP_UNINIT:
        ConvertFloatALUInst(psState, psCtx, psInputInst);
        return;
    case UFOP_DOT2ADD:
    case UFOP_DOT3:
    case UFOP_DOT4:
        ConvertDotProduct(psState, psCtx, psInputInst);
        return;
    // This dot product works on integers and so leaves the float path for the integer converter,
    // unlike the three before it.
    case UFOP_DOTU8:
        ConvertIntegerInst(psState, psCtx, psInputInst);
        return;
    case UFOP_FRC:
        ConvertFRC(psState, psCtx, psInputInst);
        return;
    case UFOP_NRM:
        ConvertNRM(psState, psCtx, psInputInst);
        return;
    case UFOP_SINCOS:
        ConvertSINCOS(psState, psCtx, psInputInst);
        return;
    case UFOP_SINCOS2:
        ConvertSINCOS2(psState, psCtx, psInputInst);
        return;
    case UFOP_EVALVARYING_SAMPLE:
    case UFOP_EVALVARYING_SNAPPED:
    case UFOP_EVALVARYING_ATOFFSET:
        ConvertEvalVarying(psState, psCtx, psInputInst);
        return;
    case UFOP_EVALVARYING_CENTROID:
        ConvertEvalVaryingCentroid(psState, psCtx, psInputInst);
        return;
    case UFOP_BROADCAST:
    case UFOP_BROADCAST_SAFE:
        ConvertBroadcast(psState, psCtx, psInputInst);
        return;
    case UFOP_NOP:
        return;
    // Moves are not sent to ConvertFloatALUInst directly, because source and destination formats
    // may differ. ConvertFormatMove forwards them there when no conversion is needed.
    case UFOP_MOV:
    case UFOP_MOV_RTE:
        ConvertFormatMove(psState, psCtx, psInputInst);
        return;
    case UFOP_MOVA_RNE:
        ConvertMOVA_RNE(psState, psCtx, psInputInst);
        return;
    case UFOP_LOGP:
        ConvertLOGP(psState, psCtx, psInputInst);
        return;
    case UFOP_UNPACKF32FXD:
        ConvertUNPACKF32FXD(psState, psCtx, psInputInst);
        return;
    case UFOP_ATANHP:
        ConvertATANHP(psState, psCtx, psInputInst);
        return;
    case UFOP_SETOCP:
    case UFOP_SETOCP2:
        ConvertSETOCP(psState, psCtx, psInputInst);
        return;
    case UFOP_PIXEL_BLEND:
        ConvertPixelBlend(psState, psCtx, psInputInst);
        return;
    case UFOP_DEPTHF:
        ConvertDEPTHF(psState, psCtx, psInputInst);
        return;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an opcode with a float or general conversion");
    }
}

/* ---- 64-bit shifts, rotate and bit search ---- */

uint32_t MaskToChannel(COMPILER_STATE *psState, uint32_t uMask)
{
    // The 64-bit operations write each half of the result to exactly one channel. An empty mask or
    // one with several bits has no single answer and aborts.
    switch (uMask) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a write mask of one channel");
    }
}

namespace {

ARG ConstArg(COMPILER_STATE *psState, uint32_t uValue)
{
    ARG sArg;
    InitArg(&sArg);
    MakeConstArg(psState, uValue, &sArg);
    return sArg;
}

/* Channel X of sources 0, 1 and 2 of a 64-bit bit operation. */
void Read64BitOperands(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_INPUT_INST *psSrc,
                       uint32_t uCount, ARG *asArg)
{
    // The operands are whole words: source 0 is the low half of the value, source 1 the high half,
    // and source 2, where present, the shift amount. They are read as integers in their own
    // formats, and modifiers on the destination are refused.
    QLU_ASSERT(psState, psSrc->sDest.byMod == 0);
    for (uint32_t uArg = 0; uArg < uCount; uArg++)
        ConvertIntSourceChannel(psState, psBlock, &psSrc->asSrc[uArg], 0, &asArg[uArg],
                                psSrc->asSrc[uArg].eFormat);
}

/* out = 31 - S, as the integer conversion adds 31 and S negated. */
ARG EmitThirtyOneMinus(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psAmount)
{
    // The result is used as a shift amount, of which the low five bits count. For an amount of 40
    // it is -9, whose low five bits are 23, the same as 31 - 8. Amounts of 32 and more therefore
    // need no reduction first.
    const uint32_t MAX_WORD_SHIFT = 31;
    ARG asSrc[2] = {ConstArg(psState, MAX_WORD_SHIFT), *psAmount};
    SOURCE_MODIFIER asMod[2];
    memset(asMod, 0, sizeof(asMod));
    asMod[1].bNegate = 1;
    ARG sOut = MakeNewTempArg(psState);
    EmitInt32ArithInst(psState, psBlock, UFOP_ADD, &sOut, NULL, 0, NULL, asSrc, asMod, true, false);
    return sOut;
}

ARG EmitBinary(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, uint32_t eOpcode,
               const ARG *psA, const ARG *psB)
{
    ARG sOut = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, NULL, psBefore, eOpcode, &sOut, psA, psB);
    return sOut;
}

/* dest = (B5 test 0) ? A : B, under the destination channel's predicate. */
void EmitWordSelect(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                    const UNIFLEX_INPUT_INST *psPredInst, const UNIFLEX_REGISTER *psDestReg,
                    const ARG *psDest, const ARG *psB5, uint32_t eTest, const ARG *psA,
                    const ARG *psB)
{
    INST *psSel =
        EmitTestInst(psState, psBlock, NULL, psBefore, IMOVC_I32, psDest, psB5, psA, psB, eTest);
    // Callers that have no program instruction pass NULL, and then the select is unconditional and
    // the destination register is not looked at.
    if (psPredInst != NULL)
        SetInstPredicateFromInput(psState, psSel, psPredInst->uPredicate,
                                  MaskToChannel(psState, psDestReg->u.byMask));
}

} // namespace

void EmitShift64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                 const UNIFLEX_INPUT_INST *psPredInst, uint32_t eMainOpcode, uint32_t eCrossOpcode,
                 const ARG *psLowDest, const ARG *psHighDest, const ARG *psLow, const ARG *psHigh,
                 const ARG *psAmount)
{
    const uint32_t WORD_CROSSING_BIT = 32;
    ARG sCross = ConstArg(psState, WORD_CROSSING_BIT);
    // Bit 5 of the amount tells whether the shift crosses a whole word. The result is computed for
    // the low five bits alone, and this bit then decides which word goes where. Amounts from 0 to
    // 63 are covered this way without a branch.
    ARG sB5 = EmitBinary(psState, psBlock, psBefore, IAND, psAmount, &sCross);
    const UNIFLEX_REGISTER *psLowReg = psPredInst != NULL ? &psPredInst->sDest : NULL;
    const UNIFLEX_REGISTER *psHighReg = psPredInst != NULL ? &psPredInst->sDest2 : NULL;
    ARG sZero = ConstArg(psState, 0);
    if (eMainOpcode == ISHL) {
        QLU_ASSERT(psState, eCrossOpcode == ISHR);
        /* L x 2^s gives the low word and the bits shifted out; H x 2^s + them the high word. */
        ARG sOne = ConstArg(psState, 1);
        // Multiplying by 2^s gives the shifted word and the bits it loses in one instruction. For
        // low 0x80000001, high 1 and amount 4 the factor is 16: the product has low word 0x10 and
        // carry 8, and the high word becomes 1 * 16 + 8 = 0x18.
        ARG sM = EmitBinary(psState, psBlock, psBefore, ISHL, &sOne, psAmount);
        ARG sP = MakeNewTempArg(psState), sC = MakeNewTempArg(psState);
        INST *psMul = AllocInst(psState, NULL);
        SetOpcodeAndDestCount(psState, psMul, IUMUL32, 2);
        SetDestFromArg(psState, psMul, 0, &sP);
        SetDestFromArg(psState, psMul, 1, &sC);
        SetSrcFromArg(psState, psMul, 0, psLow);
        SetSrcFromArg(psState, psMul, 1, &sM);
        InsertInstBefore(psState, psBlock, psMul, psBefore);
        ARG sShortHigh = MakeNewTempArg(psState);
        EmitInst3Src(psState, psBlock, NULL, psBefore, IUMAD32, &sShortHigh, psHigh, &sM, &sC);
        // From 32 on the low word is zero and the high word is the shifted low word: an amount of
        // 36 moves it by 4. The selects come last and read only temporaries and constants, so the
        // destinations may be the same registers as the sources.
        EmitWordSelect(psState, psBlock, psBefore, psPredInst, psLowReg, psLowDest, &sB5,
                       TEST_TYPE_EQ, &sP, &sZero);
        EmitWordSelect(psState, psBlock, psBefore, psPredInst, psHighReg, psHighDest, &sB5,
                       TEST_TYPE_EQ, &sShortHigh, &sP);
        return;
    }
    QLU_ASSERT(psState, (eMainOpcode == ISHR || eMainOpcode == IASR) && eCrossOpcode == ISHL);
    /* Across the boundary by 31 - S and then 1, so that S = 0 moves nothing. */
    ARG sOne = ConstArg(psState, 1);
    // For amounts below 32 the low word is its own remainder joined with the low bits of the high
    // word, moved up by 32 - s. A single shift by 32 at s = 0 would count as a shift by 0 and mix
    // the high word in; the two steps push all of it out instead.
    ARG sLowPart = EmitBinary(psState, psBlock, psBefore, ISHR, psLow, psAmount);
    ARG sInverse = EmitThirtyOneMinus(psState, psBlock, psAmount);
    ARG sCrossed = EmitBinary(psState, psBlock, psBefore, ISHL, psHigh, &sInverse);
    sCrossed = EmitBinary(psState, psBlock, psBefore, ISHL, &sCrossed, &sOne);
    ARG sR = EmitBinary(psState, psBlock, psBefore, IOR, &sLowPart, &sCrossed);
    // The high word on its own, shifted with the main opcode so that an arithmetic shift brings in
    // the sign. It is the high result below 32 and the low result from 32 on.
    ARG sZ = EmitBinary(psState, psBlock, psBefore, eMainOpcode, psHigh, psAmount);
    ARG sE = sZero;
    // The word that fills the high half from 32 on. A logical shift fills with zero; an arithmetic
    // one fills with the sign, which is all ones when the high word is negative and zero
    // otherwise.
    if (eMainOpcode == IASR) {
        ARG sOnes = ConstArg(psState, 0xFFFFFFFFu);
        sE = MakeNewTempArg(psState);
        EmitTestInst(psState, psBlock, NULL, psBefore, IMOVC_I32, &sE, psHigh, &sZero, &sOnes,
                     TEST_TYPE_GE);
    }
    // With bit 5 set, the low word takes the shifted high word and the high word takes the fill.
    // For a logical shift of high word 0x80000000 by 36 that gives 0x08000000 below and 0 above.
    EmitWordSelect(psState, psBlock, psBefore, psPredInst, psLowReg, psLowDest, &sB5, TEST_TYPE_NEQ,
                   &sZ, &sR);
    EmitWordSelect(psState, psBlock, psBefore, psPredInst, psHighReg, psHighDest, &sB5,
                   TEST_TYPE_NEQ, &sE, &sZ);
}

void ConvertShift64(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInputInst)
{
    uint32_t eMain, eCross;
    switch (psInputInst->eOpCode) {
    case UFOP_SHR64:
        eMain = ISHR, eCross = ISHL;
        break;
    case UFOP_SHL64:
        eMain = ISHL, eCross = ISHR;
        break;
    case UFOP_ASR64:
        eMain = IASR, eCross = ISHL;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a 64-bit shift opcode");
    }
    ARG asSrc[3], sLowDest, sHighDest;
    // The operands are read before the destinations are converted. sDest receives the low half and
    // sDest2 the high half, each in the one channel its mask names and under that channel's
    // predicate.
    Read64BitOperands(psState, psCtx->psBlock, psInputInst, 3, asSrc);
    ConvertDestChannel(psState, psCtx, &psInputInst->sDest,
                       MaskToChannel(psState, psInputInst->sDest.u.byMask), &sLowDest);
    ConvertDestChannel(psState, psCtx, &psInputInst->sDest2,
                       MaskToChannel(psState, psInputInst->sDest2.u.byMask), &sHighDest);
    EmitShift64(psState, psCtx->psBlock, NULL, psInputInst, eMain, eCross, &sLowDest, &sHighDest,
                &asSrc[0], &asSrc[1], &asSrc[2]);
}

void ConvertROL64(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psInputInst)
{
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG asSrc[3], sLowDest, sHighDest;
    Read64BitOperands(psState, psBlock, psInputInst, 3, asSrc);
    const ARG *psL = &asSrc[0], *psH = &asSrc[1], *psS = &asSrc[2];
    ConvertDestChannel(psState, psCtx, &psInputInst->sDest,
                       MaskToChannel(psState, psInputInst->sDest.u.byMask), &sLowDest);
    ConvertDestChannel(psState, psCtx, &psInputInst->sDest2,
                       MaskToChannel(psState, psInputInst->sDest2.u.byMask), &sHighDest);
    const uint32_t WORD_CROSSING_BIT = 32;
    ARG sCross = ConstArg(psState, WORD_CROSSING_BIT), sOne = ConstArg(psState, 1);
    ARG sB5 = EmitBinary(psState, psBlock, NULL, IAND, psS, &sCross);
    // The distance for the bits that move across, used together with a further shift by one. As in
    // the shifts, this keeps an amount of 0 from bringing in the other word unchanged.
    ARG sT = EmitThirtyOneMinus(psState, psBlock, psS);
    /* Each word shifted up, with the other's top bits brought in below. */
    auto Rotated = [&](const ARG *psUp, const ARG *psIn) {
        ARG sUp = EmitBinary(psState, psBlock, NULL, ISHL, psUp, psS);
        ARG sIn = EmitBinary(psState, psBlock, NULL, ISHR, psIn, &sT);
        sIn = EmitBinary(psState, psBlock, NULL, ISHR, &sIn, &sOne);
        return EmitBinary(psState, psBlock, NULL, IOR, &sUp, &sIn);
    };
    // sA is the low word for amounts below 32 and sB the high word. With low 0x80000000, high 0
    // and amount 1, sA is 0 and sB is 1, because the top bit has moved into the high word.
    ARG sA = Rotated(psL, psH), sB = Rotated(psH, psL);
    // Rotating by 32 exchanges the two words, so from 32 on the same pair is used the other way
    // round. In the example above an amount of 33 gives low 1 and high 0.
    EmitWordSelect(psState, psBlock, NULL, psInputInst, &psInputInst->sDest, &sLowDest, &sB5,
                   TEST_TYPE_NEQ, &sB, &sA);
    EmitWordSelect(psState, psBlock, NULL, psInputInst, &psInputInst->sDest2, &sHighDest, &sB5,
                   TEST_TYPE_NEQ, &sA, &sB);
}

void EmitFindTopBit64(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                      const ARG *psDest, const ARG *psLow, const ARG *psHigh)
{
    const uint32_t HIGH_WORD_BITS = 32;
    // Both words are searched, and the outcome is chosen afterwards without a branch. A set bit in
    // the high word counts from 32, so 32 is added to its position.
    ARG sTL = MakeNewTempArg(psState), sTH = MakeNewTempArg(psState);
    EmitInst1Src(psState, psBlock, NULL, psBefore, ILASTSETBIT, &sTL, psLow);
    EmitInst1Src(psState, psBlock, NULL, psBefore, ILASTSETBIT, &sTH, psHigh);
    ARG sThirtyTwo = ConstArg(psState, HIGH_WORD_BITS);
    ARG sTH32 = EmitBinary(psState, psBlock, psBefore, IUADD32, &sTH, &sThirtyTwo);
    // Any bit in the high word outranks the low word, so the test is whether the high word is
    // zero. If both words are zero, the result is whatever the search returns for the low word.
    EmitTestInst(psState, psBlock, NULL, psBefore, IMOVC_U32, psDest, psHigh, &sTH32, &sTL,
                 TEST_TYPE_NEQ);
}

void ConvertFTB64(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psInputInst)
{
    ARG asSrc[2], sDest;
    // Takes two sources, the low and the high word, since there is no amount. The result is a
    // single word in the one channel of the destination mask.
    Read64BitOperands(psState, psCtx->psBlock, psInputInst, 2, asSrc);
    ConvertDestChannel(psState, psCtx, &psInputInst->sDest,
                       MaskToChannel(psState, psInputInst->sDest.u.byMask), &sDest);
    EmitFindTopBit64(psState, psCtx->psBlock, NULL, &sDest, &asSrc[0], &asSrc[1]);
}
