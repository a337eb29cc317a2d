/*
 * Pass addZSliceFor2DViewOf3D on compute shaders writing storage images
 * that the client binds as 2D views of 3D images.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_zslice.h"

namespace
{

// Each binding is one case for the pass: a single view target, a plain 2D image, an array indexed
// by a runtime value, an arrayed image and a sampled one. The order of the two 2D writes matters,
// because the first test compares their slice sources in that order.
const char *s_images = "#version 450\nlayout(local_size_x = 4) in;\n"
					   "layout(set = 1, binding = 3, rgba8) uniform writeonly image2D volume;\n"
					   "layout(set = 1, binding = 4, rgba8) uniform writeonly image2D plain;\n"
					   "layout(set = 1, binding = 5, r32ui) uniform uimage2D several[4];\n"
					   "layout(set = 1, binding = 6, rgba8) uniform writeonly image2DArray layered;\n"
					   "layout(set = 1, binding = 7) uniform sampler2D sampled;\n"
					   "void main() { int k = int(gl_LocalInvocationID.x);\n"
					   " imageStore(volume, ivec2(1, 2), textureLod(sampled, vec2(0.5), 0.0));\n"
					   " imageStore(plain, ivec2(3, 4), vec4(1.0));\n"
					   " imageAtomicAdd(several[k], ivec2(5, 6), 1u);\n"
					   " imageStore(layered, ivec3(0), vec4(0.0)); }\n";

class ZSliceTest : public SpirvReaderTest
{
  protected:
	// Gives null for null and for nodes that are not instructions, such as constants and
	// variables, so a caller can step through operands and test only the end result.
	static const BILInstruction *Op(const BILNode *node)
	{
		return node != nullptr && node->kind == BILKindInstruction ? static_cast<const BILInstruction *>(node)
		                                                           : nullptr;
	}
	/* The variable the slice component of an extended coordinate was read
	 * from, through the conversion to the coordinate's type. */
	static const BILNode *SliceSource(const BILInstruction *access)
	{
		// Operand 1 is the coordinate of both OpImageWrite and OpImageTexelPointer, so one helper
		// serves stores and atomics.
		const BILInstruction *coordinate = Op(access->OperandNode(1));
		EXPECT_TRUE(coordinate != nullptr && coordinate->opcode == BILOpCompositeConstruct);
		// A failed EXPECT does not leave the function, so the null case has to be handled again
		// before the coordinate is read.
		if (coordinate == nullptr || coordinate->opcode != BILOpCompositeConstruct)
		{
			return nullptr;
		}
		EXPECT_EQ(coordinate->resultType->ElementCount(), 3u);
		// The ivec2 goes into the construct whole, as operand 0, which makes the slice operand 1
		// and not operand 2.
		const BILInstruction *slice = Op(coordinate->OperandNode(1));
		if (slice != nullptr && slice->opcode == BILOpBitcast)
		{
			slice = Op(slice->OperandNode(0));
		}
		EXPECT_TRUE(slice != nullptr && slice->opcode == BILOpLoad);
		// For a single image this is the companion variable itself; for an image array it is the
		// access chain into the companion.
		return slice != nullptr ? slice->OperandNode(0) : nullptr;
	}
	/* The values stored into the companion at the entry, in order: the
	 * slice word each call reads, or -1 for the constant 0. */
	std::vector<int64_t> StoredSlices(const BILVariable *companion) const
	{
		std::vector<int64_t> slices;
		for (BILInstruction *store : m.InstructionsWithOpcode(BILOpStore))
		{
			const BILNode *place = store->OperandNode(0);
			const BILInstruction *chain = Op(place);
			// A scalar companion is stored to directly and an array companion through a chain
			// based on it; stores to other places are skipped.
			if (place != companion && (chain == nullptr || chain->OperandNode(0) != companion))
			{
				continue;
			}
			const BILInstruction *call = Op(store->OperandNode(1));
			if (call == nullptr)
			{
				// A constant other than 0 becomes -2, which no expected list contains, so it shows
				// up as a mismatch.
				slices.push_back(static_cast<const BILIntConstant *>(store->OperandNode(1))->bits == 0 ? -1 : -2);
				continue;
			}
			EXPECT_EQ(static_cast<const BILFunction *>(call->OperandNode(0))->name, "ZUL::ConstBufferLoad");
			EXPECT_EQ(static_cast<const BILIntConstant *>(call->OperandNode(1))->bits, 32u) << "set 1 + 31";
			slices.push_back(static_cast<int64_t>(static_cast<const BILIntConstant *>(call->OperandNode(2))->bits));
		}
		return slices;
	}
};

} // namespace

TEST_F(ZSliceTest, ViewsOfThreeDImagesAddTheirSliceToTheirCoordinates)
{
	// The pairs are set and binding: volume and several are views, while plain at binding 4 is
	// left out on purpose.
	client.views = {{1, 3}, {1, 5}};
	ReadGlsl("comp", s_images);
	EXPECT_FALSE(addZSliceFor2DViewOf3D(&m)) << "mode 0 leaves the module alone";
	EXPECT_EQ(Var("volumezSlice"), nullptr);

	// The same module goes through the pass again, which works because the first call added
	// nothing to it.
	client.zSliceMode = 1;
	EXPECT_TRUE(addZSliceFor2DViewOf3D(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	BILVariable *volume = Var("volumezSlice");
	BILVariable *plain = Var("plainzSlice");
	BILVariable *several = Var("severalzSlice");
	ASSERT_NE(volume, nullptr);
	ASSERT_NE(plain, nullptr);
	ASSERT_NE(several, nullptr);
	EXPECT_EQ(volume->storageClass, static_cast<uint32_t>(BILStoragePrivate));
	EXPECT_EQ(volume->PointeeType()->kind, BILKindIntType);
	EXPECT_EQ(several->PointeeType()->kind, BILKindArrayType);
	EXPECT_EQ(Var("layeredzSlice"), nullptr) << "arrayed images have their own layer";
	EXPECT_EQ(Var("sampledzSlice"), nullptr) << "sampled images are never views";

	// The word is 40 + 8 * binding, so binding 3 gives 64. For the array at binding 5 the base is
	// 80, and its four elements take the consecutive words 80 to 83.
	EXPECT_EQ(StoredSlices(volume), (std::vector<int64_t>{40 + 8 * 3}));
	EXPECT_EQ(StoredSlices(plain), (std::vector<int64_t>{-1})) << "not a view: slice 0";
	EXPECT_EQ(StoredSlices(several), (std::vector<int64_t>{80, 81, 82, 83}));

	const std::vector<BILInstruction *> &writes = m.InstructionsWithOpcode(BILOpImageWrite);
	// The atomic add is not an image write, so only volume, plain and layered count here.
	ASSERT_EQ(writes.size(), 3u);
	std::vector<const BILNode *> sources;
	for (const BILInstruction *write : writes)
	{
		const BILNode *image = write->OperandNode(0);
		const BILInstruction *load = Op(image);
		const BILNode *variable = load != nullptr ? load->OperandNode(0) : nullptr;
		if (variable != nullptr && variable->name == "layered")
		{
			// Op gives null for a constant, so a null here means no construct was put in front of
			// the coordinate.
			EXPECT_EQ(Op(write->OperandNode(1)), nullptr) << "its own constant ivec3, unchanged";
			continue;
		}
		sources.push_back(SliceSource(write));
	}
	EXPECT_EQ(sources, (std::vector<const BILNode *>{volume, plain}));

	/* The atomic's texel pointer reads the element of the companion array
	 * that its own chain selects. */
	const std::vector<BILInstruction *> &pointers = m.InstructionsWithOpcode(BILOpImageTexelPointer);
	ASSERT_EQ(pointers.size(), 1u);
	const BILInstruction *chain = Op(SliceSource(pointers[0]));
	ASSERT_NE(chain, nullptr);
	EXPECT_EQ(chain->opcode, BILOpInBoundsAccessChain);
	EXPECT_EQ(chain->OperandNode(0), several);
	// Both chains must use the very same index node, the one made from k, so the slice belongs to
	// the image element that is accessed.
	EXPECT_EQ(chain->OperandNode(1), Op(pointers[0]->OperandNode(0))->OperandNode(1));
}

TEST_F(ZSliceTest, TheModeThePassDoesNotHandleIsRefused)
{
	client.zSliceMode = 2;
	ReadGlsl("comp", s_images);
	// False is also the answer for mode 0, so the recorded error is what tells a refusal from a
	// pass with nothing to do.
	EXPECT_FALSE(addZSliceFor2DViewOf3D(&m));
	ASSERT_EQ(m.errors.size(), 1u);
	EXPECT_NE(m.errors[0].find("z-slice mode 2"), std::string::npos) << m.errors[0];
}
