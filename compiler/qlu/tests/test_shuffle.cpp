/*
 * Subgroup shuffle lowering: shuffles of every mode and size run on a model
 * of the slot's 128 instances and compared with the value each instance
 * should read.
 */
#include <functional>

#include "cfg/cfg_access.h"
#include "inst_eval.h"
#include "ir/fixedreg.h"
#include "ir_fixture.h"
#include "opt/iselect.h"

namespace {

// Lowers shuffle instructions, executes the resulting blocks on a software model of 128 instances
// and compares each checked lane with the value computed directly from mode, size and selector.
// SlotModel holds one evaluator per instance and advances them together, which lets an instruction
// read another instance's registers. ShuffleTest::Check builds a shuffle, lowers it, checks the
// block count, seeds the lanes and runs the model from the function's entry block. Block counts
// tell the strategies apart: straight-line code leaves 2 blocks and the slot loop 5. The loop over
// groups is checked by shape alone, and bad sizes by the internal error they raise.
const uint32_t SLOT = 128;

/* The instances of a slot in step: quad exchanges read the neighbour, a broadcast takes the value
 * of the instance whose predicate holds, PHIs read the edge that was taken. Branches must agree. */
class SlotModel {
public:
    explicit SlotModel(COMPILER_STATE *psState)
    {
        for (uint32_t u = 0; u < SLOT; u++)
            aEval.emplace_back(psState);
    }
    InstEvaluator &operator[](uint32_t u) { return aEval[u]; }

    // Walks the blocks from psBlock until one ends in neither an unconditional nor a conditional
    // branch. More than 1000 block steps, or lanes that disagree on a branch, throw, so a faulty
    // loop ends the test instead of hanging it.
    void Run(CODEBLOCK *psBlock)
    {
        CODEBLOCK *psFrom = nullptr;
        uint32_t uEdge = 0;
        for (uint32_t uSteps = 0; psBlock != nullptr; uSteps++) {
            if (uSteps > 1000)
                throw std::runtime_error("the program does not end");
            INST *ps = GetFirstInst(psBlock);
            for (uint32_t u = 0; u < SLOT; u++) {
                // PHIs at the head of a block take effect together: all sources are read before
                // any destination is written. If a = PHI(b) and b = PHI(a), writing a first would
                // make b read the new a.
                std::vector<std::pair<INST *, uint32_t>> asPhis;
                for (INST *psPhi = ps; psPhi != nullptr && psPhi->eOpcode == IPHI;
                     psPhi = GetNextInst(psPhi))
                    asPhis.push_back(
                        {psPhi, Read(u, psPhi->asArg[psFrom->asSuccs[uEdge].uDestIdx])});
                for (auto &s : asPhis)
                    Write(u, s.first, s.second);
            }
            // The PHIs were handled above and must not reach Exec.
            while (ps != nullptr && ps->eOpcode == IPHI)
                ps = GetNextInst(ps);
            for (; ps != nullptr; ps = GetNextInst(ps))
                Exec(ps);
            if (psBlock->eType == CBTYPE_UNCOND) {
                uEdge = 0;
            } else if (psBlock->eType == CBTYPE_COND) {
                // A non-zero predicate takes successor 0 and zero takes successor 1. Lane 0
                // decides, and the others are compared with it.
                uEdge = Read(0, psBlock->u.sCond.sPredSrc) != 0 ? 0 : 1;
                for (uint32_t u = 1; u < SLOT; u++)
                    if ((Read(u, psBlock->u.sCond.sPredSrc) != 0 ? 0u : 1u) != uEdge)
                        throw std::runtime_error("the instances disagree on a branch");
            } else {
                return;
            }
            // uEdge keeps its value along with psFrom, as the next block's PHIs need both.
            psFrom = psBlock;
            psBlock = psBlock->asSuccs[uEdge].psDest;
        }
    }

private:
    uint32_t Read(uint32_t u, const ARG &sArg)
    {
        // An immediate carries its value in the number field and has no register to look up.
        if (sArg.uType == QLU_REGTYPE_IMMEDIATE)
            return sArg.uNumber;
        return aEval[u].Get(sArg.uType, sArg.uNumber);
    }
    void Write(uint32_t u, const INST *ps, uint32_t uValue)
    {
        aEval[u].Set(ps->asDest[0].uType, ps->asDest[0].uNumber, uValue);
    }
    // Operations that read across lanes collect all 128 results before writing any, since the
    // destination may also be the source register. Everything else works within one lane and is
    // left to that lane's evaluator.
    void Exec(INST *ps)
    {
        std::vector<uint32_t> auResult(SLOT);
        switch (ps->eOpcode) {
        case IQUADXOR1:
        case IQUADXOR2:
        case IQUADXOR3: {
            // Relies on the three opcodes being consecutive, which gives XOR masks 1, 2 and 3.
            // With mask 3, lane 5 reads lane 6.
            uint32_t uBits = ps->eOpcode - IQUADXOR1 + 1;
            for (uint32_t u = 0; u < SLOT; u++)
                auResult[u] = Read(u ^ uBits, ps->asArg[0]);
            break;
        }
        case IBROADCAST_SAFE: {
            // SLOT stands for no source found. The scan stops at the lowest lane whose predicate
            // is non-zero.
            uint32_t uSource = SLOT;
            for (uint32_t u = 0; u < SLOT && uSource == SLOT; u++)
                if (Read(u, ps->asArg[1]) != 0)
                    uSource = u;
            // Without a source lane, each lane falls back to its own value of the third operand.
            for (uint32_t u = 0; u < SLOT; u++)
                auResult[u] = uSource < SLOT ? Read(uSource, ps->asArg[0]) : Read(u, ps->asArg[2]);
            break;
        }
        default:
            for (uint32_t u = 0; u < SLOT; u++)
                aEval[u].Step(ps);
            // Step has already written the destinations, so the shared write-back below must be
            // skipped.
            return;
        }
        for (uint32_t u = 0; u < SLOT; u++)
            Write(u, ps, auResult[u]);
    }
    std::vector<InstEvaluator> aEval;
};

class ShuffleTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        // The model starts at the entry block, which has to be the block the tests place their
        // instructions in.
        psFunc->sCfg.psEntry = psBlock;
    }

    /* The function's blocks (with its exit) after the lowering: 2 without a loop, 5 with one.
     * Shuffles a per-instance value by the mode; the selector is an immediate or, when
     * bPerInstance, fnSelector of each instance. Lanes whose target lies outside the slot are not
     * checked. */
    void Check(uint32_t eMode, uint32_t uSize, bool bPerInstance,
               std::function<uint32_t(uint32_t)> fnSelector, uint32_t uExpectedBlocks)
    {
        ARG sValue = Temp(), sSel = Temp(), sOut = Temp(), sLane{};
        INST *psShuffle = Place(ISHUFFLE);
        Do([&] {
            // The lowered code can read a lane's own index from this register; the model is seeded
            // with u in it below.
            GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, 14, PROGRAM_MAIN,
                                       &sLane, false);
            SetDestFromArg(psState, psShuffle, 0, &sOut);
            SetSrcFromArg(psState, psShuffle, 0, &sValue);
            // A uniform selector is taken from lane 0, so fnSelector must return the same value
            // for all lanes when bPerInstance is false.
            if (bPerInstance)
                SetSrcFromArg(psState, psShuffle, 1, &sSel);
            else
                SetSrc(psState, psShuffle, 1, QLU_REGTYPE_IMMEDIATE, fnSelector(0));
            SetSrc(psState, psShuffle, 2, QLU_REGTYPE_IMMEDIATE, uSize);
            SetSrcUnused(psState, psShuffle, 3);
            psShuffle->u.psWord->uWord = eMode;
            LowerShuffle(psState, psShuffle);
        });
        EXPECT_EQ(psFunc->sCfg.uNumBlocks, uExpectedBlocks);
        SlotModel sSlot(psState);
        for (uint32_t u = 0; u < SLOT; u++) {
            sSlot[u].Set(sLane.uType, sLane.uNumber, u);
            // The values differ between lanes, so a wrong result shows which lane was read: 1021
            // comes from lane 3.
            sSlot[u].SetTemp(sValue.uNumber, 1000 + 7 * u);
            sSlot[u].SetTemp(sSel.uNumber, fnSelector(u));
            sSlot[u].Set(20, 0, 0xDEADu);
        }
        Do([&] { sSlot.Run(psFunc->sCfg.psEntry); });
        for (uint32_t u = 0; u < SLOT; u++) {
            uint32_t uSel = fnSelector(u), uTarget;
            switch (eMode) {
            case 2:
                // Unsigned arithmetic turns a target below lane 0 into a huge number: lane 1 minus
                // 3 is 0xFFFFFFFE, which the range test below leaves out.
                uTarget = u - uSel;
                break;
            case 3:
                uTarget = u + uSel;
                break;
            case 4:
                uTarget = u ^ uSel;
                break;
            default:
                // The index counts from the start of the lane's group: for size 4, lane 6 and
                // index 3 the target is 4 + 3 = 7. Size 0 makes the mask ~0xFFFFFFFF = 0, so the
                // index then counts from lane 0.
                uTarget = (u & ~(uSize - 1)) + uSel;
                break;
            }
            if (uTarget < SLOT) {
                EXPECT_EQ(sSlot[u].Temp(sOut.uNumber), 1000 + 7 * uTarget)
                    << "mode " << eMode << " size " << uSize << " lane " << u;
            }
        }
    }
};

TEST_F(ShuffleTest, XorByZeroOneOrTwoIsAQuadExchange)
{
    for (uint32_t uMask : {0u, 1u, 2u}) {
        Check(
            4, 128, false, [=](uint32_t) { return uMask; }, 2);
        Do([&] {
            // Check places its shuffle in the same block each time, so the block is emptied before
            // the next mask; leftover instructions would run again in the next model.
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

TEST_F(ShuffleTest, AUniformIndexOfTheWholeSlotIsOneBroadcast)
{
    // All lanes must read lane 77, that is 1000 + 7 * 77 = 1539.
    Check(
        1, 128, false, [](uint32_t) { return 77u; }, 2);
}

TEST_F(ShuffleTest, APerInstanceIndexInAQuadIsALadder)
{
    // The selector picks the next lane of the quad and wraps at its end: lane 2 gets index 3 and
    // lane 3 gets (15 + 1) % 4 = 0.
    Check(
        1, 4, true, [](uint32_t u) { return (u * 5 + 1) % 4; }, 2);
}

TEST_F(ShuffleTest, OtherShufflesLoopOverTheSlot)
{
    // Mask 3 also stays inside a quad, yet in this mode it is expected to take the loop, unlike
    // masks 0, 1 and 2.
    Check(
        4, 128, false, [](uint32_t) { return 3u; }, 5);
}

TEST_F(ShuffleTest, PerInstanceDistancesLoopOverTheSlot)
{
    // The distance u % 5 is at most u, so all targets stay in the slot and all lanes are checked;
    // lane 7 reads lane 5.
    Check(
        2, 128, true, [](uint32_t u) { return u % 5; }, 5);
}

TEST_F(ShuffleTest, UpByAPerInstanceDistance)
{
    // Some lanes near the end point past the slot and go unchecked: lane 127 has distance 381 % 11
    // = 7 and target 134.
    Check(
        3, 128, true, [](uint32_t u) { return (u * 3) % 11; }, 5);
}

TEST_F(ShuffleTest, APerInstanceIndexInASubgroupOf32)
{
    // Lanes above 31 test the group base: lane 33 has index 429 % 32 = 13 and must read 32 + 13 =
    // 45.
    Check(
        1, 32, true, [](uint32_t u) { return (u * 13) % 32; }, 5);
}

/* Size 0 is the whole slot: a quad swap gives each instance its neighbour's lane as the index. */
TEST_F(ShuffleTest, SizeZeroIndexesTheWholeSlot)
{
    Check(
        1, 0, true, [](uint32_t u) { return u ^ 3u; }, 5);
}

/* A quad swap's index is the own lane XOR the mask: a mask of 0, 1 or 2 is the direct exchange,
 * with no loop over the slot. */
TEST_F(ShuffleTest, AQuadSwapIndexOfTheWholeSlotIsOneExchange)
{
    /* The lowering runs in SSA form, where the selector's definition is known. */
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    ARG sValue = Temp(), sSel = Temp(), sOut = Temp(), sLane{};
    // Placed ahead of the shuffle, so the selector is defined before it is used.
    INST *psXor = Place(IXOR);
    INST *psShuffle = Place(ISHUFFLE);
    Do([&] {
        GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, 14, PROGRAM_MAIN, &sLane,
                                   false);
        SetDestFromArg(psState, psXor, 0, &sSel);
        SetSrcFromArg(psState, psXor, 0, &sLane);
        // Own lane XOR 1 as an index over the whole slot: lane 6 reads lane 7 and lane 7 reads
        // lane 6.
        SetSrc(psState, psXor, 1, QLU_REGTYPE_IMMEDIATE, 1);
        SetDestFromArg(psState, psShuffle, 0, &sOut);
        SetSrcFromArg(psState, psShuffle, 0, &sValue);
        SetSrcFromArg(psState, psShuffle, 1, &sSel);
        SetSrc(psState, psShuffle, 2, QLU_REGTYPE_IMMEDIATE, 0);
        SetSrcUnused(psState, psShuffle, 3);
        psShuffle->u.psWord->uWord = 1;
        LowerShuffle(psState, psShuffle);
    });
    EXPECT_EQ(psFunc->sCfg.uNumBlocks, 2u);
    uint32_t uExchanges = 0;
    // Counting the opcode shows that the exchange itself was chosen; correct lane values alone
    // would not tell it from another lowering.
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
        uExchanges += ps->eOpcode == IQUADXOR1;
    EXPECT_EQ(uExchanges, 1u);
    SlotModel sSlot(psState);
    // The selector is not seeded, as the program computes it with its own XOR.
    for (uint32_t u = 0; u < SLOT; u++) {
        sSlot[u].Set(sLane.uType, sLane.uNumber, u);
        sSlot[u].SetTemp(sValue.uNumber, 1000 + 7 * u);
    }
    Do([&] { sSlot.Run(psFunc->sCfg.psEntry); });
    for (uint32_t u = 0; u < SLOT; u++)
        EXPECT_EQ(sSlot[u].Temp(sOut.uNumber), 1000 + 7 * (u ^ 1)) << "lane " << u;
}

TEST_F(ShuffleTest, AUniformIndexOfSizeZeroIsOneBroadcast)
{
    Check(
        1, 0, false, [](uint32_t) { return 90u; }, 2);
}

/* Each group's turn comes in one iteration of a loop over the 4 groups of 32: the branch differs
 * between groups, so the model of instances in step cannot run it; its shape is checked. */
TEST_F(ShuffleTest, AUniformIndexInSubgroupsOf32LoopsOverTheGroups)
{
    INST *psShuffle = Place(ISHUFFLE);
    Do([&] {
        SetDest(psState, psShuffle, 0, QLU_REGTYPE_TEMP, Temp().uNumber);
        SetSrc(psState, psShuffle, 0, QLU_REGTYPE_TEMP, Temp().uNumber);
        SetSrc(psState, psShuffle, 1, QLU_REGTYPE_IMMEDIATE, 5);
        SetSrc(psState, psShuffle, 2, QLU_REGTYPE_IMMEDIATE, 32);
        psShuffle->u.psWord->uWord = 1;
        LowerShuffle(psState, psShuffle);
    });
    uint32_t uBroadcasts = 0, uLimit = 0;
    for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++) {
        for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]); ps != nullptr;
             ps = GetNextInst(ps)) {
            uBroadcasts += ps->eOpcode == IBROADCAST_SAFE;
            // Picks up the immediate bound of the loop's compare; for 128 lanes in groups of 32 it
            // must be 128 / 32 = 4.
            if (ps->eOpcode == IUCOMP32 && ps->asArg[1].uType == QLU_REGTYPE_IMMEDIATE)
                uLimit = ps->asArg[1].uNumber;
        }
    }
    // A single broadcast sits in the loop body and is reused for the groups, instead of one copy
    // for each of the four.
    EXPECT_EQ(uBroadcasts, 1u);
    EXPECT_EQ(uLimit, 4u);
    EXPECT_EQ(psFunc->sCfg.uNumBlocks, 7u);
}

TEST_F(ShuffleTest, SizesThatAreNoPowerOfTwoOrAboveTheSlotEndTheCompile)
{
    // The sizes trip different checks: 3 is not a power of two, while 256 is one but exceeds the
    // 128 lanes of the slot.
    for (uint32_t uSize : {3u, 256u}) {
        INST *psShuffle = Place(ISHUFFLE);
        Do([&] {
            SetDest(psState, psShuffle, 0, QLU_REGTYPE_TEMP, Temp().uNumber);
            SetSrc(psState, psShuffle, 0, QLU_REGTYPE_TEMP, Temp().uNumber);
            SetSrc(psState, psShuffle, 1, QLU_REGTYPE_IMMEDIATE, 1);
            SetSrc(psState, psShuffle, 2, QLU_REGTYPE_IMMEDIATE, uSize);
            psShuffle->u.psWord->uWord = 1;
        });
        // The expected text is the condition that failed, so a size rejected by the wrong check
        // also fails the test.
        ExpectInternalError([&] { LowerShuffle(psState, psShuffle); },
                            uSize == 3 ? "IsPower2(uSubgroupSize)"
                                       : "uSubgroupSize <= KVT_INSTANCES_PER_SLOT");
    }
}

} // namespace
