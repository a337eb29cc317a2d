/*
 * Subgroup operations. The instances of a slot run side by side, and apart
 * from the shuffle the hardware has no instruction that combines their
 * values. Broadcasts, ballots, reductions and scans are therefore loops over
 * the instance numbers: in each round one instance's value is broadcast to
 * all of them and each combines it with what it has so far, so that
 * instances of other clusters, and instances that do not run, leave the
 * result alone.
 */
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst_mem.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

namespace {

// Cluster sizes have to divide this number and the loops use it as their limit. It is a power of
// two, so an instance's cluster number is its own number shifted right.
const uint32_t KVT_INSTANCES_PER_SLOT = 128u;
/* The instance's number within its slot. */
const uint32_t SPECIAL_REG_LANE = 14u;
// Four words of 32 bits cover the 128 instances, so a four-channel destination can hold a whole
// ballot.
const uint32_t BALLOT_WORD_BITS = 32u;

/* Data and bit-width types of the arithmetic table. */
enum : uint32_t { DATA_TYPE_FLOAT = 0, DATA_TYPE_UNSIGNED = 1, DATA_TYPE_SIGNED = 2 };
// The order matters: these values index the columns of the opcode tables in GetSubgroupArithOpcode
// and the auWidth table in ConvertSubgroupArith.
enum : uint32_t {
    BITWIDTH_TYPE_8 = 0,
    BITWIDTH_TYPE_16 = 1,
    BITWIDTH_TYPE_32 = 2,
    BITWIDTH_TYPE_64 = 3
};

/* ISHUFFLE's mode word for each Uniflex shuffle mode. */
const uint32_t g_auShuffleMode[] = {1, 4, 2, 3};

/* The arithmetic modes: reduce, inclusive and exclusive prefix. */
const uint32_t SUBGROUP_MODE_REDUCE = 0u;
const uint32_t SUBGROUP_MODE_INCLUSIVE = 1u;
// The largest valid mode; ConvertSubgroupArith refuses anything above it, so a new mode has to
// move that bound.
const uint32_t SUBGROUP_MODE_EXCLUSIVE = 2u;

// The float identities are 32-bit patterns for F16 too, because a half-precision accumulator is
// kept unpacked as a 32-bit float between rounds.
const uint32_t FLOAT_PLUS_INFINITY = 0x7F800000u;
const uint32_t FLOAT_MINUS_INFINITY = 0xFF800000u;
const uint32_t FLOAT_ONE_BITS = 0x3F800000u;
/* Round to nearest even when an F16 accumulator is packed. */
const uint32_t PACK_ROUND_NEAREST_EVEN = 0u;

// Being noreturn, it lets checks fall straight through to the code that relies on them, and lets
// GetDataType end its switch without returning a value.
[[noreturn]] void Refuse(COMPILER_STATE *psState, const char *pszMessage)
{
    QLU_ABORT(psState, UF_ERR_GENERIC, pszMessage);
}

// Zero passes as well, since 0 & 0xFFFFFFFF is 0. The callers depend on that: a cluster size of 0
// stands for the whole slot and must not be refused here.
bool IsPower2(uint32_t u)
{
    return (u & (u - 1)) == 0;
}

// Gives the shift that divides by a power of two: for 16, clz is 27 and the result is 4. Zero is
// handled apart because __builtin_clz is undefined for it.
uint32_t Log2(uint32_t u)
{
    return u <= 1 ? 0 : 31u - (uint32_t)__builtin_clz(u);
}

ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

ARG Lane(COMPILER_STATE *psState)
{
    ARG sLane;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, SPECIAL_REG_LANE,
                               PROGRAM_MAIN, &sLane, false);
    return sLane;
}

// Allocates a new predicate for each comparison, so a result stays valid for as long as the caller
// needs it, however many comparisons follow.
ARG EmitCompare(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eTestType, const ARG *psA,
                const ARG *psB)
{
    ARG sPred;
    EmitTestToNewPredicate(psState, psBlock, NULL, NULL, &sPred, IUCOMP32, eTestType, psA, psB);
    return sPred;
}

/* A loop over a counter from uStart: the current block sets the counter and jumps to the
 * returned loop block. */
CODEBLOCK *BeginInstanceLoop(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx, ARG *psCounter,
                             uint32_t uStart)
{
    *psCounter = MakeNewTempArg(psState);
    ARG sStart = Imm(psState, uStart);
    // The counter is set in the block before the loop. Set in the loop block itself, it would
    // start again on each round.
    EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, psCounter, &sStart);
    CODEBLOCK *psLoop = AllocateBlock(psState, &psCtx->psFunc->sCfg);
    // This ends the current block, but psCtx->psBlock still points at it. The caller must emit the
    // body into the returned block and later move the context to the block EndInstanceLoop
    // returns.
    SetBlockUncond(psState, psCtx->psBlock, psLoop);
    return psLoop;
}

/* Closes the loop whose last block is psLast: counter + 1, and back to psLoop while it is below
 * uLimit. Returns the exit block. */
CODEBLOCK *EndInstanceLoop(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx, CODEBLOCK *psLoop,
                           CODEBLOCK *psLast, const ARG *psCounter, uint32_t uLimit)
{
    // The test comes after the body, so the body runs at least once and uStart has to be below
    // uLimit. With a start of 32 and a limit of 64, the rounds are 32 to 63.
    ARG sOne = Imm(psState, 1), sLimit = Imm(psState, uLimit);
    EmitInst2Src(psState, psLast, NULL, NULL, IUADD32, psCounter, psCounter, &sOne);
    ARG sMore = EmitCompare(psState, psLast, TEST_TYPE_LT, psCounter, &sLimit);
    CODEBLOCK *psExit = AllocateBlock(psState, &psCtx->psFunc->sCfg);
    // The first target is taken while the counter is below the limit. The exit block starts empty
    // and is where the caller goes on emitting.
    SetBlockConditional(psState, psLast, &sMore, psLoop, psExit, false);
    return psExit;
}

void CheckNoDestModifier(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psDest,
                         const char *pszMessage)
{
    if (psDest->byMod != 0)
        Refuse(psState, pszMessage);
}

void CheckNoSourceModifier(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSrc,
                           const char *pszMessage)
{
    // Negate, absolute value and the source-modifier field are refused together, because the
    // conversions here move raw values and would otherwise drop the modifier silently.
    if ((psSrc->byMod & (UFREG_SOURCE_NEGATE | UFREG_SOURCE_ABS | UFREG_SMOD_MASK)) != 0)
        Refuse(psState, pszMessage);
}

// Untyped data counts as unsigned, which decides the identity and the opcode for minimum and
// maximum. Formats outside the list are refused rather than given a default type.
uint32_t GetDataType(COMPILER_STATE *psState, UF_REGFORMAT eFormat)
{
    switch (eFormat) {
    case UF_REGFORMAT_F32:
    case UF_REGFORMAT_F16:
        return DATA_TYPE_FLOAT;
    case UF_REGFORMAT_I32:
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_I8_UN:
        return DATA_TYPE_SIGNED;
    case UF_REGFORMAT_U32:
    case UF_REGFORMAT_U16:
    case UF_REGFORMAT_UNTYPED:
    case UF_REGFORMAT_U8_UN:
        return DATA_TYPE_UNSIGNED;
    default:
        Refuse(psState, "SUBGROUP_X: Unhandled source 0 format");
    }
}

uint32_t GetBitwidthType(UF_REGFORMAT eFormat, uint32_t uBitWidth)
{
    // Only a width of 64 is taken from the operand; otherwise the format decides. A U16 source
    // with a stated width of 32 is therefore still combined as 16 bits.
    if (uBitWidth == 64)
        return BITWIDTH_TYPE_64;
    switch (eFormat) {
    case UF_REGFORMAT_F16:
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_U16:
        return BITWIDTH_TYPE_16;
    case UF_REGFORMAT_I8_UN:
    case UF_REGFORMAT_U8_UN:
        return BITWIDTH_TYPE_8;
    default:
        return BITWIDTH_TYPE_32;
    }
}

/* The 32-bit form of a subgroup opcode (the 64-bit forms follow the 32-bit ones). */
UFOP Narrow(UFOP eOp)
{
    // Relies on the 64-bit opcodes standing in the same order as the 32-bit ones, at one constant
    // distance. Reordering either group would map an operation to the wrong one. A 32-bit opcode
    // passes through unchanged, so callers need not test first.
    return eOp >= UFOP_SUBGROUP_ADD64 ? (UFOP)(eOp - (UFOP_SUBGROUP_ADD64 - UFOP_SUBGROUP_ADD))
                                      : eOp;
}

/* The value that leaves a combination unchanged: low word, and the high word of the 64-bit
 * forms. */
void GetIdentity(COMPILER_STATE *psState, UFOP eOp, uint32_t eDataType, uint32_t uBitWidth,
                 uint32_t *puLow, uint32_t *puHigh)
{
    // uBitWidth must be 8, 16, 32 or 64. The 64-bit case is split off because 32 - uBitWidth would
    // wrap around and give an invalid shift count. For 8 bits, uOnes is 0xFFFFFFFF >> 24, which is
    // 0xFF.
    bool b64 = uBitWidth == 64;
    uint32_t uOnes = b64 ? 0xFFFFFFFFu : 0xFFFFFFFFu >> (32 - uBitWidth);
    bool bFloat = eDataType == DATA_TYPE_FLOAT, bSigned = eDataType == DATA_TYPE_SIGNED;
    *puHigh = 0;
    switch (Narrow(eOp)) {
    case UFOP_SUBGROUP_ADD:
    case UFOP_SUBGROUP_OR:
    case UFOP_SUBGROUP_XOR:
        *puLow = 0;
        return;
    // Floats need the bit pattern of 1.0, not the integer 1. The 64-bit form is multiplied as an
    // integer, so its identity is low word 1 and high word 0.
    case UFOP_SUBGROUP_MUL:
        *puLow = bFloat && !b64 ? FLOAT_ONE_BITS : 1u;
        return;
    // The identity of a minimum is the largest value of the type: 0x7FFFFFFF >> 24 gives 0x7F for
    // signed 8 bits, and uOnes gives 0xFFFF for unsigned 16 bits. In the 64-bit forms only the
    // high word depends on the sign.
    case UFOP_SUBGROUP_MIN:
        if (b64) {
            *puLow = 0xFFFFFFFFu;
            *puHigh = bSigned ? 0x7FFFFFFFu : 0xFFFFFFFFu;
        } else {
            *puLow = bFloat    ? FLOAT_PLUS_INFINITY
                     : bSigned ? 0x7FFFFFFFu >> (32 - uBitWidth)
                               : uOnes;
        }
        return;
    // The identity of a maximum is the smallest value of the type. For signed 16 bits, 0x80000000
    // >> 16 gives 0x8000, the 16-bit pattern of -32768 with the upper half zero. For 64 bits the
    // sign bit sits in the high word and the low word is zero.
    case UFOP_SUBGROUP_MAX:
        if (b64) {
            *puLow = 0;
            *puHigh = bSigned ? 0x80000000u : 0;
        } else {
            *puLow = bFloat ? FLOAT_MINUS_INFINITY : bSigned ? 0x80000000u >> (32 - uBitWidth) : 0;
        }
        return;
    case UFOP_SUBGROUP_AND:
        *puLow = uOnes;
        *puHigh = b64 ? 0xFFFFFFFFu : 0;
        return;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a subgroup arithmetic opcode");
    }
}

/* Source uSrc must be an unmodified immediate; returns its value. */
uint32_t ImmediateSource(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSrc,
                         const char *pszNotImmediate, const char *pszModified)
{
    if (psSrc->eType != UFREG_TYPE_IMMEDIATE)
        Refuse(psState, pszNotImmediate);
    CheckNoSourceModifier(psState, psSrc, pszModified);
    // For an immediate the register number field holds the value itself, so it is returned without
    // any conversion by format.
    return psSrc->uNum;
}

} // namespace

// Picks the machine opcode for one combining step below 64 bits. Both the loop and the
// local-memory path use it, and EmitCombine64 uses it for the separate words of the bitwise
// operations. Combinations without an opcode stop at an assertion instead of reaching the
// instruction stream.
uint32_t GetSubgroupArithOpcode(COMPILER_STATE *psState, UFOP eOp, uint32_t eDataType,
                                uint32_t eBitwidthType)
{
    /* By data type x 4 + bit-width type: float, unsigned, signed; 8, 16, 32 bits. */
    static const uint32_t aeAdd[12] = {IINVALID, IFADD,    IFADD,  IINVALID, IUADD8,  IUADD16,
                                       IUADD32,  IINVALID, IIADD8, IIADD16,  IIADD32, IINVALID};
    static const uint32_t aeMul[12] = {IINVALID, IFMUL,    IFMUL,  IINVALID, IUMUL8,  IUMUL16,
                                       IUMUL32,  IINVALID, IIMUL8, IIMUL16,  IIMUL32, IINVALID};
    static const uint32_t aeMin[12] = {IINVALID, IFMIN,    IFMIN,  IINVALID, IUMIN8,  IUMIN16,
                                       IUMIN32,  IINVALID, IIMIN8, IIMIN16,  IIMIN32, IINVALID};
    static const uint32_t aeMax[12] = {IINVALID, IFMAX,    IFMAX,  IINVALID, IUMAX8,  IUMAX16,
                                       IUMAX32,  IINVALID, IIMAX8, IIMAX16,  IIMAX32, IINVALID};
    // Signed 16-bit data gives 2 * 4 + 1 = 9, which is IIADD16 in the addition table. Half and
    // single floats at 1 and 2 share an opcode; EmitCombine32 adds the rounding to half
    // afterwards. The fourth column, 64 bits, is invalid in each table.
    uint32_t uIdx = eDataType * 4 + eBitwidthType;
    QLU_ASSERT(psState, uIdx < 12);
    uint32_t eOpcode;
    switch (Narrow(eOp)) {
    case UFOP_SUBGROUP_ADD:
        eOpcode = aeAdd[uIdx];
        break;
    case UFOP_SUBGROUP_MUL:
        eOpcode = aeMul[uIdx];
        break;
    case UFOP_SUBGROUP_MIN:
        eOpcode = aeMin[uIdx];
        break;
    case UFOP_SUBGROUP_MAX:
        eOpcode = aeMax[uIdx];
        break;
    // The bitwise operations treat each bit alone, so one 32-bit opcode serves all types and
    // widths.
    case UFOP_SUBGROUP_AND:
        return IAND;
    case UFOP_SUBGROUP_OR:
        return IOR;
    case UFOP_SUBGROUP_XOR:
        return IXOR;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a subgroup arithmetic opcode");
    }
    QLU_ASSERT(psState, eOpcode != IINVALID);
    return eOpcode;
}

// Copies the accumulator to the results of one channel. Scans call it inside the loop with a
// predicate that is true only in the instance whose round it is, so each instance captures the
// accumulator once. Reductions call it after the loop with no predicate, and all instances take
// the final value.
void EmitSubgroupResultCopy(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uAccMask,
                            uint32_t uPerInstMask, uint32_t uBitWidth, uint32_t uChan,
                            const ARG *psPred, const ARG *asAcc, const ARG *asDest)
{
    auto Copy = [&](const ARG *psTo, const ARG *psFrom) {
        INST *psMove = EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, psTo, psFrom);
        if (psPred != NULL)
            SetInstPredicate(psState, psMove, psPred, false);
    };
    bool bPerInst = (uPerInstMask & (1u << uChan)) != 0;
    // Below 64 bits the accumulator already lives in the instruction's first destination, so only
    // the per-instance result is left to copy, and asDest[0] is the channel of the second
    // destination.
    if (uBitWidth < 64) {
        if (bPerInst)
            Copy(&asDest[0], &asAcc[0]);
        return;
    }
    // For 64 bits the two masks select halves instead: uAccMask the low words, which go to the
    // first destination, and uPerInstMask the high words, which go to the second. Either half may
    // be left out.
    if ((uAccMask & (1u << uChan)) != 0)
        Copy(&asDest[0], &asAcc[0]);
    if (bPerInst)
        Copy(&asDest[1], &asAcc[1]);
}

// Gives each instance the value of source 0 held by the instance that source 1 names within its
// cluster. One broadcast per channel is enough for the whole slot, a plain move for clusters of
// one, and other sizes need a loop over the clusters. The results are collected in temporaries and
// reach the destination at the end.
void ConvertSubgroupBroadcast(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                              const UNIFLEX_INPUT_INST *psInst)
{
    if (psInst->uPredicate != UF_PRED_NONE)
        Refuse(psState, "UFOP_SUBGROUP_BROADCAST cannot be predicated");
    CheckNoDestModifier(psState, &psInst->sDest,
                        "UFOP_SUBGROUP_BROADCAST: dest cannot have any modifiers");
    CheckNoSourceModifier(psState, &psInst->asSrc[0],
                          "UFOP_SUBGROUP_BROADCAST: src0 cannot have any modifiers");
    CheckNoSourceModifier(psState, &psInst->asSrc[1],
                          "UFOP_SUBGROUP_BROADCAST: src1 cannot have any modifiers");
    uint32_t uClusterSize = ImmediateSource(
        psState, &psInst->asSrc[2], "UFOP_SUBGROUP_BROADCAST: src2 must be immediate",
        "UFOP_SUBGROUP_BROADCAST: src2 cannot have any modifiers");
    if (!IsPower2(uClusterSize))
        Refuse(psState, "UFOP_SUBGROUP_BROADCAST: src2 must be power-of-two");
    // The test for zero must come first, as it would be a division by zero here. The check also
    // turns away powers of two above the slot size: 128 % 256 is 128, not 0.
    if (uClusterSize != 0 && KVT_INSTANCES_PER_SLOT % uClusterSize != 0)
        Refuse(psState, "UFOP_SUBGROUP_BROADCAST: src2 must be a factor of the slot size");

    CODEBLOCK *psBlock = psCtx->psBlock;
    uint32_t uMask = psInst->sDest.u.byMask;
    ARG asResult[4], asDest[4], asValue[4], asSource[4];
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        if ((uMask & (1u << uChan)) == 0)
            continue;
        // The result goes to a temporary because the destination may share registers with the
        // sources. Writing x directly could destroy a value that the y channel has yet to read.
        asResult[uChan] = MakeNewTempArg(psState);
        ConvertDestChannel(psState, psCtx, &psInst->sDest, uChan, &asDest[uChan]);
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[0], uChan, &asValue[uChan], false,
                             NULL, false);
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[1], uChan, &asSource[uChan], false,
                             NULL, false);
    }
    ARG sLane = Lane(psState);
    if (uClusterSize == 0 || uClusterSize == KVT_INSTANCES_PER_SLOT) {
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if ((uMask & (1u << uChan)) == 0)
                continue;
            // The predicate is true in the instance whose own number equals the source number it
            // holds; that instance's value is what the broadcast hands to the others.
            ARG sIsSource = EmitCompare(psState, psBlock, TEST_TYPE_EQ, &asSource[uChan], &sLane);
            EmitInst2Src(psState, psBlock, NULL, NULL, IBROADCAST, &asResult[uChan],
                         &asValue[uChan], &sIsSource);
        }
    } else if (uClusterSize == 1) {
        // In a cluster of one the only possible source is the instance itself, so the source
        // number is not looked at.
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((uMask & (1u << uChan)) != 0)
                EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &asResult[uChan], &asValue[uChan]);
    } else {
        QLU_ASSERT(psState, uClusterSize <= KVT_INSTANCES_PER_SLOT);
        // The cluster number is the instance number divided by the size: with clusters of 8,
        // instance 21 is in cluster 21 >> 3 = 2. Instance numbers stay below 128, so the
        // arithmetic shift never meets a sign bit.
        ARG sCluster = MakeNewTempArg(psState), sShift = Imm(psState, Log2(uClusterSize));
        EmitInst2Src(psState, psBlock, NULL, NULL, IASR, &sCluster, &sLane, &sShift);
        ARG asAbsolute[4];
        ARG sSize = Imm(psState, uClusterSize);
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if ((uMask & (1u << uChan)) == 0)
                continue;
            asAbsolute[uChan] = MakeNewTempArg(psState);
            // Turns the number within the cluster into one within the slot, cluster * size +
            // source. For cluster 2 of size 8 and source 5 that is 21, which can be compared with
            // the lane directly.
            EmitInst3Src(psState, psBlock, NULL, NULL, IUMAD32, &asAbsolute[uChan], &sCluster,
                         &sSize, &asSource[uChan]);
            // The result is written only in the conditional body of the loop, so it is declared
            // here as having no value yet. Each instance fills it in the one round that belongs to
            // its cluster.
            EmitInst0Src(psState, psBlock, NULL, NULL, IUNINIT, &asResult[uChan]);
        }
        /* One round per cluster; only the instances of that cluster take its body. */
        ARG sCounter;
        CODEBLOCK *psLoop = BeginInstanceLoop(psState, psCtx, &sCounter, 0);
        CFG *psCfg = &psCtx->psFunc->sCfg;
        CODEBLOCK *psBody = AllocateBlock(psState, psCfg);
        // The counter step needs a block of its own that instances reach whether or not they took
        // the body. If the step were in the body, instances of other clusters would never advance
        // their counter.
        CODEBLOCK *psLatch = AllocateBlock(psState, psCfg);
        ARG sInCluster = EmitCompare(psState, psLoop, TEST_TYPE_EQ, &sCluster, &sCounter);
        SetBlockConditional(psState, psLoop, &sInCluster, psBody, psLatch, false);
        for (uint32_t uChan = 0; uChan < 4; uChan++) {
            if ((uMask & (1u << uChan)) == 0)
                continue;
            // This runs under the branch, so only instances of the current cluster take part.
            // Their broadcast neither reads from nor writes to the other clusters.
            ARG sIsSource = EmitCompare(psState, psBody, TEST_TYPE_EQ, &asAbsolute[uChan], &sLane);
            EmitInst2Src(psState, psBody, NULL, NULL, IBROADCAST, &asResult[uChan], &asValue[uChan],
                         &sIsSource);
        }
        SetBlockUncond(psState, psBody, psLatch);
        // The back edge goes to the block with the cluster test, not to the body. Clusters of 8
        // take 128 / 8 = 16 rounds.
        psBlock = EndInstanceLoop(psState, psCtx, psLoop, psLatch, &sCounter,
                                  KVT_INSTANCES_PER_SLOT / uClusterSize);
        // Only this path leaves the original block. Both the copies below and the code of later
        // instructions have to follow the loop's exit, so the local pointer and the context move
        // together.
        psCtx->psBlock = psBlock;
    }
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        if ((uMask & (1u << uChan)) != 0)
            EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &asDest[uChan], &asResult[uChan]);
}

// Needs no loop: the hardware instruction moves the values, and one is emitted for each written
// channel. The index comes from the first channel of source 1 and is shared by them all, while
// mode and cluster size must be known at compile time.
void ConvertSubgroupShuffle(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                            const UNIFLEX_INPUT_INST *psInst)
{
    if (psInst->uPredicate != UF_PRED_NONE)
        Refuse(psState, "SUBGROUP_SHUFFLE cannot be predicated");
    CheckNoDestModifier(psState, &psInst->sDest,
                        "SUBGROUP_SHUFFLE: dest cannot have any modifiers");
    CheckNoSourceModifier(psState, &psInst->asSrc[0],
                          "SUBGROUP_SHUFFLE: src0 cannot have any modifiers");
    CheckNoSourceModifier(psState, &psInst->asSrc[1],
                          "SUBGROUP_SHUFFLE: src1 cannot have any modifiers");
    CODEBLOCK *psBlock = psCtx->psBlock;
    uint32_t uMask = psInst->sDest.u.byMask;
    ARG asDest[4], asValue[4];
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        if ((uMask & (1u << uChan)) == 0)
            continue;
        ConvertDestChannel(psState, psCtx, &psInst->sDest, uChan, &asDest[uChan]);
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[0], uChan, &asValue[uChan], false,
                             NULL, false);
    }
    uint32_t uMode =
        ImmediateSource(psState, &psInst->asSrc[2], "SUBGROUP_SHUFFLE: src2 must be immediate",
                        "SUBGROUP_SHUFFLE: src2 cannot have any modifiers");
    // Also keeps the index into g_auShuffleMode inside its four entries.
    if (uMode > 3)
        Refuse(psState, "SUBGROUP_SHUFFLE: Bad src2 mode value (see UF_SUBGROUP_SHUFFLE_MODE)");
    uint32_t uSize =
        ImmediateSource(psState, &psInst->asSrc[3], "SUBGROUP_SHUFFLE: src3 must be immediate",
                        "SUBGROUP_SHUFFLE: src3 cannot have any modifiers");
    // Together with the power-of-two test below, this makes the size a divisor of 128, so no
    // separate check for that is needed.
    if (uSize > KVT_INSTANCES_PER_SLOT)
        Refuse(psState, "SUBGROUP_SHUFFLE: Too large src3 SubgroupSize value");
    /* The lowering splits the slot into clusters of this size by a shift: a size that is no
     * power of two names no cluster (0 is the whole slot). */
    if (!IsPower2(uSize))
        Refuse(psState, "SUBGROUP_SHUFFLE: src3 SubgroupSize must be a power of two");

    // The index is copied to a temporary before the first shuffle. If it lived in a destination
    // channel, the shuffle writing that channel would change it for the channels that follow.
    ARG sIndexSrc, sIndex = MakeNewTempArg(psState);
    ConvertSourceChannel(psState, psBlock, &psInst->asSrc[1], 0, &sIndexSrc, false, NULL, false);
    EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sIndex, &sIndexSrc);
    /* The checked value itself, not the register's conversion, which a format could change. */
    ARG sSize = Imm(psState, uSize);
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        if ((uMask & (1u << uChan)) == 0)
            continue;
        INST *psShuffle = AllocInst(psState, NULL);
        SetOpcodeAndDestCount(psState, psShuffle, ISHUFFLE, 1);
        SetDestFromArg(psState, psShuffle, 0, &asDest[uChan]);
        SetSrcFromArg(psState, psShuffle, 0, &asValue[uChan]);
        SetSrcFromArg(psState, psShuffle, 1, &sIndex);
        SetSrcFromArg(psState, psShuffle, 2, &sSize);
        SetSrcUnused(psState, psShuffle, 3);
        // The mode of the instruction is not an operand but a word in its own parameters,
        // translated from the input's numbering: mode 1, for example, becomes 4.
        psShuffle->u.psWord->uWord = g_auShuffleMode[uMode];
        AppendInst(psState, psBlock, psShuffle);
    }
}

// Builds a bit mask of the instances whose source 0 is nonzero. Each instance first prepares its
// own bit; then one loop per written channel broadcasts the bits of 32 instances in turn and ORs
// them together, so that the instances end up with the same words.
void ConvertSubgroupBallot(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                           const UNIFLEX_INPUT_INST *psInst)
{
    if (psInst->uPredicate != UF_PRED_NONE)
        Refuse(psState, "SUBGROUP_BALLOT cannot be predicated");
    CheckNoDestModifier(psState, &psInst->sDest, "SUBGROUP_BALLOT: dest cannot have any modifiers");
    CheckNoSourceModifier(psState, &psInst->asSrc[0],
                          "SUBGROUP_BALLOT: src0 cannot have any modifiers");
    uint32_t uMask = psInst->sDest.u.byMask;
    if (uMask == 0)
        return;
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG sLane = Lane(psState), sValue, sOne = Imm(psState, 1), sZero = Imm(psState, 0);
    ConvertSourceChannel(psState, psBlock, &psInst->asSrc[0], 0, &sValue, false, NULL, false);
    /* This instance's bit of its ballot word. */
    ARG sBit = MakeNewTempArg(psState), sMine = MakeNewTempArg(psState);
    // Rotating by the instance number places the bit modulo 32: instance 37 gets 1 rotated by 37,
    // which is bit 5. The loop that collects the bit decides which word it belongs to.
    EmitInst2Src(psState, psBlock, NULL, NULL, IROL32, &sBit, &sOne, &sLane);
    // Selects the bit when the source is nonzero and zero otherwise. The source is not read after
    // this, so the destination may be cleared below even if both are the same register.
    EmitTestInst(psState, psBlock, NULL, NULL, IMOVC_U32, &sMine, &sValue, &sBit, &sZero,
                 TEST_TYPE_NEQ);

    // Counts the channels written so far, not the channel number. With only y and w in the mask, y
    // receives instances 0 to 31 and w receives 32 to 63.
    uint32_t uWord = 0;
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        if ((uMask & (1u << uChan)) == 0)
            continue;
        uint32_t uFirst = BALLOT_WORD_BITS * uWord++;
        uint32_t uEnd = uFirst + BALLOT_WORD_BITS;
        if (uEnd > KVT_INSTANCES_PER_SLOT)
            uEnd = KVT_INSTANCES_PER_SLOT;
        ARG sDest;
        ConvertDestChannel(psState, psCtx, &psInst->sDest, uChan, &sDest);
        // The loop ORs into the destination, so it has to start at zero. The move goes to the
        // context's current block because, from the second word on, that is the exit block of the
        // previous loop.
        EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, &sZero);
        ARG sCounter;
        CODEBLOCK *psLoop = BeginInstanceLoop(psState, psCtx, &sCounter, uFirst);
        ARG sIsCounter = EmitCompare(psState, psLoop, TEST_TYPE_EQ, &sCounter, &sLane);
        ARG sTheirs = MakeNewTempArg(psState);
        // The last operand is the value delivered when no running instance matches the counter.
        // Zero then leaves the word as it is, and the bit of an instance that does not run stays
        // clear.
        EmitInst3Src(psState, psLoop, NULL, NULL, IBROADCAST_SAFE, &sTheirs, &sMine, &sIsCounter,
                     &sZero);
        EmitInst2Src(psState, psLoop, NULL, NULL, IOR, &sDest, &sDest, &sTheirs);
        // The loop is a single block, so it is both the entry and the last block. The next word's
        // loop starts from the exit returned here.
        psCtx->psBlock = EndInstanceLoop(psState, psCtx, psLoop, psLoop, &sCounter, uEnd);
    }
}

namespace {

/* The operation of one subgroup arithmetic instruction, after its checks. */
struct SUBGROUP_ARITH {
    // May be a 64-bit opcode; code that switches on it passes it through Narrow first.
    UFOP eOp;
    uint32_t eDataType;
    uint32_t eBitwidthType;
    // The width as given in the operand. The effective width can differ, as it follows the source
    // format unless this is 64, and is held in eBitwidthType.
    uint32_t uBitWidth;
    uint32_t uMode;
    // Never 0 once the checks are done: 0 has been replaced by the slot size.
    uint32_t uClusterSize;
    // Written channels of the first destination: the accumulator below 64 bits, the low words of
    // the result for the 64-bit forms.
    uint32_t uAccMask;
    // Written channels of the second destination: the per-instance result below 64 bits, the high
    // words for the 64-bit forms.
    uint32_t uPerInstMask;
    // Starting value of the accumulator, and in the loop also the substitute for the value of an
    // instance that does not run.
    uint32_t uIdentity;
    uint32_t uIdentityHigh;
};

/* acc = v op acc under psPred, for the forms below 64 bits. */
void EmitCombine32(COMPILER_STATE *psState, CODEBLOCK *psBlock, const SUBGROUP_ARITH *psArith,
                   const ARG *psAcc, const ARG *psValue, const ARG *psPred)
{
    uint32_t eOpcode =
        GetSubgroupArithOpcode(psState, psArith->eOp, psArith->eDataType, psArith->eBitwidthType);
    // The accumulator is both a source and the destination. Where the predicate is false it keeps
    // its value, which is how a round leaves the other clusters alone.
    INST *psInst = EmitInst2Src(psState, psBlock, NULL, NULL, eOpcode, psAcc, psValue, psAcc);
    if (psPred != NULL)
        SetInstPredicate(psState, psInst, psPred, false);
    UFOP eNarrow = Narrow(psArith->eOp);
    if (psArith->eDataType == DATA_TYPE_FLOAT &&
        (eNarrow == UFOP_SUBGROUP_ADD || eNarrow == UFOP_SUBGROUP_MUL) &&
        psArith->eBitwidthType != BITWIDTH_TYPE_32) {
        /* A half-precision sum or product is rounded like a half after every step. */
        QLU_ASSERT(psState, psArith->eBitwidthType == BITWIDTH_TYPE_16);
        // Packing to F16 and unpacking again drops the extra precision of the 32-bit sum or
        // product. Minimum and maximum do not need this, since they only return one of their
        // inputs.
        ARG sPacked = MakeNewTempArg(psState);
        INST *psPack = EmitInst1Src(psState, psBlock, NULL, NULL, IPCK, &sPacked, psAcc);
        psPack->u.psPckTo->eDestFormat = UF_PCK_FORMAT_F16F16;
        psPack->u.psPckTo->uChanCount = 1;
        psPack->u.psPckTo->bScale = 0;
        psPack->u.psPckTo->eRoundMode = PACK_ROUND_NEAREST_EVEN;
        INST *psUnpack = EmitInst1Src(psState, psBlock, NULL, NULL, IUNPCK, psAcc, &sPacked);
        psUnpack->u.psUnpck->eSrcFormat = UF_PCK_FORMAT_F16F16;
        psUnpack->u.psUnpck->uComponent = 0;
        // Both steps need the predicate. An unpredicated unpack would overwrite the accumulator of
        // instances outside the cluster with a temporary that their skipped pack never wrote.
        if (psPred != NULL) {
            SetInstPredicate(psState, psPack, psPred, false);
            SetInstPredicate(psState, psUnpack, psPred, false);
        }
    }
}

/* acc (pair) = v op acc under psPred, for the 64-bit forms. */
void EmitCombine64(COMPILER_STATE *psState, CODEBLOCK *psBlock, const SUBGROUP_ARITH *psArith,
                   const ARG asAcc[2], const ARG asValue[2], const ARG *psPred)
{
    auto Predicate = [&](INST *psInst) {
        if (psPred != NULL)
            SetInstPredicate(psState, psInst, psPred, false);
    };
    bool bSigned = psArith->eDataType == DATA_TYPE_SIGNED;
    switch (Narrow(psArith->eOp)) {
    case UFOP_SUBGROUP_ADD: {
        // The operands are laid out as low and high word of the value, then low and high word of
        // the accumulator.
        ARG asSrc[4] = {asValue[0], asValue[1], asAcc[0], asAcc[1]};
        Predicate(EmitInt64ArithInst(psState, psBlock, IADD64, asAcc, asSrc, 4, NULL));
        return;
    }
    case UFOP_SUBGROUP_MUL:
    case UFOP_SUBGROUP_MIN:
    case UFOP_SUBGROUP_MAX: {
        // The new pair is built in temporaries because both words of the accumulator are inputs
        // until the last step. Those steps can run without the predicate, as only the two moves at
        // the end touch the accumulator.
        ARG asNew[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
        if (Narrow(psArith->eOp) == UFOP_SUBGROUP_MUL) {
            EmitInt64Multiply(psState, psBlock, asNew, asValue, asAcc, bSigned);
        } else {
            ARG sTakeValue = MakeNewTempArg(psState);
            uint32_t eTest =
                Narrow(psArith->eOp) == UFOP_SUBGROUP_MIN ? TEST_TYPE_LT : TEST_TYPE_GT;
            // One 64-bit comparison decides for both words, so a result never mixes halves of two
            // values. On a tie the accumulator is kept, which is the same value.
            EmitInt64CompareInst(psState, psBlock, asValue, asAcc, &sTakeValue, eTest, bSigned);
            for (uint32_t uWord = 0; uWord < 2; uWord++)
                EmitTestInst(psState, psBlock, NULL, NULL, IMOVC_U32, &asNew[uWord], &sTakeValue,
                             &asValue[uWord], &asAcc[uWord], TEST_TYPE_NEQ);
        }
        for (uint32_t uWord = 0; uWord < 2; uWord++)
            Predicate(
                EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &asAcc[uWord], &asNew[uWord]));
        return;
    }
    default: {
        // No carry passes between the words of AND, OR and XOR, so two 32-bit operations do the
        // work. The data type passed here has no effect on the opcode.
        uint32_t eOpcode =
            GetSubgroupArithOpcode(psState, psArith->eOp, DATA_TYPE_UNSIGNED, BITWIDTH_TYPE_32);
        for (uint32_t uWord = 0; uWord < 2; uWord++)
            Predicate(EmitInst2Src(psState, psBlock, NULL, NULL, eOpcode, &asAcc[uWord],
                                   &asValue[uWord], &asAcc[uWord]));
        return;
    }
    }
}

/* Each instance performs one local-memory atomic of its value on the accumulator's local
 * location; the hardware serialises them. */
void ConvertSubgroupArithLocal(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                               const UNIFLEX_INPUT_INST *psInst, const SUBGROUP_ARITH *psArith)
{
    QLU_ASSERT(psState, psArith->eDataType != DATA_TYPE_FLOAT);
    uint32_t eOperation;
    bool bSigned = psArith->eDataType == DATA_TYPE_SIGNED;
    switch (Narrow(psArith->eOp)) {
    case UFOP_SUBGROUP_ADD:
        eOperation = ATOMIC_OP_ADD;
        break;
    case UFOP_SUBGROUP_MIN:
        eOperation = bSigned ? ATOMIC_OP_IMIN : ATOMIC_OP_UMIN;
        break;
    case UFOP_SUBGROUP_MAX:
        eOperation = bSigned ? ATOMIC_OP_IMAX : ATOMIC_OP_UMAX;
        break;
    case UFOP_SUBGROUP_AND:
        eOperation = ATOMIC_OP_AND;
        break;
    case UFOP_SUBGROUP_OR:
        eOperation = ATOMIC_OP_OR;
        break;
    default:
        // XOR is the only operation left: the caller sends no multiplications here.
        eOperation = ATOMIC_OP_XOR;
        break;
    }
    const UNIFLEX_REGISTER *psLocal = &psInst->sDest;
    ATOMIC_MODS sMods = GetLocalMemAtomicMods(psState, psInst, psLocal);
    ARG sIdentity = Imm(psState, psArith->uIdentity);
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        if ((psArith->uAccMask & (1u << uChan)) == 0)
            continue;
        CODEBLOCK *psBlock = psCtx->psBlock;
        ARG sInit;
        ConvertLocalMemoryOperand(psState, psBlock, &sInit, psLocal, uChan, false);
        // The identity has to be written ahead of the atomic below, which combines with whatever
        // the location holds.
        EmitInst1Src(psState, psBlock, NULL, GetLastInst(psBlock), IMOV, &sInit, &sIdentity);
        ARG sElement, sIndex, sValue;
        GetLocalMemAtomicAddress(psState, psBlock, psLocal, uChan, false, &sElement, &sIndex);
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[0], uChan, &sValue, false, NULL,
                             false);
        // The old value is requested only when a scan has a per-instance result to write.
        // Otherwise the atomic is emitted without a destination.
        bool bResult =
            psArith->uMode != SUBGROUP_MODE_REDUCE && (psArith->uPerInstMask & (1u << uChan)) != 0;
        ARG sOld = MakeNewTempArg(psState);
        EmitLocalMemAtomic(psState, psBlock, eOperation, &sMods, bResult ? &sOld : NULL, &sElement,
                           &sIndex, &sValue, NULL);
        if (!bResult)
            continue;
        ARG sPerInst;
        ConvertDestChannel(psState, psCtx, &psInst->sDest2, uChan, &sPerInst);
        if (psArith->uMode == SUBGROUP_MODE_INCLUSIVE) {
            // The atomic returns the location as it was before this instance's own value, so an
            // inclusive result must add it again. With an old value of 10 and an own value of 3,
            // an inclusive sum gives 13 and an exclusive one 10.
            uint32_t eOpcode = GetSubgroupArithOpcode(psState, psArith->eOp, psArith->eDataType,
                                                      psArith->eBitwidthType);
            EmitInst2Src(psState, psBlock, NULL, NULL, eOpcode, &sPerInst, &sValue, &sOld);
        } else {
            EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sPerInst, &sOld);
        }
    }
    if (psArith->uMode != SUBGROUP_MODE_REDUCE)
        return;
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        if ((psArith->uPerInstMask & (1u << uChan)) == 0)
            continue;
        QLU_ASSERT(psState, psInst->sDest.u.byMask & (1 << uChan));
        ARG sValue, sPerInst;
        // A reduction cannot use the old value from the atomic, as that lacks the instance's own
        // contribution and those made after it. The location itself is read instead. With an empty
        // per-instance mask nothing is read and the result stays in local memory.
        ConvertLocalMemoryOperand(psState, psCtx->psBlock, &sValue, psLocal, uChan, true);
        ConvertDestChannel(psState, psCtx, &psInst->sDest2, uChan, &sPerInst);
        EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sPerInst, &sValue);
    }
}

} // namespace

// Checks the instruction and gathers it in a SUBGROUP_ARITH, then takes the local-memory path if
// it applies. Otherwise it sets an accumulator per channel to the identity and loops over all 128
// instance numbers, combining one broadcast value per round. The point at which
// EmitSubgroupResultCopy is called makes the difference between the modes: before the combination,
// after it, or after the loop.
void ConvertSubgroupArith(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                          const UNIFLEX_INPUT_INST *psInst)
{
    if (psInst->uPredicate != UF_PRED_NONE)
        Refuse(psState, "SUBGROUP_X cannot be predicated");
    CheckNoDestModifier(psState, &psInst->sDest,
                        "SUBGROUP_X: accumulator cannot have any modifiers");
    CheckNoDestModifier(psState, &psInst->sDest2,
                        "SUBGROUP_X: per-instance dest cannot have any modifiers");
    CheckNoSourceModifier(psState, &psInst->asSrc[0], "SUBGROUP_X: src0 cannot have any modifiers");
    SUBGROUP_ARITH sArith;
    sArith.eOp = psInst->eOpCode;
    sArith.eDataType = GetDataType(psState, psInst->asSrc[0].eFormat);
    /* The 64-bit forms take the value's high half in source 1. */
    uint32_t uFirstParam = sArith.eOp >= UFOP_SUBGROUP_ADD64 ? 2u : 1u;
    // Mode, bit width and cluster size are three consecutive immediates, starting at source 1 or,
    // for the 64-bit forms, at source 2.
    sArith.uMode =
        ImmediateSource(psState, &psInst->asSrc[uFirstParam], "SUBGROUP_X: src1 must be immediate",
                        "SUBGROUP_X: src1 cannot have any modifiers");
    if (sArith.uMode > SUBGROUP_MODE_EXCLUSIVE)
        Refuse(psState, "SUBGROUP_X: Bad src1 mode value (see UF_SUBGROUP_ARITH_MODE)");
    sArith.uBitWidth = ImmediateSource(psState, &psInst->asSrc[uFirstParam + 1],
                                       "SUBGROUP_X: src2 must be immediate",
                                       "SUBGROUP_X: src2 cannot have any modifiers");
    if (sArith.uBitWidth > 64)
        Refuse(psState, "SUBGROUP_X: Bad src2 bit-width (must be <= 64)");
    sArith.uClusterSize = ImmediateSource(psState, &psInst->asSrc[uFirstParam + 2],
                                          "SUBGROUP_X: src3 must be immediate",
                                          "SUBGROUP_X: src3 cannot have any modifiers");
    if (!IsPower2(sArith.uClusterSize))
        Refuse(psState, "SUBGROUP_X: Bad src3 cluster-size (must be power of two)");
    if (sArith.uClusterSize != 0 && KVT_INSTANCES_PER_SLOT % sArith.uClusterSize != 0)
        Refuse(psState, "SUBGROUP_X: Bad src3 cluster-size (must be factor of slot size)");
    // From here on the size is a power of two from 1 to 128, so Log2 gives an exact shift and the
    // comparisons with the slot size need no case for zero.
    if (sArith.uClusterSize == 0)
        sArith.uClusterSize = KVT_INSTANCES_PER_SLOT;

    sArith.eBitwidthType = GetBitwidthType(psInst->asSrc[0].eFormat, sArith.uBitWidth);
    static const uint32_t auWidth[] = {8, 16, 32, 64};
    // The width the code below works with. sArith.uBitWidth may hold another number, even 0, which
    // would be an invalid shift in GetIdentity.
    uint32_t uWidth = auWidth[sArith.eBitwidthType];
    sArith.uAccMask = psInst->sDest.u.byMask;
    sArith.uPerInstMask = psInst->sDest2.u.byMask;
    // Below 64 bits the masks must agree, except that a reduction may leave out the per-instance
    // result and deliver only the accumulator. The 64-bit forms are exempt because their masks
    // choose the low and high words independently.
    if (uWidth < 64 && sArith.uAccMask != sArith.uPerInstMask &&
        !(sArith.uPerInstMask == 0 && sArith.uMode == SUBGROUP_MODE_REDUCE))
        Refuse(psState,
               "SUBGROUP_X: accumulator and per-instance result must have the same write-mask");
    GetIdentity(psState, sArith.eOp, sArith.eDataType, uWidth, &sArith.uIdentity,
                &sArith.uIdentityHigh);

    UFOP eNarrow = Narrow(sArith.eOp);
    bool bBitwise =
        eNarrow == UFOP_SUBGROUP_AND || eNarrow == UFOP_SUBGROUP_OR || eNarrow == UFOP_SUBGROUP_XOR;
    bool bInt32Arith = (eNarrow == UFOP_SUBGROUP_ADD || eNarrow == UFOP_SUBGROUP_MIN ||
                        eNarrow == UFOP_SUBGROUP_MAX) &&
                       sArith.eDataType != DATA_TYPE_FLOAT && uWidth == 32;
    // A single memory location can serve only one cluster, so smaller clusters go through the
    // loop. So do multiplications, floating-point arithmetic, 64-bit values, and additions, minima
    // and maxima on 8 or 16 bits.
    if (psInst->sDest.eType == UFREG_TYPE_LOCAL && sArith.uAccMask != 0 &&
        sArith.uClusterSize == KVT_INSTANCES_PER_SLOT && uWidth < 64 && (bBitwise || bInt32Arith)) {
        ConvertSubgroupArithLocal(psState, psCtx, psInst, &sArith);
        return;
    }

    bool b64 = uWidth == 64;
    bool bOverlap = InputInstDestOverlapsSource(psInst);
    // A 64-bit channel counts if either half is wanted: both words must be computed, since a carry
    // or a comparison in one affects the other.
    uint32_t uChanMask = sArith.uAccMask | sArith.uPerInstMask;
    CODEBLOCK *psBlock = psCtx->psBlock;
    ARG aasAcc[4][2], aasDest[4][2], aasValue[4][2];
    ARG sIdentity = Imm(psState, sArith.uIdentity),
        sIdentityHigh = Imm(psState, sArith.uIdentityHigh);
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        if ((uChanMask & (1u << uChan)) == 0)
            continue;
        ConvertSourceChannel(psState, psBlock, &psInst->asSrc[0], uChan, &aasValue[uChan][0], false,
                             NULL, false);
        if (b64)
            ConvertSourceChannel(psState, psBlock, &psInst->asSrc[1], uChan, &aasValue[uChan][1],
                                 false, NULL, false);
        /* The accumulator is set before the loop reads the values: keep a value that lives in
         * the destination. */
        if (bOverlap)
            for (uint32_t uWord = 0; uWord < (b64 ? 2u : 1u); uWord++) {
                // The copy is made before this channel's accumulator is set, and each 64-bit half
                // needs its own.
                ARG sCopy = MakeNewTempArg(psState);
                EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sCopy, &aasValue[uChan][uWord]);
                aasValue[uChan][uWord] = sCopy;
            }
        if (b64) {
            // The two halves of the result go to different destinations and either may be
            // unwanted, so the 64-bit accumulator is kept in a pair of temporaries and copied out
            // later.
            aasAcc[uChan][0] = MakeNewTempArg(psState);
            aasAcc[uChan][1] = MakeNewTempArg(psState);
            EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &aasAcc[uChan][0], &sIdentity);
            EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &aasAcc[uChan][1], &sIdentityHigh);
            if ((sArith.uAccMask & (1u << uChan)) != 0)
                ConvertDestChannel(psState, psCtx, &psInst->sDest, uChan, &aasDest[uChan][0]);
            if ((sArith.uPerInstMask & (1u << uChan)) != 0)
                ConvertDestChannel(psState, psCtx, &psInst->sDest2, uChan, &aasDest[uChan][1]);
        } else {
            if ((sArith.uAccMask & (1u << uChan)) != 0) {
                // Below 64 bits the first destination itself is the accumulator. After a scan it
                // therefore holds the combination of the instance's whole cluster, while the
                // second destination holds the instance's own prefix.
                ConvertDestChannel(psState, psCtx, &psInst->sDest, uChan, &aasAcc[uChan][0]);
            } else {
                aasAcc[uChan][0] = MakeNewTempArg(psState);
            }
            EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &aasAcc[uChan][0], &sIdentity);
            if ((sArith.uPerInstMask & (1u << uChan)) != 0)
                ConvertDestChannel(psState, psCtx, &psInst->sDest2, uChan, &aasDest[uChan][0]);
        }
    }

    ARG sLane = Lane(psState), sCounter;
    CODEBLOCK *psLoop = BeginInstanceLoop(psState, psCtx, &sCounter, 0);
    ARG sIsCounter = EmitCompare(psState, psLoop, TEST_TYPE_EQ, &sCounter, &sLane);
    ARG sInCluster;
    const ARG *psInCluster = NULL;
    // An instance combines only in rounds whose counter falls in its own cluster. With clusters of
    // 4, counter 6 and lane 5 both shift to 1 and combine, while lane 9 shifts to 2 and skips the
    // round. For the whole slot the predicate stays NULL and the combination is unconditional.
    if (sArith.uClusterSize != KVT_INSTANCES_PER_SLOT) {
        ARG sShift = Imm(psState, Log2(sArith.uClusterSize));
        ARG sCounterCluster = MakeNewTempArg(psState), sLaneCluster = MakeNewTempArg(psState);
        EmitInst2Src(psState, psLoop, NULL, NULL, ISHR, &sCounterCluster, &sCounter, &sShift);
        EmitInst2Src(psState, psLoop, NULL, NULL, ISHR, &sLaneCluster, &sLane, &sShift);
        sInCluster = EmitCompare(psState, psLoop, TEST_TYPE_EQ, &sCounterCluster, &sLaneCluster);
        psInCluster = &sInCluster;
    }
    for (uint32_t uChan = 0; uChan < 4; uChan++) {
        if ((uChanMask & (1u << uChan)) == 0)
            continue;
        // Copied before this round's value is added, so the instance sees only the lower-numbered
        // instances of its cluster. For a sum over the values 5, 7 and 2, the exclusive results
        // are 0, 5 and 12.
        if (sArith.uMode == SUBGROUP_MODE_EXCLUSIVE)
            EmitSubgroupResultCopy(psState, psLoop, sArith.uAccMask, sArith.uPerInstMask, uWidth,
                                   uChan, &sIsCounter, aasAcc[uChan], aasDest[uChan]);
        ARG asTheirs[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
        // If the instance with the counter's number is not running, the identity arrives instead
        // and the combination changes nothing. A minimum of unsigned 32-bit values, for instance,
        // then combines with 0xFFFFFFFF.
        EmitInst3Src(psState, psLoop, NULL, NULL, IBROADCAST_SAFE, &asTheirs[0],
                     &aasValue[uChan][0], &sIsCounter, &sIdentity);
        if (b64) {
            EmitInst3Src(psState, psLoop, NULL, NULL, IBROADCAST_SAFE, &asTheirs[1],
                         &aasValue[uChan][1], &sIsCounter, &sIdentityHigh);
            EmitCombine64(psState, psLoop, &sArith, aasAcc[uChan], asTheirs, psInCluster);
        } else {
            EmitCombine32(psState, psLoop, &sArith, &aasAcc[uChan][0], &asTheirs[0], psInCluster);
        }
        // Copied after the combination, so the instance's own value is included: the values 5, 7
        // and 2 give 5, 12 and 14.
        if (sArith.uMode == SUBGROUP_MODE_INCLUSIVE)
            EmitSubgroupResultCopy(psState, psLoop, sArith.uAccMask, sArith.uPerInstMask, uWidth,
                                   uChan, &sIsCounter, aasAcc[uChan], aasDest[uChan]);
    }
    psBlock = EndInstanceLoop(psState, psCtx, psLoop, psLoop, &sCounter, KVT_INSTANCES_PER_SLOT);
    // The context must move to the exit block before returning, or later instructions would be
    // added to the block that jumps into the loop.
    psCtx->psBlock = psBlock;
    // The accumulator is complete only after the last round, so the copies go to the exit block
    // and carry no predicate. Below 64 bits with an empty per-instance mask they emit nothing, as
    // the accumulator is already in its destination.
    if (sArith.uMode == SUBGROUP_MODE_REDUCE)
        for (uint32_t uChan = 0; uChan < 4; uChan++)
            if ((uChanMask & (1u << uChan)) != 0)
                EmitSubgroupResultCopy(psState, psBlock, sArith.uAccMask, sArith.uPerInstMask,
                                       uWidth, uChan, NULL, aasAcc[uChan], aasDest[uChan]);
}
