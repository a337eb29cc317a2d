/*
 * Checks how SPIR modules are prepared for the compiler, at two levels. Prepared parses textual
 * IR, runs PrepareSPIRModule on it in place and keeps the verdict, log and changed module, which
 * the first two tests inspect for rewrites and refusals. The later tests hand bytes to
 * ReadOCLModule or send a Request through the exported compile entry, then read the stored module
 * back. Fixture texts come from ocltest::SpirText, and the refusal rows are mostly small edits of
 * the one that the rewrite test uses.
 */
#include <fstream>
#include <iterator>
#include <vector>

#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "opencl/driver.h"
#include "opencl/spir_preparation.h"
#include "opencl/tests/driver_fixture.h"

namespace
{

using ocltest::Entry;
using ocltest::Request;

/* A module prepared in place; prints the module and the log on failure. */
struct Prepared
{
	// Declared before module so that it is destroyed after it: an LLVM module must not outlive its
	// context.
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> module;
	std::string log;
	// Stays false when the text does not parse, so a broken fixture cannot pass for an accepted
	// module.
	bool accepted = false;

	explicit Prepared(const std::string &text, uint8_t flags1 = 0)
	{
		llvm::SMDiagnostic diagnostic;
		module = llvm::parseIR(llvm::MemoryBufferRef(text, "fixture"), diagnostic, context);
		if (module == nullptr)
		{
			// A constructor cannot use the ASSERT macros, so the failure is recorded and module
			// stays null. Trace copes with that; Callees does not.
			ADD_FAILURE() << "fixture does not parse: " << diagnostic.getMessage().str();
			return;
		}
		OCLCompileRequest request = {};
		request.flags1 = flags1;
		char *text_log = nullptr;
		accepted = PrepareSPIRModule(*module, &text_log, request);
		// The log is optional: a null pointer leaves the member empty, which the refusal table
		// reads as "nothing was reported". Otherwise the text is copied and the C buffer released
		// with free.
		if (text_log != nullptr)
		{
			log = text_log;
			std::free(text_log);
		}
	}

	std::string Trace() const
	{
		std::string text;
		llvm::raw_string_ostream stream(text);
		if (module != nullptr)
		{
			module->print(stream, nullptr);
		}
		return "log:\n" + log + "\nmodule:\n" + stream.str();
	}

	// Lists direct callees in instruction order, with repeats. Indirect calls have no called
	// function and are passed over. The module must have parsed and must contain the named
	// function, since neither is checked.
	std::vector<std::string> Callees(const char *function) const
	{
		std::vector<std::string> names;
		for (llvm::Instruction &instruction : llvm::instructions(module->getFunction(function)))
		{
			if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
			{
				if (llvm::Function *callee = call->getCalledFunction())
				{
					names.push_back(callee->getName().str());
				}
			}
		}
		return names;
	}
};

// Yields the characters alone, without a terminating zero.
std::vector<char> TextBytes(const char *name)
{
	const std::string text = ocltest::SpirText(name);
	return std::vector<char>(text.begin(), text.end());
}

// Compares whole names, so finding _Z4fremDh says nothing about _Z4fremd.
bool Contains(const std::vector<std::string> &names, const std::string &name)
{
	return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(SPIRPreparation, RewritesTheSPIRConventions)
{
	Prepared prepared(ocltest::SpirText("spir_conventions"));
	ASSERT_TRUE(prepared.accepted) << prepared.Trace();
	SCOPED_TRACE(prepared.Trace());
	llvm::Module &module = *prepared.module;
	// verifyModule returns true for a broken module, hence the EXPECT_FALSE.
	EXPECT_FALSE(llvm::verifyModule(module, &llvm::errs()));

	/* Old kernel metadata moved onto the kernel. */
	EXPECT_EQ(module.getNamedMetadata("opencl.kernels"), nullptr);
	llvm::Function *kernel = module.getFunction("old_kernel");
	EXPECT_EQ(kernel->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);
	llvm::MDNode *types = kernel->getMetadata("kernel_arg_type");
	ASSERT_NE(types, nullptr);
	ASSERT_EQ(types->getNumOperands(), 4u);
	// Operand 0 is already the first argument's type, so the node holds just one string per
	// argument, with no leading key.
	EXPECT_EQ(llvm::cast<llvm::MDString>(types->getOperand(0))->getString(), "image2d_t");
	EXPECT_NE(kernel->getMetadata("kernel_arg_name"), nullptr);
	EXPECT_NE(kernel->getMetadata("reqd_work_group_size"), nullptr);
	EXPECT_EQ(kernel->getMetadata("vec_type_hint"), nullptr);

	/* frem of every type: a call of the built-in of its own type. */
	const std::vector<std::string> callees = prepared.Callees("old_kernel");
	// The mangled suffix gives the operand type: f is float, Dh half, d double and Dv2_f a vector
	// of two floats.
	for (const char *name : {"_Z4fremf", "_Z4fremDh", "_Z4fremd", "_Z4fremDv2_f"})
	{
		EXPECT_TRUE(Contains(callees, name)) << name;
		ASSERT_NE(module.getFunction(name), nullptr) << name;
		EXPECT_TRUE(module.getFunction(name)->hasFnAttribute(llvm::Attribute::NoUnwind));
	}
	// Finding the calls does not prove that every instruction was replaced, so the body is
	// searched for leftovers too.
	for (llvm::Instruction &instruction : llvm::instructions(kernel))
	{
		EXPECT_NE(instruction.getOpcode(), llvm::Instruction::FRem);
	}

	/* The sampler initialiser is gone; the image read takes the integer. */
	EXPECT_FALSE(Contains(callees, "__translate_sampler_initializer"));
	// Remains false if the call named texel is missing, or if its second operand is not a constant
	// integer equal to 20; the one check after the loop catches each case. Value names are unique
	// within a function, so at most one call matches.
	bool readsWithInteger = false;
	for (llvm::Instruction &instruction : llvm::instructions(kernel))
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
		if (call != nullptr && call->getName() == "texel")
		{
			EXPECT_EQ(GetDemangledBaseName(call->getCalledFunction()->getName(), false), "read_imagef");
			auto *sampler = llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(1));
			readsWithInteger = sampler != nullptr && sampler->getZExtValue() == 20;
		}
	}
	EXPECT_TRUE(readsWithInteger);

	/* printf: the double-valued call's operand is passed, the constant stays. */
	int printfCalls = 0;
	for (llvm::Instruction &instruction : llvm::instructions(kernel))
	{
		auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
		if (call == nullptr || call->getCalledFunction() == nullptr || call->getCalledFunction()->getName() != "printf")
		{
			continue;
		}
		++printfCalls;
		// Three arguments are the format and two values, so operands 1 and 2 are the values. The
		// other printf is only counted.
		if (call->arg_size() == 3)
		{
			EXPECT_EQ(call->getName(), "printed");
			// isFloatTy holds for 32-bit float alone, so an operand still widened to double fails.
			EXPECT_TRUE(call->getArgOperand(1)->getType()->isFloatTy());
			EXPECT_TRUE(llvm::isa<llvm::ConstantFP>(call->getArgOperand(2)));
			// A newly created call inherits neither name nor metadata, so a replacement has to be
			// given both explicitly.
			EXPECT_NE(call->getMetadata("dbg.marker"), nullptr);
		}
	}
	EXPECT_EQ(printfCalls, 2);

	/* The private string has a constant copy that its uses reach. */
	llvm::GlobalVariable *moved = nullptr;
	for (llvm::GlobalVariable &global : module.globals())
	{
		// Address space 2 is SPIR's constant space. The name is matched by prefix because LLVM
		// adds a suffix when a name is taken, and the old global still holds "str".
		if (global.getAddressSpace() == 2 && global.getName().startswith("str"))
		{
			moved = &global;
		}
	}
	ASSERT_NE(moved, nullptr);
	EXPECT_TRUE(moved->isConstant());
	EXPECT_TRUE(moved->hasPrivateLinkage());
	EXPECT_FALSE(moved->use_empty());
	// The second argument lets the lookup find globals with local linkage, which it would
	// otherwise report as null.
	EXPECT_NE(module.getGlobalVariable("str", true), nullptr) << "the old global stays";

	/* Calling conventions and attributes. */
	EXPECT_EQ(module.getFunction("helper")->getCallingConv(), llvm::CallingConv::C);
	for (llvm::Instruction &instruction : llvm::instructions(kernel))
	{
		if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
		{
			// Function and call site have to change together: in LLVM, a call whose convention
			// differs from its callee's is undefined behaviour.
			if (call->getCalledFunction() == module.getFunction("helper"))
			{
				EXPECT_EQ(call->getCallingConv(), llvm::CallingConv::C);
			}
		}
	}
	for (llvm::Function &function : module)
	{
		EXPECT_TRUE(function.hasFnAttribute(llvm::Attribute::NoUnwind)) << function.getName().str();
	}
	// The suffixes j and i are unsigned int and int: only the unsigned overload is treated as the
	// barrier built-in.
	EXPECT_TRUE(module.getFunction("_Z7barrierj")->hasFnAttribute(llvm::Attribute::NoDuplicate));
	EXPECT_FALSE(module.getFunction("_Z7barrieri")->hasFnAttribute(llvm::Attribute::NoDuplicate));
}

TEST(SPIRPreparation, Refusals)
{
	const std::string conventions = ocltest::SpirText("spir_conventions");
	// Takes the text by value, so each row edits its own copy. Only the first match is replaced,
	// and if there is none, std::string::replace throws, so a changed fixture cannot quietly test
	// the unedited text.
	auto replace = [](std::string text, const std::string &from, const std::string &to)
	{
		text.replace(text.find(from), from.size(), to);
		return text;
	};
	// An empty logLines demands an empty log; otherwise each entry must occur somewhere in it and
	// further text is tolerated. The qlu64 row drops the same version line as the row before it
	// and also changes the target name, so the target alone accounts for the different verdict.
	struct Row
	{
		const char *name;
		std::string text;
		uint8_t flags1;
		bool accepted;
		std::vector<std::string> logLines;
	} rows[] = {
		{"64-bit SPIR for a 64-bit target", conventions, 0, true, {}},
		{"64-bit SPIR for a 32-bit target",
	     conventions,
	     OCL_FLAGS1_TARGET_32BIT,
	     false,
	     {"Unsupported SPIR version.\n"}},
		{"no SPIR version",
	     replace(conventions, "!opencl.spir.version = !{!10}", ""),
	     0,
	     false,
	     {"Unsupported SPIR version.\n"}},
		{"qlu64 needs no SPIR version",
	     replace(replace(conventions, "!opencl.spir.version = !{!10}", ""), "spir64-unknown-unknown", "qlu64"),
	     0,
	     true,
	     {}},
		{"no OpenCL version",
	     replace(conventions, "!opencl.ocl.version = !{!10}", ""),
	     0,
	     false,
	     {"Unsupported OpenCL version.\n"}},
		{"unsupported types",
	     ocltest::SpirText("spir_unsupported_types"),
	     0,
	     false,
	     {"Function 'wide_argument' uses unsupported types.\n", "Function 'quad_body' uses unsupported types.\n"}},
		{"sampler value kept", ocltest::SpirText("spir_sampler_kept"), 0, false, {"sampler initialiser"}},
	};
	for (const Row &row : rows)
	{
		Prepared prepared(row.text, row.flags1);
		SCOPED_TRACE(std::string(row.name) + "\n" + prepared.Trace());
		EXPECT_EQ(prepared.accepted, row.accepted);
		for (const std::string &line : row.logLines)
		{
			EXPECT_NE(prepared.log.find(line), std::string::npos) << line;
		}
		if (row.logLines.empty())
		{
			EXPECT_TRUE(prepared.log.empty());
		}
		EXPECT_EQ(prepared.log.find("linked_list"), std::string::npos);
		// Refusal must not leave the module half rewritten. The null test skips a fixture that
		// failed to parse, which Prepared has already reported.
		if (!row.accepted && prepared.module != nullptr)
		{
			EXPECT_FALSE(llvm::verifyModule(*prepared.module, &llvm::errs())) << "a refused module stays valid";
		}
	}
}

/* SPIR through the exported entry: clang-14's bitcode for both widths,
 * and hand-written text. */
/* Bitcode whose call carries a type attribute that lost its type: LLVM's reader takes it, and
 * its verifier would crash on it. */
TEST(SPIRPreparation, AModuleWhoseAttributeLostItsTypeIsRefused)
{
	std::ifstream in(std::string(KT4N_TEST_SOURCE_DIR) + "/fuzz/corpus/writer/attribute_that_lost_its_type.bc",
	                 std::ios::binary);
	// The extra parentheses keep this from being parsed as a function declaration. A file that
	// cannot be opened yields no bytes, and the next check stops the test.
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_FALSE(bytes.empty());
	llvm::LLVMContext context;
	std::string message;
	EXPECT_EQ(ReadOCLModule(bytes.data(), bytes.size(), context, &message), nullptr);
	EXPECT_EQ(message, "an attribute of the module has no type");
}

TEST(SPIRPreparation, ThroughTheDriver)
{
	const char *source = "__kernel void k(__global float *p, float x) { p[0] = fmod(x, 2.0f); barrier(1); }";
	// Here log is a fragment to look for, and an empty one is found at position 0 in any log, so
	// the successful rows put no condition on the log.
	struct Row
	{
		const char *name;
		std::vector<char> input;
		uint8_t flags1;
		int result;
		const char *log;
	} rows[] = {
		{"spir64", ocltest::MakeSpir(source, false), 0, 0, ""},
		{"spir on a 32-bit target", ocltest::MakeSpir(source, true), OCL_FLAGS1_TARGET_32BIT, 0, ""},
		{"spir on a 64-bit target", ocltest::MakeSpir(source, true), 0, 7, "Unsupported SPIR version."},
		{"text", TextBytes("spir_conventions"), 0, 0, ""},
		{"unsupported types", TextBytes("spir_unsupported_types"), 0, 7, "uses unsupported types"},
	};
	for (const Row &row : rows)
	{
		// Ends the whole test rather than one row, so later rows do not run either.
		ASSERT_FALSE(row.input.empty()) << row.name << ": clang-14 made nothing";
		Request request;
		request.Bytes(row.input, row.name).Options("-x spir");
		request.request.flags1 = row.flags1;
		request.Run(Entry::Compile);
		SCOPED_TRACE(request.Trace());
		EXPECT_EQ(request.result, row.result);
		EXPECT_NE(request.Log().find(row.log), std::string::npos);
		if (row.result == 0)
		{
			EXPECT_EQ(request.Kind(), "BOBJ");
			// A fresh context for each row, declared before the stored module so that it outlives
			// it.
			llvm::LLVMContext context;
			std::unique_ptr<llvm::Module> stored = request.Stored(context);
			ASSERT_NE(stored, nullptr);
			EXPECT_EQ(stored->getNamedMetadata("opencl.kernels"), nullptr);
			for (llvm::Function &function : *stored)
			{
				// Tests for SPIR_FUNC rather than requiring the C convention, because kernels keep
				// SPIR_KERNEL.
				EXPECT_NE(function.getCallingConv(), llvm::CallingConv::SPIR_FUNC) << function.getName().str();
				EXPECT_TRUE(function.hasFnAttribute(llvm::Attribute::NoUnwind)) << function.getName().str();
			}
		}
	}
}

TEST(SPIRPreparation, ModuleContractionOffWins)
{
	const std::string text = ocltest::SpirText("spir_no_fp_contract");
	Request request;
	request.Bytes(std::vector<char>(text.begin(), text.end()), text).Options("-x spir -cl-mad-enable");
	ASSERT_EQ(request.Run(Entry::Compile), 0) << request.Trace();
	// Both bits of the mask must be set: 0x10 alone would mask to 0x10 and fail.
	EXPECT_EQ(request.program.compilerFlags2 & 0x50u, 0x50u);
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> stored = request.Stored(context);
	ASSERT_NE(stored, nullptr);
	/* Its own version pair stays. */
	llvm::MDNode *version = stored->getNamedMetadata("opencl.ocl.version")->getOperand(0);
	// Only the first number of the pair is checked. The options name no OpenCL version, so the 2
	// was not requested there.
	EXPECT_EQ(llvm::mdconst::extract<llvm::ConstantInt>(version->getOperand(0))->getZExtValue(), 2u);
}

} // namespace
