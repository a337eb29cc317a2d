/*
 * Struct padding rewrite. A structure whose main register width is that of
 * its first member, and whose other widths occur only in members that are
 * never addressed, read or written one by one, gets those members as
 * integers of the main width. Anything that could see a replaced member (a
 * GEP or aggregate access into it, an initialiser or constant that gives it
 * a value, an object of a containing type the pass does not rewrite) leaves
 * the structure as it is, with every object of its type.
 */
#include "passes/struct_padding.h"

#include <set>
#include <vector>

#include <llvm/ADT/MapVector.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/ValueHandle.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "passes/api_info.h"
#include "passes/pointer_info.h"
#include "passes/pointer_retyping.h"
#include "passes/preserved_analyses.h"

using namespace llvm;

// Run works in two phases: it surveys instructions and globals without changing them, then retypes
// the types that came through. Classify sorts types and opens a TypeRecord for a rewritable one;
// Survey and CheckGlobals add objects and casts to it or withdraw the type through Disqualify.
// Rewritten maps an old type to its new form, which RewriteObjects, RewriteGlobal and
// RewriteFunctions apply to allocas and casts, struct globals and pointer parameters, in that
// order. Withdrawals must be complete before the first rewrite, because nothing here turns a
// retyped object back. The steps share the type maps, the records and the pointer cache.
static const uint32_t WORD_BYTES = 4;

// Recurses through arrays, vectors and structures down to scalars, so a structure's result covers
// its nested members too. {i32, [2 x float]} gives 4; {i32, i16} gives 0, because 4 and 2 differ.
// An empty structure and an unsized type give 0 as well.
uint32_t GetRegisterPartSize(Type *type, const DataLayout &layout)
{
	if (auto *array = dyn_cast<ArrayType>(type))
		return GetRegisterPartSize(array->getElementType(), layout);
	if (auto *vector = dyn_cast<FixedVectorType>(type))
		return GetRegisterPartSize(vector->getElementType(), layout);
	if (auto *structure = dyn_cast<StructType>(type))
	{
		uint32_t common = 0;
		for (Type *member : structure->elements())
		{
			uint32_t size = GetRegisterPartSize(member, layout);
			// A nested 0 makes the whole structure 0, so a mix of widths deeper down is not lost
			// on the way up.
			if (size == 0 || (common != 0 && size != common))
				return 0;
			common = size;
		}
		return common;
	}
	if (!type->isSized())
		return 0;
	uint64_t size = layout.getTypeAllocSize(type);
	// An i64 takes 8 bytes and counts as two words, giving 4; an i16 gives 2 and an i8 gives 1.
	if (size >= 2 * WORD_BYTES && size % WORD_BYTES == 0)
		return WORD_BYTES;
	return static_cast<uint32_t>(size);
}

namespace
{

// The members are indices into the old structure and are filled for a rewritable structure alone.
// A rewritable array or vector leaves them empty, because the replaced members belong to its
// element type.
struct Classification
{
	StructPaddingClass kind = STRUCT_PADDING_UNIFORM;
	std::set<unsigned> members; /* replaced members of a struct */
};

struct TypeRecord
{
	// Goes from true to false in Disqualify and is not set back, so a single unsuitable use
	// outweighs any number of suitable ones.
	bool rewritable = true;
	std::set<unsigned> members;
	// Weak handles, because retyping one object can delete or replace values still waiting in
	// these lists. The handle of a deleted value reads as null.
	std::vector<WeakTrackingVH> bases;
	// Holds bitcasts whose result points to the type; a cast away from the type contributes just
	// its base object.
	std::vector<WeakTrackingVH> casts;
};

class StructPaddingRewrite
{
  public:
	StructPaddingRewrite(Module &module, PointerInfoCache &cache)
		: module(module), layout(module.getDataLayout()), cache(cache)
	{
	}

	bool Run();
	bool FunctionsReplaced() const { return functionsReplaced; }

  private:
	/* By value: classifying may grow the maps. */
	Classification Classify(Type *type);
	Type *Rewritten(Type *type);
	// Tells the classification alone and stays true after Disqualify, so code that needs the
	// current verdict has to read the record's rewritable flag.
	bool IsCandidate(Type *type) { return type != nullptr && Classify(type).kind == STRUCT_PADDING_REWRITABLE; }
	bool TouchesReplacedMember(StructType *type, uint64_t index);
	void Disqualify(Type *type);
	void RecordAccess(Value *value, Type *type);
	void RecordCast(CastInst *cast, Type *type);
	bool IndexPathTouchesReplacedMember(Type *type, ArrayRef<unsigned> indices);
	void Survey(Instruction &instruction);
	void CheckGlobals();
	void RewriteObjects(Type *type);
	void RewriteGlobal(GlobalVariable &global);
	bool RewriteFunctions();
	// Handed to ReplacePointerWithRetyping as its callback, so that the cache can drop values as
	// they are erased.
	void OnErase(Value *value) { cache.RemoveErasedPointerFromCache(value); }

	Module &module;
	const DataLayout &layout;
	PointerInfoCache &cache;
	DenseMap<Type *, Classification> classes;
	// Iterated in insertion order, which makes the order of rewriting the same from run to run; a
	// map ordered by pointer values would not.
	MapVector<Type *, TypeRecord> records;
	// Shared by all types: a value goes into the record of the first type it is met with and into
	// no other.
	SmallPtrSet<Value *, 16> listed;
	DenseMap<Type *, Type *> rewritten;
	bool functionsReplaced = false;
};

} // namespace

// Settles a type once and caches the answer. A uniform type needs no work, an array or vector
// follows its element, and a structure is measured against the width of its first member. A
// rewritable result also opens the type's record, which the survey then fills.
Classification StructPaddingRewrite::Classify(Type *type)
{
	auto found = classes.find(type);
	if (found != classes.end())
		return found->second;
	Classification result;
	if (GetRegisterPartSize(type, layout) != 0)
		result.kind = STRUCT_PADDING_UNIFORM;
	else if (isa<ArrayType>(type) || isa<FixedVectorType>(type))
	{
		Type *element = isa<ArrayType>(type) ? type->getArrayElementType() : type->getScalarType();
		bool aggregate = element->isArrayTy() || element->isStructTy();
		result.kind = aggregate && Classify(element).kind == STRUCT_PADDING_REWRITABLE ? STRUCT_PADDING_REWRITABLE
		                                                                               : STRUCT_PADDING_FIXED;
	}
	else if (auto *structure = dyn_cast<StructType>(type))
	{
		// An empty structure has no first member to take a width from and becomes fixed, as does
		// one whose first member is itself mixed.
		uint32_t width =
			structure->getNumElements() == 0 ? 0 : GetRegisterPartSize(structure->getElementType(0), layout);
		result.kind = width == 0 ? STRUCT_PADDING_FIXED : STRUCT_PADDING_REWRITABLE;
		for (unsigned i = 1; width != 0 && i < structure->getNumElements(); ++i)
		{
			Type *member = structure->getElementType(i);
			uint32_t size = GetRegisterPartSize(member, layout);
			if (size == width)
				continue;
			// In {i32, [12 x i8]} the width is 4; member 1 has width 1 and 12 bytes, and 12 % 4 is
			// 0, so index 1 is noted and the structure stays rewritable.
			result.members.insert(i);
			// The member must fill whole registers of the main width and must not be wider: {i32,
			// i16} fails because 2 % 4 is not 0, {i16, i32} because 4 exceeds 2. A nested mixed
			// structure has size 0 here and passes when its bytes divide evenly.
			if (!member->isSized() || layout.getTypeAllocSize(member) % width != 0 || size > width)
				result.kind = STRUCT_PADDING_FIXED;
		}
		if (result.kind == STRUCT_PADDING_FIXED)
			result.members.clear();
	}
	else
		result.kind = STRUCT_PADDING_FIXED;
	// Reached once per type, since later calls return from the cache. Were it repeated, it would
	// bring back the members that Disqualify has cleared.
	if (result.kind == STRUCT_PADDING_REWRITABLE)
		records[type].members = result.members;
	classes[type] = result;
	return result;
}

// Goes by the classification, not by the record's flag. A type that is not rewritable maps to
// itself, which callers compare against to see that there is nothing to do. Results are cached, so
// two requests for one structure yield the same new type instead of two distinct named ones.
Type *StructPaddingRewrite::Rewritten(Type *type)
{
	auto found = rewritten.find(type);
	if (found != rewritten.end())
		return found->second;
	Type *result = type;
	if (Classify(type).kind == STRUCT_PADDING_REWRITABLE)
	{
		if (auto *array = dyn_cast<ArrayType>(type))
			result = ArrayType::get(Rewritten(array->getElementType()), array->getNumElements());
		else if (auto *vector = dyn_cast<FixedVectorType>(type))
			result = FixedVectorType::get(Rewritten(vector->getElementType()), vector->getNumElements());
		else if (auto *structure = dyn_cast<StructType>(type))
		{
			uint32_t width = GetRegisterPartSize(structure->getElementType(0), layout);
			Type *word = IntegerType::get(module.getContext(), 8 * width);
			SmallVector<Type *, 8> members(structure->element_begin(), structure->element_end());
			Classification classification = Classify(type);
			for (unsigned i : classification.members)
			{
				uint64_t size = layout.getTypeAllocSize(members[i]);
				// The byte count of the member is kept: at width 4, [4 x i8] becomes i32 and [12 x
				// i8] becomes [3 x i32].
				members[i] = size == width ? word : ArrayType::get(word, size / width);
			}
			// Members keep their number and order, so an old index selects the matching new
			// member; RewriteGlobal depends on this. The old type still holds the name, so LLVM
			// makes the new one unique with a suffix.
			result = StructType::create(module.getContext(), members, structure->hasName() ? structure->getName() : "",
			                            false);
		}
	}
	return rewritten[type] = result;
}

// A structure without a record counts as touched. Uniform structures have none, so an index path
// that goes on into a nested uniform structure also makes the caller give up.
bool StructPaddingRewrite::TouchesReplacedMember(StructType *type, uint64_t index)
{
	auto record = records.find(type);
	return record == records.end() || record->second.members.count(static_cast<unsigned>(index)) != 0;
}

void StructPaddingRewrite::Disqualify(Type *type)
{
	// Makes sure the record exists before it is marked; otherwise a later first classification
	// would open a fresh one that is still rewritable.
	Classify(type);
	auto record = records.find(type);
	if (record == records.end())
		return;
	record->second.rewritable = false;
	record->second.members.clear();
	record->second.bases.clear();
	record->second.casts.clear();
}

// Reduces a pointer to the object it is based on, so many accesses to one alloca leave a single
// entry. Non-pointer values, such as an insertvalue result, are listed as they are and later
// passed over by RewriteObjects, which picks out allocas.
void StructPaddingRewrite::RecordAccess(Value *value, Type *type)
{
	if (value != nullptr && value->getType()->isPointerTy())
		value = cache.GetPointerBaseObject(value);
	if (value == nullptr || !listed.insert(value).second)
		return;
	records[type].bases.emplace_back(value);
}

void StructPaddingRewrite::RecordCast(CastInst *cast, Type *type)
{
	if (cast->getType()->getPointerElementType() == type)
		records[type].casts.emplace_back(cast);
	RecordAccess(cast, type);
}

// The index list of an insertvalue or extractvalue starts inside the aggregate, so unlike the GEP
// walk in Survey there is no leading index to skip.
bool StructPaddingRewrite::IndexPathTouchesReplacedMember(Type *type, ArrayRef<unsigned> indices)
{
	Type *current = type;
	for (unsigned index : indices)
	{
		if (auto *structure = dyn_cast<StructType>(current))
		{
			if (TouchesReplacedMember(structure, index))
				return true;
			current = structure->getElementType(index);
		}
		else
			current = isa<ArrayType>(current) ? current->getArrayElementType() : current->getScalarType();
	}
	return false;
}

void StructPaddingRewrite::Survey(Instruction &instruction)
{
	if (auto *gep = dyn_cast<GetElementPtrInst>(&instruction))
	{
		Type *source = gep->getSourceElementType();
		if (!(source->isStructTy() || source->isArrayTy()) || !IsCandidate(source))
			return;
		Type *current = source;
		// Starts at the second index: the first steps over whole objects of the source type and
		// selects no member.
		for (auto index = gep->idx_begin() + 1; index != gep->idx_end(); ++index)
		{
			if (auto *structure = dyn_cast<StructType>(current))
			{
				// An index that is not a plain constant cannot be compared with the replaced
				// members, so it counts as touching one.
				auto *constant = dyn_cast<ConstantInt>(index->get());
				if (constant == nullptr || TouchesReplacedMember(structure, constant->getZExtValue()))
					return Disqualify(source);
				current = structure->getElementType(constant->getZExtValue());
			}
			else if (current->isArrayTy() || current->isVectorTy())
				current = isa<ArrayType>(current) ? current->getArrayElementType() : current->getScalarType();
			else
				break;
		}
		RecordAccess(gep, source);
	}
	else if (auto *cast = dyn_cast<BitCastInst>(&instruction))
	{
		if (!cast->getType()->isPointerTy() || !cast->getOperand(0)->getType()->isPointerTy())
			return;
		Type *from = cast->getOperand(0)->getType()->getPointerElementType();
		Type *to = cast->getType()->getPointerElementType();
		// A cast between two candidate types is recorded for both. The source type goes first, so
		// the base object lands in its record unless it was listed before.
		if ((from->isStructTy() || from->isArrayTy()) && IsCandidate(from))
			RecordCast(cast, from);
		if ((to->isStructTy() || to->isArrayTy()) && IsCandidate(to))
			RecordCast(cast, to);
	}
	else if (auto *insert = dyn_cast<InsertValueInst>(&instruction))
	{
		Type *type = insert->getAggregateOperand()->getType();
		if (IsCandidate(type))
		{
			if (IndexPathTouchesReplacedMember(type, insert->getIndices()))
				return Disqualify(type);
			RecordAccess(insert, type);
		}
	}
	else if (auto *extract = dyn_cast<ExtractValueInst>(&instruction))
	{
		Type *type = extract->getAggregateOperand()->getType();
		if (IsCandidate(type))
		{
			if (IndexPathTouchesReplacedMember(type, extract->getIndices()))
				return Disqualify(type);
			RecordAccess(extract, type);
		}
	}
	/* A constant aggregate of the type would give its replaced members
	 * values the rewritten type cannot hold. */
	for (Value *operand : instruction.operands())
		if (isa<ConstantAggregate>(operand) && IsCandidate(operand->getType()))
			Disqualify(operand->getType());
}

// Judges globals by their initial values. A struct global keeps its type rewritable if its
// initializer is wholly undefined or is undefined in each replaced member, since those values have
// no counterpart in the integer members.
void StructPaddingRewrite::CheckGlobals()
{
	for (GlobalVariable &global : module.globals())
	{
		Type *type = global.getValueType();
		if (type->isStructTy())
		{
			if (!global.hasInitializer() || !IsCandidate(type) || !records[type].rewritable)
				continue;
			Constant *initializer = global.getInitializer();
			if (isa<UndefValue>(initializer))
				continue;
			// A zeroinitializer is not a ConstantStruct, so it gives null here and disqualifies
			// the type: zero is a defined value for the replaced members.
			auto *structure = dyn_cast<ConstantStruct>(initializer);
			bool valid = structure != nullptr;
			for (unsigned member : records[type].members)
				if (valid && !isa<UndefValue>(structure->getOperand(member)))
					valid = false;
			if (!valid)
				Disqualify(type);
			continue;
		}
		/* Only struct-typed globals are rewritten: a struct that is the
		 * element of another global keeps its type, or pointers into that
		 * global would not be of the type rewritten code expects. */
		for (Type *element = type; element->isArrayTy() || element->isVectorTy();)
		{
			// Covers the array itself, while the check after the step inwards covers a structure
			// found as its element. The loop ends at the first type that is neither array nor
			// vector.
			if (IsCandidate(element))
				Disqualify(element);
			element = element->isArrayTy() ? element->getArrayElementType() : element->getScalarType();
			if (element->isStructTy() && IsCandidate(element))
				Disqualify(element);
		}
	}
}

void StructPaddingRewrite::RewriteObjects(Type *type)
{
	// Copies, because Rewritten may classify further types and add records, which can move the
	// ones these lists live in.
	std::vector<WeakTrackingVH> bases = records[type].bases;
	std::vector<WeakTrackingVH> casts = records[type].casts;
	for (WeakTrackingVH &handle : bases)
	{
		auto *alloca = dyn_cast_or_null<AllocaInst>(handle);
		if (alloca == nullptr)
			continue;
		// Asks for the alloca's own type, which can differ from the surveyed one when the object
		// was reached through a cast.
		Type *allocated = Rewritten(alloca->getAllocatedType());
		if (allocated == alloca->getAllocatedType())
			continue;
		// Inserted directly before the old alloca, so it dominates the same uses.
		auto *replacement = new AllocaInst(allocated, alloca->getType()->getAddressSpace(), alloca->getArraySize(),
		                                   alloca->getAlign(), "", alloca);
		ReplacePointerWithRetyping(alloca, replacement, [this](Value *value) { OnErase(value); });
	}
	Type *target = Rewritten(type);
	for (WeakTrackingVH &handle : casts)
	{
		auto *cast = dyn_cast_or_null<BitCastInst>(handle);
		// The handle follows replacements, so by now it may hold a cast to another type, which is
		// left alone.
		if (cast == nullptr || cast->getType()->getPointerElementType() != type)
			continue;
		auto *replacement = new BitCastInst(
			cast->getOperand(0), PointerType::get(target, cast->getType()->getPointerAddressSpace()), "", cast);
		ReplacePointerWithRetyping(cast, replacement, [this](Value *value) { OnErase(value); });
	}
}

// Builds a global of the new type beside the old one, carries over its value, name, attributes,
// metadata and comdat, and then moves the uses across.
void StructPaddingRewrite::RewriteGlobal(GlobalVariable &global)
{
	auto *type = cast<StructType>(global.getValueType());
	auto *target = cast<StructType>(Rewritten(type));
	Constant *initializer = UndefValue::get(target);
	if (auto *old = dyn_cast<ConstantStruct>(global.getInitializer()))
	{
		SmallVector<Constant *, 8> members;
		// Nothing is lost by writing undefined values here, since CheckGlobals let the type
		// through only with these members undefined. The other members have the same type in both
		// structures, so their constants fit unchanged.
		for (unsigned i = 0; i < target->getNumElements(); ++i)
			members.push_back(records[type].members.count(i) != 0 ? UndefValue::get(target->getElementType(i))
			                                                      : old->getOperand(i));
		initializer = ConstantStruct::get(target, members);
	}
	auto *replacement = new GlobalVariable(module, target, global.isConstant(), global.getLinkage(), initializer, "",
	                                       nullptr, global.getThreadLocalMode(), global.getAddressSpace(), false);
	// Taken after creation, because two globals of a module cannot hold one name at the same time.
	replacement->takeName(&global);
	replacement->copyAttributesFrom(&global);
	replacement->setAttributes(global.getAttributes());
	SmallVector<std::pair<unsigned, MDNode *>, 4> metadata;
	global.getAllMetadata(metadata);
	for (auto &[kind, node] : metadata)
		replacement->setMetadata(kind, node);
	if (const Comdat *comdat = global.getComdat())
	{
		Comdat *joined = module.getOrInsertComdat(comdat->getName());
		joined->setSelectionKind(comdat->getSelectionKind());
		replacement->setComdat(joined);
	}
	ReplacePointerWithRetyping(&global, replacement, [this](Value *value) { OnErase(value); });
	// If uses remain, the old global stays in the module without its name.
	if (global.use_empty())
		global.eraseFromParent();
}

/* Calls of a replaced function, anywhere (also from functions that were not
 * copied), call its replacement with their pointers cast to it; other uses
 * take the replacement cast to the old type. */
static void RedirectUses(Function &old, Function &replacement)
{
	// A copy of the list, because the loop erases calls and so changes the function's use list.
	SmallVector<User *, 8> users(old.users());
	for (User *user : users)
	{
		auto *call = dyn_cast<CallInst>(user);
		// A call that merely passes the function as an argument falls through to the cast at the
		// end.
		if (call == nullptr || call->getCalledOperand() != &old)
			continue;
		SmallVector<Value *, 8> arguments;
		for (unsigned i = 0; i < call->arg_size(); ++i)
		{
			Value *argument = call->getArgOperand(i);
			if (i < replacement.arg_size())
				argument = CastPointerIfNeeded(argument, replacement.getArg(i)->getType(), call);
			arguments.push_back(argument);
		}
		CallInst *redirected = CallInst::Create(replacement.getFunctionType(), &replacement, arguments, "", call);
		redirected->takeName(call);
		redirected->setCallingConv(call->getCallingConv());
		redirected->setAttributes(call->getAttributes());
		redirected->setDebugLoc(call->getDebugLoc());
		// The return type is the same in both functions, so the new result can stand in for the
		// old one directly.
		call->replaceAllUsesWith(redirected);
		call->eraseFromParent();
	}
	if (!old.use_empty())
		old.replaceAllUsesWith(ConstantExpr::getBitCast(&replacement, old.getType()));
}

// Proceeds in three passes: declare the replacements, copy the bodies, then redirect the uses and
// erase the originals. Copying everything first means that calls between replaced functions,
// inside the copies too, still name the originals and are found by RedirectUses.
bool StructPaddingRewrite::RewriteFunctions()
{
	auto pointsToRewritten = [this](Type *type)
	{
		if (!type->isPointerTy())
			return false;
		auto record = records.find(type->getPointerElementType());
		return record != records.end() && record->second.rewritable;
	};
	std::vector<std::pair<Function *, Function *>> replaced;
	for (Function &function : module)
	{
		// Replacements are appended to the module while this loop runs, so it reaches them as
		// well; having no body yet, they count as declarations and are skipped.
		if (function.isDeclaration() || function.isVarArg())
			continue;
		FunctionType *oldType = function.getFunctionType();
		SmallVector<Type *, 8> parameters;
		bool changes = false;
		for (Type *parameter : oldType->params())
		{
			if (pointsToRewritten(parameter))
			{
				parameter = PointerType::get(Rewritten(parameter->getPointerElementType()),
				                             parameter->getPointerAddressSpace());
				changes = true;
			}
			parameters.push_back(parameter);
		}
		if (!changes)
			continue;
		FunctionType *type = FunctionType::get(oldType->getReturnType(), parameters, false);
		replaced.emplace_back(&function, Function::Create(type, function.getLinkage(), "", &module));
	}
	for (auto &[old, replacement] : replaced)
	{
		/* The body is copied over parameters cast back to the old types, and
		 * the casts are then retyped away, so the copy addresses the new
		 * types wherever the old accesses allow it. */
		BasicBlock *entry = BasicBlock::Create(module.getContext(), "", replacement);
		ValueToValueMapTy map;
		SmallVector<std::pair<Value *, Argument *>, 4> casts;
		for (unsigned i = 0; i < old->arg_size(); ++i)
		{
			Argument *parameter = replacement->getArg(i);
			parameter->setName(old->getArg(i)->getName());
			Value *value = CastPointerIfNeeded(parameter, old->getArg(i)->getType(), entry);
			if (value != parameter)
				casts.emplace_back(value, parameter);
			// CloneFunctionInto needs a mapping for each old argument, so unchanged parameters are
			// entered too.
			map[old->getArg(i)] = value;
		}
		SmallVector<ReturnInst *, 4> returns;
		CloneFunctionInto(replacement, old, map, CloneFunctionChangeType::GlobalChanges, returns);
		// The extra entry block holds the parameter casts and has to lead into the copied entry,
		// which exists only after the cloning.
		BranchInst::Create(cast<BasicBlock>(map[&old->getEntryBlock()]), entry);
		for (auto &[value, parameter] : casts)
			ReplacePointerWithRetyping(value, parameter, [this](Value *erased) { OnErase(erased); });
	}
	for (auto &[old, replacement] : replaced)
	{
		RedirectUses(*old, *replacement);
		// Copied out because erasing the function frees its name, and given to the replacement
		// only afterwards, when the name is no longer taken.
		std::string name = old->getName().str();
		old->eraseFromParent();
		replacement->setName(name);
	}
	return !replaced.empty();
}

// Returns false before touching the module if no type came through the survey. A true result means
// that rewriting was attempted, even if no object needed a change.
bool StructPaddingRewrite::Run()
{
	for (Function &function : module)
		for (Instruction &instruction : instructions(function))
			Survey(instruction);
	CheckGlobals();
	// Fixed before any rewriting, because Rewritten can add records and would disturb a loop over
	// them.
	std::vector<Type *> remaining;
	for (auto &[type, record] : records)
		if (record.rewritable)
			remaining.push_back(type);
	if (remaining.empty())
		return false;
	for (Type *type : remaining)
		RewriteObjects(type);
	// Collected first, since RewriteGlobal adds globals to the list being walked and erases
	// others.
	SmallVector<GlobalVariable *, 4> globals;
	for (GlobalVariable &global : module.globals())
	{
		auto record = records.find(global.getValueType());
		if (global.hasInitializer() && global.getValueType()->isStructTy() && record != records.end() &&
		    record->second.rewritable)
			globals.push_back(&global);
	}
	for (GlobalVariable *global : globals)
		RewriteGlobal(*global);
	functionsReplaced = RewriteFunctions();
	return true;
}

PreservedAnalyses RewriteUnpleasantStructPaddingPass::run(Module &module, ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	PointerInfoCache cache;
	cache.Init(module, api);
	StructPaddingRewrite rewrite(module, cache);
	if (!rewrite.Run())
		return PreservedAnalyses::all();
	PreservedAnalyses preserved;
	preserved.preserveSet<CFGAnalyses>();
	// The API information is kept only if no function was replaced, as replacing one erases the
	// old Function object.
	if (!rewrite.FunctionsReplaced())
		preserved.preserve<APIInfoAnalysis>();
	return preserved;
}
