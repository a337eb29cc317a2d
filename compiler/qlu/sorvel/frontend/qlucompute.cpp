/*
 * Compute local memory: where each region lives, and the update program that
 * zeroes the regions that ask for it at the start of every work-group.
 *
 * Regions go to the work-group's local-memory store when they fit, keeping
 * their register-array form with a base word; regions that do not fit, or
 * that ask for it, go to per-work-group scratch memory, and every access to
 * them becomes a memory access at the program's scratch base.
 *
 * The update program is compiled beside the main program and runs once per
 * work-group before it. Each call adds its zeroing code in front of what the
 * program already does, so the code of a later call runs first.
 */
#include <algorithm>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "compiler_flags.h"
#include "frontend/icvt.h"
#include "inst_mem.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/moveelim.h"
#include "opt/regpack.h"
#include "regalloc/regalloc.h"
#include "usedef.h"

namespace {

/* Words zeroed by one round of the zeroing loop. */
const uint32_t COEFF_UPDATE_UNROLL = 16u;

// Builds an operand for word uOffset of an array. psRegister is set to the array's use-def record
// as well as its number, since the later placement finds accesses through the array's use-def
// chain.
ARG ArrayElement(COMPILER_STATE *psState, uint32_t uArray, uint32_t uOffset)
{
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    sElement.psRegister = GetVecArrayRegUseDef(psState, uArray);
    sElement.uArrayOffset = uOffset;
    return sElement;
}

/* Zeroes words [0, n) of an array from psBlock on; returns the block where code goes on. */
CODEBLOCK *EmitZeroArray(COMPILER_STATE *psState, FUNC *psFunc, CODEBLOCK *psBlock, uint32_t uArray,
                         uint32_t uSizeInDwords)
{
    // Whole rounds of 16 words go through a loop and the rest become single moves. For 40 words
    // uLooped is 40 / 16 * 16 = 32: the loop runs with the counter at 0 and 16, and words 32 to 39
    // are moved in the exit block. Below 16 words no loop is built and psBlock is returned
    // unchanged.
    ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    uint32_t uLooped = uSizeInDwords / COEFF_UPDATE_UNROLL * COEFF_UPDATE_UNROLL;
    if (uLooped != 0) {
        CFG *psCfg = &psFunc->sCfg;
        CODEBLOCK *psLoop = AllocateBlock(psState, psCfg);
        CODEBLOCK *psExit = AllocateBlock(psState, psCfg);
        // psBlock receives its successor here, so the caller must hand over a block that does not
        // branch yet and must go on in the returned block.
        SetBlockUncond(psState, psBlock, psLoop);
        ARG sCounter = MakeNewTempArg(psState), sNext = MakeNewTempArg(psState);
        INST *psPhi = InsertPhiInst(psState, psLoop, NULL, &sCounter);
        // Each store addresses word uWord plus the counter, so one round covers 16 consecutive
        // words while the counter itself changes once per round.
        for (uint32_t uWord = 0; uWord < COEFF_UPDATE_UNROLL; uWord++) {
            ARG sElement = ArrayElement(psState, uArray, uWord);
            InsertIDXRWInst(psState, psLoop, NULL, NULL, IIDXSTORE, &sElement, &sZero, &sCounter);
        }
        ARG sOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
        ARG sStep = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, COEFF_UPDATE_UNROLL);
        ARG sLimit = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uLooped);
        // The counter advances as counter * 1 + 16. The test reads the advanced value at the
        // bottom of the loop: with uLooped 32, 16 < 32 goes round again and 32 < 32 leaves.
        // Testing last is sound because uLooped is at least 16 here.
        EmitInst3Src(psState, psLoop, NULL, NULL, IUMAD32, &sNext, &sCounter, &sOne, &sStep);
        ARG sMore;
        EmitTestToNewPredicate(psState, psLoop, NULL, NULL, &sMore, IUCOMP32, TEST_TYPE_LT, &sNext,
                               &sLimit);
        SetBlockConditional(psState, psLoop, &sMore, psLoop, psExit, false);
        // The phi sources are tied to incoming edges, so they are filled in after both branches
        // exist: zero when coming from the block before, the advanced counter when coming round
        // the loop.
        SetPhiSourceForEdge(psState, psPhi, psBlock, 0, &sZero);
        SetPhiSourceForEdge(psState, psPhi, psLoop, 0, &sNext);
        psBlock = psExit;
    }
    for (uint32_t uWord = uLooped; uWord < uSizeInDwords; uWord++) {
        ARG sElement = ArrayElement(psState, uArray, uWord);
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sElement, &sZero);
    }
    return psBlock;
}

} // namespace

/* ---- Local-memory layout ---- */

/* Compiler-flag word 0: OpenCL (the scratch block is the program's own) and one kernel per
 * task (fewer slots share a core's scratch). */
const uint32_t UF_LOCAL_SCRATCH_OWN_BLOCK = 1u << 21;
const uint32_t UF_LOCAL_SCRATCH_ONE_KERNEL = 1u << 16;
/* Work-group slots whose scratch a core reserves. */
const uint32_t SCRATCH_SLOTS_PER_CORE = 488u;
// 488 / 8 = 61, which matches the shift by three that the one-kernel case applies to the slot
// number. The two constants have to change together.
const uint32_t SCRATCH_SLOTS_PER_CORE_ONE_KERNEL = 61u;
/* The slot and core numbers. */
const uint32_t SPECIAL_REG_WORKGROUP_SLOT = 56u;
const uint32_t SPECIAL_REG_CORE = 9u;
const uint32_t WORKGROUP_SLOT_SHIFT_ONE_KERNEL = 3u;
/* The driver's constants of the scratch block: buffer 40, base words 0 and 32 (format 13) and
 * the variable size (format 14). */
const uint32_t SCRATCH_CONST_BUFFER = QLU_CONSTBUFFERID_SCRATCH;
const uint32_t SCRATCH_CONST_BASE_LOW = SCRATCH_CONST_BLOCK_BASE_LOW;
const uint32_t SCRATCH_CONST_BASE_HIGH = SCRATCH_CONST_BLOCK_BASE_HIGH;
const uint32_t SCRATCH_CONST_SIZE = SCRATCH_CONST_BLOCK_SLOT_SIZE;
const uint32_t SCRATCH_CONST_FORMAT_BASE = INREGISTER_CONST_FORMAT_SCRATCH_BASE;
const uint32_t SCRATCH_CONST_FORMAT_SIZE = INREGISTER_CONST_FORMAT_SCRATCH_SIZE;
const uint32_t WORD_BYTES = 4u;
/* Memory dependency class of the scratch block. */
const uint32_t LDST_BUFFER_TYPE_LOCAL_SCRATCH = 3u;

namespace {

// One entry per array and not per region, since several regions may share an array and then have
// to be placed as one piece.
struct PLACEMENT_ARRAY {
    uint32_t uArray;
    uint32_t uUses;
    bool bVariableLength;
};

// State of one placement run, created by SetupComputeLocalMemory and passed to the helpers that
// place or rewrite arrays.
struct LAYOUT {
    COMPILER_STATE *psState;
    COMPUTESHADER_STATE *psCS;
    // Bit map of the store, 32 words to an element. A set bit means the word is occupied, the
    // reverse of what the name suggests.
    std::vector<uint32_t> auFreeLMWords;
    // Words handed out in scratch memory so far. It leaves out the reserved words in front and the
    // variable-length array, whose size is unknown here.
    uint32_t uScratchWords;
    bool bAnyInMemory;
};

// Counts atomics alone; ordinary reads and writes do not raise an array's rank. An atomic names
// its array as source 0 and again as a destination, so looking at source 0 counts it once.
uint32_t CountLocalAtomicUses(COMPILER_STATE *psState, uint32_t uArray)
{
    uint32_t uUses = 0;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_REGARRAY, uArray);
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (psUse->eType != USE_TYPE_SRC || psUse->uLocation != 0)
            continue;
        uint32_t eOpcode = UseDefGetInst(psUse)->eOpcode;
        uUses += eOpcode == ILMATOM || eOpcode == ILMATOM_BARRIER;
    }
    return uUses;
}

/* Step 1: the store words of the work-group values the program reads. */
void PlaceWorkGroupValues(LAYOUT *psLayout)
{
    COMPILER_STATE *psState = psLayout->psState;
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    // Without a work-group value region the three words keep the QLU_UNDEF that the caller stored
    // beforehand.
    if (psSAOffsets->uWorkGroupValueRegion == QLU_UNDEF)
        return;
    const UNIFLEX_LOCAL_MEMORY_REGION *psRegionSize = NULL;
    uint32_t uArray = QLU_UNDEF;
    for (uint32_t uRegion = 0; uRegion < psSAOffsets->uLocalMemoryCount; uRegion++)
        if (psSAOffsets->asLocalMem[uRegion].uTag == psSAOffsets->uWorkGroupValueRegion) {
            psRegionSize = &psSAOffsets->asLocalMem[uRegion];
            uArray = psLayout->psCS->asLocalMem[uRegion].uArrayIdx;
        }
    const void *psRegion = psRegionSize;
    QLU_ASSERT(psState, psRegion != NULL);
    bool abRead[3] = {false, false, false};
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_REGARRAY, uArray);
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL; psUse = UseDefChainNext(psUse)) {
        if (UseDefOwnerKind(psUse->eType) != USEDEF_OWNER_INST || !UseDefIsUse(psUse))
            continue;
        INST *psInst = UseDefGetInst(psUse);
        const ARG *psArg = UseDefGetArg(psState, psUse);
        // An indexed access may reach any of the three values, because its index is not looked at
        // here, so it marks them all as read. A direct access marks the component whose offset it
        // names.
        bool bIndexed = psInst->eOpcode == IIDXLOAD || psInst->eOpcode == IIDXSTORE;
        for (uint32_t uComp = 0; uComp < 3; uComp++)
            abRead[uComp] |=
                bIndexed || psArg->uArrayOffset == psSAOffsets->auWorkGroupValueOffset[uComp];
    }
    for (uint32_t uComp = 0; uComp < 3; uComp++) {
        if (!abRead[uComp])
            continue;
        // The recorded word is absolute, so the region must have a fixed first word. With
        // uFixedCoeff 8 and a component offset of 2 the value is in store word 10. Components that
        // are not read stay QLU_UNDEF.
        QLU_ASSERT(psState, psRegionSize->uFixedCoeff != QLU_UNDEF);
        psLayout->psCS->auWorkGroupValueWord[uComp] =
            psRegionSize->uFixedCoeff + psSAOffsets->auWorkGroupValueOffset[uComp];
    }
}

// Adapts the comparison to the untyped callback that QuickSort takes; the ordering rule itself is
// in CompareArraysForPlacement.
int CompareArraysForPlacementThunk(const void *pvA, const void *pvB, void *)
{
    const PLACEMENT_ARRAY *psA = (const PLACEMENT_ARRAY *)pvA;
    const PLACEMENT_ARRAY *psB = (const PLACEMENT_ARRAY *)pvB;
    return CompareArraysForPlacement(psA->bVariableLength, psA->uUses, psA->uArray,
                                     psB->bVariableLength, psB->uUses, psB->uArray);
}

/* The update program goes in front of the main program once an array it zeroes leaves the
 * store: the zeroing must then reach memory from every instance's own program. */
void MergeUpdateProgramIntoMain(COMPILER_STATE *psState)
{
    FUNC *psUpdate = psState->psCoeffUpdateProg;
    FUNC *psMain = psState->psMainFirstFragment;
    CODEBLOCK *psLMExit = psUpdate->sCfg.psExit;
    /* Its exit must still end it: nothing has yet been placed after the program. */
    QLU_ASSERT(psState, psLMExit->eType == CBTYPE_EXIT);
    // The block list is copied first because detaching a block changes the very array that would
    // otherwise be walked.
    std::vector<CODEBLOCK *> apsBlocks(psUpdate->sCfg.apsAllBlocks,
                                       psUpdate->sCfg.apsAllBlocks + psUpdate->sCfg.uNumBlocks);
    CODEBLOCK *psUpdateEntry = psUpdate->sCfg.psEntry;
    for (CODEBLOCK *psBlock : apsBlocks) {
        DetachBlockFromCFG(psState, psBlock, &psUpdate->sCfg);
        AttachBlockToCFG(psState, psBlock, &psMain->sCfg);
    }
    // The update program's former exit now jumps to the old main entry, and the update entry
    // becomes the entry of the joined program. The jump has to be set before psEntry is
    // overwritten, or it would lead back to the zeroing code. The main program's own exit stays as
    // it was.
    SetBlockUncond(psState, psLMExit, psMain->sCfg.psEntry);
    psMain->sCfg.psEntry = psUpdateEntry;
    // The blocks now belong to the main program, so the update function is emptied before it is
    // freed and no longer refers to them.
    psUpdate->sCfg.psEntry = psUpdate->sCfg.psExit = NULL;
    psUpdate->sCfg.uNumBlocks = 0;
    FreeFunction(psState, psUpdate);
}

/* The 64-bit scratch base of the program an instruction is in. */
const ARG *ScratchBaseOf(COMPILER_STATE *psState, const INST *psInst, ARG asBase[2])
{
    // The program is taken from the block's owning graph at the time of the call. Zeroing code
    // already merged into the main program therefore uses the main program's base.
    uint32_t eProgram = psInst->psBlock->psOwner->psFunc->eProgram;
    GetProgramScratchBase(psState, psState->sShader.psCS, eProgram, asBase);
    return asBase;
}

/* The address of word uWord (plus psIndex words) of an array in memory, before psBefore. */
void EmitScratchAddress(COMPILER_STATE *psState, INST *psBefore, uint32_t uByteOffset,
                        uint32_t uWord, const ARG *psIndex, ARG asAddress[2])
{
    // The byte offset is uByteOffset + 4 * uWord, plus four times the index when there is one. An
    // immediate index is folded in: offset 64, word 2 and index 3 give 64 + 8 + 12 = 84. Any other
    // index costs a multiply-add in front of psBefore, here index * 4 + 72.
    ARG asBase[2];
    ScratchBaseOf(psState, psBefore, asBase);
    ARG sOffset = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uByteOffset + WORD_BYTES * uWord);
    uint32_t uIndex;
    if (psIndex != NULL && IsImmediateSrc(psState, psIndex, &uIndex)) {
        sOffset.uNumber += WORD_BYTES * uIndex;
    } else if (psIndex != NULL) {
        ARG sScaled = MakeNewTempArg(psState), sFour = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 4);
        ARG sImm = sOffset;
        EmitInst3Src(psState, psBefore->psBlock, psBefore, psBefore, IUMAD32, &sScaled, psIndex,
                     &sFour, &sImm);
        sOffset = sScaled;
    }
    // The 32-bit offset is added to the 64-bit base into a fresh pair, so the shared base
    // temporaries are not modified and can serve further accesses.
    MakeNewTempArgPair(psState, asAddress);
    InsertADD6432Inst(psState, psBefore->psBlock, psBefore, asAddress, &sOffset, asBase, false);
}

/* An atomic on an array in memory becomes a memory atomic at the word's address. */
void RewriteLocalAtomic(COMPILER_STATE *psState, INST *psAtom, uint32_t uByteOffset)
{
    // The atomic names the array word both as destination 0 and source 0. The two must agree,
    // because one memory address replaces both.
    QLU_ASSERT(psState, EqualArgs(&psAtom->asDest[0], &psAtom->asArg[0]));
    bool bBarrier = psAtom->eOpcode == ILMATOM_BARRIER;
    if (bBarrier)
        QLU_ASSERT(psState, !psAtom->u.psLMAtom->bReinitBarrier);
    ARG asAddress[2];
    EmitScratchAddress(psState, psAtom, uByteOffset, psAtom->asArg[0].uArrayOffset,
                       &psAtom->asArg[1], asAddress);
    ATOMIC_MODS sMods = {LDST_BUFFER_TYPE_LOCAL_SCRATCH, MEMDEP_WHOLE_BUFFER,
                         LDST_C11ATOMIC_LEVEL_NONE, LDST_C11ATOMIC_SCOPE_NONE, 1};
    // A barrier atomic becomes an add of 1; another atomic keeps its own operation and takes its
    // data from source 2. Source 3 is passed on as the comparison value for a compare-exchange and
    // otherwise ignored.
    uint32_t eOperation = bBarrier ? (uint32_t)ATOMIC_OP_ADD : psAtom->u.psLMAtom->uWord;
    ARG sData = bBarrier ? MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1) : psAtom->asArg[2];
    ARG sCompare = psAtom->asArg[3];
    // The result operand is copied and then released from the old instruction, so that the memory
    // atomic can become its definition while the old one still stands as the insertion point.
    ARG sResult = psAtom->asDest[1];
    SetDestUnused(psState, psAtom, 1);
    /* Built in a block of its own, then moved to where the atomic was. */
    CODEBLOCK *psBlock = psAtom->psBlock;
    CODEBLOCK *psScratch = AllocateBlock(psState, psBlock->psOwner);
    EmitMemAtomicInst(psState, psScratch, psAtom, eOperation, &sMods, &sResult, asAddress, NULL,
                      eOperation == ATOMIC_OP_CMPXCHG ? &sCompare : NULL, &sData, false, false,
                      NULL, NULL);
    // Taking the first instruction each time and inserting it before the atomic keeps the emitted
    // order. The loop ends when the temporary block is empty, after which the block can be freed.
    for (INST *psNew = GetFirstInst(psScratch); psNew != NULL; psNew = GetFirstInst(psScratch)) {
        RemoveInstFromBlock(psState, psScratch, psNew);
        InsertInstBefore(psState, psBlock, psNew, psAtom);
    }
    FreeBlockIfUnreferenced(psState, psScratch);
    RemoveAndFreeInst(psState, psAtom);
}

/* A flat address of an array in memory is its scratch address, tagged as local memory. */
void RewriteFlatAddress(COMPILER_STATE *psState, INST *psMake, uint32_t uByteOffset)
{
    const uint32_t FLAT_ADDRESS_LOCAL_MEMORY_TYPE = 1u;
    const uint32_t FLAT_ADDRESS_LOCAL_TAG = 0x20000u;
    QLU_ASSERT(psState,
               IsImmediateSrcOfValue(psState, &psMake->asArg[0], FLAT_ADDRESS_LOCAL_MEMORY_TYPE));
    QLU_ASSERT(psState, psMake->asArg[1].uType == QLU_REGTYPE_REGARRAY);
    uint32_t uStatic;
    // The static offset is in bytes and must be known at compile time. With a region offset of 40,
    // a static offset of 4 and array word 3 the address is the scratch base plus 40 + 4 + 12 = 56.
    QLU_ASSERT(psState, IsImmediateSrc(psState, &psMake->asArg[2], &uStatic));
    ARG asAddress[2];
    EmitScratchAddress(psState, psMake, uByteOffset + uStatic, psMake->asArg[1].uArrayOffset, NULL,
                       asAddress);
    ARG sTag = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, FLAT_ADDRESS_LOCAL_TAG);
    // Both halves of the result are copied and released before the new instructions define them.
    // The low half is a plain copy of the address; the tag is ORed into the high half.
    ARG sLow = psMake->asDest[0], sHigh = psMake->asDest[1];
    SetDestUnused(psState, psMake, 0);
    SetDestUnused(psState, psMake, 1);
    EmitInst1Src(psState, psMake->psBlock, psMake, psMake, IMOV, &sLow, &asAddress[0]);
    EmitInst2Src(psState, psMake->psBlock, psMake, psMake, IOR, &sHigh, &asAddress[1], &sTag);
    RemoveAndFreeInst(psState, psMake);
}

/* Bytes of one load that fills an array in memory: the words of one piece. */
const uint32_t LOCAL_COPY_PIECE_BYTES = 136u;

/* A load that fills an array in memory: pieces of at most 136 bytes loaded into new
 * temporaries, each stored to the array's words in the scratch block. */
void RewriteLoadIntoArrayInMemory(COMPILER_STATE *psState, INST *psLoad, uint32_t uByteOffset)
{
    // Works for a single row whose byte count is an immediate, since the number of pieces and
    // their temporaries are settled at compile time. Other shapes end the compile below.
    const ARG *psFirstArg = &psLoad->asDest[0];
    QLU_ASSERT(psState, psFirstArg->uType == QLU_REGTYPE_REGARRAY);
    const ARG *psBurstX = &psLoad->asArg[MEMLOAD_BURST_X_SOURCE];
    uint32_t uBurstSize, uBurstY;
    if (!IsImmediateSrc(psState, psBurstX, &uBurstSize) ||
        !IsImmediateSrc(psState, &psLoad->asArg[MEMLOAD_BURST_Y_SOURCE], &uBurstY) || uBurstY != 1)
        /* A copy of a size known only when the program runs, or of several rows, is a loop
         * this compiler does not build yet. */
        QLU_ABORT(psState, UF_ERR_INTERNAL,
                  "a copy of unknown size or of several rows into local memory in scratch memory");
    QLU_ASSERT(psState, uBurstSize != QLU_UNDEF);
    uint32_t uFirstWord = psFirstArg->uArrayOffset;
    ARG asAddress[2] = {psLoad->asArg[MEMLOAD_BASE_ADDR_SOURCE],
                        psLoad->asArg[MEMLOAD_BASE_ADDR_SOURCE + 1]};
    ARG sOffset = psLoad->asArg[MEMLOAD_OFFSET_SOURCE];
    uint32_t uStaticOffset = 0;
    const ARG *psDynamicOffset = &sOffset;
    // An immediate offset is folded into the static offset of each piece and the dynamic operand
    // is dropped. Otherwise the static part is just the distance of the piece from the start, and
    // the dynamic offset is passed along unchanged.
    if (IsImmediateSrc(psState, &sOffset, &uStaticOffset))
        psDynamicOffset = NULL;
    // 300 bytes become pieces of 136, 136 and 28 bytes, that is 34, 34 and 7 words, stored from
    // array words 0, 34 and 68 past the first one. The piece limit is a multiple of four, so each
    // piece starts on a whole word; a last piece that is not a multiple of four has its word count
    // rounded up.
    for (uint32_t uPiece = 0; uPiece < uBurstSize; uPiece += LOCAL_COPY_PIECE_BYTES) {
        uint32_t uBytes = std::min(LOCAL_COPY_PIECE_BYTES, uBurstSize - uPiece);
        uint32_t uWords = (uBytes + WORD_BYTES - 1) / WORD_BYTES;
        INST *psPiece = EmitLoadStoreInst(psState, psLoad->psBlock, psLoad, psLoad, true, false,
                                          uWords, WORD_BYTES, asAddress, uStaticOffset + uPiece,
                                          QLU_SIGNEDNESS_NON_NEGATIVE, psDynamicOffset, 1,
                                          QLU_SIGNEDNESS_UNSIGNED);
        // The burst length is the exact byte count, which can be smaller than the rounded-up words
        // given when the load was created.
        SetMemBurstLength(psState, psPiece, uBytes);
        CopyInstMemDeps(psState, psLoad, psPiece);
        // The pieces inherit the condition of the original load, as they would otherwise run where
        // the original was skipped.
        CopyInstPredicate(psState, psPiece, psLoad);
        std::vector<ARG> asData(uWords);
        for (uint32_t uWord = 0; uWord < uWords; uWord++) {
            asData[uWord] = MakeNewTempArg(psState);
            SetDestFromArg(psState, psPiece, uWord, &asData[uWord]);
        }
        ARG asScratch[2];
        EmitScratchAddress(psState, psLoad, uByteOffset, uFirstWord + uPiece / WORD_BYTES, NULL,
                           asScratch);
        EmitLocalMemoryAccess(psState, psLoad->psBlock, psLoad, psLoad, true, uWords, asData.data(),
                              asScratch);
        // The store was inserted directly before psLoad, so it is the previous instruction. It
        // needs the same predicate as its load, or it would write temporaries that were never
        // loaded. Emitting anything between the two calls would break this lookup.
        CopyInstPredicate(psState, GetPrevInst(psLoad), psLoad);
    }
    RemoveAndFreeInst(psState, psLoad);
}

/* Every use and definition of an array placed in memory. */
void RewriteArrayInMemory(LAYOUT *psLayout, uint32_t uArray, uint32_t uByteOffset)
{
    // Rewriting an operand changes the chain being walked and may free its instruction, so after
    // one rewrite the walk stops and starts again from the head. It ends when a full pass meets no
    // entry owned by an instruction; entries of other owners are passed over.
    COMPILER_STATE *psState = psLayout->psState;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_REGARRAY, uArray);
    for (bool bChanged = true; bChanged;) {
        bChanged = false;
        for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL;
             psUse = UseDefChainNext(psUse)) {
            if (UseDefOwnerKind(psUse->eType) != USEDEF_OWNER_INST)
                continue;
            INST *psInst = UseDefGetInst(psUse);
            QLU_ASSERT(psState, psInst->eOpcode != IMOVHW);
            ARG *psArg = UseDefGetArg(psState, psUse);
            uint32_t uWord = psArg->uArrayOffset;
            if ((psInst->eOpcode == ILMATOM || psInst->eOpcode == ILMATOM_BARRIER) &&
                psUse->eType == USE_TYPE_SRC && psUse->uLocation == 0) {
                // This frees the atomic, which takes the array's destination entry out of the
                // chain along with the source.
                RewriteLocalAtomic(psState, psInst, uByteOffset);
            } else if (psInst->eOpcode == ILFENCE || psInst->eOpcode == ILMATOM_BARRIER) {
                QLU_ASSERT(psState,
                           psInst->eOpcode == ILFENCE || psInst->eOpcode == ILMATOM_BARRIER);
                // A fence operand names the array without transferring data, so it is cleared and
                // no memory access is emitted for it.
                if (psUse->eType == DEF_TYPE_INST)
                    SetDestUnused(psState, psInst, psUse->uLocation);
                else
                    SetSrcUnused(psState, psInst, psUse->uLocation);
            } else if (psInst->eOpcode == IMKFLATADDR) {
                QLU_ASSERT(psState, psUse->uLocation == 1);
                RewriteFlatAddress(psState, psInst, uByteOffset);
            } else if (psInst->eOpcode == ILD && psUse->eType == DEF_TYPE_INST) {
                RewriteLoadIntoArrayInMemory(psState, psInst, uByteOffset);
            } else if (psInst->eOpcode == ILD || psInst->eOpcode == IST) {
                /* Stores from an array in memory are not lowered yet. */
                QLU_ABORT(psState, UF_ERR_INTERNAL,
                          "a memory store from local memory placed in scratch memory");
            } else {
                bool bIndexed = psInst->eOpcode == IIDXLOAD || psInst->eOpcode == IIDXSTORE;
                if (bIndexed) {
                    // The indexed access is about to be replaced by a plain move, which could not
                    // carry an extra index operation or test, so neither may be present.
                    QLU_ASSERT(psState, psInst->u.psIdxRW->eIdxOperation == ISA_MOV_IDX_OP_NONE);
                    QLU_ASSERT(psState, psInst->u.psIdxRW->eTestOperation == ISA_MOV_TST_OP_ECOUNT);
                }
                const ARG *psIndex = bIndexed ? &psInst->asArg[1] : NULL;
                ARG sTemp = MakeNewTempArg(psState);
                ARG asAddress[2];
                EmitScratchAddress(psState, psInst, uByteOffset, uWord, psIndex, asAddress);
                bool bStore = psUse->eType == DEF_TYPE_INST;
                // For a write the instruction now defines a temporary, and the memory store goes
                // after it, where the value exists. For a read the memory load goes before the
                // instruction, which then takes the temporary as its source. The address is
                // computed in front of the instruction in both cases.
                if (bStore) {
                    SetDestFromArg(psState, psInst, psUse->uLocation, &sTemp);
                    EmitLocalMemoryAccess(psState, psInst->psBlock, psInst, GetNextInst(psInst),
                                          true, 1, &sTemp, asAddress);
                } else {
                    EmitLocalMemoryAccess(psState, psInst->psBlock, psInst, psInst, false, 1,
                                          &sTemp, asAddress);
                    SetSrcFromArg(psState, psInst, psUse->uLocation, &sTemp);
                }
                /* The local-memory moves and indexed accesses are now plain moves. */
                if (psInst->eOpcode == ILMREAD || psInst->eOpcode == ILMWRITE) {
                    SetOpcode(psState, psInst, IMOV);
                } else if (bIndexed) {
                    // The operands are read after the array has been replaced by the temporary. An
                    // indexed store thus becomes a move of its data into the temporary that the
                    // memory store reads, and an indexed load a move from the loaded temporary to
                    // its old destination.
                    ARG sDest = psInst->asDest[0], sSrc = psInst->asArg[0];
                    SetDestUnused(psState, psInst, 0);
                    EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, &sDest, &sSrc);
                    RemoveAndFreeInst(psState, psInst);
                }
            }
            // Each branch that gets here has removed an entry from the chain or replaced it, so
            // the restarted walk has less left to do.
            bChanged = true;
            break;
        }
    }
}

/* Step 8: slot x per-slot size + scratch base, at the start of each program that uses it. */
void EmitScratchBases(COMPILER_STATE *psState, COMPUTESHADER_STATE *psCS)
{
    bool bOwnBlock = (psState->uCompilerFlags & UF_LOCAL_SCRATCH_OWN_BLOCK) != 0;
    bool bOneKernel = (psState->uCompilerFlags & UF_LOCAL_SCRATCH_ONE_KERNEL) != 0;
    uint32_t uSlots = bOneKernel ? SCRATCH_SLOTS_PER_CORE_ONE_KERNEL : SCRATCH_SLOTS_PER_CORE;
    for (uint32_t eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
        // An undefined pair means that no rewritten access in this program asked for a base, so
        // nothing is emitted for it.
        if (psCS->aauScratchBase[eProgram][0] == QLU_UNDEF)
            continue;
        FUNC *psProgEntry = GetProgramFunction(psState, eProgram);
        QLU_ASSERT(psState, psProgEntry != NULL);
        CODEBLOCK *psBlock = psProgEntry->sCfg.psEntry;
        // Everything is inserted before the instruction that was first on entry, which keeps the
        // emitted order and defines the base ahead of the accesses that read it.
        INST *psFirst = GetFirstInst(psBlock);
        ARG asBase[2];
        GetProgramScratchBase(psState, psCS, eProgram, asBase);

        ARG sSlotReg, sCore, sSlot = MakeNewTempArg(psState);
        GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER,
                                   SPECIAL_REG_WORKGROUP_SLOT, eProgram, &sSlotReg, false);
        /* The core number is the same for the whole task: the secondary program's register. */
        GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, SPECIAL_REG_CORE,
                                   PROGRAM_SECONDARY, &sCore, false);
        // In this mode the low three bits of the slot register are dropped: 40 >> 3 = 5.
        if (bOneKernel) {
            ARG sShifted = MakeNewTempArg(psState);
            ARG sShift = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, WORKGROUP_SLOT_SHIFT_ONE_KERNEL);
            EmitInst2Src(psState, psBlock, NULL, psFirst, ISHR, &sShifted, &sSlotReg, &sShift);
            sSlotReg = sShifted;
        }
        ARG sSlots = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uSlots);
        // Slot index over all cores: core * slots per core + slot. For core 2 and slot 5 with 61
        // slots per core it is 2 * 61 + 5 = 127.
        EmitInst3Src(psState, psBlock, NULL, psFirst, IUMAD32, &sSlot, &sCore, &sSlots, &sSlotReg);

        ARG sSlotSize;
        // With a variable-length array in scratch the size of a slot is not known at compile time
        // and is read from a driver constant. Otherwise it is an immediate, so
        // uScratchBlockSizeInBytes must be final before this function runs.
        if (psCS->bSpillBufferIsVariableLength) {
            uint32_t uReg;
            IN_REGISTER_CONST *psConst =
                GetOrAddBufferConstant(psState, SCRATCH_CONST_SIZE, SCRATCH_CONST_FORMAT_SIZE,
                                       SCRATCH_CONST_BUFFER, QLU_UNDEF, QLU_UNDEF, 0, &uReg);
            InitArgFromConst(psState, psConst, &sSlotSize);
        } else {
            sSlotSize = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, psCS->uScratchBlockSizeInBytes);
        }
        ARG asScratch[2];
        if (bOwnBlock) {
            const uint32_t auWord[2] = {SCRATCH_CONST_BASE_LOW, SCRATCH_CONST_BASE_HIGH};
            for (uint32_t uHalf = 0; uHalf < 2; uHalf++) {
                uint32_t uReg;
                IN_REGISTER_CONST *psConst =
                    GetOrAddBufferConstant(psState, auWord[uHalf], SCRATCH_CONST_FORMAT_BASE,
                                           SCRATCH_CONST_BUFFER, QLU_UNDEF, QLU_UNDEF, 0, &uReg);
                InitArgFromConst(psState, psConst, &asScratch[uHalf]);
            }
        } else {
            // Without a block of its own the program shares the private scratch memory, whose base
            // must already have been set up.
            QLU_ASSERT(psState, psState->psPrivateScratchBase != NULL);
            asScratch[0] = psState->psPrivateScratchBase[0];
            asScratch[1] = psState->psPrivateScratchBase[1];
        }
        // The base is a 64-bit multiply-add: index 127 with 64 bytes per slot lies 127 * 64 = 8128
        // bytes past the start of the block. The result goes into the pair that the rewritten
        // accesses already read.
        InsertInt64MADD(psState, psBlock, psFirst, asBase, &sSlot, &sSlotSize, asScratch, false);
    }
}

} // namespace

// A negative result places A first. Fixed-size arrays precede a variable-length one, then the
// higher use count wins, then the lower array number: a fixed array 5 with two uses precedes a
// fixed array 1 with none. The array number makes the order complete, so the layout does not
// depend on how the sort treats equal keys.
int CompareArraysForPlacement(bool bAVariable, uint32_t uAUses, uint32_t uAArray, bool bBVariable,
                              uint32_t uBUses, uint32_t uBArray)
{
    if (bAVariable != bBVariable)
        return bAVariable ? 1 : -1;
    if (uAUses != uBUses)
        return uAUses > uBUses ? -1 : 1;
    if (uAArray != uBArray)
        return uAArray < uBArray ? -1 : 1;
    return 0;
}

// Creates the pair on the first request for a program and returns the same temporaries afterwards.
// The recorded numbers also tell EmitScratchBases which programs need a base, so a first request
// made after that step would give a pair nothing defines.
void GetProgramScratchBase(COMPILER_STATE *psState, COMPUTESHADER_STATE *psCS, uint32_t eProgram,
                           ARG asBase[2])
{
    QLU_ASSERT(psState, eProgram < PROGRAM_MAX);
    uint32_t *auBase = psCS->aauScratchBase[eProgram];
    if (auBase[0] == QLU_UNDEF) {
        MakeNewTempArgPair(psState, asBase);
        auBase[0] = asBase[0].uNumber;
        auBase[1] = asBase[1].uNumber;
        return;
    }
    asBase[0] = MakeArg(psState, QLU_REGTYPE_TEMP, auBase[0]);
    asBase[1] = MakeArg(psState, QLU_REGTYPE_TEMP, auBase[1]);
}

// The accesses are emitted in register-array form. Run this before SetupComputeLocalMemory, which
// rewrites them together with the main program's accesses when an array goes to scratch memory.
void CreateCoeffUpdateProgram(COMPILER_STATE *psState)
{
    /* The input program may have had an update function of its own (label -3): it is the
     * update program, and the zeroing goes in front of its code. */
    FUNC *psProg = psState->psCoeffUpdateProg;
    if (psProg == NULL) {
        psProg = AllocFunction(psState, "COEFF_UPDATE");
        SetupCoeffUpdateProgram(psState, psProg);
    }
    // The new entry block stands in front of the old one and the zeroing code grows from it. If no
    // region asks for zeroing, it merely jumps to the old entry.
    CODEBLOCK *psOldEntry = psProg->sCfg.psEntry;
    CODEBLOCK *psEntry = AllocateBlock(psState, &psProg->sCfg);
    psProg->sCfg.psEntry = psEntry;
    CODEBLOCK *psBlock = psEntry;

    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    for (uint32_t uRegion = 0; uRegion < psSAOffsets->uLocalMemoryCount; uRegion++) {
        const UNIFLEX_LOCAL_MEMORY_REGION *psSize = &psSAOffsets->asLocalMem[uRegion];
        if (!psSize->bZeroInit)
            continue;
        const LOCAL_MEMORY_REGION_STATE *psRegion = &psCS->asLocalMem[uRegion];
        QLU_ASSERT(psState, psRegion->uArrayIdx < psState->uNumVecArrayRegs);
        // The number of stores is fixed at compile time, so a region of unknown size must not ask
        // for zeroing.
        QLU_ASSERT(psState, psSize->uSizeInDwords != QLU_UNDEF);
        psBlock =
            EmitZeroArray(psState, psProg, psBlock, psRegion->uArrayIdx, psSize->uSizeInDwords);
    }
    // EmitZeroArray may have moved on to a loop's exit block, so the jump to the old code leaves
    // from the block it returned last and not from psEntry.
    SetBlockUncond(psState, psBlock, psOldEntry);
}

// Transfers uCount consecutive words with a single instruction placed before psBefore; asRegs must
// hold at least that many operands. A store reads them as sources from MEMSTORE_SOURCE_INDEX on, a
// load defines them as destinations from 0 on. RewriteLoadIntoArrayInMemory relies on one
// instruction being inserted.
void EmitLocalMemoryAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psModel,
                           INST *psBefore, bool bStore, uint32_t uCount, const ARG *asRegs,
                           const ARG asAddress[2])
{
    INST *psAccess = EmitLoadStoreInst(psState, psBlock, psModel, psBefore, !bStore, false, uCount,
                                       WORD_BYTES, asAddress, 0, QLU_SIGNEDNESS_NON_NEGATIVE, NULL,
                                       0, QLU_SIGNEDNESS_UNSIGNED);
    SetMemBurstLength(psState, psAccess, uCount * WORD_BYTES);
    // The dependency covers the whole scratch class and not a single address, so accesses to
    // different words also count as touching the same buffer.
    AddInstMemDepWholeBuffer(psState, psAccess, LDST_BUFFER_TYPE_LOCAL_SCRATCH);
    for (uint32_t uWord = 0; uWord < uCount; uWord++) {
        if (bStore)
            SetSrcFromArg(psState, psAccess, MEMSTORE_SOURCE_INDEX + uWord, &asRegs[uWord]);
        else
            SetDestFromArg(psState, psAccess, uWord, &asRegs[uWord]);
    }
}

// Places fixed regions first, then the remaining arrays in sorted order, either in the store or in
// scratch memory. Arrays sent to memory are rewritten at once, while the scratch bases they refer
// to are emitted at the end, when the slot size is known. Regions without a fixed word must arrive
// with their placement unassigned.
void SetupComputeLocalMemory(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE);
    COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    for (uint32_t &uWord : psCS->auWorkGroupValueWord)
        uWord = QLU_UNDEF;
    for (auto &auBase : psCS->aauScratchBase)
        auBase[0] = auBase[1] = QLU_UNDEF;
    psCS->uFixedAllocEnd = 0;
    psCS->uCoeffVarRegionStart = QLU_UNDEF;
    psCS->bSpillBufferIsVariableLength = 0;
    psCS->uScratchBlockSizeInBytes = 0;

    LAYOUT sLayout;
    sLayout.psState = psState;
    sLayout.psCS = psCS;
    sLayout.uScratchWords = 0;
    sLayout.bAnyInMemory = false;
    // This comes before any array is rewritten, because it finds the reads through the array's
    // use-def chain.
    PlaceWorkGroupValues(&sLayout);

    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    uint32_t uRegionCount = psSAOffsets->uLocalMemoryCount;
    if (uRegionCount == 0)
        return;
    /* One bit per store word, set when the word is taken. */
    sLayout.auFreeLMWords.assign(LOCAL_MEMORY_STORE_WORDS / 32, 0);
    uint32_t *auFreeLM = sLayout.auFreeLMWords.data();

    /* Regions with a fixed first word first. */
    for (uint32_t uRegion = 0; uRegion < uRegionCount; uRegion++) {
        const UNIFLEX_LOCAL_MEMORY_REGION *psSize = &psSAOffsets->asLocalMem[uRegion];
        if (psSize->uFixedCoeff == QLU_UNDEF)
            continue;
        LOCAL_MEMORY_REGION_STATE *psRegion = &psCS->asLocalMem[uRegion];
        // The unknown size is tested first because QLU_UNDEF is no usable count. The sum is formed
        // in 64 bits so that a large first word plus a size cannot wrap round to a small value and
        // pass the limit.
        if (psSize->uSizeInDwords == QLU_UNDEF ||
            (uint64_t)psSize->uFixedCoeff + psSize->uSizeInDwords > LOCAL_MEMORY_STORE_WORDS)
            QLU_ABORT(psState, UF_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED,
                      "Max limit of local mem allowed crossed");
        for (uint32_t uCoeff = psSize->uFixedCoeff;
             uCoeff < psSize->uFixedCoeff + psSize->uSizeInDwords; uCoeff++) {
            // Fixed regions must not overlap; a word already taken by an earlier one stops the
            // compile here.
            QLU_ASSERT(psState, GetBit(auFreeLM, uCoeff) == 0);
            SetBit(auFreeLM, uCoeff);
        }
        psRegion->uPlacement = LOCAL_MEMORY_LOCATION_STORE;
        psRegion->uBase = psSize->uFixedCoeff;
        psState->apsVecArrayReg[psRegion->uArrayIdx]->uBaseReg = psSize->uFixedCoeff;
        psCS->uFixedAllocEnd =
            std::max(psCS->uFixedAllocEnd, psSize->uFixedCoeff + psSize->uSizeInDwords);
    }

    /* The other regions' arrays, most used first, the variable-length one last. */
    std::vector<PLACEMENT_ARRAY> asArrays;
    // Holds the position of the variable-length array in the unsorted list, which enforces that
    // there is at most one.
    uint32_t uVarLengthOrder = QLU_UNDEF;
    for (uint32_t uRegion = 0; uRegion < uRegionCount; uRegion++) {
        if (psSAOffsets->asLocalMem[uRegion].uFixedCoeff != QLU_UNDEF)
            continue;
        uint32_t uArray = psCS->asLocalMem[uRegion].uArrayIdx;
        bool bKnown = false;
        // Regions sharing an array contribute one entry. Their sizes are added up later, when the
        // array is placed.
        for (const PLACEMENT_ARRAY &sArray : asArrays)
            bKnown |= sArray.uArray == uArray;
        if (bKnown)
            continue;
        bool bVariable = psSAOffsets->asLocalMem[uRegion].uSizeInDwords == QLU_UNDEF;
        if (bVariable) {
            QLU_ASSERT(psState, uVarLengthOrder == QLU_UNDEF);
            uVarLengthOrder = (uint32_t)asArrays.size();
        }
        asArrays.push_back({uArray, CountLocalAtomicUses(psState, uArray), bVariable});
    }
    // QuickSort is given the addresses of the first and the last element. An empty list has
    // neither, and a single entry needs no sorting.
    if (asArrays.size() > 1)
        QuickSort(&asArrays.front(), &asArrays.back(), sizeof(PLACEMENT_ARRAY),
                  CompareArraysForPlacementThunk, NULL);

    // Read before the field is raised at the end, so the offsets handed out below start after the
    // words that were reserved on entry.
    uint32_t uReserved = (psState->uCompilerFlags & UF_LOCAL_SCRATCH_OWN_BLOCK) != 0
                             ? 0
                             : psState->uReservedScratchOffsetInDwords;
    for (const PLACEMENT_ARRAY &sArray : asArrays) {
        uint32_t uRegionSizeInDwords = 0;
        bool bToMemory = false, bVariable = false;
        for (uint32_t uRegion = 0; uRegion < uRegionCount; uRegion++) {
            LOCAL_MEMORY_REGION_STATE *psRegion = &psCS->asLocalMem[uRegion];
            if (psRegion->uArrayIdx != sArray.uArray)
                continue;
            const UNIFLEX_LOCAL_MEMORY_REGION *psSize = &psSAOffsets->asLocalMem[uRegion];
            QLU_ASSERT(psState, psSize->uFixedCoeff == QLU_UNDEF);
            QLU_ASSERT(psState, psRegion->uPlacement == LOCAL_MEMORY_LOCATION_UNASSIGNED);
            if (psSize->uSizeInDwords == QLU_UNDEF) {
                // A variable-length region cannot share its array with a fixed-size one: this
                // check and the one in the other branch catch the two orders in which they may be
                // met.
                QLU_ASSERT(psState, uRegionSizeInDwords == 0);
                bVariable = true;
            } else {
                QLU_ASSERT(psState, !bVariable);
                uRegionSizeInDwords += psSize->uSizeInDwords;
            }
            // One region asking for memory moves the whole array, as all regions of an array share
            // a single base.
            bToMemory |= psSize->bInMemory != 0;
        }

        uint32_t uStart = QLU_UNDEF;
        if (!bToMemory && bVariable) {
            uStart = psCS->uFixedAllocEnd;
            for (uint32_t uLM = uStart; uLM < LOCAL_MEMORY_STORE_WORDS; uLM++)
                QLU_ASSERT(psState, GetBit(auFreeLM, uLM) == 0);
            QLU_ASSERT(psState, psCS->uCoeffVarRegionStart == QLU_UNDEF);
            psCS->uCoeffVarRegionStart = uStart;
            // The array's length becomes whatever is left of the store: with uStart at 100 it is
            // the store size minus 100. The minimum keeps the subtraction from wrapping below
            // zero.
            psState->apsVecArrayReg[sArray.uArray]->uNumRegs =
                LOCAL_MEMORY_STORE_WORDS - std::min(uStart, LOCAL_MEMORY_STORE_WORDS);
        } else if (!bToMemory && uRegionSizeInDwords != 0 &&
                   uRegionSizeInDwords <= LOCAL_MEMORY_STORE_WORDS) {
            // First fit from word 0. An array of size zero, or one larger than the store, does not
            // get here and takes the memory path.
            for (uint32_t uTry = 0;
                 uTry + uRegionSizeInDwords <= LOCAL_MEMORY_STORE_WORDS && uStart == QLU_UNDEF;
                 uTry++) {
                // On meeting an occupied word the search resumes just behind it, since any earlier
                // start would include it too. With word 2 taken and a size of 3, the try at 0
                // stops at 2, uTry becomes 2 and the loop step makes it 3; words 3 to 5 are then
                // tested.
                uint32_t uWord = uTry;
                while (uWord < uTry + uRegionSizeInDwords && !GetBit(auFreeLM, uWord))
                    uWord++;
                if (uWord == uTry + uRegionSizeInDwords)
                    uStart = uTry;
                else
                    uTry = uWord;
            }
            if (uStart != QLU_UNDEF)
                for (uint32_t uWord = uStart; uWord < uStart + uRegionSizeInDwords; uWord++)
                    SetBit(auFreeLM, uWord);
        }
        if (uStart != QLU_UNDEF) {
            // The array keeps its register form and merely receives a base word, so none of its
            // accesses are rewritten.
            psState->apsVecArrayReg[sArray.uArray]->uBaseReg = uStart;
            for (uint32_t uRegion = 0; uRegion < uRegionCount; uRegion++)
                if (psCS->asLocalMem[uRegion].uArrayIdx == sArray.uArray) {
                    psCS->asLocalMem[uRegion].uBase = uStart;
                    psCS->asLocalMem[uRegion].uPlacement = LOCAL_MEMORY_LOCATION_STORE;
                }
            continue;
        }

        /* Memory. */
        if (!sLayout.bAnyInMemory && psState->psCoeffUpdateProg != NULL) {
            bool bZeroed = false;
            for (uint32_t uRegion = 0; uRegion < uRegionCount; uRegion++)
                bZeroed |= psCS->asLocalMem[uRegion].uArrayIdx == sArray.uArray &&
                           psSAOffsets->asLocalMem[uRegion].bZeroInit != 0;
            // Merging has to come before the rewriting below: the zeroing accesses then sit in
            // main program blocks and get the main program's scratch base.
            if (bZeroed)
                MergeUpdateProgramIntoMain(psState);
        }
        sLayout.bAnyInMemory = true;
        // Offset within a slot, in bytes: with 10 words already handed out and none reserved, the
        // next array starts at 40.
        uint32_t uByteOffset = WORD_BYTES * (sLayout.uScratchWords + uReserved);
        for (uint32_t uRegion = 0; uRegion < uRegionCount; uRegion++)
            if (psCS->asLocalMem[uRegion].uArrayIdx == sArray.uArray) {
                psCS->asLocalMem[uRegion].uBase = uByteOffset;
                psCS->asLocalMem[uRegion].uPlacement = LOCAL_MEMORY_LOCATION_MEMORY;
            }
        // A variable-length array does not advance uScratchWords because its size is unknown. That
        // is workable because it sorts last, so no array is placed behind it.
        if (bVariable) {
            QLU_ASSERT(psState, !psCS->bSpillBufferIsVariableLength);
            psCS->bSpillBufferIsVariableLength = 1;
        } else {
            sLayout.uScratchWords += uRegionSizeInDwords;
        }
        RewriteArrayInMemory(&sLayout, sArray.uArray, uByteOffset);
        // The array register can be released now that the rewriting has removed the instruction
        // operands that named it.
        FreeVecArrayReg(psState, sArray.uArray);
    }

    if (!sLayout.bAnyInMemory)
        return;
    psState->uFlags2 |= QLU_FLAGS2_LOCAL_MEMORY_IN_SCRATCH;
    if ((psState->uCompilerFlags & UF_LOCAL_SCRATCH_OWN_BLOCK) != 0) {
        psCS->uScratchBlockSizeInBytes = WORD_BYTES * sLayout.uScratchWords;
    } else {
        // Sharing the private scratch memory requires a slot size known at compile time and a
        // private area that is still empty.
        QLU_ASSERT(psState, !psCS->bSpillBufferIsVariableLength);
        QLU_ASSERT(psState, psState->uPrivateScratchAreaSizeInDwords == 0);
        uint32_t uSlots = (psState->uCompilerFlags & UF_LOCAL_SCRATCH_ONE_KERNEL) != 0
                              ? SCRATCH_SLOTS_PER_CORE_ONE_KERNEL
                              : SCRATCH_SLOTS_PER_CORE;
        psCS->uScratchBlockSizeInBytes = WORD_BYTES * sLayout.uScratchWords;
        // The shared reservation grows by a total over slots, not by the size of one slot: 10
        // words with 488 slots add 10 * 2 * 488 = 9760 words.
        psState->uReservedScratchOffsetInDwords += sLayout.uScratchWords * 2 * uSlots;
    }
    // Runs after the last rewrite and after the block size is stored, as it needs both the list of
    // programs that asked for a base and the final slot size.
    EmitScratchBases(psState, psCS);
    // The rewriting leaves many plain moves through temporaries behind, which this pass can fold
    // away.
    EliminateMoves(psState);
}
