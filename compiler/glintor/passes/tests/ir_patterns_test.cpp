/*
 * The small IR predicates and builders.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>

#include "passes/ir_patterns.h"
#include "passes/pointer_info.h"
#include "passes/tests/pass_test_support.h"
#include "target/qlu_intrinsics.h"

namespace
{

// Feeds small textual IR modules to the predicates and builders under test and compares their
// answers with hand-worked values. Parse builds the module that a test works on, and values are
// then fetched by function and value name through Named or by walking the instructions. The
// fixture adds nothing to NamedIRTest, and the test framework makes a fresh fixture object per
// test, so no test depends on IR left by another. Within a test the order can matter: some erase,
// sort or insert instructions and then query again.
class IRPatternsTest : public NamedIRTest
{
};

TEST_F(IRPatternsTest, ConstantOffsets)
{
	Parse(R"(
define void @f(i32 %x, i32 %y) {
  %plus = add i32 %x, 4
  %both = or i32 %plus, 8
  %wide = sext i32 %both to i64
  %scaled = mul i32 %x, 4
  %minus = add i32 %x, -4
  %seven = add i32 7, 0
  %var = add i32 %x, %y
  ret void
}
)");
	llvm::Value *x = module->getFunction("f")->getArg(0);
	// The offset adds up along the chain: both is 4 from the add plus 8 from the or, giving 12,
	// and wide keeps that result through the sext. A multiplication or a sum of two variables
	// cannot be split, and is reported as a null base with offset 0.
	struct
	{
		const char *value;
		llvm::Value *base;
		int32_t offset;
	} cases[] = {
		{"both", x, 12}, {"wide", x, 12}, {"scaled", nullptr, 0}, {"minus", x, -4}, {"plus", x, 4}, {"var", nullptr, 0},
	};
	for (auto &test : cases)
	{
		auto [base, offset] = SplitConstantOffset(Named("f", test.value));
		EXPECT_EQ(test.base, base) << test.value;
		EXPECT_EQ(test.offset, offset) << test.value;
	}
	// A bare constant has no base, and its whole value becomes the offset. A null base alone
	// therefore does not mean failure: here it comes with 7, while var gives null with 0.
	auto [base, offset] = SplitConstantOffset(llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), 7));
	EXPECT_EQ(nullptr, base);
	EXPECT_EQ(7, offset);
	bool zero = false;
	// One extension is peeled off per call, so wide yields both and not x. The flag stays false
	// because the extension is a sext.
	EXPECT_EQ(Named("f", "both"), StripIntegerExtension(Named("f", "wide"), zero));
	EXPECT_FALSE(zero);
	// A value that is no extension gives null rather than the value itself, so a caller has to
	// keep its own pointer.
	EXPECT_EQ(nullptr, StripIntegerExtension(x, zero));
}

TEST_F(IRPatternsTest, MemoryAccessFlags)
{
	Parse(R"(
declare void @access(i32, i32)
define void @f(i32 %v) {
  call void @access(i32 1, i32 2)
  call void @access(i32 0, i32 0)
  call void @access(i32 1, i32 %v)
  call void @access(i32 0, i32 4)
  ret void
}
)");
	std::vector<llvm::CallBase *> calls;
	// Collected in program order, so calls[0] to calls[3] match the four calls in the text; the
	// ret is skipped by the cast.
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
		if (auto *call = llvm::dyn_cast<llvm::CallBase>(&instruction))
			calls.push_back(call);
	// The last two arguments are operand positions in the call, not flag values: here position 0
	// holds 1 and position 1 holds 2.
	EXPECT_EQ(0x8002u, MemoryAccessFlagsFromCall(*calls[0], 0, 1).getValue());
	// Zero flags are a valid answer, distinct from the empty result below, so callers must test
	// hasValue instead of comparing with 0.
	EXPECT_EQ(0u, MemoryAccessFlagsFromCall(*calls[1], 0, 1).getValue());
	// The second operand is the function argument %v, unknown at compile time, so no flags can be
	// worked out.
	EXPECT_FALSE(MemoryAccessFlagsFromCall(*calls[2], 0, 1).hasValue());
	EXPECT_EQ(0x20000u, MemoryAccessFlagsFromCall(*calls[3], 0, 1).getValue());
	// The call has three operands, its two arguments and the callee, so position 5 is out of range
	// and must give an empty result instead of a read past the end.
	EXPECT_FALSE(MemoryAccessFlagsFromCall(*calls[3], 0, 5).hasValue()) << "no such operand";
}

TEST_F(IRPatternsTest, InvariantLoads)
{
	// The order of instructions is the point here: %early and %late load the same address, with
	// the store to %g between them. Moving the store would change the expected answers.
	Parse(R"(
define i32 @f(i32 addrspace(2)* %c, i32 addrspace(1)* %g, i32* %p) {
entry:
  %a = load i32, i32 addrspace(2)* %c
  %b = load i32, i32 addrspace(2)* %c
  %sum = add i32 %a, %b
  %early = load i32, i32 addrspace(1)* %g
  %withGlobal = add i32 %sum, %early
  store i32 0, i32 addrspace(1)* %g
  %late = load i32, i32 addrspace(1)* %g
  %afterStore = add i32 %sum, %late
  %priv = load i32, i32* %p
  %withPrivate = add i32 %sum, %priv
  %rmw = atomicrmw add i32* %p, i32 1 seq_cst
  %withAtomic = add i32 %sum, %rmw
  ret i32 %sum
}
)");
	// One unsuitable input is enough to fail a sum. Each failing case adds %sum, which passes by
	// itself, to one more value: a load after the store, a load from address space 0, or an atomic
	// result.
	const std::pair<const char *, bool> cases[] = {
		{"sum", true}, {"withGlobal", true}, {"afterStore", false}, {"withPrivate", false}, {"withAtomic", false},
	};
	for (auto &[name, invariant] : cases)
		EXPECT_EQ(invariant, IsFedByInvariantLoads(Named("f", name))) << name;
	// The store to %g comes before %late. Before %early there are just loads from address space 2
	// and an add, which do not count as touching global memory.
	EXPECT_TRUE(MayTouchGlobalMemoryBefore(*Named("f", "late")));
	EXPECT_FALSE(MayTouchGlobalMemoryBefore(*Named("f", "early")));
}

TEST_F(IRPatternsTest, ReadOnlyPointersAndLoadOnlyUses)
{
	Parse(R"(
define void @f(i32* %read, i32* %written, i32* %compared, i32* %cast) {
  %g = getelementptr i32, i32* %read, i64 1
  %v = load i32, i32* %g
  %n = icmp eq i32* %compared, null
  %w = load i32, i32* %written
  store i32 1, i32* %written
  %c = bitcast i32* %cast to i8*
  ret void
}
)");
	llvm::Function *f = module->getFunction("f");
	// Argument 0 passes through the gep to its load, and a comparison with null counts as
	// harmless. Argument 1 fails on its store although it is also loaded. Argument 3 fails on the
	// bitcast alone, even though nothing uses the cast result.
	const std::pair<unsigned, bool> cases[] = {{0, true}, {1, false}, {2, true}, {3, false}};
	for (auto &[argument, readOnly] : cases)
	{
		// A fresh set for each argument, so phis recorded in one walk cannot influence the next.
		llvm::SmallPtrSet<llvm::PHINode *, 4> phis;
		EXPECT_EQ(readOnly, IsPointerOnlyReadFrom(f->getArg(argument), phis)) << argument;
	}
	// The counter belongs to the caller. For %read it reaches 2: the gep's use of the argument and
	// the load's use of the gep. It is cleared before the next query so that the counts do not run
	// together.
	uint32_t uses = 0;
	EXPECT_TRUE(AreAllUsesLoads(f->getArg(0), uses));
	EXPECT_EQ(2u, uses);
	uses = 0;
	EXPECT_FALSE(AreAllUsesLoads(f->getArg(1), uses));
}

TEST_F(IRPatternsTest, SingleAddressSpace)
{
	// Space 4 pointers are made here from space 3 (@lds) and space 1 (%g). They meet in two
	// places, the select and %mixedCompare, and these decide the answers below.
	Parse(R"(
@lds = addrspace(3) global i32 0
define void @f(i1 %c, i32 addrspace(1)* %g) {
  %fromLocal = addrspacecast i32 addrspace(3)* @lds to i32 addrspace(4)*
  %fromGlobal = addrspacecast i32 addrspace(1)* %g to i32 addrspace(4)*
  %either = select i1 %c, i32 addrspace(4)* %fromLocal, i32 addrspace(4)* %fromGlobal
  %alone = addrspacecast i32 addrspace(3)* @lds to i32 addrspace(4)*
  %step = getelementptr i32, i32 addrspace(4)* %alone, i64 1
  %isNull = icmp eq i32 addrspace(4)* %step, null
  %mixedCompare = icmp eq i32 addrspace(4)* %step, %fromGlobal
  ret void
}
)");
	auto api = BuildAPIInfo(*module);
	PointerInfoCache cache;
	cache.Init(*module, *api);
	// The cast itself comes from one space, so a look at its operand alone would say yes. The
	// answer depends on the users too.
	EXPECT_FALSE(PointerHasSingleAddressSpace(Named("f", "fromLocal"), cache)) << "its select user mixes";
	// Reached through a derived pointer: %step is a gep of %alone, and %mixedCompare sets %step
	// against %fromGlobal.
	EXPECT_FALSE(PointerHasSingleAddressSpace(Named("f", "alone"), cache)) << "compared with a global pointer";
	// Erasing is allowed because the comparison has no users. It must follow the check above,
	// which needs it, and it leaves the null comparison as the one use of %step, which does no
	// harm. The same cache is used afterwards and must not return the earlier answer.
	Named("f", "mixedCompare")->eraseFromParent();
	EXPECT_TRUE(PointerHasSingleAddressSpace(Named("f", "alone"), cache));
	EXPECT_FALSE(PointerHasSingleAddressSpace(Named("f", "either"), cache));
}

TEST_F(IRPatternsTest, TypeKeysAndRayQueries)
{
	Parse(R"(
%"ZUL::RayQueryType" = type { i32 }
%other = type { %"ZUL::RayQueryType" }
define void @f() {
  ret void
}
)");
	llvm::Type *rayQuery = llvm::StructType::getTypeByName(context, "ZUL::RayQueryType");
	llvm::Type *other = llvm::StructType::getTypeByName(context, "other");
	EXPECT_TRUE(ContainsRayQueryType(rayQuery));
	// The search looks through the array and then the pointer to reach the struct.
	EXPECT_TRUE(ContainsRayQueryType(llvm::ArrayType::get(rayQuery->getPointerTo(), 2)));
	EXPECT_FALSE(ContainsRayQueryType(other)) << "a named struct's members are not inspected";
	EXPECT_FALSE(ContainsRayQueryType(llvm::Type::getInt32Ty(context)));

	// The key is the bit width, plus 0x8000 for floating point, plus the vector length shifted
	// left by 16. For four floats that is 0x40000 + 0x8000 + 0x20 = 0x48020; two i8 give 0x20000 +
	// 8. Scalars add no length, so half is 0x8000 + 0x10.
	const std::pair<llvm::Type *, uint32_t> keys[] = {
		{llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), 4), 0x48020},
		{llvm::Type::getInt16Ty(context), 16},
		{llvm::Type::getHalfTy(context), 0x8010},
		{llvm::FixedVectorType::get(llvm::Type::getInt8Ty(context), 2), 0x20008},
	};
	for (auto &[type, key] : keys)
		EXPECT_EQ(key, TypeSortKey(type));
}

TEST_F(IRPatternsTest, InstructionsSortedAndFoundByTypeKey)
{
	// The type that counts is the second parameter. A function type lists its return type first,
	// so void, i32 and then the parameter under test make that the third contained type.
	Parse(R"(
declare void @take.v4f32(i32, <4 x float>)
declare void @take.i16(i32, i16)
declare void @take.f16(i32, half)
declare void @take.i32(i32, i32)
declare void @take.p0(i32, i8*)
define void @f(<4 x float> %v, i16 %s, half %h, i32 %i) {
  call void @take.v4f32(i32 0, <4 x float> %v)
  call void @take.i16(i32 0, i16 %s)
  call void @take.f16(i32 0, half %h)
  call void @take.i32(i32 0, i32 %i)
  call void @take.p0(i32 0, i8* null)
  ret void
}
)");
	std::vector<llvm::Instruction *> calls;
	for (llvm::Instruction &instruction : llvm::instructions(*module->getFunction("f")))
		if (llvm::isa<llvm::CallInst>(instruction))
			calls.push_back(&instruction);
	// The keys after sorting are 0, 16, 32, 0x8010 and 0x48020. The lookups below rely on this
	// order, both for the list they search and for the indices they expect.
	std::stable_sort(calls.begin(), calls.end(), CompareByTypeSortKey);
	std::vector<std::string> order;
	for (llvm::Instruction *call : calls)
		order.push_back(llvm::cast<llvm::CallInst>(call)->getCalledFunction()->getName().str());
	/* Pointers have key 0; integers by width, then floats, then vectors. */
	EXPECT_EQ(order, (std::vector<std::string>{"take.p0", "take.i16", "take.i32", "take.f16", "take.v4f32"}));

	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::Type *half = llvm::Type::getHalfTy(context);
	EXPECT_EQ(FindByTypeSortKey(calls, i32), calls[2]);
	EXPECT_EQ(FindByTypeSortKey(calls, half), calls[3]);
	EXPECT_EQ(FindByTypeSortKey(calls, llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), 4)), calls[4]);
	// The key of i64 is 64, which falls between i32's 32 and half's 0x8010, so the search ends on
	// a neighbour and must not return it.
	EXPECT_EQ(FindByTypeSortKey(calls, llvm::Type::getInt64Ty(context)), nullptr) << "no entry of that key";
	EXPECT_EQ(FindByTypeSortKey(calls, llvm::Type::getFloatTy(context)), nullptr) << "past every key";
	/* A struct shares key 0 with the pointer entry, which has another type. */
	EXPECT_EQ(FindByTypeSortKey(calls, llvm::StructType::get(context, llvm::ArrayRef<llvm::Type *>(i32))), nullptr);
	// An empty list is valid input and gives null.
	EXPECT_EQ(FindByTypeSortKey({}, i32), nullptr);
	/* A plain instruction has no third contained type: key 0. */
	llvm::Instruction *ret = module->getFunction("f")->getEntryBlock().getTerminator();
	// Key 0 against take.i16's key 16.
	EXPECT_TRUE(CompareByTypeSortKey(ret, calls[1]));
	// Both keys are 0, and equal keys must compare false in both directions: std::stable_sort
	// needs a strict ordering.
	EXPECT_FALSE(CompareByTypeSortKey(ret, calls[0]));
}

TEST_F(IRPatternsTest, WorkItemsPhisAndFmaChains)
{
	Parse(R"(
declare float @_Z3fmafff(float, float, float)
define float @f(float %a, float %b, i1 %c) {
entry:
  %m = fmul float %a, %b
  %chain = call float @_Z3fmafff(float %a, float %b, float %m)
  %factor = fmul float %a, %b
  %notAddend = call float @_Z3fmafff(float %factor, float %b, float %a)
  br i1 %c, label %test, label %other
other:
  br label %test
test:
  %flag = phi i1 [ false, %entry ], [ true, %other ]
  br i1 %flag, label %done, label %done
done:
  ret float %chain
}
)");
	llvm::Function *f = module->getFunction("f");
	// %m is the third operand, the addend, of %chain, so the chain goes on. %factor feeds an fma
	// as a multiplicand, and %chain is merely returned, so both of those end one.
	EXPECT_FALSE(EndsFmaChain(Named("f", "m")));
	EXPECT_TRUE(EndsFmaChain(Named("f", "factor")));
	EXPECT_TRUE(EndsFmaChain(Named("f", "chain")));
	llvm::BasicBlock *entry = &f->getEntryBlock();
	llvm::BasicBlock *test = Named("f", "flag")->getParent();
	// Unnamed blocks of the text cannot be missed, but the position can: this takes the second
	// block in layout order, so %other must stay right after the entry.
	llvm::BasicBlock *other = &*std::next(f->begin());
	// The phi carries false from the entry and true from %other. The match is made for the first
	// and refused for the second, and a match returns the block holding the phi.
	EXPECT_EQ(test, MatchBooleanPhiBranchBlock(test, entry));
	EXPECT_EQ(nullptr, MatchBooleanPhiBranchBlock(test, other));

	llvm::Function *localId = GetQluIntrinsicDeclaration(*module, QluIntrinsic::ugetlocalid, {});
	// Stops the test here, since the calls built below need the declaration.
	ASSERT_NE(nullptr, localId);
	llvm::IRBuilder<> builder(entry->getTerminator());
	llvm::Value *zero = builder.CreateCall(localId, {builder.getInt32(0)});
	llvm::Value *one = builder.CreateCall(localId, {builder.getInt32(1)});
	// The argument decides, not just the callee: both calls go to the same intrinsic, with 0 and
	// 1.
	EXPECT_TRUE(IsGetLocalIdZero(zero));
	EXPECT_FALSE(IsGetLocalIdZero(one));

	AttachRangeMetadata(llvm::cast<llvm::Instruction>(zero), 0, 64);
	// Inserted before the entry block's first instruction, so the slot dominates the gep placed at
	// the terminator below.
	llvm::Value *slot = CreateDynIndexAlloca(&*entry->begin(), llvm::Type::getFloatTy(context));
	EXPECT_EQ("LowerDynIndexAlloca", slot->getName());
	llvm::Value *gep = CreateOffsetGEP(slot, 3, entry->getTerminator());
	EXPECT_EQ("Offset", gep->getName());
	// Narrowing keeps the low 32 bits: 0x100000002 is 2^32 + 2, so the first lane becomes 2. The
	// undef lane has to stay undef rather than turn into a number.
	llvm::Constant *vector =
		llvm::ConstantVector::get({builder.getInt64(0x100000002ull), llvm::UndefValue::get(builder.getInt64Ty())});
	auto *narrowed = ToI32ConstantVector(vector);
	EXPECT_EQ(2u, llvm::cast<llvm::ConstantInt>(narrowed->getAggregateElement(0u))->getZExtValue());
	EXPECT_TRUE(llvm::isa<llvm::UndefValue>(narrowed->getAggregateElement(1u)));
	ExpectValid();
}

} // namespace
