/*
 * Loads, stores, copies, access chains and lifetime markers. The load and
 * store builders (bil_memory.cpp) apply the memory operands, alignment and
 * alias scopes; these handlers add what each opcode needs: row-major
 * matrices (stored as their rows), member remapping of padded structs,
 * opaque handles, and pointer arithmetic with a stride of its own.
 */
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/translate/bil_translator.h"

namespace
{

// Aborts on a missing node, a node without a type and a type that is not a pointer, so callers can
// use the result without a check of their own.
BILType *PointeeOf(const BILNode *pointer)
{
	BILType *type = pointer != nullptr ? pointer->GetType() : nullptr;
	if (type == nullptr || type->kind != BILKindPointerType)
	{
		BILAbort("a memory operand that is not a pointer");
	}
	return static_cast<BILPointerType *>(type)->Pointee();
}

// Does no check itself: the node must have a pointer type. The callers here run PointeeOf on the
// same node first, which establishes that.
uint32_t StorageClassOf(const BILNode *pointer)
{
	return static_cast<BILPointerType *>(pointer->GetType())->storageClass;
}

// Arrays of handles do not count; TranslateAccessChain strips the array levels itself before it
// asks.
bool IsHandleType(const BILType *type)
{
	return type->kind == BILKindSamplerType || type->kind == BILKindImageType || type->kind == BILKindSampledImageType;
}

/* The type an access chain reaches below its base, through its indices. */
BILType *IndexedType(BILType *type, const BILInstruction &chain, uint32_t first, uint32_t last)
{
	// The range is half open, and an empty one returns the type unchanged. With a struct whose
	// member 0 is a 4x4 matrix, the indices 0, 2, 1 lead to the matrix, then a column vector, then
	// a scalar. Only struct indices have to be constants, since only there does the index value
	// decide the type.
	for (uint32_t i = first; i < last; i++)
	{
		if (type->kind == BILKindStructType)
		{
			const BILNode *index = chain.OperandNode(i);
			if (index == nullptr || index->kind != BILKindIntConstant)
			{
				BILAbort("a struct index of an access chain that is not a constant");
			}
			uint64_t member = static_cast<const BILIntConstant *>(index)->bits;
			// The comparison is made on all 64 bits before the cast, so a huge index cannot wrap
			// round to a valid member number.
			if (member >= type->SubTypeCount())
			{
				BILAbort("a struct index of an access chain that names no member");
			}
			type = type->SubType(static_cast<uint32_t>(member));
		}
		else if (type->kind == BILKindVectorType || type->kind == BILKindMatrixType || type->kind == BILKindArrayType)
		{
			type = type->SubType(0);
		}
		else
		{
			BILAbort("an access-chain index into a type without elements");
		}
	}
	return type;
}

/* LLVM builds an element address only from integer indices that its type
 * has: a hostile chain must fail before it reaches the builder. */
void CheckElementAddress(llvm::Type *type, llvm::ArrayRef<llvm::Value *> indices)
{
	for (llvm::Value *index : indices)
	{
		if (!index->getType()->isIntOrIntVectorTy())
		{
			BILAbort("an access-chain index that is not an integer");
		}
	}
	// The first index only steps over the pointer; the later ones descend into the type, and LLVM
	// answers null when one of them does not fit.
	if (llvm::GetElementPtrInst::getIndexedType(type, indices) == nullptr)
	{
		BILAbort("an access-chain index does not fit the type it indexes");
	}
}

} // namespace

// Handles take a path of their own, without memory operands; other values are loaded in the
// pointee's form and converted when that differs from the result type.
llvm::Value *BILToLLVMTranslator::TranslateLoad(BILInstruction &instruction)
{
	BILNode *pointerNode = instruction.OperandNode(0);
	llvm::Value *pointer = OperandValue(instruction, 0);
	BILMemoryAccess access(&instruction);
	BILType *pointee = PointeeOf(pointerNode);
	BILType *result = instruction.resultType;
	if (IsHandleType(result))
	{
		// A global or an alloca is the variable that holds the handle, so the handle must be read
		// out of it. Any other value, such as one that HandleArrayElement returned, already is the
		// handle.
		if (llvm::isa<llvm::GlobalVariable>(pointer) || llvm::isa<llvm::AllocaInst>(pointer))
		{
			return LoadHandle(pointer);
		}
		return pointer;
	}
	llvm::Value *loaded = EmitLoad(pointer, access.source, pointerNode);
	/* A row-major matrix comes back as its rows; ConvertValue transposes
	 * it into the result's column-major form. */
	if (loaded->getType() != GetLLVMType(result) || pointee != result)
	{
		return ConvertValue(result, pointee, loaded);
	}
	return loaded;
}

// Works in the opposite direction to TranslateLoad: the object is brought into the pointee's form
// before it is written.
llvm::Value *BILToLLVMTranslator::TranslateStore(BILInstruction &instruction)
{
	BILNode *pointerNode = instruction.OperandNode(0);
	BILNode *objectNode = instruction.OperandNode(1);
	llvm::Value *pointer = OperandValue(instruction, 0);
	llvm::Value *object = OperandValue(instruction, 1);
	BILMemoryAccess access(&instruction);
	BILType *pointee = PointeeOf(pointerNode);
	// Matches only a whole constant array or struct stored straight into a function variable; a
	// store through an access chain does not set the flag. The constant test relies on the
	// constant kinds lying in one unbroken range, and StorageClassOf relies on PointeeOf having
	// run above.
	if (pointerNode->kind == BILKindVariable && StorageClassOf(pointerNode) == BILStorageFunction &&
	    (pointee->kind == BILKindArrayType || pointee->kind == BILKindStructType) &&
	    objectNode->kind >= BILKindFirstConstant && objectNode->kind <= BILKindLastConstant)
	{
		flags |= BILPipelineAggregateInit;
	}
	BILType *objectType = objectNode->GetType();
	/* A row-major matrix is stored as its rows: ConvertValue transposes the
	 * value into the pointee's form. */
	if (objectType != pointee || object->getType() != GetLLVMType(pointee))
	{
		object = ConvertValue(pointee, objectType, object);
	}
	return EmitStore(pointer, object, access.target, pointerNode);
}

// Copies by one load and one store of the target's pointee type, so that type decides how many
// bytes move.
llvm::Value *BILToLLVMTranslator::TranslateCopyMemory(BILInstruction &instruction)
{
	llvm::Value *target = OperandValue(instruction, 0);
	llvm::Value *source = OperandValue(instruction, 1);
	BILMemoryAccess access(&instruction);
	auto *targetType = OperandPointerType(instruction, target);
	auto *sourceType = OperandPointerType(instruction, source);
	// LLVM can only load and store sized types, so this has to be settled before either is built.
	if (!targetType->getPointerElementType()->isSized())
	{
		BILAbort("OpCopyMemory of something that has no size");
	}
	if (targetType->getPointerElementType() != sourceType->getPointerElementType())
	{
		// Only the element type changes; the source keeps its own address space, because the two
		// sides of a copy may live in different ones.
		source = builder.CreatePointerCast(
			source, llvm::PointerType::get(targetType->getPointerElementType(), sourceType->getAddressSpace()));
	}
	// The two sides have separate memory operands: the source's belong to the load and the
	// target's to the store.
	llvm::LoadInst *load = EmitLoad(source, access.source, nullptr);
	EmitStore(target, load, access.target, nullptr);
	return load;
}

// The two types agree in shape but may differ in layout, so the value goes through the same
// conversion that loads and stores use.
llvm::Value *BILToLLVMTranslator::TranslateCopyLogical(BILInstruction &instruction)
{
	return ConvertValue(instruction.resultType, instruction.OperandNode(0)->GetType(), OperandValue(instruction, 0));
}

// Turns SPIR-V indices into LLVM ones, appending to out and moving type down to what has been
// reached. One index can add several entries, because LLVM types hold wrapper structs that SPIR-V
// does not know. As type and out carry the state, a later call can go on where an earlier one
// stopped.
void BILToLLVMTranslator::RemapIndices(llvm::Type *&type, const std::vector<llvm::Value *> &indices, size_t first,
                                       size_t count, std::vector<llvm::Value *> &out)
{
	for (size_t i = first; i < first + count; i++)
	{
		// A wrapped matrix is a struct around the real one, so a 0 steps inside before the index
		// itself is used.
		if (IsMatrixWrapper(type))
		{
			out.push_back(builder.getInt32(0));
			type = type->getStructElementType(0);
		}
		llvm::Value *index = indices[i];
		if (auto *structType = llvm::dyn_cast<llvm::StructType>(type))
		{
			auto *constant = llvm::dyn_cast<llvm::ConstantInt>(index);
			if (constant == nullptr)
			{
				BILAbort("a struct index of an access chain that is not a constant");
			}
			std::vector<unsigned> member;
			// The member number is translated to its place in the LLVM struct, which may be a path
			// of several steps: a result of {2, 0} adds the indices 2 and 0, and type follows
			// both.
			MapCompositeIndices(structType, {static_cast<uint32_t>(constant->getZExtValue())}, member);
			out.push_back(builder.getInt32(member[0]));
			type = structType->getElementType(member[0]);
			for (size_t k = 1; k < member.size(); k++)
			{
				out.push_back(builder.getInt32(member[k]));
				type = type->getStructElementType(member[k]);
			}
			continue;
		}
		out.push_back(index);
		if (type->isArrayTy())
		{
			type = type->getArrayElementType();
		}
		else if (auto *vector = llvm::dyn_cast<llvm::VectorType>(type))
		{
			type = vector->getElementType();
		}
		else
		{
			BILAbort("an access-chain index into a type without elements");
		}
		// An array element may sit in a wrapper that pads it; the extra 0 leaves type at the
		// element itself, ready for the next index.
		if (IsPaddedElementWrapper(type))
		{
			out.push_back(builder.getInt32(0));
			type = type->getStructElementType(0);
		}
	}
}

/* An element (or a sub-array) of an array of handles. With arrays of
 * handle pointers the element's pointer is loaded; otherwise the array is a
 * handle itself, a pointer into the handles' address space (loaded from its
 * variable first), indexed as it is, and a sampled image's pair of arrays is
 * indexed member by member. */
llvm::Value *BILToLLVMTranslator::HandleArrayElement(llvm::Value *base, const std::vector<llvm::Value *> &indices,
                                                     BILType *reached)
{
	// The leading 0 steps over the pointer, as in any GEP into the object that a pointer refers
	// to.
	std::vector<llvm::Value *> gep{builder.getInt32(0)};
	gep.insert(gep.end(), indices.begin(), indices.end());
	auto *basePointer = llvm::dyn_cast<llvm::PointerType>(base->getType());
	if (OpaqueArraysAsPointers())
	{
		if (basePointer == nullptr)
		{
			BILAbort("an array of handle pointers that is not behind a pointer");
		}
		CheckElementAddress(basePointer->getPointerElementType(), gep);
		return LoadHandle(builder.CreateGEP(basePointer->getPointerElementType(), base, gep));
	}
	// A variable is read to get the array handle; any other base already is that handle and is
	// indexed directly.
	llvm::Value *array =
		llvm::isa<llvm::GlobalVariable>(base) || llvm::isa<llvm::AllocaInst>(base) ? LoadHandle(base) : base;
	// Shared by the plain case and both halves of a pair, so images and samplers are selected with
	// identical indices.
	auto index = [this, &gep](llvm::Value *pointer) -> llvm::Value *
	{
		auto *type = llvm::dyn_cast<llvm::PointerType>(pointer->getType());
		if (type == nullptr)
		{
			BILAbort("an array of handles that is not a pointer into the handles' address space");
		}
		CheckElementAddress(type->getPointerElementType(), gep);
		return builder.CreateGEP(type->getPointerElementType(), pointer, gep);
	};
	auto *pair = llvm::dyn_cast<llvm::StructType>(array->getType());
	if (pair == nullptr)
	{
		return index(array);
	}
	// The name prefix tells the pair made for sampled images from other two-member structs, which
	// must not be taken apart this way.
	if (!pair->hasName() || !pair->getName().startswith("sampledImage_") || pair->getNumElements() != 2)
	{
		BILAbort("an array of handles that is neither a pointer nor a sampled image's pair of arrays");
	}
	llvm::Value *images = index(builder.CreateExtractValue(array, {0}));
	llvm::Value *samplers = index(builder.CreateExtractValue(array, {1}));
	llvm::Type *element = GetHandleOrArrayType(reached);
	// The values inserted below must have exactly the member types of the struct, so a mismatch is
	// caught here before the builder sees it.
	if (!element->isStructTy() || element->getStructNumElements() != 2 ||
	    element->getStructElementType(0) != images->getType() ||
	    element->getStructElementType(1) != samplers->getType())
	{
		BILAbort("an element of a sampled image array whose pair does not match its type");
	}
	// Starting from undef is fine because both members are filled in before the value is returned.
	llvm::Value *result = builder.CreateInsertValue(llvm::UndefValue::get(element), images, {0});
	return builder.CreateInsertValue(result, samplers, {1});
}

// Three outcomes are possible: an element of a handle array, a pointer to a vector component, or
// an ordinary GEP. The pointer forms first move the base by whole elements and then follow the
// remaining indices like the others.
llvm::Value *BILToLLVMTranslator::TranslateAccessChain(BILInstruction &instruction)
{
	uint32_t opcode = instruction.opcode;
	bool inBounds = opcode == BILOpInBoundsAccessChain || opcode == BILOpInBoundsPtrAccessChain;
	bool pointerForm = opcode == BILOpPtrAccessChain || opcode == BILOpInBoundsPtrAccessChain;
	BILNode *baseNode = instruction.OperandNode(0);
	llvm::Value *base = OperandValue(instruction, 0);
	BILType *pointee = PointeeOf(baseNode);
	// Operand 0 is the base; the pointer forms carry the element number in operand 1, which pushes
	// their first index to operand 2.
	uint32_t firstIndex = pointerForm ? 2 : 1;
	/* Every struct step is checked on the SPIR-V types first, so that no
	 * index that is not a constant, or that names no member, reaches a
	 * GEP over a struct. */
	BILType *reached = IndexedType(pointee, instruction, firstIndex, instruction.operandCount);

	std::vector<llvm::Value *> indices;
	for (uint32_t i = firstIndex; i < instruction.operandCount; i++)
	{
		indices.push_back(OperandValue(instruction, i));
	}
	std::vector<llvm::Value *> gep;
	if (pointerForm)
	{
		llvm::Value *element = OperandValue(instruction, 1);
		uint32_t storage = StorageClassOf(baseNode);
		uint32_t stride = 0;
		bool strided =
			(storage == BILStorageUniform || storage == BILStorageStorageBuffer || storage == BILStoragePushConstant) &&
			baseNode->GetType()->decorations.FindLiteral(BILDecorationArrayStride, &stride) &&
			stride != pointee->ByteSize();
		// A GEP steps by the size of the pointee type, so a different stride has to be applied in
		// bytes. With a stride of 32 over a pointee of 16 bytes, element 3 lies at byte 96, where
		// a plain GEP would reach byte 48.
		if (strided)
		{
			auto *pointerType = OperandPointerType(instruction, base);
			llvm::Value *bytes = builder.CreatePointerCast(
				base, llvm::PointerType::get(builder.getInt8Ty(), pointerType->getAddressSpace()));
			// The stride constant takes the element's own integer type, because both factors of an
			// LLVM multiplication must have the same type.
			llvm::Value *offset = builder.CreateMul(element, llvm::ConstantInt::get(element->getType(), stride));
			bytes = builder.CreateGEP(builder.getInt8Ty(), bytes, offset);
			base = builder.CreatePointerCast(bytes, pointerType);
			// The base has already moved, so the leading GEP index must add nothing more.
			element = builder.getInt32(0);
		}
		gep.push_back(element);
	}
	else
	{
		BILType *handle = reached;
		while (handle->kind == BILKindArrayType)
		{
			handle = handle->SubType(0);
		}
		// The second test covers a chain that stops at a sub-array of handles. It needs reached to
		// differ from pointee, so a chain without indices that merely names the whole array goes
		// on as a plain pointer.
		if (IsHandleType(reached) || (IsHandleType(handle) && reached != pointee))
		{
			return HandleArrayElement(base, indices, reached);
		}
		gep.push_back(builder.getInt32(0));
		/* Element [column][row] of a row-major matrix is stored at
		 * [row][column]. */
		if (indices.size() >= 2)
		{
			// Leaving out the last two indices gives the type they select from. For a struct with
			// a row-major matrix as member 0 and the indices 0, 2, 1, this is the matrix, and
			// column 2, row 1 becomes row 1, column 2.
			BILType *matrix = IndexedType(pointee, instruction, firstIndex, instruction.operandCount - 2);
			if (matrix->kind == BILKindMatrixType && matrix->IsRowMajor())
			{
				std::swap(indices[indices.size() - 2], indices[indices.size() - 1]);
			}
		}
	}
	OperandPointerType(instruction, base);
	if (indices.empty())
	{
		// Without indices an ordinary chain is its base, but a pointer form still has to step by
		// its element number.
		if (!pointerForm)
		{
			return base;
		}
		CheckElementAddress(base->getType()->getPointerElementType(), gep);
		return builder.CreateGEP(base->getType()->getPointerElementType(), base, gep);
	}
	llvm::Type *baseElement = base->getType()->getPointerElementType();
	llvm::Type *type = baseElement;
	// The last index is held back so that type shows what it selects from; a vector there needs
	// the detour through lanes below.
	RemapIndices(type, indices, 0, indices.size() - 1, gep);
	llvm::Value *result;
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		/* A component of a vector in memory is reached through an array of
		 * one-member structs: LLVM has no GEP into a vector's lanes. */
		unsigned space = llvm::cast<llvm::PointerType>(base->getType())->getAddressSpace();
		CheckElementAddress(baseElement, gep);
		llvm::Value *toVector = builder.CreateGEP(baseElement, base, gep);
		// The struct is packed, so the lanes lie one after another without padding: lane 2 of a
		// vector of 32-bit floats is at byte 8.
		llvm::StructType *lane = llvm::StructType::get(*context, {vector->getElementType()}, true);
		llvm::ArrayType *lanes = llvm::ArrayType::get(lane, vector->getNumElements());
		llvm::Value *asLanes = builder.CreatePointerCast(toVector, llvm::PointerType::get(lanes, space));
		// The three indices step over the pointer, pick the lane and enter its single member,
		// which gives a pointer to the scalar.
		std::vector<llvm::Value *> laneIndices{builder.getInt32(0), indices.back(), builder.getInt32(0)};
		CheckElementAddress(lanes, laneIndices);
		result = builder.CreateGEP(lanes, asLanes, laneIndices);
	}
	else
	{
		// Continues with the type and index list left by the first call, so wrappers around the
		// last step are handled in the same way.
		RemapIndices(type, indices, indices.size() - 1, 1, gep);
		CheckElementAddress(baseElement, gep);
		result = builder.CreateGEP(baseElement, base, gep);
	}
	// With a constant base and constant indices the builder may fold the address into a constant,
	// which is not an instruction and has no flag to set here.
	if (auto *made = llvm::dyn_cast<llvm::GetElementPtrInst>(result))
	{
		made->setIsInBounds(inBounds);
	}
	return result;
}

llvm::Value *BILToLLVMTranslator::TranslateLifetime(BILInstruction &instruction)
{
	llvm::Value *pointer = OperandValue(instruction, 0);
	// A size that is absent or 0 means that none was stated, and the allocation size of the
	// pointee is used instead.
	uint64_t size = instruction.operandCount > 1 ? instruction.Operand(1).LiteralValue() : 0;
	if (size == 0)
	{
		llvm::Type *pointee = OperandPointerType(instruction, pointer)->getPointerElementType();
		if (!pointee->isSized())
		{
			BILAbort("a lifetime of something that has no size");
		}
		size = AllocSize(pointee);
	}
	llvm::Type *bytePointer = builder.getInt8PtrTy(0);
	llvm::Value *cast = builder.CreatePointerCast(pointer, bytePointer);
	// The intrinsic is overloaded on its pointer type, so the cast pointer's type is passed along
	// with the arguments, size first and pointer second.
	return CallIntrinsic(instruction.opcode == BILOpLifetimeStart ? llvm::Intrinsic::lifetime_start
	                                                              : llvm::Intrinsic::lifetime_end,
	                     {bytePointer}, {builder.getInt64(size), cast});
}
