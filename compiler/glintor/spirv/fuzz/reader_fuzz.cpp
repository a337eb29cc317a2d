/* SPIR-V word streams from applications through the reader: the bytes are
 * taken as words in either byte order (the reader decides from the magic
 * number), and the module is read with a client that answers every slot. */
#include <cstdint>
#include <cstring>
#include <vector>

#include "bil_module.h"
#include "bil_reader.h"
#include "spirv_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4 || size > 256 * 1024)
	{
		return 0;
	}
	std::vector<uint32_t> words(size / 4);
	std::memcpy(words.data(), data, words.size() * sizeof(uint32_t));
	TestClient client;
	BILModule module;
	module.client = &client;
	BILReadStream(&module, words.data(), static_cast<uint32_t>(words.size()));
	return 0;
}
