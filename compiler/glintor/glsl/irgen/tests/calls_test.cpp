/*
 * Calls through the front end and the pipeline driver on whole shaders:
 * user functions and subroutines, constructors, built-in, texture and image
 * calls. Each shader is first checked with the reference compiler, the
 * module is captured after translation and verified, and the printed IR
 * is matched against patterns in order; a failure prints the module.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <llvm/Analysis/ConstantFolding.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/startup_tables.h"
#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/calls.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/tests/translation_fixture.h"
#include "glsl/irgen/type_constructors.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/sema/types.h"

namespace
{

/* The reference compiler's verdict on the shader, so that no test rests on
 * GLSL the language rejects; nothing is checked when it is not installed. */
void ExpectReferenceAccepts(const std::string &source, uint32_t stage)
{
	// Indexed by the stage code, so the order has to follow the GLSL_SHADER values. The validator
	// picks the stage from the file's extension, and a wrong order would judge a shader under
	// another stage's rules.
	static const char *const kExtensions[] = {"vert", "frag", "comp", "geom", "tesc", "tese"};
	// The shell's command -v exits with 0 when the tool is on the path. Stages above 5 have no
	// extension in the table and are left unchecked, which also keeps the index in range.
	if (std::system("command -v glslangValidator >/dev/null 2>&1") != 0 || stage > 5)
	{
		return;
	}
	// A writable array and not a string literal, since mkdtemp replaces the six X characters in
	// place.
	char directory[] = "/tmp/glintor-calls-XXXXXX";
	if (mkdtemp(directory) == nullptr)
	{
		return;
	}
	const std::string base = directory;
	const std::string file = base + "/s." + kExtensions[stage];
	// The temporary stream is destroyed at the end of this statement, which flushes and closes the
	// file before the validator opens it.
	std::ofstream(file) << source;
	// Both output streams go to one file, so the verdict can be quoted in the failure message.
	const std::string command = "glslangValidator " + file + " >" + base + "/out.txt 2>&1";
	const int status = std::system(command.c_str());
	std::ifstream output(base + "/out.txt");
	const std::string verdict((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
	// A non-fatal check: an ASSERT here would return at once and leave the temporary files behind.
	EXPECT_EQ(status, 0) << "the reference compiler rejects the shader:\n" << verdict << source;
	std::remove(file.c_str());
	std::remove((base + "/out.txt").c_str());
	// Goes last because std::remove takes a directory away only when it is empty.
	std::remove(base.c_str());
}

// The tests fill this by position, as source, stage, language, so a new field belongs at the end.
// Leaving the tail out gives a desktop vertex shader that the reference compiler judges.
struct Shader
{
	std::string source;
	uint32_t stage = GLSL_SHADER_VERTEX;
	uint32_t language = GLSL_LANGUAGE_DESKTOP;
	bool referenceJudges = true; /* false where the reference compiler lacks the feature */
};

TranslationCapture Translate(const Shader &shader, const ShaderSettings &base = {})
{
	if (shader.referenceJudges)
	{
		ExpectReferenceAccepts(shader.source, shader.stage);
	}
	// The caller's settings are copied and then overridden: stage and language come from the
	// shader, even if base sets them too.
	ShaderSettings settings = base;
	settings.stage = shader.stage;
	settings.language = shader.language;
	TranslationCapture capture = TranslateShader(shader.source, settings);
	// Being non-fatal, this lets the capture return after a failed translation, and the caller's
	// pattern checks still run on whatever module text was captured.
	EXPECT_FALSE(capture.failed) << capture.messages << "\n" << capture.module;
	return capture;
}

/* Each pattern must follow the previous one's match. */
::testing::AssertionResult InOrder(const std::string &text, const std::vector<std::string> &patterns)
{
	size_t from = 0;
	for (const std::string &pattern : patterns)
	{
		// Taking the earliest match is enough: it leaves the longest remainder for the patterns
		// that follow, so no other choice could succeed where this one fails.
		const size_t at = text.find(pattern, from);
		if (at == std::string::npos)
		{
			return ::testing::AssertionFailure() << "missing after offset " << from << ": " << pattern;
		}
		// The search resumes behind the whole match, so matches cannot overlap and a repeated
		// pattern needs a second occurrence. In the text abab, the patterns ab and ba fail: the
		// first match ends at offset 2, and ba starts at 1.
		from = at + pattern.size();
	}
	return ::testing::AssertionSuccess();
}

// Counts matches that do not overlap, so aa occurs once in aaa. The pattern must not be empty,
// because the search advances by its length.
size_t Count(const std::string &text, const std::string &pattern)
{
	size_t count = 0;
	for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + pattern.size()))
	{
		count++;
	}
	return count;
}

/* Built-in variables of the driver that the translator declares on
 * demand, registered for the test and taken away afterwards. */
class DriverBuiltins
{
  public:
	DriverBuiltins()
	{
		struct Row
		{
			const char *name;
			uint32_t id;
			// Element count of the declaration: 8 makes the array that the format lookup indexes,
			// -1 leaves the size to the requester, 0 declares a single int.
			int32_t elements;
			uint32_t specifier;
			uint32_t storage;
		};
		const Row rows[] = {
			{"gl_KVTImageStore_ConvFmt", GLSL_BUILTIN_VAR_IMAGE_STORE_CONV_FMT, 8, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
			{"gl_KVTImageSlice", GLSL_BUILTIN_VAR_IMAGE_SLICE, -1, GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM},
			{"gl_KVTLastBufferMemberTopArrayLength", GLSL_BUILTIN_VAR_LAST_BUFFER_ARRAY_LENGTH, 0, GLSL_TYPE_INT,
		     GLSL_STORAGE_UNIFORM},
		};
		/* Declared by the front end already: only their ids are needed. */
		BuiltinVariableNamesById()[GLSL_BUILTIN_VAR_VERTEX] = "gl_Vertex";
		BuiltinVariableNamesById()[GLSL_BUILTIN_VAR_MODEL_VIEW_PROJECTION_MATRIX] = "gl_ModelViewProjectionMatrix";
		// A name without a row, or a row without a name, is not enough to declare a built-in on
		// demand, so both maps are filled for the same id.
		for (const Row &row : rows)
		{
			BuiltinVariableNamesById()[row.id] = row.name;
			BuiltinDeclarationRows()[{row.id, GLSL_BUILTIN_ROW_ANY_STAGE}] = {
				row.elements, {row.specifier, row.storage}, GLSL_PRECISION_HIGH};
		}
	}
	~DriverBuiltins()
	{
		// Restoring the copies also drops the two names registered without rows. An object of this
		// class therefore has to outlive the translations that depend on it.
		BuiltinVariableNamesById() = savedNames;
		BuiltinDeclarationRows() = savedRows;
	}

  private:
	// Member initialisers run before the constructor body, so the two copies hold the maps as they
	// were before the additions.
	std::map<uint32_t, std::string> savedNames = BuiltinVariableNamesById();
	GLSLBuiltinDeclarationMap savedRows = BuiltinDeclarationRows();
};

} // namespace

/* Arguments by qualifier and type: by value, by pointer to a copy, and
 * out and inout locals written back after the call in argument order. */
TEST(Calls, ArgumentsPassByQualifierWithWriteBack)
{
	struct Case
	{
		const char *declaration; /* of f, taking one or more parameters */
		const char *call;        /* in main, where a vec4 a, float x and vec3 v exist */
		std::vector<std::string> main;
	};
	// A float travels as a value, while the array and the struct are stored into an alloca whose
	// address is passed. The struct's vec2 is laid out ahead of its float, hence the vector first
	// in the printed type although the source declares s first. An inout argument is stored before
	// the call and loaded after it. For out arguments the loads follow the call in parameter
	// order, from %1 and then %2, the very pointers that were passed.
	const Case cases[] = {
		{"float f(float p) { return p * 2.0; }", "o.x = f(x);", {"float @f(float %"}},
		{"float f(float p[11]) { return p[3]; }",
	     "float arr[11]; arr[3] = x; o.x = f(arr);",
	     {"alloca [11 x { float }]", "store [11 x { float }] %", "float @f([11 x { float }]* %"}},
		{"struct S { float s; vec2 t; }; float f(S p) { return p.s; }",
	     "o.x = f(S(x, a.xy));",
	     {"alloca <{ <2 x float>, float }>", "store <{ <2 x float>, float }> %",
	      "float @f(<{ <2 x float>, float }>* %"}},
		{"void f(inout vec4 p) { p = p * 2.0; }",
	     "vec4 w = a; f(w); o = w;",
	     {"alloca <4 x float>", "store <4 x float>", "call void @f(<4 x float>*", "load <4 x float>, <4 x float>*",
	      "store <4 x float>"}},
		{"void f(out vec3 p) { p = vec3(1.0, 2.0, 3.0); }",
	     "f(v); o.xyz = v;",
	     {"alloca <3 x float>", "call void @f(<3 x float>* %1)", "load <3 x float>, <3 x float>* %1"}},
		{"void f(out float p, out float q) { p = 1.0; q = 2.0; }",
	     "float m; float n; f(m, n); o.xy = vec2(m, n);",
	     {"call void @f(float* %1, float* %2)", "load float, float* %1", "load float, float* %2"}},
	};
	for (const Case &c : cases)
	{
		// The case's function is placed between the interface and main, and the locals x and v are
		// set from the input so that their values are not known constants.
		const std::string source = std::string("#version 430\nlayout(location = 0) in vec4 a;\n"
		                                       "layout(location = 0) out vec4 o;\n") +
		                           c.declaration + "\nvoid main() { float x = a.x; vec3 v = a.xyz; " + c.call + " }\n";
		TranslationCapture capture = Translate({source});
		// Matching is confined to main's text; in the whole module, a store or load inside f could
		// satisfy a pattern meant for the caller.
		EXPECT_TRUE(InOrder(capture.Function("glsl_main").text, c.main)) << c.call << "\n" << capture.module;
	}
}

/* The out value reaches the caller's variable: what main stores is what
 * the callee wrote, through the local passed for it. */
TEST(Calls, OutParameterValueReachesTheCaller)
{
	TranslationCapture capture = Translate({"#version 430\nlayout(location = 0) out vec4 o;\n"
	                                        "void g(out vec4 y, inout vec4 z, float x) { y = vec4(1.0, 2.0, 3.0, 4.0); "
	                                        "z = z * x; }\n"
	                                        "void main() { vec4 v; vec4 w = o; g(v, w, 2.0); o = v + w; }\n"});
	const std::string &callee = capture.Function("g").text;
	// The callee writes through its pointer parameters: y is %0 and receives the constant vector,
	// z is %1 and receives the product.
	EXPECT_TRUE(InOrder(callee, {"store <4 x float> <float 1.000000e+00, float 2.000000e+00, float 3.000000e+00, "
	                             "float 4.000000e+00>, <4 x float>* %0",
	                             "%fmul = fmul", "store <4 x float> %fmul, <4 x float>* %1"}))
		<< capture.module;
	// Numbered values are spelled out here to tie the ends together: %1 and %2 go into the call,
	// are loaded afterwards as %4 and %5, and those two feed the addition. A change that adds or
	// removes an unnamed value in main shifts these numbers.
	EXPECT_TRUE(InOrder(capture.Function("glsl_main").text,
	                    {"call void @g(<4 x float>* %1, <4 x float>* %2", "%4 = load <4 x float>, <4 x float>* %1",
	                     "%5 = load <4 x float>, <4 x float>* %2", "<4 x float> %4, %5"}))
		<< capture.module;
}

/* One dispatch function per subroutine type, switching over the function
 * ids the uniform can hold; the reference compiler has no subroutines. */
TEST(Calls, SubroutineCallsShareOneDispatchFunction)
{
	Shader shader{"#version 430\nsubroutine float Op(float x);\n"
	              "subroutine(Op) float twice(float x) { return 2.0 * x; }\n"
	              "subroutine(Op) float halve(float x) { return 0.5 * x; }\n"
	              "subroutine(Op) float same(float x) { return x; }\n"
	              "layout(location = 0) subroutine uniform Op op;\nlayout(location = 0) out vec4 o;\n"
	              "subroutine void Act();\nsubroutine(Act) void nothing() {}\n"
	              "layout(location = 1) subroutine uniform Act act;\n"
	              "void main() { o = vec4(op(1.0) + op(2.0)); act(); }\n"};
	shader.referenceJudges = false;
	TranslationCapture capture = Translate(shader);
	// The dispatch function carries the name of the subroutine type, not of the uniform, and takes
	// the call's own arguments followed by the function index.
	const std::string &dispatch = capture.Function("Op").text;
	// The cases follow the order of definition: twice is 0, halve 1, same 2. An index outside that
	// range reaches the default block, which returns undef.
	EXPECT_TRUE(InOrder(dispatch, {"define float @Op(float %0, i32 %1)", "entry:", "switch i32 %1, label %default",
	                               "default:", "ret float undef", "case0:", "call float @twice(float %0)",
	                               "case1:", "call float @halve(float %0)", "case2:", "call float @same(float %0)"}))
		<< capture.module;
	// Two calls in the source give two calls of the one dispatch function; the fast-math flags are
	// part of the pattern and must match in this printed order.
	EXPECT_EQ(Count(capture.Function("glsl_main").text, "call reassoc nsz arcp contract afn float @Op("), 2u)
		<< capture.module;
	// A void subroutine type has no value to make up, so its default block simply returns.
	EXPECT_TRUE(InOrder(capture.Function("Act").text, {"default:", "ret void", "case0:", "call void @nothing()"}))
		<< capture.module;
}

/* Constructors by target and argument shape. */
TEST(Calls, ConstructorsFoldSplatShuffleAndGather)
{
	struct Case
	{
		const char *expression; /* a vec4 a, vec2 p and q, float x, mat2 m, int i are in scope */
		const char *use;        /* of the result r, as a vec4 */
		std::vector<std::string> patterns;
	};
	// Constant arguments are folded into the starting vector, leaving one insert for vec3(x, 1.0,
	// 2.0), and two vec2 arguments join in a single shuffle. bool(x) compares with zero and
	// selects 0 when equal and -1 otherwise, the all-ones form of true. mat3(m) extends the two
	// old columns with 0 in lane 2 and takes (0, 0, 1) as its third column.
	const Case cases[] = {
		{"vec4 r = vec4(x);",
	     "r",
	     {"insertelement <1 x float> undef, float %", "shufflevector <1 x float> %", "<4 x i32> zeroinitializer"}},
		{"vec3 r = vec3(x, 1.0, 2.0);",
	     "r.xyzz",
	     {"insertelement <3 x float> <float undef, float 1.000000e+00, float 2.000000e+00>, float %"}},
		{"vec4 r = vec4(p, q);", "r", {"shufflevector <2 x float> %", "<4 x i32> <i32 0, i32 1, i32 2, i32 3>"}},
		{"vec3 r = vec3(p, x);",
	     "r.xyzz",
	     {"insertelement <2 x float> undef, float %", "<3 x i32> <i32 0, i32 1, i32 2>"}},
		{"float r = float(a);", "vec4(r)", {"extractelement <4 x float> %"}},
		{"ivec2 r = ivec2(p);", "vec4(r, r)", {"fptosi <2 x float> %"}},
		{"bool r = bool(x);", "vec4(r)", {"fcmp", "oeq float %", "select i1 %", "i32 0, i32 -1"}},
		{"vec2 r = vec2(i > 0, i);",
	     "r.xyxy",
	     {"select i1 %", "float 1.000000e+00, float 0.000000e+00", "sitofp i32 %"}},
		{"mat2 r = mat2(x);",
	     "vec4(r[0], r[1])",
	     {"insertelement <2 x float> <float undef, float 0.000000e+00>, float %",
	      "insertelement <2 x float> <float 0.000000e+00, float undef>, float %"}},
		{"mat3 r = mat3(m);",
	     "vec4(r[2], 1.0)",
	     {"extractvalue %m2x2", "insertelement <3 x float> %", "float 0.000000e+00, i32 2",
	      "insertelement <3 x float> %", "float 0.000000e+00, i32 2",
	      "<3 x float> <float 0.000000e+00, float 0.000000e+00, float 1.000000e+00>"}},
	};
	for (const Case &c : cases)
	{
		// The mat2 input fills locations 2 and 3, which is why i starts at 4. An integer fragment
		// input must be declared flat. Everything a case reads comes from inputs, so the
		// conversions cannot fold away.
		const std::string source = std::string("#version 430\nlayout(location = 0) in vec4 a;\n"
		                                       "layout(location = 1) in vec4 b;\nlayout(location = 2) in mat2 m;\n"
		                                       "layout(location = 4) flat in int i;\n"
		                                       "layout(location = 0) out vec4 o;\n"
		                                       "void main() { float x = b.w; vec2 p = a.xy; vec2 q = b.zw; ") +
		                           c.expression + " o = " + c.use + "; }\n";
		TranslationCapture capture = Translate({source, GLSL_SHADER_FRAGMENT});
		EXPECT_TRUE(InOrder(capture.Function("glsl_main").text, c.patterns)) << c.expression << "\n" << capture.module;
	}
}

namespace
{

/* Runs `body` with a translator whose builder sits in a scratch function
 * of the module of a trivial shader. */
void WithTranslator(const std::function<void(AST_Translator &)> &body)
{
	// Set inside the hook and checked at the end; otherwise a translation that stopped before the
	// hook would let the test pass without running its body.
	bool ran = false;
	ShaderSettings settings;
	// The lambda captures ran and body by reference, which is sound because TranslateShader is
	// called while this function is still active.
	settings.beforeTranslation = [&](AST_Translator &translator)
	{
		llvm::Function *scratch =
			llvm::Function::Create(llvm::FunctionType::get(translator.builder.getVoidTy(), false),
		                           llvm::GlobalValue::ExternalLinkage, "scratch", translator.module);
		// The builder needs a current block before body can emit anything, and body may reach the
		// scratch function through that block's parent.
		translator.builder.SetInsertPoint(llvm::BasicBlock::Create(translator.context, "entry", scratch));
		body(translator);
		// Closes the scratch function, so body has to leave the builder in a block that has no
		// terminator yet. A fatal check inside body returns from body alone, and this line still
		// runs.
		translator.builder.CreateRetVoid();
		ran = true;
	};
	TranslateShader("#version 430\nvoid main() {}\n", settings);
	EXPECT_TRUE(ran);
}

// Builds an f32 constant. Operations the builder creates on such operands can fold immediately,
// which lets the conversion tests inspect results without executing code.
llvm::Constant *FloatConstant(AST_Translator &translator, float value)
{
	return llvm::ConstantFP::get(translator.builder.getFloatTy(), value);
}

} // namespace

/* Conversions by the GLSL rules, folded from constant arguments and
 * compared bit for bit with what C++ computes. */
TEST(Calls, ConstructorConversionsFoldToTheLanguageValues)
{
	WithTranslator(
		[](AST_Translator &translator)
		{
			PrecisionIRBuilder &builder = translator.builder;
			struct Case
			{
				uint32_t target;
				uint32_t source;
				llvm::Constant *argument;
				// The raw 32-bit pattern widened to 64 bits, which gives integer and float results
				// one common form for the comparison.
				uint64_t expectedBits; /* of the first component */
			};
			// Copies the float's bytes into a word; a plain cast would convert the value, turning
			// 1.0f into 1 and not into its bit pattern.
			auto bits = [](float value)
			{
				uint32_t word;
				std::memcpy(&word, &value, sizeof(word));
				return static_cast<uint64_t>(word);
			};
			const float nan = std::nanf("");
			// True is all ones as a bool but becomes 1 as a number, so the bvec2 (true, false)
			// starts with 1 as an ivec2. A bool word of 2 still converts to 1.0, since non-zero
			// counts as true, and NaN gives true because it does not equal zero. Float to int
			// truncates toward zero: -3.7 gives -3. The word 0xFFFFFFFF becomes 4294967296.0 from
			// uint, after rounding, and -1.0 from int.
			const Case cases[] = {
				{GLSL_TYPE_BOOL, GLSL_TYPE_FLOAT, FloatConstant(translator, 0.0f), 0},
				{GLSL_TYPE_BOOL, GLSL_TYPE_FLOAT, FloatConstant(translator, -0.5f), 0xFFFFFFFFu},
				{GLSL_TYPE_BOOL, GLSL_TYPE_FLOAT, FloatConstant(translator, nan), 0xFFFFFFFFu},
				{GLSL_TYPE_BOOL, GLSL_TYPE_INT, builder.getInt32(7), 0xFFFFFFFFu},
				{GLSL_TYPE_UINT, GLSL_TYPE_BOOL, builder.getInt32(0xFFFFFFFFu), 1},
				{GLSL_TYPE_IVEC2, GLSL_TYPE_BVEC2,
		         llvm::ConstantVector::get({builder.getInt32(0xFFFFFFFFu), builder.getInt32(0)}), 1},
				{GLSL_TYPE_INT, GLSL_TYPE_FLOAT, FloatConstant(translator, 3.7f), static_cast<uint32_t>(int32_t(3.7f))},
				{GLSL_TYPE_INT, GLSL_TYPE_FLOAT, FloatConstant(translator, -3.7f),
		         static_cast<uint32_t>(int32_t(-3.7f))},
				{GLSL_TYPE_FLOAT, GLSL_TYPE_UINT, builder.getInt32(0xFFFFFFFFu), bits(float(0xFFFFFFFFu))},
				{GLSL_TYPE_FLOAT, GLSL_TYPE_INT, builder.getInt32(0xFFFFFFFFu), bits(-1.0f)},
				{GLSL_TYPE_FLOAT, GLSL_TYPE_BOOL, builder.getInt32(2), bits(1.0f)},
				{GLSL_TYPE_VEC4, GLSL_TYPE_FLOAT, FloatConstant(translator, 2.5f), bits(2.5f)},
			};
			for (const Case &c : cases)
			{
				llvm::Value *result = BuildTypeConstructor(*translator.typeConverter, c.target, {c.source},
			                                               translator.module, builder, {c.argument});
				// Null stands for two failures here: no result at all, or a result that is an
				// instruction and not a folded constant.
				auto *constant = llvm::dyn_cast_or_null<llvm::Constant>(result);
				ASSERT_NE(constant, nullptr) << c.target << " from " << c.source;
				// Vector results are judged by lane 0, scalars directly.
				llvm::Constant *first =
					constant->getType()->isVectorTy() ? constant->getAggregateElement(0u) : constant;
				uint64_t actual = 0;
				if (auto *integer = llvm::dyn_cast<llvm::ConstantInt>(first))
				{
					actual = integer->getZExtValue();
				}
				else if (auto *floating = llvm::dyn_cast<llvm::ConstantFP>(first))
				{
					// Compares bit patterns and not float values, so a negative zero would not
					// pass for a positive one.
					actual = floating->getValueAPF().bitcastToAPInt().getZExtValue();
				}
				EXPECT_EQ(actual, c.expectedBits) << c.target << " from " << c.source;
				if (c.target == GLSL_TYPE_VEC4)
				{
					// getSplatValue gives null when the lanes differ, which covers the three lanes
					// that the first-component check does not see.
					EXPECT_NE(constant->getSplatValue(), nullptr) << "one scalar fills every component";
				}
			}
			/* A matrix from a scalar: the scalar on the diagonal, zero elsewhere;
			 * from a smaller matrix: its block, one on the new diagonal. */
			llvm::Value *scaled = BuildTypeConstructor(*translator.typeConverter, GLSL_TYPE_MAT3X3, {GLSL_TYPE_FLOAT},
		                                               translator.module, builder, {FloatConstant(translator, 2.0f)});
			auto *matrix = llvm::dyn_cast_or_null<llvm::Constant>(scaled);
			ASSERT_NE(matrix, nullptr);
			for (uint32_t column = 0; column < 3; column++)
			{
				for (uint32_t row = 0; row < 3; row++)
				{
					// Four steps reach a scalar: the matrix struct's single array, the column in
					// it, the vector wrapped in the column's struct, and the row's lane.
					llvm::Constant *element = matrix->getAggregateElement(0u)
				                                  ->getAggregateElement(column)
				                                  ->getAggregateElement(0u)
				                                  ->getAggregateElement(row);
					// With 2.0 as the scalar, the three diagonal lanes hold 2.0 and the six others
					// 0.0.
					EXPECT_EQ(llvm::cast<llvm::ConstantFP>(element)->getValueAPF().convertToFloat(),
				              column == row ? 2.0f : 0.0f)
						<< column << "," << row;
				}
			}
			// mat2(3.0) supplies the smaller matrix, already a constant, so growing it to 3x3
			// folds as well.
			llvm::Value *small = BuildTypeConstructor(*translator.typeConverter, GLSL_TYPE_MAT2X2, {GLSL_TYPE_FLOAT},
		                                              translator.module, builder, {FloatConstant(translator, 3.0f)});
			auto *grown = llvm::dyn_cast_or_null<llvm::Constant>(BuildTypeConstructor(
				*translator.typeConverter, GLSL_TYPE_MAT3X3, {GLSL_TYPE_MAT2X2}, translator.module, builder, {small}));
			ASSERT_NE(grown, nullptr);
			auto element = [&](uint32_t column, uint32_t row)
			{
				llvm::Constant *lane = grown->getAggregateElement(0u)
			                               ->getAggregateElement(column)
			                               ->getAggregateElement(0u)
			                               ->getAggregateElement(row);
				return llvm::cast<llvm::ConstantFP>(lane)->getValueAPF().convertToFloat();
			};
			// The old block keeps its 3.0 at (0,0) and (1,1). Column 0 gains a 0.0 in its new row
			// 2, and the new column 2 reads 0.0 at row 0 and 1.0 on the diagonal.
			EXPECT_EQ(element(0, 0), 3.0f);
			EXPECT_EQ(element(1, 1), 3.0f);
			EXPECT_EQ(element(0, 2), 0.0f);
			EXPECT_EQ(element(2, 2), 1.0f);
			EXPECT_EQ(element(2, 0), 0.0f);
		});
}

/* An element already filling whole blocks gets no padding: two words stay
 * two, one word gets one pad, three words one, four words none. */
TEST(Calls, ConstructedArrayElementsFillTheirBlocksExactly)
{
	WithTranslator(
		[](AST_Translator &translator)
		{
			struct Case
			{
				uint32_t element;
				// Padding members expected behind the value in the element struct, so a float
				// element has two members and a vec4 element one.
				uint32_t pads;
			};
			// Doubles count as two words: a double behaves like a vec2 and a dvec2 like a vec4,
			// and neither is padded.
			const Case cases[] = {{GLSL_TYPE_FLOAT, 1}, {GLSL_TYPE_VEC2, 0},  {GLSL_TYPE_VEC3, 1},
		                          {GLSL_TYPE_VEC4, 0},  {GLSL_TYPE_DVEC2, 0}, {GLSL_TYPE_DOUBLE, 0}};
			for (const Case &c : cases)
			{
				// No arguments are given, because the constructed type follows from the element
				// type and the array size alone.
				ConstructorOperandList operands(*translator.typeConverter, c.element, {});
				operands.arraySize = 3;
				auto *array = llvm::dyn_cast_or_null<llvm::ArrayType>(GetConstructedType(operands, translator.module));
				ASSERT_NE(array, nullptr) << c.element;
				EXPECT_EQ(array->getNumElements(), 3u);
				auto *element = llvm::cast<llvm::StructType>(array->getElementType());
				// Member 0 is the element itself; what comes after it is padding.
				EXPECT_EQ(element->getNumElements(), 1 + c.pads) << c.element;
				EXPECT_FALSE(element->isPacked());
			}
		});
}

/* One row per built-in family: the callee, its operand order, attributes
 * and id, through whole shaders. */
TEST(Calls, BuiltinCallsByFamily)
{
	// Has to stay alive until the loop is done, since its names and rows are consulted during
	// translation.
	DriverBuiltins builtins;
	struct Case
	{
		const char *name;
		Shader shader;
		std::vector<std::string> patterns; /* in the printed module, in order */
	};
	// The mediump default gives the ES cases their precision mark; the desktop snippets leave
	// precision undeclared and expect names without it.
	const std::string es = "#version 310 es\nprecision mediump float;\nlayout(location = 0) in vec4 a;\n"
						   "layout(location = 0) out vec4 o;\n";
	const std::string desktop = "#version 430\nlayout(location = 0) in vec4 a;\nlayout(location = 0) out vec4 o;\n";
	const std::string fragment = "#version 430\nlayout(location = 0) in vec4 a;\nlayout(location = 1) in vec2 t;\n"
								 "layout(location = 0) out vec4 o;\n";
	// The three extensions enable the arithmetic, ballot and clustered subgroup calls, and the
	// bool member b provides the operand for the logical variant.
	const std::string compute = "#version 310 es\n#extension GL_KHR_shader_subgroup_arithmetic : require\n"
								"#extension GL_KHR_shader_subgroup_ballot : require\n"
								"#extension GL_KHR_shader_subgroup_clustered : require\n"
								"layout(local_size_x = 8) in;\n"
								"layout(std430, binding = 0) buffer B { uint u; uint r; bool b; } buf;\n";
	const uint32_t V = GLSL_SHADER_VERTEX;
	const uint32_t F = GLSL_SHADER_FRAGMENT;
	const uint32_t C = GLSL_SHADER_COMPUTE;
	const uint32_t ES = GLSL_LANGUAGE_ES;
	const uint32_t GL = GLSL_LANGUAGE_DESKTOP;
	// A mangled name carries its length: l:atan2 has seven characters including the l: mark, hence
	// _Z7, and l:atan has six. Names with a colon are printed in quotes. Patterns run over the
	// whole module in printed order, so calls come before a callee's declaration and numbered
	// metadata such as the built-in id comes last.
	const Case cases[] = {
		{"native sine, no mark, medium precision",
	     {es + "void main() { o.x = sin(a.x); }\n", V, ES},
	     {"float @_Z10native_sinf(float %", "!mediumPrecision", "; Function Attrs: nounwind readnone",
	      "declare !GLSL.BuiltinID ![[", "float @_Z10native_sinf(float)", "= !{i32 2}"}},
		{"two-argument arctangent, marked at medium precision",
	     {es + "void main() { o.x = atan(a.x, a.y) + atan(a.z); }\n", V, ES},
	     {"@\"_Z7l:atan2ff\"(float %", "@\"_Z6l:atanf\"(float %"}},
		{"vector test at high precision",
	     {desktop + "void main() { o.x = float(all(greaterThan(a.xy, vec2(0.5)))); }\n", V, GL},
	     {"@_Z11greaterThanDv2_fDv2_f(", "@_Z3allDv2_j(<2 x i32> %", "= !{i32 46}"}},
		{"relational precision from the first non-constant argument",
	     {es + "void main() { o.x = float(any(lessThan(vec2(0.5), a.xy))); }\n", V, ES},
	     {"@\"_Z10l:lessThanDv2_fDv2_f\"(<2 x float> <float 5.000000e-01, float 5.000000e-01>, <2 x float> %"}},
		{"modf writes its out argument back through a temporary",
	     {desktop + "void main() { float i; o.x = modf(a.x, i); o.y = i; }\n", V, GL},
	     {"alloca float", "store float", "float @_Z4modffPf(float %", "load float, float* %"}},
		{"interpolation takes the input's address",
	     {fragment + "void main() { o = interpolateAtSample(a, 1); }\n", F, GL},
	     {"@_Z19interpolateAtSamplePU4AS14Dv4_fi(<4 x float> addrspace(14)* @", "convergent"}},
		{"a boolean mix is a select",
	     {desktop + "void main() { o = mix(a, a.wzyx, greaterThan(a, vec4(0.5))); }\n", V, GL},
	     {"icmp ne <4 x i32>", "select", "<4 x i1> %"}},
		{"a numeric mix is a library call",
	     {desktop + "void main() { o = mix(a, a.wzyx, 0.5); }\n", V, GL},
	     {"@_Z3mixDv4_fDv4_ff(", "alwaysinline nounwind readnone"}},
		{"round of floats is a fresh fast round per call",
	     {desktop + "void main() { o.xy = round(a.xy) + round(a.zw); }\n", V, GL},
	     {"@\"ZUL::fast_roundDv2_f\"(<2 x float>", "@\"ZUL::fast_roundDv2_f.1\"(<2 x float>"}},
		{"ftransform multiplies the vertex by the matrix",
	     {"#version 120\nvoid main() { gl_Position = ftransform(); }\n", V, GL},
	     {"@_Z4fmul4m4x4Dv4_f(%m4x4 %", ", <4 x float> %"}},
		{"clamp is max then min",
	     {desktop + "void main() { o.x = clamp(a.x, 0.0, 1.0); }\n", V, GL},
	     {"[[MAX:%.*]] = call", "@llvm.maxnum.f32(float %", "@llvm.minnum.f32(float %"}},
		{"pack takes its field width",
	     {desktop + "void main() { o.x = float(packUnorm4x8(a)); }\n", V, GL},
	     {"@llvm.qlu.packscaleu.i32.v4f32(<4 x float> %", ", i32 8)"}},
		{"the carry is stored once, after every component",
	     {desktop + "void main() { uvec2 c; uvec2 s = uaddCarry(uvec2(a.xy), uvec2(a.zw), c); o.xy = vec2(s + c); }\n",
	      V, GL},
	     {"@llvm.uadd.with.overflow.i32(", "@llvm.uadd.with.overflow.i32(", "store <2 x i32> %"}},
		{"normalize of a medium vec3 outside fragments",
	     {es + "void main() { o.xyz = normalize(a.xyz); }\n", V, ES},
	     {"@\"_Z21l:ZUL::Normalize.LowPDv3_f\"("}},
		{"normalize of a medium vec3 in a fragment shader is inlined",
	     {"#version 310 es\nprecision mediump float;\nlayout(location = 0) in vec4 a;\n"
	      "layout(location = 0) out vec4 o;\nvoid main() { o.xyz = normalize(a.xyz); }\n",
	      F, ES},
	     {"@\"_Z11l:normalizeDv3_f\"(", "; Function Attrs: alwaysinline nounwind readnone\ndeclare !GLSL.BuiltinID"}},
		{"subgroup names, logical for booleans, convergent ballot, inlined clusters",
	     {compute + "void main() { buf.r = subgroupAnd(buf.u) + uint(subgroupAnd(buf.b)) + subgroupBallot(buf.b).x + "
	                "subgroupClusteredAdd(buf.u, 2u); }\n",
	      C, ES},
	     {"@\"_Z24ZUL::subgroup_reduce_andj\"", "@\"_Z32ZUL::subgroup_reduce_logical_andj\"",
	      "@\"_Z20ZUL::subgroup_ballotj\"", "@\"_Z34ZUL::subgroup_clustered_reduce_addjj\"",
	      "; Function Attrs: convergent nounwind readnone\ndeclare !GLSL.BuiltinID ![[0-9]+ <4 x i32> @\"_Z20",
	      "; Function Attrs: alwaysinline nounwind readnone"}},
		{"fences and the compute barrier",
	     {compute + "void main() { memoryBarrierShared(); memoryBarrierImage(); groupMemoryBarrier(); barrier(); }\n",
	      C, ES},
	     {"!unpredictable", "call void @mem_fence(i32 1)", "call void @mem_fence(i32 6)", "call void @mem_fence(i32 7)",
	      "call void @barrier(i32 0)", "; Function Attrs: noduplicate nounwind\ndeclare void @barrier(i32)",
	      "!{!\"enabled\"}"}},
	};
	for (const Case &c : cases)
	{
		TranslationCapture capture = Translate(c.shader);
		// Rebuilt for each case, because one pattern can turn into two literal pieces for InOrder.
		std::vector<std::string> patterns;
		for (const std::string &pattern : c.patterns)
		{
			/* A pattern part in [[...]] stands for a value number and is skipped. */
			const size_t open = pattern.find("[[");
			// Plain patterns are passed on unchanged; InOrder compares text literally and knows no
			// wildcards.
			if (open == std::string::npos)
			{
				patterns.push_back(pattern);
				continue;
			}
			// The part before the marker is kept even when empty, as for a pattern that starts
			// with [[MAX. An empty piece matches at the current offset and moves nothing.
			patterns.push_back(pattern.substr(0, open));
			const size_t close = pattern.find("]]", open);
			// With a closing ]] the rest becomes a second pattern, which has to follow the first
			// but need not touch it. Without one, or with nothing behind it, the text after the
			// opening is dropped.
			if (close != std::string::npos && close + 2 < pattern.size())
			{
				patterns.push_back(pattern.substr(close + 2));
			}
		}
		EXPECT_TRUE(InOrder(capture.module, patterns)) << c.name << "\n" << capture.module;
	}
}

/* The noise functions are zero: no call of them is left for the writer. */
TEST(Calls, NoiseIsZero)
{
	TranslationCapture capture =
		Translate({"#version 120\nvoid main() { gl_Position = vec4(noise1(gl_Vertex.x), noise3(gl_Vertex.xyz)) +\n"
	               "  noise4(gl_Vertex) + vec4(noise2(gl_Vertex.xy), 0.0, 0.0); }\n",
	               GLSL_SHADER_VERTEX, GLSL_LANGUAGE_DESKTOP});
	EXPECT_FALSE(capture.failed) << capture.messages;
	// Searching the complete module rules out a left-over declaration as well as a call.
	EXPECT_EQ(capture.module.find("noise"), std::string::npos) << capture.module;
	// Guards the search above, because an empty module would contain no noise either.
	EXPECT_NE(capture.module.find("define void @glsl_main()"), std::string::npos) << capture.module;
}

/* Texture, image and query calls by sampler type, offsets and level forms. */
TEST(Calls, TextureAndImageCallsTakeTheirFixedOperandOrder)
{
	// Supplies the format table, the image slice and the buffer length built-ins, which the
	// shaders below use without declaring them.
	DriverBuiltins builtins;
	struct Case
	{
		const char *name;
		Shader shader;
		std::vector<std::string> patterns;
	};
	const std::string old = "#version 120\nuniform sampler2D s;\nuniform sampler2DShadow sh;\nvarying vec4 a;\n";
	// Bindings 3 and 4 set up the two image cases: one declares its rgba8 format, the other is
	// write-only and has none, so its format must be loaded when the shader runs.
	const std::string modern = "#version 430\nlayout(binding = 0) uniform sampler2D s;\n"
							   "layout(binding = 1) uniform sampler2DShadow sh;\n"
							   "layout(binding = 2) uniform sampler2DMS ms;\n"
							   "layout(binding = 3, rgba8) uniform image2D img;\n"
							   "layout(binding = 4) uniform writeonly image2D unformatted;\n"
							   "layout(location = 0) in vec4 a;\nlayout(location = 0) out vec4 o;\n";
	// The image load and store cases run in a compute shader and use a buffer member as both
	// source and destination of the texel.
	const std::string images = "#version 430\nlayout(local_size_x = 1) in;\n"
							   "layout(binding = 3, rgba8) uniform image2D img;\n"
							   "layout(binding = 4) uniform writeonly image2D unformatted;\n"
							   "layout(std430, binding = 0) buffer B { vec4 a; } buf;\n";
	const uint32_t F = GLSL_SHADER_FRAGMENT;
	const uint32_t C = GLSL_SHADER_COMPUTE;
	const uint32_t GL = GLSL_LANGUAGE_DESKTOP;
	// Operand order is fixed by the callee and differs from the source in places. textureLodOffset
	// receives its offset before the level, and a multisample fetch gets a level of 0 ahead of the
	// sample index. A projective xyz coordinate is spread to lanes 0, 1 and 3, leaving lane 2
	// undefined. Two identical texture calls end in separate declarations, the second renamed with
	// .1, whereas two image loads keep the same name.
	const Case cases[] = {
		{"a projective lookup moves the divisor to the fourth lane",
	     {old + "void main() { gl_FragColor = texture2DProj(s, a.xyz); }\n", F, GL},
	     {"shufflevector <3 x float> %", "<4 x i32> <i32 0, i32 1, i32 undef, i32 2>",
	      "@_Z11textureProj25samplerImagePairLocal_s2dDv4_f("}},
		{"old shadow names and texture share the base name",
	     {old + "void main() { gl_FragColor = shadow2D(sh, a.xyz); }\n", F, GL},
	     {"@_Z7texture26samplerImagePairLocal_s2dSDv3_f("}},
		{"gradients come before the offset",
	     {modern + "void main() { o = textureGradOffset(s, a.xy, a.zw, a.wz, ivec2(1, 1)); }\n", F, GL},
	     {"@_Z17textureGradOffset25samplerImagePairLocal_s2dDv2_fDv2_fDv2_fDv2_i(%samplerImagePairLocal_s2d %",
	      ", <2 x float> %", ", <2 x float> %", ", <2 x float> %", ", <2 x i32> <i32 1, i32 1>)"}},
		{"the level comes after the offset",
	     {modern + "void main() { o = textureLodOffset(s, a.xy, a.z, ivec2(1, 2)); }\n", F, GL},
	     {"@_Z16textureLodOffset25samplerImagePairLocal_s2dDv2_fDv2_jf(%samplerImagePairLocal_s2d %", ", <2 x float> %",
	      ", <2 x i32> <i32 1, i32 2>, float %"}},
		{"a multisample fetch gets the implicit level before its sample",
	     {modern + "void main() { o = texelFetch(ms, ivec2(a.xy), int(a.z)); }\n", F, GL},
	     {"fptosi <2 x float>", "@_Z10texelFetch27samplerImagePairLocal_s2dMSDv2_ii(", ", <2 x i32> %",
	      ", i32 0, i32 %"}},
		{"every texture call gets its own declaration",
	     {modern + "void main() { o = texture(s, a.xy) + texture(s, a.xy); }\n", F, GL},
	     {"@_Z7texture25samplerImagePairLocal_s2dDv2_f(", "@_Z7texture25samplerImagePairLocal_s2dDv2_f.1(",
	      "; Function Attrs: alwaysinline convergent nounwind readonly"}},
		{"image loads share a declaration and read no format",
	     {images + "void main() { buf.a = imageLoad(img, ivec2(1, 2)) + imageLoad(img, ivec2(2, 1)); }\n", C, GL},
	     {"@_Z9imageLoad", "@_Z9imageLoad", "declare <4 x float> @_Z9imageLoad"}},
		{"an image size is a texture size with the image's format",
	     {modern + "void main() { o.xy = vec2(imageSize(img)); }\n", F, GL},
	     {"call i32 @\"ZUL::GetImageFormat\"(%samplerImagePairLocal_s2d_I3d",
	      "insertvalue %samplerImagePairLocal_s2d_I3d", "i32 %", ", 0, 1", "@_Z11textureSize"}},
		{"an image store takes one more operand",
	     {images + "void main() { imageStore(img, ivec2(3, 4), buf.a); }\n", C, GL},
	     {"@\"ZUL::GetImageFormat\"", "call void @_Z10imageStore", ", <2 x i32> <i32 3, i32 4>, <4 x float> %",
	      ", i32 1)", "; Function Attrs: alwaysinline nounwind\ndeclare void @_Z10imageStore"}},
		{"an image without a format reads it from the driver's table",
	     {images + "void main() { imageStore(unformatted, ivec2(3, 4), buf.a); }\n", C, GL},
	     {"load i32, i32 addrspace(10)* getelementptr ([8 x { i32 }]", "i32 0, i32 undef, i32 0)",
	      "insertvalue %samplerImagePairLocal_s2d undef, i32 %", ", 0, 1", "call void @_Z10imageStore"}},
	};
	for (const Case &c : cases)
	{
		TranslationCapture capture = Translate(c.shader);
		// The patterns are matched as they stand, over the whole module, because some of them
		// concern declarations and attributes outside main.
		EXPECT_TRUE(InOrder(capture.module, c.patterns)) << c.name << "\n" << capture.module;
	}
}

namespace
{

/* Folds every instruction of the function whose operands are constants,
 * until nothing changes; the host's folder computes the intrinsics. */
void FoldOnHost(llvm::Function &function)
{
	const llvm::DataLayout &layout = function.getParent()->getDataLayout();
	// Repeats until a pass replaces nothing, so a constant can travel through users that an
	// earlier pass visited too soon.
	for (bool changed = true; changed;)
	{
		changed = false;
		for (llvm::BasicBlock &block : function)
		{
			for (llvm::Instruction &instruction : llvm::make_early_inc_range(block))
			{
				// Skipping unused results is what ends the outer loop: a folded instruction stays
				// in its block without users and would otherwise be folded again in each pass. It
				// also leaves stores alone, whose operands the callers read afterwards.
				if (instruction.use_empty())
				{
					continue;
				}
				// Gives null while an operand is still not constant, or when the host cannot
				// evaluate the operation.
				if (llvm::Constant *folded = llvm::ConstantFoldInstruction(&instruction, layout))
				{
					instruction.replaceAllUsesWith(folded);
					changed = true;
				}
			}
		}
	}
}

} // namespace

/* The inline built-ins compute what the language says: each expansion is
 * folded on the host and compared with C++. */
TEST(Calls, InlineBuiltinsComputeTheLanguageResults)
{
	WithTranslator(
		[](AST_Translator &translator)
		{
			PrecisionIRBuilder &builder = translator.builder;
			llvm::Type *f32 = builder.getFloatTy();
			llvm::Type *i32 = builder.getInt32Ty();
			struct Case
			{
				uint32_t builtin;
				std::vector<llvm::Value *> values;
				llvm::Type *result;
				bool isSigned;
				// A double holds these float results and 32-bit integers exactly, so one field
				// serves both kinds and equality is a fair comparison.
				double expected;
			};
			auto f = [&](float value) -> llvm::Value * { return FloatConstant(translator, value); };
			auto u = [&](uint32_t value) -> llvm::Value * { return builder.getInt32(value); };
			// Clamp is tried above, below and inside its range: 5 gives 1, -2 gives 0, 0.25 is
			// unchanged. 0xF0F0 has two full nibbles, hence 8 set bits. The last case reinterprets
			// 1.0f and expects its bit pattern 0x3F800000, not the number 1.
			const Case cases[] = {
				{GLSL_BUILTIN_CLAMP, {f(5.0f), f(0.0f), f(1.0f)}, f32, false, std::min(std::max(5.0f, 0.0f), 1.0f)},
				{GLSL_BUILTIN_CLAMP, {f(-2.0f), f(0.0f), f(1.0f)}, f32, false, 0.0},
				{GLSL_BUILTIN_CLAMP, {f(0.25f), f(0.0f), f(1.0f)}, f32, false, 0.25},
				{GLSL_BUILTIN_POW, {f(2.0f), f(10.0f)}, f32, false, std::pow(2.0f, 10.0f)},
				{GLSL_BUILTIN_ABS, {f(-3.5f)}, f32, false, 3.5},
				{GLSL_BUILTIN_MAX, {f(-1.0f), f(-4.0f)}, f32, false, -1.0},
				{GLSL_BUILTIN_BIT_COUNT, {u(0xF0F0u)}, i32, false, 8},
				{GLSL_BUILTIN_FLOAT_BITS_TO_UINT, {f(1.0f)}, i32, false, 0x3F800000u},
			};
			llvm::Function *scratch = builder.GetInsertBlock()->getParent();
			for (const Case &c : cases)
			{
				// The operand types are handed over in a list parallel to the values, one type for
				// each value in the same order.
				llvm::SmallVector<llvm::Type *, 3> types;
				for (llvm::Value *value : c.values)
				{
					types.push_back(value->getType());
				}
				// A null result means that the built-in has no inline expansion here, which the
				// integer abs further down expects.
				llvm::Value *result = EmitBuiltinById(translator, c.builtin, c.values, types, c.isSigned, c.result);
				ASSERT_NE(result, nullptr) << c.builtin;
				/* A store keeps the result in the function while it folds. */
				llvm::AllocaInst *slot = builder.CreateAlloca(c.result);
				llvm::StoreInst *kept = builder.CreateStore(result, slot);
				FoldOnHost(*scratch);
				// Read back from the store, because folding replaces uses inside the function
				// while the local variable result still points at the old instruction.
				llvm::Value *folded = kept->getValueOperand();
				// No case expects this number, so a result that did not fold to a constant fails
				// the comparison.
				double actual = -12345.0;
				if (auto *floating = llvm::dyn_cast<llvm::ConstantFP>(folded))
				{
					actual = floating->getValueAPF().convertToFloat();
				}
				else if (auto *integer = llvm::dyn_cast<llvm::ConstantInt>(folded))
				{
					// Integers are read as unsigned, which suits the bit count and the bit pattern
					// expected above.
					actual = static_cast<double>(integer->getZExtValue());
				}
				EXPECT_EQ(actual, c.expected) << "built-in " << c.builtin;
			}
			/* An integer abs has no single operation: the library call. */
			EXPECT_EQ(EmitBuiltinById(translator, GLSL_BUILTIN_ABS, {builder.getInt32(5)}, {i32}, true, i32), nullptr);
			/* uaddCarry: the sum, and the carry stored through its output. */
			llvm::AllocaInst *carry = builder.CreateAlloca(i32);
			// 0xFFFFFFFF + 2 is 2^32 + 1: the sum wraps to 1 and the carry is 1. The third operand
			// is the address the carry is written to.
			llvm::Value *sum = EmitBuiltinById(translator, GLSL_BUILTIN_UADD_CARRY, {u(0xFFFFFFFFu), u(2), carry},
		                                       {i32, i32, carry->getType()}, false, i32);
			ASSERT_NE(sum, nullptr);
			// Gives the sum a user, without which the folding loop would skip it.
			llvm::StoreInst *kept = builder.CreateStore(sum, builder.CreateAlloca(i32));
			FoldOnHost(*scratch);
			auto *folded = llvm::dyn_cast<llvm::ConstantInt>(kept->getValueOperand());
			ASSERT_NE(folded, nullptr);
			EXPECT_EQ(folded->getZExtValue(), 1u);
			llvm::StoreInst *carried = nullptr;
			// The expansion returns only the sum, so the carry has to be found through the users
			// of its slot. Users that are not stores leave the earlier find in place.
			for (llvm::User *user : carry->users())
			{
				carried =
					llvm::dyn_cast<llvm::StoreInst>(user) != nullptr ? llvm::cast<llvm::StoreInst>(user) : carried;
			}
			ASSERT_NE(carried, nullptr);
			// FoldOnHost has already replaced the stored operand, so a carry that folded appears
			// here as a constant.
			auto *carryValue = llvm::dyn_cast<llvm::ConstantInt>(carried->getValueOperand());
			ASSERT_NE(carryValue, nullptr);
			EXPECT_EQ(carryValue->getZExtValue(), 1u);
		});
}

/* A sampler member of a struct lives in the struct's sampler container:
 * read there directly, and handed to a function as its hidden container
 * parameter. */
TEST(Calls, SamplerMembersOfStructsComeFromTheirContainer)
{
	// The sampler is reached in two ways in one shader: main reads s.tex straight from the
	// uniform, and look reads it through its struct parameter.
	TranslationCapture capture = Translate({"#version 430\nstruct S { float scale; sampler2D tex; };\nuniform S s;\n"
	                                        "layout(location = 0) in vec2 uv;\nlayout(location = 0) out vec4 o;\n"
	                                        "vec4 look(S p) { return texture(p.tex, uv) * p.scale; }\n"
	                                        "void main() { o = texture(s.tex, uv) + look(s); }\n",
	                                        GLSL_SHADER_FRAGMENT});
	EXPECT_TRUE(
		InOrder(capture.module, {"@_I9s00000000 = external addrspace(10) constant %samplerImagePair_container"}))
		<< capture.module;
	// In main the texture call draws on the global container, and the call of look follows it.
	EXPECT_TRUE(
		InOrder(capture.Function("glsl_main").text, {"call void @\"ZUL::AnchorPtr\"(", "@_I9s00000000, i32 0, i32 0",
	                                                 "@_Z7texture25samplerImagePairLocal_s2dDv2_f", "@look("}))
		<< capture.module;
	const CapturedFunction &look = capture.Function("look");
	// Fatal, because back() on an empty vector is undefined.
	ASSERT_FALSE(look.argumentNames.empty());
	// The hidden container comes after the declared parameters, and its name ends in the
	// function's name.
	EXPECT_EQ(look.argumentNames.back(), "0_smpc_look") << capture.module;
	// Inside look, the selection starts from the parameter and not from the global, so the
	// function serves whichever struct its caller passes.
	EXPECT_TRUE(InOrder(look.text, {"%\"0_smpc_look\", i32 0, i32 0", "@_Z7texture25samplerImagePairLocal_s2dDv2_f"}))
		<< capture.module;
}

/* A member or an element of a struct holding samplers passes its own part
 * of the container: the argument's selection repeated inside it. */
TEST(Calls, SelectedStructArgumentsPassTheirPartOfTheContainer)
{
	// Three argument forms meet here: a member (outer.inner), an array element (arr[1]) and a
	// whole struct (outer). pass then selects a member from a struct that is itself a parameter,
	// so a selection has to work from a hidden container as well as from the global one.
	TranslationCapture capture =
		Translate({"#version 430\nstruct Inner { float scale; sampler2D tex; };\n"
	               "struct Outer { sampler2D first; Inner inner; };\nuniform Outer outer;\nuniform Inner arr[2];\n"
	               "layout(location = 0) in vec2 uv;\nlayout(location = 0) out vec4 o;\n"
	               "vec4 look(Inner p) { return texture(p.tex, uv) * p.scale; }\n"
	               "vec4 pass(Outer q) { return look(q.inner); }\n"
	               "void main() { o = look(outer.inner) + look(arr[1]) + pass(outer); }\n",
	               GLSL_SHADER_FRAGMENT});
	/* outer is the container's entry 0, with inner its field 1; arr is
	 * entry 1, whose element 1 is selected. */
	EXPECT_TRUE(InOrder(capture.Function("glsl_main").text,
	                    {"@_I9s00000000, i32 0, i32 0, i32 1)", "@look(", "@_I9s00000000, i32 0, i32 1, i32 1, i32 0)",
	                     "@look(", "@_I9s00000000, i32 0, i32 0)", "@pass("}))
		<< capture.module;
	/* Inside pass, q's part comes from pass's own hidden container. */
	EXPECT_TRUE(InOrder(capture.Function("pass").text, {"%\"0_smpc_pass\", i32 0, i32 1", "@look("})) << capture.module;
}

/* The index of a selected struct argument runs once, though both the
 * argument's value and its part of the container are selected by it. */
TEST(Calls, SelectedStructArgumentsEvaluateTheirIndexOnce)
{
	// Four index forms with side effects are used. ++i and ++j start from a known 0 and fold to 1,
	// next() counts its calls, and --k depends on an input and stays in the code as an addition.
	TranslationCapture capture =
		Translate({"#version 430\nstruct Inner { float scale; sampler2D tex; };\n"
	               "struct Outer { sampler2D first; Inner inner[2]; };\nuniform Outer outer;\nuniform Inner arr[2];\n"
	               "layout(location = 0) in vec2 uv;\nlayout(location = 0) out vec4 o;\nint calls;\n"
	               "int next() { calls++; return 1; }\n"
	               "vec4 look(Inner p) { return texture(p.tex, uv) * p.scale; }\n"
	               "void main() { int i = 0; int j = 0; int k = int(uv.x);\n"
	               "  o = look(arr[++i]) + look(outer.inner[++j]) + look(arr[next()]) + look(arr[--k]); }\n",
	               GLSL_SHADER_FRAGMENT});
	// Limited to main, since next has its own add for the counter and would distort the count of
	// additions.
	const std::string text = capture.Function("glsl_main").text;
	/* Element 1 of arr, then element 1 of outer.inner (field 1 of entry 0),
	 * each for the value and for the container alike. */
	EXPECT_TRUE(InOrder(text, {"@_I9v10000015, i32 0, i32 1, i32 0)", "@_I9s00000000, i32 0, i32 1, i32 1, i32 0)",
	                           "@look(", "@_I9v10000014, i32 0, i32 0, i32 1, i32 0)",
	                           "@_I9s00000000, i32 0, i32 0, i32 1, i32 1, i32 0)", "@look("}))
		<< capture.module;
	// Evaluating the index again for the container would show a second call here, and at run time
	// would raise the counter twice.
	EXPECT_EQ(Count(text, "@next("), 1u) << capture.module;
	/* The decrement of k, the only index not folded. */
	EXPECT_EQ(Count(text, "add i32"), 1u) << capture.module;
}

TEST(Calls, MainKeepsItsGlobalsAcrossCallsThatShareThem)
{
	/* The callee takes main's storage of g as a hidden parameter; after the
	 * call main must still read and write g there. */
	Shader shader;
	// Worked through, g goes from 1 to 2 in main, f doubles it to 4 and returns 4, and o becomes
	// 8. A main that kept its own earlier copy of g would end with 2 + 4 = 6.
	shader.source = "#version 330\nfloat g = 1.0;\nfloat f() { g = g * 2.0; return g; }\nout float o;\n"
					"void main() { g = g + 1.0; float t = f(); o = g + t; }\n";
	TranslationCapture capture = Translate(shader);
	// The text starts at main's definition, so additions and stores in functions printed ahead of
	// it cannot satisfy the patterns.
	const std::string main = capture.module.substr(capture.module.find("define void @glsl_main"));
	// The decisive step is the load after the call: g must be read again from the storage whose
	// address f received. The final store goes to the output variable in address space 13.
	EXPECT_TRUE(InOrder(main, {"fadd", "store float", "call", "@f(float* %", "load float, float* %", "fadd",
	                           "store float", "addrspace(13)*", "ret void"}))
		<< capture.module;
}
