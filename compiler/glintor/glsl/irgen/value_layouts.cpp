/*
 * Layout conversion of values and constant data. Every instruction is made
 * with the translator's builder, so it carries the current precision state.
 */
#include "glsl/irgen/value_layouts.h"

#include <cstring>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "builtins/builtin_mangling.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"

namespace
{

/* Base names of the pseudo built-ins that change a matrix's or struct's form. */
constexpr llvm::StringLiteral LAYOUT_TO_PLAIN = "layoutStd430";
constexpr llvm::StringLiteral LAYOUT_TO_STD140 = "layoutStd140";
constexpr llvm::StringLiteral LAYOUT_OTHER = "layoutPacked";
constexpr llvm::StringLiteral TRANSPOSE = "transpose";
// Used in place of the plain name while the builder is in low precision, so the two precisions
// call differently named functions.
constexpr llvm::StringLiteral TRANSPOSE_LOW_PRECISION = "l:transpose";

// Declares the named built-in for this operand type if the module lacks it, then calls it with the
// one argument. The pipeline flag belongs to the call: it requests the expansion that implements
// these functions, so a new pseudo built-in should go through here instead of calling the builder
// directly.
llvm::CallInst *CallPseudoBuiltin(AST_Translator &translator, llvm::StringRef name, llvm::Value *value,
                                  llvm::Type *result, bool tail)
{
	MangledParameter parameter;
	parameter.type = value->getType();
	llvm::Function *function = GetOrDeclareBuiltinFunction(&translator.module, name.data(), name.size(), &parameter, 1,
	                                                       result, llvm::AttributeList());
	llvm::CallInst *call = translator.builder.CreateCall(function, {value});
	call->setTailCall(tail);
	translator.options->pipelineFlags |= GLSL_PIPELINE_EXPAND_BUILTINS;
	return call;
}

// Marks the translation as failed but still returns a value of the wanted type, so callers can go
// on inserting it into aggregates without a null check.
llvm::Value *FailConversion(AST_Translator &translator, llvm::Type *target)
{
	translator.Fail();
	return llvm::Constant::getNullValue(target);
}

// The lookup is limited to struct symbols, which is what makes the downcast valid. Callers test
// the result for null before they read members.
GLSLStructSymbol *StructSymbol(AST_Translator &translator, uint32_t id)
{
	return static_cast<GLSLStructSymbol *>(
		LookupSymbol(translator.privateState, translator.symbolTable, id, true, GLSL_SYMBOL_STRUCT));
}

/* 32-bit words of the type's constant data; pads take none. */
uint32_t SlotCount(llvm::Type *type)
{
	if (IsPadOrDoublePadType(type))
	{
		return 0;
	}
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		// Two wrappers that each hold a three-float vector and a pad count 2 * (3 + 0) = 6 words.
		return static_cast<uint32_t>(array->getNumElements()) * SlotCount(array->getElementType());
	}
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		return vector->getNumElements() * SlotCount(vector->getElementType());
	}
	if (auto *structType = llvm::dyn_cast<llvm::StructType>(type))
	{
		uint32_t sum = 0;
		for (llvm::Type *member : structType->elements())
		{
			sum += SlotCount(member);
		}
		return sum;
	}
	return type->isDoubleTy() || type->isIntegerTy(64) ? 2 : 1;
}

// A view of the front end's bytes that does not own them. Both readers copy with memcpy, so the
// data needs no particular alignment, and a null pointer reads as zero whatever the size says.
struct ConstantData
{
	const uint8_t *bytes;
	size_t size;

	/* Reads past the end give zero. */
	uint32_t Word(uint32_t index) const
	{
		uint32_t word = 0;
		// Word 3 needs (3 + 1) * 4 = 16 bytes, so a size of 15 gives zero and not a partial word.
		// The index is widened before the addition so that it cannot wrap at 32 bits.
		if (bytes != nullptr && (static_cast<size_t>(index) + 1) * 4 <= size)
		{
			std::memcpy(&word, bytes + static_cast<size_t>(index) * 4, 4);
		}
		return word;
	}
	uint64_t Wide(uint32_t index) const
	{
		uint64_t wide = 0;
		if (bytes != nullptr && (static_cast<size_t>(index) + 1) * 8 <= size)
		{
			std::memcpy(&wide, bytes + static_cast<size_t>(index) * 8, 8);
		}
		return wide;
	}
};

// Walks the LLVM type depth first and takes scalars in field order. The index is passed by value,
// so a nested call does not report how far it read: the struct and array branches advance their
// own copy by SlotCount, which must therefore agree with what the nested call uses. Null means a
// type with no constant form was met, and those branches pass it up.
llvm::Constant *ConstantAt(llvm::Type *type, const ConstantData &data, uint32_t index, bool boolean)
{
	if (type->isHalfTy() || type->isFloatTy())
	{
		// The data holds a 32-bit float even when the type is half. The bits are read as a float
		// and the number is then converted to the type: word 0x3F800000 gives 1.0 for both.
		const uint32_t word = data.Word(index);
		float value;
		std::memcpy(&value, &word, sizeof value);
		return llvm::ConstantFP::get(type, static_cast<double>(value));
	}
	if (type->isDoubleTy())
	{
		const uint64_t wide = data.Wide(index);
		double value;
		std::memcpy(&value, &wide, sizeof value);
		return llvm::ConstantFP::get(type, value);
	}
	if (type->isIntegerTy())
	{
		const uint32_t word = data.Word(index);
		if (boolean)
		{
			// True is all ones, not 1: a 32-bit true is 0xFFFFFFFF and an i1 true is 1. The low
			// bit is set in either case, so truncating a 32-bit true to i1 keeps it true.
			return word != 0 ? llvm::Constant::getAllOnesValue(type) : llvm::Constant::getNullValue(type);
		}
		// The word is sign-extended before it is fitted to the type, so 0xFFFFFFFF is -1 at any
		// integer width.
		return llvm::ConstantInt::get(type, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word))),
		                              true);
	}
	if (auto *pointer = llvm::dyn_cast<llvm::PointerType>(type))
	{
		// The result is a constant of the pointee type, not a pointer, and it is read from slot 0
		// whatever index was passed in. The pointer must still carry an element type.
		return ConstantAt(pointer->getNonOpaquePointerElementType(), data, 0, boolean);
	}
	if (auto *structType = llvm::dyn_cast<llvm::StructType>(type))
	{
		std::vector<llvm::Constant *> members;
		for (llvm::Type *member : structType->elements())
		{
			if (IsPadOrDoublePadType(member))
			{
				// ConstantStruct wants one value per field, so a pad gets an undefined one, but
				// the index stays put. For {float, pad, two-float vector} from index 0, the float
				// takes word 0 and the vector words 1 and 2.
				members.push_back(llvm::UndefValue::get(member));
				continue;
			}
			llvm::Constant *constant = ConstantAt(member, data, index, boolean);
			if (constant == nullptr)
			{
				return nullptr;
			}
			members.push_back(constant);
			index += SlotCount(member);
		}
		return llvm::ConstantStruct::get(structType, members);
	}
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		std::vector<llvm::Constant *> elements;
		for (uint64_t i = 0; i < array->getNumElements(); i++)
		{
			llvm::Constant *constant = ConstantAt(array->getElementType(), data, index, boolean);
			if (constant == nullptr)
			{
				return nullptr;
			}
			elements.push_back(constant);
			// Advancing by the whole element keeps the next one aligned with the data, since pads
			// inside the element count as zero words.
			index += SlotCount(array->getElementType());
		}
		return llvm::ConstantArray::get(array, elements);
	}
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		std::vector<llvm::Constant *> elements;
		for (uint32_t i = 0; i < vector->getNumElements(); i++)
		{
			elements.push_back(ConstantAt(vector->getElementType(), data, index + i, boolean));
		}
		return llvm::ConstantVector::get(elements);
	}
	return nullptr;
}

/* A conversion undone instead of stacked: the argument of a layout call
 * that already has the wanted type. */
llvm::Value *UndoneConversion(llvm::Value *value, llvm::Type *target)
{
	auto *call = llvm::dyn_cast<llvm::CallInst>(value);
	llvm::Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
	// An indirect call has no callee whose name could be tested, and a layout call has exactly one
	// argument.
	if (callee == nullptr || call->arg_size() != 1)
	{
		return nullptr;
	}
	llvm::StringRef name = callee->getName();
	// The names in the module are built from the base names, so the test looks for a part of the
	// name. "layoutPacked" contains neither word, so those calls are not undone.
	if (!name.contains("transpose") && !name.contains("layoutStd"))
	{
		return nullptr;
	}
	llvm::Value *argument = call->getArgOperand(0);
	// If the value came from type A through a call that gave type B, asking for A returns the
	// original operand. The earlier call is left in place, as it may have other users.
	return argument->getType() == target ? argument : nullptr;
}

/* Rebuilds a struct value member by member: each GLSL member goes from its
 * field in the source layout to its field in the target's, through
 * `convert`. Samplers and images have no field and are passed over. */
using MemberConversion = llvm::function_ref<llvm::Value *(llvm::Type *, llvm::Value *, const GLSLFullySpecifiedType &,
                                                          const GLSLFullySpecifiedType &)>;
llvm::Value *MoveStructMembers(AST_Translator &translator, llvm::StructType *target, llvm::Value *value,
                               uint32_t targetStructId, uint32_t sourceStructId, MemberConversion convert)
{
	GLSLStructSymbol *targetSymbol = StructSymbol(translator, targetStructId);
	GLSLStructSymbol *sourceSymbol = StructSymbol(translator, sourceStructId);
	if (targetSymbol == nullptr || sourceSymbol == nullptr)
	{
		return FailConversion(translator, target);
	}
	PrecisionIRBuilder &builder = translator.builder;
	GLSLTypeConverter &converter = *translator.typeConverter;
	// Starts undefined, and stays so in pads and in any field that no member is moved to.
	llvm::Value *result = llvm::UndefValue::get(target);
	// Members are paired by their position in the two GLSL declarations. If one struct has more,
	// the surplus is left out.
	for (uint32_t j = 0; j < targetSymbol->ui32MemberCount && j < sourceSymbol->ui32MemberCount; j++)
	{
		// One member can sit at different field numbers in the two layouts, so each side is looked
		// up with its own struct id.
		const int32_t from = converter.GetStructMemberIndex(value->getType(), sourceStructId, j);
		const int32_t to = converter.GetStructMemberIndex(target, targetStructId, j);
		if (from < 0 || to < 0)
		{
			continue;
		}
		llvm::Value *member = builder.CreateExtractValue(value, {static_cast<unsigned>(from)});
		// The callback receives the type of the target field and must return a value of exactly
		// that type, because insertvalue accepts no other.
		member = convert(target->getElementType(static_cast<unsigned>(to)), member,
		                 targetSymbol->psMembers[j].sVariable.sType, sourceSymbol->psMembers[j].sVariable.sType);
		result = builder.CreateInsertValue(result, member, {static_cast<unsigned>(to)});
	}
	return result;
}

} // namespace

llvm::Value *SplatScalar(PrecisionIRBuilder &builder, llvm::Value *value, uint32_t count)
{
	// The scalar goes into lane 0 of a one-lane vector, and a shuffle whose mask is all zeros
	// repeats that lane: a count of 4 uses the mask {0, 0, 0, 0}.
	llvm::Type *single = llvm::FixedVectorType::get(value->getType(), 1);
	llvm::Value *vector = builder.CreateInsertElement(llvm::UndefValue::get(single), value, builder.getInt32(0));
	return builder.CreateShuffleVector(vector, llvm::UndefValue::get(single), llvm::SmallVector<int, 4>(count, 0));
}

// Applies up to two steps, each only if the type's layout qualifiers ask for it: dropping the
// std140 form, then transposing. Writing never adds the std140 form here, so a caller that stores
// into such a block has to convert the result to the stored type itself.
llvm::Value *ConvertMatrixLayout(AST_Translator &translator, bool reading, const GLSLFullySpecifiedType &type,
                                 llvm::Value *value)
{
	const uint32_t storage = type.eStorageQualifier;
	if (!IsMatrixSpecifier(type.eTypeSpecifier) || (storage != GLSL_STORAGE_UNIFORM && storage != GLSL_STORAGE_BUFFER))
	{
		return value;
	}
	GLSLTypeConverter &converter = *translator.typeConverter;
	auto *named = llvm::dyn_cast<llvm::StructType>(value->getType());
	// The qualifier alone is not enough: a value already in plain form has no "std140" in its type
	// name and must not be converted again. This comes before the transpose so that the transpose
	// works on the plain form.
	if (FindLayoutQualifierEntry(GLSL_LAYOUT_STD140, type.ui32LayoutEntryCount, type.psLayoutEntries, true) &&
	    named != nullptr && named->hasName() && named->getName().contains("std140"))
	{
		value = CallPseudoBuiltin(translator, LAYOUT_TO_PLAIN, value, converter.GetPlainMatrixType(named), true);
	}
	if (FindLayoutQualifierEntry(GLSL_LAYOUT_ROW_MAJOR, type.ui32LayoutEntryCount, type.psLayoutEntries, true))
	{
		// A row_major matrix is stored as its transpose. Reading must produce the declared shape,
		// while writing must produce the swapped one: a declared mat2x3 is written as a mat3x2.
		const uint32_t shape = reading ? type.eTypeSpecifier : TransposedMatrixSpecifier(type.eTypeSpecifier);
		const llvm::StringRef name = translator.builder.LowPrecision() ? TRANSPOSE_LOW_PRECISION : TRANSPOSE;
		value = CallPseudoBuiltin(translator, name, value, converter.GetMatrixType(shape, false, false), true);
	}
	return value;
}

// Compares the kinds of the two types first. With equal kinds, structs and arrays are finished in
// their own branches, while integers and vectors are only checked and go on to the cast at the
// end. With different kinds, the value is taken apart, repeated or wrapped, and recursion converts
// the element; scalar steps pass 0 for both struct ids.
llvm::Value *ConvertValueToType(AST_Translator &translator, llvm::Type *target, llvm::Value *value,
                                uint32_t targetStructId, uint32_t sourceStructId)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Type *source = value->getType();
	// Equal struct types are not enough to stop here. LLVM shares one literal struct type among
	// all uses of the same shape, so two GLSL structs can have the same type and still place their
	// members differently.
	if (source == target && !source->isStructTy())
	{
		return value;
	}
	if (source->getTypeID() == target->getTypeID())
	{
		// A literal struct has no name that tells its layout, so its members are matched through
		// the GLSL structs. Named structs are converted whole by a pseudo built-in further down.
		if (auto *targetStruct = llvm::dyn_cast<llvm::StructType>(target); targetStruct && targetStruct->isLiteral())
		{
			return MoveStructMembers(
				translator, targetStruct, value, targetStructId, sourceStructId,
				[&](llvm::Type *memberType, llvm::Value *member, const GLSLFullySpecifiedType &targetMember,
			        const GLSLFullySpecifiedType &sourceMember)
				{
					member = ConvertValueToType(translator, memberType, member, targetMember.ui32NamedTypeId,
				                                sourceMember.ui32NamedTypeId);
					return ConvertStructLayout(translator, memberType, member, targetMember.ui32NamedTypeId,
				                               sourceMember.ui32NamedTypeId,
				                               IsMatrixSpecifier(targetMember.eTypeSpecifier));
				});
		}
		if (auto *targetStruct = llvm::dyn_cast<llvm::StructType>(target))
		{
			if (source == target)
			{
				return value;
			}
			// Tried before a new call is made, so that going to another layout and back yields the
			// first value and not two stacked calls.
			if (llvm::Value *undone = UndoneConversion(value, target))
			{
				return undone;
			}
			auto *sourceStruct = llvm::cast<llvm::StructType>(source);
			llvm::StringRef name = LAYOUT_OTHER;
			// The source is tested first: leaving a type whose name ends in 140 selects the plain
			// layout whatever the target is called. Entering such a type selects std140, and a
			// pair with no such name keeps LAYOUT_OTHER.
			if (sourceStruct->hasName() && sourceStruct->getName().endswith("140"))
			{
				name = LAYOUT_TO_PLAIN;
			}
			else if (targetStruct->getName().endswith("140"))
			{
				name = LAYOUT_TO_STD140;
			}
			return CallPseudoBuiltin(translator, name, value, target, false);
		}
		if (auto *targetArray = llvm::dyn_cast<llvm::ArrayType>(target))
		{
			auto *sourceArray = llvm::cast<llvm::ArrayType>(source);
			if (sourceArray->getNumElements() != targetArray->getNumElements())
			{
				return FailConversion(translator, target);
			}
			// Arrays are converted through memory: the source is stored whole, each element is
			// loaded, converted and stored, and the finished array is loaded back.
			llvm::AllocaInst *from = builder.CreateEntryAlloca(source, true);
			llvm::AllocaInst *to = builder.CreateEntryAlloca(target, true);
			if (from == nullptr || to == nullptr)
			{
				return FailConversion(translator, target);
			}
			builder.StoreValue(value, from);
			// Each array element is a wrapper struct with the real value in field 0, hence the
			// index path {0, j, 0}. The other wrapper fields are not copied, and an element type
			// that is no struct breaks the cast.
			llvm::Type *elementType = llvm::cast<llvm::StructType>(targetArray->getElementType())->getElementType(0);
			for (uint32_t j = 0; j < targetArray->getNumElements(); j++)
			{
				llvm::Value *element = builder.LoadValue(
					builder.CreateGEPWithInfo(from, {builder.getInt32(0), builder.getInt32(j), builder.getInt32(0)}),
					false);
				element = ConvertValueToType(translator, elementType, element, targetStructId, sourceStructId);
				builder.StoreValue(element, builder.CreateGEPWithInfo(
												to, {builder.getInt32(0), builder.getInt32(j), builder.getInt32(0)}));
			}
			return builder.LoadValue(to, false);
		}
		if (auto *targetVector = llvm::dyn_cast<llvm::FixedVectorType>(target))
		{
			auto *sourceVector = llvm::cast<llvm::FixedVectorType>(source);
			// Vectors of equal length may change lane type only from integers, as in i32 lanes to
			// i1 or float. Half lanes to float lanes would need a numeric conversion, so they
			// fail.
			if (sourceVector->getNumElements() != targetVector->getNumElements() ||
			    !sourceVector->getElementType()->isIntegerTy())
			{
				return FailConversion(translator, target);
			}
		}
		else if (!target->isIntegerTy())
		{
			return FailConversion(translator, target);
		}
	}
	else if (target->isIntegerTy(1) && source->isVectorTy())
	{
		auto *vector = llvm::cast<llvm::FixedVectorType>(source);
		// A vector becomes a bool that is true only if every lane is true. Lanes -1 and 0 become 1
		// and 0, and the AND gives 0.
		llvm::Value *all = nullptr;
		for (uint32_t i = 0; i < vector->getNumElements(); i++)
		{
			llvm::Value *element = ConvertValueToType(translator, target, builder.CreateExtractElement(value, i), 0, 0);
			all = all == nullptr ? element : builder.CreateAnd(all, element);
		}
		return all != nullptr ? all : llvm::Constant::getAllOnesValue(target);
	}
	else if (auto *targetVector = llvm::dyn_cast<llvm::FixedVectorType>(target))
	{
		// The scalar is converted once, before it is repeated, so that no per-lane conversions are
		// needed.
		llvm::Value *scalar = ConvertValueToType(translator, targetVector->getElementType(), value, 0, 0);
		return SplatScalar(builder, scalar, targetVector->getNumElements());
	}
	else if (source->isVectorTy())
	{
		// Any scalar target other than i1 takes lane 0 and ignores the remaining lanes.
		return ConvertValueToType(translator, target, builder.CreateExtractElement(value, uint64_t(0)), 0, 0);
	}
	else if (target->isStructTy() && source->isArrayTy())
	{
		// The array is put into field 0 unconverted, so it must already have that field's type.
		// Any further fields stay undefined.
		return builder.CreateInsertValue(llvm::UndefValue::get(target), value, {0});
	}
	else if (auto *targetArray = llvm::dyn_cast<llvm::ArrayType>(target);
	         targetArray && targetArray->getNumElements() == 1)
	{
		// A one-element array accepts a bare value: it is converted to the type inside the wrapper
		// and placed at element 0, field 0.
		llvm::Type *element = llvm::cast<llvm::StructType>(targetArray->getElementType())->getElementType(0);
		llvm::Value *converted = ConvertValueToType(translator, element, value, targetStructId, sourceStructId);
		return builder.CreateInsertValue(llvm::UndefValue::get(target), converted, {0, 0});
	}
	if (source == target)
	{
		return value;
	}
	/* A truncation or a reinterpretation; anything else cannot be meant. */
	const bool truncation = llvm::CastInst::castIsValid(llvm::Instruction::Trunc, source, target);
	// Widening passes neither test and fails: i1 to i32 is no truncation, and a bitcast needs
	// equal sizes.
	if (!truncation && !llvm::CastInst::castIsValid(llvm::Instruction::BitCast, source, target))
	{
		return FailConversion(translator, target);
	}
	// Neither cast converts numbers. Truncation keeps the low bits, so i32 -1 becomes i1 1 but i32
	// 2 becomes 0; float 1.0 to i32 gives 0x3F800000.
	return builder.CreateTruncOrBitCast(value, target);
}

// Arrays of arrays are kept as one flat LLVM array of wrapper structs. An argument that is itself
// an array fills a run of elements, and any other argument fills the element at its own position.
// Elements that no argument reaches stay undefined.
llvm::Value *BuildArrayConstructor(AST_Translator &translator, GLSLFullySpecifiedType &arrayType,
                                   llvm::ArrayRef<llvm::Value *> values)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Type *type = translator.typeConverter->ConvertVariableType(arrayType, 0);
	auto *array = llvm::dyn_cast_or_null<llvm::ArrayType>(type);
	if (array == nullptr)
	{
		translator.Fail();
		// The result is null only if the type could not be converted at all, so callers have to
		// allow for that.
		return type != nullptr ? llvm::UndefValue::get(type) : nullptr;
	}
	auto *wrapper = llvm::cast<llvm::StructType>(array->getElementType());
	llvm::Type *element = wrapper->getElementType(0);
	uint64_t inner = 1;
	for (uint32_t d = 1; d < arrayType.ui32ArrayDimensionCount; d++)
	{
		// The product of all dimensions after the first is the number of flat elements one array
		// argument covers. For sizes 3 and 2 it is 2, and a size below 1 counts as 1.
		inner *= static_cast<uint64_t>(std::max(arrayType.pi32ArraySizes[d], 1));
	}
	llvm::Value *result = llvm::UndefValue::get(array);
	size_t first = 0;
	if (!values.empty() && values[0]->getType() == array)
	{
		// A first argument that already has the full array type is the starting value. If it is
		// the only one, the loop does not run and it is returned as it came.
		result = values[0];
		first = 1;
	}
	uint64_t base = 0;
	for (size_t position = first; position < values.size(); position++)
	{
		llvm::Value *value = values[position];
		if (auto *innerArray = llvm::dyn_cast<llvm::ArrayType>(value->getType()))
		{
			for (uint64_t g = 0; g < inner && g < innerArray->getNumElements(); g++)
			{
				// With inner = 2, the second of three array arguments starts at base 2, so its
				// parts go to flat elements 2 and 3.
				const unsigned at = static_cast<unsigned>(base + g);
				llvm::Value *part = builder.CreateExtractValue(value, {static_cast<unsigned>(g)});
				// An identical wrapper type is moved whole. Otherwise only field 0 is taken out,
				// converted and put into the target's wrapper.
				if (part->getType() == wrapper)
				{
					result = builder.CreateInsertValue(result, part, {at});
					continue;
				}
				part = builder.CreateExtractValue(part, {0});
				part =
					ConvertValueToType(translator, element, part, arrayType.ui32NamedTypeId, arrayType.ui32NamedTypeId);
				result = builder.CreateInsertValue(result, part, {at, 0});
			}
		}
		else if (position < array->getNumElements())
		{
			llvm::Value *converted =
				ConvertValueToType(translator, element, value, arrayType.ui32NamedTypeId, arrayType.ui32NamedTypeId);
			result = builder.CreateInsertValue(result, converted, {static_cast<unsigned>(position), 0});
		}
		// Advances for every argument that is looped over, so that the next array argument begins
		// after this one's run.
		base += inner;
	}
	return result;
}

llvm::Value *InsertVectorComponents(AST_Translator &translator, llvm::Value *vector, llvm::Value *source,
                                    llvm::ArrayRef<uint32_t> indices)
{
	PrecisionIRBuilder &builder = translator.builder;
	auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(vector->getType());
	llvm::Type *elementType = vectorType != nullptr ? vectorType->getElementType() : vector->getType();
	for (size_t i = 0; i < indices.size(); i++)
	{
		// Component i of the source goes to lane indices[i]: with indices {2, 0}, source lane 0 is
		// written to lane 2 and source lane 1 to lane 0. A vector source needs at least as many
		// lanes as there are indices, while a scalar source is written to each listed lane.
		llvm::Value *component =
			source->getType()->isVectorTy() ? builder.CreateExtractElement(source, static_cast<uint64_t>(i)) : source;
		if (component->getType() != elementType)
		{
			component = ConvertValueToType(translator, elementType, component, 0, 0);
		}
		/* A scalar has one component: writing it replaces the value. */
		vector = vectorType != nullptr ? builder.CreateInsertElement(vector, component, builder.getInt32(indices[i]))
		                               : component;
	}
	return vector;
}

namespace
{

/* ConstantAt for a value of GLSL struct `structId` (0 for none) or an array
 * of them: the scalars follow the GLSL members, which the struct's LLVM form
 * may hold in another order. */
llvm::Constant *MemberOrderedConstantAt(AST_Translator &translator, llvm::Type *type, uint32_t structId,
                                        const ConstantData &data, uint32_t index, bool boolean)
{
	// Without a struct symbol there is no member order to follow, so the scalars are read in LLVM
	// field order.
	GLSLStructSymbol *symbol = structId != 0 ? StructSymbol(translator, structId) : nullptr;
	if (symbol == nullptr)
	{
		return ConstantAt(type, data, index, boolean);
	}
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		/* Each element is field 0 of a padded element struct. */
		auto *holder = llvm::dyn_cast<llvm::StructType>(array->getElementType());
		// Field 0 is used below without a further check, so a holder without fields has to be
		// turned away here.
		if (holder == nullptr || holder->getNumElements() == 0)
		{
			return nullptr;
		}
		std::vector<llvm::Constant *> elements;
		for (uint64_t i = 0; i < array->getNumElements(); i++)
		{
			std::vector<llvm::Constant *> parts;
			for (llvm::Type *part : holder->elements())
			{
				parts.push_back(llvm::UndefValue::get(part));
			}
			// The same struct id is passed on, because the element is one value of that struct.
			// The holder's remaining fields keep their undefined values.
			parts[0] = MemberOrderedConstantAt(translator, holder->getElementType(0), structId, data, index, boolean);
			if (parts[0] == nullptr)
			{
				return nullptr;
			}
			elements.push_back(llvm::ConstantStruct::get(holder, parts));
			index += SlotCount(holder);
		}
		return llvm::ConstantArray::get(array, elements);
	}
	auto *structType = llvm::dyn_cast<llvm::StructType>(type);
	if (structType == nullptr)
	{
		return nullptr;
	}
	std::vector<llvm::Constant *> members;
	for (llvm::Type *member : structType->elements())
	{
		members.push_back(llvm::UndefValue::get(member));
	}
	// The index follows the GLSL order and the field number follows the LLVM order. If members a
	// (float) and b (four floats) are held as b, a, then a reads word 0 into field 1 and b reads
	// words 1 to 4 into field 0.
	for (uint32_t j = 0; j < symbol->ui32MemberCount; j++)
	{
		const int32_t field = translator.typeConverter->GetStructMemberIndex(type, structId, j);
		if (field < 0 || static_cast<uint32_t>(field) >= structType->getNumElements())
		{
			// A member without a field takes no words either, so the index is left where it is.
			continue;
		}
		llvm::Type *fieldType = structType->getElementType(static_cast<unsigned>(field));
		// The member's own struct id goes down with it, so a nested struct is again read in its
		// GLSL order; a member with id 0 is read by ConstantAt.
		llvm::Constant *constant = MemberOrderedConstantAt(
			translator, fieldType, symbol->psMembers[j].sVariable.sType.ui32NamedTypeId, data, index, boolean);
		if (constant == nullptr)
		{
			return nullptr;
		}
		members[static_cast<unsigned>(field)] = constant;
		index += SlotCount(fieldType);
	}
	return llvm::ConstantStruct::get(structType, members);
}

} // namespace

llvm::Constant *BuildConstantFromScalars(llvm::Type *type, const void *data, size_t dataBytes, uint32_t index,
                                         bool boolean)
{
	return ConstantAt(type, ConstantData{static_cast<const uint8_t *>(data), dataBytes}, index, boolean);
}

llvm::Constant *BuildConstantOfGLSLType(AST_Translator &translator, llvm::Type *type, uint32_t structId,
                                        const void *data, size_t dataBytes, bool boolean)
{
	return MemberOrderedConstantAt(translator, type, structId,
	                               ConstantData{static_cast<const uint8_t *>(data), dataBytes}, 0, boolean);
}

void EraseStoresTo(llvm::Value *value)
{
	// The stores are collected first and erased afterwards, because erasing one changes the user
	// list being walked. A store counts whether the value is its address or the data it writes.
	InstructionEraseQueue queue;
	for (llvm::User *user : value->users())
	{
		if (llvm::isa<llvm::StoreInst>(user))
		{
			queue.Add(user);
		}
	}
	EraseQueuedInstructions(queue);
}

// Members are inserted as they are, so they must already have the target's field type. Only
// structs with "_container" in their name are rebuilt, by recursion, in the type the target has at
// that position. A value that is neither a struct nor an array gives an undefined result.
llvm::Value *CopyContainerStruct(AST_Translator &translator, llvm::Value *value, llvm::Type *target)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Value *result = llvm::UndefValue::get(target);
	auto copyMembers = [&](llvm::StructType *sourceStruct, llvm::ArrayRef<unsigned> prefix)
	{
		// The prefix selects the struct to copy: it is empty for a plain struct and {j, 0} for
		// element j of an array, behind its wrapper.
		llvm::Type *targetStruct = llvm::ExtractValueInst::getIndexedType(target, prefix);
		for (unsigned i = 0; i < sourceStruct->getNumElements(); i++)
		{
			llvm::SmallVector<unsigned, 3> path(prefix.begin(), prefix.end());
			path.push_back(i);
			llvm::Value *member = builder.CreateExtractValue(value, path);
			auto *memberStruct = llvm::dyn_cast<llvm::StructType>(member->getType());
			if (memberStruct != nullptr && memberStruct->hasName() && memberStruct->getName().contains("_container") &&
			    targetStruct != nullptr && i < targetStruct->getStructNumElements())
			{
				member = CopyContainerStruct(translator, member, targetStruct->getStructElementType(i));
			}
			result = builder.CreateInsertValue(result, member, path);
		}
	};
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(value->getType()))
	{
		auto *element =
			llvm::cast<llvm::StructType>(llvm::cast<llvm::StructType>(array->getElementType())->getElementType(0));
		for (unsigned j = 0; j < array->getNumElements(); j++)
		{
			copyMembers(element, {j, 0});
		}
		return result;
	}
	if (auto *structType = llvm::dyn_cast<llvm::StructType>(value->getType()))
	{
		copyMembers(structType, {});
	}
	return result;
}

llvm::Value *ConvertStructLayout(AST_Translator &translator, llvm::Type *target, llvm::Value *value,
                                 uint32_t targetStructId, uint32_t sourceStructId, bool isMatrix)
{
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Type *source = value->getType();
	// Scalars and vectors have the same form in each layout handled here, so they are returned
	// without a look at the target. Callers insert the result directly and need the two types to
	// agree.
	if (source->isIntegerTy() || source->isFloatingPointTy() || source->isVectorTy() || source == target)
	{
		return value;
	}
	llvm::Value *result = llvm::UndefValue::get(target);
	if (auto *sourceArray = llvm::dyn_cast<llvm::ArrayType>(source))
	{
		auto *targetArray = llvm::dyn_cast<llvm::ArrayType>(target);
		// A longer source is accepted and its surplus elements are dropped, but a shorter one
		// would leave target elements without a value.
		if (targetArray == nullptr || targetArray->getNumElements() > sourceArray->getNumElements())
		{
			return FailConversion(translator, target);
		}
		llvm::Type *element = llvm::cast<llvm::StructType>(targetArray->getElementType())->getElementType(0);
		for (unsigned i = 0; i < targetArray->getNumElements(); i++)
		{
			llvm::Value *part = builder.CreateExtractValue(value, {i, 0});
			part = ConvertStructLayout(translator, element, part, targetStructId, sourceStructId, isMatrix);
			result = builder.CreateInsertValue(result, part, {i, 0});
		}
		return result;
	}
	auto *targetStruct = llvm::dyn_cast<llvm::StructType>(target);
	auto *sourceStruct = llvm::dyn_cast<llvm::StructType>(source);
	if (targetStruct == nullptr || sourceStruct == nullptr)
	{
		return FailConversion(translator, target);
	}
	if (isMatrix)
	{
		// A matrix is a struct whose field 0 is an array of wrapped column vectors, so column i is
		// found at {0, i, 0}. The casts rely on that form, which is why isMatrix must be right.
		auto *targetColumns = llvm::cast<llvm::ArrayType>(targetStruct->getElementType(0));
		auto *sourceColumns = llvm::cast<llvm::ArrayType>(sourceStruct->getElementType(0));
		if (sourceColumns->getNumElements() < targetColumns->getNumElements())
		{
			return FailConversion(translator, target);
		}
		llvm::Type *vector = llvm::cast<llvm::StructType>(targetColumns->getElementType())->getElementType(0);
		for (unsigned i = 0; i < targetColumns->getNumElements(); i++)
		{
			llvm::Value *column = builder.CreateExtractValue(value, {0, i, 0});
			column = ConvertStructLayout(translator, vector, column, 0, 0, false);
			result = builder.CreateInsertValue(result, column, {0, i, 0});
		}
		return result;
	}
	return MoveStructMembers(translator, targetStruct, value, targetStructId, sourceStructId,
	                         [&](llvm::Type *memberType, llvm::Value *member,
	                             const GLSLFullySpecifiedType &targetMember, const GLSLFullySpecifiedType &sourceMember)
	                         {
								 // Each member is treated as a matrix or not by its own GLSL type,
								 // not by the flag given for the enclosing struct.
								 return ConvertStructLayout(translator, memberType, member,
		                                                    targetMember.ui32NamedTypeId, sourceMember.ui32NamedTypeId,
		                                                    IsMatrixSpecifier(targetMember.eTypeSpecifier));
							 });
}

void CollectReturnInstructions(llvm::Function &function, llvm::SmallVectorImpl<llvm::ReturnInst *> &returns)
{
	for (llvm::BasicBlock &block : function)
	{
		// A block still under construction has no terminator, so the null-tolerant cast is needed.
		// Results are appended, and whatever the caller's list already holds stays.
		if (auto *ret = llvm::dyn_cast_or_null<llvm::ReturnInst>(block.getTerminator()))
		{
			returns.push_back(ret);
		}
	}
}
