/*
 * Move propagation: an IMOV disappears and its readers take the register it
 * copied, or, for a destination held by a register group, the copied register
 * takes the destination's name. Moves that must stay are left untouched.
 */
#include <functional>

#include <gtest/gtest.h>

#include "ir_fixture.h"
#include "opt/floathw.h"
#include "opt/reggroup.h"

namespace {

// Builds a three-instruction program in one block, an IFADD whose result an IMOV copies and an
// IFMUL reads, and runs ForwardMoveToUses on the IMOV. AddMoveMul leaves the IFADD and IFMUL in
// psAdd and psMul, overwritten by each call, so that a test can inspect them after Forward. A
// successful run is judged by the reader's sources, the definition and use chains and the
// instruction count. A refused one must leave the IMOV in its block.
class ForwardMoveTest : public IrTest {
protected:
    /* A value from an IFADD, copied by an IMOV and read by an IFMUL; the IMOV is returned. */
    INST *AddMoveMul(const ARG &sValue, const ARG &sCopy)
    {
        psAdd = Place(IFADD);
        INST *psMove = Place(IMOV);
        psMul = Place(IFMUL);
        Do([&] {
            SetDest(psState, psAdd, 0, sValue.uType, sValue.uNumber);
            SetSrc(psState, psAdd, 0, QLU_REGTYPE_IMMEDIATE, 1);
            SetSrc(psState, psAdd, 1, QLU_REGTYPE_IMMEDIATE, 2);
            SetDest(psState, psMove, 0, sCopy.uType, sCopy.uNumber);
            SetSrc(psState, psMove, 0, sValue.uType, sValue.uNumber);
            SetSrc(psState, psMul, 0, sCopy.uType, sCopy.uNumber);
            // Reading the copy in both sources gives one reader two uses, so the tests can tell
            // listing per instruction from listing per use.
            SetSrc(psState, psMul, 1, sCopy.uType, sCopy.uNumber);
            SetDest(psState, psMul, 0, QLU_REGTYPE_TEMP, Temp().uNumber);
        });
        return psMove;
    }

    // IFMUL is the watched opcode. A true result means the IMOV has left the program, so psMove
    // must not be read afterwards.
    bool Forward(INST *psMove, WEAK_REF_LIST *psList = nullptr)
    {
        bool bRemoved = false;
        Do([&] { bRemoved = ForwardMoveToUses(psState, IFMUL, psList, psMove); });
        return bRemoved;
    }

    INST *psAdd = nullptr, *psMul = nullptr;
};

TEST_F(ForwardMoveTest, ReadersTakeTheCopiedRegister)
{
    ARG sA = Temp(), sB = Temp();
    INST *psMove = AddMoveMul(sA, sB);
    WEAK_REF_LIST sList{};
    ASSERT_TRUE(Forward(psMove, &sList));
    // Three instructions were placed, so a count of two means that only the IMOV went.
    EXPECT_EQ(psBlock->uInstCount, 2u);
    EXPECT_TRUE(EqualArgs(&psMul->asArg[0], &sA));
    EXPECT_TRUE(EqualArgs(&psMul->asArg[1], &sA));
    EXPECT_TRUE(ChainIs(
        sA, {{psAdd, DEF_TYPE_INST, 0}, {psMul, USE_TYPE_SRC, 0}, {psMul, USE_TYPE_SRC, 1}}));
    EXPECT_TRUE(Chain(sB).empty());
    /* The reader of the watched opcode is listed once, and marked. */
    EXPECT_TRUE(GetBit(psMul->auFlag, INST_LOCAL0));
    INST *psListed = nullptr;
    CODEBLOCK *psListedBlock = nullptr;
    Do([&] {
        ASSERT_TRUE(WeakRefListPop(psState, &sList, &psListed, &psListedBlock));
        EXPECT_EQ(psListed, psMul);
        EXPECT_FALSE(WeakRefListPop(psState, &sList, &psListed, &psListedBlock));
    });
}

TEST_F(ForwardMoveTest, AnImmediateReachesTheReaders)
{
    ARG sB = Temp();
    INST *psMove = Place(IMOV);
    psMul = Place(IFMUL);
    Do([&] {
        SetDest(psState, psMove, 0, QLU_REGTYPE_TEMP, sB.uNumber);
        SetSrc(psState, psMove, 0, QLU_REGTYPE_IMMEDIATE, 0x3F800000);
        SetSrc(psState, psMul, 0, QLU_REGTYPE_TEMP, sB.uNumber);
        SetSrc(psState, psMul, 1, QLU_REGTYPE_IMMEDIATE, 2);
        SetDest(psState, psMul, 0, QLU_REGTYPE_TEMP, Temp().uNumber);
    });
    ASSERT_TRUE(Forward(psMove));
    EXPECT_EQ(psMul->asArg[0].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(psMul->asArg[0].uNumber, 0x3F800000u);
    // No list was passed here, and the flag expected on the listed reader in the test above must
    // stay clear.
    EXPECT_FALSE(GetBit(psMul->auFlag, INST_LOCAL0));
}

TEST_F(ForwardMoveTest, MovesThatMustStay)
{
    const struct {
        const char *pszName;
        std::function<INST *()> fnBuild;
    } asCases[] = {
        {"into a shared register", [&] { return AddMoveMul(Temp(), Reg(QLU_REGTYPE_SHARED, 4)); }},
        {"with an old destination",
         [&] {
             ARG sOld = Temp();
             INST *psMove = AddMoveMul(Temp(), Temp());
             // An old destination ties the result to a second value besides source 0, so readers
             // cannot simply be handed the source.
             Do([&] { SetOldDest(psState, psMove, 0, &sOld); });
             return psMove;
         }},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        INST *psMove = sCase.fnBuild();
        // Counted after building, because refused moves stay in the block: the first case sees 3
        // instructions, the second 6.
        uint32_t uCount = psBlock->uInstCount;
        EXPECT_FALSE(Forward(psMove));
        EXPECT_EQ(psBlock->uInstCount, uCount);
        EXPECT_EQ(psMove->psBlock, psBlock);
    }
}

} // namespace
