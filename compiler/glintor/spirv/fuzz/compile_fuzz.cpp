/* Whole compiles of SPIR-V from applications: each input is one stream
 * through BILParseStream with a zeroed argument block and a calloc-based
 * allocation callback, then BILDestroy. The first four bytes choose the
 * stage (byte 0) and the entry-point name (byte 1: none, "main", "a" or
 * "b"); the words follow. It exercises reading, narrowing, the passes and,
 * as it is built, the translation. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bil_interface.h"

namespace
{

struct Blocks
{
	std::vector<void *> taken;
	~Blocks()
	{
		for (void *block : taken)
		{
			std::free(block);
		}
	}
};

void *Allocate(void *user, size_t size)
{
	void *block = std::calloc(1, size);
	if (block != nullptr)
	{
		static_cast<Blocks *>(user)->taken.push_back(block);
	}
	return block;
}

const char *const s_entryNames[] = {nullptr, "main", "a", "b"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const size_t prefix = 4;
	if (size < prefix + 4 || size > 256 * 1024)
	{
		return 0;
	}
	std::vector<uint32_t> words((size - prefix) / 4);
	std::memcpy(words.data(), data + prefix, words.size() * sizeof(uint32_t));
	Blocks blocks;
	BILParseArgs args;
	std::memset(&args, 0, sizeof(args));
	args.allocate = Allocate;
	args.userValue = &blocks;
	BILStreamDesc stream{words.data(), static_cast<uint32_t>(words.size()), nullptr, s_entryNames[data[1] % 4],
	                     static_cast<uint32_t>(data[0] % 12)};
	BILProgram *program = BILParseStream(&stream, &args);
	BILDestroy(program);
	return 0;
}
