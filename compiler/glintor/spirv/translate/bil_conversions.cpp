/*
 * Conversions, bit casts, vector shuffles, composites and the conversion of
 * a value between two layouts of one SPIR-V type. A type with layout
 * decorations translates to an LLVM type with padding or transposed
 * storage, so one logical value has several LLVM forms: ConvertValue moves
 * a value between them, element by element, transposing where one side is
 * row-major and the other is not.
 */
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/translate/bil_translator.h"

namespace
{

// Yields the signed spelling for integers; ConvertNumeric puts the "u" in front for unsigned
// results. Other widths, such as a 1-bit integer, leave the inner switch and abort.
const char *ScalarTypeName(llvm::Type *type)
{
	switch (type->getTypeID())
	{
	case llvm::Type::HalfTyID:
		return "half";
	case llvm::Type::FloatTyID:
		return "float";
	case llvm::Type::DoubleTyID:
		return "double";
	case llvm::Type::IntegerTyID:
		switch (type->getIntegerBitWidth())
		{
		case 8:
			return "char";
		case 16:
			return "short";
		case 32:
			return "int";
		case 64:
			return "long";
		default:
			break;
		}
		break;
	default:
		break;
	}
	BILAbort("a conversion to a type without a built-in name");
}

// Lists the conversions that can round, which are those with a floating-point side. Integer
// resizing is exact or drops bits, so an entry point's rounding mode must not turn it into a
// builtin call.
bool UsesRoundingMode(uint32_t opcode)
{
	return opcode == BILOpConvertFToU || opcode == BILOpConvertFToS || opcode == BILOpConvertSToF ||
	       opcode == BILOpConvertUToF || opcode == BILOpFConvert;
}

/* The FPRoundingMode values and the suffix of each. */
constexpr uint32_t BILRoundingModeNone = 0x7FFFFFFFu;
const char *RoundingSuffix(uint32_t mode)
{
	switch (mode)
	{
	case 0:
		return "_rte";
	case 1:
		return "_rtz";
	case 2:
		return "_rtp";
	case 3:
		return "_rtn";
	case BILRoundingModeNone:
		return "";
	default:
		BILAbort("an FPRoundingMode outside the four modes");
	}
}

// For a vector this is the width of one component: a vector of four 16-bit integers gives 16, so
// comparing widths does not depend on the component count.
uint32_t WidthOf(llvm::Type *type)
{
	return type->getScalarType()->getPrimitiveSizeInBits();
}

} // namespace

// Picks between a builtin call and a plain LLVM cast. Saturation or an explicit rounding mode
// needs the builtin, since the cast instructions express neither. For example, BILOpConvertFToU to
// four 32-bit integers, saturated and rounding to zero, calls "convert_uint4_sat_rtz".
llvm::Value *BILToLLVMTranslator::ConvertNumeric(uint32_t opcode, llvm::Value *value, BILType *sourceType,
                                                 llvm::Type *destination, const BILDecorationMap &decorations)
{
	// LLVM integers carry no sign, so types that differ only in signedness translate alike and
	// need no instruction.
	if (value->getType() == destination)
	{
		return value;
	}
	bool saturate = decorations.Find(BILDecorationSaturatedConversion);
	std::string suffix;
	bool callBuiltin = false;
	uint32_t mode;
	// mode holds a value only when FindLiteral succeeds, so it may be read only under hasMode.
	bool hasMode = decorations.FindLiteral(BILDecorationFPRoundingMode, &mode);
	// The entry point's mode is a default: a rounding decoration on the instruction itself takes
	// precedence, even one that asks for no mode.
	if (UsesRoundingMode(opcode) && !hasMode)
	{
		if (module->EntryPointExecutionMode(BILModeRoundingModeRTZ) != nullptr)
		{
			suffix = "_rtz";
			callBuiltin = true;
		}
		else if (module->EntryPointExecutionMode(BILModeRoundingModeRTE) != nullptr)
		{
			suffix = "_rte";
			callBuiltin = true;
		}
	}
	if (hasMode)
	{
		suffix = RoundingSuffix(mode);
		// A decoration of BILRoundingModeNone without saturation gives an empty suffix and no
		// reason for a call, so the plain cast below is used.
		callBuiltin = saturate || mode != BILRoundingModeNone;
	}
	else if (saturate)
	{
		callBuiltin = true;
	}
	if (callBuiltin)
	{
		std::string name = "convert_";
		if (opcode == BILOpConvertFToU)
		{
			name += "u";
		}
		name += ScalarTypeName(destination->getScalarType());
		if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(destination))
		{
			name += std::to_string(vector->getNumElements());
		}
		if (saturate)
		{
			name += "_sat";
		}
		name += suffix;
		return CallBuiltin(name, {value}, {sourceType}, destination, BILAttrsReadNone, true,
		                   decorations.Find(BILDecorationRelaxedPrecision));
	}

	llvm::Instruction::CastOps cast;
	switch (opcode)
	{
	case BILOpConvertFToU:
		cast = llvm::Instruction::FPToUI;
		break;
	case BILOpConvertFToS:
		cast = llvm::Instruction::FPToSI;
		break;
	case BILOpConvertSToF:
		cast = llvm::Instruction::SIToFP;
		break;
	case BILOpConvertUToF:
		cast = llvm::Instruction::UIToFP;
		break;
	case BILOpUConvert:
		// Resizing goes by component width: 32 to 16 bits truncates, 16 to 32 bits extends with
		// zeros here and with the sign bit for BILOpSConvert.
		cast = WidthOf(destination) < WidthOf(value->getType()) ? llvm::Instruction::Trunc : llvm::Instruction::ZExt;
		break;
	case BILOpSConvert:
		cast = WidthOf(destination) < WidthOf(value->getType()) ? llvm::Instruction::Trunc : llvm::Instruction::SExt;
		break;
	case BILOpFConvert:
		cast = WidthOf(destination) < WidthOf(value->getType()) ? llvm::Instruction::FPTrunc : llvm::Instruction::FPExt;
		break;
	case BILOpConvertPtrToU:
		cast = llvm::Instruction::PtrToInt;
		break;
	case BILOpConvertUToPtr:
		cast = llvm::Instruction::IntToPtr;
		break;
	case BILOpConvertUToAccelerationStructureKHR:
		// The address may arrive as a vector of two 32-bit halves. IntToPtr on a vector would make
		// a vector of pointers, so the halves are first joined into one 64-bit integer.
		if (value->getType()->isVectorTy())
		{
			value = builder.CreateBitCast(value, builder.getInt64Ty());
		}
		cast = llvm::Instruction::IntToPtr;
		break;
	default:
		BILAbort("a conversion between types that translate differently and have no cast");
	}
	llvm::Value *result = builder.CreateCast(cast, value, destination);
	ApplyFloatControls(result, decorations);
	return result;
}

llvm::Value *BILToLLVMTranslator::TranslateConversion(BILInstruction &instruction)
{
	return ConvertNumeric(instruction.opcode, OperandValue(instruction, 0), instruction.OperandNode(0)->GetType(),
	                      GetLLVMType(instruction.resultType), instruction.decorations);
}

// An LLVM bitcast cannot cross between pointers and other types, so the pointer cases are split
// off first and go through integer casts. Only the last case, with no pointer on either side,
// reaches the size check.
llvm::Value *BILToLLVMTranslator::TranslateBitcast(BILInstruction &instruction)
{
	llvm::Type *destination = GetLLVMType(instruction.resultType);
	llvm::Value *value = OperandValue(instruction, 0);
	llvm::Type *source = value->getType();
	const llvm::DataLayout &layout = llvmModule->getDataLayout();
	if (source->isPointerTy() && destination->isPointerTy())
	{
		return builder.CreatePointerCast(value, destination);
	}
	if (destination->isPointerTy())
	{
		if (source->isVectorTy())
		{
			// Two 32-bit components become one 64-bit integer, which then converts to a single
			// pointer.
			value = builder.CreateBitCast(value, builder.getIntNTy(layout.getTypeSizeInBits(source)));
		}
		return builder.CreateIntToPtr(value, destination);
	}
	if (source->isPointerTy())
	{
		if (destination->isVectorTy())
		{
			// The reverse route: the pointer becomes an integer as wide as the whole vector, and
			// its bits are then read as components.
			llvm::Value *integer =
				builder.CreatePtrToInt(value, builder.getIntNTy(layout.getTypeSizeInBits(destination)));
			return builder.CreateBitCast(integer, destination);
		}
		return builder.CreatePtrToInt(value, destination);
	}
	if (layout.getTypeSizeInBits(source) != layout.getTypeSizeInBits(destination))
	{
		BILAbort("OpBitcast between types of different sizes");
	}
	return builder.CreateBitCast(value, destination);
}

// Appends undefined lanes, because shufflevector takes two operands of one type. Mask index count
// is lane 0 of the undefined second operand: widening 2 lanes to 4 uses the mask 0, 1, 2, 2, which
// keeps lanes 0 and 1 and leaves the others undefined.
llvm::Value *BILToLLVMTranslator::WidenVector(llvm::Value *vector, llvm::FixedVectorType *wider)
{
	uint32_t count = llvm::cast<llvm::FixedVectorType>(vector->getType())->getNumElements();
	std::vector<int> mask;
	for (uint32_t i = 0; i < wider->getNumElements(); i++)
	{
		mask.push_back(static_cast<int>(i < count ? i : count));
	}
	return builder.CreateShuffleVector(vector, llvm::UndefValue::get(vector->getType()), mask);
}

llvm::Value *BILToLLVMTranslator::TranslateVectorShuffle(BILInstruction &instruction)
{
	llvm::Value *first = OperandValue(instruction, 0);
	llvm::Value *second = OperandValue(instruction, 1);
	auto *firstType = OperandVectorType(instruction, first);
	auto *secondType = OperandVectorType(instruction, second);
	if (firstType->getElementType() != secondType->getElementType())
	{
		BILAbort("OpVectorShuffle of vectors with different component types");
	}
	uint32_t a = firstType->getNumElements();
	uint32_t b = secondType->getNumElements();
	uint32_t extra = 0;
	if (a < b)
	{
		first = WidenVector(first, secondType);
		// Widening the first vector pushes the second one's lanes up. With a = 2 and b = 4,
		// component 3 means lane 1 of the second vector; after widening that lane sits at 3 + 2 =
		// 5.
		extra = b - a;
	}
	else if (b < a)
	{
		// No shift is needed here, since the second vector's lanes start at a either way and the
		// added lanes lie past a + b.
		second = WidenVector(second, firstType);
	}
	std::vector<int> mask;
	for (uint32_t i = 2; i < instruction.operandCount; i++)
	{
		uint32_t component = instruction.Operand(i).LiteralValue();
		// SPIR-V marks an undefined component with this value and LLVM with -1. It has to be
		// caught before the range check, which would reject it.
		if (component == 0xFFFFFFFFu)
		{
			mask.push_back(-1);
		}
		else if (component >= a + b)
		{
			BILAbort("a vector shuffle component past both vectors");
		}
		else
		{
			mask.push_back(static_cast<int>(component < a ? component : component + extra));
		}
	}
	return builder.CreateShuffleVector(first, second, mask);
}

/* The index of a dynamic vector access, checked to be an integer. */
static llvm::Value *CheckedLaneIndex(const char *opcode, llvm::Value *index)
{
	if (!index->getType()->isIntegerTy())
	{
		BILAbort((std::string(opcode) + " with an index that is not an integer").c_str());
	}
	return index;
}

llvm::Value *BILToLLVMTranslator::TranslateVectorExtractDynamic(BILInstruction &instruction)
{
	llvm::Value *vector = OperandValue(instruction, 0);
	OperandVectorType(instruction, vector);
	return builder.CreateExtractElement(vector,
	                                    CheckedLaneIndex("OpVectorExtractDynamic", OperandValue(instruction, 1)));
}

llvm::Value *BILToLLVMTranslator::TranslateVectorInsertDynamic(BILInstruction &instruction)
{
	llvm::Value *vector = OperandValue(instruction, 0);
	llvm::Value *component = OperandValue(instruction, 1);
	// insertelement accepts only the vector's exact element type, and no conversion is attempted
	// here.
	if (component->getType() != OperandVectorType(instruction, vector)->getElementType())
	{
		BILAbort("OpVectorInsertDynamic of a component that is not of the vector's component type");
	}
	return builder.CreateInsertElement(vector, component,
	                                   CheckedLaneIndex("OpVectorInsertDynamic", OperandValue(instruction, 2)));
}

llvm::Value *BILToLLVMTranslator::TranslateCopyObject(BILInstruction &instruction)
{
	// An SSA value cannot change, so the copy shares the operand's value and emits nothing.
	return OperandValue(instruction, 0);
}

/* The literals of a composite instruction from the operand, checked against
 * the type they walk, so that no index past a member or element reaches an
 * LLVM extractvalue or insertvalue. */
std::vector<uint32_t> BILToLLVMTranslator::CompositeLiterals(BILInstruction &instruction, uint32_t first,
                                                             BILType *composite, BILType **reached)
{
	std::vector<uint32_t> literals;
	BILType *type = composite;
	for (uint32_t i = first; i < instruction.operandCount; i++)
	{
		if (instruction.Operand(i).IsNode())
		{
			BILAbort("a composite index that is not a literal");
		}
		uint32_t index = instruction.Operand(i).LiteralValue();
		if (type == nullptr || !type->HasElements() || index >= type->ElementCount())
		{
			BILAbort("a composite index that names no member or element");
		}
		literals.push_back(index);
		// Descending one level per literal means the next index is checked against the type it
		// really applies to. After the last literal, type is what the whole path names, and the
		// caller receives it through reached.
		type = type->Element(index);
	}
	// Callers take literals.back() and everything before it, which needs at least one entry.
	if (literals.empty())
	{
		BILAbort("a composite instruction without an index");
	}
	*reached = type;
	return literals;
}

llvm::Value *BILToLLVMTranslator::TranslateCompositeExtract(BILInstruction &instruction)
{
	llvm::Value *composite = OperandValue(instruction, 0);
	BILType *reached;
	std::vector<uint32_t> literals = CompositeLiterals(instruction, 1, instruction.OperandNode(0)->GetType(), &reached);
	std::vector<unsigned> path;
	// The last literal is held back because it may name a vector lane, which extractvalue cannot
	// reach. For literals 1, 2 into a struct whose member 1 is a vector, the path leads to the
	// vector and an extractelement takes lane 2. The indices are mapped because padding can shift
	// LLVM positions away from SPIR-V ones.
	MapCompositeIndices(composite->getType(), std::vector<uint32_t>(literals.begin(), literals.end() - 1), path);
	llvm::Type *type =
		path.empty() ? composite->getType() : llvm::ExtractValueInst::getIndexedType(composite->getType(), path);
	llvm::Value *result;
	if (type != nullptr && type->isVectorTy())
	{
		llvm::Value *vector = path.empty() ? composite : builder.CreateExtractValue(composite, path);
		result = builder.CreateExtractElement(vector, builder.getInt32(literals.back()));
	}
	else
	{
		// The mapped last index joins the path already built, so one extractvalue covers the whole
		// way.
		MapCompositeIndices(type, {literals.back()}, path);
		result = builder.CreateExtractValue(composite, path);
	}
	// A member inside a type with layout decorations can be a different BILType from the
	// undecorated result type, so the value is brought into the result's form.
	if (reached != instruction.resultType)
	{
		result = ConvertValue(instruction.resultType, reached, result);
	}
	return result;
}

llvm::Value *BILToLLVMTranslator::TranslateCompositeInsert(BILInstruction &instruction)
{
	llvm::Value *object = OperandValue(instruction, 0);
	llvm::Value *composite = OperandValue(instruction, 1);
	BILType *member;
	std::vector<uint32_t> literals = CompositeLiterals(instruction, 2, instruction.OperandNode(1)->GetType(), &member);
	BILType *objectType = instruction.OperandNode(0)->GetType();
	// The opposite direction to extraction: the object takes the layout of the member it replaces
	// before it goes in.
	if (objectType != member)
	{
		object = ConvertValue(member, objectType, object);
	}
	return InsertIntoComposite(object, composite, literals);
}

llvm::Value *BILToLLVMTranslator::TranslateCompositeConstruct(BILInstruction &instruction)
{
	llvm::Type *type = GetLLVMType(instruction.resultType);
	bool vector = type->isVectorTy();
	std::vector<llvm::Value *> elements;
	for (uint32_t i = 0; i < instruction.operandCount; i++)
	{
		llvm::Value *value = OperandValue(instruction, i);
		// A vector may be built from smaller vectors as well as scalars, so operand i need not be
		// component i, and its operands go to BuildComposite as they are. For other composites
		// operand i is member i and is converted to that member's layout.
		if (!vector)
		{
			if (!instruction.resultType->HasElements() || i >= instruction.resultType->ElementCount())
			{
				BILAbort("a composite constructed from more constituents than it has members");
			}
			BILType *memberType = instruction.resultType->Element(i);
			BILType *constituentType = instruction.OperandNode(i)->GetType();
			if (constituentType != memberType)
			{
				value = ConvertValue(memberType, constituentType, value);
			}
		}
		elements.push_back(value);
	}
	return BuildComposite(type, elements);
}

// Works in three stages: a difference in majorness is removed by a transpose, equal LLVM types
// then end the recursion, and what remains is rebuilt element by element through recursive calls.
// Source and destination must have the same logical shape.
llvm::Value *BILToLLVMTranslator::ConvertValue(BILType *destination, BILType *source, llvm::Value *value)
{
	llvm::Type *target = GetLLVMType(destination);
	if (source->kind == BILKindMatrixType && destination->kind == BILKindMatrixType &&
	    source->IsRowMajor() != destination->IsRowMajor())
	{
		auto *matrix = static_cast<BILMatrixType *>(source);
		auto *column = static_cast<BILVectorType *>(matrix->ColumnType());
		uint32_t columns = matrix->columnCount;
		uint32_t rows = column->componentCount;
		BILType *component = column->ComponentType();
		BILDecorationMap majorness;
		if (source->IsRowMajor())
		{
			majorness.Set(BILDecorationRowMajor, BILOperandList());
		}
		BILType *plain = module->GetMatrixType(columns, module->GetVectorType(rows, component), majorness);
		// The transpose builtin is given a matrix without the source's other layout decorations.
		// The plain type keeps the source's majorness, so this recursive call cannot enter the
		// transpose branch again.
		llvm::Value *unpadded = ConvertValue(plain, source, value);
		/* transpose gives the matrix of the other majorness in the same
		 * logical shape: a row-major source (held as rows) becomes a
		 * column-major value of its own C columns of R components, and a
		 * column-major source becomes the row-major form of itself. */
		BILDecorationMap otherMajorness;
		if (!source->IsRowMajor())
		{
			otherMajorness.Set(BILDecorationRowMajor, BILOperandList());
		}
		BILType *transposed = module->GetMatrixType(columns, module->GetVectorType(rows, component), otherMajorness);
		llvm::Value *result = CallBuiltin(BuiltinNameForOpcode(BILOpTranspose), {unpadded}, {plain},
		                                  GetLLVMType(transposed), BILAttrsReadNone, true, false);
		if (result->getType() == target)
		{
			return result;
		}
		// The target may still be padded. Continuing with the transposed type as source makes both
		// sides agree in majorness, so the walk below only has to place elements.
		source = transposed;
		value = result;
	}
	if (value->getType() == target)
	{
		return value;
	}
	// Scalars and vectors have no inner layout to rearrange, so a type difference that reaches
	// them here is an error, as is a different element count.
	if (!source->HasElements() || source->kind == BILKindVectorType ||
	    source->ElementCount() != destination->ElementCount())
	{
		BILAbort("a value cannot be converted between two layouts of its type");
	}
	/* A row-major matrix is held as its rows: both sides are walked row by
	 * row, each row a vector of the column count. */
	uint32_t count = source->ElementCount();
	BILType *sourceElement = source->ElementCount() > 0 ? source->Element(0) : nullptr;
	BILType *destinationElement = sourceElement;
	// Checking the source is enough for a matrix pair, as differing majorness has been resolved
	// above.
	bool byRows = source->kind == BILKindMatrixType && source->IsRowMajor();
	if (byRows)
	{
		auto *column = static_cast<BILVectorType *>(static_cast<BILMatrixType *>(source)->ColumnType());
		count = column->componentCount;
		// ElementCount is the number of columns. For 4 columns of 3 components the loop runs over
		// 3 rows, each a vector of 4, and that one row type serves both sides.
		sourceElement = destinationElement = module->GetVectorType(source->ElementCount(), column->ComponentType());
	}
	// Only logical elements are inserted, so padding in the target stays undefined. A composite
	// with no elements returns this value as it is.
	llvm::Value *result = llvm::UndefValue::get(target);
	for (uint32_t i = 0; i < count; i++)
	{
		std::vector<unsigned> path;
		// The path follows the layout value has now, while InsertIntoComposite receives the plain
		// index i and works on the target's form.
		MapCompositeIndices(value->getType(), {i}, path);
		llvm::Value *element = ElementAt(value, path);
		if (!byRows)
		{
			// Struct members differ in type, so both element types are looked up again for each
			// index.
			sourceElement = source->Element(i);
			destinationElement = destination->Element(i);
		}
		element = ConvertValue(destinationElement, sourceElement, element);
		result = InsertIntoComposite(element, result, {i});
	}
	return result;
}

/* The element of an aggregate at an index path, stepping into a vector's
 * lane when the path ends inside one. */
llvm::Value *BILToLLVMTranslator::ElementAt(llvm::Value *aggregate, const std::vector<unsigned> &path)
{
	llvm::Type *type = aggregate->getType();
	std::vector<unsigned> prefix;
	for (unsigned index : path)
	{
		// extractvalue cannot enter a vector, so the walk stops there and takes the lane. For the
		// path 1, 2 into an array of vectors, prefix 1 fetches the vector and lane 2 is extracted
		// from it.
		if (type->isVectorTy())
		{
			llvm::Value *vector = prefix.empty() ? aggregate : builder.CreateExtractValue(aggregate, prefix);
			return builder.CreateExtractElement(vector, builder.getInt32(index));
		}
		prefix.push_back(index);
		type = llvm::ExtractValueInst::getIndexedType(aggregate->getType(), prefix);
		if (type == nullptr)
		{
			BILAbort("an element path past its aggregate");
		}
	}
	// An empty path names the aggregate itself, and extractvalue needs at least one index.
	return prefix.empty() ? aggregate : builder.CreateExtractValue(aggregate, prefix);
}
