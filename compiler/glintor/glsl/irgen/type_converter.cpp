/*
 * GLSL type conversion and block layout. Sizes and alignments are counted
 * in 32-bit components; where a rule speaks of elements a double counts one,
 * so the element count of a double-based type is its size halved.
 */
#include "glsl/irgen/type_converter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Module.h>

#include "glsl/diagnostics.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "passes/sampler_image.h"

namespace
{

/* Layout entries of uniform and buffer declarations sit in fixed slots. */
enum BlockLayoutSlot : uint32_t
{
	// Each slot is read only after checking that ui32LayoutEntryCount is greater than the slot
	// number, since a type may carry fewer entries than there are slots.
	BLOCK_LAYOUT_SLOT_PACKING = 0,
	BLOCK_LAYOUT_SLOT_MATRIX_ORDER = 1,
	BLOCK_LAYOUT_SLOT_ALIGN = 2,
};

/* A fragment input with this auxiliary word is a per-vertex struct. */
const uint32_t GLSL_AUXILIARY_PER_VERTEX_STRUCT = 16;

// Pads are named structs, found again by name in the LLVM context and told apart from real members
// by their name prefix. A user-visible struct type must therefore not be given a name that starts
// like either of these.
const char *const PAD_TYPE_NAME = "pd";
const char *const DOUBLE_PAD_TYPE_NAME = "dpd";

bool IsBlockStorage(uint32_t storage)
{
	return storage == GLSL_STORAGE_UNIFORM || storage == GLSL_STORAGE_BUFFER;
}

/* Vector-like alignment: x mod 4, where 0 and 3 round up to 4. */
uint32_t FoldAlignment(uint32_t count)
{
	// For example 1 gives 1, 2 gives 2, 3 and 16 give 4, and 6 gives 2. The result is never 0, so
	// it can be used as a divisor.
	uint32_t rest = count % 4;
	return rest == 0 || rest == 3 ? 4 : rest;
}

/* Lower ranks come first when packed and shared structs are reordered. */
uint32_t MemberSortRank(uint32_t specifier)
{
	// Specifiers missing from this table, such as structs and bools, get rank 0 and so sort ahead
	// of every listed type.
	static const struct
	{
		uint32_t specifier;
		uint32_t rank;
	} ranks[] = {
		{GLSL_TYPE_DMAT4X4, 1}, {GLSL_TYPE_DMAT3X4, 2}, {GLSL_TYPE_DMAT2X4, 3}, {GLSL_TYPE_DMAT4X3, 4},
		{GLSL_TYPE_DMAT3X3, 5}, {GLSL_TYPE_DMAT2X3, 6}, {GLSL_TYPE_DMAT4X2, 7}, {GLSL_TYPE_DMAT3X2, 8},
		{GLSL_TYPE_DMAT2X2, 9}, {GLSL_TYPE_MAT4X4, 10}, {GLSL_TYPE_MAT3X4, 11}, {GLSL_TYPE_MAT2X4, 12},
		{GLSL_TYPE_DVEC4, 13},  {GLSL_TYPE_MAT4X2, 14}, {GLSL_TYPE_MAT3X2, 15}, {GLSL_TYPE_MAT2X2, 16},
		{GLSL_TYPE_DVEC3, 17},  {GLSL_TYPE_VEC4, 18},   {GLSL_TYPE_UVEC4, 19},  {GLSL_TYPE_IVEC4, 20},
		{GLSL_TYPE_DVEC2, 21},  {GLSL_TYPE_MAT4X3, 22}, {GLSL_TYPE_MAT3X3, 23}, {GLSL_TYPE_MAT2X3, 24},
		{GLSL_TYPE_VEC3, 25},   {GLSL_TYPE_UVEC3, 26},  {GLSL_TYPE_IVEC3, 27},  {GLSL_TYPE_VEC2, 28},
		{GLSL_TYPE_IVEC2, 29},  {GLSL_TYPE_UVEC2, 30},  {GLSL_TYPE_DOUBLE, 31}, {GLSL_TYPE_FLOAT, 32},
		{GLSL_TYPE_INT, 33},    {GLSL_TYPE_UINT, 34},
	};
	for (const auto &row : ranks)
	{
		if (row.specifier == specifier)
		{
			return row.rank;
		}
	}
	return 0;
}

// Matrix specifiers run by columns first, then rows, each from 2 to 4. A 3-column, 4-row matrix is
// (3 - 2) * 3 + (4 - 2) = 5 past the first of its base type. Other dimensions would land on an
// unrelated specifier.
uint32_t MatrixSpecifierOf(bool isDouble, uint32_t columns, uint32_t rows)
{
	return (isDouble ? GLSL_TYPE_FIRST_DMAT : GLSL_TYPE_FIRST_MAT) + (columns - 2) * 3 + (rows - 2);
}

bool HasUnsizedOuterDimension(const GLSLFullySpecifiedType &type)
{
	return type.ui32ArrayDimensionCount > 0 && type.pi32ArraySizes[0] <= 0;
}

// Both 0 and -1 mean that the caller gives no outer size.
bool HasOuterSizeOverride(int32_t outerSizeOverride)
{
	return outerSizeOverride != 0 && outerSizeOverride != -1;
}

/* The type a struct member is laid out with: a member standing for a
 * variable of its own (built-in block members) takes that variable's. */
GLSLFullySpecifiedType *MemberType(GLSLTypeConverter &converter, GLSLStructMember &member)
{
	if (member.ui32VariableId == 0)
	{
		return &member.sVariable.sType;
	}
	auto *variable = static_cast<GLSLVariableSymbol *>(
		LookupSymbol(converter.privateState, converter.symbolTable, member.ui32VariableId, true, GLSL_SYMBOL_VARIABLE));
	return variable != nullptr ? &variable->sType : nullptr;
}

/* Looks through arrays to the element wrappers' first members. */
llvm::Type *StripArrayLevels(llvm::Type *type)
{
	// Converted GLSL structs are literal too, so a literal struct is opened only directly under an
	// array, where it is the element wrapper. A struct that is not inside an array is returned
	// whole.
	for (;;)
	{
		if (auto *pointer = llvm::dyn_cast<llvm::PointerType>(type))
		{
			type = pointer->getNonOpaquePointerElementType();
			continue;
		}
		auto *array = llvm::dyn_cast<llvm::ArrayType>(type);
		if (array == nullptr)
		{
			return type;
		}
		type = array->getElementType();
		if (auto *wrapper = llvm::dyn_cast<llvm::StructType>(type);
		    wrapper != nullptr && wrapper->isLiteral() && wrapper->getNumElements() > 0)
		{
			type = wrapper->getElementType(0);
		}
	}
}

} // namespace

uint32_t TypeSortRank(uint32_t specifier)
{
	return MemberSortRank(specifier);
}

// Three-way comparison by sort rank. Two unranked types compare equal, and an unranked one comes
// before any ranked one.
int CompareTypeRank(uint32_t first, uint32_t second)
{
	const uint32_t firstRank = MemberSortRank(first);
	const uint32_t secondRank = MemberSortRank(second);
	return firstRank < secondRank ? -1 : firstRank > secondRank ? 1 : 0;
}

// structId must stay the first field compared: FindStructLayout walks all layouts of one struct as
// a contiguous range starting at lower_bound.
bool StructLayoutKey::operator<(const StructLayoutKey &other) const
{
	return std::tie(structId, layout, storage, perVertex) <
	       std::tie(other.structId, other.layout, other.storage, other.perVertex);
}

uint32_t GetLayoutKind(const GLSLFullySpecifiedType &type)
{
	switch (type.eStorageQualifier)
	{
	case GLSL_STORAGE_UNIFORM:
	case GLSL_STORAGE_BUFFER:
	{
		const uint32_t packing = type.ui32LayoutEntryCount > 0
		                             ? type.psLayoutEntries[BLOCK_LAYOUT_SLOT_PACKING].eLayoutId
		                             : static_cast<uint32_t>(GLSL_LAYOUT_UNSET);
		// The layout id is returned directly as the layout kind, so the two numberings must agree
		// from LAYOUT_KIND_SHARED to LAYOUT_KIND_STD430. Any id outside that range falls back to
		// packed.
		return packing >= LAYOUT_KIND_SHARED && packing <= LAYOUT_KIND_STD430 ? packing : LAYOUT_KIND_PACKED;
	}
	case GLSL_STORAGE_FRAGMENT_IN:
		return type.ui32AuxiliaryFlags == GLSL_AUXILIARY_PER_VERTEX_STRUCT && type.eTypeSpecifier == GLSL_TYPE_STRUCT
		           ? LAYOUT_KIND_STD140
		           : LAYOUT_KIND_PACKED;
	case GLSL_STORAGE_FRAGMENT_OUT:
		return LAYOUT_KIND_STD140;
	case GLSL_STORAGE_GEOMETRY_IN:
	case GLSL_STORAGE_TESS_CONTROL_IN:
	case GLSL_STORAGE_TESS_CONTROL_OUT:
	case GLSL_STORAGE_TESS_EVALUATION_IN:
	case GLSL_STORAGE_TESS_CONST_DATA:
	case GLSL_STORAGE_TESS_EVALUATION_CONST:
		return LAYOUT_KIND_STD430;
	default:
		return LAYOUT_KIND_PACKED;
	}
}

bool IsMatrixSpecifier(uint32_t specifier)
{
	// The double matrices are numbered before the float ones, so one range test covers both.
	return specifier >= GLSL_TYPE_FIRST_DMAT && specifier <= GLSL_TYPE_LAST_MAT;
}

// Undoes the numbering of MatrixSpecifierOf and swaps the two zero-based parts. mat2x4 is entry 2,
// which splits into 0 and 2 and becomes entry 6, mat4x2; square matrices map to themselves. The
// specifier must be a matrix.
uint32_t TransposedMatrixSpecifier(uint32_t specifier)
{
	const uint32_t first = specifier <= GLSL_TYPE_LAST_DMAT ? GLSL_TYPE_FIRST_DMAT : GLSL_TYPE_FIRST_MAT;
	const uint32_t columns = (specifier - first) / 3;
	const uint32_t rows = (specifier - first) % 3;
	return first + rows * 3 + columns;
}

// Decides whether array elements are padded and whether three-row matrix columns keep their pad.
// ConvertStructType makes one exception: it still pads between the members of fragment inputs.
bool StorageHasLayoutPadding(uint32_t storage)
{
	switch (storage)
	{
	case GLSL_STORAGE_VERTEX_OUT:
	case GLSL_STORAGE_FRAGMENT_IN:
	case GLSL_STORAGE_GEOMETRY_IN:
	case GLSL_STORAGE_TESS_CONTROL_IN:
	case GLSL_STORAGE_TESS_CONTROL_OUT:
	case GLSL_STORAGE_TESS_EVALUATION_IN:
	case GLSL_STORAGE_TESS_CONST_DATA:
	case GLSL_STORAGE_TESS_EVALUATION_CONST:
		return false;
	default:
		return true;
	}
}

bool IsPerVertexInputStorage(uint32_t storage)
{
	return storage == GLSL_STORAGE_GEOMETRY_IN || storage == GLSL_STORAGE_TESS_CONTROL_IN ||
	       storage == GLSL_STORAGE_TESS_EVALUATION_IN || storage == GLSL_STORAGE_TESS_EVALUATION_CONST;
}

bool IsDoubleBasedSpecifier(uint32_t specifier)
{
	return (specifier >= GLSL_TYPE_DOUBLE && specifier <= GLSL_TYPE_DVEC4) ||
	       (specifier >= GLSL_TYPE_FIRST_DMAT && specifier <= GLSL_TYPE_LAST_DMAT);
}

bool IsPadTypeName(const char *name, size_t length)
{
	// A prefix test rather than equality, because LLVM appends a suffix to a struct name that is
	// already taken in the context. "dpd" does not match here, as it starts with a different
	// letter.
	return length >= 2 && std::strncmp(name, PAD_TYPE_NAME, 2) == 0;
}

bool IsDoublePadTypeName(const char *name, size_t length)
{
	return length >= 3 && std::strncmp(name, DOUBLE_PAD_TYPE_NAME, 3) == 0;
}

bool IsPadType(const llvm::Type *type)
{
	auto *structType = llvm::dyn_cast_or_null<llvm::StructType>(type);
	// Literal structs have no name, and asking LLVM for one is an error, so they are ruled out
	// first.
	if (structType == nullptr || structType->isLiteral())
	{
		return false;
	}
	llvm::StringRef name = structType->getName();
	return IsPadTypeName(name.data(), name.size());
}

bool IsPadOrDoublePadType(const llvm::Type *type)
{
	auto *structType = llvm::dyn_cast_or_null<llvm::StructType>(type);
	if (structType == nullptr || structType->isLiteral())
	{
		return false;
	}
	llvm::StringRef name = structType->getName();
	return IsPadTypeName(name.data(), name.size()) || IsDoublePadTypeName(name.data(), name.size());
}

GLSLTypeConverter::GLSLTypeConverter(GLSLCompilerPrivateState *state, GLSLSymbolTable *symbols, llvm::Module &module,
                                     const AddressSpaceInfo &info)
	: privateState(state), symbolTable(symbols), module(module), context(module.getContext()), addressSpaceInfo(info)
{
}

// Counts an internal error and returns false. It does not stop the conversion, so callers still
// have to return their own failure value.
bool GLSLTypeConverter::Fail()
{
	CountInternalError(privateState);
	return false;
}

uint32_t GLSLTypeConverter::SizeInComponents(llvm::Type *type) const
{
	return addressSpaceInfo.GetTypeSizeInDwords(type);
}

llvm::Type *GLSLTypeConverter::ConvertVariableType(GLSLFullySpecifiedType &type, int32_t outerSizeOverride,
                                                   bool *hasOpaque)
{
	const uint32_t storage = type.eStorageQualifier;
	// Only the outermost struct sees this flag; ConvertStructType converts members with it off. It
	// asks for tail padding whatever the layout, and it is part of the cache key.
	const bool perVertex =
		storage == GLSL_STORAGE_TESS_CONTROL_IN || storage == GLSL_STORAGE_TESS_CONTROL_OUT ||
		storage == GLSL_STORAGE_TESS_EVALUATION_IN ||
		(storage == GLSL_STORAGE_FRAGMENT_IN && type.ui32AuxiliaryFlags == GLSL_AUXILIARY_PER_VERTEX_STRUCT &&
	     type.eTypeSpecifier == GLSL_TYPE_STRUCT);
	// The nested conversions only ever set the flag to true, so it starts as false here and the
	// caller's variable is always written.
	bool opaque = false;
	llvm::Type *result = ConvertGLSLType(type, type.ui32NamedTypeId, storage, GetLayoutKind(type), outerSizeOverride,
	                                     perVertex, &opaque);
	if (hasOpaque != nullptr)
	{
		*hasOpaque = opaque;
	}
	return result;
}

llvm::Type *GLSLTypeConverter::ConvertGLSLType(GLSLFullySpecifiedType &type, uint32_t structId, uint32_t storage,
                                               uint32_t layout, int32_t outerSizeOverride, bool perVertex,
                                               bool *hasOpaque)
{
	const uint32_t specifier = type.eTypeSpecifier;
	if (specifier == GLSL_TYPE_VOID)
	{
		return llvm::Type::getVoidTy(context);
	}
	if (specifier == GLSL_TYPE_ATOMIC_UINT)
	{
		/* A counter record; never wrapped, even when declared as an array. */
		llvm::Type *i32 = llvm::Type::getInt32Ty(context);
		return llvm::StructType::get(context, {i32, i32}, true);
	}
	if (specifier == GLSL_TYPE_STRUCT)
	{
		return ConvertStructType(type, structId, storage, layout, outerSizeOverride, perVertex, hasOpaque);
	}
	if (IsMatrixSpecifier(specifier))
	{
		bool std140 = layout == LAYOUT_KIND_STD140;
		uint32_t shape = specifier;
		if (!IsBlockStorage(storage))
		{
			// Vertex inputs use the std140 matrix form, which pads two-row float columns to four
			// components, although their layout kind is packed.
			std140 = std140 || storage == GLSL_STORAGE_VERTEX_IN;
		}
		else if (type.ui32LayoutEntryCount > BLOCK_LAYOUT_SLOT_MATRIX_ORDER &&
		         type.psLayoutEntries[BLOCK_LAYOUT_SLOT_MATRIX_ORDER].eLayoutId == GLSL_LAYOUT_ROW_MAJOR)
		{
			// A row-major matrix is stored with its rows as the LLVM columns, so the type has the
			// transposed shape. Code that indexes it must swap row and column. Outside uniform and
			// buffer storage the qualifier is ignored.
			shape = TransposedMatrixSpecifier(specifier);
		}
		llvm::Type *matrix = GetMatrixType(shape, std140, !StorageHasLayoutPadding(storage));
		return WrapArrayType(type, storage, layout, outerSizeOverride, matrix);
	}
	if (IsOpaqueSpecifier(specifier))
	{
		if (hasOpaque != nullptr)
		{
			*hasOpaque = true;
		}
		return ConvertOpaqueType(type, outerSizeOverride);
	}
	if (specifier > GLSL_TYPE_SUBROUTINE || specifier == GLSL_TYPE_INVALID || specifier == GLSL_TYPE_THIS)
	{
		Fail();
		return nullptr;
	}
	const GLSLTypeSpecifierInfo &info = TypeInfo(specifier);
	llvm::Type *element;
	switch (info.eBaseType)
	{
	case GLSL_TYPE_DOUBLE:
		element = llvm::Type::getDoubleTy(context);
		break;
	case GLSL_TYPE_FLOAT:
		element = llvm::Type::getFloatTy(context);
		break;
	default:
		/* int, uint, bool (32-bit in memory), the colour-space id and subroutines */
		element = llvm::Type::getInt32Ty(context);
		break;
	}
	// Shape 1 marks a vector, whose lane count is in ui8ColumnCount. For matrices GetMatrixType
	// reads the same shape field as the row count.
	if (info.ui8Shape == 1)
	{
		element = llvm::FixedVectorType::get(element, info.ui8ColumnCount);
	}
	return WrapArrayType(type, storage, layout, outerSizeOverride, element);
}

llvm::StructType *GLSLTypeConverter::GetPadType()
{
	// The lookup must come before the creation: creating a second struct with a taken name would
	// yield a distinct, renamed type. The pad is one packed i32, so it counts one component and
	// adds no alignment of its own.
	if (llvm::StructType *pad = llvm::StructType::getTypeByName(context, PAD_TYPE_NAME))
	{
		return pad;
	}
	return llvm::StructType::create(context, {llvm::Type::getInt32Ty(context)}, PAD_TYPE_NAME, true);
}

llvm::StructType *GLSLTypeConverter::GetDoublePadType()
{
	if (llvm::StructType *pad = llvm::StructType::getTypeByName(context, DOUBLE_PAD_TYPE_NAME))
	{
		return pad;
	}
	return llvm::StructType::create(context, {llvm::Type::getDoubleTy(context)}, DOUBLE_PAD_TYPE_NAME, true);
}

// The name doubles as the cache key, so it must tell apart every layout that differs. The std140
// suffix is used only with two rows and the packed suffix only with three; a four-row matrix has
// one type for all layouts.
llvm::StructType *GLSLTypeConverter::GetMatrixType(uint32_t specifier, bool std140, bool packed)
{
	const GLSLTypeSpecifierInfo &info = TypeInfo(specifier);
	const uint32_t columns = info.ui8ColumnCount;
	const uint32_t rows = info.ui8Shape;
	const bool isDouble = specifier <= GLSL_TYPE_LAST_DMAT;
	const bool std140Suffix = rows == 2 && std140;
	const bool packedSuffix = rows == 3 && packed;
	std::string name = std::string(isDouble ? "dm" : "m") + std::to_string(columns) + "x" + std::to_string(rows) +
	                   (std140Suffix   ? "std140"
	                    : packedSuffix ? "packed"
	                                   : "");
	if (llvm::StructType *existing = llvm::StructType::getTypeByName(context, name))
	{
		return existing;
	}
	llvm::Type *scalar = isDouble ? llvm::Type::getDoubleTy(context) : llvm::Type::getFloatTy(context);
	std::vector<llvm::Type *> column{llvm::FixedVectorType::get(scalar, rows)};
	/* A dvec2 column is never padded, not even under std140. */
	const bool padded = (rows == 3 && !packedSuffix) || (!isDouble && std140Suffix);
	if (padded)
	{
		// Fills the column up to four elements. A vec3 column gets one pad, a std140 vec2 column
		// gets two, and a dvec3 column gets one double pad. Double columns with two rows never
		// reach this line.
		column.insert(column.end(), isDouble ? 1 : 4 - rows, isDouble ? GetDoublePadType() : GetPadType());
	}
	llvm::Type *columnType = llvm::StructType::get(context, column, false);
	return llvm::StructType::create(context, {llvm::ArrayType::get(columnType, columns)}, name, false);
}

// Reads the column count from the array length and the row count from the vector lanes, then asks
// for the same shape without a layout suffix. Gives null when the type is not a matrix struct.
llvm::StructType *GLSLTypeConverter::GetPlainMatrixType(llvm::Type *matrix)
{
	auto *structType = llvm::dyn_cast_or_null<llvm::StructType>(matrix);
	if (!IsMatrixStructType(structType))
	{
		return nullptr;
	}
	auto *columns = llvm::cast<llvm::ArrayType>(structType->getElementType(0));
	auto *vector =
		llvm::cast<llvm::FixedVectorType>(llvm::cast<llvm::StructType>(columns->getElementType())->getElementType(0));
	const uint32_t specifier =
		MatrixSpecifierOf(vector->getElementType()->isDoubleTy(), static_cast<uint32_t>(columns->getNumElements()),
	                      vector->getNumElements());
	return GetMatrixType(specifier, false, false);
}

// Returns the size of a column with its pads, and through vectorComponents the size without them.
// A std140 mat3x2 column is <2 x float> plus two pads, giving 4 and 2. The argument must be a
// matrix struct, since the casts do not test it.
uint32_t GLSLTypeConverter::GetMatrixColumnComponents(llvm::Type *matrix, uint32_t *vectorComponents)
{
	auto *structType = llvm::cast<llvm::StructType>(matrix);
	auto *column =
		llvm::cast<llvm::StructType>(llvm::cast<llvm::ArrayType>(structType->getElementType(0))->getElementType());
	if (vectorComponents != nullptr)
	{
		*vectorComponents = SizeInComponents(column->getElementType(0));
	}
	return SizeInComponents(column);
}

llvm::Type *GLSLTypeConverter::WrapArrayType(const GLSLFullySpecifiedType &type, uint32_t storage, uint32_t layout,
                                             int32_t outerSizeOverride, llvm::Type *element)
{
	const uint32_t dimensions = type.ui32ArrayDimensionCount;
	// A null element is passed through, so a failed conversion reaches the caller as null.
	if (dimensions == 0 || element == nullptr)
	{
		return element;
	}
	// All dimensions are flattened into one LLVM array: float a[2][3] becomes six wrapped floats.
	// Inner dimensions that are zero or negative count as one.
	uint64_t inner = 1;
	for (uint32_t d = 1; d < dimensions; d++)
	{
		inner *= static_cast<uint64_t>(std::max(type.pi32ArraySizes[d], 1));
	}
	std::vector<llvm::Type *> wrapper{element};
	if (StorageHasLayoutPadding(storage))
	{
		const bool isDouble = IsDoubleBasedSpecifier(type.eTypeSpecifier);
		const uint32_t size = SizeInComponents(element);
		const uint32_t m = isDouble ? size / 2 : size;
		uint32_t modulus = 4;
		if (layout == LAYOUT_KIND_STD430 && type.eTypeSpecifier == GLSL_TYPE_STRUCT)
		{
			// ConvertStructType has just recorded this struct's alignment. A struct without
			// laid-out members records 0, which must not become the modulus, so 4 is kept in that
			// case.
			auto found = std430Alignment.find(llvm::dyn_cast<llvm::StructType>(element));
			if (found != std430Alignment.end() && found->second != 0)
			{
				modulus = found->second;
			}
		}
		llvm::Type *pad = isDouble ? static_cast<llvm::Type *>(GetDoublePadType()) : GetPadType();
		const uint32_t wide = isDouble ? 1 : 3; /* pads of one vec4 slot after one element */
		uint32_t pads = 0;
		// The pads follow the element inside its wrapper and so set the array stride. Under std140
		// a float gets three pads and a vec2 two, both reaching four components, and a double gets
		// one double pad. Under std430 float and vec2 arrays stay tight. A vec3 gets one pad in
		// every padded layout.
		switch (m % modulus)
		{
		case 2:
			if (layout == LAYOUT_KIND_STD140 && !isDouble)
			{
				pads = 2;
			}
			break;
		case 3:
			pads = 1;
			break;
		case 1:
			if (layout == LAYOUT_KIND_STD140)
			{
				pads = wide;
			}
			else if (m <= 1)
			{
				// Scalar array elements of vertex inputs take a full four-element slot each; in
				// the remaining layouts they are tight.
				pads = storage == GLSL_STORAGE_VERTEX_IN ? wide : 0;
			}
			else
			{
				pads = layout == LAYOUT_KIND_STD430 && type.eTypeSpecifier == GLSL_TYPE_STRUCT ? wide : 1;
			}
			break;
		default:
			break;
		}
		wrapper.insert(wrapper.end(), pads, pad);
	}
	uint64_t count;
	if (HasUnsizedOuterDimension(type))
	{
		// An unsized outer dimension counts as one element, and this test comes first, so an
		// override does not apply to it.
		count = inner;
	}
	else if (HasOuterSizeOverride(outerSizeOverride) && storage == GLSL_STORAGE_TESS_CONTROL_OUT)
	{
		// The outer dimension is left out here: an output declared as [4][2] with an override
		// yields 2 elements.
		count = inner;
	}
	else
	{
		// The override replaces the declared outer size: [3][2] with an override of 5 gives 10
		// elements.
		const int32_t outer = HasOuterSizeOverride(outerSizeOverride) ? outerSizeOverride : type.pi32ArraySizes[0];
		count = inner * static_cast<uint64_t>(std::max(outer, 1));
	}
	return llvm::ArrayType::get(llvm::StructType::get(context, wrapper, false), count);
}

// Computes in elements and returns components, so a double-based result is doubled at the end.
// followsStruct tells whether the previous member was a struct under std140.
uint32_t GLSLTypeConverter::MemberAlignment(llvm::Type *member, const GLSLFullySpecifiedType &memberType,
                                            uint32_t layout, bool followsStruct)
{
	const bool isDouble = IsDoubleBasedSpecifier(memberType.eTypeSpecifier);
	const uint32_t size = SizeInComponents(member);
	uint32_t elements = isDouble ? size / 2 : size;
	llvm::Type *stripped = member;
	// Descends to the innermost element, leaving in elements the size of its wrapper, pads
	// included. For a std430 float a[3] that is 1, not 3, so the array aligns like a single float.
	while (auto *array = llvm::dyn_cast<llvm::ArrayType>(stripped))
	{
		llvm::Type *wrapper = array->getElementType();
		const uint32_t wrapperSize = SizeInComponents(wrapper);
		elements = isDouble ? wrapperSize / 2 : wrapperSize;
		stripped = llvm::cast<llvm::StructType>(wrapper)->getElementType(0);
	}
	uint32_t alignment;
	uint32_t columnVector = 0;
	const bool isMatrix = IsMatrixStructType(stripped);
	if (layout == LAYOUT_KIND_STD430)
	{
		alignment = FoldAlignment(elements);
		if (isMatrix)
		{
			const uint32_t column = GetMatrixColumnComponents(stripped, &columnVector);
			alignment = FoldAlignment(isDouble ? column / 2 : column);
		}
		else if (auto *structType = llvm::dyn_cast<llvm::StructType>(stripped))
		{
			// A struct's alignment comes from its members, not from its size, so the value
			// recorded at its conversion replaces the folded size.
			auto found = std430Alignment.find(structType);
			if (found != std430Alignment.end())
			{
				alignment = found->second;
			}
		}
	}
	else
	{
		// The whole size is folded here, arrays included. This suits a std140 float a[3] because
		// its elements are already padded: 12 components fold to 4.
		alignment = FoldAlignment(isDouble ? size / 2 : size);
		if (layout == LAYOUT_KIND_STD140 && memberType.eTypeSpecifier == GLSL_TYPE_STRUCT)
		{
			alignment = 4;
		}
		if (isMatrix)
		{
			GetMatrixColumnComponents(stripped, &columnVector);
		}
	}
	// columnVector counts components, so 4 in a double matrix means two doubles. The result
	// becomes 4 components after the doubling below.
	if (isMatrix && isDouble && columnVector == 4)
	{
		alignment = 2; /* a dvec2 column */
	}
	if (followsStruct && layout == LAYOUT_KIND_STD140)
	{
		alignment = 4;
	}
	return isDouble ? alignment * 2 : alignment;
}

llvm::Type *GLSLTypeConverter::ConvertStructType(GLSLFullySpecifiedType &type, uint32_t structId, uint32_t storage,
                                                 uint32_t layout, int32_t outerSizeOverride, bool perVertex,
                                                 bool *hasOpaque)
{
	const StructLayoutKey key{structId, layout, storage, perVertex};
	auto cached = structCache.find(key);
	// An entry whose conversion failed part way has no type yet, so it does not count as a hit and
	// is built again.
	if (cached != structCache.end() && !cached->second.memberOrder.empty() && cached->second.type != nullptr)
	{
		// The member loop is skipped on a hit, so the opaque flag has to be reported from the
		// cache.
		if (hasOpaque != nullptr && cached->second.hasOpaqueMembers)
		{
			*hasOpaque = true;
		}
		return WrapArrayType(type, storage, layout, outerSizeOverride, cached->second.type);
	}
	auto *structSymbol =
		static_cast<GLSLStructSymbol *>(LookupSymbol(privateState, symbolTable, structId, true, GLSL_SYMBOL_STRUCT));
	if (structSymbol == nullptr)
	{
		return nullptr;
	}
	// This reference is held while members are converted, which may add entries for nested
	// structs. The cache must be a container whose insertions keep references valid, as std::map
	// does.
	StructLayoutInfo &entry = structCache[key];
	entry = StructLayoutInfo();
	entry.structSymbol = structSymbol;

	std::vector<std::pair<uint32_t, uint32_t>> ordinary;
	std::vector<std::pair<uint32_t, uint32_t>> trailing;
	for (uint32_t k = 0; k < structSymbol->ui32MemberCount; k++)
	{
		const GLSLFullySpecifiedType &memberType = structSymbol->psMembers[k].sVariable.sType;
		// Unsized arrays go last because nothing can be placed after an array of open length.
		// Opaque members go last too and take no place in the LLVM struct.
		const bool last = HasUnsizedOuterDimension(memberType) || IsOpaqueSpecifier(memberType.eTypeSpecifier);
		(last ? trailing : ordinary).emplace_back(k, memberType.eTypeSpecifier);
	}
	// The order of members follows the struct's own declaration, not the storage and layout of the
	// use being converted, so this type is filled only to ask GetLayoutKind about the declaration.
	GLSLFullySpecifiedType declared{};
	declared.eStorageQualifier = structSymbol->eStorageQualifier;
	declared.eTypeSpecifier = GLSL_TYPE_STRUCT;
	declared.ui32AuxiliaryFlags = structSymbol->ui32AuxiliaryFlags;
	declared.ui32LayoutEntryCount = structSymbol->ui32LayoutEntryCount;
	declared.psLayoutEntries = structSymbol->psLayoutEntries;
	const uint32_t declaredStorage = structSymbol->eStorageQualifier;
	const bool interStage =
		declaredStorage == GLSL_STORAGE_VERTEX_OUT || declaredStorage == GLSL_STORAGE_FRAGMENT_IN ||
		declaredStorage == GLSL_STORAGE_GEOMETRY_IN || declaredStorage == GLSL_STORAGE_TESS_CONTROL_IN ||
		declaredStorage == GLSL_STORAGE_TESS_CONTROL_OUT || declaredStorage == GLSL_STORAGE_TESS_EVALUATION_IN;
	const uint32_t declaredLayout = GetLayoutKind(declared);
	if (!interStage && declaredLayout != LAYOUT_KIND_STD140 && declaredLayout != LAYOUT_KIND_STD430)
	{
		// A stable sort keeps members of equal rank in declaration order. For example float, vec4,
		// struct becomes struct (0), vec4 (18), float (32).
		std::stable_sort(ordinary.begin(), ordinary.end(),
		                 [](const std::pair<uint32_t, uint32_t> &a, const std::pair<uint32_t, uint32_t> &b)
		                 { return MemberSortRank(a.second) < MemberSortRank(b.second); });
		entry.sorted = true;
	}
	// Each pair holds the declared member number and its specifier. GetStructMemberIndex relies on
	// this list to translate declared numbers after sorting.
	entry.memberOrder = ordinary;
	entry.memberOrder.insert(entry.memberOrder.end(), trailing.begin(), trailing.end());

	std::vector<llvm::Type *> members;
	uint32_t offset = 0;
	uint32_t structAlignment = 0;
	bool followsStruct = false;
	const bool padded = StorageHasLayoutPadding(storage) || storage == GLSL_STORAGE_FRAGMENT_IN;
	for (const auto &[number, specifier] : entry.memberOrder)
	{
		GLSLFullySpecifiedType *memberType = MemberType(*this, structSymbol->psMembers[number]);
		if (memberType == nullptr)
		{
			return nullptr;
		}
		if (IsOpaqueSpecifier(memberType->eTypeSpecifier))
		{
			entry.hasOpaqueMembers = true;
			if (hasOpaque != nullptr)
			{
				*hasOpaque = true;
			}
			continue;
		}
		bool memberOpaque = false;
		// Members take the storage and layout of the enclosing struct, not their own.
		llvm::Type *member =
			ConvertGLSLType(*memberType, memberType->ui32NamedTypeId, storage, layout, 0, false, &memberOpaque);
		if (member == nullptr)
		{
			// entry.type is still null here, so a later request converts the struct again.
			Fail();
			return nullptr;
		}
		if (memberOpaque)
		{
			entry.hasOpaqueMembers = true;
			if (hasOpaque != nullptr)
			{
				*hasOpaque = true;
			}
		}
		uint32_t alignment = MemberAlignment(member, *memberType, layout, followsStruct);
		if (IsBlockStorage(storage))
		{
			if (memberType->ui32LayoutEntryCount > BLOCK_LAYOUT_SLOT_ALIGN &&
			    memberType->psLayoutEntries[BLOCK_LAYOUT_SLOT_ALIGN].ui8Set != 0 &&
			    memberType->psLayoutEntries[BLOCK_LAYOUT_SLOT_ALIGN].eLayoutId == GLSL_LAYOUT_ALIGN)
			{
				// The align qualifier is in bytes and the layout in components: align = 32 gives
				// 8. It can only raise the alignment, and a negative value counts as 0.
				const int32_t bytes = memberType->psLayoutEntries[BLOCK_LAYOUT_SLOT_ALIGN].i32Value;
				alignment = std::max(alignment, static_cast<uint32_t>(std::max(bytes, 0)) / 4);
			}
			structAlignment = std::max(structAlignment, alignment);
		}
		else
		{
			// The natural alignment is recorded before it is forced to 4 below. Every fragment
			// input member starts on a four-component boundary, while the tail padding still
			// follows the members' own alignment.
			structAlignment = std::max(structAlignment, alignment);
			if (storage == GLSL_STORAGE_FRAGMENT_IN)
			{
				alignment = 4;
			}
		}
		uint32_t pads = 0;
		if (padded && alignment != 0)
		{
			// With offset 5 and alignment 4 this gives 3 pads; the outer remainder turns a full
			// step into 0 when the offset already fits. Single pads are used even before doubles,
			// so each one stands for exactly one component.
			pads = (alignment - offset % alignment) % alignment;
			members.insert(members.end(), pads, GetPadType());
		}
		members.push_back(member);
		offset += pads + SizeInComponents(member);
		followsStruct = layout == LAYOUT_KIND_STD140 && memberType->eTypeSpecifier == GLSL_TYPE_STRUCT;
	}
	// A one-component struct in a sized array gets no tail pads here; WrapArrayType pads the
	// element where the storage and layout ask for it.
	const bool sizedArray = type.ui32ArrayDimensionCount > 0 && !HasUnsizedOuterDimension(type);
	if ((perVertex || layout == LAYOUT_KIND_STD140 || layout == LAYOUT_KIND_STD430) && structAlignment != 0 &&
	    !(offset == 1 && sizedArray))
	{
		// Rounds the size up to the struct's alignment: a vec4 and a float take 5 components and
		// grow to 8.
		while (offset % structAlignment != 0)
		{
			members.push_back(GetPadType());
			offset++;
		}
	}
	// The struct is packed so that LLVM adds no padding of its own and the offsets counted above
	// hold. Literal types are shared by content, so two GLSL structs with equal members get the
	// same LLVM type.
	llvm::StructType *converted = llvm::StructType::get(context, members, true);
	if (layout == LAYOUT_KIND_STD430)
	{
		// This must be stored before WrapArrayType runs below, which reads it for the array
		// stride.
		std430Alignment[converted] = structAlignment;
	}
	entry.type = converted;
	return WrapArrayType(type, storage, layout, outerSizeOverride, converted);
}

// Finds the member-th element that is not a pad. The offset is added to, never reset, so the
// caller must initialise it; when the member is not found it has grown by the whole struct. In
// {float, pd, pd, pd, vec4}, member 1 has index 4 and adds 4 components.
int32_t GLSLTypeConverter::GetLLVMMemberIndex(llvm::Type *structType, uint32_t member, uint32_t *offset,
                                              llvm::Type **memberType)
{
	auto *structure = llvm::dyn_cast_or_null<llvm::StructType>(structType);
	if (structure == nullptr)
	{
		return -1;
	}
	uint32_t counted = 0;
	for (uint32_t index = 0; index < structure->getNumElements(); index++)
	{
		llvm::Type *element = structure->getElementType(index);
		if (IsPadType(element))
		{
			if (offset != nullptr)
			{
				*offset += 1;
			}
			continue;
		}
		if (counted == member)
		{
			if (memberType != nullptr)
			{
				*memberType = element;
			}
			return static_cast<int32_t>(index);
		}
		if (offset != nullptr)
		{
			*offset += SizeInComponents(element);
		}
		counted++;
	}
	return -1;
}

// Since different structs can share one LLVM type, the type alone does not say which member order
// applies. The struct's own id is tried first, then its base definition, and only then any entry
// with that type.
const StructLayoutInfo *GLSLTypeConverter::FindStructLayout(llvm::Type *type, uint32_t structId) const
{
	auto inRange = [&](uint32_t id) -> const StructLayoutInfo *
	{
		for (auto it = structCache.lower_bound(StructLayoutKey{id, 0, 0, false});
		     it != structCache.end() && it->first.structId == id; ++it)
		{
			if (it->second.type == type)
			{
				return &it->second;
			}
		}
		return nullptr;
	};
	if (const StructLayoutInfo *own = inRange(structId))
	{
		return own;
	}
	for (auto it = structCache.lower_bound(StructLayoutKey{structId, 0, 0, false});
	     it != structCache.end() && it->first.structId == structId; ++it)
	{
		const GLSLStructSymbol *symbol = it->second.structSymbol;
		if (symbol != nullptr && symbol->ui32BaseDefinitionId != 0)
		{
			if (const StructLayoutInfo *linked = inRange(symbol->ui32BaseDefinitionId))
			{
				return linked;
			}
		}
	}
	for (const auto &[key, info] : structCache)
	{
		if (info.type == type)
		{
			return &info;
		}
	}
	return nullptr;
}

// Translates a declared member number into an LLVM element index in two steps: its position among
// the non-opaque members in layout order, then the index with pads counted. If float (0) and vec4
// (1) were sorted to vec4, float, member 0 has position 1. Arrays and pointers around the struct
// are looked through.
int32_t GLSLTypeConverter::GetStructMemberIndex(llvm::Type *type, uint32_t structId, uint32_t member, uint32_t *offset)
{
	llvm::Type *stripped = StripArrayLevels(type);
	const StructLayoutInfo *info = FindStructLayout(stripped, structId);
	if (info == nullptr)
	{
		return -1;
	}
	uint32_t position = 0;
	for (const auto &[number, specifier] : info->memberOrder)
	{
		if (number == member)
		{
			/* Samplers and images have no place in the LLVM struct. */
			return IsOpaqueSpecifier(specifier) ? -1 : GetLLVMMemberIndex(stripped, position, offset);
		}
		if (!IsOpaqueSpecifier(specifier))
		{
			position++;
		}
	}
	// The number is not a member of the struct; the offset is left unchanged.
	return -1;
}
