/*
 * The Uniflex alias answers: location pairs, constant memory and calls on
 * locations, alone and through the whole alias stack, and the GVN rewrites
 * they allow or must not allow.
 */
#include <gtest/gtest.h>

#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Scalar/GVN.h>

#include "passes/target_analyses.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Holds the Uniflex result in an alias stack of its own, aliasOnly, so that a test sees its
// answers without those of LLVM's other alias analyses. The full stack comes from the analysis
// managers.
class UFAliasTest : public PassTest
{
  protected:
	void SetUp() override
	{
		ParseFixture("alias_kernel.ll");
		kernel = module->getFunction("kernel");
		result = std::make_unique<UFAliasResult>(module->getDataLayout());
		aliasOnly = std::make_unique<llvm::AAResults>(libraryInfo);
		// The stack keeps a reference to the result and does not own it.
		aliasOnly->addAAResult(*result);
	}

	/* An argument, instruction or global of the kernel by name. */
	llvm::Value *Pointer(llvm::StringRef name)
	{
		// Names are looked up in the kernel first and in the module after that, so a kernel value
		// hides a global of the same name.
		for (llvm::Argument &argument : kernel->args())
			if (argument.getName() == name)
				return &argument;
		for (llvm::Instruction &instruction : llvm::instructions(kernel))
			if (instruction.getName() == name)
				return &instruction;
		// A function's name stands for its first parameter, which is how the "helper" case gets a
		// pointer from outside the kernel. This has to come before getNamedValue, which would
		// return the function itself.
		if (llvm::Function *function = module->getFunction(name))
			return function->getArg(0);
		return module->getNamedValue(name);
	}

	static llvm::MemoryLocation Location(llvm::Value *pointer)
	{
		// Every query is about exactly four bytes at the pointer.
		return llvm::MemoryLocation(pointer, llvm::LocationSize::precise(4));
	}

	/* The kernel's call tagged with the name. */
	llvm::CallBase *Call(llvm::StringRef tag)
	{
		// Calls are found by their "name" metadata because an instruction that returns void cannot
		// carry a value name.
		for (llvm::Instruction &instruction : llvm::instructions(kernel))
			if (llvm::MDNode *node = instruction.getMetadata("name"))
				if (llvm::cast<llvm::MDString>(node->getOperand(0))->getString() == tag)
					return llvm::cast<llvm::CallBase>(&instruction);
		ADD_FAILURE() << tag.str();
		return nullptr;
	}

	// The declaration order matters: libraryInfo points to libraryInfoImpl, and aliasOnly refers
	// to libraryInfo and to *result. Members are destroyed in reverse, so each one outlives its
	// users.
	llvm::TargetLibraryInfoImpl libraryInfoImpl;
	llvm::TargetLibraryInfo libraryInfo{libraryInfoImpl};
	llvm::Function *kernel = nullptr;
	std::unique_ptr<UFAliasResult> result;
	std::unique_ptr<llvm::AAResults> aliasOnly;
};

TEST_F(UFAliasTest, LocationPairs)
{
	struct Case
	{
		const char *a;
		const char *b;
		llvm::AliasResult expected;
		const char *why;
	};
	const Case cases[] = {
		{"priv", "la", llvm::AliasResult::NoAlias, "private and local spaces"},
		{"priv", "wide", llvm::AliasResult::NoAlias, "private and wide buffer spaces"},
		{"ga", "ha", llvm::AliasResult::NoAlias, "two globals"},
		{"a", "ga", llvm::AliasResult::NoAlias, "kernel argument and global"},
		{"a", "b", llvm::AliasResult::MayAlias, "two arguments"},
		{"wide", "a", llvm::AliasResult::MayAlias, "global and wide buffer spaces go by their bases"},
		{"gen", "a", llvm::AliasResult::MayAlias, "generic pointer goes by its base"},
		{"gen", "ga", llvm::AliasResult::NoAlias, "generic argument and global"},
		{"genG", "ga", llvm::AliasResult::MayAlias, "one base"},
		{"sel", "ga", llvm::AliasResult::MayAlias, "two possible bases"},
		{"slot", "other", llvm::AliasResult::MayAlias, "allocas are left to the rest of the stack"},
		{"helper", "ga", llvm::AliasResult::MayAlias, "a helper may be handed a global's address"},
	};
	llvm::AAResults &stack = analyses.functions.getResult<llvm::AAManager>(*kernel);
	for (const Case &c : cases)
	{
		llvm::MemoryLocation a = Location(Pointer(c.a)), b = Location(Pointer(c.b));
		EXPECT_EQ(c.expected, aliasOnly->alias(a, b)) << c.why;
		// The answer must not depend on which location comes first, so each pair is also asked the
		// other way round.
		EXPECT_EQ(c.expected, aliasOnly->alias(b, a)) << c.why << " (swapped)";
		// Only NoAlias has to survive in the full stack. MayAlias just means that this analysis
		// does not know, and another one may then prove more, for instance that two allocas are
		// distinct.
		if (c.expected == llvm::AliasResult::NoAlias)
		{
			EXPECT_EQ(llvm::AliasResult::NoAlias, stack.alias(a, b)) << c.why << " (whole stack)";
		}
	}
}

TEST_F(UFAliasTest, ConstantMemory)
{
	// Both answers are covered because a wrong true is the harmful one: a pass could then move a
	// load across a store that changes the value.
	const std::pair<const char *, bool> cases[] = {{"ro", true}, {"a", false}, {"fixed", true},
	                                               {"k", true},  {"g", false}, {"ga", false}};
	for (auto &[name, constant] : cases)
		EXPECT_EQ(constant, aliasOnly->pointsToConstantMemory(Location(Pointer(name)))) << name;
}

TEST_F(UFAliasTest, CallsOnLocations)
{
	struct Case
	{
		const char *call;
		const char *pointer;
		llvm::ModRefInfo expected;
	};
	// NoModRef promises that the call neither reads nor writes the location, while ModRef promises
	// nothing. An expected any therefore marks a case where the analysis has to stay cautious.
	const llvm::ModRefInfo none = llvm::ModRefInfo::NoModRef, any = llvm::ModRefInfo::ModRef;
	// The usesH and reachesG rows mirror each other: the first may touch h but not g, the second g
	// but not h. An answer that treated all defined callees alike would fail one of them.
	const Case cases[] = {
		{"globalFence", "priv", none}, {"globalFence", "la", none}, {"globalFence", "ga", any},
		{"localFence", "priv", none},  {"localFence", "ga", none},  {"localFence", "la", any},
		{"bothFences", "priv", any},   {"unknownFence", "la", any}, {"sample", "ga", none},
		{"offsetLoad", "ga", any},     {"offsetLoad", "la", none},  {"anchor", "slot", any},
		{"anchor", "other", none},     {"anchor", "ga", any},       {"indirect", "priv", any},
		{"usesH", "g", none},          {"usesH", "h", any},         {"reachesG", "g", any},
		{"reachesG", "h", none},
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.expected, aliasOnly->getModRefInfo(Call(c.call), Location(Pointer(c.pointer))))
			<< c.call << " on " << c.pointer;

	/* Without both module markers a defined callee may touch anything. */
	module->eraseNamedMetadata(module->getNamedMetadata("ModRef.NoFunctionRetruningPtr"));
	// A new result is built after the marker is erased, so nothing worked out while it was present
	// can answer. The same query, usesH on g, gave NoModRef in the table above.
	UFAliasResult fresh(module->getDataLayout());
	llvm::AAResults unmarked(libraryInfo);
	unmarked.addAAResult(fresh);
	EXPECT_EQ(any, unmarked.getModRefInfo(Call("usesH"), Location(Pointer("g"))));
}

/* A load of a global after a store through an argument: GVN reuses the
 * first load only where the argument cannot hold the global's address. */
TEST_F(UFAliasTest, GVNReusesLoadsOnlyAcrossProvenDisjointStores)
{
	// This module takes the place of the one from SetUp, so kernel and aliasOnly are not used from
	// here on; the functions are looked up by name.
	Parse(R"(
@g = addrspace(1) global i32 0
@l = addrspace(3) global i32 0
declare void @_Z7barrierj(i32)
define spir_kernel void @entry(i32 addrspace(1)* %p, i32 addrspace(1)* %out) {
  %x = load i32, i32 addrspace(1)* @g
  store i32 0, i32 addrspace(1)* %p
  %y = load i32, i32 addrspace(1)* @g
  %r = add i32 %x, %y
  store i32 %r, i32 addrspace(1)* %out
  ret void
}
define i32 @helper(i32 addrspace(1)* %p) {
  %x = load i32, i32 addrspace(1)* @g
  store i32 0, i32 addrspace(1)* %p
  %y = load i32, i32 addrspace(1)* @g
  %r = add i32 %x, %y
  ret i32 %r
}
define spir_kernel void @fences(i32 addrspace(1)* %out) {
  %x = load i32, i32 addrspace(3)* @l
  call void @_Z7barrierj(i32 2)
  %y = load i32, i32 addrspace(3)* @l
  call void @_Z7barrierj(i32 1)
  %z = load i32, i32 addrspace(3)* @l
  %r = add i32 %y, %z
  store i32 %r, i32 addrspace(1)* %out
  ret void
}
!opencl.ocl.version = !{!0}
!0 = !{i32 2, i32 0}
)");
	RunOnFunctionWithTargetAnalyses(llvm::GVNPass(), "entry");
	RunOnFunctionWithTargetAnalyses(llvm::GVNPass(), "helper");
	RunOnFunctionWithTargetAnalyses(llvm::GVNPass(), "fences");
	auto loads = [&](const char *function)
	{
		unsigned count = 0;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
			count += llvm::isa<llvm::LoadInst>(instruction);
		return count;
	};
	// In entry the store through the kernel argument cannot reach @g, so %y becomes %x and one
	// load is left. The body of helper does the same accesses, but a caller may pass the address
	// of @g, so both loads stay. Of the three loads in fences, %y is folded into %x across
	// barrier(2), and %z is read again after barrier(1).
	EXPECT_EQ(1u, loads("entry"));
	EXPECT_EQ(2u, loads("helper"));
	/* A global-only fence keeps local memory; a local fence does not. */
	EXPECT_EQ(2u, loads("fences"));
}

} // namespace
