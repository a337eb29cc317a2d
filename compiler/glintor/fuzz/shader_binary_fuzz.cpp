/* Stored KVTBS binaries are outside input: any bytes go through validation
 * (with the check that a binary written here passes skipped, so damaged
 * bodies reach the readers too), then every unpack function, and a program
 * that unpacks is freed again. */
#include <cstdint>
#include <cstdlib>
#include <vector>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	if (uSize > 256 * 1024)
	{
		return 0;
	}
	static UNIFLEX_CONTEXT *psContext =
		QTSUniFlexCreateContext(nullptr, ContextAlloc, ContextFree, nullptr, nullptr, nullptr, nullptr, nullptr);
	std::vector<uint8_t> aui8Bytes(pui8Data, pui8Data + uSize);
	const uint32_t ui32Length = static_cast<uint32_t>(aui8Bytes.size());
	KVTBS_ValidateBinary(0, 1, aui8Bytes.size() > 10 ? aui8Bytes[10] : 0, 1, aui8Bytes.data(), ui32Length);

	KVTBSReadCallbacks sRead{};
	sRead.pfnArrayAlloc = Alloc;
	sRead.pfnAlloc = Alloc;
	sRead.pfnRealloc = Realloc;
	sRead.pfnFree = free;
	sRead.pfnReadProgramData = ReadNothing;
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
			if (KVTBS_UnpackCompiledShaderFromBinary(&sRead, nullptr, psContext, aui8Bytes.data(), ui32Length,
			                                         i32Cache, ui32Shader, 0, nullptr, &psProgram, nullptr) == 0)
			{
				KVTBS_FreeCompiledShader(&sRead, psContext, psProgram, nullptr);
			}
		}
	}
	if (ui32Length != 0)
	{
		uint32_t ui32NewLength = 0;
		KVTBS_RemoveLinkedProgramFromCachedBinary(&sRead, ui32Length, aui8Bytes.data(), 0, &ui32NewLength);
	}
	return 0;
}
