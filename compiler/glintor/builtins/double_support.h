/*
 * Double precision on hardware without it: the pass that replaces every
 * double operation by a call of an emulation function and writes those
 * functions in integer and single-precision arithmetic, and the factories
 * of the handlers that write them.
 */
#ifndef GLINTOR_BUILTINS_DOUBLE_SUPPORT_H
#define GLINTOR_BUILTINS_DOUBLE_SUPPORT_H

#include "builtins/builtin_registry.h"

namespace llvm
{
class Module;
} // namespace llvm

/* Rewrites the module until no mapped double operation and no listed
 * declaration is left; true when anything changed. Double computation no
 * row serves is recorded as a compile failure. */
bool ExpandDoubleOperations(llvm::Module &module, const APIInfo &info);

/* The context a row's factory receives: the function to write, the API
 * information, every option zero. */
using DoubleEmulationContext = BuiltinCallContext;

/* double_arithmetic_builtins.cpp */
void DoubleNegateFactory(const BuiltinCallContext *context);
void DoubleAbsFactory(const BuiltinCallContext *context);
void DoubleCopySignFactory(const BuiltinCallContext *context);
void DoublePackFactory(const BuiltinCallContext *context);
void DoubleUnpackFactory(const BuiltinCallContext *context);
void DoubleFromIntFactory(const BuiltinCallContext *context);
void DoubleFromUintFactory(const BuiltinCallContext *context);
void DoubleToIntFactory(const BuiltinCallContext *context);
void DoubleToFloatFactory(const BuiltinCallContext *context);
void DoubleFromFloatFactory(const BuiltinCallContext *context);
void DoubleFmaFactory(const BuiltinCallContext *context);
void DoubleAddFactory(const BuiltinCallContext *context);
void DoubleSubtractFactory(const BuiltinCallContext *context);
void DoubleMultiplyFactory(const BuiltinCallContext *context);
void DoubleDivideFactory(const BuiltinCallContext *context);
void DoubleLrpFactory(const BuiltinCallContext *context);
void DoubleDotFactory(const BuiltinCallContext *context);
/* Ties to even (roundeven, rint, nearbyint) and half away from zero
 * (round). */
void DoubleRoundEvenFactory(const BuiltinCallContext *context);
void DoubleRoundHalfAwayFactory(const BuiltinCallContext *context);
void DoubleFracFactory(const BuiltinCallContext *context);
void DoubleCompareFactory(const BuiltinCallContext *context);

#endif /* GLINTOR_BUILTINS_DOUBLE_SUPPORT_H */
