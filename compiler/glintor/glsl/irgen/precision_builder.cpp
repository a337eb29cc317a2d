/*
 * The translator's IR builder and its precision state.
 */
#include "precision_builder.h"

#include <llvm/IR/Module.h>

#include "target/medium_precision.h"
#include "target/zul_intrinsics.h"

// Creates LLVM instructions while stamping each floating-point one with the current fast-math
// flags and medium-precision mark. SetPrecisionMode sets that state, and PrecisionInserter applies
// it as every instruction is inserted, so the mode must be set before the instructions it should
// cover. Facts about values, such as load ranges, sit in a side table that address calculations
// pass on from base to result. A marked run of instructions at the top of the entry block forms
// the prologue, into which slots and anchor calls are placed without moving the caller's insert
// point.
const char *const GLSL_ENTRY_FUNCTION_NAME = "glsl_main";

namespace
{

constexpr const char kPrologueKind[] = "prologue";
constexpr const char kPrecedenceKind[] = "precedence";
constexpr const char kInvariantLoadKind[] = "invariant.load";
/* Loads from this address space never see a store during the shader. */
constexpr unsigned kInvariantAddressSpace = 10;

/* Floating-point instructions carry the mark; vector shuffles only move
 * elements whose values already carry theirs. */
bool TakesPrecisionMark(const llvm::Instruction &instruction)
{
	if (llvm::isa<llvm::ExtractElementInst>(instruction) || llvm::isa<llvm::InsertElementInst>(instruction) ||
	    llvm::isa<llvm::ShuffleVectorInst>(instruction))
	{
		return false;
	}
	// A comparison yields an integer truth value, so the result type alone would miss it.
	return llvm::isa<llvm::FCmpInst>(instruction) || instruction.getType()->isFPOrFPVectorTy();
}

llvm::FastMathFlags AllFastMathFlags()
{
	llvm::FastMathFlags flags;
	flags.setFast();
	return flags;
}

} // namespace

void MarkPrologue(llvm::Instruction &instruction)
{
	instruction.setMetadata(kPrologueKind, llvm::MDNode::get(instruction.getContext(), {}));
}

// The cheap hasMetadata test comes first and spares most instructions the lookup of the kind by
// name.
bool IsPrologue(const llvm::Instruction &instruction)
{
	return instruction.hasMetadata() && instruction.getMetadata(kPrologueKind) != nullptr;
}

// Setting a null node removes the metadata. PrologueInsertPosition then sees an ordinary
// instruction and ends the prologue there.
void ClearPrologueMarks(llvm::Instruction &instruction)
{
	instruction.setMetadata(kPrologueKind, nullptr);
	instruction.setMetadata(kPrecedenceKind, nullptr);
}

// Called by LLVM for each instruction the builder inserts, so no creation method has to apply the
// precision state itself.
void PrecisionInserter::InsertHelper(llvm::Instruction *instruction, const llvm::Twine &name, llvm::BasicBlock *block,
                                     llvm::BasicBlock::iterator position) const
{
	llvm::IRBuilderDefaultInserter::InsertHelper(instruction, name, block, position);
	if (!TakesPrecisionMark(*instruction))
	{
		return;
	}
	/* Flags first: while a pipeline carries the mark in the afn flag, the
	 * mark set below must not be overwritten by them. */
	if (llvm::isa<llvm::FPMathOperator>(instruction))
	{
		instruction->setFastMathFlags(fastMath);
	}
	SetMediumPrecision(*instruction, mediumPrecision);
}

PrecisionIRBuilder::PrecisionIRBuilder(llvm::Module &module, TranslationOptions &options)
	: llvm::IRBuilder<llvm::ConstantFolder, PrecisionInserter>(module.getContext()), module(module), options(options)
{
	SetFastMathWord(AllFastMathFlags());
}

// The flags are held twice, by the base builder and by the inserter. Both must change together, or
// instructions would get different flags depending on which copy is applied.
void PrecisionIRBuilder::SetFastMathWord(llvm::FastMathFlags flags)
{
	setFastMathFlags(flags);
	getInserter().fastMath = flags;
}

// Sets the inserter's mark and lowPrecision together. Only the NONE mode resets the fast-math
// flags; the others copy the builder's present flags to the inserter, which picks up changes made
// directly on the builder.
void PrecisionIRBuilder::SetPrecisionMode(uint32_t precision)
{
	switch (precision)
	{
	case GLSL_PRECISION_CODE_NONE:
	{
		llvm::FastMathFlags reset = AllFastMathFlags();
		// The full set includes the no-NaNs flag, so it is put back to what the compile permits.
		reset.setNoNaNs(assumeNoNaNs);
		SetFastMathWord(reset);
		getInserter().mediumPrecision = false;
		lowPrecision = false;
		break;
	}
	case GLSL_PRECISION_CODE_LOW:
	case GLSL_PRECISION_CODE_MEDIUM:
		getInserter().fastMath = getFastMathFlags();
		getInserter().mediumPrecision = true;
		lowPrecision = true;
		break;
	default:
		getInserter().fastMath = getFastMathFlags();
		getInserter().mediumPrecision = false;
		lowPrecision = false;
		break;
	}
}

ValueInfo *PrecisionIRBuilder::FindValueInfo(const llvm::Value *value)
{
	auto found = valueInfo.find(value);
	return found == valueInfo.end() ? nullptr : &found->second;
}

// Adds an empty record when the value has none; use FindValueInfo to look without adding.
ValueInfo &PrecisionIRBuilder::GetOrCreateValueInfo(const llvm::Value *value)
{
	return valueInfo[value];
}

llvm::Value *PrecisionIRBuilder::CopyValueInfo(const llvm::Value *from, llvm::Value *to)
{
	if (const ValueInfo *info = FindValueInfo(from))
	{
		// Copied to a local first, so that adding a record for the target cannot disturb the one
		// being read.
		const ValueInfo copy = *info;
		GetOrCreateValueInfo(to) = copy;
	}
	return to;
}

llvm::LoadInst *PrecisionIRBuilder::LoadValue(llvm::Value *pointer, bool isVolatile, const llvm::Twine &name)
{
	// Brings the inserter back in line with the current mode before the load is created, in case
	// its mark was changed on its own.
	getInserter().mediumPrecision = lowPrecision;
	llvm::Type *type = pointer->getType()->getPointerElementType();
	llvm::LoadInst *load = CreateLoad(type, pointer, isVolatile, name);
	if (const ValueInfo *info = FindValueInfo(load->getPointerOperand()))
	{
		// The range belongs to the pointer's record, so a load through an address made by
		// CreateGEPWithInfo gets the range of the base.
		if (info->range)
		{
			load->setMetadata(llvm::LLVMContext::MD_range, info->range);
		}
	}
	if (pointer->getType()->getPointerAddressSpace() == kInvariantAddressSpace)
	{
		load->setMetadata(kInvariantLoadKind, llvm::MDNode::get(Context, {}));
	}
	return load;
}

llvm::StoreInst *PrecisionIRBuilder::StoreValue(llvm::Value *value, llvm::Value *pointer, bool isVolatile)
{
	return CreateStore(value, pointer, isVolatile);
}

llvm::Value *PrecisionIRBuilder::CreateGEPWithInfo(llvm::Value *base, llvm::ArrayRef<llvm::Value *> indices,
                                                   const llvm::Twine &name)
{
	// The scalar type is taken first so that a vector of pointers works as well as a single
	// pointer.
	llvm::Type *element = base->getType()->getScalarType()->getPointerElementType();
	return CopyValueInfo(base, CreateGEP(element, base, indices, name));
}

llvm::Value *PrecisionIRBuilder::CreateGEPWithInfo(llvm::Value *base, uint32_t first, uint32_t second,
                                                   const llvm::Twine &name)
{
	// The first index steps over whole objects and is normally 0; the second picks the member or
	// array element inside.
	llvm::Value *indices[] = {getInt32(first), getInt32(second)};
	return CreateGEPWithInfo(base, indices, name);
}

llvm::Function *PrecisionIRBuilder::EntryFunction(bool inCurrentFunction) const
{
	// The lookup by name gives null while the module has no such function, so callers test the
	// result.
	return inCurrentFunction ? currentFunction : module.getFunction(options.entryFunction);
}

namespace
{

/* The precedence of a prologue instruction; none when it has no readable
 * decimal number that fits in 32 bits. */
llvm::Optional<uint32_t> ReadPrecedence(const llvm::Instruction &instruction)
{
	const llvm::MDNode *node = instruction.getMetadata(kPrecedenceKind);
	if (!node || node->getNumOperands() != 1)
	{
		return llvm::None;
	}
	const auto *text = llvm::dyn_cast_or_null<llvm::MDString>(node->getOperand(0).get());
	uint32_t precedence = 0;
	// getAsInteger returns true on failure, which covers text that is not a number and values too
	// large for 32 bits.
	if (!text || text->getString().getAsInteger(10, precedence))
	{
		return llvm::None;
	}
	return precedence;
}

} // namespace

// Finds the place that keeps the prologue sorted by rising precedence, after the leading allocas.
// With precedences 10, 20 and 30 present, a new 20 goes before the 30 and so after the equal one.
// Instructions without a readable precedence are passed over, and the first unmarked one ends the
// search.
llvm::BasicBlock::iterator PrologueInsertPosition(llvm::BasicBlock &entry, uint32_t precedence)
{
	auto position = entry.begin();
	while (position != entry.end() && llvm::isa<llvm::AllocaInst>(*position))
	{
		++position;
	}
	for (; position != entry.end(); ++position)
	{
		if (!IsPrologue(*position))
		{
			break;
		}
		llvm::Optional<uint32_t> own = ReadPrecedence(*position);
		if (own && *own > precedence)
		{
			break;
		}
	}
	return position;
}

void PrecisionIRBuilder::SetPrologueInsertPoint(llvm::Function *function)
{
	llvm::BasicBlock &entry = function->getEntryBlock();
	// No precedence exceeds UINT32_MAX, so this is always the end of the prologue.
	SetInsertPoint(&entry, PrologueInsertPosition(entry, UINT32_MAX));
}

// Makes a slot in the entry block, where it is allocated once however often the code using it
// runs. An initial value must already be available at that point, as a constant is. Returns null
// when the function is missing or has no blocks.
llvm::AllocaInst *PrecisionIRBuilder::CreateEntryAlloca(llvm::Type *type, bool inCurrentFunction,
                                                        const llvm::Twine &name, llvm::Value *initialValue)
{
	options.pipelineFlags |= GLSL_PIPELINE_ENTRY_ALLOCAS;
	llvm::Function *function = EntryFunction(inCurrentFunction);
	if (!function || function->empty())
	{
		return nullptr;
	}
	// Restores the caller's insert point on every return; the precision state is not part of what
	// it saves.
	InsertPointGuard saved(*this);
	SetPrologueInsertPoint(function);
	llvm::AllocaInst *alloca = CreateAlloca(type, nullptr, name);
	if (initialValue)
	{
		if (llvm::StoreInst *store = StoreValue(initialValue, alloca))
		{
			// Without the mark the store would end the prologue, and later prologue code would be
			// placed ahead of it.
			MarkPrologue(*store);
		}
		if (auto *instruction = llvm::dyn_cast<llvm::Instruction>(initialValue))
		{
			MarkPrologue(*instruction);
		}
	}
	// Records the precision in force at creation, with no range known yet.
	ValueInfo &info = GetOrCreateValueInfo(alloca);
	info.fastMath = getFastMathFlags();
	info.lowPrecision = lowPrecision;
	info.range = nullptr;
	return alloca;
}

llvm::BasicBlock *PrecisionIRBuilder::CreateBlock(llvm::Function *function, llvm::BasicBlock *before)
{
	// A given following block decides the parent and the function argument is then ignored;
	// without one, the block is appended to the function.
	return llvm::BasicBlock::Create(Context, "", before ? before->getParent() : function, before);
}

llvm::CallInst *PrecisionIRBuilder::CreateZULIntrinsicCall(unsigned id, llvm::FunctionType *type,
                                                           llvm::ArrayRef<llvm::Value *> arguments,
                                                           llvm::StringRef suffix, bool createNew,
                                                           const llvm::Twine &name)
{
	llvm::FunctionCallee callee = GetOrInsertZULIntrinsic(module, id, type, suffix, createNew);
	if (!callee)
	{
		return nullptr;
	}
	return CreateCall(callee, arguments, name);
}

llvm::CallInst *PrecisionIRBuilder::CallAnchorIntrinsic(llvm::ArrayRef<llvm::Type *> types,
                                                        llvm::ArrayRef<llvm::Value *> arguments, bool isValue)
{
	llvm::FunctionType *type = llvm::FunctionType::get(getVoidTy(), types, false);
	return CreateZULIntrinsicCall(isValue ? ZUL_ID_AnchorVal : ZUL_ID_AnchorPtr, type, arguments, "", true);
}

// Outside the prologue the call goes to the current position. In the prologue it goes to the end
// of the marked run in the entry function, always in the pointer form, and is marked so that later
// insertions go after it. Returns null if the entry function has no body.
llvm::CallInst *PrecisionIRBuilder::CreateAnchorCall(llvm::ArrayRef<llvm::Type *> types,
                                                     llvm::ArrayRef<llvm::Value *> arguments, bool inPrologue,
                                                     bool isValue)
{
	if (!inPrologue)
	{
		return CallAnchorIntrinsic(types, arguments, isValue);
	}
	llvm::Function *entry = EntryFunction(false);
	if (!entry || entry->empty())
	{
		return nullptr;
	}
	InsertPointGuard saved(*this);
	SetPrologueInsertPoint(entry);
	llvm::CallInst *anchor = CallAnchorIntrinsic(types, arguments, false);
	if (anchor)
	{
		MarkPrologue(*anchor);
	}
	return anchor;
}

// Builds the signature from the arguments' own types, so operand types need not be listed: three
// i32 and a float give a function of (i32, i32, i32, float). Null is returned when the intrinsic
// cannot be obtained.
llvm::CallInst *CallZULIntrinsic(PrecisionIRBuilder &builder, unsigned id, llvm::Type *returnType,
                                 llvm::ArrayRef<llvm::Value *> arguments, llvm::StringRef suffix, bool createNew)
{
	llvm::SmallVector<llvm::Type *, 8> parameters;
	for (llvm::Value *argument : arguments)
	{
		parameters.push_back(argument->getType());
	}
	llvm::FunctionType *type = llvm::FunctionType::get(returnType, parameters, false);
	return builder.CreateZULIntrinsicCall(id, type, arguments, suffix, createNew);
}
