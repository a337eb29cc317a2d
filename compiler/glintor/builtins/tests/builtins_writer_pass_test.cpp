/*
 * BuiltinsWriterPass over small modules with a registry of probe handlers,
 * and the system registry's groups, order and matching.
 */
#include <set>
#include <vector>

#include "builtins/builtin_writer.h"
#include "builtins/builtins_writer_pass.h"
#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/tests/pass_test_support.h"

namespace
{

/* What each probe factory saw, in call order. */
struct Seen
{
	std::string function;
	std::string factory;
	// A copy, as the caller's context need not outlive the factory call.
	BuiltinCallContext context;
	/* Read while the pass runs: the analysis behind the pointer ends with it. */
	int apiKind;
};
// Shared by the factories and the tests of this file; SetUp clears it, and its order is the order
// in which the pass called the factories.
std::vector<Seen> seen;

// Writes the smallest valid body, a return of the zero value, so that tests can tell a written
// function from a declaration.
class ReturnZero : public BuiltinWriter
{
  public:
	explicit ReturnZero(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		llvm::Type *type = function->getReturnType();
		// Void has no null value in LLVM, so it needs a return of its own.
		if (type->isVoidTy())
		{
			ReturnVoid();
			return;
		}
		Return(BuiltinExpr(this, true, llvm::Constant::getNullValue(type)));
	}
};

/* The vector form of a probe built-in: calls its scalar form by name. */
class CallsScalar : public BuiltinWriter
{
  public:
	explicit CallsScalar(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		// Calls the built-in by its base name. The mangled name, "_Z6scalarf" for a float, is made
		// from the operands, and the callee is at first just a declaration that the pass still has
		// to write.
		const BuiltinValue operands[] = {Argument(0)};
		Return(CallBuiltin("scalar", operands, function->getReturnType()));
	}
};

// Records the call before it runs the real whole-function factory, so the entry for a built-in
// comes before those of the built-ins it calls. The API kind is -1 when the context has no API
// information.
template <typename Handler>
void Probe(const BuiltinCallContext *context, const char *factory)
{
	seen.push_back({context->function->getName().str(), factory, *context,
	                context->apiInfo != nullptr ? static_cast<int>(context->apiInfo->ApiKind) : -1});
	WholeFunctionFactory<Handler>(context);
}
// Writes the same body as FactoryB; the tag alone tells a test which record was matched.
void FactoryA(const BuiltinCallContext *context)
{
	Probe<ReturnZero>(context, "A");
}
void FactoryB(const BuiltinCallContext *context)
{
	Probe<ReturnZero>(context, "B");
}
void FactoryVector(const BuiltinCallContext *context)
{
	Probe<CallsScalar>(context, "vector");
}

struct ProbeRow
{
	const char *name;
	BuiltinFactory *factory;
};

/* A registry of two groups: the shared one, and one searched first by
 * SPIR-V modules only. */
class ProbeRegistry
{
  public:
	ProbeRegistry()
	{
		// A leading slash marks a pattern, other names are compared as a whole. "pending" stands
		// for a built-in whose handler does not write a body.
		const ProbeRow shared[] = {
			{"isnan", FactoryA},         {"isinf", FactoryA},
			{"sqrt", FactoryA},          {"/^(l:)?texelFetch", FactoryA},
			{"/atomi?c?_add", FactoryA}, {"vec", FactoryVector},
			{"scalar", FactoryB},        {"pending", PendingBuiltinFactory},
		};
		for (const ProbeRow &row : shared)
		{
			sharedRecords.emplace_back();
			RegisterBuiltin(sharedRecords.back(), row.name, std::strlen(row.name), row.factory);
		}
		RegisterBuiltin(spirvRecord, "isinf", 5, FactoryB);
		// Taken after the loop, because adding records can move the vector's storage and leave an
		// earlier pointer dangling.
		sharedGroup = {sharedRecords.data(), sharedRecords.size()};
		spirvGroup = {&spirvRecord, 1};
		// Search order is priority: "isinf" is in both groups, and SPIR-V modules have to find
		// this one, FactoryB, first.
		graphics[0] = &spirvGroup;
		graphics[1] = &sharedGroup;
		common[0] = &sharedGroup;
		registry.lists[0] = {common, 1};
		registry.lists[1] = {common, 1};
		registry.lists[2] = {graphics, 2};
	}

	// Points into the arrays and groups below, which belong to this object. A copied or moved
	// registry would still point to the members of the old one.
	BuiltinRegistry registry;

  private:
	std::vector<BuiltinRegistration> sharedRecords;
	BuiltinRegistration spirvRecord;
	BuiltinGroup sharedGroup;
	BuiltinGroup spirvGroup;
	const BuiltinGroup *common[1];
	const BuiltinGroup *graphics[2];
};

// Module metadata from which the pass tells the API. A test appends one of these to its module, so
// the shared use of !0 does not clash.
const char *const kOpenCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";
const char *const kGLSL = "!glsl.shader_type = !{!0}\n!0 = !{!\"Fragment\"}\n";
const char *const kSPIRV = "!SPV.API.tholm = !{}\n";

class WriterPassTest : public PassTest
{
  protected:
	// Also called by hand at the start of each row in the table tests, so it has to reset whatever
	// a previous run left behind.
	void SetUp() override
	{
		seen.clear();
		ClearCompileFailures();
		/* A new module may reuse the address of the last one. */
		analyses.modules.clear();
	}

	/* A module whose function @user calls each named declaration once with
	 * a float; the unused declaration _Z5isinff is there too. */
	void Build(const char *api, std::initializer_list<const char *> used)
	{
		text.clear();
		std::string body;
		bool isinfUsed = false;
		for (const char *name : used)
		{
			// A test may use _Z5isinff itself; declaring it a second time below would be a parse
			// error.
			isinfUsed = isinfUsed || std::string(name) == "_Z5isinff";
			// The names are quoted because some contain a colon, which a plain LLVM identifier
			// can't have.
			text += std::string("declare float @\"") + name + "\"(float)\n";
			// The length of the body so far makes the result names unique: a first call to
			// _Z5isnanf is %r0 and adds 42 characters, so the second call is %r42.
			body += std::string("  %r") + std::to_string(body.size()) + " = call float @\"" + name + "\"(float %x)\n";
		}
		text += isinfUsed ? "" : "declare float @_Z5isinff(float)\n";
		text += "define void @user(float %x) {\n" + body + "  ret void\n}\n" + api;
		Parse(text.c_str());
	}

	llvm::PreservedAnalyses Run(const BuiltinsWriterOptions &options = {}, const BuiltinRegistry *registry = nullptr)
	{
		// A null registry means the probes here. The pass gives null its own meaning, the system
		// registry, so a test that wants that one has to build the pass itself.
		return RunWithTargetAnalyses(BuiltinsWriterPass(options, registry != nullptr ? registry : &probes.registry));
	}

	// Requires a body, private linkage and the dso_local mark together; a missing function counts
	// as not written.
	bool Written(const char *name)
	{
		llvm::Function *function = module->getFunction(name);
		return function != nullptr && !function->isDeclaration() &&
		       function->getLinkage() == llvm::GlobalValue::PrivateLinkage && function->isDSOLocal();
	}

	ProbeRegistry probes;
	std::string text;
};

// Both spellings of isnan have the same base name and are written. "_Z12" has no name after its
// number, so it matches no record. _Z5isinff would match but has no calls.
TEST_F(WriterPassTest, UsedDeclarationsAreWrittenAndMadePrivate)
{
	Build(kOpenCL, {"_Z5isnanf", "_ZL5isnanf", "_Z12"});
	const llvm::PreservedAnalyses preserved = Run();
	EXPECT_TRUE(Written("_Z5isnanf"));
	EXPECT_TRUE(Written("_ZL5isnanf"));
	EXPECT_TRUE(module->getFunction("_Z12")->isDeclaration());
	EXPECT_TRUE(module->getFunction("_Z5isinff")->isDeclaration()) << "no uses";
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_TRUE(preserved.allAnalysesInSetPreserved<llvm::CFGAnalyses>());
}

// "atomic_fetch_add" does not match the pattern for atomic_add, which wants _add directly after
// the optional letters i and c.
TEST_F(WriterPassTest, NothingWrittenPreservesEverything)
{
	Build(kOpenCL, {"_Z7unknownf", "_Z16atomic_fetch_addf"});
	EXPECT_TRUE(Run().areAllPreserved());
	EXPECT_TRUE(seen.empty());
}

TEST_F(WriterPassTest, AModuleOfNoKnownApiIsNotChanged)
{
	Build("", {"_Z5isnanf"});
	// The text is compared as well, since the returned set is just what the pass claims about
	// itself.
	const std::string before = PrintIR(*module);
	EXPECT_TRUE(Run().areAllPreserved());
	EXPECT_EQ(PrintIR(*module), before);
}

struct MatchRow
{
	const char *api;
	const char *name;
	const char *factory; /* null: no match */
	bool relaxed;
	bool graphicsApi;
};

// One "l:" is removed before the lookup, so "l:sqrt" finds sqrt and "l:l:sqrt" finds nothing. The
// prefix makes the call relaxed for the graphics APIs but not for OpenCL. Patterns match a part of
// the name unless anchored: "texelFetchLod" passes with its extra ending, while "xtexelFetch"
// fails at the ^.
TEST_F(WriterPassTest, BaseNamesMatchExactNamesPrefixedNamesAndPatterns)
{
	const MatchRow rows[] = {
		{kGLSL, "_Z6l:sqrtf", "A", true, true},           {kOpenCL, "_Z6l:sqrtf", "A", false, false},
		{kSPIRV, "_Z6l:sqrtf", "A", true, true},          {kGLSL, "_Z12l:texelFetchf", "A", true, true},
		{kGLSL, "_Z15l:texelFetchLodf", "A", true, true}, {kGLSL, "_Z10atomic_addf", "A", false, true},
		{kGLSL, "_Z8atom_addf", "A", false, true},        {kGLSL, "_Z11xtexelFetchf", nullptr, false, true},
		{kGLSL, "_Z8l:l:sqrtf", nullptr, false, true},    {kSPIRV, "_Z5isinff", "B", false, true},
		{kGLSL, "_Z5isinff", "A", false, true},           {kGLSL, "sqrt", "A", false, true},
	};
	for (const MatchRow &row : rows)
	{
		SetUp();
		Build(row.api, {row.name});
		Run();
		if (row.factory == nullptr)
		{
			EXPECT_TRUE(seen.empty()) << row.name;
			continue;
		}
		// Just one factory call is expected, as the unused _Z5isinff must not be handled. The
		// check also guards the index below.
		ASSERT_EQ(seen.size(), 1u) << row.name;
		EXPECT_EQ(seen[0].factory, row.factory) << row.name;
		EXPECT_EQ(seen[0].context.relaxed, row.relaxed) << row.name;
		EXPECT_EQ(seen[0].context.graphicsApi, row.graphicsApi) << row.name;
		EXPECT_TRUE(Written(row.name)) << row.name;
	}
}

// The first sweep sees vec alone; its body adds the call to scalar. If the pass stopped there,
// _Z6scalarf would stay a declaration.
TEST_F(WriterPassTest, CalledBuiltinsAreWrittenOnTheNextSweep)
{
	Build(kOpenCL, {"_Z3vecf"});
	Run();
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].function, "_Z3vecf");
	EXPECT_EQ(seen[1].function, "_Z6scalarf");
	EXPECT_TRUE(Written("_Z3vecf"));
	EXPECT_TRUE(Written("_Z6scalarf"));
}

// One pending built-in does not stop the rest: isnan is still written. The module records which
// one is pending, and the compile counts as failed.
TEST_F(WriterPassTest, APendingHandlerLeavesTheDeclarationAndMarksTheModule)
{
	Build(kOpenCL, {"_Z7pendingf", "_Z5isnanf"});
	Run();
	EXPECT_TRUE(module->getFunction("_Z7pendingf")->isDeclaration());
	EXPECT_TRUE(Written("_Z5isnanf"));
	EXPECT_EQ(GetPendingPasses(*module), std::vector<std::string>{"built-in pending"});
	EXPECT_TRUE(HasCompileFailed(*module));
}

TEST_F(WriterPassTest, OptionsReachTheCallContext)
{
	// The eight values run through the combinations of the three switches. For 6, relaxed is off,
	// the other two are on, and the flags are 0x19 | 6 = 0x1F.
	for (int bit = 0; bit < 8; ++bit)
	{
		SetUp();
		Build(kOpenCL, {"_Z5isnanf"});
		BuiltinsWriterOptions options;
		options.fastMathFlags = 0x19u | static_cast<uint32_t>(bit);
		options.relaxed = (bit & 1) != 0;
		options.actualLocalSize = (bit & 2) != 0;
		options.highAccuracy = (bit & 4) != 0;
		options.graphicsApi = true; /* the pass sets it from the module */
		Run(options);
		ASSERT_EQ(seen.size(), 1u);
		const BuiltinCallContext &context = seen[0].context;
		EXPECT_EQ(context.fastMathFlags, options.fastMathFlags);
		EXPECT_EQ(context.relaxed, options.relaxed);
		EXPECT_EQ(context.actualLocalSize, options.actualLocalSize);
		EXPECT_EQ(context.highAccuracy, options.highAccuracy);
		EXPECT_FALSE(context.graphicsApi);
		// Compared with null but not read, since the analysis it points to is gone by now; the
		// kind was saved during the run.
		ASSERT_NE(context.apiInfo, nullptr);
		EXPECT_EQ(seen[0].apiKind, static_cast<int>(API_KIND_OPENCL));
	}
}

/* The system registry. */

std::string GroupNames(const BuiltinApiList &list)
{
	std::string text;
	for (size_t i = 0; i < list.count; ++i)
	{
		text += (i == 0 ? "" : " ") + std::to_string(list.groups[i]->count);
	}
	return text;
}

TEST(SystemRegistryTest, GroupsAndSearchOrder)
{
	const BuiltinRegistry &registry = InitialiseBuiltinRegistry();
	// A second call returns the same registry, so pointers to its records can be compared between
	// tests.
	EXPECT_EQ(&InitialiseBuiltinRegistry(), &registry);
	/* Record counts of the groups, in each API's search order. */
	EXPECT_EQ(GroupNames(registry.lists[0]), "89 34 36 12 12 11 20 54 17");
	EXPECT_EQ(GroupNames(registry.lists[1]), "11 8 5 14 20 10 35 14 53 4");
	EXPECT_EQ(GroupNames(registry.lists[2]), "11 8 5 14 1 4 35 14 53 4");
	// Lists share groups, so a set counts each group once: the three lists have 29 entries for 21
	// groups, and their counts add up to 608 for 464 records. Adding a built-in changes these
	// totals and the counts above.
	std::set<const BuiltinGroup *> groups;
	size_t records = 0;
	for (const BuiltinApiList &list : registry.lists)
	{
		for (size_t i = 0; i < list.count; ++i)
		{
			if (groups.insert(list.groups[i]).second)
			{
				records += list.groups[i]->count;
			}
		}
	}
	EXPECT_EQ(groups.size(), 21u);
	EXPECT_EQ(records, 464u);
	for (const BuiltinGroup *group : groups)
	{
		for (size_t i = 0; i < group->count; ++i)
		{
			const BuiltinRegistration &record = group->records[i];
			// The slash in the name and the compiled pattern must agree, and the next check makes
			// sure that the pattern compiled.
			EXPECT_EQ(record.pattern != nullptr, record.name[0] == '/') << record.name;
			EXPECT_TRUE(record.pattern == nullptr || record.pattern->isValid()) << record.name;
		}
	}
}

struct LookupRow
{
	int api; /* list index */
	const char *baseName;
	const char *record; /* null: no match */
};

// The order of records decides where several match: "vstore_half4_rtz" also fits "/^vstore[0-9]*",
// whose digits may be absent, but has to find the half pattern. ZUL::subgroup_elect is found in
// list 1 and in neither of the others.
TEST(SystemRegistryTest, LookupsFindTheFirstMatchingRecord)
{
	const BuiltinRegistry &registry = InitialiseBuiltinRegistry();
	const LookupRow rows[] = {
		{0, "isnan", "isnan"},
		{0, "vstore_half4_rtz", "/^vstorea?_half[0-9]*(_rt[ezpn])?"},
		{0, "vstore4", "/^vstore[0-9]*"},
		{0, "vload_burst8", "/^vload_burst*"},
		{0, "atomic_add", "/atomi?c?_add"},
		{0, "atom_add", "/atomi?c?_add"},
		{0, "atomic_fetch_add", nullptr},
		{0, "as_uint4", "/^as_(u)?int4"},
		{0, "l:sqrt", "sqrt"},
		{0, "ZUL::subgroup_elect", nullptr},
		{0, "", nullptr},
		{1, "ZUL::subgroup_elect", "ZUL::subgroup_elect"},
		{1, "l:textureLod", "textureLod"},
		{1, "l:texelFetch", "/^(l:)?texelFetch"},
		{1, "sparseTexelFetchOffset", "/^(l:)?sparseTexelFetchOffset"},
		{2, "ZUL::subgroup_elect", nullptr},
		{2, "smoothstep", "smoothstep"},
	};
	for (const LookupRow &row : rows)
	{
		const BuiltinRegistration *found = FindBuiltin(registry.lists[row.api], row.baseName);
		if (row.record == nullptr)
		{
			EXPECT_EQ(found, nullptr) << row.baseName;
			continue;
		}
		ASSERT_NE(found, nullptr) << row.baseName;
		// Compares the record's own text, pattern sign included, using the stored length.
		EXPECT_EQ(llvm::StringRef(found->name, found->length), row.record) << row.baseName;
	}
	/* The same text, different records by API. */
	EXPECT_NE(FindBuiltin(registry.lists[1], "isinf"), FindBuiltin(registry.lists[2], "isinf"));
	// Compares the factories, not the records, so it holds whether or not the two lists share the
	// record.
	EXPECT_EQ(FindBuiltin(registry.lists[1], "isinf")->factory, FindBuiltin(registry.lists[0], "isinf")->factory);
	EXPECT_NE(FindBuiltin(registry.lists[1], "smoothstep"), FindBuiltin(registry.lists[2], "smoothstep"));
}

TEST_F(WriterPassTest, TheSystemRegistryWritesSetUserEventStatus)
{
	Parse("declare void @_Z21set_user_event_statusPU3AS59clk_eventi(i8 addrspace(5)*, i32)\n"
	      "define void @user(i8 addrspace(5)* %e) {\n"
	      "  call void @_Z21set_user_event_statusPU3AS59clk_eventi(i8 addrspace(5)* %e, i32 0)\n"
	      "  ret void\n}\n"
	      "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n");
	// Built directly with a null registry, as Run would put the probes in its place.
	RunWithTargetAnalyses(BuiltinsWriterPass(BuiltinsWriterOptions(), nullptr));
	llvm::Function *function = module->getFunction("_Z21set_user_event_statusPU3AS59clk_eventi");
	EXPECT_FALSE(function->isDeclaration());
	EXPECT_EQ(function->getLinkage(), llvm::GlobalValue::PrivateLinkage);
	// The written body is a lone return: the call is accepted and has no effect.
	EXPECT_EQ(function->getEntryBlock().size(), 1u);
	EXPECT_TRUE(llvm::isa<llvm::ReturnInst>(function->getEntryBlock().front()));
	EXPECT_FALSE(HasCompileFailed(*module));
}

} // namespace
