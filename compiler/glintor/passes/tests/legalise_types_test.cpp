/*
 * Integer type legalisation: the rebuilt forms by name and shape, the
 * arithmetic executed on the host before and after over edge and random
 * inputs, and the chains it must refuse (failing the compile) rather than
 * compute wrongly.
 */
#include <random>

#include "builtins/tests/host_jit_support.h"
#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/legalise_types.h"

namespace
{

// Legalises functions that use integers such as i48 and i128, then judges the outcome by the names
// and shapes of the new instructions, by running the code on the host, or by the compile failures
// recorded. Those failures are shared state outside the fixture, so they are cleared before each
// test and again before each refused chain. The pass can leave dead instructions of the old types
// behind, which is why some tests run dead-code removal before looking for illegal types.
class LegaliseTypesTest : public HostTest
{
  protected:
	// A failure left over from an earlier test would otherwise make the checks for no failure go
	// wrong.
	void SetUp() override { ClearCompileFailures(); }
	llvm::PreservedAnalyses Legalise(const char *function = "f")
	{
		// Each call gets new analysis managers, so no cached result from an earlier function or
		// module is reused.
		TargetAnalysisManagers analyses;
		llvm::PreservedAnalyses preserved = LegaliseTypesPass().run(*module->getFunction(function), analyses.functions);
		ExpectValid();
		return preserved;
	}
	/* Whether an instruction of the function has an illegal integer type
	 * among its operands or result. */
	bool HoldsIllegalTypes(const char *function)
	{
		// Operands are checked as well as results, because a store of an i48 has a void result and
		// shows the type only in its operands. Parameters count only where an instruction uses
		// them, so an unused i48 pointer parameter is not reported.
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
		{
			/* Loads nothing reads are left to dead-code removal. */
			if (llvm::isa<llvm::LoadInst>(instruction) && instruction.use_empty())
				continue;
			if (!IsLegalType(instruction.getType()))
				return true;
			for (llvm::Value *operand : instruction.operands())
				if (!IsLegalType(operand->getType()))
					return true;
		}
		return false;
	}
	// The match is exact. LLVM adds a suffix when a name is already taken in the function, so this
	// finds the instruction that got the plain name, or null if there is none.
	llvm::Instruction *Named(const char *function, const char *name)
	{
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (instruction.getName() == name)
				return &instruction;
		return nullptr;
	}
};

TEST_F(LegaliseTypesTest, LegalisedTypes)
{
	// In these rows the element is the widest of 32, 16 and 8 bits that divides the total width:
	// 96 gives three i32, 48 is no multiple of 32 and gives three i16, and 24 gives three i8. A
	// vector counts by its total, so <2 x i48> is treated as 96 bits. A type with no legalised
	// form returns null, shown here as "none".
	struct Row
	{
		const char *type;
		const char *legalised;
	} rows[] = {{"i48", "<3 x i16>"}, {"i96", "<3 x i32>"},       {"i128", "<4 x i32>"}, {"i256", "<8 x i32>"},
	            {"i24", "<3 x i8>"},  {"<2 x i48>", "<3 x i32>"}, {"i32", "<1 x i32>"},  {"i12", "none"}};
	llvm::Module scratch("types", context);
	for (const Row &row : rows)
	{
		llvm::SMDiagnostic error;
		llvm::Type *type = llvm::parseType(row.type, error, scratch);
		llvm::Type *legalised = GetLegalisedType(type);
		std::string text = "none";
		if (legalised != nullptr)
		{
			text.clear();
			llvm::raw_string_ostream stream(text);
			legalised->print(stream);
		}
		EXPECT_EQ(text, row.legalised) << row.type;
	}
	llvm::SMDiagnostic error;
	// The legality check accepts i33, follows pointers and vectors down to the i24 inside, and
	// does not look into the fields of a struct.
	EXPECT_TRUE(IsLegalType(llvm::parseType("i33", error, scratch)));
	EXPECT_FALSE(IsLegalType(llvm::parseType("<2 x i24>**", error, scratch)));
	EXPECT_TRUE(IsLegalType(llvm::parseType("{ i48 }", error, scratch)));
}

TEST_F(LegaliseTypesTest, RebuiltFormsCarryTheirNames)
{
	Parse("declare i128 @\"::ZUL::subgroupBallot\"(i1)\n"
	      "define void @f(i8* %p, i48 addrspace(1)* %unused, i1 %c) {\n"
	      "  %q = bitcast i8* %p to i48*\n"
	      "  store i48 81985529216486895, i48* %q\n"
	      "  %v = load i48, i48* %q\n"
	      "  %t8 = trunc i48 %v to i8\n  store i8 %t8, i8* %p\n"
	      "  %b = call i128 @\"::ZUL::subgroupBallot\"(i1 %c)\n"
	      "  %bt = trunc i128 %b to i32\n  %pi = bitcast i8* %p to i32*\n  store i32 %bt, i32* %pi\n"
	      "  ret void\n}\n"
	      "define float @none(float %x) {\n  ret float %x\n}\n");
	llvm::PreservedAnalyses preserved = Legalise();
	// Even when the function changes, the pass must report the API info and the control flow graph
	// as preserved. A function with nothing to legalise, like @none below, must report everything
	// preserved.
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	EXPECT_TRUE(preserved.allAnalysesInSetPreserved<llvm::CFGAnalyses>());
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_FALSE(HoldsIllegalTypes("f"));
	llvm::Instruction *pointer = Named("f", "legalisePtrBitCast");
	ASSERT_NE(pointer, nullptr);
	EXPECT_EQ(PrintIR(pointer->getType()), "<3 x i16>*");
	/* 0x123456789ABCDEF cut to 48 bits: 0x456789ABCDEF. */
	bool storedConstant = false;
	// Element 0 holds the low bits: 0xCDEF is -12817 as a signed i16, 0x89AB is -30293 and 0x4567
	// is 17767.
	for (llvm::User *user : pointer->users())
		if (auto *store = llvm::dyn_cast<llvm::StoreInst>(user))
			if (auto *value = llvm::dyn_cast<llvm::Constant>(store->getValueOperand()))
				storedConstant = PrintIR(value) == "<3 x i16> <i16 -12817, i16 -30293, i16 17767>";
	EXPECT_TRUE(storedConstant);
	EXPECT_NE(Named("f", "legaliseLoad"), nullptr);
	EXPECT_NE(Named("f", "legaliseCast"), nullptr);
	// This name is spelt with a z, unlike its neighbours, and the lookup needs the exact spelling.
	EXPECT_NE(Named("f", "legalizeCall"), nullptr);
	EXPECT_NE(module->getFunction(SUBGROUP_BALLOT_LEGALISED_NAME), nullptr);
	EXPECT_TRUE(Legalise("none").areAllPreserved());
	EXPECT_FALSE(FlushCompileFailures(*module));
}

/* The SPIR-V translator calls the ballot by its mangled name. */
TEST_F(LegaliseTypesTest, TheMangledBallotIsLegalisedLikeThePlainOne)
{
	// This form takes an i8 where the plain one takes an i1, yet both must end up at the same
	// legalised declaration.
	Parse("declare i128 @\"_Z21::ZUL::subgroupBalloth\"(i8)\n"
	      "define void @f(i32* %p, i8 %c) {\n"
	      "  %b = call i128 @\"_Z21::ZUL::subgroupBalloth\"(i8 %c)\n"
	      "  %bt = trunc i128 %b to i32\n  store i32 %bt, i32* %p\n"
	      "  ret void\n}\n");
	Legalise();
	EXPECT_FALSE(HoldsIllegalTypes("f"));
	EXPECT_NE(Named("f", "legalizeCall"), nullptr);
	EXPECT_NE(module->getFunction(SUBGROUP_BALLOT_LEGALISED_NAME), nullptr);
	EXPECT_FALSE(FlushCompileFailures(*module));
}

/* Each function loads its operands from memory, computes at the width and
 * stores the result; the host runs them before and after. */
struct HostOperation
{
	const char *name;
	const char *body; /* %x and %y of type T are loaded, the result goes to %o (an i8*) */
	bool shift;       /* %y is kept below the width */
};

// Each capital T is replaced by the type under test, inside intrinsic names too, so no body may
// contain that letter for another purpose. The count intrinsics pass false for their flag, which
// keeps a zero input defined. The phi body adds %y three times, giving x + 3y, and its %0 is the
// unnamed entry block, which has that number only because every parameter is named.
const HostOperation OPERATIONS[] = {
	{"add", "%r = add T %x, %y\n  %ro = bitcast i8* %o to T*\n  store T %r, T* %ro", false},
	{"sub", "%r = sub T %x, %y\n  %ro = bitcast i8* %o to T*\n  store T %r, T* %ro", false},
	{"and", "%r = and T %x, %y\n  %ro = bitcast i8* %o to T*\n  store T %r, T* %ro", false},
	{"xor", "%r = xor T %x, %y\n  %ro = bitcast i8* %o to T*\n  store T %r, T* %ro", false},
	{"shl", "%r = shl T %x, %y\n  %ro = bitcast i8* %o to T*\n  store T %r, T* %ro", true},
	{"lshr", "%r = lshr T %x, %y\n  %ro = bitcast i8* %o to T*\n  store T %r, T* %ro", true},
	{"ashr", "%r = ashr T %x, %y\n  %ro = bitcast i8* %o to T*\n  store T %r, T* %ro", true},
	{"sext64",
     "%r = sext T %x to i256\n  %t = trunc i256 %r to i64\n  %ro = bitcast i8* %o to i64*\n"
     "  store i64 %t, i64* %ro",
     false},
	{"sext16", "%t = trunc T %x to i16\n  %n = sext i16 %t to T\n  %ro = bitcast i8* %o to T*\n  store T %n, T* %ro",
     false},
	{"zext", "%r = zext T %x to i256\n  %ro = bitcast i8* %o to i256*\n  store i256 %r, i256* %ro", false},
	{"trunc16", "%r = trunc T %x to i16\n  %ro = bitcast i8* %o to i16*\n  store i16 %r, i16* %ro", false},
	{"ctpop", "%r = call T @llvm.ctpop.T(T %x)\n  %ro = bitcast i8* %o to T*\n  store T %r, T* %ro", false},
	{"ctlz", "%r = call T @llvm.ctlz.T(T %x, i1 false)\n  %ro = bitcast i8* %o to T*\n  store T %r, T* %ro", false},
	{"cttz", "%r = call T @llvm.cttz.T(T %x, i1 false)\n  %ro = bitcast i8* %o to T*\n  store T %r, T* %ro", false},
	{"phi",
     "br label %loop\nloop:\n  %i = phi i32 [ 0, %0 ], [ %in, %loop ]\n  %acc = phi T [ %x, %0 ], [ %an, %loop ]\n"
     "  %an = add T %acc, %y\n  %in = add i32 %i, 1\n  %more = icmp ult i32 %in, 3\n"
     "  br i1 %more, label %loop, label %done\ndone:\n  %ro = bitcast i8* %o to T*\n  store T %an, T* %ro",
     false},
};

const char *const PREDICATES[] = {"eq", "ne", "ult", "ule", "ugt", "uge", "slt", "sle", "sgt", "sge"};

std::string Replace(std::string text, const std::string &from, const std::string &to)
{
	// The search resumes after the inserted text, so a replacement that contains the searched text
	// cannot loop forever.
	for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
		text.replace(at, from.size(), to);
	return text;
}

std::string HostModule(unsigned width)
{
	std::string type = "i" + std::to_string(width);
	std::string text = "declare T @llvm.ctpop.T(T)\ndeclare T @llvm.ctlz.T(T, i1)\ndeclare T @llvm.cttz.T(T, i1)\n";
	// Every function gets the same three pointers and loads both operands, even when its body uses
	// only %x, so one function pointer type can call them all.
	auto function = [&](const std::string &name, const std::string &body)
	{
		text += "define void @" + name +
		        "(i8* %pa, i8* %pb, i8* %o) {\n"
		        "  %a = bitcast i8* %pa to T*\n  %b = bitcast i8* %pb to T*\n"
		        "  %x = load T, T* %a\n  %y = load T, T* %b\n  " +
		        body + "\n  ret void\n}\n";
	};
	for (const HostOperation &operation : OPERATIONS)
		function(operation.name, operation.body);
	for (const char *predicate : PREDICATES)
		function(std::string("cmp_") + predicate,
		         std::string("%c = icmp ") + predicate + " T %x, %y\n  %z = zext i1 %c to i8\n  store i8 %z, i8* %o");
	return Replace(text, "T", type);
}

TEST_F(LegaliseTypesTest, SplitIntegersComputeTheSameValuesOnTheHost)
{
	using Operation = void(const uint8_t *, const uint8_t *, uint8_t *);
	// 32 bytes hold an i256, the widest result any operation stores.
	const size_t bytes = 32;
	// The three widths are split into different elements: i8 for 24, i16 for 48 and i32 for 128.
	for (unsigned width : {24u, 48u, 128u})
	{
		std::string text = HostModule(width);
		/* Operands: edges of the width and random bits, with shift amounts
		 * below the width. */
		std::mt19937_64 random(width);
		std::vector<std::vector<uint8_t>> values;
		// Fills the bytes of the width and, when topBit is not negative, replaces the most
		// significant one; bytes beyond the width stay zero. The calls below give zero, all ones,
		// the smallest signed value and the largest signed value.
		auto value = [&](uint8_t fill, int topBit)
		{
			std::vector<uint8_t> v(bytes, 0);
			for (unsigned i = 0; i < width / 8; ++i)
				v[i] = fill;
			if (topBit >= 0)
				v[width / 8 - 1] = uint8_t(topBit);
			return v;
		};
		values.push_back(value(0, -1));
		values.push_back(value(0xFF, -1));
		values.push_back(value(0, 0x80));
		values.push_back(value(0xFF, 0x7F));
		std::vector<uint8_t> one = value(0, -1);
		one[0] = 1;
		values.push_back(one);
		for (int i = 0; i < 24; ++i)
		{
			std::vector<uint8_t> v = value(0, -1);
			for (unsigned b = 0; b < width / 8; ++b)
				v[b] = uint8_t(random());
			if (i % 4 == 0) /* equal high parts, to reach the low elements */
				v[width / 8 - 1] = values[i % values.size()][width / 8 - 1];
			values.push_back(v);
		}

		auto runAll = [&]()
		{
			std::vector<std::vector<uint8_t>> results;
			std::vector<std::string> names;
			for (const HostOperation &operation : OPERATIONS)
				names.push_back(operation.name);
			for (const char *predicate : PREDICATES)
				names.push_back(std::string("cmp_") + predicate);
			// Results are stored by operation, then first operand, then second. The report at the
			// end works out names from positions, so this order has to match the two tables.
			for (const std::string &name : names)
			{
				bool shift = name == "shl" || name == "lshr" || name == "ashr";
				// The lookup is repeated on every run, because the second run must reach the code
				// compiled after legalisation.
				Operation *function = Lookup<Operation>(name.c_str());
				for (size_t i = 0; i < values.size(); ++i)
				{
					// Taking every third value as the second operand keeps the count down: 29
					// values give 29 * 10 = 290 cases per operation.
					for (size_t j = 0; j < values.size(); j += 3)
					{
						std::vector<uint8_t> y = values[j];
						if (shift)
						{
							// A shift by the full width or more is poison in LLVM IR, so the
							// amount is reduced below the width and the other bytes are cleared.
							// For width 24 and j = 3 the low byte is 255, and (255 + 3) % 24 = 18.
							y.assign(bytes, 0);
							y[0] = uint8_t((values[j][0] + j) % width);
						}
						// Bytes the operation does not write keep 0xEE, so a store wider than the
						// original one also shows as a difference.
						std::vector<uint8_t> out(bytes, 0xEE);
						function(values[i].data(), y.data(), out.data());
						results.push_back(out);
					}
				}
			}
			return results;
		};

		Parse(text.c_str());
		ASSERT_TRUE(module) << text;
		ASSERT_TRUE(Compile());
		// The results are kept as bytes before the module is changed, as the second run needs them
		// for comparison.
		std::vector<std::vector<uint8_t>> before = runAll();
		for (llvm::Function &function : *module)
			if (!function.isDeclaration())
				Legalise(function.getName().str().c_str());
		/* What no root reached (an unused operand) is dead code's to go. */
		RunPasses("dce");
		for (llvm::Function &function : *module)
		{
			if (!function.isDeclaration())
			{
				EXPECT_FALSE(HoldsIllegalTypes(function.getName().str().c_str())) << PrintIR(&function);
			}
		}
		// A refused chain is reported here, before the module is compiled and run again, so that
		// it is not mistaken for a wrong value.
		ASSERT_FALSE(FlushCompileFailures(*module)) << GetCompileFailures(*module).front();
		ASSERT_TRUE(Compile());
		std::vector<std::vector<uint8_t>> after = runAll();
		ASSERT_EQ(before.size(), after.size());
		// With 25 operations and 290 cases each there are 7250 results. Index 4400 is then
		// operation 15, the first predicate "eq", and case 50.
		size_t perOperation = before.size() / (std::size(OPERATIONS) + std::size(PREDICATES));
		for (size_t i = 0; i < before.size(); ++i)
		{
			size_t operation = i / perOperation;
			const char *name = operation < std::size(OPERATIONS) ? OPERATIONS[operation].name
			                                                     : PREDICATES[operation - std::size(OPERATIONS)];
			ASSERT_TRUE(before[i] == after[i]) << "i" << width << " " << name << " case " << i % perOperation;
		}
	}
}

TEST_F(LegaliseTypesTest, ChainsThatCannotBeRebuiltExactlyFailTheCompile)
{
	// None of these bodies is executed; each only has to make the pass record a failure. They all
	// end in a store or a call that uses the value, so the unsupported step is not dead code.
	struct Row
	{
		const char *name;
		const char *body; /* %x and %y are i48 loaded through %q */
	} rows[] = {
		{"multiplication", "%r = mul i48 %x, %y\n  store i48 %r, i48* %q"},
		{"division", "%r = udiv i48 %x, %y\n  store i48 %r, i48* %q"},
		{"signed remainder", "%r = srem i48 %x, %y\n  store i48 %r, i48* %q"},
		{"another call", "%r = call i48 @llvm.umax.i48(i48 %x, i48 %y)\n  store i48 %r, i48* %q"},
		{"float conversion", "%r = uitofp i48 %x to float\n  store float %r, float* %fp"},
		{"argument", "%r = add i48 %x, %arg\n  store i48 %r, i48* %q"},
		{"odd width", "%n = trunc i48 %x to i12\n  %r = zext i12 %n to i32\n  store i32 %r, i32* %ip"},
		{"too wide", "%w = zext i48 %x to i4096\n  %t = trunc i4096 %w to i32\n  store i32 %t, i32* %ip"},
		{"vector extension", "%vp = bitcast i8* %p to <2 x i24>*\n  %vv = load <2 x i24>, <2 x i24>* %vp\n"
	                         "  %z = zext <2 x i24> %vv to <2 x i32>\n  %zp = bitcast i8* %p to <2 x i32>*\n"
	                         "  store <2 x i32> %z, <2 x i32>* %zp"},
		{"pointer compare", "%q2 = bitcast i8* %p to i48*\n  %c = icmp eq i48* %q, %q2\n  store i1 %c, i1* %bp"},
		{"passed to a call", "%r = add i48 %x, %y\n  %s = icmp eq i48 %r, 0\n  store i1 %s, i1* %bp\n"
	                         "  call void @sink(i48 %r)"},
	};
	for (const Row &row : rows)
	{
		// Without this, the failure from one row could satisfy the check of the next.
		ClearCompileFailures();
		// The extra pointer views %fp, %ip and %bp are there for the bodies to store float, i32
		// and i1 results.
		Parse((std::string("declare i48 @llvm.umax.i48(i48, i48)\ndeclare void @sink(i48)\n"
		                   "define void @f(i8* %p, i48 %arg) {\n  %q = bitcast i8* %p to i48*\n"
		                   "  %fp = bitcast i8* %p to float*\n  %ip = bitcast i8* %p to i32*\n"
		                   "  %bp = bitcast i8* %p to i1*\n"
		                   "  %x = load i48, i48* %q\n  %y = load i48, i48* %q\n  ") +
		       row.body + "\n  ret void\n}\n")
		          .c_str());
		Legalise();
		EXPECT_TRUE(FlushCompileFailures(*module)) << row.name;
	}
}

TEST_F(LegaliseTypesTest, ABitcastOfAShuffledCastTakesTheShuffleFromTheSource)
{
	/* The shuffle of the floats' integer view moves to the floats. */
	Parse("define void @f(<4 x float> %v, i8* %p) {\n  %i = bitcast <4 x float> %v to <4 x i32>\n"
	      "  %s = shufflevector <4 x i32> %i, <4 x i32> zeroinitializer, <4 x i32> <i32 0, i32 1, i32 4, i32 5>\n"
	      "  %w = bitcast <4 x i32> %s to i128\n  %b = bitcast i128 %w to <2 x i64>\n"
	      "  %q = bitcast i8* %p to <2 x i64>*\n  store <2 x i64> %b, <2 x i64>* %q\n  ret void\n}\n");
	Legalise();
	// Dead code goes first, so that the check for illegal types sees only instructions still in
	// use.
	RunPasses("dce");
	EXPECT_FALSE(HoldsIllegalTypes("f"));
	bool shufflesFloats = false;
	// Operand 0 must be the function's own float argument, which proves that the shuffle no longer
	// goes through the integer view.
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
		if (auto *shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(&instruction))
			shufflesFloats |= shuffle->getOperand(0) == module->getFunction("f")->getArg(0);
	EXPECT_TRUE(shufflesFloats);
}

TEST_F(LegaliseTypesTest, ASharedValueIsRebuiltOnce)
{
	// The i48 sum has two users, truncations to i32 and i16, so the rebuild reaches it twice.
	Parse("define void @f(i8* %p) {\n  %q = bitcast i8* %p to i48*\n  %x = load i48, i48* %q\n"
	      "  %s = add i48 %x, 1\n  %a = trunc i48 %s to i32\n  %b = trunc i48 %s to i16\n"
	      "  %pa = bitcast i8* %p to i32*\n  store i32 %a, i32* %pa\n"
	      "  %pb = bitcast i8* %p to i16*\n  store i16 %b, i16* %pb\n  ret void\n}\n");
	Legalise();
	unsigned adds = 0;
	// The prefix match matters: a second rebuilt add would get a suffix to keep its name unique,
	// and it has to be counted too.
	for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
		adds += instruction.getName().startswith("legaliseAdd");
	EXPECT_EQ(adds, 1u);
	EXPECT_FALSE(HoldsIllegalTypes("f"));
}

} // namespace
