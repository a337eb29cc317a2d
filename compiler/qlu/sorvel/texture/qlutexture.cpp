/*
 * Texture sampling conversion: one Uniflex sampling or gather instruction
 * becomes one intermediate sampling instruction (ISMP, ISMPBIAS,
 * ISMPREPLACE or ISMPGRAD by how it chooses its level of detail) with the
 * instructions that prepare its data arguments, and the builder every
 * texture pass uses to emit a sample. Gathers without native support are
 * built from four point samples; cube-map gradients go to face space
 * through one helper function per program.
 */
#include "texture/qlutexture.h"

#include <string.h>

#include <initializer_list>

#include "backend/backend.h"
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "frontend/uniflex_format.h"
#include "inst_mem.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "regalloc/regalloc.h"

namespace {

/* The third compiler-flag word asks for gathers that return one channel per instruction. */
const uint32_t UF3_GATHER4_CHANNEL_SELECT = 1u << 30;

/* Bits of UNIFLEX_INPUT_INST::uFlags and uFlags2 a sample reads. */
const uint32_t SAMPLE_FLAG_ACCESS_SHIFT = 0;
// Puts a memory barrier on image memory before the sample; ConvertSampleInst emits it ahead of the
// coordinate conversion and the sample itself.
const uint32_t SAMPLE_FLAG_FENCE_BEFORE = 1u << 2;
// Turns a plain sampling opcode into a comparison. The reference then comes from the coordinate
// vector instead of a source of its own, and UFOP_LDLOD ignores the flag.
const uint32_t SAMPLE_FLAG_FORCE_PCF = 1u << 3;
// First of four one-bit flags, bits 14 to 17. The lowest set bit wins and is stored as its index
// plus 1, so bit 15 gives policy 2 and no bit leaves 0.
const uint32_t SAMPLE_FLAG_CACHE_POLICY_SHIFT = 14;
const uint32_t SAMPLE_FLAG_PASS18 = 1u << 18;
const uint32_t SAMPLE_FLAG_LINEAR_FILTER = 1u << 26;
const uint32_t SAMPLE_FLAG_PASS30 = 1u << 30;
// Bit 0 of uFlags2, not of uFlags. It adds a fifth result behind the four channels, so register
// runs must be sized for it.
const uint32_t SAMPLE_FLAG2_EXTRA_RESULT = 1u << 0;
const uint32_t SAMPLE_FLAG2_REDUCTION_FILTER = 1u << 1;
/* The coordinates are in texels (UNIFLEX_REGISTER::byMod). */
const uint8_t SAMPLE_COORD_MOD_UNNORMALISED = 1u << 5;

// Immediates are passed as raw 32-bit patterns, so these are the IEEE single-precision encodings
// of the values in the names.
const uint32_t FLOAT_ZERO_BITS = 0x00000000u;
const uint32_t FLOAT_HALF_BITS = 0x3F000000u;
const uint32_t FLOAT_MINUS_HALF_BITS = 0xBF000000u;
const uint32_t FLOAT_255_BITS = 0x437F0000u;
const uint32_t FLOAT_MINUS_128_BITS = 0xC3000000u;
// 255/256, that is 0.99609375. Multiplying a byte normalised by 255 with it gives the byte divided
// by 256.
const uint32_t FLOAT_255_OVER_256_BITS = 0x3F7F0000u;

// Indexed by SAMPLE_PARAMS::eLODMode, so the order has to match the LOD_MODE values: none, bias,
// replace, gradients. EmitSampleInst asserts the range before indexing.
const uint32_t aeOpcodes[] = {ISMP, ISMPBIAS, ISMPREPLACE, ISMPGRAD};

// The value is taken as a bit pattern; a float operand must be given as its encoding, such as
// FLOAT_HALF_BITS, and not as a converted number.
ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

// Names a register that already has a number and reserves nothing. The number has to come from a
// run obtained with GetNextTempRegisters or handed in by the caller.
ARG Temp(COMPILER_STATE *psState, uint32_t uNumber)
{
    return MakeArg(psState, QLU_REGTYPE_TEMP, uNumber);
}

// Tells callers that a channel needs a float move, because the negate and absolute modifiers are
// applied there and a plain IMOV would copy the value without them.
bool HasNegOrAbs(const UNIFLEX_REGISTER *psSrc)
{
    return (psSrc->byMod & (UFREG_SOURCE_NEGATE | UFREG_SOURCE_ABS)) != 0;
}

// C10 counts as a float format here. Other code in this file tests for the integer formats with
// "greater than UF_REGFORMAT_C10", so the two tests depend on the order of the enumeration.
bool IsFloatFormat(UF_REGFORMAT eFormat)
{
    return eFormat == UF_REGFORMAT_F32 || eFormat == UF_REGFORMAT_F16 ||
           eFormat == UF_REGFORMAT_C10;
}

/* A channel as a float in a new temporary. */
ARG FloatChannelToTemp(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psSrc,
                       uint32_t uSlot)
{
    ARG sArg;
    EmitSourceMoveToTemp(psState, psBlock, psSrc, uSlot, &sArg);
    return sArg;
}

/* A channel copied into a new temporary: by IMOV, or by IFMOV where it carries a negate or
 * absolute modifier. */
ARG CopyChannelToTemp(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psSrc,
                      uint32_t uSlot)
{
    // The modifier must be applied while the value is copied, so this path goes through the float
    // move and leaves the integer-style copy for channels without modifiers.
    if (HasNegOrAbs(psSrc))
        return FloatChannelToTemp(psState, psBlock, psSrc, uSlot);
    ARG sValue, sTemp = MakeNewTempArg(psState);
    ConvertSourceChannel(psState, psBlock, psSrc, uSlot, &sValue, false, NULL, false);
    // The copy gives the caller a register of its own, even when the converted channel is an
    // operand that names some other register or a constant.
    EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sTemp, &sValue);
    return sTemp;
}

/* A channel read as an integer. */
ARG IntegerChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psSrc,
                   uint32_t uSlot)
{
    ARG sArg;
    // 16-bit integers are widened to 32 bits first, since the users of the result (array index,
    // offsets, coordinates, level) work on whole 32-bit registers.
    if (psSrc->eFormat == UF_REGFORMAT_I16 || psSrc->eFormat == UF_REGFORMAT_U16)
        ConvertSourceTo32Bit(psState, psBlock, psSrc, uSlot, &sArg);
    else
        ConvertSourceChannel(psState, psBlock, psSrc, uSlot, &sArg, false, NULL, false);
    return sArg;
}

// Writes to a fresh temporary on each call, so results can be chained as operands of later calls
// without overwriting an earlier value.
ARG EmitBinary(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode, const ARG *psA,
               const ARG *psB)
{
    ARG sDest = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, NULL, NULL, eOpcode, &sDest, psA, psB);
    return sDest;
}

ARG EmitUnary(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode, const ARG *psA)
{
    ARG sDest = MakeNewTempArg(psState);
    EmitInst1Src(psState, psBlock, NULL, NULL, eOpcode, &sDest, psA);
    return sDest;
}

// These opcodes carry their comparison reference in source 3, channel 3. That extra source also
// moves later ones along by one, which is why LDCB and LDCL have their level in source 4 and
// comparison gathers have their channel select in source 6.
bool IsComparisonOpcode(UFOP eOpcode)
{
    switch (eOpcode) {
    case UFOP_LDCB:
    case UFOP_LDCL:
    case UFOP_LDC:
    case UFOP_LDCLZ:
    case UFOP_LDGATHER4_C:
    case UFOP_LDGATHER4_C_PO:
    case UFOP_LDCB_MIN_LOD:
    case UFOP_LDC_MIN_LOD:
        return true;
    default:
        return false;
    }
}

// A range test: it holds as long as the gather opcodes stay contiguous in the enumeration, from
// UFOP_LDGATHER4 to UFOP_LDGATHER4_C_PO.
bool IsGatherOpcode(UFOP eOpcode)
{
    return eOpcode >= UFOP_LDGATHER4 && eOpcode <= UFOP_LDGATHER4_C_PO;
}

/* psDest = psA x psB + the immediate uAddBits. */
void EmitMadImmediate(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest,
                      const ARG *psA, const ARG *psB, uint32_t uAddBits)
{
    ARG sAdd = Imm(psState, uAddBits);
    EmitInst3Src(psState, psBlock, NULL, NULL, IFMAD, psDest, psA, psB, &sAdd);
}

/* ---- Cube-map gradients ---- */

void EmitMoveMaybeNegated(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest,
                          const ARG *psSrc, bool bNegate)
{
    // Without a sign change a bitwise IMOV is enough. Negation is a source modifier of the float
    // move, so that case needs IFMOV.
    if (!bNegate) {
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, psDest, psSrc);
        return;
    }
    INST *psMove = EmitInst1Src(psState, psBlock, NULL, NULL, IFMOV, psDest, psSrc);
    GetSourceModifier(psState, psMove, 0)->bNegate = 1;
}

/* psFace = axis uAxis (0 X, 1 Y, 2 Z) as a face: the axis when its value is not negative, else
 * the axis + 3. */
void EmitFaceFromAxis(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psFace,
                      const ARG *psValue, uint32_t uAxis)
{
    // The test is "greater or equal", so a zero component counts as positive. For axis 1 the
    // result is 1 when the value is 0.3 and 4 when it is -0.3.
    ARG sPositive = Imm(psState, uAxis), sNegative = Imm(psState, uAxis + 3);
    EmitTestInst(psState, psBlock, NULL, NULL, IMOVC, psFace, psValue, &sPositive, &sNegative,
                 TEST_TYPE_GE);
}

/* Branches on |a| > |b| into two blocks that write the face of axis a or b; both go on to
 * psJoin. */
void EmitMajorAxisChoice(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psFace,
                         const ARG *asAbs, const ARG *asValue, uint32_t uAxisA, uint32_t uAxisB,
                         CODEBLOCK *psJoin)
{
    CFG *psCfg = psBlock->psOwner;
    ARG sPred;
    // The comparison is strict, so when both magnitudes are equal axis b is taken. Some block is
    // chosen for every input, which leaves psFace written on each path to psJoin.
    EmitTestToNewPredicate(psState, psBlock, NULL, NULL, &sPred, IFCOMP, TEST_TYPE_GT,
                           &asAbs[uAxisA], &asAbs[uAxisB]);
    CODEBLOCK *psA = AllocateBlock(psState, psCfg), *psB = AllocateBlock(psState, psCfg);
    SetBlockConditional(psState, psBlock, &sPred, psA, psB, false);
    // Both blocks write the same register, which is how the choice reaches psJoin without a merge
    // instruction.
    EmitFaceFromAxis(psState, psA, psFace, &asValue[uAxisA], uAxisA);
    EmitFaceFromAxis(psState, psB, psFace, &asValue[uAxisB], uAxisB);
    SetBlockUncond(psState, psA, psJoin);
    SetBlockUncond(psState, psB, psJoin);
}

void MakeNewTempArgTriple(COMPILER_STATE *psState, ARG asOut[3])
{
    for (uint32_t u = 0; u < 3; u++)
        asOut[u] = MakeNewTempArg(psState);
}

// Builds the helper on the first request and returns the same one afterwards. Control in it runs
// from the entry through two magnitude comparisons to the join, through a switch over six faces to
// one shared computation, then to the exit. Arguments and results travel in the fixed registers
// asIn and asOut, which every caller writes before the call and reads after it.
CUBE_GRADIENT_HELPER *GetCubeGradientHelper(COMPILER_STATE *psState)
{
    if (psState->psCubeGradientHelper != NULL)
        return psState->psCubeGradientHelper;
    CUBE_GRADIENT_HELPER *psHelper =
        (CUBE_GRADIENT_HELPER *)PoolAlloc(psState, (uint32_t)sizeof(CUBE_GRADIENT_HELPER));
    psState->psCubeGradientHelper = psHelper;
    FUNC *psFunc = AllocFunction(psState, NULL);
    psHelper->psFunc = psFunc;
    CFG *psCfg = &psFunc->sCfg;
    // The block the new function comes with is kept as the exit, and a freshly allocated block
    // becomes the entry. The body is then built between the two.
    CODEBLOCK *psExit = psCfg->psEntry;
    CODEBLOCK *psEntry = AllocateBlock(psState, psCfg);
    psCfg->psEntry = psEntry;
    // These registers are the calling convention: nine inputs and four outputs, the same for all
    // call sites. Renumbering or reordering them must be matched in ConvertCubeGradients.
    for (uint32_t u = 0; u < 9; u++)
        psHelper->asIn[u] = MakeNewTempArg(psState);
    for (uint32_t u = 0; u < 4; u++)
        psHelper->asOut[u] = MakeNewTempArg(psState);

    /* Input k x 3 + 0 is component k's value, + 1 its d/dx, + 2 its d/dy. */
    ARG asValue[3], asAbs[3];
    for (uint32_t k = 0; k < 3; k++) {
        asValue[k] = psHelper->asIn[3 * k];
        asAbs[k] = MakeNewTempArg(psState);
        // Magnitudes go to separate registers because the signed values are still needed
        // afterwards, to pick between the positive and the negative face.
        INST *psAbs = EmitInst1Src(psState, psEntry, NULL, NULL, IFMOV, &asAbs[k], &asValue[k]);
        GetSourceModifier(psState, psAbs, 0)->bAbsolute = 1;
    }
    ARG sFace = MakeNewTempArg(psState), sPred;
    // |x| > |z| rules out Z and leaves X against Y; otherwise X is out and Y is compared with Z.
    // For (0.2, -0.9, 0.5) the first test fails, |y| > |z| holds, and the negative y gives face 1
    // + 3 = 4.
    EmitTestToNewPredicate(psState, psEntry, NULL, NULL, &sPred, IFCOMP, TEST_TYPE_GT, &asAbs[0],
                           &asAbs[2]);
    CODEBLOCK *psXZ = AllocateBlock(psState, psCfg), *psYZ = AllocateBlock(psState, psCfg);
    CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
    SetBlockConditional(psState, psEntry, &sPred, psXZ, psYZ, false);
    // The two calls share sFace and psJoin, so after either branch the face number is in one
    // register and control is in one block.
    EmitMajorAxisChoice(psState, psXZ, &sFace, asAbs, asValue, 0, 1, psJoin);
    EmitMajorAxisChoice(psState, psYZ, &sFace, asAbs, asValue, 1, 2, psJoin);

    /* Per face: the component (and its sign) of ma, sc and tc. */
    static const struct {
        // Rows are in the numbering of EmitFaceFromAxis, axis then axis + 3, which is not the +X,
        // -X, +Y order common in graphics APIs. The sign of ma makes it the magnitude of the major
        // axis. On face 4, (0.2, -0.9, 0.5) gives ma = 0.9, sc = 0.2 and tc = -0.5.
        uint8_t auComp[3];
        bool abNeg[3];
    } asFaces[6] = {
        {{0, 2, 1}, {false, true, true}},   /* +X */
        {{1, 0, 2}, {false, false, false}}, /* +Y */
        {{2, 0, 1}, {false, false, true}},  /* +Z */
        {{0, 2, 1}, {true, false, true}},   /* -X */
        {{1, 0, 2}, {true, false, true}},   /* -Y */
        {{2, 0, 1}, {true, true, true}},    /* -Z */
    };
    // Each triple holds a value, its d/dx and its d/dy. The six face blocks all write these same
    // nine registers, so the computation after them exists once and does not depend on the face.
    ARG asMa[3], asSc[3], asTc[3];
    MakeNewTempArgTriple(psState, asMa);
    MakeNewTempArgTriple(psState, asSc);
    MakeNewTempArgTriple(psState, asTc);
    ARG *apsTriple[3] = {asMa, asSc, asTc};
    CODEBLOCK *psCompute = AllocateBlock(psState, psCfg);
    // Six faces and one more entry for the switch's remaining successor.
    CODEBLOCK *apsSuccs[7];
    for (uint32_t uFace = 0; uFace < 6; uFace++) {
        CODEBLOCK *psFaceBlock = AllocateBlock(psState, psCfg);
        apsSuccs[uFace] = psFaceBlock;
        // The sign of a role applies to all three parts, since the derivative of a negated
        // component is negated as well. Input 3 x component + part follows the layout of asIn.
        for (uint32_t uRole = 0; uRole < 3; uRole++)
            for (uint32_t uPart = 0; uPart < 3; uPart++)
                EmitMoveMaybeNegated(psState, psFaceBlock, &apsTriple[uRole][uPart],
                                     &psHelper->asIn[3 * asFaces[uFace].auComp[uRole] + uPart],
                                     asFaces[uFace].abNeg[uRole]);
        SetBlockUncond(psState, psFaceBlock, psCompute);
    }
    // The seventh successor repeats face 0's block. The face number is produced as 0 to 5, so the
    // six listed cases cover every value that arrives here.
    apsSuccs[6] = apsSuccs[0];
    // Case n has value n and goes to successor n. Both tables are handed to the switch and are not
    // freed here.
    uint32_t *auCaseValues = (uint32_t *)PoolAlloc(psState, 6 * (uint32_t)sizeof(uint32_t));
    uint32_t *auCaseSuccIdx = (uint32_t *)PoolAlloc(psState, 6 * (uint32_t)sizeof(uint32_t));
    for (uint32_t uFace = 0; uFace < 6; uFace++) {
        auCaseValues[uFace] = uFace;
        auCaseSuccIdx[uFace] = uFace;
    }
    SetBlockSwitch(psState, psJoin, 7, apsSuccs, &sFace, UF_REGFORMAT_U32, false, 6, 6,
                   auCaseValues, auCaseSuccIdx);

    /* h = 0.5 / (ma x ma); d(s) = (ma x d(sc) - sc x d(ma)) x h, the same for t. */
    ARG sMaSq = EmitBinary(psState, psCompute, IFMUL, &asMa[0], &asMa[0]);
    // One reciprocal of the squared major axis serves all four outputs, so the division is done
    // once for the whole function.
    ARG sRcp = EmitUnary(psState, psCompute, IFRCP, &sMaSq);
    ARG sHalf = Imm(psState, FLOAT_HALF_BITS);
    ARG sH = EmitBinary(psState, psCompute, IFMUL, &sRcp, &sHalf);
    uint32_t uOut = 0;
    for (uint32_t uDeriv = 1; uDeriv <= 2; uDeriv++) {
        // The inner loop runs over s and t, so the outputs are ds/dx, dt/dx, ds/dy, dt/dy. Output
        // 2 x d + k is coordinate k's derivative in direction d, and ConvertCubeGradients indexes
        // by that rule.
        for (ARG *psCoord : {asSc, asTc}) {
            // The quotient rule for s = sc / (2 ma) + 0.5. With ma = 2, sc = 1, d(sc) = 0.4 and
            // d(ma) = 0.2, the difference is 0.8 - 0.2 = 0.6, h is 0.125 and the result is 0.075.
            ARG sProduct = EmitBinary(psState, psCompute, IFMUL, &asMa[0], &psCoord[uDeriv]);
            ARG sDiff = MakeNewTempArg(psState);
            INST *psMad = EmitInst3Src(psState, psCompute, NULL, NULL, IFMAD, &sDiff, &psCoord[0],
                                       &asMa[uDeriv], &sProduct);
            // Negates sc, so the multiply-add yields ma x d(sc) - sc x d(ma) in one instruction.
            GetSourceModifier(psState, psMad, 0)->bNegate = 1;
            EmitInst2Src(psState, psCompute, NULL, NULL, IFMUL, &psHelper->asOut[uOut++], &sDiff,
                         &sH);
        }
    }
    SetBlockUncond(psState, psCompute, psExit);
    return psHelper;
}

/* The gradients of a cube sample, turned into the face's s and t gradients by a call of the
 * helper. Returns the block where conversion continues. */
CODEBLOCK *ConvertCubeGradients(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                SAMPLE_PARAMS *psParams)
{
    CUBE_GRADIENT_HELPER *psHelper = GetCubeGradientHelper(psState);
    // The helper reads fixed registers, so all nine inputs have to be filled for this call,
    // whatever an earlier cube sample left in them.
    for (uint32_t k = 0; k < 3; k++) {
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &psHelper->asIn[3 * k],
                     &psParams->asCoord[k]);
        for (uint32_t d = 0; d < 2; d++)
            EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &psHelper->asIn[3 * k + 1 + d],
                         &psParams->asGradient[k][d]);
    }
    CFG *psCfg = psBlock->psOwner;
    // The call gets a block of its own, with a block before it for the arguments and one after it
    // for the results. The caller must go on in the returned block; code added to the old one
    // would run before the call.
    CODEBLOCK *psCallBlock = AllocateBlock(psState, psCfg);
    CODEBLOCK *psAfter = AllocateBlock(psState, psCfg);
    SetBlockUncond(psState, psBlock, psCallBlock);
    INST *psCall = AllocInst(psState, NULL);
    SetOpcode(psState, psCall, ICALL);
    SetCallTarget(psState, psCall, psHelper->psFunc);
    AppendInst(psState, psCallBlock, psCall);
    SetBlockUncond(psState, psCallBlock, psAfter);

    /* (ds/dx, ds/dy), (dt/dx, dt/dy) and a pair nothing defines. */
    for (uint32_t k = 0; k < 2; k++)
        for (uint32_t d = 0; d < 2; d++)
            psParams->asGradient[k][d] =
                EmitUnary(psState, psAfter, IMOV, &psHelper->asOut[2 * d + k]);
    // The face has just two coordinates, but uGradientCount stays 3 for a cube and EmitSampleInst
    // appends all three pairs. IUNINIT gives the last pair a definition, so these arguments do not
    // name registers that nothing writes.
    for (uint32_t d = 0; d < 2; d++) {
        psParams->asGradient[2][d] = MakeNewTempArg(psState);
        EmitInst0Src(psState, psAfter, NULL, NULL, IUNINIT, &psParams->asGradient[2][d]);
    }
    return psAfter;
}

/* ---- Sources of the sampling opcodes ---- */

void ConvertLODSource(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                      const UNIFLEX_INPUT_INST *psInputInst, bool bIntCoord,
                      SAMPLE_PARAMS *psParams)
{
    // The level sits in source 3, or in source 4 when source 3 already holds a comparison
    // reference or, for UFOP_LD2DMS, the sample index.
    uint32_t uSource;
    switch (psInputInst->eOpCode) {
    case UFOP_LDB:
    case UFOP_LDL:
    case UFOP_LDB_MIN_LOD:
        uSource = 3;
        break;
    case UFOP_LDCB:
    case UFOP_LDCL:
    case UFOP_LD2DMS:
    case UFOP_LDCB_MIN_LOD:
        uSource = 4;
        break;
    default:
        QLU_ASSERT(psState, psInputInst->eOpCode == UFOP_LDB || psInputInst->eOpCode == UFOP_LDL ||
                                psInputInst->eOpCode == UFOP_LDB_MIN_LOD);
        return;
    }
    const UNIFLEX_REGISTER *psSrc = &psInputInst->asSrc[uSource];
    // Relies on the integer formats following C10 in the enumeration.
    bool bIntLOD = psSrc->eFormat > UF_REGFORMAT_C10;
    // Either way the level is read from channel 3 of its source.
    ARG sLOD = bIntLOD ? IntegerChannel(psState, psBlock, psSrc, 3)
                       : FloatChannelToTemp(psState, psBlock, psSrc, 3);
    // The level has to be of the same kind as the coordinates. An integer level with float
    // coordinates is converted from an unsigned 32-bit value to a float.
    if (bIntLOD && !bIntCoord) {
        ARG sFloat = MakeNewTempArg(psState);
        EmitUnpack(psState, psBlock, &sFloat, &sLOD, UF_PCK_FORMAT_U32, 0, false, false);
        sLOD = sFloat;
    } else if (!bIntLOD && bIntCoord) {
        // The opposite case: a float level with integer coordinates is packed to one signed 32-bit
        // integer, without scaling.
        ARG sInt = MakeNewTempArg(psState);
        INST *psPack = EmitInst1Src(psState, psBlock, NULL, NULL, IPCK, &sInt, &sLOD);
        psPack->u.psPckTo->eDestFormat = UF_PCK_FORMAT_S32;
        psPack->u.psPckTo->uChanCount = 1;
        psPack->u.psPckTo->bScale = 0;
        psPack->u.psPckTo->eRoundMode = 0;
        sLOD = sInt;
    }
    // EmitSampleInst adds the level operand when this is set, so the flag and the operand must be
    // set together.
    psParams->bLOD = 1;
    psParams->sLOD = sLOD;
}

// Must run before any field is filled. Optional operands start out empty with their flags clear,
// and EmitSampleInst looks at an optional operand when its flag says it is present.
void InitSampleParams(SAMPLE_PARAMS *psParams)
{
    memset(psParams, 0, sizeof(*psParams));
    InitArg(&psParams->sTextureState);
    InitArg(&psParams->sSamplerState);
    for (uint32_t u = 0; u < 3; u++) {
        InitArg(&psParams->asCoord[u]);
        InitArg(&psParams->asOffset[u]);
        InitArg(&psParams->asGradient[u][0]);
        InitArg(&psParams->asGradient[u][1]);
    }
    InitArg(&psParams->sArrayIndex);
    InitArg(&psParams->sLOD);
    InitArg(&psParams->sMinLOD);
    InitArg(&psParams->sProjection);
    InitArg(&psParams->sSampleIdx);
    InitArg(&psParams->sPCFReference);
    // Zero is a valid channel, so "no channel selected" needs -1 and cannot be left to the memset.
    psParams->iGatherChannel = -1;
}

/* The gather forms: the four gathered values into uFirst .. uFirst + 3 (and the extra result
 * into uFirst + 4). */
CODEBLOCK *EmitGather(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                      const UNIFLEX_INPUT_INST *psInputInst, SAMPLE_PARAMS *psParams,
                      uint32_t uFirst)
{
    UFOP eOpcode = psInputInst->eOpCode;
    QLU_ASSERT(psState, IsGatherOpcode(eOpcode));
    // Comparison gathers have one source more, their reference, ahead of the channel select.
    uint32_t uChannelSelectSource =
        eOpcode == UFOP_LDGATHER4 || eOpcode == UFOP_LDGATHER4_PO ? 5u : 6u;
    QLU_ASSERT(psState, uChannelSelectSource < g_asInputInstDesc[psInputInst->eOpCode].uNumSrcArgs);
    const UNIFLEX_REGISTER *psSelect = &psInputInst->asSrc[uChannelSelectSource];
    if (psSelect->eType != UFREG_TYPE_CHANNEL_SELECT)
        QLU_ABORT(psState, UF_ERR_INVALID_SRC_REG,
                  "In bindless mode the last gather4 source must be a channel select.");
    // The channel is used below as an offset into a group of four registers; a larger number would
    // name a register that belongs to another value.
    if (psSelect->uNum > 3)
        QLU_ABORT(psState, UF_ERR_INVALID_SRC_REG, "Invalid channel number.");
    uint32_t uChannel = psSelect->uNum;
    uint32_t uPerSample = psParams->bExtraResult ? 5u : 4u;

    // With this flag one instruction returns the selected channel of all four texels, so it writes
    // the final registers directly and needs no reordering afterwards.
    if ((psState->uCompilerFlags3 & UF3_GATHER4_CHANNEL_SELECT) != 0) {
        ARG asDest[5];
        for (uint32_t u = 0; u < uPerSample; u++)
            asDest[u] = Temp(psState, uFirst + u);
        psParams->iGatherChannel = (int32_t)uChannel;
        // The channel count passed is the selected channel plus 1: selecting channel 2 asks for 3.
        EmitSampleInst(psState, psBlock, uPerSample, asDest, uChannel + 1, SMP_RETURNDATA_GATHER,
                       psParams);
        return psBlock;
    }

    /* Texel t of the footprint: 0 (c0x, c0y), 1 (c1x, c0y), 2 (c0x, c1y), 3 (c1x, c1y). */
    ARG asTexel[4], sExtra;
    // Starts out empty because it is filled just when an extra result was asked for.
    InitArg(&sExtra);
    // This path finds the four texel centres itself and takes one sample at each. A cube map is
    // addressed by a direction and not by a position in one image, so it takes the other path.
    if ((psState->uCompilerFlags3 & UF3_GATHER4_PRECISION_WORKAROUND) != 0 &&
        psParams->uDimensionality != UNIFLEX_DIMENSIONALITY_TYPE_CUBE) {
        TEXTURE_SIZE sSize;
        ARG sBase;
        // The size query may continue in another block, so psBlock is replaced and everything
        // below, including the caller's later code, follows it there.
        psBlock = GetTextureSize(psState, psBlock, &psParams->sTextureState,
                                 psParams->uDimensionality, false, &sSize, &sBase);
        ARG asC0[2], asC1[2];
        const ARG *apsSize[2] = {&sSize.sWidth, &sSize.sHeight};
        for (uint32_t uAxis = 0; uAxis < 2; uAxis++) {
            // Shifting right by the base level halves the size once per level: width 64 with base
            // 2 gives 16 texels.
            ARG sAtBase = EmitBinary(psState, psBlock, ISHR, apsSize[uAxis], &sBase);
            ARG sSize = MakeNewTempArg(psState);
            EmitUnpack(psState, psBlock, &sSize, &sAtBase, UF_PCK_FORMAT_U32, 0, false, false);
            ARG sT = MakeNewTempArg(psState);
            // Position in texels, moved by half a texel so that its floor is the lower texel of
            // the footprint. With size 8 and coordinate 0.5 this is 3.5, the floor is 3, the first
            // centre is 3.5 / 8 = 0.4375 and the second is 0.5625.
            EmitMadImmediate(psState, psBlock, &sT, &psParams->asCoord[uAxis], &sSize,
                             FLOAT_MINUS_HALF_BITS);
            ARG sFloor = MakeNewTempArg(psState);
            INST *psFloor = EmitInst1Src(psState, psBlock, NULL, NULL, IFMOV, &sFloor, &sT);
            GetSourceModifier(psState, psFloor, 0)->bFlr = 1;
            ARG sRcp = EmitUnary(psState, psBlock, IFRCP, &sSize);
            ARG sHalf = Imm(psState, FLOAT_HALF_BITS);
            ARG sCentre = EmitBinary(psState, psBlock, IFADD, &sFloor, &sHalf);
            asC0[uAxis] = EmitBinary(psState, psBlock, IFMUL, &sCentre, &sRcp);
            // The neighbouring centre is one texel further, and 1 / size is one texel in
            // normalised coordinates.
            asC1[uAxis] = EmitBinary(psState, psBlock, IFADD, &asC0[uAxis], &sRcp);
        }
        for (uint32_t uTexel = 0; uTexel < 4; uTexel++) {
            // A copy per texel: just the first two coordinates change, while array index,
            // comparison reference, level and offsets stay those of the original gather.
            SAMPLE_PARAMS sPoint = *psParams;
            // Bit 0 of the texel number picks the column and bit 1 the row, which gives the
            // numbering described at asTexel.
            sPoint.asCoord[0] = (uTexel & 1) != 0 ? asC1[0] : asC0[0];
            sPoint.asCoord[1] = (uTexel & 2) != 0 ? asC1[1] : asC0[1];
            // Each sample returns all channels into a run of its own; the selected one is kept and
            // the others go unused.
            uint32_t uRun = GetNextTempRegisters(psState, uPerSample);
            EmitSampleToNewTemps(psState, psBlock, &sPoint, uRun);
            asTexel[uTexel] = Temp(psState, uRun + uChannel);
            /* The extra result is the first sample's. */
            if (uTexel == 0 && psParams->bExtraResult)
                sExtra = Temp(psState, uRun + 4);
        }
    } else {
        // Here one gather returns every channel of the four texels, 4 x 4 values, with the extra
        // result behind them at index 16.
        uint32_t uCount = 16 + (psParams->bExtraResult ? 1u : 0u);
        uint32_t uRun = GetNextTempRegisters(psState, uCount);
        ARG asDest[17];
        for (uint32_t u = 0; u < uCount; u++)
            asDest[u] = Temp(psState, uRun + u);
        EmitSampleInst(psState, psBlock, uCount, asDest, 4, SMP_RETURNDATA_GATHER, psParams);
        // Values are grouped by texel, so channel 1 of texel 2 is at 4 x 2 + 1 = 9.
        for (uint32_t uTexel = 0; uTexel < 4; uTexel++)
            asTexel[uTexel] = Temp(psState, uRun + 4 * uTexel + uChannel);
        if (psParams->bExtraResult)
            sExtra = Temp(psState, uRun + 16);
    }
    // Results go round the footprint: (c0x, c1y), (c1x, c1y), (c1x, c0y), (c0x, c0y). Both
    // emulated paths number their texels the same way, so one table serves them.
    static const uint32_t auTexelOrder[4] = {2, 3, 1, 0};
    for (uint32_t u = 0; u < 4; u++) {
        ARG sDest = Temp(psState, uFirst + u);
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sDest, &asTexel[auTexelOrder[u]]);
    }
    if (psParams->bExtraResult) {
        ARG sDest = Temp(psState, uFirst + 4);
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sDest, &sExtra);
    }
    return psBlock;
}

} // namespace

// Releases the record that holds the helper's function and register numbers; the function itself
// is not released here. Also clears the flag for the loaded texture state base.
void FreeTextureConversionState(COMPILER_STATE *psState)
{
    if (psState->psCubeGradientHelper != NULL)
        PoolFree(psState, &psState->psCubeGradientHelper, (uint32_t)sizeof(CUBE_GRADIENT_HELPER));
    psState->bTextureStateBaseLoaded = 0;
}

// Volumes and cubes both take three coordinates, a cube's being a direction. An array index is not
// counted and follows in the next channel.
uint32_t DimensionalityCoordCount(uint32_t uDimensionality)
{
    switch (uDimensionality) {
    case UNIFLEX_DIMENSIONALITY_TYPE_1D:
        return 1;
    case UNIFLEX_DIMENSIONALITY_TYPE_2D:
        return 2;
    default:
        return 3;
    }
}

// The operand is found by counting from the end, because the sources before it differ between
// opcodes. One source follows it for ordinary samples and image accesses, two for gathers, and
// none for the size queries, writes and address computations.
uint32_t GetDimensionalitySourceIndex(COMPILER_STATE *psState, UFOP eOpcode)
{
    QLU_ASSERT(psState, eOpcode < UFOP_MAXIMUM);
    uint32_t uCount = g_asInputInstDesc[eOpcode].uNumSrcArgs;
    if ((eOpcode >= UFOP_LD && eOpcode <= UFOP_LDLOD) ||
        (eOpcode >= UFOP_LD2DMS && eOpcode <= UFOP_IMAGE_ATOMIC_CMPXCHG))
        return uCount - 2;
    if (IsGatherOpcode(eOpcode))
        return uCount - 3;
    if (eOpcode == UFOP_TEXDIM || eOpcode == UFOP_IMAGEDIM || eOpcode == UFOP_TEXWRITE ||
        eOpcode == UFOP_TEXELADDR)
        return uCount - 1;
    QLU_ABORT(psState, UF_ERR_INTERNAL, "an opcode without a dimensionality operand");
}

// Splits one operand into a type field and flag bits. The multisample flag is optional: pass NULL
// when it does not matter, as ConvertSampleInst does.
void DecodeDimensionality(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                          uint32_t *puDimensionality, bool *pbArray, bool *pbMultisample)
{
    const UNIFLEX_REGISTER *psDimSource =
        &psInputInst->asSrc[GetDimensionalitySourceIndex(psState, psInputInst->eOpCode)];
    QLU_ASSERT(psState, psDimSource->eType == UFREG_TYPE_IMAGE_DIMENSIONALITY);
    *puDimensionality = psDimSource->uNum & UNIFLEX_DIMENSIONALITY_TYPE_MASK;
    *pbArray = (psDimSource->uNum & UNIFLEX_DIMENSIONALITY_ARRAY) != 0;
    if (pbMultisample != NULL)
        *pbMultisample = (psDimSource->uNum & UNIFLEX_DIMENSIONALITY_MULTISAMPLE) != 0;
}

// The parameters come sampler first, but the results come texture first: asState[0] is the texture
// and asState[1] the sampler. A NULL source yields a dummy operand, so both entries are set on
// return.
void ConvertStateSources(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const UNIFLEX_REGISTER *psSamplerSrc, const UNIFLEX_REGISTER *psTextureSrc,
                         ARG asState[2])
{
    const UNIFLEX_REGISTER *apsSrc[2] = {psTextureSrc, psSamplerSrc};
    for (uint32_t u = 0; u < 2; u++) {
        if (apsSrc[u] == NULL)
            asState[u] = MakeArg(psState, QLU_REGTYPE_DUMMY, 0);
        else
            ConvertSourceChannel(psState, psBlock, apsSrc[u], 0, &asState[u], false, NULL, false);
    }
}

// The index is the channel right behind the coordinates: channel 2 for a 2D array, channel 3 for a
// cube array. It is read as an integer or a float according to the format of the coordinates.
void ConvertArrayIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                       const UNIFLEX_INPUT_INST *psInputInst, uint32_t uDimensionality,
                       uint32_t uCoordCount, bool bArray, SAMPLE_PARAMS *psParams)
{
    psParams->bArray = bArray ? 1 : 0;
    if (!bArray)
        return;
    // A volume already uses its third coordinate for depth, and the combination is rejected as an
    // invalid program instead of being converted to something else.
    if (uDimensionality == UNIFLEX_DIMENSIONALITY_TYPE_3D)
        QLU_ABORT(psState, UF_ERR_INVALID_PROG, "Image arrays of volumes aren't supported");
    const UNIFLEX_REGISTER *psCoords = &psInputInst->asSrc[0];
    if (psCoords->eFormat > UF_REGFORMAT_C10)
        psParams->sArrayIndex = IntegerChannel(psState, psBlock, psCoords, uCoordCount);
    else
        psParams->sArrayIndex = FloatChannelToTemp(psState, psBlock, psCoords, uCoordCount);
}

// Data arguments follow each other without gaps in this order: coordinates, projection, array
// index, comparison reference, gradients, lookup word, minimum level. Optional ones are left out
// and the flags in SMP_PARAMS record which are there, so the order of the Append calls must not
// change.
INST *EmitSampleInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uDestCount,
                     const ARG *asDest, uint32_t uChannelCount, uint32_t eReturnData,
                     const SAMPLE_PARAMS *psParams)
{
    QLU_ASSERT(psState, psParams->eLODMode < ARRAY_SIZE(aeOpcodes));
    uint32_t eOpcode = aeOpcodes[psParams->eLODMode];
    INST *psInst = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psInst, eOpcode, uDestCount);
    SetArgumentCount(psState, psInst, SMP_ARGUMENT_COUNT);
    SMP_PARAMS *psSmp = psInst->u.psSmp;
    // Starts at the coordinate count because the coordinates are stored by index below; the first
    // Append then lands right behind them.
    psSmp->uDataSize = psParams->uCoordCount;
    psSmp->bFloatResult = psParams->bFloatResult;
    psSmp->uCoordCount = psParams->uCoordCount;
    // Stays at -1 while the instruction is built; the real index is stored after it has been
    // appended.
    psSmp->iTextureIndex = -1;
    psSmp->eImageType = psParams->uDimensionality;
    psSmp->eReturnData = eReturnData;
    psSmp->eFilterMode = HARDWARE_FILTER_MODE_NONE;
    psSmp->bUnnormalisedCoords = psParams->bUnnormalisedCoords;
    psSmp->bIntCoord = psParams->bIntCoord;
    psSmp->uChannelCount = uChannelCount;
    psSmp->bF16Result = psParams->bF16Result;
    psSmp->bF16Coords = psParams->bF16Coords;
    psSmp->bPassFlag18 = psParams->bPassFlag18;
    psSmp->bLinearFilterEmulation = psParams->bLinearFilterEmulation;
    psSmp->bReductionFilterEmulation = psParams->bReductionFilterEmulation;
    psSmp->bExtraResult = psParams->bExtraResult;
    psSmp->bPassFlag30 = psParams->bPassFlag30;
    psSmp->sDetails.ePersistence = psParams->uCachePolicy;
    psSmp->sDetails.eLevel = psParams->eLevel;
    psSmp->sDetails.eScope = psParams->eScope;
    // An access with a memory ordering also needs dependencies on other ordered accesses, so that
    // later passes do not move it across them.
    if (psParams->eLevel != LDST_C11ATOMIC_LEVEL_NONE)
        AddOrderedAccessMemDeps(psState, psInst);

    for (uint32_t uDest = 0; uDest < uDestCount; uDest++)
        SetDestFromArg(psState, psInst, uDest, &asDest[uDest]);
    // Marks every argument unused first, so the slots of absent options hold a defined state.
    for (uint32_t uArg = 0; uArg < SMP_ARGUMENT_COUNT; uArg++)
        SetSrcUnused(psState, psInst, uArg);
    // The assertion guards the fixed number of data slots; each call takes the next one.
    auto Append = [&](const ARG *psArg) {
        QLU_ASSERT(psState, psSmp->uDataSize < SMP_MAX_DATA_ARGS);
        SetSrcFromArg(psState, psInst, SMP_DATA_ARG_START + psSmp->uDataSize++, psArg);
    };
    for (uint32_t uCoord = 0; uCoord < psParams->uCoordCount; uCoord++)
        SetSrcFromArg(psState, psInst, SMP_DATA_ARG_START + uCoord, &psParams->asCoord[uCoord]);
    if (psParams->bProjected) {
        Append(&psParams->sProjection);
        psSmp->bProjected = 1;
    }
    if (psParams->bArray) {
        Append(&psParams->sArrayIndex);
        psSmp->bArrayIndex = 1;
    }
    // A sample information query returns no filtered colour, so it takes no reference even if one
    // was set.
    if (psParams->bPCF && eReturnData != SMP_RETURNDATA_SAMPLEINFO) {
        Append(&psParams->sPCFReference);
        psSmp->bPCF = 1;
    }

    ARG sZero = Imm(psState, 0);
    SetSrcFromArg(psState, psInst, SMP_TEXTURE_ARGINDEX, &psParams->sTextureState);
    SetSrcFromArg(psState, psInst, SMP_TEXTURE_OFFSET_ARGINDEX, &sZero);
    SetSrcFromArg(psState, psInst, SMP_SAMPLER_ARGINDEX, &psParams->sSamplerState);
    SetSrcFromArg(psState, psInst, SMP_SAMPLER_OFFSET_ARGINDEX, &sZero);
    // The level has an argument of its own outside the data run, so it does not count towards
    // uDataSize.
    if ((eOpcode == ISMPBIAS || eOpcode == ISMPREPLACE) && psParams->bLOD)
        SetSrcFromArg(psState, psInst, SMP_LOD_ARGINDEX, &psParams->sLOD);

    // Each coordinate adds its d/dx and then its d/dy: four arguments for a 2D texture, six for a
    // volume or a cube.
    if (eOpcode == ISMPGRAD) {
        psSmp->uGradArgCount = 2 * psParams->uGradientCount;
        for (uint32_t uCoord = 0; uCoord < psParams->uGradientCount; uCoord++) {
            Append(&psParams->asGradient[uCoord][0]);
            Append(&psParams->asGradient[uCoord][1]);
        }
    }

    // Offsets and sample index share one word: x in bits 0 to 5, y in 6 to 11, z in 12 to 15 and
    // the sample index from bit 16 up. If either is present the word is passed, with zeros for the
    // other.
    if (psParams->bOffsets || psParams->bSampleIdx) {
        ARG sWord;
        if (psParams->bOffsets && psParams->bOffsetsInRegisters) {
            static const uint32_t auShift[3] = {0, 6, 12}, auWidth[3] = {6, 6, 4};
            InitArg(&sWord);
            for (uint32_t uCoord = 0; uCoord < psParams->uCoordCount; uCoord++) {
                // The mask cuts a negative offset to its field so that its sign bits do not run
                // into the next one. Offsets (1, -2, 3) become 1, 62 << 6 and 3 << 12, together
                // 16257.
                ARG sMask = Imm(psState, (1u << auWidth[uCoord]) - 1);
                ARG sField =
                    EmitBinary(psState, psBlock, IAND, &psParams->asOffset[uCoord], &sMask);
                if (auShift[uCoord] != 0) {
                    ARG sShift = Imm(psState, auShift[uCoord]);
                    sField = EmitBinary(psState, psBlock, ISHL, &sField, &sShift);
                }
                // The first field starts the word; the OR needs a word that already has a value,
                // which it has from the second coordinate on.
                sWord = uCoord == 0 ? sField : EmitBinary(psState, psBlock, IOR, &sWord, &sField);
            }
        } else {
            // Immediate offsets arrive already packed in the same 16-bit layout.
            sWord = Imm(psState, psParams->bOffsets ? psParams->uImmediateOffsets : 0);
        }
        ARG sLookup = EmitBinary(psState, psBlock, IOR, &sWord,
                                 psParams->bSampleIdx ? &psParams->sSampleIdx : &sZero);
        Append(&sLookup);
        psSmp->bLookupOptionsFromOffsets = psParams->bOffsets;
        psSmp->bLookupOptionsFromSampleIdx = psParams->bSampleIdx;
    }
    if (psParams->bMinLOD) {
        Append(&psParams->sMinLOD);
        psSmp->bMinLOD = 1;
    }
    // Appended after the instructions that build the lookup word, which went into the same block
    // above. Appending earlier would place the sample ahead of the values it reads.
    AppendInst(psState, psBlock, psInst);

    psSmp->iTextureIndex = psParams->iTextureIndex;
    psSmp->iGatherChannel = psParams->iGatherChannel;
    // The sample depends on the buffer as a whole, because its address is not known here. Programs
    // that declare their images free of reads and writes use the sampler buffer instead, which
    // keeps samples apart from image accesses.
    AddInstMemDepWholeBuffer(psState, psInst,
                             (psState->uCompilerFlags & UF_IMAGES_NO_READ_WRITE) != 0
                                 ? LDST_BUFFER_TYPE_SAMPLER
                                 : LDST_BUFFER_TYPE_IMAGE);
    // Flag n is stored as mode n + 1. If several are set the highest wins, unlike the cache
    // policy, where the lowest does.
    for (uint32_t uAccess = 0; uAccess < 3; uAccess++)
        if (psParams->abAccess[uAccess])
            psSmp->sDetails.eAccessMode = uAccess + 1;
    return psInst;
}

// Reserves nothing itself: the caller must own four registers from uFirstTemp on, or five with the
// extra result.
INST *EmitSampleToNewTemps(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                           const SAMPLE_PARAMS *psParams, uint32_t uFirstTemp)
{
    uint32_t uCount = psParams->bExtraResult ? 5u : 4u;
    ARG asDest[5];
    for (uint32_t u = 0; u < uCount; u++)
        asDest[u] = Temp(psState, uFirstTemp + u);
    return EmitSampleInst(psState, psBlock, uCount, asDest, 4, SMP_RETURNDATA_NORMAL, psParams);
}

// Emits the sample and, for sample information, the instructions that rescale its results in
// place. Returns the last instruction emitted, so code inserted after it sees the final values.
INST *EmitSampleInfoResults(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uCount,
                            uint32_t uFirstTemp, uint32_t uChannelCount, uint32_t eReturnData,
                            const SAMPLE_PARAMS *psParams)
{
    ARG *asDest = (ARG *)PoolAlloc(psState, uCount * (uint32_t)sizeof(ARG));
    for (uint32_t u = 0; u < uCount; u++)
        asDest[u] = Temp(psState, uFirstTemp + u);
    INST *psLast =
        EmitSampleInst(psState, psBlock, uCount, asDest, uChannelCount, eReturnData, psParams);
    PoolFree(psState, &asDest, uCount * (uint32_t)sizeof(ARG));
    if (eReturnData != SMP_RETURNDATA_SAMPLEINFO)
        return psLast;

    uint32_t uDestCount = uCount;
    // One or two complete sets of results are accepted; the modulo below treats each set alike.
    QLU_ASSERT(psState, uDestCount == KVT_QLUINST_SMP_SAMPLEINFO_RESULT_COUNT ||
                            uDestCount == (KVT_QLUINST_SMP_SAMPLEINFO_RESULT_COUNT * 2));
    /* The hardware returns 8-bit normalised values: the level of detail in results 3 (integer
     * part) and 4 (biased by 128), fractions elsewhere. */
    ARG s255 = Imm(psState, FLOAT_255_BITS), sMinus128 = Imm(psState, FLOAT_MINUS_128_BITS);
    ARG sFraction = Imm(psState, FLOAT_255_OVER_256_BITS);
    for (uint32_t u = 0; u < uCount; u++) {
        ARG sResult = Temp(psState, uFirstTemp + u);
        switch (u % KVT_QLUINST_SMP_SAMPLEINFO_RESULT_COUNT) {
        case 3:
            // Undoes the normalisation: a byte of 5 arrives as 5/255 and becomes 5 again.
            psLast = EmitInst2Src(psState, psBlock, NULL, NULL, IFMUL, &sResult, &sResult, &s255);
            break;
        case 4:
            // Undoes the normalisation and then the bias: a byte of 160 becomes 160 - 128 = 32.
            psLast = EmitInst3Src(psState, psBlock, NULL, NULL, IFMAD, &sResult, &sResult, &s255,
                                  &sMinus128);
            break;
        default:
            // Changes the divisor from 255 to 256, so that a byte of 128 becomes exactly one half.
            psLast =
                EmitInst2Src(psState, psBlock, NULL, NULL, IFMUL, &sResult, &sResult, &sFraction);
            break;
        }
    }
    return psLast;
}

// Adds no blocks and returns the one it was given, so ConvertSampleInst can return its result
// directly as the place to continue.
CODEBLOCK *EmitSampleToTempRunInBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uCount,
                                      uint32_t uFirstTemp, uint32_t uChannelCount,
                                      uint32_t eReturnData, const SAMPLE_PARAMS *psParams)
{
    EmitSampleInfoResults(psState, psBlock, uCount, uFirstTemp, uChannelCount, eReturnData,
                          psParams);
    return psBlock;
}

// Gathers every operand into SAMPLE_PARAMS and then emits the sample. The caller must continue in
// the returned block, which can differ from the one passed in after a cube gradient call or a
// texture size query. *puFirstResult names the first of a consecutive run: four results, five with
// the extra one, or two sample information sets for UFOP_LDLOD.
CODEBLOCK *ConvertSampleInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, CODEBLOCK *psBlock,
                             const UNIFLEX_INPUT_INST *psInputInst, uint32_t *puFirstResult)
{
    UFOP eOpcode = psInputInst->eOpCode;
    QLU_ASSERT(psState, eOpcode >= UFOP_LD && eOpcode <= UFOP_LDC_MIN_LOD);
    const UNIFLEX_INPUT_INST_DESC *psDesc = &g_asInputInstDesc[eOpcode];
    bool bPixel = psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL;
    SAMPLE_PARAMS sParams;
    InitSampleParams(&sParams);

    /* 1: texture index, state and dimensionality. */
    const UNIFLEX_REGISTER *psIndexSrc = &psInputInst->asSrc[psDesc->uNumSrcArgs - 1];
    // The index is known at compile time just when the last source is an immediate.
    sParams.iTextureIndex =
        psIndexSrc->eType == UFREG_TYPE_IMMEDIATE ? (int32_t)psIndexSrc->uNum : -1;
    /* The compiled program records the channels it reads per sampler, of which there are
     * UF_MAX_SAMPLERS; -1 names none (the state comes in registers). */
    if (sParams.iTextureIndex != -1 && (uint32_t)sParams.iTextureIndex >= UF_MAX_SAMPLERS)
        QLU_ABORT(psState, UF_ERR_INVALID_SRC_REG, "Texture index out of range.");
    ARG asState[2];
    // Source 1 is passed as the sampler and source 2 as the texture, while the results come back
    // texture first.
    ConvertStateSources(psState, psBlock, &psInputInst->asSrc[1], &psInputInst->asSrc[2], asState);
    sParams.sTextureState = asState[0];
    sParams.sSamplerState = asState[1];
    bool bArray;
    DecodeDimensionality(psState, psInputInst, &sParams.uDimensionality, &bArray, NULL);
    sParams.uCoordCount = DimensionalityCoordCount(sParams.uDimensionality);

    /* 2: comparison and projection. */
    bool bExplicitPCF = IsComparisonOpcode(eOpcode);
    // UFOP_LDLOD asks for the level and returns no compared value, so the force flag has no effect
    // on it.
    bool bPCF = eOpcode != UFOP_LDLOD &&
                (bExplicitPCF || (psInputInst->uFlags & SAMPLE_FLAG_FORCE_PCF) != 0);
    bool bProjected = eOpcode == UFOP_LDP;

    /* 3: results and pass-through flags. */
    UF_REGFORMAT eDestFormat = psInputInst->sDest.eFormat;
    sParams.bFloatResult = !IsIntegerFormat(eDestFormat);
    sParams.bF16Result = eDestFormat == UF_REGFORMAT_F16 || eDestFormat == UF_REGFORMAT_C10;
    for (uint32_t uAccess = 0; uAccess < 3; uAccess++)
        sParams.abAccess[uAccess] =
            (psInputInst->uFlags >> (SAMPLE_FLAG_ACCESS_SHIFT + uAccess)) & 1;
    for (uint32_t uPolicy = 0; uPolicy < 4; uPolicy++) {
        if ((psInputInst->uFlags >> (SAMPLE_FLAG_CACHE_POLICY_SHIFT + uPolicy)) & 1) {
            sParams.uCachePolicy = uPolicy + 1;
            break;
        }
    }
    sParams.bPassFlag18 = (psInputInst->uFlags & SAMPLE_FLAG_PASS18) != 0;
    sParams.bLinearFilterEmulation = (psInputInst->uFlags & SAMPLE_FLAG_LINEAR_FILTER) != 0;
    sParams.bReductionFilterEmulation = (psInputInst->uFlags2 & SAMPLE_FLAG2_REDUCTION_FILTER) != 0;
    sParams.bPassFlag30 = (psInputInst->uFlags & SAMPLE_FLAG_PASS30) != 0;
    sParams.bExtraResult = (psInputInst->uFlags2 & SAMPLE_FLAG2_EXTRA_RESULT) != 0;
    // The size of the register run must match what is emitted in step 15, so it is settled before
    // the run is reserved.
    uint32_t uResultCount = 4u + (sParams.bExtraResult ? 1u : 0u);
    if (eOpcode == UFOP_LDLOD)
        uResultCount = 2 * KVT_QLUINST_SMP_SAMPLEINFO_RESULT_COUNT;
    if ((psInputInst->uFlags & SAMPLE_FLAG_FENCE_BEFORE) != 0)
        InsertMemoryBarrierBefore(psState, psBlock, LDST_BUFFER_TYPE_IMAGE, NULL);
    // Reserved in one piece because the emitters address the results as uFirst + n.
    uint32_t uFirst = GetNextTempRegisters(psState, uResultCount);
    *puFirstResult = uFirst;

    /* 4: ordering. */
    GetC11AtomicOrder(psState, psInputInst, &sParams.eLevel, &sParams.eScope);

    /* 5: coordinates. */
    const UNIFLEX_REGISTER *psCoords = &psInputInst->asSrc[0];
    UF_REGFORMAT eCoordFormat = psCoords->eFormat;
    sParams.bUnnormalisedCoords = (psCoords->byMod & SAMPLE_COORD_MOD_UNNORMALISED) != 0;
    if (IsFloatFormat(eCoordFormat)) {
        for (uint32_t uCoord = 0; uCoord < sParams.uCoordCount; uCoord++)
            sParams.asCoord[uCoord] = FloatChannelToTemp(psState, psBlock, psCoords, uCoord);
        // F16 and C10 coordinates are both marked as 16-bit ones.
        sParams.bF16Coords = eCoordFormat != UF_REGFORMAT_F32;
    } else if (eCoordFormat >= UF_REGFORMAT_I32 && eCoordFormat <= UF_REGFORMAT_U16) {
        for (uint32_t uCoord = 0; uCoord < sParams.uCoordCount; uCoord++)
            sParams.asCoord[uCoord] = IntegerChannel(psState, psBlock, psCoords, uCoord);
        // Also decides how ConvertLODSource delivers the level in step 11, so coordinates have to
        // be converted before it.
        sParams.bIntCoord = 1;
    } else {
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a sample's coordinates in an unexpected format");
    }

    /* 6: projection divisor. */
    if (bProjected) {
        QLU_ASSERT(psState, eCoordFormat == UF_REGFORMAT_F32 || eCoordFormat == UF_REGFORMAT_F16 ||
                                eCoordFormat == UF_REGFORMAT_C10 ||
                                eCoordFormat == UF_REGFORMAT_U32);
        // The divisor is channel 3 of the coordinate source and shares its modifiers, so a negate
        // or absolute has to be applied to it as well.
        if (HasNegOrAbs(psCoords))
            sParams.sProjection = FloatChannelToTemp(psState, psBlock, psCoords, 3);
        else
            ConvertSourceChannel(psState, psBlock, psCoords, 3, &sParams.sProjection, false, NULL,
                                 false);
        sParams.bProjected = 1;
    }

    /* 7: array index. */
    ConvertArrayIndex(psState, psBlock, psInputInst, sParams.uDimensionality, sParams.uCoordCount,
                      bArray, &sParams);

    /* 8: comparison reference. */
    if (bPCF) {
        if (bExplicitPCF) {
            sParams.sPCFReference = FloatChannelToTemp(psState, psBlock, &psInputInst->asSrc[3], 3);
        } else {
            // A forced comparison has no source for its reference and takes the next free
            // coordinate channel: 2 for a 2D texture, 3 for a 2D array. The assertion stops
            // combinations that have no channel left.
            uint32_t uPCFReferenceChan = sParams.uCoordCount + sParams.bArray;
            QLU_ASSERT(psState, uPCFReferenceChan < VECTOR_LENGTH);
            sParams.sPCFReference =
                FloatChannelToTemp(psState, psBlock, psCoords, uPCFReferenceChan);
        }
        sParams.bPCF = 1;
    }

    /* 9: gradients. */
    if (eOpcode == UFOP_LDD || eOpcode == UFOP_LDD_MIN_LOD) {
        // Source 3 holds the x derivatives and source 4 the y derivatives. They are stored per
        // coordinate, as the cube helper and EmitSampleInst expect them.
        for (uint32_t uDeriv = 0; uDeriv < 2; uDeriv++) {
            const UNIFLEX_REGISTER *psGrad = &psInputInst->asSrc[3 + uDeriv];
            UF_REGFORMAT eFormat = psGrad->eFormat;
            QLU_ASSERT(psState, eFormat == UF_REGFORMAT_F32 || eFormat == UF_REGFORMAT_F16 ||
                                    eFormat == UF_REGFORMAT_C10);
            for (uint32_t uCoord = 0; uCoord < sParams.uCoordCount; uCoord++)
                sParams.asGradient[uCoord][uDeriv] =
                    CopyChannelToTemp(psState, psBlock, psGrad, uCoord);
        }
        sParams.uGradientCount = sParams.uCoordCount;
        // The helper needs coordinates and gradients complete, so this comes last in the step.
        // Everything emitted afterwards must use the new psBlock, or it would run before the call.
        if (sParams.uDimensionality == UNIFLEX_DIMENSIONALITY_TYPE_CUBE)
            psBlock = ConvertCubeGradients(psState, psBlock, &sParams);
    }

    /* 10: sample index of a multisampled texture. */
    if (eOpcode == UFOP_LD2DMS) {
        ARG sIndex = CopyChannelToTemp(psState, psBlock, &psInputInst->asSrc[3], 0);
        ARG sSixteen = Imm(psState, 16);
        // Moves the index to bit 16, above the 16 bits of packed offsets, so that EmitSampleInst
        // can merge the two with a plain OR. Sample 3 becomes 0x30000.
        sParams.sSampleIdx = EmitBinary(psState, psBlock, ISHL, &sIndex, &sSixteen);
        sParams.bSampleIdx = 1;
    }

    /* 11: level of detail. */
    switch (eOpcode) {
    case UFOP_LD:
    case UFOP_LDP:
    case UFOP_LDC:
    case UFOP_LDLOD:
    case UFOP_LD_MIN_LOD:
    case UFOP_LDC_MIN_LOD:
        // The hardware derives the level from neighbouring pixels; outside pixel shaders this
        // choice is replaced below.
        sParams.eLODMode = LOD_MODE_NONE;
        break;
    case UFOP_LDB:
    case UFOP_LDCB:
    case UFOP_LDB_MIN_LOD:
    case UFOP_LDCB_MIN_LOD:
        sParams.eLODMode = LOD_MODE_BIAS;
        ConvertLODSource(psState, psBlock, psInputInst, sParams.bIntCoord, &sParams);
        break;
    case UFOP_LDL:
    case UFOP_LDCL:
    case UFOP_LD2DMS:
        sParams.eLODMode = LOD_MODE_REPLACE;
        ConvertLODSource(psState, psBlock, psInputInst, sParams.bIntCoord, &sParams);
        break;
    case UFOP_LDD:
    case UFOP_LDD_MIN_LOD:
        sParams.eLODMode = LOD_MODE_GRADIENTS;
        break;
    default:
        // Gathers and UFOP_LDCLZ end up here and read level 0 explicitly.
        sParams.eLODMode = LOD_MODE_REPLACE;
        sParams.bLOD = 1;
        sParams.sLOD = Imm(psState, FLOAT_ZERO_BITS);
        break;
    }
    // This has to follow the switch: a bias converted there is discarded and overwritten by level
    // 0. The all-zero pattern is zero as an integer too, so it also suits integer coordinates.
    if (!bPixel && (sParams.eLODMode == LOD_MODE_NONE || sParams.eLODMode == LOD_MODE_BIAS)) {
        /* Without neighbouring pixels there is no implicit level: sample level 0. */
        sParams.eLODMode = LOD_MODE_REPLACE;
        sParams.bLOD = 1;
        sParams.sLOD = Imm(psState, FLOAT_ZERO_BITS);
    }

    /* 12: offsets. */
    uint32_t uOffsetsSource = GetTexelOffsetSource(eOpcode);
    if (eOpcode == UFOP_LDGATHER4_PO || eOpcode == UFOP_LDGATHER4_C_PO) {
        const UNIFLEX_REGISTER *psOffsets = &psInputInst->asSrc[uOffsetsSource];
        // Register offsets are passed on as separate integers; EmitSampleInst masks and packs them
        // when it emits the sample.
        for (uint32_t uCoord = 0; uCoord < sParams.uCoordCount; uCoord++)
            sParams.asOffset[uCoord] = IntegerChannel(psState, psBlock, psOffsets, uCoord);
        sParams.bOffsets = 1;
        sParams.bOffsetsInRegisters = 1;
    } else {
        const UNIFLEX_REGISTER *psOffsetsArg = &psInputInst->asSrc[uOffsetsSource];
        QLU_ASSERT(psState, (psOffsetsArg->eFormat == UF_REGFORMAT_U32) &&
                                (psOffsetsArg->eType == UFREG_TYPE_IMMEDIATE));
        // The low 16 bits hold the three packed fields. If all are zero the offsets are left out,
        // which saves the lookup word unless a sample index needs it.
        sParams.uImmediateOffsets = psOffsetsArg->uNum & 0xFFFFu;
        sParams.bOffsets = sParams.uImmediateOffsets != 0;
    }

    /* 13: minimum level of detail. */
    if (bPixel && eOpcode >= UFOP_LD_MIN_LOD && eOpcode <= UFOP_LDC_MIN_LOD) {
        const UNIFLEX_REGISTER *psMin = &psInputInst->asSrc[uOffsetsSource + 1];
        // An immediate minimum of zero, or any with the sign bit set, cannot raise a level and is
        // dropped. A value in a register is not known yet, so it is passed along.
        bool bNoClamp = psMin->eType == UFREG_TYPE_IMMEDIATE &&
                        ((psMin->uNum & 0x7FFFFFFFu) == 0 || (psMin->uNum & 0x80000000u) != 0);
        if (!bNoClamp) {
            ConvertSourceChannel(psState, psBlock, psMin, 0, &sParams.sMinLOD, false, NULL, false);
            sParams.bMinLOD = 1;
        }
    }

    /* 14: a projected comparison divides its reference too. */
    if (sParams.bPCF && sParams.bProjected) {
        // The sample receives the divisor as a separate argument beside the coordinates, so the
        // reference is divided here. With reference 1.5 and divisor 2 it becomes 0.75. Both
        // operands come from the steps above, so this cannot move before them.
        ARG sRcp = EmitUnary(psState, psBlock, IFRCP, &sParams.sProjection);
        sParams.sPCFReference = EmitBinary(psState, psBlock, IFMUL, &sParams.sPCFReference, &sRcp);
    }

    /* 15: the sample. */
    if (eOpcode == UFOP_LDLOD)
        return EmitSampleToTempRunInBlock(psState, psBlock, uResultCount, uFirst, 4,
                                          SMP_RETURNDATA_SAMPLEINFO, &sParams);
    // Gathers write to uFirst like the other forms, but may return another block when they had to
    // query the texture size.
    if (IsGatherOpcode(eOpcode))
        return EmitGather(psState, psBlock, psInputInst, &sParams, uFirst);
    EmitSampleToNewTemps(psState, psBlock, &sParams, uFirst);
    return psBlock;
}
