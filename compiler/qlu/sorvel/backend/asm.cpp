/*
 * Instruction assembly: the operand conversions every emitter shares.
 * Nothing here repairs an operand: one that register allocation or an
 * earlier pass should have replaced ends the compile with its check.
 */
#include "backend/asm.h"

#include <cstdio>

#include "backend/asm_emit.h"

#include "check.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "texture/qlutexture.h"
#include "usedef.h"

/* Hardware bank of each intermediate register type that has one. */
static bool BankOfRegisterType(uint32_t uType, uint32_t *peBank)
{
    // A type outside these cases returns false and leaves *peBank untouched. Predicates and unused
    // operands land there, since they have no bank to be read from.
    switch (uType) {
    case QLU_REGTYPE_VERTEX_INPUT:
        *peBank = ISA_REGISTER_BANK_VTXIN;
        return true;
    case QLU_REGTYPE_COEFFICIENT:
        *peBank = ISA_REGISTER_BANK_COEFF;
        return true;
    case QLU_REGTYPE_SHARED:
        *peBank = ISA_REGISTER_BANK_SHARED;
        return true;
    case QLU_REGTYPE_PIXEL_OUTPUT:
        *peBank = ISA_REGISTER_BANK_PIXOUT;
        return true;
    case QLU_REGTYPE_SPECIAL_CONSTANT:
        *peBank = ISA_REGISTER_BANK_SPECIAL_CONST;
        return true;
    case QLU_REGTYPE_SPECIAL_REGISTER:
        *peBank = ISA_REGISTER_BANK_SPECIAL_REG;
        return true;
    case QLU_REGTYPE_INTERNAL:
        *peBank = ISA_REGISTER_BANK_INTERNAL;
        return true;
    case QLU_REGTYPE_SLOT:
        *peBank = ISA_REGISTER_BANK_SLOT;
        return true;
    case QLU_REGTYPE_HWTEMP:
        *peBank = ISA_REGISTER_BANK_TEMP;
        return true;
    case QLU_REGTYPE_LOCAL_MEM:
        *peBank = ISA_REGISTER_BANK_LOCALMEM;
        return true;
    case QLU_REGTYPE_IMMEDIATE:
        *peBank = ISA_REGISTER_BANK_IMM;
        return true;
    case QLU_REGTYPE_EMC:
        *peBank = ISA_REGISTER_BANK_EMC;
        return true;
    default:
        return false;
    }
}

// Turns an intermediate register into a bank and offset pair. The number is copied unchanged, so
// for an immediate the offset field holds the value itself. A type without a bank ends the compile
// here, which is how an operand that should already have been replaced is caught.
void EncodeIsaRegister(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber,
                       ISA_REGISTER *psOut)
{
    uint32_t eBank = ISA_REGISTER_BANK_NONE;
    bool bHasBank = BankOfRegisterType(uType, &eBank);
    QLU_ASSERT(psState, bHasBank);
    psOut->eBank = eBank;
    psOut->uOffset = uNumber;
}

// Coefficients are numbered one by one, but the hardware offset counted here is in whole sets. The
// number must name the first coefficient of a set: with a set size of N, 2N gives offset 2, while
// 2N + 1 stops at the check.
void EncodeCoeffSet(COMPILER_STATE *psState, uint32_t uType, uint32_t uNumber, ISA_REGISTER *psOut)
{
    QLU_ASSERT(psState, uType == QLU_REGTYPE_COEFFICIENT);
    QLU_ASSERT(psState, (uNumber % KVT_QLU_COEFFICIENT_SET_SIZE) == 0);
    psOut->eBank = ISA_REGISTER_BANK_COEFF;
    psOut->uOffset = uNumber / KVT_QLU_COEFFICIENT_SET_SIZE;
}

// For operands that may sit inside a coefficient set. *puElem is written only on the coefficient
// path, so the caller must give it a value beforehand if it reads it for other register types.
void EncodeRegisterOrCoeffElem(COMPILER_STATE *psState, const ARG *psIn, uint32_t *puElem,
                               ISA_REGISTER *psOut)
{
    if (psIn->uType != QLU_REGTYPE_COEFFICIENT) {
        EncodeIsaRegister(psState, psIn->uType, psIn->uNumber, psOut);
        return;
    }
    // Division picks the set and the remainder picks the element within it. With a set size of N,
    // number 2N + 1 becomes offset 2 and element 1, the case EncodeCoeffSet refuses.
    psOut->eBank = ISA_REGISTER_BANK_COEFF;
    psOut->uOffset = psIn->uNumber / KVT_QLU_COEFFICIENT_SET_SIZE;
    *puElem = psIn->uNumber % KVT_QLU_COEFFICIENT_SET_SIZE;
}

// A predicate source of the dummy type is how an instruction says that it has no guard. The
// compiler state is taken but not used.
bool NoPredicate(COMPILER_STATE *, const INST *psIn)
{
    return psIn->sPredSrc.uType == QLU_REGTYPE_DUMMY;
}

// Three outcomes are possible: always execute, unpredicated, or guarded by predicate 0 in either
// sense. The first two have separate hardware codes, so an instruction without a guard is not the
// same as one flagged to always execute.
void EncodeExecCond(COMPILER_STATE *psState, const INST *psIn, uint32_t *peExecCond)
{
    if (GetBit(psIn->auFlag, INST_ALWAYS_EXECUTE)) {
        // The flag and a guard contradict each other, so an instruction carrying both is rejected
        // instead of one of them silently winning.
        QLU_ASSERT(psState, NoPredicate(psState, psIn));
        *peExecCond = ISA_EXEC_COND_ALWAYS;
        return;
    }
    if (NoPredicate(psState, psIn)) {
        *peExecCond = ISA_EXEC_COND_UNPREDICATED;
        return;
    }
    // The condition codes used here name predicate 0 alone, so a guard still held in another
    // register type or number cannot be expressed. The negate flag matters only from this point
    // on, when there is a guard to invert.
    QLU_ASSERT(psState, psIn->sPredSrc.uType == QLU_REGTYPE_HWPREDICATE);
    QLU_ASSERT(psState, psIn->sPredSrc.uNumber == 0);
    *peExecCond =
        GetBit(psIn->auFlag, INST_PRED_NEG) ? ISA_EXEC_COND_PRED0_FALSE : ISA_EXEC_COND_PRED0_TRUE;
}

// IBROADCAST names its predicate as source 1 and not as its guard, so the execution condition has
// to be taken from the argument list. Every other opcode goes through EncodeExecCond.
void EncodeSelectExecCond(COMPILER_STATE *psState, const INST *psIn, uint32_t *peExecCond)
{
    if (psIn->eOpcode != IBROADCAST) {
        EncodeExecCond(psState, psIn, peExecCond);
        return;
    }
    // The count is tested before source 1 is read. The checks that follow demand predicate 0 and
    // refuse a guard or the always-execute flag, because the record has a single condition field
    // and source 1 takes it.
    QLU_ASSERT(psState, psIn->uArgumentCount > 1);
    QLU_ASSERT(psState, psIn->asArg[1].uType == QLU_REGTYPE_HWPREDICATE);
    QLU_ASSERT(psState, psIn->asArg[1].uNumber == 0);
    QLU_ASSERT(psState, NoPredicate(psState, psIn));
    QLU_ASSERT(psState, GetBit(psIn->auFlag, INST_ALWAYS_EXECUTE) == 0);
    *peExecCond = ISA_EXEC_COND_PRED0_TRUE;
}

// Tells whether byte uByte and those above it in a register are dead. A register without a use-def
// chain answers false, so a caller treats unknown liveness as live.
bool RegisterHasNoLiveBytesFrom(COMPILER_STATE *psState, const ARG *psArg, uint32_t uByte)
{
    USEDEF_CHAIN *psChain = UseDefGetChainIfValid(psState, psArg->uType, psArg->uNumber);
    if (psChain == NULL)
        return false;
    /* Bytes from 4 up do not exist: nothing of them can be live. */
    uint32_t uFromMask = uByte < 4 ? (0xFu << uByte) & 0xFu : 0u;
    // The mask keeps the bytes from uByte to 3. For uByte 2, 0xF shifted left by 2 is 0x3C, cut to
    // 0xC, so a live mask of 0x3 gives true and 0x4 gives false. From 4 up the mask is 0 and the
    // answer is true.
    return (UseDefChainGetLiveChanMask(psState, psChain) & uFromMask) == 0;
}

// Builds a predicate that is true when the field is nonzero. With a predicate in psPred the result
// is in effect that predicate or the field test: if the old one is true, a zero field still gives
// true. A dummy psPred leaves the test unconditional.
ARG EmitStateFieldNonZeroTest(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                              const ARG asStateWords[2], const ARG *psPred, uint32_t uFieldPos,
                              uint32_t uFieldMask)
{
    ARG sField = MakeNewTempArg(psState);
    EmitExtractStateField(psState, psBlock, NULL, &sField, asStateWords, uFieldPos, uFieldMask);

    // The result gets a predicate of its own, so the caller's psPred is read but not overwritten
    // and later uses of it still see the old value.
    ARG sResult = MakeNewPredicateArg(psState);
    ARG sZero;
    InitArg(&sZero);
    sZero.uType = QLU_REGTYPE_IMMEDIATE;
    sZero.uNumber = 0;
    INST *psTest =
        EmitInst2Src(psState, psBlock, NULL, psBefore, IUCOMP32, &sResult, &sField, &sZero);
    SetInstTestType(psState, psTest, TEST_TYPE_NEQ);
    // The guard and the old destination value belong together. A guarded comparison that is
    // skipped writes nothing, so without the old value the new predicate would be undefined
    // exactly where the old one holds.
    if (psPred->uType != QLU_REGTYPE_DUMMY) {
        /* Where the old predicate already holds, the comparison keeps it. */
        SetInstPredicate(psState, psTest, psPred, true);
        SetOldDest(psState, psTest, 0, psPred);
    }
    return sResult;
}

/* ------------------------------------------------------------------------------------------ */
/* The floating-point unit (ISA_FOP). */

/* Part codes of the format fields. */
#define FOP_FMT_LOW_HALF 0u
#define FOP_FMT_HIGH_HALF 1u
#define FOP_FMT_WHOLE 2u

/* OP values of the unit. */
#define ISA_FOP_OP_MAD 0u
#define ISA_FOP_OP_MUL 1u
#define ISA_FOP_OP_ADD 2u
// Serves as a base: AssembleFloatArith adds the distance of the opcode from IFDSX_FINE, giving 3
// to 6. That is why the next value defined here is 7.
#define ISA_FOP_OP_72 3u /* the operations of opcodes 72 to 75, in order */
#define ISA_FOP_OP_SELECT 7u
#define ISA_FOP_OP_MOVE 8u
#define ISA_FOP_OP_TEST 9u
#define ISA_FOP_OP_TEST_SELECT 10u
#define ISA_FOP_OP_FRC 11u

/* The argument of opcode 217 that names the forced sample count: shared register 0, not encoded. */
#define GET_TIR_CAXY_FORCEDSAMPLECOUNT_ARGINDEX 1u

/* The fields of each source slot. */
static const struct {
    // Member pointers let code reach the fields of a slot by index, although the record stores
    // them under separate names. SRC2_FLR has no column because slot 2 alone has such a field, so
    // code that handles it tests the slot number.
    ISA_REGISTER ISA_INST_FOP::*pReg;
    uint32_t ISA_INST_FOP::*pFmt;
    uint8_t ISA_INST_FOP::*pAbs;
    uint8_t ISA_INST_FOP::*pNeg;
} g_asFopSlots[] = {
    {&ISA_INST_FOP::SRC0_REG, &ISA_INST_FOP::SRC0_FMT, &ISA_INST_FOP::SRC0_ABS,
     &ISA_INST_FOP::SRC0_NEG},
    {&ISA_INST_FOP::SRC1_REG, &ISA_INST_FOP::SRC1_FMT, &ISA_INST_FOP::SRC1_ABS,
     &ISA_INST_FOP::SRC1_NEG},
    {&ISA_INST_FOP::SRC2_REG, &ISA_INST_FOP::SRC2_FMT, &ISA_INST_FOP::SRC2_ABS,
     &ISA_INST_FOP::SRC2_NEG},
};
// Taken from the table, so the bounds checks on slot numbers and the loop in BeginFop follow it if
// a row is added.
#define FOP_SLOT_COUNT (sizeof(g_asFopSlots) / sizeof(g_asFopSlots[0]))

/* The hardware's constant 0, which an empty source slot reads. */
static const ISA_REGISTER g_sHwConstZero = {ISA_REGISTER_BANK_SPECIAL_CONST, 0};

// Writes the modifier fields of one slot and sets its format to the whole register. A caller that
// wants a 16-bit half must therefore set the format after this call, as AssembleFOP does.
void EncodeFopSourceModifier(COMPILER_STATE *psState, ISA_INST_FOP *psFop, uint32_t uSlot,
                             const SOURCE_MODIFIER *psSrcMod)
{
    QLU_ASSERT(psState, uSlot < FOP_SLOT_COUNT);
    psFop->*g_asFopSlots[uSlot].pFmt = FOP_FMT_WHOLE;
    if (psSrcMod == NULL) {
        // An argument may lack a modifier record only in slot 0, where absolute and negate are
        // then cleared explicitly. In slots 1 and 2 a null pointer ends the compile before it is
        // dereferenced.
        QLU_ASSERT(psState, uSlot == 0);
        psFop->SRC0_ABS = 0;
        psFop->SRC0_NEG = 0;
        return;
    }
    psFop->*g_asFopSlots[uSlot].pAbs = psSrcMod->bAbsolute;
    psFop->*g_asFopSlots[uSlot].pNeg = psSrcMod->bNegate;
    // Slot 2 is the only one with a field for this modifier. Elsewhere a request for it must stop
    // the compile, because dropping it would change the computed value.
    if (uSlot == 2)
        psFop->SRC2_FLR = psSrcMod->bFlr;
    else
        QLU_ASSERT(psState, !psSrcMod->bFlr);
    // No source slot has a clamp field. Clamping belongs to the result, through DST0_FLAG.
    QLU_ASSERT(psState, !psSrcMod->bClamp);
}

// The argument index and the slot are separate because operands do not always sit in the slot of
// their own position: IFADD puts argument 1 in slot 2. The register and its modifiers must land in
// the same slot.
void EncodeFopSource(COMPILER_STATE *psState, const INST *psIn, uint32_t uArgIdx,
                     ISA_INST_FOP *psFop, uint32_t uSlot)
{
    QLU_ASSERT(psState, uSlot < FOP_SLOT_COUNT);
    QLU_ASSERT(psState, uArgIdx < GetArgumentCount(psIn));
    const ARG *psArg = &psIn->asArg[uArgIdx];
    EncodeIsaRegister(psState, psArg->uType, psArg->uNumber, &(psFop->*g_asFopSlots[uSlot].pReg));
    EncodeFopSourceModifier(psState, psFop, uSlot, GetSourceModifier(psState, psIn, uArgIdx));
}

/* A plain register into a slot, read whole, without modifiers. */
static void EncodeFopRegister(COMPILER_STATE *psState, const ARG *psArg, ISA_INST_FOP *psFop,
                              uint32_t uSlot)
{
    // Absolute and negate are not written on this path, unlike in EncodeFopSource.
    // AssemblePackF16F32, which needs them off, clears them itself.
    EncodeIsaRegister(psState, psArg->uType, psArg->uNumber, &(psFop->*g_asFopSlots[uSlot].pReg));
    psFop->*g_asFopSlots[uSlot].pFmt = FOP_FMT_WHOLE;
}

// Copies the fences to wait on, and the fence to set, from the instruction into the record. If the
// record cannot take them the compile ends, since code with a lost fence could read a result
// before it is ready.
void EncodeSync(COMPILER_STATE *psState, const INST *psIn, ISA_INST *psIsa)
{
    bool bRet = SetIsaInstSync(psIsa, psIn->uStallFenceMask, psIn->uDeschedFenceMask,
                               psIn->sSetFence.eKind, psIn->sSetFence.uNum);
    QLU_ASSERT(psState, bRet);
}

// Starts a record whose execution condition is fixed, whatever guard psIn carries. It suits
// callers that emit work which must run regardless of the predicate.
void BeginRecordAlwaysExecuted(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst,
                               uint32_t eKind)
{
    InitHwInst(psHwInst, eKind);
    psHwInst->sInst.u.sSync.EXEC_COND = ISA_EXEC_COND_ALWAYS;
    EncodeSync(psState, psIn, &psHwInst->sInst);
}

// Common start of a record: kind, execution condition, then fences. The condition is written
// through sSync whatever eKind is, so one routine serves the different units. bSelectCond is for
// groups that can contain IBROADCAST.
void BeginRecord(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst, uint32_t eKind,
                 bool bSelectCond)
{
    InitHwInst(psHwInst, eKind);
    uint32_t *peExecCond = &psHwInst->sInst.u.sSync.EXEC_COND;
    if (bSelectCond)
        EncodeSelectExecCond(psState, psIn, peExecCond);
    else
        EncodeExecCond(psState, psIn, peExecCond);
    EncodeSync(psState, psIn, &psHwInst->sInst);
}

// An index past the destination count is refused. So is a destination type without a bank, such as
// a predicate, which is why assemblers that write predicates check that operand themselves and do
// not call this.
void EncodeDest(COMPILER_STATE *psState, const INST *psIn, uint32_t uDest, ISA_REGISTER *psOut)
{
    QLU_ASSERT(psState, uDest < psIn->uDestCount);
    EncodeIsaRegister(psState, psIn->asDest[uDest].uType, psIn->asDest[uDest].uNumber, psOut);
}

// An unused source has no bank and would end the compile here, so optional arguments are to be
// tested with ArgIsUsed first.
void EncodeArg(COMPILER_STATE *psState, const INST *psIn, uint32_t uArg, ISA_REGISTER *psOut)
{
    QLU_ASSERT(psState, uArg < GetArgumentCount(psIn));
    EncodeIsaRegister(psState, psIn->asArg[uArg].uType, psIn->asArg[uArg].uNumber, psOut);
}

// The value travels in the offset field, the same form EncodeIsaRegister gives an immediate
// argument.
ISA_REGISTER IsaImmediate(uint32_t uValue)
{
    return ISA_REGISTER{ISA_REGISTER_BANK_IMM, uValue};
}

// Bank none with offset 0 is the form of an absent operand, matching what BeginFop puts in its
// destinations.
ISA_REGISTER IsaNoRegister(void)
{
    return ISA_REGISTER{ISA_REGISTER_BANK_NONE, 0};
}

// The count is tested first, so asking about an argument beyond the end of the list gives false
// and reads nothing out of range.
bool ArgIsUsed(const INST *psIn, uint32_t uArg)
{
    return uArg < GetArgumentCount(psIn) && psIn->asArg[uArg].uType != QLU_REGTYPE_UNUSEDSOURCE;
}

/* ISA_FOP with its empty operands: no destinations, sources reading hardware constant 0. */
static ISA_INST_FOP *BeginFop(COMPILER_STATE *psState, const INST *psIn, HW_INST *psHwInst,
                              bool bSelectCond)
{
    // The common part comes first, then every operand gets a harmless value. Callers fill in just
    // the operands their operation has, and whatever they skip keeps these defaults.
    BeginRecord(psState, psIn, psHwInst, ISA_FOP, bSelectCond);
    ISA_INST_FOP *psFop = &psHwInst->sInst.u.sFOPInst;
    psFop->DST0_REG.eBank = ISA_REGISTER_BANK_NONE;
    psFop->DST0_REG.uOffset = 0;
    psFop->DST1_REG = psFop->DST0_REG;
    for (uint32_t uSlot = 0; uSlot < FOP_SLOT_COUNT; uSlot++) {
        psFop->*g_asFopSlots[uSlot].pReg = g_sHwConstZero;
        psFop->*g_asFopSlots[uSlot].pFmt = FOP_FMT_WHOLE;
    }
    // Zero stays in place for operations that set up no test. The comparison tables also use 0 for
    // not-equal, so the field has meaning only together with OP.
    psFop->TST_OP = 0;
    return psFop;
}

/* A move reads and writes only the halves of the register that someone reads. */
static uint32_t MovePartCode(uint32_t uLiveBytes)
{
    // Any live byte makes its whole half count. A mask of 0x6 touches bytes 1 and 2, so both
    // halves are live and the move is whole; 0x2 gives the low half and 0x8 the high half. A mask
    // of 0 falls through to the high half.
    bool bLow = (uLiveBytes & 0x3u) != 0, bHigh = (uLiveBytes & 0xCu) != 0;
    if (bLow && bHigh)
        return FOP_FMT_WHOLE;
    return bLow ? FOP_FMT_LOW_HALF : FOP_FMT_HIGH_HALF;
}

static void AssembleMove(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    // The select form of the condition is requested because IBROADCAST is assembled here and keeps
    // its predicate in source 1. For the other moves it gives the ordinary condition.
    ISA_INST_FOP *psFop = BeginFop(psState, psIn, psHwInst, true);
    psFop->OP = ISA_FOP_OP_MOVE;
    EncodeDest(psState, psIn, 0, &psFop->DST0_REG);
    QLU_ASSERT(psState, GetArgumentCount(psIn) > 0);
    // The move operation reads slot 2, so argument 0 goes there and slots 0 and 1 keep reading
    // constant 0.
    EncodeFopRegister(psState, &psIn->asArg[0], psFop, 2);
    // The second argument of this opcode has no field in the record. It is checked to be shared
    // register 0, because any other register would be ignored without notice.
    if (psIn->eOpcode == IMOVSPECIAL2) {
        QLU_ASSERT(psState, GetArgumentCount(psIn) > GET_TIR_CAXY_FORCEDSAMPLECOUNT_ARGINDEX);
        QLU_ASSERT(psState, psIn->asArg[GET_TIR_CAXY_FORCEDSAMPLECOUNT_ARGINDEX].uType ==
                                QLU_REGTYPE_SHARED);
        QLU_ASSERT(psState, psIn->asArg[GET_TIR_CAXY_FORCEDSAMPLECOUNT_ARGINDEX].uNumber == 0);
    }
    // Liveness narrows IMOV alone. The other opcodes of this group count as having all four bytes
    // live, which makes them move the whole register.
    uint32_t uLiveBytes = psIn->eOpcode == IMOV ? GetLiveBytesInDest(psState, psIn, 0) : 0xFu;
    psFop->DST0_FMT = MovePartCode(uLiveBytes);
    // Both formats must agree so that the bits are copied unchanged. A whole source with a half
    // destination is a conversion to 16 bits, which is what AssemblePackF16F32 relies on.
    psFop->SRC2_FMT = psFop->DST0_FMT;
}

static void AssembleFloatArith(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    uint32_t eOp;
    switch (psIn->eOpcode) {
    case IFMUL2:
    case IFMUL:
        eOp = ISA_FOP_OP_MUL;
        break;
    case IFADD:
        eOp = ISA_FOP_OP_ADD;
        break;
    case IFMAD:
        eOp = ISA_FOP_OP_MAD;
        break;
    case IFFRC:
        eOp = ISA_FOP_OP_FRC;
        break;
    case IFDSX_FINE:
    case IFDSY_FINE:
    case IQUADXOR1:
    case IQUADXOR2:
        // Depends on the four opcodes being consecutive and in the order of the hardware
        // operations. IFDSX_FINE gives 3 + 0 = 3 and IQUADXOR2, three opcodes later, gives 6.
        // Inserting an opcode between them would select wrong operations.
        eOp = ISA_FOP_OP_72 + (psIn->eOpcode - IFDSX_FINE);
        break;
    default:
        /* The derivatives reach this group but have no operation here. */
        QLU_ABORT(psState, UF_ERR_INTERNAL, "no floating-point operation for this opcode");
    }
    ISA_INST_FOP *psFop = BeginFop(psState, psIn, psHwInst, false);
    EncodeDest(psState, psIn, 0, &psFop->DST0_REG);
    psFop->DST0_FMT = FOP_FMT_WHOLE;
    psFop->OP = eOp;
    // An addition takes its operands from slots 0 and 2, the slots it shares with a multiply-add's
    // first factor and addend. Slot 1 keeps constant 0. The remaining operations put argument n in
    // slot n.
    if (psIn->eOpcode == IFADD) {
        EncodeFopSource(psState, psIn, 0, psFop, 0);
        EncodeFopSource(psState, psIn, 1, psFop, 2);
    } else {
        // Arguments index the slots directly in the loop, so there can be no more of them than
        // slots. An operation with fewer, such as IFFRC, leaves the later slots at constant 0.
        QLU_ASSERT(psState, GetArgumentCount(psIn) <= FOP_SLOT_COUNT);
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psIn); uArg++)
            EncodeFopSource(psState, psIn, uArg, psFop, uArg);
    }
}

// Unlike AssembleMove, this honours the source modifiers and writes the whole register regardless
// of which bytes are live.
static void AssembleFloatMove(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_FOP *psFop = BeginFop(psState, psIn, psHwInst, false);
    EncodeDest(psState, psIn, 0, &psFop->DST0_REG);
    psFop->DST0_FMT = FOP_FMT_WHOLE;
    psFop->OP = ISA_FOP_OP_MOVE;
    EncodeFopSource(psState, psIn, 0, psFop, 2);
    if (psIn->eOpcode == IFSAT01)
        psFop->DST0_FLAG = 1; /* clamp the result to 0..1 */
}

/* TST_OP of each intermediate test type (TEST_TYPE_* 1 to 8). */
static bool FopTestOp(uint32_t eTestType, uint32_t *puTestOp)
{
    // The hardware numbers its tests differently from the intermediate types, hence a lookup.
    // TEST_TYPE_NEQ is 6, so entry 5 is read and gives 0; TEST_TYPE_EQ is 3, so entry 2 gives 1.
    static const uint32_t auTestOp[] = {
        /* 1 */ 4,
        /* 2 */ 5,
        /* TEST_TYPE_EQ */ 1,
        /* TEST_TYPE_LT */ 7,
        /* 5 */ 6,
        /* TEST_TYPE_NEQ */ 0,
        /* 7 */ 2,
        /* 8 */ 3,
    };
    // Type 0 would index before the table and types above 8 past its end. Both return false with
    // *puTestOp unchanged, and the caller turns that into a failed check.
    if (eTestType < 1 || eTestType > sizeof(auTestOp) / sizeof(auTestOp[0]))
        return false;
    *puTestOp = auTestOp[eTestType - 1];
    return true;
}

// The two values go into slots 0 and 2, which the test compares in that order; swapping them would
// reverse less-than and greater-than. No destination register is encoded, so DST0 stays empty.
static void AssembleFloatCompare(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_FOP *psFop = BeginFop(psState, psIn, psHwInst, false);
    EncodeFopSource(psState, psIn, 0, psFop, 0);
    EncodeFopSource(psState, psIn, 1, psFop, 2);
    psFop->OP = ISA_FOP_OP_TEST;
    psFop->TST_MODE = 0;
    uint32_t uTestOp = 0;
    bool bKnownTest = FopTestOp(GetInstTestType(psState, psIn), &uTestOp);
    QLU_ASSERT(psState, bKnownTest);
    psFop->TST_OP = uTestOp;
}

static void AssembleSelectByPredicate(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_FOP *psFop = BeginFop(psState, psIn, psHwInst, false);
    EncodeDest(psState, psIn, 0, &psFop->DST0_REG);
    psFop->DST0_FMT = FOP_FMT_WHOLE;
    psFop->DST0_FLAG = 0;
    QLU_ASSERT(psState, GetArgumentCount(psIn) > 2);
    QLU_ASSERT(psState, psIn->asArg[0].uType == QLU_REGTYPE_HWPREDICATE);
    psFop->OP = ISA_FOP_OP_SELECT;
    // The operands cross over: argument 1 goes to slot 2 and argument 2 to slot 0. Exchanging the
    // two lines' slots would invert the selection. Argument 0, the predicate, is checked but gets
    // no register slot.
    EncodeFopRegister(psState, &psIn->asArg[1], psFop, 2);
    EncodeFopRegister(psState, &psIn->asArg[2], psFop, 0);
}

/* The mask source of IPCKF16F32: the register whose other half the pack keeps. */
#define PCKF16F32_MASK_ARGINDEX 0u
#define PCKF16F32_VALUE_ARGINDEX 1u

/* A float value converted to 16 bits into one half of the destination register. */
static void AssemblePackF16F32(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_FOP *psFop = BeginFop(psState, psIn, psHwInst, false);
    EncodeDest(psState, psIn, 0, &psFop->DST0_REG);
    QLU_ASSERT(psState, GetArgumentCount(psIn) > PCKF16F32_VALUE_ARGINDEX);
    // The value is read whole from slot 2 while the destination below is one half, and that
    // difference in format makes the move convert to 16 bits.
    EncodeFopRegister(psState, &psIn->asArg[PCKF16F32_VALUE_ARGINDEX], psFop, 2);
    psFop->SRC2_ABS = 0;
    psFop->SRC2_NEG = 0;
    psFop->SRC2_FLR = 0;
    const ARG *psMaskSrc = &psIn->asArg[PCKF16F32_MASK_ARGINDEX];
    // The other half survives only because the destination register keeps it. A merge source must
    // therefore be that same register, or absent when its contents do not matter; a different
    // register has no slot to be read from.
    QLU_ASSERT(psState, psMaskSrc->uType == QLU_REGTYPE_UNUSEDSOURCE ||
                            EqualArgs(psMaskSrc, &psIn->asDest[0]));
    psFop->OP = ISA_FOP_OP_MOVE;
    uint32_t uHalf = psIn->u.psPckMask->uDestElem;
    // The element number is used directly as the format code, 0 for low and 1 for high. A value of
    // 2 would mean the whole register and overwrite the half to be kept, so it is refused.
    QLU_ASSERT(psState, uHalf == FOP_FMT_LOW_HALF || uHalf == FOP_FMT_HIGH_HALF);
    psFop->DST0_FMT = uHalf;
}

/* The format field of a result or source of IFOP: the whole register, or the F16 half named. */
static uint32_t FopPartCode(COMPILER_STATE *psState, uint32_t eFormat, uint32_t uElement)
{
    // The element is ignored for a 32-bit format, which fills the register. For 16 bits it must
    // name one of the two halves, and any third format ends the compile.
    if (eFormat == FLOAT_FMT_F32)
        return FOP_FMT_WHOLE;
    QLU_ASSERT(psState, eFormat == FLOAT_FMT_F16);
    QLU_ASSERT(psState, uElement == F16_ELEMENT_LOW || uElement == F16_ELEMENT_HIGH);
    return uElement == F16_ELEMENT_LOW ? FOP_FMT_LOW_HALF : FOP_FMT_HIGH_HALF;
}

/* The unit's OP of each IFOP operation, from FOP_OP_FMAD on. */
static const uint32_t g_auFopIsaOp[] = {
    /* FOP_OP_FMAD */ ISA_FOP_OP_MAD,
    /* FOP_OP_FMUL */ ISA_FOP_OP_MUL,
    /* FOP_OP_FADD */ ISA_FOP_OP_ADD,
    /* FOP_OP_FMOV */ ISA_FOP_OP_MOVE,
    /* FOP_OP_FRC */ ISA_FOP_OP_FRC,
    /* FOP_OP_MOVC_PRED */ ISA_FOP_OP_SELECT,
    /* FOP_OP_FCOMP */ ISA_FOP_OP_TEST,
    /* FOP_OP_MOVC */ ISA_FOP_OP_TEST_SELECT,
};
// Guards the length of the table only. Entries are found by their distance from FOP_OP_FMAD, so
// they must also stay in the order of the enumeration.
static_assert(sizeof(g_auFopIsaOp) / sizeof(g_auFopIsaOp[0]) == FOP_OP_MOVC - FOP_OP_FMAD + 1,
              "one OP per IFOP operation");

/* TST_OP of each comparison of s0 with s2, from FOP_TEST_EQ on. */
static const uint32_t g_auFopCompareTestOp[] = {
    /* FOP_TEST_EQ */ 1,
    /* FOP_TEST_MIN */ 2,
    /* FOP_TEST_MAX */ 3,
    /* FOP_TEST_GT */ 4,
    /* FOP_TEST_GE */ 5,
    /* FOP_TEST_LE */ 6,
    /* FOP_TEST_LT */ 7,
    /* FOP_TEST_NE */ 0,
};
// The codes for equal, less-than and not-equal match those in FopTestOp, because both tables feed
// the same hardware field. Only the numbering they are indexed by differs.
static_assert(sizeof(g_auFopCompareTestOp) / sizeof(g_auFopCompareTestOp[0]) ==
                  FOP_TEST_NE - FOP_TEST_EQ + 1,
              "one TST_OP per comparison");

/* TST_MODE of each selection of FOP_OP_MOVC, from FOP_MOVC_ONE_ZERO on. */
static const uint32_t g_auFopMovcTestMode[] = {
    /* FOP_MOVC_ONE_ZERO */ 2,
    /* FOP_MOVC_ZERO_ONE */ 3,
    /* FOP_MOVC_SELECT_SWAPPED */ 0,
    /* FOP_MOVC_SELECT */ 1,
};
static_assert(sizeof(g_auFopMovcTestMode) / sizeof(g_auFopMovcTestMode[0]) ==
                  FOP_MOVC_SELECT - FOP_MOVC_ONE_ZERO + 1,
              "one TST_MODE per selection");

// Two families of tests share TST_OP. FOP_OP_FCOMP and FOP_OP_MOVC compare two sources and go
// through the table, while the other operations test their own result.
static void EncodeFopTest(COMPILER_STATE *psState, const FOP_PARAMS *psParams, ISA_INST_FOP *psFop)
{
    uint32_t eTest = psParams->eTestOp0;
    if (psParams->eOp == FOP_OP_FCOMP || psParams->eOp == FOP_OP_MOVC) {
        QLU_ASSERT(psState, eTest >= FOP_TEST_EQ && eTest <= FOP_TEST_NE);
        psFop->TST_OP = g_auFopCompareTestOp[eTest - FOP_TEST_EQ];
    } else {
        QLU_ASSERT(psState, eTest >= FOP_TEST_ZERO && eTest <= FOP_TEST_LTZ);
        // This family is copied without translation, so the values from FOP_TEST_ZERO to
        // FOP_TEST_LTZ are themselves the hardware codes. Renumbering them would change the
        // emitted instructions.
        psFop->TST_OP = eTest;
    }
    // TST_MODE depends on the operation. For a conditional move it says what is chosen, so
    // FOP_MOVC_SELECT, the fourth entry, gives 1; for the others it is eTestOp1 as given.
    if (psParams->eOp == FOP_OP_MOVC) {
        QLU_ASSERT(psState,
                   psParams->eMovc >= FOP_MOVC_ONE_ZERO && psParams->eMovc <= FOP_MOVC_SELECT);
        psFop->TST_MODE = g_auFopMovcTestMode[psParams->eMovc - FOP_MOVC_ONE_ZERO];
    } else {
        psFop->TST_MODE = psParams->eTestOp1;
    }
}

static void AssembleFOP(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    QLU_ASSERT(psState, psIn->eOpcode == IFOP);
    const FOP_PARAMS *psParams = psIn->u.psFOP;
    ISA_INST_FOP *psFop = BeginFop(psState, psIn, psHwInst, false);
    bool bWritesPredicate = FOP_WritesPredicate(psState, psIn);
    // Each kind of result is optional. A destination that is not written is skipped and keeps the
    // empty register from BeginFop, so its operand needs no valid register.
    if (FOP_WritesALUDest(psState, psIn))
        EncodeDest(psState, psIn, FOP_DST0_DEST_IDX, &psFop->DST0_REG);
    if (FOP_WritesMaskDest(psState, psIn)) {
        EncodeDest(psState, psIn, FOP_MASK_DEST_IDX, &psFop->DST1_REG);
        psFop->DST1_MODE = psParams->eMaskMode;
    }
    if (bWritesPredicate) {
        // The predicate result gets no register field in the record. It is only checked to be
        // predicate 0, since nothing encoded here could name another.
        QLU_ASSERT(psState, psIn->asDest[FOP_PREDICATE_DEST_IDX].uType == QLU_REGTYPE_HWPREDICATE);
        QLU_ASSERT(psState, psIn->asDest[FOP_PREDICATE_DEST_IDX].uNumber == 0);
    }
    psFop->DST0_FLAG = psParams->bSaturate;
    psFop->DST0_FMT = FopPartCode(psState, psParams->eDestFormat, psParams->uDestElement);

    for (uint32_t uSlot = 0; uSlot < FOP_ALU_SOURCE_COUNT; uSlot++) {
        if (!ArgIsUsed(psIn, uSlot)) {
            /* The slot stays at hardware constant 0, read whole and unmodified. */
            psFop->*g_asFopSlots[uSlot].pAbs = 0;
            psFop->*g_asFopSlots[uSlot].pNeg = 0;
            if (uSlot == 2)
                psFop->SRC2_FLR = 0;
            continue;
        }
        const FOP_SOURCE *psSrc = &psParams->asSrcMod[uSlot];
        EncodeArg(psState, psIn, uSlot, &(psFop->*g_asFopSlots[uSlot].pReg));
        // The modifier call resets the format to the whole register, so the line that sets the
        // real format has to come after it. In the other order a 16-bit source would be read as 32
        // bits.
        EncodeFopSourceModifier(psState, psFop, uSlot, &psSrc->sMod.sMod);
        psFop->*g_asFopSlots[uSlot].pFmt = FopPartCode(psState, psSrc->sMod.eFmt, psSrc->uElement);
    }

    uint32_t eOp = psParams->eOp;
    // Bounds the table index below. Operations outside this range have no entry.
    QLU_ASSERT(psState, eOp >= FOP_OP_FMAD && eOp <= FOP_OP_MOVC);
    psFop->OP = g_auFopIsaOp[eOp - FOP_OP_FMAD];
    // A conditional move needs its test even when it writes no predicate, because the test decides
    // which value it takes. Other operations without a predicate result leave TST_OP at 0.
    if (bWritesPredicate || eOp == FOP_OP_MOVC)
        EncodeFopTest(psState, psParams, psFop);
}

/* TST_OP values of a predicate move. */
#define FOP_TST_OP_TRUE 1u  /* the tested value, or true for a constant */
#define FOP_TST_OP_FALSE 4u /* false for a constant */
#define FOP_TST_MODE_INVERT 1u

/* A predicate move: the move unit moves hardware constant 0 and its test writes predicate 0. */
static void AssembleMovPred(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    ISA_INST_FOP *psFop = BeginFop(psState, psIn, psHwInst, false);
    // Predicate 0 must be the only destination, and it has no register field. DST0 is left empty,
    // so the moved constant 0 is written nowhere and only the test has an effect.
    QLU_ASSERT(psState, psIn->uDestCount == 1);
    QLU_ASSERT(psState, psIn->asDest[0].uType == QLU_REGTYPE_HWPREDICATE);
    QLU_ASSERT(psState, psIn->asDest[0].uNumber == 0);
    psFop->OP = ISA_FOP_OP_MOVE;
    QLU_ASSERT(psState, GetArgumentCount(psIn) > 0);
    const ARG *psSrc = &psIn->asArg[0];
    bool bNegate = psIn->u.psMovp->bFlag != 0;
    // Source and destination are both predicate 0, so a plain copy changes nothing and no test is
    // set up. Only the negated form does work, by testing the predicate and inverting the outcome.
    if (psSrc->uType == QLU_REGTYPE_HWPREDICATE) {
        QLU_ASSERT(psState, psSrc->uNumber == 0);
        if (bNegate) {
            psFop->TST_OP = FOP_TST_OP_TRUE;
            psFop->TST_MODE = FOP_TST_MODE_INVERT;
        }
        return;
    }
    QLU_ASSERT(psState, psSrc->uType == QLU_REGTYPE_IMMEDIATE);
    // Comparing the two booleans for inequality applies the negation. Source 1 with the flag set
    // gives true != true, so false and TST_OP 4; source 0 with the flag gives true and TST_OP 1.
    bool bValue = (psSrc->uNumber != 0) != bNegate;
    psFop->TST_OP = bValue ? FOP_TST_OP_TRUE : FOP_TST_OP_FALSE;
    psFop->TST_MODE = 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Transcendental operations (ISA_TRANS), which code 16-bit as 1 and 32-bit as 0. */

#define TRANS_FMT_F32 0u
#define TRANS_FMT_F16 1u

/* The component byte a 16-bit source starts at, per SRC0_SEL value. */
#define TRANS_SEL_LOW_HALF_BYTE 0u
#define TRANS_SEL_HIGH_HALF_BYTE 2u

// These codes belong to this unit and do not match those of ISA_FOP: 2 is a square root here and
// an addition there. An opcode added to this group in AssembleInst also needs a code here, or the
// compile ends.
static uint32_t TransOp(COMPILER_STATE *psState, const INST *psIn)
{
    switch (psIn->eOpcode) {
    case IFRCP:
        return 0;
    case IFRSQ:
        return 1;
    case IFSQRT:
        return 2;
    case IFLOG:
        return 3;
    case IFLOG_HP:
        return 4;
    case IFEXP:
        return 5;
    case IFGCMP:
        return 6;
    case IFGDCMP:
        return 7;
    /* The sine and cosine pairs: the flag of their parameters picks the lower code. */
    case IFSIN:
        return psIn->u.psSinCos->bFlag ? 8 : 9;
    case IFCOS:
        return psIn->u.psSinCos->bFlag ? 10 : 11;
    case IFATAN_HP:
        return 12;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "no transcendental operation for this opcode");
    }
}

static void AssembleTrans(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    uint32_t eOp = TransOp(psState, psIn);
    BeginRecord(psState, psIn, psHwInst, ISA_TRANS, false);
    ISA_INST_TRANS *psTrans = &psHwInst->sInst.u.sTRANSInst;
    EncodeDest(psState, psIn, 0, &psTrans->DST0_REG);

    const AF32_PARAMS *psParams = GetAF32ParamsConst(psState, psIn);
    // Entry 0 of the formats describes the source and entry 1 the result. The two are independent,
    // so a 16-bit source can produce a 32-bit result.
    uint32_t eSrcFormat = psParams->auFormat[0], eDestFormat = psParams->auFormat[1];
    uint32_t uDestElement = psParams->uWord;
    if (eDestFormat == FLOAT_FMT_F16) {
        psTrans->DST0_FMT = TRANS_FMT_F16;
    } else {
        QLU_ASSERT(psState, eDestFormat == FLOAT_FMT_F32);
        // A 32-bit result fills the register, so a nonzero element would have no meaning.
        QLU_ASSERT(psState, uDestElement == 0);
        psTrans->DST0_FMT = TRANS_FMT_F32;
    }
    QLU_ASSERT(psState, GetArgumentCount(psIn) > 1);
    const ARG *psMaskSource = &psIn->asArg[1];
    // There is no field for a register to merge with, so the merge source has to be unused.
    QLU_ASSERT(psState, psMaskSource->uType == QLU_REGTYPE_UNUSEDSOURCE);

    EncodeIsaRegister(psState, psIn->asArg[0].uType, psIn->asArg[0].uNumber, &psTrans->SRC0_REG);
    const SOURCE_MODIFIER *psSrcMod = GetSourceModifier(psState, psIn, 0);
    QLU_ASSERT(psState, psSrcMod != NULL);
    psTrans->SRC0_NEG = psSrcMod->bNegate;
    psTrans->SRC0_ABS = psSrcMod->bAbsolute;
    QLU_ASSERT(psState, !psSrcMod->bClamp);

    // The component select is a byte offset, while the hardware field counts halves. Byte 0
    // becomes 0 and byte 2 becomes 1; an odd offset would straddle the halves and is refused. A
    // 32-bit source must start at byte 0.
    uint32_t uSrcByteStart = GetComponentSelect(psState, psIn, 0);
    if (eSrcFormat == FLOAT_FMT_F16) {
        psTrans->SRC0_FMT = TRANS_FMT_F16;
        QLU_ASSERT(psState, uSrcByteStart == TRANS_SEL_LOW_HALF_BYTE ||
                                uSrcByteStart == TRANS_SEL_HIGH_HALF_BYTE);
        psTrans->SRC0_SEL = uSrcByteStart == TRANS_SEL_HIGH_HALF_BYTE ? 1 : 0;
    } else {
        QLU_ASSERT(psState, eSrcFormat == FLOAT_FMT_F32);
        QLU_ASSERT(psState, uSrcByteStart == 0);
        psTrans->SRC0_FMT = TRANS_FMT_F32;
    }
    psTrans->OP = eOp;
}

/* The byte dot product (ISA_DOT8): its second result is optional. */
static void AssembleDot8(COMPILER_STATE *psState, INST *psIn, HW_INST *psHwInst)
{
    BeginRecord(psState, psIn, psHwInst, ISA_DOT8, false);
    ISA_INST_DOT8 *psDot = &psHwInst->sInst.u.sDOT8Inst;
    EncodeDest(psState, psIn, 0, &psDot->DST0_REG);
    // The second result can be missing in two ways: no such destination, or one marked unused. The
    // count is tested first so that asDest[1] is not read when it does not exist. Either way an
    // explicit empty register is written.
    if (psIn->uDestCount > 1 && psIn->asDest[1].uType != QLU_REGTYPE_UNUSEDDEST) {
        EncodeDest(psState, psIn, 1, &psDot->DST1_REG);
    } else {
        psDot->DST1_REG.eBank = ISA_REGISTER_BANK_NONE;
        psDot->DST1_REG.uOffset = 0;
    }
    ISA_REGISTER *apsSrc[] = {&psDot->SRC0_REG, &psDot->SRC1_REG, &psDot->SRC2_REG};
    // The operation needs exactly three sources. The equality check also keeps the loop within the
    // array of field addresses, with argument n going to source n.
    QLU_ASSERT(psState, GetArgumentCount(psIn) == sizeof(apsSrc) / sizeof(apsSrc[0]));
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psIn); uArg++)
        EncodeIsaRegister(psState, psIn->asArg[uArg].uType, psIn->asArg[uArg].uNumber,
                          apsSrc[uArg]);
    psDot->MODE = psIn->u.psDot8->uWord;
}

// Entry point that turns one instruction into one hardware record. The opcode alone chooses the
// assembler, and that assembler starts the record, so nothing is written to psHwInst before the
// switch.
void AssembleInst(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, INST *psIn, HW_INST *psHwInst)
{
    switch (psIn->eOpcode) {
    case IOPCODE_11:
    case IIDXLOAD:
    case IIDXSTORE:
    case IMOV_MOVUNIT:
    case ILMREAD:
    case ILMWRITE:
    case IOPCODE_87:
    case IOPCODE_88:
    case IOPCODE_89:
    case IOPCODE_93:
    case IOPCODE_94:
    case IOPCODE_95:
    case IPCK:
    case IMOVHW:
    case IPROGPACK:
    case IMOVTOEMC:
    case IMOVFROMEMC:
        AssembleConvInst(psState, psIn, psHwInst);
        break;
    case ILOADIMM:
    case ILOAD_PHAS_OFFSET:
    case IPHAS:
    case IOPCODE_141:
    case IOPCODE_142:
    case ICALL:
    case IOPCODE_144:
    case IOPCODE_145:
    case INOP:
    case IEND:
    case IOLCHK:
    case IMUTEX_LOCK:
    case IMUTEX_RELEASE:
    case IOPCODE_218:
        // This group alone receives the layout state.
        AssembleCtrlInst(psState, psLayout, psIn, psHwInst);
        break;
    case ILD:
    case ILDFLAT:
    case IOPCODE_86:
    case IST:
    case ISTFLAT:
    case ISTFLATGLOBAL:
    case ISTTILED:
    case IST_TEXEL:
    case IFENCE:
    case IIDF:
    case IMEMATOM:
    case IOPCODE_216:
    case ISMP:
    case ISMPBIAS:
    case ISMPREPLACE:
    case ISMPGRAD:
    case ITEXELADDR:
    case ILMATOM:
    case ILMATOM_BARRIER:
        AssembleMemInst(psState, psIn, psHwInst);
        break;
    case ICLEAREMC:
    case ICNDST:
    case ICNDEF:
    case ICNDSM:
    case ICNDLT:
    case ICNDEND:
    case ICNDLPCSWITCH:
    case ICNDSTSWITCH:
    case ICNDSMSWITCH:
    case ICNDENDSWITCH:
    case ICNDSTLOOP:
    case ICNDEFLOOP:
    case ICNDENDFUNC:
    case ICNDSMDISCARD:
    case ICNDSMDISCARD_INIT:
    case IOPCODE_219:
    case IOPCODE_220:
        AssembleCndInst(psState, psIn, psHwInst);
        break;
    case IMOV:
    case ISELECT_FIRST_VALID:
    case IBROADCAST:
    case IMOVUNIFORM:
    case IMOVSPECIAL2:
        // These opcodes share one move encoding. AssembleMove still tells them apart: IBROADCAST
        // for its condition, IMOVSPECIAL2 for its extra argument and IMOV for narrowing to live
        // halves.
        AssembleMove(psState, psIn, psHwInst);
        break;
    case IFMUL2:
    case IFADD:
    case IFMUL:
    case IFMAD:
    case IFFRC:
    case IFDSX:
    case IFDSY:
    case IFDSX_FINE:
    case IFDSY_FINE:
    case IQUADXOR1:
    case IQUADXOR2:
        AssembleFloatArith(psState, psIn, psHwInst);
        break;
    case IFMOV:
    case IFSAT01:
        AssembleFloatMove(psState, psIn, psHwInst);
        break;
    case IFCOMP:
        AssembleFloatCompare(psState, psIn, psHwInst);
        break;
    case IMOVC_PRED:
        AssembleSelectByPredicate(psState, psIn, psHwInst);
        break;
    case IMOVPRED:
        AssembleMovPred(psState, psIn, psHwInst);
        break;
    case IFOP:
        AssembleFOP(psState, psIn, psHwInst);
        break;
    case IPCKF16F32:
        AssemblePackF16F32(psState, psIn, psHwInst);
        break;
    case IUDOT8:
        AssembleDot8(psState, psIn, psHwInst);
        break;
    case IFRCP:
    case IFRSQ:
    case IFLOG:
    case IFLOG_HP:
    case IFEXP:
    case IFSQRT:
    case IFGCMP:
    case IFGDCMP:
    case IFSIN:
    case IFCOS:
    case IFATAN_HP:
        AssembleTrans(psState, psIn, psHwInst);
        break;
    case IUMOV8:
    case IUADD8:
    case IUMUL8:
    case IUMAD8:
    case IIMOV8:
    case IIADD8:
    case IIMUL8:
    case IIMAD8:
    case IUMOV16:
    case IUADD16:
    case IUMUL16:
    case IUMAD16:
    case IIMOV16:
    case IIADD16:
    case IIMUL16:
    case IIMAD16:
    case IUMIN8:
    case IUMIN16:
    case IUMIN32:
    case IIMIN8:
    case IIMIN16:
    case IIMIN32:
    case IUMAX8:
    case IUMAX16:
    case IUMAX32:
    case IIMAX8:
    case IIMAX16:
    case IIMAX32:
    case IMOVC_I8:
    case IMOVC_U8:
    case IMOVC_I32:
    case IMOVC_U32:
    case IMOVC_I16:
    case IMOVC_U16:
    case IADD64:
    case IUADD6432:
    case ISADD6432:
    case IUMOV32:
    case IUADD32:
    case IUMUL32:
    case IUMAD32:
    case IIMOV32:
    case IIADD32:
    case IIMUL32:
    case IIMAD32:
    case IMOV64:
    case IUMADD64:
    case ISMADD64:
    case IUCOMPMASK8:
    case IUCOMPMASK16:
    case IUCOMPMASK32:
    case IUCOMP64:
    case IOPCODE_225:
    case IICOMPMASK8:
    case IICOMPMASK16:
    case IICOMPMASK32:
    case IICOMP64:
    case IOPCODE_230:
    case IUCOMP8:
    case IUCOMP16:
    case IUCOMP32:
    case IUCOMP64_PRED:
    case IICOMP8:
    case IICOMP16:
    case IICOMP32:
    case IICOMP64_PRED:
    case IINTHW:
    case IPCKU8F16:
    case IUNORM8_TO_F16:
        AssembleIntInst(psState, psIn, psHwInst);
        break;
    case IAND:
    case IXOR:
    case IOR:
    case INAND:
    case INOR:
    case IXNOR:
    case INOT:
    case ISHL:
    case ISHR:
    case IASR:
    case IASR16:
    case IASR8:
    case IASRMLB:
    case IROL32:
    case IROL8:
    case IROL16:
    case ICPS:
    case IBITINTERLEAVE:
    case IREV:
    case IUBFE:
    case IIBFE:
    case IBFI:
    case IOPCODE_140:
    case ILASTSETBIT_FROM_MSB:
    case ILASTSETBIT_S:
    case ILASTSETBIT:
    case ICOUNTBITS:
    case IELEMMOV:
    case IPREDCOMBINE:
    case IMOV_BIT:
    case IOPCODE_24:
    case IGROUPBITWISE:
        AssembleBitInst(psState, psIn, psHwInst);
        break;
    case IEMIT:
    case IUVSW_WRITE:
    case ITESSW:
        AssembleVertexFeedbackInst(psState, psIn, psHwInst);
        break;
    case IPOUTWRITE:
    case IPSB_BLEND:
    case IOPCODE_3:
    case IISPFEEDBACK:
    case IISPCFB:
    case IISP_READ_STENCIL:
    case IISP_READ_DEPTH:
    case IFITERATION:
    case IFITERATIONP:
        AssemblePixelInst(psState, psIn, psHwInst);
        break;
    default: {
        /* Opcodes earlier passes replace, and the families this assembler does not build yet. */
        char acMessage[64];
        // The longest text fits the buffer: 47 characters around a number of at most 10 digits,
        // plus the terminator, make 58 of 64 bytes. The bounded print would cut a longer message
        // instead of overrunning.
        snprintf(acMessage, sizeof(acMessage), "the assembler has no emitter for this opcode (%u)",
                 (unsigned)psIn->eOpcode);
        // Ending the compile keeps an unhandled opcode from leaving a record that was never filled
        // in.
        QLU_ABORT(psState, UF_ERR_INTERNAL, acMessage);
    }
    }
}
