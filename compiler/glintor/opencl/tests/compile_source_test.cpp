/*
 * Compiles OpenCL C text in process and checks the result code, the log and the LLVM module that
 * come back. A Compilation does all its work in its constructor: it fills a request, parses the
 * options, then runs the front end, so a test just reads the outcome afterwards. Dump() joins
 * source, log and module for failure messages, and the debug information test also searches it as
 * data. Some kernels go through ClangAccepts first, so that a kernel clang-14 refuses is not
 * blamed on this front end. One test needs no compilation and checks how RunWithoutProcessExit
 * handles LLVM's fatal errors.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/raw_ostream.h>
#include <unistd.h>

#include "opencl/build_options.h"
#include "opencl/clang_frontend.h"
#include "opencl/tests/driver_fixture.h"

namespace
{

/* One compilation of a source with an option string; prints the source, the
 * log and the module when a check fails. */
struct Compilation
{
	std::string source;
	// Holds borrowed pointers. The header arrays are locals of the constructor, so the header
	// fields must not be read once it has returned.
	OCLCompileRequest request = {};
	OCLProgram program = {};
	OCLBuildOptions options;
	// Must stay declared before module: members are destroyed in reverse order, and an LLVM module
	// has to go before the context it lives in.
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
	int result = -1;

	// flags0 comes last, so a caller that sets it passes an empty header list before it.
	Compilation(const std::string &text, const char *optionText, uint8_t flags1 = 0, uint8_t flags2 = 0,
	            const std::vector<std::pair<const char *, const char *>> &headers = {}, uint8_t flags0 = 0)
		: source(text)
	{
		std::vector<const char *> names, texts;
		std::vector<uint32_t> sizes;
		for (const auto &header : headers)
		{
			names.push_back(header.first);
			texts.push_back(header.second);
			// The size leaves out the terminating zero: "#define DEFS 7\n" counts as 15.
			sizes.push_back(static_cast<uint32_t>(strlen(header.second)));
		}
		request.flags0 = flags0;
		request.flags1 = flags1;
		request.flags2 = flags2;
		request.options = optionText;
		// Points into the member copy rather than the parameter, which may be a temporary that
		// ends with the caller's statement.
		request.input = source.c_str();
		request.inputSize = static_cast<uint32_t>(source.size());
		request.headerCount = static_cast<uint32_t>(headers.size());
		request.headerNames = names.data();
		request.headerTexts = texts.data();
		request.headerSizes = sizes.data();
		request.program = &program;
		// Parsing comes first because the compile takes the options it fills. Nothing is checked
		// between the two calls, so a refused option such as "stray" has to reach the tests
		// through result.
		ParseBuildOptions(request, options);
		module = CompileOpenCLSource(request, options, context, &program, &result);
	}

	// The log is heap memory that this object owns; with no log the pointer is null and free does
	// nothing. The context and module members make the struct impossible to copy, so the log
	// cannot be freed twice.
	~Compilation() { free(program.log); }

	std::string Log() const { return program.log != nullptr ? program.log : ""; }

	std::string Dump() const
	{
		std::string text = "source:\n" + source + "\nlog:\n" + Log();
		if (module != nullptr)
		{
			// The stream appends to the text gathered so far. The enclosing block ends it, and so
			// flushes it, before text is returned.
			llvm::raw_string_ostream stream(text);
			stream << "module:\n" << *module;
		}
		return text;
	}
};

using ocltest::ClangAccepts;

// Several tests depend on this kernel's shape: the name scale, the __local pointer as argument 1,
// and a call of barrier but none of mem_fence. Change those tests along with it.
const char *const VECTOR_KERNEL = R"(
__kernel void scale(__global float4 *data, __local float *scratch, float factor)
{
	size_t id = get_global_id(0);
	scratch[get_local_id(0)] = factor;
	barrier(CLK_LOCAL_MEM_FENCE);
	data[id] = data[id] * scratch[0] + (float4)(1.0f, 2.0f, 3.0f, 4.0f);
}
)";

TEST(OpenCLSource, ModulesForEveryVersionAndTarget)
{
	const struct
	{
		const char *std;
		uint32_t version;
	} versions[] = {{"CL1.0", 100}, {"CL1.1", 110}, {"CL1.2", 120}, {"CL2.0", 200}, {"CL3.0", 300}};
	for (const auto &v : versions)
	{
		for (bool is32Bit : {false, true})
		{
			SCOPED_TRACE(std::string(v.std) + (is32Bit ? " qlu" : " qlu64"));
			// A failure here points at the kernel or the installed clang-14, not at the front end
			// under test.
			ASSERT_TRUE(ClangAccepts(VECTOR_KERNEL, v.std, is32Bit, false));
			const std::string optionText = std::string("-cl-std=") + v.std;
			Compilation c(VECTOR_KERNEL, optionText.c_str(), is32Bit ? OCL_FLAGS1_TARGET_32BIT : 0);
			ASSERT_EQ(c.result, OCL_RESULT_SUCCESS) << c.Dump();
			ASSERT_TRUE(c.module);
			EXPECT_EQ(c.module->getTargetTriple(), is32Bit ? "qlu" : "qlu64");
			// The fourth number of the 64-bit "p" entry is the index width: pointers take 64 bits,
			// but address offsets are computed in 32. The native integer widths at the end gain 64
			// on that target only.
			EXPECT_EQ(c.module->getDataLayoutStr(),
			          is32Bit ? "e-p:32:32:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-f16:16:16-f32:32:32-"
			                    "f64:64:64-n8:16:32"
			                  : "e-p:64:64:64:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-f16:16:16-f32:32:"
			                    "32-f64:64:64-n8:16:32:64");
			// The same name opens each diagnostic, as in "BuildGroup_0:1:2: error: stop".
			EXPECT_EQ(c.module->getSourceFileName(), "BuildGroup_0");
			EXPECT_TRUE(c.module->getNamedMetadata("opencl.ocl.version")) << c.Dump();
			const llvm::Function *kernel = c.module->getFunction("scale");
			ASSERT_TRUE(kernel) << c.Dump();
			/* Argument metadata always, whatever the options. */
			for (const char *name : {"kernel_arg_addr_space", "kernel_arg_type", "kernel_arg_name"})
			{
				EXPECT_TRUE(kernel->getMetadata(name)) << name;
			}
			// Argument 1 is scratch, the __local pointer, and 3 is the number local memory has in
			// the module.
			EXPECT_EQ(kernel->getArg(1)->getType()->getPointerAddressSpace(), 3u);
			for (const llvm::Function &function : *c.module)
			{
				// Clang puts both attributes on functions when it compiles without optimisation;
				// left in, they would stop later passes from optimising or inlining the code.
				EXPECT_FALSE(function.hasFnAttribute(llvm::Attribute::OptimizeNone)) << function.getName().str();
				EXPECT_FALSE(function.hasFnAttribute(llvm::Attribute::NoInline)) << function.getName().str();
			}
		}
	}
}

/* Macros, widths and features the target and the driver give a source,
 * checked by the source itself: each compiles only when all hold. */
TEST(OpenCLSource, LanguageOfEachSetting)
{
	const struct
	{
		// Order matters within a string: in "-DN=4 -D M=2 -UN" the later -UN removes N again,
		// while M stays 2, given with a space after -D.
		const char *options;
		// Chooses the pointer width: the first row expects a size_t of 4 bytes with the 32-bit
		// flag, the second 8 without it.
		uint8_t flags1;
		// The double precision macros follow this flag: the two CL3.0 rows differ in it, and
		// __opencl_c_fp64 must be defined in one and absent in the other.
		uint8_t flags2;
		const char *checks;
	} cases[] = {
		{"-cl-std=CL1.2", OCL_FLAGS1_TARGET_32BIT, 0,
	     "_Static_assert(sizeof(size_t) == 4, \"\");\n_Static_assert(sizeof(void *) == 4, \"\");\n"
	     "#if __OPENCL_VERSION__ != 120 || !defined(__qlu__) || defined(qlu) || defined(cl_khr_fp64)\n#error\n#endif\n"},
		{"-cl-std=CL1.2", 0, OCL_FLAGS2_FP64,
	     "_Static_assert(sizeof(size_t) == 8, \"\");\n_Static_assert(sizeof(double) == 8, \"\");\n"
	     "#if !defined(cl_khr_fp64) || !defined(cl_khr_subgroup_rotate) || !defined(cl_khr_integer_dot_product)\n"
	     "#error\n#endif\n"
	     "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\ndouble2 twice(double2 v) { return v * 2.0; }\n"},
		{"-cl-std=CL2.0", 0, 0,
	     "#if __OPENCL_VERSION__ != 200 || ATOMIC_FLAG_INIT != 0 || defined(__opencl_c_images)\n#error\n#endif\n"
	     "void through_generic(int *p) { *p = 1; }\n"
	     "uint subgroup(void) { return get_sub_group_size(); }\n"
	     "__kernel void parent(__global int *p) {\n"
	     "  enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(4), ^{ p[0] = 1; });\n}\n"},
		{"-cl-std=CL3.0", 0, OCL_FLAGS2_FP64,
	     "#if __OPENCL_VERSION__ != 300 || !defined(__opencl_c_fp64) || !defined(__opencl_c_pipes)\n#error\n#endif\n"
	     "void through_generic(int *p) { *p = 1; }\n"
	     "__kernel void k(read_only pipe int in) {}\n"
	     "__kernel void parent(__global int *p) {\n"
	     "  enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(4), ^{ p[0] = 1; });\n}\n"},
		{"-cl-std=CL3.0", 0, 0, "#ifdef __opencl_c_fp64\n#error\n#endif\n"},
		{"-cl-std=CL1.1 -DN=4 -D M=2 -UN", 0, 0,
	     "#if defined(N) || M != 2 || __OPENCL_VERSION__ != 110\n#error\n#endif\n"},
		/* The driver takes -cl-std itself; every occurrence counts, the
		 * last one wins. */
		{"-cl-std=CL2.0 -cl-std=CL1.0", 0, 0, "#if __OPENCL_VERSION__ != 100\n#error\n#endif\n"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.options);
		// The checks must end in a newline, or the kernel appended here would land on the line of
		// their last #endif.
		Compilation compilation(std::string(c.checks) + "__kernel void entry(void) {}\n", c.options, c.flags1,
		                        c.flags2);
		EXPECT_EQ(compilation.result, OCL_RESULT_SUCCESS) << compilation.Dump();
	}
}

/* What a build's options, headers and source lead to, with the line the log
 * must hold. */
TEST(OpenCLSource, OptionsHeadersAndErrors)
{
	const struct
	{
		const char *options;
		const char *source;
		int result;
		const char *logLine;
	} cases[] = {
		{"-w -Werror -cl-mad-enable -cl-fast-relaxed-math", VECTOR_KERNEL, OCL_RESULT_SUCCESS, ""},
		{"-I inc", "#include \"defs.h\"\n__kernel void k(__global int *p) { *p = DEFS; }\n", OCL_RESULT_SUCCESS, ""},
		{"", "#include \"inc/defs.h\"\n__kernel void k(__global int *p) { *p = DEFS; }\n", OCL_RESULT_SUCCESS, ""},
		{"-Werror", "#warning stop\n", OCL_RESULT_COMPILE_FAILED, "BuildGroup_0:1:2: error: stop"},
		{"-w", "#warning stop\n__kernel void k(void) {}\n", OCL_RESULT_SUCCESS, ""},
		{"", "__kernel void k(__global int *p) { *p = undeclared; }\n", OCL_RESULT_COMPILE_FAILED,
	     "BuildGroup_0:1:41: error: use of undeclared identifier 'undeclared'"},
		{"stray", VECTOR_KERNEL, OCL_RESULT_INVALID_OPTIONS, "unsupported option 'stray'."},
		/* Hostile: no host file is read or written, whatever the options or
		 * the source ask. */
		{"-o /tmp/glintor_ocl_out.bc", VECTOR_KERNEL, OCL_RESULT_INVALID_OPTIONS, "unsupported option '-o'."},
		{"-include /etc/passwd", VECTOR_KERNEL, OCL_RESULT_INVALID_OPTIONS, "unsupported option '-include'."},
		{"-I/usr/include", VECTOR_KERNEL, OCL_RESULT_INVALID_OPTIONS, "unsupported option '-I/usr/include'"},
		{"", "#include \"/etc/passwd\"\n", OCL_RESULT_COMPILE_FAILED, "'/etc/passwd' file not found"},
		{"", "#include <stdint.h>\n", OCL_RESULT_COMPILE_FAILED, "'stdint.h' file not found"},
		/* A request header never stands in for the source, the built-in
		 * declarations or their precompiled image. */
		{"", VECTOR_KERNEL, OCL_RESULT_SUCCESS, ""},
		{"-cl-std=CL1.1", VECTOR_KERNEL, OCL_RESULT_SUCCESS, ""},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string("options: \"") + c.options + "\"");
		// Every row gets all four headers. "inc/defs.h" serves both include rows, once through -I
		// inc and once by its full name. The other three hold text that cannot compile, so picking
		// one up would turn a row that expects success into a failure.
		Compilation compilation(c.source, c.options, 0, 0,
		                        {{"inc/defs.h", "#define DEFS 7\n"},
		                         {"BuildGroup_0", "#error replaced\n"},
		                         {"OCLBuiltins.h", "#error replaced\n"},
		                         {"OCLBuiltins.h.pch", "CPCH garbage"}});
		EXPECT_EQ(compilation.result, c.result) << compilation.Dump();
		EXPECT_EQ(compilation.module != nullptr, c.result == OCL_RESULT_SUCCESS);
		EXPECT_NE(compilation.Log().find(c.logLine), std::string::npos) << compilation.Dump();
	}
	// access returns 0 when the path exists, so a file left there by anything else fails this
	// check too.
	EXPECT_NE(access("/tmp/glintor_ocl_out.bc", F_OK), 0);
}

/* OpenCL C 1.0 and 1.1 see only the built-in declarations the source
 * calls. */
TEST(OpenCLSource, TextualBuiltinsFollowTheCalls)
{
	// The guard runs before the kernel text, so the macros must be set ahead of the source's first
	// line. barrier is called and mem_fence is not; declaring everything would define both and hit
	// the #error.
	Compilation c("#if !defined(__BIbarrier) || defined(__BImem_fence)\n#error\n#endif\n" + std::string(VECTOR_KERNEL),
	              "-cl-std=CL1.1");
	ASSERT_EQ(c.result, OCL_RESULT_SUCCESS) << c.Dump();
	/* The parse-only pass's errors on the undeclared calls stay out. */
	EXPECT_EQ(c.Log(), "");
	// The mangled name depends on the flag parameter's type: "j" is unsigned int, the other
	// spelling names cl_mem_fence_flags. Either is accepted.
	EXPECT_TRUE(c.module->getFunction("_Z7barrierj") || c.module->getFunction("_Z7barrier18cl_mem_fence_flags"))
		<< c.Dump();
	/* Precompiled versions have every declaration and no guard macros. */
	Compilation precompiled("#if defined(__BIbarrier)\n#error\n#endif\n"
	                        "__kernel void k(__global atomic_int *p) { atomic_fetch_add(p, 1); mem_fence(1); }\n",
	                        "-cl-std=CL2.0");
	EXPECT_EQ(precompiled.result, OCL_RESULT_SUCCESS) << precompiled.Dump();
}

TEST(OpenCLSource, DebugInformationKinds)
{
	const struct
	{
		// The flag alone gives full information. -debug-lines-only narrows that to line tables,
		// and also turns line tables on without the flag.
		uint8_t flags0;
		const char *options;
		const char *kind; /* the compile unit's emission kind, or none */
	} cases[] = {
		{0, "", nullptr},
		{OCL_FLAGS0_DEBUG_INFO, "", "FullDebug"},
		{OCL_FLAGS0_DEBUG_INFO, "-debug-lines-only", "LineTablesOnly"},
		{0, "-debug-lines-only", "LineTablesOnly"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::to_string(c.flags0) + " " + c.options);
		Compilation compilation(VECTOR_KERNEL, c.options, 0, 0, {}, c.flags0);
		ASSERT_TRUE(compilation.module) << compilation.Dump();
		// The dump holds the source and log as well as the module, so the words searched for must
		// not occur in the kernel itself.
		const std::string text = compilation.Dump();
		if (c.kind == nullptr)
		{
			EXPECT_EQ(text.find("DICompileUnit"), std::string::npos) << text;
		}
		else
		{
			EXPECT_NE(text.find(std::string("emissionKind: ") + c.kind), std::string::npos) << text;
		}
	}
}

TEST(OpenCLSource, ContractionPragma)
{
	const struct
	{
		// The last row spreads the directive with spaces and a tab, which a plain comparison of
		// the text would miss.
		const char *pragma;
		bool allowed;
	} cases[] = {
		{"", true},
		{"#pragma OPENCL FP_CONTRACT ON\n", true},
		{"#pragma OPENCL FP_CONTRACT OFF\n", false},
		{"  #  pragma   OPENCL\tFP_CONTRACT OFF\n", false},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.pragma);
		Compilation compilation(c.pragma + std::string(VECTOR_KERNEL), "");
		ASSERT_EQ(compilation.result, OCL_RESULT_SUCCESS) << compilation.Dump();
		EXPECT_EQ(compilation.options.contractionAllowed, c.allowed);
	}
}

TEST(OpenCLSource, FatalErrorsDoNotEndTheProcess)
{
	std::string reason;
	// report_fatal_error does not return and by default ends the process, so a broken guard would
	// take the whole test program down instead of failing one check.
	EXPECT_FALSE(RunWithoutProcessExit([] { llvm::report_fatal_error("cannot go on"); }, &reason));
	EXPECT_EQ(reason, "cannot go on");
	EXPECT_FALSE(RunWithoutProcessExit([] { llvm::report_bad_alloc_error("no memory"); }, &reason));
	// An allocation failure is reported with a fixed text, not with the "no memory" passed in.
	EXPECT_EQ(reason, "out of memory");
	// An empty job after two failures must succeed: neither may leave a state that spoils the next
	// run.
	EXPECT_TRUE(RunWithoutProcessExit([] {}, &reason));
}

/* OpenCL C 2.0 has the work-group functions as it has the generic address
 * space; Clang's table of built-ins keeps both behind their 3.0 feature
 * macros, so the built-in header turns those on for 2.0 (without which
 * every call was refused as calling an undeclared function). */
TEST(OpenCLSource, WorkGroupFunctionsInOpenCL20)
{
	const char *const source = R"(
__kernel void k(__global int *p, __global float *f)
{
	int v = p[get_global_id(0)];
	p[0] = work_group_reduce_add(v) + work_group_scan_inclusive_max(v) + work_group_all(v > 0);
	f[0] = work_group_broadcast(f[1], 0) + work_group_scan_exclusive_add(f[2]);
})";
	for (const char *options : {"-cl-std=CL2.0", "-cl-std=CL3.0"})
	{
		SCOPED_TRACE(options);
		/* clang's SPIR target gives 3.0 no work-group functions. */
		if (std::string(options) == "-cl-std=CL2.0")
		{
			ASSERT_TRUE(ClangAccepts(source, "CL2.0", false, false));
		}
		Compilation compilation(source, options);
		ASSERT_EQ(compilation.result, OCL_RESULT_SUCCESS) << compilation.Dump();
		// The number in each name is the function name's length and the letters after it are the
		// argument types: i for int, f for float, m for the 64-bit size_t. The "fm" of the
		// broadcast therefore holds only for the 64-bit target, which these options leave
		// selected.
		for (const char *name :
		     {"_Z21work_group_reduce_addi", "_Z29work_group_scan_inclusive_maxi", "_Z14work_group_alli",
		      "_Z20work_group_broadcastfm", "_Z29work_group_scan_exclusive_addf"})
		{
			EXPECT_NE(compilation.module->getFunction(name), nullptr) << name;
		}
	}
}

} // namespace
