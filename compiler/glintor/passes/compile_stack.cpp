#include "passes/compile_stack.h"

#include <pthread.h>

#include <cstddef>
#include <exception>

namespace
{

/* Room for about a million frames of LLVM's recursive walks; a thread's
 * stack is reserved address space, and only the part a compile reaches is
 * ever given memory. */
constexpr size_t COMPILE_STACK_BYTES = size_t(512) << 20;

thread_local bool t_onCompileStack = false;

struct CompileThread
{
	const std::function<void()> *body;
	std::exception_ptr thrown;
};

void *RunCompileThread(void *argument)
{
	auto *run = static_cast<CompileThread *>(argument);
	t_onCompileStack = true;
	try
	{
		(*run->body)();
	}
	catch (...)
	{
		run->thrown = std::current_exception();
	}
	return nullptr;
}

} // namespace

void RunOnCompileStack(const std::function<void()> &body)
{
	if (t_onCompileStack)
	{
		body();
		return;
	}
	CompileThread run{&body, nullptr};
	pthread_attr_t attributes;
	pthread_t thread;
	bool started = pthread_attr_init(&attributes) == 0;
	if (started)
	{
		started = pthread_attr_setstacksize(&attributes, COMPILE_STACK_BYTES) == 0 &&
		          pthread_create(&thread, &attributes, RunCompileThread, &run) == 0;
		pthread_attr_destroy(&attributes);
	}
	if (!started)
	{
		/* No thread to be had: the compile runs on the caller's stack, as
		 * a small one always could. */
		body();
		return;
	}
	pthread_join(thread, nullptr);
	if (run.thrown != nullptr)
	{
		std::rethrow_exception(run.thrown);
	}
}
