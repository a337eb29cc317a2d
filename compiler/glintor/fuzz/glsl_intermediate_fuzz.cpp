/* Stored GLSL intermediates are outside input: the bytes are read and
 * decoded as a shader binary's entry would be, and a record that decodes is
 * written, copied and freed again. The first byte gives the number of
 * interface entries (0 to 3) whose names the byte form may refer to. */
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/byte_stream.h"
#include "api/glsl_intermediate.h"
#include "api/program_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	if (uSize == 0 || uSize > 256 * 1024)
	{
		return 0;
	}
	static char acNames[3][2] = {"u", "v", "b"};
	GLSLInterfaceEntry asEntries[3] = {};
	for (uint32_t i = 0; i < 3; i++)
	{
		asEntries[i].pszName = acNames[i];
	}
	GLSLProgramInterfaceInfo sInfo{};
	sInfo.ui32EntryCount = pui8Data[0] % 4u;
	sInfo.psEntries = asEntries;
	static GLSLCompiledUniflexProgram sProgram{};
	sProgram.psInfo = &sInfo;
	const GLSLCompiledUniflexProgram *psProgram = &sProgram;

	std::vector<uint8_t> aui8Bytes(pui8Data + 1, pui8Data + uSize);
	ByteStream sStream{};
	sStream.pui8Buffer = aui8Bytes.data();
	sStream.ui32Capacity = static_cast<uint32_t>(aui8Bytes.size());
	GLSLIntermediate *psRecord = nullptr;
	if (GLSLReadIntermediate(&sStream, sStream.ui32Capacity, &psRecord) != 0)
	{
		return 0;
	}
	ByteStream sReader{};
	sReader.pui8Buffer = psRecord->pui8Serialised;
	sReader.ui32Capacity = psRecord->ui32SerialisedLength;
	if (GLSLDecodeIntermediate(&sReader, psProgram, psRecord) == 0)
	{
		ByteStream sSizing{};
		GLSLWriteIntermediate(&sSizing, psRecord, psProgram);
		std::vector<uint8_t> aui8Out(sSizing.ui32Position);
		ByteStream sWriter{};
		sWriter.pui8Buffer = aui8Out.data();
		sWriter.ui32Capacity = static_cast<uint32_t>(aui8Out.size());
		GLSLWriteIntermediate(&sWriter, psRecord, psProgram);
		GLSLIntermediate *psCopy = CopyGLSLIntermediate(psRecord);
		GLSLFreeIntermediate(&psCopy);
	}
	GLSLFreeIntermediate(&psRecord);
	return 0;
}
