/*
 * The KVTBS shader-binary container: its header and body hash, the writer
 * and the readers. Readers take stored binaries that may be damaged: every
 * offset, count and length is checked against the bytes there are before
 * it is followed, and a failed read frees what it allocated.
 */
#include "kvtbs.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "api/byte_stream.h"
#include "api/compiled_program.h"
#include "api/compiled_program_io.h"
#include "api/glsl_intermediate.h"
#include "api/program_interface.h"
#include "api/shader_binary.h"
#include "srv_um_kt4n.h"

namespace
{

/* Header words, by byte offset. */
enum : uint32_t
{
	// The header is 56 bytes of words: the last, HEADER_CACHE, starts at 52, and WriteShaderBinary
	// puts the shader count byte right after it. Readers look for that byte at KVTBS_HEADER_SIZE,
	// so a word added here has to change the writer, the validator and that size together.
	HEADER_MAGIC = 0,
	HEADER_HASH = 4,
	HEADER_VERSION = 8,
	// Stage and type are written as one 16-bit word with the stage in the high byte, yet validated
	// as two single bytes, stage first. The two agree only while 16-bit words are stored high byte
	// first.
	HEADER_STAGE = 10,
	HEADER_TYPE = 11,
	HEADER_LENGTH = 12,
	HEADER_FLAGS = 16,
	HEADER_REVISION = 18,
	HEADER_REFERENCE_STAMP = 20,
	HEADER_TYPE_TAG = 24,
	HEADER_BUILD_STAMP = 28,
	HEADER_READ_VERSION = 32,
	HEADER_WRITE_VERSION = 36,
	HEADER_TYPE_WORD = 40,
	// Offsets are counted from the start of the binary. For the program data and the cache, 0
	// means there is none.
	HEADER_PROGRAM_TABLE = 44,
	HEADER_PROGRAM_DATA = 48,
	HEADER_CACHE = 52,
};

// Written where a length, hash or offset is known only after later bytes are out; PatchU32 then
// overwrites it.
constexpr uint32_t kPlaceholder = 0xDEADBEEFu;
constexpr uint32_t kFormatVersion = 10;
constexpr uint32_t kHeaderFlags = 0x8000;
constexpr uint32_t kCoreRevision = 0x0100;
constexpr uint32_t kReferenceStamp = 190817202;
constexpr uint32_t kMultiShaderStage = 0xFF;
// Top bit of a slot word: the first record is the default program, which has no key in front of
// it.
constexpr uint32_t kDefaultProgram = 0x8000;
// The low 15 bits count the slot's records, the default one included. 0x8003 means a default
// program followed by two keyed variants.
constexpr uint32_t kRecordCountMask = 0x7FFF;

/* The type tag and type word of the two binary types; 0 for any other. */
uint32_t TypeTag(uint32_t ui32Type)
{
	// KVTBS_ValidateBinary treats a tag of 0 as an unknown type and rejects it, so a new binary
	// type needs a non-zero tag here as well as a type word.
	return ui32Type == 0 ? 68 : ui32Type == 1 ? 77 : 0;
}

uint32_t TypeWord(uint32_t ui32Type)
{
	return ui32Type == 0 ? 4 : ui32Type == 1 ? 8 : 0;
}

// Callbacks may be null when the reader allocates nothing through the stream. The tracked-block
// array starts out null; a reader that builds objects calls StartTracked before it reads them.
ByteStream ReadingStream(const uint8_t *pui8Binary, uint32_t ui32Length, const KVTBSReadCallbacks *psCallbacks)
{
	ByteStream sStream{};
	/* Readers never write through it. */
	sStream.pui8Buffer = const_cast<uint8_t *>(pui8Binary);
	// A null binary gets no capacity, so a skip of one byte or more through it marks an overflow.
	sStream.ui32Capacity = pui8Binary != nullptr ? ui32Length : 0;
	if (psCallbacks != nullptr)
	{
		sStream.pfnArrayAlloc = psCallbacks->pfnArrayAlloc;
		sStream.pfnAlloc = psCallbacks->pfnAlloc;
		sStream.pfnRealloc = psCallbacks->pfnRealloc;
		sStream.pfnFree = psCallbacks->pfnFree;
	}
	return sStream;
}

constexpr uint32_t kTrackedStart = 64;

/* The tracked-block array a rebuilding reader starts with. */
bool StartTracked(ByteStream *psStream)
{
	// Without an array allocator there is no tracking, and that is not an error: the array pointer
	// stays null. False is returned only when an allocation was tried and failed, which callers
	// report as KVTBS_RESULT_NO_SPACE.
	if (psStream->pfnArrayAlloc == nullptr)
	{
		return true;
	}
	psStream->ppvTracked = static_cast<void **>(psStream->pfnArrayAlloc(kTrackedStart * sizeof(void *)));
	if (psStream->ppvTracked == nullptr)
	{
		return false;
	}
	// Capacity is counted in pointers, not bytes: 64 entries take 512 bytes where a pointer has 8.
	psStream->ui32TrackedCapacity = kTrackedStart;
	return true;
}

/* After a good read the blocks belong to the caller; only the array goes. */
void ReleaseTrackedArray(ByteStream *psStream)
{
	if (psStream->ppvTracked != nullptr && psStream->pfnFree != nullptr)
	{
		psStream->pfnFree(psStream->ppvTracked);
	}
	// The fields are cleared even when there is no free callback, so the stream no longer refers
	// to blocks that now belong to the caller.
	psStream->ppvTracked = nullptr;
	psStream->ui32TrackedCount = 0;
	psStream->ui32TrackedCapacity = 0;
}

// Ends a rebuilding read. On success only the tracking array is freed and the blocks live on; on
// failure the tracked blocks are freed too. The result is handed back unchanged so that callers
// can return this call directly. After a failure, no pointer into the tracked blocks may be used.
uint32_t KeepOrFree(ByteStream *psStream, uint32_t ui32Result)
{
	if (ui32Result == KVTBS_RESULT_SUCCESS)
	{
		ReleaseTrackedArray(psStream);
	}
	else if (psStream->pfnFree != nullptr)
	{
		FreeTracked(psStream);
	}
	return ui32Result;
}

/* Bytes after the position. */
uint32_t Remaining(const ByteStream *psStream)
{
	// The position is clamped to the capacity first. Without that, a position past the end would
	// wrap the unsigned subtraction to a huge count and let through the length checks built on it.
	return psStream->ui32Capacity - std::min(psStream->ui32Position, psStream->ui32Capacity);
}

/* A record is read through a copy of the stream bounded to the record; the
 * blocks it tracked go back to the whole stream. */
void TakeTracked(ByteStream *psStream, const ByteStream &sRecord)
{
	// The bounded copy may have grown and moved the array, so the pointer, count and capacity must
	// come back together. Position and overflow flag stay behind: the caller places the whole
	// stream itself. This has to run before KeepOrFree, even after a failed read, or the newest
	// blocks are not known to it.
	psStream->ppvTracked = sRecord.ppvTracked;
	psStream->ui32TrackedCount = sRecord.ui32TrackedCount;
	psStream->ui32TrackedCapacity = sRecord.ui32TrackedCapacity;
}

/* Moves the position by a stored length, or marks the stream overflowed
 * when the length runs past the data. */
void Skip(ByteStream *psStream, uint32_t ui32Length)
{
	// The length is compared with what is left instead of being added to the position first,
	// because the sum could wrap in 32 bits. With 10 bytes left, a length of 0xFFFFFFFF is refused
	// and the position stays where it was.
	if (ui32Length > Remaining(psStream))
	{
		psStream->ui8Overflow = 1;
		return;
	}
	psStream->ui32Position += ui32Length;
}

void Seek(ByteStream *psStream, uint32_t ui32Offset)
{
	// An offset equal to the capacity is accepted: it is the end of the data, which is a valid
	// place to stand but has nothing to read.
	if (ui32Offset > psStream->ui32Capacity)
	{
		psStream->ui8Overflow = 1;
		return;
	}
	psStream->ui32Position = ui32Offset;
}

bool Overflowed(const ByteStream *psStream)
{
	return psStream->ui8Overflow != 0;
}

/* Skips one program-table slot: its word, then its records by length. */
void SkipSlot(ByteStream *psStream)
{
	// The default bit is masked off because the default record has a length word like the others
	// and is skipped the same way.
	const uint32_t ui32Records = ReadU16(psStream) & kRecordCountMask;
	for (uint32_t i = 0; i < ui32Records && !Overflowed(psStream); i++)
	{
		// The argument is evaluated before Skip starts, so the length is measured from the byte
		// after its own length word. The overflow test in the loop stops a large count from
		// spinning on once the data has run out.
		Skip(psStream, ReadU32(psStream));
	}
}

/* Consumes one shader's entry data. */
uint32_t SkipEntryData(const KVTBSReadCallbacks *psCallbacks, ByteStream *psStream)
{
	// Entry data has no length of its own, so only its reader can find the end. The null output
	// asks it to consume the data without handing back an object.
	if (psCallbacks != nullptr && psCallbacks->pfnReadEntry != nullptr)
	{
		return psCallbacks->pfnReadEntry(psCallbacks, psStream, nullptr);
	}
	// Matches the single zero byte that WriteShaderBinary puts out when there is no entry writer.
	ReadU8(psStream);
	return KVTBS_RESULT_SUCCESS;
}

// Rewrites a word that is already in the output and returns to the append position. The position
// must be restored in the sizing pass too, where a write stores nothing but still moves it.
void PatchU32(ByteStream *psStream, uint32_t ui32Offset, uint32_t ui32Value)
{
	const uint32_t ui32Position = psStream->ui32Position;
	psStream->ui32Position = ui32Offset;
	WriteU32(psStream, ui32Value);
	psStream->ui32Position = ui32Position;
}

void PatchU16(ByteStream *psStream, uint32_t ui32Offset, uint32_t ui32Value)
{
	const uint32_t ui32Position = psStream->ui32Position;
	psStream->ui32Position = ui32Offset;
	WriteU16(psStream, ui32Value);
	psStream->ui32Position = ui32Position;
}

/* Writes the length, then the hash over the body; a sizing pass has
 * nothing to finish. */
uint32_t FinaliseShaderBinary(ByteStream *psStream)
{
	if (psStream->pui8Buffer == nullptr)
	{
		return KVTBS_RESULT_SUCCESS;
	}
	const uint32_t ui32Length = psStream->ui32Position;
	PatchU32(psStream, HEADER_LENGTH, ui32Length);
	// Guards the subtraction for the body length. The hash covers only what follows the header, so
	// header words can be patched without changing it, while a change to the body needs this
	// function to run again.
	if (ui32Length >= KVTBS_HEADER_SIZE)
	{
		PatchU32(psStream, HEADER_HASH,
		         ShaderBinaryHash(psStream->pui8Buffer + KVTBS_HEADER_SIZE, ui32Length - KVTBS_HEADER_SIZE));
	}
	return StreamStatus(psStream);
}

// Lays out header, entry table, program table and, for a multi-shader binary, program data. The
// same code runs for sizing and for writing: with a null buffer only the position moves, so both
// passes arrive at the same length. No cache is written here; KVTBS_UpdateBinary adds it later.
uint32_t WriteShaderBinary(const KVTBSWriteCallbacks *psCallbacks, uint32_t ui32BinaryType, uint8_t bSingleShader,
                           uint32_t ui32ShaderCount, const uint32_t *pui32Stages, const uint64_t *pui64Identities,
                           const void *const *ppvEntryData, const GLSLCompiledUniflexProgram *const *ppsPrograms,
                           const void *pvProgramData, ByteStream *psStream)
{
	WriteU32(psStream, KVTBS_MAGIC);
	WriteU32(psStream, kPlaceholder);
	WriteU16(psStream, kFormatVersion);
	const uint32_t ui32Stage = bSingleShader ? pui32Stages[0] : kMultiShaderStage;
	// Stage 2 with type 1 gives 0x0201, and a multi-shader binary of that type gives 0xFF01. A
	// stage above 0xFF would run out of its byte, so it is replaced by 0x10000, which does not fit
	// 16 bits, for the checked write to see.
	WriteU16Checked(psStream, ui32Stage > 0xFFu ? 0x10000u : (ui32Stage << 8) + ui32BinaryType);
	WriteU32(psStream, kPlaceholder);
	uint32_t ui32Result = StreamStatus(psStream);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}
	WriteU16(psStream, kHeaderFlags);
	WriteU16(psStream, kCoreRevision);
	WriteU32(psStream, kReferenceStamp);
	WriteU32(psStream, TypeTag(ui32BinaryType));
	WriteU32(psStream, GetBuildStamp());
	WriteU32(psStream, QTSUniflexReadVersion());
	WriteU32(psStream, QTSUniflexWriteVersion());
	WriteU32(psStream, TypeWord(ui32BinaryType));
	// The program table's offset, patched once the entry table has been written. The two zeros
	// after it are the program data and cache offsets, where 0 means absent.
	WriteU32(psStream, kPlaceholder);
	WriteU32(psStream, 0);
	WriteU32(psStream, 0);
	ui32Result = StreamStatus(psStream);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}

	// Entry table: the count byte, then per shader a stage byte, the identity with its high word
	// first, the entry data, and a length word followed by the serialised intermediate. Readers
	// walk it in exactly this order.
	WriteU8Checked(psStream, ui32ShaderCount);
	for (uint32_t i = 0; i < ui32ShaderCount; i++)
	{
		WriteU8(psStream, pui32Stages[i]);
		WriteU32(psStream, static_cast<uint32_t>(pui64Identities[i] >> 32));
		WriteU32(psStream, static_cast<uint32_t>(pui64Identities[i]));
		if (psCallbacks->pfnWriteEntry != nullptr)
		{
			ui32Result = psCallbacks->pfnWriteEntry(ppvEntryData != nullptr ? ppvEntryData[i] : nullptr, psStream);
			if (ui32Result != KVTBS_RESULT_SUCCESS)
			{
				return ui32Result;
			}
		}
		else
		{
			WriteU8(psStream, 0);
		}
		const GLSLCompiledUniflexProgram *psProgram = ppsPrograms != nullptr ? ppsPrograms[i] : nullptr;
		if (psProgram == nullptr || psProgram->psIntermediate == nullptr)
		{
			// A zero length stands for no intermediate. A program without one still gets its
			// record in the program table below.
			WriteU32(psStream, 0);
			continue;
		}
		const uint32_t ui32LengthWord = psStream->ui32Position;
		WriteU32(psStream, kPlaceholder);
		ui32Result = GLSLWriteIntermediate(psStream, psProgram->psIntermediate, psProgram);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
		// The stored length leaves out its own four bytes. A length word at 200 with the data
		// ending at 260 holds 260 - 200 - 4 = 56.
		PatchU32(psStream, ui32LengthWord, psStream->ui32Position - ui32LengthWord - 4);
	}
	PatchU32(psStream, HEADER_PROGRAM_TABLE, psStream->ui32Position);

	// The program table has one slot per shader in entry-table order, because readers find a slot
	// by counting. A shader with no program still needs its zero word, or later shaders would be
	// read from the wrong slot.
	for (uint32_t i = 0; i < ui32ShaderCount; i++)
	{
		const GLSLCompiledUniflexProgram *psProgram = ppsPrograms != nullptr ? ppsPrograms[i] : nullptr;
		if (psProgram == nullptr)
		{
			WriteU16(psStream, 0);
		}
		else
		{
			// 0x8001: the default bit and a count of one. Keyed variants are added behind this
			// record by BinaryUpdate.
			WriteU16(psStream, kDefaultProgram | 1u);
			const uint32_t ui32LengthWord = psStream->ui32Position;
			WriteU32(psStream, kPlaceholder);
			ui32Result = WriteCompiledProgram(psProgram, psStream);
			if (ui32Result != KVTBS_RESULT_SUCCESS)
			{
				return ui32Result;
			}
			PatchU32(psStream, ui32LengthWord, psStream->ui32Position - ui32LengthWord - 4);
		}
		ui32Result = StreamStatus(psStream);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
	}

	// Program data belongs to linked programs, so a single-shader binary leaves the offset at 0,
	// which KVTBS_UnpackProgramDataFromBinary refuses. The offset is patched before the callback
	// runs, while the position is still the start of the data.
	if (pvProgramData != nullptr && !bSingleShader)
	{
		PatchU32(psStream, HEADER_PROGRAM_DATA, psStream->ui32Position);
		ui32Result = StreamStatus(psStream);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
		if (psCallbacks->pfnWriteProgramData != nullptr)
		{
			ui32Result = psCallbacks->pfnWriteProgramData(pvProgramData, psStream);
			if (ui32Result != KVTBS_RESULT_SUCCESS)
			{
				return ui32Result;
			}
		}
	}
	return FinaliseShaderBinary(psStream);
}

/* Moves the bytes [from, end) down to 'to' in place, through a temporary
 * block when the caller's allocator gives one. */
void MoveDown(const KVTBSReadCallbacks *psCallbacks, uint8_t *pui8Binary, uint32_t ui32To, uint32_t ui32From,
              uint32_t ui32End)
{
	const uint32_t ui32Count = ui32End - ui32From;
	// The source and target ranges can overlap, which memcpy does not allow, so the bytes go
	// through a separate block. A count of zero asks for no block and then copies nothing.
	void *pvTemporary = psCallbacks != nullptr && psCallbacks->pfnArrayAlloc != nullptr && ui32Count != 0
	                        ? psCallbacks->pfnArrayAlloc(ui32Count)
	                        : nullptr;
	if (pvTemporary != nullptr)
	{
		memcpy(pvTemporary, pui8Binary + ui32From, ui32Count);
		memcpy(pui8Binary + ui32To, pvTemporary, ui32Count);
		if (psCallbacks->pfnFree != nullptr)
		{
			psCallbacks->pfnFree(pvTemporary);
		}
		return;
	}
	// Without a block the bytes are copied one at a time in rising order. That is correct only
	// because 'to' lies below 'from': a byte is read before the copy can reach and overwrite it.
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		pui8Binary[ui32To + i] = pui8Binary[ui32From + i];
	}
}

/* A key the reader stored is released even when its read failed. */
void ReleaseKey(const KVTBSReadCallbacks *psCallbacks, uint32_t eStage, void *pvKey)
{
	if (pvKey != nullptr && psCallbacks->pfnReleaseVariantKey != nullptr)
	{
		psCallbacks->pfnReleaseVariantKey(psCallbacks, eStage, pvKey);
	}
}

void Report(uint32_t ui32Line, const char *pszMessage)
{
	// The message goes through "%s" so that a percent sign in it is not taken as a format.
	QTSSRVDebugPrintf(2, "", ui32Line, "%s", pszMessage);
}

/* Frees what an interface entry owns, when the caller gives no releaser. */
void ReleaseEntryContents(void (*pfnFree)(void *), GLSLInterfaceEntry &sEntry)
{
	// Nested members are emptied first, since the array that holds them is freed below. The entry
	// itself is not freed: entries lie inside arrays, or in a block the caller frees.
	for (uint32_t i = 0; sEntry.members != nullptr && i < sEntry.memberCount; i++)
	{
		ReleaseEntryContents(pfnFree, sEntry.members[i]);
	}
	for (void *pvBlock : {static_cast<void *>(sEntry.pszName), static_cast<void *>(sEntry.pszTypeName),
	                      static_cast<void *>(sEntry.layouts), static_cast<void *>(sEntry.arrayDims),
	                      static_cast<void *>(sEntry.members), static_cast<void *>(sEntry.subroutines),
	                      static_cast<void *>(sEntry.symbolString)})
	{
		if (pvBlock != nullptr)
		{
			pfnFree(pvBlock);
		}
	}
}

// Both branches release only what the entry owns and leave the entry's own storage to the caller.
void ReleaseEntry(const KVTBSReadCallbacks *psCallbacks, GLSLInterfaceEntry &sEntry)
{
	if (psCallbacks->pfnReleaseInterfaceEntry != nullptr)
	{
		psCallbacks->pfnReleaseInterfaceEntry(psCallbacks->pfnFree, &sEntry);
	}
	else
	{
		ReleaseEntryContents(psCallbacks->pfnFree, sEntry);
	}
}

/* One update of a binary: the old bytes are copied in order into the output
 * (in the sizing pass only the position moves) with new bytes inserted
 * between them. Offsets in the output equal those in the old binary up to
 * the first insertion, and are 'inserted' bytes further on after it. */
struct BinaryUpdate
{
	const KVTBSWriteCallbacks *psWrite;
	const KVTBSReadCallbacks *psRead;
	const uint8_t *pui8Old;
	uint32_t ui32OldLength;
	// Between steps the output position equals ui32Copied + ui32Inserted. Old offsets are turned
	// into output offsets on the strength of this, so new bytes in the middle must go through
	// Insert.
	ByteStream *psOut;
	// Parses the old binary ahead of the copying. Its position is independent of ui32Copied: a
	// slot is read to its end first, and then the bytes up to there are copied.
	ByteStream sIn;
	uint32_t ui32Copied = 0;
	uint32_t ui32Inserted = 0;
	uint32_t ui32ShaderCount = 0;
	const uint32_t *pui32Stages = nullptr;
	const uint64_t *pui64Identities = nullptr;
	const void *const *ppvEntryData = nullptr;
	const GLSLCompiledUniflexProgram *const *ppsPrograms = nullptr;
	const void *const *ppvKeys = nullptr;
	const void *pvProgramData = nullptr;
	// Optional flags, one per shader, set when a program was really stored and not already there.
	uint8_t *pbAdded = nullptr;

	const GLSLCompiledUniflexProgram *Program(uint32_t j) const
	{
		return ppsPrograms != nullptr ? ppsPrograms[j] : nullptr;
	}
	const void *Key(uint32_t j) const { return ppvKeys != nullptr ? ppvKeys[j] : nullptr; }
	void MarkAdded(uint32_t j)
	{
		// The sizing pass runs the same steps but stores nothing, so it must not report programs
		// as added.
		if (pbAdded != nullptr && psOut->pui8Buffer != nullptr)
		{
			pbAdded[j] = 1;
		}
	}

	void CopyUpTo(uint32_t ui32Position)
	{
		// The position must not lie before ui32Copied, or the unsigned count wraps. Updates
		// therefore have to work through the old binary from front to back.
		WriteBytes(psOut, pui8Old + ui32Copied, ui32Position - ui32Copied);
		ui32Copied = ui32Position;
	}

	/* Writes new bytes at the copy point; their count joins 'inserted'. */
	template <typename F>
	uint32_t Insert(F &&write)
	{
		// The count is taken from how far the output moved, so nested records and their length
		// words are included whatever write() does.
		const uint32_t ui32Start = psOut->ui32Position;
		const uint32_t ui32Result = write();
		ui32Inserted += psOut->ui32Position - ui32Start;
		return ui32Result;
	}

	/* A record of a length word, then what write() puts after it. */
	template <typename F>
	uint32_t WriteRecord(F &&write)
	{
		// The word's position is kept in this call's own frame, so records can be nested, as the
		// cache record does. The length is patched even when write() fails; the result still tells
		// the caller to give up the output.
		const uint32_t ui32LengthWord = psOut->ui32Position;
		WriteU32(psOut, kPlaceholder);
		const uint32_t ui32Result = write();
		PatchU32(psOut, ui32LengthWord, psOut->ui32Position - ui32LengthWord - 4);
		return ui32Result;
	}

	uint32_t WriteVariantRecord(uint32_t j)
	{
		return WriteRecord(
			[&]
			{
				// Key and program follow one another with no length between them. A reader has to
				// consume the key completely to arrive at the program, so the key reader and
				// writer must agree on the exact size.
				const uint32_t ui32Result = psWrite->pfnWriteVariantKey(pui32Stages[j], Key(j), psOut);
				return ui32Result != KVTBS_RESULT_SUCCESS ? ui32Result : WriteCompiledProgram(Program(j), psOut);
			});
	}

	/* Reads a key at the input position within ui32End, compares it with
	 * the shader's new key and releases it. */
	uint32_t KeyEquals(uint32_t j, uint32_t ui32End, bool *pbEqual)
	{
		// Works on a copy limited to the record, so that a key cannot be read beyond it. The real
		// input position moves only after a good read.
		ByteStream sKey = sIn;
		sKey.ui32Capacity = ui32End;
		void *pvKey = nullptr;
		const uint32_t ui32Result = psRead->pfnReadVariantKey(psRead, &sKey, pui32Stages[j], &pvKey);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			// The reader may have stored a key before it failed, so it is released on this path
			// too.
			ReleaseKey(psRead, pui32Stages[j], pvKey);
			return ui32Result;
		}
		*pbEqual = psWrite->pfnCompareVariantKeys(psWrite, pui32Stages[j], Key(j), pvKey) != 0;
		ReleaseKey(psRead, pui32Stages[j], pvKey);
		// Keys in a key set lie back to back, so the next call must start where this key ended.
		// UpdateVariants sets the position itself afterwards and does not depend on this.
		sIn.ui32Position = sKey.ui32Position;
		return Overflowed(&sKey) ? KVTBS_RESULT_CORRUPT : KVTBS_RESULT_SUCCESS;
	}

	/* The slot of shader j at the input position: appends a variant record
	 * when no record holds the new key. */
	uint32_t UpdateVariants(uint32_t j)
	{
		// Kept because the slot word comes before its records, and its count can be raised only
		// after the new record has been accepted.
		const uint32_t ui32SlotPosition = sIn.ui32Position;
		const uint32_t ui32Slot = ReadU16(&sIn);
		uint32_t ui32Records = ui32Slot & kRecordCountMask;
		bool bEqual = false;
		for (uint32_t r = 0; r < ui32Records && !Overflowed(&sIn); r++)
		{
			const uint32_t ui32Length = ReadU32(&sIn);
			const uint32_t ui32End = sIn.ui32Position + ui32Length;
			if (ui32Length > Remaining(&sIn))
			{
				return KVTBS_RESULT_CORRUPT;
			}
			// The default record begins with a program instead of a key, so it must not be given
			// to the key reader. After a match the loop goes on by lengths only, because the
			// position has to end at the next shader's slot.
			if (!bEqual && !(r == 0 && (ui32Slot & kDefaultProgram) != 0))
			{
				const uint32_t ui32Result = KeyEquals(j, ui32End, &bEqual);
				if (ui32Result != KVTBS_RESULT_SUCCESS)
				{
					return ui32Result;
				}
			}
			sIn.ui32Position = ui32End;
		}
		if (Overflowed(&sIn))
		{
			return KVTBS_RESULT_CORRUPT;
		}
		// The key is already stored: nothing is inserted and the added flag stays clear. The
		// stored program is kept, not replaced.
		if (bEqual)
		{
			return KVTBS_RESULT_SUCCESS;
		}
		// One more than 0x7FFF would carry into the default bit.
		if (ui32Records == kRecordCountMask)
		{
			return KVTBS_RESULT_BAD_ARGUMENT;
		}
		// Taken before this shader's own insertion, because the slot word lies in front of it. If
		// earlier shaders added 40 bytes, a slot at old offset 300 is at 340 in the output.
		const uint32_t ui32OutSlot = ui32SlotPosition + ui32Inserted;
		// Copies through the last record of the slot, so the new one becomes the last and the
		// default, if there is one, stays first.
		CopyUpTo(sIn.ui32Position);
		const uint32_t ui32Result = Insert([&] { return WriteVariantRecord(j); });
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
		// Raises the count and keeps the default bit: 0x8002 becomes 0x8003.
		PatchU16(psOut, ui32OutSlot, (ui32Slot & kDefaultProgram) | (ui32Records + 1));
		MarkAdded(j);
		return KVTBS_RESULT_SUCCESS;
	}

	/* The one shader of a single-shader binary gets its intermediate and a
	 * default program in front of its variants. */
	uint32_t InsertDefault(uint32_t ui32SlotPosition, uint32_t ui32Slot, uint32_t ui32TableOffset)
	{
		// Walks the one shader's entry on a copy, since the input already stands behind the slot.
		// Past the count byte come the stage, the two identity words and the entry data, which
		// brings it to the intermediate's length word.
		ByteStream sEntry = sIn;
		Seek(&sEntry, KVTBS_HEADER_SIZE + 1);
		ReadU8(&sEntry);
		ReadU32(&sEntry);
		ReadU32(&sEntry);
		uint32_t ui32Result = SkipEntryData(psRead, &sEntry);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
		const uint32_t ui32LengthWord = sEntry.ui32Position;
		/* A slot without a default never had an intermediate; one that
		 * claims it has is not a binary this writer made. */
		if (ReadU32(&sEntry) != 0 || Overflowed(&sEntry) || ui32LengthWord + 4 > ui32SlotPosition)
		{
			return KVTBS_RESULT_CORRUPT;
		}
		const GLSLCompiledUniflexProgram *psProgram = Program(0);
		// Stops just before the old length word, because a new word and the intermediate take its
		// place.
		CopyUpTo(ui32LengthWord);
		const uint32_t ui32Before = ui32Inserted;
		ui32Result = Insert(
			[&]
			{
				const uint32_t ui32Word = psOut->ui32Position;
				WriteU32(psOut, 0);
				uint32_t ui32Written = KVTBS_RESULT_SUCCESS;
				if (psProgram->psIntermediate != nullptr)
				{
					ui32Written = GLSLWriteIntermediate(psOut, psProgram->psIntermediate, psProgram);
				}
				PatchU32(psOut, ui32Word, psOut->ui32Position - ui32Word - 4);
				return ui32Written;
			});
		ui32Copied += 4; /* the old length word was rewritten */
		// Insert counted the new length word, but it only replaces the old one. For an
		// intermediate of 100 bytes, Insert adds 104 and this leaves 100, the real growth;
		// stepping ui32Copied over the old word keeps the output position equal to copied plus
		// inserted.
		ui32Inserted -= 4;
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
		// The program table lies behind the entry table, so it moves by the growth of the
		// intermediate alone. The default record added below lies inside the table and does not
		// move its start.
		PatchU32(psOut, HEADER_PROGRAM_TABLE, ui32TableOffset + (ui32Inserted - ui32Before));

		const uint32_t ui32OutSlot = ui32SlotPosition + ui32Inserted;
		// Copies just the two-byte slot word. The new record must come before the variants already
		// there, because readers take the first record as the default.
		CopyUpTo(ui32SlotPosition + 2);
		ui32Result = Insert([&] { return WriteRecord([&] { return WriteCompiledProgram(psProgram, psOut); }); });
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
		// A slot of 0x0002, two variants and no default, becomes 0x8003.
		PatchU16(psOut, ui32OutSlot, kDefaultProgram | ((ui32Slot & kRecordCountMask) + 1));
		MarkAdded(0);
		return KVTBS_RESULT_SUCCESS;
	}

	// Adds to the binary's own program table. A shader with a key may gain a variant, one without
	// a key may gain a default program, and one without a program is passed over. The slots are
	// visited in order because insertions must move forward.
	uint32_t UpdateOwnTable()
	{
		Seek(&sIn, HEADER_PROGRAM_TABLE);
		const uint32_t ui32TableOffset = ReadU32(&sIn);
		Seek(&sIn, HEADER_CACHE);
		const uint32_t ui32CacheOffset = ReadU32(&sIn);
		Seek(&sIn, ui32TableOffset);
		for (uint32_t j = 0; j < ui32ShaderCount; j++)
		{
			if (Overflowed(&sIn))
			{
				return KVTBS_RESULT_CORRUPT;
			}
			const uint32_t ui32SlotPosition = sIn.ui32Position;
			uint32_t ui32Result = KVTBS_RESULT_SUCCESS;
			if (Program(j) == nullptr)
			{
				SkipSlot(&sIn);
			}
			else if (Key(j) != nullptr)
			{
				ui32Result = UpdateVariants(j);
			}
			else
			{
				// Reads the slot word ahead, then steps back so that SkipSlot can walk the whole
				// slot. The input has to be at the next slot whether or not something is inserted.
				const uint32_t ui32Slot = ReadU16(&sIn);
				sIn.ui32Position = ui32SlotPosition;
				SkipSlot(&sIn);
				// A slot that has a default already is left alone, so its stored program wins over
				// the new one.
				if ((ui32Slot & kDefaultProgram) == 0 && !Overflowed(&sIn))
				{
					// InsertDefault finds only the first shader's entry, so another index cannot
					// be served. A full count is refused because it could not take one more
					// record.
					if (j != 0 || (ui32Slot & kRecordCountMask) == kRecordCountMask)
					{
						return KVTBS_RESULT_BAD_ARGUMENT;
					}
					ui32Result = InsertDefault(ui32SlotPosition, ui32Slot, ui32TableOffset);
				}
			}
			if (ui32Result != KVTBS_RESULT_SUCCESS)
			{
				return ui32Result;
			}
		}
		if (Overflowed(&sIn))
		{
			return KVTBS_RESULT_CORRUPT;
		}
		if (ui32CacheOffset != 0)
		{
			// The cache lies behind the program table, so it moves by the total of what was
			// inserted.
			PatchU32(psOut, HEADER_CACHE, ui32CacheOffset + ui32Inserted);
		}
		// Copies the rest of the old binary. If nothing was inserted, the output is the old binary
		// again, with the same length and hash.
		CopyUpTo(ui32OldLength);
		return FinaliseShaderBinary(psOut);
	}

	/* A new cache record at the end of the output. */
	uint32_t AppendCacheRecord(uint8_t *pbAppended)
	{
		if (psWrite->pfnWriteEntry == nullptr || psWrite->pfnWriteVariantKey == nullptr)
		{
			return KVTBS_RESULT_BAD_ARGUMENT;
		}
		// Cache record: its length, a length-prefixed entry part, a length-prefixed program table,
		// a 16-bit count of key sets, then the sets. UpdateCacheRecord and the cache path of
		// KVTBS_UnpackCompiledShaderFromBinary step through the same order.
		uint32_t ui32Result = WriteRecord(
			[&]
			{
				uint32_t ui32Written = WriteRecord(
					[&]
					{
						WriteU8Checked(psOut, ui32ShaderCount);
						for (uint32_t j = 0; j < ui32ShaderCount; j++)
						{
							WriteU8(psOut, pui32Stages[j]);
							WriteU32(psOut, static_cast<uint32_t>(pui64Identities[j] >> 32));
							WriteU32(psOut, static_cast<uint32_t>(pui64Identities[j]));
							// Unlike the binary's own entry table, no intermediate length follows
							// the entry data here, so the two tables cannot share a walking loop.
							const uint32_t ui32Entry =
								psWrite->pfnWriteEntry(ppvEntryData != nullptr ? ppvEntryData[j] : nullptr, psOut);
							if (ui32Entry != KVTBS_RESULT_SUCCESS)
							{
								return ui32Entry;
							}
						}
						return psWrite->pfnWriteProgramData != nullptr
				                   ? psWrite->pfnWriteProgramData(pvProgramData, psOut)
				                   : KVTBS_RESULT_SUCCESS;
					});
				if (ui32Written != KVTBS_RESULT_SUCCESS)
				{
					return ui32Written;
				}
				ui32Written = WriteRecord(
					[&]
					{
						for (uint32_t j = 0; j < ui32ShaderCount; j++)
						{
							if (Program(j) == nullptr)
							{
								// A zero slot keeps later shaders at their index.
								WriteU16(psOut, 0);
								continue;
							}
							// One record without the default bit: programs in the cache are found
							// by key alone.
							WriteU16(psOut, 1);
							const uint32_t ui32Record = WriteVariantRecord(j);
							if (ui32Record != KVTBS_RESULT_SUCCESS)
							{
								return ui32Record;
							}
							MarkAdded(j);
						}
						return KVTBS_RESULT_SUCCESS;
					});
				if (ui32Written != KVTBS_RESULT_SUCCESS)
				{
					return ui32Written;
				}
				// The count of key sets. The first set holds the keys this record was made for.
				WriteU16(psOut, 1);
				return WriteKeySet();
			});
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
		ui32Result = FinaliseShaderBinary(psOut);
		if (ui32Result == KVTBS_RESULT_SUCCESS && pbAppended != nullptr && psOut->pui8Buffer != nullptr)
		{
			*pbAppended = 1;
		}
		return ui32Result;
	}

	uint32_t WriteKeySet()
	{
		return WriteRecord(
			[&]
			{
				// Writes a key for the shaders without a program as well, because a set stands for
				// the whole combination and is compared position by position. Per-shader slots can
				// share variants between combinations; the sets tell which combinations have been
				// stored.
				for (uint32_t j = 0; j < ui32ShaderCount; j++)
				{
					const uint32_t ui32Result = psWrite->pfnWriteVariantKey(pui32Stages[j], Key(j), psOut);
					if (ui32Result != KVTBS_RESULT_SUCCESS)
					{
						return ui32Result;
					}
				}
				return KVTBS_RESULT_SUCCESS;
			});
	}

	/* Whether cache record at the input position holds the new shaders and
	 * program data; the position is left after the record's entries. */
	uint32_t RecordMatches(bool *pbMatch)
	{
		*pbMatch = false;
		// The entry part's length is not needed: the caller has limited the input to this record
		// and moves to the next one by the record's own length.
		ReadU32(&sIn);
		// A different count is an ordinary mismatch, not an error. Success with a false match
		// tells UpdateCache to try the next record.
		if (ReadU8(&sIn) != ui32ShaderCount)
		{
			return KVTBS_RESULT_SUCCESS;
		}
		for (uint32_t j = 0; j < ui32ShaderCount; j++)
		{
			const uint32_t ui32Stage = ReadU8(&sIn);
			const uint64_t ui64High = ReadU32(&sIn);
			const uint64_t ui64Identity = ui64High << 32 | ReadU32(&sIn);
			const uint32_t ui32Result = SkipEntryData(psRead, &sIn);
			if (ui32Result != KVTBS_RESULT_SUCCESS)
			{
				return ui32Result;
			}
			// The stage was stored as one byte, so only the low byte of the new one is compared.
			// Running out of data also counts as no match.
			if (ui32Stage != (pui32Stages[j] & 0xFFu) || ui64Identity != pui64Identities[j] || Overflowed(&sIn))
			{
				return KVTBS_RESULT_SUCCESS;
			}
		}
		*pbMatch = psRead->pfnCompareProgramData == nullptr || psRead->pfnCompareProgramData(&sIn, pvProgramData) == 0;
		return KVTBS_RESULT_SUCCESS;
	}

	// Updates the record that already holds these shaders: stores the variants it lacks, then adds
	// the key set if this combination is new. Insertions begin only here, so ui32Inserted starts
	// at 0 and old offsets up to the first insertion are valid in the output as they are.
	uint32_t UpdateCacheRecord(uint32_t ui32RecordStart)
	{
		Seek(&sIn, ui32RecordStart);
		const uint32_t ui32RecordLength = ReadU32(&sIn);
		const uint32_t ui32EntryPart = ReadU32(&sIn);
		// The entry part was compared by RecordMatches and stays unchanged, so its length is
		// enough to pass it.
		Skip(&sIn, ui32EntryPart);
		const uint32_t ui32ProgramPartWord = sIn.ui32Position;
		const uint32_t ui32ProgramPart = ReadU32(&sIn);
		const uint32_t ui32TableStart = sIn.ui32Position;
		if (Overflowed(&sIn) || ui32ProgramPart > ui32OldLength - ui32TableStart ||
		    ui32RecordLength > ui32OldLength - ui32RecordStart - 4)
		{
			return KVTBS_RESULT_CORRUPT;
		}
		for (uint32_t j = 0; j < ui32ShaderCount; j++)
		{
			uint32_t ui32Result = KVTBS_RESULT_SUCCESS;
			if (Program(j) != nullptr && Key(j) != nullptr)
			{
				ui32Result = UpdateVariants(j);
			}
			else
			{
				SkipSlot(&sIn);
			}
			if (ui32Result != KVTBS_RESULT_SUCCESS)
			{
				return ui32Result;
			}
		}
		// The growth of the program part only. It is saved now because a key set inserted later
		// lies behind that part and must not be added to its length.
		const uint32_t ui32TableInserted = ui32Inserted;
		// The slots must end exactly where the stored length says. Otherwise the set count would
		// be read from the wrong place.
		if (Overflowed(&sIn) || sIn.ui32Position != ui32TableStart + ui32ProgramPart)
		{
			return KVTBS_RESULT_CORRUPT;
		}
		const uint32_t ui32SetCountWord = sIn.ui32Position;
		const uint32_t ui32Sets = ReadU16(&sIn);
		bool bFound = false;
		for (uint32_t s = 0; s < ui32Sets && !bFound && !Overflowed(&sIn); s++)
		{
			const uint32_t ui32Length = ReadU32(&sIn);
			if (ui32Length > Remaining(&sIn))
			{
				return KVTBS_RESULT_CORRUPT;
			}
			const uint32_t ui32End = sIn.ui32Position + ui32Length;
			bool bAll = true;
			// KeyEquals stores its answer in bAll, so the loop stops at the first key that
			// differs. The rest of that set is then passed by its length.
			for (uint32_t j = 0; j < ui32ShaderCount && bAll; j++)
			{
				const uint32_t ui32Result = KeyEquals(j, ui32End, &bAll);
				if (ui32Result != KVTBS_RESULT_SUCCESS)
				{
					return ui32Result;
				}
			}
			bFound = bAll;
			sIn.ui32Position = ui32End;
		}
		if (Overflowed(&sIn))
		{
			return KVTBS_RESULT_CORRUPT;
		}
		if (!bFound)
		{
			/* Every set was read: the position is after the last one. */
			if (ui32Sets == 0xFFFFu)
			{
				return KVTBS_RESULT_BAD_ARGUMENT;
			}
			// Variants inserted ahead of the count word have already moved it, so their bytes are
			// added. It is computed before the new set goes in, because that lands behind the
			// word.
			const uint32_t ui32OutCount = ui32SetCountWord + ui32Inserted;
			CopyUpTo(sIn.ui32Position);
			const uint32_t ui32Result = Insert([&] { return WriteKeySet(); });
			if (ui32Result != KVTBS_RESULT_SUCCESS)
			{
				return ui32Result;
			}
			PatchU16(psOut, ui32OutCount, ui32Sets + 1);
		}
		/* Both length words lie before this record's insertions. */
		PatchU32(psOut, ui32ProgramPartWord, ui32ProgramPart + ui32TableInserted);
		// The record grows by both kinds of insertion. With 60 bytes of variants and a key set of
		// 24, the program part grows by 60 and the record by 84. Later records need no change,
		// since they are found by stepping over lengths.
		PatchU32(psOut, ui32RecordStart, ui32RecordLength + ui32Inserted);
		CopyUpTo(ui32OldLength);
		return FinaliseShaderBinary(psOut);
	}

	// Finds where linked programs go: a new cache if there is none, the first record with the same
	// shaders and program data, or else a new record at the end.
	uint32_t UpdateCache(uint8_t *pbAppended)
	{
		if (psRead->pfnReadVariantKey == nullptr || psWrite->pfnCompareVariantKeys == nullptr)
		{
			return KVTBS_RESULT_BAD_ARGUMENT;
		}
		Seek(&sIn, HEADER_CACHE);
		const uint32_t ui32CacheOffset = ReadU32(&sIn);
		if (ui32CacheOffset == 0)
		{
			CopyUpTo(ui32OldLength);
			// The new cache starts right where the old binary ended, with its record count as the
			// first word.
			PatchU32(psOut, HEADER_CACHE, ui32OldLength);
			WriteU32(psOut, 1);
			return AppendCacheRecord(pbAppended);
		}
		Seek(&sIn, ui32CacheOffset);
		const uint32_t ui32Records = ReadU32(&sIn);
		for (uint32_t i = 0; i < ui32Records && !Overflowed(&sIn); i++)
		{
			const uint32_t ui32RecordStart = sIn.ui32Position;
			const uint32_t ui32Length = ReadU32(&sIn);
			if (ui32Length > Remaining(&sIn))
			{
				return KVTBS_RESULT_CORRUPT;
			}
			const uint32_t ui32End = sIn.ui32Position + ui32Length;
			ByteStream sRecord = sIn;
			sRecord.ui32Capacity = ui32End;
			// RecordMatches reads through sIn, so the copy limited to this record is swapped in
			// for the call. Swapping back restores the full bounds and the position, however far
			// the comparison read.
			std::swap(sIn, sRecord);
			bool bMatch = false;
			const uint32_t ui32Result = RecordMatches(&bMatch);
			std::swap(sIn, sRecord);
			if (ui32Result != KVTBS_RESULT_SUCCESS)
			{
				return ui32Result;
			}
			if (bMatch)
			{
				return UpdateCacheRecord(ui32RecordStart);
			}
			// Goes on by the stored length, because a comparison can stop anywhere inside the
			// record.
			sIn.ui32Position = ui32End;
		}
		if (Overflowed(&sIn))
		{
			return KVTBS_RESULT_CORRUPT;
		}
		CopyUpTo(ui32OldLength);
		// Nothing was inserted before this word, so its old offset still holds. Appending at the
		// end relies on the cache being the last part of the binary: the new record has to follow
		// directly on the last one.
		PatchU32(psOut, ui32CacheOffset, ui32Records + 1);
		return AppendCacheRecord(pbAppended);
	}
};

} // namespace

// The mixing steps are those of the well-known SuperFastHash, with a constant added at the end.
// Stored binaries carry the result, so a changed step makes the validator turn away those made
// before.
uint32_t ShaderBinaryHash(const uint8_t *pui8Body, uint32_t ui32Length)
{
	// Starting from the length makes bodies that differ only in trailing zero bytes start from
	// different states.
	uint32_t h = ui32Length;
	uint32_t ui32Groups = ui32Length / 4;
	const uint8_t *b = pui8Body;
	for (; ui32Groups != 0; ui32Groups--, b += 4)
	{
		// The 16-bit halves are put together from single bytes, low byte first, so the result does
		// not depend on the machine's byte order or on alignment.
		h += b[0] + 256u * b[1];
		const uint32_t t = ((b[2] + 256u * b[3]) << 11) ^ h;
		h = (h << 16) ^ t;
		h += h >> 11;
	}
	// Mixes in the one to three bytes left over after the groups of four. A body of 7 bytes is one
	// group and then case 3.
	switch (ui32Length & 3u)
	{
	case 3:
		h += b[0] + 256u * b[1];
		h ^= h << 16;
		h ^= static_cast<uint32_t>(b[2]) << 18;
		h += h >> 11;
		break;
	case 2:
		h += b[0] + 256u * b[1];
		h ^= h << 11;
		h += h >> 17;
		break;
	case 1:
		h += b[0];
		h ^= h << 10;
		h += h >> 1;
		break;
	default:
		break;
	}
	// Final mixing, so that the last bytes read affect the whole word too.
	h ^= h << 3;
	h += h >> 5;
	h ^= h << 4;
	h += h >> 17;
	h ^= h << 25;
	h += h >> 6;
	// An empty body leaves h at 0 through the steps above and so hashes to 0x8001.
	return h + 0x8001u;
}

uint32_t BuildStampFromKeyword(const char *pszKeyword)
{
	static const char kPrefix[] = "$Change: ";
	// sizeof counts the terminator, so one is taken off to compare the nine visible characters. An
	// unexpanded "$Change$" does not match and gives the reference stamp.
	if (pszKeyword == nullptr || strncmp(pszKeyword, kPrefix, sizeof(kPrefix) - 1) != 0)
	{
		return kReferenceStamp;
	}
	const char *pszDigits = pszKeyword + sizeof(kPrefix) - 1;
	// At least one digit is required. Without this test a keyword with no number would give 0 and
	// not the reference stamp.
	if (*pszDigits < '0' || *pszDigits > '9')
	{
		return kReferenceStamp;
	}
	uint32_t ui32Stamp = 0;
	for (; *pszDigits >= '0' && *pszDigits <= '9'; pszDigits++)
	{
		// Stops at the first character that is not a digit, so "$Change: 42 $" gives 42. A number
		// too large for 32 bits wraps.
		ui32Stamp = ui32Stamp * 10u + static_cast<uint32_t>(*pszDigits - '0');
	}
	return ui32Stamp;
}

uint32_t GetBuildStamp()
{
	// The number goes into the header of new binaries, and the validator demands the same one, so
	// changing it makes stored binaries incompatible.
	return BuildStampFromKeyword("$Change: 6505741 $");
}

// Call it with a null buffer to learn the length, then again with a buffer of that size. The
// length is stored only on success.
uint32_t KVTBS_CreateBinary(const KVTBSWriteCallbacks *psCallbacks, uint32_t ui32BinaryType, uint8_t bSingleShader,
                            uint32_t ui32ShaderCount, const uint32_t *pui32Stages, const uint64_t *pui64Identities,
                            const void *const *ppvEntryData, const GLSLCompiledUniflexProgram *const *ppsPrograms,
                            const void *pvProgramData, uint32_t ui32BufferSize, uint32_t *pui32Length,
                            uint8_t *pui8Buffer)
{
	/* A count the count byte cannot hold, or a type that never validates,
	 * would make a binary nobody can use. */
	if (psCallbacks == nullptr || ui32ShaderCount > 0xFFu || ui32BinaryType > 1 ||
	    (ui32ShaderCount != 0 && (pui32Stages == nullptr || pui64Identities == nullptr)) ||
	    (bSingleShader && (ui32ShaderCount == 0 || pui32Stages[0] > 0xFFu)) ||
	    (pui8Buffer == nullptr && pui32Length == nullptr))
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	ByteStream sStream{};
	if (pui8Buffer != nullptr)
	{
		// The whole buffer is cleared, so the bytes behind the finished binary are zero and not
		// left over from earlier use.
		memset(pui8Buffer, 0, ui32BufferSize);
		sStream.pui8Buffer = pui8Buffer;
		sStream.ui32Capacity = ui32BufferSize;
	}
	const uint32_t ui32Result =
		WriteShaderBinary(psCallbacks, ui32BinaryType, bSingleShader, ui32ShaderCount, pui32Stages, pui64Identities,
	                      ppvEntryData, ppsPrograms, pvProgramData, &sStream);
	if (ui32Result == KVTBS_RESULT_SUCCESS && pui32Length != nullptr)
	{
		*pui32Length = sStream.ui32Position;
	}
	return ui32Result;
}

uint32_t KVTBS_UpdateBinary(const KVTBSWriteCallbacks *psWriteCallbacks, const KVTBSReadCallbacks *psReadCallbacks,
                            uint32_t ui32OldLength, const uint8_t *pui8OldBinary, uint8_t bSingleShader,
                            uint32_t ui32ShaderCount, const uint32_t *pui32Stages, const uint64_t *pui64Identities,
                            const void *const *ppvEntryData, const GLSLCompiledUniflexProgram *const *ppsPrograms,
                            const void *const *ppvVariantKeys, const void *pvProgramData, uint32_t ui32BufferSize,
                            uint32_t *pui32Length, uint8_t *pui8Buffer, uint8_t *pbAdded, uint8_t *pbAppended)
{
	// Cleared before the arguments are checked, so the caller can read the flag after any result.
	if (pbAppended != nullptr)
	{
		*pbAppended = 0;
	}
	if (psWriteCallbacks == nullptr || psReadCallbacks == nullptr || pui8OldBinary == nullptr ||
	    ui32ShaderCount > 0xFFu || (ui32ShaderCount != 0 && (pui32Stages == nullptr || pui64Identities == nullptr)) ||
	    (bSingleShader && ui32ShaderCount == 0) || (pui8Buffer == nullptr && pui32Length == nullptr))
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	/* The old binary is outside input like any stored binary: it must
	 * validate as the kind of binary it says it is before it is read. */
	const uint32_t ui32Type = ui32OldLength > HEADER_TYPE ? pui8OldBinary[HEADER_TYPE] : 0;
	// The type is taken from the binary itself, so either type can be updated. For a single shader
	// the stored stage must match the caller's first stage.
	const uint32_t ui32Valid = KVTBS_ValidateBinary(ui32Type, bSingleShader, bSingleShader ? pui32Stages[0] : 0, 1,
	                                                pui8OldBinary, ui32OldLength);
	if (ui32Valid != KVTBS_RESULT_SUCCESS)
	{
		return ui32Valid;
	}
	if (pui8OldBinary[KVTBS_HEADER_SIZE] != ui32ShaderCount && bSingleShader)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	ByteStream sOut{};
	if (pui8Buffer != nullptr)
	{
		memset(pui8Buffer, 0, ui32BufferSize);
		sOut.pui8Buffer = pui8Buffer;
		sOut.ui32Capacity = ui32BufferSize;
		// The flags are cleared only in the writing pass; a sizing call leaves the caller's array
		// untouched.
		if (pbAdded != nullptr)
		{
			memset(pbAdded, 0, ui32ShaderCount);
		}
	}
	// The braces fill the first six members in the order they are declared, so those must not be
	// reordered. The members after them keep their defaults until they are set below.
	BinaryUpdate sUpdate{
		psWriteCallbacks, psReadCallbacks, pui8OldBinary,
		ui32OldLength,    &sOut,           ReadingStream(pui8OldBinary, ui32OldLength, psReadCallbacks)};
	sUpdate.ui32ShaderCount = ui32ShaderCount;
	sUpdate.pui32Stages = pui32Stages;
	sUpdate.pui64Identities = pui64Identities;
	sUpdate.ppvEntryData = ppvEntryData;
	sUpdate.ppsPrograms = ppsPrograms;
	sUpdate.ppvKeys = ppvVariantKeys;
	sUpdate.pvProgramData = pvProgramData;
	sUpdate.pbAdded = pbAdded;
	// Only keyed variants need these callbacks. A single shader updated without keys can gain
	// nothing but a default program, which uses none of them.
	if (bSingleShader && ppvVariantKeys != nullptr &&
	    (psReadCallbacks->pfnReadVariantKey == nullptr || psWriteCallbacks->pfnCompareVariantKeys == nullptr ||
	     psWriteCallbacks->pfnWriteVariantKey == nullptr))
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	// A single-shader binary grows in its own program table, a multi-shader one in its cache.
	// pbAppended is therefore set only for the latter, when a new record was made.
	const uint32_t ui32Result = bSingleShader ? sUpdate.UpdateOwnTable() : sUpdate.UpdateCache(pbAppended);
	if (ui32Result == KVTBS_RESULT_SUCCESS && pui32Length != nullptr)
	{
		*pui32Length = sOut.ui32Position;
	}
	return ui32Result;
}

// Works in place on the caller's buffer. The callbacks may be null, in which case the bytes are
// moved without a temporary block.
uint32_t KVTBS_RemoveLinkedProgramFromCachedBinary(const KVTBSReadCallbacks *psCallbacks, uint32_t ui32Length,
                                                   uint8_t *pui8Binary, uint32_t ui32CacheIndex,
                                                   uint32_t *pui32NewLength)
{
	if (pui8Binary == nullptr || ui32Length < KVTBS_HEADER_SIZE)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	ByteStream sStream = ReadingStream(pui8Binary, ui32Length, psCallbacks);
	Seek(&sStream, HEADER_CACHE);
	const uint32_t ui32CacheOffset = ReadU32(&sStream);
	if (ui32CacheOffset == 0)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	Seek(&sStream, ui32CacheOffset);
	const uint32_t ui32RecordCount = ReadU32(&sStream);
	if (Overflowed(&sStream))
	{
		return KVTBS_RESULT_CORRUPT;
	}
	/* The index and every length are checked before a byte moves. */
	if (ui32CacheIndex >= ui32RecordCount)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	// Records have no index, so the wanted one is reached by stepping over the lengths of those
	// before it.
	for (uint32_t i = 0; i < ui32CacheIndex && !Overflowed(&sStream); i++)
	{
		Skip(&sStream, ReadU32(&sStream));
	}
	const uint32_t ui32Start = sStream.ui32Position;
	const uint32_t ui32RecordLength = ReadU32(&sStream);
	Skip(&sStream, ui32RecordLength);
	if (Overflowed(&sStream))
	{
		return KVTBS_RESULT_CORRUPT;
	}
	const uint32_t ui32End = sStream.ui32Position;
	// The removed range includes the record's length word. In a binary of 1000 bytes, a record
	// with length 96 takes 100 bytes and leaves 900.
	uint32_t ui32NewLength = ui32Length - (ui32End - ui32Start);
	MoveDown(psCallbacks, pui8Binary, ui32Start, ui32End, ui32Length);
	sStream.ui32Position = ui32CacheOffset;
	WriteU32(&sStream, ui32RecordCount - 1);
	if (ui32RecordCount == 1)
	{
		// With the last record gone the count word goes as well, and the header offset becomes 0.
		// The rest of the code takes a zero offset as no cache, so the next update starts a new
		// one.
		MoveDown(psCallbacks, pui8Binary, ui32CacheOffset, ui32CacheOffset + 4, ui32NewLength);
		ui32NewLength -= 4;
		sStream.ui32Position = HEADER_CACHE;
		WriteU32(&sStream, 0);
	}
	sStream.ui32Capacity = ui32NewLength;
	// FinaliseShaderBinary takes the position as the binary's length, so it must stand at the new
	// end before the length and hash are rewritten.
	sStream.ui32Position = ui32NewLength;
	const uint32_t ui32Result = FinaliseShaderBinary(&sStream);
	if (pui32NewLength != nullptr)
	{
		*pui32NewLength = ui32NewLength;
	}
	return ui32Result;
}

// Reads the header words in stored order. Damage gives KVTBS_RESULT_CORRUPT; an intact binary of
// another kind or build gives KVTBS_RESULT_INCOMPATIBLE. The offsets and lengths inside the body
// are not looked at here; the readers check those as they follow them.
uint32_t KVTBS_ValidateBinary(uint32_t ui32BinaryType, uint8_t bSingleShader, uint32_t eExpectedStage,
                              uint8_t bCheckReferenceStamp, const uint8_t *pui8Binary, uint32_t ui32Length)
{
	if (pui8Binary == nullptr)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	// The comparison is signed, so a length of 0x80000000 or more turns negative and is refused
	// along with the short ones. It also keeps the body length below from wrapping.
	if (static_cast<int32_t>(ui32Length) < static_cast<int32_t>(KVTBS_HEADER_SIZE))
	{
		Report(__LINE__, "KVTBS_CreateCompiledShader: The size of the shader is invalid. Corrupt binary!");
		return KVTBS_RESULT_CORRUPT;
	}
	ByteStream sStream = ReadingStream(pui8Binary, ui32Length, nullptr);
	const uint32_t ui32Magic = ReadU32(&sStream);
	if (ui32Magic != KVTBS_MAGIC)
	{
		QTSSRVDebugPrintf(2, "", __LINE__,
		                  "UnpackBinary: The magic number in the header should be 0x%X but it is 0x%X. Corrupt binary!",
		                  KVTBS_MAGIC, ui32Magic);
		return KVTBS_RESULT_CORRUPT;
	}
	if (ReadU32(&sStream) != ShaderBinaryHash(pui8Binary + KVTBS_HEADER_SIZE, ui32Length - KVTBS_HEADER_SIZE))
	{
		Report(__LINE__, "UnpackBinary: The hash in the binary header is wrong. Corrupt binary!");
		return KVTBS_RESULT_CORRUPT;
	}
	if (ReadU16(&sStream) != kFormatVersion)
	{
		Report(__LINE__, "UnpackBinary: The binary version in the binary header is wrong. Incompatible binary!");
		return KVTBS_RESULT_INCOMPATIBLE;
	}
	const uint32_t ui32Stage = ReadU8(&sStream);
	// If the stage differs, the type byte is not read at all. That does no harm to the position,
	// since the function returns then.
	if (ui32Stage != (bSingleShader ? eExpectedStage : kMultiShaderStage) || ReadU8(&sStream) != ui32BinaryType)
	{
		Report(__LINE__, "UnpackBinary: The binary type in the binary header is wrong. Incompatible binary!");
		return KVTBS_RESULT_INCOMPATIBLE;
	}
	if (ReadU32(&sStream) != ui32Length)
	{
		Report(__LINE__, "UnpackBinary: The binary size in the binary header is wrong. Corrupt binary!");
		return KVTBS_RESULT_CORRUPT;
	}
	uint32_t ui32Result = StreamStatus(&sStream);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}
	if (ReadU16(&sStream) != kHeaderFlags)
	{
		return KVTBS_RESULT_INCOMPATIBLE;
	}
	const uint32_t ui32Revision = ReadU16(&sStream);
	if (ui32Revision != kCoreRevision)
	{
		QTSSRVDebugPrintf(2, "", __LINE__, "UnpackRevision: The Core revision is 0x%X but we expected 0x%X.",
		                  ui32Revision, kCoreRevision);
		return KVTBS_RESULT_INCOMPATIBLE;
	}
	// Read even when it is not to be checked, because the words after it are found by position.
	const uint32_t ui32ReferenceStamp = ReadU32(&sStream);
	if (bCheckReferenceStamp && ui32ReferenceStamp != kReferenceStamp)
	{
		return KVTBS_RESULT_INCOMPATIBLE;
	}
	// The operands run from left to right and read five header words in a row, so their order must
	// match the writer's. A tag of 0 is refused first, or an unknown type could match a header
	// that stores 0.
	if (TypeTag(ui32BinaryType) == 0 || ReadU32(&sStream) != TypeTag(ui32BinaryType) ||
	    ReadU32(&sStream) != GetBuildStamp() || ReadU32(&sStream) != QTSUniflexReadVersion() ||
	    ReadU32(&sStream) != QTSUniflexWriteVersion() || ReadU32(&sStream) != TypeWord(ui32BinaryType))
	{
		return KVTBS_RESULT_INCOMPATIBLE;
	}
	ui32Result = StreamStatus(&sStream);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}
	/* A binary of exactly the header size has no count byte: corrupt. */
	if (bSingleShader && (ui32Length <= KVTBS_HEADER_SIZE || pui8Binary[KVTBS_HEADER_SIZE] != 1))
	{
		return KVTBS_RESULT_CORRUPT;
	}
	return KVTBS_RESULT_SUCCESS;
}

// Outputs are optional, but stages and identities come as a pair, and record counts need the
// default flags with them. Each output group is read by its own walk, so a caller pays only for
// what it asks.
uint32_t KVTBS_UnpackGeneralInfoFromBinary(const KVTBSReadCallbacks *psCallbacks, const uint8_t *pui8Binary,
                                           uint32_t ui32Length, uint32_t *pui32ShaderCount, uint32_t *pui32Stages,
                                           uint64_t *pui64Identities, void **ppvEntryData, uint32_t *pui32RecordCounts,
                                           uint8_t *pbDefaults, uint32_t *pui32CacheRecordCount)
{
	if (pui8Binary == nullptr || pui32ShaderCount == nullptr ||
	    (pui32RecordCounts != nullptr && pbDefaults == nullptr) ||
	    ((pui32Stages == nullptr) != (pui64Identities == nullptr)))
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	ByteStream sStream = ReadingStream(pui8Binary, ui32Length, nullptr);
	if (pui32CacheRecordCount != nullptr)
	{
		Seek(&sStream, HEADER_CACHE);
		const uint32_t ui32Cache = ReadU32(&sStream);
		*pui32CacheRecordCount = 0;
		if (ui32Cache != 0)
		{
			Seek(&sStream, ui32Cache);
			*pui32CacheRecordCount = ReadU32(&sStream);
		}
	}
	// The cache lookup above moved the position, so the entry table is sought from its fixed
	// place.
	Seek(&sStream, KVTBS_HEADER_SIZE);
	const uint32_t ui32Count = ReadU8(&sStream);
	*pui32ShaderCount = ui32Count;
	uint32_t ui32Result = KVTBS_RESULT_SUCCESS;
	if ((pui32Stages != nullptr || ppvEntryData != nullptr) && ui32Count != 0)
	{
		for (uint32_t i = 0; i < ui32Count && ui32Result == KVTBS_RESULT_SUCCESS && !Overflowed(&sStream); i++)
		{
			const uint32_t ui32Stage = ReadU8(&sStream);
			const uint64_t ui64High = ReadU32(&sStream);
			const uint64_t ui64Identity = ui64High << 32 | ReadU32(&sStream);
			if (pui32Stages != nullptr)
			{
				pui32Stages[i] = ui32Stage;
				pui64Identities[i] = ui64Identity;
			}
			// The stream was made without allocators, so whatever an entry needs has to come from
			// the callbacks passed here. A null output still consumes the data.
			if (psCallbacks != nullptr && psCallbacks->pfnReadEntry != nullptr)
			{
				ui32Result = psCallbacks->pfnReadEntry(psCallbacks, &sStream,
				                                       ppvEntryData != nullptr ? &ppvEntryData[i] : nullptr);
			}
			else
			{
				ReadU8(&sStream);
			}
			// Steps over the intermediate to reach the next shader's entry.
			Skip(&sStream, ReadU32(&sStream));
		}
	}
	if (ui32Result == KVTBS_RESULT_SUCCESS && pui32RecordCounts != nullptr)
	{
		Seek(&sStream, HEADER_PROGRAM_TABLE);
		// The inner read takes the table offset from the header word just sought, and the outer
		// seek then follows it.
		Seek(&sStream, ReadU32(&sStream));
		for (uint32_t i = 0; i < ui32Count && !Overflowed(&sStream); i++)
		{
			const uint32_t ui32Word = ReadU16(&sStream);
			pui32RecordCounts[i] = ui32Word & kRecordCountMask;
			pbDefaults[i] = (ui32Word & kDefaultProgram) != 0 ? 1 : 0;
			// The counts include the default record, so stepping over that many lengths reaches
			// the next shader's slot.
			for (uint32_t r = 0; r < pui32RecordCounts[i] && !Overflowed(&sStream); r++)
			{
				Skip(&sStream, ReadU32(&sStream));
			}
		}
	}
	if (ui32Result == KVTBS_RESULT_SUCCESS)
	{
		// Truncated data shows up only as the stream's flag while the loops run, so it becomes a
		// result here.
		ui32Result = StreamStatus(&sStream);
	}
	if (ui32Result != KVTBS_RESULT_SUCCESS && ppvEntryData != nullptr && psCallbacks != nullptr &&
	    psCallbacks->pfnReleaseEntry != nullptr)
	{
		for (uint32_t i = 0; i < ui32Count; i++)
		{
			psCallbacks->pfnReleaseEntry(psCallbacks, ppvEntryData[i]);
		}
	}
	return ui32Result;
}

uint32_t KVTBS_UnpackProgramDataFromBinary(const KVTBSReadCallbacks *psCallbacks, const uint8_t *pui8Binary,
                                           uint32_t ui32Length, void *pvArgument)
{
	if (psCallbacks == nullptr || psCallbacks->pfnReadProgramData == nullptr || pui8Binary == nullptr)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	ByteStream sStream = ReadingStream(pui8Binary, ui32Length, psCallbacks);
	Seek(&sStream, HEADER_PROGRAM_DATA);
	const uint32_t ui32Offset = ReadU32(&sStream);
	if (Overflowed(&sStream))
	{
		return KVTBS_RESULT_NO_SPACE;
	}
	/* Offset 0 would hand the header to the caller as program data. */
	if (ui32Offset == 0)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	Seek(&sStream, ui32Offset);
	if (Overflowed(&sStream))
	{
		return KVTBS_RESULT_CORRUPT;
	}
	if (!StartTracked(&sStream))
	{
		return KVTBS_RESULT_NO_SPACE;
	}
	// If the callback fails, the blocks it allocated through the stream are freed. If it succeeds,
	// they belong to the caller.
	return KeepOrFree(&sStream, psCallbacks->pfnReadProgramData(psCallbacks, &sStream, pvArgument));
}

// A null variant key asks for the default program together with its intermediate; otherwise the
// records are searched for an equal key. A negative cache index selects the binary's own program
// table. Success can come with a null program when no key matches, so callers must test the
// pointer as well as the result.
uint32_t KVTBS_UnpackCompiledShaderFromBinary(const KVTBSReadCallbacks *psReadCallbacks,
                                              const KVTBSWriteCallbacks *psWriteCallbacks, UNIFLEX_CONTEXT *psContext,
                                              const uint8_t *pui8Binary, uint32_t ui32Length, int32_t i32CacheIndex,
                                              uint32_t ui32ShaderIndex, uint32_t eStage, const void *pvVariantKey,
                                              GLSLCompiledUniflexProgram **ppsProgram, void **ppvKey)
{
	if (ppsProgram == nullptr)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	*ppsProgram = nullptr;
	if (psReadCallbacks == nullptr || psReadCallbacks->pfnAlloc == nullptr || psReadCallbacks->pfnFree == nullptr ||
	    pui8Binary == nullptr ||
	    (pvVariantKey != nullptr && (psReadCallbacks->pfnReadVariantKey == nullptr || psWriteCallbacks == nullptr ||
	                                 psWriteCallbacks->pfnCompareVariantKeys == nullptr)))
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	ByteStream sStream = ReadingStream(pui8Binary, ui32Length, psReadCallbacks);
	if (!StartTracked(&sStream))
	{
		return KVTBS_RESULT_NO_SPACE;
	}
	if (i32CacheIndex < 0)
	{
		Seek(&sStream, HEADER_PROGRAM_TABLE);
		Seek(&sStream, ReadU32(&sStream));
	}
	else
	{
		Seek(&sStream, HEADER_CACHE);
		const uint32_t ui32Cache = ReadU32(&sStream);
		if (ui32Cache == 0)
		{
			return KeepOrFree(&sStream, KVTBS_RESULT_BAD_ARGUMENT);
		}
		Seek(&sStream, ui32Cache);
		const uint32_t ui32Records = ReadU32(&sStream);
		if (!Overflowed(&sStream) && static_cast<uint32_t>(i32CacheIndex) >= ui32Records)
		{
			return KeepOrFree(&sStream, KVTBS_RESULT_BAD_ARGUMENT);
		}
		for (int32_t i = 0; i < i32CacheIndex && !Overflowed(&sStream); i++)
		{
			Skip(&sStream, ReadU32(&sStream));
		}
		// Reads the record's length, jumps over its entry part, then reads the program part's
		// length. The position is now at the first shader's slot, just as it is in the other
		// branch.
		ReadU32(&sStream);
		Skip(&sStream, ReadU32(&sStream));
		ReadU32(&sStream);
	}
	for (uint32_t i = 0; i < ui32ShaderIndex && !Overflowed(&sStream); i++)
	{
		SkipSlot(&sStream);
	}
	const uint32_t ui32Slot = ReadU16(&sStream);
	uint32_t ui32Result = StreamStatus(&sStream);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return KeepOrFree(&sStream, ui32Result);
	}

	if (pvVariantKey == nullptr)
	{
		// Records in the cache are written without the default bit, so they can be fetched only by
		// key.
		if ((ui32Slot & kDefaultProgram) == 0)
		{
			return KeepOrFree(&sStream, KVTBS_RESULT_BAD_ARGUMENT);
		}
		const uint32_t ui32RecordLength = ReadU32(&sStream);
		// Copied after the length word and before the skip, so it stands on the record's first
		// byte. The skip then proves that the length fits before it is used to limit the copy.
		ByteStream sRecord = sStream;
		Skip(&sStream, ui32RecordLength);
		if (Overflowed(&sStream))
		{
			return KeepOrFree(&sStream, KVTBS_RESULT_NO_SPACE);
		}
		/* The record is read within its own length. */
		sRecord.ui32Capacity = sRecord.ui32Position + ui32RecordLength;
		GLSLCompiledUniflexProgram *psProgram = nullptr;
		ui32Result = ReadCompiledProgram(psContext, &sRecord, &psProgram);
		// Done before the result is checked, so that a failed read has its blocks freed too.
		TakeTracked(&sStream, sRecord);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return KeepOrFree(&sStream, ui32Result);
		}
		/* The shader's intermediate, from the entry table. */
		Seek(&sStream, KVTBS_HEADER_SIZE);
		const uint32_t ui32Count = ReadU8(&sStream);
		uint32_t ui32IntermediateLength = 0;
		// The walk includes the wanted shader, but its intermediate is not skipped. The position
		// is left on its first byte and the length is kept.
		for (uint32_t i = 0; i <= ui32ShaderIndex && !Overflowed(&sStream); i++)
		{
			ReadU8(&sStream);
			ReadU32(&sStream);
			ReadU32(&sStream);
			ui32Result = SkipEntryData(psReadCallbacks, &sStream);
			if (ui32Result != KVTBS_RESULT_SUCCESS)
			{
				break;
			}
			ui32IntermediateLength = ReadU32(&sStream);
			if (i < ui32ShaderIndex)
			{
				Skip(&sStream, ui32IntermediateLength);
			}
		}
		if (ui32Result == KVTBS_RESULT_SUCCESS && ui32ShaderIndex >= ui32Count)
		{
			ui32Result = KVTBS_RESULT_CORRUPT;
		}
		// Checked before the length is used to allocate and copy.
		if (ui32Result == KVTBS_RESULT_SUCCESS && ui32IntermediateLength > Remaining(&sStream))
		{
			sStream.ui8Overflow = 1;
		}
		if (ui32Result == KVTBS_RESULT_SUCCESS)
		{
			ui32Result = StreamStatus(&sStream);
		}
		if (ui32Result == KVTBS_RESULT_SUCCESS && ui32IntermediateLength != 0)
		{
			auto *psIntermediate = static_cast<GLSLIntermediate *>(TrackedAlloc(sizeof(GLSLIntermediate), &sStream));
			// This block comes straight from the callback and is not tracked by the stream, so it
			// is freed by hand below when the other allocation failed.
			auto *pui8Bytes = psReadCallbacks->pfnArrayAlloc != nullptr
			                      ? static_cast<uint8_t *>(psReadCallbacks->pfnArrayAlloc(ui32IntermediateLength))
			                      : nullptr;
			if (psIntermediate == nullptr || pui8Bytes == nullptr)
			{
				if (pui8Bytes != nullptr)
				{
					psReadCallbacks->pfnFree(pui8Bytes);
				}
				ui32Result = KVTBS_RESULT_NO_SPACE;
			}
			else
			{
				// The bytes are copied but not decoded, so the program does not depend on the
				// caller's binary. KVTBS_DecodeGLSLIntermediate can rebuild the intermediate from
				// them later.
				memset(psIntermediate, 0, sizeof(*psIntermediate));
				memcpy(pui8Bytes, pui8Binary + sStream.ui32Position, ui32IntermediateLength);
				psIntermediate->pui8Serialised = pui8Bytes;
				psIntermediate->ui32SerialisedLength = ui32IntermediateLength;
				psProgram->psIntermediate = psIntermediate;
			}
		}
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			// The hardware program is cleaned up and freed by hand, and this must come before
			// KeepOrFree, while psProgram can still be followed to it.
			if (psProgram->psProgram->hardwareProgram != nullptr)
			{
				QTSCleanupUniflexHw(psContext, psProgram->psProgram->hardwareProgram);
				psReadCallbacks->pfnFree(psProgram->psProgram->hardwareProgram);
			}
			return KeepOrFree(&sStream, ui32Result);
		}
		KeepOrFree(&sStream, KVTBS_RESULT_SUCCESS);
		*ppsProgram = psProgram;
		// A default program has no key, so the caller's pointer is set to null and can be passed
		// on to KVTBS_FreeCompiledShader.
		if (ppvKey != nullptr)
		{
			*ppvKey = nullptr;
		}
		return KVTBS_RESULT_SUCCESS;
	}

	uint32_t ui32Records = ui32Slot & kRecordCountMask;
	// The default record has no key in front, so it is stepped over and taken off the count.
	if ((ui32Slot & kDefaultProgram) != 0 && ui32Records != 0)
	{
		Skip(&sStream, ReadU32(&sStream));
		ui32Records--;
	}
	for (uint32_t r = 0; r < ui32Records && !Overflowed(&sStream); r++)
	{
		const uint32_t ui32RecordLength = ReadU32(&sStream);
		const uint32_t ui32RecordEnd = sStream.ui32Position + ui32RecordLength;
		// The end computed above may have wrapped for a huge length; it is used only after this
		// check has passed.
		if (ui32RecordLength > Remaining(&sStream))
		{
			sStream.ui8Overflow = 1;
			break;
		}
		ByteStream sRecord = sStream;
		// The same bounded copy is used for the key and then for the program. After the key reader
		// returns, it stands on the program's first byte.
		sRecord.ui32Capacity = ui32RecordEnd;
		void *pvKey = nullptr;
		ui32Result = psReadCallbacks->pfnReadVariantKey(psReadCallbacks, &sRecord, eStage, &pvKey);
		TakeTracked(&sStream, sRecord);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			ReleaseKey(psReadCallbacks, eStage, pvKey);
			return KeepOrFree(&sStream, ui32Result);
		}
		// Zero means the keys differ. The key just read is released before the search moves on, so
		// at most one stored key is held at a time.
		if (!psWriteCallbacks->pfnCompareVariantKeys(psWriteCallbacks, eStage, pvVariantKey, pvKey))
		{
			if (psReadCallbacks->pfnReleaseVariantKey != nullptr)
			{
				psReadCallbacks->pfnReleaseVariantKey(psReadCallbacks, eStage, pvKey);
			}
			sStream.ui32Position = ui32RecordEnd;
			continue;
		}
		// The caller does not want the key, so it goes before the program is read. Setting it to
		// null keeps the failure path below from releasing it twice.
		if (ppvKey == nullptr && psReadCallbacks->pfnReleaseVariantKey != nullptr)
		{
			psReadCallbacks->pfnReleaseVariantKey(psReadCallbacks, eStage, pvKey);
			pvKey = nullptr;
		}
		GLSLCompiledUniflexProgram *psProgram = nullptr;
		ui32Result = ReadCompiledProgram(psContext, &sRecord, &psProgram);
		TakeTracked(&sStream, sRecord);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			if (pvKey != nullptr && psReadCallbacks->pfnReleaseVariantKey != nullptr)
			{
				psReadCallbacks->pfnReleaseVariantKey(psReadCallbacks, eStage, pvKey);
			}
			return KeepOrFree(&sStream, ui32Result);
		}
		KeepOrFree(&sStream, KVTBS_RESULT_SUCCESS);
		*ppsProgram = psProgram;
		if (ppvKey != nullptr)
		{
			*ppvKey = pvKey;
		}
		return KVTBS_RESULT_SUCCESS;
	}
	// Reached when no key matched. Truncated data is reported as KVTBS_RESULT_NO_SPACE; a plain
	// miss is a success that leaves the program null.
	return KeepOrFree(&sStream, Overflowed(&sStream) ? KVTBS_RESULT_NO_SPACE : KVTBS_RESULT_SUCCESS) ==
	               KVTBS_RESULT_SUCCESS
	           ? KVTBS_RESULT_SUCCESS
	           : KVTBS_RESULT_NO_SPACE;
}

// Frees a program and the key returned with it, both of which may be null. The context is needed
// to clean up the hardware program.
void KVTBS_FreeCompiledShader(const KVTBSReadCallbacks *psCallbacks, UNIFLEX_CONTEXT *psContext,
                              GLSLCompiledUniflexProgram *psProgram, void *pvVariantKey)
{
	if (psCallbacks == nullptr || psCallbacks->pfnFree == nullptr)
	{
		return;
	}
	if (pvVariantKey != nullptr)
	{
		if (psCallbacks->pfnReleaseVariantKey != nullptr)
		{
			// The key's layout depends on the stage, which is known only from the program, so the
			// key is released before the program. With no program, stage 0 is passed.
			psCallbacks->pfnReleaseVariantKey(psCallbacks, psProgram != nullptr ? psProgram->eShaderKind : 0,
			                                  pvVariantKey);
		}
	}
	if (psProgram == nullptr)
	{
		return;
	}
	void (*pfnFree)(void *) = psCallbacks->pfnFree;
	if (GLSLProgramInterfaceInfo *psInfo = psProgram->psInfo)
	{
		/* The reader makes the block list one block. */
		for (GLSLInterfaceBlockNode *psNode = psInfo->blocks; psNode != nullptr; psNode = psNode->next)
		{
			// A listed entry lies in the psEntries array and is released with it further down.
			// Freeing it here as well would free it twice.
			if (!psNode->entryIsListed && psNode->entry != nullptr)
			{
				ReleaseEntry(psCallbacks, *psNode->entry);
				pfnFree(psNode->entry);
			}
		}
		if (psInfo->blocks != nullptr)
		{
			pfnFree(psInfo->blocks);
		}
		for (uint32_t i = 0; psInfo->psEntries != nullptr && i < psInfo->ui32EntryCount; i++)
		{
			ReleaseEntry(psCallbacks, psInfo->psEntries[i]);
		}
		// The list copies the pointers before the first free, so releasing psInfo, which they came
		// from, cannot disturb the loop. The contents of the entries must already be gone, as they
		// are reached through psEntries.
		for (void *pvBlock : {static_cast<void *>(psInfo->psEntries), static_cast<void *>(psInfo->defaultImage),
		                      static_cast<void *>(psInfo->staticConstImage), static_cast<void *>(psInfo->constantImage),
		                      static_cast<void *>(psInfo->writerBits), static_cast<void *>(psInfo)})
		{
			if (pvBlock != nullptr)
			{
				pfnFree(pvBlock);
			}
		}
	}
	if (psProgram->sVaryingSlots.psSlots != nullptr)
	{
		pfnFree(psProgram->sVaryingSlots.psSlots);
	}
	if (GLSLUniflexProgramDesc *psDesc = psProgram->psProgram)
	{
		if (psDesc->hardwareProgram != nullptr)
		{
			// The cleanup releases what the hardware program holds and needs it intact, so its
			// memory is freed afterwards.
			QTSCleanupUniflexHw(psContext, psDesc->hardwareProgram);
			pfnFree(psDesc->hardwareProgram);
		}
		pfnFree(psDesc);
	}
	if (psProgram->pszInfoLog != nullptr)
	{
		pfnFree(psProgram->pszInfoLog);
	}
	if (psProgram->psIntermediate != nullptr)
	{
		if (psCallbacks->pfnReleaseIntermediate != nullptr)
		{
			// The releaser is given the address of the pointer and takes over the whole
			// intermediate. Without one, the serialised bytes go first, because the struct holds
			// the only pointer to them.
			psCallbacks->pfnReleaseIntermediate(&psProgram->psIntermediate);
		}
		else
		{
			pfnFree(psProgram->psIntermediate->pui8Serialised);
			pfnFree(psProgram->psIntermediate);
		}
	}
	// Freed last, since the parts above were reached through it.
	pfnFree(psProgram);
}

// With an allocator given, the caller owns the string; without one, the block is tracked by the
// stream and shares the fate of the whole read.
uint32_t KVTBS_ReadString(ByteStream *psStream, char **ppszString, void *(*pfnAlloc)(uint32_t ui32Size))
{
	if (psStream == nullptr || ppszString == nullptr)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	const uint32_t ui32Start = psStream->ui32Position;
	const uint8_t *pui8End = nullptr;
	// The search for the terminator is limited to the bytes that are left. Testing the start first
	// keeps that count from wrapping.
	if (psStream->pui8Buffer != nullptr && ui32Start < psStream->ui32Capacity)
	{
		pui8End = static_cast<const uint8_t *>(
			memchr(psStream->pui8Buffer + ui32Start, 0, psStream->ui32Capacity - ui32Start));
	}
	if (pui8End == nullptr)
	{
		if (!psStream->ui8Overflow)
		{
			QTSSRVDebugPrintf(2, "", __LINE__, "KVTBS_ReadString: Buffer overflow");
		}
		psStream->ui8Overflow = 1;
		// An unterminated string still returns success, with the output pointer untouched. The
		// caller has to look at the stream's status before using the string.
		return KVTBS_RESULT_SUCCESS;
	}
	// The terminator is counted, so "abc" takes 4 bytes, and the position ends up behind it.
	const uint32_t ui32Length = static_cast<uint32_t>(pui8End - (psStream->pui8Buffer + ui32Start)) + 1;
	char *pszString =
		static_cast<char *>(pfnAlloc != nullptr ? pfnAlloc(ui32Length) : TrackedAlloc(ui32Length, psStream));
	*ppszString = pszString;
	if (pszString == nullptr)
	{
		// The position has not moved, and the output pointer has been set to null.
		return KVTBS_RESULT_NO_SPACE;
	}
	memcpy(pszString, psStream->pui8Buffer + ui32Start, ui32Length);
	psStream->ui32Position += ui32Length;
	return KVTBS_RESULT_SUCCESS;
}

// Decodes the bytes that KVTBS_UnpackCompiledShaderFromBinary stored unread in the intermediate.
// Blocks made through the stream are kept on success and freed on failure, as in the other
// rebuilding readers.
uint32_t KVTBS_DecodeGLSLIntermediate(const KVTBSReadCallbacks *psCallbacks,
                                      const GLSLCompiledUniflexProgram *psProgram, GLSLIntermediate *psIntermediate)
{
	if (psCallbacks == nullptr || psIntermediate == nullptr || psIntermediate->pui8Serialised == nullptr)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	ByteStream sStream =
		ReadingStream(psIntermediate->pui8Serialised, psIntermediate->ui32SerialisedLength, psCallbacks);
	if (!StartTracked(&sStream))
	{
		return KVTBS_RESULT_NO_SPACE;
	}
	return KeepOrFree(&sStream, GLSLDecodeIntermediate(&sStream, psProgram, psIntermediate));
}
