/* Stored KVTBS binaries are outside input: any bytes go through validation,
 * every unpack function (a program that unpacks is freed again) and the
 * cache-record removal; a copy whose header length and hash are made right
 * goes through both kinds of update, so damaged bodies get past the
 * validation the update starts with. */
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "api/byte_stream.h"
#include "api/shader_binary.h"
#include "kvtbs.h"

namespace
{

void *Alloc(uint32_t ui32Size)
{
	return malloc(ui32Size);
}
void *Realloc(void *pvBlock, uint32_t ui32Size)
{
	return realloc(pvBlock, ui32Size);
}
void *ContextAlloc(void *, uint64_t uSize)
{
	return malloc(uSize);
}
void ContextFree(void *, void *pvBlock)
{
	free(pvBlock);
}
uint32_t ReadNothing(const KVTBSReadCallbacks *, ByteStream *, void *)
{
	return 0;
}
uint32_t WriteKey(uint32_t, const void *, ByteStream *psStream)
{
	WriteU32(psStream, 1);
	return 0;
}
// The caller's key is ignored: what was read back is compared with 1, the value WriteKey stores. A
// stored key of 1 therefore matches although Update passes keys of 2, and a null read-back never
// matches.
uint8_t KeysEqual(const KVTBSWriteCallbacks *, uint32_t, const void *, const void *pvReadBack)
{
	return pvReadBack != nullptr && *static_cast<const uint32_t *>(pvReadBack) == 1;
}
uint32_t WriteEntry(const void *, ByteStream *psStream)
{
	WriteU8(psStream, 0);
	return 0;
}
// Each key gets its own heap block, which ReleaseKey frees. The stream's status is the result, so
// a read past the end is reported by the stream and not by the key's value.
uint32_t ReadKey(const KVTBSReadCallbacks *, ByteStream *psStream, uint32_t, void **ppvKey)
{
	auto *pui32Key = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
	*pui32Key = ReadU32(psStream);
	*ppvKey = pui32Key;
	return StreamStatus(psStream);
}
void ReleaseKey(const KVTBSReadCallbacks *, uint32_t, void *pvKey)
{
	free(pvKey);
}

// Stores the most significant byte first: 0x01020304 becomes 01 02 03 04 from uOffset on. The
// caller must make sure that four bytes exist there.
void PutU32(std::vector<uint8_t> &aui8Bytes, size_t uOffset, uint32_t ui32Value)
{
	for (size_t i = 0; i < 4; i++)
	{
		aui8Bytes[uOffset + i] = static_cast<uint8_t>(ui32Value >> (24 - 8 * i));
	}
}

// The bytes come by value because the header is patched below; the caller goes on to unpack the
// input as it arrived.
void Update(const KVTBSReadCallbacks &sRead, std::vector<uint8_t> aui8Old)
{
	if (aui8Old.size() <= KVTBS_HEADER_SIZE)
	{
		return;
	}
	const uint32_t ui32Length = static_cast<uint32_t>(aui8Old.size());
	PutU32(aui8Old, 12, ui32Length);
	// The hash covers only what follows the header, so writing the length at 12 and the hash at 4
	// does not change the hashed bytes.
	PutU32(aui8Old, 4, ShaderBinaryHash(aui8Old.data() + KVTBS_HEADER_SIZE, ui32Length - KVTBS_HEADER_SIZE));
	KVTBSWriteCallbacks sWrite{};
	sWrite.pfnWriteVariantKey = WriteKey;
	sWrite.pfnCompareVariantKeys = KeysEqual;
	sWrite.pfnWriteEntry = WriteEntry;
	static GLSLCompiledUniflexProgram sProgram{};
	sProgram.eShaderKind = GLSL_SHADER_VERTEX;
	const GLSLCompiledUniflexProgram *apsPrograms[2] = {&sProgram, &sProgram};
	const uint32_t ui32Key = 2;
	const void *apvKeys[2] = {&ui32Key, &ui32Key};
	const uint32_t aui32Stages[2] = {aui8Old[10], 1};
	const uint64_t aui64Ids[2] = {0, 1};
	// Four combinations are run: a pair of programs and then a single one, each first without and
	// then with variant keys.
	for (uint8_t bSingle = 0; bSingle < 2; bSingle++)
	{
		for (const void *const *ppvKeys :
		     {static_cast<const void *const *>(nullptr), static_cast<const void *const *>(apvKeys)})
		{
			const uint32_t ui32Count = bSingle ? 1 : 2;
			uint32_t ui32NewLength = 0;
			// The first call has no output buffer and only yields the new length. The second call
			// repeats the same arguments with a buffer of exactly that size, so a write beyond the
			// announced length leaves the allocation.
			if (KVTBS_UpdateBinary(&sWrite, &sRead, ui32Length, aui8Old.data(), bSingle, ui32Count, aui32Stages,
			                       aui64Ids, nullptr, apsPrograms, ppvKeys, nullptr, 0, &ui32NewLength, nullptr,
			                       nullptr, nullptr) != 0)
			{
				continue;
			}
			std::vector<uint8_t> aui8New(ui32NewLength);
			uint8_t abAdded[2];
			uint8_t bAppended = 0;
			KVTBS_UpdateBinary(&sWrite, &sRead, ui32Length, aui8Old.data(), bSingle, ui32Count, aui32Stages, aui64Ids,
			                   nullptr, apsPrograms, ppvKeys, nullptr, ui32NewLength, &ui32NewLength, aui8New.data(),
			                   abAdded, &bAppended);
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	if (uSize > 256 * 1024)
	{
		return 0;
	}
	// Created on the first input and kept for the life of the process, so all inputs share one
	// context.
	static UNIFLEX_CONTEXT *psContext =
		QTSUniFlexCreateContext(nullptr, ContextAlloc, ContextFree, nullptr, nullptr, nullptr, nullptr, nullptr);
	std::vector<uint8_t> aui8Bytes(pui8Data, pui8Data + uSize);
	const uint32_t ui32Length = static_cast<uint32_t>(aui8Bytes.size());
	// Byte 10 is passed as the stage, as in Update; reading it needs at least 11 bytes, and
	// shorter input passes 0.
	KVTBS_ValidateBinary(0, 1, aui8Bytes.size() > 10 ? aui8Bytes[10] : 0, 1, aui8Bytes.data(), ui32Length);

	KVTBSReadCallbacks sRead{};
	sRead.pfnArrayAlloc = Alloc;
	sRead.pfnAlloc = Alloc;
	sRead.pfnRealloc = Realloc;
	sRead.pfnFree = free;
	sRead.pfnReadProgramData = ReadNothing;
	sRead.pfnReadVariantKey = ReadKey;
	sRead.pfnReleaseVariantKey = ReleaseKey;
	Update(sRead, aui8Bytes);
	uint32_t ui32Count = 0;
	uint32_t ui32Cache = 0;
	uint32_t aui32Stages[255];
	uint64_t aui64Ids[255];
	uint32_t aui32Records[255];
	uint8_t abDefaults[255];
	KVTBS_UnpackGeneralInfoFromBinary(&sRead, aui8Bytes.data(), ui32Length, &ui32Count, aui32Stages, aui64Ids, nullptr,
	                                  aui32Records, abDefaults, &ui32Cache);
	KVTBS_UnpackProgramDataFromBinary(&sRead, aui8Bytes.data(), ui32Length, nullptr);
	for (int32_t i32Cache = -1; i32Cache < 1; i32Cache++)
	{
		for (uint32_t ui32Shader = 0; ui32Shader < 2; ui32Shader++)
		{
			GLSLCompiledUniflexProgram *psProgram = nullptr;
			if (KVTBS_UnpackCompiledShaderFromBinary(&sRead, nullptr, psContext, aui8Bytes.data(), ui32Length, i32Cache,
			                                         ui32Shader, 0, nullptr, &psProgram, nullptr) == 0)
			{
				KVTBS_FreeCompiledShader(&sRead, psContext, psProgram, nullptr);
			}
		}
	}
	if (ui32Length != 0)
	{
		uint32_t ui32NewLength = 0;
		// This call gets the buffer itself and gives back only a new length, so it comes after all
		// the calls that need the input unchanged.
		KVTBS_RemoveLinkedProgramFromCachedBinary(&sRead, ui32Length, aui8Bytes.data(), 0, &ui32NewLength);
	}
	return 0;
}
