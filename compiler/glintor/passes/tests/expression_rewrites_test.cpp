/*
 * The shared expression rewrites on small functions, each verified after
 * the rewrite.
 */
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "passes/expression_rewrites.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Each test parses a small @f and finds instructions in it by name, so the names in the IR text
// are part of the test.
class ExpressionRewritesTest : public NamedIRTest
{
  protected:
	/* Rewrites %g of @f with the native sine and cosine (optionally
	 * exchanged) and prints the function for comparison. */
	bool Rewrite(bool cosineFirst = false)
	{
		llvm::Function *sine = module->getFunction("_Z10native_sinf");
		llvm::Function *cosine = module->getFunction("_Z10native_cosf");
		// Exchanging the two functions lets a test offer the cosine as the first factor; the
		// rewrite itself is given no other hint as to which one is the sine.
		bool changed = cosineFirst ? RewriteSinCosProduct(Named("f", "g"), cosine, sine)
		                           : RewriteSinCosProduct(Named("f", "g"), sine, cosine);
		// Verified even when nothing changed, so a rewrite that gives up halfway is caught as
		// well.
		ExpectValid();
		return changed;
	}

	std::string FunctionText()
	{
		std::string text;
		llvm::raw_string_ostream stream(text);
		module->getFunction("f")->print(stream);
		return stream.str();
	}
};

// The body must define %g, which the appended return uses. %x is computed from %in so that it is
// an instruction and not an argument, a difference the rewrite depends on; %a serves as an extra
// factor and %y as a second, unrelated angle.
std::string SinCosModule(const char *body)
{
	return std::string(R"(
declare float @_Z10native_sinf(float)
declare float @_Z10native_cosf(float)
define float @f(float %in, float %a, float %y) {
  %x = fadd float %in, 1.0
)") + body +
	       "  ret float %g\n}\n";
}

// The identity is sin(x) * cos(x) = sin(2x) / 2. At x = pi/4 the product is 0.7071 * 0.7071 = 0.5,
// and sin(pi/2) / 2 is 0.5 too.
TEST_F(ExpressionRewritesTest, PlainProductBecomesHalfSineOfDouble)
{
	std::string text = SinCosModule(R"(
  %s = call float @_Z10native_sinf(float %x)
  %c = call float @_Z10native_cosf(float %x)
  %g = fmul fast float %s, %c
)");
	Parse(text.c_str());
	ASSERT_TRUE(Rewrite());
	auto *ret = llvm::cast<llvm::ReturnInst>(module->getFunction("f")->getEntryBlock().getTerminator());
	auto *half = llvm::dyn_cast<llvm::BinaryOperator>(ret->getReturnValue());
	ASSERT_NE(nullptr, half) << FunctionText();
	EXPECT_EQ(llvm::Instruction::FDiv, half->getOpcode());
	// The existing sine call is reused with a new argument instead of a second call being made,
	// and the division follows it directly.
	llvm::Instruction *s = Named("f", "s");
	EXPECT_EQ(s, half->getOperand(0));
	EXPECT_EQ(half, s->getNextNode());
	// The argument is now %x combined with something by a binary operator, and that new
	// instruction must carry the full fast-math flags of the product it came from.
	auto *doubled = llvm::cast<llvm::BinaryOperator>(llvm::cast<llvm::CallInst>(s)->getArgOperand(0));
	EXPECT_EQ(Named("f", "x"), doubled->getOperand(0));
	EXPECT_TRUE(doubled->getFastMathFlags().isFast());
}

// One condition is broken in each body. The last lists six of the seven fast-math flags and leaves
// out afn, which is enough to forbid the rewrite.
TEST_F(ExpressionRewritesTest, ShapesThatAreLeftAlone)
{
	const char *const bodies[] = {
		/* x is an argument */
		"  %s = call float @_Z10native_sinf(float %in)\n  %c = call float @_Z10native_cosf(float %in)\n"
		"  %g = fmul fast float %s, %c\n",
		/* different arguments */
		"  %s = call float @_Z10native_sinf(float %x)\n  %c = call float @_Z10native_cosf(float %y)\n"
		"  %g = fmul fast float %s, %c\n",
		/* the inner product has a second user */
		"  %s = call float @_Z10native_sinf(float %x)\n  %p = fmul fast float %s, %a\n"
		"  %c = call float @_Z10native_cosf(float %x)\n  %g = fmul fast float %p, %c\n"
		"  %keep = fadd float %p, 1.0\n",
		/* not all fast-math flags */
		"  %s = call float @_Z10native_sinf(float %x)\n  %c = call float @_Z10native_cosf(float %x)\n"
		"  %g = fmul reassoc nnan ninf nsz arcp contract float %s, %c\n",
	};
	for (const char *body : bodies)
	{
		std::string text = SinCosModule(body);
		Parse(text.c_str());
		// Comparing the whole text catches a rewrite that returns false but has already altered an
		// operand or left a new instruction behind.
		std::string before = FunctionText();
		EXPECT_FALSE(Rewrite()) << body;
		EXPECT_EQ(before, FunctionText());
	}
}

// A factor %a sits between the two calls: (sin x * a) * cos x. Here %p already uses the sine, so
// it becomes (sin(2x) / 2) * a, which is the complete result, and the return takes %p in place of
// %g.
TEST_F(ExpressionRewritesTest, FactorBesideEitherCall)
{
	std::string text = SinCosModule(R"(
  %s = call float @_Z10native_sinf(float %x)
  %p = fmul fast float %s, %a
  %c = call float @_Z10native_cosf(float %x)
  %g = fmul fast float %p, %c
)");
	Parse(text.c_str());
	ASSERT_TRUE(Rewrite());
	auto *ret = llvm::cast<llvm::ReturnInst>(module->getFunction("f")->getEntryBlock().getTerminator());
	EXPECT_EQ(Named("f", "p"), ret->getReturnValue()) << "the inner product replaces the outer";
	auto *half = llvm::cast<llvm::Instruction>(Named("f", "p")->getOperand(0));
	EXPECT_EQ(llvm::Instruction::FDiv, half->getOpcode());

	// With the cosine first, %p comes before the sine call and so cannot use its result. The outer
	// product is therefore the one rebuilt, with %a and the halved sine as its operands.
	text = SinCosModule(R"(
  %c = call float @_Z10native_cosf(float %x)
  %p = fmul fast float %c, %a
  %s = call float @_Z10native_sinf(float %x)
  %g = fmul fast float %p, %s
)");
	Parse(text.c_str());
	ASSERT_TRUE(Rewrite(true));
	llvm::Instruction *g = Named("f", "g");
	EXPECT_EQ(module->getFunction("f")->getArg(1), g->getOperand(0)) << "G becomes a x (sine / 2)";
	EXPECT_EQ(llvm::Instruction::FDiv, llvm::cast<llvm::Instruction>(g->getOperand(1))->getOpcode());
}

// The index is c2 + (lid + c1), and for local id 0 the rebuilt one is c2 + (0 + c1). With c1 = 3
// and c2 = 5 that is 8, whichever work item computes it.
TEST_F(ExpressionRewritesTest, IndexForLocalIdZeroClonesTheChain)
{
	Parse(R"(
declare i32 @llvm.qlu.ugetlocalid(i32)
define i32 @f(i32 %c1, i32 %c2) {
  %lid = call i32 @llvm.qlu.ugetlocalid(i32 0)
  %first = add nsw i32 %lid, %c1
  %second = add nsw i32 %c2, %first
  ret i32 %second
}
)");
	llvm::Function *f = module->getFunction("f");
	llvm::Instruction *lid = &f->getEntryBlock().front();
	llvm::Instruction *first = lid->getNextNode();
	llvm::Instruction *second = first->getNextNode();
	/* Divergent as the analysis marks it: the local id and what it feeds. */
	auto divergent = [&](const llvm::Value &value) { return &value == lid || &value == first || &value == second; };
	// The predicate stands in for the divergence analysis: values it rejects, %c1 and %c2, are
	// used as they are, while those it accepts have to be cloned or replaced.
	auto *rebuilt = llvm::dyn_cast<llvm::BinaryOperator>(RebuildIndexForLocalIdZero(divergent, second));
	ASSERT_NE(nullptr, rebuilt);
	EXPECT_EQ(second, rebuilt->getPrevNode());
	// The clone keeps the operand order: %first was operand 1 of %second, so its copy is too. The
	// copy itself has the constant 0 where the local id was, %c1 unchanged, and the original's nsw
	// flag.
	auto *inner = llvm::cast<llvm::BinaryOperator>(rebuilt->getOperand(1));
	EXPECT_EQ(first, inner->getPrevNode());
	EXPECT_TRUE(llvm::cast<llvm::ConstantInt>(inner->getOperand(0))->isZero());
	EXPECT_EQ(f->getArg(0), inner->getOperand(1));
	EXPECT_TRUE(inner->hasNoSignedWrap());
	EXPECT_EQ(second, f->getEntryBlock().getTerminator()->getOperand(0)) << "the copied adds stay";
	ExpectValid();
}

// LLVM keeps one object for equal constants, so both loads share the same constant expression
// although the text spells it twice.
TEST_F(ExpressionRewritesTest, ConstantExpressionsBecomeInstructionsOnce)
{
	Parse(R"(
@g = global [4 x i32] zeroinitializer
define void @f() {
  %a = load i32, i32* getelementptr ([4 x i32], [4 x i32]* @g, i64 0, i64 1)
  %b = load i32, i32* getelementptr ([4 x i32], [4 x i32]* @g, i64 0, i64 1)
  ret void
}
)");
	llvm::Instruction *a = Named("f", "a");
	llvm::Instruction *b = Named("f", "b");
	auto *constant = llvm::cast<llvm::ConstantExpr>(a->getOperand(0));
	// The map from constants to the instructions made for them has to be passed to both calls;
	// that is how the second one finds the first result and makes nothing new.
	ConstantExprInstructions made;
	llvm::SmallVector<llvm::Use *, 4> work;
	llvm::Instruction *first = MaterialiseConstantExpr(constant, a, made, work);
	a->setOperand(0, first);
	llvm::Instruction *second = MaterialiseConstantExpr(constant, b, made, work);
	b->setOperand(0, second);
	EXPECT_EQ(first, second);
	// The instruction is placed before %a, the first user, and so also comes before %b in the same
	// block.
	EXPECT_EQ(first, a->getPrevNode());
	EXPECT_TRUE(work.empty()) << "a global and integers are no constant operands to queue";
	// Both loads now use the instruction, so the constant expression has no users left and can be
	// destroyed.
	EXPECT_TRUE(DestroyDeadConstantExprUsers(constant));
	ExpectValid();
}

TEST_F(ExpressionRewritesTest, DeadConstantExpressionUsers)
{
	Parse(R"(
@g = global i32 0
define i64 @f() {
  %v = ptrtoint i32* @g to i64
  ret i64 %v
}
)");
	llvm::LLVMContext &c = context;
	llvm::GlobalVariable *g = module->getGlobalVariable("g");
	// Nested constants remain in the use list of @g even when no instruction refers to them. The
	// outer one uses the inner one, so it has to go first.
	auto *inner = llvm::cast<llvm::ConstantExpr>(llvm::ConstantExpr::getBitCast(g, llvm::Type::getInt8PtrTy(c)));
	auto *outer = llvm::ConstantExpr::getGetElementPtr(llvm::Type::getInt8Ty(c), inner,
	                                                   llvm::ConstantInt::get(llvm::Type::getInt64Ty(c), 3));
	ASSERT_TRUE(outer->use_empty());
	EXPECT_TRUE(DestroyDeadConstantExprUsers(inner)) << "the unused outer one, then the inner one";
	// Only %v still uses the global; both constants have dropped out of its use list.
	EXPECT_EQ(1u, g->getNumUses());

	// The i32 cast is a different constant from the i64 ptrtoint instruction %v, so it adds its
	// own use of @g. The add then gives it a live user.
	auto *kept = llvm::cast<llvm::ConstantExpr>(llvm::ConstantExpr::getPtrToInt(g, llvm::Type::getInt32Ty(c)));
	llvm::IRBuilder<> builder(module->getFunction("f")->getEntryBlock().getTerminator());
	llvm::BinaryOperator::Create(llvm::Instruction::Add, kept, builder.getInt32(1), "user",
	                             module->getFunction("f")->getEntryBlock().getTerminator());
	// An instruction is not a dead user, so the constant has to stay. The uses of @g are then %v
	// and this cast, two in all.
	EXPECT_FALSE(DestroyDeadConstantExprUsers(kept));
	EXPECT_EQ(2u, g->getNumUses());
}

// A chain qualifies if each insert feeding it has a single use. %shared fails through its uses in
// %one and %two, while %alone feeds only %top and %top only %shuffle.
TEST_F(ExpressionRewritesTest, SingleUseElementChains)
{
	Parse(R"(
define <2 x float> @f(<2 x float> %v, <2 x float> %w, float %s) {
  %shared = insertelement <2 x float> %v, float %s, i32 0
  %one = insertelement <2 x float> %shared, float %s, i32 1
  %two = fadd <2 x float> %shared, %shared
  %alone = insertelement <2 x float> %w, float %s, i32 1
  %top = insertelement <2 x float> %alone, float %s, i32 0
  %shuffle = shufflevector <2 x float> %top, <2 x float> <float 1.0, float 2.0>, <2 x i32> <i32 0, i32 3>
  %r = fadd <2 x float> %one, %two
  %r2 = fadd <2 x float> %r, %shuffle
  ret <2 x float> %r2
}
)");
	EXPECT_FALSE(IsSingleUseElementChain(Named("f", "one"))) << "%shared has two users";
	EXPECT_TRUE(IsSingleUseElementChain(Named("f", "top")));
	// The shuffle is accepted with a constant vector as its second operand, and the chain below it
	// ends at the argument %w.
	EXPECT_TRUE(IsSingleUseElementChain(Named("f", "shuffle")));
	// An undefined vector has no elements to trace and counts as a finished chain.
	EXPECT_TRUE(IsSingleUseElementChain(llvm::UndefValue::get(Named("f", "one")->getType())));
}

} // namespace
