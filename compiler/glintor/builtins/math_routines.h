/*
 * The internal logarithm and exponential routines ("::ZUL::LogLong_<b>",
 * "::ZUL::Exp_common_<b>") that the accurate math expansions call by name.
 * A routine writer builds the routine's handler, gives it its constant
 * tables and coefficients for the base, and runs the one body generator
 * the bases share; the generators read nothing but the handler's fields.
 */
#ifndef GLINTOR_BUILTINS_MATH_ROUTINES_H
#define GLINTOR_BUILTINS_MATH_ROUTINES_H

#include <cstdint>

#include "builtins/componentwise_builtin.h"

namespace llvm
{
class GlobalVariable;
} // namespace llvm

enum class LogBase : uint8_t
{
	E,
	Two,
	Ten,
};

/* log_b(src + src_lo) of a double-float, returned as <2 x float> (high,
 * low). The tables are indexed by the interval of the reduced mantissa:
 * centres 11/16, 3/4, 13/16, 7/8, 1, 1, 9/8, 5/4, 11/8. */
class LogLongBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	/* The routine is scalar: the body is written once, as a whole. */
	void GenerateScalar() override;

	llvm::GlobalVariable *loIn = nullptr;  /* 1/c - hiIn */
	llvm::GlobalVariable *hiIn = nullptr;  /* 1/c */
	llvm::GlobalVariable *loOut = nullptr; /* log_b(c) - hiOut */
	llvm::GlobalVariable *hiOut = nullptr; /* log_b(c) */
	llvm::GlobalVariable *poly = nullptr;  /* log_b(1 + z), highest degree first */
	uint8_t polyCount = 0;
	float log2Hi = 0.0f; /* log_b(2) as a double-float */
	float log2Lo = 0.0f;
};

/* The bases of the exponential routine, as its handler records them. */
constexpr uint8_t kExpBaseE = 'e';
constexpr uint8_t kExpBaseTen = 10;

/* b^x / 2^y for a float x and a 32-bit y: a Cody-Waite reduction by
 * log_b(2)/64, a cubic, and a table of powers of two by eighths and
 * sixty-fourths. */
class ExpCommonBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override;

	/* kExpBaseE makes the body exact in its order of operations. */
	uint8_t base = 0;
	llvm::GlobalVariable *constRange = nullptr;
	float c3 = 0.0f;
	float c2 = 0.0f;
	float c1 = 0.0f;
	float c0 = 0.0f;
	float reduceHi = 0.0f; /* -log_b(2)/64 as a double-float */
	float reduceLo = 0.0f;
	float underflow = 0.0f; /* below it the result is 0 */
	float scale = 0.0f;     /* 64 / log_b(2) */
};

inline float FloatOfBits(uint32_t bits)
{
	return llvm::APInt(32, bits).bitsToFloat();
}

/* A routine writer: the handler on the stack, configured for its base,
 * writing the whole body once. */
template <typename Handler, typename Base>
void WriteRoutine(const BuiltinCallContext *context, void (*configure)(Handler &, Base), Base base)
{
	Handler handler(*context);
	handler.highAccuracy = context->highAccuracy;
	configure(handler, base);
	handler.GenerateScalar();
	handler.Finish();
}

/* Fill a routine handler for its base: tables (found or created in the
 * function's module) and coefficients. */
void ConfigureLogLong(LogLongBuiltin &handler, LogBase base);
void ConfigureExpCommon(ExpCommonBuiltin &handler, uint8_t base);

/* The routine writers are the registry's factories of the routines
 * (builtin_registry.h). */

/* The body generators the bases share; each writes the whole body of the
 * routine, its return included, from the handler's configuration. */
void LogLongBody(LogLongBuiltin &handler);
void ExpCommonBody(ExpCommonBuiltin &handler);

#endif /* GLINTOR_BUILTINS_MATH_ROUTINES_H */
