/*
 * A whole compile on a stack of its own. LLVM's passes recurse in proportion
 * to what they walk (a loop body's chain of values, for one), so a long
 * shader can need more stack than the caller's thread has, and running out
 * of it ends the caller's process. The exported compile entries therefore
 * run their work on a thread with a deep stack while the caller waits; what
 * the work throws is thrown again on the caller's thread. Work already on
 * such a thread (an entry called from inside another) runs where it is.
 */
#ifndef GLINTOR_PASSES_COMPILE_STACK_H
#define GLINTOR_PASSES_COMPILE_STACK_H

#include <functional>

void RunOnCompileStack(const std::function<void()> &body);

template <typename Result, typename Body>
Result OnCompileStack(const Body &body)
{
	Result result{};
	RunOnCompileStack([&] { result = body(); });
	return result;
}

#endif /* GLINTOR_PASSES_COMPILE_STACK_H */
