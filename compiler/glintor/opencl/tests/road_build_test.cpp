/*
 * Whole OpenCL C programs through the exported entry points: built as
 * executables (and compiled and linked from two files), each either comes
 * back with every kernel compiled to hardware code or stops where the
 * system is not built yet, with the log naming what stopped it. Nothing
 * may end the process or come back half-done.
 */
#include <set>

#include "opencl/tests/driver_fixture.h"

namespace
{

using ocltest::Entry;
using ocltest::Request;

struct RoadProgram
{
	const char *name;
	const char *source;
	const char *options;
	std::set<std::string> kernels;
};

const RoadProgram ROAD_PROGRAMS[] = {
	{"vector add",
     R"(
__kernel void vector_add(__global const float *a, __global const float *b, __global float *c)
{
	size_t i = get_global_id(0);
	c[i] = a[i] + b[i];
})",
     "",
     {"vector_add"}},
	{"reduction",
     R"(
__kernel __attribute__((reqd_work_group_size(64, 1, 1)))
void reduce(__global const int *in, __global int *out, __local int *scratch)
{
	size_t l = get_local_id(0);
	scratch[l] = in[get_global_id(0)];
	barrier(CLK_LOCAL_MEM_FENCE);
	for (size_t s = get_local_size(0) / 2; s > 0; s >>= 1)
	{
		if (l < s)
			scratch[l] += scratch[l + s];
		barrier(CLK_LOCAL_MEM_FENCE);
	}
	if (l == 0)
		out[get_group_id(0)] = scratch[0];
})",
     "-cl-mad-enable",
     {"reduce"}},
	{"atomics and printf",
     R"(
__kernel void count(__global int *counter, __global const float *values)
{
	if (values[get_global_id(0)] > 0.5f)
		atomic_inc(counter);
	if (get_global_id(0) == 0)
		printf("first %f, id %d\n", values[0], (int)get_global_id(0));
})",
     "-cl-std=CL1.2",
     {"count"}},
	{"image and sampler",
     R"(
__constant sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;
__kernel void copy(read_only image2d_t source, write_only image2d_t target)
{
	int2 at = (int2)(get_global_id(0), get_global_id(1));
	write_imagef(target, at, read_imagef(source, nearest, at) * 0.5f);
})",
     "-cl-fast-relaxed-math",
     {"copy"}},
	{"two kernels, OpenCL C 2.0",
     R"(
__global int total;
__kernel void add(int value) { atomic_fetch_add_explicit((volatile __global atomic_int *)&total, value,
                                                          memory_order_relaxed, memory_scope_device); }
__kernel void read(__global int *out) { *out = total; }
)",
     "-cl-std=CL2.0",
     {"add", "read"}},
	{"device-side enqueue",
     R"(
__kernel void parent(__global int *out, int v)
{
	ndrange_t range = ndrange_1D(64, 16);
	enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, range, ^{ out[get_global_id(0)] = v; });
	enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_WAIT_KERNEL, ndrange_1D(128), ^(local void *scratch) {
		((local int *)scratch)[get_local_id(0)] = v;
		out[get_global_id(0)] = ((local int *)scratch)[0];
	}, 64u);
})",
     "-cl-std=CL2.0",
     /* clang makes each block a kernel of its own too, taking the block
      * literal; the children the parent launches take the captured values */
     {"parent", "__parent_block_invoke_kernel", "__parent_block_invoke_2_kernel", "::ZUL::EnqueuedKernel",
      "::ZUL::EnqueuedKernel.1"}},
};

/* The one acceptable way to stop short: code 2, with the log naming the
 * passes or the failures that stopped code generation. */
void ExpectBuiltOrNamedStop(Request &build, const char *name, const std::set<std::string> &kernels)
{
	SCOPED_TRACE(build.Trace());
	ASSERT_TRUE(build.result == 0 || build.result == 2);
	EXPECT_EQ(build.Kind(), "BEXE");
	ASSERT_NE(build.program.bitcode, nullptr);
	EXPECT_EQ(build.program.kernelCount, kernels.size());
	if (build.result == 2)
	{
		const std::string log = build.Log();
		EXPECT_TRUE(log.find("is not built yet") != std::string::npos || log.find("error: ") != std::string::npos);
		std::printf("%s stops at: %s", name, log.substr(0, log.find('\n') + 1).c_str());
		return;
	}
	for (uint32_t i = 0; i < build.program.kernelCount; ++i)
	{
		EXPECT_EQ(kernels.count(build.program.kernels[i].pszName), 1u);
		const int finalised = OCLFinaliseKernel(&build.program, i);
		EXPECT_TRUE(finalised == 0 || finalised == 2);
		if (finalised == 0)
		{
			EXPECT_NE(build.program.kernels[i].uCompiledProgram.sHw.puMainCode, nullptr);
		}
	}
}

TEST(RoadOCLBuild, ProgramsBuildOrStopAtANamedStandIn)
{
	for (const RoadProgram &program : ROAD_PROGRAMS)
	{
		SCOPED_TRACE(program.name);
		Request build;
		build.Source(program.source).Options(program.options);
		build.request.diagnosticFlags = 0x80;
		build.Run(Entry::Build);
		ExpectBuiltOrNamedStop(build, program.name, program.kernels);
	}
}

TEST(RoadOCLBuild, TwoFilesCompiledAndLinked)
{
	Request caller, callee;
	caller.Source("int twice(int v);\n__kernel void k(__global int *out) { out[0] = twice(out[1]); }");
	callee.Source("int twice(int v) { return 2 * v; }");
	ASSERT_EQ(caller.Run(Entry::Compile), 0) << caller.Trace();
	ASSERT_EQ(callee.Run(Entry::Compile), 0) << callee.Trace();
	Request link;
	link.description = "link of the two files";
	link.linked = {&caller.program, &callee.program};
	link.Run(Entry::Link);
	ExpectBuiltOrNamedStop(link, "two files", {"k"});
}

} // namespace
