/*
 * Variable storage and block-local promotion, checked on the IR.
 */
#include "glsl/irgen/variable_storage.h"

#include <llvm/IR/Instructions.h>

#include "glsl/irgen/tests/translator_fixture.h"
#include "glsl/sema/variable_symbols.h"

namespace
{

/* A local variable record of the given type, outside the symbol table (so
 * not at global scope). */
GLSLVariableSymbol Local(uint32_t specifier, uint32_t builtinId = 0)
{
	// Defaults are filled in first and the fields set afterwards, so the values given here are the
	// ones that stay. Tests that need another precision or an array change the returned record.
	GLSLVariableSymbol symbol{};
	InitFullySpecifiedType(&symbol);
	symbol.sType.eTypeSpecifier = specifier;
	symbol.sType.eStorageQualifier = GLSL_STORAGE_NONE;
	symbol.sType.ePrecision = GLSL_PRECISION_HIGH;
	symbol.ui32BuiltInVariableId = builtinId;
	return symbol;
}

// Walks the instructions of all blocks in the function; each comparison adds 0 or 1.
size_t Count(llvm::Function &function, unsigned opcode)
{
	size_t count = 0;
	for (llvm::Instruction &instruction : llvm::instructions(function))
	{
		count += instruction.getOpcode() == opcode;
	}
	return count;
}

// With no current function, declarations are treated as being at global scope, so tests of local
// variables call this first. It looks up the entry function in the module and does not create it.
void EnterMain(AST_Translator &translator)
{
	translator.builder.currentFunction = translator.module.getFunction(GLSL_ENTRY_FUNCTION_NAME);
	translator.translatingMain = true;
}

} // namespace

TEST(VariableStorage, LocalsUsedInOneBlockStayOutOfMemory)
{
	WithTranslator("",
	               [](AST_Translator &translator)
	               {
					   EnterMain(translator);
					   PrecisionIRBuilder &builder = translator.builder;
					   llvm::Function &main = *builder.currentFunction;
					   GLSLVariableSymbol x = Local(GLSL_TYPE_FLOAT);
					   const uint32_t id = 900;
					   // For a scalar local the result is a placeholder, not memory. Loads go
					   // through LoadLocalPlaceholder and writes through MaterialiseLocal, which
					   // decide together whether an alloca is needed.
					   llvm::Value *storage = DeclareVariableStorage(translator, id, &x, 0, false);
					   ASSERT_NE(storage, nullptr);
					   EXPECT_EQ(translator.nodeValues.at(id), storage);
					   /* Read before any write: undef. */
					   EXPECT_TRUE(llvm::isa<llvm::UndefValue>(LoadLocalPlaceholder(translator, storage)));
					   /* x = 1.0; x = x + g; y = x: forwarded, no memory. */
					   auto *g = new llvm::GlobalVariable(translator.module, builder.getFloatTy(), true,
		                                                  llvm::GlobalValue::ExternalLinkage, nullptr, "g");
					   // Adding a loaded value keeps the sum from folding to a constant, so it is
					   // an instruction with a position that a store can later follow.
					   llvm::Value *input = builder.CreateLoad(builder.getFloatTy(), g);
					   // A null result means the value was recorded against the placeholder and
					   // the caller has nothing to store.
					   EXPECT_EQ(MaterialiseLocal(translator, id, llvm::ConstantFP::get(builder.getFloatTy(), 1.0)),
		                         nullptr);
					   llvm::Value *sum = builder.CreateFAdd(LoadLocalPlaceholder(translator, storage), input);
					   EXPECT_EQ(MaterialiseLocal(translator, id, sum), nullptr);
					   // The read gives back the very value last written, compared by pointer.
					   EXPECT_EQ(LoadLocalPlaceholder(translator, storage), sum);
					   EXPECT_EQ(Count(main, llvm::Instruction::Alloca) + Count(main, llvm::Instruction::Store), 0u);
					   EXPECT_EQ(Count(main, llvm::Instruction::Load), 1u); /* g's */

					   /* Read from another block: an entry alloca, stored right after the value. */
					   llvm::BasicBlock *next = builder.CreateBlock(&main);
					   // The branch closes the entry block before the read, so the value now has
					   // to cross from one block to another.
					   builder.CreateBr(next);
					   builder.SetInsertPoint(next);
					   llvm::Value *loaded = LoadLocalPlaceholder(translator, storage);
					   ASSERT_TRUE(llvm::isa<llvm::LoadInst>(loaded));
					   llvm::AllocaInst *alloca = FindMaterialisedLocal(translator, id);
					   ASSERT_NE(alloca, nullptr);
					   EXPECT_EQ(alloca->getParent(), &main.getEntryBlock());
					   // The store sits in the block that defines the value, ahead of the branch,
					   // so it has run by the time the load in the next block executes.
					   auto *store = llvm::dyn_cast<llvm::StoreInst>(llvm::cast<llvm::Instruction>(sum)->getNextNode());
					   ASSERT_NE(store, nullptr);
					   EXPECT_EQ(store->getValueOperand(), sum);
					   EXPECT_EQ(store->getPointerOperand(), alloca);
					   // The placeholder outlives the promotion: it still decodes to its symbol,
					   // but now names the alloca and holds no pending value.
					   const LocalPlaceholderState state = DecodeLocalPlaceholder(translator, storage);
					   EXPECT_FALSE(state.pending);
					   EXPECT_EQ(state.symbolId, id);
					   EXPECT_EQ(state.alloca, alloca);
					   /* A write now goes to memory through the caller. */
					   EXPECT_EQ(MaterialiseLocal(translator, id, sum), alloca);
				   });
}

TEST(VariableStorage, AggregatesBuiltinsAndGlobalsGetMemoryAtOnce)
{
	WithTranslator(
		"",
		[](AST_Translator &translator)
		{
			EnterMain(translator);
			int32_t sizes[] = {2};
			GLSLVariableSymbol array = Local(GLSL_TYPE_VEC4);
			array.sType.ui32ArrayDimensionCount = 1;
			array.sType.pi32ArraySizes = sizes;
			GLSLVariableSymbol builtin = Local(GLSL_TYPE_VEC4, 1);
			GLSLVariableSymbol global = Local(GLSL_TYPE_FLOAT);
			// An array does not take the placeholder route, even though it is declared in a
			// function and has not been used yet.
			EXPECT_TRUE(llvm::isa<llvm::AllocaInst>(DeclareVariableStorage(translator, 901, &array, 0, false)));
			EXPECT_TRUE(llvm::isa<llvm::AllocaInst>(DeclareVariableStorage(translator, 902, &builtin, 1, false)));
			// The last argument asks for a module-level variable instead of an alloca, even while
			// a function is current.
			auto *made =
				llvm::dyn_cast<llvm::GlobalVariable>(DeclareVariableStorage(translator, 903, &global, 0, true));
			ASSERT_NE(made, nullptr);
			// The name ends in the symbol id as eight hexadecimal digits: 903 is 0x387, and 904
			// below gives 388.
			EXPECT_EQ(made->getName(), "_I9v00000387");
			EXPECT_TRUE(made->hasInternalLinkage());
			/* At global scope a variable lives in the entry function and is shared. */
			translator.builder.currentFunction = nullptr;
			GLSLVariableSymbol plain = Local(GLSL_TYPE_FLOAT);
			llvm::Value *shared = DeclareVariableStorage(translator, 904, &plain, 0, false);
			EXPECT_TRUE(llvm::isa<llvm::AllocaInst>(shared));
			// Being in symbolValues is what marks the storage as shared between functions; it can
			// also be found by its generated name.
			EXPECT_EQ(translator.symbolValues.at(904), shared);
			EXPECT_EQ(FindVariableByName(translator, "_I9v00000388"), shared);
		});
}

/* Desktop GLSL and GLSL ES 1.00 keep the built-ins at the shader's global
 * level, so a built-in first met inside a function is every function's;
 * later ES versions give the shader a global level of its own. */
TEST(VariableStorage, BuiltinsInFunctionsAreSharedWhereTheyShareTheGlobalLevel)
{
	// The shared column serves twice: as the expected versionGate and as whether the built-in is
	// entered in symbolValues.
	const struct
	{
		const char *source;
		uint32_t language;
		bool shared;
	} cases[] = {
		{"#version 430\n", GLSL_LANGUAGE_DESKTOP, true},
		{"#version 100\n", GLSL_LANGUAGE_ES, true},
		{"#version 310 es\n", GLSL_LANGUAGE_ES, false},
	};
	for (const auto &c : cases)
	{
		const auto check = [&](AST_Translator &translator)
		{
			EXPECT_EQ(translator.versionGate, c.shared) << c.source;
			// The declaration has to happen inside a function, because at global scope the storage
			// would be shared whatever the version.
			EnterMain(translator);
			GLSLVariableSymbol builtin = Local(GLSL_TYPE_VEC4, 1);
			ASSERT_NE(DeclareVariableStorage(translator, 902, &builtin, 1, false), nullptr);
			// Storage is made in all three cases; only its entry in the shared map differs.
			EXPECT_EQ(translator.symbolValues.count(902) != 0, c.shared) << c.source;
		};
		WithTranslator("", check, GLSL_SHADER_VERTEX, c.source, c.language);
	}
}

TEST(VariableStorage, WrittenParametersTurnTheirUsesIntoLoads)
{
	WithTranslator("",
	               [](AST_Translator &translator)
	               {
					   PrecisionIRBuilder &builder = translator.builder;
					   // The test moves the builder into a function of its own; the guard puts the
					   // insertion point back on exit.
					   llvm::IRBuilderBase::InsertPointGuard guard(builder);
					   llvm::Type *f32 = builder.getFloatTy();
					   auto *function =
						   llvm::Function::Create(llvm::FunctionType::get(f32, {f32}, false),
		                                          llvm::GlobalValue::InternalLinkage, "f", translator.module);
					   llvm::Argument *p = function->getArg(0);
					   p->setName("p");
					   llvm::BasicBlock *entry = builder.CreateBlock(function);
					   llvm::BasicBlock *join = builder.CreateBlock(function);
					   builder.SetInsertPoint(entry);
					   // Uses the parameter twice in one instruction; with the phi below that
					   // makes three uses to rewrite.
					   llvm::Value *twice = builder.CreateFAdd(p, p);
					   builder.CreateBr(join);
					   builder.SetInsertPoint(join);
					   // A phi reads its operand on the edge from the incoming block, and nothing
					   // may precede the phis of a block. The load for it therefore has to be
					   // placed in entry, not in join.
					   llvm::PHINode *phi = builder.CreatePHI(f32, 1);
					   phi->addIncoming(p, entry);
					   builder.CreateRet(builder.CreateFAdd(phi, twice));
					   builder.currentFunction = function;
					   // Takes the parameter's index and the symbol id its local goes by. Asking
					   // again returns the same alloca, so a parameter written several times is
					   // demoted once.
					   llvm::AllocaInst *alloca = DemoteParameterToLocal(translator, 0, 905);
					   ASSERT_NE(alloca, nullptr);
					   EXPECT_EQ(DemoteParameterToLocal(translator, 0, 905), alloca);
					   /* Only the initialising store still uses the parameter. */
					   ASSERT_TRUE(p->hasOneUse());
					   EXPECT_TRUE(llvm::isa<llvm::StoreInst>(*p->user_begin()));
					   EXPECT_TRUE(llvm::isa<llvm::LoadInst>(phi->getIncomingValue(0)));
					   EXPECT_EQ(llvm::cast<llvm::Instruction>(phi->getIncomingValue(0))->getParent(), entry);
					   EXPECT_TRUE(llvm::isa<llvm::LoadInst>(llvm::cast<llvm::Instruction>(twice)->getOperand(0)));
					   // The insertion guard does not cover currentFunction, so it is cleared by
					   // hand.
					   builder.currentFunction = nullptr;
				   });
}

TEST(VariableStorage, ValueInfoOfPreciseAndRangedVariables)
{
	WithTranslator(
		"",
		[](AST_Translator &translator)
		{
			GLSLVariableSymbol plain = Local(GLSL_TYPE_FLOAT);
			// Medium precision is what gives the low-precision result below; the high-precision
			// variable at the end of the test does not get it.
			plain.sType.ePrecision = GLSL_PRECISION_MEDIUM;
			ValueInfo info = ComputeVariableValueInfo(translator, 910, plain);
			EXPECT_TRUE(info.fastMath.allowReassoc());
			EXPECT_TRUE(info.fastMath.allowContract());
			EXPECT_TRUE(info.lowPrecision);
			// Marking the symbol precise takes effect on the next query. Reassociation and
			// contraction can both change a rounded result, so neither may stay allowed.
			translator.builder.preciseSymbols.insert(910);
			info = ComputeVariableValueInfo(translator, 910, plain);
			EXPECT_FALSE(info.fastMath.allowReassoc());
			EXPECT_FALSE(info.fastMath.allowContract());
			GLSLVariableSymbol vertexId = Local(GLSL_TYPE_INT, 104);
			info = ComputeVariableValueInfo(translator, 911, vertexId);
			ASSERT_NE(info.range, nullptr);
			EXPECT_EQ(llvm::mdconst::extract<llvm::ConstantInt>(info.range->getOperand(0))->getSExtValue(), 0);
			// LLVM range metadata includes its lower bound and excludes its upper one, so this
			// range admits 0 to 2147483646.
			EXPECT_EQ(llvm::mdconst::extract<llvm::ConstantInt>(info.range->getOperand(1))->getSExtValue(), 2147483647);
			EXPECT_FALSE(info.lowPrecision);
		});
}
