/*
 * The BIL entry points. Everything they are handed comes from an API driver
 * and, through it, from an application: a null or empty argument, a stage
 * outside the table, words that end inside an instruction or an instruction
 * that claims 0 words all give the null (or 0) answer, never a crash.
 */
#include "bil_entry_points.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "bil_function.h"
#include "bil_local_client.h"
#include "bil_matcher.h"
#include "bil_module.h"
#include "bil_reader.h"
#include "bil_types.h"
#include "bil_variable.h"
#include "bil_writer.h"
#include "passes/compile_stack.h"
#include "target/writer/debug_entries.h"

namespace
{

const uint32_t s_stageModels[] = {
	BILModelVertex,
	BILModelTessellationControl,
	BILModelTessellationEvaluation,
	BILModelGeometry,
	BILModelFragment,
	BILModelGLCompute,
	5313, /* RayGenerationKHR */
	5314, /* IntersectionKHR */
	5315, /* AnyHitKHR */
	5316, /* ClosestHitKHR */
	5317, /* MissKHR */
	5318, /* CallableKHR */
};

uint32_t SwapWord(uint32_t w)
{
	return (w >> 24) | ((w >> 8) & 0xff00) | ((w << 8) & 0xff0000) | (w << 24);
}

/* The words in host byte order: the caller's own when they already are,
 * else a swapped copy; empty for a first word that is the magic number in
 * neither order. */
const uint32_t *HostOrderWords(const uint32_t *words, uint32_t count, std::vector<uint32_t> &copy)
{
	if (words == nullptr || count == 0)
	{
		return nullptr;
	}
	if (words[0] == BILSpirvMagic)
	{
		return words;
	}
	if (SwapWord(words[0]) != BILSpirvMagic)
	{
		return nullptr;
	}
	copy.resize(count);
	for (uint32_t i = 0; i < count; i++)
	{
		copy[i] = SwapWord(words[i]);
	}
	return copy.data();
}

/* Capabilities through annotations: everything before the declarations. */
bool IsPreambleOpcode(uint32_t opcode)
{
	return LayoutSection(opcode) <= BILSectionAnnotation;
}

/* The word count of the instruction at i; 0 when it is 0 or runs past the
 * words. */
uint32_t InstructionWords(const uint32_t *words, uint32_t count, uint32_t i)
{
	uint32_t n = words[i] >> 16;
	return n != 0 && n <= count - i ? n : 0;
}

/* Whether the entry point's name, from word `first` up to the end of its
 * instruction, is `name`; an unterminated name matches nothing. *after gets
 * the first word after the name. */
bool NameMatches(const uint32_t *words, uint32_t first, uint32_t end, const char *name, uint32_t *after)
{
	size_t length = std::strlen(name);
	for (uint32_t w = first; w < end; w++)
	{
		for (uint32_t b = 0; b < 4; b++)
		{
			char c = static_cast<char>((words[w] >> (8 * b)) & 0xff);
			size_t at = (w - first) * 4 + b;
			if (c == '\0')
			{
				*after = w + 1;
				return at == length;
			}
			if (at >= length || name[at] != c)
			{
				return false;
			}
		}
	}
	return false;
}

void FreeBlock(void *block)
{
	std::free(block);
}

/* The parse behind BILParseStreams, on the compile stack. */
BILProgram *ParseStreams(uint32_t count, const BILStreamDesc *streams, BILParseArgs *args)
try
{
	if (count == 0 || streams == nullptr || args == nullptr || args->allocate == nullptr)
	{
		return nullptr;
	}
	std::vector<BILStreamDesc> descriptors(streams, streams + count);
	for (const BILStreamDesc &descriptor : descriptors)
	{
		if (BILStageToExecutionModel(descriptor.stage) == BILNoExecutionModel || descriptor.words == nullptr)
		{
			return nullptr;
		}
	}
	uint32_t options = BILParseOptionsWord;
	BILLocalClient client(args, &options);
	return BILCompileStreams(&client, descriptors, args, &options);
}
catch (const std::exception &)
{
	/* The driver catches what a compile throws; this is only for
	 * memory running out outside it. */
	return nullptr;
}

} // namespace

uint32_t BILStageToExecutionModel(uint32_t stage)
{
	return stage < sizeof(s_stageModels) / sizeof(s_stageModels[0]) ? s_stageModels[stage] : BILNoExecutionModel;
}

BILEntryPoint *BILFindEntryPoint(const BILModule *module, const char *name, uint32_t executionModel)
{
	if (name == nullptr)
	{
		return module->entryPoints.size() == 1 ? module->entryPoints[0] : nullptr;
	}
	for (BILEntryPoint *entryPoint : module->entryPoints)
	{
		if (entryPoint->name == name && entryPoint->executionModel == executionModel)
		{
			return entryPoint;
		}
	}
	return nullptr;
}

uint32_t BILFindViewportIndexDecoration(const uint32_t *words, uint32_t wordCount, uint32_t start)
{
	for (uint32_t i = start; i < wordCount;)
	{
		uint32_t n = InstructionWords(words, wordCount, i);
		uint32_t opcode = words[i] & 0xffff;
		if (n == 0 || !IsPreambleOpcode(opcode))
		{
			return 0;
		}
		if (opcode == BILOpDecorate && n >= 4 && words[i + 2] == BILDecorationBuiltIn &&
		    words[i + 3] == static_cast<uint32_t>(BILBuiltInViewportIndex))
		{
			return i;
		}
		i += n;
	}
	return 0;
}

uint32_t FindNextViewportIndexDecoration(const uint32_t *words, uint32_t wordCount, uint32_t start)
{
	uint32_t n = start < wordCount ? InstructionWords(words, wordCount, start) : 0;
	return n == 0 ? 0 : BILFindViewportIndexDecoration(words, wordCount, start + n);
}

/* Whether a single entry point already lists every Input and Output
 * variable: narrowing it would change nothing. */
static bool InterfaceListsEveryInputAndOutput(const BILModule *module, const BILEntryPoint *entryPoint)
{
	if (module->entryPoints.size() != 1)
	{
		return false;
	}
	for (const BILVariable *variable : module->globalVariables)
	{
		if ((variable->storageClass == BILStorageInput || variable->storageClass == BILStorageOutput) &&
		    std::find(entryPoint->interface.begin(), entryPoint->interface.end(),
		              static_cast<const BILNode *>(variable)) == entryPoint->interface.end())
		{
			return false;
		}
	}
	return true;
}

BILModule *BILReadStreamForCompile(BILLocalClient *client, const BILStreamDesc &stream)
{
	std::unique_ptr<BILModule> module(new BILModule());
	module->client = client;
	if (stream.words == nullptr)
	{
		module->ReportError("SPIR-V stream: no words");
		return module.release();
	}
	if (!BILReadStream(module.get(), stream.words, stream.wordCount))
	{
		return module.release();
	}
	if (stream.entryPoint != nullptr)
	{
		BILEntryPoint *entryPoint =
			BILFindEntryPoint(module.get(), stream.entryPoint, BILStageToExecutionModel(stream.stage));
		if (entryPoint != nullptr && !InterfaceListsEveryInputAndOutput(module.get(), entryPoint))
		{
			module.reset(module->ExtractEntryPoint(entryPoint));
		}
	}
	if (stream.specialization != nullptr && stream.specialization->mapEntryCount > 0)
	{
		/* The client answers with this stream's values only while its own
		 * specialisation runs; the pass list's run finds none. */
		client->specialization = stream.specialization;
		specialiseConsts(module.get());
		client->specialization = nullptr;
	}
	return module.release();
}

extern "C"
{

	void BILInit(const uint16_t *setting)
	{
		if (setting != nullptr)
		{
			BILSetInitSetting(*setting);
		}
	}

	void BILDeInit(void)
	{
	}

	BILProgram *BILParseStreams(uint32_t count, const BILStreamDesc *streams, BILParseArgs *args)
	{
		return OnCompileStack<BILProgram *>([&] { return ParseStreams(count, streams, args); });
	}

	BILProgram *BILParseStream(const BILStreamDesc *stream, BILParseArgs *args)
	{
		return BILParseStreams(stream != nullptr ? 1 : 0, stream, args);
	}

	void BILDestroy(BILProgram *program)
	{
		if (program == nullptr)
		{
			return;
		}
		UNIFLEX_SA_OFFSETS &offsets = program->saOffsets;
		FreeBlock(program->program);
		program->program = nullptr;
		FreeBlock(const_cast<UNIFLEX_INDEXABLE_TEMP_SIZE *>(offsets.psIndexableTempArraySize));
		offsets.psIndexableTempArraySize = nullptr;
		FreeBlock(const_cast<UNIFLEX_LOCAL_MEMORY_REGION *>(offsets.asLocalMem));
		offsets.asLocalMem = nullptr;
		if (offsets.psInputDebugInfo != nullptr)
		{
			/* The list head is a cell holding the first entry; the entries
		 * are the writer's. */
			FreeUniflexDebugEntries(*offsets.psInputDebugInfo);
			FreeBlock(const_cast<UNIFLEX_DIE **>(offsets.psInputDebugInfo));
			offsets.psInputDebugInfo = nullptr;
		}
		if (program->attached != nullptr)
		{
			FreeBlock(program->attached->arrayA);
			FreeBlock(program->attached->arrayB);
			program->attached->arrayA = nullptr;
			program->attached->arrayB = nullptr;
		}
		FreeBlock(const_cast<uint32_t *>(program->staticConstants.puConstStaticFlags));
		FreeBlock(const_cast<uint32_t *>(program->staticConstants.puConstStaticValues));
		program->staticConstants.puConstStaticFlags = nullptr;
		program->staticConstants.puConstStaticValues = nullptr;
	}

	uint32_t BILEntryPointUsesViewportIndex(const BILStreamDesc *stream)
	{
		if (stream == nullptr || stream->entryPoint == nullptr || stream->wordCount <= BILSpirvHeaderWords)
		{
			return 0;
		}
		uint32_t model = BILStageToExecutionModel(stream->stage);
		std::vector<uint32_t> copy;
		const uint32_t *words = HostOrderWords(stream->words, stream->wordCount, copy);
		if (model == BILNoExecutionModel || words == nullptr)
		{
			return 0;
		}
		uint32_t count = stream->wordCount;
		for (uint32_t i = BILSpirvHeaderWords; i < count;)
		{
			uint32_t n = InstructionWords(words, count, i);
			if (n == 0)
			{
				return 0;
			}
			uint32_t opcode = words[i] & 0xffff;
			uint32_t interfaceStart;
			if (opcode == BILOpEntryPoint && n >= 4 && words[i + 1] == model &&
			    NameMatches(words, i + 3, i + n, stream->entryPoint, &interfaceStart))
			{
				uint32_t end = i + n;
				for (uint32_t d = FindNextViewportIndexDecoration(words, count, i); d != 0;
				     d = FindNextViewportIndexDecoration(words, count, d))
				{
					for (uint32_t k = interfaceStart; k < end; k++)
					{
						if (words[k] == words[d + 1])
						{
							return 1;
						}
					}
				}
				return 0;
			}
			if (opcode != BILOpCapability && opcode != BILOpExtension && opcode != BILOpExtInstImport &&
			    opcode != BILOpMemoryModel && opcode != BILOpEntryPoint)
			{
				return 0;
			}
			i += n;
		}
		return 0;
	}

	static uint32_t ExtractEntryPoint(BILExtractArgs *args)
	{
		if (args == nullptr)
		{
			return 0;
		}
		BILParseArgs parseArgs;
		std::memset(&parseArgs, 0, sizeof(parseArgs));
		parseArgs.allocate = args->allocate;
		parseArgs.userValue = args->userValue;
		parseArgs.passThroughA = args->passThroughA;
		parseArgs.passThroughB = args->passThroughB;
		uint32_t options = BILParseOptionsWord;
		BILLocalClient client(&parseArgs, &options);
		std::unique_ptr<BILModule> module(new BILModule());
		module->client = &client;
		if (args->words == nullptr || !BILReadStream(module.get(), args->words, args->wordCount))
		{
			return 0;
		}
		BILEntryPoint *entryPoint =
			BILFindEntryPoint(module.get(), args->entryPoint, BILStageToExecutionModel(args->stage));
		args->tessPrimitiveFound = 0;
		if (entryPoint != nullptr)
		{
			module.reset(module->ExtractEntryPoint(entryPoint));
			entryPoint = module->entryPoints.empty() ? nullptr : module->entryPoints[0];
			static const struct
			{
				uint32_t mode;
				uint32_t primitive;
			} s_primitives[] = {{BILModeQuads, 2}, {BILModeIsolines, 0}, {BILModeTriangles, 1}};
			for (const auto &row : s_primitives)
			{
				if (entryPoint != nullptr && entryPoint->FindExecutionMode(row.mode) != nullptr)
				{
					args->tessPrimitive = row.primitive;
					args->tessPrimitiveFound = 1;
					break;
				}
			}
		}
		args->outputWords = nullptr;
		args->outputWordCount = 0;
		if (args->noOutput)
		{
			return 1;
		}
		BILWriter writer(args->stripDebug != 0);
		writer.Write(*module);
		size_t bytes = writer.words.size() * sizeof(uint32_t);
		uint32_t *output =
			args->allocate != nullptr ? static_cast<uint32_t *>(args->allocate(args->userValue, bytes)) : nullptr;
		if (output == nullptr)
		{
			/* The words cannot be handed over: report a failed extraction
		 * rather than a module the caller did not get. */
			return 0;
		}
		std::memcpy(output, writer.words.data(), bytes);
		args->outputWords = output;
		args->outputWordCount = static_cast<uint32_t>(writer.words.size());
		return 1;
	}

	uint32_t BILExtractEntryPoint(BILExtractArgs *args)
	{
		/* A broken invariant the stream still reached, or memory running
		 * out, fails the extraction; nothing leaves through the C entry. */
		try
		{
			return OnCompileStack<uint32_t>([&] { return ExtractEntryPoint(args); });
		}
		catch (const std::exception &)
		{
			if (args != nullptr)
			{
				args->outputWords = nullptr;
				args->outputWordCount = 0;
			}
			return 0;
		}
	}

} // extern "C"
