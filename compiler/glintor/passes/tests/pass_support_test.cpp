/*
 * The pass support utilities on small modules: finding or declaring the
 * image array-size query, the values stored through a pointer, and the
 * removal of dead constant users.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalAlias.h>
#include <llvm/IR/InstIterator.h>

#include "passes/compile_failure.h"
#include "passes/pass_support.h"
#include "passes/tests/pass_test_support.h"

namespace
{

class PassSupportTest : public NamedIRTest
{
  protected:
	void SetUp() override { ClearCompileFailures(); }

	llvm::Type *TypeNamed(const char *name) { return llvm::StructType::getTypeByName(context, name); }
	llvm::Type *ImagePointer(const char *name) { return llvm::PointerType::get(TypeNamed(name), 1); }

	/* The texts of the values stored through the named instruction. */
	std::vector<std::string> StoredThrough(const char *function, const char *pointer)
	{
		llvm::SetVector<llvm::Value *> values;
		CollectValuesStoredThrough(Named(function, pointer), values);
		std::vector<std::string> texts;
		for (llvm::Value *value : values)
		{
			std::string text;
			llvm::raw_string_ostream stream(text);
			value->printAsOperand(stream, false);
			texts.push_back(stream.str());
		}
		return texts;
	}
};

const char *const kImages = R"(
target datalayout = "e-p:64:64-p1:32:32"
%opencl.image2d_array_ro_t = type opaque
%opencl.image1d_array_ro_t = type opaque
declare i64 @_Z20get_image_array_size20ocl_image2d_array_ro(%opencl.image2d_array_ro_t addrspace(1)*)
define i64 @_Z20get_image_array_size20ocl_image1d_array_ro(%opencl.image1d_array_ro_t addrspace(1)* %i) {
  ret i64 0
}
declare i64 @_Z14get_image_size20ocl_image1d_array_ro(%opencl.image1d_array_ro_t addrspace(1)*)
)";

TEST_F(PassSupportTest, ImageArraySizeIsFoundOrDeclaredPerImageType)
{
	Parse(kImages);
	llvm::Type *image2d = ImagePointer("opencl.image2d_array_ro_t");
	llvm::Type *image1d = ImagePointer("opencl.image1d_array_ro_t");
	llvm::Function *existing = GetImageArraySizeFunction(*module, image2d);
	EXPECT_EQ(existing, module->getFunction("_Z20get_image_array_size20ocl_image2d_array_ro"));

	/* A definition is no declaration to reuse; a new one is made. */
	llvm::Function *declared = GetImageArraySizeFunction(*module, image1d);
	ASSERT_NE(declared, nullptr);
	EXPECT_TRUE(declared->isDeclaration());
	EXPECT_NE(declared, module->getFunction("_Z20get_image_array_size20ocl_image1d_array_ro"));
	EXPECT_EQ(declared->getFunctionType()->getParamType(0), image1d);
	EXPECT_TRUE(declared->getReturnType()->isIntegerTy(64)) << "as wide as an address-space 0 pointer";
	EXPECT_EQ(GetImageArraySizeFunction(*module, image1d), declared) << "asked twice";
	EXPECT_FALSE(FlushCompileFailures(*module));
}

TEST_F(PassSupportTest, ValuesStoredThroughAPointer)
{
	Parse(R"(
declare void @opaque(i32*)
declare void @variadic(...)

define internal void @store_seven(i32* %p) {
  store i32 7, i32* %p
  ret void
}

define internal void @store_through_again(i32* %p, i32 %v) {
  call void @store_seven(i32* %p)
  %q = getelementptr i32, i32* %p, i64 1
  store i32 %v, i32* %q
  ret void
}

define void @f(i32 %a, i32 %b, i1 %c, void (i32*)* %indirect, i32** %slot) {
entry:
  %direct = alloca i32
  store i32 %a, i32* %direct
  store i32 %b, i32* %direct
  store i32 %a, i32* %direct
  %loaded = alloca i32
  %x = load i32, i32* %loaded
  %escaped = alloca i32
  store i32* %escaped, i32** %slot
  %array = alloca [4 x i32]
  %element = getelementptr [4 x i32], [4 x i32]* %array, i64 0, i64 2
  %bytes = bitcast i32* %element to i8*
  %back = bitcast i8* %bytes to i32*
  %chosen = select i1 %c, i32* %back, i32* %element
  store i32 %b, i32* %chosen
  %passed = alloca i32
  call void @store_through_again(i32* %passed, i32 %b)
  %unknown = alloca i32
  call void @opaque(i32* %unknown)
  call void %indirect(i32* %unknown)
  call void (...) @variadic(i32* %unknown)
  %looped = alloca i32
  br label %loop
loop:
  %cursor = phi i32* [ %looped, %entry ], [ %next, %loop ]
  store i32 %a, i32* %cursor
  %next = getelementptr i32, i32* %cursor, i64 1
  br i1 %c, label %loop, label %exit
exit:
  ret void
}
)");
	struct Row
	{
		const char *pointer;
		std::vector<std::string> stored; /* in first-insertion order */
	};
	const Row rows[] = {
		{"direct", {"%a", "%b"}}, /* each once, in the walk's order */
		{"loaded", {}},           /* only loaded */
		{"escaped", {}},          /* the pointer itself is stored */
		{"array", {"%b"}},        /* through a GEP, casts and a select */
		{"passed", {"7", "%v"}},  /* into callees, two levels deep */
		{"unknown", {}},          /* a declaration, an indirect and a variadic call */
		{"looped", {"%a"}},       /* a phi cycle ends */
	};
	for (const Row &row : rows)
	{
		EXPECT_EQ(StoredThrough("f", row.pointer), row.stored) << row.pointer;
	}
}

TEST_F(PassSupportTest, DeadConstantUsersAreRemoved)
{
	Parse(R"(
@g = global i32 0
@h = global i32 0
@used = global i8* bitcast (i32* @h to i8*)
@unused = global i32 0
@alias = alias i32, i32* @unused
)");
	llvm::GlobalVariable *g = module->getGlobalVariable("g");
	llvm::Type *bytePointer = llvm::Type::getInt8PtrTy(context);
	llvm::Type *wordPointer = llvm::Type::getInt64PtrTy(context);
	/* Three dead users, one of them using the value twice. */
	llvm::ConstantExpr::getBitCast(g, bytePointer);
	llvm::ConstantExpr::getBitCast(g, wordPointer);
	llvm::StructType *pair = llvm::StructType::get(g->getType(), g->getType());
	llvm::ConstantStruct::get(pair, {g, g});
	ASSERT_FALSE(g->use_empty());
	EXPECT_TRUE(RemoveDeadConstantUsers(g));
	EXPECT_TRUE(g->use_empty());
	EXPECT_FALSE(RemoveDeadConstantUsers(g)) << "nothing left";

	/* A used constant expression stays, and so does an alias. */
	llvm::GlobalVariable *h = module->getGlobalVariable("h");
	EXPECT_FALSE(RemoveDeadConstantUsers(h));
	EXPECT_FALSE(h->use_empty());
	llvm::GlobalVariable *aliased = module->getGlobalVariable("unused");
	EXPECT_FALSE(RemoveDeadConstantUsers(aliased));
	EXPECT_NE(module->getNamedAlias("alias"), nullptr);
	ExpectValid();
}

} // namespace
