/*
 * Source-variable definition tracking: the set operations against a model of
 * sorted unique sets with reference counts, over seeded random sequences,
 * with and without a debug state; and where a removed move's variables go.
 */
#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "dwarf/srcdef.h"
#include "inst_fixture.h"
#include "ir/fixedreg.h"
#include "pool.h"

namespace {

class SrcDefTest : public InstTest {
protected:
    void SetUp() override
    {
        InstTest::SetUp();
        Do([&] {
            psDebug = (DEBUG_STATE *)PoolAlloc(psState, (uint32_t)sizeof(DEBUG_STATE));
            memset(psDebug, 0, sizeof(*psDebug));
        });
        psState->psDwarfState = psDebug;
    }

    void TearDown() override
    {
        FreeAll();
        /* Freeing the instructions gave every reference back. */
        for (SRC_DEF *psDef : apsDefs)
            EXPECT_EQ(psDef->uNumRefs, 0u) << "definition " << psDef->uId;
        /* The records live in the pool, which the teardown releases. */
        psState->psDwarfState = nullptr;
        InstTest::TearDown();
    }

    SRC_VARIABLE *NewVariable(uint32_t uNumFields)
    {
        SRC_VARIABLE *psVariable = nullptr;
        Do([&] {
            psVariable = (SRC_VARIABLE *)PoolAlloc(psState, (uint32_t)sizeof(SRC_VARIABLE));
            memset(psVariable, 0, sizeof(*psVariable));
            psVariable->uId = psDebug->uNextSrcVariableId++;
            psVariable->uNumFields = uNumFields;
            psVariable->asEntryLocation =
                (QLU_LOCATION *)PoolAlloc(psState, uNumFields * (uint32_t)sizeof(QLU_LOCATION));
            memset(psVariable->asEntryLocation, 0, uNumFields * sizeof(QLU_LOCATION));
            IntrusiveListAppend(psDebug->psVariableHead, psDebug->psVariableTail, psVariable,
                                &SRC_VARIABLE::sListLink);
            IntrusiveListAppend(psDebug->psTrackedHead, psDebug->psTrackedTail, psVariable,
                                &SRC_VARIABLE::sTrackedLink);
        });
        return psVariable;
    }

    SRC_DEF *NewDef(SRC_VARIABLE *psVariable, uint32_t uField)
    {
        SRC_DEF *psDef = nullptr;
        SOURCE_POSITION sPos{7, 1, 0};
        Do([&] { psDef = NewSrcDef(psState, &sPos, psVariable, uField); });
        apsDefs.push_back(psDef);
        return psDef;
    }

    bool Tracked(const SRC_VARIABLE *psVariable) const
    {
        for (SRC_VARIABLE *ps = psDebug->psTrackedHead; ps != nullptr; ps = ps->sTrackedLink.psNext)
            if (ps == psVariable)
                return true;
        return false;
    }

    static std::vector<SRC_DEF *> Members(const SRC_DEF_SET *psSet)
    {
        std::vector<SRC_DEF *> apsMembers;
        for (QLU_LIST_ENTRY *ps = psSet->psHead; ps != nullptr; ps = ps->psNext)
            apsMembers.push_back(QLU_CONTAINER_OF(ps, SRC_DEF_SET_ENTRY, sLink)->psSrcDef);
        return apsMembers;
    }

    /* "{v0.1#3 v1.0#4}": variable.field#definition id, in list order. */
    static std::string Text(const std::vector<SRC_DEF *> &apsSet)
    {
        std::ostringstream s;
        s << "{";
        for (SRC_DEF *psDef : apsSet)
            s << " v" << psDef->psVariable->uId << "." << psDef->uField << "#" << psDef->uId;
        s << " }";
        return s.str();
    }

    static std::vector<SRC_DEF *> Sorted(std::vector<SRC_DEF *> apsSet)
    {
        std::sort(apsSet.begin(), apsSet.end(),
                  [](SRC_DEF *a, SRC_DEF *b) { return a->uId < b->uId; });
        return apsSet;
    }

    SRC_DEF_SET *DestSet(INST *psInst, uint32_t uDest) { return &psInst->apsDestDbgData[uDest]; }

    void Add(INST *psInst, uint32_t uDest, std::initializer_list<SRC_DEF *> apsDefsToAdd)
    {
        Do([&] {
            for (SRC_DEF *psDef : apsDefsToAdd)
                AddSrcDefToSet(psState, DestSet(psInst, uDest), psDef);
        });
    }

    DEBUG_STATE *psDebug = nullptr;
    std::vector<SRC_DEF *> apsDefs;
};

/*
 * Random sequences of every set operation over the destinations of three
 * two-destination instructions, against a model: the sets stay sorted and
 * unique, and each definition's count equals the entries naming it.
 */
TEST_F(SrcDefTest, SetOperationsFollowTheModelOverRandomSequences)
{
    std::vector<SRC_VARIABLE *> apsVars = {NewVariable(1), NewVariable(3), NewVariable(2)};
    for (int i = 0; i < 12; i++)
        NewDef(apsVars[i % 3], (uint32_t)i % apsVars[i % 3]->uNumFields);
    std::vector<INST *> apsSlotsInst;
    for (int i = 0; i < 3; i++) {
        INST *psInst = NewInst(IMOV);
        Do([&] { SetDestCount(psState, psInst, 2); });
        apsSlotsInst.push_back(psInst);
    }
    const uint32_t uSlots = 6;
    auto InstOf = [&](uint32_t uSlot) { return apsSlotsInst[uSlot / 2]; };

    for (uint32_t uSeed = 1; uSeed <= 25; uSeed++) {
        std::mt19937 sRandom(uSeed);
        auto Pick = [&](uint32_t n) { return (uint32_t)(sRandom() % n); };
        std::vector<std::set<SRC_DEF *>> asModel(uSlots);
        std::ostringstream sLog;
        for (int iStep = 0; iStep < 300; iStep++) {
            uint32_t a = Pick(uSlots), b = Pick(uSlots), eOp = Pick(8);
            SRC_DEF *psDef = apsDefs[Pick((uint32_t)apsDefs.size())];
            sLog << " op" << eOp << "(" << a << "," << b << ")";
            Do([&] {
                switch (eOp) {
                case 0:
                case 1: /* adding is the commonest step, so the sets grow */
                    AddSrcDefToSet(psState, DestSet(InstOf(a), a % 2), psDef);
                    asModel[a].insert(psDef);
                    break;
                case 2:
                    if (a == b)
                        break;
                    MergeSrcDefSets(psState, DestSet(InstOf(a), a % 2), DestSet(InstOf(b), b % 2));
                    asModel[a].insert(asModel[b].begin(), asModel[b].end());
                    break;
                case 3:
                    RemoveFieldDefsFromSet(psState, DestSet(InstOf(a), a % 2), psDef->psVariable,
                                           psDef->uField);
                    for (auto it = asModel[a].begin(); it != asModel[a].end();) {
                        if ((*it)->psVariable == psDef->psVariable &&
                            (*it)->uField == psDef->uField)
                            it = asModel[a].erase(it);
                        else
                            ++it;
                    }
                    break;
                case 4:
                    ClearDestSrcDefSet(psState, InstOf(a), a % 2);
                    asModel[a].clear();
                    break;
                case 5:
                    CopyDestSrcDefSet(psState, InstOf(a), a % 2, InstOf(b), b % 2);
                    asModel[a] = asModel[b];
                    break;
                case 6:
                    MoveDestSrcDefSet(psState, InstOf(a), a % 2, InstOf(b), b % 2);
                    if (a != b) {
                        asModel[a].insert(asModel[b].begin(), asModel[b].end());
                        asModel[b].clear();
                    }
                    break;
                case 7:
                    ClearInstSrcDefSets(psState, InstOf(a));
                    asModel[a & ~1u].clear();
                    asModel[a | 1u].clear();
                    break;
                }
            });
            for (uint32_t uSlot = 0; uSlot < uSlots; uSlot++) {
                std::vector<SRC_DEF *> apsExpected =
                    Sorted(std::vector<SRC_DEF *>(asModel[uSlot].begin(), asModel[uSlot].end()));
                ASSERT_EQ(Members(DestSet(InstOf(uSlot), uSlot % 2)), apsExpected)
                    << "seed " << uSeed << " slot " << uSlot << ": "
                    << Text(Members(DestSet(InstOf(uSlot), uSlot % 2))) << " expected "
                    << Text(apsExpected) << "\nsteps:" << sLog.str();
                ASSERT_EQ(DestSet(InstOf(uSlot), uSlot % 2)->psTail == nullptr,
                          apsExpected.empty());
            }
            for (SRC_DEF *psCounted : apsDefs) {
                uint32_t uExpected = 0;
                for (const auto &sSet : asModel)
                    uExpected += (uint32_t)sSet.count(psCounted);
                ASSERT_EQ(psCounted->uNumRefs, uExpected)
                    << "seed " << uSeed << " definition " << psCounted->uId
                    << "\nsteps:" << sLog.str();
            }
        }
        for (INST *psInst : apsSlotsInst)
            Do([&] { ClearInstSrcDefSets(psState, psInst); });
    }
}

/* Without a debug state every set is empty and every destination operation does nothing. */
TEST_F(SrcDefTest, WithoutADebugStateEveryOperationLeavesEmptySets)
{
    psState->psDwarfState = nullptr;
    std::vector<INST *> apsSlotsInst = {NewInst(IMOV), NewInst(IMOV)};
    std::mt19937 sRandom(5);
    ARG sImm{};
    sImm.uType = QLU_REGTYPE_IMMEDIATE;
    for (int iStep = 0; iStep < 200; iStep++) {
        INST *psA = apsSlotsInst[sRandom() % 2], *psB = apsSlotsInst[sRandom() % 2];
        Do([&] {
            switch (sRandom() % 6) {
            case 0:
                ClearDestSrcDefSet(psState, psA, 0);
                break;
            case 1:
                CopyDestSrcDefSet(psState, psA, 0, psB, 0);
                break;
            case 2:
                MoveDestSrcDefSet(psState, psA, 0, psB, 0);
                break;
            case 3:
                ClearInstSrcDefSets(psState, psA);
                break;
            case 4:
                PropagateSrcDefSetFromArg(psState, psA, &sImm);
                break;
            case 5:
                FreeInstDebugData(psState, psA);
                break;
            }
        });
    }
    for (INST *psInst : apsSlotsInst)
        EXPECT_TRUE(ListIsEmpty(DestSet(psInst, 0)));
    /* Duplicating and freeing go through the same operations. */
    Do([&] { FreeInst(psState, DuplicateInstWithDests(psState, apsSlotsInst[0])); });
    psState->psDwarfState = psDebug;
}

TEST_F(SrcDefTest, DuplicatesAreRefusedAndEntriesAreRecycled)
{
    SRC_VARIABLE *psVar = NewVariable(2);
    SRC_DEF *psDef0 = NewDef(psVar, 0), *psDef1 = NewDef(psVar, 1);
    EXPECT_LT(psDef0->uId, psDef1->uId);
    INST *psInst = NewInst(IMOV);
    Add(psInst, 0, {psDef1, psDef0});
    QLU_LIST_ENTRY *psHead = DestSet(psInst, 0)->psHead;
    Add(psInst, 0, {psDef0, psDef1});
    EXPECT_EQ(DestSet(psInst, 0)->psHead, psHead);
    EXPECT_EQ(Members(DestSet(psInst, 0)), (std::vector<SRC_DEF *>{psDef0, psDef1}));
    EXPECT_EQ(psDef0->uNumRefs, 1u);
    EXPECT_EQ(psDef1->uNumRefs, 1u);

    /* A freed entry goes to the free list and is the next one handed out. */
    QLU_LIST_ENTRY *psTail = DestSet(psInst, 0)->psTail;
    Do([&] { RemoveFieldDefsFromSet(psState, DestSet(psInst, 0), psVar, 1); });
    EXPECT_EQ(psDebug->psFreeEntries, psTail);
    Add(psInst, 0, {psDef1});
    EXPECT_EQ(DestSet(psInst, 0)->psTail, psTail);

    /* A cell of the layout's maps goes back to the pool with its set. */
    Do([&] {
        SRC_DEF_SET *psCell = (SRC_DEF_SET *)PoolAlloc(psState, (uint32_t)sizeof(SRC_DEF_SET));
        psCell->psHead = psCell->psTail = nullptr;
        AddSrcDefToSet(psState, psCell, psDef0);
        FreeSrcDefSetCell(psState, psCell);
    });
    EXPECT_EQ(psDef0->uNumRefs, 1u);
}

TEST_F(SrcDefTest, BrokenInvariantsEndTheCompile)
{
    SRC_VARIABLE *psVar = NewVariable(1);
    SRC_DEF *psDef = NewDef(psVar, 0);
    SOURCE_POSITION sPos{};
    ExpectInternalError([&] { NewSrcDef(psState, &sPos, psVar, 1); },
                        "uField < psVariable->uNumFields");

    /* An entry whose definition has no reference left: a count gone wrong elsewhere. */
    ExpectInternalError(
        [&] {
            SRC_DEF_SET_ENTRY *psEntry = AllocSrcDefSetEntry(psState, psDef);
            psDef->uNumRefs = 0;
            FreeSrcDefSetEntry(psState, psEntry);
        },
        "psSrcDefSetEntry->psSrcDef->uNumRefs > 0");

    /* A set for an argument nothing defines would be lost. */
    ARG sT = Temp();
    SRC_DEF_SET asSets[1] = {};
    ExpectInternalError(
        [&] {
            AddSrcDefToSet(psState, &asSets[0], psDef);
            TransferSrcDefSetsToDefs(psState, &sT, asSets, 1);
        },
        "psDefInst");
    Do([&] { ClearSrcDefSetArray(psState, asSets, 1); });
    EXPECT_TRUE(ListIsEmpty(&asSets[0]));
}

/* Expanding an instruction: each saved set goes to the instruction that now defines its argument.
 */
TEST_F(SrcDefTest, SavedSetsGoToTheNewDefinitions)
{
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    SRC_VARIABLE *psVar = NewVariable(2);
    SRC_DEF *psDef0 = NewDef(psVar, 0), *psDef1 = NewDef(psVar, 1);
    ARG asArgs[3] = {Temp(), Temp(), Temp()};
    INST *psA = NewInst(IMOV), *psB = NewInst(IMOV);
    Do([&] {
        SetDestCount(psState, psB, 2);
        SetDestFromArg(psState, psA, 0, &asArgs[0]);
        SetDestFromArg(psState, psB, 1, &asArgs[2]);
    });
    SRC_DEF_SET asSets[3] = {};
    Do([&] {
        AddSrcDefToSet(psState, &asSets[0], psDef0);
        AddSrcDefToSet(psState, &asSets[2], psDef1);
        AddSrcDefToSet(psState, &asSets[2], psDef0);
        TransferSrcDefSetsToDefs(psState, asArgs, asSets, 3);
    });
    EXPECT_EQ(Members(DestSet(psA, 0)), (std::vector<SRC_DEF *>{psDef0}));
    EXPECT_EQ(Members(DestSet(psB, 1)), (std::vector<SRC_DEF *>{psDef0, psDef1}));
    for (const SRC_DEF_SET &sSet : asSets)
        EXPECT_TRUE(ListIsEmpty(&sSet));
    EXPECT_EQ(psDef0->uNumRefs, 2u);

    /* The receiving destination must be new: a set already there would be dropped. */
    ExpectInternalError(
        [&] {
            AddSrcDefToSet(psState, &asSets[0], psDef1);
            TransferSrcDefSetsToDefs(psState, asArgs, asSets, 1);
        },
        "psTo != NULL && ListIsEmpty(psTo)");
    Do([&] { ClearSrcDefSetArray(psState, asSets, 3); });
}

/* Where the variables of a removed move go, by what its source is. */
TEST_F(SrcDefTest, RemovedMovesHandTheirVariablesOn)
{
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    SRC_VARIABLE *psOnce = NewVariable(1), *psTwice = NewVariable(1), *psOther = NewVariable(2);
    SRC_DEF *psOnceDef = NewDef(psOnce, 0);
    SRC_DEF *psTwiceDef = NewDef(psTwice, 0), *psTwiceDef2 = NewDef(psTwice, 0);
    SRC_DEF *psOtherDef = NewDef(psOther, 1);

    /* Source defined by an instruction: the definition's destination takes the set (merged, each
     * once). */
    ARG sT = Temp(), sU = Temp();
    INST *psDef = NewInst(IMOV), *psMove = NewInst(IMOV);
    Do([&] {
        SetDestFromArg(psState, psDef, 0, &sT);
        SetSrcFromArg(psState, psMove, 0, &sT);
        SetDestFromArg(psState, psMove, 0, &sU);
    });
    Add(psDef, 0, {psOtherDef});
    Add(psMove, 0, {psOtherDef, psTwiceDef});
    Do([&] { PropagateSrcDefSetToSourceDef(psState, psMove); });
    EXPECT_EQ(Members(DestSet(psDef, 0)), (std::vector<SRC_DEF *>{psTwiceDef, psOtherDef}));
    EXPECT_TRUE(ListIsEmpty(DestSet(psMove, 0)));
    EXPECT_EQ(psOtherDef->uNumRefs, 1u);
    Do([&] { ClearDestSrcDefSet(psState, psDef, 0); });

    /* Source an immediate: a variable with one definition in all holds the constant and is not
     * tracked. */
    ARG sImm{};
    sImm.uType = QLU_REGTYPE_IMMEDIATE;
    sImm.uNumber = 0x3F800000u;
    Add(psMove, 0, {psOnceDef});
    Do([&] { PropagateSrcDefSetFromArg(psState, psMove, &sImm); });
    EXPECT_EQ(psOnce->asEntryLocation[0].eKind, (uint32_t)QLU_LOC_CONSTANT);
    EXPECT_EQ(psOnce->asEntryLocation[0].u.uConstant, 0x3F800000u);
    EXPECT_FALSE(Tracked(psOnce));
    EXPECT_TRUE(ListIsEmpty(DestSet(psMove, 0)));

    /* With two referenced definitions the set is simply dropped. */
    INST *psKeep = NewInst(IMOV);
    Add(psKeep, 0, {psTwiceDef2});
    Add(psMove, 0, {psTwiceDef});
    Do([&] { PropagateSrcDefSetFromArg(psState, psMove, &sImm); });
    EXPECT_EQ(psTwice->asEntryLocation[0].eKind, (uint32_t)QLU_LOC_NONE);
    EXPECT_TRUE(Tracked(psTwice));
    EXPECT_TRUE(ListIsEmpty(DestSet(psMove, 0)));

    /* Source defined by a fixed input register: a field defined only there starts in it. */
    ARG sIn = Temp();
    TwoRegBinding sBinding(DEF_TYPE_FIXEDREG, PROGRAM_MAIN, 0, Temp().uNumber, sIn.uNumber);
    FIXED_REG &sFixedReg = sBinding.sFixedReg;
    Do([&] { UseDefAddFixedRegDef(psState, &sFixedReg, 1); });
    Add(psMove, 0, {psOtherDef});
    Do([&] { TransferDestSrcDefSetToArgDef(psState, psMove, 0, &sIn); });
    EXPECT_EQ(psOther->asEntryLocation[1].eKind, (uint32_t)QLU_LOC_FIXED_REG);
    EXPECT_EQ(psOther->asEntryLocation[1].u.sFixedReg.psFixedReg, &sFixedReg);
    EXPECT_EQ(psOther->asEntryLocation[1].u.sFixedReg.uOffset, 1u);
    EXPECT_EQ(psOther->asEntryLocation[0].eKind, (uint32_t)QLU_LOC_NONE);
    EXPECT_TRUE(ListIsEmpty(DestSet(psMove, 0)));
    Do([&] { UseDefDropFixedRegDef(psState, &sFixedReg, 1); });

    /* After SSA form the set is dropped: coalescing hands it on by other means. */
    psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM;
    Add(psMove, 0, {psOtherDef});
    Do([&] { PropagateSrcDefSetToSourceDef(psState, psMove); });
    EXPECT_TRUE(ListIsEmpty(DestSet(psMove, 0)));
    EXPECT_EQ(psOtherDef->uNumRefs, 0u);
}

} // namespace
