/*
 * The debug-record exports, called through the shared library as a writer of
 * Uniflex programs links them, with a context that counts every block.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "qlu.h"
#include "test_alloc.h"

namespace {

// Makes debug records with one export and frees them with the other, counting blocks through
// TestAllocator. QTSUniFlexSymbolicDebug returns a cell that holds the head of a record list; the
// caller may link further records behind the head, and hands the cell to
// QTSCleanupUniFlexSymbolicDebug while the context still exists. Every test gets its own allocator
// and context, and TearDown looks for blocks left over or freed wrongly, so a leak fails even a
// test whose body does not check for one.
class DebugExportTest : public ::testing::Test {
protected:
    void SetUp() override { psContext = alloc.CreateContext(); }
    // The context goes first because its own blocks come from alloc too and would otherwise show
    // up as left over.
    void TearDown() override
    {
        QTSUniFlexDestroyContext(psContext);
        EXPECT_TRUE(alloc.live.empty()) << alloc.live.size() << " blocks left";
        EXPECT_EQ(alloc.badFrees, 0u);
    }

    /* A caller's own record, allocated through the context as the clean-up frees it. */
    UNIFLEX_DIE *CallerRecord(uint32_t uIndex, uint32_t uParent, const char *pszName)
    {
        // Four blocks make up one record: the record, two attributes and the name's text. Each
        // comes from alloc, since the clean-up frees them all.
        UNIFLEX_DIE *psRecord =
            static_cast<UNIFLEX_DIE *>(TestAllocator::Alloc(&alloc, sizeof(UNIFLEX_DIE)));
        // Zeroing leaves psNext null, so the record ends its list until a caller links another
        // behind it.
        memset(psRecord, 0, sizeof(*psRecord));
        psRecord->uIndex = uIndex;
        psRecord->uParentIndex = uParent;
        psRecord->uTag = 0x34;
        UNIFLEX_DIE_ATTR *psName =
            static_cast<UNIFLEX_DIE_ATTR *>(TestAllocator::Alloc(&alloc, sizeof(UNIFLEX_DIE_ATTR)));
        memset(psName, 0, sizeof(*psName));
        psName->uAttribute = 0x03;
        psName->eForm = UNIFLEX_DIE_ATTR_FORM_STRING;
        psName->u.pszString =
            static_cast<char *>(TestAllocator::Alloc(&alloc, strlen(pszName) + 1));
        strcpy(psName->u.pszString, pszName);
        UNIFLEX_DIE_ATTR *psLine =
            static_cast<UNIFLEX_DIE_ATTR *>(TestAllocator::Alloc(&alloc, sizeof(UNIFLEX_DIE_ATTR)));
        memset(psLine, 0, sizeof(*psLine));
        psLine->uAttribute = 0x3b;
        psLine->eForm = UNIFLEX_DIE_ATTR_FORM_UDATA;
        psLine->u.uValue = 12;
        // A string attribute followed by a number: the clean-up must free the text of the first
        // but not take the 12 of the second for a pointer.
        psName->psNext = psLine;
        psRecord->psAttributes = psName;
        return psRecord;
    }

    TestAllocator alloc;
    UNIFLEX_CONTEXT *psContext = nullptr;
};

TEST_F(DebugExportTest, MakesOneCompileUnitWithCopiesOfItsStrings)
{
    char szProducer[] = "writer 1.0";
    char szName[] = "shader.frag";
    UNIFLEX_DIE **ppsCell = QTSUniFlexSymbolicDebug(psContext, szProducer, szName);
    ASSERT_NE(ppsCell, nullptr);
    /* The caller may reuse its arguments at once. */
    memset(szProducer, 'x', sizeof(szProducer) - 1);
    // The last byte is spared, so both arrays stay terminated. A record that had kept the pointers
    // would now read back as a run of x or y and fail the comparison below.
    memset(szName, 'y', sizeof(szName) - 1);

    const UNIFLEX_DIE *psRecord = *ppsCell;
    ASSERT_NE(psRecord, nullptr);
    EXPECT_EQ(psRecord->psNext, nullptr);
    EXPECT_EQ(psRecord->uIndex, 0u);
    EXPECT_EQ(psRecord->uParentIndex, 0u);
    EXPECT_EQ(psRecord->uTag, 0x11u);

    // The chain is compared in this order. A null pszString marks an entry whose uValue is checked
    // instead of its text.
    struct Expected {
        uint32_t uAttribute;
        uint32_t eForm;
        const char *pszString;
        uint32_t uValue;
    } asExpected[] = {
        {0x13, UNIFLEX_DIE_ATTR_FORM_UDATA, nullptr, 0xFEB0},
        {0x03, UNIFLEX_DIE_ATTR_FORM_STRING, "shader.frag", 0},
        {0x25, UNIFLEX_DIE_ATTR_FORM_STRING, "writer 1.0", 0},
    };
    const UNIFLEX_DIE_ATTR *psAttr = psRecord->psAttributes;
    for (const Expected &sExpected : asExpected) {
        ASSERT_NE(psAttr, nullptr);
        EXPECT_EQ(psAttr->uAttribute, sExpected.uAttribute);
        EXPECT_EQ(psAttr->eForm, sExpected.eForm);
        EXPECT_EQ(psAttr->uFlags, 0u);
        if (sExpected.pszString != nullptr)
            EXPECT_STREQ(psAttr->u.pszString, sExpected.pszString);
        else
            EXPECT_EQ(psAttr->u.uValue, sExpected.uValue);
        psAttr = psAttr->psNext;
    }
    EXPECT_EQ(psAttr, nullptr);

    QTSCleanupUniFlexSymbolicDebug(psContext, ppsCell);
}

TEST_F(DebugExportTest, CleanupFreesRecordsTheCallerAppended)
{
    // The two added records bring eight blocks with them; TearDown finds any that the clean-up
    // leaves behind.
    UNIFLEX_DIE **ppsCell = QTSUniFlexSymbolicDebug(psContext, "p", "s");
    ASSERT_NE(ppsCell, nullptr);
    (*ppsCell)->psNext = CallerRecord(1, 0, "x");
    (*ppsCell)->psNext->psNext = CallerRecord(2, 1, "y");
    QTSCleanupUniFlexSymbolicDebug(psContext, ppsCell);
}

TEST_F(DebugExportTest, CleanupOfAnEmptyOrMissingCell)
{
    UNIFLEX_DIE **ppsCell =
        static_cast<UNIFLEX_DIE **>(TestAllocator::Alloc(&alloc, sizeof(UNIFLEX_DIE *)));
    *ppsCell = nullptr;
    // Read once the cell is allocated. An empty cell costs one free, for the cell itself, and a
    // missing one costs none, so the count stays at uFrees + 1.
    uint64_t uFrees = alloc.freeCalls;
    QTSCleanupUniFlexSymbolicDebug(psContext, ppsCell);
    EXPECT_EQ(alloc.freeCalls, uFrees + 1);
    QTSCleanupUniFlexSymbolicDebug(psContext, nullptr);
    EXPECT_EQ(alloc.freeCalls, uFrees + 1);
}

TEST_F(DebugExportTest, AFailedAllocationAtAnyStepLeavesNothingAllocated)
{
    /* Record, three attributes, two strings and the cell. */
    const uint64_t uSteps = 7;
    for (uint64_t uFail = 1; uFail <= uSteps; uFail++) {
        // The context's own blocks are live as well, so the count is compared with the one before
        // the call rather than with zero.
        size_t uLive = alloc.live.size();
        // Counts from here: with uFail at 7 the first six allocations succeed, and all six have to
        // be freed again.
        alloc.FailAllocation(uFail);
        EXPECT_EQ(QTSUniFlexSymbolicDebug(psContext, "producer", "name"), nullptr) << uFail;
        alloc.StopFailing();
        EXPECT_EQ(alloc.live.size(), uLive) << "failing allocation " << uFail;
    }
    // A run without failures has to make exactly uSteps allocations, which shows that the loop
    // failed each of them once. If the export comes to allocate more, this check fails until
    // uSteps is raised.
    uint64_t uBefore = alloc.allocCalls;
    UNIFLEX_DIE **ppsCell = QTSUniFlexSymbolicDebug(psContext, "producer", "name");
    ASSERT_NE(ppsCell, nullptr);
    EXPECT_EQ(alloc.allocCalls - uBefore, uSteps);
    QTSCleanupUniFlexSymbolicDebug(psContext, ppsCell);
}

} // namespace
