/*
 * A translated GLSL module's entry function compiled and run on the host:
 * the qlu address spaces and target lines leave its text, and the
 * "llvm.qlu." intrinsics are renamed "host.qlu." so that the test binds
 * them like any other declaration.
 */
#ifndef GLINTOR_GLSL_STAGES_TESTS_HOST_ENTRY_H
#define GLINTOR_GLSL_STAGES_TESTS_HOST_ENTRY_H

#include <memory>

#include "glsl/irgen/translation_options.h"
#include "passes/tests/host_jit.h"

struct HostEntry
{
	std::unique_ptr<llvm::orc::LLJIT> jit;
	void (*main)() = nullptr;
};

/* Null main (with a test failure) when the module does not compile. */
inline HostEntry CompileEntryOnHost(const llvm::Module &module, HostBindings bindings)
{
	for (const char *space : {" addrspace(10)", " addrspace(1)"})
		bindings.Rename(space, "");
	for (const char *line : {"target datalayout = \"", "target triple = \""})
		bindings.Rename(line, std::string("; ") + line);
	bindings.Rename("@llvm.qlu.", "@host.qlu.");
	HostEntry entry;
	entry.jit = CompileOnHost(module, bindings);
	if (entry.jit == nullptr)
		return entry;
	auto found = entry.jit->lookup(GLSL_ENTRY_FUNCTION_NAME);
	if (!found)
	{
		ADD_FAILURE() << llvm::toString(found.takeError());
		return entry;
	}
	entry.main = reinterpret_cast<void (*)()>(found->getAddress());
	return entry;
}

#endif /* GLINTOR_GLSL_STAGES_TESTS_HOST_ENTRY_H */
