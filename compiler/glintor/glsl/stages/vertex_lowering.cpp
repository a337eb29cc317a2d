/*
 * The stage lowering of the vertex-like stages (vertex, geometry,
 * tessellation control and evaluation): the marks the Uniflex writer's
 * vertex-output handling reads, and the point size resolved from the
 * shader's own, the driver's and the transform-feedback copy at every
 * return or emitted vertex. Geometry shaders also check the constant
 * vertex indices of their inputs against the input primitive.
 */
#include <cmath>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/translation_options.h"
#include "glsl/stages/builtin_globals.h"
#include "glsl/stages/stage_lowering_classes.h"
#include "glsl/stages/stage_support.h"
#include "target/zul_intrinsics.h"

namespace
{

const char *const kReservedTemporaries = "Temporaries.reserved";
const char *const kPackedVertexOutput = "GLSL.PackedVertexOutput";
const char *const kReserveGLPosition = "GLSL.ReserveAllocateGLPosition";
/* Tessellation shaders keep this many temporaries for the back end. */
const char *const kTessellationReserved = "12";
/* A geometry shader writing more output components than this has no room
 * for a point size it does not write. */
const int64_t kGeometryPointSizeComponentLimit = 1024;
const int64_t kGeometryComponentsPerVertex = 5;

void AddMark(llvm::Module &module, const char *name)
{
	module.getOrInsertNamedMetadata(name);
}

void SetReservedTemporaries(llvm::Module &module, const std::string &text)
{
	llvm::NamedMDNode *node = module.getOrInsertNamedMetadata(kReservedTemporaries);
	node->clearOperands();
	node->addOperand(llvm::MDTuple::get(module.getContext(), {llvm::MDString::get(module.getContext(), text)}));
}

/* A global nothing reads any more goes; one still in use stays. */
void EraseIfUnused(llvm::GlobalVariable *global)
{
	if (global != nullptr && global->use_empty())
	{
		global->eraseFromParent();
	}
}

std::vector<llvm::ReturnInst *> EntryReturns(llvm::Function *entry)
{
	std::vector<llvm::ReturnInst *> returns;
	if (entry == nullptr)
	{
		return returns;
	}
	for (llvm::BasicBlock &block : *entry)
	{
		if (auto *ret = llvm::dyn_cast<llvm::ReturnInst>(block.getTerminator()))
		{
			returns.push_back(ret);
		}
	}
	return returns;
}

/* The point size at each return or emitted vertex, from the shader's
 * gl_PointSize, the driver's and its enable, and the transform-feedback
 * copy. */
class PointSizeResolver
{
  public:
	PointSizeResolver(VertexStageLowering &lowering, llvm::Module &module, uint32_t kind)
		: lowering(lowering), module(module), kind(kind), builder(lowering.GetBuilder(module))
	{
	}

	void At(llvm::Instruction *position);

  private:
	llvm::GlobalVariable *Global(uint32_t builtinId)
	{
		return FindBuiltinGlobal(module, *lowering.resourceTable, builtinId);
	}

	VertexStageLowering &lowering;
	llvm::Module &module;
	uint32_t kind;
	PrecisionIRBuilder &builder;
	bool first = true;
	bool written = false;
	bool removed = false;
};

void PointSizeResolver::At(llvm::Instruction *position)
{
	llvm::GlobalVariable *shader = Global(GLSL_BUILTIN_VAR_POINT_SIZE);
	if (removed || shader == nullptr)
	{
		return;
	}
	const GLSLStageSettings &stages = lowering.privateState->sStages;
	llvm::GlobalVariable *driver = Global(GLSL_BUILTIN_VAR_KVT_POINT_SIZE);
	if (first)
	{
		first = false;
		EraseAnchorCall(driver);
		written = !shader->use_empty();
		const bool manyVertices =
			kind == GLSL_SHADER_GEOMETRY &&
			int64_t{stages.i32GeometryMaxVertices} * kGeometryComponentsPerVertex > kGeometryPointSizeComponentLimit;
		if (!written && (stages.ui8PackedVertexOutput != 0 || manyVertices))
		{
			EraseIfUnused(shader);
			EraseIfUnused(driver);
			EraseIfUnused(Global(GLSL_BUILTIN_VAR_KVT_POINT_SIZE_ENABLE));
			EraseIfUnused(Global(GLSL_BUILTIN_VAR_TF_POINT_SIZE));
			removed = true;
			return;
		}
	}
	llvm::GlobalVariable *enable = Global(GLSL_BUILTIN_VAR_KVT_POINT_SIZE_ENABLE);
	llvm::GlobalVariable *feedback = Global(GLSL_BUILTIN_VAR_TF_POINT_SIZE);
	builder.SetInsertPoint(position);
	if (!written)
	{
		if (driver != nullptr)
		{
			builder.CreateStore(builder.CreateLoad(driver->getValueType(), driver), shader);
		}
		if (feedback != nullptr)
		{
			EraseIfUnused(enable);
			EraseIfUnused(feedback);
		}
		return;
	}
	if (stages.ui8DriverPointSize != 0 && enable != nullptr && driver != nullptr)
	{
		llvm::Value *on = builder.CreateLoad(enable->getValueType(), enable);
		llvm::Value *own = builder.CreateLoad(shader->getValueType(), shader);
		llvm::Value *given = builder.CreateLoad(driver->getValueType(), driver);
		builder.CreateStore(
			builder.CreateSelect(builder.CreateICmpNE(on, llvm::Constant::getNullValue(on->getType())), own, given),
			shader);
	}
	else
	{
		EraseIfUnused(enable);
	}
	if (lowering.privateState->sBuiltIns.ui8TransformFeedbackPointSize != 0 && feedback != nullptr)
	{
		builder.CreateStore(builder.CreateLoad(shader->getValueType(), shader), feedback);
	}
	else
	{
		EraseIfUnused(feedback);
	}
}

bool IsDesktop(const ShaderStageLowering &lowering)
{
	return lowering.privateState->psCompilerContext != nullptr &&
	       lowering.privateState->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP;
}

void LowerPointSize(VertexStageLowering &lowering, llvm::Module &module, uint32_t kind,
                    llvm::ArrayRef<llvm::ReturnInst *> returns)
{
	const GLSLStageSettings &stages = lowering.privateState->sStages;
	const bool tessellation = kind == GLSL_SHADER_TESSELLATION_CONTROL || kind == GLSL_SHADER_TESSELLATION_EVALUATION;
	if (tessellation && stages.ui8TessellationPointSize != 0 && stages.ui8PackedVertexOutput != 0)
	{
		llvm::GlobalVariable *size = FindBuiltinGlobal(module, *lowering.resourceTable, GLSL_BUILTIN_VAR_POINT_SIZE);
		auto *store =
			size != nullptr && size->hasOneUse() ? llvm::dyn_cast<llvm::StoreInst>(size->user_back()) : nullptr;
		auto *one = store != nullptr ? llvm::dyn_cast<llvm::ConstantFP>(store->getValueOperand()) : nullptr;
		if (one != nullptr && one->isExactlyValue(1.0))
		{
			store->eraseFromParent();
			size->eraseFromParent();
		}
	}
	if (IsDesktop(lowering) && (kind == GLSL_SHADER_VERTEX || kind == GLSL_SHADER_TESSELLATION_EVALUATION))
	{
		PointSizeResolver resolver(lowering, module, kind);
		for (llvm::ReturnInst *ret : returns)
		{
			resolver.At(ret);
		}
	}
}

void LowerVertexLikeStage(VertexStageLowering &lowering, llvm::Module &module, uint32_t kind)
{
	GLSLStageSettings &stages = lowering.privateState->sStages;
	if (kind == GLSL_SHADER_TESSELLATION_CONTROL || kind == GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		SetReservedTemporaries(module, kTessellationReserved);
		if (lowering.resourceTable->shaderKind == GLSL_SHADER_TESSELLATION_CONTROL)
		{
			return;
		}
		kind = GLSL_SHADER_VERTEX;
	}
	if (kind == GLSL_SHADER_VERTEX && stages.ui8PackedVertexOutput != 0)
	{
		stages.ui32ModuleFlags |= GLSL_MODULE_FLAG_PACKED_VERTEX_OUTPUT;
		AddMark(module, kPackedVertexOutput);
		return;
	}
	if (kind != GLSL_SHADER_VERTEX && kind != GLSL_SHADER_GEOMETRY)
	{
		return;
	}
	AddMark(module, kPackedVertexOutput);
	AddMark(module, kReserveGLPosition);
	if (kind != GLSL_SHADER_GEOMETRY || !IsDesktop(lowering))
	{
		return;
	}
	PointSizeResolver resolver(lowering, module, kind);
	for (unsigned id : {ZUL_ID_EmitVertex, ZUL_ID_EmitStreamVertex})
	{
		for (llvm::Function &function : module)
		{
			if (!function.getName().startswith(GetZULIntrinsicName(module.getContext(), id)))
			{
				continue;
			}
			std::vector<llvm::CallInst *> calls;
			for (llvm::User *user : function.users())
			{
				if (auto *call = llvm::dyn_cast<llvm::CallInst>(user))
				{
					calls.push_back(call);
				}
			}
			for (llvm::CallInst *call : calls)
			{
				resolver.At(call);
			}
		}
	}
}

} // namespace

void VertexStageLowering::LowerStage(llvm::Module &module)
{
	LowerVertexLikeStage(*this, module, GLSL_SHADER_VERTEX);
}

void GeometryTessStageLowering::LowerStage(llvm::Module &module)
{
	LowerVertexLikeStage(*this, module, shaderKind);
}

void GeometryTessStageLowering::Prepare(llvm::Module &module)
{
	if (shaderKind != GLSL_SHADER_GEOMETRY)
	{
		return;
	}
	const uint32_t vertices = privateState->sStages.ui32GeometryInputVertices;
	const std::string movvi = GetZULIntrinsicName(module.getContext(), ZUL_ID_MOVVI);
	for (llvm::Function &function : module)
	{
		if (!function.getName().startswith(movvi))
		{
			continue;
		}
		for (llvm::User *user : function.users())
		{
			auto *call = llvm::dyn_cast<llvm::CallInst>(user);
			auto *vertex = call != nullptr && call->arg_size() > 0
			                   ? llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(0))
			                   : nullptr;
			if (vertex != nullptr && vertex->getValue().isSignedIntN(32) && vertices != 0 &&
			    vertex->getSExtValue() >= static_cast<int64_t>(vertices))
			{
				Fail();
				return;
			}
		}
	}
}

void GeometryTessStageLowering::Finalize(llvm::Module &module)
{
	llvm::Function *entry = module.getFunction(options->entryFunction);
	const std::vector<llvm::ReturnInst *> returns = EntryReturns(entry);
	if (shaderKind == GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		const float infinity = INFINITY;
		InitialiseBuiltinOutput(*this, module, returns, GLSL_BUILTIN_VAR_POSITION, {-infinity, -infinity, 0.0F, 1.0F});
	}
	LowerPointSize(*this, module, shaderKind, returns);
}
