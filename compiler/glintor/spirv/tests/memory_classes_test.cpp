/*
 * Passes changeSSBOStorageClass, rewriteXfbOffsets and
 * rewriteAliasedWorkgroupStorage on shaders compiled at test time.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_memory_classes.h"

namespace
{

// Runs passes that change where or how shader memory is declared, and follows the effect from a
// variable to its users. Retyping a variable is not enough: the access chains built on it carry
// types of their own, so the tests walk the operand uses and check those as well. ClassOf and
// ChainClasses gather the storage classes for this, and the remaining tests compare types,
// decorations and casts directly.
class MemoryClassesTest : public SpirvReaderTest
{
  protected:
	// The cast is unchecked, so the argument has to be a pointer type.
	static uint32_t ClassOf(const BILType *pointer)
	{
		return static_cast<const BILPointerType *>(pointer)->storageClass;
	}
	/* The storage classes of the chains on the variable, to any depth. */
	static std::vector<uint32_t> ChainClasses(const BILNode *base)
	{
		std::vector<uint32_t> classes;
		for (BILUse *use : base->OperandUses())
		{
			const BILInstruction *user = static_cast<const BILInstruction *>(use->owner);
			if (user->opcode == BILOpAccessChain || user->opcode == BILOpInBoundsAccessChain)
			{
				classes.push_back(ClassOf(user->resultType));
				// A chain may itself be the base of further chains, so the walk goes on from its
				// result.
				std::vector<uint32_t> inner = ChainClasses(user);
				classes.insert(classes.end(), inner.begin(), inner.end());
			}
		}
		return classes;
	}
};

TEST_F(MemoryClassesTest, BufferBlocksMoveToStorageBufferAndUniformBlocksStay)
{
	/* glslang's default target declares buffers as Uniform BufferBlock. */
	ASSERT_TRUE(Read(Glsl("comp",
	                      "#version 450\nlayout(local_size_x = 8) in;\n"
	                      "layout(set = 0, binding = 0) buffer B { vec4 v[]; } b;\n"
	                      "layout(set = 0, binding = 1) uniform U { vec4 k; } u;\n"
	                      "void main() { b.v[gl_LocalInvocationIndex].y = u.k.x; }\n",
	                      "--target-env vulkan1.0")));
	ASSERT_EQ(Var("b")->storageClass, static_cast<uint32_t>(BILStorageUniform));
	EXPECT_TRUE(changeSSBOStorageClass(&m));
	EXPECT_EQ(Var("b")->storageClass, static_cast<uint32_t>(BILStorageStorageBuffer));
	// The storage class is held twice, on the variable and in its pointer type, and both have to
	// move together.
	EXPECT_EQ(ClassOf(Var("b")->type), static_cast<uint32_t>(BILStorageStorageBuffer));
	std::vector<uint32_t> chains = ChainClasses(Var("b"));
	// Without this the loop below would pass on an empty list.
	ASSERT_FALSE(chains.empty());
	for (uint32_t storageClass : chains)
	{
		EXPECT_EQ(storageClass, static_cast<uint32_t>(BILStorageStorageBuffer));
	}
	EXPECT_EQ(Var("u")->storageClass, static_cast<uint32_t>(BILStorageUniform));
	for (uint32_t storageClass : ChainClasses(Var("u")))
	{
		EXPECT_EQ(storageClass, static_cast<uint32_t>(BILStorageUniform));
	}
	EXPECT_FALSE(changeSSBOStorageClass(&m)) << "nothing is left to move";
}

TEST_F(MemoryClassesTest, TransformFeedbackOffsetsTakeTheFrontEndsDecoration)
{
	const char *text =
		"#version 450\nlayout(location = 0) in vec4 p;\n"
		"layout(location = 0, xfb_buffer = 0, xfb_stride = 32) out Block { layout(xfb_offset = 16) vec4 a;"
		" layout(xfb_offset = 0) float b; } blk;\n"
		"layout(location = 3, xfb_buffer = 1, xfb_offset = 4) out float alone;\n"
		"layout(location = 4) out vec4 plain;\n"
		"void main() { blk.a = p; blk.b = p.x; alone = p.y; plain = p; gl_Position = p; }\n";
	ReadGlsl("vert", text);
	// Remembered before the pass runs, to show by identity that an output without feedback offsets
	// keeps its type.
	BILType *plainType = Var("plain")->type;
	EXPECT_TRUE(rewriteXfbOffsets(&m));
	const BILStructType *block = static_cast<const BILStructType *>(Pointee("blk"));
	ASSERT_EQ(block->kind, BILKindStructType);
	uint32_t offsets[2] = {};
	for (uint32_t i = 0; i < 2; i++)
	{
		EXPECT_FALSE(block->memberDecorations[i].Find(BILDecorationOffset));
		// The return value matters for b: its expected offset 0 is also the initial value of the
		// array, so the comparison below could not tell a missing decoration.
		EXPECT_TRUE(block->memberDecorations[i].FindLiteral(BILDecorationOwnXfbOffset, &offsets[i]));
	}
	EXPECT_EQ(offsets[0], 16u);
	EXPECT_EQ(offsets[1], 0u);
	for (BILUse *use : Var("blk")->OperandUses())
	{
		const BILInstruction *chain = static_cast<const BILInstruction *>(use->owner);
		if (chain->opcode == BILOpAccessChain)
		{
			// The block has a new struct type, so the chains must point to member types found by
			// walking that one.
			EXPECT_EQ(chain->resultType->SubType(0),
			          BILType::GetIndexedType(chain->operands.get(), chain->operandCount));
		}
	}
	uint32_t offset = 0;
	EXPECT_TRUE(Var("alone")->decorations.FindLiteral(BILDecorationOwnXfbOffset, &offset));
	EXPECT_EQ(offset, 4u);
	EXPECT_FALSE(Var("alone")->decorations.Find(BILDecorationOffset));
	EXPECT_EQ(Var("plain")->type, plainType);
}

TEST_F(MemoryClassesTest, WithoutXfbOffsetsStayOffsets)
{
	ReadGlsl("vert", "#version 450\nlayout(location = 0) in vec4 p;\n"
	                 "layout(location = 0) out Block { vec4 a; } blk;\n"
	                 "void main() { blk.a = p; gl_Position = p; }\n");
	// Being an output block is not enough; with no transform feedback layout in the shader the
	// pass reports no change.
	EXPECT_FALSE(rewriteXfbOffsets(&m));
}

TEST_F(MemoryClassesTest, AliasedWorkgroupBlocksShareTheLargest)
{
	// Shared blocks with an explicit layout need SPIR-V 1.4 or later, hence the newer target
	// environment.
	std::vector<uint32_t> words = Glsl("comp",
	                                   "#version 450\n#extension GL_EXT_shared_memory_block : enable\n"
	                                   "layout(local_size_x = 8) in;\n"
	                                   "shared Small { vec4 s[4]; } small;\n"
	                                   "shared Large { vec4 l[8]; } large;\n"
	                                   "shared Same { vec4 t[8]; } same;\n"
	                                   "void main() { small.s[1] = vec4(1.0); large.l[2] = small.s[3];"
	                                   " same.t[0] = large.l[1] + small.s[0]; }\n",
	                                   "--target-env vulkan1.2");
	ASSERT_TRUE(Read(words));
	BILVariable *small = Var("small");
	BILVariable *large = Var("large");
	BILVariable *same = Var("same");
	ASSERT_TRUE(small != nullptr && large != nullptr && same != nullptr);
	// Small takes 4 * 16 = 64 bytes, Large and Same take 128 each. Large is declared ahead of Same
	// and becomes the one that stays.
	EXPECT_TRUE(rewriteAliasedWorkgroupStorage(&m));
	EXPECT_EQ(small->excluded, 1);
	EXPECT_EQ(same->excluded, 1) << "of two equal sizes the first is kept";
	EXPECT_EQ(large->excluded, 0);
	// An excluded variable must have no users left, as its accesses now go through large.
	EXPECT_FALSE(small->HasOperandUse());
	EXPECT_FALSE(same->HasOperandUse());
	size_t casts = 0;
	for (BILUse *use : large->OperandUses())
	{
		const BILInstruction *user = static_cast<const BILInstruction *>(use->owner);
		// The accesses written against large itself use it directly and are skipped here.
		if (user->opcode == BILOpBitcast)
		{
			casts++;
			const BILInstruction *next = user->next;
			ASSERT_NE(next, nullptr);
			EXPECT_EQ(next->OperandNode(0), user) << "each cast sits right before its one user";
			EXPECT_EQ(user->resultType->kind, BILKindPointerType);
			// The chain after the cast still indexes the block it was written for, so the cast has
			// to yield a different pointer type from large's own.
			EXPECT_NE(user->resultType, large->type);
		}
	}
	// s[1], s[3] and s[0] on small and t[0] on same give 3 + 1 casts.
	EXPECT_EQ(casts, 4u) << "three uses of small, one of same";
}

} // namespace
