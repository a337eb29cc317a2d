/*
 * Arithmetic, bitwise, logical and comparison instructions. Most become one
 * LLVM instruction; the handlers add the boolean forms (i1 while only
 * logical operations and conditions use a result, i8 otherwise), the float
 * controls of the decorations, and a few expansions: signed and float
 * modulo, dot products, extended arithmetic, pointer differences, and the
 * 16-bit float division of graphics shaders, computed in 32 bits.
 */
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/translate/bil_translator.h"

namespace
{

// Maps each SPIR-V comparison to the one LLVM predicate that carries its meaning. TranslateCompare
// also reads from the predicate whether to build an integer or a float comparison, so an opcode
// added here needs no second table there. Signedness comes from the opcode alone, since LLVM
// integer types have none: 0xFFFFFFFF against 1 is greater under ICMP_UGT and less under ICMP_SLT.
llvm::CmpInst::Predicate ComparePredicate(uint32_t opcode)
{
	switch (opcode)
	{
	case BILOpIEqual:
		return llvm::CmpInst::ICMP_EQ;
	case BILOpINotEqual:
		return llvm::CmpInst::ICMP_NE;
	case BILOpUGreaterThan:
		return llvm::CmpInst::ICMP_UGT;
	case BILOpSGreaterThan:
		return llvm::CmpInst::ICMP_SGT;
	case BILOpUGreaterThanEqual:
		return llvm::CmpInst::ICMP_UGE;
	case BILOpSGreaterThanEqual:
		return llvm::CmpInst::ICMP_SGE;
	case BILOpULessThan:
		return llvm::CmpInst::ICMP_ULT;
	case BILOpSLessThan:
		return llvm::CmpInst::ICMP_SLT;
	case BILOpULessThanEqual:
		return llvm::CmpInst::ICMP_ULE;
	case BILOpSLessThanEqual:
		return llvm::CmpInst::ICMP_SLE;
	// Ordered predicates are false as soon as one operand is NaN, unordered ones are true then.
	// NaN compared with 1.0 gives false for FCMP_OEQ and for FCMP_ONE, but true for FCMP_UEQ and
	// FCMP_UNE, so swapping the two families changes results only for NaN.
	case BILOpFOrdEqual:
		return llvm::CmpInst::FCMP_OEQ;
	case BILOpFUnordEqual:
		return llvm::CmpInst::FCMP_UEQ;
	case BILOpFOrdNotEqual:
		return llvm::CmpInst::FCMP_ONE;
	case BILOpFUnordNotEqual:
		return llvm::CmpInst::FCMP_UNE;
	case BILOpFOrdLessThan:
		return llvm::CmpInst::FCMP_OLT;
	// The U of an FCMP predicate means unordered, whereas the U of an ICMP predicate means
	// unsigned. FCMP_ULT and ICMP_ULT are therefore unrelated despite the shared suffix.
	case BILOpFUnordLessThan:
		return llvm::CmpInst::FCMP_ULT;
	case BILOpFOrdGreaterThan:
		return llvm::CmpInst::FCMP_OGT;
	case BILOpFUnordGreaterThan:
		return llvm::CmpInst::FCMP_UGT;
	case BILOpFOrdLessThanEqual:
		return llvm::CmpInst::FCMP_OLE;
	case BILOpFUnordLessThanEqual:
		return llvm::CmpInst::FCMP_ULE;
	case BILOpFOrdGreaterThanEqual:
		return llvm::CmpInst::FCMP_OGE;
	case BILOpFUnordGreaterThanEqual:
		return llvm::CmpInst::FCMP_UGE;
	default:
		// The call must not return, because the function has no predicate to give after it.
		BILAbort("a comparison opcode without a predicate");
	}
}

// Looks through a vector to its component type, so half and a vector of four halves both answer
// true.
bool IsHalf(llvm::Type *type)
{
	return type->getScalarType()->isHalfTy();
}

/* The 32-bit float type of the same shape as a 16-bit float one. */
llvm::Type *WideFloatType(llvm::Type *type)
{
	llvm::Type *scalar = llvm::Type::getFloatTy(type->getContext());
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		// The lane count has to be kept, because LLVM's fpext only converts between vectors of
		// equal length.
		return llvm::FixedVectorType::get(scalar, vector->getNumElements());
	}
	return scalar;
}

} // namespace

// Picks the form in which a boolean result is handed on. An i1 stays as it is while logical
// operations and conditions are its only users; otherwise FromBool turns it into the wider form.
// Handlers call this last, on the finished i1.
llvm::Value *BILToLLVMTranslator::WidenResult(llvm::Value *result, const BILInstruction &instruction)
{
	return IsOnlyLogicallyUsed(instruction) ? result : FromBool(result);
}

// Hands the opcode, both operands and the decorations to CreateBinaryOp. The last argument
// concerns logical operations only and is false for every other opcode, whoever uses the result.
llvm::Value *BILToLLVMTranslator::TranslateBinaryOp(BILInstruction &instruction)
{
	/* Only a logical operation's result form depends on its users: asking
	 * for any other would read the record of every first user, long after
	 * it was made, for an answer nothing reads. */
	bool logical = instruction.opcode == BILOpLogicalEqual || instruction.opcode == BILOpLogicalNotEqual ||
	               instruction.opcode == BILOpLogicalOr || instruction.opcode == BILOpLogicalAnd;
	return CreateBinaryOp(instruction.opcode, OperandValue(instruction, 0), OperandValue(instruction, 1),
	                      instruction.decorations, logical && IsOnlyLogicallyUsed(instruction));
}

llvm::Value *BILToLLVMTranslator::TranslateShift(BILInstruction &instruction)
{
	llvm::Value *base = OperandValue(instruction, 0);
	llvm::Value *amount = OperandValue(instruction, 1);
	// SPIR-V lets the shift amount have another width than the base, but LLVM wants both operands
	// of a shift to have one type. The amount is unsigned, hence the zero extension: an i8 amount
	// of 200 would turn negative under a sign extension.
	if (amount->getType() != base->getType())
	{
		amount = builder.CreateZExtOrTrunc(amount, base->getType());
	}
	return CreateBinaryOp(instruction.opcode, base, amount, instruction.decorations, false);
}

// Integer, float and boolean-result handling meet here: the predicate selects the kind of
// comparison, the decorations are applied to the i1, and only then is it brought into the form its
// users need. Widening first would hand ApplyFloatControls the widened value instead of the
// comparison.
llvm::Value *BILToLLVMTranslator::TranslateCompare(BILInstruction &instruction)
{
	llvm::Value *left = OperandValue(instruction, 0);
	llvm::Value *right = OperandValue(instruction, 1);
	llvm::CmpInst::Predicate predicate = ComparePredicate(instruction.opcode);
	llvm::Value *result = llvm::CmpInst::isFPPredicate(predicate) ? builder.CreateFCmp(predicate, left, right)
	                                                              : builder.CreateICmp(predicate, left, right);
	ApplyFloatControls(result, instruction.decorations);
	return WidenResult(result, instruction);
}

llvm::Value *BILToLLVMTranslator::TranslateLogicalNot(BILInstruction &instruction)
{
	// The operand is brought down to i1 before it is inverted, because CreateNot flips every bit:
	// a true held as an i8 of 1 would become 254, which is still not zero.
	return WidenResult(builder.CreateNot(ToBool(OperandValue(instruction, 0))), instruction);
}

llvm::Value *BILToLLVMTranslator::TranslateNot(BILInstruction &instruction)
{
	llvm::Value *operand = OperandValue(instruction, 0);
	// CreateNot is an xor with all ones and exists for integers and integer vectors only, so a
	// float or pointer operand from a malformed module is stopped before it reaches the builder.
	if (!operand->getType()->getScalarType()->isIntegerTy())
	{
		BILAbort("OpNot of a value that is not an integer");
	}
	return builder.CreateNot(operand);
}

llvm::Value *BILToLLVMTranslator::TranslateNegate(BILInstruction &instruction)
{
	llvm::Value *operand = OperandValue(instruction, 0);
	if (instruction.opcode == BILOpSNegate)
	{
		// Integer negation is built without a no-wrap flag, so the smallest value wraps to itself:
		// -128 in 8 bits stays -128.
		return builder.CreateNeg(operand);
	}
	// A real fneg rather than a subtraction from zero, because 0.0 - 0.0 is 0.0 whereas the
	// negation of 0.0 is -0.0.
	llvm::Value *result = builder.CreateFNeg(operand);
	ApplyFloatControls(result, instruction.decorations);
	return result;
}

llvm::Value *BILToLLVMTranslator::TranslateSelect(BILInstruction &instruction)
{
	// A select takes an i1 condition, or a vector of them, while the operand may arrive in the
	// wider boolean form.
	llvm::Value *condition = ToBool(OperandValue(instruction, 0));
	return builder.CreateSelect(condition, OperandValue(instruction, 1), OperandValue(instruction, 2));
}

// Signed modulo whose result takes the divisor's sign, built on srem, whose result takes the
// dividend's. The divisor is added once when the two signs disagree: for -7 and 3 srem gives -1,
// and -1 + 3 = 2; for 7 and -3 it gives 1, and 1 - 3 = -2. For 7 and 3 the remainder 1 stands.
llvm::Value *BILToLLVMTranslator::CreateSMod(llvm::Type *type, llvm::Value *left, llvm::Value *right)
{
	// A vector is split and each lane goes through the scalar path below, so the recursion is one
	// level deep.
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		std::vector<llvm::Value *> lanes;
		for (uint32_t i = 0; i < vector->getNumElements(); i++)
		{
			lanes.push_back(CreateSMod(vector->getElementType(),
			                           builder.CreateExtractElement(left, builder.getInt32(i)),
			                           builder.CreateExtractElement(right, builder.getInt32(i))));
		}
		return BuildComposite(type, lanes);
	}
	llvm::Constant *zero = llvm::Constant::getNullValue(type);
	llvm::Value *remainder = builder.CreateSRem(left, right);
	// An exact division must keep its remainder of zero. Without this test -6 and 3, whose signs
	// differ, would yield 0 + 3 = 3, a value outside the range of the modulo.
	llvm::Value *nonZero = builder.CreateICmpNE(remainder, zero);
	llvm::Value *signsDiffer =
		builder.CreateICmpNE(builder.CreateICmpSLT(left, zero), builder.CreateICmpSLT(right, zero));
	llvm::Value *adjust = builder.CreateAnd(nonZero, signsDiffer);
	return builder.CreateSelect(adjust, builder.CreateAdd(remainder, right), remainder);
}

llvm::Value *BILToLLVMTranslator::TranslateSMod(BILInstruction &instruction)
{
	return CreateSMod(GetLLVMType(instruction.resultType), OperandValue(instruction, 0), OperandValue(instruction, 1));
}

// Divides directly unless the operands are 16-bit floats outside a kernel. Those are extended to
// 32 bits, divided by a second call that takes the direct path because its operands are no longer
// half, and rounded back. The type of the left operand decides for both.
llvm::Value *BILToLLVMTranslator::CreateFDiv(llvm::Value *left, llvm::Value *right, const BILDecorationMap &decorations)
{
	if (!IsHalf(left->getType()) || module->ExecutionModel() == BILModelKernel)
	{
		llvm::Value *result = builder.CreateFDiv(left, right);
		ApplyFloatControls(result, decorations);
		return result;
	}
	llvm::Type *wide = WideFloatType(left->getType());
	// The decorations go to the 32-bit division, the only division built on this path.
	llvm::Value *quotient = CreateFDiv(builder.CreateFPExt(left, wide), builder.CreateFPExt(right, wide), decorations);
	return NarrowToHalf(quotient, left->getType());
}

// Rounds 32-bit floats to 16 bits through the OpenCL conversion built-in with explicit
// round-to-nearest-even. The lane count is part of the name: a scalar calls convert_half_rte, a
// vector of four calls convert_half4_rte.
llvm::Value *BILToLLVMTranslator::NarrowToHalf(llvm::Value *wide, llvm::Type *halfType)
{
	BILType *wideType = module->GetFloatType(32);
	std::string name = "convert_half";
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(halfType))
	{
		name += std::to_string(vector->getNumElements());
		// The argument's IR type must have the shape of the LLVM value passed with it, so the
		// scalar float type is wrapped into a vector type of the same length.
		wideType = module->GetVectorType(vector->getNumElements(), wideType);
	}
	return CallBuiltin(name + "_rte", {wide}, {wideType}, halfType, BILAttrsReadNone, true, false);
}

llvm::Value *BILToLLVMTranslator::TranslateFDiv(BILInstruction &instruction)
{
	return CreateFDiv(OperandValue(instruction, 0), OperandValue(instruction, 1), instruction.decorations);
}

/* SPIR-V's FMod takes the divisor's sign. Shaders call the opcode's
 * built-in "mod" (a - b * floor(a / b), which the built-in writer expands);
 * kernels call "fmod", whose remainder has the dividend's sign, and give it
 * the divisor's with copysign. The writer has no remainder of floating-point
 * values, so no frem is left for it. */
llvm::Value *BILToLLVMTranslator::TranslateFMod(BILInstruction &instruction)
{
	llvm::Value *left = OperandValue(instruction, 0);
	llvm::Value *right = OperandValue(instruction, 1);
	llvm::Type *resultType = GetLLVMType(instruction.resultType);
	llvm::Value *remainder = CallBuiltinForOpcode(instruction.opcode, {left, right}, instruction, {0u, 1u}, resultType,
	                                              instruction.decorations);
	if (module->ExecutionModel() != BILModelKernel)
	{
		return remainder;
	}
	BILType *type = instruction.OperandNode(0)->GetType();
	const uint32_t openclStdCopysign = 13;
	return CallBuiltin(BILExtInstBuiltinName(BILExtInstSetOpenCLStd, openclStdCopysign), {remainder, right},
	                   {type, type}, resultType,
	                   BILExtInstBuiltinAttributeSet(BILExtInstSetOpenCLStd, openclStdCopysign), true, false);
}

// The built-in works on i1 in and i1 out, so the operand is narrowed before the call and the
// single result is widened after it, without asking about its users.
llvm::Value *BILToLLVMTranslator::TranslateAnyAll(BILInstruction &instruction)
{
	llvm::Value *operand = ToBool(OperandValue(instruction, 0));
	llvm::Type *resultType = llvm::Type::getInt1Ty(*context);
	return FromBool(
		CallBuiltinForOpcode(instruction.opcode, {operand}, instruction, {0u}, resultType, instruction.decorations));
}

llvm::Value *BILToLLVMTranslator::TranslatePtrCompare(BILInstruction &instruction)
{
	llvm::Value *left = OperandValue(instruction, 0);
	llvm::Value *right = OperandValue(instruction, 1);
	// LLVM compares only values of one type, and two pointers may differ in pointee type. The
	// right one is cast to the left one's type, never the reverse.
	if (right->getType() != left->getType())
	{
		right = builder.CreatePointerCast(right, left->getType());
	}
	llvm::Value *result =
		instruction.opcode == BILOpPtrEqual ? builder.CreateICmpEQ(left, right) : builder.CreateICmpNE(left, right);
	return WidenResult(result, instruction);
}

// Counts elements, not bytes, between two pointers: the byte difference is divided by the size of
// the left pointer's element type. With 4-byte elements, addresses 0x1010 and 0x1000 give 16 / 4 =
// 4, and swapped they give -4, which is why the division is signed.
llvm::Value *BILToLLVMTranslator::TranslatePtrDiff(BILInstruction &instruction)
{
	llvm::Value *left = OperandValue(instruction, 0);
	llvm::Value *right = OperandValue(instruction, 1);
	auto *pointer = OperandPointerType(instruction, left);
	// The returned type is dropped; element size and address space come from the left operand
	// alone.
	OperandPointerType(instruction, right);
	const llvm::DataLayout &layout = llvmModule->getDataLayout();
	// Pointer width depends on the address space, so the subtraction is done in an integer exactly
	// as wide as the left pointer.
	llvm::Type *integer = builder.getIntNTy(8 * layout.getPointerSize(pointer->getAddressSpace()));
	llvm::Type *element = pointer->getPointerElementType();
	// The allocation size includes the padding between array elements, which is the distance from
	// one element to the next. An unsized type has no such distance, and asking the layout for one
	// is not allowed, so it is mapped to 0 and rejected together with empty types, which would
	// divide by zero.
	uint64_t size = element->isSized() ? layout.getTypeAllocSize(element) : 0;
	if (size == 0)
	{
		BILAbort("a pointer difference over elements without a size");
	}
	llvm::Value *difference =
		builder.CreateSub(builder.CreatePtrToInt(left, integer), builder.CreatePtrToInt(right, integer));
	// An exact division promises LLVM that nothing remains, and its result is poison otherwise.
	// The two pointers must therefore lie a whole number of elements apart, as pointers into the
	// same array do.
	llvm::Value *quotient = builder.CreateExactSDiv(difference, llvm::ConstantInt::get(integer, size));
	// Sign extension keeps a negative count when the result type is wider than the pointer.
	return builder.CreateSExtOrTrunc(quotient, GetLLVMType(instruction.resultType));
}

// Expands the dot product lane by lane, for float and integer vectors alike. For (1, 2, 3) and (4,
// 5, 6) the running sum is 4, then 14, then 32.
llvm::Value *BILToLLVMTranslator::TranslateDot(BILInstruction &instruction)
{
	llvm::Value *left = OperandValue(instruction, 0);
	llvm::Value *right = OperandValue(instruction, 1);
	auto *vector = OperandVectorType(instruction, left);
	// LLVM types are unique within a context, so comparing the pointers covers both component type
	// and length. Lanes of the right vector are read by the left one's count below.
	if (right->getType() != vector)
	{
		BILAbort("OpDot of two vectors of different types");
	}
	bool isFloat = vector->getElementType()->isFloatingPointTy();
	llvm::Value *sum = nullptr;
	for (uint32_t i = 0; i < vector->getNumElements(); i++)
	{
		llvm::Value *a = builder.CreateExtractElement(left, builder.getInt32(i));
		llvm::Value *b = builder.CreateExtractElement(right, builder.getInt32(i));
		llvm::Value *product = isFloat ? builder.CreateFMul(a, b) : builder.CreateMul(a, b);
		ApplyFloatControls(product, instruction.decorations);
		// The first product becomes the sum itself, which saves an addition to zero; a float -0.0
		// plus 0.0 would also lose its sign.
		if (sum == nullptr)
		{
			sum = product;
			continue;
		}
		sum = isFloat ? builder.CreateFAdd(sum, product) : builder.CreateAdd(sum, product);
		ApplyFloatControls(sum, instruction.decorations);
	}
	return sum;
}

// Repeats the scalar in every lane, because LLVM multiplies only operands of one type, and then
// does a single float or integer multiplication.
llvm::Value *BILToLLVMTranslator::TranslateVectorTimesScalar(BILInstruction &instruction)
{
	llvm::Value *vector = OperandValue(instruction, 0);
	llvm::Value *scalar = OperandValue(instruction, 1);
	auto *type = OperandVectorType(instruction, vector);
	if (scalar->getType() != type->getElementType())
	{
		BILAbort("OpVectorTimesScalar of a scalar that is not of the vector's component type");
	}
	llvm::Value *splat = builder.CreateVectorSplat(type->getNumElements(), scalar);
	llvm::Value *result =
		scalar->getType()->isFloatingPointTy() ? builder.CreateFMul(vector, splat) : builder.CreateMul(vector, splat);
	ApplyFloatControls(result, instruction.decorations);
	return result;
}

// Computes a two-part result, product halves or sum and carry, and packs it into structType.
// Vectors call back into this method once per lane with a null resultType and a plain pair of
// scalars, then collect the lanes into two vectors.
llvm::Value *BILToLLVMTranslator::CreateExtendedArithmetic(uint32_t opcode, const std::vector<llvm::Value *> &operands,
                                                           BILType *operandType, BILType *resultType,
                                                           llvm::StructType *structType)
{
	uint32_t low = 0;
	uint32_t high = 1;
	// The LLVM struct may place its members at other indices than the SPIR-V one, so the remap is
	// consulted; a remap of {0, 2} puts the high part at index 2. Lane calls pass null to skip
	// this: their pair is always {low, high}, and as a literal struct it could be the very type
	// another result has an entry for.
	if (resultType != nullptr)
	{
		auto remap = memberRemap.find(structType);
		if (remap != memberRemap.end())
		{
			if (remap->second.size() < 2 || remap->second[0] < 0 || remap->second[1] < 0)
			{
				BILAbort("an extended-arithmetic result without its two members");
			}
			low = static_cast<uint32_t>(remap->second[0]);
			high = static_cast<uint32_t>(remap->second[1]);
		}
	}
	llvm::Type *lowType = structType->getElementType(low);
	llvm::Type *highType = structType->getElementType(high);
	llvm::Value *lowValue;
	llvm::Value *highValue;
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(operands[0]->getType()))
	{
		lowValue = llvm::UndefValue::get(lowType);
		highValue = llvm::UndefValue::get(highType);
		llvm::StructType *lane = llvm::StructType::get(*context, {lowType->getScalarType(), highType->getScalarType()});
		// The lane calls need the IR type of one component, as ConvertNumeric receives it beside a
		// scalar value.
		BILType *element = operandType->kind == BILKindVectorType
		                       ? static_cast<BILVectorType *>(operandType)->ComponentType()
		                       : operandType;
		for (uint32_t i = 0; i < vector->getNumElements(); i++)
		{
			std::vector<llvm::Value *> laneOperands;
			for (llvm::Value *operand : operands)
			{
				laneOperands.push_back(builder.CreateExtractElement(operand, builder.getInt32(i)));
			}
			llvm::Value *pair = CreateExtendedArithmetic(opcode, laneOperands, element, nullptr, lane);
			lowValue = builder.CreateInsertElement(lowValue, builder.CreateExtractValue(pair, {0}), i);
			highValue = builder.CreateInsertElement(highValue, builder.CreateExtractValue(pair, {1}), i);
		}
	}
	else
	{
		llvm::Type *type = operands[0]->getType();
		switch (opcode)
		{
		// Both multiplications agree in the low half and differ in the high one. In 32 bits
		// 0xFFFFFFFF times 2 has the low half 0xFFFFFFFE; the high half is 1 unsigned, but
		// 0xFFFFFFFF when the first factor is read as -1.
		case BILOpUMulExtended:
			lowValue = CallIntrinsic(QluIntrinsic::umull, {type}, operands);
			highValue = CallIntrinsic(QluIntrinsic::umulh, {type}, operands);
			break;
		case BILOpSMulExtended:
			lowValue = CallIntrinsic(QluIntrinsic::mull, {type}, operands);
			highValue = CallIntrinsic(QluIntrinsic::mulh, {type}, operands);
			break;
		case BILOpIAddCarry:
		case BILOpISubBorrow:
		{
			// The intrinsics return the wrapped result and an i1 that tells whether it wrapped. In
			// 32 bits 0xFFFFFFFF + 2 gives 1 with carry 1, and 1 - 2 gives 0xFFFFFFFF with borrow
			// 1.
			llvm::Value *pair = CallIntrinsic(opcode == BILOpIAddCarry ? llvm::Intrinsic::uadd_with_overflow
			                                                           : llvm::Intrinsic::usub_with_overflow,
			                                  {type}, operands);
			lowValue = builder.CreateExtractValue(pair, {0});
			highValue = builder.CreateExtractValue(pair, {1});
			break;
		}
		default:
			BILAbort("an opcode without extended arithmetic");
		}
		if (lowValue->getType() != lowType)
		{
			lowValue = ConvertNumeric(BILOpUConvert, lowValue, operandType, lowType, BILDecorationMap());
		}
		if (highValue->getType() != highType)
		{
			// Carry and borrow arrive as i1 and must become 0 or 1 in the member's type; a sign
			// extension would turn 1 into -1.
			highValue = builder.CreateZExtOrTrunc(highValue, highType);
		}
	}
	// Elements other than the two written here stay undefined.
	llvm::Value *result = builder.CreateInsertValue(llvm::UndefValue::get(structType), lowValue, {low});
	return builder.CreateInsertValue(result, highValue, {high});
}

llvm::Value *BILToLLVMTranslator::TranslateExtendedArithmetic(BILInstruction &instruction)
{
	std::vector<llvm::Value *> operands{OperandValue(instruction, 0), OperandValue(instruction, 1)};
	auto *structType = llvm::dyn_cast<llvm::StructType>(GetLLVMType(instruction.resultType));
	// Guarantees that the default indices 0 and 1 exist before the element types are read.
	if (structType == nullptr || structType->getNumElements() < 2)
	{
		BILAbort("an extended-arithmetic result that is not a struct of two members");
	}
	return CreateExtendedArithmetic(instruction.opcode, operands, instruction.OperandNode(0)->GetType(),
	                                instruction.resultType, structType);
}

llvm::Value *BILToLLVMTranslator::TranslateBitCountOrReverse(BILInstruction &instruction)
{
	llvm::Value *operand = OperandValue(instruction, 0);
	// The population count comes back in the operand's own type: an i32 of 0xB has three bits set
	// and yields an i32 of 3.
	llvm::Value *result =
		instruction.opcode == BILOpBitCount
			? static_cast<llvm::Value *>(CallIntrinsic(llvm::Intrinsic::ctpop, {operand->getType()}, {operand}))
			: CallIntrinsic(QluIntrinsic::bitrev, {operand->getType()}, {operand});
	ApplyFloatControls(result, instruction.decorations);
	return result;
}

llvm::Value *BILToLLVMTranslator::TranslateBitFieldInsert(BILInstruction &instruction)
{
	llvm::Value *base = OperandValue(instruction, 0);
	llvm::Value *insert = OperandValue(instruction, 1);
	// Offset and count may have any integer width in SPIR-V, while the intrinsic is overloaded on
	// the base type alone, so both are brought to i32 whatever the base is. They are unsigned,
	// hence the zero extension.
	llvm::Value *offset = builder.CreateZExtOrTrunc(OperandValue(instruction, 2), builder.getInt32Ty());
	llvm::Value *count = builder.CreateZExtOrTrunc(OperandValue(instruction, 3), builder.getInt32Ty());
	return CallIntrinsic(QluIntrinsic::bfi_glcommon, {base->getType()}, {base, insert, offset, count});
}

llvm::Value *BILToLLVMTranslator::TranslateBitFieldExtract(BILInstruction &instruction)
{
	llvm::Value *base = OperandValue(instruction, 0);
	llvm::Value *offset = builder.CreateZExtOrTrunc(OperandValue(instruction, 1), builder.getInt32Ty());
	llvm::Value *count = builder.CreateZExtOrTrunc(OperandValue(instruction, 2), builder.getInt32Ty());
	// The two extractions differ only in how the field is extended. Four bits at offset 4 of 0xF0
	// are 15 when unsigned and -1 when signed.
	QluIntrinsic id =
		instruction.opcode == BILOpBitFieldSExtract ? QluIntrinsic::ibfe_glcommon : QluIntrinsic::ubfe_glcommon;
	return CallIntrinsic(id, {base->getType()}, {base, offset, count});
}
