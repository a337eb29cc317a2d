/*
 * Checks how resource names are formed and how records, builtin intrinsics and feature bits are
 * looked up from names and ids, then where prologue code is placed. A name is one kind letter and
 * the id in eight hex digits, and that letter decides which of the table's two maps a lookup
 * searches. The intrinsic test changes maps that outlive its fixture, so it copies them first and
 * puts them back at the end. The prologue tests share a small parsed function: each builds a load
 * inside a scope and checks which instruction it landed behind.
 */
#include "glsl/irgen/resource_names.h"

#include <gtest/gtest.h>
#include <llvm/IR/Instructions.h>

#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/irgen/precision_builder.h"
#include "passes/ir_rewrite.h"
#include "target/tests/ir_test_support.h"
#include "tests/parse_fixture.h"

TEST(ResourceNames, LetterAndEightHexDigits)
{
	struct Case
	{
		uint32_t id;
		bool block;
		bool sampler;
		const char *name;
	};
	// The id is padded to eight hex digits: 42 is 0x2a and gives "0000002a", 4096 is 0x1000. The
	// block flag wins over the sampler flag, so the row with both set starts with "b".
	const Case cases[] = {
		{42, false, false, "v0000002a"},   {42, true, true, "b0000002a"},          {0, false, true, "s00000000"},
		{4096, false, false, "v00001000"}, {0xdeadbeef, true, false, "bdeadbeef"},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(MakeResourceName(c.id, c.block, c.sampler), c.name) << c.id;
	}
	EXPECT_EQ(MakeInternalVariableName(42), "_I9v0000002a");
	EXPECT_EQ(MakeInternalName("s00000001"), "_I9s00000001");
	// Stripping undoes the prefixing exactly, so an internal name leads back to the plain key.
	EXPECT_EQ(StripInternalNamePrefix(MakeInternalVariableName(42)), "v0000002a");
}

TEST(ResourceNames, RecordsAreFoundInTheMapOfTheirFirstLetter)
{
	GLSLResourceTable table(nullptr, nullptr, nullptr, GLSL_SHADER_VERTEX);
	auto &inFirst = table.firstMap["b00000003"];
	inFirst = std::make_unique<GLSLResourceRecord>();
	/* An internal resource filed in the second map under a "v" name is not
	 * found by name: the lookup only searches the map the letter chooses. */
	table.secondMap["v00000004"] = std::make_unique<GLSLResourceRecord>();
	auto &sampler = table.secondMap["s00000005"];
	sampler = std::make_unique<GLSLResourceRecord>();

	EXPECT_EQ(FindResourceRecord(table, "b00000003"), inFirst.get());
	EXPECT_EQ(FindResourceRecord(table, "s00000005"), sampler.get());
	// The explicit length cuts the name after the letter and eight digits, so the trailing "xyz"
	// takes no part in the lookup.
	EXPECT_EQ(FindResourceRecord(table, "s00000005xyz", 9), sampler.get());
	EXPECT_EQ(FindResourceRecord(table, "v00000004"), nullptr);
	EXPECT_EQ(FindResourceRecord(table, "v00000009"), nullptr);
	// An empty name has no first letter to choose a map by, so the lookup has to answer null
	// before reading one; the null pointer with length 0 is the same case.
	EXPECT_EQ(FindResourceRecord(table, ""), nullptr);
	EXPECT_EQ(FindResourceRecord(table, nullptr, 0), nullptr);
}

TEST(ResourceNames, BuiltinIntrinsicKindLooksUpGlNamesFirst)
{
	constexpr uint32_t kFragCoordId = 7;
	ParseFixture fixture(GLSL_SHADER_FRAGMENT);
	const uint32_t fragCoord = fixture.Variable("gl_FragCoord", GLSL_TYPE_VEC4, GLSL_STORAGE_FRAGMENT_IN, kFragCoordId);
	const uint32_t user = fixture.Variable("colour", GLSL_TYPE_VEC4, GLSL_STORAGE_FRAGMENT_IN);
	// Both accessors hand out the live maps, so these have to be copies. The checks before the
	// restore are all EXPECTs, which carry on after a failure; an ASSERT there could return early
	// and leave the made-up entries to later tests.
	const auto savedIds = BuiltinVariableIdsByName();
	const GLSLBuiltinIntrinsicMap savedIntrinsics = *StageBuiltinIntrinsicMap(GLSL_SHADER_FRAGMENT);
	BuiltinVariableIdsByName()["gl_FragCoord"] = kFragCoordId;
	(*StageBuiltinIntrinsicMap(GLSL_SHADER_FRAGMENT))[kFragCoordId] = {.kind = 12, .flags = 3};
	GLSLResourceTable table(&fixture.sState.sPrivate, fixture.psTable, nullptr, GLSL_SHADER_FRAGMENT);

	uint32_t id = 0;
	// The lookup goes from symbol id to name, from "gl_FragCoord" to builtin id 7, and from 7 to
	// the stage's intrinsic entry. The builtin id comes back through the second argument.
	GLSLBuiltinIntrinsicLookup found = GetBuiltinIntrinsicKind(table, id, fragCoord);
	EXPECT_EQ(id, kFragCoordId);
	EXPECT_TRUE(found.found);
	EXPECT_EQ(found.kind, 12u);
	EXPECT_EQ(found.flags, 3);

	id = 0;
	// A user variable has no builtin id, so the id stays at the 0 set above and the kind is the
	// explicit "none" value.
	found = GetBuiltinIntrinsicKind(table, id, user);
	EXPECT_EQ(id, 0u);
	EXPECT_FALSE(found.found);
	EXPECT_EQ(found.kind, GLSL_BUILTIN_INTRINSIC_NONE);

	/* The map of another stage does not answer for this one. */
	GLSLResourceTable vertex(&fixture.sState.sPrivate, fixture.psTable, nullptr, GLSL_SHADER_VERTEX);
	// Here the builtin id is given up front and the symbol id is 0, so the result depends on the
	// stage's map alone; entry 7 was added for the fragment stage.
	id = kFragCoordId;
	EXPECT_FALSE(GetBuiltinIntrinsicKind(vertex, id, 0).found);

	*StageBuiltinIntrinsicMap(GLSL_SHADER_FRAGMENT) = savedIntrinsics;
	BuiltinVariableIdsByName() = savedIds;
	EXPECT_EQ(StageBuiltinIntrinsicMap(GLSL_SHADER_TESSELLATION_EVALUATION + 1), nullptr);
}

TEST(ResourceNames, BuiltinUsageBitsByFunction)
{
	struct Case
	{
		uint32_t id;
		uint32_t bits;
	};
	// Image stores and image atomics share the bits 0x880, and every atomic row has 0x1000. The
	// rows with "+ 1" take the id right after a marked function, so a range check that reaches one
	// too far fails here.
	const Case cases[] = {
		{GLSL_BUILTIN_IMAGE_STORE, 0x882},
		{GLSL_BUILTIN_IMAGE_STORE + 1, 0}, /* imageSize */
		{GLSL_BUILTIN_IMAGE_ATOMIC_ADD, 0x1884},
		{GLSL_BUILTIN_IMAGE_ATOMIC_COMP_SWAP, 0x1884},
		{GLSL_BUILTIN_ATOMIC_COUNTER_INCREMENT, 0x1090},
		{GLSL_BUILTIN_ATOMIC_COUNTER, 0x1090},
		{GLSL_BUILTIN_ATOMIC_ADD, 0x1000},
		{GLSL_BUILTIN_ATOMIC_COMP_SWAP, 0x1000},
		{GLSL_BUILTIN_ATOMIC_COMP_SWAP + 1, 0},
		{GLSL_BUILTIN_IMAGE_LOAD, 0},
	};
	for (const Case &c : cases)
	{
		TranslationOptions options;
		// One bit is set beforehand to show that marking adds to the flags and does not overwrite
		// them.
		options.featureFlags = GLSL_FEATURE_FRAGMENT_STAGE;
		MarkBuiltinUsage(options, c.id);
		EXPECT_EQ(options.featureFlags, c.bits | GLSL_FEATURE_FRAGMENT_STAGE) << c.id;
	}
}

namespace
{

class PrologueScopeTest : public IRTest
{
  protected:
	void SetUp() override
	{
		Parse(R"(
define void @glsl_main() {
entry:
  %a = alloca i32
  %b = alloca float
  %p3 = add i32 0, 3, !prologue !0, !precedence !1
  %p7 = add i32 0, 7, !prologue !0, !precedence !2
  %pnone = add i32 0, 9, !prologue !0
  store i32 1, i32* %a
  ret void
}
!0 = !{}
!1 = !{!"3"}
!2 = !{!"7"}
)");
		builder = std::make_unique<PrecisionIRBuilder>(*module, options);
		main = module->getFunction("glsl_main");
		// The store is the last instruction before the return, behind all three prologue
		// instructions, so a load built at the normal insertion point would be told apart from one
		// moved by the scope.
		store = &*std::prev(main->getEntryBlock().getTerminator()->getIterator());
		builder->SetInsertPoint(store);
	}

	/* The instruction built inside a scope of the given precedence. */
	llvm::Instruction *BuildInScope(uint32_t precedence)
	{
		// The scope lasts only for this call: the load is created while it is open, and its
		// destructor puts the builder back before the caller looks.
		PrologueInsertScope scope(*builder, false, precedence);
		return builder->CreateLoad(builder->getInt32Ty(), Named("a"), "new");
	}

	llvm::Instruction *Named(const char *name)
	{
		for (llvm::Instruction &instruction : main->getEntryBlock())
		{
			if (instruction.getName() == name)
			{
				return &instruction;
			}
		}
		return nullptr;
	}

	TranslationOptions options;
	std::unique_ptr<PrecisionIRBuilder> builder;
	llvm::Function *main = nullptr;
	llvm::Instruction *store = nullptr;
};

} // namespace

TEST_F(PrologueScopeTest, NewCodeGoesBeforeTheFirstHigherPrecedence)
{
	struct Case
	{
		uint32_t precedence;
		const char *after;
	};
	/* Without a readable precedence a prologue instruction counts as the
	 * lowest, so the largest precedence lands after all of them. */
	const Case cases[] = {{5, "p3"}, {2, "b"}, {7, "pnone"}, {UINT32_MAX, "pnone"}};
	for (const Case &c : cases)
	{
		// For precedence 5 the scope passes p3 (3) and stops at p7 (7), so the load follows p3.
		// For 2 it already stops at p3 and the load follows b. For 7 it passes p7 as well, since
		// an equal precedence does not stop it.
		llvm::Instruction *built = BuildInScope(c.precedence);
		EXPECT_EQ(built->getPrevNode(), Named(c.after)) << c.precedence;
		// Without the erase, the load of one case would stay in the block and could become the
		// neighbour the next case finds.
		built->eraseFromParent();
		EXPECT_EQ(&*builder->GetInsertPoint(), store) << "the scope restores the insertion point";
	}
	EXPECT_FALSE(llvm::verifyModule(*module, &llvm::errs()));
}

TEST_F(PrologueScopeTest, UnreadablePrecedenceTextCountsAsLowest)
{
	/* "99999999999" does not fit in 32 bits: such an instruction is passed
	 * like one without a precedence. */
	llvm::Instruction *p7 = Named("p7");
	p7->setMetadata("precedence", llvm::MDNode::get(context, {llvm::MDString::get(context, "99999999999")}));
	// Precedence 5 stopped in front of p7 while its text was "7"; now it goes on past pnone.
	llvm::Instruction *built = BuildInScope(5);
	EXPECT_EQ(built->getPrevNode(), Named("pnone"));
	EXPECT_FALSE(llvm::verifyModule(*module, &llvm::errs()));
}

TEST_F(PrologueScopeTest, ScopeWithoutInsertionPointLeavesNone)
{
	builder->ClearInsertionPoint();
	// With no current block, the scope has to find the prologue without help from the builder's
	// position.
	llvm::Instruction *built = BuildInScope(UINT32_MAX);
	EXPECT_EQ(built->getPrevNode(), Named("pnone"));
	EXPECT_EQ(builder->GetInsertBlock(), nullptr);
}
