/*
 * The comparison and classification built-ins: the OpenCL relational
 * functions and the GLSL and SPIR-V vector relationals. Each body is one
 * condition returned through the declared type, so a scalar true becomes
 * 1 and a vector lane true becomes all ones.
 *
 * The front ends choose the return type. A declaration whose types do not
 * fit a condition of the argument's shape is left unwritten and fails the
 * compile, rather than being given a body that converts between shapes.
 *
 * The SPIR-V forms of isinf and isnan test even under the module's "no
 * infinities" and "no NaNs" options: a shader asking the question wants
 * the answer. The OpenCL and GLSL forms follow the options.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

#include <llvm/IR/Function.h>

#include "passes/compile_failure.h"

namespace
{

/* What the arguments of a relational handler must be. */
enum class Operands
{
	Floating, /* the OpenCL forms: floating arguments */
	Any,      /* the GLSL compares: integer, boolean or floating */
};

uint32_t LanesOf(llvm::Type *type)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	return vector != nullptr ? vector->getNumElements() : 0;
}

/* Every argument has argument 0's type, of the kind asked for, and the
 * return type is an integer (or boolean) of the same shape. */
bool ConditionFits(const llvm::Function &function, Operands operands)
{
	if (function.arg_size() == 0)
	{
		return false;
	}
	llvm::Type *first = function.getArg(0)->getType();
	llvm::Type *element = first->getScalarType();
	const bool kindFits = operands == Operands::Floating ? element->isFloatingPointTy()
	                                                     : element->isFloatingPointTy() || element->isIntegerTy();
	for (const llvm::Argument &argument : function.args())
	{
		if (argument.getType() != first)
		{
			return false;
		}
	}
	llvm::Type *result = function.getReturnType();
	return kindFits && result->getScalarType()->isIntegerTy() && LanesOf(result) == LanesOf(first);
}

template <typename Handler>
void RelationalFactory(const BuiltinCallContext *context)
{
	if (!ConditionFits(*context->function, Handler::kOperands))
	{
		ReportCompileFailure("built-in " + context->function->getName().str() +
		                     " is declared with types a relational expansion does not take");
		return;
	}
	WholeFunctionFactory<Handler>(context);
}

class RelationalBuiltin : public BuiltinWriter
{
  public:
	static constexpr Operands kOperands = Operands::Floating;
	explicit RelationalBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

  protected:
	BuiltinCondition Compare(llvm::CmpInst::Predicate predicate, const BuiltinExpr &x, const BuiltinExpr &y)
	{
		llvm::Value *result = x.IsFloatingPoint() ? builder.CreateFCmp(predicate, x.Value(), y.Value())
		                                          : builder.CreateICmp(predicate, x.Value(), y.Value());
		return BuiltinExpr(this, true, result);
	}
};

/* isequal to isunordered: one fcmp of the arguments in their own type. */
template <llvm::CmpInst::Predicate Predicate>
class OpenCLCompareBuiltin : public RelationalBuiltin
{
  public:
	using RelationalBuiltin::RelationalBuiltin;
	void Run() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr y = NamedArgument(1, "y");
		Return(Compare(Predicate, x, y));
	}
};

/* lessThan and its kin: the integer predicate follows x's signedness. */
template <llvm::CmpInst::Predicate Unsigned, llvm::CmpInst::Predicate Signed, llvm::CmpInst::Predicate Floating>
class GlslCompareBuiltin : public RelationalBuiltin
{
  public:
	static constexpr Operands kOperands = Operands::Any;
	using RelationalBuiltin::RelationalBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr y = NamedArgument(1, "y");
		if (!x.IsFloatingPoint())
		{
			Return(Compare(x.isSigned ? Signed : Unsigned, x, y));
			return;
		}
		Return(Compare(Floating, x, y));
	}
};

/* GLSL equal and notEqual; notEqual is ordered, so a NaN gives false. */
template <llvm::CmpInst::Predicate Integer, llvm::CmpInst::Predicate Floating>
using GlslEqualityBuiltin = GlslCompareBuiltin<Integer, Integer, Floating>;

/* isinf: the shared form follows the options, the SPIR-V form always
 * tests. */
template <bool AlwaysTest>
class IsInfBuiltin : public RelationalBuiltin
{
  public:
	using RelationalBuiltin::RelationalBuiltin;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = NamedArgument(0, "x");
		if (AlwaysTest)
		{
			SaveAndClearFastMath(kFastMathNoNaNs | kFastMathNoInfs);
		}
		Return(IsInf(x));
		if (AlwaysTest)
		{
			RestorePrecision();
		}
	}
};

template <bool AlwaysTest>
class IsNaNBuiltin : public RelationalBuiltin
{
  public:
	using RelationalBuiltin::RelationalBuiltin;
	void Run() override
	{
		if (AlwaysTest)
		{
			function->addFnAttr(llvm::Attribute::AlwaysInline);
		}
		const BuiltinExpr src = NamedArgument(0, "src");
		if (AlwaysTest)
		{
			SaveAndClearFastMath(kFastMathNoNaNs);
		}
		Return(IsNaN(src));
		if (AlwaysTest)
		{
			RestorePrecision();
		}
	}
};

class IsFiniteBuiltin : public RelationalBuiltin
{
  public:
	using RelationalBuiltin::RelationalBuiltin;
	void Run() override { Return(IsFinite(NamedArgument(0, "x"))); }
};

/* The exponent field neither all zeros nor all ones. */
class IsNormalBuiltin : public RelationalBuiltin
{
  public:
	using RelationalBuiltin::RelationalBuiltin;
	void Run() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr mask = BuiltinExpr(this, false, llvm::ConstantFP::getInfinity(x.Type())).BitcastToInt(false);
		const BuiltinExpr bits = x.BitcastToInt(false);
		Return(((bits & mask) != int32_t(0)) && ((~bits & mask) != int32_t(0)));
	}
};

/* The sign bit itself: -0.0 and negative NaNs count. */
class SignBitBuiltin : public RelationalBuiltin
{
  public:
	using RelationalBuiltin::RelationalBuiltin;
	void Run() override
	{
		const BuiltinExpr bits = NamedArgument(0, "x").BitcastToInt(false);
		const BuiltinExpr sign = bits & SignMask(bits.Type());
		Return(sign != int32_t(0));
	}
};

} // namespace

void IsEqualFactory(const BuiltinCallContext *context)
{
	RelationalFactory<OpenCLCompareBuiltin<llvm::CmpInst::FCMP_OEQ>>(context);
}

void IsNotEqualFactory(const BuiltinCallContext *context)
{
	RelationalFactory<OpenCLCompareBuiltin<llvm::CmpInst::FCMP_UNE>>(context);
}

void IsGreaterEqualFactory(const BuiltinCallContext *context)
{
	RelationalFactory<OpenCLCompareBuiltin<llvm::CmpInst::FCMP_OGE>>(context);
}

void IsGreaterFactory(const BuiltinCallContext *context)
{
	RelationalFactory<OpenCLCompareBuiltin<llvm::CmpInst::FCMP_OGT>>(context);
}

void IsLessEqualFactory(const BuiltinCallContext *context)
{
	RelationalFactory<OpenCLCompareBuiltin<llvm::CmpInst::FCMP_OLE>>(context);
}

void IsLessFactory(const BuiltinCallContext *context)
{
	RelationalFactory<OpenCLCompareBuiltin<llvm::CmpInst::FCMP_OLT>>(context);
}

void IsLessGreaterFactory(const BuiltinCallContext *context)
{
	RelationalFactory<OpenCLCompareBuiltin<llvm::CmpInst::FCMP_ONE>>(context);
}

void IsOrderedFactory(const BuiltinCallContext *context)
{
	RelationalFactory<OpenCLCompareBuiltin<llvm::CmpInst::FCMP_ORD>>(context);
}

void IsUnorderedFactory(const BuiltinCallContext *context)
{
	RelationalFactory<OpenCLCompareBuiltin<llvm::CmpInst::FCMP_UNO>>(context);
}

void IsFiniteFactory(const BuiltinCallContext *context)
{
	RelationalFactory<IsFiniteBuiltin>(context);
}

void IsNormalFactory(const BuiltinCallContext *context)
{
	RelationalFactory<IsNormalBuiltin>(context);
}

void IsInfFactory(const BuiltinCallContext *context)
{
	RelationalFactory<IsInfBuiltin<false>>(context);
}

void ShaderIsInfFactory(const BuiltinCallContext *context)
{
	RelationalFactory<IsInfBuiltin<true>>(context);
}

void IsNaNFactory(const BuiltinCallContext *context)
{
	RelationalFactory<IsNaNBuiltin<false>>(context);
}

void ShaderIsNaNFactory(const BuiltinCallContext *context)
{
	RelationalFactory<IsNaNBuiltin<true>>(context);
}

void SignBitFactory(const BuiltinCallContext *context)
{
	RelationalFactory<SignBitBuiltin>(context);
}

void LessThanFactory(const BuiltinCallContext *context)
{
	using llvm::CmpInst;
	RelationalFactory<GlslCompareBuiltin<CmpInst::ICMP_ULT, CmpInst::ICMP_SLT, CmpInst::FCMP_OLT>>(context);
}

void LessThanEqualFactory(const BuiltinCallContext *context)
{
	using llvm::CmpInst;
	RelationalFactory<GlslCompareBuiltin<CmpInst::ICMP_ULE, CmpInst::ICMP_SLE, CmpInst::FCMP_OLE>>(context);
}

void GreaterThanFactory(const BuiltinCallContext *context)
{
	using llvm::CmpInst;
	RelationalFactory<GlslCompareBuiltin<CmpInst::ICMP_UGT, CmpInst::ICMP_SGT, CmpInst::FCMP_OGT>>(context);
}

void GreaterThanEqualFactory(const BuiltinCallContext *context)
{
	using llvm::CmpInst;
	RelationalFactory<GlslCompareBuiltin<CmpInst::ICMP_UGE, CmpInst::ICMP_SGE, CmpInst::FCMP_OGE>>(context);
}

void EqualFactory(const BuiltinCallContext *context)
{
	RelationalFactory<GlslEqualityBuiltin<llvm::CmpInst::ICMP_EQ, llvm::CmpInst::FCMP_OEQ>>(context);
}

void NotEqualFactory(const BuiltinCallContext *context)
{
	RelationalFactory<GlslEqualityBuiltin<llvm::CmpInst::ICMP_NE, llvm::CmpInst::FCMP_ONE>>(context);
}
