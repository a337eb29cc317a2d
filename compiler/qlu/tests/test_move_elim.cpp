/*
 * Move elimination over small SSA programs: each run is followed by a check
 * that every register still has one definition, that the use-def chains match
 * the instructions, and that no pass-local work-list mark is left behind.
 */
#include <map>

#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "liveness_fixture.h"
#include "opt/arithsimp.h"
#include "opt/moveelim.h"
#include "opt/optpasses.h"
#include "opt/simplifiers.h"
#include "qlu_pipeline.h"
#include "uniflex.h"

namespace {

// Builds short instruction sequences, runs one elimination entry point on them and checks which
// instructions survive and what their operands have become. A test emits into psBlock, adjusts the
// instructions through Do, calls either the whole pass through EliminateAll or a single function,
// then compares the saved INST pointers and ARG values. Derived fixtures change the control flow
// graph or add builders for predicate pairs, array elements, branches and PHIs. Tests that loop
// over a table share one compiler state, so a case uses fresh registers and sets the flags it
// depends on.
class MoveElimTest : public LivenessTest {
protected:
    // The SSA flag has to be set before any elimination call: EliminateMove raises an internal
    // error naming InSSA without it. The shape is two blocks, with block 0 running into block 1,
    // which has no successor.
    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        Shape({{1}, {}});
    }

    // Runs the whole pass and not one function, so leftovers such as dead instructions and
    // mergeable blocks may go too. Tests that need the block layout or an intermediate result to
    // survive call the narrower function and then CheckInvariants themselves.
    void EliminateAll()
    {
        Do([&] { EliminateMoves(psState); });
        CheckInvariants();
    }

    /* One definition per register, every chain record matching its instruction, and no
     * work-list marks. */
    void CheckInvariants()
    {
        EXPECT_EQ(psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE, 0u);
        // Keyed by register type as well as number, because a temporary and a predicate may carry
        // the same number and would otherwise look like two definitions of one register.
        std::map<std::pair<uint32_t, uint32_t>, const INST *> asDefs;
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
            for (INST *psInst = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); psInst != nullptr;
                 psInst = GetNextInst(psInst)) {
                EXPECT_FALSE(GetBit(psInst->auFlag, INST_LOCAL0)) << "op " << psInst->eOpcode;
                for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                    const ARG &sDest = psInst->asDest[uDest];
                    // Fixed registers are exempt from the single-definition rule.
                    // FixedRegisterWrittenBetweenDefinitionAndMoveKeepsTheMove, for one, writes
                    // the same internal register twice on purpose.
                    if (sDest.uType != QLU_REGTYPE_TEMP && sDest.uType != QLU_REGTYPE_PREDICATE)
                        continue;
                    auto sKey = std::make_pair(sDest.uType, sDest.uNumber);
                    EXPECT_EQ(asDefs.count(sKey), 0u) << "second definition of " << sDest.uNumber;
                    asDefs[sKey] = psInst;
                    // The record must name this instruction and this destination index, so a chain
                    // that still points at a replaced or moved definition fails here, even if the
                    // register itself looks right.
                    std::vector<Record> asChain = Chain(sDest);
                    EXPECT_NE(std::find(asChain.begin(), asChain.end(),
                                        Record{psInst, DEF_TYPE_INST, uDest}),
                              asChain.end())
                        << "definition of " << sDest.uNumber << " missing from its chain";
                }
                // Walks the ordinary arguments. Guard predicates and old destination values are
                // not part of asArg, so tests that care about them compare sPredSrc,
                // GetInstPredicate or apsOldDest directly.
                for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
                    const ARG &sSrc = psInst->asArg[uArg];
                    if (sSrc.uType != QLU_REGTYPE_TEMP && sSrc.uType != QLU_REGTYPE_PREDICATE)
                        continue;
                    // Looked up by argument index, so an instruction that reads one register in
                    // two slots needs two records in that register's chain.
                    std::vector<Record> asChain = Chain(sSrc);
                    EXPECT_NE(std::find(asChain.begin(), asChain.end(),
                                        Record{psInst, USE_TYPE_SRC, uArg}),
                              asChain.end())
                        << "use of " << sSrc.uNumber << " missing from its chain";
                }
            }
        }
    }

    /* Clean-up merges the blocks, so each case of a table builds in what is left. */
    void NextCase() { psBlock = psFunc->sCfg.psEntry; }

    // Emits the move first and sets the modifiers afterwards, since they belong to source 0 of an
    // existing instruction. Both modifiers are written each time, so a false argument clears the
    // modifier.
    INST *FMov(const ARG &sDest, const ARG &sSrc, bool bNegate, bool bFloor = false)
    {
        INST *psMove = Emit(psBlock, IFMOV, sDest, {sSrc});
        Do([&] {
            SetSourceNegate(psState, psMove, 0, bNegate);
            SetSourceFloor(psState, psMove, 0, bFloor);
        });
        return psMove;
    }

    // Compares operands by value through EqualArgs. That lets a test hold its own ARG copy and
    // match it against the operand stored in an instruction.
    static bool Same(const ARG &sA, const ARG &sB) { return EqualArgs(&sA, &sB); }
};

TEST_F(MoveElimTest, RegisterMovesDisappearAndReadersReadTheSource)
{
    ARG sA = Temp(), sB = Temp(), sY = Temp(), sZ = Temp();
    INST *psAdd = Emit(psBlock, IFADD, sA, {sB, Imm(1)});
    INST *psMove = Emit(psBlock, IMOV, sY, {sA});
    // Reads sY in both slots, so the replacement has to reach two uses in one instruction.
    INST *psUse = Emit(psBlock, IFADD, sZ, {sY, sY});
    Output(sZ);
    EliminateAll();
    EXPECT_FALSE(Present(psMove));
    EXPECT_TRUE(Same(psUse->asArg[0], sA) && Same(psUse->asArg[1], sA));
    // The addition must still define sA. This tells replacing the readers' operand apart from the
    // other way to drop a move, which renames the destination of the computation.
    EXPECT_EQ(DefOf(sA), psAdd);
}

TEST_F(MoveElimTest, MoveGoesOnlyWhenEveryReaderTakesTheReplacement)
{
    /* The callback sees each reader once; refusing one leaves everything as it was. */
    for (bool bAccept : {false, true}) {
        SCOPED_TRACE(bAccept ? "accepted" : "refused");
        ARG sA = Temp(), sY = Temp(), sZ = Temp(), sW = Temp();
        Emit(psBlock, IFADD, sA, {Imm(2), Imm(1)});
        INST *psMove = Emit(psBlock, IMOV, sY, {sA});
        INST *psUse1 = Emit(psBlock, IFADD, sZ, {sY, sY});
        INST *psUse2 = Emit(psBlock, IFMUL, sW, {sZ, sY});
        Output(sW);
        // Context handed through the callback's untyped pointer. The call log keeps the order and
        // the check-only flag, which is what shows that the check over all readers comes before
        // the first replacement.
        struct Seen {
            bool bAccept;
            std::vector<std::pair<INST *, bool>> asCalls;
        } sSeen{bAccept, {}};
        auto pfnInst = [](COMPILER_STATE *, INST *psUser, const uint8_t *, bool, bool bCheckOnly,
                          void *pvCtx) {
            Seen *psSeen = static_cast<Seen *>(pvCtx);
            psSeen->asCalls.push_back({psUser, bCheckOnly});
            // Refusal comes from the IFMUL, the second reader, after the IFADD has already agreed.
            // A version that replaced operands while still asking would leave psUse1 reading sA,
            // which the comparison with sRead would catch.
            return psSeen->bAccept || psUser->eOpcode != IFMUL;
        };
        bool bGone = false;
        Do([&] {
            bGone = EliminateMoveByReplacingUses(psState, psMove, &sA, pfnInst, nullptr, &sSeen);
        });
        EXPECT_EQ(bGone, bAccept);
        EXPECT_EQ(Present(psMove), !bAccept);
        // On refusal both readers must still name sY, and on acceptance both must name sA. A
        // mixture would mean a partial replacement.
        const ARG &sRead = bAccept ? sA : sY;
        EXPECT_TRUE(Same(psUse1->asArg[0], sRead) && Same(psUse1->asArg[1], sRead));
        EXPECT_TRUE(Same(psUse2->asArg[1], sRead));
        // psUse1 reads sY twice but appears once per round. A refusal gives two calls, both
        // check-only; acceptance gives four, the two checks followed by the two replacements in
        // the same order.
        std::vector<std::pair<INST *, bool>> asExpected = {{psUse1, true}, {psUse2, true}};
        if (bAccept)
            asExpected.insert(asExpected.end(), {{psUse1, false}, {psUse2, false}});
        EXPECT_EQ(sSeen.asCalls, asExpected);
        CheckInvariants();
    }
}

TEST_F(MoveElimTest, HardwareInstructionsKeepAMoveTheirSlotCannotRead)
{
    /* The blend unit reads no immediate: once instructions are the hardware's, the move stays. */
    for (bool bHardware : {false, true}) {
        SCOPED_TRACE(bHardware ? "hardware instructions" : "before selection");
        ARG sY = Temp(), sOut = Temp();
        INST *psMove = Emit(psBlock, IMOV, sY, {Imm(0)});
        INST *psBlend = Emit(psBlock, IPSB_BLEND, sOut, {sY});
        Output(sOut);
        if (bHardware)
            psState->uFlags |= QLU_FLAGS_HARDWARE_INSTS;
        bool bGone = false;
        // Calls the propagation step alone, so the blocks are not merged and the second case can
        // go on emitting into the same psBlock.
        Do([&] { bGone = PropagateMoveSource(psState, psMove, nullptr); });
        EXPECT_EQ(bGone, !bHardware);
        EXPECT_EQ(psBlend->asArg[0].uType,
                  bHardware ? (uint32_t)QLU_REGTYPE_TEMP : (uint32_t)QLU_REGTYPE_IMMEDIATE);
        // Cleared at the end of the case so that the hardware setting does not outlast the
        // instructions it was meant for.
        psState->uFlags &= ~QLU_FLAGS_HARDWARE_INSTS;
    }
}

TEST_F(MoveElimTest, SelfMoveDisappearsOnlyInSSAForm)
{
    /* In SSA form a self-move is its register's only definition. */
    ARG sA = Temp(), sZ = Temp();
    // The move reads the register it defines and nothing else writes sA, so there is no earlier
    // value to hand to the reader.
    INST *psSelf = Emit(psBlock, IMOV, sA, {sA});
    Emit(psBlock, IFADD, sZ, {sA, sA});
    Output(sZ);
    psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM;
    // The refused call has to leave the program usable: the same move is eliminated a few lines
    // later, once the flag is back.
    ExpectInternalError([&] { EliminateMove(psState, psSelf, nullptr); }, "InSSA");
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    EliminateAll();
    EXPECT_FALSE(Present(psSelf));
}

TEST_F(MoveElimTest, UninitialisedValuesReachTheirReaders)
{
    // bLimited is copied into the compiler state and bRemoved is the expected outcome. The first
    // and third rows differ in the limit alone, so they show that the limit is what keeps IUNINIT
    // in place.
    struct Case {
        const char *pszName;
        uint32_t eOpcode; /* IUNINIT or IMOV of the uninitialised register */
        bool bLimited;
        bool bRemoved;
    } asCases[] = {
        {"IUNINIT", IUNINIT, false, true},
        {"move of an uninitialised value", IMOV, false, true},
        {"IUNINIT under limited elimination", IUNINIT, true, false},
    };
    for (const Case &c : asCases) {
        NextCase();
        ARG sY = Temp(), sZ = Temp();
        // IUNINIT has no source, so it is placed bare and given its destination separately. The
        // other form is an ordinary IMOV whose source is an uninitialised register, and it must
        // end the same way.
        INST *psUninit = c.eOpcode == IUNINIT
                             ? Place(IUNINIT)
                             : Emit(psBlock, IMOV, sY, {Reg(QLU_REGTYPE_UNINITIALIZED, 0)});
        if (c.eOpcode == IUNINIT)
            Do([&] { SetDestFromArg(psState, psUninit, 0, &sY); });
        INST *psUse = Emit(psBlock, IFADD, sZ, {sY, Imm(1)});
        Output(sZ);
        psState->bLimitedMoveElimination = c.bLimited;
        EliminateAll();
        EXPECT_EQ(!Present(psUninit), c.bRemoved) << c.pszName;
        // When the instruction goes, the reader names the uninitialised register type directly.
        // When it stays, the reader keeps its temporary, so no reader is left with a register that
        // has lost its definition.
        EXPECT_EQ(psUse->asArg[0].uType,
                  c.bRemoved ? (uint32_t)QLU_REGTYPE_UNINITIALIZED : (uint32_t)QLU_REGTYPE_TEMP)
            << c.pszName;
    }
}

TEST_F(MoveElimTest, FloatMoveModifiersFoldIntoReadersThatAcceptThem)
{
    struct Case {
        const char *pszName;
        uint32_t eUser;
        uint32_t uSlot;
        bool bFloor;
        bool bRemoved;
    } asCases[] = {
        {"negate into IFADD source 0", IFADD, 0, false, true},
        {"floor into IFADD source 1", IFADD, 1, true, true},
        /* Neither multiplicand takes a floor, so swapping does not help. */
        {"floor into IFMUL source 1", IFMUL, 1, true, false},
    };
    for (const Case &c : asCases) {
        NextCase();
        ARG sA = Temp(), sY = Temp(), sZ = Temp();
        Emit(psBlock, IFADD, sA, {Imm(1), Imm(2)});
        // The negate argument is the inverse of the floor argument, so each case carries exactly
        // one modifier and a failure points at that one.
        INST *psMove = FMov(sY, sA, !c.bFloor, c.bFloor);
        std::vector<ARG> asSrcs = {Imm(0x40000000), Imm(0x40000000)};
        if (c.eUser == IFMAD)
            asSrcs.push_back(Imm(0));
        // The value under test replaces one of the constant operands, which leaves the other slot
        // unable to influence whether the modifier is accepted.
        asSrcs[c.uSlot] = sY;
        INST *psUse = Emit(psBlock, c.eUser, sZ, asSrcs);
        Output(sZ);
        EliminateAll();
        EXPECT_EQ(!Present(psMove), c.bRemoved) << c.pszName;
        if (c.bRemoved) {
            // Checking the operand is not enough: if the move went and its modifier were lost, the
            // reader would still name sA but compute a different value. The modifier is therefore
            // read back from the same slot.
            EXPECT_TRUE(Same(psUse->asArg[c.uSlot], sA)) << c.pszName;
            bool bModifier = false;
            Do([&] {
                bModifier = c.bFloor ? GetSourceFloor(psState, psUse, c.uSlot)
                                     : GetSourceNegate(psState, psUse, c.uSlot);
            });
            EXPECT_TRUE(bModifier) << c.pszName;
        }
    }
}

// Here the replacement runs backwards. From b = 1 + 2, a = b + 3, out = a the pass makes out = b +
// 3: the instruction that computed a takes over the move's destination. psIn must keep writing sB,
// since the renaming stops at the instruction that feeds the move.
TEST_F(MoveElimTest, MoveIntoAFixedRegisterMakesTheComputationWriteIt)
{
    ARG sA = Temp(), sB = Temp();
    ARG sOut = Reg(QLU_REGTYPE_INTERNAL, 2); /* not a temporary */
    INST *psIn = Emit(psBlock, IFADD, sB, {Imm(1), Imm(2)});
    INST *psAdd = Emit(psBlock, IFADD, sA, {sB, Imm(3)});
    INST *psMove = Emit(psBlock, IMOV, sOut, {sA});
    EliminateAll();
    EXPECT_FALSE(Present(psMove));
    EXPECT_TRUE(Same(psAdd->asDest[0], sOut));
    EXPECT_TRUE(Same(psIn->asDest[0], sB));
}

TEST_F(MoveElimTest, FixedRegisterWrittenBetweenDefinitionAndMoveKeepsTheMove)
{
    ARG sA = Temp();
    ARG sOut = Reg(QLU_REGTYPE_INTERNAL, 2); /* not a temporary */
    INST *psAdd = Emit(psBlock, IFADD, sA, {Imm(1), Imm(3)});
    // If the addition wrote sOut itself, this write of 7 would come after it and the register
    // would end as 7 instead of the sum. The move has to stay to keep the order of the two writes.
    Emit(psBlock, IMOV, sOut, {Imm(7)});
    INST *psMove = Emit(psBlock, IMOV, sOut, {sA});
    EliminateAll();
    EXPECT_TRUE(Present(psMove));
    EXPECT_TRUE(Same(psAdd->asDest[0], sA));
}

/* The two cases above in a block whose order numbers pass the top of their range after the
 * first instruction: the later ones have smaller numbers. */
TEST_F(MoveElimTest, FixedRegisterMovesFollowTheBlockOrderWhereItsNumbersWrap)
{
    // Without the write in between, the addition may take over sOut; with it, the move must stay.
    // Running both answers on wrapped numbers catches an order test that is wrong in either
    // direction.
    for (bool bWrittenBetween : {false, true}) {
        NextCase();
        Do([&] {
            // Clears what the earlier case left behind, so that the addition is the first
            // instruction in the block when numbering starts from the new base.
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
            psBlock->sInstList.uBaseOrder = (UINT64_C(1) << 63) - (UINT64_C(1) << 61);
        });
        ARG sA = Temp();
        ARG sOut = Reg(QLU_REGTYPE_INTERNAL, 2); /* not a temporary */
        INST *psAdd = Emit(psBlock, IFADD, sA, {Imm(1), Imm(3)});
        if (bWrittenBetween)
            Emit(psBlock, IMOV, sOut, {Imm(7)});
        INST *psMove = Emit(psBlock, IMOV, sOut, {sA});
        // Proves that the wrap really happened. The addition stands before the move yet has the
        // larger position, so a plain comparison of positions would judge their order backwards.
        // If this did not hold, the test would pass without exercising that situation.
        ASSERT_GT(psAdd->sBlockListLink.uPosition, psMove->sBlockListLink.uPosition);
        EliminateAll();
        EXPECT_EQ(Present(psMove), bWrittenBetween);
        EXPECT_TRUE(Same(psAdd->asDest[0], bWrittenBetween ? sA : sOut));
    }
}

/* o = (p) a + 1 [else s];  d = (!p) s, else o;  z = d + d. */
struct ComplementaryPair {
    // Both are results of unguarded or guarded additions in Build, kept here so that tests can
    // compare operands with them after the move is gone.
    ARG sS, sO;
    // For either value of p exactly one of psX and psM executes. psUse reads d in both slots and
    // shows which register the elimination settled on.
    INST *psX, *psM, *psUse;
};

// With p true, d takes o, which is a + 1; with p false, d is s. If o itself holds s when p is
// false, then o equals d for both values of p, and the readers of d can read o. The tests differ
// in whether o starts with that old value.
class ComplementaryMoveTest : public MoveElimTest {
protected:
    // bXKeepsS chooses whether psX already has s as its old value. When it is false, o has no
    // stated value for a false p. The move does not read o in that case, so s can be filled in
    // there without changing d.
    ComplementaryPair Build(bool bXKeepsS)
    {
        ComplementaryPair sPair{};
        ARG sP{}, sA = Temp(), sD = Temp(), sZ = Temp();
        sPair.sS = Temp();
        sPair.sO = Temp();
        // No instruction defines this predicate, so neither guard can be settled as a constant and
        // the pair has to be merged as a pair.
        Do([&] { sP = MakeNewPredicateArg(psState); });
        Emit(psBlock, IFADD, sA, {Imm(1), Imm(2)});
        Emit(psBlock, IFADD, sPair.sS, {Imm(3), Imm(4)});
        sPair.psX = Emit(psBlock, IFADD, sPair.sO, {sA, Imm(1)});
        sPair.psM = Emit(psBlock, IMOV, sD, {sPair.sS});
        sPair.psUse = Emit(psBlock, IFADD, sZ, {sD, sD});
        Output(sZ);
        // The two guards use the same predicate with opposite senses. Old values are attached
        // after the guards: psM falls back to o when p is true, which is exactly when psX has
        // computed it.
        Do([&] {
            SetInstPredicate(psState, sPair.psX, &sP, false);
            if (bXKeepsS)
                SetOldDest(psState, sPair.psX, 0, &sPair.sS);
            SetInstPredicate(psState, sPair.psM, &sP, true);
            SetOldDest(psState, sPair.psM, 0, &sPair.sO);
        });
        return sPair;
    }
};

TEST_F(ComplementaryMoveTest, PairWhoseOldValuesMatchMergesAtOnce)
{
    ComplementaryPair sPair = Build(true);
    // The old values already agree, so a single call is enough, and the readers of d move to o.
    Do([&] { EXPECT_TRUE(EliminateMove(psState, sPair.psM, nullptr)); });
    CheckInvariants();
    EXPECT_FALSE(Present(sPair.psM));
    EXPECT_TRUE(Same(sPair.psUse->asArg[0], sPair.sO));
}

TEST_F(ComplementaryMoveTest, SecondMovePassFinishesWhatTheFirstStarted)
{
    /* The first pass makes s the old value of o, the second removes the move. */
    ComplementaryPair sPair = Build(false);
    // A true result means that something changed, not that the move is gone: after the first call
    // psM still exists and is passed in again.
    Do([&] {
        EXPECT_TRUE(EliminateMove(psState, sPair.psM, nullptr));
        // Guards the dereference on the next line. An ASSERT failure returns from the lambda
        // alone, so the checks after Do would still run.
        ASSERT_NE(sPair.psX->apsOldDest[0], nullptr);
        EXPECT_TRUE(Same(*sPair.psX->apsOldDest[0], sPair.sS));
        EXPECT_TRUE(EliminateMove(psState, sPair.psM, nullptr));
    });
    CheckInvariants();
    EXPECT_FALSE(Present(sPair.psM));
    EXPECT_TRUE(Same(sPair.psUse->asArg[0], sPair.sO));
}

TEST_F(ComplementaryMoveTest, OneRunOfEveryRowRemovesThePair)
{
    ComplementaryPair sPair = Build(false);
    // Starts from the pair that needs two steps and calls the pass once, so the pass itself must
    // come back to the move after giving psX its old value.
    EliminateAll();
    EXPECT_FALSE(Present(sPair.psM));
    EXPECT_TRUE(Same(sPair.psUse->asArg[0], sPair.sO));
}

class BlockMoveTest : public ComplementaryMoveTest {
protected:
    // Goes to LivenessTest::SetUp directly, because MoveElimTest::SetUp would build its own
    // two-block graph first. The SSA flag therefore has to be set again here. The shape is a chain
    // of three blocks, 0 to 1 to 2.
    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        Shape({{1}, {2}, {}});
    }
};

TEST_F(BlockMoveTest, EachBlocksMovesGoWhereTheyStand)
{
    /* Block 0: a complementary pair, which takes the second IMOV row, and a constant predicate
     * whose resolution frees a predicate move queued after it in the same block. Block 1: a copy
     * of a value from block 0 and a move into a register that is no temporary, which the
     * computation in its block comes to write. */
    CODEBLOCK *psFirst = apsBlocks[0], *psSecond = apsBlocks[1];
    ComplementaryPair sPair = Build(false);
    ARG sNever{}, sGuarded{}, sZ = Temp();
    Do([&] {
        sNever = MakeNewPredicateArg(psState);
        sGuarded = MakeNewPredicateArg(psState);
    });
    // sNever is constant false, so psGuardedMove, which is guarded by it, can never execute. That
    // move is also a candidate in the same block, so the queue must cope with an entry whose
    // instruction has been freed before its turn.
    INST *psNever = Emit(psFirst, IMOVPRED, sNever, {Imm(0)});
    INST *psGuardedMove = Emit(psFirst, IMOVPRED, sGuarded, {Imm(1)});
    INST *psGuardedUse = Emit(psFirst, IFADD, sZ, {Imm(1), Imm(2)}); /* keeps sGuarded read */
    Do([&] {
        SetInstPredicate(psState, psGuardedMove, &sNever, false);
        SetInstPredicate(psState, psGuardedUse, &sGuarded, false);
    });
    Output(sZ);

    ARG sA = Temp(), sCopy = Temp(), sSum = Temp(), sB = Temp();
    ARG sOut = Reg(QLU_REGTYPE_INTERNAL, 2);
    INST *psA = Emit(psFirst, IFADD, sA, {Imm(3), Imm(4)});
    // The source is defined in block 0 and the copy stands in block 1, so removing it makes psSum
    // read a value across the block boundary.
    INST *psCopy = Emit(psSecond, IMOV, sCopy, {sA});
    INST *psSum = Emit(psSecond, IFADD, sSum, {sCopy, sCopy});
    // Expected to end up writing sOut itself: sum = a + a, out = sum * 5, with no copy at either
    // end.
    INST *psB = Emit(psSecond, IFMUL, sB, {sSum, Imm(5)});
    INST *psToOut = Emit(psSecond, IMOV, sOut, {sB});

    // One call covers the moves of every block the test filled, so the results for blocks 0 and 1
    // are checked together afterwards.
    Do([&] { EliminateBlockMoves(psState); });
    CheckInvariants();
    EXPECT_FALSE(Present(sPair.psM));
    EXPECT_TRUE(Same(sPair.psUse->asArg[0], sPair.sO));
    EXPECT_FALSE(Present(psNever));
    EXPECT_FALSE(Present(psGuardedMove));
    EXPECT_FALSE(Present(psCopy));
    EXPECT_TRUE(Same(psSum->asArg[0], psA->asDest[0]));
    EXPECT_FALSE(Present(psToOut));
    EXPECT_TRUE(Same(psB->asDest[0], sOut));
}

TEST_F(MoveElimTest, SkippedRowsNeverTouchTheirOpcodes)
{
    /* A pack only unpacked again, and a comparison of an argument-less PHI (always false). */
    struct Case {
        // The two inputs switch off different rows of the pass, and the two expectations are
        // independent. Strict maths keeps the pack and still folds the PHI, while limited
        // elimination does the reverse.
        const char *pszName;
        bool bStrict, bLimited;
        bool bPackFolded, bPhiFolded;
    } asCases[] = {
        {"every row", false, false, true, true},
        {"strict float maths", true, false, false, true},
        {"limited elimination", false, true, true, false},
    };
    for (const Case &c : asCases) {
        NextCase();
        ARG sF = Temp(), sH = Temp(), sU = Temp(), sX = Temp(), sQ{}, sZ = Temp();
        Do([&] { sQ = MakeNewPredicateArg(psState); });
        Emit(psBlock, IFADD, sF, {Imm(1), Imm(2)});
        // Packing to a half float and unpacking again can drop low bits of the value. Reading sF
        // directly is therefore not an exact replacement, which is why strict float maths keeps
        // the pair.
        INST *psPack = Emit(psBlock, IPCKF16F32, sH, {Imm(0), sF});
        INST *psUnpack = Emit(psBlock, IUNPCK, sU, {sH});
        INST *psPhi = Emit(psBlock, IPHI, sX, {});
        // With the PHI gone there is no value to compare, and the result counts as false.
        // psGuarded then has a guard that cannot hold and goes as well.
        INST *psCompare = Emit(psBlock, IUCOMP32, sQ, {sX, Imm(0)});
        INST *psGuarded = Emit(psBlock, IFADD, sZ, {Imm(1), Imm(1)});
        Do([&] {
            // Source 0 would supply the part of the register that the pack does not write. Marking
            // it unused leaves the converted half as the pack's whole contribution.
            SetSrcUnused(psState, psPack, 0);
            psPack->u.psPckMask->uDestElem = 0;
            psUnpack->u.psUnpck->eSrcFormat = UF_PCK_FORMAT_F16F16;
            SetInstTestType(psState, psCompare, TEST_TYPE_EQ);
            SetInstPredicate(psState, psGuarded, &sQ, false);
        });
        Output(sU);
        Output(sZ);
        // Assigns the whole flag word instead of setting one bit, so the strict setting of the
        // second case does not carry over into the third.
        psState->uCompilerFlags2 = c.bStrict ? (uint32_t)UF2_STRICT_FPMATH : 0u;
        psState->bLimitedMoveElimination = c.bLimited;
        EliminateAll();
        EXPECT_EQ(!Present(psPack), c.bPackFolded) << c.pszName;
        EXPECT_EQ(!Present(psPhi), c.bPhiFolded) << c.pszName;
        EXPECT_EQ(!Present(psCompare), c.bPhiFolded) << c.pszName;
        /* Never executed: the guarded addition goes with the comparison. */
        EXPECT_EQ(!Present(psGuarded), c.bPhiFolded) << c.pszName;
    }
}

TEST_F(MoveElimTest, ArithmeticFoldsToAMoveThatThenDisappears)
{
    ARG sA = Temp(), sY = Temp(), sZ = Temp();
    INST *psDef = Emit(psBlock, IFMUL, sA, {Imm(0x40000000), Imm(0x40400000)});
    // The work list receives this addition alone. Simplification turns it into a move of sA, and
    // the same run must then carry that move through to psUse.
    INST *psAdd = Emit(psBlock, IFADD, sY, {sA, Imm(0)}); /* a + 0.0 */
    INST *psUse = Emit(psBlock, IFMUL, sZ, {sY, sY});
    Output(sZ);
    Do([&] {
        WEAK_REF_LIST sList = {};
        AddToArithSimpWorkList(psState, &sList, psAdd);
        ProcessArithSimpWorkList(psState, &sList, false);
    });
    CheckInvariants();
    EXPECT_FALSE(Present(psAdd));
    // Two results are accepted. The multiplication has constant operands and may itself be folded,
    // in which case the reader holds an immediate in place of the multiplication's register.
    EXPECT_TRUE(Same(psUse->asArg[0], psDef->asDest[0]) ||
                psUse->asArg[0].uType == QLU_REGTYPE_IMMEDIATE);
}

TEST_F(MoveElimTest, WorkListEntriesAreEliminatedAndUnmarked)
{
    ARG sA = Temp(), sY = Temp(), sZ = Temp();
    Emit(psBlock, IFADD, sA, {Imm(1), Imm(2)});
    INST *psMove = Emit(psBlock, IMOV, sY, {sA});
    INST *psOther = Emit(psBlock, IFADD, sZ, {sY, Imm(1)});
    Output(sZ);
    Do([&] {
        WEAK_REF_LIST sList = {};
        for (INST *psInst : {psMove, psOther}) {
            // The mark and the list entry belong together: an instruction is marked when it is
            // queued, and the consumer clears the mark. CheckInvariants later fails if any
            // instruction still carries it.
            SetBit(psInst->auFlag, INST_LOCAL0, true);
            WeakRefListAddInst(psState, &sList, psInst);
        }
        // psOther is on the list although it is not a move. It has to survive, lose its mark, and
        // read sA after psMove is gone.
        EliminateMovesAndSimplify(psState, &sList);
    });
    CheckInvariants();
    EXPECT_FALSE(Present(psMove));
    EXPECT_TRUE(Same(psOther->asArg[0], sA));

    // Queued without the mark on purpose. The consumer must reject such an entry with an error
    // that names INST_LOCAL0.
    INST *psUnmarked = Emit(psBlock, IMOV, Temp(), {sA});
    ExpectInternalError(
        [&] {
            WEAK_REF_LIST sList = {};
            WeakRefListAddInst(psState, &sList, psUnmarked);
            EliminateMovesFromWorkList(psState, &sList, nullptr);
        },
        "INST_LOCAL0");
}

/* The array form of the queue: moves go in order, every entry is unmarked, and a reader of a
 * constant the moves hand on is simplified after them. */
TEST_F(MoveElimTest, QueuedArrayEntriesAreEliminatedAndConstantReadersFold)
{
    ARG sA = Temp(), sY = Temp(), sZ = Temp(), sC = Temp(), sW = Temp(), sV = Temp();
    Emit(psBlock, IFADD, sA, {Imm(1), Imm(2)});
    INST *psMove = Emit(psBlock, IMOV, sY, {sA});
    INST *psOther = Emit(psBlock, IFADD, sZ, {sY, Imm(1)});
    INST *psConstMove = Emit(psBlock, IMOV, sC, {Imm(0x1234)});
    // Not in the queue itself. It is reached as a reader of the constant that psConstMove hands
    // on: 0x1234 & 0xFF is 0x34, and that result then replaces sW in psSum.
    INST *psAnd = Emit(psBlock, IAND, sW, {sC, Imm(0xFF)});
    INST *psSum = Emit(psBlock, IIADD32, sV, {sZ, sW});
    Output(sV);
    Do([&] {
        std::vector<INST *> apsQueued = {psMove, psOther, psConstMove};
        for (INST *psInst : apsQueued)
            SetBit(psInst->auFlag, INST_LOCAL0, true);
        // Takes a plain pointer array with a count, while the weak-reference form above takes a
        // list. The entries must carry the mark here too.
        EliminateQueuedMovesAndSimplify(psState, apsQueued.data(), apsQueued.size());
    });
    CheckInvariants();
    EXPECT_FALSE(Present(psMove));
    EXPECT_FALSE(Present(psConstMove));
    EXPECT_TRUE(Same(psOther->asArg[0], sA));
    EXPECT_FALSE(Present(psAnd));
    // The remaining checks read fields of psSum, so the test stops here if the instruction has
    // been freed.
    ASSERT_TRUE(Present(psSum));
    EXPECT_EQ(psSum->asArg[1].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(psSum->asArg[1].uNumber, 0x34u);

    INST *psUnmarked = Emit(psBlock, IMOV, Temp(), {sA});
    ExpectInternalError(
        [&] {
            INST *apsQueued[] = {psUnmarked};
            EliminateQueuedMovesAndSimplify(psState, apsQueued, 1);
        },
        "INST_LOCAL0");
}

class ArrayForwardTest : public MoveElimTest {
protected:
    void SetUp() override
    {
        MoveElimTest::SetUp();
        // Adds the single array that the helpers address through uArray. Forward relies on there
        // being exactly one, because it passes a map table with one slot.
        Do([&] { uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 4); });
    }

    // The destination names an array element and the source the stored value. The instruction is
    // returned so that a test can add a guard to it afterwards.
    INST *Store(uint32_t uOffset, const ARG &sValue)
    {
        INST *psStore = Place(ILMWRITE);
        Do([&] {
            SetDestRegArrayElement(psState, psStore, 0, uArray, uOffset);
            SetSrcFromArg(psState, psStore, 0, &sValue);
        });
        return psStore;
    }

    // Mirrors Store, with the element as the source. The returned pointer stays valid after
    // forwarding, since a forwarded load is rewritten in place and keeps its INST.
    INST *Load(uint32_t uOffset, const ARG &sDest)
    {
        INST *psLoad = Place(ILMREAD);
        Do([&] {
            SetDestFromArg(psState, psLoad, 0, &sDest);
            SetSrcRegArrayElement(psState, psLoad, 0, uArray, uOffset);
        });
        return psLoad;
    }

    void Forward()
    {
        Do([&] {
            // One slot per array, null on entry. Forwarding may use the slot while it walks the
            // block but must leave it null on return. The count is asserted first because a second
            // array would need a second slot.
            void *apvMaps[1] = {nullptr};
            ASSERT_EQ(psState->uNumVecArrayRegs, 1u);
            ForwardRegArrayElementStores(psState, psBlock, apvMaps);
            EXPECT_EQ(apvMaps[0], nullptr);
        });
    }

    uint32_t uArray = 0;
};

TEST_F(ArrayForwardTest, LoadAfterStoreReadsTheStoredValue)
{
    ARG sV = Temp(), sW = Temp(), sX = Temp(), sY = Temp(), sP{};
    Do([&] { sP = MakeNewPredicateArg(psState); });
    Emit(psBlock, IFADD, sV, {Imm(1), Imm(2)});
    Emit(psBlock, IFADD, sW, {Imm(3), Imm(4)});
    Store(1, sV);
    INST *psForwarded = Load(1, sX);
    // Once this guarded store is added, element 1 holds sW if sP is true and sV otherwise. No
    // single register stands for it any more, so the next load of that element must remain a load.
    INST *psPredicated = Store(1, sW);
    Do([&] { SetInstPredicate(psState, psPredicated, &sP, false); });
    INST *psAfterPredicated = Load(1, sY);
    // Element 2 is not stored to in this block, so there is nothing to forward. It also checks
    // that stores are tracked per element and not for the array as a whole.
    INST *psOtherElement = Load(2, Temp());
    Forward();
    EXPECT_EQ(psForwarded->eOpcode, (uint32_t)IMOV);
    EXPECT_TRUE(Same(psForwarded->asArg[0], sV));
    EXPECT_EQ(psAfterPredicated->eOpcode, (uint32_t)ILMREAD);
    EXPECT_EQ(psOtherElement->eOpcode, (uint32_t)ILMREAD);
}

TEST_F(ArrayForwardTest, WholeArrayWriteForgetsStores)
{
    ARG sV = Temp(), sX = Temp();
    Emit(psBlock, IFADD, sV, {Imm(1), Imm(2)});
    Store(0, sV);
    // A write to the whole array replaces every element, so the value stored in element 0 just
    // before is out of date by the time of the load.
    INST *psClobber = Place(IMOV);
    Do([&] {
        SetDestWholeArray(psState, psClobber, 0, uArray);
        SetSrc(psState, psClobber, 0, QLU_REGTYPE_IMMEDIATE, 0);
    });
    INST *psLoad = Load(0, sX);
    Forward();
    EXPECT_EQ(psLoad->eOpcode, (uint32_t)ILMREAD);
    ExpectInternalError(
        [&] {
            void *apvMaps[1] = {nullptr};
            // The block still refers to an array while the count says that there are none, and
            // forwarding must report this rather than index past its table.
            psState->uNumVecArrayRegs = 0;
            ForwardRegArrayElementStores(psState, psBlock, apvMaps);
        },
        "uNumVecArrayRegs");
    // Restores the count that matches the one array created in SetUp.
    psState->uNumVecArrayRegs = 1;
}

} // namespace

namespace {

/* Block 0 branches on the predicate P its IMOVPRED writes; 1 and 2 join in 3. */
class PredicateMoveTest : public MoveElimTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        Shape({{1, 2}, {3}, {3}, {}});
        // The fixture's own IMOVPRED serves as the move under test. Its destination is kept in sP
        // so that guards can be built from it even after the move has been removed.
        psMovp = apsBranchPred[0];
        sP = psMovp->asDest[0];
    }

    /* An instruction in block 0 predicated on P (or not P), with an old value. */
    INST *Predicated(bool bNegate, ARG *psOld)
    {
        // The old value is computed from 5 and 6 and the guarded instruction from 1 and 2. A test
        // can therefore tell from the first operand which computation a surviving register came
        // from.
        ARG sOld = Temp(), sDest = Temp();
        Emit(psBlock, IFADD, sOld, {Imm(5), Imm(6)});
        INST *psInst = Emit(psBlock, IFADD, sDest, {Imm(1), Imm(2)});
        Do([&] {
            SetInstPredicate(psState, psInst, &sP, bNegate);
            SetOldDest(psState, psInst, 0, &sOld);
        });
        Output(sDest);
        *psOld = sOld;
        return psInst;
    }

    INST *psMovp = nullptr;
    ARG sP{};
};

TEST_F(PredicateMoveTest, ConstantPredicateResolvesBranchesAndPredicatedInstructions)
{
    ARG sOldRuns{}, sOldSkipped{};
    INST *psRuns = Predicated(false, &sOldRuns);
    INST *psSkipped = Predicated(true, &sOldSkipped);
    // Copied before the pass runs, because psSkipped is expected to be freed and its operands
    // cannot be read afterwards.
    ARG sSkippedDest = psSkipped->asDest[0];
    CODEBLOCK *psTaken = apsBlocks[1];
    INST *psMarker = Emit(psTaken, IFADD, Temp(), {Imm(7), Imm(7)});
    Output(psMarker->asDest[0]);
    CODEBLOCK *psNotTaken = apsBlocks[2];
    INST *psDropped = Emit(psNotTaken, IFADD, Temp(), {Imm(8), Imm(8)});
    Output(psDropped->asDest[0]);
    // P is constant true here. The instruction guarded by P loses its guard, the one guarded by
    // not P gives way to its old value, and the branch goes to block 1, which leaves block 2
    // unreachable.
    EliminateAll();
    EXPECT_FALSE(Present(psMovp));
    EXPECT_TRUE(Present(psMarker));
    EXPECT_FALSE(Present(psDropped));
    ASSERT_TRUE(Present(psRuns));
    uint32_t uPred;
    bool bNegate;
    GetInstPredicate(psRuns, &uPred, &bNegate);
    // QLU_UNDEF as the predicate number means that the instruction executes unconditionally.
    EXPECT_EQ(uPred, QLU_UNDEF);
    EXPECT_FALSE(Present(psSkipped));
    /* The skipped instruction's destination now holds its old value; the move of it that took
     * the instruction's place is gone too, so one of the two names is left, defined by the old
     * value's computation. */
    EXPECT_TRUE(DefOf(sSkippedDest) == nullptr || DefOf(sOldSkipped) == nullptr);
    INST *psKeeper = DefOf(sSkippedDest) != nullptr ? DefOf(sSkippedDest) : DefOf(sOldSkipped);
    ASSERT_NE(psKeeper, nullptr);
    EXPECT_EQ(psKeeper->eOpcode, (uint32_t)IFADD);
    // 5 is the first operand of the old value's addition. A 1 here would mean that the skipped
    // computation had been kept.
    EXPECT_TRUE(Same(psKeeper->asArg[0], Imm(5)));
    for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
        EXPECT_NE(psFunc->sCfg.apsAllBlocks[uBlock]->eType, CBTYPE_COND);
}

TEST_F(PredicateMoveTest, NegatedCopyInvertsEveryUse)
{
    /* P = !Q: the branch swaps its successors and a reader of P reads Q inverted. */
    ARG sQ{}, sOld{};
    Do([&] { sQ = MakeNewPredicateArg(psState); });
    INST *psQ = Emit(psBlock, IMOVPRED, sQ, {Imm(1)});
    // Emit put psQ after the fixture's move, but the move is about to read sQ, so the definition
    // is taken out and reinserted in front of it. Setting bFlag makes the move produce the inverse
    // of its source.
    Do([&] {
        RemoveInstFromBlock(psState, psBlock, psQ);
        InsertInstBefore(psState, psBlock, psQ, psMovp);
        SetSrcFromArg(psState, psMovp, 0, &sQ);
        psMovp->u.psMovp->bFlag = 1;
    });
    INST *psReader = Predicated(false, &sOld);
    // Remembered before the change. A branch on P to this block equals a branch on Q with the
    // block in the other slot, so it must turn up as successor 1.
    CODEBLOCK *psTrue = psBlock->asSuccs[0].psDest;
    Do([&] { TryEliminateMOVP(psState, psMovp, nullptr); });
    CheckInvariants();
    EXPECT_FALSE(Present(psMovp));
    EXPECT_TRUE(Same(psBlock->u.sCond.sPredSrc, sQ));
    EXPECT_EQ(psBlock->asSuccs[1].psDest, psTrue);
    uint32_t uPred;
    bool bNegate;
    GetInstPredicate(psReader, &uPred, &bNegate);
    EXPECT_EQ(uPred, sQ.uNumber);
    // The reader was guarded by P, which is not Q, so its guard becomes Q with the negation set.
    EXPECT_TRUE(bNegate);
}

TEST_F(PredicateMoveTest, MoveOfItsOwnPredicateWithFalseOldValueBecomesACopy)
{
    /* P = (R) R, else 0 is R; P's readers then read R. */
    ARG sR{}, sOld{};
    Do([&] { sR = MakeNewPredicateArg(psState); });
    INST *psR = Emit(psBlock, IMOVPRED, sR, {Imm(1)});
    ARG sZero = Imm(0);
    Do([&] {
        RemoveInstFromBlock(psState, psBlock, psR);
        InsertInstBefore(psState, psBlock, psR, psMovp);
        SetSrcFromArg(psState, psMovp, 0, &sR);
        // The guard and the source are the same predicate. For R = 1 the move runs and gives 1;
        // for R = 0 it is skipped and gives the old value 0. Either way P equals R, without
        // inversion.
        SetInstPredicate(psState, psMovp, &sR, false);
        SetOldDest(psState, psMovp, 0, &sZero);
    });
    INST *psReader = Predicated(false, &sOld);
    Do([&] { TryEliminateMOVP(psState, psMovp, nullptr); });
    CheckInvariants();
    EXPECT_FALSE(Present(psMovp));
    EXPECT_TRUE(Same(psReader->sPredSrc, sR));
    EXPECT_TRUE(Same(psBlock->u.sCond.sPredSrc, sR));
}

TEST_F(PredicateMoveTest, InvertingRefusesUsesThatCannotReadTheInverse)
{
    ARG sA = Temp(), sB = Temp();
    Emit(psBlock, IFADD, sA, {Imm(1), Imm(2)});
    INST *psCombine = Emit(psBlock, IPREDCOMBINE, Temp(), {sP, sP});
    Do([&] { SetDestFromArg(psState, psCombine, 0, &sB); });
    // Starts as true so that a false result can only come from the call.
    bool bCan = true;
    // The last argument asks for a check alone: the refusal is reported as a return value. Without
    // the check, the same request is an internal error, so callers have to ask first.
    Do([&] { bCan = InvertPredicateUses(psState, &sP, true); });
    EXPECT_FALSE(bCan);
    ExpectInternalError([&] { InvertPredicateUses(psState, &sP, false); }, "cannot be inverted");
}

} // namespace

namespace {

/* A PHI of two constants in the join block 3 of 0 -> 1 | 2 -> 3, read by an integer comparison
 * with a constant whose predicate guards an addition. */
class ConstantPhiTest : public MoveElimTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        // Block 4 follows the join, so the join block 3 is not the last block of the function.
        Shape({{1, 2}, {3}, {3}, {4}, {}});
    }
};

TEST_F(ConstantPhiTest, ComparisonDecidedForEveryIncomingValueBecomesItsResult)
{
    // A comparison folds when each incoming constant gives the same answer. For the PHI of 1 and
    // 2, greater than 0 and not equal to 3 hold for both. Equal to 1 holds for 1 and fails for 2,
    // so that comparison has to stay.
    struct Case {
        const char *pszName;
        uint32_t eTest;
        uint32_t uConstant;
        bool bFolded;
    } asCases[] = {
        {"1 and 2 greater than 0", TEST_TYPE_GT, 0, true},
        {"1 and 2 equal to 1", TEST_TYPE_EQ, 1, false},
        {"1 and 2 not equal to 3", TEST_TYPE_NEQ, 3, true},
    };
    for (const Case &c : asCases) {
        CODEBLOCK *psJoin = apsBlocks[3];
        ARG sX = Temp(), sQ{}, sZ = Temp();
        Do([&] { sQ = MakeNewPredicateArg(psState); });
        INST *psPhi = Emit(psJoin, IPHI, sX, {Imm(1), Imm(2)});
        INST *psCompare = Emit(psJoin, IUCOMP32, sQ, {sX, Imm(c.uConstant)});
        INST *psGuarded = Emit(psJoin, IFADD, sZ, {Imm(1), Imm(1)});
        Do([&] {
            SetInstTestType(psState, psCompare, c.eTest);
            SetInstPredicate(psState, psGuarded, &sQ, false);
        });
        Output(sZ);
        // Calls the fold directly, without the clean-up of the whole pass. The branch and the join
        // survive, and each case can use block 3 again.
        Do([&] { TryFoldPHIOfConstants(psState, psPhi); });
        CheckInvariants();
        EXPECT_EQ(!Present(psCompare), c.bFolded) << c.pszName;
        EXPECT_EQ(!Present(psPhi), c.bFolded) << c.pszName;
        uint32_t uPred;
        bool bNegate;
        GetInstPredicate(psGuarded, &uPred, &bNegate);
        // Both folding cases decide the test as true, so the guarded addition loses its guard. In
        // the remaining case it must still have one.
        EXPECT_EQ(uPred == QLU_UNDEF, c.bFolded) << c.pszName;
    }
}

TEST_F(ConstantPhiTest, SelectOfADecidedTestTakesItsChosenSource)
{
    CODEBLOCK *psJoin = apsBlocks[3];
    ARG sX = Temp(), sY = Temp(), sA = Temp(), sB = Temp(), sZ = Temp();
    Emit(psBlock, IFADD, sA, {Imm(1), Imm(2)});
    Emit(psBlock, IFADD, sB, {Imm(3), Imm(4)});
    INST *psPhi = Emit(psJoin, IPHI, sX, {Imm(5), Imm(6)});
    // Sources 0 and 1 are compared, source 2 is taken if the test holds and source 3 if it does
    // not. 5 < -1 and 6 < -1 are both false, so the result is sB. An unsigned comparison would
    // find both below 0xFFFFFFFF and wrongly pick sA.
    INST *psSelect = Emit(psJoin, IMOVC_I32, sY, {sX, Imm(0xFFFFFFFFu), sA, sB});
    INST *psUse = Emit(psJoin, IFADD, sZ, {sY, sY});
    Output(sZ);
    Do([&] {
        SetInstTestType(psState, psSelect, TEST_TYPE_LT); /* 5 and 6 are not below -1 */
        TryFoldPHIOfConstants(psState, psPhi);
    });
    CheckInvariants();
    EXPECT_FALSE(Present(psSelect));
    EXPECT_FALSE(Present(psPhi));
    EXPECT_TRUE(Same(psUse->asArg[0], sB));
}

} // namespace

namespace {

TEST_F(PredicateMoveTest, ShaderGroupTestMovesIntoTheBranch)
{
    /* branch on (group(s) <test> 0): the branch applies the group operation to (s <test> 0). */
    struct Case {
        const char *pszName;
        // eGroupOp is applied by the instruction, eTest compares its result with zero, and
        // eBranchOp is what the branch must apply afterwards. Take s as 0 and 3 in two instances
        // with any == 0: any gives 1, and 1 == 0 is false. Afterwards, all of (0 == 0, 3 == 0) is
        // false too.
        uint32_t eGroupOp, eTest, eBranchOp;
    } asCases[] = {
        {"any != 0", SHADER_GROUP_OP_ANY, TEST_TYPE_NEQ, SHADER_GROUP_OP_ANY},
        /* not any(s != 0) is all(s == 0) */
        {"any == 0", SHADER_GROUP_OP_ANY, TEST_TYPE_EQ, SHADER_GROUP_OP_ALL},
        {"all == 0", SHADER_GROUP_OP_ALL, TEST_TYPE_EQ, SHADER_GROUP_OP_ANY},
        {"equal == 0", SHADER_GROUP_OP_EQUAL, TEST_TYPE_EQ, SHADER_GROUP_OP_NOTEQUAL},
        {"not equal == 0", SHADER_GROUP_OP_NOTEQUAL, TEST_TYPE_EQ, SHADER_GROUP_OP_EQUAL},
    };
    for (const Case &c : asCases) {
        ARG sS = Temp(), sG = Temp();
        Emit(psBlock, IFADD, sS, {Imm(1), Imm(2)});
        INST *psGroup = Emit(psBlock, ISHADERGROUP, sG, {sS});
        INST *psTest = Emit(psBlock, IUCOMP32, Temp(), {sG, Imm(0)});
        Do([&] {
            psGroup->u.psWord->uWord = c.eGroupOp;
            SetInstTestType(psState, psTest, c.eTest);
            /* The test writes the branch's predicate instead of the fixture's move. */
            ARG sBranchPred = psBlock->u.sCond.sPredSrc;
            // In the first case this is the fixture's move, later it is the test of the case
            // before. It has to go before psTest takes over the register, or the predicate would
            // have two definitions.
            INST *psOldDef =
                GetRegisterDefInst(psState, sBranchPred.uType, sBranchPred.uNumber, nullptr);
            if (psOldDef != nullptr)
                RemoveAndFreeInst(psState, psOldDef);
            SetDestFromArg(psState, psTest, 0, &sBranchPred);
            // The previous case left its folded operation on the branch, so it is reset for the
            // next fold to start from a plain branch.
            psBlock->u.sCond.eGroupOp = SHADER_GROUP_OP_NONE;
            FoldShaderGroupTest(psState, psGroup);
        });
        CheckInvariants();
        EXPECT_FALSE(Present(psGroup)) << c.pszName;
        EXPECT_EQ(psBlock->u.sCond.eGroupOp, c.eBranchOp) << c.pszName;
        EXPECT_TRUE(Same(psTest->asArg[0], sS)) << c.pszName;
        uint32_t eTest = 0;
        Do([&] { eTest = GetInstTestType(psState, psTest); });
        // The test keeps its comparison and changes its operand from the group result to s. Any
        // inversion shows up in the branch's group operation instead.
        EXPECT_EQ(eTest, c.eTest) << c.pszName;
    }
}

} // namespace

namespace {

TEST_F(MoveElimTest, UnpackOfAPackedHalfReadsTheFloatItCameFrom)
{
    struct Case {
        const char *pszName;
        bool bOtherHalf;  /* the pack keeps a register's other half, which a second unpack reads */
        uint32_t eFormat; /* of the unpack of the packed half */
        bool bFolded;
    } asCases[] = {
        {"only the packed half is read", false, UF_PCK_FORMAT_F16F16, true},
        {"the other half is read too", true, UF_PCK_FORMAT_F16F16, true},
        {"unpacked from another format", false, UF_PCK_FORMAT_F16F16 + 1, false},
    };
    for (const Case &c : asCases) {
        NextCase();
        ARG sF = Temp(), sO = Temp(), sD = Temp(), sHalf = Temp(), sOther = Temp();
        Emit(psBlock, IFADD, sF, {Imm(1), Imm(2)});
        Emit(psBlock, IFADD, sO, {Imm(3), Imm(4)});
        INST *psPack = Emit(psBlock, IPCKF16F32, sD, {sO, sF});
        INST *psUnpack = Emit(psBlock, IUNPCK, sHalf, {sD});
        Do([&] {
            // Destination element 1 of the pack and component 2 of the unpack refer to the same
            // half of the register. Component 0, read by the second unpack below, is the half that
            // comes from source 0.
            psPack->u.psPckMask->uDestElem = 1;
            if (!c.bOtherHalf)
                SetSrcUnused(psState, psPack, 0);
            psUnpack->u.psUnpck->eSrcFormat = c.eFormat;
            psUnpack->u.psUnpck->uComponent = 2;
        });
        Output(sHalf);
        INST *psOtherUnpack = nullptr;
        if (c.bOtherHalf) {
            psOtherUnpack = Emit(psBlock, IUNPCK, sOther, {sD});
            Do([&] {
                psOtherUnpack->u.psUnpck->eSrcFormat = UF_PCK_FORMAT_F16F16;
                psOtherUnpack->u.psUnpck->uComponent = 0;
            });
            Output(sOther);
        }
        // Runs the pack fold alone, so an unpack that has turned into a move is still there to be
        // inspected.
        Do([&] { FoldPCKF16F32Unpacks(psState, psPack); });
        CheckInvariants();
        EXPECT_EQ(psUnpack->eOpcode, c.bFolded ? (uint32_t)IMOV : (uint32_t)IUNPCK) << c.pszName;
        if (c.bFolded) {
            EXPECT_TRUE(Same(psUnpack->asArg[0], sF)) << c.pszName;
        }
        if (c.bOtherHalf) {
            // This unpack stays because its value really is a packed half. Since the converted
            // half has no reader left, the pack can shrink to a move of sO, and the unpack still
            // reads the right bits through sD.
            EXPECT_EQ(psOtherUnpack->eOpcode, (uint32_t)IUNPCK) << c.pszName;
            EXPECT_EQ(psPack->eOpcode, (uint32_t)IMOV) << c.pszName;
            EXPECT_TRUE(Same(psPack->asArg[0], sO)) << c.pszName;
        } else {
            EXPECT_EQ(!Present(psPack), c.bFolded) << c.pszName;
        }
    }
}

} // namespace

namespace {

/* Runs the straight-line code of one block over 32-bit values: just the opcodes the predicate
 * tests use. Registers no instruction wrote read their input value. */
struct BlockEvaluator {
    // Holds inputs and results alike, keyed by register type and number. A register that was
    // neither preset nor written reads as 0, because the map creates a zero entry on first access.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> asValues;

    uint32_t Get(const ARG &sArg)
    {
        return sArg.uType == QLU_REGTYPE_IMMEDIATE ? sArg.uNumber
                                                   : asValues[{sArg.uType, sArg.uNumber}];
    }

    // Walks the instructions once, in block order, without following branches. Inputs have to be
    // placed in asValues before the call.
    void Run(COMPILER_STATE *psState, CODEBLOCK *psBlock)
    {
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;
             psInst = GetNextInst(psInst)) {
            uint32_t uPred;
            bool bNegate;
            GetInstPredicate(psInst, &uPred, &bNegate);
            const ARG &sDest = psInst->asDest[0];
            // An instruction is skipped when the truth of its predicate equals the negate flag.
            // Predicate 1 with no negation gives true == false, so it executes; predicate 1 with
            // negation gives true == true, so it is skipped.
            if (uPred != QLU_UNDEF && (Get(psInst->sPredSrc) != 0) == bNegate) {
                // A skipped instruction with an old value still defines its destination. Leaving
                // this out would make P read 0 instead of O whenever the move's guard fails.
                if (psInst->apsOldDest[0] != nullptr)
                    asValues[{sDest.uType, sDest.uNumber}] = Get(*psInst->apsOldDest[0]);
                continue;
            }
            uint32_t uResult = 0;
            switch (psInst->eOpcode) {
            case IUCOMP32:
                uResult = EvaluateIntegerTest(psState, GetInstTestType(psState, psInst), 32, false,
                                              Get(psInst->asArg[0]), Get(psInst->asArg[1]));
                break;
            case IMOVPRED:
                // The source is reduced to true or false first and then inverted if the flag is
                // set, so any non-zero source counts as true.
                uResult = (Get(psInst->asArg[0]) != 0) != (psInst->u.psMovp->bFlag != 0);
                break;
            default:
                continue; /* results the tests do not look at */
            }
            asValues[{sDest.uType, sDest.uNumber}] = uResult;
        }
    }
};

TEST_F(PredicateMoveTest, PredicatedMoveFoldsIntoTheLaterComparison)
{
    /* R = a > 5; S = b > 5; P = (R or !R) S [negated], else O: B, which computes S, writes P
     * instead, and P keeps its value for every a and b. */
    struct Case {
        const char *pszName;
        bool bRNegated;
        bool bOIsR;
        uint32_t uO;
        // bAInverted expects A to compute not R, and bLNegated expects B to run when A's result is
        // false. For "not R or S", R = 0 must give 1: inverted A yields 1, B is skipped and P
        // takes A's 1. For R = 1, A yields 0 and B supplies S.
        bool bAInverted, bLNegated;
    } asCases[] = {
        {"R and S", false, true, 0, false, false},
        {"R or S", true, true, 0, false, true},
        {"R and S, false else", false, false, 0, false, false},
        {"not R or S", false, false, 1, true, true},
        {"not R and S", true, false, 0, true, false},
        {"R or S, true else", true, false, 1, false, true},
    };
    for (bool bN : {false, true}) {
        for (const Case &c : asCases) {
            // This sP hides the fixture's member, which goes on controlling the branch. The
            // fixture's predicate and the one under test are separate registers here.
            ARG sA = Temp(), sB = Temp(), sR{}, sS{}, sP{}, sOld{};
            Do([&] {
                sR = MakeNewPredicateArg(psState);
                sS = MakeNewPredicateArg(psState);
                sP = MakeNewPredicateArg(psState);
            });
            INST *psA = Emit(psBlock, IUCOMP32, sR, {sA, Imm(5)});
            INST *psB = Emit(psBlock, IUCOMP32, sS, {sB, Imm(5)});
            INST *psMove = Emit(psBlock, IMOVPRED, sP, {sS});
            INST *psReader = Predicated(false, &sOld);
            ARG sO = c.bOIsR ? sR : Imm(c.uO);
            Do([&] {
                SetInstTestType(psState, psA, TEST_TYPE_GT);
                SetInstTestType(psState, psB, TEST_TYPE_GT);
                psMove->u.psMovp->bFlag = bN;
                SetInstPredicate(psState, psMove, &sR, c.bRNegated);
                SetOldDest(psState, psMove, 0, &sO);
                // Predicated guards its instruction with the fixture's predicate, so the reader is
                // pointed at the local P here to give the move a guard use.
                SetInstPredicate(psState, psReader, &sP, false);
            });
            // 5 and 6 lie on either side of the limit in the comparisons with 5. The value 5
            // matters most: the inverse of 5 > 5 is 5 <= 5, which is true, while a mistaken 5 < 5
            // would be false.
            const uint32_t auInputs[] = {0, 5, 6, 100};
            std::vector<uint32_t> auBefore, auAfter;
            // The first round records P for the 16 input pairs on the untouched block. The second
            // eliminates the move and records the same pairs in the same order, so the two vectors
            // can be compared directly.
            for (bool bAfter : {false, true}) {
                if (bAfter) {
                    Do([&] { TryEliminateMOVP(psState, psMove, nullptr); });
                    CheckInvariants();
                }
                for (uint32_t uA : auInputs) {
                    for (uint32_t uB : auInputs) {
                        // A new evaluator for each pair, so that no value from an earlier pair can
                        // be read by mistake.
                        BlockEvaluator sEval;
                        sEval.asValues[{sA.uType, sA.uNumber}] = uA;
                        sEval.asValues[{sB.uType, sB.uNumber}] = uB;
                        Do([&] { sEval.Run(psState, psBlock); });
                        (bAfter ? auAfter : auBefore).push_back(sEval.Get(sP));
                    }
                }
            }
            std::string sName = std::string(c.pszName) + (bN ? ", S negated" : "");
            EXPECT_EQ(auAfter, auBefore) << sName;
            EXPECT_FALSE(Present(psMove)) << sName;
            EXPECT_TRUE(Same(psB->asDest[0], sP)) << sName;
            ASSERT_NE(psB->apsOldDest[0], nullptr) << sName;
            // The old value is the register R even where the move had a constant. When B is
            // skipped, A's possibly inverted result already equals that constant, so one register
            // serves as both guard and fallback.
            EXPECT_TRUE(Same(*psB->apsOldDest[0], sR)) << sName;
            uint32_t uPred = 0, eTestA = 0, eTestB = 0;
            bool bNegate = false;
            GetInstPredicate(psB, &uPred, &bNegate);
            Do([&] {
                eTestA = GetInstTestType(psState, psA);
                eTestB = GetInstTestType(psState, psB);
            });
            EXPECT_EQ(uPred, sR.uNumber) << sName;
            EXPECT_EQ(bNegate, c.bLNegated) << sName;
            EXPECT_EQ(eTestA, c.bAInverted ? (uint32_t)TEST_TYPE_LE : (uint32_t)TEST_TYPE_GT)
                << sName;
            // A negated move leaves no negation behind: it is absorbed by inverting B's test from
            // greater than to less or equal.
            EXPECT_EQ(eTestB, bN ? (uint32_t)TEST_TYPE_LE : (uint32_t)TEST_TYPE_GT) << sName;
        }
    }
}

} // namespace

namespace {

TEST_F(PredicateMoveTest, NegationGoesIntoTheComparisonWhenAUseCannotTakeIt)
{
    /* P = !S with S = a > 5 read only here; P is source 0 of a predicate combination, which
     * cannot read it inverted. */
    ARG sA = Temp(), sS{}, sP{}, sC{};
    Do([&] {
        sS = MakeNewPredicateArg(psState);
        sP = MakeNewPredicateArg(psState);
        sC = MakeNewPredicateArg(psState);
    });
    INST *psCompare = Emit(psBlock, IUCOMP32, sS, {sA, Imm(5)});
    INST *psMove = Emit(psBlock, IMOVPRED, sP, {sS});
    // Reads P as an ordinary argument in both slots, a use that has no way to express inversion.
    // The negation must therefore move to the definition instead of the readers.
    INST *psCombine = Emit(psBlock, IPREDCOMBINE, sC, {sP, sP});
    Do([&] {
        SetInstTestType(psState, psCompare, TEST_TYPE_GT);
        psMove->u.psMovp->bFlag = 1;
        // S has no reader besides the move, so its comparison may be inverted without disturbing
        // anything else. For a = 5, S was false and P true; afterwards 5 <= 5 makes S itself true,
        // and the combination can read S directly.
        TryEliminateMOVP(psState, psMove, nullptr);
    });
    CheckInvariants();
    EXPECT_FALSE(Present(psMove));
    EXPECT_TRUE(Same(psCombine->asArg[0], sS));
    uint32_t eTest = 0;
    Do([&] { eTest = GetInstTestType(psState, psCompare); });
    EXPECT_EQ(eTest, (uint32_t)TEST_TYPE_LE);
}

} // namespace

namespace {

TEST_F(MoveElimTest, SignedMoveNegationStaysOutOfUnsignedReaders)
{
    // A 32-bit negation may be folded only where the reader treats the slot as a signed 32-bit
    // value. For a = 1 the move yields 0xFFFFFFFF, which an unsigned 64-bit addition takes as
    // 4294967295 and not as -1.
    struct Case {
        const char *pszName;
        uint32_t eUser;
        uint32_t uSlot;
        bool bRemoved;
    } asCases[] = {
        {"unsigned 64-bit add", IADD64, 0, false},
        {"signed add of a 32-bit value, 64-bit operand", ISADD6432, 0, false},
        {"signed add of a 32-bit value, 32-bit operand", ISADD6432, 2, true},
    };
    for (const Case &c : asCases) {
        NextCase();
        ARG sA = Temp(), sY = Temp(), sZ = Temp();
        Emit(psBlock, IFADD, sA, {Imm(1), Imm(2)});
        INST *psMove = Emit(psBlock, IIMOV32, sY, {sA});
        Do([&] { SetSourceNegate(psState, psMove, 0, true); });
        // The argument count comes from the instruction table, so each opcode gets all its sources
        // filled with 0 before the slot under test is replaced.
        std::vector<ARG> asSrcs(g_psInstDesc[c.eUser].uDefaultArgumentCount, Imm(0));
        asSrcs[c.uSlot] = sY;
        INST *psUse = Emit(psBlock, c.eUser, sZ, asSrcs);
        Output(sZ);
        bool bRemoved = false;
        Do([&] { bRemoved = PropagateMoveSource(psState, psMove, nullptr); });
        CheckInvariants();
        EXPECT_EQ(bRemoved, c.bRemoved) << c.pszName;
        EXPECT_EQ(!Present(psMove), c.bRemoved) << c.pszName;
        if (c.bRemoved) {
            bool bNegate = false;
            // The negation has to reappear on the operand of the reader, otherwise the addition
            // would use a where it used -a before.
            Do([&] { bNegate = GetSourceNegate(psState, psUse, c.uSlot); });
            EXPECT_TRUE(bNegate) << c.pszName;
        }
    }
}

} // namespace

namespace {

TEST_F(MoveElimTest, PredicatedMoveOfAnUninitialisedValueLeavesOnlyWhatIsRead)
{
    for (bool bReaderUnderPredicate : {false, true}) {
        NextCase();
        ARG sP{}, sO = Temp(), sD = Temp(), sZ = Temp();
        Do([&] { sP = MakeNewPredicateArg(psState); });
        Emit(psBlock, IFADD, sO, {Imm(1), Imm(2)});
        // Once guarded, this means: d is undefined if p holds and o otherwise. Any value is
        // acceptable while p holds, which allows the move to be simplified in either case.
        INST *psMove = Emit(psBlock, IMOV, sD, {Reg(QLU_REGTYPE_UNINITIALIZED, 0)});
        INST *psUse = Emit(psBlock, IFADD, sZ, {sD, Imm(1)});
        Output(sZ);
        Do([&] {
            SetInstPredicate(psState, psMove, &sP, false);
            SetOldDest(psState, psMove, 0, &sO);
            if (bReaderUnderPredicate)
                SetInstPredicate(psState, psUse, &sP, false);
            EXPECT_TRUE(EliminateMove(psState, psMove, nullptr));
        });
        CheckInvariants();
        EXPECT_FALSE(Present(psMove));
        if (bReaderUnderPredicate) {
            /* Where the reader runs the move ran too: it reads the uninitialised value. */
            EXPECT_EQ(psUse->asArg[0].uType, (uint32_t)QLU_REGTYPE_UNINITIALIZED);
        } else {
            // The reader runs for both values of p, so it needs o when p is false. An unguarded d
            // = o satisfies that and is also acceptable when p is true, where d had no defined
            // value. d keeps its name and gets a new definition.
            INST *psKeeper = DefOf(sD);
            ASSERT_NE(psKeeper, nullptr);
            EXPECT_EQ(psKeeper->eOpcode, (uint32_t)IMOV);
            EXPECT_TRUE(Same(psKeeper->asArg[0], sO));
        }
    }
}

} // namespace
