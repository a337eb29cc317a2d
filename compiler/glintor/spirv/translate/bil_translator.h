/*
 * BILToLLVMTranslator: turns a module of the SPIR-V-level IR, after the
 * SPIR-V passes, into the LLVM module "SpvModule" for the qlu64 target.
 *
 * Each SPIR-V instruction is dispatched by opcode through one table to a
 * handler that emits its LLVM IR and returns the value (null when there is
 * none). Everything the translation cannot handle (an opcode without a row,
 * a type, storage class or enumerant outside the tables, an id without a
 * value) throws BILInternalError through BILAbort: the compile driver is the
 * one place that catches it and rejects the compile with its message.
 *
 * bil_translator.cpp  framework, dispatch, functions, float controls
 * bil_type_translation.cpp    type translation and aggregate layout
 * bil_values.cpp      globals, booleans, composites, OpUndef
 * bil_calls.cpp       built-in and intrinsic calls, opcode tables
 * bil_memory.cpp      loads, stores, alias-scope metadata
 * bil_control.cpp     branches, switches, phis, returns, the Epilog
 * bil_arithmetic.cpp  arithmetic, logic and comparisons
 * bil_conversions.cpp conversions, composites, layout conversion
 * bil_access.cpp      loads, stores, copies and access chains
 * bil_builtin_ops.cpp built-ins by opcode, extended instructions, dot products
 * bil_function_calls.cpp      OpFunctionCall and its special callees
 * bil_alias_scopes.cpp        storage-buffer alias scopes
 * bil_builtin_inputs.cpp      built-in inputs, fragment control, ballots
 * bil_subgroups.cpp           subgroup operations
 * bil_atomics.cpp             atomics, atomic flags and barriers
 * bil_debug.cpp       debug information
 * bil_module_translation.cpp  whole-module translation, set-up, metadata
 */
#ifndef GLINTOR_SPIRV_TRANSLATE_BIL_TRANSLATOR_H
#define GLINTOR_SPIRV_TRANSLATE_BIL_TRANSLATOR_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <llvm/IR/Attributes.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/MDBuilder.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/address_space_info.h"
#include "spirv/translate/bil_node_table.h"
#include "target/qlu_intrinsics.h"

class BILBlock;
class BILFunction;
class BILInstruction;
class BILModule;
class BILNode;
class BILType;
class BILImageType;
class BILPointerType;
class BILVariable;
class BILClient;
class BILConstant;
class BILDecorationMap;
struct BILAccessRecord;
class BILDebugInfo;

/* Request bits the translation hands to the LLVM pass pipeline: each turns
 * on the passes that deal with what the module turned out to hold. */
enum BILPipelineFlag : uint32_t
{
	BILPipelineCalls = 0x4,             /* functions besides the entry point */
	BILPipelineBranches = 0x10,         /* branches and built-in calls */
	BILPipelineBuiltinCalls = 0x40,     /* built-in, intrinsic or function calls */
	BILPipelineFloat64 = 0x80,          /* the module declares Float64 */
	BILPipelineInlining = 0x100,        /* calls to expand or inline */
	BILPipelineSmallTypes = 0x200,      /* integers or floats below 32 bits */
	BILPipelinePointerArgs = 0x400,     /* a call passes a pointer */
	BILPipelineTessControl = 0x4000,    /* a tessellation-control shader */
	BILPipelineInitial = 0x28000,       /* every SPIR-V module */
	BILPipelineAggregateInit = 0x40000, /* aggregate locals with initialisers */
};

/* The LLVM address spaces of the Qlu target that SPIR-V storage maps to. */
enum BILAddressSpace : uint32_t
{
	BILSpacePrivate = 0,
	BILSpaceGlobal = 1,
	BILSpaceKernelConstant = 2,
	BILSpaceWorkgroup = 3,
	BILSpaceTileImage = 8,
	BILSpaceUniform = 10,
	BILSpaceVertexInput = 12,
	BILSpaceStageOutput = 13, /* vertex, tessellation-evaluation and geometry outputs */
	BILSpaceFragmentInput = 14,
	BILSpaceFragmentOutput = 15,
	BILSpacePatchOutput = 20,
	BILSpacePatchInput = 21,
	BILSpaceComputeInput = 23,
	BILSpaceSamplerHandle = 31,
	BILSpaceImageHandle = 32,
	BILSpaceCheckedBuffer = 33,
	BILSpaceTessControlInput = 34,
	BILSpaceTessEvaluationInput = 35, /* also the tessellation-control outputs */
	BILSpaceGeometryInput = 36,
	BILSpaceHitAttribute = 37,
	BILSpaceDriverInput = 38,
	BILSpaceOtherInterface = 39,
};

/* The predefined attribute sets of built-in declarations. */
enum BILAttributeSet : uint32_t
{
	BILAttrsNone = 0,
	BILAttrsNoUnwind = 1,
	BILAttrsConvergent = 2,
	BILAttrsReadNone = 3,
	BILAttrsReadNoneConvergent = 4,
	BILAttrsReadOnly = 5,
	BILAttrsReadOnlyConvergent = 6,
	BILAttrsArgMemOnly = 7,
	BILAttrsReadOnlyArgMemOnly = 8,
	BILAttrsNoReturn = 9,
	BILAttrsNoDuplicate = 10,
	BILAttrsNoDuplicateConvergent = 11,
	BILAttrsArgMemOnlyNoDuplicate = 12,
	BILAttributeSetCount = 13,
};

/* Sets every instruction the builder creates to the translator's float
 * state: floating-point operations get the default fast-math flags and no
 * "mediumPrecision" mark, floating-point phis lose nnan. */
class BILInstructionInserter : public llvm::IRBuilderDefaultInserter
{
  public:
	FPMathAndPrecision state;
	void InsertHelper(llvm::Instruction *instruction, const llvm::Twine &name, llvm::BasicBlock *block,
	                  llvm::BasicBlock::iterator position) const override;
};

/* Storage-buffer alias scopes (bil_alias_scopes.cpp): every storage buffer
 * has its own scope, and every pointer that a memory instruction uses has
 * the set of buffers it can point into (its roots; a null root is a buffer
 * that cannot be told). Filled once before any function body is
 * translated; the load and store builders and the calls read it. */
struct BILAliasScopes
{
	llvm::MDNode *domain = nullptr;
	llvm::MDNode *aliasedScope = nullptr;
	std::map<const BILNode *, llvm::MDNode *> scopeOfVariable;
	std::vector<llvm::MDNode *> allScopes;
	std::map<uint32_t, const BILVariable *> variableOfId;
	std::map<const BILNode *, std::set<const BILNode *>> rootsOfPointer;
	std::map<const BILFunction *, std::set<const BILNode *>> rootsOfFunction;
	std::map<std::vector<llvm::MDNode *>, llvm::MDNode *> scopeLists;

	/* Runs the whole analysis over the module; a pointer from a form it
	 * cannot trace rejects the compile. */
	void Analyse(BILModule *module, llvm::LLVMContext &context);
	const std::set<const BILNode *> &RootsOf(const BILNode *node);
	llvm::MDNode *CreateScope(llvm::LLVMContext &context, const std::string &name);
};

/* A built-in or intrinsic argument's type for the name mangling. */
/* The operands of one image sample, each with its type node; absent
 * operands are none. */
struct BILImageSampleOperands
{
	uint32_t opcode = 0;
	uint32_t mask = 0;
	BILType *resultType = nullptr;
	llvm::Value *sampledImage = nullptr;
	BILType *sampledImageType = nullptr;
	llvm::Value *coordinate = nullptr;
	BILType *coordinateType = nullptr;
	llvm::Value *dref = nullptr;
	BILType *drefType = nullptr;
	llvm::Value *bias = nullptr;
	BILType *biasType = nullptr;
	llvm::Value *lod = nullptr;
	BILType *lodType = nullptr;
	llvm::Value *dx = nullptr;
	BILType *dxType = nullptr;
	llvm::Value *dy = nullptr;
	BILType *dyType = nullptr;
	llvm::Value *offset = nullptr;
	BILType *offsetType = nullptr;
	llvm::Value *sample = nullptr;
	BILType *sampleType = nullptr;
	llvm::Value *minLod = nullptr;
	BILType *minLodType = nullptr;
	llvm::Value *component = nullptr;
	BILType *componentType = nullptr;
	/* Sparse forms: the slot the built-in writes the texel to. */
	llvm::Value *texelSlot = nullptr;
	BILType *texelType = nullptr;
};

/* The operands of one image read or write, each with its type node. */
struct BILImageAccessOperands
{
	uint32_t opcode = 0;
	uint32_t mask = 0;
	/* The scope of MakeTexelAvailable or MakeTexelVisible, Invocation
	 * without them. */
	uint32_t scope = 4;
	BILType *resultType = nullptr;
	llvm::Value *image = nullptr;
	BILType *imageType = nullptr;
	BILNode *imageNode = nullptr;
	llvm::Value *coordinate = nullptr;
	BILType *coordinateType = nullptr;
	llvm::Value *texel = nullptr;
	BILType *texelType = nullptr;
	llvm::Value *sample = nullptr;
	BILType *sampleType = nullptr;
	/* Sparse reads: the slot the built-in writes the texel to. */
	llvm::Value *texelSlot = nullptr;
};

struct BILMangleArgument
{
	BILType *type;
};

class BILToLLVMTranslator
{
  public:
	using Handler = llvm::Value *(BILToLLVMTranslator::*)(BILInstruction &);

	BILToLLVMTranslator(BILModule *module, llvm::LLVMContext *context);
	~BILToLLVMTranslator();
	BILToLLVMTranslator(const BILToLLVMTranslator &) = delete;
	BILToLLVMTranslator &operator=(const BILToLLVMTranslator &) = delete;

	/* The module's variable of a built-in (SPIR-V's or the front end's own). */
	BILVariable *FindBuiltInVariable(int32_t builtIn) const;

	BILModule *module;
	llvm::LLVMContext *context;
	BILClient *client;
	std::unique_ptr<llvm::Module> llvmModule;
	llvm::IRBuilder<llvm::ConstantFolder, BILInstructionInserter> builder;
	llvm::MDBuilder mdBuilder;
	std::unique_ptr<BILDebugInfo> debugInfo;
	std::vector<llvm::DIScope *> scopeStack;
	AddressSpaceInfo layoutHelper;
	BILAliasScopes aliasScopes;
	std::map<const BILType *, llvm::Type *> typeMap;
	std::map<const BILType *, llvm::StructType *> packedTypeMap;
	/* Looked up for every operand, indexed by serial (bil_node_table.h).
	 * Nothing walks them. */
	BILNodeTable<llvm::Value *> valueMap;
	BILNodeTable<llvm::BasicBlock *> blockExitMap;
	std::map<llvm::StructType *, const BILType *> structNodeMap;
	std::map<llvm::StructType *, std::vector<int32_t>> memberRemap;
	std::vector<std::pair<BILInstruction *, llvm::PHINode *>> pendingPhis;
	std::vector<BILFunction *> pendingBodies;
	uint32_t flags = 0;
	llvm::AttributeList attributeSets[BILAttributeSetCount];
	std::set<llvm::Type *> paddedElementWrappers;
	std::set<llvm::Type *> matrixWrappers;
	BILNodeTable<BILInstruction *> loopOfBlock;
	std::map<const BILInstruction *, llvm::MDNode *> loopIDs;
	uint32_t reservedTemporaries = 0;
	/* Set by the barrier translation: the program synchronises its group. */
	bool barrierUsed = false;
	/* Set when an execution-mode float control reached an instruction. */
	bool floatControlsApplied = false;

	/* Name tables of the whole-module translation. */
	std::unordered_map<std::string, BILNode *> globalNames;
	std::map<std::string, BILVariable *> variablesByName;

	/* ---- whole module (bil_module.cpp) ---------------------------------- */
	/* Translates the whole module; a module it cannot translate throws. */
	bool TranslateModule();
	void TranslateModuleSteps();
	void SetUpModule();
	void NameNodes();
	llvm::Constant *TranslateConstant(BILNode *constant);
	void CreateGlobals();
	void MapBlocksToLoops(std::vector<BILBlock *> &stack, BILInstruction *enclosing,
	                      BILNodeTable<BILInstruction *> &map);
	void CompletePhis();
	void WriteModuleMetadata();
	llvm::MDNode *BuildVariableInfo(BILVariable *variable);
	void AddDecorationInfo(const BILDecorationMap &decorations, int64_t *slots, bool *present);
	llvm::MDNode *MakeInfoEntry(uint32_t key, int32_t value);
	uint32_t PointSamplerSlot();

	/* ---- framework (bil_translator.cpp) --------------------------------- */
	/* Refuses a module whose longest chain of calls (entry point
	 * included) is longer than kMaxCallDepth. */
	void RefuseDeepCallChains(const std::vector<BILFunction *> &functions);
	static constexpr uint32_t kMaxCallDepth = 1000;
	/* Translates the function and every function its calls reach. */
	void TranslateCalledFunctions(BILFunction *root);
	/* The function's declaration, made at its first use; its body waits in
	 * pendingBodies. */
	llvm::Function *GetFunction(BILFunction *function);
	llvm::Function *DeclareFunction(BILFunction *function);
	void TranslateBody(BILFunction *function, llvm::Function *created);
	llvm::BasicBlock *GetBlock(BILBlock *block);
	llvm::BasicBlock *GetBranchTarget(BILInstruction &instruction, uint32_t operand);
	/* The value of an operand's node; throws when it has none. */
	llvm::Value *ValueOf(const BILNode *node);
	llvm::Value *OperandValue(BILInstruction &instruction, uint32_t operand);
	/* The vector or pointer type of an operand's value; throws when a
	 * malformed module gives the instruction something else there. */
	static llvm::FixedVectorType *OperandVectorType(const BILInstruction &instruction, const llvm::Value *value);
	static llvm::PointerType *OperandPointerType(const BILInstruction &instruction, const llvm::Value *value);
	void ApplyFloatControls(llvm::Value *value, const BILDecorationMap &decorations);
	void ApplySignedZeroInfNanPreserve(llvm::Type *type, llvm::FastMathFlags &fastMath);
	static Handler FindHandler(uint32_t opcode);

	/* The built-in inputs' hardware sources, read at the start of the
	 * entry point (bil_builtin_inputs.cpp). */
	void LowerBuiltInInputs(BILFunction *entryPoint);
	/* Rejects a built-in input that only the set-up could fill and that it
	 * left alone: its source comes with another part of the translation
	 * (pending.cpp). */
	void RejectUnfilledBuiltInInputs(const std::set<const BILVariable *> &filled);

	llvm::Value *TranslateNothing(BILInstruction &instruction);
	llvm::Value *TranslatePending(BILInstruction &instruction);

	/* ---- types (bil_types.cpp) ------------------------------------------ */
	llvm::Type *GetLLVMType(BILType *type);
	llvm::StructType *GetStructType(BILType *type, bool packed);
	llvm::StructType *GetMatrixType(BILType *component, uint32_t columns, uint32_t rows, uint32_t stride);
	llvm::Type *GetPaddedElementType(llvm::Type *type, uint32_t size, uint32_t stride, uint32_t scalarAlignment);
	uint32_t AppendPaddingMembers(std::vector<llvm::Type *> &members, uint64_t from, uint64_t to, uint64_t minimum);
	uint32_t AddressSpaceOf(uint32_t storageClass);
	bool IsMatrixWrapper(llvm::Type *type) const { return matrixWrappers.count(type) != 0; }
	bool IsPaddedElementWrapper(llvm::Type *type) const { return paddedElementWrappers.count(type) != 0; }
	void MapCompositeIndices(llvm::Type *type, const std::vector<uint32_t> &indices, std::vector<unsigned> &out);
	llvm::Value *InsertIntoComposite(llvm::Value *value, llvm::Value *aggregate, const std::vector<uint32_t> &indices);
	llvm::StructType *GetSamplerLocalType();
	std::string TypeSuffixName(BILType *type);

	/* ---- image, sampler and sampled-image handles (bil_image_handles.cpp) */
	llvm::Type *GetImageHandleType(BILType *type);
	llvm::Type *GetHandleOrArrayType(BILType *type);
	std::string GetImageHandleTypeName(BILType *type);
	llvm::StructType *GetLocalImageType(BILType *type);
	llvm::Value *MakeLocalImage(BILType *type, llvm::Value *value);
	std::string ParameterTypeSuffix(const std::vector<BILType *> &types);
	llvm::Value *HandleArrayElement(llvm::Value *base, const std::vector<llvm::Value *> &indices, BILType *reached);
	bool OpaqueArraysAsPointers() const;
	llvm::StructType *NamedStruct(const std::string &name, llvm::ArrayRef<llvm::Type *> body);
	llvm::Value *TranslateSampledImage(BILInstruction &instruction);
	llvm::Value *TranslateImage(BILInstruction &instruction);

	/* ---- image sampling (bil_image_sampling.cpp) ------------------------- */
	llvm::Value *TranslateImageSample(BILInstruction &instruction);
	llvm::Value *EmitImageSample(const BILImageSampleOperands &operands, llvm::Type *result,
	                             const BILDecorationMap &decorations);
	llvm::Value *EmitKernelImageSample(const BILImageSampleOperands &operands, llvm::Type *result);
	/* A stack slot at the start of the function being translated. */
	llvm::AllocaInst *CreateEntryAlloca(llvm::Type *type);
	/* The pair of an image with the sampler that reads texels unfiltered. */
	llvm::Value *PairWithDefaultSampler(BILType *image, llvm::Value *local);
	/* A texel buffer index as the {x, y} pair of a buffer read as 2D. */
	llvm::Value *TexelBufferCoordinate2D(llvm::Value *coordinate);
	uint64_t AbiAlignment(llvm::Type *type) const;
	uint64_t AllocSize(llvm::Type *type) const;

	/* ---- image reads, writes and queries (bil_image_access.cpp) -------- */
	llvm::Value *TranslateImageReadWrite(BILInstruction &instruction);
	llvm::Value *EmitImageAccess(const BILImageAccessOperands &operands, llvm::Type *result);
	llvm::Value *EmitKernelImageAccess(const BILImageAccessOperands &operands, llvm::Type *result);
	/* A read of an input attachment at the fragment's window position. */
	llvm::Value *EmitSubpassRead(const BILImageAccessOperands &operands, BILType *imageType, llvm::Value *local,
	                             llvm::Type *result);
	llvm::Value *TranslateImageQuerySize(BILInstruction &instruction);
	llvm::Value *TranslateImageQueryLevels(BILInstruction &instruction);
	llvm::Value *TranslateImageQuerySamples(BILInstruction &instruction);
	llvm::Value *QueryImageCount(BILInstruction &instruction, const char *base);
	llvm::Value *TranslateImageQueryLod(BILInstruction &instruction);
	llvm::Value *TranslateSparseTexelsResident(BILInstruction &instruction);
	/* The size function the size-query pass calls, as "ZUL::SampleDim". */
	llvm::Value *TranslateSampleDimCall(BILInstruction &instruction);
	/* Whether accesses of the image reach one slice of a 3D image. */
	bool Is2DViewOf3DImage(const BILImageType *image) const;
	/* 2 for stores that keep the texel's own bits, 1 for converting ones. */
	uint32_t ImageStoreMode(const BILImageType *image) const;

	/* ---- values (bil_values.cpp) ---------------------------------------- */
	llvm::GlobalVariable *GetGlobalVariable(BILVariable *variable);
	llvm::Constant *RayQueryInitializer(BILType *type, llvm::Constant *location, uint32_t &index);
	llvm::Value *ToBool(llvm::Value *value);
	llvm::Value *FromBool(llvm::Value *value);
	bool IsOnlyLogicallyUsed(const BILInstruction &instruction) const;
	llvm::Value *BuildComposite(llvm::Type *type, const std::vector<llvm::Value *> &elements);
	llvm::Value *InsertElementRun(llvm::Value *vector, llvm::Value *source, uint32_t count, uint32_t first);
	llvm::Constant *ConstantArrayWithPadding(llvm::ArrayType *type, const std::vector<llvm::Constant *> &elements);
	llvm::Value *TranslateUndef(BILInstruction &instruction);

	/* ---- calls (bil_calls.cpp) ------------------------------------------ */
	llvm::CallInst *CallBuiltin(const std::string &name, llvm::ArrayRef<llvm::Value *> arguments,
	                            llvm::ArrayRef<BILType *> argumentTypes, llvm::Type *returnType, uint32_t attributeSet,
	                            bool mangle, bool lowPrecision);
	llvm::CallInst *CallIntrinsic(llvm::Intrinsic::ID id, llvm::ArrayRef<llvm::Type *> overloads,
	                              llvm::ArrayRef<llvm::Value *> arguments);
	llvm::CallInst *CallIntrinsic(QluIntrinsic id, llvm::ArrayRef<llvm::Type *> overloads,
	                              llvm::ArrayRef<llvm::Value *> arguments);
	llvm::CallInst *CallBuiltinForOpcode(uint32_t opcode, llvm::ArrayRef<llvm::Value *> arguments,
	                                     BILInstruction &instruction, llvm::ArrayRef<uint32_t> operandSlots,
	                                     llvm::Type *returnType, const BILDecorationMap &decorations);
	std::string BuiltinNameForOpcode(uint32_t opcode) const;
	static uint32_t BuiltinAttributeSetForOpcode(uint32_t opcode);
	static const char *IntrinsicForOpcode(uint32_t opcode);
	void NoteReservedTemporaries(const llvm::Function *function);
	llvm::Value *CreateBinaryOp(uint32_t opcode, llvm::Value *left, llvm::Value *right,
	                            const BILDecorationMap &decorations, bool onlyLogicallyUsed);
	void CreateAttributeSets();

	/* ---- memory (bil_memory.cpp) ---------------------------------------- */
	llvm::LoadInst *EmitLoad(llvm::Value *pointer, const BILAccessRecord &access, const BILNode *pointerNode);
	llvm::StoreInst *EmitStore(llvm::Value *pointer, llvm::Value *value, const BILAccessRecord &access,
	                           const BILNode *pointerNode);
	llvm::LoadInst *LoadHandle(llvm::Value *pointer);
	/* A bounds-checked buffer pointer as the plain pointer that the
	 * accesses which do not go through loads and stores take; other
	 * pointers unchanged. */
	llvm::Value *UncheckedPointer(llvm::Value *pointer);
	void ApplyMemoryAccess(llvm::Instruction *instruction, const BILAccessRecord &access);
	void ApplyAliasScopes(llvm::Instruction *instruction, const BILNode *pointerNode);
	llvm::MDNode *GetScopeList(const std::vector<llvm::MDNode *> &scopes);
	llvm::MDNode *GetNoAliasList(const std::vector<llvm::MDNode *> &scopes);

	/* ---- control flow (bil_control.cpp) --------------------------------- */
	llvm::Value *TranslateBranch(BILInstruction &instruction);
	llvm::Value *TranslateBranchConditional(BILInstruction &instruction);
	llvm::Value *TranslateSwitch(BILInstruction &instruction);
	llvm::Value *TranslatePhi(BILInstruction &instruction);
	llvm::Value *TranslateReturn(BILInstruction &instruction);
	llvm::Value *TranslateReturnValue(BILInstruction &instruction);
	llvm::Value *TranslateUnreachable(BILInstruction &instruction);
	llvm::Value *CoverageMask();
	void AddEpilog(BILFunction *entryPoint, llvm::Function *function);

	/* ---- arithmetic (bil_arithmetic.cpp) -------------------------------- */
	llvm::Value *TranslateBinaryOp(BILInstruction &instruction);
	llvm::Value *TranslateShift(BILInstruction &instruction);
	llvm::Value *TranslateCompare(BILInstruction &instruction);
	llvm::Value *TranslateLogicalNot(BILInstruction &instruction);
	llvm::Value *TranslateNot(BILInstruction &instruction);
	llvm::Value *TranslateNegate(BILInstruction &instruction);
	llvm::Value *TranslateSelect(BILInstruction &instruction);
	llvm::Value *TranslateSMod(BILInstruction &instruction);
	llvm::Value *TranslateFDiv(BILInstruction &instruction);
	llvm::Value *TranslateFMod(BILInstruction &instruction);
	llvm::Value *TranslateAnyAll(BILInstruction &instruction);
	llvm::Value *TranslatePtrCompare(BILInstruction &instruction);
	llvm::Value *TranslatePtrDiff(BILInstruction &instruction);
	llvm::Value *TranslateDot(BILInstruction &instruction);
	llvm::Value *TranslateVectorTimesScalar(BILInstruction &instruction);
	llvm::Value *TranslateExtendedArithmetic(BILInstruction &instruction);
	llvm::Value *TranslateBitCountOrReverse(BILInstruction &instruction);
	llvm::Value *TranslateBitFieldInsert(BILInstruction &instruction);
	llvm::Value *TranslateBitFieldExtract(BILInstruction &instruction);
	llvm::Value *CreateFDiv(llvm::Value *left, llvm::Value *right, const BILDecorationMap &decorations);
	llvm::Value *CreateSMod(llvm::Type *type, llvm::Value *left, llvm::Value *right);
	llvm::Value *CreateExtendedArithmetic(uint32_t opcode, const std::vector<llvm::Value *> &operands,
	                                      BILType *operandType, BILType *resultType, llvm::StructType *structType);
	/* A 32-bit float value narrowed to the 16-bit type, rounding to even. */
	llvm::Value *NarrowToHalf(llvm::Value *wide, llvm::Type *halfType);
	/* The bool widening rule: i1 while every use is logical, else i8. */
	llvm::Value *WidenResult(llvm::Value *result, const BILInstruction &instruction);

	/* ---- conversions and composites (bil_conversions.cpp) --------------- */
	llvm::Value *TranslateConversion(BILInstruction &instruction);
	llvm::Value *TranslateBitcast(BILInstruction &instruction);
	llvm::Value *TranslateVectorShuffle(BILInstruction &instruction);
	llvm::Value *TranslateVectorExtractDynamic(BILInstruction &instruction);
	llvm::Value *TranslateVectorInsertDynamic(BILInstruction &instruction);
	llvm::Value *TranslateCompositeConstruct(BILInstruction &instruction);
	llvm::Value *TranslateCompositeExtract(BILInstruction &instruction);
	llvm::Value *TranslateCompositeInsert(BILInstruction &instruction);
	llvm::Value *TranslateCopyObject(BILInstruction &instruction);
	llvm::Value *ConvertNumeric(uint32_t opcode, llvm::Value *value, BILType *sourceType, llvm::Type *destination,
	                            const BILDecorationMap &decorations);
	/* The value of type source in the LLVM form of destination, two layouts
	 * of one SPIR-V type (padding, strides, majorness). */
	llvm::Value *ConvertValue(BILType *destination, BILType *source, llvm::Value *value);
	llvm::Value *WidenVector(llvm::Value *vector, llvm::FixedVectorType *wider);
	llvm::Value *ElementAt(llvm::Value *aggregate, const std::vector<unsigned> &path);
	std::vector<uint32_t> CompositeLiterals(BILInstruction &instruction, uint32_t first, BILType *composite,
	                                        BILType **reached);

	/* ---- loads, stores, access chains (bil_access.cpp) ------------------ */
	llvm::Value *TranslateLoad(BILInstruction &instruction);
	llvm::Value *TranslateStore(BILInstruction &instruction);
	llvm::Value *TranslateCopyMemory(BILInstruction &instruction);
	llvm::Value *TranslateCopyLogical(BILInstruction &instruction);
	llvm::Value *TranslateAccessChain(BILInstruction &instruction);
	llvm::Value *TranslateLifetime(BILInstruction &instruction);
	/* Appends GEP indices for indices[first, first + count) while walking
	 * type, remapping struct members and entering matrix and padded-element
	 * wrappers; type ends at what they reach. */
	void RemapIndices(llvm::Type *&type, const std::vector<llvm::Value *> &indices, size_t first, size_t count,
	                  std::vector<llvm::Value *> &out);

	/* ---- built-ins by opcode, extended instructions (bil_builtin_ops.cpp) */
	llvm::Value *TranslateBuiltinOpcode(BILInstruction &instruction);
	llvm::Value *TranslateExtInst(BILInstruction &instruction);
	llvm::Value *TranslateIntegerDot(BILInstruction &instruction);

	/* ---- built-in inputs and fragment control (bil_builtin_inputs.cpp) -- */
	/* The client's subgroup size; 0 without a client. */
	uint32_t SubgroupSize() const;
	/* The integer of 32, 64, 128 or 256 bits that holds a subgroup's
	 * ballot, and its constant with one bit per lane of the subgroup. */
	llvm::IntegerType *BallotIntType();
	llvm::Constant *SubgroupLanesMask();
	/* The lane within the 128-lane hardware group, and within the
	 * subgroup. */
	llvm::Value *LoadHardwareLaneIndex();
	llvm::Value *SubgroupLocalInvocationId();
	/* A ballot integer as a vector of words, lane i holding bits
	 * 32i to 32i+31; lanes past the subgroup's words are 0. */
	llvm::Value *SplitIntoVector(llvm::Value *wide, llvm::FixedVectorType *type);
	void StoreBuiltinCall(BILVariable *variable, const std::string &name);
	void StoreIntrinsicPerElement(BILVariable *variable, QluIntrinsic id, const std::array<uint32_t, 3> *bounds);
	llvm::Value *TranslateIsHelperInvocation(BILInstruction &instruction);
	llvm::Value *TranslateDemoteToHelperInvocation(BILInstruction &instruction);
	llvm::Value *TranslateKill(BILInstruction &instruction);
	llvm::Value *TranslateAssumeTrue(BILInstruction &instruction);
	llvm::Value *TranslateExpect(BILInstruction &instruction);

	/* ---- subgroup operations (bil_subgroups.cpp) ------------------------ */
	/* The subgroup size of an operation; a size of 0 rejects the compile. */
	uint32_t OperationSubgroupSize();
	BILType *Uint32Type();
	/* The ballot integer of a ballot vector. */
	llvm::Value *BallotToInteger(llvm::Value *ballot);
	/* Reruns a built-in call just placed at the end of the current block
	 * once per subgroup of the hardware group, each lane keeping the value
	 * of its own subgroup's turn; the builder goes on after the loop. */
	llvm::Value *SerialiseOverSubgroups(llvm::CallInst *call);
	llvm::Value *TranslateSubgroupElect(BILInstruction &instruction);
	llvm::Value *TranslateSubgroupVote(BILInstruction &instruction);
	llvm::Value *TranslateSubgroupBroadcast(BILInstruction &instruction);
	llvm::Value *TranslateSubgroupBroadcastFirst(BILInstruction &instruction);
	llvm::Value *TranslateSubgroupBallot(BILInstruction &instruction);
	llvm::Value *TranslateBallotBitTest(BILInstruction &instruction);
	llvm::Value *TranslateBallotBitCount(BILInstruction &instruction);
	llvm::Value *TranslateBallotFindBit(BILInstruction &instruction);
	llvm::Value *TranslateSubgroupShuffle(BILInstruction &instruction);
	llvm::Value *TranslateSubgroupArithmetic(BILInstruction &instruction);
	llvm::Value *TranslateQuadBroadcast(BILInstruction &instruction);
	llvm::Value *TranslateQuadSwap(BILInstruction &instruction);
	llvm::Value *TranslateSubgroupRotate(BILInstruction &instruction);

	/* ---- atomics, atomic flags and barriers (bil_atomics.cpp) ----------- */
	/* "ZUL::SPVBarrier"(execution scope, memory scope, semantics). */
	llvm::CallInst *EmitSPVBarrier(uint32_t semantics, uint32_t memoryScope, uint32_t executionScope);
	llvm::Value *TranslateAtomic(BILInstruction &instruction);
	llvm::Value *TranslateAtomicFlag(BILInstruction &instruction);
	llvm::Value *TranslateBarrier(BILInstruction &instruction);
	llvm::Value *TranslateImageTexelPointer(BILInstruction &instruction);
	/* The "ZUL::Texel..." call of an atomic through a texel pointer. */
	llvm::Value *EmitTexelAtomic(BILInstruction &instruction, const BILPointerType *pointerType);

	/* ---- function calls (bil_function_calls.cpp) ------------------------ */
	llvm::Value *TranslateFunctionCall(BILInstruction &instruction);
	llvm::Value *TranslateGLSLStd450Special(uint32_t set, uint32_t number, const std::vector<llvm::Value *> &arguments,
	                                        const std::vector<BILType *> &argumentTypes, llvm::Type *resultType,
	                                        const BILDecorationMap &decorations);

  private:
	llvm::MDNode *LoopID(BILInstruction *loopMerge);
};

/* The node as a block; rejects a node of another kind. */
BILBlock *BILAsBlock(BILNode *node);

/* The sync scope of a SPIR-V Scope value. */
llvm::SyncScope::ID BILSyncScopeOf(llvm::LLVMContext &context, uint32_t scope);
/* The alignment a pointer node is known to have, in bytes. */
uint32_t BILKnownAlignment(const BILNode *pointer);
/* The identity of a group reduction; rejects other opcodes. */
llvm::Constant *BILGroupOperationIdentity(uint32_t opcode, llvm::Type *type);
/* The built-in name and attribute set of an extended instruction (set 1
 * GLSL.std.450, set 2 OpenCL.std); rejects an instruction without a row. */
const char *BILExtInstBuiltinName(uint32_t set, uint32_t number);
uint32_t BILExtInstBuiltinAttributeSet(uint32_t set, uint32_t number);
uint32_t BILExtInstBuiltinSignedness(uint32_t set, uint32_t number);
/* The signedness the built-in mangling gives a type: that of the innermost
 * integer below vectors, matrices, arrays and pointers. */
bool BILTypeIsSigned(const BILType *type);
/* The GLSL type suffix that names an image type's handles ("_s2d", "_I2d", ...);
 * an image with no GLSL counterpart rejects the compile. */
std::string ImageTypeSuffix(const BILType *image);

/* The pack format an image store writes its image's format in; a format
 * outside the table rejects the compile. */
uint32_t BILImagePackFormat(const BILImageType *image);
/* "f", "i" or "ui": the OpenCL image built-ins' suffix for a texel type. */
std::string BILKernelImageSuffix(const BILType *texel);
/* "OpName" of an opcode, or "opcode N" for one without a name. */
std::string BILOpcodeDescription(uint32_t opcode);

/* LLVM helpers of the translation. */
llvm::Type *LLVMFloatTypeOfWidth(llvm::LLVMContext &context, uint32_t width);
llvm::MDString *LLVMDecimalMDString(llvm::LLVMContext &context, uint32_t value);
/* A callback for code that must never call it: it rejects the compile. */
void AbortCallback();
bool StructNameStartsWith(llvm::Type *type, llvm::StringRef prefix);
/* A struct whose name begins with "sampledImage_". */
bool IsSampledImageStructType(llvm::Type *type);

#endif /* GLINTOR_SPIRV_TRANSLATE_BIL_TRANSLATOR_H */
