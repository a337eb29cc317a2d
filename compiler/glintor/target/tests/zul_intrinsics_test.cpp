/*
 * Checks the lookup that turns a ZUL intrinsic id into a name and function attributes, and the
 * insertion that declares such an intrinsic in a module. A table of expected entries drives the
 * lookup test, while the other tests insert declarations and inspect the resulting functions. Each
 * test gets a new, empty module from the fixture, so its function counts start from zero.
 */
#include "target/zul_intrinsics.h"

#include <vector>

#include <gtest/gtest.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>

#include "ir_test_support.h"

namespace
{

using llvm::Attribute;

// One expected lookup result. The attribute list must be complete, since the test also compares
// its length with the number returned.
struct EntryCase
{
	ZULIntrinsicID id;
	const char *name;
	std::vector<Attribute::AttrKind> attributes;
};

// The rows cover scoped, unscoped and empty names and sets of one to four attributes, so one
// default for all ids would fail.
const EntryCase kEntries[] = {
	{ZUL_ID_Alpha2CoveragePackInst,
     "ZUL::Alpha2CoveragePackInst",
     {Attribute::NoUnwind, Attribute::ReadNone, Attribute::WillReturn}},
	{ZUL_ID_AnchorPtr, "ZUL::AnchorPtr", {Attribute::NoUnwind}},
	{ZUL_ID_ComputeLocalInvocationID,
     "ZUL::ComputeLocalInvocationID",
     {Attribute::NoUnwind, Attribute::ReadNone, Attribute::WillReturn, Attribute::AlwaysInline}},
	{ZUL_ID_GetFrontFacing, "ZUL::GetFrontFacing", {Attribute::NoUnwind, Attribute::ReadOnly, Attribute::WillReturn}},
	{ZUL_ID_packHalf2x16, "packHalf2x16", {Attribute::NoUnwind, Attribute::ReadNone, Attribute::WillReturn}},
	{ZUL_ID_unpackHalf2x16, "unpackHalf2x16", {Attribute::NoUnwind}},
	{ZUL_ID_GetKVTTessEmuPrimID, "ZUL::GetKVTTessEmuPrimID", {Attribute::NoUnwind, Attribute::AlwaysInline}},
	{ZUL_ID_NamedBySuffix, "", {Attribute::NoUnwind}},
	{ZUL_ID_GetSubgroupGeMask,
     "ZUL::GetSubgroupGeMask",
     {Attribute::NoUnwind, Attribute::ReadOnly, Attribute::WillReturn, Attribute::AlwaysInline}},
};

class ZULIntrinsicsTest : public IRTest
{
  protected:
	void SetUp() override { module = std::make_unique<llvm::Module>("zul", context); }

	llvm::FunctionType *VoidOf(std::vector<llvm::Type *> parameters)
	{
		return llvm::FunctionType::get(llvm::Type::getVoidTy(context), parameters, false);
	}
};

TEST_F(ZULIntrinsicsTest, EntriesGiveNamesAndAttributes)
{
	for (const EntryCase &c : kEntries)
	{
		SCOPED_TRACE(c.id);
		llvm::AttributeList attributes;
		EXPECT_EQ(GetZULIntrinsicInfo(context, c.id, attributes), c.name);
		// Equal counts plus the presence of each listed kind make the two sets equal: a surplus
		// attribute fails here, a wrong one below.
		EXPECT_EQ(attributes.getFnAttrs().getNumAttributes(), c.attributes.size());
		for (Attribute::AttrKind kind : c.attributes)
		{
			EXPECT_TRUE(attributes.hasFnAttr(kind)) << Attribute::getNameFromAttrKind(kind).str();
		}
	}
	EXPECT_EQ(GetZULIntrinsicName(context, ZUL_ID_GetSamplerIDFromIndex), "ZUL::GetSamplerIDFromIndex");
	// The bare number pins the id's value, so renumbering the ids fails here even if the
	// enumerators still match their names.
	EXPECT_EQ(GetZULIntrinsicName(context, 79), "ZUL::GetSubgroupGeMask");
}

TEST_F(ZULIntrinsicsTest, AnIdOutsideTheTableGivesNothing)
{
	llvm::AttributeList attributes;
	EXPECT_EQ(GetZULIntrinsicInfo(context, ZUL_INTRINSIC_COUNT, attributes), "");
	EXPECT_TRUE(attributes.isEmpty());
	// An id with no entry yields a null callee and must leave no stray declaration behind.
	EXPECT_EQ(GetOrInsertZULIntrinsic(*module, 255, VoidOf({}), "", false).getCallee(), nullptr);
	EXPECT_TRUE(module->empty());
}

TEST_F(ZULIntrinsicsTest, ExistingDeclarationsAreSharedUnlessANewOneIsAsked)
{
	llvm::Type *f32 = llvm::Type::getFloatTy(context);
	llvm::FunctionType *normalize = llvm::FunctionType::get(f32, {f32}, false);
	llvm::FunctionCallee first = GetOrInsertZULIntrinsic(*module, ZUL_ID_Normalize, normalize, "f", false);
	llvm::FunctionCallee second = GetOrInsertZULIntrinsic(*module, ZUL_ID_Normalize, normalize, "f", false);
	EXPECT_EQ(first.getCallee(), second.getCallee());
	EXPECT_EQ(module->size(), 1u);
	EXPECT_EQ(first.getCallee()->getName(), "ZUL::Normalizef");

	/* The same name with another type: the existing function, cast. */
	llvm::FunctionType *other = llvm::FunctionType::get(f32, {f32, f32}, false);
	// The cast is a constant expression only while LLVM pointers carry their pointee type.
	llvm::FunctionCallee cast = GetOrInsertZULIntrinsic(*module, ZUL_ID_Normalize, other, "f", false);
	EXPECT_TRUE(llvm::isa<llvm::ConstantExpr>(cast.getCallee()));
	EXPECT_EQ(cast.getCallee()->stripPointerCasts(), first.getCallee());
	EXPECT_EQ(module->size(), 1u);

	// With the last argument true, the second request must not reuse the first function. LLVM
	// keeps names in a module unique by adding a suffix, hence the prefix match below.
	llvm::FunctionCallee anchor1 = GetOrInsertZULIntrinsic(*module, ZUL_ID_AnchorPtr, VoidOf({}), "", true);
	llvm::FunctionCallee anchor2 = GetOrInsertZULIntrinsic(*module, ZUL_ID_AnchorPtr, VoidOf({}), "", true);
	EXPECT_NE(anchor1.getCallee(), anchor2.getCallee());
	EXPECT_EQ(anchor1.getCallee()->getName(), "ZUL::AnchorPtr");
	EXPECT_TRUE(llvm::StringRef(anchor2.getCallee()->getName()).startswith("ZUL::AnchorPtr."));
	EXPECT_EQ(llvm::cast<llvm::Function>(anchor2.getCallee())->getAttributes().getFnAttrs().getNumAttributes(), 1u);
	// One shared Normalize function plus two anchors.
	EXPECT_EQ(module->size(), 3u);
	ExpectValid();
}

TEST_F(ZULIntrinsicsTest, TheSuffixIsTheWholeNameOfTheUnnamedEntry)
{
	llvm::FunctionCallee fence = GetOrInsertZULIntrinsic(*module, ZUL_ID_NamedBySuffix, VoidOf({}), "mem_fence", false);
	auto *function = llvm::cast<llvm::Function>(fence.getCallee());
	EXPECT_EQ(function->getName(), "mem_fence");
	EXPECT_TRUE(function->hasFnAttribute(Attribute::NoUnwind));
	EXPECT_EQ(function->getAttributes().getFnAttrs().getNumAttributes(), 1u);
}

} // namespace
