/*
 * The built-in registry: built-in names and patterns, grouped, mapped to the
 * factories that write their bodies. The tables are read-only after one
 * thread-safe initialisation; BuiltinsWriterPass is their reader, and tests
 * may hand the pass a registry of their own.
 */
#ifndef GLINTOR_BUILTINS_BUILTIN_REGISTRY_H
#define GLINTOR_BUILTINS_BUILTIN_REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include <llvm/ADT/StringRef.h>
#include <llvm/Support/Regex.h>

namespace llvm
{
// Only pointers to it appear below, so including this header does not pull in the LLVM IR headers.
class Function;
} // namespace llvm

struct APIInfo;

/* What a factory is given for one expansion; read-only for it. */
struct BuiltinCallContext
{
	llvm::Function *function = nullptr; /* the declaration whose body is written */
	// Null by default, as is the function, so whoever builds a context has to fill in both before
	// a factory reads them.
	const APIInfo *apiInfo = nullptr;
	uint32_t fastMathFlags = 0; /* LLVM fast-math bits; all ones is every flag */
	// An exact record matches "fma" and "l:fma" alike and the lookup returns just the record, so
	// this flag has to carry the difference to the factory.
	bool relaxed = false;       /* a relaxed-precision ("l:") call of a graphics module */
	bool actualLocalSize = false;
	bool highAccuracy = false;
	// True for both kinds, so a handler that must tell GLSL from SPIR-V cannot do it with this
	// flag.
	bool graphicsApi = false; /* GLSL or SPIR-V module */
};

/* Builds a handler on its stack, runs it, finishes and destroys it. A factory
 * that leaves the function a declaration wrote nothing. */
using BuiltinFactory = void(const BuiltinCallContext *context);

// The owned pattern makes a record movable but not copyable. Groups refer to records by address,
// so an array of them must stay in place once a group points at it.
struct BuiltinRegistration
{
	// Borrowed, not copied: the text must live as long as the record. Read it together with length
	// and not with C string functions.
	const char *name = nullptr; /* not NUL-terminated for the lookup */
	// Three for both "fma" and "/ab", although the second compiles just the two characters after
	// the slash.
	uint64_t length = 0;        /* the "/" of a pattern included */
	// The lookup neither checks nor calls it; that is left to the caller of FindBuiltin.
	BuiltinFactory *factory = nullptr;
	// Matching goes by whether this pointer is set and does not look at the slash again, so a
	// record filled by hand instead of through RegisterBuiltin must keep the two in step.
	std::unique_ptr<llvm::Regex> pattern; /* exactly when name begins with "/" */
};

/* Fills a record; a name beginning with "/" compiles the rest as a POSIX
 * extended pattern. */
void RegisterBuiltin(BuiltinRegistration &record, const char *name, uint64_t length, BuiltinFactory *factory);

/* Whether the record matches a base name: a pattern anywhere in it; an exact
 * name by length and text, after dropping an "l:" prefix when there is one. */
bool MatchesBuiltin(const BuiltinRegistration &record, llvm::StringRef baseName);

// A view over consecutive records that it does not own. One group may serve several API kinds, so
// changing a row of a shared group changes the built-in for each of them.
struct BuiltinGroup
{
	const BuiltinRegistration *records = nullptr;
	size_t count = 0;
};

/* The groups one API kind searches, in search order. */
struct BuiltinApiList
{
	// An array of pointers and not of groups, which lets the GLSL and SPIR-V lists share groups
	// while each keeps its own order. The array and the groups must outlive the list.
	const BuiltinGroup *const *groups = nullptr;
	// Zero by default, and FindBuiltin then returns null without touching groups, so a registry
	// made by hand may fill just the lists it needs.
	size_t count = 0;
};

/* Indexed by API kind minus one (OpenCL, GLSL, SPIR-V). */
struct BuiltinRegistry
{
	// OpenCL is at 0, GLSL at 1 and SPIR-V at 2. A caller must rule out an API kind below 1 or
	// above 3 before subtracting, since nothing here checks the index.
	BuiltinApiList lists[3];
};

/* The system's registry, built on first use under a one-time lock; the
 * start-up routine calls it so the first compile does not pay for it. */
const BuiltinRegistry &InitialiseBuiltinRegistry();

/* The first record of the list that matches, or null. */
const BuiltinRegistration *FindBuiltin(const BuiltinApiList &list, llvm::StringRef baseName);

/* Factories of this layer. */
void SetUserEventStatusFactory(const BuiltinCallContext *context);
// These declarations share the exact signature of BuiltinFactory, so a name can stand as the
// factory of a BUILTIN row. If one of them gets other parameters, the row that names it no longer
// compiles.
void ToAddressSpaceFactory(const BuiltinCallContext *context);
void AsyncWorkGroupCopyFactory(const BuiltinCallContext *context);
void EnqueueMarkerFactory(const BuiltinCallContext *context);
void CaptureEventProfilingInfoFactory(const BuiltinCallContext *context);
void TranslateSamplerInitializerFactory(const BuiltinCallContext *context);
/* atomic_builtins.cpp */
void AtomicAddFactory(const BuiltinCallContext *context);
void AtomicSubFactory(const BuiltinCallContext *context);
// OpenCL and GLSL read-modify-write atomics return the value held before the operation: an and
// with 6 on a cell holding 12 leaves 4 and returns 12.
void AtomicAndFactory(const BuiltinCallContext *context);
void AtomicOrFactory(const BuiltinCallContext *context);
void AtomicXorFactory(const BuiltinCallContext *context);
void AtomicXchgFactory(const BuiltinCallContext *context);
void AtomicMaxFactory(const BuiltinCallContext *context);
void AtomicMinFactory(const BuiltinCallContext *context);
// LLVM integers carry no sign, so signed and unsigned maximum need different operations: of
// 0xFFFFFFFF and 1, the signed maximum is 1 and the unsigned one is 0xFFFFFFFF.
void AtomicUMaxFactory(const BuiltinCallContext *context);
void AtomicUMinFactory(const BuiltinCallContext *context);
void AtomicIncFactory(const BuiltinCallContext *context);
void AtomicDecFactory(const BuiltinCallContext *context);
// GLSL's atomicCounterDecrement returns the value after the step, unlike the increment, which
// returns the one before: a counter at 5 gives 4.
void AtomicCounterDecrementFactory(const BuiltinCallContext *context);
void AtomicCounterFactory(const BuiltinCallContext *context);
void AtomicCmpXchgFactory(const BuiltinCallContext *context);
/* decomposition_builtins.cpp */
void IlogbFactory(const BuiltinCallContext *context);
// logb returns a floating-point exponent where ilogb returns an integer, so zero can give minus
// infinity here, but needs a reserved integer there.
void LogbFactory(const BuiltinCallContext *context);
void TruncFactory(const BuiltinCallContext *context);
// Both parts keep the sign of the input: -3.25 splits into -0.25 and -3.
void ModfFactory(const BuiltinCallContext *context);
void ModfStructFactory(const BuiltinCallContext *context);
void FrexpStructFactory(const BuiltinCallContext *context);
// The fraction's magnitude lies in [0.5, 1) for finite nonzero input, so 8 is 0.5 with exponent 4,
// not 1 with exponent 3; ldexp of 0.5 and 4 gives back 8.
void FrexpFactory(const BuiltinCallContext *context);
void LdexpFactory(const BuiltinCallContext *context);
// The fraction is measured from the floor, so -0.25 gives 0.75. For a tiny negative input the
// subtraction can round up to 1, which OpenCL's fract rules out with a clamp and GLSL's does not.
void FractFactory(const BuiltinCallContext *context);
// The SPIR-V operation reduces a value to what 16 bits can hold but keeps its 32-bit type, so
// 100000, beyond the largest half value of 65504, becomes infinity.
void QuantizeToF16Factory(const BuiltinCallContext *context);
// In GLSL's findMSB a negative signed input is searched for its highest 0 bit, so signedness
// matters: 16 gives 4, while 0 and -1 both give -1.
void FindMsbFactory(const BuiltinCallContext *context);
void GlslNormalizeFactory(const BuiltinCallContext *context);
/* logarithm_builtins.cpp */
void LogFactory(const BuiltinCallContext *context);
void Log10Factory(const BuiltinCallContext *context);
// The squares may overflow where the result does not: 3e30 and 4e30 must give 5e30 in single
// precision, so the operands need scaling or a wider type.
void HypotFactory(const BuiltinCallContext *context);
/* remainder_builtins.cpp */
void FmodFactory(const BuiltinCallContext *context);
void FremFactory(const BuiltinCallContext *context);
// Here the quotient is rounded to nearest, not toward zero as in fmod: for 5 and 3, fmod gives 2
// and remainder gives -1.
void RemainderFactory(const BuiltinCallContext *context);
/* double_emulation_builtins.cpp: handlers of the double-support pass */
void DoubleCeilFactory(const BuiltinCallContext *context);
void DoubleFloorFactory(const BuiltinCallContext *context);
// The three roundings part on negative input: -1.5 gives -1 for ceil, -2 for floor and -1 for
// trunc.
void DoubleTruncFactory(const BuiltinCallContext *context);
void DoubleMaxNumFactory(const BuiltinCallContext *context);
void DoubleMinNumFactory(const BuiltinCallContext *context);
void DoubleRsqrtFactory(const BuiltinCallContext *context);
void DoubleSqrtFactory(const BuiltinCallContext *context);
void DoubleRecipFactory(const BuiltinCallContext *context);
/* power_builtins.cpp */
void PowFactory(const BuiltinCallContext *context);
// powr is defined for a base of zero or more and is stricter than pow at the edges: for 0 and 0,
// pow gives 1 and powr gives NaN.
void PowrFactory(const BuiltinCallContext *context);
// The integer operand makes negative bases meaningful: rootn of -8 and 3 is -2, where pow with a
// rounded one third gives NaN.
void RootnFactory(const BuiltinCallContext *context);
void PownFactory(const BuiltinCallContext *context);
void NativePowrFactory(const BuiltinCallContext *context);
/* special_builtins.cpp */
void ErfFactory(const BuiltinCallContext *context);
// Needs its own computation, because 1 - erf loses everything for large input: at 5, erf rounds to
// 1 in single precision, but erfc is about 1.5e-12.
void ErfcFactory(const BuiltinCallContext *context);
void NextAfterFactory(const BuiltinCallContext *context);
void FdimFactory(const BuiltinCallContext *context);
// Compares magnitudes but returns the signed operand: -2 and 3 give -2. On equal magnitudes OpenCL
// falls back to fmin, so 2 and -2 give -2.
void MinMagFactory(const BuiltinCallContext *context);
void MaxMagFactory(const BuiltinCallContext *context);
void NanFactory(const BuiltinCallContext *context);
void TgammaFactory(const BuiltinCallContext *context);
void LgammaFactory(const BuiltinCallContext *context);
// Gamma can be negative between negative integers, as at -0.5, and its logarithm loses that sign;
// lgamma_r returns it through the extra pointer.
void LgammaRFactory(const BuiltinCallContext *context);
void RemquoFactory(const BuiltinCallContext *context);
/* enqueue_builtins.cpp */
void GetKernelMaxSubGroupSizeForNDRangeFactory(const BuiltinCallContext *context);
void GetKernelSubGroupCountForNDRangeFactory(const BuiltinCallContext *context);
/* reinterpret_builtins.cpp */
void AsTypeFactory(const BuiltinCallContext *context);
/* subgroup_builtins.cpp */
void GetMaxSubGroupSizeFactory(const BuiltinCallContext *context);
void GetNumSubGroupsFactory(const BuiltinCallContext *context);
void GetEnqueuedNumSubGroupsFactory(const BuiltinCallContext *context);
// The last sub-group may be smaller than the maximum: 100 work-items in sub-groups of at most 32
// make four, the last with 4.
void GetSubGroupSizeFactory(const BuiltinCallContext *context);
void GetSubGroupIdFactory(const BuiltinCallContext *context);
void GetSubGroupLocalIdFactory(const BuiltinCallContext *context);
void SubGroupShuffleFactory(const BuiltinCallContext *context);
void SubGroupRotateFactory(const BuiltinCallContext *context);
void SubGroupElectFactory(const BuiltinCallContext *context);
void SubGroupQuadBroadcastFactory(const BuiltinCallContext *context);
// The swap depends on the direction within the quad: horizontal pairs 0 with 1 and 2 with 3,
// vertical 0 with 2 and 1 with 3, diagonal 0 with 3 and 1 with 2.
void SubGroupQuadSwapFactory(const BuiltinCallContext *context);
void SubGroupCollectiveFactory(const BuiltinCallContext *context);
void PrefetchFactory(const BuiltinCallContext *context);
/* ballot_builtins.cpp */
void SubGroupBallotFactory(const BuiltinCallContext *context);
// A ballot is a vector of four 32-bit words, so invocation 37 is bit 5 of word 1.
void SubGroupBallotBitExtractFactory(const BuiltinCallContext *context);
void SubGroupInverseBallotFactory(const BuiltinCallContext *context);
void SubGroupBallotFindBitFactory(const BuiltinCallContext *context);
void SubGroupBallotCountFactory(const BuiltinCallContext *context);
void GetSubGroupMaskFactory(const BuiltinCallContext *context);
/* sync_builtins.cpp */
void WorkGroupBarrierFactory(const BuiltinCallContext *context);
void SubGroupBarrierFactory(const BuiltinCallContext *context);
void WaitGroupEventsFactory(const BuiltinCallContext *context);
void GetFenceFactory(const BuiltinCallContext *context);
/* vector_memory_builtins.cpp */
void VloadFactory(const BuiltinCallContext *context);
// The offset counts whole vectors and three-component vectors are packed: offset 2 with vstore3
// writes elements 6 to 8, not 8 to 10.
void VstoreFactory(const BuiltinCallContext *context);
void VstoreHalfFactory(const BuiltinCallContext *context);
void VloadBurstFactory(const BuiltinCallContext *context);
void VstoreBurstFactory(const BuiltinCallContext *context);
/* work_item_builtins.cpp */
void GetWorkDimFactory(const BuiltinCallContext *context);
// OpenCL allows an out-of-range dimension argument: sizes and counts then answer 1, ids and
// offsets 0.
void GetNumGroupsFactory(const BuiltinCallContext *context);
void GetGlobalSizeFactory(const BuiltinCallContext *context);
void GetGlobalOffsetFactory(const BuiltinCallContext *context);
void GetEnqueuedLocalSizeFactory(const BuiltinCallContext *context);
// Differs from the enqueued size in a non-uniform last group: 10 work-items in groups of 4 give 2
// there, while the enqueued size stays 4.
void GetLocalSizeFactory(const BuiltinCallContext *context);
void GetGroupIdFactory(const BuiltinCallContext *context);
void GetLocalIdFactory(const BuiltinCallContext *context);
void GetGlobalIdFactory(const BuiltinCallContext *context);
// The linear id leaves out the global offset that the global id includes: in one dimension with
// offset 10, global id 19 has linear id 9.
void GetGlobalLinearIdFactory(const BuiltinCallContext *context);
void GetLocalLinearIdFactory(const BuiltinCallContext *context);
void GetEnqueuedLocalLinearIdFactory(const BuiltinCallContext *context);
/* common_builtins.cpp */
void MinFactory(const BuiltinCallContext *context);
void MaxFactory(const BuiltinCallContext *context);
void ClampFactory(const BuiltinCallContext *context);
// With one NaN operand the SPIR-V NMin must return the other one, a promise that its plain FMin
// does not make, so the two cannot be swapped freely.
void NMinFactory(const BuiltinCallContext *context);
void NMaxFactory(const BuiltinCallContext *context);
void NClampFactory(const BuiltinCallContext *context);
void MixFactory(const BuiltinCallContext *context);
void ShaderMixFactory(const BuiltinCallContext *context);
void StepFactory(const BuiltinCallContext *context);
void SmoothStepFactory(const BuiltinCallContext *context);
void RelaxedSmoothStepFactory(const BuiltinCallContext *context);
void SignFactory(const BuiltinCallContext *context);
void RadiansFactory(const BuiltinCallContext *context);
void DegreesFactory(const BuiltinCallContext *context);
/* intrinsic_math_builtins.cpp */
void Exp2Factory(const BuiltinCallContext *context);
void RsqrtFactory(const BuiltinCallContext *context);
void Log2Factory(const BuiltinCallContext *context);
void SqrtFactory(const BuiltinCallContext *context);
void AtanFactory(const BuiltinCallContext *context);
void CosFactory(const BuiltinCallContext *context);
void CeilFactory(const BuiltinCallContext *context);
void CopysignFactory(const BuiltinCallContext *context);
void FabsFactory(const BuiltinCallContext *context);
void FloorFactory(const BuiltinCallContext *context);
void FminFactory(const BuiltinCallContext *context);
void FmaFactory(const BuiltinCallContext *context);
void FmaxFactory(const BuiltinCallContext *context);
// Ties go to the even neighbour, unlike round, which takes them away from zero: 2.5 gives 2 here
// and 3 there.
void RintFactory(const BuiltinCallContext *context);
void SinFactory(const BuiltinCallContext *context);
/* The GLSL forms of the same add alwaysinline to what they write. */
void GlslAtanFactory(const BuiltinCallContext *context);
void GlslCeilFactory(const BuiltinCallContext *context);
void GlslExp2Factory(const BuiltinCallContext *context);
void GlslFloorFactory(const BuiltinCallContext *context);
void GlslFmaFactory(const BuiltinCallContext *context);
void GlslInverseSqrtFactory(const BuiltinCallContext *context);
void GlslLog2Factory(const BuiltinCallContext *context);
void GlslRoundEvenFactory(const BuiltinCallContext *context);
void GlslSqrtFactory(const BuiltinCallContext *context);
// GLSL's findLSB answers -1 for zero, whereas OpenCL's ctz answers the bit width.
void FindLsbFactory(const BuiltinCallContext *context);
// GLSL's mod rounds the quotient down and so follows the divisor's sign: -1 and 3 give 2, where
// fmod gives -1.
void ModFactory(const BuiltinCallContext *context);
void SincosFactory(const BuiltinCallContext *context);
/* exponential_builtins.cpp */
void NativeExpFactory(const BuiltinCallContext *context);
void SinhFactory(const BuiltinCallContext *context);
void CoshFactory(const BuiltinCallContext *context);
void RoundFactory(const BuiltinCallContext *context);
void ExpFactory(const BuiltinCallContext *context);
void Exp10Factory(const BuiltinCallContext *context);
void Expm1Factory(const BuiltinCallContext *context);
void CbrtFactory(const BuiltinCallContext *context);
void WriteExpCommon_e(const BuiltinCallContext *context);
void WriteExpCommon_10(const BuiltinCallContext *context);
/* log_routines.cpp */
void PowCommonFactory(const BuiltinCallContext *context);
void RangeReductionFactory(const BuiltinCallContext *context);
void TanFactory(const BuiltinCallContext *context);
// Scaling by pi inside the function keeps whole arguments exact: sinpi of 1 is zero, while sin of
// a rounded pi is not.
void SinpiFactory(const BuiltinCallContext *context);
void CospiFactory(const BuiltinCallContext *context);
void AcosFactory(const BuiltinCallContext *context);
void AsinFactory(const BuiltinCallContext *context);
void AcospiFactory(const BuiltinCallContext *context);
void AsinpiFactory(const BuiltinCallContext *context);
void AtanpiFactory(const BuiltinCallContext *context);
// Both signs are needed to find the quadrant: y = 1 and x = -1 give three quarters of pi, while
// atan of their quotient gives minus one quarter.
void Atan2Factory(const BuiltinCallContext *context);
void Atan2piFactory(const BuiltinCallContext *context);
void TanpiFactory(const BuiltinCallContext *context);
void GraphicsSinhFactory(const BuiltinCallContext *context);
void GraphicsCoshFactory(const BuiltinCallContext *context);
void GraphicsTanhFactory(const BuiltinCallContext *context);
void GraphicsAsinhFactory(const BuiltinCallContext *context);
void GraphicsAcoshFactory(const BuiltinCallContext *context);
void GraphicsAtanhFactory(const BuiltinCallContext *context);
void Log1pFactory(const BuiltinCallContext *context);
void AcoshFactory(const BuiltinCallContext *context);
void AsinhFactory(const BuiltinCallContext *context);
void TanhFactory(const BuiltinCallContext *context);
void AtanhFactory(const BuiltinCallContext *context);
void WriteLogLong_e(const BuiltinCallContext *context);
void WriteLogLong_2(const BuiltinCallContext *context);
void WriteLogLong_10(const BuiltinCallContext *context);
/* relational_builtins.cpp */
void IsEqualFactory(const BuiltinCallContext *context);
void IsNotEqualFactory(const BuiltinCallContext *context);
void IsGreaterEqualFactory(const BuiltinCallContext *context);
void IsGreaterFactory(const BuiltinCallContext *context);
void IsLessEqualFactory(const BuiltinCallContext *context);
void IsLessFactory(const BuiltinCallContext *context);
// Less or greater is false when an operand is NaN, while isnotequal is true, so one cannot stand
// in for the other.
void IsLessGreaterFactory(const BuiltinCallContext *context);
void IsOrderedFactory(const BuiltinCallContext *context);
void IsUnorderedFactory(const BuiltinCallContext *context);
void IsFiniteFactory(const BuiltinCallContext *context);
void IsNormalFactory(const BuiltinCallContext *context);
void IsInfFactory(const BuiltinCallContext *context);
void IsNaNFactory(const BuiltinCallContext *context);
void SignBitFactory(const BuiltinCallContext *context);
void LessThanFactory(const BuiltinCallContext *context);
void LessThanEqualFactory(const BuiltinCallContext *context);
void GreaterThanFactory(const BuiltinCallContext *context);
void GreaterThanEqualFactory(const BuiltinCallContext *context);
void EqualFactory(const BuiltinCallContext *context);
void NotEqualFactory(const BuiltinCallContext *context);
/* The SPIR-V forms test whatever the module's fast-math options say. */
void ShaderIsInfFactory(const BuiltinCallContext *context);
void ShaderIsNaNFactory(const BuiltinCallContext *context);
/* select_builtins.cpp */
void SelectBuiltinFactory(const BuiltinCallContext *context);
// Each set bit of the third operand takes the bit of the second, each clear one that of the first:
// 12, 10 and mask 3 give 14.
void BitSelectFactory(const BuiltinCallContext *context);
void NotFactory(const BuiltinCallContext *context);
// OpenCL's integer form tests the top bit of each component, not whether it is nonzero: (1, 2)
// gives 0 and (-1, 0) gives 1.
void AnyFactory(const BuiltinCallContext *context);
void AllFactory(const BuiltinCallContext *context);
void ShaderAnyFactory(const BuiltinCallContext *context);
void ShaderAllFactory(const BuiltinCallContext *context);
void ShuffleFactory(const BuiltinCallContext *context);
void Shuffle2Factory(const BuiltinCallContext *context);
/* integer_builtins.cpp */
void IntegerAbsFactory(const BuiltinCallContext *context);
// The result is unsigned because the distance may not fit the signed type: -128 and 127 are 255
// apart.
void AbsDiffFactory(const BuiltinCallContext *context);
void AddSatFactory(const BuiltinCallContext *context);
void SubSatFactory(const BuiltinCallContext *context);
void HAddFactory(const BuiltinCallContext *context);
// Rounds up where hadd rounds down, and neither may overflow on the way: 200 and 101 as uchar give
// 151 here and 150 there.
void RHAddFactory(const BuiltinCallContext *context);
void ClzFactory(const BuiltinCallContext *context);
void CtzFactory(const BuiltinCallContext *context);
void Mad24Factory(const BuiltinCallContext *context);
void Mul24Factory(const BuiltinCallContext *context);
void MadHiFactory(const BuiltinCallContext *context);
void MulHiFactory(const BuiltinCallContext *context);
// Saturation applies to the final sum alone: for char, 100 * 2 - 100 is 100, whereas clamping the
// product first would give 27.
void MadSatFactory(const BuiltinCallContext *context);
void RotateFactory(const BuiltinCallContext *context);
void PopcountFactory(const BuiltinCallContext *context);
void UpsampleFactory(const BuiltinCallContext *context);
void USubBorrowFactory(const BuiltinCallContext *context);
void VecStepFactory(const BuiltinCallContext *context);
/* integer_dot_builtins.cpp */
void SDotFactory(const BuiltinCallContext *context);
void UDotFactory(const BuiltinCallContext *context);
// Mixed signs need their own form, since the same byte reads differently on each side: 0xFF times
// 0xFF contributes -1 * 255, that is -255.
void SUDotFactory(const BuiltinCallContext *context);
void USDotFactory(const BuiltinCallContext *context);
void SDotAccSatFactory(const BuiltinCallContext *context);
void UDotAccSatFactory(const BuiltinCallContext *context);
void SUDotAccSatFactory(const BuiltinCallContext *context);
void USDotAccSatFactory(const BuiltinCallContext *context);
void DotAccSatFactory(const BuiltinCallContext *context);
void DotFactory(const BuiltinCallContext *context);
/* geometric_builtins.cpp */
void CrossFactory(const BuiltinCallContext *context);
void DistanceFactory(const BuiltinCallContext *context);
void LengthFactory(const BuiltinCallContext *context);
void NormalizeFactory(const BuiltinCallContext *context);
void GlslCrossFactory(const BuiltinCallContext *context);
void GlslDistanceFactory(const BuiltinCallContext *context);
void GlslLengthFactory(const BuiltinCallContext *context);
/* matrix_builtins.cpp */
void MatrixLayoutFactory(const BuiltinCallContext *context);
void MatrixCompareNotEqualFactory(const BuiltinCallContext *context);
void MatrixCompareFactory(const BuiltinCallContext *context);
void MatrixAddFactory(const BuiltinCallContext *context);
void MatrixSubtractFactory(const BuiltinCallContext *context);
void MatrixMultiplyFactory(const BuiltinCallContext *context);
void MatrixDivideFactory(const BuiltinCallContext *context);
void TransposeFactory(const BuiltinCallContext *context);
void DeterminantFactory(const BuiltinCallContext *context);
void InverseFactory(const BuiltinCallContext *context);
// The first vector sets the rows and the second the columns, so a vec2 and a vec3 give a mat3x2 in
// GLSL.
void OuterProductFactory(const BuiltinCallContext *context);
void MatrixCompMultFactory(const BuiltinCallContext *context);
/* texture_builtins.cpp */
void TextureFactory(const BuiltinCallContext *context);
void TextureOffsetFactory(const BuiltinCallContext *context);
// Projection divides the coordinates by the last component before sampling: (2, 4, 2) samples at
// (1, 2).
void TextureProjFactory(const BuiltinCallContext *context);
void TextureProjOffsetFactory(const BuiltinCallContext *context);
void TextureLodFactory(const BuiltinCallContext *context);
void TextureLodOffsetFactory(const BuiltinCallContext *context);
void TextureProjLodFactory(const BuiltinCallContext *context);
void TextureProjLodOffsetFactory(const BuiltinCallContext *context);
void TextureGradFactory(const BuiltinCallContext *context);
void TextureGradOffsetFactory(const BuiltinCallContext *context);
void TextureProjGradFactory(const BuiltinCallContext *context);
void TextureProjGradOffsetFactory(const BuiltinCallContext *context);
void TextureGatherFactory(const BuiltinCallContext *context);
void TextureGatherOffsetFactory(const BuiltinCallContext *context);
void TexelFetchFactory(const BuiltinCallContext *context);
void TexelFetchOffsetFactory(const BuiltinCallContext *context);
void SparseTexelsResidentFactory(const BuiltinCallContext *context);
/* fragment_builtins.cpp */
void TextureSizeFactory(const BuiltinCallContext *context);
void TextureQueryLevelsFactory(const BuiltinCallContext *context);
void InterpolateAtOffsetFactory(const BuiltinCallContext *context);
void InterpolateAtSampleFactory(const BuiltinCallContext *context);
void InterpolateAtCentroidFactory(const BuiltinCallContext *context);
void DFdxFactory(const BuiltinCallContext *context);
void DFdyFactory(const BuiltinCallContext *context);
// The absolute derivatives are added, so opposite slopes do not cancel: -3 and 2 give 5.
void FwidthFactory(const BuiltinCallContext *context);
void FwidthFineFactory(const BuiltinCallContext *context);
void FwidthCoarseFactory(const BuiltinCallContext *context);
void FaceForwardFactory(const BuiltinCallContext *context);
void ReflectFactory(const BuiltinCallContext *context);
// GLSL requires a zero vector on total internal reflection, where the term under the square root
// would be negative.
void RefractFactory(const BuiltinCallContext *context);
/* image_builtins.cpp */
void ImageAtomicFactory(const BuiltinCallContext *context);
void ImageStoreFactory(const BuiltinCallContext *context);
void ImageLoadFactory(const BuiltinCallContext *context);
void TextureQueryLodFactory(const BuiltinCallContext *context);
/* pipe_builtins.cpp */
void ReadPipeFactory(const BuiltinCallContext *context);
void WritePipeFactory(const BuiltinCallContext *context);
// A reservation can fail, and OpenCL reports that through the returned id, which the kernel tests
// with is_valid_reserve_id before using it.
void ReserveReadPipeFactory(const BuiltinCallContext *context);
void ReserveWritePipeFactory(const BuiltinCallContext *context);
void SubGroupReserveReadPipeFactory(const BuiltinCallContext *context);
void SubGroupReserveWritePipeFactory(const BuiltinCallContext *context);
void WorkGroupReserveReadPipeFactory(const BuiltinCallContext *context);
void WorkGroupReserveWritePipeFactory(const BuiltinCallContext *context);
void CommitPipeFactory(const BuiltinCallContext *context);
void GetPipeNumPacketsFactory(const BuiltinCallContext *context);
void GetPipeMaxPacketsFactory(const BuiltinCallContext *context);
void IsValidReserveIdFactory(const BuiltinCallContext *context);
/* Stand-in of every row whose handler is not built yet (pending.cpp): it
 * leaves the declaration alone and marks the module incomplete. */
void PendingBuiltinFactory(const BuiltinCallContext *context);

#endif /* GLINTOR_BUILTINS_BUILTIN_REGISTRY_H */
