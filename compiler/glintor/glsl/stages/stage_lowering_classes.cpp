/*
 * Creation of the stage-lowering objects, the default sampler-id query
 * body, and the slots of the vertex and fragment classes that only route
 * to their steps.
 */
#include "glsl/stages/stage_lowering_classes.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/sema/types.h"
#include "glsl/stages/fragment_lowering.h"
#include "passes/ir_rewrite.h"
#include "target/zul_intrinsics.h"

// Picks the lowering class for a shader kind and fills in the function that maps a sampler index
// back to its symbol id. The base class builds that body as a chain of selects over the module's
// sampler and image globals; the fragment class first builds its texture-state bodies, then runs
// the base version. The Prepare and LowerStage slots read the private state's settings to decide
// which analysis or rewrite functions run.
static const char *const BODY_BLOCK_NAME = "body";
/* Resource records of this flag take no part in the sampler-id query. */
static const uint32_t RECORD_FLAG_NOT_A_SAMPLER = 0x10;
static const uint32_t FIRST_OPAQUE_TYPE = 40; /* sampler1D */
static const uint32_t LAST_SAMPLER_TYPE = 84;
static const uint32_t FIRST_IMAGE_TYPE = 86;
static const uint32_t LAST_IMAGE_TYPE = 118;
static const char *const SAMPLE_RATE_METADATA = "Fragment.Iteration.SampleRate";

std::unique_ptr<ShaderStageLowering> CreateShaderStageLowering(const StageLoweringSetup &setup, llvm::Module &module)
{
	switch (setup.shaderKind)
	{
	case GLSL_SHADER_VERTEX:
		return std::make_unique<VertexStageLowering>(setup, module);
	case GLSL_SHADER_FRAGMENT:
		return std::make_unique<FragmentStageLowering>(setup, module);
	case GLSL_SHADER_COMPUTE:
		return std::make_unique<ComputeStageLowering>(setup, module);
	case GLSL_SHADER_GEOMETRY:
	case GLSL_SHADER_TESSELLATION_CONTROL:
	case GLSL_SHADER_TESSELLATION_EVALUATION:
		return std::make_unique<GeometryTessStageLowering>(setup, module);
	default:
		CountInternalError(setup.privateState);
		return nullptr;
	}
}

static bool IsSamplerOrImage(const GLSLResourceRecord &record)
{
	const auto *symbol = static_cast<const GLSLVariableSymbol *>(record.symbol);
	if (symbol == nullptr || symbol->eKind != GLSL_SYMBOL_VARIABLE)
	{
		return false;
	}
	const uint32_t type = symbol->sType.eTypeSpecifier;
	// Both ranges include their ends: 40 to 84 and 86 to 118. Type 85 lies between them and is
	// refused.
	return (type >= FIRST_OPAQUE_TYPE && type <= LAST_SAMPLER_TYPE) ||
	       (type >= FIRST_IMAGE_TYPE && type <= LAST_IMAGE_TYPE);
}

void ShaderStageLowering::BuildSamplerIDFunction(llvm::Module &module)
{
	llvm::Function *query = module.getFunction(GetZULIntrinsicName(module.getContext(), ZUL_ID_GetSamplerIDFromIndex));
	// A query that already has a body is left alone, so a second run adds nothing. The argument
	// count is checked because getArg(0) below relies on it.
	if (query == nullptr || !query->isDeclaration() || query->arg_size() != 1)
	{
		return;
	}
	// Fetched only after the early return, because making the builder marks the module as changed.
	PrecisionIRBuilder &builder = GetBuilder(module);
	builder.SetInsertPoint(llvm::BasicBlock::Create(module.getContext(), BODY_BLOCK_NAME, query));
	llvm::Value *index = query->getArg(0);
	// Seed of the select chain, and so the result for an index that matches no sampler.
	llvm::Value *result = llvm::UndefValue::get(query->getReturnType());
	// Looked up once, before the loop can declare it. If it is absent here, each call in the loop
	// uses the two-argument form, even after the first one has added a declaration.
	const llvm::Function *indexQuery =
		module.getFunction(GetZULIntrinsicName(module.getContext(), ZUL_ID_GetSamplerIndex));
	for (llvm::GlobalVariable &global : module.globals())
	{
		if (global.use_empty() || global.hasPrivateLinkage())
		{
			continue;
		}
		const GLSLResourceRecord *record =
			FindResourceRecord(*resourceTable, StripInternalNamePrefix(global.getName()));
		if (record == nullptr || (record->flags & RECORD_FLAG_NOT_A_SAMPLER) != 0 || !IsSamplerOrImage(*record))
		{
			continue;
		}
		llvm::SmallVector<llvm::Value *, 3> arguments{&global, builder.getInt32(0)};
		if (indexQuery != nullptr && indexQuery->arg_size() == 3)
		{
			/* The module finaliser's form of the query also names the
			 * sampler: one declaration, called with its own arity. */
			arguments.push_back(builder.getInt32(record->symbolId));
		}
		llvm::Value *samplerIndex =
			CallZULIntrinsic(builder, ZUL_ID_GetSamplerIndex, builder.getInt32Ty(), arguments, "", false);
		// An integer compare needs operands of one type, so a global whose index type differs from
		// the parameter's is left out of the chain.
		if (samplerIndex == nullptr || samplerIndex->getType() != index->getType())
		{
			continue;
		}
		llvm::Value *equal = builder.CreateICmpEQ(samplerIndex, index);
		// Each select wraps the previous result. Symbol ids 7 then 9 give: 9 if the second index
		// matches, else 7 if the first does, else undef. If two globals share an index, the later
		// one wins.
		result = builder.CreateSelect(equal, llvm::ConstantInt::get(query->getReturnType(), record->symbolId), result);
	}
	builder.CreateRet(result);
	Request(GLSL_FOLLOW_UP_NEW_BODY);
}

void VertexStageLowering::Prepare(llvm::Module &module)
{
	if (privateState->sPipeline.ui8SamplerIndexPropagation != 0)
	{
		AnalyseVertexVaryings(*this, module);
	}
}

void FragmentStageLowering::BuildSamplerIDFunction(llvm::Module &module)
{
	// The base version below runs whether or not bodies were built here. Both may request the same
	// follow-up bits, which is harmless because Request ORs them in.
	if (BuildTextureStateBodies(*this, module))
	{
		Request(GLSL_FOLLOW_UP_NEW_BODY);
	}
	ShaderStageLowering::BuildSamplerIDFunction(module);
}

void FragmentStageLowering::Prepare(llvm::Module &module)
{
	// Index propagation takes precedence: when it is on, SpecialiseTextureSamples does not run,
	// even with textureStateSpecialisation set.
	if (privateState->sPipeline.ui8SamplerIndexPropagation != 0)
	{
		AnalyseTextureCoordinates(*this, module);
	}
	else if (textureStateSpecialisation)
	{
		SpecialiseTextureSamples(*this, module);
	}
	const GLSLStageSettings &settings = privateState->sStages;
	llvm::Function *entry = module.getFunction(options->entryFunction);
	// The metadata needs both per-sample settings to be nonzero and the entry function to exist in
	// the module; getFunction gives null for an unknown name.
	if (settings.ui8PerSampleIteration != 0 && settings.ui32PerSampleValue != 0 && entry != nullptr)
	{
		llvm::LLVMContext &context = module.getContext();
		entry->setMetadata(SAMPLE_RATE_METADATA, llvm::MDNode::get(context, {llvm::MDString::get(context, "enabled")}));
	}
}

void FragmentStageLowering::LowerStage(llvm::Module &module)
{
	// Substitutions come first, so FragCoordLowering works on the module they leave behind; it
	// runs even when the count is zero.
	if (privateState->sStages.ui32SubstitutionCount != 0)
	{
		ApplyInputSubstitutions(*this, module);
	}
	FragCoordLowering(*this, module);
}
