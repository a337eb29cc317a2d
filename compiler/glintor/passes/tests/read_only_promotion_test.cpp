/*
 * Promotion of read-only arguments, globals and allocas to the constant
 * address space: what qualifies, what a single write anywhere (also
 * through a cast or an aliasing argument) keeps back, and the shapes left
 * behind.
 */
#include "passes/read_only_promotion.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Tests three passes that move read-only data to address space 2: one for entry function
// arguments, one for globals and one for allocas. Each test parses a module, runs one pass and
// inspects the changed module, and most also check that the pass reports a change exactly when
// something moved. This metadata text is appended to the OpenCL modules; the alloca test supplies
// its own GLSL metadata instead.
const char *const kOpenCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";

class ReadOnlyPromotionTest : public PassTest
{
  protected:
	// The appended text defines !0, so the body must not define a metadata node with that number.
	void ParseOpenCL(const std::string &body) { Parse((body + kOpenCL).c_str()); }

	/* Whether the argument's uses now go through "spillToConstant". */
	bool Promoted(const char *function, unsigned argument)
	{
		// One user that yields a pointer in address space 2 is enough; users left on the old
		// pointer are not looked for. The pointer test comes first because asking a non-pointer
		// type, such as a loaded float, for its address space is invalid.
		llvm::Argument *value = module->getFunction(function)->getArg(argument);
		for (llvm::User *user : value->users())
			if (user->getType()->isPointerTy() && user->getType()->getPointerAddressSpace() == 2)
				return true;
		return false;
	}
};

struct ArgumentCase
{
	const char *name;
	const char *parameters;
	const char *body;
	// One entry for each parameter, in order. The checking loop runs over this length, so a
	// parameter without an entry would go unchecked.
	std::vector<bool> promoted;
};

TEST_F(ReadOnlyPromotionTest, ReadOnlyKernelArgumentsMoveToConstantMemory)
{
	// Where noalias is given, a write through one argument does not hold back another: in the
	// first case %in moves although %out is written. Without it the arguments may overlap, so two
	// buffers that are both read move together, but a single store through %b also keeps %a where
	// it is. A store through a generic pointer counts as a possible write to a global buffer in
	// the same way.
	const ArgumentCase cases[] = {
		{"loaded only",
	     "float addrspace(1)* noalias %in, float addrspace(1)* noalias %out",
	     "  %p = getelementptr float, float addrspace(1)* %in, i64 1\n"
	     "  %v = load float, float addrspace(1)* %p\n"
	     "  store float %v, float addrspace(1)* %out\n",
	     {true, false}},
		{"passed to a call", "float addrspace(1)* noalias %in", "  call void @use(float addrspace(1)* %in)\n", {false}},
		{"bit-cast",
	     "float addrspace(1)* noalias %in",
	     "  %c = bitcast float addrspace(1)* %in to i32 addrspace(1)*\n  %v = load i32, i32 addrspace(1)* %c\n",
	     {false}},
		{"written through a generic cast",
	     "float addrspace(1)* noalias %in",
	     "  %g = addrspacecast float addrspace(1)* %in to float addrspace(4)*\n"
	     "  store float 1.0, float addrspace(4)* %g\n",
	     {false}},
		{"read through a generic cast (not an address-only object)",
	     "float addrspace(1)* noalias %in",
	     "  %g = addrspacecast float addrspace(1)* %in to float addrspace(4)*\n"
	     "  %v = load float, float addrspace(4)* %g\n",
	     {false}},
		{"address escapes through ptrtoint",
	     "float addrspace(1)* noalias %in, i64 addrspace(1)* noalias %out",
	     "  %v = load float, float addrspace(1)* %in\n"
	     "  %a = ptrtoint float addrspace(1)* %in to i64\n  store i64 %a, i64 addrspace(1)* %out\n",
	     {false, false}},
		{"address stored",
	     "float addrspace(1)* noalias %in, float addrspace(1)* addrspace(1)* noalias %out",
	     "  %v = load float, float addrspace(1)* %in\n"
	     "  store float addrspace(1)* %in, float addrspace(1)* addrspace(1)* %out\n",
	     {false, false}},
		{"two read-only buffers that may alias",
	     "float addrspace(1)* %a, float addrspace(1)* %b",
	     "  %x = load float, float addrspace(1)* %a\n  %y = load float, float addrspace(1)* %b\n",
	     {true, true}},
		{"one of two aliasing buffers written",
	     "float addrspace(1)* %a, float addrspace(1)* %b",
	     "  %x = load float, float addrspace(1)* %a\n  store float %x, float addrspace(1)* %b\n",
	     {false, false}},
		{"aliasing a written generic pointer",
	     "float addrspace(1)* %a, float addrspace(4)* %g",
	     "  %x = load float, float addrspace(1)* %a\n  store float %x, float addrspace(4)* %g\n",
	     {false, false}},
	};
	for (const ArgumentCase &c : cases)
	{
		SCOPED_TRACE(c.name);
		// @use is declared for every case, although only one calls it, so that all the bodies fit
		// the same frame.
		ParseOpenCL(std::string("declare void @use(float addrspace(1)*)\n"
		                        "define spir_kernel void @k(") +
		            c.parameters + ") {\nentry:\n" + c.body + "  ret void\n}\n");
		// Every round parses a new module, so function analyses cached in an earlier round are
		// dropped and the pass works from results for this @k.
		analyses.functions.clear();
		// A single promoted argument is enough for the pass to report a change; with none it must
		// report everything preserved.
		const bool any = std::find(c.promoted.begin(), c.promoted.end(), true) != c.promoted.end();
		EXPECT_EQ(RunOnFunctionWithTargetAnalyses(PromoteReadOnlyArgsPass(), "k").areAllPreserved(), !any);
		for (unsigned i = 0; i < c.promoted.size(); ++i)
		{
			EXPECT_EQ(Promoted("k", i), c.promoted[i]) << "argument " << i;
			if (c.promoted[i])
			{
				// Only the first case tests this for real, because its promoted %in starts out
				// with noalias; the other promoted arguments never had the attribute.
				EXPECT_FALSE(module->getFunction("k")->hasParamAttribute(i, llvm::Attribute::NoAlias));
			}
		}
	}
}

TEST_F(ReadOnlyPromotionTest, OnlyEntryFunctionsPromoteArguments)
{
	// The body only loads from %in, which would qualify in a kernel. The function lacks the
	// spir_kernel calling convention, so that alone must keep the argument back.
	ParseOpenCL("define void @helper(float addrspace(1)* %in) {\n  %v = load float, float addrspace(1)* %in\n"
	            "  ret void\n}\n");
	EXPECT_TRUE(RunOnFunctionWithTargetAnalyses(PromoteReadOnlyArgsPass(), "helper").areAllPreserved());
	EXPECT_FALSE(Promoted("helper", 0));
}

TEST_F(ReadOnlyPromotionTest, ReadOnlyGlobalsGetConstantCopies)
{
	// @table is read both through an instruction with a variable index and through a constant
	// expression, and both kinds of use must be moved to the copy. @written is stored to directly,
	// while @through.generic is stored to only through a constant cast to address space 4, so a
	// search of direct stores would miss it. @shared is only read but lives in address space 3.
	ParseOpenCL("@table = addrspace(1) global [4 x i32] [i32 1, i32 2, i32 3, i32 4]\n"
	            "@fixed = addrspace(1) constant i32 5\n"
	            "@written = addrspace(1) global i32 0\n"
	            "@through.generic = addrspace(1) global i32 0\n"
	            "@shared = internal addrspace(3) global i32 undef\n"
	            "define spir_kernel void @k(i64 %i, i32 addrspace(1)* %out) {\n"
	            "  %p = getelementptr [4 x i32], [4 x i32] addrspace(1)* @table, i64 0, i64 %i\n"
	            "  %a = load i32, i32 addrspace(1)* %p\n"
	            "  %b = load i32, i32 addrspace(1)* getelementptr ([4 x i32], [4 x i32] addrspace(1)* @table, "
	            "i64 0, i64 2)\n"
	            "  %c = load i32, i32 addrspace(1)* @fixed\n"
	            "  store i32 %a, i32 addrspace(1)* @written\n"
	            "  store i32 %b, i32 addrspace(4)* addrspacecast (i32 addrspace(1)* @through.generic to i32 "
	            "addrspace(4)*)\n"
	            "  %s = load i32, i32 addrspace(3)* @shared\n"
	            "  store i32 %c, i32 addrspace(1)* %out\n"
	            "  ret void\n}\n");
	EXPECT_FALSE(RunWithTargetAnalyses(GlobalPromoteReadOnlyPass()).areAllPreserved());
	for (const char *name : {"table", "fixed"})
	{
		// Looking up the original name also checks that the constant copy has taken it over.
		llvm::GlobalVariable *global = module->getNamedGlobal(name);
		ASSERT_NE(global, nullptr) << name;
		EXPECT_EQ(global->getAddressSpace(), 2u) << name;
		EXPECT_TRUE(global->isConstant());
		EXPECT_TRUE(global->hasPrivateLinkage());
	}
	EXPECT_EQ(module->getNamedGlobal("written")->getAddressSpace(), 1u);
	EXPECT_FALSE(module->getNamedGlobal("written")->isConstant());
	EXPECT_EQ(module->getNamedGlobal("through.generic")->getAddressSpace(), 1u);
	// Being read-only is not enough: this global is never written in the module, yet it keeps its
	// local address space.
	EXPECT_EQ(module->getNamedGlobal("shared")->getAddressSpace(), 3u);
	for (llvm::GlobalVariable &global : module->globals())
		EXPECT_TRUE(global.hasName()) << "the replaced globals are gone, not left as nameless symbols";
}

TEST_F(ReadOnlyPromotionTest, AllocasFilledByOneConstantBecomeConstantTables)
{
	// %one and %two each get one whole-array store of the same constant, so they can become a
	// table. %filled is written one element at a time and %twice gets two whole stores with
	// different last elements, 3 and 4, so neither has a single constant that describes it.
	Parse("define void @glsl_main(i32 %i, i32 addrspace(1)* %out) {\n"
	      "entry:\n"
	      "  %one = alloca [3 x i32]\n"
	      "  %two = alloca [3 x i32]\n"
	      "  %filled = alloca [3 x i32]\n"
	      "  %twice = alloca [3 x i32]\n"
	      "  store [3 x i32] [i32 1, i32 2, i32 3], [3 x i32]* %one\n"
	      "  store [3 x i32] [i32 1, i32 2, i32 3], [3 x i32]* %two\n"
	      "  store [3 x i32] [i32 1, i32 2, i32 3], [3 x i32]* %twice\n"
	      "  store [3 x i32] [i32 1, i32 2, i32 4], [3 x i32]* %twice\n"
	      "  %e = getelementptr [3 x i32], [3 x i32]* %filled, i32 0, i32 1\n"
	      "  store i32 7, i32* %e\n"
	      "  %p = getelementptr [3 x i32], [3 x i32]* %one, i32 0, i32 %i\n"
	      "  %q = getelementptr [3 x i32], [3 x i32]* %two, i32 0, i32 %i\n"
	      "  %r = getelementptr [3 x i32], [3 x i32]* %twice, i32 0, i32 %i\n"
	      "  %a = load i32, i32* %p\n"
	      "  %b = load i32, i32* %q\n"
	      "  %c = load i32, i32* %r\n"
	      "  %f = load i32, i32* %e\n"
	      "  store i32 %a, i32 addrspace(1)* %out\n"
	      "  store i32 %b, i32 addrspace(1)* %out\n"
	      "  store i32 %c, i32 addrspace(1)* %out\n"
	      "  store i32 %f, i32 addrspace(1)* %out\n"
	      "  ret void\n}\n"
	      "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n");
	EXPECT_FALSE(RunWithTargetAnalyses(AllocaPromoteReadOnlyPass()).areAllPreserved());
	const std::string text = PrintIR(*module);
	EXPECT_NE(text.find("@constTable = private addrspace(2) constant [3 x i32] [i32 1, i32 2, i32 3]"),
	          std::string::npos)
		<< text;
	// LLVM makes a clashing global name unique by adding a dot and a number, so this prefix would
	// appear if %two had been given a second table.
	EXPECT_EQ(text.find("@constTable."), std::string::npos) << "the same constant shares one table\n" << text;
	// %q used to index %two. It now points into the shared table, with its variable index
	// unchanged and its pointer type moved to address space 2.
	EXPECT_NE(text.find("%q = getelementptr [3 x i32], [3 x i32] addrspace(2)* @constTable, i32 0, i32 %i"),
	          std::string::npos);
	// Named gives null for a value that no longer exists, so these four checks tell the allocas
	// that stayed from those that were removed.
	EXPECT_NE(Named("glsl_main", "filled"), nullptr);
	EXPECT_NE(Named("glsl_main", "twice"), nullptr);
	EXPECT_EQ(Named("glsl_main", "one"), nullptr);
	EXPECT_EQ(Named("glsl_main", "two"), nullptr);
}

} // namespace
