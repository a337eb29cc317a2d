/*
 * The OpenCL road: a corpus of OpenCL C programs (the .cl files of
 * kernels/road/) built through the exported entry points as an API driver
 * builds them. Each file says beside its source what the kernel records
 * must hold:
 *
 *   // OPTIONS: <build options>         (its -cl-std also drives clang's check)
 *   // FP64                             (built with double precision)
 *   // HEADER: <request name> <file>    (a header of the program)
 *   // LINK: <file>                     (compiled apart and linked in)
 *   // PART                             (only a part of another file's program)
 *   // STOPS: <text>                    (code generation stops; the log says this)
 *   // KERNEL: <name>                   (the kernels, in any order)
 *   // HW                               (the kernel compiles to hardware code)
 *   // ARG: <space> [qualifiers] <type> <name>    (the kernel's arguments, in order)
 *   // NO ARG METADATA                  (the kernel is the compiler's own: its argument
 *                                          records carry no names, types or access)
 *   // REQD: x y z / HINT: x y z        (work-group size attributes)
 *   // LOCAL_BYTES: n                   (local memory the kernel declares)
 *   // PRINTF: "<string>"               (its printf formats and %s strings, in order)
 *
 * Every file is first checked by clang-14's own OpenCL C syntax check, so a
 * fault in a fixture is not taken for one of ours. Each kernel is then
 * finalised: it either comes back with hardware code or stops where the
 * back end is not built yet, and the test prints which; a kernel marked HW
 * must come back with hardware code.
 */
#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>

#include "opencl/driver.h"
#include "opencl/tests/driver_fixture.h"
#include "road_compute_run.h"
#include "target/tests/debug_record_support.h"

namespace
{

using ocltest::Entry;
using ocltest::Request;

const char *const CORPUS[] = {
	"vector_double", "vector_arith", "reduction", "matmul_tiled", "atomics12",       "atomics20",    "images",
	"printf",        "math",         "workgroup", "subgroups",    "generic20",       "pipes",        "enqueue",
	"cl30",          "options",      "link_main", "debug",        "vector_double11", "private_half",
};

struct ExpectedArgument
{
	uint32_t space;
	uint32_t access;
	uint64_t qualifiers;
	std::string type;
	std::string name;
};

struct ExpectedKernel
{
	std::string name;
	std::vector<ExpectedArgument> arguments;
	uint32_t required[3] = {0, 0, 0};
	uint32_t hint[3] = {0, 0, 0};
	uint32_t localBytes = 0;
	std::vector<std::string> formats;
	bool hardware = false;
	bool described = true; /* clang's argument metadata names the arguments */
};

struct CorpusFile
{
	std::string name;
	std::string source;
	std::string options;
	bool fp64 = false;
	bool part = false;
	std::string stops;                                        /* what the log names where code generation stops */
	std::vector<std::pair<std::string, std::string>> headers; /* request name, text */
	std::vector<std::string> linked;
	std::vector<ExpectedKernel> kernels;

	std::string Std() const
	{
		const size_t at = options.find("-cl-std=");
		return at == std::string::npos ? "CL1.2" : options.substr(at + 8, 5);
	}
};

std::string RoadPath(const std::string &file)
{
	return std::string(KT4N_TEST_SOURCE_DIR) + "/opencl/tests/kernels/road/" + file;
}

std::string ReadText(const std::string &file)
{
	const std::vector<char> bytes = ocltest::ReadFile(RoadPath(file));
	return std::string(bytes.begin(), bytes.end());
}

uint32_t SpaceNumber(const std::string &word)
{
	const std::map<std::string, uint32_t> spaces = {
		{"private", 0}, {"global", 1}, {"constant", 2}, {"local", 3}, {"generic", 4}};
	const auto found = spaces.find(word);
	return found != spaces.end() ? found->second : 99;
}

ExpectedArgument ParseArgument(const std::string &text)
{
	std::istringstream words(text);
	std::vector<std::string> list;
	for (std::string word; words >> word;)
	{
		list.push_back(word);
	}
	ExpectedArgument argument = {};
	argument.access = KERNEL_ARGUMENT_ACCESS_NONE;
	if (list.size() < 3)
	{
		ADD_FAILURE() << "ARG needs a space, a type and a name: " << text;
		return argument;
	}
	argument.space = SpaceNumber(list.front());
	argument.name = list.back();
	argument.type = list[list.size() - 2];
	for (size_t i = 1; i + 2 < list.size(); ++i)
	{
		const std::string &word = list[i];
		if (word == "const")
			argument.qualifiers |= KERNEL_ARGUMENT_TYPE_CONST;
		else if (word == "volatile")
			argument.qualifiers |= KERNEL_ARGUMENT_TYPE_VOLATILE;
		else if (word == "restrict")
			argument.qualifiers |= KERNEL_ARGUMENT_TYPE_RESTRICT;
		else if (word == "pipe")
			argument.qualifiers |= KERNEL_ARGUMENT_TYPE_PIPE;
		else if (word == "read_only")
			argument.access = KERNEL_ARGUMENT_ACCESS_READ_ONLY;
		else if (word == "write_only")
			argument.access = KERNEL_ARGUMENT_ACCESS_WRITE_ONLY;
		else if (word == "read_write")
			argument.access = KERNEL_ARGUMENT_ACCESS_READ_WRITE;
		else
			ADD_FAILURE() << "unknown ARG word " << word;
	}
	return argument;
}

void ReadTriple(const std::string &text, uint32_t *triple)
{
	std::istringstream(text) >> triple[0] >> triple[1] >> triple[2];
}

CorpusFile ReadCorpusFile(const std::string &name)
{
	CorpusFile file;
	file.name = name;
	file.source = ReadText(name + ".cl");
	std::istringstream lines(file.source);
	for (std::string line; std::getline(lines, line);)
	{
		if (line.rfind("// ", 0) != 0)
		{
			continue;
		}
		const size_t colon = line.find(": ");
		const std::string key = line.substr(3, colon == std::string::npos ? std::string::npos : colon - 3);
		const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
		if (key == "OPTIONS")
			file.options = value;
		else if (key == "FP64")
			file.fp64 = true;
		else if (key == "PART")
			file.part = true;
		else if (key == "STOPS")
			file.stops = value;
		else if (key == "LINK")
			file.linked.push_back(value);
		else if (key == "HEADER")
		{
			const size_t blank = value.find(' ');
			file.headers.emplace_back(value.substr(0, blank), ReadText(value.substr(blank + 1)));
		}
		else if (key == "KERNEL")
			file.kernels.push_back({value, {}, {0, 0, 0}, {0, 0, 0}, 0, {}, false, true});
		else if (file.kernels.empty())
			continue;
		else if (key == "ARG")
			file.kernels.back().arguments.push_back(ParseArgument(value));
		else if (key == "HW")
			file.kernels.back().hardware = true;
		else if (key == "NO ARG METADATA")
			file.kernels.back().described = false;
		else if (key == "REQD")
			ReadTriple(value, file.kernels.back().required);
		else if (key == "HINT")
			ReadTriple(value, file.kernels.back().hint);
		else if (key == "LOCAL_BYTES")
			file.kernels.back().localBytes = static_cast<uint32_t>(std::stoul(value));
		else if (key == "PRINTF")
		{
			/* The format as written in C, its escapes turned into bytes. */
			std::string format;
			for (size_t i = 1; i + 1 < value.size(); ++i)
			{
				if (value[i] == '\\' && value[i + 1] == 'n')
				{
					format += '\n';
					++i;
				}
				else
				{
					format += value[i];
				}
			}
			file.kernels.back().formats.push_back(format);
		}
	}
	return file;
}

/* clang-14's check takes the file's macros, and its headers from the test
 * tree (a request header "include/x.h" is the tree's x.h). */
bool ClangAcceptsFile(const CorpusFile &file)
{
	std::string extra;
	std::istringstream words(file.options);
	for (std::string word; words >> word;)
	{
		if (word.rfind("-D", 0) == 0)
		{
			extra += " " + word;
		}
	}
	if (!file.headers.empty())
	{
		extra += " -I" + RoadPath("");
	}
	return ocltest::ClangAccepts(file.source, file.Std().c_str(), false, file.fp64, extra);
}

constexpr uint32_t kRoadSharedRegisters = 2048;

/* The request for one corpus file, with its headers; the header arrays
 * live as long as the request does. */
struct CorpusRequest
{
	Request request;
	std::vector<const char *> names, texts;
	std::vector<uint32_t> sizes;

	CorpusRequest(const CorpusFile &file, const std::string &options)
	{
		request.Source(file.source).Options(options);
		request.description = file.name + ".cl";
		request.request.diagnosticFlags = 0x80; /* keep the back end's messages */
		/* A driver gives its core's shared registers; the SPIR-V path's
		 * compute stage assumes as many. */
		request.request.defaultSharedRegs = kRoadSharedRegisters;
		request.request.flags2 = file.fp64 ? OCL_FLAGS2_FP64 : 0;
		for (const auto &header : file.headers)
		{
			names.push_back(header.first.c_str());
			texts.push_back(header.second.c_str());
			sizes.push_back(static_cast<uint32_t>(header.second.size()));
		}
		request.request.headerCount = static_cast<uint32_t>(names.size());
		request.request.headerNames = names.data();
		request.request.headerTexts = texts.data();
		request.request.headerSizes = sizes.data();
	}
};

const ComputeKernelRecord *FindKernel(const OCLProgram &program, const std::string &name)
{
	for (uint32_t i = 0; i < program.kernelCount; ++i)
	{
		if (program.kernels[i].pszName != nullptr && name == program.kernels[i].pszName)
		{
			return &program.kernels[i];
		}
	}
	return nullptr;
}

int32_t ExpectedKind(const std::string &type)
{
	if (type == "image2d_t")
		return KERNEL_ARGUMENT_KIND_IMAGE_2D;
	if (type == "sampler_t")
		return KERNEL_ARGUMENT_KIND_SAMPLER;
	if (type == "queue_t")
		return KERNEL_ARGUMENT_KIND_QUEUE;
	return KERNEL_ARGUMENT_KIND_OTHER;
}

void ExpectRecordMatches(const ComputeKernelRecord &record, const ExpectedKernel &expected)
{
	SCOPED_TRACE("kernel " + expected.name);
	ASSERT_EQ(record.ui32EntryCount, expected.arguments.size());
	const auto *arguments = static_cast<const KernelArgumentRecord *>(record.pvEntries);
	for (size_t i = 0; i < expected.arguments.size(); ++i)
	{
		const ExpectedArgument &want = expected.arguments[i];
		const KernelArgumentRecord &got = arguments[i];
		SCOPED_TRACE("argument " + want.name);
		EXPECT_STREQ(got.pszArgumentName, expected.described ? want.name.c_str() : nullptr);
		EXPECT_STREQ(got.pszTypeName, expected.described ? want.type.c_str() : nullptr);
		EXPECT_EQ(got.ui32AddressSpace, want.space);
		EXPECT_EQ(got.i32Kind, ExpectedKind(want.type));
		EXPECT_EQ(got.ui32AccessQualifier, expected.described ? want.access : 0u);
		EXPECT_EQ(got.ui64TypeQualifiers, want.qualifiers);
		const bool pointer = want.type.back() == '*' || (want.qualifiers & KERNEL_ARGUMENT_TYPE_PIPE) != 0;
		EXPECT_EQ(got.bIsPointer != 0, pointer);
		if (want.space == 3 && got.bUsed != 0)
		{
			/* A local buffer the host sizes at launch. */
			ASSERT_GT(record.ui32LocalMemoryCount, 0u);
			EXPECT_EQ(record.psLocalMemory[0].ui32SizeInWords, KERNEL_RECORD_NO_POSITION);
		}
	}
	for (int d = 0; d < 3; ++d)
	{
		EXPECT_EQ(record.aui32RequiredWorkGroupSize[d], expected.required[d]) << "required size " << d;
		EXPECT_EQ(record.aui32WorkGroupSizeHint[d], expected.hint[d]) << "size hint " << d;
	}
	/* The kernel's own local arrays: the blocks beside the driver-sized
	 * block 0 that are not the system's auxiliary ones. */
	uint64_t ownWords = 0;
	for (uint32_t i = 1; i < record.ui32LocalMemoryCount; ++i)
	{
		const LocalMemoryEntry &block = record.psLocalMemory[i];
		ownWords += block.ui32OffsetInWords == KERNEL_RECORD_NO_POSITION ? block.ui32SizeInWords : 0;
	}
	EXPECT_EQ(ownWords * 4, expected.localBytes);
	std::vector<std::string> formats;
	for (uint32_t i = 0; i < record.uMaskOrFormatCount.ui32FormatStringCount; ++i)
	{
		formats.push_back(record.uRegistersOrFormats.ppszFormatStrings[i]);
	}
	EXPECT_EQ(formats, expected.formats);
}

/* Every kernel of the built program against the file's expectations, then
 * finalised: hardware code, or the named place the back end stops. */
void CheckBuiltProgram(Request &build, const CorpusFile &file)
{
	SCOPED_TRACE(build.Trace());
	if (!file.stops.empty())
	{
		/* Code generation stops for a reason the log names. */
		EXPECT_EQ(build.result, 2);
		EXPECT_NE(build.Log().find(file.stops), std::string::npos);
		EXPECT_NE(build.Log().find("got no Uniflex program"), std::string::npos);
		std::printf("%s: the build stops at %s\n", file.name.c_str(), file.stops.c_str());
		/* The kernels that got a program still have the records the source
		 * gives them (a kernel without one has an empty record). */
		for (uint32_t i = 0; i < build.program.kernelCount; ++i)
		{
			const ComputeKernelRecord &record = build.program.kernels[i];
			if (record.pszName == nullptr)
				continue;
			const auto expected = std::find_if(file.kernels.begin(), file.kernels.end(),
			                                   [&](const ExpectedKernel &k) { return k.name == record.pszName; });
			ASSERT_NE(expected, file.kernels.end()) << "a record the file does not list: " << record.pszName;
			ExpectRecordMatches(record, *expected);
		}
		return;
	}
	ASSERT_EQ(build.result, 0);
	EXPECT_EQ(build.Kind(), "BEXE");
	ASSERT_NE(build.program.bitcode, nullptr);
	EXPECT_GT(build.program.bitcodeSize, 0u);
	ASSERT_EQ(build.program.kernelCount, file.kernels.size());
	for (const ExpectedKernel &expected : file.kernels)
	{
		const ComputeKernelRecord *record = FindKernel(build.program, expected.name);
		ASSERT_NE(record, nullptr) << "no kernel record for " << expected.name;
		ExpectRecordMatches(*record, expected);
	}
	for (uint32_t i = 0; i < build.program.kernelCount; ++i)
	{
		ComputeKernelRecord &kernel = build.program.kernels[i];
		const int finalised = OCLFinaliseKernel(&build.program, i);
		ASSERT_TRUE(finalised == 0 || finalised == 2) << finalised;
		const auto expected = std::find_if(file.kernels.begin(), file.kernels.end(),
		                                   [&](const ExpectedKernel &k) { return k.name == kernel.pszName; });
		if (expected != file.kernels.end() && expected->hardware)
		{
			EXPECT_EQ(finalised, 0) << kernel.pszName << " no longer compiles: "
									<< (kernel.pszKernelLog != nullptr ? kernel.pszKernelLog : "");
		}
		if (finalised == 0)
		{
			EXPECT_NE(kernel.uCompiledProgram.sHw.puMainCode, nullptr);
			std::printf("%s: %s: hardware code\n", file.name.c_str(), kernel.pszName);
			continue;
		}
		const std::string log = kernel.pszKernelLog != nullptr ? kernel.pszKernelLog : "";
		EXPECT_FALSE(log.empty()) << kernel.pszName << ": a failed finalisation must say why";
		const size_t first = log.find_first_not_of("\n");
		const std::string line = first == std::string::npos ? "" : log.substr(first, log.find('\n', first) - first);
		std::printf("%s: %s: stops at %s\n", file.name.c_str(), kernel.pszName, line.c_str());
	}
}

TEST(RoadOpenCL, CorpusPassesClangsOwnCheck)
{
	for (const char *name : CORPUS)
	{
		const CorpusFile file = ReadCorpusFile(name);
		EXPECT_TRUE(ClangAcceptsFile(file)) << name << ".cl";
		for (const std::string &linked : file.linked)
		{
			EXPECT_TRUE(ClangAcceptsFile(ReadCorpusFile(linked.substr(0, linked.size() - 3)))) << linked;
		}
	}
}

TEST(RoadOpenCL, EveryFileBuildsWithRecordsMatchingTheSource)
{
	for (const char *name : CORPUS)
	{
		const CorpusFile file = ReadCorpusFile(name);
		if (!file.linked.empty())
		{
			continue;
		}
		SCOPED_TRACE(file.name);
		ASSERT_FALSE(file.kernels.empty()) << "the file names no kernel";
		CorpusRequest build(file, file.options);
		build.request.Run(Entry::Build);
		CheckBuiltProgram(build.request, file);
	}
}

TEST(RoadOpenCL, TwoFilesCompiledAndLinked)
{
	const CorpusFile main = ReadCorpusFile("link_main");
	ASSERT_EQ(main.linked.size(), 1u);
	const CorpusFile helper = ReadCorpusFile(main.linked[0].substr(0, main.linked[0].size() - 3));
	ASSERT_TRUE(helper.part);
	CorpusRequest first(main, main.options), second(helper, helper.options);
	ASSERT_EQ(first.request.Run(Entry::Compile), 0) << first.request.Trace();
	ASSERT_EQ(second.request.Run(Entry::Compile), 0) << second.request.Trace();
	EXPECT_EQ(first.request.Kind(), "BOBJ");
	Request link;
	link.description = "link of link_main.cl and link_helper.cl";
	link.request.diagnosticFlags = 0x80;
	link.request.defaultSharedRegs = kRoadSharedRegisters;
	link.linked = {&first.request.program, &second.request.program};
	link.Run(Entry::Link);
	CheckBuiltProgram(link, main);
}

/* The options applications pass, each on the file that takes -D and -I. */
TEST(RoadOpenCL, OptionsApplicationsPass)
{
	const CorpusFile file = ReadCorpusFile("options");
	for (const char *extra : {"", "-cl-fast-relaxed-math", "-cl-mad-enable", "-cl-opt-disable", "-w", "-Werror",
	                          "-cl-finite-math-only -cl-denorms-are-zero"})
	{
		SCOPED_TRACE(extra);
		CorpusRequest build(file, file.options + " " + extra);
		build.request.Run(Entry::Build);
		CheckBuiltProgram(build.request, file);
	}
	/* -w quiets a warning, -Werror turns it into a failed build. */
	CorpusFile warned = file;
	warned.source = "#warning from the source\n" + file.source;
	CorpusRequest quiet(warned, file.options + " -w"), strict(warned, file.options + " -Werror");
	EXPECT_EQ(quiet.request.Run(Entry::Build), 0) << quiet.request.Trace();
	EXPECT_EQ(quiet.request.Log().find("from the source"), std::string::npos);
	EXPECT_EQ(strict.request.Run(Entry::Build), 3) << strict.request.Trace();
	EXPECT_NE(strict.request.Log().find("error: from the source"), std::string::npos);
}

/* Built with debug information (the driver's flag; -g itself is taken out
 * of the options), each kernel record carries its debug records: a list that
 * hangs together, with the kernel, its variables and where they live, and
 * the inlined calls; every instruction names a scope of the list. Without
 * the flag there is no list. */
TEST(RoadOpenCL, DebugInformationTravelsWithEachKernel)
{
	const CorpusFile file = ReadCorpusFile("debug");
	for (const char *extra : {"", "-cl-opt-disable"})
	{
		SCOPED_TRACE(extra);
		CorpusRequest build(file, file.options + " " + extra);
		build.request.request.flags0 = OCL_FLAGS0_DEBUG_INFO;
		ASSERT_EQ(build.request.Run(Entry::Build), 0) << build.request.Trace();
		const ComputeKernelRecord *kernel = FindKernel(build.request.program, "traced");
		ASSERT_NE(kernel, nullptr);
		ASSERT_NE(kernel->ppsDebugEntries, nullptr);
		const UNIFLEX_DIE *first = *kernel->ppsDebugEntries;
		const std::string records = PrintDebugRecords(first);
		EXPECT_EQ(CheckDebugRecords(first), "") << records;
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(DebugStringOf(first, 0x25), "traced") << records;
		const auto programs = FindDebugRecords(first, 0x2e, "traced");
		ASSERT_EQ(programs.size(), 1u) << records;
		EXPECT_NE(FindDebugAttribute(programs[0], 0x52), nullptr) << records;
		for (const char *name :
		     {"out", "tmp", "coeffs", "n", "acc", "arr", "second", "weight", "p", "m", "i", "weights"})
		{
			SCOPED_TRACE(name);
			auto variables = FindDebugRecords(first, 0x34, name);
			const auto parameters = FindDebugRecords(first, 0x05, name);
			variables.insert(variables.end(), parameters.begin(), parameters.end());
			ASSERT_FALSE(variables.empty()) << records;
			EXPECT_NE(FindDebugAttribute(variables[0], 0x49), nullptr) << records;
		}
		/* The kernel's array is in private memory, and scale is inlined at
		 * both calls. */
		const auto arr = FindDebugRecords(first, 0x34, "arr");
		const UNIFLEX_DIE_ATTR *where = FindDebugAttribute(arr[0], 0x02);
		ASSERT_NE(where, nullptr) << records;
		EXPECT_EQ(where->eForm, UNIFLEX_DIE_ATTR_FORM_MEMORY) << records;
		EXPECT_EQ(where->u.sIndexed.sBase.eType, UFREG_TYPE_INDEXABLETEMP) << records;
		const auto scale = FindDebugRecords(first, 0x2e, "scale");
		ASSERT_EQ(scale.size(), 1u) << records;
		uint32_t copies = 0;
		for (const UNIFLEX_DIE *copy : FindDebugRecords(first, 0x1d))
		{
			const UNIFLEX_DIE_ATTR *origin = FindDebugAttribute(copy, 0x31);
			copies += origin != nullptr && origin->u.uValue == scale[0]->uIndex ? 1 : 0;
		}
		EXPECT_EQ(copies, 2u) << records;
		/* A pointer into the array: its type is the pointer copy whose
		 * memory base is the array's object. */
		const auto second = FindDebugRecords(first, 0x34, "second");
		const UNIFLEX_DIE *pointer = FindDebugRecord(first, FindDebugAttribute(second[0], 0x49)->u.uValue);
		ASSERT_NE(pointer, nullptr);
		const UNIFLEX_DIE_ATTR *base = FindDebugAttribute(pointer, 0x2663);
		ASSERT_NE(base, nullptr) << records;
		EXPECT_EQ(base->u.sRegister.sRegister.eType, UFREG_TYPE_INDEXABLETEMP);
		EXPECT_EQ(base->u.sRegister.sRegister.uArrayTag, where->u.sIndexed.sBase.uArrayTag) << records;
		/* A pointer into program-scope constant data: its type is the
		 * constant pointer copy based on the data's own register. */
		const auto weight = FindDebugRecords(first, 0x34, "weight");
		const auto weights = FindDebugRecords(first, 0x34, "weights");
		const UNIFLEX_DIE *constant = FindDebugRecord(first, FindDebugAttribute(weight[0], 0x49)->u.uValue);
		ASSERT_NE(constant, nullptr);
		const UNIFLEX_DIE_ATTR *data = FindDebugAttribute(constant, 0x2663);
		const UNIFLEX_DIE_ATTR *held = FindDebugAttribute(weights[0], 0x02);
		ASSERT_TRUE(data != nullptr && held != nullptr) << records;
		EXPECT_EQ(data->u.sRegister.sRegister.uArrayTag, held->u.sRegister.sRegister.uArrayTag) << records;
		EXPECT_EQ(data->u.sRegister.sRegister.uNum, held->u.sRegister.sRegister.uNum) << records;
		EXPECT_EQ(FindDebugAttribute(constant, 0x33)->u.uValue, 2u) << records;
		uint32_t scoped = 0;
		EXPECT_EQ(CheckScopeIds(kernel->psProgram, first, scoped), "") << records;
		EXPECT_GT(scoped, 0u);
		/* The kernel reaches hardware code without debug information; with
		 * it, the back end also has to write its debug tables. */
		CorpusFile withTables = file;
		for (ExpectedKernel &expected : withTables.kernels)
		{
			expected.hardware = false;
		}
		CheckBuiltProgram(build.request, withTables);
	}
	CorpusRequest plain(file, file.options);
	ASSERT_EQ(plain.request.Run(Entry::Build), 0) << plain.request.Trace();
	ASSERT_EQ(plain.request.program.kernelCount, 1u);
	EXPECT_EQ(plain.request.program.kernels[0].ppsDebugEntries, nullptr);
}

/* A built program recompiled with what a dispatch knows of its sizes keeps
 * the kernel's record as the source says. */
TEST(RoadOpenCL, RecompiledWithDispatchSizes)
{
	const CorpusFile file = ReadCorpusFile("reduction");
	CorpusRequest build(file, file.options);
	ASSERT_EQ(build.request.Run(Entry::Build), 0) << build.request.Trace();
	OCLCompileRequest request = {};
	request.program = &build.request.program;
	request.diagnosticFlags = 0x80;
	request.defaultSharedRegs = kRoadSharedRegisters;
	OCLRecompileRequest sized = {};
	sized.kernelName = "reduce_sum";
	sized.workDim = 1;
	sized.localSize[0] = 64;
	sized.globalSize[0] = 4096;
	sized.localSize[1] = sized.localSize[2] = sized.globalSize[1] = sized.globalSize[2] = 1;
	sized.dimensionQueries = sized.globalSizes = 1;
	/* The recompilation writes new kernels and globals over the old ones,
	 * which the caller keeps and releases (its bitcode and log stay). */
	OCLProgram before = build.request.program;
	const int rebuilt = OCLRecompileKernel(&request, &sized);
	if (build.request.program.kernels != before.kernels)
	{
		before.bitcode = nullptr;
		before.log = nullptr;
		ReleaseOCLProgram(before);
	}
	ASSERT_TRUE(rebuilt == 0 || rebuilt == 2);
	/* The code is generated again, then kernel 0 finalised: a 2 from the
	 * back end leaves the regenerated record and the back end's message. */
	OCLProgram &program = build.request.program;
	ASSERT_EQ(program.kernelCount, 1u);
	ASSERT_NE(program.kernels[0].psProgram, nullptr) << "the code was not generated again";
	ExpectRecordMatches(program.kernels[0], file.kernels[0]);
	const char *log = program.kernels[0].pszKernelLog;
	EXPECT_TRUE(rebuilt == 0 || (log != nullptr && *log != '\0'));
	std::printf("reduction: the recompilation %s\n",
	            rebuilt == 0 ? "gives hardware code" : (std::string("stops at") + log).c_str());
}

/* What the back end compiled for the kernel being finalised, while it is still there: the
 * back end of finalisation with a look at its input and output. */
std::function<void(const UNIFLEX_INPUT_INST *, const UNIFLEX_STATIC_CONST_MAP *, const UNIFLEX_SA_OFFSETS *,
                   const UNIFLEX_HW *)>
	g_onCompiled;

uint32_t CompileAndLook(UNIFLEX_CONTEXT *context, const UNIFLEX_INPUT_INST *program,
                        const UNIFLEX_STATIC_CONST_MAP *constants, const UNIFLEX_SA_OFFSETS *request,
                        UNIFLEX_HW *compiled)
{
	const uint32_t status = QTSUniFlexCompileToHw(context, program, constants, request, compiled);
	if (status == UF_OK && g_onCompiled)
	{
		g_onCompiled(program, constants, request, compiled);
	}
	return status;
}

const KernelBackEnd LOOKING_BACK_END = {QTSUniFlexCreateContext, CompileAndLook, QTSUniFlexDestroyContext,
                                        QTSCleanupUniflexHw};

/* The kernel's first arguments, pointers, as a driver gives them: argument k in words 4k (the
 * low word) and 4k + 1 of constant buffer 0. */
void SetPointerArguments(std::initializer_list<uint64_t> pointers, ROAD_COMPUTE_DISPATCH *dispatch)
{
	uint32_t k = 0;
	for (uint64_t pointer : pointers)
	{
		dispatch->constants[4 * k] = static_cast<uint32_t>(pointer);
		dispatch->constants[4 * k + 1] = static_cast<uint32_t>(pointer >> 32);
		k++;
	}
}

/* vector_arith.cl's saxpy over fixed buffers, y = a x + y, as a driver gives a dispatch of two
 * work-groups of 16: kernel argument k in words 4k of constant buffer 0 (a pointer low word
 * first), the local size x in word 4 and the global offset x in word 16 of constant buffer 1
 * (the driver-provided values), the buffers above 4 GiB. */
struct SaxpyDispatch
{
	static constexpr uint64_t kX = 0x100001000ull, kY = 0x100003000ull;
	static constexpr uint32_t kGroups = 2, kGroupSize = 16;
	static constexpr float kA = 1.5f;

	static uint32_t Bits(float f)
	{
		uint32_t u;
		std::memcpy(&u, &f, 4);
		return u;
	}
	/* Quarters, so that a x + y rounds the same fused or not. */
	static float X(uint32_t i) { return 0.25f * static_cast<float>(i % 9) - 1.0f; }
	static float Y(uint32_t i) { return 2.0f - 0.5f * static_cast<float>(i % 5); }

	ROAD_COMPUTE_DISPATCH Dispatch() const
	{
		ROAD_COMPUTE_DISPATCH dispatch;
		dispatch.uGroupSize = kGroupSize;
		dispatch.uGroupCount = kGroups;
		SetPointerArguments({kX, kY}, &dispatch);
		dispatch.constants[8] = Bits(kA);
		dispatch.constants[static_cast<uint64_t>(1) << 32 | 4] = kGroupSize;
		dispatch.constants[static_cast<uint64_t>(1) << 32 | 16] = 0;
		for (uint32_t i = 0; i < kGroups * kGroupSize; i++)
		{
			dispatch.memory[kX + 4 * i] = Bits(X(i));
			dispatch.memory[kY + 4 * i] = Bits(Y(i));
		}
		return dispatch;
	}

	std::map<uint64_t, uint32_t> Expected() const
	{
		std::map<uint64_t, uint32_t> memory = Dispatch().memory;
		for (uint32_t i = 0; i < kGroups * kGroupSize; i++)
		{
			memory[kY + 4 * i] = Bits(kA * X(i) + Y(i));
		}
		return memory;
	}
};

/* Every register the compiled kernel loads from its argument buffer (buffer 0) has a kind-1
 * entry of its data-source table naming the argument and the word the register holds; the
 * arguments are laid out one register (four words) each, a pointer's words counted from its high
 * word. `expected` lists the (argument, word in memory order) pairs read. */
void ExpectArgumentWordsNamed(const ComputeKernelRecord &kernel,
                              const std::set<std::pair<uint32_t, uint32_t>> &expected)
{
	const UNIFLEX_HW &hw = kernel.uCompiledProgram.sHw;
	ASSERT_NE(hw.psConstantTables, nullptr);
	const UNIFLEX_CONSTANT_BUFFER_MAP &arguments = hw.psConstantTables[0].asBufferMap[0];
	const auto *table = static_cast<const OCLDataSourceEntry *>(kernel.pvSharedRegisterMap);
	ASSERT_NE(table, nullptr);
	const uint32_t fixed = kernel.ui32AllWorkItemIdsMarker;
	const auto *records = static_cast<const KernelArgumentRecord *>(kernel.pvEntries);
	std::set<std::pair<uint32_t, uint32_t>> read;
	for (uint32_t i = 0; i < arguments.uNumRegisterConstants; ++i)
	{
		const UNIFLEX_CONSTANT_MAP_ENTRY &entry = arguments.psRegisterConstants[i];
		const uint32_t argument = entry.uFirst / 4, word = entry.uFirst % 4;
		ASSERT_LT(argument, kernel.ui32EntryCount);
		ASSERT_LT(fixed + entry.uHalfword, kernel.ui32SharedRegisterMapCount);
		const OCLDataSourceEntry &source = table[fixed + entry.uHalfword];
		const uint32_t named = records[argument].bIsPointer != 0 && word <= 1 ? 1 - word : word;
		EXPECT_EQ(source.kind, 1u) << "word " << entry.uFirst;
		EXPECT_EQ(source.index, argument) << "word " << entry.uFirst;
		EXPECT_EQ(source.subIndex, named) << "word " << entry.uFirst;
		read.insert({argument, word});
	}
	EXPECT_EQ(read, expected);
}

/* A corpus kernel built and finalised (through a recording stand-in of the finalisation's back
 * end that calls the real one), then run over a dispatch as its Uniflex program and as its
 * hardware code with the back end's road runner: each leaves in memory what the host computes.
 * The driver loads the registers the run loaded from the kernel's data-source table: each argument
 * word the code reads (argumentWords) is named there by its argument and word. */
void ExpectKernelLeaves(const char *fileName, const char *kernelName, const ROAD_COMPUTE_DISPATCH &dispatch,
                        const std::map<uint64_t, uint32_t> &expected,
                        const std::set<std::pair<uint32_t, uint32_t>> &argumentWords)
{
	const CorpusFile file = ReadCorpusFile(fileName);
	CorpusRequest build(file, file.options);
	ASSERT_EQ(build.request.Run(Entry::Build), 0) << build.request.Trace();
	const ComputeKernelRecord *record = FindKernel(build.request.program, kernelName);
	ASSERT_NE(record, nullptr);
	const uint32_t index = static_cast<uint32_t>(record - build.request.program.kernels);
	bool ran = false;
	g_onCompiled = [&](const UNIFLEX_INPUT_INST *program, const UNIFLEX_STATIC_CONST_MAP *constants,
	                   const UNIFLEX_SA_OFFSETS *parameters, const UNIFLEX_HW *hw)
	{
		ran = true;
		/* The driver loads the values known at compile time too. */
		ROAD_COMPUTE_DISPATCH loaded = dispatch;
		if (constants != nullptr)
		{
			RoadLoadStaticConstants(*constants, &loaded);
		}
		ROAD_COMPUTE_RUN run = RunRoadComputeProgram(
			program, *parameters, RoadCodeWords(hw->puMainCode, hw->uMainCodeSize), RoadRegisterConstants(*hw), loaded,
			RoadCodeWords(hw->puSecondaryCode, hw->uSecondaryCodeSize));
		const std::string listing = "Uniflex program:\n" + UfProgramText(program);
		EXPECT_EQ(run.sUfSkip, "") << listing;
		EXPECT_EQ(run.sHwSkip, "") << listing;
		EXPECT_EQ(RoadMemoryDifferences(run.ufMemory, expected, false), "") << "(\"hw\" is the host's result)\n"
																			<< listing;
		EXPECT_EQ(RoadMemoryDifferences(run.hwMemory, expected, false), "")
			<< "(\"uniflex\" is the hardware code's result)\n"
			<< listing;
	};
	SetKernelBackEndForTesting(&LOOKING_BACK_END);
	const int finalised = OCLFinaliseKernel(&build.request.program, index);
	SetKernelBackEndForTesting(nullptr);
	g_onCompiled = nullptr;
	EXPECT_EQ(finalised, 0);
	EXPECT_TRUE(ran) << "the kernel did not compile to hardware code";
	ExpectArgumentWordsNamed(build.request.program.kernels[index], argumentWords);
}

/* The enqueued child reads its captured values from shared registers its table names, which
 * is where the parent writes them. */
TEST(RoadOpenCL, EnqueuedChildReadsItsArgumentsFromNamedSharedRegisters)
{
	const CorpusFile file = ReadCorpusFile("enqueue");
	CorpusRequest build(file, file.options);
	ASSERT_EQ(build.request.Run(Entry::Build), 0) << build.request.Trace();
	const ComputeKernelRecord *child = FindKernel(build.request.program, "::ZUL::EnqueuedKernel");
	ASSERT_NE(child, nullptr);
	ASSERT_NE(child->uCompiledProgram.sHw.puMainCode, nullptr) << "the parent's build compiles its child";
	ExpectArgumentWordsNamed(*child, {{0, 0}, {0, 1}, {1, 0}});
}

/* The child the parent enqueues, run as a driver runs it over the parent's range (four groups of
 * 16): its captured values, out and value, are the argument words the parent writes where the
 * child's table names them, words 0 and 1 (out, low word first) and word 4 (value) of constant
 * buffer 0; it leaves value * 2 at every work-item's element of out. */
TEST(RoadOpenCL, EnqueuedChildComputesWhatTheHostComputes)
{
	const uint64_t out = 0x100002000ull;
	const uint32_t value = 21, groups = 4, groupSize = 16;
	ROAD_COMPUTE_DISPATCH dispatch;
	dispatch.uGroupSize = groupSize;
	dispatch.uGroupCount = groups;
	SetPointerArguments({out}, &dispatch);
	dispatch.constants[4] = value;
	dispatch.constants[static_cast<uint64_t>(1) << 32 | 4] = groupSize;
	dispatch.constants[static_cast<uint64_t>(1) << 32 | 16] = 0;
	std::map<uint64_t, uint32_t> expected = dispatch.memory;
	for (uint32_t i = 0; i < groups * groupSize; i++)
	{
		expected[out + 4 * i] = value * 2;
	}
	ExpectKernelLeaves("enqueue", "::ZUL::EnqueuedKernel", dispatch, expected, {{0, 0}, {0, 1}, {1, 0}});
}

/* saxpy over its buffers leaves in y what the host computes. */
TEST(RoadOpenCL, SaxpyComputesWhatTheHostComputes)
{
	SaxpyDispatch saxpy;
	ExpectKernelLeaves("vector_arith", "saxpy", saxpy.Dispatch(), saxpy.Expected(),
	                   {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}});
}

/* reduction.cl's reduce_sum over two work-groups of 64 (its required size): each group sums its
 * inputs in its local scratch, halving the active work-items between barriers, and its first
 * work-item stores the sum at the group's index of partial. The arguments as for saxpy (in and
 * partial in words 0 and 4 of constant buffer 0, the local size x in word 4 and the global
 * offset x in word 16 of constant buffer 1); the inputs are small integers, so every order of
 * the additions gives the same sums. */
TEST(RoadOpenCL, ReductionComputesWhatTheHostComputes)
{
	const uint64_t in = 0x100001000ull, partial = 0x100004000ull;
	const uint32_t groups = 2, groupSize = 64;
	auto Input = [](uint32_t i) { return static_cast<float>(static_cast<int32_t>(i % 9) - 3); };
	ROAD_COMPUTE_DISPATCH dispatch;
	dispatch.uGroupSize = groupSize;
	dispatch.uGroupCount = groups;
	SetPointerArguments({in, partial}, &dispatch);
	dispatch.constants[static_cast<uint64_t>(1) << 32 | 4] = groupSize;
	dispatch.constants[static_cast<uint64_t>(1) << 32 | 16] = 0;
	std::map<uint64_t, uint32_t> expected;
	RoadGroupSums(in, partial, Input, &dispatch, &expected);
	ExpectKernelLeaves("reduction", "reduce_sum", dispatch, expected, {{0, 0}, {0, 1}, {1, 0}, {1, 1}});
}

/* matmul_tiled.cl's matmul of two 16 x 16 matrices in one work-group of 16 x 16: every work-item
 * copies its element of each into the local tiles, waits, and sums its row of one tile times
 * its column of the other. The arguments a, b, c and n in words 0, 4, 8 and 12 of constant
 * buffer 0, the local size in words 4 and 5 and the global offset in words 16 and 17 of
 * constant buffer 1; small integers, so the products and sums are exact. */
TEST(RoadOpenCL, TiledMatrixProductComputesWhatTheHostComputes)
{
	const uint64_t a = 0x100001000ull, b = 0x100002000ull, c = 0x100003000ull;
	const uint32_t n = 16;
	auto A = [](uint32_t i, uint32_t j) { return static_cast<float>(static_cast<int32_t>((i + 2 * j) % 5) - 2); };
	auto B = [](uint32_t i, uint32_t j) { return static_cast<float>(static_cast<int32_t>((i * j) % 3) - 1); };
	ROAD_COMPUTE_DISPATCH dispatch;
	dispatch.uGroupSize = n * n;
	dispatch.uGroupWidth = n;
	SetPointerArguments({a, b, c}, &dispatch);
	dispatch.constants[12] = n;
	dispatch.constants[static_cast<uint64_t>(1) << 32 | 4] = n;
	dispatch.constants[static_cast<uint64_t>(1) << 32 | 5] = n;
	for (uint32_t i = 0; i < n; i++)
	{
		for (uint32_t j = 0; j < n; j++)
		{
			dispatch.memory[a + 4 * (i * n + j)] = SaxpyDispatch::Bits(A(i, j));
			dispatch.memory[b + 4 * (i * n + j)] = SaxpyDispatch::Bits(B(i, j));
		}
	}
	std::map<uint64_t, uint32_t> expected = dispatch.memory;
	for (uint32_t i = 0; i < n; i++)
	{
		for (uint32_t j = 0; j < n; j++)
		{
			float sum = 0.0f;
			for (uint32_t k = 0; k < n; k++)
			{
				sum += A(i, k) * B(k, j);
			}
			expected[c + 4 * (i * n + j)] = SaxpyDispatch::Bits(sum);
		}
	}
	ExpectKernelLeaves("matmul_tiled", "matmul", dispatch, expected,
	                   {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}});
}

struct ErrorCase
{
	const char *name;
	Entry entry;
	const char *source; /* null: the bytes below */
	const char *options;
	bool nullOptions;
	int result;
	const char *logText; /* must occur in the log ("" for no check) */
};

const ErrorCase ERROR_CASES[] = {
	{"syntax error", Entry::Build, "__kernel void k(__global int *p) { *p = 1 }", "", false, 3,
     "error: expected ';' after expression"},
	{"type error", Entry::Build, "__kernel void k(__global int *p) { float4 v = p; *p = v.x; }", "", false, 3,
     "error: initializing '__private float4'"},
	{"undeclared identifier", Entry::Build, "__kernel void k(__global int *p) { *p = missing; }", "", false, 3,
     "error: use of undeclared identifier 'missing'"},
	{"kernel returns a value", Entry::Build, "__kernel int k(__global int *p) { return 1; }", "", false, 3,
     "error: kernel must have void return type"},
	{"file-writing option", Entry::Build, "__kernel void k(__global int *p) { *p = 1; }", "-o /tmp/owned.o", false, 6,
     "-o"},
	{"dependency-file option", Entry::Build, "__kernel void k(__global int *p) { *p = 1; }", "-MD -MF /tmp/owned.d",
     false, 6, "-MF"},
	{"file-reading option", Entry::Build, "__kernel void k(__global int *p) { *p = 1; }", "-include /etc/passwd", false,
     6, "-include"},
	{"plugin option", Entry::Build, "__kernel void k(__global int *p) { *p = 1; }", "-Xclang -load -Xclang /tmp/x.so",
     false, 6, "-Xclang"},
	{"unknown option", Entry::Build, "__kernel void k(__global int *p) { *p = 1; }", "-cl-std=CL4.0", false, 6,
     "-cl-std"},
	{"empty source", Entry::Build, "", "", false, 0, ""},
	{"null options", Entry::Build, "__kernel void k(__global int *p) { *p = 1; }", nullptr, true, 0, ""},
	{"corrupt SPIR", Entry::Compile, "BC\xc0\xde garbage that is no module", "-x spir", false, 7, ""},
	{"corrupt SPIR-V", Entry::Compile, "\x03\x02\x23\x07 and nothing after the magic", "-x spirv", false, 7, ""},
};

TEST(RoadOpenCL, ErrorTable)
{
	for (const ErrorCase &row : ERROR_CASES)
	{
		SCOPED_TRACE(row.name);
		Request request;
		request.Source(row.source).Options(row.options != nullptr ? row.options : "");
		request.nullOptions = row.nullOptions;
		request.Run(row.entry);
		EXPECT_EQ(request.result, row.result) << request.Trace();
		EXPECT_NE(request.Log().find(row.logText), std::string::npos) << request.Trace();
		if (row.result != 0)
		{
			EXPECT_EQ(request.program.bitcode, nullptr);
			EXPECT_EQ(request.program.kernelCount, 0u);
		}
	}
}

/* The writer numbers a fresh temporary for every value and never reuses one, so a long kernel
 * names temporaries past 65,536: 33,000 statements of straight-line arithmetic (two values
 * each) build and finalise. */
TEST(RoadOpenCL, AKernelOfMoreThan65536TemporariesFinalises)
{
	std::string text = "__kernel void k(__global float *p, float a)\n{\n\tfloat x = p[get_global_id(0)];\n";
	for (uint32_t i = 0; i < 33000; ++i)
	{
		text += "\tx = x * a + " + std::to_string(i % 97 + 1) + ".0f;\n";
	}
	text += "\tp[get_global_id(0)] = x;\n}\n";
	Request build;
	build.Source(text).Options("-cl-std=CL2.0");
	build.description = "33,000 statements x = x * a + c";
	build.request.diagnosticFlags = 0x80; /* keep the back end's messages */
	build.request.defaultSharedRegs = kRoadSharedRegisters;
	ASSERT_EQ(build.Run(Entry::Build), 0) << build.Trace();
	ASSERT_EQ(build.program.kernelCount, 1u);
	uint32_t highest = 0;
	for (const UNIFLEX_INPUT_INST *inst = build.program.kernels[0].psProgram; inst != nullptr; inst = inst->psNext)
	{
		highest = std::max(highest, inst->sDest.eType == UFREG_TYPE_TEMP ? inst->sDest.uNum : 0);
	}
	EXPECT_GT(highest, 65536u) << "the kernel no longer shows what it is for";
	EXPECT_EQ(OCLFinaliseKernel(&build.program, 0), 0);
	const char *log = build.program.kernels[0].pszKernelLog;
	EXPECT_EQ(log != nullptr ? std::string(log) : "", "");
}

/* A program without the kernel asked for: finalising or recompiling a
 * kernel it lacks fails with 2 and touches nothing. */
TEST(RoadOpenCL, MissingKernel)
{
	Request build;
	build.Source("__kernel void only(__global int *p) { *p = 1; }");
	ASSERT_EQ(build.Run(Entry::Build), 0) << build.Trace();
	ASSERT_EQ(build.program.kernelCount, 1u);
	EXPECT_EQ(OCLFinaliseKernel(&build.program, 1), 2);
	EXPECT_EQ(OCLFinaliseKernel(&build.program, UINT32_MAX), 2);
	OCLCompileRequest request = {};
	request.program = &build.program;
	OCLRecompileRequest recompile = {};
	recompile.kernelName = "absent";
	EXPECT_EQ(OCLRecompileKernel(&request, &recompile), 2);
	EXPECT_EQ(build.program.kernelCount, 1u);
	EXPECT_STREQ(build.program.kernels[0].pszName, "only");
}

} // namespace
