/*
 * GLSL source through the front end, then the type converter over its
 * symbols while they exist: each test states the declarations and the LLVM
 * types it expects, and a failure prints every converted type.
 */
#ifndef GLINTOR_GLSL_IRGEN_TESTS_TYPE_CONVERTER_FIXTURE_H
#define GLINTOR_GLSL_IRGEN_TESTS_TYPE_CONVERTER_FIXTURE_H

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "glsl/irgen/type_converter.h"
#include "glsl/parse/parse_context.h"
#include "glsl/sema/symbol_records.h"
#include "target/qlu_target_machine.h"
#include "tests/front_end_fixture.h"

inline std::string TypeText(const llvm::Type *type)
{
	if (type == nullptr)
	{
		return "<null>";
	}
	std::string text;
	llvm::raw_string_ostream stream(text);
	type->print(stream);
	return stream.str();
}

/* Named types print as their names only. */
inline std::string ShortText(const llvm::Type *type)
{
	if (type == nullptr)
	{
		return "<null>";
	}
	std::string text;
	llvm::raw_string_ostream stream(text);
	type->print(stream, false, true);
	return stream.str();
}

inline std::string BodyText(const llvm::Type *type)
{
	auto *structType = llvm::dyn_cast_or_null<llvm::StructType>(type);
	if (structType == nullptr || !structType->isLiteral())
	{
		return ShortText(type);
	}
	if (structType->getNumElements() == 0)
	{
		return structType->isPacked() ? "<{}>" : "{}";
	}
	std::string text = structType->isPacked() ? "<{ " : "{ ";
	for (unsigned i = 0; i < structType->getNumElements(); i++)
	{
		text += (i ? ", " : "") + ShortText(structType->getElementType(i));
	}
	return text + (structType->isPacked() ? " }>" : " }");
}

/* What a test sees while the parsed program exists. */
struct ConverterScope
{
	GLSLTypeConverter &converter;
	GLSLSymbolTable *table;
	GLSLCompilerPrivateState *state;

	GLSLVariableSymbol *Variable(const char *name)
	{
		uint32_t id = 0;
		auto *symbol = static_cast<GLSLVariableSymbol *>(FindSymbolByName(table, name, &id, false));
		EXPECT_NE(symbol, nullptr) << name;
		return symbol;
	}
	/* The variable's type converted as a declaration converts it. */
	llvm::Type *Convert(const char *name, int32_t outerSizeOverride = 0, bool *hasOpaque = nullptr)
	{
		GLSLVariableSymbol *symbol = Variable(name);
		return symbol != nullptr ? converter.ConvertVariableType(symbol->sType, outerSizeOverride, hasOpaque) : nullptr;
	}
	std::string Text(const char *name) { return TypeText(Convert(name)); }
};

/* Parses the source for the stage and runs the body over its symbols;
 * false when the source does not parse. */
inline bool WithConverter(const std::string &source, uint32_t stage, const std::function<void(ConverterScope &)> &body,
                          llvm::LLVMContext &context, std::unique_ptr<llvm::Module> &module)
{
	FrontEndRun run({source.c_str()});
	bool ran = false;
	run.fnInspect = [&](GLSLParseContext *parse)
	{
		module = std::make_unique<llvm::Module>("types", context);
		module->setDataLayout(QLU_DATA_LAYOUT_VK);
		AddressSpaceInfo info;
		InitAddressSpaceInfo(info, *module);
		GLSLTypeConverter converter(&run.sState.sPrivate, parse->psProgramTable, *module, info);
		ConverterScope scope{converter, parse->psProgramTable, &run.sState.sPrivate};
		body(scope);
		ran = true;
	};
	const int result = run.Parse(stage);
	EXPECT_EQ(result, 0) << source << "\n" << run.Messages();
	return ran && result == 0;
}

#endif /* GLINTOR_GLSL_IRGEN_TESTS_TYPE_CONVERTER_FIXTURE_H */
