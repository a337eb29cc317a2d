/*
 * Passes createAlignedAndRowMajorMatrixTypes and
 * rewriteColumnsOfRowMajorMatrices on shaders made at test time, then the
 * translation of what they leave.
 */
#include "spirv/passes/bil_matrix_layout.h"
#include "translator_fixture.h"

namespace
{

// Feeds row-major matrices in a storage buffer through two passes: the first gives the block
// member its own matrix type, the second splits accesses to a whole column into accesses to single
// components. The fixture reads a shader into m, the passes change m in place, and Of collects the
// instructions of one opcode so that a test can inspect what is left. Each test runs the layout
// pass before the column pass.
class MatrixLayoutTest : public SpirvTranslateTest
{
  protected:
	std::vector<BILInstruction *> Of(uint32_t opcode) const
	{
		std::vector<BILInstruction *> list;
		for (BILFunction *function : m.functions)
		{
			for (BILBlock *block : function->blocks)
			{
				for (BILInstruction *i = block->firstInstruction; i != nullptr; i = i->next)
				{
					if (i->opcode == opcode)
					{
						list.push_back(i);
					}
				}
			}
		}
		return list;
	}
};

const char *const s_rowMajor = R"(#version 450
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer B { layout(row_major) mat3 m; layout(offset = 48) vec3 o; float f; } b;
void main() { vec3 c = b.m[1]; b.m[2] = c * 2.0; b.f = b.m[0].y; b.o = c; })";

TEST_F(MatrixLayoutTest, RowMajorMembersGetTheirLayoutTypeAndColumnsGoByComponent)
{
	ReadGlsl("comp", s_rowMajor);
	EXPECT_TRUE(createAlignedAndRowMajorMatrixTypes(&m));
	BILType *block = Var("b")->PointeeType();
	BILType *matrix = block->SubType(0);
	ASSERT_EQ(matrix->kind, BILKindMatrixType);
	EXPECT_TRUE(matrix->IsRowMajor());
	uint32_t stride = 0;
	EXPECT_TRUE(matrix->decorations.FindLiteral(BILDecorationMatrixStride, &stride));
	EXPECT_EQ(stride, 16u);
	for (BILInstruction *chain : Of(BILOpAccessChain))
	{
		// The matrix type inside the block was replaced, so a chain's result must point to the
		// very type that walking its indices now gives.
		EXPECT_EQ(chain->resultType->SubType(0), BILType::GetIndexedType(chain->operands.get(), chain->operandCount));
	}
	EXPECT_FALSE(createAlignedAndRowMajorMatrixTypes(&m));

	EXPECT_TRUE(rewriteColumnsOfRowMajorMatrices(&m));
	int components = 0;
	for (BILInstruction *chain : Of(BILOpAccessChain))
	{
		// Leaving out the last index gives the type that index selects from; a row-major matrix
		// there would mean that the chain ends at a column.
		BILType *outer = BILType::GetIndexedType(chain->operands.get(), chain->operandCount - 1);
		EXPECT_FALSE(outer->kind == BILKindMatrixType && outer->IsRowMajor()) << "no column pointer is left";
		// Base, member, column and row make four operands, while the chains to f and o have two.
		// Loading m[1] and storing m[2] take three chains each and m[0].y takes one: 3 + 3 + 1 =
		// 7.
		components += chain->operandCount == 4;
	}
	EXPECT_EQ(components, 7) << "three for each column, one for m[0].y";
	EXPECT_EQ(Of(BILOpCompositeConstruct).size(), 1u) << "the column load";
}

TEST_F(MatrixLayoutTest, RoadSpirvRowMajorColumnsTranslate)
{
	prepare = [](BILModule *module)
	{
		createAlignedAndRowMajorMatrixTypes(module);
		rewriteColumnsOfRowMajorMatrices(module);
	};
	EXPECT_TRUE(Translate(Glsl("comp", s_rowMajor))) << error;
}

TEST_F(MatrixLayoutTest, AColumnPointerPassedOnIsRefused)
{
	ASSERT_TRUE(Read(Assembly(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %B Block
OpMemberDecorate %B 0 Offset 0
OpMemberDecorate %B 0 RowMajor
OpMemberDecorate %B 0 MatrixStride 16
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%m4 = OpTypeMatrix %v4 4
%B = OpTypeStruct %m4
%pB = OpTypePointer StorageBuffer %B
%pv4 = OpTypePointer StorageBuffer %v4
%buf = OpVariable %pB StorageBuffer
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%main = OpFunction %void None %fn
%entry = OpLabel
%column = OpAccessChain %pv4 %buf %u0 %u1
%copy = OpCopyObject %pv4 %column
%x = OpLoad %v4 %copy
OpReturn
OpFunctionEnd
)",
	                          false)));
	EXPECT_TRUE(createAlignedAndRowMajorMatrixTypes(&m));
	// The components of a column lie 16 bytes apart here, so no plain vector pointer can stand for
	// it once OpCopyObject has passed it on. The refusal is read from m.errors, not from the
	// return value.
	rewriteColumnsOfRowMajorMatrices(&m);
	ASSERT_EQ(m.errors.size(), 1u);
	EXPECT_NE(m.errors[0].find("row-major"), std::string::npos) << m.errors[0];
}

} // namespace
