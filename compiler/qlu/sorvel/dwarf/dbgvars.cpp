/*
 * The variables of a converted program in a Uniflex-language unit: its
 * indexable temporary arrays, the memory buffers it writes, its constants
 * and the Uniflex registers it writes, each with where it lives at the
 * program's entry. The registers that carry a variable's fields are tied to
 * them in register maps, through which every instruction destination gets
 * its first definition set; the maps go once that is done.
 */
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "data/rbtree.h"
#include "dwarf/dbgdata.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dwarf.h"
#include "dwarf/tarnikdwarf.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "pool.h"
#include "uniflex.h"

// Builds the debugger's view of a program's variables in three steps that
// DescribeVariablesForDebugger drives. Variables are made first, along with register map entries
// that tell which field of which variable an intermediate register carries. The fixed registers
// are then walked to turn those entries into entry locations, and the instructions are walked to
// turn them into source definitions. Both walks read the maps, so an entry has to be added before
// them, and the maps can be freed only after them. The clear and move functions at the end update
// the locations when a fixed register changes later.
static_assert(DEBUG_REGISTER_MAP_COUNT == QLU_REGTYPE_MAXIMUM,
              "one register map per intermediate register type");

namespace {

/* The constant buffer of the static constants, and the buffer and count of a memory buffer's
 * address in the constants. */
const uint32_t STATIC_CONSTANT_BUFFER = 18;
const uint32_t MEMORY_ADDRESS_BUFFER = 25;

// One variable field carried by a register. A register can carry several, so its entries form a
// list behind a single map slot, in the order they were added. They come from the pool and belong
// to the map, whose destruction releases them through FreeRegisterMapEntries.
typedef struct _SRC_REG_MAP_ENTRY {
    SRC_VARIABLE *psVariable;
    // Index into the variable's asEntryLocation array. For registers tied by NameRegisterVariable
    // it is the channel number.
    uint32_t uField;
    struct _SRC_REG_MAP_ENTRY *psNext;
} SRC_REG_MAP_ENTRY;

// Gives the head of a register's list, or NULL when nothing is tied to it. A type out of range is
// answered with NULL rather than an assertion, because SeedInstSrcDefSets asks about each
// destination of an instruction, whatever its type. The table and the map of a type are made on
// demand, so either may be missing.
const SRC_REG_MAP_ENTRY *RegisterMapEntries(DEBUG_STATE *psDebug, uint32_t uType, uint32_t uNumber)
{
    if (uType >= DEBUG_REGISTER_MAP_COUNT || psDebug->apsRegisterMaps == NULL ||
        psDebug->apsRegisterMaps[uType] == NULL)
        return NULL;
    return static_cast<const SRC_REG_MAP_ENTRY *>(
        IntermediateRegisterMapGet(psDebug->apsRegisterMaps[uType], uNumber));
}

/* The Uniflex registers with names of their own (a number of -1 would stand for any). */
struct REGISTER_NAME_ROW {
    uint32_t eType;
    int32_t iNumber;
    const char *pszName;
};

const REGISTER_NAME_ROW g_asRegisterNames[] = {
    {4, 16, "Z"},
    {4, 17, "oM"},
    {4, 18, "oSTENCIL_REF"},
    {7, 0, "mP"},
    {7, 14, "mPOSITIONPIXEL"},
    {7, 15, "mPOSITIONSAMPLE"},
    {7, 1, "mB"},
    {7, 2, "mT"},
    {7, 3, "mI"},
    {7, 4, "mR"},
    {7, 255, "mF"},
    {7, 6, "mS"},
    {7, 7, "mC"},
    {7, 8, "mK"},
    {7, 9, "mL"},
    {7, 10, "mN"},
    {7, 5, "mX"},
    {7, 21, "mSN"},
};

/* By Uniflex register type, the prefix of the other registers' names. */
const char *const g_apszRegisterPrefixes[] = {
    "r",  "tc", "c",   "h",   "MC",  "LI",  "LO",   "m",  "cop",   "L",
    "p",  "vi", "vo",  "a",   "x",   "I",   "s",    "cf", "mode_", "g",
    "lc", "pc", "ctp", "ctd", "dim", "mem", "memc", "sh", "sel",   "ray",
};

// The text made here is the key by which registers find their variable: registers that give the
// same name end up in the same variable.
std::string RegisterName(const UNIFLEX_REGISTER &sRegister)
{
    // The special names are tried before the prefixes. Type 7 number 2 is found here as mT, while
    // type 7 number 11 has no row and becomes m11 below.
    for (const REGISTER_NAME_ROW &sRow : g_asRegisterNames)
        if (sRow.eType == (uint32_t)sRegister.eType &&
            (sRow.iNumber == -1 || (uint32_t)sRow.iNumber == sRegister.uNum))
            return sRow.pszName;
    // Type 0 number 5 gives r5, and a type of 30 or more, past the end of the prefix table, gives
    // a question mark and the number. The number is printed as signed, so 0xFFFFFFFF comes out as
    // -1. The longest prefix has five characters and a number at most eleven, which fits in 32
    // bytes.
    char acName[32];
    const uint32_t uType = (uint32_t)sRegister.eType;
    snprintf(acName, sizeof(acName), "%s%d",
             uType < sizeof(g_apszRegisterPrefixes) / sizeof(g_apszRegisterPrefixes[0])
                 ? g_apszRegisterPrefixes[uType]
                 : "?",
             (int32_t)sRegister.uNum);
    return acName;
}

/* The name of a variable's entry, through its abstract origins; null when it has none. */
const char *VariableName(COMPILER_STATE *psState, const SRC_VARIABLE *psVariable)
{
    const DWARF_DIE *psDIE = static_cast<const DWARF_DIE *>(psVariable->psDIE);
    // The limit ends the search when a chain of origins leads back into itself. After 64 entries
    // the variable counts as unnamed.
    for (uint32_t uDepth = 0; psDIE != NULL && uDepth < 64; uDepth++) {
        const DWARF_ATTR *psName = DwarfFindAttribute(psDIE, DW_AT_name);
        // A name in a form other than an inline string is passed over, and the search goes on with
        // the origin.
        if (psName != NULL && psName->eForm == DW_FORM_string)
            return reinterpret_cast<const char *>(psName->sValue.sBlock.puData);
        const DWARF_ATTR *psOrigin = DwarfFindAttribute(psDIE, DW_AT_abstract_origin);
        // An entry without an inline name must have an origin, so the NULL result is left for a
        // variable without an entry, a chain that ends in a null origin, or one that is too long.
        QLU_ASSERT(psState, psOrigin != NULL);
        psDIE = psOrigin->sValue.psDIE;
    }
    return NULL;
}

// What NameRegisterVariable needs besides the map entry, handed through the untyped user pointer
// of the map walk. The name map is shared by the walks over all register types, so registers of
// different types can meet in one variable.
struct VARIABLE_NAMING {
    COMPILER_STATE *psState;
    DEBUG_STATE *psDebug;
    uint32_t uType;
    std::unordered_map<std::string, SRC_VARIABLE *> *psByName;
};

// Finds or makes the variable named after the entry's Uniflex register, then ties the intermediate
// register to the field of its channel. If four intermediate registers hold channels 0 to 3 of r5,
// the first call makes the variable and adds an entry, and the next three just add theirs.
void NameRegisterVariable(VARIABLE_NAMING &sNaming, uint32_t uNumber,
                          const INPUT_REGISTER_MAP_ENTRY *psEntry)
{
    COMPILER_STATE *psState = sNaming.psState;
    DEBUG_ENTRIES *psEntries = sNaming.psDebug->psEntries;
    // A register not marked as written gets neither a variable nor a map entry from this walk.
    if (!psEntry->bWritten)
        return;
    const std::string sName = RegisterName(psEntry->sInputRegister);
    auto sFound = sNaming.psByName->find(sName);
    SRC_VARIABLE *psVariable = sFound != sNaming.psByName->end() ? sFound->second : NULL;
    // An array is described as a whole by a single location, so this branch returns before any
    // register map entry is made. An array whose name is already taken is left as it is.
    if (sNaming.uType == QLU_REGTYPE_REGARRAY) {
        if (psVariable != NULL)
            return;
        QLU_ASSERT(psState, uNumber < psState->uNumVecArrayRegs);
        // The count covers single registers, four to a vector: 12 registers give an array type of
        // 3 vectors, while the location below still spans all 12.
        const uint32_t uSize = psState->apsVecArrayReg[uNumber]->uNumRegs;
        DWARF_DIE *psType = MakeArrayType(psEntries, GetTypeDIE(psEntries, DEBUG_TYPE_VEC4_F32),
                                          (int32_t)(uSize / 4));
        psVariable =
            NewSrcVariable(psState, MakeVariableDIE(psEntries, sName.c_str(), -1, psType), 1);
        psVariable->asEntryLocation[0].eKind = QLU_LOC_VEC_ARRAY_REG;
        psVariable->asEntryLocation[0].u.sArray.uArray = uNumber;
        psVariable->asEntryLocation[0].u.sArray.uStart = 0;
        psVariable->asEntryLocation[0].u.sArray.uCount = uSize;
        (*sNaming.psByName)[sName] = psVariable;
        return;
    }
    if (psVariable == NULL) {
        const bool bPredicate = psEntry->sInputRegister.eType == UFREG_TYPE_PREDICATE;
        DWARF_DIE *psType =
            GetTypeDIE(psEntries, bPredicate ? DEBUG_TYPE_VEC4_P : DEBUG_TYPE_VEC4_F32);
        // Four fields, one for each channel, so that the parts of a vector can be placed
        // separately.
        psVariable =
            NewSrcVariable(psState, MakeVariableDIE(psEntries, sName.c_str(), -1, psType), 4);
        // A local is placed right here, and since its fields are then no longer QLU_LOC_NONE, the
        // fixed register walk passes over them. Other registers go on the tracked list and are
        // left for that walk to place.
        if (psEntry->sInputRegister.eType == UFREG_TYPE_LOCAL) {
            for (uint32_t uField = 0; uField < 4; uField++) {
                QLU_LOCATION *psLocation = &psVariable->asEntryLocation[uField];
                psLocation->eKind = QLU_LOC_REGISTER;
                psLocation->u.sRegister.uType = sNaming.uType;
                psLocation->u.sRegister.uNumber = uNumber;
                psLocation->u.sRegister.uArrayOffset = 0;
            }
        } else {
            TrackSrcVariable(sNaming.psDebug, psVariable);
        }
        (*sNaming.psByName)[sName] = psVariable;
    }
    // A variable found by name can have fewer than four fields. A channel past its last field is
    // dropped, since the entry's field number is later used as an index into asEntryLocation
    // without another check.
    if (psEntry->uChan < psVariable->uNumFields)
        AddRegisterMapEntry(psState, psVariable, psEntry->uChan, sNaming.uType, uNumber);
}

// Makes one variable for the group of four constants around uIndex, unless sDone has that group
// already. Index 22 belongs to group 22 / 4 = 5, and its location starts at 22 & ~3 = 20 and
// covers constants 20 to 23. A later call with index 21 of the same buffer returns early.
void MakeConstantVariable(COMPILER_STATE *psState, std::set<std::pair<uint32_t, uint32_t>> &sDone,
                          uint32_t uBuffer, uint32_t uIndex)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    QLU_ASSERT(psState, psDebug->psEntries->eLang == DW_LANG_ZUL_UniFlex);
    /* Groups are kept apart by buffer: constant 5 of two buffers are two variables. */
    if (!sDone.insert({uBuffer, uIndex / 4}).second)
        return;
    DEBUG_ENTRIES *psEntries = psDebug->psEntries;
    DWARF_DIE *psDIE = MakeVariableDIE(psEntries, "c", (int32_t)(uIndex / 4),
                                       GetTypeDIE(psEntries, DEBUG_TYPE_VEC4_F32));
    SRC_VARIABLE *psVariable = NewSrcVariable(psState, psDIE, 1);
    QLU_LOCATION *psLocation = &psVariable->asEntryLocation[0];
    psLocation->eKind = QLU_LOC_CONST_BUFFER;
    psLocation->u.sConst.uFirst = uIndex & ~3u;
    psLocation->u.sConst.uBuffer = uBuffer;
    psLocation->u.sConst.uCount = 4;
    psLocation->u.sConst.uBufferCount = 1;
}

/* The program's own variables, made only in a Uniflex-language unit. */
void DescribeProgramVariables(COMPILER_STATE *psState)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    DEBUG_ENTRIES *psEntries = psDebug->psEntries;

    for (uint32_t uArray = 0; uArray < psState->uIndexableTempArrayCount; uArray++) {
        // Slots can be empty. The location refers to the array by its slot, while the name is made
        // from the array's own tag, so the two numbers need not be equal.
        const TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArray];
        if (psArray == NULL)
            continue;
        DWARF_DIE *psType = MakeArrayType(psEntries, GetTypeDIE(psEntries, DEBUG_TYPE_VEC4_F32),
                                          (int32_t)psArray->uRegCount);
        SRC_VARIABLE *psVariable = NewSrcVariable(
            psState, MakeVariableDIE(psEntries, "TEMPARRAY", (int32_t)psArray->uTag, psType), 1);
        QLU_LOCATION *psLocation = &psVariable->asEntryLocation[0];
        psLocation->eKind = QLU_LOC_TEMP_ARRAY;
        psLocation->u.sArray.uArray = uArray;
        psLocation->u.sArray.uStart = 0;
        psLocation->u.sArray.uCount = psArray->uSize;
    }

    // A set bit stands for one written buffer: bit 3 of word 1 is buffer 32 * 1 + 3 = 35. Its
    // address takes two constants, so it is found in constants 70 and 71 of the address buffer.
    for (uint32_t uWord = 0; uWord < psDebug->uWrittenBufferWords; uWord++) {
        for (uint32_t uBit = 0; uBit < 32; uBit++) {
            if ((psDebug->auWrittenBuffers[uWord] & (1u << uBit)) == 0)
                continue;
            const uint32_t uBuffer = 32 * uWord + uBit;
            DWARF_DIE *psType =
                MakeArrayType(psEntries, GetTypeDIE(psEntries, DEBUG_TYPE_VEC4_F32), -1);
            SRC_VARIABLE *psVariable = NewSrcVariable(
                psState, MakeVariableDIE(psEntries, "mem_t", (int32_t)uBuffer, psType), 1);
            QLU_LOCATION *psLocation = &psVariable->asEntryLocation[0];
            psLocation->eKind = QLU_LOC_CONST_ADDRESS;
            psLocation->u.sConst.uFirst = 2 * uBuffer;
            psLocation->u.sConst.uBuffer = MEMORY_ADDRESS_BUFFER;
            psLocation->u.sConst.uCount = 2;
            psLocation->u.sConst.uBufferCount = 1;
            psLocation->u.sConst.uOffset = 0;
        }
    }

    // Shared by the static constants and the constant loads below, so a group that turns up in
    // both gives one variable.
    std::set<std::pair<uint32_t, uint32_t>> sConstantGroups;
    const UNIFLEX_STATIC_CONST_MAP *psStatic = psState->psStaticConstMap;
    // There is one flag bit for each constant, 32 to a word: constant 37 is bit 5 of word 1.
    if (psStatic != NULL && psStatic->puConstStaticFlags != NULL)
        for (uint32_t uIndex = 0; uIndex < psStatic->uCount; uIndex++)
            if ((psStatic->puConstStaticFlags[uIndex / 32] & (1u << (uIndex % 32))) != 0)
                MakeConstantVariable(psState, sConstantGroups, STATIC_CONSTANT_BUFFER, uIndex);
    // A load counts here when its buffer is an immediate number. With the buffer in a register
    // there is no buffer number to put in a location.
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            for (INST *psInst = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); psInst != NULL;
                 psInst = GetNextInst(psInst))
                if (psInst->eOpcode == ILOADCONST &&
                    psInst->asArg[0].uType == QLU_REGTYPE_IMMEDIATE)
                    MakeConstantVariable(psState, sConstantGroups, psInst->asArg[0].uNumber,
                                         psInst->asArg[1].uNumber);

    if (psState->apsInputRegisterMap == NULL)
        return;
    // Filled before the registers are walked, so a register whose name is already in use joins the
    // existing variable instead of making a second one. If two variables share a name, emplace
    // keeps the one that comes first in the list.
    std::unordered_map<std::string, SRC_VARIABLE *> sByName;
    for (SRC_VARIABLE *psVariable = psDebug->psVariableHead; psVariable != NULL;
         psVariable = psVariable->sListLink.psNext)
        if (const char *pszName = VariableName(psState, psVariable))
            sByName.emplace(pszName, psVariable);
    for (uint32_t uType = 0; uType < INPUT_REGISTER_MAP_COUNT; uType++) {
        if (psState->apsInputRegisterMap[uType] == NULL)
            continue;
        VARIABLE_NAMING sNaming = {psState, psDebug, uType, &sByName};
        // The callback captures nothing and gets its context through the user pointer, which is
        // why sNaming is set up anew for each register type.
        IntermediateRegisterMapForEach(
            psState->apsInputRegisterMap[uType],
            [](void *pvNaming, uint32_t uNumber, void *pvEntry) {
                NameRegisterVariable(*static_cast<VARIABLE_NAMING *>(pvNaming), uNumber,
                                     static_cast<const INPUT_REGISTER_MAP_ENTRY *>(pvEntry));
            },
            &sNaming);
    }
}

/* The fields a fixed register's registers carry start in it, as runs aligned on the field the
 * register holds. */
void SetEntryLocationsFromFixedReg(COMPILER_STATE *psState, const FIXED_REG *psFixedReg)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
        for (const SRC_REG_MAP_ENTRY *psEntry =
                 RegisterMapEntries(psDebug, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg]);
             psEntry != NULL; psEntry = psEntry->psNext) {
            SRC_VARIABLE *psVariable = psEntry->psVariable;
            QLU_ASSERT(psState, psVariable->asEntryLocation != NULL);
            QLU_LOCATION *asLocations = psVariable->asEntryLocation;
            // The field was placed by an earlier run or when its variable was made, and the first
            // location found is kept.
            if (asLocations[psEntry->uField].eKind != QLU_LOC_NONE)
                continue;
            // Steps back to where the run begins. If register 2 holds field 2 and nothing is
            // placed yet, both numbers go down to 0. The steps end at field 0, at the first
            // register, or next to a field that already has a location.
            uint32_t uField = psEntry->uField, uOffset = uReg;
            while (uField > 0 && uOffset > 0 && asLocations[uField - 1].eKind == QLU_LOC_NONE) {
                uField--;
                uOffset--;
            }
            // Fills forward until the registers or the fields run out, so fields without a map
            // entry of their own are placed too. In the example above, with four registers and
            // four fields, field n gets offset n. If register 1 holds field 0 instead, field n
            // gets offset n + 1 and field 3 is left out.
            for (; uOffset < psFixedReg->uConsecutiveRegsCount && uField < psVariable->uNumFields;
                 uOffset++, uField++) {
                QLU_LOCATION *psLocation = &asLocations[uField];
                if (psLocation->eKind != QLU_LOC_NONE) {
                    // A field inside the run that already has a location must agree with the run:
                    // same fixed register, same offset. A mismatch would mean that the variable is
                    // split between records or shifted against its fields.
                    QLU_ASSERT(psState, psLocation->eKind == QLU_LOC_FIXED_REG);
                    QLU_ASSERT(psState, psLocation->u.sFixedReg.psFixedReg == psFixedReg);
                    QLU_ASSERT(psState, psLocation->u.sFixedReg.uOffset == uOffset);
                    continue;
                }
                psLocation->eKind = QLU_LOC_FIXED_REG;
                psLocation->u.sFixedReg.psFixedReg = psFixedReg;
                psLocation->u.sFixedReg.uOffset = uOffset;
            }
        }
    }
}

// Adds one definition for each variable field tied to a destination's register, at the
// instruction's source position. A register that carries two fields gives its destination two
// definitions, and one without entries adds none.
void SeedInstSrcDefSets(COMPILER_STATE *psState, INST *psInst)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psDest = &psInst->asDest[uDest];
        for (const SRC_REG_MAP_ENTRY *psEntry =
                 RegisterMapEntries(psDebug, psDest->uType, psDest->uNumber);
             psEntry != NULL; psEntry = psEntry->psNext) {
            SRC_DEF *psSrcDef =
                NewSrcDef(psState, &psInst->sSrcPosition, psEntry->psVariable, psEntry->uField);
            AddSrcDefToSet(psState, &psInst->apsDestDbgData[uDest], psSrcDef);
        }
    }
}

// Callback for destroying a map: the tree hands over the head of a register's list, so the entries
// behind it have to be freed here as well.
void FreeRegisterMapEntries(void *pvState, void *pvEntries)
{
    COMPILER_STATE *psState = static_cast<COMPILER_STATE *>(pvState);
    SRC_REG_MAP_ENTRY *psEntry = static_cast<SRC_REG_MAP_ENTRY *>(pvEntries);
    while (psEntry != NULL) {
        // Read before the free, because the entry's memory is not to be touched afterwards.
        SRC_REG_MAP_ENTRY *psNext = psEntry->psNext;
        PoolFree(psState, &psEntry, (uint32_t)sizeof(SRC_REG_MAP_ENTRY));
        psEntry = psNext;
    }
}

} // namespace

void TrackSrcVariable(DEBUG_STATE *psDebug, SRC_VARIABLE *psVariable)
{
    // A link without a predecessor belongs either to a variable off the list or to the first one
    // on it, and the comparison with the head tells them apart. Tracking a variable twice
    // therefore changes nothing, where a second append would damage the list.
    if (psVariable->sTrackedLink.psPrev != NULL || psDebug->psTrackedHead == psVariable)
        return;
    IntrusiveListAppend(psDebug->psTrackedHead, psDebug->psTrackedTail, psVariable,
                        &SRC_VARIABLE::sTrackedLink);
}

// Makes the table and the map of the type on first use, then adds the field to the register's
// list. Duplicates are not looked for, so tying the same field twice leaves two entries.
void AddRegisterMapEntry(COMPILER_STATE *psState, SRC_VARIABLE *psVariable, uint32_t uField,
                         uint32_t uType, uint32_t uNumber)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    QLU_ASSERT(psState, uType < DEBUG_REGISTER_MAP_COUNT);
    if (psDebug->apsRegisterMaps == NULL) {
        psDebug->apsRegisterMaps = static_cast<RBTREE **>(
            PoolAlloc(psState, DEBUG_REGISTER_MAP_COUNT * (uint32_t)sizeof(RBTREE *)));
        // A NULL slot means that the type has no map yet, so the table has to start out cleared.
        memset(psDebug->apsRegisterMaps, 0, DEBUG_REGISTER_MAP_COUNT * sizeof(RBTREE *));
    }
    if (psDebug->apsRegisterMaps[uType] == NULL)
        psDebug->apsRegisterMaps[uType] = IntermediateRegisterMapCreate(psState);
    SRC_REG_MAP_ENTRY *psEntry =
        static_cast<SRC_REG_MAP_ENTRY *>(PoolAlloc(psState, (uint32_t)sizeof(SRC_REG_MAP_ENTRY)));
    psEntry->psVariable = psVariable;
    psEntry->uField = uField;
    psEntry->psNext = NULL;
    SRC_REG_MAP_ENTRY *psHead = static_cast<SRC_REG_MAP_ENTRY *>(
        IntermediateRegisterMapGet(psDebug->apsRegisterMaps[uType], uNumber));
    // The first entry becomes the map's value. Later ones are hung on the end of its list, which
    // keeps the order of the calls and leaves the map itself unchanged.
    if (psHead == NULL) {
        IntermediateRegisterMapSet(psState, psDebug->apsRegisterMaps[uType], uNumber, psEntry);
        return;
    }
    while (psHead->psNext != NULL)
        psHead = psHead->psNext;
    psHead->psNext = psEntry;
}

void FreeDebugRegisterMaps(COMPILER_STATE *psState)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    // The table exists only once an entry has been added, so a program without any has nothing to
    // free.
    if (psDebug->apsRegisterMaps == NULL)
        return;
    for (uint32_t uType = 0; uType < DEBUG_REGISTER_MAP_COUNT; uType++)
        if (psDebug->apsRegisterMaps[uType] != NULL)
            RBTree_DestroyWithCallback(psState, psDebug->apsRegisterMaps[uType],
                                       FreeRegisterMapEntries, psState);
    // The table goes last because it holds the pointers to the trees. The size has to match the
    // one allocated in AddRegisterMapEntry.
    PoolFree(psState, reinterpret_cast<void **>(&psDebug->apsRegisterMaps),
             DEBUG_REGISTER_MAP_COUNT * (uint32_t)sizeof(RBTREE *));
}

void DescribeVariablesForDebugger(COMPILER_STATE *psState)
{
    DEBUG_STATE *psDebug = DebugState(psState);
    // For other languages this step is skipped, and the walks below use whatever
    // AddRegisterMapEntry was given before this call.
    if (psDebug->psEntries->eLang == DW_LANG_ZUL_UniFlex)
        DescribeProgramVariables(psState);

    /* Where the fields start: the fixed registers that bring values into a program. */
    ForAllFixedRegs(
        psState,
        [](COMPILER_STATE *psWalkState, FIXED_REG *psFixedReg, void *) {
            // The choice is reversed for the secondary program: its outputs are taken and its
            // inputs are not, while other programs have their inputs taken.
            const bool bSecondary = psFixedReg->eProgram == PROGRAM_SECONDARY;
            if ((psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT && !bSecondary) ||
                (psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT && bSecondary))
                SetEntryLocationsFromFixedReg(psWalkState, psFixedReg);
        },
        NULL);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            for (INST *psInst = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); psInst != NULL;
                 psInst = GetNextInst(psInst))
                SeedInstSrcDefSets(psState, psInst);
    // The last lookup by register is done at this point. From here on the locations and the
    // definition sets carry the information.
    FreeDebugRegisterMaps(psState);
    // The marks of written buffers are reset whatever the language, while their array stays
    // allocated.
    if (psDebug->auWrittenBuffers != NULL)
        memset(psDebug->auWrittenBuffers, 0, psDebug->uWrittenBufferWords * sizeof(uint32_t));
}

/* A fixed register that loses registers, or hands a run of them to another record, takes the
 * variables' entry locations in them along. */
void ClearFixedRegDebugLocations(COMPILER_STATE *psState, const FIXED_REG *psFixedReg,
                                 uint32_t uFirstReg)
{
    // Fixed registers are matched by searching all the variables. When a record of four registers
    // is cut down to two, uFirstReg is 2, and fields at offsets 2 and 3 lose their location while
    // offsets 0 and 1 stay.
    for (SRC_VARIABLE *psVariable = DebugState(psState)->psVariableHead; psVariable != NULL;
         psVariable = psVariable->sListLink.psNext)
        for (uint32_t uField = 0;
             psVariable->asEntryLocation != NULL && uField < psVariable->uNumFields; uField++) {
            QLU_LOCATION *psLocation = &psVariable->asEntryLocation[uField];
            if (psLocation->eKind == QLU_LOC_FIXED_REG &&
                psLocation->u.sFixedReg.psFixedReg == psFixedReg &&
                psLocation->u.sFixedReg.uOffset >= uFirstReg)
                psLocation->eKind = QLU_LOC_NONE;
        }
}

// Has to run before ClearFixedRegDebugLocations for the same registers, since a cleared location
// no longer matches and could not be moved.
void MoveFixedRegDebugLocations(COMPILER_STATE *psState, const FIXED_REG *psFrom,
                                const FIXED_REG *psTo, uint32_t uFirstReg, uint32_t uCount)
{
    for (SRC_VARIABLE *psVariable = DebugState(psState)->psVariableHead; psVariable != NULL;
         psVariable = psVariable->sListLink.psNext)
        for (uint32_t uField = 0;
             psVariable->asEntryLocation != NULL && uField < psVariable->uNumFields; uField++) {
            QLU_LOCATION *psLocation = &psVariable->asEntryLocation[uField];
            if (psLocation->eKind != QLU_LOC_FIXED_REG ||
                psLocation->u.sFixedReg.psFixedReg != psFrom)
                continue;
            const uint32_t uOffset = psLocation->u.sFixedReg.uOffset;
            // The first test keeps the unsigned subtraction from wrapping below zero. Comparing
            // the difference with uCount also avoids the sum uFirstReg + uCount, which could
            // overflow.
            if (uOffset < uFirstReg || uOffset - uFirstReg >= uCount)
                continue;
            // Offsets are counted anew from the start of the run: with uFirstReg 2 and uCount 2,
            // offset 3 becomes offset 1 of psTo, while offset 4 stays with psFrom as it was.
            psLocation->u.sFixedReg.psFixedReg = psTo;
            psLocation->u.sFixedReg.uOffset = uOffset - uFirstReg;
        }
}
