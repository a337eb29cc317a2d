/*
 * Bit-level constant propagation. Every bit of every temporary starts
 * optimistically unknown and is lowered to known-zero, known-one or varying
 * by a work list over the few opcodes whose bits are worth following (PHIs,
 * packs, logical shifts, AND, OR and the typed selects). The facts then turn
 * unpacks of known-zero components into moves of 0, narrow unpacks whose
 * upper bits are zero, and drop masks that clear only zero bits; the moves
 * go to move elimination.
 */
#include "opt/bitcp.h"

#include <vector>

#include "check.h"
#include "compiler_state.h"
#include "data/smallcontainers.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/insttab.h"
#include "opt/moveelim.h"
#include "opt/optpasses.h"
#include "opt/packsimp.h"
#include "usedef.h"

// Works out which bits of each temporary are fixed, then uses that to simplify unpacks and AND
// masks. ComputeBitValues sizes the table, InitRegisters gives each entry its starting value and
// queues the definitions worth following, and Propagate recomputes queued results, queueing the
// readers of a result that changed. The rewrites share that finished table through GetArgBitValues
// and collect their new moves in one list. They run before move elimination takes that list, and
// the table is freed last.
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

// Gate for the whole analysis: InitRegisters makes the result of any other opcode varying, and
// Propagate drops such an instruction when it comes off the list. An opcode added here also needs
// a case in ComputeResult, whose default accepts typed selects alone.
static bool IsHandledOpcode(uint32_t eOpcode)
{
    switch (eOpcode) {
    case IPHI:
    case IPCK:
    case ISHL:
    case ISHR:
    case IAND:
    case IOR:
    case IMOVC_U8:
    case IMOVC_I8:
    case IMOVC_U16:
    case IMOVC_I16:
    case IMOVC_U32:
    case IMOVC_I32:
        return true;
    default:
        return false;
    }
}

static bool IsTypedSelect(uint32_t eOpcode)
{
    return eOpcode == IMOVC_U8 || eOpcode == IMOVC_I8 || eOpcode == IMOVC_U16 ||
           eOpcode == IMOVC_I16 || eOpcode == IMOVC_U32 || eOpcode == IMOVC_I32;
}

static void SetAllBits(REG_BIT_VALUES *psValues, uint32_t eValue)
{
    for (uint32_t uBit = 0; uBit < 32; uBit++)
        psValues->aeBits[uBit] = eValue;
}

// The result is a copy, so a caller may go on to change the table entry. An immediate 5 gives ones
// at bits 0 and 2 and zeros elsewhere. A temporary numbered beyond the table fails the assertion,
// so this cannot be asked about temporaries created after ComputeBitValues ran.
void GetArgBitValues(COMPILER_STATE *psState, const BCP_STATE *psBCPState, const ARG *psArg,
                     REG_BIT_VALUES *psOut)
{
    uint32_t uValue;
    if (psArg->uType == QLU_REGTYPE_TEMP) {
        QLU_ASSERT(psState, psArg->uNumber < psBCPState->uNumRegisters);
        *psOut = psBCPState->asRegs[psArg->uNumber];
    } else if (IsImmediateSrc(psState, psArg, &uValue)) {
        for (uint32_t uBit = 0; uBit < 32; uBit++)
            psOut->aeBits[uBit] = ((uValue >> uBit) & 1u) != 0 ? BIT_VALUE_ONE : BIT_VALUE_ZERO;
    } else {
        SetAllBits(psOut, BIT_VALUE_VARYING);
    }
}

/* The meet of two values of one bit: unknown gives way, two different facts vary. */
static uint32_t MeetBit(uint32_t eA, uint32_t eB)
{
    // Unknown is the neutral element: meeting it with a fact gives that fact, and two unknowns
    // stay unknown. This lets a PHI in a loop take the value of its entry edge before the back
    // edge has been computed.
    if (eA == BIT_VALUE_TOP)
        return eB;
    if (eB == BIT_VALUE_TOP || eA == eB)
        return eA;
    return BIT_VALUE_VARYING;
}

// Folds the sources from uFirstSrc on into one value that holds whichever of them is taken. A PHI
// of the immediates 4 and 6 gives bit 2 one, bit 1 varying and the rest zero.
static void MeetSources(COMPILER_STATE *psState, const BCP_STATE *psBCP, const INST *psInst,
                        uint32_t uFirstSrc, REG_BIT_VALUES *psOut)
{
    // The fold has to start from unknown, the neutral value of MeetBit; starting from zero would
    // turn a bit that is one in every source into varying.
    SetAllBits(psOut, BIT_VALUE_TOP);
    for (uint32_t uSrc = uFirstSrc; uSrc < GetArgumentCount(psInst); uSrc++) {
        REG_BIT_VALUES sSrc;
        GetArgBitValues(psState, psBCP, &psInst->asArg[uSrc], &sSrc);
        for (uint32_t uBit = 0; uBit < 32; uBit++)
            psOut->aeBits[uBit] = MeetBit(psOut->aeBits[uBit], sSrc.aeBits[uBit]);
    }
}

/* AND and OR: the dominating fact of either side decides; otherwise a varying side varies. */
static void CombineLogical(COMPILER_STATE *psState, const BCP_STATE *psBCP, const INST *psInst,
                           uint32_t eDominant, REG_BIT_VALUES *psOut)
{
    REG_BIT_VALUES sA, sB;
    GetArgBitValues(psState, psBCP, &psInst->asArg[0], &sA);
    GetArgBitValues(psState, psBCP, &psInst->asArg[1], &sB);
    for (uint32_t uBit = 0; uBit < 32; uBit++) {
        uint32_t eA = sA.aeBits[uBit], eB = sB.aeBits[uBit];
        // The dominant fact is tested before varying, which is how a constant mask gives facts
        // about an unknown value: a varying x AND 0xF0 has bits 4 to 7 varying and the others
        // zero, while x OR 0xF0 has bits 4 to 7 one and the others varying.
        if (eA == eDominant || eB == eDominant)
            psOut->aeBits[uBit] = eDominant;
        else if (eA == BIT_VALUE_VARYING || eB == BIT_VALUE_VARYING)
            psOut->aeBits[uBit] = BIT_VALUE_VARYING;
        else
            psOut->aeBits[uBit] = MeetBit(eA, eB);
    }
}

// Moves the facts of source 0 by a constant count and fills the vacated bits with zeros. A count
// that is not constant makes the whole result varying, even where source 0 is known.
static void ComputeShift(COMPILER_STATE *psState, const BCP_STATE *psBCP, const INST *psInst,
                         REG_BIT_VALUES *psOut)
{
    uint32_t uCount;
    if (!IsImmediateSrc(psState, &psInst->asArg[1], &uCount)) {
        SetAllBits(psOut, BIT_VALUE_VARYING);
        return;
    }
    // The count wraps at 32, so 33 shifts by 1. It also keeps both index calculations below inside
    // the 32 entries.
    uCount %= 32;
    REG_BIT_VALUES sA;
    GetArgBitValues(psState, psBCP, &psInst->asArg[0], &sA);
    for (uint32_t uBit = 0; uBit < 32; uBit++) {
        // With a count of 8, ISHL makes bits 0 to 7 zero and takes bit 8 from source bit 0; the
        // other shift takes bit 0 from source bit 8 and makes bits 24 to 31 zero.
        if (psInst->eOpcode == ISHL)
            psOut->aeBits[uBit] = uBit < uCount ? BIT_VALUE_ZERO : sA.aeBits[uBit - uCount];
        else
            psOut->aeBits[uBit] = uBit < 32 - uCount ? sA.aeBits[uBit + uCount] : BIT_VALUE_ZERO;
    }
}

/* Bits of the first uCount channels of a pack format; 32 for a format without channel widths. */
static uint32_t PackedWidth(const PACK_FORMAT_DESC *psDesc, uint32_t uCount)
{
    uint32_t uWidth = 0;
    for (uint32_t uChan = 0; uChan < uCount && uChan < 4; uChan++)
        uWidth += psDesc->auChanBits[uChan];
    // 32 is the cautious answer for a width that cannot be used, because ComputePack then claims
    // no zero bits.
    return uWidth == 0 || uWidth > 32 ? 32 : uWidth;
}

// Looks at the destination format and channel count but not at the sources, so even a pack of
// constants has varying bits in its channels. What it yields is the zeros above them: channel
// widths of 8, 8, 8 and 8 with a count of 2 leave bits 16 to 31 zero.
static void ComputePack(COMPILER_STATE *psState, const INST *psInst, REG_BIT_VALUES *psOut)
{
    int32_t eDestFmt = (int32_t)GetPCKToDestFormat(psState, psInst);
    QLU_ASSERT(psState, eDestFmt < UF_PCK_FORMAT_COUNT && eDestFmt != UF_PCK_FORMAT_INVALID);
    uint32_t uWidth =
        PackedWidth(&g_asPackFormatDesc[eDestFmt], GetPCKToChanCount(psState, psInst));
    for (uint32_t uBit = 0; uBit < 32; uBit++)
        psOut->aeBits[uBit] = uBit < uWidth ? BIT_VALUE_VARYING : BIT_VALUE_ZERO;
}

// Computes the result afresh from the current table and leaves storing it to Propagate.
static void ComputeResult(COMPILER_STATE *psState, const BCP_STATE *psBCP, const INST *psInst,
                          REG_BIT_VALUES *psOut)
{
    switch (psInst->eOpcode) {
    case IPHI:
        MeetSources(psState, psBCP, psInst, 0, psOut);
        break;
    case IAND:
        CombineLogical(psState, psBCP, psInst, BIT_VALUE_ZERO, psOut);
        break;
    case IOR:
        CombineLogical(psState, psBCP, psInst, BIT_VALUE_ONE, psOut);
        break;
    case ISHL:
    case ISHR:
        ComputeShift(psState, psBCP, psInst, psOut);
        break;
    case IPCK:
        ComputePack(psState, psInst, psOut);
        break;
    default:
        QLU_ASSERT(psState, IsTypedSelect(psInst->eOpcode));
        // Sources 0 and 1 of a select form its condition; the two possible results start at source
        // 2, and either may be chosen.
        MeetSources(psState, psBCP, psInst, 2, psOut);
        break;
    }
    /* A predicated partial write keeps the old value where it does not run. */
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY && psInst->apsOldDest != NULL &&
        psInst->apsOldDest[0] != NULL) {
        REG_BIT_VALUES sOld;
        GetArgBitValues(psState, psBCP, psInst->apsOldDest[0], &sOld);
        for (uint32_t uBit = 0; uBit < 32; uBit++)
            psOut->aeBits[uBit] = MeetBit(psOut->aeBits[uBit], sOld.aeBits[uBit]);
    }
}

// The flag keeps an instruction from being linked into the list twice, which its single embedded
// link could not represent. Propagate clears it on removal.
static void Queue(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList, INST *psInst)
{
    if (GetBit(psInst->auFlag, INST_INWORKLIST) == 0)
        AppendToInstWorkList(psState, psWorkList, psInst);
}

// Operand kinds that let a definition start as unknown. An unused operand is accepted so that an
// empty slot does not rule out the instruction; any other register kind makes InitRegisters start
// the result as varying.
static bool IsCandidateSource(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_TEMP || psArg->uType == QLU_REGTYPE_IMMEDIATE ||
           psArg->uType == QLU_REGTYPE_SPECIAL_CONSTANT || psArg->uType == QLU_REGTYPE_UNUSEDSOURCE;
}

// Gives every table entry a value, which the newly allocated table does not have yet. Definitions
// are queued here but not evaluated, since evaluating one could read an entry this loop has not
// reached.
static void InitRegisters(COMPILER_STATE *psState, BCP_STATE *psBCP, INST_WORK_LIST *psWorkList)
{
    for (uint32_t uReg = 0; uReg < psBCP->uNumRegisters; uReg++) {
        REG_BIT_VALUES *psValues = &psBCP->asRegs[uReg];
        uint32_t uDefDestIdx = 0;
        INST *psDefInst = GetRegisterDefInst(psState, QLU_REGTYPE_TEMP, uReg, &uDefDestIdx);
        // A temporary without a defining instruction may hold anything, so none of its bits can be
        // claimed.
        if (psDefInst == NULL || !IsHandledOpcode(psDefInst->eOpcode)) {
            SetAllBits(psValues, BIT_VALUE_VARYING);
            continue;
        }
        QLU_ASSERT(psState, psDefInst->uDestCount == 1);
        QLU_ASSERT(psState, uDefDestIdx == 0);
        bool bCandidate = true;
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psDefInst); uSrc++)
            bCandidate = bCandidate && IsCandidateSource(&psDefInst->asArg[uSrc]);
        if (bCandidate) {
            SetAllBits(psValues, BIT_VALUE_TOP);
            Queue(psState, psWorkList, psDefInst);
        } else {
            SetAllBits(psValues, BIT_VALUE_VARYING);
        }
    }
}

static void QueueUsers(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList, uint32_t uReg)
{
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, QLU_REGTYPE_TEMP, uReg), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        // Old destinations count as reads because ComputeResult meets them into a predicated
        // result. Predicate uses are left out: the result depends on whether there is a predicate,
        // not on the predicate's bits.
        if (psUse->eType == USE_TYPE_SRC || psUse->eType == USE_TYPE_OLDDEST)
            Queue(psState, psWorkList, psUse->u.psInst);
    }
}

static void Propagate(COMPILER_STATE *psState, BCP_STATE *psBCP, INST_WORK_LIST *psWorkList)
{
    while (psWorkList->psHead != NULL) {
        INST *psWorkInst = psWorkList->psHead;
        QLU_ASSERT(psState, GetBit(psWorkInst->auFlag, INST_INWORKLIST) == 1);
        IntrusiveListRemove(psWorkList->psHead, psWorkList->psTail, psWorkInst,
                            &INST::sWorkListLink);
        // Unlinked and unmarked before evaluation, so that an instruction reading its own result,
        // such as a PHI in a loop, can be queued again by QueueUsers below.
        SetBit(psWorkInst->auFlag, INST_INWORKLIST, false);
        if (!IsHandledOpcode(psWorkInst->eOpcode))
            continue;
        QLU_ASSERT(psState, psWorkInst->uDestCount == 1);
        const ARG *psDest = &psWorkInst->asDest[0];
        // The table has entries for temporaries alone, so a result written elsewhere has nowhere
        // to be stored.
        if (psDest->uType != QLU_REGTYPE_TEMP)
            continue;
        QLU_ASSERT(psState, psDest->uNumber < psBCP->uNumRegisters);

        REG_BIT_VALUES sResult;
        ComputeResult(psState, psBCP, psWorkInst, &sResult);
        REG_BIT_VALUES *psStored = &psBCP->asRegs[psDest->uNumber];
        bool bChanged = false;
        for (uint32_t uBit = 0; uBit < 32; uBit++)
            bChanged = bChanged || psStored->aeBits[uBit] != sResult.aeBits[uBit];
        // Stopping at an unchanged result is what lets the list run empty. A result that is still
        // unknown also stops here and is computed again once one of its sources changes.
        if (!bChanged)
            continue;
        *psStored = sResult;
        QueueUsers(psState, psWorkList, psDest->uNumber);
    }
}

// Shared by allocation and release so that both pass the same size. It counts at least one entry,
// so a program without temporaries does not ask for zero bytes.
static uint32_t BitTableBytes(const BCP_STATE *psBCPState)
{
    uint32_t uCount = psBCPState->uNumRegisters > 0 ? psBCPState->uNumRegisters : 1;
    return (uint32_t)sizeof(REG_BIT_VALUES) * uCount;
}

/* ---- Rewrites ---- */

/* The instructions of an opcode as the list holds them now: a rewrite takes an instruction off
 * its opcode's list. */
static std::vector<INST *> InstsWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode)
{
    std::vector<INST *> apsInsts;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter))
        apsInsts.push_back(OpcodeInstIterator_Current(&sIter));
    OpcodeInstIterator_Finalise(&sIter);
    return apsInsts;
}

/* Move elimination takes the moves of its list marked with the local flag. */
static void AddToMoveList(COMPILER_STATE *psState, WEAK_REF_LIST *psMoveList, INST *psInst)
{
    SetBit(psInst->auFlag, INST_LOCAL0, true);
    WeakRefListAddInst(psState, psMoveList, psInst);
}

static void BecomeMoveOfZero(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psMoveList)
{
    SetOpcode(psState, psInst, IMOV);
    SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, 0);
    AddToMoveList(psState, psMoveList, psInst);
}

/* Where component uComponent of a pack format lies in the packed register. */
static void ComponentBits(const PACK_FORMAT_DESC *psDesc, uint32_t uComponent, uint32_t *puOffset,
                          uint32_t *puWidth)
{
    // Channels are laid out from bit 0 upwards, so the offset is the sum of the widths before the
    // component: with widths of 8 each, component 2 starts at bit 16.
    uint32_t uOffset = 0;
    for (uint32_t uChan = 0; uChan < uComponent && uChan < 4; uChan++)
        uOffset += psDesc->auChanBits[uChan];
    *puOffset = uOffset;
    *puWidth = uComponent < 4 ? psDesc->auChanBits[uComponent] : 0;
}

static void SimplifyUnpacks(COMPILER_STATE *psState, const BCP_STATE *psBCP,
                            WEAK_REF_LIST *psMoveList)
{
    for (INST *psInst : InstsWithOpcode(psState, IUNPCK)) {
        uint32_t eUNPCKFormat = GetUNPCKSrcFormat(psState, psInst);
        QLU_ASSERT(psState, (uint32_t)eUNPCKFormat < ARRAY_SIZE(g_asPackFormatDesc));
        uint32_t uOffset, uWidth;
        ComponentBits(&g_asPackFormatDesc[eUNPCKFormat], GetUNPCKComponent(psState, psInst),
                      &uOffset, &uWidth);
        REG_BIT_VALUES sSrc;
        GetArgBitValues(psState, psBCP, &psInst->asArg[0], &sSrc);
        bool bAllZero = true;
        // Unknown bits fail this test just as ones and varying bits do. The limit of 32 keeps the
        // index inside the array whatever the channel widths add up to.
        for (uint32_t uBit = uOffset; uBit < uOffset + uWidth && uBit < 32; uBit++)
            bAllZero = bAllZero && sSrc.aeBits[uBit] == BIT_VALUE_ZERO;
        if (uWidth == 0 || bAllZero)
            BecomeMoveOfZero(psState, psInst, psMoveList);
    }
}

// Runs after SimplifyUnpacks, whose moves have already left the IUNPCK list. It changes the source
// format in place and makes no moves, so it needs no move list.
static void NarrowUnpacks(COMPILER_STATE *psState, const BCP_STATE *psBCP)
{
    for (INST *psInst : InstsWithOpcode(psState, IUNPCK)) {
        uint32_t eFormat = GetUNPCKSrcFormat(psState, psInst);
        uint32_t uTop;
        if (eFormat == UF_PCK_FORMAT_U1616 || eFormat == UF_PCK_FORMAT_S1616)
            uTop = 15;
        else if (eFormat == UF_PCK_FORMAT_U32 || eFormat == UF_PCK_FORMAT_S32)
            uTop = 31;
        else
            continue;
        /* The bits counted are those of component 0; a higher component lies above them. */
        if (GetUNPCKComponent(psState, psInst) != 0)
            continue;
        REG_BIT_VALUES sSrc;
        GetArgBitValues(psState, psBCP, &psInst->asArg[0], &sSrc);
        // Becomes one more than the highest bit not known to be zero: if bits 12 to 31 are zero
        // and bit 11 varies, it is 12.
        uint32_t uSignificant = 0;
        for (uint32_t uBit = 0; uBit <= uTop; uBit++) {
            if (sSrc.aeBits[uBit] != BIT_VALUE_ZERO)
                uSignificant = uBit + 1;
        }
        uint32_t eNewFormat;
        if (uSignificant <= 8)
            eNewFormat = UF_PCK_FORMAT_U8888;
        else if (uSignificant <= 16)
            eNewFormat = UF_PCK_FORMAT_U1616;
        else
            continue;
        // Requiring the top bit to be zero makes it right to read a signed source as unsigned. S32
        // with 12 significant bits becomes U1616, and S1616 with 12 does too; U1616 with 12
        // already has that format and stays. S1616 with 16 significant bits may be negative, so it
        // is left alone.
        if (uSignificant < uTop + 1 && eNewFormat != eFormat) {
            SetUNPCKSrcFormat(psState, psInst, eNewFormat);
            SetUNPCKRoundToZero(psState, psInst, false);
        }
    }
}

static void RemoveRedundantMasks(COMPILER_STATE *psState, const BCP_STATE *psBCP,
                                 WEAK_REF_LIST *psMoveList)
{
    for (INST *psInst : InstsWithOpcode(psState, IAND)) {
        uint32_t uMask;
        int32_t iImmSrc = FindFirstImmediateSrc(psState, psInst, &uMask);
        // The mask must be source 0 or 1, or 1 - iImmSrc would not name the other operand.
        if (iImmSrc < 0 || iImmSrc > 1)
            continue;
        REG_BIT_VALUES sNonImmSrcValue;
        GetArgBitValues(psState, psBCP, &psInst->asArg[1 - iImmSrc], &sNonImmSrcValue);
        /* A bit still unknown (a value only defined through a cycle of PHIs) is not known zero. */
        bool bAllZero = true;
        for (uint32_t uBit = 0; uBit < 32; uBit++) {
            // Only the bits the mask clears matter. With a mask of 0xFF, bits 8 to 31 of the other
            // operand must be known zero, while bits 0 to 7 may be anything.
            if (((uMask >> uBit) & 1u) == 0)
                bAllZero = bAllZero && sNonImmSrcValue.aeBits[uBit] == BIT_VALUE_ZERO;
        }
        if (!bAllZero)
            continue;
        // IMOV reads source 0, so the value must take the place of the mask when the mask stands
        // there.
        if (iImmSrc == 0)
            MoveSrc(psState, psInst, 0, psInst, 1);
        SetOpcode(psState, psInst, IMOV);
        AddToMoveList(psState, psMoveList, psInst);
    }
}

// The caller owns the table afterwards and must hand it to FreeBitValues. The register count is
// stored in the state because the program's own count may grow before the release.
void ComputeBitValues(COMPILER_STATE *psState, BCP_STATE *psBCPState)
{
    psBCPState->uNumRegisters = psState->uNumRegisters;
    psBCPState->asRegs = (REG_BIT_VALUES *)PoolAlloc(psState, BitTableBytes(psBCPState));
    INST_WORK_LIST sWorkList = {NULL, NULL};
    InitRegisters(psState, psBCPState, &sWorkList);
    Propagate(psState, psBCPState, &sWorkList);
}

void FreeBitValues(COMPILER_STATE *psState, BCP_STATE *psBCPState)
{
    PoolFree(psState, (void **)&psBCPState->asRegs, BitTableBytes(psBCPState));
}

void PropagateBitConstants(COMPILER_STATE *psState)
{
    // A program without an AND is skipped entirely, so its unpacks are not simplified or narrowed
    // either.
    if (!ProgramHasOpcode(psState, IAND))
        return;
    BCP_STATE sBCPState;
    ComputeBitValues(psState, &sBCPState);
    WEAK_REF_LIST sMoveList = {NULL, NULL};
    SimplifyUnpacks(psState, &sBCPState, &sMoveList);
    NarrowUnpacks(psState, &sBCPState);
    RemoveRedundantMasks(psState, &sBCPState, &sMoveList);
    // Comes after the last read of the bit table, when all three rewrites have finished and the
    // list holds the moves from both the unpacks and the masks.
    EliminateMovesAndSimplify(psState, &sMoveList);
    FreeBitValues(psState, &sBCPState);
}
