/*
 * Uniflex predicate registers as intermediate predicates, and the map from
 * intermediate registers back to the Uniflex register channels they hold
 * (for debug tables and the checks of uninitialised registers).
 */
#include <string.h>

#include "data/rbtree.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "dwarf/dwarf.h"

// Translates predicate operands of the input program into intermediate predicate numbers, and
// records which input register channel an intermediate register stands for. The map is an array of
// trees, one per intermediate register type, each keyed by register number. It must be created
// before conversion starts recording; when no compile flag asks for it the array pointer is NULL
// and recording does nothing. Predicates enter the map as their numbers are computed, and other
// registers through RecordInputRegisterMapping. FreeInputRegisterMap releases the entries, the
// trees and the array.
void CreateInputRegisterMap(COMPILER_STATE *psState)
{
    const uint32_t uWanted = UF2_ENABLE_DEBUG_TABLES | UF2_ERRORCHECK_UNINITIALISED_TEMPS |
                             UF2_ERRORCHECK_UNWRITTEN_OUTPUTS;
    if ((psState->uCompilerFlags2 & uWanted) == 0) {
        psState->apsInputRegisterMap = NULL;
        return;
    }
    psState->apsInputRegisterMap =
        (RBTREE **)PoolAlloc(psState, INPUT_REGISTER_MAP_COUNT * (uint32_t)sizeof(RBTREE *));
    for (uint32_t uType = 0; uType < INPUT_REGISTER_MAP_COUNT; uType++)
        psState->apsInputRegisterMap[uType] = IntermediateRegisterMapCreate(psState);
}

void FreeInputRegisterMapEntry(COMPILER_STATE *psState, INPUT_REGISTER_MAP_ENTRY *psEntry)
{
    // PoolFree is given the address of the local parameter, so the caller's own pointer is not
    // changed and must not be used again.
    PoolFree(psState, &psEntry, (uint32_t)sizeof(*psEntry));
}

namespace {

// Adapts the entry's release function to the untyped callback that the tree calls for its values.
void FreeMapValue(void *pvState, void *pvValue)
{
    FreeInputRegisterMapEntry((COMPILER_STATE *)pvState, (INPUT_REGISTER_MAP_ENTRY *)pvValue);
}

} // namespace

void FreeInputRegisterMap(COMPILER_STATE *psState)
{
    RBTREE **apsMaps = psState->apsInputRegisterMap;
    if (apsMaps == NULL)
        return;
    // The trees own their entries, so destroying a tree frees them through the callback. The array
    // goes last, since it holds the pointers to the trees.
    for (uint32_t uType = 0; uType < INPUT_REGISTER_MAP_COUNT; uType++)
        RBTree_DestroyWithCallback(psState, apsMaps[uType], FreeMapValue, psState);
    PoolFree(psState, &psState->apsInputRegisterMap,
             INPUT_REGISTER_MAP_COUNT * (uint32_t)sizeof(RBTREE *));
}

uint32_t GetPredicateRegisterNumber(COMPILER_STATE *psState, uint32_t uInputRegisterNumber,
                                    uint32_t uChan)
{
    QLU_ASSERT(psState, uInputRegisterNumber < psState->uInputPredicateRegisterCount);
    // Four predicates per input register: register 2, channel 1 is the first input predicate + 9.
    uint32_t uPred = psState->uFirstInputPredicate + 4 * uInputRegisterNumber + uChan;
    QLU_ASSERT(psState, uPred < psState->uNumPredicates);
    // Entered as written on every call, even if the predicate is only being read.
    if (psState->apsInputRegisterMap != NULL)
        RecordRegisterDebugMapping(psState, UFREG_TYPE_PREDICATE, uInputRegisterNumber, uChan,
                                   QLU_REGTYPE_PREDICATE, uPred, true);
    return uPred;
}

// Splits an encoded predicate into register, channel and negation. It assumes that a predicate is
// present; GetInputPredicateArg sorts out the empty case beforehand.
void DecodeInputPredicate(COMPILER_STATE *psState, uint32_t *puPredicate, bool *pbNegate,
                          uint32_t uPredicate, uint32_t uChan)
{
    uint32_t uMode = (uPredicate & UF_PRED_COMP_MASK) >> UF_PRED_COMP_SHIFT;
    *pbNegate = (uPredicate & UF_PRED_NEGFLAG) != 0;
    uint32_t uPredChan;
    // In this mode each channel of the instruction has its own predicate channel, so uChan selects
    // it. The single-channel modes count up from UF_PRED_X, so UF_PRED_X + 2 means channel 2
    // whatever uChan is; anything lower falls back to channel 0.
    if (uMode == UF_PRED_XYZW)
        uPredChan = uChan;
    else if (uMode >= UF_PRED_X)
        uPredChan = uMode - UF_PRED_X;
    else
        uPredChan = 0;
    *puPredicate = GetPredicateRegisterNumber(psState, uPredicate & UF_PRED_REG_MASK, uPredChan);
}

void GetInputPredicateArg(COMPILER_STATE *psState, uint32_t uPredicate, uint32_t uChan, ARG *psPred,
                          bool *pbNegate)
{
    InitArg(psPred);
    // An empty channel field means no predicate, reported by the dummy type. Without this test,
    // decoding would yield channel 0 of some register and make the instruction conditional.
    if ((uPredicate & UF_PRED_COMP_MASK) == 0) {
        psPred->uType = QLU_REGTYPE_DUMMY;
        *pbNegate = false;
        return;
    }
    uint32_t uPredNum;
    DecodeInputPredicate(psState, &uPredNum, pbNegate, uPredicate, uChan);
    *psPred = MakeArg(psState, QLU_REGTYPE_PREDICATE, uPredNum);
}

// Also works for an unpredicated instruction, where the dummy argument is passed on.
void SetInstPredicateFromInput(COMPILER_STATE *psState, INST *psInst, uint32_t uPredicate,
                               uint32_t uChan)
{
    ARG sPred;
    bool bNegate;
    GetInputPredicateArg(psState, uPredicate, uChan, &sPred, &bNegate);
    SetInstPredicate(psState, psInst, &sPred, bNegate);
}

namespace {

bool IsRecordedType(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psReg)
{
    switch (psReg->eType) {
    case UFREG_TYPE_TEMP:
        /* The expansion's own temporaries hold no register of the input. */
        return psReg->uNum < psState->uInputScratchTemp;
    case UFREG_TYPE_PREDICATE:
        return psReg->uNum < psState->uInputPredicateRegisterCount;
    // These kinds get no entry, even when written.
    case UFREG_TYPE_CONST:
    case UFREG_TYPE_HW_CONST:
    case UFREG_TYPE_INDEXABLETEMP:
    case UFREG_TYPE_IMMEDIATE:
    case UFREG_TYPE_MEMORY_BUFFER:
    case UFREG_TYPE_MEMORY_BUFFER_COHERENT:
        return false;
    case UFREG_TYPE_VARYING:
    case UFREG_TYPE_PSOUTPUT:
    case UFREG_TYPE_LINK_IN:
    case UFREG_TYPE_LINK_OUT:
    case UFREG_TYPE_MISC:
    case UFREG_TYPE_VSINPUT:
    case UFREG_TYPE_OUTPUT:
    case UFREG_TYPE_ADDRESS:
    case UFREG_TYPE_VARYING_ARRAY:
    case UFREG_TYPE_GLOBAL:
    case UFREG_TYPE_LOCAL:
    case UFREG_TYPE_PATCHCONSTANT:
        return true;
    default:
        // The negated string literal is always false, so an unlisted type fails the assertion
        // here.
        QLU_ASSERT(psState, !"an operand type the register map knows");
        return false;
    }
}

bool IsLinkType(uint32_t eType)
{
    // Link inputs and outputs can share an intermediate register, so the consistency check treats
    // them as one kind.
    return eType == UFREG_TYPE_LINK_IN || eType == UFREG_TYPE_LINK_OUT;
}

} // namespace

// Enters one channel in the map, or checks it against the entry already there. The same
// intermediate register must keep standing for the same input register, with some latitude for
// links, outputs and miscellaneous registers.
void RecordInputRegisterMapping(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psInputRegister,
                                uint32_t uInputChannel, const ARG *psArg, bool bWritten)
{
    if (psState->apsInputRegisterMap == NULL)
        return;
    // Comes before the type test because that test rejects memory buffers, and the note for the
    // debug state would be lost.
    if (psState->psDwarfState != NULL && bWritten &&
        (psInputRegister->eType == UFREG_TYPE_MEMORY_BUFFER ||
         psInputRegister->eType == UFREG_TYPE_MEMORY_BUFFER_COHERENT))
        DebugStateMarkBufferWritten(psState, psInputRegister->uArrayTag);
    if (!IsRecordedType(psState, psInputRegister))
        return;
    // With a relative index the register is known only at run time, so there is no fixed channel
    // to record.
    if (psInputRegister->eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
        return;
    if (psArg->uType == QLU_REGTYPE_TEMP && psArg->uNumber == 8)
        return;

    uint32_t uIntermediateRegType = psArg->uType;
    uint32_t uIntermediateRegNum = psArg->uNumber;
    QLU_ASSERT(psState, uIntermediateRegNum != QLU_UNDEF);
    // An array element is entered under its real register: base 100 with offset 3 is 103. Access
    // through the array and by number then meet in one entry.
    if (psArg->uType == QLU_REGTYPE_REGARRAY) {
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
        uIntermediateRegType = psArray->uRegType;
        uIntermediateRegNum = psArray->uBaseReg + psArg->uArrayOffset;
    }
    QLU_ASSERT(psState, uIntermediateRegType < INPUT_REGISTER_MAP_COUNT);

    RBTREE *psMap = psState->apsInputRegisterMap[uIntermediateRegType];
    INPUT_REGISTER_MAP_ENTRY *psMapEntry =
        (INPUT_REGISTER_MAP_ENTRY *)IntermediateRegisterMapGet(psMap, uIntermediateRegNum);
    UNIFLEX_REGISTER sInputRegister = *psInputRegister;
    // Channels past the fourth carry into the register number: register 2, channel 6 becomes
    // register 3, channel 2. The change is made on a copy, so the caller's operand stays as it
    // was.
    sInputRegister.uNum += uInputChannel / 4;
    uInputChannel %= 4;

    if (psMapEntry == NULL) {
        psMapEntry = (INPUT_REGISTER_MAP_ENTRY *)PoolAlloc(psState, (uint32_t)sizeof(*psMapEntry));
        psMapEntry->sInputRegister = sInputRegister;
        psMapEntry->uChan = uInputChannel;
        psMapEntry->bWritten = bWritten ? 1 : 0;
        IntermediateRegisterMapSet(psState, psMap, uIntermediateRegNum, psMapEntry);
        return;
    }

    if (IsLinkType(sInputRegister.eType))
        QLU_ASSERT(psState, IsLinkType(psMapEntry->sInputRegister.eType));
    else
        QLU_ASSERT(psState, psMapEntry->sInputRegister.eType == sInputRegister.eType);
    if (sInputRegister.eType == UFREG_TYPE_OUTPUT) {
        // For outputs the sum of number and channel must agree, not each part: number 5, channel 0
        // and number 4, channel 1 pass as the same output.
        QLU_ASSERT(psState, (psMapEntry->sInputRegister.uNum + psMapEntry->uChan) ==
                                (sInputRegister.uNum + uInputChannel));
        // The first write replaces a description left by a read. Later writes do not, because the
        // entry is marked written by then.
        if (bWritten && !psMapEntry->bWritten) {
            psMapEntry->sInputRegister = sInputRegister;
            psMapEntry->uChan = uInputChannel;
        }
    } else {
        QLU_ASSERT(psState, psMapEntry->sInputRegister.uNum == sInputRegister.uNum);
        // Miscellaneous registers may reach one intermediate register from different channels; the
        // first recorded channel stays.
        if (sInputRegister.eType != UFREG_TYPE_MISC)
            QLU_ASSERT(psState, psMapEntry->uChan == uInputChannel);
    }
    // The mark is only ever set here, so a read after a write does not clear it.
    if (bWritten)
        psMapEntry->bWritten = 1;
}

// Builds a plain operand and argument for callers that have just numbers. Clearing the structure
// first matters because the map stores a copy of the whole operand.
void RecordRegisterDebugMapping(COMPILER_STATE *psState, UFREG_TYPE eInputType,
                                uint32_t uInputNumber, uint32_t uInputChannel, uint32_t uType,
                                uint32_t uNumber, bool bWritten)
{
    UNIFLEX_REGISTER sInputRegister;
    memset(&sInputRegister, 0, sizeof(sInputRegister));
    sInputRegister.eType = eInputType;
    sInputRegister.uNum = uInputNumber;
    sInputRegister.eFormat = UF_REGFORMAT_UNTYPED;
    sInputRegister.u.uSwiz = UFREG_SWIZ_NONE;
    ARG sArg;
    InitArg(&sArg);
    sArg.uType = uType;
    sArg.uNumber = uNumber;
    RecordInputRegisterMapping(psState, &sInputRegister, uInputChannel, &sArg, bWritten);
}

uint32_t ReturnZero(void *)
{
    return 0;
}
