/*
 * Compiled programs through a KVTBS binary: programs compiled by the
 * compile driver (with the real back end where it compiles them, else with
 * the recording one) are packed, validated, unpacked and compared with
 * what was written.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/glsl_intermediate.h"
#include "api/program_interface.h"
#include "kvtbs.h"
#include "tests/compile_driver_fixture.h"

namespace
{

// Both allocation callbacks, pfnArrayAlloc and pfnAlloc, take this function. The blocks come from
// malloc, so they pair with the free that is set as pfnFree.
void *Alloc(uint32_t ui32Size)
{
	return malloc(ui32Size);
}
void *Realloc(void *pvBlock, uint32_t ui32Size)
{
	return realloc(pvBlock, ui32Size);
}

// Gives the byte form of a hardware program so that two programs can be compared by content. A
// UNIFLEX_HW holds pointers such as its code block, which differ after unpacking even when the
// program is the same. The writer runs twice: with a null buffer it only returns the size, then it
// fills a vector of that size.
std::vector<uint8_t> HardwareBytes(const UNIFLEX_HW *psHw)
{
	std::vector<uint8_t> aui8Bytes(QTSUniflexWriteHWBinary(nullptr, psHw));
	QTSUniflexWriteHWBinary(aui8Bytes.data(), psHw);
	return aui8Bytes;
}

class RoadKVTBS : public GLSLCompileDriverTest
{
};

// Each stage goes through compile, write, validate, unpack and compare. The ASSERT checks guard
// the pointers and counts that later lines dereference or index with.
TEST_F(RoadKVTBS, CompiledProgramsSurviveTheBinary)
{
	for (uint32_t eStage : {GLSL_SHADER_VERTEX, GLSL_SHADER_FRAGMENT, GLSL_SHADER_COMPUTE})
	{
		sShader.eShaderKind = eStage;
		// Starts from empty parameters for each stage, so nothing left by the compile of the stage
		// before it carries over.
		sParameters = UNIFLEX_SA_OFFSETS{};
		sParameters.uNumAvailableTemporaries = 100;
		// Has to be set again in each round, because the fallback below leaves RecordingBackEnd in
		// sSteps.
		sSteps.compileToHw = QTSUniFlexCompileToHw;
		SetGLSLCompileSteps(&sSteps);
		Compile();
		// The recording back end stands in when the real one does not compile the stage, so a
		// hardware program is there to pack either way. The steps must be installed again before
		// the second Compile, as the change is made in sSteps.
		if (!psResult->bSuccess)
		{
			sSteps.compileToHw = RecordingBackEnd;
			SetGLSLCompileSteps(&sSteps);
			Compile();
		}
		ASSERT_EQ(psResult->bSuccess, 1) << Log() << sPrinted;
		ASSERT_NE(psResult->psProgram, nullptr);
		ASSERT_NE(psResult->psProgram->hardwareProgram, nullptr);
		// Set by hand to 1 for the fragment stage and 0 for the others, so both values of the flag
		// travel through the binary.
		psResult->bEarlyFragmentTests = eStage == GLSL_SHADER_FRAGMENT;

		static const KVTBSWriteCallbacks kWrite{};
		const GLSLCompiledUniflexProgram *apsPrograms[] = {psResult};
		const uint64_t ui64Identity = 0x1234;
		uint32_t ui32Length = 0;
		// The sizing pass: with no buffer and a capacity of 0 the call only reports the length.
		// The second call gets a buffer of exactly that length.
		ASSERT_EQ(KVTBS_CreateBinary(&kWrite, 1, 1, 1, &eStage, &ui64Identity, nullptr, apsPrograms, nullptr, 0,
		                             &ui32Length, nullptr),
		          0u);
		std::vector<uint8_t> aui8Binary(ui32Length);
		ASSERT_EQ(KVTBS_CreateBinary(&kWrite, 1, 1, 1, &eStage, &ui64Identity, nullptr, apsPrograms, nullptr,
		                             ui32Length, &ui32Length, aui8Binary.data()),
		          0u);
		ASSERT_EQ(KVTBS_ValidateBinary(1, 1, eStage, 1, aui8Binary.data(), ui32Length), 0u);

		KVTBSReadCallbacks sRead{};
		sRead.pfnArrayAlloc = Alloc;
		sRead.pfnAlloc = Alloc;
		sRead.pfnRealloc = Realloc;
		sRead.pfnFree = free;
		GLSLCompiledUniflexProgram *psRead = nullptr;
		// Index -1 with shader 0 looks in the binary's own shader list and not in a cached linked
		// program. The null key asks for the default program, so no key comparison callbacks are
		// needed.
		ASSERT_EQ(KVTBS_UnpackCompiledShaderFromBinary(&sRead, nullptr, sContext.psPrivateState->psUniflexContext,
		                                               aui8Binary.data(), ui32Length, -1, 0, eStage, nullptr, &psRead,
		                                               nullptr),
		          0u);
		ASSERT_NE(psRead, nullptr);
		EXPECT_EQ(psRead->eShaderKind, eStage);
		EXPECT_EQ(psRead->ui32Flags, psResult->ui32Flags);
		EXPECT_EQ(psRead->bEarlyFragmentTests, psResult->bEarlyFragmentTests);
		// The compute word is expected back only for the compute stage; for the other stages it
		// reads as 0.
		EXPECT_EQ(psRead->i32ComputeWord, eStage == GLSL_SHADER_COMPUTE ? psResult->i32ComputeWord : 0);
		// The loop below indexes both slot arrays up to this count, so a mismatch must end the
		// test here.
		ASSERT_EQ(psRead->sVaryingSlots.ui32Count, psResult->sVaryingSlots.ui32Count);
		for (uint32_t i = 0; i < psRead->sVaryingSlots.ui32Count; i++)
		{
			EXPECT_EQ(psRead->sVaryingSlots.psSlots[i].ui32Slot, psResult->sVaryingSlots.psSlots[i].ui32Slot);
			EXPECT_EQ(psRead->sVaryingSlots.psSlots[i].i32Register, psResult->sVaryingSlots.psSlots[i].i32Register);
		}
		const GLSLUniflexProgramDesc &sWritten = *psResult->psProgram;
		const GLSLUniflexProgramDesc &sReadDesc = *psRead->psProgram;
		EXPECT_EQ(memcmp(sReadDesc.usedSlots, sWritten.usedSlots, sizeof(sWritten.usedSlots)), 0);
		EXPECT_EQ(memcmp(sReadDesc.bit0Slots, sWritten.bit0Slots, sizeof(sWritten.bit0Slots)), 0);
		ASSERT_NE(sReadDesc.hardwareProgram, nullptr);
		EXPECT_EQ(HardwareBytes(sReadDesc.hardwareProgram), HardwareBytes(sWritten.hardwareProgram));
		// The compile may leave psInfo null, but the program read back is expected to have an info
		// in any case, with an entry count of 0. That is why psRead->psInfo is used without a null
		// check.
		const uint32_t ui32Entries = psResult->psInfo != nullptr ? psResult->psInfo->ui32EntryCount : 0;
		EXPECT_EQ(psRead->psInfo->ui32EntryCount, ui32Entries);
		KVTBS_FreeCompiledShader(&sRead, sContext.psPrivateState->psUniflexContext, psRead, nullptr);
	}
}

} // namespace

namespace
{

// Gives the library's release function the shape that pfnReleaseIntermediate expects.
void FreeIntermediate(GLSLIntermediate **ppsIntermediate)
{
	GLSLFreeIntermediate(ppsIntermediate);
}

/* An intermediate in its byte form (a version-330 shader of 12 tokens)
 * travels in the entry table as it is and decodes again after unpacking;
 * real compiles capture theirs only once the translation succeeds. */
TEST(RoadKVTBSIntermediate, IntermediateDecodesAfterUnpacking)
{
	static const char kHex[] =
		"0000014a0000000000000000000000000000000000000000000000000000000000000000000000020004"
		"6d61696e0003312e350000000c00012401b80000018b01920189013501b8000b018701b300010193019001c3";
	std::vector<uint8_t> aui8Bytes;
	// Turns two hex digits into one byte at a time. Only even positions are tested for the end, so
	// the text needs an even number of digits.
	for (size_t i = 0; kHex[i] != '\0'; i += 2)
	{
		aui8Bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(kHex + i, 2), nullptr, 16)));
	}
	ByteStream sStream{};
	sStream.pui8Buffer = aui8Bytes.data();
	sStream.ui32Capacity = static_cast<uint32_t>(aui8Bytes.size());
	GLSLCompiledUniflexProgram sProgram{};
	sProgram.eShaderKind = GLSL_SHADER_FRAGMENT;
	// The intermediate made here belongs to sProgram and is freed by the last line of the test,
	// apart from the copy that unpacking makes.
	ASSERT_EQ(GLSLReadIntermediate(&sStream, sStream.ui32Capacity, &sProgram.psIntermediate), 0u);

	static const KVTBSWriteCallbacks kWrite{};
	const GLSLCompiledUniflexProgram *apsPrograms[] = {&sProgram};
	const uint32_t eStage = GLSL_SHADER_FRAGMENT;
	const uint64_t ui64Identity = 3;
	uint32_t ui32Length = 0;
	ASSERT_EQ(KVTBS_CreateBinary(&kWrite, 0, 1, 1, &eStage, &ui64Identity, nullptr, apsPrograms, nullptr, 0,
	                             &ui32Length, nullptr),
	          0u);
	std::vector<uint8_t> aui8Binary(ui32Length);
	ASSERT_EQ(KVTBS_CreateBinary(&kWrite, 0, 1, 1, &eStage, &ui64Identity, nullptr, apsPrograms, nullptr, ui32Length,
	                             &ui32Length, aui8Binary.data()),
	          0u);

	// sProgram has no psProgram, so there is no hardware program to rebuild and a null context is
	// enough.
	UNIFLEX_CONTEXT *psContext = nullptr;
	KVTBSReadCallbacks sRead{};
	sRead.pfnArrayAlloc = Alloc;
	sRead.pfnAlloc = Alloc;
	sRead.pfnRealloc = Realloc;
	sRead.pfnFree = free;
	sRead.pfnReleaseIntermediate = FreeIntermediate;
	GLSLCompiledUniflexProgram *psRead = nullptr;
	ASSERT_EQ(KVTBS_UnpackCompiledShaderFromBinary(&sRead, nullptr, psContext, aui8Binary.data(), ui32Length, -1, 0,
	                                               eStage, nullptr, &psRead, nullptr),
	          0u);
	ASSERT_NE(psRead, nullptr);
	ASSERT_NE(psRead->psIntermediate, nullptr);
	// Unpacking keeps the byte form with its original length. The token count and the version are
	// looked at only after the decode call, which is a separate step.
	EXPECT_EQ(psRead->psIntermediate->ui32SerialisedLength, aui8Bytes.size());
	EXPECT_EQ(KVTBS_DecodeGLSLIntermediate(&sRead, psRead, psRead->psIntermediate), 0u);
	EXPECT_EQ(psRead->psIntermediate->ui32TokenCount, 12u);
	EXPECT_EQ(psRead->psIntermediate->ui32Version, 330u);
	KVTBS_FreeCompiledShader(&sRead, psContext, psRead, nullptr);
	GLSLFreeIntermediate(&sProgram.psIntermediate);
}

} // namespace
