/*
 * Built-in calls of the writer: the short families of the built-in
 * dispatch, subgroup operations, conversions, images, printf and the
 * OpenCL support calls, stated as the records they become over IR with the
 * calls the front ends make; the numeric sequences run on the test
 * evaluator against host values. Whole kernels that clang compiled go
 * through GlintorPass.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/SourceMgr.h>

#include "passes/api_lookups.h"
#include "passes/compile_failure.h"
#include "passes/kernel_finalise.h"
#include "passes/pipeline.h"
#include "target/tests/glintor_pass_fixture.h"
#include "target/tests/uniflex_evaluator.h"
#include "target/tests/writer_test_support.h"
#include "target/writer/predefined_registers.h"

namespace
{

/* Each function in a context of its own, translated by a writer whose
 * work-item slots and globals are laid out as the function conversion
 * lays them out. */
class BuiltinCallTest : public WriterTest
{
  protected:
	// The context belongs to this class while the module and the writer are inherited members. C++
	// destroys derived members before base ones, so without this explicit release the context
	// would be destroyed while a module still lives in it.
	void TearDown() override
	{
		WriterTest::TearDown();
		Release();
	}

	// Frees in reverse order of dependence: the writer was built over the module, and an LLVM
	// module must be gone before its context is. Calling it again on null pointers does nothing,
	// so TranslateAlone can call it first.
	void Release()
	{
		writer.reset();
		module.reset();
		ownContext.reset();
	}

	// Parses the text, sets the writer up as for a real function, translates the function named f
	// and returns the call's records as text. An invocations value of 0 means no required
	// work-group size; 64 means 64 x 1 x 1. The prepare callback reaches the writer after its
	// registers and globals exist but before an instruction is translated.
	std::string TranslateAlone(const char *text, uint64_t invocations = 0, uint32_t apiKind = API_KIND_OPENCL,
	                           const std::function<void(GlintorWriter &)> &prepare = nullptr)
	{
		// Must come before ownContext is assigned, since that assignment destroys the previous
		// context, and the previous module would still be living in it.
		Release();
		ownContext = std::make_unique<llvm::LLVMContext>();
		llvm::SMDiagnostic error;
		module = llvm::parseAssemblyString(text, error, *ownContext);
		// A parse error fails the test without leaving it and returns an empty string. No writer
		// exists after this path, because Release has just reset it.
		if (!module)
		{
			std::string message;
			llvm::raw_string_ostream stream(message);
			error.print("fixture", stream);
			ADD_FAILURE() << stream.str();
			return "";
		}
		// The API info comes first because the pointer analysis takes it as input, and the writer
		// is then built on that analysis. The fixture keeps ownership of the API info and hands
		// the writer a plain pointer, so it has to stay alive as long as the writer.
		api = BuildAPIInfo(*module);
		pointers.Init(*module, *api);
		GlintorWriterSettings settings;
		settings.apiKind = apiKind;
		writer = std::make_unique<GlintorWriter>(*module, settings, pointers);
		writer->SetAPIInfo(api.get());
		// The function under test must be called f; Argument and FirstCall look it up by the same
		// name.
		llvm::Function &f = *module->getFunction("f");
		writer->BeginFunction(f, true);
		// The second and third dimensions are 1 when a size is given and 0 otherwise, so 64
		// becomes 64, 1, 1 and the default becomes 0, 0, 0.
		writer->SetRequiredWorkGroupSize((uint32_t)invocations, invocations != 0 ? 1 : 0, invocations != 0 ? 1 : 0);
		writer->SetUpWorkItemRegisters(f, false);
		writer->BindGlobalVariables(*module);
		if (prepare)
		{
			prepare(*writer);
		}
		// Taken after all set-up, so that records written by the set-up or by prepare are neither
		// printed as part of the call nor run by the evaluator.
		start = writer->CurrentList().Records().size();
		writer->TranslateFunctionInstructions(f);
		return Printed();
	}

	/* The records the call wrote: those between the function's entry
	 * label and its return. */
	std::pair<size_t, size_t> CallRecords() const
	{
		// Returns a half-open range of indexes. With start at 10 and the records BLOCK, ADD, RET
		// after it, the result is 11 to 12, which holds just the ADD. The label is skipped only if
		// it stands exactly at start, and a list that ends without RET keeps its last record.
		const auto &records = writer->CurrentList().Records();
		size_t first = start < records.size() && records[start]->opcode == UFOP_BLOCK ? start + 1 : start;
		// The size test runs first, so back() is not reached on an empty list, and a RET that lies
		// before the range cannot shorten it.
		size_t end = records.size() > first && records.back()->opcode == UFOP_RET ? records.size() - 1 : records.size();
		return {first, end};
	}

	std::string Printed() const
	{
		std::string text;
		const auto &records = writer->CurrentList().Records();
		for (size_t i = CallRecords().first; i < CallRecords().second; ++i)
		{
			text += PrintRecord(*records[i]) + "\n";
		}
		return text;
	}

	/* The opcodes of the call's records, space-separated. */
	std::string Opcodes() const
	{
		// Gives names alone, without operands, so tests can state the shape of a sequence in one
		// string. A call that writes nothing gives an empty string, which is how a value bound
		// straight to a register shows up.
		std::string text;
		const auto &records = writer->CurrentList().Records();
		for (size_t i = CallRecords().first; i < CallRecords().second; ++i)
		{
			text += std::string(text.empty() ? "" : " ") + OpcodeName(records[i]->opcode);
		}
		return text;
	}

	// The index counts from the call's own first record, so 0 is the record just after the entry
	// label. There is no bounds check; tests compare Opcodes first or know the length of the
	// sequence.
	const UniflexInstructionRecord &CallRecord(size_t index) const
	{
		return *writer->CurrentList().Records()[CallRecords().first + index];
	}

	// Searches the whole list, including records written before start, unlike CallRecord. Returns
	// null when the opcode does not occur, so tests that can miss should assert before reading the
	// result.
	const UniflexInstructionRecord *FirstRecord(uint32_t opcode) const
	{
		for (const auto &record : writer->CurrentList().Records())
		{
			if (record->opcode == opcode)
			{
				return record.get();
			}
		}
		return nullptr;
	}

	llvm::Value *Argument(unsigned index) { return module->getFunction("f")->getArg(index); }
	// Returns the first call in instruction order, as the key for GetValueRegister. In a function
	// with two calls, the second has to be looked up by its name instead.
	llvm::Value *FirstCall()
	{
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
		{
			if (llvm::isa<llvm::CallInst>(instruction))
			{
				return &instruction;
			}
		}
		return nullptr;
	}

	std::unique_ptr<llvm::LLVMContext> ownContext;
	// Index of the first record that the translation of f wrote; the evaluator also begins here,
	// so tests set the input registers themselves.
	size_t start = 0;
};

/* A function that calls `callee` (declared with `declaration`) on its
 * arguments and returns nothing. */
std::string CallFunction(const std::string &declaration, const std::string &parameters, const std::string &call)
{
	// LLVM IR does not let a void call have a name, so "%r = " is added only for calls that return
	// a value. The rfind with position 0 is a test for a prefix.
	std::string named = call.rfind("call void", 0) == 0 ? "" : "%r = ";
	return "declare " + declaration + "\ndefine void @f(" + parameters + ") {\n  " + named + call + "\n  ret void\n}\n";
}

// Goes from queries that need no code, through ones with a fixed answer, to a dimension known only
// at run time, which needs control flow.
TEST_F(BuiltinCallTest, WorkItemQueriesReadTheirSlots)
{
	/* A constant dimension binds the slot itself: no instruction. */
	TranslateAlone(
		CallFunction("i32 @\"::ZUL:GetGlobalSize\"(i32)", "", "call i32 @\"::ZUL:GetGlobalSize\"(i32 1)").c_str());
	EXPECT_EQ(Printed(), "");
	// The call's value shares the register of the slot itself. Dimension 1 is the second of three
	// consecutive slots, hence the + 1.
	EXPECT_EQ(writer->GetValueRegister(FirstCall())->regNumber,
	          writer->WorkItemSlotRegister(WORK_ITEM_SLOT_GLOBAL_SIZE + 1)->regNumber);

	/* Dimensions past the third answer OpenCL's values instead of reading
	 * the slots of the next query. */
	const struct
	{
		const char *query;
		uint32_t value;
	} outside[] = {
		{"::ZUL:GetGlobalSize", 1},
		{"::ZUL:GetGlobalOffset", 0},
		{"::ZUL:GetEnqueuedLocalSize", 1},
	};
	// Dimension 5 is used for all rows. If it were simply added to the first slot, it would land
	// in the slots of another query, so the result has to be an immediate: 1 for a size, 0 for an
	// offset.
	for (const auto &row : outside)
	{
		std::string declaration = std::string("i32 @\"") + row.query + "\"(i32)";
		TranslateAlone(CallFunction(declaration, "", std::string("call i32 @\"") + row.query + "\"(i32 5)").c_str());
		EXPECT_EQ(Printed(), "") << row.query;
		const UniflexRegisterDesc *bound = writer->GetValueRegister(FirstCall());
		EXPECT_EQ(bound->regType, (uint32_t)UFREG_TYPE_IMMEDIATE) << row.query;
		EXPECT_EQ(bound->regNumber, row.value) << row.query;
	}

	/* The group count is moved, with a zero upper word for a 64-bit result. */
	TranslateAlone(
		CallFunction("i64 @\"::ZUL:GetNumGroups\"(i32)", "", "call i64 @\"::ZUL:GetNumGroups\"(i32 7)").c_str());
	EXPECT_EQ(Opcodes(), "MOV MOV");
	// Dimension 7 is past the third as well, so the count is 1; it appears as the source of the
	// second of the two moves.
	EXPECT_EQ(CallRecord(1).sources[0]->regNumber, 1u);

	/* A run-time dimension switches over the three slots; any other value
	 * takes the default. */
	TranslateAlone(
		CallFunction("i32 @\"::ZUL:GetGlobalOffset\"(i32)", "i32 %d", "call i32 @\"::ZUL:GetGlobalOffset\"(i32 %d)")
			.c_str());
	// Counting from 0, the moves stand at 2, 5, 8 and 11: one for each of the three dimensions and
	// one for the default. The checks below rely on these places, so a change to the sequence
	// means new indexes too.
	EXPECT_EQ(Opcodes(), "SWITCH CASE MOV BREAK CASE MOV BREAK CASE MOV BREAK DEFAULT MOV BREAK ENDSWITCH");
	EXPECT_EQ(CallRecord(11).sources[0]->regType, (uint32_t)UFREG_TYPE_IMMEDIATE);
	EXPECT_EQ(CallRecord(11).sources[0]->regNumber, 0u);
	// Record 8 is the move of the third case, for dimension 2. This compares pointers, so it must
	// be the very descriptor the writer keeps for that slot and not an equal copy.
	EXPECT_EQ(CallRecord(8).sources[0], writer->WorkItemSlotRegister(WORK_ITEM_SLOT_GLOBAL_OFFSET + 2));
	EXPECT_TRUE(writer->CanEmit());

	TranslateAlone(CallFunction("i32 @\"::ZUL:GetWorkDim\"()", "", "call i32 @\"::ZUL:GetWorkDim\"()").c_str());
	EXPECT_EQ(Opcodes(), "MOV");
	EXPECT_EQ(CallRecord(0).sources[0], writer->WorkItemSlotRegister(0));
}

// One row per call, stated as the opcodes it becomes. The table also fixes the split between
// vectors: abs of two 64-bit values takes one ABS64 per component, while abs of four 32-bit values
// is a single ABS.
TEST_F(BuiltinCallTest, ShortFamiliesWriteTheirInstructions)
{
	const struct
	{
		const char *declaration;
		const char *parameters;
		const char *call;
		const char *opcodes;
	} cases[] = {
		{"float @\"::ZUL:DSXF\"(float)", "float %x", "call float @\"::ZUL:DSXF\"(float %x)", "DSX_FINE"},
		{"float @\"::ZUL:DSYCOARSE\"(float)", "float %x", "call float @\"::ZUL:DSYCOARSE\"(float %x)", "DSY_COARSE"},
		{"i32 @\"::ZUL:packToHalf\"(float, float, i32, i32)", "float %x, float %y, i32 %z",
	     "call i32 @\"::ZUL:packToHalf\"(float %x, float %y, i32 1, i32 %z)", "PACKF32"},
		{"i64 @\"::ZUL:spillToConstant\"(i64, i32)", "i64 %a, i32 %o",
	     "call i64 @\"::ZUL:spillToConstant\"(i64 %a, i32 %o)", "ADD6432"},
		{"<2 x i64> @_Z3absDv2_m(<2 x i64>)", "<2 x i64> %x", "call <2 x i64> @_Z3absDv2_m(<2 x i64> %x)",
	     "ABS64 ABS64"},
		{"i32 @_Z3absi(i32)", "i32 %x", "call i32 @_Z3absi(i32 %x)", "ABS"},
		{"<4 x i32> @\"_Z5l:absDv4_i\"(<4 x i32>)", "<4 x i32> %x", "call <4 x i32> @\"_Z5l:absDv4_i\"(<4 x i32> %x)",
	     "ABS"},
		{"float @_Z12native_log10f(float)", "float %x", "call float @_Z12native_log10f(float %x)", "LOG DIV"},
		{"float @_Z10half_log10f(float)", "float %x", "call float @_Z10half_log10f(float %x)", "LOG DIV"},
		{"float @_Z11native_log2f(float)", "float %x", "call float @_Z11native_log2f(float %x)", "LOG"},
		{"float @_Z10native_tanf(float)", "float %x", "call float @_Z10native_tanf(float %x)", "SINCOS2 DIV"},
		{"float @_Z8half_tanf(float)", "float %x", "call float @_Z8half_tanf(float %x)",
	     "SINMP COSMP ABS ABS SETBLT SETBLT AND MOVCBIT MUL MUL RECIP MUL"},
		{"float @_Z10native_cosf(float)", "float %x", "call float @_Z10native_cosf(float %x)", "SINCOS2"},
		{"float @_Z8half_sinf(float)", "float %x", "call float @_Z8half_sinf(float %x)", "SINMP"},
		{"float @_Z11native_sqrtf(float)", "float %x", "call float @_Z11native_sqrtf(float %x)", "SQRT"},
		{"float @_Z12native_recipf(float)", "float %x", "call float @_Z12native_recipf(float %x)", "RECIP"},
		{"float @_Z13native_divideff(float, float)", "float %x, float %y",
	     "call float @_Z13native_divideff(float %x, float %y)", "DIV"},
		{"float @\"ZUL::fast_round\"(float)", "float %x", "call float @\"ZUL::fast_round\"(float %x)", "RND"},
		{"i32 @\"ZUL::DotU8\"(i32, i32, i32)", "i32 %a, i32 %b, i32 %c",
	     "call i32 @\"ZUL::DotU8\"(i32 %a, i32 %b, i32 %c)", "DOTU8"},
	};
	// Each row gets a fresh module and writer, so registers or failures of one call cannot
	// influence the next. CanEmit is checked as well, because records can be written even for a
	// function that is refused.
	for (const auto &c : cases)
	{
		TranslateAlone(CallFunction(c.declaration, c.parameters, c.call).c_str());
		EXPECT_EQ(Opcodes(), c.opcodes) << c.call;
		EXPECT_TRUE(writer->CanEmit()) << c.call;
	}

	/* abs of an unsigned argument reads the unsigned register; log10's
	 * divisor is log2(10). */
	TranslateAlone(
		CallFunction("<2 x i64> @_Z3absDv2_m(<2 x i64>)", "<2 x i64> %x", "call <2 x i64> @_Z3absDv2_m(<2 x i64> %x)")
			.c_str());
	// An i64 in LLVM IR has no sign. The letter m in the mangled name, unsigned long, is the one
	// thing that tells this call from abs of a signed vector.
	EXPECT_EQ(FirstRecord(UFOP_ABS64)->sources[0]->format, (uint32_t)UF_REGFORMAT_U32);
	TranslateAlone(
		CallFunction("float @_Z12native_log10f(float)", "float %x", "call float @_Z12native_log10f(float %x)").c_str());
	// An immediate float is kept as its bits in regNumber. These are about 3.3219281, as log10(x)
	// is log2(x) / log2(10): for x = 100, 6.6438562 / 3.3219281 gives 2.
	EXPECT_EQ(FirstRecord(UFOP_DIV)->sources[1]->regNumber, 0x40549A78u);

	/* mem_fence(CLK_GLOBAL_MEM_FENCE) sets only the global fence kind. */
	TranslateAlone(CallFunction("void @_Z9mem_fencej(i32)", "", "call void @_Z9mem_fencej(i32 2)").c_str());
	const UniflexInstructionRecord *fence = FirstRecord(UFOP_FENCE);
	ASSERT_NE(fence, nullptr);
	// The mask covers the three fence kind bits. The OpenCL flag value lands there shifted left by
	// 20, so 2 becomes 0x200000.
	EXPECT_EQ(fence->flags & 0x700000u, 0x200000u);
	// mem_fence names neither an order nor a scope, so the remaining bits must be those of the
	// strongest order at device scope.
	EXPECT_EQ(fence->flags & ~0x700000u, MemoryKindFlags(MEMORY_ORDER_SEQUENTIALLY_CONSISTENT, MEMORY_SCOPE_DEVICE));
}

/* abs of 64-bit values and the half divide, run against the host. */
TEST_F(BuiltinCallTest, AbsoluteValueAndHalfDivideMatchTheHost)
{
	// The smallest value used is INT64_MIN + 1, because the host's llabs has no defined result for
	// INT64_MIN itself.
	for (int64_t value : {(int64_t)0, (int64_t)-5, (int64_t)INT64_MIN + 1, (int64_t)0x123456789})
	{
		TranslateAlone(CallFunction("i64 @_Z3absl(i64)", "i64 %x", "call i64 @_Z3absl(i64 %x)").c_str());
		UniflexEvaluator evaluator;
		const UniflexRegisterDesc *x = writer->GetValueRegister(Argument(0));
		// A 64-bit value occupies two components, low word first. For -5 these are 0xFFFFFFFB and
		// 0xFFFFFFFF. Both must be set, as the evaluator starts after the entry set-up.
		evaluator.Set(x, 0, (uint32_t)value);
		evaluator.Set(x, 1, (uint32_t)((uint64_t)value >> 32));
		ASSERT_TRUE(evaluator.Run(writer->CurrentList(), start)) << evaluator.error;
		EXPECT_EQ(evaluator.GetPair(writer->GetValueRegister(FirstCall())), (uint64_t)std::llabs(value)) << value;
	}
	// The second and fourth pairs probe the ends of the range: a divisor of 2^127, whose
	// reciprocal is subnormal, and a dividend that is itself subnormal.
	const std::pair<float, float> divisions[] = {{6.0f, 3.0f}, {1.0f, 0x1p127f}, {-3.0f, 0.5f}, {0x1p-130f, 2.0f}};
	for (const auto &d : divisions)
	{
		TranslateAlone(CallFunction("float @_Z11half_divideff(float, float)", "float %x, float %y",
		                            "call float @_Z11half_divideff(float %x, float %y)")
		                   .c_str());
		UniflexEvaluator evaluator;
		evaluator.SetFloat(writer->GetValueRegister(Argument(0)), 0, d.first);
		evaluator.SetFloat(writer->GetValueRegister(Argument(1)), 0, d.second);
		ASSERT_TRUE(evaluator.Run(writer->CurrentList(), start)) << evaluator.error;
		float expected = d.first / d.second;
		float got = UniflexEvaluator::BitsFloat(evaluator.Get(writer->GetValueRegister(FirstCall()), 0));
		// A subnormal quotient is expected as zero: 1 / 2^127 is 2^-127, below the smallest normal
		// float 2^-126. The tolerance is relative, so 6 / 3 may be off by about 2e-6.
		EXPECT_NEAR(got, std::fpclassify(expected) == FP_SUBNORMAL ? 0.0f : expected, std::fabs(expected) * 1e-6f)
			<< d.first << " / " << d.second;
	}
}

} // namespace

namespace
{

/* A float rounded from an integer toward an infinity, on the host. */
uint32_t DirectedFloatBits(int64_t value, bool up)
{
	// The cast gives a nearest float, and one step corrects it if it lies on the wrong side. For
	// 16777217 the cast gives 16777216; rounding up needs the next float, 16777218, while rounding
	// down keeps it. The comparison in double is exact for integers up to 2^53, which covers the
	// 32-bit inputs used here.
	float nearest = (float)value;
	if ((double)nearest < (double)value && up)
	{
		nearest = std::nextafter(nearest, INFINITY);
	}
	else if ((double)nearest > (double)value && !up)
	{
		nearest = std::nextafter(nearest, -INFINITY);
	}
	return UniflexEvaluator::FloatBits(nearest);
}

uint64_t Bits(float value)
{
	// Widened to 64 bits so that float bits fit the same input and expected columns as long
	// values.
	return UniflexEvaluator::FloatBits(value);
}

// One conversion with raw bits in and raw bits out, so that a single table can hold integers and
// floats of either width.
struct ConversionCase
{
	const char *name;       /* "convert_<type>..." */
	const char *destType;   /* LLVM type of the result */
	const char *sourceType; /* LLVM type of the argument */
	// The only place where the signedness of an integer source is stated, since i32 and i64 carry
	// none: i and l are signed, j and m unsigned.
	const char *sourceCode; /* its mangled code */
	// For 32-bit sources only the low word reaches the register; 64-bit sources use both.
	uint64_t input;
	// Compared over all 64 bits even for a 32-bit result, so a negative int must be written as
	// (uint32_t)-2. A plain -2 would set the upper word and never match.
	uint64_t expected;
};

/* Every rounding and saturation over edge inputs, as the host computes
 * them. */
TEST_F(BuiltinCallTest, ConversionsMatchTheHost)
{
	// The inputs sit where the modes part. 16777217 is the first integer a float cannot hold; 2.5
	// rounds to the even 2; -3.5 gives -3 by default and -4 with rtn. Saturation turns -5 into 0
	// for ulong and 2^32 into 0x7FFFFFFF for int, while plain convert_int of 0x100000005 keeps the
	// low word, 5.
	const ConversionCase cases[] = {
		{"convert_float_rtp", "float", "i32", "i", 16777217, Bits(16777218.0f)},
		{"convert_float_rtp", "float", "i32", "i", 16777216, Bits(16777216.0f)},
		{"convert_float_rtn", "float", "i32", "i", (uint32_t)-16777217, Bits(-16777218.0f)},
		{"convert_float_rtp", "float", "i32", "i", (uint32_t)-16777217, Bits(-16777216.0f)},
		{"convert_float_rtp", "float", "i32", "i", 0x7FFFFFC1, DirectedFloatBits(0x7FFFFFC1, true)},
		{"convert_float_rtn", "float", "i32", "i", 0x80000001, DirectedFloatBits(-0x7FFFFFFF, false)},
		{"convert_float_rtp", "float", "i32", "j", 0xFFFFFFFF, Bits(4294967296.0f)},
		{"convert_float_rtp", "float", "i32", "j", 33554435, DirectedFloatBits(33554435, true)},
		{"convert_float_rtn", "float", "i32", "j", 33554435, Bits(33554432.0f)},
		{"convert_float", "float", "i32", "j", 0xFFFFFFFF, Bits(4294967296.0f)},
		{"convert_int_rtp", "i32", "float", "f", Bits(1.5f), 2},
		{"convert_int_rtn", "i32", "float", "f", Bits(-1.5f), (uint32_t)-2},
		{"convert_int", "i32", "float", "f", Bits(1.7f), 1},
		{"convert_int_rte", "i32", "float", "f", Bits(2.5f), 2},
		{"convert_long", "i64", "i32", "i", (uint32_t)-5, (uint64_t)-5},
		{"convert_ulong_sat", "i64", "i32", "i", (uint32_t)-5, 0},
		{"convert_ulong_sat", "i64", "i32", "i", 7, 7},
		{"convert_ulong", "i64", "i32", "j", 0xFFFFFFFF, 0xFFFFFFFF},
		{"convert_long", "i64", "i32", "j", 0xFFFFFFFF, 0xFFFFFFFF},
		{"convert_long_sat", "i64", "i64", "m", 0x8000000000000000, 0x7FFFFFFFFFFFFFFF},
		{"convert_ulong_sat", "i64", "i64", "l", (uint64_t)-1, 0},
		{"convert_long", "i64", "i64", "m", 5, 5},
		{"convert_int_sat", "i32", "i64", "l", 0x100000000, 0x7FFFFFFF},
		{"convert_int", "i32", "i64", "l", 0x100000005, 5},
		{"convert_long", "i64", "float", "f", Bits(-3.5f), (uint64_t)-3},
		{"convert_long_rtn", "i64", "float", "f", Bits(-3.5f), (uint64_t)-4},
	};
	for (const ConversionCase &c : cases)
	{
		// Builds the Itanium name from the length, the name and the argument's letter:
		// convert_float_rtp has 17 characters, so with an int argument it becomes
		// _Z17convert_float_rtpi.
		std::string mangled = "_Z" + std::to_string(std::strlen(c.name)) + c.name + c.sourceCode;
		std::string declaration = std::string(c.destType) + " @" + mangled + "(" + c.sourceType + ")";
		std::string call = std::string("call ") + c.destType + " @" + mangled + "(" + c.sourceType + " %x)";
		TranslateAlone(CallFunction(declaration, std::string(c.sourceType) + " %x", call).c_str());
		// The trace carries the name, the input and the records, so a wrong value in this long
		// table can be followed without running the row alone.
		SCOPED_TRACE(mangled + " of " + std::to_string(c.input) + "\n" + Printed());
		ASSERT_TRUE(writer->CanEmit());
		UniflexEvaluator evaluator;
		const UniflexRegisterDesc *x = writer->GetValueRegister(Argument(0));
		evaluator.Set(x, 0, (uint32_t)c.input);
		// The upper word exists only for 64-bit sources; a 32-bit argument has just component 0.
		if (std::string(c.sourceType) == "i64")
		{
			evaluator.Set(x, 1, (uint32_t)(c.input >> 32));
		}
		ASSERT_TRUE(evaluator.Run(writer->CurrentList(), start)) << evaluator.error;
		const UniflexRegisterDesc *r = writer->GetValueRegister(FirstCall());
		// The read must match the width of the result: both words joined for i64, the first
		// component otherwise.
		uint64_t got = std::string(c.destType) == "i64" ? evaluator.GetPair(r) : evaluator.Get(r, 0);
		EXPECT_EQ(got, c.expected);
	}
}

// States the sequences where the test above compares values, so a conversion that still computes
// correctly but becomes longer is noticed here.
TEST_F(BuiltinCallTest, ConversionShapes)
{
	const struct
	{
		const char *declaration;
		const char *parameter;
		const char *call;
		const char *opcodes;
	} cases[] = {
		{"i32 @_Z15convert_int_sati(i32)", "i32 %x", "call i32 @_Z15convert_int_sati(i32 %x)", "MOV"},
		{"float @_Z13convert_floatj(i32)", "i32 %x", "call float @_Z13convert_floatj(i32 %x)", "MOV_RTE"},
		{"float @_Z17convert_float_rtnj(i32)", "i32 %x", "call float @_Z17convert_float_rtnj(i32 %x)", "MOV"},
		{"i32 @_Z15convert_int_rtpf(float)", "float %x", "call i32 @_Z15convert_int_rtpf(float %x)", "CEIL MOV MOV"},
		{"i8 @_Z17convert_uchar_satf(float)", "float %x", "call i8 @_Z17convert_uchar_satf(float %x)", "MOV MOV"},
		{"half @_Z12convert_halff(float)", "float %x", "call half @_Z12convert_halff(float %x)",
	     "MOV UNINIT PACKF32 MOV"},
		{"half @_Z16convert_half_rtzf(float)", "float %x", "call half @_Z16convert_half_rtzf(float %x)",
	     "MOV UNINIT PACKF32 MOV"},
		{"<2 x i64> @_Z14convert_ulong2Dv2_i(<2 x i32>)", "<2 x i32> %x",
	     "call <2 x i64> @_Z14convert_ulong2Dv2_i(<2 x i32> %x)",
	     "MOV MOV MOV ADD6432 MOV MOV MOV MOV MOV ADD6432 MOV MOV"},
	};
	// Rounding up to int needs a CEIL before the moves, and a conversion of an int to itself stays
	// a single MOV even when it asks for saturation.
	for (const auto &c : cases)
	{
		TranslateAlone(CallFunction(c.declaration, c.parameter, c.call).c_str());
		EXPECT_EQ(Opcodes(), c.opcodes) << c.call;
		EXPECT_TRUE(writer->CanEmit()) << c.call;
	}
	/* Saturation to a narrow integer is the final move's modifier; the
	 * packing flag tells rounding to nearest from toward zero. */
	TranslateAlone(
		CallFunction("i8 @_Z17convert_uchar_satf(float)", "float %x", "call i8 @_Z17convert_uchar_satf(float %x)")
			.c_str());
	// The sequence is two moves and the modifier belongs on the second, the one that narrows the
	// value to 8 bits.
	EXPECT_EQ(CallRecord(1).destModifier, 3u);
	TranslateAlone(
		CallFunction("i32 @_Z15convert_int_sati(i32)", "i32 %x", "call i32 @_Z15convert_int_sati(i32 %x)").c_str());
	// Here source and result have the same type, so no value can be out of range and the move
	// carries no modifier.
	EXPECT_EQ(CallRecord(0).destModifier, 0u);
	TranslateAlone(
		CallFunction("half @_Z12convert_halff(float)", "float %x", "call half @_Z12convert_halff(float %x)").c_str());
	// The fourth source of the pack is its rounding flag: 0 here for the name without a suffix, 1
	// below for rtz. The opcode rows of the two calls are equal, so only this operand tells them
	// apart.
	EXPECT_EQ(FirstRecord(UFOP_PACKF32)->sources[3]->regNumber, 0u);
	TranslateAlone(
		CallFunction("half @_Z16convert_half_rtzf(float)", "float %x", "call half @_Z16convert_half_rtzf(float %x)")
			.c_str());
	EXPECT_EQ(FirstRecord(UFOP_PACKF32)->sources[3]->regNumber, 1u);

	/* The float form of a half that was truncated from a float is that
	 * float; any other half is unpacked. */
	TranslateAlone("declare float @__GetFakeHalf(half)\n"
	               "define void @f(float %x, half %y) {\n"
	               "  %h = fptrunc float %x to half\n"
	               "  %r = call float @__GetFakeHalf(half %h)\n"
	               "  %s = call float @__GetFakeHalf(half %y)\n"
	               "  ret void\n"
	               "}\n");
	EXPECT_TRUE(writer->CanEmit());
	const UniflexRegisterDesc *fromFloat = writer->GetValueRegister(ValueNamed("f", "r"));
	const UniflexInstructionRecord *copy = nullptr;
	// Keeps the last move into the register of %r. Its source must be the register of %x, which
	// shows that the value skipped the trip through half and lost no precision.
	for (const auto &record : writer->CurrentList().Records())
	{
		if (record->dest != nullptr && record->dest->regNumber == fromFloat->regNumber && record->opcode == UFOP_MOV)
		{
			copy = record.get();
		}
	}
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(copy->sources[0]->regNumber, writer->GetValueRegister(Argument(0))->regNumber);
	// %y is an argument with no float behind it, so this unpack must come from the second call.
	EXPECT_NE(FirstRecord(UFOP_UNPACKF32), nullptr);
}

} // namespace

namespace
{

// Checks three things about each call: its opcodes, its trailing immediate operands, and whether
// it marks the kernel as using subgroups.
TEST_F(BuiltinCallTest, SubgroupOperations)
{
	const struct
	{
		const char *declaration;
		const char *parameters;
		const char *call;
		const char *opcodes;
	} cases[] = {
		{"i32 @\"::ZUL::subgroupAll\"(i32)", "i32 %p", "call i32 @\"::ZUL::subgroupAll\"(i32 %p)",
	     "SETALLINSTANCESTRUE"},
		{"i32 @\"::ZUL::subgroupAny\"(i32)", "i32 %p", "call i32 @\"::ZUL::subgroupAny\"(i32 %p)",
	     "SETANYINSTANCESTRUE"},
		{"i32 @\"::ZUL::subgroupEqual\"(<4 x float>)", "<4 x float> %p",
	     "call i32 @\"::ZUL::subgroupEqual\"(<4 x float> %p)", "BROADCAST_FIRST SETBEQ SETALLINSTANCESTRUE MOVCBIT"},
		{"<4 x i32> @\"::ZUL::subgroupBallot\"(i32)", "i32 %p", "call <4 x i32> @\"::ZUL::subgroupBallot\"(i32 %p)",
	     "SUBGROUP_BALLOT"},
		{"float @\"::ZUL::subgroupBroadcastFirst\"(float)", "float %v",
	     "call float @\"::ZUL::subgroupBroadcastFirst\"(float %v)", "BROADCAST_FIRST"},
		{"float @\"::ZUL::subgroupBroadcastClustered\"(float, i32, i32)", "float %v, i32 %l",
	     "call float @\"::ZUL::subgroupBroadcastClustered\"(float %v, i32 %l, i32 4)", "SUBGROUP_BROADCAST"},
		{"float @\"::ZUL::subgroupBroadcast\"(float, i32)", "float %v, i32 %l",
	     "call float @\"::ZUL::subgroupBroadcast\"(float %v, i32 %l)", "SUBGROUP_BROADCAST"},
		{"i32 @\"_Z27::ZUL::subgroupExclusiveAndj\"(i32)", "i32 %v",
	     "call i32 @\"_Z27::ZUL::subgroupExclusiveAndj\"(i32 %v)", "SUBGROUP_AND"},
		{"i64 @\"_Z33::ZUL::subgroupClusteredReduceMinlj\"(i64, i32)", "i64 %v",
	     "call i64 @\"_Z33::ZUL::subgroupClusteredReduceMinlj\"(i64 %v, i32 4)", "MOV MOV SUBGROUP_MIN64 MOV MOV"},
		{"float @\"::ZUL::subgroupShuffleXor\"(float, i32, i32)", "float %v, i32 %l",
	     "call float @\"::ZUL::subgroupShuffleXor\"(float %v, i32 %l, i32 536870912)", "SUBGROUP_SHUFFLE"},
	};
	for (const auto &c : cases)
	{
		// subgroupEqual shows a composed sequence: the first instance's value is broadcast, each
		// instance compares its own with it, and the answers are combined over all instances. The
		// 64-bit reduction is wrapped in moves, two before and two after.
		TranslateAlone(CallFunction(c.declaration, c.parameters, c.call).c_str());
		EXPECT_EQ(Opcodes(), c.opcodes) << c.call;
		EXPECT_TRUE(writer->CanEmit()) << c.call;
		EXPECT_TRUE(writer->usesSubgroups) << c.call;
	}
	// Joins the register numbers of the sources from a given index to the last, each followed by a
	// space; this is why the expected strings end in one.
	auto immediates = [&](const UniflexInstructionRecord &record, uint32_t first)
	{
		std::string text;
		for (uint32_t i = first; i < record.SourceCount(); ++i)
		{
			text += std::to_string(record.sources[i]->regNumber) + " ";
		}
		return text;
	};
	/* Kind, width and cluster size; the signedness from the first code. */
	TranslateAlone(CallFunction("i64 @\"_Z33::ZUL::subgroupClusteredReduceMinlj\"(i64, i32)", "i64 %v",
	                            "call i64 @\"_Z33::ZUL::subgroupClusteredReduceMinlj\"(i64 %v, i32 4)")
	                   .c_str());
	// Kind 0, a width of 64 bits and clusters of 4. The immediates begin at source 2 here but at
	// source 1 for the 32-bit operation below.
	EXPECT_EQ(immediates(*FirstRecord(UFOP_SUBGROUP_MIN64), 2), "0 64 4 ");
	// The name ends in lj: l is the value, a signed long, and j the cluster size. Taking the sign
	// from the last letter would wrongly make this minimum unsigned.
	EXPECT_EQ(FirstRecord(UFOP_SUBGROUP_MIN64)->sources[0]->format, (uint32_t)UF_REGFORMAT_I32);
	TranslateAlone(CallFunction("i32 @\"_Z27::ZUL::subgroupExclusiveAndj\"(i32)", "i32 %v",
	                            "call i32 @\"_Z27::ZUL::subgroupExclusiveAndj\"(i32 %v)")
	                   .c_str());
	// Kind 2 is the exclusive form, and a cluster size of 0 stands in the operand because this
	// call names none.
	EXPECT_EQ(immediates(*FirstRecord(UFOP_SUBGROUP_AND), 1), "2 32 0 ");
	EXPECT_EQ(FirstRecord(UFOP_SUBGROUP_AND)->sources[0]->format, (uint32_t)UF_REGFORMAT_U32);
	/* The shuffle's mode, and its operand clamped to 28 bits. */
	const std::pair<const char *, const char *> shuffles[] = {
		{"::ZUL::subgroupShuffleXor", "1 268435455 "},
		{"::ZUL::subgroupShuffleUp", "2 268435455 "},
		{"::ZUL::subgroupShuffleDown", "3 268435455 "},
		{"::ZUL::subgroupShuffle", "0 268435455 "},
	};
	// The four names differ only in the mode, the first number. The operand passed is 536870912,
	// or 2^29, which is above the limit and so comes out as 2^28 - 1, or 268435455.
	for (const auto &shuffle : shuffles)
	{
		std::string name = std::string("@\"") + shuffle.first + "\"";
		TranslateAlone(CallFunction("float " + name + "(float, i32, i32)", "float %v, i32 %l",
		                            "call float " + name + "(float %v, i32 %l, i32 536870912)")
		                   .c_str());
		EXPECT_EQ(immediates(*FirstRecord(UFOP_SUBGROUP_SHUFFLE), 2), shuffle.second) << shuffle.first;
	}
	/* The plain instance number does not mark the kernel. */
	TranslateAlone(
		CallFunction("i32 @\"::ZUL::GetInstanceNum\"()", "", "call i32 @\"::ZUL::GetInstanceNum\"()").c_str());
	EXPECT_EQ(Opcodes(), "MOV");
	EXPECT_EQ(CallRecord(0).sources[0], GetPredefinedRegister(PREDEFINED_INSTANCE_IN_SUBGROUP));
	// Both queries return an instance number, but only the one made for subgroups may set the
	// mark.
	EXPECT_FALSE(writer->usesSubgroups);
	TranslateAlone(CallFunction("i32 @\"::ZUL::GetInstanceNumForSubgroup\"()", "",
	                            "call i32 @\"::ZUL::GetInstanceNumForSubgroup\"()")
	                   .c_str());
	EXPECT_TRUE(writer->usesSubgroups);
}

/* The OpenCL support calls, each as the opcodes it becomes. */
TEST_F(BuiltinCallTest, OpenCLSupportCalls)
{
	const struct
	{
		const char *declaration;
		const char *parameters;
		const char *call;
		const char *opcodes;
	} cases[] = {
		{"void @_Z7barrierj(i32)", "", "call void @_Z7barrierj(i32 1)", "FENCE_L AND IFNZBIT FENCE ENDIF"},
		{"i32 @_Z17get_default_queuev()", "", "call i32 @_Z17get_default_queuev()", "MOV"},
		{"void @\"::ZUL:MutexLock\"(i32)", "", "call void @\"::ZUL:MutexLock\"(i32 3)", "LOCK"},
		{"void @\"::ZUL:MutexRelease\"(i32)", "", "call void @\"::ZUL:MutexRelease\"(i32 3)", "RELEASE"},
		{"i64 @\"::ZUL:GetCtrlStreamBase\"()", "", "call i64 @\"::ZUL:GetCtrlStreamBase\"()", "MOV MOV"},
		{"i32 @\"::ZUL:GetCtrlStreamBase\"()", "", "call i32 @\"::ZUL:GetCtrlStreamBase\"()", "MOV"},
		{"i32 @\"::ZUL:GetHighPart\"(i32)", "i32 %v", "call i32 @\"::ZUL:GetHighPart\"(i32 %v)", "MOV"},
		{"i32 @\"::ZUL:GetLowPart\"(i64)", "i64 %v", "call i32 @\"::ZUL:GetLowPart\"(i64 %v)", "MOV"},
		{"i32 @\"::ZUL:GetActualLocalSize\"(i32)", "", "call i32 @\"::ZUL:GetActualLocalSize\"(i32 1)", ""},
		{"i32 @\"::ZUL:GetActualLocalSize\"(i32)", "i32 %d", "call i32 @\"::ZUL:GetActualLocalSize\"(i32 %d)",
	     "SWITCH CASE MOV BREAK CASE MOV BREAK CASE MOV BREAK DEFAULT MOV BREAK ENDSWITCH"},
		{"i32 @\"::ZUL:GetCtrlStreamSize\"(i32)", "i32 %k", "call i32 @\"::ZUL:GetCtrlStreamSize\"(i32 %k)", "MOV MOV"},
		{"i64 @_Z19__builtin_ZUL_swapxl(i64)", "i64 %v", "call i64 @_Z19__builtin_ZUL_swapxl(i64 %v)",
	     "SWAPX MOV SWAPX MOV"},
		{"i8 @_Z19__builtin_ZUL_swapyc(i8)", "i8 %v", "call i8 @_Z19__builtin_ZUL_swapyc(i8 %v)", "SWAPY MOV"},
		{"i32 @__builtin_ZUL_DOTU8(i32, i32, i32)", "i32 %a, i32 %b, i32 %c",
	     "call i32 @__builtin_ZUL_DOTU8(i32 %a, i32 %b, i32 %c)", "DOTU8"},
		{"i32 @__builtin_ZUL_bit_interleave(i32, i32)", "i32 %a, i32 %b",
	     "call i32 @__builtin_ZUL_bit_interleave(i32 %a, i32 %b)", "BIT_INTERLEAVE"},
		{"i32 @__builtin_ZUL_get_cluster_id()", "", "call i32 @__builtin_ZUL_get_cluster_id()", "MOV"},
		{"void @__DuplicateSampler()", "", "call void @__DuplicateSampler()", ""},
	};
	// These rows are translated with a required size of 64 x 1 x 1. As above, an empty opcode
	// string means the call needs no instruction, either because its value is bound to a register
	// or because it has no effect.
	for (const auto &c : cases)
	{
		TranslateAlone(CallFunction(c.declaration, c.parameters, c.call).c_str(), 64);
		EXPECT_EQ(Opcodes(), c.opcodes) << c.call;
		EXPECT_TRUE(writer->CanEmit()) << c.call;
	}

	/* The control stream's base: low word from slot 31, high from 30. */
	TranslateAlone(
		CallFunction("i64 @\"::ZUL:GetCtrlStreamBase\"()", "", "call i64 @\"::ZUL:GetCtrlStreamBase\"()").c_str());
	// Checks which half each move fills: the slots hold the high word first, while the result's
	// low word is written first, so swapping the two would still give MOV MOV.
	EXPECT_EQ(CallRecord(0).sources[0], writer->WorkItemSlotRegister(31));
	EXPECT_EQ(CallRecord(1).sources[0], writer->WorkItemSlotRegister(30));

	/* Calls of the wrong shape, and unknown calls, leave no program; the
	 * instructions around them are still written. */
	const char *refused[] = {
		"declare void @foo()\ndefine void @f(i32 %x) {\n  %a = add i32 %x, 1\n  call void @foo()\n"
		"  %b = add i32 %a, 2\n  ret void\n}\n",
		"declare void @\"::ZUL:MutexLock\"(i32)\ndefine void @f(i32 %x) {\n  call void @\"::ZUL:MutexLock\"(i32 %x)\n"
		"  ret void\n}\n",
		"declare i64 @__builtin_ZUL_bit_interleave(i32, i64)\ndefine void @f(i32 %a, i64 %b) {\n"
		"  %r = call i64 @__builtin_ZUL_bit_interleave(i32 %a, i64 %b)\n  ret void\n}\n",
		"declare i32 @__builtin_ZUL_swapz(i32)\ndefine void @f(i32 %a) {\n"
		"  %r = call i32 @__builtin_ZUL_swapz(i32 %a)\n  ret void\n}\n",
		"declare void @_Z22atomic_work_item_fencej12memory_order12memory_scope(i32, i32, i32)\n"
		"define void @f(i32 %o) {\n"
		"  call void @_Z22atomic_work_item_fencej12memory_order12memory_scope(i32 1, i32 %o, i32 2)\n"
		"  ret void\n}\n",
	};
	// In order: a function the writer does not know, a mutex number that is not constant, operands
	// of different widths, an unknown builtin of a known prefix, and a fence whose order is known
	// only at run time.
	for (const char *text : refused)
	{
		TranslateAlone(text);
		EXPECT_FALSE(writer->CanEmit()) << text;
	}
	// Translated again because the loop has left the last text in the writer. The unknown call
	// adds no record, so the two additions stand next to each other.
	TranslateAlone(refused[0]);
	EXPECT_EQ(Opcodes(), "ADD ADD");
}

/* atomic_work_item_fence passes OpenCL's order and scope as the writer's
 * kinds: sequentially consistent stays sequentially consistent. */
TEST_F(BuiltinCallTest, AtomicWorkItemFenceMapsOrderAndScope)
{
	const struct
	{
		// The numbers as the OpenCL C header defines them: orders run from 0, relaxed, to 4,
		// sequentially consistent, and scopes from 0, work-item, to 4, all SVM devices.
		uint32_t flags, order, scope;
		// What the writer must make of them. The fence kinds are the flags shifted left by 20, so
		// flags 3, local and global, give 0x300000.
		uint32_t orderKind, scopeKind, fenceKinds;
	} cases[] = {
		{3, 4, 2, MEMORY_ORDER_SEQUENTIALLY_CONSISTENT, MEMORY_SCOPE_WORK_GROUP, 0x300000},
		{2, 0, 3, MEMORY_ORDER_MONOTONIC, MEMORY_SCOPE_DEVICE, 0x200000},
		{4, 1, 1, MEMORY_ORDER_ACQUIRE, MEMORY_SCOPE_SUBGROUP, 0x400000},
		{1, 2, 0, MEMORY_ORDER_RELEASE, MEMORY_SCOPE_INVOCATION, 0x100000},
		{1, 3, 4, MEMORY_ORDER_ACQUIRE_RELEASE, MEMORY_SCOPE_ALL_SVM_DEVICES, 0x100000},
		/* Values the header does not define are taken at their strongest. */
		{1, 5, 9, MEMORY_ORDER_SEQUENTIALLY_CONSISTENT, MEMORY_SCOPE_ALL_DEVICES, 0x100000},
	};
	for (const auto &c : cases)
	{
		std::string call = "call void @_Z22atomic_work_item_fencej12memory_order12memory_scope(i32 " +
		                   std::to_string(c.flags) + ", i32 " + std::to_string(c.order) + ", i32 " +
		                   std::to_string(c.scope) + ")";
		TranslateAlone(
			CallFunction("void @_Z22atomic_work_item_fencej12memory_order12memory_scope(i32, i32, i32)", "", call)
				.c_str());
		ASSERT_EQ(Opcodes(), "FENCE") << call;
		// The whole flags word is compared, so a stray bit fails the test as surely as a wrong
		// order or scope.
		EXPECT_EQ(CallRecord(0).flags, MemoryKindFlags(c.orderKind, c.scopeKind) | c.fenceKinds) << call;
	}
}

} // namespace

namespace
{

/* A kernel-like function that prints its arguments with one format. */
std::string PrintfFunction(const char *format, size_t length, const std::string &parameters,
                           const std::string &arguments)
{
	// The length must count the closing zero byte, so "%d" is 3 and "%d %f" is 6; a wrong count
	// makes the IR fail to parse. The arguments text is either empty or starts with a comma, since
	// it is pasted straight after the format.
	std::string array = "[" + std::to_string(length) + " x i8]";
	return "@.str = private unnamed_addr addrspace(2) constant " + array + " c\"" + format +
	       "\\00\", align 1\n"
	       "@.arg = private unnamed_addr addrspace(2) constant [4 x i8] c\"abc\\00\", align 1\n"
	       "declare i32 @printf(i8 addrspace(2)*, ...)\n"
	       "define void @f(" +
	       parameters +
	       ") {\n"
	       "  %s = getelementptr inbounds [4 x i8], [4 x i8] addrspace(2)* @.arg, i64 0, i64 0\n"
	       "  %r = call i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* getelementptr inbounds (" +
	       array + ", " + array + " addrspace(2)* @.str, i64 0, i64 0)" + arguments +
	       ")\n"
	       "  ret void\n"
	       "}\n";
}

/* The record's size by argument kind: the format's number, then a size
 * word and the value's words per value, one word per string, a size word
 * and the address words per pointer. */
TEST_F(BuiltinCallTest, PrintfRecordSizes)
{
	const struct
	{
		// The sizes add up as follows. An int and a float take 4 + (4 + 4) + (4 + 4) = 20 bytes, a
		// float4 4 + 4 + 16 = 24, a global pointer 4 + 4 + 8 = 16, and a string just 4 + 4 = 8, as
		// it has no size word.
		const char *parameters;
		const char *arguments;
		uint32_t bytes;
	} cases[] = {
		{"", "", 4},
		{"i32 %i, float %x", ", i32 %i, float %x", 20},
		{"<4 x float> %v", ", <4 x float> %v", 24},
		{"i32 addrspace(1)* %p", ", i32 addrspace(1)* %p", 16},
		{"", ", i8 addrspace(2)* %s", 8},
		{"i64 %l", ", i64 %l", 16},
	};
	for (const auto &c : cases)
	{
		// Every row uses the format "%d", whatever its arguments are: the size follows the types
		// that are passed and not the text of the format.
		TranslateAlone(PrintfFunction("%d", 3, c.parameters, c.arguments).c_str());
		SCOPED_TRACE(std::string(c.arguments) + "\n" + Printed());
		EXPECT_TRUE(writer->CanEmit());
		EXPECT_TRUE(writer->usesPrintf);
		const auto &records = writer->CurrentList().Records();
		size_t reserve = 0;
		// MEM_ADD is the atomic step that reserves space. The record just before it loads the
		// number of bytes to reserve, which is what the check after the loop reads.
		while (reserve < records.size() && records[reserve]->opcode != UFOP_MEM_ADD)
		{
			++reserve;
		}
		ASSERT_LT(reserve, records.size());
		EXPECT_EQ(records[reserve - 1]->sources[0]->regNumber, c.bytes);
		const UniflexInstructionRecord *store = FirstRecord(UFOP_MEMST);
		ASSERT_NE(store, nullptr);
		// The store counts in words where the reservation counts in bytes: 20 bytes are 5 words.
		// If the two disagreed, a record would leave a gap or run into the next one.
		EXPECT_EQ(store->sources[2]->regNumber, c.bytes / 4);
		EXPECT_NE(store->flags & UF_MEMORY_FLAG_VOLATILE, 0u);
	}
	/* A format that is no string literal has no number for the host. */
	TranslateAlone("declare i32 @printf(i8 addrspace(2)*, ...)\n"
	               "define void @f(i8 addrspace(2)* %p) {\n"
	               "  %r = call i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* %p)\n"
	               "  ret void\n"
	               "}\n");
	EXPECT_FALSE(writer->CanEmit());
}

/* Work-items printing at once, their reservation sequences interleaved
 * one instruction at a time: only the records that fit move the buffer's
 * offset, no two records share a byte, and each record holds its own
 * work-item's values. */
TEST_F(BuiltinCallTest, PrintfReservationsNeverOverlap)
{
	// Address of the print buffer in the evaluator's memory. Its first word holds the offset of
	// the next free byte, and the records follow from offset 4.
	constexpr uint32_t BUFFER = 0x1000;
	// The size for an int and a float, as worked out by the record size test; it has to change
	// together with the format's arguments below.
	constexpr uint32_t RECORD_BYTES = 20;
	constexpr uint32_t WORK_ITEMS = 6;
	TranslateAlone(PrintfFunction("%d %f", 6, "i32 %i, float %x", ", i32 %i, float %x").c_str());
	ASSERT_TRUE(writer->CanEmit());
	uint32_t formatNumber = writer->FormatStrings().at("%d %f");
	// Covers no room at all, room for some of the six work-items, and room for all of them.
	for (uint32_t records : {0u, 1u, 3u, 6u})
	{
		for (uint32_t seed = 0; seed < 8; ++seed)
		{
			SCOPED_TRACE("room for " + std::to_string(records) + ", schedule " + std::to_string(seed));
			// With room for 3 records this is 4 + 60 + 8 = 72 bytes. The third record ends at 64,
			// and a fourth would need 84.
			const uint32_t size = 4 + records * RECORD_BYTES + 8; /* a little slack no record fits in */
			std::map<uint64_t, uint32_t> memory;
			// The offset starts at 4 because the offset word itself takes up the first four bytes.
			memory[BUFFER] = 4;
			std::vector<UniflexEvaluator> items(WORK_ITEMS);
			std::vector<UniflexEvaluator::Thread> threads(WORK_ITEMS);
			for (uint32_t k = 0; k < WORK_ITEMS; ++k)
			{
				// All evaluators point to one memory while each has its own registers, as
				// work-items that share a buffer do.
				items[k].memory = &memory;
				// The set-up code is not run, so the slots that describe the buffer are filled by
				// hand: 0 and the address in slots 21 and 22, the size in bytes in slot 23.
				items[k].Set(writer->WorkItemSlotRegister(21), 0, 0);
				items[k].Set(writer->WorkItemSlotRegister(22), 0, BUFFER);
				items[k].Set(writer->WorkItemSlotRegister(23), 0, size);
				// Values that depend on k let the checks at the end tell which work-item wrote a
				// record.
				items[k].Set(writer->GetValueRegister(Argument(0)), 0, 100 + k);
				items[k].SetFloat(writer->GetValueRegister(Argument(1)), 0, 0.5f + (float)k);
				threads[k].next = start;
			}
			/* Seed 0 runs in lockstep; the others pick a work-item at random. */
			std::mt19937 random(seed);
			// Bounds the schedule, so that a reservation sequence that never finishes fails the
			// test instead of hanging it.
			size_t steps = 0;
			for (;;)
			{
				// Rebuilt on each turn, because work-items finish at different times: one that
				// finds no room takes another path than one that stores a record.
				std::vector<uint32_t> running;
				for (uint32_t k = 0; k < WORK_ITEMS; ++k)
				{
					if (!threads[k].Finished(writer->CurrentList()))
					{
						running.push_back(k);
					}
				}
				if (running.empty())
				{
					break;
				}
				ASSERT_LT(++steps, 100000u);
				if (seed == 0)
				{
					// Every unfinished work-item takes one instruction per round, so they all
					// reach the reservation at nearly the same moment and compete for the same
					// offset.
					for (uint32_t k : running)
					{
						ASSERT_TRUE(items[k].Step(writer->CurrentList(), threads[k])) << items[k].error;
					}
				}
				else
				{
					// The generator is seeded with the schedule's number, so a failing
					// interleaving runs the same way again.
					uint32_t k = running[random() % running.size()];
					ASSERT_TRUE(items[k].Step(writer->CurrentList(), threads[k])) << items[k].error;
				}
			}
			std::set<uint32_t> printed;
			for (uint32_t k = 0; k < WORK_ITEMS; ++k)
			{
				uint32_t result = items[k].Get(writer->GetValueRegister(FirstCall()), 0);
				// printf answers 0 for a record that was stored and -1 for one that did not fit;
				// nothing else is allowed.
				EXPECT_TRUE(result == 0 || result == 0xFFFFFFFFu) << result;
				if (result == 0)
				{
					printed.insert(k);
				}
			}
			EXPECT_EQ(printed.size(), records);
			// A work-item that found no room must not leave the offset moved: with room for 3 it
			// ends at 64, although six tried. A host reading up to the offset would otherwise run
			// into bytes nobody wrote.
			EXPECT_EQ(memory[BUFFER], 4 + records * RECORD_BYTES);
			std::set<uint32_t> found;
			for (uint32_t at = 4; at < 4 + records * RECORD_BYTES; at += RECORD_BYTES)
			{
				// A record is the format number at 0, the size 4 at byte 4, the int at 8, the size
				// 4 at 12 and the float at 16. The int is 100 + k, so it names the work-item that
				// the float must agree with.
				uint32_t k = memory[BUFFER + at + 8] - 100;
				EXPECT_EQ(memory[BUFFER + at], formatNumber);
				EXPECT_EQ(memory[BUFFER + at + 4], 4u);
				EXPECT_EQ(memory[BUFFER + at + 12], 4u);
				EXPECT_EQ(memory[BUFFER + at + 16], UniflexEvaluator::FloatBits(0.5f + (float)k));
				found.insert(k);
			}
			// The set drops duplicates, so two records from one work-item would make it smaller
			// than the set of those that reported success.
			EXPECT_EQ(found, printed);
			// The last word of the last record must be the highest address in the map. For 3
			// records that is offset 60, so a write into the slack by a refused work-item is
			// caught.
			EXPECT_EQ(memory.upper_bound(BUFFER + 4 + records * RECORD_BYTES - 4), memory.end());
		}
	}
}

/* Without library functions for the GPU, the optimiser keeps a kernel's
 * printf instead of turning it into a puts that nothing translates. */
TEST_F(GlintorPassTest, PrintfSurvivesTheOpenCLPipeline)
{
	// The text ends in a newline and the result is unused, which is just the form LLVM rewrites
	// into puts when it may assume a C library.
	Parse(R"(
target triple = "qlu64"
@.str = private unnamed_addr addrspace(2) constant [7 x i8] c"hello\0A\00", align 1
declare i32 @printf(i8 addrspace(2)*, ...)
define spir_kernel void @k() {
  %r = call i32 (i8 addrspace(2)*, ...) @printf(i8 addrspace(2)* getelementptr inbounds ([7 x i8], [7 x i8] addrspace(2)* @.str, i64 0, i64 0))
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)");
	ASSERT_TRUE(module != nullptr);
	std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
	RunOpenCLPassPipeline(*target, *module, {}, 0);
	EXPECT_EQ(module->getFunction("puts"), nullptr);
	ASSERT_NE(module->getFunction("printf"), nullptr);
	// The declaration alone proves nothing, since it can stay behind when its calls are gone; it
	// must still have a use.
	EXPECT_FALSE(module->getFunction("printf")->use_empty());
	// Takes no module, so what it clears does not go away with this one; the next test has to
	// start with none.
	ClearCompileFailures();
}

} // namespace

namespace
{

/* OpenCL C kernels that clang compiled, each through GlintorPass: every
 * kernel keeps its program. */
TEST_F(GlintorPassTest, RoadWriterBuiltinKernelsGetTheirPrograms)
{
	// Runs the same kernels on both targets, since pointer width changes the sequences of many of
	// these calls.
	for (bool narrow : {false, true})
	{
		SCOPED_TRACE(narrow ? "qlu" : "qlu64");
		RunKernelFile("builtins", narrow);
		for (const char *kernel : {"arithmetic", "prints", "images", "collectives", "collectives_any_size"})
		{
			const ComputeKernelRecord *record = RecordNamed(kernel);
			ASSERT_NE(record, nullptr) << kernel;
			// A kernel that was refused still has its record, but with a null program, so finding
			// the record is not enough.
			EXPECT_NE(record->psProgram, nullptr) << kernel;
		}
		// These two lists say why a program is missing: passes that are still pending and failures
		// that were reported. Comparing with an empty vector prints the names when the check
		// fails.
		EXPECT_EQ(GetPendingPasses(*module), std::vector<std::string>());
		EXPECT_EQ(GetCompileFailures(*module), std::vector<std::string>());
		// Drops this target's output before the next turn of the loop compiles again.
		ReleaseOutput();
	}
}

} // namespace

namespace
{

/* The opcodes of a record's program, space-separated. */
std::string ProgramOpcodes(const ComputeKernelRecord *record)
{
	// Walks the linked list of the finished program. A null record or a null program gives an
	// empty text, so callers need no check of their own.
	std::string text;
	for (const UNIFLEX_INPUT_INST *inst = record != nullptr ? record->psProgram : nullptr; inst != nullptr;
	     inst = inst->psNext)
	{
		// The space after each name, the last one included, matters to callers: searching for "MOV
		// " does not count MOVCBIT.
		text += std::string(OpcodeName(inst->eOpCode)) + " ";
	}
	return text;
}

// Counts matches that do not overlap, as each search resumes after the last match. The word must
// not be empty, or the position would never advance.
size_t CountOf(const std::string &text, const std::string &word)
{
	size_t count = 0;
	for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
	{
		++count;
	}
	return count;
}

/* Image reads with one argument sampler, an arrayed write and the
 * queries, from the clang-compiled kernel. */
TEST_F(GlintorPassTest, ImageCallsOfAKernel)
{
	RunKernelFile("builtins");
	const ComputeKernelRecord *images = RecordNamed("images");
	ASSERT_NE(images, nullptr);
	std::string opcodes = ProgramOpcodes(images);
	// The counts include the trailing space, so longer opcodes that begin with these letters are
	// left out.
	EXPECT_EQ(CountOf(opcodes, "LDL "), 2u) << opcodes;
	EXPECT_EQ(CountOf(opcodes, "PROGPACK "), 1u) << opcodes;
	EXPECT_EQ(CountOf(opcodes, "TEXWRITE "), 1u) << opcodes;
	EXPECT_EQ(CountOf(opcodes, "TEXDIM "), 2u) << opcodes;
	/* The sampler argument got one register for both reads. */
	EXPECT_EQ(images->ui32SamplerCount, 1u);
	for (const UNIFLEX_INPUT_INST *inst = images->psProgram; inst != nullptr; inst = inst->psNext)
	{
		if (inst->eOpCode == UFOP_LDL)
		{
			// Source 5 of the read says which kind of image it is; the write carries the same
			// information in source 7. The code is 1 for a 2D image and 5 for a 2D array.
			EXPECT_EQ(inst->asSrc[5].eType, (uint32_t)UFREG_TYPE_IMAGE_DIMENSIONALITY);
			EXPECT_EQ(inst->asSrc[5].uNum, 1u) << "2D";
		}
		if (inst->eOpCode == UFOP_TEXWRITE)
		{
			EXPECT_EQ(inst->asSrc[7].uNum, 5u) << "2D array";
		}
	}
}

const char *const WORK_GROUP_KERNEL = R"(
declare i32 @_Z21work_group_reduce_addi(i32)
declare i64 @_Z21work_group_reduce_maxl(i64)
declare float @_Z29work_group_scan_exclusive_addf(float)
declare i32 @_Z14work_group_anyi(i32)
define spir_kernel void @k(i32 addrspace(1)* %out, i32 %v, i64 %w, float %x) !reqd_work_group_size !1 {
  %a = call i32 @_Z21work_group_reduce_addi(i32 %v)
  %b = call i32 @_Z21work_group_reduce_addi(i32 %a)
  %c = call i64 @_Z21work_group_reduce_maxl(i64 %w)
  %d = call float @_Z29work_group_scan_exclusive_addf(float %x)
  %e = call i32 @_Z14work_group_anyi(i32 %v)
  %t = trunc i64 %c to i32
  %f = fptosi float %d to i32
  %s1 = add i32 %b, %t
  %s2 = add i32 %s1, %f
  %s3 = add i32 %s2, %e
  store i32 %s3, i32 addrspace(1)* %out
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
!1 = !{i32 256, i32 1, i32 1}
)";

/* Each work-group function flips the buffer half: consecutive calls use
 * alternate halves. */
TEST_F(GlintorPassTest, WorkGroupFunctionsAlternateHalves)
{
	// The second reduction takes the first one's result, and all five results reach the store, so
	// none of the calls can be merged or removed before the writer sees them.
	Run(WORK_GROUP_KERNEL);
	const ComputeKernelRecord *record = RecordNamed("k");
	ASSERT_NE(record, nullptr);
	std::string opcodes = ProgramOpcodes(record);
	EXPECT_EQ(CountOf(opcodes, "MOVCBIT "), 5u + 1u) << opcodes; /* five flips, and any's result */
	// A lower bound and not an exact count, because the number of atomics depends on how the
	// reduction is put together; the test needs only that each operation is present.
	EXPECT_GE(CountOf(opcodes, "ATOM_ADD "), 1u) << opcodes;
	EXPECT_GE(CountOf(opcodes, "ATOM_MAX "), 1u) << opcodes;
	EXPECT_GE(CountOf(opcodes, "SETANYINSTANCESTRUE "), 1u) << opcodes;
}

/* Names too short for the letters that tell the functions apart, and
 * reductions of doubles, leave the kernel without a program. */
TEST_F(GlintorPassTest, WorkGroupCallsThatAreRefused)
{
	const char *const calls[] = {
		"declare i32 @_Z12work_group_ri(i32)\n",
		"call i32 @_Z12work_group_ri(i32 %v)",
		"declare i32 @_Z16work_group_scan_i(i32)\n",
		"call i32 @_Z16work_group_scan_i(i32 %v)",
		"declare i32 @_Z12work_group_ai(i32)\n",
		"call i32 @_Z12work_group_ai(i32 %v)",
		"declare i32 @_Z21work_group_reduce_muli(i32)\n",
		"call i32 @_Z21work_group_reduce_muli(i32 %v)",
		"declare double @_Z21work_group_reduce_addd(double)\n",
		"call double @_Z21work_group_reduce_addd(double 1.0)",
		"declare double @_Z29work_group_scan_inclusive_mind(double)\n",
		"call double @_Z29work_group_scan_inclusive_mind(double 1.0)",
	};
	// The array holds pairs, a declaration and the call that uses it, so the index moves by two.
	for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); i += 2)
	{
		std::string text = std::string(calls[i]) + "define spir_kernel void @k(i32 %v) {\n  %r = " + calls[i + 1] +
		                   "\n  ret void\n}\n!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";
		Run(text.c_str());
		SCOPED_TRACE(calls[i + 1]);
		// A refused kernel must still appear in the output, as a single record without a program.
		ExpectOneEmptyRecord();
		ReleaseOutput();
		// Each row is expected to fail, so both the output and the reported failures are cleared
		// before the next one.
		ClearCompileFailures();
	}
}

/* The asynchronous copy runs on one invocation unless the whole group
 * fits one slot of 128. */
TEST_F(GlintorPassTest, AsyncCopyGuardByWorkGroupSize)
{
	const char *kernel = R"(
declare i64 @_Z29async_work_group_strided_copyPU3AS3fPU3AS1Kfmm9ocl_event(float addrspace(3)*, float addrspace(1)*, i64, i64, i64)
define spir_kernel void @k(float addrspace(3)* %l, float addrspace(1)* %g, i64 %n) %s {
  %e = call i64 @_Z29async_work_group_strided_copyPU3AS3fPU3AS1Kfmm9ocl_event(float addrspace(3)* %l, float addrspace(1)* %g, i64 %n, i64 2, i64 0)
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
!1 = !{i32 8, i32 8, i32 1}
)";
	for (bool sized : {true, false})
	{
		std::string text(kernel);
		// Replaces just the two characters of the placeholder and keeps the brace after it.
		// Without the attribute the node !1 stays in the module, unused. The size is 8 x 8 x 1 =
		// 64 invocations, which fits one slot of 128.
		text.replace(text.find("%s {"), 2, sized ? "!reqd_work_group_size !1" : "");
		Run(text.c_str());
		const ComputeKernelRecord *record = RecordNamed("k");
		ASSERT_NE(record, nullptr) << sized;
		std::string opcodes = ProgramOpcodes(record);
		ASSERT_NE(opcodes.find("2DLOAD"), std::string::npos) << opcodes;
		// A guard counts only if it opens before the load. When there is no IFNZBIT at all, find
		// returns npos, the largest value, so the comparison is false, as the sized case needs.
		EXPECT_EQ(opcodes.find("IFNZBIT") < opcodes.find("2DLOAD"), !sized) << opcodes;
		// Holds for both forms: the kernel is marked as using subgroups even when no guard is
		// written.
		EXPECT_EQ(record->bUsesSubgroups, 1u);
		ReleaseOutput();
	}
}

} // namespace

namespace
{

/* Two compiled children, as the OpenCL kernel compile leaves them: the
 * first without a program yet, the second with its argument records and
 * its data-source table. */
struct ChildKernels
{
	// Fills pointers that lead to the object's own members, so it must be used where it was built;
	// a copy would still point into the original.
	ChildKernels()
	{
		// A code pointer that is not null is what marks the second child as compiled. The first
		// record keeps its zeros and so has no program.
		records[1].uCompiledProgram.sHw.puMainCode = code;
		arguments[0].bUsed = 1;
		arguments[0].i32Kind = KERNEL_ARGUMENT_KIND_OTHER;
		arguments[1].bUsed = 1;
		arguments[1].bIsPointer = 1;
		arguments[1].i32Kind = KERNEL_ARGUMENT_KIND_OTHER;
		arguments[2].bUsed = 1;
		// An image, which has no row in the table below; the test expects this to be allowed,
		// unlike the missing row of argument 3.
		arguments[2].i32Kind = KERNEL_ARGUMENT_KIND_IMAGE_2D;
		/* read from the child's argument memory, not from a shared register */
		arguments[3].bUsed = 1;
		arguments[3].i32Kind = KERNEL_ARGUMENT_KIND_OTHER;
		records[1].pvEntries = arguments;
		records[1].ui32EntryCount = 4;
		records[1].pvSharedRegisterMap = table;
		records[1].ui32SharedRegisterMapCount = 5;
		output.psRecords = records;
		output.ui32RecordCount = 2;
	}

	uint8_t code[4] = {};
	KernelArgumentRecord arguments[4] = {};
	/* kind, index, sub-index */
	ConstantMapDescriptor table[5] = {{10, 2, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 0, 0}, {10, 5, 0, 0}};
	ComputeKernelRecord records[2] = {};
	GlintorProgramOutput output = {};
};

/* Child-kernel argument and work-group-constant positions, read from the
 * child's table; child numbers and argument numbers the child does not
 * have leave no program, and so does an argument the child reads from no
 * shared register, which the launch could not pass. */
TEST_F(BuiltinCallTest, ChildKernelSharedRegisterPositions)
{
	const struct
	{
		// The arguments are the child's number, the argument's number and the word; the constant
		// query has only the child and the constant. Word 1 of the pointer is found in the row
		// with sub-index 0, because its order is reversed.
		const char *call;
		uint32_t position; /* 0 when the call is refused */
		bool emits;
		// Null for a refusal whose message is not checked, and for rows that succeed, where the
		// log must be empty.
		const char *failure = nullptr; /* what the log says of a refusal */
	} cases[] = {
		{"call i32 @\"::ZUL:GetArgSharedOffset\"(i32 1, i32 0, i32 1)", 2, true},
		/* A pointer's words are listed high word first. */
		{"call i32 @\"::ZUL:GetArgSharedOffset\"(i32 1, i32 1, i32 1)", 3, true},
		{"call i32 @\"::ZUL:GetArgSharedOffset\"(i32 1, i32 2, i32 0)", 0xFFFFFFFF, true},
		{"call i32 @\"::ZUL:GetArgSharedOffset\"(i32 1, i32 7, i32 0)", 0, false,
	     "the child kernel 1 that f enqueues has no argument 7"},
		{"call i32 @\"::ZUL:GetArgSharedOffset\"(i32 1, i32 3, i32 0)", 0, false,
	     "the child kernel 1 that f enqueues reads its argument 3 from no shared register"},
		{"call i32 @\"::ZUL:GetArgSharedOffset\"(i32 %k, i32 0, i32 0)", 0, false},
		{"call i32 @\"::ZUL:GetWGConstSharedOffset\"(i32 1, i32 5)", 4, true},
		{"call i32 @\"::ZUL:GetWGConstSharedOffset\"(i32 1, i32 3)", 0xFFFFFFFF, true},
		/* The first child has no program, and none can be made here. */
		{"call i32 @\"::ZUL:GetWGConstSharedOffset\"(i32 0, i32 5)", 0, false},
	};
	for (const auto &c : cases)
	{
		// The writer is given a pointer to this object's output, so it must outlive the
		// translation.
		ChildKernels children;
		// CallFunction writes "declare" only once, before the first function, so the second
		// declaration has to bring its own.
		TranslateAlone(CallFunction("i32 @\"::ZUL:GetArgSharedOffset\"(i32, i32, i32)\n"
		                            "declare i32 @\"::ZUL:GetWGConstSharedOffset\"(i32, i32)",
		                            "i32 %k", c.call)
		                   .c_str(),
		               0, API_KIND_OPENCL, [&](GlintorWriter &w) { w.programOutput = &children.output; });
		EXPECT_EQ(writer->CanEmit(), c.emits) << c.call;
		if (c.emits)
		{
			const UniflexRegisterDesc *bound = writer->GetValueRegister(FirstCall());
			EXPECT_EQ(bound->regType, (uint32_t)UFREG_TYPE_IMMEDIATE) << c.call;
			// A position of 0xFFFFFFFF is a valid answer and means that the child reads the value
			// from no shared register. It is not a refusal, which shows in CanEmit.
			EXPECT_EQ(bound->regNumber, c.position) << c.call;
			EXPECT_EQ(Printed(), "") << c.call;
		}
		/* An argument the child lacks fails the parent, and the log says so. */
		FlushCompileFailures(*module);
		// Read after the flush above, so that failures the writer has reported are visible on the
		// module.
		const std::vector<std::string> failures = GetCompileFailures(*module);
		if (c.failure != nullptr)
		{
			EXPECT_EQ(failures, std::vector<std::string>{c.failure});
		}
		else if (c.emits)
		{
			EXPECT_EQ(failures, std::vector<std::string>()) << c.call;
		}
		// Keeps a refused row's message from being counted against the next row.
		ClearCompileFailures();
	}

	/* A kernel this module enqueues, past the compiled records: its
	 * constants are read from the enqueue data by its number. */
	TranslateAlone(CallFunction("i32 @\"::ZUL:GetWGConstSharedOffset\"(i32, i32)", "i32 %n",
	                            "call i32 @\"::ZUL:GetWGConstSharedOffset\"(i32 9, i32 %n)")
	                   .c_str());
	EXPECT_TRUE(writer->CanEmit());
	EXPECT_EQ(Opcodes(), "SUB MAD");
	// %n is known only at run time, so the result cannot be an immediate as in the rows above. It
	// is bound to a register addressed through an index, which the SUB and MAD compute.
	EXPECT_NE(writer->GetValueRegister(FirstCall())->indexRegister, nullptr);
}

// Each of the two calls has a name the writer knows but operand types that do not fit it; a match
// on the name alone would let them through.
TEST_F(BuiltinCallTest, LocalMemoryCallsCheckTheirShapes)
{
	/* A matrix product of the wrong types is refused. */
	TranslateAlone(CallFunction("<8 x float> @__builtin_ZUL_dotF16_m2k4n4_accF32(<4 x float>, <4 x float>, "
	                            "<2 x i32>, <2 x i32>, float addrspace(3)*)",
	                            "<4 x float> %a, <2 x i32> %c, float addrspace(3)* %p",
	                            "call <8 x float> @__builtin_ZUL_dotF16_m2k4n4_accF32(<4 x float> %a, <4 x float> %a, "
	                            "<2 x i32> %c, <2 x i32> %c, float addrspace(3)* %p)")
	                   .c_str());
	EXPECT_FALSE(writer->CanEmit());
	TranslateAlone(CallFunction("float @__builtin_ZUL_interleavedDotF(<2 x float>, float)", "<2 x float> %a",
	                            "call float @__builtin_ZUL_interleavedDotF(<2 x float> %a, float 1.0)")
	                   .c_str());
	// The declaration pairs a vector of two with a scalar. The IR itself is valid, so it is the
	// writer that has to reject it.
	EXPECT_FALSE(writer->CanEmit());
}

} // namespace
