/*
 * SPIR-V fixtures made at test time: GLSL compiled with glslangValidator -V,
 * assembly assembled with spirv-as and checked with spirv-val. A failing
 * tool's output is returned in the log so the test can print it.
 */
#ifndef GLINTOR_SPIRV_TESTS_SPIRV_TOOLS_H
#define GLINTOR_SPIRV_TESTS_SPIRV_TOOLS_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

class SpirvScratchDir
{
  public:
	SpirvScratchDir()
	{
		char pattern[] = "/tmp/glintor_spirv_XXXXXX";
		const char *made = mkdtemp(pattern);
		path = made != nullptr ? made : "/tmp";
	}
	~SpirvScratchDir()
	{
		std::string command = "rm -rf '" + path + "'";
		if (std::system(command.c_str()) != 0)
		{
			std::perror("rm");
		}
	}
	std::string path;
};

inline bool SpirvRun(const std::string &command, std::string &log)
{
	std::string full = command + " 2>&1";
	FILE *pipe = popen(full.c_str(), "r");
	if (pipe == nullptr)
	{
		log = "cannot run: " + command;
		return false;
	}
	char buffer[512];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
	{
		log.append(buffer, n);
	}
	return pclose(pipe) == 0;
}

inline std::vector<uint32_t> SpirvReadWords(const std::string &file)
{
	std::ifstream in(file, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::vector<uint32_t> words(bytes.size() / 4);
	for (size_t i = 0; i < words.size(); i++)
	{
		words[i] = static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i])) |
		           static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 1])) << 8 |
		           static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 2])) << 16 |
		           static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 3])) << 24;
	}
	return words;
}

inline void SpirvWriteText(const std::string &file, const std::string &text)
{
	std::ofstream out(file);
	out << text;
}

/* GLSL of one stage ("vert", "tesc", "tese", "geom", "frag", "comp") to
 * SPIR-V words; empty, with the compiler's output in log, on failure. */
inline std::vector<uint32_t> SpirvFromGlsl(const std::string &stage, const std::string &source, std::string &log,
                                           const std::string &flags = "")
{
	SpirvScratchDir dir;
	std::string input = dir.path + "/shader." + stage;
	std::string output = dir.path + "/shader.spv";
	SpirvWriteText(input, source);
	if (!SpirvRun("glslangValidator -V --target-env vulkan1.1 " + flags + " -o '" + output + "' '" + input + "'", log))
	{
		return {};
	}
	return SpirvReadWords(output);
}

/* Assembly to SPIR-V words, validated; empty, with the tools' output in
 * log, on failure. */
inline std::vector<uint32_t> SpirvFromAssembly(const std::string &text, std::string &log, bool validate = true,
                                               const std::string &assembleEnv = "spv1.3",
                                               const std::string &validateEnv = "vulkan1.1")
{
	SpirvScratchDir dir;
	std::string input = dir.path + "/module.spvasm";
	std::string output = dir.path + "/module.spv";
	SpirvWriteText(input, text);
	if (!SpirvRun("spirv-as --target-env " + assembleEnv + " -o '" + output + "' '" + input + "'", log))
	{
		return {};
	}
	if (validate && !SpirvRun("spirv-val --target-env " + validateEnv + " '" + output + "'", log))
	{
		return {};
	}
	return SpirvReadWords(output);
}

inline std::vector<uint32_t> SpirvByteSwapped(const std::vector<uint32_t> &words)
{
	std::vector<uint32_t> swapped(words.size());
	for (size_t i = 0; i < words.size(); i++)
	{
		uint32_t w = words[i];
		swapped[i] = (w >> 24) | ((w >> 8) & 0xff00) | ((w << 8) & 0xff0000) | (w << 24);
	}
	return swapped;
}

#endif /* GLINTOR_SPIRV_TESTS_SPIRV_TOOLS_H */
