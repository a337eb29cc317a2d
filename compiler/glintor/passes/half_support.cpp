/*
 * HalfSupportPass. Each function is classified in reverse post-order:
 * values that come from memory, bit casts and narrowing conversions are
 * true, arithmetic results and the arguments of non-entry functions are
 * fake, and the rest (PHI nodes, selects, element operations) takes the
 * form of its operands while the instructions that use half values are
 * rewritten in order. A value's conversion is memoised both ways, so asking
 * for the fake form of a conversion call gives back the value it converted.
 *
 * Only the element counts that have conversion functions (1, 2, 3, 4, 8,
 * 16) are converted; a value of another width is left as it is rather than
 * calling a function nothing defines.
 */
#include "passes/half_support.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "passes/api_lookups.h"
#include "passes/call_graph_info.h"
#include "target/medium_precision.h"

using namespace llvm;

namespace
{

// The prefixes are completed with an element count in GetConversion, and a function of that name
// already in the module is reused when its type fits.
const char FAKE_HALF_PREFIX[] = "__GetFakeHalf";
const char TRUE_HALF_PREFIX[] = "__GetTrueHalf";

bool IsHalf(const Value *value)
{
	return value->getType()->getScalarType()->isHalfTy();
}

/* The element count in a conversion function's name, or 0 when there is
 * none for the type. */
unsigned GetConversionWidth(Type *type)
{
	if (!type->getScalarType()->isHalfTy())
		return 0;
	// A scalar counts as one element, so half gives 1 and <4 x half> gives 4, while <5 x half>
	// falls to the default and gives 0, which GetConversion takes to mean that there is no
	// conversion.
	unsigned count = 1;
	if (auto *vector = dyn_cast<FixedVectorType>(type))
		count = vector->getNumElements();
	switch (count)
	{
	case 1:
	case 2:
	case 3:
	case 4:
	case 8:
	case 16:
		return count;
	default:
		return 0;
	}
}

bool StartsWithAny(StringRef name, std::initializer_list<const char *> prefixes)
{
	for (const char *prefix : prefixes)
		if (name.startswith(prefix))
			return true;
	return false;
}

// An indirect call yields an empty name, which matches none of the prefixes tested in this pass,
// so it is treated like an unknown function: fake half arguments and a fake half result.
StringRef CalleeBaseName(const CallInst &call)
{
	const Function *callee = call.getCalledFunction();
	return callee != nullptr ? GetDemangledBaseName(callee->getName(), false) : StringRef();
}

// Tracks the form of the half values of one function at a time. Run classifies first and rewrites
// afterwards, and each rewrite may add to the two sets that later rewrites read. A value in
// neither set is undecided. Sets, memos and lists are cleared for each function, while the
// conversion functions belong to the module and are kept.
class HalfForms
{
  public:
	HalfForms(Module &module, const APIInfo &api) : module(module), api(api) {}

	/* Returns whether the function had anything to rewrite. */
	bool Run(Function &function);

  private:
	enum Form
	{
		UNDECIDED,
		TRUE_FORM,
		FAKE_FORM,
	};

	bool IsTrue(Value *value) const { return trueForm.count(value) != 0; }
	bool IsFake(Value *value) const { return fakeForm.count(value) != 0; }
	bool IsTrueOrConstant(Value *value) const { return isa<Constant>(value) || IsTrue(value); }

	Function *GetConversion(bool fake, Type *type);
	Instruction *InsertionPointFor(Value *value, Function &function);
	Value *Convert(Value *value, bool fake);
	Value *GetFakeHalf(Value *value) { return IsFake(value) ? value : Convert(value, true); }
	// A constant counts as true without being in the set, so it needs no call here, whereas
	// GetFakeHalf sends a constant through a conversion like any other value.
	Value *GetTrueHalf(Value *value) { return IsTrueOrConstant(value) ? value : Convert(value, false); }
	void SetOperand(Instruction &instruction, unsigned index, bool fake);
	bool ConformHalfOperands(Instruction &instruction);

	void Classify(Instruction &instruction);
	void Rewrite(Instruction &instruction);
	void RewriteCall(CallInst &call);
	void RewriteSelect(SelectInst &select);
	void RewriteInsertElement(InsertElementInst &insert);
	void RewriteShuffle(ShuffleVectorInst &shuffle);
	void RewritePhi(PHINode &phi);

	Module &module;
	const APIInfo &api;
	Function *current = nullptr;
	std::map<std::pair<bool, Type *>, Function *> conversions;
	DenseSet<Value *> trueForm, fakeForm;
	// When a call t converts x to the true form, trueOf[x] is t and fakeOf[t] is x. RewritePhi
	// enters its pairs of PHI nodes here as well.
	DenseMap<Value *, Value *> fakeOf, trueOf;
	// Filled in reverse post-order, so a definition comes before its users except where a value
	// reaches a PHI node round a loop.
	std::vector<Instruction *> work;
	std::vector<Instruction *> convertBack;
};

Function *HalfForms::GetConversion(bool fake, Type *type)
{
	auto found = conversions.find({fake, type});
	if (found != conversions.end())
		return found->second;
	Function *conversion = nullptr;
	if (const unsigned width = GetConversionWidth(type))
	{
		// For a fake <4 x half> the name is __GetFakeHalf4. The function maps the type to itself,
		// so the IR type never shows which form a value has; only the two sets know.
		const std::string name = (fake ? FAKE_HALF_PREFIX : TRUE_HALF_PREFIX) + std::to_string(width);
		FunctionType *functionType = FunctionType::get(type, {type}, false);
		Function *existing = module.getFunction(name);
		if (existing == nullptr)
		{
			conversion = Function::Create(functionType, GlobalValue::ExternalLinkage, name, module);
			/* willreturn too: LLVM 14 deletes an unused pure call only then. */
			conversion->addFnAttr(Attribute::ReadNone);
			conversion->addFnAttr(Attribute::NoUnwind);
			conversion->addFnAttr(Attribute::WillReturn);
		}
		else if (existing->getFunctionType() == functionType)
		{
			conversion = existing;
		}
		/* A one-element vector and a scalar share a name: whichever came
		 * second is left unconverted. */
	}
	// A failure is remembered too: the null entry saves the next lookup and makes Convert hand the
	// value back unchanged.
	conversions[{fake, type}] = conversion;
	return conversion;
}

// A conversion goes straight after the definition, so the one memoised call dominates the value's
// later uses and can serve them all. Arguments and constants have no defining instruction and
// convert at the top of the entry block. A PHI node converts after all PHI nodes of its block,
// which must stay together at the front.
Instruction *HalfForms::InsertionPointFor(Value *value, Function &function)
{
	auto *instruction = dyn_cast<Instruction>(value);
	if (instruction == nullptr)
		return &*function.getEntryBlock().getFirstInsertionPt();
	if (isa<PHINode>(instruction))
		return &*instruction->getParent()->getFirstInsertionPt();
	/* Null for a terminator (an invoke): there is nowhere to convert. */
	return instruction->isTerminator() ? nullptr : instruction->getNextNode();
}

Value *HalfForms::Convert(Value *value, bool fake)
{
	DenseMap<Value *, Value *> &memo = fake ? fakeOf : trueOf;
	auto found = memo.find(value);
	if (found != memo.end())
		return found->second;
	Function *conversion = GetConversion(fake, value->getType());
	Instruction *insertionPoint = InsertionPointFor(value, *current);
	if (conversion == nullptr || insertionPoint == nullptr)
		return value;
	// Asking for one form settles that the value itself has the other, so an undecided value gets
	// its form here. With fake set, the value enters trueForm and the call fakeForm, and both
	// memos are filled.
	CallInst *call = CallInst::Create(conversion, {value}, "", insertionPoint);
	(fake ? trueForm : fakeForm).insert(value);
	(fake ? fakeForm : trueForm).insert(call);
	memo[value] = call;
	(fake ? trueOf : fakeOf)[call] = value;
	return call;
}

void HalfForms::SetOperand(Instruction &instruction, unsigned index, bool fake)
{
	Value *operand = instruction.getOperand(index);
	if (!IsHalf(operand))
		return;
	Value *form = fake ? GetFakeHalf(operand) : GetTrueHalf(operand);
	if (form != operand)
		instruction.setOperand(index, form);
}

// Makes the half operands follow a form the instruction already has; on false the caller must
// choose one. An instruction can have a form before its turn because a PHI node took it as an
// incoming value, or because Convert was asked for its other form.
bool HalfForms::ConformHalfOperands(Instruction &instruction)
{
	bool fake;
	if (IsTrue(&instruction))
		fake = false;
	else if (IsFake(&instruction))
		fake = true;
	else
		return false;
	for (unsigned i = 0; i < instruction.getNumOperands(); ++i)
	{
		Value *operand = instruction.getOperand(i);
		if (!IsHalf(operand))
			continue;
		// An undecided PHI node is claimed for the wanted form instead of being converted. Its own
		// rewrite is still to come, finds the form and conforms the incoming values to it.
		if (isa<PHINode>(operand) && !IsTrue(operand) && !IsFake(operand))
			(fake ? fakeForm : trueForm).insert(operand);
		else
			SetOperand(instruction, i, fake);
	}
	return true;
}

void HalfForms::Classify(Instruction &instruction)
{
	if (!IsHalf(&instruction))
	{
		// A user without a half result, such as a store or a compare, has no form to record, but
		// its operands need the right one.
		if (any_of(instruction.operands(), [](const Use &use) { return IsHalf(use.get()); }))
			work.push_back(&instruction);
		return;
	}
	const bool spirv = api.ApiKind == API_KIND_SPIRV;
	if (isa<LoadInst>(instruction) || isa<BitCastInst>(instruction) || isa<FPTruncInst>(instruction))
	{
		trueForm.insert(&instruction);
	}
	else if (isa<SIToFPInst>(instruction) || isa<UIToFPInst>(instruction))
	{
		fakeForm.insert(&instruction);
	}
	else if (isa<UnaryOperator>(instruction) || isa<BinaryOperator>(instruction) || isa<IntrinsicInst>(instruction))
	{
		// Intrinsics are also CallInsts, so this branch must stay ahead of the call branch for
		// them to count as arithmetic and not be judged by name.
		fakeForm.insert(&instruction);
		work.push_back(&instruction);
		if (spirv)
			convertBack.push_back(&instruction);
	}
	else if (auto *call = dyn_cast<CallInst>(&instruction))
	{
		// Calls matched by name here stay off the work list, so their arguments are left as they
		// are. Any other call gets a fake result and has its arguments rewritten.
		StringRef base = CalleeBaseName(*call);
		if (StartsWithAny(base, {"as_half", "convert_half", "::ZUL:packToHalf", "ZUL::LoadWithOffset",
		                         "::ZUL::subgroupBroadcast"}))
			trueForm.insert(call);
		else if (base.startswith("read_imageh"))
			fakeForm.insert(call);
		else
		{
			fakeForm.insert(call);
			work.push_back(call);
		}
	}
	else
	{
		// The form follows from the operands, some of which may not be classified yet, so the
		// choice waits for Rewrite.
		work.push_back(&instruction);
	}
}

void HalfForms::RewriteCall(CallInst &call)
{
	StringRef base = CalleeBaseName(call);
	// The float test comes before the general convert_ prefix, which would match it as well:
	// convert_float4 reads a true half, convert_int4 a fake one.
	const bool keepsTrue = base.startswith("convert_float") || base.startswith("ZUL::StoreWithOffset") ||
	                       base.startswith("::ZUL::subgroupBroadcast");
	if (keepsTrue || base.startswith("convert_"))
	{
		if (call.arg_size() == 0 || !IsHalf(call.getArgOperand(0)))
			return;
		Value *argument = call.getArgOperand(0);
		if (keepsTrue && !IsTrueOrConstant(argument))
			SetOperand(call, 0, false);
		else if (!keepsTrue && !IsFake(argument))
			SetOperand(call, 0, true);
		return;
	}
	// Other callees receive fake halves, which is what Run assumes for the arguments of non-entry
	// functions. Returns are made fake and such calls are classified fake for the same reason, so
	// these places must change together.
	for (unsigned i = 0; i < call.arg_size(); ++i)
		if (IsHalf(call.getArgOperand(i)))
			SetOperand(call, i, true);
}

void HalfForms::RewriteSelect(SelectInst &select)
{
	if (ConformHalfOperands(select))
		return;
	// The condition is operand 0, so the values are operands 1 and 2. A load selected against a
	// constant stays true without a call; a load against a fake argument is converted, and the
	// result is fake.
	Value *trueValue = select.getTrueValue();
	Value *falseValue = select.getFalseValue();
	if (IsFake(trueValue) && IsFake(falseValue))
	{
		fakeForm.insert(&select);
	}
	else if (IsTrueOrConstant(trueValue) && IsTrueOrConstant(falseValue))
	{
		trueForm.insert(&select);
	}
	else
	{
		/* Both selected values fake, whatever form either had. */
		SetOperand(select, 1, true);
		SetOperand(select, 2, true);
		fakeForm.insert(&select);
	}
}

void HalfForms::RewriteInsertElement(InsertElementInst &insert)
{
	if (ConformHalfOperands(insert))
		return;
	Value *vector = insert.getOperand(0);
	Value *element = insert.getOperand(1);
	// A vector built up from a constant such as undef takes its form from the first element
	// inserted, and the following inserts then find the vector decided.
	if (isa<Constant>(vector))
	{
		if (IsTrueOrConstant(element))
		{
			trueForm.insert(&insert);
			return;
		}
		SetOperand(insert, 0, true);
		fakeForm.insert(&insert);
		return;
	}
	if (IsTrue(vector))
	{
		trueForm.insert(&insert);
		if (!isa<Constant>(element) && !IsTrue(element))
			SetOperand(insert, 1, false);
		return;
	}
	fakeForm.insert(&insert);
	if (IsTrueOrConstant(element))
		SetOperand(insert, 1, true);
}

void HalfForms::RewriteShuffle(ShuffleVectorInst &shuffle)
{
	if (ConformHalfOperands(shuffle))
		return;
	Value *first = shuffle.getOperand(0);
	Value *second = shuffle.getOperand(1);
	if (IsTrueOrConstant(first) && IsTrueOrConstant(second))
	{
		trueForm.insert(&shuffle);
		return;
	}
	// The shuffle must be in the set before the call below, because ConformHalfOperands reads the
	// form from there and would otherwise leave the operands alone. A constant second operand gets
	// converted too.
	fakeForm.insert(&shuffle);
	if (!IsFake(first) || !IsFake(second))
		ConformHalfOperands(shuffle);
}

void HalfForms::RewritePhi(PHINode &phi)
{
	if (ConformHalfOperands(phi))
		return;
	// The first incoming value of known form sets the preference. Undecided values are passed
	// over, and a node that has no others becomes fake.
	bool fake = true;
	for (Value *incoming : phi.incoming_values())
	{
		if (IsTrueOrConstant(incoming))
		{
			fake = false;
			break;
		}
		if (IsFake(incoming))
			break;
	}
	const bool split = any_of(phi.incoming_values(), [&](Value *incoming)
	                          { return fake ? IsTrueOrConstant(incoming) : IsFake(incoming) && !IsTrue(incoming); });
	if (!split)
	{
		(fake ? fakeForm : trueForm).insert(&phi);
		// Undecided incoming values, such as a select further down the loop, take the node's form
		// now, and their own rewrite conforms their operands to it.
		for (Value *incoming : phi.incoming_values())
			(fake ? fakeForm : trueForm).insert(incoming);
		return;
	}
	// Mixed incoming values get one node per form. With a load on one edge and a fake argument on
	// the other, the true node merges the load and the converted argument, and the fake node
	// merges the converted load and the argument. Later users find either node through the memo
	// and need no conversion of the merged value.
	PHINode *fakePhi = PHINode::Create(phi.getType(), phi.getNumIncomingValues(), "", phi.getNextNode());
	for (unsigned i = 0; i < phi.getNumIncomingValues(); ++i)
	{
		Value *incoming = phi.getIncomingValue(i);
		phi.setIncomingValue(i, GetTrueHalf(incoming));
		fakePhi->addIncoming(GetFakeHalf(incoming), phi.getIncomingBlock(i));
	}
	trueForm.insert(&phi);
	fakeForm.insert(fakePhi);
	fakeOf[&phi] = fakePhi;
	trueOf[fakePhi] = &phi;
}

void HalfForms::Rewrite(Instruction &instruction)
{
	auto markMedium = [&instruction]() { SetMediumPrecision(instruction, true); };
	switch (instruction.getOpcode())
	{
	case Instruction::BitCast:
		// A bit cast reinterprets the stored bits, so it must read the 16-bit form.
		SetOperand(instruction, 0, false);
		return;
	case Instruction::FNeg:
		SetOperand(instruction, 0, true);
		markMedium();
		return;
	case Instruction::ICmp:
	case Instruction::FCmp:
		SetOperand(instruction, 0, true);
		SetOperand(instruction, 1, true);
		markMedium();
		return;
	case Instruction::Store:
		SetOperand(instruction, 0, false);
		return;
	case Instruction::FPExt:
	{
		Value *operand = instruction.getOperand(0);
		if (IsFake(operand))
			SetOperand(instruction, 0, false);
		else
			trueOf.try_emplace(&instruction, operand);
		fakeForm.insert(&instruction);
		return;
	}
	case Instruction::InsertValue:
	{
		Value *inserted = instruction.getOperand(1);
		if (IsFake(inserted))
			SetOperand(instruction, 1, false);
		else
			trueOf.try_emplace(&instruction, inserted);
		return;
	}
	case Instruction::Call:
		RewriteCall(cast<CallInst>(instruction));
		return;
	case Instruction::PHI:
		RewritePhi(cast<PHINode>(instruction));
		return;
	case Instruction::Select:
		RewriteSelect(cast<SelectInst>(instruction));
		return;
	// An element has the form of its vector, so taking it out needs no conversion.
	case Instruction::ExtractElement:
		(IsTrueOrConstant(instruction.getOperand(0)) ? trueForm : fakeForm).insert(&instruction);
		return;
	case Instruction::InsertElement:
		RewriteInsertElement(cast<InsertElementInst>(instruction));
		return;
	case Instruction::ShuffleVector:
		RewriteShuffle(cast<ShuffleVectorInst>(instruction));
		return;
	default:
		break;
	}
	if (instruction.isBinaryOp())
	{
		SetOperand(instruction, 0, true);
		SetOperand(instruction, 1, true);
		markMedium();
		return;
	}
	if (isa<CastInst>(instruction) || isa<ReturnInst>(instruction))
	{
		if (instruction.getNumOperands() > 0 && IsHalf(instruction.getOperand(0)) &&
		    IsTrueOrConstant(instruction.getOperand(0)))
			SetOperand(instruction, 0, true);
		return;
	}
	// ExtractValue has no case above and ends here. Its half is true because the InsertValue case
	// puts true halves into aggregates.
	trueForm.insert(&instruction);
}

bool HalfForms::Run(Function &function)
{
	current = &function;
	trueForm.clear();
	fakeForm.clear();
	fakeOf.clear();
	trueOf.clear();
	work.clear();
	convertBack.clear();
	const bool entry = IsEntryFunction(api, function);
	for (Argument &argument : function.args())
		if (IsHalf(&argument))
			(entry ? trueForm : fakeForm).insert(&argument);
	// The whole function is classified before anything is rewritten, so a PHI node can see the
	// form of arithmetic further down its loop. Blocks the entry cannot reach are not visited.
	for (BasicBlock *block : ReversePostOrderTraversal<Function *>(&function))
		for (Instruction &instruction : *block)
			Classify(instruction);
	for (Instruction *result : convertBack)
	{
		// Under SPIR-V the users of arithmetic see the true form. The conversion's own use is
		// excepted, or the call would become its own argument. In x + y + z the second addition
		// asks for the fake form of the converted first sum and gets the sum itself back from the
		// memo.
		Value *converted = GetTrueHalf(result);
		result->replaceUsesWithIf(converted, [converted](Use &use) { return use.getUser() != converted; });
	}
	for (Instruction *instruction : work)
		Rewrite(*instruction);
	// Any work counts as a change, even if every operand already had the right form.
	return !work.empty();
}

} // namespace

PreservedAnalyses HalfSupportPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	HalfForms forms(module, api);
	bool changed = false;
	// GetConversion may append declarations to the module during this walk; they have no body and
	// are skipped.
	for (Function &function : module)
		if (!function.isDeclaration())
			changed |= forms.Run(function);
	if (!changed)
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	preserved.preserve<APIInfoAnalysis>();
	preserved.preserve<CallGraphInfoAnalysis>();
	return preserved;
}
