/*
 * The four translator classes, one per group of shader stages. The stage
 * operations a class does not need are the shared empty or null ones; the
 * rest are each stage's inputs, outputs and built-ins.
 */
#ifndef GLINTOR_GLSL_STAGES_STAGE_TRANSLATORS_H
#define GLINTOR_GLSL_STAGES_STAGE_TRANSLATORS_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "glsl/irgen/ast_translator.h"

/* The operations no stage or only one stage fills in. */
class StageTranslatorDefaults : public AST_Translator
{
  public:
	using AST_Translator::AST_Translator;

	void OnGlobalDeclared(uint32_t, uint32_t, llvm::GlobalVariable *) override {}
	llvm::Value *DeclarePerVertexVariable(uint32_t, GLSLVariableSymbol *, bool) override { return nullptr; }
	llvm::Value *DeclarePixelLocalVariable(uint32_t, GLSLVariableSymbol *, bool) override { return nullptr; }
	void BeginStage(GLSLSyntaxNode *) override {}
	void FinishModule() override {}
	void EnterMain() override {}
	void FinishFunctionBody() override {}
	void DumpIndirectInputMap(std::ostream &) override {}
	void NoteStageGlobal(uint32_t, GLSLVariableSymbol *) override {}
	llvm::Value *TranslateStageBuiltinCall(uint32_t, llvm::ArrayRef<llvm::Value *>) override { return nullptr; }
	llvm::Value *StoreStageOutput(unsigned, llvm::Value *, llvm::Value *) override { return nullptr; }
	llvm::Value *AccessStageVariable(const void *, bool, bool, llvm::Value *, llvm::Value *) override
	{
		return nullptr;
	}
};

class VertexTranslator final : public StageTranslatorDefaults
{
  public:
	using StageTranslatorDefaults::StageTranslatorDefaults;

	void BeginStage(GLSLSyntaxNode *) override { builder.currentFunction = nullptr; }
	void FinishModule() override;
	void LowerStageBuiltins() override;
};

class FragmentTranslator : public StageTranslatorDefaults
{
  public:
	using StageTranslatorDefaults::StageTranslatorDefaults;

	void OnGlobalDeclared(uint32_t storage, uint32_t symbolId, llvm::GlobalVariable *global) override;
	llvm::Value *DeclarePixelLocalVariable(uint32_t symbolId, GLSLVariableSymbol *symbol, bool declareOnly) override;
	void FinishModule() override;
	void LowerStageBuiltins() override;
	void FinishFunctionBody() override;

	std::map<uint32_t, llvm::Value *> pixelLocalReads;  /* storages 4 and 5 */
	std::map<uint32_t, llvm::Value *> pixelLocalWrites; /* storages 4 and 6 */
};

/* Moves the pixel-local-storage variables between the tile and their
 * storage at the builder's insertion point: pack writes the written ones,
 * unpack reads the read ones; the direction's descriptors are filled.
 * glsl/irgen/pixel_local_storage.cpp. */
void TransferPixelLocalStorage(FragmentTranslator &translator, bool pack);

class ComputeTranslator final : public StageTranslatorDefaults
{
  public:
	using StageTranslatorDefaults::StageTranslatorDefaults;

	void LowerStageBuiltins() override;
};

/* Geometry, tessellation control and tessellation evaluation: the operations
 * branch on the stage. */
class GeometryTessTranslator final : public StageTranslatorDefaults
{
  public:
	using StageTranslatorDefaults::StageTranslatorDefaults;

	llvm::Value *DeclarePerVertexVariable(uint32_t symbolId, GLSLVariableSymbol *symbol, bool declareOnly) override;
	void BeginStage(GLSLSyntaxNode *root) override;
	void FinishModule() override;
	void LowerStageBuiltins() override;
	void EnterMain() override;
	void DumpIndirectInputMap(std::ostream &out) override;
	void NoteStageGlobal(uint32_t symbolId, GLSLVariableSymbol *symbol) override;
	llvm::Value *TranslateStageBuiltinCall(uint32_t builtinFunctionId,
	                                       llvm::ArrayRef<llvm::Value *> arguments) override;
	llvm::Value *StoreStageOutput(unsigned addressSpace, llvm::Value *pointer, llvm::Value *value) override;
	llvm::Value *AccessStageVariable(const void *typeRecord, bool read, bool vertexIndexed, llvm::Value *base,
	                                 llvm::Value *vertexIndex) override;

  private:
	llvm::GlobalVariable *StageGlobal(const char *text, llvm::Type *type, unsigned space);
	llvm::Value *OutputControlPointBase(llvm::Value *vertex);
	llvm::Value *CopyDwordsThroughArray(bool load, llvm::Type *type, llvm::Value *value, llvm::Value *array,
	                                    llvm::Value *&counter);
	llvm::Value *AccessControlPointData(llvm::Type *type, uint32_t storage, llvm::Value *vertex, llvm::Value *offset);
	llvm::Value *AsInt32(llvm::Value *index);
	void LowerLayerAndViewport(llvm::SmallVectorImpl<llvm::Value *> &arguments);
	void ResetTessLevels();
	llvm::CallInst *ForwardPrimitiveId(uint32_t source, llvm::Value *primitive);

  public:
	std::set<uint32_t> unusedValues;
	uint32_t inputMapBuiltin = 0;
	std::map<uint32_t, uint32_t> indirectInputMap; /* symbol id to 1-based slot */
	llvm::Value *pendingOutputVertex = nullptr;
	llvm::Value *pendingOutputOffset = nullptr;
	std::map<uint32_t, std::pair<uint32_t, uint32_t>> patchConstantLayout; /* member index, dword offset */
	llvm::GlobalVariable *tessBaseGlobal = nullptr;
	uint32_t tessBaseDwords = 0;
	std::map<llvm::Value *, llvm::Value *> inputControlPointBases;
	std::map<llvm::Value *, llvm::Value *> outputControlPointBases;
};

/* The translator of the parse context's shader kind; null for a kind outside
 * the six stages. A fragment compile also allows output packing. */
std::unique_ptr<AST_Translator> CreateStageTranslator(GLSLCompilerPrivateState *state, GLSLParseContext *parse,
                                                      GLSLSymbolTable *symbols, GLSLCompileHolder *holder,
                                                      GLSLTranslationResult *result, uint8_t targetFeatureByte,
                                                      llvm::Module &module, TranslationOptions &options);

#endif /* GLINTOR_GLSL_STAGES_STAGE_TRANSLATORS_H */
