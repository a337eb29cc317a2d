/*
 * Pieces the float math generators share.
 */
#ifndef GLINTOR_BUILTINS_MATH_GENERATORS_H
#define GLINTOR_BUILTINS_MATH_GENERATORS_H

#include "builtins/builtin_writer.h"

/* For a generator written for float only: half arguments return the
 * float built-in `name` of them (through float locals named `localName`,
 * numbered when there are several); a double argument fails the compile
 * with a message naming the built-in. True when the body is written. */
bool WriteThroughFloat(BuiltinWriter &writer, llvm::StringRef name, const char *localName);

/* llvm.copysign of the magnitude's type. */
BuiltinExpr CopySign(BuiltinWriter &writer, const BuiltinExprBase &magnitude, const BuiltinExprBase &sign);

#endif /* GLINTOR_BUILTINS_MATH_GENERATORS_H */
