/*
 * The exponential routines "::ZUL::Exp_common_e" and "::ZUL::Exp_common_10"
 * (their configuration; the body is the shared generator's), the
 * single-multiply exponential, OpenCL sinh and cosh on top of the
 * routine, and round.
 */
#include "builtins/builtin_registry.h"
#include "builtins/math_generators.h"
#include "builtins/math_routines.h"

#include <llvm/IR/Function.h>

namespace
{

/* 2^(i/8) for i = 0..7, then 2^(j/64) for j = 0..7: the result's power of
 * two split into a table step and a fine step. */
const uint32_t kConstRange[16] = {
	0x3F800000, 0x3F8B95C2, 0x3F9837F0, 0x3FA5FED7, 0x3FB504F3, 0x3FC5672A, 0x3FD744FD, 0x3FEAC0C7,
	0x3F800000, 0x3F8164D2, 0x3F82CD87, 0x3F843A29, 0x3F85AAC3, 0x3F871F62, 0x3F88980F, 0x3F8A14D5,
};
constexpr llvm::StringLiteral kConstRangeName("ZUL::ExpCommon::ConstRange");

struct ExpBaseData
{
	uint32_t underflow;
	uint32_t scale; /* 64 / log_b(2) */
	uint32_t reduceHi;
	uint32_t reduceLo;
	uint32_t c3;
	uint32_t c2;
	uint32_t c1;
	uint32_t c0;
};

const ExpBaseData kExpE = {
	.underflow = 0xC2AEAC4F,
	.scale = 0x42B8AA3B,
	.reduceHi = 0xBC317218,
	.reduceLo = 0x2E02E308,
	.c3 = 0x3E29F17F,
	.c2 = 0x3EFFFFA0,
	.c1 = 0x3F800000,
	.c0 = 0x3F800000,
};

const ExpBaseData kExpTen = {
	.underflow = 0xC217B818,
	.scale = 0x43549A78,
	.reduceHi = 0xBB9A209B,
	.reduceLo = 0x2F760860,
	.c3 = 0x4001D7ED,
	.c2 = 0x4029A938,
	.c1 = 0x40135D8E,
	.c0 = 0x3F800000,
};

constexpr uint32_t kQuietNaN = 0x7FC00000u;
constexpr uint32_t kInfinity = 0x7F800000u;
constexpr uint32_t kMinusInfinity = 0xFF800000u;
constexpr llvm::StringLiteral kExpCommonE("::ZUL::Exp_common_e");

/* b^x for the single-multiply form: exp2(x * log2(e)). The multiply is
 * never relaxed; the exp2 is when the call is. */
class NativeExpBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		FloatState state = CurrentFloatState();
		const bool wasRelaxed = state.relaxed;
		state.relaxed = false;
		SetFloatState(state);
		const BuiltinExpr p = x * 0x3FB8AA3Bu;
		if (wasRelaxed)
		{
			state.relaxed = true;
			SetFloatState(state);
		}
		const BuiltinValue operands[] = {p};
		Return(CallIntrinsic(llvm::Intrinsic::exp2, operands));
	}
};

/* Half of b^a, from the routine with y = 1. */
BuiltinExpr HalfExp(BuiltinWriter &writer, const BuiltinExpr &a)
{
	const BuiltinValue operands[] = {a, writer.Int32Constant(1)};
	return writer.CallBuiltin(kExpCommonE, operands, a.Type());
}

/* An odd polynomial near zero; (e^a - e^-a) / 2 above 1.5, where the
 * second term vanishes past 8.472. */
class SinhBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		If(IsNaN(src));
		Return(kQuietNaN);
		EndIf();
		const BuiltinExpr a = Abs(src);
		If(a < 0x3A6057C7u);
		Return(src);
		EndIf();
		If(src >= 0x42B2D4FDu);
		Return(kInfinity);
		EndIf();
		If(src <= 0xC2B2D4FDu);
		Return(kMinusInfinity);
		EndIf();
		If(a < 1.5);
		{
			const BuiltinExpr s = src * src;
			const BuiltinValue coefficients[] = {0x394FC8DEu, 0x3C08894Cu, 0x3E2AAAA8u, 1.0};
			Return(EvaluatePolynomial(s, 0x36422719u, coefficients, 4) * src);
		}
		EndIf();
		const BuiltinExpr e1 = HalfExp(*this, a);
		If(a > 8.47200012);
		Return(CopySign(*this, e1, src));
		EndIf();
		const BuiltinExpr e2 = HalfExp(*this, -a);
		Return(CopySign(*this, e1 - e2, src));
	}
};

/* An even polynomial near zero; (e^a + e^-a) / 2 above 1.5, where the
 * second term vanishes past 7.972. */
class CoshBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "X");
		If(IsNaN(x));
		Return(kQuietNaN);
		EndIf();
		If(x == 0.0);
		Return(1.0);
		EndIf();
		const BuiltinExpr a = Abs(x);
		If(a > 0x42B2D4FCu);
		Return(kInfinity);
		EndIf();
		If(a < 1.5);
		{
			const BuiltinExpr s = x * x;
			const BuiltinValue coefficients[] = {0x3AB5B161u, 0x3D2AAC9Eu, 0x3EFFFFF3u, 1.0};
			Return(EvaluatePolynomial(s, 0x37DC86D5u, coefficients, 4));
		}
		EndIf();
		const BuiltinExpr e1 = HalfExp(*this, a);
		If(a > 7.97200012);
		Return(e1);
		EndIf();
		const BuiltinExpr e2 = HalfExp(*this, -a);
		Return(e1 + e2);
	}
};

/* Halfway cases away from zero: floor of the magnitude, one up when its
 * fraction reaches a half, the sign put back. */
class RoundBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr src = NamedArgument(0, "src");
		If(!IsFinite(src));
		Return(src);
		EndIf();
		const BuiltinExpr a = Abs(src);
		const BuiltinValue operand[] = {a};
		const BuiltinExpr f = CallIntrinsic(llvm::Intrinsic::floor, operand);
		const BuiltinExpr r = CallIntrinsic(QluIntrinsic::frac, operand);
		const BuiltinExpr v = BuildSelect(*this, r < 0.5, f, f + 1.0);
		Return(CopySign(*this, v, src));
	}
};

} // namespace

void ExpCommonBuiltin::GenerateScalar()
{
	ExpCommonBody(*this);
}

void ConfigureExpCommon(ExpCommonBuiltin &handler, uint8_t base)
{
	handler.base = base;
	handler.constRange = GetOrCreateConstantTable(handler.function->getParent(), kConstRangeName, kConstRange, 16);
	const ExpBaseData &data = base == kExpBaseTen ? kExpTen : kExpE;
	handler.underflow = FloatOfBits(data.underflow);
	handler.scale = FloatOfBits(data.scale);
	handler.reduceHi = FloatOfBits(data.reduceHi);
	handler.reduceLo = FloatOfBits(data.reduceLo);
	handler.c3 = FloatOfBits(data.c3);
	handler.c2 = FloatOfBits(data.c2);
	handler.c1 = FloatOfBits(data.c1);
	handler.c0 = FloatOfBits(data.c0);
}

void WriteExpCommon_e(const BuiltinCallContext *context)
{
	WriteRoutine(context, ConfigureExpCommon, kExpBaseE);
}

void WriteExpCommon_10(const BuiltinCallContext *context)
{
	WriteRoutine(context, ConfigureExpCommon, kExpBaseTen);
}

void NativeExpFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<NativeExpBuiltin>(context);
}

void SinhFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<SinhBuiltin>(context);
}

void CoshFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<CoshBuiltin>(context);
}

void RoundFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<RoundBuiltin>(context);
}
