/*
 * Positions the IR builder, swaps values, gives outputs defaults, and measures or ranks types for
 * the stage lowering. The functions keep no state of their own; their effects land in the builder,
 * the module or the erase callback passed in. The default for an output goes behind the call that
 * is its single user, or else to the top of the entry function through the alloca-skipping
 * placement. The slot count recurses through structs and leaves out their pad members.
 */
#include "glsl/stages/stage_support.h"

#include <map>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/replacement_queues.h"
#include "glsl/irgen/value_layouts.h"
#include "glsl/sema/types.h"
#include "glsl/stages/builtin_globals.h"
#include "glsl/stages/stage_lowering.h"
#include "passes/pointer_retyping.h"

void SetInsertPointAfterAllocas(PrecisionIRBuilder &builder, llvm::BasicBlock *block)
{
	for (llvm::Instruction &instruction : *block)
	{
		if (!llvm::isa<llvm::AllocaInst>(instruction))
		{
			builder.SetInsertPoint(&instruction);
			builder.SetCurrentDebugLocation(instruction.getDebugLoc());
			return;
		}
	}
	builder.SetInsertPoint(block);
	// Drops the location left by earlier work, so new instructions do not claim an unrelated
	// source line.
	builder.SetCurrentDebugLocation(llvm::DebugLoc());
}

int SetInsertPointAfterPHIsAndAllocas(llvm::BasicBlock *block, PrecisionIRBuilder &builder)
{
	for (llvm::Instruction &instruction : *block)
	{
		if (!llvm::isa<llvm::PHINode>(instruction) && !llvm::isa<llvm::AllocaInst>(instruction))
		{
			builder.SetInsertPoint(&instruction);
			return 0;
		}
	}
	// Unlike the function above, this one does not fall back to the block's end, so callers must
	// test the result before emitting.
	return 1;
}

void ReplaceAllUsesAndEraseDead(llvm::Value *oldValue, llvm::Value *newValue,
                                const std::function<void(llvm::Value *)> &onErase)
{
	InstructionEraseQueue queue(0, onErase);
	llvm::SmallVector<llvm::Value *, 16> worklist;
	ReplaceValueDeep(oldValue, newValue, worklist);
	/* Erasing is deferred to the queue, so a value is dead when every user
	 * it has left is already queued. */
	auto dead = [&queue](llvm::Value *value)
	{
		for (llvm::User *user : value->users())
		{
			if (queue.queue.count(user) == 0)
			{
				return false;
			}
		}
		return true;
	};
	// Queuing one value can free another already scanned: an address used by a dead load becomes
	// dead only once the load is queued. The scan therefore restarts after each success and ends
	// with a full pass that finds nothing.
	bool progress = true;
	while (progress)
	{
		progress = false;
		for (size_t i = 0; i < worklist.size(); i++)
		{
			llvm::Value *value = worklist[i];
			if (!llvm::isa<llvm::Instruction>(value) || !dead(value))
			{
				continue;
			}
			queue.Add(value);
			worklist[i] = worklist.back();
			worklist.pop_back();
			progress = true;
			break;
		}
	}
}

void InitialiseBuiltinOutput(ShaderStageLowering &lowering, llvm::Module &module,
                             llvm::ArrayRef<llvm::ReturnInst *> returns, uint32_t builtinId,
                             llvm::ArrayRef<float> scalars)
{
	llvm::GlobalVariable *global = FindBuiltinGlobal(module, *lowering.resourceTable, builtinId);
	if (global == nullptr)
	{
		return;
	}
	llvm::User *only = global->hasOneUse() ? *global->user_begin() : nullptr;
	// Every path to the sole return runs this block, so the one store is certain to execute. With
	// a second return or a store in a branch, some path could leave the output undefined.
	if (only != nullptr && returns.size() == 1 && llvm::isa<llvm::StoreInst>(only) &&
	    llvm::cast<llvm::StoreInst>(only)->getParent() == returns[0]->getParent())
	{
		return;
	}
	llvm::Type *type = global->getValueType();
	llvm::Constant *value = BuildConstantFromScalars(type, scalars.data(), scalars.size() * sizeof(float), 0, false);
	llvm::Function *entry = module.getFunction(lowering.options->entryFunction);
	if (value == nullptr || entry == nullptr || entry->empty())
	{
		return;
	}
	PrecisionIRBuilder &builder = lowering.GetBuilder(module);
	if (auto *call = llvm::dyn_cast_or_null<llvm::CallInst>(only))
	{
		// A call is not a block terminator, so an instruction always follows it.
		builder.SetInsertPoint(call->getNextNode());
	}
	else
	{
		SetInsertPointAfterAllocas(builder, &entry->getEntryBlock());
	}
	builder.StoreValue(value, global);
}

/* A pad member of a laid-out struct: "pd..." one slot, "dpd..." two. */
static unsigned PadSlots(llvm::StructType *type)
{
	if (!type->hasName())
	{
		return 0;
	}
	llvm::StringRef name = type->getName();
	return name.startswith("pd") ? 1 : name.startswith("dpd") ? 2 : 0;
}

unsigned CountScalarSlots(llvm::Type *type)
{
	// Array and vector lengths multiply into n: [3 x [2 x <4 x float>]] gives 3 * 2 * 4 = 24
	// slots, and [2 x <3 x double>] gives 6 doubles, hence 12.
	unsigned n = 1;
	while (type->isArrayTy())
	{
		n *= static_cast<unsigned>(type->getArrayNumElements());
		type = type->getArrayElementType();
	}
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		n *= vector->getNumElements();
		type = vector->getElementType();
	}
	if (type->isDoubleTy())
	{
		return 2 * n;
	}
	if (type->isIntegerTy() || type->isFloatingPointTy())
	{
		return n;
	}
	auto *structure = llvm::dyn_cast<llvm::StructType>(type);
	if (structure == nullptr)
	{
		return 0;
	}
	// A pad passed in directly, or an array of pads, counts its own slots: three "dpd" give 6.
	// Only pads that are direct struct members are skipped below.
	if (const unsigned pad = PadSlots(structure))
	{
		return pad * n;
	}
	unsigned sum = 0;
	for (llvm::Type *member : structure->elements())
	{
		auto *memberStruct = llvm::dyn_cast<llvm::StructType>(member);
		if (memberStruct == nullptr || PadSlots(memberStruct) == 0)
		{
			sum += CountScalarSlots(member);
		}
	}
	return n * sum;
}

bool CompareByTypePriority(const BlockMemberEntry &first, const BlockMemberEntry &second)
{
	// The position is the rank, and it does not follow size alone: MAT4X3 at 22 sorts behind VEC4
	// at 18.
	static const uint32_t ORDER[] = {
		GLSL_TYPE_STRUCT,  GLSL_TYPE_DMAT4X4, GLSL_TYPE_DMAT3X4, GLSL_TYPE_DMAT2X4, GLSL_TYPE_DMAT4X3,
		GLSL_TYPE_DMAT3X3, GLSL_TYPE_DMAT2X3, GLSL_TYPE_DMAT4X2, GLSL_TYPE_DMAT3X2, GLSL_TYPE_DMAT2X2,
		GLSL_TYPE_MAT4X4,  GLSL_TYPE_MAT3X4,  GLSL_TYPE_MAT2X4,  GLSL_TYPE_DVEC4,   GLSL_TYPE_MAT4X2,
		GLSL_TYPE_MAT3X2,  GLSL_TYPE_MAT2X2,  GLSL_TYPE_DVEC3,   GLSL_TYPE_VEC4,    GLSL_TYPE_UVEC4,
		GLSL_TYPE_IVEC4,   GLSL_TYPE_DVEC2,   GLSL_TYPE_MAT4X3,  GLSL_TYPE_MAT3X3,  GLSL_TYPE_MAT2X3,
		GLSL_TYPE_VEC3,    GLSL_TYPE_UVEC3,   GLSL_TYPE_IVEC3,   GLSL_TYPE_VEC2,    GLSL_TYPE_IVEC2,
		GLSL_TYPE_UVEC2,   GLSL_TYPE_DOUBLE,  GLSL_TYPE_FLOAT,   GLSL_TYPE_INT,     GLSL_TYPE_UINT,
	};
	std::map<uint32_t, uint32_t> ranks;
	for (uint32_t rank = 0; rank < sizeof(ORDER) / sizeof(ORDER[0]); rank++)
	{
		ranks[ORDER[rank]] = rank;
	}
	auto rank = [&ranks](uint32_t code)
	{
		auto found = ranks.find(code);
		return found != ranks.end() ? found->second : 0;
	};
	// Equal ranks compare false both ways, as a standard sort requires; memberIndex is not a
	// tie-breaker.
	return rank(first.typeCode) < rank(second.typeCode);
}
