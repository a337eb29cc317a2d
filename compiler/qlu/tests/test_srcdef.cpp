/*
 * Source-variable definition tracking: the set operations against a model of
 * sorted unique sets with reference counts, over seeded random sequences,
 * with and without a debug state; and where a removed move's variables go.
 */
#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "cfg_fixture.h"
#include "data/rbtree.h"
#include "dwarf/srcdef.h"
#include "inst_fixture.h"
#include "ir/fixedreg.h"
#include "pool.h"

namespace {

/*
 * A debug state on top of a fixture (instructions alone, or graphs), with
 * hand-made variables and definitions; at the end every reference must
 * have been given back.
 */
template <typename Base> class WithDebugState : public Base {
protected:
    using Base::f;
    using Base::psState;

    void SetUp() override
    {
        Base::SetUp();
        Do([&] {
            psDebug = (DEBUG_STATE *)PoolAlloc(psState, (uint32_t)sizeof(DEBUG_STATE));
            memset(psDebug, 0, sizeof(*psDebug));
        });
        psState->psDwarfState = psDebug;
    }

    /* Gives back every set the test's instructions still hold. */
    virtual void ReleaseSets() = 0;

    void TearDown() override
    {
        psState->psDwarfState = psDebug;
        ReleaseSets();
        for (SRC_DEF *psDef : apsDefs)
            EXPECT_EQ(psDef->uNumRefs, 0u) << "definition " << psDef->uId;
        /* The records live in the pool, which the teardown releases. */
        psState->psDwarfState = nullptr;
        Base::TearDown();
    }

    using Base::Do;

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
        SOURCE_POSITION sPos{7, 1, 0, nullptr};
        Do([&] { psDef = NewSrcDef(psState, &sPos, psVariable, uField); });
        apsDefs.push_back(psDef);
        return psDef;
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

    static SRC_DEF_SET *DestSet(INST *psInst, uint32_t uDest)
    {
        return &psInst->apsDestDbgData[uDest];
    }

    DEBUG_STATE *psDebug = nullptr;
    std::vector<SRC_DEF *> apsDefs;
};

class SrcDefTest : public WithDebugState<InstTest> {
protected:
    void ReleaseSets() override { FreeAll(); }

    bool Tracked(const SRC_VARIABLE *psVariable) const
    {
        for (SRC_VARIABLE *ps = psDebug->psTrackedHead; ps != nullptr; ps = ps->sTrackedLink.psNext)
            if (ps == psVariable)
                return true;
        return false;
    }

    static std::vector<SRC_DEF *> Sorted(std::vector<SRC_DEF *> apsSet)
    {
        std::sort(apsSet.begin(), apsSet.end(),
                  [](SRC_DEF *a, SRC_DEF *b) { return a->uId < b->uId; });
        return apsSet;
    }

    void Add(INST *psInst, uint32_t uDest, std::initializer_list<SRC_DEF *> apsDefsToAdd)
    {
        Do([&] {
            for (SRC_DEF *psDef : apsDefsToAdd)
                AddSrcDefToSet(psState, DestSet(psInst, uDest), psDef);
        });
    }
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
    std::vector<INST *> apsSlotsInst = {NewInst(IMOV), NewInst(IMOV)};
    /* A set left when the debug state goes (the end of a compile) still gives its references back.
     */
    SRC_DEF *psDef = NewDef(NewVariable(1), 0);
    Add(apsSlotsInst[0], 0, {psDef});
    psState->psDwarfState = nullptr;
    Do([&] { ClearInstSrcDefSets(psState, apsSlotsInst[0]); });
    EXPECT_EQ(psDef->uNumRefs, 0u);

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

/* Inlining: definitions are remapped to their images; chains of images collapse to their end. */
TEST_F(SrcDefTest, RemappedSetsStaySortedAndCounted)
{
    SRC_VARIABLE *psVar = NewVariable(3);
    SRC_DEF *psA = NewDef(psVar, 0), *psB = NewDef(psVar, 1), *psKept = NewDef(psVar, 2);
    SRC_DEF *psImageA = NewDef(psVar, 0), *psImageB = NewDef(psVar, 1),
            *psFinalB = NewDef(psVar, 1);
    INST *psInst = NewInst(IMOV);
    Do([&] {
        SetDestCount(psState, psInst, 2);
        RBTREE *psMap = CreateDebugMap(psState);
        for (auto sPair : std::vector<std::pair<SRC_DEF *, SRC_DEF *>>{
                 {psB, psImageB}, {psImageB, psFinalB}, {psA, psImageA}}) {
            DEBUG_MAP_ELEMENT sElement = {sPair.first, sPair.second};
            RBTree_Insert(psState, psMap, &sElement);
        }
        for (SRC_DEF *psKey : {psA, psB, psImageB}) {
            DEBUG_MAP_ELEMENT sKey = {psKey, nullptr};
            ResolveMapChain(psMap, (DEBUG_MAP_ELEMENT *)RBTree_Find(psMap, &sKey));
        }
        for (uint32_t uDest = 0; uDest < 2; uDest++) {
            /* The image of A is in the set already: it must stay there once. */
            for (SRC_DEF *psDef : {psA, psB, psKept, psImageA})
                AddSrcDefToSet(psState, DestSet(psInst, uDest), psDef);
            RemapSrcDefSet(psState, psMap, DestSet(psInst, uDest), uDest == 0);
        }
        RBTree_Destroy(psState, psMap);
    });
    EXPECT_EQ(Members(DestSet(psInst, 0)),
              (std::vector<SRC_DEF *>{psA, psB, psKept, psImageA, psFinalB}));
    EXPECT_EQ(Members(DestSet(psInst, 1)), (std::vector<SRC_DEF *>{psKept, psImageA, psFinalB}));
    EXPECT_EQ(psA->uNumRefs, 1u);
    EXPECT_EQ(psImageA->uNumRefs, 2u);
    EXPECT_EQ(psImageB->uNumRefs, 0u);
    EXPECT_EQ(psFinalB->uNumRefs, 2u);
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

namespace {

/*
 * The search for the definitions that reach a move removed after SSA form:
 * graphs built from tables, the searched register a predicate (whose
 * predecessors are always followed, so no liveness is needed).
 */
class SrcDefSearchTest : public WithDebugState<CfgTest> {
protected:
    void SetUp() override
    {
        WithDebugState<CfgTest>::SetUp();
        TrackUseDefChains();
        Do([&] {
            sR = MakeNewPredicateArg(psState);
            sGuard = MakeNewPredicateArg(psState);
            psVar = NewVariable(1);
        });
        psSrcDef = NewDef(psVar, 0);
    }

    void ReleaseSets() override
    {
        Do([&] {
            for (INST *psInst : apsInsts)
                ClearInstSrcDefSets(psState, psInst);
            FreeSrcDefSet(psState, &sSet);
        });
    }

    /* An instruction writing the searched predicate at the end of psBlock, guarded when asked. */
    INST *Def(CODEBLOCK *psBlock, bool bPredicated = false)
    {
        INST *psInst = nullptr;
        Do([&] {
            psInst = NewInst(IMOV);
            SetDestFromArg(psState, psInst, 0, &sR);
            SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, 1);
            if (bPredicated)
                SetInstPredicate(psState, psInst, &sGuard, false);
            AppendInst(psState, psBlock, psInst);
        });
        apsInsts.push_back(psInst);
        return psInst;
    }

    /* The move the coalescer removes: it reads the searched predicate. */
    INST *Move(CODEBLOCK *psBlock)
    {
        INST *psInst = nullptr;
        Do([&] {
            psInst = NewInst(IMOV);
            SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, 90);
            SetSrcFromArg(psState, psInst, 0, &sR);
            AppendInst(psState, psBlock, psInst);
        });
        apsInsts.push_back(psInst);
        return psInst;
    }

    INST *Call(CODEBLOCK *psBlock, FUNC *psCallee)
    {
        INST *psCall = nullptr;
        Do([&] {
            psCall = NewInst(ICALL);
            SetCallTarget(psState, psCall, psCallee);
            AppendInst(psState, psBlock, psCall);
        });
        return psCall;
    }

    /* Searches psFunc from psStart with a set holding the variable's definition. */
    uint32_t Search(FUNC *psFunc, INST *psStart, bool *pbReached)
    {
        uint32_t uCount = 0;
        Do([&] {
            if (ListIsEmpty(&sSet))
                AddSrcDefToSet(psState, &sSet, psSrcDef);
            SRC_DEF_SEARCH sSearch{};
            sSearch.psSet = &sSet;
            sSearch.psChain = UseDefGetChain(psState, sR.uType, sR.uNumber);
            sSearch.psFunc = psFunc;
            sSearch.psStart = psStart;
            sSearch.uRegType = sR.uType;
            sSearch.uRegNumber = sR.uNumber;
            uCount = PropagateSrcDefSetToReachingDefs(psState, &sSearch, pbReached);
        });
        return uCount;
    }

    /* Which of the given instructions received the set. */
    std::vector<bool> Received(const std::vector<INST *> &apsDefInsts)
    {
        std::vector<bool> abReceived;
        for (INST *psInst : apsDefInsts)
            abReceived.push_back(Members(DestSet(psInst, 0)) == std::vector<SRC_DEF *>{psSrcDef});
        return abReceived;
    }

    ARG sR{}, sGuard{};
    SRC_VARIABLE *psVar = nullptr;
    SRC_DEF *psSrcDef = nullptr;
    SRC_DEF_SET sSet{};
    std::vector<INST *> apsInsts;
};

/* 0 branches to 1 or 2, both reach the move in 3; 4 is the exit. */
const CfgShape sIfThenElse = {"if_then_else", {{1, 2}, {3}, {3}, {4}, {}}};

TEST_F(SrcDefSearchTest, DefinitionsOnBothArmsOfAnIfBothReceiveTheSet)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psMain = nullptr;
    Do([&] { psMain = Build(sIfThenElse, &apsBlocks, "MAIN FUNCTION"); });
    INST *psThen = Def(apsBlocks[1]), *psElse = Def(apsBlocks[2]);
    INST *psMove = Move(apsBlocks[3]);
    INST *psAfter = Def(apsBlocks[3]);
    bool bReached = true;
    EXPECT_EQ(Search(psMain, psMove, &bReached), 2u);
    EXPECT_FALSE(bReached);
    EXPECT_EQ(Received({psThen, psElse, psAfter}), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(psSrcDef->uNumRefs, 3u); /* the two definitions and the caller's set */
}

TEST_F(SrcDefSearchTest, PredicatedDefinitionsLetTheWalkGoOn)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psMain = nullptr;
    Do([&] { psMain = Build(sIfThenElse, &apsBlocks, "MAIN FUNCTION"); });
    /* In 1 a guarded write follows an unguarded one: walking back, both are met and the path ends.
     */
    INST *psFirst = Def(apsBlocks[1]), *psGuarded = Def(apsBlocks[1], true);
    /* In 2 only a guarded write: the path goes on to the program's entry, which counts once. */
    INST *psElseGuarded = Def(apsBlocks[2], true);
    INST *psMove = Move(apsBlocks[3]);
    bool bReached = false;
    EXPECT_EQ(Search(psMain, psMove, &bReached), 4u);
    EXPECT_TRUE(bReached);
    EXPECT_EQ(Received({psFirst, psGuarded, psElseGuarded}), (std::vector<bool>{true, true, true}));
}

TEST_F(SrcDefSearchTest, CalleesAndCallersAreSearched)
{
    /* main: 0 → call in 1 → move in 2 → exit; the callee writes the predicate. */
    std::vector<CODEBLOCK *> apsMain, apsCallee;
    FUNC *psMain = nullptr, *psCallee = nullptr;
    const CfgShape sStraight4 = {"straight4", {{1}, {2}, {3}, {}}};
    Do([&] {
        psMain = Build(sStraight4, &apsMain, "MAIN FUNCTION");
        psCallee = Build(StandardShapes()[0], &apsCallee);
    });
    INST *psBefore = Def(apsMain[0]);
    Call(apsMain[1], psCallee);
    INST *psCalleeDef = Def(apsCallee[0]);
    INST *psMove = Move(apsMain[2]);
    bool bReached = true;
    EXPECT_EQ(Search(psMain, psMove, &bReached), 1u);
    EXPECT_FALSE(bReached);
    EXPECT_EQ(Received({psCalleeDef, psBefore}), (std::vector<bool>{true, false}));

    /* A move inside the callee, before its own write: the value comes from the caller. */
    INST *psCalleeMove = nullptr;
    Do([&] {
        ClearInstSrcDefSets(psState, psCalleeDef);
        psCalleeMove = NewInst(IMOV);
        SetDest(psState, psCalleeMove, 0, QLU_REGTYPE_TEMP, 91);
        SetSrcFromArg(psState, psCalleeMove, 0, &sR);
        InsertInstBefore(psState, apsCallee[0], psCalleeMove, psCalleeDef);
    });
    apsInsts.push_back(psCalleeMove);
    EXPECT_EQ(Search(psCallee, psCalleeMove, &bReached), 1u);
    EXPECT_TRUE(bReached);
    EXPECT_EQ(Received({psCalleeDef, psBefore}), (std::vector<bool>{false, true}));
}

} // namespace
