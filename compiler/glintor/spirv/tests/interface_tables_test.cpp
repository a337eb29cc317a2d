/* Interface tables of the compiled program, filled by the local client from
 * modules read from GLSL, into a zeroed program record. */
#include <cstdlib>
#include <cstring>
#include <functional>

#include "bil_local_client.h"
#include "extraction_fixture.h"

namespace
{

// Assign turns each entry into one element of the client's results. Its place in the list, counted
// from 1, is the driver word by which RecordsOf finds the variable's records afterwards.
struct Placement
{
	const char *variable; /* the variable's name, or its struct type's */
	uint32_t kind;
	// The first register; a vector takes one for each component after it, so a vec4 at 8 fills 8
	// to 11.
	uint32_t reg;
	uint32_t rangeIndex = 0; /* for registers of a constant buffer: the buffer */
};

// Each test owns one program record, zeroed up to a guarded area, and compiles one or more modules
// into it through Assign. A test that compiles more than one must call Reset in between.
class InterfaceTablesTest : public SpirvExtractionTest
{
  protected:
	BILParseArgs args{};
	// The client is given the addresses of args and options. Both are declared before local, so
	// they are destroyed after it and the pointers hold for the client's whole life.
	uint32_t options = BILParseOptionsWord;
	std::unique_ptr<BILLocalClient> local;
	BILProgram *program = nullptr;

	void SetUp() override
	{
		// TearDown and Reset release the range pairs with std::free, so the memory handed out here
		// has to come from malloc.
		args.allocate = MallocForTest;
		program = static_cast<BILProgram *>(std::calloc(1, sizeof(BILProgram)));
		// Guard bytes: the rest of the record is zero, so a write running past the tables changes
		// the pattern and TearDown sees it.
		std::memset(program->reserved38968, 0xab, sizeof(program->reserved38968));
	}
	void TearDown() override
	{
		if (program != nullptr)
		{
			// The pairs hang off the record and must go before it. A test that made no ranges
			// leaves null pointers from calloc, which std::free ignores.
			std::free(program->inputRanges.pairs);
			std::free(program->otherRanges.pairs);
			/* Nothing was written past the tables. */
			for (uint8_t byte : program->reserved38968)
			{
				ASSERT_EQ(byte, 0xab);
			}
		}
		std::free(program);
		SpirvExtractionTest::TearDown();
	}

	/* A zeroed record again, for the next module. */
	void Reset()
	{
		// The pairs are freed first, since the memset below wipes the only pointers to them.
		std::free(program->inputRanges.pairs);
		std::free(program->otherRanges.pairs);
		// Clearing stops short of the guard bytes, so the check in TearDown covers all the modules
		// a test compiled and not just the last.
		std::memset(program, 0, offsetof(BILProgram, reserved38968));
	}
	// Matching the pointee's name as well lets a block be found by its struct type, as with
	// gl_PerVertex. The first match in module order wins; null means no match, which Assign
	// reports as a failure.
	static BILVariable *Find(BILModule *module, const std::string &name)
	{
		for (BILVariable *variable : module->globalVariables)
		{
			const BILType *pointee = variable->PointeeType();
			if (variable->name == name || (pointee != nullptr && pointee->name == name))
			{
				return variable;
			}
		}
		return nullptr;
	}

	/* Reads the GLSL and lays the placed variables out; the client's
	 * answer. */
	bool Assign(const char *stage, const std::string &text, std::initializer_list<Placement> placements,
	            const std::function<void(BILModule *)> &prepare = nullptr)
	{
		std::vector<uint32_t> words = Glsl(stage, text);
		// A fresh client for each module drops the results of the previous call, which would
		// otherwise be laid out again beside the new ones.
		local.reset(new BILLocalClient(&args, &options));
		BILModule *module = new BILModule();
		// Module and client refer to each other, and BILReadStream is handed the module alone, so
		// the link has to stand before reading starts.
		module->client = local.get();
		local->module = module;
		local->program = program;
		// Assign returns a bool, and the fatal ASSERT macros need a void function, so a failed
		// read is noted here and the run goes on.
		EXPECT_TRUE(BILReadStream(module, words.data(), static_cast<uint32_t>(words.size()))) << DumpModule(*module);
		// The hook runs between reading and laying out, so decorations it sets are seen by
		// RecordInterface.
		if (prepare)
		{
			prepare(module);
		}
		// Numbering from 1 keeps placed variables apart from driver words left at zero. A
		// placement whose variable is not found uses up no number.
		uint32_t driverWord = 1;
		for (const Placement &placement : placements)
		{
			BILVariable *variable = Find(module, placement.variable);
			EXPECT_NE(variable, nullptr) << placement.variable;
			if (variable != nullptr)
			{
				variable->driverWords[0] = driverWord++;
				local->results.push_back(
					{0x10, nullptr, variable, placement.kind, placement.reg, placement.rangeIndex});
			}
		}
		return local->RecordInterface();
	}
	// Gives the records in table order, as pointers into the program's own array. Subtracting
	// interfaceRecords from one therefore yields its index, and the pointers mean nothing after
	// Reset.
	std::vector<const BILInterfaceRecord *> RecordsOf(uint32_t driverWord) const
	{
		std::vector<const BILInterfaceRecord *> records;
		for (uint32_t i = 0; i < program->interfaceRecordCount; i++)
		{
			if (program->interfaceRecords[i].driverWord == driverWord)
			{
				records.push_back(&program->interfaceRecords[i]);
			}
		}
		return records;
	}
	// Registers are packed 32 to a word: register 40 is bit 8 of word 1.
	static bool Bit(const BILRegisterMask &mask, uint32_t reg) { return (mask.words[reg / 32] >> (reg % 32)) & 1; }
};

TEST_F(InterfaceTablesTest, VertexOutputsAndInputsFillRecordsTablesFlagsAndMasks)
{
	args.stagePresentMask = 1u << 0 | 1u << 4;
	/* The fragment stage reads locations 0 to 2, not 3. */
	args.fragmentInputMask[0] = 0xfff;
	ASSERT_TRUE(Assign("vert", R"(#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
layout(location = 0) in dvec2 wide;
layout(location = 1) out vec4 color;
layout(location = 0) flat out int id;
layout(location = 2) out float16_t narrow;
layout(location = 3) out vec4 unread;
void main() {
	gl_Position = vec4(float(wide.x));
	gl_PointSize = 1.0;
	color = vec4(1.0);
	id = 1;
	narrow = float16_t(1.0);
	unread = vec4(2.0);
})",
	                   {{"wide", 11, 0},
	                    {"color", 12, 8},
	                    {"id", 12, 12},
	                    {"narrow", 12, 16},
	                    {"unread", 12, 20},
	                    {"gl_PerVertex", 12, 24}}))
		<< DumpModule(*local->module);

	/* dvec2: two registers per component, four records. */
	std::vector<const BILInterfaceRecord *> wide = RecordsOf(1);
	ASSERT_EQ(wide.size(), 4u);
	for (uint32_t k = 0; k < 4; k++)
	{
		EXPECT_EQ(wide[k]->reg, k);
		EXPECT_EQ(wide[k]->component, k);
		EXPECT_EQ(wide[k]->componentCount, 2u);
		EXPECT_EQ(wide[k]->isOutput, 0u);
		// The slot tables hold the record's index plus one, which leaves 0 to mean that no record
		// is there. The position in the table is slot times four plus component; wide sits at slot
		// 0, so that is just k.
		EXPECT_EQ(program->inputSlotRecords[k], static_cast<int16_t>(wide[k] - program->interfaceRecords + 1));
	}
	// Four adjacent registers merge into a single pair, whose second number is one past the last
	// register: 0 to 3 becomes 0, 4.
	ASSERT_EQ(program->inputRanges.count, 1u);
	EXPECT_EQ(program->inputRanges.pairs[0], 0u);
	EXPECT_EQ(program->inputRanges.pairs[1], 4u);

	/* vec4 at Location 1 in register 8. */
	std::vector<const BILInterfaceRecord *> color = RecordsOf(2);
	ASSERT_EQ(color.size(), 4u);
	for (uint32_t k = 0; k < 4; k++)
	{
		EXPECT_EQ(color[k]->slot, 1);
		EXPECT_EQ(color[k]->reg, 8 + k);
		EXPECT_EQ(color[k]->component, k);
		EXPECT_EQ(color[k]->componentCount, 4u);
		EXPECT_EQ(color[k]->xfbBuffer, -1);
		EXPECT_EQ(color[k]->xfbOffset, -1);
		EXPECT_EQ(program->registerFlags[8 + k], 16 | 1);
		// Location 1 starts at entry 1 * 4, so components 0 to 3 are entries 4 to 7. The table
		// indexed by register must lead to the same record as the one indexed by slot.
		EXPECT_EQ(program->outputSlotRecords[4 + k], static_cast<int16_t>(color[k] - program->interfaceRecords + 1));
		EXPECT_EQ(program->outputRegisterRecords[8 + k], program->outputSlotRecords[4 + k]);
		EXPECT_TRUE(Bit(program->streamWriteMasks[0], 8 + k));
	}
	/* Flat integer; 16-bit float. */
	EXPECT_EQ(program->registerFlags[12], 64 | 1);
	EXPECT_EQ(program->registerFlags[16], 16 | 2);
	/* Unread by the fragment stage: recorded, never written. */
	EXPECT_EQ(RecordsOf(5).size(), 4u);
	// The variable unread is at Location 3, components 12 to 15 at four to a Location. The mask
	// 0xfff has only bits 0 to 11, so registers 20 to 23 stay out of the write mask although they
	// have records.
	for (uint32_t r = 20; r < 24; r++)
	{
		EXPECT_FALSE(Bit(program->streamWriteMasks[0], r)) << r;
	}
	/* Position and PointSize without Location. */
	std::vector<const BILInterfaceRecord *> perVertex = RecordsOf(6);
	// A lower bound, because the block may carry further built-ins after these two. Position's
	// four components come first, which puts PointSize at index 4 and in register 24 + 4 = 28.
	ASSERT_GE(perVertex.size(), 5u);
	// Built-ins without a Location are given slots from 256 up, so Position's first entry in the
	// slot table is 256 * 4 = 1024.
	EXPECT_EQ(perVertex[0]->slot, 256);
	EXPECT_EQ(perVertex[0]->reg, 24u);
	EXPECT_EQ(perVertex[4]->slot, 257);
	EXPECT_EQ(program->registerFlags[24], 8);
	EXPECT_EQ(program->registerFlags[28], 1024);
	EXPECT_EQ(program->outputSlotRecords[256 * 4], static_cast<int16_t>(perVertex[0] - program->interfaceRecords + 1));
	EXPECT_GT(program->otherRanges.count, 0u);
}

TEST_F(InterfaceTablesTest, PatchOutputsLayerAndTransformFeedback)
{
	ASSERT_TRUE(Assign("tesc", R"(#version 450
layout(vertices = 3) out;
layout(location = 1) patch out vec4 shared_;
void main() {
	shared_ = vec4(1.0);
	gl_TessLevelOuter[0] = 1.0;
})",
	                   {{"shared_", 12, 0}}));
	EXPECT_EQ(RecordsOf(1).size(), 4u);
	for (uint32_t k = 0; k < 4; k++)
	{
		// A patch output gets its four records but is entered in neither table; 0 is the mark for
		// no record.
		EXPECT_EQ(program->outputSlotRecords[4 + k], 0);
		EXPECT_EQ(program->outputRegisterRecords[k], 0);
	}

	// Driver words start at 1 again in the next Assign, so records of shared_ left in place would
	// answer to the same number as those of captured.
	Reset();
	ASSERT_TRUE(Assign("geom", R"(#version 450
layout(points) in;
layout(points, max_vertices = 1) out;
layout(xfb_buffer = 1, xfb_stride = 16, location = 0) out vec2 captured;
void main() { gl_Layer = 1; captured = vec2(1.0); EmitVertex(); })",
	                   {{"captured", 12, 4}, {"gl_Layer", 12, 8}},
	                   [](BILModule *module)
	                   {
						   /* The offset as the passes give it, in the front end's own decoration. */
						   Find(module, "captured")->SetDecoration(BILDecorationOwnXfbOffset, {BILOperand::Literal(8)});
					   }))
		<< DumpModule(*local->module);
	std::vector<const BILInterfaceRecord *> captured = RecordsOf(1);
	ASSERT_EQ(captured.size(), 2u);
	EXPECT_EQ(captured[0]->xfbBuffer, 1);
	EXPECT_EQ(captured[0]->xfbStride, 16);
	// Each component adds four bytes to the variable's offset: 8 for x, 8 + 4 = 12 for y.
	EXPECT_EQ(captured[0]->xfbOffset, 8);
	EXPECT_EQ(captured[1]->xfbOffset, 12);
	std::vector<const BILInterfaceRecord *> layer = RecordsOf(2);
	ASSERT_EQ(layer.size(), 1u);
	EXPECT_EQ(layer[0]->slot, 277);
	EXPECT_EQ(program->registerFlags[8], 4096);
}

// Built-ins that the driver supplies are noted in builtInSlots by register and make no interface
// records. Both are placed in register 4 on purpose, so the two one-register ranges have to merge
// into the single pair 4, 5 instead of being listed twice.
TEST_F(InterfaceTablesTest, DriverSuppliedBuiltInsTakeSlotsAndMergeRanges)
{
	ASSERT_TRUE(Assign("vert", R"(#version 450
void main() { gl_Position = vec4(float(gl_VertexIndex + gl_InstanceIndex)); })",
	                   {{"gl_VertexIndex", 11, 4}, {"gl_InstanceIndex", 11, 4}}));
	EXPECT_TRUE(program->builtInSlots[BIL_SLOT_VERTEX_INDEX].present);
	EXPECT_EQ(program->builtInSlots[BIL_SLOT_VERTEX_INDEX].reg, 4u);
	EXPECT_TRUE(program->builtInSlots[BIL_SLOT_INSTANCE_INDEX].present);
	EXPECT_FALSE(program->builtInSlots[BIL_SLOT_DRAW_INDEX].present);
	ASSERT_EQ(program->inputRanges.count, 1u);
	EXPECT_EQ(program->inputRanges.pairs[0], 4u);
	EXPECT_EQ(program->inputRanges.pairs[1], 5u);
	EXPECT_EQ(program->interfaceRecordCount, 0u);
}

/* The work-group count lies in registers of a constant buffer the driver fills: the buffer's
 * range covers them, so that the record does not size the buffer 0 (which makes the back end
 * read the count as 0). */
TEST_F(InterfaceTablesTest, ABuiltInInConstantBufferRegistersWidensTheBuffersRange)
{
	ASSERT_TRUE(Assign("comp", R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { uint n; } o;
void main() { o.n = gl_NumWorkGroups.x + gl_NumWorkGroups.z; })",
	                   {{"gl_NumWorkGroups", 2, 4, 21}}));
	EXPECT_TRUE(program->builtInSlots[BIL_SLOT_NUM_WORKGROUPS].present);
	EXPECT_EQ(program->builtInSlots[BIL_SLOT_NUM_WORKGROUPS].reg, 4u);
	EXPECT_EQ(program->bufferRanges[21][0], 0u);
	// The three components start at register 4, so the end is 4 + 3 = 7. The start stays 0,
	// although the count itself begins further in.
	EXPECT_EQ(program->bufferRanges[21][1], 7u);
	EXPECT_TRUE(program->indexedRanges[21].present);
}

TEST_F(InterfaceTablesTest, WhatTheTablesCannotHoldFailsTheCompile)
{
	// Every row must fail while the tables are filled, each with its own message. big covers
	// Locations 276 to 278; high needs registers 254 to 257, and many needs 16 * 4 = 64 registers,
	// 250 to 313.
	const struct
	{
		const char *stage;
		const char *source;
		Placement placement;
		const char *message;
	} rows[] = {
		{"vert",
	     "#version 450\nlayout(location = 276) out vec4 big[3];\nvoid main() { big[2] = vec4(1.0); }",
	     {"big", 12, 0},
	     "slot tables"},
		{"vert",
	     "#version 450\nlayout(location = 0) out vec4 high;\nvoid main() { high = vec4(1.0); }",
	     {"high", 12, 254},
	     "register tables"},
		{"vert",
	     "#version 450\nlayout(location = 0) out vec4 many[16];\nvoid main() { many[15] = vec4(1.0); }",
	     {"many", 12, 250},
	     "register tables"},
		{"frag",
	     "#version 450\n#extension GL_EXT_fragment_shading_rate : require\nlayout(location = 0) out int rate;\n"
	     "void main() { rate = gl_ShadingRateEXT; }",
	     {"gl_ShadingRateEXT", 11, 0},
	     "ShadingRateKHR"},
		{"frag",
	     "#version 450\nlayout(binding = 0) uniform sampler2D image;\nlayout(location = 0) out vec4 c;\n"
	     "void main() { c = texture(image, vec2(0.0)); }",
	     {"image", 12, 0},
	     "not a boolean"},
	};
	for (const auto &row : rows)
	{
		Reset();
		// The expectations inside Assign still demand that the module reads and the variable
		// exists, so a row cannot pass because of a broken shader.
		EXPECT_FALSE(Assign(row.stage, row.source, {row.placement})) << row.placement.variable;
		// Fatal, because back() on an empty list is undefined.
		ASSERT_FALSE(local->module->errors.empty()) << row.placement.variable;
		EXPECT_NE(local->module->errors.back().find(row.message), std::string::npos) << local->module->errors.back();
		// Even after a failure the count must stay within the array, as readers such as RecordsOf
		// loop up to it.
		EXPECT_LE(program->interfaceRecordCount, BIL_INTERFACE_RECORD_CAPACITY);
	}
}

} // namespace
