/*
 * Values and addresses of expressions. Every consumer of a subexpression
 * asks for its value (GetRValue) or for the place it names
 * (GetLValueAddress); both run the visitor and then finish its result:
 * storage is loaded with the variable's precision and volatility, boolean
 * vectors read from block memory are normalised to all-ones lanes, and a
 * one-element vector becomes its scalar.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/image_formats.h"
#include "glsl/irgen/translation_options.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/irgen/variable_storage.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "passes/ir_rewrite.h"
#include "passes/sampler_image.h"
#include "target/zul_intrinsics.h"

namespace
{

// Sampler and image codes each form one unbroken run, so two inclusive range tests decide it.
// GetRValue builds a descriptor for such types instead of a plain value, and GetLValueAddress
// hands out their storage directly.
bool IsOpaque(uint32_t specifier)
{
	return (specifier >= GLSL_TYPE_FIRST_SAMPLER && specifier <= GLSL_TYPE_LAST_SAMPLER) ||
	       (specifier >= GLSL_TYPE_FIRST_IMAGE && specifier <= GLSL_TYPE_LAST_IMAGE);
}

bool IsDoubleValued(uint32_t specifier)
{
	return (specifier >= GLSL_TYPE_DOUBLE && specifier <= GLSL_TYPE_DVEC4) ||
	       (specifier >= GLSL_TYPE_FIRST_DMAT && specifier <= GLSL_TYPE_LAST_DMAT);
}

// Relies on every symbol record starting with its kind word: the word is read first, and the
// record is viewed as a variable only when it matches. An unknown id, a call result or a function
// gives null, which GetRValue takes to mean that no variable properties apply.
const GLSLVariableSymbol *VariableOf(AST_Translator &translator, uint32_t symbolId)
{
	auto *kind = static_cast<const uint32_t *>(translator.LookupSymbolUnchecked(symbolId));
	return kind != nullptr && *kind == GLSL_SYMBOL_VARIABLE ? reinterpret_cast<const GLSLVariableSymbol *>(kind)
	                                                        : nullptr;
}

/* A vector of one element becomes its element; a one-lane shuffle is read
 * straight from its source and goes away. */
llvm::Value *Scalarise(AST_Translator &translator, llvm::Value *value)
{
	auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(value->getType());
	if (vectorType == nullptr || vectorType->getNumElements() != 1)
	{
		return value;
	}
	PrecisionIRBuilder &builder = translator.builder;
	if (auto *shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(value))
	{
		const int lane = shuffle->getMaskValue(0);
		llvm::Value *source = shuffle->getOperand(0);
		const auto sourceLanes =
			static_cast<int>(llvm::cast<llvm::FixedVectorType>(source->getType())->getNumElements());
		// Shuffle lanes count through both operands in turn. With two four-lane sources, mask
		// value 6 is not below 4, so the second operand is chosen and 6 % 4 = 2 is the lane read
		// from it.
		if (lane >= sourceLanes)
		{
			source = shuffle->getOperand(1);
		}
		llvm::Value *element =
			builder.CreateExtractElement(source, builder.getInt32(static_cast<uint32_t>(lane % sourceLanes)));
		// The new element reads the shuffle's source, not the shuffle, so the shuffle can go once
		// nothing uses it. Entries of nodeValues do not count as LLVM uses; they must be pointed
		// at the element before the erase, or a later lookup would return a deleted instruction.
		if (shuffle->use_empty())
		{
			/* The swizzle's recorded result becomes the element itself. */
			for (auto &entry : translator.nodeValues)
			{
				if (entry.second == shuffle)
				{
					entry.second = element;
				}
			}
			shuffle->eraseFromParent();
		}
		return element;
	}
	return builder.CreateExtractElement(value, builder.getInt32(0));
}

/* The pack-format code of an image's format layout qualifier; false when
 * the image was declared without one. */
bool FindImageFormatCode(const GLSLFullySpecifiedType &type, uint32_t &code)
{
	// The first layout entry within the format range decides; later ones are not looked at. When
	// none is found, code keeps the caller's value, so only the return value tells whether it was
	// set.
	for (uint32_t i = 0; i < type.ui32LayoutEntryCount; i++)
	{
		const uint32_t id = type.psLayoutEntries[i].eLayoutId;
		if (id >= GLSL_LAYOUT_FIRST_FORMAT && id <= GLSL_LAYOUT_R8_SNORM)
		{
			const ImageFormat format = MapImageFormatQualifier(id);
			code = QTSUniFlexPixToPackFormat(format.pixelFormat, static_cast<uint32_t>(format.numericClass));
			return true;
		}
	}
	return false;
}

/* The element's number within its variable: 0 for the variable itself. */
llvm::Value *OpaqueElementIndex(AST_Translator &translator, llvm::Value *pointer, llvm::Value *base)
{
	PrecisionIRBuilder &builder = translator.builder;
	// Three cases: the variable itself is element 0, a GEP with a run-time index yields that index
	// as a value, and a constant address is turned back into a number from its byte offset.
	if (pointer == base || llvm::isa<llvm::GlobalVariable>(pointer))
	{
		return builder.getInt32(0);
	}
	if (auto *element = llvm::dyn_cast<llvm::GetElementPtrInst>(pointer);
	    element != nullptr && !element->hasAllConstantIndices())
	{
		// The operand count includes the pointer, and the array index is taken as the last operand
		// but one. For a GEP of p with indices 0, i, 0 there are four operands, and operand 2 is
		// i; the trailing 0 steps into the element.
		const unsigned operands = element->getNumOperands();
		return operands >= 2 ? element->getOperand(operands - 2) : builder.getInt32(0);
	}
	// All constant steps down to the underlying object are summed in bytes and divided by the size
	// of one element: offset 48 with 16-byte elements gives element 3. A zero-sized element type
	// gives 0 rather than a division by zero.
	const llvm::DataLayout &layout = translator.module.getDataLayout();
	llvm::APInt offset(layout.getIndexTypeSizeInBits(pointer->getType()), 0);
	pointer->stripAndAccumulateConstantOffsets(layout, offset, true);
	const uint64_t size = layout.getTypeAllocSize(pointer->getType()->getPointerElementType());
	return builder.getInt32(size != 0 ? static_cast<uint32_t>(offset.getZExtValue() / size) : 0u);
}

/* The combined descriptor that texture and image calls take: both parts
 * of the variable's value, the image's format code and the element's index
 * within its variable, recorded with the variable for later completion. */
llvm::Value *BuildOpaqueDescriptor(AST_Translator &translator, const GLSLFullySpecifiedType &type, llvm::Value *pointer,
                                   llvm::Value *value)
{
	PrecisionIRBuilder &builder = translator.builder;
	const uint32_t code = type.eTypeSpecifier;
	const bool image = code >= GLSL_TYPE_FIRST_IMAGE && code <= GLSL_TYPE_LAST_IMAGE;
	// The pair type built below has to be the same form that ExtendedPairType picks for this type
	// code, so the flag is worked out once and passed on to the type converter.
	const bool extended = ExtendedPairType(translator, code);
	llvm::Value *base = GetUniquePointerBase(pointer);
	uint32_t formatCode = 0;
	llvm::Value *format = builder.getInt32(0);
	llvm::Instruction *formatElement = nullptr;
	if (image && FindImageFormatCode(type, formatCode))
	{
		format = builder.getInt32(formatCode);
	}
	else if (image)
	{
		/* Images without a format read it from the driver-filled built-in;
		 * the element is left open until the image's unit is known. */
		llvm::Value *formats = FindBuiltinVariableValue(translator, GLSL_BUILTIN_VAR_IMAGE_STORE_CONV_FMT, nullptr);
		if (formats == nullptr)
		{
			formats = GetBuiltinVariable(translator, GLSL_BUILTIN_VAR_IMAGE_STORE_CONV_FMT, 0);
		}
		if (formats == nullptr || !formats->getType()->isPointerTy())
		{
			translator.Fail();
			return nullptr;
		}
		// The built-in is either one value, which is loaded directly, or an array. For an array
		// the indices become 0, undef, and a further 0 when its elements are structs; the undef in
		// the middle is the place kept open for the unit.
		llvm::Type *element = formats->getType()->getPointerElementType();
		llvm::Value *undefIndex = llvm::UndefValue::get(builder.getInt32Ty());
		llvm::SmallVector<llvm::Value *, 3> indices{builder.getInt32(0)};
		if (element->isArrayTy())
		{
			indices.push_back(undefIndex);
			if (element->getArrayElementType()->isStructTy())
			{
				indices.push_back(builder.getInt32(0));
			}
		}
		llvm::Value *slot = indices.size() > 1 ? builder.CreateGEP(element, formats, indices) : formats;
		formatElement = llvm::dyn_cast<llvm::Instruction>(slot);
		format = builder.LoadValue(slot, false);
	}
	// Exactly one of the two codes is real: an image passes GLSL_TYPE_INVALID as its sampler code,
	// and a sampler passes it as its image code.
	llvm::StructType *pairType = translator.typeConverter->GetSamplerImagePairLocalType(
		image ? GLSL_TYPE_INVALID : code, image ? code : GLSL_TYPE_INVALID, extended);
	// The incoming value holds the sampler part at 0 and the image part at 1, while the descriptor
	// nests them the other way round: {0,0} image, {0,1} format code, {1,0} sampler, {2} element
	// index. Mixing up the two orders would swap the parts.
	llvm::Value *samplerPart = builder.CreateExtractValue(value, {0});
	llvm::Value *imagePart = builder.CreateExtractValue(value, {1});
	llvm::Value *index = OpaqueElementIndex(translator, pointer, base);
	llvm::Value *descriptor = builder.CreateInsertValue(llvm::UndefValue::get(pairType), format, {0, 1});
	descriptor = builder.CreateInsertValue(descriptor, samplerPart, {1, 0});
	descriptor = builder.CreateInsertValue(descriptor, imagePart, {0, 0});
	descriptor = builder.CreateInsertValue(descriptor, index, {2});
	// Only descriptors that lead back to a global are recorded. The list holds the last insert of
	// the descriptor and, for an image without a format, also the address instruction whose index
	// is still undef. A descriptor that folded to a constant is no instruction and is left out.
	if (auto *global = llvm::dyn_cast_or_null<llvm::GlobalVariable>(base))
	{
		if (auto *instruction = llvm::dyn_cast<llvm::Instruction>(descriptor))
		{
			translator.samplerDescriptors[global].push_back(instruction);
		}
		if (formatElement != nullptr)
		{
			translator.samplerDescriptors[global].push_back(formatElement);
		}
	}
	return descriptor;
}

/* The binding and offset of a counter variable: where the declarations
 * recorded it, else its type's layout (a selection's result type has none,
 * and a counter sharing its slot with a later one is no longer recorded). */
bool FindCounterSlot(AST_Translator &translator, const llvm::GlobalVariable *counter,
                     const GLSLFullySpecifiedType *type, uint32_t &binding, uint32_t &offset)
{
	// The recorded slots are searched by the identity of the global, so this works even when the
	// caller has no type to offer. The maps are keyed by binding and then by offset, and both keys
	// are handed back.
	for (const auto &[slotBinding, slots] : translator.atomicCounters)
	{
		for (const auto &[slotOffset, variable] : slots)
		{
			if (variable == counter)
			{
				binding = slotBinding;
				offset = slotOffset;
				return true;
			}
		}
	}
	if (type == nullptr)
	{
		return false;
	}
	// The outputs are written before the lookup, so they mean something only when true is
	// returned. True also promises that a counter is recorded at exactly this binding and offset,
	// which GetAtomicCounterAddress needs for its unguarded at() calls.
	binding = static_cast<uint32_t>(LayoutValue(*type, GLSL_LAYOUT_BINDING));
	offset = static_cast<uint32_t>(LayoutValue(*type, GLSL_LAYOUT_OFFSET));
	auto found = translator.atomicCounters.find(binding);
	return found != translator.atomicCounters.end() && found->second.count(offset) != 0;
}

} // namespace

/* 2D sampler-image pairs take their 3D form when a translation is forced,
 * and 2D images outside compute too. */
bool ExtendedPairType(const AST_Translator &translator, uint32_t specifier)
{
	// A translator without private state counts as not forced. Samplers then keep their plain
	// form, while 2D images still depend on the stage.
	const bool forced =
		translator.privateState != nullptr && translator.privateState->sPipeline.ui8ForceTranslation != 0;
	switch (specifier)
	{
	case GLSL_TYPE_SAMPLER2D:
	case GLSL_TYPE_ISAMPLER2D:
	case GLSL_TYPE_USAMPLER2D:
		return forced;
	case GLSL_TYPE_IMAGE2D:
	case GLSL_TYPE_IIMAGE2D:
	case GLSL_TYPE_UIMAGE2D:
		return forced || translator.stage != GLSL_SHADER_COMPUTE;
	default:
		return false;
	}
}

// A function's id gives its return type and a call's id the type of its result. Symbols that have
// no type of their own, such as swizzles and members, give null, so callers must test the result.
const GLSLFullySpecifiedType *GetSymbolType(AST_Translator &translator, uint32_t symbolId)
{
	auto *kind = static_cast<const uint32_t *>(translator.LookupSymbolUnchecked(symbolId));
	if (kind == nullptr)
	{
		return nullptr;
	}
	switch (*kind)
	{
	case GLSL_SYMBOL_VARIABLE:
		return &reinterpret_cast<const GLSLVariableSymbol *>(kind)->sType;
	case GLSL_SYMBOL_CALL_RESULT:
	case GLSL_SYMBOL_SUBROUTINE_CALL_RESULT:
		return &reinterpret_cast<const GLSLCallResultSymbol *>(kind)->sType;
	case GLSL_SYMBOL_FUNCTION:
		return &reinterpret_cast<const GLSLFunctionSymbol *>(kind)->sReturnType;
	default:
		return nullptr;
	}
}

// Naming a double-valued variable is enough to switch on the double-precision pipeline flag,
// whether or not the value is used later. The flag is only ever set here, and the result is the
// variable's storage, not a loaded value.
llvm::Value *TranslateIdentifier(AST_Translator &translator, GLSLSyntaxNode *node)
{
	const GLSLFullySpecifiedType *type = GetSymbolType(translator, node->ui32SymbolId);
	if (type != nullptr && IsDoubleValued(type->eTypeSpecifier))
	{
		translator.options->pipelineFlags |= GLSL_PIPELINE_DOUBLE_PRECISION;
	}
	return DeclareGlobalVariable(translator, node->ui32SymbolId, false);
}

// Runs the visitor and then decides how much finishing the result needs. The order below matters:
// load, normalise booleans, convert the matrix layout, build the descriptor, and reduce a
// one-element vector last. Null means that there was no node or that the visitor gave nothing.
llvm::Value *GetRValue(AST_Translator &translator, GLSLSyntaxNode *node, bool addressFlag)
{
	if (node == nullptr)
	{
		return nullptr;
	}
	const GLSLVariableSymbol *variable = VariableOf(translator, node->ui32SymbolId);
	const bool counter = variable != nullptr && variable->sType.eTypeSpecifier == GLSL_TYPE_ATOMIC_UINT;
	// An atomic counter has no value that can be loaded; its users work on its address, so a
	// request for its value is turned into a request for the address.
	addressFlag = addressFlag || counter;
	llvm::Value *result = translator.VisitExpression(node, addressFlag ? TRANSLATE_ADDRESS : TRANSLATE_VALUE);
	if (result == nullptr)
	{
		return nullptr;
	}
	const bool pointer = result->getType()->isPointerTy();
	// Outside a function there is no block to put a load in, so global initialisers receive the
	// visitor's result as it stands. InitialiseAtGlobalScope sets currentFunction for a while when
	// it needs the finished value instead.
	if ((pointer && counter) || addressFlag || translator.builder.currentFunction == nullptr)
	{
		return result;
	}
	if (!pointer)
	{
		auto *expression = llvm::dyn_cast<llvm::ConstantExpr>(result);
		if (expression != nullptr && expression->getOpcode() != llvm::Instruction::GetElementPtr)
		{
			return result;
		}
	}
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Value *pointerResult = result;
	if (pointer)
	{
		// Storage that belongs to no variable symbol, such as a call result, carries no precision,
		// memory flags or layout to honour: a plain load is enough.
		if (variable == nullptr)
		{
			return Scalarise(translator, builder.LoadValue(result, false));
		}
		const GLSLFullySpecifiedType &type = variable->sType;
		// Must come before the loads, which take their precision from the builder. The mode stays
		// set after the return, and TranslateUnaryArithmetic reads it back through LowPrecision; a
		// caller that needs another precision sets it after fetching its operands.
		builder.SetPrecisionMode(type.ePrecision);
		const bool opaque = IsOpaque(type.eTypeSpecifier);
		if (!opaque && (type.ui32MemoryFlags & (GLSL_MEMORY_COHERENT | GLSL_MEMORY_VOLATILE)) != 0)
		{
			result = builder.LoadValue(result, true);
		}
		else if (llvm::Value *current = LoadLocalPlaceholder(translator, result))
		{
			result = current;
		}
		else
		{
			result = builder.LoadValue(result, false);
		}
		const bool blockMemory =
			type.eStorageQualifier == GLSL_STORAGE_UNIFORM || type.eStorageQualifier == GLSL_STORAGE_BUFFER;
		// Only bvec2 to bvec4 are treated. A uniform bvec2 holding (7, 0) compares as (true,
		// false), and the sign extension turns that into (-1, 0).
		if (!result->getType()->isArrayTy() && blockMemory && type.eTypeSpecifier >= GLSL_TYPE_BVEC2 &&
		    type.eTypeSpecifier <= GLSL_TYPE_BVEC4)
		{
			/* Memory may hold any non-zero word for true; GLSL code sees all ones. */
			llvm::Value *truth = builder.CreateICmpNE(result, llvm::Constant::getNullValue(result->getType()));
			result = builder.CreateSExt(truth, result->getType());
		}
		// An array whose first size is -1 leaves here as loaded, ahead of the matrix conversion
		// and the descriptor code.
		if (type.ui32ArrayDimensionCount != 0 && type.pi32ArraySizes != nullptr && type.pi32ArraySizes[0] == -1)
		{
			return result;
		}
		result = ConvertMatrixLayout(translator, true, type, result);
		if (opaque)
		{
			/* A pair passed by value is already a descriptor. */
			if (ClassifySamplerImageType(result->getType()) == SAMPLER_IMAGE_CLASS_PAIR_LOCAL)
			{
				return result;
			}
			return BuildOpaqueDescriptor(translator, type, pointerResult, result);
		}
		// The value read from the variable can itself be a pointer. Callers asked for a value, so
		// one more load follows.
		if (result->getType()->isPointerTy())
		{
			result = builder.LoadValue(result, false);
		}
	}
	return Scalarise(translator, result);
}

llvm::Value *GetLValueAddress(AST_Translator &translator, GLSLSyntaxNode *node)
{
	if (node == nullptr || translator.failed)
	{
		return nullptr;
	}
	// Opaque variables and counters named directly skip the visitor: an opaque one gives its
	// storage, and a counter gives its word in the driver's buffer. Other variables and call
	// results go through the visitor in address mode, and a node with any other symbol fails the
	// compile.
	auto *kind = static_cast<const uint32_t *>(translator.LookupSymbolUnchecked(node->ui32SymbolId));
	if (node->eKind == GLSL_NODE_SYMBOL && kind != nullptr && *kind == GLSL_SYMBOL_VARIABLE)
	{
		const uint32_t specifier = reinterpret_cast<const GLSLVariableSymbol *>(kind)->sType.eTypeSpecifier;
		if (IsOpaque(specifier) || specifier == GLSL_TYPE_ATOMIC_UINT)
		{
			llvm::Value *storage = TranslateIdentifier(translator, node);
			return specifier == GLSL_TYPE_ATOMIC_UINT && storage != nullptr
			           ? GetAtomicCounterAddress(translator, storage, node->ui32SymbolId, nullptr)
			           : storage;
		}
	}
	/* Operator results are variable symbols too; calls have call results. */
	if (kind != nullptr && (*kind == GLSL_SYMBOL_VARIABLE || *kind == GLSL_SYMBOL_CALL_RESULT))
	{
		return translator.VisitExpression(node, TRANSLATE_ADDRESS);
	}
	translator.Fail();
	return nullptr;
}

// The storage is either the counter's own global, which is first translated to its place in the
// buffer, or an address that an earlier call already translated, to which only an index is added.
// The symbol id is that of the whole expression, so its type describes what remains after
// indexing.
llvm::Value *GetAtomicCounterAddress(AST_Translator &translator, llvm::Value *storage, uint32_t symbolId,
                                     llvm::Value *index)
{
	PrecisionIRBuilder &builder = translator.builder;
	const GLSLFullySpecifiedType *type = GetSymbolType(translator, symbolId);
	auto *counter = llvm::dyn_cast<llvm::GlobalVariable>(storage);
	if (counter == nullptr && index == nullptr)
	{
		return storage;
	}
	llvm::Value *base = storage;
	llvm::Value *wordOffset = builder.getInt32(0);
	if (counter != nullptr)
	{
		/* Counters live in the driver's constant buffer: two words per
		 * binding, in ascending binding order, the offset in bytes. */
		uint32_t binding = 0;
		uint32_t offset = 0;
		if (!FindCounterSlot(translator, counter, type, binding, offset))
		{
			translator.Fail();
			return nullptr;
		}
		const auto &bindings = translator.atomicCounters;
		// The ordinal is the rank of the binding among those recorded, not the binding itself.
		// With bindings 0 and 3 in use, binding 3 has ordinal 1, and its pair of words starts at
		// word 2.
		const auto ordinal = static_cast<uint32_t>(std::distance(bindings.begin(), bindings.find(binding)));
		llvm::GlobalVariable *recorded = bindings.at(binding).at(offset);
		MarkCounterSlotUsed(translator, recorded, binding);
		llvm::Type *wordPointer = builder.getInt32Ty()->getPointerTo(GLSL_AS_BUFFER);
		base = CallZULIntrinsic(builder, ZUL_ID_GetDriverConstantBuffer, wordPointer,
		                        {builder.getInt32(0), builder.getInt32(2 * ordinal)}, "", true);
		if (base == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		builder.CopyValueInfo(recorded, base);
		// The address is formed on a pointer to 32-bit words, so a byte offset of 12 becomes word
		// 3.
		wordOffset = builder.getInt32(offset >> 2);
	}
	if (index != nullptr)
	{
		index = builder.CreateSExtOrTrunc(index, builder.getInt32Ty());
		if (type != nullptr && type->ui32ArrayDimensionCount != 0 && type->pi32ArraySizes != nullptr)
		{
			// The index has to step over everything one element still contains. For a counter
			// array declared [4][3], the expression c[i] has the remaining dimension 3, so i is
			// multiplied by 3. A dimension without a positive size counts as 1.
			uint32_t product = 1;
			for (uint32_t d = 0; d < type->ui32ArrayDimensionCount; d++)
			{
				product *= type->pi32ArraySizes[d] > 0 ? static_cast<uint32_t>(type->pi32ArraySizes[d]) : 1u;
			}
			index = builder.CreateMul(index, builder.getInt32(product));
		}
		wordOffset = builder.CreateAdd(wordOffset, index);
	}
	llvm::Value *address = builder.CreateGEP(base->getType()->getPointerElementType(), base, wordOffset);
	return builder.CopyValueInfo(base, address);
}

llvm::Value *GetBuiltinVariable(AST_Translator &translator, uint32_t builtinId, uint32_t fallbackType)
{
	// A symbol id of 0 means that the variable could not be declared, and only that case produces
	// a message; missing storage for a declared one just fails the compile. On success the
	// variable is also noted in declaredSymbols.
	const uint32_t symbolId = translator.DeclareBuiltinVariable(translator.stage, builtinId, fallbackType, 0);
	llvm::Value *storage = symbolId != 0 ? DeclareGlobalVariable(translator, symbolId, false) : nullptr;
	if (storage == nullptr)
	{
		/* Said, so that a caller whose start-up tables lack the variable
		 * learns why the compile stopped. */
		if (symbolId == 0)
		{
			ReportErrorNoLocation(CompileMessageList(translator.privateState),
			                      "internal error: built-in variable %u cannot be declared\n", builtinId);
		}
		translator.Fail();
		return nullptr;
	}
	translator.declaredSymbols.push_back({builtinId, 0, fallbackType, symbolId});
	return storage;
}

llvm::Value *FindBuiltinVariableValue(AST_Translator &translator, uint32_t builtinId, llvm::Value **secondValue)
{
	auto found = translator.builtinValues.find(builtinId);
	if (found == translator.builtinValues.end())
	{
		return nullptr;
	}
	// The second value is optional for the caller, and it is left untouched when the built-in is
	// not recorded.
	if (secondValue != nullptr)
	{
		*secondValue = found->second.second;
	}
	llvm::Value *value = found->second.first;
	// An alloca belongs to the function that holds it, so the one recorded for main cannot be used
	// in another function's body. Values that are not allocas, globals for instance, are returned
	// as recorded.
	if (auto *alloca = llvm::dyn_cast_or_null<llvm::AllocaInst>(value);
	    alloca != nullptr && !translator.translatingMain)
	{
		/* Functions other than main receive built-ins as parameters of the
		 * same name. */
		value = FindVariableByName(translator, alloca->getName().str());
	}
	return value;
}
