/*
 * Probe handlers for the built-in writer's tests: a writer whose generator
 * is a lambda, and a fixture that writes one function with it and prints
 * the module when a test fails.
 */
#ifndef GLINTOR_BUILTINS_TESTS_WRITER_TEST_SUPPORT_H
#define GLINTOR_BUILTINS_TESTS_WRITER_TEST_SUPPORT_H

#include <functional>
#include <string>

#include <llvm/IR/Function.h>
#include <llvm/IR/Verifier.h>

#include "builtins/builtin_writer.h"
#include "passes/compile_failure.h"
#include "target/tests/ir_test_support.h"

class ProbeWriter : public BuiltinWriter
{
  public:
	using Body = std::function<void(ProbeWriter &)>;
	ProbeWriter(const BuiltinCallContext &context, Body body, llvm::Instruction *insertion = nullptr)
		: BuiltinWriter(context, insertion), body(std::move(body))
	{
	}
	void Run() override { body(*this); }

  private:
	Body body;
};

/* The text of a value: an instruction as printed, trimmed; anything else as
 * a typed operand ("i32 1"). */
inline std::string ValueText(const llvm::Value *value)
{
	std::string text;
	llvm::raw_string_ostream stream(text);
	if (llvm::isa<llvm::Instruction>(value))
	{
		value->print(stream);
		stream.flush();
		return text.substr(text.find_first_not_of(' '));
	}
	value->printAsOperand(stream, true);
	return stream.str();
}

/* The body of a function as printed, from its first block on. */
inline std::string BodyText(const llvm::Function *function)
{
	std::string text = PrintIR(function);
	const size_t open = text.find("{\n");
	return open == std::string::npos ? text : text.substr(open + 2, text.rfind("}") - open - 2);
}

class WriterTest : public IRTest
{
  protected:
	void SetUp() override
	{
		ClearCompileFailures();
		module = std::make_unique<llvm::Module>("writer", context);
	}
	void TearDown() override
	{
		ClearCompileFailures();
		IRTest::TearDown();
	}

	llvm::Function *Declare(const char *name, llvm::Type *result, llvm::ArrayRef<llvm::Type *> parameters)
	{
		return llvm::Function::Create(llvm::FunctionType::get(result, parameters, false),
		                              llvm::GlobalValue::ExternalLinkage, name, module.get());
	}

	/* Writes the declared function's body with the probe and finishes it. */
	llvm::Function *Write(llvm::Function *function, ProbeWriter::Body body)
	{
		BuiltinCallContext call = callContext;
		call.function = function;
		ProbeWriter writer(call, std::move(body));
		writer.Run();
		writer.Finish();
		return function;
	}

	void ExpectVerifies(const llvm::Function *function)
	{
		std::string errors;
		llvm::raw_string_ostream stream(errors);
		EXPECT_FALSE(llvm::verifyFunction(*function, &stream)) << stream.str();
	}

	llvm::Type *I1() { return llvm::Type::getInt1Ty(context); }
	llvm::Type *I16() { return llvm::Type::getInt16Ty(context); }
	llvm::Type *I32() { return llvm::Type::getInt32Ty(context); }
	llvm::Type *I64() { return llvm::Type::getInt64Ty(context); }
	llvm::Type *F32() { return llvm::Type::getFloatTy(context); }
	llvm::Type *F64() { return llvm::Type::getDoubleTy(context); }
	llvm::Type *Void() { return llvm::Type::getVoidTy(context); }

	BuiltinCallContext callContext;
};

#endif /* GLINTOR_BUILTINS_TESTS_WRITER_TEST_SUPPORT_H */
