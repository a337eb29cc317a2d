/*
 * Register groups: the link rules, splitting, replacement, fixed bindings
 * and alignment, and the invariants after random link and split sequences.
 * A failing test prints every group.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "compile_state_fixture.h"
#include "ir/fixedreg.h"
#include "opt/reggroup.h"

namespace {

// Exercises the index that chains registers into ordered groups, where each node holds the
// priority of the link to its successor and shares its head and alignment with the whole group.
// The fixture creates the index before each test and destroys it while the compile state still
// exists. Tests link, split, align or replace registers through f.Run, then compare a group's text
// form with the expected order. ExpectInvariants afterwards checks the index as a whole, given the
// registers that should have nodes by then.
class RegGroupTest : public CompileStateTest {
protected:
    void SetUp() override
    {
        CompileStateTest::SetUp();
        ASSERT_EQ(f.Run([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); }),
                  UF_OK);
    }
    void TearDown() override
    {
        // The index is destroyed through psState, so this has to come before the base class tears
        // down.
        EXPECT_EQ(f.Run([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); }),
                  UF_OK);
        CompileStateTest::TearDown();
    }

    REGISTER_GROUP *Node(uint32_t uReg) { return FindRegisterGroup(psState, uReg); }
    REGISTER_GROUP *Make(uint32_t uReg) { return FindOrCreateRegisterGroup(psState, uReg); }
    // Either register may lack a node, in which case a null node is passed along with its number.
    // A refused link is a normal result, returned as false; only a run that does not end in UF_OK
    // fails the test here.
    bool Link(uint32_t uA, uint32_t uB, uint32_t ePri = REG_GROUP_PRI_MANDATORY)
    {
        bool bLinked = false;
        EXPECT_EQ(f.Run([&] {
            bLinked = LinkRegisterGroupNodes(psState, uA, Node(uA), uB, Node(uB), true, ePri);
        }),
                  UF_OK)
            << f.alloc.printed;
        return bLinked;
    }
    static ARG Temp(uint32_t uReg)
    {
        ARG sArg;
        InitArg(&sArg);
        sArg.uType = QLU_REGTYPE_TEMP;
        sArg.uNumber = uReg;
        return sArg;
    }

    /* Every group as "h: a-b-c (align)". */
    std::string Dump() const
    {
        std::ostringstream sOut;
        for (const REGISTER_GROUP *psHead = psState->psRegisterGroups->psHeadListHead;
             psHead != nullptr; psHead = psHead->sHeadListEntry.psNext) {
            sOut << psHead->uRegister << ":";
            for (const REGISTER_GROUP *ps = psHead; ps != nullptr; ps = ps->psNext)
                sOut << " " << ps->uRegister << "/p" << ps->ePriority;
            sOut << " (align " << psHead->uSHAlignLog2 << ")\n";
        }
        return sOut.str();
    }
    // Accepts any member, since it goes to the head first: with 10-12-14 linked, asking for 14
    // still gives "10-12-14". A register without a node gives "none", while one alone in its group
    // gives just its number.
    std::string Chain(uint32_t uReg)
    {
        std::ostringstream sOut;
        const REGISTER_GROUP *ps = Node(uReg);
        if (ps == nullptr)
            return "none";
        ps = ps->psHead;
        for (const char *pszSep = ""; ps != nullptr; ps = ps->psNext, pszSep = "-")
            sOut << pszSep << ps->uRegister;
        return sOut.str();
    }

    /* How many nodes come before the node in its group. */
    static uint32_t Position(const REGISTER_GROUP *psNode)
    {
        uint32_t uCount = 0;
        for (const REGISTER_GROUP *ps = psNode->psPrev; ps != nullptr; ps = ps->psPrev)
            uCount++;
        return uCount;
    }

    /* The group invariants over the whole index; nodes lists the registers
     * that were given nodes. */
    void ExpectInvariants(const std::set<uint32_t> &sNodes)
    {
        std::set<const REGISTER_GROUP *> sHeads;
        for (const REGISTER_GROUP *psHead = psState->psRegisterGroups->psHeadListHead;
             psHead != nullptr; psHead = psHead->sHeadListEntry.psNext) {
            // Has to be an ASSERT: a head list that loops back on itself would otherwise keep this
            // walk going forever.
            ASSERT_TRUE(sHeads.insert(psHead).second) << Dump();
            EXPECT_EQ(psHead->psPrev, nullptr) << Dump();
        }
        size_t uHeadCount = 0;
        for (uint32_t uReg : sNodes) {
            const REGISTER_GROUP *psNode = Node(uReg);
            ASSERT_NE(psNode, nullptr);
            EXPECT_EQ(psNode->uRegister, uReg);
            if (psNode->psPrev == nullptr) {
                uHeadCount++;
                EXPECT_EQ(sHeads.count(psNode), 1u) << uReg << "\n" << Dump();
            } else {
                EXPECT_EQ(psNode->psPrev->psNext, psNode) << Dump();
            }
            if (psNode->psNext != nullptr) {
                EXPECT_EQ(psNode->psNext->psPrev, psNode) << Dump();
                // The priority belongs to the link leaving the node, so it is above NONE exactly
                // when there is a successor. The last member of a group always has NONE.
                EXPECT_GT(psNode->ePriority, REG_GROUP_PRI_NONE) << Dump();
            } else {
                EXPECT_EQ(psNode->ePriority, REG_GROUP_PRI_NONE) << Dump();
            }
            const REGISTER_GROUP *psFirst = psNode;
            size_t uSteps = 0;
            // A sound chain over n listed nodes needs at most n - 1 steps back. The bound lets a
            // cycle end the loop with a count above n, which the ASSERT below then reports.
            while (psFirst->psPrev != nullptr && uSteps++ <= sNodes.size())
                psFirst = psFirst->psPrev;
            ASSERT_LE(uSteps, sNodes.size()) << "cycle\n" << Dump();
            EXPECT_EQ(psNode->psHead, psFirst) << Dump();
            // Alignment is kept on every member, not just the head, so each copy has to agree with
            // the first node's.
            EXPECT_EQ(psNode->uSHAlignLog2, psFirst->uSHAlignLog2) << Dump();
        }
        // Every listed head was found in the list above, so equal counts mean the list holds no
        // other groups.
        EXPECT_EQ(uHeadCount, sHeads.size()) << Dump();
    }
};

TEST_F(RegGroupTest, LinkRules)
{
    // Linking a register to itself is refused before a node is made for it.
    EXPECT_FALSE(Link(10, 10));
    EXPECT_EQ(Node(10), nullptr);

    ASSERT_TRUE(Link(10, 11, 1));
    EXPECT_EQ(Chain(10), "10-11");
    EXPECT_EQ(Node(10)->bOperandLink, 1);
    /* Linking again raises the priority only. */
    ASSERT_TRUE(Link(10, 11, 2));
    EXPECT_EQ(Node(10)->ePriority, 2u);
    EXPECT_EQ(Chain(11), "10-11");

    /* A stronger link from the same node replaces the weaker one. */
    ASSERT_TRUE(Link(10, 12, REG_GROUP_PRI_MANDATORY));
    EXPECT_EQ(Chain(10), "10-12");
    // The displaced register keeps its node and becomes a group of its own.
    EXPECT_EQ(Chain(11), "11");
    /* A mandatory link blocks other mandatory links out of or into it. */
    EXPECT_FALSE(Link(10, 13));
    EXPECT_FALSE(Link(13, 12));
    EXPECT_EQ(Chain(10), "10-12");
    /* Closing a cycle is refused. */
    EXPECT_FALSE(Link(12, 10));
    ASSERT_TRUE(Link(12, 14));
    // The cycle check covers the whole group and not just direct neighbours: 14 is two links away
    // from 10.
    EXPECT_FALSE(Link(14, 10));
    EXPECT_EQ(Chain(14), "10-12-14");
    ExpectInvariants({10, 11, 12, 14});
}

TEST_F(RegGroupTest, SplitKeepsAlignmentAndClearsTheLink)
{
    ASSERT_TRUE(Link(1, 2));
    ASSERT_TRUE(Link(2, 3));
    // Alignment is given as a power of two, so 2 means a multiple of 4. It is set through the
    // middle node and has to reach 1 and 3 as well.
    ASSERT_EQ(f.Run([&] { SetGroupAlignment(psState, Node(2), 2); }), UF_OK);
    // The split cuts after the node it is given, so 1 leaves the group and 2 becomes the head of
    // 2-3.
    ASSERT_EQ(f.Run([&] { SplitRegisterGroup(psState, Node(1)); }), UF_OK);
    EXPECT_EQ(Chain(1), "1");
    EXPECT_EQ(Chain(3), "2-3");
    EXPECT_EQ(Node(1)->ePriority, REG_GROUP_PRI_NONE);
    EXPECT_EQ(Node(1)->bOperandLink, 0);
    EXPECT_EQ(Node(1)->uSHAlignLog2, 2u);
    EXPECT_EQ(Node(3)->uSHAlignLog2, 2u);
    ExpectInvariants({1, 2, 3});
    // Register 1 is now alone. Splitting needs a successor to cut off, and calling it without one
    // is an internal error rather than a no-op.
    ExpectInternalError([&] { SplitRegisterGroup(psState, Node(1)); }, "psSucc != NULL");
}

TEST_F(RegGroupTest, AlignmentOfTheAppendedGroup)
{
    /* N (register 20) heads a group aligned to 4. */
    Make(20);
    ASSERT_EQ(f.Run([&] { SetGroupAlignment(psState, Node(20), 2); }), UF_OK);
    ASSERT_TRUE(Link(1, 2));
    ASSERT_TRUE(Link(2, 3));
    // Register 20 would land at offset 3, and 3 is not a multiple of 4. Adding register 4 moves it
    // to offset 4, which is.
    EXPECT_FALSE(Link(3, 20)) << "after three registers";
    ASSERT_TRUE(Link(3, 4));
    ASSERT_TRUE(Link(4, 20)) << "after four registers";
    EXPECT_EQ(Node(1)->uSHAlignLog2, 2u) << "both halves take the larger alignment";

    Make(30);
    ASSERT_EQ(f.Run([&] { SetGroupAlignment(psState, Node(30), 3); }), UF_OK);
    // Register 30 is aligned to 8 yet ends up at offset 1. The offset rule is not applied when the
    // first register has no node, and the random test leaves this case out of its position check.
    EXPECT_TRUE(Link(29, 30)) << "a first register without a node";
    ExpectInvariants({1, 2, 3, 4, 20, 29, 30});
}

TEST_F(RegGroupTest, FixedBindingsJoinOnlyEndToStart)
{
    FIXED_REG sA = {}, sB = {};
    uint32_t auA[2] = {40, 41}, auB[2] = {50, 51};
    for (FIXED_REG *ps : {&sA, &sB}) {
        InitArg(&ps->sPReg);
        ps->sPReg.uType = QLU_REGTYPE_PIXEL_OUTPUT;
        // The bindings start without a known hardware number, so at first only the position within
        // each binding decides which links are allowed.
        ps->sPReg.uNumber = ANY_REG_NUMBER;
        ps->uVRegType = QLU_REGTYPE_TEMP;
        ps->uConsecutiveRegsCount = 2;
    }
    sA.auVRegNum = auA;
    sB.auVRegNum = auB;
    ASSERT_EQ(f.Run([&] {
        AddFixedRegGroups(psState, &sA);
        AddFixedRegGroups(psState, &sB);
    }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(Chain(40), "40-41");
    EXPECT_EQ(Node(41)->uFixedRegOffset, 1u);
    EXPECT_FALSE(Link(41, 51)) << "into the middle of another binding";
    EXPECT_FALSE(Link(41, 60)) << "bound and unbound";
    EXPECT_FALSE(Link(60, 50)) << "unbound and bound";
    // 41 is the last register of its binding and 50 the first of the other, the one arrangement in
    // which two bindings can be joined.
    EXPECT_TRUE(Link(41, 50));
    EXPECT_EQ(Chain(51), "40-41-50-51");

    /* Known numbers must follow one another. */
    sA.sPReg.uNumber = 4;
    sB.sPReg.uNumber = 7;
    bool bConsecutive = true;
    ARG s41 = Temp(41), s50 = Temp(50);
    ASSERT_EQ(f.Run([&] { bConsecutive = RegistersAreConsecutive(psState, &s41, &s50, 1); }),
              UF_OK);
    EXPECT_FALSE(bConsecutive);
    sB.sPReg.uNumber = 6;
    ASSERT_EQ(f.Run([&] { bConsecutive = RegistersAreConsecutive(psState, &s41, &s50, 1); }),
              UF_OK);
    EXPECT_TRUE(bConsecutive);
    ExpectInvariants({40, 41, 50, 51});
}

TEST_F(RegGroupTest, ReplaceInTheMiddleMovesBothLinks)
{
    // The two links get different priorities, so the checks below can tell whether each one kept
    // its own when 9 took the place of 2.
    ASSERT_TRUE(Link(1, 2, 2));
    ASSERT_TRUE(Link(2, 3, REG_GROUP_PRI_MANDATORY));
    ARG sFrom = Temp(2), sTo = Temp(9);
    ASSERT_EQ(f.Run([&] { ReplaceRegisterInGroup(psState, &sFrom, &sTo); }), UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(Chain(1), "1-9-3");
    EXPECT_EQ(Node(1)->ePriority, 2u);
    EXPECT_EQ(Node(9)->ePriority, REG_GROUP_PRI_MANDATORY);
    EXPECT_EQ(Chain(2), "2");
    EXPECT_EQ(Node(2)->ePriority, REG_GROUP_PRI_NONE);
    ExpectInvariants({1, 2, 3, 9});

    /* A register with no node, or alone in its group, changes nothing. */
    ARG sLone = Temp(70), sOther = Temp(71);
    ASSERT_EQ(f.Run([&] { ReplaceRegisterInGroup(psState, &sLone, &sOther); }), UF_OK);
    // Replacing a register that has no node must not create one for its substitute.
    EXPECT_EQ(Node(71), nullptr);
}

/* A group aligned after its links were made (its second member at offset 1, with an alignment
 * of two) keeps its shape when its head is replaced: the new register takes the old one's place
 * and alignment rather than linking afresh as a lone register, which the alignment refuses. */
TEST_F(RegGroupTest, ReplaceKeepsAGroupItsAlignmentWouldNowRefuse)
{
    ASSERT_TRUE(Link(1, 2, 2));
    ASSERT_TRUE(Link(2, 3, 2));
    // Aligning to 2 after linking leaves register 2 at offset 1, a place where a fresh link
    // between existing nodes would be refused.
    ASSERT_EQ(f.Run([&] { SetGroupAlignment(psState, Node(2), 1); }), UF_OK);
    ARG sHead = Temp(1), sNewHead = Temp(9);
    ASSERT_EQ(f.Run([&] { ReplaceRegisterInGroup(psState, &sHead, &sNewHead); }), UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(Chain(9), "9-2-3");
    EXPECT_EQ(Chain(1), "1");
    ExpectInvariants({1, 2, 3, 9});
    // The same has to hold for a middle member: 8 takes over offset 1 with the group's alignment,
    // although 1 is not a multiple of 2.
    ARG sMiddle = Temp(2), sNewMiddle = Temp(8);
    ASSERT_EQ(f.Run([&] { ReplaceRegisterInGroup(psState, &sMiddle, &sNewMiddle); }), UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(Chain(9), "9-8-3");
    EXPECT_EQ(Node(8)->uSHAlignLog2, 1u);
    ExpectInvariants({1, 2, 3, 8, 9});
}

TEST_F(RegGroupTest, ConsecutiveNonTemporaries)
{
    ARG sA, sB;
    InitArg(&sA);
    sA.uType = QLU_REGTYPE_PIXEL_OUTPUT;
    sA.uNumber = 3;
    sB = sA;
    sB.uNumber = 4;
    bool bResult = false;
    ASSERT_EQ(f.Run([&] { bResult = RegistersAreConsecutive(psState, &sA, &sB, 3); }), UF_OK);
    EXPECT_TRUE(bResult);
    // Order matters: 4 followed by 3 is not consecutive, even though the numbers are neighbours.
    ASSERT_EQ(f.Run([&] { bResult = RegistersAreConsecutive(psState, &sB, &sA, 3); }), UF_OK);
    EXPECT_FALSE(bResult);
    // The Require form treats the same mismatch as an internal error where the query just returns
    // false.
    ExpectInternalError([&] { RequireConsecutiveRegisters(psState, &sB, &sA, 3); }, "uNumber + 1");
}

/* Keys far apart stay ordered: the tree must find every one of them. */
TEST_F(RegGroupTest, NumbersFarApartAreAllFound)
{
    // These values break an ordering based on a signed 32-bit difference: 0 - 0xFFFFFFFE wraps to
    // 2, which would place 0 after the largest key.
    const uint32_t auRegs[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 5u};
    for (uint32_t uReg : auRegs)
        Make(uReg);
    // Lookups start only once all keys are in, so a key lost through a later insertion is noticed
    // too.
    for (uint32_t uReg : auRegs) {
        ASSERT_NE(Node(uReg), nullptr) << uReg;
        EXPECT_EQ(Node(uReg)->uRegister, uReg);
    }
    EXPECT_EQ(Node(2), nullptr);
}

/* Random link and split sequences keep every invariant, and a refused link
 * changes nothing. */
TEST_F(RegGroupTest, RandomLinkAndSplitSequences)
{
    /* The seeds share one index, on registers of their own. */
    std::set<uint32_t> sNodes;
    for (uint32_t uSeed : {1u, 7u, 42u, 1234u, 99991u}) {
        SCOPED_TRACE(uSeed);
        std::mt19937 sRandom(uSeed);
        // Each seed uses 24 numbers from its base, such as 100 to 123 for seed 1 and 700 to 723
        // for seed 7, so the ranges never overlap. So few registers make repeated links, conflicts
        // and cycles likely.
        const uint32_t uBase = uSeed * 100;
        for (uint32_t uStep = 0; uStep < 300; uStep++) {
            uint32_t uA = uBase + sRandom() % 24, uB = uBase + sRandom() % 24;
            uint32_t uOp = sRandom() % 5;
            // Splitting is tried only with a successor present, as it is an error otherwise. When
            // a split or alignment cannot apply, the step falls through to a link, which is also
            // how the first nodes come about.
            if (uOp == 0 && Node(uA) != nullptr && Node(uA)->psNext != nullptr) {
                ASSERT_EQ(f.Run([&] { SplitRegisterGroup(psState, Node(uA)); }), UF_OK);
            } else if (uOp == 1 && Node(uA) != nullptr) {
                uint32_t uAlign = sRandom() % 3;
                ASSERT_EQ(f.Run([&] { SetGroupAlignment(psState, Node(uA), uAlign); }), UF_OK);
            } else {
                std::string sBefore = Dump();
                /* The appended register's alignment must hold at its place in the joined group. */
                bool bAlignChecked =
                    Node(uA) != nullptr && Node(uB) != nullptr && Node(uB)->psPrev != Node(uA);
                // Read before linking, since the joined group takes the larger alignment of the
                // two halves. Zero turns the check below into a remainder by 1, which always
                // passes.
                uint32_t uAlignBefore = bAlignChecked ? Node(uB)->uSHAlignLog2 : 0;
                bool bLinked = Link(uA, uB, 1 + sRandom() % 3);
                if (bLinked) {
                    sNodes.insert(uA);
                    sNodes.insert(uB);
                    EXPECT_EQ(Node(uA)->psNext, Node(uB));
                    // If uB was aligned to 4, it may follow four registers but not three: 4 % 4 is
                    // 0, while 3 % 4 is 3.
                    EXPECT_EQ(Position(Node(uB)) % (1u << uAlignBefore), 0u) << Dump();
                } else {
                    EXPECT_EQ(Dump(), sBefore);
                }
            }
            ExpectInvariants(sNodes);
            // A failed ASSERT inside ExpectInvariants returns only from that function, so the loop
            // has to stop itself before working on a broken index.
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
