/*
 * Fixed registers: bindings of virtual registers to hardware registers at
 * the edges of a program.
 */
#include "ir/fixedreg.h"

#include <string.h>

#include "cfg/cfg.h"
#include "dwarf/dbgdata.h"
#include "instsupport.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"

/* Special registers the main program can use to restrict memory writes to
 * live instances. */
#define SPECIAL_REG_INSTANCE_VALID 49u
// Used in place of SPECIAL_REG_INSTANCE_VALID when GetMainSpecialRegisterArg finds all of its
// multisampling conditions met.
#define SPECIAL_REG_INSTANCE_VALID_MSAA 48u
#define MSAA_MODE_SAMPLE_RATE_RT 3u
/* The kind of the one-register arrays that hold a special register. */
#define ARRAY_TYPE_SPECIAL_REGISTER 9u
// Four bits per register in a 32-bit word, the same layout that GetFixedRegChanMask reads.
#define VALID_BYTE_MASK_REGS_PER_WORD 8u

// Orders bindings by location, then hardware register type and number, then id. The keys are
// pointers to FIXED_REG pointers, as the trees store the pointer and not the binding itself.
int32_t CompareFixedRegs(void *, const void *pvKey1, const void *pvKey2)
{
    const FIXED_REG *psA = *static_cast<FIXED_REG *const *>(pvKey1);
    const FIXED_REG *psB = *static_cast<FIXED_REG *const *>(pvKey2);
    if (psA->eLocation != psB->eLocation)
        return (int32_t)(psA->eLocation - psB->eLocation);
    if (psA->sPReg.uType != psB->sPReg.uType)
        return (int32_t)(psA->sPReg.uType - psB->sPReg.uType);
    if (psA->sPReg.uNumber != psB->sPReg.uNumber)
        return CompareUnsigned(psA->sPReg.uNumber, psB->sPReg.uNumber);
    // Several bindings may name the same hardware register at the same location. The id, taken
    // from a running counter in AddFixedReg, keeps them distinct, so only a binding compared with
    // itself gives 0.
    return (int32_t)psA->uFixedRegId < (int32_t)psB->uFixedRegId
               ? -1
               : ((int32_t)psA->uFixedRegId > (int32_t)psB->uFixedRegId ? 1 : 0);
}

/* The program's tree; a program that has no bindings yet gets its tree on
 * the first one. */
static RBTREE *ProgramTree(COMPILER_STATE *psState, uint32_t eProgram)
{
    QLU_ASSERT(psState, eProgram < PROGRAM_MAX);
    // Trees are made on demand, so code that reads apsProgram directly has to expect NULL.
    if (psState->apsProgram[eProgram] == NULL)
        psState->apsProgram[eProgram] = CreateBlockMap(psState);
    return psState->apsProgram[eProgram];
}

static void InsertInTree(COMPILER_STATE *psState, FIXED_REG *psFixedReg)
{
    RBTree_Insert(psState, ProgramTree(psState, psFixedReg->eProgram), &psFixedReg);
}

// Reads the tree directly and not through ProgramTree: a binding to be removed must already be in
// a tree, and a missing tree is an error here. The fields that order the binding must still have
// the values it was inserted with.
static void RemoveFromTree(COMPILER_STATE *psState, FIXED_REG *psFixedReg)
{
    RBTREE *psTree = psState->apsProgram[psFixedReg->eProgram];
    QLU_ASSERT(psState, psTree != NULL && RBTree_Find(psTree, &psFixedReg) != NULL);
    RBTree_Remove(psState, psTree, &psFixedReg, NULL, NULL);
}

// Builds the binding with its registers unset and its use-def records initialised but on no chain.
// AddTempFixedReg and GetSpecialRegisterFixedReg show the steps that must follow: set uVRegType,
// fill auVRegNum, then enter each record as a definition or a use.
FIXED_REG *AddFixedReg(COMPILER_STATE *psState, uint32_t eProgram, uint32_t eLocation,
                       uint32_t uPRegType, uint32_t uPRegNumber, uint32_t uCount)
{
    QLU_ASSERT(psState, eProgram < PROGRAM_MAX);
    uint32_t eUseDefType;
    // Outputs and sample-rate inputs both read their virtual registers at the program's edge, so
    // their records are uses. Only a plain input defines registers.
    if (eLocation == FIXED_REG_LOCATION_OUTPUT || eLocation == FIXED_REG_LOCATION_SAMPLE_RATE_INPUT)
        eUseDefType = USE_TYPE_FIXEDREG;
    else {
        QLU_ASSERT(psState, eLocation == FIXED_REG_LOCATION_INPUT);
        eUseDefType = DEF_TYPE_FIXEDREG;
    }

    FIXED_REG *psFixedReg = static_cast<FIXED_REG *>(PoolAlloc(psState, sizeof(FIXED_REG)));
    memset(psFixedReg, 0, sizeof(*psFixedReg));
    psFixedReg->uVRegType = QLU_REGTYPE_UNDEF;
    InitArg(&psFixedReg->sPReg);
    psFixedReg->sPReg.uType = uPRegType;
    psFixedReg->sPReg.uNumber = uPRegNumber;
    psFixedReg->eLocation = eLocation;
    psFixedReg->eProgram = eProgram;
    psFixedReg->uConsecutiveRegsCount = uCount;
    psFixedReg->uRegArrayIdx = QLU_UNDEF;
    psFixedReg->uRegArrayOffset = QLU_UNDEF;
    psFixedReg->uFixedRegId = psState->uNumFixedRegs++;
    psFixedReg->auValidByteMask = NULL;

    psFixedReg->auVRegNum = static_cast<uint32_t *>(PoolAlloc(psState, uCount * sizeof(uint32_t)));
    psFixedReg->asVRegUseDef = static_cast<USEDEF *>(PoolAlloc(psState, uCount * sizeof(USEDEF)));
    for (uint32_t uReg = 0; uReg < uCount; uReg++) {
        psFixedReg->auVRegNum[uReg] = QLU_UNDEF;
        // Each record carries its binding and its index within it, so an entry found on a
        // register's chain leads back to the right auVRegNum element.
        UseDefInitRecord(&psFixedReg->asVRegUseDef[uReg], psFixedReg, eUseDefType, uReg);
    }

    // Insertion comes last because the tree position depends on the location, hardware register
    // and id set above.
    InsertInTree(psState, psFixedReg);
    return psFixedReg;
}

FIXED_REG *AddTempFixedReg(COMPILER_STATE *psState, uint32_t eProgram, uint32_t eLocation,
                           uint32_t uPRegType, uint32_t uPRegNumber, uint32_t uCount,
                           uint32_t uFirstTemp, uint32_t uRegArrayIdx, uint32_t uRegArrayOffset)
{
    FIXED_REG *psFixedReg =
        AddFixedReg(psState, eProgram, eLocation, uPRegType, uPRegNumber, uCount);
    psFixedReg->uVRegType = QLU_REGTYPE_TEMP;
    for (uint32_t uReg = 0; uReg < uCount; uReg++) {
        // The number is stored before the record is entered, since the record belongs on the chain
        // of that register. With uFirstTemp 20 and uCount 3 the binding holds temporaries 20, 21
        // and 22.
        psFixedReg->auVRegNum[uReg] = uFirstTemp + uReg;
        if (eLocation == FIXED_REG_LOCATION_INPUT)
            UseDefAddFixedRegDef(psState, psFixedReg, uReg);
        else
            UseDefAddFixedRegUse(psState, psFixedReg, uReg);
    }
    // Without an array both fields keep the QLU_UNDEF that AddFixedReg gave them, and
    // uRegArrayOffset is ignored.
    if (uRegArrayIdx != QLU_UNDEF) {
        psFixedReg->uRegArrayIdx = uRegArrayIdx;
        psFixedReg->uRegArrayOffset = uRegArrayOffset;
    }
    return psFixedReg;
}

void SetFixedRegPReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uPRegType,
                     uint32_t uPRegNumber)
{
    QLU_ASSERT(psState, psFixedReg->eProgram < PROGRAM_MAX);
    // The hardware register is part of the order that CompareFixedRegs defines. The binding
    // therefore leaves the tree under its old register and returns under the new one; changing
    // sPReg in place would leave it where a search no longer finds it.
    RemoveFromTree(psState, psFixedReg);
    InitArg(&psFixedReg->sPReg);
    psFixedReg->sPReg.uType = uPRegType;
    psFixedReg->sPReg.uNumber = uPRegNumber;
    InsertInTree(psState, psFixedReg);
}

static uint32_t ValidByteMaskWords(uint32_t uRegCount)
{
    // Rounds up to whole words: 8 registers need (8 + 7) / 8 = 1 word, 9 need 2, and 0 need none.
    return (uRegCount + VALID_BYTE_MASK_REGS_PER_WORD - 1) / VALID_BYTE_MASK_REGS_PER_WORD;
}

// Detaches the registers from uNewCount upwards from everything that refers to them, and only then
// shrinks the arrays. The group, use-def and debug steps still need the old entries, so they must
// stay ahead of the reallocations. The hardware register and the tree position do not change.
void TruncateFixedReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg, uint32_t uNewCount)
{
    uint32_t uOldCount = psFixedReg->uConsecutiveRegsCount;
    QLU_ASSERT(psState, uNewCount <= uOldCount);
    if (uNewCount == uOldCount)
        return;

    if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0 &&
        psFixedReg->uVRegType == QLU_REGTYPE_TEMP) {
        // Going from 4 registers to 2 visits indices 2 and 3. Every temporary that is cut must
        // have a group while groups are tracked.
        for (uint32_t uRegIdx = uNewCount; uRegIdx < uOldCount; uRegIdx++) {
            REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psFixedReg->auVRegNum[uRegIdx]);
            QLU_ASSERT(psState, psGroup != NULL);
            /* A temporary bound at both ends of a program (an input and an output binding of
             * one value) keeps its node's binding to the other one. */
            if (psGroup->psFixedReg != psFixedReg)
                continue;
            // The group's offset is the register's index in this binding, so both fields are reset
            // together once the link is cut.
            QLU_ASSERT(psState, psGroup->uFixedRegOffset == uRegIdx);
            psGroup->psFixedReg = NULL;
            psGroup->uFixedRegOffset = QLU_UNDEF;
        }
    }

    // A record must be off its register's chain before its storage goes, or the chain would lead
    // into released memory. The location picks definition or use just as it did when the record
    // was entered.
    for (uint32_t uRegIdx = uNewCount; uRegIdx < uOldCount; uRegIdx++) {
        if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT)
            UseDefDropFixedRegDef(psState, psFixedReg, uRegIdx);
        else
            UseDefDropFixedRegUse(psState, psFixedReg, uRegIdx);
    }

    if (psState->psDwarfState != NULL)
        ClearFixedRegDebugLocations(psState, psFixedReg, uNewCount);

    // Bindings without a mask stay without one. Going from 20 registers to 9 shrinks the mask from
    // 3 words to 2.
    if (psFixedReg->auValidByteMask != NULL) {
        uint32_t uOldWords = ValidByteMaskWords(uOldCount);
        uint32_t uNewWords = ValidByteMaskWords(uNewCount);
        psFixedReg->auValidByteMask = static_cast<uint32_t *>(
            PoolRealloc(psState, psFixedReg->auValidByteMask, uOldWords * sizeof(uint32_t),
                        uNewWords * sizeof(uint32_t)));
    }
    // The records are linked into chains, so they have their own reallocation routine, unlike the
    // plain number and mask arrays.
    psFixedReg->asVRegUseDef =
        ReallocUseDefArray(psState, psFixedReg->asVRegUseDef, uOldCount, uNewCount);
    psFixedReg->auVRegNum = static_cast<uint32_t *>(PoolRealloc(
        psState, psFixedReg->auVRegNum, uOldCount * sizeof(uint32_t), uNewCount * sizeof(uint32_t)));
    psFixedReg->uConsecutiveRegsCount = uNewCount;
}

// Truncating to zero registers takes every register off its chain and group and shrinks the arrays
// to nothing before the record itself is released. The caller's pointer must not be used
// afterwards.
void FreeFixedReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg)
{
    QLU_ASSERT(psState, psFixedReg->eProgram < ARRAY_SIZE(psState->apsProgram));
    RemoveFromTree(psState, psFixedReg);
    TruncateFixedReg(psState, psFixedReg, 0);
    PoolFree(psState, &psFixedReg, sizeof(FIXED_REG));
}

void ForAllFixedRegs(COMPILER_STATE *psState, PFN_FIXED_REG_CALLBACK pfnCallback, void *pvUser)
{
    // Programs are visited in increasing number. One without a tree is skipped by
    // ForEachFixedRegInTree.
    for (uint32_t eProgram = 0; eProgram < PROGRAM_MAX; eProgram++)
        ForEachFixedRegInTree(psState->apsProgram[eProgram], [&](FIXED_REG *psFixedReg) {
            pfnCallback(psState, psFixedReg, pvUser);
        });
}

bool IsConstCalcSpecialRegister(uint32_t uSpecialRegNum)
{
    switch (uSpecialRegNum) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
    case 9:
        return true;
    default:
        return false;
    }
}

/* The input binding of the program that covers a special register. */
static FIXED_REG *FindSpecialRegInput(COMPILER_STATE *psState, uint32_t eSpecialRegType,
                                      uint32_t uSpecialRegNum, uint32_t eProgram)
{
    // Walks the whole tree, because a covering binding may start below the wanted number: one from
    // 48 with 4 registers covers 48 to 51 and so answers a request for 50. The end is computed in
    // 64 bits so that number plus count cannot wrap.
    RBTREE *psTree = psState->apsProgram[eProgram];
    if (psTree == NULL)
        return NULL;
    RBTREE_ITERATOR sIter;
    for (RBTree_IteratorInitialize(psTree, &sIter); RBTree_IteratorContinue(&sIter);
         RBTree_IteratorNext(&sIter)) {
        FIXED_REG *psFixedReg =
            *static_cast<FIXED_REG **>(RBTree_NodeElement(RBTree_IteratorCurrent(&sIter)));
        if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT &&
            psFixedReg->sPReg.uType == eSpecialRegType &&
            psFixedReg->sPReg.uNumber <= uSpecialRegNum &&
            (uint64_t)uSpecialRegNum <
                (uint64_t)psFixedReg->sPReg.uNumber + psFixedReg->uConsecutiveRegsCount)
            return psFixedReg;
    }
    return NULL;
}

void GetSpecialRegisterFixedReg(COMPILER_STATE *psState, uint32_t eSpecialRegType,
                                uint32_t uSpecialRegNum, uint32_t eProgram, ARG *psArgOut,
                                bool bArray)
{
    QLU_ASSERT(psState, eSpecialRegType == QLU_REGTYPE_SPECIAL_REGISTER ||
                            eSpecialRegType == QLU_REGTYPE_SHARED ||
                            eSpecialRegType == QLU_REGTYPE_EMC);
    // The constant-calculation registers may only be requested for the secondary program; any
    // other special register may be requested for every program.
    QLU_ASSERT(psState, !(eSpecialRegType == QLU_REGTYPE_SPECIAL_REGISTER &&
                          IsConstCalcSpecialRegister(uSpecialRegNum) &&
                          eProgram != PROGRAM_SECONDARY));
    QLU_ASSERT(psState, eProgram < PROGRAM_MAX);

    // An existing binding is returned as it is, so bArray matters only to the request that creates
    // the binding.
    FIXED_REG *psFixedReg = FindSpecialRegInput(psState, eSpecialRegType, uSpecialRegNum, eProgram);
    if (psFixedReg == NULL) {
        psFixedReg = AddFixedReg(psState, eProgram, FIXED_REG_LOCATION_INPUT, eSpecialRegType,
                                 uSpecialRegNum, 1);
        psFixedReg->uVRegType = QLU_REGTYPE_TEMP;
        if (bArray) {
            uint32_t uArray =
                AddVecArrayReg(psState, ARRAY_TYPE_SPECIAL_REGISTER, (int32_t)QLU_UNDEF, QLU_REGTYPE_TEMP, 1);
            QLU_ASSERT(psState, uArray < psState->uNumVecArrayRegs);
            // The array supplies its own base register, so no separate temporary is taken. The
            // binding records the array and offset 0 because the array has just one element.
            psFixedReg->auVRegNum[0] = psState->apsVecArrayReg[uArray]->uBaseReg;
            psFixedReg->uRegArrayIdx = uArray;
            psFixedReg->uRegArrayOffset = 0;
        } else {
            psFixedReg->auVRegNum[0] = GetNextTempRegister(psState);
        }
        // Follows both branches because auVRegNum[0] must be known before the definition is
        // entered on that register's chain.
        UseDefAddFixedRegDef(psState, psFixedReg, 0);
        // TruncateFixedReg asserts that a group exists for each temporary it cuts while groups are
        // tracked, so a new binding gets its groups here.
        if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0)
            AddFixedRegGroups(psState, psFixedReg);
    }
    // The index is the distance from the binding's first register: number 50 in a binding that
    // starts at 48 gives 2, and a binding made just above gives 0.
    MakeFixedRegArg(psState, psFixedReg, uSpecialRegNum - psFixedReg->sPReg.uNumber, psArgOut);
}

void GetMainSpecialRegisterArg(COMPILER_STATE *psState, ARG *psArgOut)
{
    uint32_t uSpecialReg = SPECIAL_REG_INSTANCE_VALID;
    // psSAOffsets may be NULL and is tested before its mode is read. If any of the three
    // conditions fails, register 49 is kept; if all hold, 48 is used.
    if (psState->psSAOffsets != NULL && psState->psSAOffsets->eMSAAMode == MSAA_MODE_SAMPLE_RATE_RT &&
        (psState->uCompilerFlags & UF_MSAA_RT) != 0)
        uSpecialReg = SPECIAL_REG_INSTANCE_VALID_MSAA;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, uSpecialReg, PROGRAM_MAIN,
                               psArgOut, false);
}
