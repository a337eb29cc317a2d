/*
 * The small operations the stage lowering shares: slot counts, the member
 * order of packed blocks, deep replacement with clean-up, and the symbol
 * links left for the caller.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>

#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/types.h"
#include "glsl/stages/stage_support.h"

namespace
{

TEST(StageSupport, ScalarSlotsOfLaidOutTypes)
{
	llvm::LLVMContext context;
	llvm::Type *f32 = llvm::Type::getFloatTy(context);
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::Type *f64 = llvm::Type::getDoubleTy(context);
	llvm::StructType *pad = llvm::StructType::create(context, {i32}, "pd1");
	llvm::StructType *doublePad = llvm::StructType::create(context, {f64}, "dpd1");
	llvm::StructType *named = llvm::StructType::create(context, {f32, pad, f64}, "light");
	const struct
	{
		llvm::Type *type;
		unsigned slots;
	} cases[] = {
		{llvm::ArrayType::get(llvm::FixedVectorType::get(f32, 3), 2), 6},
		{llvm::StructType::get(context, {f64, pad, i32}), 3},
		{llvm::StructType::get(context, {}), 0},
		{doublePad, 2},
		{llvm::ArrayType::get(pad, 3), 3},
		{named, 3},
		{llvm::ArrayType::get(named, 2), 6},
		{llvm::FixedVectorType::get(f64, 2), 4},
	};
	for (const auto &c : cases)
	{
		EXPECT_EQ(CountScalarSlots(c.type), c.slots);
	}
}

TEST(StageSupport, PackedMembersSortByTypePriority)
{
	std::vector<BlockMemberEntry> members = {
		{0, GLSL_TYPE_FLOAT}, {1, GLSL_TYPE_MAT4X4}, {2, GLSL_TYPE_BOOL},
		{3, GLSL_TYPE_VEC3},  {4, GLSL_TYPE_STRUCT}, {5, GLSL_TYPE_BVEC2},
	};
	std::stable_sort(members.begin(), members.end(), CompareByTypePriority);
	std::vector<uint32_t> order;
	for (const BlockMemberEntry &member : members)
	{
		order.push_back(member.memberIndex);
	}
	/* Unranked booleans keep their order at the front with the struct. */
	EXPECT_EQ(order, (std::vector<uint32_t>{2, 4, 5, 1, 3, 0}));
}

/* A pointer moved to another address space: the address computations and
 * casts on the old one are rebuilt on the new one, and what is left dead
 * goes. */
TEST(StageSupport, DeepReplacementRebuildsAddressesAndErasesTheDead)
{
	llvm::LLVMContext context;
	llvm::Module module("m", context);
	llvm::Type *f32 = llvm::Type::getFloatTy(context);
	llvm::ArrayType *array = llvm::ArrayType::get(f32, 4);
	auto *old = new llvm::GlobalVariable(module, array, false, llvm::GlobalValue::ExternalLinkage, nullptr, "old",
	                                     nullptr, llvm::GlobalValue::NotThreadLocal, 15);
	llvm::Function *function = llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(context), false),
	                                                  llvm::GlobalValue::ExternalLinkage, "main", module);
	llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "entry", function));
	llvm::AllocaInst *slot = builder.CreateAlloca(array);
	llvm::Value *element =
		builder.Insert(llvm::GetElementPtrInst::CreateInBounds(array, old, {builder.getInt32(0), builder.getInt32(2)}));
	builder.CreateStore(llvm::ConstantFP::get(f32, 1.0), element);
	builder.CreateStore(llvm::ConstantFP::get(f32, 2.0),
	                    llvm::ConstantExpr::getInBoundsGetElementPtr(
							array, old, llvm::ArrayRef<llvm::Constant *>{builder.getInt32(0), builder.getInt32(1)}));
	builder.CreateRetVoid();
	std::vector<llvm::Value *> erased;
	ReplaceAllUsesAndEraseDead(old, slot, [&erased](llvm::Value *value) { erased.push_back(value); });
	EXPECT_TRUE(old->use_empty());
	/* The old address computation went, through the callback. */
	EXPECT_NE(std::find(erased.begin(), erased.end(), element), erased.end());
	std::string problems;
	llvm::raw_string_ostream stream(problems);
	EXPECT_FALSE(llvm::verifyModule(module, &stream)) << stream.str();
	unsigned storesToSlot = 0;
	for (llvm::Instruction &instruction : function->getEntryBlock())
	{
		if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
		{
			storesToSlot += llvm::getUnderlyingObject(store->getPointerOperand()) == slot ? 1 : 0;
		}
	}
	EXPECT_EQ(storesToSlot, 2u);
}

/* The link names are the symbol's own: the caller's text may go at once. */
TEST(StageSupport, SymbolLinksKeepTheirOwnNameAndMergeKinds)
{
	GLSLVariableSymbol symbol{};
	symbol.eKind = GLSL_SYMBOL_VARIABLE;
	GLSLResourceRecord record;
	record.symbol = &symbol;
	{
		auto name = std::make_unique<char[]>(16);
		std::strcpy(name.get(), "2a_data");
		ASSERT_TRUE(SetSymbolLink(&record, 6, name.get(), 0));
		std::memset(name.get(), 'x', 15);
	}
	ASSERT_NE(symbol.pszLinkedName, nullptr);
	EXPECT_STREQ(symbol.pszLinkedName, "2a_data");
	EXPECT_EQ(symbol.ui32LinkKind, 6u);
	/* The same kind again stays; another kind makes the mark 1. */
	ASSERT_TRUE(SetSymbolLink(&record, 6, "uTint", 0x688));
	EXPECT_EQ(symbol.ui32LinkKind, 6u);
	EXPECT_EQ(symbol.ui32LinkExtra, 0x688u);
	ASSERT_TRUE(SetSymbolLink(&record, 7, nullptr, 0));
	EXPECT_EQ(symbol.ui32LinkKind, 1u);
	EXPECT_EQ(symbol.pszLinkedName, nullptr);
	free(symbol.pszLinkedName);
}

} // namespace
