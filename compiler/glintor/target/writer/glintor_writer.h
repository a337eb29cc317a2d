/*
 * GlintorWriter: the state of one module conversion into Uniflex programs.
 * It hands out register descriptors (the operands of every instruction),
 * gives each LLVM value its home register, and appends the writer's own
 * instruction records to one list per converted function. The records become
 * the back end's UNIFLEX_INPUT_INST array only at the end of an entry
 * function, so nothing here depends on that record's layout beyond the
 * values of uniflex.h.
 *
 * Translation never reports through return values: input that the writer
 * cannot translate clears the emit flag and translation goes on; the entry
 * function then yields no program.
 */
#ifndef GLINTOR_TARGET_WRITER_GLINTOR_WRITER_H
#define GLINTOR_TARGET_WRITER_GLINTOR_WRITER_H

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>

#include "compute_kernel_record.h"
#include "passes/address_space_info.h"
#include "passes/api_info.h"
#include "passes/api_lookups.h"
#include "uniflex.h"

struct GlintorProgramOutput;

namespace llvm
{
class Argument;
class BasicBlock;
class BinaryOperator;
class CallGraph;
class CallInst;
class Constant;
class DILocation;
class Function;
class GetElementPtrInst;
class GlobalVariable;
class Instruction;
class LoadInst;
class MDNode;
class Module;
class ShuffleVectorInst;
class StoreInst;
class Type;
class Value;
} // namespace llvm

class PointerInfoCache;
class UniflexDebugBuilder;

/* Swizzles the writer uses, 3 bits per channel from X in bits 0-2. */
#define UF_SWIZZLE(x, y, z, w) ((uint16_t)((x) | ((y) << 3) | ((z) << 6) | ((w) << 9)))
constexpr uint16_t SWIZZLE_XYZW = UF_SWIZZLE(UFREG_SWIZ_X, UFREG_SWIZ_Y, UFREG_SWIZ_Z, UFREG_SWIZ_W);
static_assert(SWIZZLE_XYZW == UFREG_SWIZ_NONE, "the identity swizzle is the format's");
constexpr uint16_t SWIZZLE_XXXX = UF_SWIZZLE(UFREG_SWIZ_X, UFREG_SWIZ_X, UFREG_SWIZ_X, UFREG_SWIZ_X);
constexpr uint16_t SWIZZLE_XYXY = UF_SWIZZLE(UFREG_SWIZ_X, UFREG_SWIZ_Y, UFREG_SWIZ_X, UFREG_SWIZ_Y);
constexpr uint16_t SWIZZLE_XYZZ = UF_SWIZZLE(UFREG_SWIZ_X, UFREG_SWIZ_Y, UFREG_SWIZ_Z, UFREG_SWIZ_Z);
constexpr uint16_t SWIZZLE_XYZX = UF_SWIZZLE(UFREG_SWIZ_X, UFREG_SWIZ_Y, UFREG_SWIZ_Z, UFREG_SWIZ_X);
constexpr uint16_t SWIZZLE_YYYY = UF_SWIZZLE(UFREG_SWIZ_Y, UFREG_SWIZ_Y, UFREG_SWIZ_Y, UFREG_SWIZ_Y);
constexpr uint16_t SWIZZLE_ZZZZ = UF_SWIZZLE(UFREG_SWIZ_Z, UFREG_SWIZ_Z, UFREG_SWIZ_Z, UFREG_SWIZ_Z);
constexpr uint16_t SWIZZLE_WWWW = UF_SWIZZLE(UFREG_SWIZ_W, UFREG_SWIZ_W, UFREG_SWIZ_W, UFREG_SWIZ_W);

/* The one-component swizzle of each channel. */
uint16_t ReplicateSwizzle(uint32_t channel);
/* The swizzle of a new register of n components starting at X. */
uint16_t SwizzleForComponentCount(uint32_t count);

/* Register classes: the index of an allocation counter. Each fixes the
 * register type and array tag of its registers. */
enum RegisterClass : uint32_t
{
	REGCLASS_TEMP = 0,
	REGCLASS_VS_INPUT = 1,
	REGCLASS_LABEL = 2,
	REGCLASS_LOCAL = 3,
	REGCLASS_CONTROL_POINT_A = 4,
	REGCLASS_CONTROL_POINT_B = 5,
	REGCLASS_CONTROL_POINT_C = 6,
	REGCLASS_OUTPUT = 7,
	REGCLASS_VARYING = 8,
	REGCLASS_LINK_OUT = 9,
	REGCLASS_INDEXABLE_TEMP = 10,
	REGCLASS_MEMORY_BUFFER = 11,
	REGCLASS_MEMORY_BUFFER_COHERENT = 12,
	REGCLASS_PATCH_CONSTANT = 13,
	REGCLASS_CONST_FIRST = 14,
	REGCLASS_CONSTANT_DATA = 15,   /* array tag 18: the program's static constants */
	REGCLASS_DRIVER_CONST_A = 16,  /* array tag 1, shares its counter with class 18 */
	REGCLASS_KERNEL_ARGUMENT = 17, /* array tag 0 */
	REGCLASS_DRIVER_CONST_B = 18,  /* array tag 1 */
	REGCLASS_ARGUMENT_CONST = 19,  /* array tag 2: image arguments, constant globals */
	REGCLASS_CONST_LAST = 40,
};

/* Memory-order and memory-scope kinds of an instruction. */
enum MemoryOrderKind : uint32_t
{
	MEMORY_ORDER_MONOTONIC = 0,
	MEMORY_ORDER_ACQUIRE = 1,
	MEMORY_ORDER_RELEASE = 2,
	MEMORY_ORDER_ACQUIRE_RELEASE = 3,
	MEMORY_ORDER_SEQUENTIALLY_CONSISTENT = 4,
	MEMORY_ORDER_NOT_ATOMIC = 5,
};

enum MemoryScopeKind : uint32_t
{
	MEMORY_SCOPE_INVOCATION = 0,
	MEMORY_SCOPE_SUBGROUP = 1,
	MEMORY_SCOPE_WORK_GROUP = 2,
	MEMORY_SCOPE_DEVICE = 3,
	MEMORY_SCOPE_ALL_SVM_DEVICES = 4,
	MEMORY_SCOPE_ALL_DEVICES = 5,
};

/* Address spaces with a meaning of their own to the memory translation,
 * beside the ones of passes/address_space_info.h. */
enum WriterAddressSpace : unsigned
{
	WRITER_AS_RESOURCE = 10,
	WRITER_AS_ORDERED_GLOBAL = 11, /* reached only through ordered accesses */
	WRITER_AS_VERTEX_INPUT = 12,
	WRITER_AS_PACKED_VERTEX_OUTPUT = 13,
	WRITER_AS_VARYING = 14,
	WRITER_AS_LINK_OUTPUT = 15,
	WRITER_AS_CONTROL_POINT_A = 17,
	WRITER_AS_CONTROL_POINT_INDEXED = 18,
	WRITER_AS_CONTROL_POINT_B = 19,
	WRITER_AS_PATCH_CONSTANT_A = 20,
	WRITER_AS_PATCH_CONSTANT_B = 21,
	WRITER_AS_BLEND_OUTPUT = 22,
	WRITER_AS_UNIFORM = 23,
	WRITER_AS_SAMPLER = 25,
	WRITER_AS_BUFFER = 33, /* five words: address, descriptor pair, one more */
	WRITER_AS_INPUT_CONTROL_POINT = 34,
	WRITER_AS_OUTPUT_CONTROL_POINT = 35,
	WRITER_AS_VERTEX_INPUT_POINT = 36,
	WRITER_AS_HIT_ATTRIBUTE = 37,
	WRITER_AS_PACKED_CONSTANT = 38,
};

/* Memory flags of an instruction record beside the order and scope bits. */
enum UniflexMemoryFlag : uint32_t
{
	UF_MEMORY_FLAG_COHERENT = 0x1,
	UF_MEMORY_FLAG_VOLATILE = 0x4,
};

/* Rounding modes of the conversion sequences. */
enum RoundingMode : uint32_t
{
	ROUND_TOWARD_ZERO = 0,
	ROUND_TO_NEAREST_EVEN = 1,
	ROUND_TOWARD_NEGATIVE = 2,
	ROUND_TOWARD_POSITIVE = 3,
};

/* Address class of a pointer register. */
enum AddressClass : uint32_t
{
	ADDRESS_CLASS_NONE = 0,
	ADDRESS_CLASS_BYTE = 1,
	ADDRESS_CLASS_DWORD_INDEX = 2,
	ADDRESS_CLASS_GENERIC = 3,
};

/* Signedness of a value-register request. */
enum RegisterSignedness : uint32_t
{
	SIGNEDNESS_UNSIGNED = 0,
	SIGNEDNESS_SIGNED = 1,
	SIGNEDNESS_AS_IS = 2,
};

/* The writer's work-item slots: the first slot of each quantity, one slot
 * per dimension where there are three. */
enum WorkItemSlot : uint32_t
{
	WORK_ITEM_SLOT_GLOBAL_SIZE = 1,
	WORK_ITEM_SLOT_LOCAL_SIZE = 4,
	WORK_ITEM_SLOT_LAST_LOCAL_SIZE = 7,
	WORK_ITEM_SLOT_GROUP_COUNT = 10,
	WORK_ITEM_SLOT_GROUP_ID_BASE = 13,
	WORK_ITEM_SLOT_GLOBAL_OFFSET = 16,
	WORK_ITEM_SLOT_BLOCK_COUNT = 19,
	WORK_ITEM_SLOT_SPANS_BLOCKS = 20, /* non-zero when a work-group spans blocks of 128 */
	WORK_ITEM_SLOT_LOCAL_ID = 45,
	WORK_ITEM_SLOT_GROUP_ID = 48,
	WORK_ITEM_SLOT_DRIVER_VALUE_COUNT = 45, /* slots 0 to 44 */
	WORK_ITEM_SLOT_COUNT = 54,
};

/* The families of built-in calls, picked by the prefix of the callee's
 * name. */
enum BuiltinFamily : uint32_t
{
	BUILTIN_FAMILY_NONE = 0,
	BUILTIN_FAMILY_WORK_ITEM_QUERY,
	BUILTIN_FAMILY_DERIVATIVE,
	BUILTIN_FAMILY_HALF_PACKING,
	BUILTIN_FAMILY_ADDRESS_ADDITION,
	BUILTIN_FAMILY_ABSOLUTE_VALUE,
	BUILTIN_FAMILY_IMAGE,
	BUILTIN_FAMILY_FAST_MATH,
	BUILTIN_FAMILY_FENCE,
	BUILTIN_FAMILY_ROUNDING,
	BUILTIN_FAMILY_CONVERSION,
	BUILTIN_FAMILY_PRINTF,
	BUILTIN_FAMILY_HALF_STORAGE,
	BUILTIN_FAMILY_SUBGROUP,
	BUILTIN_FAMILY_BYTE_DOT_PRODUCT,
};

/* The family of a callee's name, or none (builtin_dispatch.cpp). */
BuiltinFamily MatchBuiltinFamily(llvm::StringRef calleeName);

/* Register type of the offset operands of ray data. The program format
 * gives the type no name of its own, so the writer names its number. */
constexpr uint32_t WRITER_REGTYPE_INDEXED_OFFSET = 29;

/* Label numbers of functions that have no label of their own. */
constexpr uint32_t LABEL_CURRENT_FUNCTION = (uint32_t)-1;
constexpr uint32_t LABEL_COEFFICIENT_UPDATE_TASK = (uint32_t)-3;

/* One operand. Never changed once handed out; compared by identity. */
struct UniflexRegisterDesc
{
	llvm::Value *value = nullptr;
	uint32_t regType = UFREG_TYPE_TEMP;
	uint32_t format = UF_REGFORMAT_F32;
	uint32_t componentCount = 1;
	uint32_t regNumber = 0; /* the 32-bit pattern for immediates, the number for labels */
	uint32_t addressClass = ADDRESS_CLASS_NONE;
	uint16_t swizzle = SWIZZLE_XYZW;
	uint8_t arrayTag = 0;
	const UniflexRegisterDesc *indexRegister = nullptr;
	uint32_t indexStride = 1;
};

using RegisterDescList = llvm::SmallVector<const UniflexRegisterDesc *, 16>;

/* Operation-flag bits of memory order and scope, one per kind. */
enum UniflexInstructionFlag : uint32_t
{
	UF_INST_FLAG_ORDER_MONOTONIC = 0x10,
	UF_INST_FLAG_ORDER_ACQUIRE = 0x20,
	UF_INST_FLAG_ORDER_RELEASE = 0x40,
	UF_INST_FLAG_ORDER_ACQUIRE_RELEASE = 0x80,
	UF_INST_FLAG_ORDER_SEQ_CST = 0x100,
	UF_INST_FLAG_SCOPE_INVOCATION = 0x200,
	UF_INST_FLAG_SCOPE_SUBGROUP = 0x400,
	UF_INST_FLAG_SCOPE_WORK_GROUP = 0x800,
	UF_INST_FLAG_SCOPE_DEVICE = 0x1000,
	UF_INST_FLAG_SCOPE_SYSTEM = 0x2000,
	/* Set by the caller of the memory sequence for the back end's own use. */
	UF_INST_FLAG_SEQUENCE_MARK = 0x1,
	/* The last three sources of a sequence load are its own operands. */
	UF_INST_FLAG_EXPLICIT_OPERANDS = 0x2000000,
};

/* Kinds of the memory and atomic sequence; kind 3 copies local words. */
enum MemorySequenceKind : uint32_t
{
	MEMORY_SEQUENCE_LOCAL_COPY = 3,
};

/* The modifier bit of the second source-0 flag. */
constexpr uint8_t UF_SOURCE0_BIT20 = 0x20;

/* The writer's own instruction. */
struct UniflexInstructionRecord
{
	const UniflexRegisterDesc *sources[UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT] = {};
	const UniflexRegisterDesc *dest = nullptr;
	const UniflexRegisterDesc *dest2 = nullptr;
	uint32_t line = 0;
	const llvm::MDNode *scope = nullptr;
	const llvm::DILocation *inlinedAt = nullptr;
	uint32_t opcode = UFOP_NOP;
	uint32_t destModifier = 0;
	uint8_t negateSource0 = 0;
	uint8_t source0Bit20 = 0;
	uint32_t predicate = 0;
	uint32_t flags = 0;
	uint32_t sampleFlags = 0;
	uint8_t destFlag = 0; /* the destination's precise bit */

	/* Sources end at the first empty slot. */
	uint32_t SourceCount() const;
};

class GlintorWriter;

/* A caller's fixed array of program records, filled from the front. */
template <typename Record>
struct ProgramRecordList
{
	Record *records = nullptr;
	uint32_t count = 0;
	uint32_t capacity = 0;
};

/* The records of one converted function, in append order. */
class UniflexInstructionList
{
  public:
	explicit UniflexInstructionList(GlintorWriter &writer) : writer(writer) {}

	/* A count above the slot count is refused: the record keeps no sources
	 * and the writer's emit flag is cleared. */
	UniflexInstructionRecord *Add(uint32_t opcode, const UniflexRegisterDesc *const *operands, uint32_t count,
	                              bool negateSource0, uint32_t memoryOrderKind, uint32_t memoryScopeKind);
	UniflexInstructionRecord *AddWithoutOperands(uint32_t opcode, uint32_t memoryOrderKind = MEMORY_ORDER_NOT_ATOMIC,
	                                             uint32_t memoryScopeKind = MEMORY_SCOPE_DEVICE);

	void SetDebugLocation(uint32_t line, uint32_t column, const llvm::MDNode *scope, const llvm::DILocation *inlinedAt);

	const std::vector<std::unique_ptr<UniflexInstructionRecord>> &Records() const { return records; }

	const UniflexRegisterDesc *returnRegister = nullptr;
	const UniflexRegisterDesc *privateBase = nullptr; /* set by the function conversion */
	int32_t returnPosition = -1;
	uint32_t currentLine = 0;
	uint32_t currentColumn = 0;
	const llvm::MDNode *currentScope = nullptr;
	const llvm::DILocation *currentInlinedAt = nullptr;

  private:
	GlintorWriter &writer;
	std::vector<std::unique_ptr<UniflexInstructionRecord>> records;
};

/* What the writer needs to know about the module it converts. */
struct GlintorWriterSettings
{
	uint32_t apiKind = 0;
	uint32_t stage = 0;
	bool addressing32Bit = false;
	bool unsafeMath = false; /* the target machine's unsafe floating-point math */
	bool nonUniformWorkGroups = false; /* the last work-group of a range may be smaller */
	/* Writer options of the target machine. */
	bool allWorkItemIds = false;
	bool coefficientUpdate = false;
	bool debugInformation = false;
	bool reserveLocalMemory = false;     /* mark a driver-sized block 0 */
	uint32_t localMemoryGranularity = 0; /* words; local sizes round to it */
};

class GlintorWriter
{
  public:
	GlintorWriter(llvm::Module &module, const GlintorWriterSettings &settings, PointerInfoCache &pointers);
	~GlintorWriter();
	GlintorWriter(const GlintorWriter &) = delete;
	GlintorWriter &operator=(const GlintorWriter &) = delete;

	/* Emit flag: cleared by any construct that cannot be translated. */
	bool CanEmit() const { return emit; }
	void ClearEmitFlag() { emit = false; }
	/* A translation whose Part is not built yet: no program, and the
	 * service's name in the module's pending list. */
	void MarkPending(llvm::StringRef service);

	/* Starts the conversion of a function: a new current list, and, for an
	 * entry function, fresh per-function registers. */
	UniflexInstructionList &BeginFunction(llvm::Function &function, bool entryFunction);
	UniflexInstructionList &CurrentList() { return *currentList; }
	llvm::Function *CurrentFunction() const { return currentFunction; }

	/* Register model. */
	const UniflexRegisterDesc *NewTempRegister(uint32_t format, uint32_t componentCount, llvm::Value *value);
	const UniflexRegisterDesc *NewRegisterInClass(uint32_t registerClass, uint32_t format, uint32_t componentCount,
	                                              llvm::Value *value);
	void AlignRegisterCounter(uint32_t registerClass);
	/* The next record of the list for the source kinds whose programs keep
	 * such records (OpenCL, GLSL, SPIR-V); null, with the list unchanged,
	 * for any other kind or when the list is full. */
	template <typename Record>
	Record *ReserveProgramRecord(ProgramRecordList<Record> &list) const
	{
		const uint32_t kind = settings.apiKind;
		if ((kind != API_KIND_OPENCL && kind != API_KIND_GLSL && kind != API_KIND_SPIRV) || list.count >= list.capacity)
			return nullptr;
		return &list.records[list.count++];
	}
	void RoundRegisterClassCounter(uint32_t registerClass, uint32_t multiple);
	uint32_t RegisterClassCounter(uint32_t registerClass) const;
	const UniflexRegisterDesc *GetImmediateRegister(uint32_t bits, uint32_t format);
	const UniflexRegisterDesc *LoadImmediate64(uint64_t bits);
	const UniflexRegisterDesc *GetRegisterComponent(const UniflexRegisterDesc *desc, uint32_t index);
	const UniflexRegisterDesc *GetScalarComponent(const UniflexRegisterDesc *desc, uint32_t index);
	const UniflexRegisterDesc *CloneRegisterWithFormat(const UniflexRegisterDesc *desc, uint32_t format);
	const UniflexRegisterDesc *GetRegisterWithFormat(const UniflexRegisterDesc *desc, uint32_t format);
	const UniflexRegisterDesc *GetRegisterWithSignedness(const UniflexRegisterDesc *desc, bool isSigned);
	const UniflexRegisterDesc *ReshapeRegister(const UniflexRegisterDesc *desc, uint32_t componentCount,
	                                           uint16_t swizzle);
	RegisterDescList SplitRegisterComponents(const UniflexRegisterDesc *desc, uint32_t groupSize);
	const UniflexRegisterDesc *BindValueToRegister(llvm::Value *value, const UniflexRegisterDesc *desc);
	const UniflexRegisterDesc *PromoteHalfFloatFormat(const UniflexRegisterDesc *desc, llvm::Value *value);
	uint32_t GetRegisterFormatForType(llvm::Type *type, unsigned addressSpace, bool mediumPrecision,
	                                  bool isSigned) const;

	/* Instruction builders, appended to the current list. */
	UniflexInstructionRecord *AppendInstruction(uint32_t opcode,
	                                            std::initializer_list<const UniflexRegisterDesc *> sources);
	UniflexInstructionRecord *AddAdd(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b);
	UniflexInstructionRecord *AddSub(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b);
	UniflexInstructionRecord *AddMul(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b);
	UniflexInstructionRecord *AddMad(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b,
	                                 const UniflexRegisterDesc *c);
	UniflexInstructionRecord *AddRecip(const UniflexRegisterDesc *a);
	UniflexInstructionRecord *AddAbs(const UniflexRegisterDesc *a);
	UniflexInstructionRecord *AddMovCBit(const UniflexRegisterDesc *condition, const UniflexRegisterDesc *ifSet,
	                                     const UniflexRegisterDesc *ifClear);
	UniflexInstructionRecord *AddAnd(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b);
	UniflexInstructionRecord *AddShl(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b);
	UniflexInstructionRecord *AddOr(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b);
	UniflexInstructionRecord *AddShr(const UniflexRegisterDesc *a, const UniflexRegisterDesc *b);
	UniflexInstructionRecord *AddJump(const UniflexRegisterDesc *label);
	UniflexInstructionRecord *AddBlock(const UniflexRegisterDesc *label);
	UniflexInstructionRecord *AddIfNZBit(const UniflexRegisterDesc *condition);
	UniflexInstructionRecord *AddMov(const UniflexRegisterDesc *a);
	UniflexInstructionRecord *AddPackHalf2(const UniflexRegisterDesc *value, bool roundToZero);
	UniflexInstructionRecord *EmitMove(const UniflexRegisterDesc *source, uint32_t roundToNearestEven,
	                                   uint32_t destModifier);
	void SetDestinationsFromRegister(UniflexInstructionRecord *record, const UniflexRegisterDesc *registerDesc);

	/* Value registers. */
	const UniflexRegisterDesc *GetValueRegister(llvm::Value *value, uint32_t format = UF_REGFORMAT_UNTYPED,
	                                            uint32_t signedness = SIGNEDNESS_AS_IS);
	void GetPointerRegisterLayout(llvm::Value *value, bool isArgument, uint32_t &addressClass,
	                              uint32_t &componentCount);
	const std::vector<const UniflexRegisterDesc *> &ConstantRegisters() const { return constantRegisters; }

	/* Instruction translation. */
	void TranslateFunctionInstructions(llvm::Function &function);
	void TranslateBinaryOperator(llvm::Instruction &instruction);
	void EmitBinaryOperation(llvm::Instruction &instruction, const UniflexRegisterDesc *a,
	                         const UniflexRegisterDesc *b);
	void TranslateFloatDivision(llvm::Instruction &instruction);

	/* Binds the globals that the function being converted uses. */
	void BindGlobalVariables(llvm::Module &module);
	/* Printf format strings by text, numbered from 1 in order of entry. */
	const std::map<std::string, uint32_t> &FormatStrings() const { return formatStrings; }
	const llvm::MapVector<llvm::GlobalVariable *, const UniflexRegisterDesc *> &GlobalDataRegisters() const
	{
		return globalDataRegisters;
	}
	/* Initialisers of globals that live in the program's constant data. */
	const std::vector<std::pair<const UniflexRegisterDesc *, llvm::Constant *>> &ConstantGlobalData() const
	{
		return constantGlobalData;
	}

	/* Emission helpers: short fixed sequences that several translations
	 * share (emission_helpers.cpp). */
	UniflexInstructionRecord *EmitAddMulAdd(const UniflexRegisterDesc *base, const UniflexRegisterDesc *offset,
	                                        const UniflexRegisterDesc *scale);
	UniflexInstructionRecord *EmitShiftLeftAndNegate64(const UniflexRegisterDesc *magnitude,
	                                                   const UniflexRegisterDesc *shift,
	                                                   const UniflexRegisterDesc *sign,
	                                                   const UniflexRegisterDesc *dest);
	void EmitFloatToInt64(const UniflexRegisterDesc *source, const UniflexRegisterDesc *dest, bool isSigned,
	                      bool saturate, uint32_t roundingMode);
	UniflexInstructionRecord *EmitInt64Convert(const UniflexRegisterDesc *source, llvm::Type *destType,
	                                           bool sourceSigned, bool destSigned, bool saturate, uint32_t roundingMode,
	                                           bool halfAsFloat);
	UniflexInstructionRecord *ExtractPackedElement(const UniflexRegisterDesc *packed,
	                                               const UniflexRegisterDesc *elements, uint32_t byteOffset,
	                                               uint32_t index, uint32_t size, uint32_t count);
	uint32_t UnpackArray(const UniflexRegisterDesc *packed, const UniflexRegisterDesc *elements, llvm::Type *type,
	                     uint32_t byteOffset, uint32_t index);
	uint32_t UnpackStruct(const UniflexRegisterDesc *packed, const UniflexRegisterDesc *elements, llvm::Type *type,
	                      uint32_t byteOffset, uint32_t index);
	uint32_t UnpackAggregate(const UniflexRegisterDesc *packed, const UniflexRegisterDesc *elements, llvm::Type *type);
	void EmitScaledFloatDivide(const UniflexRegisterDesc *quotient, const UniflexRegisterDesc *dividend,
	                           const UniflexRegisterDesc *divisor);
	UniflexInstructionRecord *EmitInt64MinMaxOrAdd(uint32_t operation, const UniflexRegisterDesc *destLow,
	                                               const UniflexRegisterDesc *destHigh, const UniflexRegisterDesc *aLow,
	                                               const UniflexRegisterDesc *aHigh, const UniflexRegisterDesc *bLow,
	                                               const UniflexRegisterDesc *bHigh);
	UniflexInstructionRecord *AddUnpackHalf2(const UniflexRegisterDesc *packed);
	void EmitPackHalfPerComponent(const UniflexRegisterDesc *source, const UniflexRegisterDesc *dest,
	                              uint32_t roundingFlag);
	const UniflexRegisterDesc *GetValueRegisterForSignedness(llvm::Value *value, bool isSigned);
	bool CanUseMaskForBoolean(llvm::Value *value, bool skipVectors, llvm::SmallPtrSetImpl<llvm::Value *> &visited);
	uint32_t GetAccessSizeInBytes(llvm::Type *type, uint32_t alignment) const;
	/* The offset operand of ray data: a constant word offset plus an index
	 * value, folded in when it is a constant, an index register otherwise. */
	const UniflexRegisterDesc *MakeIndexedOffsetOperand(llvm::Value *offset, llvm::Value *index);
	/* An unknown built-in: no program, and no message naming it. */
	void ReportUnknownBuiltin(llvm::StringRef prefix, llvm::StringRef name);

	/* Control flow and calls (control_flow.cpp). The copies that give the
	 * block's phis their values on the edge from the predecessor. */
	void EmitPhiCopies(llvm::BasicBlock &block, llvm::BasicBlock &predecessor);
	/* The function's own list, opened by its label; none for a declaration. */
	UniflexInstructionList *GetFunctionInstructionList(llvm::Function &function);
	/* Every function with a body that the program calls, each once. */
	const std::vector<llvm::Function *> &CalledFunctions() const { return calledFunctions; }

	/* Sub-dword packing and the memory sequence (packing.cpp). */
	void PackSmallVectorIntoDwords(const UniflexRegisterDesc *dest, const UniflexRegisterDesc *source,
	                               llvm::Type *type);
	/* The kind is the LLVM address space: local memory is copied from the
	 * first operand's buffer, any other space loads through MEMLD with its
	 * code; the last three operands are used when the second and third are
	 * given. The mark sets the coherent flag. */
	UniflexInstructionRecord *EmitMemoryAccessSequence(const UniflexRegisterDesc *address, uint32_t kind,
	                                                   uint32_t memoryOrderKind, uint32_t memoryScopeKind, bool mark,
	                                                   const UniflexRegisterDesc *first,
	                                                   const UniflexRegisterDesc *second,
	                                                   const UniflexRegisterDesc *third, uint32_t count);
	bool UsedMemoryAccessSequence() const { return usedMemoryAccessSequence; }
	/* Stores the source's words through the pointer of the memory
	 * instruction one element of its alignment at a time. */
	void UnpackDwordsIntoSmallElements(const UniflexRegisterDesc *source, const UniflexRegisterDesc *pointer,
	                                   llvm::Instruction &access);

	/* Private-memory words and element stores (load_store.cpp). The word at
	 * a byte offset from a private pointer, as an indexed register. */
	const UniflexRegisterDesc *GetPrivateElementRegister(const UniflexRegisterDesc *pointer, uint32_t format,
	                                                     uint32_t byteOffset);
	/* Writes count elements of the value's format at element index `element`
	 * from a private pointer; words written in part keep their other bytes. */
	void StoreRegisterElement(const UniflexRegisterDesc *value, const UniflexRegisterDesc *pointer, uint32_t element,
	                          uint32_t count, llvm::Instruction &access);
	/* The memory object a pointer is rooted at (its base object when it
	 * has no root), or null; remembered per base object, since every access
	 * asks. */
	llvm::Value *RootMemoryObject(llvm::Value *pointer);
	/* The array tag of a private memory object's registers. */
	void SetMemoryObjectTag(llvm::Value *object, uint8_t tag) { memoryObjectTags[object] = tag; }

	/* Work-group sequences (work_group.cpp). The required size is the
	 * function's, zeros when none is recorded. */
	void SetRequiredWorkGroupSize(uint32_t x, uint32_t y, uint32_t z);
	uint64_t RequiredWorkGroupSizeProduct() const;
	UniflexInstructionRecord *EmitBarrier(const UniflexRegisterDesc *fenceFlags);
	const UniflexRegisterDesc *GetIsLastWorkGroup(uint32_t dimension);
	const UniflexRegisterDesc *GetLocalSize(uint32_t dimension);
	const UniflexRegisterDesc *GetWorkGroupSlotCount();
	const UniflexRegisterDesc *GetFlatLocalSlotIndex();

	/* Instruction families: casts.cpp, comparisons.cpp, control_flow.cpp. */
	void TranslateCast(llvm::Instruction &instruction);
	void TranslateComparisonOrSelect(llvm::Instruction &instruction);
	void TranslateElementInstruction(llvm::Instruction &instruction);
	void TranslateReturnWithValue(llvm::Instruction &instruction);
	void TranslateBranch(llvm::Instruction &instruction);
	void TranslateSwitch(llvm::Instruction &instruction);
	void TranslateUserCall(llvm::CallInst &call);
	/* Whether the pointer and every pointer it meets address whole words;
	 * the answer is kept for every value visited. */
	bool IsDwordAlignedPointer(llvm::Value *pointer);

	/* Intrinsic calls (intrinsics.cpp, integer_intrinsics.cpp). The integer
	 * lowering answers whether it took the call. */
	bool LowerIntegerIntrinsic(llvm::CallInst &call);
	/* The pack and unpack format code of an element width, an F32 immediate. */
	const UniflexRegisterDesc *GetPackFormatImmediate(uint32_t width, bool isSigned);
	/* MOV with its source negated; the caller sets the destination. */
	UniflexInstructionRecord *AppendNegatedMove(const UniflexRegisterDesc *source);
	/* MIN or MAX; a 64-bit element (two words) by comparison and select. */
	void EmitIntegerMinMax(const UniflexRegisterDesc *result, const UniflexRegisterDesc *a,
	                       const UniflexRegisterDesc *b, bool isMax, unsigned width);
	void EmitSaturatingAddSub(const UniflexRegisterDesc *result, const UniflexRegisterDesc *a,
	                          const UniflexRegisterDesc *b, bool isAdd, bool isSigned, unsigned width);

	/* Services of later Parts, stand-ins in pending.cpp until they are built. */
	const UniflexRegisterDesc *GetWorkItemSlot(uint32_t slot);
	UniflexInstructionRecord *AddBarrier();
	void TranslateIntrinsicCall(llvm::CallInst &call);
	void TranslateOpenCLBuiltinCall(llvm::CallInst &call);
	/* The OpenCL support calls that need the writer's own state. */
	void TranslateChildKernelOffset(llvm::CallInst &call, bool argumentOffset);
	void TranslateLocalMemoryCall(llvm::CallInst &call, llvm::StringRef name);
	void TranslateWorkGroupCall(llvm::CallInst &call, llvm::StringRef name);
	void TranslateAsyncStridedCopy(llvm::CallInst &call);
	void TranslateBuiltinFamilyCall(BuiltinFamily family, llvm::CallInst &call);

	/* Calls of body-less functions: the built-in families first
	 * (builtin_dispatch.cpp), then for graphics modules the texture, image,
	 * ray and special-register calls (texture_calls.cpp, image_atomics.cpp,
	 * ray_calls.cpp, special_calls.cpp) and last the ZUL:: intrinsics
	 * (zul_calls.cpp). The first two answer whether they took the call. */
	bool TranslateBuiltinCall(llvm::CallInst &call);
	bool TranslateTextureAndRayCall(llvm::CallInst &call);
	void TranslateZULIntrinsicCall(llvm::CallInst &call);
	UniflexInstructionRecord *AddLdLod(const UniflexRegisterDesc *image, const UniflexRegisterDesc *sampler,
	                                   const UniflexRegisterDesc *coordinates,
	                                   const UniflexRegisterDesc *dimensionality);
	UniflexInstructionRecord *AddProgPack(const UniflexRegisterDesc *value, const UniflexRegisterDesc *formatWord);
	/* Loads and stores of tessellation control points (control_points.cpp). */
	void TranslateControlPointAccess(llvm::Instruction &instruction);
	/* The fixed register the control-point index goes into: the index of
	 * the control-point data registers. */
	const UniflexRegisterDesc *ControlPointIndexRegister();

	/* Ordered loads, the memory-load builders and the integer services
	 * (memory_services.cpp). */
	UniflexInstructionRecord *TranslateLoad(llvm::LoadInst &load);
	/* MEMLD without order or scope; the caller sets the destination. */
	UniflexInstructionRecord *AppendMemoryLoad(const UniflexRegisterDesc *address, uint32_t offsetWords,
	                                           uint32_t countWords, unsigned addressSpace,
	                                           const UniflexRegisterDesc *extra1 = nullptr,
	                                           const UniflexRegisterDesc *extra2 = nullptr, uint32_t extra3 = 0);
	/* One word through the memory sequence: LOCALCOPY from the local buffer
	 * for address space 3, MEMLD otherwise. */
	UniflexInstructionRecord *EmitMemoryLoad(const UniflexRegisterDesc *address, unsigned addressSpace,
	                                         uint32_t memoryOrderKind, uint32_t memoryScopeKind, bool coherent,
	                                         const UniflexRegisterDesc *localBuffer,
	                                         const UniflexRegisterDesc *extra1 = nullptr,
	                                         const UniflexRegisterDesc *extra2 = nullptr, uint32_t extra3 = 0);
	/* The low and high words of an address; a one-word address has high word 0. */
	const UniflexRegisterDesc *AddressLowWord(const UniflexRegisterDesc *address);
	const UniflexRegisterDesc *AddressHighWord(const UniflexRegisterDesc *address);
	/* False, emitting nothing, unless the result is a 64-bit integer. */
	bool EmitWordPairOp(uint32_t opcode, const UniflexRegisterDesc *dest, const UniflexRegisterDesc *a,
	                    const UniflexRegisterDesc *b);
	struct DivisionOperands
	{
		const UniflexRegisterDesc *result = nullptr;
		const UniflexRegisterDesc *a = nullptr;
		const UniflexRegisterDesc *b = nullptr;
	};
	bool GetDivisionOperands(llvm::Instruction &instruction, bool isSigned, DivisionOperands &operands);
	void EmitDivision(llvm::Instruction &instruction, bool isSigned);
	void EmitRemainder(llvm::Instruction &instruction, bool isSigned);
	/* Incremented before each buffer access, so the first passes 1. */
	uint32_t NextBufferAccessNumber() { return ++bufferAccessCount; }

	/* Loads and stores by address space (load_store.cpp). */
	UniflexInstructionRecord *EmitLoad(const UniflexRegisterDesc *dest, const UniflexRegisterDesc *pointer,
	                                   uint32_t elementOffset, uint32_t count, llvm::LoadInst &load);
	void EmitLoadThroughPointer(const UniflexRegisterDesc *dest, const UniflexRegisterDesc *pointer,
	                            llvm::LoadInst &load);
	void EmitStore(const UniflexRegisterDesc *value, const UniflexRegisterDesc *pointer, uint32_t count,
	               llvm::Instruction &store, uint32_t elementOffset);
	UniflexInstructionRecord *EmitMemStore(const UniflexRegisterDesc *address, const UniflexRegisterDesc *value,
	                                       uint32_t count, bool isVolatile, const UniflexRegisterDesc *extra1 = nullptr,
	                                       const UniflexRegisterDesc *extra2 = nullptr, uint32_t extra3 = 0);
	UniflexInstructionRecord *EmitMemStoreWithKinds(const UniflexRegisterDesc *address,
	                                                const UniflexRegisterDesc *value, uint32_t count,
	                                                uint32_t memoryOrderKind, uint32_t memoryScopeKind, bool coherent,
	                                                const UniflexRegisterDesc *extra1 = nullptr,
	                                                const UniflexRegisterDesc *extra2 = nullptr, uint32_t extra3 = 0);
	UniflexInstructionRecord *EmitLocalCopy(const UniflexRegisterDesc *object, const UniflexRegisterDesc *address,
	                                        uint32_t elementOffset, uint32_t count, uint32_t memoryOrderKind,
	                                        uint32_t memoryScopeKind);
	/* Words through a word-index generic pointer: a switch over its space
	 * tag with a local and a private arm; any other space is refused. */
	void AccessGenericWords(const UniflexRegisterDesc *pointer, const UniflexRegisterDesc *data, uint32_t words,
	                        bool store);
	/* MEMST of the words of a value, without the volatile flag. */
	UniflexInstructionRecord *AppendMemStore(const UniflexRegisterDesc *high, const UniflexRegisterDesc *address,
	                                         const UniflexRegisterDesc *value, uint32_t count, uint32_t memoryOrderKind,
	                                         uint32_t memoryScopeKind, const UniflexRegisterDesc *extra1,
	                                         const UniflexRegisterDesc *extra2, uint32_t extra3);
	/* The local register a store into local memory copies to, and the
	 * value moved out of local memory when it lives there; false, with the
	 * emit flag cleared, when the object has no local register. */
	bool GetLocalStoreOperands(llvm::Value *pointer, const UniflexRegisterDesc *&value,
	                           const UniflexRegisterDesc *&object);
	/* A new register holding the address advanced by a byte count. */
	const UniflexRegisterDesc *AdvanceAddress(const UniflexRegisterDesc *address, uint32_t bytes);
	void EmitUnalignedLoad(const UniflexRegisterDesc *target, const UniflexRegisterDesc *pointer, llvm::LoadInst &load);
	void ConvertToMemoryLayout(const UniflexRegisterDesc *value, const UniflexRegisterDesc *dest, llvm::Type *type);
	/* The local-memory register of the object a pointer addresses; null,
	 * with the emit flag cleared, when the object has none. */
	const UniflexRegisterDesc *GetLocalObjectRegister(llvm::Value *pointer);

	/* alloca, load, store and getelementptr (memory_access.cpp). */
	void TranslateMemoryInstruction(llvm::Instruction &instruction);
	void TranslateStore(llvm::StoreInst &store);
	void TranslateControlPointOrVertexAccess(llvm::Instruction &access);
	void TranslateHitAttributeAccess(llvm::Instruction &access);
	void TranslateGetElementPointer(llvm::GetElementPtrInst &element);

	/* atomicrmw and cmpxchg (atomics.cpp). */
	void TranslateAtomicInstruction(llvm::Instruction &instruction);

	/* Registers of shader inputs, outputs and resources (register_binding.cpp). */
	const UniflexRegisterDesc *BindGlobalVariableRegister(llvm::GlobalVariable &global);
	/* Private and global-memory globals (global_binding.cpp). A read-only
	 * private object gets the next number, its storage's array tag; false,
	 * with the emit flag cleared, when the numbers run out. */
	bool NumberReadOnlyObject(llvm::Value *object, uint8_t &number);
	void BindPrivateGlobal(llvm::GlobalVariable &global);
	void BindGlobalMemoryGlobal(llvm::GlobalVariable &global);
	/* Registers bound by binding number, in order (read by the record). */
	const std::vector<const UniflexRegisterDesc *> &BoundRegisters() const { return boundRegisters; }

	/* Local-memory, offset and device-enqueue data registers
	 * (special_registers.cpp). */
	const UniflexRegisterDesc *MakeLocalMemoryRegister(const UniflexRegisterDesc *pointer, uint32_t wordOffset,
	                                                   uint32_t format, uint32_t byteScale);
	const UniflexRegisterDesc *MakeOffsetRegister(const UniflexRegisterDesc *base, const UniflexRegisterDesc *index,
	                                              uint32_t componentOffset, uint32_t format, uint32_t indexStride,
	                                              uint32_t componentCount);
	const UniflexRegisterDesc *GetPDSDataRegisters(const UniflexRegisterDesc *index, uint32_t kind);
	/* The whole "EnqueuedKernelArguments" (or "EnqueuedKernelConsts") register. */
	const UniflexRegisterDesc *GetEnqueuedKernelData(bool arguments);
	/* The local-memory register of a memory object (the layout of local
	 * memory enters them). */
	void SetMemoryObjectRegister(llvm::Value *object, const UniflexRegisterDesc *desc)
	{
		memoryObjectRegisters[object] = desc;
	}

	/* Function and kernel conversion (function_conversion.cpp): each function
	 * of the set in order, one record of the output each. */
	void ConvertFunctions(const FunctionSet &functions, GlintorProgramOutput *output);
	void ResetFunctionState();
	const UniflexRegisterDesc *NewLocalMemoryRegister(uint32_t block, uint32_t componentCount);
	/* The work-item slots of an OpenCL kernel or compute shader, and the
	 * split of the packed local-ID register. */
	void SetUpWorkItemRegisters(llvm::Function &function, bool computeShader);
	void UnpackLocalIds();
	const UniflexRegisterDesc *WorkItemSlotRegister(uint32_t slot) const { return workItemSlots[slot]; }
	const std::vector<std::unique_ptr<UniflexInstructionList>> &InstructionLists() const { return lists; }
	/* Registers held for shader inputs and outputs. */
	const std::vector<const UniflexRegisterDesc *> &ReservedRegisters() const { return reservedRegisters; }
	/* Local-memory objects by block number order: the null key is the
	 * shared local block. */
	const llvm::MapVector<llvm::Value *, const UniflexRegisterDesc *> &MemoryObjectRegisters() const
	{
		return memoryObjectRegisters;
	}
	/* Local-space globals the function uses, by decreasing alignment. */
	const std::vector<llvm::GlobalVariable *> &LocalObjects() const { return localObjects; }
	void ClearLocalObjects() { localObjects.clear(); }
	const APIInfo *Api() const { return api; }
	void SetAPIInfo(const APIInfo *info) { api = info; }
	PointerInfoCache &Pointers() { return pointers; }
	const llvm::CallGraph &GetCallGraph();
	/* Internal globals grouped by binding: address space 10, and for GLSL
	 * address spaces 1 and 11. */
	WriterResourceGroups resourceGroups;
	/* Byte offsets of the OpenCL program-scope globals in their image. */
	std::map<const llvm::GlobalVariable *, uint32_t> programGlobalOffsets;
	/* Per-function flags copied into the record. */
	bool writesMemory = false;
	bool usesSubgroups = false;
	bool usesPrintf = false;
	/* The records of the compile, where the child kernels of an enqueue are. */
	GlintorProgramOutput *programOutput = nullptr;

	/* Kernel arguments and local memory (kernel_arguments.cpp,
	 * local_memory.cpp). The argument records belong to the writer until
	 * the record takes them; a function without a program frees them. */
	KernelArgumentRecord *kernelArguments = nullptr;
	uint32_t kernelArgumentCount = 0;
	/* The register of each used argument, in argument order. */
	std::vector<std::pair<llvm::Argument *, const UniflexRegisterDesc *>> argumentRegisters;
	/* Used local-pointer arguments: buffers the host sizes at launch. */
	std::vector<llvm::Argument *> localPointerArguments;
	uint32_t localByteCount = 0; /* of the shared block 0 */
	bool usesLocalMemory = false;
	bool localPointerArgumentUsed = false;
	void FreeKernelArguments();
	/* Replaces the home register of a value by a copy of the descriptor. */
	const UniflexRegisterDesc *RebindValueRegister(llvm::Value *value, const UniflexRegisterDesc &desc);

	/* The debug-information builder of the run, when debug information
	 * is asked for; it reads the tables below when a record is exported. */
	UniflexDebugBuilder *debugBuilder = nullptr;
	/* The debug scope and inlining location of each input instruction of
	 * the last program written, in program order; kept only with a debug
	 * builder, since the back end's record has no room for them. */
	std::vector<std::pair<const llvm::MDNode *, const llvm::DILocation *>> instructionScopes;
	/* The home register of a value, or null; makes none. */
	const UniflexRegisterDesc *LookupValueRegister(const llvm::Value *value) const
	{
		return valueRegisters.lookup(const_cast<llvm::Value *>(value));
	}
	/* The array tag of a private memory object's registers, when it has one. */
	bool LookupMemoryObjectTag(const llvm::Value *object, uint8_t &tag) const
	{
		auto found = memoryObjectTags.find(const_cast<llvm::Value *>(object));
		if (found == memoryObjectTags.end())
		{
			return false;
		}
		tag = found->second;
		return true;
	}

	/* Samplers and images that the call translations bind, in binding
	 * order: a sampler's value is its argument or constant, or none. */
	struct SamplerEntry
	{
		llvm::Value *value;
		const UniflexRegisterDesc *desc;
	};
	std::vector<SamplerEntry> samplerTable;
	std::vector<SamplerEntry> imageTable;

	/* Read by the record tables. */
	const llvm::MapVector<llvm::Value *, uint32_t> &PrivateObjectNumbers() const { return privateObjectNumbers; }
	uint32_t PrivateGlobalWords() const { return privateGlobalWords; }
	const UniflexRegisterDesc *GlobalDataBase() const { return globalDataBase; }
	void ClearConstantRegisters() { constantRegisters.clear(); }
	/* Shader resources (shader_resources.cpp). */
	void SetGlobalDataRegister(llvm::GlobalVariable *global, const UniflexRegisterDesc *desc)
	{
		globalDataRegisters[global] = desc;
	}
	/* A static-constant register holding the constant's words. */
	const UniflexRegisterDesc *NewStaticConstantRegister(llvm::Constant *constant, uint32_t words);
	void AdvanceRegisterClassCounter(uint32_t registerClass, uint32_t components);
	const UniflexRegisterDesc *NewRegisterDescriptor(const UniflexRegisterDesc &desc) { return NewDescriptor(desc); }
	llvm::GlobalVariable *BarrierCounter() const { return barrierCounter; }
	llvm::Function *CoefficientUpdateTask() const { return coefficientUpdateTask; }
	void SetScratchWords(uint32_t words) { scratchWords = words; }
	/* The local register of the coefficient-update scratch, or null. */
	const UniflexRegisterDesc *CoefficientUpdateScratch() const;
	void SetCurrentList(UniflexInstructionList *list) { currentList = list; }

	llvm::Module &GetModule() { return module; }
	const GlintorWriterSettings &Settings() const { return settings; }
	const AddressSpaceInfo &SpaceInfo() const { return spaceInfo; }

  private:
	friend class UniflexInstructionList;
	UniflexRegisterDesc *NewDescriptor(const UniflexRegisterDesc &from);
	UniflexRegisterDesc *AllocateInClass(uint32_t registerClass, uint32_t format, uint32_t componentCount,
	                                     llvm::Value *value);
	UniflexRegisterDesc *NewValueRegisterInClass(uint32_t registerClass, uint32_t format, uint32_t componentCount,
	                                             llvm::Value *value);
	uint32_t &CounterOf(uint32_t registerClass);
	const UniflexRegisterDesc *MakeConstantRegister(llvm::Constant *constant, uint32_t format, uint32_t signedness);
	const UniflexRegisterDesc *MakeValueRegister(llvm::Value *value, uint32_t format, uint32_t signedness);
	void TranslateInstruction(llvm::Instruction &instruction);
	void TranslateCall(llvm::CallInst &call);
	/* function_conversion.cpp */
	void ConvertFunction(llvm::Function &function, GlintorProgramOutput *output);
	const UniflexRegisterDesc *AddLocalAuxiliaryGlobal(const char *name, uint32_t words, uint32_t componentCount);
	void CreateWorkGroupFunctionBuffer(llvm::Function &function);
	void TranslateCalledFunctions();
	void FinishFunction();
	/* casts.cpp */
	void TranslateTrunc(llvm::Instruction &instruction);
	void TranslateIntExtension(llvm::Instruction &instruction);
	void TranslateFPToInt(llvm::Instruction &instruction);
	void TranslateIntToFP(llvm::Instruction &instruction);
	void TranslateFloatResize(llvm::Instruction &instruction);
	void TranslateBitCast(llvm::Instruction &instruction);
	void TranslatePtrToInt(llvm::Instruction &instruction);
	void TranslateAddrSpaceCast(llvm::Instruction &instruction);
	/* comparisons.cpp */
	void TranslateICmp(llvm::Instruction &instruction);
	void TranslateFCmp(llvm::Instruction &instruction);
	void TranslateSelect(llvm::Instruction &instruction);
	void ToIntegerBooleanUnlessMaskWillDo(llvm::Instruction &instruction, const UniflexRegisterDesc *d);
	void TranslateExtract(llvm::Instruction &instruction, llvm::Value *aggregate, uint32_t offset);
	void TranslateInsert(llvm::Instruction &instruction, llvm::Value *aggregate, llvm::Value *element, uint32_t offset);
	void TranslateShuffle(llvm::ShuffleVectorInst &shuffle);
	/* control_flow.cpp */
	void EmitJumpAlongEdge(llvm::BasicBlock &successor, llvm::BasicBlock &predecessor);
	void SetPreciseFlag(UniflexInstructionRecord *record, llvm::Instruction &instruction);
	void BindConstantGlobal(llvm::GlobalVariable &global);
	bool IsUsedByReachablePrintf(llvm::GlobalVariable &global);

	llvm::Module &module;
	GlintorWriterSettings settings;
	PointerInfoCache &pointers;
	AddressSpaceInfo spaceInfo;
	bool emit = true;

	llvm::Function *currentFunction = nullptr;
	UniflexInstructionList *currentList = nullptr;
	std::vector<std::unique_ptr<UniflexInstructionList>> lists;

	std::vector<std::unique_ptr<UniflexRegisterDesc>> ownedDescriptors;
	std::map<std::pair<uint32_t, uint32_t>, const UniflexRegisterDesc *> immediates;
	std::map<std::pair<const UniflexRegisterDesc *, uint32_t>, const UniflexRegisterDesc *> components;
	std::vector<uint32_t> counters;
	llvm::MapVector<llvm::Value *, const UniflexRegisterDesc *> valueRegisters;
	std::vector<const UniflexRegisterDesc *> constantRegisters;
	llvm::MapVector<llvm::GlobalVariable *, const UniflexRegisterDesc *> globalDataRegisters;
	std::vector<std::pair<const UniflexRegisterDesc *, llvm::Constant *>> constantGlobalData;
	std::map<std::string, uint32_t> formatStrings;
	std::unique_ptr<llvm::CallGraph> callGraph;
	/* Earlier answers of IsDwordAlignedPointer: 2 aligned, 1 not. */
	llvm::DenseMap<llvm::Value *, uint8_t> dwordAlignedMemo;
	std::map<llvm::Function *, UniflexInstructionList *> functionLists;
	std::vector<llvm::Function *> calledFunctions;
	bool usedMemoryAccessSequence = false;
	llvm::DenseMap<llvm::Value *, uint8_t> memoryObjectTags;
	llvm::DenseMap<llvm::Value *, llvm::Value *> rootObjects;
	uint32_t requiredWorkGroupSize[3] = {0, 0, 0};
	const APIInfo *api = nullptr;
	const UniflexRegisterDesc *workItemSlots[WORK_ITEM_SLOT_COUNT] = {};
	std::vector<const UniflexRegisterDesc *> reservedRegisters;
	llvm::MapVector<llvm::Value *, const UniflexRegisterDesc *> memoryObjectRegisters;
	std::vector<llvm::GlobalVariable *> localObjects;
	/* The auxiliary local globals of the function; never in the module. */
	std::vector<std::unique_ptr<llvm::GlobalVariable>> auxiliaryGlobals;
	llvm::GlobalVariable *barrierCounter = nullptr;
	/* Of the entry function being converted: its lists get a private-memory
	 * base, except the list of its coefficient-update task. */
	bool entryNeedsPrivateMemory = false;
	llvm::Function *coefficientUpdateTask = nullptr;
	const UniflexRegisterDesc *bufferHalfSelector = nullptr;
	uint32_t scratchWords = 0;
	/* Memory access: buffer accesses so far, private words taken by the
	 * globals, read-only private objects by number, the global-data base. */
	uint32_t bufferAccessCount = 0;
	uint32_t privateGlobalWords = 0;
	llvm::MapVector<llvm::Value *, uint32_t> privateObjectNumbers;
	const UniflexRegisterDesc *globalDataBase = nullptr;
	std::vector<const UniflexRegisterDesc *> boundRegisters;
	/* The device-enqueue placeholders, made once per writer. */
	std::vector<std::unique_ptr<llvm::GlobalVariable>> pdsPlaceholders;
};

/* memory_services.cpp: order and scope kinds of an access, and their flags. */
uint32_t GetMemoryOrderKind(const llvm::Instruction &instruction);
uint32_t GetMemoryScopeKind(const llvm::Instruction &instruction);
uint32_t MemoryKindFlags(uint32_t memoryOrderKind, uint32_t memoryScopeKind);
bool IsDeviceScopeAtomic(uint32_t apiKind, const llvm::Instruction &instruction);
void ApplyGpuCacheConfig(UniflexInstructionRecord *record, uint32_t apiKind, const llvm::Instruction &instruction);
/* The address-space code of a memory load. */
uint32_t GetUniflexAddressSpaceCode(unsigned addressSpace);
/* The swizzle that lists the channels of a write mask and repeats the last. */
uint16_t GetMaskSwizzle(uint32_t mask);
bool HasSubDwordScalar(llvm::Type *type, bool nested);
/* register_model.cpp: the array tag of a class's registers. */
uint8_t GetRegisterClassArrayTag(uint32_t registerClass);
uint32_t GetRegisterClassType(uint32_t registerClass);

/* The low bits of a value of that many bytes, a word at most. */
inline uint32_t LowBytesMask(uint32_t bytes)
{
	return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
}

/* Whether a constant is one 32-bit word, and which. */
bool GetConstantWord(const llvm::Constant *constant, uint32_t &word);
/* The 64-bit pattern of a floating-point constant (or of the one constant a
 * vector constant repeats) as an IEEE double. */
bool GetConstant64Bits(const llvm::Constant *constant, uint64_t &bits);

/* The leaves of a tree of phi and select values, each under the running
 * count at its first visit. */
struct PhiSelectLeafCollector
{
	llvm::MapVector<llvm::Value *, int32_t> leaves;
	int32_t count = 0;
};

/* Whether the value is a phi or a select; its leaves are collected. A phi
 * or select met again (a loop through phis) is not expanded twice. */
bool CollectPhiSelectLeaves(PhiSelectLeafCollector &collector, llvm::Value *value);

/* The allocation size, a three-element vector of word-sized elements
 * counting three elements. */
uint64_t GetPackedVectorAllocSize(llvm::Type *type, const AddressSpaceInfo &info);
/* Whether any mask entry picks an element of the first operand. */
bool ShuffleSelectsFirstOperand(const llvm::ShuffleVectorInst &shuffle);
/* Whether the type holds a scalar that is not a whole number of words. */
bool TypeHasSubDwordScalars(llvm::Type *type);
/* Whether any argument of the function is a pointer in that space. */
bool FunctionHasPointerArgumentInAddressSpace(llvm::Function &function, unsigned addressSpace);
/* Zeroed 8-byte words from the C allocator; exhausted memory ends the process. */
uint64_t *CallocWordsOrDie(size_t count);

/* A byte buffer that grows by whole blocks, zero-filled. */
struct ZeroFilledBuffer
{
	size_t blockSize = 256;
	uint8_t **data = nullptr;
	size_t used = 0;
	size_t capacity = 0;

	/* Room for count more bytes; returns the first of the new bytes. */
	uint8_t *Grow(size_t count);
};

/* The end of the process for what no input can cause: exhausted memory. */
[[noreturn]] void WriterOutOfMemory();

#endif /* GLINTOR_TARGET_WRITER_GLINTOR_WRITER_H */
