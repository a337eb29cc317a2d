/*
 * Instruction builders.
 */
#include "ir/instemit.h"

#include <stdint.h>

#include "cfg/cfg.h"
#include "inst_mem.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/fop.h"
#include "opt/regpack.h"

// Builds instructions in the compiler's intermediate form and places them in a block. A typical
// builder allocates an instruction from a model, fixes its opcode and destination count, fills the
// operands and inserts it before a given instruction; phis go to the head of the block instead.
// Opcode setup comes before the operands because the operand slots depend on it. Loads and stores
// add a step that folds or computes the address offset, and any helper instructions this needs
// land ahead of the access. The last part puts a constant into a source of an existing
// instruction, using the bank checks to find a form the slot accepts.
#define FLOAT_ONE_BITS 0x3F800000u

/* A new instruction of the opcode with one destination, set when given. */
static INST *NewInst(COMPILER_STATE *psState, const INST *psModel, uint32_t eOpcode,
                     const ARG *psDest)
{
    // The result belongs to no block yet; the calling builder fills the sources and then inserts
    // it.
    INST *psInst = AllocInst(psState, psModel);
    SetOpcodeAndDestCount(psState, psInst, eOpcode, 1);
    // With a null destination the slot stays as the opcode setup left it, so the caller has to set
    // it later if the result is wanted.
    if (psDest != NULL)
        SetDestFromArg(psState, psInst, 0, psDest);
    return psInst;
}

// Gives an absent operand an explicit unused marker, so the slot never keeps whatever the opcode
// setup put there.
static void SetSrcOrUnused(COMPILER_STATE *psState, INST *psInst, uint32_t uArg, const ARG *psSrc)
{
    if (psSrc != NULL)
        SetSrcFromArg(psState, psInst, uArg, psSrc);
    else
        SetSrcUnused(psState, psInst, uArg);
}

INST *EmitInst0Src(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest)
{
    INST *psInst = NewInst(psState, psModel, eOpcode, psDest);
    InsertInstBefore(psState, psBlock, psInst, psBefore);
    return psInst;
}

INST *EmitInst1Src(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0)
{
    QLU_ASSERT(psState, psSrc0 != NULL);
    INST *psInst = NewInst(psState, psModel, eOpcode, psDest);
    SetSrcFromArg(psState, psInst, 0, psSrc0);
    InsertInstBefore(psState, psBlock, psInst, psBefore);
    return psInst;
}

INST *EmitInst2Src(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0,
                   const ARG *psSrc1)
{
    // Unlike the three and four source builders, a null source here is not marked unused: the slot
    // keeps its state from the opcode setup, and the caller may fill it on the returned
    // instruction.
    INST *psInst = NewInst(psState, psModel, eOpcode, psDest);
    if (psSrc0 != NULL)
        SetSrcFromArg(psState, psInst, 0, psSrc0);
    if (psSrc1 != NULL)
        SetSrcFromArg(psState, psInst, 1, psSrc1);
    InsertInstBefore(psState, psBlock, psInst, psBefore);
    return psInst;
}

INST *EmitInst3Src(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0,
                   const ARG *psSrc1, const ARG *psSrc2)
{
    // The range check has to come first, since the next check indexes the descriptor table with
    // the opcode.
    QLU_ASSERT(psState, eOpcode < IOPCODE_MAX);
    // Only opcodes with exactly three default arguments are accepted, so the three slots written
    // below exist and none is left over.
    QLU_ASSERT(psState, g_psInstDesc[eOpcode].uDefaultArgumentCount == 3);
    INST *psInst = NewInst(psState, psModel, eOpcode, psDest);
    SetSrcOrUnused(psState, psInst, 0, psSrc0);
    SetSrcOrUnused(psState, psInst, 1, psSrc1);
    SetSrcOrUnused(psState, psInst, 2, psSrc2);
    InsertInstBefore(psState, psBlock, psInst, psBefore);
    return psInst;
}

INST *EmitInst4Src(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0,
                   const ARG *psSrc1, const ARG *psSrc2, const ARG *psSrc3)
{
    // Only the first source is mandatory; the other three become unused when null.
    QLU_ASSERT(psState, psSrc0 != NULL);
    INST *psInst = NewInst(psState, psModel, eOpcode, psDest);
    SetSrcFromArg(psState, psInst, 0, psSrc0);
    SetSrcOrUnused(psState, psInst, 1, psSrc1);
    SetSrcOrUnused(psState, psInst, 2, psSrc2);
    SetSrcOrUnused(psState, psInst, 3, psSrc3);
    InsertInstBefore(psState, psBlock, psInst, psBefore);
    return psInst;
}

// Tests psSrc0 against zero: the zero constant takes slot 1, which is why the parameters go from
// psSrc0 straight to psSrc2 and psSrc3, named after the slots they fill.
INST *EmitTestInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                   INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0,
                   const ARG *psSrc2, const ARG *psSrc3, uint32_t eTestType)
{
    ARG sZero;
    MakeSpecialConstArg(psState, 0, &sZero);
    INST *psInst = EmitInst4Src(psState, psBlock, psModel, psBefore, eOpcode, psDest, psSrc0,
                                &sZero, psSrc2, psSrc3);
    SetInstTestType(psState, psInst, eTestType);
    return psInst;
}

INST *EmitTestToNewPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                             INST *psBefore, ARG *psPredOut, uint32_t eOpcode, uint32_t eTestType,
                             const ARG *psSrc0, const ARG *psSrc1)
{
    *psPredOut = MakeNewPredicateArg(psState);
    // The new predicate must already be in *psPredOut here, as it is passed on as the destination.
    // The caller reads the test result through the same argument.
    INST *psInst =
        EmitInst2Src(psState, psBlock, psModel, psBefore, eOpcode, psPredOut, psSrc0, psSrc1);
    SetInstTestType(psState, psInst, eTestType);
    return psInst;
}

// Gets the upper 32 bits of a 32 by 32 bit product from the two-destination form of the multiply.
// Unsigned 0x80000000 times 4 is 0x200000000, so psDest receives 2; with bSigned the same bits are
// -2^31, the product is -2^33 and psDest receives 0xFFFFFFFE.
INST *EmitMulHighInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                      INST *psBefore, bool bSigned, const ARG *psDest, const ARG *psSrcA,
                      const ARG *psSrcB)
{
    INST *psInst = AllocInst(psState, psModel);
    SetOpcodeAndDestCount(psState, psInst, bSigned ? IIMUL32 : IUMUL32, 2);
    // Destination 0 would take the low half. It has to be present but unused so that the high half
    // stays at index 1.
    SetDestUnused(psState, psInst, 0);
    SetDestFromArg(psState, psInst, 1, psDest);
    SetSrcFromArg(psState, psInst, 0, psSrcA);
    SetSrcFromArg(psState, psInst, 1, psSrcB);
    InsertInstBefore(psState, psBlock, psInst, psBefore);
    return psInst;
}

/* An instruction with a destination pair, modelled on psBefore. */
static INST *NewPairDestInst(COMPILER_STATE *psState, INST *psBefore, uint32_t eOpcode,
                             const ARG asDest[2])
{
    // psBefore serves as both model and insertion point for the pair builders, so they take no
    // separate model.
    INST *psInst = AllocInst(psState, psBefore);
    SetOpcodeAndDestCount(psState, psInst, eOpcode, 2);
    SetDestFromArg(psState, psInst, 0, &asDest[0]);
    SetDestFromArg(psState, psInst, 1, &asDest[1]);
    return psInst;
}

// Adds a 32-bit value to a 64-bit pair. bSigned decides how the 32-bit value is widened: adding
// 0xFFFFFFFF to 5 gives 4 when signed and 0x100000004 when unsigned.
INST *InsertADD6432Inst(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                        const ARG asDest[2], const ARG *psSrc32, const ARG asSrc64[2], bool bSigned)
{
    INST *psInst = NewPairDestInst(psState, psBefore, bSigned ? ISADD6432 : IUADD6432, asDest);
    // The 64-bit pair fills slots 0 and 1 and the 32-bit value slot 2, the reverse of the
    // parameter order.
    SetSrcFromArg(psState, psInst, 0, &asSrc64[0]);
    SetSrcFromArg(psState, psInst, 1, &asSrc64[1]);
    SetSrcFromArg(psState, psInst, 2, psSrc32);
    InsertInstBefore(psState, psBlock, psInst, psBefore);
    return psInst;
}

// Multiplies two 32-bit sources and adds a 64-bit pair, with a 64-bit result. The addend's two
// halves take slots 2 and 3, in the same order as in asSrcC.
INST *InsertInt64MADD(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                      const ARG asDest[2], const ARG *psSrcA, const ARG *psSrcB,
                      const ARG asSrcC[2], bool bSigned)
{
    INST *psInst = NewPairDestInst(psState, psBefore, bSigned ? ISMADD64 : IUMADD64, asDest);
    SetSrcFromArg(psState, psInst, 0, psSrcA);
    SetSrcFromArg(psState, psInst, 1, psSrcB);
    SetSrcFromArg(psState, psInst, 2, &asSrcC[0]);
    SetSrcFromArg(psState, psInst, 3, &asSrcC[1]);
    InsertInstBefore(psState, psBlock, psInst, psBefore);
    return psInst;
}

INST *InsertPhiInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                    const ARG *psDest)
{
    INST *psInst = AllocInst(psState, psModel);
    SetOpcodeAndDestCount(psState, psInst, IPHI, 1);
    SetDestFromArg(psState, psInst, 0, psDest);
    // Phis have to precede the ordinary instructions of a block, hence the insertion at the head
    // rather than before a given instruction. The sources are supplied afterwards, one per
    // incoming edge, through SetPhiSourceForEdge.
    PrependInst(psState, psBlock, psInst);
    return psInst;
}

// Sets the value a phi takes when control arrives over one particular edge. The edge is named by
// its number in the source block, not just by the block, because two successors of a block can be
// the same destination. The phi must already be in the block the edge leads to.
void SetPhiSourceForEdge(COMPILER_STATE *psState, INST *psPhiInst, CODEBLOCK *psEdgeSrc,
                         uint32_t uEdgeNum, const ARG *psArg)
{
    QLU_ASSERT(psState, uEdgeNum < psEdgeSrc->uNumSuccs);
    const CODEBLOCK_EDGE *psOutEdge = &psEdgeSrc->asSuccs[uEdgeNum];
    QLU_ASSERT(psState, psOutEdge->psDest == psPhiInst->psBlock);
    QLU_ASSERT(psState, psPhiInst->eOpcode == IPHI);

    // The phi's source order follows the destination block's numbering of its incoming edges, so
    // the index comes from the edge and not from uEdgeNum.
    uint32_t uSrcIdx = psOutEdge->uDestIdx;
    uint32_t uOldCount = GetArgumentCount(psPhiInst);
    // Edges may be filled in any order, so the source list grows on demand and never shrinks. With
    // 1 source present and index 3, the count becomes 4, slots 1 and 2 are marked uninitialized
    // until their own edges are set, and slot 3 is written below.
    if (uSrcIdx >= uOldCount) {
        SetArgumentCount(psState, psPhiInst, uSrcIdx + 1);
        for (uint32_t uArg = uOldCount; uArg < uSrcIdx; uArg++)
            SetSrc(psState, psPhiInst, uArg, QLU_REGTYPE_UNINITIALIZED, 0);
    }
    SetSrcFromArg(psState, psPhiInst, uSrcIdx, psArg);
}

INST *InsertPredicateToFloatMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                                 const INST *psModel, uint32_t uPredicate, uint32_t uDestTemp)
{
    // Turns a predicate into a float by selecting between the bit pattern of 1.0 and zero.
    INST *psInst = AllocInst(psState, psModel);
    SetOpcode(psState, psInst, IMOVC_PRED);
    SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, uDestTemp);
    SetSrc(psState, psInst, 0, QLU_REGTYPE_PREDICATE, uPredicate);
    SetSrcSpecialConst(psState, psInst, 1, FLOAT_ONE_BITS);
    SetSrcSpecialConst(psState, psInst, 2, 0);
    InsertInstBefore(psState, psBlock, psInst, psBefore);
    // The conversion runs on the inserted instruction, and its result is what callers must keep
    // using, not the instruction built above.
    return ConvertInstToFOP(psState, psInst);
}

/* ---- Loads and stores ---- */

INST *CreateMemoryInst(COMPILER_STATE *psState, const INST *psModel, uint32_t eOpcode)
{
    // Two opcodes count as loads; anything else must be one of the four store opcodes listed
    // below.
    bool bLoad = eOpcode == ILD || eOpcode == ILDFLAT;
    if (!bLoad)
        QLU_ASSERT(psState, (eOpcode == IST) || (eOpcode == ISTTILED) || (eOpcode == IST_TEXEL) ||
                                (eOpcode == ISTFLAT));
    INST *psInst = AllocInst(psState, psModel);
    if (bLoad)
        SetOpcode(psState, psInst, eOpcode);
    else
        SetOpcodeAndDestCount(psState, psInst, eOpcode, 0);
    // The fixed sources from MEM_INDEX_SOURCE on start out unused, so a caller sets only those its
    // access needs. The instruction is returned without being inserted.
    for (uint32_t uArg = MEM_INDEX_SOURCE; uArg < MEM_FIXED_SOURCE_COUNT; uArg++)
        SetSrcUnused(psState, psInst, uArg);
    return psInst;
}

static ARG ImmediateArg(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

#define FOLDED_OFFSET_MAX 0xFFFFFFFEll

/*
 * The offset source of a non-flat access: folded to an immediate when the
 * dynamic offset is known, else the dynamic offset itself or a temporary
 * computed before psBefore.
 */
static ARG ComputeMemOffset(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                            INST *psBefore, uint32_t uStaticOffset, uint32_t eStaticOffsetSigned,
                            const ARG *psDynamicOffset, uint32_t uScale, uint32_t eDynOffsetSigned)
{
    QLU_ASSERT(psState, eStaticOffsetSigned != QLU_SIGNEDNESS_UNKNOWN);
    ARG sDynamic;
    // A missing dynamic offset is treated as an unsigned immediate zero. It then always takes the
    // folding path below unless the static part alone is too large, and its signedness may be
    // passed as unknown.
    if (psDynamicOffset == NULL || psDynamicOffset->uType == QLU_REGTYPE_UNUSEDSOURCE) {
        sDynamic = ImmediateArg(psState, 0);
        eDynOffsetSigned = QLU_SIGNEDNESS_UNSIGNED;
    } else {
        QLU_ASSERT(psState, eDynOffsetSigned != QLU_SIGNEDNESS_UNKNOWN);
        sDynamic = *psDynamicOffset;
    }
    bool bStaticSigned = eStaticOffsetSigned == QLU_SIGNEDNESS_SIGNED;

    uint32_t uDynamicValue;
    if (IsImmediateSrc(psState, &sDynamic, &uDynamicValue)) {
        // A signed static offset is sign-extended before the sum: 0xFFFFFFFC counts as -4, so with
        // a dynamic value of 3 and a scale of 4 the total is 12 - 4 = 8.
        int64_t iStatic = bStaticSigned ? (int64_t)(int32_t)uStaticOffset : (int64_t)uStaticOffset;
        /* A product beyond the signed 64-bit range is far beyond any foldable
         * offset; it must not wrap into one. */
        uint64_t uProduct = (uint64_t)uDynamicValue * (uint64_t)uScale;
        if (uProduct <= (uint64_t)INT64_MAX) {
            int64_t iTotal = iStatic + (int64_t)uProduct;
            // A total above the limit is left to the run-time arithmetic below. A negative total
            // passes this test and is stored as its low 32 bits, so -4 becomes 0xFFFFFFFC.
            if (iTotal <= FOLDED_OFFSET_MAX)
                return ImmediateArg(psState, (uint32_t)iTotal);
        }
    }

    // Nothing to add or scale, so the dynamic offset is used directly. Returning before the
    // temporary is made avoids creating one that no instruction writes.
    if (uStaticOffset == 0 && uScale == 1)
        return sDynamic;

    ARG sResult = MakeNewTempArg(psState);
    ARG sScale = ImmediateArg(psState, uScale);
    ARG sStatic = ImmediateArg(psState, uStaticOffset);
    if (uStaticOffset == 0 && uScale > 1) {
        // The multiply is built with a single destination, so the result is the low 32 bits of the
        // product.
        EmitInst2Src(psState, psBlock, psModel, psBefore, IUMUL32, &sResult, &sDynamic, &sScale);
        return sResult;
    }

    // Only two unsigned offsets avoid the warning. When it is given, the static offset's
    // signedness alone selects the signed or unsigned opcode.
    bool bSignedOp = false;
    if (!(eDynOffsetSigned == QLU_SIGNEDNESS_UNSIGNED && !bStaticSigned)) {
        EmitWarning(psState, "Possible overflow when calculating final offset for load/store");
        bSignedOp = bStaticSigned;
    }
    // A scale above 1 needs a multiply-add; with a scale of 1 a plain add gives the same value.
    if (uScale > 1)
        EmitInst3Src(psState, psBlock, psModel, psBefore, bSignedOp ? IIMAD32 : IUMAD32, &sResult,
                     &sDynamic, &sScale, &sStatic);
    else
        EmitInst2Src(psState, psBlock, psModel, psBefore, bSignedOp ? IIADD32 : IUADD32, &sResult,
                     &sDynamic, &sStatic);
    return sResult;
}

// Builds a load or store of uCount registers. psAddress points to two consecutive arguments that
// together form the base address. The destinations of a load and the data sources of a store are
// not set here; the caller fills them on the returned instruction.
INST *EmitLoadStoreInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                        INST *psBefore, bool bLoad, bool bFlat, uint32_t uCount,
                        uint32_t uBytesPerReg, const ARG *psAddress, uint32_t uStaticOffsetInBytes,
                        uint32_t eStaticOffsetSigned, const ARG *psDynamicOffset,
                        uint32_t uDynOffsetScale, uint32_t eDynOffsetSigned)
{
    uint32_t eOpcode = bLoad ? (bFlat ? ILDFLAT : ILD) : (bFlat ? ISTFLAT : IST);
    INST *psMemInst = CreateMemoryInst(psState, psModel, eOpcode);
    // A load has one destination per register and only the fixed sources, while a store carries
    // its data as uCount extra sources after the fixed ones.
    if (bLoad) {
        SetDestCount(psState, psMemInst, uCount);
        SetArgumentCount(psState, psMemInst, MEM_FIXED_SOURCE_COUNT);
    } else {
        SetArgumentCount(psState, psMemInst, MEM_FIXED_SOURCE_COUNT + uCount);
    }
    // The burst length covers the whole transfer in bytes: 4 registers of 4 bytes give 16.
    SetMemBurstLength(psState, psMemInst, uCount * uBytesPerReg);

    QLU_ASSERT(psState, psAddress != NULL);
    uint32_t uAddressSrc = bLoad ? MEMLOAD_BASE_ADDR_SOURCE : MEMSTORE_BASE_ADDR_SOURCE;
    uint32_t uOffsetSrc = bLoad ? MEMLOAD_OFFSET_SOURCE : MEMSTORE_OFFSET_SOURCE;
    SetSrcFromArg(psState, psMemInst, uAddressSrc, &psAddress[0]);
    SetSrcFromArg(psState, psMemInst, uAddressSrc + 1, &psAddress[1]);

    ARG sOffset;
    // A flat access takes its whole address from the base pair, so any offset must already be
    // added there; the offset source is just an immediate zero.
    if (bFlat) {
        QLU_ASSERT(psState, psDynamicOffset == NULL);
        QLU_ASSERT(psState, uStaticOffsetInBytes == 0);
        sOffset = ImmediateArg(psState, 0);
    } else {
        // This may insert arithmetic before psBefore. The memory instruction is inserted at the
        // same point afterwards, so it follows the code that computes its offset.
        sOffset = ComputeMemOffset(psState, psBlock, psModel, psBefore, uStaticOffsetInBytes,
                                   eStaticOffsetSigned, psDynamicOffset, uDynOffsetScale,
                                   eDynOffsetSigned);
    }
    SetSrcFromArg(psState, psMemInst, uOffsetSrc, &sOffset);

    InsertInstBefore(psState, psBlock, psMemInst, psBefore);
    return psMemInst;
}

/* ---- Constants in existing instructions ---- */

namespace {

// Tries the forms of a constant from cheapest to dearest: an immediate in the slot, a hardware
// constant, a constant already held in a shared register, turning the move itself into a load, and
// last a separate load into a temporary. For a slot whose largest immediate is 255, the value 200
// stops at the first step and 300 goes on to the next.
void SetSrcImmediate(COMPILER_STATE *psState, INST *psInst, uint32_t uArg, uint32_t uValue,
                     bool bMoveMayBecomeLoad)
{
    if (CanUseSrc(psState, psInst, uArg, QLU_REGTYPE_IMMEDIATE, uValue)) {
        SetSrc(psState, psInst, uArg, QLU_REGTYPE_IMMEDIATE, uValue);
        return;
    }

    // Finding a constant with this value is not enough: the slot must also be able to read that
    // bank at that index, otherwise the search goes on. The shared register below gets the same
    // double check.
    uint32_t uConstIdx = FindHardwareConstant(psState, uValue);
    if (uConstIdx != QLU_UNDEF &&
        CanUseSrc(psState, psInst, uArg, QLU_REGTYPE_SPECIAL_CONSTANT, uConstIdx)) {
        SetSrc(psState, psInst, uArg, QLU_REGTYPE_SPECIAL_CONSTANT, uConstIdx);
        return;
    }

    uint32_t uRegNum;
    ARG sSharedArg;
    if (LookupInRegisterConstant(psState, uValue, &uRegNum, &sSharedArg) &&
        CanUseSrc(psState, psInst, uArg, QLU_REGTYPE_SHARED, uRegNum)) {
        SetSrcFromArg(psState, psInst, uArg, &sSharedArg);
        return;
    }

    // A plain move of a constant is itself a constant load, so changing its opcode saves a
    // temporary and an extra instruction. A source modifier rules this out, because the move still
    // has to apply it to the value.
    if (bMoveMayBecomeLoad && psInst->eOpcode == IMOV &&
        !HasAnySourceModifier(psState, psInst, uArg)) {
        QLU_ASSERT(psState, uArg == 0);
        SetOpcode(psState, psInst, ILOADIMM);
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, uValue);
        return;
    }

    // Last resort: the load goes directly before psInst in the same block, so the temporary is
    // written before it is read. This is the one step that needs psInst to be in a block.
    ARG sTemp = MakeNewUniformTempArg(psState);
    ARG sImmediate = ImmediateArg(psState, uValue);
    EmitInst1Src(psState, psInst->psBlock, psInst, psInst, ILOADIMM, &sTemp, &sImmediate);
    SetSrcFromArg(psState, psInst, uArg, &sTemp);
}

} // namespace

void SetSrcImmediateValue(COMPILER_STATE *psState, INST *psInst, uint32_t uArg, uint32_t uValue)
{
    // The opcode may change from IMOV to ILOADIMM here, so callers must not rely on the old opcode
    // afterwards.
    SetSrcImmediate(psState, psInst, uArg, uValue, true);
}

void SetSrcImmediateValueKeepOpcode(COMPILER_STATE *psState, INST *psInst, uint32_t uArg,
                                    uint32_t uValue)
{
    // With the opcode change ruled out, an IMOV can also end up needing the inserted load, so the
    // block is required up front rather than only when that step is reached.
    QLU_ASSERT(psState, psInst->psBlock != NULL);
    SetSrcImmediate(psState, psInst, uArg, uValue, false);
}
