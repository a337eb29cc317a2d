/*
 * Pass rewritePayloads on ray-tracing shaders compiled at test time and on
 * assembled payload types.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_payloads.h"
#include "spirv/passes/bil_ray_queries.h"

namespace
{

// Follows a payload through rewritePayloads, which reads it with calls named ZUL::ReadUserData
// plus the packed size in bytes and writes it with ZUL::WriteUserData. The tests compile or
// assemble a stage, run the pass and look at where those calls stand and what their leading
// arguments are. Incoming payloads are read at the entry and written before each return, while
// traced ones pass through a temporary around the trace. Tests with several cases read each one
// into a new BILModule, since the pass changes the module it runs on.
class PayloadsTest : public SpirvReaderTest
{
  protected:
	// Starts at operand 1 because operand 0 is the called function. A call with too few operands
	// gives a shorter list, which then fails the comparison.
	static std::vector<uint32_t> Arguments(const BILInstruction *call, uint32_t count)
	{
		std::vector<uint32_t> words;
		for (uint32_t i = 1; i <= count && i < call->operandCount; i++)
		{
			const BILNode *node = call->OperandNode(i);
			// An operand that is not an integer constant becomes 0xDEAD, a value that no test
			// expects, so it shows up as a mismatch instead of being read through a wrong cast.
			words.push_back(node->kind == BILKindIntConstant
			                    ? static_cast<uint32_t>(static_cast<const BILIntConstant *>(node)->bits)
			                    : 0xDEADu);
		}
		return words;
	}
};

// The shader returns from two places, one of them inside the branch, so a write placed just at the
// end of the function would miss the early return.
TEST_F(PayloadsTest, AnIncomingPayloadIsReadAtTheEntryAndWrittenBackAtEveryReturn)
{
	ASSERT_TRUE(Read(Glsl("rchit",
	                      "#version 460\n#extension GL_EXT_ray_tracing : require\n"
	                      "layout(location = 0) rayPayloadInEXT vec4 payload;\n"
	                      "hitAttributeEXT vec2 attribs;\n"
	                      "void main() { if (attribs.x > 0.5) { payload = vec4(1.0); return; }"
	                      " payload = vec4(attribs, 0.0, 1.0); }\n",
	                      "--target-env spirv1.4")));
	EXPECT_TRUE(rewritePayloads(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	// The vec4 packs into four words, hence the 16 in the name.
	std::vector<BILInstruction *> reads = CallsOf("ZUL::ReadUserData16");
	ASSERT_EQ(reads.size(), 1u);
	EXPECT_EQ(Arguments(reads[0], 3), (std::vector<uint32_t>{0, 0, 0}));
	// The read stands in the first block, ahead of the branch, so both paths work on the same
	// copy.
	EXPECT_EQ(reads[0]->block, m.entryPoints[0]->blocks[0]);
	// Pure tells later passes that the call has no side effects, so a read whose result is not
	// used may be dropped.
	EXPECT_EQ(static_cast<BILFunction *>(reads[0]->OperandNode(0))->control, static_cast<uint32_t>(BILFunctionPure));
	std::vector<BILInstruction *> writes = CallsOf("ZUL::WriteUserData");
	ASSERT_EQ(writes.size(), 2u) << "one before each return";
	for (BILInstruction *write : writes)
	{
		EXPECT_EQ(Arguments(write, 3), (std::vector<uint32_t>{0, 0, 0}));
		EXPECT_EQ(write->next->opcode, BILOpReturn);
		// The payload goes out as an array, not as the vec4 the shader declares.
		EXPECT_EQ(write->OperandNode(4)->GetType()->kind, BILKindArrayType);
	}
}

// One shader text is compiled for two stages. A trace from ray generation reads its payload back
// under number 0, and a trace from closest hit under number 1.
TEST_F(PayloadsTest, ATracedPayloadTravelsInATemporaryAndIsReadBackUnderItsNumber)
{
	const char *text = "#version 460\n#extension GL_EXT_ray_tracing : require\n"
					   "layout(set = 0, binding = 0) uniform accelerationStructureEXT tlas;\n"
					   "layout(location = 0) rayPayloadEXT float distance;\n"
					   "layout(set = 0, binding = 1) buffer B { float d; } b;\n"
					   "void main() { distance = 1.0;"
					   " traceRayEXT(tlas, 0, 0xff, 0, 0, 0, vec3(0), 0.0, vec3(0, 0, 1), 1.0, 0);"
					   " b.d = distance; }\n";
	const struct
	{
		const char *stage;
		uint32_t number;
	} stages[] = {{"rgen", 0}, {"rchit", 1}};
	for (const auto &row : stages)
	{
		SCOPED_TRACE(row.stage);
		BILModule fresh;
		fresh.client = &client;
		std::vector<uint32_t> words = Glsl(row.stage, text, "--target-env spirv1.4");
		ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
		// Has to run before rewritePayloads, as it does in the pass list, because the number it
		// gives the ray becomes the first argument of the read.
		numberRays(&fresh);
		EXPECT_TRUE(rewritePayloads(&fresh));
		ASSERT_FALSE(fresh.HasErrors()) << fresh.errors[0];
		const std::vector<BILInstruction *> &traces = fresh.InstructionsWithOpcode(BILOpTraceRayKHR);
		ASSERT_EQ(traces.size(), 1u);
		// The payload is the last operand of OpTraceRayKHR, number 10 when counted from the
		// acceleration structure at 0.
		const BILNode *temporary = traces[0]->OperandNode(10);
		ASSERT_EQ(temporary->kind, BILKindVariable);
		EXPECT_EQ(temporary->name, "payloadTemp");
		EXPECT_EQ(static_cast<const BILVariable *>(temporary)->storageClass, static_cast<uint32_t>(BILStorageFunction));
		// The three steps must be neighbours: store into the temporary, trace, read back.
		EXPECT_EQ(traces[0]->prev->opcode, BILOpStore);
		EXPECT_EQ(traces[0]->prev->OperandNode(0), temporary);
		const BILInstruction *read = traces[0]->next;
		ASSERT_EQ(read->opcode, BILOpFunctionCall);
		EXPECT_EQ(read->OperandNode(0)->name, "ZUL::ReadUserData4");
		EXPECT_EQ(Arguments(read, 3), (std::vector<uint32_t>{row.number, 0, 0}));
	}
}

/* A callable shader's incoming data of a struct type; Int8 and Int16
 * members pack without rounding, a relaxed float as a half, a double on a
 * word boundary. */
std::string CallableWith(const std::string &types, const std::string &memberDecorations)
{
	// The types text has to define %S, which the pointer type after it names; the scalar types are
	// declared ahead of it. Loading the data and storing it back unchanged is all main does, and
	// it gives the variable the uses that make the pass pack it.
	return "OpCapability RayTracingKHR\nOpCapability Int8\nOpCapability Int16\nOpCapability Float64\n"
	       "OpExtension \"SPV_KHR_ray_tracing\"\nOpMemoryModel Logical GLSL450\n"
	       "OpEntryPoint CallableKHR %main \"main\" %data\nOpName %data \"data\"\n" +
	       memberDecorations +
	       "%void = OpTypeVoid\n%fnvoid = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
	       "%double = OpTypeFloat 64\n%uchar = OpTypeInt 8 0\n%ushort = OpTypeInt 16 0\n" +
	       types +
	       "%pdata = OpTypePointer IncomingCallableDataKHR %S\n%data = OpVariable %pdata IncomingCallableDataKHR\n"
	       "%main = OpFunction %void None %fnvoid\n%entry = OpLabel\n%v = OpLoad %S %data\nOpStore %data %v\n"
	       "OpReturn\nOpFunctionEnd\n";
}

// The name of the read call carries the packed size. A relaxed float takes bytes 0 and 1 and the
// full float starts at 4, which makes 8. A byte and a short fit into one word, which makes 4. A
// double after a byte starts at 4, not at 8, which makes 12.
TEST_F(PayloadsTest, PackedSizesFollowTheLayout)
{
	const struct
	{
		const char *name;
		std::string module;
		const char *read;
	} cases[] = {
		{"a relaxed member takes two bytes, the next float starts a word",
	     CallableWith("%S = OpTypeStruct %float %float\n", "OpMemberDecorate %S 0 RelaxedPrecision\n"),
	     "ZUL::ReadUserData8"},
		{"small integers share a word", CallableWith("%S = OpTypeStruct %uchar %ushort\n", ""), "ZUL::ReadUserData4"},
		{"a double after a byte starts the second word", CallableWith("%S = OpTypeStruct %uchar %double\n", ""),
	     "ZUL::ReadUserData12"},
	};
	for (const auto &row : cases)
	{
		SCOPED_TRACE(row.name);
		BILModule fresh;
		fresh.client = &client;
		std::vector<uint32_t> words = Assembly(row.module, false);
		ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
		EXPECT_TRUE(rewritePayloads(&fresh));
		ASSERT_FALSE(fresh.HasErrors()) << fresh.errors[0];
		size_t reads = 0;
		for (BILInstruction *call : fresh.InstructionsWithOpcode(BILOpFunctionCall))
		{
			// Counts by name, because the write is a function call as well and must not be taken
			// for the read.
			reads += call->OperandNode(0)->name == row.read ? 1 : 0;
		}
		EXPECT_EQ(reads, 1u);
	}
}

// With no use and no trace there is nothing to carry, so the return gets no write either.
TEST_F(PayloadsTest, AnUnusedPayloadWithoutTracesIsLeftAlone)
{
	ASSERT_TRUE(Read(Glsl("rmiss",
	                      "#version 460\n#extension GL_EXT_ray_tracing : require\n"
	                      "layout(location = 0) rayPayloadEXT vec4 unused;\nvoid main() { }\n",
	                      "--target-env spirv1.4")));
	EXPECT_FALSE(rewritePayloads(&m));
	EXPECT_TRUE(CallsOf("ZUL::WriteUserData").empty());
}

} // namespace
