/*
 * The saved translation: which intermediates hold one, round trips of real
 * shaders of every stage through a save and a restore, blocks that are
 * damaged, truncated or written against another compile (each dropped as a
 * whole and translated again, without an error), and a save that fails.
 */
#include <gtest/gtest.h>
#include <llvm/Support/xxhash.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "api/glsl_intermediate.h"
#include "glsl/irgen/tests/saved_translation_fixture.h"
#include "glsl/irgen/translation_steps.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SAVED_TRANSLATION_LEAK_CHECKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SAVED_TRANSLATION_LEAK_CHECKS 1
#endif
#ifdef SAVED_TRANSLATION_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace
{

std::vector<uint8_t> Block(uint32_t firstWord, size_t size)
{
	std::vector<uint8_t> bytes(size + 1, 0xAB);
	memcpy(bytes.data() + 1, &firstWord, std::min(size, sizeof(firstWord)));
	return bytes;
}

TEST(SavedTranslation, OnlyABlockOfTheSavedVersionCounts)
{
	/* clang-format off */
	const struct
	{
		const char *what;
		uint32_t firstWord;
		size_t size;
		bool saved;
	} cases[] = {
		{"a saved translation", 257, 4, true},
		{"one with more after the version", 257, 40, true},
		{"another version", 256, 40, false},
		{"too short for a version", 257, 3, false},
		{"an empty block", 257, 0, false},
	};
	/* clang-format on */
	for (const auto &c : cases)
	{
		/* One byte in, so the version word is not aligned. */
		std::vector<uint8_t> bytes = Block(c.firstWord, c.size);
		GLSLIntermediate intermediate{};
		intermediate.pui8Attached = c.size != 0 ? bytes.data() + 1 : nullptr;
		intermediate.ui32AttachedSize = static_cast<uint32_t>(c.size);
		EXPECT_EQ(HasSavedTranslation(nullptr, &intermediate), c.saved) << c.what;
	}
	EXPECT_FALSE(HasSavedTranslation(nullptr, nullptr)) << "no intermediate";
}

} // namespace

namespace
{

struct RoundTripShader
{
	const char *name;
	uint32_t stage;
	const char *source;
};

/* clang-format off */
const RoundTripShader kRoundTripShaders[] = {
	{"vertex with a block and a struct", GLSL_SHADER_VERTEX,
	 "#version 310 es\n"
	 "struct Light { vec4 colour; float power; };\n"
	 "layout(std140) uniform Lights { Light light[2]; mat4 view; } lights;\n"
	 "uniform Light single;\n"
	 "in vec4 position;\nout vec4 colour;\n"
	 "void main() { colour = lights.light[1].colour * single.power; gl_Position = lights.view * position;\n"
	 "  gl_PointSize = float(gl_VertexID); }\n"},
	{"plain vertex", GLSL_SHADER_VERTEX,
	 "#version 310 es\nin vec4 position;\nout vec4 colour;\n"
	 "void main() { colour = position * 0.5; gl_Position = position; }\n"},
	{"fragment with a sampler", GLSL_SHADER_FRAGMENT,
	 "#version 310 es\nprecision mediump float;\nuniform sampler2D image;\nin vec2 uv;\nout vec4 result;\n"
	 "void main() { result = texture(image, uv) + gl_FragCoord; }\n"},
	{"compute with shared memory and a barrier", GLSL_SHADER_COMPUTE,
	 "#version 310 es\nlayout(local_size_x = 16) in;\n"
	 "layout(std430, binding = 0) buffer Data { uint values[]; } data;\n"
	 "shared uint scratch[16];\n"
	 "void main() { scratch[gl_LocalInvocationIndex] = data.values[gl_GlobalInvocationID.x]; barrier();\n"
	 "  data.values[gl_GlobalInvocationID.x] = scratch[15u - gl_LocalInvocationIndex]; }\n"},
	{"geometry", GLSL_SHADER_GEOMETRY,
	 "#version 320 es\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\nout vec4 colour;\n"
	 "void main() { colour = vec4(1.0); gl_Position = vec4(0.5); EmitVertex(); EndPrimitive(); }\n"},
};
/* clang-format on */

class SavedTranslationRoundTrip : public ::testing::TestWithParam<RoundTripShader>
{
};

TEST_P(SavedTranslationRoundTrip, RecompileRestoresTheSameModuleAndRecords)
{
	const RoundTripShader &shader = GetParam();
	SavedTranslationFixture fixture;
	ASSERT_TRUE(fixture.initialised);
	const SavedCompile first = fixture.Compile(shader.source, shader.stage);
	ASSERT_TRUE(first.reached) << shader.source << first.messages;
	EXPECT_EQ(first.internalErrors, 0u) << first.messages;
	EXPECT_TRUE(first.translated);
	ASSERT_TRUE(HasSavedTranslation(nullptr, fixture.intermediate)) << shader.source;

	const SavedCompile second = fixture.Recompile(first.saved);
	ASSERT_TRUE(second.reached) << second.messages;
	EXPECT_EQ(second.internalErrors, 0u) << second.messages;
	EXPECT_TRUE(second.restored) << "translated again:\n" << shader.source;
	EXPECT_FALSE(second.translated);
	EXPECT_TRUE(second.verified);
	EXPECT_EQ(second.records, first.records);
	/* The same module but for what only the order of creation decides. */
	EXPECT_NE(first.module.find("!{i32 4, !\"Debug Info Version\", i32 3}"), std::string::npos) << first.module;
	EXPECT_EQ(saved_translation_fixture::CanonicalModule(second.module),
	          saved_translation_fixture::CanonicalModule(first.module))
		<< "--- first ---\n"
		<< first.module << "--- restored ---\n"
		<< second.module;
	/* Restoring does not change what a further recompile gets. */
	const SavedCompile third = fixture.Recompile(first.saved);
	EXPECT_TRUE(third.restored);
	EXPECT_EQ(third.records, first.records);
}

INSTANTIATE_TEST_SUITE_P(EveryStage, SavedTranslationRoundTrip, ::testing::ValuesIn(kRoundTripShaders),
                         [](const ::testing::TestParamInfo<RoundTripShader> &info)
                         {
							 std::string name;
							 for (const char *c = info.param.name; *c != '\0'; c++)
							 {
								 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
							 }
							 return name;
						 });

/* The hidden symbol of a struct holding a sampler comes back as a
 * placeholder named by its place among the declared symbols, with the
 * same id; built-ins come back under their own names. (The first compile
 * counts an internal error of its own in the sampler container's record,
 * so only the symbols are compared here.) */
TEST(SavedTranslation, HiddenSymbolsComeBackAsPlaceholders)
{
	SavedTranslationFixture fixture;
	ASSERT_TRUE(fixture.initialised);
	const SavedCompile first =
		fixture.Compile("#version 310 es\nprecision mediump float;\nstruct S { sampler2D t; float f; };\n"
	                    "uniform S s;\nin vec2 uv;\nout vec4 result;\n"
	                    "void main() { result = texture(s.t, uv) * s.f; }\n",
	                    GLSL_SHADER_FRAGMENT);
	ASSERT_TRUE(first.reached) << first.messages;
	const SavedCompile second = fixture.Recompile(first.saved);
	ASSERT_TRUE(second.restored) << second.messages;
	ASSERT_EQ(second.declaredNames.size(), first.declaredNames.size());
	ASSERT_FALSE(first.declaredNames.empty());
	EXPECT_EQ(first.declaredNames[0].rfind("_I9s", 0), 0u) << first.declaredNames[0];
	for (size_t i = 0; i < first.declaredNames.size(); i++)
	{
		const bool builtin = first.declaredNames[i].rfind("gl_", 0) == 0;
		EXPECT_EQ(second.declaredNames[i],
		          builtin ? first.declaredNames[i] : "dummyDeserialization" + std::to_string(i))
			<< first.declaredNames[i];
	}
	EXPECT_EQ(second.records.substr(0, second.records.find("\nvariable")),
	          first.records.substr(0, first.records.find("\nvariable")))
		<< "the declared symbols keep their ids";
}

/* Byte places of the header of a block whose translation declared
 * `declared` symbols. */
size_t DeclaredCountAt()
{
	return 4;
}
size_t DescriptorCountsAt(uint32_t declared)
{
	return 8 + 16 * size_t(declared) + 4;
}
size_t VariableCountAt(uint32_t declared)
{
	return DescriptorCountsAt(declared) + 6;
}

uint32_t WordAt(const std::vector<uint8_t> &bytes, size_t at)
{
	uint32_t word = 0;
	memcpy(&word, bytes.data() + at, 4);
	return word;
}
uint16_t HalfAt(const std::vector<uint8_t> &bytes, size_t at)
{
	uint16_t half = 0;
	memcpy(&half, bytes.data() + at, 2);
	return half;
}
void PutHalf(std::vector<uint8_t> &bytes, size_t at, uint16_t half)
{
	memcpy(bytes.data() + at, &half, 2);
}

/* A damaged, stale or foreign block is dropped as a whole: the compile
 * translates the tree as if there had been none, counts no error and ends
 * with the records of the first compile. A block dropped after some of its
 * symbols were added leaves their ids used, so the ids of that translation
 * differ (`sameIds` false). */
void ExpectTranslatedAgain(SavedTranslationFixture &fixture, const SavedCompile &first,
                           const std::vector<uint8_t> &block, const std::string &what, bool sameIds = true)
{
	const SavedCompile again = fixture.Recompile(block);
	EXPECT_TRUE(again.reached) << what << again.messages;
	EXPECT_FALSE(again.restored) << what;
	EXPECT_TRUE(again.translated) << what;
	EXPECT_TRUE(again.verified) << what;
	EXPECT_EQ(again.internalErrors, 0u) << what << again.messages;
	EXPECT_EQ(again.messages, "") << what;
	if (sameIds)
	{
		EXPECT_EQ(again.records, first.records) << what;
	}
}

TEST(SavedTranslation, DamagedBlocksAreTranslatedAgain)
{
	/* No struct variables, so the resources follow the header directly. */
	SavedTranslationFixture fixture;
	ASSERT_TRUE(fixture.initialised);
	const SavedCompile first = fixture.Compile(kRoundTripShaders[1].source, GLSL_SHADER_VERTEX);
	ASSERT_TRUE(first.reached) << first.messages;
	const std::vector<uint8_t> &saved = first.saved;
	ASSERT_GT(saved.size(), 64u);
	const uint32_t declared = WordAt(saved, DeclaredCountAt());
	ASSERT_GE(declared, 1u) << "gl_Position is declared by the translation";
	const size_t variables = VariableCountAt(declared);
	ASSERT_EQ(HalfAt(saved, variables), 0u);
	const size_t resources = variables + 2;
	ASSERT_GE(HalfAt(saved, resources), 1u);
	const size_t firstName = resources + 2;
	const uint16_t nameLength = HalfAt(saved, firstName);
	/* The first record's has-symbol and has-link bytes. */
	const size_t linkByte = firstName + 2 + nameLength + 2 + 12 + 26 + 20 + 1 + 1;

	struct Case
	{
		const char *what;
		std::function<void(std::vector<uint8_t> &)> damage;
		bool sameIds = true;
	};
	const Case cases[] = {
		{"another version", [](std::vector<uint8_t> &b) { b[0] ^= 1; }},
		{"one declared symbol too many",
	     [&](std::vector<uint8_t> &b)
	     {
			 uint32_t count = declared + 1;
			 memcpy(b.data() + DeclaredCountAt(), &count, 4);
		 }},
		{"a declared-symbol count past the block",
	     [&](std::vector<uint8_t> &b)
	     {
			 uint32_t count = 0x10000000;
			 memcpy(b.data() + DeclaredCountAt(), &count, 4);
		 }},
		{"a symbol id of another table",
	     [&](std::vector<uint8_t> &b)
	     {
			 uint32_t id = WordAt(b, 8) + 1;
			 memcpy(b.data() + 8, &id, 4);
		 },
	     false},
		{"seventeen output descriptors",
	     [&](std::vector<uint8_t> &b) { PutHalf(b, DescriptorCountsAt(declared), 17); }},
		{"seventeen input descriptors",
	     [&](std::vector<uint8_t> &b) { PutHalf(b, DescriptorCountsAt(declared) + 2, 17); }},
		{"one variable record too many", [&](std::vector<uint8_t> &b) { PutHalf(b, variables, 1); }},
		{"a variable count past the block", [&](std::vector<uint8_t> &b) { PutHalf(b, variables, 0xFFFF); }},
		{"one resource record too many",
	     [&](std::vector<uint8_t> &b) { PutHalf(b, resources, HalfAt(b, resources) + 1); }},
		{"a name of length 0", [&](std::vector<uint8_t> &b) { PutHalf(b, firstName, 0); }},
		{"a name of length 32", [&](std::vector<uint8_t> &b) { PutHalf(b, firstName, 32); }},
		{"a link to an unknown member entry",
	     [&](std::vector<uint8_t> &b)
	     {
			 b[linkByte] = 1;
			 b.insert(b.begin() + linkByte + 1, {7, 0});
		 }},
		{"a flag byte that is neither 0 nor 1", [&](std::vector<uint8_t> &b) { b[linkByte] = 2; }},
		{"damaged bitcode",
	     [&](std::vector<uint8_t> &b)
	     {
			 for (size_t i = b.size() / 2; i < b.size() / 2 + 64; i++)
			 {
				 b[i] = 0xFF;
			 }
		 }},
		{"bitcode one byte short", [&](std::vector<uint8_t> &b) { b.resize(b.size() - 1); }},
		{"bitcode with bytes after it", [&](std::vector<uint8_t> &b) { b.insert(b.end(), 5, 0); }},
	};
	for (const Case &c : cases)
	{
		std::vector<uint8_t> block = saved;
		c.damage(block);
		ExpectTranslatedAgain(fixture, first, block, c.what, c.sameIds);
	}
}

/* A block whose bitcode names a data layout that does not parse, on which
 * the bitcode reader would stop the process: damaged bitcode is refused
 * before it is parsed. */
TEST(SavedTranslation, DamagedBitcodeIsRefusedBeforeItIsParsed)
{
	std::ifstream file(std::string(KT4N_TEST_SOURCE_DIR) + "/fuzz/corpus/saved_translation/invalid_data_layout",
	                   std::ios::binary);
	ASSERT_TRUE(file.good());
	const std::vector<uint8_t> block((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	SavedTranslationFixture fixture;
	ASSERT_TRUE(fixture.initialised);
	const SavedCompile first = fixture.Compile(kRoundTripShaders[0].source, GLSL_SHADER_VERTEX);
	ASSERT_TRUE(first.reached) << first.messages;
	ExpectTranslatedAgain(fixture, first, block, "an invalid data layout");
}

/* The hash tells only an accident: a block whose bitcode was swapped for
 * bitcode that stops LLVM's reader or crashes its verifier, sealed with a
 * matching hash, is dropped as well. */
TEST(SavedTranslation, HostileBitcodeWithAMatchingHashIsTranslatedAgain)
{
	const uint8_t magic[] = {'B', 'C', 0xC0, 0xDE};
	auto bitcodeOf = [&](const std::vector<uint8_t> &bytes)
	{ return std::search(bytes.begin(), bytes.end(), std::begin(magic), std::end(magic)) - bytes.begin(); };
	auto read = [](const std::string &path)
	{
		std::ifstream file(std::string(KT4N_TEST_SOURCE_DIR) + path, std::ios::binary);
		return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	};
	SavedTranslationFixture fixture;
	ASSERT_TRUE(fixture.initialised);
	const SavedCompile first = fixture.Compile(kRoundTripShaders[0].source, GLSL_SHADER_VERTEX);
	ASSERT_TRUE(first.reached) << first.messages;
	const size_t at = bitcodeOf(first.saved);
	ASSERT_LT(at, first.saved.size());
	ASSERT_GE(at, sizeof(uint64_t));
	const std::vector<uint8_t> layoutBlock = read("/fuzz/corpus/saved_translation/invalid_data_layout");
	ASSERT_LT(size_t(bitcodeOf(layoutBlock)), layoutBlock.size());
	/* A reader LLVM stops leaves by an exception through frames built without
	 * clean-ups, so what it held stays allocated: that case is not a leak of
	 * ours. */
	struct Case
	{
		const char *what;
		std::vector<uint8_t> bitcode;
		bool stopsTheReader;
	};
	const Case cases[] = {
		{"a data layout that does not parse",
	     std::vector<uint8_t>(layoutBlock.begin() + bitcodeOf(layoutBlock), layoutBlock.end()), true},
		{"a call attribute that lost its type", read("/fuzz/corpus/writer/attribute_that_lost_its_type.bc"), false},
	};
	for (const Case &c : cases)
	{
		ASSERT_FALSE(c.bitcode.empty()) << c.what;
		std::vector<uint8_t> block(first.saved.begin(), first.saved.begin() + at);
		block.insert(block.end(), c.bitcode.begin(), c.bitcode.end());
		const uint64_t hash =
			llvm::xxHash64(llvm::StringRef(reinterpret_cast<const char *>(c.bitcode.data()), c.bitcode.size()));
		memcpy(block.data() + at - sizeof(hash), &hash, sizeof(hash));
#ifdef SAVED_TRANSLATION_LEAK_CHECKS
		if (c.stopsTheReader)
		{
			__lsan_disable();
		}
#endif
		ExpectTranslatedAgain(fixture, first, block, c.what);
#ifdef SAVED_TRANSLATION_LEAK_CHECKS
		if (c.stopsTheReader)
		{
			__lsan_enable();
		}
#endif
	}
}

TEST(SavedTranslation, TruncatedBlocksAreTranslatedAgain)
{
	SavedTranslationFixture fixture;
	ASSERT_TRUE(fixture.initialised);
	const SavedCompile first = fixture.Compile(kRoundTripShaders[0].source, GLSL_SHADER_VERTEX);
	ASSERT_TRUE(first.reached) << first.messages;
	ASSERT_FALSE(first.saved.empty());
	/* Every length through the state part and into the bitcode, then a
	 * sample of the rest. */
	for (size_t length = 0; length < first.saved.size(); length += length < 2048 ? 1 : 97)
	{
		std::vector<uint8_t> block(first.saved.begin(), first.saved.begin() + length);
		ExpectTranslatedAgain(fixture, first, block, "cut to " + std::to_string(length) + " bytes");
		if (::testing::Test::HasFailure())
		{
			break;
		}
	}
}

/* A save that fails half-way stores nothing, so no later compile can
 * misread a truncated state part; the failure itself is counted. */
TEST(SavedTranslation, AFailedSaveStoresNothing)
{
	SavedTranslationFixture fixture;
	ASSERT_TRUE(fixture.initialised);
	saved_translation_fixture::BeforeSave() = [](GLSLCompileRun &run)
	{
		/* Longer than a saved name may be. */
		run.resourceTable->secondMap["an_internal_name_longer_than_31_characters"] =
			std::make_unique<GLSLResourceRecord>();
	};
	const SavedCompile first = fixture.Compile(kRoundTripShaders[1].source, GLSL_SHADER_VERTEX);
	EXPECT_TRUE(first.saved.empty());
	EXPECT_EQ(first.internalErrors, 1u);
	EXPECT_EQ(fixture.context.psPrivateState->sPipeline.psIntermediate, nullptr);
}

} // namespace
