/*
 * Built-ins that take a floating value apart or put it together from its
 * bit fields: ilogb, logb, trunc, modf, frexp, ldexp, fract, quantizeToF16,
 * findMSB and the GLSL normalize. The float path treats denormal arguments
 * as zeros, as the hardware does; double arguments keep their denormals and
 * use the double layout (bias 1023, 52 fraction bits), and half arguments
 * are widened to float where the expansion needs float arithmetic.
 */
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Intrinsics.h>

#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "builtins/componentwise_builtin.h"

namespace
{

/* FP_ILOGBNAN and FP_ILOGB0 as OpenCL and the C library give them. */
constexpr int32_t kIlogbNaN = 0x7FFFFFFF;
// Unsigned because the literal does not fit int32_t; as a 32-bit pattern it is INT_MIN, which
// differs from the NaN result, so callers can tell the two cases apart.
constexpr uint32_t kIlogbZero = 0x80000000u;

/* The constants of one floating format. */
struct Layout
{
	unsigned bits;
	unsigned fractionBits;
	int32_t bias;
	uint64_t signMask;
	uint64_t magnitudeMask;
	uint64_t exponentField;   /* the infinity pattern */
	uint64_t signAndFraction; /* sign and fraction fields */
	uint64_t half;            /* the bits of 0.5 */
	// fract caps its result here, since x - floor(x) can round up to 1. For float it is 1 - 2^-24.
	uint64_t belowOne;        /* the largest value below 1 */
};

// The initialisers are positional, so a field added or moved in Layout must be added or moved in
// these three tables too.
constexpr Layout kHalfLayout = {16, 10, 15, 0x8000u, 0x7FFFu, 0x7C00u, 0x83FFu, 0x3800u, 0x3BFFu};
constexpr Layout kFloatLayout = {32,          23,          127,         0x80000000u, 0x7FFFFFFFu,
                                 0x7F800000u, 0x807FFFFFu, 0x3F000000u, 0x3F7FFFFFu};
constexpr Layout kDoubleLayout = {64,
                                  52,
                                  1023,
                                  0x8000000000000000ull,
                                  0x7FFFFFFFFFFFFFFFull,
                                  0x7FF0000000000000ull,
                                  0x800FFFFFFFFFFFFFull,
                                  0x3FE0000000000000ull,
                                  0x3FEFFFFFFFFFFFFFull};

// Vectors are reduced to their element type first. A type that is neither double nor half gets the
// float layout.
const Layout &LayoutOf(llvm::Type *type)
{
	llvm::Type *scalar = type->getScalarType();
	if (scalar->isDoubleTy())
	{
		return kDoubleLayout;
	}
	return scalar->isHalfTy() ? kHalfLayout : kFloatLayout;
}

bool IsHalfType(llvm::Type *type)
{
	return type->getScalarType()->isHalfTy();
}

bool IsDoubleType(llvm::Type *type)
{
	return type->getScalarType()->isDoubleTy();
}

/* The helpers the handlers share. */
class DecompositionWriter : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;

  protected:
	/* Both no-NaNs and no-infinities: the guarded special cases go. */
	bool Guarded() const
	{
		// The flags are read from the builder while the code is generated. One flag alone does not
		// drop the checks, because IsFinite covers NaNs and infinities in one test.
		const llvm::FastMathFlags flags = builder.getFastMathFlags();
		return !(flags.noNaNs() && flags.noInfs());
	}

	/* An integer constant of the format's width (its bit pattern). */
	BuiltinExpr Bits(const Layout &layout, uint64_t value)
	{
		return BuiltinExpr(this, false, builder.getIntN(layout.bits, value));
	}

	/* A floating constant of `type` from its bits. */
	BuiltinExpr FloatFromBits(llvm::Type *type, uint64_t value)
	{
		const Layout &layout = LayoutOf(type);
		return Bits(layout, value).BitcastToFloat();
	}

	BuiltinExpr Infinity(llvm::Type *type, bool negative)
	{
		return BuiltinExpr(this, true, llvm::ConstantFP::getInfinity(type, negative));
	}

	BuiltinExpr CopySign(const BuiltinExpr &magnitude, const BuiltinExprBase &sign)
	{
		// The sign is taken from the second operand's sign bit, so a sign source of -0.0 also
		// makes the result negative.
		const BuiltinValue operands[] = {magnitude, BuiltinValue(sign)};
		return CallIntrinsic(llvm::Intrinsic::copysign, operands, 2, magnitude.Type());
	}

	BuiltinExpr Unary(llvm::Intrinsic::ID id, const BuiltinExprBase &x)
	{
		const BuiltinValue operands[] = {BuiltinValue(x)};
		return CallIntrinsic(id, operands, 1, x.Type());
	}

	/* The signed zero of x. */
	BuiltinExpr SignedZero(const BuiltinExprBase &x) { return SignBit(x).BitcastToFloat(); }

	/* A half argument: the same built-in called on its float widening. */
	BuiltinExpr CallOnFloat(llvm::StringRef name, const BuiltinExprBase &x, llvm::ArrayRef<BuiltinValue> rest,
	                        const char *localName)
	{
		BuiltinVariable wide(*this, localName, builder.getFloatTy(), true);
		wide = x;
		llvm::SmallVector<BuiltinValue, 3> operands{BuiltinValue(wide)};
		// rest is handed on as it is, so an output pointer in it is written by the nested call and
		// the caller needs no store of its own.
		operands.append(rest.begin(), rest.end());
		return CallBuiltin(name, operands, builder.getFloatTy());
	}

	/* The unbiased exponent of a double denormal: the position of its
	 * highest fraction bit, less 1074. */
	BuiltinExpr DoubleDenormalExponent(const BuiltinExprBase &fraction)
	{
		// fraction must be non-zero. For the smallest denormal, fraction 1, the count is 63 and
		// the result 63 - 1074 - 63 = -1074; with bit 51 set the count is 12 and the result -1023.
		const BuiltinExpr leading = CountLeadingZeros64(fraction).CastTo(builder.getInt32Ty(), true);
		return Int32Constant(63 - 1074) - leading;
	}
};

// A C++ if in the handlers is decided while generating and leaves one variant of the code; If,
// Else and EndIf emit branches of the generated function and must be balanced. Return emits a
// return and does not end the C++ method.
class IlogbBuiltin : public DecompositionWriter
{
  public:
	using DecompositionWriter::DecompositionWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		const Layout &layout = LayoutOf(x.Type());
		if (Guarded())
		{
			// Must come before the exponent test: an infinity or NaN has an all-ones field, which
			// the last line would turn into an ordinary number, 255 - 127 = 128 for float.
			If(!IsFinite(x));
			Return(Int32Constant(kIlogbNaN));
			EndIf();
		}
		const BuiltinExpr exponent = BiasedExponent(x).CastTo(builder.getInt32Ty(), false);
		If(exponent == BuiltinValue(0u));
		if (IsDoubleType(x.Type()))
		{
			const BuiltinExpr fraction = x.BitcastToInt(false) & BuiltinValue(layout.magnitudeMask);
			// A double zero skips this branch and falls through to the zero result below; the
			// check also keeps zero out of the leading-zero count.
			If(fraction != BuiltinValue(uint64_t(0)));
			Return(DoubleDenormalExponent(fraction));
			EndIf();
		}
		Return(BuiltinExpr(this, false, builder.getInt32(kIlogbZero)));
		EndIf();
		// The cast to signed lets the difference go below zero: 0.5f has field 126 and gives -1.
		Return(exponent.CastTo(builder.getInt32Ty(), true) - Int32Constant(layout.bias));
	}
};

class LogbBuiltin : public DecompositionWriter
{
  public:
	using DecompositionWriter::DecompositionWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		const Layout &layout = LayoutOf(x.Type());
		if (Guarded())
		{
			If(!IsFinite(x));
			// Abs turns -infinity into +infinity and leaves a NaN a NaN, so one return serves both
			// cases.
			Return(Abs(x));
			EndIf();
		}
		BuiltinVariable ret(*this, "ret", x.Type(), true);
		const BuiltinExpr exponent = BiasedExponent(x);
		If(exponent == BuiltinValue(0u));
		// The value for a zero argument. A double denormal shares the zero exponent field and
		// overwrites it just below.
		ret = Infinity(x.Type(), true);
		if (IsDoubleType(x.Type()))
		{
			const BuiltinExpr fraction = x.BitcastToInt(false) & BuiltinValue(layout.magnitudeMask);
			If(fraction != BuiltinValue(uint64_t(0)));
			ret = DoubleDenormalExponent(fraction).ConvertTo(x.Type(), true);
			EndIf();
		}
		Else();
		BuiltinVariable expSrc(*this, "expSrc", builder.getInt32Ty(), true);
		expSrc = exponent.CastTo(builder.getInt32Ty(), true);
		ret = (expSrc - Int32Constant(layout.bias)).ConvertTo(x.Type(), true);
		EndIf();
		Return(ret);
	}
};

class TruncBuiltin : public DecompositionWriter
{
  public:
	using DecompositionWriter::DecompositionWriter;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = NamedArgument(0, "truncSrc");
		// This check is emitted whatever the fast-math flags say, unlike the Guarded ones.
		If(!IsFinite(x));
		Return(x);
		EndIf();
		// Both roundings are emitted and the sign picks one: 2.7 takes floor and gives 2, -2.7
		// takes ceil and gives -2. Testing the sign bit rather than x < 0 sends -0.0 to ceil as
		// well.
		Return(BuildSelect(*this, SignBit(x) != BuiltinValue(0u), Unary(llvm::Intrinsic::ceil, x),
		                   Unary(llvm::Intrinsic::floor, x)));
	}
};

class ModfBuiltin : public DecompositionWriter
{
  public:
	using DecompositionWriter::DecompositionWriter;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr p = Argument(1);
		if (IsHalfType(x.Type()))
		{
			BuiltinVariable wide(*this, "srcWide", builder.getFloatTy(), true);
			wide = x;
			BuiltinVariable whole(*this, "resWholeWide", builder.getFloatTy(), true);
			// The nested modf writes the whole part as a float, so it gets a float slot here and
			// the value is narrowed before it goes to p.
			const BuiltinValue operands[] = {BuiltinValue(wide), BuiltinExpr(this, false, whole.Slot())};
			const BuiltinExpr r = CallBuiltin("modf", operands, builder.getFloatTy());
			BuiltinVariable narrow(*this, "resWholeNarrow", x.Type(), true);
			narrow = whole;
			StoreTo(p, narrow);
			Return(r);
			return;
		}
		const Layout &layout = LayoutOf(x.Type());
		const BuiltinExpr whole = Unary(llvm::Intrinsic::trunc, x);
		BuiltinExpr fraction = x - whole;
		StoreTo(p, whole);
		if (Guarded())
		{
			/* An infinite argument has a zero fraction; every fraction
			 * carries the sign of x. */
			const BuiltinExpr magnitude = x.BitcastToInt(false) & BuiltinValue(layout.magnitudeMask);
			// keep is 0 for an infinity and 1 otherwise. Infinity minus infinity is a NaN;
			// multiplying its bits by 0 clears it without a branch, and the OR then leaves the
			// signed zero.
			const BuiltinExpr keep =
				BuildSelect(*this, magnitude == BuiltinValue(layout.exponentField), Bits(layout, 0), Bits(layout, 1));
			// The OR restores the sign where the difference lost it: -3.0 - -3.0 is +0.0 and
			// becomes -0.0. A non-zero fraction has the sign of x already.
			fraction = ((fraction.BitcastToInt(false) * keep) | SignBit(x)).BitcastToFloat();
		}
		Return(fraction);
	}
};

/* modf_struct and frexp_struct: the GLSL forms returning both results. */
template <const char *Name, const char *RelaxedName>
class StructResultBuiltin : public BuiltinWriter
{
  public:
	explicit StructResultBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		auto *record = llvm::cast<llvm::StructType>(function->getReturnType());
		BuiltinVariable result(*this, "return", record, true);
		const unsigned last = record->getNumElements() - 1;
		BuiltinVariable second(*this, "", record->getElementType(last), true);
		/* The exponent of frexp is a signed int. */
		const BuiltinValue operands[] = {Argument(0), BuiltinExpr(this, true, second.Slot())};
		// second is filled through its slot by this call, so it can be read back after the call
		// but not before.
		const BuiltinExpr first = CallBuiltin(relaxed ? RelaxedName : Name, operands, record->getElementType(0));
		result[Uint32Constant(0)] = first;
		result[Uint32Constant(last)] = second;
		Return(result);
	}
};

// A string literal cannot be a template argument, but an array with static storage can.
const char kModf[] = "modf";
const char kRelaxedModf[] = "l:modf";
const char kFrexp[] = "frexp";
const char kRelaxedFrexp[] = "l:frexp";

class FrexpBuiltin : public DecompositionWriter
{
  public:
	using DecompositionWriter::DecompositionWriter;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr p = Argument(1);
		if (IsHalfType(x.Type()))
		{
			// The nested float call stores the exponent through p itself. A half denormal is a
			// normal float by then and so gets its true exponent.
			Return(CallOnFloat("frexp", x, {p}, "floatSrc"));
			return;
		}
		const Layout &layout = LayoutOf(x.Type());
		if (Guarded())
		{
			If(!IsFinite(x));
			StoreTo(p, Int32Constant(0));
			Return(x);
			EndIf();
		}
		const BuiltinExpr exponent = BiasedExponent(x).CastTo(builder.getInt32Ty(), false);
		If(exponent == BuiltinValue(0u));
		if (IsDoubleType(x.Type()))
		{
			BuiltinVariable bits(*this, "int64Src", builder.getInt64Ty(), false);
			bits = x.BitcastToInt(false);
			const BuiltinExpr fraction = bits & BuiltinValue(layout.magnitudeMask);
			If(fraction > BuiltinValue(uint64_t(0)));
			/* Normalise the denormal: its highest bit becomes the
			 * implicit one. */
			const BuiltinExpr shift =
				CountLeadingZeros64(fraction).CastTo(builder.getInt64Ty(), true) - BuiltinValue(uint64_t(11));
			BuiltinVariable ret(*this, "ret", builder.getInt64Ty(), false);
			// For the smallest denormal shift is 63 - 11 = 52: the fraction's one lands on bit 52,
			// the mask drops it and the result is 0.5. The exponent stored below is -1021 - 52 =
			// -1073, and 0.5 * 2^-1073 is 2^-1074 again.
			ret = ((bits << shift) & BuiltinValue(layout.signAndFraction)) | BuiltinValue(layout.half);
			// The left shift has pushed the sign out of bit 63, so it is put back from the
			// untouched bits.
			ret = ret | (bits & BuiltinValue(layout.signMask));
			StoreTo(p, Int32Constant(-1022 + 1) - shift.CastTo(builder.getInt32Ty(), true));
			Return(ret.BitcastToFloat());
			EndIf();
		}
		StoreTo(p, Int32Constant(0));
		Return(SignedZero(x));
		EndIf();
		// One less than the bias because the significand returned lies in [0.5, 1): 8.0f gives 130
		// - 126 = 4 and 0.5, and 0.5 * 2^4 = 8.
		StoreTo(p, exponent.CastTo(builder.getInt32Ty(), true) - Int32Constant(layout.bias - 1));
		Return(((x.BitcastToInt(false) & BuiltinValue(layout.signAndFraction)) | BuiltinValue(layout.half))
		           .BitcastToFloat());
	}
};

class LdexpBuiltin : public DecompositionWriter
{
  public:
	using DecompositionWriter::DecompositionWriter;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr n = Argument(1).CastTo(builder.getInt32Ty(), true);
		if (IsHalfType(x.Type()))
		{
			Return(CallOnFloat("ldexp", x, {n}, "src0Float"));
			return;
		}
		if (Guarded())
		{
			If(!IsFinite(x));
			Return(x);
			EndIf();
		}
		if (IsDoubleType(x.Type()))
		{
			ScaleDouble(x, n);
			return;
		}
		const BuiltinExpr exponent = BiasedExponent(x).CastTo(builder.getInt32Ty(), true);
		If(exponent == BuiltinValue(0));
		Return(SignedZero(x));
		EndIf();
		BuiltinVariable v(*this, "", builder.getInt32Ty(), true);
		// Clamping keeps v + exponent from wrapping for a huge n and changes no outcome: with a
		// field from 1 to 254, +255 ends at 256 or more and -255 at -1 or less.
		v = Min(n, Int32Constant(255));
		v = Max(v, Int32Constant(-255));
		v = v + exponent;
		const BuiltinCondition over = v >= BuiltinValue(255);
		const BuiltinCondition under = v < BuiltinValue(1);
		BuiltinVariable r(*this, "", x.Type(), true);
		r = BuildSelect(*this, over, CopySign(Infinity(x.Type(), false), x), r);
		r = BuildSelect(*this, under, FloatFromBits(x.Type(), 0), r);
		// 1.5f with n = 2 has v = 127 + 2 = 129, and 129 << 23 with the old fraction is 6.0. For v
		// out of range the pattern is meaningless and the select below drops it.
		const BuiltinExpr assembled =
			((v << BuiltinValue(23)) | (x.BitcastToInt(false) & BuiltinValue(kFloatLayout.signAndFraction)))
				.BitcastToFloat();
		Return(BuildSelect(*this, over || under, r, assembled));
	}

  private:
	/*
	 * x * 2^n by at most three exact power-of-two factors, as the C
	 * library does: the result is rounded once, denormals included.
	 */
	void ScaleDouble(const BuiltinExpr &x, const BuiltinExpr &n)
	{
		BuiltinVariable y(*this, "", x.Type(), true);
		BuiltinVariable k(*this, "", builder.getInt32Ty(), true);
		y = x;
		k = n;
		If(k > BuiltinValue(1023));
		ScaleStep(y, k, 1023, 1023);
		If(k > BuiltinValue(1023));
		ScaleStep(y, k, 1023, 1023);
		If(k > BuiltinValue(1023));
		// The three factors now make 2^3069, which sends even the smallest denormal, 2^-1074, to
		// infinity, so a larger n need not be followed further.
		k = Int32Constant(1023);
		EndIf();
		EndIf();
		Else();
		If(k < BuiltinValue(-1022));
		/* 2^-1022 * 2^53 keeps the value normal while scaling down. */
		ScaleStep(y, k, -1022 + 53, -969);
		If(k < BuiltinValue(-1022));
		ScaleStep(y, k, -1022 + 53, -969);
		If(k < BuiltinValue(-1022));
		// Two steps and this factor make 2^-2960, which takes the largest double to zero, so the
		// clamp loses nothing.
		k = Int32Constant(-1022);
		EndIf();
		EndIf();
		EndIf();
		EndIf();
		// k now lies between -1022 and 1023, so k + 1023 is a field from 1 to 2046 and the pattern
		// is a normal power of two.
		const BuiltinExpr factor =
			((k + Int32Constant(1023)).CastTo(builder.getInt64Ty(), true) << BuiltinValue(uint64_t(52)))
				.BitcastToFloat();
		Return(y * factor);
	}

	void ScaleStep(BuiltinVariable &y, BuiltinVariable &k, int32_t exponent, int32_t taken)
	{
		// exponent must be from -1022 to 1023, or the pattern is no normal power of two. taken
		// equals it at the calls here, so y * 2^k keeps its value.
		y = y * FloatFromBits(y.Type(), uint64_t(exponent + 1023) << 52);
		k = k - Int32Constant(taken);
	}
};

class FractBuiltin : public DecompositionWriter
{
  public:
	using DecompositionWriter::DecompositionWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		const bool withFloor = ArgumentCount() > 1;
		// p is x when there is no second argument; the withFloor tests keep it from being stored
		// through then.
		const BuiltinExpr p = withFloor ? Argument(1) : x;
		if (IsHalfType(x.Type()))
		{
			llvm::SmallVector<BuiltinValue, 1> rest;
			if (withFloor)
			{
				rest.push_back(p);
			}
			Return(CallOnFloat("fract", x, rest, "floatSrc"));
			return;
		}
		const Layout &layout = LayoutOf(x.Type());
		// Guarded is not used here: NaNs and infinities have different results, so either flag
		// drops its own check.
		const llvm::FastMathFlags flags = builder.getFastMathFlags();
		if (!flags.noNaNs())
		{
			If(IsNaN(x));
			if (withFloor)
			{
				StoreTo(p, x);
			}
			Return(x);
			EndIf();
		}
		if (!flags.noInfs())
		{
			If(IsInf(x));
			if (withFloor)
			{
				// The floor of an infinity is the infinity itself, and its fraction the zero of
				// the same sign. Computing it as x - f would give a NaN.
				StoreTo(p, CopySign(Infinity(x.Type(), false), x));
			}
			Return(SignedZero(x));
			EndIf();
		}
		if (!IsDoubleType(x.Type()))
		{
			/* Float denormals count as zeros. */
			If(BiasedExponent(x) == BuiltinValue(0u));
			if (withFloor)
			{
				StoreTo(p, SignedZero(x));
			}
			Return(SignedZero(x));
			EndIf();
		}
		const BuiltinValue operands[] = {x};
		const BuiltinExpr f = CallBuiltin("floor", operands, x.Type());
		if (withFloor)
		{
			StoreTo(p, f);
		}
		// x lies in [0, 1) or is a zero, and is its own fraction. Returning it here also keeps the
		// sign of -0.0, which x - f would lose.
		If(f == FloatFromBits(x.Type(), 0));
		Return(x);
		EndIf();
		const BuiltinExpr d = x - f;
		const BuiltinExpr belowOne = FloatFromBits(x.Type(), layout.belowOne);
		// For x = -1e-10f the floor is -1 and the difference rounds to 1.0, so belowOne is
		// returned and the result stays below 1.
		Return(BuildSelect(*this, d < belowOne, d, belowOne));
	}
};

class QuantizeToF16Builtin : public DecompositionWriter
{
  public:
	using DecompositionWriter::DecompositionWriter;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		/* A NaN passes through even under no-NaNs. */
		const llvm::FastMathFlags saved = builder.getFastMathFlags();
		llvm::FastMathFlags cleared = saved;
		cleared.setNoNaNs(false);
		builder.setFastMathFlags(cleared);
		// Comparing x with itself is unordered just for a NaN. The flag is cleared for this one
		// compare, as with no-NaNs LLVM may fold it to false.
		llvm::Value *unordered = builder.CreateFCmpUNO(x.Value(), x.Value());
		builder.setFastMathFlags(saved);
		If(BuiltinExpr(this, false, unordered));
		Return(x);
		EndIf();
		const BuiltinExpr a = Abs(x);
		// 0x477FE000 is 65504, the largest finite half; anything above goes to the infinity of x's
		// sign.
		If(a > FloatFromBits(x.Type(), 0x477FE000u));
		Return(CopySign(Infinity(x.Type(), false), x));
		EndIf();
		// 0x38800000 is 2^-14, the smallest normal half, so values that would be half denormals
		// become signed zeros.
		If(a < FloatFromBits(x.Type(), 0x38800000u));
		Return(SignedZero(x));
		EndIf();
		const BuiltinValue operands[] = {x};
		Return(CallBuiltin("ZUL::QuantizeToF16", operands, x.Type()));
	}
};

class FindMsbBuiltin : public BuiltinWriter
{
  public:
	explicit FindMsbBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		BuiltinVariable ret(*this, "ret", x.Type(), x.isSigned);
		if (!x.isSigned)
		{
			const BuiltinValue operands[] = {x};
			ret = CallIntrinsic(QluIntrinsic::ftb, operands, 1, x.Type());
			Return(ret);
			return;
		}
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(x.Type());
		if (vector == nullptr)
		{
			const BuiltinExpr count = LeadingSignBits(x);
			If(count != BuiltinValue(-1));
			// Turns a count from the top into a position from bit 0: a count of 28 gives bit 3. -1
			// is not a count and is passed on as the result.
			ret = Int32Constant(31) - count;
			Else();
			ret = count;
			EndIf();
			Return(ret);
			return;
		}
		BuiltinVariable pos(*this, "pos", builder.getInt32Ty(), false);
		// The loop runs while generating and emits one branch per lane, because the lanes can
		// differ in the outcome. pos is reused for the lanes in turn.
		for (uint32_t lane = 0; lane < vector->getNumElements(); ++lane)
		{
			pos = LeadingSignBits(x[Uint32Constant(lane)]);
			If(pos != BuiltinValue(-1));
			ret[Uint32Constant(lane)] = Int32Constant(31) - pos;
			Else();
			ret[Uint32Constant(lane)] = pos;
			EndIf();
		}
		Return(ret);
	}

  private:
	BuiltinExpr LeadingSignBits(const BuiltinExprBase &x)
	{
		const BuiltinValue operands[] = {BuiltinValue(x)};
		return CallIntrinsic(QluIntrinsic::ctlzs, operands, 1, x.Type());
	}
};

class GlslNormalizeBuiltin : public BuiltinWriter
{
  public:
	explicit GlslNormalizeBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		if (IsHalfType(x.Type()))
		{
			llvm::Type *wideType = builder.getFloatTy();
			const char *name = "srcXFloat";
			if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(x.Type()))
			{
				wideType = llvm::FixedVectorType::get(builder.getFloatTy(), vector->getNumElements());
				name = "";
			}
			BuiltinVariable wide(*this, name, wideType, true);
			wide = x;
			const BuiltinValue operands[] = {BuiltinValue(wide)};
			Return(CallBuiltin("normalise", operands, wideType));
			return;
		}
		const BuiltinValue dotOperands[] = {x, x};
		const BuiltinExpr dot = CallIntrinsic(QluIntrinsic::dot, dotOperands, 2, x.Type());
		const BuiltinValue rsqrtOperands[] = {dot};
		// For (3, 4) the dot is 25, its reciprocal root 0.2, and the result (0.6, 0.8).
		const BuiltinExpr scale = CallIntrinsic(QluIntrinsic::rsqrt, rsqrtOperands, 1, dot.Type());
		Return(x * scale);
	}
};

} // namespace

// The handlers here that override GenerateScalar go through ComponentwiseFactory, and those that
// override Run through WholeFunctionFactory.
void IlogbFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<IlogbBuiltin>(context);
}

void LogbFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<LogbBuiltin>(context);
}

void TruncFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<TruncBuiltin>(context);
}

void ModfFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<ModfBuiltin>(context);
}

void ModfStructFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<StructResultBuiltin<kModf, kRelaxedModf>>(context);
}

void FrexpStructFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<StructResultBuiltin<kFrexp, kRelaxedFrexp>>(context);
}

void FrexpFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<FrexpBuiltin>(context);
}

void LdexpFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<LdexpBuiltin>(context);
}

void FractFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<FractBuiltin>(context);
}

void QuantizeToF16Factory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<QuantizeToF16Builtin>(context);
}

void FindMsbFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<FindMsbBuiltin>(context);
}

void GlslNormalizeFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GlslNormalizeBuiltin>(context);
}
