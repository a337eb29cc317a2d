/*
 * The double-support pass. Each scan of the module replaces the double
 * instructions of the bodies by calls of emulation functions and writes
 * every listed declaration; the bodies written call further emulated
 * operations (the fused multiply-add above all), so scans repeat until one
 * changes nothing. What no row serves is a compile failure: the back end
 * cannot execute doubles.
 */
#include <string>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "builtins/builtin_mangling.h"
#include "builtins/double_support.h"
#include "glsl/irgen/replacement_queues.h"
#include "passes/compile_failure.h"
#include "passes/pass_wrappers.h"

namespace
{

enum class InlineChange
{
	None,
	MakeAlwaysInline,
	MakeNoInline,
};

struct DoubleEmulationRow
{
	const char *name;
	size_t length;
	BuiltinFactory *factory;
	InlineChange change;
};

#define ROW(text, factory, change)                            \
	{                                                         \
		text, sizeof(text) - 1, factory, InlineChange::change \
	}

/* Matched by prefix, first row first: the specific rounding names stand
 * before "llvm.round", which is half away from zero. */
const DoubleEmulationRow kDoubleEmulationTable[] = {
	ROW("llvm.qlu.recip", DoubleRecipFactory, MakeAlwaysInline),
	ROW("llvm.sqrt", DoubleSqrtFactory, None),
	ROW("llvm.qlu.rsqrt", DoubleRsqrtFactory, None),
	ROW("llvm.fma", DoubleFmaFactory, MakeNoInline),
	ROW("llvm.ceil", DoubleCeilFactory, None),
	ROW("llvm.floor", DoubleFloorFactory, None),
	ROW("llvm.trunc", DoubleTruncFactory, None),
	ROW("llvm.maxnum", DoubleMaxNumFactory, None),
	ROW("llvm.minnum", DoubleMinNumFactory, None),
	ROW("llvm.copysign", DoubleCopySignFactory, None),
	ROW("llvm.qlu.frac", DoubleFracFactory, None),
	ROW("llvm.qlu.dot", DoubleDotFactory, None),
	ROW("llvm.qlu.lrp", DoubleLrpFactory, None),
	ROW("llvm.qlu.neg", DoubleNegateFactory, None),
	ROW("llvm.fabs", DoubleAbsFactory, None),
	ROW("llvm.qlu.unpackd", DoubleUnpackFactory, None),
	ROW("llvm.qlu.packd", DoublePackFactory, None),
	ROW("llvm.roundeven", DoubleRoundEvenFactory, None),
	ROW("llvm.rint", DoubleRoundEvenFactory, None),
	ROW("llvm.nearbyint", DoubleRoundEvenFactory, None),
	ROW("llvm.round", DoubleRoundHalfAwayFactory, None),
	ROW("expandDMul", DoubleMultiplyFactory, None),
	ROW("expandDDiv", DoubleDivideFactory, None),
	ROW("expandDAdd", DoubleAddFactory, None),
	ROW("expandDSub", DoubleSubtractFactory, None),
	ROW("expandDCmp_", DoubleCompareFactory, None),
	ROW("expandFPTrunc", DoubleToFloatFactory, None),
	ROW("expandFPExt", DoubleFromFloatFactory, None),
	ROW("expandUIToFP", DoubleFromUintFactory, None),
	ROW("expandSIToFP", DoubleFromIntFactory, None),
	ROW("expandFPToSI", DoubleToIntFactory, None),
	ROW("expandFPToUI", DoubleToIntFactory, None),
	ROW("expandFNeg", DoubleNegateFactory, MakeAlwaysInline),
};

#undef ROW

bool IsDouble(llvm::Type *type)
{
	return type->getScalarType()->isDoubleTy();
}

bool SignatureHasDouble(const llvm::Function &function)
{
	if (IsDouble(function.getReturnType()))
	{
		return true;
	}
	for (llvm::Type *parameter : function.getFunctionType()->params())
	{
		if (IsDouble(parameter))
		{
			return true;
		}
	}
	return false;
}

/* The name inside a "_Z" (or "_ZL") mangling, the whole name otherwise. */
llvm::StringRef BaseNameOf(llvm::StringRef name)
{
	if (name.size() < 2 || !name.startswith("_Z"))
	{
		return name;
	}
	llvm::StringRef rest = name.drop_front(2);
	rest.consume_front("L");
	size_t digits = 0;
	while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
	{
		++digits;
	}
	size_t length = 0;
	if (digits == 0 || rest.take_front(digits).getAsInteger(10, length))
	{
		return name;
	}
	return rest.drop_front(digits).take_front(length);
}

const DoubleEmulationRow *FindRow(llvm::StringRef baseName)
{
	for (const DoubleEmulationRow &row : kDoubleEmulationTable)
	{
		if (baseName.startswith(llvm::StringRef(row.name, row.length)))
		{
			return &row;
		}
	}
	return nullptr;
}

/* The mangled name holds only the operand types: a conversion to a type
 * other than the 32-bit one names its result width ("_i64", "_f16"), so
 * conversions of one double to two widths get two functions. */
std::string ResultSuffix(const llvm::Instruction &instruction, unsigned usualWidth)
{
	llvm::Type *result = instruction.getType()->getScalarType();
	const unsigned width = result->getScalarSizeInBits();
	if (width == usualWidth)
	{
		return "";
	}
	return (result->isIntegerTy() ? "_i" : "_f") + std::to_string(width);
}

/* The emulation function of an instruction, or an empty name. */
std::string EmulationName(const llvm::Instruction &instruction)
{
	switch (instruction.getOpcode())
	{
	case llvm::Instruction::FNeg:
		return "expandFNeg";
	case llvm::Instruction::FAdd:
		return "expandDAdd";
	case llvm::Instruction::FSub:
		return "expandDSub";
	case llvm::Instruction::FMul:
		return "expandDMul";
	case llvm::Instruction::FDiv:
		return "expandDDiv";
	case llvm::Instruction::FPToUI:
		return "expandFPToUI" + ResultSuffix(instruction, 32);
	case llvm::Instruction::FPToSI:
		return "expandFPToSI" + ResultSuffix(instruction, 32);
	case llvm::Instruction::UIToFP:
		return "expandUIToFP";
	case llvm::Instruction::SIToFP:
		return "expandSIToFP";
	case llvm::Instruction::FPTrunc:
		return "expandFPTrunc" + ResultSuffix(instruction, 32);
	case llvm::Instruction::FPExt:
		return "expandFPExt";
	case llvm::Instruction::FCmp:
		return "expandDCmp_" + std::to_string(llvm::cast<llvm::FCmpInst>(instruction).getPredicate());
	default:
		return "";
	}
}

class DoubleSupport
{
  public:
	DoubleSupport(llvm::Module &module, const APIInfo &info) : module(module), info(info) {}

	bool Run()
	{
		bool changed = false;
		while (Scan())
		{
			changed = true;
		}
		ReportLeftovers();
		return changed;
	}

  private:
	bool Scan()
	{
		bool scanChanged = false;
		for (auto it = module.begin(); it != module.end();)
		{
			llvm::Function &function = *it++;
			if (scanned.count(&function) != 0)
			{
				continue;
			}
			if (function.isDeclaration() && SignatureHasDouble(function) && attempted.insert(&function).second)
			{
				if (const DoubleEmulationRow *row = FindRow(BaseNameOf(function.getName())))
				{
					scanChanged = true;
					if (!Write(function, *row, it))
					{
						continue;
					}
				}
			}
			if (!function.isDeclaration())
			{
				scanned.insert(&function);
				scanChanged |= ReplaceInstructions(function);
			}
		}
		return scanChanged;
	}

	/* Writes the function with the row's handler; false when the function
	 * was dropped for an equal one written before. `next` is the walk's
	 * position, moved past anything erased. */
	bool Write(llvm::Function &function, const DoubleEmulationRow &row, llvm::Module::iterator &next)
	{
		const bool intrinsic = function.getName().startswith("llvm.");
		/* A definition may not carry an "llvm." name; a later body that
		 * declared the intrinsic again shares the one written. The scalar
		 * form a vector intrinsic's lanes call is that same function. */
		const std::string renamed = intrinsic ? Underscored(function.getName()) : ScalarIntrinsicName(function);
		if (!renamed.empty())
		{
			llvm::Function *existing = module.getFunction(renamed);
			if (existing != nullptr && existing != &function && !existing->isDeclaration() &&
			    existing->getFunctionType() == function.getFunctionType())
			{
				function.replaceAllUsesWith(existing);
				attempted.erase(&function);
				function.eraseFromParent();
				return false;
			}
			if (!intrinsic && existing == nullptr)
			{
				function.setName(renamed);
			}
		}
		llvm::Function *last = &module.getFunctionList().back();
		/* The scalar form's declaration inside a componentwise handler
		 * replaces the attribute list; the marks set on the emulation
		 * function stay. */
		const llvm::AttributeSet marks = function.getAttributes().getFnAttrs();
		DoubleEmulationContext context;
		context.function = &function;
		context.apiInfo = &info;
		row.factory(&context);
		if (function.isDeclaration())
		{
			ReportCompileFailure("double emulation wrote no body for " + function.getName().str());
			return true;
		}
		function.addFnAttrs(llvm::AttrBuilder(function.getContext(), marks));
		switch (row.change)
		{
		case InlineChange::MakeAlwaysInline:
			function.removeFnAttr(llvm::Attribute::NoInline);
			function.addFnAttr(llvm::Attribute::AlwaysInline);
			break;
		case InlineChange::MakeNoInline:
			function.removeFnAttr(llvm::Attribute::AlwaysInline);
			function.addFnAttr(llvm::Attribute::NoInline);
			break;
		case InlineChange::None:
			break;
		}
		if (intrinsic)
		{
			function.setName(renamed);
		}
		/* A handler of an unmangled name declares its scalar form under a
		 * mangled one even when it writes the scalar body itself. */
		for (auto it = std::next(last->getIterator()); it != module.end();)
		{
			llvm::Function &added = *it++;
			if (added.isDeclaration() && added.use_empty())
			{
				if (next == added.getIterator())
				{
					next = it;
				}
				added.eraseFromParent();
			}
		}
		return true;
	}

	static std::string Underscored(llvm::StringRef name)
	{
		std::string text = name.str();
		for (char &character : text)
		{
			character = character == '.' ? '_' : character;
		}
		return text;
	}

	/* For the mangled scalar form of a vector intrinsic ("llvm.fma.v2f64"
	 * with double operands): the written name of the scalar intrinsic
	 * ("llvm_fma_f64"); otherwise empty. */
	static std::string ScalarIntrinsicName(const llvm::Function &function)
	{
		const llvm::StringRef base = BaseNameOf(function.getName());
		if (base.size() == function.getName().size() || !base.startswith("llvm.") ||
		    function.getReturnType()->isVectorTy())
		{
			return "";
		}
		const size_t dot = base.rfind('.');
		llvm::StringRef suffix = base.substr(dot + 1);
		if (!suffix.consume_front("v"))
		{
			return "";
		}
		const llvm::StringRef element = suffix.drop_while([](char c) { return c >= '0' && c <= '9'; });
		if (element.size() == suffix.size() || element.empty())
		{
			return "";
		}
		return Underscored(base.substr(0, dot + 1).str() + element.str());
	}

	bool ReplaceInstructions(llvm::Function &function)
	{
		bool changed = false;
		InstructionEraseQueue erase;
		for (llvm::Instruction &instruction : llvm::instructions(function))
		{
			const bool doubleResult = IsDouble(instruction.getType());
			const bool doubleOperand =
				instruction.getNumOperands() > 0 && IsDouble(instruction.getOperand(0)->getType());
			if (!doubleResult && !doubleOperand)
			{
				continue;
			}
			const std::string name = EmulationName(instruction);
			if (name.empty())
			{
				continue;
			}
			llvm::SmallVector<MangledParameter, 2> parameters;
			llvm::SmallVector<llvm::Value *, 2> operands;
			const bool isSigned = instruction.getOpcode() != llvm::Instruction::UIToFP;
			for (llvm::Value *operand : instruction.operands())
			{
				parameters.push_back({operand->getType(), isSigned});
				operands.push_back(operand);
			}
			llvm::Function *callee = GetOrDeclareBuiltinFunction(&module, name.data(), name.size(), parameters.data(),
			                                                     parameters.size(), instruction.getType(), {});
			callee->addFnAttr(llvm::Attribute::ReadOnly);
			callee->addFnAttr(llvm::Attribute::NoUnwind);
			callee->addFnAttr(llvm::Attribute::AlwaysInline);
			if (auto *compare = llvm::dyn_cast<llvm::FCmpInst>(&instruction))
			{
				llvm::LLVMContext &context = module.getContext();
				const std::string predicate = std::to_string(compare->getPredicate());
				callee->setMetadata("FP64.Predicate",
				                    llvm::MDNode::get(context, {llvm::MDString::get(context, predicate)}));
			}
			llvm::IRBuilder<> builder(&instruction);
			builder.SetCurrentDebugLocation(instruction.getDebugLoc());
			llvm::CallInst *call = builder.CreateCall(callee, operands);
			instruction.replaceAllUsesWith(call);
			erase.Add(&instruction);
			changed = true;
		}
		return changed;
	}

	/* Instructions that only move doubles are fine; anything else that
	 * reads or makes one has no code on the target. */
	static bool MovesOnly(const llvm::Instruction &instruction)
	{
		switch (instruction.getOpcode())
		{
		case llvm::Instruction::Load:
		case llvm::Instruction::Store:
		case llvm::Instruction::PHI:
		case llvm::Instruction::Select:
		case llvm::Instruction::BitCast:
		case llvm::Instruction::ExtractElement:
		case llvm::Instruction::InsertElement:
		case llvm::Instruction::ShuffleVector:
		case llvm::Instruction::ExtractValue:
		case llvm::Instruction::InsertValue:
		case llvm::Instruction::Ret:
		case llvm::Instruction::Alloca:
		case llvm::Instruction::GetElementPtr:
		case llvm::Instruction::Freeze:
			return true;
		case llvm::Instruction::Call:
		{
			const llvm::Function *callee = llvm::cast<llvm::CallInst>(instruction).getCalledFunction();
			return callee != nullptr && !callee->isDeclaration();
		}
		default:
			return false;
		}
	}

	void ReportLeftovers()
	{
		for (llvm::Function &function : module)
		{
			for (llvm::Instruction &instruction : llvm::instructions(function))
			{
				bool touchesDouble = IsDouble(instruction.getType());
				for (llvm::Value *operand : instruction.operands())
				{
					touchesDouble = touchesDouble || IsDouble(operand->getType());
				}
				if (!touchesDouble || MovesOnly(instruction))
				{
					continue;
				}
				std::string what = instruction.getOpcodeName();
				if (auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction))
				{
					const llvm::Function *callee = call->getCalledFunction();
					what = "call of " + (callee != nullptr ? callee->getName().str() : std::string("a pointer"));
				}
				ReportCompileFailure("double-precision " + what + " in " + function.getName().str() +
				                     " cannot be emulated");
			}
		}
	}

	llvm::Module &module;
	const APIInfo &info;
	llvm::SmallPtrSet<llvm::Function *, 32> scanned;
	llvm::SmallPtrSet<llvm::Function *, 32> attempted;
};

} // namespace

bool ExpandDoubleOperations(llvm::Module &module, const APIInfo &info)
{
	return DoubleSupport(module, info).Run();
}

bool RunDoubleSupport(llvm::Module &module, const APIInfo &info)
{
	return ExpandDoubleOperations(module, info);
}
