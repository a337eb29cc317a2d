/*
 * The atomic opcodes converted: the operation word each family ends in, the
 * checks of write masks and mutex numbers, the multicore bracket, the split
 * of a generic address between local and global memory and the null-address
 * skip of a range-checked texel atomic, run through the evaluator.
 */
#include <string>
#include <vector>

#include "case_name.h"
#include "convert_fixture.h"
#include "inst_eval.h"
#include "inst_mem.h"
#include "ir/insttab.h"

using namespace uf;

namespace {

// The base class depends on the template parameter, so inherited members such as Convert, Insts
// and psState have to be reached through this-> here. Only the compute shader type is instantiated
// in these tests.
template <uint32_t SHADER_TYPE> class AtomicConvertBase : public ConvertTest<SHADER_TYPE> {
protected:
    // Converts a main program holding the one instruction under test and a RET, so the tests can
    // expect exact instruction counts. The flags and predicate are set through the reference
    // before the next Add, so it is not used once the program has grown.
    UF_ERR ConvertOne(UFOP eOp, UNIFLEX_REGISTER sDest,
                      std::initializer_list<UNIFLEX_REGISTER> asSrcs, uint32_t uFlags = 0,
                      uint32_t uPredicate = UF_PRED_NONE)
    {
        UfProgram p;
        p.Main();
        UNIFLEX_INPUT_INST &s = p.Add(eOp, sDest, asSrcs);
        s.uFlags = uFlags;
        s.uPredicate = uPredicate;
        p.Add(UFOP_RET);
        return this->Convert(p);
    }
    // Asks the converter's own mapping which temporary stands for a channel of an input register,
    // so expectations don't hard-code numbers. Channels count from x as 0, so r3.y is InputTemp(3,
    // 1). The number leaves the lambda through the captured variable.
    uint32_t InputTemp(uint32_t uReg, uint32_t uChan)
    {
        uint32_t uNum = 0;
        this->Do([&] { uNum = GetInputTempRegNum(this->psState, uReg, uChan); });
        return uNum;
    }
    /* The operation word of every atomic of the main program, in block order. */
    std::vector<uint32_t> Operations()
    {
        // The list is grouped by opcode: words of ILMATOM first, then IMEMATOM, then IOPCODE_216.
        // Local atomics keep their word in psLMAtom, the other two in psMemAtomic, so the opcode
        // decides which member of u may be read.
        std::vector<uint32_t> v;
        for (uint32_t eOpcode : {ILMATOM, IMEMATOM, IOPCODE_216})
            for (INST *ps : this->Insts(eOpcode))
                v.push_back(eOpcode == ILMATOM ? ps->u.psLMAtom->uWord
                                               : ps->u.psMemAtomic->eOperation);
        return v;
    }
};

class AtomicConvertTest : public AtomicConvertBase<QLU_SHADERTYPE_COMPUTE> {};

// A local memory operand whose swizzle picks the channel within the register. The tests below
// expect an array offset of 4 * register + channel from it.
UNIFLEX_REGISTER Local(uint32_t uNum, UF_REGFORMAT eFormat, const char *pszSwiz = "xxxx")
{
    return Src(UFREG_TYPE_LOCAL, uNum, pszSwiz, eFormat);
}

// One opcode and format with the instruction expected from it. The format matters as well as the
// opcode: UFOP_ATOM_MIN gives ATOMIC_OP_UMIN for U32 data but ATOMIC_OP_IMIN for I32.
struct OperationCase {
    const char *pszName;
    UFOP eOp;
    UF_REGFORMAT eFormat;
    uint32_t eOpcode;    /* the instruction it becomes */
    uint32_t eOperation; /* its operation word */
    bool bResult;        /* the old value is written */
};

class AtomicOperations : public AtomicConvertTest,
                         public ::testing::WithParamInterface<OperationCase> {};

/* Local atomics take the local operand in source 0 and the data in source 1; memory atomics
 * the address in sources 0 and 1 and the data in source 2. */
TEST_P(AtomicOperations, BecomeTheirInstructionAndOperation)
{
    const OperationCase &c = GetParam();
    // The operand layout is picked from the expected instruction, so a wrong eOpcode in a case
    // also feeds the converter the wrong kind of sources.
    bool bLocal = c.eOpcode == ILMATOM;
    bool bCmpXchg = c.eOperation == ATOMIC_OP_CMPXCHG;
    UNIFLEX_REGISTER sData = TS(2, "xyzw", c.eFormat);
    UF_ERR eResult;
    // A local compare-exchange takes the compare value from r2 and the new value from r3; the
    // other local operations take r2 alone. Memory atomics are given r3 as a fourth source in each
    // case, though none of the cases below is a memory compare-exchange. The 64-bit ones write xy,
    // since their result fills two channels.
    if (bLocal)
        eResult = bCmpXchg ? ConvertOne(c.eOp, TD(1, "y", c.eFormat),
                                        {Local(0, c.eFormat), sData, TS(3, "xyzw", c.eFormat)})
                           : ConvertOne(c.eOp, TD(1, "y", c.eFormat), {Local(0, c.eFormat), sData});
    else
        eResult = ConvertOne(c.eOp, TD(1, c.eOpcode == IOPCODE_216 ? "xy" : "y", c.eFormat),
                             {TS(0, "xxxx", UF_REGFORMAT_U32), TS(0, "yyyy", UF_REGFORMAT_U32),
                              sData, TS(3, "xyzw", c.eFormat)});
    ASSERT_EQ(eResult, UF_OK) << f.alloc.printed;
    std::vector<INST *> apsAtom = Insts(c.eOpcode);
    ASSERT_EQ(apsAtom.size(), 1u) << Dump();
    INST *ps = apsAtom[0];
    // Operations gathers all three atomic opcodes, so a list of one also shows that no second
    // atomic of another kind was emitted beside the expected one.
    EXPECT_EQ(Operations(), std::vector<uint32_t>{c.eOperation}) << Dump();
    // Destination 0 of a local atomic is the memory operand itself, which moves the old value to
    // destination 1. Memory atomics return it in destination 0.
    uint32_t uResultDest = bLocal ? 1u : 0u;
    // The 32-bit cases write channel y, so a conversion that ignored the write mask and used x
    // would fail here. The 64-bit result is looked up by its first channel, x.
    if (c.bResult)
        EXPECT_EQ(ps->asDest[uResultDest].uNumber, InputTemp(1, c.eOpcode == IOPCODE_216 ? 0 : 1))
            << Dump();
    else
        EXPECT_EQ(ps->asDest[uResultDest].uType, (uint32_t)QLU_REGTYPE_UNUSEDDEST) << Dump();
    if (bLocal) {
        EXPECT_EQ(ps->asArg[0].uType, (uint32_t)QLU_REGTYPE_REGARRAY);
        // The atomic both reads and writes its word, so the operand appears as source and as
        // destination and the two must name the same offset.
        EXPECT_EQ(ps->asDest[0].uArrayOffset, ps->asArg[0].uArrayOffset);
        // The converted compare-exchange reverses the input order: the new value from r3 lands in
        // argument 2 and the compare value from r2 in argument 3. Other operations put r2 in
        // argument 2 and leave argument 3 unused.
        EXPECT_EQ(ps->asArg[2].uNumber, InputTemp(bCmpXchg ? 3 : 2, 0)) << Dump();
        if (bCmpXchg)
            EXPECT_EQ(ps->asArg[3].uNumber, InputTemp(2, 0)) << "the compare value comes first";
        else
            EXPECT_EQ(ps->asArg[3].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicOperations,
    ::testing::Values(
        OperationCase{"atom add", UFOP_ATOM_ADD, UF_REGFORMAT_U32, ILMATOM, ATOMIC_OP_ADD, true},
        OperationCase{"atom umin", UFOP_ATOM_MIN, UF_REGFORMAT_U32, ILMATOM, ATOMIC_OP_UMIN, true},
        OperationCase{"atom imin", UFOP_ATOM_MIN, UF_REGFORMAT_I32, ILMATOM, ATOMIC_OP_IMIN, true},
        OperationCase{"atom imax", UFOP_ATOM_MAX, UF_REGFORMAT_I32, ILMATOM, ATOMIC_OP_IMAX, true},
        OperationCase{"atom and, no result", UFOP_ATOM_ANDNR, UF_REGFORMAT_U32, ILMATOM,
                      ATOMIC_OP_AND, false},
        OperationCase{"atom xor, no result", UFOP_ATOM_XORNR, UF_REGFORMAT_U32, ILMATOM,
                      ATOMIC_OP_XOR, false},
        OperationCase{"atom cmpxchg", UFOP_ATOM_CMPXCHG, UF_REGFORMAT_U32, ILMATOM,
                      ATOMIC_OP_CMPXCHG, true},
        OperationCase{"mem add", UFOP_MEM_ADD, UF_REGFORMAT_I32, IMEMATOM, ATOMIC_OP_ADD, true},
        OperationCase{"mem xchg", UFOP_MEM_XCHG, UF_REGFORMAT_U32, IMEMATOM, ATOMIC_OP_XCHG, true},
        OperationCase{"mem umax 64", UFOP_MEM_MAX64, UF_REGFORMAT_U32, IOPCODE_216, ATOMIC_OP_UMAX,
                      true},
        OperationCase{"mem or 64", UFOP_MEM_OR64, UF_REGFORMAT_U32, IOPCODE_216, ATOMIC_OP_OR,
                      true}),
    CaseName());

// An instruction the converter must refuse. The UF_ERR_INTERNAL cases expect the text of a failed
// condition, the UF_ERR_GENERIC ones a message about the write mask.
struct RefusalCase {
    const char *pszName;
    UFOP eOp;
    UF_REGFORMAT eFormat;
    const char *pszMask;
    UF_ERR eError;
    const char *pszMessage;
};

class AtomicRefusals : public AtomicConvertTest,
                       public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AtomicRefusals, EndTheCompileWithTheirMessage)
{
    const RefusalCase &c = GetParam();
    // This depends on the order of the opcode enumeration: whatever lies from UFOP_ATOM_ADD to
    // UFOP_ATOM_CMPXCHG gets a local operand, and the rest get a two-word address. A local opcode
    // tested here from outside that range would receive the wrong sources.
    bool bLocal = c.eOp >= UFOP_ATOM_ADD && c.eOp <= UFOP_ATOM_CMPXCHG;
    UNIFLEX_REGISTER sData = TS(2, "xyzw", c.eFormat);
    UF_ERR eResult =
        bLocal ? ConvertOne(c.eOp, TD(1, c.pszMask, c.eFormat), {Local(0, c.eFormat), sData})
               : ConvertOne(c.eOp, TD(1, c.pszMask, c.eFormat),
                            {TS(0, "xxxx", UF_REGFORMAT_U32), TS(0, "yyyy", UF_REGFORMAT_U32),
                             sData, TS(3)});
    EXPECT_EQ(eResult, c.eError);
    // The message is searched for as a substring, so text printed around it doesn't matter, but
    // the wording and spelling must match the converter's exactly.
    EXPECT_NE(f.alloc.printed.find(c.pszMessage), std::string::npos) << f.alloc.printed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicRefusals,
    ::testing::Values(
        RefusalCase{"float min", UFOP_ATOM_MIN, UF_REGFORMAT_F32, "x", UF_ERR_INTERNAL,
                    "eDataFmt == UF_REGFORMAT_I32"},
        RefusalCase{"64-bit to x", UFOP_MEM_ADD64, UF_REGFORMAT_U32, "x", UF_ERR_GENERIC,
                    "dest write-mask must have only X/Y companents for 64-bit atomic"},
        RefusalCase{"32-bit to xy", UFOP_MEM_ADD, UF_REGFORMAT_U32, "xy", UF_ERR_GENERIC,
                    "dest write-mask must have one component for 32-bit atomic"},
        RefusalCase{"local to xy", UFOP_ATOM_OR, UF_REGFORMAT_U32, "xy", UF_ERR_GENERIC,
                    "UF_ATOM_X dest write-mask must have one component"},
        RefusalCase{"float add", UFOP_MEM_ADD, UF_REGFORMAT_F32, "x", UF_ERR_INTERNAL,
                    "eDataFmt == UF_REGFORMAT_I32 || eDataFmt == UF_REGFORMAT_U32"}),
    CaseName());

// Together with the next test this pins the limit: 15 passes the check against KVT_QLU_MUTEX_COUNT
// and 16 does not.
TEST_F(AtomicConvertTest, MutexFifteenIsTheLastThereIs)
{
    ASSERT_EQ(ConvertOne(UFOP_LOCK, TD(0, ""), {Imm(15)}), UF_OK) << f.alloc.printed;
    std::vector<INST *> apsLock = Insts(IMUTEX_LOCK);
    ASSERT_EQ(apsLock.size(), 1u) << Dump();
    EXPECT_EQ(apsLock[0]->asArg[0].uNumber, 15u);
    EXPECT_EQ(apsLock[0]->u.psFlag->bFlag, 1u) << "the local lock is flagged";
}

TEST_F(AtomicConvertTest, MutexSixteenIsAnInternalError)
{
    EXPECT_EQ(ConvertOne(UFOP_RELEASE, TD(0, ""), {Imm(16)}), UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("psInst->asSrc[0].uNum < KVT_QLU_MUTEX_COUNT"),
              std::string::npos)
        << f.alloc.printed;
}

// Local and global forms share the mutex opcodes and differ in bFlag: 1 for the local lock above,
// 0 for this global release.
TEST_F(AtomicConvertTest, GlobalReleaseIsUnflagged)
{
    ASSERT_EQ(ConvertOne(UFOP_RELEASE_GLOBAL, TD(0, ""), {Imm(3)}), UF_OK) << f.alloc.printed;
    std::vector<INST *> apsRelease = Insts(IMUTEX_RELEASE);
    ASSERT_EQ(apsRelease.size(), 1u) << Dump();
    EXPECT_EQ(apsRelease[0]->u.psFlag->bFlag, 0u);
}

TEST_F(AtomicConvertTest, MulticoreAtomicsRunUnderMutexZero)
{
    // The flag must be set before ConvertOne, because the lock and release are added during
    // conversion.
    psState->uCompilerFlags |= UF_MULTICORE_ATOMICS;
    ASSERT_EQ(ConvertOne(UFOP_MEM_ADD, TD(1, "x", UF_REGFORMAT_U32),
                         {TS(0, "xxxx", UF_REGFORMAT_U32), TS(0, "yyyy", UF_REGFORMAT_U32),
                          TS(2, "xyzw", UF_REGFORMAT_U32)}),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsLock = Insts(IMUTEX_LOCK), apsRelease = Insts(IMUTEX_RELEASE);
    ASSERT_EQ(apsLock.size(), 1u) << Dump();
    ASSERT_EQ(apsRelease.size(), 1u) << Dump();
    EXPECT_EQ(apsLock[0]->asArg[0].uNumber, 0u);
    std::vector<INST *> apsAtom = Insts(IMEMATOM);
    ASSERT_EQ(apsAtom.size(), 1u);
    /* Lock, atomic and release share a block, in that order. */
    ASSERT_EQ(apsLock[0]->psBlock, apsAtom[0]->psBlock);
    ASSERT_EQ(apsRelease[0]->psBlock, apsAtom[0]->psBlock);
    // The walk starts at the lock, so a release placed before it is never reached and bOrdered
    // stays false. A release met before the atomic also leaves it false, because bAtomSeen is not
    // yet set. Only lock, atomic, release gives true.
    bool bAtomSeen = false, bOrdered = false;
    for (INST *ps = apsLock[0]; ps != nullptr; ps = GetNextInst(ps)) {
        bAtomSeen |= ps == apsAtom[0];
        if (ps == apsRelease[0])
            bOrdered = bAtomSeen;
    }
    EXPECT_TRUE(bOrdered) << Dump();
}

TEST_F(AtomicConvertTest, BarrierIncrementsItsWordAndOrdersEveryBuffer)
{
    ASSERT_EQ(ConvertOne(UFOP_BARRIER, TD(0, ""), {Local(1, UF_REGFORMAT_U32, "zzzz")}), UF_OK)
        << f.alloc.printed;
    // The barrier has an opcode of its own, so looking for ILMATOM would not find it.
    std::vector<INST *> apsBarrier = Insts(ILMATOM_BARRIER);
    ASSERT_EQ(apsBarrier.size(), 1u) << Dump();
    INST *ps = apsBarrier[0];
    EXPECT_EQ(ps->u.psLMAtom->uWord, (uint32_t)ATOMIC_OP_INC_BARRIER);
    EXPECT_EQ(ps->u.psLMAtom->bFlag, 1u);
    EXPECT_EQ(ps->asArg[0].uArrayOffset, 4u * 1 + 2) << "register 1, channel z";
    EXPECT_EQ(ps->asDest[1].uType, (uint32_t)QLU_REGTYPE_UNUSEDDEST);
    const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, ps);
    ASSERT_NE(psDeps, nullptr);
    // The barrier must carry three memory dependencies; losing one would fail here even if the
    // operation word stayed right.
    EXPECT_EQ(psDeps->uCount, 3u);
}

// The store names local memory as its destination, so the write mask picks the word: register 2,
// channel w is offset 4 * 2 + 3 = 11. It becomes an exchange whose old value goes to an unused
// destination.
TEST_F(AtomicConvertTest, AtomStoreExchangesTheWrittenChannel)
{
    ASSERT_EQ(ConvertOne(UFOP_ATOM_STORE, Dst(UFREG_TYPE_LOCAL, 2, "w", UF_REGFORMAT_U32),
                         {TS(3, "yyyy", UF_REGFORMAT_U32)}),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsAtom = Insts(ILMATOM);
    ASSERT_EQ(apsAtom.size(), 1u) << Dump();
    EXPECT_EQ(apsAtom[0]->u.psLMAtom->uWord, (uint32_t)ATOMIC_OP_XCHG);
    EXPECT_EQ(apsAtom[0]->asArg[0].uArrayOffset, 4u * 2 + 3);
    EXPECT_EQ(apsAtom[0]->asArg[2].uNumber, InputTemp(3, 1));
    EXPECT_EQ(apsAtom[0]->asDest[1].uType, (uint32_t)QLU_REGTYPE_UNUSEDDEST);
}

/* The high word's bits 16-17 choose the memory: 2 is local memory, indexed by the low word
 * without those bits; anything else is global memory at the address without them. */
TEST_F(AtomicConvertTest, GenericAddressAtomicTakesTheLocalOrTheGlobalSide)
{
    // The high word, r0.y, is source 0 here and the low word, r0.x, is source 1, the reverse of
    // the texel atomic below.
    ASSERT_EQ(ConvertOne(UFOP_ATOM_FLAT_ADD, TD(1, "z", UF_REGFORMAT_U32),
                         {TS(0, "yyyy", UF_REGFORMAT_U32), TS(0, "xxxx", UF_REGFORMAT_U32),
                          TS(2, "xxxx", UF_REGFORMAT_U32)}),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsLocal = Insts(ILMATOM), apsGlobal = Insts(IMEMATOM);
    // Both atomics exist in the converted program, because the memory is known only when the
    // address is; the branch decides which one runs.
    ASSERT_EQ(apsLocal.size(), 1u) << Dump();
    ASSERT_EQ(apsGlobal.size(), 1u) << Dump();
    EXPECT_EQ(apsLocal[0]->asArg[0].uType, (uint32_t)QLU_REGTYPE_LOCAL_MEM);
    EXPECT_EQ(apsLocal[0]->u.psLMAtom->bFlag, 1u);
    for (bool bLocal : {true, false}) {
        InstEvaluator sEval(psState);
        // With high word 0x000200AB bits 16-17 are 2, so the local side is taken and the low word
        // 0x00034010 loses those bits to become 0x00004010. With 0x000100AB they are 1, so the
        // global side keeps the low word whole and clears the bits from the high word, leaving
        // 0x000000AB.
        sEval.SetTemp(InputTemp(0, 0), 0x00034010u);
        sEval.SetTemp(InputTemp(0, 1), bLocal ? 0x000200ABu : 0x000100ABu);
        /* Run the blocks up to either atomic and read the address it was given. */
        CODEBLOCK *psBlock = psState->psMainFirstFragment->sCfg.psEntry;
        sEval.RunBlock(psBlock);
        ASSERT_EQ(psBlock->eType, (uint32_t)CBTYPE_COND) << Dump();
        bool bTaken = sEval.Pred(psBlock->u.sCond.sPredSrc.uNumber);
        // Successor 0 is followed when the predicate is true and successor 1 when it is false, so
        // the test accepts either sense of the comparison. Only the entry block has been run, so
        // the address read below must already be computed there.
        CODEBLOCK *psSide = psBlock->asSuccs[bTaken ? 0 : 1].psDest;
        if (bLocal) {
            ASSERT_EQ(psSide, apsLocal[0]->psBlock) << Dump();
            EXPECT_EQ(sEval.Temp(apsLocal[0]->asArg[1].uNumber), 0x00004010u);
        } else {
            ASSERT_EQ(psSide, apsGlobal[0]->psBlock) << Dump();
            EXPECT_EQ(sEval.Temp(apsGlobal[0]->asArg[0].uNumber), 0x00034010u);
            EXPECT_EQ(sEval.Temp(apsGlobal[0]->asArg[1].uNumber), 0x000000ABu);
        }
    }
}

/* With range checking a texel atomic at address 0 is skipped; any other address runs it. */
TEST_F(AtomicConvertTest, RangeCheckedTexelAtomicSkipsANullAddress)
{
    // Range checking is requested by a bit in the instruction's own flags, unlike the multicore
    // bracket, which is a compiler flag.
    const uint32_t RANGE_CHECK = 1u << 25;
    ASSERT_EQ(ConvertOne(UFOP_TEXEL_ATOMIC_XOR, TD(1, "x", UF_REGFORMAT_U32),
                         {TS(0, "xxxx", UF_REGFORMAT_U32), TS(0, "yyyy", UF_REGFORMAT_U32),
                          TS(2, "xxxx", UF_REGFORMAT_U32)},
                         RANGE_CHECK),
              UF_OK)
        << f.alloc.printed;
    std::vector<INST *> apsAtom = Insts(IMEMATOM);
    ASSERT_EQ(apsAtom.size(), 1u) << Dump();
    // Two of the addresses have one zero half each, so a null test that looked at only the low or
    // only the high word would skip an atomic that has to run.
    struct {
        uint32_t uLow, uHigh;
        bool bRuns;
    } asAddress[] = {{0, 0, false}, {0, 1, true}, {4, 0, true}};
    for (const auto &a : asAddress) {
        InstEvaluator sEval(psState);
        sEval.SetTemp(InputTemp(0, 0), a.uLow);
        sEval.SetTemp(InputTemp(0, 1), a.uHigh);
        CODEBLOCK *psBlock = psState->psMainFirstFragment->sCfg.psEntry;
        sEval.RunBlock(psBlock);
        ASSERT_EQ(psBlock->eType, (uint32_t)CBTYPE_COND) << Dump();
        bool bPred = sEval.Pred(psBlock->u.sCond.sPredSrc.uNumber);
        CODEBLOCK *psNext = psBlock->asSuccs[bPred ? 0 : 1].psDest;
        // The skipped case only requires that the successor is not the atomic's block. EXPECT
        // rather than ASSERT lets the remaining addresses be tried after a mismatch.
        EXPECT_EQ(psNext == apsAtom[0]->psBlock, a.bRuns) << a.uLow << ":" << a.uHigh << "\n"
                                                          << Dump();
    }
}

} // namespace
