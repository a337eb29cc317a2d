/*
 * Reads SPIR-V made at test time into a module; on failure prints the
 * source the words came from, the tools' output and the module.
 */
#ifndef GLINTOR_SPIRV_TESTS_READER_FIXTURE_H
#define GLINTOR_SPIRV_TESTS_READER_FIXTURE_H

#include "bil_reader.h"
#include "spirv_fixture.h"
#include "spirv_tools.h"

/* Two compute entry points, the first storing a specialisation constant
 * (SpecId 7, 3 by default) into a private variable: a module to narrow to
 * one entry point and to specialise. */
inline constexpr const char *twoComputeEntryPoints = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %a "a"
OpEntryPoint GLCompute %b "b"
OpExecutionMode %a LocalSize 1 1 1
OpExecutionMode %b LocalSize 1 1 1
OpDecorate %size SpecId 7
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%int = OpTypeInt 32 1
%size = OpSpecConstant %int 3
%pint = OpTypePointer Private %int
%var = OpVariable %pint Private
%a = OpFunction %void None %fnvoid
%la = OpLabel
OpStore %var %size
OpReturn
OpFunctionEnd
%b = OpFunction %void None %fnvoid
%lb = OpLabel
OpReturn
OpFunctionEnd
)";

class SpirvReaderTest : public SpirvModuleTest
{
  protected:
	std::string source;
	std::string log;

	void TearDown() override
	{
		if (HasFailure())
		{
			std::cerr << "source:\n" << source << "\ntools:\n" << log << "\n";
		}
		SpirvModuleTest::TearDown();
	}

	std::vector<uint32_t> Glsl(const std::string &stage, const std::string &text, const std::string &flags = "")
	{
		source = text;
		std::vector<uint32_t> words = SpirvFromGlsl(stage, text, log, flags);
		EXPECT_FALSE(words.empty()) << log;
		return words;
	}
	std::vector<uint32_t> Assembly(const std::string &text, bool validate = true)
	{
		source = text;
		std::vector<uint32_t> words = SpirvFromAssembly(text, log, validate);
		EXPECT_FALSE(words.empty()) << log;
		return words;
	}
	bool Read(const std::vector<uint32_t> &words)
	{
		return BILReadStream(&m, words.data(), static_cast<uint32_t>(words.size()));
	}
	/* Reads GLSL of one stage; fails the test when it does not read. */
	void ReadGlsl(const std::string &stage, const std::string &text)
	{
		std::vector<uint32_t> words = Glsl(stage, text);
		ASSERT_TRUE(Read(words));
	}

	/* Gives the module an entry point of the execution model. */
	void Stage(uint32_t model) { m.AddNode(new BILEntryPoint(Void()->GetFunctionType({}), 0, model), 0); }
	/* A decoration map holding one decoration with literal operands. */
	static BILDecorationMap With(uint32_t decoration, std::vector<uint32_t> values = {})
	{
		BILOperandList operands;
		for (uint32_t value : values)
		{
			operands.push_back(BILOperand::Literal(value));
		}
		BILDecorationMap map;
		map.Set(decoration, operands);
		return map;
	}

	BILNode *Named(const std::string &name, uint32_t kind) const
	{
		for (BILNode *node : m.nodeSet)
		{
			if (node->name == name && node->kind == kind)
			{
				return node;
			}
		}
		return nullptr;
	}
	/* The calls of the function of that name, or of every name that starts
	 * with it, in the module's order of registration. */
	std::vector<BILInstruction *> CallsOf(const std::string &name, bool prefix = false) const
	{
		std::vector<BILInstruction *> calls;
		for (BILInstruction *call : m.InstructionsWithOpcode(BILOpFunctionCall))
		{
			const std::string &callee = call->OperandNode(0)->name;
			if (prefix ? callee.rfind(name, 0) == 0 : callee == name)
			{
				calls.push_back(call);
			}
		}
		return calls;
	}
	BILVariable *Var(const std::string &name) const { return static_cast<BILVariable *>(Named(name, BILKindVariable)); }
	BILType *Pointee(const std::string &variableName) const
	{
		BILVariable *variable = Var(variableName);
		return variable != nullptr ? variable->PointeeType() : nullptr;
	}
};

#endif /* GLINTOR_SPIRV_TESTS_READER_FIXTURE_H */
