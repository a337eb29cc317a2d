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
	Layout,      /* one matrix, to one of as many columns */
	Arithmetic,  /* a matrix and a matrix or scalar, either way round */
	Compare,     /* two matrices of one shape, to a boolean */
	Quotient,    /* a matrix by a matrix of its shape, or a matrix and a scalar either way round */
	Components,  /* two matrices of one shape, to that shape */
	Outer,       /* a column vector and a row vector, to their matrix */
	Transpose,   /* C x R to R x C */
	Product,     /* the operands of a linear-algebra product */
	Inverse,     /* a square matrix of order 2 to 4, to its own type */
	Determinant, /* a square matrix of order 2 to 4, to its element */
};

bool SameShape(llvm::Type *a, llvm::Type *b)
{
	const BuiltinVectorShape left = BuiltinWriter::VectorShape(a);
	const BuiltinVectorShape right = BuiltinWriter::VectorShape(b);
	return left.columns == right.columns && left.rows == right.rows && left.elementType == right.elementType;
}

bool IsSquare(llvm::Type *type)
{
	if (!IsWalkableMatrix(type))
	{
		return false;
	}
	const BuiltinVectorShape shape = BuiltinWriter::VectorShape(type);
	return shape.columns == shape.rows && shape.rows >= 2 && shape.rows <= 4;
}

/* A fixed vector of `lanes` elements of `element`. */
bool IsVectorOf(llvm::Type *type, uint32_t lanes, llvm::Type *element)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	return vector != nullptr && vector->getNumElements() == lanes && vector->getElementType() == element;
}

bool ProductOperandsFit(llvm::Type *a, llvm::Type *b, llvm::Type *result)
{
	if (IsWalkableMatrix(a) && IsWalkableMatrix(b))
	{
		const BuiltinVectorShape left = BuiltinWriter::VectorShape(a);
		const BuiltinVectorShape right = BuiltinWriter::VectorShape(b);
		if (!IsWalkableMatrix(result) || left.elementType != right.elementType || left.columns != right.rows)
		{
			return false;
		}
		const BuiltinVectorShape product = BuiltinWriter::VectorShape(result);
		return product.columns == right.columns && product.rows == left.rows && product.elementType == left.elementType;
	}
	if (IsWalkableMatrix(a) && b->isVectorTy())
	{
		const BuiltinVectorShape left = BuiltinWriter::VectorShape(a);
		return IsVectorOf(b, left.columns, left.elementType) && IsVectorOf(result, left.rows, left.elementType);
	}
	if (a->isVectorTy() && IsWalkableMatrix(b))
	{
		const BuiltinVectorShape right = BuiltinWriter::VectorShape(b);
		return IsVectorOf(a, right.rows, right.elementType) && IsVectorOf(result, right.columns, right.elementType);
	}
	llvm::Type *matrix = IsWalkableMatrix(a) ? a : b;
	llvm::Type *scalar = matrix == a ? b : a;
	return IsWalkableMatrix(matrix) && IsWalkableMatrix(result) && SameShape(matrix, result) &&
	       scalar == BuiltinWriter::VectorShape(matrix).elementType;
}

/* The operand kinds that take one matrix. */
bool UnaryOperandsFit(llvm::Type *a, llvm::Type *result, MatrixOperands operands)
{
	if (operands == MatrixOperands::Determinant)
	{
		return IsSquare(a) && result == BuiltinWriter::VectorShape(a).elementType;
	}
	if (operands == MatrixOperands::Inverse)
	{
		return IsSquare(a) && IsWalkableMatrix(result) && SameShape(a, result);
	}
	if (!IsWalkableMatrix(a) || !IsWalkableMatrix(result))
	{
		return false;
	}
	const BuiltinVectorShape source = BuiltinWriter::VectorShape(a);
	const BuiltinVectorShape target = BuiltinWriter::VectorShape(result);
	if (operands == MatrixOperands::Transpose)
	{
		return target.columns == source.rows && target.rows == source.columns &&
		       target.elementType == source.elementType;
	}
	/* Layout: one of as many columns. */
	return target.columns == source.columns && target.elementType == source.elementType;
}

bool MatrixOperandsFit(const llvm::Function &function, MatrixOperands operands)
{
	llvm::Type *result = function.getReturnType();
	if (operands == MatrixOperands::Layout || operands == MatrixOperands::Transpose ||
	    operands == MatrixOperands::Inverse || operands == MatrixOperands::Determinant)
	{
		return function.arg_size() == 1 && UnaryOperandsFit(function.getArg(0)->getType(), result, operands);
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
	if (operands == MatrixOperands::Components)
	{
		return IsWalkableMatrix(a) && IsWalkableMatrix(b) && SameShape(a, b) && IsWalkableMatrix(result) &&
		       SameShape(a, result);
	}
	if (operands == MatrixOperands::Outer)
	{
		if (!IsWalkableMatrix(result))
		{
			return false;
		}
		const BuiltinVectorShape shape = BuiltinWriter::VectorShape(result);
		return IsVectorOf(a, shape.rows, shape.elementType) && IsVectorOf(b, shape.columns, shape.elementType);
	}
	if (operands == MatrixOperands::Product)
	{
		return ProductOperandsFit(a, b, result);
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

/* The arguments copied into named locals, the result built in "res". */
class MatrixGenerator : public BuiltinWriter
{
  public:
	explicit MatrixGenerator(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

  protected:
	BuiltinExpr Loaded(const BuiltinExprBase &from) { return BuiltinExpr(this, true, from.Value()); }
	BuiltinExpr Element(BuiltinVariable &matrix, uint32_t i, uint32_t j)
	{
		return Loaded(BuiltinVariable::MatrixElement(matrix, i, j));
	}
	BuiltinVectorShape ResultShape() { return VectorShape(function->getReturnType()); }
};

/* One argument in "arg". */
class UnaryMatrixGenerator : public MatrixGenerator
{
  public:
	explicit UnaryMatrixGenerator(const BuiltinCallContext &context)
		: MatrixGenerator(context), arg(*this, "arg", Argument(0).Type(), true)
	{
		arg = Argument(0);
	}

  protected:
	BuiltinVariable arg;
};

/* Two arguments in "arg0" and "arg1". */
class BinaryMatrixGenerator : public MatrixGenerator
{
  public:
	explicit BinaryMatrixGenerator(const BuiltinCallContext &context)
		: MatrixGenerator(context), arg0(*this, "arg0", Argument(0).Type(), true),
		  arg1(*this, "arg1", Argument(1).Type(), true)
	{
		arg0 = Argument(0);
		arg1 = Argument(1);
	}

  protected:
	BuiltinVariable arg0;
	BuiltinVariable arg1;
};

/* Every element of "res" from its indices, unrolled column by column. */
template <typename Element>
void WriteEachElement(BuiltinVariable &res, const BuiltinVectorShape &shape, Element element)
{
	for (uint32_t i = 0; i < shape.columns; ++i)
	{
		for (uint32_t j = 0; j < shape.rows; ++j)
		{
			BuiltinVariable::MatrixElement(res, i, j) = element(i, j);
		}
	}
}

class MatrixCompMultBuiltin : public BinaryMatrixGenerator
{
  public:
	static constexpr MatrixOperands kOperands = MatrixOperands::Components;
	using BinaryMatrixGenerator::BinaryMatrixGenerator;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		BuiltinVariable res(*this, "res", function->getReturnType(), true);
		WriteEachElement(res, ResultShape(),
		                 [&](uint32_t i, uint32_t j) { return Element(arg0, i, j) * Element(arg1, i, j); });
		Return(res);
	}
};

/* res[i][j] = arg0[j] * arg1[i]: the column vector times the row vector. */
class OuterProductBuiltin : public BinaryMatrixGenerator
{
  public:
	static constexpr MatrixOperands kOperands = MatrixOperands::Outer;
	using BinaryMatrixGenerator::BinaryMatrixGenerator;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		BuiltinVariable res(*this, "res", function->getReturnType(), true);
		WriteEachElement(res, ResultShape(), [&](uint32_t i, uint32_t j) { return Loaded(arg0[j]) * Loaded(arg1[i]); });
		Return(res);
	}
};

class TransposeBuiltin : public UnaryMatrixGenerator
{
  public:
	static constexpr MatrixOperands kOperands = MatrixOperands::Transpose;
	using UnaryMatrixGenerator::UnaryMatrixGenerator;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		BuiltinVariable res(*this, "res", function->getReturnType(), true);
		WriteEachElement(res, ResultShape(), [&](uint32_t i, uint32_t j) { return Element(arg, j, i); });
		Return(res);
	}
};

/* Element by element by a matrix; a scalar, loaded once, divides every
 * element or is divided by every element, as it stood in the operator. */
class MatrixDivideBuiltin : public BinaryMatrixGenerator
{
  public:
	static constexpr MatrixOperands kOperands = MatrixOperands::Quotient;
	using BinaryMatrixGenerator::BinaryMatrixGenerator;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		BuiltinVariable res(*this, "res", function->getReturnType(), true);
		const BuiltinVectorShape shape = ResultShape();
		const bool leftMatrix = IsMatrixStructType(arg0.Type());
		if (leftMatrix && IsMatrixStructType(arg1.Type()))
		{
			WriteEachElement(res, shape,
			                 [&](uint32_t i, uint32_t j) { return Element(arg0, i, j) / Element(arg1, i, j); });
		}
		else if (leftMatrix)
		{
			const BuiltinExpr divisor = Loaded(arg1).ConvertTo(shape.elementType, true);
			WriteEachElement(res, shape, [&](uint32_t i, uint32_t j) { return Element(arg0, i, j) / divisor; });
		}
		else
		{
			const BuiltinExpr dividend = Loaded(arg0).ConvertTo(shape.elementType, true);
			WriteEachElement(res, shape, [&](uint32_t i, uint32_t j) { return dividend / Element(arg1, i, j); });
		}
		Return(res);
	}
};

/* The linear-algebra product, by the kinds of its operands; a scalar on
 * the left multiplies as if it stood on the right. */
class MatrixMultiplyBuiltin : public BinaryMatrixGenerator
{
  public:
	static constexpr MatrixOperands kOperands = MatrixOperands::Product;
	using BinaryMatrixGenerator::BinaryMatrixGenerator;
	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		BuiltinVariable res(*this, "res", function->getReturnType(), true);
		const bool leftMatrix = IsMatrixStructType(arg0.Type());
		const bool rightMatrix = IsMatrixStructType(arg1.Type());
		if (leftMatrix && rightMatrix)
		{
			MultiplyMatrices(arg0, arg1, res);
		}
		else if (leftMatrix && arg1.Type()->isVectorTy())
		{
			MultiplyMatrixByVector(arg0, arg1, res);
		}
		else if (leftMatrix)
		{
			MultiplyMatrixByScalar(arg0, arg1, res);
		}
		else if (arg0.Type()->isVectorTy())
		{
			MultiplyVectorByMatrix(arg0, arg1, res);
		}
		else
		{
			MultiplyMatrixByScalar(arg1, arg0, res);
		}
		Return(res);
	}
};

class DeterminantBuiltin : public UnaryMatrixGenerator
{
  public:
	static constexpr MatrixOperands kOperands = MatrixOperands::Determinant;
	using UnaryMatrixGenerator::UnaryMatrixGenerator;
	void Run() override
	{
		BuiltinVariable res(*this, "res", function->getReturnType(), true);
		res = MatrixDeterminant(arg);
		Return(res);
	}
};

/* The adjugate over the determinant: each element the signed minor of
 * the transposed position times 1/det. The determinant is written without
 * fast-math flags, so that it is not reassociated into a different
 * rounding; nothing tests for a singular matrix, whose inverse is made of
 * infinities and NaNs. */
class InverseBuiltin : public UnaryMatrixGenerator
{
  public:
	static constexpr MatrixOperands kOperands = MatrixOperands::Inverse;
	using UnaryMatrixGenerator::UnaryMatrixGenerator;
	void Run() override
	{
		BuiltinVariable res(*this, "res", function->getReturnType(), true);
		const BuiltinVectorShape shape = ResultShape();
		const uint32_t n = shape.rows;
		BuiltinVariable det(*this, "det", shape.elementType, true);
		SaveAndClearFastMath(kFastMathAll);
		det = MatrixDeterminant(arg);
		RestorePrecision();
		BuiltinVariable invDet(*this, "invDet", det.Type(), det.isSigned);
		invDet = BuiltinValue(1.0).ToExprLike(det) / det;
		if (n == 2)
		{
			BuiltinVariable::MatrixElement(res, 0, 0) = Element(arg, 1, 1) * invDet;
			BuiltinVariable::MatrixElement(res, 0, 1) = -Element(arg, 0, 1) * invDet;
			BuiltinVariable::MatrixElement(res, 1, 0) = -Element(arg, 1, 0) * invDet;
			BuiltinVariable::MatrixElement(res, 1, 1) = Element(arg, 0, 0) * invDet;
			Return(res);
			return;
		}
		for (uint32_t i = 0; i < n; ++i)
		{
			for (uint32_t j = 0; j < n; ++j)
			{
				/* The minor without first index j and second index i. */
				uint32_t p[3];
				uint32_t q[3];
				for (uint32_t k = 0, pk = 0, qk = 0; k < n; ++k)
				{
					if (k != j)
					{
						p[pk++] = k;
					}
					if (k != i)
					{
						q[qk++] = k;
					}
				}
				const BuiltinExpr sign = (i + j) % 2 == 0 ? Loaded(invDet) : -Loaded(invDet);
				auto m = [&](uint32_t a, uint32_t b) { return Element(arg, p[a], q[b]); };
				const BuiltinExpr minor = n == 3 ? Determinant2(m(0, 0), m(0, 1), m(1, 0), m(1, 1))
				                                 : Determinant3(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2),
				                                                m(2, 0), m(2, 1), m(2, 2));
				BuiltinVariable::MatrixElement(res, i, j) = sign * minor;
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

void MatrixCompMultFactory(const BuiltinCallContext *context)
{
	MatrixFactory<MatrixCompMultBuiltin>(context);
}

void OuterProductFactory(const BuiltinCallContext *context)
{
	MatrixFactory<OuterProductBuiltin>(context);
}

void TransposeFactory(const BuiltinCallContext *context)
{
	MatrixFactory<TransposeBuiltin>(context);
}

void MatrixDivideFactory(const BuiltinCallContext *context)
{
	MatrixFactory<MatrixDivideBuiltin>(context);
}

void MatrixMultiplyFactory(const BuiltinCallContext *context)
{
	MatrixFactory<MatrixMultiplyBuiltin>(context);
}

void DeterminantFactory(const BuiltinCallContext *context)
{
	MatrixFactory<DeterminantBuiltin>(context);
}

void InverseFactory(const BuiltinCallContext *context)
{
	MatrixFactory<InverseBuiltin>(context);
}
