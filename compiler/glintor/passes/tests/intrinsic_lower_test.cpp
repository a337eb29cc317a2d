/*
 * Intrinsic lowering: deleted markers, memset and memcpy as unrolled stores
 * or loops (executed on the host before and after), and the folds of the
 * system's intrinsics (checked against LLVM's own folding of the plain
 * expressions where one exists).
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "builtins/tests/host_jit_support.h"
#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/intrinsic_lower.h"
#include "target/qlu_intrinsics.h"

namespace
{

/* The library calls the host's code for the intrinsics makes. */
void *HostMemset(void *destination, int value, size_t length)
{
	return std::memset(destination, value, length);
}
void *HostMemcpy(void *destination, const void *source, size_t length)
{
	return std::memcpy(destination, source, length);
}

// Fixture that lowers the parsed module in place and lists the memory accesses left in a function.
// Compiling, binding and lookup of host code come from HostTest.
class IntrinsicLowerTest : public HostTest
{
  protected:
	// Fresh analysis managers for each call, so no result cached for an earlier module or an
	// earlier run can reach the pass.
	llvm::PreservedAnalyses Lower()
	{
		TargetAnalysisManagers analyses;
		llvm::PreservedAnalyses preserved = QLULLVMIntrinsicLowerPass().run(*module, analyses.modules);
		ExpectValid();
		return preserved;
	}

	/* One letter per memory access of the function: L a load, S a store. */
	std::string Accesses(const char *function)
	{
		// Calls aren't counted, so a memset or memcpy that was not lowered adds no letter. The
		// order is that of the blocks, not of execution: a loop's store shows once.
		std::string text;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (llvm::isa<llvm::LoadInst>(instruction))
				text += "L";
			else if (llvm::isa<llvm::StoreInst>(instruction))
				text += "S";
		return text;
	}

	// The pointers lead into the module and are good only until it is changed or parsed anew.
	std::vector<llvm::StoreInst *> Stores(const char *function)
	{
		std::vector<llvm::StoreInst *> stores;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
				stores.push_back(store);
		return stores;
	}
};

// Put before the functions of a test, which call these two intrinsics by name.
const char *const MEMORY_DECLARATIONS = "declare void @llvm.memset.p0i8.i64(i8*, i8, i64, i1)\n"
										"declare void @llvm.memcpy.p0i8.p0i8.i64(i8*, i8*, i64, i1)\n";

TEST_F(IntrinsicLowerTest, ConstantMemsetUsesTheWidestUnitTheAlignmentAndLengthAllow)
{
	// The three fills differ in alignment and length. 64 bytes at alignment 16 take four stores of
	// <4 x i32>; 5 bytes without an alignment take five single bytes; 12 bytes at alignment 8 are
	// no multiple of 16 and take three i32 stores.
	Parse((std::string(MEMORY_DECLARATIONS) +
	       "define void @wide(i8* %p) {\n  call void @llvm.memset.p0i8.i64(i8* align 16 %p, i8 -85, i64 64, i1 false)\n"
	       "  ret void\n}\n"
	       "define void @bytes(i8* %p, i8 %v) {\n  call void @llvm.memset.p0i8.i64(i8* %p, i8 %v, i64 5, i1 false)\n"
	       "  ret void\n}\n"
	       "define void @words(i8* %p) {\n  call void @llvm.memset.p0i8.i64(i8* align 8 %p, i8 1, i64 12, i1 true)\n"
	       "  ret void\n}\n")
	          .c_str());
	Lower();
	std::vector<llvm::StoreInst *> wide = Stores("wide");
	ASSERT_EQ(wide.size(), 4u);
	// The byte -85 is 0xAB; repeated four times it is 0xABABABAB, which prints as -1414812757 in a
	// signed i32.
	EXPECT_EQ(PrintIR(wide[0]), "  store <4 x i32> <i32 -1414812757, i32 -1414812757, i32 -1414812757, i32 "
	                            "-1414812757>, <4 x i32>* %1, align 16");
	// Starts at 1 because the first store uses the cast pointer itself. The offsets count units,
	// not bytes, so store k has index k.
	for (unsigned k = 1; k < 4; ++k)
	{
		auto *offset = llvm::cast<llvm::GetElementPtrInst>(wide[k]->getPointerOperand());
		EXPECT_TRUE(offset->getName().startswith("Offset"));
		EXPECT_EQ(llvm::cast<llvm::ConstantInt>(offset->getOperand(1))->getZExtValue(), k);
	}
	std::vector<llvm::StoreInst *> bytes = Stores("bytes");
	ASSERT_EQ(bytes.size(), 5u);
	// For byte units the fill value is stored as it came, with no widening.
	EXPECT_EQ(bytes[0]->getValueOperand(), module->getFunction("bytes")->getArg(1));
	std::vector<llvm::StoreInst *> words = Stores("words");
	ASSERT_EQ(words.size(), 3u);
	EXPECT_TRUE(words[0]->getValueOperand()->getType()->isIntegerTy(32));
	// The volatile flag of the call must carry over to the stores, down to the last.
	EXPECT_TRUE(words[2]->isVolatile());
	/* The declarations went with their last calls. */
	EXPECT_EQ(module->getFunction("llvm.memset.p0i8.i64"), nullptr);
}

TEST_F(IntrinsicLowerTest, ConstantMemcpyLoadsAndStoresInBatches)
{
	// 256 bytes are 64 words, moved in four batches of 16; 96 bytes are six vectors, moved as four
	// and then two. A full batch is 64 bytes in both cases.
	Parse((std::string(MEMORY_DECLARATIONS) +
	       "define void @words(i8* %d, i8* %s) {\n"
	       "  call void @llvm.memcpy.p0i8.p0i8.i64(i8* align 4 %d, i8* align 4 %s, i64 256, i1 false)\n"
	       "  ret void\n}\n"
	       "define void @vectors(i8* %d, i8* %s) {\n"
	       "  call void @llvm.memcpy.p0i8.p0i8.i64(i8* align 16 %d, i8* align 16 %s, i64 96, i1 false)\n"
	       "  ret void\n}\n")
	          .c_str());
	Lower();
	std::string batch = std::string(16, 'L') + std::string(16, 'S');
	EXPECT_EQ(Accesses("words"), batch + batch + batch + batch);
	EXPECT_EQ(Accesses("vectors"), "LLLLSSSSLLSS");
}

TEST_F(IntrinsicLowerTest, UnknownOrHugeLengthsBecomeLoops)
{
	// One length is known only at run time; the other, 2^30 bytes at alignment 4, would need 2^28
	// stores if unrolled.
	Parse((std::string(MEMORY_DECLARATIONS) +
	       "define void @unknown(i8* %p, i64 %n) {\nentry:\n"
	       "  call void @llvm.memset.p0i8.i64(i8* %p, i8 0, i64 %n, i1 false)\n  ret void\n}\n"
	       "define void @huge(i8* %p) {\nentry:\n"
	       "  call void @llvm.memset.p0i8.i64(i8* align 4 %p, i8 0, i64 1073741824, i1 false)\n  ret void\n}\n")
	          .c_str());
	Lower();
	for (const char *name : {"unknown", "huge"})
	{
		llvm::Function *function = module->getFunction(name);
		// Checked first, since the iterator below steps over two further blocks. The entry block
		// is split around the loop: entry, memset_loop, entry_continued.
		ASSERT_EQ(function->size(), 3u) << name;
		auto block = function->begin();
		EXPECT_EQ((++block)->getName(), "memset_loop");
		EXPECT_EQ((++block)->getName(), "entry_continued");
		// One store in the text, which the loop repeats.
		EXPECT_EQ(Accesses(name), "S");
	}
}

/* memset and memcpy run on the host before and after lowering, over
 * lengths at and around the unit and the unroll limit. */
TEST_F(IntrinsicLowerTest, LoweredCopiesAndFillsWriteTheSameBytes)
{
	// With alignment 4 the unit is four bytes, so this length is exactly the limit in units, and
	// limitBytes + 4 in the list is one unit more.
	const uint64_t limitBytes = MAX_UNROLLED_MEMORY_UNITS * 4;
	std::string text = MEMORY_DECLARATIONS;
	const uint64_t constants[] = {0, 4, 12, 64, 96, limitBytes, limitBytes + 4};
	for (uint64_t length : constants)
	{
		// The length is part of the function's name, so fill12 and copy12 stand beside fill and
		// copy, which take theirs at run time.
		std::string n = std::to_string(length);
		text += "define void @fill" + n +
		        "(i8* %p, i8 %v) {\nentry:\n  call void @llvm.memset.p0i8.i64(i8* align 4 %p, "
		        "i8 %v, i64 " +
		        n + ", i1 false)\n  ret void\n}\n";
		text += "define void @copy" + n +
		        "(i8* %d, i8* %s) {\nentry:\n  call void @llvm.memcpy.p0i8.p0i8.i64(i8* "
		        "align 4 %d, i8* align 4 %s, i64 " +
		        n + ", i1 false)\n  ret void\n}\n";
	}
	// No alignment is given and the length is a parameter, so these two test the loop form, down
	// to single bytes.
	text += "define void @fill(i8* %p, i8 %v, i64 %n) {\nentry:\n  call void @llvm.memset.p0i8.i64(i8* %p, i8 %v, "
			"i64 %n, i1 false)\n  ret void\n}\n"
			"define void @copy(i8* %d, i8* %s, i64 %n) {\nentry:\n  call void @llvm.memcpy.p0i8.p0i8.i64(i8* %d, "
			"i8* %s, i64 %n, i1 false)\n  ret void\n}\n";

	using Fill = void(uint8_t *, uint8_t);
	using Copy = void(uint8_t *, const uint8_t *);
	using FillN = void(uint8_t *, uint8_t, int64_t);
	using CopyN = void(uint8_t *, const uint8_t *, int64_t);
	// Larger than the longest length by 60 bytes. Whole buffers are compared, so a write past the
	// end of a fill or copy is seen too.
	const size_t size = limitBytes + 64;
	std::vector<uint8_t> source(size);
	// 37 is odd, so 256 bytes in a row are all different (11, 48, 85 and so on), and a copy
	// shifted by a few bytes can't pass.
	for (size_t i = 0; i < size; ++i)
		source[i] = uint8_t(i * 37 + 11);
	const int64_t runtime[] = {0, 1, 7, 64};

	// Looks each function up anew, so it runs the code of the latest Compile. Each length adds a
	// fill and then a copy: results 0 to 13 belong to the seven constants, 14 to 21 to the four
	// run-time lengths.
	auto runAll = [&]()
	{
		std::vector<std::vector<uint8_t>> results;
		for (uint64_t length : constants)
		{
			std::vector<uint8_t> buffer(size, 0x5A);
			Lookup<Fill>(("fill" + std::to_string(length)).c_str())(buffer.data(), 0xC3);
			results.push_back(buffer);
			// Reset to the background byte, or what the fill wrote could hide a copy that wrote
			// too little.
			std::fill(buffer.begin(), buffer.end(), 0x5A);
			Lookup<Copy>(("copy" + std::to_string(length)).c_str())(buffer.data(), source.data());
			results.push_back(buffer);
		}
		for (int64_t length : runtime)
		{
			std::vector<uint8_t> buffer(size, 0x5A);
			Lookup<FillN>("fill")(buffer.data(), 0x81, length);
			results.push_back(buffer);
			std::fill(buffer.begin(), buffer.end(), 0x5A);
			Lookup<CopyN>("copy")(buffer.data(), source.data(), length);
			results.push_back(buffer);
		}
		return results;
	};

	// The host's code for the intrinsics may call these names, so they are bound before it is
	// compiled.
	Bind("memset", &HostMemset);
	Bind("memcpy", &HostMemcpy);
	Parse(text.c_str());
	ASSERT_TRUE(Compile());
	// These results must be taken before Lower, which replaces the calls in the module.
	std::vector<std::vector<uint8_t>> before = runAll();
	Lower();
	// Compiled again so that the lookups in runAll reach the lowered code.
	ASSERT_TRUE(Compile());
	std::vector<std::vector<uint8_t>> after = runAll();
	ASSERT_EQ(before.size(), after.size());
	for (size_t i = 0; i < before.size(); ++i)
		EXPECT_TRUE(before[i] == after[i]) << "case " << i;

	/* The loop form writes nothing for a length that is negative as a
	 * signed number (the library call would take it as huge). */
	std::vector<uint8_t> buffer(size, 0x5A);
	Lookup<FillN>("fill")(buffer.data(), 0x81, -5);
	Lookup<CopyN>("copy")(buffer.data(), source.data(), -5);
	EXPECT_TRUE(buffer == std::vector<uint8_t>(size, 0x5A));
}

TEST_F(IntrinsicLowerTest, MarkersGoWithTheirDeclarations)
{
	// The slot %a and its cast serve the markers only, so once those are deleted nothing uses
	// them. The second function holds no intrinsic at all.
	Parse("declare void @llvm.lifetime.start.p0i8(i64, i8* nocapture)\n"
	      "declare void @llvm.lifetime.end.p0i8(i64, i8* nocapture)\n"
	      "declare i8* @llvm.stacksave()\n"
	      "declare void @llvm.stackrestore(i8*)\n"
	      "declare void @llvm.trap()\n"
	      "define void @f() {\n  %a = alloca [4 x i8]\n  %p = bitcast [4 x i8]* %a to i8*\n"
	      "  call void @llvm.lifetime.start.p0i8(i64 4, i8* %p)\n  %s = call i8* @llvm.stacksave()\n"
	      "  call void @llvm.stackrestore(i8* %s)\n  call void @llvm.lifetime.end.p0i8(i64 4, i8* %p)\n"
	      "  call void @llvm.trap()\n  ret void\n}\n"
	      "define void @untouched(float %x) {\n  ret void\n}\n");
	llvm::PreservedAnalyses preserved = Lower();
	// Deleting markers leaves APIInfoAnalysis valid, yet analyses of the control flow are not
	// reported as kept.
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	EXPECT_FALSE(preserved.allAnalysesInSetPreserved<llvm::CFGAnalyses>());
	for (const char *name :
	     {"llvm.lifetime.start.p0i8", "llvm.lifetime.end.p0i8", "llvm.stacksave", "llvm.stackrestore", "llvm.trap"})
		EXPECT_EQ(module->getFunction(name), nullptr) << name;
	// The return is all that remains.
	EXPECT_EQ(module->getFunction("f")->getEntryBlock().size(), 1u); /* the slot went too */
	// With nothing left to lower, a second run must report that it changed nothing.
	EXPECT_TRUE(Lower().areAllPreserved());
}

/* --- Folds -------------------------------------------------------------- */

struct FoldCase
{
	// One row: the call to build and the text of its folded result. The result is compared as
	// text, so it must be spelled the way LLVM prints a constant, type included.
	QluIntrinsic intrinsic;
	const char *type;     /* the overloaded type */
	const char *operands; /* as written in the call */
	const char *result;   /* the folded constant, or "" when it stays */
};

/* The declaration of the intrinsic for the overloaded type, as text, with
 * its name and result type. */
std::string Declared(QluIntrinsic intrinsic, llvm::LLVMContext &context, const char *typeText, llvm::Type *&resultType,
                     std::string *declaration = nullptr)
{
	// The scratch module serves only the parsing of the type. The type itself belongs to the
	// context, so resultType may be used as long as the context lives, but no longer.
	llvm::SMDiagnostic error;
	llvm::Module scratch("types", context);
	llvm::Type *type = llvm::parseType(typeText, error, scratch);
	// One overload is enough for the others; dot takes the element type first and then the vector
	// type.
	std::vector<llvm::Type *> overloads = {type};
	if (intrinsic == QluIntrinsic::dot)
		overloads = {type->getScalarType(), type};
	std::string name = GetQluIntrinsicName(intrinsic, overloads, nullptr);
	llvm::FunctionType *functionType = GetQluIntrinsicType(context, intrinsic, overloads);
	resultType = functionType->getReturnType();
	// The text is built only for a caller that passes a place for it; the name and result type
	// come back either way.
	if (declaration != nullptr)
	{
		std::string text;
		llvm::raw_string_ostream stream(text);
		stream << "declare " << *functionType->getReturnType() << " @" << name << "(";
		for (unsigned i = 0; i < functionType->getNumParams(); ++i)
			stream << (i == 0 ? "" : ", ") << *functionType->getParamType(i);
		stream << ")\n";
		*declaration = stream.str();
	}
	return name;
}

TEST_F(IntrinsicLowerTest, SystemIntrinsicsWithConstantOperandsFold)
{
	// ctlzs counts the leading bits equal to the sign bit: 1 has 31, -2 also 31, 65535 has 16,
	// while 0 and -1 both give -1. frac keeps the sign, so -2.5 gives -0.5. The three-lane dot is
	// 4 + 10 + 18 = 32, and doth gives 3 + 8 = 11, which is 0x4980 as a half. A zero vector
	// against infinity must give 0, though IEEE multiplication would give NaN. An operand that
	// isn't constant, or a dot of one lane, keeps the call.
	const FoldCase cases[] = {
		{QluIntrinsic::umax, "i32", "i32 -1, i32 1", "i32 -1"},
		{QluIntrinsic::max, "i32", "i32 -1, i32 1", "i32 1"},
		{QluIntrinsic::umin, "<2 x i16>", "<2 x i16> <i16 -1, i16 3>, <2 x i16> <i16 2, i16 -4>",
	     "<2 x i16> <i16 2, i16 3>"},
		{QluIntrinsic::min, "i32", "i32 -1, i32 %x", ""},
		{QluIntrinsic::ctlzs, "i32", "i32 1", "i32 31"},
		{QluIntrinsic::ctlzs, "i32", "i32 -2", "i32 31"},
		{QluIntrinsic::ctlzs, "i32", "i32 0", "i32 -1"},
		{QluIntrinsic::ctlzs, "<2 x i32>", "<2 x i32> <i32 -1, i32 65535>", "<2 x i32> <i32 -1, i32 16>"},
		{QluIntrinsic::flsb, "i32", "i32 8", "i32 3"},
		{QluIntrinsic::flsb, "i32", "i32 0", "i32 -1"},
		{QluIntrinsic::ftb, "i32", "i32 8", "i32 3"},
		{QluIntrinsic::ftb, "i64", "i64 0", "i64 -1"},
		{QluIntrinsic::rsqrt, "float", "float 4.0", "float 5.000000e-01"},
		{QluIntrinsic::rsqrt, "float", "float -4.0", "float 0xFFF8000000000000"},
		/* The hardware's answer: IEEE would give -infinity. */
		{QluIntrinsic::rsqrt, "float", "float -0.0", "float 0xFFF8000000000000"},
		{QluIntrinsic::rsqrt, "float", "float 0.0", "float 0x7FF0000000000000"},
		{QluIntrinsic::rsqrt, "<2 x float>", "<2 x float> <float 0x7FF0000000000000, float 1.0>",
	     "<2 x float> <float 0x7FF0000000000000, float 1.000000e+00>"},
		{QluIntrinsic::atan, "float", "float 0x7FF0000000000000", "float 0x7FF0000000000000"},
		{QluIntrinsic::atan, "double", "double 0x0000000000000001", "double 0.000000e+00"},
		{QluIntrinsic::frac, "float", "float -2.5", "float -5.000000e-01"},
		{QluIntrinsic::dot, "<3 x float>",
	     "<3 x float> <float 1.0, float 2.0, float 3.0>, <3 x float> <float 4.0, "
	     "float 5.0, float 6.0>",
	     "float 3.200000e+01"},
		/* A zero operand gives zero whatever the other holds. */
		{QluIntrinsic::dot, "<2 x float>",
	     "<2 x float> zeroinitializer, <2 x float> <float 0x7FF0000000000000, "
	     "float 1.0>",
	     "float 0.000000e+00"},
		{QluIntrinsic::dot, "<1 x float>", "<1 x float> <float 2.0>, <1 x float> <float 3.0>", ""},
		{QluIntrinsic::doth, "<2 x float>", "<2 x float> <float 1.0, float 2.0>, <2 x float> <float 3.0, float 4.0>",
	     "half 0xH4980"},
	};
	for (const FoldCase &row : cases)
	{
		// Used only to write the declaration as text. The module is parsed from that text, so no
		// type of this context gets into it.
		llvm::LLVMContext scratch;
		llvm::Type *resultType = nullptr;
		std::string declaration;
		std::string name = Declared(row.intrinsic, scratch, row.type, resultType, &declaration);
		std::string result;
		llvm::raw_string_ostream stream(result);
		resultType->print(stream);
		// f returns the call's result directly, so after lowering the return shows either the
		// folded constant or the call.
		std::string call = "call " + stream.str() + " @" + name + "(" + row.operands + ")";
		Parse((declaration + "define " + stream.str() + " @f(i32 %x) {\n  %r = " + call + "\n  ret " + stream.str() +
		       " %r\n}\n")
		          .c_str());
		ASSERT_TRUE(module) << call;
		Lower();
		// Read from the entry block, the only one f has.
		llvm::Value *returned =
			llvm::cast<llvm::ReturnInst>(module->getFunction("f")->getEntryBlock().getTerminator())->getReturnValue();
		if (*row.result == '\0')
		{
			EXPECT_TRUE(llvm::isa<llvm::CallInst>(returned)) << call;
			continue;
		}
		ASSERT_TRUE(llvm::isa<llvm::Constant>(returned)) << call;
		std::string folded;
		llvm::raw_string_ostream foldedStream(folded);
		// The flag true prints the type as well, giving "i32 -1" rather than "-1", as the table
		// has it.
		returned->printAsOperand(foldedStream, true);
		EXPECT_EQ(foldedStream.str(), row.result) << call;
	}
}

/* The integer choices and the dot product's order of operations agree with
 * LLVM's folding of the same plain expressions. */
TEST_F(IntrinsicLowerTest, FoldsAgreeWithInstSimplifyOnPlainExpressions)
{
	struct Pair
	{
		QluIntrinsic intrinsic;
		// The icmp condition under which g selects its first operand, signed for max and min and
		// unsigned for umax and umin.
		const char *predicate;
	} pairs[] = {{QluIntrinsic::max, "sgt"},
	             {QluIntrinsic::min, "slt"},
	             {QluIntrinsic::umax, "ugt"},
	             {QluIntrinsic::umin, "ult"}};
	// Includes both ends of the signed range and -1, where signed and unsigned order disagree: for
	// -1 and 1, max gives 1 but umax gives -1, as 0xFFFFFFFF is the larger unsigned number.
	const int32_t values[] = {0, 1, -1, 0x7FFFFFFF, INT32_MIN, 12345, -77};
	for (const Pair &pair : pairs)
	{
		for (int32_t a : values)
		{
			for (int32_t b : values)
			{
				std::string x = std::to_string(a);
				std::string y = std::to_string(b);
				llvm::LLVMContext scratch;
				llvm::Type *type = nullptr;
				std::string declaration;
				std::string name = Declared(pair.intrinsic, scratch, "i32", type, &declaration);
				// f calls the intrinsic and g spells the choice out as a compare and a select.
				// Both stand in one module, which the comparison below depends on.
				Parse((declaration + "define i32 @f() {\n  %r = call i32 @" + name + "(i32 " + x + ", i32 " + y +
				       ")\n  ret i32 %r\n}\n"
				       "define i32 @g() {\n  %c = icmp " +
				       pair.predicate + " i32 " + x + ", " + y + "\n  %r = select i1 %c, i32 " + x + ", i32 " + y +
				       "\n  ret i32 %r\n}\n")
				          .c_str());
				// The pass folds f and instsimplify then folds g, so both return a constant.
				Lower();
				RunPasses("instsimplify");
				auto answer = [&](const char *function)
				{
					return llvm::cast<llvm::ReturnInst>(module->getFunction(function)->getEntryBlock().getTerminator())
					    ->getReturnValue();
				};
				// Compares pointers, not numbers. That works because LLVM keeps a single object
				// for equal integer constants within one context, and a call left unfolded would
				// differ from g's constant.
				EXPECT_EQ(answer("f"), answer("g")) << name << " " << x << " " << y;
			}
		}
	}
	/* a0*b0 + a2*b2 + a1*b1, each step rounded in float. */
	const char *dot = "<3 x float> <float 0x3FB99999A0000000, float 1.0e8, float 3.0>, <3 x float> <float 3.0, float "
					  "-1.0e8, float 0x3FD5555560000000>";
	llvm::LLVMContext scratch;
	llvm::Type *type = nullptr;
	std::string declaration;
	std::string name = Declared(QluIntrinsic::dot, scratch, "<3 x float>", type, &declaration);
	// g writes out the order that the fold must follow: products 0 and 2 are added first and
	// product 1 last. The values near 0.1 and 1/3 are in hexadecimal because LLVM's assembly takes
	// a decimal float only if it is exact.
	Parse((declaration + "define float @f() {\n  %r = call float @" + name + "(" + dot +
	       ")\n  ret float %r\n}\n"
	       "define float @g() {\n"
	       "  %p0 = fmul float 0x3FB99999A0000000, 3.0\n  %p2 = fmul float 3.0, 0x3FD5555560000000\n"
	       "  %p1 = fmul float 1.0e8, -1.0e8\n  %s = fadd float %p0, %p2\n  %r = fadd float %s, %p1\n"
	       "  ret float %r\n}\n")
	          .c_str());
	Lower();
	RunPasses("instsimplify");
	auto answer = [&](const char *function)
	{
		return llvm::cast<llvm::ReturnInst>(module->getFunction(function)->getEntryBlock().getTerminator())
		    ->getReturnValue();
	};
	EXPECT_EQ(answer("f"), answer("g"));
}

} // namespace
