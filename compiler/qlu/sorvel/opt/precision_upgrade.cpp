/*
 * Precision upgrade.
 *
 * The input marks arithmetic that may run at half precision with INST_LOWP.
 * Some formulas are known to go wrong that way: the fraction of a large
 * multiple of an exponential, lengths and distances in vertex shaders, the
 * sign function, small quotients and the maximum of three inputs. Each is
 * recognised by its instruction shape, and the instructions that must stay
 * exact lose the flag. Nothing is added, removed or rewritten.
 */
#include "opt/precision_upgrade.h"

#include <cmath>
#include <cstring>

#include "compiler_state.h"
#include "inst.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "opt/optpasses.h"
#include "usedef.h"

namespace {

/* Float bits of the constants the patterns look for. */
constexpr uint32_t FLOAT_ONE = 0x3F800000u;
constexpr uint32_t FLOAT_MINUS_ONE = 0xBF800000u;
constexpr uint32_t FLOAT_FOUR = 0x40800000u;
/* Below this, the fraction of exp(x) times a constant keeps enough bits at half precision. */
constexpr float EXP_FRACTION_MIN_SCALE = 1300.0f;

bool HasLowp(const INST *psInst)
{
    return GetBit(psInst->auFlag, INST_LOWP);
}

void ClearLowp(INST *psInst)
{
    SetBit(psInst->auFlag, INST_LOWP, false);
}

// Accepts NULL, so the results of Def and SingleUser can be passed straight in; a missing
// definition or reader counts as a mismatch.
bool IsOpcode(const INST *psInst, uint32_t eOpcode)
{
    return psInst != NULL && psInst->eOpcode == eOpcode;
}

/* The definition of source uSrc with a predicate compatible with psInst's. */
INST *Def(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc)
{
    const ARG *psArg = &psInst->asArg[uSrc];
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return NULL;
    return GetArgDefInstSamePredicate(psState, psInst, psArg, NULL);
}

/* The only reader of psInst's result, with a compatible predicate. */
INST *SingleUser(COMPILER_STATE *psState, INST *psInst, uint32_t *puSrcIdx)
{
    // With several results, one reader of result 0 would say nothing about who reads the others,
    // so such an instruction is refused.
    if (psInst->uDestCount != 1 || psInst->asDest[0].uType != QLU_REGTYPE_TEMP)
        return NULL;
    return GetSingleUseSrcInstSamePredicate(psState, psInst, &psInst->asDest[0], puSrcIdx);
}

/* The fixed register that defines a temporary, if that is its definition. */
const FIXED_REG *DefiningFixedReg(COMPILER_STATE *psState, const ARG *psArg)
{
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return NULL;
    const USEDEF *psDef =
        UseDefChainDefinition(UseDefGetChain(psState, psArg->uType, psArg->uNumber));
    // A temporary written by an instruction also has a definition, but of another type; reading
    // u.psFixedReg is valid for DEF_TYPE_FIXEDREG alone.
    if (psDef == NULL || psDef->eType != DEF_TYPE_FIXEDREG)
        return NULL;
    return psDef->u.psFixedReg;
}

bool IsUniformInput(COMPILER_STATE *psState, const ARG *psArg)
{
    /* Constant ranges are the arrays that hold uniforms. */
    if (psArg->uType == QLU_REGTYPE_REGARRAY)
        return psState->apsVecArrayReg[psArg->uNumber]->eArrayType == ARRAY_TYPE_CONST_RANGE;
    // Outside arrays, a uniform is a temporary whose definition is a fixed register of the
    // secondary program.
    const FIXED_REG *psFixedReg = DefiningFixedReg(psState, psArg);
    return psFixedReg != NULL && psFixedReg->eProgram == PROGRAM_SECONDARY;
}

bool IsVertexInput(COMPILER_STATE *psState, const ARG *psArg)
{
    const FIXED_REG *psFixedReg = DefiningFixedReg(psState, psArg);
    return psFixedReg != NULL && psFixedReg->eProgram == PROGRAM_MAIN &&
           psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT &&
           psFixedReg->sPReg.uType == QLU_REGTYPE_VERTEX_INPUT;
}

bool IsImmediate(COMPILER_STATE *psState, const ARG *psArg, uint32_t uValue)
{
    return IsImmediateSrcOfValue(psState, psArg, uValue);
}

bool IsShaderType(COMPILER_STATE *psState, uint32_t eShaderType)
{
    return psState->psSAOffsets->eShaderType == eShaderType;
}

void CheckOpcode(COMPILER_STATE *psState, const INST *psInst, uint32_t eOpcode)
{
    QLU_ASSERT(psState, psInst->eOpcode == eOpcode);
}

void InstWorkList_Start(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList)
{
    // INST_INWORKLIST is one flag per instruction and does not say which list holds it, so two
    // lists must not be active together. Pair each start with InstWorkList_End, or this assertion
    // fires at the next start.
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) == 0);
    psState->uFlags2 |= QLU_FLAGS2_WORK_LIST_ACTIVE;
    psWorkList->psHead = NULL;
    psWorkList->psTail = NULL;
}

INST *InstWorkList_Take(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList)
{
    INST *psInst = psWorkList->psHead;
    if (psInst == NULL)
        return NULL;
    IntrusiveListRemove(psWorkList->psHead, psWorkList->psTail, psInst, &INST::sWorkListLink);
    QLU_ASSERT(psState, GetBit(psInst->auFlag, INST_INWORKLIST));
    // Once the mark is gone the instruction can be queued again, which happens when a later step
    // of the walk reaches it through another of its sources.
    SetBit(psInst->auFlag, INST_INWORKLIST, false);
    return psInst;
}

/* rsq(a*a + (b*b + c*c)): the multiply-adds and the multiply of a 3-vector dot product. */
bool MatchRsqLength(COMPILER_STATE *psState, INST *psRsqInst, INST **ppsMad1, INST **ppsMad2,
                    INST **ppsMul)
{
    CheckOpcode(psState, psRsqInst, IFRSQ);
    INST *psMad1 = Def(psState, psRsqInst, 0);
    // Equal sources 0 and 1 make the product a square. Source 2, the addend, leads to the next
    // term, so the chain is followed from a*a to b*b and then to c*c.
    if (!IsOpcode(psMad1, IFMAD) || !EqualArgs(&psMad1->asArg[0], &psMad1->asArg[1]))
        return false;
    INST *psMad2 = Def(psState, psMad1, 2);
    if (!IsOpcode(psMad2, IFMAD) || !EqualArgs(&psMad2->asArg[0], &psMad2->asArg[1]))
        return false;
    INST *psMul = Def(psState, psMad2, 2);
    if (!IsOpcode(psMul, IFMUL) || !EqualArgs(&psMul->asArg[0], &psMul->asArg[1]))
        return false;
    *ppsMad1 = psMad1;
    *ppsMad2 = psMad2;
    *ppsMul = psMul;
    // The three outputs are written on a full match alone, so callers may read them only after
    // true. Flags and other readers of the matched instructions are not examined here.
    return true;
}

// Matches frc(exp(x) * constant), walking forward from the exponential through single readers. The
// multiply and the fraction lose the flag; the exponential keeps its own.
bool PrecisionUpgrade_ExpFraction(COMPILER_STATE *psState, INST *psInst)
{
    CheckOpcode(psState, psInst, IFEXP);
    uint32_t uSrc;
    INST *psMul = SingleUser(psState, psInst, &uSrc);
    // The order of these tests matters: uSrc has a value only when a reader was found, and uSrc
    // must be 0 or 1 before 1 - uSrc is used as the index of the other multiplicand.
    if (!IsOpcode(psMul, IFMUL) || !HasLowp(psMul) || uSrc > 1)
        return false;
    uint32_t uScale;
    if (!IsImmediateSrc(psState, &psMul->asArg[1 - uSrc], &uScale))
        return false;
    float fScale;
    std::memcpy(&fScale, &uScale, sizeof(fScale));
    // The magnitude is compared, so -2000 matches and 1299 does not, while 1300 itself does.
    // Writing the test as a negated >= also turns a NaN constant away, because a comparison with
    // NaN is false.
    if (!(std::fabs(fScale) >= EXP_FRACTION_MIN_SCALE))
        return false;
    INST *psFrc = SingleUser(psState, psMul, NULL);
    if (!IsOpcode(psFrc, IFFRC))
        return false;
    ClearLowp(psMul);
    ClearLowp(psFrc);
    return true;
}

// Matches iterated * (uniform * rcp(y)), with the operands of both multiplies in either order. The
// outer multiply loses the flag; the inner one and the reciprocal are left as they are.
bool PrecisionUpgrade_MulIterated(COMPILER_STATE *psState, INST *psInst)
{
    CheckOpcode(psState, psInst, IFMUL);
    if (!HasLowp(psInst))
        return false;
    INST *apsDef[2] = {Def(psState, psInst, 0), Def(psState, psInst, 1)};
    // uIter is the source tried as the iterated value, which makes 1 - uIter the source that has
    // to be the inner multiply. The loop below does the same for the uniform and the reciprocal.
    for (uint32_t uIter = 0; uIter < 2; uIter++) {
        INST *psMul = apsDef[1 - uIter];
        if (!IsOpcode(apsDef[uIter], IFITERATIONP) || !IsOpcode(psMul, IFMUL))
            continue;
        for (uint32_t uUniform = 0; uUniform < 2; uUniform++) {
            if (IsUniformInput(psState, &psMul->asArg[uUniform]) &&
                IsOpcode(Def(psState, psMul, 1 - uUniform), IFRCP)) {
                ClearLowp(psInst);
                return true;
            }
        }
    }
    return false;
}

// Matches rcp(rsq(a*a + b*b + c*c)), which is the length of a 3-vector, in vertex shaders. The
// reciprocal must carry the flag for the match, but the instructions cleared are the four that
// feed it.
bool PrecisionUpgrade_RcpLength(COMPILER_STATE *psState, INST *psInst)
{
    CheckOpcode(psState, psInst, IFRCP);
    if (!IsShaderType(psState, QLU_SHADERTYPE_VERTEX) || !HasLowp(psInst))
        return false;
    INST *psRsq = Def(psState, psInst, 0);
    INST *psMad1, *psMad2, *psMul;
    if (!IsOpcode(psRsq, IFRSQ) || !MatchRsqLength(psState, psRsq, &psMad1, &psMad2, &psMul))
        return false;
    ClearLowp(psRsq);
    ClearLowp(psMad1);
    ClearLowp(psMad2);
    ClearLowp(psMul);
    return true;
}

// Matches p * (q * rcp((r * k) * (k * (4 * y)))), where k is the shared operand found by
// EqualArgs. Operand positions are fixed: with the two multiplicands of one of these steps
// swapped, the shape is not recognised.
bool PrecisionUpgrade_MulRcpQuotient(COMPILER_STATE *psState, INST *psInst)
{
    CheckOpcode(psState, psInst, IFMUL);
    if (!HasLowp(psInst))
        return false;
    INST *psG = Def(psState, psInst, 1);
    if (!IsOpcode(psG, IFMUL))
        return false;
    INST *psF = Def(psState, psG, 1);
    if (!IsOpcode(psF, IFRCP))
        return false;
    INST *psE = Def(psState, psF, 0);
    if (!IsOpcode(psE, IFMUL))
        return false;
    INST *psD = Def(psState, psE, 0);
    INST *psC = Def(psState, psE, 1);
    if (!IsOpcode(psD, IFMUL) || !IsOpcode(psC, IFMUL) ||
        !EqualArgs(&psC->asArg[0], &psD->asArg[1]))
        return false;
    INST *psB = Def(psState, psC, 1);
    if (!IsOpcode(psB, IFMUL) || !IsImmediate(psState, &psB->asArg[0], FLOAT_FOUR))
        return false;
    // The reciprocal and the two multiplies after it lose the flag. The multiplies that build the
    // denominator keep theirs.
    ClearLowp(psF);
    ClearLowp(psG);
    ClearLowp(psInst);
    return true;
}

// Matches the reciprocal of a distance, rsq over the squares of three differences, in vertex
// shaders. Unlike most handlers here it does not ask whether the flag is set, since clearing a
// clear flag changes nothing.
bool PrecisionUpgrade_RsqDistance(COMPILER_STATE *psState, INST *psInst)
{
    CheckOpcode(psState, psInst, IFRSQ);
    if (!IsShaderType(psState, QLU_SHADERTYPE_VERTEX))
        return false;
    INST *apsDot[3];
    if (!MatchRsqLength(psState, psInst, &apsDot[0], &apsDot[1], &apsDot[2]))
        return false;
    // Each squared term has to be an addition of a uniform and a negated second source, that is
    // uniform - v. The three terms are checked before the first flag is cleared, so a partial
    // match leaves the program unchanged.
    for (INST *psTerm : apsDot) {
        INST *psDiff = Def(psState, psTerm, 0);
        if (!IsOpcode(psDiff, IFADD) || !IsUniformInput(psState, &psDiff->asArg[0]) ||
            !GetSourceNegate(psState, psDiff, 1))
            return false;
    }
    ClearLowp(psInst);
    for (INST *psTerm : apsDot)
        ClearLowp(psTerm);
    return true;
}

/* Clears INST_LOWP on the users of psArg and, when bFollow, on everything their results reach
 * up to selects and PHIs. */
void ClearLowpOnUsers(COMPILER_STATE *psState, const ARG *psArg, bool bFollow)
{
    INST_WORK_LIST sWorkList;
    InstWorkList_Start(psState, &sWorkList);
    InstWorkList_AddRegisterUses(psState, &sWorkList, psArg);
    for (INST *psInst; (psInst = InstWorkList_Take(psState, &sWorkList)) != NULL;) {
        ClearLowp(psInst);
        // Selects and PHIs lose the flag themselves but are not followed further. Stopping at PHIs
        // also keeps the walk finite, because in SSA form a value that goes round a loop comes
        // back through a PHI.
        if (!bFollow || psInst->eOpcode == IMOVC || psInst->eOpcode == IPHI)
            continue;
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
            InstWorkList_AddRegisterUses(psState, &sWorkList, &psInst->asDest[uDest]);
    }
    InstWorkList_End(psState, &sWorkList);
}

// The pair computes t = x > 0 ? 1 : x and then x < 0 ? -1 : t. For x = 5 this gives 1 and 1, for x
// = -3 it gives -3 and -1, and for x = 0 it stays 0.
bool PrecisionUpgrade_Sign(COMPILER_STATE *psState, INST *psInst)
{
    CheckOpcode(psState, psInst, IMOVC);
    const ARG *psX = &psInst->asArg[0];
    if (!HasLowp(psInst) || GetInstTestType(psState, psInst) != TEST_TYPE_GT ||
        psX->uType != QLU_REGTYPE_TEMP || !IsImmediate(psState, &psInst->asArg[1], 0) ||
        !IsImmediate(psState, &psInst->asArg[2], FLOAT_ONE) || !EqualArgs(&psInst->asArg[3], psX))
        return false;
    INST *psL = SingleUser(psState, psInst, NULL);
    if (!IsOpcode(psL, IMOVC) || !HasLowp(psL) || GetInstTestType(psState, psL) != TEST_TYPE_LT ||
        !EqualArgs(&psL->asArg[0], psX) || !IsImmediate(psState, &psL->asArg[1], 0) ||
        !IsImmediate(psState, &psL->asArg[2], FLOAT_MINUS_ONE) ||
        !EqualArgs(&psL->asArg[3], &psInst->asDest[0]))
        return false;

    /* sign(x) beside abs(x): the pair only goes wrong when the absolute value is half too. */
    INST *psAbs = NULL;
    USEDEF_ITERATOR sIter;
    // The search stops at the first move that reads x with the absolute modifier. That move alone
    // decides: if it is not flagged, the pattern is rejected.
    for (RegUseDefIterator_Init(psState, psX, &sIter); sIter.psCurrent != NULL && psAbs == NULL;
         UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        INST *psUser = psUse->eType == USE_TYPE_SRC ? UseDefGetInst(psUse) : NULL;
        if (IsOpcode(psUser, IFMOV) && psUse->uLocation == 0 &&
            GetSourceAbsolute(psState, psUser, 0))
            psAbs = psUser;
    }
    if (psAbs == NULL || !HasLowp(psAbs))
        return false;
    // Both selects and the absolute move read x, so they are cleared here as its users, along with
    // what the move's result reaches. The instruction that produces x keeps its flag.
    ClearLowpOnUsers(psState, psX, true);
    return true;
}

// Matches max(max(a, b), c), starting from the inner maximum. A vertex shader needs a, b and c to
// be vertex inputs, with c as source 1 of the outer maximum; a pixel shader needs a and b to be
// iterated, and c is not looked at.
bool PrecisionUpgrade_MaxChain(COMPILER_STATE *psState, INST *psInst)
{
    CheckOpcode(psState, psInst, IFMAX);
    const bool bVertex = IsShaderType(psState, QLU_SHADERTYPE_VERTEX);
    if (!bVertex && !IsShaderType(psState, QLU_SHADERTYPE_PIXEL))
        return false;
    INST *psN = SingleUser(psState, psInst, NULL);
    if (!IsOpcode(psN, IFMAX))
        return false;
    if (bVertex) {
        if (!IsVertexInput(psState, &psInst->asArg[0]) ||
            !IsVertexInput(psState, &psInst->asArg[1]) || !IsVertexInput(psState, &psN->asArg[1]))
            return false;
    } else if (!IsOpcode(Def(psState, psInst, 0), IFITERATIONP) ||
               !IsOpcode(Def(psState, psInst, 1), IFITERATIONP)) {
        return false;
    }
    if (!HasLowp(psInst) || !HasLowp(psN))
        return false;
    ClearLowp(psInst);
    ClearLowp(psN);
    // The direct readers of the final maximum lose the flag too, but the walk ends with them
    // because bFollow is false.
    ClearLowpOnUsers(psState, &psN->asDest[0], false);
    return true;
}

typedef bool (*PFN_PRECISION_UPGRADE)(COMPILER_STATE *psState, INST *psInst);

struct PRECISION_UPGRADE_ROW {
    uint32_t eOpcode;
    PFN_PRECISION_UPGRADE pfnHandler;
};

// LowerPrecision makes one walk per row in this order, so a handler sees the flags cleared by
// earlier rows. A multiply cleared by PrecisionUpgrade_MulIterated, for example, is no longer a
// candidate for PrecisionUpgrade_MulRcpQuotient.
const PRECISION_UPGRADE_ROW g_asPrecisionUpgrades[] = {
    {.eOpcode = IFEXP, .pfnHandler = PrecisionUpgrade_ExpFraction},
    {.eOpcode = IFMUL, .pfnHandler = PrecisionUpgrade_MulIterated},
    {.eOpcode = IFRCP, .pfnHandler = PrecisionUpgrade_RcpLength},
    {.eOpcode = IFMUL, .pfnHandler = PrecisionUpgrade_MulRcpQuotient},
    {.eOpcode = IFRSQ, .pfnHandler = PrecisionUpgrade_RsqDistance},
    {.eOpcode = IMOVC, .pfnHandler = PrecisionUpgrade_Sign},
    {.eOpcode = IFMAX, .pfnHandler = PrecisionUpgrade_MaxChain},
};

void RunPrecisionUpgrade(COMPILER_STATE *psState, INST *psInst, void *pvRow)
{
    static_cast<const PRECISION_UPGRADE_ROW *>(pvRow)->pfnHandler(psState, psInst);
}

} // namespace

void InstWorkList_AddRegisterUses(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList,
                                  const ARG *psArg)
{
    USEDEF_ITERATOR sIter;
    for (RegUseDefIterator_Init(psState, psArg, &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        // Definitions share the chain with uses, so the kinds that mean reading are picked out by
        // type.
        if (psUse->eType != USE_TYPE_SRC && psUse->eType != USE_TYPE_OLDDEST &&
            psUse->eType != USE_TYPE_PREDICATE)
            continue;
        INST *psUser = UseDefGetInst(psUse);
        // An instruction that reads the register in two sources appears twice in the chain; the
        // mark keeps it from being queued a second time.
        if (!GetBit(psUser->auFlag, INST_INWORKLIST))
            AppendToInstWorkList(psState, psWorkList, psUser);
    }
}

void InstWorkList_End(COMPILER_STATE *psState, INST_WORK_LIST *psWorkList)
{
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE) != 0);
    // Draining clears the marks of the instructions still queued. A mark left behind would make
    // InstWorkList_AddRegisterUses skip that instruction in later walks.
    psState->uFlags2 &= ~QLU_FLAGS2_WORK_LIST_ACTIVE;
    while (InstWorkList_Take(psState, psWorkList) != NULL) {
    }
}

void LowerPrecision(COMPILER_STATE *psState)
{
    // The callback takes a plain void pointer, hence the cast; RunPrecisionUpgrade turns it back
    // into a pointer to const, so the table is not written.
    for (const PRECISION_UPGRADE_ROW &sRow : g_asPrecisionUpgrades)
        ForEachInstWithOpcode(psState, sRow.eOpcode, RunPrecisionUpgrade,
                              const_cast<PRECISION_UPGRADE_ROW *>(&sRow));
}
