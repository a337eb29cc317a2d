/*
 * glslCompilerInitContextPass (init_context.h). All IR it writes goes
 * through the stage-lowering object's builder, so "the object made its
 * builder" is exactly "the module changed". A name in the caller's lists
 * that the shader does not declare is the caller's error: the module gets
 * "GLSL.HasCompilerError", one error is counted, and the function being
 * built still ends with a return so the module stays valid.
 */
#include "glsl/passes/init_context.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/image_formats.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "glsl/irgen/translation_options.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/stages/stage_lowering.h"
#include "glsl/version_gating.h"
#include "qlu.h"
#include "target/zul_intrinsics.h"

const char *const GLSL_COMPILER_ERROR_METADATA = "GLSL.HasCompilerError";

static const char *const FILTER_EMULATION_SUFFIX = ".FilterEmu.";
static const char *const BODY_BLOCK_NAME = "body";
static const llvm::StringRef IMAGE_FORMAT_PREFIX = "ZUL::GetImageFormat";
// Highest kind that run accepts; a larger one is counted as an internal error before any lowering
// object is made.
static const uint32_t LAST_SHADER_KIND = 5;
/* The address space whose stores count as writes to global memory. */
static const unsigned GLOBAL_MEMORY_ADDRESS_SPACE = 1;

namespace
{

// Holds the steps this pass does itself, around those of the stage lowering. It keeps references
// only, so the context, lowering and module must outlive it. Its settings are the compile's own
// pipeline settings, so a flag set here is seen by whoever reads them later.
class InitContextRun
{
  public:
	InitContextRun(const GLSLPassContext &context, ShaderStageLowering &lowering, llvm::Module &module)
		: context(context), state(*context.privateState), settings(context.privateState->sPipeline), lowering(lowering),
		  module(module)
	{
	}

	void EmulateFilters();
	void NoteGlobalStores();
	void BuildImageFormatBodies();

  private:
	/* The symbol id of the name, or 0 with the caller's error recorded. */
	uint32_t FindListedSymbol(const char *name);
	void RedirectSampling(llvm::CallInst &call, bool everySample);
	void BuildFilterEmulationQuery();
	/* False when a listed image is not declared (the body still returns). */
	bool BuildImageFormatBody(llvm::Function &function);

	const GLSLPassContext &context;
	GLSLCompilerPrivateState &state;
	GLSLPipelineSettings &settings;
	ShaderStageLowering &lowering;
	llvm::Module &module;
};

// A null name or a missing symbol table is treated like an undeclared name. Callers take 0 as
// failure and stop going through their list, so one bad name is recorded once per body being
// built.
uint32_t InitContextRun::FindListedSymbol(const char *name)
{
	uint32_t id = 0;
	GLSLSymbolTable *symbols = context.result->symbolTable;
	if (name != nullptr && symbols != nullptr && FindSymbolByName(symbols, name, &id, false) != nullptr)
	{
		return id;
	}
	module.getOrInsertNamedMetadata(GLSL_COMPILER_ERROR_METADATA);
	CountInternalError(&state);
	return 0;
}

// Sends one sampling call to a twin declaration named after the callee plus the suffix. With
// everySample the twin replaces the call outright. Otherwise both calls stay and a select picks
// between their results by sampler id: r = select(HasFilterEmulation(id), twin, original). Calls
// that are indirect, return nothing or have no arguments are left alone.
void InitContextRun::RedirectSampling(llvm::CallInst &call, bool everySample)
{
	llvm::Function *callee = call.getCalledFunction();
	if (callee == nullptr || call.getType()->isVoidTy() || call.arg_size() == 0)
	{
		return;
	}
	PrecisionIRBuilder &builder = lowering.GetBuilder(module);
	builder.SetInsertPoint(&call);
	llvm::Value *samplerId = nullptr;
	if (!everySample)
	{
		samplerId = GetSamplerId(lowering, module, builder, call.getArgOperand(0));
		// No id means no way to ask whether this sampler is emulated, so the original call stays
		// as it is. This is tested before the twin is declared, so no unused declaration is left
		// behind.
		if (samplerId == nullptr)
		{
			return;
		}
	}
	// Each redirected call makes its own declaration; when the name is already taken, LLVM adds a
	// number to keep it unique.
	llvm::Function *emulated =
		llvm::Function::Create(callee->getFunctionType(), callee->getLinkage(), callee->getAddressSpace(),
	                           callee->getName() + FILTER_EMULATION_SUFFIX, &module);
	emulated->setAttributes(callee->getAttributes());
	/* The copy keeps the call's flags, marks and debug location: the
	 * builder would stamp its own precision state on it. */
	auto *clone = llvm::cast<llvm::CallInst>(call.clone());
	clone->setCalledFunction(emulated);
	clone->insertBefore(&call);
	if (everySample)
	{
		call.replaceAllUsesWith(clone);
		// The name moves over before the erase, while the old call still exists to give it up.
		clone->takeName(&call);
		call.eraseFromParent();
		return;
	}
	llvm::Value *emulate =
		CallZULIntrinsic(builder, ZUL_ID_HasFilterEmulation, builder.getInt1Ty(), {samplerId}, "", false);
	// The select uses the original call's result, so it has to come after that call. A call is not
	// a block terminator, so a next instruction exists.
	builder.SetInsertPoint(call.getNextNode());
	llvm::Value *chosen = builder.CreateSelect(emulate, clone, &call);
	// The select is itself a user of the call. Replacing that use too would make the select its
	// own operand, which is invalid IR.
	call.replaceUsesWithIf(chosen, [chosen](llvm::Use &use) { return use.getUser() != chosen; });
}

// Gives the query that RedirectSampling calls its body: a chain of comparisons of the argument
// with each listed sampler's symbol id. Ids 7 and 9 give (id == 7) | (id == 9).
void InitContextRun::BuildFilterEmulationQuery()
{
	const std::string name = GetZULIntrinsicName(module.getContext(), ZUL_ID_HasFilterEmulation);
	llvm::Function *query = module.getFunction(name);
	// The query is missing when no call was redirected, and then there is nothing to answer. A
	// function that already has a body is not given a second one.
	if (query == nullptr || !query->isDeclaration() || query->arg_size() != 1)
	{
		return;
	}
	lowering.Request(GLSL_FOLLOW_UP_NEW_BODY);
	PrecisionIRBuilder &builder = lowering.GetBuilder(module);
	builder.SetInsertPoint(llvm::BasicBlock::Create(module.getContext(), BODY_BLOCK_NAME, query));
	llvm::Argument *samplerId = query->getArg(0);
	llvm::Value *emulated = nullptr;
	for (uint32_t i = 0; i < settings.ui32FilterEmulationSamplerCount; i++)
	{
		const uint32_t id = FindListedSymbol(settings.ppszFilterEmulationSamplers[i]);
		if (id == 0)
		{
			// The error is already recorded, so the value no longer matters; undef has the return
			// type, passes the check below and lets the block end with a return.
			emulated = llvm::UndefValue::get(query->getReturnType());
			break;
		}
		llvm::Value *equal = builder.CreateICmpEQ(samplerId, llvm::ConstantInt::get(samplerId->getType(), id));
		emulated = emulated != nullptr ? builder.CreateOr(emulated, equal) : equal;
	}
	// Covers an empty list and a return type other than the comparison's i1; both answer zero.
	if (emulated == nullptr || emulated->getType() != query->getReturnType())
	{
		emulated = llvm::Constant::getNullValue(query->getReturnType());
	}
	builder.CreateRet(emulated);
}

void InitContextRun::EmulateFilters()
{
	const bool everySample = settings.ui8EmulateEverySample != 0;
	if ((context.options->featureFlags & GLSL_FEATURE_TEXTURE_CALL) == 0 ||
	    (settings.ui32FilterEmulationSamplerCount == 0 && !everySample))
	{
		return;
	}
	// The calls are gathered before the first rewrite, since redirecting adds and erases calls and
	// would disturb a walk over the users.
	llvm::SmallVector<llvm::User *, 16> calls;
	CollectSampleIntrinsicCalls(module, calls);
	for (llvm::User *user : calls)
	{
		if (auto *call = llvm::dyn_cast<llvm::CallInst>(user))
		{
			RedirectSampling(*call, everySample);
		}
	}
	// With everySample no call asks the query, so it needs no body.
	if (!everySample)
	{
		BuildFilterEmulationQuery();
	}
}

void InitContextRun::NoteGlobalStores()
{
	for (llvm::GlobalVariable &global : module.globals())
	{
		if (global.getAddressSpace() == GLOBAL_MEMORY_ADDRESS_SPACE && FindStoreThroughAddressCasts(&global) != nullptr)
		{
			context.options->featureFlags |= GLSL_FEATURE_SIDE_EFFECTS;
			settings.ui8StoresToGlobalMemory = 1;
		}
	}
}

/* The format the descriptor already holds: element {0, 1} of the image
 * descriptor, or element 1 of an image part given alone. */
static llvm::Value *DescriptorFormat(PrecisionIRBuilder &builder, llvm::Value *descriptor, llvm::Type *resultType)
{
	static const unsigned IN_DESCRIPTOR[] = {0, 1};
	static const unsigned IN_IMAGE_PART[] = {1};
	llvm::Type *type = descriptor->getType();
	for (llvm::ArrayRef<unsigned> indices : {llvm::makeArrayRef(IN_DESCRIPTOR), llvm::makeArrayRef(IN_IMAGE_PART)})
	{
		// The type is tested first because getIndexedType works on aggregates. It gives null for a
		// path that does not exist, which cannot equal resultType, so the second path is tried and
		// then undef is used.
		if (type->isAggregateType() && llvm::ExtractValueInst::getIndexedType(type, indices) == resultType)
		{
			return builder.CreateExtractValue(descriptor, indices);
		}
	}
	return llvm::UndefValue::get(resultType);
}

// Builds a chain of selects that starts from the descriptor's own format and puts one listed image
// on top at a time. With images 4 and 6 listed, the result is select(id == 6, f6, select(id == 4,
// f4, descriptor format)). The last select wins, so of two entries for one image the later one
// counts.
bool InitContextRun::BuildImageFormatBody(llvm::Function &function)
{
	PrecisionIRBuilder &builder = lowering.GetBuilder(module);
	builder.SetInsertPoint(llvm::BasicBlock::Create(module.getContext(), BODY_BLOCK_NAME, &function));
	llvm::Type *resultType = function.getReturnType();
	llvm::Value *descriptor = function.getArg(0);
	llvm::Value *format = DescriptorFormat(builder, descriptor, resultType);
	llvm::Value *samplerId = GetSamplerId(lowering, module, builder, descriptor);
	bool known = true;
	// Without a sampler id, or with a result that is not an integer, no entry can be compared or
	// stored, so the loop is skipped and the descriptor's format is returned.
	for (uint32_t i = 0; samplerId != nullptr && resultType->isIntegerTy() && i < settings.ui32ImageFormatCount; i++)
	{
		const GLSLImageFormatEntry &entry = settings.psImageFormats[i];
		const uint32_t id = FindListedSymbol(entry.pszImageName);
		if (id == 0)
		{
			known = false;
			break;
		}
		const ImageFormat image = MapImageFormatQualifier(entry.ui32FormatQualifier);
		const uint32_t packed = QTSUniFlexPixToPackFormat(image.pixelFormat, static_cast<uint32_t>(image.numericClass));
		llvm::Value *equal = builder.CreateICmpEQ(samplerId, llvm::ConstantInt::get(samplerId->getType(), id));
		format = builder.CreateSelect(equal, llvm::ConstantInt::get(resultType, packed), format);
	}
	/* Even after the caller's error the block must end: the passes and the
	 * checks after this one read the whole module. */
	builder.CreateRet(known ? format : llvm::UndefValue::get(resultType));
	return known;
}

void InitContextRun::BuildImageFormatBodies()
{
	// Queries are collected first, so the walk over the module's functions is finished before any
	// body is built; building may declare further functions.
	llvm::SmallVector<llvm::Function *, 4> queries;
	for (llvm::Function &function : module)
	{
		if (function.getName().startswith(IMAGE_FORMAT_PREFIX) && function.isDeclaration() && function.arg_size() > 0)
		{
			queries.push_back(&function);
		}
	}
	for (llvm::Function *query : queries)
	{
		if (!BuildImageFormatBody(*query))
		{
			return;
		}
	}
	if (!queries.empty())
	{
		lowering.Request(GLSL_FOLLOW_UP_NEW_BODY);
	}
}

} // namespace

glslCompilerInitContextPass::glslCompilerInitContextPass(const GLSLPassContext &context, uint32_t *followUpRequest,
                                                         StageLoweringFactory factory, bool *lowered)
	: context(context), followUpRequest(followUpRequest), factory(std::move(factory)), lowered(lowered)
{
}

llvm::PreservedAnalyses glslCompilerInitContextPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	// Both outputs are reset before the early returns, so a caller reusing its variables cannot
	// read a previous run's answer. The lowered flag is optional, but followUpRequest must point
	// to something.
	if (lowered != nullptr)
	{
		*lowered = false;
	}
	*followUpRequest = 0;
	GLSLCompilerPrivateState *state = context.privateState;
	const uint32_t shaderKind = context.result->shaderKind;
	if (shaderKind > LAST_SHADER_KIND)
	{
		CountInternalError(state);
		return llvm::PreservedAnalyses::all();
	}
	StageLoweringSetup setup;
	setup.privateState = state;
	setup.symbolTable = context.result->symbolTable;
	const GLSLCompilerContext *compiler = state->psCompilerContext;
	// Without a compiler context there is no language or context version to check, and the gate
	// stays false.
	setup.versionGate =
		compiler != nullptr && IsVersionRowAvailableFor(compiler->eLanguage, state->sLanguage.ui32Version,
	                                                    compiler->ui32ContextVersion, GLSL_ROW_SEPARATE_GLOBAL_SCOPE);
	setup.resourceTable = context.resourceTable;
	setup.result = context.result;
	setup.options = context.options;
	setup.followUpRequest = followUpRequest;
	setup.shaderKind = shaderKind;
	// The caller's factory, when given, takes the place of the standard one. Either may return
	// null, which ends the pass with lowered still false.
	std::unique_ptr<ShaderStageLowering> lowering =
		factory ? factory(setup, module) : CreateShaderStageLowering(setup, module);
	if (!lowering)
	{
		return llvm::PreservedAnalyses::all();
	}

	InitContextRun run(context, *lowering, module);
	// The order matters at the end: global stores are looked for after LowerStage, so those the
	// lowering writes count too, and Finalize comes after the last body has been built with the
	// shared builder.
	run.EmulateFilters();
	lowering->Prepare(module);
	lowering->AnnotateOutputs(module);
	lowering->LowerStage(module);
	run.NoteGlobalStores();
	run.BuildImageFormatBodies();
	lowering->Finalize(module);
	if (lowered != nullptr)
	{
		*lowered = true;
	}
	if (!lowering->HasBuilder())
	{
		return llvm::PreservedAnalyses::all();
	}
	// This class adds blocks only to functions that were bare declarations, and its other edits
	// stay within a block, so the control flow analyses are kept and the rest are dropped.
	llvm::PreservedAnalyses preserved;
	preserved.preserveSet<llvm::CFGAnalyses>();
	return preserved;
}
