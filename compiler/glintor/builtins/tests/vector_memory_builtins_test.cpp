/*
 * Vector data loads and stores: the shape of the written accesses, their
 * layouts executed on the host, and the half store's rounding against an
 * exact host conversion, with a host stand-in for the back end's
 * float-to-half conversion (nearest even with mode 0, truncation with mode
 * 1, overflow to infinity).
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "builtins/tests/host_jit_support.h"
#include "opencl/build_options.h"
#include "opencl/clang_frontend.h"

namespace
{

using VectorMemoryBuiltinsTest = HostTest;

// Copying the bytes avoids reading a float through an integer pointer, which the aliasing rules
// forbid.
uint32_t FloatBits(float value)
{
	uint32_t bits = 0;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

// The directions in the order of the store suffixes _rte, _rtz, _rtp and _rtn.
enum class Rounding
{
	NearestEven,
	TowardZero,
	TowardPositive,
	TowardNegative,
};

/* An exact float-to-half conversion. `overflowToInfinity` is the back
 * end's conversion: every out-of-range magnitude becomes infinity. */
uint16_t HostHalf(float value, Rounding rounding, bool overflowToInfinity = false)
{
	const uint32_t bits = FloatBits(value);
	const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
	const bool negative = sign != 0;
	if (std::isnan(value))
	{
		// A NaN keeps its sign but not its payload; the result is one quiet NaN pattern.
		return static_cast<uint16_t>(sign | 0x7E00u);
	}
	// Every float is exact as a double, and the scaling below is by powers of two, so units and
	// rest carry no error of their own. Rounding works on the magnitude, and the sign is put back
	// at the end.
	const double magnitude = std::fabs(static_cast<double>(value));
	/* Half values are multiples of 2^-24 below 2^-14 and of 2^(e-10) above. */
	int exponent = 0;
	std::frexp(magnitude, &exponent);
	// frexp returns a fraction in [0.5, 1), so the leading bit has weight 2^(exponent - 1) and the
	// last of the ten half mantissa bits is ten places lower. For 1.0 the exponent is 1, the unit
	// 2^-10 and scaled 1024. Zero takes the denormal unit and ends with units 0.
	const int unitExponent = magnitude < std::ldexp(1.0, -14) ? -24 : exponent - 1 - 10;
	const double scaled = std::ldexp(magnitude, -unitExponent);
	double units = std::floor(scaled);
	const double rest = scaled - units;
	bool up = false;
	switch (rounding)
	{
	case Rounding::NearestEven:
		// A tie goes to the even count. 65520 is 2047.5 units of 32, so it goes up to 2048 units,
		// or 65536, and overflows below; 65519 stays at 2047 units, which is 65504.
		up = rest > 0.5 || (rest == 0.5 && std::fmod(units, 2.0) != 0);
		break;
	case Rounding::TowardZero:
		break;
	case Rounding::TowardPositive:
		// Only the magnitude is rounded here, so going up means away from zero. That is towards
		// positive infinity for positive values alone, and the next case mirrors it.
		up = rest > 0 && !negative;
		break;
	case Rounding::TowardNegative:
		up = rest > 0 && negative;
		break;
	}
	units += up ? 1 : 0;
	const double rounded = std::ldexp(units, unitExponent);
	// Overflow is judged after rounding, against the largest finite half, 65504. An infinite input
	// also lands here: its rest is a NaN, every comparison with it is false, and units stays
	// infinite.
	if (std::isinf(value) || rounded > 65504.0)
	{
		// A mode that rounds away from the overflowing side stops at the largest finite value,
		// 0x7BFF. Thus 70000 toward zero gives 0x7BFF, but 0x7C00 when overflowToInfinity is set.
		const bool toInfinity = overflowToInfinity || rounding == Rounding::NearestEven ||
		                        (rounding == Rounding::TowardPositive && !negative) ||
		                        (rounding == Rounding::TowardNegative && negative) || std::isinf(value);
		return static_cast<uint16_t>(sign | (toInfinity ? 0x7C00u : 0x7BFFu));
	}
	if (rounded < std::ldexp(1.0, -14))
	{
		// Below 2^-14 one unit is 2^-24, the weight of the last denormal bit, so the count is
		// already the encoding. If rounding reaches 1024 units the value is 2^-14 and goes on to
		// the normal case, giving 0x0400.
		return static_cast<uint16_t>(sign | static_cast<uint16_t>(units));
	}
	// The exponent is taken again from the rounded value, since a carry may have raised it. With
	// 1.0001 rounded up, units is 1025, the fraction scaled by 2^11 is 1025, the mask drops the
	// implicit leading bit and leaves 1, and the exponent field is 15: 0x3C01.
	int e = 0;
	const double fraction = std::frexp(rounded, &e); /* [0.5, 1) */
	const uint32_t mantissa = static_cast<uint32_t>(std::ldexp(fraction, 11)) & 0x3FFu;
	return static_cast<uint16_t>(sign | static_cast<uint16_t>((e - 1 + 15) << 10) | mantissa);
}

/* What the back end's conversion gives, as seen by the written store. */
uint16_t HostPackToHalf(float value, uint32_t mode)
{
	// Any mode other than 0 truncates, so this conversion never rounds upwards or downwards by
	// direction. A directed store has to get its result from what it does around the call.
	return HostHalf(value, mode == 0 ? Rounding::NearestEven : Rounding::TowardZero, true);
}

/* The module's definition of the conversion forwards to the host. */
const char *const kVectorMemoryModule = R"(
declare i16 @host_pack(float, i32)
define half @"_Z16::ZUL:packToHalffjbj"(float %x, i32 %format, i1 %flag, i32 %mode) {
  %h = call i16 @host_pack(float %x, i32 %mode)
  %r = bitcast i16 %h to half
  ret half %r
}

declare <4 x float> @_Z6vload4mPKf(i64, float*)
declare <3 x float> @_Z6vload3mPKf(i64, float*)
declare <2 x i32> @_Z6vload2mPKi(i64, i32*)
declare <3 x float> @_Z11vload_half3mPKDh(i64, half*)
declare <3 x float> @_Z12vloada_half3mPKDh(i64, half*)
declare float @_Z10vload_halfmPKDh(i64, half*)
declare void @_Z7vstore3Dv3_fmPf(<3 x float>, i64, float*)
declare void @_Z7vstore4Dv4_smPs(<4 x i16>, i64, i16*)
declare void @_Z17vstorea_half3_rtpDv3_fmPDh(<3 x float>, i64, half*)
declare void @_Z11vstore_halffmPDh(float, i64, half*)
declare void @_Z15vstore_half_rtefmPDh(float, i64, half*)
declare void @_Z15vstore_half_rtzfmPDh(float, i64, half*)
declare void @_Z15vstore_half_rtpfmPDh(float, i64, half*)
declare void @_Z15vstore_half_rtnfmPDh(float, i64, half*)
declare <8 x i16> @_Z11vload_burstmPU3AS1Kt(i64, i16 addrspace(1)*)
declare <3 x i8> @_Z11vload_burstmPU3AS1Kh(i64, i8 addrspace(1)*)
declare void @_Z12vstore_burstDv8_hmPU3AS1h(<8 x i8>, i64, i8 addrspace(1)*)
declare void @_Z12vstore_burstDv3_hmPU3AS1h(<3 x i8>, i64, i8 addrspace(1)*)

define void @load4(<4 x float>* %out, float* %in, i64 %i) {
  %r = call <4 x float> @_Z6vload4mPKf(i64 %i, float* %in)
  store <4 x float> %r, <4 x float>* %out
  ret void
}
define void @load3(<3 x float>* %out, float* %in, i64 %i) {
  %r = call <3 x float> @_Z6vload3mPKf(i64 %i, float* %in)
  store <3 x float> %r, <3 x float>* %out
  ret void
}
define void @load2(<2 x i32>* %out, i32* %in, i64 %i) {
  %r = call <2 x i32> @_Z6vload2mPKi(i64 %i, i32* %in)
  store <2 x i32> %r, <2 x i32>* %out
  ret void
}
define void @load_half3(<3 x float>* %out, half* %in, i64 %i) {
  %r = call <3 x float> @_Z11vload_half3mPKDh(i64 %i, half* %in)
  store <3 x float> %r, <3 x float>* %out
  ret void
}
define void @loada_half3(<3 x float>* %out, half* %in, i64 %i) {
  %r = call <3 x float> @_Z12vloada_half3mPKDh(i64 %i, half* %in)
  store <3 x float> %r, <3 x float>* %out
  ret void
}
define void @load_half(float* %out, half* %in, i64 %i) {
  %r = call float @_Z10vload_halfmPKDh(i64 %i, half* %in)
  store float %r, float* %out
  ret void
}
define void @store3(<3 x float>* %in, float* %out, i64 %i) {
  %v = load <3 x float>, <3 x float>* %in
  call void @_Z7vstore3Dv3_fmPf(<3 x float> %v, i64 %i, float* %out)
  ret void
}
define void @store4(<4 x i16>* %in, i16* %out, i64 %i) {
  %v = load <4 x i16>, <4 x i16>* %in
  call void @_Z7vstore4Dv4_smPs(<4 x i16> %v, i64 %i, i16* %out)
  ret void
}
define void @storea_half3_rtp(<3 x float>* %in, half* %out, i64 %i) {
  %v = load <3 x float>, <3 x float>* %in
  call void @_Z17vstorea_half3_rtpDv3_fmPDh(<3 x float> %v, i64 %i, half* %out)
  ret void
}
define void @store_half(float %v, half* %out) {
  call void @_Z11vstore_halffmPDh(float %v, i64 0, half* %out)
  ret void
}
define void @store_half_rte(float %v, half* %out) {
  call void @_Z15vstore_half_rtefmPDh(float %v, i64 0, half* %out)
  ret void
}
define void @store_half_rtz(float %v, half* %out) {
  call void @_Z15vstore_half_rtzfmPDh(float %v, i64 0, half* %out)
  ret void
}
define void @store_half_rtp(float %v, half* %out) {
  call void @_Z15vstore_half_rtpfmPDh(float %v, i64 0, half* %out)
  ret void
}
define void @store_half_rtn(float %v, half* %out) {
  call void @_Z15vstore_half_rtnfmPDh(float %v, i64 0, half* %out)
  ret void
}
define void @load_burst8(<8 x i16>* %out, i16 addrspace(1)* %in) {
  %r = call <8 x i16> @_Z11vload_burstmPU3AS1Kt(i64 0, i16 addrspace(1)* %in)
  store <8 x i16> %r, <8 x i16>* %out
  ret void
}
define void @load_burst3(<3 x i8>* %out, i8 addrspace(1)* %in) {
  %r = call <3 x i8> @_Z11vload_burstmPU3AS1Kh(i64 0, i8 addrspace(1)* %in)
  store <3 x i8> %r, <3 x i8>* %out
  ret void
}
define void @store_burst8(<8 x i8>* %in, i8 addrspace(1)* %out) {
  %v = load <8 x i8>, <8 x i8>* %in
  call void @_Z12vstore_burstDv8_hmPU3AS1h(<8 x i8> %v, i64 0, i8 addrspace(1)* %out)
  ret void
}
define void @store_burst3(<3 x i8>* %in, i8 addrspace(1)* %out) {
  %v = load <3 x i8>, <3 x i8>* %in
  call void @_Z12vstore_burstDv3_hmPU3AS1h(<3 x i8> %v, i64 0, i8 addrspace(1)* %out)
  ret void
}

!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)";

bool Contains(const std::string &text, const char *part)
{
	return text.find(part) != std::string::npos;
}

TEST_F(VectorMemoryBuiltinsTest, AccessShapes)
{
	// This test reads the written IR as text and never runs it, so it covers the choice of access,
	// which the execution tests cannot see from the values alone.
	ParseAndWriteBuiltins(kVectorMemoryModule);
	ExpectValid();
	// Each row names one text the body must contain and one it must not. The burst rows follow
	// from size: eight shorts are 16 bytes and load as four i32, eight bytes store as two i32, but
	// three bytes fill no whole word and stay <3 x i8>.
	const struct
	{
		const char *function;
		const char *present;
		const char *absent;
	} rows[] = {
		/* A whole vector in one load, aligned like one element. */
		{"_Z6vload4mPKf", "load <4 x float>, <4 x float>* %", "load float"},
		/* Three elements are loaded one by one. */
		{"_Z6vload3mPKf", "load float, float* %", "to <3 x float>*"},
		{"_Z10vload_halfmPKDh", "load half, half* %", "load <"},
		{"_Z7vstore3Dv3_fmPf", "store float", "store <3 x float>"},
		{"_Z15vstore_half_rtefmPDh", "@\"_Z16::ZUL:packToHalffjbj\"(float %", "fcmp olt float %"},
		{"_Z11vload_burstmPU3AS1Kt", "load <4 x i32>, <4 x i32> addrspace(1)* %", "load i16"},
		{"_Z11vload_burstmPU3AS1Kh", "load <3 x i8>, <3 x i8> addrspace(1)* %", "i32"},
		{"_Z12vstore_burstDv3_hmPU3AS1h", "store <3 x i8> %", "i32"},
		{"_Z12vstore_burstDv8_hmPU3AS1h", "store <2 x i32>", "store i8"},
	};
	for (const auto &row : rows)
	{
		const std::string body = Body(row.function);
		EXPECT_TRUE(Contains(body, row.present)) << row.function << " lacks " << row.present << ":\n" << body;
		EXPECT_FALSE(Contains(body, row.absent)) << row.function << " has " << row.absent << ":\n" << body;
	}
	// The alignment must be that of one element even where the access is wider. The burst load of
	// shorts reads i32 words yet may promise only 2 bytes, because its pointer is only known to be
	// aligned for a short.
	EXPECT_TRUE(Contains(Body("_Z6vload4mPKf"), "align 4"));
	EXPECT_TRUE(Contains(Body("_Z11vload_burstmPU3AS1Kt"), "align 2"));
	EXPECT_TRUE(Contains(Body("_Z12vstore_burstDv3_hmPU3AS1h"), "align 1"));
	llvm::Function *pack = module->getFunction("_Z16::ZUL:packToHalffjbj");
	ASSERT_NE(pack, nullptr);
	// The definition in the module text carries no attributes, so this one must have been added
	// after parsing.
	EXPECT_TRUE(pack->hasFnAttribute(llvm::Attribute::ReadNone));
}

/* A conversion declared by the store itself has the specified shape. */
TEST_F(VectorMemoryBuiltinsTest, ConversionDeclaration)
{
	// This text does not mention the conversion at all, so the function found below can only come
	// from writing the store's body.
	ParseAndWriteBuiltins("declare void @_Z15vstore_half_rtnfmPU3AS1Dh(float, i64, half addrspace(1)*)\n"
	                      "define void @k(float %v, half addrspace(1)* %p) {\n"
	                      "  call void @_Z15vstore_half_rtnfmPU3AS1Dh(float %v, i64 3, half addrspace(1)* %p)\n"
	                      "  ret void\n}\n"
	                      "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n");
	ExpectValid();
	llvm::Function *pack = module->getFunction("_Z16::ZUL:packToHalffjbj");
	ASSERT_NE(pack, nullptr);
	// With no definition supplied, the conversion must remain a declaration, with the attribute
	// and types checked here: it returns half and takes four arguments, the third being an i1.
	EXPECT_TRUE(pack->isDeclaration());
	EXPECT_TRUE(pack->doesNotAccessMemory());
	llvm::Type *halfType = llvm::Type::getHalfTy(module->getContext());
	EXPECT_EQ(pack->getReturnType(), halfType);
	ASSERT_EQ(pack->arg_size(), 4u);
	EXPECT_TRUE(pack->getArg(2)->getType()->isIntegerTy(1));
	/* The directed mode passes flag 1 with format 9. */
	EXPECT_TRUE(Contains(Body("_Z15vstore_half_rtnfmPU3AS1Dh"), "(float %")) << Body("_Z15vstore_half_rtnfmPU3AS1Dh");
	// The call must end in format 9, a false flag and mode 1, the mode that HostPackToHalf treats
	// as truncation. Rounding towards negative infinity is therefore not asked of the conversion
	// itself.
	EXPECT_TRUE(Contains(Body("_Z15vstore_half_rtnfmPU3AS1Dh"), ", i32 9, i1 false, i32 1)"));
}

/* The names the library's own OpenCL C front end gives these calls all
 * find their bodies. */
TEST_F(VectorMemoryBuiltinsTest, RoadVectorMemoryFromOpenCLSource)
{
	// vload4 is called on global, local and private pointers, which makes three different
	// functions from one name. The other calls use a global pointer each.
	const std::string source = "__kernel void k(__global float *f, __global half *h, __global uchar *c, uint i) {\n"
							   "  __local float l[16];\n"
							   "  float p[8];\n"
							   "  float4 a = vload4(i, f) + vload4(0, l) + vload4(1, p);\n"
							   "  float3 b = vload3(i, f) + vloada_half3(i, h) + vload_half3(i, h);\n"
							   "  vstore4(a, i + 1, f);\n"
							   "  vstore3(b, i + 2, f);\n"
							   "  vstore_half_rtn(b.x, i, h);\n"
							   "  vstorea_half3_rtp(b, i, h);\n"
							   "  vstore_half4(a, i, h);\n"
							   "  vstore8(vload8(0, c), 1, c);\n"
							   "}\n";
	for (const char *version : {"-cl-std=CL1.2", "-cl-std=CL2.0"})
	{
		SCOPED_TRACE(version);
		OCLCompileRequest request = {};
		OCLProgram program = {};
		OCLBuildOptions options;
		request.options = version;
		// The request holds a bare pointer into source, which therefore has to outlive the
		// compile.
		request.input = source.c_str();
		request.inputSize = static_cast<uint32_t>(source.size());
		request.program = &program;
		ParseBuildOptions(request, options);
		int result = -1;
		// The context is declared before the module that lives in it, so the module is destroyed
		// first.
		llvm::LLVMContext sourceContext;
		std::unique_ptr<llvm::Module> compiled =
			CompileOpenCLSource(request, options, sourceContext, &program, &result);
		// The log is copied before it is freed, and a null log becomes an empty string. The copy
		// is made before the assertion so that a failed compile can still report it.
		const std::string log = program.log != nullptr ? program.log : "";
		free(program.log);
		ASSERT_TRUE(compiled) << log;
		// The compiled module belongs to sourceContext, so it is handed over as printed IR and
		// parsed again rather than moved into the fixture.
		ParseAndWriteBuiltins(PrintIR(*compiled));
		ExpectValid();
		size_t written = 0;
		for (llvm::Function &function : *module)
		{
			const llvm::StringRef name = function.getName();
			// Matching on these two words leaves out the kernel k and the packToHalf conversion,
			// which may stay without a body.
			if (name.contains("vload") || name.contains("vstore"))
			{
				EXPECT_FALSE(function.isDeclaration()) << name.str() << " has no body";
				++written;
			}
		}
		/* One function for each distinct name and pointer type. */
		EXPECT_EQ(written, 13u) << PrintIR(*module);
	}
}

// Runs the wrappers of kVectorMemoryModule as host code. The module's own packToHalf calls
// host_pack, so that symbol is bound before compiling.
class VectorMemoryExecution : public VectorMemoryBuiltinsTest
{
  protected:
	void SetUp() override
	{
		ParseAndWriteBuiltins(kVectorMemoryModule);
		Bind("host_pack", &HostPackToHalfEntry);
		ASSERT_TRUE(Compile());
	}

	static uint16_t HostPackToHalfEntry(float value, uint32_t mode) { return HostPackToHalf(value, mode); }

	// Stores one value through the named wrapper and returns the bits written. The 0xDEAD start
	// value shows up in the comparison if the store writes nothing. A missing entry is reported
	// with ADD_FAILURE because the ASSERT macros return without a value and cannot be used in a
	// function that returns one.
	uint16_t StoreHalf(const char *entry, float value)
	{
		auto *store = Lookup<void(float, uint16_t *)>(entry);
		uint16_t out = 0xDEAD;
		if (store == nullptr)
		{
			ADD_FAILURE() << entry << " is missing";
			return out;
		}
		store(value, &out);
		return out;
	}
};

TEST_F(VectorMemoryExecution, LoadAndStoreLayouts)
{
	using Entry = void(void *, void *, int64_t);
	// All entries share one signature, but the order of the pointers differs: loads take the
	// destination first, stores take the source first. Each element holds its index plus 0.5, so a
	// loaded value tells which slot it came from.
	float floats[16];
	for (int i = 0; i < 16; ++i)
	{
		floats[i] = static_cast<float>(i) + 0.5f;
	}
	float four[4] = {};
	// Index 2 counts whole vectors, so the load starts at element 2 * 4 = 8.
	Lookup<Entry>("load4")(four, floats, 2);
	EXPECT_EQ(std::vector<float>(four, four + 4), (std::vector<float>{8.5f, 9.5f, 10.5f, 11.5f}));
	// LLVM lays out a <3 x float> in the space of four floats, hence the fourth slot; only the
	// first three are compared. The step in memory is still three, so index 2 starts at element 6.
	float three[4] = {0, 0, 0, -1};
	Lookup<Entry>("load3")(three, floats, 2);
	EXPECT_EQ(std::vector<float>(three, three + 3), (std::vector<float>{6.5f, 7.5f, 8.5f}));
	int32_t ints[6] = {10, 11, 12, 13, 14, 15};
	int32_t two[2] = {};
	Lookup<Entry>("load2")(two, ints, 1);
	EXPECT_EQ(two[0], 12);
	EXPECT_EQ(two[1], 13);

	/* Halves: unaligned three steps by three, aligned by four. */
	uint16_t halves[12];
	for (int i = 0; i < 12; ++i)
	{
		// Element i holds i + 1. At index 1 the unaligned load therefore starts at element 3 and
		// gives 4, 5, 6, while the aligned one starts at element 4 and gives 5, 6, 7.
		halves[i] = HostHalf(static_cast<float>(i + 1), Rounding::NearestEven);
	}
	Lookup<Entry>("load_half3")(three, halves, 1);
	EXPECT_EQ(std::vector<float>(three, three + 3), (std::vector<float>{4, 5, 6}));
	Lookup<Entry>("loada_half3")(three, halves, 1);
	EXPECT_EQ(std::vector<float>(three, three + 3), (std::vector<float>{5, 6, 7}));
	float one = 0;
	Lookup<Entry>("load_half")(&one, halves, 7);
	EXPECT_EQ(one, 8.0f);

	// The store at index 2 covers elements 6 to 8. The check also takes in elements 5 and 9, which
	// must still be 0; the 99 in the source's fourth slot would appear in element 9 if four were
	// written.
	float source[4] = {1.25f, -2.5f, 3.75f, 99};
	float target[12] = {};
	Lookup<Entry>("store3")(source, target, 2);
	EXPECT_EQ(std::vector<float>(target + 5, target + 10), (std::vector<float>{0, 1.25f, -2.5f, 3.75f, 0}));
	int16_t shorts[4] = {-1, 2, -3, 4};
	int16_t shortTarget[8] = {};
	Lookup<Entry>("store4")(shorts, shortTarget, 1);
	EXPECT_EQ(std::vector<int16_t>(shortTarget, shortTarget + 8), (std::vector<int16_t>{0, 0, 0, 0, -1, 2, -3, 4}));
	uint16_t halfTarget[8];
	// The fill marks slots that must not be written. Index 1 of the aligned form covers slots 4 to
	// 6, so 3 and 7 keep 0xAAAA. Rounding upwards takes 1.0001 to the next half, 0x3C01, but
	// -1.0001 to -1, 0xBC00.
	std::fill(std::begin(halfTarget), std::end(halfTarget), 0xAAAA);
	float halfSource[4] = {1.0f, 1.0001f, -1.0001f, 0};
	Lookup<Entry>("storea_half3_rtp")(halfSource, halfTarget, 1);
	EXPECT_EQ(std::vector<uint16_t>(halfTarget + 3, halfTarget + 8),
	          (std::vector<uint16_t>{0xAAAA, 0x3C00, 0x3C01, 0xBC00, 0xAAAA}));
}

/* The cases the rounding rules single out, as stored bits. */
TEST_F(VectorMemoryExecution, HalfStoreBoundaries)
{
	// Near the bottom of the range it helps to count in units of 2^-24, with 1024 units making the
	// smallest normal half. 6e-8 is about 1.007 units and stores 1; 1e-6 is about 16.8 and is
	// flushed to 0. -6.102e-5 is about 1023.75 units, rounds to 1024 and stores 0x8400, while
	// -6.1e-5 is about 1023.41, rounds to the denormal 1023 and stores -0.
	const struct
	{
		const char *entry;
		float value;
		// A directed mode can change the outcome for the same value: 6.1e-5 rounded upwards
		// reaches 1024 units and stores 0x0400. 1e-7 rounds up to only 2 units, a denormal, and so
		// stores 0.
		uint16_t bits;
	} rows[] = {
		{"store_half_rte", 1e-9f, 0x0000},
		{"store_half_rte", 6e-8f, 0x0001},
		{"store_half_rte", 1e-6f, 0x0000},
		{"store_half_rte", -6.102e-5f, 0x8400},
		{"store_half_rte", -6.1e-5f, 0x8000},
		{"store_half", -6.102e-5f, 0x8400},
		{"store_half_rtp", 70000.0f, 0x7C00},
		/* The conversion turns every overflow into infinity. */
		{"store_half_rtz", 70000.0f, 0x7C00},
		{"store_half_rtp", 1e-7f, 0x0000},
		{"store_half_rtp", 6.1e-5f, 0x0400},
		{"store_half_rtn", -1e-7f, 0x8000},
		{"store_half_rtn", -6.1e-5f, 0x8400},
		{"store_half_rtn", -1.0001f, 0xBC01},
		{"store_half_rtp", 1.0001f, 0x3C01},
		{"store_half_rtz", 1.0001f, 0x3C00},
		{"store_half_rtn", 1.0001f, 0x3C00},
		{"store_half_rtp", -1.0001f, 0xBC00},
		{"store_half_rte", 65520.0f, 0x7C00},
		{"store_half_rte", 65504.0f, 0x7BFF},
	};
	for (const auto &row : rows)
	{
		EXPECT_EQ(StoreHalf(row.entry, row.value), row.bits) << row.entry << "(" << row.value << ")";
	}
}

/* Normal-range values round exactly in every mode; below the smallest
 * normal half the store gives a signed zero, the smallest denormal or the
 * smallest normal value only (denormal results are flushed, even against
 * a directed rounding). */
TEST_F(VectorMemoryExecution, HalfStoreRoundingOverSamples)
{
	// A fixed seed repeats the samples from run to run. The standard leaves the distributions'
	// algorithms to the library, so another toolchain may draw other values.
	std::mt19937 random(20261218);
	// With a mantissa from 1 to 2 the magnitudes run from 2^-30, far below half the smallest
	// denormal, up to about 2^18, well past the largest half, so each branch of the loop can be
	// reached.
	std::uniform_int_distribution<int> exponent(-30, 17);
	std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
	const struct
	{
		const char *entry;
		Rounding rounding;
	} modes[] = {{"store_half_rte", Rounding::NearestEven},
	             {"store_half_rtz", Rounding::TowardZero},
	             {"store_half_rtp", Rounding::TowardPositive},
	             {"store_half_rtn", Rounding::TowardNegative}};
	const float smallestNormal = std::ldexp(1.0f, -14);
	for (int sample = 0; sample < 400; ++sample)
	{
		float value = std::ldexp(mantissa(random), exponent(random));
		// Odd samples are negated, so the two signs alternate and both directed modes meet values
		// they round away from zero.
		value = (sample & 1) != 0 ? -value : value;
		for (const auto &mode : modes)
		{
			const uint16_t stored = StoreHalf(mode.entry, value);
			const float magnitude = std::fabs(value);
			// Up to 65504 no mode can overflow, so HostHalf is used as the reference without its
			// overflow flag.
			if (magnitude >= smallestNormal && magnitude <= 65504.0f)
			{
				EXPECT_EQ(stored, HostHalf(value, mode.rounding)) << mode.entry << "(" << value << ")";
				continue;
			}
			if (magnitude > 65504.0f)
			{
				EXPECT_EQ(stored & 0x7FFF, 0x7C00) << mode.entry << "(" << value << ")";
				continue;
			}
			const uint16_t unsignedBits = stored & 0x7FFF;
			EXPECT_TRUE(unsignedBits == 0 || unsignedBits == 1 || unsignedBits == 0x400)
				<< mode.entry << "(" << value << ") gave " << stored;
			// The sign must survive even when the magnitude is flushed: a small negative value has
			// to store 0x8000, not 0.
			EXPECT_EQ(stored & 0x8000, value < 0 ? 0x8000 : 0) << mode.entry << "(" << value << ")";
		}
	}
}

TEST_F(VectorMemoryExecution, BurstFormsPackWords)
{
	using Entry = void(void *, void *);
	// All sixteen bytes differ, so halves or bytes exchanged while unpacking the words would show
	// in the comparison.
	const uint16_t shorts[8] = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10};
	uint16_t loaded[8] = {};
	Lookup<Entry>("load_burst8")(loaded, const_cast<uint16_t *>(shorts));
	EXPECT_EQ(std::vector<uint16_t>(loaded, loaded + 8), std::vector<uint16_t>(shorts, shorts + 8));
	const uint8_t bytes[4] = {0xA1, 0xB2, 0xC3, 0xD4};
	uint8_t three[4] = {};
	Lookup<Entry>("load_burst3")(three, const_cast<uint8_t *>(bytes));
	EXPECT_EQ(std::vector<uint8_t>(three, three + 3), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));

	// The upper four bytes have their top bit set, so a sign extension while packing them into
	// words could spoil their neighbours and be noticed.
	const uint8_t eight[8] = {1, 2, 3, 4, 0xF5, 0xE6, 0xD7, 0xC8};
	uint8_t stored[9];
	// The ninth byte guards the end: an eight-byte store must leave it at 0x55.
	std::fill(std::begin(stored), std::end(stored), 0x55);
	Lookup<Entry>("store_burst8")(const_cast<uint8_t *>(eight), stored);
	EXPECT_EQ(std::vector<uint8_t>(stored, stored + 9),
	          (std::vector<uint8_t>{1, 2, 3, 4, 0xF5, 0xE6, 0xD7, 0xC8, 0x55}));
	// Refilling clears the previous result. The three-byte store must leave the fourth byte at
	// 0x55, which a store of a whole word would overwrite.
	std::fill(std::begin(stored), std::end(stored), 0x55);
	Lookup<Entry>("store_burst3")(const_cast<uint8_t *>(bytes), stored);
	EXPECT_EQ(std::vector<uint8_t>(stored, stored + 4), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0x55}));
}

} // namespace
