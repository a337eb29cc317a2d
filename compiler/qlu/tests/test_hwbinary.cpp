/*
 * Checks the binary form of a UNIFLEX_HW record: its writer, the plain and the bounded reader, and
 * the clean-up of what a reader allocated. The fixture owns an allocator that tracks live blocks
 * and can be told to fail, a context created on it, and a record whose arrays come from the same
 * allocator. Tests turn a record into bytes through Write, then read the bytes back whole, cut
 * short, with damaged counts or under failing allocation. Leaks show as a change in the number of
 * live blocks, and TearDown expects none to remain once the record and then the context are gone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qlu.h"
#include "test_alloc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the word most significant byte first, the order the stream uses: 0x01020304 becomes 01
// 02 03 04.
void PutWord(Bytes &b, uint32_t v)
{
    // The shift is signed because the loop ends when it drops from 0 to -8; an unsigned counter
    // would wrap and keep going.
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(v >> shift));
}
void PutHalf(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

class HwBinaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        context = alloc.CreateContext();
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override
    {
        // The record goes first because its clean-up still needs the context. A test that does not
        // fill the record passes a zeroed one, which holds nothing to free.
        QTSCleanupUniflexHw(context, &known);
        QTSUniFlexDestroyContext(context);
        EXPECT_TRUE(alloc.live.empty());
        EXPECT_EQ(alloc.badFrees, 0u);
    }

    // Takes zeroed memory straight from the test allocator, so the block counts as live and the
    // ordinary clean-up can release it. Entries a test leaves unset therefore hold zero counts and
    // null pointers.
    template <typename T> T *Array(size_t count)
    {
        void *pv = TestAllocator::Alloc(&alloc, count * sizeof(T));
        // ASSERT macros need a function that returns void, and this one returns the block.
        if (pv == nullptr)
            std::abort();
        return static_cast<T *>(std::memset(pv, 0, count * sizeof(T)));
    }

    /* A record with something in every array and at the edges of the fixed
     * part, allocated through the context like a compile's. */
    void BuildKnownRecord()
    {
        std::memset(&known, 0, sizeof(known));
        known.uHwFlags = 0x01020304;
        known.uSecondaryCodeSize = 2;
        known.puSecondaryCode = Array<uint8_t>(2);
        known.puSecondaryCode[0] = 0x11;
        known.puSecondaryCode[1] = 0x22;
        known.uMainCodeSize = 3;
        known.puMainCode = Array<uint8_t>(3);
        known.puMainCode[0] = 0xAA;
        known.puMainCode[1] = 0xBB;
        known.puMainCode[2] = 0xCC;
        known.asSlot[1] = {0x11223344, 7};
        // A flag of 7 rather than 1 shows the difference between writing the byte as stored and
        // normalising it on reading.
        known.bRegisterTable0Flag = 7;
        known.auRegisterTable1[255] = 0xCAFEF00D;
        known.auHalfwordTable[0] = 0xBEEF;
        known.asExtraEntry[8].uWord3 = 0x55667788;
        known.auTrailerWords1[3] = 0x99AABBCC;

        known.uIterationCount = 1;
        known.psIterationList = Array<UNIFLEX_HW_ITERATION>(1);
        known.psIterationList[0] = {1, 2, 3, 4};

        known.uNumConstantTables = 2;
        known.psConstantTables = Array<UNIFLEX_CONSTANT_TABLE>(2);
        UNIFLEX_CONSTANT_TABLE &table = known.psConstantTables[0];
        table.auHeader[0] = 5;
        table.auHeader[1] = 6;
        UNIFLEX_CONSTANT_BUFFER_MAP &map = table.asBufferMap[3];
        map.uNumRegisterConstants = 2;
        map.psRegisterConstants = Array<UNIFLEX_CONSTANT_MAP_ENTRY>(2);
        // The first member of an entry is its kind and decides which values reach the stream. Kind
        // 0 keeps 16 bits of the first value, 0x5678 out of 0x12345678, and the whole second; kind
        // 1 stores the first alone; kind 4 stores neither; kind 12 stores both in full.
        map.psRegisterConstants[0] = {0, 0x12345678, 9, 0x0102, 0x0A0B0C0D};
        map.psRegisterConstants[1] = {1, 0x77, 0x88, 0x0304, 0x10};
        map.uNumMemoryConstants = 2;
        map.psMemoryConstants = Array<UNIFLEX_CONSTANT_MAP_ENTRY>(2);
        map.psMemoryConstants[0] = {4, 0x66, 0x67, 0x0506, 0x20};
        map.psMemoryConstants[1] = {12, 0x21, 0x22, 0x0708, 0x30};
        map.uValue = 0xDEAD;
        map.bFlag = 1;

        known.uByteArrayCount = 3;
        known.puByteArray = Array<uint8_t>(3);
        known.puByteArray[0] = 1;
        known.puByteArray[1] = 2;
        known.puByteArray[2] = 3;
        known.uWordArrayCount = 1;
        known.puWordArray = Array<uint32_t>(1);
        known.puWordArray[0] = 0x01020304;
        known.uPairArrayCount = 1;
        known.psPairArray = Array<UNIFLEX_HW_PAIR>(1);
        known.psPairArray[0] = {1, 2, 5};
    }

    Bytes Write(const UNIFLEX_HW &hw)
    {
        // A null buffer asks for the length without writing anything, and the real write must then
        // return the same number.
        uint32_t length = QTSUniflexWriteHWBinary(nullptr, &hw);
        // Eight spare bytes of 0xEE follow the counted length, so a write that runs over it
        // changes a known value inside the vector.
        Bytes stream(length + 8, 0xEE);
        EXPECT_EQ(QTSUniflexWriteHWBinary(stream.data(), &hw), length);
        EXPECT_EQ(stream[length], 0xEE); // nothing past the counted length
        stream.resize(length);
        return stream;
    }

    TestAllocator alloc;
    UNIFLEX_CONTEXT *context = nullptr;
    UNIFLEX_HW known{};
};

TEST_F(HwBinaryTest, EmptyRecordIsTheFixedPartAlone)
{
    UNIFLEX_HW hw{};
    hw.bExtraFlag = 7;
    Bytes stream = Write(hw);
    ASSERT_EQ(stream.size(), 3200u);
    EXPECT_EQ(stream[3163], 7); // flags are written as stored

    UNIFLEX_HW back;
    // The target starts as garbage, so the nulls checked below must have been written by the
    // reader.
    std::memset(&back, 0xA5, sizeof(back));
    EXPECT_EQ(QTSUniflexReadHWBinary(context, stream.data(), &back), 3200u);
    EXPECT_EQ(back.bExtraFlag, 1); // and read back as 0 or 1
    EXPECT_EQ(back.psIterationList, nullptr);
    EXPECT_EQ(back.puMainCode, nullptr);
    EXPECT_EQ(back.psConstantTables, nullptr);
    EXPECT_EQ(back.psPairArray, nullptr);
    EXPECT_EQ(back.psSAOffsets, nullptr);
    EXPECT_EQ(alloc.live.size(), 1u);
}

TEST_F(HwBinaryTest, KnownRecordIsWrittenByteForByte)
{
    BuildKnownRecord();
    Bytes stream = Write(known);
    // After the 3200 fixed bytes come the iteration (16), the two code arrays (2 and 3), two
    // tables, the four constant entries (16, 14, 10 and 18), and the byte, word and pair arrays
    // (3, 4 and 9). A table without entries takes 554 bytes: 8 of header and 42 maps of 13, each
    // map being two counts, a value and a flag byte.
    ASSERT_EQ(stream.size(), 3200u + 16 + 2 + 3 + 2 * 554 + 16 + 14 + 10 + 18 + 3 + 4 + 9);

    // Samples of the fixed part, which is packed without padding. A slot takes five bytes, so slot
    // 1 has its word at 125 and its flag at 129.
    struct At {
        size_t offset;
        Bytes bytes;
    } fixed[] = {
        {0, {0x01, 0x02, 0x03, 0x04}},         {4, {0, 0, 0, 3}},   {20, {0, 0, 0, 2}},
        {68, {0, 0, 0, 1}},                     {80, {0, 0, 0, 2}},  {125, {0x11, 0x22, 0x33, 0x44, 7}},
        {1344, {7}},                            {2365, {0xCA, 0xFE, 0xF0, 0x0D}},
        {2370, {0xBE, 0xEF}},                   {3155, {0x55, 0x66, 0x77, 0x88}},
        {3196, {0x99, 0xAA, 0xBB, 0xCC}},
    };
    for (const At &at : fixed)
        EXPECT_EQ(Bytes(stream.begin() + at.offset, stream.begin() + at.offset + at.bytes.size()),
                  at.bytes)
            << at.offset;

    Bytes v; // the variable part
    // The arrays follow in a fixed order: iterations, secondary code, main code, tables, bytes,
    // words, pairs. Note that secondary code comes before main code, although the main size stands
    // first in the fixed part.
    for (uint32_t w : {1u, 2u, 3u, 4u})
        PutWord(v, w);
    v.insert(v.end(), {0x11, 0x22, 0xAA, 0xBB, 0xCC});
    PutWord(v, 5);
    PutWord(v, 6);
    for (int map = 0; map < 42; map++) {
        if (map != 3) {
            v.insert(v.end(), 13, 0);
            continue;
        }
        PutWord(v, 2);
        PutWord(v, 0), PutHalf(v, 0x5678), PutWord(v, 9), PutHalf(v, 0x0102), PutWord(v, 0x0A0B0C0D);
        PutWord(v, 1), PutWord(v, 0x77), PutHalf(v, 0x0304), PutWord(v, 0x10);
        PutWord(v, 2);
        PutWord(v, 4), PutHalf(v, 0x0506), PutWord(v, 0x20);
        PutWord(v, 12), PutWord(v, 0x21), PutWord(v, 0x22), PutHalf(v, 0x0708), PutWord(v, 0x30);
        PutWord(v, 0xDEAD);
        v.push_back(1);
    }
    v.insert(v.end(), 554, 0); // the second table
    v.insert(v.end(), {1, 2, 3});
    PutWord(v, 0x01020304);
    PutWord(v, 1), PutWord(v, 2), v.push_back(5);
    EXPECT_EQ(Bytes(stream.begin() + 3200, stream.end()), v);
}

TEST_F(HwBinaryTest, RoundTripRebuildsTheRecordAndCleanupFreesIt)
{
    BuildKnownRecord();
    Bytes stream = Write(known);
    size_t liveBefore = alloc.live.size();

    UNIFLEX_HW back{};
    ASSERT_EQ(QTSUniflexReadHWBinary(context, stream.data(), &back), stream.size());
    EXPECT_EQ(back.asSlot[1].bFlag, 1);
    EXPECT_EQ(back.puMainCode[2], 0xCC);
    const UNIFLEX_CONSTANT_BUFFER_MAP &map = back.psConstantTables[0].asBufferMap[3];
    EXPECT_EQ(map.psRegisterConstants[0].uFirst, 0x5678u); // kind 0 keeps 16 bits
    EXPECT_EQ(map.psRegisterConstants[1].uSecond, 0u);     // kind 1 carries no second value
    EXPECT_EQ(map.psMemoryConstants[1].uSecond, 0x22u);
    EXPECT_EQ(back.psConstantTables[0].asBufferMap[4].psRegisterConstants, nullptr);
    EXPECT_EQ(back.psPairArray[0].bFlag, 1);

    // Written again, only the flag bytes differ: they now read 1.
    Bytes again = Write(back);
    Bytes expected = stream;
    // Offset 129 is the flag of slot 1, 1344 the register table flag, and the last byte the flag
    // of the pair. The values that the entry kinds drop were already lost in the first write, so
    // they cause no further difference.
    expected[129] = 1;
    expected[1344] = 1;
    expected[stream.size() - 1] = 1;
    EXPECT_EQ(again, expected);

    QTSCleanupUniflexHw(context, &back);
    EXPECT_EQ(alloc.live.size(), liveBefore);
    uint64_t frees = alloc.freeCalls;
    QTSCleanupUniflexHw(context, &back); // a second clean-up frees nothing
    EXPECT_EQ(alloc.freeCalls, frees);
    UNIFLEX_HW zero{};
    // Clean-up zeroes the record from psIterationList to its end, counts as well as pointers,
    // which is why a second call finds nothing to free.
    EXPECT_EQ(std::memcmp(&zero.psIterationList, &back.psIterationList,
                          sizeof(back) - offsetof(UNIFLEX_HW, psIterationList)),
              0);
}

TEST_F(HwBinaryTest, FailedAllocationReleasesWhatWasRead)
{
    BuildKnownRecord();
    // A second populated table, so that failures fall between tables too.
    known.psConstantTables[1].asBufferMap[0].uNumMemoryConstants = 1;
    known.psConstantTables[1].asBufferMap[0].psMemoryConstants = Array<UNIFLEX_CONSTANT_MAP_ENTRY>(1);
    Bytes stream = Write(known);
    size_t liveBefore = alloc.live.size();

    // One successful read counts the allocations it makes; the loop then fails the first, the
    // second and so on up to that count.
    uint64_t calls = alloc.allocCalls;
    UNIFLEX_HW back{};
    ASSERT_EQ(QTSUniflexReadHWBinary(context, stream.data(), &back), stream.size());
    calls = alloc.allocCalls - calls;
    QTSCleanupUniflexHw(context, &back);

    for (uint64_t n = 1; n <= calls; n++) {
        SCOPED_TRACE(n);
        alloc.FailAllocation(n);
        EXPECT_EQ(QTSUniflexReadHWBinary(context, stream.data(), &back), 0xFFFFFFFFu);
        alloc.StopFailing();
        // A failed read leaves the record cleared, so the next round can reuse it without a
        // clean-up in between.
        EXPECT_EQ(back.psConstantTables, nullptr);
        EXPECT_EQ(back.puMainCode, nullptr);
        EXPECT_EQ(back.uNumConstantTables, 0u);
        EXPECT_EQ(alloc.live.size(), liveBefore);
    }
}

TEST_F(HwBinaryTest, BoundedReadRejectsEveryTruncation)
{
    BuildKnownRecord();
    Bytes stream = Write(known);
    size_t liveBefore = alloc.live.size();
    UNIFLEX_HW back{};
    // Tries each proper prefix, the empty one included. A cut late in the stream fails after
    // arrays were allocated, and those must be released too.
    for (uint32_t length = 0; length < stream.size(); length++) {
        ASSERT_EQ(QTSUniflexReadHWBinaryBounded(context, stream.data(), length, &back), 0xFFFFFFFFu)
            << length;
        ASSERT_EQ(alloc.live.size(), liveBefore) << length;
    }
    EXPECT_EQ(QTSUniflexReadHWBinaryBounded(context, stream.data(),
                                            static_cast<uint32_t>(stream.size()), &back),
              stream.size());
    QTSCleanupUniflexHw(context, &back);
}

TEST_F(HwBinaryTest, DamagedCountsDoNotSizeAllocations)
{
    UNIFLEX_HW empty{};
    Bytes base = Write(empty);
    struct Case {
        size_t offset; // of the count in the fixed part
        uint32_t value;
    } cases[] = {
        {4, 0xFFFFFFF0},  // main code size
        {68, 0x10000000}, // iteration count
        {80, 0x7FFFFFFF}, // constant tables
        {2958, 0xFFFFFFFF}, {3002, 0x40000000}, {3164, 0x20000000},
    };
    for (const Case &c : cases) {
        Bytes stream = base;
        for (int i = 0; i < 4; i++)
            stream[c.offset + i] = static_cast<uint8_t>(c.value >> (24 - 8 * i));
        // Some data follows the fixed part, but far less than any of the counts claims.
        stream.resize(stream.size() + 64, 0);
        uint64_t calls = alloc.allocCalls;
        UNIFLEX_HW back{};
        EXPECT_EQ(QTSUniflexReadHWBinaryBounded(context, stream.data(),
                                                static_cast<uint32_t>(stream.size()), &back),
                  0xFFFFFFFFu)
            << c.offset;
        // The count must be refused before it sizes a block. Multiplying first would not do in 32
        // bits: 0x10000000 iterations of 16 bytes give 2^32, which wraps to 0.
        EXPECT_EQ(alloc.allocCalls, calls) << c.offset;
    }
}

TEST_F(HwBinaryTest, NullArgumentsAndVersions)
{
    UNIFLEX_HW hw{};
    uint8_t byte = 0;
    // Null arguments give 0, unlike the 0xFFFFFFFF of a failed read. The one-byte stream below
    // means the null record has to be noticed before the stream is read.
    EXPECT_EQ(QTSUniflexReadHWBinary(context, nullptr, &hw), 0u);
    EXPECT_EQ(QTSUniflexReadHWBinary(context, &byte, nullptr), 0u);
    EXPECT_EQ(QTSUniflexWriteVersion(), 0x827D7E1Du);
    EXPECT_EQ(QTSUniflexReadVersion(), 0x138AFC52u);
    QTSCleanupUniflexHw(context, &hw); // a zeroed record frees nothing
    EXPECT_EQ(alloc.freeCalls, 2u * 56u);
}

} // namespace
