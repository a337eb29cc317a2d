/*
 * Decorations, member decorations, decoration groups and execution modes as
 * the reader attaches them, the WorkgroupSize list, the entry-point
 * interface uses, OpSwitch literals of the selector's width, and the
 * operand-list builders; every module is read in both byte orders.
 */
#include "bil_function.h"
#include "reader_fixture.h"

namespace
{

/* Valid SPIR-V: checked with spirv-val. */
const char *const validModule = R"(
OpCapability Shader
OpCapability Int64
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %gid
OpEntryPoint GLCompute %other "other"
OpExecutionMode %main LocalSize 4 2 1
OpExecutionMode %other LocalSize 1 1 1
OpDecorate %wgsize BuiltIn WorkgroupSize
OpDecorate %gid BuiltIn GlobalInvocationId
OpDecorate %group Restrict
OpDecorate %group NonWritable
%group = OpDecorationGroup
OpGroupDecorate %group %buf %buf2
OpMemberDecorate %Block 0 Offset 0
OpMemberDecorate %Block 1 Offset 8
OpDecorate %Block Block
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
OpDecorate %buf2 DescriptorSet 0
OpDecorate %buf2 Binding 1
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%uint = OpTypeInt 32 0
%ulong = OpTypeInt 64 0
%v3uint = OpTypeVector %uint 3
%c16 = OpConstant %uint 16
%c1 = OpConstant %uint 1
%wgsize = OpConstantComposite %v3uint %c16 %c1 %c1
%pin = OpTypePointer Input %v3uint
%gid = OpVariable %pin Input
%Block = OpTypeStruct %uint %ulong
%pblock = OpTypePointer StorageBuffer %Block
%buf = OpVariable %pblock StorageBuffer
%buf2 = OpVariable %pblock StorageBuffer
%plong = OpTypePointer StorageBuffer %ulong
%int0 = OpConstant %uint 1
%main = OpFunction %void None %fnvoid
%entry = OpLabel
%p = OpAccessChain %plong %buf %int0
%sel = OpLoad %ulong %p
OpSelectionMerge %merge None
OpSwitch %sel %merge 0x100000002 %a 7 %b
%a = OpLabel
OpBranch %merge
%b = OpLabel
OpBranch %merge
%merge = OpLabel
OpReturn
OpFunctionEnd
%other = OpFunction %void None %fnvoid
%lo = OpLabel
OpReturn
OpFunctionEnd
)";

/* Not valid SPIR-V, but readable: repeats and indexes that validation
 * refuses and the reader has rules for. */
const char *const repeatsModule = R"(
OpCapability Shader
OpCapability Kernel
OpCapability Linkage
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main DenormPreserve 16
OpExecutionMode %main DenormPreserve 32
OpExecutionMode %main LocalSize 2 2 2
OpExecutionMode %main LocalSize 8 1 1
OpName %S "S"
OpName %param "param"
OpName %x "x"
OpMemberDecorate %S 5 Offset 64
OpMemberDecorate %S 1 Offset 4
OpMemberDecorate %S 1 Offset 8
OpDecorate %param FuncParamAttr Zext
OpDecorate %param FuncParamAttr NoAlias
OpDecorate %x Location 1
OpDecorate %x Location 3
%void = OpTypeVoid
%uint = OpTypeInt 32 0
%S = OpTypeStruct %uint %uint %uint
%px = OpTypePointer Private %uint
%x = OpVariable %px Private
%fnvoid = OpTypeFunction %void
%fnparam = OpTypeFunction %void %uint
%main = OpFunction %void None %fnvoid
%l = OpLabel
OpReturn
OpFunctionEnd
%f = OpFunction %void None %fnparam
%param = OpFunctionParameter %uint
%lf = OpLabel
OpReturn
OpFunctionEnd
)";

// A missing list gives an empty vector, so a mode or decoration that was not found fails the
// comparison instead of dereferencing null.
std::vector<uint32_t> Words(const BILOperandList *list)
{
	std::vector<uint32_t> words;
	if (list != nullptr)
	{
		for (const BILOperand &operand : *list)
		{
			words.push_back(operand.Word());
		}
	}
	return words;
}

// The tests read one set of words twice, in host order and byte-swapped, and hold both modules to
// the same expectations, so a word that is swapped twice or not at all shows up as a difference.
class AnnotationsTest : public SpirvReaderTest
{
  protected:
	/* Reads the words into a fresh module in the given byte order. */
	void ReadIn(const std::vector<uint32_t> &words, bool swap)
	{
		// Replaces the module of the previous round, so node pointers from before this call must
		// not be used after it; the loops look everything up again.
		owned.reset(new BILModule());
		owned->client = &client;
		// The swapped copy is made inside the expression because it has to live only until the
		// read returns. ASSERT_TRUE needs a void function and on failure leaves this helper, not
		// the calling test.
		ASSERT_TRUE(BILReadStream(owned.get(), swap ? SpirvByteSwapped(words).data() : words.data(),
		                          static_cast<uint32_t>(words.size())))
			<< DumpModule(*owned);
	}
	BILModule &M() { return *owned; }
	// Gives the first node that matches in both name and kind, or null. Matching the kind is what
	// lets a caller cast the result to the concrete type.
	BILNode *NamedIn(const std::string &name, uint32_t kind)
	{
		for (BILNode *node : M().nodeSet)
		{
			if (node->name == name && node->kind == kind)
			{
				return node;
			}
		}
		return nullptr;
	}
};

TEST_F(AnnotationsTest, GroupsWorkgroupSizeInterfacesAndWideSwitchLiterals)
{
	std::vector<uint32_t> words = Assembly(validModule);
	// Assembled with validation on, unlike the module of the next test.
	ASSERT_FALSE(words.empty());
	for (bool swap : {false, true})
	{
		SCOPED_TRACE(swap ? "byte-swapped" : "host order");
		ReadIn(words, swap);
		ASSERT_EQ(M().entryPoints.size(), 2u);
		BILEntryPoint *main = M().entryPoints[0];
		// The mode keeps its own words: the WorkgroupSize constant {16, 1, 1} does not overwrite
		// them, nor does the {1, 1, 1} of the second entry point.
		EXPECT_EQ(Words(main->FindExecutionMode(BILModeLocalSize)), (std::vector<uint32_t>{4, 2, 1}));

		/* The group's decorations reach both variables declared after it. */
		int decorated = 0;
		for (BILVariable *variable : M().globalVariables)
		{
			if (variable->storageClass == BILStorageStorageBuffer)
			{
				// 19 and 24 are SPIR-V's numbers for Restrict and NonWritable, the two decorations
				// the module puts on %group. Neither buffer carries them directly, so they can
				// only have come through OpGroupDecorate.
				EXPECT_TRUE(variable->decorations.Find(19) && variable->decorations.Find(24));
				decorated++;
			}
		}
		// Guards the loop above, which would check nothing if no storage buffer had been read.
		EXPECT_EQ(decorated, 2);

		/* The WorkgroupSize list holds the final constant, not a pending
		 * node, and the module knows it as a built-in. */
		ASSERT_EQ(M().workgroupSizeNodes.size(), 1u);
		BILNode *size = M().workgroupSizeNodes[0];
		EXPECT_EQ(size->kind, BILKindCompositeConstant);
		EXPECT_EQ(M().FindBuiltInNode(BILBuiltInWorkgroupSize), size);
		// The decoration on %gid and the entry point's operand list name the same id, so both
		// lookups must end at one node and not at two copies.
		EXPECT_EQ(M().FindBuiltInVariable(BILBuiltInGlobalInvocationId), main->interface.at(0));

		/* The interface variable's first use is the entry point's. */
		ASSERT_EQ(main->interface.size(), 1u);
		// No instruction in either body reads %gid, so a use can only come from the OpEntryPoint
		// line.
		const BILUse *first = main->interface[0]->firstUse;
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(first->kind, BILUseEntryPoint);
		EXPECT_EQ(first->owner, main);

		/* Case literals of a 64-bit selector take two words each. */
		const std::vector<BILInstruction *> &switches = M().InstructionsWithOpcode(BILOpSwitch);
		ASSERT_EQ(switches.size(), 1u);
		BILInstruction *branch = switches[0];
		// Selector and default label, then a literal and a label for each of two cases: 2 + 2 * 2
		// = 6. The literals are therefore operands 2 and 4.
		ASSERT_EQ(branch->operandCount, 6u);
		const BILWideLiteral *big = branch->Operand(2).Wide();
		const BILWideLiteral *seven = branch->Operand(4).Wide();
		ASSERT_TRUE(big != nullptr && seven != nullptr);
		// SPIR-V stores the low word first, so 0x100000002 arrives as 2 and then 1. A reader that
		// took one word per literal would treat the 1 as a label id and lose its place in the rest
		// of the switch.
		EXPECT_EQ(big->low, 2u);
		EXPECT_EQ(big->high, 1u);
		EXPECT_EQ(big->width, 64u);
		// 7 would fit one word but still takes two, because the selector's type sets the width and
		// not the value.
		EXPECT_EQ(seven->low, 7u);
		EXPECT_EQ(seven->high, 0u);
	}
}

TEST_F(AnnotationsTest, RepeatsAccumulateOrReplaceAsTheirKindSays)
{
	// Validation is off because the module breaks rules on purpose.
	std::vector<uint32_t> words = Assembly(repeatsModule, false);
	ASSERT_FALSE(words.empty());
	for (bool swap : {false, true})
	{
		SCOPED_TRACE(swap ? "byte-swapped" : "host order");
		ReadIn(words, swap);
		BILEntryPoint *main = M().entryPoints.at(0);
		// Each DenormPreserve names another float width, so the reader keeps both. LocalSize can
		// hold only one size, so the later {8, 1, 1} replaces {2, 2, 2} whole and is not appended
		// to it.
		EXPECT_EQ(Words(main->FindExecutionMode(BILModeDenormPreserve)), (std::vector<uint32_t>{16, 32}));
		EXPECT_EQ(Words(main->FindExecutionMode(BILModeLocalSize)), (std::vector<uint32_t>{8, 1, 1}));

		BILStructType *s = static_cast<BILStructType *>(NamedIn("S", BILKindStructType));
		ASSERT_NE(s, nullptr);
		/* The decoration of member 5 of a struct of 3 is dropped. */
		ASSERT_EQ(s->memberDecorations.size(), 3u);
		uint32_t offset = 0;
		// Member 1 is given Offset 4 and then 8; the last one counts. The starting 0 matches
		// neither, so a lookup that wrote nothing would show.
		EXPECT_TRUE(s->memberDecorations[1].FindLiteral(BILDecorationOffset, &offset));
		EXPECT_EQ(offset, 8u);

		BILNode *param = NamedIn("param", BILKindParameter);
		ASSERT_NE(param, nullptr);
		// The whole list is compared because a parameter may carry several attributes: Zext is 0
		// and NoAlias is 4, kept in the order they were declared.
		auto attributes = param->decorations.entries.find(BILDecorationFuncParamAttr);
		ASSERT_NE(attributes, param->decorations.entries.end());
		EXPECT_EQ(Words(&attributes->second), (std::vector<uint32_t>{0, 4}));

		uint32_t location = 0;
		EXPECT_TRUE(NamedIn("x", BILKindVariable)->decorations.FindLiteral(BILDecorationLocation, &location));
		// Location 1 is replaced by the later 3, as with the member offset.
		EXPECT_EQ(location, 3u);
	}
}

TEST(BILOperandList, PushStringAndPushLiteralByWidth)
{
	BILOperandList list;
	std::string text = "entry";
	list.PushString(text.c_str());
	// Changing the source after the push shows that the list holds its own copy of the text and
	// not the caller's pointer.
	text[0] = 'X';
	list.PushLiteral(0x1234, 32);
	list.PushLiteral(0x100000002ull, 64);
	// Each push makes one entry whatever its size: the string is not split into words, and the
	// 64-bit literal is one wide entry, not two.
	ASSERT_EQ(list.size(), 3u);
	EXPECT_STREQ(list[0].Text(), "entry");
	EXPECT_EQ(list[1].kind, BILOperandLiteral);
	EXPECT_EQ(list[1].Word(), 0x1234u);
	ASSERT_NE(list[2].Wide(), nullptr);
	EXPECT_EQ(list[2].Wide()->low, 2u);
	EXPECT_EQ(list[2].Wide()->high, 1u);
	EXPECT_EQ(list[2].Wide()->width, 64u);
}

} // namespace
