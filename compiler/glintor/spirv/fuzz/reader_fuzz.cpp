/* SPIR-V word streams from applications through the reader, the entry-point
 * extraction and writer, and the raw-word ViewportIndex scan: the bytes are
 * taken as words in either byte order (the reader decides from the magic
 * number). What the writer produces from a module that read must read
 * again. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bil_entry_points.h"
#include "bil_module.h"
#include "bil_reader.h"
#include "spirv_fixture.h"

namespace
{

void *Allocate(void *, size_t size)
{
	return std::malloc(size);
}

void ExtractAndReadBack(const std::vector<uint32_t> &words, const char *name, uint32_t stage, bool strip,
                        bool originalRead)
{
	BILExtractArgs args{};
	args.allocate = Allocate;
	args.entryPoint = name;
	args.stage = stage;
	args.stripDebug = strip;
	args.words = words.data();
	args.wordCount = static_cast<uint32_t>(words.size());
	if (BILExtractEntryPoint(&args) != 1 || args.outputWords == nullptr)
	{
		return;
	}
	TestClient client;
	BILModule module;
	module.client = &client;
	bool read = BILReadStream(&module, args.outputWords, args.outputWordCount);
	BILStreamDesc stream{args.outputWords, args.outputWordCount, nullptr, name, stage};
	BILEntryPointUsesViewportIndex(&stream);
	std::free(args.outputWords);
	/* The extraction does not check what it copies: only a module the
	 * reader took must come back readable. */
	if (!read && originalRead)
	{
		__builtin_trap();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4 || size > 256 * 1024)
	{
		return 0;
	}
	std::vector<uint32_t> words(size / 4);
	std::memcpy(words.data(), data, words.size() * sizeof(uint32_t));
	bool read;
	{
		TestClient client;
		BILModule module;
		module.client = &client;
		read = BILReadStream(&module, words.data(), static_cast<uint32_t>(words.size()));
	}
	for (uint32_t stage : {0u, 4u, 5u})
	{
		BILStreamDesc stream{words.data(), static_cast<uint32_t>(words.size()), nullptr, "main", stage};
		BILEntryPointUsesViewportIndex(&stream);
	}
	ExtractAndReadBack(words, nullptr, 0, false, read);
	ExtractAndReadBack(words, "main", data[0] % 6, true, read);
	return 0;
}
