/*
 * Global variable declaration over real GLSL: address spaces, names,
 * constness, block members and block arrays, constants, atomic counters,
 * sampler containers and built-in initialisation, checked on the IR.
 */
#include "glsl/irgen/global_declarations.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "api/startup_tables.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/tests/translator_fixture.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/variable_symbols.h"

namespace
{

// Tries the exact name first and falls back to the base-name lookup, which writes the same id
// variable. A name that neither lookup finds is reported as a test failure, yet the helper still
// returns, so callers carry on with whatever id holds, which starts at 0.
uint32_t IdOf(AST_Translator &translator, const char *name)
{
	uint32_t id = 0;
	if (FindSymbolByName(translator.symbolTable, name, &id, false) == nullptr)
	{
		// EXPECT is needed here because gtest's ASSERT macros return without a value and so do not
		// compile in a function that returns one.
		EXPECT_NE(FindSymbolByBaseName(translator.symbolTable, name, &id, 0, false), nullptr) << name;
	}
	return id;
}

// The cast is unchecked, so the name has to belong to a variable. The pointer leads to the symbol
// table's own data: a write through it changes what later declarations see, which the constants
// test relies on.
GLSLVariableSymbol *SymbolOf(AST_Translator &translator, const char *name)
{
	return static_cast<GLSLVariableSymbol *>(GetSymbolDataById(translator.symbolTable, IdOf(translator, name)));
}

// Puts the translator in the state it has inside the entry function's body. Both settings go
// together: the current function gives new instructions a home, and the flag says that main is
// being translated. The entry function must already be in the module, since getFunction returns
// null for an unknown name.
void EnterMain(AST_Translator &translator)
{
	translator.builder.currentFunction = translator.module.getFunction(GLSL_ENTRY_FUNCTION_NAME);
	translator.translatingMain = true;
}

} // namespace

TEST(GlobalDeclarations, StorageGivesAddressSpaceConstnessAndName)
{
	const struct
	{
		const char *declaration;
		const char *variable;
		unsigned space;
		bool constant;
		// Rows that leave the stage out compile as vertex shaders. The shared row has to name
		// compute, because GLSL allows shared variables in compute shaders only.
		uint32_t stage = GLSL_SHADER_VERTEX;
	} cases[] = {
		{"uniform vec4 u;", "u", GLSL_AS_UNIFORM, true},
		{"buffer B { float x; } b;", "b", GLSL_AS_BUFFER, false},
		{"coherent buffer C { float x; } c;", "c", GLSL_AS_VOLATILE_BUFFER, false},
		{"volatile buffer V { float x; } v;", "v", GLSL_AS_VOLATILE_BUFFER, false},
		{"in vec4 a;", "a", GLSL_AS_VERTEX_IN, true},
		{"out vec4 o;", "o", GLSL_AS_VERTEX_OUT, false},
		{"layout(binding = 0, offset = 4) uniform atomic_uint n;", "n", GLSL_AS_ATOMIC_COUNTER, true,
	     GLSL_SHADER_COMPUTE},
		{"shared float s;", "s", GLSL_AS_SHARED, false, GLSL_SHADER_COMPUTE},
	};
	for (const auto &c : cases)
	{
		// Every row gets a translator of its own, so ids, globals and records from one declaration
		// cannot satisfy the checks of the next.
		WithTranslator(
			c.declaration,
			[&](AST_Translator &translator)
			{
				// The rows are declared from inside main with declare-only off. With it on, the
				// plain input a would give null, as the next test shows.
				EnterMain(translator);
				const uint32_t id = IdOf(translator, c.variable);
				// The cast turns both a null result and a value that is not a global into null, so
				// the single ASSERT below covers both.
				auto *global =
					llvm::dyn_cast_or_null<llvm::GlobalVariable>(DeclareGlobalVariable(translator, id, false));
				ASSERT_NE(global, nullptr) << c.declaration;
				EXPECT_EQ(global->getAddressSpace(), c.space) << c.declaration;
				// Inputs and uniforms are constant because the shader cannot write them. The
				// atomic counter row is constant too, although the shader can change the count
				// itself.
				EXPECT_EQ(global->isConstant(), c.constant) << c.declaration;
				EXPECT_EQ(global->getName(), MakeInternalVariableName(id)) << c.declaration;
				EXPECT_TRUE(global->hasExternalLinkage()) << c.declaration;
				// Declaring a whole variable twice must give back the first global. Block members
				// behave differently: they get a new pointer per call.
				EXPECT_EQ(DeclareGlobalVariable(translator, id, false), global) << c.declaration;
				// The record is looked up by the resource name, not by the internal name that the
				// global carries. Code that has one of the two names must convert it before it
				// searches the other place.
				EXPECT_NE(FindResourceRecord(*translator.resourceTable, MakeResourceName(id, false, false)), nullptr)
					<< c.declaration;
				EXPECT_FALSE(translator.failed) << c.declaration;
			},
			c.stage);
	}
	// Direct calls reach cases that the rows do not: geometry inputs share the vertex input space,
	// read-only leaves a buffer in the ordinary space where coherent and volatile move it, and the
	// unknown storage 99 falls through to the other space.
	EXPECT_EQ(StorageAddressSpace(GLSL_STORAGE_SHARED, 0), GLSL_AS_SHARED);
	EXPECT_EQ(StorageAddressSpace(GLSL_STORAGE_GEOMETRY_IN, 0), GLSL_AS_VERTEX_IN);
	EXPECT_EQ(StorageAddressSpace(GLSL_STORAGE_BUFFER, GLSL_MEMORY_READONLY), GLSL_AS_BUFFER);
	EXPECT_EQ(StorageAddressSpace(99, 0), GLSL_AS_OTHER);
}

// Declares the same attribute twice, first in declare-only mode and then from main. The second
// call must succeed, so the skip may not leave anything behind that marks the attribute as already
// handled.
TEST(GlobalDeclarations, DeclareOnlySkipsUserAttributes)
{
	WithTranslator("in vec4 a;",
	               [](AST_Translator &translator)
	               {
					   const uint32_t id = IdOf(translator, "a");
					   EXPECT_EQ(DeclareGlobalVariable(translator, id, true), nullptr);
					   EnterMain(translator);
					   EXPECT_NE(DeclareGlobalVariable(translator, id, false), nullptr);
				   });
}

TEST(GlobalDeclarations, NamedBlockMembersAreFreshPointersIntoOneGlobal)
{
	WithTranslator("layout(std140) uniform Block { float a; vec4 b; };",
	               [](AST_Translator &translator)
	               {
					   const uint32_t idB = IdOf(translator, "b");
					   // The block has no instance name, so its members are found under their own
					   // names and the block's id is reached through the enclosing block id that a
					   // member carries.
					   const uint32_t blockId = SymbolOf(translator, "b")->sType.ui32EnclosingBlockId;
					   // The second argument is true because the id is a block's. Names for
					   // ordinary variables in these tests pass false, which keeps the two kinds
					   // of name apart.
					   const std::string blockName = MakeInternalName(MakeResourceName(blockId, true, false));
					   /* Up front, at global scope: the block's global. */
					   auto *global = llvm::dyn_cast_or_null<llvm::GlobalVariable>(
						   DeclareGlobalVariable(translator, IdOf(translator, "a"), true));
					   // Asking for member a up front yields the global of the whole block. A
					   // member pointer is an instruction and needs a function to live in, so
					   // those appear after EnterMain.
					   ASSERT_NE(global, nullptr);
					   EXPECT_EQ(global->getName(), blockName);
					   EXPECT_EQ(global->getAddressSpace(), GLSL_AS_UNIFORM);
					   EXPECT_TRUE(global->isConstant());
					   // One entry stands for the whole block. The count is checked again after b
					   // has been used twice, to show that member accesses add no further
					   // declarations.
					   ASSERT_EQ(translator.declaredSymbols.size(), 1u);
					   EXPECT_EQ(translator.declaredSymbols[0].overrideWord, 3u);
					   EXPECT_NE(translator.options->featureFlags & GLSL_FEATURE_UNIFORMS, 0u);

					   EnterMain(translator);
					   // Two requests for b must give two instructions. An instruction has to
					   // dominate its uses, so a pointer made in one basic block cannot simply be
					   // handed out in another, whereas the global beneath it is usable
					   // everywhere.
					   auto *first = llvm::dyn_cast_or_null<llvm::GetElementPtrInst>(
						   DeclareGlobalVariable(translator, idB, false));
					   auto *second = llvm::dyn_cast_or_null<llvm::GetElementPtrInst>(
						   DeclareGlobalVariable(translator, idB, false));
					   ASSERT_NE(first, nullptr);
					   ASSERT_NE(second, nullptr);
					   EXPECT_NE(first, second);
					   EXPECT_EQ(first->getPointerOperand(), global);
					   EXPECT_EQ(second->getPointerOperand(), global);
					   /* <{ float, pd, pd, pd, <4 x float> }>: b is LLVM member 4. */
					   EXPECT_EQ(llvm::cast<llvm::ConstantInt>(first->getOperand(2))->getZExtValue(), 4u);
					   EXPECT_EQ(translator.declaredSymbols.size(), 1u);
					   const std::string key = MakeResourceName(blockId, true, false);
					   // The suffix is the LLVM member index, not the position in the GLSL block.
					   // std140 aligns a vec4 to 16 bytes, so after the float in bytes 0 to 3 the
					   // gap up to byte 15 takes three padding members. With a at 0 and padding at
					   // 1 to 3, b lands at 4.
					   GLSLResourceRecord *member = FindResourceRecord(*translator.resourceTable, key + ".4");
					   ASSERT_NE(member, nullptr);
					   EXPECT_NE(member->flags & GLSL_RESOURCE_FLAG_USED, 0u);
					   EXPECT_FALSE(translator.failed);
				   });
}

/* The block's hidden symbol cannot be inserted: the declaration fails
 * loudly instead of handing out a block global without records. */
TEST(GlobalDeclarations, FailedHiddenSymbolFailsTheTranslation)
{
	WithTranslator("uniform Block { float a; };",
	               [](AST_Translator &translator)
	               {
					   const uint32_t id = IdOf(translator, "a");
					   GLSLVariableSymbol *member = SymbolOf(translator, "a");
					   // This is the name the block's hidden symbol will need. It has to be built
					   // exactly as the declaration builds it, or the collision set up below would
					   // not happen.
					   const std::string name =
						   MakeInternalName(MakeResourceName(member->sType.ui32EnclosingBlockId, true, false));
					   uint32_t taken = 0;
					   // Occupies the name beforehand, so the later insertion of the hidden symbol
					   // is refused. The member's own data is reused as the content because what
					   // matters is that the name is taken.
					   ASSERT_TRUE(
						   AddVariableSymbol(nullptr, translator.symbolTable, name.c_str(), member, false, &taken));
					   // The failure has to be complete: a null result, the failed flag set, no
					   // global under that name in the module and no declared symbol. A leftover
					   // in any of these places would let later steps work with a half-declared
					   // block.
					   EXPECT_EQ(DeclareGlobalVariable(translator, id, true), nullptr);
					   EXPECT_TRUE(translator.failed);
					   EXPECT_EQ(translator.module.getGlobalVariable(name), nullptr);
					   EXPECT_TRUE(translator.declaredSymbols.empty());
				   });
}

TEST(GlobalDeclarations, BlockArraysBecomeOneGlobalPerElement)
{
	WithTranslator("uniform Block { vec4 v; } blocks[3];",
	               [](AST_Translator &translator)
	               {
					   const uint32_t id = IdOf(translator, "blocks");
					   // The value returned for the array is the global of element 0, which
					   // carries the plain variable name. The other elements are reached by name.
					   llvm::Value *value = DeclareGlobalVariable(translator, id, true);
					   const std::string name = MakeInternalVariableName(id);
					   llvm::GlobalVariable *first = translator.module.getGlobalVariable(name);
					   ASSERT_NE(first, nullptr);
					   EXPECT_EQ(value, first);
					   // Later elements add their index as four digits, so blocks[1] ends in .0001
					   // and blocks[2] in .0002. With three elements the last index is 2, which is
					   // why .0003 must be absent.
					   for (const char *suffix : {".0001", ".0002"})
					   {
						   llvm::GlobalVariable *element = translator.module.getGlobalVariable(name + suffix);
						   ASSERT_NE(element, nullptr) << suffix;
						   EXPECT_EQ(element->getValueType(), first->getValueType());
						   EXPECT_TRUE(element->isConstant());
						   EXPECT_EQ(element->getAddressSpace(), GLSL_AS_UNIFORM);
					   }
					   EXPECT_EQ(translator.module.getGlobalVariable(name + ".0003"), nullptr);
					   // The value type is the block's struct, not an array of it. The array
					   // length survives in the number of globals and in the one record kept under
					   // the unsuffixed name, which says 3.
					   EXPECT_TRUE(first->getValueType()->isStructTy());
					   GLSLResourceRecord *record =
						   FindResourceRecord(*translator.resourceTable, MakeResourceName(id, false, false));
					   ASSERT_NE(record, nullptr);
					   EXPECT_EQ(record->arrayLength, 3u);
				   });
}

/* A single block with an instance name is owned by its block type, as an
 * array of them is: the owner names the buffer group the writer binds. */
TEST(GlobalDeclarations, ASingleInstancedBlockIsOwnedByItsType)
{
	WithTranslator("layout(std430) buffer Block { float x[]; } single;",
	               [](AST_Translator &translator)
	               {
					   const uint32_t id = IdOf(translator, "single");
					   ASSERT_NE(DeclareGlobalVariable(translator, id, true), nullptr);
					   const uint32_t typeId = SymbolOf(translator, "single")->sType.ui32NamedTypeId;
					   // Zero is ruled out first, so that an owner that was never set cannot pass
					   // the comparisons below by matching an unset type id.
					   ASSERT_NE(typeId, 0u);
					   // The owner is written in two forms that must agree: as decimal text in
					   // operand 1 of the metadata node, so that type id 12 would read "12", and
					   // as a number in the resource record.
					   llvm::NamedMDNode *named =
						   translator.module.getNamedMetadata(MakeResourceName(id, false, false));
					   ASSERT_NE(named, nullptr);
					   ASSERT_EQ(named->getNumOperands(), 1u);
					   auto *owner = llvm::dyn_cast<llvm::MDString>(named->getOperand(0)->getOperand(1));
					   ASSERT_NE(owner, nullptr);
					   EXPECT_EQ(owner->getString().str(), std::to_string(typeId));
					   GLSLResourceRecord *record =
						   FindResourceRecord(*translator.resourceTable, MakeResourceName(id, false, false));
					   ASSERT_NE(record, nullptr);
					   EXPECT_EQ(record->ownerId, typeId);
				   });
}

TEST(GlobalDeclarations, ConstantsBecomeLLVMConstantsOrPrivateGlobals)
{
	WithTranslator("const vec2 k = vec2(1.0, 2.0);\nconst bool t = true;",
	               [](AST_Translator &translator)
	               {
					   // A constant with known values becomes an LLVM constant and not a global.
					   // Element 1 of vec2(1.0, 2.0) is 2.0, which also shows that the component
					   // order is kept.
					   auto *k = llvm::dyn_cast_or_null<llvm::ConstantDataVector>(
						   DeclareGlobalVariable(translator, IdOf(translator, "k"), false));
					   ASSERT_NE(k, nullptr);
					   EXPECT_EQ(k->getElementAsFloat(1), 2.0f);
					   auto *t = llvm::dyn_cast_or_null<llvm::ConstantInt>(
						   DeclareGlobalVariable(translator, IdOf(translator, "t"), false));
					   ASSERT_NE(t, nullptr);
					   // The all-ones check accepts true as an i1 of 1 or as a wider integer of
					   // -1, but rejects a wider integer that holds 1.
					   EXPECT_TRUE(t->isAllOnesValue());

					   /* Without values, at global scope: a private global. */
					   const uint32_t id = IdOf(translator, "k");
					   // Both places that could supply the value are emptied, the translator's
					   // value for this id and the symbol's own pointer, so the declaration has to
					   // take the path for a constant without values.
					   translator.nodeValues.erase(id);
					   GLSLVariableSymbol *symbol = SymbolOf(translator, "k");
					   void *values = symbol->pvConstantValue;
					   symbol->pvConstantValue = nullptr;
					   auto *global =
						   llvm::dyn_cast_or_null<llvm::GlobalVariable>(DeclareGlobalVariable(translator, id, false));
					   // The pointer goes back before the ASSERT below, which would leave the
					   // lambda early and keep the symbol table without it.
					   symbol->pvConstantValue = values;
					   ASSERT_NE(global, nullptr);
					   EXPECT_TRUE(global->hasPrivateLinkage());
					   // LLVM does not allow stores to a constant global, so one whose value is
					   // still to come must stay writable although GLSL declares it const.
					   EXPECT_FALSE(global->isConstant());
					   EXPECT_EQ(global->getAddressSpace(), GLSL_AS_PRIVATE);
					   // A count of 1 also proves that declaring k and t with their values added
					   // no globals.
					   EXPECT_EQ(translator.module.getGlobalList().size(), 1u);
				   });
}

/* The second counter at one binding and offset takes the slot; the first
 * one's record becomes the shared one, in the binding's register pair. */
TEST(GlobalDeclarations, CountersSharingASlotMarkTheEarlierRecord)
{
	WithTranslator(
		"layout(binding = 0, offset = 0) uniform atomic_uint low;\n"
		"layout(binding = 2, offset = 4) uniform atomic_uint first;\n"
		"layout(binding = 2, offset = 4) uniform atomic_uint second;\n"
		"uint use() { return atomicCounter(low) + atomicCounter(first) + atomicCounter(second); }",
		[](AST_Translator &translator)
		{
			EnterMain(translator);
			// This counter sits at another binding and acts as a control: its slot must still hold
			// it after the other two have competed for theirs.
			llvm::Value *low = DeclareGlobalVariable(translator, IdOf(translator, "low"), false);
			const uint32_t firstId = IdOf(translator, "first");
			llvm::Value *first = DeclareGlobalVariable(translator, firstId, false);
			// The record is fetched before the second counter is declared and read again
			// afterwards, so the checks compare one record before and after the sharing.
			GLSLResourceRecord *record =
				FindResourceRecord(*translator.resourceTable, MakeResourceName(firstId, false, false));
			ASSERT_NE(record, nullptr);
			EXPECT_EQ(record->flags & GLSL_RESOURCE_FLAG_USED, 0u);
			// Slots are found by binding first and offset second. A missing entry makes at throw,
			// so an unfilled slot fails the test instead of being created empty.
			EXPECT_EQ(translator.atomicCounters.at(2).at(4), first);
			llvm::Value *second = DeclareGlobalVariable(translator, IdOf(translator, "second"), false);
			ASSERT_NE(second, nullptr);
			EXPECT_NE(second, first);
			EXPECT_EQ(translator.atomicCounters.at(2).at(4), second);
			EXPECT_EQ(translator.atomicCounters.at(0).at(0), low);
			// This flag was clear after first was declared, so it is the declaration of second
			// that sets it. The earlier record changes even though its own variable is not touched
			// again.
			EXPECT_NE(record->flags & GLSL_RESOURCE_FLAG_USED, 0u);
			EXPECT_EQ(record->registerClass, 31u);
			EXPECT_EQ(record->runningMemberIndex, 0u);
			EXPECT_EQ(record->firstRegister, 2u);
		},
		GLSL_SHADER_COMPUTE);
}

TEST(GlobalDeclarations, StructsWithSamplersGetAHiddenContainer)
{
	WithTranslator("struct S { sampler2D t; float f; };\nuniform S s;\n"
	               "struct O { sampler2D t; };\nuniform O only;",
	               [](AST_Translator &translator)
	               {
					   EnterMain(translator);
					   const uint32_t id = IdOf(translator, "s");
					   ASSERT_NE(DeclareGlobalVariable(translator, id, false), nullptr);
					   const uint32_t onlyId = IdOf(translator, "only");
					   auto *only = llvm::dyn_cast_or_null<llvm::GlobalVariable>(
						   DeclareGlobalVariable(translator, onlyId, false));
					   ASSERT_NE(only, nullptr);
					   // O has a sampler and nothing else, and its global then has value type i32
					   // where a struct might be expected. Code that assumes a struct type for
					   // every struct variable would fail on it.
					   EXPECT_TRUE(only->getValueType()->isIntegerTy(32));
					   ASSERT_EQ(translator.samplerContainers.count(id), 1u);
					   // Containers are stored under the id of the visible variable and numbered
					   // in order of declaration, so s gets 0 and only gets 1.
					   EXPECT_EQ(translator.samplerContainers.at(id).first, 0u);
					   EXPECT_EQ(translator.samplerContainers.at(onlyId).first, 1u);
					   // Passing true as the third argument gives the container's name for the
					   // same id, so the visible variable and its container can have separate
					   // symbols and records.
					   const std::string hidden = MakeInternalName(MakeResourceName(id, false, true));
					   uint32_t hiddenId = 0;
					   EXPECT_NE(FindSymbolByName(translator.symbolTable, hidden.c_str(), &hiddenId, false), nullptr);
					   // The two struct uniforms leave two entries, and the first belongs to the
					   // hidden symbol of s, not to s itself.
					   ASSERT_EQ(translator.declaredSymbols.size(), 2u);
					   EXPECT_EQ(translator.declaredSymbols[0].symbolId, hiddenId);
					   GLSLResourceRecord *record =
						   FindResourceRecord(*translator.resourceTable, MakeResourceName(id, false, true));
					   ASSERT_NE(record, nullptr);
					   EXPECT_NE(record->flags & GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER, 0u);
				   });
}

TEST(GlobalDeclarations, BuiltinsWithAnIntrinsicAreReadInThePrologue)
{
	// The number must be the one the symbol of gl_VertexID carries. It is the key into the
	// intrinsic map and into the built-in values, and it returns as text in the precedence
	// metadata.
	constexpr uint32_t kVertexIdBuiltin = 104;
	constexpr uint32_t kVertexIdIntrinsic = 29;
	// The map outlives this test, so its content is copied here and written back at the end. An
	// ASSERT inside the lambda returns from the lambda alone, so the restore is still reached.
	const GLSLBuiltinIntrinsicMap saved = *StageBuiltinIntrinsicMap(GLSL_SHADER_VERTEX);
	(*StageBuiltinIntrinsicMap(GLSL_SHADER_VERTEX))[kVertexIdBuiltin] = {.kind = kVertexIdIntrinsic, .flags = 0};
	WithTranslator("int vertex() { return gl_VertexID; }",
	               [&](AST_Translator &translator)
	               {
					   EnterMain(translator);
					   llvm::Value *value = DeclareGlobalVariable(translator, IdOf(translator, "gl_VertexID"), false);
					   ASSERT_NE(value, nullptr);
					   EXPECT_EQ(translator.builtinValues.at(kVertexIdBuiltin).first, value);
					   llvm::StoreInst *store = nullptr;
					   for (llvm::User *user : value->users())
					   {
						   // Keeps the first store found among the users, which may also include
						   // other instructions. The ASSERT after the loop handles the case of no
						   // store at all.
						   store = store != nullptr ? store : llvm::dyn_cast<llvm::StoreInst>(user);
					   }
					   ASSERT_NE(store, nullptr);
					   // The stored value must be the call itself, with no conversion in between.
					   auto *call = llvm::dyn_cast<llvm::CallInst>(store->getValueOperand());
					   ASSERT_NE(call, nullptr);
					   EXPECT_EQ(call->getCalledFunction()->getName(), "ZUL::GetVertexID");
					   for (llvm::Instruction *instruction :
		                    {static_cast<llvm::Instruction *>(call), static_cast<llvm::Instruction *>(store)})
					   {
						   // The call and its store must both carry the marks. The precedence is
						   // the built-in's number written as decimal text, here 104.
						   EXPECT_NE(instruction->getMetadata("prologue"), nullptr);
						   const llvm::MDNode *precedence = instruction->getMetadata("precedence");
						   ASSERT_NE(precedence, nullptr);
						   EXPECT_EQ(llvm::cast<llvm::MDString>(precedence->getOperand(0))->getString(), "104");
					   }
				   });
	*StageBuiltinIntrinsicMap(GLSL_SHADER_VERTEX) = saved;
}

TEST(GlobalDeclarations, FixedResourceNamesHaveNineCharacters)
{
	// A name of exactly nine characters stays as it is, an eight-character one gets an x in front,
	// and a longer one is cut after its ninth character. The internal form then adds _I9, where
	// the 9 matches that fixed length.
	EXPECT_EQ(MakeFixedResourceName("TessInBse"), "TessInBse");
	EXPECT_EQ(MakeFixedResourceName("TessBase"), "xTessBase");
	EXPECT_EQ(MakeFixedResourceName("ALongerTextName"), "ALongerTe");
	EXPECT_EQ(MakeInternalName(MakeFixedResourceName("TessBase")), "_I9xTessBase");
}
