/*
 * The vertex translator's built-ins after main: the hardware-facing
 * "gl_KVT" variables that the driver fills or reads are connected to the
 * GLSL built-ins the shader uses (multiview instance and view, a position
 * that always exists, point size, user clip planes, the primitive id that
 * later stages read). The point-size and clip-plane steps are shared with
 * the geometry path, which runs them at its emitted vertices.
 */
#include "glsl/stages/vertex_stage.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/stages/builtin_access.h"
#include "glsl/stages/builtin_globals.h"
#include "glsl/stages/operation_intrinsics.h"
#include "glsl/stages/stage_translators.h"

/* The largest point size the hardware draws. */
static const float MAX_POINT_SIZE = 511.0F;
/* Geometry output layouts above this many components per primitive keep no
 * default point size. */
static const int32_t GEOMETRY_POINT_SIZE_COMPONENT_LIMIT = 1024;
// Weight of one output vertex in the component limit that NeedsDefaultPointSize checks.
static const int32_t GEOMETRY_COMPONENTS_PER_VERTEX = 5;
static const int32_t LAYOUT_OUTPUT_POINTS = 21;
// Beginning of the mangled name of EmitVertex, where 10 is the length of the function's name.
// Matching a prefix leaves out the parameter types that follow it, so every overload is found.
static const llvm::StringRef EMIT_VERTEX_PREFIX = "_Z10EmitVert";

/* Step 1: the instance index, and the view index under multiview. A view
 * count that was never set (-1) or is 0 counts as one view, so the division
 * is always by a positive count. */
static void LowerInstanceAndView(AST_Translator &translator)
{
	int32_t views = translator.privateState->sStages.i32ViewCount;
	llvm::Value *instance = UsedBuiltin(translator, GLSL_BUILTIN_VAR_INSTANCE_ID);
	llvm::Value *view = UsedBuiltin(translator, GLSL_BUILTIN_VAR_VIEW_ID);
	if (views < 2)
	{
		// With fewer than two views there is work only if the shader uses one of the two
		// built-ins. The count then becomes 1, which gives a used view index of n % 1 = 0.
		if (instance == nullptr && view == nullptr)
		{
			return;
		}
		views = 1;
	}
	llvm::Value *hardwareInstance = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_KVT_INSTANCE_ID);
	if (hardwareInstance == nullptr)
	{
		return;
	}
	PrecisionIRBuilder &builder = translator.builder;
	// A shader that uses the view index takes the multiview path even with one view, because its
	// view variable still has to be written.
	const bool multiview = views >= 2 || view != nullptr;
	llvm::Value *hardwareView = multiview ? EnsureBuiltin(translator, GLSL_BUILTIN_VAR_KVT_VIEW_ID) : nullptr;
	if (multiview && hardwareView == nullptr)
	{
		return;
	}
	// The values are computed in the prologue, so they are in place before the shader's own
	// statements read them.
	PrologueInsertScope scope(builder, false, STAGE_PROLOGUE_PRECEDENCE);
	llvm::Value *loaded = builder.LoadValue(hardwareInstance, false);
	// Here `instance` cannot be null: the count is below two and `view` is unused, and the case
	// with both unused has already returned.
	if (!multiview)
	{
		builder.StoreValue(loaded, instance);
		return;
	}
	// The hardware index runs over instances and views together. With 2 views, index 5 gives
	// instance 5 / 2 = 2 and view 5 % 2 = 1. The constant takes the type of the loaded value
	// because both operands of a division must match.
	llvm::Value *count = llvm::ConstantInt::get(loaded->getType(), static_cast<uint64_t>(views));
	if (instance != nullptr)
	{
		builder.StoreValue(builder.CreateUDiv(loaded, count), instance);
	}
	if (view != nullptr)
	{
		builder.StoreValue(builder.CreateURem(loaded, count), view);
		builder.StoreValue(builder.LoadValue(view, false), hardwareView);
	}
}

void VertexTranslator::FinishModule()
{
	/* Only a tessellation control compile has an output patch to describe. */
}

// Runs the steps in a fixed order: instance and view, position, point size, clip planes, primitive
// id. A position that cannot be declared ends the function, and a failed clip-plane step skips the
// primitive id.
void VertexTranslator::LowerStageBuiltins()
{
	LowerInstanceAndView(*this);
	// A shader that never touches the position still gets the variable, and the anchor keeps it
	// referenced although no statement uses it.
	if (UsedBuiltin(*this, GLSL_BUILTIN_VAR_POSITION) == nullptr)
	{
		llvm::Value *position = GetBuiltinVariable(*this, GLSL_BUILTIN_VAR_POSITION, 0);
		if (position == nullptr)
		{
			return;
		}
		AnchorInPrologue(*this, {position});
	}
	// Main can be left at any of its returns, so each one gets its own point-size code. The loop
	// walks a copy, so a change to mainReturns inside the step cannot disturb it.
	for (llvm::ReturnInst *ret : llvm::SmallVector<llvm::ReturnInst *, 2>(mainReturns))
	{
		FinishPointSize(*this, ret);
	}
	if (!LowerUserClipPlanes(*this))
	{
		return;
	}
	// Each variable is requested only if the one before it exists, so testing the last one covers
	// a failure of any of the three.
	llvm::Value *base = EnsureBuiltin(*this, GLSL_BUILTIN_VAR_PRIM_ID_BASE);
	llvm::Value *incoming = base != nullptr ? EnsureBuiltin(*this, GLSL_BUILTIN_VAR_PRIM_ID_VS_IN) : nullptr;
	llvm::Value *forwarded = incoming != nullptr ? EnsureBuiltin(*this, GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT) : nullptr;
	if (forwarded == nullptr)
	{
		return;
	}
	AnchorInPrologue(*this, {base, incoming, forwarded});
	// The lookup may leave the symbol null, in which case only the flag is skipped. The flat flag
	// keeps the primitive id from being interpolated between vertices.
	GLSLVariableSymbol *symbol = nullptr;
	LookupBuiltinRecord(*resourceTable, GLSL_BUILTIN_VAR_PRIM_ID_VS_TE_OUT, &symbol);
	if (symbol != nullptr)
	{
		symbol->sType.ui32AuxiliaryFlags |= GLSL_AUXILIARY_FLAT;
	}
}

/* The value a written gl_PointSize holds at `position`: the stored value,
 * followed through an EmitVertex call, or a fresh load when the value is
 * not available in the position's block. */
static llvm::Value *WrittenPointSize(PrecisionIRBuilder &builder, llvm::Value *pointSize, llvm::Instruction *position)
{
	llvm::Value *value = nullptr;
	// Only the first entry of the use list is examined, and reading it requires at least one use.
	// The caller checks that with use_empty().
	llvm::User *user = *pointSize->user_begin();
	while (user != nullptr && value == nullptr)
	{
		if (auto *store = llvm::dyn_cast<llvm::StoreInst>(user))
		{
			value = store->getValueOperand();
		}
		else if (auto *load = llvm::dyn_cast<llvm::LoadInst>(user))
		{
			value = load;
		}
		else if (auto *call = llvm::dyn_cast<llvm::CallInst>(user);
		         call != nullptr && call->getCalledFunction() != nullptr && call->arg_size() > 1 &&
		         call->getCalledFunction()->getName().startswith(EMIT_VERTEX_PREFIX))
		{
			// The search goes on from the call's second argument, hence the arg_size() test above.
			// An argument that is not an llvm::User makes `user` null and ends the loop without a
			// value.
			user = llvm::dyn_cast<llvm::User>(call->getArgOperand(1));
		}
		else
		{
			break;
		}
	}
	// A constant is valid at every point of the function, so it needs no check of its block.
	if (value != nullptr && llvm::isa<llvm::Constant>(value))
	{
		return value;
	}
	// An instruction from another block need not dominate `position`, and using it there could
	// make the IR invalid. Such a value is read back from the variable instead.
	auto *instruction = llvm::dyn_cast_or_null<llvm::Instruction>(value);
	if (instruction != nullptr && instruction->getParent() == position->getParent() &&
	    value->getType() == PointeeType(pointSize))
	{
		return value;
	}
	// The load is created at the builder's insertion point, which the caller must already have set
	// to `position`.
	return builder.LoadValue(pointSize, false);
}

// Decides by stage whether an unwritten point size gets a default. A vertex shader gets one only
// when the side-effects feature flag is set.
static bool NeedsDefaultPointSize(AST_Translator &translator)
{
	const int32_t *limits = translator.privateState->psCompilerContext->aiBuiltInLimits;
	const int32_t maxVertices = limits[GLSL_LIMIT_MAX_OUTPUT_VERTICES];
	const int32_t outputPrimitive = limits[GLSL_LIMIT_GEOMETRY_OUTPUT_PRIMITIVE];
	const bool pointMode = limits[GLSL_LIMIT_TESS_POINT_MODE] != 0;
	const bool writesMemory = (translator.options->featureFlags & GLSL_FEATURE_SIDE_EFFECTS) != 0;
	const uint32_t kind = translator.resourceTable->shaderKind;
	if (kind == GLSL_SHADER_GEOMETRY)
	{
		/* Computed wide so a huge declared count cannot wrap below the limit. */
		const int64_t components = static_cast<int64_t>(maxVertices) * GEOMETRY_COMPONENTS_PER_VERTEX;
		// 204 vertices count as 204 * 5 = 1020 components and stay within the limit, while 205
		// count as 1025 and get no default, whatever the other conditions say.
		return components <= GEOMETRY_POINT_SIZE_COMPONENT_LIMIT &&
		       (writesMemory || outputPrimitive == LAYOUT_OUTPUT_POINTS);
	}
	if (writesMemory)
	{
		return true;
	}
	// A tessellation evaluation shader can produce points in two ways, through its output
	// primitive or through point mode, and either is enough.
	return kind == GLSL_SHADER_TESSELLATION_EVALUATION && (outputPrimitive == LAYOUT_OUTPUT_POINTS || pointMode);
}

void FinishPointSize(AST_Translator &translator, llvm::Instruction *position)
{
	PrecisionIRBuilder &builder = translator.builder;
	if (translator.privateState->psCompilerContext->eLanguage == GLSL_LANGUAGE_DESKTOP)
	{
		// The function runs for every return or emitted vertex, so a driver variable that is
		// already in use ends the desktop path here.
		if (UsedBuiltin(translator, GLSL_BUILTIN_VAR_KVT_POINT_SIZE) != nullptr)
		{
			return;
		}
		// The desktop path declares and anchors four variables but emits no clamp and no default.
		// If one of them cannot be declared, none is anchored.
		llvm::Value *pointSize = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_POINT_SIZE);
		llvm::Value *driverSize =
			pointSize != nullptr ? EnsureBuiltin(translator, GLSL_BUILTIN_VAR_KVT_POINT_SIZE) : nullptr;
		llvm::Value *enable =
			driverSize != nullptr ? EnsureBuiltin(translator, GLSL_BUILTIN_VAR_KVT_POINT_SIZE_ENABLE) : nullptr;
		llvm::Value *feedback = enable != nullptr ? EnsureBuiltin(translator, GLSL_BUILTIN_VAR_TF_POINT_SIZE) : nullptr;
		if (feedback != nullptr)
		{
			AnchorInPrologue(translator, {driverSize, enable, pointSize, feedback});
		}
		return;
	}
	// The insertion point is moved to `position` below, and the guard puts it back on every way
	// out.
	llvm::IRBuilderBase::InsertPointGuard saved(builder);
	llvm::Value *pointSize = UsedBuiltin(translator, GLSL_BUILTIN_VAR_POINT_SIZE);
	if (pointSize != nullptr && !pointSize->use_empty())
	{
		builder.SetInsertPoint(position);
		llvm::Value *value = WrittenPointSize(builder, pointSize, position);
		llvm::Value *limit = llvm::ConstantFP::get(value->getType(), MAX_POINT_SIZE);
		// A size of 4.0 stays 4.0 and 600.0 becomes 511.0. The comparison is ordered, so a NaN
		// compares false and also becomes the limit.
		llvm::Value *below = builder.CreateFCmpOLT(value, limit);
		builder.StoreValue(builder.CreateSelect(below, value, limit), pointSize);
		return;
	}
	if (!NeedsDefaultPointSize(translator))
	{
		return;
	}
	pointSize = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_POINT_SIZE);
	if (pointSize == nullptr)
	{
		return;
	}
	// Storing directly before `position` makes the default the value that this return or emitted
	// vertex sees.
	builder.SetInsertPoint(position);
	builder.StoreValue(llvm::ConstantFP::get(PointeeType(pointSize), 1.0), pointSize);
}

bool LowerUserClipPlanes(AST_Translator &translator)
{
	llvm::Value *distances = UsedBuiltin(translator, GLSL_BUILTIN_VAR_CLIP_DISTANCE);
	llvm::Value *clipVertex = UsedBuiltin(translator, GLSL_BUILTIN_VAR_CLIP_VERTEX);
	if (distances == nullptr && clipVertex == nullptr)
	{
		return true;
	}
	// gl_ClipDistance takes precedence when both built-ins are used, and its array length then
	// replaces the compiler state's plane count. A variable that is not an array counts as one
	// plane.
	uint64_t planes = translator.privateState->sStages.ui32MaxClipPlanes;
	if (distances != nullptr)
	{
		auto *array = llvm::dyn_cast<llvm::ArrayType>(PointeeType(distances));
		planes = array != nullptr ? array->getNumElements() : 1;
	}
	llvm::Value *mask = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_CLIP_PLANE_MASK);
	llvm::Value *outputs =
		mask != nullptr ? EnsureBuiltin(translator, GLSL_BUILTIN_VAR_KVT_CLIP_PLANE, static_cast<uint32_t>(planes))
						: nullptr;
	llvm::Value *userPlanes = nullptr;
	// The application's plane equations are needed only when distances have to be computed from
	// gl_ClipVertex.
	if (outputs != nullptr && distances == nullptr)
	{
		userPlanes = EnsureBuiltin(translator, GLSL_BUILTIN_VAR_CLIP_PLANE, static_cast<uint32_t>(planes));
	}
	if (outputs == nullptr || (distances == nullptr && userPlanes == nullptr))
	{
		return false;
	}
	PrecisionIRBuilder &builder = translator.builder;
	llvm::IRBuilderBase::InsertPointGuard saved(builder);
	/* A plane's slot: element j of an array, or the variable itself, through
	 * the one-member structs an output array's elements are laid out in. */
	auto slot = [&builder](llvm::Value *pointer, uint64_t j) -> llvm::Value *
	{
		// The leading 0 steps through the pointer itself. For an array of one-member structs and j
		// = 2 the indices are 0, 2, 0; for a plain scalar only the first remains and the pointer
		// is returned unchanged.
		llvm::SmallVector<llvm::Value *, 3> indices{builder.getInt32(0)};
		llvm::Type *type = PointeeType(pointer);
		if (type->isArrayTy())
		{
			indices.push_back(builder.getInt32(static_cast<uint32_t>(j)));
			type = type->getArrayElementType();
		}
		for (; type->isStructTy() && type->getStructNumElements() == 1; type = type->getStructElementType(0))
		{
			indices.push_back(builder.getInt32(0));
		}
		return indices.size() > 1 ? builder.CreateGEPWithInfo(pointer, indices) : pointer;
	};
	// The second bound of the plane loop, so that no slot past the end of the output variable is
	// addressed.
	const uint64_t outputCount = PointeeType(outputs)->isArrayTy() ? PointeeType(outputs)->getArrayNumElements() : 1;
	for (llvm::ReturnInst *ret : translator.mainReturns)
	{
		builder.SetInsertPoint(ret);
		// The mask and the clip vertex are loaded anew at each return, since a value loaded in one
		// return's block does not dominate another's.
		llvm::Value *enabled = builder.LoadValue(mask, false);
		llvm::Value *vertex = distances == nullptr ? builder.LoadValue(clipVertex, false) : nullptr;
		for (uint64_t j = 0; j < planes && j < outputCount; j++)
		{
			llvm::Value *distance = nullptr;
			if (distances != nullptr)
			{
				distance = builder.LoadValue(slot(distances, j), false);
			}
			else
			{
				// The distance is the dot product of vertex and plane: vertex (3, 5, 0, 1) and
				// plane (0, 1, 0, -2) give 5 - 2 = 3.
				llvm::Value *plane = builder.LoadValue(slot(userPlanes, j), false);
				llvm::Type *scalar = vertex->getType()->getScalarType();
				llvm::Function *dot =
					GetIntrinsicForOperation(translator.module, GLSL_BUILTIN_DOT, scalar,
				                             {vertex->getType(), plane->getType()}, false, OPERATION_KIND_DEFAULT);
				if (dot == nullptr)
				{
					translator.Fail();
					return false;
				}
				distance = builder.CreateCall(dot, {vertex, plane});
			}
			// Bit j of the mask enables plane j. With mask 5, planes 0 and 2 keep their distances
			// and plane 1 gets 1.0, which clips nothing because only negative distances are cut
			// away.
			llvm::Value *bit = llvm::ConstantInt::get(enabled->getType(), 1ULL << j);
			llvm::Value *on =
				builder.CreateICmpNE(builder.CreateAnd(enabled, bit), llvm::ConstantInt::get(enabled->getType(), 0));
			llvm::Value *pass = llvm::ConstantFP::get(distance->getType(), 1.0);
			builder.StoreValue(builder.CreateSelect(on, distance, pass), slot(outputs, j));
		}
	}
	return true;
}
