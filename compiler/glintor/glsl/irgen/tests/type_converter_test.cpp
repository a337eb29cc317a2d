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
#include "passes/sampler_image.h"

namespace
{

const uint32_t V = GLSL_SHADER_VERTEX;
const uint32_t F = GLSL_SHADER_FRAGMENT;

// One table row. The expected text is in BodyText form: an unnamed struct is spelled out one level
// deep, and named types appear by name only.
struct ConversionCase
{
	uint32_t stage;
	const char *declarations;
	const char *variable;
	const char *expected;
};

} // namespace

// Converts one variable per row and compares the printed type. Padding is part of the type, since
// the structs are packed and LLVM adds none: each %pd fills one 32-bit component and each %dpd one
// double.
TEST(TypeConverter, DeclarationsConvertToTheirPaddedLayoutTypes)
{
	// In the first row a takes component 0, one %pd fills component 1, b starts at 2 and c at 4.
	// In the std430 row with dmat3, a is followed by seven %pd because the matrix must start at
	// component 8. Arrays of arrays are flattened, so g[2][3] has 6 elements, and an unsized
	// dimension counts as 1, so u[][3] has 3.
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
		// Named struct types belong to the context, and LLVM renames a second type of the same
		// name, so a context shared between rows could change the printed text. It is declared
		// before the module because it must outlive it.
		llvm::LLVMContext context;
		std::unique_ptr<llvm::Module> module;
		// Stays empty if the body never runs, which matches no row's expected text.
		std::string text;
		// The conversion has to happen inside the body, because the symbol table and the converter
		// exist only during that callback.
		WithConverter(
			source, c.stage, [&](ConverterScope &scope) { text = BodyText(scope.Convert(c.variable)); }, context,
			module);
		EXPECT_EQ(text, c.expected) << c.declarations;
	}
}

// Asks the converter for matrix types directly, without any variable, so the source only has to
// parse.
TEST(TypeConverter, MatrixColumnsArePaddedByLayout)
{
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
	WithConverter(
		"#version 430\nvoid main() {}\n", V,
		[&](ConverterScope &scope)
		{
			GLSLTypeConverter &converter = scope.converter;
			// The column text shows the stride: a mat2 column takes 2 components, or 4 under
			// std140. A mat3 column is padded from 3 to 4 unless packed is set, and a column of
			// three doubles gets one %dpd.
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
				// A matrix type is a struct whose first field is the array of columns, each column
				// being a struct of the vector and its padding.
				auto *columns = llvm::cast<llvm::ArrayType>(matrix->getElementType(0));
				EXPECT_EQ(BodyText(columns->getElementType()), c.column) << matrix->getName().str();
				// Asking again must return the same object, not merely an equal one, since named
				// struct types are told apart by identity.
				EXPECT_EQ(converter.GetMatrixType(c.specifier, c.std140, c.packed), matrix);
			}
			// The plain form drops the layout from the type: the std140 form of a mat3x2 leads
			// back to m3x2, and the packed form of a dmat2x3 to dm2x3.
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
		[&](ConverterScope &scope)
		{
			GLSLVariableSymbol *plain = scope.Variable("plain");
			ASSERT_NE(plain, nullptr);
			GLSLFullySpecifiedType type = plain->sType;
			// The struct is looked up by this id, while storage and layout are passed separately,
			// so one declaration can be converted under each combination.
			const uint32_t id = type.ui32NamedTypeId;
			GLSLTypeConverter &converter = scope.converter;
			auto convert = [&](uint32_t storage, uint32_t layout)
			{ return BodyText(converter.ConvertGLSLType(type, id, storage, layout, 0, false, nullptr)); };
			/* Twice round, so that a cache keyed by the struct alone shows. */
			for (int round = 0; round < 2; round++)
			{
				// Under std140 each array element fills 4 components, so g sits at component 8 and
				// three %pd round the struct up to 12.
				EXPECT_EQ(convert(GLSL_STORAGE_UNIFORM, LAYOUT_KIND_STD140),
			              "<{ [2 x { float, %pd, %pd, %pd }], float, %pd, %pd, %pd }>");
				EXPECT_EQ(convert(GLSL_STORAGE_BUFFER, LAYOUT_KIND_STD430), "<{ [2 x { float }], float }>");
				// This call and the next share the packed layout and differ only in storage.
				// Vertex input pads the array elements to 4 components but adds no tail after g,
				// giving 9 components against 3 for the plain variable.
				EXPECT_EQ(convert(GLSL_STORAGE_VERTEX_IN, LAYOUT_KIND_PACKED),
			              "<{ [2 x { float, %pd, %pd, %pd }], float }>");
				EXPECT_EQ(convert(GLSL_STORAGE_NONE, LAYOUT_KIND_PACKED), "<{ [2 x { float }], float }>");
			}
		},
		context, module);
}

// An id that names no struct must give null and raise the internal error count, rather than pass
// unnoticed.
TEST(TypeConverter, UnknownStructCountsAnInternalError)
{
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
	WithConverter(
		"#version 430\nvoid main() {}\n", V,
		[&](ConverterScope &scope)
		{
			GLSLFullySpecifiedType type{};
			type.eTypeSpecifier = GLSL_TYPE_STRUCT;
			type.eStorageQualifier = GLSL_STORAGE_NONE;
			// The count is compared with its value before the call, and only a rise is required,
			// so the test does not depend on how many errors one failure records.
			const uint32_t before = scope.state->psMessageList->ui32InternalErrorCount;
			EXPECT_EQ(
				scope.converter.ConvertGLSLType(type, 99999, GLSL_STORAGE_NONE, LAYOUT_KIND_PACKED, 0, false, nullptr),
				nullptr);
			EXPECT_GT(scope.state->psMessageList->ui32InternalErrorCount, before);
		},
		context, module);
}

namespace
{

/* What an outside compiler decorates a block's members with, in bytes. */
struct MemberDecorations
{
	// A value of -1 means that no such decoration was read. The offset test compares the matrix
	// stride only when it is not negative.
	int offset = -1;
	int matrixStride = -1;
	int arrayStride = -1;
};

/* Compiles the vertex shader with glslangValidator and reads the Offset,
 * MatrixStride and ArrayStride decorations of each block from spirv-dis;
 * empty when the tools are missing. */
std::map<std::string, std::vector<MemberDecorations>> OutsideBlockLayouts(const std::string &source)
{
	std::map<std::string, std::vector<MemberDecorations>> blocks;
	// mkdtemp writes the directory's final name over the X characters, so this must be a writable
	// array and not a pointer to a literal.
	char directory[] = "/tmp/glintor-layout-XXXXXX";
	if (mkdtemp(directory) == nullptr)
	{
		return blocks;
	}
	const std::string base = directory;
	// The stream is a temporary, so the file is flushed and closed at the end of this statement,
	// before the compiler reads it.
	std::ofstream(base + "/s.vert") << source;
	// Raw ids keep every id in its numeric form, so the same id text can serve as a key across
	// names, types and decorations.
	const std::string command = "glslangValidator -V " + base + "/s.vert -o " + base + "/s.spv >/dev/null 2>&1 && " +
	                            "spirv-dis --raw-id " + base + "/s.spv -o " + base + "/s.txt 2>/dev/null";
	const bool compiled = std::system(command.c_str()) == 0;
	std::ifstream disassembly(base + "/s.txt");
	std::map<std::string, std::string> names;
	std::map<std::string, std::vector<std::string>> members;
	std::map<std::string, int> arrayStrides;
	std::vector<std::string> lines;
	for (std::string line; compiled && std::getline(disassembly, line);)
	{
		// SPIR-V places member decorations before the type declarations they refer to, so the
		// lines are kept and the decorations read in a second pass, once names, members and array
		// strides are known.
		lines.push_back(line);
		std::istringstream words(line);
		std::string first, second, third;
		words >> first >> second >> third;
		if (first == "OpName")
		{
			// The name is printed in quotes, which are cut off here: "A" becomes A.
			names[second] = third.substr(1, third.size() - 2);
		}
		else if (second == "=" && third == "OpTypeStruct")
		{
			for (std::string member; words >> member;)
			{
				members[first].push_back(member);
			}
		}
		else if (first == "OpDecorate" && third == "ArrayStride")
		{
			words >> arrayStrides[second];
		}
	}
	for (const std::string &line : lines)
	{
		std::istringstream words(line);
		std::string op, id, kind;
		unsigned index = 0;
		int value = 0;
		// Accepts lines such as "OpMemberDecorate %20 1 Offset 8". Decorations without a number,
		// such as ColMajor, fail at the value and are skipped, as are ids that are not known
		// structs.
		if (!(words >> op >> id >> index >> kind >> value) || op != "OpMemberDecorate" || !members.count(id))
		{
			continue;
		}
		std::vector<MemberDecorations> &block = blocks[names[id]];
		// Makes room for every member at once, so an index can be written in any order; entries
		// already filled keep their values.
		block.resize(members[id].size());
		if (kind == "Offset")
		{
			block[index].offset = value;
			// The array stride is decorated on the array type, not on the member, so it is found
			// through the member's type id.
			auto stride = arrayStrides.find(members[id][index]);
			block[index].arrayStride = stride != arrayStrides.end() ? stride->second : -1;
		}
		else if (kind == "MatrixStride")
		{
			block[index].matrixStride = value;
		}
	}
	std::remove((base + "/s.vert").c_str());
	std::remove((base + "/s.spv").c_str());
	std::remove((base + "/s.txt").c_str());
	// The directory goes last because remove deletes a directory only when it is empty.
	std::remove(base.c_str());
	return blocks;
}

} // namespace

/* Every member offset, array stride and matrix stride of std140 and std430
 * blocks matches what an outside compiler decorates the same blocks with. */
TEST(TypeConverter, BlockOffsetsMatchAnOutsideCompiler)
{
	// Both blocks list the same 16 members, so differences come from the layout alone. The mat2 m
	// starts at byte 32 in both, but takes 32 bytes in A and 16 in B. So f starts at 64 with
	// stride 16 in A, and at 48 with stride 4 in B.
	const std::string declarations =
		"struct S { vec3 x; float y; };\n"
		"struct T { float t; vec2 u; };\n"
		"layout(std140, binding = 0) uniform A { float a; vec2 b; vec3 c; float d; mat2 m; float f[2]; dmat3 dm;"
		" vec2 g[3]; mat3 m3; S s; float after; T t[2]; dvec3 dv; double e; mat2x3 m23; ivec4 iv; } a;\n"
		"layout(std430, binding = 1) buffer B { float a; vec2 b; vec3 c; float d; mat2 m; float f[2]; dmat3 dm;"
		" vec2 g[3]; mat3 m3; S s; float after; T t[2]; dvec3 dv; double e; mat2x3 m23; ivec4 iv; } b;\n";
	const std::string source = "#version 430\n" + declarations + "void main() {}\n";
	const auto outside = OutsideBlockLayouts(source);
	if (outside.empty())
	{
		GTEST_SKIP() << "glslangValidator or spirv-dis is not installed";
	}
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
	WithConverter(
		source, V,
		[&](ConverterScope &scope)
		{
			for (const char *block : {"A", "B"})
			{
				// The outside layouts are keyed by block name, while the symbol table is asked for
				// the instance name.
				const char *instance = block[0] == 'A' ? "a" : "b";
				GLSLVariableSymbol *variable = scope.Variable(instance);
				ASSERT_NE(variable, nullptr);
				llvm::Type *type = scope.Convert(instance);
				ASSERT_NE(type, nullptr);
				const std::vector<MemberDecorations> &expected = outside.at(block);
				// The loop below runs over the expected list, so a short list would leave members
				// unchecked without this count.
				ASSERT_EQ(expected.size(), 16u) << block;
				for (uint32_t k = 0; k < expected.size(); k++)
				{
					uint32_t offset = 0;
					llvm::Type *member = nullptr;
					// Padding fields shift the LLVM positions: b is member 1 of the block but
					// element 2 of the struct, after a and one %pd. A negative result means that
					// the member was not found.
					const int32_t index =
						scope.converter.GetStructMemberIndex(type, variable->sType.ui32NamedTypeId, k, &offset);
					ASSERT_GE(index, 0) << block << " member " << k;
					member = llvm::cast<llvm::StructType>(type)->getElementType(static_cast<unsigned>(index));
					// The converter counts in 4-byte components and the decorations in bytes, so b
					// at component 2 is compared as byte 8.
					EXPECT_EQ(static_cast<int>(offset * 4), expected[k].offset)
						<< block << " member " << k << " " << BodyText(type);
					llvm::Type *element = member;
					if (auto *array = llvm::dyn_cast<llvm::ArrayType>(member))
					{
						EXPECT_EQ(static_cast<int>(scope.converter.SizeInComponents(array->getElementType()) * 4),
					              expected[k].arrayStride)
							<< block << " member " << k << " " << BodyText(array->getElementType());
						// An array element is a struct of the value and its padding. Its whole
						// size is the stride, and field 0 is the value itself.
						element = llvm::cast<llvm::StructType>(array->getElementType())->getElementType(0);
					}
					if (expected[k].matrixStride >= 0)
					{
						// The column size includes its padding: for m it is 4 components, or 16
						// bytes, in A, and 2 components, or 8 bytes, in B.
						EXPECT_EQ(static_cast<int>(scope.converter.GetMatrixColumnComponents(element, nullptr) * 4),
					              expected[k].matrixStride)
							<< block << " member " << k;
					}
				}
			}
		},
		context, module);
}

// A sampler or an image converts to a packed pair with the sampler half first and the image half
// second. An image2D gives the same pair type as a sampler2D, and arrays wrap the pair in an
// element struct.
TEST(OpaqueTypes, SamplersAndImagesBecomeNamedPairs)
{
	const struct
	{
		const char *declaration;
		const char *variable;
		const char *type;
		const char *body;
	} cases[] = {
		{"uniform sampler2D s;", "s", "%samplerImagePair_s2d", "<{ %sampler_s2d, %image_I2d }>"},
		{"layout(rgba8) uniform image2D i;", "i", "%samplerImagePair_s2d", "<{ %sampler_s2d, %image_I2d }>"},
		{"layout(rgba8i) uniform iimage3D i;", "i", "%samplerImagePair_is3d", "<{ %sampler_is3d, %image_iI3d }>"},
		{"uniform samplerCubeArrayShadow s;", "s", "%samplerImagePair_scAS", "<{ %sampler_scAS, %image_I1d }>"},
		{"uniform sampler1DArrayShadow s;", "s", "%samplerImagePair_s1dAS", "<{ %sampler_s1dAS, %image_iI1dA }>"},
		{"uniform usamplerBuffer s;", "s", "%samplerImagePair_usb", "<{ %sampler_usb, %image_uIb }>"},
		{"uniform sampler2D s[4];", "s", "[4 x { %samplerImagePair_s2d }]", nullptr},
		{"uniform sampler2D s[2][3];", "s", "[6 x { %samplerImagePair_s2d }]", nullptr},
	};
	for (const auto &c : cases)
	{
		llvm::LLVMContext context;
		std::unique_ptr<llvm::Module> module;
		WithConverter(
			std::string("#version 430\n") + c.declaration + "\nvoid main() {}\n", F,
			[&](ConverterScope &scope)
			{
				bool opaque = false;
				llvm::Type *type = scope.Convert(c.variable, 0, &opaque);
				EXPECT_EQ(ShortText(type), c.type) << c.declaration;
				EXPECT_TRUE(opaque) << c.declaration;
				// Array rows have no body to check, since their type is not a struct and the cast
				// would fail.
				if (c.body != nullptr)
				{
					auto *pair = llvm::cast<llvm::StructType>(type);
					// Put together by hand because BodyText prints a named struct only by its
					// name.
					std::string body =
						"<{ " + ShortText(pair->getElementType(0)) + ", " + ShortText(pair->getElementType(1)) + " }>";
					EXPECT_EQ(body, c.body) << c.declaration;
					EXPECT_TRUE(pair->isPacked());
				}
				/* The second conversion finds the same type objects. */
				EXPECT_EQ(scope.Convert(c.variable), type) << c.declaration;
			},
			context, module);
	}
}

TEST(OpaqueTypes, SuffixesAndPairsCoverEverySpecifier)
{
	EXPECT_STREQ(GetOpaqueTypeSuffix(GLSL_TYPE_DMAT2X3), "_dm2x3");
	EXPECT_STREQ(GetOpaqueTypeSuffix(GLSL_TYPE_MAT4X4), "_m4x4");
	EXPECT_STREQ(GetOpaqueTypeSuffix(GLSL_TYPE_SAMPLER2DMSARRAYOES), "_s2dMSA0es");
	EXPECT_STREQ(GetOpaqueTypeSuffix(GLSL_TYPE_YUVCSCSTANDARDEXT), "_sYUVcscSTE");
	EXPECT_STREQ(GetOpaqueTypeSuffix(GLSL_TYPE_SUBROUTINE), "_sub");
	// This specifier has a suffix but no partner, and the invalid type reports that.
	EXPECT_EQ(GetPairedOpaqueType(GLSL_TYPE_YUVCSCSTANDARDEXT), static_cast<uint32_t>(GLSL_TYPE_INVALID));
	/* Every image pairs back with a sampler whose pair is that image, and
	 * every suffix is one the suffix map of the later passes knows. */
	const SamplerSuffixMap &known = GetSamplerSuffixMap();
	for (uint32_t t = GLSL_TYPE_FIRST_SAMPLER; t <= GLSL_TYPE_LAST_IMAGE; t++)
	{
		// The range from the first sampler to the last image may also hold specifiers that are not
		// opaque, for which no pair is expected.
		if (!IsOpaqueSpecifier(t))
		{
			continue;
		}
		const uint32_t paired = GetPairedOpaqueType(t);
		ASSERT_TRUE(IsOpaqueSpecifier(paired)) << t;
		if (t >= GLSL_TYPE_FIRST_IMAGE)
		{
			EXPECT_EQ(GetPairedOpaqueType(paired), t) << GetOpaqueTypeSuffix(t);
		}
		else
		{
			EXPECT_EQ(known.count(GetOpaqueTypeSuffix(t)), 1u) << GetOpaqueTypeSuffix(t);
		}
	}
}

// Opaque members are taken out of a struct's data layout and gathered in a separate container
// type, which mirrors the nesting of the structs.
TEST(OpaqueTypes, StructsKeepTheirSamplersInAContainer)
{
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
	WithConverter(
		"#version 430\nstruct S { sampler2D s; float f; };\nstruct U { S inner; isampler3D t; vec4 v; };\n"
		"struct P { float f; };\nuniform S one;\nuniform U two[3];\nuniform P plain;\nvoid main() {}\n",
		F,
		[&](ConverterScope &scope)
		{
			bool opaque = false;
			// Only the float is left in the layout, and the flag is what tells the caller that the
			// struct also held an opaque member.
			EXPECT_EQ(BodyText(scope.Convert("one", 0, &opaque)), "<{ float }>");
			EXPECT_TRUE(opaque);
			GLSLVariableSymbol *one = scope.Variable("one");
			llvm::Type *container = scope.converter.GetSamplerContainerType(one->sType.ui32NamedTypeId, one);
			ASSERT_NE(container, nullptr);
			// Only the first 26 characters, the length of the common prefix, are compared, so
			// whatever follows it in the name does not matter.
			EXPECT_EQ(llvm::cast<llvm::StructType>(container)->getName().substr(0, 26), "samplerImagePair_container");
			EXPECT_EQ(BodyText(llvm::cast<llvm::StructType>(container)->getElementType(0)), "%samplerImagePair_s2d");

			GLSLVariableSymbol *two = scope.Variable("two");
			llvm::Type *nested = scope.converter.GetSamplerContainerType(two->sType.ui32NamedTypeId, two);
			// The array of the variable carries over to its container: two[3] gives three
			// elements, each a struct whose field 0 is the container for U.
			ASSERT_TRUE(nested->isArrayTy());
			EXPECT_EQ(nested->getArrayNumElements(), 3u);
			auto *outer = llvm::cast<llvm::StructType>(
				llvm::cast<llvm::StructType>(nested->getArrayElementType())->getElementType(0));
			// The two entries are the container of the inner S and the pair for t; the vec4 adds
			// nothing.
			ASSERT_EQ(outer->getNumElements(), 2u);
			EXPECT_TRUE(llvm::cast<llvm::StructType>(outer->getElementType(0))
		                    ->getName()
		                    .startswith("samplerImagePair_container"));
			EXPECT_EQ(ShortText(outer->getElementType(1)), "%samplerImagePair_is3d");

			GLSLVariableSymbol *plain = scope.Variable("plain");
			// A struct without samplers yields an empty struct, not null.
			EXPECT_EQ(BodyText(scope.converter.GetSamplerContainerType(plain->sType.ui32NamedTypeId, plain)), "{}");
		},
		context, module);
}

TEST(TypeConverter, AtomicCountersAreNeverArrays)
{
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
	WithConverter(
		"#version 430\nvoid main() {}\n", V,
		[&](ConverterScope &scope)
		{
			// The type holds only a pointer to the sizes, so the array must live until the
			// conversion has run.
			int32_t sizes[] = {4};
			GLSLFullySpecifiedType type{};
			type.eTypeSpecifier = GLSL_TYPE_ATOMIC_UINT;
			type.eStorageQualifier = GLSL_STORAGE_UNIFORM;
			type.ui32ArrayDimensionCount = 1;
			type.pi32ArraySizes = sizes;
			// The dimension of 4 leaves no trace in the result: an array of counters converts to
			// one struct of two integers.
			EXPECT_EQ(BodyText(scope.converter.ConvertVariableType(type, 0)), "<{ i32, i32 }>");
		},
		context, module);
}
