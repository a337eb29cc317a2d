/*
 * OpenCL pipes, expanded in IR on the pipe's record in global memory:
 * { storage address, read index, write index, free count, capacity, ... }.
 * The free count is changed before an index is taken, and an index only
 * after the free-count test succeeds; every change of a count or an index
 * is an atomic read-modify-write, so work-items of any kernel may use one
 * pipe at once.
 *
 * A reservation id is the index (read or write) just before the
 * reservation moved it, so its k-th packet is in slot (id + k) modulo the
 * capacity; 0xFFFFFFFF is the invalid id. The front end types ids as
 * pointers to an opaque record: they travel as such pointers holding the
 * 32-bit id.
 */
#include "builtins/builtin_mangling.h"
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "passes/compile_failure.h"

#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include <algorithm>

namespace
{

using BinOp = llvm::AtomicRMWInst::BinOp;

/* Fields of the pipe record, in record order. */
enum PipeField : unsigned
{
	PIPE_STORAGE,
	PIPE_READ_INDEX,
	PIPE_WRITE_INDEX,
	PIPE_FREE_COUNT,
	PIPE_CAPACITY,
	PIPE_FIELD_COUNT
};

const uint32_t kInvalidReserveId = 0xFFFFFFFFu;
const unsigned kGlobalAddressSpace = 1;
const unsigned kLocalAddressSpace = 3;
const uint32_t kLocalMemFence = 1;
const char kGetInstanceNum[] = "::ZUL::GetInstanceNum";
const char kSubgroupBroadcast[] = "::ZUL::subgroupBroadcast";
const char kBarrier[] = "barrier";

enum class PipeSide
{
	Read,
	Write
};

class PipeWriter : public BuiltinWriter
{
  public:
	explicit PipeWriter(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

  protected:
	/* Names argument 0 and checks that it points at a pipe record; false
	 * (with the compile failed) for anything else, so no field is read
	 * from a value that is not one. */
	bool OpenRecord()
	{
		pipe = NamedArgument(0, "Pipe").Value();
		auto *pointer = llvm::dyn_cast<llvm::PointerType>(pipe->getType());
		record = pointer != nullptr ? llvm::dyn_cast<llvm::StructType>(pointer->getPointerElementType()) : nullptr;
		bool fits = record != nullptr && !record->isOpaque() && record->getNumElements() >= PIPE_FIELD_COUNT;
		for (unsigned field = PIPE_STORAGE; fits && field < PIPE_FIELD_COUNT; ++field)
			fits = record->getElementType(field)->isIntegerTy();
		if (!fits)
		{
			ReportCompileFailure("the pipe built-in " + function->getName().str() +
			                     " is not given a pipe record as its first argument");
			ReturnUndefined();
		}
		return fits;
	}

	void ReturnUndefined()
	{
		if (function->getReturnType()->isVoidTy())
			ReturnVoid();
		else
			Return(BuiltinExpr(this, false, llvm::UndefValue::get(function->getReturnType())));
	}

	llvm::Value *FieldAddress(PipeField field) { return builder.CreateStructGEP(record, pipe, field); }
	llvm::Type *FieldType(PipeField field) { return record->getElementType(field); }
	llvm::Value *FieldConstant(PipeField field, uint64_t value)
	{
		return llvm::ConstantInt::get(FieldType(field), value);
	}
	llvm::Value *Load(PipeField field) { return builder.CreateLoad(FieldType(field), FieldAddress(field)); }
	llvm::Value *Atomic(BinOp operation, PipeField field, llvm::Value *operand)
	{
		llvm::Value *value = builder.CreateZExtOrTrunc(operand, FieldType(field));
		const uint64_t bytes = function->getParent()->getDataLayout().getTypeStoreSize(FieldType(field));
		return builder.CreateAtomicRMW(operation, FieldAddress(field), value, llvm::Align(llvm::PowerOf2Ceil(bytes)),
		                               llvm::AtomicOrdering::Monotonic, llvm::SyncScope::System);
	}
	llvm::Value *Capacity() { return Load(PIPE_CAPACITY); }

	/* Keeps the other side's running index from overflowing: brought back
	 * to its remainder by the capacity, which leaves every slot where it
	 * was. The exchange only lands when nobody moved the index in between,
	 * so a concurrent increment is never undone; a missed bound is made up
	 * by the next call. */
	void BoundIndex(PipeField field, llvm::Value *capacity)
	{
		llvm::Value *index = Load(field);
		llvm::Value *over = builder.CreateAnd(builder.CreateICmpNE(capacity, FieldConstant(field, 0)),
		                                      builder.CreateICmpUGE(index, capacity));
		If(BuiltinCondition(BuiltinExpr(this, false, over)));
		const uint64_t bytes = function->getParent()->getDataLayout().getTypeStoreSize(FieldType(field));
		builder.CreateAtomicCmpXchg(FieldAddress(field), index, builder.CreateURem(index, capacity),
		                            llvm::Align(llvm::PowerOf2Ceil(bytes)), llvm::AtomicOrdering::Monotonic,
		                            llvm::AtomicOrdering::Monotonic, llvm::SyncScope::System);
		EndIf();
	}

	/* The caller's packet pointer, typed as one packet of the pipe: the
	 * size the front end passes when it is a constant (the ring's stride
	 * is the packet size, whatever object the pointer was traced to),
	 * else the pointer's own element. */
	BuiltinExpr PacketPointer(const BuiltinExpr &item, uint32_t sizeArgument)
	{
		auto *size = sizeArgument < ArgumentCount() ? llvm::dyn_cast<llvm::ConstantInt>(Argument(sizeArgument).Value())
		                                            : nullptr;
		auto *pointer = llvm::cast<llvm::PointerType>(item.Type());
		if (size == nullptr || size->isZero())
			return item;
		llvm::Type *packet = llvm::ArrayType::get(builder.getInt8Ty(), size->getZExtValue());
		return item.CastTo(packet->getPointerTo(pointer->getAddressSpace()), item.isSigned);
	}

	/* Copies one packet between the caller's memory and slot `index` of
	 * the ring (the index taken modulo the capacity). */
	void CopyPacket(const BuiltinExpr &item, uint32_t sizeArgument, llvm::Value *index, llvm::Value *capacity,
	                PipeSide side)
	{
		llvm::Value *storage =
			builder.CreateIntToPtr(Load(PIPE_STORAGE), builder.getInt8PtrTy(kGlobalAddressSpace), "PipeAddress");
		llvm::Value *count = builder.CreateZExtOrTrunc(capacity, index->getType());
		CopyArrayElement(PacketPointer(item, sizeArgument), BuiltinExpr(this, false, index),
		                 BuiltinExpr(this, false, count), BuiltinExpr(this, false, storage), side == PipeSide::Write);
	}

	llvm::Value *Int32(uint32_t value) { return builder.getInt32(value); }

	/* A reservation id as the function's parameter or result type gives it. */
	llvm::Value *IdFromValue(llvm::Value *value)
	{
		if (value->getType()->isPointerTy())
			return builder.CreatePtrToInt(value, builder.getInt32Ty());
		return builder.CreateZExtOrTrunc(value, builder.getInt32Ty());
	}
	void ReturnId(llvm::Value *id)
	{
		llvm::Type *type = function->getReturnType();
		llvm::Value *value =
			type->isPointerTy() ? builder.CreateIntToPtr(id, type) : builder.CreateZExtOrTrunc(id, type);
		Return(BuiltinExpr(this, false, value));
	}
	void ReturnInt(llvm::Value *value)
	{
		Return(BuiltinExpr(this, true, builder.CreateSExtOrTrunc(value, function->getReturnType())));
	}

	/* Moves the free count by n packets and, when they were there (read)
	 * or free (write), takes n from the side's index: the old index into
	 * `ret`. A reservation that does not fit puts the count back. */
	void Reserve(PipeSide side, llvm::Value *n, llvm::Value *capacity, BuiltinVariable &ret)
	{
		BoundIndex(side == PipeSide::Read ? PIPE_WRITE_INDEX : PIPE_READ_INDEX, capacity);
		llvm::Value *count = builder.CreateZExtOrTrunc(n, FieldType(PIPE_FREE_COUNT));
		llvm::Value *old = nullptr;
		llvm::Value *fits = nullptr;
		if (side == PipeSide::Read)
		{
			old = Atomic(BinOp::Add, PIPE_FREE_COUNT, count);
			fits = builder.CreateICmpSGE(builder.CreateSub(builder.CreateZExtOrTrunc(capacity, old->getType()), old),
			                             count);
		}
		else
		{
			old = Atomic(BinOp::Sub, PIPE_FREE_COUNT, count);
			fits = builder.CreateICmpSGE(old, count);
		}
		If(BuiltinCondition(BuiltinExpr(this, false, fits)));
		llvm::Value *index = Atomic(BinOp::Add, side == PipeSide::Read ? PIPE_READ_INDEX : PIPE_WRITE_INDEX, count);
		ret = BuiltinExpr(this, false, builder.CreateZExtOrTrunc(index, builder.getInt32Ty()));
		Else();
		Atomic(side == PipeSide::Read ? BinOp::Sub : BinOp::Add, PIPE_FREE_COUNT, count);
		EndIf();
	}

	llvm::Value *pipe = nullptr;
	llvm::StructType *record = nullptr;
};

/* read_pipe and write_pipe: one packet now (four arguments), or packet
 * `index` of an earlier reservation (six). */
template <PipeSide Side>
class PipePacketBuiltin : public PipeWriter
{
  public:
	using PipeWriter::PipeWriter;
	void Run() override
	{
		if (!OpenRecord())
			return;
		if (ArgumentCount() >= 6)
			RunReserved();
		else
			RunImmediate();
	}

  private:
	void RunImmediate()
	{
		BuiltinVariable ret = DeclareInt32Variable("ret");
		ret = BuiltinValue(int32_t(-1));
		BuiltinVariable reservedIndex = DeclareUint32Variable("reservedIndex");
		reservedIndex = BuiltinValue(uint32_t(0));
		llvm::Value *capacity = Capacity();
		BoundIndex(Side == PipeSide::Read ? PIPE_WRITE_INDEX : PIPE_READ_INDEX, capacity);
		llvm::Value *one = FieldConstant(PIPE_FREE_COUNT, 1);
		llvm::Value *old = nullptr;
		llvm::Value *fits = nullptr;
		if (Side == PipeSide::Read)
		{
			old = Atomic(BinOp::Add, PIPE_FREE_COUNT, one);
			Atomic(BinOp::Min, PIPE_FREE_COUNT, capacity);
			fits = builder.CreateICmpSGT(builder.CreateZExtOrTrunc(capacity, old->getType()), old);
		}
		else
		{
			old = Atomic(BinOp::Sub, PIPE_FREE_COUNT, one);
			Atomic(BinOp::Max, PIPE_FREE_COUNT, FieldConstant(PIPE_FREE_COUNT, 0));
			fits = builder.CreateICmpSGT(old, FieldConstant(PIPE_FREE_COUNT, 0));
		}
		If(BuiltinCondition(BuiltinExpr(this, false, fits)));
		llvm::Value *index = Atomic(BinOp::Add, Side == PipeSide::Read ? PIPE_READ_INDEX : PIPE_WRITE_INDEX,
		                            FieldConstant(PIPE_READ_INDEX, 1));
		reservedIndex = BuiltinExpr(this, false, builder.CreateZExtOrTrunc(index, builder.getInt32Ty()));
		CopyPacket(NamedArgument(1, "ElementAddress"), 2, reservedIndex.Load(), capacity, Side);
		ret = BuiltinValue(int32_t(0));
		EndIf();
		ReturnInt(ret.Load());
	}

	/* A failed reservation hands out the invalid id: its packets are
	 * nowhere, so the ring is left alone and the call fails. */
	void RunReserved()
	{
		llvm::Value *id = IdFromValue(NamedArgument(1, "ReservationVal").Value());
		llvm::Value *index = builder.CreateZExtOrTrunc(NamedArgument(2, "index").Value(), builder.getInt32Ty());
		BuiltinVariable ret = DeclareInt32Variable("ret");
		ret = BuiltinValue(int32_t(-1));
		If(BuiltinCondition(BuiltinExpr(this, false, builder.CreateICmpNE(id, Int32(kInvalidReserveId)))));
		llvm::Value *capacity = Capacity();
		CopyPacket(NamedArgument(3, "ElementAddress"), 4, builder.CreateAdd(id, index, "reservedIndex"), capacity,
		           Side);
		ret = BuiltinValue(int32_t(0));
		EndIf();
		ReturnInt(ret.Load());
	}
};

/* reserve_read_pipe and reserve_write_pipe: n packets for one work-item. */
template <PipeSide Side>
class PipeReserveBuiltin : public PipeWriter
{
  public:
	using PipeWriter::PipeWriter;
	void Run() override
	{
		if (!OpenRecord())
			return;
		BuiltinVariable ret = DeclareUint32Variable("ret");
		ret = BuiltinValue(kInvalidReserveId);
		Reserve(Side, NamedArgument(1, "NumElements").Value(), Capacity(), ret);
		ReturnId(ret.Load());
	}
};

/* The sub-group forms: instance 0 reserves for the sub-group and every
 * work-item gets its id. */
template <PipeSide Side>
class SubGroupPipeReserveBuiltin : public PipeWriter
{
  public:
	using PipeWriter::PipeWriter;
	void Run() override
	{
		if (!OpenRecord())
			return;
		llvm::Module *module = function->getParent();
		llvm::LLVMContext &context = module->getContext();
		const llvm::AttributeList readNone =
			llvm::AttributeList::get(context, llvm::AttributeList::FunctionIndex, {llvm::Attribute::ReadNone});
		llvm::Type *word = builder.getInt32Ty();
		const MangledParameter broadcastParameters[] = {{word, false}, {word, false}};
		llvm::Function *instanceNum = GetOrDeclareBuiltinFunction(module, kGetInstanceNum, sizeof(kGetInstanceNum) - 1,
		                                                          nullptr, 0, word, readNone);
		llvm::Function *broadcast = GetOrDeclareBuiltinFunction(
			module, kSubgroupBroadcast, sizeof(kSubgroupBroadcast) - 1, broadcastParameters, 2, word, readNone);
		llvm::Value *n = NamedArgument(1, "numElements").Value();
		BuiltinVariable ret = DeclareUint32Variable("");
		ret = BuiltinValue(kInvalidReserveId);
		llvm::Value *instance = builder.CreateCall(instanceNum, {});
		If(BuiltinCondition(BuiltinExpr(this, false, builder.CreateICmpEQ(instance, Int32(0)))));
		Reserve(Side, n, Capacity(), ret);
		EndIf();
		ReturnId(builder.CreateCall(broadcast, {ret.Load(), Int32(0)}));
	}
};

/* The work-group forms: the group's first work-item reserves and leaves
 * the id in one of the two entries of the group's local record; after the
 * barrier every work-item reads it, and the next reservation uses the
 * other entry, so a late reader of this one is never overtaken. */
template <PipeSide Side>
class WorkGroupPipeReserveBuiltin : public PipeWriter
{
  public:
	using PipeWriter::PipeWriter;
	void Run() override
	{
		if (!OpenRecord())
			return;
		if (ArgumentCount() < 6 || !Argument(4).Type()->isPointerTy() || !Argument(5).Type()->isPointerTy())
		{
			ReportCompileFailure("the work-group pipe reservation " + function->getName().str() +
			                     " is not given its group's reservation record");
			ReturnUndefined();
			return;
		}
		llvm::Value *n = NamedArgument(1, "numElements").Value();
		llvm::Value *localArray = NamedArgument(4, "localArray").Value();
		llvm::Value *localIndex = NamedArgument(5, "localIndex").Value();
		llvm::Type *word = builder.getInt32Ty();
		BuiltinVariable ret = DeclareUint32Variable("ret");
		ret = BuiltinValue(kInvalidReserveId);
		llvm::Value *indexPointer = builder.CreatePointerBitCastOrAddrSpaceCast(
			localIndex, word->getPointerTo(localIndex->getType()->getPointerAddressSpace()));
		llvm::Value *li = builder.CreateLoad(word, indexPointer);
		llvm::Value *entries =
			builder.CreatePointerBitCastOrAddrSpaceCast(localArray, word->getPointerTo(kLocalAddressSpace));
		llvm::Value *entry = builder.CreateGEP(word, entries, li);

		llvm::Value *first = nullptr;
		for (uint32_t dimension = 0; dimension < 3; ++dimension)
		{
			const BuiltinValue operands[] = {BuiltinValue(dimension)};
			llvm::Value *id =
				builder.CreateZExtOrTrunc(CallIntrinsic(QluIntrinsic::ugetlocalid, operands, 1).Value(), word);
			first = first == nullptr ? id : builder.CreateAdd(first, id);
		}
		If(BuiltinCondition(BuiltinExpr(this, false, builder.CreateICmpEQ(first, Int32(0)))));
		Reserve(Side, n, Capacity(), ret);
		builder.CreateStore(ret.Load(), entry);
		EndIf();
		const BuiltinValue fence[] = {Uint32Constant(kLocalMemFence)};
		CallBuiltin(kBarrier, fence, builder.getVoidTy(),
		            llvm::AttributeList::get(builder.getContext(), llvm::AttributeList::FunctionIndex,
		                                     {llvm::Attribute::NoDuplicate}));
		llvm::Value *id = builder.CreateLoad(word, entry);
		builder.CreateStore(builder.CreateZExt(builder.CreateICmpEQ(li, Int32(0)), word), indexPointer);
		ReturnId(id);
	}
};

/* A reservation is complete when it is made: committing writes nothing. */
class PipeCommitBuiltin : public PipeWriter
{
  public:
	using PipeWriter::PipeWriter;
	void Run() override
	{
		if (function->getReturnType()->isVoidTy())
			ReturnVoid();
		else
			Return(BuiltinExpr(this, false, llvm::Constant::getNullValue(function->getReturnType())));
	}
};

template <bool NumPackets>
class PipeCountBuiltin : public PipeWriter
{
  public:
	using PipeWriter::PipeWriter;
	void Run() override
	{
		if (!OpenRecord())
			return;
		llvm::Value *capacity = Capacity();
		if (!NumPackets)
		{
			ReturnInt(capacity);
			return;
		}
		llvm::Value *free = builder.CreateSExtOrTrunc(Load(PIPE_FREE_COUNT), capacity->getType());
		ReturnInt(builder.CreateSub(capacity, free));
	}
};

class IsValidReserveIdBuiltin : public PipeWriter
{
  public:
	using PipeWriter::PipeWriter;
	void Run() override
	{
		llvm::Value *id = IdFromValue(NamedArgument(0, "ID").Value());
		llvm::Value *valid = builder.CreateICmpNE(id, Int32(kInvalidReserveId));
		Return(BuiltinExpr(this, false, builder.CreateZExtOrTrunc(valid, function->getReturnType())));
	}
};

} // namespace

#define GLINTOR_PIPE_FACTORY(name, handler)               \
	void name##Factory(const BuiltinCallContext *context) \
	{                                                     \
		WholeFunctionFactory<handler>(context);           \
	}

GLINTOR_PIPE_FACTORY(ReadPipe, PipePacketBuiltin<PipeSide::Read>)
GLINTOR_PIPE_FACTORY(WritePipe, PipePacketBuiltin<PipeSide::Write>)
GLINTOR_PIPE_FACTORY(ReserveReadPipe, PipeReserveBuiltin<PipeSide::Read>)
GLINTOR_PIPE_FACTORY(ReserveWritePipe, PipeReserveBuiltin<PipeSide::Write>)
GLINTOR_PIPE_FACTORY(SubGroupReserveReadPipe, SubGroupPipeReserveBuiltin<PipeSide::Read>)
GLINTOR_PIPE_FACTORY(SubGroupReserveWritePipe, SubGroupPipeReserveBuiltin<PipeSide::Write>)
GLINTOR_PIPE_FACTORY(WorkGroupReserveReadPipe, WorkGroupPipeReserveBuiltin<PipeSide::Read>)
GLINTOR_PIPE_FACTORY(WorkGroupReserveWritePipe, WorkGroupPipeReserveBuiltin<PipeSide::Write>)
GLINTOR_PIPE_FACTORY(CommitPipe, PipeCommitBuiltin)
GLINTOR_PIPE_FACTORY(GetPipeNumPackets, PipeCountBuiltin<true>)
GLINTOR_PIPE_FACTORY(GetPipeMaxPackets, PipeCountBuiltin<false>)
GLINTOR_PIPE_FACTORY(IsValidReserveId, IsValidReserveIdBuiltin)

#undef GLINTOR_PIPE_FACTORY
