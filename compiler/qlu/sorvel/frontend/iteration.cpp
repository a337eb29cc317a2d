/*
 * The pixel shader's inputs: the varyings and special values it reads
 * through the plane equations (A, B and C of A·x + B·y + C) that the
 * hardware places in coefficient registers, one set of three registers per
 * scalar input. Inputs are created while the program is converted, each
 * bound first to ordinary temporaries; once the program is optimised the
 * sets nothing reads are dropped, and at the end of the pipeline every
 * input gets its hardware coefficient registers and every use of its
 * temporaries is rewritten into one hardware coefficient register array.
 */
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "dwarf/dbgdata.h"
#include "frontend/icvt.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/f16replace.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "regalloc/regalloc.h"
#include "usedef.h"

namespace {

// Called at the start of the passes that go straight to sShader.psPS.
void CheckPixelShader(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
}

// The record must be on no list, since both of its links are overwritten. uNrPixelShaderInputs is
// not touched: callers count for themselves, because some of them put back a record that is
// counted elsewhere.
void AppendInput(PIXELSHADER_STATE *psPS, PIXELSHADER_INPUT *psInput)
{
    psInput->psNext = NULL;
    psInput->psPrev = psPS->psLastInput;
    if (psPS->psLastInput != NULL)
        psPS->psLastInput->psNext = psInput;
    else
        psPS->psFirstInput = psInput;
    psPS->psLastInput = psInput;
}

// A missing neighbour means the record was at that end, so the list's own first or last pointer
// moves instead. As with AppendInput, the count is left alone.
void UnlinkInput(PIXELSHADER_STATE *psPS, PIXELSHADER_INPUT *psInput)
{
    if (psInput->psPrev != NULL)
        psInput->psPrev->psNext = psInput->psNext;
    else
        psPS->psFirstInput = psInput->psNext;
    if (psInput->psNext != NULL)
        psInput->psNext->psPrev = psInput->psPrev;
    else
        psPS->psLastInput = psInput->psPrev;
    // Cleared links leave the record ready to be appended again.
    psInput->psPrev = psInput->psNext = NULL;
}

// The binding has a coefficient register on its hardware side, unnumbered until
// AssignCoefficientRegisters, and temporaries on its program side. The caller still has to fill
// auVRegNum and enter a definition for each register.
FIXED_REG *NewCoefficientFixedReg(COMPILER_STATE *psState, uint32_t uSetCount)
{
    FIXED_REG *psFixedReg =
        AddFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_COEFFICIENT,
                    QLU_UNDEF, COEFFICIENT_SET_SIZE * uSetCount);
    psFixedReg->uVRegType = QLU_REGTYPE_TEMP;
    return psFixedReg;
}

// The size is worked out again from uArrayLengthInCoeffSets, so the length must still be the one
// the list was allocated with.
void FreeElementList(COMPILER_STATE *psState, PIXELSHADER_TC_ARRAY *psTCArray)
{
    if (psTCArray->apsArrayElements != NULL)
        PoolFree(psState, &psTCArray->apsArrayElements,
                 psTCArray->uArrayLengthInCoeffSets * (uint32_t)sizeof(PIXELSHADER_INPUT *));
}

/* Whether the register array is only ever read at constant offsets by the
 * iterations and indexed loads that read input arrays. */
bool ArrayHasOnlyStaticIndices(COMPILER_STATE *psState, uint32_t uArrayIdx)
{
    const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArrayIdx];
    for (USEDEF *psUse = UseDefChainFirst(&psArray->sVRegister.sUseDefChain); psUse != NULL;
         psUse = UseDefChainNext(psUse)) {
        // Only reads matter here; definitions and other records on the chain are passed over.
        if (psUse->eType != USE_TYPE_SRC)
            continue;
        const INST *psInst = psUse->u.psInst;
        uint32_t uIndexArg;
        if ((psInst->eOpcode == IFITERATION || psInst->eOpcode == IFITERATIONP) &&
            psUse->uLocation == FITERATION_COEFF_ARG_START)
            uIndexArg = FITERATION_INDEX_ARG;
        else if (psInst->eOpcode == IIDXLOAD && psUse->uLocation == 0)
            uIndexArg = 1;
        else
            continue;
        // An unused index source means the offset in the array argument is the whole address. One
        // reader with a real index is enough to keep the array.
        if (psInst->asArg[uIndexArg].uType != QLU_REGTYPE_UNUSEDSOURCE)
            return false;
    }
    return true;
}

/* An array read only at constant offsets becomes plain inputs. Arrays read
 * with a dynamic index keep every set (their narrowing is not done), and so
 * do the point-sprite coordinates (InputArrayMayDissolve). */
void DissolveStaticInputArrays(COMPILER_STATE *psState)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    for (uint32_t uRow = 0; uRow < psPS->uTCArrayCount; uRow++) {
        PIXELSHADER_TC_ARRAY *psTCArray = &psPS->asTCArray[uRow];
        // A dissolved row stays in the table with its array index undefined, so passes over the
        // table have to skip it.
        if (psTCArray->uRegArrayIdx == QLU_UNDEF)
            continue;
        QLU_ASSERT(psState, psTCArray->uRegArrayIdx < psState->uNumVecArrayRegs);
        if (!InputArrayMayDissolve(psTCArray) ||
            !ArrayHasOnlyStaticIndices(psState, psTCArray->uRegArrayIdx))
            continue;
        // The conversion comes first because it needs the array's index, which
        // ReleaseDissolvedInputArray clears.
        ConvertRegisterArrayToSSA(psState, psTCArray->uRegArrayIdx);
        ReleaseDissolvedInputArray(psState, psTCArray);
    }
}

/* One new input for the sets [uFirstSet, uFirstSet + uSetCount) of psOld,
 * whose registers move to it. Their definitions are entered once the old
 * binding is gone. */
PIXELSHADER_INPUT *SplitOffSets(COMPILER_STATE *psState, const PIXELSHADER_INPUT *psOld,
                                uint32_t uFirstSet, uint32_t uSetCount)
{
    // Taking sets [2, 4) of an input at varying 5 gives an input at varying 7 with two sets, whose
    // registers 0 to 5 are the old registers 6 to 11.
    PIXELSHADER_INPUT *psNew = (PIXELSHADER_INPUT *)PoolAlloc(psState, sizeof(PIXELSHADER_INPUT));
    *psNew = *psOld;
    psNew->uVarying = psOld->uVarying + uFirstSet;
    psNew->uNumSets = uSetCount;
    // The structure copy above also copied the pointer to the old binding. It must be replaced,
    // because SplitPlainInput frees that binding with the old input.
    psNew->psFixedReg = NewCoefficientFixedReg(psState, uSetCount);
    for (uint32_t uReg = 0; uReg < COEFFICIENT_SET_SIZE * uSetCount; uReg++)
        psNew->psFixedReg->auVRegNum[uReg] =
            psOld->psFixedReg->auVRegNum[COEFFICIENT_SET_SIZE * uFirstSet + uReg];
    // Debug locations follow the registers, using the same offset and length as the copy above.
    if (psState->psDwarfState != NULL)
        MoveFixedRegDebugLocations(psState, psOld->psFixedReg, psNew->psFixedReg,
                                   COEFFICIENT_SET_SIZE * uFirstSet,
                                   COEFFICIENT_SET_SIZE * uSetCount);
    // Appending also overwrites the list links copied from the old record.
    AppendInput(psState->sShader.psPS, psNew);
    psState->sShader.psPS->uNrPixelShaderInputs++;
    return psNew;
}

/* Replaces a plain input by one input per run of sets that something reads. */
void SplitPlainInput(COMPILER_STATE *psState, PIXELSHADER_INPUT *psInput)
{
    // If sets 0, 1 and 3 of four are read, the result is two inputs, [0, 2) and [3, 4). If none is
    // read, no input replaces the old one, which is how unread inputs disappear.
    PIXELSHADER_INPUT *apsNew[64];
    uint32_t uNewCount = 0;
    uint32_t uSetCount = psInput->uNumSets;
    for (uint32_t uSet = 0; uSet < uSetCount;) {
        if (!IsCoeffSetUsed(psState, psInput->psFixedReg, uSet)) {
            uSet++;
            continue;
        }
        // uEnd is the first set after the run, and the scan resumes there, so each set lands in
        // one new input at most.
        uint32_t uEnd = uSet + 1;
        while (uEnd < uSetCount && IsCoeffSetUsed(psState, psInput->psFixedReg, uEnd))
            uEnd++;
        // The bound is on separate runs, not on sets: a long input that is read throughout takes
        // one entry.
        QLU_ASSERT(psState, uNewCount < sizeof(apsNew) / sizeof(apsNew[0]));
        apsNew[uNewCount++] = SplitOffSets(psState, psInput, uSet, uEnd - uSet);
        uSet = uEnd;
    }
    // Freeing has to come between the two loops: the new bindings name the same temporaries, and
    // their definitions can be entered only after the old ones have gone. The input count is not
    // lowered here, since CompactPixelShaderInputs restarted it at 0 and did not count this
    // record.
    FreePixelShaderInput(psState, psInput);
    for (uint32_t uNew = 0; uNew < uNewCount; uNew++) {
        FIXED_REG *psNew = apsNew[uNew]->psFixedReg;
        for (uint32_t uReg = 0; uReg < psNew->uConsecutiveRegsCount; uReg++)
            UseDefAddFixedRegDef(psState, psNew, uReg);
        /* The group nodes named the old binding, which took its name back from them; the hardware
         * type of the registers is read through the nodes, and an unbound node would let an ALU
         * slot read a coefficient. */
        if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0)
            AddFixedRegGroups(psState, psNew);
    }
}

// A binding that already has a number has been visited before, and numbering it again would waste
// three registers and move it.
void CheckUnnumberedCoefficient(COMPILER_STATE *psState, const FIXED_REG *psFixedReg)
{
    QLU_ASSERT(psState, psFixedReg->sPReg.uType == QLU_REGTYPE_COEFFICIENT);
    QLU_ASSERT(psState, psFixedReg->sPReg.uNumber == QLU_UNDEF);
}

/* Numbers the inputs tied together by the register group that psInput's
 * first register heads, in chain order. */
void NumberGroupedInputs(COMPILER_STATE *psState, const PIXELSHADER_INPUT *psInput,
                         uint32_t *puNext)
{
    // Two inputs tied in one group, starting with *puNext at 6, get registers 6 to 8 and 9 to 11,
    // and *puNext ends at 12. An input tied to no other is simply a chain of three registers.
    FIXED_REG *psInputReg = psInput->psFixedReg;
    QLU_ASSERT(psState, psInputReg->sPReg.uType == QLU_REGTYPE_COEFFICIENT);
    QLU_ASSERT(psState, psInputReg->uVRegType == QLU_REGTYPE_TEMP);
    QLU_ASSERT(psState, psInputReg->uConsecutiveRegsCount == COEFFICIENT_SET_SIZE);
    REGISTER_GROUP *psFirstGroup = FindRegisterGroup(psState, psInputReg->auVRegNum[0]);
    QLU_ASSERT(psState, psFirstGroup != NULL);
    // An input in the middle of a chain is left for the visit to the chain's head, which numbers
    // all of them in order. Every input can therefore be passed in, in any order.
    if (psFirstGroup->psPrev != NULL)
        return;
    // The loop has no step of its own: the inner loop moves on by one node for each register of
    // the set.
    for (REGISTER_GROUP *psGroup = psFirstGroup; psGroup != NULL;) {
        USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, psGroup->uRegister);
        USEDEF *psDef = psChain->psDef;
        // Each round must begin at the first register of a binding. A chain that entered a set in
        // the middle would give its registers numbers out of step with the hardware set.
        QLU_ASSERT(psState,
                   psDef != NULL && psDef->eType == DEF_TYPE_FIXEDREG && psDef->uLocation == 0);
        FIXED_REG *psFixedReg = psDef->u.psFixedReg;
        QLU_ASSERT(psState, psFixedReg->uConsecutiveRegsCount == COEFFICIENT_SET_SIZE);
        CheckUnnumberedCoefficient(psState, psFixedReg);
        /* Through the setter: the program's bindings are kept ordered by their number. */
        SetFixedRegPReg(psState, psFixedReg, psFixedReg->sPReg.uType, *puNext);
        // This confirms that the chain holds the three registers of the set next to each other and
        // in order, since one number stands for all of them.
        for (uint32_t uReg = 0; uReg < COEFFICIENT_SET_SIZE; uReg++) {
            QLU_ASSERT(psState, psGroup != NULL);
            QLU_ASSERT(psState, psGroup->uRegister == psFixedReg->auVRegNum[uReg]);
            psGroup = psGroup->psNext;
        }
        *puNext += COEFFICIENT_SET_SIZE;
    }
}

} // namespace

/* The driver loads the point-sprite coordinates as one run of sets from the first coordinate on
 * (the iteration list allows no other start): dissolved into plain inputs, their sets would be
 * numbered apart, each with the register group it falls in. */
bool InputArrayMayDissolve(const PIXELSHADER_TC_ARRAY *psTCArray)
{
    // The length is tested first because element 0 is read next. That element speaks for the whole
    // array, as AddPixelShaderInputArray creates the elements with a single kind.
    return psTCArray->uArrayLengthInCoeffSets == 0 ||
           psTCArray->apsArrayElements[0]->eKind != PIXELSHADER_INPUT_KIND_POINT_SPRITE;
}

// Turns the elements of an array into plain inputs. They stay on the input list; what goes is
// their tie to the array and the row's list of them. The uses of the array must have been
// converted already.
void ReleaseDissolvedInputArray(COMPILER_STATE *psState, PIXELSHADER_TC_ARRAY *psTCArray)
{
    for (uint32_t uElem = 0; uElem < psTCArray->uArrayLengthInCoeffSets; uElem++) {
        PIXELSHADER_INPUT *psCoeffSet = psTCArray->apsArrayElements[uElem];
        QLU_ASSERT(psState, (psCoeffSet->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY) != 0);
        psCoeffSet->uFlags &= ~PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY;
        // An undefined array index is what marks an input as plain for AssignCoefficientRegisters.
        psCoeffSet->psFixedReg->uRegArrayIdx = QLU_UNDEF;
        psCoeffSet->psFixedReg->uRegArrayOffset = QLU_UNDEF;
        /* An array found static only once the registers are grouped (an index that folded to
         * a constant) leaves plain inputs whose registers must still read as coefficients and
         * stay together for their numbering. */
        if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0)
            AddFixedRegGroups(psState, psCoeffSet->psFixedReg);
    }
    // The row itself is kept, so the positions of the other rows do not change.
    psTCArray->uRegArrayIdx = QLU_UNDEF;
    FreeElementList(psState, psTCArray);
}

// Creates an input of one set. With uFirstTemp undefined it takes three new temporaries; otherwise
// it uses the three from uFirstTemp on, which is how array elements come to share the registers of
// their array.
PIXELSHADER_INPUT *AddPixelShaderInput(COMPILER_STATE *psState, uint32_t eKind, uint32_t uVarying,
                                       uint32_t uFirstTemp)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    PIXELSHADER_INPUT *psInput = (PIXELSHADER_INPUT *)PoolAlloc(psState, sizeof(PIXELSHADER_INPUT));
    memset(psInput, 0, sizeof(*psInput));
    psInput->eKind = eKind;
    // The set's position is not known until AssignCoefficientRegisters has numbered the bindings.
    psInput->uCoeffSetIdx = QLU_UNDEF;
    psInput->uVarying = uVarying;
    psInput->uNumSets = 1;
    psInput->psFixedReg = NewCoefficientFixedReg(psState, 1);
    if (uFirstTemp == QLU_UNDEF)
        uFirstTemp = GetNextTempRegisters(psState, COEFFICIENT_SET_SIZE);
    for (uint32_t uReg = 0; uReg < COEFFICIENT_SET_SIZE; uReg++) {
        psInput->psFixedReg->auVRegNum[uReg] = uFirstTemp + uReg;
        // The definition record is what leads from a coefficient back to its binding, as
        // GetIterationInput and NumberGroupedInputs need.
        UseDefAddFixedRegDef(psState, psInput->psFixedReg, uReg);
    }
    AppendInput(psPS, psInput);
    psPS->uNrPixelShaderInputs++;
    return psInput;
}

/* The driver iterates the point-sprite coordinates as one run of sets from the first component on,
 * so a component in the middle that the program does not read still takes its three registers. */
void GroupPointSpriteCoefficientSets(COMPILER_STATE *psState)
{
    // Inputs are first sorted by component, then chained so that the last register of one set is
    // followed by the first of the next. NumberGroupedInputs later turns that chain into
    // consecutive numbers.
    PIXELSHADER_INPUT *apsSets[POINT_SPRITE_SET_COUNT] = {};
    uint32_t uCount = 0;
    for (PIXELSHADER_INPUT *psInput = psState->sShader.psPS->psFirstInput; psInput != NULL;
         psInput = psInput->psNext) {
        if (psInput->eKind != PIXELSHADER_INPUT_KIND_POINT_SPRITE)
            continue;
        QLU_ASSERT(psState, psInput->uVarying < POINT_SPRITE_SET_COUNT);
        // Two inputs for one component would leave one of them outside the chain.
        QLU_ASSERT(psState, apsSets[psInput->uVarying] == NULL);
        apsSets[psInput->uVarying] = psInput;
        // The count reaches up to the highest component present: with components 0 and 2 it is 3,
        // so component 1 is filled in below, while components after the last one are not created.
        if (psInput->uVarying + 1 > uCount)
            uCount = psInput->uVarying + 1;
    }
    REGISTER_GROUP *psPrev = NULL;
    for (uint32_t uComp = 0; uComp < uCount; uComp++) {
        PIXELSHADER_INPUT *psSet = apsSets[uComp];
        if (psSet == NULL) {
            // This appends to the input list, which is harmless here because the walk over that
            // list has finished.
            psSet = AddPixelShaderInput(psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, uComp,
                                        GetNextTempRegisters(psState, COEFFICIENT_SET_SIZE));
            // New registers have no group nodes yet, and the lookup below requires one for each.
            if (psSet->psFixedReg->uVRegType == QLU_REGTYPE_TEMP)
                MakeFixedRegGroups(psState, psSet->psFixedReg, NULL);
        }
        const FIXED_REG *psFixedReg = psSet->psFixedReg;
        QLU_ASSERT(psState, psFixedReg->uConsecutiveRegsCount == COEFFICIENT_SET_SIZE &&
                                psFixedReg->uVRegType == QLU_REGTYPE_TEMP);
        REGISTER_GROUP *psFirst = FindRegisterGroup(psState, psFixedReg->auVRegNum[0]);
        // The node must belong to this binding at offset 0, or the link would join the previous
        // set to something other than the start of this one.
        QLU_ASSERT(psState, psFirst != NULL && psFirst->psFixedReg == psFixedReg &&
                                psFirst->uFixedRegOffset == 0);
        LinkMandatoryNodes(psState, psPrev, psFirst);
        // The next set is tied to the third register of this one; the links within the set are not
        // made here.
        psPrev = FindRegisterGroup(psState, psFixedReg->auVRegNum[COEFFICIENT_SET_SIZE - 1]);
        QLU_ASSERT(psState, psPrev != NULL);
    }
}

// Creates a table row, a register array and one input per set, with the inputs bound to
// consecutive registers of the array. The inputs are on the ordinary list as well, so walks over
// that list meet them too.
PIXELSHADER_TC_ARRAY *AddPixelShaderInputArray(COMPILER_STATE *psState, uint32_t eKind,
                                               uint32_t uFirstVarying, uint32_t uSetCount)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    uint32_t uRow = psPS->uTCArrayCount;
    psPS->asTCArray = (PIXELSHADER_TC_ARRAY *)PoolRealloc(
        psState, psPS->asTCArray, uRow * (uint32_t)sizeof(PIXELSHADER_TC_ARRAY),
        (uRow + 1) * (uint32_t)sizeof(PIXELSHADER_TC_ARRAY));
    psPS->uTCArrayCount++;
    // The row's address is taken after the reallocation, so it points into the current table.
    PIXELSHADER_TC_ARRAY *psTCArray = &psPS->asTCArray[uRow];
    psTCArray->uRegArrayIdx = AddVecArrayReg(psState, ARRAY_TYPE_COEFFICIENTS, 0, QLU_REGTYPE_TEMP,
                                             COEFFICIENT_SET_SIZE * uSetCount);
    psTCArray->uArrayLengthInCoeffSets = uSetCount;
    psTCArray->apsArrayElements =
        (PIXELSHADER_INPUT **)PoolAlloc(psState, uSetCount * (uint32_t)sizeof(PIXELSHADER_INPUT *));
    memset(psTCArray->apsArrayElements, 0, uSetCount * sizeof(PIXELSHADER_INPUT *));
    uint32_t uBase = psState->apsVecArrayReg[psTCArray->uRegArrayIdx]->uBaseReg;
    for (uint32_t uSet = 0; uSet < uSetCount; uSet++) {
        // Set n starts three registers further on for each n: set 2 of an array based at register
        // 40 is bound to 46, 47 and 48.
        PIXELSHADER_INPUT *psInput = AddPixelShaderInput(psState, eKind, uFirstVarying + uSet,
                                                         uBase + COEFFICIENT_SET_SIZE * uSet);
        psInput->psFixedReg->uRegArrayIdx = psTCArray->uRegArrayIdx;
        psInput->psFixedReg->uRegArrayOffset = COEFFICIENT_SET_SIZE * uSet;
        // The flag makes CompactPixelShaderInputs keep the set even if nothing reads it directly,
        // as a dynamic index could reach it.
        psInput->uFlags |= PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY;
        psTCArray->apsArrayElements[uSet] = psInput;
    }
    return psTCArray;
}

// Finds the input behind the first coefficient of an iteration. Temporaries are traced through
// their definition to a binding and then to its owner; array operands are looked up by array and
// offset. It works until AssignCoefficientRegisters replaces both forms.
PIXELSHADER_INPUT *GetIterationInput(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    QLU_ASSERT(psState, FITERATION_COEFF_ARG_START < GetArgumentCount(psInst));
    const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    const ARG *psFirstCoeff = &psInst->asArg[FITERATION_COEFF_ARG_START];
    if (psFirstCoeff->uType == QLU_REGTYPE_TEMP) {
        const USEDEF_CHAIN *psChain =
            UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, psFirstCoeff->uNumber);
        const USEDEF *psDef = NULL;
        // The chain is searched for a fixed-register definition. A missing chain leaves psDef
        // null, which the assertion below catches.
        for (const USEDEF *psRecord = psChain != NULL ? UseDefChainFirst(psChain) : NULL;
             psRecord != NULL && psDef == NULL; psRecord = UseDefChainNext(psRecord))
            if (psRecord->eType == DEF_TYPE_FIXEDREG)
                psDef = psRecord;
        QLU_ASSERT(psState, psDef != NULL && psDef->eType == DEF_TYPE_FIXEDREG);
        const FIXED_REG *psFixedReg = psDef->u.psFixedReg;
        QLU_ASSERT(psState, psFixedReg->uVRegType == QLU_REGTYPE_TEMP);
        // A binding has no pointer back to its input, so the list is searched for the owner.
        for (PIXELSHADER_INPUT *psInput = psPS->psFirstInput; psInput != NULL;
             psInput = psInput->psNext)
            if (psInput->psFixedReg == psFixedReg)
                return psInput;
        QLU_ABORT(psState, UF_ERR_INTERNAL, "the coefficients are bound to no pixel-shader input");
    }
    QLU_ASSERT(psState, psFirstCoeff->uType == QLU_REGTYPE_REGARRAY);
    for (uint32_t uRow = 0; uRow < psPS->uTCArrayCount; uRow++) {
        const PIXELSHADER_TC_ARRAY *psTCArray = &psPS->asTCArray[uRow];
        if (psTCArray->uRegArrayIdx != psFirstCoeff->uNumber)
            continue;
        // The division rounds down, so any of the three coefficients leads to the same set:
        // offsets 6, 7 and 8 all give set 2.
        const uint32_t uSet = psFirstCoeff->uArrayOffset / COEFFICIENT_SET_SIZE;
        QLU_ASSERT(psState, uSet < psTCArray->uArrayLengthInCoeffSets);
        return psTCArray->apsArrayElements[uSet];
    }
    QLU_ABORT(psState, UF_ERR_INTERNAL, "the coefficients are an array of no pixel-shader input");
}

// Returns the existing input for this kind and varying or creates it, so repeated requests share
// one set of coefficients.
PIXELSHADER_INPUT *GetPixelShaderInput(COMPILER_STATE *psState, uint32_t eKind, uint32_t uVarying)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL);
    for (PIXELSHADER_INPUT *psInput = psState->sShader.psPS->psFirstInput; psInput != NULL;
         psInput = psInput->psNext)
        if (psInput->eKind == eKind && psInput->uVarying == uVarying)
            return psInput;
    if (eKind == PIXELSHADER_INPUT_KIND_POINT_SPRITE) {
        // The first request for a point-sprite coordinate creates all of its sets as one array.
        // Later requests for the other components find theirs in the search above.
        PIXELSHADER_TC_ARRAY *psTCArray = AddPixelShaderInputArray(
            psState, PIXELSHADER_INPUT_KIND_POINT_SPRITE, 0, POINT_SPRITE_SET_COUNT);
        QLU_ASSERT(psState, uVarying < psTCArray->uArrayLengthInCoeffSets);
        return psTCArray->apsArrayElements[uVarying];
    }
    return AddPixelShaderInput(psState, eKind, uVarying, QLU_UNDEF);
}

// The binding goes first, while the record still points to it. The input count is not changed, so
// a caller that had counted the input must correct it.
void FreePixelShaderInput(COMPILER_STATE *psState, PIXELSHADER_INPUT *psInput)
{
    FreeFixedReg(psState, psInput->psFixedReg);
    UnlinkInput(psState->sShader.psPS, psInput);
    PoolFree(psState, &psInput, sizeof(PIXELSHADER_INPUT));
}

// This releases the records and tables but not the register bindings the records point to.
void FreePixelShaderInputRecords(COMPILER_STATE *psState)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    while (psPS->psFirstInput != NULL) {
        PIXELSHADER_INPUT *psInput = psPS->psFirstInput;
        UnlinkInput(psPS, psInput);
        PoolFree(psState, &psInput, sizeof(PIXELSHADER_INPUT));
    }
    // The element lists hold pointers to records already freed above. They are released without
    // being followed.
    for (uint32_t uRow = 0; uRow < psPS->uTCArrayCount; uRow++)
        FreeElementList(psState, &psPS->asTCArray[uRow]);
    if (psPS->asTCArray != NULL)
        PoolFree(psState, &psPS->asTCArray,
                 psPS->uTCArrayCount * (uint32_t)sizeof(PIXELSHADER_TC_ARRAY));
    // The counts are cleared last because the row count gives both the loop bound and the size of
    // the table being freed.
    psPS->uTCArrayCount = psPS->uNrPixelShaderInputs = 0;
}

// qsort passes pointers to the array's elements, which are themselves pointers, hence the double
// indirection. The values are compared and not subtracted because they are unsigned: 0 - 1 would
// wrap round.
int CompareInputCoeffSet(const void *pvA, const void *pvB)
{
    const PIXELSHADER_INPUT *psA = *(PIXELSHADER_INPUT *const *)pvA;
    const PIXELSHADER_INPUT *psB = *(PIXELSHADER_INPUT *const *)pvB;
    return psA->uCoeffSetIdx < psB->uCoeffSetIdx ? -1 : psA->uCoeffSetIdx > psB->uCoeffSetIdx;
}

// The three registers of a set are loaded together, so one live register keeps the whole set.
bool IsCoeffSetUsed(COMPILER_STATE *psState, const FIXED_REG *psFixedReg, uint32_t uSet)
{
    for (uint32_t uReg = 0; uReg < COEFFICIENT_SET_SIZE; uReg++) {
        uint32_t uRegOffset = COEFFICIENT_SET_SIZE * uSet + uReg;
        QLU_ASSERT(psState, uRegOffset < psFixedReg->uConsecutiveRegsCount);
        USEDEF_CHAIN *psChain =
            UseDefGetChain(psState, QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[uRegOffset]);
        // A register without a use-def chain counts as unread.
        if (psChain != NULL && UseDefChainGetLiveChanMask(psState, psChain) != 0)
            return true;
    }
    return false;
}

// Rebuilds the input list with only what is needed: array sets are kept whole, and plain inputs
// are cut down to the runs of sets that are read.
void CompactPixelShaderInputs(COMPILER_STATE *psState)
{
    CheckPixelShader(psState);
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    // This comes first so that the sets of a dissolved array are already plain inputs in the loop
    // below and can be dropped one by one.
    DissolveStaticInputArrays(psState);

    // The old list is detached before the walk. Inputs made by splitting are appended to the new
    // list, so the loop does not meet them again, and the count is built up from 0.
    PIXELSHADER_INPUT *psOld = psPS->psFirstInput;
    psPS->psFirstInput = psPS->psLastInput = NULL;
    psPS->uNrPixelShaderInputs = 0;
    while (psOld != NULL) {
        PIXELSHADER_INPUT *psInput = psOld;
        // The successor is read before the links are cleared and before the record can be freed.
        psOld = psOld->psNext;
        psInput->psPrev = psInput->psNext = NULL;
        if ((psInput->uFlags & PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY) != 0) {
            AppendInput(psPS, psInput);
            psPS->uNrPixelShaderInputs++;
            continue;
        }
        /* The record is on no list while it is split; FreePixelShaderInput
         * unlinks it from the new one, where it is put for the purpose. */
        AppendInput(psPS, psInput);
        // The record is not counted here: SplitOffSets counts each piece, and the original is
        // freed.
        SplitPlainInput(psState, psInput);
    }
}

// The work goes in three steps: number every binding, sort the input list by those numbers, then
// rewrite the uses of the temporaries into the hardware array. Rewriting has to wait until all
// numbers are known, because the array is created with the final total.
void AssignCoefficientRegisters(COMPILER_STATE *psState)
{
    CheckPixelShader(psState);
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    uint32_t uCoeffRegs = 0;
    // Plain inputs are numbered first, by register group; the sets of the remaining arrays follow
    // them.
    for (PIXELSHADER_INPUT *psInput = psPS->psFirstInput; psInput != NULL;
         psInput = psInput->psNext)
        if (psInput->psFixedReg->uRegArrayIdx == QLU_UNDEF)
            NumberGroupedInputs(psState, psInput, &uCoeffRegs);
    for (uint32_t uRow = 0; uRow < psPS->uTCArrayCount; uRow++) {
        const PIXELSHADER_TC_ARRAY *psTCArray = &psPS->asTCArray[uRow];
        if (psTCArray->uRegArrayIdx == QLU_UNDEF)
            continue;
        // The elements take consecutive numbers in array order, which is what later allows the
        // whole array to be moved by adding one base.
        for (uint32_t uElem = 0; uElem < psTCArray->uArrayLengthInCoeffSets; uElem++) {
            FIXED_REG *psFixedReg = psTCArray->apsArrayElements[uElem]->psFixedReg;
            CheckUnnumberedCoefficient(psState, psFixedReg);
            SetFixedRegPReg(psState, psFixedReg, psFixedReg->sPReg.uType, uCoeffRegs);
            uCoeffRegs += COEFFICIENT_SET_SIZE;
        }
    }

    uint32_t uSortedSize = psPS->uNrPixelShaderInputs * (uint32_t)sizeof(PIXELSHADER_INPUT *);
    // With no inputs there is nothing to allocate, and the sort, the relinking and the free below
    // are all skipped.
    PIXELSHADER_INPUT **apsSorted =
        uSortedSize != 0 ? (PIXELSHADER_INPUT **)PoolAlloc(psState, uSortedSize) : NULL;
    uint32_t uInput = 0;
    for (PIXELSHADER_INPUT *psInput = psPS->psFirstInput; psInput != NULL;
         psInput = psInput->psNext) {
        const ARG *psPReg = &psInput->psFixedReg->sPReg;
        QLU_ASSERT(psState, psPReg->uNumber < uCoeffRegs);
        QLU_ASSERT(psState, uInput < psPS->uNrPixelShaderInputs);
        // Registers come in sets of three, so first register 9 belongs to set 3.
        psInput->uCoeffSetIdx = psPReg->uNumber / COEFFICIENT_SET_SIZE;
        apsSorted[uInput++] = psInput;
    }
    QLU_ASSERT(psState, uInput == psPS->uNrPixelShaderInputs);
    psPS->uCoeffRegs = uCoeffRegs;
    // No two inputs share a set number, so it does not matter that qsort leaves the order of equal
    // elements open.
    if (uInput > 1)
        qsort(apsSorted, uInput, sizeof(PIXELSHADER_INPUT *), CompareInputCoeffSet);
    // The list is relinked from scratch in sorted order, with AppendInput resetting the links of
    // each record.
    psPS->psFirstInput = psPS->psLastInput = NULL;
    for (uint32_t uIdx = 0; uIdx < uInput; uIdx++)
        AppendInput(psPS, apsSorted[uIdx]);
    if (apsSorted != NULL)
        PoolFree(psState, &apsSorted, uSortedSize);

    psState->uFlags |= QLU_FLAGS_COEFFICIENTS_ASSIGNED;
    uint32_t uHwCoeffRegArray =
        AddVecArrayReg(psState, ARRAY_TYPE_COEFFICIENTS, 0, QLU_REGTYPE_COEFFICIENT, uCoeffRegs);
    QLU_ASSERT(psState, uHwCoeffRegArray < psState->uNumVecArrayRegs);

    for (uint32_t uRow = 0; uRow < psPS->uTCArrayCount; uRow++) {
        PIXELSHADER_TC_ARRAY *psTCArray = &psPS->asTCArray[uRow];
        if (psTCArray->uRegArrayIdx == QLU_UNDEF)
            continue;
        QLU_ASSERT(psState, psTCArray->uArrayLengthInCoeffSets > 0);
        const FIXED_REG *psFirst = psTCArray->apsArrayElements[0]->psFixedReg;
        QLU_ASSERT(psState, psFirst->sPReg.uType == QLU_REGTYPE_COEFFICIENT);
        // All uses of the array are moved with one base number, so the sets must lie without gaps
        // behind the first.
        for (uint32_t uElem = 1; uElem < psTCArray->uArrayLengthInCoeffSets; uElem++) {
            const ARG *psPReg = &psTCArray->apsArrayElements[uElem]->psFixedReg->sPReg;
            QLU_ASSERT(psState, psPReg->uType == QLU_REGTYPE_COEFFICIENT);
            QLU_ASSERT(psState,
                       psPReg->uNumber == psFirst->sPReg.uNumber + COEFFICIENT_SET_SIZE * uElem);
        }
        VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psTCArray->uRegArrayIdx];
        // An access at offset n of the old array becomes an access at the first set's number plus
        // n in the hardware array. With a base of 12, offset 4 becomes 16.
        RemapChainToRegArray(psState, &psArray->sVRegister.sUseDefChain, uHwCoeffRegArray,
                             psFirst->sPReg.uNumber);
        psArray->uRegType = QLU_REGTYPE_COEFFICIENT;
        psArray->uBaseReg = psFirst->sPReg.uNumber;
    }
    for (PIXELSHADER_INPUT *psInput = psPS->psFirstInput; psInput != NULL;
         psInput = psInput->psNext) {
        FIXED_REG *psFixedReg = psInput->psFixedReg;
        // The uses of array elements were rewritten as a whole above, so only plain inputs need
        // their registers remapped one by one.
        bool bPlain = psFixedReg->uRegArrayIdx == QLU_UNDEF;
        for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
            if (bPlain)
                RemapChainToRegArray(
                    psState, UseDefGetChain(psState, QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg]),
                    uHwCoeffRegArray, psFixedReg->sPReg.uNumber + uReg);
            // The definition is dropped while auVRegNum still names the temporary and after its
            // uses have been moved; the next line overwrites that name.
            UseDefDropFixedRegDef(psState, psFixedReg, uReg);
            psFixedReg->auVRegNum[uReg] = psFixedReg->sPReg.uNumber + uReg;
        }
        // The type changes after the loop, which still deals with the registers as temporaries.
        psFixedReg->uVRegType = QLU_REGTYPE_COEFFICIENT;
        psFixedReg->uRegArrayIdx = QLU_UNDEF;
    }
}

/* ---- Iteration instructions ---- */

namespace {

/* Special registers of the sample positions, by sample-location mode. */
const uint32_t SPECIAL_REG_PIXEL_CENTRE_X = 33u, SPECIAL_REG_PIXEL_CENTRE_Y = 35u;
const uint32_t SPECIAL_REG_SAMPLE_X = 34u, SPECIAL_REG_SAMPLE_Y = 36u;
const uint32_t SPECIAL_REG_CENTROID_X = 52u, SPECIAL_REG_CENTROID_Y = 53u;
const uint32_t SPECIAL_REG_TIR_X = 54u, SPECIAL_REG_TIR_Y = 55u;
/* The iteration argument with the forced sample count the TIR position is read with. */
const uint32_t FITERATION_FORCED_SAMPLE_COUNT_ARG = 1u;

// The range is tested first because the opcode indexes the description table in the second test.
void CheckIteration(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX);
    QLU_ASSERT(psState, g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_ITERATION);
}

ARG SpecialReg(COMPILER_STATE *psState, uint32_t uNumber)
{
    ARG sArg;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, uNumber, PROGRAM_MAIN, &sArg,
                               false);
    return sArg;
}

// Tells whether the second destination can directly follow the first in one multi-register write.
bool DestFollows(COMPILER_STATE *psState, const ARG *psFirst, const ARG *psSecond)
{
    if (psFirst->uType != psSecond->uType)
        return false;
    // Array elements follow each other when they lie in the same array at neighbouring offsets.
    if (psFirst->uType == QLU_REGTYPE_REGARRAY)
        return psFirst->uNumber == psSecond->uNumber &&
               psFirst->uArrayOffset + 1 == psSecond->uArrayOffset;
    // Until temporaries have their final numbers, any two of one type are accepted, since their
    // places are still open. Afterwards the numbers must be adjacent, as r4 and r5 are.
    if ((psState->uFlags2 & QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) == 0)
        return true;
    return psFirst->uNumber + 1 == psSecond->uNumber;
}

/* The sample position an iteration of this mode evaluates its planes at. */
void GetIterationPosition(COMPILER_STATE *psState, const INST *psIter, ARG *psX, ARG *psY)
{
    // Modes other than sample and centroid use the pixel centre. Most paths just name special
    // registers, but centroid mode under TIR inserts instructions before psIter.
    switch (psIter->u.psIteration->uMode) {
    case ITERATION_MODE_SAMPLE:
        *psX = SpecialReg(psState, SPECIAL_REG_SAMPLE_X);
        *psY = SpecialReg(psState, SPECIAL_REG_SAMPLE_Y);
        return;
    case ITERATION_MODE_CENTROID:
        if ((psState->uCompilerFlags & UF_ITERATION_TIR) != 0) {
            /* The TIR position is the result: the centroid registers are not set then. */
            EmitTIRSamplePosition(psState, psIter, psX, psY);
            return;
        }
        *psX = SpecialReg(psState, SPECIAL_REG_CENTROID_X);
        *psY = SpecialReg(psState, SPECIAL_REG_CENTROID_Y);
        return;
    default:
        GetPixelCentrePosition(psState, psX, psY);
    }
}

} // namespace

void EmitTIRSamplePosition(COMPILER_STATE *psState, const INST *psIter, ARG *psX, ARG *psY)
{
    // The forced sample count is read from the iteration itself, so this must run while that
    // argument is still in place.
    const ARG *psForcedCount = &psIter->asArg[FITERATION_FORCED_SAMPLE_COUNT_ARG];
    const struct {
        uint32_t uSpecialReg;
        ARG *psOut;
    } asAxes[] = {{SPECIAL_REG_TIR_X, psX}, {SPECIAL_REG_TIR_Y, psY}};
    // Both axes take the same steps, each with its own special register and its own output
    // temporary.
    for (const auto &sAxis : asAxes) {
        ARG sSpecial = SpecialReg(psState, sAxis.uSpecialReg);
        *sAxis.psOut = MakeNewTempArg(psState);
        // The cast is needed because inserting before an instruction takes a non-const pointer.
        EmitInst2Src(psState, psIter->psBlock, psIter, const_cast<INST *>(psIter), IMOVSPECIAL2,
                     sAxis.psOut, &sSpecial, psForcedCount);
    }
}

namespace {

/* 1 / W at the position, W from the iteration's W plane (arguments 5 to 7). */
ARG EmitReciprocalW(COMPILER_STATE *psState, INST *psIter, const ARG *psX, const ARG *psY,
                    bool bWByArithmetic)
{
    // W is either computed from its plane with multiply-adds or iterated by a separate
    // instruction. Both ways leave W in a temporary ahead of psIter, and the reciprocal follows.
    CODEBLOCK *psBlock = psIter->psBlock;
    ARG sW = MakeNewTempArg(psState);
    if (bWByArithmetic) {
        EmitPlaneEquation(psState, psBlock, psIter, psX, psY,
                          &psIter->asArg[FITERATION_WCOEFF_ARG_START],
                          &psIter->asArg[FITERATION_WCOEFF_ARG_START + 1],
                          &psIter->asArg[FITERATION_WCOEFF_ARG_START + 2], NULL, &sW);
    } else {
        // W itself is interpolated without perspective, so the new instruction is an IFITERATION
        // with one set, in which the W plane takes the place of the ordinary coefficients.
        INST *psWIter = AllocInst(psState, psIter);
        SetOpcodeAndDestCount(psState, psWIter, IFITERATION, 1);
        psWIter->u.psIteration->uMode = psIter->u.psIteration->uMode;
        psWIter->u.psIteration->uRepeat = 1;
        psWIter->u.psIteration->uIndexAlignment = QLU_UNDEF;
        SetArgumentCount(psState, psWIter, FITERATION_COEFF_ARG_START + COEFFICIENT_SET_SIZE);
        for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++)
            MoveSrc(psState, psWIter, FITERATION_COEFF_ARG_START + uPart, psIter,
                    FITERATION_WCOEFF_ARG_START + uPart);
        // These sources are taken over from psIter, not duplicated, so psIter is no longer usable
        // as an iteration afterwards. ExpandIterationToPlaneEquation deletes it at the end.
        for (uint32_t uArg : {0u, 1u, 3u, 4u})
            MoveSrc(psState, psWIter, uArg, psIter, uArg);
        // A linear iteration has no W plane, and the W coefficients are read at fixed places, so
        // neither these slots nor the index carries anything.
        for (uint32_t uArg : {FITERATION_INDEX_ARG, FITERATION_WCOEFF_ARG_START,
                              FITERATION_WCOEFF_ARG_START + 1, FITERATION_WCOEFF_ARG_START + 2})
            SetSrcUnused(psState, psWIter, uArg);
        SetDestFromArg(psState, psWIter, 0, &sW);
        InsertInstBefore(psState, psBlock, psWIter, psIter);
    }
    ARG sRcpW = MakeNewTempArg(psState);
    EmitInst1Src(psState, psBlock, psIter, psIter, IFRCP, &sRcpW, &sW);
    return sRcpW;
}

/* A coefficient read through the iteration's index (plus the set number). */
ARG LoadIndexedCoefficient(COMPILER_STATE *psState, INST *psIter, const ARG *psCoeff,
                           const ARG *psIndex)
{
    // An index has meaning only for an array operand; a plain temporary cannot be addressed with
    // one.
    QLU_ASSERT(psState, psCoeff->uType == QLU_REGTYPE_REGARRAY);
    ARG sValue = MakeNewTempArg(psState);
    INST *psLoad = InsertIDXRWInst(psState, psIter->psBlock, psIter, psIter, IIDXLOAD, &sValue,
                                   psCoeff, psIndex);
    IDXRW_PARAMS *psParams = psLoad->u.psIdxRW;
    QLU_ASSERT(psState, psParams->uCopySizeInBytes == LONG_SIZE);
    // What the iteration knew about its index holds for the load too, because both use it to
    // select coefficient sets.
    psParams->uIndexAlignment = psIter->u.psIteration->uIndexAlignment;
    psParams->bTwelveBytes = 1;
    return sValue;
}

} // namespace

// Gathers what two iterations must have in common to be joined. The key points into the
// instruction's arguments and is valid only while those stay in place. The repeat count is not
// part of it, so callers check that themselves.
void GetIterationParams(COMPILER_STATE *psState, const INST *psInst, ITERATION_KEY *psKey)
{
    CheckIteration(psState, psInst);
    const ITERATION_PARAMS *psParams = psInst->u.psIteration;
    psKey->bPerspective = psInst->eOpcode == IFITERATIONP;
    psKey->uMode = psParams->uMode;
    psKey->bFlag = psParams->abFlags[0];
    psKey->uWord = psParams->uWord;
    psKey->bF16Dest = psParams->bF16Dest;
    // NULL marks a linear iteration; the pointer may be followed only when bPerspective is set.
    psKey->psWCoeffs = psKey->bPerspective ? &psInst->asArg[FITERATION_WCOEFF_ARG_START] : NULL;
    for (uint32_t uArg = 0; uArg < 3; uArg++)
        psKey->apsShared[uArg] = &psInst->asArg[uArg];
}

ARG *GetIterationFirstCoeffArg(COMPILER_STATE *psState, INST *psInst)
{
    CheckIteration(psState, psInst);
    return &psInst->asArg[FITERATION_COEFF_ARG_START];
}

// Compares everything one instruction can hold only once: predicate, mode, parameters, shared
// arguments and W plane. The coefficients are left out, as they may differ; whether they are
// adjacent is for the callers to test.
bool IterationsCompatible(COMPILER_STATE *psState, const INST *psA, const INST *psB)
{
    if (!EqualPredicates(psA, psB))
        return false;
    ITERATION_KEY sA, sB;
    GetIterationParams(psState, psA, &sA);
    GetIterationParams(psState, psB, &sB);
    if (sA.bPerspective != sB.bPerspective || sA.uMode != sB.uMode || sA.bFlag != sB.bFlag ||
        sA.uWord != sB.uWord || sA.bF16Dest != sB.bF16Dest)
        return false;
    for (uint32_t uArg = 0; uArg < 3; uArg++)
        if (!EqualArgs(sA.apsShared[uArg], sB.apsShared[uArg]))
            return false;
    // Testing one side is enough, since the two flags were found equal above.
    if (sA.bPerspective)
        for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++)
            if (!EqualArgs(&sA.psWCoeffs[uPart], &sB.psWCoeffs[uPart]))
                return false;
    return true;
}

// Selects the iterations that PairF16Iterations may join: one set, a half-precision result and no
// predicate. It accepts any instruction, so a different type gives false and not an assertion.
bool IsSingleF16Iteration(COMPILER_STATE *psState, const INST *psItr)
{
    if (psItr->eOpcode >= IOPCODE_MAX ||
        g_psInstDesc[psItr->eOpcode].eType != QLU_INST_TYPE_ITERATION)
        return false;
    uint32_t uPred;
    bool bNegate;
    GetInstPredicate(psItr, &uPred, &bNegate);
    if (!psItr->u.psIteration->bF16Dest || psItr->u.psIteration->uRepeat != 1 ||
        uPred != QLU_PREDREG_NONE)
        return false;
    QLU_ASSERT(psState, psItr->uDestCount == 1);
    return true;
}

// Puts the coefficients of psFrom into psTo from set uPosition on, enlarging psTo if needed. With
// one set in each and position 1, psTo grows to two sets and coefficients 0 to 2 of psFrom become
// 3 to 5.
void AppendIterationCoeffs(COMPILER_STATE *psState, INST *psTo, uint32_t uPosition, INST *psFrom)
{
    // The count is read before anything changes because psFrom may be psTo, as in
    // CombineLowHighIterations, and the repeat count is raised below.
    uint32_t uFromRepeat = psFrom->u.psIteration->uRepeat;
    if (psTo->u.psIteration->uRepeat < uPosition + uFromRepeat) {
        // The argument count must match the old repeat count, or the new sets would not begin
        // where the existing ones end.
        QLU_ASSERT(psState, GetArgumentCount(psTo) ==
                                (FITERATION_COEFF_ARG_START +
                                 psTo->u.psIteration->uRepeat * KVT_QLU_COEFFICIENT_SET_SIZE));
        psTo->u.psIteration->uRepeat = uPosition + uFromRepeat;
        SetArgumentCount(psState, psTo,
                         FITERATION_COEFF_ARG_START +
                             psTo->u.psIteration->uRepeat * COEFFICIENT_SET_SIZE);
    }
    // When both are the same instruction, set 0 moves to set 1; the two ranges do not overlap, so
    // nothing is overwritten before it is read.
    for (uint32_t uArg = 0; uArg < COEFFICIENT_SET_SIZE * uFromRepeat; uArg++)
        MoveSrc(psState, psTo, FITERATION_COEFF_ARG_START + COEFFICIENT_SET_SIZE * uPosition + uArg,
                psFrom, FITERATION_COEFF_ARG_START + uArg);
}

/* The last coefficient argument of a single-set iteration. */
static const uint32_t FITERATION_SINGLE_SET_LAST_COEFF_ARG =
    FITERATION_COEFF_ARG_START + COEFFICIENT_SET_SIZE - 1;

// Gives psDest two sets, the low one first. It changes sources only: destinations and the other
// instruction are the caller's business.
void CombineLowHighIterations(COMPILER_STATE *psState, INST *psDest, INST *psLow, INST *psHigh)
{
    QLU_ASSERT(psState, psDest == psLow || psDest == psHigh);
    QLU_ASSERT(psState, psLow->u.psIteration->uRepeat == 1);
    QLU_ASSERT(psState, psHigh->u.psIteration->uRepeat == 1);
    // The requirement is stated while both coefficients are still in their own instructions,
    // because the moves below take them away.
    RequireConsecutiveRegisters(psState, &psLow->asArg[FITERATION_SINGLE_SET_LAST_COEFF_ARG],
                                &psHigh->asArg[FITERATION_COEFF_ARG_START],
                                REGISTER_GROUP_PRIORITY_ITERATION);
    if (psDest == psHigh) {
        // The high set is shifted up first to make room at position 0. The low set is then copied
        // in, so psLow keeps its own sources.
        AppendIterationCoeffs(psState, psHigh, 1, psHigh);
        for (uint32_t uArg = 0; uArg < COEFFICIENT_SET_SIZE; uArg++)
            CopySrc(psState, psHigh, FITERATION_COEFF_ARG_START + uArg, psLow,
                    FITERATION_COEFF_ARG_START + uArg);
    } else {
        AppendIterationCoeffs(psState, psLow, 1, psHigh);
    }
}

// Both instructions must hold a single set, because the last coefficient is looked up at the fixed
// place it has in that case.
bool TryGroupIterationPair(COMPILER_STATE *psState, const INST *psA, const INST *psB)
{
    return IterationsCompatible(psState, psA, psB) &&
           RegistersAreConsecutive(psState, &psA->asArg[FITERATION_SINGLE_SET_LAST_COEFF_ARG],
                                   &psB->asArg[FITERATION_COEFF_ARG_START],
                                   REGISTER_GROUP_PRIORITY_ITERATION);
}

/* The first later single F16 iteration of the block that can become psA's
 * high half, as the F16 replacement's trial sees it; NULL when none. */
static INST *FindF16IterationPartner(COMPILER_STATE *psState, INST *psA, F16_REPLACE_SET *psSet)
{
    // The checks run from the instruction alone to the trial replacement, so the trial is made
    // only for pairs that otherwise fit. The search runs forward, which makes psA the low half
    // each time.
    for (INST *psB = GetNextInst(psA); psB != NULL; psB = GetNextInst(psB))
        if (IsSingleF16Iteration(psState, psB) && TryGroupIterationPair(psState, psA, psB) &&
            F16Replace_ReplaceIterationPair(psState, psSet, psA, psB, true, NULL))
            return psB;
    return NULL;
}

// Joins pairs of single half-precision iterations into one instruction that writes both halves of
// a register. For each psA it finds a partner, merges the coefficients, redirects the uses to a
// new register and deletes the partner.
void PairF16Iterations(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvSet)
{
    F16_REPLACE_SET *psSet = static_cast<F16_REPLACE_SET *>(pvSet);
    for (INST *psA = GetFirstInst(psBlock); psA != NULL; psA = GetNextInst(psA)) {
        if (!IsSingleF16Iteration(psState, psA))
            continue;
        INST *psB = FindF16IterationPartner(psState, psA, psSet);
        if (psB == NULL)
            continue;
        // Once psA holds two sets it no longer counts as a single iteration, so it cannot be
        // picked again.
        CombineLowHighIterations(psState, psA, psA, psB);
        ARG sCombined = MakeNewTempArg(psState);
        // The new register may live only where psA's destination could, since psA is going to
        // write it.
        VREGISTER *psCombinedDestReg =
            RestrictValidHwRegMask(psState, &sCombined, GetValidDestBankMask(psState, psA, 0));
        QLU_ASSERT(psState, psCombinedDestReg != NULL);
        /* The uses are found through the two old results, so they are
         * rewritten before A writes the pair. */
        bool bRet = F16Replace_ReplaceIterationPair(psState, psSet, psA, psB, false, &sCombined);
        // The same replacement succeeded as a trial in FindF16IterationPartner, so the real one is
        // expected to succeed too.
        QLU_ASSERT(psState, bRet);
        SetDestFromArg(psState, psA, 0, &sCombined);
        // Removing psB here does not disturb the loop: psB comes after psA, and the loop asks for
        // psA's successor only afterwards.
        RemoveAndFreeInst(psState, psB);
    }
}

// The second iteration can join the first if their shared parts match, the total stays within
// ITERATION_MAX_REPEAT, and both coefficients and destinations carry on without a gap.
bool CanAppendIteration(COMPILER_STATE *psState, const INST *psFirst, const INST *psSecond)
{
    QLU_ASSERT(psState, psFirst != NULL && psSecond != NULL);
    const ITERATION_PARAMS *psParams1 = psFirst->u.psIteration;
    // An odd number of half-precision results leaves the last register half filled, and the second
    // iteration's results start in a register of their own. One result is therefore refused, two
    // are not.
    if (psParams1->bF16Dest && psParams1->uRepeat % 2 != 0)
        return false;
    if (!IterationsCompatible(psState, psFirst, psSecond))
        return false;
    if (psParams1->uRepeat + psSecond->u.psIteration->uRepeat > ITERATION_MAX_REPEAT)
        return false;
    // The final argument is the last coefficient of the last set. If it is coefficient 5, the
    // second iteration must start at 6.
    HW_REGISTER sInst1LastReg =
        GetHWRegisterType(psState, &psFirst->asArg[GetArgumentCount(psFirst) - 1]);
    HW_REGISTER sInst2FirstReg =
        GetHWRegisterType(psState, &psSecond->asArg[FITERATION_COEFF_ARG_START]);
    QLU_ASSERT(psState, sInst1LastReg.eType == QLU_REGTYPE_COEFFICIENT);
    QLU_ASSERT(psState, sInst2FirstReg.eType == QLU_REGTYPE_COEFFICIENT);
    // Adjacency can be judged only on settled numbers, so both coefficients must already have
    // theirs.
    QLU_ASSERT(psState, !sInst1LastReg.bAnyRegNumber);
    QLU_ASSERT(psState, !sInst2FirstReg.bAnyRegNumber);
    if (sInst2FirstReg.uNumber != sInst1LastReg.uNumber + 1)
        return false;
    return DestFollows(psState, &psFirst->asDest[psFirst->uDestCount - 1], &psSecond->asDest[0]);
}

// Runs of neighbouring iterations become one with a higher repeat count. Iterations on
// coefficients 0 to 2 and 3 to 5 that write r4 and r5 turn into one with two sets.
void MergeConsecutiveIterations(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *)
{
    // Without final numbers DestFollows accepts any two temporaries of one type, and the merged
    // write might then cover registers that are not adjacent.
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) != 0);
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL;) {
        if (g_psInstDesc[psInst->eOpcode].eType != QLU_INST_TYPE_ITERATION) {
            psInst = GetNextInst(psInst);
            continue;
        }
        INST *psNext = GetNextInst(psInst);
        // The same instruction keeps growing until the next one does not fit, so a run longer than
        // two is merged in a single pass.
        while (psNext != NULL && g_psInstDesc[psNext->eOpcode].eType == QLU_INST_TYPE_ITERATION &&
               CanAppendIteration(psState, psInst, psNext)) {
            // The old count is saved before the array grows: it is the position of the first
            // destination taken over.
            uint32_t uOldDests = psInst->uDestCount;
            SetDestCount(psState, psInst, uOldDests + psNext->uDestCount);
            for (uint32_t uDest = 0; uDest < psNext->uDestCount; uDest++)
                MoveDestWithOldDest(psState, psInst, uOldDests + uDest, psNext, uDest);
            // The current repeat count is also the index of the first free set.
            AppendIterationCoeffs(psState, psInst, psInst->u.psIteration->uRepeat, psNext);
            // The successor has to be fetched before psNext is freed.
            INST *psAfter = GetNextInst(psNext);
            RemoveAndFreeInst(psState, psNext);
            psNext = psAfter;
        }
        // psNext is the first instruction that did not fit. It may itself be an iteration and
        // begin a new run.
        psInst = psNext;
    }
}

void MergeIterationsInBlocks(COMPILER_STATE *psState)
{
    // Blocks are handled separately, so iterations in different blocks are not joined.
    ForEachBlockInProgram(psState, LayoutOrder, MergeConsecutiveIterations, false, NULL);
}

// Only instructions with a single destination are considered. Nothing else is checked, so this
// suits instructions that exist for their result alone.
void RemoveInstIfDestUnused(COMPILER_STATE *psState, INST *psInst, void *)
{
    if (psInst->uDestCount == 1 && psInst->asDest[0].uType == QLU_REGTYPE_UNUSEDDEST)
        RemoveAndFreeInst(psState, psInst);
}

void GetPixelCentrePosition(COMPILER_STATE *psState, ARG *psX, ARG *psY)
{
    *psX = SpecialReg(psState, SPECIAL_REG_PIXEL_CENTRE_X);
    *psY = SpecialReg(psState, SPECIAL_REG_PIXEL_CENTRE_Y);
}

// Computes T = B·y + C, then A·x + T, and multiplies by W's reciprocal if psW is given. With A =
// 2, B = 3 and C = 1 at (4, 5), T is 16 and the result 24; a psW of 0.5 makes it 12.
void EmitPlaneEquation(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, const ARG *psX,
                       const ARG *psY, const ARG *psA, const ARG *psB, const ARG *psC,
                       const ARG *psW, const ARG *psDest)
{
    ARG sT = MakeNewTempArg(psState);
    EmitInst3Src(psState, psBlock, psBefore, psBefore, IFMAD, &sT, psB, psY, psC);
    if (psW == NULL) {
        EmitInst3Src(psState, psBlock, psBefore, psBefore, IFMAD, psDest, psA, psX, &sT);
        return;
    }
    // With the extra factor the plane value is only an intermediate result, so psDest is written
    // once, by the multiply.
    ARG sR = MakeNewTempArg(psState);
    EmitInst3Src(psState, psBlock, psBefore, psBefore, IFMAD, &sR, psA, psX, &sT);
    EmitInst2Src(psState, psBlock, psBefore, psBefore, IFMUL, psDest, &sR, psW);
}

// Replaces an iteration by ordinary arithmetic placed just before it: position, reciprocal of W if
// perspective, one plane equation per set, and finally a pack or moves into the original
// destinations.
void ExpandIterationToPlaneEquation(COMPILER_STATE *psState, INST *psIterInst, bool bWByArithmetic)
{
    CheckIteration(psState, psIterInst);
    CODEBLOCK *psBlock = psIterInst->psBlock;
    const ITERATION_PARAMS *psParams = psIterInst->u.psIteration;
    ARG sX, sY;
    // The position comes first, because the W step needs it and may take away the argument that
    // EmitTIRSamplePosition reads.
    GetIterationPosition(psState, psIterInst, &sX, &sY);
    ARG sW, *psW = NULL;
    if (psIterInst->eOpcode == IFITERATIONP) {
        // One reciprocal serves all sets, as they are evaluated at the same position.
        sW = EmitReciprocalW(psState, psIterInst, &sX, &sY, bWByArithmetic);
        psW = &sW;
    }
    QLU_ASSERT(psState, psIterInst->uDestCount == 1);
    uint32_t uRepeat = psParams->uRepeat;
    // Half-precision results share registers, so the destination count is the repeat count divided
    // by F16_PER_REGISTER and rounded up.
    if (psParams->bF16Dest)
        QLU_ASSERT(psState, psIterInst->uDestCount ==
                                ((psIterInst->u.psIteration->uRepeat + F16_PER_REGISTER - 1) /
                                 F16_PER_REGISTER));
    else
        QLU_ASSERT(psState, psIterInst->uDestCount == psIterInst->u.psIteration->uRepeat);

    // This points into the iteration, which is one reason why the instruction has to survive until
    // the end.
    const ARG *psIndex = &psIterInst->asArg[FITERATION_INDEX_ARG];
    bool bIndexed = psIndex->uType != QLU_REGTYPE_UNUSEDSOURCE;
    ARG asValue[ITERATION_MAX_REPEAT];
    for (uint32_t uSet = 0; uSet < uRepeat; uSet++) {
        ARG asPlaneEquation[COEFFICIENT_SET_SIZE];
        ARG sSetIndex = *psIndex;
        // The first set uses the index as it is and needs no addition; later sets use the index
        // plus their set number.
        if (bIndexed && uSet > 0) {
            sSetIndex = MakeNewTempArg(psState);
            ARG sOffset = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uSet);
            EmitInst2Src(psState, psBlock, psIterInst, psIterInst, IUADD32, &sSetIndex, psIndex,
                         &sOffset);
        }
        for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++) {
            asPlaneEquation[uPart] =
                psIterInst->asArg[FITERATION_COEFF_ARG_START + COEFFICIENT_SET_SIZE * uSet + uPart];
            if (bIndexed) {
                QLU_ASSERT(psState, asPlaneEquation[uPart].uType == QLU_REGTYPE_REGARRAY);
                // Arithmetic cannot address an array through an index, so each of the three
                // coefficients is first loaded into a temporary.
                asPlaneEquation[uPart] = LoadIndexedCoefficient(
                    psState, psIterInst, &asPlaneEquation[uPart], &sSetIndex);
            }
        }
        // Values go to temporaries and not to the destinations, so the arithmetic can run without
        // a predicate; only the final writes carry the iteration's.
        asValue[uSet] = MakeNewTempArg(psState);
        EmitPlaneEquation(psState, psBlock, psIterInst, &sX, &sY, &asPlaneEquation[0],
                          &asPlaneEquation[1], &asPlaneEquation[2], psW, &asValue[uSet]);
    }

    if (psParams->bF16Dest) {
        // The plane equations work in full precision, and one pack converts and combines their
        // results.
        INST *psPack = AllocInst(psState, psIterInst);
        SetOpcodeAndDestCount(psState, psPack, IPCK, psIterInst->uDestCount);
        SetArgumentCount(psState, psPack, uRepeat);
        for (uint32_t uSet = 0; uSet < uRepeat; uSet++)
            SetSrcFromArg(psState, psPack, uSet, &asValue[uSet]);
        SetPCKToDestFormat(psState, psPack, UF_REGFORMAT_F16);
        SetPCKToChanCount(psState, psPack, uRepeat);
        // The destination moves together with its old value, which a predicated write leaves in
        // place when the predicate is false.
        for (uint32_t uDest = 0; uDest < psIterInst->uDestCount; uDest++)
            MoveDestWithOldDest(psState, psPack, uDest, psIterInst, uDest);
        CopyInstPredicate(psState, psPack, psIterInst);
        // The pack reads its sources as a run of registers, so the temporaries are tied together.
        MakeRegisterGroupFromArgs(psState, psPack->asArg, uRepeat,
                                  REGISTER_GROUP_PRIORITY_ITERATION, 0);
        InsertInstBefore(psState, psBlock, psPack, psIterInst);
    } else {
        for (uint32_t uDest = 0; uDest < psIterInst->uDestCount; uDest++) {
            // Each full-precision result gets a move of its own, with the same predicate and old
            // value the iteration had.
            INST *psMove = AllocInst(psState, psIterInst);
            SetOpcodeAndDestCount(psState, psMove, IMOV, 1);
            SetSrcFromArg(psState, psMove, 0, &asValue[uDest]);
            MoveDestWithOldDest(psState, psMove, 0, psIterInst, uDest);
            CopyInstPredicate(psState, psMove, psIterInst);
            InsertInstBefore(psState, psBlock, psMove, psIterInst);
        }
    }
    // The iteration goes last: it was the insertion point for everything above and the owner of
    // the arguments read along the way.
    RemoveAndFreeInst(psState, psIterInst);
}
