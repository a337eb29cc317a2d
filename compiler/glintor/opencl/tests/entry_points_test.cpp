/*
 * Checks the library's listing of a SPIR-V module's specialization constants against the one
 * llvm-spirv-14 prints. SpirvKernel assembles a fixture into a temporary file, keeping the bytes
 * for the library and the path for the tool. Both answers become "id:size" strings, so they
 * compare as plain vectors, order included.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "opencl_interface.h"

namespace
{

// The exit status is dropped and a failed start gives an empty string, so callers judge by what
// was produced.
std::string RunCommand(const std::string &command)
{
	std::string output;
	FILE *pipe = popen(command.c_str(), "r");
	if (pipe == nullptr)
	{
		return output;
	}
	char buffer[256];
	size_t read;
	while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
	{
		output.append(buffer, read);
	}
	pclose(pipe);
	return output;
}

/* Assembles a kernel fixture; the words are read back from the file. */
struct SpirvKernel
{
	std::string path;
	std::vector<char> bytes;

	explicit SpirvKernel(const std::string &name)
	{
		const std::string source = std::string(KT4N_TEST_SOURCE_DIR) + "/opencl/tests/kernels/" + name + ".spvasm";
		/* Tests of this file run side by side from one directory: each
		 * process assembles into a file of its own. */
		path = ::testing::TempDir() + name + "." + std::to_string(getpid()) + ".spv";
		// A failed assembly is not noticed here; it leaves bytes empty, which the tests assert
		// against.
		RunCommand("spirv-as --target-env opencl2.0 " + source + " -o " + path + " 2>&1");
		std::ifstream file(path, std::ios::binary);
		bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
	}
	~SpirvKernel() { std::remove(path.c_str()); }

	/* The translator tool's own listing: "id:size" per constant. */
	std::vector<std::string> ToolListing() const
	{
		std::vector<std::string> pairs;
		const std::string output = RunCommand("llvm-spirv-14 -spec-const-info " + path);
		unsigned id, size;
		// Stepping one character on keeps the next search from finding the same match again.
		for (size_t pos = 0; (pos = output.find("Spec const id = ", pos)) != std::string::npos; pos++)
		{
			if (sscanf(output.c_str() + pos, "Spec const id = %u, size in bytes = %u", &id, &size) == 2)
			{
				pairs.push_back(std::to_string(id) + ":" + std::to_string(size));
			}
		}
		return pairs;
	}
};

std::vector<std::string> LibraryListing(const void *words, uint32_t size)
{
	// Neither start value is a valid answer, so an empty listing passes only if the call itself
	// writes zero and null.
	OCLSpecConstInfo *info = reinterpret_cast<OCLSpecConstInfo *>(1);
	uint32_t count = 99;
	EXPECT_EQ(OCLGetSPIRVSpecConstInfo(words, size, &info, &count), 0);
	std::vector<std::string> pairs;
	for (uint32_t i = 0; i < count; i++)
	{
		pairs.push_back(std::to_string(info[i].specId) + ":" + std::to_string(info[i].size));
	}
	if (count == 0)
	{
		EXPECT_EQ(info, nullptr);
	}
	OCLFreeSPIRVSpecConstInfo(info);
	return pairs;
}

TEST(SpecConstInfo, MatchesTheTranslatorTool)
{
	for (const char *name : {"constant_ids", "no_constant_ids"})
	{
		SCOPED_TRACE(name);
		SpirvKernel kernel(name);
		ASSERT_FALSE(kernel.bytes.empty()) << "spirv-as failed";
		const std::vector<std::string> expected = kernel.ToolListing();
		EXPECT_EQ(LibraryListing(kernel.bytes.data(), static_cast<uint32_t>(kernel.bytes.size())), expected);
	}
	// Without this, two empty listings would agree and the comparison would prove nothing.
	EXPECT_EQ(SpirvKernel("constant_ids").ToolListing().size(), 4u);
}

TEST(SpecConstInfo, UnreadableInputListsNothing)
{
	SpirvKernel kernel("constant_ids");
	ASSERT_GT(kernel.bytes.size(), 40u);
	const std::vector<char> garbage(64, '\x5a');
	EXPECT_TRUE(LibraryListing(nullptr, 0).empty());
	EXPECT_TRUE(LibraryListing(garbage.data(), static_cast<uint32_t>(garbage.size())).empty());
	/* Cut inside the header and inside the declarations. */
	for (uint32_t size : {3u, 20u, 40u})
	{
		SCOPED_TRACE(size);
		// The header is five 4-byte words, so 20 ends right after it and 40 five words later. The
		// list is ignored; LibraryListing itself still expects a return of 0.
		LibraryListing(kernel.bytes.data(), size);
	}
}

} // namespace
