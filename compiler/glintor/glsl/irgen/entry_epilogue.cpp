/*
 * The entry-function epilogue, run once after main's body when the compile
 * has not failed. The subgroup queries get their bodies here, from the
 * subgroup-size setting and the one hardware query later stages implement:
 * the invocation's instance number.
 */
#include "glsl/irgen/function_definitions.h"

#include <llvm/ADT/APInt.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/types.h"
#include "passes/ir_rewrite.h"
#include "target/zul_intrinsics.h"

namespace
{

constexpr const char kInstanceNumberName[] = "::ZUL::GetInstanceNumForSubgroup";

/* Which bits of the invocation index i a lane mask holds. */
struct SubgroupMaskRow
{
	GLSLBuiltinVariableId builtin;
	ZULIntrinsicID function;
	bool below; /* every bit below i */
	bool self;  /* bit i */
	bool above; /* every bit above i */
};

// clang-format off
constexpr SubgroupMaskRow kSubgroupMasks[] = {
	{.builtin = GLSL_BUILTIN_VAR_SUBGROUP_EQ_MASK, .function = ZUL_ID_GetSubgroupEqMask, .below = false, .self = true,  .above = false},
	{.builtin = GLSL_BUILTIN_VAR_SUBGROUP_GE_MASK, .function = ZUL_ID_GetSubgroupGeMask, .below = false, .self = true,  .above = true},
	{.builtin = GLSL_BUILTIN_VAR_SUBGROUP_GT_MASK, .function = ZUL_ID_GetSubgroupGtMask, .below = false, .self = false, .above = true},
	{.builtin = GLSL_BUILTIN_VAR_SUBGROUP_LE_MASK, .function = ZUL_ID_GetSubgroupLeMask, .below = true,  .self = true,  .above = false},
	{.builtin = GLSL_BUILTIN_VAR_SUBGROUP_LT_MASK, .function = ZUL_ID_GetSubgroupLtMask, .below = true,  .self = false, .above = false},
};
// clang-format on

/* The module's declaration of a ZUL:: query, or null when the translation
 * never asked for it. */
llvm::Function *FindQuery(AST_Translator &translator, ZULIntrinsicID id)
{
	const ZULIntrinsicEntry *entry = FindZULIntrinsic(id);
	return entry != nullptr ? translator.module.getFunction(entry->baseName) : nullptr;
}

const GLSLVariableSymbol *RecordVariable(const GLSLResourceRecord *record)
{
	auto *variable = record != nullptr ? static_cast<const GLSLVariableSymbol *>(record->symbol) : nullptr;
	return variable != nullptr && variable->eKind == GLSL_SYMBOL_VARIABLE ? variable : nullptr;
}

bool IsUniformBlock(AST_Translator &translator, const GLSLResourceRecord &, const GLSLVariableSymbol &variable)
{
	return variable.sType.eStorageQualifier == GLSL_STORAGE_UNIFORM && IsInterfaceBlockVariable(translator, variable);
}

/* Subroutine uniforms with a location, and used arrays of two or more
 * blocks, which nothing else keeps alive until their slots are given. */
bool NeedsAnchor(AST_Translator &translator, const GLSLResourceRecord &record, const GLSLVariableSymbol &variable)
{
	const GLSLFullySpecifiedType &type = variable.sType;
	if (type.eStorageQualifier == GLSL_STORAGE_SUBROUTINE_UNIFORM &&
	    FindLayoutQualifierEntry(GLSL_LAYOUT_LOCATION, type.ui32LayoutEntryCount, type.psLayoutEntries, true) !=
	        nullptr)
	{
		return true;
	}
	return (record.flags & GLSL_RESOURCE_FLAG_USED) != 0 &&
	       (type.eStorageQualifier == GLSL_STORAGE_UNIFORM || type.eStorageQualifier == GLSL_STORAGE_BUFFER) &&
	       record.arrayLength >= 2 && IsInterfaceBlockVariable(translator, variable);
}

/* Anchors every global of the module that the rule picks; a global
 * without a resource record is not a GLSL interface variable. */
void AnchorGlobals(AST_Translator &translator,
                   bool (*rule)(AST_Translator &, const GLSLResourceRecord &, const GLSLVariableSymbol &))
{
	for (llvm::GlobalVariable &global : translator.module.globals())
	{
		const GLSLResourceRecord *record =
			FindResourceRecord(*translator.resourceTable, StripInternalNamePrefix(global.getName()));
		const GLSLVariableSymbol *variable = RecordVariable(record);
		if (variable == nullptr ||
		    (record->flags & (GLSL_RESOURCE_FLAG_INTERNAL | GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER)) != 0 ||
		    !rule(translator, *record, *variable))
		{
			continue;
		}
		translator.builder.CreateAnchorCall({global.getType()}, {&global}, true, false);
	}
}

llvm::FunctionCallee InstanceNumberQuery(AST_Translator &translator)
{
	return translator.module.getOrInsertFunction(kInstanceNumberName,
	                                             llvm::FunctionType::get(translator.builder.getInt32Ty(), false));
}

void BuildSubgroupSize(AST_Translator &translator, uint32_t size)
{
	llvm::Function *function = FindQuery(translator, ZUL_ID_GetSubgroupSize);
	if (function == nullptr)
	{
		return;
	}
	PrecisionIRBuilder &builder = translator.builder;
	builder.SetInsertPoint(builder.CreateBlock(function));
	builder.CreateRet(builder.getInt32(size));
}

void BuildSubgroupInvocationId(AST_Translator &translator, uint32_t size, uint32_t mode)
{
	llvm::Function *function = FindQuery(translator, ZUL_ID_GetSubgroupInvocationID);
	if (function == nullptr)
	{
		return;
	}
	llvm::FunctionCallee instance = InstanceNumberQuery(translator);
	PrecisionIRBuilder &builder = translator.builder;
	builder.SetInsertPoint(builder.CreateBlock(function));
	if (size == 1)
	{
		builder.CreateRet(builder.getInt32(0));
		return;
	}
	llvm::Value *number = builder.CreateCall(instance);
	if (mode >= GLSL_SUBGROUP_MODE_REDUCE_INSTANCE)
	{
		number = builder.CreateAnd(builder.getInt32(size - 1), number);
	}
	builder.CreateRet(number);
}

void BuildSubgroupMask(AST_Translator &translator, const SubgroupMaskRow &row, llvm::Function &function, uint32_t size,
                       uint32_t mode)
{
	llvm::FunctionCallee instance = InstanceNumberQuery(translator);
	PrecisionIRBuilder &builder = translator.builder;
	builder.SetInsertPoint(builder.CreateBlock(&function));
	llvm::IntegerType *maskType = builder.getIntNTy(size);

	llvm::Value *index = builder.CreateCall(instance);
	if (mode >= GLSL_SUBGROUP_MODE_REDUCE_INSTANCE)
	{
		index = builder.CreateURem(index, builder.getInt32(size));
	}
	llvm::Constant *one = llvm::ConstantInt::get(maskType, 1);
	llvm::Value *bit = builder.CreateShl(one, builder.CreateZExtOrTrunc(index, maskType));
	llvm::Value *mask = row.below ? builder.CreateSub(bit, one) : llvm::ConstantInt::get(maskType, 0);
	if (row.self)
	{
		mask = builder.CreateOr(mask, bit);
	}
	if (row.above)
	{
		llvm::Value *upToSelf = builder.CreateOr(builder.CreateSub(bit, one), bit);
		llvm::Value *above =
			builder.CreateXor(upToSelf, llvm::ConstantInt::get(maskType, llvm::APInt::getAllOnes(size)));
		mask = builder.CreateOr(mask, above);
	}

	/* Spread the mask over the lanes of the result, low word first. */
	auto *resultType = llvm::cast<llvm::FixedVectorType>(function.getReturnType());
	const uint32_t width = resultType->getScalarSizeInBits();
	const uint32_t usedLanes = width != 0 ? (size + width - 1) / width : 0;
	llvm::Value *result = llvm::Constant::getNullValue(resultType);
	for (uint32_t lane = 0; lane < resultType->getNumElements(); lane++)
	{
		llvm::Value *part = lane < usedLanes ? builder.CreateLShr(mask, llvm::ConstantInt::get(maskType, lane * width))
		                                     : llvm::ConstantInt::get(maskType, 0);
		part = builder.CreateZExtOrTrunc(part, resultType->getElementType());
		result = builder.CreateInsertElement(result, part, builder.getInt64(lane));
	}
	builder.CreateRet(result);
}

} // namespace

void BuildEntryFunctionEpilogue(AST_Translator &translator)
{
	translator.LowerStageBuiltins();
	const GLSLCompilerContext *context = translator.privateState->psCompilerContext;
	if (context != nullptr && context->eLanguage == GLSL_LANGUAGE_DESKTOP)
	{
		AnchorGlobals(translator, IsUniformBlock);
	}
	AnchorGlobals(translator, NeedsAnchor);

	const GLSLPipelineSettings &settings = translator.privateState->sPipeline;
	const uint32_t size = settings.ui32SubgroupSize;
	const uint32_t mode = settings.ui32SubgroupMode;
	PrecisionIRBuilder &builder = translator.builder;
	{
		llvm::IRBuilderBase::InsertPointGuard guard(builder);
		BuildSubgroupSize(translator, size);
		BuildSubgroupInvocationId(translator, size, mode);
		/* Without a subgroup size there is no mask width: the masks stay
		 * declarations, for a later stage to reject. */
		for (const SubgroupMaskRow &row : kSubgroupMasks)
		{
			llvm::Function *function = FindQuery(translator, row.function);
			if (size != 0 && function != nullptr && function->empty() &&
			    FindBuiltinVariableValue(translator, row.builtin, nullptr) != nullptr)
			{
				BuildSubgroupMask(translator, row, *function, size, mode);
			}
		}
	}
	translator.module.getFunction(translator.options->entryFunction)->addFnAttr(llvm::Attribute::NoInline);
}
