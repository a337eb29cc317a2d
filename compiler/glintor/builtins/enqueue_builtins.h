/*
 * Device-side enqueue: the child kernel made from a block, the support
 * functions the back end implements, and the writers of the launch.
 *
 * A child launch takes words from three device buffers (PDS data, shareds,
 * control stream), copies the child's precompiled words into them, places
 * the arguments and work-group constants in the shareds and writes the
 * control stream the hardware reads. What only the driver knows is read at
 * run time through the "::ZUL:" support functions, declared here without a
 * body.
 *
 * Names used elsewhere for the same things: BuildEnqueuedKernel is
 * CreateEnqueuedKernelFunction, DeclareEnqueueRuntime is
 * DeclareEnqueueRuntimeFunctions, CBUFGetBufferSpaceWriter is
 * CtrlBufferSpaceWriter, CBUFWriteCtrlStreamWriter is CtrlStreamWriter, and
 * the block index table is IndirectCallLoweringState::RegisterFunctionPointer
 * (passes/indirect_calls.h).
 */
#ifndef GLINTOR_BUILTINS_ENQUEUE_BUILTINS_H
#define GLINTOR_BUILTINS_ENQUEUE_BUILTINS_H

#include <cstdint>

#include "builtins/builtin_writer.h"
#include "passes/address_space_info.h"

namespace llvm
{
class AllocaInst;
class CallInst;
class Function;
class Module;
class StructType;
} // namespace llvm

enum EnqueueRuntimeFunction : uint32_t
{
#define ENQUEUE_RUNTIME(id, name, signature, attributes) id,
#include "builtins/enqueue_runtime.def"
	ENQUEUE_RUNTIME_COUNT
};

/* The support functions of one module, by EnqueueRuntimeFunction. */
struct EnqueueRuntimeFunctions
{
	llvm::Function *functions[ENQUEUE_RUNTIME_COUNT] = {};
	llvm::IntegerType *int32Type = nullptr;

	llvm::Function *operator[](EnqueueRuntimeFunction id) const { return functions[id]; }
};

/* The enqueue results of the built-in declarations' header. */
enum EnqueueStatus : int32_t
{
	ENQUEUE_SUCCESS = 0,
	ENQUEUE_INVALID_NDRANGE = 2,
	ENQUEUE_DEVICE_QUEUE_FULL = 4,
};

/* Fields of the header's ndrange_t, by number. */
enum NDRangeField : uint32_t
{
	NDRANGE_GLOBAL_SIZE = 0,
	NDRANGE_LOCAL_SIZE = 1,
	NDRANGE_GLOBAL_OFFSET = 2,
	NDRANGE_NON_UNIFORM_LOCAL_SIZE = 3,
	NDRANGE_NUM_WGS = 4,
	NDRANGE_WORK_GROUP_OFFSET = 5,
	NDRANGE_ENQUEUED_NUM_WORK_GROUPS = 6,
	NDRANGE_ENQUEUED_LOCAL_WORK_SIZE = 7,
	NDRANGE_CDM_SLOT_SIZE = 8,
	NDRANGE_NON_UNIFORM = 9,
};

extern const char *const NDRANGE_RECORD_NAME;  /* "struct.ndrange_t" */
extern const char *const ENQUEUED_KERNEL_NAME; /* "::ZUL::EnqueuedKernel" */
extern const char *const KERNEL_ENQUEUE_NAME;  /* "::ZUL:KernelEnqueue" */
/* A packed local-size component holds the size minus one in 10 bits. */
constexpr uint32_t CTRL_STREAM_SIZE_BITS = 10;
constexpr uint32_t CTRL_STREAM_MAX_SIZE = 1u << CTRL_STREAM_SIZE_BITS;

/* The module's ndrange_t, or the header's layout under that name. */
llvm::StructType *GetOrCreateNDRangeType(llvm::Module &module);

/* Declares every support function in the module (by name and type) and
 * records them. */
void DeclareEnqueueRuntimeFunctions(EnqueueRuntimeFunctions &runtime, llvm::Module &module);

/* The child kernel of one block: the captured values and the block's
 * further parameters become parameters, rebuilt into a block literal on the
 * child's stack and handed to a copy of the block's body. Null, with a
 * compile failure naming the call, when the literal does not have the shape
 * clang gives it. */
llvm::Function *CreateEnqueuedKernelFunction(llvm::CallInst *enqueue, llvm::AllocaInst *literal,
                                             llvm::Function *invoke);

/* "::ZUL::CBUF_GetBufferSpace": takes Size words at the next multiple of
 * Align from a buffer of NumMaxChildren such allocations, or sets pError
 * and takes nothing. */
class CtrlBufferSpaceWriter : public BuiltinWriter
{
  public:
	explicit CtrlBufferSpaceWriter(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override;
};

/* "::ZUL::CBUF_WriteCtrlStream": one child's control stream from its
 * precompiled stream and the launch geometry. */
class CtrlStreamWriter : public BuiltinWriter
{
  public:
	explicit CtrlStreamWriter(const BuiltinCallContext &context);
	void Run() override;

	/* The low and high part functions: AS 5, then 1 ("G"), then 2 ("C"). */
	FunctionHandle highPart, lowPart, highPartG, lowPartG, highPartC, lowPartC;
};

/* Gives the two buffer functions of the record their default bodies when
 * the module holds only their declarations. */
void WriteDefaultBufferBodies(const EnqueueRuntimeFunctions &runtime, const APIInfo *apiInfo);

/* The body of one "::ZUL:KernelEnqueue". */
class KernelEnqueueWriter : public BuiltinWriter
{
  public:
	KernelEnqueueWriter(const BuiltinCallContext &context, const EnqueueRuntimeFunctions &runtime,
	                    uint32_t fixedParameterCount);
	void Run() override;

	FunctionHandle highPart, lowPart, highPartG, lowPartG, highPartC, lowPartC;
	FunctionHandle argSharedOffset, wgConstSharedOffset, getBufferSpace;
	AddressSpaceInfo spaceInfo;
	const EnqueueRuntimeFunctions *runtime;
	/* Every parameter but the trailing local-memory sizes. */
	uint32_t fixedParameterCount;

  private:
	BuiltinExpr Query(EnqueueRuntimeFunction id, llvm::ArrayRef<BuiltinValue> operands = {});
	/* Word j of x for the shareds; false (and a compile failure) for a
	 * value that has no word placement. */
	bool GetDword(const BuiltinExpr &x, uint32_t j, BuiltinExpr &word);
	void StoreIfPlaced(const BuiltinExpr &shareds, const BuiltinExpr &offset, const BuiltinValue &value);
	void PlaceImage(const BuiltinExpr &image, uint32_t argument, const BuiltinExpr &kernel, const BuiltinExpr &shareds);
	void WriteWorkGroupConstants(const BuiltinExpr &kernel, const BuiltinExpr &ndrange, const BuiltinExpr &shareds);
};

#endif /* GLINTOR_BUILTINS_ENQUEUE_BUILTINS_H */
