/*
 * PreSerializationModuleUpdatePass (pre_serialization_update.h). Every
 * rewrite matches one shape the translator and the shared pipeline leave;
 * anything else is left as it is, and nothing is reported.
 */
#include "glsl/passes/pre_serialization_update.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <llvm/ADT/SmallSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PatternMatch.h>

#include "glsl/irgen/builtin_variable_ids.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/shared_ir_helpers.h"
#include "glsl/irgen/translation_options.h"
#include "glsl/passes/frag_coord_xy.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/stages/builtin_globals.h"
#include "passes/ir_rewrite.h"
#include "target/qlu_intrinsics.h"

using namespace llvm::PatternMatch;

namespace
{

// Walks sampling calls, image stores and gl_Position stores by matching each value back through
// its operands, then edits the IR or records what was learned. The pass's run method builds one
// PreSerializationUpdate and calls its steps behind gates on shader kind and feature flags.
// Sampling is the step that changes IR; offset links go into resource records, and the other two
// steps set bits in the feature flags. Those flags are shared with the compile's options, so a bit
// set here outlives the pass.
constexpr unsigned kUniformAddressSpace = 10;
constexpr uint32_t kOffsetLinkKind = 8;
// Lanes count from 0, so in a vector of x, y, z, w the w is lane 3.
constexpr unsigned kPositionW = 3;
const llvm::StringRef kGetFragCoord = "ZUL::GetFragCoord";
const llvm::StringRef kSampleDimPrefix = "ZUL::SampleDim.";
const llvm::StringRef kOffsetLodPrefix = "ZUL::Sample.Offset.LOD.";
const llvm::StringRef kTexWritePrefix = "ZUL::TexWrite_";
const llvm::StringRef kNearestLodSuffix = ".NN.LOD.";

// An indirect call gives an empty name, which fails the prefix tests of the callers, so they need
// no null check of their own.
llvm::StringRef CalleeBaseName(const llvm::CallInst *call)
{
	const llvm::Function *callee = call->getCalledFunction();
	return callee != nullptr ? GetDemangledBaseName(callee->getName(), false) : llvm::StringRef();
}

// The value must not be null, since dyn_cast does not accept that. Indirect calls and callees that
// are no known intrinsic give false, so a true result lets callers cast the value to CallInst
// without testing again.
bool IsIntrinsicCall(const llvm::Value *value, QluIntrinsic intrinsic)
{
	const auto *call = llvm::dyn_cast<llvm::CallInst>(value);
	const llvm::Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
	if (callee == nullptr)
	{
		return false;
	}
	llvm::Optional<QluIntrinsic> found = LookupQluIntrinsic(*callee);
	return found.hasValue() && *found == intrinsic;
}

/* A call of the work-item query for the component. */
bool IsWorkItemQuery(const llvm::Value *value, QluIntrinsic intrinsic, uint64_t component)
{
	if (!IsIntrinsicCall(value, intrinsic))
	{
		return false;
	}
	// A component that is computed at run time is no ConstantInt and counts as a mismatch.
	const auto *argument = llvm::dyn_cast<llvm::ConstantInt>(llvm::cast<llvm::CallInst>(value)->getArgOperand(0));
	return argument != nullptr && argument->getZExtValue() == component;
}

/* X of min(max(X, 0), SampleDim(...) - 1), or null. */
llvm::Value *UnclampedCoordinate(llvm::Value *coordinate)
{
	// The match runs from the outside in: min first, then max as its first operand, then the size
	// query under the second. Operands in another order are not recognised, and the coordinate
	// keeps its clamp.
	if (!IsIntrinsicCall(coordinate, QluIntrinsic::min))
	{
		return nullptr;
	}
	auto *minimum = llvm::cast<llvm::CallInst>(coordinate);
	llvm::Value *lower = minimum->getArgOperand(0);
	if (!IsIntrinsicCall(lower, QluIntrinsic::max))
	{
		return nullptr;
	}
	auto *maximum = llvm::cast<llvm::CallInst>(lower);
	auto *zero = llvm::dyn_cast<llvm::Constant>(maximum->getArgOperand(1));
	llvm::Value *size = nullptr;
	// The "- 1" is matched as an add of all-ones, the integer form of -1; for a vector every lane
	// must be -1. With a size of 256 the upper bound is 255, the last texel.
	if (zero == nullptr || !zero->isNullValue() || !match(minimum->getArgOperand(1), m_Add(m_Value(size), m_AllOnes())))
	{
		return nullptr;
	}
	auto *query = llvm::dyn_cast<llvm::CallInst>(size);
	if (query == nullptr || !CalleeBaseName(query).startswith(kSampleDimPrefix))
	{
		return nullptr;
	}
	return maximum->getArgOperand(0);
}

/* The uniform global an offset is loaded from (directly or converted to
 * float), or null. */
llvm::GlobalVariable *OffsetUniform(llvm::Value *offset)
{
	llvm::Value *loaded = offset;
	// The match result is ignored on purpose: when the offset is no signed-int-to-float
	// conversion, `loaded` keeps the offset itself and the load test below runs on that.
	match(offset, m_SIToFP(m_Value(loaded)));
	auto *load = llvm::dyn_cast<llvm::LoadInst>(loaded);
	auto *global = load != nullptr ? llvm::dyn_cast<llvm::GlobalVariable>(load->getPointerOperand()) : nullptr;
	// The load must read the global itself. A load through an address computed into an array or a
	// block has another pointer operand and gives null, as does a global of struct type.
	if (global == nullptr || global->getAddressSpace() != kUniformAddressSpace || global->getValueType()->isStructTy())
	{
		return nullptr;
	}
	return global;
}

void CollectCalls(llvm::Module &module, llvm::SmallVectorImpl<llvm::CallInst *> &calls)
{
	llvm::SmallVector<llvm::User *, 16> users;
	CollectSampleIntrinsicCalls(module, users);
	// Cleared first because RewriteSampling fills the same vector a second time after it has
	// erased calls.
	calls.clear();
	for (llvm::User *user : users)
	{
		if (auto *call = llvm::dyn_cast<llvm::CallInst>(user))
		{
			calls.push_back(call);
		}
	}
}

// Holds the state the steps share for one module. `flags` is a reference into the compile's
// options, so setting a bit here changes them directly, while `result` may be null and is tested
// where it is used.
class PreSerializationUpdate
{
  public:
	// Dereferences the resource table and the options, so the caller must have ruled out null for
	// both, as the pass's run method does.
	PreSerializationUpdate(llvm::Module &module, const GLSLPassContext &context)
		: module(module), table(*context.resourceTable), result(context.result), flags(context.options->featureFlags)
	{
	}

	/* Step 1; true when a sampling call changed. */
	bool RewriteSampling()
	{
		llvm::SmallVector<llvm::CallInst *, 16> calls;
		CollectCalls(module, calls);
		llvm::Function *getFragCoord = nullptr;
		llvm::GlobalVariable *fragCoord = nullptr;
		if (flags & GLSL_FEATURE_FRAG_COORD)
		{
			// Stays null when the module has no such function, which turns off the
			// fragment-position branch for all calls below.
			getFragCoord = module.getFunction(kGetFragCoord);
			fragCoord = FindBuiltinGlobal(module, table, GLSL_BUILTIN_VAR_FRAG_COORD);
		}
		bool changed = false;
		for (llvm::CallInst *call : calls)
		{
			// The coordinate is argument 1, so a call with fewer than two arguments has none to
			// look at.
			if (call->arg_size() < 2)
			{
				continue;
			}
			llvm::Value *coordinate = call->getArgOperand(1);
			auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(coordinate->getType());
			if (getFragCoord != nullptr && vector != nullptr && vector->getNumElements() == 2)
			{
				bool convertedToInt = false;
				llvm::Value *source = nullptr;
				if (IsFragCoordXY(coordinate, fragCoord, getFragCoord, convertedToInt, source))
				{
					// A match that was not converted to int is left alone. After a rewrite the
					// call is erased, so the loop must go on to the next one without touching it
					// again.
					if (convertedToInt && RewriteFragmentFetch(call, source))
					{
						changed = true;
					}
					continue;
				}
			}
			// Takes the scalar type first, so a single i32 and a vector of i32 both pass; float
			// coordinates do not.
			if ((flags & GLSL_FEATURE_SAMPLE_DIM) && coordinate->getType()->getScalarType()->isIntegerTy(32))
			{
				if (llvm::Value *unclamped = UnclampedCoordinate(coordinate))
				{
					call->setArgOperand(1, unclamped);
					changed = true;
				}
			}
		}
		if ((flags & GLSL_FEATURE_UNIFORMS) != 0)
		{
			// Rewritten fetches were erased, so the old list holds dangling pointers and lacks
			// their replacements. It has to be collected again before the links are worked out.
			if (changed)
			{
				CollectCalls(module, calls);
			}
			LinkOffsetUniforms(calls);
		}
		// Covers IR changes alone. Linking uniforms touches resource records, which does not
		// invalidate any analysis.
		return changed;
	}

	/* Step 2. */
	void CheckImageStores()
	{
		for (llvm::Function &function : module)
		{
			if (!GetDemangledBaseName(function.getName(), false).startswith(kTexWritePrefix))
			{
				continue;
			}
			for (llvm::User *user : function.users())
			{
				auto *call = llvm::dyn_cast<llvm::CallInst>(user);
				// A function can also be used as an argument of some other call; comparing the
				// callee keeps those users out. Argument 1 is the coordinate.
				if (call != nullptr && call->getCalledFunction() == &function && call->arg_size() > 1 &&
				    IsGlobalInvocationXY(call->getArgOperand(1)))
				{
					// One store at another coordinate settles the answer for the whole shader, so
					// the search ends here.
					flags |= GLSL_FEATURE_IMAGE_STORE_OFF_INVOCATION;
					return;
				}
			}
		}
	}

	/* Step 3. */
	void CheckPositionW()
	{
		llvm::GlobalVariable *position = FindBuiltinGlobal(module, table, GLSL_BUILTIN_VAR_POSITION);
		if (position == nullptr)
		{
			return;
		}
		// Without this a shader that never stores the whole position would pass the loop untested
		// and get the flag.
		bool seen = false;
		for (llvm::User *user : position->users())
		{
			auto *store = llvm::dyn_cast<llvm::StoreInst>(user);
			if (store == nullptr || store->getPointerOperand() != position)
			{
				continue;
			}
			// One store whose w is not provably 1.0 leaves the flag unset, whatever the other
			// stores write.
			if (!LaneIsOne(store->getValueOperand(), kPositionW))
			{
				return;
			}
			seen = true;
		}
		if (seen)
		{
			flags |= GLSL_FEATURE_POSITION_W_ONE;
		}
	}

  private:
	bool RewriteFragmentFetch(llvm::CallInst *call, llvm::Value *source)
	{
		// EmitNearestLodSample replaces argument 3 and names its declaration after the callee, so
		// at least four arguments and a direct callee are required.
		if (call->arg_size() < 4 || call->getCalledFunction() == nullptr)
		{
			return false;
		}
		llvm::IRBuilder<> builder(call);
		// Keeps lanes 0 and 1 of the unconverted source, giving the sample a two-lane coordinate.
		llvm::Value *xy =
			builder.CreateShuffleVector(source, llvm::UndefValue::get(source->getType()), llvm::ArrayRef<int>{0, 1});
		llvm::CallInst *sample = EmitNearestLodSample(call, xy);
		// Uses must move to the new sample before the erase, because an instruction that still has
		// uses may not be deleted. The types agree, as the new declaration returns the call's own
		// type.
		call->replaceAllUsesWith(sample);
		call->eraseFromParent();
		return true;
	}

	// Works in two passes: the first sorts sampler ids into those seen with a uniform offset and
	// those seen without one, the second links the ids found only in the first group. If sampler 4
	// is sampled once with a uniform offset and once with none, it lands in both and gets no link.
	void LinkOffsetUniforms(llvm::ArrayRef<llvm::CallInst *> calls)
	{
		std::map<uint32_t, llvm::GlobalVariable *> uniforms;
		llvm::SmallSet<uint32_t, 4> excluded;
		for (llvm::CallInst *call : calls)
		{
			llvm::Value *third = nullptr;
			if (call->arg_size() == 0 || GetInsertedCallAtIndex2(call->getArgOperand(0), third) == nullptr)
			{
				continue;
			}
			auto *id = llvm::dyn_cast_or_null<llvm::ConstantInt>(third);
			if (id == nullptr)
			{
				continue;
			}
			const auto samplerId = static_cast<uint32_t>(id->getZExtValue());
			const llvm::StringRef base = CalleeBaseName(call);
			llvm::GlobalVariable *uniform = nullptr;
			// The name must go on past the prefix, and the offset is argument 3, so a shorter call
			// cannot supply one and its sampler is excluded.
			if (base.size() > kOffsetLodPrefix.size() && base.startswith(kOffsetLodPrefix) && call->arg_size() > 3)
			{
				uniform = OffsetUniform(call->getArgOperand(3));
			}
			if (uniform != nullptr)
			{
				uniforms[samplerId] = uniform;
			}
			else
			{
				excluded.insert(samplerId);
			}
		}
		for (const auto &entry : uniforms)
		{
			if (excluded.count(entry.first) != 0)
			{
				continue;
			}
			GLSLResourceRecord *uniform = FindResourceRecord(table, StripInternalNamePrefix(entry.second->getName()));
			const char *name = uniform != nullptr && result != nullptr
			                       ? GetSymbolNameById(result->symbolTable, uniform->symbolId)
			                       : nullptr;
			GLSLResourceRecord *sampler = FindResourceRecord(table, MakeResourceName(entry.first, false, false));
			// The link needs both ends: a symbol name for the uniform and a record for the
			// sampler. If either lookup fails, the sampler is skipped silently.
			if (name != nullptr && sampler != nullptr)
			{
				SetSymbolLink(sampler, kOffsetLinkKind, name, 0);
			}
		}
	}

	llvm::Module &module;
	GLSLResourceTable &table;
	GLSLTranslationResult *result;
	uint32_t &flags;
};

// Follows one lane back to the constants it comes from. The lane number can change on the way
// through a shuffle, so `visited` holds pairs of value and lane. False means "not proven", not
// "differs from 1.0".
bool IsLaneOne(llvm::Value *value, unsigned lane, std::set<std::pair<llvm::Value *, unsigned>> &visited)
{
	if (auto *constant = llvm::dyn_cast<llvm::Constant>(value))
	{
		if (!constant->getType()->isVectorTy())
		{
			return false;
		}
		// An undef lane is no ConstantFP and therefore fails, although it could be read as 1.0.
		auto *element = llvm::dyn_cast_or_null<llvm::ConstantFP>(constant->getAggregateElement(lane));
		return element != nullptr && element->isExactlyValue(1.0);
	}
	// Stops recursion around loops of phis. A pair met a second time counts as not proven, so a
	// phi that feeds itself, or two paths to the same instruction, give false.
	if (!llvm::isa<llvm::Instruction>(value) || !visited.emplace(value, lane).second)
	{
		return false;
	}
	if (auto *insert = llvm::dyn_cast<llvm::InsertElementInst>(value))
	{
		/* A lane chosen at run time may be this one. */
		auto *index = llvm::dyn_cast<llvm::ConstantInt>(insert->getOperand(2));
		if (index == nullptr)
		{
			return false;
		}
		// This insert decides the lane, whatever the vector below holds. An insert at another
		// constant index leaves the lane alone, so the search goes on in that vector.
		if (index->getZExtValue() == lane)
		{
			auto *element = llvm::dyn_cast<llvm::ConstantFP>(insert->getOperand(1));
			return element != nullptr && element->isExactlyValue(1.0);
		}
		return IsLaneOne(insert->getOperand(0), lane, visited);
	}
	if (auto *phi = llvm::dyn_cast<llvm::PHINode>(value))
	{
		if (phi->getNumIncomingValues() == 0)
		{
			return false;
		}
		// Each incoming value must be proven, since any of them may be the one taken at run time.
		for (llvm::Value *incoming : phi->incoming_values())
		{
			if (!IsLaneOne(incoming, lane, visited))
			{
				return false;
			}
		}
		return true;
	}
	if (auto *shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(value))
	{
		// Mask values number the lanes of both operands in a row. With four-lane operands, mask
		// value 5 means lane 1 of the second operand (5 - 4), and 2 means lane 2 of the first; a
		// negative value marks an undefined lane.
		const int element = shuffle->getMaskValue(lane);
		const auto lanes =
			static_cast<int>(llvm::cast<llvm::FixedVectorType>(shuffle->getOperand(0)->getType())->getNumElements());
		if (element < 0)
		{
			return false;
		}
		return element < lanes ? IsLaneOne(shuffle->getOperand(0), element, visited)
		                       : IsLaneOne(shuffle->getOperand(1), element - lanes, visited);
	}
	return false;
}

/* x * ugetgroupid(component), the product either way round. */
bool IsGroupProduct(llvm::Value *value, uint64_t component)
{
	llvm::Value *left = nullptr;
	llvm::Value *right = nullptr;
	if (!match(value, m_Mul(m_Value(left), m_Value(right))))
	{
		return false;
	}
	return IsWorkItemQuery(left, QluIntrinsic::ugetgroupid, component) ||
	       IsWorkItemQuery(right, QluIntrinsic::ugetgroupid, component);
}

// Expects three nested inserts over undef, lane 0 innermost and lane 2 outermost, each holding the
// product for its own component. Another insertion order does not match.
bool IsWorkGroupPart(llvm::Value *value)
{
	llvm::Value *x = nullptr;
	llvm::Value *y = nullptr;
	llvm::Value *z = nullptr;
	return match(value, m_InsertElt(m_InsertElt(m_InsertElt(m_Undef(), m_Value(x), m_SpecificInt(0)), m_Value(y),
	                                            m_SpecificInt(1)),
	                                m_Value(z), m_SpecificInt(2))) &&
	       IsGroupProduct(x, 0) && IsGroupProduct(y, 1) && IsGroupProduct(z, 2);
}

/* The local id over undef in lanes 0 to `lanes` - 1, each its own query. */
bool IsLocalIdPart(llvm::Value *value, unsigned lanes)
{
	// Counts down because the outermost insert holds the highest lane. For `lanes` = 2 it peels
	// lane 1, then lane 0, and what is left must be undef.
	for (unsigned lane = lanes; lane-- > 0;)
	{
		llvm::Value *query = nullptr;
		llvm::Value *rest = nullptr;
		if (!match(value, m_InsertElt(m_Value(rest), m_Value(query), m_SpecificInt(lane))) ||
		    !IsWorkItemQuery(query, QluIntrinsic::ugetlocalid, lane))
		{
			return false;
		}
		value = rest;
	}
	return llvm::isa<llvm::UndefValue>(value);
}

} // namespace

bool LaneIsOne(llvm::Value *value, unsigned lane)
{
	std::set<std::pair<llvm::Value *, unsigned>> visited;
	return IsLaneOne(value, lane, visited);
}

// The result is inverted against the name: every failed match returns true, which makes
// CheckImageStores set its flag.
bool IsGlobalInvocationXY(llvm::Value *coordinate)
{
	auto *shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(coordinate);
	if (shuffle == nullptr || !llvm::isa<llvm::UndefValue>(shuffle->getOperand(1)))
	{
		return true;
	}
	llvm::Value *group = nullptr;
	llvm::Value *local = nullptr;
	// The add is matched with the work-group part on the left; swapped operands count as another
	// coordinate.
	if (!match(shuffle->getOperand(0), m_Add(m_Value(group), m_Value(local))) || !IsWorkGroupPart(group))
	{
		return true;
	}
	// The local id may fill one, two or three lanes; the work-group part must always fill three.
	return !(IsLocalIdPart(local, 1) || IsLocalIdPart(local, 2) || IsLocalIdPart(local, 3));
}

llvm::CallInst *EmitNearestLodSample(llvm::CallInst *call, llvm::Value *coordinate)
{
	llvm::Function *callee = call->getCalledFunction();
	// Needs a direct callee and at least four arguments, which the function does not check itself.
	llvm::SmallVector<llvm::Value *, 8> arguments(call->args());
	arguments[1] = coordinate;
	arguments[3] = llvm::ConstantFP::get(llvm::Type::getFloatTy(call->getContext()), 0.0);
	// Types are taken from the changed arguments, not from the callee, because the coordinate and
	// the level may now differ in type from the original parameters.
	llvm::SmallVector<llvm::Type *, 8> types;
	for (llvm::Value *argument : arguments)
	{
		types.push_back(argument->getType());
	}
	auto *type = llvm::FunctionType::get(call->getType(), types, false);
	// Creates a fresh declaration for each call; when the name is already taken in the module,
	// LLVM makes it unique by adding to its end.
	llvm::Function *nearest = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage,
	                                                 callee->getName() + kNearestLodSuffix, callee->getParent());
	nearest->addFnAttr(llvm::Attribute::NoUnwind);
	nearest->addFnAttr(llvm::Attribute::ReadOnly);
	// Inserted right before the old call, so its operands are available and it dominates all uses
	// of that call.
	llvm::CallInst *sample = llvm::CallInst::Create(nearest, arguments, "", call);
	SetFPMathAndPrecision(GetFPMathAndPrecision(call), sample);
	return sample;
}

llvm::PreservedAnalyses PreSerializationModuleUpdatePass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	// Without a table or options there is nothing to gate on or write to, and the constructor
	// would dereference null.
	if (context.resourceTable == nullptr || context.options == nullptr)
	{
		return llvm::PreservedAnalyses::all();
	}
	PreSerializationUpdate update(module, context);
	const uint32_t kind = context.resourceTable->shaderKind;
	// A copy taken before the steps run, so bits they set in the options do not affect the gates
	// below.
	const uint32_t flags = context.options->featureFlags;
	bool rewritten = false;
	if ((flags & GLSL_FEATURE_TEXTURE_CALL) && kind <= GLSL_SHADER_COMPUTE)
	{
		rewritten = update.RewriteSampling();
	}
	if ((flags & GLSL_FEATURE_IMAGE_WRITE) && kind == GLSL_SHADER_COMPUTE)
	{
		update.CheckImageStores();
	}
	if (kind == GLSL_SHADER_VERTEX)
	{
		update.CheckPositionW();
	}
	// Flags and resource links may have changed even here, but the IR has not, so all analyses
	// stay valid.
	if (!rewritten)
	{
		return llvm::PreservedAnalyses::all();
	}
	llvm::PreservedAnalyses preserved;
	// Calls were replaced in place and no block or branch was touched, so analyses that depend on
	// the control flow alone remain valid.
	preserved.preserveSet<llvm::CFGAnalyses>();
	return preserved;
}
