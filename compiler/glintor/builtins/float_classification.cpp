/*
 * Floating-point classification, the extreme values of a type, magnitudes,
 * and the logical operators on conditions. The tests read the fast-math
 * flags of the writer's builder: a NaN test under "no NaNs" is the constant
 * false, so the If around it folds away instead of being written at all.
 * Bit-level tests pick the format by element width, so a vector operand
 * needs nothing special.
 */
#include <cmath>

#include "builtins/builtin_writer.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>

#include "passes/compile_failure.h"

namespace
{

/* The bit layout of one floating format. */
struct FloatFormat
{
	// Also the distance that shifts the exponent field down to bit 0.
	uint32_t fractionBits;
	uint64_t exponentMask; /* the exponent field after shifting it down */
	// Power of two of the smallest normal value, already unbiased: -126 for float.
	int32_t minNormalExponent;
	// Largest finite value. A double holds it exactly for each of the three formats.
	double largest;
};

constexpr FloatFormat kHalfFormat = {10, 0x1F, -14, 65504.0};
constexpr FloatFormat kFloatFormat = {23, 0xFF, -126, 3.4028234663852886e38};
constexpr FloatFormat kDoubleFormat = {52, 0x7FF, -1022, 1.7976931348623157e308};

// Selects by element width alone, so a vector gets its element's format. Any width other than 32
// or 64 falls to the half layout; callers must pass 16-, 32- or 64-bit elements.
const FloatFormat &FormatOf(llvm::Type *type)
{
	switch (type->getScalarSizeInBits())
	{
	case 32:
		return kFloatFormat;
	case 64:
		return kDoubleFormat;
	default:
		return kHalfFormat;
	}
}

/* The exponent field in place, as an integer constant of x's bit shape. */
BuiltinExpr ExponentFieldMask(const BuiltinExprBase &x)
{
	llvm::Type *type = x.Type();
	const FloatFormat &format = FormatOf(type);
	llvm::Type *bits = llvm::IntegerType::get(type->getContext(), type->getScalarSizeInBits());
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		bits = llvm::FixedVectorType::get(bits, vector->getNumElements());
	}
	// For float, 0xFF << 23 gives 0x7F800000. With a vector type, ConstantInt::get repeats the
	// mask in each element.
	const uint64_t mask = format.exponentMask << format.fractionBits;
	return BuiltinExpr(x.writer, false, llvm::ConstantInt::get(bits, mask));
}

/* The two sides of a logical operator with the same shape. */
std::pair<llvm::Value *, llvm::Value *> MatchShapes(BuiltinIRBuilder &builder, llvm::Value *left, llvm::Value *right)
{
	// Only a scalar beside a vector is widened, by splatting. Two vectors pass through unchanged,
	// so their element counts must already agree for the And or Or that follows.
	auto *leftVector = llvm::dyn_cast<llvm::FixedVectorType>(left->getType());
	auto *rightVector = llvm::dyn_cast<llvm::FixedVectorType>(right->getType());
	if (leftVector != nullptr && rightVector == nullptr)
	{
		right = builder.CreateVectorSplat(leftVector->getNumElements(), right);
	}
	else if (leftVector == nullptr && rightVector != nullptr)
	{
		left = builder.CreateVectorSplat(rightVector->getNumElements(), left);
	}
	return {left, right};
}

} // namespace

// Emits a bitwise Or of two values already computed: nothing short-circuits, and code emitted for
// the right side runs regardless of the left. The result is a truth value only when both operands
// are i1 conditions.
BuiltinCondition BuiltinExprBase::operator||(const BuiltinExprBase &right) const
{
	const auto sides = MatchShapes(writer->builder, Value(), right.Value());
	return BuiltinExpr(writer, false, writer->builder.CreateOr(sides.first, sides.second));
}

BuiltinCondition BuiltinExprBase::operator&&(const BuiltinExprBase &right) const
{
	const auto sides = MatchShapes(writer->builder, Value(), right.Value());
	return BuiltinExpr(writer, false, writer->builder.CreateAnd(sides.first, sides.second));
}

// Flips each bit, which is a logical negation only for i1 operands.
BuiltinCondition BuiltinExprBase::operator!() const
{
	return BuiltinExpr(writer, false, writer->builder.CreateNot(Value()));
}

BuiltinCondition BuiltinWriter::IsNaN(const BuiltinExprBase &x)
{
	if (builder.getFastMathFlags().noNaNs())
	{
		// A scalar i1 even when x is a vector; the logical operators splat it when it meets a
		// vector condition.
		return BuiltinExpr(this, false, builder.getFalse());
	}
	// An unordered compare of x with itself is true exactly when x is NaN.
	return BuiltinExpr(this, false, builder.CreateFCmpUNO(x.Value(), x.Value()));
}

// An exponent field of all ones means infinity or NaN, whatever the sign and fraction. For 1.0f,
// 0x3F800000 & 0x7F800000 is 0x3F800000, which differs from the mask, so the value is finite.
BuiltinCondition BuiltinWriter::IsFinite(const BuiltinExprBase &x)
{
	const llvm::FastMathFlags flags = builder.getFastMathFlags();
	// Both flags are required, since either one alone still leaves the other kind of non-finite
	// value possible. The test below compares integers, so a single flag cannot fold it away.
	if (flags.noNaNs() && flags.noInfs())
	{
		return BuiltinExpr(this, false, builder.getTrue());
	}
	const BuiltinExpr mask = ExponentFieldMask(x);
	return (x.BitcastToInt(false) & mask) != mask;
}

// Tests the magnitude against the largest finite value, so both infinities match.
BuiltinCondition BuiltinWriter::IsInf(const BuiltinExprBase &x)
{
	if (builder.getFastMathFlags().noInfs())
	{
		return BuiltinExpr(this, false, builder.getFalse());
	}
	return Abs(x) > MaxValueOf(x.Type(), true);
}

BuiltinExpr BuiltinWriter::BiasedExponent(const BuiltinExprBase &x)
{
	const FloatFormat &format = FormatOf(x.Type());
	const BuiltinExpr bits = x.BitcastToInt(false);
	// The mask drops the sign bit that the shift leaves above the exponent: -1.0f is 0xBF800000,
	// shifted by 23 it is 0x17F, masked 127. The bias stays in the result.
	return (bits >> format.fractionBits) & format.exponentMask;
}

// True for zeros and denormals of either sign, as the fraction and sign bits are ignored.
BuiltinExpr BuiltinWriter::ExponentIsZero(const BuiltinExprBase &x)
{
	const BuiltinExpr condition = (x.BitcastToInt(false) & ExponentFieldMask(x)) == 0u;
	return BuiltinExpr(this, true, condition.Value());
}

// Integer types give a constant of the full type, splatted for vectors. Floating types give a
// scalar of the element type, and isSigned has no effect on them.
BuiltinExpr BuiltinWriter::MaxValueOf(llvm::Type *type, bool isSigned)
{
	llvm::Type *element = type->getScalarType();
	if (element->isIntegerTy())
	{
		const unsigned width = element->getIntegerBitWidth();
		const llvm::APInt largest = isSigned ? llvm::APInt::getSignedMaxValue(width) : llvm::APInt::getAllOnes(width);
		return BuiltinExpr(this, isSigned, llvm::ConstantInt::get(type, largest));
	}
	return BuiltinExpr(this, true, llvm::ConstantFP::get(element, FormatOf(element).largest));
}

BuiltinExpr BuiltinWriter::SmallestNormalOf(llvm::Type *type)
{
	llvm::Type *element = type->getScalarType();
	if (element->isIntegerTy())
	{
		return BuiltinExpr(this, false, llvm::Constant::getNullValue(type));
	}
	// The double computation is exact for each format, down to 2^-1022, which is still a normal
	// double.
	const double smallest = std::ldexp(1.0, FormatOf(element).minNormalExponent);
	return BuiltinExpr(this, true, llvm::ConstantFP::get(element, smallest));
}

BuiltinExpr BuiltinWriter::Abs(const BuiltinExprBase &x)
{
	// This test precedes the floating-point one, so a floating value must be marked signed to
	// reach fabs.
	if (!x.isSigned)
	{
		return BuiltinExpr(this, true, x.Value());
	}
	const BuiltinValue operands[] = {BuiltinValue(x)};
	if (x.IsFloatingPoint())
	{
		return CallIntrinsic(llvm::Intrinsic::fabs, operands, 1);
	}
	static const char kAbs[] = "::ZUL:abs";
	const MangledParameter parameter = {x.Type(), x.isSigned};
	const llvm::AttributeList readNone =
		llvm::AttributeList::get(builder.getContext(), llvm::AttributeList::FunctionIndex, {llvm::Attribute::ReadNone});
	// Integer magnitudes go to a support function declared for x's type and signedness; sizeof
	// minus one leaves the terminating NUL out of the name's length.
	llvm::Function *callee =
		GetOrDeclareBuiltinFunction(function->getParent(), kAbs, sizeof(kAbs) - 1, &parameter, 1, x.Type(), readNone);
	return CallFunction(callee, operands, 1);
}

// Keeps (hi + lo) * 2^exponent unchanged while moving hi towards the middle of float's range. For
// example, hi = 2^70 with exponent 0 becomes 2^6 with exponent 64, and hi = 2^-40 becomes 2^24
// with exponent -64. It takes one step at most, and hi is expected to be non-negative, since a
// negative one would pass the lower test whatever its size.
void BuiltinWriter::RescaleDoubleFloat(BuiltinVariable &hi, BuiltinVariable &lo, BuiltinVariable &exponent)
{
	/* Float bit patterns: 2^64, 2^-64 and 2^-39. */
	constexpr uint32_t kTwoTo64 = 0x5F800000u;
	constexpr uint32_t kTwoToMinus64 = 0x1F800000u;
	constexpr uint32_t kTwoToMinus39 = 0x2C000000u;
	If(hi >= kTwoTo64);
	hi *= kTwoToMinus64;
	lo *= kTwoToMinus64;
	exponent += 64;
	Else();
	If(hi < kTwoToMinus39);
	hi *= kTwoTo64;
	lo *= kTwoTo64;
	exponent -= 64;
	EndIf();
	EndIf();
}

// Multiplies v by 2^e through its exponent field instead of a float multiply. The shift of 23 and
// limit of 255 fit float only. For v = 1.0 and e = 3, k is 127 + 3 = 130 and the field 130 << 23
// is 0x41000000, which is 8.0.
BuiltinExpr BuiltinWriter::ScaleByExponent(const BuiltinExprBase &v, const BuiltinValue &e)
{
	constexpr uint32_t kInfinityField = 0x7F800000u;
	const BuiltinExpr k = BiasedExponent(v) + e;
	/* Operands are emitted in the order they are read. */
	const BuiltinCondition inRange = k <= 255u;
	// Past 255 the shifted k would run into the sign bit (256 << 23 is 0x80000000), hence the
	// fixed field.
	const BuiltinExpr field = BuildSelect(*this, inRange, k << 23u, kInfinityField);
	const BuiltinExpr scaled = (ReplaceExponentField(v, 0) | field).BitcastToFloat();
	const BuiltinCondition negative = v < 0.0;
	return BuildSelect(*this, negative, -scaled, scaled);
}
