/*
 * Registers of globals: shader inputs, outputs, uniforms, samplers, images
 * and buffers by address space and layout attribute; private and
 * global-memory globals; and the local-memory, offset and device-enqueue
 * data registers that later translations take.
 */
#include <cstring>

#include <llvm/IR/GlobalVariable.h>

#include "target/tests/writer_test_support.h"

namespace
{

using BindingTest = WriterTest;

/* A global's layout attributes, as the front ends attach them: the global
 * "_I<n><name>" and the named metadata <name> whose third operand lists
 * (key, value) pairs. */
std::string Attributed(const char *name, const char *declaration, const char *pairs, int node = 0)
{
	// For the name "out" and node 0 this yields the global @_I3out, the named metadata !out =
	// !{!0} and the node !0 with the pairs as its third operand. The length in the global's name
	// is computed, so it cannot drift from the name. Globals that share a module need different
	// node numbers, or their metadata definitions would clash.
	std::string number = "!" + std::to_string(node);
	std::string text = std::string("@_I") + std::to_string(std::strlen(name)) + name + " = " + declaration + "\n";
	text += std::string("!") + name + " = !{" + number + "}\n";
	text += number + " = !{!\"\", !\"\", !{" + pairs + "}}\n";
	return text;
}

/* The printed storage register of each global in order. */
std::string BindAll(GlintorWriter &w, llvm::Module &module)
{
	// Binding follows module order, and the order matters: a global without a location goes after
	// those bound before it. A refused global prints as "none"; for the others the number after n
	// is the component count, which can exceed the four channels shown.
	std::string text;
	for (llvm::GlobalVariable &global : module.globals())
	{
		const UniflexRegisterDesc *storage = w.BindGlobalVariableRegister(global);
		text += storage != nullptr ? PrintOperand(storage) + " n" + std::to_string(storage->componentCount) : "none";
		text += "\n";
	}
	return text;
}

// The expected text has one line per global, in the order the module declares them.
struct BindingCase
{
	const char *name;
	std::string module;
	const char *expected;
	uint32_t apiKind;
};

TEST_F(BindingTest, ShaderGlobalsByAddressSpaceAndLayout)
{
	// Locations count in words, four to a register: output location 6 is register 6 / 4 = 1,
	// channel 6 % 4 = 2, hence c0[1].zw. Among the vertex inputs, location 3 lands in the w
	// channel of register 0, which the three-component input at location 0 also covers, and
	// location 8 starts register 2. That array of two vectors fills registers 2 and 3, so the
	// input without a location gets register 4. In the sampler array case four pairs make 8
	// components, starting at z because the single pair before them took xy.
	const BindingCase cases[] = {
		{"packed constants share a register",
	     "@a = addrspace(38) global [3 x float] undef\n@b = addrspace(38) global float undef\n",
	     "t2:c21[0].F32.xyz n3\nt2:c21[0].F32.w n1\n", API_KIND_GLSL},
		{"output at a location", Attributed("out", "addrspace(15) global <2 x float> undef", "!{!\"63\", !\"6\"}"),
	     "t6:c0[1].F32.zw n2\n", API_KIND_GLSL},
		{"packed vertex outputs without a location step whole registers",
	     "@a = addrspace(13) global [3 x float] undef\n@b = addrspace(13) global float undef\n",
	     "t12:c0[0].F32.xyz n3\nt12:c0[4].F32.x n1\n", API_KIND_GLSL},
		{"sampler pairs from the sampler counter's channel",
	     "%samplerImagePair = type { i32, i32 }\n@a = addrspace(25) global %samplerImagePair undef\n"
	     "@b = addrspace(25) global %samplerImagePair undef\n",
	     "t2:c1[0].F32.xy n2\nt2:c1[0].F32.zw n2\n", API_KIND_GLSL},
		{"a sampler array, each pair in a struct of its own, is samplers too, after a pair",
	     "%samplerImagePair_s2d = type { i32, i32 }\n@a = addrspace(10) global %samplerImagePair_s2d undef\n"
	     "@s = addrspace(10) global [4 x { %samplerImagePair_s2d }] undef\n",
	     "t2:c1[0].F32.xy n2\nt2:c1[0].U32.zwww n8\n", API_KIND_GLSL},
		{"control points step whole registers",
	     "@a = addrspace(17) global <2 x float> undef\n@b = addrspace(18) global float undef\n",
	     "t23:c0[0].F32.xy n2\nt23:c0[4].F32.x n1\n", API_KIND_GLSL},
		{"uniforms pack and pairs take two words",
	     "@u = addrspace(23) global float undef\n" +
	         Attributed("pair", "addrspace(23) global <4 x i32> undef", "!{!\"9\", !\"0\"}, !{!\"10\", !\"1\"}"),
	     "t2:c0[0].F32.x n1\nt2:c21[0].U32.xy n2\n", API_KIND_GLSL},
		{"resources with a location, a first and a later global of the class",
	     Attributed("r", "addrspace(10) global <4 x float> undef", "!{!\"63\", !\"3\"}") +
	         Attributed("s", "addrspace(10) global <2 x float> undef", "!{!\"63\", !\"3\"}", 1),
	     "t2:c3[0].F32.xyzw n4\nt2:c3[0].F32.xy n2\n", API_KIND_GLSL},
		{"vertex inputs at their locations in words, sharing a register through components, then "
	     "one without a location",
	     Attributed("b", "addrspace(12) global <3 x float> undef", "!{!\"63\", !\"0\"}") +
	         Attributed("a", "addrspace(12) global float undef", "!{!\"63\", !\"3\"}", 1) +
	         Attributed("c", "addrspace(12) global [2 x <4 x float>] undef", "!{!\"63\", !\"8\"}", 2) +
	         "@d = addrspace(12) global float undef\n",
	     "t11:c0[0].F32.xyzw n4\nt11:c0[0].F32.w n1\nt11:c0[2].F32.xyzw n8\nt11:c0[4].F32.x n1\n", API_KIND_GLSL},
	};
	for (const BindingCase &c : cases)
	{
		Parse(c.module.c_str());
		ASSERT_TRUE(module) << c.name;
		// Each case gets a writer of its own, so the packing of one case does not shift the
		// registers of the next.
		GlintorWriter &w = MakeWriter(c.apiKind);
		EXPECT_EQ(BindAll(w, *module), c.expected) << c.name;
		EXPECT_TRUE(w.CanEmit()) << c.name;
		module.reset();
	}
}

/* Numbers the shader controls never pick a class past the last: a
 * location of 24 or more without attribute 64, or an image binding past
 * the image classes. */
TEST_F(BindingTest, ShaderNumbersOutsideTheClassesAreRefused)
{
	// The first two modules carry a location with no attribute 64, the third an image binding of
	// 9. The last has no attributes at all: its address space, 27, is enough to have it refused.
	const std::string modules[] = {
		Attributed("r", "addrspace(10) global <4 x float> undef", "!{!\"63\", !\"24\"}"),
		Attributed("r", "addrspace(10) global <4 x float> undef", "!{!\"63\", !\"300\"}"),
		"%sampledImage_s2d = type { i32 }\n" +
			Attributed("img", "addrspace(25) global %sampledImage_s2d undef", "!{!\"12\", !\"9\"}"),
		"@g = addrspace(27) global i32 undef\n",
	};
	for (const std::string &text : modules)
	{
		Parse(text.c_str());
		GlintorWriter &w = MakeWriter(API_KIND_GLSL);
		EXPECT_EQ(BindAll(w, *module), "none\n") << text;
		EXPECT_FALSE(w.CanEmit()) << text;
		module.reset();
	}
}

/* Private globals take private words, or storage of their own when only
 * addressed, with their initial values; global-memory globals are reached
 * from the program's global data, or for GLSL from their buffer binding. */
TEST_F(BindingTest, PrivateAndGlobalMemoryGlobals)
{
	Parse(R"(
@table = internal global [2 x i32] [i32 3, i32 4], align 4
@bytes = internal global [4 x i8] c"\01\02\03\04", align 4
@counter = addrspace(1) global i32 0, align 4
@other = addrspace(1) global [2 x i32] zeroinitializer, align 4
define void @f(i32 %i) {
  %p = getelementptr [2 x i32], [2 x i32]* @table, i32 0, i32 %i
  %v = load i32, i32* %p, align 4
  %q = getelementptr [4 x i8], [4 x i8]* @bytes, i32 0, i32 %i
  %b = load i8, i8* %q, align 1
  %c = load i32, i32 addrspace(1)* @counter, align 4
  %o = getelementptr [2 x i32], [2 x i32] addrspace(1)* @other, i32 0, i32 1
  store i32 %c, i32 addrspace(1)* %o, align 4
  ret void
}
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL, "f");
	// The offsets are entered before binding, which adds them to the address of the global data: 0
	// for @counter and 8 for @other, seen as the last operands of the two ADD6432 records.
	w.programGlobalOffsets[module->getGlobalVariable("counter")] = 0;
	w.programGlobalOffsets[module->getGlobalVariable("other")] = 8;
	w.BindGlobalVariables(*module);
	// @table holds whole words, so one MOV copies both from the constants. @bytes is packed first:
	// each byte is masked with 0xff, shifted by 0, 8, 16 or 24 and ORed into r1, so 1, 2, 3, 4
	// become the word 0x04030201, which a single MOV then stores. The byte offset 0 is shifted
	// right by 2 to give the word index of that store.
	EXPECT_EQ(PrintRecords(w.CurrentList()),
	          "MOV r0.I32.x <- #0x0.I32\n"
	          "MOV t14:c1[0].I32.xy <- t2:c18[0].I32.xy\n"
	          "MOV r1.U32.x <- #0x0.U32\n"
	          "AND r2.U32.x <- t2:c18[1].U32.x, #0xff.U32\n"
	          "OR r1.U32.x <- r1.U32.x, r2.U32.x\n"
	          "AND r3.U32.x <- t2:c18[1].U32.y, #0xff.U32\n"
	          "SHL r3.U32.x <- r3.U32.x, #0x8.U32\n"
	          "OR r1.U32.x <- r1.U32.x, r3.U32.x\n"
	          "AND r4.U32.x <- t2:c18[1].U32.z, #0xff.U32\n"
	          "SHL r4.U32.x <- r4.U32.x, #0x10.U32\n"
	          "OR r1.U32.x <- r1.U32.x, r4.U32.x\n"
	          "AND r5.U32.x <- t2:c18[1].U32.w, #0xff.U32\n"
	          "SHL r5.U32.x <- r5.U32.x, #0x18.U32\n"
	          "OR r1.U32.x <- r1.U32.x, r5.U32.x\n"
	          "SHR r6.U32.x <- #0x0.I32, #0x2.U32\n"
	          "MOV t14:c2[0].U32.x <- r1.U32.x\n"
	          "ADD6432 r7.I32.x, r7.I32.y <- t2:c2[0].I32.x, t2:c2[0].I32.y, #0x0.I32\n"
	          "ADD6432 r8.I32.x, r8.I32.y <- t2:c2[0].I32.x, t2:c2[0].I32.y, #0x8.I32\n");
	EXPECT_TRUE(w.CanEmit());
}

/* A global-memory global outside the laid-out image, or a GLSL buffer
 * without a binding, has no address: no program. */
TEST_F(BindingTest, GlobalMemoryWithoutAPlaceIsRefused)
{
	for (uint32_t apiKind : {API_KIND_OPENCL, API_KIND_GLSL})
	{
		Parse(R"(
@g = addrspace(1) global i32 0, align 4
define void @f() {
  %v = load i32, i32 addrspace(1)* @g, align 4
  ret void
}
)");
		// No offset is entered for @g and it carries no layout metadata, so the same module lacks
		// a place under either API.
		GlintorWriter &w = MakeWriter(apiKind, "f");
		w.BindGlobalVariables(*module);
		EXPECT_FALSE(w.CanEmit()) << apiKind;
		module.reset();
	}
}

/* Device-enqueue data: each register starts a new group of four words in
 * constant buffer 3; element I of a two-word kind is words 2I and 2I+1. */
TEST_F(BindingTest, DeviceEnqueueDataRegisters)
{
	Parse(R"(
define spir_kernel void @a(i32 %x) {
  ret void
}
define spir_kernel void @b() {
  ret void
}
define spir_kernel void @c(<2 x i32> %y) {
  ret void
}
!opencl.ocl.version = !{!0}
!opencl.enqueued_kernels = !{!1, !2, !3}
!0 = !{i32 2, i32 0}
!1 = !{void (i32)* @a}
!2 = !{void ()* @b}
!3 = !{void (<2 x i32>)* @c}
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	w.SetAPIInfo(api.get());
	std::string text;
	// Element 2 of a two-word kind is words 4 and 5, one register past the start of its group,
	// channels xy. Three kernels need 6 words, rounded up to two registers, so kind 0 starts at
	// c3[0] and kind 1 at c3[2], giving c3[1] and c3[3]. Kind 4 has one word per element, so
	// element 2 is channel z. The kinds are asked for out of order, as a group's start must not
	// depend on earlier requests.
	for (uint32_t kind : {1u, 4u, 0u})
	{
		text += PrintOperand(w.GetPDSDataRegisters(w.GetImmediateRegister(2, UF_REGFORMAT_U32), kind)) + "\n";
	}
	const UniflexRegisterDesc *index = w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	// An index known only at run time cannot be folded into the number. The result names the first
	// element of the group and keeps the index register with a stride of one word.
	const UniflexRegisterDesc *indexed = w.GetPDSDataRegisters(index, 3);
	text += PrintOperand(indexed) + " stride " + std::to_string(indexed->indexStride) + "\n";
	EXPECT_EQ(text, "t2:c3[3].I32.xy\n"
	                "t2:c3[8].I32.z\n"
	                "t2:c3[1].I32.xy\n"
	                "t2:c3[6].I32.x stride 1\n");
	EXPECT_EQ(indexed->indexRegister, index);
}

/* Offset and local-memory registers: channels from the base's, numbers by
 * whole registers, an immediate folded into the offset. */
TEST_F(BindingTest, OffsetAndLocalMemoryRegisters)
{
	Parse(R"(
@lds = internal addrspace(3) global [16 x i32] undef, align 4
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	UniflexRegisterDesc base;
	base.regType = UFREG_TYPE_CONST;
	base.format = UF_REGFORMAT_F32;
	base.regNumber = 5;
	// The base starts at channel z of register 5, that is at channel 2. Offset 3 gives 2 + 3 = 5,
	// which is register 6, channel y, and two components make yz; the untyped format keeps the
	// base's F32.
	base.swizzle = SWIZZLE_ZZZZ;
	std::string text = PrintOperand(w.MakeOffsetRegister(&base, nullptr, 3, UF_REGFORMAT_UNTYPED, 1, 2)) + "\n";
	// The immediate index 2 is multiplied by the stride 4 and folded: 2 + 8 = 10 is two registers
	// and channel 2 further, so register 7 from z, with the four channels wrapping round to zwxy.
	text += PrintOperand(
				w.MakeOffsetRegister(&base, w.GetImmediateRegister(2, UF_REGFORMAT_U32), 0, UF_REGFORMAT_I32, 4, 4)) +
	        "\n";
	llvm::GlobalVariable *local = module->getGlobalVariable("lds", true);
	w.SetMemoryObjectRegister(local, w.NewLocalMemoryRegister(2, 1));
	UniflexRegisterDesc pointer;
	// The value ties the pointer to @lds, through which its local register is found; that register
	// must have been set beforehand.
	pointer.value = local;
	pointer.regType = UFREG_TYPE_IMMEDIATE;
	pointer.regNumber = 12;
	// Byte 12 is a whole word, 12 / 4 = 3, so it folds into channel w and needs no index. Byte 6
	// is not a multiple of 4, so the second register stays at channel x and carries an index
	// register instead. The untyped request comes out as I32.
	const UniflexRegisterDesc *twelve = w.MakeLocalMemoryRegister(&pointer, 0, UF_REGFORMAT_UNTYPED, 1);
	pointer.regNumber = 6;
	const UniflexRegisterDesc *six = w.MakeLocalMemoryRegister(&pointer, 0, UF_REGFORMAT_U32, 1);
	text += PrintOperand(twelve) + (twelve->indexRegister == nullptr ? " no index" : " indexed") + "\n";
	text += PrintOperand(six) + (six->indexRegister != nullptr ? " indexed" : " no index") + "\n";
	EXPECT_EQ(text, "t2:c0[6].F32.yz\n"
	                "t2:c0[7].I32.zwxy\n"
	                "t20:c2[0].I32.w no index\n"
	                "t20:c2[0].U32.x indexed\n");
	EXPECT_TRUE(w.CanEmit());
}

} // namespace
