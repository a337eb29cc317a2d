/*
 * Passes makeAllRayQueriesPrivate, mergeAmbiguousRayQueries and numberRays
 * on shaders compiled at test time and on an assembled local ray query.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_ray_queries.h"

namespace
{

// Checks, on modules built at test time, how ray queries are moved to private storage, folded into
// one shared array and given Location numbers. The tests read a module into the fixture's m, run
// the passes on it and inspect the node graph they leave behind. Order counts in the first test:
// merging comes before numbering, because the numbers expected there are those of the shared
// array. Two small helpers turn a decoration or a constant node into a plain integer for
// comparison.
class RayQueriesTest : public SpirvReaderTest
{
  protected:
	static uint32_t LocationOf(const BILNode *node)
	{
		uint32_t location = UINT32_MAX;
		EXPECT_TRUE(node->decorations.FindLiteral(BILDecorationLocation, &location)) << node->name;
		return location;
	}
	/* The constant word of a node, or UINT32_MAX when it is none. */
	static uint32_t Word(const BILNode *node)
	{
		// The kind is tested before the cast because static_cast checks nothing at run time. Only
		// the low 32 bits are kept, so a constant of 0xffffffff could not be told from "none".
		return node->kind == BILKindIntConstant ? static_cast<uint32_t>(static_cast<const BILIntConstant *>(node)->bits)
		                                        : UINT32_MAX;
	}
};

/* The callee comes first, so a call that forwards a parameter is rewritten
 * before the forwarding function's own parameters would be in a walk
 * function by function. */
const char *const s_queries =
	"#version 460\n#extension GL_EXT_ray_query : require\nlayout(local_size_x = 1) in;\n"
	"layout(set = 0, binding = 0) uniform accelerationStructureEXT tlas;\n"
	"layout(set = 0, binding = 1) buffer B { uint r[]; } b;\n"
	"rayQueryEXT single;\nrayQueryEXT many[3];\n"
	"void start(rayQueryEXT q) { rayQueryInitializeEXT(q, tlas, 0, 0xff, vec3(0), 0.0, vec3(0, 0, 1), 1.0); }\n"
	"void forward(rayQueryEXT q) { start(q); }\n"
	"void main() { rayQueryEXT local;"
	" rayQueryInitializeEXT(local, tlas, 0, 0xff, vec3(0), 0.0, vec3(0, 0, 1), 1.0);"
	" forward(single); start(many[b.r[0]]); b.r[1] = rayQueryProceedEXT(local) ? 1u : 0u; }\n";

TEST_F(RayQueriesTest, RayQueriesReachingCallsShareOneArrayIndexedByTheirParameters)
{
	ASSERT_TRUE(Read(Glsl("comp", s_queries, "--target-env spirv1.4")));
	EXPECT_TRUE(mergeAmbiguousRayQueries(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	BILVariable *aliased = Var("ZUL::AliasedRayQuery");
	ASSERT_NE(aliased, nullptr);
	EXPECT_EQ(aliased->storageClass, static_cast<uint32_t>(BILStoragePrivate));
	const BILArrayType *array = static_cast<const BILArrayType *>(aliased->PointeeType());
	EXPECT_EQ(Word(array->length), 4u) << "one single query and an array of three";
	// Replaced variables are flagged, not removed: Var still finds them among the module's nodes,
	// which is why their flag can be read here.
	EXPECT_EQ(Var("single")->excluded, 1);
	EXPECT_EQ(Var("many")->excluded, 1);
	EXPECT_EQ(Var("local")->excluded, 0) << "a query that reaches no call stays";

	// glslang appends the parameter types to a function's name, so an exact match on "forward"
	// would find nothing. Hence the prefix search.
	std::vector<BILInstruction *> toForward = CallsOf("forward", true);
	std::vector<BILInstruction *> toStart = CallsOf("start", true);
	ASSERT_EQ(toForward.size(), 1u);
	ASSERT_EQ(toStart.size(), 2u);
	/* single is element 0; many[i] is element i + 1. */
	EXPECT_EQ(Word(toForward[0]->OperandNode(1)), 0u);
	for (BILInstruction *call : toStart)
	{
		const BILInstruction *argument = static_cast<const BILInstruction *>(call->OperandNode(1));
		ASSERT_EQ(argument->kind, BILKindInstruction);
		// The caller's name tells the two calls of start apart: one sits in forward, the other in
		// main with many[b.r[0]].
		if (call->block->function->name.rfind("forward", 0) == 0)
		{
			/* The forwarded parameter is the index forward received. */
			EXPECT_EQ(argument->opcode, BILOpShiftRightLogical);
			EXPECT_EQ(argument->OperandNode(0), call->block->function->parameters[0]);
			// A shift by 0 leaves the index as it is. No offset is added either, since the
			// parameter already counts from the start of the shared array.
			EXPECT_EQ(Word(argument->OperandNode(1)), 0u);
			continue;
		}
		// The add skips the one element that single takes up, so many[2] becomes 2 + 1 = 3, the
		// last of the four elements.
		ASSERT_EQ(argument->opcode, BILOpIAdd);
		EXPECT_EQ(Word(argument->OperandNode(1)), 1u);
		const BILInstruction *shift = static_cast<const BILInstruction *>(argument->OperandNode(0));
		EXPECT_EQ(shift->opcode, BILOpShiftRightLogical);
	}
	/* Inside the callee the parameter is an index into the shared array. */
	for (BILFunction *function : m.functions)
	{
		for (BILParameter *parameter : function->parameters)
		{
			// Comparing type pointers works because the module hands out one node for the unsigned
			// 32-bit integer type.
			EXPECT_EQ(parameter->type, m.GetIntType(32, 0)) << function->name;
		}
	}
	// The flag keeps the loop from passing without having checked anything: the initialisation of
	// local names its variable directly and is skipped.
	bool initialisesThroughTheArray = false;
	for (BILInstruction *initialise : m.InstructionsWithOpcode(BILOpRayQueryInitializeKHR))
	{
		const auto *operand = initialise->OperandNode(0);
		if (operand->kind != BILKindInstruction)
		{
			continue;
		}
		const BILInstruction *chain = static_cast<const BILInstruction *>(operand);
		if (chain->opcode == BILOpAccessChain)
		{
			EXPECT_EQ(chain->OperandNode(0), aliased);
			EXPECT_EQ(chain->OperandNode(1)->kind, BILKindParameter);
			initialisesThroughTheArray = true;
		}
	}
	EXPECT_TRUE(initialisesThroughTheArray);

	/* Numbers: no traces in a compute shader; local first, then the four
	 * of the shared array. */
	EXPECT_FALSE(numberRays(&m));
	EXPECT_EQ(LocationOf(Var("local")), 0u);
	EXPECT_EQ(LocationOf(aliased), 1u);
}

TEST_F(RayQueriesTest, LocalRayQueriesBecomePrivate)
{
	ASSERT_TRUE(Read(Assembly(R"(
OpCapability Shader
OpCapability RayQueryKHR
OpExtension "SPV_KHR_ray_query"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %query "query"
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%rq = OpTypeRayQueryKHR
%prq = OpTypePointer Function %rq
%fnq = OpTypeFunction %void %prq
%use = OpFunction %void None %fnq
%p = OpFunctionParameter %prq
%lu = OpLabel
OpRayQueryTerminateKHR %p
OpReturn
OpFunctionEnd
%main = OpFunction %void None %fnvoid
%entry = OpLabel
%query = OpVariable %prq Function
%call = OpFunctionCall %void %use %query
OpReturn
OpFunctionEnd
)")));
	BILFunction *use = nullptr;
	for (BILFunction *function : m.functions)
	{
		// Only one function takes a parameter, and it has no OpName, so it is found by its
		// parameter list.
		use = function->parameters.empty() ? use : function;
	}
	ASSERT_NE(use, nullptr);
	EXPECT_TRUE(makeAllRayQueriesPrivate(&m));
	BILVariable *moved = nullptr;
	for (BILVariable *variable : m.globalVariables)
	{
		moved = variable->name == "query" ? variable : moved;
	}
	ASSERT_NE(moved, nullptr);
	EXPECT_EQ(moved->storageClass, static_cast<uint32_t>(BILStoragePrivate));
	// The parameter's pointer type has to change along with the variable, since SPIR-V requires an
	// argument and its parameter to have the same type.
	EXPECT_EQ(static_cast<const BILPointerType *>(use->parameters[0]->type)->storageClass,
	          static_cast<uint32_t>(BILStoragePrivate));
	// An empty prefix matches every callee name, which picks up the call to the unnamed function.
	EXPECT_EQ(CallsOf("", true)[0]->OperandNode(1), moved);
	EXPECT_FALSE(makeAllRayQueriesPrivate(&m)) << "nothing is left to move";

	/* The moved query reaches the call: it becomes element 0. */
	EXPECT_TRUE(mergeAmbiguousRayQueries(&m));
	EXPECT_EQ(use->parameters[0]->type, m.GetIntType(32, 0));
}

/* A malformed chain among its own indices leads to no call: followed as
 * a chain built on the queries, it would lead back to itself for ever. */
TEST_F(RayQueriesTest, AChainAmongItsOwnIndicesReachesNoCall)
{
	ASSERT_TRUE(Read(Assembly(R"(
OpCapability Shader
OpCapability RayQueryKHR
OpExtension "SPV_KHR_ray_query"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%uint = OpTypeInt 32 0
%two = OpConstant %uint 2
%rq = OpTypeRayQueryKHR
%arr = OpTypeArray %rq %two
%parr = OpTypePointer Private %arr
%prq = OpTypePointer Private %rq
%many = OpVariable %parr Private
%main = OpFunction %void None %fnvoid
%entry = OpLabel
%c = OpAccessChain %prq %many %c
OpRayQueryTerminateKHR %c
OpReturn
OpFunctionEnd
)",
	                          false)));
	// The chain uses its own result as an index, which a validator rejects, so the assembly is
	// read unvalidated. False means that no query reached a call.
	EXPECT_FALSE(mergeAmbiguousRayQueries(&m));
}

TEST_F(RayQueriesTest, TracesCallablesAndQueriesAreNumberedByStage)
{
	const char *body = "layout(set = 0, binding = 0) uniform accelerationStructureEXT tlas;\n"
					   "layout(location = 0) rayPayloadEXT vec4 payload;\n"
					   "layout(location = 1) callableDataEXT float data;\n"
					   "void main() { traceRayEXT(tlas, 0, 0xff, 0, 0, 0, vec3(0), 0.0, vec3(0, 0, 1), 1.0, 0);"
					   " traceRayEXT(tlas, 0, 0xff, 0, 0, 0, vec3(1), 0.0, vec3(0, 0, 1), 1.0, 0);"
					   " executeCallableEXT(0, 1); }\n";
	// Numbering starts at 0 for ray generation and at 1 for the two other stages. Traces come
	// first and callables follow: in rchit the traces get 1 and 2 and the callable gets 3.
	const struct
	{
		const char *stage;
		uint32_t first;
	} stages[] = {{"rgen", 0}, {"rchit", 1}, {"rmiss", 1}};
	for (const auto &row : stages)
	{
		SCOPED_TRACE(row.stage);
		// Each stage gets a module of its own, so the instruction lists and numbers of one row
		// cannot leak into the next.
		BILModule fresh;
		fresh.client = &client;
		std::string text = std::string("#version 460\n#extension GL_EXT_ray_tracing : require\n") + body;
		std::vector<uint32_t> words = Glsl(row.stage, text, "--target-env spirv1.4");
		ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
		EXPECT_FALSE(numberRays(&fresh));
		const std::vector<BILInstruction *> &traces = fresh.InstructionsWithOpcode(BILOpTraceRayKHR);
		ASSERT_EQ(traces.size(), 2u);
		EXPECT_EQ(LocationOf(traces[0]), row.first);
		EXPECT_EQ(LocationOf(traces[1]), row.first + 1);
		ASSERT_EQ(fresh.InstructionsWithOpcode(BILOpExecuteCallableKHR).size(), 1u);
		EXPECT_EQ(LocationOf(fresh.InstructionsWithOpcode(BILOpExecuteCallableKHR)[0]), row.first + 2);
	}
}

TEST_F(RayQueriesTest, AModuleWithoutRayQueriesIsLeftAlone)
{
	ReadGlsl("comp", "#version 450\nlayout(local_size_x = 1) in;\nvoid main() { }\n");
	EXPECT_FALSE(makeAllRayQueriesPrivate(&m));
	EXPECT_FALSE(mergeAmbiguousRayQueries(&m));
	// Neither pass may leave a shared array behind when there was nothing to merge.
	EXPECT_EQ(m.globalVariables.size(), 0u);
}

} // namespace
