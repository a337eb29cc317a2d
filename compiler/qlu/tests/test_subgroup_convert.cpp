/*
 * Subgroup operations converted and run over a whole slot of instances: each
 * instance keeps its own registers, a broadcast hands every running instance
 * the value of the instance its predicate selects, and the results are
 * compared with the same reduction, scan or ballot computed on the host.
 */
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_name.h"
#include "convert_fixture.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "ir/fixedreg.h"

using namespace uf;

namespace {

// Number of instances the evaluator models. The host loops use it as the width of a cluster size
// of 0, and the refusal cases count on 256 being larger than it.
const uint32_t SLOT = 128;

/* Runs a function on every running instance of a slot in step; the control flow must be the
 * same for all of them. */
class SlotRunner {
public:
    SlotRunner(COMPILER_STATE *psState, const std::vector<bool> &abRunning) : abRunning(abRunning)
    {
        // One evaluator is made for each instance, running or not, so an index into aEval is the
        // instance number itself.
        for (uint32_t u = 0; u < SLOT; u++)
            aEval.emplace_back(psState);
    }

    InstEvaluator &operator[](uint32_t u) { return aEval[u]; }

    void Run(FUNC *psFunc)
    {
        // Walks the blocks from the entry. Each instruction is finished on all running instances
        // before the next one starts, so a broadcast can read registers that are equally up to
        // date everywhere. The branch is chosen only once the whole block has been stepped.
        CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
        for (uint32_t uSteps = 0; psBlock != nullptr; uSteps++) {
            // The limit counts blocks entered, not instructions, so a loop whose exit condition
            // never comes true ends in an exception and not in a hang.
            if (uSteps > 100000)
                throw std::runtime_error("the program does not end");
            for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
                // A broadcast needs the registers of other instances, which a single InstEvaluator
                // cannot see, so it is handled here for the whole slot and kept away from Step.
                if (ps->eOpcode == IBROADCAST || ps->eOpcode == IBROADCAST_SAFE) {
                    Broadcast(ps);
                    continue;
                }
                for (uint32_t u = 0; u < SLOT; u++)
                    if (abRunning[u])
                        aEval[u].Step(ps);
            }
            psBlock = Next(psBlock);
        }
    }

private:
    uint32_t Read(uint32_t uInstance, const ARG &sArg)
    {
        // An immediate carries its value in uNumber itself; for other register types uNumber is
        // the index to look up in that instance's own registers.
        if (sArg.uType == QLU_REGTYPE_IMMEDIATE)
            return sArg.uNumber;
        return aEval[uInstance].Get(sArg.uType, sArg.uNumber);
    }

    // Argument 0 is the value, argument 1 the predicate and, for IBROADCAST_SAFE, argument 2 the
    // fallback. The lowest-numbered running instance with a non-zero predicate supplies the value;
    // stopped instances neither supply nor receive one.
    void Broadcast(INST *ps)
    {
        bool bFound = false;
        uint32_t uValue = 0;
        for (uint32_t u = 0; u < SLOT && !bFound; u++)
            if (abRunning[u] && Read(u, ps->asArg[1]) != 0) {
                // The value is captured before any destination is written, so a broadcast whose
                // destination is also its source still hands out the old value.
                bFound = true;
                uValue = Read(u, ps->asArg[0]);
            }
        for (uint32_t u = 0; u < SLOT; u++) {
            if (!abRunning[u])
                continue;
            // With no instance selected, the safe form gives each instance its own argument 2. The
            // plain form gives a fixed pattern, so a program that wrongly depends on that result
            // shows up as a mismatch.
            uint32_t uResult = bFound                           ? uValue
                               : ps->eOpcode == IBROADCAST_SAFE ? Read(u, ps->asArg[2])
                                                                : 0xBAADF00Du;
            aEval[u].Set(ps->asDest[0].uType, ps->asDest[0].uNumber, uResult);
        }
    }

    CODEBLOCK *Next(CODEBLOCK *psBlock)
    {
        if (psBlock->eType == CBTYPE_UNCOND)
            return psBlock->asSuccs[0].psDest;
        // Any block type other than unconditional or conditional has no successor to follow, and
        // the null returned here is what ends the loop in Run.
        if (psBlock->eType != CBTYPE_COND)
            return nullptr;
        int iTaken = -1;
        for (uint32_t u = 0; u < SLOT; u++) {
            if (!abRunning[u])
                continue;
            // Successor 0 is taken when the predicate is non-zero and successor 1 when it is zero.
            // The first running instance sets the direction, and a later one that differs raises
            // the exception, since a single block pointer cannot follow both paths.
            int iThis = Read(u, psBlock->u.sCond.sPredSrc) != 0 ? 0 : 1;
            if (iTaken >= 0 && iThis != iTaken)
                throw std::runtime_error("the instances disagree on a branch");
            iTaken = iThis;
        }
        return psBlock->asSuccs[iTaken].psDest;
    }

    std::vector<bool> abRunning;
    std::vector<InstEvaluator> aEval;
};

class SubgroupTest : public ConvertTest<QLU_SHADERTYPE_COMPUTE> {
protected:
    // Wraps one instruction in a main program that ends in a return and converts it. The status is
    // returned and not asserted, because the refusal tests expect a failure.
    UF_ERR ConvertInst(const UNIFLEX_INPUT_INST &sInst)
    {
        UfProgram p;
        p.Main();
        UNIFLEX_INPUT_INST &s = p.Add(sInst.eOpCode, sInst.sDest, {}, sInst.uPredicate);
        // Add was given no sources and no second destination, so both are copied across from the
        // prepared instruction before the return is appended.
        s.sDest2 = sInst.sDest2;
        memcpy(s.asSrc, sInst.asSrc, sizeof(s.asSrc));
        p.Add(UFOP_RET);
        return Convert(p);
    }
    // Gives the temporary that the conversion uses for a channel of an input register, so
    // InputTemp(2, 0) stands for r2.x and InputTemp(3, 2) for r3.z. Tests look the number up and
    // do not assume any numbering.
    uint32_t InputTemp(uint32_t uReg, uint32_t uChan)
    {
        uint32_t uNum = 0;
        Do([&] { uNum = GetInputTempRegNum(psState, uReg, uChan); });
        return uNum;
    }
    // Fetches the argument through which the converted program reads special register 14. The
    // tests load it with the instance's index before a run, which is how otherwise identical
    // instances tell themselves apart.
    ARG LaneArg()
    {
        ARG sLane;
        Do([&] {
            GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, 14, PROGRAM_MAIN,
                                       &sLane, false);
        });
        return sLane;
    }
    /* Runs the converted program on the running instances, r1.x of instance i being
     * auValue[i]. */
    void RunSlot(SlotRunner &sRunner, const std::vector<uint32_t> &auValue)
    {
        ARG sLane = LaneArg();
        // Stopped instances are loaded too, but Run never steps them, so their values can reach a
        // result only if the converted program fails to leave them out.
        for (uint32_t u = 0; u < SLOT; u++) {
            sRunner[u].Set(sLane.uType, sLane.uNumber, u);
            sRunner[u].SetTemp(InputTemp(1, 0), auValue[u]);
        }
        sRunner.Run(psState->psMainFirstFragment);
    }
};

// Sources are the value, the mode, the bit width and the cluster size. Mode 0 is a reduction, 1 an
// inclusive scan and 2 an exclusive scan. The reduction goes to r2.x in each mode; the scan result
// goes to r3.x, whose write mask is empty for mode 0.
UNIFLEX_INPUT_INST SubgroupArith(UFOP eOp, UF_REGFORMAT eFormat, uint32_t uMode, uint32_t uCluster,
                                 uint32_t uBitWidth = 32)
{
    UNIFLEX_INPUT_INST s =
        Inst(eOp, TD(2, "x", eFormat),
             {TS(1, "xxxx", eFormat), Imm(uMode), Imm(uBitWidth), Imm(uCluster)});
    s.sDest2 = TD(3, uMode == 0 ? "" : "x", eFormat);
    return s;
}

// One operation with its host model. uCluster 0 means the whole slot, and uIdentity must leave the
// other operand of pfnOp unchanged, since it stands in for stopped instances and starts each
// accumulation.
struct ArithCase {
    const char *pszName;
    UFOP eOp;
    UF_REGFORMAT eFormat;
    uint32_t uMode;
    uint32_t uCluster;
    uint32_t uIdentity;
    std::function<uint32_t(uint32_t, uint32_t)> pfnOp;
};

class SubgroupArithmetic : public SubgroupTest, public ::testing::WithParamInterface<ArithCase> {};

/* Every fifth instance does not run and so contributes the identity. */
TEST_P(SubgroupArithmetic, MatchesTheHostOverTheSlot)
{
    const ArithCase &c = GetParam();
    ASSERT_EQ(ConvertInst(SubgroupArith(c.eOp, c.eFormat, c.uMode, c.uCluster)), UF_OK)
        << f.alloc.printed;
    std::vector<bool> abRunning(SLOT);
    std::vector<uint32_t> auValue(SLOT);
    for (uint32_t u = 0; u < SLOT; u++) {
        abRunning[u] = u % 5 != 3;
        // The product wraps at 32 bits and the shift leaves 25, so the values are scattered but
        // small: the 103 running instances cannot overflow a 32-bit sum.
        auValue[u] = (u * 2654435761u) >> 7;
        if (c.eFormat == UF_REGFORMAT_F32) {
            // Gives multiples of 0.375 from -3.0 (u = 0) to 3.0 (u = 16). Their sums are exact in
            // a float, so the bitwise comparison below holds whatever order the converted program
            // adds in. The cast to int comes first because an unsigned subtraction would wrap.
            float fValue = (float)((int)(u % 17) - 8) * 0.375f;
            memcpy(&auValue[u], &fValue, 4);
        }
    }
    SlotRunner sRunner(psState, abRunning);
    try {
        RunSlot(sRunner, auValue);
    } catch (const std::exception &e) {
        FAIL() << e.what() << "\n" << Dump();
    }
    uint32_t uCluster = c.uCluster == 0 ? SLOT : c.uCluster;
    for (uint32_t u = 0; u < SLOT; u++) {
        if (!abRunning[u])
            continue;
        // Rounds down to the first instance of the cluster: instance 21 in clusters of 8 gives 21
        // / 8 * 8 = 16, so the loop covers 16 to 23.
        uint32_t uFirst = u / uCluster * uCluster;
        uint32_t uAcc = c.uIdentity, uPrefix = c.uIdentity;
        for (uint32_t k = uFirst; k < uFirst + uCluster; k++) {
            // The exclusive prefix is taken before instance u's own value is folded in, the
            // inclusive one after it. The first instance of a cluster therefore gets the bare
            // identity from an exclusive scan.
            if (k == u && c.uMode == 2)
                uPrefix = uAcc;
            uAcc = c.pfnOp(abRunning[k] ? auValue[k] : c.uIdentity, uAcc);
            if (k == u && c.uMode == 1)
                uPrefix = uAcc;
        }
        // The full cluster result is checked for scans as well, because r2.x must hold the
        // reduction next to the prefix in r3.x.
        EXPECT_EQ(sRunner[u].Temp(InputTemp(2, 0)), uAcc) << "instance " << u << "\n" << Dump();
        if (c.uMode != 0) {
            EXPECT_EQ(sRunner[u].Temp(InputTemp(3, 0)), uPrefix) << "instance " << u;
        }
    }
}

uint32_t Add(uint32_t a, uint32_t b)
{
    return a + b;
}
// Compares as signed, so 0xFFFFFFFF counts as -1 and is less than 0. That is why the identity of
// this case is 0x7FFFFFFF, the largest signed value.
uint32_t IMin(uint32_t a, uint32_t b)
{
    return (int32_t)a < (int32_t)b ? a : b;
}
uint32_t UMax(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}
uint32_t Xor(uint32_t a, uint32_t b)
{
    return a ^ b;
}
// The operands are float bit patterns held in integers, so the bits are copied into floats, added
// and copied back; a cast would convert the number instead.
uint32_t FAdd(uint32_t a, uint32_t b)
{
    float fa, fb;
    memcpy(&fa, &a, 4);
    memcpy(&fb, &b, 4);
    float f = fa + fb;
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// Cluster sizes of 0, 2, 8, 16 and 32 are mixed with the three modes. In pairs, instance 2 has
// only the stopped instance 3 beside it, so its maximum is its own value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubgroupArithmetic,
    ::testing::Values(
        ArithCase{"u32 add reduce", UFOP_SUBGROUP_ADD, UF_REGFORMAT_U32, 0, 0, 0, Add},
        ArithCase{"u32 add inclusive", UFOP_SUBGROUP_ADD, UF_REGFORMAT_U32, 1, 0, 0, Add},
        ArithCase{"u32 add exclusive", UFOP_SUBGROUP_ADD, UF_REGFORMAT_U32, 2, 0, 0, Add},
        ArithCase{"u32 add exclusive in clusters of 8", UFOP_SUBGROUP_ADD, UF_REGFORMAT_U32, 2, 8,
                  0, Add},
        ArithCase{"i32 min in clusters of 32", UFOP_SUBGROUP_MIN, UF_REGFORMAT_I32, 0, 32,
                  0x7FFFFFFFu, IMin},
        ArithCase{"u32 max inclusive in pairs", UFOP_SUBGROUP_MAX, UF_REGFORMAT_U32, 1, 2, 0, UMax},
        ArithCase{"xor reduce", UFOP_SUBGROUP_XOR, UF_REGFORMAT_U32, 0, 0, 0, Xor},
        ArithCase{"f32 add inclusive", UFOP_SUBGROUP_ADD, UF_REGFORMAT_F32, 1, 16, 0, FAdd}),
    CaseName());

/* A 64-bit sum carries from the low word into the high one. */
TEST_F(SubgroupTest, Add64ReductionCarriesIntoTheHighWord)
{
    // A 64-bit value takes two sources, low word then high word, which moves the mode, width and
    // cluster size along by one. The low half of the result goes to r2.x and the high half to
    // r3.x.
    UNIFLEX_INPUT_INST sInst = Inst(UFOP_SUBGROUP_ADD64, TD(2, "x", UF_REGFORMAT_U32),
                                    {TS(1, "xxxx", UF_REGFORMAT_U32),
                                     TS(1, "yyyy", UF_REGFORMAT_U32), Imm(0), Imm(64), Imm(0)});
    sInst.sDest2 = TD(3, "x", UF_REGFORMAT_U32);
    ASSERT_EQ(ConvertInst(sInst), UF_OK) << f.alloc.printed;
    std::vector<bool> abRunning(SLOT);
    std::vector<uint64_t> auValue(SLOT);
    uint64_t uSum = 0;
    for (uint32_t u = 0; u < SLOT; u++) {
        abRunning[u] = u % 7 != 2;
        // The low words lie close to 2^32, so carries come at once: instances 0 and 1 hold
        // 0xFFFFFFF0 and 0x1FFFFFFF1, whose sum 0x2FFFFFFE1 has a high word of 2 although the high
        // words alone add up to 1.
        auValue[u] = 0xFFFFFFF0ull + u * 0x100000001ull;
        if (abRunning[u])
            uSum += auValue[u];
    }
    SlotRunner sRunner(psState, abRunning);
    ARG sLane = LaneArg();
    for (uint32_t u = 0; u < SLOT; u++) {
        sRunner[u].Set(sLane.uType, sLane.uNumber, u);
        sRunner[u].SetTemp(InputTemp(1, 0), (uint32_t)auValue[u]);
        sRunner[u].SetTemp(InputTemp(1, 1), (uint32_t)(auValue[u] >> 32));
    }
    try {
        sRunner.Run(psState->psMainFirstFragment);
    } catch (const std::exception &e) {
        FAIL() << e.what() << "\n" << Dump();
    }
    // A reduction over the whole slot is the same in each running instance, so one is enough;
    // instance 10 runs because 10 % 7 is 3.
    EXPECT_EQ(sRunner[10].Temp(InputTemp(2, 0)), (uint32_t)uSum) << Dump();
    EXPECT_EQ(sRunner[10].Temp(InputTemp(3, 0)), (uint32_t)(uSum >> 32));
}

/* An accumulator in local memory: the location starts at the identity and every instance adds
 * its value with one atomic; an inclusive scan adds its own value to the old one. */
TEST_F(SubgroupTest, LocalAccumulatorTakesOneAtomicPerInstance)
{
    UNIFLEX_INPUT_INST sInst =
        Inst(UFOP_SUBGROUP_ADD, Dst(UFREG_TYPE_LOCAL, 1, "z", UF_REGFORMAT_U32),
             {TS(1, "xxxx", UF_REGFORMAT_U32), Imm(1), Imm(32), Imm(0)});
    sInst.sDest2 = TD(3, "z", UF_REGFORMAT_U32);
    ASSERT_EQ(ConvertInst(sInst), UF_OK) << f.alloc.printed;
    // This test inspects the converted instructions and does not run them. Exactly one write and
    // one atomic must be there, or the location would be set or added to more than once.
    std::vector<INST *> apsWrite = Insts(ILMWRITE), apsAtom = Insts(ILMATOM);
    ASSERT_EQ(apsWrite.size(), 1u) << Dump();
    ASSERT_EQ(apsAtom.size(), 1u) << Dump();
    EXPECT_EQ(apsAtom[0]->u.psLMAtom->uWord, (uint32_t)ATOMIC_OP_ADD);
    // Local registers have four words each, so r1.z is at word 4 * 1 + 2 = 6; the initialising
    // write must hit the same word.
    EXPECT_EQ(apsAtom[0]->asArg[0].uArrayOffset, 4u * 1 + 2);
    /* The location is set before the atomic, to 0. */
    EXPECT_EQ(apsWrite[0]->asDest[0].uArrayOffset, 4u * 1 + 2);
    INST *psInit = GetPrevInst(apsWrite[0]);
    ASSERT_NE(psInit, nullptr);
    EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psInit->asArg[0], 0)) << Dump();
    std::vector<INST *> apsAdd = Insts(IUADD32);
    ASSERT_EQ(apsAdd.size(), 1u) << Dump();
    // The single addition forms the inclusive result in r3.z from the value the atomic returns and
    // the instance's own.
    EXPECT_EQ(apsAdd[0]->asDest[0].uNumber, InputTemp(3, 2));
    EXPECT_TRUE(Insts(IBROADCAST_SAFE).empty()) << "no loop";
}

/* Ballot words go to the written channels in order: the second written channel holds instances
 * 32 to 63 wherever it is. */
TEST_F(SubgroupTest, BallotFillsTheWrittenChannelsInOrder)
{
    ASSERT_EQ(ConvertInst(Inst(UFOP_SUBGROUP_BALLOT, TD(2, "xz", UF_REGFORMAT_U32),
                               {TS(1, "xxxx", UF_REGFORMAT_U32)})),
              UF_OK)
        << f.alloc.printed;
    std::vector<bool> abRunning(SLOT);
    std::vector<uint32_t> auValue(SLOT);
    uint64_t uWant = 0;
    for (uint32_t u = 0; u < SLOT; u++) {
        abRunning[u] = u != 40;
        // The non-zero value is 7 and not 1, so the ballot has to test for non-zero and not copy a
        // bit. Every third instance votes, which makes the expected words 0x49249249 and
        // 0x92492492.
        auValue[u] = u % 3 == 0 ? 7 : 0;
        if (u < 64 && abRunning[u] && auValue[u] != 0)
            uWant |= (uint64_t)1 << u;
    }
    SlotRunner sRunner(psState, abRunning);
    try {
        RunSlot(sRunner, auValue);
    } catch (const std::exception &e) {
        FAIL() << e.what() << "\n" << Dump();
    }
    // Instance 5 votes zero itself, yet must see the votes of the others. The second word is read
    // from r2.z because y is not in the write mask.
    EXPECT_EQ(sRunner[5].Temp(InputTemp(2, 0)), (uint32_t)uWant) << Dump();
    EXPECT_EQ(sRunner[5].Temp(InputTemp(2, 2)), (uint32_t)(uWant >> 32));
}

TEST_F(SubgroupTest, BroadcastOfTheWholeSlotTakesTheNamedInstance)
{
    // Sources are the value, the instance to take it from and the cluster size, where 0 selects
    // the whole slot. Instance 77 holds 1000 + 77, which instance 3 must then read.
    ASSERT_EQ(ConvertInst(Inst(UFOP_SUBGROUP_BROADCAST, TD(2, "x", UF_REGFORMAT_U32),
                               {TS(1, "xxxx", UF_REGFORMAT_U32), Imm(77), Imm(0)})),
              UF_OK)
        << f.alloc.printed;
    std::vector<bool> abRunning(SLOT, true);
    std::vector<uint32_t> auValue(SLOT);
    for (uint32_t u = 0; u < SLOT; u++)
        auValue[u] = 1000 + u;
    SlotRunner sRunner(psState, abRunning);
    RunSlot(sRunner, auValue);
    EXPECT_EQ(sRunner[3].Temp(InputTemp(2, 0)), 1077u) << Dump();
}

TEST_F(SubgroupTest, BroadcastOfClusterOneIsAMove)
{
    ASSERT_EQ(ConvertInst(Inst(UFOP_SUBGROUP_BROADCAST, TD(2, "xy", UF_REGFORMAT_U32),
                               {TS(1), Imm(0), Imm(1)})),
              UF_OK)
        << f.alloc.printed;
    // In a cluster of one, each instance is its own source, so neither a broadcast nor the blocks
    // of a cluster loop may appear.
    EXPECT_TRUE(Insts(IBROADCAST).empty()) << Dump();
    EXPECT_EQ(psState->psMainFirstFragment->sCfg.uNumBlocks, 2u) << Dump();
}

TEST_F(SubgroupTest, ClusterBroadcastLoopsOverTheClusters)
{
    ASSERT_EQ(ConvertInst(Inst(UFOP_SUBGROUP_BROADCAST, TD(2, "x", UF_REGFORMAT_U32),
                               {TS(1), Imm(3), Imm(16)})),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsBroadcast = Insts(IBROADCAST);
    // A slot of 128 holds eight clusters of 16, yet only one broadcast may be emitted. It must sit
    // in a block that jumps on unconditionally, as the body of the loop does.
    ASSERT_EQ(apsBroadcast.size(), 1u) << Dump();
    EXPECT_EQ(apsBroadcast[0]->psBlock->eType, (uint32_t)CBTYPE_UNCOND) << "the cluster's body";
}

TEST_F(SubgroupTest, ShuffleModeOneIsHardwareModeFour)
{
    ASSERT_EQ(ConvertInst(Inst(UFOP_SUBGROUP_SHUFFLE, TD(2, "xy", UF_REGFORMAT_U32),
                               {TS(1), TS(0, "xxxx", UF_REGFORMAT_U32), Imm(1), Imm(32)})),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsShuffle = Insts(ISHUFFLE);
    // One shuffle is made for each written channel, two for xy. Mode 1 of the input becomes 4 in
    // the instruction word, while the cluster size of 32 is passed on unchanged.
    ASSERT_EQ(apsShuffle.size(), 2u) << Dump();
    for (INST *ps : apsShuffle) {
        EXPECT_EQ(ps->u.psWord->uWord, 4u);
        EXPECT_EQ(ps->asArg[2].uNumber, 32u);
    }
}

// An instruction that must not convert, with a piece of the message it has to print.
struct RefusalCase {
    const char *pszName;
    UNIFLEX_INPUT_INST sInst;
    const char *pszMessage;
};

class SubgroupRefusals : public SubgroupTest, public ::testing::WithParamInterface<RefusalCase> {};

// Both the status and the message are checked, since the status alone would also accept a refusal
// made for a different reason.
TEST_P(SubgroupRefusals, EndTheCompileWithTheirMessage)
{
    EXPECT_EQ(ConvertInst(GetParam().sInst), UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find(GetParam().pszMessage), std::string::npos) << f.alloc.printed;
}

// Takes the instruction by value, so the predicate is added to a copy that can be built inside the
// parameter list.
UNIFLEX_INPUT_INST Predicated(UNIFLEX_INPUT_INST s)
{
    s.uPredicate = PredXYZW(0);
    return s;
}

// Each case breaks a single rule, so that the intended check is the one that reports. Cluster 256
// is a power of two and fails only on its size, while 3 and 12 fit the slot and fail only as
// powers of two. The shuffle size cases use mode 3, which passes the mode check.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubgroupRefusals,
    ::testing::Values(
        RefusalCase{"broadcast cluster 3",
                    Inst(UFOP_SUBGROUP_BROADCAST, TD(2, "x"), {TS(1), Imm(0), Imm(3)}),
                    "UFOP_SUBGROUP_BROADCAST: src2 must be power-of-two"},
        RefusalCase{"broadcast cluster 256",
                    Inst(UFOP_SUBGROUP_BROADCAST, TD(2, "x"), {TS(1), Imm(0), Imm(256)}),
                    "UFOP_SUBGROUP_BROADCAST: src2 must be a factor of the slot size"},
        RefusalCase{"predicated broadcast",
                    Predicated(Inst(UFOP_SUBGROUP_BROADCAST, TD(2, "x"), {TS(1), Imm(0), Imm(0)})),
                    "UFOP_SUBGROUP_BROADCAST cannot be predicated"},
        RefusalCase{"shuffle mode 4",
                    Inst(UFOP_SUBGROUP_SHUFFLE, TD(2, "x"), {TS(1), TS(0), Imm(4), Imm(32)}),
                    "SUBGROUP_SHUFFLE: Bad src2 mode value (see UF_SUBGROUP_SHUFFLE_MODE)"},
        RefusalCase{"shuffle cluster 12",
                    Inst(UFOP_SUBGROUP_SHUFFLE, TD(2, "x"), {TS(1), TS(0), Imm(3), Imm(12)}),
                    "SUBGROUP_SHUFFLE: src3 SubgroupSize must be a power of two"},
        RefusalCase{"shuffle cluster 256",
                    Inst(UFOP_SUBGROUP_SHUFFLE, TD(2, "x"), {TS(1), TS(0), Imm(3), Imm(256)}),
                    "SUBGROUP_SHUFFLE: Too large src3 SubgroupSize value"},
        RefusalCase{"negated ballot", Inst(UFOP_SUBGROUP_BALLOT, TD(2, "x"), {Neg(TS(1))}),
                    "SUBGROUP_BALLOT: src0 cannot have any modifiers"},
        RefusalCase{"arith mode 3", SubgroupArith(UFOP_SUBGROUP_ADD, UF_REGFORMAT_U32, 3, 0),
                    "SUBGROUP_X: Bad src1 mode value (see UF_SUBGROUP_ARITH_MODE)"},
        RefusalCase{"arith cluster 12", SubgroupArith(UFOP_SUBGROUP_ADD, UF_REGFORMAT_U32, 0, 12),
                    "SUBGROUP_X: Bad src3 cluster-size (must be power of two)"},
        RefusalCase{"arith of doubles", SubgroupArith(UFOP_SUBGROUP_ADD, UF_REGFORMAT_F64, 0, 0),
                    "SUBGROUP_X: Unhandled source 0 format"}),
    CaseName());

} // namespace
