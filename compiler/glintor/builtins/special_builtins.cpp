/*
 * The error functions (piecewise single-precision polynomials) and the
 * small comparison and construction built-ins nextafter, fdim, minmag,
 * maxmag and nan. The error functions have no double-precision algorithm:
 * a double call fails the compile rather than return a float-accurate
 * result typed double.
 */
#include <vector>

#include <llvm/IR/Intrinsics.h>

#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "builtins/componentwise_builtin.h"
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
