/*
 * Type sizes, alignments, offsets and strides: scalar layout unless a
 * decoration says otherwise.
 */
#include "reader_fixture.h"

namespace
{

class SpirvLayoutTest : public SpirvReaderTest
{
  protected:
	BILType *Struct(const std::vector<BILType *> &members, std::vector<BILDecorationMap> memberDecorations = {},
	                const BILDecorationMap &decorations = BILDecorationMap())
	{
		// Cases may give decorations for the leading members only; the rest are padded with empty
		// maps. One map for three members becomes one map and two empty ones.
		memberDecorations.resize(members.size());
		return m.CreateStructType(members, std::vector<std::string>(members.size()), memberDecorations, decorations);
	}
	BILType *Array(BILType *element, uint32_t length, const BILDecorationMap &decorations = BILDecorationMap())
	{
		// Length 0 stands for a runtime array, which is built with a null length node.
		return m.CreateArrayType(length != 0 ? m.GetUint32Constant(length) : nullptr, element, decorations);
	}
	std::vector<uint32_t> Offsets(const BILType *type)
	{
		std::vector<uint32_t> offsets;
		for (uint32_t i = 0; i < type->SubTypeCount(); i++)
		{
			offsets.push_back(type->MemberOffset(i));
		}
		return offsets;
	}
};

TEST_F(SpirvLayoutTest, StructsUseScalarLayoutUnlessDecorated)
{
	// An entry point makes the module a shader. Without one a vec3 would take 16 bytes and the
	// offsets below would not hold.
	Stage(BILModelVertex);
	BILType *f = Float();
	BILType *vec3 = Vec(3, f);
	struct Case
	{
		const char *what;
		BILType *type;
		std::vector<uint32_t> offsets;
		uint32_t size;
		uint32_t alignment;
	};
	// In the first row the vec3 needs only its component's alignment of 4, so it starts at 4 and
	// ends at 16, and the last float ends at 20. The half before a double ends at 2: normally the
	// double is moved up to 8, but CPacked leaves it at 2, for a size of 10 and an alignment of 1.
	const Case cases[] = {
		{"float, vec3, float", Struct({f, vec3, f}), {0, 4, 16}, 20, 4},
		{"bool, bool", Struct({Bool(), Bool()}), {0, 4}, 8, 4},
		{"half, double", Struct({Float(16), Float(64)}), {0, 8}, 16, 8},
		{"CPacked half, double", Struct({Float(16), Float(64)}, {}, With(BILDecorationCPacked)), {0, 2}, 10, 1},
		{"explicit offsets",
	     Struct({f, f}, {With(BILDecorationOffset, {0}), With(BILDecorationOffset, {8})}),
	     {0, 8},
	     12,
	     4},
		/* An earlier member's explicit Offset moves the members after it. */
		{"offset on an earlier member", Struct({f, f, vec3}, {With(BILDecorationOffset, {16})}), {16, 20, 24}, 36, 4},
		{"empty", Struct({}), {}, 0, 1},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		EXPECT_EQ(Offsets(c.type), c.offsets);
		EXPECT_EQ(c.type->ByteSize(), c.size);
		EXPECT_EQ(c.type->Alignment(), c.alignment);
	}
}

TEST_F(SpirvLayoutTest, ModuleDependentSizes)
{
	BILType *vec3 = Vec(3, Float());
	BILType *buffer = Ptr(Float(), BILStorageStorageBuffer);
	/* Without an entry point the module is a kernel: vec3 takes four. */
	EXPECT_EQ(vec3->ByteSize(), 16u);
	EXPECT_EQ(buffer->ByteSize(), 8u);
	// The same type objects are asked again after the stage is set. Sizes follow the module's
	// present state, so a size read before the entry point exists must not be kept.
	Stage(BILModelVertex);
	EXPECT_EQ(vec3->ByteSize(), 12u);
	EXPECT_EQ(buffer->ByteSize(), 8u);
	EXPECT_EQ(Ptr(Float(), BILStorageUniform)->ByteSize(), 8u);
	// Turning on range checks in the client widens an existing storage buffer pointer from 8 to 20
	// bytes, and its alignment with it.
	client.rangeChecks = 1;
	EXPECT_EQ(buffer->ByteSize(), 20u);
	EXPECT_EQ(buffer->Alignment(), 20u);
}

TEST_F(SpirvLayoutTest, StridesOfArraysAndMatrices)
{
	Stage(BILModelFragment);
	BILType *f = Float();
	// The last element counts with its full stride: 4 * 32 = 128.
	EXPECT_EQ(Array(Vec(3, f), 4, With(BILDecorationArrayStride, {32}))->ByteSize(), 128u);
	EXPECT_EQ(Array(Vec(3, f), 4)->ArrayStride(), 12u);
	EXPECT_EQ(Array(f, 0)->ByteSize(), 0u);
	BILType *mat4x3 = m.GetMatrixType(4, Vec(3, f));
	EXPECT_EQ(mat4x3->ArrayStride(), 12u);
	EXPECT_EQ(mat4x3->ByteSize(), 48u);
	BILType *rowMajor = m.GetMatrixType(4, Vec(3, f), With(BILDecorationRowMajor));
	EXPECT_TRUE(rowMajor->IsRowMajor());
	// Row-major turns the stride into the distance between rows: four floats make 16, and three
	// rows make 48. The column-major form reaches the same 48 as four columns of 12.
	EXPECT_EQ(rowMajor->ArrayStride(), 16u);
	EXPECT_EQ(rowMajor->ByteSize(), 48u);
	// The decoration overrides the tight column size of 12: 3 * 16 = 48, not 36.
	EXPECT_EQ(m.GetMatrixType(3, Vec(3, f), With(BILDecorationMatrixStride, {16}))->ByteSize(), 48u);
	EXPECT_EQ(Vec(4, Float(16))->ArrayStride(), 2u);
}

TEST_F(SpirvLayoutTest, UsedSizeEndsAtTheLastByteOfData)
{
	Stage(BILModelFragment);
	BILType *f = Float();
	BILType *vec3 = Vec(3, f);
	BILType *sized = Array(vec3, 2, With(BILDecorationArrayStride, {16}));
	BILType *runtime = Array(vec3, 0, With(BILDecorationArrayStride, {16}));
	std::vector<BILDecorationMap> at16 = {BILDecorationMap(), With(BILDecorationOffset, {16})};
	/* The last element's offset plus its used size: 16 + 16 + 12. */
	EXPECT_EQ(Struct({f, sized}, at16)->UsedSize(), 44u);
	/* A trailing runtime array ends the fixed part at its own offset, not
	 * below it (16 + 0 - 16 + 12 would be 12). */
	EXPECT_EQ(Struct({f, runtime}, at16)->UsedSize(), 16u);
	EXPECT_EQ(Struct({vec3, f})->UsedSize(), 16u);
}

TEST_F(SpirvLayoutTest, ArrayLengthsLocationsAndPacking)
{
	Stage(BILModelVertex);
	BILType *f = Float();
	// The odd starting value shows that the call writes the length even for a type that is no
	// array.
	int32_t length = 99;
	EXPECT_EQ(Array(Array(f, 2), 3)->TotalArrayLength(&length), f);
	// Nested lengths multiply, 3 * 2 = 6, and the innermost element comes back. A runtime array
	// yields -1 and a plain type 0, so callers have to tell the three apart.
	EXPECT_EQ(length, 6);
	EXPECT_EQ(Array(Array(f, 2), 0)->TotalArrayLength(&length), f);
	EXPECT_EQ(length, -1);
	EXPECT_EQ(f->TotalArrayLength(&length), f);
	EXPECT_EQ(length, 0);
	/* lengths whose product passes 32 bits stop at the largest one */
	EXPECT_EQ(Array(Array(Array(f, 434866), 434866), 3)->TotalArrayLength(&length), f);
	// Wrapped to 32 bits the product would be 389630796, a positive number that looks like a real
	// length.
	EXPECT_EQ(length, INT32_MAX);

	BILType *dvec3 = Vec(3, Float(64));
	// A column of three doubles is 24 bytes and needs two Locations, so three columns need six.
	EXPECT_EQ(m.GetMatrixType(3, dvec3)->LocationCount(), 6u);
	EXPECT_EQ(dvec3->LocationCount(), 2u);
	EXPECT_EQ(Vec(4, f)->LocationCount(), 1u);
	EXPECT_EQ(Float(64)->LocationCount(), 1u);
	EXPECT_EQ(Struct({Vec(4, f), Array(f, 3)})->LocationCount(), 4u);

	BILType *relaxed = Struct({f, f, f}, {With(BILDecorationRelaxedPrecision), With(BILDecorationRelaxedPrecision)});
	// The two relaxed floats count two bytes each and the third its full four: 2 + 2 + 4 = 8.
	EXPECT_EQ(relaxed->AddPackedSize(false, 0), 8u);

	bool isArray = false;
	BILNode *arrayLength = nullptr;
	const BILType *structType = nullptr;
	BILType *block = Struct({f});
	EXPECT_TRUE(Array(block, 0)->AsStructOrArrayOfStruct(&isArray, &arrayLength, &structType));
	EXPECT_TRUE(isArray);
	// A null length goes together with isArray being true for a runtime array, so the length alone
	// does not tell whether there is an array.
	EXPECT_EQ(arrayLength, nullptr);
	EXPECT_EQ(structType, block);
	EXPECT_FALSE(f->AsStructOrArrayOfStruct(&isArray, &arrayLength, &structType));
}

TEST_F(SpirvLayoutTest, SmallScalarsWidenThroughComposites)
{
	BILType *small = Struct({Vec(2, Float(16)), Int(16, 0), Float()}, {With(BILDecorationOffset, {0})});
	BILType *wide = small->WidenSmallScalars();
	ASSERT_NE(wide, small);
	// Types are compared by pointer, which works because the module hands back the same object for
	// an equal type.
	EXPECT_EQ(wide->SubType(0), Vec(2, Float()));
	EXPECT_EQ(wide->SubType(1), Int(32, 0));
	EXPECT_EQ(wide->SubType(2), Float());
	EXPECT_TRUE(static_cast<BILStructType *>(wide)->memberDecorations[0].Find(BILDecorationOffset));
	BILType *plain = Vec(4, Float());
	// A type with nothing to widen comes back as itself, so a caller can detect a change by
	// comparing pointers.
	EXPECT_EQ(plain->WidenSmallScalars(), plain);
}

TEST_F(SpirvLayoutTest, BufferBlockFromGlslKeepsItsExplicitLayout)
{
	ReadGlsl("comp", R"(#version 450
#extension GL_EXT_shader_explicit_arithmetic_types : require
layout(local_size_x = 1) in;
struct Item { vec3 position; float16_t weight; };
layout(std430, set = 0, binding = 0) buffer Items
{
	layout(row_major) mat4 transform;
	double scale;
	Item items[];
} data;
void main() { data.items[0].weight = float16_t(data.scale); }
)");
	BILType *block = Pointee("data");
	ASSERT_NE(block, nullptr);
	ASSERT_EQ(block->kind, BILKindStructType);
	// The matrix takes 64 bytes and the double ends at 72; std430 aligns Item to 16, which moves
	// items to 80.
	EXPECT_EQ(Offsets(block), (std::vector<uint32_t>{0, 64, 80}));
	EXPECT_TRUE(static_cast<BILStructType *>(block)->memberDecorations[0].Find(BILDecorationRowMajor));
	BILType *items = block->SubType(2);
	// Item's data ends at 12 + 2 = 14, and its stride is rounded up to 16.
	EXPECT_EQ(items->ArrayStride(), 16u);
	EXPECT_EQ(Offsets(items->SubType(0)), (std::vector<uint32_t>{0, 12}));
	EXPECT_EQ(block->UsedSize(), 80u);
	// The alignment comes from the double, the largest scalar, and not from the 16 that std430
	// uses for the vec3.
	EXPECT_EQ(block->Alignment(), 8u);
}

} // namespace
