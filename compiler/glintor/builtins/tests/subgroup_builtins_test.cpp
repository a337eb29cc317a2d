/*
 * Sub-group and ballot built-ins. Their expansions only pick back-end
 * primitives and do arithmetic, so the tests run them on the host in a
 * one-work-item model: the test module defines the queries and primitives
 * the expansions call (local sizes, the local id, the ballot, and a shuffle
 * that answers the lane it was asked for), and the host sets their answers.
 */
#include <cstdint>
#include <regex>
#include <string>

#include "builtins/tests/host_jit_support.h"
#include "opencl/build_options.h"
#include "opencl/clang_frontend.h"

namespace
{

/* The model one test sets up. */
struct Model
{
	// Sizes start at 1, so a test that sets one dimension still gets a sensible product of all
	// three. An enqueued size larger than the local size models a partial last work-group.
	uint32_t localSize[3] = {1, 1, 1};
	uint32_t enqueuedSize[3] = {1, 1, 1};
	// Set on its own and not derived from the sizes, so a test has to pick a value below the
	// product of the local sizes.
	uint32_t linearId = 0;
	// Kept apart from instance so that a test can tell which of the two an expansion reads:
	// rotations, the inverse ballot, the scans and the lane masks follow this one, while elect and
	// the quad swaps follow instance.
	uint32_t subGroupLocalId = 0;
	uint32_t instance = 0;
	uint32_t broadcastFirst = 0;
	// Lane n is bit n % 32 of word n / 32, so lane 33 is bit 1 of word 1.
	uint32_t ballot[4] = {};
};
// The host functions below receive no context pointer from the compiled code, so the model has to
// be a global. They read it at call time, which lets a test change a field between two calls
// without building the module again.
Model g_model;

// The return type is 64 bits wide because the IR declares host_local_size as i64, and the two
// signatures must agree. The index goes straight into a three-element array, so d must be 0, 1 or
// 2.
extern "C" uint64_t HostLocalSize(uint32_t d)
{
	return g_model.localSize[d];
}
extern "C" uint64_t HostEnqueuedSize(uint32_t d)
{
	return g_model.enqueuedSize[d];
}
extern "C" uint64_t HostLinearId()
{
	return g_model.linearId;
}
extern "C" uint32_t HostSubGroupLocalId()
{
	return g_model.subGroupLocalId;
}
extern "C" uint32_t HostInstance()
{
	return g_model.instance;
}
// The value offered for broadcast is ignored. The answer comes from the model, so a test decides
// whether the calling lane is the first one.
extern "C" uint32_t HostBroadcastFirst(uint32_t)
{
	return g_model.broadcastFirst;
}
// Writes four words through a pointer, which avoids depending on how a vector is returned between
// compiled IR and C++. The IR wrapper supplies the stack slot, loads it as a vector and bitcasts
// it to the i128 that the ballot primitive returns.
extern "C" void HostBallot(uint32_t *out)
{
	for (int i = 0; i < 4; ++i)
	{
		out[i] = g_model.ballot[i];
	}
}

/* The module's own definitions of what the expansions call; the shuffle
 * returns the lane index it is given, so a rotation shows where it reads. */
const char *const kModelDefinitions = R"(
declare i64 @host_local_size(i32)
declare i64 @host_enqueued_size(i32)
declare i64 @host_linear_id()
declare i32 @host_sub_group_local_id()
declare i32 @host_instance()
declare i32 @host_broadcast_first(i32)
declare void @host_ballot(<4 x i32>*)
define i64 @_Z14get_local_sizej(i32 %d) {
  %r = call i64 @host_local_size(i32 %d)
  ret i64 %r
}
define i64 @_Z23get_enqueued_local_sizej(i32 %d) {
  %r = call i64 @host_enqueued_size(i32 %d)
  ret i64 %r
}
define i64 @_Z19get_local_linear_id() {
  %r = call i64 @host_linear_id()
  ret i64 %r
}
define i32 @"_Z32::ZUL::GetInstanceNumForSubgroup"() {
  %r = call i32 @host_sub_group_local_id()
  ret i32 %r
}
define i32 @"_Z21::ZUL::GetInstanceNum"() {
  %r = call i32 @host_instance()
  ret i32 %r
}
define i32 @"_Z29::ZUL::subgroupBroadcastFirsti"(i32 %v) {
  %r = call i32 @host_broadcast_first(i32 %v)
  ret i32 %r
}
define i32 @"_Z22::ZUL::subgroupShuffleiij"(i32 %v, i32 %lane, i32 %width) {
  ret i32 %lane
}
define i32 @"_Z22::ZUL::subgroupShuffleijj"(i32 %v, i32 %lane, i32 %width) {
  ret i32 %lane
}
define i128 @"_Z21::ZUL::subgroupBalloti"(i32 %p) {
  %slot = alloca <4 x i32>
  call void @host_ballot(<4 x i32>* %slot)
  %v = load <4 x i32>, <4 x i32>* %slot
  %r = bitcast <4 x i32> %v to i128
  ret i128 %r
}
)";

using SubGroupBuiltinsTest = HostTest;

/* Which primitive each name calls, with which constant operands. */
TEST_F(SubGroupBuiltinsTest, NamesChooseThePrimitives)
{
	// The check after the loop reads the module left behind by the last row, so the GLSL clustered
	// logical xor has to stay at the end of this table. New rows go before it.
	const struct
	{
		// The signature without its declare keyword, which the loop puts in front.
		const char *declaration;
		const char *call;
		const char *primitive; /* its name, before the parameter codes */
		// Matched as literal text from the opening parenthesis, and it may stop early: "(i1 %"
		// checks only that the first operand is a one-bit condition, whatever the value is called.
		// Names such as %elem or %value belong to the expansion's body, since the caller @k has
		// only %x, so a match shows that the call was found inside the expansion.
		const char *operands;
		bool glsl;
	} rows[] = {
		{"i32 @_Z17sub_group_shuffleij(i32, i32)", "call i32 @_Z17sub_group_shuffleij(i32 %x, i32 %x)",
	     "::ZUL::subgroupShuffle", "(i32 %value, i32 %index, i32 128)", false},
		{"i32 @_Z20sub_group_shuffle_upij(i32, i32)", "call i32 @_Z20sub_group_shuffle_upij(i32 %x, i32 %x)",
	     "::ZUL::subgroupShuffleUp", "(i32 %value, i32 %index, i32 128)", false},
		{"i32 @_Z22sub_group_shuffle_downij(i32, i32)", "call i32 @_Z22sub_group_shuffle_downij(i32 %x, i32 %x)",
	     "::ZUL::subgroupShuffleDown", "(i32 %value, i32 %index, i32 128)", false},
		{"i32 @_Z21sub_group_shuffle_xorij(i32, i32)", "call i32 @_Z21sub_group_shuffle_xorij(i32 %x, i32 %x)",
	     "::ZUL::subgroupShuffleXor", "(i32 %value, i32 %index, i32 128)", false},
		{"float @\"_Z21ZUL::subgroup_shufflefj\"(float, i32)",
	     "call float @\"_Z21ZUL::subgroup_shufflefj\"(float 1.0, i32 %x)", "::ZUL::subgroupShuffle",
	     "(float %value, i32 %index, i32 128)", true},
		{"i32 @_Z32sub_group_non_uniform_reduce_maxi(i32)", "call i32 @_Z32sub_group_non_uniform_reduce_maxi(i32 %x)",
	     "::ZUL::subgroupReduceMax", "(i32 %elem)", false},
		{"i32 @_Z20sub_group_reduce_maxi(i32)", "call i32 @_Z20sub_group_reduce_maxi(i32 %x)",
	     "::ZUL::subgroupReduceMax", "(i32 %elem)", false},
		{"i32 @_Z28sub_group_reduce_logical_andi(i32)", "call i32 @_Z28sub_group_reduce_logical_andi(i32 %x)",
	     "::ZUL::subgroupReduceAnd", "(i1 %", false},
		{"i32 @_Z27sub_group_reduce_logical_ori(i32)", "call i32 @_Z27sub_group_reduce_logical_ori(i32 %x)",
	     "::ZUL::subgroupReduceOr", "(i32 %elem)", false},
		{"i32 @_Z28sub_group_scan_exclusive_addi(i32)", "call i32 @_Z28sub_group_scan_exclusive_addi(i32 %x)",
	     "::ZUL::subgroupExclusiveAdd", "(i32 %elem)", false},
		{"i32 @_Z28sub_group_scan_inclusive_xori(i32)", "call i32 @_Z28sub_group_scan_inclusive_xori(i32 %x)",
	     "::ZUL::subgroupInclusiveXor", "(i32 %elem)", false},
		{"i32 @_Z30sub_group_clustered_reduce_minij(i32, i32)",
	     "call i32 @_Z30sub_group_clustered_reduce_minij(i32 %x, i32 4)", "::ZUL::subgroupClusteredReduceMin",
	     "(i32 %elem, i32 %clustersize)", false},
		{"i32 @_Z38sub_group_clustered_reduce_logical_xorij(i32, i32)",
	     "call i32 @_Z38sub_group_clustered_reduce_logical_xorij(i32 %x, i32 4)", "::ZUL::subgroupClusteredReduceXor",
	     "(i1 %", false},
		{"i32 @_Z19sub_group_broadcastij(i32, i32)", "call i32 @_Z19sub_group_broadcastij(i32 %x, i32 %x)",
	     "::ZUL::subgroupBroadcast", "(i32 %elem, i32 %instanceID)", false},
		{"i32 @\"_Z29ZUL::subgroup_broadcast_firsti\"(i32)", "call i32 @\"_Z29ZUL::subgroup_broadcast_firsti\"(i32 %x)",
	     "::ZUL::subgroupBroadcastFirst", "(i32 %elem)", true},
		{"i32 @\"_Z17ZUL::subgroup_anyi\"(i32)", "call i32 @\"_Z17ZUL::subgroup_anyi\"(i32 %x)", "::ZUL::subgroupAny",
	     "(i32 %elem)", true},
		{"i32 @\"_Z23ZUL::subgroup_all_equali\"(i32)", "call i32 @\"_Z23ZUL::subgroup_all_equali\"(i32 %x)",
	     "::ZUL::subgroupEqual", "(i32 %elem)", true},
		{"i32 @\"_Z28ZUL::subgroup_quad_broadcastij\"(i32, i32)",
	     "call i32 @\"_Z28ZUL::subgroup_quad_broadcastij\"(i32 %x, i32 2)", "::ZUL::subgroupBroadcastClustered",
	     "(i32 %value, i32 %0, i32 4)", true},
		{"i32 @\"_Z42ZUL::subgroup_clustered_reduce_logical_xorij\"(i32, i32)",
	     "call i32 @\"_Z42ZUL::subgroup_clustered_reduce_logical_xorij\"(i32 %x, i32 4)",
	     "::ZUL::subgroupClusteredReduceXor", "(i1 %", true},
	};
	for (const auto &row : rows)
	{
		// Each row gets a small module of its own, so a primitive called by one row's expansion
		// cannot satisfy the search for another. The constant appended last selects OpenCL or GLSL
		// for that row.
		ParseAndWriteBuiltins(std::string("declare ") + row.declaration + "\ndefine void @k(i32 %x) {\n  %r = " +
		                      row.call + "\n  ret void\n}\n" + (row.glsl ? kGLSL : kOpenCL));
		ExpectValid();
		const std::string text = PrintIR(*module);
		// The digits of the mangled length are left open, and [a-z]* takes up the parameter codes.
		// As it accepts lower case only, a search for subgroupShuffle does not match
		// subgroupShuffleUp or subgroupShuffleXor. The inner replace puts a backslash before
		// parentheses and percent signs, so that the operand text is not read as regex syntax.
		const std::regex call(std::string("call [^@]*@\"_Z[0-9]+") + row.primitive + "[a-z]*\"" +
		                      std::regex_replace(row.operands, std::regex("[()%]"), "\\$&"));
		EXPECT_TRUE(std::regex_search(text, call)) << row.call << ":\n" << text;
	}
	/* The GLSL logical xor widens the condition itself. */
	EXPECT_NE(PrintIR(*module).find("zext i1"), std::string::npos);
}

/* The names the library's own OpenCL C front end gives sub-group calls all
 * find their bodies, down to the back end's primitives. */
TEST_F(SubGroupBuiltinsTest, RoadSubGroupsFromOpenCLSource)
{
	// Mixes reductions, a scan, a broadcast, the votes and the size and id queries, so that one
	// compile covers the names the front end emits for each of these groups.
	const std::string source = "__kernel void k(__global int *p, __global uint4 *b) {\n"
							   "  int v = p[get_sub_group_local_id()];\n"
							   "  p[0] = sub_group_reduce_add(v) + sub_group_scan_exclusive_max(v);\n"
							   "  p[1] = sub_group_broadcast(v, 3u) + sub_group_any(v) + sub_group_all(v);\n"
							   "  p[2] = get_sub_group_size() + get_num_sub_groups() + get_sub_group_id();\n"
							   "  p[3] = get_max_sub_group_size() + get_enqueued_num_sub_groups();\n"
							   "}\n";
	OCLCompileRequest request = {};
	OCLProgram program = {};
	OCLBuildOptions options;
	request.options = "-cl-std=CL2.0";
	request.input = source.c_str();
	// The size comes from the string, so the terminating zero is not counted.
	request.inputSize = static_cast<uint32_t>(source.size());
	request.program = &program;
	ParseBuildOptions(request, options);
	int result = -1;
	// Declared before the module because an LLVM context must outlive the modules made in it, and
	// locals are destroyed in reverse order.
	llvm::LLVMContext sourceContext;
	std::unique_ptr<llvm::Module> compiled = CompileOpenCLSource(request, options, sourceContext, &program, &result);
	// The log is copied before it is freed because the assertion message below still needs it. It
	// may be null, which both the test here and free accept.
	const std::string log = program.log != nullptr ? program.log : "";
	free(program.log);
	// Fatal, since the next step dereferences the module.
	ASSERT_TRUE(compiled) << log;
	// Going through text carries the IR out of sourceContext and into the fixture's own module,
	// where the built-in bodies are then added.
	ParseAndWriteBuiltins(PrintIR(*compiled));
	ExpectValid();
	// Functions with a body and LLVM intrinsics are passed over. Any other declaration has to be a
	// back-end primitive, recognised by "::ZUL:" in its name. A leftover such as
	// _Z20sub_group_reduce_addi lacks that text and fails the test.
	for (llvm::Function &function : *module)
	{
		const llvm::StringRef name = function.getName();
		if (function.isDeclaration() && !name.startswith("llvm."))
		{
			EXPECT_TRUE(name.contains("::ZUL:")) << name.str() << " has no body:\n" << PrintIR(*module);
		}
	}
}

// Runs the expansions as host code. A test calls Build once with its IR wrappers, fetches them
// with Lookup, then sets g_model before each call to choose what the primitives answer.
class SubGroupExecution : public SubGroupBuiltinsTest
{
  protected:
	// The calls text may declare only built-ins that kModelDefinitions does not define, because an
	// LLVM module accepts a function name once. It must also define the wrappers that the test
	// later looks up by name.
	void Build(const std::string &calls, bool glsl = false)
	{
		// Clears what an earlier test left in the global. Values set before Build are therefore
		// lost, and a test must fill in its model afterwards.
		g_model = Model();
		ParseAndWriteBuiltins(std::string(kModelDefinitions) + calls + (glsl ? kGLSL : kOpenCL));
		// The names and signatures bound here must match the host_ declarations in
		// kModelDefinitions. A new host query needs a field in Model, a host function, a
		// declaration with its wrapper, and a line here.
		Bind("host_local_size", &HostLocalSize);
		Bind("host_enqueued_size", &HostEnqueuedSize);
		Bind("host_linear_id", &HostLinearId);
		Bind("host_sub_group_local_id", &HostSubGroupLocalId);
		Bind("host_instance", &HostInstance);
		Bind("host_broadcast_first", &HostBroadcastFirst);
		Bind("host_ballot", &HostBallot);
		ASSERT_TRUE(Compile());
	}
};

/* The geometry of a work-group of 300 items, and the maximum size. */
TEST_F(SubGroupExecution, Geometry)
{
	// The wrapper stores its six results in the order maximum size, sub-group count, enqueued
	// count, current size, sub-group id and local id. The expected arrays and the check on out[5]
	// rely on that order.
	Build("declare i32 @_Z22get_max_sub_group_sizev()\n"
	      "declare i32 @_Z18get_num_sub_groupsv()\n"
	      "declare i32 @_Z27get_enqueued_num_sub_groupsv()\n"
	      "declare i32 @_Z18get_sub_group_sizev()\n"
	      "declare i32 @_Z16get_sub_group_idv()\n"
	      "declare i32 @_Z22get_sub_group_local_idv()\n"
	      "define void @geometry(i32* %out) {\n"
	      "  %a = call i32 @_Z22get_max_sub_group_sizev()\n"
	      "  %b = call i32 @_Z18get_num_sub_groupsv()\n"
	      "  %c = call i32 @_Z27get_enqueued_num_sub_groupsv()\n"
	      "  %d = call i32 @_Z18get_sub_group_sizev()\n"
	      "  %e = call i32 @_Z16get_sub_group_idv()\n"
	      "  %f = call i32 @_Z22get_sub_group_local_idv()\n"
	      "  store i32 %a, i32* %out\n"
	      "  %p1 = getelementptr i32, i32* %out, i32 1\n  store i32 %b, i32* %p1\n"
	      "  %p2 = getelementptr i32, i32* %out, i32 2\n  store i32 %c, i32* %p2\n"
	      "  %p3 = getelementptr i32, i32* %out, i32 3\n  store i32 %d, i32* %p3\n"
	      "  %p4 = getelementptr i32, i32* %out, i32 4\n  store i32 %e, i32* %p4\n"
	      "  %p5 = getelementptr i32, i32* %out, i32 5\n  store i32 %f, i32* %p5\n"
	      "  ret void\n}\n");
	auto *geometry = Lookup<void(uint32_t *)>("geometry");
	// A fatal assertion inside Build returns only from Build, so the test would carry on after a
	// failed compile. This stops it before the rows call through a null pointer.
	ASSERT_NE(geometry, nullptr);
	// With 300 items and a maximum of 128, the count is 300 / 128 rounded up, which is 3. Item 200
	// falls in sub-group 200 / 128 = 1, a full one. Item 299 falls in sub-group 2, which holds the
	// remaining 300 - 256 = 44 items. In the partial row the maximum of 32 follows the 8 x 4
	// enqueued items, while the current size of 16 follows the 8 x 2 that are present.
	const struct
	{
		uint32_t local[3];
		uint32_t enqueued[3];
		uint32_t linear;
		uint32_t expected[5]; /* max, count, enqueued count, size, id */
	} rows[] = {
		{{300, 1, 1}, {300, 1, 1}, 0, {128, 3, 3, 128, 0}},
		{{300, 1, 1}, {300, 1, 1}, 200, {128, 3, 3, 128, 1}},
		{{300, 1, 1}, {300, 1, 1}, 299, {128, 3, 3, 44, 2}},
		{{16, 16, 1}, {16, 16, 1}, 17, {128, 2, 2, 128, 0}},
		{{8, 4, 1}, {8, 4, 1}, 31, {32, 1, 1, 32, 0}},
		/* A partial last work-group: fewer items than the enqueued size. */
		{{8, 2, 1}, {8, 4, 1}, 3, {32, 1, 1, 16, 0}},
	};
	for (const auto &row : rows)
	{
		g_model = Model();
		std::copy(std::begin(row.local), std::end(row.local), g_model.localSize);
		std::copy(std::begin(row.enqueued), std::end(row.enqueued), g_model.enqueuedSize);
		g_model.linearId = row.linear;
		// No row's linear id gives 77 modulo 128, so reading 77 back shows that the local id comes
		// from the primitive and is not worked out from the linear id.
		g_model.subGroupLocalId = 77;
		uint32_t out[6] = {};
		geometry(out);
		// Only the first five results vary by row; the sixth is checked separately. Comparing
		// whole vectors makes a failure print all five values together.
		EXPECT_EQ(std::vector<uint32_t>(out, out + 5), std::vector<uint32_t>(row.expected, row.expected + 5))
			<< row.local[0] << "x" << row.local[1] << " item " << row.linear;
		EXPECT_EQ(out[5], 77u);
	}
}

/* Rotations read lane (id + delta) mod width, never a negative lane;
 * elect compares the instance number with the broadcast first one. */
TEST_F(SubGroupExecution, RotationsAndElect)
{
	// The constant 9 is only a payload. The model's shuffle returns the lane it was asked for, so
	// what the wrappers return is the source lane and never 9.
	Build("declare i32 @_Z16sub_group_rotateii(i32, i32)\n"
	      "declare i32 @_Z26sub_group_clustered_rotateiij(i32, i32, i32)\n"
	      "declare i32 @_Z15sub_group_electv()\n"
	      "define i32 @rotate(i32 %d) {\n"
	      "  %r = call i32 @_Z16sub_group_rotateii(i32 9, i32 %d)\n  ret i32 %r\n}\n"
	      "define i32 @clustered(i32 %d, i32 %c) {\n"
	      "  %r = call i32 @_Z26sub_group_clustered_rotateiij(i32 9, i32 %d, i32 %c)\n  ret i32 %r\n}\n"
	      "define i32 @elect() {\n"
	      "  %r = call i32 @_Z15sub_group_electv()\n  ret i32 %r\n}\n");
	auto *rotate = Lookup<int32_t(int32_t)>("rotate");
	auto *clustered = Lookup<int32_t(int32_t, uint32_t)>("clustered");
	ASSERT_TRUE(rotate != nullptr && clustered != nullptr);
	// The width is 128 here although Build leaves the model's sizes at 1. Id 3 with delta 130
	// gives 133 - 128 = 5. Id 5 with delta -300 gives -295, and adding 384 gives 89, so one added
	// width would not be enough. The last row comes close to the 32-bit limit: 2147483003 is 645
	// below 2 to the power 31, which leaves 123 modulo 128.
	const struct
	{
		uint32_t lid;
		int32_t delta;
		int32_t lane;
	} rotations[] = {{3, 130, 5}, {3, -5, 126}, {0, -1, 127}, {127, 1, 0}, {5, -300, 89}, {3, 2147483000, 123}};
	for (const auto &row : rotations)
	{
		g_model.subGroupLocalId = row.lid;
		EXPECT_EQ(rotate(row.delta), row.lane) << "id " << row.lid << " delta " << row.delta;
	}
	// A clustered rotation wraps inside the caller's own cluster. Id 7 in clusters of 4 has base 4
	// and offset 3, so delta 1 wraps to offset 0 and lane 4. Id 9 in clusters of 8 has base 8 and
	// offset 1; delta -10 gives -9, which is 7 modulo 8, hence lane 15.
	const struct
	{
		uint32_t lid;
		int32_t delta;
		uint32_t cluster;
		int32_t lane;
	} clusters[] = {{6, 1, 4, 7}, {7, 1, 4, 4}, {7, -1, 4, 6}, {4, -1, 4, 7}, {9, -10, 8, 15}};
	for (const auto &row : clusters)
	{
		g_model.subGroupLocalId = row.lid;
		EXPECT_EQ(clustered(row.delta, row.cluster), row.lane) << "id " << row.lid << " delta " << row.delta;
	}
	// Equal numbers mean that this lane is the elected one. The second case changes only the
	// broadcast answer, so the result must come from the comparison and not from the instance
	// number alone.
	g_model.instance = 6;
	g_model.broadcastFirst = 6;
	EXPECT_EQ(Lookup<int32_t()>("elect")(), 1);
	g_model.broadcastFirst = 2;
	EXPECT_EQ(Lookup<int32_t()>("elect")(), 0);
}

/* Quad swaps xor the instance number; the GLSL find-msb looks at all 128
 * bits. */
TEST_F(SubGroupExecution, GlslQuadSwapsAndFindMsb)
{
	Build("declare i32 @\"_Z31ZUL::subgroup_quadswap_verticali\"(i32)\n"
	      "declare i32 @\"_Z31ZUL::subgroup_quadswap_diagonali\"(i32)\n"
	      "declare i32 @\"_Z33ZUL::subgroup_quadswap_horizontali\"(i32)\n"
	      "declare i32 @\"_Z29ZUL::subgroup_ballot_find_msbDv4_j\"(<4 x i32>)\n"
	      "define i32 @vertical() {\n"
	      "  %r = call i32 @\"_Z31ZUL::subgroup_quadswap_verticali\"(i32 9)\n  ret i32 %r\n}\n"
	      "define i32 @diagonal() {\n"
	      "  %r = call i32 @\"_Z31ZUL::subgroup_quadswap_diagonali\"(i32 9)\n  ret i32 %r\n}\n"
	      "define i32 @horizontal() {\n"
	      "  %r = call i32 @\"_Z33ZUL::subgroup_quadswap_horizontali\"(i32 9)\n  ret i32 %r\n}\n"
	      "define i32 @glsl_msb(<4 x i32>* %in) {\n  %v = load <4 x i32>, <4 x i32>* %in\n"
	      "  %r = call i32 @\"_Z29ZUL::subgroup_ballot_find_msbDv4_j\"(<4 x i32> %v)\n  ret i32 %r\n}\n",
	      true);
	// Binary 110. Vertical flips bit 1 and gives 4, diagonal flips both low bits and gives 5,
	// horizontal flips bit 0 and gives 7. The sub-group local id stays 0, so an expansion that
	// used it would give 2, 3 and 1 instead.
	g_model.instance = 6;
	EXPECT_EQ(Lookup<int32_t()>("vertical")(), 4);
	EXPECT_EQ(Lookup<int32_t()>("diagonal")(), 5);
	EXPECT_EQ(Lookup<int32_t()>("horizontal")(), 7);
	// Bits 0 and 36 are set, the latter as bit 4 of word 1. The enqueued size is still 1 at this
	// point, so the answer of 36 also shows that the GLSL form does not limit itself to the
	// sub-group size.
	const uint32_t lowAndHigh[4] = {1, 0x10u, 0, 0};
	EXPECT_EQ(Lookup<uint32_t(const uint32_t *)>("glsl_msb")(lowAndHigh), 36u);
}

/* Ballots, their bit queries, counts and the lane masks. */
TEST_F(SubGroupExecution, BallotArithmetic)
{
	// Ballots go in and out through pointers, so the C++ side handles plain arrays of four words.
	// The masks wrapper stores five vectors one after another in the order eq, lt, le, ge, gt,
	// which is the layout of the masks[5][4] arrays below.
	Build("declare <4 x i32> @_Z16sub_group_balloti(i32)\n"
	      "declare i32 @_Z28sub_group_ballot_bit_extractDv4_jj(<4 x i32>, i32)\n"
	      "declare i32 @_Z24sub_group_inverse_ballotDv4_j(<4 x i32>)\n"
	      "declare i32 @_Z25sub_group_ballot_find_lsbDv4_j(<4 x i32>)\n"
	      "declare i32 @_Z25sub_group_ballot_find_msbDv4_j(<4 x i32>)\n"
	      "declare i32 @_Z26sub_group_ballot_bit_countDv4_j(<4 x i32>)\n"
	      "declare i32 @_Z31sub_group_ballot_inclusive_scanDv4_j(<4 x i32>)\n"
	      "declare i32 @_Z31sub_group_ballot_exclusive_scanDv4_j(<4 x i32>)\n"
	      "declare <4 x i32> @_Z21get_sub_group_eq_maskv()\n"
	      "declare <4 x i32> @_Z21get_sub_group_lt_maskv()\n"
	      "declare <4 x i32> @_Z21get_sub_group_le_maskv()\n"
	      "declare <4 x i32> @_Z21get_sub_group_ge_maskv()\n"
	      "declare <4 x i32> @_Z21get_sub_group_gt_maskv()\n"
	      "define void @ballot(<4 x i32>* %out) {\n"
	      "  %r = call <4 x i32> @_Z16sub_group_balloti(i32 1)\n  store <4 x i32> %r, <4 x i32>* %out\n"
	      "  ret void\n}\n"
	      "define i32 @extract(<4 x i32>* %in, i32 %i) {\n  %v = load <4 x i32>, <4 x i32>* %in\n"
	      "  %r = call i32 @_Z28sub_group_ballot_bit_extractDv4_jj(<4 x i32> %v, i32 %i)\n  ret i32 %r\n}\n"
	      "define i32 @inverse(<4 x i32>* %in) {\n  %v = load <4 x i32>, <4 x i32>* %in\n"
	      "  %r = call i32 @_Z24sub_group_inverse_ballotDv4_j(<4 x i32> %v)\n  ret i32 %r\n}\n"
	      "define i32 @lsb(<4 x i32>* %in) {\n  %v = load <4 x i32>, <4 x i32>* %in\n"
	      "  %r = call i32 @_Z25sub_group_ballot_find_lsbDv4_j(<4 x i32> %v)\n  ret i32 %r\n}\n"
	      "define i32 @msb(<4 x i32>* %in) {\n  %v = load <4 x i32>, <4 x i32>* %in\n"
	      "  %r = call i32 @_Z25sub_group_ballot_find_msbDv4_j(<4 x i32> %v)\n  ret i32 %r\n}\n"
	      "define i32 @count(<4 x i32>* %in) {\n  %v = load <4 x i32>, <4 x i32>* %in\n"
	      "  %r = call i32 @_Z26sub_group_ballot_bit_countDv4_j(<4 x i32> %v)\n  ret i32 %r\n}\n"
	      "define i32 @inclusive(<4 x i32>* %in) {\n  %v = load <4 x i32>, <4 x i32>* %in\n"
	      "  %r = call i32 @_Z31sub_group_ballot_inclusive_scanDv4_j(<4 x i32> %v)\n  ret i32 %r\n}\n"
	      "define i32 @exclusive(<4 x i32>* %in) {\n  %v = load <4 x i32>, <4 x i32>* %in\n"
	      "  %r = call i32 @_Z31sub_group_ballot_exclusive_scanDv4_j(<4 x i32> %v)\n  ret i32 %r\n}\n"
	      "define void @masks(<4 x i32>* %out) {\n"
	      "  %a = call <4 x i32> @_Z21get_sub_group_eq_maskv()\n  store <4 x i32> %a, <4 x i32>* %out\n"
	      "  %b = call <4 x i32> @_Z21get_sub_group_lt_maskv()\n"
	      "  %pb = getelementptr <4 x i32>, <4 x i32>* %out, i32 1\n  store <4 x i32> %b, <4 x i32>* %pb\n"
	      "  %c = call <4 x i32> @_Z21get_sub_group_le_maskv()\n"
	      "  %pc = getelementptr <4 x i32>, <4 x i32>* %out, i32 2\n  store <4 x i32> %c, <4 x i32>* %pc\n"
	      "  %d = call <4 x i32> @_Z21get_sub_group_ge_maskv()\n"
	      "  %pd = getelementptr <4 x i32>, <4 x i32>* %out, i32 3\n  store <4 x i32> %d, <4 x i32>* %pd\n"
	      "  %e = call <4 x i32> @_Z21get_sub_group_gt_maskv()\n"
	      "  %pe = getelementptr <4 x i32>, <4 x i32>* %out, i32 4\n  store <4 x i32> %e, <4 x i32>* %pe\n"
	      "  ret void\n}\n");
	using Query = uint32_t(const uint32_t *);
	/* Ids 0, 33 and 127 vote. */
	const uint32_t votes[4] = {0x00000001u, 0x00000002u, 0, 0x80000000u};
	// The wrapper's argument of 1 has no effect on the model's ballot, so the votes must be in
	// place before the call. Getting the same four words back shows that their order survives the
	// trip through i128.
	std::copy(std::begin(votes), std::end(votes), g_model.ballot);
	uint32_t ballot[4] = {};
	Lookup<void(uint32_t *)>("ballot")(ballot);
	EXPECT_EQ(std::vector<uint32_t>(ballot, ballot + 4), std::vector<uint32_t>(votes, votes + 4));

	auto *extract = Lookup<uint32_t(const uint32_t *, uint32_t)>("extract");
	// Bit 5 of word 1 is lane 32 + 5 = 37. Asking for lane 36 as well catches an index that is off
	// by one, and lane 127 of votes reaches the last bit of the last word.
	const uint32_t bit37[4] = {0, 0x20u, 0, 0};
	EXPECT_EQ(extract(bit37, 37), 1u);
	EXPECT_EQ(extract(bit37, 36), 0u);
	EXPECT_EQ(extract(votes, 127), 1u);
	// The inverse ballot takes no index and tests the caller's own bit, so changing the local id
	// from 33 to 34 moves it from a set bit to a clear one.
	g_model.subGroupLocalId = 33;
	EXPECT_EQ(Lookup<Query>("inverse")(votes), 1u);
	g_model.subGroupLocalId = 34;
	EXPECT_EQ(Lookup<Query>("inverse")(votes), 0u);

	const uint32_t third[4] = {0, 0, 1, 0};
	const uint32_t top[4] = {0, 0, 0, 0x80000000u};
	const uint32_t lowAndHigh[4] = {1, 0x10u, 0, 0};
	EXPECT_EQ(Lookup<Query>("lsb")(third), 64u);
	// Find-msb and the bit count depend on the maximum sub-group size, which follows the enqueued
	// size, so this has to be set before the calls. The find-lsb call above gives 64 with the size
	// still at 1.
	g_model.enqueuedSize[0] = 128;
	EXPECT_EQ(Lookup<Query>("msb")(top), 127u);
	/* With sub-groups of 32 the OpenCL form ignores the higher bits. */
	g_model.enqueuedSize[0] = 32;
	EXPECT_EQ(Lookup<Query>("msb")(lowAndHigh), 0u);
	// Bit 36 lies beyond the 32 lanes, so one of the two set bits is counted.
	EXPECT_EQ(Lookup<Query>("count")(lowAndHigh), 1u);
	g_model.enqueuedSize[0] = 128;
	EXPECT_EQ(Lookup<Query>("count")(votes), 3u);
	// The exclusive scan counts votes below the caller's id and the inclusive scan adds the
	// caller's own. Id 0 gives 0 and 1. Id 33 gives 1 for lane 0 alone, and 2 with its own vote;
	// lane 127 is above it and counts in neither.
	g_model.subGroupLocalId = 0;
	EXPECT_EQ(Lookup<Query>("exclusive")(votes), 0u);
	EXPECT_EQ(Lookup<Query>("inclusive")(votes), 1u);
	g_model.subGroupLocalId = 33;
	EXPECT_EQ(Lookup<Query>("exclusive")(votes), 1u);
	EXPECT_EQ(Lookup<Query>("inclusive")(votes), 2u);

	// The first two rows differ only in sub-group size: ge and gt stop at bit 31 for 32 lanes and
	// fill the upper words for 128, while eq, lt and le stay the same. Id 127 is the edge case,
	// where le covers all 128 bits and gt is empty. There a plain shift of an i128 by id + 1 would
	// be a shift by its full width, which LLVM leaves undefined.
	const struct
	{
		uint32_t lid;
		uint32_t maximum;
		uint32_t masks[5][4]; /* eq, lt, le, ge, gt */
	} rows[] = {
		{5, 32, {{0x20, 0, 0, 0}, {0x1F, 0, 0, 0}, {0x3F, 0, 0, 0}, {0xFFFFFFE0u, 0, 0, 0}, {0xFFFFFFC0u, 0, 0, 0}}},
		{5,
	     128,
	     {{0x20, 0, 0, 0},
	      {0x1F, 0, 0, 0},
	      {0x3F, 0, 0, 0},
	      {0xFFFFFFE0u, ~0u, ~0u, ~0u},
	      {0xFFFFFFC0u, ~0u, ~0u, ~0u}}},
		{127,
	     128,
	     {{0, 0, 0, 0x80000000u},
	      {~0u, ~0u, ~0u, 0x7FFFFFFFu},
	      {~0u, ~0u, ~0u, ~0u},
	      {0, 0, 0, 0x80000000u},
	      {0, 0, 0, 0}}},
	};
	for (const auto &row : rows)
	{
		g_model.subGroupLocalId = row.lid;
		// The other two dimensions are still 1, so this one value is the whole enqueued work-group
		// size.
		g_model.enqueuedSize[0] = row.maximum;
		uint32_t masks[5][4] = {};
		// The array is contiguous, so the address of its first word serves for all five vectors.
		Lookup<void(uint32_t *)>("masks")(&masks[0][0]);
		for (int m = 0; m < 5; ++m)
		{
			EXPECT_EQ(std::vector<uint32_t>(masks[m], masks[m] + 4),
			          std::vector<uint32_t>(row.masks[m], row.masks[m] + 4))
				<< "mask " << m << " for id " << row.lid << " of " << row.maximum;
		}
	}
}

} // namespace
