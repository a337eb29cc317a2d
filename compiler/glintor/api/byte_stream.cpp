/*
 * The big-endian byte stream. A write that does not fit is dropped without
 * moving the position, so the bytes before it stay in place and the caller
 * learns of the fault once, from StreamStatus.
 */
#include "api/byte_stream.h"

#include <cstring>

/* Room for n more bytes; sets the overflow flag when there is none. The
 * position may have been set past the capacity by a caller. */
static bool Fits(ByteStream *psStream, uint32_t ui32Bytes)
{
	// The sum is taken in 64 bits so that it cannot wrap: position 0xFFFFFFFF plus 4 gives
	// 0x100000003 and is refused, where a 32-bit sum would give 3 and pass. An end equal to the
	// capacity still fits.
	if (static_cast<uint64_t>(psStream->ui32Position) + ui32Bytes > psStream->ui32Capacity)
	{
		psStream->ui8Overflow = 1;
		return false;
	}
	return true;
}

static void WriteBigEndian(ByteStream *psStream, uint32_t ui32Value, uint32_t ui32Bytes)
{
	// Without a buffer this is a sizing pass: only the position advances, so at the end it holds
	// the size a real pass needs.
	if (psStream->pui8Buffer == nullptr)
	{
		psStream->ui32Position += ui32Bytes;
		return;
	}
	if (!Fits(psStream, ui32Bytes))
	{
		return;
	}
	uint8_t *pui8Out = psStream->pui8Buffer + psStream->ui32Position;
	for (uint32_t i = 0; i < ui32Bytes; i++)
	{
		// The highest byte goes first: for 0x1234 in two bytes, i = 0 shifts by 8 and stores 0x12,
		// and i = 1 shifts by 0 and stores 0x34.
		pui8Out[i] = static_cast<uint8_t>(ui32Value >> (8u * (ui32Bytes - 1u - i)));
	}
	psStream->ui32Position += ui32Bytes;
}

// A failed read returns 0 and leaves the position where it was, so only the overflow flag tells it
// from a stored 0.
static uint32_t ReadBigEndian(ByteStream *psStream, uint32_t ui32Bytes)
{
	if (psStream->pui8Buffer == nullptr || !Fits(psStream, ui32Bytes))
	{
		psStream->ui8Overflow = 1;
		return 0;
	}
	const uint8_t *pui8In = psStream->pui8Buffer + psStream->ui32Position;
	uint32_t ui32Value = 0;
	for (uint32_t i = 0; i < ui32Bytes; i++)
	{
		ui32Value = (ui32Value << 8) | pui8In[i];
	}
	psStream->ui32Position += ui32Bytes;
	return ui32Value;
}

void WriteU8(ByteStream *psStream, uint32_t ui32Value)
{
	// The higher bits are dropped without an error, so 0x1FF is written as 0xFF; WriteU8Checked
	// refuses such a value instead.
	WriteBigEndian(psStream, ui32Value & 0xFFu, 1);
}

void WriteU16(ByteStream *psStream, uint32_t ui32Value)
{
	WriteBigEndian(psStream, ui32Value & 0xFFFFu, 2);
}

void WriteU32(ByteStream *psStream, uint32_t ui32Value)
{
	WriteBigEndian(psStream, ui32Value, 4);
}

void WriteFloat(ByteStream *psStream, float fValue)
{
	uint32_t ui32Bits;
	// The bit pattern is copied rather than converted, and ReadFloat reverses it the same way.
	memcpy(&ui32Bits, &fValue, sizeof(ui32Bits));
	WriteBigEndian(psStream, ui32Bits, 4);
}

void WriteBytes(ByteStream *psStream, const uint8_t *pui8Bytes, uint32_t ui32Length)
{
	if (psStream->pui8Buffer == nullptr)
	{
		psStream->ui32Position += ui32Length;
		return;
	}
	if (!Fits(psStream, ui32Length))
	{
		return;
	}
	// memcpy must not be given a null pointer even for zero bytes, so an empty run skips it.
	if (ui32Length != 0)
	{
		memcpy(psStream->pui8Buffer + psStream->ui32Position, pui8Bytes, ui32Length);
	}
	psStream->ui32Position += ui32Length;
}

// The terminating zero is written too: "ab" takes three bytes.
void WriteString(ByteStream *psStream, const char *pszText)
{
	const size_t uLength = strlen(pszText) + 1;
	// Keeps the cast below from cutting the length short and the position from wrapping.
	if (uLength > UINT32_MAX - psStream->ui32Position)
	{
		psStream->ui8Overflow = 1;
		return;
	}
	WriteBytes(psStream, reinterpret_cast<const uint8_t *>(pszText), static_cast<uint32_t>(uLength));
}

void WriteU8Checked(ByteStream *psStream, uint32_t ui32Value)
{
	// A value out of range writes nothing and does not move the position, in a sizing pass as
	// well.
	if (ui32Value > 0xFFu)
	{
		psStream->ui8RangeError = 1;
		return;
	}
	WriteBigEndian(psStream, ui32Value, 1);
}

void WriteU16Checked(ByteStream *psStream, uint32_t ui32Value)
{
	if (ui32Value > 0xFFFFu)
	{
		psStream->ui8RangeError = 1;
		return;
	}
	WriteBigEndian(psStream, ui32Value, 2);
}

void WriteCount16(ByteStream *psStream, uint32_t ui32Value)
{
	// This comes before the range check, so a sizing pass counts two bytes even for a count above
	// 0xFFFF, which WriteU16Checked would leave out.
	if (psStream->pui8Buffer == nullptr)
	{
		psStream->ui32Position += 2;
		return;
	}
	if (ui32Value > 0xFFFFu)
	{
		psStream->ui8RangeError = 1;
		return;
	}
	WriteBigEndian(psStream, ui32Value, 2);
}

void WriteS16Checked(ByteStream *psStream, int32_t i32Value)
{
	if (i32Value > 0x7FFF)
	{
		psStream->ui8RangeError = 1;
		return;
	}
	WriteBigEndian(psStream, static_cast<uint32_t>(i32Value) & 0xFFFFu, 2);
}

uint32_t ReadU8(ByteStream *psStream)
{
	return ReadBigEndian(psStream, 1);
}

uint32_t ReadU16(ByteStream *psStream)
{
	return ReadBigEndian(psStream, 2);
}

int32_t ReadS16(ByteStream *psStream)
{
	// Going through 16 bits restores the sign: 0xFFFE becomes -2, not 65534.
	return static_cast<int16_t>(static_cast<uint16_t>(ReadBigEndian(psStream, 2)));
}

uint32_t ReadU32(ByteStream *psStream)
{
	return ReadBigEndian(psStream, 4);
}

float ReadFloat(ByteStream *psStream)
{
	const uint32_t ui32Bits = ReadBigEndian(psStream, 4);
	float fValue;
	memcpy(&fValue, &ui32Bits, sizeof(fValue));
	return fValue;
}

uint32_t StreamStatus(const ByteStream *psStream)
{
	if (psStream->pui8Buffer == nullptr)
	{
		return KVTBS_SUCCESS;
	}
	if (psStream->ui8Overflow)
	{
		return KVTBS_ERROR_SPACE;
	}
	return psStream->ui8RangeError ? KVTBS_ERROR_RANGE : KVTBS_SUCCESS;
}

/* A list that starts without an array gets this many entries first. */
static const uint32_t kFirstTrackedCapacity = 16;

void *TrackedAlloc(uint32_t ui32Size, ByteStream *psStream)
{
	if (ui32Size == 0 || psStream->pfnAlloc == nullptr)
	{
		return nullptr;
	}
	void *pvBlock = psStream->pfnAlloc(ui32Size);
	if (pvBlock == nullptr)
	{
		return nullptr;
	}
	if (psStream->ui32TrackedCount >= psStream->ui32TrackedCapacity)
	{
		const uint32_t ui32Count = psStream->ui32TrackedCount;
		// The capacity doubles from the count: the first block makes room for 16, the 17th for 32.
		const uint32_t ui32Capacity = ui32Count == 0 ? kFirstTrackedCapacity : ui32Count * 2u;
		void **ppvArray = nullptr;
		// Keeps the doubled array's byte size within 32 bits: with 8-byte pointers the count must
		// be below 268,435,455.
		if (psStream->pfnRealloc != nullptr && ui32Count < UINT32_MAX / 2u / sizeof(void *))
		{
			ppvArray = static_cast<void **>(
				psStream->pfnRealloc(psStream->ppvTracked, static_cast<uint32_t>(ui32Capacity * sizeof(void *))));
		}
		if (ppvArray == nullptr)
		{
			// A block that cannot be recorded would never be reached by FreeTracked, so it is
			// given back here.
			psStream->pfnFree(pvBlock);
			return nullptr;
		}
		psStream->ppvTracked = ppvArray;
		psStream->ui32TrackedCapacity = ui32Capacity;
	}
	psStream->ppvTracked[psStream->ui32TrackedCount++] = pvBlock;
	return pvBlock;
}

// Frees the blocks, newest first, and then the array that lists them. Count, capacity and array
// end up cleared, so a second call does nothing and the stream can track blocks again.
void FreeTracked(ByteStream *psStream)
{
	while (psStream->ui32TrackedCount > 0)
	{
		psStream->pfnFree(psStream->ppvTracked[--psStream->ui32TrackedCount]);
	}
	if (psStream->ppvTracked != nullptr)
	{
		psStream->pfnFree(psStream->ppvTracked);
	}
	psStream->ppvTracked = nullptr;
	psStream->ui32TrackedCapacity = 0;
}
