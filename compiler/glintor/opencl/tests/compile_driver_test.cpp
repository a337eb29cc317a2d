#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Metadata.h>

#include "opencl/driver.h"
#include "opencl/tests/driver_fixture.h"

namespace
{

using ocltest::Entry;
using ocltest::Request;

const char *const VECTOR_ADD = R"(
__kernel void vector_add(__global const float *a, __global const float *b, __global float *c)
{
	size_t i = get_global_id(0);
	c[i] = a[i] + b[i];
}
)";

const char *const TWO_KERNELS = R"(
__kernel void first(__global int *out) { out[get_global_id(0)] = 1; }
__kernel void second(__global int *out, int value) { out[0] = value; }
)";

/* One row: what goes in and what must come out. */
struct DriverCase
{
	const char *name;
	Entry entry;
	const char *source;
	const char *options;
	uint8_t flags0;
	uint8_t flags1;
	uint32_t diagnosticFlags;
	int result;
	const char *kind;            /* "" when none is written */
	int32_t version;             /* 0: not checked */
	uint32_t flags1Set;          /* bits that must be set in compiler flags 1 */
	uint32_t flags1Clear;        /* bits that must be clear */
	uint32_t flags2Set;
	uint32_t flags2Clear;
	uint8_t programFlags;        /* exact */
	const char *logText;         /* must occur in the log ("" for none) */
};

const DriverCase DRIVER_CASES[] = {
	{"object", Entry::Compile, VECTOR_ADD, "", 0, 0, 0, 0, "BOBJ", 120, 0x00200008 | 0x40000000 | 0x100 | 0x1,
	 0x4000, 0x10 | 0x80, 0x40 | 0x01001000, 0, ""},
	{"library", Entry::Compile, VECTOR_ADD, "-create-library", 0, 0, 0, 0, "BLIB", 120, 0x00200008, 0, 0x10, 0, 0,
	 ""},
	{"build library", Entry::Build, VECTOR_ADD, "-create-library -cl-std=CL2.0", 0, 0, 0, 0, "BLIB", 200, 0, 0, 0, 0,
	 0, ""},
	{"opt disabled", Entry::Compile, VECTOR_ADD, "-cl-opt-disable", 0, 0, 0, 0, "BOBJ", 120, 0x4000, 0x100,
	 0x01001000, 0, OCL_PROGRAM_OPT_DISABLED, ""},
	{"fast math", Entry::Compile, VECTOR_ADD, "-cl-fast-relaxed-math", 0, 0, 0, 0, "BOBJ", 120, 0, 0x40000000, 0,
	 0x80, 0, ""},
	{"diagnostics kept", Entry::Compile, VECTOR_ADD, "", 0, 0, 0x80, 0, "BOBJ", 120, 0, 0x1, 0, 0, 0, ""},
	{"request bits", Entry::Compile, VECTOR_ADD, "", 0x02 | 0x40 | 0x80, 0x80, 0x02, 0, "BOBJ", 120, 0x10 | 0x20,
	 0x1, 0x800, 0, OCL_PROGRAM_DEBUG_INFO | OCL_PROGRAM_FLAG2, ""},
	{"version 3.0", Entry::Compile, VECTOR_ADD, "-cl-std=CL3.0", 0, 0, 0, 0, "BOBJ", 300, 0, 0, 0, 0, 0, ""},
	{"bad option", Entry::Compile, VECTOR_ADD, "-cl-std=CL9.9", 0, 0, 0, 6, "", 0, 0, 0, 0, 0, 0,
	 "Invalid argument for -cl-std: 'CL9.9'."},
	{"hostile option", Entry::Build, VECTOR_ADD, "-o /tmp/owned", 0, 0, 0, 6, "", 0, 0, 0, 0, 0, 0, "-o"},
	{"syntax error", Entry::Build, "__kernel void k( { }", "", 0, 0, 0, 3, "", 0, 0, 0, 0, 0, 0, "error"},
	{"undeclared", Entry::Compile, "__kernel void k(__global int *p) { *p = nothing; }", "", 0, 0, 0, 3, "", 0, 0,
	 0, 0, 0, 0, "nothing"},
	{"empty source", Entry::Compile, "", "", 0, 0, 0, 0, "BOBJ", 120, 0, 0, 0, 0, 0, ""},
	{"spir options left", Entry::Compile, VECTOR_ADD, "-x spir -DX=1", 0, 0, 0, 6, "", 0, 0, 0, 0, 0, 0,
	 "Unhandled command line options:  -DX=1"},
};

TEST(OCLDriver, RequestTable)
{
	for (const DriverCase &row : DRIVER_CASES)
	{
		Request request;
		request.Source(row.source).Options(row.options);
		request.request.flags0 = row.flags0;
		request.request.flags1 = row.flags1;
		request.request.diagnosticFlags = row.diagnosticFlags;
		request.Run(row.entry);
		SCOPED_TRACE(std::string(row.name) + "\n" + request.Trace());
		EXPECT_EQ(request.result, row.result);
		EXPECT_EQ(request.Kind(), row.kind);
		if (row.version != 0)
		{
			EXPECT_EQ(request.program.openclVersion, row.version);
		}
		EXPECT_EQ(request.program.compilerFlags1 & row.flags1Set, row.flags1Set);
		EXPECT_EQ(request.program.compilerFlags1 & row.flags1Clear, 0u);
		EXPECT_EQ(request.program.compilerFlags2 & row.flags2Set, row.flags2Set);
		EXPECT_EQ(request.program.compilerFlags2 & row.flags2Clear, 0u);
		if (row.result == 0)
		{
			EXPECT_EQ(request.program.programFlags, row.programFlags);
			EXPECT_NE(request.program.bitcode, nullptr);
			EXPECT_NE(request.program.bitcodeSize, 0u);
			EXPECT_EQ(request.program.diagnosticFlags, row.diagnosticFlags);
		}
		else
		{
			EXPECT_EQ(request.program.bitcode, nullptr);
		}
		EXPECT_NE(request.Log().find(row.logText), std::string::npos);
	}
}

TEST(OCLDriver, NullOptionsAreEmpty)
{
	Request request;
	request.Source(VECTOR_ADD);
	request.nullOptions = true;
	EXPECT_EQ(request.Run(Entry::Compile), 0) << request.Trace();
	EXPECT_EQ(request.Kind(), "BOBJ");
}

TEST(OCLDriver, StoredBitcodeCarriesProgramMetadata)
{
	Request request;
	request.Source(VECTOR_ADD).Options("-cl-std=CL2.0 -cl-uniform-work-group-size");
	ASSERT_EQ(request.Run(Entry::Compile), 0) << request.Trace();
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module = request.Stored(context);
	ASSERT_NE(module, nullptr);
	EXPECT_EQ(module->getTargetTriple(), "qlu64");
	llvm::NamedMDNode *version = module->getNamedMetadata("opencl.ocl.version");
	ASSERT_NE(version, nullptr);
	llvm::Function *kernel = module->getFunction("vector_add");
	ASSERT_NE(kernel, nullptr);
	EXPECT_EQ(kernel->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);
	EXPECT_NE(kernel->getMetadata("kernel_arg_type"), nullptr);
	EXPECT_EQ(module->getNamedMetadata("gpu.disablefpcontract"), nullptr);
}

TEST(OCLDriver, ContractionOffIsStoredAndSet)
{
	Request request;
	request.Source(std::string("#pragma OPENCL FP_CONTRACT OFF\n") + VECTOR_ADD);
	ASSERT_EQ(request.Run(Entry::Compile), 0) << request.Trace();
	EXPECT_EQ(request.program.compilerFlags2 & 0x50u, 0x50u);
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module = request.Stored(context);
	ASSERT_NE(module, nullptr);
	EXPECT_NE(module->getNamedMetadata("gpu.disablefpcontract"), nullptr);
}

/* The copy of the bitcode can fail: no size may then point at nothing. */
void *NoMemory(size_t)
{
	return nullptr;
}

TEST(OCLDriver, FailedBitcodeCopyLeavesNoSize)
{
	SetBitcodeAllocatorForTesting(NoMemory);
	Request request;
	request.Source(VECTOR_ADD);
	const int result = request.Run(Entry::Compile);
	SetBitcodeAllocatorForTesting(nullptr);
	EXPECT_EQ(result, 3);
	EXPECT_EQ(request.program.bitcode, nullptr);
	EXPECT_EQ(request.program.bitcodeSize, 0u);
	EXPECT_NE(request.Log().find("out of memory"), std::string::npos) << request.Trace();
}

} // namespace

