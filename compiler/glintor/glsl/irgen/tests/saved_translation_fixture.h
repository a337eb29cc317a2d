/*
 * Whole shaders compiled twice through the front end and the pipeline
 * driver: once from source, which saves the translation into the captured
 * intermediate, and again from that intermediate (or from one whose saved
 * block a test replaced), which restores it or translates again. The real
 * translation, save and restore run; the shared pipeline is left out and
 * the compile-context pipeline is replaced by a step that records what the
 * compile holds at that point: the printed module, the resource records,
 * the program information's variable records and the declared symbols.
 *
 * Shared by the saved-translation tests and the fuzz target of the reader,
 * so it uses no test framework.
 */
#ifndef GLINTOR_GLSL_IRGEN_TESTS_SAVED_TRANSLATION_FIXTURE_H
#define GLINTOR_GLSL_IRGEN_TESTS_SAVED_TRANSLATION_FIXTURE_H

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include "api/compiler_private_state.h"
#include "api/glsl_intermediate.h"
#include "glsl/diagnostics.h"
#include "glsl/driver/front_end.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/parse/parse_context.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/stages/stage_translators.h"

/* What one compile held when it reached the compile-context pipeline. */
struct SavedCompile
{
	bool reached = false;    /* the compile got to the context pipeline */
	bool restored = false;   /* from a saved translation */
	bool translated = false; /* from the tree */
	bool verified = false;   /* the module passed the verifier */
	std::string module;
	std::string records;
	uint32_t internalErrors = 0;
	std::string messages;
	std::vector<uint8_t> saved;             /* the block this compile saved; empty for none */
	std::vector<std::string> declaredNames; /* of the declared symbols, in order */
};

namespace saved_translation_fixture
{

inline SavedCompile *&Current()
{
	static SavedCompile *current = nullptr;
	return current;
}

/* Runs on the compile just before the translation is saved. */
inline std::function<void(GLSLCompileRun &)> &BeforeSave()
{
	static std::function<void(GLSLCompileRun &)> hook;
	return hook;
}

inline llvm::Value *TranslateAndNote(AST_Translator &translator, GLSLSyntaxNode *node)
{
	Current()->translated = true;
	return TranslateStatement(translator, node);
}

inline void NoSharedPipeline(GLSLCompileRun &)
{
}

inline bool SaveAfterHook(GLSLCompileRun &run, AST_Translator &translator)
{
	if (BeforeSave())
	{
		BeforeSave()(run);
	}
	return SaveTranslation(run, translator);
}

/* What a record's symbol is, the same in every compile of the shader. */
inline std::string SymbolText(const void *symbol)
{
	if (symbol == nullptr)
	{
		return "none";
	}
	const GLSLFullySpecifiedType &type = static_cast<const GLSLVariableSymbol *>(symbol)->sType;
	return std::to_string(type.eTypeSpecifier) + "/" + std::to_string(type.eStorageQualifier) + "/" +
	       std::to_string(type.ui32NamedTypeId) + "/" + std::to_string(type.ui32ArrayDimensionCount);
}

inline std::string DescribeRecords(GLSLCompileRun &run, AST_Translator &translator)
{
	std::ostringstream out;
	out << "featureFlags " << run.options.featureFlags << " barriers " << run.result->barrierCount << "\n";
	for (const DeclaredSymbolRecord &declared : translator.declaredSymbols)
	{
		out << "declared " << declared.symbolId << " builtin " << declared.builtinId << " fallback "
			<< declared.fallbackType << " override " << declared.overrideWord << "\n";
	}
	/* By key: a restore keeps them in that order. */
	std::map<uint32_t, const GLSLProgramVariableRecord *> byKey;
	for (const GLSLProgramVariableRecord *record = run.programInfo->variables.head; record != nullptr;
	     record = record->next)
	{
		byKey.emplace(record->key, record);
	}
	for (const auto &keyed : byKey)
	{
		const GLSLProgramVariableRecord *record = keyed.second;
		out << "variable " << record->key << " members " << record->memberCount << " words " << record->wordCount
			<< " triples " << record->tripleCount << " shared " << (record->secondMembers == record->members) << "\n";
		for (uint32_t i = 0; i < record->memberCount; i++)
		{
			const GLSLProgramMemberEntry &entry = record->members[i];
			out << "  member " << entry.typeSpecifier << " struct " << entry.structSymbolId << " linked "
				<< (entry.structRecord != nullptr ? entry.structRecord->key : 0) << "\n";
		}
	}
	for (const GLSLResourceTable::RecordMap *map : {&run.resourceTable->firstMap, &run.resourceTable->secondMap})
	{
		for (const auto &named : *map)
		{
			const GLSLResourceRecord &r = *named.second;
			/* The restored mark is the reader's own. */
			out << named.first << " id " << r.symbolId << " flags " << (r.flags & ~0x80u) << " owner " << r.ownerId
				<< " member " << r.memberNumber << "/" << r.memberOrdinal << " depth " << r.depth << " offset "
				<< r.offset << " components " << r.components << "/" << r.totalComponents << "/" << r.vectorComponents
				<< "/" << r.columnComponents << "/" << r.elementComponents << " array " << r.arrayLength
				<< " registers " << r.registerWord0 << "," << r.registerWord1 << "," << r.firstRegister << ","
				<< r.runningMemberIndex << "," << r.registerWord4 << "," << r.registerWord5 << "," << r.registerWord6
				<< " mask " << r.componentMask << " class " << r.registerClass << " symbol " << SymbolText(r.symbol)
				<< " link " << (r.parentEntry != nullptr) << " references " << r.references.size() << "\n";
		}
	}
	return out.str();
}

/* The module's text without what only the order of creation decides: the
 * module's name, the order of its top-level entries and the numbers of its
 * attribute groups (each declaration keeps its attributes as a comment). */
inline std::string CanonicalModule(const std::string &text)
{
	std::vector<std::string> chunks;
	std::istringstream in(text);
	std::string line;
	std::string chunk;
	while (std::getline(in, line))
	{
		if (line.rfind("; ModuleID", 0) == 0 || line.rfind("source_filename", 0) == 0 ||
		    line.rfind("attributes #", 0) == 0)
		{
			continue;
		}
		for (size_t at = line.find(" #"); at != std::string::npos; at = line.find(" #", at))
		{
			size_t end = at + 2;
			while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
			{
				end++;
			}
			if (end == at + 2)
			{
				at = end;
				continue;
			}
			line.erase(at, end - at);
		}
		if (line.empty())
		{
			if (!chunk.empty())
			{
				chunks.push_back(chunk);
			}
			chunk.clear();
			continue;
		}
		chunk += line + "\n";
	}
	if (!chunk.empty())
	{
		chunks.push_back(chunk);
	}
	std::sort(chunks.begin(), chunks.end());
	std::string out;
	for (const std::string &c : chunks)
	{
		out += c + "\n";
	}
	return out;
}

/* The stages whose translators still stop at a service that lands later
 * get one without that step: the fragment translator without the
 * pixel-local storage at the end of each function, and for the other
 * stages the stage-independent translator. */
class FragmentTranslatorWithoutLocalStorage final : public FragmentTranslator
{
  public:
	using FragmentTranslator::FragmentTranslator;
	void FinishFunctionBody() override {}
};

class PlainTranslator final : public StageTranslatorDefaults
{
  public:
	using StageTranslatorDefaults::StageTranslatorDefaults;
	void LowerStageBuiltins() override {}
};

inline std::unique_ptr<AST_Translator> CreateTranslator(GLSLCompilerPrivateState *state, GLSLParseContext *parse,
                                                        GLSLSymbolTable *symbols, GLSLCompileHolder *holder,
                                                        GLSLTranslationResult *result, uint8_t featureByte,
                                                        llvm::Module &module, TranslationOptions &options)
{
	switch (parse->eShaderStage)
	{
	case GLSL_SHADER_VERTEX:
		return CreateStageTranslator(state, parse, symbols, holder, result, featureByte, module, options);
	case GLSL_SHADER_FRAGMENT:
		options.featureFlags |= GLSL_FEATURE_FRAGMENT_STAGE;
		return std::make_unique<FragmentTranslatorWithoutLocalStorage>(state, parse, symbols, holder, result,
		                                                               featureByte, module, options);
	default:
		return std::make_unique<PlainTranslator>(state, parse, symbols, holder, result, featureByte, module, options);
	}
}

inline bool RecordAtContext(GLSLCompileRun &run, AST_Translator &translator)
{
	SavedCompile &compile = *Current();
	compile.reached = true;
	compile.restored = run.restoreApplied;
	compile.verified = !llvm::verifyModule(*run.module);
	llvm::raw_string_ostream out(compile.module);
	run.module->print(out, nullptr);
	out.flush();
	compile.records = DescribeRecords(run, translator);
	for (const DeclaredSymbolRecord &declared : translator.declaredSymbols)
	{
		const char *name = GetSymbolNameById(translator.symbolTable, declared.symbolId);
		compile.declaredNames.push_back(name != nullptr ? name : "?");
	}
	return true;
}

} // namespace saved_translation_fixture

class SavedTranslationFixture
{
  public:
	SavedTranslationFixture()
	{
		int32_t *limits = context.aiBuiltInLimits;
		limits[GLSL_LIMIT_MAX_DRAW_BUFFERS] = 4;
		limits[GLSL_LIMIT_MAX_CLIP_DISTANCES] = 8;
		limits[GLSL_LIMIT_MAX_VERTEX_ATTRIBS] = 16;
		limits[GLSL_LIMIT_MAX_TEXTURE_IMAGE_UNITS] = 16;
		limits[GLSL_LIMIT_MAX_VERTEX_TEXTURE_IMAGE_UNITS] = 16;
		limits[GLSL_LIMIT_MAX_COMBINED_TEXTURE_IMAGE_UNITS] = 32;
		limits[GLSL_LIMIT_MAX_UNIFORM_BUFFER_BINDINGS] = 8;
		limits[GLSL_LIMIT_MAX_SHADER_STORAGE_BUFFER_BINDINGS] = 8;
		limits[GLSL_LIMIT_MAX_PATCH_VERTICES] = 32;
		limits[GLSL_LIMIT_MAX_GEOMETRY_OUTPUT_VERTICES] = 256;
		limits[GLSL_LIMIT_MAX_GEOMETRY_TOTAL_OUTPUT_COMPONENTS] = 1024;
		limits[GLSL_LIMIT_MAX_TESS_GEN_LEVEL] = 64;
		limits[GLSL_LIMIT_MAX_GEOMETRY_SHADER_INVOCATIONS] = 32;
		for (uint32_t i = 0; i < 3; i++)
		{
			limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + i] = 1024;
			limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_COUNT + i] = 65535;
		}
		limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_INVOCATIONS] = 1024;
		GLSLBuiltInPrecisions &precisions = context.sBuiltInPrecisions;
		precisions.eVertexFloat = precisions.eVertexInt = precisions.eVertexSampler = GLSL_PRECISION_HIGH;
		precisions.eFragmentInt = precisions.eFragmentSampler = GLSL_PRECISION_MEDIUM;
		precisions.eAtomicUint = GLSL_PRECISION_HIGH;
		context.eLanguage = GLSL_LANGUAGE_ES;
		initialised = GLSLInitCompiler(&context) == 1;
		SetGLSLPipelineSteps(&Steps());
	}
	~SavedTranslationFixture()
	{
		SetGLSLPipelineSteps(nullptr);
		saved_translation_fixture::BeforeSave() = nullptr;
		GLSLFreeIntermediate(&intermediate);
		if (initialised)
		{
			GLSLShutDownCompiler(&context);
		}
	}
	SavedTranslationFixture(const SavedTranslationFixture &) = delete;
	SavedTranslationFixture &operator=(const SavedTranslationFixture &) = delete;

	/* From source; the captured intermediate is kept for recompiles. */
	SavedCompile Compile(const std::string &source, uint32_t stage)
	{
		this->source = source;
		this->stage = stage;
		GLSLFreeIntermediate(&intermediate);
		SavedCompile compile = Run(nullptr);
		intermediate = context.psPrivateState->sFrontEnd.psCaptured;
		context.psPrivateState->sFrontEnd.psCaptured = nullptr;
		if (intermediate != nullptr && intermediate->pui8Attached != nullptr)
		{
			compile.saved.assign(intermediate->pui8Attached,
			                     intermediate->pui8Attached + intermediate->ui32AttachedSize);
		}
		return compile;
	}

	/* From the kept intermediate with `block` as its saved translation. */
	SavedCompile Recompile(const uint8_t *block, size_t size)
	{
		if (intermediate == nullptr)
		{
			return SavedCompile();
		}
		GLSLIntermediate *copy = CopyGLSLIntermediate(intermediate);
		if (copy == nullptr)
		{
			return SavedCompile();
		}
		free(copy->pui8Attached);
		copy->pui8Attached = nullptr;
		copy->ui32AttachedSize = 0;
		if (size != 0)
		{
			copy->pui8Attached = static_cast<uint8_t *>(malloc(size));
			memcpy(copy->pui8Attached, block, size);
			copy->ui32AttachedSize = static_cast<uint32_t>(size);
		}
		SavedCompile compile = Run(copy);
		GLSLFreeIntermediate(&copy);
		return compile;
	}
	SavedCompile Recompile(const std::vector<uint8_t> &block) { return Recompile(block.data(), block.size()); }

	GLSLCompilerContext context{};
	bool initialised = false;
	GLSLIntermediate *intermediate = nullptr;

  private:
	static const GLSLPipelineSteps &Steps()
	{
		using namespace saved_translation_fixture;
		static const GLSLPipelineSteps steps = {
			.prepareFloatingPoint = PrepareFloatingPointSettings,
			.declareGlobal = DeclareGlobalVariable,
			.translateStatement = TranslateAndNote,
			.finaliseModule = FinaliseModule,
			.runShaderPipeline = NoSharedPipeline,
			.hasSavedTranslation = HasSavedTranslation,
			.saveTranslation = SaveAfterHook,
			.restoreTranslation = RestoreTranslation,
			.runCompileContextPipeline = RecordAtContext,
			.createTranslator = CreateTranslator,
		};
		return steps;
	}

	SavedCompile Run(const GLSLIntermediate *from)
	{
		SavedCompile compile;
		saved_translation_fixture::Current() = &compile;
		GLSLMessageList messages{};
		const char *text = source.c_str();
		const char *const *units[] = {&text};
		uint32_t counts[] = {1};
		GLSLShaderCompileInfo info{};
		info.psCompilerContext = &context;
		info.ui32UnitCount = 1;
		info.pui32StringCounts = counts;
		info.pppszStrings = units;
		info.eShaderKind = stage;
		info.bProgramChecks = 1;
		info.bIntermediateSupplied = from != nullptr;
		info.psIntermediate = from;
		GLSLTranslationResult *result = nullptr;
		uint32_t flags = 0;
		RunGLSLFrontEnd(&info, &result, &flags, &messages);
		if (result != nullptr)
		{
			DetachSymbolTable(context.psPrivateState->sSymbols.psSymbolTableList, result->symbolTable);
			DestroySymbolTable(result->symbolTable);
			DestroyCompileHolder(result->holder);
			free(result);
		}
		compile.internalErrors = messages.ui32InternalErrorCount;
		for (uint32_t i = 0; i < messages.ui32MessageCount; i++)
		{
			const GLSLMessage *message = GetRecordedMessage(&messages, i);
			if (message != nullptr && message->sText.pszText != nullptr)
			{
				compile.messages += message->sText.pszText;
			}
		}
		ReleaseMessageListTexts(&messages);
		saved_translation_fixture::Current() = nullptr;
		return compile;
	}

	std::string source;
	uint32_t stage = GLSL_SHADER_VERTEX;
};

#endif /* GLINTOR_GLSL_IRGEN_TESTS_SAVED_TRANSLATION_FIXTURE_H */
