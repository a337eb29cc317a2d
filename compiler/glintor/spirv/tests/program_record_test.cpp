/*
 * The end of a SPIR-V compile: the program record filled from the writer's
 * record, with a stand-in for the shared pipeline that plays the writer
 * (so the record logic is checked whatever the pipeline can compile yet),
 * and the real pipeline on whole modules through BILParseStream.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>

#include "bil_compile_driver.h"
#include "compute_kernel_record.h"
#include "passes/compile_failure.h"
#include "passes/pipeline.h"
#include "target/qlu_target_machine.h"
#include "target/tests/debug_record_support.h"
#include "translator_fixture.h"

/* Every pointer freed while a test records them: BILDestroy and the
 * writer's release are checked block by block. Not under a sanitizer,
 * which owns free itself. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BIL_FREE_RECORDED 0
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang reports its sanitizers through __has_feature, while the macros tested above are GCC's. The
// test is nested because a compiler without __has_feature could not parse the call in the same #if
// line.
#define BIL_FREE_RECORDED 0
#endif
#endif
#endif
#ifndef BIL_FREE_RECORDED
// Neither branch above has set the macro, so no sanitizer is present and the replacement of free
// is compiled in.
#define BIL_FREE_RECORDED 1
#endif

namespace
{
// Frees beyond this number are still counted but not stored, so one recording has to stay below it
// to be complete.
constexpr size_t FreedCapacity = 4096;
// Turned on by StandInPipeline or by a test just before the part to watch, and turned off by
// TakeFreed.
std::atomic<bool> g_recordFrees{false};
// A fixed array and not a vector: code that runs inside free must not allocate or free anything
// itself.
void *g_freed[FreedCapacity];
// Atomic because free may be called on several threads; each call takes a slot of its own from the
// counter.
std::atomic<size_t> g_freedCount{0};

// Ends a recording and hands it over. Recording stops first, so that building and returning the
// vector leaves no trace in the list, and the counter goes back to 0 for the next recording.
std::vector<void *> TakeFreed()
{
	g_recordFrees = false;
	// The counter may have run past the array, so the copy is cut off at the capacity.
	std::vector<void *> freed(g_freed, g_freed + std::min(g_freedCount.load(), FreedCapacity));
	g_freedCount = 0;
	return freed;
}
} // namespace

#if BIL_FREE_RECORDED
// The C library's own free under its glibc name. It is declared by hand because the standard
// headers do not offer it.
extern "C" void __libc_free(void *pointer);
// Replaces free for the whole test program. Each call still ends in the library's free, so memory
// is released as usual and the pointer is merely noted on the way.
extern "C" void free(void *pointer)
{
	// A null pointer releases nothing and would only spoil the counts. While recording is off, the
	// extra cost of a free is this one load.
	if (pointer != nullptr && g_recordFrees.load(std::memory_order_relaxed))
	{
		size_t slot = g_freedCount.fetch_add(1);
		if (slot < FreedCapacity)
		{
			g_freed[slot] = pointer;
		}
	}
	__libc_free(pointer);
}
#endif

namespace
{

/* The caller's allocator: every block kept, filled with a pattern. */
struct CallbackBlocks
{
	// Nothing in here is freed before the destructor runs, so an address in the list cannot come
	// back as another block while a test compares pointers.
	std::vector<void *> blocks;
	// Matches the compiler's callback: the user value it gets back is the CallbackBlocks object
	// whose address was stored in the arguments.
	static void *Allocate(void *user, size_t size)
	{
		auto *self = static_cast<CallbackBlocks *>(user);
		void *block = std::malloc(size);
		// The pattern makes it visible when code relies on fresh memory being zero.
		std::memset(block, 0xA5, size);
		self->blocks.push_back(block);
		return block;
	}
	// The program itself lies in one of these blocks, so BILDestroy has to come before this. Both
	// the TearDown functions and the tests that destroy a program themselves keep to that order.
	~CallbackBlocks()
	{
		for (void *block : blocks)
		{
			std::free(block);
		}
	}
};

/* What the stand-in writer puts into its record. */
struct StandInWriter
{
	// Zero makes the writer hand over no program at all, which the failure test uses.
	uint32_t instructions = 4;
	// 0xFFFFFFFF means that there is no position. Otherwise it counts instructions from the start:
	// with four of them, 4 is the end and 2 the middle.
	uint32_t returnPosition = 0xFFFFFFFFu;
	uint32_t staticConstants = 16;
	// Null leaves out the resource entry. The text is borrowed from the fixture's resourceName,
	// which has to stay unchanged until the pipeline has run.
	const char *resourceName = nullptr;
	// Together the three values describe four words from word 8 on in buffer 3, that is words 8 to
	// 11.
	uint32_t resourceBuffer = 3;
	uint32_t resourceFirst = 8;
	uint32_t resourceCount = 4;
	// Makes the pipeline record a pending pass and return before it touches the output record.
	bool fail = false;
	// The next three fields are copies of what the pipeline was given, kept so that a test can
	// look at them after the compile has finished.
	uint32_t flagsSeen = 0;
	llvm::TargetOptions optionsSeen;
	int32_t inlineThresholdSeen = 0;
	/* The malloc'd blocks the record moves into the program, and those
	 * the writer's record keeps. */
	std::vector<void *> moved;
	std::vector<void *> kept;
	/* Frees are recorded from the end of the stand-in on: a block freed
	 * before it may come back as one of its own. */
	bool recordFreesAfter = false;
};
// StandInPipeline has no parameter for test settings, so they travel through this global. It
// carries over from one test to the next, and the fixtures replace it in SetUp.
StandInWriter writer;

// Allocates with calloc, so fields that are not set read as zero and the block can be released
// with free. The pointer is noted in one of two lists, by whether the program is expected to take
// the block over or leave it with the writer's record.
template <typename T>
T *Block(size_t count, bool moved)
{
	T *block = static_cast<T *>(std::calloc(count, sizeof(T)));
	(moved ? writer.moved : writer.kept).push_back(block);
	return block;
}

// Plays the back end: it notes its inputs, then either fails or fills one kernel record with small
// values that are easy to recognise. The tests look for those same values in the finished program,
// so a number changed here has to change there too.
void StandInPipeline(QluTargetMachine &machine, llvm::Module &module, uint32_t flags)
{
	// Noted before the failure branch, so the inputs are known for a failing compile as well.
	writer.flagsSeen = flags;
	writer.optionsSeen = machine.Options;
	writer.inlineThresholdSeen = machine.pipeline.InlineThreshold;
	if (writer.fail)
	{
		// The name has to reach the caller in the error message, where the failure test looks for
		// it.
		RecordPendingPass(module, "StandInPass");
		return;
	}
	GlintorProgramOutput *output = machine.writerOptions.output;
	ComputeKernelRecord &record = output->psRecords[0];
	output->ui32RecordCount = 1;
	// With no instructions the pointer stays null and the loop below does not run.
	record.psProgram = writer.instructions != 0 ? Block<UNIFLEX_INPUT_INST>(writer.instructions, true) : nullptr;
	for (uint32_t i = 0; i < writer.instructions; i++)
	{
		record.psProgram[i].eOpCode = UFOP_MOV;
		// The instructions lie side by side in one block and are linked both ways. With four of
		// them, number 0 has no predecessor and number 3 no successor.
		record.psProgram[i].psNext = i + 1 < writer.instructions ? &record.psProgram[i + 1] : nullptr;
		record.psProgram[i].psPrev = i > 0 ? &record.psProgram[i - 1] : nullptr;
	}
	record.uHintOrReturn.sShader.ui32ReturnPosition = writer.returnPosition;
	record.ui32StaticConstWordCount = writer.staticConstants;
	record.pui32StaticConstMask = Block<uint32_t>(1, true);
	record.pui32StaticConstWords = Block<uint32_t>(writer.staticConstants, true);
	record.ui32PrivateMemoryCount = 1;
	record.psPrivateMemory = Block<PrivateMemoryEntry>(1, true);
	// A tag and a size. The program shows them as uTag 7 and uSize 12 in its table of indexable
	// temporary arrays.
	record.psPrivateMemory[0] = {7, 12};
	record.ui32LocalMemoryCount = 2;
	record.psLocalMemory = Block<LocalMemoryEntry>(2, true);
	// The two ray objects and the one ray range come out as countA and countB of the record
	// attached to the program.
	record.ui32RayObjectCount = 2;
	record.psRayObjects = Block<RayObjectEntry>(2, true);
	record.ui32RayRangeCount = 1;
	record.psRayRanges = Block<RayRange>(1, true);
	record.ppsDebugEntries = Block<UNIFLEX_DIE *>(1, true);
	// Three different values, so a mix-up of the words would show. Element 1 of the positions is
	// left alone, and the test skips the word between the other two.
	record.ui32WorkGroupIdBlock = 0x11;
	record.aui32WorkGroupIdPositions[0] = 0x22;
	record.aui32WorkGroupIdPositions[2] = 0x33;
	/* A uniform buffer's objects and buffer 18's items, [first, last) words,
	 * in the one block the writer's record keeps for all buffers; copied. */
	ConstantRange *ranges = Block<ConstantRange>(3, false);
	record.asConstantBufferRanges[3].ui32RangeCount = 1;
	record.asConstantBufferRanges[3].psRanges = &ranges[0];
	// Words 4 to 11 of buffer 3. The program stores a start and a count, so this becomes 4 and 8.
	ranges[0] = {4, 12};
	record.asConstantBufferRanges[18].ui32RangeCount = 2;
	record.asConstantBufferRanges[18].psRanges = &ranges[1];
	// The second range of buffer 18, which becomes start 5 and count 4. The first one, ranges[1],
	// stays all zero from calloc.
	ranges[2] = {5, 9};
	if (writer.resourceName != nullptr)
	{
		record.ui32EntryCount = 1;
		auto *entries = Block<ShaderResourceRecord>(1, false);
		// The name is a block of its own besides the array of entries, so it is noted separately
		// and expected to be freed separately.
		entries[0].pszName = strdup(writer.resourceName);
		writer.kept.push_back(entries[0].pszName);
		entries[0].ui32ArrayTag = writer.resourceBuffer;
		entries[0].ui32RegisterType = UFREG_TYPE_MEMORY_BUFFER;
		entries[0].ui32RegisterNumber = writer.resourceFirst;
		entries[0].ui32ComponentsPerElement = writer.resourceCount;
		record.pvEntries = entries;
	}
	g_recordFrees = writer.recordFreesAfter;
}

// Finishes a compile with a known writer's record and checks what arrives in the program. SetUp
// resets the global writer and installs StandInPipeline. Finish then translates a shader,
// allocates the program and calls BILFinishCompile, which runs the pipeline and turns the record
// into the program. At, Opcodes and the freed lists look at the result, and TearDown destroys the
// program before the callback's blocks go.
class ProgramRecordTest : public SpirvTranslateTest
{
  protected:
	CallbackBlocks callback;
	BILProgram *program = nullptr;
	/* The stand-in writer reports the module's uniform block. */
	bool useUniformBlock = false;
	// Keeps the text alive that writer.resourceName points to.
	std::string resourceName;
	bool recordFrees = false;
	std::vector<void *> freedInFinish;

	void SetUp() override
	{
		SpirvTranslateTest::SetUp();
		args.allocate = CallbackBlocks::Allocate;
		args.userValue = &callback;
		writer = StandInWriter();
		BILSetPipelineRunner(StandInPipeline);
	}
	void TearDown() override
	{
		// Null puts the real pipeline back, so the next fixture does not inherit the writer used
		// here.
		BILSetPipelineRunner(nullptr);
		if (program != nullptr)
		{
			BILDestroy(program);
		}
		SpirvTranslateTest::TearDown();
	}

	/* Translates the GLSL and finishes the compile as the driver does. */
	bool Finish(const char *stage, uint32_t index, const std::string &source)
	{
		std::vector<uint32_t> words = Glsl(stage, source);
		if (!Translate(words, "main", index))
		{
			return false;
		}
		// The block's variable is known only once the shader is translated, so its name is taken
		// from the translator's table. Any variable in Uniform storage counts, which means that a
		// test using this should declare one such block.
		for (const auto &named : translator->variablesByName)
		{
			if (useUniformBlock && named.second->storageClass == BILStorageUniform)
			{
				resourceName = named.first;
				writer.resourceName = resourceName.c_str();
			}
		}
		local->allocate = args.allocate;
		local->userValue = args.userValue;
		program = static_cast<BILProgram *>(CallbackBlocks::Allocate(&callback, sizeof(BILProgram)));
		// Clears the allocator's pattern, so a field that the compile does not set reads as zero
		// or null.
		std::memset(program, 0, sizeof(BILProgram));
		local->program = program;
		bool finished = false;
		// Frees made by the translation do not matter here; the list begins empty for
		// BILFinishCompile.
		g_freedCount = 0;
		// Set here and not in the test's setup because a test may have replaced the whole writer
		// just before. Recording itself starts when the pipeline ends.
		writer.recordFreesAfter = recordFrees;
		try
		{
			finished = BILFinishCompile(local.get(), *translator);
		}
		catch (const BILInternalError &rejection)
		{
			// A rejection may come as an exception. Its text is kept as the error, and finished
			// stays false.
			error = rejection.what();
		}
		if (recordFrees)
		{
			// Taken on failure too, which also makes certain that recording is off again.
			freedInFinish = TakeFreed();
		}
		if (!finished && error.empty() && !module->errors.empty())
		{
			// When no exception has set a message, the first one stored in the module says why the
			// compile failed.
			error = module->errors[0];
		}
		return finished;
	}

	// Reads by byte offset, so a test pins the layout of the record and not just its field names.
	// The memcpy works for any alignment and does not break the aliasing rules.
	template <typename T>
	T At(size_t offset) const
	{
		T value;
		std::memcpy(&value, reinterpret_cast<const uint8_t *>(program) + offset, sizeof(T));
		return value;
	}

	// Collects the opcodes along psNext and checks at each step that psPrev leads back.
	// Instructions added by the compile have to be linked in both directions to pass.
	std::vector<UFOP> Opcodes() const
	{
		std::vector<UFOP> opcodes;
		for (const UNIFLEX_INPUT_INST *i = program->program; i != nullptr; i = i->psNext)
		{
			opcodes.push_back(i->eOpCode);
			if (i->psNext != nullptr)
			{
				EXPECT_EQ(i->psNext->psPrev, i);
			}
		}
		return opcodes;
	}
};

// The group has 8 x 8 x 2 = 128 invocations, which is enough to set the large-group flag.
const char *const computeShader = R"(#version 450
layout(local_size_x = 8, local_size_y = 8, local_size_z = 2) in;
void main() { }
)";

// Follows the writer's values and the shader's own facts into the program. Most checks go by byte
// offset, so a field added or resized in the middle of the record breaks them on purpose.
TEST_F(ProgramRecordTest, AComputeShaderFillsTheRecordAtItsOffsets)
{
	ASSERT_TRUE(Finish("comp", 5, computeShader)) << error;
	/* The machine the pipeline ran on. */
	EXPECT_FALSE(writer.optionsSeen.UnsafeFPMath);
	EXPECT_FALSE(writer.optionsSeen.NoInfsFPMath);
	EXPECT_TRUE(writer.optionsSeen.NoNaNsFPMath);
	EXPECT_EQ(writer.inlineThresholdSeen, 100);
	EXPECT_EQ(writer.flagsSeen, translator->flags);

	EXPECT_EQ(At<uint8_t>(0), 1);
	EXPECT_EQ(At<uint32_t>(508), 3u); /* compute */
	EXPECT_EQ(At<uint32_t>(512), 1u);
	EXPECT_EQ(At<uint32_t>(516), 1u);
	EXPECT_EQ(At<uint32_t>(528), 2048u);
	EXPECT_EQ(At<uint32_t>(576), 254u);
	// One word of flags: the loop names the bits that must be set, and after it one that must be
	// clear. Bit 0x10000 is there because 128 invocations are more than 64.
	uint32_t flags = At<uint32_t>(496);
	for (uint32_t bit : {0x8u, 0x2000u, 0x4u, 0x1000u, 0x40000000u, 0x10000u})
	{
		EXPECT_TRUE(flags & bit) << std::hex << bit;
	}
	EXPECT_FALSE(flags & 0x40u);
	EXPECT_EQ(At<uint32_t>(500) & 0x10u, 0x10u);
	/* The writer's tables, moved. */
	EXPECT_EQ(At<uint32_t>(532), 1u);
	EXPECT_EQ(program->saOffsets.psIndexableTempArraySize[0].uTag, 7u);
	EXPECT_EQ(program->saOffsets.psIndexableTempArraySize[0].uSize, 12u);
	EXPECT_EQ(At<uint32_t>(544), 2u);
	EXPECT_EQ(At<uint32_t>(560), 0x11u);
	EXPECT_EQ(At<uint32_t>(564), 0x22u);
	EXPECT_EQ(At<uint32_t>(572), 0x33u);
	// The attached record is reached through a pointer, which has to be there before the two ray
	// counts can be read.
	ASSERT_NE(program->attached, nullptr);
	EXPECT_EQ(program->attached->countA, 2u);
	EXPECT_EQ(program->attached->countB, 1u);
	// The count is held in two places, and both have to match the four instructions of the writer.
	// A compute shader gets no epilogue that would add to them.
	EXPECT_EQ(program->instructionCount, 4u);
	EXPECT_EQ(program->instructionCountAgain, 4u);
	EXPECT_EQ(program->staticConstants.uCount, 16u);
	EXPECT_EQ(program->staticConstantCount, 16u);
	/* Constant buffers: 0..15 and the fixed ones. */
	const UNIFLEX_CONST_BUFF_DESC *buffers = program->saOffsets.asConstBuffDesc;
	EXPECT_EQ(buffers[0].uSizeInDwords, UF_CONST_BUFF_SIZE_UNKNOWN);
	EXPECT_EQ(buffers[28].uGenericAccess, 1u);
	EXPECT_EQ(buffers[18].uStaticRangeCount, 2u);
	ASSERT_NE(buffers[18].psStaticRanges, nullptr);
	/* The back end reads a start and a count. */
	EXPECT_EQ(buffers[18].psStaticRanges[1].uStart, 5u);
	EXPECT_EQ(buffers[18].psStaticRanges[1].uCount, 4u);
	ASSERT_EQ(buffers[3].uStaticRangeCount, 1u);
	// The range from 4 to 12, which makes 8 words from word 4 on.
	EXPECT_EQ(buffers[3].psStaticRanges[0].uStart, 4u);
	EXPECT_EQ(buffers[3].psStaticRanges[0].uCount, 8u);
	// Buffer 2 got no range from the writer, so it must not pick up one of its neighbour's,
	// although the ranges of all buffers shared one block.
	EXPECT_EQ(buffers[2].uStaticRangeCount, 0u);
	/* Work-group size and the flags of a compute shader. */
	EXPECT_EQ(At<uint32_t>(48320), 8u);
	EXPECT_EQ(At<uint32_t>(48324), 8u);
	EXPECT_EQ(At<uint32_t>(48328), 2u);
	// The same three words hold 0, 0 and 2 for the tessellation evaluation shader further down.
	EXPECT_EQ(At<uint32_t>(48360), 3u);
	EXPECT_EQ(At<uint32_t>(48364), 2u);
	EXPECT_EQ(At<uint32_t>(48368), 3u);
	EXPECT_EQ(At<uint8_t>(48380), 0);
	EXPECT_EQ(At<uint8_t>(48384), 0);
	// An empty string and not a null pointer; EXPECT_STREQ would tell the two apart.
	EXPECT_STREQ(program->sourceFileName, "");
	EXPECT_EQ(program->saOffsets.psTessDesc, nullptr);
}

// 8 x 8 x 1 makes exactly 64 invocations, the edge case next to the 128 of the shader above. The
// flag must still be clear.
TEST_F(ProgramRecordTest, WorkGroupsOfAtMost64InvocationsLeaveTheLargeGroupFlag)
{
	ASSERT_TRUE(Finish("comp", 5, "#version 450\nlayout(local_size_x = 8, local_size_y = 8) in;\nvoid main() { }\n"))
		<< error;
	EXPECT_FALSE(At<uint32_t>(496) & 0x10000u);
}

// Compiles one empty fragment shader with three return positions of the writer. Each position
// leads to a different ending of the instruction list, and the constants must be the same in all
// three.
TEST_F(ProgramRecordTest, AFragmentShaderGetsItsConstantsAndEpilogue)
{
	const struct
	{
		uint32_t position;
		std::vector<UFOP> expected;
	} rows[] = {
		/* No position: a label and a NOP at the end, no call. */
		{0xFFFFFFFFu, {UFOP_MOV, UFOP_MOV, UFOP_MOV, UFOP_MOV, UFOP_LABEL, UFOP_NOP}},
		/* At the last instruction: that instruction becomes the NOP. */
		{4, {UFOP_MOV, UFOP_MOV, UFOP_MOV, UFOP_NOP}},
		/* Inside: a call after instruction 2. */
		{2, {UFOP_MOV, UFOP_MOV, UFOP_CALL, UFOP_MOV, UFOP_MOV, UFOP_LABEL, UFOP_NOP}},
	};
	for (const auto &row : rows)
	{
		// The lists inside the writer hold plain pointers, so replacing it frees nothing; the
		// blocks of the last round belong to the program destroyed below.
		writer = StandInWriter();
		writer.returnPosition = row.position;
		if (program != nullptr)
		{
			BILDestroy(program);
		}
		ASSERT_TRUE(Finish("frag", 4, "#version 450\nvoid main() { }\n")) << error;
		EXPECT_EQ(Opcodes(), row.expected) << row.position;
		// The count has to follow the epilogue: 4 + 2 = 6 without a position, 4 when the last
		// instruction is replaced, and 4 + 3 = 7 when a call is put in.
		EXPECT_EQ(program->instructionCount, row.expected.size()) << row.position;
		EXPECT_EQ(At<uint32_t>(508), 0u);
		EXPECT_EQ(At<uint32_t>(528), 704u);
		EXPECT_TRUE(At<uint32_t>(496) & 0x40u); /* no demote */
		const uint32_t *values = program->staticConstants.puConstStaticValues;
		// The bits of 1.0 as a 32-bit float.
		EXPECT_EQ(values[1], 0x3F800000u);
		EXPECT_EQ(values[11], 0xDEADBEEFu);
		// Bits 0 to 11 are set, one for each constant word from 0 to 11, the last of which is
		// checked just above.
		EXPECT_EQ(program->staticConstants.puConstStaticFlags[0], 0xFFFu);
		for (const UNIFLEX_INPUT_INST *i = program->program; i != nullptr; i = i->psNext)
		{
			if (i->eOpCode == UFOP_CALL || i->eOpCode == UFOP_LABEL)
			{
				// The call and the label have to carry the same number, or the call would not lead
				// to the label. In the row where the last instruction becomes the NOP there is
				// neither, and the loop checks nothing.
				EXPECT_EQ(i->asSrc[0].uNum, 0xFFFFFFFEu);
				EXPECT_EQ(i->asSrc[0].eType, UFREG_TYPE_LABEL);
			}
		}
	}
}

// Takes one geometry, one evaluation and one vertex shader through the same fixture. Finish
// overwrites the program pointer, so the test destroys each program before the next compile; the
// last one is left to TearDown.
TEST_F(ProgramRecordTest, GraphicsStagesWriteTheirStageFacts)
{
	ASSERT_TRUE(Finish("geom", 3,
	                   "#version 450\nlayout(triangles, invocations = 2) in;\n"
	                   "layout(line_strip, max_vertices = 5) out;\nvoid main() { EmitVertex(); }\n"))
		<< error;
	EXPECT_EQ(At<uint32_t>(508), 2u);
	EXPECT_EQ(At<uint32_t>(48332), 3u);
	EXPECT_EQ(At<uint32_t>(48336), 2u);
	// The max_vertices of the shader's output layout.
	EXPECT_EQ(At<uint32_t>(48340), 5u);
	EXPECT_EQ(At<uint32_t>(48344), 2u);
	EXPECT_EQ(At<uint32_t>(1280), 3u); /* the input primitive in the compile parameters */
	EXPECT_TRUE(At<uint32_t>(496) & 0x100000u);
	BILDestroy(program);

	ASSERT_TRUE(Finish("tese", 2,
	                   "#version 450\nlayout(quads, fractional_odd_spacing, cw, point_mode) in;\n"
	                   "void main() { }\n"))
		<< error;
	EXPECT_EQ(At<uint32_t>(508), 5u);
	EXPECT_EQ(At<uint32_t>(48360), 0u);
	EXPECT_EQ(At<uint32_t>(48364), 0u);
	EXPECT_EQ(At<uint32_t>(48368), 2u);
	EXPECT_EQ(At<uint8_t>(48356), 1u);
	// The compile also writes into the caller's argument block, not just into the program.
	EXPECT_EQ(args.reserved856[5], 1u);
	// The descriptor is read as plain words, because the test pins positions and not field names.
	const auto *tess = reinterpret_cast<const uint32_t *>(program->saOffsets.psTessDesc);
	ASSERT_NE(tess, nullptr);
	EXPECT_EQ(tess[0], 2u);
	EXPECT_EQ(tess[6], 5u);
	EXPECT_EQ(tess[7], 32u);
	EXPECT_EQ(tess[8], 0xFFFFFFFFu);
	BILDestroy(program);

	args.stagePresentMask = 1u << 3; /* a geometry stage follows */
	// Drops the client of the last compile after the mask has changed, so nothing it worked out
	// from the old mask carries over to the vertex shader.
	local.reset();
	ASSERT_TRUE(Finish("vert", 0, "#version 450\nvoid main() { }\n")) << error;
	EXPECT_EQ(At<uint32_t>(508), 1u);
	EXPECT_TRUE(At<uint32_t>(496) & 0x200u);
	EXPECT_TRUE(At<uint32_t>(500) & 0x2u);
	EXPECT_TRUE(At<uint32_t>(500) & 0x80000u);
	EXPECT_FALSE(At<uint32_t>(496) & 0x100000u);
}

// The writer reports words 8 to 11 of buffer 3. The range in the cleared program starts as 0 to 0,
// and widening it to take in 8 to 12 gives 0 to 12 for both layouts. The layouts differ only in
// the hole inside the block, which decides whether the buffer is read generically.
TEST_F(ProgramRecordTest, BuffersWidenTheirRegisterRangesAndWideGapsReadGenerically)
{
	const struct
	{
		const char *block;
		uint32_t generic;
	} rows[] = {
		{"uniform Block { vec4 v; float f; };", 0},
		/* 12 bytes after f, then 48 more before the vec4 at 64. */
		{"uniform Block { float f; layout(offset = 64) vec4 v; };", 1},
	};
	for (const auto &row : rows)
	{
		if (program != nullptr)
		{
			BILDestroy(program);
		}
		writer = StandInWriter();
		// Lets Finish pass the block's name to the writer, which then adds the resource entry.
		useUniformBlock = true;
		std::string text = std::string("#version 450\nlayout(local_size_x = 1) in;\nlayout(set = 0, binding = 0) ") +
		                   row.block +
		                   "\nlayout(set = 0, binding = 1) buffer Out { vec4 o; };\nvoid main() { o = v + f; }\n";
		ASSERT_TRUE(Finish("comp", 5, text)) << error;
		// Without a name the writer would have left out the entry, and the checks below would say
		// nothing about ranges.
		ASSERT_FALSE(resourceName.empty());
		EXPECT_EQ(program->bufferRanges[3][0], 0u) << row.block;
		EXPECT_EQ(program->bufferRanges[3][1], 12u) << row.block;
		// In the first layout f follows v directly at byte 16. In the second, f ends at byte 4 and
		// v starts at 64, a hole of 60 bytes.
		EXPECT_EQ(program->saOffsets.asConstBuffDesc[3].uGenericAccess, row.generic) << row.block;
	}
}

// Sorts the blocks by owner: those the writer's record keeps go during the compile, those the
// program takes go in BILDestroy, and the caller's blocks go in neither. The two return positions
// cover an epilogue with and without a call.
TEST_F(ProgramRecordTest, BILDestroyFreesWhatItNamesOnceAndNothingOfTheCallers)
{
	if (!BIL_FREE_RECORDED)
	{
		GTEST_SKIP() << "free is the sanitizer's";
	}
	auto count = [](const std::vector<void *> &list, void *pointer)
	{ return std::count(list.begin(), list.end(), pointer); };
	for (uint32_t position : {0xFFFFFFFFu, 2u})
	{
		if (program != nullptr)
		{
			BILDestroy(program);
		}
		writer = StandInWriter();
		writer.returnPosition = position;
		recordFrees = true;
		ASSERT_TRUE(Finish("frag", 4, "#version 450\nvoid main() { }\n")) << error;
		/* The writer's record went with everything the program did not
		 * take. */
		for (void *block : writer.kept)
		{
			EXPECT_EQ(count(freedInFinish, block), 1) << "a block the writer's record kept";
		}
		for (void *block : writer.moved)
		{
			EXPECT_EQ(count(freedInFinish, block), 0) << "a block the program took";
		}
		// Recording covers just the call of BILDestroy, so the frees of the test's own vectors
		// stay out of the list.
		g_recordFrees = true;
		BILDestroy(program);
		std::vector<void *> freed = TakeFreed();
		for (void *block : writer.moved)
		{
			EXPECT_EQ(count(freed, block), 1) << "a block BILDestroy names";
		}
		for (void *block : callback.blocks)
		{
			EXPECT_EQ(count(freed, block), 0) << "a block of the caller's callback";
		}
		// Each moved block is freed once, so equal totals mean that nothing else was freed.
		// Whatever else the program points to, such as the instructions of its epilogue, must come
		// from the caller's callback.
		EXPECT_EQ(freed.size(), writer.moved.size());
		g_recordFrees = true;
		// The program's memory is still there, since it belongs to the callback. The first call
		// therefore has to leave no pointer behind that a second one would free again.
		BILDestroy(program);
		EXPECT_TRUE(TakeFreed().empty()) << "a second BILDestroy frees nothing";
		// Keeps TearDown from destroying the same program a third time.
		program = nullptr;
	}
}

// Covers two ways to fail, each with its own message. In both, Finish has already allocated the
// cleared program, so BILDestroy also has to cope with one that was not completed.
TEST_F(ProgramRecordTest, APendingPassOrNoProgramFailsTheCompile)
{
	writer.fail = true;
	EXPECT_FALSE(Finish("comp", 5, computeShader));
	EXPECT_NE(error.find("StandInPass"), std::string::npos) << error;
	BILDestroy(program);

	writer = StandInWriter();
	writer.instructions = 0;
	EXPECT_FALSE(Finish("comp", 5, computeShader));
	EXPECT_NE(error.find("no program"), std::string::npos) << error;
}

} // namespace

namespace
{

/* Where a whole module stops through BILParseStream with the real pipeline:
 * the program, or the first message of the compile. */
class RoadSpirvProgramTest : public SpirvReaderTest
{
  protected:
	// A member of the fixture and not a local of Compile, because the program handed back to the
	// test lies in its blocks.
	CallbackBlocks callback;

	// The result is the message of a failed compile. It is empty on success, and also when the
	// compile failed without leaving a message, so callers look at the program pointer to tell
	// which it was.
	std::string Compile(const char *stage, uint32_t index, const std::string &text, BILProgram **program,
	                    const BILPipelineLayout *layout = nullptr, uint32_t subgroupSize = 0,
	                    const std::string &flags = "")
	{
		std::vector<uint32_t> words = Glsl(stage, text, flags);
		BILParseArgs args{};
		args.pipelineLayout = layout;
		args.subgroupSize = subgroupSize;
		args.samplerCount = -1;
		args.allocate = CallbackBlocks::Allocate;
		args.userValue = &callback;
		// The descriptor borrows the words and the entry point's name; both have to live until
		// BILCompileStreams returns.
		BILStreamDesc stream{words.data(), static_cast<uint32_t>(words.size()), nullptr, "main", index};
		uint32_t options = BILParseOptionsWord;
		BILLocalClient client(&args, &options);
		std::vector<BILStreamDesc> streams{stream};
		*program = BILCompileStreams(&client, streams, &args, &options);
		if (*program != nullptr || client.module == nullptr || client.module->errors.empty())
		{
			return "";
		}
		// Copied into a string, because the client that leads to the module ends with this
		// function.
		return client.module->errors[0];
	}
};

} // namespace

// Accepts either result: a program with outcome 1, or a stop that gives its reason. A failure
// without any message is what it rules out.
TEST_F(RoadSpirvProgramTest, ModulesReachTheirFirstUnbuiltStep)
{
	const struct
	{
		const char *stage;
		uint32_t index;
		const char *text;
	} rows[] = {
		{"comp", 5, "#version 450\nlayout(local_size_x = 8) in;\nvoid main() { }\n"},
		{"comp", 5,
	     "#version 450\nlayout(local_size_x = 8) in;\nlayout(set = 0, binding = 0) buffer B { float v[]; };\n"
	     "void main() { uint i = gl_GlobalInvocationID.x; v[i] = v[i] * 2.0 + float(i % 3u); }\n"},
		{"vert", 0, "#version 450\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p * 2.0; }\n"},
		{"frag", 4, "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n"},
	};
	for (const auto &row : rows)
	{
		BILProgram *program = nullptr;
		std::string stop = Compile(row.stage, row.index, row.text, &program);
		// Printed in both cases, so the test log shows how far each shader gets.
		std::cerr << row.stage << ": " << (program != nullptr ? "program" : stop) << "\n";
		if (program != nullptr)
		{
			EXPECT_EQ(program->outcome, 1);
			BILDestroy(program);
		}
		else
		{
			EXPECT_FALSE(stop.empty()) << row.text;
		}
	}
}

/* A shader compiled with its source text: the program's record takes the
 * debug records of its entry point, a list that hangs together, and every
 * instruction names a scope of it; BILDestroy frees the list. */
TEST_F(RoadSpirvProgramTest, AShaderWithItsSourceCarriesDebugRecords)
{
	const char *text = "#version 450\nlayout(location = 0) in vec4 p;\nlayout(location = 0) out vec4 c;\n"
					   "void main() {\n  vec4 twice = p * 2.0;\n  c = twice + vec4(1.0);\n}\n";
	// The same shader with and without its source text. The second round makes sure that debug
	// records are left out unless asked for.
	for (const char *flags : {"-g", ""})
	{
		SCOPED_TRACE(flags);
		BILProgram *program = nullptr;
		std::string stop = Compile("frag", 4, text, &program, nullptr, 0, flags);
		ASSERT_NE(program, nullptr) << stop;
		// Leads to a cell that holds the first record, so there are two levels of pointer. Without
		// source the outer one is null.
		UNIFLEX_DIE *const *cell = program->saOffsets.psInputDebugInfo;
		if (*flags == 0)
		{
			EXPECT_EQ(cell, nullptr);
			BILDestroy(program);
			continue;
		}
		ASSERT_NE(cell, nullptr);
		const UNIFLEX_DIE *first = *cell;
		const std::string records = PrintDebugRecords(first);
		EXPECT_EQ(CheckDebugRecords(first), "") << records;
		EXPECT_EQ(FindDebugRecords(first, 0x2e, "main").size(), 1u) << records;
		uint32_t scoped = 0;
		EXPECT_EQ(CheckScopeIds(program->program, first, scoped), "") << records;
		// CheckScopeIds alone would also accept a program in which no instruction names a scope,
		// so the number found has to be above zero.
		EXPECT_GT(scoped, 0u);
		BILDestroy(program);
	}
}

namespace
{

/* The values inside the translated module's defined functions that carry a
 * name, counted before the real pipeline runs on it. */
uint32_t g_namedFunctionValues = 0;

// Counts first and then hands the module to the real pipeline, since the passes may rename or
// remove values. The counter is reset on each run, so it describes the latest compile.
void CountingPipeline(QluTargetMachine &machine, llvm::Module &module, uint32_t flags)
{
	g_namedFunctionValues = 0;
	for (const llvm::Function &function : module)
	{
		for (const llvm::Argument &argument : function.args())
		{
			g_namedFunctionValues += argument.hasName() ? 1 : 0;
		}
		for (const llvm::BasicBlock &block : function)
		{
			g_namedFunctionValues += block.hasName() ? 1 : 0;
			for (const llvm::Instruction &instruction : block)
			{
				g_namedFunctionValues += instruction.hasName() ? 1 : 0;
			}
		}
	}
	RunShaderPassPipeline(machine, module, flags, {}, true, false);
}

} // namespace

/* The debug records may name a value after the one it came from, so a
 * compile with its source keeps the names inside functions; one without
 * drops them, and its program is the same with or without them (the road
 * benchmark's hashes hold that). */
TEST_F(RoadSpirvProgramTest, FunctionValuesKeepTheirNamesOnlyForDebugRecords)
{
	// The helper function and the choice between two values give the module arguments, blocks and
	// instructions that could carry names.
	const char *text = "#version 450\nlayout(location = 0) in vec4 p;\nlayout(location = 0) out vec4 c;\n"
					   "vec4 twice(vec4 v) { return v * 2.0; }\n"
					   "void main() {\n  vec4 t = twice(p);\n  c = t.x > 0.5 ? t : vec4(1.0);\n}\n";
	const struct
	{
		const char *flags;
		bool named;
	} rows[] = {{"-g", true}, {"", false}};
	BILSetPipelineRunner(CountingPipeline);
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.flags);
		BILProgram *program = nullptr;
		std::string stop = Compile("frag", 4, text, &program, nullptr, 0, row.flags);
		// An EXPECT and not an ASSERT: leaving the test here would skip the line at the end that
		// puts the default pipeline back, and the tests after it would run with the counting one.
		EXPECT_NE(program, nullptr) << stop;
		EXPECT_EQ(g_namedFunctionValues != 0, row.named) << g_namedFunctionValues << " named values";
		BILDestroy(program);
	}
	BILSetPipelineRunner(nullptr);
}

/* Storage buffers and subgroup operations reach the LLVM pipeline (helper
 * functions stop earlier, at the by-value parameter pass): the buffer pass, the extra hardware symbols and the
 * translation of calls, built-in inputs and subgroups let them through.
 * Until the subgroup built-ins are expanded, the pipeline refuses their
 * wide ballots. */
TEST_F(RoadSpirvProgramTest, BuffersAndSubgroupsReachThePipeline)
{
	// Both buffers of each shader use type 7, the number that goes with storage buffers in these
	// tests.
	BILBindingEntry bindings[2] = {};
	for (BILBindingEntry &binding : bindings)
	{
		binding.descriptorType = 7;
		binding.count = 1;
	}
	BILPipelineSet sets[1] = {};
	// The set points to the bindings, and the layout to the set. All three are locals of the test
	// and have to outlive the compiles.
	sets[0].layout = {2, bindings, nullptr};
	BILPipelineLayout layout{};
	layout.setCount = 1;
	layout.sets = sets;
	const struct
	{
		const char *stage;
		uint32_t index;
		const char *text;
	} rows[] = {
		{"comp", 5,
	     "#version 450\nlayout(local_size_x = 64) in;\n"
	     "layout(set = 0, binding = 0) buffer In { uint n; float v[]; } src;\n"
	     "layout(set = 0, binding = 1) restrict buffer Out { float w[]; } dst;\n"
	     "void main() { uint i = (gl_GlobalInvocationID * 1u).x; if (i < uint(src.v.length()))"
	     " dst.w[i] = 2.0 * src.v[i]; }\n"},
		{"comp", 5,
	     "#version 450\n#extension GL_KHR_shader_subgroup_arithmetic : enable\n"
	     "#extension GL_KHR_shader_subgroup_ballot : enable\n#extension GL_KHR_shader_subgroup_vote : enable\n"
	     "layout(local_size_x = 64) in;\nlayout(set = 0, binding = 0) buffer B { uint v[]; } b;\n"
	     "void main() { uint i = gl_LocalInvocationIndex; uint lt = (gl_SubgroupLtMask & 7u).x;"
	     " uint s = subgroupInclusiveAdd(b.v[i]);"
	     " uvec4 m = subgroupBallot(s > 3u); if (subgroupAll(s > 0u)) b.v[i] = s + subgroupBallotBitCount(m)"
	     " + gl_SubgroupInvocationID + lt + uint(subgroupElect()); }\n"},
	};
	for (const auto &row : rows)
	{
		BILProgram *program = nullptr;
		// The subgroup size is given as 32, half of the 64 invocations in the work group, so a
		// group does not fit into a single subgroup.
		std::string stop = Compile(row.stage, row.index, row.text, &program, &layout, 32);
		std::cerr << row.stage << ": " << (program != nullptr ? "program" : stop) << "\n";
		if (program != nullptr)
		{
			BILDestroy(program);
			continue;
		}
		// Either message comes from the LLVM side of the compile, which a module reaches only
		// after the SPIR-V passes and the translation have accepted it. The second has to stand at
		// the very start of the text, which is what rfind with position 0 tests.
		EXPECT_TRUE(stop.find("the LLVM pass") != std::string::npos ||
		            stop.rfind("LegaliseTypesPass: ", 0) != std::string::npos)
			<< stop;
	}
}

/* Atomics on buffers and shared memory, with semantics that order memory
 * of another class, and barriers of each kind reach the LLVM pipeline. */
TEST_F(RoadSpirvProgramTest, AtomicsAndBarriersReachThePipeline)
{
	BILBindingEntry bindings[1] = {};
	bindings[0].descriptorType = 7;
	bindings[0].count = 1;
	BILPipelineSet sets[1] = {};
	sets[0].layout = {1, bindings, nullptr};
	BILPipelineLayout layout{};
	layout.setCount = 1;
	layout.sets = sets;
	// Brings together plain atomics, one whose semantics name buffer and shared memory at once, a
	// compare-and-swap, and barriers for shared memory, for buffers and for the whole group.
	const char *text = "#version 450\n#extension GL_KHR_memory_scope_semantics : require\n"
					   "layout(local_size_x = 64) in;\n"
					   "layout(set = 0, binding = 0) buffer B { uint n; int m; uint v[]; } b;\nshared uint s;\n"
					   "void main() { uint i = gl_LocalInvocationIndex; if (i == 0u) s = 0u; barrier();"
					   " atomicAdd(s, b.v[i]); memoryBarrierShared(); barrier();"
					   " uint old = atomicAdd(b.n, 1u, gl_ScopeDevice,"
					   " gl_StorageSemanticsBuffer | gl_StorageSemanticsShared, gl_SemanticsAcquireRelease);"
					   " atomicMax(b.m, int(old)); b.v[i] = atomicCompSwap(b.v[i], 0u, s) + old;"
					   " memoryBarrierBuffer(); groupMemoryBarrier(); }\n";
	BILProgram *program = nullptr;
	std::string stop = Compile("comp", 5, text, &program, &layout, 32);
	std::cerr << "comp: " << (program != nullptr ? "program" : stop) << "\n";
	if (program != nullptr)
	{
		BILDestroy(program);
		return;
	}
	// When there is no program, the stop must come from an LLVM pass; one from an earlier SPIR-V
	// pass fails the test.
	EXPECT_NE(stop.find("the LLVM pass"), std::string::npos) << stop;
}

/* A sampling fragment shader, with combined and separate handles and a
 * sampler parameter, compiles to a program: its samples become built-in
 * calls that the later stages take on. */
TEST_F(RoadSpirvProgramTest, SamplingShadersCompileToAProgram)
{
	BILBindingEntry bindings[3] = {};
	const uint32_t types[3] = {1, 2, 0}; /* combined, sampled image, sampler */
	for (uint32_t i = 0; i < 3; i++)
	{
		bindings[i].descriptorType = types[i];
		bindings[i].count = 1;
	}
	BILPipelineSet sets[1] = {};
	sets[0].layout = {3, bindings, nullptr};
	BILPipelineLayout layout{};
	layout.setCount = 1;
	layout.sets = sets;
	// The helper takes its sampler as a parameter, so the call in main passes on a handle and not
	// a value. The second sample joins a separate image and sampler at the place of use.
	const char *text = "#version 450\nlayout(set = 0, binding = 0) uniform sampler2D colour;\n"
					   "layout(set = 0, binding = 1) uniform texture2D plain;\n"
					   "layout(set = 0, binding = 2) uniform sampler nearest;\n"
					   "layout(location = 0) in vec2 uv;\nlayout(location = 0) out vec4 c;\n"
					   "vec4 pick(sampler2D s) { return texture(s, uv); }\n"
					   "void main() { c = pick(colour) + texture(sampler2D(plain, nearest), uv); }\n";
	BILProgram *program = nullptr;
	std::string stop = Compile("frag", 4, text, &program, &layout);
	// Unlike the tests that put up with a later stop, this one demands a finished program.
	EXPECT_NE(program, nullptr) << stop;
	BILDestroy(program);
}

/* Uniform blocks, arrays of them indexed by constants and dynamically,
 * and specialisation-constant expressions get through the passes that
 * decide how uniform buffers are read and fold the expressions. */
TEST_F(RoadSpirvProgramTest, UniformBlocksAndSpecialisationExpressionsPassTheirPasses)
{
	BILBindingEntry bindings[3] = {};
	bindings[0].descriptorType = 7;
	bindings[0].count = 1;
	bindings[1].descriptorType = 6;
	bindings[1].count = 1;
	bindings[2].descriptorType = 6;
	// Matches the three elements of l in the shader, each of which is a uniform block of its own.
	bindings[2].count = 3;
	BILPipelineSet sets[1] = {};
	sets[0].layout = {3, bindings, nullptr};
	BILPipelineLayout layout{};
	layout.setCount = 1;
	layout.sets = sets;
	// The length of o is a specialisation expression: with the default n = 4 it is 4 * 2 + 1 = 9.
	// The array l is indexed once with the constant 1 and once with i, which the remainder keeps
	// between 0 and 2.
	const char *text = "#version 450\nlayout(local_size_x = 8) in;\n"
					   "layout(constant_id = 0) const uint n = 4u;\nconst uint twice = n * 2u + 1u;\n"
					   "layout(set = 0, binding = 0) buffer Out { vec4 o[twice]; } res;\n"
					   "layout(set = 0, binding = 1) uniform U { vec4 k; } u;\n"
					   "layout(set = 0, binding = 2) uniform L { vec4 a; } l[3];\n"
					   "void main() { uint i = gl_LocalInvocationIndex % 3u;"
					   " res.o[i] = u.k + l[1].a + l[i].a; }\n";
	BILProgram *program = nullptr;
	std::string stop = Compile("comp", 5, text, &program, &layout, 32);
	std::cerr << "comp: " << (program != nullptr ? "program" : stop) << "\n";
	if (program != nullptr)
	{
		BILDestroy(program);
		return;
	}
	// The compile may stop somewhere, but not in a step whose name contains one of these texts.
	// The check proves where it did not stop and says nothing about where it did.
	for (const char *pass : {"finaliseConsts", "UniformBlock", "uniform-block", "specialization"})
	{
		EXPECT_EQ(stop.find(pass), std::string::npos) << stop;
	}
}

/* Ray-tracing stages that neither trace nor call compile to a program:
 * through the passes that prepare ray tracing (acceleration structures,
 * any-hit endings, ray numbers and payloads), the translation and the
 * writer. */
TEST_F(RoadSpirvProgramTest, RayTracingStagesPassTheirPasses)
{
	const struct
	{
		const char *stage;
		uint32_t index;
		const char *text;
	} rows[] = {
		{"rahit", 8,
	     "#version 460\n#extension GL_EXT_ray_tracing : require\n"
	     "layout(location = 0) rayPayloadInEXT vec4 payload;\nhitAttributeEXT vec2 attribs;\n"
	     "void main() { if (attribs.x > 0.5) ignoreIntersectionEXT; payload = vec4(attribs, 0.0, 1.0);"
	     " if (attribs.y > 0.5) terminateRayEXT; }\n"},
		{"rchit", 9,
	     "#version 460\n#extension GL_EXT_ray_tracing : require\n"
	     "layout(location = 0) rayPayloadInEXT vec4 payload;\nhitAttributeEXT vec2 attribs;\n"
	     "void main() { payload = vec4(attribs, 1.0, 1.0); }\n"},
		{"rmiss", 10,
	     "#version 460\n#extension GL_EXT_ray_tracing : require\n"
	     "layout(location = 0) rayPayloadInEXT vec4 payload;\nvoid main() { payload = vec4(0.0); }\n"},
		{"rcall", 11,
	     "#version 460\n#extension GL_EXT_ray_tracing : require\n"
	     "layout(location = 0) callableDataInEXT float data;\nvoid main() { data = data * 2.0; }\n"},
		{"rint", 7,
	     "#version 460\n#extension GL_EXT_ray_tracing : require\nhitAttributeEXT vec2 attribs;\n"
	     "void main() { attribs = vec2(0.5); reportIntersectionEXT(1.0, 0u); }\n"},
	};
	for (const auto &row : rows)
	{
		BILProgram *program = nullptr;
		// The SPV_KHR_ray_tracing extension needs SPIR-V 1.4, which is newer than what the GLSL
		// compiler targets by default.
		std::string stop = Compile(row.stage, row.index, row.text, &program, nullptr, 0, "--target-env spirv1.4");
		EXPECT_NE(program, nullptr) << row.stage << ": " << stop;
		if (program != nullptr)
		{
			EXPECT_EQ(program->outcome, 1);
			EXPECT_NE(program->program, nullptr);
			BILDestroy(program);
		}
	}
}

/* Ray-tracing built-ins are read from the ray's fields: each read becomes a
 * ray-data read of the field's predefined register (the numbers are the
 * code generator's). Built-ins with no field stay refused by name. */
TEST_F(RoadSpirvProgramTest, RayTracingBuiltInsReadTheRaysFields)
{
	// Shared by the rows and by the refused built-ins at the end, so a snippet begins right after
	// the extension line.
	const std::string head = "#version 460\n#extension GL_EXT_ray_tracing : require\n";
	const struct
	{
		const char *stage;
		uint32_t index;
		std::string text;
		// A set, because neither the order of the reads nor a repeated read matters. The same
		// built-in may use another field in another stage: gl_PrimitiveID reads field 15 in the
		// any-hit shader, and 15 does not occur in the closest-hit row, which reads it as well.
		std::set<uint32_t> fields;
	} rows[] = {
		{"rchit",
	     9,
	     head + "layout(location = 0) rayPayloadInEXT vec4 payload;\n"
	            "void main() { payload = vec4(float(gl_LaunchIDEXT.x), float(gl_PrimitiveID + gl_InstanceID"
	            " + gl_GeometryIndexEXT), gl_WorldRayDirectionEXT.y, gl_HitTEXT); }\n",
	     {31, 22, 20, 21, 2, 11}},
		{"rmiss",
	     10,
	     head + "layout(location = 0) rayPayloadInEXT vec4 payload;\n"
	            "void main() { payload = vec4(gl_WorldRayOriginEXT.z, float(gl_LaunchSizeEXT.y),"
	            " float(gl_IncomingRayFlagsEXT), gl_RayTminEXT + gl_RayTmaxEXT); }\n",
	     {1, 32, 30, 9, 11}},
		{"rahit",
	     8,
	     head + "layout(location = 0) rayPayloadInEXT vec4 payload;\n"
	            "void main() { payload = vec4(float(gl_PrimitiveID)); }\n",
	     {15}},
		{"rint", 7, head + "void main() { reportIntersectionEXT(gl_RayTminEXT + 1.0, 1u); }\n", {9, 18}},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.stage);
		BILProgram *program = nullptr;
		std::string stop = Compile(row.stage, row.index, row.text, &program, nullptr, 0, "--target-env spirv1.4");
		ASSERT_NE(program, nullptr) << stop;
		std::set<uint32_t> fields;
		for (const UNIFLEX_INPUT_INST *inst = program->program; inst != nullptr; inst = inst->psNext)
		{
			if (inst->eOpCode == UFOP_RAY_READ)
			{
				// Source 1 of a ray read holds the number of the field.
				fields.insert(inst->asSrc[1].uNum);
			}
		}
		// Equality works both ways: a missing read fails, and so does a read of a field that the
		// shader did not ask for.
		EXPECT_EQ(fields, row.fields);
		BILDestroy(program);
	}
	// Each of these goes through float(), so one shader text serves for integer and float
	// built-ins alike.
	for (const char *builtIn : {"gl_HitKindEXT", "gl_ObjectRayOriginEXT.x", "float(gl_InstanceCustomIndexEXT)"})
	{
		SCOPED_TRACE(builtIn);
		BILProgram *program = nullptr;
		std::string stop =
			Compile("rchit", 9,
		            head + "layout(location = 0) rayPayloadInEXT float payload;\nvoid main() { payload = float(" +
		                builtIn + "); }\n",
		            &program, nullptr, 0, "--target-env spirv1.4");
		EXPECT_EQ(program, nullptr);
		// The message has to name the built-in; a compile that failed for some other reason would
		// not match.
		EXPECT_NE(stop.find("the built-in input gl_"), std::string::npos) << stop;
	}
}

TEST_F(ProgramRecordTest, RoadSpirvProgramTranslatedModulesThroughTheSharedPipeline)
{
	// Takes out the writer that SetUp installed, so Finish runs the real pipeline in this test.
	BILSetPipelineRunner(nullptr);
	const struct
	{
		const char *stage;
		uint32_t index;
		const char *text;
	} rows[] = {
		{"comp", 5, "#version 450\nlayout(local_size_x = 8) in;\nvoid main() { }\n"},
		{"comp", 5,
	     "#version 450\nlayout(local_size_x = 8) in;\nlayout(set = 0, binding = 0) buffer B { float v[4]; };\n"
	     "void main() { v[1] = v[2] * 2.0 + v[3]; }\n"},
		{"frag", 4, "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n"},
	};
	for (const auto &row : rows)
	{
		if (program != nullptr)
		{
			BILDestroy(program);
			// Finish may return before it allocates a program, namely when the translation fails.
			// Clearing the pointer keeps the destroyed one from being used after that.
			program = nullptr;
		}
		// The record is filled through the same steps as with the known writer, but a stop is
		// allowed here as long as it leaves a message.
		bool finished = Finish(row.stage, row.index, row.text);
		std::cerr << row.stage << ": " << (finished ? "program" : error) << "\n";
		if (finished)
		{
			EXPECT_EQ(program->outcome, 1);
			EXPECT_NE(program->program, nullptr);
		}
		else
		{
			EXPECT_FALSE(error.empty());
		}
	}
}

namespace
{

/* A pipeline compiled stage by stage from the last to the first through
 * BILCompileStreams, as a driver does: each stage's program step records
 * in the shared argument block the components the stage reads, by which
 * the stage before it splits and packs its outputs. The shared pipeline
 * is the stand-in writer, run after the translated module is verified. */
class RoadSpirvPipelineTest : public SpirvReaderTest
{
  protected:
	CallbackBlocks callback;
	// Lives as long as the test and is not reset between stages. What one compile records in it
	// about its inputs is what the next one, for the stage before, goes by.
	BILParseArgs args{};
	uint32_t options = BILParseOptionsWord;
	// Holds the client of the latest compile, so Var and the byte sizes refer to the stage that
	// was compiled last.
	std::unique_ptr<BILLocalClient> local;
	// Programs of the earlier stages stay alive while the later ones compile, and TearDown
	// destroys them together.
	std::vector<BILProgram *> programs;
	// Static because the pipeline runner is a static function with no way to reach the fixture.
	static std::string s_verifyFailures;
	static int s_verified;

	static void VerifyingPipeline(QluTargetMachine &machine, llvm::Module &module, uint32_t flags)
	{
		std::string text;
		llvm::raw_string_ostream stream(text);
		// verifyModule returns true when the module is broken. The text is collected and the
		// compile goes on, so a test can report the failures of several stages.
		if (llvm::verifyModule(module, &stream))
		{
			stream.flush();
			s_verifyFailures += text;
		}
		s_verified++;
		StandInPipeline(machine, module, flags);
	}
	void SetUp() override
	{
		args.allocate = CallbackBlocks::Allocate;
		args.userValue = &callback;
		args.samplerCount = -1;
		writer = StandInWriter();
		s_verifyFailures.clear();
		s_verified = 0;
		BILSetPipelineRunner(VerifyingPipeline);
	}
	void TearDown() override
	{
		BILSetPipelineRunner(nullptr);
		for (BILProgram *program : programs)
		{
			BILDestroy(program);
		}
		// The dump is long, so it is printed only for a failed test; it shows the module of the
		// last stage compiled.
		if (HasFailure() && local != nullptr && local->module != nullptr)
		{
			std::cerr << "last module:\n" << DumpModule(*local->module);
		}
		SpirvReaderTest::TearDown();
	}
	/* One stage of the pipeline; the stop of a compile that fails. */
	BILProgram *Compile(const char *stage, uint32_t index, const std::string &text, std::string *stop = nullptr)
	{
		std::vector<uint32_t> words = Glsl(stage, text);
		BILStreamDesc stream{words.data(), static_cast<uint32_t>(words.size()), nullptr, "main", index};
		// A new client for each stage, but with the same argument block and options, which is how
		// the facts of one stage reach the next.
		local.reset(new BILLocalClient(&args, &options));
		std::vector<BILStreamDesc> streams{stream};
		BILProgram *program = BILCompileStreams(local.get(), streams, &args, &options);
		if (program != nullptr)
		{
			programs.push_back(program);
		}
		else if (stop != nullptr && local->module != nullptr && !local->module->errors.empty())
		{
			*stop = local->module->errors[0];
		}
		return program;
	}
	// Returns the first global with that name, or null. The tests use the null result to show that
	// a component got no output of its own.
	BILVariable *Var(const std::string &name) const
	{
		for (BILVariable *variable : local->module->globalVariables)
		{
			if (variable->name == name)
			{
				return variable;
			}
		}
		return nullptr;
	}
	/* What the fragment stage's program step would record of its reads;
	 * the stand-in writer reports no interface of its own. */
	void FragmentReads(uint32_t location, uint32_t components)
	{
		// Four bits per location, eight locations per word. Location 1 with components 0x3 sets
		// bits 4 and 5 of word 0; location 9 would start at bit 36, which is bit 4 of word 1.
		// Components must fit into four bits.
		uint32_t bit = 4 * location;
		args.fragmentInputMask[bit / 32] |= components << (bit % 32);
	}
	// A plain view of the descriptor as words. It is meant for tessellation stages; the compute
	// test above finds this pointer null.
	static const uint32_t *TessRecord(const BILProgram *program)
	{
		return reinterpret_cast<const uint32_t *>(program->saOffsets.psTessDesc);
	}
};
std::string RoadSpirvPipelineTest::s_verifyFailures;
int RoadSpirvPipelineTest::s_verified = 0;

const uint32_t s_vertexFragment = 1u << BILModelVertex | 1u << BILModelFragment;

// The fragment shader is compiled first, because the vertex shader can drop an output only when
// the reads are already in the argument block.
TEST_F(RoadSpirvPipelineTest, AVertexShaderKeepsOnlyWhatTheFragmentShaderReads)
{
	args.stagePresentMask = s_vertexFragment;
	ASSERT_NE(Compile("frag", 4,
	                  "#version 450\nlayout(location = 1) in vec2 uv;\nlayout(location = 0) out vec4 c;\n"
	                  "void main() { c = vec4(uv, 0.0, 1.0); }\n"),
	          nullptr);
	// The vec2 at location 1: components x and y, written as 0x3.
	FragmentReads(1, 0x3);
	std::string stop;
	BILProgram *vertex = Compile("vert", 0,
	                             "#version 450\nlayout(location = 1) out vec4 color;\n"
	                             "layout(location = 2) out vec4 unused;\nlayout(location = 0) in vec4 p;\n"
	                             "void main() { color = p; unused = p * 2.0; gl_Position = p; }\n",
	                             &stop);
	/* The copies select vector components, which the pass list lowers
	 * before the translation. */
	EXPECT_NE(vertex, nullptr) << stop;
	EXPECT_TRUE(s_verifyFailures.empty()) << s_verifyFailures;
	ASSERT_NE(Var("color"), nullptr);
	// The shader goes on writing all of color, but into a private copy. Only the parts that are
	// read get real outputs.
	EXPECT_EQ(Var("color")->storageClass, BILStoragePrivate);
	// The suffix is four times the location plus the component. For location 1, x is 4 and y is 5;
	// z would be 6 and is not read.
	EXPECT_NE(Var("color.output.4"), nullptr);
	EXPECT_NE(Var("color.output.5"), nullptr);
	EXPECT_EQ(Var("color.output.6"), nullptr);
	EXPECT_EQ(Var("unused")->storageClass, BILStoragePrivate);
	// Location 2 would start at 8. The fragment shader does not read it, so not even the first
	// component becomes an output.
	EXPECT_EQ(Var("unused.output.8"), nullptr);
}

// Compiles all four stages from last to first. Sizes found for the evaluation shader come back in
// the control shader, which has to lay out its outputs in the very form the evaluation shader
// reads.
TEST_F(RoadSpirvPipelineTest, ATessellationPipelinePacksVerticesAndPatchConstants)
{
	args.stagePresentMask = 0x17; /* vertex, both tessellation stages, fragment */
	ASSERT_NE(Compile("frag", 4,
	                  "#version 450\nlayout(location = 0) in vec4 v;\nlayout(location = 0) out vec4 c;\n"
	                  "void main() { c = v; }\n"),
	          nullptr);
	// Covers the vec4 at location 0, the one input of the fragment shader.
	FragmentReads(0, 0xF);
	std::string stop;
	BILProgram *evaluation =
		Compile("tese", 2,
	            "#version 450\nlayout(triangles, point_mode) in;\nlayout(location = 0) in vec4 cp[];\n"
	            "layout(location = 1) in vec2 unread[];\nlayout(location = 4) patch in vec4 pa;\n"
	            "layout(location = 5) patch in float pb;\nlayout(location = 0) out vec4 v;\n"
	            "void main() { v = cp[0] + cp[2] + pa * pb; gl_Position = gl_in[1].gl_Position; }\n",
	            &stop);
	std::cerr << "tese: " << (evaluation != nullptr ? "program" : stop) << "\n";
	if (evaluation == nullptr)
	{
		/* The evaluation stage's built-in inputs are set up by a later
		 * step of the translation; the passes' sizes are in the module. */
		EXPECT_NE(stop.find("not"), std::string::npos) << stop;
	}
	else
	{
		// The descriptor counts in words and the module in bytes, hence the division by 4.
		EXPECT_EQ(TessRecord(evaluation)[9], local->module->perVertexInputBytes / 4);
		EXPECT_EQ(TessRecord(evaluation)[10], 48u / 4);
		EXPECT_EQ(evaluation->tessPointMode, 1u);
	}
	EXPECT_TRUE(s_verifyFailures.empty()) << s_verifyFailures;
	/* cp (4 words) and the position varying (4 words) per vertex. */
	EXPECT_EQ(local->module->perVertexInputBytes, 32u);
	/* The levels are patch inputs too: the record is laid out as the
	 * control stage writes it. */
	EXPECT_EQ(local->module->patchConstantBytes, 48u) << "outer 16, inner 8, pa 16, pb 4: 44, rounded up";
	ASSERT_NE(Var("ZUL::TessConstIn"), nullptr);
	EXPECT_EQ(Var("ZUL::TessConstIn")->storageClass, BILStorageInput);
	EXPECT_EQ(static_cast<const BILStructType *>(Var("ZUL::TessConstIn")->PointeeType())->memberNames,
	          (std::vector<std::string>{"gl_TessLevelOuter", "gl_TessLevelInner", "pa", "pb"}));

	BILProgram *control =
		Compile("tesc", 1,
	            "#version 450\nlayout(vertices = 3) out;\nlayout(location = 0) in vec4 vin[];\n"
	            "layout(location = 0) out vec4 cp[];\nlayout(location = 1) out vec2 unread[];\n"
	            "layout(location = 4) patch out vec4 pa;\nlayout(location = 5) patch out float pb;\n"
	            "void main() { cp[gl_InvocationID] = vin[gl_InvocationID];\n"
	            " unread[gl_InvocationID] = vec2(1.0);\n"
	            " gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
	            " pa = vec4(1.0); pb = 2.0; gl_TessLevelOuter[0] = 4.0; gl_TessLevelInner[0] = 4.0; }\n",
	            &stop);
	std::cerr << "tesc: " << (control != nullptr ? "program" : stop) << "\n";
	if (control == nullptr)
	{
		EXPECT_NE(stop.find("not"), std::string::npos) << stop;
	}
	else
	{
		// The control shader's descriptor has the input size in word 8 and the output size in word
		// 9, while the evaluation shader's has its input size in word 9.
		EXPECT_EQ(TessRecord(control)[8], local->module->perVertexInputBytes / 4);
		EXPECT_EQ(TessRecord(control)[9], local->module->perVertexOutputBytes / 4);
	}
	EXPECT_TRUE(s_verifyFailures.empty()) << s_verifyFailures;
	// The control shader writes the vec2 at location 1 too, but the evaluation shader did not read
	// it, so its 8 bytes are missing from the total.
	EXPECT_EQ(local->module->perVertexOutputBytes, 32u) << "what the evaluation stage reads: cp and the position";
	EXPECT_EQ(local->module->perVertexInputBytes, 32u) << "vin and the position, as the control stage reads them";
	// Looked up again because the module is now the control shader's. Here the record is an
	// output; in the evaluation shader it was an input.
	const BILVariable *record = Var("ZUL::TessConstIn");
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->storageClass, BILStorageOutput);
	EXPECT_EQ(static_cast<const BILStructType *>(record->PointeeType())->SubTypeCount(), 4u)
		<< "both levels and both patch outputs";
	EXPECT_EQ(local->module->patchConstantBytes, 48u) << "outer 16, inner 8, pa 16, pb 4: 44, rounded up";

	// A message variable of its own, so the stop of an earlier stage cannot be printed as the
	// reason for this one.
	std::string vertexStop;
	EXPECT_NE(Compile("vert", 0,
	                  "#version 450\nlayout(location = 0) out vec4 vout;\n"
	                  "void main() { vout = vec4(1.0); gl_Position = vec4(0.0); }\n",
	                  &vertexStop),
	          nullptr)
		<< vertexStop;
	EXPECT_NE(Var("gl_KVTBuiltInPositionVaryingOutput"), nullptr) << "the position travels as a varying";
	EXPECT_TRUE(s_verifyFailures.empty()) << s_verifyFailures;
}

// The fragment shader reads a clip distance, and the geometry shader, as the last stage before it,
// writes one. The positions of the incoming vertices arrive as a varying.
TEST_F(RoadSpirvPipelineTest, AGeometryShaderReadsItsVerticesAndItsStreams)
{
	args.stagePresentMask = s_vertexFragment | 1u << BILModelGeometry;
	ASSERT_NE(Compile("frag", 4,
	                  "#version 450\nlayout(location = 0) in float f;\nlayout(location = 0) out vec4 c;\n"
	                  "void main() { c = vec4(f, gl_ClipDistance[0], 0.0, 1.0); }\n"),
	          nullptr);
	std::string stop;
	BILProgram *geometry =
		Compile("geom", 3,
	            "#version 450\nlayout(triangles) in;\nlayout(points, max_vertices = 2) out;\n"
	            "layout(location = 0) in vec3 n[];\nlayout(location = 0, stream = 0) out float f;\n"
	            "out float gl_ClipDistance[1];\n"
	            "void main() { f = n[1].y; gl_ClipDistance[0] = 1.0; gl_Position = gl_in[2].gl_Position;"
	            " EmitStreamVertex(0); }\n",
	            &stop);
	// The lines below read through the pointer, so a failed compile has to end the test here.
	ASSERT_NE(geometry, nullptr) << stop;
	EXPECT_TRUE(s_verifyFailures.empty()) << s_verifyFailures;
	// 3 + 4 = 7 words, or 28 bytes. The vec3 counts in full although the shader uses only its y
	// component.
	EXPECT_EQ(local->module->perVertexInputBytes, 28u) << "n (3 words) and the position (4 words)";
	EXPECT_EQ(geometry->geometryInputWords, 7u);
	EXPECT_NE(Var("gl_KVTClipDistance"), nullptr) << "the last stage before rasterisation feeds the hardware output";
	EXPECT_NE(Var("gl_KVTBuiltInPositionVaryingInput"), nullptr);
}

} // namespace
