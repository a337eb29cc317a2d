/*
 * Build step of the library: turns the built-in declarations header into
 * the two header texts and the twelve precompiled images the library
 * embeds, written as one C++ source. The images are made with the same
 * instance set-up as the library's compilations (clang_frontend.cpp), so
 * each matches the compilations that load it.
 *
 * Usage: builtin_images_tool <header.cl> <output.cpp> <scratch folder>
 */
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <clang/Frontend/FrontendActions.h>
#include <clang/Lex/PreprocessorOptions.h>
#include <llvm/Support/MemoryBuffer.h>

#include "opencl/builtin_images.h"
#include "opencl/clang_frontend.h"

namespace
{

const char *const FP64_PREFIX = "#define __QLU_BUILTINS_FP64 1\n";
const unsigned IMAGE_VERSIONS[] = {120, 200, 300};

bool ReadFile(const std::string &path, std::string *bytes)
{
	std::ifstream file(path, std::ios::binary);
	std::ostringstream text;
	text << file.rdbuf();
	*bytes = text.str();
	return static_cast<bool>(file);
}

bool MakeImage(const std::string &headerText, const OCLLanguage &language, const std::string &path, std::string *image)
{
	llvm::IntrusiveRefCntPtr<llvm::vfs::InMemoryFileSystem> files(new llvm::vfs::InMemoryFileSystem());
	files->setCurrentWorkingDirectory("/");
	const char *headerName = language.BuiltinHeaderName();
	files->addFile(headerName, 0, llvm::MemoryBuffer::getMemBufferCopy(headerText, headerName));
	std::string log;
	std::unique_ptr<clang::CompilerInstance> instance = SetUpClangInstance(&log, files);
	bool made = CreateClangInvocation(*instance, {}, language) && ConfigureClangTarget(*instance, language);
	if (made)
	{
		instance->getPreprocessorOpts().addMacroDef("__ALLB");
		clang::FrontendOptions &frontend = instance->getFrontendOpts();
		frontend.ProgramAction = clang::frontend::GeneratePCH;
		frontend.OutputFile = path;
		frontend.Inputs.emplace_back(headerName, clang::InputKind(clang::Language::OpenCL));
		clang::GeneratePCHAction action;
		made = RunClangAction(instance, action) == ClangActionEnd::Done && ReadFile(path, image) && !image->empty();
	}
	if (!made)
	{
		std::fprintf(stderr, "cannot precompile %s for OpenCL C %u on %s:\n%s", headerName, language.version,
		             language.Triple(), log.c_str());
	}
	return made;
}

void WriteBytes(std::ostream &out, const std::string &name, const std::string &bytes)
{
	out << "const char " << name << "[] = {";
	for (size_t i = 0; i < bytes.size(); ++i)
	{
		out << (i % 24 == 0 ? "\n\t" : "") << static_cast<int>(static_cast<signed char>(bytes[i])) << ",";
	}
	/* A zero after the counted bytes, so texts can be read as strings. */
	out << "0};\n";
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 4)
	{
		std::fprintf(stderr, "usage: %s <header.cl> <output.cpp> <scratch folder>\n", argv[0]);
		return 2;
	}
	std::string header;
	if (!ReadFile(argv[1], &header))
	{
		std::fprintf(stderr, "cannot read %s\n", argv[1]);
		return 1;
	}
	const std::string texts[2] = {header, FP64_PREFIX + header};
	std::ostringstream out;
	out << "/* Written by builtin_images_tool from ocl_builtins.cl; do not edit. */\n"
		<< "#include \"opencl/builtin_images.h\"\n\nnamespace\n{\n\n";
	for (int fp64 = 0; fp64 < 2; ++fp64)
	{
		WriteBytes(out, "HEADER_" + std::to_string(fp64), texts[fp64]);
	}
	for (unsigned version : IMAGE_VERSIONS)
	{
		for (int fp64 = 0; fp64 < 2; ++fp64)
		{
			for (int is32 = 0; is32 < 2; ++is32)
			{
				const OCLLanguage language = {version, fp64 != 0, is32 != 0};
				const std::string suffix =
					std::to_string(version) + "_" + std::to_string(fp64) + "_" + std::to_string(is32);
				std::string image;
				if (!MakeImage(texts[fp64], language, std::string(argv[3]) + "/builtins_" + suffix + ".pch", &image))
				{
					return 1;
				}
				WriteBytes(out, "IMAGE_" + suffix, image);
			}
		}
	}
	out << "\n} // namespace\n\n"
		<< "const OCLEmbeddedBytes OCL_BUILTIN_HEADER_TEXTS[2] = {\n"
		<< "\t{HEADER_0, sizeof(HEADER_0) - 1},\n\t{HEADER_1, sizeof(HEADER_1) - 1},\n};\n\n"
		<< "const unsigned OCL_BUILTIN_IMAGE_VERSIONS[3] = {120, 200, 300};\n\n"
		<< "const OCLEmbeddedBytes OCL_BUILTIN_IMAGES[3][2][2] = {\n";
	for (unsigned version : IMAGE_VERSIONS)
	{
		out << "\t{\n";
		for (int fp64 = 0; fp64 < 2; ++fp64)
		{
			const std::string base = "IMAGE_" + std::to_string(version) + "_" + std::to_string(fp64) + "_";
			out << "\t\t{{" << base << "0, sizeof(" << base << "0) - 1}, {" << base << "1, sizeof(" << base
				<< "1) - 1}},\n";
		}
		out << "\t},\n";
	}
	out << "};\n";
	std::ofstream file(argv[2], std::ios::binary);
	file << out.str();
	return file ? 0 : 1;
}
