/*
 * The error functions (piecewise single-precision polynomials), the gamma
 * family, remquo (a bit-serial division of the significands) and the small
 * comparison and construction built-ins nextafter, fdim, minmag, maxmag and
 * nan. The error functions have no double-precision algorithm: a double
 * call fails the compile rather than return a float-accurate result typed
 * double. Half arguments run the float forms.
 *
 * Gamma: Gamma(1 + t) on [0, 1] is one polynomial per format; the
 * recurrence moves any other argument there through factors x - k
 * (positive) or x + k (negative) that are all exact in x's format,
 * multiplied as an unevaluated pair so that a long run of factors adds no
 * more than a rounding. lgamma takes the log of that pair for small
 * arguments, Stirling's series for large ones and the reflection through
 * sin(pi x) for large negative ones. The float path flushes denormals:
 * denormal float arguments count as zeros and results below the normal
 * range may come out as zeros.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <llvm/IR/Intrinsics.h>

#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "builtins/componentwise_builtin.h"
#include "builtins/double_float.h"
#include "passes/compile_failure.h"

namespace
{

/* Coefficients as float bit patterns, highest degree first. */
const uint32_t kE1[] = {0x38A4B519u, 0xBA51FB80u, 0x3BAA02D9u, 0xBCDBFC87u, 0x3DE7167Cu, 0xBEC0939Fu, 0x3F906EBAu};
const uint32_t kE2[] = {0x3CAB3C9Du, 0xBD9F8F45u, 0x3D92A6C1u, 0x3E0D5F40u, 0xBED487B8u, 0x3ED48912u, 0x3F57BB3Du};
const uint32_t kE3[] = {0xBAB6393Bu, 0x3C78403Fu, 0xBD548244u, 0x3DBA79C4u, 0xBDBD5B55u, 0x3D582F50u, 0x3F7C9683u};
const uint32_t kE4[] = {0x37DCA241u, 0xB94E8388u, 0xB9DA1E5Bu, 0x3C00EDC4u, 0xBAF42D19u, 0xBE524DD7u, 0x3F1D2871u};
const uint32_t kC2[] = {0xBB739642u, 0x3CFF21D0u, 0xBDB64776u, 0x3D9EDB67u,
                        0x3E0BB070u, 0xBED46B68u, 0x3ED487ABu, 0x3FEBDD9Fu};
const uint32_t kC3[] = {0xB90CB32Du, 0xB8EC70C5u, 0x3C09DBE0u, 0xBC679B54u, 0xBE4A307Du, 0x3F3711E4u};
const uint32_t kP1[] = {0x3CD9E54Du, 0x3D513B03u, 0xBE1A44DEu, 0xBCDADAF8u, 0x3EF6E286u, 0xBF24972Cu, 0x3E93E369u};
const uint32_t kP2[] = {0xBCAAC5A7u, 0x3D3FA18Bu, 0x3BC9B163u, 0xBE2B8B56u, 0x3E975F98u, 0xBE72329Eu, 0x3D9DE68Au};
const uint32_t kP3[] = {0xBC68E6CEu, 0x3B16C7B6u, 0x3D4BA163u, 0xBDEB3239u, 0x3E05E7E7u, 0xBDA4CEA3u, 0x3CB096C5u};
const uint32_t kA1[] = {0x3F767A35u, 0xBFEC5003u, 0x3FD5B96Cu, 0xBF82F689u, 0x3F1348FFu, 0xBEFE86EEu, 0xBC22D8B7u};
const uint32_t kA2[] = {0x41883D26u, 0xC13FD202u, 0x40915C64u, 0xBFBFD786u, 0x3F1FBA37u, 0xBEFFFE48u, 0xBC21A0D3u};

/* Float constants from their bit patterns. */
const uint32_t kHalfWidthErfc = 0x3EF430FEu; /* 0.476936281 */
const uint32_t kLastMantissaBitsMask = 0xFFFFE000u;

class SpecialWriter : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;

  protected:
	BuiltinExpr Constant(llvm::Type *type, double value)
	{
		return BuiltinExpr(this, true, llvm::ConstantFP::get(type, value));
	}
	BuiltinExpr NaN(llvm::Type *type) { return BuiltinExpr(this, true, llvm::ConstantFP::getNaN(type)); }

	template <size_t N>
	BuiltinExpr Polynomial(const BuiltinExprBase &t, const uint32_t (&set)[N])
	{
		std::vector<BuiltinValue> rest;
		for (size_t i = 1; i < N; ++i)
		{
			rest.push_back(BuiltinValue(set[i]));
		}
		return EvaluatePolynomial(t, BuiltinValue(set[0]), rest.data(), rest.size());
	}

	BuiltinExpr CopySign(const BuiltinExprBase &magnitude, const BuiltinExprBase &sign)
	{
		const BuiltinValue operands[] = {BuiltinValue(magnitude), BuiltinValue(sign)};
		return CallIntrinsic(llvm::Intrinsic::copysign, operands, 2, magnitude.Type());
	}

	/* Half arguments run the float form; double ones fail the compile. */
	bool HandledAsFloat(const BuiltinExpr &x, llvm::StringRef name, const char *localName)
	{
		llvm::Type *scalar = x.Type()->getScalarType();
		if (scalar->isDoubleTy())
		{
			ReportCompileFailure((name + " of double arguments is not supported").str());
			Return(NaN(x.Type()));
			return true;
		}
		if (scalar->isHalfTy())
		{
			BuiltinVariable wide(*this, localName, builder.getFloatTy(), true);
			wide = x;
			const BuiltinValue operands[] = {BuiltinValue(wide)};
			Return(CallBuiltin(name, operands, builder.getFloatTy()));
			return true;
		}
		return false;
	}
};

/* Gamma(1 + t) for t in [0, 1], and sin(pi r)/r in r*r for r in [0, 0.5],
 * highest degree first, as float and double bit patterns. */
const uint64_t kGammaOnePlusFloat[] = {0x3C81F4F0u, 0xBDD30B13u, 0x3E9EAF4Eu, 0xBF1625EAu, 0x3F50D9D0u, 0xBF6DCDADu,
                                       0x3F78AAF5u, 0xBF6800AAu, 0x3F7D2DD9u, 0xBF13C449u, 0x3F800000u};
const uint64_t kSinPiOverRFloat[] = {0x3D9F0A10u, 0xBF19298Fu, 0x40233478u, 0xC0A55DE2u, 0x40490FDBu};
const uint64_t kGammaOnePlusDouble[] = {
	0xBF309546451E99C8ull, 0x3F68DFE8398B3032ull, 0xBF91B77882204C2Full, 0x3FB00215E79C7BAFull, 0xBFC4B90A0639B3AFull,
	0x3FD4A2580AAC0772ull, 0xBFE0A2D565B638AAull, 0x3FE6AFB99BA88C55ull, 0xBFEB414E0A58298Cull, 0x3FEDFEB440B476F0ull,
	0xBFEF4D2C41522362ull, 0x3FEFCABB3C9A6204ull, 0xBFEFED12CDD6FEB4ull, 0x3FEFEE9533E8D3AFull, 0xBFEFDEFE930F07A4ull,
	0x3FEFC7DA4CBC9518ull, 0xBFEF6C807A205B83ull, 0x3FEF6A50FFEE89A6ull, 0xBFED0A118F0A3D23ull, 0x3FEFA658C23A76BFull,
	0xBFE2788CFC6FB51Eull, 0x3FF0000000000000ull};
const uint64_t kSinPiOverRDouble[] = {0x3EA9D462020FCC78ull, 0xBEF6F7ACDB8F6580ull, 0x3F3E8F3675EE37DDull,
                                      0xBF7E3074DFAF87AFull, 0x3FB5078348551854ull, 0xBFE32D2CCE627C86ull,
                                      0x400466BC6775AA7Dull, 0xC014ABBCE625BE52ull, 0x400921FB54442D18ull};
/* Stirling's series after its leading terms, in 1/(x*x), highest degree
 * first; the double form takes four more terms. */
const double kStirlingFloat[] = {-1.0 / 1680.0, 1.0 / 1260.0, -1.0 / 360.0, 1.0 / 12.0};
const double kStirlingDouble[] = {-3617.0 / 122400.0, 1.0 / 156.0,  -691.0 / 360360.0, 1.0 / 1188.0,
                                  -1.0 / 1680.0,      1.0 / 1260.0, -1.0 / 360.0,      1.0 / 12.0};
constexpr double kHalfLogTwoPiLessHalf = 0.41893853320467274178; /* log(2 pi)/2 - 1/2 */
constexpr double kLogPi = 1.14472988584940017414;
constexpr double kLogTwo = 0.69314718055994530942;
const uint32_t kTwoTo64 = 0x5F800000u;
const uint32_t kTwoToMinus64 = 0x1F800000u;

/* What the gamma expansions need of one format. */
struct GammaFormat
{
	llvm::ArrayRef<uint64_t> gammaOnePlus;
	llvm::ArrayRef<uint64_t> sinPiOverR;
	llvm::ArrayRef<double> stirling;
	double largestFinite;   /* the largest argument whose gamma is finite */
	double stirlingFrom;    /* lgamma takes Stirling's series from here */
	double reflectionBelow; /* lgamma reflects below here */
	double underflowBelow;  /* every gamma value below here is below the normal range */
};

const GammaFormat kGammaFloat = {
	kGammaOnePlusFloat, kSinPiOverRFloat, kStirlingFloat, 35.040096282958984, 8.0, -34.0, -42.0};
const GammaFormat kGammaDouble = {
	kGammaOnePlusDouble, kSinPiOverRDouble, kStirlingDouble, 171.6243769563027, 16.0, -170.0, -184.0};

/* The gamma family on float and double arguments (half widened). */
class GammaWriter : public SpecialWriter
{
  public:
	using SpecialWriter::SpecialWriter;

  protected:
	/* An exact constant of x's type: a double operand is held in single
	 * precision. */
	BuiltinExpr Exact(llvm::Type *type, double value) { return Constant(type, value); }
	BuiltinExpr OfBits(llvm::Type *type, uint64_t bits)
	{
		if (type->isDoubleTy())
		{
			double value = 0;
			std::memcpy(&value, &bits, sizeof value);
			return Constant(type, value);
		}
		float value = 0;
		const uint32_t narrow = static_cast<uint32_t>(bits);
		std::memcpy(&value, &narrow, sizeof value);
		return Constant(type, value);
	}
	BuiltinExpr Poly(const BuiltinExprBase &t, llvm::ArrayRef<uint64_t> set)
	{
		std::vector<BuiltinValue> rest;
		for (size_t i = 1; i < set.size(); ++i)
		{
			rest.push_back(OfBits(t.Type(), set[i]));
		}
		return EvaluatePolynomial(t, OfBits(t.Type(), set[0]), rest.data(), rest.size());
	}
	BuiltinExpr GammaOnePlus(const BuiltinExprBase &t) { return Poly(t, format->gammaOnePlus); }
	/* A zero argument; float denormals count as zeros. */
	BuiltinExpr IsZero(const BuiltinExprBase &x)
	{
		if (x.Type()->isDoubleTy())
		{
			return BuiltinExpr(this, true, (x == BuiltinValue(0.0)).Value());
		}
		return ExponentIsZero(x);
	}
	BuiltinExpr Floor(const BuiltinExprBase &x)
	{
		const BuiltinValue operands[] = {BuiltinValue(x)};
		return CallIntrinsic(llvm::Intrinsic::floor, operands, 1);
	}
	BuiltinExpr Log(const BuiltinExprBase &x)
	{
		const BuiltinValue operands[] = {BuiltinValue(x)};
		return CallBuiltin("log", operands, x.Type());
	}
	BuiltinExpr Infinity(llvm::Type *type) { return BuiltinExpr(this, true, llvm::ConstantFP::getInfinity(type)); }

	/* (hi, lo) *= f for an exact float f: the rounding error of hi * f
	 * and the low part's product are carried in lo. */
	void MultiplyPair(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinExprBase &f)
	{
		const BuiltinExpr product = hi * f;
		const BuiltinExpr error = Fma(lo, f, Fma(hi, f, -product));
		FastTwoSum(hi, lo, product, error);
	}

	/* Gamma(x) / Gamma(1 + t) = (x - 1)(x - 2)...(1 + t) as a pair, for
	 * x >= 1 with t = x - floor(x); starts from the pair's value. */
	void PositiveProduct(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinExprBase &x)
	{
		BuiltinVariable factor(*this, "factor", x.Type(), true);
		factor = x - BuiltinValue(1.0);
		While([&]() -> BuiltinCondition { return factor >= BuiltinValue(1.0); }, "Factor");
		MultiplyPair(hi, lo, factor);
		factor = factor - BuiltinValue(1.0);
		EndLoop();
	}

	/* x (x + 1) ... (x + m - 1) t for x < 0 with t = x + m in (0, 1), as a
	 * pair scaled by 2^-scale (scale a multiple of 64). */
	void NegativeProduct(BuiltinVariable &hi, BuiltinVariable &lo, BuiltinVariable &scale, const BuiltinExprBase &x,
	                     const BuiltinExprBase &t)
	{
		BuiltinVariable factor(*this, "factor", x.Type(), true);
		hi = BuiltinValue(1.0);
		lo = BuiltinValue(0.0);
		scale = int32_t(0);
		factor = x;
		While([&]() -> BuiltinCondition { return factor < BuiltinValue(0.0); }, "Factor");
		MultiplyPair(hi, lo, factor);
		If(Abs(hi) >= BuiltinValue(kTwoTo64));
		hi *= kTwoToMinus64;
		lo *= kTwoToMinus64;
		scale += int32_t(64);
		EndIf();
		factor = factor + BuiltinValue(1.0);
		EndLoop();
		MultiplyPair(hi, lo, t);
	}

	/* lgamma(x) for x >= 8 by Stirling's series, written so that
	 * x log x cannot overflow before x is subtracted. */
	BuiltinExpr Stirling(const BuiltinExprBase &x)
	{
		llvm::Type *type = x.Type();
		const BuiltinExpr w = Exact(type, 1.0) / x;
		std::vector<BuiltinValue> rest;
		for (size_t i = 1; i < format->stirling.size(); ++i)
		{
			rest.push_back(Exact(type, format->stirling[i]));
		}
		const BuiltinExpr series =
			w * EvaluatePolynomial(w * w, Exact(type, format->stirling[0]), rest.data(), rest.size());
		return Fma(x - BuiltinValue(0.5), Log(x) - BuiltinValue(1.0), series + Exact(type, kHalfLogTwoPiLessHalf));
	}

	/* lgamma(x) for a finite x > 0 (normal). */
	BuiltinExpr LogGammaPositive(const BuiltinExprBase &x)
	{
		llvm::Type *type = x.Type();
		BuiltinVariable result(*this, "lgammaRes", type, true);
		If(x >= Exact(type, format->stirlingFrom));
		result = Stirling(x);
		Else();
		If(x < BuiltinValue(1.0));
		result = Log(GammaOnePlus(x)) - Log(x);
		Else();
		{
			BuiltinVariable hi(*this, "gammaHi", type, true);
			BuiltinVariable lo(*this, "gammaLo", type, true);
			hi = GammaOnePlus(x - Floor(x));
			lo = BuiltinValue(0.0);
			PositiveProduct(hi, lo, x);
			result = Log(hi) + lo / hi;
		}
		EndIf();
		EndIf();
		return BuiltinExpr(this, true, result.Load());
	}

	/* lgamma(x) for a finite negative non-integer x. */
	BuiltinExpr LogGammaNegative(const BuiltinExprBase &x)
	{
		llvm::Type *type = x.Type();
		BuiltinVariable result(*this, "lgammaRes", type, true);
		const BuiltinExpr t = x - Floor(x);
		If(x > Exact(type, format->reflectionBelow));
		{
			BuiltinVariable hi(*this, "gammaHi", type, true);
			BuiltinVariable lo(*this, "gammaLo", type, true);
			BuiltinVariable scale = DeclareInt32Variable("gammaScale");
			NegativeProduct(hi, lo, scale, x, t);
			const BuiltinExpr magnitude = Abs(hi);
			result =
				Log(GammaOnePlus(t)) - (Log(magnitude) + lo / hi) - scale.ConvertTo(type, true) * Exact(type, kLogTwo);
		}
		Else();
		{
			/* |Gamma(x)| = pi / (|x| sin(pi r) Gamma(-x)), r the distance
			 * from t to the nearer integer. */
			const BuiltinExpr r = Min(t, SubtractFromConstant(1.0, t));
			const BuiltinExpr sine = r * Poly(r * r, format->sinPiOverR);
			result = (Exact(type, kLogPi) - Log(-x * sine)) - Stirling(-x);
		}
		EndIf();
		return BuiltinExpr(this, true, result.Load());
	}

	/* +1 or -1 as the sign of Gamma(x) for a negative non-integer x: the
	 * sign flips with each factor, so it is that of an odd floor. */
	BuiltinExpr NegativeSign(const BuiltinExprBase &x)
	{
		const BuiltinExpr half = Floor(x) * BuiltinValue(0.5);
		return BuildSelect(*this, half == Floor(half), Int32Constant(1), Int32Constant(-1));
	}

	/* Half runs the float form by name; otherwise picks the format. */
	bool HandledAsFloat(const BuiltinExpr &x, llvm::StringRef name)
	{
		llvm::Type *scalar = x.Type()->getScalarType();
		format = scalar->isDoubleTy() ? &kGammaDouble : &kGammaFloat;
		if (!scalar->isHalfTy())
		{
			return false;
		}
		BuiltinVariable wide(*this, "floatXSrc", builder.getFloatTy(), true);
		wide = x;
		BuiltinValueList operands = {BuiltinValue(wide)};
		for (size_t i = 1; i < ArgumentCount(); ++i)
		{
			operands.push_back(Argument(i));
		}
		Return(CallBuiltin(name, operands, builder.getFloatTy()));
		return true;
	}

	const GammaFormat *format = &kGammaFloat;
};

class TgammaBuiltin : public GammaWriter
{
  public:
	using GammaWriter::GammaWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		if (HandledAsFloat(x, "tgamma"))
		{
			return;
		}
		llvm::Type *type = x.Type();
		SaveAndClearFastMath(kFastMathReassociate | kFastMathContract);
		If(IsNaN(x));
		Return(x);
		EndIf();
		If(IsZero(x));
		Return(CopySign(Infinity(type), x));
		EndIf();
		If(x > Exact(type, format->largestFinite));
		Return(Infinity(type));
		EndIf();
		If(x < BuiltinValue(0.0));
		{
			/* Negative integers and -infinity are poles. */
			const BuiltinExpr whole = Floor(x);
			If(x == whole);
			Return(NaN(type));
			EndIf();
			/* Below -42 even the largest value between two poles is
			 * below the normal range. */
			If(x < Exact(type, format->underflowBelow));
			Return(CopySign(Constant(type, 0.0), NegativeSign(x).ConvertTo(type, true)));
			EndIf();
			const BuiltinExpr t = x - whole;
			BuiltinVariable hi(*this, "gammaHi", type, true);
			BuiltinVariable lo(*this, "gammaLo", type, true);
			BuiltinVariable scale = DeclareInt32Variable("gammaScale");
			NegativeProduct(hi, lo, scale, x, t);
			const BuiltinExpr p = GammaOnePlus(t);
			BuiltinVariable q(*this, "gammaQuotient", type, true);
			q = p / hi;
			q = q + (Fma(-q, hi, p) - q * lo) / hi;
			While([&]() -> BuiltinCondition { return scale > int32_t(0); }, "Scale");
			q = q * BuiltinValue(kTwoToMinus64);
			scale -= int32_t(64);
			EndLoop();
			Return(q);
		}
		EndIf();
		If(x < BuiltinValue(1.0));
		Return(GammaOnePlus(x) / x);
		EndIf();
		BuiltinVariable hi(*this, "gammaHi", type, true);
		BuiltinVariable lo(*this, "gammaLo", type, true);
		hi = GammaOnePlus(x - Floor(x));
		lo = BuiltinValue(0.0);
		PositiveProduct(hi, lo, x);
		Return(hi + lo);
		RestorePrecision();
	}
};

template <bool StoresSign>
class LgammaBuiltin : public GammaWriter
{
  public:
	using GammaWriter::GammaWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		if (HandledAsFloat(x, StoresSign ? "lgamma_r" : "lgamma"))
		{
			return;
		}
		llvm::Type *type = x.Type();
		auto sign = [&](const BuiltinValue &value)
		{
			if (StoresSign)
			{
				StoreTo(Argument(1), value);
			}
		};
		SaveAndClearFastMath(kFastMathReassociate | kFastMathContract);
		If(IsNaN(x));
		sign(int32_t(0));
		Return(x);
		EndIf();
		/* Zeros (denormals among them) give their own sign, the poles of
		 * the negative integers and -infinity +1, as C libraries do. */
		If(IsZero(x));
		sign(BuildSelect(*this, SignBit(x) != 0u, Int32Constant(-1), Int32Constant(1)));
		Return(Infinity(type));
		EndIf();
		If(x < BuiltinValue(0.0));
		If(x == Floor(x));
		sign(int32_t(1));
		Return(Infinity(type));
		EndIf();
		sign(NegativeSign(x));
		Return(LogGammaNegative(x));
		EndIf();
		sign(int32_t(1));
		If(IsInf(x));
		Return(Infinity(type));
		EndIf();
		Return(LogGammaPositive(x));
		RestorePrecision();
	}
};

/* remquo: the significands divided bit by bit, the quotient's seven low
 * bits stored with its sign; doubles use the double layout. */
class RemquoBuiltin : public SpecialWriter
{
  public:
	using SpecialWriter::SpecialWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr y = Argument(1);
		const BuiltinExpr quotient = Argument(2);
		llvm::Type *type = x.Type();
		llvm::Type *scalar = type->getScalarType();
		if (scalar->isHalfTy())
		{
			BuiltinVariable wideX(*this, "floatXSrc", builder.getFloatTy(), true);
			BuiltinVariable wideY(*this, "floatYSrc", builder.getFloatTy(), true);
			wideX = x;
			wideY = y;
			const BuiltinValue operands[] = {wideX, wideY, quotient};
			Return(CallBuiltin("remquo", operands, builder.getFloatTy()));
			return;
		}
		const bool isDouble = scalar->isDoubleTy();
		const int32_t bias = isDouble ? 1023 : 127;
		const uint32_t fractionBits = isDouble ? 52 : 23;
		const uint64_t hidden = uint64_t(1) << fractionBits;
		const uint64_t magnitude = isDouble ? 0x7FFFFFFFFFFFFFFFull : 0x7FFFFFFFull;
		const uint64_t one = uint64_t(bias) << fractionBits;
		auto bitsOf = [](const BuiltinExprBase &v) { return v.BitcastToInt(false); };
		auto constant = [&](uint64_t bits)
		{ return BuiltinExpr(this, false, llvm::ConstantInt::get(bitsOf(x).Type(), bits)); };

		const BuiltinExpr sx = SignBit(x);
		const BuiltinExpr sq = sx ^ SignBit(y);
		BuiltinVariable quo = DeclareUint32Variable("quo");
		quo = uint32_t(0);
		BuiltinVariable ya(*this, "quo", bitsOf(x).Type(), false);
		ya = bitsOf(y) & constant(magnitude);
		if (!builder.getFastMathFlags().noNaNs())
		{
			If(!IsFinite(x) || IsNaN(y));
			StoreTo(quotient, int32_t(0));
			Return(NaN(type));
			EndIf();
		}
		If(BiasedExponent(y) == constant(0));
		StoreTo(quotient, int32_t(0));
		Return(NaN(type));
		EndIf();
		If(BiasedExponent(x) == constant(0));
		StoreTo(quotient, int32_t(0));
		Return(sx.BitcastToFloat());
		EndIf();
		If(bitsOf(x) == bitsOf(y));
		StoreTo(quotient, int32_t(1));
		Return(sx.BitcastToFloat());
		EndIf();
		BuiltinVariable expX = DeclareInt32Variable("expX");
		BuiltinVariable expY = DeclareInt32Variable("expY");
		BuiltinVariable xReg(*this, "xReg", type, true);
		BuiltinVariable yReg(*this, "yReg", type, true);
		expX = BiasedExponent(x) - constant(uint64_t(bias));
		expY = BiasedExponent(y) - constant(uint64_t(bias));
		xReg = Abs(x);
		yReg = Abs(y);
		If(expX >= expY);
		{
			xReg = (ReplaceExponentField(x, 0) | constant(one)).BitcastToFloat();
			yReg = (ReplaceExponentField(y, 0) | constant(one)).BitcastToFloat();
			BuiltinVariable n = DeclareInt32Variable("n");
			n = expX - expY;
			While([&]() { return PositiveCondition(n); }, "While");
			quo = quo << 1u;
			If(xReg >= yReg);
			xReg = xReg - yReg;
			quo = quo + 1u;
			EndIf();
			xReg = xReg * BuiltinValue(2.0);
			n = n - int32_t(1);
			EndLoop();
			quo = quo << 1u;
			If(xReg > yReg);
			xReg = xReg - yReg;
			quo = quo + 1u;
			EndIf();
			/* The remainder's exponent back from the scaled significand;
			 * below the normal range its significand is shifted down. */
			If(xReg != BuiltinValue(0.0));
			expX = BiasedExponent(xReg) + expY;
			xReg = ReplaceExponentField(xReg, 0).BitcastToFloat();
			If(expX <= int32_t(0));
			expX = SubtractFromConstant(int32_t(1), expX);
			xReg = (bitsOf(xReg) | constant(hidden)).BitcastToFloat();
			xReg = (bitsOf(xReg) >> expX).BitcastToFloat();
			expX = int32_t(0);
			EndIf();
			xReg = (bitsOf(xReg) | (BuiltinValue(expX).ToExprLike(bitsOf(x)) << fractionBits)).BitcastToFloat();
			EndIf();
		}
		EndIf();
		/* 2r, with the doubling done on the bits where a flushing multiply
		 * would lose a denormal remainder. */
		BuiltinVariable d(*this, "d", type, true);
		d = xReg * BuiltinValue(2.0);
		If(d == BuiltinValue(0.0));
		d = (bitsOf(xReg) + bitsOf(xReg)).BitcastToFloat();
		If(BiasedExponent(d) != constant(0));
		expX = expX | int32_t(1);
		While([&]() { return bitsOf(d) >= constant(hidden << 1); }, "While");
		d = (bitsOf(d) >> 1u).BitcastToFloat();
		expX = expX + int32_t(1);
		EndLoop();
		d = (ReplaceExponentField(d, 0) | (BuiltinValue(expX).ToExprLike(bitsOf(x)) << fractionBits)).BitcastToFloat();
		Else();
		d = BuiltinValue(0.0);
		EndIf();
		EndIf();
		/* Round the quotient to nearest, ties to even. */
		If((ya == bitsOf(d) && (quo & 1u) != 0u) || ya < bitsOf(d));
		quo = quo + 1u;
		xReg = BuildSelect(*this, BiasedExponent(xReg) == constant(0), sx.BitcastToFloat(), xReg - Abs(y));
		EndIf();
		quo = quo & 0x7Fu;
		StoreTo(quotient, BuildSelect(*this, sq != constant(0), -quo, quo));
		Return((bitsOf(xReg) ^ sx).BitcastToFloat());
	}
};

class ErfBuiltin : public SpecialWriter
{
  public:
	using SpecialWriter::SpecialWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		if (HandledAsFloat(x, "erf", "floatXSrc"))
		{
			return;
		}
		llvm::Type *type = x.Type();
		const BuiltinExpr a = Abs(x);
		If(a < BuiltinValue(1.0));
		Return(Fma(Polynomial(a * a, kE1), x, Constant(type, 0.0)));
		EndIf();
		If(a < BuiltinValue(1.75));
		Return(CopySign(Polynomial(a - BuiltinValue(1.0), kE2), x));
		EndIf();
		If(a < BuiltinValue(2.5));
		Return(CopySign(Polynomial(a - BuiltinValue(1.75), kE3), x));
		EndIf();
		If(a < BuiltinValue(3.9375));
		{
			const BuiltinExpr p = Polynomial(a - BuiltinValue(2.5), kE4);
			BuiltinVariable tmp(*this, "tmp", type, true);
			tmp = p * p;
			tmp = tmp * tmp;
			tmp = tmp * tmp;
			tmp = Fma(-tmp, tmp, Constant(type, 1.0));
			Return(CopySign(tmp, x));
		}
		EndIf();
		if (!builder.getFastMathFlags().noNaNs())
		{
			If(IsNaN(x));
			Return(NaN(type));
			EndIf();
		}
		Return(CopySign(Constant(type, 1.0), x));
	}
};

class ErfcBuiltin : public SpecialWriter
{
  public:
	using SpecialWriter::SpecialWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		if (HandledAsFloat(x, "erfc", "floatXSrc"))
		{
			return;
		}
		llvm::Type *type = x.Type();
		If(x < BuiltinValue(kHalfWidthErfc));
		If(x > BuiltinValue(-1.0));
		Return(Fma(-x, Polynomial(x * x, kE1), Constant(type, 1.0)));
		EndIf();
		If(x > BuiltinValue(-2.0));
		Return(Polynomial(-x - BuiltinValue(1.0), kC2));
		EndIf();
		If(x > BuiltinValue(-3.74609375));
		{
			const BuiltinExpr p = Polynomial(-x - BuiltinValue(2.0), kC3);
			BuiltinVariable tmp(*this, "tmp2", type, true);
			tmp = p * p;
			tmp = tmp * tmp;
			tmp = tmp * tmp;
			Return(Fma(-tmp, tmp, Constant(type, 2.0)));
		}
		EndIf();
		Return(Constant(type, 2.0));
		EndIf();
		If(x < BuiltinValue(1.0));
		Return(Polynomial(x - BuiltinValue(0.75), kP1));
		EndIf();
		If(x < BuiltinValue(1.5));
		Return(Polynomial(x - BuiltinValue(1.25), kP2));
		EndIf();
		If(x < BuiltinValue(1.75));
		Return(Polynomial(x - BuiltinValue(1.625), kP3));
		EndIf();
		If(x < BuiltinValue(10.0234375));
		{
			const BuiltinExpr s = Recip(x * x);
			BuiltinVariable tail(*this, "floatXSrc", type, true);
			If(x < BuiltinValue(2.75));
			tail = Polynomial(s, kA1);
			Else();
			tail = Polynomial(s, kA2);
			EndIf();
			const BuiltinExpr z = (x.BitcastToInt(false) & BuiltinValue(kLastMantissaBitsMask)).BitcastToFloat();
			const BuiltinValue first[] = {Fma(z - x, z + x, tail)};
			const BuiltinExpr e1 = CallBuiltin("exp", first, type);
			const BuiltinValue second[] = {Fma(z, -z, Constant(type, -0.5625))};
			const BuiltinExpr e2 = CallBuiltin("exp", second, type);
			Return((e1 / x) * e2);
		}
		EndIf();
		if (!builder.getFastMathFlags().noNaNs())
		{
			If(IsNaN(x));
			Return(NaN(type));
			EndIf();
		}
		Return(Constant(type, 0.0));
	}
};

class NextAfterBuiltin : public SpecialWriter
{
  public:
	using SpecialWriter::SpecialWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "src");
		const BuiltinExpr y = NamedArgument(1, "direction");
		llvm::Type *type = x.Type();
		const unsigned width = type->getScalarSizeInBits();
		const uint64_t signMask = uint64_t(1) << (width - 1);
		If(IsNaN(x) || IsNaN(y));
		Return(NaN(type));
		EndIf();
		const BuiltinExpr bx = x.BitcastToInt(false);
		const BuiltinExpr by = y.BitcastToInt(false);
		If(bx == by);
		Return(x);
		EndIf();
		if (type->getScalarType()->isDoubleTy())
		{
			If(x == BuiltinValue(0.0));
			Return(((by & BuiltinValue(signMask)) | BuiltinValue(uint64_t(1))).BitcastToFloat());
			EndIf();
		}
		else
		{
			/* Float steps from zero to the smallest normal value: the
			 * hardware has no denormals. */
			If(ExponentIsZero(x));
			Return(((by & BuiltinValue(signMask)) | BuiltinValue(0x00800000u)).BitcastToFloat());
			EndIf();
		}
		const BuiltinCondition greater = x > y;
		const BuiltinExpr down = (bx - BuiltinValue(1u)).BitcastToFloat();
		const BuiltinExpr up = (bx + BuiltinValue(1u)).BitcastToFloat();
		If(x > BuiltinValue(0.0));
		Return(BuildSelect(*this, greater, down, up));
		Else();
		Return(BuildSelect(*this, greater, up, down));
		EndIf();
		builder.CreateUnreachable();
	}
};

/* x unordered with itself: a NaN, unless the flags promise none. */
class NaNAwareWriter : public SpecialWriter
{
  public:
	using SpecialWriter::SpecialWriter;

  protected:
	BuiltinExpr IsUnordered(const BuiltinExpr &x)
	{
		if (builder.getFastMathFlags().noNaNs())
		{
			return BuiltinExpr(this, false, builder.getFalse());
		}
		return BuiltinExpr(this, false, builder.CreateFCmpUNO(x.Value(), x.Value()));
	}
};

class FdimBuiltin : public NaNAwareWriter
{
  public:
	using NaNAwareWriter::NaNAwareWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "src1");
		const BuiltinExpr y = NamedArgument(1, "src2");
		If(IsUnordered(x) || IsUnordered(y));
		Return(NaN(x.Type()));
		EndIf();
		const BuiltinExpr d = x - y;
		Return(BuildSelect(*this, d > BuiltinValue(0.0), d, Constant(x.Type(), 0.0)));
	}
};

template <bool Smaller>
class MagnitudeBuiltin : public NaNAwareWriter
{
  public:
	using NaNAwareWriter::NaNAwareWriter;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "src1");
		const BuiltinExpr y = NamedArgument(1, "src2");
		llvm::Type *type = x.Type();
		const BuiltinExpr nx = IsUnordered(x);
		const BuiltinExpr ny = IsUnordered(y);
		If(nx && ny);
		Return(NaN(type));
		EndIf();
		/* A NaN operand loses to the other one. */
		const BuiltinExpr replacement =
			Smaller ? BuiltinExpr(this, true, llvm::ConstantFP::getInfinity(type)) : Constant(type, 0.0);
		const BuiltinExpr x2 = BuildSelect(*this, nx, replacement, x);
		const BuiltinExpr y2 = BuildSelect(*this, ny, replacement, y);
		const BuiltinExpr ax = Abs(x2);
		const BuiltinExpr ay = Abs(y2);
		If(ax == ay);
		Return(Smaller ? Min(x2, y2) : Max(x2, y2));
		EndIf();
		Return(BuildSelect(*this, Smaller ? ax < ay : ax > ay, x2, y2));
	}
};

class NanBuiltin : public BuiltinWriter
{
  public:
	explicit NanBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr code = NamedArgument(0, "nancode");
		llvm::Type *type = function->getReturnType();
		const BuiltinExpr quiet(this, true, llvm::ConstantFP::getNaN(type));
		Return((quiet.BitcastToInt(false) | code).BitcastToFloat());
	}
};

} // namespace

void ErfFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<ErfBuiltin>(context);
}

void ErfcFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<ErfcBuiltin>(context);
}

void NextAfterFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<NextAfterBuiltin>(context);
}

void FdimFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<FdimBuiltin>(context);
}

void MinMagFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<MagnitudeBuiltin<true>>(context);
}

void MaxMagFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<MagnitudeBuiltin<false>>(context);
}

void NanFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<NanBuiltin>(context);
}

void TgammaFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<TgammaBuiltin>(context);
}

void LgammaFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<LgammaBuiltin<false>>(context);
}

void LgammaRFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<LgammaBuiltin<true>>(context);
}

void RemquoFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<RemquoBuiltin>(context);
}
