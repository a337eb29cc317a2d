/*
 * Sub-dword global packing: the packed globals, the word reads that
 * replace narrow reads, the initializers laid into words, and the
 * candidates left alone because something other than a read uses them.
 */
#include "passes/sub_dword_pack.h"
#include "passes/tests/pass_test_support.h"

namespace
{

using SubDwordPackTest = PassTest;

// Runs SubDwordPackPass on modules whose globals have members narrower than 32 bits and compares
// the printed result. A packed global becomes an array of i32, and a narrow load becomes a load of
// the containing word, a right shift by eight times the byte position and a truncation. The
// metadata in kGLSL or kSPIRV is appended to give the module its source language. The expected
// text includes value numbers, so emitting more instructions, or the same ones in another order,
// makes the tests fail.
const char *const kGLSL = "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n";
const char *const kSPIRV = "!SPV.API.tholm = !{}\n";

TEST_F(SubDwordPackTest, NarrowFieldsAreReadFromTheirWords)
{
	// The members lie at bytes 0, 2 and 4, so the struct fills two words. %h is read from byte 2,
	// which is word 0 shifted right by 16. %f at byte 4 is the whole of word 1 and needs only a
	// pointer cast.
	Parse(
		(std::string("%s = type { i16, i16, float }\n"
	                 "@g = addrspace(12) global %s undef\n"
	                 "define void @glsl_main(float* %out, i16* %half) {\n"
	                 "  %h = load i16, i16 addrspace(12)* getelementptr (%s, %s addrspace(12)* @g, i32 0, i32 1)\n"
	                 "  %f = load float, float addrspace(12)* getelementptr (%s, %s addrspace(12)* @g, i32 0, i32 2)\n"
	                 "  store i16 %h, i16* %half\n  store float %f, float* %out\n  ret void\n}\n") +
	     kGLSL)
			.c_str());
	const llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(SubDwordPackPass());
	EXPECT_FALSE(preserved.areAllPreserved());
	// Loads are replaced within their block, so analyses that depend only on the control flow stay
	// valid.
	EXPECT_TRUE(preserved.getChecker<llvm::DominatorTreeAnalysis>().preservedSet<llvm::CFGAnalyses>());
	const std::string text = PrintIR(*module);
	EXPECT_NE(text.find("@g = addrspace(12) global <{ [2 x i32] }> undef"), std::string::npos) << text;
	EXPECT_NE(text.find("  %1 = getelementptr <{ [2 x i32] }>, <{ [2 x i32] }> addrspace(12)* @g, i64 0, i32 0, "
	                    "i64 0\n"
	                    "  %2 = load i32, i32 addrspace(12)* %1, align 4\n"
	                    "  %3 = lshr i32 %2, 16\n"
	                    "  %h = trunc i32 %3 to i16\n"
	                    "  %4 = getelementptr <{ [2 x i32] }>, <{ [2 x i32] }> addrspace(12)* @g, i64 0, i32 0, i64 1\n"
	                    "  %5 = bitcast i32 addrspace(12)* %4 to float addrspace(12)*\n"
	                    "  %f = load float, float addrspace(12)* %5, align 4\n"),
	          std::string::npos)
		<< text;
}

struct IndexCase
{
	const char *indexType;
	// The instruction that turns the byte index into a word index.
	const char *division;
	// The instructions that turn the byte index into a bit shift within the word.
	const char *position;
};

TEST_F(SubDwordPackTest, RunTimeIndicesFindTheirWordAndByte)
{
	// For index 6 both forms pick word 1 (6 / 4 or 6 >> 2) and byte 2 (6 % 4 or 6 & 3), and shift
	// by 16. The i64 form needs an extra trunc, since LLVM requires the shift amount to have the
	// type of the i32 word.
	const IndexCase cases[] = {
		{"i32", "udiv i32 %i, 4", "%4 = urem i32 %i, 4\n  %5 = mul i32 %4, 8\n  %6 = lshr i32 %3, %5\n"},
		{"i64", "lshr i64 %i, 2",
	     "%4 = and i64 %i, 3\n  %5 = mul i64 %4, 8\n  %6 = trunc i64 %5 to i32\n"
	     "  %7 = lshr i32 %3, %6\n"},
	};
	for (const IndexCase &c : cases)
	{
		SCOPED_TRACE(c.indexType);
		const std::string type = c.indexType;
		Parse(("@bytes = addrspace(13) global [8 x i8] zeroinitializer\n"
		       "define i8 @glsl_main(" +
		       type +
		       " %i) {\n"
		       "  %p = getelementptr [8 x i8], [8 x i8] addrspace(13)* @bytes, " +
		       type + " 0, " + type +
		       " %i\n"
		       "  %v = load i8, i8 addrspace(13)* %p\n  ret i8 %v\n}\n" +
		       kSPIRV)
		          .c_str());
		RunWithTargetAnalyses(SubDwordPackPass());
		const std::string text = PrintIR(*module);
		// Eight bytes make two words.
		EXPECT_NE(text.find("@bytes = addrspace(13) global [2 x i32] zeroinitializer"), std::string::npos) << text;
		EXPECT_NE(text.find(c.division), std::string::npos) << text;
		EXPECT_NE(text.find(c.position), std::string::npos) << text;
		// The value number is left out because it differs between the rows, the i64 form having
		// one more instruction.
		EXPECT_NE(text.find("trunc i32 %"), std::string::npos) << text;
	}
}

/* The initializer's bytes land in the words the loads read. */
TEST_F(SubDwordPackTest, InitializersAreLaidIntoWords)
{
	// The i16 needs an even offset, so byte 1 is padding and is expected as zero. The first word
	// is therefore 0x0302 << 16 | 1 = 0x03020001, or 50462721, and the second is 0x3C00, or 15360.
	// The struct ends at byte 6, and the global is rounded up to two words.
	Parse((std::string("@k = addrspace(10) constant { i8, i16, half } { i8 1, i16 770, half 0xH3C00 }\n"
	                   "define i16 @glsl_main() {\n"
	                   "  %v = load i16, i16 addrspace(10)* getelementptr ({ i8, i16, half }, { i8, i16, half } "
	                   "addrspace(10)* @k, i32 0, i32 1)\n  ret i16 %v\n}\n") +
	       kSPIRV)
	          .c_str());
	RunWithTargetAnalyses(SubDwordPackPass());
	const std::string text = PrintIR(*module);
	/* i8 1 at byte 0, i16 0x0302 at bytes 2-3, half 0x3C00 at bytes 4-5. */
	EXPECT_NE(text.find("@k = addrspace(10) constant [2 x i32] [i32 50462721, i32 15360]"), std::string::npos) << text;
}

TEST_F(SubDwordPackTest, CandidatesWithOtherUsesOrSpacesStay)
{
	// Each global has one reason to stay. @stored is written through a narrow address, @passed is
	// handed to a call, and the address of @escaping becomes an integer. @global and @local are
	// only read but lie in address spaces 1 and 3, and @words is already made of whole words.
	Parse((std::string("@stored = addrspace(12) global [4 x i8] zeroinitializer\n"
	                   "@passed = addrspace(12) global [4 x i8] zeroinitializer\n"
	                   "@escaping = addrspace(12) global [4 x i8] zeroinitializer\n"
	                   "@global = addrspace(1) global [4 x i8] zeroinitializer\n"
	                   "@local = addrspace(3) global [4 x i8] zeroinitializer\n"
	                   "@words = addrspace(12) global [4 x i32] zeroinitializer\n"
	                   "declare void @use(i8 addrspace(12)*)\n"
	                   "define i64 @glsl_main(i8 %x) {\n"
	                   "  store i8 %x, i8 addrspace(12)* getelementptr ([4 x i8], [4 x i8] addrspace(12)* @stored, "
	                   "i32 0, i32 1)\n"
	                   "  call void @use(i8 addrspace(12)* getelementptr ([4 x i8], [4 x i8] addrspace(12)* @passed, "
	                   "i32 0, i32 1))\n"
	                   "  %a = ptrtoint [4 x i8] addrspace(12)* @escaping to i64\n"
	                   "  %b = load [4 x i8], [4 x i8] addrspace(1)* @global\n"
	                   "  %c = load [4 x i8], [4 x i8] addrspace(3)* @local\n"
	                   "  %d = load [4 x i32], [4 x i32] addrspace(12)* @words\n"
	                   "  ret i64 %a\n}\n") +
	       kSPIRV)
	          .c_str());
	// Kept for comparison after the run: areAllPreserved only repeats what the pass reports, while
	// equal text shows that the module really is unchanged.
	const std::string before = PrintIR(*module);
	EXPECT_TRUE(RunWithTargetAnalyses(SubDwordPackPass()).areAllPreserved());
	EXPECT_EQ(PrintIR(*module), before);
}

} // namespace
