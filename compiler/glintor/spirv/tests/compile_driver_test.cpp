/*
 * The compile driver: what module each (stream, descriptor) leaves in the
 * client and why the compile stops, the program record's allocation, and
 * the marking of the parts of each variable that access chains reach. Every
 * compile ends without a program for now: the first stand-in on the road
 * (a pass, the intersection lowering or the translation) rejects it.
 */
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bil_compile_driver.h"
#include "bil_entry_points.h"
#include "bil_local_client.h"
#include "reader_fixture.h"

namespace
{

/* Whether a compile gave a program, which is then released as the caller
 * releases it. */
bool Released(BILProgram *program)
{
	if (program == nullptr)
	{
		return false;
	}
	BILDestroy(program);
	return true;
}

/* The caller's allocator: counts requests, fails from request number
 * `failAt` on (0: never), fills what it gives with a pattern instead of
 * zeros, and keeps every block for the test to look at and free. */
struct CountingAllocator
{
	uint32_t requests = 0;
	uint32_t failAt = 0;
	std::vector<void *> blocks;

	static void *Allocate(void *user, size_t size)
	{
		CountingAllocator *self = static_cast<CountingAllocator *>(user);
		self->requests++;
		if (self->failAt != 0 && self->requests >= self->failAt)
		{
			return nullptr;
		}
		void *block = std::malloc(size);
		std::memset(block, 0xA5, size);
		self->blocks.push_back(block);
		return block;
	}
	~CountingAllocator()
	{
		for (void *block : blocks)
		{
			std::free(block);
		}
	}
};

/* One vertex entry point whose interface lists its output only: the
 * unlisted input makes narrowing needed even with a single entry point. */
const char *const vertexWithUnlistedInput = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %main "main" %out
OpDecorate %out Location 0
OpDecorate %in Location 0
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%float = OpTypeFloat 32
%pin = OpTypePointer Input %float
%pout = OpTypePointer Output %float
%in = OpVariable %pin Input
%out = OpVariable %pout Output
%one = OpConstant %float 1
%main = OpFunction %void None %fnvoid
%l = OpLabel
OpStore %out %one
OpReturn
OpFunctionEnd
)";

const char *const anyHitShader = R"(
OpCapability RayTracingKHR
OpExtension "SPV_KHR_ray_tracing"
OpMemoryModel Logical GLSL450
OpEntryPoint AnyHitKHR %hit "hit"
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%hit = OpFunction %void None %fnvoid
%l = OpLabel
OpReturn
OpFunctionEnd
)";

const char *const intersectionShader = R"(
OpCapability RayTracingKHR
OpExtension "SPV_KHR_ray_tracing"
OpMemoryModel Logical GLSL450
OpEntryPoint IntersectionKHR %isect "isect"
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%isect = OpFunction %void None %fnvoid
%l = OpLabel
OpReturn
OpFunctionEnd
)";

class CompileDriverTest : public SpirvReaderTest
{
  protected:
	CountingAllocator allocator;
	BILParseArgs args{};
	uint32_t options = BILParseOptionsWord;
	std::unique_ptr<BILLocalClient> local;

	std::vector<BILProgram *> programs;

	void SetUp() override
	{
		args.allocate = &CountingAllocator::Allocate;
		args.userValue = &allocator;
	}
	/* What the caller releases of every program compiled (BILDestroy
	 * clears what it frees, so a test may release one itself first). */
	void TearDown() override
	{
		for (BILProgram *program : programs)
		{
			BILDestroy(program);
		}
	}

	/* Compiles the streams with a fresh client; the module it is left
	 * holding is local->module. */
	BILProgram *Compile(const std::vector<BILStreamDesc> &streams)
	{
		local.reset(new BILLocalClient(&args, &options));
		BILProgram *program = BILCompileStreams(local.get(), streams, &args, &options);
		if (program != nullptr)
		{
			programs.push_back(program);
		}
		return program;
	}
	static BILStreamDesc Stream(const std::vector<uint32_t> &words, const char *entry, uint32_t stage,
	                            const BILSpecializationInfo *specialization = nullptr)
	{
		return BILStreamDesc{words.data(), static_cast<uint32_t>(words.size()), specialization, entry, stage};
	}
	std::string Error() const
	{
		return local->module != nullptr && !local->module->errors.empty() ? local->module->errors[0] : "";
	}
	std::vector<std::string> EntryNames() const
	{
		std::vector<std::string> names;
		for (BILEntryPoint *entryPoint : local->module->entryPoints)
		{
			names.push_back(entryPoint->name);
		}
		return names;
	}
	int64_t SpecConstantValue() const
	{
		for (BILConstant *constant : local->module->constants)
		{
			if (constant->kind == BILKindIntConstant && constant->decorations.Find(BILDecorationSpecId))
			{
				EXPECT_EQ(constant->isSpec, 0) << "the pass list clears the flag";
				return static_cast<int64_t>(static_cast<BILIntConstant *>(constant)->bits);
			}
		}
		return -1;
	}
};

TEST_F(CompileDriverTest, EachStreamIsNarrowedSpecialisedAndLeftInTheClient)
{
	std::vector<uint32_t> two = Assembly(twoComputeEntryPoints);
	std::vector<uint32_t> vertex = Assembly(vertexWithUnlistedInput);
	ASSERT_FALSE(two.empty() || vertex.empty());
	int32_t value = 42;
	BILSpecializationMapEntry entry{7, 0, sizeof(value)};
	BILSpecializationInfo specialization{1, &entry, sizeof(value), &value};
	BILSpecializationInfo noEntries{0, &entry, sizeof(value), &value};
	struct
	{
		const std::vector<uint32_t> *words;
		const char *entry;
		uint32_t stage;
		const BILSpecializationInfo *specialization;
		std::vector<std::string> entryPoints;
		int64_t specValue;
		size_t globals;
	} rows[] = {
		{&two, "a", 5, &specialization, {"a"}, 42, 1},
		/* b reaches neither the variable nor the constant. */
		{&two, "b", 5, &specialization, {"b"}, -1, 0},
		{&two, nullptr, 5, &specialization, {"a", "b"}, 42, 1},
		/* A name of another execution model selects nothing. */
		{&two, "a", 4, nullptr, {"a", "b"}, 3, 1},
		/* A map without entries is not applied before the passes. */
		{&two, "a", 5, &noEntries, {"a"}, 3, 1},
		/* A vertex shader compiled alone also gets its position output. */
		{&vertex, "main", 0, nullptr, {"main"}, -1, 2},
		{&vertex, "other", 0, nullptr, {"main"}, -1, 3},
	};
	for (const auto &row : rows)
	{
		SCOPED_TRACE(std::string("entry ") + (row.entry != nullptr ? row.entry : "(none)") + " stage " +
		             std::to_string(row.stage));
		/* One entry point left compiles; with none or two, the writer has
		 * no single function for the one record. */
		const bool single = row.entryPoints.size() == 1;
		EXPECT_EQ(Compile({Stream(*row.words, row.entry, row.stage, row.specialization)}) != nullptr, single);
		ASSERT_NE(local->module, nullptr);
		EXPECT_EQ(Error(), single ? "" : "the Uniflex writer produced no program") << DumpModule(*local->module);
		EXPECT_EQ(EntryNames(), row.entryPoints);
		EXPECT_EQ(SpecConstantValue(), row.specValue);
		EXPECT_EQ(local->module->globalVariables.size(), row.globals);
		EXPECT_EQ(local->specialization, nullptr);
	}
}

TEST_F(CompileDriverTest, EveryStageIsReadInBothByteOrdersAndCompilesOrStopsAtAStandIn)
{
	struct
	{
		const char *stage;
		uint32_t stageWord;
		const char *source;
	} rows[] = {
		{"vert", 0, "#version 450\nlayout(location=0) in vec4 p;\nvoid main() { gl_Position = p; }"},
		{"tesc", 1,
	     "#version 450\nlayout(vertices=3) out;\nvoid main() { gl_TessLevelOuter[0] = 1.0; "
	     "gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position; }"},
		{"tese", 2, "#version 450\nlayout(triangles) in;\nvoid main() { gl_Position = gl_in[0].gl_Position; }"},
		{"geom", 3,
	     "#version 450\nlayout(points) in;\nlayout(points, max_vertices=1) out;\n"
	     "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); }"},
		{"frag", 4, "#version 450\nlayout(location=0) out vec4 c;\nvoid main() { c = vec4(1.0); }"},
		{"comp", 5,
	     "#version 450\nlayout(local_size_x=8) in;\nlayout(std430, binding=0) buffer B { uint v[]; };\n"
	     "void main() { v[gl_GlobalInvocationID.x] = 1u; }"},
	};
	/* Every graphics stage is in the pipeline, as the tessellation stages
	 * need their neighbours. */
	args.stagePresentMask = 0x1F;
	for (const auto &row : rows)
	{
		SCOPED_TRACE(row.stage);
		std::vector<uint32_t> words = Glsl(row.stage, row.source);
		ASSERT_FALSE(words.empty());
		for (bool swap : {false, true})
		{
			std::vector<uint32_t> stream = swap ? SpirvByteSwapped(words) : words;
			const bool compiled = Compile({Stream(stream, "main", row.stageWord)}) != nullptr;
			ASSERT_NE(local->module, nullptr);
			/* A program, or a later stand-in: a pass not built, or a built-in
			 * input the translation does not set up yet. The compute shader
			 * gets past the passes to its buffer's binding, which needs the
			 * pipeline layout these arguments do not give. */
			EXPECT_TRUE((compiled && Error().empty()) || Error().find("is not built yet") != std::string::npos ||
			            Error().find("is not translated yet") != std::string::npos ||
			            (row.stageWord == 5 && Error() == "internal error: a binding query without a pipeline layout"))
				<< Error() << "\n"
				<< DumpModule(*local->module);
			ASSERT_EQ(local->module->entryPoints.size(), 1u);
			EXPECT_EQ(local->module->ExecutionModel(), BILStageToExecutionModel(row.stageWord));
		}
	}
}

TEST_F(CompileDriverTest, AnIntersectionShaderIsJoinedWithTheSecondStreamOnly)
{
	std::vector<uint32_t> isect = Assembly(intersectionShader);
	std::vector<uint32_t> hit = Assembly(anyHitShader);
	std::vector<uint32_t> two = Assembly(twoComputeEntryPoints);
	ASSERT_FALSE(isect.empty() || hit.empty() || two.empty());
	/* The lowering makes the any-hit entry point a function of the
	 * intersection shader's program. */
	auto anyHitFunction = [this]()
	{
		for (BILFunction *function : local->module->functions)
		{
			if (function->name == "ZUL::AnyHitFunc")
			{
				return true;
			}
		}
		return false;
	};
	/* Both compile whole: the ray inputs the lowering reads come from the
	 * ray's fields. */
	BILProgram *joined = Compile({Stream(isect, "isect", 7), Stream(hit, "hit", 8), Stream(two, nullptr, 5)});
	EXPECT_NE(joined, nullptr) << Error();
	if (joined != nullptr)
	{
		BILDestroy(joined);
	}
	EXPECT_EQ(EntryNames(), (std::vector<std::string>{"isect"}));
	EXPECT_TRUE(anyHitFunction());

	BILProgram *alone = Compile({Stream(isect, "isect", 7)});
	EXPECT_NE(alone, nullptr) << Error();
	if (alone != nullptr)
	{
		BILDestroy(alone);
	}
	EXPECT_EQ(EntryNames(), (std::vector<std::string>{"isect"}));
	EXPECT_FALSE(anyHitFunction());

	/* Any other first module compiles alone: the any-hit shader through
	 * its own transform. */
	if (BILProgram *alone = Compile({Stream(hit, "hit", 8), Stream(isect, "isect", 7)}))
	{
		BILDestroy(alone);
	}
	EXPECT_EQ(Error().find("LowerIntersectionShader"), std::string::npos) << Error();
	EXPECT_EQ(Error().find("standaloneAnyHitTransform"), std::string::npos) << Error();
	EXPECT_EQ(EntryNames(), (std::vector<std::string>{"hit"}));
}

TEST_F(CompileDriverTest, AStreamThatDoesNotReadStopsTheCompileWithItsReason)
{
	std::vector<uint32_t> good = Assembly(twoComputeEntryPoints);
	ASSERT_FALSE(good.empty());
	uint32_t garbage[] = {0x07230203, 0x10000, 0, 5, 0, 0xffff0001};
	std::vector<uint32_t> bad(garbage, garbage + 6);
	EXPECT_EQ(Compile({Stream(good, "a", 5), Stream(bad, "main", 4)}), nullptr);
	EXPECT_NE(Error().find("SPIR-V stream: "), std::string::npos) << Error();
	EXPECT_EQ(allocator.requests, 0u);
	/* No words at all. */
	EXPECT_EQ(Compile({BILStreamDesc{nullptr, 0, nullptr, "main", 4}}), nullptr);
	EXPECT_EQ(Error(), "SPIR-V stream: no words");
	EXPECT_EQ(Compile({}), nullptr);
}

TEST_F(CompileDriverTest, TheRecordIsRequestedOnceAndClearedAndAFailedRequestStops)
{
	/* Both entry points stay: the compile fails after its record request,
	 * as the writer has no single function for the record. */
	std::vector<uint32_t> words = Assembly(twoComputeEntryPoints);
	ASSERT_FALSE(words.empty());
	EXPECT_EQ(Compile({Stream(words, nullptr, 5)}), nullptr);
	EXPECT_EQ(allocator.requests, 1u);
	ASSERT_EQ(allocator.blocks.size(), 1u);
	/* The record was cleared, whatever the callback gave, and nothing was
	 * left pointing into it. */
	const uint8_t *record = static_cast<const uint8_t *>(allocator.blocks[0]);
	EXPECT_TRUE(std::all_of(record, record + sizeof(BILProgram), [](uint8_t b) { return b == 0; }));
	EXPECT_EQ(local->program, nullptr);

	/* A callback that has nothing from its first request on. */
	allocator.requests = 0;
	allocator.failAt = 1;
	EXPECT_EQ(Compile({Stream(words, nullptr, 5)}), nullptr);
	EXPECT_EQ(allocator.requests, 1u);
	EXPECT_EQ(Error(), "the allocation callback gave no memory for the program record");

	/* Failing from the second request on: the record is had, the compile
	 * still stops where it would. */
	allocator.requests = 0;
	allocator.failAt = 2;
	EXPECT_EQ(Compile({Stream(words, nullptr, 5)}), nullptr);
	EXPECT_EQ(allocator.requests, 1u);
	EXPECT_EQ(Error(), "the Uniflex writer produced no program");
}

TEST_F(CompileDriverTest, TheStagesInputAreaIsClearedAndNodesGetDefaultNames)
{
	std::vector<uint32_t> words =
		Glsl("frag", "#version 450\nlayout(location=0) out vec4 c;\nvoid main() { c = vec4(1.0); }");
	ASSERT_FALSE(words.empty());
	std::memset(args.fragmentInputMask, 0xff, sizeof(args.fragmentInputMask));
	std::memset(args.geometryInputMask, 0xff, sizeof(args.geometryInputMask));
	EXPECT_NE(Compile({Stream(words, "main", 4)}), nullptr) << Error();
	EXPECT_TRUE(std::all_of(std::begin(args.fragmentInputMask), std::end(args.fragmentInputMask),
	                        [](uint32_t w) { return w == 0; }));
	EXPECT_TRUE(std::all_of(std::begin(args.geometryInputMask), std::end(args.geometryInputMask),
	                        [](uint32_t w) { return w == 0xffffffffu; }));
	for (BILNode *node : local->module->nodeSet)
	{
		EXPECT_FALSE(node->name.empty()) << "node %" << node->resultId << " kind " << node->kind;
	}
}

/* A client whose answer breaks an invariant of the model deep inside the
 * pass list: the compile is rejected, nothing leaves the driver. */
class BrokenClient : public BILLocalClient
{
  public:
	using BILLocalClient::BILLocalClient;
	uint8_t ForceSignedZeroInfNanPreserve() override { BILAbort("a client answer out of its range"); }
};

TEST_F(CompileDriverTest, AnInternalCheckRejectsTheCompileInsteadOfEndingTheProcess)
{
	std::vector<uint32_t> words = Assembly(twoComputeEntryPoints);
	ASSERT_FALSE(words.empty());
	BrokenClient broken(&args, &options);
	EXPECT_EQ(BILCompileStreams(&broken, {Stream(words, "a", 5)}, &args, &options), nullptr);
	ASSERT_NE(broken.module, nullptr);
	ASSERT_FALSE(broken.module->errors.empty());
	EXPECT_EQ(broken.module->errors.back(), "internal error: a client answer out of its range");
	EXPECT_EQ(broken.program, nullptr);
}

TEST_F(SpirvReaderTest, ComponentUsesFollowAccessChainsAndStopAtOtherUses)
{
	ReadGlsl("frag", R"(#version 450
struct S { vec4 a; vec4 b[2]; vec4 c[16]; };
layout(location=0) out vec4 o;
layout(std140, binding=0) uniform U { S s; vec4 whole; } u;
layout(std140, binding=1) uniform W { vec4 x; vec4 y; } w;
layout(location=1) flat in int k;
void main() { o = u.s.b[1] + u.s.c[k]; o += vec4(w.y.x); }
)");
	BILMarkComponentUses(&m);
	BILVariable *u = Var("u");
	BILVariable *w = Var("w");
	BILVariable *out = Var("o");
	ASSERT_TRUE(u != nullptr && w != nullptr && out != nullptr);
	ASSERT_NE(u->usageTree, nullptr);
	const BILUsageTree *s = u->usageTree->children.at(0);
	EXPECT_TRUE(u->usageTree->used);
	EXPECT_FALSE(u->usageTree->children.at(1)->used) << "u.whole";
	EXPECT_FALSE(s->children.at(0)->used) << "u.s.a";
	EXPECT_FALSE(s->children.at(1)->children.at(0)->used) << "u.s.b[0]";
	EXPECT_TRUE(s->children.at(1)->children.at(1)->used) << "u.s.b[1]";
	/* Sixteen elements share one child, which a dynamic index marks. */
	ASSERT_EQ(s->children.at(2)->children.size(), 1u);
	EXPECT_TRUE(s->children.at(2)->children.at(0)->used);
	EXPECT_FALSE(w->usageTree->children.at(0)->used);
	EXPECT_TRUE(w->usageTree->children.at(1)->used);
	/* A store is not an access chain: the whole output is used. */
	EXPECT_TRUE(out->usageTree->used);
}

TEST_F(SpirvModuleTest, KeptVariablesAreUsedWholeAndAnIndexPastTheEndMarksNoElement)
{
	BILType *vec = Vec(4, Float());
	BILVariable *kept = Variable(vec, BILStorageInput);
	m.keptInterfaceVariables.insert(kept);
	BILVariable *chained = Variable(vec, BILStoragePrivate);
	m.CreateInstruction(BILOpAccessChain, Ptr(Float(), BILStoragePrivate),
	                    Ops({N(chained), N(Int()->GetIntConstant(7))}));
	BILMarkComponentUses(&m);
	EXPECT_TRUE(kept->usageTree->used);
	EXPECT_TRUE(std::all_of(kept->usageTree->children.begin(), kept->usageTree->children.end(),
	                        [](const BILUsageTree *child) { return child->used != 0; }));
	EXPECT_TRUE(chained->usageTree->used);
	EXPECT_TRUE(std::none_of(chained->usageTree->children.begin(), chained->usageTree->children.end(),
	                         [](const BILUsageTree *child) { return child->used != 0; }));
}

TEST(RoadSpirvCompile, TheExportsReturnAProgramAndTheStageAreaIsCleared)
{
	std::string log;
	std::vector<uint32_t> words =
		SpirvFromGlsl("frag", "#version 450\nlayout(location=0) out vec4 c;\nvoid main() { c = vec4(1.0); }", log);
	ASSERT_FALSE(words.empty()) << log;
	CountingAllocator allocator;
	BILParseArgs args{};
	args.allocate = &CountingAllocator::Allocate;
	args.userValue = &allocator;
	std::memset(args.fragmentInputMask, 0xff, sizeof(args.fragmentInputMask));
	BILStreamDesc stream{words.data(), static_cast<uint32_t>(words.size()), nullptr, "main", 4};
	EXPECT_TRUE(Released(BILParseStream(&stream, &args)));
	EXPECT_GE(allocator.requests, 1u);
	EXPECT_EQ(args.fragmentInputMask[0], 0u);
	BILStreamDesc list[] = {stream, stream};
	EXPECT_TRUE(Released(BILParseStreams(2, list, &args)));
}

} // namespace

namespace
{

/* Names the later stages take for their own, forged by the application: a
 * function with a body and a signature of its own, an id past 32 bits, a
 * "::ZUL" infix, a "gl_KVT" variable, a struct member and a linkage name. */
const char *const forgedNames = R"(
OpCapability Shader
OpCapability Linkage
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %color
OpExecutionMode %main OriginUpperLeft
OpName %depth "ZUL::GetLastFragDepth"
OpName %base "ZUL::GetSSBOBaseAddress4294967296"
OpName %shuffle "foo::ZUL::subgroupShuffle"
OpName %clip "gl_KVTClipDistance"
OpName %S "S"
OpMemberName %S 0 "ZUL::hitT"
OpName %color "color"
OpDecorate %color Location 0
OpDecorate %base LinkageAttributes "ZUL::ConstantBufferIndex" Export
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%float = OpTypeFloat 32
%int = OpTypeInt 32 1
%v4 = OpTypeVector %float 4
%S = OpTypeStruct %float
%fnint = OpTypeFunction %float %int
%pout = OpTypePointer Output %v4
%color = OpVariable %pout Output
%pclip = OpTypePointer Private %S
%clip = OpVariable %pclip Private
%one = OpConstant %float 1
%seven = OpConstant %int 7
%depth = OpFunction %float None %fnint
%x = OpFunctionParameter %int
%ld = OpLabel
%fx = OpConvertSToF %float %x
OpReturnValue %fx
OpFunctionEnd
%base = OpFunction %float None %fnint
%y = OpFunctionParameter %int
%lb = OpLabel
OpReturnValue %one
OpFunctionEnd
%shuffle = OpFunction %float None %fnint
%z = OpFunctionParameter %int
%ls = OpLabel
OpReturnValue %one
OpFunctionEnd
%main = OpFunction %void None %fnvoid
%lm = OpLabel
%d = OpFunctionCall %float %depth %seven
%b = OpFunctionCall %float %base %seven
%s = OpFunctionCall %float %shuffle %seven
%sum = OpFAdd %float %d %b
%all = OpFAdd %float %sum %s
%c = OpCompositeConstruct %v4 %all %all %all %all
OpStore %color %c
OpReturn
OpFunctionEnd
)";

TEST_F(CompileDriverTest, ForgedCompilerNamesAreDroppedBeforeAnythingReadsThem)
{
	std::vector<uint32_t> words = Assembly(forgedNames, false);
	ASSERT_FALSE(words.empty());
	args.sampleCount = 4;
	for (bool swap : {false, true})
	{
		std::vector<uint32_t> stream = swap ? SpirvByteSwapped(words) : words;
		const bool compiled = Compile({Stream(stream, "main", 4)}) != nullptr;
		ASSERT_NE(local->module, nullptr);
		EXPECT_TRUE((compiled && Error().empty()) || Error().find("is not built yet") != std::string::npos)
			<< Error() << "\n"
			<< DumpModule(*local->module);
		for (BILNode *node : local->module->nodeSet)
		{
			EXPECT_FALSE(BILIsReservedName(node->name)) << node->name;
			/* A dropped name is dropped before the default one is given. */
			EXPECT_FALSE(node->name.empty()) << "node %" << node->resultId;
			EXPECT_FALSE(BILIsReservedName(node->linkName)) << node->linkName;
			auto linkage = node->decorations.entries.find(BILDecorationLinkageAttributes);
			if (linkage != node->decorations.entries.end())
			{
				EXPECT_STREQ(linkage->second.at(0).Text(), "");
				EXPECT_EQ(linkage->second.at(1).Word(), BILLinkageExport);
			}
			if (node->kind == BILKindStructType)
			{
				for (const std::string &member : static_cast<BILStructType *>(node)->memberNames)
				{
					EXPECT_FALSE(BILIsReservedName(member)) << member;
					EXPECT_FALSE(member.empty()) << node->name;
				}
			}
		}
		/* The forged depth read does not make the shader run per sample. */
		EXPECT_FALSE(local->module->NeedsSampleRateShading());
		EXPECT_EQ(local->module->functions.size(), 4u);
	}
	EXPECT_TRUE(BILIsReservedName("ZUL::InstanceNum"));
	EXPECT_TRUE(BILIsReservedName("::ZUL::subgroup"));
	EXPECT_TRUE(BILIsReservedName("gl_KVTSamplePositionTable"));
	EXPECT_FALSE(BILIsReservedName("gl_Position"));
	EXPECT_FALSE(BILIsReservedName("ZULU"));
}

} // namespace

namespace
{

TEST(RoadSpirvCompile, CompilesOnSeveralThreadsAtOnceEachOnItsOwn)
{
	std::string log;
	std::vector<uint32_t> words = SpirvFromGlsl(
		"comp", "#version 450\nlayout(local_size_x=4) in;\nshared uint s[4];\nvoid main() { s[0] = 1u; }", log);
	ASSERT_FALSE(words.empty()) << log;
	std::vector<std::thread> threads;
	std::vector<int> results(4, -1);
	for (size_t t = 0; t < results.size(); t++)
	{
		threads.emplace_back(
			[&words, &results, t]
			{
				int compiled = 0;
				for (int i = 0; i < 20; i++)
				{
					CountingAllocator allocator;
					BILParseArgs args{};
					args.allocate = &CountingAllocator::Allocate;
					args.userValue = &allocator;
					BILStreamDesc stream{words.data(), static_cast<uint32_t>(words.size()), nullptr, "main", 5};
					compiled += Released(BILParseStream(&stream, &args)) ? 1 : 0;
				}
				results[t] = compiled;
			});
	}
	for (std::thread &thread : threads)
	{
		thread.join();
	}
	EXPECT_EQ(results, std::vector<int>(4, 20));
}

TEST_F(SpirvModuleTest, AnExtractedModuleKeepsTheAttachmentMask)
{
	EntryPoint(BILModelFragment);
	m.attachmentMask = 0x5;
	std::unique_ptr<BILModule> extracted(m.ExtractEntryPoint(m.entryPoints[0]));
	EXPECT_EQ(extracted->attachmentMask, 0x5u);
	std::unique_ptr<BILModule> empty(BILModule::InitFromHeader(m));
	EXPECT_EQ(empty->attachmentMask, 0x5u);
	EXPECT_EQ(empty->client, m.client);
	EXPECT_TRUE(empty->nodeSet.empty());
}

} // namespace
