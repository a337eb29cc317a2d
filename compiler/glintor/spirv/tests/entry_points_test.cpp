/* The BIL entry points on what a driver may hand them. */
#include <cstdlib>
#include <cstring>

#include "bil_entry_points.h"
#include "bil_local_client.h"
#include "extraction_fixture.h"

namespace
{

// Two entry points of different stages share this module, and only "g" lists the decorated %vp in
// its interface. Both bodies are empty, so a positive answer can come only from the interface list
// and the decorations, not from a store.
const char *const s_viewportModule = R"(
OpCapability Shader
OpCapability Geometry
OpCapability MultiViewport
OpMemoryModel Logical GLSL450
OpEntryPoint Geometry %g "g" %vp %pos
OpEntryPoint Vertex %v "v" %vpos
OpExecutionMode %g Triangles
OpExecutionMode %g Invocations 1
OpExecutionMode %g OutputTriangleStrip
OpExecutionMode %g OutputVertices 3
OpName %vp "vp"
OpDecorate %vp BuiltIn ViewportIndex
OpDecorate %pos BuiltIn Position
OpDecorate %vpos BuiltIn Position
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%pint = OpTypePointer Output %int
%pv4 = OpTypePointer Output %v4
%vp = OpVariable %pint Output
%pos = OpVariable %pv4 Output
%vpos = OpVariable %pv4 Output
%g = OpFunction %void None %fnvoid
%lg = OpLabel
OpReturn
OpFunctionEnd
%v = OpFunction %void None %fnvoid
%lv = OpLabel
OpReturn
OpFunctionEnd
)";

// Wraps the words in a stream without specialization data. The size is given in words, not bytes,
// and `name` may be null.
uint32_t UsesViewportIndex(const std::vector<uint32_t> &words, const char *name, uint32_t stage)
{
	BILStreamDesc stream{words.data(), static_cast<uint32_t>(words.size()), nullptr, name, stage};
	return BILEntryPointUsesViewportIndex(&stream);
}

TEST_F(SpirvReaderTest, ViewportIndexIsFoundFromTheRawWords)
{
	std::vector<uint32_t> module = Assembly(s_viewportModule, false);
	std::vector<uint32_t> glsl = Glsl("geom", R"(#version 450
layout(points) in;
layout(points, max_vertices = 1) out;
void main() { gl_ViewportIndex = 2; EmitVertex(); })");
	ASSERT_FALSE(module.empty());
	/* The entry point's index of the OpEntryPoint of "g" (after the
	 * capabilities and the memory model). */
	uint32_t entry = BILSpirvHeaderWords;
	// An instruction's first word holds the opcode in its low 16 bits and the word count in its
	// high 16 bits, so adding the count steps to the next instruction. The loop has no end check
	// and relies on the module having an OpEntryPoint; it stops at "g" because that one is
	// declared first.
	while ((module[entry] & 0xffff) != BILOpEntryPoint)
	{
		entry += module[entry] >> 16;
	}
	// A row expects 1 only when both name and stage match an entry point that lists the variable.
	// "gg" guards against a prefix match, and stage 12 lies just past the twelve stages that map
	// to an execution model.
	const struct
	{
		const std::vector<uint32_t> *words;
		const char *name;
		uint32_t stage;
		uint32_t expected;
	} rows[] = {
		{&module, "g", 3, 1},
		{&glsl, "main", 3, 1},
		/* The decorated variable belongs to the other entry point. */
		{&module, "v", 0, 0},
		/* Name or stage that does not match. */
		{&module, "g", 0, 0},
		{&module, "gg", 3, 0},
		{&module, "", 3, 0},
		{&module, nullptr, 3, 0},
		{&module, "g", 12, 0},
	};
	for (const auto &row : rows)
	{
		EXPECT_EQ(UsesViewportIndex(*row.words, row.name, row.stage), row.expected)
			<< (row.name != nullptr ? row.name : "(null)") << " stage " << row.stage;
		// The same module with the bytes of its words swapped must give the same answer.
		EXPECT_EQ(UsesViewportIndex(SpirvByteSwapped(*row.words), row.name, row.stage), row.expected);
	}
	// The result is a word index, with 0 meaning not found; index 0 holds the magic number, so no
	// instruction can start there.
	EXPECT_NE(BILFindViewportIndexDecoration(module.data(), static_cast<uint32_t>(module.size()), entry), 0u);

	/* Broken words answer 0: a word count of 0, an instruction past the
	 * end, a name without its terminating zero, five words or fewer, and
	 * a first word that is no magic number. */
	std::vector<uint32_t> zeroCount = module;
	// Clearing the high half leaves the opcode but makes the word count 0, and a walk that merely
	// added the count would stay on this instruction for ever.
	zeroCount[entry] &= 0xffff;
	EXPECT_EQ(UsesViewportIndex(zeroCount, "g", 3), 0u);
	// Starts directly on the broken instruction, so the search itself has to stop there, without
	// an earlier check by the entry point lookup.
	EXPECT_EQ(BILFindViewportIndexDecoration(zeroCount.data(), static_cast<uint32_t>(zeroCount.size()), entry), 0u);
	// Keeps two words of the OpEntryPoint while its count still claims the full length, so the
	// instruction runs past the end.
	std::vector<uint32_t> cut(module.begin(), module.begin() + entry + 2);
	EXPECT_EQ(UsesViewportIndex(cut, "g", 3), 0u);
	std::vector<uint32_t> unterminated(module.begin(), module.begin() + entry);
	// The count of 4 covers this word, the execution model 3, the id 99 and one word of name. The
	// four letters fill that last word, leaving no zero byte before both the instruction and the
	// module end.
	unterminated.push_back(4u << 16 | BILOpEntryPoint);
	unterminated.push_back(3);
	unterminated.push_back(99);
	unterminated.push_back('g' | 'g' << 8 | 'g' << 16 | 'g' << 24);
	EXPECT_EQ(UsesViewportIndex(unterminated, "gggg", 3), 0u);
	EXPECT_EQ(UsesViewportIndex(std::vector<uint32_t>(module.begin(), module.begin() + 5), "g", 3), 0u);
	std::vector<uint32_t> noMagic = module;
	noMagic[0] = 0x12345678;
	EXPECT_EQ(UsesViewportIndex(noMagic, "g", 3), 0u);
	EXPECT_EQ(BILEntryPointUsesViewportIndex(nullptr), 0u);
}

/* Each decoration is met once, in word order; the walk goes no further than
 * the annotations. */
TEST_F(SpirvReaderTest, ViewportIndexDecorationsAreWalkedOnceEachWithinTheAnnotations)
{
	std::string text = s_viewportModule;
	/* A second ViewportIndex variable, of the other entry point, decorated
	 * before the one "g" lists. */
	auto at = text.find("OpDecorate %vp BuiltIn ViewportIndex");
	// Inserting ahead of the existing decoration makes the %vp2 match come first in word order,
	// and the one for %vp second.
	text.insert(at, "OpDecorate %vp2 BuiltIn ViewportIndex\n");
	text.insert(text.find("%g = OpFunction"), "%vp2 = OpVariable %pint Output\n");
	// The first "%vpos" directly before a line end is in the vertex OpEntryPoint line, so %vp2
	// joins the interface of "v". The 6 replaced characters include the newline, which the new
	// text puts back.
	text.replace(text.find("%vpos\n"), 6, "%vpos %vp2\n");
	std::vector<uint32_t> module = Assembly(text.c_str(), false);
	ASSERT_FALSE(module.empty());
	uint32_t entry = BILSpirvHeaderWords;
	while ((module[entry] & 0xffff) != BILOpEntryPoint)
	{
		entry += module[entry] >> 16;
	}
	const uint32_t count = static_cast<uint32_t>(module.size());
	uint32_t first = FindNextViewportIndexDecoration(module.data(), count, entry);
	ASSERT_NE(first, 0u);
	// Passing the previous match as the start continues the walk, since the search begins after
	// the instruction found there.
	uint32_t second = FindNextViewportIndexDecoration(module.data(), count, first);
	ASSERT_GT(second, first);
	EXPECT_EQ(FindNextViewportIndexDecoration(module.data(), count, second), 0u);
	/* The match at `start` itself is not returned again. */
	EXPECT_EQ(BILFindViewportIndexDecoration(module.data(), count, first), first);
	// The first match is %vp2, which "g" does not list, so the lookup has to go on to the second
	// match instead of giving up.
	EXPECT_EQ(UsesViewportIndex(module, "g", 3), 1u);
	EXPECT_EQ(UsesViewportIndex(module, "v", 0), 1u);

	/* Moved after the first type declaration, the decoration is not seen. */
	std::vector<uint32_t> late = module;
	// The decoration is four words long: the opcode word, the target, BuiltIn and ViewportIndex.
	std::vector<uint32_t> decoration(late.begin() + second, late.begin() + second + 4);
	late.erase(late.begin() + second, late.begin() + second + 4);
	// Searched for after the erase, because removing four words has shifted the instructions
	// behind them. The walk may start at `entry`, which lies before the erased words.
	uint32_t type = entry;
	while ((late[type] & 0xffff) != BILOpTypeVoid)
	{
		type += late[type] >> 16;
	}
	// Adding OpTypeVoid's own word count places the decoration right behind it. Four words went
	// out and four come back, so `count` still fits `late`.
	late.insert(late.begin() + type + (late[type] >> 16), decoration.begin(), decoration.end());
	// `first` is still a valid index, as only words behind it were moved.
	EXPECT_EQ(FindNextViewportIndexDecoration(late.data(), count, first), 0u);
	EXPECT_EQ(UsesViewportIndex(late, "g", 3), 0u);
	// A start equal to the word count is already past the last word and must give 0 without a
	// read.
	EXPECT_EQ(FindNextViewportIndexDecoration(late.data(), count, count), 0u);
}

TEST(BILEntryPoints, StageMapAndRefusedParseArguments)
{
	// Indexed by stage: 0 to 5 map to themselves, and 6 to 11 map to 5313 to 5318.
	const uint32_t models[] = {0, 1, 2, 3, 4, 5, 5313, 5314, 5315, 5316, 5317, 5318};
	for (uint32_t stage = 0; stage < 12; stage++)
	{
		EXPECT_EQ(BILStageToExecutionModel(stage), models[stage]);
	}
	EXPECT_EQ(BILStageToExecutionModel(12), BILNoExecutionModel);

	std::string log;
	std::vector<uint32_t> words = SpirvFromGlsl("frag", "#version 450\nvoid main() {}", log);
	ASSERT_FALSE(words.empty()) << log;
	BILParseArgs args{};
	args.allocate = MallocForTest;
	BILStreamDesc good{words.data(), static_cast<uint32_t>(words.size()), nullptr, "main", 4};
	BILStreamDesc badStage = good;
	badStage.stage = 12;
	// Five header words, then an instruction with opcode 1 that claims 0xffff words where only one
	// is left.
	uint32_t garbage[] = {0x07230203, 0x10000, 0, 5, 0, 0xffff0001};
	BILStreamDesc unreadable{garbage, 6, nullptr, "main", 4};
	BILStreamDesc list[] = {good, unreadable};
	// Each call spoils one thing at a time: the count, the list, the arguments, the stage, the
	// stream pointer, then the words themselves.
	EXPECT_EQ(BILParseStreams(0, &good, &args), nullptr);
	EXPECT_EQ(BILParseStreams(1, nullptr, &args), nullptr);
	EXPECT_EQ(BILParseStreams(1, &good, nullptr), nullptr);
	EXPECT_EQ(BILParseStreams(1, &badStage, &args), nullptr);
	EXPECT_EQ(BILParseStream(nullptr, &args), nullptr);
	EXPECT_EQ(BILParseStream(&unreadable, &args), nullptr);
	// One unreadable stream refuses the whole list, even though the first is good.
	EXPECT_EQ(BILParseStreams(2, list, &args), nullptr);
	BILInit(nullptr);
	BILDeInit();
}

TEST_F(SpirvReaderTest, EachStreamIsNarrowedToItsEntryPointAndSpecialised)
{
	std::vector<uint32_t> words = Assembly(twoComputeEntryPoints);
	ASSERT_FALSE(words.empty());
	int32_t value = 42;
	// `entry` and `specialization` only point at the data, so `value` and both records have to
	// outlive the read below.
	BILSpecializationMapEntry entry{7, 0, sizeof(value)};
	BILSpecializationInfo specialization{1, &entry, sizeof(value), &value};
	BILParseArgs parseArgs{};
	parseArgs.allocate = MallocForTest;
	uint32_t options = BILParseOptionsWord;
	BILLocalClient local(&parseArgs, &options);
	BILStreamDesc stream{words.data(), static_cast<uint32_t>(words.size()), &specialization, "a", 5};
	std::unique_ptr<BILModule> module(BILReadStreamForCompile(&local, stream));
	ASSERT_FALSE(module->HasErrors()) << DumpModule(*module);
	ASSERT_EQ(module->entryPoints.size(), 1u);
	EXPECT_EQ(module->entryPoints[0]->name, "a");
	// The position of the specialised constant is not fixed here, so the whole list is scanned for
	// an integer constant of 42. The kind is tested before the cast because the list may hold
	// other kinds of constant.
	bool specialised = false;
	for (BILConstant *constant : module->constants)
	{
		specialised |= constant->kind == BILKindIntConstant && static_cast<BILIntConstant *>(constant)->bits == 42;
	}
	EXPECT_TRUE(specialised) << DumpModule(*module);
	/* No name: every entry point stays. */
	stream.entryPoint = nullptr;
	stream.specialization = nullptr;
	module.reset(BILReadStreamForCompile(&local, stream));
	ASSERT_FALSE(module->HasErrors()) << DumpModule(*module);
	EXPECT_EQ(module->entryPoints.size(), 2u);
}

TEST(BILEntryPoints, DestroyFreesTheProgramsOwnBuffersOnly)
{
	// Zeroed memory means that pointers this test leaves unset are null when BILDestroy looks at
	// them.
	BILProgram *program = static_cast<BILProgram *>(std::calloc(1, sizeof(BILProgram)));
	// The record lives on the stack and only its two arrays come from malloc, so BILDestroy may
	// free the arrays but not the record.
	BILAttachedRecord attached{};
	program->program = static_cast<UNIFLEX_INPUT_INST *>(std::malloc(sizeof(UNIFLEX_INPUT_INST)));
	program->saOffsets.psIndexableTempArraySize =
		static_cast<UNIFLEX_INDEXABLE_TEMP_SIZE *>(std::malloc(sizeof(UNIFLEX_INDEXABLE_TEMP_SIZE)));
	program->saOffsets.asLocalMem = static_cast<UNIFLEX_LOCAL_MEMORY_REGION *>(std::malloc(16));
	attached.arrayA = std::malloc(8);
	attached.arrayB = std::malloc(8);
	program->attached = &attached;
	program->staticConstants.puConstStaticFlags = static_cast<uint32_t *>(std::malloc(4));
	program->staticConstants.puConstStaticValues = static_cast<uint32_t *>(std::malloc(4));
	/* A record the caller owns keeps its own buffers. */
	char name[] = "shader.vert";
	// Points at a local array, so freeing it would be an error; the pointer must come back
	// unchanged.
	program->sourceFileName = name;
	BILDestroy(program);
	EXPECT_EQ(program->program, nullptr);
	// Freed pointers are reset to null, and that is what lets the second destroy below run without
	// freeing twice.
	EXPECT_EQ(attached.arrayA, nullptr);
	EXPECT_EQ(program->staticConstants.puConstStaticValues, nullptr);
	EXPECT_EQ(program->sourceFileName, name);
	/* A second destroy finds nothing left to free. */
	BILDestroy(program);
	BILDestroy(nullptr);
	// BILDestroy leaves the program record itself to its owner, so it is still readable above and
	// is released here.
	std::free(program);
}

} // namespace
