/* The BIL entry points as a driver loads them: through dlopen, with an
 * allocation callback that counts what it hands out and with free
 * interposed, so the test sees which blocks the library releases. */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "bil_interface.h"
#include "spirv_tools.h"

#if defined(__SANITIZE_ADDRESS__)
#define BIL_TEST_INTERPOSES_FREE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BIL_TEST_INTERPOSES_FREE 0
#endif
#endif
#ifndef BIL_TEST_INTERPOSES_FREE
// Reached when neither test above found the address sanitizer. The __has_feature test is nested
// because a compiler without that macro could not parse it in one condition.
#define BIL_TEST_INTERPOSES_FREE 1
#endif

namespace
{

// Switched on only around the calls being measured, so frees by the test itself or by gtest stay
// out of the set.
bool s_recordFrees = false;
// Points at the running test's set, and is null outside a test.
std::set<void *> *s_freed = nullptr;

struct Allocations
{
	std::set<void *> blocks;
	// Sum of the sizes asked for; nothing is subtracted when a block is freed.
	size_t bytes = 0;
};

// `user` is the `userValue` of the argument record and must point to an Allocations. Blocks are
// zeroed and stay in the set, and the test has to free them.
void *CountingAllocate(void *user, size_t size)
{
	Allocations *allocations = static_cast<Allocations *>(user);
	void *block = std::calloc(1, size);
	allocations->blocks.insert(block);
	allocations->bytes += size;
	return block;
}

} // namespace

#if BIL_TEST_INTERPOSES_FREE
extern "C" void __libc_free(void *);
// Being defined in the executable, this is found before the C library's free when the loaded
// library's calls are resolved, so its releases pass through here too.
extern "C" void free(void *block)
{
	if (s_recordFrees && block != nullptr && s_freed != nullptr)
	{
		// The set's own insertion could reach free again, so recording is off while it runs. Only
		// the address is kept, and the block is released afterwards.
		s_recordFrees = false;
		s_freed->insert(block);
		s_recordFrees = true;
	}
	__libc_free(block);
}
#endif

namespace
{

struct BILExports : ::testing::Test
{
	void *library = nullptr;
	std::set<void *> freed;

	void SetUp() override
	{
		// RTLD_NOW resolves the functions the library needs at load time, so a missing one fails
		// here rather than in the middle of a test.
		library = dlopen(GLINTOR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(library, nullptr) << dlerror();
		s_freed = &freed;
	}
	void TearDown() override
	{
		// Recording ends and the pointer is cleared before the fixture's set is destroyed. This
		// also runs after a failed SetUp, hence the null check on `library`.
		s_recordFrees = false;
		s_freed = nullptr;
		if (library != nullptr)
		{
			dlclose(library);
		}
	}
	// F is a function type, such as decltype(BILDestroy), so the header's declaration gives the
	// pointer its signature. A missing symbol is reported but does not stop the test, so callers
	// assert on the result before calling it.
	template <typename F>
	F *Get(const char *name)
	{
		F *function = reinterpret_cast<F *>(dlsym(library, name));
		EXPECT_NE(function, nullptr) << name;
		return function;
	}
};

TEST_F(BILExports, ExtractionHandsOutOneBlockThroughTheCallback)
{
	std::string log;
	std::vector<uint32_t> words = SpirvFromGlsl("geom", R"(#version 450
layout(points) in;
layout(points, max_vertices = 1) out;
void main() { gl_ViewportIndex = 1; EmitVertex(); })",
	                                            log);
	ASSERT_FALSE(words.empty()) << log;
	auto extract = Get<decltype(BILExtractEntryPoint)>("BILExtractEntryPoint");
	auto usesViewport = Get<decltype(BILEntryPointUsesViewportIndex)>("BILEntryPointUsesViewportIndex");
	ASSERT_NE(extract, nullptr);
	ASSERT_NE(usesViewport, nullptr);

	Allocations allocations;
	BILExtractArgs args{};
	args.allocate = CountingAllocate;
	args.userValue = &allocations;
	args.entryPoint = "main";
	args.stage = 3;
	args.words = words.data();
	args.wordCount = static_cast<uint32_t>(words.size());
	ASSERT_EQ(extract(&args), 1u);
	ASSERT_EQ(allocations.blocks.size(), 1u);
	EXPECT_EQ(*allocations.blocks.begin(), args.outputWords);
	// Four bytes per word, so the single block is exactly as large as the output, with nothing
	// spare.
	EXPECT_EQ(allocations.bytes, args.outputWordCount * 4u);
	EXPECT_EQ(args.outputWords[0], 0x07230203u);
	// The extracted words are fed back in to show that the result is a readable module that kept
	// its ViewportIndex decoration.
	BILStreamDesc stream{args.outputWords, args.outputWordCount, nullptr, "main", 3};
	EXPECT_EQ(usesViewport(&stream), 1u);
	std::free(args.outputWords);
}

TEST_F(BILExports, DestroyFreesExactlyTheProgramsOwnBuffers)
{
	if (!BIL_TEST_INTERPOSES_FREE)
	{
		GTEST_SKIP() << "free cannot be interposed under the address sanitizer";
	}
	auto destroy = Get<decltype(BILDestroy)>("BILDestroy");
	auto parse = Get<decltype(BILParseStream)>("BILParseStream");
	ASSERT_NE(destroy, nullptr);
	ASSERT_NE(parse, nullptr);

	Allocations allocations;
	// The program, the attached record and the file name come from the callback and are not put in
	// `owned`, so freeing one of them would fail the comparison below.
	BILProgram *program = static_cast<BILProgram *>(CountingAllocate(&allocations, sizeof(BILProgram)));
	BILAttachedRecord *attached =
		static_cast<BILAttachedRecord *>(CountingAllocate(&allocations, sizeof(BILAttachedRecord)));
	std::set<void *> owned;
	auto own = [&owned](size_t size)
	{
		void *block = std::malloc(size);
		owned.insert(block);
		return block;
	};
	program->program = static_cast<UNIFLEX_INPUT_INST *>(own(sizeof(UNIFLEX_INPUT_INST)));
	program->saOffsets.psIndexableTempArraySize = static_cast<UNIFLEX_INDEXABLE_TEMP_SIZE *>(own(8));
	program->saOffsets.asLocalMem = static_cast<UNIFLEX_LOCAL_MEMORY_REGION *>(own(16));
	attached->arrayA = own(8);
	attached->arrayB = own(8);
	program->attached = attached;
	program->staticConstants.puConstStaticFlags = static_cast<uint32_t *>(own(4));
	program->staticConstants.puConstStaticValues = static_cast<uint32_t *>(own(48));
	program->sourceFileName = static_cast<char *>(CountingAllocate(&allocations, 8));

	s_recordFrees = true;
	destroy(program);
	destroy(nullptr);
	s_recordFrees = false;
	// Set equality fails both for an owned block that was missed and for any extra block that was
	// released.
	EXPECT_EQ(freed, owned);

	/* An unreadable stream allocates nothing. */
	uint32_t garbage[] = {1, 2, 3, 4, 5, 6};
	BILParseArgs parseArgs{};
	Allocations none;
	parseArgs.allocate = CountingAllocate;
	parseArgs.userValue = &none;
	BILStreamDesc stream{garbage, 6, nullptr, "main", 0};
	EXPECT_EQ(parse(&stream, &parseArgs), nullptr);
	EXPECT_TRUE(none.blocks.empty());

	// Only the callback's blocks are left to release, since destroy has already freed those in
	// `owned`.
	for (void *block : allocations.blocks)
	{
		std::free(block);
	}
}

} // namespace
