/*
 * Input register packing, once per compile after the vertex outputs are
 * converted. Per stage it works out which input registers the program
 * really reads, drops the trailing registers of link bindings that nothing
 * uses, and sets the input-register counts the hardware program reports.
 * A vertex program with packing enabled is compacted too: within each group
 * of four scalar inputs (one vector input) the components above the highest
 * used one take no input register, unused groups take none at all, and the
 * remap table records where each group went so that the driver can feed the
 * packed layout.
 */
#include "opt/inputpack.h"

#include <string.h>

#include "compiler_state.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "regalloc/regalloc.h"
#include "usedef.h"

namespace {

// A binding can sit on a register's chain as a definition (an input handing its value to the
// program) or as a use (an output taking it away). Both kinds count here, so callers can tell
// references made by bindings from those made by the rest of the program.
bool IsFixedRegRecord(const USEDEF *psRecord)
{
    return psRecord->eType == USE_TYPE_FIXEDREG || psRecord->eType == DEF_TYPE_FIXEDREG;
}

// An array-backed binding belongs to a register array. The functions here do not judge such a
// register by its own chain: they treat it as used, or leave the binding at full length.
bool IsArrayBacked(const FIXED_REG *psFixedReg)
{
    return psFixedReg->uRegArrayIdx != QLU_UNDEF;
}

// The register type comes from the binding, so this also works for bindings whose virtual
// registers are not temporaries. uReg is a position within the binding, not a register number.
USEDEF_CHAIN *BoundRegChain(COMPILER_STATE *psState, const FIXED_REG *psFixedReg, uint32_t uReg)
{
    return UseDefGetChain(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg]);
}

/* Whether the record is the binding's own, at position uReg. */
bool IsBindingRecord(const USEDEF *psRecord, const FIXED_REG *psFixedReg, uint32_t uReg)
{
    // The record type is tested before u.psFixedReg is read, because that member only has a
    // meaning for fixed-register records. A NULL binding owns no record, which lets
    // TrimLinkFixedRegs pass an absent input.
    return psFixedReg != NULL && IsFixedRegRecord(psRecord) &&
           psRecord->u.psFixedReg == psFixedReg && psRecord->uLocation == uReg;
}

// Adding one and clearing the low bit leaves even counts alone: 5 gives 6, 6 stays 6 and 0 stays
// 0.
uint32_t RoundUpToEven(uint32_t uCount)
{
    return (uCount + 1u) & ~1u;
}

/* Unless array-backed, a binding without an output companion loses its
 * trailing registers that only the binding itself defines. */
void TrimUnpairedLinkIn(COMPILER_STATE *psState, FIXED_REG *psIn)
{
    if (IsArrayBacked(psIn))
        return;
    uint32_t uCount = psIn->uConsecutiveRegsCount;
    // Works from the end, because a binding is a consecutive run and can only be shortened there.
    // With four registers of which only position 1 is read, positions 3 and 2 go, the loop stops
    // at 1 and two registers remain; the unused position 0 stays too.
    while (uCount > 0) {
        const USEDEF_CHAIN *psChain = BoundRegChain(psState, psIn, uCount - 1);
        const USEDEF *psOnly = UseDefChainFirst(psChain);
        // The register may go only if its chain holds exactly one record and that record is this
        // binding's. An empty chain also stops the trimming.
        if (psOnly == NULL || UseDefChainNext(psOnly) != NULL ||
            !IsBindingRecord(psOnly, psIn, uCount - 1))
            break;
        // The decrement happens before the call, so the binding's new length equals the position
        // just examined.
        TruncateFixedReg(psState, psIn, --uCount);
    }
}

/* The scalar channels of a pixel link binding that the program uses. */
void MarkUsedLinkChannels(COMPILER_STATE *psState, const FIXED_REG *psFixedReg, uint32_t *auUsed,
                          uint32_t *puRegCount)
{
    // The link size is held in registers of four scalar channels, so a count of 3 allows channels
    // 0 to 11. The bound protects the caller's bit mask.
    uint32_t uChanCount = 4 * psState->uInputLinkInOutRegisterCount;
    QLU_ASSERT(psState, uChanCount <= PIXEL_LINK_CHAN_MAX);
    *puRegCount = 0;
    // An absent binding reports zero registers and leaves the mask untouched, so the caller must
    // have cleared it.
    if (psFixedReg == NULL)
        return;
    QLU_ASSERT(psState, psFixedReg->uConsecutiveRegsCount <= uChanCount);
    for (uint32_t uChan = 0; uChan < psFixedReg->uConsecutiveRegsCount; uChan++)
        if (IsArrayBacked(psFixedReg) ||
            IsTempUsedOutsideFixedRegs(psState, psFixedReg->auVRegNum[uChan]))
            SetBit(auUsed, uChan, true);
    *puRegCount = psFixedReg->uConsecutiveRegsCount;
}

// Usage is recorded first and the bindings are shortened afterwards. The masks and auLinkRegCount
// therefore describe the link at its full length, and moving the trimming up would change what
// they report.
void PackPixelInputs(COMPILER_STATE *psState)
{
    PIXELSHADER_STATE *psPS = psState->sShader.psPS;
    QLU_ASSERT(psState, psPS != NULL);
    FIXED_REG *apsLink[2] = {psPS->psLinkInputs, psPS->psLinkOutputs};
    for (uint32_t uSide = 0; uSide < 2; uSide++) {
        // SetBit is only called here to set bits, so bits left from before would otherwise show up
        // as used channels.
        memset(psPS->aauLinkChanUsed[uSide], 0, sizeof(psPS->aauLinkChanUsed[uSide]));
        MarkUsedLinkChannels(psState, apsLink[uSide], psPS->aauLinkChanUsed[uSide],
                             &psPS->auLinkRegCount[uSide]);
    }
    psState->auInputRegCounts[INPUT_REG_COUNT_COMPANION] = 0;
    psState->auInputRegCounts[INPUT_REG_COUNT_FOURTH] = 4;
    // An input with a matching output must be trimmed together with it, since the output may still
    // take a register that looks unused from the input's side. An output without an input is left
    // as it is.
    if (psPS->psLinkInputs != NULL) {
        if (psPS->psLinkOutputs != NULL)
            TrimLinkFixedRegs(psState, psPS->psLinkInputs, psPS->psLinkOutputs);
        else
            TrimUnpairedLinkIn(psState, psPS->psLinkInputs);
    }
    // The accumulation buffer bindings are trimmed only as a complete pair, and not at all when
    // UF2_MRT_SETUP is set.
    if ((psState->uCompilerFlags2 & UF2_MRT_SETUP) == 0 && psPS->psInAccumBufferFixedReg != NULL &&
        psPS->psOutAccumBufferFixedReg != NULL)
        TrimLinkFixedRegs(psState, psPS->psInAccumBufferFixedReg, psPS->psOutAccumBufferFixedReg);
    psState->auInputRegCounts[INPUT_REG_COUNT_FIRST] = 0;
    psState->auInputRegCounts[INPUT_REG_COUNT_USED] = 0;
}

/* Packs each group of four inputs down to its components up to the highest
 * used one; returns the packed count. */
uint32_t PackVertexInputGroups(COMPILER_STATE *psState, const uint32_t *auUseMask)
{
    // Example with inputs 1, 4, 5 and 12 used: group 0 keeps 0 and 1, group 1 moves from 4 and 5
    // to 2 and 3, group 2 keeps its undefined entry, and group 3 moves from 12 to 4. The result is
    // 5. Input 0 is kept although unused, because components below the highest used one hold their
    // place.
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    FIXED_REG **apsLinkIn = psState->apsShaderInputFixedReg;
    FIXED_REG **apsLinkOut = psState->apsShaderInputLinkOut;
    uint32_t uInputCount = psState->uShaderInputCount;
    // All entries are reset, including those of groups beyond the program's inputs, so an
    // undefined first input reliably means that the group was given no registers.
    for (uint32_t uGroup = 0; uGroup < VERTEX_INPUT_GROUP_COUNT; uGroup++) {
        psVS->asInputRemap[uGroup].uNewFirstInput = QLU_UNDEF;
        psVS->asInputRemap[uGroup].uComponentCount = 0;
    }
    uint32_t uPacked = 0;
    for (uint32_t uFirst = 0; uFirst < uInputCount; uFirst += VERTEX_INPUT_GROUP_SIZE) {
        uint32_t uEnd = uFirst + VERTEX_INPUT_GROUP_SIZE;
        // The last group can be partial: with six inputs the second group covers only 4 and 5, and
        // mask bits past the input count are never looked at.
        if (uEnd > uInputCount)
            uEnd = uInputCount;
        uint32_t uKept = 0;
        for (uint32_t uInput = uFirst; uInput < uEnd; uInput++)
            if (GetBit(auUseMask, uInput))
                uKept = uInput - uFirst + 1;
        if (uKept > 0) {
            psVS->asInputRemap[uFirst / VERTEX_INPUT_GROUP_SIZE].uNewFirstInput = uPacked;
            psVS->asInputRemap[uFirst / VERTEX_INPUT_GROUP_SIZE].uComponentCount = (uint8_t)uKept;
            /* Earlier groups never grow, so the slots moved into are free. */
            if (uFirst != uPacked)
                for (uint32_t uComp = 0; uComp < uKept; uComp++) {
                    // Components move in ascending order because the old and new ranges can
                    // overlap. Moving 4..7 to 3..6 empties slot 4 before input 5 needs it, whereas
                    // descending order would hit an occupied slot.
                    MoveVertexInput(psState, apsLinkIn, uFirst + uComp, uPacked + uComp);
                    if (apsLinkOut[uFirst + uComp] != NULL)
                        MoveVertexInput(psState, apsLinkOut, uFirst + uComp, uPacked + uComp);
                }
            uPacked += uKept;
        }
        // These are the group's old positions above the kept components. Clearing them before the
        // next group is handled matters, since that group may move into them and MoveVertexInput
        // insists on an empty target.
        for (uint32_t uInput = uFirst + uKept; uInput < uEnd; uInput++) {
            if (apsLinkOut[uInput] != NULL) {
                FreeFixedReg(psState, apsLinkOut[uInput]);
                apsLinkOut[uInput] = NULL;
            }
            if (apsLinkIn[uInput] != NULL) {
                FreeFixedReg(psState, apsLinkIn[uInput]);
                apsLinkIn[uInput] = NULL;
            }
        }
    }
    return uPacked;
}

void PackVertexInputRegisters(COMPILER_STATE *psState)
{
    VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
    QLU_ASSERT(psState, psVS != NULL);
    FIXED_REG **apsLinkIn = psState->apsShaderInputFixedReg;
    FIXED_REG **apsLinkOut = psState->apsShaderInputLinkOut;
    psState->auInputRegCounts[INPUT_REG_COUNT_FIRST] = 0;
    psState->auInputRegCounts[INPUT_REG_COUNT_FOURTH] = 0;
    memset(psVS->auUsedInputMask, 0, sizeof(psVS->auUsedInputMask));
    uint32_t uCount;
    // This has to run before any packing, because it asserts that each binding still names the
    // hardware register of its own table slot.
    GetUsedInputs(psState, psVS->auUsedInputMask, &uCount, psState->uShaderInputCount, apsLinkIn,
                  apsLinkOut);

    const uint32_t uFlags2 = psState->uCompilerFlags2;
    // The driver's mask enables packing by itself and takes precedence over the mask computed
    // above. It is then copied into the program state, so that the recorded mask matches the
    // layout that was actually packed.
    const bool bDriverMask = (uFlags2 & UF2_PROCESS_VI_USE_AND_PACK) != 0;
    if (bDriverMask || (uFlags2 & UF2_PACK_VERTEX_INPUTS) != 0) {
        const uint32_t *auDriverMask = psState->psSAOffsets->auUsedInputMask;
        uCount = PackVertexInputGroups(psState, bDriverMask ? auDriverMask : psVS->auUsedInputMask);
        if (bDriverMask)
            memcpy(psVS->auUsedInputMask, auDriverMask, sizeof(psVS->auUsedInputMask));
    }

    /* With an end flag the hardware wants an even number of input
     * registers: the padding inputs are bound like the program's own. */
    if ((psState->uCompilerFlags & UF_NOENDFLAG) == 0) {
        uCount = RoundUpToEven(uCount);
        // Only inputs past the program's declared ones need a new binding. With three declared
        // inputs, all used, the count goes from 3 to 4 and input 3 is bound to a fresh temporary.
        for (uint32_t uInput = psState->uShaderInputCount; uInput < uCount; uInput++)
            AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
                            QLU_REGTYPE_VERTEX_INPUT, uInput, 1, GetNextTempRegisters(psState, 1),
                            QLU_UNDEF, 0);
        QLU_ASSERT(psState, uCount <= SHADER_INPUT_SCALAR_COUNT);
    }

    psVS->uPackedInputCount = uCount;
    // Freeing starts at the final count, after rounding, so a padding input added above keeps its
    // binding.
    FreeLinkRegsFrom(psState, uCount, apsLinkIn, apsLinkOut);
    psState->auInputRegCounts[INPUT_REG_COUNT_USED] = uCount;
    psState->auInputRegCounts[INPUT_REG_COUNT_COMPANION] = psVS->uInputRegCompanionCount;
}

void PackComputeInputRegisters(COMPILER_STATE *psState)
{
    COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    QLU_ASSERT(psState, psCS != NULL);
    FIXED_REG **apsMainIn = psState->apsShaderInputFixedReg;
    // One table serves both programs: the main program's inputs fill the first half and those of
    // the local memory update program the second. Each half numbers its hardware registers from 0.
    FIXED_REG **apsUpdateIn = apsMainIn + SHADER_INPUT_SCALAR_COUNT;
    psState->auInputRegCounts[INPUT_REG_COUNT_FIRST] = 0;
    psState->auInputRegCounts[INPUT_REG_COUNT_FOURTH] = 0;
    memset(psCS->auUsedInputMask, 0, sizeof(psCS->auUsedInputMask));
    uint32_t uMainCount, uUpdateCount = 0;
    GetUsedInputs(psState, psCS->auUsedInputMask, &uMainCount, SHADER_INPUT_SCALAR_COUNT, apsMainIn,
                  NULL);
    // Without an update program its count stays 0, and the whole second half is released below. No
    // mask is passed, so the recorded mask covers the main program alone.
    if (psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] != NULL)
        GetUsedInputs(psState, NULL, &uUpdateCount, SHADER_INPUT_SCALAR_COUNT, apsUpdateIn, NULL);
    // Both programs share one reported count, so it must cover the larger need: 3 and 5 inputs
    // give 6.
    uint32_t uCount = RoundUpToEven(uMainCount > uUpdateCount ? uMainCount : uUpdateCount);
    QLU_ASSERT(psState, uCount <= SHADER_INPUT_SCALAR_COUNT);
    psCS->uInputCount = uCount;
    psState->auInputRegCounts[INPUT_REG_COUNT_USED] = uCount;
    psState->auInputRegCounts[INPUT_REG_COUNT_COMPANION] = 0;
    // Each half is cut at its own count rather than at the shared rounded one.
    FreeLinkRegsFrom(psState, uMainCount, apsMainIn, NULL);
    FreeLinkRegsFrom(psState, uUpdateCount, apsUpdateIn, NULL);
}

/* The counts of a stage whose inputs are fixed by the hardware. */
void SetFixedInputCounts(COMPILER_STATE *psState, uint32_t uUsed, uint32_t uCompanion)
{
    psState->auInputRegCounts[INPUT_REG_COUNT_FIRST] = 0;
    psState->auInputRegCounts[INPUT_REG_COUNT_USED] = uUsed;
    psState->auInputRegCounts[INPUT_REG_COUNT_COMPANION] = uCompanion;
    psState->auInputRegCounts[INPUT_REG_COUNT_FOURTH] = 0;
}

} // namespace

// A single record from outside the bindings settles the answer. A temporary with an empty chain
// counts as unused.
bool IsTempUsedOutsideFixedRegs(COMPILER_STATE *psState, uint32_t uTemp)
{
    const USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, uTemp);
    for (const USEDEF *ps = UseDefChainFirst(psChain); ps != NULL; ps = UseDefChainNext(ps))
        if (!IsFixedRegRecord(ps))
            return true;
    return false;
}

bool IsLinkRegUsed(COMPILER_STATE *psState, const FIXED_REG *psFixedReg)
{
    if (IsArrayBacked(psFixedReg))
        return true;
    QLU_ASSERT(psState, psFixedReg->uConsecutiveRegsCount == 1);
    const USEDEF_CHAIN *psChain = BoundRegChain(psState, psFixedReg, 0);
    for (const USEDEF *ps = UseDefChainFirst(psChain); ps != NULL; ps = UseDefChainNext(ps)) {
        if (!IsFixedRegRecord(ps))
            return true;
        // An input's link-in and link-out may share a virtual register and name the same hardware
        // register; that is a plain pass-through and no use. A binding to a different hardware
        // register means the value has to travel, so it counts as one.
        const ARG *psOther = &ps->u.psFixedReg->sPReg;
        if (psOther->uType != psFixedReg->sPReg.uType ||
            psOther->uNumber != psFixedReg->sPReg.uNumber)
            return true;
    }
    return false;
}

void GetUsedInputs(COMPILER_STATE *psState, uint32_t *auMask, uint32_t *puUsedCount,
                   uint32_t uCount, FIXED_REG *const *apsLinkIn, FIXED_REG *const *apsLinkOut)
{
    QLU_ASSERT(psState, uCount <= SHADER_INPUT_SCALAR_COUNT);
    *puUsedCount = 0;
    // The result is a high-water mark, not a tally: if only inputs 0 and 5 are used, the mask gets
    // two bits but the count is 6. Bits are only added, so callers clear the mask first.
    for (uint32_t uInput = 0; uInput < uCount; uInput++) {
        const FIXED_REG *psIn = apsLinkIn[uInput];
        // Every slot below uCount must be bound, so callers passing the full table size need a
        // fully populated table.
        QLU_ASSERT(psState, psIn != NULL && psIn->uConsecutiveRegsCount == 1);
        QLU_ASSERT(psState,
                   psIn->sPReg.uType == QLU_REGTYPE_VERTEX_INPUT && psIn->sPReg.uNumber == uInput);
        const FIXED_REG *psOut = apsLinkOut != NULL ? apsLinkOut[uInput] : NULL;
        if (psOut != NULL)
            QLU_ASSERT(psState, psOut->uConsecutiveRegsCount == 1 &&
                                    psOut->sPReg.uType == psIn->sPReg.uType &&
                                    psOut->sPReg.uNumber == uInput);
        if (!IsLinkRegUsed(psState, psIn) && (psOut == NULL || !IsLinkRegUsed(psState, psOut)))
            continue;
        if (auMask != NULL)
            SetBit(auMask, uInput, true);
        *puUsedCount = uInput + 1;
    }
}

void TrimLinkFixedRegs(COMPILER_STATE *psState, FIXED_REG *psIn, FIXED_REG *psOut)
{
    if (psIn != NULL) {
        // The lengths must agree on entry, because one position index is used for both bindings.
        // psIn may be NULL, but psOut must not be.
        QLU_ASSERT(psState, psIn->uConsecutiveRegsCount == psOut->uConsecutiveRegsCount);
        if (IsArrayBacked(psIn))
            return;
    }
    if (IsArrayBacked(psOut))
        return;
    // Each pass either returns or shortens the output by one register, so the loop ends at zero at
    // the latest.
    while (psOut->uConsecutiveRegsCount > 0) {
        uint32_t uLast = psOut->uConsecutiveRegsCount - 1;
        bool bInDefines = false, bOutUses = false;
        const USEDEF_CHAIN *psChain = BoundRegChain(psState, psOut, uLast);
        for (const USEDEF *ps = UseDefChainFirst(psChain); ps != NULL; ps = UseDefChainNext(ps)) {
            // Direction matters: the input may only define the register and the output may only
            // use it. Any other record, including one from a third binding, means the register is
            // needed, and trimming stops for good.
            if (ps->eType == DEF_TYPE_FIXEDREG && IsBindingRecord(ps, psIn, uLast))
                bInDefines = true;
            else if (ps->eType == USE_TYPE_FIXEDREG && IsBindingRecord(ps, psOut, uLast))
                bOutUses = true;
            else
                return;
        }
        /* A register handed through unchanged must keep its place. */
        if (bInDefines && bOutUses)
            return;
        /* The output's own use sits on its register's chain: without it
         * the pair is inconsistent, and cutting only the input would never
         * end. */
        if (bInDefines)
            return;
        // The lengths can drift apart, since a pass that finds the output's own use shortens the
        // output alone. The input is therefore cut only if it still reaches this position.
        if (psIn != NULL && !bOutUses && psIn->uConsecutiveRegsCount > uLast)
            TruncateFixedReg(psState, psIn, uLast);
        TruncateFixedReg(psState, psOut, uLast);
    }
}

void FreeLinkRegsFrom(COMPILER_STATE *psState, uint32_t uFirst, FIXED_REG **apsLinkIn,
                      FIXED_REG **apsLinkOut)
{
    for (uint32_t uInput = uFirst; uInput < SHADER_INPUT_SCALAR_COUNT; uInput++) {
        FIXED_REG *psIn = apsLinkIn[uInput];
        if (apsLinkOut != NULL && apsLinkOut[uInput] != NULL) {
            QLU_ASSERT(psState, psIn != NULL);
            FreeFixedReg(psState, apsLinkOut[uInput]);
            apsLinkOut[uInput] = NULL;
        }
        if (psIn == NULL)
            continue;
        // The array details are read before the binding is freed, as psIn must not be touched
        // afterwards. The array itself is released only with the binding of its last element, once
        // the ascending loop has passed the earlier ones.
        uint32_t uArrayIdx = psIn->uRegArrayIdx;
        bool bLastElement =
            uArrayIdx != QLU_UNDEF &&
            psIn->uRegArrayOffset + 1 == psState->apsVecArrayReg[uArrayIdx]->uNumRegs;
        FreeFixedReg(psState, psIn);
        apsLinkIn[uInput] = NULL;
        if (bLastElement)
            FreeVecArrayReg(psState, uArrayIdx);
    }
}

void MoveVertexInput(COMPILER_STATE *psState, FIXED_REG **apsLinkTable, uint32_t uOld,
                     uint32_t uNew)
{
    QLU_ASSERT(psState, uOld < SHADER_INPUT_SCALAR_COUNT && uNew < SHADER_INPUT_SCALAR_COUNT);
    // Requiring an empty target means no binding is overwritten and lost; it also rules out moving
    // a slot onto itself.
    QLU_ASSERT(psState, apsLinkTable[uOld] != NULL && apsLinkTable[uNew] == NULL);
    FIXED_REG *psFixedReg = apsLinkTable[uOld];
    apsLinkTable[uOld] = NULL;
    apsLinkTable[uNew] = psFixedReg;
    // The table slot and the binding's hardware register number must change together, because
    // GetUsedInputs relies on the two being equal.
    SetFixedRegPReg(psState, psFixedReg, QLU_REGTYPE_VERTEX_INPUT, uNew);
}

void PackInputRegisters(COMPILER_STATE *psState)
{
    psState->auInputRegWords[0] = psState->auInputRegWords[1] = 0;
    switch (psState->psSAOffsets->eShaderType) {
    case QLU_SHADERTYPE_PIXEL:
        PackPixelInputs(psState);
        break;
    case QLU_SHADERTYPE_VERTEX:
        PackVertexInputRegisters(psState);
        break;
    case QLU_SHADERTYPE_GEOMETRY:
        // Geometry and domain programs take their companion count from the vertex state, so psVS
        // must be valid for them as well.
        SetFixedInputCounts(psState,
                            (psState->uFlags2 & QLU_FLAGS2_GS_SECOND_INPUT_REG) != 0 ? 2 : 1,
                            psState->sShader.psVS->uInputRegCompanionCount);
        break;
    case QLU_SHADERTYPE_COMPUTE:
        PackComputeInputRegisters(psState);
        break;
    case QLU_SHADERTYPE_HULL:
        SetFixedInputCounts(psState, 1, 0);
        break;
    case QLU_SHADERTYPE_DOMAIN:
        SetFixedInputCounts(psState, 4, psState->sShader.psVS->uInputRegCompanionCount);
        break;
    case QLU_SHADERTYPE_RESERVED6:
        SetFixedInputCounts(psState, 0, 0);
        break;
    case QLU_SHADERTYPE_CTXSWITCH: {
        uint32_t uUsed;
        // Only the count is wanted here: no mask is kept, nothing is rounded and no binding is
        // freed.
        GetUsedInputs(psState, NULL, &uUsed, SHADER_INPUT_SCALAR_COUNT,
                      psState->apsShaderInputFixedReg, NULL);
        SetFixedInputCounts(psState, uUsed, 0);
        break;
    }
    default:
        QLU_ASSERT(psState, !"unknown shader type");
    }
}
