/*
 * Compiled-program records in KVTBS binaries. The reader takes untrusted
 * bytes: every count is checked against the bytes left before anything is
 * allocated for it, and the hardware program is read only within its stored
 * length. Fields are written in one order per record, so a field added
 * later goes at the end of its record on both sides.
 */
#include "api/compiled_program_io.h"

#include <cstring>
#include <initializer_list>

#include "api/byte_stream.h"
#include "api/compiled_program.h"
#include "api/program_interface.h"
#include "kvtbs.h"

namespace
{

// WriteEntry accepts members on an entry of this type, or on one with more than one array
// dimension.
constexpr uint32_t kStructType = 121;
// A block whose entry has this storage carries one extra word, its data size; writer and reader
// both test for it.
constexpr uint32_t kBufferStorage = 8;

// A stream without a buffer is in its sizing pass: writes advance the position and store nothing.
// The writers are lenient about missing arrays in that pass and refuse them in the writing pass.
bool WritingPass(const ByteStream *psStream)
{
	return psStream->pui8Buffer != nullptr;
}

uint32_t BytesLeft(const ByteStream *psStream)
{
	// A position at or past the capacity gives 0, since the unsigned subtraction would otherwise
	// wrap to a huge number.
	return psStream->ui32Position < psStream->ui32Capacity ? psStream->ui32Capacity - psStream->ui32Position : 0;
}

/* Room in the data for ui32Count items of at least ui32MinBytes each; marks
 * the stream overflowed when there is none, as a read past the end would. */
bool CountFits(ByteStream *psStream, uint32_t ui32Count, uint32_t ui32MinBytes)
{
	// The product is formed in 64 bits so that a large count cannot wrap and appear to fit. For
	// example, 3 items of 7 bytes need 21 bytes and are refused when 20 are left.
	if (static_cast<uint64_t>(ui32Count) * ui32MinBytes > BytesLeft(psStream))
	{
		psStream->ui8Overflow = 1;
		return false;
	}
	return true;
}

/* A zeroed tracked array of ui32Count items; NULL for a count of 0. */
template <typename T>
bool AllocArray(ByteStream *psStream, uint32_t ui32Count, T **ppArray)
{
	*ppArray = nullptr;
	if (ui32Count == 0)
	{
		return true;
	}
	// The allocator takes a 32-bit size, so a larger product is refused here; cutting it down
	// would give an array shorter than its count.
	const uint64_t ui64Size = static_cast<uint64_t>(ui32Count) * sizeof(T);
	if (ui64Size > UINT32_MAX)
	{
		return false;
	}
	*ppArray = static_cast<T *>(TrackedAlloc(static_cast<uint32_t>(ui64Size), psStream));
	if (*ppArray == nullptr)
	{
		return false;
	}
	// Zeroing matters when a read stops half way: nested pointers and counts that were not reached
	// are then null and 0.
	memset(static_cast<void *>(*ppArray), 0, static_cast<size_t>(ui64Size));
	return true;
}

// Turns any non-zero value into 1, so a flag has one stored form and a loaded flag is 0 or 1.
uint32_t Flag(uint32_t ui32Byte)
{
	return ui32Byte != 0 ? 1u : 0u;
}

/* The position of a node in the block list from its head; the block count
 * for NULL, above it when the node is not in the list. */
uint32_t BlockPosition(const GLSLProgramInterfaceInfo *psInfo, const GLSLInterfaceBlockNode *psBlock)
{
	// A missing record or a negative count is treated as an empty list.
	const uint32_t ui32Count = psInfo != nullptr && psInfo->blockCount > 0 ? psInfo->blockCount : 0;
	if (psBlock == nullptr)
	{
		return ui32Count;
	}
	uint32_t ui32Position = 0;
	for (const GLSLInterfaceBlockNode *psNode = psInfo != nullptr ? psInfo->blocks : nullptr;
	     psNode != nullptr && ui32Position < ui32Count; psNode = psNode->next, ui32Position++)
	{
		// Nodes are matched by address. With 3 blocks, the second node gives 1, NULL gives 3 and a
		// node from elsewhere gives 4.
		if (psNode == psBlock)
		{
			return ui32Position;
		}
	}
	return ui32Count + 1;
}

uint32_t WriteEntry(const GLSLInterfaceEntry &sEntry, const GLSLProgramInterfaceInfo *psInfo, ByteStream *psStream)
{
	const bool bWriting = WritingPass(psStream);
	// These checks run in the writing pass alone. They refuse an entry without a name, a count
	// without its array, members on an entry that is neither a struct nor an array of arrays, and
	// a symbol word that calls for a string when there is none.
	if (bWriting && (sEntry.pszName == nullptr || (sEntry.layoutCount != 0 && sEntry.layouts == nullptr) ||
	                 (sEntry.arrayDimCount != 0 && sEntry.arrayDims == nullptr) ||
	                 (sEntry.subroutineCount != 0 && sEntry.subroutines == nullptr) ||
	                 (sEntry.memberCount != 0 && sEntry.basicType != kStructType && sEntry.arrayDimCount <= 1) ||
	                 (sEntry.symbolWordC > 1 && sEntry.symbolWordC != 5 && sEntry.symbolString == nullptr)))
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	const uint32_t ui32Block = BlockPosition(psInfo, sEntry.block);
	const uint32_t ui32BlockCount = psInfo != nullptr && psInfo->blockCount > 0 ? psInfo->blockCount : 0;
	// The block count itself is a valid value meaning no block, so only a position above it marks
	// a node that is not in the list.
	if (bWriting && ui32Block > ui32BlockCount)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	WriteString(psStream, sEntry.pszName != nullptr ? sEntry.pszName : "");
	WriteString(psStream, sEntry.pszTypeName != nullptr ? sEntry.pszTypeName : "");
	WriteU8(psStream, sEntry.ui8Flags);
	WriteU16Checked(psStream, static_cast<uint32_t>(sEntry.builtinId));
	WriteU8Checked(psStream, sEntry.basicType);
	WriteU8Checked(psStream, sEntry.storage);
	WriteU8Checked(psStream, sEntry.precision);
	WriteU16Checked(psStream, sEntry.memoryQualifiers);
	WriteU16Checked(psStream, sEntry.typeFlags);
	WriteCount16(psStream, sEntry.layoutCount);
	// In the sizing pass a missing array skips this loop and the step after it adds the bytes
	// instead. In the writing pass the check at the top has already ruled that case out.
	for (uint32_t i = 0; bWriting ? i < sEntry.layoutCount : i < sEntry.layoutCount && sEntry.layouts; i++)
	{
		WriteS16Checked(psStream, static_cast<int32_t>(sEntry.layouts[i].id));
		WriteU32(psStream, static_cast<uint32_t>(sEntry.layouts[i].value));
		WriteU8(psStream, Flag(sEntry.layouts[i].set));
	}
	if (!bWriting && sEntry.layouts == nullptr)
	{
		// A layout takes 7 bytes: 2 for the id, 4 for the value and 1 for the set flag. Three
		// layouts therefore add 21. A change to the layout form must change this number and the
		// one given to CountFits in ReadEntry.
		psStream->ui32Position += 7u * sEntry.layoutCount;
	}
	WriteU32(psStream, sEntry.arraySize);
	WriteU32(psStream, sEntry.elementCount);
	WriteCount16(psStream, sEntry.arrayDimCount);
	for (uint32_t i = 0; i < sEntry.arrayDimCount; i++)
	{
		// A missing array is sized as zeros, which take the same room as real dimensions.
		WriteU32(psStream, sEntry.arrayDims != nullptr ? static_cast<uint32_t>(sEntry.arrayDims[i]) : 0);
	}
	WriteU32(psStream, static_cast<uint32_t>(sEntry.columnSize));
	WriteU32(psStream, static_cast<uint32_t>(sEntry.elementStride));
	WriteU32(psStream, sEntry.topLevelArraySize);
	WriteU32(psStream, sEntry.topLevelArrayStride);
	// Pointers mean nothing in a stored record, so the block is written as its position in the
	// list and turned back into a pointer by ResolveBlocks.
	WriteU32(psStream, ui32Block);
	WriteU8Checked(psStream, sEntry.registerKind);
	WriteU32(psStream, sEntry.registerOffset);
	WriteU32(psStream, sEntry.componentCount);
	/* 32 bits: the component mask of a double matrix fills them all. */
	WriteU32(psStream, sEntry.writeMask);
	// WriteInterfaceEntries calls back into this function for each member, so nested members are
	// stored in place, in the middle of their parent's record.
	const uint32_t ui32Result = WriteInterfaceEntries(sEntry.members, sEntry.memberCount, psInfo, psStream);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}
	WriteCount16(psStream, sEntry.subroutineCount);
	for (uint32_t i = 0; i < sEntry.subroutineCount; i++)
	{
		WriteU32(psStream, sEntry.subroutines != nullptr ? sEntry.subroutines[i] : 0);
	}
	WriteU32(psStream, static_cast<uint32_t>(sEntry.varyingLocation));
	WriteU32(psStream, sEntry.symbolWordA);
	WriteU32(psStream, sEntry.symbolWordB);
	WriteU32(psStream, sEntry.symbolWordC);
	// The string is present only for these values of the word just written. ReadEntry repeats the
	// test on the word it has read, so the word must come before the string and both conditions
	// must stay the same.
	if (sEntry.symbolWordC > 1 && sEntry.symbolWordC != 5)
	{
		WriteString(psStream, sEntry.symbolString != nullptr ? sEntry.symbolString : "");
	}
	WriteU32(psStream, sEntry.symbolWordD);
	return KVTBS_RESULT_SUCCESS;
}

/* The smallest byte form of an entry: two empty strings and the fixed
 * fields with empty lists. */
constexpr uint32_t kMinEntryBytes = 2 + 1 + 2 + 3 + 4 + 2 + 8 + 2 + 16 + 4 + 1 + 8 + 4 + 2 + 2 + 16 + 4;

// Success with a null string is reported as lack of space, so callers can use the string without a
// further test once this succeeds.
uint32_t ReadString(ByteStream *psStream, char **ppszString)
{
	*ppszString = nullptr;
	const uint32_t ui32Result = KVTBS_ReadString(psStream, ppszString, nullptr);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}
	return *ppszString == nullptr ? KVTBS_RESULT_NO_SPACE : KVTBS_RESULT_SUCCESS;
}

// Fills a zeroed entry in exactly the order WriteEntry stores it. Single fields are read without
// checks; a read past the end shows up in the stream status returned at the end, while counts are
// checked before their arrays are allocated.
uint32_t ReadEntry(ByteStream *psStream, GLSLInterfaceEntry &sEntry)
{
	uint32_t ui32Result = ReadString(psStream, &sEntry.pszName);
	if (ui32Result == KVTBS_RESULT_SUCCESS)
	{
		ui32Result = ReadString(psStream, &sEntry.pszTypeName);
	}
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}
	/* A type name written for none reads back as an empty string. */
	sEntry.ui8Flags = static_cast<uint8_t>(ReadU8(psStream));
	sEntry.builtinId = static_cast<int32_t>(ReadU16(psStream));
	sEntry.basicType = ReadU8(psStream);
	sEntry.storage = ReadU8(psStream);
	sEntry.precision = ReadU8(psStream);
	sEntry.memoryQualifiers = ReadU16(psStream);
	sEntry.typeFlags = ReadU16(psStream);
	sEntry.layoutCount = ReadU16(psStream);
	// The 7 is the stored size of one layout, as in WriteEntry. It is tested against the bytes
	// left before allocating, so a small damaged record cannot ask for a large array.
	if (!CountFits(psStream, sEntry.layoutCount, 7) || !AllocArray(psStream, sEntry.layoutCount, &sEntry.layouts))
	{
		return KVTBS_RESULT_NO_SPACE;
	}
	for (uint32_t i = 0; i < sEntry.layoutCount; i++)
	{
		// The id travels as a signed 16-bit value, so an id of all ones, which is -1 when signed,
		// fits in the two bytes.
		sEntry.layouts[i].id = static_cast<uint32_t>(ReadS16(psStream));
		sEntry.layouts[i].value = static_cast<int32_t>(ReadU32(psStream));
		sEntry.layouts[i].set = Flag(ReadU8(psStream));
	}
	sEntry.arraySize = ReadU32(psStream);
	sEntry.elementCount = ReadU32(psStream);
	sEntry.arrayDimCount = ReadU16(psStream);
	if (!CountFits(psStream, sEntry.arrayDimCount, 4) || !AllocArray(psStream, sEntry.arrayDimCount, &sEntry.arrayDims))
	{
		return KVTBS_RESULT_NO_SPACE;
	}
	for (uint32_t i = 0; i < sEntry.arrayDimCount; i++)
	{
		sEntry.arrayDims[i] = static_cast<int32_t>(ReadU32(psStream));
	}
	sEntry.columnSize = static_cast<int32_t>(ReadU32(psStream));
	sEntry.elementStride = static_cast<int32_t>(ReadU32(psStream));
	sEntry.topLevelArraySize = ReadU32(psStream);
	sEntry.topLevelArrayStride = ReadU32(psStream);
	/* Resolved once the block list is read. */
	sEntry.block = reinterpret_cast<GLSLInterfaceBlockNode *>(static_cast<uintptr_t>(ReadU32(psStream)));
	sEntry.registerKind = ReadU8(psStream);
	sEntry.registerOffset = ReadU32(psStream);
	sEntry.componentCount = ReadU32(psStream);
	sEntry.writeMask = ReadU32(psStream);
	// Members come back through the same path as top-level entries, to whatever depth was stored.
	// Their block fields also hold positions at this point.
	ui32Result = ReadInterfaceEntries(psStream, &sEntry.members, &sEntry.memberCount);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}
	sEntry.subroutineCount = ReadU16(psStream);
	if (!CountFits(psStream, sEntry.subroutineCount, 4) ||
	    !AllocArray(psStream, sEntry.subroutineCount, &sEntry.subroutines))
	{
		return KVTBS_RESULT_NO_SPACE;
	}
	for (uint32_t i = 0; i < sEntry.subroutineCount; i++)
	{
		sEntry.subroutines[i] = ReadU32(psStream);
	}
	sEntry.varyingLocation = static_cast<int32_t>(ReadU32(psStream));
	sEntry.symbolWordA = ReadU32(psStream);
	sEntry.symbolWordB = ReadU32(psStream);
	sEntry.symbolWordC = ReadU32(psStream);
	// Must match the condition in WriteEntry; a difference would shift the reading of the fields
	// that follow.
	if (sEntry.symbolWordC > 1 && sEntry.symbolWordC != 5)
	{
		ui32Result = ReadString(psStream, &sEntry.symbolString);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
	}
	sEntry.symbolWordD = ReadU32(psStream);
	return StreamStatus(psStream);
}

/* The stored block positions of the entries and their members become node
 * pointers; a position past the list is a broken reference. */
bool ResolveBlocks(GLSLInterfaceEntry *psEntries, uint32_t ui32Count, GLSLInterfaceBlockNode *psNodes,
                   uint32_t ui32BlockCount, uint32_t ui32Depth)
{
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		GLSLInterfaceEntry &sEntry = psEntries[i];
		// Until this step the field holds the number ReadEntry put there, not an address, so it
		// must not be followed before it has been resolved.
		const uintptr_t uPosition = reinterpret_cast<uintptr_t>(sEntry.block);
		if (uPosition > ui32BlockCount)
		{
			return false;
		}
		// With 3 blocks, positions 0 to 2 select a node, 3 gives null, and 4 or more has already
		// been refused above.
		sEntry.block = uPosition == ui32BlockCount ? nullptr : &psNodes[uPosition];
		// The walk stops after the direct members. Entries further down are handled by
		// ClearDeepBlocks, which removes their stored numbers.
		if (ui32Depth == 0 && !ResolveBlocks(sEntry.members, sEntry.memberCount, psNodes, ui32BlockCount, 1))
		{
			return false;
		}
	}
	return true;
}

/* Entries below the first member level keep no block: only the entry array
 * and its members refer to blocks. */
void ClearDeepBlocks(GLSLInterfaceEntry *psEntries, uint32_t ui32Count, uint32_t ui32Depth)
{
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		// Called with depth 0 on the entry array, this keeps the entries at 0 and their members at
		// 1, and clears from 2 down. Otherwise a stored number would stay in a pointer field that
		// ResolveBlocks does not visit.
		if (ui32Depth >= 2)
		{
			psEntries[i].block = nullptr;
		}
		ClearDeepBlocks(psEntries[i].members, psEntries[i].memberCount, ui32Depth + 1);
	}
}

void PointMembersAt(GLSLInterfaceEntry &sEntry, GLSLInterfaceBlockNode *psNode)
{
	// For an entry owned by its block node. The stored positions are overwritten with the node's
	// own address, because ResolveBlocks walks the listed entries and does not reach this one.
	sEntry.block = psNode;
	for (uint32_t i = 0; i < sEntry.memberCount; i++)
	{
		sEntry.members[i].block = psNode;
	}
}

} // namespace

// Stores a 16-bit count followed by the words. In the sizing pass a missing array is counted as
// zeros, while the writing pass refuses it.
uint32_t WriteWordArray(const uint32_t *pui32Words, uint32_t ui32Count, ByteStream *psStream)
{
	if (WritingPass(psStream) && ui32Count != 0 && pui32Words == nullptr)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	WriteCount16(psStream, ui32Count);
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		WriteU32(psStream, pui32Words != nullptr ? pui32Words[i] : 0);
	}
	return StreamStatus(psStream);
}

uint32_t ReadWordArray(ByteStream *psStream, uint32_t **ppui32Words, uint32_t *pui32Count)
{
	*ppui32Words = nullptr;
	*pui32Count = ReadU16(psStream);
	// On failure the count goes back to 0, so it does not describe words that were not allocated.
	if (!CountFits(psStream, *pui32Count, 4) || !AllocArray(psStream, *pui32Count, ppui32Words))
	{
		*pui32Count = 0;
		return KVTBS_RESULT_NO_SPACE;
	}
	for (uint32_t i = 0; i < *pui32Count; i++)
	{
		(*ppui32Words)[i] = ReadU32(psStream);
	}
	return StreamStatus(psStream);
}

// Writes a count and then the entries one after another. It serves the top-level list, the members
// of an entry and the single entry owned by a block, so a change to its form affects all three.
uint32_t WriteInterfaceEntries(const GLSLInterfaceEntry *psEntries, uint32_t ui32Count,
                               const GLSLProgramInterfaceInfo *psInfo, ByteStream *psStream)
{
	if (WritingPass(psStream) && ui32Count != 0 && psEntries == nullptr)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	WriteCount16(psStream, ui32Count);
	// Without an array the sizing pass covers the count alone; the writing pass has returned an
	// error before this point.
	for (uint32_t i = 0; psEntries != nullptr && i < ui32Count; i++)
	{
		const uint32_t ui32Result = WriteEntry(psEntries[i], psInfo, psStream);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
	}
	return StreamStatus(psStream);
}

uint32_t ReadInterfaceEntries(ByteStream *psStream, GLSLInterfaceEntry **ppsEntries, uint32_t *pui32Count)
{
	*ppsEntries = nullptr;
	const uint32_t ui32Count = ReadU16(psStream);
	*pui32Count = 0;
	// An entry takes at least 81 bytes, so a claimed count of 65535 needs more than 5 million
	// bytes of data before anything is allocated.
	if (!CountFits(psStream, ui32Count, kMinEntryBytes) || !AllocArray(psStream, ui32Count, ppsEntries))
	{
		return KVTBS_RESULT_NO_SPACE;
	}
	*pui32Count = ui32Count;
	// The count was set before this loop, so after an early return it matches the array, whose
	// unread entries are still zeroed.
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		const uint32_t ui32Result = ReadEntry(psStream, (*ppsEntries)[i]);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
	}
	return StreamStatus(psStream);
}

// Meant to run once without a buffer to find the size and once with one to store the bytes, so
// both passes must advance by the same amount. The field order is a contract with
// ReadCompiledProgram: a field moved or added here must be matched there.
uint32_t WriteCompiledProgram(const GLSLCompiledUniflexProgram *psProgram, ByteStream *psStream)
{
	const bool bWriting = WritingPass(psStream);
	if (psProgram == nullptr)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	const GLSLCompiledUniflexProgram &sProgram = *psProgram;
	// The shader kind goes first because the reader needs it later to know which stage fields
	// follow.
	WriteU32(psStream, sProgram.eShaderKind);
	WriteU32(psStream, sProgram.ui32Flags);
	WriteU32(psStream, sProgram.ui32TranslatorValue);

	const GLSLVaryingSlotMap &sSlots = sProgram.sVaryingSlots;
	if (bWriting && sSlots.ui32Count != 0 && sSlots.psSlots == nullptr)
	{
		return KVTBS_RESULT_BAD_ARGUMENT;
	}
	WriteCount16(psStream, sSlots.ui32Count);
	for (uint32_t i = 0; i < sSlots.ui32Count; i++)
	{
		// A slot takes 18 bytes: 4 for the size, 4 for the register, 2 and 2 for the reserved
		// word, 2 for the flags and 4 for the slot. The reader passes that number to CountFits.
		const GLSLVaryingSlot sSlot = sSlots.psSlots != nullptr ? sSlots.psSlots[i] : GLSLVaryingSlot{};
		WriteU32(psStream, sSlot.ui32Size);
		WriteU32(psStream, static_cast<uint32_t>(sSlot.i32Register));
		// The reserved word goes out as two halves, high half first: 0x00120034 is written as
		// 0x0012 and then 0x0034.
		WriteU16(psStream, sSlot.ui32Reserved >> 16);
		WriteU16(psStream, sSlot.ui32Reserved & 0xFFFFu);
		WriteU16Checked(psStream, sSlot.ui16Flags);
		WriteU32(psStream, sSlot.ui32Slot);
	}
	uint32_t ui32Result = StreamStatus(psStream);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}
	for (uint32_t ui32Word : sProgram.aui32FlatSlots)
	{
		WriteU32(psStream, ui32Word);
	}
	for (uint32_t ui32Word : sProgram.aui32HighFlatSlots)
	{
		WriteU32(psStream, ui32Word);
	}

	// Only the fields of the program's own stage are stored, with no length in front of them. The
	// reader must take exactly the same fields for the same kind, or what follows is read from the
	// wrong place.
	switch (sProgram.eShaderKind)
	{
	case GLSL_SHADER_VERTEX:
		WriteU32(psStream, sProgram.ui32NumViews);
		break;
	case GLSL_SHADER_FRAGMENT:
		WriteU32(psStream, sProgram.bRenderTargetSurfaces);
		WriteU32(psStream, sProgram.ui32TileTotal);
		WriteU32(psStream, sProgram.bPixelLocalStorage2);
		WriteU32(psStream, sProgram.bPixelLocalStorageWrittenFirst);
		WriteU32(psStream, sProgram.ui32TileMaximum);
		// Three of the fragment words go here and the fourth follows the per-sample flags, so the
		// four cannot be merged into one loop without changing the stored order.
		for (uint32_t i = 0; i < 3; i++)
		{
			WriteU32(psStream, sProgram.aui32FragmentWords[i]);
		}
		WriteU32(psStream, sProgram.ui32AdvancedBlendSupport);
		WriteU32(psStream, sProgram.abPerSample[0]);
		WriteU32(psStream, sProgram.abPerSample[1]);
		WriteU32(psStream, sProgram.aui32FragmentWords[3]);
		/* Without it a loaded program would report early fragment tests off. */
		WriteU32(psStream, sProgram.bEarlyFragmentTests);
		break;
	case GLSL_SHADER_COMPUTE:
		for (uint32_t ui32Size : sProgram.aui32ComputeLocalSize)
		{
			WriteU32(psStream, ui32Size);
		}
		// Three flags share one word, in bits 0, 1 and 2. A declared size with the second subgroup
		// flag alone set gives 1 + 4 = 5. The shifts bind tighter than the OR, so each moves only
		// its own flag.
		WriteU32(psStream, Flag(sProgram.bWorkGroupSizeDeclared) | Flag(sProgram.abSubgroupUse[0]) << 1 |
		                       Flag(sProgram.abSubgroupUse[1]) << 2);
		WriteU32(psStream, sProgram.bComputeByte);
		WriteU32(psStream, static_cast<uint32_t>(sProgram.i32ComputeWord));
		break;
	case GLSL_SHADER_GEOMETRY:
		WriteU32(psStream, sProgram.ui32GeometryInputVertices);
		WriteU32(psStream, sProgram.ui32GeometryOutputPrimitive);
		WriteU32(psStream, static_cast<uint32_t>(sProgram.i32GeometryMaxVertices));
		WriteU32(psStream, sProgram.ui32GeometryInvocations);
		break;
	case GLSL_SHADER_TESSELLATION_CONTROL:
		for (uint32_t ui32Word : sProgram.aui32TessControlWords)
		{
			WriteU32(psStream, ui32Word);
		}
		break;
	case GLSL_SHADER_TESSELLATION_EVALUATION:
		for (uint32_t ui32Word : sProgram.aui32TessEvaluationWords)
		{
			WriteU32(psStream, ui32Word);
		}
		WriteU32(psStream, sProgram.bTessPointMode);
		WriteU32(psStream, sProgram.ui32OutputExtentWord);
		break;
	default:
		break;
	}

	/* A program without a descriptor (a failed compile) writes an empty one
	 * and no hardware program. */
	static const GLSLUniflexProgramDesc sNoDesc{};
	const GLSLUniflexProgramDesc &sDesc = sProgram.psProgram != nullptr ? *sProgram.psProgram : sNoDesc;
	for (uint32_t i = 0; i < 3; i++)
	{
		WriteU32(psStream, sDesc.optionBlock[i]);
	}
	// Word 3 takes a single byte, between three full words and four floats, so the option block
	// fills 12 + 1 + 16 = 29 bytes.
	WriteU8Checked(psStream, sDesc.optionBlock[3]);
	for (uint32_t i = 4; i < 8; i++)
	{
		float fValue;
		// The bits are copied into a float rather than converted, since the block is declared as
		// integers. The reader takes these four values back as plain words.
		memcpy(&fValue, &sDesc.optionBlock[i], sizeof(fValue));
		WriteFloat(psStream, fValue);
	}
	ui32Result = StreamStatus(psStream);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}

	// The size includes the terminator, so an empty log gives 1 and stays distinct from no log,
	// which gives 0 and writes no string.
	const uint32_t ui32LogSize =
		sProgram.pszInfoLog != nullptr ? static_cast<uint32_t>(strlen(sProgram.pszInfoLog)) + 1 : 0;
	WriteU32(psStream, ui32LogSize);
	if (ui32LogSize != 0)
	{
		WriteString(psStream, sProgram.pszInfoLog);
	}
	WriteU8Checked(psStream, Flag(sProgram.bSeparateShaderObjects));

	// The sets are grouped by length because the list holds plain pointers: these two have five
	// words and the next four have four.
	for (const uint32_t *pui32Set : {sDesc.usedSlots, sDesc.bit0Slots})
	{
		for (uint32_t i = 0; i < 5; i++)
		{
			WriteU32(psStream, pui32Set[i]);
		}
	}
	for (const uint32_t *pui32Set : {sDesc.bit1Slots, sDesc.perSampleSlots, sDesc.bit2Slots, sDesc.bit3Slots})
	{
		for (uint32_t i = 0; i < 4; i++)
		{
			WriteU32(psStream, pui32Set[i]);
		}
	}
	for (const uint32_t *pui32Words : {sDesc.slotLayoutWords, sDesc.slotPrecisions})
	{
		for (uint32_t i = 0; i < GLSL_PER_SLOT_ENTRIES; i++)
		{
			// Each of the 120 entries gets one byte although it is held in a word, so a value must
			// stay below 256 to come back unchanged.
			WriteU8(psStream, pui32Words[i]);
		}
	}

	// With no destination the back end returns the length it needs; the second call below writes
	// the bytes.
	const uint32_t ui32HwLength =
		sDesc.hardwareProgram != nullptr ? QTSUniflexWriteHWBinary(nullptr, sDesc.hardwareProgram) : 0;
	WriteU32(psStream, ui32HwLength);
	if (!bWriting)
	{
		psStream->ui32Position += ui32HwLength;
	}
	else if (ui32HwLength != 0)
	{
		// The back end writes straight into the buffer, past the stream's own bounds checks, so
		// the room must be confirmed first. The status is tested too, since an earlier overflow
		// makes the position unreliable.
		if (StreamStatus(psStream) != KVTBS_RESULT_SUCCESS || BytesLeft(psStream) < ui32HwLength)
		{
			psStream->ui8Overflow = 1;
			return KVTBS_RESULT_NO_SPACE;
		}
		QTSUniflexWriteHWBinary(psStream->pui8Buffer + psStream->ui32Position, sDesc.hardwareProgram);
		psStream->ui32Position += ui32HwLength;
	}

	const GLSLProgramInterfaceInfo *psInfo = sProgram.psInfo;
	static const GLSLProgramInterfaceInfo sNoInfo{};
	// A missing interface record is written as an empty one, so the reader always finds the same
	// sections.
	const GLSLProgramInterfaceInfo &sInfo = psInfo != nullptr ? *psInfo : sNoInfo;
	// Entries come before the blocks because a block may refer to one by index, and the reader
	// checks that index against the entries it already has.
	ui32Result = WriteInterfaceEntries(sInfo.psEntries, sInfo.ui32EntryCount, &sInfo, psStream);
	if (ui32Result == KVTBS_RESULT_SUCCESS)
	{
		// The default image alone is stored; the reader builds the working copy of the constants
		// from it.
		ui32Result =
			WriteWordArray(reinterpret_cast<const uint32_t *>(sInfo.defaultImage), sInfo.constantWordCount, psStream);
	}
	if (ui32Result == KVTBS_RESULT_SUCCESS)
	{
		ui32Result = WriteWordArray(sInfo.staticConstImage, sInfo.staticConstWordCount, psStream);
	}
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}

	const uint32_t ui32BlockCount = sInfo.blockCount > 0 ? static_cast<uint32_t>(sInfo.blockCount) : 0;
	WriteCount16(psStream, ui32BlockCount);
	const GLSLInterfaceBlockNode *psNode = sInfo.blocks;
	// The count drives the loop and the link is followed only while there is a node. A list
	// shorter than its count is passed over when sizing and refused when writing.
	for (uint32_t i = 0; i < ui32BlockCount; i++, psNode = psNode != nullptr ? psNode->next : nullptr)
	{
		if (psNode == nullptr || psNode->entry == nullptr)
		{
			if (bWriting)
			{
				return KVTBS_RESULT_BAD_ARGUMENT;
			}
			continue;
		}
		WriteU8(psStream, Flag(psNode->entryIsListed));
		WriteS16Checked(psStream, psNode->instanceDims);
		WriteS16Checked(psStream, psNode->instanceCount);
		WriteS16Checked(psStream, psNode->activeInstances);
		if (psNode->entryIsListed)
		{
			// The pointer must lie inside the entry array before the subtraction below can give an
			// index. An entry at psEntries + 4 is stored as 4.
			const bool bListed = sInfo.psEntries != nullptr && psNode->entry >= sInfo.psEntries &&
			                     psNode->entry < sInfo.psEntries + sInfo.ui32EntryCount;
			if (bWriting && !bListed)
			{
				return KVTBS_RESULT_BAD_ARGUMENT;
			}
			WriteU32(psStream, bListed ? static_cast<uint32_t>(psNode->entry - sInfo.psEntries) : 0);
		}
		else
		{
			// An entry the block owns is in no list, so it is stored in full here, as a list of
			// one, which lets the reader use ReadInterfaceEntries for it.
			ui32Result = WriteInterfaceEntries(psNode->entry, 1, &sInfo, psStream);
			if (ui32Result != KVTBS_RESULT_SUCCESS)
			{
				return ui32Result;
			}
		}
		WriteS16Checked(psStream, psNode->bufferIndex);
		WriteU8(psStream, Flag(psNode->indexedAccess));
		// The size is present for this storage alone. The reader decides by the entry's storage,
		// which it knows by now because the entry or its index came earlier.
		if (psNode->entry->storage == kBufferStorage)
		{
			WriteU32(psStream, static_cast<uint32_t>(psNode->dataSize));
		}
	}
	return StreamStatus(psStream);
}

// Rebuilds a program from a stored record, in the order WriteCompiledProgram wrote it. The output
// pointer stays null until everything has been read and the block references are resolved, so a
// caller never gets a partly built program.
uint32_t ReadCompiledProgram(UNIFLEX_CONTEXT *psContext, ByteStream *psStream, GLSLCompiledUniflexProgram **ppsProgram)
{
	*ppsProgram = nullptr;
	GLSLCompiledUniflexProgram *psProgram = nullptr;
	GLSLUniflexProgramDesc *psDesc = nullptr;
	GLSLProgramInterfaceInfo *psInfo = nullptr;
	// The three records start zeroed, so fields the stored form does not carry, such as the
	// pointers into the translation, are null.
	if (!AllocArray(psStream, 1, &psProgram) || !AllocArray(psStream, 1, &psDesc) || !AllocArray(psStream, 1, &psInfo))
	{
		return KVTBS_RESULT_NO_SPACE;
	}
	psProgram->psProgram = psDesc;
	psProgram->psInfo = psInfo;
	GLSLCompiledUniflexProgram &sProgram = *psProgram;
	sProgram.eShaderKind = ReadU32(psStream);
	sProgram.ui32Flags = ReadU32(psStream);
	sProgram.ui32TranslatorValue = ReadU32(psStream);

	GLSLVaryingSlotMap &sSlots = sProgram.sVaryingSlots;
	const uint32_t ui32SlotCount = ReadU16(psStream);
	if (!CountFits(psStream, ui32SlotCount, 18) || !AllocArray(psStream, ui32SlotCount, &sSlots.psSlots))
	{
		return KVTBS_RESULT_NO_SPACE;
	}
	// Set after the array exists, so the count does not promise slots that are missing.
	sSlots.ui32Count = ui32SlotCount;
	for (uint32_t i = 0; i < ui32SlotCount; i++)
	{
		GLSLVaryingSlot &sSlot = sSlots.psSlots[i];
		sSlot.ui32Size = ReadU32(psStream);
		sSlot.i32Register = static_cast<int32_t>(ReadU32(psStream));
		// Puts the two halves back together, high half first: 0x0012 and 0x0034 become 0x00120034.
		sSlot.ui32Reserved = ReadU16(psStream) << 16;
		sSlot.ui32Reserved |= ReadU16(psStream);
		sSlot.ui16Flags = static_cast<uint16_t>(ReadU16(psStream));
		sSlot.ui32Slot = ReadU32(psStream);
	}
	for (uint32_t &ui32Word : sProgram.aui32FlatSlots)
	{
		ui32Word = ReadU32(psStream);
	}
	for (uint32_t &ui32Word : sProgram.aui32HighFlatSlots)
	{
		ui32Word = ReadU32(psStream);
	}

	// The kind comes from the data. A value without a case takes no stage fields, just as the
	// writer stores none for it.
	switch (sProgram.eShaderKind)
	{
	case GLSL_SHADER_VERTEX:
		sProgram.ui32NumViews = ReadU32(psStream);
		break;
	case GLSL_SHADER_FRAGMENT:
		sProgram.bRenderTargetSurfaces = static_cast<uint8_t>(Flag(ReadU32(psStream)));
		sProgram.ui32TileTotal = ReadU32(psStream);
		sProgram.bPixelLocalStorage2 = static_cast<uint8_t>(Flag(ReadU32(psStream)));
		sProgram.bPixelLocalStorageWrittenFirst = static_cast<uint8_t>(Flag(ReadU32(psStream)));
		sProgram.ui32TileMaximum = ReadU32(psStream);
		for (uint32_t i = 0; i < 3; i++)
		{
			sProgram.aui32FragmentWords[i] = ReadU32(psStream);
		}
		sProgram.ui32AdvancedBlendSupport = ReadU32(psStream);
		sProgram.abPerSample[0] = static_cast<uint8_t>(Flag(ReadU32(psStream)));
		sProgram.abPerSample[1] = static_cast<uint8_t>(Flag(ReadU32(psStream)));
		sProgram.aui32FragmentWords[3] = ReadU32(psStream);
		sProgram.bEarlyFragmentTests = static_cast<uint8_t>(Flag(ReadU32(psStream)));
		break;
	case GLSL_SHADER_COMPUTE:
	{
		for (uint32_t &ui32Size : sProgram.aui32ComputeLocalSize)
		{
			ui32Size = ReadU32(psStream);
		}
		// Undoes the packing done by the writer: 5 sets the declared flag and the second subgroup
		// flag and leaves the first one clear.
		const uint32_t ui32Usage = ReadU32(psStream);
		sProgram.bWorkGroupSizeDeclared = static_cast<uint8_t>(ui32Usage & 1u);
		sProgram.abSubgroupUse[0] = static_cast<uint8_t>((ui32Usage >> 1) & 1u);
		sProgram.abSubgroupUse[1] = static_cast<uint8_t>((ui32Usage >> 2) & 1u);
		// Kept as a byte value and not reduced to 0 or 1, unlike the flags around it.
		sProgram.bComputeByte = static_cast<uint8_t>(ReadU32(psStream));
		sProgram.i32ComputeWord = static_cast<int32_t>(ReadU32(psStream));
		break;
	}
	case GLSL_SHADER_GEOMETRY:
		sProgram.ui32GeometryInputVertices = ReadU32(psStream);
		sProgram.ui32GeometryOutputPrimitive = ReadU32(psStream);
		sProgram.i32GeometryMaxVertices = static_cast<int32_t>(ReadU32(psStream));
		sProgram.ui32GeometryInvocations = ReadU32(psStream);
		break;
	case GLSL_SHADER_TESSELLATION_CONTROL:
		for (uint32_t &ui32Word : sProgram.aui32TessControlWords)
		{
			ui32Word = ReadU32(psStream);
		}
		break;
	case GLSL_SHADER_TESSELLATION_EVALUATION:
		for (uint32_t &ui32Word : sProgram.aui32TessEvaluationWords)
		{
			ui32Word = ReadU32(psStream);
		}
		sProgram.bTessPointMode = static_cast<uint8_t>(Flag(ReadU32(psStream)));
		sProgram.ui32OutputExtentWord = ReadU32(psStream);
		break;
	default:
		break;
	}

	for (uint32_t i = 0; i < 3; i++)
	{
		psDesc->optionBlock[i] = ReadU32(psStream);
	}
	psDesc->optionBlock[3] = ReadU8(psStream);
	for (uint32_t i = 4; i < 8; i++)
	{
		psDesc->optionBlock[i] = ReadU32(psStream);
	}

	const uint32_t ui32LogSize = ReadU32(psStream);
	// The stored size serves only to tell whether a string follows. The size kept in the result is
	// measured again from the string that was read.
	if (ui32LogSize != 0)
	{
		uint32_t ui32Result = ReadString(psStream, &sProgram.pszInfoLog);
		if (ui32Result != KVTBS_RESULT_SUCCESS)
		{
			return ui32Result;
		}
		sProgram.ui32InfoLogSize = static_cast<uint32_t>(strlen(sProgram.pszInfoLog)) + 1;
	}
	sProgram.bSeparateShaderObjects = static_cast<uint8_t>(Flag(ReadU8(psStream)));
	for (uint32_t *pui32Set : {psDesc->usedSlots, psDesc->bit0Slots})
	{
		for (uint32_t i = 0; i < 5; i++)
		{
			pui32Set[i] = ReadU32(psStream);
		}
	}
	for (uint32_t *pui32Set : {psDesc->bit1Slots, psDesc->perSampleSlots, psDesc->bit2Slots, psDesc->bit3Slots})
	{
		for (uint32_t i = 0; i < 4; i++)
		{
			pui32Set[i] = ReadU32(psStream);
		}
	}
	for (uint32_t *pui32Words : {psDesc->slotLayoutWords, psDesc->slotPrecisions})
	{
		for (uint32_t i = 0; i < GLSL_PER_SLOT_ENTRIES; i++)
		{
			pui32Words[i] = ReadU8(psStream);
		}
	}

	uint32_t ui32Result = StreamStatus(psStream);
	const uint32_t ui32HwLength = ReadU32(psStream);
	// A length larger than the bytes left, such as 100 with 60 remaining, is marked as an
	// overflow, so the status taken next ends the read before the back end sees the data.
	if (ui32Result == KVTBS_RESULT_SUCCESS && ui32HwLength > BytesLeft(psStream))
	{
		psStream->ui8Overflow = 1;
	}
	ui32Result = StreamStatus(psStream);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return ui32Result;
	}
	if (ui32HwLength != 0)
	{
		// This block does not come from TrackedAlloc, so error paths must clean it up and free it
		// by hand.
		auto *psHw = static_cast<UNIFLEX_HW *>(psStream->pfnAlloc(sizeof(UNIFLEX_HW)));
		if (psHw == nullptr)
		{
			return KVTBS_RESULT_NO_SPACE;
		}
		// Cleared first because the cleanup below also runs on it after a failed read.
		memset(psHw, 0, sizeof(*psHw));
		/* Read only within the stored bytes: a damaged record can claim any
		 * counts. */
		const uint32_t ui32Used =
			QTSUniflexReadHWBinaryBounded(psContext, psStream->pui8Buffer + psStream->ui32Position, ui32HwLength, psHw);
		// The back end returns the number of bytes it used. Zero, or more than the stored length,
		// makes the record corrupt; fewer is accepted.
		if (ui32Used == 0 || ui32Used > ui32HwLength)
		{
			QTSCleanupUniflexHw(psContext, psHw);
			psStream->pfnFree(psHw);
			return KVTBS_RESULT_CORRUPT;
		}
		psDesc->hardwareProgram = psHw;
		// Moves on by the stored length and not by the bytes used, so the next section starts
		// where the writer put it.
		psStream->ui32Position += ui32HwLength;
	}

	// From here on the hardware program exists, so each error return has to go through this
	// helper. The other allocations are tracked and are not touched here.
	auto Fail = [&](uint32_t ui32Code)
	{
		if (psDesc->hardwareProgram != nullptr)
		{
			QTSCleanupUniflexHw(psContext, psDesc->hardwareProgram);
			psStream->pfnFree(psDesc->hardwareProgram);
			psDesc->hardwareProgram = nullptr;
		}
		return ui32Code;
	};

	ui32Result = ReadInterfaceEntries(psStream, &psInfo->psEntries, &psInfo->ui32EntryCount);
	uint32_t *pui32Words = nullptr;
	if (ui32Result == KVTBS_RESULT_SUCCESS)
	{
		ui32Result = ReadWordArray(psStream, &pui32Words, &psInfo->constantWordCount);
		// Assigned even when the read failed, in which case the helper may have left a null or
		// partly filled array; the result is tested right after.
		psInfo->defaultImage = reinterpret_cast<int32_t *>(pui32Words);
	}
	if (ui32Result == KVTBS_RESULT_SUCCESS && psInfo->constantWordCount != 0)
	{
		/* The writer's copy of the constants starts as the defaults. */
		uint32_t *pui32Copy = nullptr;
		// A separate array, so that later changes to the constants leave the defaults as they were
		// loaded.
		if (!AllocArray(psStream, psInfo->constantWordCount, &pui32Copy))
		{
			return Fail(KVTBS_RESULT_NO_SPACE);
		}
		memcpy(pui32Copy, pui32Words, psInfo->constantWordCount * sizeof(uint32_t));
		psInfo->constantImage = reinterpret_cast<uint8_t *>(pui32Copy);
	}
	if (ui32Result == KVTBS_RESULT_SUCCESS)
	{
		ui32Result = ReadWordArray(psStream, &psInfo->staticConstImage, &psInfo->staticConstWordCount);
	}
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return Fail(ui32Result);
	}

	const uint32_t ui32BlockCount = ReadU16(psStream);
	/* One block for the whole list, linked in order. */
	GLSLInterfaceBlockNode *psNodes = nullptr;
	// The 10 counts the fixed fields around the entry: 1 for the flag, 6 for the three instance
	// values, 2 for the buffer index and 1 for the access flag. The entry or its index comes on
	// top, so this is a lower bound.
	if (!CountFits(psStream, ui32BlockCount, 10) || !AllocArray(psStream, ui32BlockCount, &psNodes))
	{
		return Fail(KVTBS_RESULT_NO_SPACE);
	}
	for (uint32_t i = 0; i < ui32BlockCount; i++)
	{
		GLSLInterfaceBlockNode &sNode = psNodes[i];
		// Nodes sit in the array in list order, so a stored block position is also the index that
		// ResolveBlocks uses.
		sNode.next = i + 1 < ui32BlockCount ? &psNodes[i + 1] : nullptr;
		sNode.entryIsListed = static_cast<uint8_t>(Flag(ReadU8(psStream)));
		sNode.instanceDims = ReadS16(psStream);
		sNode.instanceCount = ReadS16(psStream);
		sNode.activeInstances = ReadS16(psStream);
		if (sNode.entryIsListed)
		{
			const uint32_t ui32Index = ReadU32(psStream);
			// Tested before the index is used, so a truncated record is reported as such and not
			// as a bad index.
			if (StreamStatus(psStream) != KVTBS_RESULT_SUCCESS)
			{
				return Fail(StreamStatus(psStream));
			}
			// With 5 entries the valid indexes are 0 to 4. The entry is dereferenced below for its
			// storage, so a bad index must stop here.
			if (ui32Index >= psInfo->ui32EntryCount)
			{
				return Fail(KVTBS_RESULT_BAD_ARGUMENT);
			}
			sNode.entry = &psInfo->psEntries[ui32Index];
		}
		else
		{
			uint32_t ui32Count = 0;
			ui32Result = ReadInterfaceEntries(psStream, &sNode.entry, &ui32Count);
			if (ui32Result != KVTBS_RESULT_SUCCESS)
			{
				return Fail(ui32Result);
			}
			// A count of 0 would leave the entry null for the lines that follow, and a node can
			// describe only one entry.
			if (ui32Count != 1)
			{
				return Fail(KVTBS_RESULT_BAD_ARGUMENT);
			}
			PointMembersAt(*sNode.entry, &sNode);
			// The members themselves are at depth 1 and keep the node just given to them; the
			// levels below lose their stored numbers.
			ClearDeepBlocks(sNode.entry->members, sNode.entry->memberCount, 1);
		}
		sNode.bufferIndex = ReadS16(psStream);
		sNode.indexedAccess = static_cast<uint8_t>(Flag(ReadU8(psStream)));
		if (sNode.entry->storage == kBufferStorage)
		{
			sNode.dataSize = static_cast<int32_t>(ReadU32(psStream));
		}
	}
	psInfo->blockCount = static_cast<int32_t>(ui32BlockCount);
	psInfo->blocks = ui32BlockCount != 0 ? &psNodes[0] : nullptr;
	ui32Result = StreamStatus(psStream);
	if (ui32Result != KVTBS_RESULT_SUCCESS)
	{
		return Fail(ui32Result);
	}
	// Runs on the listed entries once all nodes exist. Together with ResolveBlocks it replaces
	// each stored position, by null at depth 2 and below and by a node or null above that.
	ClearDeepBlocks(psInfo->psEntries, psInfo->ui32EntryCount, 0);
	// A false return means that some entry or direct member named a block position beyond the
	// list.
	if (!ResolveBlocks(psInfo->psEntries, psInfo->ui32EntryCount, psNodes, ui32BlockCount, 0))
	{
		return Fail(KVTBS_RESULT_BAD_ARGUMENT);
	}
	*ppsProgram = psProgram;
	return KVTBS_RESULT_SUCCESS;
}
