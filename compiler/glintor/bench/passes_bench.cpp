/*
 * Cost of the LLVM passes as their inputs grow, each size in a child of its
 * own (growth_bench.h): InlineFunctionsPass over modules of many small
 * functions in call trees and chains, and LegaliseTypesPass,
 * EliminateSpuriousOptsPass and QLULLVMIntrinsicLowerPass over generated
 * functions of 1,000 to 64,000 instructions, GenericAddressSpaceSupportPass
 * over many functions with generic parameters and their call sites, and
 * RewriteUnpleasantStructPaddingPass over many struct objects and users,
 * NewLowerPointerCastsPass over many reinterpreting buffer accesses through
 * chains of casts and GEPs, and MemOptPass over blocks of neighbouring and
 * scattered loads and stores off a few bases, in both its configurations.
 * Only the pass is timed, not the parsing of its input. Each should grow
 * linearly (exponent near 1).
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>

#include "growth_bench.h"
#include "pass_analysis_managers.h"
#include "pass_timing.h"
#include "passes/buffer_pointer_casts.h"
#include "passes/generic_address_space.h"
#include "passes/inline_functions.h"
#include "passes/intrinsic_lower.h"
#include "passes/legalise_types.h"
#include "passes/memory_bursts.h"
#include "passes/spurious_opts.h"
#include "passes/struct_padding.h"

namespace
{

const char *const OPENCL = "!opencl.ocl.version = !{!0}\n!0 = !{i32 2, i32 0}\n";

void RunInliner(llvm::Module &module, PassAnalysisManagers &analyses)
{
	InlineFunctionsPass().run(module, analyses.modules);
}

template <typename Pass>
void RunOnFunction(llvm::Module &module, PassAnalysisManagers &analyses)
{
	Pass().run(*module.getFunction("f"), analyses.functions);
}

std::string Function(const std::string &name, const std::string &body)
{
	return "define void @" + name + "() {\n" + body + "  ret void\n}\n";
}

/* A binary call tree: each function calls its two children, which are
 * defined after it; about four instructions per function. */
GrowthSample CallTree(uint32_t instructions)
{
	uint32_t count = instructions / 4;
	std::string text = "define spir_kernel void @k() {\n  call void @f1()\n  ret void\n}\n";
	for (uint32_t i = 1; i <= count; ++i)
	{
		std::string body;
		for (uint32_t child : {2 * i, 2 * i + 1})
			if (child <= count)
				body += "  call void @f" + std::to_string(child) + "()\n";
		body += "  call void @leaf()\n";
		text += Function("f" + std::to_string(i), body);
	}
	text += Function("leaf", "");
	return Time(text + OPENCL, RunInliner);
}

/* A chain defined bottom up: each function calls the next twice and is
 * also called once from a second kernel, so the chain is marked and
 * duplicated link by link. */
GrowthSample CallChain(uint32_t instructions)
{
	uint32_t count = instructions / 4;
	std::string text;
	std::string direct;
	for (uint32_t i = count; i-- > 0;)
	{
		std::string body;
		if (i + 1 < count)
			body = "  call void @f" + std::to_string(i + 1) + "()\n  call void @f" + std::to_string(i + 1) + "()\n";
		text += Function("f" + std::to_string(i), body);
		direct += "  call void @f" + std::to_string(i) + "()\n";
	}
	text += "define spir_kernel void @k() {\n  call void @f0()\n  ret void\n}\n";
	text += "define spir_kernel void @k2() {\n" + direct + "  ret void\n}\n";
	return Time(text + OPENCL, RunInliner);
}

/* A chain of 48-bit additions, shifts and compares feeding stores. */
GrowthSample Legalise(uint32_t instructions)
{
	std::string body = "  %q = bitcast i8* %p to i48*\n  %v0 = load i48, i48* %q\n";
	uint32_t steps = instructions / 4;
	for (uint32_t i = 0; i < steps; ++i)
	{
		std::string v = "%v" + std::to_string(i);
		std::string n = "%v" + std::to_string(i + 1);
		std::string s = std::to_string(i);
		body += "  %a" + s + " = add i48 " + v + ", 12345\n  %s" + s + " = lshr i48 %a" + s + ", 3\n" + "  " + n +
		        " = xor i48 %s" + s + ", " + v + "\n  %c" + s + " = icmp ult i48 " + n + ", " + v + "\n";
	}
	body += "  store i48 %v" + std::to_string(steps) + ", i48* %q\n";
	return Time("define void @f(i8* %p) {\n" + body + "  ret void\n}\n", RunOnFunction<LegaliseTypesPass>);
}

/* Shift pairs, lane round trips, masked shifts and null compares. */
GrowthSample Spurious(uint32_t instructions)
{
	std::string body = "  %slot = alloca i32\n";
	uint32_t groups = instructions / 8;
	for (uint32_t i = 0; i < groups; ++i)
	{
		std::string s = std::to_string(i);
		body += "  %s" + s + " = shl i32 %x, 16\n  %r" + s + " = ashr i32 %s" + s + ", 16\n" + "  %i" + s +
		        " = insertelement <4 x i32> %v, i32 %r" + s + ", i32 2\n" + "  %e" + s +
		        " = extractelement <4 x i32> %i" + s + ", i32 2\n" + "  %m" + s + " = and i32 %e" + s + ", 31\n  %h" +
		        s + " = shl i32 %x, %m" + s + "\n" + "  %c" + s + " = icmp eq i32* %slot, null\n  store i32 %h" + s +
		        ", i32* %slot\n";
	}
	return Time("define void @f(i32 %x, <4 x i32> %v) {\n" + body + "  ret void\n}\n",
	            RunOnFunction<EliminateSpuriousOptsPass>);
}

std::string QluName(const char *base, const char *suffix)
{
	return std::string("llvm.qlu.") + base + "." + suffix;
}

/* Small memsets and memcpys, lifetime markers and foldable qlu calls. */
GrowthSample Intrinsics(uint32_t instructions)
{
	std::string text = "declare void @llvm.memset.p0i8.i64(i8*, i8, i64, i1)\n"
	                   "declare void @llvm.memcpy.p0i8.p0i8.i64(i8*, i8*, i64, i1)\n"
	                   "declare void @llvm.lifetime.start.p0i8(i64, i8* nocapture)\n"
	                   "declare i32 @" +
	                   QluName("umax", "i32") +
	                   "(i32, i32)\n"
	                   "declare i32 @" +
	                   QluName("ctlzs", "i32") + "(i32)\n";
	std::string body;
	/* Each group expands to about sixteen instructions. */
	uint32_t groups = instructions / 16;
	for (uint32_t i = 0; i < groups; ++i)
	{
		std::string s = std::to_string(i);
		body += "  call void @llvm.memset.p0i8.i64(i8* align 4 %d, i8 7, i64 16, i1 false)\n"
		        "  call void @llvm.memcpy.p0i8.p0i8.i64(i8* align 4 %d, i8* align 4 %s, i64 16, i1 false)\n"
		        "  call void @llvm.lifetime.start.p0i8(i64 4, i8* %d)\n"
		        "  %u" +
		        s + " = call i32 @" + QluName("umax", "i32") + "(i32 " + s +
		        ", i32 7)\n"
		        "  %z" +
		        s + " = call i32 @" + QluName("ctlzs", "i32") + "(i32 %u" + s + ")\n";
	}
	text += "define void @f(i8* %d, i8* %s) {\n" + body + "  ret void\n}\n";
	return Time(text, [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { QLULLVMIntrinsicLowerPass().run(module, analyses.modules); });
}

/* Functions with a generic parameter, each called from the kernel with a
 * global and a local pointer: two copies of each, about eight instructions
 * per function. */
GrowthSample GenericSpecialisation(uint32_t instructions)
{
	uint32_t count = instructions / 8;
	std::string text = "@lds = internal addrspace(3) global [64 x i32] undef\n";
	std::string kernel = "define spir_kernel void @k(i32 addrspace(1)* %g) {\n"
						 "  %gg = addrspacecast i32 addrspace(1)* %g to i32 addrspace(4)*\n"
						 "  %l = getelementptr [64 x i32], [64 x i32] addrspace(3)* @lds, i32 0, i32 1\n"
						 "  %gl = addrspacecast i32 addrspace(3)* %l to i32 addrspace(4)*\n";
	for (uint32_t i = 0; i < count; ++i)
	{
		std::string name = "@f" + std::to_string(i);
		text += "define internal void " + name +
		        "(i32 addrspace(4)* %p) {\n  %v = load i32, i32 addrspace(4)* %p\n  %w = add i32 %v, 1\n"
		        "  store i32 %w, i32 addrspace(4)* %p\n  ret void\n}\n";
		kernel += "  call void " + name + "(i32 addrspace(4)* %gg)\n  call void " + name + "(i32 addrspace(4)* %gl)\n";
	}
	return Time(text + kernel + "  ret void\n}\n" + OPENCL, [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { GenericAddressSpaceSupportPass().run(module, analyses.modules); });
}

/* Struct objects of a padded type, each written through its first member,
 * and functions taking pointers to it. */
GrowthSample StructPadding(uint32_t instructions)
{
	uint32_t count = instructions / 8;
	std::string text = "%s = type { float, [2 x half] }\n";
	std::string body;
	for (uint32_t i = 0; i < count; ++i)
	{
		std::string n = std::to_string(i);
		body += "  %a" + n + " = alloca %s\n  %p" + n + " = getelementptr %s, %s* %a" + n +
		        ", i32 0, i32 0\n  store float 1.0, float* %p" + n + "\n  call void @use(%s* %a" + n + ")\n";
	}
	text += "define internal void @use(%s* %q) {\n  %m = getelementptr %s, %s* %q, i32 0, i32 0\n"
			"  store float 2.0, float* %m\n  ret void\n}\n";
	text += "define void @f() {\n" + body + "  ret void\n}\n";
	return Time(text + OPENCL, [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { RewriteUnpleasantStructPaddingPass().run(module, analyses.modules); });
}

/* A float buffer in the resource space read and written through byte and
 * half-word views: constant and run-time offsets, sub-register reads and
 * merging writes, about ten instructions per group before the rewrite. */
GrowthSample BufferCasts(uint32_t instructions)
{
	uint32_t count = instructions / 10;
	std::string body = "  %b = bitcast [64 x float] addrspace(10)* @ubo to i8 addrspace(10)*\n";
	for (uint32_t i = 0; i < count; ++i)
	{
		std::string n = std::to_string(i);
		std::string at = std::to_string(2 * (i % 32));
		body += "  %g" + n + " = getelementptr i8, i8 addrspace(10)* %b, i32 " + at + "\n  %h" + n +
		        " = bitcast i8 addrspace(10)* %g" + n + " to i16 addrspace(10)*\n  %v" + n +
		        " = load i16, i16 addrspace(10)* %h" + n + "\n  %d" + n +
		        " = getelementptr i16, i16 addrspace(10)* %h" + n + ", i32 %i\n  %w" + n +
		        " = load i16, i16 addrspace(10)* %d" + n + "\n  %s" + n + " = add i16 %v" + n + ", %w" + n + "\n  %e" +
		        n + " = getelementptr i8, i8 addrspace(10)* %g" + n + ", i32 1\n  store i8 " + std::to_string(i % 251) +
		        ", i8 addrspace(10)* %e" + n + "\n  store i16 %s" + n + ", i16 addrspace(10)* %d" + n + "\n";
	}
	return Time("@ubo = external addrspace(10) global [64 x float]\ndefine void @f(i32 %i) {\n" + body +
	                "  ret void\n}\n!SPV.API.tholm = !{}\n",
	            [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { NewLowerPointerCastsPass().run(module, analyses.modules); });
}

/* Groups of about 30 instructions off four bases: four neighbouring loads,
 * two loads at variable-plus-constant indices, four stores of their sums
 * next to each other and one far away; a new block every 32 groups. */
std::string MemoryBurstKernel(uint32_t instructions)
{
	std::string body;
	uint32_t groups = instructions / 30;
	for (uint32_t g = 0; g < groups; ++g)
	{
		std::string s = std::to_string(g);
		std::string base = "%p" + std::to_string(g % 4);
		auto gep = [&](const std::string &name, const std::string &from, const std::string &index)
		{ body += "  " + name + " = getelementptr i32, i32 addrspace(1)* " + from + ", i64 " + index + "\n"; };
		auto load = [&](const std::string &name, const std::string &from)
		{ body += "  " + name + " = load i32, i32 addrspace(1)* " + from + ", align 4\n"; };
		for (int k = 0; k < 4; ++k)
		{
			std::string n = s + "_" + std::to_string(k);
			gep("%a" + n, base, std::to_string(4 * g + k));
			load("%v" + n, "%a" + n);
		}
		for (int k = 0; k < 2; ++k)
		{
			std::string n = s + "_" + std::to_string(k);
			body += "  %x" + n + " = add nsw i64 %i, " + std::to_string((g * 37 + k) % 1000) + "\n";
			gep("%b" + n, base, "%x" + n);
			load("%w" + n, "%b" + n);
		}
		for (int k = 0; k < 4; ++k)
		{
			std::string n = s + "_" + std::to_string(k);
			body += "  %t" + n + " = add i32 %v" + n + ", %w" + s + "_" + std::to_string(k % 2) + "\n";
			gep("%o" + n, "%out", std::to_string(4 * g + k));
			body += "  store i32 %t" + n + ", i32 addrspace(1)* %o" + n + ", align 4\n";
		}
		gep("%far" + s, "%out", std::to_string(100000 + 7 * g));
		body += "  store i32 %v" + s + "_0, i32 addrspace(1)* %far" + s + ", align 4\n";
		if (g % 32 == 31)
			body += "  br label %block" + s + "\nblock" + s + ":\n";
	}
	return "define void @f(i32 addrspace(1)* %p0, i32 addrspace(1)* %p1, i32 addrspace(1)* %p2, "
	       "i32 addrspace(1)* %p3, i32 addrspace(1)* %out, i64 %i) {\n" +
	       body + "  ret void\n}\n" + OPENCL;
}

GrowthSample MemoryBursts(uint32_t instructions)
{
	return Time(MemoryBurstKernel(instructions), RunOnFunction<MemOptPass>);
}

GrowthSample CrossBlockMemoryBursts(uint32_t instructions)
{
	return Time(MemoryBurstKernel(instructions), [](llvm::Module &module, PassAnalysisManagers &analyses)
	            { MemOptPass(false).run(*module.getFunction("f"), analyses.functions); });
}

} // namespace

/* With an argument, only the series whose names contain it run. */
int main(int argc, char **argv)
{
	const std::string only = argc > 1 ? argv[1] : "";
	const std::pair<const char *, GrowthSample (*)(uint32_t)> series[] = {
		{"inline call tree", CallTree},
		{"inline call chain", CallChain},
		{"legalise i48 chain", Legalise},
		{"spurious cleanup", Spurious},
		{"intrinsic lowering", Intrinsics},
		{"generic specialisation", GenericSpecialisation},
		{"struct padding", StructPadding},
		{"buffer pointer casts", BufferCasts},
		{"memory bursts per block", MemoryBursts},
		{"memory bursts across blocks", CrossBlockMemoryBursts}};
	for (const auto &[name, run] : series)
		if (std::string(name).find(only) != std::string::npos)
			RunGrowthSeries(name, "instructions", 1000, 64000, run);
	return 0;
}
