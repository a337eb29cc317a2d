/*
 * The qlu cost model. A GPU thread pays per 32-bit word it moves or
 * computes, and memory that lives off the core (global, local, generic and
 * buffer spaces) costs four times a register access; the detailed model
 * counts exactly that, the flat one charges 1 per instruction with 64-bit
 * integers counted twice. Divergence sources are the values that can differ
 * between the invocations of one work-group.
 */
#include "target/qlu_tti.h"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Operator.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/address_space_info.h"
#include "target/qlu_intrinsics.h"
#include "target/qlu_target_machine.h"

/* Address spaces whose accesses leave the core. */
static bool IsOffCoreSpace(unsigned space)
{
	switch (space)
	{
	case QLU_AS_GLOBAL:
	case QLU_AS_LOCAL:
	case QLU_AS_GENERIC:
	case QLU_AS_WIDE_POINTER:
	case 11: /* global memory with ordered access */
	case QLU_AS_LAYOUT_FIRST:
		return true;
	default:
		return false;
	}
}

/* The address space of a pointer, or of the elements of a pointer vector. */
static unsigned PointerSpace(const llvm::Value *pointer)
{
	// The scalar type of a pointer vector is its element pointer, so gathered addresses are
	// handled like single ones; a value that is no pointer yields space 0.
	llvm::Type *type = pointer->getType()->getScalarType();
	auto *pointerType = llvm::dyn_cast<llvm::PointerType>(type);
	return pointerType != nullptr ? pointerType->getAddressSpace() : 0;
}

// The function must already be in a module, since type sizes come from that module's data layout.
// The cost mode is fixed here, whereas the unroll thresholds are read from the machine at each
// query. The lowering pointer is read through subtarget, so subtarget has to be declared before it
// in the class.
QluTTIImpl::QluTTIImpl(const QluTargetMachine &machine, const llvm::Function &function)
	: BaseT(&machine, function.getParent()->getDataLayout()), machine(machine),
	  subtarget(machine.getSubtargetImpl(function)), lowering(subtarget->getTargetLowering()),
	  detailed(machine.tuning.detailedCost != 0)
{
}

// The unit behind the detailed costs: the type's store size rounded up to 32-bit words. An i8
// gives (8 + 31) / 32 = 1, a <3 x i16> with 48 bits gives 2 and a double gives 2.
unsigned QluTTIImpl::WordCount(llvm::Type *type) const
{
	// Void and opaque types have no size to ask for, so they count as one word; the flat model
	// stops here for every type.
	if (!detailed || type == nullptr || !type->isSized())
	{
		return 1;
	}
	if (!type->isIntegerTy() && !type->isFloatingPointTy() && !type->isPointerTy() && !type->isAggregateType() &&
	    !type->isVectorTy())
	{
		return 1;
	}
	// For a scalable vector this is the minimum size, as the real one is unknown at compile time.
	uint64_t bits = getDataLayout().getTypeStoreSizeInBits(type).getKnownMinSize();
	return (unsigned)((bits + 31) / 32);
}

// Multiplies a per-word cost by the type's width. With base 1, a <4 x i64> costs 8 in the detailed
// model but 2 in the flat one, which looks at the element type and ignores the number of elements.
llvm::InstructionCost QluTTIImpl::ScaleByWords(unsigned base, llvm::Type *type) const
{
	if (detailed)
	{
		return (int64_t)base * WordCount(type);
	}
	return type != nullptr && type->getScalarType()->isIntegerTy(64) ? 2 * (int64_t)base : base;
}

llvm::InstructionCost QluTTIImpl::getArithmeticInstrCost(unsigned opcode, llvm::Type *type, TTI::TargetCostKind,
                                                         TTI::OperandValueKind, TTI::OperandValueKind second,
                                                         TTI::OperandValueProperties, TTI::OperandValueProperties,
                                                         llvm::ArrayRef<const llvm::Value *>, const llvm::Instruction *)
{
	unsigned base = 1;
	llvm::Type *scalar = type->getScalarType();
	// Only integer divisions of 32 bits or more by a divisor not known to be constant or uniform
	// are dear. A 64-bit one ends at 4 * 2 = 8 in both models.
	if ((opcode == llvm::Instruction::UDiv || opcode == llvm::Instruction::SDiv) && scalar->isIntegerTy() &&
	    scalar->getIntegerBitWidth() >= 32 && second == TTI::OK_AnyValue)
	{
		base = 4;
	}
	// Applies to 32-bit float and vectors of it; half and double keep the base of 1. Unsafe math
	// on the machine lifts the surcharge.
	if (opcode == llvm::Instruction::FDiv && scalar->isFloatTy() && !machine.Options.UnsafeFPMath)
	{
		base = 4;
	}
	return ScaleByWords(base, type);
}

llvm::InstructionCost QluTTIImpl::getCmpSelInstrCost(unsigned opcode, llvm::Type *type, llvm::Type *,
                                                     llvm::CmpInst::Predicate predicate, TTI::TargetCostKind,
                                                     const llvm::Instruction *instruction)
{
	unsigned base = 1;
	// Unordered predicates also hold when an operand is NaN, which costs extra unless the
	// instruction carries the no-NaNs flag. Without an instruction to inspect, the dearer 4 is
	// used.
	if (opcode == llvm::Instruction::FCmp && llvm::CmpInst::isUnordered(predicate))
	{
		auto *math = llvm::dyn_cast_or_null<llvm::FPMathOperator>(instruction);
		base = math != nullptr && math->hasNoNaNs() ? 1 : 4;
	}
	return ScaleByWords(base, type);
}

llvm::InstructionCost QluTTIImpl::getCastInstrCost(unsigned opcode, llvm::Type *to, llvm::Type *from,
                                                   TTI::CastContextHint, TTI::TargetCostKind, const llvm::Instruction *)
{
	const llvm::DataLayout &layout = getDataLayout();
	if (to->isIntegerTy())
	{
		unsigned width = to->getIntegerBitWidth();
		// Free when the integer is native and loses no pointer bits. Under the VK layout a space
		// 31 pointer to i32 is free, but a 160-bit space 33 pointer to i64 is not. The undef value
		// merely gives PointerSpace a value of the source type to inspect.
		if (opcode == llvm::Instruction::PtrToInt && layout.isLegalInteger(width) &&
		    width >= layout.getPointerSizeInBits(PointerSpace(llvm::UndefValue::get(from))))
		{
			return 0;
		}
		// Dropping high bits down to a native width needs no work, for example i64 to i32.
		if (opcode == llvm::Instruction::Trunc && layout.isLegalInteger(width))
		{
			return 0;
		}
	}
	if (!detailed && opcode == llvm::Instruction::Trunc && from->isIntegerTy(64))
	{
		return to->isIntegerTy(32) ? 0 : 1;
	}
	// The destination sets the width, so extending i32 to i64 costs 2 in either model.
	return ScaleByWords(1, to);
}

llvm::InstructionCost QluTTIImpl::getCFInstrCost(unsigned opcode, TTI::TargetCostKind kind, const llvm::Instruction *)
{
	// Phis are free except when reciprocal throughput is asked for; other control flow costs 1.
	return opcode == llvm::Instruction::PHI && kind != TTI::TCK_RecipThroughput ? 0 : 1;
}

llvm::InstructionCost QluTTIImpl::getGEPCost(llvm::Type *, const llvm::Value *,
                                             llvm::ArrayRef<const llvm::Value *> operands, TTI::TargetCostKind)
{
	if (!detailed || operands.empty())
	{
		return 1;
	}
	// Each index that is not constant adds one, with a floor of 1: indices (0, i, j) cost 2, and
	// all-constant indices cost 1.
	int64_t variable = 0;
	for (const llvm::Value *index : operands)
	{
		variable += llvm::isa<llvm::Constant>(index) ? 0 : 1;
	}
	return std::max<int64_t>(variable, 1);
}

unsigned QluTTIImpl::getEstimatedNumberOfCaseClusters(const llvm::SwitchInst &switchInst, unsigned &jumpTableSize,
                                                      llvm::ProfileSummaryInfo *, llvm::BlockFrequencyInfo *)
{
	// Reports no jump table and one cluster per case, so switches are costed as separate
	// comparisons. The default destination is not among the cases.
	jumpTableSize = 0;
	return switchInst.getNumCases();
}

/* Work-item queries whose answer the driver fixes for the whole dispatch. */
static bool IsFreeDispatchQuery(llvm::StringRef name)
{
	return name.startswith("::ZUL:GetGlobalOffset") || name.startswith("::ZUL:GetLocalSize") ||
	       name.startswith("::ZUL:GetEnqueuedLocalSize");
}

// Prices a call by its callee's name: free dispatch queries first, then the registry's intrinsics,
// and the words of the result for everything else. In the flat model that last price is always 1.
llvm::InstructionCost QluTTIImpl::CallCost(const llvm::CallBase &call) const
{
	const llvm::Function *callee = call.getCalledFunction();
	llvm::Type *result = call.getType();
	// An indirect call has no name to look up, so only its result is counted.
	if (callee == nullptr)
	{
		return WordCount(result);
	}
	if (IsFreeDispatchQuery(callee->getName()))
	{
		return 0;
	}
	llvm::Optional<QluIntrinsic> intrinsic = LookupQluIntrinsic(*callee);
	if (!intrinsic)
	{
		return WordCount(result);
	}
	switch (*intrinsic)
	{
	case QluIntrinsic::burstload:
		// Four per word loaded, so a <4 x i32> result costs 16 in the detailed model and 4 in the
		// flat one.
		return 4 * (int64_t)WordCount(result);
	case QluIntrinsic::burststore:
		return detailed ? WordCount(result) : 4;
	case QluIntrinsic::ugetgroupid:
	case QluIntrinsic::ugetlocalid:
		return 0;
	case QluIntrinsic::asynccopy:
	{
		/* (destination, source, element count, ...): elements of the
		 * destination's pointee. */
		const llvm::Value *destination = call.getArgOperand(0);
		uint64_t elementBytes = 4;
		if (auto *pointer = llvm::dyn_cast<llvm::PointerType>(destination->getType()))
		{
			llvm::Type *element = pointer->getPointerElementType();
			// An unsized pointee, such as an opaque structure, is taken as 4 bytes, because asking
			// the layout for its size is not allowed.
			elementBytes = element->isSized() ? getDataLayout().getTypeStoreSize(element).getFixedSize() : 4;
		}
		auto *count = call.arg_size() > 2 ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(2)) : nullptr;
		// A constant count gives the exact size rounded up to words: 5 elements of i8 make (5 + 3)
		// / 4 = 2. With an unknown count the estimate is one element but at least 4 words, so
		// 32-byte elements give 8.
		uint64_t words = count != nullptr ? (elementBytes * count->getZExtValue() + 3) / 4
		                                  : std::max<uint64_t>(4, (elementBytes + 3) / 4);
		uint64_t scale = PointerSpace(destination) == QLU_AS_GLOBAL ? 1 : 4;
		return (int64_t)(words * scale);
	}
	default:
		return WordCount(result);
	}
}

// Entry point for pricing a whole instruction. It picks the type that matters for each opcode and
// passes it to the specific hooks above, or to CallCost for calls; opcodes without a rule cost the
// words of their result.
llvm::InstructionCost QluTTIImpl::getUserCost(const llvm::User *user, llvm::ArrayRef<const llvm::Value *>,
                                              TTI::TargetCostKind kind)
{
	auto *instruction = llvm::dyn_cast<llvm::Instruction>(user);
	// Users that are not instructions, such as constant expressions, get a flat price.
	if (instruction == nullptr)
	{
		return 1;
	}
	unsigned opcode = instruction->getOpcode();
	llvm::Type *type = instruction->getType();
	switch (opcode)
	{
	case llvm::Instruction::PHI:
		return 0;
	case llvm::Instruction::InsertElement:
		return 1;
	case llvm::Instruction::ICmp:
	case llvm::Instruction::FCmp:
		// The operand type is passed because the result is only i1 or a vector of it, which would
		// hide the width of the comparison.
		return getCmpSelInstrCost(opcode, instruction->getOperand(0)->getType(), type,
		                          llvm::cast<llvm::CmpInst>(instruction)->getPredicate(), kind, instruction);
	case llvm::Instruction::Trunc:
	case llvm::Instruction::SExt:
	case llvm::Instruction::BitCast:
		return getCastInstrCost(opcode, type, instruction->getOperand(0)->getType(), TTI::CastContextHint::None, kind,
		                        instruction);
	case llvm::Instruction::GetElementPtr:
	{
		// Operand 0 is the base pointer; skipping it leaves only the indices for getGEPCost to
		// count.
		llvm::SmallVector<const llvm::Value *, 4> indices(instruction->op_begin() + 1, instruction->op_end());
		return getGEPCost(nullptr, nullptr, indices, kind);
	}
	case llvm::Instruction::Load:
	{
		unsigned space = PointerSpace(llvm::cast<llvm::LoadInst>(instruction)->getPointerOperand());
		if (detailed)
		{
			// A <4 x float> load from global memory costs 4 * 4 = 16, while a load that stays on
			// the core is free.
			return IsOffCoreSpace(space) ? 4 * (int64_t)WordCount(type) : 0;
		}
		// The flat model has its own grouping and ignores the loaded width: local memory is free
		// here although the detailed model counts it as off the core.
		if (space == QLU_AS_GLOBAL || space == QLU_AS_GENERIC)
		{
			return 4;
		}
		return space == QLU_AS_PRIVATE || space == QLU_AS_CONSTANT || space == QLU_AS_LOCAL ? 0 : 1;
	}
	case llvm::Instruction::Store:
	{
		if (!detailed)
		{
			return 1;
		}
		auto *store = llvm::cast<llvm::StoreInst>(instruction);
		unsigned words = WordCount(store->getValueOperand()->getType());
		return IsOffCoreSpace(PointerSpace(store->getPointerOperand())) ? words : 4 * (int64_t)words;
	}
	case llvm::Instruction::Call:
	case llvm::Instruction::Invoke:
	case llvm::Instruction::CallBr:
		return CallCost(*llvm::cast<llvm::CallBase>(instruction));
	default:
		break;
	}
	if (instruction->isUnaryOp() || instruction->isBinaryOp())
	{
		// The flat model charges 1 here even for divisions and 64-bit integers; their surcharges
		// apply only to callers that use getArithmeticInstrCost directly.
		return detailed ? getArithmeticInstrCost(opcode, type, kind) : 1;
	}
	return WordCount(type);
}

/* Intrinsics whose result is the same for every invocation given the same
 * operands. */
static bool IsUniformQluIntrinsic(llvm::StringRef name)
{
	static const char *const uniform[] = {
		"addh",    "addl",  "atan", "cross",  "dFdx",  "dFdy",  "dot",         "doth",  "frac",
		"ftb",     "madh",  "madl", "madsat", "max",   "min",   "mulh",        "mull",  "recip",
		"rotate",  "rsqrt", "subh", "subl",   "uaddh", "uaddl", "ugetgroupid", "umadh", "umadl",
		"umadsat", "umax",  "umin", "umulh",  "umull", "usubh", "usubl",
	};
	// Names outside the llvm.qlu. family are never uniform by this test, including LLVM's own
	// intrinsics.
	if (!name.consume_front("llvm.qlu."))
	{
		return false;
	}
	// Overload suffixes start at the next dot, so "llvm.qlu.umax.i32" is compared as "umax". The
	// match is exact.
	llvm::StringRef base = name.split('.').first;
	return std::find(std::begin(uniform), std::end(uniform), base) != std::end(uniform);
}

/* Driver-provided values that every invocation of a dispatch shares. */
static bool IsUniformFunctionName(llvm::StringRef base)
{
	return base == "::ZUL:GetWorkDim" || base == "::ZUL:GetActualLocalSize" || base == "::ZUL:GetEnqueuedLocalSize" ||
	       base == "::ZUL:GetGlobalOffset" || base == "::ZUL:GetNumGroups" ||
	       base.startswith("ZUL::GetSSBOBaseAddress");
}

// Answers whether a value can differ between invocations by itself, not through its operands.
// Calls are judged by name and are divergent unless listed as uniform, so a new uniform intrinsic
// or driver function stays divergent until it is added to the lists above.
bool QluTTIImpl::isSourceOfDivergence(const llvm::Value *value)
{
	if (auto *argument = llvm::dyn_cast<llvm::Argument>(value))
	{
		// Kernel arguments are set once for the dispatch. Arguments of other functions depend on
		// the caller and may differ.
		return argument->getParent()->getCallingConv() != llvm::CallingConv::SPIR_KERNEL;
	}
	if (auto *load = llvm::dyn_cast<llvm::LoadInst>(value))
	{
		unsigned space = PointerSpace(load->getPointerOperand());
		// Private memory is separate for each invocation, and a generic pointer may refer to it.
		// Loads from other spaces are no source themselves; they differ only if their address
		// does.
		return space == QLU_AS_PRIVATE || space == QLU_AS_GENERIC;
	}
	if (llvm::isa<llvm::AtomicCmpXchgInst>(value) || llvm::isa<llvm::AtomicRMWInst>(value))
	{
		// Invocations hitting the same location each see the value left by the one before, so even
		// equal operands give different results.
		return true;
	}
	auto *call = llvm::dyn_cast<llvm::CallBase>(value);
	if (call == nullptr)
	{
		// Other instructions only pass on the divergence of their operands.
		return false;
	}
	const llvm::Function *callee = call->getCalledFunction();
	if (callee == nullptr)
	{
		return true;
	}
	// This name test has to precede the driver list, since qlu intrinsics are recognised by their
	// llvm. prefix and have their own uniform list.
	if (callee->isIntrinsic() || callee->getName().startswith("llvm."))
	{
		return !IsUniformQluIntrinsic(callee->getName());
	}
	return !IsUniformFunctionName(GetDemangledBaseName(callee->getName(), false));
}

void QluTTIImpl::getUnrollingPreferences(llvm::Loop *loop, llvm::ScalarEvolution &,
                                         TTI::UnrollingPreferences &preferences, llvm::OptimizationRemarkEmitter *)
{
	// Both limits come from the tuning options; in the detailed model a loop with two or more
	// branches then gets a fixed partial limit instead.
	preferences.Threshold = machine.tuning.unrollThreshold;
	preferences.PartialThreshold = machine.tuning.partialUnrollThreshold;
	if (!detailed)
	{
		return;
	}
	unsigned branches = 0;
	for (const llvm::BasicBlock *block : loop->blocks())
	{
		for (const llvm::Instruction &instruction : *block)
		{
			// Unconditional branches and the loop's back edge count too, but switches do not. A
			// header, two arms and a latch that each end in a branch make 4 and lower the limit to
			// 80.
			branches += llvm::isa<llvm::BranchInst>(instruction) ? 1 : 0;
		}
	}
	/* More control flow in the body: smaller partial unrolls. */
	if (branches == 2)
	{
		preferences.PartialThreshold = 250;
	}
	else if (branches == 3)
	{
		preferences.PartialThreshold = 150;
	}
	else if (branches > 3)
	{
		preferences.PartialThreshold = 80;
	}
}

void QluTTIImpl::getPeelingPreferences(llvm::Loop *, llvm::ScalarEvolution &, TTI::PeelingPreferences &preferences)
{
	// No peel count is forced; the unroller may choose one, also from profiled trip counts, but
	// not for loops that contain other loops.
	preferences.PeelCount = 0;
	preferences.AllowPeeling = true;
	preferences.AllowLoopNestsPeeling = false;
	preferences.PeelProfiledIterations = true;
}

// Accepts at most two address parts: offset plus base register, offset plus index, or base plus
// index. Loop strength reduction relies on this when it forms addresses.
bool QluTTIImpl::isLegalAddressingMode(llvm::Type *, llvm::GlobalValue *, int64_t baseOffset, bool hasBaseRegister,
                                       int64_t scale, unsigned, llvm::Instruction *)
{
	// Bounds the offset to -4294967295 through 4294967294 before the scale is considered.
	if (baseOffset < -(int64_t)0xFFFFFFFF || baseOffset > (int64_t)0xFFFFFFFE)
	{
		return false;
	}
	switch (scale)
	{
	case 0:
		return true;
	case 1:
		return !(baseOffset != 0 && hasBaseRegister);
	case 2:
		// A doubled index is legal only alone, where it amounts to adding the register to itself.
		return baseOffset == 0 && !hasBaseRegister;
	default:
		return false;
	}
}

bool QluTTIImpl::isLSRCostLess(TTI::LSRCost a, TTI::LSRCost b)
{
	// Compares field by field, so a later field matters only when all earlier ones tie: 3
	// registers with a high immediate cost beat 4 registers with none. The instruction count is
	// left out of the comparison.
	return std::tie(a.NumRegs, a.AddRecCost, a.NumIVMuls, a.NumBaseAdds, a.ScaleCost, a.ImmCost, a.SetupCost) <
	       std::tie(b.NumRegs, b.AddRecCost, b.NumIVMuls, b.NumBaseAdds, b.ScaleCost, b.ImmCost, b.SetupCost);
}

bool QluTTIImpl::IsNaturalAccess(llvm::Type *type, llvm::Align alignment) const
{
	uint64_t size = getDataLayout().getTypeStoreSize(type).getKnownMinSize();
	// The size must be a power of two and the alignment at least as large. An i32 aligned to 4
	// passes; a 12-byte <3 x i32> fails at any alignment.
	return size != 0 && llvm::isPowerOf2_64(size) && alignment.value() >= size;
}

const char *QluTTIImpl::getRegisterClassName(unsigned classId) const
{
	switch (classId)
	{
	case 0:
		return "Generic::ScalarRC";
	case 1:
		return "Generic::VectorRC";
	default:
		return "Generic::Unknown Register Class";
	}
}

bool QluTTIImpl::areInlineCompatible(const llvm::Function *caller, const llvm::Function *callee) const
{
	// The attributes are compared as whole strings, so the same features in another order block
	// inlining. Two functions that both lack an attribute match on it.
	return caller->getFnAttribute("target-cpu") == callee->getFnAttribute("target-cpu") &&
	       caller->getFnAttribute("target-features") == callee->getFnAttribute("target-features");
}
