/*
 * Constant queries for the writer's register lookup.
 */
#ifndef GLINTOR_BUILTINS_CONSTANT_QUERIES_H
#define GLINTOR_BUILTINS_CONSTANT_QUERIES_H

namespace llvm
{
class Value;
} // namespace llvm

/* The value of a floating constant, or of a vector constant whose defined
 * lanes all hold one floating constant, in double precision (rounded to
 * nearest); false for anything else. Undefined lanes of an integer vector
 * are skipped; an undefined floating lane counts as a different value. */
bool GetConstantDouble(const llvm::Value *value, double *out);

#endif /* GLINTOR_BUILTINS_CONSTANT_QUERIES_H */
