/*
 * Pass rewriteUniformAndWorkgroupBools on shaders compiled at test time,
 * then the translation of what it leaves.
 */
#include "spirv/passes/bil_memory_bools.h"
#include "translator_fixture.h"

namespace
{

class MemoryBoolsTest : public SpirvTranslateTest
{
  protected:
	static bool HoldsBool(const BILType *type)
	{
		if (type->kind == BILKindBoolType)
		{
			return true;
		}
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
					if (pointer->storageClass != BILStorageFunction && pointer->storageClass != BILStorageInput)
					{
						EXPECT_FALSE(HoldsBool(i->resultType));
					}
				}
				if (i->opcode == BILOpStore)
				{
					EXPECT_EQ(i->OperandNode(1)->GetType(), i->OperandNode(0)->GetType()->SubType(0));
				}
			}
		}
	}
	BILStructType *block = static_cast<BILStructType *>(Var("buf")->PointeeType());
	EXPECT_EQ(block->memberNames[0], "b");
	uint32_t offset = 0;
	EXPECT_TRUE(block->memberDecorations[2].FindLiteral(BILDecorationOffset, &offset));
	EXPECT_EQ(offset, 16u) << "member layout stays";
	EXPECT_FALSE(rewriteUniformAndWorkgroupBools(&m));
}

TEST_F(MemoryBoolsTest, RoadSpirvBoolsInMemoryTranslate)
{
	prepare = [](BILModule *module) { rewriteUniformAndWorkgroupBools(module); };
	EXPECT_TRUE(Translate(Glsl("comp", s_bools))) << error;
}

} // namespace
