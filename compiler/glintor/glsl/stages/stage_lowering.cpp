/*
 * The shared part of the stage-lowering objects (stage_lowering.h): what
 * every stage keeps, its builder, and the sampler-id query.
 */
#include "glsl/stages/stage_lowering.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "glsl/irgen/translation_options.h"
#include "target/zul_intrinsics.h"

// Sets up the state shared by the stage-lowering objects and finds a sampler's id. The constructor
// copies the setup's pointers without taking ownership, and the builder waits for the first
// GetBuilder call. GetSamplerId prefers an id already present in the IR and emits a run-time query
// only when it finds none.
static const char *const STAGE_LOWERING_STEP_NAME = "Context_Update";
/* Element of a sampler value that holds its index. */
static const unsigned SAMPLER_INDEX_ELEMENT = 2;

// The options and followUpRequest pointers must not be null, as both are dereferenced here.
ShaderStageLowering::ShaderStageLowering(const StageLoweringSetup &setup, llvm::Module &module)
	: GLSLCompileStep(STAGE_LOWERING_STEP_NAME, setup.privateState, setup.symbolTable),
	  resourceTable(setup.resourceTable), result(setup.result), options(setup.options),
	  followUpRequest(setup.followUpRequest),
	  textureStateSpecialisation((setup.options->featureFlags & GLSL_FEATURE_TEXTURE_CALL) != 0),
	  versionGate(setup.versionGate)
{
	*followUpRequest = 0;
	InitAddressSpaceInfo(addressSpaceInfo, module);
}

ShaderStageLowering::~ShaderStageLowering() = default;

PrecisionIRBuilder &ShaderStageLowering::GetBuilder(llvm::Module &module)
{
	// Call this only when about to change the module, since the builder's existence is what
	// HasBuilder reports.
	if (!builder)
	{
		builder = std::make_unique<PrecisionIRBuilder>(module, *options);
	}
	return *builder;
}

llvm::Value *GetSamplerId(ShaderStageLowering &, llvm::Module &, PrecisionIRBuilder &builder, llvm::Value *samplerValue)
{
	llvm::Value *samplerId = nullptr;
	if (GetInsertedCallAtIndex2(samplerValue, samplerId) != nullptr)
	{
		return samplerId;
	}
	auto *type = llvm::dyn_cast<llvm::StructType>(samplerValue->getType());
	// Element 2 exists only from three elements up, so a two-element struct gives null.
	if (type == nullptr || type->getNumElements() <= SAMPLER_INDEX_ELEMENT)
	{
		return nullptr;
	}
	llvm::Value *index = builder.CreateExtractValue(samplerValue, {SAMPLER_INDEX_ELEMENT});
	return CallZULIntrinsic(builder, ZUL_ID_GetSamplerIDFromIndex, builder.getInt32Ty(), {index}, "", false);
}
