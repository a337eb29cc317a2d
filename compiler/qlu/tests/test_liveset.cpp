/* Live register sets and the bytes an instruction reads of its arguments. */
#include "opt/liveset.h"

#include "inst_props.h"
#include "ir_fixture.h"

#include <deque>
#include <random>
#include <set>

namespace {

// Drives the live-register set through random and hand-picked contents and compares its answers
// with plain containers or with sets built another way. Sets come from NewSet and stay in the
// fixture until TearDown releases them, while Contents turns a set into an ordered list that a
// test can compare in one step. The random tests apply each change to the set and to a reference
// side by side, and check the queries that leave a set alone before the operations that overwrite
// it. The last two tests leave sets aside, place a single instruction and check the byte masks
// reported for its sources and for the old value of its destination.
class LiveSetTest : public IrTest {
protected:
    // A deque keeps its elements in place when it grows at the end, so the pointers NewSet has
    // handed out stay valid. A vector would move them on the next call.
    std::deque<REGISTER_LIVESET> asSets;

    // The fixture keeps ownership of the set: a test uses the pointer freely but must not
    // deinitialise it, since TearDown does that for each element.
    REGISTER_LIVESET *NewSet()
    {
        asSets.emplace_back();
        LiveSet_Init(psState, &asSets.back());
        return &asSets.back();
    }

    void TearDown() override
    {
        Do([&] {
            // Deinitialising takes psState, so the sets are released before the base fixture runs
            // its own teardown.
            for (REGISTER_LIVESET &sSet : asSets)
                LiveSet_Deinit(psState, &sSet);
        });
        IrTest::TearDown();
    }

    /* The set's registers in iteration order, as (type, number). */
    std::vector<std::pair<uint32_t, uint32_t>> Contents(REGISTER_LIVESET *psSet)
    {
        std::vector<std::pair<uint32_t, uint32_t>> asRegs;
        Do([&] {
            LIVESET_ITERATOR sIter;
            for (LiveSetIterator_Init(psState, psSet, &sIter); LiveSetIterator_Continue(&sIter);
                 LiveSetIterator_Next(&sIter))
                asRegs.emplace_back(LiveSetIterator_CurrentType(&sIter),
                                    LiveSetIterator_CurrentNumber(&sIter));
            // The loop must end because the iterator has run through the last register type, not
            // because it stopped early at a type with nothing stored.
            EXPECT_EQ(sIter.uTypeIndex, LIVESET_TYPE_COUNT);
        });
        return asRegs;
    }

    // Makes an array whose element n is register uBase + n of the given type. The base is
    // overwritten after creation so that tests can name the underlying registers: with base 100,
    // element 2 is register 102.
    uint32_t Array(uint32_t uRegType, uint32_t uBase, uint32_t uNumRegs)
    {
        uint32_t uArray = 0;
        Do([&] {
            uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, uRegType, uNumRegs);
            psState->apsVecArrayReg[uArray]->uBaseReg = uBase;
        });
        return uArray;
    }
};

TEST_F(LiveSetTest, UntrackedTypesReadLiveAndAreNeverStored)
{
    REGISTER_LIVESET *psSet = NewSet();
    Do([&] {
        for (uint32_t uType : {QLU_REGTYPE_IMMEDIATE, QLU_REGTYPE_COEFFICIENT, QLU_REGTYPE_EXECPRED,
                               QLU_REGTYPE_SPECIAL_CONSTANT}) {
            // Checked before and after the clear, since a clear that stored a dead bit for such a
            // type would turn the second answer false.
            EXPECT_TRUE(LiveSet_CheckRegister(psState, psSet, uType, 3, 0)) << uType;
            LiveSet_ClearRegister(psState, psSet, uType, 3, 0);
            EXPECT_TRUE(LiveSet_CheckRegister(psState, psSet, uType, 3, 0)) << uType;
            LiveSet_SetRegister(psState, psSet, uType, 3, 0);
        }
        // An unused destination is the opposite case: it reads as dead. Number 3 is then looked up
        // as a temporary too, because a set that ignored the type would have marked temporary 3.
        EXPECT_FALSE(LiveSet_CheckRegister(psState, psSet, QLU_REGTYPE_UNUSEDDEST, 3, 0));
        LiveSet_SetRegister(psState, psSet, QLU_REGTYPE_UNUSEDDEST, 3, 0);
        EXPECT_FALSE(LiveSet_CheckRegister(psState, psSet, QLU_REGTYPE_TEMP, 3, 0));
    });
    // The set calls in the loop must have left no trace, even though the same registers read as
    // live.
    EXPECT_TRUE(Contents(psSet).empty());
}

TEST_F(LiveSetTest, IteratesTemporariesFirstAndPredicatesLast)
{
    REGISTER_LIVESET *psSet = NewSet();
    Do([&] {
        // The registers go in nearly back to front, predicate first and temporary 5000 before
        // temporary 1, so the expected order cannot come from the order of insertion.
        LiveSet_SetRegister(psState, psSet, QLU_REGTYPE_PREDICATE, 2, 0);
        LiveSet_SetRegister(psState, psSet, QLU_REGTYPE_SHARED, 7, 0);
        LiveSet_SetRegister(psState, psSet, QLU_REGTYPE_TEMP, 5000, 0);
        LiveSet_SetRegister(psState, psSet, QLU_REGTYPE_TEMP, 1, 0);
        LiveSet_SetRegister(psState, psSet, QLU_REGTYPE_HWTEMP, 4, 0);
    });
    // Types come in the set's own order and numbers ascend within a type, however far apart they
    // lie.
    std::vector<std::pair<uint32_t, uint32_t>> asExpected = {
        {QLU_REGTYPE_TEMP, 1},   {QLU_REGTYPE_TEMP, 5000},   {QLU_REGTYPE_HWTEMP, 4},
        {QLU_REGTYPE_SHARED, 7}, {QLU_REGTYPE_PREDICATE, 2},
    };
    EXPECT_EQ(Contents(psSet), asExpected);
}

/* Union, intersection, difference, equality and counting against std::set. */
TEST_F(LiveSetTest, SetAlgebraMatchesAReference)
{
    // The seed is fixed, so a failing round comes back with the same registers on the next run.
    std::mt19937 sRandom(22);
    for (uint32_t uRound = 0; uRound < 20; uRound++) {
        std::set<uint32_t> sA, sB;
        REGISTER_LIVESET *psA = NewSet();
        REGISTER_LIVESET *psB = NewSet();
        Do([&] {
            // Numbers repeat among the 200 draws. A repeat on the same side checks that setting
            // twice counts once, and a repeat on the other side gives the two sets registers in
            // common.
            for (uint32_t uIdx = 0; uIdx < 200; uIdx++) {
                /* Dense runs with a few far registers, as real numbering is. */
                uint32_t uReg = (sRandom() % 8 == 0) ? sRandom() % 100000 : sRandom() % 3000;
                bool bToA = (sRandom() & 1) != 0;
                (bToA ? sA : sB).insert(uReg);
                LiveSet_SetRegister(psState, bToA ? psA : psB, QLU_REGTYPE_TEMP, uReg, 0);
            }
            std::set<uint32_t> sDiff;
            for (uint32_t uReg : sA)
                if (sB.count(uReg) == 0)
                    sDiff.insert(uReg);
            // Counts what is in A but not in B. With A = {1, 2, 3} and B = {2, 9} the answer would
            // be 2, and register 9 plays no part.
            EXPECT_EQ(LiveSet_CountDifference(psState, psA, psB, QLU_REGTYPE_TEMP), sDiff.size());
            // No predicate was set in either set, so the temporaries must not leak into this
            // count.
            EXPECT_EQ(LiveSet_CountDifference(psState, psA, psB, QLU_REGTYPE_PREDICATE), 0u);
        });

        // Each operation works on a fresh copy of A, because combining writes its result into the
        // first set and A is needed again for the next operation.
        for (uint32_t uOp : {LIVESET_OP_INTERSECT, LIVESET_OP_UNION, LIVESET_OP_DIFFERENCE}) {
            REGISTER_LIVESET *psResult = NewSet();
            std::set<uint32_t> sExpected;
            // The draws stay below 100000, so this range covers every register that either set can
            // hold.
            for (uint32_t uReg = 0; uReg < 100000; uReg++) {
                bool bA = sA.count(uReg) != 0, bB = sB.count(uReg) != 0;
                bool bIn = uOp == LIVESET_OP_INTERSECT ? (bA && bB)
                           : uOp == LIVESET_OP_UNION   ? (bA || bB)
                                                       : (bA && !bB);
                if (bIn)
                    sExpected.insert(uReg);
            }
            Do([&] {
                LiveSet_Copy(psState, psA, psResult);
                // Equality is tested between the copy and the combine, the one moment at which the
                // two sets must match whatever the operation.
                EXPECT_TRUE(LiveSet_Equal(psState, psResult, psA));
                LiveSet_Combine(psState, psResult, psB, uOp);
            });
            std::set<uint32_t> sGot;
            for (auto &sReg : Contents(psResult))
                sGot.insert(sReg.second);
            EXPECT_EQ(sGot, sExpected) << "operation " << uOp;
        }
    }
}

// Callback for the difference walk. The context must point to a vector of uint32_t. Numbers are
// appended as they arrive and not sorted, so comparing the vectors checks the order of the walk as
// well as its contents.
void CollectNumber(void *pvContext, uint32_t uNumber)
{
    static_cast<std::vector<uint32_t> *>(pvContext)->push_back(uNumber);
}

/* The word-at-a-time walks answer as asking register by register does, a subtracted set that
 * reads as live where it stores nothing included. */
TEST_F(LiveSetTest, WordWalksAnswerAsSingleLookUps)
{
    std::mt19937 sRandom(7);
    for (uint32_t uRound = 0; uRound < 12; uRound++) {
        REGISTER_LIVESET *psBase = NewSet();
        REGISTER_LIVESET *psSubtract = NewSet();
        // In rounds 2, 5, 8 and 11 the subtracted set starts with its temporaries filled, so a
        // register it has never been told about still reads as live.
        const bool bFilled = uRound % 3 == 2;
        Do([&] {
            if (bFilled)
                LiveSet_FillType(psState, psSubtract, QLU_REGTYPE_TEMP);
            for (uint32_t uIdx = 0; uIdx < 300; uIdx++) {
                uint32_t uReg = (sRandom() % 8 == 0) ? sRandom() % 20000 : sRandom() % 700;
                LiveSet_SetRegister(psState, psBase, QLU_REGTYPE_TEMP, uReg, 0);
                // Predicates are stored beside the temporaries under related numbers, for example
                // predicate 100 for register 1000. A walk over temporaries that strayed into the
                // next type would report them.
                LiveSet_SetRegister(psState, psBase, QLU_REGTYPE_PREDICATE, uReg % 900, 0);
                // A third of the draws set the register in the subtracted set. In filled rounds
                // half of the others clear it, which leaves roughly a third of the base registers
                // outside the subtracted set; the untouched ones still read as live through the
                // fill.
                if (sRandom() % 3 == 0)
                    LiveSet_SetRegister(psState, psSubtract, QLU_REGTYPE_TEMP, uReg, 0);
                else if (bFilled && sRandom() % 2 == 0)
                    LiveSet_ClearRegister(psState, psSubtract, QLU_REGTYPE_TEMP, uReg, 0);
            }
        });
        std::vector<uint32_t> auAll, auLeft, auExpectAll, auExpectLeft;
        // The expected lists come from the iterator and single look-ups, in iteration order, so
        // the word walks have to match that order too.
        for (const auto &sReg : Contents(psBase)) {
            if (sReg.first != QLU_REGTYPE_TEMP)
                continue;
            auExpectAll.push_back(sReg.second);
            if (!LiveSet_CheckRegister(psState, psSubtract, QLU_REGTYPE_TEMP, sReg.second, 0))
                auExpectLeft.push_back(sReg.second);
        }
        Do([&] {
            // A null second set subtracts nothing, so this walk must visit each temporary of the
            // base.
            LiveSet_ForEachInDifference(psState, psBase, nullptr, QLU_REGTYPE_TEMP, CollectNumber,
                                        &auAll);
            LiveSet_ForEachInDifference(psState, psBase, psSubtract, QLU_REGTYPE_TEMP,
                                        CollectNumber, &auLeft);
        });
        EXPECT_EQ(auAll, auExpectAll) << "round " << uRound;
        EXPECT_EQ(auLeft, auExpectLeft) << "round " << uRound;
        if (bFilled) {
            // Guards the filled case itself. If the look-ups and the walk both ignored the fill,
            // the two lists would still agree, but about two thirds of the registers would be left
            // instead of one third.
            EXPECT_LT(auLeft.size(), auAll.size() / 2) << "round " << uRound;
        }

        /* Clearing a sorted list, many of whose registers lie in words neither set stores. */
        std::vector<uint32_t> auClear;
        // Steps of 1 to 40 keep the list strictly ascending, as the sorted clear requires, and
        // free of duplicates. It runs past 19999, the highest register drawn, so its tail has
        // nothing to clear in the base.
        for (uint32_t uReg = sRandom() % 5; uReg < 21000; uReg += 1 + sRandom() % 40)
            auClear.push_back(uReg);
        // The subtracted set is the harder case in filled rounds: clearing a register in a word it
        // does not store must make that register dead, although the rest of the word stays live.
        for (REGISTER_LIVESET *psSet : {psBase, psSubtract}) {
            REGISTER_LIVESET *psOneByOne = NewSet();
            REGISTER_LIVESET *psSorted = NewSet();
            Do([&] {
                // Both ways of clearing start from copies, so psSet keeps its contents for the bit
                // reads further down.
                LiveSet_Copy(psState, psSet, psOneByOne);
                LiveSet_Copy(psState, psSet, psSorted);
                for (uint32_t uReg : auClear)
                    LiveSet_ClearRegister(psState, psOneByOne, QLU_REGTYPE_TEMP, uReg, 0);
                LiveSet_ClearSortedRegisters(psState, psSorted, QLU_REGTYPE_TEMP, auClear);
                EXPECT_TRUE(LiveSet_Equal(psState, psOneByOne, psSorted)) << "round " << uRound;
            });
            // The listing is compared as well as LiveSet_Equal, so the result does not rest on
            // that one function.
            EXPECT_EQ(Contents(psSorted), Contents(psOneByOne)) << "round " << uRound;
            // Only the copy of the base is looked up here; for the subtracted set the first half
            // of the condition is already true.
            for (uint32_t uReg : auClear)
                ASSERT_TRUE(psSet != psBase ||
                            !LiveSet_CheckRegister(psState, psSorted, QLU_REGTYPE_TEMP, uReg, 0))
                    << "round " << uRound << " register " << uReg;
        }

        /* Bits below a bound, of a stored type, of a type read as live everywhere, and of a
         * vector whose fill is live. */
        for (uint32_t uType : {QLU_REGTYPE_PREDICATE, QLU_REGTYPE_TEMP, QLU_REGTYPE_IMMEDIATE}) {
            for (REGISTER_LIVESET *psSet : {psBase, psSubtract}) {
                std::vector<bool> abBits;
                // The bound cuts both ways. Predicates stay below 900, so the last hundred entries
                // were never set, while temporaries from 1000 up exist in the base and must be
                // left out.
                Do([&] { LiveSet_ReadTypeBits(psState, psSet, uType, 1000, &abBits); });
                // The size is asserted first because the loop below indexes the vector up to 999
                // without a check of its own.
                ASSERT_EQ(abBits.size(), 1000u);
                for (uint32_t uReg = 0; uReg < 1000; uReg++)
                    ASSERT_EQ(abBits[uReg], LiveSet_CheckRegister(psState, psSet, uType, uReg, 0))
                        << "round " << uRound << " type " << uType << " register " << uReg;
            }
        }
    }
}

/* A type read as live everywhere on either side of an operation or of a disjointness test, with
 * words each side stores, words only one stores and another type beside them. */
TEST_F(LiveSetTest, CombiningWithATypeReadAsLiveMatchesAReference)
{
    const uint32_t uLimit = 400;
    std::mt19937 sRandom(5);
    // The two low bits choose which side is filled: 1 fills A, 2 fills B, 3 fills both and 0
    // neither.
    for (uint32_t uFilled = 0; uFilled < 4; uFilled++) {
        for (uint32_t uOp : {LIVESET_OP_INTERSECT, LIVESET_OP_UNION, LIVESET_OP_DIFFERENCE}) {
            REGISTER_LIVESET *psA = NewSet(), *psB = NewSet();
            // Each reference starts at its side's fill value, so a register that is never drawn
            // already has the right answer.
            std::vector<bool> abA(uLimit, (uFilled & 1) != 0), abB(uLimit, (uFilled & 2) != 0);
            Do([&] {
                if ((uFilled & 1) != 0)
                    LiveSet_FillType(psState, psA, QLU_REGTYPE_TEMP);
                if ((uFilled & 2) != 0)
                    LiveSet_FillType(psState, psB, QLU_REGTYPE_TEMP);
                for (uint32_t uIdx = 0; uIdx < 120; uIdx++) {
                    // One draw picks a place within a half and the other picks the half, so 57
                    // becomes either 57 or 257 and the result stays below 400.
                    uint32_t uReg = sRandom() % (uLimit / 2) + (sRandom() % 2) * (uLimit / 2);
                    // Clearing matters as much as setting: on a filled side it is what creates
                    // dead registers, while on an unfilled side it only undoes an earlier set.
                    bool bLive = sRandom() % 2 == 0;
                    bool bToA = sRandom() % 2 == 0;
                    (bToA ? abA : abB)[uReg] = bLive;
                    (bLive ? LiveSet_SetRegister : LiveSet_ClearRegister)(
                        psState, bToA ? psA : psB, QLU_REGTYPE_TEMP, uReg, 0);
                }
                // Only B holds this predicate. It never makes the sets meet, and it can reach A
                // only through a union.
                LiveSet_SetRegister(psState, psB, QLU_REGTYPE_PREDICATE, 3, 0);
                // Two filled sides meet in the registers beyond the reference, whatever was
                // cleared below 400. With one side filled or none, a common register can only lie
                // within the limit.
                bool bMeet = (uFilled == 3);
                for (uint32_t uReg = 0; uReg < uLimit; uReg++)
                    bMeet |= abA[uReg] && abB[uReg];
                // Disjointness has to be asked before the combine, which replaces the contents of
                // A.
                EXPECT_EQ(LiveSet_IsDisjoint(psState, psA, psB), !bMeet) << "fills " << uFilled;
                LiveSet_Combine(psState, psA, psB, uOp);
                // Registers 400 to 599 were never drawn, so their answer comes from the fills
                // alone. With only A filled, a difference must leave them live and an intersection
                // must leave them dead.
                for (uint32_t uReg = 0; uReg < uLimit + 200; uReg++) {
                    bool bA = uReg < uLimit ? abA[uReg] : (uFilled & 1) != 0;
                    bool bB = uReg < uLimit ? abB[uReg] : (uFilled & 2) != 0;
                    bool bExpect = uOp == LIVESET_OP_INTERSECT ? (bA && bB)
                                   : uOp == LIVESET_OP_UNION   ? (bA || bB)
                                                               : (bA && !bB);
                    ASSERT_EQ(LiveSet_CheckRegister(psState, psA, QLU_REGTYPE_TEMP, uReg, 0),
                              bExpect)
                        << "fills " << uFilled << " operation " << uOp << " register " << uReg;
                }
                EXPECT_EQ(LiveSet_CheckRegister(psState, psA, QLU_REGTYPE_PREDICATE, 3, 0),
                          uOp == LIVESET_OP_UNION);
            });
        }
    }
}

/* Moving a live temporary to another leaves the set that clearing one and setting the other
 * leaves, and says whether the other was live already. */
TEST_F(LiveSetTest, MovingALiveTemporaryClearsOneAndSetsTheOther)
{
    const struct {
        std::vector<uint32_t> auLive;
        uint32_t uFrom, uTo;
        // The expected return value, then whether the target was live beforehand. The second is
        // compared only when the move took place.
        bool bMoved, bToWasLive;
    } asCases[] = {
        {{5}, 6, 9, false, false},           /* not live: nothing changes */
        {{5}, 5, 9, true, false},            /* one word */
        {{5, 9}, 5, 9, true, true},          /* the other already live */
        {{5}, 5, 700, true, false},          /* the only bit of its word, to a word not stored */
        {{5, 700, 64}, 700, 64, true, true}, /* between stored words */
        {{1000, 3}, 1000, 2000, true, false},
    };
    for (const auto &sCase : asCases) {
        REGISTER_LIVESET *psSet = NewSet(), *psExpected = NewSet();
        Do([&] {
            // Both sets start out the same, with a predicate that the move has no business
            // touching.
            for (REGISTER_LIVESET *ps : {psSet, psExpected}) {
                LiveSet_SetRegister(psState, ps, QLU_REGTYPE_PREDICATE, 1, 0);
                for (uint32_t uReg : sCase.auLive)
                    LiveSet_SetRegister(psState, ps, QLU_REGTYPE_TEMP, uReg, 0);
            }
            // The expected set is built with the separate clear and set calls. When the source
            // register is not live it stays as it is, so the final comparison also shows that a
            // refused move changed nothing.
            if (sCase.bMoved) {
                LiveSet_ClearRegister(psState, psExpected, QLU_REGTYPE_TEMP, sCase.uFrom, 0);
                LiveSet_SetRegister(psState, psExpected, QLU_REGTYPE_TEMP, sCase.uTo, 0);
            }
            bool bToWasLive = false;
            EXPECT_EQ(LiveSet_MoveLiveTemp(psState, psSet, sCase.uFrom, sCase.uTo, &bToWasLive),
                      sCase.bMoved)
                << sCase.uFrom << " to " << sCase.uTo;
            if (sCase.bMoved) {
                EXPECT_EQ(bToWasLive, sCase.bToWasLive) << sCase.uFrom << " to " << sCase.uTo;
            }
            EXPECT_TRUE(LiveSet_Equal(psState, psSet, psExpected))
                << sCase.uFrom << " to " << sCase.uTo;
        });
    }
}

TEST_F(LiveSetTest, ArrayElementsShareTheVectorOfTheirRegisterType)
{
    // Elements 0 to 3 of this array are temporaries 100 to 103.
    uint32_t uTempArray = Array(QLU_REGTYPE_TEMP, 100, 4);
    uint32_t uOutputArray = Array(QLU_REGTYPE_OUTPUT, 0, 4);
    REGISTER_LIVESET *psSet = NewSet();
    Do([&] {
        LiveSet_SetRegister(psState, psSet, QLU_REGTYPE_REGARRAY, uTempArray, 2);
        // Element 2 was set through the array and is found as plain temporary 102, so both names
        // share one bit. Element 1, temporary 101, stays dead.
        EXPECT_TRUE(LiveSet_CheckRegister(psState, psSet, QLU_REGTYPE_TEMP, 102, 0));
        EXPECT_FALSE(LiveSet_CheckRegister(psState, psSet, QLU_REGTYPE_REGARRAY, uTempArray, 1));

        /* Past the end, and in an output array: no bit, always live. */
        LiveSet_ClearRegister(psState, psSet, QLU_REGTYPE_REGARRAY, uTempArray, 4);
        // Element 4 would be temporary 104 if the base were simply added. It reads as live even
        // straight after a clear, and the listing below shows that no bit was stored for it.
        EXPECT_TRUE(LiveSet_CheckRegister(psState, psSet, QLU_REGTYPE_REGARRAY, uTempArray, 4));
        EXPECT_TRUE(LiveSet_CheckRegister(psState, psSet, QLU_REGTYPE_REGARRAY, uOutputArray, 0));
    });
    std::vector<std::pair<uint32_t, uint32_t>> asExpected = {{QLU_REGTYPE_TEMP, 102}};
    EXPECT_EQ(Contents(psSet), asExpected);
    // An array number that does not exist is an internal error, not another case that reads as
    // live.
    ExpectInternalError([&] { LiveSet_CheckRegister(psState, psSet, QLU_REGTYPE_REGARRAY, 99, 0); },
                        "uArrayNum < psState->uNumVecArrayRegs");
}

TEST_F(LiveSetTest, IndexedArgumentsCoverTheirWholeArray)
{
    uint32_t uArray = Array(QLU_REGTYPE_TEMP, 40, 3);
    /* Arrays are made with registers; one may lose them all later. */
    uint32_t uEmpty = Array(QLU_REGTYPE_TEMP, 60, 1);
    // With no registers left, marking this array must store nothing and asking about it must
    // answer dead, in contrast to a single element past the end, which reads as live.
    psState->apsVecArrayReg[uEmpty]->uNumRegs = 0;
    REGISTER_LIVESET *psSet = NewSet();
    ARG sWhole = Reg(QLU_REGTYPE_REGARRAY, uArray);
    ARG sEmpty = Reg(QLU_REGTYPE_REGARRAY, uEmpty);
    ARG sCoeff = Reg(QLU_REGTYPE_COEFFICIENT, 0);
    Do([&] {
        EXPECT_FALSE(LiveSet_IsArgOrArrayLive(psState, psSet, &sWhole, true));
        // A coefficient may be indexed as well. It is accepted and, being an untracked type, adds
        // nothing to the final listing.
        LiveSet_SetArgOrArray(psState, psSet, &sCoeff, true);
        LiveSet_SetArgOrArray(psState, psSet, &sEmpty, true);
        EXPECT_FALSE(LiveSet_IsArgOrArrayLive(psState, psSet, &sEmpty, true));
        // One live register is enough to make the whole array live: 42 is the last of 40 to 42.
        LiveSet_SetRegister(psState, psSet, QLU_REGTYPE_TEMP, 42, 0);
        EXPECT_TRUE(LiveSet_IsArgOrArrayLive(psState, psSet, &sWhole, true));
        LiveSet_SetArgOrArray(psState, psSet, &sWhole, true);
    });
    std::vector<std::pair<uint32_t, uint32_t>> asExpected = {
        {QLU_REGTYPE_TEMP, 40}, {QLU_REGTYPE_TEMP, 41}, {QLU_REGTYPE_TEMP, 42}};
    EXPECT_EQ(Contents(psSet), asExpected);
    // A plain temporary cannot be indexed, so passing one with the indexed flag must be refused.
    ARG sTemp = Reg(QLU_REGTYPE_TEMP, 1);
    ExpectInternalError([&] { LiveSet_SetArgOrArray(psState, psSet, &sTemp, true); },
                        "indexed argument of an unexpected register type");
}

/* An array whose registers run across several 64-register words sets exactly its own, and a
 * walk of one type visits them in order and nothing of the type beside it. */
TEST_F(LiveSetTest, AnIndexedArrayAcrossWordsSetsExactlyItsRegisters)
{
    const struct {
        // The cases sit around word edges. Base 60 with 70 registers covers 60 to 129: the last
        // four bits of one word, a full word and two bits of a third. Base 0 with 64 fills exactly
        // one word, and base 63 with 2 straddles an edge.
        uint32_t uBase, uCount;
    } asCases[] = {{0, 64}, {60, 70}, {63, 2}, {64, 1}, {100, 156}, {1000, 129}};
    for (const auto &sCase : asCases) {
        uint32_t uArray = Array(QLU_REGTYPE_TEMP, sCase.uBase, sCase.uCount);
        REGISTER_LIVESET *psSet = NewSet();
        ARG sWhole = Reg(QLU_REGTYPE_REGARRAY, uArray);
        std::vector<uint32_t> auSeen;
        Do([&] {
            // A register of another type is live in the same set, so a walk that ran on past the
            // temporaries would add a stray 5 to the list.
            LiveSet_SetRegister(psState, psSet, QLU_REGTYPE_HWTEMP, 5, 0);
            LiveSet_SetArgOrArray(psState, psSet, &sWhole, true);
            LIVESET_ITERATOR sIter;
            for (LiveSetIterator_InitType(psState, psSet, QLU_REGTYPE_TEMP, &sIter);
                 LiveSetIterator_Continue(&sIter); LiveSetIterator_Next(&sIter))
                auSeen.push_back(LiveSetIterator_CurrentNumber(&sIter));
        });
        std::vector<uint32_t> auExpected;
        for (uint32_t uReg = sCase.uBase; uReg < sCase.uBase + sCase.uCount; uReg++)
            auExpected.push_back(uReg);
        EXPECT_EQ(auSeen, auExpected) << "base " << sCase.uBase << " count " << sCase.uCount;
    }
}

/* The bytes of a source an instruction reads. */
TEST_F(LiveSetTest, LiveChansOfSourcesFollowTheOpcode)
{
    struct Case {
        uint32_t eOpcode;
        uint32_t uArg;
        bool bImmediate; /* the other source is an immediate of uValue */
        uint32_t uValue;
        uint32_t uExpected;
    };
    // Bit n of the mask stands for byte n. Shifting left by 8 pushes out the top byte, so 7
    // remains; shifting right by 8 drops the lowest, so 14. A shift of 40 gives the same 7 as a
    // shift of 8. An AND with 0x00FF0000 needs only byte 2, mask 4, and without a known immediate
    // all four bytes count.
    const Case asCases[] = {
        {ISHL, 0, true, 8, 7},           {ISHR, 0, true, 8, 14},    {ISHL, 0, true, 40, 7},
        {ISHL, 0, false, 0, 15},         {ISHL, 1, true, 8, 15},    {IAND, 0, true, 0x00FF0000u, 4},
        {IAND, 1, true, 0x0000FF01u, 3}, {IAND, 0, false, 0, 15},   {IASR16, 0, false, 0, 3},
        {IASR16, 1, false, 0, 15},       {IUCOMP8, 0, false, 0, 1}, {IICOMP16, 1, false, 0, 3},
        {IIDIV16, 0, false, 0, 3},       {IFADD, 0, false, 0, 15},
    };
    for (const Case &sCase : asCases) {
        INST *psInst = Place(sCase.eOpcode);
        ARG sDest = Temp();
        ARG sA = Temp(), sB = Temp();
        uint32_t uResult = 0;
        Do([&] {
            SetDestFromArg(psState, psInst, 0, &sDest);
            SetSrcFromArg(psState, psInst, 0, &sA);
            SetSrcFromArg(psState, psInst, 1, &sB);
            // The immediate replaces the source that is not being asked about, after both were set
            // to temporaries. For source 1 of a shift this makes the shifted value constant, which
            // says nothing about the shift amount, so all its bytes are read.
            if (sCase.bImmediate)
                SetSrc(psState, psInst, 1 - sCase.uArg, QLU_REGTYPE_IMMEDIATE, sCase.uValue);
            uResult = GetLiveChansInArg(psState, psInst, sCase.uArg);
        });
        EXPECT_EQ(uResult, sCase.uExpected)
            << "opcode " << sCase.eOpcode << " source " << sCase.uArg << " value " << sCase.uValue;
    }
}

TEST_F(LiveSetTest, OldDestinationShowsThroughOnlyAConditionalWrite)
{
    INST *psInst = Place(IMOV);
    ARG sDest = Temp(), sOld = Temp(), sSrc = Temp();
    ARG sPred{};
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    Do([&] {
        SetDestFromArg(psState, psInst, 0, &sDest);
        SetSrcFromArg(psState, psInst, 0, &sSrc);
        // Without a predicate the move always writes, so nothing of an earlier value can show
        // through.
        EXPECT_EQ(GetOldDestLiveBytes(psState, psInst, 0), 0u);
        SetInstPredicate(psState, psInst, &sPred, false);
        SetOldDest(psState, psInst, 0, &sOld);
        // When the predicate fails, the destination keeps its old value, so whichever bytes are
        // live in the destination are live in the old value too.
        EXPECT_EQ(GetOldDestLiveBytes(psState, psInst, 0), GetLiveBytesInDest(psState, psInst, 0));
        // Rules out the case in which the two masks agree merely because both are zero.
        EXPECT_NE(GetOldDestLiveBytes(psState, psInst, 0), 0u);
    });
    // The move has one destination, so index 1 is out of range and must be caught.
    ExpectInternalError([&] { GetOldDestLiveBytes(psState, psInst, 1); },
                        "uDestIdx < psInst->uDestCount");
}

} // namespace
