/*
 * Resource records and variable metadata of a table of declarations, made
 * from real GLSL through the front end and the type converter.
 */
#include "glsl/irgen/resource_records.h"

#include <llvm/IR/Metadata.h>

#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/tests/type_converter_fixture.h"

namespace
{

/* Records every named variable of the source in one table; the body reads
 * the table and the module while the program exists. */
void WithRecords(const std::string &declarations, uint32_t stage, const std::vector<const char *> &variables,
                 const std::function<void(GLSLResourceTable &, llvm::Module &, ConverterScope &)> &body)
{
	// The context is declared before the module so that it is destroyed after it; an LLVM module
	// must not outlive its context.
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
	const std::string source = "#version 430\n" + declarations + "\nvoid main() {}\n";
	const bool ran = WithConverter(
		source, stage,
		[&](ConverterScope &scope)
		{
			GLSLProgramInfo info{};
			GLSLResourceTable table(scope.state, scope.table, &info, stage);
			for (const char *name : variables)
			{
				uint32_t id = 0;
				auto *symbol = static_cast<GLSLVariableSymbol *>(FindSymbolByName(scope.table, name, &id, false));
				// A failed ASSERT returns from this lambda only, so the body is not run on an
				// incomplete table.
				ASSERT_NE(symbol, nullptr) << name;
				llvm::Type *type = scope.converter.ConvertVariableType(symbol->sType, symbol->i32OuterArraySize);
				ASSERT_NE(type, nullptr) << name;
				// Both counters start again at zero for each variable, so no variable's placement
				// depends on those recorded before it.
				uint32_t offset = 0;
				uint32_t second = 0;
				// Every variable is filed under a "v" name, samplers and blocks included, because
				// both flags are passed as false. KeyOf has to build its key the same way or the
				// lookups miss.
				RecordResource(table, *module, scope.converter, type, id, MakeResourceName(id, false, false), symbol,
			                   symbol->sType.eStorageQualifier, ResourcePlace(), offset, second);
			}
			body(table, *module, scope);
			// The variable records are freed only after the body has run, as the body may still
			// read them through the table.
			FreeVariableRecords(info.variables);
		},
		context, module);
	if (!ran && module)
	{
		ADD_FAILURE() << "no records made";
	}
}

std::string KeyOf(ConverterScope &scope, const char *name)
{
	// Symbol ids depend on what the front end has declared before, so tests ask for the id by name
	// and do not write keys out.
	uint32_t id = 0;
	FindSymbolByName(scope.table, name, &id, false);
	return MakeResourceName(id, false, false);
}

// Prints the single operand of a named metadata node as nested text, with strings in quotes and
// tuples in parentheses, so that a test can compare a whole tree with one string.
std::string MetadataText(llvm::Module &module, const std::string &key)
{
	llvm::NamedMDNode *node = module.getNamedMetadata(key);
	// A missing node, or one with more than one operand, gives a marker text, so the comparison
	// fails with a readable message.
	if (node == nullptr || node->getNumOperands() != 1)
	{
		return "<none>";
	}
	std::string text;
	// A std::function is used because the printer calls itself for nested tuples. Null operands
	// are handled first, since dyn_cast does not accept null.
	std::function<void(const llvm::Metadata *)> print = [&](const llvm::Metadata *md)
	{
		if (md == nullptr)
		{
			text += "null";
		}
		else if (auto *string = llvm::dyn_cast<llvm::MDString>(md))
		{
			text += "\"" + string->getString().str() + "\"";
		}
		else if (auto *tuple = llvm::dyn_cast<llvm::MDNode>(md))
		{
			text += "(";
			for (unsigned i = 0; i < tuple->getNumOperands(); i++)
			{
				text += i ? ", " : "";
				print(tuple->getOperand(i).get());
			}
			text += ")";
		}
	};
	print(node->getOperand(0));
	return text;
}

} // namespace

TEST(ResourceRecords, MasksAndRegisterClassesOfVariables)
{
	// The mask has one bit per 32-bit component, and matrix columns start four bits apart: mat3
	// sets three bits in each of three columns, 0x777, and counts 3 * 4 = 12 components. A dvec3
	// needs two components per double, so it has six bits, 0x3F. The sampler has a two-bit mask
	// although it counts as one component.
	const struct
	{
		uint32_t stage;
		const char *declaration;
		const char *variable;
		uint32_t mask;
		uint32_t registerClass;
		uint32_t components;
	} cases[] = {
		{GLSL_SHADER_VERTEX, "uniform vec3 u;", "u", 0x7, 2, 3},
		{GLSL_SHADER_VERTEX, "out vec4 o;", "o", 0xF, 12, 4},
		{GLSL_SHADER_FRAGMENT, "in vec2 i;", "i", 0x3, 0, 2},
		{GLSL_SHADER_VERTEX, "uniform mat3 m;", "m", 0x777, 2, 12},
		{GLSL_SHADER_VERTEX, "uniform dvec3 d;", "d", 0x3F, 2, 6},
		{GLSL_SHADER_FRAGMENT, "uniform sampler2D s;", "s", 0x3, 2, 1},
	};
	for (const auto &c : cases)
	{
		// Each case compiles its own program, so a record from one declaration cannot satisfy the
		// lookup of another.
		WithRecords(c.declaration, c.stage, {c.variable},
		            [&](GLSLResourceTable &table, llvm::Module &, ConverterScope &scope)
		            {
						GLSLResourceRecord *record = FindResourceRecord(table, KeyOf(scope, c.variable));
						ASSERT_NE(record, nullptr) << c.declaration;
						EXPECT_EQ(record->componentMask, c.mask) << c.declaration;
						EXPECT_EQ(record->registerClass, c.registerClass) << c.declaration;
						EXPECT_EQ(record->components, c.components) << c.declaration;
						EXPECT_EQ(record->arrayLength, 0u) << c.declaration;
					});
	}
}

TEST(ResourceRecords, ArraysGetAnElementRecordAndMetadataUnderBothKeys)
{
	WithRecords("uniform vec4 a[4];", GLSL_SHADER_VERTEX, {"a"},
	            [&](GLSLResourceTable &table, llvm::Module &module, ConverterScope &scope)
	            {
					const std::string key = KeyOf(scope, "a");
					GLSLResourceRecord *record = FindResourceRecord(table, key);
					// One element record under ".X.0" stands for the elements of the array, and
					// the array's record refers to it in slot 0.
					GLSLResourceRecord *element = FindResourceRecord(table, key + ".X.0");
					ASSERT_NE(record, nullptr);
					ASSERT_NE(element, nullptr);
					EXPECT_EQ(record->arrayLength, 4u);
					// Four elements of four components each make 16.
					EXPECT_EQ(record->totalComponents, 16u);
					EXPECT_EQ(record->references.at(0), element);
					EXPECT_EQ(element->arrayLength, 0u);
					EXPECT_EQ(MetadataText(module, key),
		                      "(\"0\", \"0\", ((\"0\", \"0\", \"0\"), (\"62\", \"0\", \"1\")))");
					// The element key carries the same metadata as the array key, so a reader may
					// look under either one.
					EXPECT_EQ(MetadataText(module, key + ".X.0"), MetadataText(module, key));
				});
}

TEST(ResourceRecords, LayoutQualifiersBecomeMetadataTriples)
{
	WithRecords("layout(rgba8) uniform image2D i;", GLSL_SHADER_FRAGMENT, {"i"},
	            [&](GLSLResourceTable &, llvm::Module &module, ConverterScope &scope)
	            {
					const std::string text = MetadataText(module, KeyOf(scope, "i"));
					// The triples are searched for within the text because the declaration
					// produces more than one; the second search leaves the value open and checks
					// only that the entry exists.
					EXPECT_NE(text.find("(\"36\", \"12\", \"1\")"), std::string::npos) << text;
					EXPECT_NE(text.find("(\"62\", \""), std::string::npos) << text;
				});
	EXPECT_EQ(GetBuiltinVariableCode(1), 1u);
	// Ids 159 and 200 both come out 6 lower, but 1 stays 1 and 3 becomes 196, so the codes cannot
	// be computed with a single offset.
	EXPECT_EQ(GetBuiltinVariableCode(159), 153u);
	EXPECT_EQ(GetBuiltinVariableCode(200), 194u);
	EXPECT_EQ(GetBuiltinVariableCode(3), 196u);
	EXPECT_EQ(GetLayoutQualifierCode(GLSL_LAYOUT_QUADS), 13u);
	EXPECT_EQ(GetLayoutQualifierCode(GLSL_LAYOUT_STREAM), 65u);
	EXPECT_EQ(GetLayoutQualifierCode(GLSL_LAYOUT_LOCAL_SIZE_X), 29u);
	EXPECT_EQ(GetLayoutQualifierCode(GLSL_LAYOUT_EARLY_FRAGMENT_TESTS), 37u);
	EXPECT_EQ(GetLayoutQualifierCode(GLSL_LAYOUT_NUM_VIEWS), 58u);
}

/* Members are filed under the block's key and their LLVM index, so pads
 * leave gaps in the numbering; a std140 mat2 has the 0x33 mask, std430 0xF. */
TEST(ResourceRecords, BlockMembersAreFiledByLLVMIndex)
{
	WithRecords("layout(std140) uniform A { float a; vec2 b; mat2 m; } x;\n"
	            "layout(std430) buffer B { float a; mat2 m; } y;",
	            GLSL_SHADER_VERTEX, {"x", "y"},
	            [&](GLSLResourceTable &table, llvm::Module &, ConverterScope &scope)
	            {
					const std::string x = KeyOf(scope, "x");
					GLSLResourceRecord *block = FindResourceRecord(table, x);
					ASSERT_NE(block, nullptr);
					EXPECT_NE(block->flags & GLSL_RESOURCE_FLAG_AGGREGATE, 0u);
					/* <{ float, pd, <2 x float>, m2x2std140 }> */
					GLSLResourceRecord *a = FindResourceRecord(table, x + ".0");
					GLSLResourceRecord *b = FindResourceRecord(table, x + ".2");
					GLSLResourceRecord *m = FindResourceRecord(table, x + ".3");
					ASSERT_NE(a, nullptr);
					ASSERT_NE(b, nullptr);
					ASSERT_NE(m, nullptr);
					// Index 1 is the pad between the float and the vec2, which std140 aligns to 8
					// bytes; pads have no record.
					EXPECT_EQ(FindResourceRecord(table, x + ".1"), nullptr);
					EXPECT_EQ(block->references.size(), 3u);
					// References are numbered by declared member, not by LLVM index: b is
					// reference 1 although its key ends in ".2".
					EXPECT_EQ(block->references.at(1), b);
					// Offsets count four-byte components: b starts at byte 8, which is 2, and m at
					// byte 16, which is 4.
					EXPECT_EQ(b->offset, 2u);
					EXPECT_EQ(m->offset, 4u);
					EXPECT_EQ(m->componentMask, 0x33u);
					// A std140 matrix column takes 16 bytes, so its two used components are
					// followed by two unused ones and the next column's bits start at bit 4. In
					// the std430 block below, columns are 8 bytes apart and the bits are
					// contiguous.
					EXPECT_EQ(m->columnComponents, 4u);
					EXPECT_EQ(m->depth, 1u);
					// In y the matrix needs 8-byte alignment after the float, so a pad takes index
					// 1 and m is filed under 2.
					GLSLResourceRecord *n = FindResourceRecord(table, KeyOf(scope, "y") + ".2");
					ASSERT_NE(n, nullptr);
					EXPECT_EQ(n->componentMask, 0xFu);
					EXPECT_EQ(n->columnComponents, 2u);
				});
}

TEST(ResourceRecords, StripIndexSuffixDropsOneLevelAndArrayMarks)
{
	// The array mark ".X.0" counts as one level and is removed whole. In "v0000002a.X.0.3" the
	// last level is a plain member index, so only ".3" goes and the mark stays in the name.
	const struct
	{
		const char *name;
		const char *stripped;
		bool marked;
	} cases[] = {
		{"v0000002a.X.0", "v0000002a", true},
		{"v0000002a.3", "v0000002a", false},
		{"v0000002a.X.0.3", "v0000002a.X.0", false},
		{"v0000002a", "v0000002a", false},
	};
	for (const auto &c : cases)
	{
		// The flag starts as the opposite of the expected value, so the test fails if the function
		// leaves it unwritten in either case.
		bool marked = !c.marked;
		EXPECT_EQ(StripIndexSuffix(c.name, &marked), c.stripped) << c.name;
		EXPECT_EQ(marked, c.marked) << c.name;
	}
}
