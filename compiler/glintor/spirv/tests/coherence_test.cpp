/*
 * Passes rewriteCoherentAndVolatileDecorations, propagateBarrierCoherence
 * and expandWideCoherentLoadsAndStores on shaders made at test time.
 */
#include "reader_fixture.h"
#include "spirv/bil_matcher.h"
#include "spirv/bil_memory_access.h"
#include "spirv/passes/bil_coherence.h"
#include "spirv/passes/bil_wide_coherent.h"

namespace
{

// A test reads a shader into m, runs a pass and then collects the accesses again with Of and
// Scoped. Collecting afterwards matters because a pass may replace an access and erase the old
// instruction, which leaves pointers gathered earlier dangling.
class CoherenceTest : public SpirvReaderTest
{
  protected:
	// Goes through functions, blocks and instructions in module order, so an index into the list
	// follows the order of the shader's text within a block.
	std::vector<BILInstruction *> Of(uint32_t opcode) const
	{
		std::vector<BILInstruction *> list;
		for (BILFunction *function : m.functions)
		{
			for (BILBlock *block : function->blocks)
			{
				for (BILInstruction *i = block->firstInstruction; i != nullptr; i = i->next)
				{
					if (i->opcode == opcode)
					{
						list.push_back(i);
					}
				}
			}
		}
		return list;
	}
	static uint64_t Semantics(const BILInstruction *atomic)
	{
		// Operand 2 of an atomic, after pointer and scope, is its memory semantics. The cast is
		// unchecked and needs that operand to be an integer constant.
		return static_cast<const BILIntConstant *>(atomic->OperandNode(2))->bits;
	}
	/* The accesses of the storage class, whether each has the scope. */
	std::vector<bool> Scoped(uint32_t opcode, uint32_t storageClass) const
	{
		std::vector<bool> scoped;
		for (BILInstruction *access : Of(opcode))
		{
			const BILType *pointer = access->OperandNode(0)->GetType();
			if (static_cast<const BILPointerType *>(pointer)->storageClass != storageClass)
			{
				continue;
			}
			BILMemoryAccess record(access);
			// A load makes memory visible and a store makes it available, so the scope sits on the
			// source of one and the target of the other. Pass no other opcode than these two.
			scoped.push_back(opcode == BILOpLoad ? record.source.visibleScope != nullptr
			                                     : record.target.availableScope != nullptr);
		}
		return scoped;
	}
};

TEST_F(CoherenceTest, CoherentBuffersAndImagesGainDeviceScopeOperands)
{
	ReadGlsl("comp", R"(#version 450
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) coherent buffer C { uint a; uint b; uint c; } co;
layout(set = 0, binding = 1) volatile buffer V { uint v; } vo;
layout(set = 0, binding = 2, r32ui) coherent uniform uimage2D ci;
layout(set = 0, binding = 3, r32ui) volatile uniform uimage2D vi;
uint through(uint x) { return x + co.c; }
void main() {
  co.a = co.b + vo.v;
  vo.v = 3u;
  atomicAdd(co.c, 1u);
  uvec4 t = imageLoad(ci, ivec2(1)) + imageLoad(vi, ivec2(2));
  imageStore(ci, ivec2(0), t);
  co.b = through(t.x);
})");
	EXPECT_TRUE(rewriteCoherentAndVolatileDecorations(&m));
	EXPECT_EQ(Scoped(BILOpLoad, BILStorageStorageBuffer).size(), 3u);
	int visible = 0;
	for (BILInstruction *load : Of(BILOpLoad))
	{
		BILMemoryAccess record(load);
		// Loads of local variables and image objects are counted here as well, so a total of 3
		// also proves that none of those gained a scope.
		visible += record.source.visibleScope != nullptr;
		if (record.source.visibleScope != nullptr)
		{
			EXPECT_EQ(static_cast<BILIntConstant *>(record.source.visibleScope)->bits, 0u);
		}
	}
	/* GLSL's volatile is coherent as well. */
	EXPECT_EQ(visible, 3) << "co.b and vo.v in main, co.c in the helper";
	int available = 0;
	for (BILInstruction *store : Of(BILOpStore))
	{
		available += BILMemoryAccess(store).target.availableScope != nullptr;
	}
	EXPECT_EQ(available, 3) << "co.a, vo.v and co.b";
	std::vector<BILInstruction *> adds = Of(BILOpAtomicIAdd);
	ASSERT_EQ(adds.size(), 1u);
	// 0x2000 is MakeAvailable and 0x4000 is MakeVisible; an atomic both reads and writes, so the
	// two bits must be set together.
	EXPECT_EQ(Semantics(adds[0]) & 0x6000, 0x6000u);
	std::vector<BILInstruction *> reads = Of(BILOpImageRead);
	// Relies on program order: the read of ci comes first and that of vi second.
	ASSERT_EQ(reads.size(), 2u);
	BILImageOperands coherentRead(reads[0]);
	EXPECT_NE(coherentRead.makeTexelVisible, nullptr);
	EXPECT_EQ(coherentRead.nonPrivateTexel, 1);
	// Coherent alone must not turn the read volatile, while the volatile image below has to get
	// both marks.
	EXPECT_EQ(coherentRead.volatileTexel, 0);
	BILImageOperands volatileRead(reads[1]);
	EXPECT_NE(volatileRead.makeTexelVisible, nullptr);
	EXPECT_EQ(volatileRead.volatileTexel, 1);
	std::vector<BILInstruction *> writes = Of(BILOpImageWrite);
	ASSERT_EQ(writes.size(), 1u);
	EXPECT_NE(BILImageOperands(writes[0]).makeTexelAvailable, nullptr);
}

TEST_F(CoherenceTest, VolatileAloneMarksImageReadsAndLeavesBufferAccesses)
{
	// Written as assembly because volatile in GLSL brings Coherent with it, and this test needs
	// the Volatile decoration on its own.
	ASSERT_TRUE(Read(Assembly(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %B Block
OpMemberDecorate %B 0 Offset 0
OpMemberDecorate %B 0 Volatile
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
OpDecorate %img DescriptorSet 0
OpDecorate %img Binding 1
OpDecorate %img Volatile
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%v2i = OpTypeVector %int 2
%v4u = OpTypeVector %uint 4
%B = OpTypeStruct %uint
%pB = OpTypePointer StorageBuffer %B
%pu = OpTypePointer StorageBuffer %uint
%image = OpTypeImage %uint 2D 0 0 0 2 R32ui
%pimage = OpTypePointer UniformConstant %image
%buf = OpVariable %pB StorageBuffer
%img = OpVariable %pimage UniformConstant
%i0 = OpConstant %int 0
%c0 = OpConstantComposite %v2i %i0 %i0
%main = OpFunction %void None %fn
%entry = OpLabel
%p = OpAccessChain %pu %buf %i0
%x = OpLoad %uint %p Volatile
%im = OpLoad %image %img
%t = OpImageRead %v4u %im %c0
%y = OpCompositeExtract %uint %t 0
%z = OpIAdd %uint %x %y
OpStore %p %z
OpReturn
OpFunctionEnd
)")));
	EXPECT_TRUE(rewriteCoherentAndVolatileDecorations(&m));
	std::vector<BILInstruction *> reads = Of(BILOpImageRead);
	ASSERT_EQ(reads.size(), 1u);
	BILImageOperands read(reads[0]);
	EXPECT_EQ(read.volatileTexel, 1);
	EXPECT_EQ(read.makeTexelVisible, nullptr);
	EXPECT_EQ(read.nonPrivateTexel, 0);
	// The result true above comes from the image read. The buffer load and store must stay without
	// a scope, although the block member is decorated Volatile.
	EXPECT_EQ(Scoped(BILOpLoad, BILStorageStorageBuffer), std::vector<bool>{false});
	// The buffer load is the first load in the entry block, ahead of the image object's, and its
	// Volatile operand was already in the text.
	EXPECT_EQ(BILMemoryAccess(Of(BILOpLoad)[0]).source.isVolatile, 1) << "its own operands stay";
	EXPECT_EQ(Scoped(BILOpStore, BILStorageStorageBuffer), std::vector<bool>{false});
}

/* A malformed read that takes the coherent image twice is reached through
 * both operands: it is replaced, and erased, once. */
TEST_F(CoherenceTest, AnAccessReachedTwiceIsReplacedOnce)
{
	ASSERT_TRUE(Read(Assembly(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %img DescriptorSet 0
OpDecorate %img Binding 1
OpDecorate %img Coherent
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%v4u = OpTypeVector %uint 4
%image = OpTypeImage %uint 2D 0 0 0 2 R32ui
%pimage = OpTypePointer UniformConstant %image
%img = OpVariable %pimage UniformConstant
%main = OpFunction %void None %fn
%entry = OpLabel
%im = OpLoad %image %img
%t = OpImageRead %v4u %im %im
OpReturn
OpFunctionEnd
)",
	                          false)));
	EXPECT_TRUE(rewriteCoherentAndVolatileDecorations(&m));
	std::vector<BILInstruction *> reads = Of(BILOpImageRead);
	ASSERT_EQ(reads.size(), 1u);
	EXPECT_NE(BILImageOperands(reads[0]).makeTexelVisible, nullptr);
}

TEST_F(CoherenceTest, BarriersThatMakeMemoryAvailableAndVisibleReachTheirStorageClasses)
{
	ReadGlsl("comp", R"(#version 450
#pragma use_vulkan_memory_model
#extension GL_KHR_memory_scope_semantics : require
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) buffer B { uint v[]; };
shared uint s[8];
void main() {
  s[gl_LocalInvocationIndex] = v[gl_LocalInvocationIndex];
  controlBarrier(gl_ScopeWorkgroup, gl_ScopeWorkgroup, gl_StorageSemanticsShared,
                 gl_SemanticsAcquireRelease | gl_SemanticsMakeAvailable | gl_SemanticsMakeVisible);
  v[gl_LocalInvocationIndex] = s[7u - gl_LocalInvocationIndex];
})");
	// The barrier names shared memory alone, so the store to s before it and the load of s after
	// it gain scopes, while the accesses to v in the storage buffer are left as they were.
	EXPECT_TRUE(propagateBarrierCoherence(&m));
	EXPECT_EQ(Scoped(BILOpStore, BILStorageWorkgroup), std::vector<bool>{true});
	EXPECT_EQ(Scoped(BILOpLoad, BILStorageWorkgroup), std::vector<bool>{true});
	EXPECT_EQ(Scoped(BILOpStore, BILStorageStorageBuffer), std::vector<bool>{false}) << "not covered";
}

TEST_F(CoherenceTest, WideCoherentAccessesAreSplitIntoWordsCarryingTheirScopes)
{
	ReadGlsl("comp", R"(#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
layout(local_size_x = 1) in;
struct P { float a; vec2 b; };
layout(set = 0, binding = 0) coherent buffer C { vec4 v; double d; uint64_t u; P p; float f; } c;
void main() { c.v = c.v * 2.0; c.d = c.d + 1.0; c.u = c.u + 1ul; P q = c.p; q.a += c.f; c.p = q; c.f = 1.0; })");
	// Has to run first: it turns the Coherent decorations into scope operands on the accesses,
	// which the split then recognises and copies to the words.
	ASSERT_TRUE(rewriteCoherentAndVolatileDecorations(&m));
	EXPECT_TRUE(expandWideCoherentLoadsAndStores(&m));
	// errors[0] is evaluated only when the expectation fails, that is when the list is not empty.
	EXPECT_TRUE(m.errors.empty()) << m.errors[0];
	int loads = 0, stores = 0;
	for (uint32_t opcode : {BILOpLoad, BILOpStore})
	{
		for (BILInstruction *access : Of(opcode))
		{
			const BILType *pointer = access->OperandNode(0)->GetType();
			// The local copy q of the struct is kept out of the count, since its accesses are not
			// coherent and may stay whole.
			if (static_cast<const BILPointerType *>(pointer)->storageClass != BILStorageStorageBuffer)
			{
				continue;
			}
			EXPECT_LE(pointer->SubType(0)->ByteSize(), 4u) << "opcode " << opcode;
			BILMemoryAccess record(access);
			EXPECT_NE(opcode == BILOpLoad ? record.source.visibleScope : record.target.availableScope, nullptr);
			(opcode == BILOpLoad ? loads : stores)++;
		}
	}
	/* vec4: 4, double: 2 words, uint64: 2 words, P: 3, f: 1. */
	EXPECT_EQ(loads, 12);
	// 4 + 2 + 2 + 3 + 1 = 12 for loads and stores alike, because main reads and writes each of the
	// five members once. P counts 3 as its vec2 is split too.
	EXPECT_EQ(stores, 12);
	int doubles = 0;
	for (BILInstruction *cast : Of(BILOpBitcast))
	{
		// Only casts that yield a double count, which happens on the load side; the store goes the
		// other way, from the double to its bits, and is not counted.
		doubles += cast->resultType == Float(64);
	}
	EXPECT_EQ(doubles, 1) << "the double's words are put together as an integer, then cast";
	// The pieces still carry their scopes, but at four bytes or less there is nothing left to
	// split.
	EXPECT_FALSE(expandWideCoherentLoadsAndStores(&m));
}

/* Whole coherent loads are split element by element; elements past the
 * module's bound are refused instead of growing the module without end. */
TEST_F(CoherenceTest, CoherentLoadsOfTooManyElementsAreRefused)
{
	// NonPrivatePointer on the whole-array load is what makes the split apply. The store to the
	// Private copy has no such operand and does not count; otherwise 16384 loaded elements would
	// already exceed the bound.
	const char *const text = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%n = OpConstant %uint LENGTH
%arr = OpTypeArray %uint %n
%pw = OpTypePointer Workgroup %arr
%pp = OpTypePointer Private %arr
%shared = OpVariable %pw Workgroup
%copy = OpVariable %pp Private
%main = OpFunction %void None %fn
%l = OpLabel
%v = OpLoad %arr %shared NonPrivatePointer
OpStore %copy %v
OpReturn
OpFunctionEnd
)";
	const struct
	{
		const char *length;
		bool refused;
	} rows[] = {{"16384", false}, {"16385", true}};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.length);
		std::string module = text;
		// 6 is the length of the word LENGTH, which must occur in the text, as replace throws when
		// find returns npos.
		module.replace(module.find("LENGTH"), 6, row.length);
		std::vector<uint32_t> words = Assembly(module, false);
		BILModule read;
		read.client = &client;
		ASSERT_TRUE(BILReadStream(&read, words.data(), static_cast<uint32_t>(words.size())));
		EXPECT_EQ(expandWideCoherentLoadsAndStores(&read), !row.refused);
		// An ASSERT, since errors[0] is read next and needs at least one entry.
		ASSERT_EQ(read.errors.size(), row.refused ? 1u : 0u);
		if (row.refused)
		{
			EXPECT_EQ(read.errors[0],
			          "expandWideCoherentLoadsAndStores(): the coherent accesses split into more than 16384 elements");
		}
	}
}

TEST_F(CoherenceTest, BarriersWithoutAvailabilityChangeNothing)
{
	ReadGlsl("comp", "#version 450\nlayout(local_size_x = 8) in;\nshared uint s[8];\n"
	                 "void main() { s[gl_LocalInvocationIndex] = 1u; barrier(); s[0] = s[1]; }\n");
	// A plain barrier() orders the accesses without the make-available and make-visible bits, so
	// the pass has nothing to hand on to the shared variable.
	EXPECT_FALSE(propagateBarrierCoherence(&m));
}

} // namespace
