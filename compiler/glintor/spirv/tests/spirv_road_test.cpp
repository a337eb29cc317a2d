/*
 * The SPIR-V road: the corpus's GLSL shaders, compiled with glslangValidator
 * and checked with spirv-val, go through the shared library's exports as an
 * API driver calls them (dlopen, its own argument block, pipeline layout and
 * allocation callback), and the program of each record through the back
 * end. Each module must come back as a record with outcome 1, a program and
 * its stage facts; the back end must give hardware code or stop at one of
 * its named stand-ins, so the road goes green as the back end fills in. A
 * module whose compile the corpus expects to stop names the front end's
 * message in a directive, and the road tool prints the message of any
 * failed compile. Every module's table line is printed.
 *
 * Directives in a corpus file (lines beginning "//!"):
 *   specialize ID=VALUE ...   also compile with these constants
 *   expect FIELD=VALUE ...    a stage fact of the record
 *   expect-specialized ...    a stage fact when compiled with the constants
 *   args NAME=VALUE ...       fields of the argument block
 *   stops TEXT                the front end refuses the module with TEXT
 *   back-end fault TEXT       a known fault of the back end stops it with a
 *                             message holding TEXT (the module may also get
 *                             further: hardware code or a stand-in)
 * Files with the same base name form one pipeline. A failed compile may
 * leave its record's block with the caller: the record is requested before
 * the compile can fail, and the callback takes nothing back.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "deep_modules.h"
#include "isa_decoder.h"
#include "road_compute_run.h"
#include "spirv_road.h"
#include "spirv_tools.h"

namespace
{

const struct
{
	const char *extension;
	uint32_t stage;
} kStages[] = {{"vert", 0}, {"tesc", 1}, {"tese", 2}, {"geom", 3}, {"frag", 4}, {"comp", 5}};

const char *ExtensionOf(uint32_t stage)
{
	for (const auto &row : kStages)
	{
		if (row.stage == stage)
		{
			return row.extension;
		}
	}
	return "spv";
}

/* The record's stage facts a directive can name. */
const struct
{
	const char *name;
	uint32_t (*read)(const BILProgram &);
} kFacts[] = {
	{"workgroupSize.x", [](const BILProgram &p) { return p.workgroupSize[0]; }},
	{"workgroupSize.y", [](const BILProgram &p) { return p.workgroupSize[1]; }},
	{"workgroupSize.z", [](const BILProgram &p) { return p.workgroupSize[2]; }},
	{"geometryInputPrimitive", [](const BILProgram &p) { return p.geometryInputPrimitive; }},
	{"geometryOutputPrimitive", [](const BILProgram &p) { return p.geometryOutputPrimitive; }},
	{"geometryOutputVertices", [](const BILProgram &p) { return p.geometryOutputVertices; }},
	{"geometryInvocations", [](const BILProgram &p) { return p.geometryInvocations; }},
	{"tessOutputVertices", [](const BILProgram &p) { return p.tessOutputVertices; }},
	{"tessPrimitive", [](const BILProgram &p) { return p.tessPrimitive; }},
	{"tessVertexOrder", [](const BILProgram &p) { return p.tessVertexOrder; }},
	{"tessSpacing", [](const BILProgram &p) { return p.tessSpacing; }},
	{"tessPointMode", [](const BILProgram &p) { return uint32_t{p.tessPointMode}; }},
	{"usesSubgroupOperations", [](const BILProgram &p) { return uint32_t{p.usesSubgroupOperations}; }},
	{"usesAtomics", [](const BILProgram &p) { return uint32_t{p.usesAtomics}; }},
	{"writesMemory", [](const BILProgram &p) { return uint32_t{p.writesMemory}; }},
	{"earlyFragmentTests", [](const BILProgram &p) { return uint32_t{p.earlyFragmentTests}; }},
	{"mayDiscard", [](const BILProgram &p) { return uint32_t{p.mayDiscard}; }},
	{"attachmentMask", [](const BILProgram &p) { return p.attachmentMask; }},
	{"shaderType", [](const BILProgram &p) { return p.saOffsets.eShaderType; }},
};

/* The back end's shader type of each stage. */
const uint32_t kShaderTypes[] = {QLU_SHADERTYPE_VERTEX,   QLU_SHADERTYPE_HULL,  QLU_SHADERTYPE_DOMAIN,
                                 QLU_SHADERTYPE_GEOMETRY, QLU_SHADERTYPE_PIXEL, QLU_SHADERTYPE_COMPUTE};

/* The operands of hardware code in the pixel-output bank, where a fragment
 * program hands its colours on: decoded with the back end's test decoder,
 * from the bit tables of the hardware. */
size_t PixelOutputOperands(const std::vector<uint32_t> &code)
{
	size_t found = 0;
	for (size_t at = 0; at < code.size();)
	{
		size_t last = at;
		while (last < code.size() && (code[last] >> 31) == 0)
		{
			last++;
		}
		ISA_INST instruction;
		if (last == code.size() || !hwinst_test::Decode(&code[at], static_cast<uint32_t>(last - at + 1), &instruction))
		{
			ADD_FAILURE() << "the hardware code does not decode at word " << at;
			break;
		}
		for (const hwinst_test::Member &member : hwinst_test::kMembers)
		{
			if (member.uKind == instruction.uInstType && member.eType == hwinst_test::MEMBER_REG &&
			    *hwinst_test::WordAt(&instruction, member.uOffset) == ISA_REGISTER_BANK_PIXOUT)
			{
				found++;
			}
		}
		at = last + 1;
	}
	return found;
}

struct CorpusModule
{
	std::string file;
	SpirvRoadStage stage;
	std::vector<SpirvRoadSpecValue> specialize;
	std::vector<std::pair<std::string, uint32_t>> expect;
	std::vector<std::pair<std::string, uint32_t>> expectSpecialized;
	std::vector<std::string> args;
	std::string stops;
	std::string backEndFault;
};

struct Pipeline
{
	std::string name;
	std::vector<CorpusModule> modules; /* in stage order */
};

std::vector<std::string> Words(const std::string &line)
{
	std::istringstream in(line);
	std::vector<std::string> words;
	std::string word;
	while (in >> word)
	{
		words.push_back(word);
	}
	return words;
}

void ReadDirectives(const std::string &source, CorpusModule &module)
{
	std::istringstream in(source);
	std::string line;
	while (std::getline(in, line))
	{
		if (line.rfind("//! ", 0) != 0)
		{
			continue;
		}
		std::vector<std::string> words = Words(line.substr(4));
		if (words.empty())
		{
			continue;
		}
		if (words[0] == "stops")
		{
			module.stops = line.substr(line.find("stops") + 6);
		}
		if (words[0] == "back-end" && words.size() > 2 && words[1] == "fault")
		{
			module.backEndFault = line.substr(line.find("fault") + 6);
		}
		for (size_t i = 1; i < words.size(); i++)
		{
			if (words[0] == "specialize")
			{
				SpirvRoadSpecValue value;
				EXPECT_TRUE(SpirvRoadParseSpecValue(words[i], value)) << line;
				module.specialize.push_back(value);
			}
			else if (words[0] == "args")
			{
				module.args.push_back(words[i]);
			}
			else if (words[0] == "expect" || words[0] == "expect-specialized")
			{
				size_t equals = words[i].find('=');
				ASSERT_NE(equals, std::string::npos) << line;
				(words[0] == "expect" ? module.expect : module.expectSpecialized)
					.push_back(
						{words[i].substr(0, equals), static_cast<uint32_t>(std::stoul(words[i].substr(equals + 1)))});
			}
		}
	}
}

bool Validate(const std::vector<uint32_t> &words, std::string &log)
{
	SpirvScratchDir dir;
	std::string file = dir.path + "/module.spv";
	std::ofstream(file, std::ios::binary)
		.write(reinterpret_cast<const char *>(words.data()), static_cast<std::streamsize>(4 * words.size()));
	return SpirvRun("spirv-val --target-env vulkan1.1 '" + file + "'", log);
}

/* The corpus's pipelines, each module compiled and validated. */
std::vector<Pipeline> LoadCorpus()
{
	std::map<std::string, Pipeline> pipelines;
	DIR *dir = opendir(GLINTOR_SPIRV_ROAD_CORPUS);
	EXPECT_NE(dir, nullptr) << GLINTOR_SPIRV_ROAD_CORPUS;
	if (dir == nullptr)
	{
		return {};
	}
	while (dirent *entry = readdir(dir))
	{
		std::string file = entry->d_name;
		size_t dot = file.rfind('.');
		if (file[0] == '.' || dot == std::string::npos)
		{
			continue;
		}
		CorpusModule module;
		module.file = file;
		bool known = false;
		for (const auto &row : kStages)
		{
			if (file.substr(dot + 1) == row.extension)
			{
				module.stage.stage = row.stage;
				known = true;
			}
		}
		if (!known)
		{
			continue;
		}
		std::ifstream in(std::string(GLINTOR_SPIRV_ROAD_CORPUS) + "/" + file);
		std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		ReadDirectives(source, module);
		std::string log;
		module.stage.words = SpirvFromGlsl(file.substr(dot + 1), source, log);
		EXPECT_FALSE(module.stage.words.empty()) << file << ":\n" << log;
		EXPECT_TRUE(module.stage.words.empty() || Validate(module.stage.words, log)) << file << ":\n" << log;
		pipelines[file.substr(0, dot)].name = file.substr(0, dot);
		pipelines[file.substr(0, dot)].modules.push_back(module);
	}
	closedir(dir);
	std::vector<Pipeline> list;
	for (auto &named : pipelines)
	{
		std::sort(named.second.modules.begin(), named.second.modules.end(),
		          [](const CorpusModule &a, const CorpusModule &b) { return a.stage.stage < b.stage.stage; });
		list.push_back(named.second);
	}
	return list;
}

struct CallbackBlocks
{
	std::set<void *> blocks;

	static void *Allocate(void *user, size_t size)
	{
		void *block = std::calloc(1, size);
		static_cast<CallbackBlocks *>(user)->blocks.insert(block);
		return block;
	}
	void FreeAll()
	{
		for (void *block : blocks)
		{
			std::free(block);
		}
		blocks.clear();
	}
};

/* What one compile gave, for the test's table and its checks. */
struct RoadResult
{
	bool program = false;
	uint32_t instructions = 0;
	std::string end; /* the back end's end, or the front end's message */
};

class SpirvRoad : public ::testing::Test
{
  protected:
	static void *s_library;
	static decltype(&BILParseStreams) s_parseStreams;
	static decltype(&BILParseStream) s_parseStream;
	static decltype(&BILDestroy) s_destroy;
	static SpirvRoadBackEnd s_backEnd;
	static std::vector<Pipeline> *s_corpus;

	static void SetUpTestSuite()
	{
		s_library = dlopen(GLINTOR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
		void *backEnd = dlopen(QLU_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
		if (s_library == nullptr || backEnd == nullptr)
		{
			return;
		}
		s_parseStreams = reinterpret_cast<decltype(s_parseStreams)>(dlsym(s_library, "BILParseStreams"));
		s_parseStream = reinterpret_cast<decltype(s_parseStream)>(dlsym(s_library, "BILParseStream"));
		s_destroy = reinterpret_cast<decltype(s_destroy)>(dlsym(s_library, "BILDestroy"));
		s_backEnd.create = reinterpret_cast<decltype(s_backEnd.create)>(dlsym(backEnd, "QTSUniFlexCreateContext"));
		s_backEnd.compile = reinterpret_cast<decltype(s_backEnd.compile)>(dlsym(backEnd, "QTSUniFlexCompileToHw"));
		s_backEnd.cleanup = reinterpret_cast<decltype(s_backEnd.cleanup)>(dlsym(backEnd, "QTSCleanupUniflexHw"));
		s_backEnd.destroy = reinterpret_cast<decltype(s_backEnd.destroy)>(dlsym(backEnd, "QTSUniFlexDestroyContext"));
		s_backEnd.errorName =
			reinterpret_cast<decltype(s_backEnd.errorName)>(dlsym(backEnd, "QTSUniFlexGetErrorString"));
		s_backEnd.initInst = reinterpret_cast<decltype(s_backEnd.initInst)>(dlsym(backEnd, "QTSUniFlexInitInst"));
		s_backEnd.createTargetDesc =
			reinterpret_cast<decltype(s_backEnd.createTargetDesc)>(dlsym(backEnd, "QTSUniFlexCreateMRTDesc"));
		s_backEnd.createTargets =
			reinterpret_cast<decltype(s_backEnd.createTargets)>(dlsym(backEnd, "QTSUniFlexCreateRenderTargetSetup"));
		s_backEnd.destroyTargets =
			reinterpret_cast<decltype(s_backEnd.destroyTargets)>(dlsym(backEnd, "QTSUniFlexDestroyRenderTargetSetup"));
		s_corpus = new std::vector<Pipeline>(LoadCorpus());
	}
	static void TearDownTestSuite()
	{
		delete s_corpus;
		s_corpus = nullptr;
	}
	void SetUp() override
	{
		ASSERT_NE(s_library, nullptr) << dlerror();
		ASSERT_TRUE(s_parseStreams != nullptr && s_parseStream != nullptr && s_destroy != nullptr);
		ASSERT_TRUE(s_backEnd.create != nullptr && s_backEnd.compile != nullptr && s_backEnd.cleanup != nullptr &&
		            s_backEnd.destroy != nullptr && s_backEnd.errorName != nullptr && s_backEnd.initInst != nullptr &&
		            s_backEnd.createTargetDesc != nullptr && s_backEnd.createTargets != nullptr &&
		            s_backEnd.destroyTargets != nullptr);
		ASSERT_FALSE(s_corpus->empty());
	}

	/* The road tool's account of a failed compile: its first message. */
	static std::string WhyItFailed(const std::vector<SpirvRoadStage> &stages, size_t compiled,
	                               const std::vector<SpirvRoadSpecValue> &values, const CorpusModule *module,
	                               const char *entryPoint)
	{
		SpirvScratchDir dir;
		std::string command = SPIRV_ROAD_TOOL_PATH " --only " + std::to_string(compiled);
		if (entryPoint != nullptr)
		{
			command += std::string(" --entry ") + entryPoint;
		}
		for (size_t i = 0; module != nullptr && i < module->args.size(); i++)
		{
			command += " --arg " + module->args[i];
		}
		for (const SpirvRoadSpecValue &value : values)
		{
			command += " --spec " + std::to_string(value.id) + ":" + std::to_string(value.bits);
		}
		for (size_t i = 0; i < stages.size(); i++)
		{
			std::string file = dir.path + "/" + std::to_string(i) + ".spv";
			std::ofstream(file, std::ios::binary)
				.write(reinterpret_cast<const char *>(stages[i].words.data()),
			           static_cast<std::streamsize>(4 * stages[i].words.size()));
			command += " '" + file + ":" + std::to_string(stages[i].stage) + "'";
		}
		std::string log;
		SpirvRun(command, log);
		size_t at = log.find("front end: ");
		return at == std::string::npos ? "(the road tool said: " + log + ")"
		                               : log.substr(at + 11, log.find('\n', at) - at - 11);
	}

	/* The whole road of stages[compiled] (first of the streams), checked:
	 * the record, the back end's end and the caller's blocks. */
	RoadResult Drive(const std::string &label, const std::vector<SpirvRoadStage> &stages, size_t compiled,
	                 const CorpusModule *module, const std::vector<SpirvRoadSpecValue> &values,
	                 const std::vector<SpirvRoadStage> &extraStreams = {}, const char *entryPoint = "main")
	{
		RoadResult result;
		CallbackBlocks callback;
		SpirvRoadInputs inputs(stages, compiled, values, CallbackBlocks::Allocate, &callback);
		for (size_t i = 0; module != nullptr && i < module->args.size(); i++)
		{
			EXPECT_TRUE(inputs.SetArgument(module->args[i])) << label << ": " << module->args[i];
		}
		std::vector<BILStreamDesc> streams{inputs.Stream(stages[compiled], entryPoint)};
		for (const SpirvRoadStage &extra : extraStreams)
		{
			streams.push_back(inputs.Stream(extra, entryPoint));
		}
		BILProgram *program = streams.size() == 1
		                          ? s_parseStream(&streams[0], &inputs.args)
		                          : s_parseStreams(static_cast<uint32_t>(streams.size()), streams.data(), &inputs.args);
		std::string expectedStop = module != nullptr ? module->stops : "";
		if (program == nullptr)
		{
			EXPECT_LE(callback.blocks.size(), 1u) << label << ": a failed compile handed out more than its record";
			callback.FreeAll();
			result.end = WhyItFailed(stages, compiled, values, module, entryPoint);
			std::cout << label << ": front end: " << result.end << "\n";
			EXPECT_FALSE(expectedStop.empty()) << label << ": the front end refused the module: " << result.end;
			EXPECT_TRUE(expectedStop.empty() || result.end.find(expectedStop) != std::string::npos)
				<< label << ": expected the stop \"" << expectedStop << "\", got: " << result.end;
			return result;
		}
		EXPECT_TRUE(expectedStop.empty()) << label << ": compiles now; drop its stop \"" << expectedStop << "\"";
		result.program = true;
		result.instructions = program->instructionCount;
		EXPECT_EQ(program->outcome, 1) << label;
		if (stages[compiled].stage == 0)
		{
			/* The back end keeps only the outputs marked used: a vertex stage without any would
			 * compile to a program that writes nothing. */
			const uint32_t *mask = program->saOffsets.auUsedOutputMask;
			EXPECT_TRUE(std::any_of(mask, mask + 8, [](uint32_t word) { return word != 0; }))
				<< label << ": no output of the vertex stage is marked used";
		}
		EXPECT_NE(program->program, nullptr) << label;
		EXPECT_GT(program->instructionCount, 0u) << label;
		EXPECT_EQ(program->saOffsets.eShaderType, kShaderTypes[stages[compiled].stage]) << label;
		if (module != nullptr)
		{
			for (const auto &fact :
			     values.empty() || module->expectSpecialized.empty() ? module->expect : module->expectSpecialized)
			{
				auto row = std::find_if(std::begin(kFacts), std::end(kFacts),
				                        [&](const auto &f) { return fact.first == f.name; });
				if (row == std::end(kFacts))
				{
					ADD_FAILURE() << "no stage fact " << fact.first;
					continue;
				}
				EXPECT_EQ(row->read(*program), fact.second) << label << ": " << fact.first;
			}
		}
		if (program->program != nullptr)
		{
			SpirvRoadHardware hardware =
				SpirvRoadCompileToHardware(s_backEnd, *program, SpirvRoadColourOutputs(stages[compiled]));
			result.end = hardware.End(s_backEnd);
			bool knownFault = module != nullptr && !module->backEndFault.empty() &&
			                  hardware.printed.find(module->backEndFault) != std::string::npos;
			EXPECT_TRUE(hardware.ran &&
			            (hardware.status == UF_OK ? hardware.codeBytes > 0 : !hardware.StandIn().empty() || knownFault))
				<< label << ": " << result.end << "\n"
				<< hardware.printed;
			EXPECT_EQ(hardware.liveBlocks, 0u) << label << ": blocks the back end did not give back";
			if (hardware.status == UF_OK && stages[compiled].stage == spirv_road::ExecutionModelFragment)
			{
				/* The colours reach the render targets: the driver's output code was not dropped. */
				EXPECT_GE(PixelOutputOperands(hardware.code), SpirvRoadColourOutputs(stages[compiled]).size())
					<< label << ": the hardware code writes no pixel output for some colour";
			}
		}
		std::cout << label << ": " << result.instructions << " Uniflex instructions; " << result.end << "\n";
		s_destroy(program);
		EXPECT_EQ(program->program, nullptr);
		EXPECT_EQ(program->staticConstants.puConstStaticValues, nullptr);
		callback.FreeAll();
		return result;
	}

	/* Each module of each pipeline of the kind, and again with its
	 * specialization values when it has some. */
	void DriveCorpus(bool compute)
	{
		size_t modules = 0;
		size_t programs = 0;
		for (const Pipeline &pipeline : *s_corpus)
		{
			if ((pipeline.modules[0].stage.stage == 5) != compute)
			{
				continue;
			}
			std::vector<SpirvRoadStage> stages;
			for (const CorpusModule &module : pipeline.modules)
			{
				stages.push_back(module.stage);
			}
			for (size_t i = 0; i < stages.size(); i++)
			{
				const CorpusModule &module = pipeline.modules[i];
				if (stages[i].words.empty())
				{
					continue;
				}
				modules++;
				programs += Drive(module.file, stages, i, &module, {}).program ? 1 : 0;
				if (!module.specialize.empty())
				{
					modules++;
					programs += Drive(module.file + " specialized", stages, i, &module, module.specialize).program;
				}
			}
		}
		std::cout << programs << " of " << modules << " modules reach a Uniflex program\n";
		EXPECT_GT(modules, 0u);
	}

	void RunComputeShader(const CorpusModule *module, ROAD_COMPUTE_DISPATCH dispatch,
	                      const std::map<uint64_t, uint32_t> &expected, uint32_t groupSize,
	                      const std::vector<SpirvRoadSpecValue> &values = {});

	const CorpusModule *Find(const std::string &file)
	{
		for (const Pipeline &pipeline : *s_corpus)
		{
			for (const CorpusModule &module : pipeline.modules)
			{
				if (module.file == file)
				{
					return &module;
				}
			}
		}
		return nullptr;
	}
};

void *SpirvRoad::s_library = nullptr;
decltype(&BILParseStreams) SpirvRoad::s_parseStreams = nullptr;
decltype(&BILParseStream) SpirvRoad::s_parseStream = nullptr;
decltype(&BILDestroy) SpirvRoad::s_destroy = nullptr;
SpirvRoadBackEnd SpirvRoad::s_backEnd;
std::vector<Pipeline> *SpirvRoad::s_corpus = nullptr;

TEST_F(SpirvRoad, GraphicsStagesCompileThroughTheExports)
{
	DriveCorpus(false);
}

TEST_F(SpirvRoad, ComputeShadersCompileThroughTheExports)
{
	DriveCorpus(true);
}

/* Modules nested as deep as is accepted compile through the exports and
 * the back end on a thread of a modest stack (1 MiB): the walks per
 * nesting level keep their own stacks. */
TEST_F(SpirvRoad, DeeplyNestedModulesCompileOnASmallStack)
{
	const struct
	{
		const char *label;
		std::string text;
	} modules[] = {
		{"selections nested 2,000 deep", deep_modules::NestedSelections(2000)},
		/* With main, the 1,000 functions of the longest call chain accepted. */
		{"calls nested 1,000 deep", deep_modules::CallChain(999)},
	};
	for (const auto &row : modules)
	{
		std::string log;
		SpirvRoadStage stage;
		stage.stage = 5;
		/* Unvalidated: the validator's own limit of control-flow nesting
		 * is 1,023 levels, and an application need not validate. */
		stage.words = SpirvFromAssembly(row.text, log, false);
		ASSERT_FALSE(stage.words.empty()) << row.label << ": " << log;
		RoadResult result;
		ASSERT_TRUE(deep_modules::RunOnStack(1u << 20, [&] { result = Drive(row.label, {stage}, 0, nullptr, {}); }));
		EXPECT_TRUE(result.program) << row.label;
	}
}

/* The "lit" pipeline's two stages linked into one module: narrowed to each
 * entry point in turn, through BILParseStream and, with the other stage's
 * stream after it, through BILParseStreams, it compiles to the program its
 * own module compiles to. */
TEST_F(SpirvRoad, AModuleWithSeveralEntryPointsIsNarrowedToEach)
{
	const CorpusModule *vertex = Find("lit.vert");
	const CorpusModule *fragment = Find("lit.frag");
	ASSERT_TRUE(vertex != nullptr && fragment != nullptr);
	ASSERT_FALSE(vertex->stage.words.empty() || fragment->stage.words.empty());
	SpirvScratchDir dir;
	std::string log;
	const CorpusModule *parts[2] = {vertex, fragment};
	std::string files;
	for (int i = 0; i < 2; i++)
	{
		std::string file = dir.path + "/" + std::to_string(i) + ".spv";
		std::ofstream(file, std::ios::binary)
			.write(reinterpret_cast<const char *>(parts[i]->stage.words.data()),
		           static_cast<std::streamsize>(4 * parts[i]->stage.words.size()));
		files += " '" + file + "'";
	}
	ASSERT_TRUE(SpirvRun("spirv-link --target-env vulkan1.1" + files + " -o '" + dir.path + "/linked.spv'", log))
		<< log;
	std::vector<uint32_t> linked = SpirvReadWords(dir.path + "/linked.spv");
	ASSERT_TRUE(Validate(linked, log)) << log;

	std::vector<SpirvRoadStage> own{vertex->stage, fragment->stage};
	for (size_t i = 0; i < 2; i++)
	{
		std::vector<SpirvRoadStage> stages{{0, linked}, {4, linked}};
		std::string label = std::string("linked, ") + ExtensionOf(stages[i].stage);
		RoadResult alone = Drive(parts[i]->file, own, i, parts[i], {});
		/* Narrowed, the stage is its own module again, so it ends where that module does. */
		RoadResult narrowed = Drive(label, stages, i, parts[i], {});
		RoadResult withOther = Drive(label + " of two streams", stages, i, parts[i], {}, {stages[1 - i]});
		EXPECT_TRUE(alone.program && narrowed.program && withOther.program) << label;
		EXPECT_EQ(narrowed.instructions, alone.instructions) << label;
		EXPECT_EQ(withOther.instructions, alone.instructions) << label;
	}
}

/* What the driver of the road gives scale.comp: the road's pipeline layout (spirv_road.h) puts
 * the descriptor of the k-th binding in binding order at word 16k of constant buffer 31 (its
 * base address, low word first, and its size in bytes) and a uniform block's words in constant
 * buffer 4k; the push constants are constant buffer 27. */
struct ScaleDispatch
{
	static constexpr uint64_t kIn = 0x100001000ull, kOut = 0x100004000ull;
	static constexpr uint32_t kCount = 100, kOutWords = 120, kGroups = 2, kGroupSize = 64;
	static constexpr uint32_t kUntouched = 0xDEADBEEFu;
	static constexpr float kFactor = 1.5f, kBias = 0.25f;

	static float Input(uint32_t i) { return static_cast<float>(i % 7) * 0.5f - 1.0f; }
	static uint32_t Bits(float f)
	{
		uint32_t u;
		std::memcpy(&u, &f, 4);
		return u;
	}

	ROAD_COMPUTE_DISPATCH Dispatch() const
	{
		ROAD_COMPUTE_DISPATCH dispatch;
		dispatch.uGroupSize = kGroupSize;
		dispatch.uGroupCount = kGroups;
		const uint64_t descriptors = static_cast<uint64_t>(31) << 32;
		const uint64_t base[2] = {kIn, kOut};
		const uint32_t bytes[2] = {4 * (1 + kGroups * kGroupSize), 4 * kOutWords};
		for (uint32_t k = 0; k < 2; k++)
		{
			dispatch.constants[descriptors | (16 * k)] = static_cast<uint32_t>(base[k]);
			dispatch.constants[descriptors | (16 * k + 1)] = static_cast<uint32_t>(base[k] >> 32);
			dispatch.constants[descriptors | (16 * k + 2)] = bytes[k];
		}
		dispatch.constants[static_cast<uint64_t>(4 * 2) << 32] = Bits(kFactor);
		dispatch.constants[static_cast<uint64_t>(27) << 32] = Bits(kBias);
		dispatch.memory[kIn] = kCount;
		for (uint32_t i = 0; i < kGroups * kGroupSize; i++)
		{
			dispatch.memory[kIn + 4 + 4 * i] = Bits(Input(i));
		}
		for (uint32_t i = 0; i < kOutWords; i++)
		{
			dispatch.memory[kOut + 4 * i] = kUntouched;
		}
		return dispatch;
	}

	/* The memory after the dispatch, computed on the host. */
	std::map<uint64_t, uint32_t> Expected() const
	{
		std::map<uint64_t, uint32_t> memory = Dispatch().memory;
		for (uint32_t i = 0; i < kCount && i < kOutWords; i++)
		{
			memory[kOut + 4 * i] = Bits(Input(i) * kFactor + kBias + static_cast<float>(i));
		}
		return memory;
	}
};

/* The constant buffer of the driver's inputs, where a built-in slot's register lies. */
constexpr uint32_t kDriverInputBuffer = 21;

/* A corpus compute shader compiled through BILParseStream and the back end, run over a dispatch
 * with the back end's road runner, both ways: the memory each leaves must be what the host
 * computes. */
void SpirvRoad::RunComputeShader(const CorpusModule *module, ROAD_COMPUTE_DISPATCH dispatch,
                                 const std::map<uint64_t, uint32_t> &expected, uint32_t groupSize,
                                 const std::vector<SpirvRoadSpecValue> &values)
{
	ASSERT_TRUE(module != nullptr && !module->stage.words.empty());
	std::vector<SpirvRoadStage> stages{module->stage};
	CallbackBlocks callback;
	SpirvRoadInputs inputs(stages, 0, values, CallbackBlocks::Allocate, &callback);
	BILStreamDesc stream = inputs.Stream(stages[0], "main");
	BILProgram *program = s_parseStream(&stream, &inputs.args);
	ASSERT_TRUE(program != nullptr && program->program != nullptr);
	EXPECT_EQ(program->workgroupSize[0] * program->workgroupSize[1] * program->workgroupSize[2], groupSize);
	/* What a driver adds to the dispatch from the record: the values known at compile time in
	 * their buffer, and the number of work-groups where the built-in slot's register says (in the
	 * buffer of driver inputs the program reads it from). */
	RoadLoadStaticConstants(program->staticConstants, &dispatch);
	const BILBuiltInSlot &groups = program->builtInSlots[BIL_SLOT_NUM_WORKGROUPS];
	for (uint32_t c = 0; c < 3 && groups.present; c++)
	{
		dispatch.constants[static_cast<uint64_t>(kDriverInputBuffer) << 32 | (4 * groups.reg + c)] =
			c == 0 ? dispatch.uGroupCount : 1;
	}

	spirv_road::BackEndBlocks blocks;
	UNIFLEX_CONTEXT *context = s_backEnd.create(&blocks, spirv_road::BackEndAllocate, spirv_road::BackEndFree, &blocks,
	                                            spirv_road::BackEndPrint, nullptr, nullptr, nullptr);
	ASSERT_NE(context, nullptr);
	UNIFLEX_SA_OFFSETS parameters = program->saOffsets;
	UNIFLEX_HW hw;
	std::memset(&hw, 0, sizeof(hw));
	uint32_t status = s_backEnd.compile(context, program->program, &program->staticConstants, &parameters, &hw);
	EXPECT_EQ(status, static_cast<uint32_t>(UF_OK)) << blocks.printed;
	if (status == UF_OK)
	{
		ROAD_COMPUTE_RUN run = RunRoadComputeProgram(
			program->program, parameters, RoadCodeWords(hw.puMainCode, hw.uMainCodeSize), RoadRegisterConstants(hw),
			dispatch, RoadCodeWords(hw.puSecondaryCode, hw.uSecondaryCodeSize));
		std::string listing = "Uniflex program:\n" + UfProgramText(program->program);
		EXPECT_EQ(run.sUfSkip, "") << listing;
		EXPECT_EQ(RoadMemoryDifferences(run.ufMemory, expected, false), "") << "(\"hw\" is the host's result)\n"
																			<< listing;
		/* The storage buffers' descriptors are explicit constants: the runner loads them where
		 * the compiled program's layout of buffer 31 places them. */
		EXPECT_EQ(run.sHwSkip, "") << listing;
		EXPECT_EQ(RoadMemoryDifferences(run.hwMemory, expected, false), "") << "(\"uniflex\" is the host's result)\n"
																			<< listing;
		s_backEnd.cleanup(context, &hw);
	}
	s_backEnd.destroy(context);
	s_destroy(program);
	callback.FreeAll();
}

/* scale.comp run over fixed buffers, as its Uniflex program and as its hardware code, with the
 * back end's road runner: each leaves in memory what the host computes, Out[i] = In[i] * factor
 * + bias + i for every i below the count and the output buffer's length, and nothing else. */
TEST_F(SpirvRoad, ScaleShaderComputesWhatTheHostComputes)
{
	ScaleDispatch scale;
	RunComputeShader(Find("scale.comp"), scale.Dispatch(), scale.Expected(), ScaleDispatch::kGroupSize);
}

/* What the driver of the road gives reduce.comp: two work-groups of 32 x 2 along x, the input's
 * descriptor at word 0 and the sums' at word 16 of constant buffer 31. */
struct ReduceDispatch
{
	static constexpr uint64_t kIn = 0x100001000ull, kSum = 0x100004000ull;
	static constexpr uint32_t kGroups = 2, kWidth = 32, kGroupSize = 64;

	static uint32_t Input(uint32_t k) { return 3 * k + 1 + (k % 5) * 1000; }

	ROAD_COMPUTE_DISPATCH Dispatch() const
	{
		ROAD_COMPUTE_DISPATCH dispatch;
		dispatch.uGroupSize = kGroupSize;
		dispatch.uGroupWidth = kWidth;
		dispatch.uGroupCount = kGroups;
		const uint64_t descriptors = static_cast<uint64_t>(31) << 32;
		const uint64_t base[2] = {kIn, kSum};
		const uint32_t bytes[2] = {4 * kGroups * kGroupSize, 8};
		for (uint32_t k = 0; k < 2; k++)
		{
			dispatch.constants[descriptors | (16 * k)] = static_cast<uint32_t>(base[k]);
			dispatch.constants[descriptors | (16 * k + 1)] = static_cast<uint32_t>(base[k] >> 32);
			dispatch.constants[descriptors | (16 * k + 2)] = bytes[k];
		}
		for (uint32_t k = 0; k < kGroups * kGroupSize; k++)
		{
			dispatch.memory[kIn + 4 * k] = Input(k);
		}
		dispatch.memory[kSum] = 0;
		dispatch.memory[kSum + 4] = 0;
		return dispatch;
	}

	std::map<uint64_t, uint32_t> Expected() const
	{
		std::map<uint64_t, uint32_t> memory = Dispatch().memory;
		uint32_t total = 0;
		for (uint32_t k = 0; k < kGroups * kGroupSize; k++)
		{
			total += Input(k);
		}
		memory[kSum] = total;
		memory[kSum + 4] = kGroups;
		return memory;
	}
};

/* reduce.comp, a work-group sum in shared memory with barriers between the steps and one atomic
 * add per group: run both ways, the sum of every input and the count of groups are what the
 * host computes, so every instance of a group wrote its word before any read it. */
TEST_F(SpirvRoad, ReduceShaderComputesWhatTheHostComputes)
{
	ReduceDispatch reduce;
	RunComputeShader(Find("reduce.comp"), reduce.Dispatch(), reduce.Expected(), ReduceDispatch::kGroupSize);
}

/* A dispatch of work-groups over one buffer of words at base, whose descriptor (its base, low
 * word first, and its size in bytes) is word 0 of constant buffer 31. */
ROAD_COMPUTE_DISPATCH OneBufferDispatch(uint32_t groupSize, uint32_t groups, uint64_t base, uint32_t words)
{
	ROAD_COMPUTE_DISPATCH dispatch;
	dispatch.uGroupSize = groupSize;
	dispatch.uGroupCount = groups;
	const uint64_t descriptors = static_cast<uint64_t>(31) << 32;
	dispatch.constants[descriptors] = static_cast<uint32_t>(base);
	dispatch.constants[descriptors | 1] = static_cast<uint32_t>(base >> 32);
	dispatch.constants[descriptors | 2] = 4 * words;
	return dispatch;
}

/* What the driver of the road gives constant_ids.comp: work-groups of the width its constant 0
 * makes, over one buffer of a float per instance whose descriptor is word 0 of constant buffer
 * 31. The inputs are quarters and the scales have few bits, so every product is exact and a
 * fused multiply-add rounds as the host does. */
struct ConstantIdsDispatch
{
	static constexpr uint64_t kData = 0x100001000ull;
	uint32_t groupSize, groups, rounds;
	float scale;

	static float Input(uint32_t i) { return 0.25f * static_cast<float>(i % 9) - 1.0f; }

	uint32_t Count() const { return groupSize * groups; }

	ROAD_COMPUTE_DISPATCH Dispatch() const
	{
		ROAD_COMPUTE_DISPATCH dispatch = OneBufferDispatch(groupSize, groups, kData, Count());
		for (uint32_t i = 0; i < Count(); i++)
		{
			dispatch.memory[kData + 4 * i] = ScaleDispatch::Bits(Input(i));
		}
		return dispatch;
	}

	std::map<uint64_t, uint32_t> Expected() const
	{
		std::map<uint64_t, uint32_t> memory = Dispatch().memory;
		for (uint32_t i = 0; i < Count(); i++)
		{
			float v = Input(i);
			for (uint32_t r = 0; r < 2 * rounds; r++)
			{
				v = v * scale + static_cast<float>(r);
			}
			memory[kData + 4 * i] = ScaleDispatch::Bits(v + static_cast<float>(groupSize));
		}
		return memory;
	}
};

/* constant_ids.comp with its constants' defaults (one instance a group, two rounds, scale 1.5)
 * and with the corpus's values (16 instances, three rounds, 2.5): the loop's count, the scale
 * and the work-group width the program adds each come from the constants it was compiled with. */
TEST_F(SpirvRoad, SpecializedShaderComputesWhatTheHostComputes)
{
	const CorpusModule *module = Find("constant_ids.comp");
	ASSERT_TRUE(module != nullptr);
	ConstantIdsDispatch defaults{1, 4, 2, 1.5f};
	RunComputeShader(module, defaults.Dispatch(), defaults.Expected(), defaults.groupSize);
	ConstantIdsDispatch specialized{16, 2, 3, 2.5f};
	RunComputeShader(module, specialized.Dispatch(), specialized.Expected(), specialized.groupSize, module->specialize);
}

/* What the driver of the road gives the subgroup shaders: two work-groups of 64 instances, so
 * two subgroups of 32 each, over one buffer of a word per instance whose descriptor is word 0 of
 * constant buffer 31. */
struct SubgroupDispatch
{
	static constexpr uint64_t kData = 0x100001000ull;
	static constexpr uint32_t kGroups = 2, kGroupSize = 64, kSubgroup = 32;

	static uint32_t Input(uint32_t i) { return (i * 7u + 3u) % 11u; }

	ROAD_COMPUTE_DISPATCH Dispatch() const
	{
		ROAD_COMPUTE_DISPATCH dispatch = OneBufferDispatch(kGroupSize, kGroups, kData, kGroups * kGroupSize);
		for (uint32_t i = 0; i < kGroups * kGroupSize; i++)
		{
			dispatch.memory[kData + 4 * i] = Input(i);
		}
		return dispatch;
	}

	/* The sum of a subgroup's words (from `first` on), how many are above 3, and the sum of those
	 * before the word of `lane` (without the first's when `skipFirst`). */
	struct Totals
	{
		uint32_t sum = 0, count = 0, before = 0;
	};
	static Totals Of(uint32_t first, uint32_t lane, bool skipFirst)
	{
		Totals totals;
		for (uint32_t k = 0; k < kSubgroup; k++)
		{
			uint32_t value = Input(first + k);
			totals.sum += value;
			totals.count += value > 3u ? 1 : 0;
			totals.before += k < lane && (k != 0 || !skipFirst) ? value : 0;
		}
		return totals;
	}

	/* The memory after the dispatch: each instance's word as `output` computes it from the
	 * inputs of its subgroup (from `first` on) and its lane in it. */
	template <typename Output>
	std::map<uint64_t, uint32_t> Expected(Output output) const
	{
		std::map<uint64_t, uint32_t> memory = Dispatch().memory;
		for (uint32_t first = 0; first < kGroups * kGroupSize; first += kSubgroup)
		{
			for (uint32_t lane = 0; lane < kSubgroup; lane++)
			{
				memory[kData + 4 * (first + lane)] = output(first, lane);
			}
		}
		return memory;
	}
};

/* subgroup_sum.comp: each subgroup sums its words, takes the words of its sixth and first
 * instances, counts its words above 3 (the ballot's last bit included) and sums the words before
 * each instance's, and every instance's output is what the host computes for its subgroup. */
TEST_F(SpirvRoad, SubgroupShaderComputesWhatTheHostComputes)
{
	SubgroupDispatch subgroups;
	auto output = [](uint32_t first, uint32_t lane)
	{
		SubgroupDispatch::Totals totals = SubgroupDispatch::Of(first, lane, false);
		return totals.sum + SubgroupDispatch::Input(first + 5) * 1000u + SubgroupDispatch::Input(first) * 10u +
		       totals.count * 100000u + totals.before * 10000000u;
	};
	RunComputeShader(Find("subgroup_sum.comp"), subgroups.Dispatch(), subgroups.Expected(output),
	                 SubgroupDispatch::kGroupSize);
}

/* images.comp over one work-group of 8 x 8: the road's descriptors of its three bindings at
 * words 0, 4 and 8 of constant buffer 31 (the texel buffer's and the storage image's image-state
 * words naming road images 0 and 1; the sampled image's texture and sampler state words 0 and 0,
 * naming the road's texture). The 6 x 5 field bounds the instances that work: each writes its
 * texel times the weight at its column plus the road's texture at (x, y) / 64, and the others
 * leave theirs. The products are exact, so a fused multiply-add rounds as the host does. */
TEST_F(SpirvRoad, ImageShaderComputesWhatTheHostComputes)
{
	ROAD_COMPUTE_DISPATCH dispatch;
	dispatch.uGroupSize = 64;
	dispatch.uGroupWidth = 8;
	ROAD_IMAGE weights, field;
	weights.eFormat = field.eFormat = RoadImageFormat::R32F;
	weights.uWidth = 8;
	weights.uCoords = 1;
	field.uWidth = 6;
	field.uHeight = 5;
	weights.uBase = 0x20000;
	field.uBase = 0x21000;
	dispatch.images = {weights, field};
	const uint64_t descriptors = static_cast<uint64_t>(31) << 32;
	dispatch.constants[descriptors] = RoadImageStateWord(0);
	dispatch.constants[descriptors | 4] = RoadImageStateWord(1);
	dispatch.constants[descriptors | 8] = 0;
	dispatch.constants[descriptors | 9] = 0;
	auto Weight = [](uint32_t x) { return 0.25f * static_cast<float>(x + 1); };
	auto Value = [](uint32_t x, uint32_t y) { return static_cast<float>(x) + 0.5f * static_cast<float>(y); };
	RoadImageFill(dispatch.images, &dispatch.memory,
	              [&](uint32_t image, uint32_t x, uint32_t y, uint32_t, uint32_t data[4])
	              {
					  data[0] = RoadImageBits(image == 0 ? Weight(x) : Value(x, y));
					  data[1] = data[2] = data[3] = 0;
				  });
	std::map<uint64_t, uint32_t> expected = dispatch.memory;
	for (uint32_t y = 0; y < field.uHeight; y++)
	{
		for (uint32_t x = 0; x < field.uWidth; x++)
		{
			float texel[4];
			SampleRoadTexture(true, static_cast<float>(x) / 64.0f, static_cast<float>(y) / 64.0f, texel);
			uint64_t address = 0;
			ASSERT_TRUE(RoadImageTexelAddress(field, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &address));
			expected[address] = RoadImageBits(Value(x, y) * Weight(x) + texel[0]);
		}
	}
	RunComputeShader(Find("images.comp"), dispatch, expected, 64);
}

/* subgroups.comp: every word is below 1000, so the vote holds everywhere and each subgroup's
 * elected instance (its first) writes its subgroup's sum, first word and count of words above 3,
 * its neighbour's word (lane 1, by the exclusive or of 1) and the subgroup's size; every other
 * instance writes the sum of the words before its own of the instances that took its branch
 * (all but the first) and its lane. Both ways must leave that: in the hardware code each
 * subgroup's turn votes in a branch, whose answers must not be run under each instance's own
 * test. */
TEST_F(SpirvRoad, VotesAndShufflesComputeWhatTheHostComputes)
{
	SubgroupDispatch subgroups;
	auto output = [](uint32_t first, uint32_t lane)
	{
		SubgroupDispatch::Totals totals = SubgroupDispatch::Of(first, lane, true);
		if (lane != 0)
		{
			return totals.before + lane;
		}
		return totals.sum + SubgroupDispatch::Input(first) + totals.count + SubgroupDispatch::Input(first + 1) +
		       SubgroupDispatch::kSubgroup;
	};
	RunComputeShader(Find("subgroups.comp"), subgroups.Dispatch(), subgroups.Expected(output),
	                 SubgroupDispatch::kGroupSize);
}

} // namespace
