/*
 * The matrix built-ins that move, compare and add whole matrices: layout
 * conversion ("layoutStd430", "layoutStd140", "layoutPacked"), "compare"
 * and "compareneq", "fadd" and "fsub"; and the writer's access to matrix
 * columns and elements and its determinant, shared with the other matrix
 * built-ins.
 *
 * A matrix is a named structure whose first member is an array of
 * columns; a column is a vector, or a one-member structure around one in
 * the buffer layouts. Everything is written element by element through
 * named locals, so the later passes meet only vector lanes.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"

#include <llvm/IR/Function.h>

#include "passes/compile_failure.h"
#include "passes/sampler_image.h"

namespace
{

/* A matrix type with a shape the handlers can walk. */
bool IsWalkableMatrix(llvm::Type *type)
{
	if (!IsMatrixStructType(type))
	{
		return false;
	}
	const BuiltinVectorShape shape = BuiltinWriter::VectorShape(type);
	return shape.columns != 0 && shape.rows != 0 && shape.elementType->isFloatingPointTy();
}

/* The operands a matrix handler takes; anything else is left unwritten
 * and fails the compile. */
enum class MatrixOperands
{
	Layout,     /* one matrix, to one of as many columns */
	Arithmetic, /* a matrix and a matrix or scalar, either way round */
	Compare,    /* two matrices of one shape, to a boolean */
};

bool SameShape(llvm::Type *a, llvm::Type *b)
{
	const BuiltinVectorShape left = BuiltinWriter::VectorShape(a);
	const BuiltinVectorShape right = BuiltinWriter::VectorShape(b);
	return left.columns == right.columns && left.rows == right.rows && left.elementType == right.elementType;
}

bool MatrixOperandsFit(const llvm::Function &function, MatrixOperands operands)
{
	llvm::Type *result = function.getReturnType();
	if (operands == MatrixOperands::Layout)
	{
		if (function.arg_size() != 1 || !IsWalkableMatrix(function.getArg(0)->getType()) || !IsWalkableMatrix(result))
		{
			return false;
		}
		const BuiltinVectorShape source = BuiltinWriter::VectorShape(function.getArg(0)->getType());
		const BuiltinVectorShape target = BuiltinWriter::VectorShape(result);
		return target.columns == source.columns && target.elementType == source.elementType;
	}
	if (function.arg_size() != 2)
	{
		return false;
	}
	llvm::Type *a = function.getArg(0)->getType();
	llvm::Type *b = function.getArg(1)->getType();
	if (operands == MatrixOperands::Compare)
	{
		return IsWalkableMatrix(a) && IsWalkableMatrix(b) && SameShape(a, b) && result->isIntegerTy();
	}
	llvm::Type *matrix = IsWalkableMatrix(a) ? a : b;
	llvm::Type *other = matrix == a ? b : a;
	if (!IsWalkableMatrix(matrix) || !IsWalkableMatrix(result) || !SameShape(matrix, result))
	{
		return false;
	}
	return IsWalkableMatrix(other) ? SameShape(matrix, other) : other->isFloatingPointTy();
}

template <typename Handler>
void MatrixFactory(const BuiltinCallContext *context)
{
	if (!MatrixOperandsFit(*context->function, Handler::kOperands))
	{
		ReportCompileFailure("built-in " + context->function->getName().str() +
		                     " is declared with types a matrix expansion does not take");
		return;
	}
	WholeFunctionFactory<Handler>(context);
}

/* Copies a matrix into another layout, lane by lane for the lanes both
 * column forms have. When a target column has more lanes than a source
 * column (a buffer layout's padding), those lanes are left undefined,
 * which the buffer layouts allow, as nothing reads padding; the padding
 * lanes of a wider source column are not copied. */
class MatrixLayoutBuiltin : public BuiltinWriter
{
  public:
	static constexpr MatrixOperands kOperands = MatrixOperands::Layout;
	explicit MatrixLayoutBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr matArg = NamedArgument(0, "matArg");
		BuiltinVariable res(*this, "res", function->getReturnType(), true);
		const BuiltinVectorShape source = VectorShape(matArg.Type());
		const BuiltinVectorShape target = VectorShape(res.Type());
		for (uint32_t column = 0; column < source.columns; ++column)
		{
			BuiltinVariable resCol(*this, "resCol", target.columnType, true);
			for (uint32_t row = 0; row < source.rows && row < target.rows; ++row)
			{
				resCol[row] = MatrixElementOf(matArg, column, row);
			}
			BuiltinVariable::MatrixColumn(res, column) = resCol;
		}
		Return(res);
	}
};

/* fadd and fsub, element by element; a scalar operand meets every
 * element, on whichever side the operator had it. */
template <bool Subtract>
class MatrixAddSubBuiltin : public BuiltinWriter
{
  public:
	static constexpr MatrixOperands kOperands = MatrixOperands::Arithmetic;
	explicit MatrixAddSubBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		BuiltinVariable arg0(*this, "arg0", Argument(0).Type(), true);
		arg0 = Argument(0);
		BuiltinVariable arg1(*this, "arg1", Argument(1).Type(), true);
		arg1 = Argument(1);
		const bool leftMatrix = IsMatrixStructType(arg0.Type());
		const bool rightMatrix = IsMatrixStructType(arg1.Type());
		const BuiltinVectorShape shape = VectorShape(leftMatrix ? arg0.Type() : arg1.Type());
		BuiltinVariable res(*this, "res", function->getReturnType(), true);
		for (uint32_t column = 0; column < shape.columns; ++column)
		{
			for (uint32_t row = 0; row < shape.rows; ++row)
			{
				const BuiltinExpr a = leftMatrix ? Load(BuiltinVariable::MatrixElement(arg0, column, row)) : Load(arg0);
				const BuiltinExpr b = rightMatrix ? Load(BuiltinVariable::MatrixElement(arg1, column, row))
				                                  : Load(arg1).CastTo(a.Type(), true);
				BuiltinVariable::MatrixElement(res, column, row) = Subtract ? a - b : a + b;
			}
		}
		Return(res);
	}

  private:
	BuiltinExpr Load(const BuiltinExprBase &from) { return BuiltinExpr(this, true, from.Value()); }
};

/* compare: every pair equal (a NaN is equal to nothing); compareneq: some
 * pair unequal or unordered. */
template <bool Equal>
class MatrixCompareBuiltin : public BuiltinWriter
{
  public:
	static constexpr MatrixOperands kOperands = MatrixOperands::Compare;
	explicit MatrixCompareBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr x = NamedArgument(0, "arg0");
		const BuiltinExpr y = NamedArgument(1, "arg1");
		BuiltinVariable mat0(*this, "mat0", x.Type(), true);
		mat0 = x;
		BuiltinVariable mat1(*this, "mat1", y.Type(), true);
		mat1 = y;
		const BuiltinVectorShape shape = VectorShape(mat0.Type());
		BuiltinVariable res(*this, "res", function->getReturnType(), true);
		res = BuiltinValue(Equal);
		for (uint32_t column = 0; column < shape.columns; ++column)
		{
			for (uint32_t row = 0; row < shape.rows; ++row)
			{
				const BuiltinElement a = BuiltinVariable::MatrixElement(mat0, column, row);
				const BuiltinElement b = BuiltinVariable::MatrixElement(mat1, column, row);
				if (Equal)
				{
					res = res & (a == b);
				}
				else
				{
					res = res | (a != b);
				}
			}
		}
		Return(res);
	}
};

} // namespace

BuiltinElement MatrixColumnOf(const BuiltinExprBase &matrix, uint32_t column)
{
	BuiltinValueList path{BuiltinValue(int32_t(0)), BuiltinValue(column)};
	auto *structure = llvm::dyn_cast<llvm::StructType>(matrix.Type());
	auto *columns = structure != nullptr && structure->getNumElements() != 0
	                    ? llvm::dyn_cast<llvm::ArrayType>(structure->getElementType(0))
	                    : nullptr;
	if (columns != nullptr && columns->getElementType()->isStructTy())
	{
		path.push_back(BuiltinValue(int32_t(0)));
	}
	return BuiltinElement(matrix, std::move(path));
}

BuiltinElement MatrixElementOf(const BuiltinExprBase &matrix, uint32_t column, uint32_t row)
{
	BuiltinElement element = MatrixColumnOf(matrix, column);
	element.path.push_back(BuiltinValue(row));
	return element;
}

BuiltinElement BuiltinVariable::MatrixColumn(BuiltinVariable &matrix, uint32_t column)
{
	return MatrixColumnOf(matrix, column);
}

BuiltinElement BuiltinVariable::MatrixElement(BuiltinVariable &matrix, uint32_t column, uint32_t row)
{
	return MatrixElementOf(matrix, column, row);
}

BuiltinExpr BuiltinWriter::MatrixDeterminant(BuiltinVariable &matrix)
{
	auto e = [&](uint32_t column, uint32_t row)
	{ return BuiltinExpr(this, true, BuiltinVariable::MatrixElement(matrix, column, row).Load()); };
	const uint32_t n = VectorShape(matrix.Type()).rows;
	if (n == 2)
	{
		return Determinant2(e(0, 0), e(0, 1), e(1, 0), e(1, 1));
	}
	if (n == 3)
	{
		return Determinant3(e(0, 0), e(0, 1), e(0, 2), e(1, 0), e(1, 1), e(1, 2), e(2, 0), e(2, 1), e(2, 2));
	}
	/* Expansion along column 0: the minor of row k is the determinant of
	 * columns 1 to 3 without row k, passed column by column. */
	auto minor = [&](uint32_t a, uint32_t b, uint32_t c)
	{ return Determinant3(e(1, a), e(1, b), e(1, c), e(2, a), e(2, b), e(2, c), e(3, a), e(3, b), e(3, c)); };
	const BuiltinExpr p = -e(0, 3);
	const BuiltinExpr m3 = minor(0, 1, 2);
	const BuiltinExpr m2 = minor(0, 1, 3);
	const BuiltinExpr q = -e(0, 1);
	const BuiltinExpr m1 = minor(0, 2, 3);
	const BuiltinExpr m0 = minor(1, 2, 3);
	BuiltinExpr t = e(0, 0) * m0;
	t = Fma(q, m1, t);
	t = Fma(e(0, 2), m2, t);
	return Fma(p, m3, t);
}

void MatrixLayoutFactory(const BuiltinCallContext *context)
{
	MatrixFactory<MatrixLayoutBuiltin>(context);
}

void MatrixAddFactory(const BuiltinCallContext *context)
{
	MatrixFactory<MatrixAddSubBuiltin<false>>(context);
}

void MatrixSubtractFactory(const BuiltinCallContext *context)
{
	MatrixFactory<MatrixAddSubBuiltin<true>>(context);
}

void MatrixCompareFactory(const BuiltinCallContext *context)
{
	MatrixFactory<MatrixCompareBuiltin<true>>(context);
}

void MatrixCompareNotEqualFactory(const BuiltinCallContext *context)
{
	MatrixFactory<MatrixCompareBuiltin<false>>(context);
}
