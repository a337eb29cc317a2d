/*
 * The default lowering of a built-in call: a call of the external function
 * named by the built-in mangling of a base name and the argument types,
 * declared once per name with attributes from the built-in id and the
 * "GLSL.BuiltinID" metadata. The built-in lowering of the pipeline expands
 * it by name. The base name is the GLSL name, but for the subgroup
 * built-ins (ZUL::subgroup_*) and a few others; "l:" before the base name
 * marks a medium- or low-precision variant.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "builtins/builtin_mangling.h"
#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/calls.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/types.h"

namespace
{

constexpr const char kBuiltinIdMetadata[] = "GLSL.BuiltinID";
// These two characters count towards the length written after "_Z", so the + 2 in the name below
// must follow a change of this text.
constexpr const char kPrecisionMark[] = "l:";
constexpr const char kNativePrefix[] = "native_";
// Takes the place of the GLSL name for a vec3 normalize below high precision outside the fragment
// stage. It still gets the precision mark, so the symbol begins "_Z21l:ZUL::Normalize.LowP": 19
// characters plus 2.
constexpr const char kLowPrecisionNormalize[] = "ZUL::Normalize.LowP";
// Goes in front of "_Z", so it is not part of the counted length.
constexpr const char kTessAtomicPrefix[] = "ZUL::EmuTessKVTTessAtomAdd";

/* The subgroup built-ins, in id order from subgroupElect: the base name is
 * "ZUL::" + stem + operation, with "logical_" before the operation for a
 * boolean first argument where the row allows it. */
struct SubgroupRow
{
	const char *stem;
	const char *operation;
	// Set on the and, or and xor rows alone. With it, a bvec2 argument to the "subgroup_reduce_"
	// and row gives "ZUL::subgroup_reduce_logical_and", and a uint argument
	// "ZUL::subgroup_reduce_and".
	bool logical;
};

// clang-format off
constexpr SubgroupRow kSubgroupRows[] = {
	{"subgroup_", "elect", false},
	{"subgroup_", "all", false},
	{"subgroup_", "any", false},
	{"subgroup_", "all_equal", false},
	{"subgroup_", "broadcast", false},
	{"subgroup_", "broadcast_first", false},
	{"subgroup_", "ballot", false},
	{"subgroup_", "inverse_ballot", false},
	{"subgroup_", "ballot_bitextract", false},
	{"subgroup_", "ballot_bit_count", false},
	{"subgroup_", "ballot_inclusive_scan", false},
	{"subgroup_", "ballot_exclusive_scan", false},
	{"subgroup_", "ballot_find_lsb", false},
	{"subgroup_", "ballot_find_msb", false},
	{"subgroup_", "shuffle", false},
	{"subgroup_", "shuffle_xor", false},
	{"subgroup_", "shuffle_up", false},
	{"subgroup_", "shuffle_down", false},
	{"subgroup_reduce_", "add", false},
	{"subgroup_reduce_", "mul", false},
	{"subgroup_reduce_", "min", false},
	{"subgroup_reduce_", "max", false},
	{"subgroup_reduce_", "and", true},
	{"subgroup_reduce_", "or", true},
	{"subgroup_reduce_", "xor", true},
	{"subgroup_scan_inclusive_", "add", false},
	{"subgroup_scan_inclusive_", "mul", false},
	{"subgroup_scan_inclusive_", "min", false},
	{"subgroup_scan_inclusive_", "max", false},
	{"subgroup_scan_inclusive_", "and", true},
	{"subgroup_scan_inclusive_", "or", true},
	{"subgroup_scan_inclusive_", "xor", true},
	{"subgroup_scan_exclusive_", "add", false},
	{"subgroup_scan_exclusive_", "mul", false},
	{"subgroup_scan_exclusive_", "min", false},
	{"subgroup_scan_exclusive_", "max", false},
	{"subgroup_scan_exclusive_", "and", true},
	{"subgroup_scan_exclusive_", "or", true},
	{"subgroup_scan_exclusive_", "xor", true},
	{"subgroup_clustered_reduce_", "add", false},
	{"subgroup_clustered_reduce_", "mul", false},
	{"subgroup_clustered_reduce_", "min", false},
	{"subgroup_clustered_reduce_", "max", false},
	{"subgroup_clustered_reduce_", "and", true},
	{"subgroup_clustered_reduce_", "or", true},
	{"subgroup_clustered_reduce_", "xor", true},
	{"subgroup_", "quad_broadcast", false},
	{"subgroup_", "quadswap_horizontal", false},
	{"subgroup_", "quadswap_vertical", false},
	{"subgroup_", "quadswap_diagonal", false},
};
// clang-format on
static_assert(sizeof(kSubgroupRows) / sizeof(kSubgroupRows[0]) ==
                  GLSL_BUILTIN_SUBGROUP_QUAD_SWAP_DIAGONAL - GLSL_BUILTIN_SUBGROUP_ELECT + 1,
              "one row per subgroup built-in");

/* The built-ins whose expansion is large enough to ask for the tuned
 * inlining thresholds. */
struct IdRange
{
	uint32_t first;
	uint32_t last;
};

// Both ends of a row belong to it. GLSL_BUILTIN_LESS_THAN + 4 is left out on purpose of the
// layout: one row stops at + 3 and the next starts at + 5.
constexpr IdRange kThresholdInlined[] = {
	{GLSL_BUILTIN_SIN + 3, GLSL_BUILTIN_ACOS},
	{GLSL_BUILTIN_POW, GLSL_BUILTIN_LOG},
	{GLSL_BUILTIN_ABS, GLSL_BUILTIN_NORMALIZE},
	{GLSL_BUILTIN_FACEFORWARD, GLSL_BUILTIN_FACEFORWARD + 2},
	{GLSL_BUILTIN_FACEFORWARD + 4, GLSL_BUILTIN_LESS_THAN + 3},
	{GLSL_BUILTIN_LESS_THAN + 5, GLSL_BUILTIN_NOT},
	{GLSL_BUILTIN_DFDX, GLSL_BUILTIN_FWIDTH},
	{GLSL_BUILTIN_ISNAN, GLSL_BUILTIN_ATANH},
	{GLSL_BUILTIN_FLOAT_BITS_TO_INT, GLSL_BUILTIN_UNPACK_HALF_2X16},
	{GLSL_BUILTIN_PACK_SNORM_4X8, GLSL_BUILTIN_UNPACK_UNORM_4X8},
};

bool InRanges(uint32_t id, llvm::ArrayRef<IdRange> ranges)
{
	for (const IdRange &range : ranges)
	{
		if (id >= range.first && id <= range.last)
		{
			return true;
		}
	}
	return false;
}

// Relies on the atomic ids being contiguous. The answer decides that argument 0 is passed as an
// address instead of a value.
bool IsAtomic(uint32_t id)
{
	return id >= GLSL_BUILTIN_ATOMIC_COUNTER_INCREMENT && id <= GLSL_BUILTIN_ATOMIC_COMP_SWAP;
}

bool IsBooleanSpecifier(uint32_t specifier)
{
	return specifier >= GLSL_TYPE_BOOL && specifier <= GLSL_TYPE_BVEC4;
}

// Null stands for a missing node, an index past the last child or an empty child slot alike, so
// callers have to test the result.
GLSLSyntaxNode *Child(GLSLSyntaxNode *node, uint32_t i)
{
	return node != nullptr && i < node->ui32ChildCount ? node->ppsChildren[i] : nullptr;
}

} // namespace

// The id first settles base name, precision and attributes. Each argument then becomes a value or
// an address and adds its type to the mangling, the stage lowering may take the call over, and
// only then is the function of that name found or declared and called. With a collected list the
// arguments are already evaluated, so no addresses or temporaries are made here and the list's own
// out-argument map is written back. A null result means the translation has failed. The node
// itself must not be null.
llvm::Value *TranslateGenericBuiltinCall(AST_Translator &translator, uint32_t precision, const GLSLCallResultSymbol &,
                                         const GLSLFunctionSymbol &function, GLSLSyntaxNode *node,
                                         const CollectedArguments *collected)
{
	PrecisionIRBuilder &builder = translator.builder;
	const uint32_t id = function.ui32BuiltInFunctionId;
	// These end up on the declaration, not on the call, so whatever is added below has an effect
	// only when this call is the first of its name.
	llvm::AttrBuilder attributes(translator.context, AddBuiltinCallAttributes(translator.context, id));
	MarkBuiltinUsage(*translator.options, id);
	const uint32_t compileOptions =
		translator.parseContext != nullptr ? translator.parseContext->ui32CompileOptions : 0;

	std::string base = function.pszName != nullptr ? function.pszName : "";
	// While this stays true, a medium or low precision puts the mark into the name. Clearing it
	// makes every precision share one symbol.
	bool marked = true;
	bool precisionFromArguments = false;
	// Index of the one argument passed as an address; UINT32_MAX matches no argument.
	uint32_t byAddress = UINT32_MAX;
	if (id >= GLSL_BUILTIN_SIN && id <= GLSL_BUILTIN_TAN)
	{
		// A base name of sin becomes "native_sin", and the symbol begins "_Z10native_sin" at any
		// precision.
		base = kNativePrefix + base;
		marked = false;
	}
	else if (id == GLSL_BUILTIN_ACOS || id == GLSL_BUILTIN_EXP || id == GLSL_BUILTIN_LOG)
	{
		marked = false;
	}
	else if (id == GLSL_BUILTIN_LENGTH && (compileOptions & GLSL_COMPILE_OPTION_HIGH_PRECISION_LENGTH) != 0)
	{
		// Raising the precision here drops the mark from the name and also keeps the call out of
		// medium precision mode further down.
		precision = GLSL_PRECISION_CODE_HIGH;
	}
	else if (id >= GLSL_BUILTIN_LESS_THAN && id <= GLSL_BUILTIN_NOT)
	{
		// The precision handed in is only a fallback for these: the first argument that is not a
		// scalar constant replaces it in the loop below.
		precisionFromArguments = true;
	}
	else if (id >= GLSL_BUILTIN_INTERPOLATE_AT_CENTROID && id <= GLSL_BUILTIN_INTERPOLATE_AT_OFFSET)
	{
		// Interpolation functions work on the input variable itself, so they need its location and
		// not a value already read from it.
		byAddress = 0;
	}
	else if (id == GLSL_BUILTIN_TESS_BURST_ACCESS)
	{
		byAddress = 1;
	}
	else if (id >= GLSL_BUILTIN_SUBGROUP_ELECT && id <= GLSL_BUILTIN_SUBGROUP_QUAD_SWAP_DIAGONAL)
	{
		// The static_assert above checks the number of rows, not their order: a row in the wrong
		// place would silently name another operation.
		const SubgroupRow &row = kSubgroupRows[id - GLSL_BUILTIN_SUBGROUP_ELECT];
		const bool boolean =
			function.ui32ParameterCount != 0 && IsBooleanSpecifier(function.psParameterTypes[0].eTypeSpecifier);
		base = std::string("ZUL::") + row.stem + (row.logical && boolean ? "logical_" : "") + row.operation;
		if (id == GLSL_BUILTIN_SUBGROUP_BALLOT)
		{
			// Which invocations reach a ballot decides its result; convergent keeps LLVM from
			// making the call depend on further control flow.
			attributes.addAttribute(llvm::Attribute::Convergent);
		}
		if (id >= GLSL_BUILTIN_SUBGROUP_CLUSTERED_ADD && id <= GLSL_BUILTIN_SUBGROUP_CLUSTERED_XOR)
		{
			attributes.addAttribute(llvm::Attribute::AlwaysInline);
		}
		marked = id != GLSL_BUILTIN_SUBGROUP_BALLOT_BIT_COUNT;
	}
	if (id == GLSL_BUILTIN_ATAN && function.ui32ParameterCount == 2)
	{
		// The two-argument overload shares its id with the one-argument form, so the parameter
		// count has to tell them apart: "atan" becomes "atan2".
		base += "2";
	}

	/* The arguments, each with its mangling. */
	llvm::SmallVector<llvm::Value *, 4> arguments;
	OutArgumentMap outs;
	std::string manglings;
	llvm::raw_string_ostream mangling(manglings);
	for (uint32_t i = 0; i < node->ui32ChildCount; i++)
	{
		GLSLSyntaxNode *argument = Child(node, i);
		// An argument past the declared parameters has no parameter type and is treated as a plain
		// input.
		const GLSLFullySpecifiedType *parameter =
			i < function.ui32ParameterCount ? &function.psParameterTypes[i] : nullptr;
		const GLSLFullySpecifiedType *argumentType =
			argument != nullptr ? GetSymbolType(translator, argument->ui32SymbolId) : nullptr;
		llvm::Value *value = nullptr;
		const bool address = (IsAtomic(id) && i == 0) || i == byAddress;
		if (collected != nullptr)
		{
			value = i < collected->values.size() ? collected->values[i] : nullptr;
		}
		else if (IsAtomic(id) && i == 0)
		{
			value = GetLValueAddress(translator, argument);
			bool whole = false;
			llvm::SmallVector<int32_t, 4> components;
			// An l-value may come back as a load plus a list of selected components. For a single
			// component, say {2}, the atomic needs that component's own address: an element
			// pointer with the indices 0 and 2 from the load's pointer.
			llvm::LoadInst *load = value != nullptr ? AnalyseLValue(translator, value, whole, components) : nullptr;
			if (load != nullptr && !whole && components.size() == 1 && components[0] >= 0)
			{
				llvm::Value *pointer = load->getPointerOperand();
				llvm::Value *element = builder.CreateGEP(pointer->getType()->getPointerElementType(), pointer,
				                                         {builder.getInt32(0), builder.getInt32(components[0])});
				value = builder.CopyValueInfo(pointer, element);
			}
			if (argumentType != nullptr && argumentType->eStorageQualifier == GLSL_STORAGE_BUFFER)
			{
				translator.options->featureFlags |= GLSL_FEATURE_BUFFER_ATOMIC | GLSL_FEATURE_SIDE_EFFECTS;
			}
			marked = false;
		}
		else if (i == byAddress)
		{
			value = GetLValueAddress(translator, argument);
		}
		else
		{
			value = GetRValue(translator, argument, false);
			if (value != nullptr && precisionFromArguments && !llvm::isa<llvm::ConstantInt>(value) &&
			    !llvm::isa<llvm::ConstantFP>(value))
			{
				const bool boolean =
					argumentType != nullptr && TypeInfo(argumentType->eTypeSpecifier).eBaseType == GLSL_TYPE_BOOL;
				// The builder's precision state belongs to the argument just translated, so it has
				// to be read before the next one changes it. Clearing the flag lets the first
				// deciding argument win; booleans count as high precision.
				precision = boolean || !builder.LowPrecision() ? GLSL_PRECISION_CODE_HIGH : GLSL_PRECISION_CODE_MEDIUM;
				precisionFromArguments = false;
			}
		}
		if (value == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		// Conservative: an argument from a buffer not marked readonly is enough to set the flag,
		// whether or not the built-in writes it.
		if (argumentType != nullptr && argumentType->eStorageQualifier == GLSL_STORAGE_BUFFER &&
		    (argumentType->ui32MemoryFlags & GLSL_MEMORY_READONLY) == 0)
		{
			translator.options->featureFlags |= GLSL_FEATURE_SIDE_EFFECTS;
		}
		const uint32_t direction = parameter != nullptr ? parameter->eParameterDirection : GLSL_PARAMETER_IN;
		if (collected == nullptr && !address && (direction == GLSL_PARAMETER_OUT || direction == GLSL_PARAMETER_INOUT))
		{
			// Out and inout arguments are passed through a temporary in the entry block. It is
			// filled with the current value first, and the pointer replaces the value before the
			// mangling below, so the name carries the pointer's type.
			llvm::AllocaInst *temporary = builder.CreateEntryAlloca(value->getType(), true);
			if (temporary == nullptr)
			{
				translator.Fail();
				return nullptr;
			}
			builder.StoreValue(value, temporary);
			outs[i] = temporary;
			value = temporary;
		}
		// LLVM integers have no sign, so the mangling takes it from the GLSL type; otherwise int
		// and uint overloads would meet under one name.
		const bool isSigned = argumentType != nullptr && argumentType->eTypeSpecifier >= GLSL_TYPE_INT &&
		                      argumentType->eTypeSpecifier <= GLSL_TYPE_IVEC4;
		MangleBuiltinParameterType(mangling, MangledParameter{value->getType(), isSigned});
		arguments.push_back(value);
	}
	if (InRanges(id, kThresholdInlined))
	{
		translator.options->pipelineFlags |= GLSL_PIPELINE_THRESHOLD_INLINER;
	}

	// Computed after the loop because an argument may have replaced the precision. It is separate
	// from the mark: a mediump sin has an unmarked name and is still called in medium mode.
	bool lowPrecisionCall = precision != GLSL_PRECISION_CODE_HIGH;
	std::string prefix;
	if (id == GLSL_BUILTIN_NORMALIZE && function.sReturnType.eTypeSpecifier == GLSL_TYPE_VEC3)
	{
		if (precision == GLSL_PRECISION_CODE_HIGH)
		{
			marked = false;
		}
		else if (translator.resourceTable->shaderKind == GLSL_SHADER_FRAGMENT)
		{
			attributes.addAttribute(llvm::Attribute::AlwaysInline);
			translator.options->pipelineFlags |= GLSL_PIPELINE_LOW_NORMALIZE;
		}
		else
		{
			base = kLowPrecisionNormalize;
		}
	}
	else if (id == GLSL_BUILTIN_NORMALIZE && (compileOptions & GLSL_COMPILE_OPTION_UNMARKED_NORMALIZE) != 0)
	{
		// With this option a normalize looks like a high precision one in both name and call mode.
		marked = false;
		lowPrecisionCall = false;
	}
	else if (id == GLSL_BUILTIN_TESS_ATOMIC_ADD)
	{
		prefix = kTessAtomicPrefix;
	}
	else if (id >= GLSL_BUILTIN_NOISE1 && id <= GLSL_BUILTIN_NOISE4)
	{
		/* The noise functions may give 0 everywhere, which meets every
		 * bound the language sets them; no later stage knows them. */
		GLSLFullySpecifiedType noiseType = function.sReturnType;
		llvm::Type *type = translator.typeConverter->ConvertVariableType(noiseType, 0);
		if (type == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		// The arguments have been translated by now, so their side effects are kept although the
		// result is a constant.
		return llvm::Constant::getNullValue(type);
	}
	else if (llvm::Value *staged = translator.TranslateStageBuiltinCall(id, arguments))
	{
		return staged;
	}
	else if (translator.failed)
	{
		// Null without a failure means that the id is no stage built-in, and the general path
		// below goes on with it.
		return nullptr;
	}

	const bool mark = marked && precision != GLSL_PRECISION_CODE_HIGH;
	// For a base name of pow the symbol begins "_Z3pow" at high precision and "_Z5l:pow" below it;
	// the argument manglings follow.
	const std::string name = prefix + "_Z" + std::to_string(base.size() + (mark ? 2 : 0)) +
	                         (mark ? kPrecisionMark : "") + base + mangling.str();
	GLSLFullySpecifiedType returnGLSLType = function.sReturnType;
	llvm::Type *returnType = translator.typeConverter->ConvertVariableType(returnGLSLType, 0);
	if (returnType == nullptr)
	{
		translator.Fail();
		return nullptr;
	}
	llvm::Function *callee = translator.module.getFunction(name);
	if (callee == nullptr)
	{
		llvm::SmallVector<llvm::Type *, 4> types;
		for (llvm::Value *argument : arguments)
		{
			types.push_back(argument->getType());
		}
		callee = llvm::Function::Create(llvm::FunctionType::get(returnType, types, false),
		                                llvm::GlobalValue::ExternalLinkage, name, translator.module);
		callee->setAttributes(
			llvm::AttributeList::get(translator.context, llvm::AttributeList::FunctionIndex, attributes));
		callee->setMetadata(kBuiltinIdMetadata,
		                    llvm::MDNode::get(translator.context, llvm::ConstantAsMetadata::get(builder.getInt32(id))));
	}
	llvm::FunctionType *type = callee->getFunctionType();
	if (type->getNumParams() != arguments.size())
	{
		/* Another function took the name: no call of it can be right. */
		translator.Fail();
		return nullptr;
	}
	// The first call of a name fixes the parameter types. A later call may mangle alike and still
	// have other LLVM types, so its arguments are converted to the declared ones.
	for (unsigned i = 0; i < arguments.size(); i++)
	{
		if (arguments[i]->getType() != type->getParamType(i))
		{
			const uint32_t structId =
				i < function.ui32ParameterCount ? function.psParameterTypes[i].ui32NamedTypeId : 0;
			arguments[i] = ConvertValueToType(translator, type->getParamType(i), arguments[i], structId, 0);
		}
	}
	if (lowPrecisionCall)
	{
		builder.SetPrecisionMode(GLSL_PRECISION_CODE_MEDIUM);
	}
	llvm::CallInst *result = builder.CreateCall(callee, arguments);
	// Has to follow the call: only then do the temporaries hold the results that go back to the
	// caller's l-values.
	WriteBackOutArguments(translator, node, collected != nullptr ? collected->outArguments : outs);
	return result;
}
