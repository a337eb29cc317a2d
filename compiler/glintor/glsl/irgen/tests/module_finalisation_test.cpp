/*
 * Module finalisation on translated shaders (metadata per stage, the layout
 * order of interface globals, prologue marks, inlining of producers) and
 * the layout comparator itself over random sets of records.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/SourceMgr.h>

#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/global_declarations.h"
#include "glsl/irgen/module_finalisation.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/tests/translation_fixture.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/sema/types.h"

namespace
{

// The locations run against declaration order (a at 2, b at 0) and c, d and e have none, so
// globals left as declared cannot pass for sorted ones. main stores to the outputs in declaration
// order with gl_Position last, and VertexOutputsInLayoutOrder relies on that to tell the globals
// apart.
const char *const ORDERED_OUTPUTS = "#version 410\n"
									"layout(location = 2) out vec4 a;\n"
									"layout(location = 0) out vec4 b;\n"
									"out float c;\n"
									"out vec3 d[2];\n"
									"out vec2 e;\n"
									"void main()\n"
									"{\n"
									"    a = vec4(1.0);\n"
									"    b = vec4(2.0);\n"
									"    c = 3.0;\n"
									"    d[0] = vec3(0.0);\n"
									"    d[1] = vec3(1.0);\n"
									"    e = vec2(1.0);\n"
									"    gl_Position = vec4(0.0);\n"
									"}\n";

/* The module text of a capture, read back for structured checks. */
class FinalisedModule
{
  public:
	// A failed parse leaves module null and records a failure without stopping, since gtest's
	// fatal assertions cannot be used in a constructor. Callers assert on module before going on,
	// because StoredGlobals and GlobalsIn dereference it unchecked.
	explicit FinalisedModule(const std::string &text)
	{
		llvm::SMDiagnostic error;
		module = llvm::parseAssemblyString(text, error, context);
		EXPECT_TRUE(module != nullptr) << error.getMessage().str() << "\n" << text;
	}

	/* The operands of the named metadata's first tuple as text; empty when
	 * the metadata is missing. */
	std::vector<std::string> Strings(const char *name) const
	{
		std::vector<std::string> strings;
		const llvm::NamedMDNode *node = module ? module->getNamedMetadata(name) : nullptr;
		if (node == nullptr || node->getNumOperands() == 0)
		{
			return strings;
		}
		// Integer operands come out in decimal, so a tuple of 8, 4 and 1 reads as "8", "4", "1".
		// Operands of other kinds are skipped, which makes the result shorter than the tuple.
		for (const llvm::MDOperand &operand : node->getOperand(0)->operands())
		{
			if (auto *text = llvm::dyn_cast<llvm::MDString>(operand.get()))
				strings.push_back(text->getString().str());
			else if (auto *constant = llvm::mdconst::dyn_extract<llvm::ConstantInt>(operand.get()))
				strings.push_back(std::to_string(constant->getZExtValue()));
		}
		return strings;
	}

	// Tells missing metadata from a tuple that yields no text; Strings returns an empty vector for
	// both.
	bool Has(const char *name) const { return module && module->getNamedMetadata(name) != nullptr; }

	/* The globals stored to by the entry function, in the order of the stores. */
	std::vector<std::string> StoredGlobals() const
	{
		std::vector<std::string> names;
		// Stores in later blocks are not seen, so this suits a main without branches, and
		// glsl_main has to exist.
		for (llvm::Instruction &instruction : module->getFunction("glsl_main")->getEntryBlock())
		{
			if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
			{
				// stripPointerCasts also looks through addresses whose indices are all zero, so a
				// store to d[0] finds its global here. A store to d[1] has a non-zero index and
				// needs the second attempt below, where GEPOperator matches an address in both its
				// instruction and its constant-expression form.
				auto *global = llvm::dyn_cast<llvm::GlobalVariable>(store->getPointerOperand()->stripPointerCasts());
				if (global == nullptr)
				{
					auto *address = llvm::dyn_cast<llvm::GEPOperator>(store->getPointerOperand());
					global = address ? llvm::dyn_cast<llvm::GlobalVariable>(address->getPointerOperand()) : nullptr;
				}
				// The first store fixes a global's place in the list, so the stores to d[0] and
				// d[1] give one entry.
				if (global != nullptr && std::find(names.begin(), names.end(), global->getName().str()) == names.end())
				{
					names.push_back(global->getName().str());
				}
			}
		}
		return names;
	}

	std::vector<std::string> GlobalsIn(unsigned addressSpace) const
	{
		std::vector<std::string> names;
		// This is the module's own list order, which the parser keeps from the text, so the result
		// shows the order finalisation left.
		for (const llvm::GlobalVariable &global : module->globals())
		{
			if (global.getAddressSpace() == addressSpace)
			{
				names.push_back(global.getName().str());
			}
		}
		return names;
	}

	// Declared before module because members are destroyed in reverse order, and an LLVM module
	// has to go before its context.
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
};

ShaderSettings Finalised(uint32_t stage, uint32_t language = GLSL_LANGUAGE_DESKTOP)
{
	ShaderSettings settings;
	settings.stage = stage;
	settings.language = language;
	settings.finalise = true;
	return settings;
}

TEST(ModuleFinalisation, VertexOutputsInLayoutOrder)
{
	FinalisedModule finalised(TranslateShader(ORDERED_OUTPUTS, Finalised(GLSL_SHADER_VERTEX)).finalModule);
	ASSERT_TRUE(finalised.module);
	/* Stored in declaration order: a, b, c, d, e, gl_Position. */
	const std::vector<std::string> stored = finalised.StoredGlobals();
	// The loop below indexes source by store position, so a larger count would read past the array
	// and a smaller one would pair the wrong names.
	ASSERT_EQ(stored.size(), 6u);
	// Leads from a global's name in the final module to its name in the source, so the check does
	// not depend on what translation calls the globals.
	std::map<std::string, std::string> name;
	const char *const source[] = {"a", "b", "c", "d", "e", "gl_Position"};
	for (size_t i = 0; i < stored.size(); i++)
	{
		name[stored[i]] = source[i];
	}
	std::string order;
	for (const std::string &global : finalised.GlobalsIn(GLSL_AS_VERTEX_OUT))
	{
		order += (order.empty() ? "" : " ") + name[global];
	}
	/* gl_Position first; the located outputs by location; the rest by type
	 * rank (vec3 before vec2 before float). */
	EXPECT_EQ(order, "gl_Position b a d e c");
}

// language is the setting handed to the translator, while language_ holds the strings expected in
// the metadata. An empty workGroupSize means the metadata must be absent altogether, as in the
// compute case that declares only x.
struct StageCase
{
	const char *what;
	uint32_t stage;
	uint32_t language;
	const char *source;
	std::vector<std::string> shaderType;
	std::vector<std::string> language_;
	std::vector<std::string> workGroupSize;
};

TEST(ModuleFinalisation, MetadataPerStage)
{
	const StageCase cases[] = {
		{"desktop vertex",
	     GLSL_SHADER_VERTEX,
	     GLSL_LANGUAGE_DESKTOP,
	     "#version 410\nvoid main() { gl_Position = vec4(1.0); }\n",
	     {"Vertex"},
	     {"GLSL"},
	     {}},
		{"ES fragment",
	     GLSL_SHADER_FRAGMENT,
	     GLSL_LANGUAGE_ES,
	     "#version 300 es\nprecision mediump float;\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n",
	     {"Fragment"},
	     {"GLSL_ES"},
	     {}},
		{"compute declaring all three sizes",
	     GLSL_SHADER_COMPUTE,
	     GLSL_LANGUAGE_DESKTOP,
	     "#version 430\nlayout(local_size_x = 8, local_size_y = 4, local_size_z = 1) in;\n"
	     "layout(std430, binding = 0) buffer Data { uint v[]; };\n"
	     "void main() { v[gl_GlobalInvocationID.x] = 1u; }\n",
	     {"GLCompute"},
	     {"GLSL"},
	     {"8", "4", "1"}},
		{"compute declaring only x",
	     GLSL_SHADER_COMPUTE,
	     GLSL_LANGUAGE_DESKTOP,
	     "#version 430\nlayout(local_size_x = 16) in;\nlayout(std430, binding = 0) buffer Data { uint v[]; };\n"
	     "void main() { v[gl_GlobalInvocationID.x] = 1u; }\n",
	     {"GLCompute"},
	     {"GLSL"},
	     {}},
	};
	for (const StageCase &c : cases)
	{
		SCOPED_TRACE(c.what);
		FinalisedModule finalised(TranslateShader(c.source, Finalised(c.stage, c.language)).finalModule);
		ASSERT_TRUE(finalised.module);
		EXPECT_EQ(finalised.Strings(GLSL_SHADER_TYPE_METADATA), c.shaderType);
		EXPECT_EQ(finalised.Strings(GLSL_LANGUAGE_METADATA), c.language_);
		EXPECT_EQ(finalised.Strings(GLSL_WORK_GROUP_SIZE_METADATA), c.workGroupSize);
		EXPECT_EQ(finalised.Has(GLSL_WORK_GROUP_SIZE_METADATA), !c.workGroupSize.empty());
		EXPECT_TRUE(finalised.Has("ModRef.NoAddressSpaceCast"));
		EXPECT_TRUE(finalised.Has("ModRef.NoFunctionRetruningPtr"));
		/* Without a texture call there is no specialisation. */
		EXPECT_FALSE(finalised.Has(GLSL_TEXTURE_OFFSETS_METADATA));
		// Not even a declaration of the query function may be left in a module that samples
		// nothing.
		EXPECT_EQ(finalised.module->getFunction("ZUL::GetSamplerIndex"), nullptr);
	}
}

// The array is read at element 2, not 0, so an index lost on the way to the query would show up in
// the test.
const char *const TWO_SAMPLERS = "#version 300 es\n"
								 "precision mediump float;\n"
								 "uniform sampler2D s;\n"
								 "uniform sampler2D t[3];\n"
								 "in vec2 uv;\n"
								 "out vec4 o;\n"
								 "void main()\n"
								 "{\n"
								 "    o = texture(s, uv) + texture(t[2], uv);\n"
								 "}\n";

TEST(ModuleFinalisation, TextureCallsTakeTheirIndexFromTheSamplerQuery)
{
	ShaderSettings settings = Finalised(GLSL_SHADER_FRAGMENT, GLSL_LANGUAGE_ES);
	// Plants two different offsets in the state before translation, so that both their values and
	// their order can be recognised in the metadata. The expected tuple has two entries, although
	// s and t together hold four samplers.
	settings.prepareState = [](GLSLCompilerPrivateState &state)
	{
		state.sPipeline.aui32TextureOffsets[0] = 12;
		state.sPipeline.aui32TextureOffsets[1] = 34;
	};
	TranslationCapture capture = TranslateShader(TWO_SAMPLERS, settings);
	FinalisedModule finalised(capture.finalModule);
	ASSERT_TRUE(finalised.module);
	EXPECT_EQ(finalised.Strings(GLSL_TEXTURE_OFFSETS_METADATA), (std::vector<std::string>{"12", "34"}));
	/* Each texture call's descriptor gets its index from one query call on
	 * its global, with the element the source chose. */
	std::vector<std::string> queried;
	for (llvm::Instruction &instruction : finalised.module->getFunction("glsl_main")->getEntryBlock())
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
		// The called operand is stripped of casts because getCalledFunction returns null when a
		// call goes through a cast function pointer, and such a call would be missed.
		auto *callee = call ? llvm::dyn_cast<llvm::Function>(call->getCalledOperand()->stripPointerCasts()) : nullptr;
		if (callee == nullptr || callee->getName() != "ZUL::GetSamplerIndex")
		{
			continue;
		}
		auto *element = llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(1));
		// Builds texts such as "name[2]"; an element that is not a constant shows as "?" and so
		// cannot match the expected "[2]".
		queried.push_back(call->getArgOperand(0)->getName().str() + "[" +
		                  (element ? std::to_string(element->getZExtValue()) : "?") + "]");
		// With exactly one use, user_begin below is the instruction that consumes the index, and
		// it has to be the insertvalue that puts it into field 2 of the descriptor.
		ASSERT_TRUE(call->hasOneUse());
		auto *descriptor = llvm::dyn_cast<llvm::InsertValueInst>(*call->user_begin());
		ASSERT_TRUE(descriptor != nullptr);
		EXPECT_EQ(descriptor->getIndices()[0], 2u);
	}
	ASSERT_EQ(queried.size(), 2u) << capture.finalModule;
	EXPECT_NE(queried[0], queried[1]);
	// Compares just the element, since the global's name may differ from the source. Each text
	// ends in a bracketed element of at least three characters, so the subtraction cannot wrap.
	EXPECT_EQ(queried[1].substr(queried[1].size() - 3), "[2]");
}

TEST(ModuleFinalisation, ProducersOfOddOutputsAreInlinedAndPrologueMarksGo)
{
	const char *source = "#version 410\n"
						 "uniform Block { vec4 offset; };\n"
						 "out float c;\n"
						 "float twice(float x) { return x * 2.0; }\n"
						 "void main()\n"
						 "{\n"
						 "    c = twice(offset.x);\n"
						 "    gl_Position = offset;\n"
						 "}\n";
	TranslationCapture translated = TranslateShader(source, Finalised(GLSL_SHADER_VERTEX));
	// Without a mark to start with, the later check that finalModule has none would pass without
	// proving anything.
	EXPECT_NE(translated.module.find("!prologue"), std::string::npos) << "the fixture lost its prologue code";
	FinalisedModule finalised(translated.finalModule);
	ASSERT_TRUE(finalised.module);
	EXPECT_TRUE(finalised.module->getFunction("twice")->hasFnAttribute(llvm::Attribute::AlwaysInline));
	EXPECT_EQ(translated.finalModule.find("!prologue"), std::string::npos);

	/* A function the compile keeps out of line is not forced in. */
	ShaderSettings never = Finalised(GLSL_SHADER_VERTEX);
	// The source is the same as above, so the inlining mode alone accounts for the missing
	// attribute.
	never.inliningMode = GLSL_INLINING_NEVER;
	FinalisedModule kept(TranslateShader(source, never).finalModule);
	ASSERT_TRUE(kept.module);
	EXPECT_FALSE(kept.module->getFunction("twice")->hasFnAttribute(llvm::Attribute::AlwaysInline));
}

class FinalisationIRTest : public IRTest
{
};

TEST_F(FinalisationIRTest, PrologueMarksGoUpToTheFirstUnmarkedInstruction)
{
	// Stores 1 and 2 are the marked run, 3 ends it and 4 is marked again behind it. The unmarked
	// alloca in front must not end the run, or store 1 would keep its mark.
	Parse("define void @glsl_main(i32* %p) {\n  %slot = alloca i32\n  store i32 1, i32* %p, !prologue !0\n"
	      "  store i32 2, i32* %p, !prologue !0, !precedence !1\n  store i32 3, i32* %p\n"
	      "  store i32 4, i32* %p, !prologue !0\n  ret void\n}\n!0 = !{}\n!1 = !{!\"2\"}\n");
	ClearEntryPrologueMarks(module->getFunction("glsl_main"));
	std::vector<bool> marked;
	for (llvm::Instruction &instruction : module->getFunction("glsl_main")->getEntryBlock())
	{
		if (llvm::isa<llvm::StoreInst>(instruction))
		{
			// Either mark counts, so store 2, which carries both, passes only when both are gone.
			marked.push_back(instruction.getMetadata("prologue") != nullptr ||
			                 instruction.getMetadata("precedence") != nullptr);
		}
	}
	EXPECT_EQ(marked, (std::vector<bool>{false, false, false, true}));
	// A null function has to be accepted; the call passes by returning.
	ClearEntryPrologueMarks(nullptr);
}

TEST_F(FinalisationIRTest, ProducersOfAStoredValueAreMarkedInline)
{
	// Backwards from @out, the stored sum leads to the call of kept, its argument to square, and
	// square's argument to the load of %slot, whose store leads to reader. The arguments of kept
	// are thus followed although kept itself stays unmarked. The result of unrelated is not used
	// by the stored value.
	Parse("@out = external addrspace(13) global float\n@in = external addrspace(14) global float\n"
	      "define float @square(float %x) {\n  %r = fmul float %x, %x\n  ret float %r\n}\n"
	      "define float @kept(float %x) noinline {\n  ret float %x\n}\n"
	      "define float @reader() {\n  ret float 1.0\n}\n"
	      "define float @unrelated() {\n  ret float 2.0\n}\n"
	      "define void @glsl_main() {\n  %slot = alloca float\n  %v = call float @reader()\n"
	      "  store float %v, float* %slot\n  %l = load float, float* %slot\n"
	      "  %s = call float @square(float %l)\n  %k = call float @kept(float %s)\n"
	      "  %i = load float, float addrspace(14)* @in\n  %sum = fadd float %k, %i\n"
	      "  store float %sum, float addrspace(13)* @out\n  %u = call float @unrelated()\n  ret void\n}\n");
	llvm::SmallPtrSet<llvm::Value *, 32> visited;
	MarkInterfaceProducersInline(module->getGlobalVariable("out"), visited);
	/* Through the private slot to its writer; not through the noinline one;
	 * not into what only the module's other code computes. */
	for (const char *name : {"square", "reader"})
	{
		EXPECT_TRUE(module->getFunction(name)->hasFnAttribute(llvm::Attribute::AlwaysInline)) << name;
	}
	for (const char *name : {"kept", "unrelated"})
	{
		EXPECT_FALSE(module->getFunction(name)->hasFnAttribute(llvm::Attribute::AlwaysInline)) << name;
	}
}

/* The ordering rules pair by pair, as they read; the comparator must agree
 * with them wherever they make a consistent decision. */
bool ReadRules(const GlobalLayoutFacts &a, const GlobalLayoutFacts &b)
{
	// Sampler containers go last and internal globals first, and a global with both flags counts
	// as a container. Two containers give false both ways, but two internal globals give true both
	// ways, which is why RulesDecide leaves that pair out.
	if (a.flags & GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER)
		return false;
	if ((b.flags & GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER) || (a.flags & GLSL_RESOURCE_FLAG_INTERNAL))
		return true;
	if (b.flags & GLSL_RESOURCE_FLAG_INTERNAL)
		return false;
	// Equal locations give false both ways and leave the pair to module order. If just one global
	// has a location, the rules below decide instead.
	if (a.hasLocation && b.hasLocation)
		return a.location < b.location;
	const uint32_t ta = a.builtinId;
	const uint32_t tb = b.builtinId;
	auto first = [](uint32_t id) { return id == 1 || id == 108 || id == 187; };
	// Ids 1, 108 and 187 go to the front and 173 to the back. Two front ids give true both ways,
	// another pair RulesDecide excludes.
	if (first(ta))
		return true;
	if (first(tb) || ta == 173)
		return false;
	if (tb == 173)
		return true;
	if (a.storage == GLSL_STORAGE_GEOMETRY_IN)
	{
		// For geometry inputs id 0 goes last, the reverse of the general rule below: of ids 8 and
		// 0, 8 has rank 0 and 0 has rank 2, so 8 goes first. Id 2 also goes behind 8 here,
		// although it is smaller.
		auto rank = [](uint32_t id) { return id == 1 ? 0u : id == 2 ? 1u : id == 0 ? 2u : 0u; };
		if (rank(ta) != rank(tb))
			return rank(ta) < rank(tb);
	}
	// Id 0 goes before the remaining ids, and those go by ascending number: 0 before 2, 2 before
	// 8. Types are compared just for pairs where both ids are 0.
	if (ta != 0 || tb != 0)
		return ta == 0 || (tb != 0 && ta < tb);
	if (a.hasSymbol && b.hasSymbol && (a.addressSpace == 13 || a.addressSpace == 14))
	{
		const int compared = CompareTypeRank(a.typeSpecifier, b.typeSpecifier);
		if (compared != 0)
			return compared < 0;
		if (a.arrayDimensions != b.arrayDimensions)
			return a.arrayDimensions > b.arrayDimensions;
	}
	return a.position < b.position;
}

/* Pairs the rules decide without contradiction: not both internal, not
 * both placed first, located or unlocated alike, geometry inputs alike. */
bool RulesDecide(const GlobalLayoutFacts &a, const GlobalLayoutFacts &b)
{
	const bool internalA = (a.flags & 0x30) == GLSL_RESOURCE_FLAG_INTERNAL;
	const bool internalB = (b.flags & 0x30) == GLSL_RESOURCE_FLAG_INTERNAL;
	auto first = [](const GlobalLayoutFacts &f)
	{ return (f.flags & 0x30) == 0 && (f.builtinId == 1 || f.builtinId == 108 || f.builtinId == 187); };
	// Mixing located and unlocated globals can form a cycle. Take a float at location 0, a vec3 at
	// location 1 and an unlocated vec2: the float precedes the vec3 by location, the vec3 precedes
	// the vec2 by type, and the vec2 precedes the float by type. No ordering can keep all three.
	return a.hasSymbol && b.hasSymbol && !(internalA && internalB) && !(first(a) && first(b)) &&
	       a.hasLocation == b.hasLocation &&
	       (a.storage == GLSL_STORAGE_GEOMETRY_IN) == (b.storage == GLSL_STORAGE_GEOMETRY_IN);
}

TEST(ModuleFinalisation, LayoutOrderIsAStrictWeakOrderingThatKeepsTheRules)
{
	// The fixed seed and the plain remainders below repeat the same sets on every run, so a
	// failing round can be reproduced.
	std::mt19937 random(88);
	// The repeated zeros here and in flags make ordinary globals common enough to reach the
	// location and type rules.
	const uint32_t builtins[] = {0, 0, 0, 1, 2, 8, 108, 173, 187, 105};
	const uint32_t flags[] = {
		0, 0, 0, GLSL_RESOURCE_FLAG_INTERNAL, GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER, GLSL_RESOURCE_FLAG_USED};
	const uint32_t types[] = {GLSL_TYPE_FLOAT,  GLSL_TYPE_VEC2, GLSL_TYPE_VEC3,  GLSL_TYPE_VEC4,
	                          GLSL_TYPE_MAT4X4, GLSL_TYPE_BOOL, GLSL_TYPE_STRUCT};
	for (int round = 0; round < 200; round++)
	{
		const unsigned addressSpace = round % 2 == 0 ? GLSL_AS_VERTEX_OUT : GLSL_AS_FRAGMENT_IN;
		// Between 2 and 13 records, few enough to try every triple below.
		std::vector<GlobalLayoutFacts> set(2 + random() % 12);
		for (uint32_t i = 0; i < set.size(); i++)
		{
			GlobalLayoutFacts &facts = set[i];
			facts.position = i;
			facts.addressSpace = addressSpace;
			// About one record in eight has no symbol and keeps the initial values of the facts
			// not yet set.
			facts.hasSymbol = random() % 8 != 0;
			if (!facts.hasSymbol)
				continue;
			facts.flags = flags[random() % 6];
			facts.builtinId = builtins[random() % 10];
			facts.hasLocation = facts.builtinId == 0 && random() % 3 == 0;
			// Four possible values make equal locations likely; the value counts only when
			// hasLocation is set.
			facts.location = static_cast<int32_t>(random() % 4);
			facts.storage = random() % 4 == 0 ? GLSL_STORAGE_GEOMETRY_IN : GLSL_STORAGE_VERTEX_OUT;
			facts.typeSpecifier = types[random() % 7];
			facts.arrayDimensions = random() % 3;
		}
		for (const GlobalLayoutFacts &a : set)
		{
			EXPECT_FALSE(CompareGlobalLayoutFacts(a, a));
			for (const GlobalLayoutFacts &b : set)
			{
				const bool ab = CompareGlobalLayoutFacts(a, b);
				EXPECT_FALSE(ab && CompareGlobalLayoutFacts(b, a)) << a.position << " " << b.position;
				if (RulesDecide(a, b) && a.position != b.position)
				{
					/* Where the rules call two globals equal, the stable sort
					 * keeps module order. */
					const bool before = ReadRules(a, b);
					const bool after = ReadRules(b, a);
					// When the rules answer alike both ways, position decides: two sampler
					// containers at positions 3 and 5 give false twice, so 3 is expected first.
					EXPECT_EQ(ab, before != after ? before : a.position < b.position)
						<< "round " << round << ": " << a.position << " before " << b.position;
				}
				for (const GlobalLayoutFacts &c : set)
				{
					const bool bc = CompareGlobalLayoutFacts(b, c);
					if (ab && bc)
					{
						EXPECT_TRUE(CompareGlobalLayoutFacts(a, c));
					}
					/* Incomparability is transitive too. */
					const bool abTie = !ab && !CompareGlobalLayoutFacts(b, a);
					const bool bcTie = !bc && !CompareGlobalLayoutFacts(c, b);
					// Standard sorts require this as well: if a ties with b and b with c while a
					// and c are ordered, the sort has no defined result.
					if (abTie && bcTie)
					{
						EXPECT_TRUE(!CompareGlobalLayoutFacts(a, c) && !CompareGlobalLayoutFacts(c, a));
					}
				}
			}
		}
		// Stops after the first failing set, since one broken rule could otherwise report failures
		// for many triples in each later round.
		if (HasFailure())
			break;
	}
}

} // namespace
