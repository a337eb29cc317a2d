/*
 * Expressions from GLSL source to LLVM IR, one table per family: each case
 * is a vertex shader's declarations and main body, with the instruction
 * patterns glsl_main must show in order and the ones it must not show.
 */
#include <gtest/gtest.h>

#include "glsl/irgen/image_formats.h"
#include "glsl/irgen/tests/expression_fixture.h"
#include "glsl/parse/parse_context.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "qlu.h"

namespace
{

// One row of a table: a shader's text and what its printed glsl_main must and must not hold.
// RunCases compiles each row as a shader of its own, so rows share no declarations and their order
// does not matter.
struct ExpressionCase
{
	const char *name;
	const char *declarations;
	const char *body;
	// Matched in order, each search starting where the previous match ended, so a text listed
	// twice must occur twice. LLVM numbers unnamed values in printing order: the unnamed entry
	// block is %0, the first unnamed load is %1, and named results such as %fadd take no number.
	// One more unnamed instruction therefore shifts the numbers of all that follow it.
	std::vector<std::string> patterns;
	// Searched for over the whole function, wherever the patterns matched. The default lets a row
	// end after its patterns.
	std::vector<std::string> absent = {};
};

/* Vertex outputs cannot be booleans; a buffer's members can. */
#define kBoolOutputs "\nlayout(std430, binding = 1) buffer O { bool r; bool s; bool t; bool n; };"

// The #version directive has to come before any declaration, so it is put in front here and the
// rows leave it out. Version 430 is desktop GLSL, where floats need no default precision; rows
// state one only when the precision is what they test.
std::string Shader(const char *declarations, const char *body)
{
	return std::string("#version 430\n") + declarations + "\nvoid main() {\n" + body + "\n}\n";
}

// The checks are EXPECTs, not ASSERTs, so a row that fails does not keep the later ones from
// running.
void RunCases(const std::vector<ExpressionCase> &cases)
{
	for (const ExpressionCase &c : cases)
	{
		// Adds the row's name to failures inside TranslateMain too, such as a front-end error or a
		// module the LLVM verifier rejects.
		SCOPED_TRACE(c.name);
		const std::string source = Shader(c.declarations, c.body);
		const ExpressionRun run = TranslateMain(source);
		EXPECT_FALSE(run.failed) << run.messages << run.module;
		// The failed flag is set from the translator alone and starts out false, so errors
		// reported elsewhere in the compile have to be looked for in the messages.
		EXPECT_EQ(run.messages.find("ERROR"), std::string::npos) << run.messages;
		// Comparing the result with an empty text makes a failure print the first pattern that was
		// not found.
		EXPECT_EQ(FirstMissingPattern(run.function, c.patterns), "") << source << "\n" << run.function;
		for (const std::string &absent : c.absent)
		{
			// Looks at glsl_main only: a declaration elsewhere in the module does not count as a
			// match.
			EXPECT_EQ(run.function.find(absent), std::string::npos) << absent << "\n" << run.function;
		}
	}
}

// Precision shows in two ways. Mediump float results carry !mediumPrecision metadata and stay
// float, while mediump integer division really narrows: both operands are truncated to i16,
// divided, and the quotient is sign-extended back. Remainder is not narrowed, which is why its row
// forbids i16.
TEST(ExpressionVisitor, ArithmeticAndBitwiseOperatorsByTypeAndPrecision)
{
	// Negating a mediump uint must give a value that fits 16 bits: for u = 1, 0 - 1 is 4294967295
	// in 32 bits, the truncation leaves 65535, and zext keeps that. Matrix operators become calls
	// whose mangled names hold the operand types; the number after _Z counts the characters of the
	// name, so fmul has 4 and the low-precision l:fmul has 6.
	RunCases({
		{"highp float add",
	     "uniform highp float a, b; out highp float r;",
	     "r = a + b;",
	     {"%fadd = fadd", "float %1, %2"},
	     {"mediumPrecision"}},
		{"mediump float multiply is marked",
	     "uniform mediump float a, b; out mediump float r;",
	     "r = a * b;",
	     {"%fmul = fmul", "!mediumPrecision"}},
		{"mediump int divide is done in 16 bits",
	     "uniform mediump int a, b; out mediump int r;",
	     "r = a / b;",
	     {"%3 = trunc i32 %1 to i16", "%4 = trunc i32 %2 to i16", "sdiv i16 %3, %4", "sext i16"}},
		{"highp int divide", "uniform highp int a, b; out highp int r;", "r = a / b;", {"sdiv i32 %1, %2"}, {"i16"}},
		{"mediump int remainder stays 32-bit",
	     "uniform mediump int a, b; out mediump int r;",
	     "r = a % b;",
	     {"srem i32 %1, %2"},
	     {"i16"}},
		{"uint divide and remainder",
	     "uniform uint a, b; out uint r;",
	     "r = a / b; r = a % b;",
	     {"udiv i32", "urem i32"}},
		{"shift right follows signedness",
	     "uniform uint u; uniform int i; out uint r; out int s;",
	     "r = u >> 2u; s = i >> 2;",
	     {"lshr i32", "ashr i32"}},
		{"bitwise operators",
	     "uniform uint a, b; out uint r;",
	     "r = (a & b) | (a ^ b) << 1u; r = ~a;",
	     {"and i32", "xor i32", "shl i32", "or i32", "xor i32 %", ", -1"}},
		{"vector times scalar splats the scalar",
	     "uniform vec3 v; uniform float s; out vec3 r;",
	     "r = v * s;",
	     {"insertelement <1 x float> undef, float", "shufflevector <1 x float>", "fmul", "<3 x float>"}},
		{"negation of mediump uint wraps at 16 bits",
	     "uniform mediump uint u; out mediump uint r;",
	     "r = -u;",
	     {"sub i32 0, %1", "trunc i32", "to i16", "zext i16"}},
		{"negation of mediump int and of float",
	     "uniform mediump int i; uniform float f; out mediump int r; out float s;",
	     "r = -i; s = -f;",
	     {"sub i32 0, %1", "fsub", "float 0.000000e+00"},
	     {"i16"}},
		{"a matrix is negated as the zero matrix less it, incremented by a matrix of ones",
	     "uniform highp mat2 a; out highp mat2 r, s;",
	     "r = -a; mat2 m = a; m++; s = m;",
	     {"tail call %m2x2 @_Z4fsub4m2x24m2x2(%m2x2 zeroinitializer, %m2x2 %", "@_Z4fadd4m2x24m2x2(%m2x2 %",
	      "float 1.000000e+00, float 1.000000e+00"}},
		{"matrix product calls the expansion's function",
	     "uniform highp mat2 a, b; uniform highp mat3 m; uniform highp vec3 c; out highp mat2 r; out highp vec3 s;",
	     "r = a * b; s = m * c;",
	     {"tail call %m2x2 @_Z4fmul4m2x24m2x2(%m2x2 %1, %m2x2 %2)", "tail call", "@_Z4fmul4m3x3Dv3_f(%m3x3 %4"}},
		{"mediump matrix product is the low-precision name",
	     "uniform mediump mat2 a, b; out mediump mat2 r;",
	     "r = a * b;",
	     {"tail call %m2x2 @\"_Z6l:fmul4m2x24m2x2\""}},
		{"constants fold into the operands",
	     "const float k = 2.0; uniform float a; out float r;",
	     "r = k * a + 1.5;",
	     {"fmul", "float 2.000000e+00, %1", "fadd", "float %fmul, 1.500000e+00"}},
	});
}

// A post-increment is held back until the statement's own reads are done. With a = 5, x++ + x
// reads %1 twice and gives 10, and only then does x become 6.
TEST(ExpressionVisitor, IncrementsAndCompoundAssignments)
{
	// In the index row the add is printed before the element's address, yet the address uses %1,
	// the old index: for k = 2 it reads a[2] and s gets 3. Uniform array elements are wrapped in a
	// struct, hence the trailing zero index in getelementptr.
	RunCases({
		{"post-increment reads the old value and stores once the statement ends",
	     "uniform int a; out int r;",
	     "int x = a; r = x++ + x; r = x;",
	     {"%2 = add i32 %1, %1", "store i32 %2", "%3 = add i32 %1, 1", "store i32 %3"}},
		{"an index with a post-increment reads at the old index",
	     "uniform float a[4]; uniform int k; out float r; out int s;",
	     "int i = k; r = a[i++]; s = i;",
	     {"%2 = add i32 %1, 1", "getelementptr [4 x { float }]", "i32 0, i32 %1, i32 0", "store float",
	      "store i32 %2"}},
		{"pre-decrement of a float",
	     "uniform float a; out float r;",
	     "float x = a; r = --x;",
	     {"fadd", "float %1, -1.000000e+00", "store float %fadd"}},
		{"compound assignment into a buffer member",
	     "layout(std430, binding = 0) buffer B { int n; vec4 v; } b;",
	     "b.n += 3; b.v *= 2.0;",
	     {"load i32", "add i32", "store i32", "load <4 x float>", "fmul", "store <4 x float>"}},
	});
}

// Indices count LLVM fields, padding included. In the padded block, std140 puts b at byte 16; the
// float takes 4 bytes and three 4-byte %pd fields fill the gap, so b is field 4 and u.b[2] is
// reached by 0, 4, 2, 0. Successive swizzles stay separate shuffles: v.wzyx.yx takes lanes 3, 2,
// 1, 0 and then lanes 1, 0 of that, giving z and w.
TEST(ExpressionVisitor, SwizzlesAndAccessChains)
{
	// Nested arrays share one flat array, so a[i][j] of a [2][3] is element i * 3 + j: a[1][2] is
	// 5 of 6. The last subscript is loaded first, so %1 is j and %2 is i. A row-major matrix has
	// no column in memory to point at, so it is loaded, transposed and stored to a local before
	// the column is read; a column-major one must not be loaded whole. A buffer array needs
	// SelectBuffer only when its index is not constant.
	RunCases({
		{"one component is one extractelement",
	     "uniform vec4 v; out float r;",
	     "r = v.y;",
	     {"extractelement <4 x float> %1, i32 1"},
	     {"shufflevector"}},
		{"the identity swizzle is the vector itself",
	     "uniform vec4 v; out vec4 r;",
	     "r = v.xyzw;",
	     {"store <4 x float> %1"},
	     {"shufflevector"}},
		{"a scalar swizzle widens first",
	     "uniform float f; out vec2 r;",
	     "r = f.xx;",
	     {"insertelement <1 x float> undef, float %1, i32 0", "shufflevector <1 x float>",
	      "<2 x i32> zeroinitializer"}},
		{"one component of a scalar reads the scalar's lane; the shuffle goes",
	     "uniform float f; out float r;",
	     "r = f.x;",
	     {"insertelement <1 x float> undef, float %1, i32 0", "extractelement <1 x float> %2, i32 0"},
	     {"shufflevector"}},
		{"a swizzle of a swizzle",
	     "uniform vec4 v; out vec2 r;",
	     "r = v.wzyx.yx;",
	     {"<4 x i32> <i32 3, i32 2, i32 1, i32 0>", "<2 x i32> <i32 1, i32 0>"}},
		{"struct member array element component",
	     "struct S { float f; vec3 v[2]; }; uniform S s; uniform int i; out float r;",
	     "r = s.v[i].y + s.f;",
	     {"getelementptr [2 x { <3 x float>, %pd }]", "i32 0, i32 %1, i32 0", "extractelement <3 x float>",
	      "i32 0, i32 1)"}},
		{"named uniform block member with padding",
	     "layout(std140) uniform U { float a; vec2 b[3]; } u; out float r;",
	     "r = u.b[2].y;",
	     {"getelementptr", "i32 0, i32 4, i32 2, i32 0)", "extractelement <2 x float> %1, i32 1"}},
		{"matrix column and element of a local",
	     "uniform mat3 m; uniform int i; out float r;",
	     "mat3 l = m; r = l[1][i];",
	     {"getelementptr %m3x3, %m3x3* %", "i32 0, i32 0, i32 1, i32 0", "bitcast <3 x float>* %4 to [3 x float]*",
	      "getelementptr [3 x float], [3 x float]* %5, i32 0, i32 %3"}},
		{"row-major matrix column reads a converted copy",
	     "layout(std140) uniform U { layout(row_major) mat3 m; mat3 n; } u; out vec3 r;",
	     "r = u.m[1] + u.n[2];",
	     {"alloca %m3x3", "load %m3x3", "tail call %m3x3 @_Z9transpose", "store %m3x3", "i32 0, i32 0, i32 1, i32 0",
	      "load <3 x float>, <3 x float> addrspace(10)* getelementptr", "i32 0, i32 1, i32 0, i32 2, i32 0)"}},
		{"a column-major block matrix is indexed in place",
	     "layout(std140) uniform U { mat3 n; } u; out vec3 r;",
	     "r = u.n[2];",
	     {"i32 0, i32 0, i32 2, i32 0)"},
	     {"load %m3x3", "call"}},
		{"arrays of arrays are indexed flat",
	     "uniform float a[2][3]; uniform int i, j; out float r;",
	     "r = a[i][j];",
	     {"mul i32 %2, 3", "add i32 %3, %1", "getelementptr [6 x { float }]", "i32 0, i32 %4, i32 0"}},
		{"a parenthesised access, then indexed and swizzled",
	     "struct S { float f; vec4 v[2]; }; uniform S s; uniform int i; out float r; out vec2 t;",
	     "r = (s.v)[i].w; t = (s.v[1]).yx;",
	     {"getelementptr", "i32 0, i32 %", ", i32 0", "extractelement <4 x float> %", ", i32 3", "load <4 x float>",
	      "shufflevector <4 x float> %", "<2 x i32> <i32 1, i32 0>"}},
		{"an index that is itself an access",
	     "uniform float a[4]; uniform int b[4]; uniform int i; out float r;",
	     "r = a[b[i]];",
	     {"getelementptr [4 x { i32 }]", "i32 0, i32 %1, i32 0", "%3 = load i32", "getelementptr [4 x { float }]",
	      "i32 0, i32 %3, i32 0"}},
		{"buffer block array element by constant",
	     "layout(std430, binding = 0) buffer B { float x; } bs[3]; out float r;",
	     "r = bs[2].x + bs[0].x;",
	     {".0002", "getelementptr"},
	     {"SelectBuffer"}},
		{"buffer block array element by a dynamic index",
	     "layout(std430, binding = 0) buffer B { float x; } bs[3]; uniform int i; out float r;",
	     "r = bs[i].x;",
	     {"call <{ float }> addrspace(1)* @\"ZUL::SelectBuffer.bs\"(i32 %1, ", ".0001, ", ".0002)"}},
		{"uniform block array element by a dynamic index consumes the member step",
	     "struct S { float p; vec2 q; }; layout(std140) uniform U { S a; } us[2]; uniform int i; out vec2 r;",
	     "r = us[i].a.q;",
	     {"call <{ float, %pd, <2 x float> }> @\"_Z24ZUL::ConstantBufferIndex.us\"", "getelementptr inbounds",
	      "i32 0, i32 0), i32 %1)", "extractvalue <{ float, %pd, <2 x float> }> %2, 2"}},
	});
}

// What a store leaves alone matters as much as what it writes. Assigning b.v.y must not load the
// vector and store all of it back, since that could undo another invocation's write to a
// neighbouring component; hence the ban on storing <4 x float>.
TEST(ExpressionVisitor, StoresToLValues)
{
	// In v.zx = w, lane 0 of w goes to lane 2 of v and lane 1 to lane 0. The absent text for a
	// local's load names a plain float*, so loads through addrspace pointers, such as those of
	// uniforms, do not trip it. Locals in straight-line code end up without an alloca, but the
	// local struct keeps one.
	RunCases({
		{"a swizzled write replaces the selected components",
	     "uniform vec2 w; out vec4 r;",
	     "vec4 v = vec4(0.0); v.zx = w; r = v;",
	     {"extractelement <2 x float>", "i64 0", "i32 2", "i64 1", "i32 0"}},
		{"a buffer component write touches that word only",
	     "layout(std430, binding = 0) buffer B { vec4 v; } b; uniform float x; uniform int i;",
	     "b.v.y = x; b.v[i] = x;",
	     {"store float %3, float addrspace(1)* getelementptr inbounds ([4 x float]", "i32 0, i32 1)",
	      "getelementptr [4 x float]", "i32 0, i32 %4", "store float %6, float addrspace(1)* %5"},
	     {"store <4 x float>"}},
		{"block booleans read as all ones per true component; a plain uniform bool as stored",
	     "layout(std140) uniform U { bvec3 v; bool w; } u; uniform bool p; out ivec3 r;",
	     "r = u.v.x ? ivec3(1) : ivec3(0); r.y = (u.w && p) ? 1 : 0;",
	     {"load <3 x i32>", "icmp ne <3 x i32> %1, zeroinitializer", "sext <3 x i1>", "%11 = load i32",
	      "and i32 %11, %12"},
	     {"sext i1 "}},
		{"coherent buffer memory is read and written volatile",
	     "layout(std430, binding = 0) coherent buffer B { float x; } b; out float r;",
	     "r = b.x; b.x = r;",
	     {"load volatile float", "store volatile float"}},
		{"a local written in one block needs no memory",
	     "uniform float a; out float r;",
	     "float x = 1.0; x = x + a; r = x;",
	     {"fadd", "store float %fadd"},
	     {"alloca", "load float, float* "}},
		{"chained assignment stores the same value twice",
	     "uniform float a; out float r, s;",
	     "r = s = a;",
	     {"store float %1, float addrspace(13)* @", "store float"}},
		{"a struct member of a local struct",
	     "struct S { float f; int n; }; uniform float a; out float r;",
	     "S s; s.f = a; r = s.f;",
	     {"alloca <{ float, i32 }>", "getelementptr", "store float %", "load float"}},
	});
}

// Booleans are held as i32, so an i1 result is turned into 1 or 0 by a select before it is stored.
// Aggregate equality starts from true and ands the lanes or members, inequality starts from false
// and ors them. The predicates differ for NaN: oeq is false and une is true, so a NaN lane makes
// == false and != true.
TEST(ExpressionVisitor, ComparisonsLogicalOperatorsAndSelection)
{
	// Operands without side effects are both evaluated and joined without a branch; a side effect
	// forces a branch, and the phi supplies the known result on the skipped path. For r = a || x++
	// > 0 with i = 1: if a is false, 1 > 0 holds, x becomes 2 and s is true; if a is true, the
	// block with the add is skipped, x stays 1 and s is false.
	RunCases({
		{"scalar comparisons by type",
	     "uniform float f, g; uniform int i, j; uniform uint u, v;" kBoolOutputs,
	     "r = f < g; s = i >= j; t = u > v;",
	     {"fcmp arcp olt float", "select i1 %", ", i32 1, i32 0", "icmp sge i32", "icmp ugt i32"}},
		{"a mediump comparison is marked and keeps only the reciprocal flag",
	     "uniform mediump float f, g;" kBoolOutputs,
	     "r = f <= g;",
	     {"fcmp arcp ole float %", "!mediumPrecision"}},
		{"vector inequality is the or of each lane",
	     "uniform vec3 a, b;" kBoolOutputs,
	     "r = a != b;",
	     {"fcmp arcp une float", "or i1 false,", "fcmp arcp une float", "or i1", "fcmp arcp une float", "or i1"}},
		{"boolean equality compares truth values",
	     "uniform bvec2 a, b;" kBoolOutputs,
	     "r = a == b;",
	     {"icmp ne i32", "zext i1", "insertelement <2 x i32>", "icmp eq i32", "and i1 true,"}},
		{"struct equality is the and of the members",
	     "struct S { float f; int n; }; uniform S a;" kBoolOutputs,
	     "S l = a; r = l == a;",
	     {"extractvalue", "fcmp arcp oeq float", "and i1 true,", "icmp eq i32", "and i1"}},
		{"a struct in two layouts moves into one and compares member by member inline",
	     "struct S { float f; vec3 v; }; layout(std140) uniform U { S s; } u; uniform float q;" kBoolOutputs,
	     "S l = S(q, vec3(0.0)); r = l == u.s;",
	     {"extractvalue <{ float, %pd, %pd, %pd, <3 x float>, %pd }> %", "insertvalue <{ <3 x float>, float }>",
	      "fcmp arcp oeq float", "and i1", "fcmp arcp oeq float", "and i1"},
	     {"_Z7compare"}},
		{"an array of structs in two layouts compares inline too",
	     "struct S { float f; vec3 v; }; layout(std140) uniform U { S s[2]; } u;" kBoolOutputs,
	     "S l[2]; r = l != u.s;",
	     {"fcmp arcp une float", "or i1"},
	     {"_Z10compareneq"}},
		{"an array in two layouts compares element by element inline",
	     "layout(std140) uniform U { uint e[2]; } u;" kBoolOutputs,
	     "uint l[2] = uint[2](1u, 2u); r = l != u.e;",
	     {"extractvalue [2 x { i32, %pd, %pd, %pd }] %", "icmp ne i32", "or i1 false,", "icmp ne i32", "or i1"},
	     {"compareneq"}},
		{"matrices of an array in two layouts go to the expansion one by one",
	     "layout(std140) uniform U { mat2 m[2]; } u;" kBoolOutputs,
	     "mat2 l[2] = mat2[2](mat2(1.0), mat2(2.0)); r = l == u.m;",
	     {"tail call i32 @_Z7compare4m2x210m2x2std140", "icmp ne i32 %", "and i1 true,",
	      "tail call i32 @_Z7compare4m2x210m2x2std140", "and i1"},
	     {"_Z7compareA2_"}},
		{"logical operators without side effects",
	     "uniform bool a, b;" kBoolOutputs,
	     "r = a || b; s = a && b; t = a ^^ b; n = !a;",
	     {"%4 = or i32 %2, %3", "%8 = and i32 %6, %7", "%12 = icmp ne i32 0, %10", "%13 = icmp ne i32 0, %11",
	      "xor i1 %12, %13", "select i1 %14, i32 1, i32 0", "icmp ne i32 %17, 0", "select i1 %18, i32 0, i32 1"},
	     {"phi"}},
		{"logical or with a side effect short-circuits",
	     "uniform bool a; uniform int i;" kBoolOutputs,
	     "int x = i; r = a || (x++ > 0); r = x > 1;",
	     {"br i1", "phi i1 [ true,", "select i1"}},
		{"logical and with a side effect short-circuits",
	     "uniform bool a; uniform int i;" kBoolOutputs,
	     "int x = i; r = a && ((x += 1) > 2);",
	     {"br i1", "phi i1 [ false,", "select i1"}},
		{"selection between vectors splats the condition",
	     "uniform bool c; uniform vec3 a, b; out vec3 r;",
	     "r = c ? a : b;",
	     {"insertelement <1 x i32> undef, i32 %1", "shufflevector <1 x i32>", "icmp ne <3 x i32> zeroinitializer",
	      "<3 x i1> %6, <3 x float> %2, <3 x float> %3"}},
		{"selection between scalars",
	     "uniform bool c; uniform float a, b; out float r;",
	     "r = c ? a : b;",
	     {"icmp ne i32 0, %1", "i1 %4, float %2, float %3"},
	     {"br"}},
		{"a member of a ?: between one struct in two layouts",
	     "struct S { float f; vec3 v; }; layout(std140) uniform U { S s; } u; uniform bool c; uniform S p;"
	     "\nlayout(std430, binding = 1) buffer O { float r; };",
	     "S l = p; r = (c ? l : u.s).f;",
	     {"icmp ne i32 0, %8", "select i1 %15, <{ <3 x float>, float }> %9, <{ <3 x float>, float }> %14",
	      "extractvalue <{ <3 x float>, float }> %16, 1"}},
		{"selection with a side effect branches",
	     "uniform bool c; uniform int i; out int r, s;",
	     "int x = i; r = c ? x : x++; s = x;",
	     {"br i1 %4, label %5, label %7", "\n7:", "load i32", "add i32 %", ", 1", "store i32", "br label %",
	      "phi i32"}},
		{"increments in the right operand of || happen only when it runs",
	     "uniform bool a; uniform int i;" kBoolOutputs,
	     "int x = i; r = a || x++ > 0; s = x > 1;",
	     {"br i1 %5, label %13, label %6", "icmp sgt i32 %7, 0", "add i32 %10, 1", "store i32 %11", "br label %13",
	      "phi i1 [ true, %0 ], [ %12, %6 ]"}},
	});
}

/* A struct's LLVM form may put its members in another order than GLSL's
 * (vec3 before float): a folded constructor's scalars still go to the
 * member they belong to. */
TEST(ExpressionVisitor, ConstantStructsPutEachScalarInItsMember)
{
	// The folded scalars arrive in GLSL order: S(1.0, vec3(2.0, 3.0, 4.0)) is 1, 2, 3, 4. The LLVM
	// struct has the vector first, so 2, 3, 4 must land in its first field and 1 in the second. A
	// plain in-order fill would give the vector 1, 2, 3. The nested row checks the same for the
	// inner struct of both array elements.
	RunCases({
		{"a local struct from a folded constructor",
	     "struct S { float f; vec3 v; };" kBoolOutputs,
	     "S l = S(1.0, vec3(2.0, 3.0, 4.0)); r = l.f == 1.0;",
	     {"<{ <3 x float> <float 2.000000e+00, float 3.000000e+00, float 4.000000e+00>, float 1.000000e+00 }>"}},
		{"nested structs and an array of them",
	     "struct I { float f; vec2 v; }; struct P { float g; I i; };" kBoolOutputs,
	     "P c[2] = P[2](P(1.0, I(2.0, vec2(3.0, 4.0))), P(5.0, I(6.0, vec2(7.0, 8.0))));"
	     " r = c[1].i.f == 6.0;",
	     {"<{ <2 x float> <float 3.000000e+00, float 4.000000e+00>, float 2.000000e+00 }>",
	      "<{ <2 x float> <float 7.000000e+00, float 8.000000e+00>, float 6.000000e+00 }>"}},
	});
}

// A descriptor is built with insertvalue: the image goes in at 0, 0, the sampler at 1, 0 and the
// array element's index in field 2. The bodies are bare expression statements, as building the
// value is all that is tested.
TEST(ExpressionVisitor, SamplerAndImageValuesAreDescriptors)
{
	const ImageFormat format = MapImageFormatQualifier(GLSL_LAYOUT_RGBA8);
	// The expected number is computed rather than written out, so the image row checks that the
	// pack format reaches the descriptor, not which number it is.
	const uint32_t rgba8 = QTSUniFlexPixToPackFormat(format.pixelFormat, static_cast<uint32_t>(format.numericClass));
	// The dynamic index %7 has to appear twice, once to address the array element and once as
	// field 2 of the descriptor. A constant index goes into that field directly, and an image that
	// is no array gets 0.
	RunCases({
		{"sampler array elements by constant and dynamic index",
	     "uniform sampler2D s[3]; uniform int i;",
	     "s[2]; s[i];",
	     {"insertvalue %samplerImagePairLocal_s2d <{ %imageLocal_I2d <{ %image_I2d undef, i32 0 }>",
	      "%sampler_s2d %2, 1, 0", "%image_I2d %3, 0, 0", "i32 2, 2", "getelementptr", "i32 0, i32 %7, i32 0",
	      "i32 %7, 2"}},
		{"an image with a format carries its pack format; outside compute 2D images take the extended pair",
	     "layout(rgba8, binding = 0) readonly uniform highp image2D img;",
	     "img;",
	     {"insertvalue %samplerImagePairLocal_s2d_I3d <{ %imageLocal_I2d_I3d <{ %image_I2d undef, i32 " +
	          std::to_string(rgba8) + " }>",
	      "%image_I2d %3, 0, 0", "i32 0, 2"}},
	});
}

// Bindings 0 and 2 are in use, so binding 0 has words 0 and 1 and binding 2 starts at word 2: the
// unused binding 1 takes no room. Byte offset 4 makes y[0] word 1. The array z starts at word 2,
// the second argument of its call, and z[1] then steps one word on.
TEST(ExpressionVisitor, AtomicCountersAreWordsOfTheDriverConstantBuffer)
{
	/* Two words per binding, in ascending binding order; offsets in bytes. */
	RunCases({
		{"counters at offsets 0 and 4 of one binding, and an array of another binding",
	     "layout(binding = 0, offset = 0) uniform atomic_uint x[1];\n"
	     "layout(binding = 0, offset = 4) uniform atomic_uint y[1];\n"
	     "layout(binding = 2) uniform atomic_uint z[2];",
	     "x[0]; y[0]; z[1];",
	     {"%1 = call i32 addrspace(1)* @\"ZUL::GetDriverConstantBuffer\"(i32 0, i32 0)",
	      "getelementptr i32, i32 addrspace(1)* %1, i32 0", "(i32 0, i32 0)",
	      "getelementptr i32, i32 addrspace(1)* %4, i32 1", "(i32 0, i32 2)",
	      "getelementptr i32, i32 addrspace(1)* %7, i32 0", "getelementptr i32, i32 addrspace(1)* %8, i32 1"}},
	});
}

// The class follows what a shader reads, not how texels are stored, so R8_SNORM counts as
// floating.
TEST(ImageFormats, FormatQualifiersMapToPixelFormatAndNumericClass)
{
	// The last three rows are layout qualifiers that name no supported image format. They must
	// give format 0 with IMAGE_CLASS_NONE, so callers can tell them from a real format.
	const struct
	{
		uint32_t layoutId;
		uint32_t pixelFormat;
		int32_t numericClass;
	} cases[] = {
		{GLSL_LAYOUT_RGBA32F, 2, IMAGE_CLASS_FLOATING}, {GLSL_LAYOUT_R32UI, 54, IMAGE_CLASS_UNSIGNED},
		{GLSL_LAYOUT_RG8I, 67, IMAGE_CLASS_SIGNED},     {GLSL_LAYOUT_R8_SNORM, 80, IMAGE_CLASS_FLOATING},
		{GLSL_LAYOUT_RGB565, 0, IMAGE_CLASS_NONE},      {GLSL_LAYOUT_RGB16F, 0, IMAGE_CLASS_NONE},
		{GLSL_LAYOUT_STD140, 0, IMAGE_CLASS_NONE},
	};
	for (const auto &c : cases)
	{
		const ImageFormat format = MapImageFormatQualifier(c.layoutId);
		EXPECT_EQ(format.pixelFormat, c.pixelFormat) << c.layoutId;
		EXPECT_EQ(format.numericClass, c.numericClass) << c.layoutId;
	}
}

// The variable g is loaded back from its alloca for the product, while the constant k is folded
// into the fadd as 3.0. With u = 4 the result is 2 * 4 + 3 = 11.
TEST(ExpressionVisitor, AssignmentsAtGlobalScopeInitialise)
{
	const ExpressionRun run =
		TranslateMain(Shader("float g = 2.0; const float k = 3.0; uniform float u; out float r;", "r = g * u + k;"),
	                  GLSL_SHADER_VERTEX, nullptr, true);
	EXPECT_FALSE(run.failed) << run.messages << run.module;
	/* A global of the entry function is an entry-block variable: its
	 * initialiser is stored there, ahead of main's own code. */
	EXPECT_EQ(FirstMissingPattern(run.function, {"= alloca float", "store float 2.000000e+00, float* %_I9v",
	                                             "store float 2.000000e+00, float* %_I9v", "load float, float* %_I9v",
	                                             "fmul", "fadd", "float %fmul, 3.000000e+00"}),
	          "")
		<< run.function;
}

// The flags are collected in the translation options while main is visited. Float arithmetic done
// by plain instructions must leave them at 0.
TEST(ExpressionVisitor, PipelineFlagsNoteDoublesAndExpansionCalls)
{
	const struct
	{
		const char *declarations;
		const char *body;
		uint32_t flags;
	} cases[] = {
		{"uniform float a; out float r;", "r = a * a;", 0},
		{"uniform double d; layout(std430, binding = 0) buffer B { double r; };", "r = d + d;",
	     GLSL_PIPELINE_DOUBLE_PRECISION},
		{"uniform mat2 m; uniform vec2 v; out vec2 r;", "r = m * v;", GLSL_PIPELINE_EXPAND_BUILTINS},
	};
	for (const auto &c : cases)
	{
		const ExpressionRun run = TranslateMain(Shader(c.declarations, c.body));
		EXPECT_FALSE(run.failed) << run.messages;
		// Compares the whole word, so a flag set without need fails the row just as a missing one
		// does.
		EXPECT_EQ(run.pipelineFlags, c.flags) << c.body;
	}
}

/* The first node of the kind under the subtree, or null. */
GLSLSyntaxNode *FindNode(GLSLSyntaxNode *node, uint32_t kind)
{
	// The node itself is tested before its children, so the outermost match wins, and among
	// siblings the leftmost. A null node is returned as it is, which lets the loop below pass
	// empty child slots without a check.
	if (node == nullptr || node->eKind == kind)
	{
		return node;
	}
	for (uint32_t i = 0; i < node->ui32ChildCount; i++)
	{
		if (GLSLSyntaxNode *found = FindNode(node->ppsChildren[i], kind))
		{
			return found;
		}
	}
	return nullptr;
}

// The change is made after parsing and before translation, so the visitor meets a tree that the
// front end would have refused.
TEST(ExpressionVisitor, FloatingRemainderReachingTheVisitorIsAnInternalError)
{
	/* The front end rejects % on floats; a tree that still has one must not
	 * be lowered as something else. */
	const ExpressionRun run = TranslateMain(Shader("uniform int a, b; out int r;", "r = a % b;"), GLSL_SHADER_VERTEX,
	                                        [](GLSLParseContext *parse)
	                                        {
												GLSLSyntaxNode *modulus =
													FindNode(parse->psEntryPoint, GLSL_NODE_MODULUS);
												// A failed ASSERT returns from the lambda only. The
												// translation then runs on the unchanged tree and
												// the checks after it report as well.
												ASSERT_NE(modulus, nullptr);
												// The type of an expression is kept in the symbol
												// its node refers to, not in the node, so the result
												// symbol is what has to change. The operands a and b
												// stay int.
												auto *result = static_cast<GLSLVariableSymbol *>(
													GetSymbolDataById(parse->psProgramTable, modulus->ui32SymbolId));
												ASSERT_NE(result, nullptr);
												result->sType.eTypeSpecifier = GLSL_TYPE_FLOAT;
											});
	EXPECT_TRUE(run.failed);
	// Searches the module rather than the function, so that a mere declaration of such a function
	// is caught too.
	EXPECT_EQ(run.module.find("modf"), std::string::npos) << run.module;
	// The assignment to r must be dropped whole; storing a placeholder would hide the error.
	EXPECT_EQ(run.function.find("store"), std::string::npos) << run.function;
}

// Covers kinds that can stand in a syntax tree but have no value.
TEST(ExpressionVisitor, NodesThatAreNotExpressionsFailTheTranslation)
{
	/* Every later expression yields nothing once one has failed. */
	for (const uint32_t kind : {GLSL_NODE_INITIALISER_LIST, GLSL_NODE_BREAK, GLSL_NODE_TRANSLATION_UNIT,
	                            GLSL_NODE_SUBROUTINE_CALLEE, GLSL_NODE_ERROR})
	{
		SCOPED_TRACE(kind);
		const ExpressionRun run =
			TranslateMain(Shader("uniform float a; out float r, s;", "r = a + a; s = a;"), GLSL_SHADER_VERTEX,
		                  [kind](GLSLParseContext *parse)
		                  {
							  GLSLSyntaxNode *add = FindNode(parse->psEntryPoint, GLSL_NODE_ADD);
							  ASSERT_NE(add, nullptr);
							  // Only the kind changes; the node keeps its two operands. It sits
							  // below the assignment, so the expression visitor meets it and not
							  // the walk over main's statements.
							  add->eKind = kind;
						  });
		EXPECT_TRUE(run.failed);
		EXPECT_EQ(run.function.find("store"), std::string::npos) << run.function;
	}
}

// The source is valid and each corruption redirects one symbol id in its parsed tree.
// TranslateMain also verifies the module, so even a failed translation has to leave well-formed
// IR.
TEST(ExpressionVisitor, MalformedSelectionsFailTheTranslation)
{
	/* Trees the front end does not build: an index into a scalar and a
	 * selector that names a variable. Each fails the translation, never the
	 * process. */
	const std::string source =
		Shader("struct S { float f; }; uniform S s; uniform float a[4]; uniform float b; out float r, t;",
	           "r = a[1]; t = s.f;");
	// Each lambda has a type of its own; std::function gives them a common one so that they fit in
	// one array.
	const std::function<void(GLSLParseContext *)> corruptions[] = {
		[](GLSLParseContext *parse)
		{
			GLSLSyntaxNode *index = FindNode(parse->psEntryPoint, GLSL_NODE_INDEX);
			ASSERT_NE(index, nullptr);
			uint32_t id = 0;
			ASSERT_NE(FindSymbolByName(parse->psProgramTable, "b", &id, false), nullptr);
			// Child 0 is the indexed operand: a[1] becomes b[1], and b is a single float.
			index->ppsChildren[0]->ui32SymbolId = id;
		},
		[](GLSLParseContext *parse)
		{
			GLSLSyntaxNode *selection = FindNode(parse->psEntryPoint, GLSL_NODE_FIELD_SELECTION);
			ASSERT_NE(selection, nullptr);
			uint32_t id = 0;
			ASSERT_NE(FindSymbolByName(parse->psProgramTable, "b", &id, false), nullptr);
			// Child 1 is the selector: in s.f it now refers to the uniform b instead of a member
			// of S.
			selection->ppsChildren[1]->ui32SymbolId = id;
		},
	};
	for (const auto &corrupt : corruptions)
	{
		// The tree is changed in place, so each corruption gets a fresh compile and never sees the
		// other's damage.
		const ExpressionRun run = TranslateMain(source, GLSL_SHADER_VERTEX, corrupt);
		// Stores are not checked here: in the second corruption r = a[1] is still valid and comes
		// before the broken statement, so its store may already be there.
		EXPECT_TRUE(run.failed) << run.function;
	}
}

} // namespace
