/*
 * Resource records and variable metadata.
 */
#include "glsl/irgen/resource_records.h"

#include <algorithm>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "api/program_variables.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "passes/sampler_image.h"

namespace
{

/* Built-in variable ids the later passes know under another code. */
constexpr struct
{
	uint32_t id;
	uint32_t code;
} kRenumberedBuiltins[] = {
	{154, 149}, {155, 150}, {157, 151}, {158, 152}, {159, 153}, {160, 154}, {161, 155}, {162, 156}, {165, 159},
	{169, 163}, {170, 164}, {171, 165}, {173, 167}, {174, 168}, {175, 169}, {176, 170}, {178, 183}, {179, 184},
	{180, 185}, {181, 186}, {183, 188}, {184, 189}, {185, 190}, {186, 191}, {200, 194},
};
// Shared by the ids that GetBuiltinVariableCode neither renumbers nor keeps; the metadata cannot
// tell them apart.
const uint32_t BUILTIN_CODE_OTHER = 196;

/* Layout-qualifier codes of qualifiers the later passes do not tell apart. */
const uint32_t LAYOUT_CODE_OTHER = 65;
const uint32_t LAYOUT_CODE_IMAGE_FORMAT = 36;
const uint32_t LAYOUT_CODE_NUM_VIEWS = 58;
const uint32_t LAYOUT_CODE_MEMORY = 62;
const uint32_t LAYOUT_CODE_AUXILIARY = 59;
// Ids from here to LAYOUT_LAST_SHIFTED get a code one above the id.
const uint32_t LAYOUT_FIRST_SHIFTED = GLSL_LAYOUT_QUADS;
const uint32_t LAYOUT_LAST_SHIFTED = GLSL_LAYOUT_INVOCATIONS;
const uint32_t LAYOUT_FIRST_LOWERED = GLSL_LAYOUT_EARLY_FRAGMENT_TESTS;
const uint32_t LAYOUT_LOWERED_BY = 44;

/* Register classes of the later passes. */
const uint32_t REGISTER_CLASS_INPUT = 0;
const uint32_t REGISTER_CLASS_CONSTANT = 2;
const uint32_t REGISTER_CLASS_OUTPUT = 12;
const uint32_t REGISTER_CLASS_LOCAL_ID = 20;
const uint32_t REGISTER_CLASS_NONE = 31;

// Fixed positions in the entry list of a uniform or buffer block; GetComponentMask checks each
// against the entry count before indexing.
const uint32_t MATRIX_SLOT = 1;  /* matrix order among block layout entries */
const uint32_t PACKING_SLOT = 0; /* packing among block layout entries */

/* The mask of one specifier; `std140` picks the std140 form of two-row matrices. */
uint32_t MaskOfSpecifier(uint32_t specifier, bool std140)
{
	// Opaque types take two mask bits here, although RecordResource counts them as one component.
	if (IsOpaqueSpecifier(specifier))
	{
		return 0x3;
	}
	// One bit stands for one 32-bit component, lowest first, so a double takes two bits. Matrices
	// are laid out column by column, and a gap in the bits is column padding: mat3 is 0x777, three
	// used components and one skipped, three times.
	switch (specifier)
	{
	case GLSL_TYPE_DOUBLE:
	case GLSL_TYPE_VEC2:
	case GLSL_TYPE_IVEC2:
	case GLSL_TYPE_UVEC2:
	case GLSL_TYPE_BVEC2:
	case GLSL_TYPE_ATOMIC_UINT:
		return 0x3;
	case GLSL_TYPE_FLOAT:
	case GLSL_TYPE_INT:
	case GLSL_TYPE_UINT:
	case GLSL_TYPE_BOOL:
	case GLSL_TYPE_SUBROUTINE:
		return 0x1;
	case GLSL_TYPE_VEC3:
	case GLSL_TYPE_IVEC3:
	case GLSL_TYPE_UVEC3:
	case GLSL_TYPE_BVEC3:
		return 0x7;
	case GLSL_TYPE_DVEC2:
	case GLSL_TYPE_VEC4:
	case GLSL_TYPE_IVEC4:
	case GLSL_TYPE_UVEC4:
	case GLSL_TYPE_BVEC4:
		return 0xF;
	case GLSL_TYPE_DVEC3:
		return 0x3F;
	case GLSL_TYPE_DVEC4:
	case GLSL_TYPE_DMAT2X2:
	case GLSL_TYPE_MAT2X4:
		return 0xFF;
	// The std140 form pads each two-component column to four, giving 0x33; otherwise the two
	// columns are adjacent and give 0xF.
	case GLSL_TYPE_MAT2X2:
		return std140 ? 0x33 : 0xF;
	case GLSL_TYPE_MAT2X3:
		return 0x77;
	case GLSL_TYPE_MAT3X2:
		return std140 ? 0x333 : 0x3F;
	case GLSL_TYPE_MAT3X3:
		return 0x777;
	case GLSL_TYPE_MAT3X4:
	case GLSL_TYPE_DMAT3X2:
		return 0xFFF;
	case GLSL_TYPE_MAT4X2:
		return std140 ? 0x3333 : 0xFF;
	case GLSL_TYPE_MAT4X3:
		return 0x7777;
	case GLSL_TYPE_MAT4X4:
	case GLSL_TYPE_DMAT2X4:
	case GLSL_TYPE_DMAT4X2:
		return 0xFFFF;
	case GLSL_TYPE_DMAT2X3:
		return 0x3F3F;
	// Each dvec3 column uses six components and is padded to eight, hence 3F per column.
	case GLSL_TYPE_DMAT3X3:
		return 0x3F3F3F;
	case GLSL_TYPE_DMAT3X4:
		return 0xFFFFFF;
	case GLSL_TYPE_DMAT4X3:
		return 0x3F3F3F3F;
	// Four columns of eight components fill the 32-bit mask exactly; a larger type would not fit.
	case GLSL_TYPE_DMAT4X4:
		return 0xFFFFFFFF;
	default:
		// Structs and other specifiers not listed have no mask of their own.
		return 0;
	}
}

// The listed built-ins are decided by id before storage is looked at, so their storage qualifier
// has no influence on the class.
uint32_t RegisterClassOf(uint32_t builtinId, uint32_t storage)
{
	switch (builtinId)
	{
	case GLSL_BUILTIN_VAR_LOCAL_INVOCATION_ID:
		return REGISTER_CLASS_LOCAL_ID;
	case GLSL_BUILTIN_VAR_INSTANCE_ID:
	case GLSL_BUILTIN_VAR_INVOCATION_ID:
		return REGISTER_CLASS_INPUT;
	case GLSL_BUILTIN_VAR_BLEND_CONSTANT_COLOR:
		return REGISTER_CLASS_CONSTANT;
	case GLSL_BUILTIN_VAR_POINT_COORD:
		return REGISTER_CLASS_NONE;
	default:
		break;
	}
	if (storage == GLSL_STORAGE_VERTEX_OUT)
	{
		return REGISTER_CLASS_OUTPUT;
	}
	// Storage other than vertex output and fragment input falls to the constant class, uniforms
	// and buffers included.
	return storage == GLSL_STORAGE_FRAGMENT_IN ? REGISTER_CLASS_INPUT : REGISTER_CLASS_CONSTANT;
}

llvm::MDString *Text(llvm::LLVMContext &context, uint64_t value)
{
	return llvm::MDString::get(context, std::to_string(value));
}

// Numbers and the set mark are stored as strings, so a reader of the metadata has to parse them
// back.
llvm::MDNode *Triple(llvm::LLVMContext &context, const std::string &code, const std::string &value, bool set)
{
	return llvm::MDNode::get(context, {llvm::MDString::get(context, code), llvm::MDString::get(context, value),
	                                   llvm::MDString::get(context, set ? "1" : "0")});
}

/* (code, owner, qualifiers) of the symbol. */
llvm::MDNode *VariableMetadata(llvm::LLVMContext &context, const GLSLVariableSymbol *symbol, uint32_t ownerId)
{
	// A null symbol is described with built-in id 0 and a null qualifier operand; the node still
	// has three operands.
	const uint32_t builtinId = symbol != nullptr ? symbol->ui32BuiltInVariableId : 0;
	llvm::Metadata *qualifiers = nullptr;
	if (symbol != nullptr)
	{
		const GLSLFullySpecifiedType &type = symbol->sType;
		const bool auxiliary = (type.ui32AuxiliaryFlags & 1u) != 0;
		// The list is built only for layout entries or the auxiliary bit. Once it exists it also
		// carries a memory triple, even when no memory flag is set.
		if (type.ui32LayoutEntryCount > 0 || auxiliary)
		{
			std::vector<llvm::Metadata *> triples;
			for (uint32_t e = 0; e < type.ui32LayoutEntryCount; e++)
			{
				const GLSLLayoutEntry &entry = type.psLayoutEntries[e];
				// Image formats share one qualifier code, so the value has to say which format it
				// is, counted from the first format id.
				const bool format = IsFormatLayoutId(entry.eLayoutId);
				const int64_t value = format ? entry.eLayoutId - GLSL_LAYOUT_FIRST_FORMAT : entry.i32Value;
				triples.push_back(Triple(context, std::to_string(GetLayoutQualifierCode(entry.eLayoutId)),
				                         std::to_string(value), entry.ui8Set != 0));
			}
			// Only the low six memory bits are passed on.
			triples.push_back(Triple(context, std::to_string(LAYOUT_CODE_MEMORY),
			                         std::to_string(type.ui32MemoryFlags & 0x3Fu), true));
			if (auxiliary)
			{
				triples.push_back(Triple(context, std::to_string(LAYOUT_CODE_AUXILIARY), "", true));
			}
			qualifiers = llvm::MDNode::get(context, triples);
		}
	}
	return llvm::MDNode::get(context,
	                         {Text(context, GetBuiltinVariableCode(builtinId)), Text(context, ownerId), qualifiers});
}

void AttachMetadata(llvm::Module &module, const std::string &key, llvm::MDNode *node)
{
	llvm::NamedMDNode *named = module.getOrInsertNamedMetadata(key);
	// Clearing first keeps one node per key when the same variable is recorded again.
	named->clearOperands();
	named->addOperand(node);
}

/* Components of padding at the end of the type: trailing pads of the
 * innermost struct, the column padding of a trailing matrix, the element
 * padding of a trailing array. */
uint32_t TrailingPadding(GLSLTypeConverter &converter, llvm::Type *type)
{
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		// Only the last element's tail matters, since padding between elements is not at the end.
		// An array of length 0 has no tail.
		return array->getNumElements() > 0 ? TrailingPadding(converter, array->getElementType()) : 0;
	}
	auto *structType = llvm::dyn_cast<llvm::StructType>(type);
	if (structType == nullptr || structType->getNumElements() == 0)
	{
		return 0;
	}
	if (IsMatrixStructType(structType))
	{
		uint32_t vector = 0;
		const uint32_t column = converter.GetMatrixColumnComponents(structType, &vector);
		// A column padded to 4 components around a vector of 3 leaves 1 component of padding.
		return column - vector;
	}
	uint32_t padding = 0;
	// Walks back from the last element, adding up pads until the first real member, whose own tail
	// is then added by recursion. The test before the decrement keeps the unsigned index from
	// wrapping.
	for (unsigned i = structType->getNumElements(); i-- > 0;)
	{
		llvm::Type *element = structType->getElementType(i);
		if (IsPadOrDoublePadType(element))
		{
			padding += converter.SizeInComponents(element);
			continue;
		}
		return padding + TrailingPadding(converter, element);
	}
	// Reached when the struct holds nothing but pads.
	return padding;
}

// Clamps instead of wrapping: -1, the length used behind a pointer, becomes 0, and 70000 becomes
// 65535.
uint16_t Narrow(int64_t value)
{
	return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 0xFFFF));
}

} // namespace

// Finds or creates the record in the second map whatever the name is. FindResourceRecord reaches
// it only if the name does not start with "v" or "b", which the "_I9" prefix of internal names
// ensures.
GLSLResourceRecord *RegisterInternalResource(GLSLResourceTable &table, const std::string &name, llvm::Module &module)
{
	std::unique_ptr<GLSLResourceRecord> &slot = table.secondMap[name];
	if (!slot)
	{
		slot = std::make_unique<GLSLResourceRecord>();
	}
	// Flags are added, so a record that already exists keeps the ones it had.
	slot->flags |= GLSL_RESOURCE_FLAG_INTERNAL;
	if (!name.empty() && name.front() == 's')
	{
		slot->flags |= GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER;
	}
	llvm::LLVMContext &context = module.getContext();
	// The same three-operand shape VariableMetadata gives a variable with no symbol and no owner.
	module.getOrInsertNamedMetadata(name)->addOperand(
		llvm::MDNode::get(context, {llvm::MDString::get(context, "0"), llvm::MDString::get(context, "0"), nullptr}));
	return slot.get();
}

// Looks in the renumbering table first, then among the kept ids: 154 gives 149, 42 stays 42, and 3
// gives 196. The two sets do not overlap, so an id added to one must stay out of the other.
uint32_t GetBuiltinVariableCode(uint32_t builtinId)
{
	for (const auto &row : kRenumberedBuiltins)
	{
		if (row.id == builtinId)
		{
			return row.code;
		}
	}
	const bool kept = builtinId <= 2 || (builtinId >= 4 && builtinId <= 8) || builtinId == 40 || builtinId == 42 ||
	                  builtinId == 67 || builtinId == 89 || (builtinId >= 104 && builtinId <= 112) ||
	                  (builtinId >= 114 && builtinId <= 121) || (builtinId >= 123 && builtinId <= 133);
	return kept ? builtinId : BUILTIN_CODE_OTHER;
}

// Tests id ranges in order and returns at the first match, so a new range has to be placed with
// the earlier ones in mind. Ids that match nothing share LAYOUT_CODE_OTHER.
uint32_t GetLayoutQualifierCode(uint32_t layoutId)
{
	if (layoutId <= GLSL_LAYOUT_ALIGN)
	{
		return layoutId;
	}
	if (layoutId >= LAYOUT_FIRST_SHIFTED && layoutId <= LAYOUT_LAST_SHIFTED)
	{
		return layoutId + 1;
	}
	// These three are named explicitly so that no later range test can give them a code of their
	// own.
	if (layoutId == GLSL_LAYOUT_ORIGIN_UPPER_LEFT || layoutId == GLSL_LAYOUT_PIXEL_CENTER_INTEGER ||
	    layoutId == GLSL_LAYOUT_STREAM)
	{
		return LAYOUT_CODE_OTHER;
	}
	if (layoutId >= GLSL_LAYOUT_LOCAL_SIZE_X && layoutId <= GLSL_LAYOUT_MAX_VERTICES)
	{
		return layoutId;
	}
	if (IsFormatLayoutId(layoutId))
	{
		// The format itself is not lost: VariableMetadata writes it into the triple's value.
		return LAYOUT_CODE_IMAGE_FORMAT;
	}
	if (layoutId >= LAYOUT_FIRST_LOWERED && layoutId <= GLSL_LAYOUT_LAST_BLEND_SUPPORT)
	{
		return layoutId - LAYOUT_LOWERED_BY;
	}
	return layoutId == GLSL_LAYOUT_NUM_VIEWS ? LAYOUT_CODE_NUM_VIEWS : LAYOUT_CODE_OTHER;
}

uint32_t GetComponentMask(const GLSLFullySpecifiedType &type)
{
	uint32_t specifier = type.eTypeSpecifier;
	const uint32_t storage = type.eStorageQualifier;
	const bool block = storage == GLSL_STORAGE_UNIFORM || storage == GLSL_STORAGE_BUFFER;
	// Vertex inputs use the padded matrix form. A block takes its form from the packing entry
	// instead, and one without entries gets the tight form.
	bool std140 = storage == GLSL_STORAGE_VERTEX_IN;
	if (block && type.ui32LayoutEntryCount > PACKING_SLOT)
	{
		std140 = type.psLayoutEntries[PACKING_SLOT].eLayoutId == GLSL_LAYOUT_STD140;
	}
	// A matrix not marked column-major is stored by rows, so its mask is that of the transposed
	// type: a row-major mat2x3 is masked as mat3x2, 0x333 in std140 and 0x3F otherwise.
	if (IsMatrixSpecifier(specifier) && block && type.ui32LayoutEntryCount > MATRIX_SLOT &&
	    type.psLayoutEntries[MATRIX_SLOT].eLayoutId != GLSL_LAYOUT_COLUMN_MAJOR)
	{
		specifier = TransposedMatrixSpecifier(specifier);
	}
	return MaskOfSpecifier(specifier, std140);
}

// Files one variable and, for a struct, calls itself for each member with a longer key and the
// same two running offsets. The record is filled before the members are visited, because they look
// it up as their parent. A variable that is not a struct leaves the offsets alone; the caller
// advances them. The key must not be empty, since its first letter picks the map.
GLSLResourceRecord *RecordResource(GLSLResourceTable &table, llvm::Module &module, GLSLTypeConverter &converter,
                                   llvm::Type *type, uint32_t symbolId, const std::string &key,
                                   GLSLVariableSymbol *symbol, uint32_t storage, const ResourcePlace &place,
                                   uint32_t &offset, uint32_t &secondOffset)
{
	llvm::LLVMContext &context = module.getContext();
	llvm::MDNode *metadata = VariableMetadata(context, symbol, place.ownerId);
	AttachMetadata(module, key, metadata);

	// Member keys start with the parent's key, so a variable and its members land in the same map.
	GLSLResourceTable::RecordMap &map = key.front() == 'v' || key.front() == 'b' ? table.firstMap : table.secondMap;
	std::unique_ptr<GLSLResourceRecord> &slot = map[key];
	// A record filed earlier under the key is reused, which keeps pointers to it valid; flags
	// already set on it stay set.
	if (!slot)
	{
		slot = std::make_unique<GLSLResourceRecord>();
	}
	GLSLResourceRecord *record = slot.get();
	record->symbol = symbol;
	record->symbolId = symbolId;
	record->depth = place.depth;
	record->parentEntry = place.parentEntry;
	record->ownerId = place.ownerId;
	record->memberNumber = place.memberNumber;
	record->memberOrdinal = place.memberOrdinal;
	// Taken before any member moves the running offset, so this is where the variable starts.
	record->offset = Narrow(offset);

	// Stands in for the type when there is no symbol, so the code below needs no null checks on
	// it.
	static const GLSLFullySpecifiedType noType{};
	const GLSLFullySpecifiedType &glslType = symbol != nullptr ? symbol->sType : noType;
	const bool atomic = glslType.eTypeSpecifier == GLSL_TYPE_ATOMIC_UINT;

	/* What is described: one element of an array, the first member behind a pointer. */
	llvm::Type *element = type;
	int64_t arrayLength = 0;
	bool isArray = false;
	uint32_t elementSize;
	if (auto *pointer = llvm::dyn_cast<llvm::PointerType>(type);
	    pointer != nullptr && llvm::isa<llvm::StructType>(pointer->getNonOpaquePointerElementType()) &&
	    llvm::cast<llvm::StructType>(pointer->getNonOpaquePointerElementType())->getNumElements() > 0)
	{
		element = llvm::cast<llvm::StructType>(pointer->getNonOpaquePointerElementType())->getElementType(0);
		// Survives only when the first member is not an array. The record then stores length 0,
		// while the program entry's elementCount becomes -1.
		arrayLength = -1;
	}
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(element))
	{
		isArray = true;
		const int32_t override = symbol != nullptr ? symbol->i32OuterArraySize : 0;
		// An outer size of 0 or -1 is no override; the first declared dimension is used then, with
		// a negative size taken as 0.
		if (override != 0 && override != -1)
		{
			arrayLength = override;
		}
		else
		{
			arrayLength = glslType.ui32ArrayDimensionCount > 0 ? std::max(glslType.pi32ArraySizes[0], 0) : 0;
		}
		// Array elements are expected to be one-member wrapper structs, possibly with padding; the
		// cast relies on it. The inner type is what gets described, but the size is the wrapper's,
		// so padding between elements is counted.
		llvm::Type *wrapper = array->getElementType();
		element = llvm::cast<llvm::StructType>(wrapper)->getElementType(0);
		const uint32_t wrapperClass = ClassifySamplerImageType(element);
		elementSize = IsOpaqueSpecifier(glslType.eTypeSpecifier) || wrapperClass == SAMPLER_IMAGE_CLASS_PAIR
		                  ? 1
		                  : converter.SizeInComponents(wrapper);
	}
	else if (IsOpaqueSpecifier(glslType.eTypeSpecifier) ||
	         ClassifySamplerImageType(element) == SAMPLER_IMAGE_CLASS_PAIR)
	{
		elementSize = 1;
	}
	else
	{
		elementSize = converter.SizeInComponents(element);
	}
	auto *elementStruct = llvm::dyn_cast<llvm::StructType>(element);
	// Matrices are structs in the IR too, so the GLSL type must also say struct before members are
	// visited.
	const bool aggregate = elementStruct != nullptr && !IsMatrixStructType(elementStruct) && !atomic &&
	                       glslType.eTypeSpecifier == GLSL_TYPE_STRUCT;
	if (aggregate)
	{
		record->flags |= GLSL_RESOURCE_FLAG_AGGREGATE;
	}

	// Trailing padding is left out for an outermost array and for a direct member of a variable
	// with an owner. With a wrapper of a vec3 and one pad, components is 4 but elementComponents
	// is 3; the min keeps the subtraction from going below 0.
	const bool trimmed = (place.depth == 0 && isArray) || (place.depth == 1 && place.ownerId != 0);
	const uint32_t unpadded = elementSize - std::min(elementSize, TrailingPadding(converter, isArray ? type : element));
	record->elementComponents = trimmed ? unpadded : elementSize;
	record->components = Narrow(elementSize);
	record->arrayLength = Narrow(arrayLength);
	// Five elements of size 4 give 20, padding included; an unsized array gives 0.
	record->totalComponents = Narrow(isArray ? std::max<int64_t>(arrayLength, 0) * elementSize : elementSize);
	record->vectorComponents = atomic ? 1 : Narrow(elementSize);
	record->columnComponents = IsMatrixStructType(element) && !IsPerVertexInputStorage(storage)
	                               ? Narrow(converter.GetMatrixColumnComponents(element, nullptr))
	                               : 0;
	record->componentMask = GetComponentMask(glslType);
	const uint32_t builtinId = symbol != nullptr ? symbol->ui32BuiltInVariableId : 0;
	record->registerClass = RegisterClassOf(builtinId, storage);
	if (builtinId == GLSL_BUILTIN_VAR_POINT_COORD)
	{
		// Overrides the computed size before the program entry copies it.
		record->elementComponents = 1;
	}

	// An array without a known length counts as one element in elementTimesLength.
	const int64_t lengthOrOne = record->arrayLength != 0 ? record->arrayLength : 1;
	if (GLSLProgramMemberEntry *entry = place.parentEntry)
	{
		entry->totalComponents = record->totalComponents;
		entry->secondOffset = secondOffset;
		entry->reserved = 0;
		entry->elementComponents = record->elementComponents;
		entry->elementTimesLength = static_cast<uint32_t>(record->elementComponents * lengthOrOne);
		entry->columnComponents = record->columnComponents;
		entry->vectorComponents = record->vectorComponents;
		// Here -1 means an array of unknown length and 0 a variable that is no array; the record's
		// arrayLength is 0 for both.
		entry->elementCount = arrayLength == 0 && isArray ? -1 : static_cast<int32_t>(arrayLength);
		entry->componentMask = record->componentMask;
	}

	std::string memberBase = key;
	if (isArray)
	{
		// The element gets a record of its own under this suffix, which StripIndexSuffix takes off
		// again.
		const std::string elementKey = key + ".X.0";
		AttachMetadata(module, elementKey, metadata);
		std::unique_ptr<GLSLResourceRecord> &elementSlot = map[elementKey];
		// Starts as a copy of the array's record and then describes a single unpadded element.
		// Assigning the slot frees an element record from an earlier call, so references[0] has to
		// be set again afterwards.
		elementSlot = std::make_unique<GLSLResourceRecord>(*record);
		elementSlot->arrayLength = 0;
		elementSlot->elementComponents = unpadded;
		record->references[0] = elementSlot.get();
		if (GLSLProgramMemberEntry *entry = place.parentEntry)
		{
			// The entry describes the array by its unpadded element, even where the record kept
			// the padded size.
			entry->elementComponents = unpadded;
			entry->elementTimesLength = static_cast<uint32_t>(unpadded * lengthOrOne);
		}
		// Members of a struct array are filed below the element: member 1 of v0000002a is
		// v0000002a.X.0.1.
		memberBase = elementKey;
	}
	if (place.depth > 0 && key.find('.') != std::string::npos)
	{
		// Stripping v0000002a.X.0.1 gives v0000002a.X.0, so a member is linked to the element
		// record and not to the array's.
		if (GLSLResourceRecord *parent = FindResourceRecord(table, StripIndexSuffix(key)))
		{
			parent->references[place.memberOrdinal] = record;
		}
	}
	if (key.front() == 's')
	{
		record->flags |= GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER;
	}
	if (!aggregate)
	{
		return record;
	}

	GLSLProgramVariableRecord *variableRecord = nullptr;
	const bool instancedBlock = (glslType.ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0;
	// Without program information, or for a plain struct with no parent entry, block flag or
	// layout entries, the members are still recorded but get no program entries.
	if (table.programInfo != nullptr &&
	    (place.parentEntry != nullptr || instancedBlock || glslType.ui32LayoutEntryCount > 0))
	{
		variableRecord =
			GetOrCreateStructRecord(table.privateState, table.symbolTable, table.programInfo->variables, glslType);
		if (place.parentEntry != nullptr)
		{
			place.parentEntry->structRecord = variableRecord;
		}
	}
	const uint32_t structId = glslType.ui32NamedTypeId;
	auto *structSymbol = static_cast<GLSLStructSymbol *>(
		LookupSymbol(table.privateState, table.symbolTable, structId, true, GLSL_SYMBOL_STRUCT));
	const StructLayoutInfo *layout = converter.FindStructLayout(elementStruct, structId);
	// A struct known to the symbol table but without a layout is counted as an internal error; one
	// the table does not know just ends here, with its own record filed.
	if (structSymbol == nullptr || layout == nullptr)
	{
		if (structSymbol != nullptr)
		{
			CountInternalError(table.privateState);
		}
		return record;
	}
	uint32_t counter = 0;
	uint32_t memberTotal = 0;
	uint32_t position = 0;
	int32_t lastIndex = -1;
	// The layout's order decides the walk; number is the member's declared position, while k is
	// its place in this walk.
	for (const auto &[number, specifier] : layout->memberOrder)
	{
		const uint32_t k = position++;
		// Opaque members get no record here, but they still advance the counter behind the running
		// index.
		if (IsOpaqueSpecifier(specifier))
		{
			counter++;
			continue;
		}
		// Pads between members shift the LLVM index away from the declared number, so it has to be
		// looked up.
		const int32_t index = converter.GetStructMemberIndex(elementStruct, structId, number);
		if (index < 0 || number >= structSymbol->ui32MemberCount)
		{
			CountInternalError(table.privateState);
			return record;
		}
		// Counts the pads directly before this member: with the last member at index 0 and this
		// one at 3, pads at 2 and 1 add 2 to both offsets. This has to happen before the member's
		// record takes its offset.
		for (int32_t before = index - 1; before > lastIndex && IsPadType(elementStruct->getElementType(before));
		     before--)
		{
			offset++;
			secondOffset++;
		}
		lastIndex = index;
		GLSLStructMember &member = structSymbol->psMembers[number];
		ResourcePlace memberPlace;
		memberPlace.depth = static_cast<uint16_t>(place.depth + 1);
		// Vertex outputs and fragment inputs are numbered by layout order, other storage by
		// declaration order. The ordinal is also the key in the parent's references.
		memberPlace.memberOrdinal = static_cast<uint16_t>(
			storage == GLSL_STORAGE_VERTEX_OUT || storage == GLSL_STORAGE_FRAGMENT_IN ? k : number);
		memberPlace.memberNumber = static_cast<uint16_t>(number);
		memberPlace.ownerId = place.ownerId;
		// The program's struct record may have fewer members than the symbol, hence the range
		// check.
		memberPlace.parentEntry = variableRecord != nullptr && number < variableRecord->memberCount
		                              ? &variableRecord->members[number]
		                              : nullptr;
		GLSLResourceRecord *memberRecord =
			RecordResource(table, module, converter, elementStruct->getElementType(static_cast<unsigned>(index)),
		                   member.ui32VariableId, memberBase + "." + std::to_string(index), &member.sVariable, storage,
		                   memberPlace, offset, secondOffset);
		memberRecord->runningMemberIndex = static_cast<uint16_t>(counter + record->runningMemberIndex);
		// A member of 4 components and length 5 spans 20; no array, or an unsized one, counts as
		// one element.
		const uint32_t span = memberRecord->components * (memberRecord->arrayLength ? memberRecord->arrayLength : 1u);
		// A struct member has already moved offset through its own members during the call; adding
		// its span would count it twice.
		if ((memberRecord->flags & GLSL_RESOURCE_FLAG_AGGREGATE) == 0)
		{
			counter++;
			offset += span;
		}
		secondOffset += span;
		memberTotal += memberRecord->totalComponents;
	}
	// Pads after the last placed member belong to the struct too. With no member placed lastIndex
	// is -1 and the scan starts at 0.
	for (unsigned after = static_cast<unsigned>(lastIndex + 1); after < elementStruct->getNumElements(); after++)
	{
		offset += IsPadType(elementStruct->getElementType(after)) ? 1 : 0;
	}
	const int64_t structSize = converter.SizeInComponents(elementStruct);
	if (isArray)
	{
		const int64_t wrapperSize = converter.SizeInComponents(llvm::cast<llvm::ArrayType>(type)->getElementType());
		// The walk covered one element, so the remaining ones are added. With a struct of 6, a
		// wrapper of 8 and length 3, offset goes from 6 to 6 + 24 - 6 = 24.
		int64_t grown = offset + std::max<int64_t>(arrayLength, 1) * wrapperSize - structSize;
		if (storage == GLSL_STORAGE_BUFFER && place.depth == 0)
		{
			// An outermost buffer array drops the wrapper padding of its last element: 24 becomes
			// 22 in that example.
			grown += structSize - wrapperSize;
		}
		// The sum is signed and is held at 0 before it goes back to unsigned.
		offset = static_cast<uint32_t>(std::max<int64_t>(0, grown));
	}
	if (variableRecord != nullptr)
	{
		// Filled last because the member total is known only after the walk.
		variableRecord->elementComponents = record->elementComponents;
		variableRecord->storageQualifier = storage;
		variableRecord->memberComponents = memberTotal;
	}
	return record;
}
