/*
 * Locals, element paths, memory helpers and calls of the built-in writer.
 */
#include "builtins/tests/writer_test_support.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>

namespace
{

using LocalsTest = WriterTest;

// The instruction must not be null, since dyn_cast does not accept that. Anything other than a
// call of an intrinsic gives false.
bool IsIntrinsic(const llvm::Instruction *instruction, llvm::Intrinsic::ID id)
{
	auto *call = llvm::dyn_cast<llvm::IntrinsicInst>(instruction);
	return call != nullptr && call->getIntrinsicID() == id;
}

TEST_F(LocalsTest, LocalsSitAtTheTopOfTheEntryBlockAndCachePerBlock)
{
	llvm::Function *function =
		Write(Declare("_Z5probei", I32(), {I32()}),
	          [](ProbeWriter &w)
	          {
				  BuiltinVariable first = w.DeclareInt32Variable("first");
				  first = w.Argument(0);
				  w.If(w.Argument(0) > 0);
				  BuiltinVariable late = w.DeclareInt32Variable("late");
				  /* Created inside the then part: the slot joins the others, the
		 * lifetime starts here. */
				  EXPECT_EQ(late.Slot()->getParent(), &w.function->getEntryBlock());
				  // The new slot directly follows the one declared before it, although the writer
				  // is now inside the branch. Slots in the entry block are allocated once and
				  // dominate their uses.
				  EXPECT_EQ(late.Slot()->getPrevNode(), first.Slot());
				  EXPECT_TRUE(IsIntrinsic(&w.builder.GetInsertBlock()->back(), llvm::Intrinsic::lifetime_start));
				  late = first + 1;
				  // The assignment has just stored a value in this block, so repeated reads return
				  // the same value and emit no further load.
				  const llvm::Value *once = late.Load();
				  EXPECT_EQ(late.Load(), once);
				  first = late;
				  w.EndIf();
				  // The value cached in the then part does not dominate the code after the branch,
				  // and that part may not have run at all. The read must therefore be a new load,
				  // placed in the IfExit block.
				  llvm::Value *reread = first.Load();
				  EXPECT_TRUE(llvm::isa<llvm::LoadInst>(reread));
				  EXPECT_EQ(llvm::cast<llvm::Instruction>(reread)->getParent()->getName(), "IfExit");
				  w.Return(first);
			  });
	ExpectVerifies(function);
}

TEST_F(LocalsTest, AssignmentExtendsByTheLocalsFlag)
{
	// The same constant goes into two i64 locals that differ only in their flag. The signed one
	// extends -1 to -1, the unsigned one to 4294967295. Reading them back gives the constants
	// themselves, as they were stored in the same block.
	llvm::Function *function = Write(Declare("_Z5probev", Void(), {}),
	                                 [this](ProbeWriter &w)
	                                 {
										 BuiltinVariable wide(w, "wide", I64(), true);
										 BuiltinVariable unsignedWide(w, "unsignedWide", I64(), false);
										 BuiltinVariable counter = w.DeclareInt32Variable("counter");
										 wide = int32_t(-1);
										 unsignedWide = int32_t(-1);
										 EXPECT_EQ(ValueText(wide.Load()), "i64 -1");
										 EXPECT_EQ(ValueText(unsignedWide.Load()), "i64 4294967295");
										 counter = 3;
										 // Returns the value from before the step and stores the
										 // reduced one: 3 comes back and 2 stays in the local.
										 // Both fold to constants.
										 const BuiltinExpr before = counter.PostDecrement();
										 EXPECT_EQ(ValueText(before.Value()), "i32 3");
										 EXPECT_EQ(ValueText(counter.Load()), "i32 2");
										 w.ReturnVoid();
									 });
	ExpectVerifies(function);
}

TEST_F(LocalsTest, ElementPathsOfLocalsAndValues)
{
	llvm::Type *vec4 = llvm::FixedVectorType::get(F32(), 4);
	llvm::StructType *pair = llvm::StructType::get(context, {I32(), vec4});
	llvm::Function *function =
		Write(Declare("_Z5probeDv4_f", F32(), {vec4}),
	          [&](ProbeWriter &w)
	          {
				  BuiltinVariable vector = w.DeclareVariableLike(w.Argument(0), "vector");
				  vector = w.Argument(0);
				  // Writing one lane changes the whole vector: the lane is inserted into the
				  // current value, here still the argument %0, and the result is stored back to
				  // the slot. That is why the block must end in a store.
				  vector[2u] = 1.0;
				  EXPECT_EQ(ValueText(vector.Load()), "%2 = insertelement <4 x float> %0, float 1.000000e+00, i32 2");
				  EXPECT_TRUE(llvm::isa<llvm::StoreInst>(w.builder.GetInsertBlock()->back()));

				  BuiltinVariable record(w, "record", pair, true);
				  record[1u] = vector;
				  // Indices build up a path without reading anything: field 1 of the struct, then
				  // lane 2 of the vector. Load then walks the path, an extractvalue for the struct
				  // step and an extractelement for the vector step.
				  const BuiltinElement lane = record[1u][2u];
				  EXPECT_EQ(lane.Type(), F32());
				  llvm::Value *read = lane.Load();
				  EXPECT_EQ(ValueText(read), "%6 = extractelement <4 x float> %5, i32 2");
				  EXPECT_EQ(ValueText(llvm::cast<llvm::Instruction>(read)->getOperand(0)),
		                    "%5 = extractvalue { i32, <4 x float> } %4, 1");
				  w.Return(BuiltinExpr(&w, true, read));
			  });
	ExpectVerifies(function);
}

TEST_F(LocalsTest, ElementsBehindPointers)
{
	llvm::StructType *pair = llvm::StructType::get(context, {F32(), F32()});
	llvm::Type *table = llvm::ArrayType::get(pair, 8)->getPointerTo(1);
	llvm::Function *function = Write(
		Declare("_Z5probePU8CLglobalA8_2pr", F32(), {table}),
		[](ProbeWriter &w)
		{
			// Behind a pointer the path becomes one address calculation. The first 0 steps through
			// the pointer, 3 picks the array element, and the last 0 picks the first float of that
			// pair, so the load yields the float that the function returns.
			const BuiltinElement third = w.Argument(0).ArrayElement(3);
			llvm::Value *read = third.Load();
			EXPECT_EQ(
				ValueText(llvm::cast<llvm::Instruction>(read)->getOperand(0)),
				"%1 = getelementptr [8 x { float, float }], [8 x { float, float }] addrspace(1)* %0, i32 0, i32 3, "
				"i32 0");
			w.Return(BuiltinExpr(&w, true, read));
		});
	ExpectVerifies(function);
}

TEST_F(LocalsTest, LifetimeEndsBeforeATerminator)
{
	llvm::Function *function = Write(Declare("_Z5probei", I32(), {I32()}),
	                                 [](ProbeWriter &w)
	                                 {
										 BuiltinVariable local = w.DeclareInt32Variable("local");
										 local = 1;
										 w.Return(local);
									 });
	// The lifetime must end while the block is still open, after the return value has been read
	// and before the return itself, so the marker is the instruction just in front of the
	// terminator.
	const llvm::Instruction *last = function->getEntryBlock().getTerminator()->getPrevNode();
	EXPECT_TRUE(IsIntrinsic(last, llvm::Intrinsic::lifetime_end));
	ExpectVerifies(function);
}

TEST_F(LocalsTest, CopyArrayElementChunksBySizeAndAlignment)
{
	struct Row
	{
		llvm::Type *element;
		const char *chunk;
	};
	llvm::Type *twelve = llvm::ArrayType::get(I32(), 3);
	llvm::Type *sixteen = llvm::FixedVectorType::get(F32(), 4);
	// The chunk depends on size and alignment. Twelve bytes of i32 are copied as i32, a 16-byte
	// vector as <4 x i32>, and a two-byte element as i16.
	const Row rows[] = {{twelve, "i32"}, {sixteen, "<4 x i32>"}, {I16(), "i16"}};
	for (const Row &row : rows)
	{
		llvm::Type *itemType = row.element->getPointerTo(1);
		llvm::Type *arrayType = llvm::Type::getInt8PtrTy(context, 1);
		llvm::Function *function =
			Write(Declare("_Z4copy", Void(), {itemType, I32(), I32(), arrayType}),
		          [](ProbeWriter &w)
		          {
					  w.CopyArrayElement(w.Argument(0), w.Argument(1), w.Argument(2), w.Argument(3), true);
					  w.ReturnVoid();
				  });
		ExpectVerifies(function);
		const llvm::MemCpyInst *copy = nullptr;
		for (const llvm::Instruction &instruction : function->getEntryBlock())
		{
			// Keeps the first memcpy found and passes over later ones.
			copy = copy != nullptr ? copy : llvm::dyn_cast<llvm::MemCpyInst>(&instruction);
		}
		ASSERT_NE(copy, nullptr);
		// The length covers one element, whatever the chunk type: 12, 16 and 2 bytes for the three
		// rows.
		EXPECT_EQ(ValueText(copy->getLength()),
		          "i32 " + std::to_string(module->getDataLayout().getTypeStoreSize(row.element).getFixedSize()));
		std::string chunk;
		llvm::raw_string_ostream stream(chunk);
		// The intrinsic takes an i8 pointer, so the chunk type can be seen only in front of the
		// cast. Operand 0 of the destination is the pointer before that cast, and its pointee is
		// the chunk.
		llvm::cast<llvm::Instruction>(copy->getArgOperand(0))
			->getOperand(0)
			->getType()
			->getPointerElementType()
			->print(stream);
		EXPECT_EQ(stream.str(), row.chunk);
		function->eraseFromParent();
	}
}

TEST_F(LocalsTest, AtomicAddAndStoreThroughAPointer)
{
	llvm::Function *function = Write(Declare("_Z5probePU7CLlocalj", I32(), {I32()->getPointerTo(3)}),
	                                 [](ProbeWriter &w)
	                                 {
										 // The pointer is to local memory, address space 3, and
										 // the j in the mangled name makes its pointee unsigned.
										 // The atomic returns the old value, which carries the
										 // same flag.
										 w.StoreTo(w.Argument(0), 5u);
										 const BuiltinExpr old = w.AtomicAdd(w.Argument(0), 1u);
										 EXPECT_EQ(ValueText(old.Value()),
		                                           "%1 = atomicrmw add i32 addrspace(3)* %0, i32 1 monotonic, align 4");
										 EXPECT_FALSE(old.isSigned);
										 w.Return(old);
									 });
	ExpectVerifies(function);
}

TEST_F(LocalsTest, ConstantTablesAreMadeOncePerName)
{
	// The constants are written in three ways but all become floats: 0x3F800000 is read as bits
	// and gives 1.0, 2.5 stays as it is, and the integer 0 gives 0.0.
	const BuiltinValue constants[] = {0x3F800000u, 2.5, int32_t(0)};
	llvm::GlobalVariable *table = GetOrCreateConstantTable(module.get(), "::ZUL::Table", 12, constants, 3);
	EXPECT_EQ(PrintIR(table),
	          "@\"::ZUL::Table\" = internal addrspace(2) constant [3 x float] [float 1.000000e+00, float "
	          "2.500000e+00, float 0.000000e+00]");
	// The lookup goes by name alone. A count of 1 still returns the table with three entries, so
	// one name must always stand for the same contents.
	EXPECT_EQ(GetOrCreateConstantTable(module.get(), "::ZUL::Table", 12, constants, 1), table);
}

class CallsTest : public WriterTest
{
};

TEST_F(CallsTest, CalledBuiltinsAreDeclaredByMangledNameAndInheritConvergence)
{
	llvm::Function *caller = Declare("_Z6callerf", F32(), {F32()});
	// The attribute has to be on the caller before its body is written, because the call copies it
	// to the callee at that point.
	caller->addFnAttr(llvm::Attribute::Convergent);
	Write(caller,
	      [this](ProbeWriter &w)
	      {
			  // The operand types form the mangled name: a float and an unsigned i32 give the
			  // letters fj after the 17 characters of the built-in's name.
			  const BuiltinValue operands[] = {w.Argument(0), w.Uint32Constant(4)};
			  const BuiltinExpr result = w.CallBuiltin("sub_group_shuffle", operands, F32());
			  EXPECT_EQ(ValueText(result.Value()),
		                "%1 = call contract float @_Z17sub_group_shufflefj(float %0, i32 4) #1");
			  w.Return(result);
		  });
	llvm::Function *callee = module->getFunction("_Z17sub_group_shufflefj");
	ASSERT_NE(callee, nullptr);
	EXPECT_TRUE(callee->hasFnAttribute(llvm::Attribute::Convergent));
	EXPECT_TRUE(callee->hasFnAttribute(llvm::Attribute::NoUnwind));

	// This caller is not convergent and reuses the same declaration, which then loses the
	// attribute. The check that expects it to be set must therefore stay above this call.
	Write(Declare("_Z5plainf", F32(), {F32()}),
	      [](ProbeWriter &w)
	      {
			  const BuiltinValue operands[] = {w.Argument(0), w.Uint32Constant(1)};
			  w.Return(w.CallBuiltin("sub_group_shuffle", operands, w.builder.getFloatTy()));
		  });
	EXPECT_FALSE(callee->hasFnAttribute(llvm::Attribute::Convergent));
	ExpectVerifies(caller);
}

TEST_F(CallsTest, IntrinsicsTakeTheirOverloadsFromTheOperands)
{
	llvm::Function *function = Write(
		Declare("_Z5probefPU8CLglobalcS0_", F32(),
	            {F32(), llvm::Type::getInt8PtrTy(context, 1), llvm::Type::getInt8PtrTy(context, 1)}),
		[](ProbeWriter &w)
		{
			// The literals take the type of the first operand, so the f32 overload is chosen.
			const BuiltinExpr fused = w.Fma(w.Argument(0), 2.0, 1.0);
			EXPECT_EQ(llvm::cast<llvm::CallInst>(fused.Value())->getCalledFunction()->getName(), "llvm.fma.f32");
			// The two pointers and the length decide the overload, p1i8, p1i8 and i64. The last
			// operand is the volatile flag, which must be an i1. The count passed to CallIntrinsic
			// has to match the array, 4 here and 1 for the arc tangent.
			const BuiltinValue copy[] = {w.Argument(1), w.Argument(2), w.Uint64Constant(16),
		                                 BuiltinExpr(&w, false, w.builder.getFalse())};
			const BuiltinExpr call = w.CallIntrinsic(llvm::Intrinsic::memcpy, copy, 4);
			EXPECT_EQ(llvm::cast<llvm::CallInst>(call.Value())->getCalledFunction()->getName(),
		              "llvm.memcpy.p1i8.p1i8.i64");
			const BuiltinValue angle[] = {fused};
			const BuiltinExpr atan = w.CallIntrinsic(QluIntrinsic::atan, angle, 1);
			EXPECT_EQ(llvm::cast<llvm::CallInst>(atan.Value())->getCalledFunction()->getName(), "llvm.qlu.atan.f32");
			w.Return(atan);
		});
	ExpectVerifies(function);
}

} // namespace
