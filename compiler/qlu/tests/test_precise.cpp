/* Precise propagation: the computations that feed a precise result become precise. */
#include "opt/precise.h"

#include "cfg/dominators.h"
#include "inst_props.h"
#include "liveness_fixture.h"

namespace {

// Runs the precise-flag pass on small hand-built control flow graphs and checks which instructions
// end up with INST_PRECISE2. A test shapes the blocks, emits a chain of instructions, flags its
// last one, calls Propagate and reads the result through Precise2. The flag has to be set before
// Propagate runs, because the pass spreads flags that are already there from a result back to its
// sources.
class PreciseTest : public LivenessTest {
protected:
    void Propagate()
    {
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            PropagatePreciseFlags(psState);
        });
    }
    void MakePrecise(INST *psInst)
    {
        // The two booleans are separate flags: the second sets the one Precise2 reads, and the
        // first is left off here.
        Do([&] { SetInstPreciseFlags(psState, psInst, false, true); });
    }
    static bool Precise2(const INST *psInst) { return GetBit(psInst->auFlag, INST_PRECISE2); }
};

TEST_F(PreciseTest, WholeChainFeedingAPreciseResultIsMarked)
{
    Shape({{1}, {}});
    ARG sT1 = Temp(), sT2 = Temp(), sT3 = Temp(), sOut = Temp(), sOther = Temp();
    INST *psT3 = Emit(psBlock, IMOV, sT3, {Imm(3)});
    INST *psT2 = Emit(psBlock, IFADD, sT2, {Imm(1), Imm(2)});
    // Reads both other temporaries, so the flag has to go from psOut to psT1 and from there fan
    // out to psT2 and psT3.
    INST *psT1 = Emit(psBlock, IFMUL, sT1, {sT2, sT3});
    INST *psOther = Emit(psBlock, IFMUL, sOther, {sT1, sT1});
    INST *psOut = Emit(psBlock, IFADD, sOut, {sT1, Imm(0)});
    MakePrecise(psOut);
    Propagate();
    EXPECT_TRUE(Precise2(psT1));
    EXPECT_TRUE(Precise2(psT2));
    EXPECT_TRUE(Precise2(psT3));
    EXPECT_FALSE(Precise2(psOther)); /* reads a precise value, feeds nothing precise */
}

TEST_F(PreciseTest, PredicateOfAMarkedInstructionBecomesNeeded)
{
    Shape({{1}, {}});
    ARG sPred{}, sT = Temp(), sOut = Temp();
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    INST *psPredDef = Emit(psBlock, IMOVPRED, sPred, {Imm(1)});
    INST *psCond = Emit(psBlock, IMOV, sT, {Imm(4)});
    // The predicate is not a source of psCond, so psPredDef can be reached only if the pass also
    // follows an instruction's predicate.
    Do([&] { SetInstPredicate(psState, psCond, &sPred, false); });
    INST *psOut = Emit(psBlock, IFADD, sOut, {sT, Imm(0)});
    MakePrecise(psOut);
    Propagate();
    EXPECT_TRUE(Precise2(psCond));
    EXPECT_TRUE(Precise2(psPredDef));
}

/* The value carried round the back edge is defined in the loop body, which
 * one backward sweep visits before the header's PHI makes it needed. */
TEST_F(PreciseTest, LoopCarriedValueIsMarkedToo)
{
    Shape({{1}, {2}, {1, 3}, {}});
    ARG sInit = Temp(), sPhi = Temp(), sNext = Temp(), sOut = Temp();
    INST *psInit = Emit(psBlock, IMOV, sInit, {Imm(0)});
    // sNext is named as a PHI source before its defining instruction is emitted below, which
    // closes the loop.
    std::vector<ARG> asArgs = JoinArgs(apsBlocks[1], psBlock, sInit, sNext);
    INST *psPhi = Emit(apsBlocks[1], IPHI, sPhi, asArgs);
    INST *psStep = Emit(apsBlocks[2], IFADD, sNext, {sPhi, Imm(1)});
    INST *psOut = Emit(psFunc->sCfg.psExit, IFADD, sOut, {sPhi, Imm(0)});
    MakePrecise(psOut);
    Propagate();
    EXPECT_TRUE(Precise2(psPhi));
    EXPECT_TRUE(Precise2(psInit));
    EXPECT_TRUE(Precise2(psStep));
}

TEST_F(PreciseTest, OnlyTheFirstFlagChangesNothing)
{
    Shape({{1}, {}});
    ARG sT = Temp(), sOut = Temp();
    INST *psT = Emit(psBlock, IMOV, sT, {Imm(1)});
    INST *psOut = Emit(psBlock, IFADD, sOut, {sT, Imm(0)});
    Do([&] { SetInstPreciseFlags(psState, psOut, true, false); });
    Propagate();
    EXPECT_FALSE(Precise2(psT));
    // The root itself must stay unmarked too: the first flag is not turned into the second.
    EXPECT_FALSE(Precise2(psOut));
}

} // namespace
