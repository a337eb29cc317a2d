/*
 * The instruction-description table and the instruction types.
 *
 * g_psInstDesc is built at compile time from ir/iopcodes.def (type, default
 * source count, pipe, predicability and flags of each opcode) and from the
 * list below, which says for each simplifier which opcodes carry it, in the
 * form the opcode families are usually described in.
 */
#include "ir/insttab.h"

#include <string.h>

#include "cfg/cfg_access.h"
#include "dwarf/srcdef.h"
#include "opt/floathw.h"
#include "opt/simplifiers.h"
#include "texture/qlutexture.h"

namespace {

/* ------------------------------------------------------------------------------------------ */
/* The description table                                                                      */
/* ------------------------------------------------------------------------------------------ */

struct OPCODE_ROW {
    // Has to equal the row's position in g_asOpcodeRows. BuildDescTable indexes by this number and
    // GetOpcodeName by position, so the two views agree only while the static_assert on
    // RowsInOpcodeOrder holds.
    uint16_t uNumber;
    uint8_t uType;
    uint8_t uArgs;
    uint8_t uPipe;
    uint8_t bPred;
    // Filled from the flags argument of QLU_OPCODE. The macro puts a literal 0 in front and each
    // F(name) supplies its own leading "|", so F(A) F(B) becomes 0 | DESC_FLAGS_A | DESC_FLAGS_B
    // and an empty argument becomes plain 0. uFlags2 works the same way through F2.
    uint32_t uFlags;
    uint32_t uFlags2;
};

// F, F2 and QLU_OPCODE exist only around the include and are undefined straight after it, because
// the same .def file is expanded again below with a different QLU_OPCODE to produce the names.
constexpr OPCODE_ROW g_asOpcodeRows[] = {
#define F(name) | DESC_FLAGS_##name
#define F2(name) | DESC_FLAGS2_##name
#define QLU_OPCODE(name, number, type, args, pipe, pred, flags, flags2)                            \
    {number, QLU_INST_TYPE_##type, args, INST_PIPE_##pipe, pred, 0 flags, 0 flags2},
#include "ir/iopcodes.def"
#undef QLU_OPCODE
#undef F
#undef F2
};
// RowsInOpcodeOrder reads IOPCODE_MAX rows, so the row count has to be pinned down first. Together
// the two assertions prove that every opcode below IOPCODE_MAX has exactly one row.
static_assert(sizeof(g_asOpcodeRows) / sizeof(g_asOpcodeRows[0]) == IOPCODE_MAX, "one row per opcode");

constexpr bool RowsInOpcodeOrder()
{
    for (uint32_t i = 0; i < IOPCODE_MAX; i++)
        if (g_asOpcodeRows[i].uNumber != i)
            return false;
    return true;
}
static_assert(RowsInOpcodeOrder(), "row n of ir/iopcodes.def is opcode n");

// Second expansion of the same .def file, keeping only the stringised name. Since the rows are
// proven to be in opcode order, this array can be indexed directly by opcode.
constexpr const char *g_apszOpcodeName[] = {
#define QLU_OPCODE(name, ...) #name,
#include "ir/iopcodes.def"
#undef QLU_OPCODE
};

// One simplifier and the span of opcode numbers that carry it. Both ends are inclusive, so a
// single opcode is written with uFirst equal to uLast.
struct SIMPLIFIER_RUN {
    PFN_SIMPLIFY_INST pfSimplify;
    uint16_t uFirst;
    uint16_t uLast;
};

// The spans follow the numeric order of the opcodes, so an opcode inserted between the ends of a
// span silently picks up that simplifier. A family broken by a stranger needs several rows: 135,
// 136 and 138 go to SimplifyBitScan while 137, in between, goes to SimplifyBitField4.
constexpr SIMPLIFIER_RUN g_asSimplifierRuns[] = {
    {EliminateMoveInst, IMOV, IMOV},
    {TryEliminateMOVP, IMOVPRED, IMOVPRED},
    {SimplifyUNINIT, IUNINIT, IUNINIT},
    {TryEliminateFMOV, IFMOV, IFMOV},
    {SimplifyFADD, IFADD, IFADD},
    {SimplifyFMULOrFMAD, IFMUL, IFMAD},
    {SimplifyFloatUnary, IFFRC, IFFRC},
    {SimplifyFloatUnary, IFCEIL, IFROUND},
    {SimplifyFloatUnary, IFSAT01, IFSAT01},
    {SimplifyAF32, IFRCP, IFRCP},
    {SimplifyAF32, IFLOG, IFEXP},
    {SimplifyAF32, IFGCMP, IFGDCMP},
    {SimplifyFMinMax, IFMIN, IFMAX},
    {SimplifyFPOW, IFPOW, IFPOW},
    {SimplifyFCOMP, IFCOMP, IFCOMP},
    {SimplifyFCOMP, IFCOMPBOOL, IFCOMPBOOL},
    {SimplifyIntAddMulMad, IUADD8, IUMAD8},
    {SimplifyIntAddMulMad, IIADD8, IIMAD8},
    {SimplifyIntAddMulMad, IUADD16, IUMAD16},
    {SimplifyIntAddMulMad, IIADD16, IIMAD16},
    {SimplifyIntAddMulMad, IUADD32, IUMAD32},
    {SimplifyIntAddMulMad, IIADD32, IIMAD32},
    {SimplifyNarrowIntMove, IUMOV8, IUMOV8},
    {SimplifyNarrowIntMove, IIMOV8, IIMOV8},
    {SimplifyNarrowIntMove, IUMOV16, IUMOV16},
    {SimplifyNarrowIntMove, IIMOV16, IIMOV16},
    {SimplifyIntMove32, IUMOV32, IUMOV32},
    {SimplifyIntMove32, IIMOV32, IIMOV32},
    {SimplifyMOV64, IMOV64, IMOV64},
    {SimplifyUDOT8, IUDOT8, IUDOT8},
    {SimplifyIntMinMax, IUMIN8, IIMAX32},
    {SimplifyADD64, IADD64, ISADD6432},
    {SimplifyMADD64, IUMADD64, ISMADD64},
    {SimplifyIntDivide, IUDIV32, IIDIV16},
    {SimplifyShift, ISHL, IASR8},
    {SimplifyBitwise, IAND, IOR},
    {SimplifyNOT, INOT, INOT},
    {SimplifyBitFieldExtract, 133, 134},
    {SimplifyBitScan, 135, 136},
    {SimplifyBitScan, 138, 138},
    {SimplifyBitField4, 137, 137},
    {SimplifyIntCompare, IUCOMPMASK8, 230},
    {SimplifyIntCompare, IUCOMP8, 239},
    {SimplifyMOVC, IMOVC, IMOVC_U16},
    {SimplifyMOVC_PRED, IMOVC_PRED, IMOVC_PRED},
    {SimplifyPacking, IELEMMOV, IELEMMOV},
    {SimplifyPacking, IPCKF16F32, IUNPCK},
    {SimplifyUnpack32To16, IUNPCKU32U16, IUNPCKS32S16},
    {SimplifyProgPack, IPROGPACK, IPROGPACK},
    {SimplifyIterationCoeffSet, IFITERATION, IFITERATIONP},
    {SimplifyLocalMemAtomic, ILMATOM, ILMATOM},
    {SimplifyLaneOp, ISELECT_FIRST_VALID, IBROADCAST_SAFE},
    {SimplifyShaderGroupOrFeedback, ISHADERGROUP, ISHADERGROUP},
    {SimplifyShaderGroupOrFeedback, IISPCFB, IISPCFB},
    {SimplifyMemAccess, ILOADCONST, ILOADCONST},
    {SimplifyMemAccess, ILD, ILD},
    {SimplifyMemAccess, IST, IST},
    {SimplifyMemAccess, IIDXLOAD, IIDXSTORE},
    {SimplifyPHI, IPHI, IPHI},
    {SimplifyPSBBlend, IPSB_BLEND, IPSB_BLEND},
};

// Wraps the array in a struct because a function cannot return a bare array, and BuildDescTable
// has to return the finished table by value to initialise a constexpr object.
struct DESC_TABLE {
    INST_DESC a[IOPCODE_MAX];
};

// Works in two passes: the rows fill the descriptive fields, then the runs fill pfSimplify. An
// opcode that no run covers keeps pfSimplify as the {} initialiser left it.
constexpr DESC_TABLE BuildDescTable()
{
    DESC_TABLE sTable{};
    for (const OPCODE_ROW &sRow : g_asOpcodeRows) {
        INST_DESC &sDesc = sTable.a[sRow.uNumber];
        sDesc.eType = sRow.uType;
        sDesc.uDefaultArgumentCount = sRow.uArgs;
        sDesc.ePipe = sRow.uPipe;
        sDesc.bCanBePredicated = sRow.bPred;
        sDesc.uFlags = sRow.uFlags;
        sDesc.uFlags2 = sRow.uFlags2;
    }
    for (const SIMPLIFIER_RUN &sRun : g_asSimplifierRuns) {
        // The upper bound is inclusive to match uLast. Runs are applied in list order, so if two
        // of them overlapped, the later one would decide the simplifier for the shared opcodes.
        for (uint32_t uOp = sRun.uFirst; uOp <= sRun.uLast; uOp++)
            sTable.a[uOp].pfSimplify = sRun.pfSimplify;
    }
    return sTable;
}

// Being constexpr, the table is complete before any code runs, so static initialisers in other
// translation units can read it without depending on initialisation order.
constexpr DESC_TABLE g_sDescTable = BuildDescTable();

} // namespace

// A reference to the whole array rather than a pointer to its first element: users index it by
// opcode without copying, and the bound IOPCODE_MAX stays part of the type.
const INST_DESC (&g_psInstDesc)[IOPCODE_MAX] = g_sDescTable.a;

const char *GetOpcodeName(uint32_t eOpcode)
{
    // Numbers outside the table give "?" instead of reading past the name array, so a dump can
    // print an instruction whose opcode is not valid.
    return eOpcode < IOPCODE_MAX ? g_apszOpcodeName[eOpcode] : "?";
}

/* ------------------------------------------------------------------------------------------ */
/* Memory-dependency lists                                                                    */
/* ------------------------------------------------------------------------------------------ */

void MemDepsFree(COMPILER_STATE *psState, MEM_DEPS *psMemDeps)
{
    // The byte count is recomputed from uCount, so the count must still describe the array as it
    // was allocated. That is why it is reset only after the release.
    PoolFree(psState, &psMemDeps->asBuffers, psMemDeps->uCount * (uint32_t)sizeof(MEM_DEP));
    psMemDeps->uCount = 0;
}

void MemDepsCopy(COMPILER_STATE *psState, MEM_DEPS *psDest, const MEM_DEPS *psSrc)
{
    // Copying a list onto itself has to stop here. The next step frees the destination's array,
    // which would also be the source's, and the copy would then read released memory.
    if (psDest == psSrc)
        return;
    // The old array goes first, while psDest->uCount still gives its size. Overwriting the count
    // before this call would release the wrong number of bytes.
    MemDepsFree(psState, psDest);
    psDest->uCount = psSrc->uCount;
    // An empty source allocates nothing and leaves the destination with a count of 0, and readers
    // of a list look at the count before touching asBuffers.
    if (psSrc->uCount != 0) {
        uint32_t uBytes = psSrc->uCount * (uint32_t)sizeof(MEM_DEP);
        psDest->asBuffers = (MEM_DEP *)PoolAlloc(psState, uBytes);
        memcpy(psDest->asBuffers, psSrc->asBuffers, uBytes);
    }
}

// Appends one entry and grows the array by exactly that entry, so the allocation stays uCount
// entries long, which is the size MemDepsFree hands back. Duplicates are not looked for: adding
// the same type and index twice stores two entries, and CompareMemDeps then treats the list as
// different from one holding a single copy.
void MemDepsAdd(COMPILER_STATE *psState, MEM_DEPS *psMemDeps, uint32_t eBufferType, uint32_t uIndex)
{
    uint32_t uOldBytes = psMemDeps->uCount * (uint32_t)sizeof(MEM_DEP);
    psMemDeps->asBuffers = (MEM_DEP *)PoolRealloc(psState, psMemDeps->asBuffers, uOldBytes,
                                                  uOldBytes + (uint32_t)sizeof(MEM_DEP));
    // The new entry goes in at the old count, which is the slot the reallocation has just added.
    // The count is raised last.
    psMemDeps->asBuffers[psMemDeps->uCount].eBufferType = eBufferType;
    psMemDeps->asBuffers[psMemDeps->uCount].uIndex = uIndex;
    psMemDeps->uCount++;
}

namespace {

/* ------------------------------------------------------------------------------------------ */
/* Generic parameter-block handling                                                           */
/* ------------------------------------------------------------------------------------------ */

enum FIELD_KIND : uint8_t { FK_U32, FK_BOOL, FK_SRCMOD, FK_MEMDEPS, FK_DETAILS, FK_ORDERING, FK_PARTNER_ID };

// One step of a table-driven comparison: where a field lies in the parameter block and how its
// bytes are to be read. Nothing checks eKind against the real type of the member, so a wrong kind
// reads the wrong number of bytes.
struct FIELD {
    FIELD_KIND eKind;
    uint16_t uOffset;
};

// The offset is narrowed to 16 bits, so a compared field has to lie within the first 65536 bytes
// of its block. Nested members and constant array elements such as asSrcMod[1] are accepted as the
// field.
#define FLD(kind, T, field) {kind, (uint16_t)offsetof(T, field)}

#define NO_MEMDEPS (-1)

// What the generic helpers need to know about one instruction type's parameter block: its size for
// allocating, clearing, copying and freeing, where its dependency list sits, and which fields
// GenericCompare looks at and in what order.
struct TYPE_LAYOUT {
    uint32_t uSize;
    // Byte offset of the MEM_DEPS member, or NO_MEMDEPS. The field is signed because 0 is a real
    // offset: a list placed first in its block must not be mistaken for no list.
    int32_t iMemDepsOffset;
    // NULL with a count of 0 for types whose callback row uses a comparer of its own. If such a
    // type were given GenericCompare, the loop would run zero times and any two instructions would
    // compare equal.
    const FIELD *asCompare;
    uint32_t uCompareCount;
};

template <typename T> T *Params(const INST *psInst)
{
    return static_cast<T *>(psInst->u.pvNULL);
}

// Three-way comparison without subtraction, which would wrap. CmpU32(0xFFFFFFFF, 1) gives 1,
// whereas the difference read as a signed number is -2 and would order the pair the other way
// round.
int32_t CmpU32(uint32_t uA, uint32_t uB)
{
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

// Lexicographic: the first modifier that differs settles the result, in the order negate,
// absolute, flr, component. Changing that order leaves equality alone but changes how unequal
// instructions sort.
int32_t CompareSourceModifiers(const SOURCE_MODIFIER *psA, const SOURCE_MODIFIER *psB)
{
    int32_t iCmp;
    if ((iCmp = CmpU32(psA->bNegate, psB->bNegate)) != 0)
        return iCmp;
    if ((iCmp = CmpU32(psA->bAbsolute, psB->bAbsolute)) != 0)
        return iCmp;
    if ((iCmp = CmpU32(psA->bFlr, psB->bFlr)) != 0)
        return iCmp;
    return CmpU32(psA->uComponent, psB->uComponent);
}

// The shorter list sorts first, and equal lengths are compared entry by entry in stored order.
// Position matters: {(1,0),(2,0)} against {(2,0),(1,0)} gives -1 from the first pair, although
// both hold the same entries.
int32_t CompareMemDeps(const MEM_DEPS *psA, const MEM_DEPS *psB)
{
    int32_t iCmp = CmpU32(psA->uCount, psB->uCount);
    // The loop is entered only when the counts are equal, so an index valid for one list is valid
    // for the other.
    for (uint32_t i = 0; iCmp == 0 && i < psA->uCount; i++) {
        iCmp = CmpU32(psA->asBuffers[i].eBufferType, psB->asBuffers[i].eBufferType);
        if (iCmp == 0)
            iCmp = CmpU32(psA->asBuffers[i].uIndex, psB->asBuffers[i].uIndex);
    }
    return iCmp;
}

// Reads the same field from two blocks of the same type and orders them according to the field's
// kind. Both pointers are block starts and must not be null.
int32_t CompareField(const FIELD &sField, const uint8_t *pbyA, const uint8_t *pbyB)
{
    const uint8_t *pvA = pbyA + sField.uOffset;
    const uint8_t *pvB = pbyB + sField.uOffset;
    switch (sField.eKind) {
    case FK_U32:
        return CmpU32(*(const uint32_t *)pvA, *(const uint32_t *)pvB);
    case FK_BOOL:
        // Just one byte is read, so FK_BOOL fits byte-sized flags. A flag stored as a 32-bit word
        // needs FK_U32, as bWideArrayOffset has in g_asCmpIdxRW.
        return CmpU32(*pvA, *pvB);
    case FK_SRCMOD:
        return CompareSourceModifiers((const SOURCE_MODIFIER *)pvA, (const SOURCE_MODIFIER *)pvB);
    case FK_MEMDEPS:
        return CompareMemDeps((const MEM_DEPS *)pvA, (const MEM_DEPS *)pvB);
    case FK_DETAILS:
    case FK_ORDERING: {
        // Both kinds are plain runs of 32-bit words, four for the details and two for the
        // ordering. Adding a member to either structure means raising the number here, or the new
        // member is ignored by comparisons.
        uint32_t uWords = sField.eKind == FK_DETAILS ? 4 : 2;
        for (uint32_t i = 0; i < uWords; i++) {
            int32_t iCmp = CmpU32(((const uint32_t *)pvA)[i], ((const uint32_t *)pvB)[i]);
            if (iCmp != 0)
                return iCmp;
        }
        return 0;
    }
    // The field is a pointer to a partner instruction. Comparing the partners' uGlobalId instead
    // of their addresses keeps the order independent of where the pool placed them, and a missing
    // partner counts as QLU_UNDEF.
    case FK_PARTNER_ID: {
        const INST *psA = *(INST *const *)pvA;
        const INST *psB = *(INST *const *)pvB;
        return CmpU32(psA != NULL ? psA->uGlobalId : QLU_UNDEF, psB != NULL ? psB->uGlobalId : QLU_UNDEF);
    }
    }
    return 0;
}

/* ---- Field orders of the comparisons ---- */

const FIELD g_asCmpSmp[] = {
    FLD(FK_U32, SMP_PARAMS, uDataSize), FLD(FK_BOOL, SMP_PARAMS, bFloatResult),
    FLD(FK_U32, SMP_PARAMS, uCoordCount), FLD(FK_U32, SMP_PARAMS, uGradArgCount),
    FLD(FK_U32, SMP_PARAMS, iTextureIndex), FLD(FK_U32, SMP_PARAMS, eImageType),
    FLD(FK_U32, SMP_PARAMS, eReturnData), FLD(FK_U32, SMP_PARAMS, eFilterMode),
    FLD(FK_BOOL, SMP_PARAMS, bProjected), FLD(FK_BOOL, SMP_PARAMS, bLookupOptionsFromOffsets),
    FLD(FK_BOOL, SMP_PARAMS, bArrayIndex), FLD(FK_BOOL, SMP_PARAMS, bUnnormalisedCoords),
    FLD(FK_BOOL, SMP_PARAMS, bIntCoord), FLD(FK_U32, SMP_PARAMS, uChannelCount),
    FLD(FK_BOOL, SMP_PARAMS, bLookupOptionsFromSampleIdx), FLD(FK_BOOL, SMP_PARAMS, bPackedF16Result),
    FLD(FK_MEMDEPS, SMP_PARAMS, sMemDeps), FLD(FK_DETAILS, SMP_PARAMS, sDetails),
    FLD(FK_BOOL, SMP_PARAMS, bPCF), FLD(FK_BOOL, SMP_PARAMS, bF16Result), FLD(FK_BOOL, SMP_PARAMS, bF16Coords),
    FLD(FK_BOOL, SMP_PARAMS, bPackedCoords), FLD(FK_BOOL, SMP_PARAMS, bPassFlag18),
    FLD(FK_BOOL, SMP_PARAMS, bLinearFilterEmulation), FLD(FK_BOOL, SMP_PARAMS, bReductionFilterEmulation),
    FLD(FK_BOOL, SMP_PARAMS, bMinLOD), FLD(FK_BOOL, SMP_PARAMS, bExtraResult),
    FLD(FK_U32, SMP_PARAMS, iGatherChannel), FLD(FK_BOOL, SMP_PARAMS, bPassFlag30),
};
// Leaves out uWord, psBufferAccess and the per-word debug lists, so two accesses that differ only
// in their debug data compare equal.
const FIELD g_asCmpLdSt[] = {
    FLD(FK_DETAILS, LDST_PARAMS, sDetails), FLD(FK_BOOL, LDST_PARAMS, abFlags[0]),
    FLD(FK_BOOL, LDST_PARAMS, abFlags[1]), FLD(FK_BOOL, LDST_PARAMS, abFlags[2]),
    FLD(FK_BOOL, LDST_PARAMS, abFlags[3]), FLD(FK_BOOL, LDST_PARAMS, bFlag5),
    FLD(FK_MEMDEPS, LDST_PARAMS, sMemDeps), FLD(FK_U32, LDST_PARAMS, uBurstLengthInBytes),
};
const FIELD g_asCmpLoadConst[] = {
    FLD(FK_U32, LOADCONST_PARAMS, uBuffer), FLD(FK_U32, LOADCONST_PARAMS, uOffset),
    FLD(FK_U32, LOADCONST_PARAMS, eFormat), FLD(FK_U32, LOADCONST_PARAMS, uStride),
};
const FIELD g_asCmpEmit[] = {FLD(FK_U32, EMIT_PARAMS, eOperation), FLD(FK_U32, EMIT_PARAMS, uStream)};
const FIELD g_asCmpFlagWord[] = {FLD(FK_BOOL, FLAG_WORD_PARAMS, bFlag)};
const FIELD g_asCmpUnpck[] = {
    FLD(FK_BOOL, UNPCK_PARAMS, bScale), FLD(FK_BOOL, UNPCK_PARAMS, bThird), FLD(FK_BOOL, UNPCK_PARAMS, bRoundToZero),
    FLD(FK_U32, UNPCK_PARAMS, eSrcFormat), FLD(FK_U32, UNPCK_PARAMS, uComponent),
};
const FIELD g_asCmpMovHw[] = {
    FLD(FK_U32, MOVHW_PARAMS, uRegCount),
    FLD(FK_U32, MOVHW_PARAMS, eIndexType),
    FLD(FK_U32, MOVHW_PARAMS, uSourceCopySizeInBytes),
    FLD(FK_U32, MOVHW_PARAMS, uDestCopySizeInBytes),
    FLD(FK_U32, MOVHW_PARAMS, uIndexAlignment),
    FLD(FK_U32, MOVHW_PARAMS, uIndexedCopySizeInBytes),
    FLD(FK_MEMDEPS, MOVHW_PARAMS, sMemDeps),
    FLD(FK_ORDERING, MOVHW_PARAMS, sOrdering),
    FLD(FK_U32, MOVHW_PARAMS, eConversion),
};
const FIELD g_asCmpPckMask[] = {
    FLD(FK_U32, PCKMASK_PARAMS, uDestElem), FLD(FK_U32, PCKMASK_PARAMS, uLiveBytes), FLD(FK_BOOL, PCKMASK_PARAMS, bFlag),
};
const FIELD g_asCmpPckTo[] = {
    FLD(FK_BOOL, PCKTO_PARAMS, bScale), FLD(FK_U32, PCKTO_PARAMS, eRoundMode), FLD(FK_U32, PCKTO_PARAMS, eDestFormat),
    FLD(FK_U32, PCKTO_PARAMS, uChanCount),
};
// Shared by the types whose block is a bare WORD_PARAMS: 15, 31, 32 and 50 in g_asTypeLayout.
const FIELD g_asCmpWord[] = {FLD(FK_U32, WORD_PARAMS, uWord)};
const FIELD g_asCmpLdStArray[] = {
    FLD(FK_U32, LDSTARRAY_PARAMS, uArrayNum),
    FLD(FK_U32, LDSTARRAY_PARAMS, uStaticOffset),
    FLD(FK_U32, LDSTARRAY_PARAMS, uRelativeStrideInComponents),
};
const FIELD g_asCmpFlag[] = {FLD(FK_BOOL, FLAG_PARAMS, bFlag)};
const FIELD g_asCmpElemMov[] = {
    FLD(FK_U32, ELEMMOV_PARAMS, uElemStartInBytes), FLD(FK_U32, ELEMMOV_PARAMS, uElemSizeInBytes),
    FLD(FK_U32, ELEMMOV_PARAMS, uLiveBytes),
};
const FIELD g_asCmpIteration[] = {
    FLD(FK_U32, ITERATION_PARAMS, uWord),           FLD(FK_BOOL, ITERATION_PARAMS, bF16Dest),
    FLD(FK_U32, ITERATION_PARAMS, uMode),           FLD(FK_U32, ITERATION_PARAMS, uRepeat),
    FLD(FK_BOOL, ITERATION_PARAMS, abFlags[0]),     FLD(FK_BOOL, ITERATION_PARAMS, abFlags[1]),
    FLD(FK_U32, ITERATION_PARAMS, uIndexAlignment),
};
const FIELD g_asCmpIntCompare[] = {FLD(FK_U32, INTCOMPARE_PARAMS, eTestType)};
const FIELD g_asCmpFltCompare[] = {
    FLD(FK_U32, FLTCOMPARE_PARAMS, eTestType), FLD(FK_SRCMOD, FLTCOMPARE_PARAMS, asSrcMod[0]),
    FLD(FK_SRCMOD, FLTCOMPARE_PARAMS, asSrcMod[1]),
};
const FIELD g_asCmpISPFeedback[] = {
    FLD(FK_BOOL, ISPFEEDBACK_PARAMS, bCoverage), FLD(FK_BOOL, ISPFEEDBACK_PARAMS, bDepth),
    FLD(FK_BOOL, ISPFEEDBACK_PARAMS, bStencil), FLD(FK_BOOL, ISPFEEDBACK_PARAMS, bFlag5),
    FLD(FK_BOOL, ISPFEEDBACK_PARAMS, bFlag4),
};
const FIELD g_asCmpDepFlag[] = {
    FLD(FK_U32, DEPFLAG_PARAMS, uWord), FLD(FK_BOOL, DEPFLAG_PARAMS, bFlag), FLD(FK_MEMDEPS, DEPFLAG_PARAMS, sMemDeps),
};
const FIELD g_asCmpIdf[] = {
    FLD(FK_BOOL, IDF_PARAMS, bFlag), FLD(FK_ORDERING, IDF_PARAMS, sOrdering), FLD(FK_MEMDEPS, IDF_PARAMS, sMemDeps),
};
const FIELD g_asCmpMemAtomic[] = {
    FLD(FK_MEMDEPS, MEMATOMIC_PARAMS, sMemDeps), FLD(FK_DETAILS, MEMATOMIC_PARAMS, sDetails),
    FLD(FK_U32, MEMATOMIC_PARAMS, eOperation), FLD(FK_BOOL, MEMATOMIC_PARAMS, bFlag),
    FLD(FK_BOOL, MEMATOMIC_PARAMS, bRangeChecked),
};
const FIELD g_asCmpSinCos[] = {
    FLD(FK_BOOL, SINCOS_PARAMS, bFlag), FLD(FK_SRCMOD, SINCOS_PARAMS, sAF32.sSrcMod),
    FLD(FK_U32, SINCOS_PARAMS, sAF32.auFormat[0]), FLD(FK_U32, SINCOS_PARAMS, sAF32.auFormat[1]),
    FLD(FK_U32, SINCOS_PARAMS, sAF32.uWord), FLD(FK_U32, SINCOS_PARAMS, sAF32.uLiveBytes),
};
const FIELD g_asCmpCnd[] = {
    FLD(FK_BOOL, CND_PARAMS, abFlags[0]),
    FLD(FK_BOOL, CND_PARAMS, abFlags[1]),
    FLD(FK_U32, CND_PARAMS, uWord),
};
// bWideArrayOffset is compared as a full 32-bit word in spite of its prefix, unlike bTwelveBytes,
// which is read as a single byte.
const FIELD g_asCmpIdxRW[] = {
    FLD(FK_U32, IDXRW_PARAMS, uCopySizeInBytes), FLD(FK_U32, IDXRW_PARAMS, uIndexAlignment),
    FLD(FK_U32, IDXRW_PARAMS, bWideArrayOffset), FLD(FK_U32, IDXRW_PARAMS, uElementCount),
    FLD(FK_MEMDEPS, IDXRW_PARAMS, sMemDeps),     FLD(FK_U32, IDXRW_PARAMS, eIdxOperation),
    FLD(FK_U32, IDXRW_PARAMS, eTestOperation),   FLD(FK_ORDERING, IDXRW_PARAMS, sOrdering),
    FLD(FK_BOOL, IDXRW_PARAMS, bTwelveBytes),    FLD(FK_U32, IDXRW_PARAMS, uIndexUnits),
};
const FIELD g_asCmpMemDepsOnly[] = {FLD(FK_MEMDEPS, MEMDEPS_PARAMS, sMemDeps)};
const FIELD g_asCmpLMAtom[] = {
    FLD(FK_U32, LMATOM_PARAMS, uWord), FLD(FK_BOOL, LMATOM_PARAMS, bFlag), FLD(FK_MEMDEPS, LMATOM_PARAMS, sMemDeps),
    FLD(FK_BOOL, LMATOM_PARAMS, bReinitBarrier),
};
const FIELD g_asCmpLoadPHASOffset[] = {FLD(FK_PARTNER_ID, LOADPHASOFFSET_PARAMS, psPHASInst)};
const FIELD g_asCmpPairFlags[] = {
    FLD(FK_U32, PAIR_FLAGS_PARAMS, auWord[0]), FLD(FK_U32, PAIR_FLAGS_PARAMS, auWord[1]),
    FLD(FK_BOOL, PAIR_FLAGS_PARAMS, abFlags[0]), FLD(FK_BOOL, PAIR_FLAGS_PARAMS, abFlags[1]),
};
const FIELD g_asCmpMemBarrier[] = {
    FLD(FK_MEMDEPS, MEMBARRIER_PARAMS, sMemDeps), FLD(FK_ORDERING, MEMBARRIER_PARAMS, sOrdering),
    FLD(FK_U32, MEMBARRIER_PARAMS, uWord), FLD(FK_BOOL, MEMBARRIER_PARAMS, abFlags[0]),
    FLD(FK_BOOL, MEMBARRIER_PARAMS, abFlags[1]),
};
const FIELD g_asCmpAF32[] = {
    FLD(FK_SRCMOD, AF32_PARAMS, sSrcMod), FLD(FK_U32, AF32_PARAMS, auFormat[0]), FLD(FK_U32, AF32_PARAMS, auFormat[1]),
    FLD(FK_U32, AF32_PARAMS, uWord), FLD(FK_U32, AF32_PARAMS, uLiveBytes),
};
// Emits the four fields of one source, so the five uses below put 20 entries ahead of eOp. A
// difference in any source modifier therefore outranks a difference in the operation itself when
// instructions are sorted.
#define INTHW_SRC_FIELDS(i)                                                                        \
    FLD(FK_U32, INTHW_PARAMS, asSrcMod[i].eFormat),                                                \
        FLD(FK_BOOL, INTHW_PARAMS, asSrcMod[i].bNegate),                                           \
        FLD(FK_BOOL, INTHW_PARAMS, asSrcMod[i].bAbsolute),                                         \
        FLD(FK_U32, INTHW_PARAMS, asSrcMod[i].uElement)
const FIELD g_asCmpIntHw[] = {
    INTHW_SRC_FIELDS(0),
    INTHW_SRC_FIELDS(1),
    INTHW_SRC_FIELDS(2),
    INTHW_SRC_FIELDS(3),
    INTHW_SRC_FIELDS(4),
    FLD(FK_U32, INTHW_PARAMS, eOp),
    FLD(FK_BOOL, INTHW_PARAMS, bSaturate),
    FLD(FK_U32, INTHW_PARAMS, uBypass0),
    FLD(FK_U32, INTHW_PARAMS, uBypass1),
    FLD(FK_U32, INTHW_PARAMS, uWriteMask),
    FLD(FK_U32, INTHW_PARAMS, eResultFormat),
    FLD(FK_U32, INTHW_PARAMS, eMOVC),
    FLD(FK_U32, INTHW_PARAMS, eTestOp),
    FLD(FK_U32, INTHW_PARAMS, ePredCombine),
    FLD(FK_U32, INTHW_PARAMS, uTestRHS),
    FLD(FK_BOOL, INTHW_PARAMS, bFlag),
    FLD(FK_BOOL, INTHW_PARAMS, bDestPair),
};
#undef INTHW_SRC_FIELDS
// Three entries for one source. The modifier part uses FK_SRCMOD, so one entry covers negate,
// absolute, flr and component together.
#define FOP_SRC_FIELDS(i)                                                                          \
    FLD(FK_U32, FOP_PARAMS, asSrcMod[i].sMod.eFmt),                                                \
        FLD(FK_SRCMOD, FOP_PARAMS, asSrcMod[i].sMod.sMod),                                         \
        FLD(FK_U32, FOP_PARAMS, asSrcMod[i].uElement)
const FIELD g_asCmpFOP[] = {
    FLD(FK_BOOL, FOP_PARAMS, bSaturate),
    FLD(FK_U32, FOP_PARAMS, eDestFormat),
    FLD(FK_U32, FOP_PARAMS, uDestElement),
    FLD(FK_U32, FOP_PARAMS, eMaskMode),
    FOP_SRC_FIELDS(0),
    FOP_SRC_FIELDS(1),
    FOP_SRC_FIELDS(2),
    FLD(FK_U32, FOP_PARAMS, eOp),
    FLD(FK_U32, FOP_PARAMS, eTestOp0),
    FLD(FK_U32, FOP_PARAMS, eTestOp1),
    FLD(FK_U32, FOP_PARAMS, eMovc),
    FLD(FK_U32, FOP_PARAMS, auLiveBytesInDest[0]),
    FLD(FK_U32, FOP_PARAMS, auLiveBytesInDest[1]),
    FLD(FK_U32, FOP_PARAMS, auLiveBytesInDest[2]),
};
#undef FOP_SRC_FIELDS
// The argument is the name of a factor member inside sBlend, pasted into both the type and the
// complement entry so that each factor contributes a matching pair.
#define FACTOR_FIELDS(f)                                                                           \
    FLD(FK_U32, PSB_BLEND_PARAMS, sBlend.f.eType),                                                 \
        FLD(FK_BOOL, PSB_BLEND_PARAMS, sBlend.f.bComplement)
const FIELD g_asCmpPsbBlend[] = {
    FLD(FK_U32, PSB_BLEND_PARAMS, uMode),
    FLD(FK_U32, PSB_BLEND_PARAMS, ePOutFmt),
    FLD(FK_U32, PSB_BLEND_PARAMS, sBlend.eColourOperation),
    FLD(FK_U32, PSB_BLEND_PARAMS, sBlend.eAlphaOperation),
    FACTOR_FIELDS(sSrcColourFactor),
    FACTOR_FIELDS(sSrcAlphaFactor),
    FACTOR_FIELDS(sDestColourFactor),
    FACTOR_FIELDS(sDestAlphaFactor),
    FLD(FK_U32, PSB_BLEND_PARAMS, sBlend.uBlendMode),
    FLD(FK_U32, PSB_BLEND_PARAMS, uChanCount),
    FLD(FK_BOOL, PSB_BLEND_PARAMS, bFlag),
};
#undef FACTOR_FIELDS
#define GB_FIELD(field) FLD(FK_U32, BITWISE_GROUP_PARAMS, field)
#define GB_BYTE(field) FLD(FK_BOOL, BITWISE_GROUP_PARAMS, field)
// Nineteen 32-bit words and four single bytes add up to 80 bytes, the twenty words that
// InitGroupBitwise asserts as the size of the structure. A new member needs an entry here as well
// as a value in auInitial.
const FIELD g_asCmpGroupBitwise[] = {
    GB_FIELD(sMSK_MLB_A.uSrc),
    GB_FIELD(sMSK_MLB_A.iByte),
    GB_FIELD(sMSK_MLB_B.uSrc),
    GB_FIELD(sMSK_MLB_B.iByte),
    GB_FIELD(eMSK_MLB_OP),
    GB_FIELD(sSH_C.uSrc),
    GB_FIELD(sSH_C.iByte),
    GB_FIELD(sSH_E.uSrc),
    GB_FIELD(sSH_E.iByte),
    GB_FIELD(eSH_OP),
    GB_FIELD(uLUT_F),
    GB_FIELD(uFlags),
    GB_FIELD(uLUT),
    GB_BYTE(abLUTInputUsed[0]),
    GB_BYTE(abLUTInputUsed[1]),
    GB_BYTE(abLUTInputUsed[2]),
    GB_BYTE(abLUTInputUsed[3]),
    GB_FIELD(eCNT_G),
    GB_FIELD(eCountOp),
    GB_FIELD(eShiftOp),
    GB_FIELD(uTestEnable),
    GB_FIELD(uTestKind),
    GB_FIELD(ePredCombine),
};
#undef GB_BYTE
#undef GB_FIELD
const FIELD g_asCmpPredCombine[] = {
    FLD(FK_U32, PREDCOMBINE_PARAMS, eCombineOp),
    FLD(FK_BOOL, PREDCOMBINE_PARAMS, bNegateSource1),
    FLD(FK_U32, PREDCOMBINE_PARAMS, uWord2),
};
// Uses the same PAIR_FLAGS_PARAMS block as g_asCmpPairFlags but compares only the two flags. Type
// 49 takes this list and type 39 the one that also looks at the words.
const FIELD g_asCmpTwoFlags[] = {FLD(FK_BOOL, PAIR_FLAGS_PARAMS, abFlags[0]), FLD(FK_BOOL, PAIR_FLAGS_PARAMS, abFlags[1])};
const FIELD g_asCmpDot8[] = {FLD(FK_U32, DOT8_PARAMS, uWord)};
const FIELD g_asCmpDotIntrin[] = {
    FLD(FK_U32, DOT_INTRIN_PARAMS, uWord), FLD(FK_MEMDEPS, DOT_INTRIN_PARAMS, sMemDeps),
    FLD(FK_ORDERING, DOT_INTRIN_PARAMS, sOrdering),
};
const FIELD g_asCmpUNorm8ToF16[] = {FLD(FK_BOOL, UNORM8_TO_F16_PARAMS, bGroupDests)};
const FIELD g_asCmpPOutWrite[] = {FLD(FK_BOOL, POUTWRITE_PARAMS, bLast)};

// The count comes from ARRAY_SIZE, so the cmp argument has to be the array itself. Adding a field
// to a comparison list needs no change here.
#define LAYOUT(T, memdeps, cmp) {(uint32_t)sizeof(T), memdeps, cmp, (uint32_t)ARRAY_SIZE(cmp)}
#define LAYOUT_NOCMP(T, memdeps) {(uint32_t)sizeof(T), memdeps, NULL, 0}
#define DEPS(T) ((int32_t)offsetof(T, sMemDeps))

// Indexed by instruction type, so position is meaning: the numbers in the margin must stay in step
// with the QLU_INST_TYPE values and with g_asInstType. The structure named in a row has to be the
// one the type's init callback fills, because its size governs the allocation, the clearing, the
// copy and the release.
const TYPE_LAYOUT g_asTypeLayout[QLU_INST_TYPE_COUNT] = {
    /* 0 */ {0, NO_MEMDEPS, NULL, 0},
    /* 1 */ LAYOUT_NOCMP(MODIFIER_PARAMS, NO_MEMDEPS),
    /* 2 */ LAYOUT_NOCMP(MODIFIER_PARAMS, NO_MEMDEPS),
    /* 3 */ LAYOUT_NOCMP(MODIFIER_PARAMS, NO_MEMDEPS),
    /* 4 */ LAYOUT_NOCMP(MODIFIER_PARAMS, NO_MEMDEPS),
    /* 5 */ LAYOUT(SMP_PARAMS, DEPS(SMP_PARAMS), g_asCmpSmp),
    /* 6 */ LAYOUT(LDST_PARAMS, DEPS(LDST_PARAMS), g_asCmpLdSt),
    /* 7 */ LAYOUT(LOADCONST_PARAMS, NO_MEMDEPS, g_asCmpLoadConst),
    /* 8 */ LAYOUT_NOCMP(CALL_PARAMS, NO_MEMDEPS),
    /* 9 */ LAYOUT(EMIT_PARAMS, NO_MEMDEPS, g_asCmpEmit),
    /* 10 */ LAYOUT(FLAG_WORD_PARAMS, NO_MEMDEPS, g_asCmpFlagWord),
    /* 11 */ LAYOUT(UNPCK_PARAMS, NO_MEMDEPS, g_asCmpUnpck),
    /* 12 */ LAYOUT(MOVHW_PARAMS, DEPS(MOVHW_PARAMS), g_asCmpMovHw),
    /* 13 */ LAYOUT(PCKMASK_PARAMS, NO_MEMDEPS, g_asCmpPckMask),
    /* 14 */ LAYOUT(PCKTO_PARAMS, NO_MEMDEPS, g_asCmpPckTo),
    /* 15 */ LAYOUT(WORD_PARAMS, NO_MEMDEPS, g_asCmpWord),
    /* 16 */ LAYOUT(LDSTARRAY_PARAMS, NO_MEMDEPS, g_asCmpLdStArray),
    /* 17 */ LAYOUT(FLAG_PARAMS, NO_MEMDEPS, g_asCmpFlag),
    /* 18 */ LAYOUT_NOCMP(PHI_PARAMS, NO_MEMDEPS),
    /* 19 */ LAYOUT(FLAG_PARAMS, NO_MEMDEPS, g_asCmpFlag),
    /* 20 */ LAYOUT(ELEMMOV_PARAMS, NO_MEMDEPS, g_asCmpElemMov),
    /* 21 */ LAYOUT(ITERATION_PARAMS, NO_MEMDEPS, g_asCmpIteration),
    /* 22 */ LAYOUT(INTCOMPARE_PARAMS, NO_MEMDEPS, g_asCmpIntCompare),
    /* 23 */ LAYOUT(FLTCOMPARE_PARAMS, NO_MEMDEPS, g_asCmpFltCompare),
    /* 24 */ LAYOUT_NOCMP(CNDSWITCH_PARAMS, NO_MEMDEPS),
    /* 25 */ LAYOUT(ISPFEEDBACK_PARAMS, NO_MEMDEPS, g_asCmpISPFeedback),
    /* 26 */ LAYOUT_NOCMP(PHAS_PARAMS, NO_MEMDEPS),
    /* 27 */ LAYOUT(DEPFLAG_PARAMS, DEPS(DEPFLAG_PARAMS), g_asCmpDepFlag),
    /* 28 */ LAYOUT(IDF_PARAMS, DEPS(IDF_PARAMS), g_asCmpIdf),
    /* 29 */ LAYOUT(MEMATOMIC_PARAMS, DEPS(MEMATOMIC_PARAMS), g_asCmpMemAtomic),
    /* 30 */ LAYOUT_NOCMP(FLAG_PARAMS, NO_MEMDEPS),
    /* 31 */ LAYOUT(WORD_PARAMS, NO_MEMDEPS, g_asCmpWord),
    /* 32 */ LAYOUT(WORD_PARAMS, NO_MEMDEPS, g_asCmpWord),
    /* 33 */ LAYOUT(SINCOS_PARAMS, NO_MEMDEPS, g_asCmpSinCos),
    /* 34 */ LAYOUT(CND_PARAMS, NO_MEMDEPS, g_asCmpCnd),
    /* 35 */ LAYOUT(IDXRW_PARAMS, DEPS(IDXRW_PARAMS), g_asCmpIdxRW),
    /* 36 */ LAYOUT(MEMDEPS_PARAMS, DEPS(MEMDEPS_PARAMS), g_asCmpMemDepsOnly),
    /* 37 */ LAYOUT(LMATOM_PARAMS, DEPS(LMATOM_PARAMS), g_asCmpLMAtom),
    /* 38 */ LAYOUT(LOADPHASOFFSET_PARAMS, NO_MEMDEPS, g_asCmpLoadPHASOffset),
    /* 39 */ LAYOUT(PAIR_FLAGS_PARAMS, NO_MEMDEPS, g_asCmpPairFlags),
    /* 40 */ LAYOUT(MEMBARRIER_PARAMS, DEPS(MEMBARRIER_PARAMS), g_asCmpMemBarrier),
    /* 41 */ LAYOUT(AF32_PARAMS, NO_MEMDEPS, g_asCmpAF32),
    /* 42 */ LAYOUT(INTHW_PARAMS, NO_MEMDEPS, g_asCmpIntHw),
    /* 43 */ LAYOUT(FOP_PARAMS, NO_MEMDEPS, g_asCmpFOP),
    /* 44 */ LAYOUT(PSB_BLEND_PARAMS, NO_MEMDEPS, g_asCmpPsbBlend),
    /* 45 */ LAYOUT(POUTWRITE_PARAMS, NO_MEMDEPS, g_asCmpPOutWrite),
    /* 46 */ LAYOUT_NOCMP(TWO_WORD_PARAMS, NO_MEMDEPS),
    /* 47 */ LAYOUT(BITWISE_GROUP_PARAMS, NO_MEMDEPS, g_asCmpGroupBitwise),
    /* 48 */ LAYOUT(PREDCOMBINE_PARAMS, NO_MEMDEPS, g_asCmpPredCombine),
    /* 49 */ LAYOUT(PAIR_FLAGS_PARAMS, NO_MEMDEPS, g_asCmpTwoFlags),
    /* 50 */ LAYOUT(WORD_PARAMS, NO_MEMDEPS, g_asCmpWord),
    /* 51 */ LAYOUT(DOT8_PARAMS, NO_MEMDEPS, g_asCmpDot8),
    /* 52 */ {0, NO_MEMDEPS, NULL, 0},
    /* 53 */ LAYOUT_NOCMP(MOV_PARAMS, NO_MEMDEPS),
    /* 54 */ LAYOUT(DOT_INTRIN_PARAMS, DEPS(DOT_INTRIN_PARAMS), g_asCmpDotIntrin),
    /* 55 */ LAYOUT(DOT_INTRIN_PARAMS, DEPS(DOT_INTRIN_PARAMS), g_asCmpDotIntrin),
    /* 56 */ LAYOUT(UNORM8_TO_F16_PARAMS, NO_MEMDEPS, g_asCmpUNorm8ToF16),
    /* 57 */ {0, NO_MEMDEPS, NULL, 0},
};

#undef LAYOUT
#undef LAYOUT_NOCMP
#undef DEPS

// The type is looked up from the opcode each time and is not stored with the block. Changing
// eOpcode to one of another type while a block is attached would make later calls use the wrong
// size and the wrong dependency offset, so the block has to be cleared first.
uint32_t InstType(const INST *psInst)
{
    return g_psInstDesc[psInst->eOpcode].eType;
}

// Returns NULL both for a type without a dependency list and for an instruction without a block,
// which lets callers test one result for the two cases.
MEM_DEPS *BlockMemDeps(const TYPE_LAYOUT &sLayout, void *pvBlock)
{
    if (sLayout.iMemDepsOffset < 0 || pvBlock == NULL)
        return NULL;
    return (MEM_DEPS *)((uint8_t *)pvBlock + sLayout.iMemDepsOffset);
}

/* Frees what a block of its type owns, not the block. */
void ReleaseOwned(COMPILER_STATE *psState, uint32_t eType, void *pvBlock)
{
    // Dependency lists are the only owned data known here. Debug lists, call-site links, PHI links
    // and partner pointers have to be dealt with by the type's own callbacks before the block goes
    // away.
    MEM_DEPS *psMemDeps = BlockMemDeps(g_asTypeLayout[eType], pvBlock);
    if (psMemDeps != NULL)
        MemDepsFree(psState, psMemDeps);
}

/* A zeroed block of the instruction's type, reusing the one already there. */
void *PrepareBlock(COMPILER_STATE *psState, INST *psInst)
{
    // eOpcode must already be set, since it decides the size. A block that is present is taken to
    // be of this very type and is reused without checking its size.
    uint32_t eType = InstType(psInst);
    const TYPE_LAYOUT &sLayout = g_asTypeLayout[eType];
    void *pvBlock = psInst->u.pvNULL;
    if (pvBlock != NULL)
        ReleaseOwned(psState, eType, pvBlock);
    else
        pvBlock = PoolAlloc(psState, sLayout.uSize);
    // Runs after ReleaseOwned, because it also wipes the dependency count and pointer that the
    // release needs. What remains is an empty list and zero in every field, and the init callbacks
    // then set only the values that start out different.
    memset(pvBlock, 0, sLayout.uSize);
    psInst->u.pvNULL = pvBlock;
    return pvBlock;
}

// Releases the dependency array before the block that holds the pointer to it. An instruction
// without a block is left alone.
void FreeBlock(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t eType = InstType(psInst);
    if (psInst->u.pvNULL == NULL)
        return;
    ReleaseOwned(psState, eType, psInst->u.pvNULL);
    PoolFree(psState, &psInst->u.pvNULL, g_asTypeLayout[eType].uSize);
}

void NoParamsInit(COMPILER_STATE *, INST *) {}
void NoParamsClear(COMPILER_STATE *, INST *) {}
// For types without a block it is trivially right. PHI, CNDSWITCH and MOV use it too, which means
// that their parameters never tell two instructions apart.
int32_t CompareEqual(COMPILER_STATE *, const INST *, const INST *)
{
    return 0;
}
void NoParamsCopy(COMPILER_STATE *, INST *, const INST *) {}

void GenericClear(COMPILER_STATE *psState, INST *psInst)
{
    FreeBlock(psState, psInst);
}

// Walks the field list of the first instruction's type and returns the sign of the first
// difference. Both instructions must be of that type and both must have a block, since neither is
// checked here.
int32_t GenericCompare(COMPILER_STATE *, const INST *psInst1, const INST *psInst2)
{
    const TYPE_LAYOUT &sLayout = g_asTypeLayout[InstType(psInst1)];
    const uint8_t *pbyA = (const uint8_t *)psInst1->u.pvNULL;
    const uint8_t *pbyB = (const uint8_t *)psInst2->u.pvNULL;
    for (uint32_t i = 0; i < sLayout.uCompareCount; i++) {
        int32_t iCmp = CompareField(sLayout.asCompare[i], pbyA, pbyB);
        if (iCmp != 0)
            return iCmp;
    }
    return 0;
}

/* The destination takes the source's values; a dependency list is duplicated, not shared. */
void GenericCopy(COMPILER_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
    // Needs a destination that has already been initialised for the same type: the block is
    // written in place, not allocated.
    const TYPE_LAYOUT &sLayout = g_asTypeLayout[InstType(psSrcInst)];
    void *pvDest = psDestInst->u.pvNULL;
    MEM_DEPS *psDestDeps = BlockMemDeps(sLayout, pvDest);
    // The raw memcpy replaces the destination's list header with the source's, so the header is
    // set aside and put back. With two entries at P in the destination and one at Q in the source,
    // the header reads 1/Q after the memcpy, 2/P after the restore, and MemDepsCopy then frees P
    // and makes a fresh copy of Q. Without the detour P would be lost and Q would be shared.
    MEM_DEPS sKeptDeps = {0, NULL};
    if (psDestDeps != NULL)
        sKeptDeps = *psDestDeps;
    memcpy(pvDest, psSrcInst->u.pvNULL, sLayout.uSize);
    if (psDestDeps != NULL) {
        *psDestDeps = sKeptDeps;
        MemDepsCopy(psState, psDestDeps, BlockMemDeps(sLayout, psSrcInst->u.pvNULL));
    }
}

// Ends the compile for an operation that a type does not offer. Because it is marked noreturn,
// CompareNotSupported can call it without having a value to return.
[[noreturn]] void NotSupported(COMPILER_STATE *psState)
{
    AbortCompile(psState, UF_ERR_INTERNAL, NULL, __FILE__, __LINE__);
}

int32_t CompareNotSupported(COMPILER_STATE *psState, const INST *, const INST *)
{
    NotSupported(psState);
}

void CopyNotSupported(COMPILER_STATE *psState, INST *, const INST *)
{
    NotSupported(psState);
}

/* ------------------------------------------------------------------------------------------ */
/* Per-type initialisation and the types with links or partial copies                        */
/* ------------------------------------------------------------------------------------------ */

void InitModifier(COMPILER_STATE *psState, INST *psInst)
{
    PrepareBlock(psState, psInst);
}

// Compares the modifiers source by source and stops at the first difference. Both instructions
// must have the same number of arguments, which the assertion checks, since the loop bound is
// taken from the first alone.
int32_t CompareModifierSources(COMPILER_STATE *psState, const INST *psInst1, const INST *psInst2)
{
    uint32_t uArgCount = GetArgumentCount(psInst1);
    QLU_ASSERT(psState, uArgCount == GetArgumentCount(psInst2));
    const MODIFIER_PARAMS *psA = psInst1->u.psModifier;
    const MODIFIER_PARAMS *psB = psInst2->u.psModifier;
    // The second limit keeps the index inside asSrcMod when an instruction has more arguments than
    // modifier slots. Such extra arguments play no part in the result.
    for (uint32_t uArg = 0; uArg < uArgCount && uArg < MAX_MODIFIER_SOURCES; uArg++) {
        int32_t iCmp = CompareSourceModifiers(&psA->asSrcMod[uArg], &psB->asSrcMod[uArg]);
        if (iCmp != 0)
            return iCmp;
    }
    return 0;
}

// Saturation is looked at before the source modifiers, while CompareInt816 looks at it after them.
// Both find the same pairs equal but sort unequal ones differently.
int32_t CompareModifier(COMPILER_STATE *psState, const INST *psInst1, const INST *psInst2)
{
    int32_t iCmp = CmpU32(psInst1->u.psModifier->bSaturate, psInst2->u.psModifier->bSaturate);
    return iCmp != 0 ? iCmp : CompareModifierSources(psState, psInst1, psInst2);
}

int32_t CompareInt816(COMPILER_STATE *psState, const INST *psInst1, const INST *psInst2)
{
    int32_t iCmp = CompareModifierSources(psState, psInst1, psInst2);
    return iCmp != 0 ? iCmp : CmpU32(psInst1->u.psInt816->bSaturate, psInst2->u.psInt816->bSaturate);
}

void InitSmp(COMPILER_STATE *psState, INST *psInst)
{
    SMP_PARAMS *psSmp = (SMP_PARAMS *)PrepareBlock(psState, psInst);
    psSmp->uChannelCount = 4;
    psSmp->bFloatResult = 1;
    psSmp->eImageType = 5;
    psSmp->eFilterMode = HARDWARE_FILTER_MODE_DEFAULT;
    // PrepareBlock has just emptied the list, so a sample starts with exactly this one dependency
    // on the whole sampler buffer, even when an existing block is initialised again.
    MemDepsAdd(psState, &psSmp->sMemDeps, LDST_BUFFER_TYPE_SAMPLER, MEMDEP_WHOLE_BUFFER);
}

/* The compile parameters' buffer-access description when it applies to this access. */
const UNIFLEX_BUFFER_ACCESS_DESC *ApplicableBufferAccess(COMPILER_STATE *psState, bool bApplies)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    // NULL stands for "no description to apply" and covers several cases: the caller rules it out,
    // the offsets or the descriptions are missing, or the program is not compiled with UF_OPENCL.
    // Callers then keep their zeroed defaults.
    if (!bApplies || psSAOffsets == NULL || psSAOffsets->psBufferAccessDescs == NULL)
        return NULL;
    if ((psState->uCompilerFlags & UF_OPENCL) == 0)
        return NULL;
    return psSAOffsets->psBufferAccessDescs;
}

void InitLdSt(COMPILER_STATE *psState, INST *psInst)
{
    LDST_PARAMS *psLdSt = (LDST_PARAMS *)PrepareBlock(psState, psInst);
    // Not a usable length until the code that creates the access sets one. FreeWordDbgData relies
    // on this field only once asWordDbgData exists.
    psLdSt->uBurstLengthInBytes = QLU_UNDEF;
    psLdSt->uWord = QLU_UNDEF;

    const UNIFLEX_BUFFER_ACCESS_DESC *psDesc = NULL;
    // Other opcodes of this type skip the lookup and keep a null psBufferAccess. For a load or a
    // store the description counts only if its flag for that direction is set.
    if (psInst->eOpcode == ILD || psInst->eOpcode == IST) {
        psDesc = ApplicableBufferAccess(psState, true);
        if (psDesc != NULL && !(psInst->eOpcode == ILD ? psDesc->bLoad : psDesc->bStore))
            psDesc = NULL;
    }
    if (psDesc == NULL)
        return;
    uint32_t eMode;
    // Turns the kind and sub-kind into one access mode: kind 0 gives 0, kind 1 gives 1 or 2 for
    // sub-kind 0 or 1. Any other combination returns early and leaves the access as if there were
    // no description.
    if (psDesc->uKind == 0)
        eMode = 0;
    else if (psDesc->uKind == 1 && psDesc->uSubKind == 0)
        eMode = 1;
    else if (psDesc->uKind == 1 && psDesc->uSubKind == 1)
        eMode = 2;
    else
        return;
    psLdSt->psBufferAccess = psDesc;
    // The index is stored one higher, which keeps index 0 apart from the zero that PrepareBlock
    // leaves. A description with kind 1, sub-kind 1 and index 3 gives ePersistence 4 and
    // eAccessMode 2.
    psLdSt->sDetails.ePersistence = psDesc->uIndex + 1;
    psLdSt->sDetails.eAccessMode = eMode;
}

// Releases the per-word debug lists, one for each LONG_SIZE unit of the burst. The number of lists
// is not stored but worked out from uBurstLengthInBytes, so that length must not change while the
// array exists.
void FreeWordDbgData(COMPILER_STATE *psState, LDST_PARAMS *psLdSt)
{
    // Has to come before the assertion, because an access without debug data may still have the
    // QLU_UNDEF burst length from InitLdSt.
    if (psLdSt->asWordDbgData == NULL)
        return;
    QLU_ASSERT(psState, (psLdSt->uBurstLengthInBytes % LONG_SIZE) == 0);
    uint32_t uWords = psLdSt->uBurstLengthInBytes / LONG_SIZE;
    for (uint32_t i = 0; i < uWords; i++) {
        if (!ListIsEmpty(&psLdSt->asWordDbgData[i]))
            FreeSrcDefSet(psState, &psLdSt->asWordDbgData[i]);
    }
    PoolFree(psState, &psLdSt->asWordDbgData, uWords * (uint32_t)sizeof(QLU_LIST));
}

void ClearLdSt(COMPILER_STATE *psState, INST *psInst)
{
    // The debug lists go first, since both their pointer and the length that sizes them live in
    // the block that FreeBlock releases.
    if (psInst->u.psLdSt != NULL)
        FreeWordDbgData(psState, psInst->u.psLdSt);
    FreeBlock(psState, psInst);
}

void CopyLdSt(COMPILER_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
    // Must precede GenericCopy, which overwrites the destination's array pointer and burst length.
    // Afterwards neither the old lists nor their number could be recovered.
    FreeWordDbgData(psState, psDestInst->u.psLdSt);
    GenericCopy(psState, psDestInst, psSrcInst);
    LDST_PARAMS *psDest = psDestInst->u.psLdSt;
    const LDST_PARAMS *psSrc = psSrcInst->u.psLdSt;
    // At this point the pointer is the source's, carried over by the memcpy. Clearing it keeps the
    // two instructions from sharing one array and releasing it twice.
    psDest->asWordDbgData = NULL;
    if (psSrc->asWordDbgData != NULL) {
        QLU_ASSERT(psState, (psSrc->uBurstLengthInBytes % LONG_SIZE) == 0);
        uint32_t uWords = psSrc->uBurstLengthInBytes / LONG_SIZE;
        psDest->asWordDbgData = (QLU_LIST *)PoolAlloc(psState, uWords * (uint32_t)sizeof(QLU_LIST));
        // The lists have to start out empty, because MergeSrcDefSets adds to whatever the
        // destination list holds.
        memset(psDest->asWordDbgData, 0, uWords * sizeof(QLU_LIST));
        for (uint32_t i = 0; i < uWords; i++) {
            if (!ListIsEmpty(&psSrc->asWordDbgData[i]))
                MergeSrcDefSets(psState, &psDest->asWordDbgData[i], &psSrc->asWordDbgData[i]);
        }
    }
}

void InitLoadConst(COMPILER_STATE *psState, INST *psInst)
{
    PrepareBlock(psState, psInst);
}

/* Calls: counted in the calling block and function; linked into the target's call sites. */
void InitCall(COMPILER_STATE *psState, INST *psInst)
{
    PrepareBlock(psState, psInst);
    // A call that is not in a block yet is not counted. ClearCall applies the same test, so code
    // that gives a call its block, or takes it away, has to keep the count in step itself.
    if (psInst->psBlock != NULL)
        CountBlockCall(psState, psInst->psBlock, true);
}

// Takes a call off the singly linked list of its target's call sites. A call without a target is
// on no list and is left as it is.
void UnlinkCallSite(COMPILER_STATE *psState, INST *psCallInst)
{
    CALL_PARAMS *psCall = psCallInst->u.psCall;
    if (psCall->psTarget == NULL)
        return;
    // Walks the links, not the nodes, so the head needs no special case. For a list A, B, C and
    // the call B, ppsLink stops at A's psNextCallSite, which is then set to C; for A it stops at
    // the list head itself.
    INST **ppsLink = GetFuncCallSiteList(psState, psCall->psTarget);
    while (*ppsLink != NULL && *ppsLink != psCallInst)
        ppsLink = &(*ppsLink)->u.psCall->psNextCallSite;
    // Running off the end would mean that the call names a target whose list does not hold it. The
    // write below would then go through a link that does not lead to this call.
    QLU_ASSERT(psState, *ppsLink == psCallInst);
    *ppsLink = psCall->psNextCallSite;
    psCall->psNextCallSite = NULL;
    psCall->psTarget = NULL;
}

void ClearCall(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->u.psCall == NULL)
        return;
    if (psInst->psBlock != NULL)
        CountBlockCall(psState, psInst->psBlock, false);
    // The target and the next link are stored in the parameter block, so unlinking has to happen
    // before the block is freed. Otherwise the target's list would still lead to this instruction.
    UnlinkCallSite(psState, psInst);
    FreeBlock(psState, psInst);
}

// Orders calls by the label of the target function instead of its address, so the result does not
// hang on where functions were allocated. A call without a target counts as QLU_UNDEF.
int32_t CompareCall(COMPILER_STATE *psState, const INST *psInst1, const INST *psInst2)
{
    const FUNC *psA = psInst1->u.psCall->psTarget;
    const FUNC *psB = psInst2->u.psCall->psTarget;
    return CmpU32(psA != NULL ? GetFuncLabel(psState, psA) : QLU_UNDEF, psB != NULL ? GetFuncLabel(psState, psB) : QLU_UNDEF);
}

void CopyCall(COMPILER_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
    // Goes through the target setter instead of copying the block. A raw copy would bring along
    // the source's psNextCallSite and so leave the destination pointing into a list it was never
    // added to.
    SetCallTarget(psState, psDestInst, psSrcInst->u.psCall->psTarget);
}

void InitEmit(COMPILER_STATE *psState, INST *psInst)
{
    EMIT_PARAMS *psEmit = (EMIT_PARAMS *)PrepareBlock(psState, psInst);
    psEmit->uStream = QLU_UNDEF;
}

void InitFlagWord(COMPILER_STATE *psState, INST *psInst)
{
    FLAG_WORD_PARAMS *ps = (FLAG_WORD_PARAMS *)PrepareBlock(psState, psInst);
    ps->uWord = QLU_UNDEF;
}

void InitUnpck(COMPILER_STATE *psState, INST *psInst)
{
    UNPCK_PARAMS *ps = (UNPCK_PARAMS *)PrepareBlock(psState, psInst);
    ps->eSrcFormat = (uint32_t)UF_PCK_FORMAT_INVALID;
}

void InitMovHw(COMPILER_STATE *psState, INST *psInst)
{
    MOVHW_PARAMS *ps = (MOVHW_PARAMS *)PrepareBlock(psState, psInst);
    ps->uRegCount = 1;
    ps->eIndexType = QLU_UNDEF;
    ps->uSourceCopySizeInBytes = QLU_UNDEF;
    ps->uDestCopySizeInBytes = QLU_UNDEF;
    ps->uIndexAlignment = QLU_UNDEF;
    ps->uIndexedCopySizeInBytes = QLU_UNDEF;
    ps->eConversion = 96;
    ps->uSwizzle = QLU_UNDEF;
    /* A coefficient move reads the register it names unless told otherwise. */
    ps->uCoeffOffset = 0;
}

void InitPckMask(COMPILER_STATE *psState, INST *psInst)
{
    PCKMASK_PARAMS *ps = (PCKMASK_PARAMS *)PrepareBlock(psState, psInst);
    ps->uDestElem = QLU_UNDEF;
    ps->uLiveBytes = 15;
}

void InitPckTo(COMPILER_STATE *psState, INST *psInst)
{
    PCKTO_PARAMS *ps = (PCKTO_PARAMS *)PrepareBlock(psState, psInst);
    ps->eDestFormat = (uint32_t)UF_PCK_FORMAT_INVALID;
    ps->uChanCount = 1;
}

// Seeds the word with 1 where InitZeroed would leave 0. The block is the plain WORD_PARAMS that
// several other types also use.
void InitRegCount(COMPILER_STATE *psState, INST *psInst)
{
    ((WORD_PARAMS *)PrepareBlock(psState, psInst))->uWord = 1;
}

void InitLdStArray(COMPILER_STATE *psState, INST *psInst)
{
    LDSTARRAY_PARAMS *ps = (LDSTARRAY_PARAMS *)PrepareBlock(psState, psInst);
    ps->uArrayNum = QLU_UNDEF;
    ps->uStaticOffset = QLU_UNDEF;
}

// For the types whose fields may all start at zero; PrepareBlock already does the whole job.
void InitZeroed(COMPILER_STATE *psState, INST *psInst)
{
    PrepareBlock(psState, psInst);
}

/* PHIs: the block points back at its instruction and sits on its block's PHI list. */
void InitPhi(COMPILER_STATE *psState, INST *psInst)
{
    // The PHI must not be on a list yet: a second initialisation would reuse the block and wipe
    // sPhiListLink while its neighbours still point at it.
    PHI_PARAMS *ps = (PHI_PARAMS *)PrepareBlock(psState, psInst);
    ps->uLiveBytes = 15;
    // The list links the parameter blocks, not the instructions, so a walk over a block's PHIs
    // needs this pointer to get back to the instruction.
    ps->psInst = psInst;
    if (psInst->psBlock != NULL)
        ListAppend(GetBlockPhiList(psState, psInst->psBlock), &ps->sPhiListLink);
}

void ClearPhi(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->u.psPhi == NULL)
        return;
    QLU_ASSERT(psState, psInst->u.psPhi->psInst == psInst);
    // The list is found through the current psBlock, so the PHI has to be cleared, or moved
    // between lists, before psBlock is changed. Freeing the block first would leave a dead link on
    // the list.
    if (psInst->psBlock != NULL)
        ListRemove(GetBlockPhiList(psState, psInst->psBlock), &psInst->u.psPhi->sPhiListLink);
    FreeBlock(psState, psInst);
}

void InitElemMov(COMPILER_STATE *psState, INST *psInst)
{
    ((ELEMMOV_PARAMS *)PrepareBlock(psState, psInst))->uLiveBytes = 15;
}

void InitIteration(COMPILER_STATE *psState, INST *psInst)
{
    ITERATION_PARAMS *ps = (ITERATION_PARAMS *)PrepareBlock(psState, psInst);
    // Depends on the opcode, so eOpcode must hold its final value before initialisation. Switching
    // an instruction to or from IFITERATIONP later does not update the mode.
    ps->uMode = psInst->eOpcode == IFITERATIONP ? 1 : 0;
    ps->uRepeat = 1;
}

void InitIntCompare(COMPILER_STATE *psState, INST *psInst)
{
    // Unlike most init callbacks, this one does not accept a block that is already there: the
    // instruction has to be cleared before it is initialised again.
    QLU_ASSERT(psState, psInst->u.psIntCompare == NULL);
    PrepareBlock(psState, psInst);
}

void InitFltCompare(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->u.psFltCompare == NULL);
    PrepareBlock(psState, psInst);
}

/* Paired switch instructions point at each other. */
void InitCndSwitch(COMPILER_STATE *psState, INST *psInst)
{
    PrepareBlock(psState, psInst);
}

// Breaks the pairing from both sides. If A and B are paired and A goes first, B's pointer is set
// to NULL, so clearing B later neither follows a pointer to A nor reads A's freed block.
void ClearCndSwitch(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->u.psCndSwitch == NULL)
        return;
    INST *psOtherInst = psInst->u.psCndSwitch->psOtherInst;
    if (psOtherInst != NULL) {
        QLU_ASSERT(psState, g_psInstDesc[psOtherInst->eOpcode].eType == QLU_INST_TYPE_CNDSWITCH);
        // The link has to be mutual. A partner that points elsewhere would have an unrelated
        // pairing cut by the next statement.
        QLU_ASSERT(psState, psOtherInst->u.psCndSwitch->psOtherInst == psInst);
        psOtherInst->u.psCndSwitch->psOtherInst = NULL;
    }
    FreeBlock(psState, psInst);
}

// Copies nothing, as a partner pointer can belong to one pair only. It merely insists that both
// instructions are unpaired, so code that duplicates a switch pair has to link the new pair
// itself.
void CopyCndSwitch(COMPILER_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
    QLU_ASSERT(psState, psDestInst->u.psCndSwitch->psOtherInst == NULL);
    QLU_ASSERT(psState, psSrcInst->u.psCndSwitch->psOtherInst == NULL);
}

/* A PHAS and its offset load point at each other. */
void InitPhas(COMPILER_STATE *psState, INST *psInst)
{
    PrepareBlock(psState, psInst);
}

// Cuts the load's pointer back to this instruction before freeing the block, so the two can be
// cleared in either order. ClearLoadPHASOffset does the same from the other side.
void ClearPhas(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->u.psPhas == NULL)
        return;
    INST *psLoadInst = psInst->u.psPhas->psLoadInst;
    if (psLoadInst != NULL) {
        QLU_ASSERT(psState, g_psInstDesc[psLoadInst->eOpcode].eType == QLU_INST_TYPE_LOADPHASOFFSET);
        QLU_ASSERT(psState, psLoadInst->u.psLoadPHASOffset->psPHASInst == psInst);
        psLoadInst->u.psLoadPHASOffset->psPHASInst = NULL;
    }
    FreeBlock(psState, psInst);
}

void InitLoadPHASOffset(COMPILER_STATE *psState, INST *psInst)
{
    PrepareBlock(psState, psInst);
}

void ClearLoadPHASOffset(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->u.psLoadPHASOffset == NULL)
        return;
    INST *psPHASInst = psInst->u.psLoadPHASOffset->psPHASInst;
    // NULL here means that the load was never linked or that ClearPhas has already run for its
    // partner. In both cases only the block is left to free.
    if (psPHASInst != NULL) {
        QLU_ASSERT(psState, g_psInstDesc[psPHASInst->eOpcode].eType == QLU_INST_TYPE_PHAS);
        QLU_ASSERT(psState, psPHASInst->u.psPhas->psLoadInst == psInst);
        psPHASInst->u.psPhas->psLoadInst = NULL;
    }
    FreeBlock(psState, psInst);
}

void InitDepFlag(COMPILER_STATE *psState, INST *psInst)
{
    ((DEPFLAG_PARAMS *)PrepareBlock(psState, psInst))->uWord = QLU_UNDEF;
}

// A partial copy: the flag and a duplicate of the dependency list are taken over, while sOrdering
// stays as the destination had it.
void CopyIdf(COMPILER_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
    psDestInst->u.psIdf->bFlag = psSrcInst->u.psIdf->bFlag;
    MemDepsCopy(psState, &psDestInst->u.psIdf->sMemDeps, &psSrcInst->u.psIdf->sMemDeps);
}

void InitMemAtomic(COMPILER_STATE *psState, INST *psInst)
{
    MEMATOMIC_PARAMS *ps = (MEMATOMIC_PARAMS *)PrepareBlock(psState, psInst);
    const UNIFLEX_BUFFER_ACCESS_DESC *psDesc = ApplicableBufferAccess(psState, true);
    // Kinds above 1 are turned away because the kind is stored as the access mode without
    // translation. No sub-kind is consulted, so kind 1 gives mode 1 here, where InitLdSt may give
    // 2.
    if (psDesc == NULL || !psDesc->bAtomic || psDesc->uKind > 1)
        return;
    ps->psBufferAccess = psDesc;
    ps->sDetails.ePersistence = psDesc->uIndex + 1;
    ps->sDetails.eAccessMode = psDesc->uKind;
}

// Copies field by field and leaves psBufferAccess alone, so the destination keeps the description
// its own initialisation chose although sDetails now comes from the source.
void CopyMemAtomic(COMPILER_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
    MEMATOMIC_PARAMS *psDest = psDestInst->u.psMemAtomic;
    const MEMATOMIC_PARAMS *psSrc = psSrcInst->u.psMemAtomic;
    MemDepsCopy(psState, &psDest->sMemDeps, &psSrc->sMemDeps);
    psDest->sDetails = psSrc->sDetails;
    psDest->bFlag = psSrc->bFlag;
    psDest->bRangeChecked = psSrc->bRangeChecked;
    psDest->eOperation = psSrc->eOperation;
}

void InitShaderGroup(COMPILER_STATE *psState, INST *psInst)
{
    ((WORD_PARAMS *)PrepareBlock(psState, psInst))->uWord = 5;
}

// Common defaults for the AF32 block and for the one embedded in SINCOS_PARAMS, kept in one place
// so that the two types start out alike. The block must already be zeroed, because the source
// modifier is not set here.
void InitAF32Fields(AF32_PARAMS *psAF32)
{
    psAF32->auFormat[0] = 2;
    psAF32->auFormat[1] = 2;
    psAF32->uLiveBytes = 15;
}

void InitSinCos(COMPILER_STATE *psState, INST *psInst)
{
    InitAF32Fields(&((SINCOS_PARAMS *)PrepareBlock(psState, psInst))->sAF32);
    // Source 1 starts out marked as unused, so an instruction that does need it has to set it
    // after initialisation.
    SetSrcUnused(psState, psInst, 1);
}

void InitAF32(COMPILER_STATE *psState, INST *psInst)
{
    InitAF32Fields((AF32_PARAMS *)PrepareBlock(psState, psInst));
    SetSrcUnused(psState, psInst, 1);
}

void InitCnd(COMPILER_STATE *psState, INST *psInst)
{
    ((CND_PARAMS *)PrepareBlock(psState, psInst))->uWord = QLU_UNDEF;
}

void InitIdxRW(COMPILER_STATE *psState, INST *psInst)
{
    IDXRW_PARAMS *ps = (IDXRW_PARAMS *)PrepareBlock(psState, psInst);
    // The size, alignment, units and element count are set because the zero left by PrepareBlock
    // would describe an access that moves nothing. Untouched, the instruction covers one element
    // of LONG_SIZE bytes.
    ps->uCopySizeInBytes = LONG_SIZE;
    ps->uIndexAlignment = 1;
    ps->eTestOperation = 12;
    ps->uIndexUnits = 1;
    ps->uElementCount = 1;
}

void InitMemBarrier(COMPILER_STATE *psState, INST *psInst)
{
    ((MEMBARRIER_PARAMS *)PrepareBlock(psState, psInst))->uWord = 1;
}

// Takes over the dependencies and uWord only; the ordering and the two flags remain the
// destination's own.
void CopyMemBarrier(COMPILER_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
    MemDepsCopy(psState, &psDestInst->u.psMemBarrier->sMemDeps, &psSrcInst->u.psMemBarrier->sMemDeps);
    psDestInst->u.psMemBarrier->uWord = psSrcInst->u.psMemBarrier->uWord;
}

void InitIntHw(COMPILER_STATE *psState, INST *psInst)
{
    INTHW_PARAMS *ps = (INTHW_PARAMS *)PrepareBlock(psState, psInst);
    // QLU_UNDEF marks the bypasses and the test operand as not set, since the zero from
    // PrepareBlock could pass for a real value.
    ps->uBypass0 = QLU_UNDEF;
    ps->uBypass1 = QLU_UNDEF;
    ps->uTestRHS = QLU_UNDEF;
    ps->eTestOp = INTHW_TEST_NONE;
    ps->uWriteMask = 1;
}

void InitFOP(COMPILER_STATE *psState, INST *psInst)
{
    FOP_PARAMS *ps = (FOP_PARAMS *)PrepareBlock(psState, psInst);
    // The source formats are set by name instead of relying on the zeroed block. eDestFormat gets
    // no such treatment and stays at zero.
    for (uint32_t i = 0; i < FOP_ALU_SOURCE_COUNT; i++)
        ps->asSrcMod[i].sMod.eFmt = FLOAT_FMT_F32;
    for (uint32_t i = 0; i < 3; i++)
        ps->auLiveBytesInDest[i] = 15;
}

void InitTwoWord(COMPILER_STATE *psState, INST *psInst)
{
    TWO_WORD_PARAMS *ps = (TWO_WORD_PARAMS *)PrepareBlock(psState, psInst);
    ps->auWord[0] = 7;
    ps->auWord[1] = QLU_UNDEF;
}

void InitGroupBitwise(COMPILER_STATE *psState, INST *psInst)
{
    // A flat image of BITWISE_GROUP_PARAMS, word by word in declaration order. The assertion below
    // checks just the total size, so reordering members without reordering these values would
    // still build and put defaults into the wrong fields.
    static const uint32_t auInitial[20] = {
        QLU_UNDEF, QLU_UNDEF, QLU_UNDEF, QLU_UNDEF, QLU_UNDEF, QLU_UNDEF, QLU_UNDEF, QLU_UNDEF, QLU_UNDEF, QLU_UNDEF,
        QLU_UNDEF, QLU_UNDEF, QLU_UNDEF, QLU_UNDEF, 2,         4,         8,         2,         2,         0,
    };
    /* Not yet a group: the stage operations are undefined until the grouping pass sets them. */
    static_assert(sizeof(auInitial) == sizeof(BITWISE_GROUP_PARAMS), "twenty words");
    memcpy(PrepareBlock(psState, psInst), auInitial, sizeof(auInitial));
}

void InitDot8(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->u.psDot8 == NULL);
    PrepareBlock(psState, psInst);
}

void InitMov(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->u.psMov == NULL);
    ((MOV_PARAMS *)PrepareBlock(psState, psInst))->uLiveBytes = 15;
}

void InitDotIntrin(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->u.psDot_Intrin == NULL);
    ((DOT_INTRIN_PARAMS *)PrepareBlock(psState, psInst))->uWord = QLU_UNDEF;
}

// Shares its block layout with InitDotIntrin but leaves uWord at 0 instead of QLU_UNDEF.
void InitDotF16(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->u.psDot_F16 == NULL);
    PrepareBlock(psState, psInst);
}

void InitUNorm8ToF16(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->u.psUNorm8_To_F16 == NULL);
    PrepareBlock(psState, psInst);
}

// Together with InvalidClear, CompareNotSupported and CopyNotSupported it fills the row for type
// 57, so handling an instruction of that type ends the compile at once instead of working on a
// block that does not exist.
void InvalidInit(COMPILER_STATE *psState, INST *)
{
    NotSupported(psState);
}

void InvalidClear(COMPILER_STATE *psState, INST *)
{
    NotSupported(psState);
}

} // namespace

// For types whose block holds nothing beyond plain values and, at most, a dependency list. A type
// that owns other memory or is linked to other instructions needs callbacks of its own.
#define PLAIN(init) {init, GenericClear, GenericCompare, GenericCopy}

// Indexed by instruction type in the same order as g_asTypeLayout, with the callbacks of a row in
// the order init, clear, compare, copy. GenericCompare belongs only in rows whose layout has a
// field list. Row 52 has no callbacks at all, so callers must not call through it unchecked.
const INST_TYPE_CALLBACKS g_asInstType[QLU_INST_TYPE_COUNT] = {
    /* 0 NONE */ {NoParamsInit, NoParamsClear, CompareEqual, NoParamsCopy},
    /* 1 MODIFIER */ {InitModifier, GenericClear, CompareModifier, GenericCopy},
    /* 2 INT8ALU */ {InitModifier, GenericClear, CompareInt816, GenericCopy},
    /* 3 INT16ALU */ {InitModifier, GenericClear, CompareInt816, GenericCopy},
    /* 4 INT32MOD */ {InitModifier, GenericClear, CompareModifier, GenericCopy},
    /* 5 SMP */ PLAIN(InitSmp),
    /* 6 LDST */ {InitLdSt, ClearLdSt, GenericCompare, CopyLdSt},
    /* 7 LOADCONST */ PLAIN(InitLoadConst),
    /* 8 CALL */ {InitCall, ClearCall, CompareCall, CopyCall},
    /* 9 EMIT */ PLAIN(InitEmit),
    /* 10 */ PLAIN(InitFlagWord),
    /* 11 UNPCK */ PLAIN(InitUnpck),
    /* 12 MOVHW */ PLAIN(InitMovHw),
    /* 13 PCKMASK */ PLAIN(InitPckMask),
    /* 14 PCKTO */ PLAIN(InitPckTo),
    /* 15 */ PLAIN(InitRegCount),
    /* 16 LDSTARRAY */ PLAIN(InitLdStArray),
    /* 17 */ PLAIN(InitZeroed),
    /* 18 PHI */ {InitPhi, ClearPhi, CompareEqual, NoParamsCopy},
    /* 19 MOVP */ PLAIN(InitZeroed),
    /* 20 ELEMMOV */ PLAIN(InitElemMov),
    /* 21 ITERATION */ PLAIN(InitIteration),
    /* 22 INTCOMPARE */ PLAIN(InitIntCompare),
    /* 23 FLTCOMPARE */ PLAIN(InitFltCompare),
    /* 24 CNDSWITCH */ {InitCndSwitch, ClearCndSwitch, CompareEqual, CopyCndSwitch},
    /* 25 ISPFEEDBACK */ PLAIN(InitZeroed),
    /* 26 PHAS */ {InitPhas, ClearPhas, CompareNotSupported, CopyNotSupported},
    /* 27 */ {InitDepFlag, GenericClear, GenericCompare, CopyNotSupported},
    /* 28 IDF */ {InitZeroed, GenericClear, GenericCompare, CopyIdf},
    /* 29 MEMATOMIC */ {InitMemAtomic, GenericClear, GenericCompare, CopyMemAtomic},
    /* 30 EPJUMP */ {InitZeroed, GenericClear, CompareNotSupported, GenericCopy},
    /* 31 */ PLAIN(InitZeroed),
    /* 32 */ PLAIN(InitShaderGroup),
    /* 33 SINCOS */ PLAIN(InitSinCos),
    /* 34 CND */ PLAIN(InitCnd),
    /* 35 IDXRW */ PLAIN(InitIdxRW),
    /* 36 */ PLAIN(InitZeroed),
    /* 37 LMATOM */ PLAIN(InitZeroed),
    /* 38 LOADPHASOFFSET */ {InitLoadPHASOffset, ClearLoadPHASOffset, GenericCompare, CopyNotSupported},
    /* 39 */ PLAIN(InitZeroed),
    /* 40 MEMBARRIER */ {InitMemBarrier, GenericClear, GenericCompare, CopyMemBarrier},
    /* 41 AF32 */ PLAIN(InitAF32),
    /* 42 INTHW */ PLAIN(InitIntHw),
    /* 43 FOP */ PLAIN(InitFOP),
    /* 44 */ PLAIN(InitZeroed),
    /* 45 POUTWRITE */ PLAIN(InitZeroed),
    /* 46 */ {InitTwoWord, GenericClear, CompareNotSupported, CopyNotSupported},
    /* 47 */ PLAIN(InitGroupBitwise),
    /* 48 */ PLAIN(InitZeroed),
    /* 49 */ PLAIN(InitZeroed),
    /* 50 */ PLAIN(InitZeroed),
    /* 51 DOT8 */ PLAIN(InitDot8),
    /* 52 */ {NULL, NULL, NULL, NULL},
    /* 53 MOV */ {InitMov, GenericClear, CompareEqual, GenericCopy},
    /* 54 DOT_INTRIN */ PLAIN(InitDotIntrin),
    /* 55 DOT_F16 */ PLAIN(InitDotF16),
    /* 56 UNORM8_TO_F16 */ PLAIN(InitUNorm8ToF16),
    /* 57 INVALID */ {InvalidInit, InvalidClear, CompareNotSupported, CopyNotSupported},
};

#undef PLAIN

// Hands the copy to the callback of the source's type. The destination must have been initialised
// already, because the callbacks write into its existing block.
void CopyInstParams(COMPILER_STATE *psState, INST *psDestInst, const INST *psSrcInst)
{
    QLU_ASSERT(psState, psDestInst->eOpcode < IOPCODE_MAX);
    QLU_ASSERT(psState, psSrcInst->eOpcode < IOPCODE_MAX);
    uint32_t eInstType = g_psInstDesc[psSrcInst->eOpcode].eType;
    // Different types have unrelated blocks, so nothing is copied and the destination keeps its
    // own values; no error is raised. Two different opcodes of the same type do pass this test and
    // copy normally.
    if (g_psInstDesc[psDestInst->eOpcode].eType != eInstType)
        return;
    QLU_ASSERT(psState, eInstType < ARRAY_SIZE(g_asInstType));
    QLU_ASSERT(psState, g_asInstType[eInstType].pfCopyInst != NULL);
    g_asInstType[eInstType].pfCopyInst(psState, psDestInst, psSrcInst);
}
