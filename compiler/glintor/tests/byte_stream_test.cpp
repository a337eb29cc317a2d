/*
 * Checks a byte stream that writes and reads big-endian values and also keeps a list of allocated
 * blocks. A stream without a buffer just advances its position, which gives the size for a second
 * pass into real storage. Position and status live in the stream, so a failed call shows in both:
 * the position stays put and the status holds the error. The tests run the same writes through
 * both passes, then cover range checks, reads and the freeing of tracked blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "api/byte_stream.h"

namespace
{

// The stream borrows the vector's storage, so the vector must outlive it and must not be resized
// meanwhile. Position starts at zero, which makes the result equally fit for reading.
ByteStream Writer(std::vector<uint8_t> &aui8Buffer)
{
	ByteStream sStream{};
	sStream.pui8Buffer = aui8Buffer.data();
	sStream.ui32Capacity = static_cast<uint32_t>(aui8Buffer.size());
	return sStream;
}

void *Allocate(uint32_t ui32Size)
{
	return malloc(ui32Size);
}

void *Reallocate(void *pvBlock, uint32_t ui32Size)
{
	return realloc(pvBlock, ui32Size);
}

void Release(void *pvBlock)
{
	free(pvBlock);
}

} // namespace

/* The sizing pass reports the length that the writing pass then fills
 * exactly; one byte less keeps what fitted and reports the overflow. */
TEST(ByteStream, SizingAndWritingPassesAgree)
{
	const std::function<void(ByteStream *)> fnWrite = [](ByteStream *psStream)
	{
		// The unchecked writers keep the low bits: 0x1AB is stored as AB, and 0x12345 below as 23
		// 45.
		WriteU8(psStream, 0x1AB);
		WriteU16(psStream, 0x12345);
		WriteU32(psStream, 0xDEADBEEF);
		WriteFloat(psStream, 1.0f);
		WriteString(psStream, "ab");
		WriteString(psStream, "");
		WriteS16Checked(psStream, -1);
	};
	ByteStream sSizing{};
	fnWrite(&sSizing);
	// 1 + 2 + 4 + 4 bytes for the numbers, 3 for "ab" with its terminator, 1 for the empty string
	// and 2 for the last value make 17.
	ASSERT_EQ(sSizing.ui32Position, 17u);
	EXPECT_EQ(StreamStatus(&sSizing), 0u);

	std::vector<uint8_t> aui8Exact(sSizing.ui32Position);
	ByteStream sExact = Writer(aui8Exact);
	fnWrite(&sExact);
	EXPECT_EQ(StreamStatus(&sExact), 0u);
	const std::vector<uint8_t> kExpected = {0xAB, 0x23, 0x45, 0xDE, 0xAD, 0xBE, 0xEF, 0x3F, 0x80,
	                                        0x00, 0x00, 'a',  'b',  0x00, 0x00, 0xFF, 0xFF};
	EXPECT_EQ(aui8Exact, kExpected);

	std::vector<uint8_t> aui8Short(sSizing.ui32Position - 1, 0x55);
	ByteStream sShort = Writer(aui8Short);
	fnWrite(&sShort);
	EXPECT_EQ(StreamStatus(&sShort), KVTBS_ERROR_SPACE);
	EXPECT_EQ(sShort.ui32Position, 15u); /* the failing write did not move it */
	EXPECT_EQ(std::vector<uint8_t>(aui8Short.begin(), aui8Short.begin() + 15),
	          std::vector<uint8_t>(kExpected.begin(), kExpected.begin() + 15));
	// The final two-byte write starts at 15 in a 16-byte buffer. One byte would fit, but the write
	// is refused as a whole, so the filler stays.
	EXPECT_EQ(aui8Short[15], 0x55);
}

TEST(ByteStream, CheckedWriters)
{
	struct Case
	{
		const char *pszName;
		std::function<void(ByteStream *)> fnWrite;
		uint32_t ui32SizingPosition;
		uint32_t ui32WritingPosition;
		uint32_t ui32WritingStatus;
	};
	const Case kCases[] = {
		{"u8 in range", [](ByteStream *s) { WriteU8Checked(s, 0xFF); }, 1, 1, 0},
		{"u8 too large", [](ByteStream *s) { WriteU8Checked(s, 0x100); }, 0, 0, KVTBS_ERROR_RANGE},
		{"u16 too large", [](ByteStream *s) { WriteU16Checked(s, 0x10000); }, 0, 0, KVTBS_ERROR_RANGE},
		{"count too large", [](ByteStream *s) { WriteCount16(s, 0x10000); }, 2, 0, KVTBS_ERROR_RANGE},
		{"s16 too large", [](ByteStream *s) { WriteS16Checked(s, 0x8000); }, 0, 0, KVTBS_ERROR_RANGE},
		{"s16 negative", [](ByteStream *s) { WriteS16Checked(s, -40000); }, 2, 2, 0},
		{"overflow before range",
	     [](ByteStream *s)
	     {
			 // The first value fills the four-byte buffer and the second fails for space. The
			 // out-of-range byte that follows must not replace that first error. When sizing, the
			 // two values count 8 and the refused byte adds nothing.
			 WriteU32(s, 0);
			 WriteU32(s, 0);
			 WriteU8Checked(s, 0x100);
		 },
	     8, 4, KVTBS_ERROR_SPACE},
	};
	for (const Case &sCase : kCases)
	{
		ByteStream sSizing{};
		sCase.fnWrite(&sSizing);
		EXPECT_EQ(sSizing.ui32Position, sCase.ui32SizingPosition) << sCase.pszName;
		// A range error goes unreported while sizing; it appears in the writing pass, so callers
		// must check the status after that one too.
		EXPECT_EQ(StreamStatus(&sSizing), 0u) << sCase.pszName;
		std::vector<uint8_t> aui8Buffer(4);
		ByteStream sWriting = Writer(aui8Buffer);
		sCase.fnWrite(&sWriting);
		EXPECT_EQ(sWriting.ui32Position, sCase.ui32WritingPosition) << sCase.pszName;
		EXPECT_EQ(StreamStatus(&sWriting), sCase.ui32WritingStatus) << sCase.pszName;
	}
}

TEST(ByteStream, Readers)
{
	std::vector<uint8_t> aui8Data = {0xFF, 0xFF, 0x80, 0x01, 0x02};
	ByteStream sStream = Writer(aui8Data);
	EXPECT_EQ(ReadS16(&sStream), -1);
	// Rewinding lets the same two bytes, FF FF, be read again as unsigned: -1 before, 65535 now.
	sStream.ui32Position = 0;
	EXPECT_EQ(ReadU16(&sStream), 65535u);
	EXPECT_EQ(ReadU8(&sStream), 0x80u);
	/* Three bytes are not enough for a 32-bit value. */
	const uint32_t ui32Before = sStream.ui32Position;
	// Three of the five bytes are consumed, leaving two. The failed read returns 0 and does not
	// take the part that is there.
	EXPECT_EQ(ReadU32(&sStream), 0u);
	EXPECT_EQ(sStream.ui32Position, ui32Before);
	EXPECT_EQ(StreamStatus(&sStream), KVTBS_ERROR_SPACE);
	/* A position set past the end reads nothing. */
	sStream.ui32Position = 0xFFFFFFFFu;
	// Adding 1 to this position wraps to 0 in 32 bits, so a bounds check written as position plus
	// size would wrongly let the read through.
	EXPECT_EQ(ReadU8(&sStream), 0u);

	/* Floats keep their bit pattern, NaN payloads included. */
	const uint32_t ui32NaN = 0x7FC12345u;
	float fNaN;
	memcpy(&fNaN, &ui32NaN, sizeof(fNaN));
	std::vector<uint8_t> aui8Float(4);
	ByteStream sWriter = Writer(aui8Float);
	WriteFloat(&sWriter, fNaN);
	ByteStream sReader = Writer(aui8Float);
	const float fRead = ReadFloat(&sReader);
	uint32_t ui32Read;
	memcpy(&ui32Read, &fRead, sizeof(ui32Read));
	// Compares the bits as integers because a NaN is unequal even to itself.
	EXPECT_EQ(ui32Read, ui32NaN);
}

TEST(ByteStream, TrackedBlocksAreFreedTogether)
{
	ByteStream sStream{};
	sStream.pfnAlloc = Allocate;
	sStream.pfnRealloc = Reallocate;
	sStream.pfnFree = Release;
	// A request for zero bytes returns null and adds nothing to the list.
	EXPECT_EQ(TrackedAlloc(0, &sStream), nullptr);
	EXPECT_EQ(sStream.ui32TrackedCount, 0u);
	/* Without an initial array the list still grows, and never past its room. */
	for (uint32_t i = 0; i < 100; i++)
	{
		ASSERT_NE(TrackedAlloc(8, &sStream), nullptr);
		// Checked after each allocation, so a list that grows one step too late is caught at that
		// step and not at the end.
		ASSERT_LE(sStream.ui32TrackedCount, sStream.ui32TrackedCapacity);
	}
	EXPECT_EQ(sStream.ui32TrackedCount, 100u);
	FreeTracked(&sStream);
	EXPECT_EQ(sStream.ui32TrackedCount, 0u);
	// The array that held the pointers is given up too, not just the blocks, so the stream is back
	// to having no list.
	EXPECT_EQ(sStream.ppvTracked, nullptr);
}
