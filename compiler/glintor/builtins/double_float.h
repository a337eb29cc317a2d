/*
 * Double-float building blocks: a value carried as the unevaluated sum
 * hi + lo of two floats, for the logarithm, power and inverse hyperbolic
 * expansions that need more than single precision. Each helper writes its
 * result into two locals with plain adds and multiplies (never a fused
 * multiply-add, so the error terms are the rounding errors of the
 * operations written) and reads all its inputs before its first store, so
 * an output may also be an input. Integer inputs are taken as the float of
 * their bits; a constant input takes the type of hi.
 *
 * Also the loop conditions of the iterative expansions, for
 * BuiltinWriter::While.
 */
#ifndef GLINTOR_BUILTINS_DOUBLE_FLOAT_H
#define GLINTOR_BUILTINS_DOUBLE_FLOAT_H

#include "builtins/builtin_writer.h"

/* hi + lo = a + b exactly when |a| >= |b|. */
void FastTwoSum(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinValue &a, const BuiltinValue &b);
/* hi + lo = a * b exactly (barring overflow and underflow): Dekker's product
 * on Veltkamp's split by 4097. */
void TwoProduct(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinValue &a, const BuiltinValue &b);
/* (ah + al) * (bh + bl); the product of the two low parts is dropped. */
void DoubleFloatMul(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinValue &ah, const BuiltinValue &al,
                    const BuiltinValue &bh, const BuiltinValue &bl);
/* (ah + al) + (bh + bl), for |ah| >= |bh|. */
void DoubleFloatAddQuick(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinValue &ah, const BuiltinValue &al,
                         const BuiltinValue &bh, const BuiltinValue &bl);

/* (ah + al) + (bh + bl) for operands of either magnitude: the larger
 * head leads the error term. */
void DoubleFloatAdd(BuiltinVariable &hi, BuiltinVariable &lo, const BuiltinValue &ah, const BuiltinValue &al,
                    const BuiltinValue &bh, const BuiltinValue &bl);

/* Loop conditions on a loop's variable v. */
/* remquo: the bits of v, unsigned, at least 0x01000000. */
BuiltinCondition BitsAtLeastBit24Condition(const BuiltinExprBase &v);
/* remquo, fmod: v > 0 by v's signedness. */
BuiltinCondition PositiveCondition(const BuiltinExprBase &v);
/* pown: v >= 2 by v's signedness. */
BuiltinCondition AtLeastTwoCondition(const BuiltinExprBase &v);
/* The tan range reduction: v > 0 with 0 an i32 value. */
BuiltinCondition PositiveInt32Condition(const BuiltinExprBase &v);

#endif /* GLINTOR_BUILTINS_DOUBLE_FLOAT_H */
