/*
 * Modules as deep as an application may make them, as SPIR-V assembly, and
 * a thread with a stack as small as a driver's caller may give: the
 * reader, the translator and the passes must walk them without a
 * recursion per level, or refuse them with a message.
 */
#ifndef GLINTOR_SPIRV_TESTS_DEEP_MODULES_H
#define GLINTOR_SPIRV_TESTS_DEEP_MODULES_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace deep_modules
{

/* A compute shader's declarations: one storage buffer of a float at %p. */
inline std::string Head(const std::string &extraTypes = "")
{
	return "OpCapability Shader\nOpMemoryModel Logical GLSL450\nOpEntryPoint GLCompute %main \"main\"\n"
	       "OpExecutionMode %main LocalSize 1 1 1\nOpDecorate %B Block\nOpMemberDecorate %B 0 Offset 0\n"
	       "OpDecorate %buf DescriptorSet 0\nOpDecorate %buf Binding 0\n"
	       "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n%int = OpTypeInt 32 1\n"
	       "%bool = OpTypeBool\n%B = OpTypeStruct %float\n%pB = OpTypePointer StorageBuffer %B\n"
	       "%pf = OpTypePointer StorageBuffer %float\n%buf = OpVariable %pB StorageBuffer\n"
	       "%c0 = OpConstant %int 0\n%k = OpConstant %float 1.5\n" +
	       extraTypes;
}

inline std::string Main()
{
	return "%main = OpFunction %void None %fn\n%entry = OpLabel\n%p = OpAccessChain %pf %buf %c0\n";
}

/* main calls f0, f0 calls f1 ... f(n-1) multiplies. With `throughLeaf`,
 * each function first calls f(n-1), then branches to a second block that
 * calls the next: the chain goes only through second blocks, and the leaf
 * is called from every body. */
inline std::string CallChain(uint32_t n, bool throughLeaf = false)
{
	std::string text = Head("%ff = OpTypeFunction %float %float\n");
	for (uint32_t i = 0; i < n; i++)
	{
		std::string f = std::to_string(i);
		std::string next = "%r" + f + " = OpFunctionCall %float %f" + std::to_string(i + 1);
		std::string body = i + 1 == n    ? "%r" + f + " = OpFMul %float %x" + f + " %k"
		                   : throughLeaf ? "%e" + f + " = OpFunctionCall %float %f" + std::to_string(n - 1) + " %x" +
		                                       f + "\nOpBranch %s" + f + "\n%s" + f + " = OpLabel\n" + next + " %e" + f
		                                 : next + " %x" + f;
		text += "%f" + f + " = OpFunction %float None %ff\n%x" + f + " = OpFunctionParameter %float\n%l" + f +
		        " = OpLabel\n" + body + "\nOpReturnValue %r" + f + "\nOpFunctionEnd\n";
	}
	return text + Main() + "%v = OpLoad %float %p\n%r = OpFunctionCall %float %f0 %v\nOpStore %p %r\n" +
	       "OpReturn\nOpFunctionEnd\n";
}

/* Selections nested n deep: each level loads, stores and branches on what
 * it loaded, and stores again at its merge, so that no level folds away. */
inline std::string NestedSelections(uint32_t n)
{
	std::string text = Head() + Main() + "OpBranch %h0\n";
	for (uint32_t i = 0; i < n; i++)
	{
		std::string s = std::to_string(i);
		text += "%h" + s + " = OpLabel\n%l" + s + " = OpLoad %float %p\n%a" + s + " = OpFAdd %float %l" + s +
		        " %k\nOpStore %p %a" + s + "\n%c" + s + "b = OpFOrdLessThan %bool %l" + s + " %k\nOpSelectionMerge %m" +
		        s + " None\nOpBranchConditional %c" + s + "b %h" + std::to_string(i + 1) + " %m" + s + "\n";
	}
	text += "%h" + std::to_string(n) + " = OpLabel\nOpStore %p %k\nOpBranch %m" + std::to_string(n - 1) + "\n";
	for (uint32_t i = n; i-- > 0;)
	{
		std::string s = std::to_string(i);
		text += "%m" + s + " = OpLabel\nOpStore %p %l" + s + "\nOpBranch " +
		        (i > 0 ? "%m" + std::to_string(i - 1) : std::string("%end")) + "\n";
	}
	return text + "%end = OpLabel\nOpReturn\nOpFunctionEnd\n";
}

/* Loops nested n deep, each leaving when what it loads is large enough. */
inline std::string NestedLoops(uint32_t n)
{
	std::string text = Head() + Main() + "OpBranch %h0\n";
	for (uint32_t i = 0; i < n; i++)
	{
		std::string s = std::to_string(i);
		text += "%h" + s + " = OpLabel\nOpLoopMerge %m" + s + " %t" + s + " None\nOpBranch %b" + s + "\n%b" + s +
		        " = OpLabel\n%l" + s + " = OpLoad %float %p\n%c" + s + "b = OpFOrdLessThan %bool %l" + s +
		        " %k\nOpBranchConditional %c" + s + "b %h" + std::to_string(i + 1) + " %m" + s + "\n";
	}
	text += "%h" + std::to_string(n) + " = OpLabel\nOpStore %p %k\nOpBranch %t" + std::to_string(n - 1) + "\n";
	for (uint32_t i = n; i-- > 0;)
	{
		std::string s = std::to_string(i);
		text += "%t" + s + " = OpLabel\n%a" + s + " = OpFAdd %float %l" + s + " %k\nOpStore %p %a" + s +
		        "\nOpBranch %h" + s + "\n%m" + s + " = OpLabel\nOpBranch " +
		        (i > 0 ? "%t" + std::to_string(i - 1) : std::string("%end")) + "\n";
	}
	return text + "%end = OpLabel\nOpReturn\nOpFunctionEnd\n";
}

/* A function variable of a struct (or an array of one) nested n deep. */
inline std::string NestedAggregate(uint32_t n, bool arrays)
{
	std::string types = "%one = OpConstant %int 1\n";
	std::string previous = "%float";
	for (uint32_t i = 0; i < n; i++)
	{
		std::string s = "%s" + std::to_string(i);
		types += s + (arrays ? " = OpTypeArray " + previous + " %one\n" : " = OpTypeStruct " + previous + "\n");
		previous = s;
	}
	types += "%ps = OpTypePointer Function " + previous + "\n";
	return Head(types) + "%main = OpFunction %void None %fn\n%entry = OpLabel\n%var = OpVariable %ps Function\n" +
	       "%p = OpAccessChain %pf %buf %c0\n%w = OpLoad " + previous +
	       " %var\n%v = OpLoad %float %p\nOpStore %p %v\nOpReturn\nOpFunctionEnd\n";
}

/* Pointer types to pointer types, n deep, declared and unused. */
inline std::string PointerChain(uint32_t n)
{
	std::string types;
	std::string previous = "%float";
	for (uint32_t i = 0; i < n; i++)
	{
		std::string q = "%q" + std::to_string(i);
		types += q + " = OpTypePointer Function " + previous + "\n";
		previous = q;
	}
	return Head(types) + Main() + "%v = OpLoad %float %p\nOpStore %p %v\nOpReturn\nOpFunctionEnd\n";
}

/* Runs the work on a thread of the given stack; false when no such thread
 * could be made. An overflow ends the process: run it in a death test's
 * child to see it as a failure. */
inline bool RunOnStack(size_t bytes, const std::function<void()> &work)
{
	pthread_attr_t attributes;
	if (pthread_attr_init(&attributes) != 0)
	{
		return false;
	}
	pthread_t thread;
	auto body = [](void *argument) -> void *
	{
		(*static_cast<const std::function<void()> *>(argument))();
		return nullptr;
	};
	bool made = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
	            pthread_create(&thread, &attributes, body, const_cast<std::function<void()> *>(&work)) == 0;
	pthread_attr_destroy(&attributes);
	return made && pthread_join(thread, nullptr) == 0;
}

} // namespace deep_modules

#endif
