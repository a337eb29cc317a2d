/* The GLSL intermediate's byte form against fixtures worked out by hand. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/byte_stream.h"
#include "api/glsl_intermediate.h"
#include "api/program_interface.h"
#include "glsl/scan/token.h"

namespace
{

/* A decoded record of the given (kind, text) tokens. */
struct Tokens
{
	GLSLIntermediate sRecord{};
	std::vector<GLSLIntermediateToken> asTokens;

	Tokens(uint32_t ui32Version, std::initializer_list<GLSLIntermediateToken> asList) : asTokens(asList)
	{
		sRecord.ui32Version = ui32Version;
		sRecord.ui32TokenCount = static_cast<uint32_t>(asTokens.size());
		sRecord.psTokens = asTokens.data();
	}
};

/* A compiled program that carries only the interface record. */
const GLSLCompiledUniflexProgram *ProgramWith(const GLSLProgramInterfaceInfo *psInfo)
{
	static GLSLCompiledUniflexProgram sProgram{};
	sProgram.psInfo = const_cast<GLSLProgramInterfaceInfo *>(psInfo);
	return psInfo != nullptr ? &sProgram : nullptr;
}

std::vector<uint8_t> Write(const GLSLIntermediate &sRecord, const GLSLProgramInterfaceInfo *psInfo = nullptr,
                           uint32_t *pui32Status = nullptr)
{
	ByteStream sSizing{};
	EXPECT_EQ(GLSLWriteIntermediate(&sSizing, &sRecord, ProgramWith(psInfo)), 0u);
	std::vector<uint8_t> aui8Bytes(sSizing.ui32Position);
	ByteStream sStream{};
	sStream.pui8Buffer = aui8Bytes.data();
	sStream.ui32Capacity = static_cast<uint32_t>(aui8Bytes.size());
	const uint32_t ui32Status = GLSLWriteIntermediate(&sStream, &sRecord, ProgramWith(psInfo));
	if (pui32Status != nullptr)
	{
		*pui32Status = ui32Status;
	}
	else
	{
		EXPECT_EQ(ui32Status, 0u);
	}
	return aui8Bytes;
}

/* Reads and decodes the bytes; the result code, and the record when it is 0. */
uint32_t Decode(std::vector<uint8_t> aui8Bytes, GLSLIntermediate **ppsRecord,
                const GLSLProgramInterfaceInfo *psInfo = nullptr)
{
	ByteStream sStream{};
	sStream.pui8Buffer = aui8Bytes.data();
	sStream.ui32Capacity = static_cast<uint32_t>(aui8Bytes.size());
	*ppsRecord = nullptr;
	const uint32_t ui32Read = GLSLReadIntermediate(&sStream, sStream.ui32Capacity, ppsRecord);
	if (ui32Read != 0)
	{
		return ui32Read;
	}
	GLSLIntermediate *psRecord = *ppsRecord;
	ByteStream sReader{};
	sReader.pui8Buffer = psRecord->pui8Serialised;
	sReader.ui32Capacity = psRecord->ui32SerialisedLength;
	return GLSLDecodeIntermediate(&sReader, ProgramWith(psInfo), psRecord);
}

std::string Texts(const GLSLIntermediate &sRecord)
{
	std::string sText;
	for (uint32_t i = 0; i < sRecord.ui32TokenCount; i++)
	{
		sText += std::to_string(sRecord.psTokens[i].eKind) + ":" + sRecord.psTokens[i].pszText + " ";
	}
	return sText;
}

std::vector<uint8_t> U16(uint32_t ui32Value)
{
	return {static_cast<uint8_t>(ui32Value >> 8), static_cast<uint8_t>(ui32Value)};
}

/* void main() { float a = 1.5; } at version 330. */
Tokens SmallShader()
{
	return Tokens(330, {{GLSL_TOKEN_VOID, ""},
	                    {GLSL_TOKEN_IDENTIFIER, "main"},
	                    {GLSL_TOKEN_LEFT_PAREN, ""},
	                    {GLSL_TOKEN_RIGHT_PAREN, ""},
	                    {GLSL_TOKEN_LEFT_BRACE, ""},
	                    {GLSL_TOKEN_FLOAT, ""},
	                    {GLSL_TOKEN_IDENTIFIER, "a"},
	                    {GLSL_TOKEN_EQUAL, ""},
	                    {GLSL_TOKEN_FLOATCONSTANT, "1.5"},
	                    {GLSL_TOKEN_SEMICOLON, ""},
	                    {GLSL_TOKEN_RIGHT_BRACE, ""},
	                    {GLSL_TOKEN_END_OF_INPUT, ""}});
}

/* Its byte form: "main" and "1.5" stored in slots 0 and 1, "a" numbered
 * from the top (slot 11 of 12). */
std::vector<uint8_t> SmallShaderBytes()
{
	// clang-format off
	std::vector<uint8_t> aui8Bytes = {0x00, 0x00, 0x01, 0x4A};   /* version 330 */
	aui8Bytes.insert(aui8Bytes.end(), 32, 0x00);                 /* enabled and warn words */
	const std::vector<uint8_t> kRest = {
		0x00, 0x00,                                            /* no snapshots */
		0x00, 0x02,                                            /* two stored strings */
		0x00, 0x04, 'm', 'a', 'i', 'n',
		0x00, 0x03, '1', '.', '5',
		0x00, 0x00, 0x00, 0x0C, 0x00,                          /* 12 tokens, no positions */
		0x01, 0x24,                                            /* void */
		0x01, 0xB8, 0x00, 0x00,                                /* main: slot 0 */
		0x01, 0x8B, 0x01, 0x92, 0x01, 0x89, 0x01, 0x35,        /* ( ) { float */
		0x01, 0xB8, 0x00, 0x0B,                                /* a: slot 11 */
		0x01, 0x87,                                            /* = */
		0x01, 0xB3, 0x00, 0x01,                                /* 1.5: slot 1 */
		0x01, 0x93, 0x01, 0x90, 0x01, 0xC3};                   /* ; } end */
	// clang-format on
	aui8Bytes.insert(aui8Bytes.end(), kRest.begin(), kRest.end());
	return aui8Bytes;
}

/* Offset of the value of the n-th (from 0) payload field that follows a kind. */
const size_t kHeaderBytes = 4 + 32 + 2 + 2 + 6 + 5 + 4 + 1;

} // namespace

TEST(GLSLIntermediate, WriteReadDecodeRoundTrip)
{
	Tokens sShader = SmallShader();
	const std::vector<uint8_t> aui8Bytes = Write(sShader.sRecord);
	ASSERT_EQ(aui8Bytes, SmallShaderBytes());
	ASSERT_EQ(aui8Bytes.size(), kHeaderBytes + 30);

	GLSLIntermediate *psRecord = nullptr;
	ASSERT_EQ(Decode(aui8Bytes, &psRecord), 0u);
	EXPECT_EQ(psRecord->pui8Serialised, nullptr);
	EXPECT_EQ(psRecord->ui32Version, 330u);
	EXPECT_EQ(Texts(*psRecord), "292: 440:main 395: 402: 393: 309: 440:_11 391: 435:1.5 403: 400: 451: ");

	/* A serialised record writes its bytes as they are. */
	GLSLIntermediate *psSerialised = nullptr;
	ByteStream sStream{};
	std::vector<uint8_t> aui8Copy = aui8Bytes;
	sStream.pui8Buffer = aui8Copy.data();
	sStream.ui32Capacity = static_cast<uint32_t>(aui8Copy.size());
	ASSERT_EQ(GLSLReadIntermediate(&sStream, sStream.ui32Capacity, &psSerialised), 0u);
	EXPECT_EQ(Write(*psSerialised), aui8Bytes);
	/* Its copy is decoded, and so has no tokens. */
	GLSLIntermediate *psEmptyCopy = CopyGLSLIntermediate(psSerialised);
	ASSERT_NE(psEmptyCopy, nullptr);
	EXPECT_EQ(psEmptyCopy->ui32TokenCount, 0u);
	EXPECT_EQ(psEmptyCopy->pui8Serialised, nullptr);
	GLSLFreeIntermediate(&psEmptyCopy);
	GLSLFreeIntermediate(&psSerialised);
	EXPECT_EQ(psSerialised, nullptr);
	GLSLFreeIntermediate(&psSerialised); /* NULL is ignored */
	GLSLFreeIntermediate(&psRecord);
}

/* Literals come back in canonical form; interface names by index; names
 * inside a layout qualifier by their layout id. */
TEST(GLSLIntermediate, LiteralsInterfaceNamesAndLayouts)
{
	Tokens sShader(310, {{GLSL_TOKEN_LAYOUT, ""},
	                     {GLSL_TOKEN_LEFT_PAREN, ""},
	                     {GLSL_TOKEN_IDENTIFIER, "location"},
	                     {GLSL_TOKEN_EQUAL, ""},
	                     {GLSL_TOKEN_INTCONSTANT, "0x10"},
	                     {GLSL_TOKEN_RIGHT_PAREN, ""},
	                     {GLSL_TOKEN_IDENTIFIER, "u"},
	                     {GLSL_TOKEN_INTCONSTANT, "4294967295"},
	                     {GLSL_TOKEN_UINTCONSTANT, "4294967295u"},
	                     {GLSL_TOKEN_BOOLCONSTANT, "false"},
	                     {GLSL_TOKEN_ITU_709, "itu_709"},
	                     {GLSL_TOKEN_IDENTIFIER, "gl_Position"},
	                     {GLSL_TOKEN_END_OF_INPUT, ""}});
	char acName[] = "u";
	GLSLInterfaceEntry sEntry{};
	sEntry.pszName = acName;
	GLSLProgramInterfaceInfo sInfo{};
	sInfo.ui32EntryCount = 1;
	sInfo.psEntries = &sEntry;
	const std::vector<uint8_t> aui8Bytes = Write(sShader.sRecord, &sInfo);
	GLSLIntermediate *psRecord = nullptr;
	ASSERT_EQ(Decode(aui8Bytes, &psRecord, &sInfo), 0u);
	EXPECT_EQ(Texts(*psRecord), "294: 395: 440:location 391: 438:16 402: 440:u 438:-1 439:4294967295 437:false "
	                            "495:itu_709 440:gl_Position 451: ");
	GLSLIntermediate *psCopy = CopyGLSLIntermediate(psRecord);
	ASSERT_NE(psCopy, nullptr);
	EXPECT_EQ(Texts(*psCopy), Texts(*psRecord));
	GLSLFreeIntermediate(&psCopy);
	GLSLFreeIntermediate(&psRecord);

	/* A name in a layout qualifier that is no layout id has no value the
	 * reader would accept: the write reports it. */
	Tokens sConstant(310, {{GLSL_TOKEN_LAYOUT, ""},
	                       {GLSL_TOKEN_LEFT_PAREN, ""},
	                       {GLSL_TOKEN_IDENTIFIER, "location"},
	                       {GLSL_TOKEN_EQUAL, ""},
	                       {GLSL_TOKEN_IDENTIFIER, "N"},
	                       {GLSL_TOKEN_RIGHT_PAREN, ""},
	                       {GLSL_TOKEN_END_OF_INPUT, ""}});
	uint32_t ui32Status = 0;
	Write(sConstant.sRecord, nullptr, &ui32Status);
	EXPECT_EQ(ui32Status, KVTBS_ERROR_RANGE);

	/* Desktop layout ids are not case sensitive: any spelling the front end
	 * took is its id, and reads back in the table's spelling. */
	Tokens sMixedCase(150, {{GLSL_TOKEN_LAYOUT, ""},
	                        {GLSL_TOKEN_LEFT_PAREN, ""},
	                        {GLSL_TOKEN_IDENTIFIER, "pOiNtS"},
	                        {GLSL_TOKEN_RIGHT_PAREN, ""},
	                        {GLSL_TOKEN_END_OF_INPUT, ""}});
	ui32Status = 0;
	const std::vector<uint8_t> aui8Mixed = Write(sMixedCase.sRecord, nullptr, &ui32Status);
	EXPECT_EQ(ui32Status, 0u);
	ASSERT_EQ(Decode(aui8Mixed, &psRecord, nullptr), 0u);
	EXPECT_EQ(Texts(*psRecord), "294: 395: 440:points 402: 451: ");
	GLSLFreeIntermediate(&psRecord);
}

/* Functions keep their names when called or declared before they are
 * defined; locals are numbered from the top. */
TEST(GLSLIntermediate, FunctionNames)
{
	Tokens sShader(330, {{GLSL_TOKEN_FLOAT, ""},
	                     {GLSL_TOKEN_IDENTIFIER, "f"},
	                     {GLSL_TOKEN_LEFT_PAREN, ""},
	                     {GLSL_TOKEN_RIGHT_PAREN, ""},
	                     {GLSL_TOKEN_SEMICOLON, ""},
	                     {GLSL_TOKEN_FLOAT, ""},
	                     {GLSL_TOKEN_IDENTIFIER, "g"},
	                     {GLSL_TOKEN_LEFT_PAREN, ""},
	                     {GLSL_TOKEN_RIGHT_PAREN, ""},
	                     {GLSL_TOKEN_LEFT_BRACE, ""},
	                     {GLSL_TOKEN_RIGHT_BRACE, ""},
	                     {GLSL_TOKEN_FLOAT, ""},
	                     {GLSL_TOKEN_IDENTIFIER, "f"},
	                     {GLSL_TOKEN_LEFT_PAREN, ""},
	                     {GLSL_TOKEN_RIGHT_PAREN, ""},
	                     {GLSL_TOKEN_LEFT_BRACE, ""},
	                     {GLSL_TOKEN_RIGHT_BRACE, ""},
	                     {GLSL_TOKEN_END_OF_INPUT, ""}});
	const std::vector<uint8_t> aui8Bytes = Write(sShader.sRecord);
	GLSLIntermediate *psRecord = nullptr;
	ASSERT_EQ(Decode(aui8Bytes, &psRecord), 0u);
	EXPECT_EQ(std::string(psRecord->psTokens[1].pszText), "f");   /* prototype first: kept */
	EXPECT_EQ(std::string(psRecord->psTokens[6].pszText), "_16"); /* defined first: numbered */
	EXPECT_EQ(std::string(psRecord->psTokens[12].pszText), "f");
	GLSLFreeIntermediate(&psRecord);
}

/* A stored intermediate is outside input: every cut and every damaged
 * count or index fails with result 2, never reading past the bytes. */
TEST(GLSLIntermediate, DamagedBytesFailCleanly)
{
	const std::vector<uint8_t> aui8Good = SmallShaderBytes();
	for (size_t uCut = 1; uCut < aui8Good.size(); uCut++)
	{
		GLSLIntermediate *psRecord = nullptr;
		const std::vector<uint8_t> aui8Cut(aui8Good.begin(), aui8Good.begin() + static_cast<ptrdiff_t>(uCut));
		EXPECT_EQ(Decode(aui8Cut, &psRecord), 2u) << "cut at " << uCut;
		/* The failed record stays serialised and holds nothing decoded. */
		ASSERT_NE(psRecord, nullptr);
		EXPECT_NE(psRecord->pui8Serialised, nullptr);
		EXPECT_EQ(psRecord->psTokens, nullptr);
		EXPECT_EQ(psRecord->psTextPool, nullptr);
		GLSLFreeIntermediate(&psRecord);
	}

	struct Damage
	{
		const char *pszName;
		size_t uOffset;
		std::vector<uint8_t> aui8Bytes;
	};
	const size_t kTokens = kHeaderBytes;
	const Damage kDamage[] = {
		{"snapshot count beyond the data", 36, U16(0xFFFF)},
		{"string longer than the data", 40, U16(0x0100)},
		{"token count beyond the data", kTokens - 5, {0x00, 0x01, 0x00, 0x00}},
		{"position flag 2", kTokens - 1, {0x02}},
		{"name value beyond the token count", kTokens + 2 + 2, U16(12)},
		{"literal value beyond the strings", kTokens + 22, U16(2)},
		{"layout id 107", kTokens, {0x01, 0x26, 0x01, 0xB8, 0x00, 107}},
	};
	for (const Damage &sDamage : kDamage)
	{
		std::vector<uint8_t> aui8Bytes = aui8Good;
		std::copy(sDamage.aui8Bytes.begin(), sDamage.aui8Bytes.end(),
		          aui8Bytes.begin() + static_cast<ptrdiff_t>(sDamage.uOffset));
		GLSLIntermediate *psRecord = nullptr;
		EXPECT_EQ(Decode(aui8Bytes, &psRecord), 2u) << sDamage.pszName;
		GLSLFreeIntermediate(&psRecord);
	}

	/* Reading more bytes than the stream holds fails before allocating. */
	std::vector<uint8_t> aui8Bytes = aui8Good;
	ByteStream sStream{};
	sStream.pui8Buffer = aui8Bytes.data();
	sStream.ui32Capacity = static_cast<uint32_t>(aui8Bytes.size());
	GLSLIntermediate *psRecord = nullptr;
	EXPECT_EQ(GLSLReadIntermediate(&sStream, sStream.ui32Capacity + 1, &psRecord), 2u);
	EXPECT_EQ(psRecord, nullptr);
}

/* The attached block is opaque bytes: copied as they are and freed with the record. */
TEST(GLSLIntermediate, CopyKeepsTheAttachedBlock)
{
	Tokens sShader = SmallShader();
	GLSLIntermediate *psRecord = nullptr;
	ASSERT_EQ(Decode(Write(sShader.sRecord), &psRecord), 0u);
	const uint8_t kBlock[] = {0x12, 0x34, 0x56};
	psRecord->pui8Attached = static_cast<uint8_t *>(malloc(sizeof(kBlock)));
	memcpy(psRecord->pui8Attached, kBlock, sizeof(kBlock));
	psRecord->ui32AttachedSize = sizeof(kBlock);
	psRecord->ui32SnapshotCount = 1;
	psRecord->paui32Snapshots = static_cast<uint32_t(*)[4]>(calloc(1, sizeof(uint32_t[4])));
	psRecord->paui32Snapshots[0][2] = 0x80000001u;
	GLSLIntermediate *psCopy = CopyGLSLIntermediate(psRecord);
	ASSERT_NE(psCopy, nullptr);
	ASSERT_EQ(psCopy->ui32AttachedSize, 3u);
	EXPECT_EQ(memcmp(psCopy->pui8Attached, kBlock, sizeof(kBlock)), 0);
	EXPECT_EQ(psCopy->paui32Snapshots[0][2], 0x80000001u);
	EXPECT_EQ(psCopy->ui32Version, 330u);
	EXPECT_EQ(Texts(*psCopy), Texts(*psRecord));
	GLSLFreeIntermediate(&psCopy);
	GLSLFreeIntermediate(&psRecord);
}
