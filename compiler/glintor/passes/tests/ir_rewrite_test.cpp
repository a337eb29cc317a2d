/*
 * The IR rewriting utilities: batched replacement and erasure, pointer
 * bases, internal names, re-typed integer expressions, hoisting and
 * register formats.
 */
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "passes/compile_failure.h"
#include "passes/ir_rewrite.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Runs the rewriting helpers on parsed IR and checks both the returned values and the IR left
// behind. Replacements and erasures are first collected in a ValueReplacementList or
// InstructionEraseQueue and take effect when that object leaves its scope or is applied
// explicitly, which is why many tests open an inner block and assert after it. Pointers to erased
// instructions may be compared afterwards but not followed. Later tests cover pointer bases, name
// prefixes, narrowed expressions, hoisting, register formats and metadata. Recorded compile
// failures are kept outside the fixture and are cleared after each fixture test.
std::string TypeText(llvm::Type *type)
{
	std::string text;
	llvm::raw_string_ostream stream(text);
	type->print(stream);
	// str() flushes the stream into the string first; returning text directly could miss buffered
	// output.
	return stream.str();
}

class IRRewriteTest : public NamedIRTest
{
  protected:
	void TearDown() override
	{
		// RegisterFormatsOfTypes provokes failures on purpose. Without this they would still be on
		// record when the next test runs.
		ClearCompileFailures();
		NamedIRTest::TearDown();
	}

	// The terminator counts too, so CHAIN_IR starts at 5: three adds, the mul and the ret.
	size_t CountInstructions(const char *function) { return module->getFunction(function)->getInstructionCount(); }
};

// The three adds depend on %x alone and precede %u, so any of them can stand in for another
// without breaking dominance. %c has no user until a replacement gives it one.
const char *const CHAIN_IR = R"(
define i32 @f(i32 %x) {
  %a = add i32 %x, 1
  %b = add i32 %x, 2
  %c = add i32 %x, 3
  %u = mul i32 %a, %b
  ret i32 %u
}
)";

TEST_F(IRRewriteTest, ReplacementChainsResolveAndDeadValuesGo)
{
	Parse(CHAIN_IR);
	llvm::Instruction *a = Named("f", "a");
	llvm::Instruction *b = Named("f", "b");
	llvm::Instruction *c = Named("f", "c");
	llvm::Instruction *u = Named("f", "u");
	{
		// The list applies itself at the closing brace, so the checks on %u have to come after the
		// block.
		ValueReplacementList list;
		list.Add(a, b);
		list.Add(b, c);
		EXPECT_EQ(5u, CountInstructions("f")) << "nothing changes before the list is applied";
	}
	// %a goes to %b and %b to %c, so both operands end at %c and not at the intermediate %b. What
	// remains is %c, %u and the ret.
	EXPECT_EQ(c, u->getOperand(0));
	EXPECT_EQ(c, u->getOperand(1));
	EXPECT_EQ(3u, CountInstructions("f")) << "a and b died";
	ExpectValid();
}

/* Chains listed backwards, and a cycle, resolve to the same ends as
 * chains listed in order; a cycle leaves one value standing for itself. */
TEST_F(IRRewriteTest, ReplacementChainsResolveInAnyOrder)
{
	Parse(CHAIN_IR);
	llvm::Instruction *a = Named("f", "a");
	llvm::Instruction *b = Named("f", "b");
	llvm::Instruction *c = Named("f", "c");
	llvm::Instruction *u = Named("f", "u");
	{
		ValueReplacementList list;
		// The link out of %b is listed before the link into it. Applying the pairs one by one in
		// this order would leave %u using %b.
		list.Add(b, c);
		list.Add(a, b);
	}
	EXPECT_EQ(c, u->getOperand(0));
	EXPECT_EQ(c, u->getOperand(1));
	ExpectValid();

	// Parsing again replaces the module, so the instruction pointers from the first half are stale
	// and must be fetched anew.
	Parse(CHAIN_IR);
	a = Named("f", "a");
	b = Named("f", "b");
	u = Named("f", "u");
	{
		ValueReplacementList list;
		list.Add(a, b);
		list.Add(b, a);
	}
	// Which of the two survives the cycle is left open; the test just requires that both operands
	// agree.
	EXPECT_EQ(u->getOperand(0), u->getOperand(1));
	ExpectValid();
}

TEST_F(IRRewriteTest, LongReplacementChainsAndPointerWalks)
{
	/* Tens of thousands of links: resolved without quadratic work, and a
	 * pointer walk that deep found without recursion. */
	const unsigned length = 50000;
	// Builds a chain of 50000 geps, each on the previous one, so the walk from the returned
	// pointer has to pass them all to reach %p.
	std::string text = "define i32* @walk(i32* %p) {\n  %v0 = getelementptr i32, i32* %p, i32 1\n";
	for (unsigned i = 1; i < length; ++i)
		text += "  %v" + std::to_string(i) + " = getelementptr i32, i32* %v" + std::to_string(i - 1) + ", i32 1\n";
	text += "  ret i32* %v" + std::to_string(length - 1) + "\n}\n";
	text += "define i32 @chain(i32 %x) {\n";
	for (unsigned i = 0; i < length; ++i)
		text += "  %a" + std::to_string(i) + " = add i32 %x, " + std::to_string(i) + "\n";
	text += "  ret i32 %a0\n}\n";
	Parse(text.c_str());
	llvm::Function *walk = module->getFunction("walk");
	EXPECT_EQ(walk->getArg(0), GetUniquePointerBase(walk->getEntryBlock().getTerminator()->getOperand(0)));

	llvm::Function *chain = module->getFunction("chain");
	std::vector<llvm::Instruction *> links;
	// The ret is left out, as it is the user being checked and not a link to replace.
	for (llvm::Instruction &instruction : chain->getEntryBlock())
		if (!instruction.isTerminator())
			links.push_back(&instruction);
	{
		/* Each link replaced by its successor, listed backwards. */
		ValueReplacementList list(links.size(), true);
		// Adds 49999 pairs from the end forwards. Stopping at i > 0 keeps the unsigned i - 1 from
		// wrapping round.
		for (size_t i = links.size() - 1; i > 0; --i)
			list.Add(links[i - 1], links[i]);
	}
	// The ret used the first link, %a0, and must now use the last, %a49999.
	EXPECT_EQ(links.back(), chain->getEntryBlock().getTerminator()->getOperand(0));
	// The last link and the ret; the other 49999 adds are gone.
	EXPECT_EQ(2u, CountInstructions("chain"));
	ExpectValid();
}

TEST_F(IRRewriteTest, ReplacementGivesNameAndCallsBackForErased)
{
	Parse(CHAIN_IR);
	llvm::Instruction *a = Named("f", "a");
	llvm::IRBuilder<> builder(a);
	// Created without a name, so the name checked below can only have come from %a.
	llvm::Value *fresh = builder.CreateSub(a->getOperand(0), builder.getInt32(7));
	std::vector<llvm::Instruction *> erased;
	// The callback holds a reference to erased, which is declared first and so outlives the list.
	ValueReplacementList list(1, false, [&](llvm::Instruction *instruction) { erased.push_back(instruction); });
	list.Add(a, fresh);
	// Applies the pairs without waiting for the end of the scope. The list is emptied by this,
	// leaving nothing to be applied a second time.
	ApplyValueReplacements(list);
	EXPECT_TRUE(list.pairs.empty());
	EXPECT_EQ("a", fresh->getName());
	ASSERT_EQ(1u, erased.size());
	// Compares addresses only. The instruction has been erased, so a must not be dereferenced
	// here.
	EXPECT_EQ(a, erased[0]);
	ExpectValid();
}

TEST_F(IRRewriteTest, EraseAllErasesOldValuesThatStillLookLive)
{
	Parse(R"(
declare void @g(i32)
define void @f(i32 %x) {
  %a = add i32 %x, 1
  call void @g(i32 %a)
  ret void
}
)");
	// A void call has no name to look up, so it is found by position, right after %a.
	llvm::Instruction *call = &*std::next(module->getFunction("f")->getEntryBlock().begin());
	{
		// The true asks for old values to be erased even if they do not look dead. A call to an
		// unknown function may have side effects, so a plain dead-code test would keep it.
		ValueReplacementList list(1, true);
		list.Add(call, llvm::UndefValue::get(call->getType()));
	}
	EXPECT_EQ(1u, CountInstructions("f")) << "the call and then its dead operand went";
	ExpectValid();
}

TEST_F(IRRewriteTest, ErasingCascadesThroughDeadOperandsAndCountsOnce)
{
	Parse(R"(
@g = global [4 x i32] zeroinitializer
define i32 @f(i32* %p, i64 %i) {
  %q = getelementptr i32, i32* %p, i64 %i
  %v = load i32, i32* %q
  %w = load i32, i32* getelementptr ([4 x i32], [4 x i32]* @g, i64 0, i64 1)
  ret i32 0
}
)");
	InstructionEraseQueue queue;
	llvm::Instruction *v = Named("f", "v");
	queue.Add(v);
	// Queued twice on purpose: the duplicate must neither raise the size nor lead to a second
	// erase.
	queue.Add(v);
	queue.Add(Named("f", "w"));
	EXPECT_EQ(2u, queue.Size());
	EXPECT_EQ(4u, EraseQueuedInstructions(queue)) << "two loads, the gep and the constant gep";
	EXPECT_EQ(1u, CountInstructions("f"));
	// The constant gep is a user of @g although it is no instruction. Had it been left behind, the
	// global would still look used.
	EXPECT_TRUE(module->getGlobalVariable("g")->use_empty());
	ExpectValid();
}

/* A large erase touched its values in hash order, so past the caches every
 * one was a miss: a value's newly dead operands now go straight after it,
 * while they are still in the cache. */
TEST_F(IRRewriteTest, ErasingTakesEachValuesDeadOperandsStraightAfterIt)
{
	// Writes 16 separate chains of address, load and add. Each value has a single user, so erasing
	// an add kills its load, and that in turn its address.
	std::string text = "define void @f(i32* %p) {\n";
	const int loads = 16;
	for (int i = 0; i < loads; ++i)
	{
		const std::string s = std::to_string(i);
		text += "  %q" + s + " = getelementptr i32, i32* %p, i64 " + s + "\n  %v" + s + " = load i32, i32* %q" + s +
		        "\n  %w" + s + " = add i32 %v" + s + ", 1\n";
	}
	text += "  ret void\n}\n";
	Parse(text.c_str());
	std::vector<std::string> order;
	{
		// The callback runs while the value still has its name, which is what makes the order
		// readable afterwards.
		InstructionEraseQueue queue(0, [&order](llvm::Value *value) { order.push_back(value->getName().str()); });
		for (int i = 0; i < loads; ++i)
			queue.Add(Named("f", ("w" + std::to_string(i)).c_str()));
	}
	// Three values for each of the 16 chains, 48 in all. This must hold before the loop, which
	// reads entries in threes.
	ASSERT_EQ(size_t(3 * loads), order.size());
	for (size_t at = 0; at < order.size(); at += 3)
	{
		// The number is taken from whichever add opens the group, so the order of the groups is
		// free and just the order inside each is fixed.
		const std::string s = order[at].substr(1);
		EXPECT_EQ("w" + s, order[at]);
		EXPECT_EQ("v" + s, order[at + 1]) << "the load straight after its user";
		EXPECT_EQ("q" + s, order[at + 2]) << "the address straight after its load";
	}
	EXPECT_EQ(1u, CountInstructions("f"));
	ExpectValid();
}

TEST_F(IRRewriteTest, ErasingAValueWithUsersErasesTheUsersAndClearLeavesTheRest)
{
	Parse(CHAIN_IR);
	{
		InstructionEraseQueue queue;
		queue.Add(Named("f", "c"));
		// Drops the queued entry, so the end of the scope erases nothing and %c stays although it
		// has no users.
		queue.Clear();
	}
	EXPECT_EQ(5u, CountInstructions("f"));
	{
		// No Clear this time, so the closing brace performs the erase.
		InstructionEraseQueue queue;
		queue.Add(Named("f", "a"));
	}
	/* a goes; u used it and goes too; b then dies; ret keeps undef. */
	EXPECT_EQ(nullptr, Named("f", "a"));
	EXPECT_EQ(nullptr, Named("f", "u"));
	EXPECT_EQ(nullptr, Named("f", "b"));
}

// The loop makes %phi and %next depend on each other, so a walk over pointers has to cope with a
// cycle. %g1, %g2 and %h1 let the selects mix pointers with equal and with different bases.
const char *const BASES_IR = R"(
@g = global [4 x i32] zeroinitializer
@h = global [4 x i32] zeroinitializer
define void @f(i1 %c, i32* %arg) {
entry:
  %g1 = getelementptr [4 x i32], [4 x i32]* @g, i64 0, i64 1
  %g2 = getelementptr [4 x i32], [4 x i32]* @g, i64 0, i64 2
  %same = select i1 %c, i32* %g1, i32* %g2
  %h1 = getelementptr [4 x i32], [4 x i32]* @h, i64 0, i64 1
  %two = select i1 %c, i32* %g1, i32* %h1
  %cast = bitcast i32* %arg to i8*
  br label %loop
loop:
  %phi = phi i8* [ %cast, %entry ], [ %next, %loop ]
  %next = getelementptr i8, i8* %phi, i64 1
  %load = load i32*, i32** undef
  %fromLoad = getelementptr i32, i32* %load, i64 1
  %constInt = getelementptr i32, i32* inttoptr (i64 64 to i32*), i64 1
  br i1 %c, label %loop, label %done
done:
  ret void
}
)";

TEST_F(IRRewriteTest, UniquePointerBases)
{
	Parse(BASES_IR);
	llvm::Function *f = module->getFunction("f");
	// Both arms of same lead to @g, while two leads to @g and @h and so has no unique base. For
	// phi the back edge through %next only returns to the phi, which leaves %cast and, behind the
	// bitcast, %arg. A load ends the walk and is itself the base.
	struct
	{
		const char *pointer;
		llvm::Value *base;
	} cases[] = {
		{"same", module->getGlobalVariable("g")}, {"two", nullptr}, {"phi", f->getArg(1)}, {"next", f->getArg(1)},
		{"fromLoad", Named("f", "load")},
	};
	for (auto &test : cases)
		EXPECT_EQ(test.base, GetUniquePointerBase(Named("f", test.pointer))) << test.pointer;
	// An address made from an integer has no object behind it, so the inttoptr expression itself
	// is returned rather than null.
	llvm::Value *constInt = GetUniquePointerBase(Named("f", "constInt"));
	ASSERT_NE(nullptr, constInt);
	EXPECT_TRUE(llvm::isa<llvm::ConstantExpr>(constInt));
}

TEST(InternalNames, StripPrefix)
{
	// The digits after _I give the length to keep: _I5colorRest keeps five characters, color.
	// Without digits the length is 0, so _Ix becomes empty. A length beyond the end, as in _I9ab,
	// or too large for an integer, keeps what is there. If nothing follows the prefix or its
	// digits, as in _I and _I123, the name comes back unchanged.
	struct
	{
		const char *name;
		const char *stripped;
	} cases[] = {
		{"_I5colorRest", "color"}, {"_Ix", ""},     {"vertex", "vertex"}, {"_I", "_I"},
		{"_I123", "_I123"},        {"_I9ab", "ab"}, {"_I2ab", "ab"},      {"_I99999999999999999999999x", "x"},
	};
	for (auto &test : cases)
		EXPECT_EQ(test.stripped, StripInternalNamePrefix(test.name).str()) << test.name;
}

TEST_F(IRRewriteTest, RebuildIntegerExpressionAsType)
{
	Parse(R"(
define i64 @f(i32 %x) {
  %wide = zext i32 %x to i64
  %sum = add nuw i64 %wide, 4
  %plain = add i64 %wide, 4
  %div = udiv i64 %wide, 4
  %scaled = shl nsw i64 %sum, 2
  ret i64 %scaled
}
)");
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	// Null is the normal way to refuse, hence the cast that accepts it; the assertion below then
	// stops the test before sum is used.
	auto *sum = llvm::dyn_cast_or_null<llvm::BinaryOperator>(RebuildIntegerExpressionAsType(Named("f", "sum"), i32));
	ASSERT_NE(nullptr, sum);
	EXPECT_EQ(llvm::Instruction::Add, sum->getOpcode());
	// The zext started from i32, the type asked for, so the new add takes %x directly instead of
	// truncating %wide.
	EXPECT_EQ(module->getFunction("f")->getArg(0), sum->getOperand(0));
	EXPECT_EQ(4u, llvm::cast<llvm::ConstantInt>(sum->getOperand(1))->getZExtValue());
	EXPECT_EQ(Named("f", "sum"), sum->getNextNode()) << "inserted before the original";
	// Differs from %sum just in lacking nuw, and is refused. The udiv below is refused as well.
	EXPECT_EQ(nullptr, RebuildIntegerExpressionAsType(Named("f", "plain"), i32));
	EXPECT_EQ(nullptr, RebuildIntegerExpressionAsType(Named("f", "div"), i32));
	// The whole tree has to be convertible: the shl depends on %sum, which is rebuilt along with
	// it.
	EXPECT_NE(nullptr, RebuildIntegerExpressionAsType(Named("f", "scaled"), i32));
	// Constants keep their low 32 bits: 0x100000005 becomes 5.
	auto *truncated =
		RebuildIntegerExpressionAsType(llvm::ConstantInt::get(llvm::Type::getInt64Ty(context), 0x100000005ull), i32);
	EXPECT_EQ(5u, llvm::cast<llvm::ConstantInt>(truncated)->getZExtValue());
	ExpectValid();
}

TEST_F(IRRewriteTest, HoistingMovesPureChainsAndRefusesMemoryAndPhis)
{
	Parse(R"(
define i32 @f(i32 %x, i32* %p) {
entry:
  %first = add i32 %x, 0
  %a = mul i32 %x, 3
  %b = add i32 %a, 1
  %l = load i32, i32* %p
  %c = add i32 %l, %b
  br label %next
next:
  %phi = phi i32 [ %x, %entry ]
  %d = add i32 %phi, 1
  ret i32 %c
}
)");
	llvm::Instruction *first = Named("f", "first");
	bool moved = false;
	// %b needs %a, so %a has to move first. The result is %a, %b, %first, which the check two
	// nodes back from %first confirms.
	ASSERT_TRUE(HoistBefore(Named("f", "b"), first, nullptr, &moved));
	EXPECT_TRUE(moved);
	EXPECT_EQ(Named("f", "a"), first->getPrevNode()->getPrevNode());
	EXPECT_FALSE(HoistBefore(Named("f", "l"), first, nullptr)) << "reads memory";
	// %c is a plain add, but hoisting it would require moving %l too, so one operand that reads
	// memory refuses the whole chain.
	EXPECT_FALSE(HoistBefore(Named("f", "c"), first, nullptr)) << "needs the load";
	// Built after the successful hoist. Moves inside one block do not change which blocks dominate
	// which, so the tree would hold across them anyway.
	llvm::DominatorTree tree(*module->getFunction("f"));
	EXPECT_FALSE(HoistBefore(Named("f", "d"), first, &tree)) << "needs a phi";
	// %b already stands before %c in the same block, so it is returned as it is.
	EXPECT_EQ(Named("f", "b"), GetIfAvailableBefore(Named("f", "b"), Named("f", "c"), &tree));
	ExpectValid();
}

TEST_F(IRRewriteTest, RegisterFormatsOfTypes)
{
	Parse(R"(
%s = type { i32 }
define void @f() {
  ret void
}
)");
	struct
	{
		llvm::Type *type;
		bool isSigned;
		UF_REGFORMAT format;
	} cases[] = {
		{llvm::Type::getHalfTy(context), false, UF_REGFORMAT_F16},
		{llvm::Type::getFloatTy(context), false, UF_REGFORMAT_F32},
		{llvm::StructType::getTypeByName(context, "s"), true, UF_REGFORMAT_F32},
		{llvm::Type::getDoubleTy(context), true, UF_REGFORMAT_U32},
		{llvm::Type::getVoidTy(context), false, UF_REGFORMAT_UNTYPED},
		{llvm::Type::getInt8Ty(context), true, UF_REGFORMAT_I8_UN},
		{llvm::Type::getInt8Ty(context), false, UF_REGFORMAT_U8_UN},
		{llvm::FixedVectorType::get(llvm::Type::getInt16Ty(context), 4), true, UF_REGFORMAT_I16},
		{llvm::Type::getInt16Ty(context), false, UF_REGFORMAT_U16},
		{llvm::Type::getInt1Ty(context), false, UF_REGFORMAT_U32},
		{llvm::Type::getInt64Ty(context), true, UF_REGFORMAT_I32},
		{llvm::Type::getIntNTy(context, 33), true, UF_REGFORMAT_U32},
		{llvm::Type::getInt128Ty(context), false, UF_REGFORMAT_U32},
		{module->getFunction("f")->getType(), false, UF_REGFORMAT_UNTYPED},
		{llvm::Type::getInt8PtrTy(context), false, UF_REGFORMAT_I32},
		{llvm::ArrayType::get(llvm::Type::getHalfTy(context), 3), false, UF_REGFORMAT_F16},
	};
	for (auto &test : cases)
		EXPECT_EQ(test.format, GetUFRegFormatForType(test.type, test.isSigned)) << TypeText(test.type);
	// Shows that the whole table is supported input. UNTYPED for void or a function pointer is
	// thus a proper answer and not a sign of failure.
	EXPECT_FALSE(FlushCompileFailures(*module));

	// Here UNTYPED does go with a recorded failure, so the result alone cannot tell the two apart.
	EXPECT_EQ(UF_REGFORMAT_UNTYPED, GetUFRegFormatForType(llvm::Type::getIntNTy(context, 48), true));
	EXPECT_EQ(0u, GetUFRegFormatSize(UF_REGFORMAT_F64));
	// Flushing reports whether failures exist, and the list can still be read afterwards. It holds
	// two: one for the 48-bit integer and one for the size of F64.
	EXPECT_EQ(2u, FlushCompileFailures(*module) ? GetCompileFailures(*module).size() : 0u)
		<< "both are internal errors";
}

TEST(RegisterFormats, Sizes)
{
	// Sizes are in bytes. F64 is left out because asking for it records a failure, and this test
	// has no fixture to clear it.
	const std::pair<UF_REGFORMAT, uint32_t> cases[] = {
		{UF_REGFORMAT_F32, 4}, {UF_REGFORMAT_I32, 4}, {UF_REGFORMAT_U32, 4},   {UF_REGFORMAT_F16, 2},
		{UF_REGFORMAT_I16, 2}, {UF_REGFORMAT_U16, 2}, {UF_REGFORMAT_I8_UN, 1}, {UF_REGFORMAT_U8_UN, 1},
	};
	for (auto &[format, bytes] : cases)
		EXPECT_EQ(bytes, GetUFRegFormatSize(format)) << format;
}

TEST_F(IRRewriteTest, MetadataCopyKeepsAliasTypesForMemoryAccessesOnly)
{
	Parse(R"(
define i32 @f(i32* %p) {
  %l = load i32, i32* %p, !tbaa !0, !range !3
  %a = add i32 %l, 1
  %m = load i32, i32* %p
  ret i32 %a
}
!0 = !{!1, !1, i64 0}
!1 = !{!"int", !2}
!2 = !{!"root"}
!3 = !{i32 0, i32 10}
)");
	llvm::Instruction *l = Named("f", "l");
	llvm::Instruction *a = Named("f", "a");
	llvm::Instruction *m = Named("f", "m");
	// The add comes first and does not access memory, so the alias type is dropped for %m as well,
	// although %m is a load. The range goes to both.
	CopyInstructionMetadata(l, a, {m});
	EXPECT_EQ(nullptr, a->getMetadata(llvm::LLVMContext::MD_tbaa));
	EXPECT_EQ(nullptr, m->getMetadata(llvm::LLVMContext::MD_tbaa)) << "decided by the first destination";
	EXPECT_NE(nullptr, a->getMetadata(llvm::LLVMContext::MD_range));
	EXPECT_NE(nullptr, m->getMetadata(llvm::LLVMContext::MD_range));
	// With the load as first destination the alias type is copied. This must come after the check
	// that %m had none.
	CopyInstructionMetadata(l, m);
	EXPECT_NE(nullptr, m->getMetadata(llvm::LLVMContext::MD_tbaa));
}

TEST_F(IRRewriteTest, MetadataEntriesAndCoefficientTasks)
{
	Parse(R"(
define void @main() {
  ret void
}
define void @__ZUL_CoefficientUpdateTask_main() {
  ret void
}
!__ZUL_CoefficientUpdateTasks = !{!0}
!0 = !{void ()* @main, void ()* @__ZUL_CoefficientUpdateTask_main}
!named = !{!1}
!1 = !{!"header", !2, !3}
!2 = !{!"first", i32 1}
!3 = !{!"second", i32 2}
)");
	llvm::MDNode *tuple = module->getNamedMetadata("named")->getOperand(0);
	// An entry is matched by the string in its own first operand: !3 starts with "second" and is
	// operand 2 of the tuple.
	EXPECT_EQ(tuple->getOperand(2).get(), FindMetadataEntryByName(tuple, "second"));
	EXPECT_EQ(nullptr, FindMetadataEntryByName(tuple, "header")) << "operand 0 is no entry";
	llvm::Function *main = module->getFunction("main");
	llvm::Function *task = module->getFunction("__ZUL_CoefficientUpdateTask_main");
	EXPECT_FALSE(IsCoefficientUpdateTaskName(*main));
	EXPECT_TRUE(IsCoefficientUpdateTaskName(*task));
	// Found through the named metadata, whose pairs list a function and then its task. The lookup
	// goes one way, so asking with the task itself gives null.
	EXPECT_EQ(task, GetCoefficientUpdateTask(*main));
	EXPECT_EQ(nullptr, GetCoefficientUpdateTask(*task));
}

TEST_F(IRRewriteTest, InnermostElementType)
{
	Parse("");
	llvm::Type *half = llvm::Type::getHalfTy(context);
	// Peels three layers in turn: the pointer in address space 1, the array of two and the vector
	// of four.
	llvm::Type *nested = llvm::PointerType::get(llvm::ArrayType::get(llvm::FixedVectorType::get(half, 4), 2), 1);
	EXPECT_EQ(half, GetInnermostElementType(nested));
}

} // namespace
