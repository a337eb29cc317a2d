/*
 * The pipeline driver's own sequence, run with stand-in steps in place of
 * the translation Parts: which translator it makes, which steps it runs in
 * which case, what the module handed to the shared pipeline looks like, and
 * how failures are counted.
 */
#include "glsl/irgen/glsl_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Verifier.h>

#include "glsl/stages/stage_translators.h"
#include "target/medium_precision.h"
#include "target/qlu_target_machine.h"
#include "target/tests/ir_test_support.h"
#include "tests/parse_fixture.h"

namespace
{

/* What the stand-in steps saw; one compile at a time. */
struct Recorder
{
	std::vector<std::string> steps;
	std::vector<uint32_t> declared;
	std::vector<llvm::FastMathFlags> declarationFlags;
	std::vector<bool> declarationMarks;
	// Kept as text because the module belongs to the run and later steps may still change it. The
	// text holds its state at the moment the shared pipeline was called.
	std::string pipelineModule;
	std::string translatorClass;
	// Copied when the prepare step runs, so flags added by later steps cannot hide one that was
	// missing at that point.
	uint32_t featureFlagsAtPrepare = 0;
	// From here on most fields are switches that a test sets before it compiles, where the earlier
	// ones are results. The defaults describe a compile that succeeds and has no saved
	// translation.
	bool failTranslation = false;
	bool hasSaved = false;
	bool restoreFails = false;
	bool contextPipelineSucceeds = true;
	bool markFirstDeclarationMedium = false;
	/* The context pipeline found the restored entry function in the
	 * translator's module, which is the run's. */
	bool translatorSawRestoredModule = false;
};
Recorder g_record;

// Records the translator's class here because this is the first step to receive a new translator.
// When a saved translation is restored this step is not run, and the class name stays empty.
void PrepareStub(AST_Translator &translator, GLSLCompilerContext *, GLSLParseContext *)
{
	g_record.steps.push_back("prepare");
	g_record.featureFlagsAtPrepare = translator.options->featureFlags;
	if (dynamic_cast<VertexTranslator *>(&translator))
		g_record.translatorClass = "Vertex";
	else if (dynamic_cast<FragmentTranslator *>(&translator))
		g_record.translatorClass = "Fragment";
	else if (dynamic_cast<ComputeTranslator *>(&translator))
		g_record.translatorClass = "Compute";
	else if (dynamic_cast<GeometryTessTranslator *>(&translator))
		g_record.translatorClass = "GeometryTess";
}

/* Builds one floating-point add per declaration, with the builder's state
 * as the driver left it, then leaves that state changed for the next. */
llvm::Value *DeclareStub(AST_Translator &translator, uint32_t symbolId, bool declareOnly)
{
	// The driver uses this step for its up-front pass, where variables may be declared but not
	// read, so the flag has to be true.
	EXPECT_TRUE(declareOnly);
	g_record.declared.push_back(symbolId);
	PrecisionIRBuilder &builder = translator.builder;
	llvm::Function *main = translator.module.getFunction(GLSL_ENTRY_FUNCTION_NAME);
	// The guard restores the insertion point and debug location but not the fast-math flags or
	// precision mode. The changes made further down therefore survive the return, and undoing them
	// is left to the driver.
	llvm::IRBuilderBase::InsertPointGuard guard(builder);
	builder.SetInsertPoint(&main->getEntryBlock());
	// The operand comes from memory because an add of two constants would be folded by the
	// builder. The cast to an instruction below would then fail, and there would be no flags to
	// read.
	llvm::Value *slot = builder.CreateAlloca(builder.getFloatTy());
	llvm::Value *value = builder.CreateLoad(builder.getFloatTy(), slot);
	auto *add = llvm::cast<llvm::Instruction>(builder.CreateFAdd(value, value));
	// Flags and mark are taken before the builder is altered. Entry 0 thus shows the state the
	// driver starts with, and entry 1 the state after its reset.
	g_record.declarationFlags.push_back(add->getFastMathFlags());
	g_record.declarationMarks.push_back(HasMediumPrecision(*add));
	llvm::FastMathFlags all;
	// Sets all fast-math flags, no-NaNs included, so a driver that forgot its reset would pass
	// no-NaNs on to the next declaration.
	all.setFast();
	builder.SetFastMathWord(all);
	if (g_record.markFirstDeclarationMedium)
	{
		builder.SetPrecisionMode(GLSL_PRECISION_CODE_MEDIUM);
	}
	// Null is a normal result for a declare-only call, so the driver may not take it as a failure.
	// The tests with globals still expect their compiles to succeed.
	return nullptr;
}

llvm::Value *TranslateStub(AST_Translator &translator, GLSLSyntaxNode *)
{
	g_record.steps.push_back("translate");
	if (g_record.failTranslation)
	{
		// Failure travels through the translator's flag alone. The return value is null in both
		// cases, so the driver cannot learn anything from it.
		translator.failed = true;
	}
	return nullptr;
}

void FinaliseStub(AST_Translator &translator)
{
	g_record.steps.push_back("finalise");
	llvm::Function *main = translator.module.getFunction(GLSL_ENTRY_FUNCTION_NAME);
	llvm::ReturnInst::Create(translator.context, &main->getEntryBlock());
}

void PipelineStub(GLSLCompileRun &run)
{
	g_record.steps.push_back("pipeline");
	// verifyModule returns true for a broken module, hence EXPECT_FALSE. Its messages go to the
	// error stream.
	EXPECT_FALSE(llvm::verifyModule(*run.module, &llvm::errs()));
	g_record.pipelineModule = PrintIR(*run.module);
}

bool HasSavedStub(GLSLCompilerPrivateState *, const GLSLIntermediate *)
{
	return g_record.hasSaved;
}

bool SaveStub(GLSLCompileRun &, AST_Translator &)
{
	g_record.steps.push_back("save");
	return true;
}

std::unique_ptr<llvm::Module> RestoreStub(GLSLCompileRun &run, AST_Translator &)
{
	g_record.steps.push_back("restore");
	if (g_record.restoreFails)
	{
		// Null says that the saved translation cannot be used. The driver is then expected to
		// translate from the start, not to fail.
		return nullptr;
	}
	// Built in the run's own context, because IR from different contexts cannot be combined.
	// Ownership passes to the caller with the returned pointer.
	auto restored = std::make_unique<llvm::Module>("restored", *run.context);
	llvm::Function *main =
		llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(*run.context), false),
	                           llvm::GlobalValue::ExternalLinkage, GLSL_ENTRY_FUNCTION_NAME, restored.get());
	llvm::ReturnInst::Create(*run.context, llvm::BasicBlock::Create(*run.context, "restored", main));
	return restored;
}

bool ContextPipelineStub(GLSLCompileRun &run, AST_Translator &translator)
{
	g_record.steps.push_back("context");
	EXPECT_EQ(run.module->getTargetTriple(), "qlu64");
	// The translator must refer to the very module the run owns. If a restored module merely
	// replaced the run's pointer, the translator would be left with a stale one.
	EXPECT_EQ(&translator.module, run.module.get());
	llvm::Function *main = translator.module.getFunction(GLSL_ENTRY_FUNCTION_NAME);
	// Null and empty are tested first because getEntryBlock needs a function that has at least one
	// block. A translated entry function fails the name comparison and gives false.
	g_record.translatorSawRestoredModule =
		main != nullptr && !main->empty() && main->getEntryBlock().getName() == "restored";
	return g_record.contextPipelineSucceeds;
}

const GLSLPipelineSteps kStubSteps = {
	.prepareFloatingPoint = PrepareStub,
	.declareGlobal = DeclareStub,
	.translateStatement = TranslateStub,
	.finaliseModule = FinaliseStub,
	.runShaderPipeline = PipelineStub,
	.hasSavedTranslation = HasSavedStub,
	.saveTranslation = SaveStub,
	.restoreTranslation = RestoreStub,
	.runCompileContextPipeline = ContextPipelineStub,
	.createTranslator = CreateStageTranslator,
};

class GLSLPipelineTest : public ::testing::Test
{
  protected:
	void SetUp() override
	{
		g_record = Recorder();
		// The driver is given a pointer, so the table must outlive the test. It is a constant at
		// namespace scope for that reason.
		SetGLSLPipelineSteps(&kStubSteps);
	}
	void TearDown() override { SetGLSLPipelineSteps(nullptr); }

	/* Runs one compile; the result's holder and record are released. */
	bool Compile(ParseFixture &fixture)
	{
		// Null is how the driver reports a failed compile, and then there is no result to release.
		GLSLTranslationResult *result = RunGLSLPipeline(&fixture.sState.sPrivate, fixture.psContext, fixture.psTable);
		if (!result)
		{
			return false;
		}
		EXPECT_EQ(result->shaderKind, fixture.psContext->eShaderStage);
		EXPECT_EQ(result->symbolTable, fixture.psTable);
		EXPECT_NE(result->holder, nullptr);
		// The holder goes first because its pointer is read from the result. It owns C++ objects
		// and needs its own destroy function, while the result itself is released with free.
		DestroyCompileHolder(result->holder);
		free(result);
		return true;
	}

	uint32_t InternalErrors(ParseFixture &fixture) { return fixture.List().ui32InternalErrorCount; }

	uint32_t Global(ParseFixture &fixture, const char *name, uint32_t storage, uint32_t builtin = 0)
	{
		const uint32_t id = fixture.Variable(name, GLSL_TYPE_FLOAT, storage, builtin);
		// Variables are listed in the order of the calls, and the driver hands them to the
		// declaration step in that same order. Creating a variable without this line would leave
		// it out of the up-front pass.
		AppendDeclaredVariable(fixture.psTable, id);
		return id;
	}
};

} // namespace

TEST_F(GLSLPipelineTest, HandsTheTranslatedGlslModuleToTheSharedPipeline)
{
	ParseFixture fixture(GLSL_SHADER_VERTEX);
	ASSERT_TRUE(Compile(fixture));
	EXPECT_EQ(InternalErrors(fixture), 0u);
	// The order for a compile from source with no syntax tree, which is why translate is absent.
	// Finalise comes before the shared pipeline because that one needs a complete module, and the
	// save comes after it.
	EXPECT_EQ(g_record.steps, (std::vector<std::string>{"prepare", "finalise", "pipeline", "save", "context"}));
	const std::string &ir = g_record.pipelineModule;
	EXPECT_NE(ir.find("; ModuleID = 'glsl'"), std::string::npos) << ir;
	EXPECT_NE(ir.find("target triple = \"qlu64\""), std::string::npos) << ir;
	EXPECT_NE(ir.find(std::string("target datalayout = \"") + QLU_DATA_LAYOUT_VK + "\""), std::string::npos) << ir;
	// The text must say define, not declare: the entry function has to have a body when the shared
	// pipeline receives it.
	EXPECT_NE(ir.find("define void @glsl_main()"), std::string::npos) << ir;
}

TEST_F(GLSLPipelineTest, EachStageGetsItsTranslatorAndSavesWhereAllowed)
{
	struct Case
	{
		uint32_t stage;
		const char *translator;
		bool fragmentBit;
		bool saves;
	};
	const Case cases[] = {
		{GLSL_SHADER_VERTEX, "Vertex", false, true},
		{GLSL_SHADER_FRAGMENT, "Fragment", true, true},
		{GLSL_SHADER_COMPUTE, "Compute", false, true},
		{GLSL_SHADER_GEOMETRY, "GeometryTess", false, true},
		{GLSL_SHADER_TESSELLATION_CONTROL, "GeometryTess", false, false},
		{GLSL_SHADER_TESSELLATION_EVALUATION, "GeometryTess", false, false},
	};
	for (const Case &c : cases)
	{
		// Starts the case with empty lists. Otherwise a class name or a save step from the stage
		// before could satisfy the checks of this one.
		g_record = Recorder();
		ParseFixture fixture(c.stage);
		/* The geometry and tessellation stage start is not built yet; the
		 * driver's choices up to it still show. */
		const bool built = c.stage <= GLSL_SHADER_COMPUTE;
		if (built)
		{
			EXPECT_TRUE(Compile(fixture)) << c.stage;
		}
		else
		{
			Compile(fixture);
		}
		EXPECT_EQ(g_record.translatorClass, c.translator) << c.stage;
		EXPECT_EQ((g_record.featureFlagsAtPrepare & GLSL_FEATURE_FRAGMENT_STAGE) != 0, c.fragmentBit) << c.stage;
		if (built)
		{
			// Looks for the save step anywhere in the list, since its exact position is covered by
			// the tests that compare whole sequences.
			const bool saved = std::find(g_record.steps.begin(), g_record.steps.end(), "save") != g_record.steps.end();
			EXPECT_EQ(saved, c.saves) << c.stage;
		}
	}
}

TEST_F(GLSLPipelineTest, SavedTranslationIsRestoredUnlessForcedOrTessEvaluation)
{
	struct Case
	{
		uint32_t stage;
		bool fromIntermediate;
		bool hasSaved;
		bool force;
		std::vector<std::string> steps;
		bool restoreFails = false;
	};
	// A restored translation replaces prepare, finalise and the shared pipeline, and it is not
	// saved again. The context pipeline still runs on the result.
	const std::vector<std::string> restored = {"restore", "context"};
	/* Compiles that start from an intermediate never save a new one. */
	const std::vector<std::string> translated = {"prepare", "finalise", "pipeline", "context"};
	// Restoring takes three things together: a start from an intermediate, a saved translation and
	// no forced translation. The rows drop these one at a time; the row that starts from source
	// ignores the saved copy, translates and saves.
	const Case cases[] = {
		{GLSL_SHADER_VERTEX, true, true, false, restored},
		{GLSL_SHADER_FRAGMENT, true, true, false, restored},
		{GLSL_SHADER_VERTEX, true, false, false, translated},
		{GLSL_SHADER_VERTEX, true, true, true, translated},
		{GLSL_SHADER_VERTEX, false, true, false, {"prepare", "finalise", "pipeline", "save", "context"}},
		/* A block that cannot be restored costs a translation, not the
		 * compile. */
		{GLSL_SHADER_VERTEX, true, true, false, {"restore", "prepare", "finalise", "pipeline", "context"}, true},
	};
	for (const Case &c : cases)
	{
		g_record = Recorder();
		g_record.hasSaved = c.hasSaved;
		g_record.restoreFails = c.restoreFails;
		ParseFixture fixture(c.stage);
		fixture.sState.sPrivate.sPipeline.ui8CompileFromIntermediate = c.fromIntermediate;
		fixture.sState.sPrivate.sPipeline.ui8ForceTranslation = c.force;
		EXPECT_TRUE(Compile(fixture));
		// Holds for the row whose restore fails as well: falling back to a translation is not
		// counted as an internal error.
		EXPECT_EQ(InternalErrors(fixture), 0u);
		EXPECT_EQ(g_record.steps, c.steps) << c.stage << c.fromIntermediate << c.hasSaved << c.force;
		// Compares the whole sequence, so the failed restore expects false. Its list also begins
		// with restore, but its entry function comes from the translation that followed.
		EXPECT_EQ(g_record.translatorSawRestoredModule, c.steps == restored) << c.stage;
	}
}

TEST_F(GLSLPipelineTest, FailuresAreCountedAndReturnNull)
{
	{
		/* Counted once when the translator reports it and once for the
		 * failed compile; nothing after the translation runs. */
		ParseFixture fixture(GLSL_SHADER_VERTEX);
		// Gives the driver a root node to translate. Without one the translate step is not called
		// and the failure switch below would have no effect.
		fixture.psContext->psRoot = fixture.Node(GLSL_NODE_SYMBOL);
		g_record.failTranslation = true;
		EXPECT_FALSE(Compile(fixture));
		EXPECT_EQ(InternalErrors(fixture), 2u);
		EXPECT_EQ(g_record.steps, (std::vector<std::string>{"prepare", "translate"}));
	}
	{
		/* A module a pass marked with a compiler error fails the compile
		 * although the writer ran. */
		g_record = Recorder();
		g_record.contextPipelineSucceeds = false;
		ParseFixture fixture(GLSL_SHADER_FRAGMENT);
		EXPECT_FALSE(Compile(fixture));
		// One count here against two above: the translator reports nothing in this case, so only
		// the failed compile itself is counted.
		EXPECT_EQ(InternalErrors(fixture), 1u);
	}
}

TEST_F(GLSLPipelineTest, GlobalsDeclaredUpFrontByStorage)
{
	ParseFixture fixture(GLSL_SHADER_FRAGMENT);
	const uint32_t plain = Global(fixture, "plain", GLSL_STORAGE_NONE);
	Global(fixture, "varying", GLSL_STORAGE_VERTEX_OUT);
	Global(fixture, "loose", GLSL_STORAGE_UNIFORM);
	const uint32_t member = Global(fixture, "member", GLSL_STORAGE_BUFFER);
	// The id of plain serves as the enclosing block. What matters to the test is that the field is
	// set, which separates this buffer member from a variable outside a block.
	fixture.VariableData(member)->sType.ui32EnclosingBlockId = plain;
	// The last argument makes this a built-in, and built-in inputs are not declared up front.
	Global(fixture, "gl_FrontFacing", GLSL_STORAGE_FRAGMENT_IN, 5);
	const uint32_t blockInput = Global(fixture, "blockInput", GLSL_STORAGE_FRAGMENT_IN);
	fixture.VariableData(blockInput)->sType.ui32EnclosingBlockId = plain;
	Global(fixture, "userInput", GLSL_STORAGE_FRAGMENT_IN);
	const uint32_t shared = Global(fixture, "shared", GLSL_STORAGE_SHARED);
	// Id 0 names no variable. An entry of 0 in the list must be skipped and never reach the
	// declaration step.
	AppendDeclaredVariable(fixture.psTable, 0);

	EXPECT_TRUE(Compile(fixture));
	// Left out are the vertex output, the uniform outside a block, the built-in input, the input
	// outside a block and the 0 entry. The two inputs that differ only in their enclosing block
	// show that the block decides, and the rest keeps list order.
	EXPECT_EQ(g_record.declared, (std::vector<uint32_t>{plain, member, blockInput, shared}));
}

/* The reset after each up-front declaration gives back every fast-math flag
 * but no-NaNs, which it keeps only where the compile may assume no NaNs; a
 * reset to all flags let later code assume no NaNs in every compile. */
TEST_F(GLSLPipelineTest, PrecisionResetKeepsNoNaNsOnlyWhereAssumed)
{
	// In both passes the first declaration leaves the builder with all flags set and medium
	// precision on. The second then shows the reset: without the assumption its add must have lost
	// no-NaNs, with it the flag stays.
	for (const bool assumeNoNaNs : {false, true})
	{
		g_record = Recorder();
		g_record.markFirstDeclarationMedium = true;
		ParseFixture fixture(GLSL_SHADER_VERTEX);
		fixture.sState.sContext.ui32Flags = assumeNoNaNs ? uint32_t(GLSL_CONTEXT_FLAG_ASSUME_NO_NANS) : 0u;
		Global(fixture, "first", GLSL_STORAGE_NONE);
		Global(fixture, "second", GLSL_STORAGE_NONE);
		ASSERT_TRUE(Compile(fixture));
		// Must be an ASSERT, since the next lines read index 1 and would run past the end of a
		// shorter list.
		ASSERT_EQ(g_record.declarationFlags.size(), 2u);
		const llvm::FastMathFlags second = g_record.declarationFlags[1];
		EXPECT_EQ(second.noNaNs(), assumeNoNaNs);
		EXPECT_TRUE(second.noInfs() && second.allowReassoc() && second.allowContract() && second.approxFunc());
		EXPECT_FALSE(g_record.declarationMarks[1]) << "the reset clears the medium-precision mark";
	}
}

TEST(StageTranslators, SharedOperationsOfTheStages)
{
	ParseFixture fixture(GLSL_SHADER_FRAGMENT);
	llvm::LLVMContext context;
	llvm::Module module("glsl", context);
	TranslationOptions options;
	GLSLCompileHolder holder{};
	// The table receives the address of the holder's program information, so the holder has to
	// stay where it is for as long as the table is in use.
	holder.resourceTable = std::make_unique<GLSLResourceTable>(&fixture.sState.sPrivate, fixture.psTable,
	                                                           &holder.programInfo, GLSL_SHADER_FRAGMENT);
	GLSLTranslationResult result{};
	std::unique_ptr<AST_Translator> fragment = CreateStageTranslator(
		&fixture.sState.sPrivate, fixture.psContext, fixture.psTable, &holder, &result, 0, module, options);
	ASSERT_NE(fragment, nullptr);
	// Creating the translator links the two records in both directions: the result points to the
	// holder, and the holder's program information points back to the result.
	EXPECT_EQ(result.holder, &holder);
	EXPECT_EQ(holder.programInfo.result, &result);

	// There is no current function before FinishModule, which then selects the entry function.
	// Code that needs a current function cannot rely on having one straight after creation.
	EXPECT_EQ(fragment->builder.currentFunction, nullptr);
	fragment->FinishModule();
	EXPECT_EQ(fragment->builder.currentFunction, module.getFunction(GLSL_ENTRY_FUNCTION_NAME));
	std::ostringstream out;
	fragment->DumpIndirectInputMap(out);
	EXPECT_TRUE(out.str().empty());
	// A call number that the stage does not handle gives null without setting the failed flag, so
	// the null alone does not stop a translation.
	EXPECT_EQ(fragment->TranslateStageBuiltinCall(1, {}), nullptr);
	EXPECT_FALSE(fragment->failed);
	fragment.reset();
	// Freed by hand because this holder lives on the stack and does not go through
	// DestroyCompileHolder. The translator was reset first, so nothing still works on the
	// information when it goes.
	FreeProgramInfo(&fixture.sState.sPrivate, &holder.programInfo);

	// One past the last stage number: creation must answer with null and not pick some class.
	fixture.psContext->eShaderStage = GLSL_SHADER_TESSELLATION_EVALUATION + 1;
	EXPECT_EQ(CreateStageTranslator(&fixture.sState.sPrivate, fixture.psContext, fixture.psTable, &holder, &result, 0,
	                                module, options),
	          nullptr);
	// The entry function stays in the module after its translator is gone, but no finalise step
	// has run. The block needs this return before the verifier can accept it.
	llvm::ReturnInst::Create(context, &module.getFunction(GLSL_ENTRY_FUNCTION_NAME)->getEntryBlock());
	EXPECT_FALSE(llvm::verifyModule(module, &llvm::errs()));
}

/* What the translator's constructor gives the result and the program
 * information from the parse context, the compile settings and the
 * compiler context. */
TEST(StageTranslators, LayoutWordsMasksAndSlotTable)
{
	for (const bool maskAll : {false, true})
	{
		ParseFixture fixture(GLSL_SHADER_FRAGMENT);
		for (uint32_t i = 0; i < GLSL_LAYOUT_WORD_COUNT; i++)
		{
			// Different values per index make a shifted or repeated copy visible: word 0 is 10 and
			// word 7 is 17.
			fixture.psContext->aui32LayoutWords[i] = 10 + i;
		}
		fixture.sState.sPrivate.sDriver.ui8MaskAll = maskAll ? 1 : 0;
		fixture.sState.sContext.ui32TargetSlotCount = maskAll ? 3 : 0;
		llvm::LLVMContext context;
		llvm::Module module("glsl", context);
		TranslationOptions options;
		GLSLCompileHolder holder{};
		holder.resourceTable = std::make_unique<GLSLResourceTable>(&fixture.sState.sPrivate, fixture.psTable,
		                                                           &holder.programInfo, GLSL_SHADER_FRAGMENT);
		GLSLTranslationResult result{};
		std::unique_ptr<AST_Translator> translator = CreateStageTranslator(
			&fixture.sState.sPrivate, fixture.psContext, fixture.psTable, &holder, &result, 0, module, options);
		ASSERT_NE(translator, nullptr);
		const GLSLProgramInfo &info = holder.programInfo;
		EXPECT_EQ(result.layoutWords[0], 10u);
		EXPECT_EQ(result.layoutWords[7], 17u);
		EXPECT_EQ(info.layoutWords[7], 17u);
		// With the setting on, all 64 bits of the mask are set, not just the low 32.
		EXPECT_EQ(info.masks[0], maskAll ? ~uint64_t{0} : 0u);
		EXPECT_EQ(info.masks[1], info.masks[0]);
		EXPECT_EQ(info.slotWords[0], 1u);
		EXPECT_EQ(info.slotWords[122], 1u);
		/* A slot count of 0 was not given: no table. */
		ASSERT_EQ(info.slotTableCount, maskAll ? 3u : 0u);
		EXPECT_EQ(info.slotTable == nullptr, !maskAll);
		for (uint32_t i = 0; i < info.slotTableCount; i++)
		{
			// Slots start at -1, because 0 would already be a valid index. With a count of 0 the
			// loop does not run, so the null table is never read.
			EXPECT_EQ(info.slotTable[i], -1);
		}
		translator.reset();
		FreeProgramInfo(&fixture.sState.sPrivate, &holder.programInfo);
	}
}
