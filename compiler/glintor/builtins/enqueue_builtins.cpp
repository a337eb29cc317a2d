/*
 * Device-side enqueue: the support-function declarations, the child kernel
 * made from a block, the body of "::ZUL:KernelEnqueue" and the two kernel
 * queries that take an ndrange.
 *
 * The launch body checks before it takes anything: a local size a packed
 * control-stream field cannot hold fails the enqueue with
 * CLK_INVALID_NDRANGE. Every write after an allocation is made only while
 * the enqueue's error word is still 0, so a failed allocation leaves the
 * device buffers as they were, and the enqueue returns that word.
 */
#include "builtins/enqueue_builtins.h"

#include <string>

#include <llvm/ADT/SmallString.h>
#include <llvm/ADT/StringExtras.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include "passes/compile_failure.h"

// GetOrCreateNDRangeType uses this name both to look the record up and to create it, so a struct
// already declared under it in the context is the one that gets used.
const char *const NDRANGE_RECORD_NAME = "struct.ndrange_t";
const char *const ENQUEUED_KERNEL_NAME = "::ZUL::EnqueuedKernel";
const char *const KERNEL_ENQUEUE_NAME = "::ZUL:KernelEnqueue";

namespace
{

// DeclareEnqueueRuntimeFunctions turns these into LLVM attributes: NONE adds nothing, NU adds
// nounwind, and NU_RN adds nounwind and readnone, which lets LLVM merge or drop calls.
enum RuntimeAttributes
{
	NONE,
	NU,
	NU_RN,
};

// The signature is a list of RuntimeType codes with the result first and the parameters after it.
// "w32 p5 w32" would be an i32 function taking an i32 pointer in address space 5 and an i32.
struct RuntimeRow
{
	const char *name;
	const char *signature;
	RuntimeAttributes attributes;
};

// The expansion drops the id, so position alone ties a row to its EnqueueRuntimeFunction value.
// Rows in the .def file must stay in the order of that enum.
const RuntimeRow kRuntimeRows[ENQUEUE_RUNTIME_COUNT] = {
#define ENQUEUE_RUNTIME(id, name, signature, attributes) {name, signature, attributes},
#include "builtins/enqueue_runtime.def"
};

/* The largest local size a packed field holds, and the product above which
 * a work-group has more than one sub-group of the hardware's width. */
constexpr uint32_t kMaxSubGroupSize = 128;
// The shareds offset that means the child has no place for a value. StoreIfPlaced tests for it
// before it forms an address.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

// Maps one signature code to a type. Codes not matched by name are read as one letter and a
// decimal address space, giving an i32 pointer: "p5" becomes i32 addrspace(5)*.
llvm::Type *RuntimeType(llvm::StringRef code, llvm::Module &module)
{
	llvm::LLVMContext &context = module.getContext();
	llvm::Type *word = llvm::Type::getInt32Ty(context);
	if (code == "w32")
		return word;
	if (code == "void")
		return llvm::Type::getVoidTy(context);
	// This has to be tested by name: the trailing letter makes the number parse below fail, which
	// would leave the space at 0.
	if (code == "p5b")
		return llvm::Type::getInt8PtrTy(context, 5);
	if (code == "nd")
		return GetOrCreateNDRangeType(module)->getPointerTo(0);
	unsigned space = 0;
	code.drop_front(1).getAsInteger(10, space);
	return word->getPointerTo(space);
}

llvm::AttributeList ReadNoneList(llvm::LLVMContext &context)
{
	return llvm::AttributeList::get(context, llvm::AttributeList::FunctionIndex, {llvm::Attribute::ReadNone});
}

/* The record behind an ndrange operand: clang passes a pointer, a mangled
 * call may pass the record itself. */
llvm::Value *LoadRecord(BuiltinWriter &writer, const BuiltinExpr &ndrange)
{
	llvm::Value *value = ndrange.Value();
	if (!value->getType()->isPointerTy())
		return value;
	return writer.builder.CreateLoad(value->getType()->getPointerElementType(), value, "ndrange");
}

/* Component of a triple field; the scalar fields have only component 0. */
BuiltinExpr RecordWord(BuiltinWriter &writer, llvm::Value *record, uint32_t field, uint32_t component)
{
	// The word is marked signed, so arithmetic and comparisons built on it start out signed.
	// Callers that need unsigned behaviour cast first, as the range check in
	// KernelEnqueueWriter::Run does.
	auto *type = llvm::cast<llvm::StructType>(record->getType());
	if (!type->getElementType(field)->isArrayTy())
		return BuiltinExpr(&writer, true, writer.builder.CreateExtractValue(record, {field}));
	return BuiltinExpr(&writer, true, writer.builder.CreateExtractValue(record, {field, component}));
}

/* f1[0] * f1[1] * f1[2]: the work-group size of the record. */
BuiltinExpr WorkGroupItems(BuiltinWriter &writer, llvm::Value *record)
{
	// The product is taken in 32 bits. Three factors of at most 1024 give at most 2^30, which is
	// still positive as a signed word; larger sizes can wrap.
	return RecordWord(writer, record, NDRANGE_LOCAL_SIZE, 0) * RecordWord(writer, record, NDRANGE_LOCAL_SIZE, 1) *
	       RecordWord(writer, record, NDRANGE_LOCAL_SIZE, 2);
}

// Matches a pointer to a named struct by prefix, so one call covers a whole family: "opencl.image"
// accepts "opencl.image2d_ro_t" and "opencl.image2d_array_ro_t" alike. The name is written only on
// a match.
bool IsOpaqueNamed(llvm::Type *type, llvm::StringRef prefix, llvm::StringRef *name = nullptr)
{
	auto *pointer = llvm::dyn_cast<llvm::PointerType>(type);
	auto *record = pointer != nullptr ? llvm::dyn_cast<llvm::StructType>(pointer->getPointerElementType()) : nullptr;
	if (record == nullptr || !record->hasName() || !record->getName().startswith(prefix))
		return false;
	if (name != nullptr)
		*name = record->getName();
	return true;
}

// Returns the smaller of the work-group size and 128. A local size of 8 x 8 x 1 gives 64, and 16 x
// 16 x 1 gives 128 rather than 256.
class GetKernelMaxSubGroupSizeForNDRangeBuiltin : public BuiltinWriter
{
  public:
	explicit GetKernelMaxSubGroupSizeForNDRangeBuiltin(const BuiltinCallContext &context)
		: BuiltinWriter(context, nullptr)
	{
	}
	void Run() override
	{
		const BuiltinExpr n = WorkGroupItems(*this, LoadRecord(*this, NamedArgument(0, "ndrange")));
		Return(BuildSelect(*this, n < BuiltinValue(kMaxSubGroupSize), n, BuiltinValue(kMaxSubGroupSize)));
	}
};

// Divides the work-group size by the sub-group size and rounds up. The sub-group size comes from
// the sibling query, so the two answers agree with each other.
class GetKernelSubGroupCountForNDRangeBuiltin : public BuiltinWriter
{
  public:
	explicit GetKernelSubGroupCountForNDRangeBuiltin(const BuiltinCallContext &context)
		: BuiltinWriter(context, nullptr)
	{
	}
	void Run() override
	{
		const BuiltinExpr ndrange = NamedArgument(0, "ndrange");
		const BuiltinExpr kernel = NamedArgument(1, "enqKernel");
		const BuiltinExpr n = WorkGroupItems(*this, LoadRecord(*this, ndrange));
		// The ndrange operand goes on as it was received, not as the loaded record, because the
		// called query does its own LoadRecord.
		const BuiltinValue operands[] = {ndrange, kernel};
		const BuiltinExpr m = CallBuiltin("get_kernel_max_sub_group_size_for_ndrange", operands,
		                                  function->getReturnType(), ReadNoneList(builder.getContext()))
		                          .CastTo(builder.getInt32Ty(), false);
		// Adding m - 1 before a truncating division rounds up. With n = 200 and m = 128, t is 327,
		// 327 / 128 is about 2.55, and the result is 2 sub-groups.
		const BuiltinExpr t = n + m - BuiltinValue(1);
		// The division is done in float and truncated by the conversion in the return. A float
		// holds integers exactly up to 2^24, so t has to stay within that for a dependable result.
		const BuiltinExpr q = t.ConvertTo(builder.getFloatTy(), true) / m.ConvertTo(builder.getFloatTy(), false);
		Return(q.ConvertTo(t.Type(), true));
	}
};

} // namespace

void GetKernelMaxSubGroupSizeForNDRangeFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetKernelMaxSubGroupSizeForNDRangeBuiltin>(context);
}

void GetKernelSubGroupCountForNDRangeFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<GetKernelSubGroupCountForNDRangeBuiltin>(context);
}

// The record is eight triples followed by two words, 26 dwords in all. The NDRANGE_ field indices
// used with RecordWord must follow this order.
llvm::StructType *GetOrCreateNDRangeType(llvm::Module &module)
{
	llvm::LLVMContext &context = module.getContext();
	// Struct names belong to the LLVM context, not to one module, so this may find a type made for
	// another module. It is returned without a check of its fields.
	if (llvm::StructType *existing = llvm::StructType::getTypeByName(context, NDRANGE_RECORD_NAME))
		return existing;
	llvm::Type *word = llvm::Type::getInt32Ty(context);
	llvm::Type *triple = llvm::ArrayType::get(word, 3);
	llvm::Type *fields[] = {triple, triple, triple, triple, triple, triple, triple, triple, word, word};
	return llvm::StructType::create(context, fields, NDRANGE_RECORD_NAME);
}

// Fills the table that KernelEnqueueWriter calls through, one entry per row. It must run on the
// module before a writer is built from that table.
void DeclareEnqueueRuntimeFunctions(EnqueueRuntimeFunctions &runtime, llvm::Module &module)
{
	llvm::LLVMContext &context = module.getContext();
	runtime.int32Type = llvm::Type::getInt32Ty(context);
	for (uint32_t id = 0; id < ENQUEUE_RUNTIME_COUNT; ++id)
	{
		const RuntimeRow &row = kRuntimeRows[id];
		llvm::SmallVector<llvm::StringRef, 8> codes;
		// The split keeps empty pieces, so codes must be separated by exactly one space: an empty
		// code would reach drop_front in RuntimeType with nothing to drop.
		llvm::StringRef(row.signature).split(codes, ' ');
		llvm::Type *result = RuntimeType(codes.front(), module);
		llvm::SmallVector<llvm::Type *, 8> parameters;
		for (size_t i = 1; i < codes.size(); ++i)
			parameters.push_back(RuntimeType(codes[i], module));
		llvm::AttrBuilder attributes(context);
		if (row.attributes != NONE)
			attributes.addAttribute(llvm::Attribute::NoUnwind);
		if (row.attributes == NU_RN)
			attributes.addAttribute(llvm::Attribute::ReadNone);
		const llvm::AttributeList list =
			llvm::AttributeList::get(context, llvm::AttributeList::FunctionIndex, attributes);
		// If the name already exists with another type, LLVM hands back a cast of it.
		llvm::FunctionCallee callee =
			module.getOrInsertFunction(row.name, llvm::FunctionType::get(result, parameters, false), list);
		// Stripping the casts recovers the function itself. A global of that name that is not a
		// function leaves a null entry, which the loop below has to allow for.
		runtime.functions[id] = llvm::dyn_cast<llvm::Function>(callee.getCallee()->stripPointerCasts());
	}
	// LLVM types are unique within a context, so comparing pointers is enough to find the
	// functions that return an i32 pointer in space 5. A "p5b" result is an i8 pointer and does
	// not match.
	for (llvm::Function *function : runtime.functions)
		if (function != nullptr && function->getReturnType() == runtime.int32Type->getPointerTo(5))
			function->addRetAttr(llvm::Attribute::NoAlias);
}

// Builds the child kernel from a block's invoke function. Its parameters are the captured fields
// in literal order, then the invoke's own parameters after the block pointer. It rebuilds the
// literal on the child's stack and clones the invoke's body to work on that copy. On failure it
// reports the reason and returns null, so callers must test the result.
llvm::Function *CreateEnqueuedKernelFunction(llvm::CallInst *enqueue, llvm::AllocaInst *literal, llvm::Function *invoke)
{
	auto fail = [&](const std::string &why) -> llvm::Function *
	{
		ReportCompileFailure("device-side enqueue in " + enqueue->getFunction()->getName().str() + ": " + why);
		return nullptr;
	};
	auto *block = llvm::dyn_cast<llvm::StructType>(literal->getAllocatedType());
	// Captures start at field 3, the fields before it being the block's header. A literal with
	// exactly three fields is valid and captures nothing.
	if (block == nullptr || block->getNumElements() < 3 || invoke->arg_size() == 0 || invoke->isDeclaration())
		return fail("the block literal does not have the shape of a block");

	/* 1. One parameter per captured field, typed by the value stored. */
	llvm::SmallVector<llvm::Type *, 8> parameters;
	// The type of a capture is taken from the enqueuing function: find a GEP on the literal whose
	// last index is the field, then a store through that GEP. A store that reaches the field in
	// another way is not seen, and the field is reported as never stored.
	for (unsigned field = 3; field < block->getNumElements(); ++field)
	{
		llvm::Type *stored = nullptr;
		for (llvm::User *user : literal->users())
		{
			auto *address = llvm::dyn_cast<llvm::GetElementPtrInst>(user);
			// A GEP with a single index steps over whole literals and selects no field.
			if (address == nullptr || address->getNumIndices() < 2)
				continue;
			auto *index = llvm::dyn_cast<llvm::ConstantInt>(address->getOperand(address->getNumOperands() - 1));
			if (index == nullptr || index->getZExtValue() != field)
				continue;
			// The GEP must be the address of the store. A store that merely saves the GEP's
			// pointer somewhere else says nothing about the field's type.
			for (llvm::User *addressUser : address->users())
				if (auto *store = llvm::dyn_cast<llvm::StoreInst>(addressUser))
					if (store->getPointerOperand() == address && stored == nullptr)
						stored = store->getValueOperand()->getType();
			if (stored != nullptr)
				break;
		}
		if (stored == nullptr)
			return fail("captured field " + std::to_string(field) + " of the block literal is never stored");
		parameters.push_back(stored);
	}
	// Taken before the block's own parameters are appended. It marks the border between the two
	// groups: with 2 captures, invoke argument 1 is child parameter 2.
	const unsigned captured = parameters.size();

	/* 2. The block's own parameters, typed by a cast that uses them. */
	for (unsigned i = 1; i < invoke->arg_size(); ++i)
	{
		llvm::Argument *argument = invoke->getArg(i);
		llvm::Type *type = argument->getType();
		// A block receives its local memory as untyped pointers and casts them before use. Taking
		// the cast's type gives the child a parameter with the real element type; an argument
		// without a cast keeps its own type.
		for (llvm::User *user : argument->users())
			if (auto *cast = llvm::dyn_cast<llvm::CastInst>(user))
			{
				type = cast->getDestTy();
				break;
			}
		parameters.push_back(type);
	}

	/* 3. The child and its rebuilt literal. */
	llvm::LLVMContext &context = invoke->getContext();
	// The function enters the module here, so a later failure has to erase it. If the name is
	// already taken, LLVM makes it unique with a suffix, and several children can live in one
	// module.
	llvm::Function *kernel =
		llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(context), parameters, false),
	                           llvm::GlobalValue::ExternalLinkage, ENQUEUED_KERNEL_NAME, invoke->getParent());
	llvm::BasicBlock *entry = llvm::BasicBlock::Create(context, "entry", kernel);
	llvm::IRBuilder<> builder(entry);
	// Only captured fields are filled in below. Header fields 0 to 2 stay uninitialised, so the
	// block's body must not depend on them.
	llvm::AllocaInst *callContext = builder.CreateAlloca(block, nullptr, "CallContext");

	/* 4. Every parameter but local-memory pointers goes into its field. */
	for (unsigned n = 0; n < kernel->arg_size() && n + 3 < block->getNumElements(); ++n)
	{
		llvm::Argument *argument = kernel->getArg(n);
		if (argument->getType()->isPointerTy() && argument->getType()->getPointerAddressSpace() == 3)
			continue;
		llvm::Value *field =
			builder.CreateInBoundsGEP(block, callContext, {builder.getInt32(0), builder.getInt32(n + 3)});
		// The search above looks at the last GEP index alone, so a GEP into a nested aggregate can
		// yield the type of an inner element. The mismatch is caught here, before an invalid store
		// is built.
		if (field->getType()->getPointerElementType() != argument->getType())
		{
			kernel->eraseFromParent();
			return fail("captured field " + std::to_string(n + 3) + " is stored with another type");
		}
		builder.CreateStore(argument, field);
	}

	/* 5 and 6. The invoke's parameters. */
	llvm::ValueToValueMapTy map;
	llvm::Argument *blockPointer = invoke->getArg(0);
	// CloneFunctionInto needs a map entry for every argument of the source function. The invoke
	// may expect its block pointer in another address space than the alloca's, hence the combined
	// cast.
	map[blockPointer] = builder.CreatePointerBitCastOrAddrSpaceCast(callContext, blockPointer->getType());
	const llvm::Function *called = enqueue->getCalledFunction();
	// Only the varargs forms of the enqueue call pass local memory sizes. An indirect call has no
	// called function and counts as not varargs.
	const bool varargs = called != nullptr && called->getName().contains("_varargs");
	for (unsigned i = 1; i < invoke->arg_size(); ++i)
	{
		llvm::Argument *argument = invoke->getArg(i);
		llvm::Argument *parameter = kernel->getArg(captured + i - 1);
		// An unused argument still needs its map entry, but no cast: undef of the right type will
		// do.
		if (argument->use_empty())
			map[argument] = llvm::UndefValue::get(argument->getType());
		else if (parameter->getType() == argument->getType())
			map[argument] = parameter;
		else
			map[argument] = builder.CreatePointerBitCastOrAddrSpaceCast(parameter, argument->getType());
	}

	/* 7. The body, entered from "entry". */
	llvm::SmallVector<llvm::ReturnInst *, 4> returns;
	// The clone adds its blocks after "entry" and records them in the map, which is how the body's
	// first block is found next. The casts and stores already in "entry" run before the body and
	// dominate it.
	llvm::CloneFunctionInto(kernel, invoke, map, llvm::CloneFunctionChangeType::GlobalChanges, returns);
	llvm::BasicBlock *body = llvm::cast<llvm::BasicBlock>(map[&invoke->getEntryBlock()]);
	builder.SetInsertPoint(entry);
	builder.CreateBr(body);
	/* The clone took the invoke's attributes and linkage: the child is an
	 * external void function of its own, its local pointers unaliased. */
	kernel->setLinkage(llvm::GlobalValue::ExternalLinkage);
	// This has to follow the clone, which replaces the child's attributes. The parameters from
	// "captured" on are the block's local pointers, which are separate allocations.
	if (varargs)
		for (unsigned i = captured; i < kernel->arg_size(); ++i)
			kernel->addParamAttr(i, llvm::Attribute::NoAlias);
	return kernel;
}

// Keeps a pointer to the function table, so the table must outlive the writer. Arguments from
// fixedParameterCount on are local memory sizes; those before it are the four launch arguments and
// the captured values.
KernelEnqueueWriter::KernelEnqueueWriter(const BuiltinCallContext &context, const EnqueueRuntimeFunctions &functions,
                                         uint32_t fixedParameterCount)
	: BuiltinWriter(context, nullptr), highPart(*this, functions[GET_HIGH_PART], false),
	  lowPart(*this, functions[GET_LOW_PART], false), highPartG(*this, functions[GET_HIGH_PART_G], false),
	  lowPartG(*this, functions[GET_LOW_PART_G], false), highPartC(*this, functions[GET_HIGH_PART_C], false),
	  lowPartC(*this, functions[GET_LOW_PART_C], false),
	  argSharedOffset(*this, functions[GET_ARG_SHARED_OFFSET], false),
	  wgConstSharedOffset(*this, functions[GET_WG_CONST_SHARED_OFFSET], false),
	  getBufferSpace(*this, functions[CBUF_GET_BUFFER_SPACE], false), runtime(&functions),
	  fixedParameterCount(fixedParameterCount)
{
	InitAddressSpaceInfo(spaceInfo, *function->getParent());
}

// Calls a runtime function by id and marks the result unsigned, so offsets and sizes compare and
// divide as unsigned words.
BuiltinExpr KernelEnqueueWriter::Query(EnqueueRuntimeFunction id, llvm::ArrayRef<BuiltinValue> operands)
{
	BuiltinExpr result = CallFunction((*runtime)[id], operands.data(), operands.size());
	result.isSigned = false;
	return result;
}

// Emits code for dword j of a value and returns false if the type cannot be split. Vectors and
// arrays recurse into one element: for dword 3 of <2 x i64>, the element size is 2, so element 3 /
// 2 = 1 is taken and its dword 3 % 2 = 1, the upper half.
bool KernelEnqueueWriter::GetDword(const BuiltinExpr &x, uint32_t j, BuiltinExpr &word)
{
	llvm::Type *type = x.Type();
	const uint32_t words = spaceInfo.GetTypeSizeInDwords(type);
	if (words == 1)
	{
		// A one-dword value keeps its own type, such as float. StoreIfPlaced stores it as that
		// type without converting it.
		word = x;
		return true;
	}
	if (type->isVectorTy() || type->isArrayTy())
	{
		llvm::Type *element =
			type->isVectorTy() ? llvm::cast<llvm::VectorType>(type)->getElementType() : type->getArrayElementType();
		const uint32_t size = spaceInfo.GetTypeSizeInDwords(element);
		const uint64_t count = type->isVectorTy() ? llvm::cast<llvm::FixedVectorType>(type)->getNumElements()
		                                          : type->getArrayNumElements();
		// Elements must fill the value in whole dwords. <8 x i8> is refused, because eight
		// elements cannot each supply one of its two words. Testing for size 0 first also protects
		// the divisions below.
		if (size == 0 || size * count != words || size * count <= j)
			return false;
		llvm::Value *part = type->isVectorTy() ? builder.CreateExtractElement(x.Value(), builder.getInt32(j / size))
		                                       : builder.CreateExtractValue(x.Value(), {j / size});
		return GetDword(BuiltinExpr(this, x.isSigned, part), j % size, word);
	}
	if (type->isIntegerTy(64))
	{
		const BuiltinExpr bits(this, false, x.Value());
		// Dword 0 is the low half: 0x1122334455667788 gives 0x55667788 for j = 0 and 0x11223344
		// for j = 1.
		word = (j == 0 ? bits : bits >> BuiltinValue(32u)).CastTo(builder.getInt32Ty(), false);
		return true;
	}
	if (type->isPointerTy())
	{
		const unsigned space = type->getPointerAddressSpace();
		// Spaces 5, 1 and 2 each have their own pair of split functions. Both selections cover the
		// same spaces, so testing "low" is enough; a multi-dword pointer in any other space is
		// refused.
		const FunctionHandle *low = space == 5 ? &lowPart : space == 1 ? &lowPartG : space == 2 ? &lowPartC : nullptr;
		const FunctionHandle *high = space == 5   ? &highPart
		                             : space == 1 ? &highPartG
		                             : space == 2 ? &highPartC
		                                          : nullptr;
		if (low == nullptr)
			return false;
		word = j == 0 ? (*low)(x) : (*high)(x);
		return true;
	}
	return false;
}

// Whether the child has a slot is known only on the device, so the test is emitted as a branch
// around the store. The value itself is computed outside that branch.
void KernelEnqueueWriter::StoreIfPlaced(const BuiltinExpr &shareds, const BuiltinExpr &offset,
                                        const BuiltinValue &value)
{
	If(offset != BuiltinValue(kNoSlot));
	{
		const BuiltinExpr slot = shareds[offset].Address();
		// A BuiltinValue may be a plain constant with no LLVM value yet; it becomes an i32 here.
		// The slot pointer is then cast to the value's own type.
		llvm::Value *typed = value.value != nullptr ? value.value : value.ToValue(builder.getInt32Ty(), false);
		llvm::Value *pointer = builder.CreatePointerCast(slot.Value(), typed->getType()->getPointerTo(5));
		const llvm::DataLayout &layout = function->getParent()->getDataLayout();
		builder.CreateAlignedStore(typed, pointer, layout.getABITypeAlign(typed->getType()));
	}
	EndIf();
}

// Writes the image properties the child may read from shareds. Each has a component number, by
// which the child's offset is looked up, and a query that supplies the value.
void KernelEnqueueWriter::PlaceImage(const BuiltinExpr &image, uint32_t argument, const BuiltinExpr &kernel,
                                     const BuiltinExpr &shareds)
{
	llvm::StringRef name;
	IsOpaqueNamed(image.Type(), "opencl.image", &name);
	const llvm::DataLayout &layout = function->getParent()->getDataLayout();
	// get_image_array_size returns size_t, so its declared result must have the width of a default
	// pointer. The other queries are called with an i32 result.
	llvm::Type *sizeType = builder.getIntNTy(8 * layout.getPointerSize(0));
	const struct
	{
		uint32_t component;
		const char *query;
		bool arrayOnly;
	} components[] = {
		{1, "get_image_channel_data_type", false},
		{2, "get_image_channel_order", false},
		{3, "get_image_array_size", true},
		{5, "::ZUL:GetImagePackFormat", false},
	};
	for (const auto &component : components)
	{
		// The first 14 characters are the stem, such as "opencl.image2d", so the search starts
		// right after it: "opencl.image2d_array_ro_t" matches at 14, while "opencl.image2d_ro_t"
		// has no array size to ask for.
		if (component.arrayOnly && name.find("_array_", 14) == llvm::StringRef::npos)
			continue;
		const BuiltinExpr offset = argSharedOffset(kernel, argument, component.component);
		const BuiltinValue operands[] = {image};
		const BuiltinExpr value =
			CallBuiltin(component.query, operands, component.arrayOnly ? sizeType : builder.getInt32Ty());
		/* An array size is one shareds word. */
		StoreIfPlaced(shareds, offset, value.CastTo(builder.getInt32Ty(), false));
	}
}

// Copies the record's values into the child's shareds, each at the offset the runtime gives for a
// constant index. The indices passed to "place" must agree with those GET_WG_CONST_SHARED_OFFSET
// expects.
void KernelEnqueueWriter::WriteWorkGroupConstants(const BuiltinExpr &kernel, const BuiltinExpr &ndrange,
                                                  const BuiltinExpr &shareds)
{
	llvm::Value *record = LoadRecord(*this, ndrange);
	auto place = [&](uint32_t index, const BuiltinValue &value)
	{
		const BuiltinValue operands[] = {kernel, Uint32Constant(index)};
		StoreIfPlaced(shareds, Query(GET_WG_CONST_SHARED_OFFSET, operands), value);
	};
	for (uint32_t c = 0; c < 3; ++c)
		place(1 + c, RecordWord(*this, record, NDRANGE_GLOBAL_SIZE, c));
	for (uint32_t c = 0; c < 3; ++c)
		place(4 + c, RecordWord(*this, record, NDRANGE_LOCAL_SIZE, c));
	const BuiltinExpr nonUniform = RecordWord(*this, record, NDRANGE_NON_UNIFORM, 0);
	// Both branches fill the same indices 7 to 9. A uniform range repeats the ordinary local size
	// there, so the child can read them without testing the flag.
	If(BuiltinCondition(nonUniform));
	for (uint32_t c = 0; c < 3; ++c)
		place(7 + c, RecordWord(*this, record, NDRANGE_NON_UNIFORM_LOCAL_SIZE, c));
	Else();
	for (uint32_t c = 0; c < 3; ++c)
		place(7 + c, RecordWord(*this, record, NDRANGE_LOCAL_SIZE, c));
	EndIf();
	for (uint32_t c = 0; c < 3; ++c)
		place(10 + c, RecordWord(*this, record, NDRANGE_NUM_WGS, c));
	for (uint32_t c = 0; c < 3; ++c)
		place(16 + c, RecordWord(*this, record, NDRANGE_GLOBAL_OFFSET, c));
	const BuiltinExpr items = WorkGroupItems(*this, record);
	// The comparison is strict: 128 items still count as one sub-group, 129 do not.
	place(20, (items > BuiltinValue(kMaxSubGroupSize)).CastTo(builder.getInt32Ty(), false));
	place(19, items / BuiltinValue(int32_t(kMaxSubGroupSize)));
}

// Emits the launch. Space is taken in the order PDS data, shareds, control stream, because the PDS
// copy must hold the address of the new shareds and the control stream is written from the PDS
// address. Each stage is guarded by the error word, since any allocation before it may have set
// it.
void KernelEnqueueWriter::Run()
{
	NamedArgument(0, "queue");
	NamedArgument(1, "flags");
	const BuiltinExpr ndrange = NamedArgument(2, "NDRange");
	const BuiltinExpr k = NamedArgument(3, "kernelID");
	BuiltinVariable writeOffset = DeclareUint32Variable("WriteOffset");
	BuiltinVariable sharedOffset = DeclareUint32Variable("SharedOffset");
	BuiltinVariable i = DeclareInt32Variable("i");
	BuiltinVariable error = DeclareInt32Variable("Error");
	llvm::Type *p5 = builder.getInt32Ty()->getPointerTo(5);
	BuiltinVariable null(*this, "Null", p5, false);
	/* The allocator writes the error word through its address. */
	error.alwaysReload = true;
	// Must be set before the first guard, which reads it even when nothing has failed.
	error = 0;
	// Passed as the read offset for the PDS and shareds allocations; the control stream allocation
	// passes a real one.
	null = BuiltinExpr(this, false, llvm::ConstantPointerNull::get(llvm::cast<llvm::PointerType>(p5)));

	// The queries are emitted ahead of all branches, so their results are available in every
	// guarded stage below.
	const BuiltinExpr maxChildren = Query(GET_MAX_NUM_CHILD_KERNELS);
	const BuiltinExpr ctrlSize = Query(GET_CTRL_STREAM_SIZE, {k});
	const BuiltinExpr ctrlBase = Query(GET_CTRL_STREAM_BASE);
	const BuiltinExpr preGen = Query(GET_PRE_GENERATED_STREAM, {k});
	const BuiltinExpr pdsBase = Query(GET_PDS_DATA_SEGMENT_BASE, {k});
	const BuiltinExpr pdsOffset = Query(GET_PDS_DATA_OFFSET);
	const BuiltinExpr pdsSize = Query(GET_PDS_DATA_SIZE, {k});
	const BuiltinExpr origShareds = Query(GET_ORIGINAL_SHAREDS_FOR, {k});
	const BuiltinExpr origPDS = Query(GET_ORIGINAL_PDS_DATA_ADDRESS, {k});
	const BuiltinExpr sharedsBase = Query(GET_SHAREDS_BASE);
	const BuiltinExpr sharedSize = Query(GET_CHILD_SHARED_SIZE, {k});
	const BuiltinExpr pdsSharedOffset = Query(GET_CHILD_PDS_SHARED_OFFSET, {k});
	const BuiltinExpr ctrlRead = Query(GET_CTRL_STREAM_CBUF_READ_OFFSET);
	const BuiltinExpr ctrlWrite = Query(GET_CTRL_STREAM_CBUF_WRITE_OFFSET);
	const BuiltinExpr pdsWrite = Query(GET_PDS_DATA_CBUF_WRITE_OFFSET);
	const BuiltinExpr sharedsWrite = Query(GET_SHAREDS_CBUF_WRITE_OFFSET);
	const BuiltinExpr errorAddress(this, false, error.Slot());

	/* A local size of 0 or past the packed field's 10 bits has no control
	 * stream; neither has such a non-uniform size when it is used. */
	{
		llvm::Value *record = LoadRecord(*this, ndrange);
		const BuiltinExpr nonUniform = RecordWord(*this, record, NDRANGE_NON_UNIFORM, 0);
		BuiltinExpr bad = Uint32Constant(0);
		for (uint32_t c = 0; c < 3; ++c)
		{
			const BuiltinExpr local =
				RecordWord(*this, record, NDRANGE_LOCAL_SIZE, c).CastTo(builder.getInt32Ty(), false);
			const BuiltinExpr last =
				RecordWord(*this, record, NDRANGE_NON_UNIFORM_LOCAL_SIZE, c).CastTo(builder.getInt32Ty(), false);
			// One unsigned comparison covers both ends: 0 - 1 wraps to 0xFFFFFFFF and fails, while
			// CTRL_STREAM_MAX_SIZE itself becomes one less and passes. The casts to unsigned above
			// are what make this work.
			const BuiltinCondition localBad = (local - BuiltinValue(1u)) >= BuiltinValue(CTRL_STREAM_MAX_SIZE);
			const BuiltinCondition lastBad = (last - BuiltinValue(1u)) >= BuiltinValue(CTRL_STREAM_MAX_SIZE);
			// The three dimensions are combined without branches. The non-uniform size is masked
			// by its flag, so a uniform range that leaves those fields 0 is still accepted.
			bad = bad | localBad.CastTo(builder.getInt32Ty(), false) |
			      (lastBad.CastTo(builder.getInt32Ty(), false) &
			       (nonUniform != BuiltinValue(0)).CastTo(builder.getInt32Ty(), false));
		}
		If(bad != BuiltinValue(0u));
		error = int32_t(ENQUEUE_INVALID_NDRANGE);
		EndIf();
	}

	/* PDS data. */
	If(error == BuiltinValue(0));
	{
		const BuiltinValue operands[] = {pdsWrite, pdsSize, maxChildren, null, errorAddress, Uint32Constant(16)};
		// Offsets are kept in variables because they are assigned inside one guarded block and
		// read in later ones.
		writeOffset = CallFunction(getBufferSpace.function, operands, 6);
	}
	EndIf();
	If(error == BuiltinValue(0));
	{
		// The variable is shared with the shareds copy further down, so each loop has to reset it.
		i = 0;
		ForLoop(i, pdsSize, 1, "PDSMemCpy");
		// Copies the child's original PDS data to its new place: with a write offset of 32, word 0
		// goes to 32 and word 1 to 33.
		pdsBase[i + writeOffset] = origPDS[i];
		EndLoop();
		const BuiltinValue operands[] = {sharedsWrite, sharedSize, maxChildren, null, errorAddress, Uint32Constant(1)};
		sharedOffset = CallFunction(getBufferSpace.function, operands, 6);
	}
	EndIf();

	BuiltinVariable cdmWriteOffset = DeclareUint32Variable("CDMWriteOffset");
	BuiltinVariable coeffsUsed = DeclareUint32Variable("coeffsUsed");
	If(error == BuiltinValue(0));
	{
		i = 0;
		ForLoop(i, sharedSize, 1, "SharedMemCpy");
		sharedsBase[i + sharedOffset] = origShareds[i];
		EndLoop();
		const BuiltinExpr shareds = sharedsBase[sharedOffset].Address();
		BuiltinVariable newShareds(*this, "NewChildSharedsAddress", builder.getInt8PtrTy(5), false);
		newShareds = shareds;
		// Points this launch's PDS copy at its own shareds, low word first. It must come after the
		// PDS copy loop, which would otherwise put the original words back.
		pdsBase[writeOffset + pdsSharedOffset] = lowPart(newShareds);
		pdsBase[writeOffset + pdsSharedOffset + BuiltinValue(1u)] = highPart(newShareds);

		// Arguments 0 to 3 are the queue, flags, ndrange and kernel, so the child's argument index
		// is a - 4.
		for (uint32_t a = 4; a < fixedParameterCount; ++a)
		{
			const BuiltinExpr argument = NamedArgument(a, "childArg");
			if (IsOpaqueNamed(argument.Type(), "opencl.clk_event_t"))
				continue;
			if (IsOpaqueNamed(argument.Type(), "opencl.image"))
			{
				PlaceImage(argument, a - 4, k, shareds);
				continue;
			}
			const uint32_t words = spaceInfo.GetTypeSizeInDwords(argument.Type());
			// The offset is looked up for each dword, so the words of one argument need not be
			// adjacent, and a word the child does not use is skipped by itself.
			for (uint32_t j = 0; j < words; ++j)
			{
				BuiltinExpr word = argument;
				if (!GetDword(argument, j, word))
				{
					std::string type;
					llvm::raw_string_ostream stream(type);
					argument.Type()->print(stream);
					ReportCompileFailure("device-side enqueue: a captured value of type " + stream.str() +
					                     " has no place in the child kernel's shareds");
					// Leaving the loop here keeps it to one report per argument.
					break;
				}
				StoreIfPlaced(shareds, argSharedOffset(k, a - 4, j), word);
			}
		}

		coeffsUsed = 0u;
		for (uint32_t a = fixedParameterCount; a < function->arg_size(); ++a)
		{
			const BuiltinExpr size = NamedArgument(a, "localMemorySize").CastTo(builder.getInt32Ty(), false);
			// For local memory the slot receives the size in bytes. The index a - 4 carries on
			// from the captured values, matching the child's parameter order.
			StoreIfPlaced(shareds, argSharedOffset(k, a - 4, 0), size);
			// Rounds the bytes up to dwords: 10 bytes add 2 for the quotient and 1 for the
			// remainder.
			coeffsUsed += size / BuiltinValue(4u);
			If((size % BuiltinValue(4u)) != BuiltinValue(0u));
			coeffsUsed += 1u;
			EndIf();
		}
		// Rounds the dword total up to units of 16: 3 dwords give 18 >> 4 = 1, and 17 give 32 >> 4
		// = 2. The word from the pregenerated stream is added after this, unscaled.
		coeffsUsed = (coeffsUsed + BuiltinValue(15u)) >> BuiltinValue(4u);
		coeffsUsed += preGen[14u];

		WriteWorkGroupConstants(k, ndrange, shareds);

		llvm::Value *nonUniformAddress =
			builder.CreateInBoundsGEP(ndrange.Type()->getPointerElementType(), ndrange.Value(),
		                              {builder.getInt32(0), builder.getInt32(NDRANGE_NON_UNIFORM)});
		const BuiltinExpr nonUniform(this, false,
		                             builder.CreateLoad(builder.getInt32Ty(), nonUniformAddress, "nonUniform"));
		// The flag is added as a number, so a non-uniform range with flag 1 reserves one element
		// more than the child's control stream size.
		const BuiltinValue operands[] = {ctrlWrite, ctrlSize + nonUniform, maxChildren,
		                                 ctrlRead,  errorAddress,          Uint32Constant(1)};
		cdmWriteOffset = CallFunction(getBufferSpace.function, operands, 6);
	}
	EndIf();

	If(error == BuiltinValue(0));
	{
		// Written last, when all three areas are allocated and the PDS data and shareds are filled
		// in, so the stream does not refer to unfinished data.
		const BuiltinValue operands[] = {ctrlBase[cdmWriteOffset].Address(), preGen,  ctrlSize,  pdsOffset,
		                                 pdsBase[writeOffset].Address(),     ndrange, coeffsUsed};
		CallFunction((*runtime)[CBUF_WRITE_CTRL_STREAM], operands, 7);
	}
	EndIf();
	// 0 means the launch was written; otherwise this is CLK_INVALID_NDRANGE from the size check or
	// the code an allocation left in the error word.
	Return(error);
}
