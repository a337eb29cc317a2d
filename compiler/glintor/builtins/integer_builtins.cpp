/*
 * The integer built-ins of OpenCL C (abs to upsample), vec_step, GLSL
 * usubBorrow and the saturating add the accumulating dot products call.
 *
 * The shader unit computes the high halves of double-width sums and
 * products natively (the llvm.qlu.* intrinsics), so halving adds and the
 * saturating multiply-add of 32 and 64 bits are assembled from those
 * halves; up to 16 bits the operands are simply widened. mul24 and mad24
 * are full-width products: the unit has no 24-bit multiplier to save.
 */
#include "builtins/builtin_registry.h"
#include "builtins/componentwise_builtin.h"

#include <initializer_list>

#include <llvm/IR/Function.h>

namespace
{

uint32_t WidthOf(const BuiltinExprBase &x)
{
	return x.Type()->getScalarSizeInBits();
}

/* One intrinsic of the signed or the unsigned pair, by x's signedness. */
template <typename Id>
BuiltinExpr CallBySign(BuiltinWriter &writer, const BuiltinExpr &x, Id whenSigned, Id whenUnsigned,
                       std::initializer_list<BuiltinValue> operands)
{
	return writer.CallIntrinsic(x.isSigned ? whenSigned : whenUnsigned, llvm::ArrayRef<BuiltinValue>(operands));
}

class IntegerAbsBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		if (!x.isSigned)
		{
			Return(x);
			return;
		}
		const BuiltinValue operand[] = {x};
		Return(CallBuiltin("::ZUL:abs", operand, x.Type()));
	}
};

template <llvm::Intrinsic::ID Signed, llvm::Intrinsic::ID Unsigned, bool Inline>
class SaturatingBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		if (Inline)
		{
			function->addFnAttr(llvm::Attribute::AlwaysInline);
		}
		const BuiltinExpr x = Argument(0);
		Return(CallBySign(*this, x, Signed, Unsigned, {x, Argument(1)}));
	}
};

using AddSatBuiltin = SaturatingBuiltin<llvm::Intrinsic::sadd_sat, llvm::Intrinsic::uadd_sat, true>;
using SubSatBuiltin = SaturatingBuiltin<llvm::Intrinsic::ssub_sat, llvm::Intrinsic::usub_sat, false>;

/* The width minus one minus the top set bit (all ones for 0), in i32. */
class ClzBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		const BuiltinValue operand[] = {x};
		const BuiltinExpr top = CallIntrinsic(QluIntrinsic::ftb, operand);
		Return(Uint32Constant(WidthOf(x) - 1) - top);
	}
};

/* cttz with zero defined, so ctz(0) is the width. */
class CtzBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinValue operands[] = {Argument(0), int32_t(0)};
		Return(CallIntrinsic(llvm::Intrinsic::cttz, operands));
	}
};

class PopcountBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinValue operand[] = {Argument(0)};
		Return(CallIntrinsic(llvm::Intrinsic::ctpop, operand));
	}
};

class RotateBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinValue operands[] = {Argument(0), Argument(1)};
		Return(CallIntrinsic(QluIntrinsic::rotate, operands));
	}
};

/* The high part extended by its own sign, the low part by its own (so an
 * unsigned low part is zero-extended). */
class UpsampleBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr high = x.Widen(x.isSigned) << Uint32Constant(WidthOf(x));
		Return(high | Argument(1));
	}
};

/* x - y, with the borrow stored as 1 or 0. */
class USubBorrowBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr y = Argument(1);
		const BuiltinExpr borrow = Argument(2);
		If(y > x);
		StoreTo(borrow, Int32Constant(1));
		Else();
		StoreTo(borrow, int32_t(0));
		EndIf();
		Return(x - y);
	}
};

/* a*b + c saturated. Up to 16 bits the unit saturates itself; wider
 * results are judged from the high half of the double-width sum. */
class MadSatBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr y = Argument(1);
		const BuiltinExpr z = Argument(2);
		const uint32_t width = WidthOf(x);
		if (width <= 16)
		{
			Return(CallBySign(*this, x, QluIntrinsic::madsat, QluIntrinsic::umadsat, {x, y, z}));
			return;
		}
		const bool wide = width == 64;
		const BuiltinValue allOnes = wide ? BuiltinValue(-1ll) : BuiltinValue(0xFFFFFFFFu);
		if (!x.isSigned)
		{
			const BuiltinExpr h = CallIntrinsic(QluIntrinsic::umadh, {x, y, z});
			const BuiltinExpr l = CallIntrinsic(QluIntrinsic::umadl, {x, y, z});
			Return(BuildSelect(*this, h != int32_t(0), allOnes, l));
			return;
		}
		const BuiltinValue smallest = wide ? BuiltinValue(0x8000000000000000ull) : BuiltinValue(0x80000000u);
		const BuiltinValue largest = wide ? BuiltinValue(0x7FFFFFFFFFFFFFFFll) : BuiltinValue(0x7FFFFFFFu);
		const BuiltinExpr h = CallIntrinsic(QluIntrinsic::madh, {x, y, z});
		const BuiltinExpr l = CallIntrinsic(QluIntrinsic::madl, {x, y, z});
		const BuiltinExpr lowSign = l & smallest;
		const BuiltinExpr highSign = h & smallest;
		If(highSign != int32_t(0));
		If(h == allOnes);
		Return(BuildSelect(*this, lowSign == int32_t(0), smallest, l));
		EndIf();
		Return(smallest.ToExprLike(l));
		EndIf();
		Return(BuildSelect(*this, (h != int32_t(0)) || (lowSign != int32_t(0)), largest, l));
	}
};

/* mul_hi and mad_hi on whole vectors. */
template <bool Add>
class MulHiBuiltin : public BuiltinWriter
{
  public:
	explicit MulHiBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr call = CallBySign(*this, x, QluIntrinsic::mulh, QluIntrinsic::umulh, {x, Argument(1)});
		const BuiltinExpr high(this, x.isSigned, call.Value());
		if (!Add)
		{
			Return(high);
			return;
		}
		Return(high + Argument(2));
	}
};

template <bool Add>
class Mul24Builtin : public BuiltinWriter
{
  public:
	explicit Mul24Builtin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr product = Argument(0) * Argument(1);
		if (!Add)
		{
			Return(product);
			return;
		}
		Return(product + Argument(2));
	}
};

/* hadd and rhadd: bits 1 to w of the (w+1)-bit sum x + y (+ 1). */
template <bool Round>
class HalvingAddBuiltin : public BuiltinWriter
{
  public:
	explicit HalvingAddBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr y = Argument(1);
		const uint32_t width = WidthOf(x);
		if (width <= 16)
		{
			const BuiltinExpr a = x.Widen(x.isSigned);
			const BuiltinExpr b = y.Widen(x.isSigned);
			BuiltinVariable t = DeclareVariableLike(a, "");
			t = a + b;
			if (Round)
			{
				t += int32_t(1);
			}
			Return(x.isSigned ? AShr(t, int32_t(1)) : t >> int32_t(1));
			return;
		}
		if (width == 64)
		{
			const bool s = x.isSigned;
			const BuiltinExpr p = s ? AShr(x, int32_t(1)) : x >> int32_t(1);
			const BuiltinExpr q = s ? AShr(y, int32_t(1)) : y >> int32_t(1);
			const BuiltinExpr d(this, s, CallIntrinsic(s ? QluIntrinsic::addl : QluIntrinsic::uaddl, {p, q}).Value());
			const BuiltinExpr odd = Round ? (x | y) & int32_t(1) : (x & y) & int32_t(1);
			Return(d + odd);
			return;
		}
		/* Unsigned halves: adding the one may wrap the low half. */
		BuiltinVariable lo(*this, "", x.Type(), false);
		BuiltinVariable hi(*this, "", x.Type(), false);
		lo = CallIntrinsic(x.isSigned ? QluIntrinsic::addl : QluIntrinsic::uaddl, {x, y});
		if (Round)
		{
			lo += int32_t(1);
		}
		hi = CallIntrinsic(x.isSigned ? QluIntrinsic::addh : QluIntrinsic::uaddh, {x, y});
		if (Round)
		{
			/* The one belongs to the whole sum: a low half wrapping to 0
			 * carries into the high half, which gives bit 31. */
			const BuiltinExpr carry = BuildSelect(*this, lo == int32_t(0), BuiltinValue(1).ToExprLike(hi), int32_t(0));
			hi += carry;
		}
		if (x.isSigned)
		{
			const BuiltinExpr top = hi & 0x80000000u;
			lo = lo >> int32_t(1);
			Return(lo | top);
			return;
		}
		hi = hi & int32_t(1);
		lo = lo >> int32_t(1);
		Return(lo | (hi << int32_t(31)));
	}
};

/* |x - y| as an unsigned value of x's width. */
class AbsDiffBuiltin : public BuiltinWriter
{
  public:
	explicit AbsDiffBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr x = Argument(0);
		const BuiltinExpr y = Argument(1);
		const uint32_t width = WidthOf(x);
		if (width <= 16)
		{
			const BuiltinExpr d = x.Widen(true) - y.Widen(true);
			const BuiltinExpr e = Abs(d);
			llvm::Type *narrow = builder.getIntNTy(width);
			if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(x.Type()))
			{
				narrow = llvm::FixedVectorType::get(narrow, vector->getNumElements());
			}
			Return(e.CastTo(narrow, true));
			return;
		}
		if (!x.isSigned)
		{
			const BuiltinExpr high = CallIntrinsic(QluIntrinsic::umax, {x, y});
			const BuiltinExpr low = CallIntrinsic(QluIntrinsic::umin, {x, y});
			Return(CallIntrinsic(QluIntrinsic::usubl, {high, low}));
			return;
		}
		/* The magnitudes are unsigned: INT_MIN's is 2^(w-1), and their sum
		 * may pass the signed range, which a no-wrap add would make
		 * undefined. */
		const BuiltinExpr ax(this, false, Abs(x).Value());
		const BuiltinExpr ay(this, false, Abs(y).Value());
		const BuiltinExpr sum = ax + ay;
		const BuiltinExpr diff(this, true, (ax - ay).Value());
		const BuiltinExpr signsDiffer = (x ^ y) >> Uint32Constant(width - 1);
		const BuiltinCondition sameSign = signsDiffer == Int32Constant(0);
		Return(BuildSelect(*this, sameSign, Abs(diff), sum));
	}
};

/* The lane count a kernel strides by: a three-lane vector takes the room
 * of four, and a scalar is one lane. */
class VecStepBuiltin : public BuiltinWriter
{
  public:
	explicit VecStepBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		uint32_t lanes = 1;
		if (ArgumentCount() != 0)
		{
			if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(Argument(0).Type()))
			{
				lanes = vector->getNumElements() == 3 ? 4 : vector->getNumElements();
			}
		}
		Return(Uint32Constant(lanes));
	}
};

} // namespace

void IntegerAbsFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<IntegerAbsBuiltin>(context);
}

void AbsDiffFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<AbsDiffBuiltin>(context);
}

void AddSatFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<AddSatBuiltin>(context);
}

void SubSatFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<SubSatBuiltin>(context);
}

void HAddFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<HalvingAddBuiltin<false>>(context);
}

void RHAddFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<HalvingAddBuiltin<true>>(context);
}

void ClzFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<ClzBuiltin>(context);
}

void CtzFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<CtzBuiltin>(context);
}

void Mad24Factory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<Mul24Builtin<true>>(context);
}

void Mul24Factory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<Mul24Builtin<false>>(context);
}

void MadHiFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<MulHiBuiltin<true>>(context);
}

void MulHiFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<MulHiBuiltin<false>>(context);
}

void MadSatFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<MadSatBuiltin>(context);
}

void RotateFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<RotateBuiltin>(context);
}

void PopcountFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<PopcountBuiltin>(context);
}

void UpsampleFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<UpsampleBuiltin>(context);
}

void USubBorrowFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<USubBorrowBuiltin>(context);
}

void VecStepFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<VecStepBuiltin>(context);
}
