/*
 * Type and pointer sizes under the three data layouts, offsets, and the
 * flattening of constants.
 */
#include <llvm/AsmParser/Parser.h>

#include "passes/address_space_info.h"
#include "passes/compile_failure.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// The columns hold dwords, and the test picks one through a pointer to member, so a type is
// written once for the three layouts.
struct SizeCase
{
	const char *type;
	uint32_t vk;
	uint32_t bits32;
	uint32_t bits64;
};

// A three-float vector takes 3 dwords under the first layout and is padded to 4 under the others,
// so an array of two takes 6 or 8. In { i8, i32 } the i8 is padded to 4 bytes, giving 2 dwords.
const SizeCase g_sizeCases[] = {
	{"<3 x float>", 3, 4, 4},
	{"[2 x <3 x float>]", 6, 8, 8},
	{"<4 x half>", 4, 4, 4},
	{"<2 x double>", 4, 4, 4},
	{"i128", 4, 4, 4},
	{"i64", 2, 2, 2},
	{"i32 addrspace(1)*", 2, 1, 2},
	{"i32 addrspace(4)*", 2, 2, 2},
	{"i32 addrspace(5)*", 2, 2, 2},
	{"i32 addrspace(31)*", 1, 1, 1},
	{"i32 addrspace(32)*", 1, 1, 1},
	{"i32 addrspace(33)*", 5, 1, 2},
	{"[4 x float] addrspace(12)*", 4, 4, 4},
	{"%sampler_s2d*", 1, 1, 1},
	{"%opaque", 0, 0, 0},
	{"{ i8, i32 }", 2, 2, 2},
	{"i32 ()*", 1, 1, 1},
};

class AddressSpaceInfoTest : public IRTest
{
  protected:
	/* A module of the layout with one global of each case's type. */
	void Build(const char *layout)
	{
		std::string text =
			std::string("target datalayout = \"") + layout + "\"\n%sampler_s2d = type opaque\n%opaque = type opaque\n";
		for (size_t i = 0; i < std::size(g_sizeCases); ++i)
		{
			// The index in the name ties the global to its row. An external global needs no
			// initializer, so even the opaque type can be declared.
			text += "@g" + std::to_string(i) + " = external global " + g_sizeCases[i].type + "\n";
		}
		Parse(text.c_str());
		InitAddressSpaceInfo(info, *module);
	}

	llvm::Type *CaseType(size_t i) { return module->getGlobalVariable("g" + std::to_string(i))->getValueType(); }

	AddressSpaceInfo info;
};

TEST_F(AddressSpaceInfoTest, SizesUnderTheThreeLayouts)
{
	const struct
	{
		const char *layout;
		uint32_t SizeCase::*column;
		bool vec3IsDwordAligned;
	} layouts[] = {{QLU_DATA_LAYOUT_VK, &SizeCase::vk, true},
	               {QLU_DATA_LAYOUT_32, &SizeCase::bits32, false},
	               {QLU_DATA_LAYOUT_64, &SizeCase::bits64, false}};
	for (const auto &layout : layouts)
	{
		SCOPED_TRACE(layout.layout);
		Build(layout.layout);
		EXPECT_EQ(info.vec3IsDwordAligned, layout.vec3IsDwordAligned);
		for (size_t i = 0; i < std::size(g_sizeCases); ++i)
		{
			EXPECT_EQ(info.GetTypeSizeInDwords(CaseType(i)), g_sizeCases[i].*layout.column) << g_sizeCases[i].type;
		}
	}
	EXPECT_TRUE(GetCompileFailures(*module).empty());
}

TEST_F(AddressSpaceInfoTest, UnknownAddressSpaceFailsTheCompileWithoutEndingTheProcess)
{
	Build(QLU_DATA_LAYOUT_64);
	// Cleared after the build, so the list compared below holds just what the two queries add.
	ClearCompileFailures();
	llvm::Type *pointer = llvm::PointerType::get(llvm::Type::getInt32Ty(context), 7);
	// The query still returns on an unknown address space, with 1 dword as the fallback.
	EXPECT_EQ(info.GetTypeSizeInDwords(pointer), 1u);
	EXPECT_EQ(info.GetPointerSizeInDwords(40), 1u);
	ASSERT_TRUE(FlushCompileFailures(*module));
	// Equal messages are not merged: two failed queries give two entries.
	EXPECT_EQ(GetCompileFailures(*module),
	          std::vector<std::string>({"Unknown address space.", "Unknown address space."}));
	EXPECT_TRUE(HasCompileFailed(*module));
}

TEST_F(AddressSpaceInfoTest, OffsetsAndPairMembers)
{
	Parse("%pair = type { [2 x i64], <3 x float>, i32 }\n@p = external global %pair\n");
	InitAddressSpaceInfo(info, *module);
	auto *pair = llvm::cast<llvm::StructType>(module->getGlobalVariable("p")->getValueType());
	// The array fills bytes 0 to 15 and the padded vector 16 to 31, so the i32 starts at byte 32,
	// which is dword 8.
	EXPECT_EQ(info.GetElementOffsetInDwords(pair, 2), 8u);
	// The path starts inside the struct, with no leading pointer index as in a GEP: member 0, then
	// its element 1, an i64 at byte 8, dword 2.
	const uint32_t path[] = {0, 1};
	EXPECT_EQ(info.GetIndexPathOffsetInDwords(pair, path, 2), 2u);
	llvm::Type *member = nullptr;
	EXPECT_EQ(info.GetPairMemberTypeAndOffset(pair, 1, member), 4u);
	EXPECT_EQ(member, pair->getElementType(1));
	// The members end at byte 36, rounded up to the vector's 16-byte alignment.
	EXPECT_EQ(info.GetTypeAllocSize(pair), 48u);
	EXPECT_EQ(info.GetTypeStoreSize(llvm::Type::getInt1Ty(context)), 1u);
}

TEST_F(AddressSpaceInfoTest, FlattensScalarsWithoutPadding)
{
	Parse("@s = global { i8, i32 } { i8 1, i32 2 }\n"
	      "@z = global { i8, i32 } zeroinitializer\n"
	      "@v = global <2 x half> <half 0xH3C00, half 0xH4000>\n");
	InitAddressSpaceInfo(info, *module);
	uint8_t bytes[8] = {};
	const llvm::Constant *s = module->getGlobalVariable("s")->getInitializer();
	// The returned pointer is one past the output: 1 byte for the i8 and 4 for the i32, without
	// the 3 padding bytes between them.
	EXPECT_EQ(FlattenConstantElements(s, bytes, info) - bytes, 5);
	const uint8_t expected[8] = {1, 2, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), std::vector<uint8_t>(expected, expected + 8));

	uint8_t zero[8] = {};
	// A zeroinitializer advances by the whole struct size, padding included, hence 8 here against
	// 5 above.
	EXPECT_EQ(FlattenConstantElements(module->getGlobalVariable("z")->getInitializer(), zero, info) - zero, 8);
	EXPECT_EQ(std::vector<uint8_t>(zero, zero + 8), std::vector<uint8_t>(8, 0));

	uint8_t halves[4] = {};
	EXPECT_EQ(FlattenConstantElements(module->getGlobalVariable("v")->getInitializer(), halves, info) - halves, 4);
	// Each half is laid down low byte first.
	const uint8_t expectedHalves[4] = {0x00, 0x3C, 0x00, 0x40};
	EXPECT_EQ(std::vector<uint8_t>(halves, halves + 4), std::vector<uint8_t>(expectedHalves, expectedHalves + 4));
}

} // namespace
