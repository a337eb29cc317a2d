/*
 * OpenCL C 2.0 pipes through the exported build: every pipe built-in the
 * language offers, in a producer and a consumer kernel, is expanded, so
 * the build stops, if at all, only where code generation does.
 */
#include "opencl/tests/driver_fixture.h"

namespace
{

using ocltest::Entry;
using ocltest::Request;

// Work-group reservation w holds four packets, and get_local_id(0) % 4 keeps the index in 0 to 3:
// local id 5 writes slot 1. Reservation r holds two and uses slots 0 and 1.
const char *const kPipeProgram = R"(
__kernel void producer(write_only pipe int p, __global const int *in)
{
	int v = in[get_global_id(0)];
	write_pipe(p, &v);
	reserve_id_t r = reserve_write_pipe(p, 2);
	if (is_valid_reserve_id(r))
	{
		write_pipe(p, r, 0, &v);
		write_pipe(p, r, 1, &v);
		commit_write_pipe(p, r);
	}
	reserve_id_t w = work_group_reserve_write_pipe(p, 4);
	if (is_valid_reserve_id(w))
		write_pipe(p, w, get_local_id(0) % 4, &v);
	work_group_commit_write_pipe(p, w);
}

__kernel void consumer(read_only pipe int p, __global int *out)
{
	int v = 0;
	if (read_pipe(p, &v) == 0)
		out[get_global_id(0)] = v + get_pipe_num_packets(p) + get_pipe_max_packets(p);
	reserve_id_t s = sub_group_reserve_read_pipe(p, 1);
	if (is_valid_reserve_id(s))
		read_pipe(p, s, 0, &out[0]);
	sub_group_commit_read_pipe(p, s);
}
)";

TEST(RoadOCLPipes, EveryPipeBuiltInIsExpanded)
{
	Request build;
	build.Source(kPipeProgram).Options("-cl-std=CL2.0");
	build.Run(Entry::Build);
	SCOPED_TRACE(build.Trace());
	// Anything other than 0 or 2 ends the test here, before the program's kind and kernels are
	// looked at.
	ASSERT_TRUE(build.result == 0 || build.result == 2);
	EXPECT_EQ(build.Kind(), "BEXE");
	EXPECT_EQ(build.program.kernelCount, 2u);
	const std::string log = build.Log();
	// The search covers the whole log, so a message naming a built-in such as write_pipe fails the
	// test even when the result is 2.
	EXPECT_EQ(log.find("pipe"), std::string::npos) << log;
	EXPECT_EQ(log.find("error: "), std::string::npos) << log;
	if (build.result != 0)
	{
		// With no newline, find gives npos and substr takes the whole log, so a one-line or empty
		// log is fine.
		std::printf("pipes stop at: %s\n", log.substr(0, log.find('\n')).c_str());
		return;
	}
	for (uint32_t i = 0; i < build.program.kernelCount; ++i)
	{
		const int finalised = OCLFinaliseKernel(&build.program, i);
		// Both codes pass for a kernel; the line printed next shows which one it was.
		EXPECT_TRUE(finalised == 0 || finalised == 2) << build.program.kernels[i].pszName;
		std::printf("%s finalised: %d\n", build.program.kernels[i].pszName, finalised);
	}
}

} // namespace
