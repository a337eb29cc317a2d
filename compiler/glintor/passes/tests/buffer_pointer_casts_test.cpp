/*
 * Buffer pointer-cast lowering: register element types and compatibility,
 * the rewritten IR on shader fixtures, and reinterpreting reads and writes
 * executed on the host before and after the pass over patterned buffers.
 */
#include <cstdint>
#include <set>
#include <vector>

#include <llvm/IR/Instructions.h>

#include "builtins/tests/host_jit_support.h"
#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/buffer_cast_lowering.h"
#include "passes/buffer_pointer_casts.h"
#include "passes/pointer_info.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Most tests here parse IR text or a fixture file, run the lowering pass and search the printed
// result for exact fragments. Those fragments include value names such as pointer_in_regs and
// SrcArrLoaded, so renaming a value in the pass fails tests even when the code it builds is still
// correct.
class BufferPointerCastsTest : public PassTest
{
  protected:
	// Lets a test write a type as IR text: the global serves as a handle and its value type is
	// what gets tested. The name must exist in the parsed module, since getNamedGlobal gives null
	// for an unknown one and the result is dereferenced here.
	llvm::Type *GlobalType(const char *name) { return module->getNamedGlobal(name)->getValueType(); }

	// Prints the function as it is at the time of the call. The string does not follow later
	// changes, so take it after the pass has run.
	std::string Text(const char *function) { return PrintIR(module->getFunction(function)); }

	/* The functions whose names begin with the prefix. */
	std::vector<llvm::Function *> Clones(const char *prefix)
	{
		// Matches come back in module order. Pass a prefix with its trailing dot, such as
		// "callee.", to leave out the original function, whose name has no dot.
		std::vector<llvm::Function *> found;
		for (llvm::Function &function : *module)
			if (function.getName().startswith(prefix))
				found.push_back(&function);
		return found;
	}
};

// One global per type under test, named so the tables below can refer to it. The initial values
// play no part in the checks; the value types do.
const char *const TYPES =
	"%mixed = type { float, i16 }\n%halves = type { i16, i16 }\n%empty = type {}\n"
	"%nested = type { %halves, i16 }\n%outer = type { %mixed }\n"
	"@float = global float 0.0\n@vec = global [2 x <4 x i16>] zeroinitializer\n"
	"@mixed = global %mixed zeroinitializer\n@halves = global %halves zeroinitializer\n"
	"@empty = global %empty zeroinitializer\n@nested = global %nested zeroinitializer\n"
	"@outer = global %outer zeroinitializer\n@ptr = global i8 addrspace(1)* null\n"
	"@double = global double 0.0\n@half = global half 0.0\n@byte = global [4 x i8] zeroinitializer\n"
	"@long = global i64 0\n@i32 = global i32 0\n@floats = global <4 x float> zeroinitializer\n"
	"@short = global i16 0\n@pair = global [2 x i32] zeroinitializer\n";

// The register element is found by descending through arrays, vectors and structs. [2 x <4 x i16>]
// ends at i16, and %nested does too because its members are all 16 bits wide. %mixed joins a
// 32-bit and a 16-bit member, so it falls back to i32 and sets the flag, and %outer inherits both
// answers from the %mixed inside it.
TEST_F(BufferPointerCastsTest, RegisterElementTypes)
{
	Parse(TYPES);
	AddressSpaceInfo info;
	InitAddressSpaceInfo(info, *module);
	struct Row
	{
		const char *global;
		const char *element; /* "" for none */
		bool mixed;
	} rows[] = {
		{"float", "float", false}, {"vec", "i16", false},    {"mixed", "i32", true}, {"halves", "i16", false},
		{"empty", "", false},      {"nested", "i16", false}, {"outer", "i32", true}, {"ptr", "i8 addrspace(1)*", false},
	};
	for (const Row &row : rows)
	{
		// Reset for each row, so a flag set by %mixed cannot leak into the row after it.
		bool mixed = false;
		llvm::Type *element = GetRegisterElementType(GlobalType(row.global), info, &mixed);
		// A null element type is mapped to the empty string, which lets the %empty row share the
		// comparison and keeps PrintIR from being handed a null type.
		EXPECT_EQ(element == nullptr ? std::string() : PrintIR(element), row.element) << row.global;
		EXPECT_EQ(mixed, row.mixed) << row.global;
	}
}

// Compatibility is decided by element width and kind, not by total size: i16 and { i16, i16 }
// agree although one takes 2 bytes and the other 4. Pointers are the exception, where an 8-byte
// pointer matches i64 but not i32.
TEST_F(BufferPointerCastsTest, BufferCompatibility)
{
	Parse(TYPES);
	AddressSpaceInfo info;
	InitAddressSpaceInfo(info, *module);
	struct Row
	{
		const char *a;
		const char *b;
		bool compatible;
	} rows[] = {
		/* Whole words of any kind serve each other. */
		{"float", "i32", true},
		{"floats", "long", true},
		{"double", "pair", true},
		/* Narrow elements only serve their own width; half only half. */
		{"byte", "float", false},
		{"short", "i32", false},
		{"short", "halves", true},
		{"half", "short", false},
		{"half", "half", true},
		/* Mixed and empty structs serve nothing. */
		{"mixed", "i32", false},
		{"empty", "empty", false},
		/* A pointer against the whole size of the other type. */
		{"ptr", "long", true},
		{"ptr", "i32", false},
	};
	// Each pair is passed in the written order, so a row says nothing about the swapped order.
	for (const Row &row : rows)
		EXPECT_EQ(AreBufferCompatible(GlobalType(row.a), GlobalType(row.b), info), row.compatible)
			<< row.a << " / " << row.b;
}

// A byte offset into a buffer of 4-byte registers splits into a register number, offset / 4, and a
// byte position inside it, offset % 4. The functions of the fixture cover a remainder of zero, a
// nonzero remainder, and a read that crosses from one register into the next.
TEST_F(BufferPointerCastsTest, ReinterpretingReadsUseWholeRegisters)
{
	ParseFixture("buffer_casts.ll");
	llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(NewLowerPointerCastsPass());
	// The pass reports that it changed the module, yet keeps the API information valid, so a later
	// user of that analysis need not compute it again.
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());

	/* Byte 8 of a float buffer is its register 2; the load keeps its type. */
	std::string text = Text("read_word");
	EXPECT_NE(text.find("%BufferPrimitiveCast = bitcast [16 x float] addrspace(10)* @ubo to i32 addrspace(10)*"),
	          std::string::npos)
		<< text;
	// The GEP and the load are matched as one string across the line break, so the test also fails
	// if another instruction ends up between them.
	EXPECT_NE(text.find("%pointer_in_regs = getelementptr inbounds i32, i32 addrspace(10)* %BufferPrimitiveCast, "
	                    "i32 2\n  %v = load i32, i32 addrspace(10)* %pointer_in_regs"),
	          std::string::npos)
		<< text;
	/* Where the access type differs, the register pointer is cast back. */
	text = Text("read_float_through_bytes");
	// The access is a float while the registers are addressed as i32. The pointer is cast, not the
	// loaded value, so the load keeps its name and type and its users need no change.
	EXPECT_NE(text.find("%BufferCompatibleCastBack = bitcast i32 addrspace(10)* %pointer_in_regs to float "
	                    "addrspace(10)*\n  %v = load float, float addrspace(10)* %BufferCompatibleCastBack"),
	          std::string::npos)
		<< text;
	/* Two bytes at byte 6: register 1, upper half. */
	text = Text("read_half_word");
	// 6 / 4 gives register 1 with 2 bytes left over, and those 2 bytes become the shift of 2 * 8 =
	// 16 bits checked below.
	EXPECT_NE(text.find("getelementptr inbounds i32, i32 addrspace(10)* %BufferPrimitiveCast, i32 1"),
	          std::string::npos)
		<< text;
	EXPECT_NE(text.find("%SrcArrLoaded = load i32, i32 addrspace(10)* %pointer_in_regs"), std::string::npos) << text;
	EXPECT_NE(text.find("%SrcLShr = lshr i32 %SrcArrLoaded, 16"), std::string::npos) << text;
	// LLVM adds a digit when a name is already taken in the function, so the returned value is a
	// later truncation than the first one called SrcElemTrunc.
	EXPECT_NE(text.find("ret i16 %SrcElemTrunc1"), std::string::npos) << text;
	/* Two i16 at byte 2 of a word buffer straddle two registers. */
	text = Text("read_straddling");
	// The read covers bytes 2 to 5. Bytes 2 and 3 lie in register 0, bytes 4 and 5 in register 1,
	// so two registers are loaded together as an array before the halves are picked out.
	EXPECT_NE(text.find("%LoadArrBitcast = bitcast [8 x i32] addrspace(10)* @words to [2 x i32] addrspace(10)*"),
	          std::string::npos)
		<< text;
	EXPECT_NE(text.find("%SrcArrLoaded = load [2 x i32], [2 x i32] addrspace(10)* %LoadArrBitcast"), std::string::npos)
		<< text;
	/* A compatible view is not rebuilt. */
	text = Text("read_compatible");
	// Neither a register load nor a register pointer may appear, which shows that the pass left
	// the existing access in place.
	EXPECT_EQ(text.find("SrcArrLoaded"), std::string::npos) << text;
	EXPECT_EQ(text.find("pointer_in_regs"), std::string::npos) << text;
}

// A cast pointer passed to a function cannot be resolved inside the caller alone. The pass
// therefore makes a copy of the callee whose parameter has the buffer's type, and redirects the
// call to it. Which parameter is the buffer decides which copy is used.
TEST_F(BufferPointerCastsTest, CalleesAreClonedPerArgumentPosition)
{
	ParseFixture("buffer_casts.ll");
	RunWithTargetAnalyses(NewLowerPointerCastsPass());
	std::string text = Text("calls");
	/* The callee gets the buffer's own element type, register 1 handed over;
	 * both calls share one clone, the other position another. */
	EXPECT_NE(text.find("%BufferCompatibleCast = bitcast i32 addrspace(10)* %pointer_in_regs to [16 x float] "
	                    "addrspace(10)*"),
	          std::string::npos)
		<< text;
	std::vector<llvm::Function *> callees = Clones("callee.");
	// Fatal on purpose: front() on an empty vector is undefined, so the test has to stop here if
	// no clone was made.
	ASSERT_EQ(callees.size(), 1u);
	llvm::Function *clone = callees.front();
	EXPECT_EQ(PrintIR(clone->getFunctionType()), "i32 ([16 x float] addrspace(10)*)");
	EXPECT_EQ(clone->getArg(0)->getName(), "p");
	// The clone's name is read back from the module instead of being written out, because the part
	// after the dot is not fixed by this test. Finding the same name in both %a and %b proves that
	// the two calls share the clone.
	const std::string call = "call i32 @" + clone->getName().str() + "(";
	EXPECT_NE(text.find("%a = " + call), std::string::npos) << text;
	EXPECT_NE(text.find("%b = " + call), std::string::npos) << text;
	std::vector<llvm::Function *> pairs = Clones("pair.");
	ASSERT_EQ(pairs.size(), 2u);
	// Compared as a set, so the order in which the two clones were added to the module does not
	// matter. Two clones with the same signature would collapse into one entry and fail.
	std::set<std::string> types = {PrintIR(pairs[0]->getFunctionType()), PrintIR(pairs[1]->getFunctionType())};
	EXPECT_EQ(types, (std::set<std::string>{"i32 ([16 x float] addrspace(10)*, i32 addrspace(10)*)",
	                                        "i32 (i32 addrspace(10)*, [16 x float] addrspace(10)*)"}));
	/* Copied values carry the suffix; the original stays for other callers. */
	EXPECT_NE(PrintIR(clone).find("_copied"), std::string::npos) << PrintIR(clone);
	EXPECT_NE(module->getFunction("callee"), nullptr);
}

// Being reported as changed and having different text are separate things, and this test pins down
// both. A module without candidates must report everything preserved, while one with a candidate
// may report a change even though its printed form is identical.
TEST_F(BufferPointerCastsTest, ModulesWithoutWorkKeepTheirInstructions)
{
	/* No candidate: nothing changes, everything preserved. */
	Parse("@g = global [4 x float] zeroinitializer\n"
	      "define i32 @f() {\n  %b = bitcast [4 x float]* @g to i8*\n  %v = load i8, i8* %b\n"
	      "  %w = zext i8 %v to i32\n  ret i32 %w\n}\n");
	// The global is in the default address space, so its i8 view is ordinary memory access and the
	// bitcast stays.
	EXPECT_TRUE(RunWithTargetAnalyses(NewLowerPointerCastsPass()).areAllPreserved());
	/* A candidate read only as itself and through constant-zero GEPs:
	 * reported as a change, with the same instructions. */
	Parse("@ubo = external addrspace(10) global [4 x float]\n"
	      "define float @f(i32 %i) {\n"
	      "  %z = getelementptr [4 x float], [4 x float] addrspace(10)* @ubo, i32 0, i32 0\n"
	      "  %p = getelementptr [4 x float], [4 x float] addrspace(10)* @ubo, i32 0, i32 %i\n"
	      "  %a = load float, float addrspace(10)* %z\n  %b = load float, float addrspace(10)* %p\n"
	      "  %s = fadd float %a, %b\n  ret float %s\n}\n!SPV.API.tholm = !{}\n");
	// The whole module is printed, not just the function, so an added declaration, a renamed value
	// or a leftover cast would show up in the comparison.
	const std::string before = PrintIR(*module);
	EXPECT_FALSE(RunWithTargetAnalyses(NewLowerPointerCastsPass()).areAllPreserved());
	EXPECT_EQ(PrintIR(*module), before);
}

// When control flow decides the address, the offset must follow the same path as the pointer. The
// i16 indices 5 and 2 become byte offsets 10 and 4 and are merged by a phi that has the same
// incoming blocks as the pointer phi.
TEST_F(BufferPointerCastsTest, PhisAndSelectsCarryOffsets)
{
	Parse("@ubo = external addrspace(10) global [16 x float]\n"
	      "define i16 @f(i1 %c, i32 %i) {\n"
	      "entry:\n  %b = bitcast [16 x float] addrspace(10)* @ubo to i16 addrspace(10)*\n"
	      "  %x = getelementptr i16, i16 addrspace(10)* %b, i32 2\n  br i1 %c, label %l, label %r\n"
	      "l:\n  %y = getelementptr i16, i16 addrspace(10)* %b, i32 5\n  br label %m\n"
	      "r:\n  br label %m\n"
	      "m:\n  %p = phi i16 addrspace(10)* [ %y, %l ], [ %x, %r ]\n"
	      "  %s = select i1 %c, i16 addrspace(10)* %p, i16 addrspace(10)* %x\n"
	      "  %v = load i16, i16 addrspace(10)* %s\n  ret i16 %v\n}\n!SPV.API.tholm = !{}\n");
	RunWithTargetAnalyses(NewLowerPointerCastsPass());
	std::string text = Text("f");
	/* Byte offsets 10 and 4 meet in a phi; 10 is no whole register, so no
	 * register phi survives; the select picks between byte offsets. */
	EXPECT_NE(text.find("phi i32 [ 10, %l ], [ 4, %r ]"), std::string::npos) << text;
	// 10 / 4 rounded down is 2, so a register phi starting with 2 would have lost the remaining 2
	// bytes. This check catches that mistake.
	EXPECT_EQ(text.find("phi i32 [ 2, %l ]"), std::string::npos) << text;
	EXPECT_NE(text.find("select i1 %c, i32 %"), std::string::npos) << text;
	// The final offset is known at run time only, so the register has to be computed from it:
	// offset 10 leads to register 2 and its upper half, offset 4 to register 1 and its lower half.
	EXPECT_NE(text.find("offset_for_reg"), std::string::npos) << text;
	EXPECT_NE(text.find("SrcArrLoaded"), std::string::npos) << text;
}

// The shader type metadata marks the module as GLSL. Two i16 at byte 2 cover bytes 2 to 5 and need
// two registers, as in the plain i32 case, but each is wrapped in a packed struct. <{ i32 }> still
// takes 4 bytes, so the offsets work out the same.
TEST_F(BufferPointerCastsTest, GLSLRegisterArraysArePackedStructs)
{
	Parse("@ubo = external addrspace(10) global [8 x i32]\n"
	      "define <2 x i16> @f() {\n"
	      "  %b = bitcast [8 x i32] addrspace(10)* @ubo to i8 addrspace(10)*\n"
	      "  %g = getelementptr i8, i8 addrspace(10)* %b, i32 2\n"
	      "  %p = bitcast i8 addrspace(10)* %g to <2 x i16> addrspace(10)*\n"
	      "  %v = load <2 x i16>, <2 x i16> addrspace(10)* %p\n  ret <2 x i16> %v\n}\n"
	      "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n");
	RunWithTargetAnalyses(NewLowerPointerCastsPass());
	std::string text = Text("f");
	EXPECT_NE(text.find("%SrcArrLoaded = load [2 x <{ i32 }>], [2 x <{ i32 }>] addrspace(10)* %LoadArrBitcast"),
	          std::string::npos)
		<< text;
}

// Calls the lowering class directly in place of the pass, so that the offset recorded for each
// pointer can be read before cleanup removes the evidence. Every pointer has a byte offset; the
// register offset is present just where the lowering can express the address in whole registers.
TEST_F(BufferPointerCastsTest, AddressArithmeticGivesByteAndRegisterOffsets)
{
	Parse("@ubo = external addrspace(10) global [16 x float]\n@pk = external addrspace(10) global <{ float, float }>\n"
	      "define void @f(i32 %i, i1 %c) {\n"
	      "  %b = bitcast [16 x float] addrspace(10)* @ubo to i8 addrspace(10)*\n"
	      "  %zero = getelementptr [16 x float], [16 x float] addrspace(10)* @ubo, i32 0, i32 0\n"
	      "  %at6 = getelementptr i8, i8 addrspace(10)* %b, i32 6\n"
	      "  %at8 = getelementptr i8, i8 addrspace(10)* %b, i32 8\n"
	      "  %run = getelementptr [16 x float], [16 x float] addrspace(10)* @ubo, i32 0, i32 %i\n"
	      "  %bytes = getelementptr i8, i8 addrspace(10)* %b, i32 %i\n"
	      "  %member = getelementptr <{ float, float }>, <{ float, float }> addrspace(10)* @pk, i32 0, i32 1\n"
	      "  %either = select i1 %c, i8 addrspace(10)* %at8, i8 addrspace(10)* %at6\n"
	      "  ret void\n}\n!SPV.API.tholm = !{}\n");
	const APIInfo &api = *analyses.modules.getResult<APIInfoAnalysis>(*module);
	PointerInfoCache cache;
	cache.Init(*module, api);
	BufferCastLowering state(*module, cache, API_KIND_SPIRV);
	// Taken before any lowering, so that the number of helper instructions built can be checked
	// further down.
	const size_t before = module->getFunction("f")->getInstructionCount();
	for (const char *root : {"ubo", "pk"})
	{
		llvm::GlobalVariable *global = module->getNamedGlobal(root);
		llvm::Type *i32 = llvm::Type::getInt32Ty(context);
		// Each root starts at byte 0 and register 0. The offsets of derived pointers are built up
		// from this entry, so it has to be set before the uses are lowered.
		state.offsets[global] = {llvm::ConstantInt::get(i32, 0), llvm::ConstantInt::get(i32, 0)};
		std::vector<std::pair<llvm::User *, unsigned>> uses;
		// The uses are copied out first because lowering can build or change instructions that use
		// the global, which would disturb a walk over the live use list.
		for (llvm::Use &use : global->uses())
			uses.emplace_back(use.getUser(), use.getOperandNo());
		for (const auto &use : uses)
			state.LowerBufferPointerUse(use.first, use.second, true);
	}
	// A missing offset prints as "none". Constants print as type and value, such as "i32 6", while
	// instructions print as a full line with two leading spaces, which explains the two styles in
	// the table. The select shows as %1 because the unnamed entry block already takes number 0.
	auto show = [](llvm::Value *value) { return value == nullptr ? std::string("none") : PrintIR(value); };
	struct Row
	{
		const char *name;
		const char *bytes;
		const char *registers;
	} rows[] = {
		/* All-zero indices: the pointer's own offsets, nothing built. */
		{"zero", "i32 0", "i32 0"},
		/* Bytes of a float buffer: whole registers only at multiples of 4. */
		{"at6", "i32 6", "none"},
		{"at8", "i32 8", "i32 2"},
		{"run", "  %OffsetInBytes = mul i32 %i, 4", "i32 %i"},
		{"bytes", "i32 %i", "none"},
		/* A packed struct's member never counts in registers. */
		{"member", "i32 4", "none"},
		/* One arm without a register offset leaves the select without. */
		{"either", "  %1 = select i1 %c, i32 8, i32 6", "none"},
	};
	for (const Row &row : rows)
	{
		llvm::Value *value = nullptr;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("f")))
			if (instruction.getName() == row.name)
				value = &instruction;
		ASSERT_NE(value, nullptr) << row.name;
		// For %run the index counts floats, so the byte offset is %i * 4 and the register offset
		// is %i itself. For %bytes the index counts bytes and may not be a multiple of 4, so no
		// register offset can be given.
		const BufferOffsets found = state.offsets.lookup(value);
		EXPECT_EQ(show(found.byteOffset), row.bytes) << row.name;
		EXPECT_EQ(show(found.registerOffset), row.registers) << row.name;
	}
	/* The multiplication and the two offset selects were all that was built;
	 * unused, they go at the end of the run, with the unused pointers. */
	EXPECT_EQ(module->getFunction("f")->getInstructionCount(), before + 3);
	state.Finish();
	// The function starts with 9 instructions: 8 that compute pointers and the return. Lowering
	// raises that to 12, and Finish removes the 11 unused ones, so the return alone is left.
	EXPECT_EQ(module->getFunction("f")->getInstructionCount(), 1u);
	ExpectValid();
}

// The two functions differ in how the buffer is first viewed. In @f the address space changes,
// which forces every read behind it through registers. In @g the first view is [4 x i32] over
// floats, whose words match, so a read through it can stay.
TEST_F(BufferPointerCastsTest, AddressSpaceCastsReinterpretCompatibleBitcastsDoNot)
{
	Parse("@ubo = external addrspace(10) global [4 x float]\n"
	      "define float @f() {\n"
	      "  %g = addrspacecast [4 x float] addrspace(10)* @ubo to [4 x float] addrspace(4)*\n"
	      "  %p = getelementptr [4 x float], [4 x float] addrspace(4)* %g, i32 0, i32 1\n"
	      "  %v = load float, float addrspace(4)* %p\n"
	      "  %q = bitcast float addrspace(4)* %p to i8 addrspace(4)*\n"
	      "  %w = load i8, i8 addrspace(4)* %q\n"
	      "  %x = uitofp i8 %w to float\n  %s = fadd float %v, %x\n  ret float %s\n}\n"
	      "define i32 @g() {\n"
	      "  %words = bitcast [4 x float] addrspace(10)* @ubo to [4 x i32] addrspace(10)*\n"
	      "  %p = getelementptr [4 x i32], [4 x i32] addrspace(10)* %words, i32 0, i32 1\n"
	      "  %v = load i32, i32 addrspace(10)* %p\n"
	      "  %q = bitcast i32 addrspace(10)* %p to i8 addrspace(10)*\n"
	      "  %w = load i8, i8 addrspace(10)* %q\n"
	      "  %x = zext i8 %w to i32\n  %s = add i32 %v, %x\n  ret i32 %s\n}\n!SPV.API.tholm = !{}\n");
	RunWithTargetAnalyses(NewLowerPointerCastsPass());
	/* Behind the space cast even the float read goes to the register, in
	 * the space the program used. */
	std::string text = Text("f");
	// The pointer is cast to i32 in space 10 first and moved to space 4 afterwards, so the
	// register GEP and the load stay in the space the program used.
	EXPECT_NE(text.find("= addrspacecast i32 addrspace(10)* %BufferPrimitiveCast"), std::string::npos) << text;
	EXPECT_NE(text.find("%BufferCompatibleCastBack = bitcast i32 addrspace(4)* %pointer_in_regs"), std::string::npos)
		<< text;
	EXPECT_NE(text.find("%v = load float, float addrspace(4)* %BufferCompatibleCastBack"), std::string::npos) << text;
	/* Behind a compatible view only the byte read is rebuilt. */
	text = Text("g");
	// The word read keeps its own pointer %p. The byte read at the same address, byte 4, becomes a
	// load of i32 register 1 from which the lowest byte is taken.
	EXPECT_NE(text.find("%v = load i32, i32 addrspace(10)* %p"), std::string::npos) << text;
	EXPECT_NE(text.find("%SrcArrLoaded = load i32"), std::string::npos) << text;
	EXPECT_EQ(text.find("load i8"), std::string::npos) << text;
}

// Here the read is a call instead of a load, so the pass has to make a new call with another
// return type and pointer type. The address is byte 6, which is register 1 with a shift of 16
// bits.
TEST_F(BufferPointerCastsTest, ConstantBufferReadsAreRebuiltAsRegisterReads)
{
	Parse("@ubo = external addrspace(10) global [4 x float]\n"
	      "declare i16 @\"_Z24ZUL::ConstantBufferIndex.b\"([4 x float] addrspace(10)*, i16 addrspace(10)*, i32)\n"
	      "define i16 @f(i32 %i) {\n"
	      "  %b = bitcast [4 x float] addrspace(10)* @ubo to i8 addrspace(10)*\n"
	      "  %g = getelementptr i8, i8 addrspace(10)* %b, i32 6\n"
	      "  %h = bitcast i8 addrspace(10)* %g to i16 addrspace(10)*\n"
	      "  %v = call i16 @\"_Z24ZUL::ConstantBufferIndex.b\"([4 x float] addrspace(10)* @ubo, "
	      "i16 addrspace(10)* %h, i32 %i), !dbg.fake !0\n"
	      "  ret i16 %v\n}\n!SPV.API.tholm = !{}\n!0 = !{}\n");
	RunWithTargetAnalyses(NewLowerPointerCastsPass());
	std::string text = Text("f");
	/* The intrinsic reads the whole register, typed for it, and keeps the
	 * call's metadata; the half word is cut out of it. */
	EXPECT_NE(text.find("%SrcArrLoaded = call i32 @\"_Z24ZUL::ConstantBufferIndex"), std::string::npos) << text;
	// The buffer and the index %i pass through unchanged; the pointer argument alone is swapped
	// for the register pointer.
	EXPECT_NE(text.find("([4 x float] addrspace(10)* @ubo, i32 addrspace(10)* %pointer_in_regs, i32 %i), !dbg.fake"),
	          std::string::npos)
		<< text;
	EXPECT_NE(text.find("lshr i32 %SrcArrLoaded, 16"), std::string::npos) << text;
	// No i16 pointer may be left in the function, so the old cast chain and the old call must both
	// be gone.
	EXPECT_EQ(text.find("i16 addrspace(10)*"), std::string::npos) << text;
}

/* Each function reinterprets the buffer at %buf at a position and copies
 * between it and the plain memory at %io. */
const char *const HOST_ACCESSES = R"(
%quad = type { i16, i16, i16, i16 }
%mix = type { float, i16, i16, float }

define void @read_sub(float addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast float addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 6
  %p = bitcast i8 addrspace(10)* %g to i16 addrspace(10)*
  %v = load i16, i16 addrspace(10)* %p
  %o = bitcast i8* %io to i16*
  store i16 %v, i16* %o
  ret void
}

define void @write_sub(float addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast float addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 5
  %v = load i8, i8* %io
  store i8 %v, i8 addrspace(10)* %g
  ret void
}

define void @read_straddling(i32 addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast i32 addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 2
  %p = bitcast i8 addrspace(10)* %g to <2 x i16> addrspace(10)*
  %v = load <2 x i16>, <2 x i16> addrspace(10)* %p
  %o = bitcast i8* %io to <2 x i16>*
  store <2 x i16> %v, <2 x i16>* %o
  ret void
}

define void @write_straddling(i32 addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast i32 addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 6
  %p = bitcast i8 addrspace(10)* %g to <2 x i16> addrspace(10)*
  %o = bitcast i8* %io to <2 x i16>*
  %v = load <2 x i16>, <2 x i16>* %o
  store <2 x i16> %v, <2 x i16> addrspace(10)* %p
  ret void
}

define void @read_struct(i32 addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast i32 addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 2
  %p = bitcast i8 addrspace(10)* %g to %quad addrspace(10)*
  %v = load %quad, %quad addrspace(10)* %p
  %o = bitcast i8* %io to %quad*
  store %quad %v, %quad* %o
  ret void
}

define void @write_struct(i32 addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast i32 addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 2
  %p = bitcast i8 addrspace(10)* %g to %quad addrspace(10)*
  %o = bitcast i8* %io to %quad*
  %v = load %quad, %quad* %o
  store %quad %v, %quad addrspace(10)* %p
  ret void
}

define void @read_vec3(i32 addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast i32 addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 4
  %p = bitcast i8 addrspace(10)* %g to <3 x i16> addrspace(10)*
  %v = load <3 x i16>, <3 x i16> addrspace(10)* %p
  %o = bitcast i8* %io to <3 x i16>*
  store <3 x i16> %v, <3 x i16>* %o
  ret void
}

define void @write_vec3(i32 addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast i32 addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 4
  %p = bitcast i8 addrspace(10)* %g to <3 x i16> addrspace(10)*
  %o = bitcast i8* %io to <3 x i16>*
  %v = load <3 x i16>, <3 x i16>* %o
  store <3 x i16> %v, <3 x i16> addrspace(10)* %p
  ret void
}

define void @read_vec3_array(i32 addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast i32 addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 2
  %p = bitcast i8 addrspace(10)* %g to [2 x <3 x i16>] addrspace(10)*
  %v = load [2 x <3 x i16>], [2 x <3 x i16>] addrspace(10)* %p
  %o = bitcast i8* %io to [2 x <3 x i16>]*
  store [2 x <3 x i16>] %v, [2 x <3 x i16>]* %o
  ret void
}

define void @write_vec3_array(i32 addrspace(10)* %buf, i8* %io, i64 %i) {
  %o = bitcast i8* %io to [2 x <3 x i16>]*
  %v = load [2 x <3 x i16>], [2 x <3 x i16>]* %o
  %p = bitcast i32 addrspace(10)* %buf to [2 x <3 x i16>] addrspace(10)*
  store [2 x <3 x i16>] %v, [2 x <3 x i16>] addrspace(10)* %p
  ret void
}

define internal i16 @pick(i16 addrspace(10)* %p, i64 %i) {
  %q = getelementptr i16, i16 addrspace(10)* %p, i64 3
  %v = load i16, i16 addrspace(10)* %q
  %d = getelementptr i16, i16 addrspace(10)* %p, i64 %i
  %w = load i16, i16 addrspace(10)* %d
  %s = add i16 %v, %w
  ret i16 %s
}

define void @read_through_call(float addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast float addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 8
  %h = bitcast i8 addrspace(10)* %g to i16 addrspace(10)*
  %v = call i16 @pick(i16 addrspace(10)* %h, i64 %i)
  %o = bitcast i8* %io to i16*
  store i16 %v, i16* %o
  ret void
}

define void @read_dynamic_byte(float addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast float addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 %i
  %v = load i8, i8 addrspace(10)* %g
  store i8 %v, i8* %io
  ret void
}

define void @write_dynamic_byte(float addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast float addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 %i
  %v = load i8, i8* %io
  store i8 %v, i8 addrspace(10)* %g
  ret void
}

define void @read_dynamic_short(float addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast float addrspace(10)* %buf to i16 addrspace(10)*
  %g = getelementptr i16, i16 addrspace(10)* %b, i64 %i
  %v = load i16, i16 addrspace(10)* %g
  %o = bitcast i8* %io to i16*
  store i16 %v, i16* %o
  ret void
}

define void @write_dynamic_short(float addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast float addrspace(10)* %buf to i16 addrspace(10)*
  %g = getelementptr i16, i16 addrspace(10)* %b, i64 %i
  %o = bitcast i8* %io to i16*
  %v = load i16, i16* %o
  store i16 %v, i16 addrspace(10)* %g
  ret void
}

define void @write_word(float addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast float addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 4
  %p = bitcast i8 addrspace(10)* %g to i32 addrspace(10)*
  %o = bitcast i8* %io to i32*
  %v = load i32, i32* %o
  store i32 %v, i32 addrspace(10)* %p
  ret void
}

define void @read_mixed(%mix addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast %mix addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 4
  %p = bitcast i8 addrspace(10)* %g to i32 addrspace(10)*
  %v = load i32, i32 addrspace(10)* %p
  %o = bitcast i8* %io to i32*
  store i32 %v, i32* %o
  ret void
}

define void @write_mixed(%mix addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast %mix addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 4
  %p = bitcast i8 addrspace(10)* %g to i32 addrspace(10)*
  %o = bitcast i8* %io to i32*
  %v = load i32, i32* %o
  store i32 %v, i32 addrspace(10)* %p
  ret void
}

define void @read_mixed_half(%mix addrspace(10)* %buf, i8* %io, i64 %i) {
  %b = bitcast %mix addrspace(10)* %buf to i8 addrspace(10)*
  %g = getelementptr i8, i8 addrspace(10)* %b, i64 10
  %p = bitcast i8 addrspace(10)* %g to i16 addrspace(10)*
  %v = load i16, i16 addrspace(10)* %p
  %o = bitcast i8* %io to i16*
  store i16 %v, i16* %o
  ret void
}

)";

// Compiles the IR above for the host and calls it, so correctness is judged by the bytes in memory
// and not by the shape of the code. Running the same calls on the module before and after the pass
// gives two lists of results that can be compared entry by entry.
class BufferAccessHostTest : public HostTest
{
  protected:
	using Access = void(void *, void *, int64_t);
	// The contents of both memory areas after one call. Keeping the buffer as well as the output
	// shows stray writes, not just wrong reads.
	struct Run
	{
		std::vector<uint8_t> buffer;
		std::vector<uint8_t> io;
	};

	/* Every function at every position, over fresh patterned memory. */
	std::vector<Run> RunAll(const std::vector<const char *> &names, const std::vector<int64_t> &positions)
	{
		// Results are ordered by name first and position second. The caller relies on this to work
		// out which name and position an entry belongs to.
		std::vector<Run> runs;
		for (const char *name : names)
		{
			// A name that cannot be found adds no entries, so two lists line up only if the same
			// names were found for both.
			Access *access = Lookup<Access>(name);
			if (access == nullptr)
				continue;
			for (int64_t position : positions)
			{
				// The buffer holds eight 4-byte registers. The farthest access is in @pick, which
				// starts at byte 8 and with %i = 7 reads bytes 22 and 23. The largest type, [2 x
				// <3 x i16>], takes 16 bytes once each vector is padded to 8, which is the size of
				// the io area.
				Run run{std::vector<uint8_t>(32), std::vector<uint8_t>(16)};
				// Multiplying by an odd number keeps all 32 bytes distinct after wrapping to 8
				// bits, so a read from the wrong byte gives a wrong value. Bytes 6 and 7, for
				// example, hold 0x69 and 0x7A, and these are what @read_sub must copy out.
				for (size_t i = 0; i < run.buffer.size(); ++i)
					run.buffer[i] = static_cast<uint8_t>(0x11 * i + 3);
				for (size_t i = 0; i < run.io.size(); ++i)
					run.io[i] = static_cast<uint8_t>(0xA0 + i);
				// Just the dynamic accesses and the callee @pick use the position; for the other
				// functions the repeated runs give the same result.
				access(run.buffer.data(), run.io.data(), position);
				runs.push_back(run);
			}
		}
		return runs;
	}
};

// A write narrower than a register is the critical case. @write_sub changes byte 5 alone, so when
// its register, bytes 4 to 7, is written as a whole, bytes 4, 6 and 7 must come back unchanged.
// Comparing the full buffer checks this.
TEST_F(BufferAccessHostTest, LoweredAccessesMatchTheOriginalByteForByte)
{
	/* Those that must be rebuilt from registers; the word-sized write only
	 * gets its address cast back. */
	const std::vector<const char *> rebuilt = {
		"read_sub",           "write_sub",           "read_straddling", "write_straddling",  "read_struct",
		"write_struct",       "read_vec3",           "write_vec3",      "read_dynamic_byte", "write_dynamic_byte",
		"read_dynamic_short", "write_dynamic_short", "read_mixed",      "write_mixed",       "read_mixed_half",
		"read_vec3_array",    "write_vec3_array"};
	std::vector<const char *> names = rebuilt;
	names.push_back("write_word");
	/* The callee's copy counts from the register the caller hands over. */
	names.push_back("read_through_call");
	// As byte offsets these reach all four places within a register: 0 to 3 in register 0 and 5 to
	// 7 in register 1. As i16 indices they hit lower and upper halves, up to bytes 14 and 15.
	const std::vector<int64_t> positions = {0, 1, 2, 3, 5, 6, 7};
	/* GLSL modules write their registers as packed structs and, like every
	 * module, pad three-element vectors where the layout does. */
	for (const char *api : {kSPIRV, kGLSL})
	{
		SCOPED_TRACE(api);
		const std::string text = std::string(HOST_ACCESSES) + api;
		Parse(text.c_str());
		// The first compile uses the module as written and provides the reference results.
		ASSERT_TRUE(Compile());
		const std::vector<Run> before = RunAll(names, positions);

		// Parsed again so that the pass starts from the same text as the reference, not from a
		// module that has already been through a compile.
		Parse(text.c_str());
		{
			// The managers live in this block only, so no cached analysis remains once the pass
			// has changed the module and it is compiled again.
			TargetAnalysisManagers analyses;
			NewLowerPointerCastsPass().run(*module, analyses.modules);
		}
		/* Every reinterpreting access went through the registers. */
		for (const char *name : rebuilt)
		{
			const std::string written = Body(name);
			// Any one of the four names is enough, since loads, stores and mixed structs are
			// rebuilt in different ways. The digit in pointer_in_regs1 means that a second
			// register pointer was made in the function.
			EXPECT_TRUE(written.find("SrcArrLoaded") != std::string::npos ||
			            written.find("ReconstructionRegister") != std::string::npos ||
			            written.find("SrcStructLoaded") != std::string::npos ||
			            written.find("pointer_in_regs1") != std::string::npos)
				<< name << "\n"
				<< written;
		}
		// Byte 4 is the start of register 1 and the value fills it, so there is nothing to merge
		// and the original store can write straight through the register pointer.
		EXPECT_NE(Body("write_word").find("store i32 %v, i32 addrspace(10)* %pointer_in_regs"), std::string::npos)
			<< Body("write_word");
		EXPECT_EQ(Body("read_through_call").find("@pick("), std::string::npos) << Body("read_through_call");
		for (llvm::Function &function : *module)
		{
			// The dot leaves out the original @pick. Its copies must do the register reads
			// themselves, because the caller passes a pointer and no loaded value.
			if (function.getName().startswith("pick."))
			{
				EXPECT_NE(BodyText(&function).find("SrcArrLoaded"), std::string::npos) << BodyText(&function);
			}
		}
		ASSERT_TRUE(Compile());
		const std::vector<Run> after = RunAll(names, positions);
		// Fatal on mismatch, because the loop indexes both lists by the length of the first.
		ASSERT_EQ(before.size(), after.size());
		for (size_t i = 0; i < before.size(); ++i)
		{
			// With 7 positions per name, entry 15 is names[15 / 7] = names[2], read_straddling, at
			// positions[15 % 7] = positions[1], which is 1.
			EXPECT_EQ(before[i].buffer, after[i].buffer)
				<< names[i / positions.size()] << " at " << positions[i % positions.size()];
			EXPECT_EQ(before[i].io, after[i].io)
				<< names[i / positions.size()] << " at " << positions[i % positions.size()];
		}
	}
}

} // namespace
