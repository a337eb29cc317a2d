/*
 * Built-in inputs, fragment control and subgroup operations, translated
 * from GLSL with the passes that add their sources. The ballot arithmetic
 * and the subgroup masks run on the host, with stand-ins for the lane
 * number, the buffer's address and the hardware-wide ballot, over tables
 * of lanes and subgroup sizes.
 */
#include <cmath>
#include <cstring>

#include <llvm/ExecutionEngine/Orc/Core.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>

#include "spirv/passes/bil_buffer_blocks.h"
#include "spirv/passes/bil_extra_hw_symbols.h"
#include "spirv/passes/bil_rename_passes.h"
#include "translator_fixture.h"

namespace
{

/* What the host stand-ins answer and record. */
uint32_t s_lane = 0;
// The only storage buffer the compiled shaders see, addressed in 32-bit words. The tests index it
// by the std430 layout of the shader's block.
uint32_t s_buffer[64];
// One bit for each of 128 hardware lanes, with lane 0 in the lowest bit.
unsigned __int128 s_hardwareBallot = 0;
uint32_t s_voteCalls = 0;

// Answers with the lane number in the hardware group, not in the subgroup; the translated code has
// to derive the latter.
uint32_t HostLane()
{
	return s_lane;
}
// Ignores its arguments, so every buffer lookup lands in s_buffer. That suits shaders that declare
// a single block.
uint32_t *HostBuffer(uint32_t, uint32_t, uint32_t)
{
	return s_buffer;
}
unsigned __int128 HostBallot(uint8_t)
{
	return s_hardwareBallot;
}
// The size in bytes that the array length test works from.
uint32_t HostRange(uint32_t, uint32_t, uint32_t)
{
	return 96;
}
// Returns the lane's own vote, as if the other lanes had voted alike, and counts the call so that
// a test can tell in how many turns of the loop the built-in ran.
uint8_t HostVote(uint8_t value)
{
	s_voteCalls++;
	return value;
}

// Runs translated shaders on the host in a fixed order: Translate fills out, CompileWithStandIns
// turns it into host code and binds the hardware calls, and RunMain or a direct Lookup executes
// it. Checks on the IR, such as CallsTo, are made between the first two steps.
class SubgroupsTest : public SpirvTranslateTest
{
  protected:
	BILBindingEntry bindings[1] = {};
	BILPipelineSet sets[1] = {};
	BILPipelineLayout layout{};

	void SetUp() override
	{
		// The base goes first; what follows adds to the state it has set up.
		SpirvTranslateTest::SetUp();
		bindings[0].descriptorType = 7;
		bindings[0].count = 1;
		sets[0].layout = {1, bindings, nullptr};
		layout.setCount = 1;
		layout.sets = sets;
		// args keeps a pointer, as do the layout and the set, so all three are members that live
		// as long as the fixture and not locals of this method.
		args.pipelineLayout = &layout;
		// The passes that give built-ins and buffers their sources. A test that needs another pass
		// replaces this hook before it calls Translate.
		prepare = [](BILModule *module)
		{
			addExtraHWSymbols(module);
			moveBufferBlocksToMemory(module);
		};
	}

	llvm::Function *Defined(const std::string &text) const
	{
		for (llvm::Function &function : *out)
		{
			if (!function.isDeclaration() && function.getName().contains(text))
			{
				return &function;
			}
		}
		return nullptr;
	}
	// Finds direct calls by a substring of the callee's name, in module order. A short text can
	// match more than one built-in, so tests choose texts that tell them apart: subgroupReduceAdd,
	// for example, does not occur in subgroupClusteredReduceAdd.
	std::vector<llvm::CallInst *> CallsTo(const std::string &text) const
	{
		std::vector<llvm::CallInst *> calls;
		for (llvm::Function &function : *out)
		{
			for (llvm::Instruction &instruction : llvm::instructions(function))
			{
				auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
				// An indirect call has no called function and would be a null dereference in the
				// name check.
				if (call != nullptr && call->getCalledFunction() != nullptr &&
				    call->getCalledFunction()->getName().contains(text))
				{
					calls.push_back(call);
				}
			}
		}
		return calls;
	}

	/* Compiles the module for the host with the stand-ins bound to the
	 * declared functions whose names hold the texts. */
	bool CompileWithStandIns(const std::vector<std::pair<std::string, void *>> &standIns)
	{
		// The full names are copied before CompileForHost, so that binding needs nothing from the
		// module afterwards.
		std::vector<std::pair<std::string, void *>> bound;
		for (llvm::Function &function : *out)
		{
			for (const auto &standIn : standIns)
			{
				// Only declarations are bound; a function with a body keeps it even when its name
				// matches.
				if (function.isDeclaration() && function.getName().contains(standIn.first))
				{
					bound.emplace_back(function.getName().str(), standIn.second);
				}
			}
		}
		if (!CompileForHost())
		{
			return false;
		}
		llvm::orc::SymbolMap symbols;
		for (const auto &entry : bound)
		{
			symbols[jit->mangleAndIntern(entry.first)] =
				llvm::JITEvaluatedSymbol(llvm::pointerToJITTargetAddress(entry.second), llvm::JITSymbolFlags::Exported);
		}
		// The addresses must be defined before the first Lookup, since that is when the JIT
		// resolves the calls in the shader.
		llvm::cantFail(jit->getMainJITDylib().define(llvm::orc::absoluteSymbols(symbols)));
		return true;
	}
	void RunMain(uint32_t lane)
	{
		// The fill pattern makes words the shader never wrote stand out. It also wipes inputs, so
		// tests whose shader reads the buffer set it up themselves and call main directly.
		std::fill(std::begin(s_buffer), std::end(s_buffer), 0xAAAAAAAAu);
		s_lane = lane;
		// If the lookup fails nothing runs, and the fill pattern left in the buffer makes the
		// caller's checks fail.
		if (auto *main = Lookup<void()>("_Z4main"))
		{
			main();
		}
	}
};

// Five uvec4 masks take words 0 to 19 of the buffer, so the id is word 20 and the size word 21.
const char *s_masks = "#version 450\n#extension GL_KHR_shader_subgroup_ballot : enable\n"
					  "layout(local_size_x = 1) in;\n"
					  "layout(std430, set = 0, binding = 0) buffer Out { uvec4 m[5]; uint id; uint size; } o;\n"
					  "void main() { o.m[0] = gl_SubgroupEqMask; o.m[1] = gl_SubgroupGeMask;"
					  " o.m[2] = gl_SubgroupGtMask; o.m[3] = gl_SubgroupLeMask; o.m[4] = gl_SubgroupLtMask;"
					  " o.id = gl_SubgroupInvocationID; o.size = gl_SubgroupSize; }\n";

} // namespace

TEST_F(SubgroupsTest, SubgroupMasksAndIdsRunOnTheHost)
{
	for (uint32_t size : {1u, 4u, 32u, 64u, 128u})
	{
		SCOPED_TRACE("subgroup size " + std::to_string(size));
		args.subgroupSize = size;
		ASSERT_TRUE(Translate(Glsl("comp", s_masks))) << error;
		ASSERT_TRUE(CompileWithStandIns({{"GetInstanceNum", reinterpret_cast<void *>(&HostLane)},
		                                 {"GetSSBOBaseAddress", reinterpret_cast<void *>(&HostBuffer)}}));
		// Masks are filled to a width of 32, 64 or 128 bits, not to the exact subgroup size. With
		// size 4, lane 5 has id 1, and its greater-than mask is 0xFFFFFFFC, including bits above
		// lane 3.
		unsigned width = size <= 32 ? 32 : size <= 64 ? 64 : 128;
		uint32_t words = (size + 31) / 32;
		for (uint32_t lane : {0u, 5u, 33u, 127u})
		{
			SCOPED_TRACE("lane " + std::to_string(lane));
			RunMain(lane);
			// The three cases agree with lane modulo size, as the lanes stay below 128: lane 33 is
			// 1 in a subgroup of 32, 33 in one of 64 or 128, and 0 in a subgroup of one.
			uint32_t id = size == 1 ? 0 : 128 / size < 2 ? lane : lane % size;
			EXPECT_EQ(s_buffer[20], id);
			EXPECT_EQ(s_buffer[21], size);
			// Width 128 is a case of its own because shifting a 128-bit value by 128 is undefined.
			unsigned __int128 all =
				width == 128 ? ~static_cast<unsigned __int128>(0) : (static_cast<unsigned __int128>(1) << width) - 1;
			unsigned __int128 bit = static_cast<unsigned __int128>(1) << id;
			unsigned __int128 lower = bit - 1;
			// The mask with all keeps the complement from setting bits beyond the width. For id
			// 127 nothing is left, which gives an empty greater-than mask.
			unsigned __int128 higher = ~(lower | bit) & all;
			// In the order the shader stores them: equal, greater or equal, greater, less or
			// equal, less.
			const unsigned __int128 expected[5] = {bit, bit | higher, higher, lower | bit, lower};
			for (int mask = 0; mask < 5; mask++)
			{
				for (uint32_t word = 0; word < 4; word++)
				{
					// Words past the subgroup's own must be written as zero, not left with the
					// fill pattern. A size of 64 uses words 0 and 1, so 2 and 3 are zero.
					uint32_t want = word < words ? static_cast<uint32_t>(expected[mask] >> (32 * word)) : 0;
					EXPECT_EQ(s_buffer[4 * mask + word], want) << "mask " << mask << " word " << word;
				}
			}
		}
	}
}

/* The hardware-wide ballot is shifted down to the subgroup's lanes: with
 * subgroups of 32, hardware lanes 32 and 35 are lanes 0 and 3 of the second
 * subgroup. */
TEST_F(SubgroupsTest, BallotArithmeticRunsOnTheHost)
{
	// The ballot is words 0 to 3 and the scalars follow from word 4. The MSB query gets a ballot
	// with bit 31 forced on, to show which bits count: a subgroup of 4 ignores it and answers 3,
	// subgroups of 32 and 64 answer 31, and with 128 the higher bit 100 wins.
	const char *text = "#version 450\n#extension GL_KHR_shader_subgroup_ballot : enable\n"
					   "layout(local_size_x = 1) in;\n"
					   "layout(std430, set = 0, binding = 0) buffer Out { uvec4 b; uint count; uint inclusive;"
					   " uint exclusive; uint lsb; uint msb; uint inverse; uint extract; } o;\n"
					   "void main() { uvec4 b = subgroupBallot(true); o.b = b;"
					   " o.count = subgroupBallotBitCount(b); o.inclusive = subgroupBallotInclusiveBitCount(b);"
					   " o.exclusive = subgroupBallotExclusiveBitCount(b); o.lsb = subgroupBallotFindLSB(b);"
					   " o.msb = subgroupBallotFindMSB(uvec4(b.x | 0x80000000u, b.yzw));"
					   " o.inverse = subgroupInverseBallot(b) ? 1u : 0u;"
					   " o.extract = subgroupBallotBitExtract(b, 3u) ? 1u : 0u; }\n";
	// In the first row lane 35 is lane 3 of the subgroup that starts at 32. Shifting the ballot
	// down by 32 drops 0xFF and leaves 9, bits 0 and 3: count 2, inclusive 2, exclusive 1 as bit 3
	// is the lane's own, and lowest bit 0. Lane 33 in the next row is lane 1, whose bit is clear,
	// so both scans give 1 and the inverse ballot is 0.
	const struct
	{
		uint32_t size;
		uint32_t lane;
		// What the hardware answers for all 128 lanes, before the shift. Bits of other subgroups
		// are set in some rows to prove they are dropped.
		unsigned __int128 hardware;
		uint32_t ballot[4];
		uint32_t count, inclusive, exclusive, lsb, msb, inverse, extract;
	} rows[] = {
		{32, 35, (static_cast<unsigned __int128>(9) << 32) | 0xFF, {9, 0, 0, 0}, 2, 2, 1, 0, 31, 1, 1},
		{32, 33, (static_cast<unsigned __int128>(9) << 32), {9, 0, 0, 0}, 2, 1, 1, 0, 31, 0, 1},
		{64, 70, static_cast<unsigned __int128>(0x40) << 64 | 1, {0x40, 0, 0, 0}, 1, 1, 0, 6, 31, 1, 0},
		{128, 100, static_cast<unsigned __int128>(1) << 100, {0, 0, 0, 16}, 1, 1, 0, 100, 100, 1, 0},
		{4, 6, 0xF0, {0xF, 0, 0, 0}, 4, 3, 2, 0, 3, 1, 1},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE("subgroup size " + std::to_string(row.size) + " lane " + std::to_string(row.lane));
		args.subgroupSize = row.size;
		ASSERT_TRUE(Translate(Glsl("comp", text))) << error;
		ASSERT_TRUE(CompileWithStandIns({{"GetInstanceNum", reinterpret_cast<void *>(&HostLane)},
		                                 {"GetSSBOBaseAddress", reinterpret_cast<void *>(&HostBuffer)},
		                                 {"subgroupBallot", reinterpret_cast<void *>(&HostBallot)}}));
		// HostBallot reads this while the shader runs, so it has to be set before RunMain, which
		// sets only the lane and the buffer.
		s_hardwareBallot = row.hardware;
		RunMain(row.lane);
		EXPECT_EQ(std::vector<uint32_t>(s_buffer, s_buffer + 4), std::vector<uint32_t>(row.ballot, row.ballot + 4));
		EXPECT_EQ(s_buffer[4], row.count);
		EXPECT_EQ(s_buffer[5], row.inclusive);
		EXPECT_EQ(s_buffer[6], row.exclusive);
		EXPECT_EQ(s_buffer[7], row.lsb);
		EXPECT_EQ(s_buffer[8], row.msb);
		EXPECT_EQ(s_buffer[9], row.inverse);
		EXPECT_EQ(s_buffer[10], row.extract);
	}
}

/* Votes run once per subgroup of the hardware group: each lane calls the
 * built-in in its own subgroup's turn only. */
TEST_F(SubgroupsTest, VotesLoopOverTheSubgroupsOfAHardwareGroup)
{
	const char *text = "#version 450\n#extension GL_KHR_shader_subgroup_vote : enable\n"
					   "layout(local_size_x = 1) in;\n"
					   "layout(std430, set = 0, binding = 0) buffer Out { uint all; } o;\n"
					   "void main() { o.all = subgroupAll(o.all == 5u) ? 1u : 0u; }\n";
	// 32 splits the 128 hardware lanes into four subgroups and needs the loop; 128 is the whole
	// group and needs none.
	for (uint32_t size : {32u, 128u})
	{
		SCOPED_TRACE("subgroup size " + std::to_string(size));
		args.subgroupSize = size;
		ASSERT_TRUE(Translate(Glsl("comp", text))) << error;
		std::vector<llvm::CallInst *> votes = CallsTo("subgroupAll");
		ASSERT_EQ(votes.size(), 1u);
		llvm::BasicBlock *body = votes[0]->getParent();
		// The loop body is entered from one block and holds just the vote and its branch. Without
		// a loop the call sits among the other instructions of its block.
		bool looped = body->getSinglePredecessor() != nullptr && body->size() == 2;
		EXPECT_EQ(looped, size == 32);
		if (size == 32)
		{
			// The body branches on to the latch block, whose conditional branch compares the next
			// turn with the number of subgroups, 128 / 32 = 4.
			llvm::BranchInst *latch = llvm::cast<llvm::BranchInst>(body->getTerminator());
			auto *compare = llvm::cast<llvm::ICmpInst>(
				llvm::cast<llvm::BranchInst>(latch->getSuccessor(0)->getTerminator())->getCondition());
			EXPECT_EQ(compare->getPredicate(), llvm::ICmpInst::ICMP_ULT);
			EXPECT_EQ(llvm::cast<llvm::ConstantInt>(compare->getOperand(1))->getZExtValue(), 4u);
		}
		ASSERT_TRUE(CompileWithStandIns({{"GetInstanceNum", reinterpret_cast<void *>(&HostLane)},
		                                 {"GetSSBOBaseAddress", reinterpret_cast<void *>(&HostBuffer)},
		                                 {"subgroupAll", reinterpret_cast<void *>(&HostVote)}}));
		// With subgroups of 32 these lanes vote in turns 0, 1 and 3, which covers the first, a
		// middle and the last turn.
		for (uint32_t lane : {0u, 45u, 127u})
		{
			s_voteCalls = 0;
			// The shader votes on the buffer holding 5, so RunMain with its fill pattern would
			// turn the vote false.
			std::fill(std::begin(s_buffer), std::end(s_buffer), 5u);
			s_lane = lane;
			Lookup<void()>("_Z4main")();
			// A vote made in every turn would count 4 with subgroups of 32.
			EXPECT_EQ(s_voteCalls, 1u) << lane;
			// For lane 0 the result comes from the first turn and has to survive the three that
			// follow.
			EXPECT_EQ(s_buffer[0], 1u) << lane;
		}
	}
}

TEST_F(SubgroupsTest, ArithmeticAndShufflesPassTheClusterOfTheSubgroup)
{
	const char *text = "#version 450\n#extension GL_KHR_shader_subgroup_arithmetic : enable\n"
					   "#extension GL_KHR_shader_subgroup_shuffle : enable\n"
					   "#extension GL_KHR_shader_subgroup_clustered : enable\n"
					   "#extension GL_KHR_shader_subgroup_quad : enable\n"
					   "#extension GL_KHR_shader_subgroup_ballot : enable\n"
					   "layout(local_size_x = 1) in;\n"
					   "layout(std430, set = 0, binding = 0) buffer Out { int v; float f; uint r[8]; } o;\n"
					   "void main() { o.r[0] = uint(subgroupAdd(o.v)); o.r[1] = uint(subgroupExclusiveMin(o.f));"
					   " o.r[2] = uint(subgroupClusteredMax(o.v, 4u)); o.r[3] = uint(subgroupShuffleXor(o.v, 1u));"
					   " o.r[4] = uint(subgroupQuadSwapDiagonal(o.v)); o.r[5] = uint(subgroupBroadcast(o.v, 3u)); }\n";
	const struct
	{
		uint32_t size;
		std::vector<std::string> names;
		// The cluster size expected as the second argument, or -1 where the plain built-in takes
		// no such argument.
		int64_t cluster;
	} rows[] = {
		{128, {"subgroupReduceAdd", "subgroupExclusiveMin", "subgroupClusteredReduceMax"}, -1},
		{32, {"subgroupClusteredReduceAdd", "subgroupClusteredExclusiveMin", "subgroupClusteredReduceMax"}, 32},
	};
	// A subgroup of 128 is the whole hardware group and uses the plain built-ins. One of 32 is a
	// cluster of it, so the same GLSL has to call the clustered forms with 32.
	for (const auto &row : rows)
	{
		SCOPED_TRACE("subgroup size " + std::to_string(row.size));
		args.subgroupSize = row.size;
		ASSERT_TRUE(Translate(Glsl("comp", text))) << error;
		for (const std::string &name : row.names)
		{
			std::vector<llvm::CallInst *> calls = CallsTo("::ZUL::" + name);
			ASSERT_EQ(calls.size(), 1u) << name;
			// Convergent keeps LLVM from moving the call under other control flow, which would
			// change the set of lanes that take part.
			EXPECT_TRUE(calls[0]->isConvergent()) << name;
			// The shader asked for clusters of 4 itself, and that number must not be replaced by
			// the subgroup size.
			if (name == "subgroupClusteredReduceMax")
			{
				EXPECT_EQ(llvm::cast<llvm::ConstantInt>(calls[0]->getArgOperand(1))->getZExtValue(), 4u);
			}
			else if (row.cluster >= 0)
			{
				ASSERT_EQ(calls[0]->arg_size(), 2u) << name;
				EXPECT_EQ(llvm::cast<llvm::ConstantInt>(calls[0]->getArgOperand(1))->getZExtValue(),
				          static_cast<uint64_t>(row.cluster));
			}
			else
			{
				EXPECT_EQ(calls[0]->arg_size(), 1u) << name;
			}
		}
		// Exactly one of the two forms is called, so the plain and the clustered reduction are not
		// both emitted.
		EXPECT_EQ(CallsTo("subgroupReduceAdd").size() + CallsTo("subgroupClusteredReduceAdd").size(), 1u);
		std::vector<llvm::CallInst *> xors = CallsTo("::ZUL::subgroupShuffleXor");
		ASSERT_EQ(xors.size(), 1u);
		// Unlike the reductions, the xor shuffle carries the subgroup size in both rows, 128
		// included.
		EXPECT_EQ(llvm::cast<llvm::ConstantInt>(xors[0]->getArgOperand(2))->getZExtValue(), row.size);
		/* The diagonal quad swap reads the lane xor 3, whatever the size. */
		std::vector<llvm::CallInst *> shuffles = CallsTo("::ZUL::subgroupShufflei");
		ASSERT_EQ(shuffles.size(), 1u);
		// Lane xor 3 swaps lanes 0 and 3 and lanes 1 and 2 of a quad. The trailing i in the text
		// searched for keeps subgroupShuffleXor out of the matches.
		auto *target = llvm::cast<llvm::BinaryOperator>(shuffles[0]->getArgOperand(1));
		EXPECT_EQ(target->getOpcode(), llvm::Instruction::Xor);
		EXPECT_EQ(llvm::cast<llvm::ConstantInt>(target->getOperand(1))->getZExtValue(), 3u);
		std::vector<llvm::CallInst *> broadcasts = CallsTo("::ZUL::subgroupBroadcastClustered");
		ASSERT_EQ(broadcasts.size(), 1u);
		EXPECT_EQ(llvm::cast<llvm::ConstantInt>(broadcasts[0]->getArgOperand(2))->getZExtValue(), row.size);
	}
}

/* A subgroup of one lane folds every operation to its operand or to the
 * identity of its scan; the quad swap has no such shortcut. */
TEST_F(SubgroupsTest, SubgroupsOfOneLaneFoldToConstantsOnTheHost)
{
	// In the buffer v is word 0, r starts at word 1 and f is word 13. The shader leaves r[11],
	// word 12, unwritten.
	const char *text =
		"#version 450\n#extension GL_KHR_shader_subgroup_arithmetic : enable\n"
		"#extension GL_KHR_shader_subgroup_ballot : enable\n"
		"#extension GL_KHR_shader_subgroup_vote : enable\n"
		"layout(local_size_x = 1) in;\n"
		"layout(std430, set = 0, binding = 0) buffer Out { int v; uint r[12]; float f; } o;\n"
		"void main() { int x = o.v; o.r[0] = uint(subgroupAdd(x)); o.r[1] = uint(subgroupExclusiveAdd(x));"
		" o.r[2] = uint(subgroupExclusiveMul(x)); o.r[3] = uint(subgroupExclusiveMin(x));"
		" o.r[4] = subgroupExclusiveAnd(uint(x)); o.r[5] = subgroupElect() ? 1u : 0u;"
		" o.r[6] = subgroupAllEqual(x) ? 1u : 0u; o.r[7] = uint(subgroupBroadcastFirst(x));"
		" o.r[8] = subgroupBallotExclusiveBitCount(subgroupBallot(true));"
		" o.r[9] = subgroupBallotInclusiveBitCount(subgroupBallot(true));"
		" o.r[10] = subgroupAll(x == 7) ? 1u : 0u; o.f = subgroupExclusiveMin(o.f); }\n";
	args.subgroupSize = 1;
	ASSERT_TRUE(Translate(Glsl("comp", text))) << error;
	EXPECT_TRUE(CallsTo("::ZUL::subgroup").empty());
	ASSERT_TRUE(CompileWithStandIns({{"GetInstanceNum", reinterpret_cast<void *>(&HostLane)},
	                                 {"GetSSBOBaseAddress", reinterpret_cast<void *>(&HostBuffer)}}));
	std::fill(std::begin(s_buffer), std::end(s_buffer), 0u);
	// Word 0 is the operand v and must survive until main reads it, so the buffer is filled here
	// and not by RunMain.
	s_buffer[0] = 7;
	// A hardware lane other than 0, while the lane within a subgroup of one is still 0.
	s_lane = 9;
	Lookup<void()>("_Z4main")();
	// Reduction and broadcast give back the operand 7. The exclusive scans have no earlier lane
	// and give their identities: 0 for add, 1 for mul, the largest int for min and all ones for
	// and. Elect, all-equal and all are true, and the exclusive and inclusive bit counts are 0 and
	// 1.
	const uint32_t expected[11] = {7, 0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 1, 1, 7, 0, 1, 1};
	EXPECT_EQ(std::vector<uint32_t>(s_buffer + 1, s_buffer + 12), std::vector<uint32_t>(expected, expected + 11));
	float min;
	// Copies the bits of word 13 to read them as a float. The identity of a float minimum is
	// positive infinity, so the sign is checked too.
	std::memcpy(&min, &s_buffer[13], sizeof(min));
	EXPECT_TRUE(std::isinf(min) && min > 0);
}

TEST_F(SubgroupsTest, ASubgroupSizeOfZeroRefusesSubgroupOperations)
{
	// A size of 0 cannot serve as the divisor that splits the hardware lanes into subgroups, so
	// translation has to fail with this message and not produce code.
	args.subgroupSize = 0;
	EXPECT_FALSE(Translate(Glsl("comp", "#version 450\n#extension GL_KHR_shader_subgroup_basic : enable\n"
	                                    "layout(local_size_x = 1) in;\n"
	                                    "layout(set = 0, binding = 0) buffer Out { uint e; } o;\n"
	                                    "void main() { o.e = subgroupElect() ? 1u : 0u; }\n")));
	EXPECT_EQ(error, "internal error: a subgroup operation in a pipeline whose subgroup size is 0");
}

namespace
{

using BuiltInInputsTest = SubgroupsTest;

/* The value the entry point stores into the global whose name holds the
 * text; none when it stores nothing there. */
llvm::Value *StoredInto(llvm::Module &module, const std::string &text)
{
	// Returns the value of the first matching store in module order, so it suits globals that are
	// filled once.
	for (llvm::Function &function : module)
	{
		for (llvm::Instruction &instruction : llvm::instructions(function))
		{
			auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction);
			if (store == nullptr)
			{
				continue;
			}
			// Stripping the offsets lets a store into one element of an array or vector count as a
			// store into its global.
			auto *global = llvm::dyn_cast<llvm::GlobalVariable>(store->getPointerOperand()->stripInBoundsOffsets());
			if (global != nullptr && global->getName().contains(text))
			{
				return store->getValueOperand();
			}
		}
	}
	return nullptr;
}

// Accepts null and values that are not constant integers, and answers 0xDEAD for them. No test
// expects that number, so a missing store shows up as a failed comparison and not as a crash.
uint64_t ConstantOf(llvm::Value *value)
{
	auto *constant = llvm::dyn_cast_or_null<llvm::ConstantInt>(value);
	return constant != nullptr ? constant->getZExtValue() : 0xDEADu;
}

} // namespace

// The workgroup is 8 by 1 by 4, because a dimension left out of the layout is 1. That makes 32
// invocations, exactly one subgroup of 32.
TEST_F(BuiltInInputsTest, ComputeIdsComeFromTheLocalIdAndTheWorkgroupSize)
{
	args.subgroupSize = 32;
	ASSERT_TRUE(Translate(Glsl("comp", "#version 450\n#extension GL_KHR_shader_subgroup_basic : enable\n"
	                                   "layout(local_size_x = 8, local_size_z = 4) in;\n"
	                                   "layout(set = 0, binding = 0) buffer Out { uint r[4]; } o;\n"
	                                   "void main() { o.r[0] = gl_LocalInvocationIndex; o.r[1] = gl_NumSubgroups;"
	                                   " o.r[2] = gl_SubgroupID; o.r[3] = gl_GlobalInvocationID.y; }\n")))
		<< error;
	/* Index = id.x + id.z * 8: the y term is left out. */
	auto *index = llvm::dyn_cast_or_null<llvm::BinaryOperator>(StoredInto(*out, "gl_LocalInvocationIndex"));
	ASSERT_NE(index, nullptr);
	EXPECT_EQ(index->getOpcode(), llvm::Instruction::Add);
	// The checks rely on operand order: the z term is the right side of the add and its constant
	// factor the right side of the multiplication. The factor is 8 * 1, the x size times the y
	// size.
	auto *zTerm = llvm::cast<llvm::BinaryOperator>(index->getOperand(1));
	EXPECT_EQ(ConstantOf(zTerm->getOperand(1)), 8u);
	EXPECT_EQ(ConstantOf(llvm::cast<llvm::ExtractElementInst>(zTerm->getOperand(0))->getIndexOperand()), 2u);
	// 32 invocations over a subgroup size of 32, folded to a constant at translation.
	EXPECT_EQ(ConstantOf(StoredInto(*out, "gl_NumSubgroups")), 1u);
	auto *subgroup = llvm::dyn_cast_or_null<llvm::BinaryOperator>(StoredInto(*out, "gl_SubgroupID"));
	ASSERT_NE(subgroup, nullptr);
	// The subgroup id is a division by the subgroup size that remains in the code, since its
	// dividend is known only when the shader runs.
	EXPECT_EQ(subgroup->getOpcode(), llvm::Instruction::UDiv);
	EXPECT_EQ(ConstantOf(subgroup->getOperand(1)), 32u);
	/* Each component of the local id is bounded by its dimension. */
	std::vector<llvm::CallInst *> local = CallsTo("ugetlocalid");
	ASSERT_EQ(local.size(), 3u);
	const uint64_t bounds[3] = {8, 1, 4};
	for (size_t i = 0; i < 3; i++)
	{
		// Range metadata is half open, so operand 1 is the first value the id cannot take: x is 0
		// to 7, y is 0 and z is 0 to 3.
		llvm::MDNode *range = local[i]->getMetadata(llvm::LLVMContext::MD_range);
		ASSERT_NE(range, nullptr);
		EXPECT_EQ(llvm::mdconst::extract<llvm::ConstantInt>(range->getOperand(1))->getZExtValue(), bounds[i]);
	}
	EXPECT_EQ(CallsTo("ugetgroupid").size(), 3u);
	auto *global = llvm::dyn_cast_or_null<llvm::BinaryOperator>(StoredInto(*out, "gl_GlobalInvocationID"));
	ASSERT_NE(global, nullptr);
	// The global id ends in an addition, which joins the local id to the workgroup's origin.
	EXPECT_EQ(global->getOpcode(), llvm::Instruction::Add);
}

TEST_F(BuiltInInputsTest, FragmentInputsReadTheirSourcesAtTheirRate)
{
	const char *text = "#version 450\n#extension GL_EXT_demote_to_helper_invocation : enable\n"
					   "layout(location = 0) out vec4 c;\n"
					   "void main() { c = gl_FragCoord + vec4(gl_SamplePosition, float(gl_SampleMaskIn[0]),"
					   " gl_FrontFacing ? 1.0 : 0.0); if (c.x > 2.0) demote;"
					   " if (helperInvocationEXT()) c.y = 1.0; }\n";
	// The same shader is expected to call the per-sample built-ins with 4 samples and the
	// per-pixel ones with 1. ZUL::GetFragCoord is not a substring of ZUL::GetSampleFragCoord, so
	// the counts tell the two apart.
	const struct
	{
		uint32_t samples;
		const char *fragCoord;
		const char *helper;
		const char *coverage;
	} rows[] = {
		{4, "ZUL::GetSampleFragCoord", "ZUL::GetHelperInvocation.SampleRate", "ZUL::SaveSampleMask.SampleRate"},
		{1, "ZUL::GetFragCoord", "ZUL::GetHelperInvocation.PixelRate", "ZUL::SaveSampleMask.PixelRate"},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(std::to_string(row.samples) + " samples");
		args.sampleCount = row.samples;
		args.translatorBuiltinFlag = 1;
		ASSERT_TRUE(Translate(Glsl("frag", text), "main", 4, {"c"})) << error;
		EXPECT_EQ(CallsTo(row.fragCoord).size(), 1u);
		EXPECT_EQ(CallsTo(row.helper).size(), 1u);
		EXPECT_EQ(CallsTo(row.coverage).size(), 1u);
		// The sample id is fetched once at either rate.
		EXPECT_EQ(CallsTo("ZUL::GetSampleID").size(), 1u);
		/* Always front facing: whatever the hardware says. */
		EXPECT_EQ(ConstantOf(StoredInto(*out, "gl_FrontFacing")), 1u);
		/* The position is the table's entry of the sample. */
		auto *position = llvm::dyn_cast_or_null<llvm::LoadInst>(StoredInto(*out, "gl_SamplePosition"));
		ASSERT_NE(position, nullptr);
		auto *element = llvm::cast<llvm::GetElementPtrInst>(position->getPointerOperand());
		EXPECT_TRUE(element->getPointerOperand()->getName().contains("gl_KVTSamplePositionTable"));
		/* Demote marks the invocation a helper, then discards; the query
		 * after it reads the mark. */
		std::vector<llvm::CallInst *> discards = CallsTo("ZUL::Discard");
		ASSERT_EQ(discards.size(), 1u);
		// Looks at the instruction directly before the discard, so the test fails if the mark is
		// stored later or something is put between the two.
		auto *mark = llvm::dyn_cast<llvm::StoreInst>(discards[0]->getPrevNode());
		ASSERT_NE(mark, nullptr);
		EXPECT_TRUE(mark->getPointerOperand()->getName().contains("gl_HelperInvocation"));
		EXPECT_EQ(ConstantOf(mark->getValueOperand()), 1u);
	}
}

/* A tessellation-control shader's invocation id is the counter of the LLVM
 * pass that runs the invocations in a loop: its global, renamed for that
 * pass, is declared and left unfilled, and the shader translates. */
TEST_F(BuiltInInputsTest, TheTessControlInvocationIdIsLeftToTheInvocationLoop)
{
	// Replaces the hook from SetUp, so of the passes only the renaming runs here.
	prepare = [](BILModule *module) { renameTessControlInvocationId(module); };
	ASSERT_TRUE(Translate(Glsl("tesc", "#version 450\nlayout(vertices = 3) out;\nlayout(location = 0) out float v[];\n"
	                                   "void main() { v[gl_InvocationID] = float(gl_InvocationID);"
	                                   " gl_TessLevelOuter[0] = 1.0; }\n"),
	                      "main", 1))
		<< error;
	const llvm::GlobalVariable *id = nullptr;
	for (const llvm::GlobalVariable &global : out->globals())
	{
		// Keeps the last global that matches, or null if there is none.
		id = global.getName().contains("ZUL::InvocationId") ? &global : id;
	}
	ASSERT_NE(id, nullptr);
	// The global belongs to this module alone, and the loop pass finds it there by its name.
	EXPECT_TRUE(id->hasInternalLinkage());
	EXPECT_FALSE(id->user_empty()) << "the shader reads it";
	// A store here would overwrite the counter that the invocation loop keeps in this global.
	EXPECT_EQ(StoredInto(*out, "ZUL::InvocationId"), nullptr);
}

TEST_F(BuiltInInputsTest, KillEndsTheFunctionItIsIn)
{
	// The discard sits in a helper that returns a float, so leaving the function needs a value of
	// that type and not just a plain return.
	ASSERT_TRUE(Translate(Glsl("frag", "#version 450\nlayout(location = 0) out vec4 c;\n"
	                                   "float pick(float x) { if (x > 0.5) discard; return x; }\n"
	                                   "void main() { c = vec4(pick(c.x)); }\n"),
	                      "main", 4, {"c"}))
		<< error;
	std::vector<llvm::CallInst *> discards = CallsTo("ZUL::Discard");
	ASSERT_EQ(discards.size(), 1u);
	EXPECT_TRUE(discards[0]->isTailCall());
	// Although the call does not return, its block still needs a terminator. The return behind it
	// is never reached, so its value can be undefined but must match the function's type.
	EXPECT_TRUE(discards[0]->getCalledFunction()->doesNotReturn());
	auto *ret = llvm::dyn_cast<llvm::ReturnInst>(discards[0]->getNextNode());
	ASSERT_NE(ret, nullptr);
	ASSERT_NE(ret->getReturnValue(), nullptr);
	EXPECT_TRUE(llvm::isa<llvm::UndefValue>(ret->getReturnValue()));
	EXPECT_TRUE(ret->getReturnValue()->getType()->isFloatTy());
}

/* A runtime array at byte 16 with a stride of 8 in a buffer of 96 bytes
 * holds (96 - 16) / 8 = 10 elements. */
TEST_F(BuiltInInputsTest, ArrayLengthRunsOnTheHost)
{
	ASSERT_TRUE(Translate(Glsl("comp", "#version 450\nlayout(local_size_x = 1) in;\n"
	                                   "layout(std430, set = 0, binding = 0) buffer B { uvec4 head; uvec2 v[]; } b;\n"
	                                   "void main() { b.head.x = uint(b.v.length()); }\n")))
		<< error;
	// The only test here that needs the buffer's size, so it binds HostRange as well.
	ASSERT_TRUE(CompileWithStandIns({{"GetInstanceNum", reinterpret_cast<void *>(&HostLane)},
	                                 {"GetSSBOBaseAddress", reinterpret_cast<void *>(&HostBuffer)},
	                                 {"GetSSBORange", reinterpret_cast<void *>(&HostRange)}}));
	RunMain(0);
	// The length is stored in head.x, word 0. It depends on the range and the layout alone, not on
	// the fill pattern in the buffer.
	EXPECT_EQ(s_buffer[0], 10u);
}
