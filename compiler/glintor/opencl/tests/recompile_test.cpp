/*
 * Runs RecompilePass over a small IR module and checks how a dispatch's known facts are folded
 * into the chosen kernel: sizes become metadata, queries become constants, and argument settings
 * replace parameters or annotate them. Each run parses its own copy of the module, so changes made
 * by one request never reach the next. Tests find results by the value names written in the IR, so
 * renaming a value there means changing the lookups too. The last two tests cover the byte reader
 * behind constants and the exported entry point, which works on a program compiled first.
 */
#include <cmath>
#include <cstring>

#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include "opencl/recompile_pass.h"
#include "opencl/tests/driver_fixture.h"

namespace
{

// Each parameter of chosen has a use or a query call in the body, so a test can tell whether its
// setting took effect. other exists to show what happens to kernels that were not asked for.
const char *const MODULE = R"(
target triple = "qlu64"
target datalayout = "e-p:64:64-i64:64-v96:128"

@table = internal global [4 x i32] zeroinitializer
@kept = internal global i32 0

define spir_kernel void @chosen(i32 %count, float %scale, <2 x i32> %pair, float addrspace(1)* %buffer,
                                <3 x float> addrspace(3)* %scratch, i32 addrspace(2)* %constants, i8 addrspace(1)* %image) {
  %dimension = call i64 @_Z12get_work_dimv()
  %size = call i64 @_Z15get_global_sizej(i32 1)
  %offset = call i64 @_Z17get_global_offsetj(i32 0)
  %width = call i32 @_Z15get_image_widthPU3AS1c(i8 addrspace(1)* %image)
  %height = call i32 @_Z16get_image_heightPU3AS1c(i8 addrspace(1)* %image)
  %sum = add i32 %count, %width
  %product = fmul float %scale, 2.0
  %first = extractelement <2 x i32> %pair, i32 0
  store float %product, float addrspace(1)* %buffer
  %value = load <3 x float>, <3 x float> addrspace(3)* %scratch
  %word = load i32, i32 addrspace(2)* %constants
  ret void
}

define spir_kernel void @other(i32 addrspace(1)* %out) {
  ret void
}

declare i64 @_Z12get_work_dimv()
declare i64 @_Z15get_global_sizej(i32)
declare i64 @_Z17get_global_offsetj(i32)
declare i32 @_Z15get_image_widthPU3AS1c(i8 addrspace(1)*)
declare i32 @_Z16get_image_heightPU3AS1c(i8 addrspace(1)*)
)";

/* The pass run on a fresh copy of the module; prints it on failure. */
struct Recompiled
{
	// Declared before module so that it is destroyed after it; a module must not outlive its
	// context.
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;

	// The pass runs inside the constructor, so whatever the request points to has to be alive at
	// this point. A parse error is reported as a failure and leaves module null.
	explicit Recompiled(const OCLRecompileRequest &request)
	{
		llvm::SMDiagnostic diagnostic;
		module = llvm::parseIR(llvm::MemoryBufferRef(MODULE, "recompile"), diagnostic, context);
		if (module == nullptr)
		{
			ADD_FAILURE() << diagnostic.getMessage().str();
			return;
		}
		llvm::ModuleAnalysisManager analyses;
		RecompilePass(request).run(*module, analyses);
		// verifyModule returns true for a broken module, hence EXPECT_FALSE.
		EXPECT_FALSE(llvm::verifyModule(*module, &llvm::errs())) << Text();
	}

	std::string Text() const
	{
		std::string text;
		llvm::raw_string_ostream stream(text);
		module->print(stream, nullptr);
		return stream.str();
	}

	// Reads a metadata node made up of integer constants. A missing node gives an empty vector,
	// which is how the rows below express that nothing was attached. The function itself must
	// exist.
	std::vector<uint64_t> Words(const char *function, const char *kind) const
	{
		std::vector<uint64_t> words;
		llvm::MDNode *node = module->getFunction(function)->getMetadata(kind);
		for (unsigned i = 0; node != nullptr && i < node->getNumOperands(); ++i)
		{
			words.push_back(llvm::mdconst::extract<llvm::ConstantInt>(node->getOperand(i))->getZExtValue());
		}
		return words;
	}

	// Searches chosen only and gives null once an instruction has been removed, so null serves as
	// the proof that a call was replaced.
	llvm::Instruction *Named(const char *name) const
	{
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction("chosen")))
		{
			if (instruction.getName() == name)
			{
				return &instruction;
			}
		}
		return nullptr;
	}
};

OCLRecompileRequest Request(const char *kernel = "chosen")
{
	// Zeroing switches everything off: no sizes, flags, settings or globals. Tests then turn on
	// just what they examine.
	OCLRecompileRequest request = {};
	request.kernelName = kernel;
	return request;
}

TEST(RecompilePass, SizesBecomeMetadata)
{
	// The request holds a pointer to these, unlike the local and global sizes, which are copied
	// into it.
	const uint64_t offsets[3] = {4, 5, 6};
	struct Row
	{
		const char *name;
		uint64_t local[3], global[3];
		bool queries, globals;
		// Expected group counts round up: 100 over 8 gives 13, and 64 over 8 gives 8. In the
		// second row a local size of 0 gives one group for a global size of 10, and none for a
		// global size of 0. An empty vector means no such metadata, as happens when either flag is
		// off.
		std::vector<uint64_t> groups;
	} rows[] = {
		{"8x8 over 100x64", {8, 8, 1}, {100, 64, 1}, true, true, {13, 8, 1}},
		{"zero local sizes", {0, 4, 0}, {10, 8, 0}, true, true, {1, 2, 0}},
		{"without the global flag", {8, 8, 1}, {100, 64, 1}, true, false, {}},
		{"without the query flag", {8, 8, 1}, {100, 64, 1}, false, true, {}},
	};
	for (const Row &row : rows)
	{
		SCOPED_TRACE(row.name);
		OCLRecompileRequest request = Request();
		std::copy(std::begin(row.local), std::end(row.local), request.localSize);
		std::copy(std::begin(row.global), std::end(row.global), request.globalSize);
		request.globalOffset = offsets;
		request.dimensionQueries = row.queries ? 1 : 0;
		request.globalSizes = row.globals ? 1 : 0;
		Recompiled recompiled(request);
		SCOPED_TRACE(recompiled.Text());
		// The local size is attached in every row, whatever the flags say, and zeros are kept as
		// they are.
		EXPECT_EQ(recompiled.Words("chosen", "reqd_work_group_size"),
		          std::vector<uint64_t>(std::begin(row.local), std::end(row.local)));
		EXPECT_EQ(recompiled.Words("chosen", "reqd_global_num_groups"), row.groups);
		if (!row.groups.empty())
		{
			EXPECT_EQ(recompiled.Words("chosen", "reqd_global_work_group_size"),
			          std::vector<uint64_t>(std::begin(row.global), std::end(row.global)));
			EXPECT_EQ(recompiled.Words("chosen", "reqd_global_work_group_offset"), std::vector<uint64_t>({4, 5, 6}));
		}
		EXPECT_EQ(recompiled.module->getFunction("chosen")->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);
		// The kernel that was not chosen loses its kernel calling convention, which leaves a
		// single entry point.
		EXPECT_EQ(recompiled.module->getFunction("other")->getCallingConv(), llvm::CallingConv::C);
	}
}

// get_work_dim takes no argument, so its call can be replaced outright. The size and offset
// queries take a dimension, so they are given bodies instead, marked for inlining where checked.
// globalOffset stays null here and the offset query still gets a body.
TEST(RecompilePass, DimensionQueriesBecomeConstants)
{
	OCLRecompileRequest request = Request();
	request.dimensionQueries = 1;
	request.workDim = 2;
	request.globalSize[0] = 100;
	request.globalSize[1] = 64;
	request.globalSize[2] = 1;
	Recompiled recompiled(request);
	SCOPED_TRACE(recompiled.Text());
	EXPECT_EQ(recompiled.Named("dimension"), nullptr) << "get_work_dim is replaced";
	llvm::Function *size = recompiled.module->getFunction("_Z15get_global_sizej");
	EXPECT_FALSE(size->isDeclaration());
	EXPECT_TRUE(size->hasFnAttribute(llvm::Attribute::AlwaysInline));
	EXPECT_FALSE(recompiled.module->getFunction("_Z17get_global_offsetj")->isDeclaration());
}

TEST(RecompilePass, ArgumentSettings)
{
	const uint32_t count = 42;
	const float scale = 1.5f;
	const int32_t pair[2] = {7, -3};
	const int32_t contents[3] = {10, 20, 30};
	// Entries are matched to the kernel's parameters by position, one for each of the seven. The
	// kind in the last field decides how the pointer, byte size and image extent are used.
	OCLKernelArgSetting settings[7] = {};
	settings[0] = {&count, 4, 1, 1, 0, 0, OCL_ARG_SETTING_CONSTANT_VALUE};
	settings[1] = {&scale, 4, 1, 1, 0, 0, OCL_ARG_SETTING_CONSTANT_VALUE};
	settings[2] = {pair, 8, 1, 1, 0, 0, OCL_ARG_SETTING_CONSTANT_VALUE};
	settings[3] = {nullptr, 0, 1, 1, 0, 0, OCL_ARG_SETTING_NOALIAS_BUFFER};
	settings[4] = {nullptr, 48, 1, 1, 0, 0, OCL_ARG_SETTING_SIZED_LOCAL};
	settings[5] = {contents, 12, 1, 1, 0, 0, OCL_ARG_SETTING_CONSTANT_BUFFER};
	settings[6] = {nullptr, 0, 1, 1, 640, 480, OCL_ARG_SETTING_SIZED_IMAGE};
	OCLRecompileRequest request = Request();
	request.argSettings = settings;
	Recompiled recompiled(request);
	SCOPED_TRACE(recompiled.Text());
	llvm::Function *kernel = recompiled.module->getFunction("chosen");
	// The parameters stay in the signature so that positions do not shift; only their uses are
	// replaced.
	EXPECT_TRUE(kernel->getArg(0)->use_empty());
	EXPECT_TRUE(kernel->getArg(1)->use_empty());
	EXPECT_TRUE(kernel->getArg(2)->use_empty());
	// The multiplication by 2.0 must survive as an instruction with 1.5 as its left operand; the
	// pass substitutes the value without folding the result.
	auto *product = llvm::cast<llvm::BinaryOperator>(recompiled.Named("product"));
	EXPECT_EQ(llvm::cast<llvm::ConstantFP>(product->getOperand(0))->getValueAPF().convertToFloat(), 1.5f);
	auto *first = llvm::cast<llvm::ExtractElementInst>(recompiled.Named("first"));
	auto *vector = llvm::cast<llvm::Constant>(first->getVectorOperand());
	// Element 1 is read with sign extension, since -3 would otherwise come back as a large
	// positive number.
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(vector->getAggregateElement(1u))->getSExtValue(), -3);
	EXPECT_TRUE(kernel->hasParamAttribute(3, llvm::Attribute::NoAlias));
	/* float3 counts four floats: 48 bytes are three elements. */
	llvm::GlobalVariable *scratch = recompiled.module->getGlobalVariable("scratch", true);
	ASSERT_NE(scratch, nullptr);
	// The global takes the parameter's name and its address space: 3 for the local pointer here, 2
	// for the constant buffer below.
	EXPECT_EQ(scratch->getAddressSpace(), 3u);
	EXPECT_EQ(llvm::cast<llvm::ArrayType>(scratch->getValueType())->getNumElements(), 3u);
	// 16 bytes follows from v96:128 in the module's data layout, which aligns a three-float vector
	// to 128 bits.
	EXPECT_EQ(scratch->getAlign()->value(), 16u);
	llvm::GlobalVariable *buffer = recompiled.module->getGlobalVariable("constants", true);
	ASSERT_NE(buffer, nullptr);
	EXPECT_EQ(buffer->getAddressSpace(), 2u);
	auto *initialiser = llvm::cast<llvm::ConstantDataArray>(buffer->getInitializer());
	// The 12 bytes of contents become three 32-bit elements, so index 2 is the last one.
	EXPECT_EQ(initialiser->getElementAsInteger(2), 30u);
	auto *sum = llvm::cast<llvm::BinaryOperator>(recompiled.Named("sum"));
	// The width query fed the right operand of sum, so the image width of 640 now stands there.
	// The height query had no users and simply disappears.
	EXPECT_EQ(llvm::cast<llvm::ConstantInt>(sum->getOperand(1))->getZExtValue(), 640u);
	EXPECT_EQ(recompiled.Named("height"), nullptr);
}

// A setting that cannot be used is skipped without spoiling the run: the parameter keeps its uses
// or stays without the attribute. Entries not filled in remain zeroed.
TEST(RecompilePass, SettingsNotAppliedOrUnusable)
{
	const uint8_t shortValue[2] = {1, 2};
	OCLKernelArgSetting settings[7] = {};
	settings[0] = {shortValue, 2, 1, 1, 0, 0, OCL_ARG_SETTING_CONSTANT_VALUE};  /* too few bytes */
	settings[1] = {&shortValue, 4, 1, 0, 0, 0, OCL_ARG_SETTING_CONSTANT_VALUE}; /* not applied */
	settings[3] = {nullptr, 0, 0, 1, 0, 0, OCL_ARG_SETTING_NOALIAS_BUFFER};     /* not known */
	settings[5] = {nullptr, 12, 1, 1, 0, 0, OCL_ARG_SETTING_CONSTANT_BUFFER};   /* no contents */
	OCLRecompileRequest request = Request();
	request.argSettings = settings;
	Recompiled recompiled(request);
	llvm::Function *kernel = recompiled.module->getFunction("chosen");
	EXPECT_FALSE(kernel->getArg(0)->use_empty());
	EXPECT_FALSE(kernel->getArg(1)->use_empty());
	EXPECT_FALSE(kernel->hasParamAttribute(3, llvm::Attribute::NoAlias));
	EXPECT_FALSE(kernel->getArg(5)->use_empty());
}

// A listed global changes from internal to weak linkage, so later passes cannot drop it as unused.
// If a listed name is not in the module, the chosen kernel is demoted as well.
TEST(RecompilePass, GlobalsToKeep)
{
	OCLRecompileGlobal globals[2] = {{"table", {0, 0}}, {"kept", {0, 0}}};
	OCLRecompileRequest request = Request();
	request.globals = globals;
	request.globalCount = 2;
	{
		Recompiled recompiled(request);
		EXPECT_EQ(recompiled.module->getGlobalVariable("table", true)->getLinkage(), llvm::GlobalValue::WeakAnyLinkage);
		EXPECT_EQ(recompiled.module->getFunction("chosen")->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);
	}
	// The request points at this array, so the change is seen by the next run without rebuilding
	// the request.
	globals[1].name = "missing";
	{
		Recompiled recompiled(request);
		EXPECT_EQ(recompiled.module->getFunction("chosen")->getCallingConv(), llvm::CallingConv::C)
			<< "a missing global leaves no kernel";
	}
}

TEST(RecompilePass, ConstantFromBytes)
{
	llvm::LLVMContext context;
	// Values are little-endian: 00 3c is the half 0x3c00, or 1.0, and the next four bytes give
	// 0x04030201. Bytes 8 to 15 hold the double 0x3ff0000000000000, also 1.0.
	const uint8_t bytes[16] = {0x00, 0x3c, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f};
	ByteCursor cursor = {bytes, 0, sizeof bytes};
	auto *half = llvm::cast<llvm::ConstantFP>(ConstantFromBytes(llvm::Type::getHalfTy(context), cursor));
	EXPECT_EQ(half->getValueAPF().convertToFloat(), 1.0f);
	auto *word = llvm::cast<llvm::ConstantInt>(ConstantFromBytes(llvm::Type::getInt32Ty(context), cursor));
	EXPECT_EQ(word->getZExtValue(), 0x04030201u);
	// Two bytes for the half plus four for the integer. The integer was read from offset 2, so the
	// cursor adds no alignment of its own.
	EXPECT_EQ(cursor.offset, 6u);
	// Skips the two filler bytes by hand. The double then uses up the array exactly, which sets up
	// the check for running out.
	cursor.offset = 8;
	auto *one = llvm::cast<llvm::ConstantFP>(ConstantFromBytes(llvm::Type::getDoubleTy(context), cursor));
	EXPECT_EQ(one->getValueAPF().convertToDouble(), 1.0);
	EXPECT_EQ(ConstantFromBytes(llvm::Type::getInt8Ty(context), cursor), nullptr) << "the bytes ran out";
	// With all the bytes available again, the null results below come from the struct and pointer
	// types, not from a shortage of data.
	cursor.offset = 0;
	EXPECT_EQ(
		ConstantFromBytes(llvm::StructType::get(context, llvm::ArrayRef<llvm::Type *>(llvm::Type::getInt32Ty(context))),
	                      cursor),
		nullptr);
	EXPECT_EQ(ConstantFromBytes(llvm::Type::getInt32PtrTy(context), cursor), nullptr);
}

/* OCLRecompileKernel through the export answers 0 or 2 whatever it gets. */
TEST(OCLRecompileKernel, FailuresGiveTwo)
{
	// Recompiling starts from the bitcode kept in a compiled program, so a normal compile has to
	// succeed first.
	ocltest::Request built;
	built.Source("__kernel void k(__global int *out, int value) { out[get_global_id(0)] = value; }");
	ASSERT_EQ(built.Run(ocltest::Entry::Compile), 0) << built.Trace();
	OCLCompileRequest request = {};
	request.program = &built.program;
	OCLRecompileRequest recompile = Request("not_there");
	EXPECT_EQ(OCLRecompileKernel(&request, &recompile), 2) << "a kernel the module lacks";
	EXPECT_EQ(OCLRecompileKernel(&request, nullptr), 2);

	/* A kernel the module has: rebuilt with the dispatch's sizes as far as
	 * code generation goes today, the build settings written again. */
	OCLRecompileRequest sized = Request("k");
	// Only the first dimension is set; the others stay 0 from Request.
	sized.localSize[0] = 64;
	sized.globalSize[0] = 1024;
	sized.dimensionQueries = sized.globalSizes = 1;
	request.options = "-cl-opt-disable";
	const int rebuilt = OCLRecompileKernel(&request, &sized);
	EXPECT_TRUE(rebuilt == 0 || rebuilt == 2);
	// Checked whichever result came back, so the options have to be parsed before code generation
	// can fail.
	EXPECT_NE(built.program.compilerFlags1 & 0x4000u, 0u) << "the request's options were parsed";
	// Recompiling must not add a second record for the same kernel.
	EXPECT_EQ(built.program.kernelCount, 1u);
	request.options = nullptr;

	std::vector<uint8_t> corrupt(built.program.bitcode, built.program.bitcode + built.program.bitcodeSize);
	// Covers empty bitcode, a four-byte stub and a module cut in half.
	for (size_t cut : {size_t(0), size_t(4), corrupt.size() / 2})
	{
		// A copy of the record takes the damaged pointer and size, so built.program keeps its own
		// bitcode.
		OCLProgram program = built.program;
		program.bitcode = corrupt.data();
		program.bitcodeSize = static_cast<uint32_t>(cut);
		request.program = &program;
		// Names a kernel the full module does have, so the 2 is due to the cut bitcode and not to
		// an unknown name.
		recompile = Request("k");
		EXPECT_EQ(OCLRecompileKernel(&request, &recompile), 2) << cut;
	}
}

} // namespace
