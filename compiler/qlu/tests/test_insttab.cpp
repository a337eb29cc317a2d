/* The instruction-description table and the parameter blocks of the instruction types. */
#include "inst_fixture.h"

namespace {

// Checks two tables that must agree with each other: g_psInstDesc, with one description per
// opcode, and g_asInstType, with the init, clear, compare and copy callbacks of each instruction
// type. An opcode's eType is the link, as it indexes the callback table. The first tests compare
// descriptions with expected rows and check rules over the whole table. The later ones create real
// instructions and check what the callbacks do to their parameter blocks: initial values,
// comparison order, copying, partner links and buffer access details. A test that creates
// instructions has to release them again, singly or through FreeAll.
struct DESC_ROW {
    uint32_t eOpcode, eType, uArgs, ePipe, bPred, uFlags, uFlags2;
    bool bSimplifier;
};

// Each row carries its own opcode and is looked up by it, so rows may come in any order and need
// not cover the whole table. The checks are non-fatal, so one run reports every field that
// differs.
void ExpectDescRows(const DESC_ROW *asRows, size_t uCount)
{
    for (size_t i = 0; i < uCount; i++) {
        const DESC_ROW &r = asRows[i];
        SCOPED_TRACE(r.eOpcode);
        const INST_DESC &sDesc = g_psInstDesc[r.eOpcode];
        EXPECT_EQ(sDesc.eType, r.eType);
        EXPECT_EQ(sDesc.uDefaultArgumentCount, r.uArgs);
        EXPECT_EQ(sDesc.ePipe, r.ePipe);
        EXPECT_EQ(sDesc.bCanBePredicated, r.bPred);
        EXPECT_EQ(sDesc.uFlags, r.uFlags);
        EXPECT_EQ(sDesc.uFlags2, r.uFlags2);
        // Only the presence of a simplifier is compared, so swapping one simplifier function for
        // another goes unnoticed here.
        EXPECT_EQ(sDesc.pfSimplify != nullptr, r.bSimplifier);
    }
}

// A chosen sample, written mostly with symbolic names. The IMOV row, for example, expects one
// argument, pipe 0, predication allowed, no flags in either word and a simplifier.
TEST(InstDescTable, RowsMatchTheirOpcodes)
// clang-format off
{
    // Short names keep the rows narrow. Flag bits without a shorthand appear in the rows by their
    // full name or as raw hexadecimal values, so renumbering a flag means checking both forms.
    const uint32_t F_SIDE = DESC_FLAGS_SIDEEFFECTS, F_LOAD = DESC_FLAGS_MEMLOAD, F_STORE = DESC_FLAGS_MEMSTORE;
    const uint32_t F_DELAY = DESC_FLAGS_DELAYED_RESULT, F_GROUP = DESC_FLAGS_MULTIREGDEST;
    const uint32_t F_KEEP = DESC_FLAGS_KEEP_UNUSED_DESTS, F_COMMUTE = DESC_FLAGS_SRC01COMMUTE;
    const DESC_ROW asRows[] = {
        {IINVALID, QLU_INST_TYPE_INVALID, 0, 22, 0, 0, DESC_FLAGS2_NO_CYCLES, false},
        {IMOV, QLU_INST_TYPE_MOV, 1, 0, 1, 0, 0, true},
        {IOPCODE_3, QLU_INST_TYPE_NONE, 1, 19, 1, F_DELAY | F_KEEP, 0, false},
        {IMOVPRED, QLU_INST_TYPE_MOVP, 1, 0, 1, F_KEEP, 0, true},
        {IPHI, QLU_INST_TYPE_PHI, 0, 22, 0, 0, 0, true},
        {IIDXLOAD, QLU_INST_TYPE_IDXRW, 3, 2, 1, F_DELAY, 0, true},
        {IFADD, QLU_INST_TYPE_MODIFIER, 2, 0, 1, F_COMMUTE | 0x00400000u | 0x4u | 0x8u | 0x100u, 0x4u, true},
        {IUDOT8, QLU_INST_TYPE_DOT8, 3, 0, 1, F_COMMUTE, 0, true},
        {IFSQRT, QLU_INST_TYPE_AF32, 2, 12, 1, F_DELAY | 0x4u | 0x8u | 0x100u | 0x4000u, 0x4u, false},
        {ILOADCONST, QLU_INST_TYPE_LOADCONST, 3, 22, 1, F_LOAD, DESC_FLAGS2_INITIALIZE_SOURCES, true},
        {ILD, QLU_INST_TYPE_LDST, 12, 22, 1, F_LOAD | F_DELAY | F_GROUP | F_KEEP | 0x8000u,
         DESC_FLAGS2_INITIALIZE_SOURCES, true},
        {ILDFLAT, QLU_INST_TYPE_LDST, 12, 5, 0, F_LOAD | F_DELAY | F_GROUP | F_KEEP | 0x8000u,
         DESC_FLAGS2_INITIALIZE_SOURCES, false},
        {IST, QLU_INST_TYPE_LDST, 13, 6, 1, F_STORE | F_SIDE | 0x8000u, DESC_FLAGS2_INITIALIZE_SOURCES, true},
        {IPHAS, QLU_INST_TYPE_PHAS, 1, 14, 0, F_SIDE | DESC_FLAGS_PINNEDTOEXIT | 0x400u, 0x10u, false},
        {IST_TEXEL, QLU_INST_TYPE_LDST, 13, 6, 1, F_SIDE | DESC_FLAGS_TEXEL_STORE | 0x8000u, 0, false},
        {ICALL, QLU_INST_TYPE_CALL, 0, 14, 0, 0x400u | 0x10000u, DESC_FLAGS2_NO_CYCLES, false},
        {IPCSAVE, QLU_INST_TYPE_NONE, 1, 22, 0, 0x40000u, DESC_FLAGS2_NO_CYCLES, false},
        {IMOVC, QLU_INST_TYPE_FLTCOMPARE, 4, 22, 1, 0x100u | 0x400000u, 0, true},
        {ICNDSETLSWITCH, QLU_INST_TYPE_CNDSWITCH, 2, 15, 0, F_SIDE | F_KEEP, DESC_FLAGS2_EXECPRED | 0x10u, false},
        {ILFENCE, QLU_INST_TYPE_MEMBARRIER, 1, 22, 0, F_SIDE | 0x400u, 0, false},
        {216, QLU_INST_TYPE_MEMATOMIC, 7, 5, 1, F_SIDE | F_DELAY | F_GROUP | 0x8000u,
         DESC_FLAGS2_MEMATOMIC | DESC_FLAGS2_INITIALIZE_SOURCES, false},
        {IFOP, QLU_INST_TYPE_FOP, 5, 0, 1, 0x8u, 0, false},
        {IPSB_BLEND, QLU_INST_TYPE_PSB_BLEND, 7, 20, 1, F_DELAY | F_GROUP | F_KEEP, 0, true},
        {IFPOW, QLU_INST_TYPE_MODIFIER, 2, 22, 1, 0x4u, 0, true},
        {IDOTF16_M2K4N4_ACCF32, QLU_INST_TYPE_DOT_F16, 0, 22, 1, 0, 0, false},
        {264, QLU_INST_TYPE_NONE, 0, 22, 0, F_SIDE, 0, false},
        {INVALID_MAXARG, QLU_INST_TYPE_NONE, 36, 22, 0, 0, 0, false},
    };
    ExpectDescRows(asRows, sizeof(asRows) / sizeof(asRows[0]));
}
// clang-format on

/* Every opcode keeps the type, argument count, pipe, predicability, flags and
 * simplifier it had before the flags were written as named columns. */
TEST(InstDescTable, EveryRowMatchesTheTableItWasWrittenFrom)
// clang-format off
{
    // The included rows are plain DESC_ROW initializers, so the order of that struct's fields must
    // not change without rewriting them.
    const DESC_ROW asGolden[] = {
#include "insttab_golden.inc"
    };
    // An opcode added without a golden row stops the build here, before any test runs.
    static_assert(sizeof(asGolden) / sizeof(asGolden[0]) == IOPCODE_MAX, "one golden row per opcode");
    ExpectDescRows(asGolden, sizeof(asGolden) / sizeof(asGolden[0]));
}

// The totals below are fixed numbers. Adding an opcode or a simplifier on purpose means updating
// them along with the golden rows.
TEST(InstDescTable, WholeTableInvariants)
{
    uint32_t uSimplifiers = 0, uExecPred = 0;
    bool abTypeUsed[QLU_INST_TYPE_COUNT] = {};
    EXPECT_EQ(ARRAY_SIZE(g_psInstDesc), 266u);
    for (uint32_t eOpcode = 0; eOpcode < IOPCODE_MAX; eOpcode++) {
        const INST_DESC &sDesc = g_psInstDesc[eOpcode];
        // This has to be a fatal check, because eType indexes abTypeUsed on the next line and a
        // larger value would write past its end.
        ASSERT_LT(sDesc.eType, (uint32_t)QLU_INST_TYPE_COUNT);
        abTypeUsed[sDesc.eType] = true;
        EXPECT_TRUE(sDesc.ePipe < INST_PIPE_COUNT || sDesc.ePipe == INST_PIPE_UNDEF) << eOpcode;
        uSimplifiers += sDesc.pfSimplify != nullptr;
        if (sDesc.uFlags2 & DESC_FLAGS2_EXECPRED) {
            uExecPred++;
            // The range 186 to 211 holds 211 - 186 + 1 = 26 opcodes. Together with the count of 26
            // below, this proves that every opcode in the range has the flag and none outside it
            // does.
            EXPECT_TRUE(eOpcode >= 186 && eOpcode <= 211);
        }
    }
    EXPECT_EQ(uSimplifiers, 134u);
    EXPECT_EQ(uExecPred, 26u);
    for (uint32_t eType = 0; eType < QLU_INST_TYPE_COUNT; eType++) {
        const INST_TYPE_CALLBACKS &sType = g_asInstType[eType];
        // A type must have all four callbacks or none. A partly filled entry makes both bAll and
        // bNone false, so it fails whichever of the two is expected.
        bool bAll = sType.pfInitInst && sType.pfClearInst && sType.pfCompareInst && sType.pfCopyInst;
        bool bNone = !sType.pfInitInst && !sType.pfClearInst && !sType.pfCompareInst && !sType.pfCopyInst;
        // Works in both directions: each type except QLU_INST_TYPE_UNUSED52 needs at least one
        // opcode, and that one must have none. Giving it an opcode therefore also means giving it
        // callbacks.
        EXPECT_EQ(abTypeUsed[eType], eType != QLU_INST_TYPE_UNUSED52) << eType;
        EXPECT_TRUE(eType == QLU_INST_TYPE_UNUSED52 ? bNone : bAll) << eType;
    }
}
// clang-format on

using InstTypeTest = InstTest;

/* Types whose copy and compare end the compile. */
bool CopyFails(uint32_t eType)
{
    // The leak test asks this before calling CopyInstParams, since an internal error there would
    // end the case before its instructions are freed. A new type that refuses copying has to be
    // added here.
    return eType == QLU_INST_TYPE_PHAS || eType == QLU_INST_TYPE_DEPFLAG || eType == QLU_INST_TYPE_LOADPHASOFFSET ||
           eType == QLU_INST_TYPE_TWO_WORD;
}

TEST_F(InstTypeTest, EveryOpcodeCreatesCopiesAndFreesWithoutLeaking)
{
    // Taken before the first allocation, so the final comparison shows any block that some
    // opcode's create, copy, replace or free step left behind.
    uint64_t uBaseline = LiveBlocks();
    for (uint32_t eOpcode = 1; eOpcode < IOPCODE_MAX; eOpcode++) {
        SCOPED_TRACE(eOpcode);
        uint32_t eType = g_psInstDesc[eOpcode].eType;
        INST *psA = nullptr, *psB = nullptr;
        Do([&] {
            psA = AllocInst(psState, nullptr);
            SetOpcode(psState, psA, eOpcode);
            // psB gets the same opcode as psA, because CopyInstParams copies nothing between
            // instructions of different types.
            psB = AllocInst(psState, nullptr);
            SetOpcode(psState, psB, eOpcode);
            if (!CopyFails(eType))
                CopyInstParams(psState, psB, psA);
            /* A second opcode of the same type replaces the block. */
            SetOpcode(psState, psA, eOpcode);
            FreeInst(psState, psA);
            FreeInst(psState, psB);
        });
        // Stops at the first opcode that fails fatally, since the instructions it left behind
        // would also spoil the block count for the opcodes after it.
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(LiveBlocks(), uBaseline);
}

TEST_F(InstTypeTest, InitialParameterValues)
{
    INST *psSmp = NewInst(ISMP), *psLd = NewInst(ILD), *psRcp = NewInst(IFRCP), *psIter = NewInst(IFITERATIONP);
    INST *psIdx = NewInst(IIDXLOAD), *psMovHw = NewInst(IMOVHW), *psGroup = NewInst(IGROUPBITWISE);
    EXPECT_EQ(psSmp->u.psSmp->uChannelCount, 4u);
    // Fatal, because the next lines read asBuffers[0], which exists only if the list has an entry.
    ASSERT_EQ(psSmp->u.psSmp->sMemDeps.uCount, 1u);
    EXPECT_EQ(psSmp->u.psSmp->sMemDeps.asBuffers[0].eBufferType, LDST_BUFFER_TYPE_SAMPLER);
    // A new sample instruction already depends on the whole sampler buffer type, before anything
    // narrows it to one index.
    EXPECT_EQ(psSmp->u.psSmp->sMemDeps.asBuffers[0].uIndex, MEMDEP_WHOLE_BUFFER);
    EXPECT_EQ(psLd->u.psLdSt->uBurstLengthInBytes, 0xFFFFFFFFu);
    EXPECT_EQ(psLd->u.psLdSt->psBufferAccess, nullptr);
    // IFRCP starts with its second source marked as unused, so code that walks the arguments has
    // to expect that register type.
    EXPECT_EQ(psRcp->asArg[1].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
    EXPECT_EQ(psRcp->u.psAF32->auFormat[1], 2u);
    EXPECT_EQ(psRcp->u.psAF32->uLiveBytes, 15u);
    EXPECT_EQ(psIter->u.psIteration->uMode, 1u);
    EXPECT_EQ(psIter->u.psIteration->uRepeat, 1u);
    EXPECT_EQ(psIdx->u.psIdxRW->uCopySizeInBytes, 4u);
    EXPECT_EQ(psIdx->u.psIdxRW->eTestOperation, 12u);
    EXPECT_EQ(psIdx->uDestCount, 3u);
    EXPECT_EQ(psMovHw->u.psMovHw->uRegCount, 1u);
    EXPECT_EQ(psGroup->u.psGroupBitwise->sMSK_MLB_A.uSrc, 0xFFFFFFFFu);
    EXPECT_EQ(psGroup->u.psGroupBitwise->ePredCombine, 0u);
    FreeAll();
}

TEST_F(InstTypeTest, ComparisonsFollowTheirFieldOrder)
{
    INST *psPhi1 = NewInst(IPHI), *psPhi2 = NewInst(IPHI);
    INST *psCmp1 = NewInst(IFCOMP), *psCmp2 = NewInst(IFCOMP);
    INST *psBrk1 = NewInst(IBREAK), *psBrk2 = NewInst(IBREAK);
    psPhi1->u.psPhi->uLiveBytes = 1;
    // Only psPhi1 had its uLiveBytes written, yet the two must compare as equal: the field takes
    // no part in the comparison of this type.
    EXPECT_EQ(g_asInstType[QLU_INST_TYPE_PHI].pfCompareInst(psState, psPhi1, psPhi2), 0);

    psCmp1->u.psFltCompare->asSrcMod[1].bNegate = 1;
    psCmp2->u.psFltCompare->eTestType = 3;
    /* The test type comes first, whatever the modifiers say. */
    EXPECT_EQ(g_asInstType[QLU_INST_TYPE_FLTCOMPARE].pfCompareInst(psState, psCmp1, psCmp2), -1);
    // Takes away what made psCmp2 the larger one, and the result turns from -1 to 1.
    psCmp2->u.psFltCompare->eTestType = 0;
    EXPECT_EQ(g_asInstType[QLU_INST_TYPE_FLTCOMPARE].pfCompareInst(psState, psCmp1, psCmp2), 1);

    // Instructions of this type have no defined order, so comparing two of them ends in an
    // internal error and does not return 0.
    ExpectInternalError([&] { g_asInstType[QLU_INST_TYPE_EPJUMP].pfCompareInst(psState, psBrk1, psBrk2); },
                        "UF_ERR_INTERNAL ***");

    INST *psInt1 = NewInst(IUADD8), *psInt2 = NewInst(IUADD8);
    // The two fields pull in opposite directions. Saturation alone would make psInt1 the larger (1
    // against 0), while the modifier makes psInt2 the larger. The expected -1 shows which is
    // looked at first.
    psInt1->u.psInt816->bSaturate = 1;
    psInt2->u.psInt816->asSrcMod[0].bAbsolute = 1;
    /* Small-integer types compare their modifiers before saturation. */
    EXPECT_EQ(g_asInstType[QLU_INST_TYPE_INT8ALU].pfCompareInst(psState, psInt1, psInt2), -1);
    // The comparison requires equal argument counts and does not treat a difference as an
    // ordering, so callers must compare the counts beforehand.
    Do([&] { SetArgumentCount(psState, psInt2, 3); });
    ExpectInternalError([&] { g_asInstType[QLU_INST_TYPE_INT8ALU].pfCompareInst(psState, psInt1, psInt2); },
                        "uArgCount == GetArgumentCount(psInst2)");
    FreeAll();
}

TEST_F(InstTypeTest, PartialCopiesAndDuplicatedDependencyLists)
{
    INST *psIdf1 = NewInst(IIDF), *psIdf2 = NewInst(IIDF);
    Do([&] {
        // The source gets a flag, an ordering level and a dependency, and the target gets a
        // different ordering field. This shows which parts a copy overwrites and which it leaves
        // alone.
        psIdf1->u.psIdf->bFlag = 1;
        psIdf1->u.psIdf->sOrdering.eLevel = 2;
        MemDepsAdd(psState, &psIdf1->u.psIdf->sMemDeps, 6, 3);
        psIdf2->u.psIdf->sOrdering.eScope = 5;
        CopyInstParams(psState, psIdf2, psIdf1);
    });
    EXPECT_EQ(psIdf2->u.psIdf->bFlag, 1u);
    // The source has level 2, but the target stays at 0 and keeps its own scope of 5: a copy
    // leaves sOrdering untouched, so a caller that needs it must carry it over itself.
    EXPECT_EQ(psIdf2->u.psIdf->sOrdering.eLevel, 0u);
    EXPECT_EQ(psIdf2->u.psIdf->sOrdering.eScope, 5u);
    ASSERT_EQ(psIdf2->u.psIdf->sMemDeps.uCount, 1u);
    // The list is duplicated and not shared, so changing or freeing one instruction's dependencies
    // cannot disturb the other's.
    EXPECT_NE(psIdf2->u.psIdf->sMemDeps.asBuffers, psIdf1->u.psIdf->sMemDeps.asBuffers);
    EXPECT_EQ(psIdf2->u.psIdf->sMemDeps.asBuffers[0].uIndex, 3u);

    INST *psFence1 = NewInst(ILFENCE), *psFence2 = NewInst(ILFENCE);
    Do([&] {
        psFence1->u.psMemBarrier->abFlags[0] = 1;
        psFence1->u.psMemBarrier->uWord = 9;
        psFence2->u.psMemBarrier->abFlags[1] = 1;
        CopyInstParams(psState, psFence2, psFence1);
    });
    // Only uWord comes across. The source's abFlags[0] of 1 does not arrive, and the target's own
    // abFlags[1] of 1 survives.
    EXPECT_EQ(psFence2->u.psMemBarrier->uWord, 9u);
    EXPECT_EQ(psFence2->u.psMemBarrier->abFlags[0], 0u);
    EXPECT_EQ(psFence2->u.psMemBarrier->abFlags[1], 1u);

    /* Different types: nothing is copied. */
    INST *psMov = NewInst(IMOV);
    Do([&] { CopyInstParams(psState, psMov, psFence1); });
    // Still the initial value of an IMOV, so the call with a fence as its source changed nothing
    // and raised no error.
    EXPECT_EQ(psMov->u.psMov->uLiveBytes, 15u);
    ExpectInternalError([&] { CopyInstParams(psState, NewInst(IPHAS), NewInst(IPHAS)); }, "UF_ERR_INTERNAL ***");
    FreeAll();
}

TEST_F(InstTypeTest, PartnerLinksAreUndoneWhenOneSideGoes)
{
    INST *psSet = NewInst(ICNDSETLSWITCH), *psLpc = NewInst(ICNDLPCSWITCH);
    // The link is a pair of pointers that must name each other, so both sides are set by hand
    // before anything else uses them.
    psSet->u.psCndSwitch->psOtherInst = psLpc;
    psLpc->u.psCndSwitch->psOtherInst = psSet;
    // Copying linked instructions is refused. A copied link would leave two instructions naming
    // one partner, which can point back to only one of them.
    ExpectInternalError([&] { CopyInstParams(psState, psLpc, psSet); }, "psOtherInst == NULL");
    Do([&] { FreeInst(psState, psSet); });
    // FreeInst has already released psSet, so it has to be forgotten before FreeAll runs at the
    // end.
    Forget(psSet);
    // Freeing one side clears the pointer held by the other, which would otherwise refer to freed
    // memory.
    EXPECT_EQ(psLpc->u.psCndSwitch->psOtherInst, nullptr);

    INST *psPhas = NewInst(IPHAS), *psLoad = NewInst(ILOAD_PHAS_OFFSET), *psLoad2 = NewInst(ILOAD_PHAS_OFFSET);
    psPhas->u.psPhas->psLoadInst = psLoad;
    psLoad->u.psLoadPHASOffset->psPHASInst = psPhas;
    /* Partners compare by their numbers; none counts as the largest. */
    EXPECT_EQ(g_asInstType[QLU_INST_TYPE_LOADPHASOFFSET].pfCompareInst(psState, psLoad, psLoad2), -1);
    Do([&] { FreeInst(psState, psLoad); });
    Forget(psLoad);
    EXPECT_EQ(psPhas->u.psPhas->psLoadInst, nullptr);

    /* A partner that does not point back is a broken program. */
    psPhas->u.psPhas->psLoadInst = psLoad2;
    ExpectInternalError([&] { ClearInstParams(psState, psPhas); },
                        "psLoadInst->u.psLoadPHASOffset->psPHASInst == psInst");
    /* The failed clear had taken it off its opcode's list already. */
    SafeList_Append(&psState->sIR.asOpcodeInstList[IPHAS], &psPhas->psOpcodeNode->sLink);
    // With the one-way link gone, FreeAll can clear psPhas without raising the same internal error
    // again.
    psPhas->u.psPhas->psLoadInst = nullptr;
    FreeAll();
}

TEST_F(InstTypeTest, BufferAccessDescriptionOfOpenCLMemoryAccesses)
{
    UNIFLEX_BUFFER_ACCESS_DESC sDesc = {};
    // The parameters hold a pointer to sDesc, so rewriting sDesc in place for each case is enough
    // to change what the next new instruction sees.
    f.params.psBufferAccessDescs = &sDesc;
    // The description applies only under UF_OPENCL, only if the flag for the instruction's own
    // access is set (load for ILD, store for IST, atomic for IMEMATOM), and only for kinds 0 and
    // 1. Kind 0 gives mode 0; kind 1 gives mode 1 with sub-kind 0 and mode 2 with sub-kind 1.
    // ILDFLAT gets nothing even with all three flags set.
    const struct {
        uint32_t uOpenCL, eOpcode;
        uint8_t bLoad, bStore, bAtomic;
        uint32_t uKind, uSubKind;
        bool bApplies;
        uint32_t eMode;
    } asCases[] = {
        {UF_OPENCL, ILD, 1, 0, 0, 0, 0, true, 0},     {UF_OPENCL, ILD, 1, 0, 0, 1, 1, true, 2},
        {UF_OPENCL, IST, 1, 0, 0, 1, 0, false, 0},    {UF_OPENCL, IST, 0, 1, 0, 1, 0, true, 1},
        {0, ILD, 1, 1, 1, 0, 0, false, 0},            {UF_OPENCL, ILDFLAT, 1, 1, 1, 0, 0, false, 0},
        {UF_OPENCL, ILD, 1, 0, 0, 2, 0, false, 0},    {UF_OPENCL, IMEMATOM, 0, 0, 1, 1, 0, true, 1},
        {UF_OPENCL, IMEMATOM, 1, 1, 0, 0, 0, false, 0}, {UF_OPENCL, 216, 0, 0, 1, 2, 0, false, 0},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(c.eOpcode);
        // The flags and the description must be in place before NewInst, because the details are
        // filled in while the instruction is created.
        psState->uCompilerFlags = c.uOpenCL;
        sDesc = {c.bLoad, c.bStore, c.bAtomic, 6, c.uKind, c.uSubKind};
        INST *psInst = NewInst(c.eOpcode);
        // Memory atomics keep these fields in a parameter block of their own, so the type decides
        // which pointer may be read.
        bool bMemAtomic = g_psInstDesc[c.eOpcode].eType == QLU_INST_TYPE_MEMATOMIC;
        const UNIFLEX_BUFFER_ACCESS_DESC *psSet =
            bMemAtomic ? psInst->u.psMemAtomic->psBufferAccess : psInst->u.psLdSt->psBufferAccess;
        const MEM_ACCESS_DETAILS &sDetails = bMemAtomic ? psInst->u.psMemAtomic->sDetails : psInst->u.psLdSt->sDetails;
        EXPECT_EQ(psSet, c.bApplies ? &sDesc : nullptr);
        // The fourth member of the description is 6 and is expected back as 7, one higher. That
        // keeps a description that applied distinct from the untouched value 0.
        EXPECT_EQ(sDetails.ePersistence, c.bApplies ? 7u : 0u);
        // Mode 0 is expected both for kind 0 and where nothing applies, so this check alone does
        // not tell the two apart; the pointer and the persistence do.
        EXPECT_EQ(sDetails.eAccessMode, c.eMode);
    }
    psState->uCompilerFlags = 0;
    FreeAll();
}

} // namespace
