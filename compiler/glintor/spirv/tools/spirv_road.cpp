/*
 * spirv_road: runs SPIR-V modules down the road an API driver's compile
 * takes (the argument block and pipeline layout made from the modules, the
 * compile driver, then the back end) and prints, per module, the first
 * message of a failed compile or the size of the program and where the back
 * end ended. Unlike the exports, which give no reason for a null result, it
 * reaches the compile's messages, so the road test and the piglit script
 * run it to say why a module stopped.
 *
 *   spirv_road [--dump] [--each | --only N] [--entry NAME] [--spec ID:BITS]... [--arg NAME=VALUE]... FILE[:STAGE]...
 *
 * The files form one pipeline, in stage order; STAGE is the execution model
 * (0 vertex .. 5 compute), taken from a ".vert"/".frag"/... before ".spv"
 * when it is not given. --only compiles the Nth file alone (the others still
 * tell it what the later stages read); --each compiles every file alone, as
 * a pipeline of its own; --dump lists each program's
 * instructions (opcode, destination and source register types and numbers);
 * --llvm OPTION hands an option to LLVM (-print-after-all and the like).
 * Output lines:
 *   FILE: front end: MESSAGE
 *   FILE: uniflex N instructions; hardware code, N bytes | stops at NAME | fails with ...
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <llvm/Support/CommandLine.h>

#include "bil_entry_points.h"
#include "bil_local_client.h"
#include "bil_module.h"
#include "tests/spirv_road.h"

namespace
{

const char *const kExtensions[] = {".vert", ".tesc", ".tese", ".geom", ".frag", ".comp"};

bool ReadModule(const std::string &argument, SpirvRoadStage &stage, std::string &name)
{
	name = argument;
	size_t colon = argument.rfind(':');
	bool stageGiven = colon != std::string::npos && colon + 1 < argument.size() &&
	                  argument.find_first_not_of("0123456789", colon + 1) == std::string::npos;
	if (stageGiven)
	{
		name = argument.substr(0, colon);
		stage.stage = static_cast<uint32_t>(std::stoul(argument.substr(colon + 1)));
	}
	else
	{
		bool found = false;
		for (uint32_t i = 0; i < 6; i++)
		{
			if (name.find(kExtensions[i]) != std::string::npos)
			{
				stage.stage = i;
				found = true;
			}
		}
		if (!found)
		{
			return false;
		}
	}
	std::ifstream in(name, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	stage.words.resize(bytes.size() / 4);
	std::memcpy(stage.words.data(), bytes.data(), 4 * stage.words.size());
	return in.good() || in.eof();
}

bool g_dump = false;

void Dump(const UNIFLEX_INPUT_INST *instruction)
{
	auto reg = [](const UNIFLEX_REGISTER &r) { return std::to_string(r.eType) + ":" + std::to_string(r.uNum); };
	/* A destination with its write mask, a source with its swizzle (three bits a channel). */
	auto dest = [&](const UNIFLEX_REGISTER &r)
	{
		char mask[8];
		std::snprintf(mask, sizeof(mask), ".m%x", static_cast<unsigned>(r.u.byMask));
		return reg(r) + mask;
	};
	auto source = [&](const UNIFLEX_REGISTER &r)
	{
		char swizzle[12];
		std::snprintf(swizzle, sizeof(swizzle), ".s%04o", static_cast<unsigned>(r.u.uSwiz));
		return reg(r) + swizzle;
	};
	for (; instruction != nullptr; instruction = instruction->psNext)
	{
		const UNIFLEX_INPUT_INST_DESC *desc = QTSUniFlexGetInputInstDesc(instruction->eOpCode);
		std::cout << "  " << (desc != nullptr ? desc->pszName : "?") << " (" << instruction->eOpCode << ")";
		if (desc != nullptr)
		{
			if (desc->uNumDests > 0)
			{
				std::cout << " " << dest(instruction->sDest);
			}
			for (uint32_t i = 0; i < desc->uNumSrcArgs && i < UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT; i++)
			{
				std::cout << (i == 0 ? " <- " : ", ") << source(instruction->asSrc[i]);
			}
		}
		std::cout << "\n";
	}
}

void *Allocate(void *user, size_t size)
{
	void *block = std::calloc(1, size);
	static_cast<std::vector<void *> *>(user)->push_back(block);
	return block;
}

std::string Road(const std::vector<SpirvRoadStage> &stages, size_t compiled,
                 const std::vector<SpirvRoadSpecValue> &values, const std::vector<std::string> &arguments,
                 const char *entryPoint)
{
	std::vector<void *> blocks;
	SpirvRoadInputs inputs(stages, compiled, values, Allocate, &blocks);
	for (const std::string &argument : arguments)
	{
		if (!inputs.SetArgument(argument))
		{
			return "no argument-block field " + argument;
		}
	}
	std::vector<BILStreamDesc> streams{inputs.Stream(stages[compiled], entryPoint)};
	uint32_t options = BILParseOptionsWord;
	BILLocalClient client(&inputs.args, &options);
	BILProgram *program = BILCompileStreams(&client, streams, &inputs.args, &options);
	std::string line;
	if (program == nullptr)
	{
		line = "front end: ";
		line += client.module != nullptr && !client.module->errors.empty() ? client.module->errors[0] : "(no message)";
	}
	else
	{
		SpirvRoadBackEnd backEnd;
		backEnd.create = QTSUniFlexCreateContext;
		backEnd.compile = QTSUniFlexCompileToHw;
		backEnd.cleanup = QTSCleanupUniflexHw;
		backEnd.destroy = QTSUniFlexDestroyContext;
		backEnd.errorName = QTSUniFlexGetErrorString;
		backEnd.initInst = QTSUniFlexInitInst;
		backEnd.createTargetDesc = QTSUniFlexCreateMRTDesc;
		backEnd.createTargets = QTSUniFlexCreateRenderTargetSetup;
		backEnd.destroyTargets = QTSUniFlexDestroyRenderTargetSetup;
		if (g_dump)
		{
			const UNIFLEX_SA_OFFSETS &offsets = program->saOffsets;
			std::cout << "  shader type " << offsets.eShaderType << ", " << offsets.uLocalMemoryCount
					  << " local-memory regions, " << offsets.uIndexableTempArrayCount << " indexable arrays, "
					  << offsets.uConstRangeCount << " constant ranges\n";
			Dump(program->program);
		}
		line = "uniflex " + std::to_string(program->instructionCount) + " instructions; " +
		       SpirvRoadCompileToHardware(backEnd, *program, SpirvRoadColourOutputs(stages[compiled])).End(backEnd);
		BILDestroy(program);
	}
	for (void *block : blocks)
	{
		std::free(block);
	}
	return line;
}

} // namespace

int main(int argc, char **argv)
{
	std::vector<SpirvRoadStage> stages;
	std::vector<std::string> names;
	std::vector<SpirvRoadSpecValue> values;
	std::vector<std::string> arguments;
	long only = -1;
	bool each = false;
	const char *entryPoint = "main";
	for (int i = 1; i < argc; i++)
	{
		std::string argument = argv[i];
		if (argument == "--llvm" && i + 1 < argc)
		{
			const char *options[] = {"spirv_road", argv[++i]};
			llvm::cl::ParseCommandLineOptions(2, options);
		}
		else if (argument == "--dump")
		{
			g_dump = true;
		}
		else if (argument == "--each")
		{
			each = true;
		}
		else if (argument == "--only" && i + 1 < argc)
		{
			only = std::strtol(argv[++i], nullptr, 10);
		}
		else if (argument == "--entry" && i + 1 < argc)
		{
			entryPoint = argv[++i];
		}
		else if (argument == "--arg" && i + 1 < argc)
		{
			arguments.push_back(argv[++i]);
		}
		else if (argument == "--spec" && i + 1 < argc)
		{
			std::string text = argv[++i];
			size_t colon = text.find(':');
			if (colon == std::string::npos)
			{
				std::cerr << "--spec takes ID:BITS\n";
				return 2;
			}
			values.push_back({static_cast<uint32_t>(std::stoul(text.substr(0, colon))),
			                  static_cast<uint32_t>(std::stoul(text.substr(colon + 1)))});
		}
		else
		{
			SpirvRoadStage stage;
			std::string name;
			if (!ReadModule(argument, stage, name))
			{
				std::cerr << argument << ": no stage or not readable\n";
				return 2;
			}
			stages.push_back(stage);
			names.push_back(name);
		}
	}
	if (stages.empty() || only >= static_cast<long>(stages.size()))
	{
		std::cerr << "usage: spirv_road [--each | --only N] [--entry NAME] [--spec ID:BITS]... [--arg NAME=VALUE]... "
					 "FILE[:STAGE]...\n";
		return 2;
	}
	for (size_t i = 0; i < stages.size(); i++)
	{
		if (each)
		{
			std::cout << names[i] << ": " << Road({stages[i]}, 0, values, arguments, entryPoint) << std::endl;
		}
		else if (only < 0 || static_cast<size_t>(only) == i)
		{
			std::cout << names[i] << ": " << Road(stages, i, values, arguments, entryPoint) << std::endl;
		}
	}
	return 0;
}
