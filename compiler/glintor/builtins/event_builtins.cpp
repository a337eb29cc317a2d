/*
 * Event built-ins whose work the device does without the kernel's help:
 * "set_user_event_status" has nothing to write but its return.
 */
#include "builtins/builtin_writer.h"

namespace
{

class SetUserEventStatusBuiltin : public BuiltinWriter
{
  public:
	explicit SetUserEventStatusBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override { ReturnVoid(); }
};

} // namespace

void SetUserEventStatusFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<SetUserEventStatusBuiltin>(context);
}
