/*
 * KVTBS shader binaries: the header, hash and whole binaries against bytes
 * worked out by hand (a short model of the hash and header), round trips of
 * compiled-program records, every validation code, and damaged binaries.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/byte_stream.h"
#include "api/compiled_program.h"
#include "api/program_interface.h"
#include "api/shader_binary.h"
#include "kvtbs.h"

namespace
{

// Reads two hex digits for each byte and ignores a single digit left at the end.
std::vector<uint8_t> Hex(const char *pszHex)
{
	std::vector<uint8_t> bytes;
	for (size_t i = 0; pszHex[i] != '\0' && pszHex[i + 1] != '\0'; i += 2)
	{
		bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(pszHex + i, 2), nullptr, 16)));
	}
	return bytes;
}

// The bodies have lengths from 0 to 4 and 7 bytes, and some of their bytes are 0x80 or above,
// where reading them as signed values would change the sum. An empty body has a hash too, and it
// is not 0.
TEST(ShaderBinary, HashOfEmptyShortAndHighBytes)
{
	const struct
	{
		const char *body;
		uint32_t hash;
	} cases[] = {
		{"", 0x8001u},           {"80", 0x5d4ca26cu},       {"80ff", 0x34ea1c26u},
		{"0102fe", 0x9ce6230fu}, {"61626364", 0xdad938dcu}, {"6162636465f090", 0xb6cc9a27u},
	};
	for (const auto &c : cases)
	{
		const std::vector<uint8_t> body = Hex(c.body);
		EXPECT_EQ(ShaderBinaryHash(body.data(), static_cast<uint32_t>(body.size())), c.hash) << c.body;
	}
}

// The number ends at the first character that is not a digit, so "42x" gives 42. When no number
// follows the keyword, a fixed fallback stamp is returned.
TEST(ShaderBinary, BuildStampFromItsKeyword)
{
	EXPECT_EQ(GetBuildStamp(), 6505741u);
	EXPECT_EQ(BuildStampFromKeyword("$Change: 42x $"), 42u);
	EXPECT_EQ(BuildStampFromKeyword("$Change: $"), 190817202u);
	EXPECT_EQ(BuildStampFromKeyword("$Change"), 190817202u);
}

// Puts one marker byte in the stream, which the multi-shader test looks for at the place the
// header points to.
uint32_t WriteNothing(const void *, ByteStream *psStream)
{
	WriteU8(psStream, 0xAB);
	return KVTBS_RESULT_SUCCESS;
}

// The outcome of a create or update call. The bytes stay empty when the sizing pass already
// failed.
struct Binary
{
	uint32_t result = 0;
	std::vector<uint8_t> bytes;
};

// Builds a binary in the two passes the interface needs: one without a buffer for the length, one
// into a buffer of that length. Stages and ids must have the same number of entries, as only the
// number of stages is passed on.
Binary Create(uint32_t type, uint8_t single, std::vector<uint32_t> stages, std::vector<uint64_t> ids,
              std::vector<const GLSLCompiledUniflexProgram *> programs = {}, const void *programData = nullptr,
              const KVTBSWriteCallbacks *callbacks = nullptr)
{
	static const KVTBSWriteCallbacks kNone{};
	const KVTBSWriteCallbacks *psCallbacks = callbacks != nullptr ? callbacks : &kNone;
	// Gives each stage an entry, so stages without a program are passed as null pointers.
	programs.resize(stages.size(), nullptr);
	Binary binary;
	uint32_t length = 0;
	binary.result = KVTBS_CreateBinary(psCallbacks, type, single, static_cast<uint32_t>(stages.size()), stages.data(),
	                                   ids.data(), nullptr, programs.data(), programData, 0, &length, nullptr);
	// A refused request ends here, so the result seen by the tests is that of the sizing pass.
	if (binary.result != KVTBS_RESULT_SUCCESS)
	{
		return binary;
	}
	binary.bytes.resize(length);
	uint32_t written = 0;
	binary.result =
		KVTBS_CreateBinary(psCallbacks, type, single, static_cast<uint32_t>(stages.size()), stages.data(), ids.data(),
	                       nullptr, programs.data(), programData, length, &written, binary.bytes.data());
	// The two passes must agree on the length, otherwise a caller's buffer would be too small or
	// end in unused bytes.
	if (binary.result == KVTBS_RESULT_SUCCESS)
	{
		EXPECT_EQ(written, length);
	}
	return binary;
}

// Fixes the whole layout for a shader stored without a program. The eight bytes of the identity
// all differ, so a change in their order would show.
TEST(ShaderBinary, SingleShaderBinaryWithoutProgramIsByteExact)
{
	const Binary binary = Create(0, 1, {GLSL_SHADER_FRAGMENT}, {0x0102030405060708ull});
	ASSERT_EQ(binary.result, KVTBS_RESULT_SUCCESS);
	EXPECT_EQ(binary.bytes,
	          Hex("38b4fa106405cded000a010000000049800001000b5fa3b2000000440063450d138afc52827d7e1d00000004"
	              "0000004700000000000000000101010203040506070800000000000000"));
	EXPECT_EQ(KVTBS_ValidateBinary(0, 1, GLSL_SHADER_FRAGMENT, 1, binary.bytes.data(), binary.bytes.size()),
	          KVTBS_RESULT_SUCCESS);
}

TEST(ShaderBinary, MultiShaderBinaryMarksItsStageAndType)
{
	int programData = 0;
	KVTBSWriteCallbacks callbacks{};
	callbacks.pfnWriteProgramData = WriteNothing;
	const Binary binary = Create(1, 0, {0, 1}, {1, 2}, {}, &programData, &callbacks);
	ASSERT_EQ(binary.result, KVTBS_RESULT_SUCCESS);
	// A binary of several shaders has no single stage, so the stage byte is 0xFF. The next byte is
	// the type that was passed in.
	EXPECT_EQ(binary.bytes[10], 0xFF);
	EXPECT_EQ(binary.bytes[11], 0x01);
	/* Program data at word 48, written by the caller's writer. */
	const uint32_t offset = binary.bytes[48] << 24 | binary.bytes[49] << 16 | binary.bytes[50] << 8 | binary.bytes[51];
	// The single marker byte from WriteNothing is the last byte of the binary. The size check also
	// keeps the read in the next line inside the vector.
	ASSERT_EQ(offset + 1, binary.bytes.size());
	EXPECT_EQ(binary.bytes[offset], 0xAB);
	// Stage 0 is passed although the header holds 0xFF: with the single flag at 0 this argument
	// does not have to match a stored stage.
	EXPECT_EQ(KVTBS_ValidateBinary(1, 0, 0, 1, binary.bytes.data(), binary.bytes.size()), KVTBS_RESULT_SUCCESS);

	/* A single-shader binary keeps no program data. */
	const Binary single = Create(0, 1, {0}, {1}, {}, &programData, &callbacks);
	// The lowest byte of the program data offset; 0 means the binary has none, even though data
	// and a writer were given.
	EXPECT_EQ(single.bytes[51], 0);
	KVTBSReadCallbacks read{};
	// A reader is supplied, so the refusal below comes from the absent program data and not from
	// an absent callback.
	read.pfnReadProgramData = [](const KVTBSReadCallbacks *, ByteStream *, void *) -> uint32_t { return 0; };
	EXPECT_EQ(KVTBS_UnpackProgramDataFromBinary(&read, single.bytes.data(), single.bytes.size(), nullptr),
	          KVTBS_RESULT_BAD_ARGUMENT);
}

TEST(ShaderBinary, RefusesCountsAndTypesTheHeaderCannotHold)
{
	std::vector<uint32_t> stages(256, 0);
	std::vector<uint64_t> ids(256, 0);
	// The shader count, the type and the stage are single bytes in the binary, so 256 is refused
	// for each of them. Type 2 would fit a byte and is refused as well.
	EXPECT_EQ(Create(0, 0, stages, ids).result, KVTBS_RESULT_BAD_ARGUMENT);
	EXPECT_EQ(Create(2, 1, {0}, {0}).result, KVTBS_RESULT_BAD_ARGUMENT);
	EXPECT_EQ(Create(256, 1, {0}, {0}).result, KVTBS_RESULT_BAD_ARGUMENT);
	EXPECT_EQ(Create(0, 1, {256}, {0}).result, KVTBS_RESULT_BAD_ARGUMENT);
	/* One byte short of the reported length. */
	const Binary good = Create(0, 1, {0}, {0});
	// The call is made directly here, because Create hands over a buffer of exactly the right
	// size.
	std::vector<uint8_t> buffer(good.bytes.size() - 1);
	const uint32_t stage = 0;
	const uint64_t id = 0;
	static const KVTBSWriteCallbacks kNone{};
	uint32_t length = 0;
	EXPECT_EQ(KVTBS_CreateBinary(&kNone, 0, 1, 1, &stage, &id, nullptr, nullptr, nullptr, buffer.size(), &length,
	                             buffer.data()),
	          KVTBS_RESULT_NO_SPACE);
}

// Each row changes one byte of a good binary and names the code that must come back. Damage to the
// magic, the body, the length or the count is CORRUPT; a stamp, stage or type that differs from
// what is expected is INCOMPATIBLE.
TEST(ShaderBinary, EveryValidationCodeByOneDamagedField)
{
	const Binary good = Create(0, 1, {GLSL_SHADER_VERTEX}, {7});
	ASSERT_EQ(good.result, KVTBS_RESULT_SUCCESS);
	// Stores a fresh hash of the body, the bytes from 56 on, with the highest byte first at bytes
	// 4 to 7. The header is not part of the hash, so among the rows it only matters for the one
	// that changes byte 56.
	auto Rehash = [](std::vector<uint8_t> &bytes)
	{
		const uint32_t hash = ShaderBinaryHash(bytes.data() + 56, bytes.size() - 56);
		for (int i = 0; i < 4; i++)
		{
			bytes[4 + i] = static_cast<uint8_t>(hash >> (24 - 8 * i));
		}
	};
	struct Case
	{
		const char *what;
		size_t offset;
		uint8_t value;
		bool rehash;
		uint32_t expected;
	};
	// "body" keeps the old hash and fails on it. "count" gets a new hash, so it passes that check
	// and has to be caught by the rule that a single-shader binary holds one shader.
	const Case cases[] = {
		{"magic", 0, 0x00, false, KVTBS_RESULT_CORRUPT},       {"body", 60, 0x55, false, KVTBS_RESULT_CORRUPT},
		{"version", 9, 11, true, KVTBS_RESULT_INCOMPATIBLE},   {"stage", 10, 1, true, KVTBS_RESULT_INCOMPATIBLE},
		{"type", 11, 1, true, KVTBS_RESULT_INCOMPATIBLE},      {"length", 15, 0, true, KVTBS_RESULT_CORRUPT},
		{"flags", 16, 0, true, KVTBS_RESULT_INCOMPATIBLE},     {"revision", 18, 2, true, KVTBS_RESULT_INCOMPATIBLE},
		{"reference", 23, 0, true, KVTBS_RESULT_INCOMPATIBLE}, {"tag", 27, 77, true, KVTBS_RESULT_INCOMPATIBLE},
		{"build", 31, 0, true, KVTBS_RESULT_INCOMPATIBLE},     {"read", 35, 0, true, KVTBS_RESULT_INCOMPATIBLE},
		{"write", 39, 0, true, KVTBS_RESULT_INCOMPATIBLE},     {"type word", 43, 8, true, KVTBS_RESULT_INCOMPATIBLE},
		{"count", 56, 2, true, KVTBS_RESULT_CORRUPT},
	};
	for (const Case &c : cases)
	{
		// Starts from the good bytes again, so just one field is wrong in each row.
		std::vector<uint8_t> bytes = good.bytes;
		bytes[c.offset] = c.value;
		if (c.rehash)
		{
			Rehash(bytes);
		}
		EXPECT_EQ(KVTBS_ValidateBinary(0, 1, GLSL_SHADER_VERTEX, 1, bytes.data(), bytes.size()), c.expected) << c.what;
	}
	EXPECT_EQ(KVTBS_ValidateBinary(0, 1, 0, 1, nullptr, 0), KVTBS_RESULT_BAD_ARGUMENT);
	// The header takes 56 bytes, so 55 are too few whatever they contain.
	EXPECT_EQ(KVTBS_ValidateBinary(0, 1, 0, 1, good.bytes.data(), 55), KVTBS_RESULT_CORRUPT);
	/* Validated as the other kind of binary, or as another type. */
	EXPECT_EQ(KVTBS_ValidateBinary(0, 0, 0, 1, good.bytes.data(), good.bytes.size()), KVTBS_RESULT_INCOMPATIBLE);
	EXPECT_EQ(KVTBS_ValidateBinary(2, 1, 0, 1, good.bytes.data(), good.bytes.size()), KVTBS_RESULT_INCOMPATIBLE);
	/* The reference stamp is checked only when asked. */
	std::vector<uint8_t> bytes = good.bytes;
	// The same change gives INCOMPATIBLE in the table above, where the reference check is switched
	// on. Here the fourth argument is 0.
	bytes[23] = 0;
	EXPECT_EQ(KVTBS_ValidateBinary(0, 1, 0, 0, bytes.data(), bytes.size()), KVTBS_RESULT_SUCCESS);
}

void *Alloc(uint32_t size)
{
	return malloc(size);
}
void *Realloc(void *block, uint32_t size)
{
	return realloc(block, size);
}
// The context uses its own pair of functions, which take a handle first and a 64-bit size. The
// handle is ignored here.
void *ContextAlloc(void *, uint64_t size)
{
	return malloc(size);
}
void ContextFree(void *, void *block)
{
	free(block);
}

/* A hand-made compiled fragment program with every part the record holds. */
struct ProgramFixture
{
	// The parts below are linked to each other by address, so the fixture must stay where it was
	// built. A copy would still point into the original.
	GLSLCompiledUniflexProgram program{};
	GLSLUniflexProgramDesc desc{};
	UNIFLEX_HW hw{};
	uint8_t code[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	// The second slot has the register -1, so the test shows that a negative number survives the
	// way through the stream.
	GLSLVaryingSlot slots[2] = {{4, 3, 0x00010002, 17, 5}, {2, -1, 0, 65, 6}};
	GLSLProgramInterfaceInfo info{};
	GLSLInterfaceEntry entries[2]{};
	GLSLInterfaceEntry member{};
	GLSLInterfaceLayout layout{1, 135, 7};
	int32_t dims[1] = {3};
	GLSLInterfaceBlockNode block{};
	int32_t constants[2] = {5, -6};
	char log[16] = "no problems\n";

	// Fills the record with values that are mostly neither 0 nor 1 and sets array elements away
	// from the start. A field that is dropped, swapped or shifted while written or read then shows
	// up in the comparison.
	ProgramFixture()
	{
		program.eShaderKind = GLSL_SHADER_FRAGMENT;
		program.ui32Flags = 0x40;
		program.ui32TranslatorValue = 9;
		program.pszInfoLog = log;
		program.bSeparateShaderObjects = 1;
		program.bEarlyFragmentTests = 1;
		program.ui32TileTotal = 3;
		program.aui32FragmentWords[3] = 0x11;
		program.aui32FlatSlots[1] = 0x80;
		program.aui32HighFlatSlots[0] = 0x4;
		program.sVaryingSlots = {2, slots};
		program.psProgram = &desc;
		program.psInfo = &info;
		desc.bit0Slots[2] = 0x20;
		desc.slotPrecisions[7] = 2;
		desc.optionBlock[3] = 1;
		// Copies the bits of a float into an integer word, so the option block has to be carried
		// as plain bits. The later memcmp covers the whole block.
		const float half = 0.5f;
		memcpy(&desc.optionBlock[5], &half, sizeof(half));
		hw.uMainCodeSize = sizeof(code);
		hw.puMainCode = code;
		desc.hardwareProgram = &hw;
		// The names are string literals behind non-const pointers. They may be read but not
		// written or freed, so this program must not be passed to KVTBS_FreeCompiledShader.
		member.pszName = const_cast<char *>("m");
		member.basicType = 6;
		entries[0].pszName = const_cast<char *>("Block");
		entries[0].pszTypeName = const_cast<char *>("Block");
		entries[0].basicType = 121;
		entries[0].storage = 8;
		entries[0].memberCount = 1;
		entries[0].members = &member;
		entries[0].block = &block;
		entries[0].layoutCount = 1;
		entries[0].layouts = &layout;
		entries[0].symbolWordC = 2;
		entries[0].symbolString = const_cast<char *>("sym");
		entries[0].symbolWordD = 44;
		entries[1].pszName = const_cast<char *>("colour");
		entries[1].basicType = 9;
		entries[1].arrayDimCount = 1;
		entries[1].arrayDims = dims;
		entries[1].symbolWordC = 5;
		entries[1].varyingLocation = -1;
		entries[1].writeMask = 0xFFFFFFFFu; /* a dmat4's components */
		// The entry points to the block and the block back to the entry. Addresses mean nothing in
		// a binary, so the reader has to build both links again.
		block.entryIsListed = 1;
		block.entry = &entries[0];
		block.bufferIndex = 2;
		block.indexedAccess = 1;
		block.dataSize = 64;
		info.ui32EntryCount = 2;
		info.psEntries = entries;
		info.blockCount = 1;
		info.blocks = &block;
		// Only the default image is set. The constant image stays null in the fixture and is
		// expected back as a copy of the default.
		info.constantWordCount = 2;
		info.defaultImage = constants;
	}
};

// Sets up a context, the read callbacks and one good binary that holds the fixture's program as
// its default. The tests unpack, cut or damage copies of that binary.
class ShaderBinaryRoundTrip : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		// Unpacking takes this context for the hardware program, and freeing an unpacked program
		// takes it again. It therefore has to live until TearDown.
		context =
			QTSUniFlexCreateContext(nullptr, ContextAlloc, ContextFree, nullptr, nullptr, nullptr, nullptr, nullptr);
		ASSERT_NE(context, nullptr);
		read.pfnArrayAlloc = Alloc;
		read.pfnAlloc = Alloc;
		read.pfnRealloc = Realloc;
		read.pfnFree = free;
		binary = Create(0, 1, {GLSL_SHADER_FRAGMENT}, {5}, {&fixture.program});
		ASSERT_EQ(binary.result, KVTBS_RESULT_SUCCESS);
	}
	void TearDown() override { QTSUniFlexDestroyContext(context); }

	// Asks for the default program: no key, no cached linked program and shader 0. It returns the
	// result code and leaves the check of the program pointer to the caller.
	uint32_t Unpack(const std::vector<uint8_t> &bytes, GLSLCompiledUniflexProgram **program)
	{
		return KVTBS_UnpackCompiledShaderFromBinary(&read, nullptr, context, bytes.data(), bytes.size(), -1, 0,
		                                            GLSL_SHADER_FRAGMENT, nullptr, program, nullptr);
	}

	UNIFLEX_CONTEXT *context = nullptr;
	KVTBSReadCallbacks read{};
	ProgramFixture fixture;
	Binary binary;
};

TEST_F(ShaderBinaryRoundTrip, ProgramReadBackCarriesWhatWasWritten)
{
	ASSERT_EQ(KVTBS_ValidateBinary(0, 1, GLSL_SHADER_FRAGMENT, 1, binary.bytes.data(), binary.bytes.size()), 0u);
	// The cache count starts at 7 so that the 0 expected below must have been written by the call.
	uint32_t count = 0, stage = 0, records = 0, cache = 7;
	uint64_t id = 0;
	uint8_t isDefault = 0;
	// The stage, identity, record count and default flag are given for each shader. Single
	// variables are enough here because the binary holds one shader.
	ASSERT_EQ(KVTBS_UnpackGeneralInfoFromBinary(&read, binary.bytes.data(), binary.bytes.size(), &count, &stage, &id,
	                                            nullptr, &records, &isDefault, &cache),
	          0u);
	EXPECT_EQ(count, 1u);
	EXPECT_EQ(stage, GLSL_SHADER_FRAGMENT);
	EXPECT_EQ(id, 5u);
	EXPECT_EQ(records, 1u);
	EXPECT_EQ(isDefault, 1);
	EXPECT_EQ(cache, 0u);

	GLSLCompiledUniflexProgram *program = nullptr;
	ASSERT_EQ(Unpack(binary.bytes, &program), 0u);
	ASSERT_NE(program, nullptr);
	EXPECT_EQ(program->ui32Flags, 0x40u);
	EXPECT_EQ(program->ui32TranslatorValue, 9u);
	EXPECT_STREQ(program->pszInfoLog, "no problems\n");
	EXPECT_EQ(program->bSeparateShaderObjects, 1);
	EXPECT_EQ(program->bEarlyFragmentTests, 1);
	EXPECT_EQ(program->ui32TileTotal, 3u);
	EXPECT_EQ(program->aui32FragmentWords[3], 0x11u);
	EXPECT_EQ(program->aui32FlatSlots[1], 0x80u);
	EXPECT_EQ(program->aui32HighFlatSlots[0], 0x4u);
	// Counts are asserted before the arrays are indexed, here and for the entries, layouts,
	// members and dimensions below.
	ASSERT_EQ(program->sVaryingSlots.ui32Count, 2u);
	EXPECT_EQ(program->sVaryingSlots.psSlots[0].ui32Reserved, 0x00010002u);
	EXPECT_EQ(program->sVaryingSlots.psSlots[1].i32Register, -1);
	EXPECT_EQ(program->sVaryingSlots.psSlots[1].ui16Flags, 65);
	const GLSLUniflexProgramDesc &desc = *program->psProgram;
	EXPECT_EQ(desc.bit0Slots[2], 0x20u);
	EXPECT_EQ(desc.slotPrecisions[7], 2u);
	EXPECT_EQ(memcmp(desc.optionBlock, fixture.desc.optionBlock, sizeof(desc.optionBlock)), 0);
	ASSERT_NE(desc.hardwareProgram, nullptr);
	ASSERT_EQ(desc.hardwareProgram->uMainCodeSize, 8u);
	// Compares the code bytes and not the pointer, since the program read back has its own block.
	EXPECT_EQ(memcmp(desc.hardwareProgram->puMainCode, fixture.code, 8), 0);

	const GLSLProgramInterfaceInfo &info = *program->psInfo;
	ASSERT_EQ(info.ui32EntryCount, 2u);
	EXPECT_STREQ(info.psEntries[0].pszName, "Block");
	EXPECT_STREQ(info.psEntries[0].symbolString, "sym");
	EXPECT_EQ(info.psEntries[0].symbolWordD, 44u);
	ASSERT_EQ(info.psEntries[0].layoutCount, 1u);
	EXPECT_EQ(info.psEntries[0].layouts[0].id, 135u);
	EXPECT_EQ(info.psEntries[0].layouts[0].value, 7);
	ASSERT_EQ(info.psEntries[0].memberCount, 1u);
	EXPECT_STREQ(info.psEntries[0].members[0].pszName, "m");
	// A string that was null has to come back as null and not as an empty string.
	EXPECT_EQ(info.psEntries[1].symbolString, nullptr);
	EXPECT_EQ(info.psEntries[1].varyingLocation, -1);
	EXPECT_EQ(info.psEntries[1].writeMask, 0xFFFFFFFFu);
	ASSERT_EQ(info.psEntries[1].arrayDimCount, 1u);
	EXPECT_EQ(info.psEntries[1].arrayDims[0], 3);
	ASSERT_EQ(info.blockCount, 1);
	ASSERT_NE(info.blocks, nullptr);
	// Both directions of the link must lead into the arrays that were read back, not into the
	// fixture. The second entry has no block and keeps a null link.
	EXPECT_EQ(info.blocks->entry, &info.psEntries[0]);
	EXPECT_EQ(info.psEntries[0].block, info.blocks);
	EXPECT_EQ(info.psEntries[1].block, nullptr);
	EXPECT_EQ(info.blocks->indexedAccess, 1);
	EXPECT_EQ(info.blocks->dataSize, 64);
	EXPECT_EQ(info.blocks->bufferIndex, 2);
	ASSERT_EQ(info.constantWordCount, 2u);
	EXPECT_EQ(info.defaultImage[1], -6);
	// The reader fills the constant image from the default image: two words, 8 bytes.
	EXPECT_EQ(memcmp(info.constantImage, info.defaultImage, 8), 0);
	EXPECT_EQ(program->psIntermediate, nullptr); /* the fixture has none */
	KVTBS_FreeCompiledShader(&read, context, program, nullptr);
}

TEST_F(ShaderBinaryRoundTrip, AMissingDefaultAndAnInconsistentRecord)
{
	const Binary empty = Create(0, 1, {GLSL_SHADER_FRAGMENT}, {5});
	GLSLCompiledUniflexProgram *program = nullptr;
	// Asking for the default of a shader stored without one is an error. A variant key that is not
	// found is handled differently: success with a null program.
	EXPECT_EQ(Unpack(empty.bytes, &program), KVTBS_RESULT_BAD_ARGUMENT);
	EXPECT_EQ(program, nullptr);

	/* Counts that promise more than the record holds fail the writing pass
	 * only. */
	fixture.program.sVaryingSlots.psSlots = nullptr;
	// The two passes are called separately because the test expects a different result from each;
	// Create would not tell which of them failed.
	const uint32_t stage = GLSL_SHADER_FRAGMENT;
	const uint64_t id = 5;
	const GLSLCompiledUniflexProgram *programs[] = {&fixture.program};
	static const KVTBSWriteCallbacks kNone{};
	uint32_t length = 0;
	// The count still says 2, and that is enough to work out the length. The null array is noticed
	// only when the slots are to be written.
	ASSERT_EQ(KVTBS_CreateBinary(&kNone, 0, 1, 1, &stage, &id, nullptr, programs, nullptr, 0, &length, nullptr), 0u);
	std::vector<uint8_t> buffer(length);
	EXPECT_EQ(
		KVTBS_CreateBinary(&kNone, 0, 1, 1, &stage, &id, nullptr, programs, nullptr, length, &length, buffer.data()),
		KVTBS_RESULT_BAD_ARGUMENT);
}

/* Every truncation and a sweep of single-byte damage: a reader never reads
 * outside the data or crashes, and a failure returns no program. */
TEST_F(ShaderBinaryRoundTrip, TruncatedAndDamagedBinariesAreRefused)
{
	// Goes through each length from 0 to one less than the full size. The bytes are copied into a
	// vector of exactly that length, so a memory checker can notice a read past the end.
	for (size_t length = 0; length < binary.bytes.size(); length++)
	{
		std::vector<uint8_t> bytes(binary.bytes.begin(), binary.bytes.begin() + length);
		GLSLCompiledUniflexProgram *program = nullptr;
		const uint32_t result = Unpack(bytes, &program);
		EXPECT_NE(result, KVTBS_RESULT_SUCCESS) << length;
		EXPECT_EQ(program, nullptr) << length;
		uint32_t count = 0;
		// Sized for the largest number of shaders a binary can hold, as a damaged count byte may
		// reach 255.
		uint32_t records[255];
		uint8_t defaults[255];
		// The result and the values are not checked; the call only has to stay inside the data.
		// The same variable takes both the shader count and the cache count.
		KVTBS_UnpackGeneralInfoFromBinary(&read, bytes.data(), bytes.size(), &count, nullptr, nullptr, nullptr, records,
		                                  defaults, &count);
	}
	// Starts behind the 56-byte header, so the damage falls in the body.
	for (size_t offset = 56; offset < binary.bytes.size(); offset++)
	{
		for (uint8_t value : {0x00, 0x7F, 0xFF})
		{
			std::vector<uint8_t> bytes = binary.bytes;
			bytes[offset] = value;
			GLSLCompiledUniflexProgram *program = nullptr;
			// Some changes still unpack, for instance when the byte already had that value or only
			// carries data. The program then has to be freed like a good one.
			if (Unpack(bytes, &program) == KVTBS_RESULT_SUCCESS && program != nullptr)
			{
				KVTBS_FreeCompiledShader(&read, context, program, nullptr);
			}
		}
	}
}

/* Variant keys of the tests: one 32-bit number each. */
uint32_t WriteKey(uint32_t, const void *key, ByteStream *stream)
{
	// A missing key is stored as 0, which is also how KeysEqual treats it.
	WriteU32(stream, key != nullptr ? *static_cast<const uint32_t *>(key) : 0);
	return 0;
}
// Compares the key asked for with one read from the binary. A null key counts as 0, but a null key
// read back matches nothing.
uint8_t KeysEqual(const KVTBSWriteCallbacks *, uint32_t, const void *key, const void *readBack)
{
	const uint32_t a = key != nullptr ? *static_cast<const uint32_t *>(key) : 0;
	return readBack != nullptr && a == *static_cast<const uint32_t *>(readBack);
}
// Writes one marker byte as the content of the entry.
uint32_t WriteEntry(const void *, ByteStream *stream)
{
	WriteU8(stream, 0x5A);
	return 0;
}
// Allocates the key and hands it to the caller, who gives it back through ReleaseKey. The stream
// status is returned so that a stream that ended too early is reported as a failure.
uint32_t ReadKey(const KVTBSReadCallbacks *, ByteStream *stream, uint32_t, void **key)
{
	auto *value = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
	*value = ReadU32(stream);
	*key = value;
	return StreamStatus(stream);
}
void ReleaseKey(const KVTBSReadCallbacks *, uint32_t, void *key)
{
	free(key);
}

// Adds variant keys to the round trip. Writing, comparing, reading and releasing a key must agree
// on its form, one 32-bit number, so a change to one of the five callbacks usually means a change
// to the others.
class ShaderBinaryUpdate : public ShaderBinaryRoundTrip
{
  protected:
	void SetUp() override
	{
		// Comes first, as it sets the memory callbacks and makes the binary that the updates start
		// from.
		ShaderBinaryRoundTrip::SetUp();
		write.pfnWriteVariantKey = WriteKey;
		write.pfnCompareVariantKeys = KeysEqual;
		write.pfnWriteEntry = WriteEntry;
		read.pfnReadVariantKey = ReadKey;
		read.pfnReleaseVariantKey = ReleaseKey;
	}

	/* Both passes of an update; the added flags and appended flag come
	 * back in the result. */
	Binary Update(const std::vector<uint8_t> &old, uint8_t single, std::vector<uint32_t> stages,
	              std::vector<uint64_t> ids, std::vector<const GLSLCompiledUniflexProgram *> programs,
	              std::vector<const void *> keys)
	{
		Binary binary;
		uint32_t length = 0;
		// 0xEE is neither of the expected values 0 and 1, so a flag that the call leaves unset is
		// noticed.
		added.assign(stages.size(), 0xEE);
		appended = 0xEE;
		// An empty key list is passed as a null array, which means default programs for all
		// stages. The sizing pass takes no flag outputs; they are filled by the second call.
		binary.result = KVTBS_UpdateBinary(&write, &read, old.size(), old.data(), single, stages.size(), stages.data(),
		                                   ids.data(), nullptr, programs.data(), keys.empty() ? nullptr : keys.data(),
		                                   nullptr, 0, &length, nullptr, nullptr, nullptr);
		if (binary.result != 0)
		{
			return binary;
		}
		binary.bytes.resize(length);
		binary.result = KVTBS_UpdateBinary(&write, &read, old.size(), old.data(), single, stages.size(), stages.data(),
		                                   ids.data(), nullptr, programs.data(), keys.empty() ? nullptr : keys.data(),
		                                   nullptr, length, &length, binary.bytes.data(), added.data(), &appended);
		EXPECT_EQ(length, binary.bytes.size());
		return binary;
	}

	// Follows the offset stored at byte 44 and reads the first 16-bit word there, highest byte
	// first. The top bit says that the shader has a default program and the low bits count its
	// records: 0x8001 is a default alone, 0x8002 a default and one variant.
	uint16_t SlotWord(const std::vector<uint8_t> &bytes)
	{
		const uint32_t table = bytes[44] << 24 | bytes[45] << 16 | bytes[46] << 8 | bytes[47];
		return static_cast<uint16_t>(bytes[table] << 8 | bytes[table + 1]);
	}

	KVTBSWriteCallbacks write{};
	std::vector<uint8_t> added;
	uint8_t appended = 0;
};

TEST_F(ShaderBinaryUpdate, DefaultAndVariantsOfASingleShader)
{
	const GLSLCompiledUniflexProgram *program = &fixture.program;
	/* A default already there: the same bytes. */
	Binary same = Update(binary.bytes, 1, {GLSL_SHADER_FRAGMENT}, {5}, {program}, {});
	ASSERT_EQ(same.result, 0u);
	// Updating with something already stored has to give identical bytes and an added flag of 0.
	EXPECT_EQ(same.bytes, binary.bytes);
	EXPECT_EQ(added[0], 0);

	const uint32_t key = 77, other = 78;
	// The same program under key 77 is stored as a variant beside the default, so the record count
	// goes from 1 to 2.
	Binary withKey = Update(binary.bytes, 1, {GLSL_SHADER_FRAGMENT}, {5}, {program}, {&key});
	ASSERT_EQ(withKey.result, 0u);
	EXPECT_EQ(SlotWord(withKey.bytes), 0x8002);
	EXPECT_EQ(added[0], 1);
	EXPECT_EQ(KVTBS_ValidateBinary(0, 1, GLSL_SHADER_FRAGMENT, 1, withKey.bytes.data(), withKey.bytes.size()), 0u);
	/* The same key again adds nothing. */
	Binary again = Update(withKey.bytes, 1, {GLSL_SHADER_FRAGMENT}, {5}, {program}, {&key});
	EXPECT_EQ(again.bytes, withKey.bytes);
	EXPECT_EQ(added[0], 0);

	GLSLCompiledUniflexProgram *found = nullptr;
	void *foundKey = nullptr;
	// Searching by key needs the write callbacks too, because the key comparison is one of them.
	// The matching key is returned as a separate allocation and released together with the
	// program.
	ASSERT_EQ(KVTBS_UnpackCompiledShaderFromBinary(&read, &write, context, withKey.bytes.data(), withKey.bytes.size(),
	                                               -1, 0, GLSL_SHADER_FRAGMENT, &key, &found, &foundKey),
	          0u);
	ASSERT_NE(found, nullptr);
	ASSERT_NE(foundKey, nullptr);
	EXPECT_EQ(*static_cast<uint32_t *>(foundKey), key);
	EXPECT_EQ(found->bEarlyFragmentTests, 1);
	KVTBS_FreeCompiledShader(&read, context, found, foundKey);
	found = nullptr;
	// Key 78 was never stored. That is no error: the call succeeds and leaves the program null.
	EXPECT_EQ(KVTBS_UnpackCompiledShaderFromBinary(&read, &write, context, withKey.bytes.data(), withKey.bytes.size(),
	                                               -1, 0, GLSL_SHADER_FRAGMENT, &other, &found, nullptr),
	          0u);
	EXPECT_EQ(found, nullptr);

	/* A shader stored without a program gets its default in front. */
	const Binary empty = Create(0, 1, {GLSL_SHADER_FRAGMENT}, {5});
	Binary filled = Update(empty.bytes, 1, {GLSL_SHADER_FRAGMENT}, {5}, {program}, {});
	ASSERT_EQ(filled.result, 0u);
	EXPECT_EQ(SlotWord(filled.bytes), 0x8001);
	EXPECT_EQ(added[0], 1);
	// Adding the default later must give the same bytes as creating the binary with it.
	EXPECT_EQ(filled.bytes, binary.bytes);
}

TEST_F(ShaderBinaryUpdate, LinkedProgramCacheGrowsAndShrinks)
{
	// Two shaders without programs and without a cache. The end of the test has to get back to
	// these bytes.
	const Binary linked = Create(0, 0, {GLSL_SHADER_VERTEX, GLSL_SHADER_FRAGMENT}, {1, 2});
	ASSERT_EQ(linked.result, 0u);
	const GLSLCompiledUniflexProgram *program = &fixture.program;
	const uint32_t keyA = 1, keyB = 2, keyC = 3;
	// Only the fragment stage brings a program, so its added flag alone is set. The cache had no
	// record for these shaders, so a new one is appended.
	Binary cached =
		Update(linked.bytes, 0, {GLSL_SHADER_VERTEX, GLSL_SHADER_FRAGMENT}, {1, 2}, {nullptr, program}, {&keyA, &keyB});
	ASSERT_EQ(cached.result, 0u);
	EXPECT_EQ(appended, 1);
	EXPECT_EQ(added, (std::vector<uint8_t>{0, 1}));
	// The cache starts where the old binary ended. This compares the lowest byte of its offset,
	// which is stored at bytes 52 to 55.
	EXPECT_EQ(cached.bytes[55], linked.bytes.size() & 0xFF);
	EXPECT_EQ(KVTBS_ValidateBinary(0, 0, 0, 1, cached.bytes.data(), cached.bytes.size()), 0u);
	uint32_t count = 0, cache = 0;
	ASSERT_EQ(KVTBS_UnpackGeneralInfoFromBinary(&read, cached.bytes.data(), cached.bytes.size(), &count, nullptr,
	                                            nullptr, nullptr, nullptr, nullptr, &cache),
	          0u);
	EXPECT_EQ(cache, 1u);

	GLSLCompiledUniflexProgram *found = nullptr;
	// Record 0 of the cache and shader 1 within it, the fragment shader, found by its own key.
	ASSERT_EQ(KVTBS_UnpackCompiledShaderFromBinary(&read, &write, context, cached.bytes.data(), cached.bytes.size(), 0,
	                                               1, GLSL_SHADER_FRAGMENT, &keyB, &found, nullptr),
	          0u);
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(found->ui32TranslatorValue, 9u);
	KVTBS_FreeCompiledShader(&read, context, found, nullptr);

	/* The same shaders and keys again: nothing to add. */
	Binary same =
		Update(cached.bytes, 0, {GLSL_SHADER_VERTEX, GLSL_SHADER_FRAGMENT}, {1, 2}, {nullptr, program}, {&keyA, &keyB});
	EXPECT_EQ(same.bytes, cached.bytes);
	EXPECT_EQ(appended, 0);
	/* A new key for the fragment shader: a variant and a key set in place. */
	Binary grown =
		Update(cached.bytes, 0, {GLSL_SHADER_VERTEX, GLSL_SHADER_FRAGMENT}, {1, 2}, {nullptr, program}, {&keyA, &keyC});
	ASSERT_EQ(grown.result, 0u);
	// The shaders are the same as in the stored record, so that record grows and none is appended,
	// although a program was added.
	EXPECT_EQ(appended, 0);
	EXPECT_EQ(added, (std::vector<uint8_t>{0, 1}));
	EXPECT_EQ(KVTBS_ValidateBinary(0, 0, 0, 1, grown.bytes.data(), grown.bytes.size()), 0u);
	// The older key must still be found after the record has grown, as well as the new one.
	for (const uint32_t *key : {&keyB, &keyC})
	{
		found = nullptr;
		ASSERT_EQ(KVTBS_UnpackCompiledShaderFromBinary(&read, &write, context, grown.bytes.data(), grown.bytes.size(),
		                                               0, 1, GLSL_SHADER_FRAGMENT, key, &found, nullptr),
		          0u);
		ASSERT_NE(found, nullptr) << *key;
		KVTBS_FreeCompiledShader(&read, context, found, nullptr);
	}

	/* Other shaders: a second record. Removing both returns the binary
	 * without a cache. */
	Binary two = Update(grown.bytes, 0, {GLSL_SHADER_VERTEX}, {9}, {program}, {&keyA});
	ASSERT_EQ(two.result, 0u);
	EXPECT_EQ(appended, 1);
	// Removal works inside the buffer and reports a shorter length, while the vector keeps its
	// size. The comparisons therefore take only the first length bytes.
	uint32_t length = two.bytes.size();
	// The later record goes first, which leaves exactly the bytes from before it was added.
	// Removing record 0 then takes away the cache itself.
	ASSERT_EQ(KVTBS_RemoveLinkedProgramFromCachedBinary(&read, length, two.bytes.data(), 1, &length), 0u);
	EXPECT_EQ(std::vector<uint8_t>(two.bytes.begin(), two.bytes.begin() + length), grown.bytes);
	ASSERT_EQ(KVTBS_RemoveLinkedProgramFromCachedBinary(&read, length, two.bytes.data(), 0, &length), 0u);
	EXPECT_EQ(std::vector<uint8_t>(two.bytes.begin(), two.bytes.begin() + length), linked.bytes);
}

TEST_F(ShaderBinaryUpdate, TheOldBinaryIsValidatedFirst)
{
	std::vector<uint8_t> damaged = binary.bytes;
	// Byte 70 lies in the body, so flipping one bit makes the stored hash wrong.
	damaged[70] ^= 1;
	const GLSLCompiledUniflexProgram *program = &fixture.program;
	EXPECT_EQ(Update(damaged, 1, {GLSL_SHADER_FRAGMENT}, {5}, {program}, {}).result, KVTBS_RESULT_CORRUPT);
	/* As another stage, or cut short. */
	EXPECT_EQ(Update(binary.bytes, 1, {GLSL_SHADER_VERTEX}, {5}, {program}, {}).result, KVTBS_RESULT_INCOMPATIBLE);
	// 40 bytes do not even hold the 56-byte header.
	std::vector<uint8_t> cut(binary.bytes.begin(), binary.bytes.begin() + 40);
	EXPECT_EQ(Update(cut, 1, {GLSL_SHADER_FRAGMENT}, {5}, {program}, {}).result, KVTBS_RESULT_CORRUPT);
}

TEST(ShaderBinary, RemovalChecksIndexAndRecordBeforeMovingBytes)
{
	/* A multi-shader binary with a cache of one record of 4 bytes, made by
	 * hand: count 1, record length 4, then 4 record bytes. */
	Binary binary = Create(0, 0, {0}, {1});
	// The cache is placed right after the existing bytes, so its offset is the old length.
	const uint32_t cacheOffset = static_cast<uint32_t>(binary.bytes.size());
	const uint8_t cache[] = {0, 0, 0, 1, 0, 0, 0, 4, 9, 9, 9, 9};
	binary.bytes.insert(binary.bytes.end(), cache, cache + sizeof(cache));
	// Writes the offset into the header word at byte 52, highest byte first. The other header
	// fields are left as they were.
	for (int i = 0; i < 4; i++)
	{
		binary.bytes[52 + i] = static_cast<uint8_t>(cacheOffset >> (24 - 8 * i));
	}
	KVTBSReadCallbacks read{};
	read.pfnArrayAlloc = Alloc;
	read.pfnFree = free;
	uint32_t newLength = 0;
	std::vector<uint8_t> bytes = binary.bytes;
	// With one record only index 0 exists. The refusal must come before anything is moved, which
	// the comparison after it confirms.
	EXPECT_EQ(KVTBS_RemoveLinkedProgramFromCachedBinary(&read, bytes.size(), bytes.data(), 1, &newLength),
	          KVTBS_RESULT_BAD_ARGUMENT);
	EXPECT_EQ(bytes, binary.bytes);
	/* A record length past the end. */
	bytes[cacheOffset + 7] = 200;
	// The changed byte is the lowest one of the record length, so the record claims 200 bytes
	// where 4 are left.
	EXPECT_EQ(KVTBS_RemoveLinkedProgramFromCachedBinary(&read, bytes.size(), bytes.data(), 0, &newLength),
	          KVTBS_RESULT_CORRUPT);
	// Takes the undamaged cache again for the removal that has to work.
	bytes = binary.bytes;
	ASSERT_EQ(KVTBS_RemoveLinkedProgramFromCachedBinary(&read, bytes.size(), bytes.data(), 0, &newLength), 0u);
	/* Back to the binary before the cache, word 52 cleared. */
	ASSERT_EQ(newLength, cacheOffset);
	bytes.resize(newLength);
	const Binary original = Create(0, 0, {0}, {1});
	EXPECT_EQ(bytes, original.bytes);
	// The shortened binary has to pass validation, so its length and hash must fit the remaining
	// bytes.
	EXPECT_EQ(KVTBS_ValidateBinary(0, 0, 0, 1, bytes.data(), bytes.size()), 0u);
}

TEST(ShaderBinary, ReadStringStopsAtTheEndOnce)
{
	uint8_t data[] = {'a', 'b', 0, 'c'};
	ByteStream stream{};
	stream.pui8Buffer = data;
	stream.ui32Capacity = sizeof(data);
	char *text = nullptr;
	// Takes "ab" and its terminator, three bytes, and leaves the stream at the 'c'. The text is
	// allocated with the function passed in and belongs to the caller.
	ASSERT_EQ(KVTBS_ReadString(&stream, &text, Alloc), 0u);
	EXPECT_STREQ(text, "ab");
	free(text);
	text = nullptr;
	// No terminator follows the 'c'. The call itself still returns 0 with a null text, and the
	// failure is kept in the stream, so a caller has to look at StreamStatus after reading.
	EXPECT_EQ(KVTBS_ReadString(&stream, &text, Alloc), 0u);
	EXPECT_EQ(text, nullptr);
	EXPECT_EQ(stream.ui8Overflow, 1);
	EXPECT_EQ(StreamStatus(&stream), KVTBS_RESULT_NO_SPACE);
}

} // namespace
