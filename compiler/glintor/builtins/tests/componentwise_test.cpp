/*
 * The per-lane split of componentwise built-ins, with a probe handler whose
 * scalar generator returns its first argument: the scalar form each vector
 * form declares, the operands of each lane's call in lane order, and the
 * attributes a scalar built-in keeps.
 */
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "builtins/componentwise_builtin.h"
#include "builtins/tests/writer_test_support.h"

namespace
{

// Drives ComponentwiseFactory with a handler that leaves a visible trace, to show when the scalar
// generator runs and when a function is split into lanes. Split runs the factory on one declared
// function and verifies the result; Calls and LaneOf then read the written body back, giving the
// calls in body order and the lane each operand comes from. A vector form has to leave the
// generator's counter at 0 and call a scalar declaration for each lane, while a scalar form runs
// the generator once and makes no such call. The counter is static and reset by Split, so it
// describes the last function split.
class LaneProbe : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		// The factory is given only the handler's type, so the test has no object to ask and the
		// count is kept in the class.
		++scalarBodies;
		Return(Argument(0));
	}
	static int scalarBodies;
};
int LaneProbe::scalarBodies = 0;

// Split works on a declaration made by the test, and its helpers assume that each call in the body
// names its callee directly.
class ComponentwiseTest : public WriterTest
{
  protected:
	llvm::Function *Split(llvm::Function *function)
	{
		LaneProbe::scalarBodies = 0;
		// The context is copied so that setting the function does not alter the fixture's own,
		// which later calls start from.
		BuiltinCallContext call = callContext;
		call.function = function;
		ComponentwiseFactory<LaneProbe>(&call);
		ExpectVerifies(function);
		return function;
	}

	/* The calls other than intrinsics (the local's lifetime marks). */
	static std::vector<llvm::CallInst *> Calls(llvm::Function *function)
	{
		std::vector<llvm::CallInst *> calls;
		for (llvm::Instruction &instruction : llvm::instructions(function))
		{
			auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
			// Body order is kept, which lets the test use the position in this list as the lane
			// number.
			if (call != nullptr && !call->getCalledFunction()->isIntrinsic())
			{
				calls.push_back(call);
			}
		}
		return calls;
	}

	/* The lane an operand reads: the index of its extractelement or of its
	 * getelementptr; -1 for anything else (an argument passed whole). */
	static int LaneOf(llvm::Value *operand)
	{
		llvm::Value *index = nullptr;
		if (auto *extract = llvm::dyn_cast<llvm::ExtractElementInst>(operand))
		{
			index = extract->getIndexOperand();
		}
		else if (auto *address = llvm::dyn_cast<llvm::GetElementPtrInst>(operand))
		{
			// The last index of the address selects the lane; an earlier one steps over whole
			// vectors. For indices 0, 2 into a <4 x i32> the lane is 2.
			index = address->getOperand(address->getNumOperands() - 1);
		}
		// A null index, from an operand of another kind, and an index that is not constant both
		// end up as -1.
		auto *constant = llvm::dyn_cast_or_null<llvm::ConstantInt>(index);
		return constant != nullptr ? static_cast<int>(constant->getZExtValue()) : -1;
	}

	llvm::Type *Vec(llvm::Type *element, unsigned lanes) { return llvm::FixedVectorType::get(element, lanes); }
};

// Checks for each lane which function is called, where its operands come from and where its result
// goes.
TEST_F(ComponentwiseTest, VectorFormsCallTheScalarFormOncePerLane)
{
	llvm::Type *float4 = Vec(F32(), 4);
	llvm::Type *int4Global = llvm::PointerType::get(Vec(I32(), 4), 1);
	struct Row
	{
		const char *name;
		llvm::Type *result;
		std::vector<llvm::Type *> parameters;
		const char *scalar;        /* the declared scalar form */
		// A scalar argument beside a vector one, as in the second row, is passed unchanged to
		// every lane's call.
		std::vector<bool> perLane; /* per argument: read per lane, or whole */
	};
	// The third row expects "jj" although i32 has no sign in LLVM, so the scalar name has to be
	// derived from the mangled vector name. The last row takes a pointer to a vector, which
	// becomes a pointer to one element in the same address space.
	const Row rows[] = {
		{"_Z5probeDv4_fS_", float4, {float4, float4}, "_Z5probeff", {true, true}},
		{"_Z5probeDv2_ff", Vec(F32(), 2), {Vec(F32(), 2), F32()}, "_Z5probeff", {true, false}},
		{"_Z5probeDv2_jS_", Vec(I32(), 2), {Vec(I32(), 2), Vec(I32(), 2)}, "_Z5probejj", {true, true}},
		{"_Z5probeDv4_fPU8CLglobalDv4_i", float4, {float4, int4Global}, "_Z5probefPU8CLglobali", {true, true}},
	};
	for (const Row &row : rows)
	{
		// The first two rows both lead to _Z5probeff, so the fixture is set up again to keep one
		// row's declarations out of the next.
		SetUp();
		llvm::Function *function = Split(Declare(row.name, row.result, row.parameters));
		EXPECT_EQ(LaneProbe::scalarBodies, 0) << row.name;
		const std::vector<llvm::CallInst *> calls = Calls(function);
		const unsigned lanes = llvm::cast<llvm::FixedVectorType>(row.result)->getNumElements();
		// The loop below indexes calls by lane, so a wrong count has to stop the test here.
		ASSERT_EQ(calls.size(), lanes) << row.name << "\n" << BodyText(function);
		for (unsigned lane = 0; lane < lanes; ++lane)
		{
			EXPECT_EQ(calls[lane]->getCalledFunction()->getName(), row.scalar) << row.name;
			for (unsigned i = 0; i < row.perLane.size(); ++i)
			{
				llvm::Value *operand = calls[lane]->getArgOperand(i);
				EXPECT_EQ(LaneOf(operand), row.perLane[i] ? static_cast<int>(lane) : -1)
					<< row.name << " lane " << lane << " operand " << i;
				if (!row.perLane[i])
				{
					// LaneOf gives -1 for other values too, so this also requires the operand to
					// be the function's own argument.
					EXPECT_EQ(operand, function->getArg(i));
				}
				if (operand->getType()->isPointerTy())
				{
					EXPECT_EQ(operand->getType()->getPointerAddressSpace(), 1u);
				}
			}
			/* The result lands in the same lane of "returnVar". */
			bool stored = false;
			for (llvm::User *user : calls[lane]->users())
			{
				auto *insert = llvm::dyn_cast<llvm::InsertElementInst>(user);
				// Two ways of storing a lane are accepted: an insertelement, whose operand 2 is
				// the lane, or a store through the address of one element.
				stored = stored || (insert != nullptr && LaneOf(insert) == -1 &&
				                    llvm::cast<llvm::ConstantInt>(insert->getOperand(2))->getZExtValue() == lane);
				auto *store = llvm::dyn_cast<llvm::StoreInst>(user);
				stored = stored || (store != nullptr && LaneOf(store->getPointerOperand()) == static_cast<int>(lane));
			}
			EXPECT_TRUE(stored) << row.name << " lane " << lane << "\n" << BodyText(function);
		}
		EXPECT_NE(BodyText(function).find("%returnVar"), std::string::npos);
		EXPECT_FALSE(FlushCompileFailures(*module));
	}
}

// Adds three attributes before the split: convergent and readnone must survive, cold must not.
// NoUnwind is not among those added here, so its presence shows that the writer supplies
// attributes of its own.
TEST_F(ComponentwiseTest, AScalarFormIsWrittenByItsGeneratorAndKeepsConvergence)
{
	llvm::Function *function = Declare("_Z5probef", F32(), {F32()});
	function->addFnAttr(llvm::Attribute::Convergent);
	function->addFnAttr(llvm::Attribute::ReadNone);
	function->addFnAttr(llvm::Attribute::Cold);
	Split(function);
	EXPECT_EQ(LaneProbe::scalarBodies, 1);
	EXPECT_TRUE(Calls(function).empty());
	EXPECT_EQ(BodyText(function).find("returnVar"), std::string::npos);
	EXPECT_TRUE(function->hasFnAttribute(llvm::Attribute::Convergent)) << "must not move across control flow";
	EXPECT_TRUE(function->doesNotAccessMemory());
	EXPECT_TRUE(function->hasFnAttribute(llvm::Attribute::NoUnwind));
	EXPECT_FALSE(function->hasFnAttribute(llvm::Attribute::Cold)) << "the declaration's list replaces the rest";
}

// The bool comes back unchanged beside the type. A fixed or scalable vector gives its element, a
// pointer to a vector gives a pointer to the element in the same address space, and a scalar or a
// pointer to one stays as it is.
TEST_F(ComponentwiseTest, ScalarTypes)
{
	llvm::Type *float4 = Vec(F32(), 4);
	EXPECT_EQ(ScalarTypeOf(float4, true), std::make_pair(F32(), true));
	EXPECT_EQ(ScalarTypeOf(llvm::ScalableVectorType::get(I32(), 2), false), std::make_pair(I32(), false));
	EXPECT_EQ(ScalarTypeOf(llvm::PointerType::get(float4, 3), false).first, llvm::PointerType::get(F32(), 3));
	EXPECT_EQ(ScalarTypeOf(llvm::PointerType::get(I32(), 1), true).first, llvm::PointerType::get(I32(), 1));
	EXPECT_EQ(ScalarTypeOf(F64(), false).first, F64());
}

} // namespace
