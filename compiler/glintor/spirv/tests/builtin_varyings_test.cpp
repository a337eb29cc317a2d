/*
 * Passes rewriteVertexBuiltinsAsVaryings, addClipCullOutputs and
 * rewriteSubDWordInputsOutputs on shaders compiled at test time, after the
 * interface blocks are flattened as in the pass list.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_builtin_varyings.h"
#include "spirv/passes/bil_interface_blocks.h"

namespace
{

// Bit n of client.stageMask stands for execution model n, so vertex plus fragment is 1 + 16 =
// 0x11, and adding tessellation control makes it 0x13.
const uint32_t vertexBit = 1u << BILModelVertex, controlBit = 1u << BILModelTessellationControl,
			   fragmentBit = 1u << BILModelFragment;

// The passes work on the inherited module m and take varying locations and present stages from
// client, so varyingSlots and stageMask have to be set before a pass is called. A variable needed
// for comparison is looked up before the pass, because a replaced one is no longer found by its
// built-in.
class BuiltinVaryingsTest : public SpirvReaderTest
{
  protected:
	// A failed ASSERT leaves this helper but not the calling test, which then goes on with
	// whatever was read; the null checks in the tests stop it there.
	void ReadFlat(const std::string &stage, const std::string &text, const std::string &flags = "")
	{
		std::vector<uint32_t> words = Glsl(stage, text, flags);
		ASSERT_TRUE(Read(words));
		// Members such as gl_Position start out inside an interface block; flattening makes them
		// variables of their own, which the lookups and passes below need.
		flattenInputOutputBlocks(&m);
		ASSERT_FALSE(m.HasErrors());
	}
	static uint32_t Literal(const BILNode *node, uint32_t decoration)
	{
		// Starts from a value no test expects, so a lookup that writes nothing fails the
		// comparison instead of returning an uninitialised variable.
		uint32_t value = 0xFFFFFFFFu;
		node->decorations.FindLiteral(decoration, &value);
		return value;
	}
	/* The opcodes right before each return or emit, back to the previous
	 * instruction that is not part of the copy. */
	size_t CountBefore(uint32_t exitOpcode, uint32_t opcode) const
	{
		size_t count = 0;
		for (BILInstruction *exit : m.InstructionsWithOpcode(exitOpcode))
		{
			// Runs until prev is null, so it covers everything ahead of the exit in its block, the
			// shader's own instructions included. An instruction ahead of two exits in one block
			// is counted twice.
			for (BILInstruction *i = exit->prev; i != nullptr; i = i->prev)
			{
				count += i->opcode == opcode;
			}
		}
		return count;
	}
};

TEST_F(BuiltinVaryingsTest, AGeometryShaderReadsThePositionThroughAVarying)
{
	client.varyingSlots[BILOwnPerVertexAIn] = 256;
	ReadFlat("geom", "#version 450\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
	                 "void main() { gl_Position = gl_in[1].gl_Position; EmitVertex(); }\n");
	BILVariable *old = m.FindBuiltInVariable(BILOwnPositionIn);
	ASSERT_NE(old, nullptr);
	EXPECT_TRUE(rewriteVertexBuiltinsAsVaryings(&m));
	EXPECT_TRUE(old->excluded);
	BILVariable *varying = Var("gl_KVTBuiltInPositionVaryingInput");
	ASSERT_NE(varying, nullptr);
	EXPECT_EQ(Literal(varying, BILDecorationBuiltIn), static_cast<uint32_t>(BILOwnPerVertexAIn));
	EXPECT_EQ(Literal(varying, BILDecorationLocation), 256u);
	EXPECT_EQ(varying->storageClass, BILStorageInput);
	EXPECT_EQ(varying->PointeeType(), old->PointeeType());
	EXPECT_EQ(m.keptInterfaceVariables.count(varying), 0u);
	// These two checks belong together: the read in main must have moved to the varying, not
	// merely have gained a second variable beside it.
	EXPECT_FALSE(old->HasOperandUse());
	EXPECT_TRUE(varying->HasOperandUse());
}

TEST_F(BuiltinVaryingsTest, AVertexShaderFeedingTessellationWritesVaryings)
{
	const char *text = "#version 450\nvoid main() { gl_Position = vec4(1.0); gl_PointSize = 2.0; }\n";
	ReadFlat("vert", text);
	client.stageMask = vertexBit | fragmentBit;
	// A run that returns false must leave the module as it was, since the same module is rewritten
	// below once the control stage is in the mask.
	EXPECT_FALSE(rewriteVertexBuiltinsAsVaryings(&m)) << "the fragment stage follows directly";
	client.stageMask = vertexBit | controlBit | fragmentBit;
	EXPECT_TRUE(rewriteVertexBuiltinsAsVaryings(&m));
	for (const char *name : {"gl_KVTBuiltInPositionVaryingOutput", "gl_KVTBuiltInPointSizeVaryingOutput"})
	{
		BILVariable *varying = Var(name);
		ASSERT_NE(varying, nullptr) << name;
		EXPECT_EQ(varying->storageClass, BILStorageOutput);
		EXPECT_TRUE(varying->HasOperandUse()) << name;
	}
}

TEST_F(BuiltinVaryingsTest, TheLastStageWritesClipDistancesToAVaryingAndTheHardwareOutput)
{
	client.varyingSlots[BILOwnPerVertexCOut] = 258;
	client.stageMask = vertexBit | fragmentBit;
	ReadFlat("vert", "#version 450\nout float gl_ClipDistance[2];\n"
	                 "void main() { gl_Position = vec4(1.0); gl_ClipDistance[0] = 1.0; gl_ClipDistance[1] = -1.0; }\n");
	BILVariable *old = m.FindBuiltInVariable(BILOwnClipDistanceOut);
	ASSERT_NE(old, nullptr);
	std::string oldName = old->name;
	EXPECT_TRUE(addClipCullOutputs(&m));
	EXPECT_TRUE(old->excluded);
	EXPECT_EQ(m.FindBuiltInVariable(BILOwnClipDistanceOut), nullptr);
	BILVariable *hardware = Var("gl_KVTClipDistance");
	ASSERT_NE(hardware, nullptr);
	EXPECT_EQ(Literal(hardware, BILDecorationBuiltIn), static_cast<uint32_t>(BILOwnFixedKeyA));
	// The hardware output has to be in the kept set, whereas the position varying of the geometry
	// test must not be.
	EXPECT_EQ(m.keptInterfaceVariables.count(hardware), 1u);
	BILVariable *varying = m.FindBuiltInVariable(BILOwnPerVertexCOut);
	ASSERT_NE(varying, nullptr);
	EXPECT_EQ(varying->name, oldName);
	EXPECT_EQ(Literal(varying, BILDecorationLocation), 258u);
	/* Both elements go across before the one return. */
	std::vector<BILUse *> hardwareUses = hardware->OperandUses();
	EXPECT_EQ(hardwareUses.size(), 2u);
	// gl_Position and two distances make three stores and the copies add two; with a single return
	// none of them is counted twice.
	EXPECT_EQ(CountBefore(BILOpReturn, BILOpStore), 5u) << "the shader's three writes and the two copies";
	EXPECT_FALSE(m.FindBuiltInVariable(BILOwnCullDistanceOut) != nullptr && Var("gl_KVTCullDistance") != nullptr)
		<< "a cull distance that is never used is not split";
}

TEST_F(BuiltinVaryingsTest, AFragmentShaderReadsClipDistancesFromTheVarying)
{
	ReadFlat("frag", "#version 450\nin float gl_ClipDistance[1];\nlayout(location = 0) out float o;\n"
	                 "void main() { o = gl_ClipDistance[0]; }\n");
	EXPECT_TRUE(addClipCullOutputs(&m));
	BILVariable *varying = Var("gl_KVTBuiltInClipDistanceVaryingInput");
	ASSERT_NE(varying, nullptr);
	EXPECT_EQ(Literal(varying, BILDecorationBuiltIn), static_cast<uint32_t>(BILOwnPerVertexCIn));
	EXPECT_TRUE(varying->HasOperandUse());
}

TEST_F(BuiltinVaryingsTest, NarrowInputsAndOutputsAreWidenedWithConvertingCopies)
{
	const struct
	{
		const char *stage;
		const char *text;
		uint32_t storageClass;
		uint32_t convert;
		// Zero marks an input, whose copy runs once at the entry. For an output this is the
		// instruction that each copy has to precede.
		uint32_t exitOpcode;
	} rows[] = {
		{"vert",
	     "#version 450\n#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require\n"
	     "layout(location = 0) in int16_t a;\nvoid main() { gl_Position = vec4(float(a)); }\n",
	     BILStorageInput, BILOpSConvert, 0},
		{"frag",
	     "#version 450\n#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require\n"
	     "layout(location = 0) flat in u8vec2 b;\nlayout(location = 0) out vec4 c;\n"
	     "void main() { c = vec4(float(b.x), float(b.y), 0.0, 1.0); }\n",
	     BILStorageInput, BILOpUConvert, 0},
		{"frag",
	     "#version 450\n#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require\n"
	     "layout(location = 0) out f16vec4 c;\nvoid main() { c = f16vec4(1.0); }\n",
	     BILStorageOutput, BILOpFConvert, BILOpReturn},
		{"geom",
	     "#version 450\n#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require\n"
	     "layout(points) in;\nlayout(points, max_vertices = 2) out;\nlayout(location = 0) out uint16_t u;\n"
	     "void main() { u = uint16_t(1); EmitVertex(); u = uint16_t(2); EmitVertex(); }\n",
	     BILStorageOutput, BILOpUConvert, BILOpEmitVertex},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.text);
		std::unique_ptr<BILModule> module(new BILModule());
		module->client = &client;
		std::vector<uint32_t> words = Glsl(row.stage, row.text);
		ASSERT_TRUE(BILReadStream(module.get(), words.data(), static_cast<uint32_t>(words.size())));
		ASSERT_TRUE(rewriteSubDWordInputsOutputs(module.get()));
		BILVariable *wide = nullptr;
		BILVariable *narrow = nullptr;
		for (BILVariable *variable : module->globalVariables)
		{
			// The storage class picks the right variable where several have a Location: the second
			// shader has input b and output c, and b is the one under test. The private narrow
			// copy cannot match.
			if (variable->storageClass == row.storageClass && variable->decorations.Find(BILDecorationLocation))
			{
				wide = variable;
			}
			// The length test keeps size() - 7 from wrapping on a short name, which would make
			// substr throw.
			if (variable->name.size() > 7 && variable->name.substr(variable->name.size() - 7) == ".narrow")
			{
				narrow = variable;
			}
		}
		ASSERT_NE(wide, nullptr);
		ASSERT_NE(narrow, nullptr);
		EXPECT_EQ(narrow->storageClass, BILStoragePrivate);
		EXPECT_EQ(wide->PointeeType()->ByteSize() % 4, 0u);
		// Needed beside the size check: f16vec4 has 8 bytes and would pass as a multiple of 4
		// without being widened, while u8vec2 has to grow from 2 bytes to 8.
		EXPECT_EQ(wide->PointeeType(), narrow->PointeeType()->WidenSmallScalars());
		const std::vector<BILInstruction *> &converts = module->InstructionsWithOpcode(row.convert);
		// The geometry shader emits twice and so needs two copies. Casts such as float(a) go from
		// integer to float with a different opcode and do not disturb the count.
		size_t exits = row.exitOpcode != 0 ? module->InstructionsWithOpcode(row.exitOpcode).size() : 1;
		ASSERT_EQ(converts.size(), exits) << "one copy per exit, or one at the entry";
		for (BILInstruction *convert : converts)
		{
			if (row.exitOpcode != 0)
			{
				// Convert, store and exit must be adjacent, so that nothing can change the narrow
				// variable between the copy and the exit.
				EXPECT_EQ(convert->next->opcode, BILOpStore);
				EXPECT_EQ(convert->next->next->opcode, row.exitOpcode);
			}
			else
			{
				EXPECT_EQ(convert->block, module->entryPoints[0]->blocks[0]);
			}
		}
		EXPECT_FALSE(rewriteSubDWordInputsOutputs(module.get())) << "wide already";
	}
}

TEST_F(BuiltinVaryingsTest, AFlattenedBlockIsNotWidenedItsMembersAre)
{
	ReadFlat("vert", "#version 450\n#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require\n"
	                 "layout(location = 0) out B { float16_t h; } o;\n"
	                 "void main() { o.h = float16_t(1.0); gl_Position = vec4(0.0); }\n");
	EXPECT_TRUE(rewriteSubDWordInputsOutputs(&m));
	EXPECT_NE(Var("o.flat.h.narrow"), nullptr);
	EXPECT_EQ(Var("o.narrow"), nullptr) << "the removed block takes no part";
	// One return gives one conversion; a second one would mean that the block itself had been
	// widened along with its member.
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpFConvert).size(), 1u);
}

/* A varying location the client gives at or past its slots names no slot
 * of the next stage's masks: refused before anything is replaced. */
TEST_F(BuiltinVaryingsTest, AVaryingLocationPastTheSlotsIsRefused)
{
	// Slots run from 0 to 277, so 278 is the first location that must be refused; 4000 checks a
	// value far outside.
	client.varyingSlots[BILOwnPerVertexAOut] = 278;
	client.varyingSlots[BILOwnPerVertexCOut] = 4000;
	client.stageMask = vertexBit | controlBit | fragmentBit;
	ReadFlat("vert", "#version 450\nout float gl_ClipDistance[1];\n"
	                 "void main() { gl_Position = vec4(1.0); gl_ClipDistance[0] = 1.0; }\n");
	BILVariable *position = m.FindBuiltInVariable(BILOwnPositionOut);
	EXPECT_FALSE(rewriteVertexBuiltinsAsVaryings(&m));
	ASSERT_FALSE(m.errors.empty());
	EXPECT_NE(m.errors[0].find("the location 278 of built-in varying 5572 is past the 278 interface locations"),
	          std::string::npos)
		<< m.errors[0];
	EXPECT_FALSE(position->excluded);
	EXPECT_EQ(Var("gl_KVTBuiltInPositionVaryingOutput"), nullptr);

	// Clearing the errors lets the count below belong to the second pass alone. The module can be
	// used again because the refused pass replaced nothing, and the new mask makes the vertex
	// stage the last one before the fragment stage, where clip distances are split.
	m.errors.clear();
	client.stageMask = vertexBit | fragmentBit;
	EXPECT_FALSE(addClipCullOutputs(&m));
	ASSERT_EQ(m.errors.size(), 1u);
	EXPECT_NE(m.errors[0].find("the location 4000 of built-in varying 5580"), std::string::npos) << m.errors[0];
	EXPECT_EQ(Var("gl_KVTClipDistance"), nullptr);
}

} // namespace
