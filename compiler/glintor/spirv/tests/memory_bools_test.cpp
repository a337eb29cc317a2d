/*
 * Pass rewriteUniformAndWorkgroupBools on shaders compiled at test time,
 * then the translation of what it leaves.
 */
#include "spirv/passes/bil_memory_bools.h"
#include "translator_fixture.h"

namespace
{

// Verifies that bools kept in shared or buffer memory are stored as words, while values in flight
// remain bools. The pass changes the module in place; HoldsBool then searches the types of
// variables, loads and stores for leftovers. One shader serves both the inspection and the
// translation test, and a hand-written module probes the limit on converted elements.
class MemoryBoolsTest : public SpirvTranslateTest
{
  protected:
	static bool HoldsBool(const BILType *type)
	{
		if (type->kind == BILKindBoolType)
		{
			return true;
		}
		// A pointer does not contain what it points to, so the search stops here and does not
		// descend into the pointee.
		if (type->kind == BILKindPointerType)
		{
			return false;
		}
		for (uint32_t i = 0; i < type->SubTypeCount(); i++)
		{
			if (HoldsBool(type->SubType(i)))
			{
				return true;
			}
		}
		return false;
	}
};

// Covers access to one element, a whole array copied to a local, whole vectors in both directions,
// and a uniform block that is read only.
const char *const s_bools = R"(#version 450
layout(local_size_x = 4) in;
shared bool flags[4];
shared bvec2 pair;
layout(std430, set = 0, binding = 0) buffer B { bool b; bvec2 v; float f; } buf;
layout(std140, set = 0, binding = 1) uniform U { bool u; } uni;
void main() {
  uint i = floatBitsToUint(buf.f) & 3u;
  flags[i] = buf.b;
  bool all4[4] = flags;
  buf.v = pair;
  pair = bvec2(all4[1], uni.u);
  buf.f = flags[2] ? 1.0 : 0.0;
})";

TEST_F(MemoryBoolsTest, BoolsInSharedAndBufferMemoryAreHeldAsWords)
{
	ReadGlsl("comp", s_bools);
	EXPECT_TRUE(rewriteUniformAndWorkgroupBools(&m));
	EXPECT_TRUE(m.errors.empty()) << m.errors[0];
	for (const char *name : {"flags", "pair", "buf", "uni"})
	{
		ASSERT_NE(Var(name), nullptr) << name;
		EXPECT_FALSE(HoldsBool(Var(name)->PointeeType())) << name;
	}
	/* Every load and store through them moves words; the values stay bools. */
	for (BILFunction *function : m.functions)
	{
		for (BILBlock *block : function->blocks)
		{
			for (BILInstruction *i = block->firstInstruction; i != nullptr; i = i->next)
			{
				if (i->opcode == BILOpLoad && i->resultType != nullptr)
				{
					const BILPointerType *pointer = static_cast<const BILPointerType *>(i->OperandNode(0)->GetType());
					// Locals and inputs are left out because they may keep real bools, as the
					// local array all4 does.
					if (pointer->storageClass != BILStorageFunction && pointer->storageClass != BILStorageInput)
					{
						EXPECT_FALSE(HoldsBool(i->resultType));
					}
				}
				if (i->opcode == BILOpStore)
				{
					// Compares type nodes by identity, so a bool value stored through a pointer to
					// words would fail here. This holds for locals too.
					EXPECT_EQ(i->OperandNode(1)->GetType(), i->OperandNode(0)->GetType()->SubType(0));
				}
			}
		}
	}
	BILStructType *block = static_cast<BILStructType *>(Var("buf")->PointeeType());
	EXPECT_EQ(block->memberNames[0], "b");
	uint32_t offset = 0;
	EXPECT_TRUE(block->memberDecorations[2].FindLiteral(BILDecorationOffset, &offset));
	// b takes bytes 0 to 3, v is aligned to 8 and ends at 16, so f starts there.
	EXPECT_EQ(offset, 16u) << "member layout stays";
	EXPECT_FALSE(rewriteUniformAndWorkgroupBools(&m));
}

TEST_F(MemoryBoolsTest, RoadSpirvBoolsInMemoryTranslate)
{
	prepare = [](BILModule *module) { rewriteUniformAndWorkgroupBools(module); };
	EXPECT_TRUE(Translate(Glsl("comp", s_bools))) << error;
}

/* A whole value is converted element by element; values far larger than
 * any memory shared between invocations holds are refused instead of
 * being expanded into more instructions than memory has room for. The
 * load and the store take one conversion each. */
TEST_F(MemoryBoolsTest, WholeLoadsAndStoresOfTooManyBoolsAreRefused)
{
	const char *const text = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%uint = OpTypeInt 32 0
%n = OpConstant %uint LENGTH
%arr = OpTypeArray %bool %n
%pw = OpTypePointer Workgroup %arr
%shared = OpVariable %pw Workgroup
%copy = OpVariable %pw Workgroup
%main = OpFunction %void None %fn
%l = OpLabel
%v = OpLoad %arr %shared
OpStore %copy %v
OpReturn
OpFunctionEnd
)";
	const struct
	{
		const char *length;
		// The load and the store convert the array once each: 2 * 8192 = 16384 just reaches the
		// limit, 2 * 8193 = 16386 exceeds it.
		bool refused;
	} rows[] = {{"8192", false}, {"8193", true}};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.length);
		std::string module = text;
		module.replace(module.find("LENGTH"), 6, row.length);
		std::vector<uint32_t> words = Assembly(module);
		// A new module for each row keeps the errors of one length out of the next.
		std::unique_ptr<BILModule> read(new BILModule());
		read->client = &client;
		ASSERT_TRUE(BILReadStream(read.get(), words.data(), static_cast<uint32_t>(words.size())));
		// True is returned for the refused length as well, so a caller learns of the refusal from
		// the errors and not from this result.
		EXPECT_TRUE(rewriteUniformAndWorkgroupBools(read.get()));
		ASSERT_EQ(read->errors.size(), row.refused ? 1u : 0u);
		if (row.refused)
		{
			EXPECT_EQ(read->errors[0],
			          "rewriteUniformAndWorkgroupBools(): the loads and stores convert more than 16384 "
			          "elements holding bools");
		}
	}
}

} // namespace
