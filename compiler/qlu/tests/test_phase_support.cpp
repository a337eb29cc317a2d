/* Support routines of the later phases: order, predicates, source walks, constants and memory
 * offsets. */
#include <cstdlib>

#include "cfg/dominators.h"
#include "cfg_fixture.h"
#include "inst_mem.h"
#include "inst_srcmod.h"
#include "instsupport.h"
#include "ir/instemit.h"
#include "ir_fixture.h"
#include "opt/reggroup.h"

namespace {

using PhaseSupportTest = IrTest;

// Order is defined only between instructions of the same block. InstIsBefore is strict, so an
// instruction is not before itself, while InstIsBeforeOrSame accepts that case.
TEST_F(PhaseSupportTest, InstructionOrderNeedsOneBlock)
{
    INST *psA = Place(IMOV);
    INST *psB = Place(IMOV);
    CODEBLOCK *psOther = nullptr;
    Do([&] { psOther = AllocateBlock(psState, &psFunc->sCfg); });
    INST *psC = Place(IMOV, psOther);
    EXPECT_TRUE(InstIsBefore(psState, psA, psB));
    EXPECT_FALSE(InstIsBefore(psState, psB, psA));
    EXPECT_FALSE(InstIsBefore(psState, psA, psA));
    EXPECT_TRUE(InstIsBeforeOrSame(psState, psA, psA));
    // Asking across blocks is an internal error and not a plain "no", so callers have to compare
    // the blocks first.
    ExpectInternalError([&] { InstIsBefore(psState, psA, psC); },
                        "psEarlierInst->psBlock == psLaterInst->psBlock");
}

// Filter callback for the source walk. It logs each register it is offered as type * 100 + number,
// then turns down immediates only; predicates and other types pass. The encoding stays readable as
// long as the numbers are below 100.
bool AcceptTemps(COMPILER_STATE *, const INST *, const ARG *psArg, void *pvData)
{
    static_cast<std::vector<uint32_t> *>(pvData)->push_back(psArg->uType * 100 + psArg->uNumber);
    return psArg->uType != QLU_REGTYPE_IMMEDIATE;
}

TEST_F(PhaseSupportTest, SourceRegistersAndEffectivePredicates)
{
    INST *psInst = Place(IFADD);
    std::vector<uint32_t> auSeen, auAccepted;
    Do([&] {
        SetSrc(psState, psInst, 0, QLU_REGTYPE_TEMP, 3);
        SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, 7);
        SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, 4);
        // A predicate matters only when there is an old value to keep if it fails. The three
        // checks go from no predicate, to a predicate alone, to a predicate with an old
        // destination, and only the last counts as effective.
        EXPECT_FALSE(IsEffectivePredicate(psInst));
        ARG sPred = Reg(QLU_REGTYPE_PREDICATE, 2);
        SetInstPredicate(psState, psInst, &sPred, true);
        EXPECT_FALSE(IsEffectivePredicate(psInst));
        ARG sOld = Reg(QLU_REGTYPE_TEMP, 5);
        SetOldDest(psState, psInst, 0, &sOld);
        EXPECT_TRUE(IsEffectivePredicate(psInst));

        // The walk starts at position 0 with no current register; the callback and its data
        // pointer come first.
        INST_SOURCE_REG_ITERATOR sIter{AcceptTemps, &auSeen, 0, nullptr};
        // A register the callback turns down is skipped and does not end the walk: after the
        // immediate in source 1 the old destination and the predicate are still delivered.
        while (NextInstSourceReg(psState, psInst, &sIter))
            auAccepted.push_back(sIter.psCurrent->uType * 100 + sIter.psCurrent->uNumber);
    });
    // The order is sources, then old destination, then predicate. 1307 is immediate 7 (type 13)
    // and 1402 is predicate 2 (type 14), while temporaries have type 0, so 3 and 5 stand as they
    // are. Destination temporary 4 does not appear because it is written, not read.
    EXPECT_EQ(auSeen, (std::vector<uint32_t>{3, 1307, 5, 1402}));
    EXPECT_EQ(auAccepted, (std::vector<uint32_t>{3, 5, 1402}));
}

TEST_F(PhaseSupportTest, DestinationCopiesAndImmediateForms)
{
    INST *psFrom = Place(IFADD);
    INST *psTo = Place(IMOV);
    Do([&] {
        // The copied destination is number 1, so the test can tell "copy the chosen one" from
        // "copy the first". It must arrive as destination 0 of the move.
        SetDestCount(psState, psFrom, 2);
        SetDest(psState, psFrom, 1, QLU_REGTYPE_TEMP, 9);
        ARG sOld = Reg(QLU_REGTYPE_TEMP, 8);
        SetOldDest(psState, psFrom, 1, &sOld);
        ARG sPred = Reg(QLU_REGTYPE_PREDICATE, 1);
        SetInstPredicate(psState, psFrom, &sPred, true);
        CopyOneDestAndPredicate(psState, psTo, psFrom, 1);
        ARG sSrc = Reg(QLU_REGTYPE_TEMP, 2);
        // Changes the opcode after the copy. The checks below therefore also show that the
        // destination, its old value and the predicate survive the switch from IMOV to IAND.
        SetOpcodeWithSrcAndImmediate(psState, psTo, IAND, &sSrc, 0xFF);
    });
    EXPECT_EQ(psTo->asDest[0].uNumber, 9U);
    ASSERT_NE(psTo->apsOldDest[0], nullptr);
    EXPECT_EQ(psTo->apsOldDest[0]->uNumber, 8U);
    EXPECT_TRUE(EqualPredicates(psTo, psFrom));
    EXPECT_EQ(psTo->eOpcode, (uint32_t)IAND);
    EXPECT_EQ(psTo->asArg[0].uNumber, 2U);
    EXPECT_EQ(psTo->asArg[1].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(psTo->asArg[1].uNumber, 0xFFU);
}

TEST_F(PhaseSupportTest, HalfConstantsBecomeFloatBits)
{
    // Normal numbers are rebiased: 0x3C00 has exponent 15, and 15 - 15 + 127 = 127 gives
    // 0x3F800000. Denormals must be normalised: 0x0001 is 2^-24, so the exponent becomes 103 and
    // the result 0x33800000. Infinities keep their sign, and the NaN 0x7E01 keeps its mantissa,
    // shifted up by 13 bits.
    struct {
        uint32_t uHalf, uFloat;
    } asCases[] = {
        {0x3C00, 0x3F800000}, {0x7C00, 0x7F800000}, {0xFC00, 0xFF800000},
        {0x7E01, 0x7FC02000}, {0x0001, 0x33800000}, {0x8000, 0x80000000},
        {0x0000, 0x00000000}, {0x0200, 0x38000000}, {0xC000, 0xC0000000},
    };
    for (const auto &sCase : asCases)
        EXPECT_EQ(HalfBitsToFloatBits(sCase.uHalf), sCase.uFloat) << std::hex << sCase.uHalf;
    // The halves of this word differ, 0x3C00 above and 0 below, so reading the wrong one shows up
    // as zero instead of 1.0.
    ARG sImm = Reg(QLU_REGTYPE_IMMEDIATE, 0x3C000000);
    ARG sTemp = Reg(QLU_REGTYPE_TEMP, 1);
    uint32_t uBits = 0;
    Do([&] {
        // Read as a half constant, component 1 selects the upper 16 bits, and 0x3C00 is widened to
        // 0x3F800000.
        EXPECT_TRUE(GetArgConstAsF32(psState, &sImm, true, 1, &uBits));
        EXPECT_EQ(uBits, 0x3F800000U);
        // Read as a full constant, the same word comes back unchanged.
        EXPECT_TRUE(GetArgConstAsF32(psState, &sImm, false, 0, &uBits));
        EXPECT_EQ(uBits, 0x3C000000U);
        // A temporary has no constant value, so the call reports failure and the output is not to
        // be used.
        EXPECT_FALSE(GetArgConstAsF32(psState, &sTemp, false, 0, &uBits));
    });
}

TEST_F(PhaseSupportTest, DefinitionsOffsetsAndFloatOpcodes)
{
    INST *psLoad = nullptr;
    INST *psStore = nullptr;
    Do([&] {
        psLoad = CreateMemoryInst(psState, nullptr, ILD);
        AppendInst(psState, psBlock, psLoad);
        psStore = CreateMemoryInst(psState, nullptr, IST);
        AppendInst(psState, psBlock, psStore);
        // The offset of a store is source 4, while for a load it is source 2, as set below. Code
        // that reads offsets has to go by the opcode.
        SetSrc(psState, psStore, 4, QLU_REGTYPE_IMMEDIATE, 64);
    });
    uint32_t uOffset = 0;
    Do([&] {
        ARG sTemp = MakeNewTempArg(psState);
        SetSrcFromArg(psState, psLoad, 2, &sTemp);
        // An offset held in a register is not static, so the answer is false; only the store's
        // immediate gives a value.
        EXPECT_FALSE(GetMemAccessStaticOffset(psState, psLoad, &uOffset));
        EXPECT_TRUE(GetMemAccessStaticOffset(psState, psStore, &uOffset));
    });
    EXPECT_EQ(uOffset, 64U);

    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM; /* definitions are recorded on the chains */
    ARG sT = Temp();
    INST *psFirst = Place(IMOV);
    INST *psDef = Place(IMOV);
    INST *psLast = Place(IMOV);
    Do([&] { SetDestFromArg(psState, psDef, 0, &sT); });
    // The block is passed by address, so it needs a variable of its own. It starts as the block
    // that holds the definition.
    CODEBLOCK *psIn = psBlock;
    Do([&] {
        // The result is whichever comes later in the block, the definition of sT or the given
        // instruction. psFirst precedes the definition, so the definition wins; psLast follows it,
        // so psLast is returned; with no instruction given, the definition is the answer.
        EXPECT_EQ(LaterDefInstInBlock(psState, &psIn, &sT, psFirst), psDef);
        EXPECT_EQ(LaterDefInstInBlock(psState, &psIn, &sT, psLast), psLast);
        EXPECT_EQ(LaterDefInstInBlock(psState, &psIn, &sT, nullptr), psDef);
    });
    for (uint32_t eOpcode : {IFMOV, IFADD, IFMUL, IFMAD, IFMIN, IFMAX, IFCEIL, IFROUND})
        EXPECT_TRUE(IsSimpleFloatOpcode(eOpcode)) << eOpcode;
    // A plain IMOV is refused although IFMOV is accepted, so the test is on the opcode and not on
    // the instruction being a move.
    EXPECT_FALSE(IsSimpleFloatOpcode(IMOV));
}

TEST_F(PhaseSupportTest, EmitsWithSourcesAndMeasuresGroupDistances)
{
    INST *psLast = Place(IMOV);
    ARG asSrcs[2] = {Reg(QLU_REGTYPE_TEMP, 1), Reg(QLU_REGTYPE_IMMEDIATE, 3)};
    ARG sDest = Reg(QLU_REGTYPE_TEMP, 2);
    INST *psInst = nullptr;
    Do([&] {
        // The new instruction must land directly before psLast. IAND takes this temporary and this
        // immediate as they are, so both sources should come through unchanged.
        psInst =
            EmitInstWithLegalSources(psState, psBlock, psLast, psLast, IAND, &sDest, 2, asSrcs);
    });
    EXPECT_EQ(GetNextInst(psInst), psLast);
    EXPECT_EQ(psInst->eOpcode, (uint32_t)IAND);
    EXPECT_TRUE(EqualArgs(&psInst->asArg[0], &asSrcs[0]));
    EXPECT_TRUE(EqualArgs(&psInst->asArg[1], &asSrcs[1]));
    EXPECT_TRUE(EqualArgs(&psInst->asDest[0], &sDest));

    // Two elements of array 0 and one of array 1: distance is measured on offsets within a single
    // array.
    ARG sElem2 = Reg(QLU_REGTYPE_REGARRAY, 0), sElem5 = Reg(QLU_REGTYPE_REGARRAY, 0),
        sOther = Reg(QLU_REGTYPE_REGARRAY, 1);
    sElem2.uArrayOffset = 2;
    sElem5.uArrayOffset = 5;
    ARG sT5 = Reg(QLU_REGTYPE_TEMP, 5), sT6 = Reg(QLU_REGTYPE_TEMP, 6),
        sT7 = Reg(QLU_REGTYPE_TEMP, 7);
    Do([&] {
        int32_t iDistance = 0;
        EXPECT_TRUE(GetRegisterGroupDistance(psState, &sElem5, &sElem2, &iDistance));
        // The distance runs from the first argument to the second: 2 - 5 = -3.
        EXPECT_EQ(iDistance, -3);
        EXPECT_FALSE(GetRegisterGroupDistance(psState, &sElem5, &sOther, &iDistance));
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        // Places temporary 6 directly after 5 in one group. The index has to exist before anything
        // can be linked.
        ASSERT_TRUE(LinkRegisterGroupNodes(psState, 5, nullptr, 6, nullptr, false,
                                           REG_GROUP_PRI_MANDATORY));
        EXPECT_TRUE(GetRegisterGroupDistance(psState, &sT5, &sT6, &iDistance));
        EXPECT_EQ(iDistance, 1);
        EXPECT_TRUE(GetRegisterGroupDistance(psState, &sT6, &sT5, &iDistance));
        EXPECT_EQ(iDistance, -1);
        // Temporary 7 was never linked, so it has no distance to 5 despite its near number.
        // Temporaries are related by group and not by numbering.
        EXPECT_FALSE(GetRegisterGroupDistance(psState, &sT5, &sT7, &iDistance));
        DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
    });
    ARG sPred = Reg(QLU_REGTYPE_PREDICATE, 0);
    // Only some register types have a group distance. A predicate is refused with an internal
    // error, not with a false result.
    ExpectInternalError(
        [&] {
            int32_t iDistance;
            GetRegisterGroupDistance(psState, &sPred, &sT5, &iDistance);
        },
        "psArg1->uType == QLU_REGTYPE_TEMP");
}

TEST_F(PhaseSupportTest, PhiArgumentsForANewPredecessor)
{
    CODEBLOCK *psJoin = nullptr, *psOld = nullptr, *psNew = nullptr;
    Do([&] {
        psJoin = AllocateBlock(psState, &psFunc->sCfg);
        psOld = AllocateBlock(psState, &psFunc->sCfg);
        psNew = AllocateBlock(psState, &psFunc->sCfg);
    });
    INST *psPhi = Place(IPHI, psJoin);
    // Each edge names the join block and a slot in its predecessor list. The slots are filled in
    // below from what AddPredecessorEdge returns.
    CODEBLOCK_EDGE sOldEdge{psJoin, 0}, sNewEdge{psJoin, 1};
    Do([&] {
        sOldEdge.uDestIdx = AddPredecessorEdge(psState, psJoin, psOld, 0);
        // The phi gets its one argument between the two edges, so it matches the predecessor list
        // before the second predecessor arrives.
        SetArgumentCount(psState, psPhi, 1);
        SetSrc(psState, psPhi, 0, QLU_REGTYPE_TEMP, 5);
        sNewEdge.uDestIdx = AddPredecessorEdge(psState, psJoin, psNew, 0);
        CopyPhiArgsForNewPred(psState, psJoin, &sOldEdge, &sNewEdge);
    });
    ASSERT_EQ(GetArgumentCount(psPhi), 2U);
    // The value that came in from the old predecessor must now also come in from the new one.
    EXPECT_TRUE(EqualArgs(&psPhi->asArg[1], &psPhi->asArg[0]));
    // An edge that leads to a block other than the join cannot supply phi arguments for it.
    CODEBLOCK_EDGE sWrong{psOld, 0};
    ExpectInternalError([&] { CopyPhiArgsForNewPred(psState, psJoin, &sWrong, &sNewEdge); },
                        "psOldSucc->psDest == psDupBlock");
    /* The new predecessor's slot is taken now: a second copy into it is refused. */
    ExpectInternalError([&] { CopyPhiArgsForNewPred(psState, psJoin, &sOldEdge, &sNewEdge); },
                        "psPHIInst->asArg[uNewPredIdx].uType == QLU_REGTYPE_DUMMY");
}

TEST_F(PhaseSupportTest, SharedRegistersOfTheSecondaryProgram)
{
    INST *psInst = Place(IMOV);
    uint32_t uNormal = 0, uCoeffs = 0;
    Do([&] {
        uNormal = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, 4);
        uCoeffs = AddVecArrayReg(psState, ARRAY_TYPE_COEFFICIENTS, 0, QLU_REGTYPE_TEMP, 4);
        // A shared register counts only when the instruction belongs to the secondary program. The
        // same query turns true once psFunc takes that role below.
        EXPECT_FALSE(IsSharedRegInSecondaryScope(psState, psInst, QLU_REGTYPE_SHARED, 3));
        // For an array the kind decides: a normal one already qualifies before psFunc is made the
        // secondary program, while a coefficient array does not.
        EXPECT_TRUE(IsSharedRegInSecondaryScope(psState, psInst, QLU_REGTYPE_REGARRAY, uNormal));
        EXPECT_FALSE(IsSharedRegInSecondaryScope(psState, psInst, QLU_REGTYPE_REGARRAY, uCoeffs));
        psState->psSecAttrProg = psFunc;
        EXPECT_TRUE(IsSharedRegInSecondaryScope(psState, psInst, QLU_REGTYPE_SHARED, 3));
        EXPECT_FALSE(IsSharedRegInSecondaryScope(psState, psInst, QLU_REGTYPE_TEMP, 3));
        // Takes the borrowed role away from psFunc again, leaving the state as the test found it.
        psState->psSecAttrProg = nullptr;
    });
    // Only two arrays were added here, so index 99 is out of range and must be caught before the
    // array table is read.
    ExpectInternalError(
        [&] { IsSharedRegInSecondaryScope(psState, psInst, QLU_REGTYPE_REGARRAY, 99); },
        "uNumber < psState->uNumVecArrayRegs");
}

TEST_F(PhaseSupportTest, OneSourcesCopiesAndFollowingRegisters)
{
    // The bit pattern of 1.0f. Sources are compared as raw bits, so a negated 1.0 has to be told
    // apart by its modifier.
    const uint32_t uOne = 0x3F800000;
    struct {
        uint32_t uSrc0, uSrc1; /* immediates, or 0 for temporary 9 */
        bool bNegate1;         /* a negate on source 1 */
        bool bFound;
        // The index of the operand that is left when the multiplication by one is dropped, not the
        // index of the one itself. When both sources are one, source 1 counts as the one and 0 is
        // reported.
        uint32_t uOther;
    } asCases[] = {
        {0, uOne, false, true, 0}, {uOne, 0, false, true, 1},        {uOne, uOne, false, true, 0},
        {0, uOne, true, false, 0}, {0, 0x40000000, false, false, 0},
    };
    for (const auto &sCase : asCases) {
        INST *psInst = Place(IFMUL);
        Do([&] {
            for (uint32_t uArg = 0; uArg < 2; uArg++) {
                uint32_t uValue = uArg == 0 ? sCase.uSrc0 : sCase.uSrc1;
                if (uValue == 0)
                    SetSrc(psState, psInst, uArg, QLU_REGTYPE_TEMP, 9);
                else
                    SetSrc(psState, psInst, uArg, QLU_REGTYPE_IMMEDIATE, uValue);
            }
            // Set after the sources, and also for cases without a negate, so that each row states
            // the modifier outright.
            SetSourceNegate(psState, psInst, 1, sCase.bNegate1);
            // 99 is no valid source index, so a call that claims success without writing the
            // output fails the check below.
            uint32_t uOther = 99;
            EXPECT_EQ(FindUnmodifiedOneSource(psState, psInst, &uOther), sCase.bFound)
                << sCase.uSrc0 << " " << sCase.uSrc1;
            if (sCase.bFound) {
                EXPECT_EQ(uOther, sCase.uOther);
            }
        });
    }

    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM; /* definitions are recorded on the chains */
    ARG sCopy = Temp(), sValue = Temp(), sPredCopy = Temp(), sOther = Temp();
    const ARG sPred = Reg(QLU_REGTYPE_PREDICATE, 1);
    PlaceCopy(sCopy, sValue);
    // A predicated copy may leave the old value in place, so its result cannot be taken to equal
    // sValue.
    PlaceCopy(sPredCopy, sValue, &sPred);
    Do([&] {
        // The value comes first and the supposed copy second. The check goes through the
        // definition of the copy, so a temporary without one yields false.
        EXPECT_TRUE(IsUnpredicatedCopyOf(psState, &sValue, &sCopy));
        EXPECT_FALSE(IsUnpredicatedCopyOf(psState, &sOther, &sCopy));
        EXPECT_FALSE(IsUnpredicatedCopyOf(psState, &sValue, &sPredCopy));
        EXPECT_FALSE(IsUnpredicatedCopyOf(psState, &sValue, &sOther)); /* no definition */
    });

    ARG sH4 = Reg(QLU_REGTYPE_HWTEMP, 4), sH6 = Reg(QLU_REGTYPE_HWTEMP, 6),
        sT5 = Reg(QLU_REGTYPE_TEMP, 5), sT6 = Reg(QLU_REGTYPE_TEMP, 6),
        sT7 = Reg(QLU_REGTYPE_TEMP, 7), sElem1 = Reg(QLU_REGTYPE_REGARRAY, 0),
        sElem4 = Reg(QLU_REGTYPE_REGARRAY, 0);
    sElem1.uArrayOffset = 1;
    sElem4.uArrayOffset = 4;
    Do([&] {
        // With the last argument true the two must be equal. With false the second must lie
        // exactly the given count behind the first: 4 + 2 = 6 holds, 4 + 3 does not. Array
        // elements work the same way on their offsets, 1 + 3 = 4.
        EXPECT_TRUE(ArgsEqualOrFollow(psState, &sH4, &sH4, 2, true));
        EXPECT_FALSE(ArgsEqualOrFollow(psState, &sH4, &sH6, 2, true));
        EXPECT_TRUE(ArgsEqualOrFollow(psState, &sH4, &sH6, 2, false));
        EXPECT_FALSE(ArgsEqualOrFollow(psState, &sH4, &sH6, 3, false));
        EXPECT_TRUE(ArgsEqualOrFollow(psState, &sElem1, &sElem4, 3, false));
        EXPECT_FALSE(ArgsEqualOrFollow(psState, &sElem1, &sElem4, 2, false));
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        // Linking makes 5 and 6 a group of two, which is why a count of 2 fits below and a count
        // of 3 does not.
        ASSERT_TRUE(LinkRegisterGroupNodes(psState, 5, nullptr, 6, nullptr, false,
                                           REG_GROUP_PRI_MANDATORY));
        /* The group 5, 6 ends at 6: 7 may follow it, 6 itself may not. */
        EXPECT_TRUE(ArgsEqualOrFollow(psState, &sT5, &sT7, 2, false));
        EXPECT_FALSE(ArgsEqualOrFollow(psState, &sT5, &sT6, 2, false));
        EXPECT_FALSE(ArgsEqualOrFollow(psState, &sT5, &sT7, 3, false));
        DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
    });
}

using MergeableBlockTest = CfgTest;

TEST_F(MergeableBlockTest, SuccessorsPredecessorsAndDominatedPredecessors)
{
    const int NONE = -1;
    // Blocks are given by their index in the shape. iSucc and iPred name the block each query
    // should return, or NONE for a null result.
    struct {
        const char *pszShape;
        uint32_t uBlock;
        int iSucc, iPred;
    } asCases[] = {
        {"straight", 0, 1, NONE}, /* the entry without predecessors merges down */
        {"straight", 1, 2, 0},
        {"diamond", 0, NONE, NONE}, /* two successors */
        {"diamond", 1, NONE, NONE}, /* the join has two predecessors, the entry two successors */
        {"loop_with_break", 3, NONE, NONE}, /* the header has three predecessors */
        {"self_loop", 1, NONE, 0},
        {"same_target", 0, NONE, NONE},
    };
    for (const auto &sCase : asCases) {
        const CfgShape *psShape = nullptr;
        // Shapes are looked up by name, so reordering the list does no harm and a misspelt name
        // stops at the assertion.
        for (const CfgShape &sShape : StandardShapes())
            if (std::string(sShape.pszName) == sCase.pszShape)
                psShape = &sShape;
        ASSERT_NE(psShape, nullptr);
        std::vector<CODEBLOCK *> apsBlocks;
        ASSERT_EQ(f.Run([&] {
            Build(*psShape, &apsBlocks);
            CODEBLOCK *psBlock = apsBlocks[sCase.uBlock];
            CODEBLOCK *psSucc = GetMergeableSuccessor(psState, psBlock);
            CODEBLOCK *psPred = GetMergeablePredecessor(psState, psBlock);
            EXPECT_EQ(psSucc, sCase.iSucc == NONE ? nullptr : apsBlocks[sCase.iSucc])
                << sCase.pszShape << " " << sCase.uBlock;
            EXPECT_EQ(psPred, sCase.iPred == NONE ? nullptr : apsBlocks[sCase.iPred])
                << sCase.pszShape << " " << sCase.uBlock;
        }),
                  UF_OK);
    }

    /* A call block must stay on its own: its predecessor does not absorb it. */
    std::vector<CODEBLOCK *> apsBlocks;
    ASSERT_EQ(f.Run([&] {
        Build(StandardShapes()[0], &apsBlocks);
        FUNC *psCallee = AllocFunction(psState, "callee"); /* newer than its caller */
        INST *psCall = AllocInst(psState, nullptr);
        SetOpcode(psState, psCall, ICALL);
        SetCallTarget(psState, psCall, psCallee);
        AppendInst(psState, apsBlocks[1], psCall);
        // Block 1 holds the call, so block 0 may not merge downwards into it.
        EXPECT_EQ(GetMergeableSuccessor(psState, apsBlocks[0]), nullptr);
        // The two queries are not mirror images. Asked from the call block, the predecessor query
        // still returns block 0; it is a call in the predecessor that rules a merge out, as block
        // 2 shows. A caller wanting to keep calls apart cannot rely on this query alone.
        EXPECT_EQ(GetMergeablePredecessor(psState, apsBlocks[1]), apsBlocks[0]);
        EXPECT_EQ(GetMergeablePredecessor(psState, apsBlocks[2]), nullptr);
    }),
              UF_OK);

    /* loop_with_break: header 1 has the entry and the latch 3 as predecessors. */
    struct {
        // uA is the block that should dominate and uB the one whose predecessors are examined. For
        // {0, 1} the entry dominates itself and the latch is inside the loop, so the answer is
        // true. For {2, 1} the entry is a predecessor that block 2 does not dominate, so it is
        // false.
        uint32_t uA, uB;
        bool bAll;
    } asDomCases[] = {{0, 1, true}, {2, 1, false}, {1, 4, true}, {2, 4, false}, {1, 3, true}};
    ASSERT_EQ(f.Run([&] {
        FUNC *psFunc = Build(StandardShapes()[2], &apsBlocks);
        // The query relies on dominator information, which has to be computed after the graph is
        // built.
        UpdateDominators(psState, &psFunc->sCfg);
        for (const auto &sCase : asDomCases)
            EXPECT_EQ(
                AllPredsDominatedOrLoopBack(psState, apsBlocks[sCase.uA], apsBlocks[sCase.uB]),
                sCase.bAll)
                << sCase.uA << " " << sCase.uB;
    }),
              UF_OK);
}

TEST_F(PhaseSupportTest, PairedArraysAreFreedAndCleared)
{
    /* Either array may be missing; the pool's accounting catches a wrong size. */
    for (bool bWithFlags : {true, false}) {
        // Zeroed first, so that the flags pointer is null in the pass that allocates no flags.
        PAIRED_ARRAYS sRecord{};
        Do([&] {
            sRecord.asEntries = (PAIRED_ENTRY *)PoolAlloc(psState, 5 * sizeof(PAIRED_ENTRY));
            if (bWithFlags)
                sRecord.abFlags = (uint8_t *)PoolAlloc(psState, 5);
            // The record does not hold its own length. The count passed here must be the 5 used
            // for both allocations.
            FreePairedArrays(psState, &sRecord, 5);
        });
        // Both pointers are reset as well as freed, so no stale address is left in the record.
        EXPECT_EQ(sRecord.asEntries, nullptr);
        EXPECT_EQ(sRecord.abFlags, nullptr);
    }
}

TEST(RenderTargetOrderTest, SortKeyThenSizeDescendingThenAddress)
{
    /* {sort key, intermediate size}; keys and sizes with the top bit set must not wrap. */
    const uint32_t aauEntries[][2] = {{1, 8}, {3, 4}, {1, 16}, {0x80000000u, 4}, {1, 8}, {3, 4}};
    UNIFLEX_MRT_RESOURCE asTargets[6] = {};
    const UNIFLEX_MRT_RESOURCE *apsSorted[6];
    for (uint32_t uIdx = 0; uIdx < 6; uIdx++) {
        asTargets[uIdx].sMRTDesc.ui32SortKey = aauEntries[uIdx][0];
        asTargets[uIdx].ui32IntermediateSizeInBytes = aauEntries[uIdx][1];
        apsSorted[5 - uIdx] = &asTargets[uIdx]; /* reversed, so that the address tie-break shows */
    }
    // qsort is not stable, so entries with equal key and size would come out in arbitrary order
    // without the address as the last criterion. The comparator receives pointers to the array's
    // pointers.
    qsort(apsSorted, 6, sizeof(apsSorted[0]), CompareRenderTargetEntries);
    std::vector<uint32_t> auOrder;
    for (const UNIFLEX_MRT_RESOURCE *psTarget : apsSorted)
        auOrder.push_back((uint32_t)(psTarget - asTargets));
    // Larger keys come first: 0x80000000 puts 3 in front, then key 3 gives 1 and 5 by address.
    // Among key 1 the size 16 of entry 2 beats size 8, and entries 0 and 4 tie and fall back to
    // their addresses.
    EXPECT_EQ(auOrder, (std::vector<uint32_t>{3, 1, 5, 2, 0, 4}));
}

} // namespace
