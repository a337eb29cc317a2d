/*
 * The locations that a writer's variable records give: the Uniflex register
 * that holds a variable, read through the conversion's own register map.
 * Registers the program keeps in intermediate registers tie the variable's
 * fields to those registers (the fields are tracked through the code from
 * then on); constants, immediates, arrays and memory give a location that
 * holds for the whole program. The records are the caller's input: a
 * location that cannot be described is refused, never followed blindly.
 */
#include <string.h>

#include <vector>

#include "check.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dbgloc.h"
#include "dwarf/tarnikdwarf.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "pool.h"
#include "qlu.h"
#include "uniflex.h"

namespace {

/* More fields than any register file holds: a record asking for them is not a location. */
const uint32_t MAX_LOCATION_FIELDS = 4096;
const uint32_t MEMORY_ADDRESS_BUFFER = 25;

// Callers count on this not returning: WholeProgramLocation would otherwise go on to fill in a
// constant location without a kind, and AddRecordBaseAttribute would write out an empty one.
[[noreturn]] void RefuseLocation(COMPILER_STATE *psState)
{
    QLU_ABORT(psState, UF_ERR_GENERIC,
              "A debug record gives a variable a location the program cannot have.");
}

// The type is the index of the register map in which the entry was found, and the number is the
// entry's key in that map.
struct INTERMEDIATE_REG {
    uint32_t uType;
    uint32_t uNumber;
};

/* The intermediate registers the conversion recorded for one channel of a Uniflex register. */
std::vector<INTERMEDIATE_REG> FindIntermediateRegisters(COMPILER_STATE *psState, uint32_t eType,
                                                        uint32_t uNumber, uint32_t uChan)
{
    // The callback captures nothing, so everything it needs travels through the pointer to this
    // structure: the register looked for, the map being walked and the results so far.
    struct SEARCH {
        uint32_t eType, uNumber, uChan, uMapType;
        std::vector<INTERMEDIATE_REG> asFound;
    } sSearch = {eType, uNumber, uChan, 0, {}};
    // Without any maps the result is empty, which callers treat as a register that was not found,
    // not as an error.
    if (psState->apsInputRegisterMap == NULL)
        return sSearch.asFound;
    for (uint32_t uType = 0; uType < INPUT_REGISTER_MAP_COUNT; uType++) {
        if (psState->apsInputRegisterMap[uType] == NULL)
            continue;
        // The callback receives only a key and an entry, so the map's type has to be stored here
        // before each walk for the results to carry it.
        sSearch.uMapType = uType;
        IntermediateRegisterMapForEach(
            psState->apsInputRegisterMap[uType],
            [](void *pvSearch, uint32_t uKey, void *pvEntry) {
                SEARCH &s = *static_cast<SEARCH *>(pvSearch);
                const INPUT_REGISTER_MAP_ENTRY *psEntry =
                    static_cast<const INPUT_REGISTER_MAP_ENTRY *>(pvEntry);
                // The search does not stop at a match: one channel may have several intermediate
                // registers, and each of them is returned.
                if ((uint32_t)psEntry->sInputRegister.eType == s.eType &&
                    psEntry->sInputRegister.uNum == s.uNumber && psEntry->uChan == s.uChan)
                    s.asFound.push_back({s.uMapType, uKey});
            },
            &sSearch);
    }
    return sSearch.asFound;
}

/* Component c of a Uniflex register: register uNum + c / 4, channel c % 4. */
void MapComponent(COMPILER_STATE *psState, SRC_VARIABLE *psVariable,
                  const UNIFLEX_REGISTER *psRegister, uint32_t uComponent, uint32_t uField)
{
    // Component 6 of register 3 is looked up as register 4, channel 2. Every register found is
    // tied to the same field; if none is found, the field simply gets no entry.
    for (const INTERMEDIATE_REG &sReg :
         FindIntermediateRegisters(psState, (uint32_t)psRegister->eType,
                                   psRegister->uNum + uComponent / 4, uComponent % 4)) {
        // A register array is not a single register that a field could follow, so such a match
        // must not reach the variable's map.
        QLU_ASSERT(psState, sReg.uType != QLU_REGTYPE_REGARRAY);
        AddRegisterMapEntry(psState, psVariable, uField, sReg.uType, sReg.uNumber);
    }
}

// Gives the first channel in the mask, so a mask of 0xC gives 2. An empty mask gives 0, the same
// as one that starts at the first channel.
uint32_t LowestComponent(const UNIFLEX_REGISTER *psRegister)
{
    for (uint32_t uChan = 0; uChan < 4; uChan++)
        if ((psRegister->u.byMask & (1u << uChan)) != 0)
            return uChan;
    return 0;
}

/* The indexable temporary array of a Uniflex array tag; false when the program has none. */
bool FindTempArray(COMPILER_STATE *psState, uint32_t uTag, uint32_t *puArray)
{
    // Slots of the table may be null and are skipped. The tag comes from the record, while the
    // result is the slot's index; puArray is written only when the function returns true.
    for (uint32_t uArray = 0; uArray < psState->uIndexableTempArrayCount; uArray++)
        if (psState->apsTempVecArray[uArray] != NULL &&
            psState->apsTempVecArray[uArray]->uTag == uTag) {
            *puArray = uArray;
            return true;
        }
    return false;
}

/* The register array and element that hold component c of a local register; false when the
 * conversion did not place it in one. */
bool FindLocalArrayElement(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psRegister,
                           uint32_t uComponent, uint32_t *puArray, uint32_t *puOffset)
{
    for (const INTERMEDIATE_REG &sReg :
         FindIntermediateRegisters(psState, (uint32_t)psRegister->eType,
                                   psRegister->uNum + uComponent / 4, uComponent % 4))
        for (uint32_t uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
            const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
            // The lower bound is tested before the subtraction, which is unsigned and would wrap
            // for a register below the base. For an array of 8 registers from 40 on, register 43
            // matches with offset 3, and register 48 does not. The first match wins.
            if (psArray != NULL && psArray->uRegType == sReg.uType &&
                sReg.uNumber >= psArray->uBaseReg &&
                sReg.uNumber - psArray->uBaseReg < psArray->uNumRegs) {
                *puArray = uArray;
                *puOffset = sReg.uNumber - psArray->uBaseReg;
                return true;
            }
        }
    return false;
}

/* The one location of a register that is not followed through the code, or false for a
 * register type the program keeps in intermediate registers. */
bool WholeProgramLocation(COMPILER_STATE *psState, uint32_t eForm,
                          const UNIFLEX_REGISTER *psRegister, uint32_t uCount,
                          uint32_t uBufferCount, QLU_LOCATION *psLocation)
{
    const uint32_t uComponent = LowestComponent(psRegister);
    // Elements are counted in single channels, four to a register: register 5 with a mask that
    // starts at the second channel is element 21.
    const uint32_t uElement = uComponent + 4 * psRegister->uNum;
    memset(psLocation, 0, sizeof(*psLocation));
    switch (psRegister->eType) {
    case UFREG_TYPE_CONST:
        // The form decides how a constant is described. A plain register names the buffer's
        // contents and may span several buffers; a register range gives an address and is held to
        // one buffer, whatever count was passed in.
        if (eForm == UNIFLEX_DIE_ATTR_FORM_REGISTER) {
            psLocation->eKind = QLU_LOC_CONST_BUFFER;
            psLocation->u.sConst.uBufferCount = uBufferCount;
        } else if (eForm == UNIFLEX_DIE_ATTR_FORM_REGISTER_RANGE) {
            psLocation->eKind = QLU_LOC_CONST_ADDRESS;
            psLocation->u.sConst.uBufferCount = 1;
        } else {
            RefuseLocation(psState);
        }
        psLocation->u.sConst.uFirst = uElement;
        psLocation->u.sConst.uBuffer = psRegister->uArrayTag;
        psLocation->u.sConst.uCount = uCount;
        return true;
    case UFREG_TYPE_INDEXABLETEMP: {
        uint32_t uArray;
        /* An array the program never made has nowhere to be. */
        if (!FindTempArray(psState, psRegister->uArrayTag, &uArray))
            return true;
        psLocation->eKind = QLU_LOC_TEMP_ARRAY;
        psLocation->u.sArray.uArray = uArray;
        psLocation->u.sArray.uStart = uElement;
        psLocation->u.sArray.uCount = uCount;
        return true;
    }
    case UFREG_TYPE_IMMEDIATE:
        psLocation->eKind = QLU_LOC_CONSTANT;
        // The value is carried in the register number itself, so the count plays no part.
        psLocation->u.uConstant = psRegister->uNum;
        return true;
    case UFREG_TYPE_LOCAL: {
        uint32_t uArray, uOffset;
        if (!FindLocalArrayElement(psState, psRegister, uComponent, &uArray, &uOffset))
            return true;
        psLocation->eKind = QLU_LOC_VEC_ARRAY_REG;
        psLocation->u.sArray.uArray = uArray;
        psLocation->u.sArray.uStart = uOffset;
        psLocation->u.sArray.uCount = uCount;
        return true;
    }
    // The location has been cleared but means nothing here; the caller must go on to map the
    // fields to registers.
    default:
        return false;
    }
}

bool IsMemoryBuffer(uint32_t eType)
{
    return eType == UFREG_TYPE_MEMORY_BUFFER || eType == UFREG_TYPE_MEMORY_BUFFER_COHERENT;
}

// Tells AddVariableLocationFromRegister which route a component takes. The register number is
// worked out per component, since a range can run into the next register: component 6 of register
// 13 is register 14, channel 2, and qualifies.
bool IsIterationComponent(const UNIFLEX_REGISTER *psRegister, uint32_t uComponent)
{
    if (psRegister->eType != UFREG_TYPE_MISC)
        return false;
    const uint32_t uNumber = psRegister->uNum + uComponent / 4;
    return (uNumber == 0 || uNumber == 14 || uNumber == 15) &&
           (uComponent % 4 == 2 || uComponent % 4 == 3);
}

} // namespace

void MapIterationRegister(COMPILER_STATE *psState, SRC_VARIABLE *psVariable,
                          const UNIFLEX_REGISTER *psRegister, uint32_t uComponent, uint32_t uField)
{
    // The switch only checks that the register is one that can be iterated; the mapping below is
    // the same for each type. Callers must sort out other registers first, as
    // AddVariableLocationFromRegister does with IsIterationComponent.
    switch (psRegister->eType) {
    case UFREG_TYPE_MISC:
        /* Depth and W of a position are iterated: components 2 and 3 of the register. */
        QLU_ASSERT(psState, uComponent % 4 == 2 || uComponent % 4 == 3);
        break;
    case UFREG_TYPE_VARYING:
    case UFREG_TYPE_VARYING_ARRAY:
        break;
    default:
        QLU_ASSERT(psState, !"an iterated register");
    }
    /* The conversion records the register each iteration writes under the component it
     * iterates; the first definition sets then go to every iteration that writes it. */
    MapComponent(psState, psVariable, psRegister, uComponent, uField);
}

// Turns one register of a record into a location, trying the choices in order: a base, one
// location for the whole program, one address per field of a memory buffer, and last the registers
// that hold each field. Only the last choice ends in TrackSrcVariable, because the others do not
// change as the program runs.
void AddVariableLocationFromRegister(COMPILER_STATE *psState, SRC_VARIABLE *psVariable,
                                     uint32_t eForm, const UNIFLEX_REGISTER *psRegister,
                                     uint32_t uCount, uint32_t uBufferCount, bool bIsBase)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    // Once a variable has a base, later calls describe nothing more and only pass it on to be
    // tracked.
    if (psVariable->psBaseLocation != NULL) {
        TrackSrcVariable(psDebug, psVariable);
        return;
    }
    const uint32_t eType = (uint32_t)psRegister->eType;
    if (bIsBase) {
        QLU_LOCATION sBase;
        // A base has to be a place that holds for the whole program. That rules out registers
        // followed through the code, and also immediates, which WholeProgramLocation accepts but
        // which are values and not storage.
        if (!WholeProgramLocation(psState, eForm, psRegister, uCount, 1, &sBase) ||
            eType == UFREG_TYPE_IMMEDIATE)
            RefuseLocation(psState);
        psVariable->psBaseLocation =
            static_cast<QLU_LOCATION *>(PoolAlloc(psState, (uint32_t)sizeof(QLU_LOCATION)));
        *psVariable->psBaseLocation = sBase;
        return;
    }
    // Several buffers make sense only for constants and memory buffers. Past this check, any other
    // register type has a buffer count of exactly 1.
    if (uBufferCount < 1 ||
        (uBufferCount > 1 && eType != UFREG_TYPE_CONST && !IsMemoryBuffer(eType)))
        RefuseLocation(psState);
    // Dividing keeps the product of the two counts within the limit without computing a product
    // that could overflow. With 100 fields, 4096 / 100 is 40, so 50 buffers are refused. The test
    // for zero must come first, as it guards the division.
    if (uCount == 0 || uCount > MAX_LOCATION_FIELDS || uBufferCount > MAX_LOCATION_FIELDS / uCount)
        RefuseLocation(psState);

    QLU_LOCATION sWhole;
    if (WholeProgramLocation(psState, eForm, psRegister, uCount, uBufferCount, &sWhole)) {
        // A single field stands for the whole variable here; its extent is in the location's own
        // counts.
        ResizeSrcVariableFields(psState, psVariable, 1);
        psVariable->asEntryLocation[0] = sWhole;
        return;
    }
    ResizeSrcVariableFields(psState, psVariable, uCount * uBufferCount);
    if (IsMemoryBuffer(eType)) {
        for (uint32_t uBuffer = 0; uBuffer < uBufferCount; uBuffer++)
            for (uint32_t uComponent = 0; uComponent < uCount; uComponent++) {
                // Fields are laid out buffer by buffer: with 4 components, component 1 of buffer 2
                // is field 9.
                QLU_LOCATION *psLocation =
                    &psVariable->asEntryLocation[uBuffer * uCount + uComponent];
                memset(psLocation, 0, sizeof(*psLocation));
                psLocation->eKind = QLU_LOC_CONST_ADDRESS;
                // Each buffer's address takes two elements, so tag 3 and buffer 1 start at element
                // 8. The offset is in bytes, with the register number counting 4-byte units and
                // not groups of four channels: number 5 and component 2 give 28.
                psLocation->u.sConst.uFirst = 2 * (uBuffer + psRegister->uArrayTag);
                psLocation->u.sConst.uBuffer = MEMORY_ADDRESS_BUFFER;
                psLocation->u.sConst.uCount = 1;
                psLocation->u.sConst.uBufferCount = 1;
                psLocation->u.sConst.uOffset = 4 * (uComponent + psRegister->uNum);
            }
        return;
    }
    // The mask sets only the starting point; from there components run on without gaps. Starting
    // at component 1 with a count of 4, fields 0 to 2 take channels 1 to 3, and field 3 takes
    // channel 0 of the next register.
    const uint32_t uFirst = LowestComponent(psRegister);
    for (uint32_t uField = 0; uField < uCount; uField++) {
        const uint32_t uComponent = uFirst + uField;
        if (eType == UFREG_TYPE_VARYING || eType == UFREG_TYPE_VARYING_ARRAY ||
            IsIterationComponent(psRegister, uComponent))
            MapIterationRegister(psState, psVariable, psRegister, uComponent, uField);
        else
            MapComponent(psState, psVariable, psRegister, uComponent, uField);
    }
    // Tracking starts only after the registers of all fields have been entered.
    TrackSrcVariable(psDebug, psVariable);
}

// Takes one location record of a variable and passes its registers on. Forms other than the three
// handled here are refused.
void AddRecordVariableLocation(COMPILER_STATE *psState, SRC_VARIABLE *psVariable,
                               const UNIFLEX_DIE_ATTR *psAttr)
{
    switch (psAttr->eForm) {
    case UNIFLEX_DIE_ATTR_FORM_REGISTER:
    case UNIFLEX_DIE_ATTR_FORM_REGISTER_RANGE:
        // The flag is set before the location is added, because that call may already hand the
        // variable over to be tracked.
        if ((psAttr->uFlags & UNIFLEX_DIE_ATTR_FLAG_ONLY_FIRST_FIELD) != 0)
            psVariable->bOnlyFirstField = 1;
        AddVariableLocationFromRegister(psState, psVariable, psAttr->eForm,
                                        &psAttr->u.sRegister.sRegister, psAttr->u.sRegister.uCount,
                                        psAttr->u.sRegister.uBufferCount, false);
        break;
    case UNIFLEX_DIE_ATTR_FORM_MEMORY:
        // The address must be added before the base. Once psBaseLocation is set, the function
        // returns early, and an address added after it would never be given any fields.
        AddVariableLocationFromRegister(psState, psVariable, UNIFLEX_DIE_ATTR_FORM_REGISTER,
                                        &psAttr->u.sIndexed.sAddress, 1, 1, false);
        AddVariableLocationFromRegister(psState, psVariable, UNIFLEX_DIE_ATTR_FORM_REGISTER,
                                        &psAttr->u.sIndexed.sBase, psAttr->u.sIndexed.uCount, 1,
                                        true);
        break;
    default:
        RefuseLocation(psState);
    }
}

// Attaches the place of a variable's base to its entry, as one element and never a range. The
// attribute's register member is read without a look at its form, so the caller must pass a record
// that holds a register.
void AddRecordBaseAttribute(COMPILER_STATE *psState, DWARF_DIE *psDIE,
                            const UNIFLEX_DIE_ATTR *psAttr)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    const UNIFLEX_REGISTER *psRegister = &psAttr->u.sRegister.sRegister;
    const uint32_t uElement = LowestComponent(psRegister) + 4 * psRegister->uNum;
    QLU_LOCATION sLocation;
    // The whole structure is later copied out as raw bytes, so clearing it also gives the unused
    // members and padding a fixed value. If no array is found below, this cleared location is what
    // gets written.
    memset(&sLocation, 0, sizeof(sLocation));
    switch (psRegister->eType) {
    case UFREG_TYPE_INDEXABLETEMP: {
        uint32_t uArray;
        if (FindTempArray(psState, psRegister->uArrayTag, &uArray)) {
            sLocation.eKind = QLU_LOC_TEMP_ARRAY;
            sLocation.u.sArray.uArray = uArray;
            sLocation.u.sArray.uStart = uElement;
            sLocation.u.sArray.uCount = 1;
        }
        break;
    }
    case UFREG_TYPE_LOCAL: {
        uint32_t uArray, uOffset;
        if (FindLocalArrayElement(psState, psRegister, LowestComponent(psRegister), &uArray,
                                  &uOffset)) {
            const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
            // Unlike WholeProgramLocation, this names the register itself and not an element of
            // its array: base 40 and offset 3 give register 43.
            sLocation.eKind = QLU_LOC_REGISTER;
            sLocation.u.sRegister.uType = psArray->uRegType;
            sLocation.u.sRegister.uNumber = psArray->uBaseReg + uOffset;
        }
        break;
    }
    case UFREG_TYPE_CONST:
        sLocation.eKind = QLU_LOC_CONST_BUFFER;
        sLocation.u.sConst.uFirst = uElement;
        sLocation.u.sConst.uBuffer = psRegister->uArrayTag;
        sLocation.u.sConst.uCount = 1;
        sLocation.u.sConst.uBufferCount = 1;
        break;
    default:
        RefuseLocation(psState);
    }
    DWARF_PRODUCER *psProducer = psDebug->psProducer;
    // The local structure ends with this call, so the attribute is given a copy in the producer's
    // memory. The block is the in-memory form of QLU_LOCATION, so a change to that structure also
    // changes the attribute's contents and length.
    uint8_t *puData = static_cast<uint8_t *>(DwarfAlloc(psProducer, sizeof(QLU_LOCATION)));
    memcpy(puData, &sLocation, sizeof(sLocation));
    DwarfAddAttribute(psDIE, DwarfNewAttribute(psProducer, DW_AT_ZUL_base, DW_FORM_block,
                                               sizeof(QLU_LOCATION), puData));
}
