/*
 * TessControlLoopPass over tessellation-control entry points: the loops,
 * slots and per-invocation arrays it builds, checked by running the
 * lowered function on the host (one call runs every invocation) against
 * what barrier semantics give, and the inputs it refuses.
 */
#include <llvm/IR/Instructions.h>

#include "passes/compile_failure.h"
#include "passes/pass_wrappers.h"
#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"

namespace
{

/* Every invocation writes its own output before the first barrier and
 * reads its neighbour's after it; a float and the invocation id cross. */
const char *const ONE_BARRIER = R"(
@"ZUL::InvocationId" = global i32 0
@out = global [8 x float] zeroinitializer
@result = global [8 x float] zeroinitializer
declare void @"ZUL::TessBarrier"()

define void @glsl_main() {
entry:
  %id = load i32, i32* @"ZUL::InvocationId"
  %f = sitofp i32 %id to float
  %v = fmul float %f, 10.0
  %slot = getelementptr [8 x float], [8 x float]* @out, i32 0, i32 %id
  store float %v, float* %slot
  %same = fadd float 1.0, 2.0
  call void @"ZUL::TessBarrier"()
  %next = add i32 %id, 1
  %wrapped = urem i32 %next, PATCH
  %neighbourSlot = getelementptr [8 x float], [8 x float]* @out, i32 0, i32 %wrapped
  %neighbour = load float, float* %neighbourSlot
  %sum = fadd float %neighbour, %v
  %total = fadd float %sum, %same
  %resultSlot = getelementptr [8 x float], [8 x float]* @result, i32 0, i32 %id
  store float %total, float* %resultSlot
  ret void
}

!glsl.shader_type = !{!0}
!0 = !{!"TessellationControl"}
!SPV.API.output_patch_size = !{!1}
!1 = !{!"PATCH"}
)";

/* Two barriers; a boolean and a private array cross them. */
const char *const TWO_BARRIERS = R"(
@"prefix.ZUL::InvocationId.suffix" = global i32 0
@out = global [8 x float] zeroinitializer
@second = global [8 x float] zeroinitializer
@result = global [8 x float] zeroinitializer
declare void @"ZUL::TessBarrier"()

define void @glsl_main() {
entry:
  %private = alloca [2 x float]
  %id = load i32, i32* @"prefix.ZUL::InvocationId.suffix"
  %low = and i32 %id, 1
  %odd = icmp ne i32 %low, 0
  %f = sitofp i32 %id to float
  %first = getelementptr [2 x float], [2 x float]* %private, i32 0, i32 0
  store float %f, float* %first
  %slot = getelementptr [8 x float], [8 x float]* @out, i32 0, i32 %id
  store float %f, float* %slot
  call void @"ZUL::TessBarrier"()
  %next = add i32 %id, 1
  %wrapped = urem i32 %next, PATCH
  %neighbourSlot = getelementptr [8 x float], [8 x float]* @out, i32 0, i32 %wrapped
  %neighbour = load float, float* %neighbourSlot
  %secondPrivate = getelementptr [2 x float], [2 x float]* %private, i32 0, i32 1
  store float %neighbour, float* %secondPrivate
  %doubled = fmul float %neighbour, 2.0
  %secondSlot = getelementptr [8 x float], [8 x float]* @second, i32 0, i32 %id
  store float %doubled, float* %secondSlot
  call void @"ZUL::TessBarrier"()
  %a = load float, float* %first
  %b = load float, float* %secondPrivate
  %picked = select i1 %odd, float %a, float %b
  %back = add i32 %id, PATCH_LESS_ONE
  %backWrapped = urem i32 %back, PATCH
  %previousSlot = getelementptr [8 x float], [8 x float]* @second, i32 0, i32 %backWrapped
  %previous = load float, float* %previousSlot
  %total = fadd float %picked, %previous
  %resultSlot = getelementptr [8 x float], [8 x float]* @result, i32 0, i32 %id
  store float %total, float* %resultSlot
  ret void
}

!glsl.shader_type = !{!0}
!0 = !{!"TessellationControl"}
!SPV.API.output_patch_size = !{!1}
!1 = !{!"PATCH"}
)";

// Fills in the patch size of the IR texts above. With size 3, "PATCH_LESS_ONE" becomes "2" and
// "PATCH" becomes "3", both in the urem arithmetic and in the metadata string, so the two cannot
// disagree.
std::string WithPatchSize(const char *text, int size)
{
	std::string result = text;
	auto replace = [&result](const std::string &from, const std::string &to)
	{
		// The search resumes behind the inserted text, so a replacement is not scanned again.
		for (size_t at = result.find(from); at != std::string::npos; at = result.find(from, at + to.size()))
			result.replace(at, from.size(), to);
	};
	// The longer placeholder has to go first: "PATCH" is its prefix, and replacing that first
	// would leave "3_LESS_ONE" in the IR.
	replace("PATCH_LESS_ONE", std::to_string(size - 1));
	replace("PATCH", std::to_string(size));
	return result;
}

// Tests call Lower and then Execute. Both work on the fixture's current module, so Execute runs
// whatever the last Lower left there.
class TessControlLoopTest : public PassTest
{
  protected:
	/* Lowers the entry point; false when the pass refused. */
	bool Lower(const std::string &text)
	{
		Parse(text.c_str());
		// Failures are cleared before the run and flushed to the module after it, so a test that
		// then asks HasCompileFailed hears about this run and not about an earlier one.
		ClearCompileFailures();
		// The pass has no success flag of its own here. A refusal shows as all analyses preserved,
		// which holds only if the pass reports a change whenever it lowers something.
		const bool changed = !RunWithTargetAnalyses(TessControlLoopPass()).areAllPreserved();
		FlushCompileFailures(*module);
		return changed;
	}

	/* Runs glsl_main once on the host and returns @result. */
	std::vector<float> Execute(int size)
	{
		std::unique_ptr<llvm::orc::LLJIT> jit = CompileOnHost(*module);
		// Zeros of the full length keep the callers' result[i] within range when the host compile
		// fails.
		if (jit == nullptr)
			return std::vector<float>(size);
		// A single call is enough, because the lowered function contains the loops over the
		// invocations.
		LookupOnHost<void (*)()>(*jit, "glsl_main")();
		auto *result = LookupOnHost<float *>(*jit, "result");
		// The values are copied out while the JIT is still alive; the pointer leads into memory
		// that goes away with it on return. @result has eight elements, so size must not exceed 8.
		return std::vector<float>(result, result + size);
	}

	// Matches by prefix, because LLVM appends a number to a block name that is already taken in
	// the function.
	unsigned CountBlocks(const char *name)
	{
		unsigned count = 0;
		for (llvm::BasicBlock &block : *module->getFunction("glsl_main"))
			count += block.getName().startswith(name);
		return count;
	}
};

TEST_F(TessControlLoopTest, EachInvocationSeesTheOthersWritesAfterABarrier)
{
	// Size 1 is the edge case in which an invocation is its own neighbour: (0 + 1) % 1 is 0, so
	// the expected result is 0 + 0 + 3.
	for (int size : {1, 3, 4})
	{
		SCOPED_TRACE(size);
		ASSERT_TRUE(Lower(WithPatchSize(ONE_BARRIER, size)));
		// One barrier cuts the body into two parts, and each part gets a loop of its own. In one
		// shared loop invocation 0 would read its neighbour's output before invocation 1 had
		// written it.
		EXPECT_EQ(CountBlocks("BarrierPartitionHeader"), 2u);
		EXPECT_EQ(CountBlocks("BarrierPartitionExit"), 2u);
		EXPECT_EQ(CountBlocks("afterBarrier"), 1u);
		// The calls must be gone while the declaration stays; getFunction would otherwise return
		// null here.
		EXPECT_EQ(module->getFunction("ZUL::TessBarrier")->getNumUses(), 0u);
		// The second argument lets the lookup find a global with internal linkage too.
		ASSERT_NE(module->getGlobalVariable("ZUL::LocalInvocationId", true), nullptr);
		/* Two slots: the float and the id; the sum of constants has none. */
		unsigned slots = 0;
		// The input has no alloca, so each one found in the entry block was added by the lowering.
		// %f gets no slot either, since nothing behind the barrier uses it.
		for (llvm::Instruction &instruction : module->getFunction("glsl_main")->getEntryBlock())
			slots += llvm::isa<llvm::AllocaInst>(instruction);
		EXPECT_EQ(slots, 2u);
		std::vector<float> result = Execute(size);
		// Own value, neighbour's value and the constant sum. For size 3, invocation 2 wraps round
		// to neighbour 0 and gets 0 + 20 + 3 = 23, while invocation 0 gets 10 + 0 + 3 = 13.
		for (int i = 0; i < size; ++i)
			EXPECT_EQ(result[i], 10.0f * float((i + 1) % size) + 10.0f * float(i) + 3.0f) << i;
	}
}

TEST_F(TessControlLoopTest, TheInvocationIdIsFoundByItsBuiltinSlotWithoutItsName)
{
	std::string text = WithPatchSize(ONE_BARRIER, 3);
	// Searching from the start each time still ends, because the new name does not contain the old
	// one. The 20 is the length of the quoted name including the @ sign and both quotes.
	for (size_t at = text.find("@\"ZUL::InvocationId\""); at != std::string::npos;
	     at = text.find("@\"ZUL::InvocationId\""))
		text.replace(at, 20, "@_I2idA");
	// With the name gone, this metadata is what still marks the global as the invocation id. Node
	// number 5 is free in the text, which uses only !0 and !1.
	text += "!id = !{!5}\n!5 = !{!\"0\", !\"128\"}\n";
	ASSERT_TRUE(Lower(text));
	// The reads of the global must all have been replaced; one left behind would give every
	// invocation the same id.
	EXPECT_TRUE(module->getGlobalVariable("_I2idA")->use_empty());
	std::vector<float> result = Execute(3);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(result[i], 10.0f * float((i + 1) % 3) + 10.0f * float(i) + 3.0f) << i;
}

TEST_F(TessControlLoopTest, BooleansAndPrivateArraysCrossTwoBarriers)
{
	for (int size : {2, 3, 5})
	{
		SCOPED_TRACE(size);
		ASSERT_TRUE(Lower(WithPatchSize(TWO_BARRIERS, size)));
		// Two barriers make three parts, hence three loops.
		EXPECT_EQ(CountBlocks("BarrierPartitionHeader"), 3u);
		bool perInvocationPrivate = false, wideBoolean = false;
		for (llvm::Instruction &instruction : module->getFunction("glsl_main")->getEntryBlock())
			if (auto *alloca = llvm::dyn_cast<llvm::AllocaInst>(&instruction))
			{
				auto *array = llvm::dyn_cast<llvm::ArrayType>(alloca->getAllocatedType());
				// After the lowering, every alloca in the entry block must be an array with one
				// element per invocation, including the one that held the shader's private array.
				ASSERT_NE(array, nullptr);
				EXPECT_EQ(array->getNumElements(), unsigned(size));
				// The private [2 x float] becomes an array of arrays, for size 3 [3 x [2 x
				// float]]. The element count alone would not show this at size 2, where the
				// original array also has two elements.
				perInvocationPrivate |= array->getElementType()->isArrayTy();
				// Looks for the slot of %odd: an array of i32 with a user, the element address,
				// into which a zero-extended value is stored. The i32 element type is not proof
				// enough, because the invocation id may have such a slot too.
				wideBoolean |=
					array->getElementType()->isIntegerTy(32) &&
					llvm::any_of(alloca->users(),
				                 [](llvm::User *user)
				                 {
									 return llvm::any_of(user->users(),
					                                     [](llvm::User *inner) {
															 // The operand is only looked at once the user is
															 // known to be a store, whose operand 0 is the stored
															 // value.
															 return llvm::isa<llvm::StoreInst>(inner) &&
						                                            llvm::isa<llvm::ZExtInst>(inner->getOperand(0));
														 });
								 });
			}
		EXPECT_TRUE(perInvocationPrivate);
		EXPECT_TRUE(wideBoolean);
		std::vector<float> result = Execute(size);
		for (int i = 0; i < size; ++i)
		{
			const float neighbour = float((i + 1) % size);
			// An odd invocation picks the element it stored before the first barrier, its own id;
			// an even one picks the neighbour's value stored between the barriers. Both elements
			// must therefore survive into the third part.
			const float picked = i % 2 != 0 ? float(i) : neighbour;
			// The previous invocation stored twice the id of its own neighbour, and that neighbour
			// is i, so this comes to 2 * i. For size 3, invocation 1 gets 1 + 2 = 3 and invocation
			// 2 gets 0 + 4 = 4.
			const float previous = 2.0f * float((i + size - 1 + 1) % size);
			EXPECT_EQ(result[i], picked + previous) << i;
		}
	}
}

TEST_F(TessControlLoopTest, APhiNodeOfALaterPartKeysTheSlotOfAnEarlierValue)
{
	// %v is computed before the barrier and reaches the second part only as the incoming value of
	// the PHI node, so its slot has to be found from that use.
	ASSERT_TRUE(Lower(R"(
@"ZUL::InvocationId" = global i32 0
@result = global [8 x float] zeroinitializer
declare void @"ZUL::TessBarrier"()

define void @glsl_main() {
entry:
  %id = load i32, i32* @"ZUL::InvocationId"
  %v = mul i32 %id, 3
  call void @"ZUL::TessBarrier"()
  br label %next

next:
  %joined = phi i32 [ %v, %entry ]
  %f = sitofp i32 %joined to float
  %resultSlot = getelementptr [8 x float], [8 x float]* @result, i32 0, i32 %id
  store float %f, float* %resultSlot
  ret void
}

!glsl.shader_type = !{!0}
!0 = !{!"TessellationControl"}
!SPV.API.output_patch_size = !{!1}
!1 = !{!"4"}
)"));
	EXPECT_EQ(Named("glsl_main", "joined"), nullptr) << "the PHI node is erased";
	std::vector<float> result = Execute(4);
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(result[i], 3.0f * float(i)) << i;
}

TEST_F(TessControlLoopTest, AnUnknownPatchSizeFailsTheCompileAndLeavesTheFunction)
{
	// A negative number, the largest 32-bit value, zero, trailing text, and 2^32, which would
	// become 0 if cut to 32 bits.
	for (const char *size : {"-1", "4294967295", "0", "4x", "4294967296"})
	{
		SCOPED_TRACE(size);
		std::string text = WithPatchSize(ONE_BARRIER, 4);
		// The 7 is the length of the patch size node with a one-digit size, which is why the text
		// is built with 4.
		text.replace(text.find("!{!\"4\"}"), 7, std::string("!{!\"") + size + "\"}");
		Parse(text.c_str());
		const std::string before = PrintIR(*module);
		ClearCompileFailures();
		EXPECT_TRUE(RunWithTargetAnalyses(TessControlLoopPass()).areAllPreserved());
		// A refusal must leave no half-built loops behind, so the whole printed module is compared
		// and not just the preserved analyses.
		EXPECT_EQ(PrintIR(*module), before);
		ASSERT_TRUE(FlushCompileFailures(*module));
		EXPECT_NE(GetCompileFailures(*module).front().find("output patch size"), std::string::npos);
	}
	std::string missing = WithPatchSize(ONE_BARRIER, 4);
	// Erases up to the end of the text, which takes the node !1 along with the named metadata that
	// refers to it.
	missing.erase(missing.find("!SPV.API.output_patch_size"));
	EXPECT_FALSE(Lower(missing));
	EXPECT_TRUE(HasCompileFailed(*module));
}

TEST_F(TessControlLoopTest, ABarrierInsideALoopFailsTheCompileAndLeavesTheFunction)
{
	Parse(R"(
@"ZUL::InvocationId" = global i32 0
@out = global [4 x float] zeroinitializer
declare void @"ZUL::TessBarrier"()

define void @glsl_main() {
entry:
  %id = load i32, i32* @"ZUL::InvocationId"
  br label %header

header:
  %i = phi i32 [ 0, %entry ], [ %next, %body ]
  %more = icmp ult i32 %i, 3
  br i1 %more, label %body, label %done

body:
  %slot = getelementptr [4 x float], [4 x float]* @out, i32 0, i32 %id
  store float 1.0, float* %slot
  call void @"ZUL::TessBarrier"()
  %next = add i32 %i, 1
  br label %header

done:
  ret void
}

!glsl.shader_type = !{!0}
!0 = !{!"TessellationControl"}
!SPV.API.output_patch_size = !{!1}
!1 = !{!"4"}
)");
	// %body branches back to %header, so the code behind the barrier leads into the code before
	// it. The loop cannot be cut into two parts that run one after the other, and the pass has to
	// refuse before it changes anything.
	const std::string before = PrintIR(*module);
	ClearCompileFailures();
	EXPECT_TRUE(RunWithTargetAnalyses(TessControlLoopPass()).areAllPreserved());
	EXPECT_EQ(PrintIR(*module), before);
	// Asserted rather than expected, because front() on the next line needs at least one failure.
	ASSERT_TRUE(FlushCompileFailures(*module));
	EXPECT_NE(GetCompileFailures(*module).front().find("barrier inside a loop"), std::string::npos);
}

} // namespace
