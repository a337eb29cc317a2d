/*
 * Handlers of built-ins defined per component. A handler supplies only the
 * scalar generator; a vector call gets a small body that calls the scalar
 * form once per lane, and the scalar form, declared under its own mangled
 * name, is written by the same registry entry on the pass's next sweep. So
 * each scalar signature is expanded once per module.
 */
#ifndef GLINTOR_BUILTINS_COMPONENTWISE_BUILTIN_H
#define GLINTOR_BUILTINS_COMPONENTWISE_BUILTIN_H

#include <utility>

#include "builtins/builtin_writer.h"

/* The {type, signed} pair of the scalar form: a vector's element type, a
 * pointer to a vector's element type in the same address space; any other
 * type unchanged. The signed flag is kept. */
std::pair<llvm::Type *, bool> ScalarTypeOf(llvm::Type *type, bool isSigned);

class ComponentwiseBuiltin : public BuiltinWriter
{
  public:
	explicit ComponentwiseBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

	/* Writes the scalar body, or the per-lane body of a vector form. */
	void Run() override;
	/* Writes a complete body (with its return) for scalar arguments. */
	virtual void GenerateScalar() = 0;

	bool highAccuracy = false;
};

template <typename Handler>
void ComponentwiseFactory(const BuiltinCallContext *context)
{
	Handler handler(*context);
	handler.highAccuracy = context->highAccuracy;
	handler.Run();
	handler.Finish();
}

#endif /* GLINTOR_BUILTINS_COMPONENTWISE_BUILTIN_H */
