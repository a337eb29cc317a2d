/*
 * Checks three small services on hand-built inputs: looking up a numbered sibling of a global,
 * marking instructions with metadata, and filling a program message. The first two build a
 * throwaway LLVM module, with no GLSL source parsed, and the third works on a plain character
 * buffer. The tests share no state and can run in any order.
 */
#include "glsl/irgen/translator_services.h"

#include <gtest/gtest.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <cstdlib>

#include "glsl/program_messages.h"

namespace
{

// The module owns the global, so the pointer dies with it. The zero initialiser makes it a
// definition, which internal and private linkage require.
llvm::GlobalVariable *Global(llvm::Module &sModule, const char *pszName,
                             llvm::GlobalValue::LinkageTypes eLinkage = llvm::GlobalValue::ExternalLinkage)
{
	llvm::Type *psType = llvm::Type::getInt32Ty(sModule.getContext());
	return new llvm::GlobalVariable(sModule, psType, false, eLinkage, llvm::ConstantInt::get(psType, 0), pszName);
}

} // namespace

TEST(TranslatorServices, FindNumberedGlobalZeroFillsToFourDigits)
{
	llvm::LLVMContext sContext;
	llvm::Module sModule("m", sContext);
	llvm::GlobalVariable *psBase = Global(sModule, "buf");
	llvm::GlobalVariable *ps7 = Global(sModule, "buf.0007");
	llvm::GlobalVariable *ps12345 = Global(sModule, "buf.12345");
	// Both names exist, so the null results for 8 and 9 come from linkage alone, while 10 covers a
	// name that is absent.
	Global(sModule, "buf.0008", llvm::GlobalValue::InternalLinkage);
	Global(sModule, "buf.0009", llvm::GlobalValue::PrivateLinkage);
	EXPECT_EQ(FindNumberedGlobal(sModule, psBase, 0), psBase);
	EXPECT_EQ(FindNumberedGlobal(sModule, psBase, 7), ps7);
	EXPECT_EQ(FindNumberedGlobal(sModule, psBase, 12345), ps12345);
	EXPECT_EQ(FindNumberedGlobal(sModule, psBase, 8), nullptr);
	EXPECT_EQ(FindNumberedGlobal(sModule, psBase, 9), nullptr);
	EXPECT_EQ(FindNumberedGlobal(sModule, psBase, 10), nullptr);
}

TEST(TranslatorServices, PrologueAndPrecedenceMarks)
{
	llvm::LLVMContext sContext;
	llvm::Module sModule("m", sContext);
	llvm::Function *psFunction = llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(sContext), false),
	                                                    llvm::GlobalValue::ExternalLinkage, "f", sModule);
	llvm::IRBuilder<> sBuilder(llvm::BasicBlock::Create(sContext, "entry", psFunction));
	llvm::Instruction *psPlain = sBuilder.CreateAlloca(sBuilder.getInt32Ty());
	llvm::Instruction *psRanked = sBuilder.CreateAlloca(sBuilder.getInt32Ty());
	// Zero stands for no precedence: both instructions get the empty prologue node, but only the
	// 42 gets a precedence node, holding the number as decimal text.
	AddInstructionMetadata(psPlain, 0);
	AddInstructionMetadata(psRanked, 42);
	ASSERT_NE(psPlain->getMetadata("prologue"), nullptr);
	EXPECT_EQ(psPlain->getMetadata("prologue")->getNumOperands(), 0u);
	EXPECT_EQ(psPlain->getMetadata("precedence"), nullptr);
	const llvm::MDNode *psPrecedence = psRanked->getMetadata("precedence");
	ASSERT_NE(psPrecedence, nullptr);
	ASSERT_EQ(psPrecedence->getNumOperands(), 1u);
	EXPECT_EQ(llvm::cast<llvm::MDString>(psPrecedence->getOperand(0))->getString(), "42");
	EXPECT_NE(psRanked->getMetadata("prologue"), nullptr);
}

TEST(ProgramMessages, EntryOwnsACopyOfTheText)
{
	char acText[] = "ERROR: 0:1: 'x' : undeclared identifier\n";
	GLSLProgramMessage sEntry{};
	ASSERT_TRUE(InitProgramMessage(&sEntry, GLSL_PROGRAM_MESSAGE_WARNING, acText));
	// Changing the source buffer after the call shows that the entry does not point into it.
	acText[0] = 'X';
	EXPECT_STREQ(sEntry.pszText, "ERROR: 0:1: 'x' : undeclared identifier\n");
	EXPECT_EQ(sEntry.eSeverity, static_cast<uint32_t>(GLSL_PROGRAM_MESSAGE_WARNING));
	// The text is a heap block that the holder of the entry must free.
	free(sEntry.pszText);
}
