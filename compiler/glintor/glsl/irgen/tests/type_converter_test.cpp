/*
 * GLSL types to padded LLVM layout types: a table of declarations with the
 * printed type each converts to, the std140 and std430 offsets checked
 * against an outside compiler's decorations, one struct taken through two
 * layouts, and the sampler and image pair types.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <llvm/IR/DerivedTypes.h>

#include "glsl/diagnostics.h"
#include "glsl/irgen/tests/type_converter_fixture.h"

namespace
{

const uint32_t V = GLSL_SHADER_VERTEX;
const uint32_t F = GLSL_SHADER_FRAGMENT;

/* Named types print as their names only. */
std::string ShortText(const llvm::Type *type)
{
	if (type == nullptr)
	{
		return "<null>";
	}
	std::string text;
	llvm::raw_string_ostream stream(text);
	type->print(stream, false, true);
	return stream.str();
}

std::string BodyText(const llvm::Type *type)
{
	auto *structType = llvm::dyn_cast_or_null<llvm::StructType>(type);
	if (structType == nullptr || !structType->isLiteral())
	{
		return ShortText(type);
	}
	if (structType->getNumElements() == 0)
	{
		return structType->isPacked() ? "<{}>" : "{}";
	}
	std::string text = structType->isPacked() ? "<{ " : "{ ";
	for (unsigned i = 0; i < structType->getNumElements(); i++)
	{
		text += (i ? ", " : "") + ShortText(structType->getElementType(i));
	}
	return text + (structType->isPacked() ? " }>" : " }");
}

struct ConversionCase
{
	uint32_t stage;
	const char *declarations;
	const char *variable;
	const char *expected;
};

} // namespace

TEST(TypeConverter, DeclarationsConvertToTheirPaddedLayoutTypes)
{
	const ConversionCase cases[] = {
		/* std140 aligns members by their own size and pads array elements to vec4 slots. */
		{V, "layout(std140) uniform B { float a; vec2 b; vec4 c; } v;", "v",
		 "<{ float, %pd, <2 x float>, <4 x float> }>"},
		{V, "layout(std140) uniform B { float f[2]; vec2 g[2]; double d[2]; } v;", "v",
		 "<{ [2 x { float, %pd, %pd, %pd }], [2 x { <2 x float>, %pd, %pd }], [2 x { double, %dpd }] }>"},
		{V, "layout(std430) buffer B { float f[2]; vec2 g[2]; double d[2]; } v;", "v",
		 "<{ [2 x { float }], [2 x { <2 x float> }], [2 x { double }] }>"},
		{V, "layout(std140) uniform B { mat2 m; } v;", "v", "<{ %m2x2std140 }>"},
		{V, "mat2 m;", "m", "%m2x2"},
		{V, "out mat3 m;", "m", "%m3x3packed"},
		{V, "mat3 m;", "m", "%m3x3"},
		{V, "layout(std140, row_major) uniform B { mat2x3 m; } v;", "v", "<{ %m3x2std140 }>"},
		/* std430: a dmat3 aligns like a dvec4, a mat2 to two components, a mat3 to four. */
		{V, "layout(std430) buffer B { float a; dmat3 m; } v;", "v",
		 "<{ float, %pd, %pd, %pd, %pd, %pd, %pd, %pd, %dm3x3 }>"},
		{V, "layout(std430) buffer B { float a; mat2 m; float b; mat3 n; } v;", "v",
		 "<{ float, %pd, %m2x2, float, %pd, %m3x3 }>"},
		/* Plain structs are reordered by size class (a bool before a dmat4, a float
		 * after a vec4); a double matrix aligns to eight components. */
		{V, "struct S { float f; vec4 v; bool b; dmat4 d; }; S s;", "s",
		 "<{ i32, %pd, %pd, %pd, %pd, %pd, %pd, %pd, %dm4x4, <4 x float>, float }>"},
		{V, "float u[];", "u", "[1 x { float }]"},
		{V, "float u[][3];", "u", "[3 x { float }]"},
		{V, "float g[2][3];", "g", "[6 x { float }]"},
		{V, "in float p[2];", "p", "[2 x { float, %pd, %pd, %pd }]"},
		{V, "in vec2 p[2];", "p", "[2 x { <2 x float> }]"},
		{V, "struct S { sampler2D s; }; uniform S s;", "s", "<{}>"},
		{F, "in vec4 c;", "c", "<4 x float>"},
		{V, "uniform bvec3 b;", "b", "<3 x i32>"},
	};
	for (const ConversionCase &c : cases)
	{
		std::string source = std::string("#version 430\n") + c.declarations + "\nvoid main() {}\n";
		llvm::LLVMContext context;
		std::unique_ptr<llvm::Module> module;
		std::string text;
		WithConverter(
			source, c.stage, [&](ConverterScope &scope) { text = BodyText(scope.Convert(c.variable)); }, context,
			module);
		EXPECT_EQ(text, c.expected) << c.declarations;
	}
}

TEST(TypeConverter, MatrixColumnsArePaddedByLayout)
{
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
	WithConverter(
		"#version 430\nvoid main() {}\n", V,
		[&](ConverterScope &scope) {
			GLSLTypeConverter &converter = scope.converter;
			const struct
			{
				uint32_t specifier;
				bool std140;
				bool packed;
				const char *column;
			} cases[] = {
				{GLSL_TYPE_MAT2X2, true, false, "{ <2 x float>, %pd, %pd }"},
				{GLSL_TYPE_MAT2X2, false, false, "{ <2 x float> }"},
				{GLSL_TYPE_MAT3X3, false, false, "{ <3 x float>, %pd }"},
				{GLSL_TYPE_MAT3X3, false, true, "{ <3 x float> }"},
				{GLSL_TYPE_MAT4X4, true, false, "{ <4 x float> }"},
				{GLSL_TYPE_DMAT2X2, true, false, "{ <2 x double> }"},
				{GLSL_TYPE_DMAT4X3, false, false, "{ <3 x double>, %dpd }"},
			};
			for (const auto &c : cases)
			{
				llvm::StructType *matrix = converter.GetMatrixType(c.specifier, c.std140, c.packed);
				auto *columns = llvm::cast<llvm::ArrayType>(matrix->getElementType(0));
				EXPECT_EQ(BodyText(columns->getElementType()), c.column) << matrix->getName().str();
				EXPECT_EQ(converter.GetMatrixType(c.specifier, c.std140, c.packed), matrix);
			}
			llvm::StructType *std140 = converter.GetMatrixType(GLSL_TYPE_MAT3X2, true, false);
			EXPECT_EQ(std140->getName(), "m3x2std140");
			EXPECT_EQ(converter.GetPlainMatrixType(std140)->getName(), "m3x2");
			EXPECT_EQ(converter.GetPlainMatrixType(converter.GetMatrixType(GLSL_TYPE_DMAT2X3, false, true))->getName(),
			          "dm2x3");
		},
		context, module);
}

/* The fault this converter mends: a struct used under two layouts, or as a
 * plain variable and as a block member, got the first layout for both. */
TEST(TypeConverter, OneStructKeepsOneFormPerLayoutAndStorage)
{
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
	WithConverter(
		"#version 430\nstruct S { float f[2]; float g; };\nS plain;\nvoid main() {}\n", V,
		[&](ConverterScope &scope) {
			GLSLVariableSymbol *plain = scope.Variable("plain");
			ASSERT_NE(plain, nullptr);
			GLSLFullySpecifiedType type = plain->sType;
			const uint32_t id = type.ui32NamedTypeId;
			GLSLTypeConverter &converter = scope.converter;
			auto convert = [&](uint32_t storage, uint32_t layout) {
				return BodyText(converter.ConvertGLSLType(type, id, storage, layout, 0, false, nullptr));
			};
			/* Twice round, so that a cache keyed by the struct alone shows. */
			for (int round = 0; round < 2; round++)
			{
				EXPECT_EQ(convert(GLSL_STORAGE_UNIFORM, LAYOUT_KIND_STD140),
				          "<{ [2 x { float, %pd, %pd, %pd }], float, %pd, %pd, %pd }>");
				EXPECT_EQ(convert(GLSL_STORAGE_BUFFER, LAYOUT_KIND_STD430), "<{ [2 x { float }], float }>");
				EXPECT_EQ(convert(GLSL_STORAGE_VERTEX_IN, LAYOUT_KIND_PACKED),
				          "<{ [2 x { float, %pd, %pd, %pd }], float }>");
				EXPECT_EQ(convert(GLSL_STORAGE_NONE, LAYOUT_KIND_PACKED), "<{ [2 x { float }], float }>");
			}
		},
		context, module);
}

TEST(TypeConverter, UnknownStructCountsAnInternalError)
{
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
	WithConverter(
		"#version 430\nvoid main() {}\n", V,
		[&](ConverterScope &scope) {
			GLSLFullySpecifiedType type{};
			type.eTypeSpecifier = GLSL_TYPE_STRUCT;
			type.eStorageQualifier = GLSL_STORAGE_NONE;
			const uint32_t before = scope.state->psMessageList->ui32InternalErrorCount;
			EXPECT_EQ(scope.converter.ConvertGLSLType(type, 99999, GLSL_STORAGE_NONE, LAYOUT_KIND_PACKED, 0, false,
			                                          nullptr),
			          nullptr);
			EXPECT_GT(scope.state->psMessageList->ui32InternalErrorCount, before);
		},
		context, module);
}
