/*
 * Operand kinds that are interfaces of a shader stage: the link registers of
 * pixel programs, the vertex inputs, and the special input values
 * (UFREG_TYPE_MISC) that come from special registers, the tessellation or
 * geometry state, or that this configuration cannot give (an input error).
 * Varyings, read through iterations, are converted with the iteration
 * services.
 */
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "regalloc/regalloc.h"

namespace {

/* UFREG_TYPE_MISC numbers. */
enum {
    // The numbers 4, 5, 8, 9, 10, 13 and 16 have no name here because they appear only as rows of
    // the table below. A number in neither the table nor the switch of ConvertMiscChannel ends the
    // compile with an internal error.
    MISC_POSITION = 0,
    MISC_FACING_FLOAT = 1,
    MISC_FACING_INT = 2,
    MISC_PRIMITIVE_ID = 3,
    MISC_GEOMETRY_INSTANCE = 6,
    MISC_SECONDARY_9 = 7,
    MISC_TESS_COORD = 11,
    MISC_PAIR_46_47 = 12,
    MISC_POSITION_CENTRE = 14,
    MISC_POSITION_SAMPLE = 15,
    MISC_PIXEL_DEPTH = 17,
    MISC_PIXEL_STENCIL = 18,
    MISC_PROTECTED_TILE = 19,
    MISC_FSR_FRAGMENT_SIZE = 20,
    MISC_SECONDARY_5 = 21,
    MISC_ITERATED = 255,
};

/* The MISC numbers that are one special register each. */
struct SPECIAL_INPUT {
    uint32_t uMisc;
    uint32_t uSpecialReg;
    // Handed on with the register number when the fixed register is looked up, so two rows need a
    // different program from the rest.
    uint32_t eProgram;
};
// ConvertMiscChannel searches this table before its switch, so a row added here for a number the
// switch also handles would hide that case.
const SPECIAL_INPUT g_asSpecialInputs[] = {
    {.uMisc = 4, .uSpecialReg = 37, .eProgram = PROGRAM_MAIN},
    {.uMisc = 5, .uSpecialReg = 16, .eProgram = PROGRAM_MAIN},
    {.uMisc = MISC_SECONDARY_9, .uSpecialReg = 9, .eProgram = PROGRAM_SECONDARY},
    {.uMisc = 8, .uSpecialReg = 11, .eProgram = PROGRAM_MAIN},
    {.uMisc = 9, .uSpecialReg = 12, .eProgram = PROGRAM_MAIN},
    {.uMisc = 10, .uSpecialReg = 14, .eProgram = PROGRAM_MAIN},
    {.uMisc = 13, .uSpecialReg = 26, .eProgram = PROGRAM_MAIN},
    {.uMisc = 16, .uSpecialReg = 31, .eProgram = PROGRAM_MAIN},
    {.uMisc = MISC_SECONDARY_5, .uSpecialReg = 5, .eProgram = PROGRAM_SECONDARY},
};

const uint32_t SPECIAL_REG_FACING = 8u;
const uint32_t SPECIAL_REG_PAIR_X = 46u, SPECIAL_REG_PAIR_Y = 47u;
const uint32_t FLOAT_ONE = 0x3F800000u, FLOAT_MINUS_ONE = 0xBF800000u;

// Names the fixed register as an operand and emits no instruction. bArray is passed through to the
// lookup; the register pair 46 and 47 is the one read that sets it.
ARG SpecialRegister(COMPILER_STATE *psState, uint32_t uNumber, uint32_t eProgram,
                    bool bArray = false)
{
    ARG sArg;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, uNumber, eProgram, &sArg,
                               bArray);
    return sArg;
}

/* The facing test: chooses uIfSet where special register 8 is not 0. */
void ConvertFacing(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uIfSet, uint32_t uIfClear,
                   ARG *psArg)
{
    // The result is built from a compare and a select: the compare sets a new predicate where the
    // register differs from 0, and the select picks one of two immediates under it. Each call
    // emits both instructions again, so reading several channels repeats the test.
    ARG sFacing = SpecialRegister(psState, SPECIAL_REG_FACING, PROGRAM_MAIN);
    ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0), sPred;
    EmitTestToNewPredicate(psState, psBlock, NULL, NULL, &sPred, IFCOMP, TEST_TYPE_NEQ, &sFacing,
                           &sZero);
    *psArg = MakeNewTempArg(psState);
    ARG sSet = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uIfSet),
        sClear = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uIfClear);
    EmitInst3Src(psState, psBlock, NULL, NULL, IMOVC_PRED, psArg, &sPred, &sSet, &sClear);
}

// The result may be an existing register, an immediate or a new temporary, so a caller must not
// assume that it owns the operand and may write to it. Many of the values ignore uChan and give
// the same result for each channel; the tessellation coordinate, the register pair and the
// position values depend on it.
void ConvertMiscChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                        const UNIFLEX_REGISTER *psSource, uint32_t uChan, ARG *psArg)
{
    // A match returns at once, whatever the shader type and channel, and emits nothing into the
    // block.
    for (const SPECIAL_INPUT &sInput : g_asSpecialInputs)
        if (sInput.uMisc == psSource->uNum) {
            *psArg = SpecialRegister(psState, sInput.uSpecialReg, sInput.eProgram);
            return;
        }
    uint32_t eShaderType = psState->psSAOffsets->eShaderType;
    switch (psSource->uNum) {
    case MISC_FACING_FLOAT:
        // A nonzero facing register gives -1.0 and a zero one gives 1.0.
        ConvertFacing(psState, psBlock, FLOAT_MINUS_ONE, FLOAT_ONE, psArg);
        return;
    case MISC_FACING_INT:
        // The integer form has the same sense as a mask: nonzero gives 0, zero gives all bits set.
        ConvertFacing(psState, psBlock, 0, 0xFFFFFFFFu, psArg);
        return;
    case MISC_GEOMETRY_INSTANCE: {
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_GEOMETRY);
        VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
        // The read has to leave this mark in the shader state, because the operand made below is
        // an ordinary temporary and does not show that it stands for geometry register 1.
        psVS->bGeometryReg1Read = 1;
        *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, psVS->auGeometryRegTemp[1]);
        return;
    }
    case MISC_TESS_COORD: {
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_DOMAIN);
        const TESS_STATE *psTess = psState->sShader.psVS->psTess;
        // A domain may have fewer location channels than the program reads. With a count of 2,
        // channels 0 and 1 take their temporaries while channels 2 and 3 read as constant 0, so no
        // temporary beyond the count is named.
        if (uChan >= psTess->uDomainLocationChanCount) {
            *psArg = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
            return;
        }
        const uint32_t QLU_TESS_DOMAIN_LOCATION_MAX_CHAN_COUNT = 3;
        uint32_t uSrcChan = uChan;
        QLU_ASSERT(psState, uSrcChan < QLU_TESS_DOMAIN_LOCATION_MAX_CHAN_COUNT);
        *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, psTess->auDomainLocationTemp[uSrcChan]);
        return;
    }
    case MISC_PAIR_46_47: {
        // Channel 0 reads register 46 and channel 1 reads register 47; channels 2 and 3 have no
        // register behind them and read as 0.
        if (uChan >= 2) {
            *psArg = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
            return;
        }
        ARG sPair = SpecialRegister(psState, uChan == 0 ? SPECIAL_REG_PAIR_X : SPECIAL_REG_PAIR_Y,
                                    PROGRAM_MAIN, true);
        *psArg = MakeNewTempArg(psState);
        // The caller gets the new temporary and not the special register, unlike the values of the
        // table, which are used in place.
        EmitInst1Src(psState, psBlock, NULL, NULL, IOPCODE_24, psArg, &sPair);
        return;
    }
    case MISC_PRIMITIVE_ID:
        // In the tessellation stages the identity already sits in a temporary, so no iteration is
        // made. A hull program reaches its tessellation state directly and a domain program
        // reaches it through the vertex shader state, which is why the two pointers must not be
        // swapped.
        if (eShaderType == QLU_SHADERTYPE_HULL || eShaderType == QLU_SHADERTYPE_DOMAIN) {
            psState->uFlags2 |= QLU_FLAGS2_TESS_FURTHER_INPUT_READ;
            const TESS_STATE *psTess = eShaderType == QLU_SHADERTYPE_HULL
                                           ? psState->sShader.psTess
                                           : psState->sShader.psVS->psTess;
            *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, psTess->uFurtherInputTemp);
            return;
        }
        // The remaining stage that may read the identity is the pixel stage, where it is an input
        // with coefficients and is fetched by the same path as the varyings.
        QLU_ASSERT(psState, eShaderType == QLU_SHADERTYPE_PIXEL);
        ConvertIteratedInput(psState, psBlock, psSource, uChan, psArg);
        return;
    case MISC_POSITION:
    case MISC_POSITION_CENTRE:
    case MISC_POSITION_SAMPLE:
    case MISC_PIXEL_DEPTH:
    case MISC_PIXEL_STENCIL:
    case MISC_ITERATED:
        ConvertIteratedInput(psState, psBlock, psSource, uChan, psArg);
        return;
    // The aborts here and below are relied on not to return: there is no break after them, so
    // control would otherwise run on into the next case.
    case MISC_PROTECTED_TILE:
        QLU_ABORT(psState, UF_ERR_GENERIC,
                  "Reading the protected tile flag isn't supported on this config");
    case MISC_FSR_FRAGMENT_SIZE:
        QLU_ABORT(psState, UF_ERR_GENERIC,
                  "Reading the FSR fragment size isn't supported on this config");
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a special input value the back end knows");
    }
}

} // namespace

// Splits the operand kinds in two. A special value may still end in ConvertIteratedInput, which
// ConvertMiscChannel calls for position, depth, stencil and the other iterated numbers.
void ConvertSourceOperandKind(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                              const UNIFLEX_REGISTER *psSource, uint32_t uChan, ARG *psArg)
{
    if (psSource->eType == UFREG_TYPE_MISC)
        ConvertMiscChannel(psState, psBlock, psSource, uChan, psArg);
    else
        ConvertIteratedInput(psState, psBlock, psSource, uChan, psArg);
}

// Register r, channel c is scalar 4 * r + c of one flat block, so register 2, channel 1 is scalar
// 9. That block is either a register array or a run of consecutive temporaries, and the choice
// holds for the whole program. It rests on the counts and flags left by the program scans, which
// therefore have to run first.
void ConvertLinkRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, CODEBLOCK *psBlock,
                         const UNIFLEX_REGISTER *psInputArg, uint32_t uChan, bool bLoad, ARG *psArg)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    uint32_t uInputRegisterNumber = psInputArg->uNum;
    QLU_ASSERT(psState, uInputRegisterNumber < psState->uInputLinkInOutRegisterCount);
    const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    // One indexed link output anywhere in the program moves the direct accesses to the array as
    // well. If they stayed on plain temporaries, a value written directly would not be seen by an
    // indexed access to the same register.
    if ((psState->uInputConvFlags & INPUT_CONV_FLAG_INDEXED_LINK_OUTPUTS) != 0) {
        MakeRegArrayElementArg(psState, psBlock, psInputArg, 4 * uInputRegisterNumber + uChan, NULL,
                               bLoad, psPS->uPSLinkRegArrayIdx, psArg);
        return;
    }
    // Without the array, the run of temporaries must already have been reserved, and nothing may
    // ask for a computed index, since separate temporaries cannot be selected at run time.
    QLU_ASSERT(psState, psPS->uPSLinkVRegStartNum != QLU_UNDEF);
    QLU_ASSERT(psState, psInputArg->eRelativeIndex == UFREG_RELATIVEINDEX_NONE);
    *psArg = MakeArg(psState, QLU_REGTYPE_TEMP,
                     psPS->uPSLinkVRegStartNum + 4 * uInputRegisterNumber + uChan);
}

// Finds the fixed register of the scalar and returns it directly unless the operand has a relative
// index. In that case the fixed register only tells which array and offset to use, and *psArg is
// filled a second time by the indexed access.
void ConvertVertexInputRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psInputConv,
                                CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psInputArg,
                                uint32_t uChan, bool bLoad, ARG *psArg)
{
    uint32_t eShaderType = psState->psSAOffsets->eShaderType;
    FIXED_REG **apsTable = psState->apsShaderInputFixedReg;
    // The table holds two sets of SHADER_INPUT_SCALAR_COUNT entries, one after the other. Code
    // owned by the local memory update program uses the second set; other compute code, and a call
    // without a block, uses the first.
    if (eShaderType == QLU_SHADERTYPE_COMPUTE) {
        const FUNC *psFunc = psBlock != NULL ? (const FUNC *)psBlock->psOwner : NULL;
        if (psFunc != NULL && psFunc->eProgram == PROGRAM_LOCAL_MEMORY_UPDATE)
            apsTable += SHADER_INPUT_SCALAR_COUNT;
    } else {
        QLU_ASSERT(psState,
                   eShaderType == QLU_SHADERTYPE_VERTEX || eShaderType == QLU_SHADERTYPE_CTXSWITCH);
    }
    const uint32_t QLU_MAXIMUM_VERTEX_INPUTS_IN_SCALARS = SHADER_INPUT_SCALAR_COUNT;
    // Register 3, channel 1 gives scalar 13. The two checks after it differ: the first keeps the
    // scalar inside one set of the table, the second keeps the register below the count found by
    // the scan.
    uint32_t uScalar = 4 * psInputArg->uNum + uChan;
    QLU_ASSERT(psState, uScalar < QLU_MAXIMUM_VERTEX_INPUTS_IN_SCALARS);
    QLU_ASSERT(psState, psInputArg->uNum < psState->uInputVIRegisterCount);
    FIXED_REG *psVSInput = apsTable[uScalar];
    // The entry must have been created before conversion gets here; nothing is allocated on
    // demand. Each entry covers exactly one register, hence the offset of 0 passed below.
    QLU_ASSERT(psState, psVSInput != NULL);
    QLU_ASSERT(psState, psVSInput->uConsecutiveRegsCount == 1);
    MakeFixedRegArg(psState, psVSInput, 0, psArg);
    // Without a block there is nowhere to emit an indexed access, so the caller gets the register
    // of the base number even when the operand has a relative index.
    if (psInputArg->eRelativeIndex == UFREG_RELATIVEINDEX_NONE || psBlock == NULL)
        return;
    // The copy keeps the array number and offset apart from *psArg, which is the output of the
    // indexed access that still needs them as inputs.
    ARG sHwSource = *psArg, *psHwSource = &sHwSource;
    /* Only an input range of the compile parameters makes the inputs an array the index can
     * select in; a caller that gives none has sent a program the inputs cannot serve. */
    if (psHwSource->uType != QLU_REGTYPE_REGARRAY)
        QLU_ABORT(psState, UF_ERR_INVALID_SRC_REG,
                  "A vertex input read at a computed index lies in no input range.");
    CODEBLOCK *psAccessBlock = psBlock;
    // A write may have to be placed in a different block from the one being converted, and the
    // context says which. It is therefore required for a store, while a load always goes into the
    // current block.
    if (!bLoad) {
        QLU_ASSERT(psState, psInputConv != NULL);
        psAccessBlock = psInputConv->psWriteBlock != NULL ? psInputConv->psWriteBlock : psBlock;
    }
    EmitIndexedRegArrayAccess(psState, psAccessBlock, bLoad, psInputArg, psHwSource->uNumber,
                              psHwSource->uArrayOffset, NULL, psArg);
}

namespace {

/* Coefficient uCoeffOffset (A, B or C) of an input, read into a new temporary;
 * through an indexed load when the input is an array element read with a
 * relative index. */
void EmitCoefficientRead(COMPILER_STATE *psState, CODEBLOCK *psBlock, PIXELSHADER_INPUT *psInput,
                         const UNIFLEX_REGISTER *psSource, uint32_t uCoeffOffset, ARG *psArg)
{
    // The offset has two bounds: the size of a coefficient set, and the number of registers this
    // particular input holds.
    QLU_ASSERT(psState, uCoeffOffset < KVT_QLU_COEFFICIENT_SET_SIZE);
    QLU_ASSERT(psState, uCoeffOffset < psInput->psFixedReg->uConsecutiveRegsCount);
    ARG sCoeff;
    MakeFixedRegArg(psState, psInput->psFixedReg, uCoeffOffset, &sCoeff);
    *psArg = MakeNewTempArg(psState);
    // An input outside a register array is read by a plain move, and a relative index on it has no
    // effect. psSource may be NULL for such an input, because the first half of the test then
    // decides alone; for an input in an array it must be given.
    if (sCoeff.uType != QLU_REGTYPE_REGARRAY ||
        psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE) {
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV_MOVUNIT, psArg, &sCoeff);
        return;
    }
    ARG sIndex;
    GetScaledRelativeIndex(psState, psBlock, psSource, &sIndex);
    // The index counts whole coefficient sets, so whole sets in the array offset are moved into
    // the index and only the position within a set stays behind. With three coefficients a set,
    // offset 7 adds 2 to the index and leaves offset 1, which is coefficient B.
    if (sCoeff.uArrayOffset > 2) {
        ARG sSets = MakeArg(psState, QLU_REGTYPE_IMMEDIATE,
                            sCoeff.uArrayOffset / KVT_QLU_COEFFICIENT_SET_SIZE);
        ARG sAdjusted = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, IUADD16, &sAdjusted, &sIndex, &sSets);
        sIndex = sAdjusted;
        sCoeff.uArrayOffset %= KVT_QLU_COEFFICIENT_SET_SIZE;
    }
    INST *psIdxInst =
        InsertIDXRWInst(psState, psBlock, NULL, NULL, IIDXLOAD, psArg, &sCoeff, &sIndex);
    // The opcode's type decides which member of the instruction's parameters is valid, so it is
    // confirmed before the indexed-access member is written.
    QLU_ASSERT(psState, g_psInstDesc[psIdxInst->eOpcode].eType == QLU_INST_TYPE_IDXRW);
    // One step of the index has to skip a full set: three coefficients of four bytes each. Any
    // other stride would land on a different coefficient of a neighbouring input.
    psIdxInst->u.psIdxRW->bTwelveBytes = 1;
}

} // namespace

// The same operand kind has two unrelated meanings: an element of a register array in the reserved
// shader type, where reads and writes are both possible, and a raw plane coefficient of a varying
// in a pixel program, which can only be read.
void ConvertCoefficientRegister(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, CODEBLOCK *psBlock,
                                const UNIFLEX_REGISTER *psReg, uint32_t uChan, bool bLoad,
                                ARG *psArg)
{
    uint32_t eShaderType = psState->psSAOffsets->eShaderType;
    if (eShaderType == QLU_SHADERTYPE_RESERVED6) {
        MakeRegArrayElementArg(psState, psBlock, psReg, 4 * psReg->uNum + uChan, NULL, bLoad,
                               psState->sShader.psArrayShader->uRegArrayIdx, psArg);
        return;
    }
    QLU_ASSERT(psState, eShaderType == QLU_SHADERTYPE_PIXEL);
    QLU_ASSERT(psState, bLoad);
    const uint32_t CHANNEL_W = 3;
    // A set ends at its third coefficient, so the fourth channel has no register and reads as 0.
    if (uChan == CHANNEL_W) {
        *psArg = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
        return;
    }
    /* Register n is varying component n: register n / 4, channel n % 4. */
    PIXELSHADER_INPUT *psInput =
        GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_VARYING, psReg->uNum);
    // The channel serves as the coefficient number: x reads A, y reads B and z reads C.
    EmitCoefficientRead(psState, psBlock, psInput, psReg, uChan, psArg);
}

/*
 * Varyings and the values read through iterations: each channel is one
 * iteration over the coefficient set of its pixel-shader input, evaluated at
 * the pixel centre, the sample or the centroid as the varying's
 * interpolation word asks, or one coefficient when it is flat.
 */
namespace {

/* The position registers at the pixel centre and at the sample. */
const uint32_t SPECIAL_REG_CENTRE_X = 27u, SPECIAL_REG_SAMPLE_X = 28u;
const uint32_t SPECIAL_REG_CENTRE_Y = 29u, SPECIAL_REG_SAMPLE_Y = 30u;
/* The pixel's covered samples: the sample information of iterations and
 * ISP reads, the same register the tile-buffer stores mask with. */
const uint32_t SPECIAL_REG_SAMPLE_INFO = 49u;
/* Coefficients a flat read takes: A of the primitive identity, C of a varying. */
const uint32_t COEFF_A = 0u, COEFF_C = 2u;
const uint32_t ISP_READ_ONE_SAMPLE = 1u;

/* How one varying channel is read. */
struct VARYING_READ {
    PIXELSHADER_INPUT *psInput;
    const UNIFLEX_REGISTER *psSource; /* for its relative index; NULL: none */
    // Takes precedence over the two fields after it: a flat channel is fetched as one coefficient
    // and no iteration is made.
    bool bFlatShaded;
    // Chooses the iteration that does not use W. When it is false, the coefficients of W have to
    // be supplied too.
    bool bLinear;
    uint32_t uMode; /* ITERATION_MODE_* or 0 */
    bool bLowPrecision;
};

bool IsLowPrecision(const UNIFLEX_REGISTER *psSource)
{
    return psSource->eFormat == UF_REGFORMAT_F16 || psSource->eFormat == UF_REGFORMAT_C10;
}

// Turns an operand channel into a pixel-shader input and the way to read it, and sets every field
// of *psRead on each path that returns. Varying register 5, channel 2 becomes input 22, and 22 / 4
// leads back to interpolation word 5.
void SetupIterationParams(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSource, uint32_t uChan,
                          VARYING_READ *psRead)
{
    uint32_t eKind, uVarying;
    if (psSource->eType == UFREG_TYPE_VARYING) {
        /* Every varying register has its interpolation word in the parameters. */
        const uint32_t uVaryingRegisters = sizeof(psState->psSAOffsets->auOutputKind) /
                                           sizeof(psState->psSAOffsets->auOutputKind[0]);
        // The number comes from the program, so it is judged before it is used. The limit is the
        // length of the word array itself, which keeps the lookup at the end of this function
        // inside it.
        if (psSource->uNum >= uVaryingRegisters)
            QLU_ABORT(psState, UF_ERR_INVALID_SRC_REG, "Register number out of range.");
        eKind = PIXELSHADER_INPUT_KIND_VARYING;
        uVarying = 4 * psSource->uNum + uChan;
    } else if (psSource->eType == UFREG_TYPE_VARYING_ARRAY) {
        // The register number is not used for this kind: the channel alone picks the input.
        eKind = PIXELSHADER_INPUT_KIND_POINT_SPRITE;
        uVarying = uChan;
    } else if (psSource->eType == UFREG_TYPE_MISC && psSource->uNum == MISC_PRIMITIVE_ID) {
        QLU_ASSERT(psState, (psSource->eFormat == UF_REGFORMAT_I32) ||
                                (psSource->eFormat == UF_REGFORMAT_U32));
        eKind = PIXELSHADER_INPUT_KIND_PRIMITIVE_ID;
        uVarying = 0;
    } else if (psSource->eType == UFREG_TYPE_MISC && psSource->uNum == MISC_ITERATED) {
        eKind = PIXELSHADER_INPUT_KIND_ITERATED_SPECIAL;
        uVarying = 0;
    } else {
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an operand kind read through an iteration");
    }
    psRead->psInput = GetPixelShaderInput(psState, eKind, uVarying);
    psRead->psSource = psSource;
    psRead->bLowPrecision = IsLowPrecision(psSource);
    // These kinds take no interpolation word and get fixed settings instead. The identity is not
    // marked flat here, yet it is still read as a single coefficient, because EmitInputIteration
    // tests for its kind as well as for the flag.
    if (eKind == PIXELSHADER_INPUT_KIND_PRIMITIVE_ID ||
        eKind == PIXELSHADER_INPUT_KIND_POINT_SPRITE) {
        psRead->bFlatShaded = false;
        psRead->bLinear = true;
        psRead->uMode = 0;
        return;
    }
    uint32_t uWord = psState->psSAOffsets->auOutputKind[uVarying / 4];
    psRead->bFlatShaded = (uWord & INTERP_FLAT) != 0;
    psRead->bLinear = (uWord & INTERP_LINEAR) != 0;
    psRead->uMode = (uWord & INTERP_SAMPLE) != 0 ? ITERATION_MODE_SAMPLE : 0;
    // Tested last, so centroid wins when a word asks for both sample and centroid.
    if ((uWord & INTERP_CENTROID) != 0)
        psRead->uMode = ITERATION_MODE_CENTROID;
}

// Only names the register that holds the coefficient. It emits nothing and ignores any relative
// index, whereas EmitCoefficientRead loads the value into a temporary and applies the index.
void GetCoefficientArg(COMPILER_STATE *psState, ARG *psArg, const PIXELSHADER_INPUT *psInput,
                       uint32_t uCoeffOffset)
{
    QLU_ASSERT(psState, uCoeffOffset < psInput->psFixedReg->uConsecutiveRegsCount);
    MakeFixedRegArg(psState, psInput->psFixedReg, uCoeffOffset, psArg);
}

void EmitFlatInputMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const VARYING_READ *psRead,
                       ARG *psArg)
{
    uint32_t uCoeff = COEFF_A;
    // A flat value lies in C, the constant term of the plane, while the identity lies in A. Any
    // other input must really be flat, since C alone is not the value of a sloped plane.
    if (psRead->psInput->eKind != PIXELSHADER_INPUT_KIND_PRIMITIVE_ID) {
        QLU_ASSERT(psState, psRead->bFlatShaded);
        uCoeff = COEFF_C;
    }
    EmitCoefficientRead(psState, psBlock, psRead->psInput, psRead->psSource, uCoeff, psArg);
}

// Gives the value in a new temporary. Flat inputs leave at once through a single coefficient read;
// for the rest one iteration instruction is assembled argument by argument and appended at the
// end, after any code that computes its index.
void EmitInputIteration(COMPILER_STATE *psState, CODEBLOCK *psBlock, const VARYING_READ *psRead,
                        ARG *psArg)
{
    if (psRead->bFlatShaded || psRead->psInput->eKind == PIXELSHADER_INPUT_KIND_PRIMITIVE_ID) {
        EmitFlatInputMove(psState, psBlock, psRead, psArg);
        return;
    }
    ARG sIndex = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
    /* As for a flat read, only an input held in a register array can be
     * indexed; a relative index on any other input reads it directly. */
    ARG sFirstCoeff;
    // Fetched only to learn where the input is kept; the coefficients are fetched again when the
    // arguments are filled.
    GetCoefficientArg(psState, &sFirstCoeff, psRead->psInput, 0);
    bool bIndexed = psRead->psSource != NULL &&
                    psRead->psSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE &&
                    sFirstCoeff.uType == QLU_REGTYPE_REGARRAY;
    // This may emit code into the block, so it has to come before the iteration is appended, or
    // the index would be computed after its use.
    if (bIndexed)
        GetScaledRelativeIndex(psState, psBlock, psRead->psSource, &sIndex);
    *psArg = MakeNewTempArg(psState);
    INST *psIter = AllocInst(psState, NULL);
    SetOpcode(psState, psIter, psRead->bLinear ? IFITERATION : IFITERATIONP);
    SetArgumentCount(psState, psIter, FITERATION_COEFF_ARG_START + COEFFICIENT_SET_SIZE);
    ITERATION_PARAMS *psParams = psIter->u.psIteration;
    psParams->uMode = psRead->uMode;
    psParams->abFlags[0] = psRead->bLowPrecision ? 1 : 0;
    psParams->uRepeat = 1;
    psParams->bF16Dest = 0;
    /* A perspective iteration computes its own W and may share it through the W cache; the
     * hardware knows no perspective iteration without a cache mode. */
    psParams->uWord = psRead->bLinear ? 0u : ITERATION_WCACHE_MODE_ANY;
    psParams->uIndexAlignment = bIndexed ? 1 : QLU_UNDEF;
    // Each leading argument is first marked as unused. The index and the W coefficients are filled
    // only under a condition, so without this a direct or linear iteration would leave them
    // undefined.
    for (uint32_t uArg = 0; uArg < FITERATION_COEFF_ARG_START; uArg++)
        SetSrcUnused(psState, psIter, uArg);
    for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++) {
        ARG sCoeff;
        GetCoefficientArg(psState, &sCoeff, psRead->psInput, uPart);
        SetSrcFromArg(psState, psIter, FITERATION_COEFF_ARG_START + uPart, &sCoeff);
    }
    if (bIndexed)
        SetSrcFromArg(psState, psIter, FITERATION_INDEX_ARG, &sIndex);
    // A perspective value depends on W at the same point, so the plane of W travels with the plane
    // of the varying and the instruction evaluates both.
    if (!psRead->bLinear) {
        PIXELSHADER_INPUT *psW = GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POSITION_W, 0);
        for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++) {
            ARG sCoeff;
            GetCoefficientArg(psState, &sCoeff, psW, uPart);
            SetSrcFromArg(psState, psIter, FITERATION_WCOEFF_ARG_START + uPart, &sCoeff);
        }
    }
    // Set for every iteration, whatever its mode.
    ARG sSampleInfo;
    GetSampleInfoArg(psState, &sSampleInfo);
    SetSrcFromArg(psState, psIter, FITERATION_SAMPLE_INFO_ARG, &sSampleInfo);
    SetDestFromArg(psState, psIter, 0, psArg);
    AppendInst(psState, psBlock, psIter);
}

// X and Y are ready in special registers, while Z and W are planes that have to be iterated.
// bSamplePosition must steer both halves alike, or the four channels would describe different
// points of the pixel.
void ConvertPositionChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uChan,
                            bool bSamplePosition, bool bLowPrecision, ARG *psArg)
{
    const uint32_t CHANNEL_X = 0, CHANNEL_Y = 1, CHANNEL_Z = 2, CHANNEL_W = 3;
    if (uChan == CHANNEL_X || uChan == CHANNEL_Y) {
        uint32_t uReg = uChan == CHANNEL_X
                            ? (bSamplePosition ? SPECIAL_REG_SAMPLE_X : SPECIAL_REG_CENTRE_X)
                            : (bSamplePosition ? SPECIAL_REG_SAMPLE_Y : SPECIAL_REG_CENTRE_Y);
        *psArg = SpecialRegister(psState, uReg, PROGRAM_MAIN);
        return;
    }
    QLU_ASSERT(psState, uChan == CHANNEL_Z || uChan == CHANNEL_W);
    // With no source operand there is no relative index to apply. W is read linearly like Z; a
    // perspective read of W would need W itself as its divisor.
    VARYING_READ sRead = {
        .psInput = GetPixelShaderInput(psState,
                                       uChan == CHANNEL_Z ? PIXELSHADER_INPUT_KIND_POSITION_Z
                                                          : PIXELSHADER_INPUT_KIND_POSITION_W,
                                       0),
        .psSource = NULL,
        .bFlatShaded = false,
        .bLinear = true,
        .uMode = bSamplePosition ? ITERATION_MODE_SAMPLE : 0,
        .bLowPrecision = bLowPrecision,
    };
    EmitInputIteration(psState, psBlock, &sRead, psArg);
}

/* Depth or stencil of the pixel as the ISP holds it. */
void ConvertISPRead(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode, ARG *psArg)
{
    // The sample information comes from GetSampleInfoArg, which restricts these reads to pixel
    // programs.
    ARG sOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, ISP_READ_ONE_SAMPLE), sSampleInfo;
    GetSampleInfoArg(psState, &sSampleInfo);
    *psArg = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, NULL, NULL, eOpcode, psArg, &sOne, &sSampleInfo);
}

/* The sample positions: X and Y of each sample, two words a sample. */
const uint32_t SAMPLE_POSITION_X = 0u, SAMPLE_POSITION_Y = 1u;
const uint32_t SAMPLE_POSITION_STRIDE = 8u;
/* Channels of a Uniflex register: one write-mask bit each. */
const uint32_t CHANNELS_PER_INPUT_REGISTER = 4u;

/* A snapped offset: a signed 4-bit field a channel, in sixteenths of a pixel. */
const uint32_t SNAPPED_FIELD_BITS = 4u;
const uint32_t FLOAT_ONE_SIXTEENTH = 0x3D800000u;

/* centre + the sign-extended low field of channel uAxis of the offset / 16. */
ARG EmitSnappedCoordinate(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psOffset, uint32_t uAxis, const ARG *psCentre)
{
    // Shifting left by 28 and then arithmetically right by 28 keeps the low four bits and extends
    // their sign. A field of 0xF becomes -1 and moves the position by -0.0625; 0x8 gives -8 and
    // -0.5; 0x7 gives 0.4375. Higher bits of the offset have no effect.
    ARG sOffset, sShift = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 32 - SNAPPED_FIELD_BITS);
    SOURCE_MODIFIER sIgnored;
    ConvertSourceChannel(psState, psBlock, psOffset, uAxis, &sOffset, true, &sIgnored, false);
    ARG sHigh = MakeNewTempArg(psState), sField = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, NULL, NULL, ISHL, &sHigh, &sOffset, &sShift);
    EmitInst2Src(psState, psBlock, NULL, NULL, IASR, &sField, &sHigh, &sShift);
    ARG sSteps = MakeNewTempArg(psState);
    // Converts the signed integer to a float without scaling, so -3 becomes -3.0. With scaling on,
    // the multiplication by one sixteenth below would start from a wrong number of steps.
    INST *psUnpack = EmitInst1Src(psState, psBlock, NULL, NULL, IUNPCK, &sSteps, &sField);
    psUnpack->u.psUnpck->eSrcFormat = UF_PCK_FORMAT_S32;
    psUnpack->u.psUnpck->uComponent = 0;
    psUnpack->u.psUnpck->bScale = 0;
    ARG sStep = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, FLOAT_ONE_SIXTEENTH);
    ARG sCoordinate = MakeNewTempArg(psState);
    EmitInst3Src(psState, psBlock, NULL, NULL, IFMAD, &sCoordinate, &sSteps, &sStep, psCentre);
    return sCoordinate;
}

/* The position an evaluation opcode evaluates its varying at. */
void GetEvaluationPosition(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                           const UNIFLEX_INPUT_INST *psInputInst, ARG *psX, ARG *psY)
{
    // All three opcodes start from the pixel centre. Two of them only produce an offset, which the
    // loop at the end adds to the centre; the snapped form adds the centre itself and so returns
    // before that loop.
    ARG asCentre[2], asDelta[2];
    GetPixelCentrePosition(psState, &asCentre[0], &asCentre[1]);
    const UNIFLEX_REGISTER *psOffset = &psInputInst->asSrc[1];
    SOURCE_MODIFIER sIgnored;
    switch (psInputInst->eOpCode) {
    case UFOP_EVALVARYING_SAMPLE: {
        ARG sSample;
        ConvertSourceChannel(psState, psBlock, psOffset, 0, &sSample, true, &sIgnored, false);
        const uint32_t auWord[2] = {SAMPLE_POSITION_X, SAMPLE_POSITION_Y};
        // The sample number selects a record of eight bytes and the axis selects a word in it, so
        // sample 3 has its X at byte 24 and its Y at byte 28. The entries are used as offsets from
        // the pixel centre.
        for (uint32_t uAxis = 0; uAxis < 2; uAxis++)
            EmitLoadConstant(psState, psBlock, NULL, UF_CONSTBUFFERID_MSAA_SAMPLE_POSITIONS,
                             auWord[uAxis], &sSample, SAMPLE_POSITION_STRIDE, &asDelta[uAxis]);
        break;
    }
    case UFOP_EVALVARYING_ATOFFSET:
        // The offset is taken as it stands, already in floating point and in units of a pixel.
        for (uint32_t uAxis = 0; uAxis < 2; uAxis++)
            ConvertSourceChannel(psState, psBlock, psOffset, uAxis, &asDelta[uAxis], true,
                                 &sIgnored, false);
        break;
    default:
        QLU_ASSERT(psState, psInputInst->eOpCode == UFOP_EVALVARYING_SNAPPED);
        *psX = EmitSnappedCoordinate(psState, psBlock, psOffset, 0, &asCentre[0]);
        *psY = EmitSnappedCoordinate(psState, psBlock, psOffset, 1, &asCentre[1]);
        return;
    }
    ARG *apsPosition[2] = {psX, psY};
    for (uint32_t uAxis = 0; uAxis < 2; uAxis++) {
        *apsPosition[uAxis] = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, IFADD, apsPosition[uAxis], &asCentre[uAxis],
                     &asDelta[uAxis]);
    }
}

/* The varying channel of destination channel uChan of an evaluation opcode. */
void SetupEvaluatedChannel(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psInputInst,
                           uint32_t uChan, VARYING_READ *psRead)
{
    // uChan is a channel of the destination; the swizzle maps it to the channel of the varying to
    // read. With a swizzle that puts z in the second place, destination channel 1 reads varying
    // channel 2.
    const UNIFLEX_REGISTER *psVarying = &psInputInst->asSrc[0];
    SetupIterationParams(psState, psVarying, UFREG_SWIZ_SELECT(psVarying->u.uSwiz, uChan), psRead);
}

} // namespace

// Evaluates the varying by explicit arithmetic at a position the program chooses, instead of by an
// iteration. The interpolation word still decides between flat, linear and perspective, but its
// sample or centroid request plays no part, since the position is given.
void ConvertEvalVarying(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_INPUT_INST *psInputInst)
{
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG sX, sY;
    // Computed once, ahead of the loop, and shared by all channels that are written.
    GetEvaluationPosition(psState, psBlock, psInputInst, &sX, &sY);
    for (uint32_t uChan = 0; uChan < CHANNELS_PER_INPUT_REGISTER; uChan++) {
        if ((psInputInst->sDest.u.byMask & (1u << uChan)) == 0)
            continue;
        VARYING_READ sRead;
        SetupEvaluatedChannel(psState, psInputInst, uChan, &sRead);
        ARG sDest;
        ConvertDestChannel(psState, psCtx, &psInputInst->sDest, uChan, &sDest);
        // A flat value is the same across the primitive, so the position is ignored.
        if (sRead.bFlatShaded) {
            ARG sValue;
            EmitFlatInputMove(psState, psBlock, &sRead, &sValue);
            EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sDest, &sValue);
            continue;
        }
        ARG sRcpW, *psRcpW = NULL;
        // For perspective, W is evaluated at the same X and Y as the varying, and its reciprocal
        // goes into the final plane equation. Using W from the pixel centre would not match the
        // moved position. The pointer stays NULL for a linear channel, which needs no correction.
        if (!sRead.bLinear) {
            PIXELSHADER_INPUT *psW =
                GetPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POSITION_W, 0);
            ARG asW[COEFFICIENT_SET_SIZE], sW = MakeNewTempArg(psState);
            for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++)
                GetCoefficientArg(psState, &asW[uPart], psW, uPart);
            EmitPlaneEquation(psState, psBlock, NULL, &sX, &sY, &asW[0], &asW[1], &asW[2], NULL,
                              &sW);
            sRcpW = MakeNewTempArg(psState);
            EmitInst1Src(psState, psBlock, NULL, NULL, IFRCP, &sRcpW, &sW);
            psRcpW = &sRcpW;
        }
        ARG asCoeff[COEFFICIENT_SET_SIZE];
        // Unlike those of W, these coefficients may belong to an indexed input, so they are loaded
        // into temporaries first and the relative index is applied there.
        for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++)
            EmitCoefficientRead(psState, psBlock, sRead.psInput, sRead.psSource, uPart,
                                &asCoeff[uPart]);
        EmitPlaneEquation(psState, psBlock, NULL, &sX, &sY, &asCoeff[0], &asCoeff[1], &asCoeff[2],
                          psRcpW, &sDest);
    }
}

// Needs no position arithmetic: the iteration instruction can evaluate at the centroid itself, so
// each written channel becomes an ordinary input read with its mode forced.
void ConvertEvalVaryingCentroid(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                const UNIFLEX_INPUT_INST *psInputInst)
{
    for (uint32_t uChan = 0; uChan < CHANNELS_PER_INPUT_REGISTER; uChan++) {
        if ((psInputInst->sDest.u.byMask & (1u << uChan)) == 0)
            continue;
        VARYING_READ sRead;
        SetupEvaluatedChannel(psState, psInputInst, uChan, &sRead);
        // Has to follow the setup, which writes the mode from the interpolation word. A flat
        // channel stays flat, because that is tested before the mode is used.
        sRead.uMode = ITERATION_MODE_CENTROID;
        ARG sDest, sValue;
        ConvertDestChannel(psState, psCtx, &psInputInst->sDest, uChan, &sDest);
        // The read allocates its own result, so a move is needed to bring the value into the
        // destination.
        EmitInputIteration(psState, psCtx->psBlock, &sRead, &sValue);
        EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, &sValue);
    }
}

void GetSampleInfoArg(COMPILER_STATE *psState, ARG *psArg)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    *psArg = SpecialRegister(psState, SPECIAL_REG_SAMPLE_INFO, PROGRAM_MAIN);
}

// Position, depth and stencil have paths of their own. The other special numbers leave the switch
// and join the varyings in the common path, where SetupIterationParams aborts on any operand it
// does not know.
void ConvertIteratedInput(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, uint32_t uChan, ARG *psArg)
{
    if (psSource->eType == UFREG_TYPE_MISC) {
        bool bLowPrecision = IsLowPrecision(psSource);
        switch (psSource->uNum) {
        case MISC_POSITION:
            // This number follows the multisampling mode of the compile: any mode other than the
            // pixel mode gives the sample's position. The two numbers below fix the choice
            // themselves and ignore the mode.
            ConvertPositionChannel(psState, psBlock, uChan,
                                   psState->psSAOffsets->eMSAAMode != QLU_MSAA_MODE_PIXEL,
                                   bLowPrecision, psArg);
            return;
        case MISC_POSITION_CENTRE:
        case MISC_POSITION_SAMPLE:
            ConvertPositionChannel(psState, psBlock, uChan, psSource->uNum == MISC_POSITION_SAMPLE,
                                   bLowPrecision, psArg);
            return;
        case MISC_PIXEL_DEPTH:
            ConvertISPRead(psState, psBlock, IISP_READ_DEPTH, psArg);
            return;
        case MISC_PIXEL_STENCIL:
            ConvertISPRead(psState, psBlock, IISP_READ_STENCIL, psArg);
            return;
        default:
            break;
        }
    }
    VARYING_READ sRead;
    SetupIterationParams(psState, psSource, uChan, &sRead);
    EmitInputIteration(psState, psBlock, &sRead, psArg);
}
