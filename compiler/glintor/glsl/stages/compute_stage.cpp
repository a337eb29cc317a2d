/*
 * The compute translator's built-in lowering, run once after main. The
 * work-item built-ins are no hardware inputs: reading one calls a generated
 * ZUL:: function, whose body is written here from the two values the
 * hardware has (the work-group id and the local invocation id), the
 * declared work-group size and the subgroup size. Two driver built-ins the
 * compute stage lowering needs are anchored on the way.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/stages/builtin_access.h"
#include "glsl/stages/compute_stage.h"
#include "glsl/stages/stage_translators.h"
#include "target/qlu_intrinsics.h"
#include "target/zul_intrinsics.h"

namespace
{

/* A barrier of a work-group of more invocations than this needs the
 * driver's barrier coefficient. */
const uint32_t kLargestPlainBarrierGroup = 128;

// The function to write a body for, or null when the module lacks it or it already has one.
// Without the emptiness test a second body could be added to the first.
llvm::Function *GeneratedFunction(AST_Translator &translator, unsigned id)
{
	llvm::Function *function = translator.module.getFunction(GetZULIntrinsicName(translator.context, id));
	return function != nullptr && function->empty() ? function : nullptr;
}

llvm::Value *BuildVector3(PrecisionIRBuilder &builder, llvm::Value *const (&components)[3])
{
	llvm::Value *vector = llvm::UndefValue::get(llvm::FixedVectorType::get(builder.getInt32Ty(), 3));
	for (uint32_t c = 0; c < 3; c++)
	{
		vector = builder.CreateInsertElement(vector, components[c], builder.getInt32(c));
	}
	return vector;
}

// Writes the bodies of the work-item functions, one method per built-in. Each method returns early
// when the module has no use for its function or built-in, so all can be called for any compute
// shader. Bodies are built with the translator's own builder, which is why each one first saves
// the insertion point.
class ComputeBuiltins
{
  public:
	explicit ComputeBuiltins(ComputeTranslator &translator)
		: translator(translator), builder(translator.builder),
		  size(ComputeWorkGroupSize(translator.privateState->sLayout))
	{
	}

	void GlobalInvocationId();
	void LocalInvocationIndex();
	void LocalInvocationId();
	void WorkGroupId();
	void BarrierCoefficient();
	void SubgroupId();
	void NumSubgroups();

  private:
	bool LocalInvocationIndexBody(llvm::Function *function, llvm::Value *localId);
	void QueryVectorBody(unsigned function, QluIntrinsic intrinsic, bool localId);
	llvm::CallInst *WorkItemQuery(QluIntrinsic intrinsic, uint32_t component)
	{
		llvm::Function *query = GetQluIntrinsicDeclaration(translator.module, intrinsic, {});
		return builder.CreateCall(query, {builder.getInt32(component)});
	}
	void StartBody(llvm::Function *function) { builder.SetInsertPoint(builder.CreateBlock(function)); }

	ComputeTranslator &translator;
	PrecisionIRBuilder &builder;
	const std::array<uint32_t, 3> size;
};

// The global id is group id times group size plus local id, per component. With size (4, 2, 1),
// group (3, 1, 0) and local id (1, 1, 0) it is (3 * 4 + 1, 1 * 2 + 1, 0) = (13, 3, 0). Both source
// ids are declared here if the shader does not use them itself.
void ComputeBuiltins::GlobalInvocationId()
{
	llvm::Value *global = UsedBuiltin(translator, GLSL_BUILTIN_VAR_GLOBAL_INVOCATION_ID);
	if (global == nullptr)
	{
		return;
	}
	llvm::Value *localId = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_LOCAL_INVOCATION_ID);
	llvm::Value *groupId = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_WORK_GROUP_ID);
	if (llvm::Function *function = GeneratedFunction(translator, ZUL_ID_ComputeGlobalInvocationID))
	{
		// Returns the builder to its former place when the scope ends, on the failing path too.
		llvm::IRBuilderBase::InsertPointGuard guard(builder);
		StartBody(function);
		llvm::Value *w = groupId != nullptr ? ReadBuiltinInBody(builder, groupId) : nullptr;
		llvm::Value *l = localId != nullptr ? ReadBuiltinInBody(builder, localId) : nullptr;
		// After a failure the new block still gets a return, since a block without a terminator is
		// invalid IR.
		if (w == nullptr || l == nullptr || w->getType() != l->getType() || l->getType() != function->getReturnType())
		{
			translator.Fail();
			builder.CreateRet(llvm::UndefValue::get(function->getReturnType()));
			return;
		}
		llvm::Value *products[3];
		for (uint32_t c = 0; c < 3; c++)
		{
			// The size is asked for by a call, not written as a constant, because the stage
			// lowering may still change it to 8x8x1; its epilogue then folds the call.
			llvm::Value *groupSize = CallZULIntrinsic(builder, ZUL_ID_GetLocalWorkgroupSize, builder.getInt32Ty(),
			                                          {builder.getInt32(c)}, "", false);
			products[c] = builder.CreateMul(builder.CreateExtractElement(w, builder.getInt32(c)), groupSize);
		}
		builder.CreateRet(builder.CreateAdd(BuildVector3(builder, products), l));
	}
	llvm::Value *total = GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_WORKITEMS_TOTAL_SIZE, 0);
	if (total != nullptr)
	{
		/* The compute stage lowering finds this anchor again: it ties the
		 * dispatch size to the global id storage it may rewrite. */
		PrologueInsertScope scope(builder, false, STAGE_PROLOGUE_PRECEDENCE);
		// The order of the arguments is a contract: the stage lowering takes the total size from
		// argument 0 and the global id's storage from argument 1, and ignores an anchor with
		// another number of arguments.
		builder.CreateAnchorCall({total->getType(), global->getType()}, {total, global}, false, true);
	}
}

// Needs a function without a body and a non-null local id. On false the function already has a
// body, which returns an undefined value, and the caller has to count the failure.
bool ComputeBuiltins::LocalInvocationIndexBody(llvm::Function *function, llvm::Value *localId)
{
	llvm::IRBuilderBase::InsertPointGuard guard(builder);
	StartBody(function);
	llvm::Value *l = ReadBuiltinInBody(builder, localId);
	if (l == nullptr || !l->getType()->isVectorTy() || !function->getReturnType()->isIntegerTy(32))
	{
		builder.CreateRet(llvm::UndefValue::get(function->getReturnType()));
		return false;
	}
	// The index is x + y * width + z * width * height. In a 4x2x2 group, local id (1, 1, 1) gives
	// 1 + 4 + 8 = 13.
	llvm::Value *x = builder.CreateExtractElement(l, builder.getInt32(0));
	llvm::Value *y = builder.CreateExtractElement(l, builder.getInt32(1));
	llvm::Value *z = builder.CreateExtractElement(l, builder.getInt32(2));
	llvm::Value *planes = builder.CreateMul(z, builder.getInt32(size[0] * size[1]));
	llvm::Value *rows = builder.CreateAdd(planes, builder.CreateMul(y, builder.getInt32(size[0])));
	builder.CreateRet(builder.CreateAdd(x, rows));
	return true;
}

void ComputeBuiltins::LocalInvocationIndex()
{
	if (UsedBuiltin(translator, GLSL_BUILTIN_VAR_LOCAL_INVOCATION_INDEX) == nullptr)
	{
		return;
	}
	llvm::Value *localId = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_LOCAL_INVOCATION_ID);
	llvm::Function *function = GeneratedFunction(translator, ZUL_ID_ComputeLocalInvocationIndex);
	if (function != nullptr && (localId == nullptr || !LocalInvocationIndexBody(function, localId)))
	{
		translator.Fail();
	}
}

/* The body of a work-item vector query from its hardware query per
 * dimension. */
void ComputeBuiltins::QueryVectorBody(unsigned function, QluIntrinsic intrinsic, bool localId)
{
	llvm::Function *body = GeneratedFunction(translator, function);
	if (body == nullptr)
	{
		return;
	}
	translator.options->pipelineFlags |= GLSL_PIPELINE_EXPAND_BUILTINS;
	llvm::IRBuilderBase::InsertPointGuard guard(builder);
	StartBody(body);
	llvm::Value *components[3];
	for (uint32_t c = 0; c < 3; c++)
	{
		/* A dimension of size 1 has local id 0: no query. */
		if (localId && c != 0 && size[c] == 1)
		{
			// Holds for y and z only: x is queried even when its size is 1.
			components[c] = builder.getInt32(0);
			continue;
		}
		llvm::CallInst *query = WorkItemQuery(intrinsic, c);
		query->setTailCall(localId);
		components[c] = query;
	}
	builder.CreateRet(BuildVector3(builder, components));
}

void ComputeBuiltins::LocalInvocationId()
{
	QueryVectorBody(ZUL_ID_ComputeLocalInvocationID, QluIntrinsic::ugetlocalid, true);
}

void ComputeBuiltins::WorkGroupId()
{
	// The flag is false because a group id can be other than 0 in a dimension of size 1, so all
	// three are queried.
	QueryVectorBody(ZUL_ID_ComputeWorkGroupID, QluIntrinsic::ugetgroupid, false);
}

// Anchors the driver's coefficient for a barrier in a work-group of more than 128 invocations. The
// test compares product - 1 with 127: 128 gives 127 and returns, 129 gives 128 and goes on, and 0
// wraps to the largest value and goes on.
void ComputeBuiltins::BarrierCoefficient()
{
	/* A product of 0 wraps round and counts as large. */
	if (translator.result->barrierCount == 0 || size[0] * size[1] * size[2] - 1 <= kLargestPlainBarrierGroup - 1)
	{
		return;
	}
	if (llvm::Value *coefficient = GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_BARRIER_COEF_ID, 0))
	{
		AnchorInPrologue(translator, {coefficient});
	}
}

// The subgroup id is the local invocation index divided by the subgroup size: with a size of 32,
// index 37 lies in subgroup 1.
void ComputeBuiltins::SubgroupId()
{
	llvm::Function *function = GeneratedFunction(translator, ZUL_ID_GetSubgroupID);
	if (function == nullptr)
	{
		return;
	}
	// A shader may read the subgroup id without the index, so the index function is created here
	// when it is missing.
	llvm::FunctionCallee index =
		GetOrInsertZULIntrinsic(translator.module, ZUL_ID_ComputeLocalInvocationIndex,
	                            llvm::FunctionType::get(builder.getInt32Ty(), false), "", false);
	auto *indexFunction = llvm::dyn_cast_or_null<llvm::Function>(index.getCallee());
	llvm::Value *localId = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_LOCAL_INVOCATION_ID);
	// When LocalInvocationIndex has already written the index function, it is no longer empty and
	// is called as it is.
	if (indexFunction == nullptr || localId == nullptr ||
	    (indexFunction->empty() && !LocalInvocationIndexBody(indexFunction, localId)))
	{
		translator.Fail();
		return;
	}
	const uint32_t subgroupSize = translator.privateState->sPipeline.ui32SubgroupSize;
	llvm::IRBuilderBase::InsertPointGuard guard(builder);
	StartBody(function);
	/* Without a subgroup size from the target the work-group is taken as one
	 * subgroup: every invocation is in subgroup 0 (no division by 0). */
	if (subgroupSize == 0)
	{
		builder.CreateRet(builder.getInt32(0));
		return;
	}
	llvm::Value *localIndex = builder.CreateCall(index);
	builder.CreateRet(builder.CreateUDiv(localIndex, builder.getInt32(subgroupSize)));
}

void ComputeBuiltins::NumSubgroups()
{
	llvm::Function *function = GeneratedFunction(translator, ZUL_ID_GetNumSubGroups);
	if (function == nullptr)
	{
		return;
	}
	const uint32_t subgroupSize = translator.privateState->sPipeline.ui32SubgroupSize;
	const uint32_t invocations = size[0] * size[1] * size[2];
	llvm::IRBuilderBase::InsertPointGuard guard(builder);
	StartBody(function);
	// The division rounds up, so a partly filled last subgroup counts: 100 invocations in
	// subgroups of 32 give 131 / 32 = 4.
	builder.CreateRet(builder.getInt32(subgroupSize != 0 ? (invocations + subgroupSize - 1) / subgroupSize : 0));
}

} // namespace

// The stage lowering and the translator both take their size from here, so they start from the
// same numbers. An undeclared dimension counts as 1: a shader that declares only x as 64 gets (64,
// 1, 1). A declared 0 stays 0, so callers must cope with a product of 0.
std::array<uint32_t, 3> ComputeWorkGroupSize(const GLSLLayoutResults &layout)
{
	std::array<uint32_t, 3> size{};
	for (uint32_t i = 0; i < 3; i++)
	{
		size[i] = layout.aui8WorkGroupSizeDeclared[i] != 0 || layout.aui32WorkGroupSize[i] != 0
		              ? layout.aui32WorkGroupSize[i]
		              : 1u;
	}
	return size;
}

void ComputeTranslator::LowerStageBuiltins()
{
	ComputeBuiltins builtins(*this);
	// This and the next call may declare the local and group ids, so they run before the two that
	// write the bodies of those ids.
	builtins.GlobalInvocationId();
	builtins.LocalInvocationIndex();
	builtins.LocalInvocationId();
	builtins.WorkGroupId();
	builtins.BarrierCoefficient();
	builtins.SubgroupId();
	builtins.NumSubgroups();
}
