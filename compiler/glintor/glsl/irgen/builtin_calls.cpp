/*
 * Built-in calls, told apart by built-in id. A few expand here: the inline
 * operations, mix with a boolean selector, ftransform, round, the array
 * length, barriers and memory fences, the gamma and invocation votes and
 * the YUV conversions. Texture and image built-ins become texture calls;
 * everything else a call of the mangled library function that the
 * built-in lowering expands later.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "api/yuv_coefficients.h"
#include "builtins/builtin_mangling.h"
#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/calls.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/types.h"
#include "passes/ir_rewrite.h"
#include "target/zul_intrinsics.h"

namespace
{

// Turns one built-in call of the syntax tree into IR. TranslateBuiltinCall settles the precision
// and hands the call to a short-lived BuiltinCall, whose Translate tries the special forms in a
// fixed order and ends with the generic library call. Handlers that take operands collect them
// first, and give null when they cannot build a result. Out arguments travel through temporaries
// that WriteBackOutArguments later stores into the caller's variables. The attribute functions
// tell LLVM what memory a library call may touch and whether control flow around it may change.
constexpr const char kUnpredictableMark[] = "enabled";
constexpr const char kBarrierName[] = "barrier";
constexpr const char kMemoryFenceName[] = "mem_fence";
constexpr const char kBarrierSemanticsName[] = "ZUL::SPVBarrier";
constexpr const char kZULPrefix[] = "ZUL::";

/* mem_fence flags: local memory 1, global memory 2, images 4. */
constexpr uint32_t kFenceLocal = 0x1;
constexpr uint32_t kFenceGlobal = 0x2;
constexpr uint32_t kFenceImage = 0x4;

/* The scope and semantics words of the subgroup barriers. */
constexpr uint32_t kSubgroupScope = 3;
constexpr uint32_t kSemanticsAcquireRelease = 0x8;
constexpr uint32_t kSemanticsUniformMemory = 0x40;
constexpr uint32_t kSemanticsWorkgroupMemory = 0x100;
constexpr uint32_t kSemanticsImageMemory = 0x800;
constexpr uint32_t kSemanticsBufferMemory = 0x200;

// One barrier built-in and the call it becomes. The meaning of `word` depends on `semantics`:
// mem_fence flags when false, memory semantics bits when true. The two encodings do not mix, as
// 0x2 is global memory in the first and none of the semantics bits named here.
struct FenceRow
{
	uint32_t builtin;
	bool semantics; /* a subgroup barrier: "ZUL::SPVBarrier" rather than mem_fence */
	uint32_t word;
};

// 0x8 + 0x100 + 0x200 + 0x800 = 0xB08, which the assertion below the table pins down.
constexpr uint32_t kSemanticsAll =
	kSemanticsAcquireRelease | kSemanticsWorkgroupMemory | kSemanticsImageMemory | kSemanticsBufferMemory;

// clang-format off
constexpr FenceRow kFences[] = {
	{.builtin = GLSL_BUILTIN_MEMORY_BARRIER,                  .semantics = false, .word = kFenceGlobal | kFenceImage},
	{.builtin = GLSL_BUILTIN_MEMORY_BARRIER_ATOMIC_COUNTER,    .semantics = false, .word = kFenceGlobal | kFenceImage},
	{.builtin = GLSL_BUILTIN_MEMORY_BARRIER_BUFFER,           .semantics = false, .word = kFenceGlobal | kFenceImage},
	{.builtin = GLSL_BUILTIN_MEMORY_BARRIER_IMAGE,            .semantics = false, .word = kFenceGlobal | kFenceImage},
	{.builtin = GLSL_BUILTIN_MEMORY_BARRIER_SHARED,           .semantics = false, .word = kFenceLocal},
	{.builtin = GLSL_BUILTIN_GROUP_MEMORY_BARRIER,            .semantics = false, .word = kFenceLocal | kFenceGlobal | kFenceImage},
	{.builtin = GLSL_BUILTIN_SUBGROUP_BARRIER,                .semantics = true,  .word = kSemanticsAll},
	{.builtin = GLSL_BUILTIN_SUBGROUP_MEMORY_BARRIER,         .semantics = true,  .word = kSemanticsAll},
	{.builtin = GLSL_BUILTIN_SUBGROUP_MEMORY_BARRIER_BUFFER,  .semantics = true,  .word = kSemanticsAcquireRelease | kSemanticsBufferMemory},
	{.builtin = GLSL_BUILTIN_SUBGROUP_MEMORY_BARRIER_SHARED,  .semantics = true,  .word = kSemanticsAcquireRelease | kSemanticsWorkgroupMemory},
	{.builtin = GLSL_BUILTIN_SUBGROUP_MEMORY_BARRIER_IMAGE,   .semantics = true,  .word = kSemanticsAcquireRelease | kSemanticsImageMemory},
};
// clang-format on
static_assert(kSemanticsAll == 0xB08, "the full subgroup barrier semantics");
static_assert(kSemanticsUniformMemory == 0x40, "uniform memory takes no part in subgroup barriers");

// True means only that Inline is tried first. EmitBuiltinById can still decline the operand types,
// and the call then goes to the library after all.
bool IsInlineExpandable(uint32_t id)
{
	switch (id)
	{
	case GLSL_BUILTIN_POW:
	case GLSL_BUILTIN_ABS:
	case GLSL_BUILTIN_FRACT:
	case GLSL_BUILTIN_MIN:
	case GLSL_BUILTIN_MAX:
	case GLSL_BUILTIN_CLAMP:
	case GLSL_BUILTIN_DOT:
	case GLSL_BUILTIN_UADD_CARRY:
	case GLSL_BUILTIN_UMUL_EXTENDED:
	case GLSL_BUILTIN_IMUL_EXTENDED:
		return true;
	default:
		// These tests rely on the order of the built-in ids: an id inserted between two ends of a
		// range joins that range without any change here.
		return (id >= GLSL_BUILTIN_FLOAT_BITS_TO_INT && id <= GLSL_BUILTIN_UNPACK_HALF_2X16) ||
		       (id >= GLSL_BUILTIN_BITFIELD_EXTRACT && id <= GLSL_BUILTIN_BIT_COUNT) ||
		       (id >= GLSL_BUILTIN_PACK_SNORM_4X8 && id <= GLSL_BUILTIN_UNPACK_UNORM_4X8);
	}
}

// Depends on the id order in the same way. The gaps between the ranges matter, since ids that fall
// in them go on to the later cases of Translate.
bool IsTextureOrImage(uint32_t id)
{
	return (id >= GLSL_BUILTIN_TEXTURE_CLAMP && id <= GLSL_BUILTIN_TEXTURE_2D) ||
	       (id >= GLSL_BUILTIN_TEXTURE_OFFSET && id <= GLSL_BUILTIN_TEXEL_FETCH_MULTISAMPLE) ||
	       (id >= GLSL_BUILTIN_TEXTURE && id <= GLSL_BUILTIN_IMAGE_ATOMIC_COMP_SWAP);
}

bool IsSignedIntegerSpecifier(uint32_t specifier)
{
	return specifier >= GLSL_TYPE_INT && specifier <= GLSL_TYPE_IVEC4;
}

// Gives null for a null node or an index past the last child, so callers need a single null test
// for both.
GLSLSyntaxNode *Child(GLSLSyntaxNode *node, uint32_t i)
{
	return node != nullptr && i < node->ui32ChildCount ? node->ppsChildren[i] : nullptr;
}

// Attaches the mark to the whole function, not to the barrier call. Several barriers in one
// function are harmless, because setting the same metadata kind again replaces the earlier node. A
// null function, as at global scope, is left alone.
void MarkUnpredictable(llvm::Function *function)
{
	if (function == nullptr)
	{
		return;
	}
	llvm::LLVMContext &context = function->getContext();
	function->setMetadata(llvm::LLVMContext::MD_unpredictable,
	                      llvm::MDNode::get(context, llvm::MDString::get(context, kUnpredictableMark)));
}

// The sign has to be passed beside the type because LLVM integer types carry none: int and uint
// are both i32.
std::string ParameterMangling(llvm::Type *type, bool isSigned)
{
	std::string text;
	llvm::raw_string_ostream stream(text);
	MangleBuiltinParameterType(stream, MangledParameter{type, isSigned});
	return stream.str();
}

// Holds the state of a single call while it is translated. It keeps references to the translator
// and to the symbol records, so it must not outlive them; TranslateBuiltinCall uses it as a
// temporary.
class BuiltinCall
{
  public:
	BuiltinCall(AST_Translator &translator, const GLSLCallResultSymbol &call, const GLSLFunctionSymbol &function,
	            GLSLSyntaxNode *node, uint32_t precision)
		: translator(translator), builder(translator.builder), call(call), function(function), node(node),
		  precision(precision), id(function.ui32BuiltInFunctionId)
	{
	}

	llvm::Value *Translate()
	{
		if (IsInlineExpandable(id))
		{
			return Inline();
		}
		// Only the three-operand form with a boolean third parameter is a selection. Other forms
		// of mix blend their operands and fall through to the generic call at the end.
		if (id == GLSL_BUILTIN_MIX && function.ui32ParameterCount == 3 &&
		    TypeInfo(function.psParameterTypes[2].eTypeSpecifier).eBaseType == GLSL_TYPE_BOOL)
		{
			return SelectMix();
		}
		if (IsTextureOrImage(id))
		{
			return TranslateTextureCall(translator, precision, call, function, node);
		}
		switch (id)
		{
		case GLSL_BUILTIN_FTRANSFORM:
			return Ftransform();
		case GLSL_BUILTIN_ROUND:
			// The double form leaves the switch, matches no fence row and so reaches the generic
			// library call.
			if (!IsDoubleBasedSpecifier(function.sReturnType.eTypeSpecifier))
			{
				return FastRound();
			}
			break;
		case GLSL_BUILTIN_ARRAY_LENGTH:
			return ArrayLength();
		case GLSL_BUILTIN_BARRIER:
			return Barrier();
		case GLSL_BUILTIN_GAMMACOMP:
		case GLSL_BUILTIN_GAMMAEXP:
		case GLSL_BUILTIN_ANY_INVOCATION:
		case GLSL_BUILTIN_ALL_INVOCATIONS:
		case GLSL_BUILTIN_ALL_INVOCATIONS_EQUAL:
			return NamedZULCall();
		case GLSL_BUILTIN_RGB_2_YUV:
		case GLSL_BUILTIN_YUV_2_RGB:
			return ConvertYUV();
		default:
			break;
		}
		for (const FenceRow &row : kFences)
		{
			if (row.builtin == id)
			{
				return Fence(row);
			}
		}
		return TranslateGenericBuiltinCall(translator, precision, call, function, node);
	}

  private:
	// Callers test the result for null before they emit anything that needs it.
	llvm::Type *ReturnType()
	{
		GLSLFullySpecifiedType type = function.sReturnType;
		return translator.typeConverter->ConvertVariableType(type, 0);
	}

	// Translates all arguments in order, filling `outs` with the temporaries of out arguments by
	// argument index. One null value fails the whole call; the step has then already been marked
	// as failed, so a caller can simply return null.
	bool Collect(llvm::SmallVectorImpl<llvm::Value *> &values, OutArgumentMap &outs, bool withCopies)
	{
		TranslateCallArguments(translator, function, node, values, outs, withCopies, 0);
		for (llvm::Value *value : values)
		{
			if (value == nullptr)
			{
				translator.Fail();
				return false;
			}
		}
		return true;
	}

	/* Calls the named function (ZUL:: intrinsic 70 takes its whole name
	 * from the suffix). */
	llvm::CallInst *CallNamed(llvm::StringRef name, llvm::Type *returnType, llvm::ArrayRef<llvm::Value *> arguments)
	{
		llvm::CallInst *result = CallZULIntrinsic(builder, ZUL_ID_NamedBySuffix, returnType, arguments, name, false);
		if (result == nullptr)
		{
			translator.Fail();
		}
		return result;
	}

	llvm::Value *Inline()
	{
		llvm::SmallVector<llvm::Value *, 4> values;
		OutArgumentMap outs;
		llvm::Type *returnType = ReturnType();
		// The return type is tested first, so a type that cannot be converted stops the call
		// before any argument code is emitted.
		if (returnType == nullptr || !Collect(values, outs, true))
		{
			translator.Fail();
			return nullptr;
		}
		// Set after the arguments are translated, because an argument may itself be a built-in
		// call that sets its own mode on the same builder.
		builder.SetPrecisionMode(precision);
		llvm::SmallVector<llvm::Type *, 4> types;
		for (llvm::Value *value : values)
		{
			types.push_back(value->getType());
		}
		// The LLVM types collected above have lost the sign, so it is taken from the GLSL type of
		// the first parameter. It matters for operations such as min: with the bits 0xFFFFFFFF and
		// 1, signed min gives the first (-1) and unsigned min gives 1.
		const bool firstSigned =
			function.ui32ParameterCount != 0 && IsSignedIntegerSpecifier(function.psParameterTypes[0].eTypeSpecifier);
		if (llvm::Value *result = EmitBuiltinById(translator, id, values, types, firstSigned, returnType))
		{
			// Has to follow the operation, since the temporaries receive their values from it. In
			// the fallback below the same map is passed on with the values instead.
			WriteBackOutArguments(translator, node, outs);
			return result;
		}
		/* No single operation for these types: the library call, with the
		 * arguments already evaluated (their side effects happen once). */
		const CollectedArguments collected{values, outs};
		return TranslateGenericBuiltinCall(translator, precision, call, function, node, &collected);
	}

	// mix(x, y, a) with a boolean a yields y where a is true. The select therefore takes values[1]
	// before values[0]: mix(2.0, 5.0, true) gives 5.0.
	llvm::Value *SelectMix()
	{
		llvm::SmallVector<llvm::Value *, 3> values;
		OutArgumentMap outs;
		if (!Collect(values, outs, false) || values.size() != 3)
		{
			return nullptr;
		}
		llvm::Value *selector = values[2];
		// The comparison with zero turns a selector of any integer width into the i1, or vector of
		// i1, that a select needs. For vectors each component is chosen separately.
		llvm::Value *chosen = builder.CreateICmpNE(selector, llvm::Constant::getNullValue(selector->getType()));
		return builder.CreateSelect(chosen, values[1], values[0]);
	}

	// Looks for an existing value before asking for the variable, so a built-in already in use is
	// not requested again.
	llvm::Value *BuiltinStorage(uint32_t builtinId)
	{
		llvm::Value *storage = FindBuiltinVariableValue(translator, builtinId, nullptr);
		return storage != nullptr ? storage : GetBuiltinVariable(translator, builtinId, 0);
	}

	// Computes matrix times position from the compatibility built-ins. The lookups must yield the
	// address of each variable, since both are loaded below; anything but a pointer fails the
	// step.
	llvm::Value *Ftransform()
	{
		llvm::Value *matrix = BuiltinStorage(GLSL_BUILTIN_VAR_MODEL_VIEW_PROJECTION_MATRIX);
		llvm::Value *vertex = BuiltinStorage(GLSL_BUILTIN_VAR_VERTEX);
		if (matrix == nullptr || vertex == nullptr || !matrix->getType()->isPointerTy() ||
		    !vertex->getType()->isPointerTy())
		{
			translator.Fail();
			return nullptr;
		}
		llvm::Value *operands[2] = {builder.LoadValue(matrix, false), builder.LoadValue(vertex, false)};
		const uint32_t types[2] = {GLSL_TYPE_MAT4X4, GLSL_TYPE_VEC4};
		// The matrix is the left operand and the vertex a column vector, so the product has the
		// vertex's own four-component type. Swapping the operands would multiply by the transpose.
		return BuildArithmeticBinaryOp(translator, GLSL_NODE_MULTIPLY, operands, precision, types,
		                               operands[1]->getType());
	}

	llvm::Value *FastRound()
	{
		llvm::SmallVector<llvm::Value *, 1> values;
		OutArgumentMap outs;
		llvm::Type *returnType = ReturnType();
		if (returnType == nullptr || !Collect(values, outs, false))
		{
			translator.Fail();
			return nullptr;
		}
		// round returns the type of its operand, so the return type can supply the suffix of the
		// intrinsic name. The sign flag is irrelevant for floating-point types.
		llvm::Value *result = CallZULIntrinsic(builder, ZUL_ID_fast_round, returnType, values,
		                                       ParameterMangling(returnType, false), true);
		if (result == nullptr)
		{
			translator.Fail();
		}
		return result;
	}

	// Has two forms. An array with a known first dimension folds to a constant without translating
	// the operand; one sized at run time needs the address of its storage, from which the
	// intrinsic obtains the length.
	llvm::Value *ArrayLength()
	{
		GLSLSyntaxNode *operand = Child(node, 0);
		const GLSLFullySpecifiedType *type =
			operand != nullptr ? GetSymbolType(translator, operand->ui32SymbolId) : nullptr;
		if (type == nullptr || type->ui32ArrayDimensionCount == 0 || type->pi32ArraySizes == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		// A first dimension of -1 marks an array sized at run time.
		if (type->pi32ArraySizes[0] != -1)
		{
			uint32_t product = 1;
			for (uint32_t d = 0; d < type->ui32ArrayDimensionCount; d++)
			{
				product *= type->pi32ArraySizes[d] > 0 ? static_cast<uint32_t>(type->pi32ArraySizes[d]) : 1u;
			}
			return builder.getInt32(product);
		}
		// The length variable is requested only when no value for it exists yet. The prologue
		// scope closes before the operand is translated, so only this request and its anchor call
		// are emitted under it.
		if (FindBuiltinVariableValue(translator, GLSL_BUILTIN_VAR_LAST_BUFFER_ARRAY_LENGTH, nullptr) == nullptr)
		{
			PrologueInsertScope prologue(builder, false, UINT32_MAX);
			llvm::Value *length = GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_LAST_BUFFER_ARRAY_LENGTH, 0);
			if (length == nullptr)
			{
				return nullptr;
			}
			builder.CreateAnchorCall({length->getType()}, {length}, true, false);
		}
		// The intrinsic needs where the array lives, not what it contains. The r-value can be a
		// load, whose pointer operand is then taken, or already a pointer; any other value leaves
		// `pointer` null and fails below.
		llvm::Value *value = GetRValue(translator, operand, false);
		if (type->eStorageQualifier == GLSL_STORAGE_BUFFER)
		{
			translator.options->featureFlags |= GLSL_FEATURE_SIDE_EFFECTS;
		}
		llvm::Value *pointer = nullptr;
		if (auto *load = llvm::dyn_cast_or_null<llvm::LoadInst>(value))
		{
			pointer = load->getPointerOperand();
		}
		else if (value != nullptr && value->getType()->isPointerTy())
		{
			pointer = value;
		}
		// Strips the access steps down to the underlying object, because the length belongs to the
		// whole array and not to an element. When that base is itself a call with arguments, its
		// first argument is taken as the storage.
		llvm::Value *base = pointer != nullptr ? GetUniquePointerBase(pointer) : nullptr;
		if (auto *baseCall = llvm::dyn_cast_or_null<llvm::CallInst>(base);
		    baseCall != nullptr && baseCall->arg_size() != 0)
		{
			base = baseCall->getArgOperand(0);
		}
		if (base == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		llvm::Value *result = CallZULIntrinsic(builder, ZUL_ID_UAlength, builder.getInt32Ty(), {base}, "", true);
		if (result == nullptr)
		{
			translator.Fail();
		}
		return result;
	}

	// Only compute shaders use the named barrier function and add to the barrier count. The other
	// kinds get the tessellation barrier intrinsic, which is not counted here.
	llvm::Value *Barrier()
	{
		MarkUnpredictable(builder.currentFunction);
		if (translator.resourceTable->shaderKind == GLSL_SHADER_COMPUTE)
		{
			translator.result->barrierCount++;
			llvm::CallInst *result = CallNamed(kBarrierName, builder.getVoidTy(), {builder.getInt32(0)});
			// The attribute goes on the callee, so it covers each call of the barrier function.
			// Without it an optimisation could copy the call into two branches, and invocations
			// taking different branches would wait at different barriers. An indirect call has no
			// called function, hence the null test.
			if (result != nullptr && result->getCalledFunction() != nullptr)
			{
				result->getCalledFunction()->addFnAttr(llvm::Attribute::NoDuplicate);
			}
			return result;
		}
		llvm::CallInst *result = CallZULIntrinsic(builder, ZUL_ID_TessBarrier, builder.getVoidTy(), {}, "", false);
		if (result == nullptr)
		{
			translator.Fail();
		}
		return result;
	}

	llvm::Value *NamedZULCall()
	{
		llvm::SmallVector<llvm::Value *, 2> values;
		OutArgumentMap outs;
		llvm::Type *returnType = ReturnType();
		if (returnType == nullptr || !Collect(values, outs, false) || function.pszName == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		// CallNamed uses this text as the complete function name, so the prefix, the GLSL name and
		// the type suffix must all be in it. The suffix comes from the return type, not from the
		// parameters.
		const std::string name = kZULPrefix + std::string(function.pszName) + ParameterMangling(returnType, false);
		return CallNamed(name, returnType, values);
	}

	// Applies the conversion as an affine transform: a matrix of four columns and three rows times
	// the colour extended by a 1. The fourth column thus acts as a constant offset added to the
	// three results.
	llvm::Value *ConvertYUV()
	{
		llvm::SmallVector<llvm::Value *, 2> values;
		OutArgumentMap outs;
		if (!Collect(values, outs, false) || values.size() != 2)
		{
			return nullptr;
		}
		const bool toYUV = id == GLSL_BUILTIN_RGB_2_YUV;
		auto *standard = llvm::dyn_cast<llvm::ConstantInt>(values[1]);
		const uint64_t s = standard != nullptr ? standard->getZExtValue() : 0;
		// The second argument selects the colour standard: constant 0 keeps the 601 set chosen
		// here, 1 takes the full-range 601 set and 2 the 709 set. The direction comes from the
		// built-in id alone.
		GLSLYUVConversionKind kind = toYUV ? GLSL_RGB_TO_YUV_601 : GLSL_YUV_TO_RGB_601;
		if (s == 1)
		{
			kind = toYUV ? GLSL_RGB_TO_YUV_601_FULL : GLSL_YUV_TO_RGB_601_FULL;
		}
		else if (s == 2)
		{
			kind = toYUV ? GLSL_RGB_TO_YUV_709 : GLSL_YUV_TO_RGB_709;
		}
		float coefficients[12];
		GetYUVConversionCoefficients(coefficients, kind);
		llvm::SmallVector<llvm::Value *, 12> constants;
		// Twelve scalars fill the four columns of three rows, so this count has to match both the
		// coefficient array and GLSL_TYPE_MAT4X3.
		llvm::SmallVector<uint32_t, 12> types(12, GLSL_TYPE_FLOAT);
		for (float coefficient : coefficients)
		{
			constants.push_back(llvm::ConstantFP::get(builder.getFloatTy(), coefficient));
		}
		llvm::Value *matrix = BuildTypeConstructor(*translator.typeConverter, GLSL_TYPE_MAT4X3, types,
		                                           translator.module, builder, constants);
		llvm::Value *colour = values[0];
		auto *colourType = llvm::dyn_cast<llvm::FixedVectorType>(colour->getType());
		// Exactly three lanes are required by the shuffle below: with four, index 3 would pick the
		// colour's own last component instead of the 1.
		if (matrix == nullptr || colourType == nullptr || colourType->getNumElements() != 3)
		{
			translator.Fail();
			return nullptr;
		}
		llvm::Value *ones = llvm::ConstantFP::get(colourType, 1.0);
		// Indices 0 to 2 take the colour and index 3 is the first lane of `ones`, so (0.2, 0.4,
		// 0.6) becomes (0.2, 0.4, 0.6, 1.0).
		llvm::Value *extended = builder.CreateShuffleVector(colour, ones, llvm::ArrayRef<int>{0, 1, 2, 3});
		llvm::Value *operands[2] = {matrix, extended};
		const uint32_t operandTypes[2] = {GLSL_TYPE_MAT4X3, GLSL_TYPE_VEC4};
		return BuildArithmeticBinaryOp(translator, GLSL_NODE_MULTIPLY, operands, precision, operandTypes,
		                               colour->getType());
	}

	// Emits the call that the table row describes. For example, groupMemoryBarrier passes 1 | 2 |
	// 4 = 7 to mem_fence.
	llvm::Value *Fence(const FenceRow &row)
	{
		MarkUnpredictable(builder.currentFunction);
		llvm::Type *returnType = ReturnType();
		if (returnType == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		if (row.semantics)
		{
			// The subgroup scope is passed twice, ahead of the semantics word.
			// subgroupMemoryBarrierBuffer therefore passes 3, 3 and 0x8 | 0x200 = 0x208.
			return CallNamed(
				kBarrierSemanticsName, returnType,
				{builder.getInt32(kSubgroupScope), builder.getInt32(kSubgroupScope), builder.getInt32(row.word)});
		}
		return CallNamed(kMemoryFenceName, returnType, {builder.getInt32(row.word)});
	}

	AST_Translator &translator;
	PrecisionIRBuilder &builder;
	const GLSLCallResultSymbol &call;
	const GLSLFunctionSymbol &function;
	GLSLSyntaxNode *node;
	uint32_t precision;
	uint32_t id;
};

} // namespace

bool BuiltinNeedsConvergence(uint32_t builtinId)
{
	/* Implicit derivatives and interpolation, and the sparse lookups. */
	return BuiltInProperties(builtinId).bNeedsDerivatives || builtinId == GLSL_BUILTIN_SPARSE_TEXTURE ||
	       builtinId == GLSL_BUILTIN_SPARSE_TEXEL_FETCH;
}

// Sorts built-ins by their effect on memory, and the first matching group wins. An id in no group
// is declared to touch no memory at all, so a new built-in that reads or writes memory has to be
// added to the matching list; otherwise LLVM may merge its calls or drop those whose result is
// unused.
llvm::AttributeSet AddBuiltinCallAttributes(llvm::LLVMContext &context, uint32_t builtinId)
{
	llvm::AttrBuilder attributes(context);
	attributes.addAttribute(llvm::Attribute::NoUnwind);
	const uint32_t id = builtinId;
	const bool readOnly =
		(id >= GLSL_BUILTIN_TEXTURE_CLAMP && id <= GLSL_BUILTIN_TEXTURE_2D_PROJ) || id == GLSL_BUILTIN_TEXTURE_OFFSET ||
		(id >= GLSL_BUILTIN_TEXTURE_PROJ_OFFSET && id <= GLSL_BUILTIN_ARRAY_LENGTH) ||
		(id >= GLSL_BUILTIN_TEXTURE && id <= GLSL_BUILTIN_TEXTURE_QUERY_LOD) || id == GLSL_BUILTIN_ATOMIC_COUNTER ||
		(id >= GLSL_BUILTIN_INTERPOLATE_AT_CENTROID && id <= GLSL_BUILTIN_INTERPOLATE_AT_OFFSET) ||
		(id >= GLSL_BUILTIN_ANY_INVOCATION && id <= GLSL_BUILTIN_ALL_INVOCATIONS_EQUAL) ||
		(id >= GLSL_BUILTIN_TEXTURE_SAMPLES && id <= GLSL_BUILTIN_TEXTURE_QUERY_LEVELS);
	// Members of this list get no memory attribute, which leaves LLVM to assume that they may read
	// and write anything. modf belongs here because it stores the whole part through its out
	// argument.
	const bool writes = id == GLSL_BUILTIN_MODF || id == GLSL_BUILTIN_EMIT_VERTEX || id == GLSL_BUILTIN_END_PRIMITIVE ||
	                    id == GLSL_BUILTIN_IMAGE_STORE ||
	                    (id >= GLSL_BUILTIN_IMAGE_ATOMIC_ADD && id <= GLSL_BUILTIN_ATOMIC_COUNTER_DECREMENT) ||
	                    (id >= GLSL_BUILTIN_ATOMIC_ADD && id <= GLSL_BUILTIN_ATOMIC_COMP_SWAP) ||
	                    id == GLSL_BUILTIN_EMIT_STREAM_VERTEX || id == GLSL_BUILTIN_END_STREAM_PRIMITIVE ||
	                    id == GLSL_BUILTIN_TESS_BURST_ACCESS || id == GLSL_BUILTIN_TESS_ATOMIC_ADD;
	if (readOnly)
	{
		attributes.addAttribute(llvm::Attribute::ReadOnly);
	}
	else if (id == GLSL_BUILTIN_SPARSE_TEXTURE || id == GLSL_BUILTIN_SPARSE_TEXEL_FETCH)
	{
		// A sparse lookup returns a residency code and delivers the texel through an out argument,
		// so it cannot be declared read-only.
		attributes.addAttribute(llvm::Attribute::ArgMemOnly);
	}
	else if (id == GLSL_BUILTIN_MIX || id == GLSL_BUILTIN_TEXTURE_SIZE)
	{
		attributes.addAttribute(llvm::Attribute::AlwaysInline);
		attributes.addAttribute(llvm::Attribute::ReadNone);
	}
	else if (!writes)
	{
		attributes.addAttribute(llvm::Attribute::ReadNone);
	}
	// Independent of the memory group. Convergent keeps LLVM from making the call depend on
	// additional conditions, which would change the set of invocations that execute it together,
	// and with it the derivatives.
	if (BuiltinNeedsConvergence(id))
	{
		attributes.addAttribute(llvm::Attribute::Convergent);
	}
	return llvm::AttributeSet::get(context, attributes);
}

// Stores each temporary into the argument it stands for, using the map's index as the position
// among the call's children. For umulExtended(a, b, msb, lsb) these are positions 2 and 3. An
// argument without a symbol type or an address fails the step and ends the loop, leaving earlier
// arguments already stored.
void WriteBackOutArguments(AST_Translator &translator, GLSLSyntaxNode *node, const OutArgumentMap &outArguments)
{
	PrecisionIRBuilder &builder = translator.builder;
	for (const auto &[index, temporary] : outArguments)
	{
		GLSLSyntaxNode *argument = Child(node, index);
		const GLSLFullySpecifiedType *type =
			argument != nullptr ? GetSymbolType(translator, argument->ui32SymbolId) : nullptr;
		llvm::Value *address = type != nullptr ? GetLValueAddress(translator, argument) : nullptr;
		if (address == nullptr)
		{
			translator.Fail();
			return;
		}
		StoreToLValue(translator, argument, address, builder.LoadValue(temporary, false), type->ui32NamedTypeId);
	}
}

// An explicit precision on the call result wins. Without one, the result is medium only when the
// builder is in low precision and the type is not boolean; a boolean result is high even then.
uint32_t BuiltinCallPrecision(AST_Translator &translator, const GLSLCallResultSymbol &call)
{
	if (call.sType.ePrecision != GLSL_PRECISION_CODE_NONE)
	{
		return call.sType.ePrecision;
	}
	if (TypeInfo(call.sType.eTypeSpecifier).eBaseType == GLSL_TYPE_BOOL || !translator.builder.LowPrecision())
	{
		return GLSL_PRECISION_CODE_HIGH;
	}
	return GLSL_PRECISION_CODE_MEDIUM;
}

llvm::Value *TranslateBuiltinCall(AST_Translator &translator, const GLSLCallResultSymbol &call,
                                  const GLSLFunctionSymbol &function, GLSLSyntaxNode *node)
{
	const uint32_t precision = BuiltinCallPrecision(translator, call);
	// Set before the form of the call is known, so it is raised even when the call expands in
	// place and leaves no library call behind.
	translator.options->pipelineFlags |= GLSL_PIPELINE_EXPAND_BUILTINS;
	return BuiltinCall(translator, call, function, node, precision).Translate();
}
