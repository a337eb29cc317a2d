/*
 * Operands and expressions of the built-in writer: the two views of a
 * constant, conversion of an operand to the type it meets, casts and
 * numeric conversions, and the operators. Each emits at the writer's
 * insertion point; the builder's constant folder folds constant operands.
 */
#include "builtins/builtin_writer.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>

#include "passes/compile_failure.h"

namespace
{

// Reads the bits as an IEEE single and widens it, which loses no precision: 0x3F800000 becomes
// 1.0.
llvm::APFloat SingleToDouble(uint32_t bits)
{
	llvm::APFloat value(llvm::APFloat::IEEEsingle(), llvm::APInt(32, bits));
	bool lost = false;
	value.convert(llvm::APFloat::IEEEdouble(), llvm::APFloat::rmNearestTiesToEven, &lost);
	return value;
}

// Fills the floating view of operands that have no meaningful one, namely booleans and values
// already in the IR.
llvm::APFloat QuietNaN()
{
	return llvm::APFloat::getQNaN(llvm::APFloat::IEEEdouble());
}

/* The constant of type `type` (splat over vectors) from the two views. */
llvm::Constant *MakeConstant(const BuiltinValue &operand, llvm::Type *type, bool extendSigned)
{
	// The element type picks the view: integers take the integer bits, floating-point types the
	// floating value, and anything else, such as a pointer, becomes null.
	llvm::Type *element = type->getScalarType();
	if (element->isIntegerTy())
	{
		const unsigned width = element->getIntegerBitWidth();
		// extendSigned matters when the target is wider than the stored bits. A 32-bit -1 becomes
		// 64 ones when sign-extended and 0x00000000FFFFFFFF when not.
		const llvm::APInt bits = extendSigned ? operand.integer.sextOrTrunc(width) : operand.integer.zextOrTrunc(width);
		return llvm::ConstantInt::get(type, bits);
	}
	if (element->isFloatingPointTy())
	{
		llvm::APFloat value = operand.floating;
		bool lost = false;
		// Rounds to the precision of the target, so a half gets the nearest value it can hold.
		value.convert(element->getFltSemantics(), llvm::APFloat::rmNearestTiesToEven, &lost);
		return llvm::ConstantFP::get(type, value);
	}
	return llvm::Constant::getNullValue(type);
}

unsigned ScalarBits(llvm::Type *type)
{
	return type->getScalarType()->getPrimitiveSizeInBits().getFixedSize();
}

// Swaps the element type and keeps the lane count: four floats with i32 become four i32, and a
// scalar shape gives the bare scalar.
llvm::Type *WithScalar(llvm::Type *shape, llvm::Type *scalar)
{
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(shape))
	{
		return llvm::FixedVectorType::get(scalar, vector->getNumElements());
	}
	return scalar;
}

// Compares lane counts alone. A float and an i64 have the same shape, while a scalar and a
// one-lane vector do not.
bool SameShape(llvm::Type *a, llvm::Type *b)
{
	auto *va = llvm::dyn_cast<llvm::FixedVectorType>(a);
	auto *vb = llvm::dyn_cast<llvm::FixedVectorType>(b);
	return (va == nullptr) == (vb == nullptr) && (va == nullptr || va->getNumElements() == vb->getNumElements());
}

/* A bitcast where the sizes agree; otherwise the compile fails with an
 * undefined value of the right type, so the IR stays valid. */
llvm::Value *Reinterpret(BuiltinIRBuilder &builder, llvm::Value *value, llvm::Type *to)
{
	llvm::Type *from = value->getType();
	// Pointers are handled before the size test because LLVM reports a primitive size of 0 for
	// them.
	if (from->isPointerTy() && to->isPointerTy())
	{
		return builder.CreatePointerBitCastOrAddrSpaceCast(value, to);
	}
	if (from->isPointerTy() && to->isIntegerTy())
	{
		return builder.CreatePtrToInt(value, to);
	}
	if (from->isIntegerTy() && to->isPointerTy())
	{
		return builder.CreateIntToPtr(value, to);
	}
	const llvm::TypeSize fromSize = from->getPrimitiveSizeInBits();
	// Types without a primitive size, such as structs, report 0 as well. Two of them would
	// otherwise pass as equal in size and reach an invalid bitcast.
	if (fromSize.getFixedSize() != 0 && fromSize == to->getPrimitiveSizeInBits())
	{
		return builder.CreateBitCast(value, to);
	}
	ReportCompileFailure("internal error: a built-in handler reinterpreted a value as a type of another size");
	return llvm::UndefValue::get(to);
}

// Sees scalar constants; a vector constant is not a ConstantInt here, so the bitwise operators
// emit or fold it in the ordinary way.
bool IsAllOnes(llvm::Value *value)
{
	auto *constant = llvm::dyn_cast<llvm::ConstantInt>(value);
	return constant != nullptr && constant->isMinusOne();
}

bool IsZero(llvm::Value *value)
{
	auto *constant = llvm::dyn_cast<llvm::ConstantInt>(value);
	return constant != nullptr && constant->isZero();
}

// Fills the identity slot of the bitwise macro for operators where no right operand is short-cut.
bool IsNever(llvm::Value *)
{
	return false;
}

} // namespace

/* Operands. */

BuiltinValue::BuiltinValue(const BuiltinExprBase &expression)
	: integer(64, 0), floating(QuietNaN()), value(expression.Value()), type(value->getType()),
	  isSigned(expression.isSigned), writer(expression.writer)
{
}

// Has no floating view: used where a floating-point type is wanted, it gives a NaN and not 0.0 or
// 1.0.
BuiltinValue::BuiltinValue(bool value) : integer(8, value ? 1 : 0), floating(QuietNaN())
{
}

// The floating view reinterprets the bits and does not convert the number. Next to a float,
// 0x3F800000u means 1.0, while 1u means the smallest denormal; a handler that wants the number one
// passes the double 1.0.
BuiltinValue::BuiltinValue(uint32_t value) : integer(32, value), floating(SingleToDouble(value))
{
}

// Same two views as the unsigned form, but the sign flag makes ToValue sign-extend it to wider
// integers.
BuiltinValue::BuiltinValue(int32_t value)
	: integer(32, static_cast<uint32_t>(value)), floating(SingleToDouble(static_cast<uint32_t>(value))), isSigned(true)
{
}

// The 64 bits are read as an IEEE double for the floating view. The unnamed int carries no value
// and merely keeps this constructor apart from the others.
BuiltinValue::BuiltinValue(uint64_t bits, int)
	: integer(64, bits), floating(llvm::APFloat::IEEEdouble(), llvm::APInt(64, bits))
{
}

BuiltinValue::BuiltinValue(int64_t bits, int)
	: integer(64, static_cast<uint64_t>(bits)),
	  floating(llvm::APFloat::IEEEdouble(), llvm::APInt(64, static_cast<uint64_t>(bits))), isSigned(true)
{
}

// Every floating literal is held at single precision: 0.1 is rounded to the nearest float, and
// even a double target receives that rounded value.
BuiltinValue::BuiltinValue(double value) : integer(32, 0), floating(value)
{
	bool lost = false;
	floating.convert(llvm::APFloat::IEEEsingle(), llvm::APFloat::rmNearestTiesToEven, &lost);
	// Must be taken between the two conversions, while the value is a single, so that the integer
	// view is the 32-bit pattern: 1.0 gives 0x3F800000.
	integer = floating.bitcastToAPInt();
	// Back to double, the format in which the other constructors keep the floating view as well.
	floating.convert(llvm::APFloat::IEEEdouble(), llvm::APFloat::rmNearestTiesToEven, &lost);
}

// Unsigned, so ToValue widens it to i64 as 0x00000000FFFFFFFF.
BuiltinValue BuiltinValue::AllOnes32()
{
	return BuiltinValue(0xFFFFFFFFu);
}

llvm::Value *BuiltinValue::ToValue(llvm::Type *to, bool) const
{
	if (value != nullptr)
	{
		// A null target leaves an IR value as it is. Otherwise CastTo does the work, which
		// reinterprets the bits between integers and floats and does not convert numerically.
		return to == nullptr ? value : BuiltinExpr(writer, isSigned, value).CastTo(to, isSigned).Value();
	}
	// A constant takes the requested type first and its own second. With neither, the compile
	// fails and null is returned.
	llvm::Type *target = to != nullptr ? to : type;
	if (target == nullptr)
	{
		ReportCompileFailure("internal error: a built-in handler used a constant without a type");
		return nullptr;
	}
	/* The operand's own flag extends the integer view; the value is then
	 * cut to the target's width, so the requested signedness changes
	 * nothing for the widths we use. */
	return MakeConstant(*this, target, isSigned);
}

// Brings the right operand of an operator to the type of the left one, splatting a scalar over a
// vector where needed.
BuiltinExpr BuiltinValue::ToExprLike(const BuiltinExprBase &like) const
{
	if (value != nullptr)
	{
		return BuiltinExpr(like.writer, isSigned, value).CastTo(like.Type(), isSigned);
	}
	// Here the left operand's signedness extends the constant, unlike ToValue, which uses the
	// constant's own. An int32 -1 beside an unsigned i64 becomes 0x00000000FFFFFFFF; beside a
	// signed one it becomes all ones.
	return BuiltinExpr(like.writer, true, MakeConstant(*this, like.Type(), like.isSigned));
}

/* Predicates and casts. */

bool BuiltinExprBase::IsFloatingPoint() const
{
	return Type()->getScalarType()->isFloatingPointTy();
}

bool BuiltinExprBase::IsInteger() const
{
	return Type()->getScalarType()->isIntegerTy();
}

// Changes the type while keeping integer or floating values where both sides are of the same kind,
// and keeping the bits otherwise. For a numeric change between integer and floating point use
// ConvertTo.
BuiltinExpr BuiltinExprBase::CastTo(llvm::Type *to, bool resultSigned) const
{
	BuiltinIRBuilder &builder = writer->builder;
	llvm::Value *value = Value();
	llvm::Type *from = value->getType();
	// With equal types no instruction is needed, and just the sign flag changes.
	if (from == to)
	{
		return BuiltinExpr(writer, resultSigned, value);
	}
	// Splats the scalar in its own type first, then calls itself to convert the elements, so the
	// later cases need to deal with equal shapes only.
	if (!from->isVectorTy() && to->isVectorTy())
	{
		const unsigned lanes = llvm::cast<llvm::FixedVectorType>(to)->getNumElements();
		llvm::Value *vector = nullptr;
		if (auto *constant = llvm::dyn_cast<llvm::Constant>(value))
		{
			vector = llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(lanes), constant);
		}
		else
		{
			vector = llvm::UndefValue::get(llvm::FixedVectorType::get(from, lanes));
			for (unsigned lane = 0; lane < lanes; ++lane)
			{
				vector = builder.CreateInsertElement(vector, value, builder.getInt32(lane));
			}
		}
		return BuiltinExpr(writer, resultSigned, vector).CastTo(to, resultSigned);
	}
	// Lane counts differ, so there is no lane-by-lane meaning left. Four i8 to one i32 works
	// because both have 32 bits; unequal sizes are a compile failure.
	if (!SameShape(from, to))
	{
		return BuiltinExpr(writer, resultSigned, Reinterpret(builder, value, to));
	}
	llvm::Type *source = from->getScalarType();
	llvm::Type *target = to->getScalarType();
	// Booleans must be caught before the general integer case, which would extend them by the sign
	// flag. A true lane of a vector becomes -1 and a true scalar 1, the OpenCL convention for
	// comparison results.
	if (source->isIntegerTy(1) && target->isIntegerTy())
	{
		llvm::Value *result =
			to->isVectorTy() ? builder.CreateSExtOrTrunc(value, to) : builder.CreateZExtOrTrunc(value, to);
		return BuiltinExpr(writer, resultSigned, result);
	}
	if (source->isIntegerTy() && target->isIntegerTy())
	{
		// The source's signedness decides the extension, not resultSigned: an i8 of 0xFF becomes
		// 0xFFFFFFFF if signed and 0x000000FF if not.
		llvm::Value *result = isSigned ? builder.CreateSExtOrTrunc(value, to) : builder.CreateZExtOrTrunc(value, to);
		return BuiltinExpr(writer, resultSigned, result);
	}
	if (source->isFloatingPointTy() && target->isFloatingPointTy())
	{
		llvm::Value *result =
			ScalarBits(to) < ScalarBits(from) ? builder.CreateFPTrunc(value, to) : builder.CreateFPExt(value, to);
		return BuiltinExpr(writer, resultSigned, result);
	}
	// What remains are mixes such as i32 with float, which keep their bits, and pointers.
	return BuiltinExpr(writer, resultSigned, Reinterpret(builder, value, to));
}

// Converts the number where CastTo keeps the bits: an i32 of 1 becomes 1.0f here, but the smallest
// denormal there.
BuiltinExpr BuiltinExprBase::ConvertTo(llvm::Type *to, bool toSigned) const
{
	BuiltinIRBuilder &builder = writer->builder;
	llvm::Value *value = Value();
	llvm::Type *from = value->getType();
	if (from == to)
	{
		return BuiltinExpr(writer, toSigned, value);
	}
	const bool fromFloating = from->getScalarType()->isFloatingPointTy();
	const bool toFloating = to->getScalarType()->isFloatingPointTy();
	// Just the step between integer and floating point needs handling here. When both sides are of
	// one kind CastTo already preserves the value, and when the shapes differ it splats or
	// reinterprets.
	if (!SameShape(from, to) || (!fromFloating && !toFloating) || (fromFloating && toFloating))
	{
		return CastTo(to, isSigned);
	}
	if (toFloating && from->getScalarType()->isIntegerTy())
	{
		// The source's flag selects the instruction: an i32 with all bits set becomes -1.0 if
		// signed and 4294967296.0, the nearest float, if unsigned.
		return BuiltinExpr(writer, true, isSigned ? builder.CreateSIToFP(value, to) : builder.CreateUIToFP(value, to));
	}
	if (fromFloating && to->getScalarType()->isIntegerTy())
	{
		// Rounds toward zero. A value outside the range of the target, or a NaN, gives poison, so
		// handlers must clamp beforehand where that can happen.
		return BuiltinExpr(writer, true, toSigned ? builder.CreateFPToSI(value, to) : builder.CreateFPToUI(value, to));
	}
	return CastTo(to, isSigned);
}

// Works lane by lane, so four floats become four i32. An integer keeps its type and takes the new
// flag.
BuiltinExpr BuiltinExprBase::BitcastToInt(bool resultSigned) const
{
	llvm::Type *type = Type();
	if (IsInteger())
	{
		return BuiltinExpr(writer, resultSigned, Value());
	}
	llvm::Type *integer = WithScalar(type, llvm::Type::getIntNTy(type->getContext(), ScalarBits(type)));
	return CastTo(integer, resultSigned);
}

BuiltinExpr BuiltinExprBase::BitcastToFloat() const
{
	llvm::Type *type = Type();
	if (IsFloatingPoint())
	{
		return BuiltinExpr(writer, true, Value());
	}
	llvm::LLVMContext &context = type->getContext();
	const unsigned bits = ScalarBits(type);
	// Any width other than 32 or 64 is taken as half. That fits 16-bit integers; an i8 has no
	// counterpart of its size and ends in the compile failure of Reinterpret.
	llvm::Type *scalar = bits == 32   ? llvm::Type::getFloatTy(context)
	                     : bits == 64 ? llvm::Type::getDoubleTy(context)
	                                  : llvm::Type::getHalfTy(context);
	return CastTo(WithScalar(type, scalar), true);
}

// Doubles the width of an integer, extending by the source's flag: a signed i8 of 0x80 becomes
// 0xFF80, an unsigned one 0x0080. A product of two values widened this way fits without overflow.
BuiltinExpr BuiltinExprBase::Widen(bool resultSigned) const
{
	llvm::Value *value = Value();
	llvm::Type *type = value->getType();
	llvm::Type *wide = WithScalar(type, llvm::Type::getIntNTy(type->getContext(), 2 * ScalarBits(type)));
	BuiltinIRBuilder &builder = writer->builder;
	return BuiltinExpr(writer, resultSigned,
	                   isSigned ? builder.CreateSExt(value, wide) : builder.CreateZExt(value, wide));
}

/* Operators: the left operand is read first, the right one brought to its
 * type, and the builder makes (or folds) the instruction. */

#define GLINTOR_BUILTIN_ARITHMETIC(op, floating, signedForm, unsignedForm)                                  \
	BuiltinExpr BuiltinExprBase::operator op(const BuiltinValue &right) const                               \
	{                                                                                                       \
		llvm::Value *left = Value();                                                                        \
		llvm::Value *other = right.ToExprLike(*this).Value();                                               \
		BuiltinIRBuilder &builder = writer->builder;                                                        \
		if (IsFloatingPoint())                                                                              \
		{                                                                                                   \
			return BuiltinExpr(writer, true, builder.floating(left, other));                                \
		}                                                                                                   \
		return BuiltinExpr(writer, isSigned,                                                                \
		                   isSigned ? builder.signedForm(left, other) : builder.unsignedForm(left, other)); \
	}

// The left operand's flag selects the form and passes to the result. Signed add, subtract and
// multiply carry nsw, so 0x7FFFFFFF + 1 is poison when signed but wraps to 0x80000000 when
// unsigned; arithmetic that relies on wrapping must start from an unsigned operand.
GLINTOR_BUILTIN_ARITHMETIC(+, CreateFAdd, CreateNSWAdd, CreateAdd)
GLINTOR_BUILTIN_ARITHMETIC(-, CreateFSub, CreateNSWSub, CreateSub)
GLINTOR_BUILTIN_ARITHMETIC(*, CreateFMul, CreateNSWMul, CreateMul)
GLINTOR_BUILTIN_ARITHMETIC(/, CreateFDiv, CreateSDiv, CreateUDiv)
GLINTOR_BUILTIN_ARITHMETIC(%, CreateFRem, CreateSRem, CreateURem)
#undef GLINTOR_BUILTIN_ARITHMETIC

/* x & all-ones and x | 0 give x, as an IR builder always did; later ones
 * leave the identity to the optimisers, and the handlers' output should
 * not depend on which. */
#define GLINTOR_BUILTIN_BITWISE(op, form, identity)                              \
	BuiltinExpr BuiltinExprBase::operator op(const BuiltinValue &right) const    \
	{                                                                            \
		llvm::Value *left = Value();                                             \
		llvm::Value *other = right.ToExprLike(*this).Value();                    \
		if (identity(other))                                                     \
		{                                                                        \
			return BuiltinExpr(writer, isSigned, left);                          \
		}                                                                        \
		return BuiltinExpr(writer, isSigned, writer->builder.form(left, other)); \
	}

GLINTOR_BUILTIN_BITWISE(&, CreateAnd, IsAllOnes)
GLINTOR_BUILTIN_BITWISE(|, CreateOr, IsZero)
GLINTOR_BUILTIN_BITWISE(^, CreateXor, IsNever)
GLINTOR_BUILTIN_BITWISE(<<, CreateShl, IsNever)
GLINTOR_BUILTIN_BITWISE(>>, CreateLShr, IsNever)
#undef GLINTOR_BUILTIN_BITWISE

#define GLINTOR_BUILTIN_COMPARE(op, floating, signedForm, unsignedForm)                                                \
	BuiltinCondition BuiltinExprBase::operator op(const BuiltinValue &right) const                                     \
	{                                                                                                                  \
		llvm::Value *left = Value();                                                                                   \
		llvm::Value *other = right.ToExprLike(*this).Value();                                                          \
		BuiltinIRBuilder &builder = writer->builder;                                                                   \
		llvm::Value *result =                                                                                          \
			IsFloatingPoint()                                                                                          \
				? builder.CreateFCmp(llvm::CmpInst::floating, left, other)                                             \
				: builder.CreateICmp(isSigned ? llvm::CmpInst::signedForm : llvm::CmpInst::unsignedForm, left, other); \
		return BuiltinCondition(BuiltinExpr(writer, true, result));                                                    \
	}

GLINTOR_BUILTIN_COMPARE(<, FCMP_OLT, ICMP_SLT, ICMP_ULT)
GLINTOR_BUILTIN_COMPARE(<=, FCMP_OLE, ICMP_SLE, ICMP_ULE)
GLINTOR_BUILTIN_COMPARE(>, FCMP_OGT, ICMP_SGT, ICMP_UGT)
GLINTOR_BUILTIN_COMPARE(>=, FCMP_OGE, ICMP_SGE, ICMP_UGE)
GLINTOR_BUILTIN_COMPARE(==, FCMP_OEQ, ICMP_EQ, ICMP_EQ)
GLINTOR_BUILTIN_COMPARE(!=, FCMP_UNE, ICMP_NE, ICMP_NE)
#undef GLINTOR_BUILTIN_COMPARE

BuiltinExpr BuiltinExprBase::operator-() const
{
	llvm::Value *value = Value();
	BuiltinIRBuilder &builder = writer->builder;
	if (IsFloatingPoint())
	{
		// A real negation flips the sign bit, so 0.0 becomes -0.0, whereas 0.0 - 0.0 would stay
		// positive.
		return BuiltinExpr(writer, true, builder.CreateFNeg(value));
	}
	// Without nsw, unlike the binary operator, so negating the lowest signed value wraps to
	// itself.
	return BuiltinExpr(writer, isSigned, builder.CreateSub(llvm::Constant::getNullValue(value->getType()), value));
}

BuiltinExpr BuiltinExpr::operator~() const
{
	return BuiltinExpr(writer, isSigned, writer->builder.CreateNot(value));
}

// Turns any numeric value into a truth value of i1 lanes, as C does. Comparison results are i1
// already and pass through unchanged.
BuiltinCondition::BuiltinCondition(const BuiltinExprBase &source) : BuiltinExpr(source.writer, true, source.Value())
{
	llvm::Type *type = value->getType();
	if (type->getScalarType()->isIntegerTy(1))
	{
		return;
	}
	BuiltinIRBuilder &builder = writer->builder;
	llvm::Value *zero = llvm::Constant::getNullValue(type);
	// The unordered comparison makes a NaN true, and -0.0 is false because it equals zero.
	value = type->getScalarType()->isFloatingPointTy() ? builder.CreateFCmpUNE(value, zero)
	                                                   : builder.CreateICmpNE(value, zero);
}

// The operators need an expression on the left, so a constant minuend comes through here and takes
// the type of b. For a floating b pass 1.0 and not 1, whose bits would be read as a denormal.
BuiltinExpr SubtractFromConstant(const BuiltinValue &a, const BuiltinExprBase &b)
{
	return a.ToExprLike(b) - b;
}

// Both arms must have one type in LLVM, so an arm that is already an IR value sets it and the
// other is converted. When both are values, a decides the type and the signedness.
BuiltinExpr BuildSelect(BuiltinWriter &writer, const BuiltinCondition &condition, const BuiltinValue &a,
                        const BuiltinValue &b)
{
	if (a.IsConstant() && !b.IsConstant())
	{
		const BuiltinExpr right(&writer, b.isSigned, b.value);
		const BuiltinExpr left = a.ToExprLike(right);
		return BuiltinExpr(&writer, b.isSigned, writer.builder.CreateSelect(condition.Value(), left.Value(), b.value));
	}
	// Reached with a constant a only if b is constant too, so neither arm can supply a type. An
	// i32 zero is returned after the failure to keep the body going.
	if (a.IsConstant())
	{
		ReportCompileFailure("internal error: a built-in handler selected between two constants without a type");
		return BuiltinExpr(&writer, a.isSigned, writer.builder.getInt32(0));
	}
	const BuiltinExpr left(&writer, a.isSigned, a.value);
	const BuiltinExpr right = b.ToExprLike(left);
	return BuiltinExpr(&writer, a.isSigned, writer.builder.CreateSelect(condition.Value(), a.value, right.Value()));
}
