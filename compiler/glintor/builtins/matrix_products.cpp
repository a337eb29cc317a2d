/*
 * The writer's matrix products, which the matrix multiplication built-in
 * calls: matrix by scalar, matrix by column vector, row vector by matrix
 * and matrix by matrix, each writing every element of a result local.
 *
 * Every result element is one chain: the first pair multiplied, then one
 * fused multiply-add per further pair, in increasing order of the inner
 * index. The order is fixed so that results round the same way on every
 * compile. Short chains are one nested expression stored once; longer
 * ones keep the running sum in the local "v".
 */
#include "builtins/builtin_writer.h"

namespace
{

BuiltinExpr Loaded(BuiltinWriter &writer, const BuiltinElement &element)
{
	return BuiltinExpr(&writer, true, element.Load());
}

BuiltinElement VectorLane(const BuiltinExprBase &vector, uint32_t lane)
{
	return BuiltinElement(vector, BuiltinValueList{BuiltinValue(lane)});
}

/* Reads the pairs in order, so each chain's loads precede its products. */
template <typename Left, typename Right>
BuiltinFactorPairs Pairs(uint32_t count, Left left, Right right)
{
	BuiltinFactorPairs pairs;
	for (uint32_t k = 0; k < count; ++k)
	{
		BuiltinExpr p = left(k);
		BuiltinExpr q = right(k);
		pairs.emplace_back(p, q);
	}
	return pairs;
}

} // namespace

BuiltinExpr BuiltinWriter::ProductChain(const BuiltinFactorPairs &pairs)
{
	const BuiltinExpr first = pairs.front().first * pairs.front().second;
	if (pairs.size() >= 2 && pairs.size() <= 4)
	{
		BuiltinExpr t = first;
		for (size_t k = 1; k < pairs.size(); ++k)
		{
			t = Fma(pairs[k].first, pairs[k].second, t);
		}
		return t;
	}
	BuiltinVariable v(*this, "v", first.Type(), true);
	v = first;
	for (size_t k = 1; k < pairs.size(); ++k)
	{
		v = Fma(pairs[k].first, pairs[k].second, v);
	}
	return BuiltinExpr(this, true, v.Load());
}

void BuiltinWriter::MultiplyMatrixByScalar(const BuiltinExprBase &matrix, const BuiltinExprBase &scalar,
                                           BuiltinVariable &res)
{
	const BuiltinVectorShape shape = VectorShape(matrix.Type());
	for (uint32_t column = 0; column < shape.columns; ++column)
	{
		for (uint32_t row = 0; row < shape.rows; ++row)
		{
			const BuiltinExpr element = Loaded(*this, MatrixElementOf(matrix, column, row));
			BuiltinVariable::MatrixElement(res, column, row) = element * scalar;
		}
	}
}

void BuiltinWriter::MultiplyMatrixByVector(const BuiltinExprBase &matrix, const BuiltinExprBase &vector,
                                           BuiltinVariable &res)
{
	const BuiltinVectorShape shape = VectorShape(matrix.Type());
	for (uint32_t row = 0; row < shape.rows; ++row)
	{
		const BuiltinFactorPairs pairs = Pairs(
			shape.columns, [&](uint32_t k) { return Loaded(*this, MatrixElementOf(matrix, k, row)); },
			[&](uint32_t k) { return Loaded(*this, VectorLane(vector, k)); });
		res[row] = ProductChain(pairs);
	}
}

void BuiltinWriter::MultiplyVectorByMatrix(const BuiltinExprBase &vector, const BuiltinExprBase &matrix,
                                           BuiltinVariable &res)
{
	const BuiltinVectorShape shape = VectorShape(matrix.Type());
	for (uint32_t column = 0; column < shape.columns; ++column)
	{
		const BuiltinFactorPairs pairs = Pairs(
			shape.rows, [&](uint32_t k) { return Loaded(*this, VectorLane(vector, k)); },
			[&](uint32_t k) { return Loaded(*this, MatrixElementOf(matrix, column, k)); });
		res[column] = ProductChain(pairs);
	}
}

void BuiltinWriter::MultiplyMatrices(const BuiltinExprBase &a, const BuiltinExprBase &b, BuiltinVariable &res)
{
	const BuiltinVectorShape result = VectorShape(res.Type());
	const uint32_t inner = VectorShape(a.Type()).columns;
	for (uint32_t i = 0; i < result.rows; ++i)
	{
		for (uint32_t j = 0; j < result.columns; ++j)
		{
			const BuiltinFactorPairs pairs = Pairs(
				inner, [&](uint32_t k) { return Loaded(*this, MatrixElementOf(a, k, i)); },
				[&](uint32_t k) { return Loaded(*this, MatrixElementOf(b, j, k)); });
			BuiltinVariable::MatrixElement(res, j, i) = ProductChain(pairs);
		}
	}
}
