/*
 * Texture sampling built-ins: every GLSL and SPIR-V texture lookup, its
 * sparse form and the texel fetches become one sampling call (four for a
 * gather with four offsets), and "sparseTexelsResident" tests bit 0 of a
 * residency code.
 *
 * The front ends deliver the arguments in one order whatever the source
 * order was: sampler, coordinates, [x and y derivatives], [offset],
 * [level-of-detail clamp], [depth reference or gather component], [level
 * of detail or bias], [sample index], [texel pointer of a sparse form].
 * A lookup decides here between implicit and explicit level of detail by
 * the module's stage: only fragment shaders have derivatives, so anywhere
 * else a lookup samples level 0, or the level its bias argument names.
 *
 * Gathers take no level of detail: they are sampled in mode none with
 * gather coordinates, the mode their name and operands call for, so the
 * level of "textureGatherLod" is not passed on either.
 */
#include "builtins/texture_builtins.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/sampler_image.h"

namespace
{

/* Switches relaxed precision off until RestorePrecision: the projective
 * division is done at full precision. */
void SwitchRelaxedOff(BuiltinWriter &writer)
{
	// The state is saved before it is changed, so each call needs a matching RestorePrecision once
	// the division is written; otherwise full precision would spread to the code that follows.
	writer.SavePrecision();
	FloatState state = writer.CurrentFloatState();
	state.relaxed = false;
	writer.SetFloatState(state);
}

// Used for messages only: the sampler or image name when the type has one, otherwise the type as
// LLVM prints it.
std::string TypeName(llvm::Type *type)
{
	llvm::StringRef name = GetSamplerImageTypeName(type);
	if (!name.empty())
	{
		return name.str();
	}
	std::string text;
	llvm::raw_string_ostream stream(text);
	type->print(stream);
	return stream.str();
}

/* Divides the coordinate lanes below the size component count by the last
 * lane and copies the lanes between; the divisor lane is dropped. */
BuiltinExpr DivideCoordinates(BuiltinWriter &writer, const BuiltinValue &coordinates, uint32_t sizeComponents,
                              bool fullPrecision)
{
	// With four lanes and two size components, (8, 4, 5, 2) becomes (4, 2, 5): lanes 0 and 1 are
	// divided by lane 3, and lane 2, such as an array layer, is copied as it is.
	llvm::Type *type = coordinates.value->getType();
	const uint32_t n = LaneCount(type);
	if (!type->isVectorTy() || n < 2)
	{
		ReportCompileFailure("internal error: projective coordinates of " + writer.function->getName().str() +
		                     " have no divisor lane");
		// The failure is already reported; the undivided coordinates only let generation carry on
		// with a valid value.
		return BuiltinExpr(&writer, true, coordinates.value);
	}
	if (fullPrecision)
	{
		SwitchRelaxedOff(writer);
	}
	llvm::Value *result = nullptr;
	{
		BuiltinVariable original(writer, "OrgCoords", type, true);
		original = coordinates;
		llvm::Type *element = type->getScalarType();
		/* One remaining lane is a scalar coordinate, as the unprojected
		 * lookups of one-dimensional samplers pass it. */
		llvm::Type *projected = n - 1 == 1 ? element : llvm::FixedVectorType::get(element, n - 1);
		BuiltinVariable divided(writer, "ArgProjCoords", projected, true);
		// Loaded once ahead of the loop, so all divided lanes use the same value.
		const BuiltinExpr divisor = LaneOf(original, n - 1);
		for (uint32_t j = 0; j + 1 < n; ++j)
		{
			const BuiltinExpr lane = LaneOf(original, j);
			const BuiltinValue value = j < sizeComponents ? BuiltinValue(lane / divisor) : BuiltinValue(lane);
			if (n - 1 == 1)
			{
				// A two-lane input leaves a scalar, which has no lanes to index, so the variable
				// is assigned as a whole.
				divided = value;
			}
			else
			{
				divided[j] = value;
			}
		}
		result = divided.Load();
	}
	if (fullPrecision)
	{
		writer.RestorePrecision();
	}
	return BuiltinExpr(&writer, true, result);
}

} // namespace

// Anything but a fixed-width vector counts as one lane, scalars included. Callers that need a real
// vector have to test the type as well.
uint32_t LaneCount(llvm::Type *type)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	return vector != nullptr ? vector->getNumElements() : 1;
}

// Reads the lane into a new expression that keeps the signedness of its source.
BuiltinExpr LaneOf(const BuiltinExprBase &vector, uint32_t lane)
{
	return BuiltinExpr(vector.writer, vector.isSigned,
	                   BuiltinElement(vector, BuiltinValueList{BuiltinValue(lane)}).Load());
}

// The sampler type of parameter 0 selects the table entry that drives the whole lookup. A null
// result means the failure has been reported, and the factories then return without writing a
// body.
const SamplerSuffixInfo *ClassifySamplerArgument(const BuiltinCallContext &context)
{
	llvm::Function *function = context.function;
	// Must come first: asking for the type of parameter 0 is invalid on a function without
	// parameters.
	if (!CheckArgumentCount(context, 1))
	{
		return nullptr;
	}
	llvm::Type *type = function->getFunctionType()->getParamType(0);
	const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(type);
	if (info == nullptr)
	{
		ReportCompileFailure("built-in " + function->getName().str() + ": unknown sampler or image type '" +
		                     TypeName(type) + "'");
	}
	return info;
}

// A lower bound only. Surplus arguments pass, because optional ones such as a bias or a texel
// pointer are recognised later from the count and the name.
bool CheckArgumentCount(const BuiltinCallContext &context, size_t needed)
{
	if (context.function->arg_size() >= needed)
	{
		return true;
	}
	ReportCompileFailure("built-in " + context.function->getName().str() + " is declared with " +
	                     std::to_string(context.function->arg_size()) + " arguments; its form takes at least " +
	                     std::to_string(needed));
	return false;
}

// Leaves in "words" what follows the stem, after an optional "l:". With the stem "abc", the name
// "l:abcDefGhi" gives "DefGhi". It stays empty when the name has another stem or is no built-in
// name, so later searches for a word find nothing.
BuiltinQualifiers::BuiltinQualifiers(const BuiltinWriter &writer, llvm::StringRef stem)
	: baseName(writer.nameRecord.baseName)
{
	if (writer.nameRecord.baseNameEnd == 0)
	{
		return; /* not a front end's built-in name */
	}
	llvm::StringRef tail = baseName;
	tail.consume_front("l:");
	if (tail.consume_front(stem))
	{
		words = tail;
	}
}

llvm::StringRef BuiltinQualifiers::From(llvm::StringRef word) const
{
	const size_t at = words.find(word);
	if (at == llvm::StringRef::npos)
	{
		return {};
	}
	// "words" is the tail of the base name, so its start is the difference of the two lengths. For
	// "l:abcDefGhi" and the word "Ghi" that is 11 - 6 + 3 = 8, and the result runs from there to
	// the end of the name.
	return baseName.substr(baseName.size() - words.size() + at);
}

// Turns arguments in front-end order into nine operands: sampler, coordinates, offset, level or
// bias, x derivative, y derivative, depth reference or component, sample index and level clamp.
// Absent ones are filled with constants, so the operand count is the same for every form, and the
// prefix of the callee's name records the mode. The list must hold at least sampler and
// coordinates; "count" includes both and the texel pointer of a sparse form.
BuiltinExpr EmitSampleCall(BuiltinWriter &writer, std::string prefix, const BuiltinValueList &args, unsigned count,
                           CoordinateMode coordinates, LodMode lodMode, bool hasOffset, bool hasLodArgument,
                           bool hasExtra, bool forceVector)
{
	BuiltinIRBuilder &builder = writer.builder;
	llvm::LLVMContext &context = builder.getContext();
	const llvm::StringRef baseName = writer.nameRecord.baseName;
	const bool sparse = baseName.contains("sparse");
	const bool clamp = baseName.contains("Clamp");
	llvm::Type *samplerType = args[0].value->getType();
	const SamplerSuffixInfo *info = LookupSamplerSuffixInfo(samplerType);
	if (info == nullptr)
	{
		ReportCompileFailure("built-in " + writer.function->getName().str() + ": unknown sampler or image type '" +
		                     TypeName(samplerType) + "'");
		return BuiltinExpr(&writer, true, llvm::UndefValue::get(writer.function->getReturnType()));
	}

	/* Where each optional argument is, when present. */
	const bool gradients = lodMode == LodMode::GRADIENTS;
	// Each index builds on the one before and moves on only if its argument is present; an absent
	// argument shares its predecessor's index, so an index means something only together with its
	// flag. A gradient lookup with offset and clamp has derivatives at 2 and 3, the offset at 4
	// and the clamp at 5.
	const unsigned xDerivatives = gradients ? 2 : 1;
	const unsigned last = gradients ? 3 : 1;
	const unsigned offsetAt = last + (hasOffset ? 1 : 0);
	const unsigned clampAt = offsetAt + (clamp ? 1 : 0);
	const unsigned extraAt = clampAt + (hasExtra ? 1 : 0);
	const unsigned lodAt = extraAt + (hasLodArgument ? 1 : 0);
	const unsigned sampleAt = lodAt + 1;
	// The test for zero keeps the unsigned subtraction from wrapping around.
	const unsigned limit = count - (sparse && count != 0 ? 1 : 0); /* the texel pointer is not an operand */
	// An extra that is announced but not delivered falls back to a zero without a failure, unlike
	// the arguments fetched through the lambda below.
	const bool useExtra = hasExtra && extraAt < limit && !info->multisample;
	// Reports a missing argument and hands back a placeholder, so the operand list stays complete
	// and generation can go on to its end.
	auto argument = [&](unsigned at, const BuiltinExpr &missing) -> BuiltinValue
	{
		if (at < limit)
		{
			return args[at];
		}
		ReportCompileFailure("built-in " + writer.function->getName().str() + " lacks its argument " +
		                     std::to_string(at));
		return missing;
	};
	const BuiltinExpr zeroUint = writer.Uint32Constant(0);
	const BuiltinExpr zeroFloat = writer.FloatConstant(0.0f);
	// Placeholder for derivatives that are not given: two floats whatever the sampler's dimension.
	const BuiltinExpr zeroPair(&writer, true,
	                           llvm::Constant::getNullValue(llvm::FixedVectorType::get(builder.getFloatTy(), 2)));

	BuiltinValueList operands;
	operands.push_back(args[0]);
	switch (coordinates)
	{
	case CoordinateMode::KEEP:
		operands.push_back(args[1]);
		break;
	case CoordinateMode::GATHER:
		prefix += "Gather.";
		operands.push_back(args[1]);
		break;
	case CoordinateMode::DIVIDE:
	case CoordinateMode::DIVIDE_KEEPING_PRECISION:
		// Only the size components are divided, so an array layer is left alone. DIVIDE switches
		// relaxed precision off for the division, while the keeping variant divides under the
		// precision state in force.
		operands.push_back(
			DivideCoordinates(writer, args[1], info->sizeComponents, coordinates == CoordinateMode::DIVIDE));
		break;
	}

	// Added whether or not the lookup has an offset; without one the operand is a zero, so this
	// part of the name does not tell the two apart.
	prefix += "Offset.";
	operands.push_back(hasOffset ? argument(offsetAt, zeroUint) : BuiltinValue(zeroUint));

	switch (lodMode)
	{
	// Without a level argument this samples level 0, which is how a plain lookup outside a
	// fragment shader gets its level.
	case LodMode::EXPLICIT:
		prefix += "LOD.";
		operands.push_back(hasLodArgument ? argument(lodAt, zeroFloat) : BuiltinValue(zeroFloat));
		operands.push_back(zeroPair);
		operands.push_back(zeroPair);
		break;
	case LodMode::BIAS:
		prefix += "Bias.";
		operands.push_back(argument(lodAt, zeroFloat));
		operands.push_back(zeroPair);
		operands.push_back(zeroPair);
		break;
	// The coordinates still carry their divisor lane here, since the caller pairs this mode with
	// KEEP; the prefix leaves the division to the sampling operation.
	case LodMode::PROJECTIVE:
		prefix += "Proj.";
		operands.push_back(zeroUint);
		operands.push_back(zeroPair);
		operands.push_back(zeroPair);
		break;
	case LodMode::GRADIENTS:
		operands.push_back(zeroFloat);
		prefix += "Grad.";
		operands.push_back(argument(xDerivatives, zeroPair));
		operands.push_back(argument(xDerivatives + 1, zeroPair));
		break;
	case LodMode::NONE:
		operands.push_back(zeroFloat);
		operands.push_back(zeroPair);
		operands.push_back(zeroPair);
		break;
	}

	const bool gather = coordinates == CoordinateMode::GATHER;
	if (useExtra)
	{
		// A gather's extra operand is its component and is covered by "Gather."; the prefix here
		// marks a separate depth reference.
		if (!gather)
		{
			prefix += "Comp.";
		}
		operands.push_back(args[extraAt]);
	}
	else
	{
		// The placeholder follows the meaning of the slot: an integer component for a gather, a
		// float depth reference otherwise.
		operands.push_back(gather ? zeroUint : zeroFloat);
	}

	/* A front end may leave a multisample fetch without its sample index:
	 * that is sample 0. */
	const bool hasSample = info->multisample && !gather && sampleAt < limit;
	operands.push_back(hasSample ? BuiltinValue(args[sampleAt]) : BuiltinValue(zeroUint));
	// An absent clamp is negative zero, which differs in its bits from zeroFloat; sharing that
	// constant would change the emitted call.
	operands.push_back(clamp ? argument(clampAt, zeroFloat) : BuiltinValue(writer.FloatConstant(-0.0f)));

	// The function's own mangled name ends the callee's name, so overloads with other operand
	// types get callees of their own. A shadow gather reads "ZUL::Sample.PCF.Gather.Offset."
	// followed by that name.
	const std::string name = "ZUL::Sample." + prefix + writer.function->getName().str();
	// Read-only holds for the sparse forms too, because the callee returns the texel and the store
	// through the pointer is written as a separate instruction.
	llvm::AttributeList attributes = llvm::AttributeList::get(context, llvm::AttributeList::FunctionIndex,
	                                                          {llvm::Attribute::ReadOnly, llvm::Attribute::NoUnwind});
	llvm::Type *texelType = GetSamplerResultType(samplerType, gather || forceVector, writer.relaxed);
	if (!sparse)
	{
		return writer.CallBuiltin(name, operands, texelType, attributes);
	}
	// By the argument order the texel pointer of a sparse form is last; an empty list yields null,
	// which the callee reports.
	return CallSparseSample(writer, name, operands, texelType, count != 0 ? args[count - 1].value : nullptr,
	                        attributes);
}

// The sampling call returns a pair of texel and residency code. The texel is stored through the
// caller's pointer and the code becomes the result, which is why the pair's second member has the
// function's return type.
BuiltinExpr CallSparseSample(BuiltinWriter &writer, const std::string &name, const BuiltinValueList &operands,
                             llvm::Type *texelType, llvm::Value *texelPointer, llvm::AttributeList attributes)
{
	if (texelPointer == nullptr || !texelPointer->getType()->isPointerTy())
	{
		ReportCompileFailure("built-in " + writer.function->getName().str() +
		                     " is a sparse form without its texel pointer");
		// The undefined value merely gives callers something of the declared return type after the
		// reported failure.
		return BuiltinExpr(&writer, true, llvm::UndefValue::get(writer.function->getReturnType()));
	}
	BuiltinIRBuilder &builder = writer.builder;
	llvm::Type *pair = llvm::StructType::get(builder.getContext(), {texelType, writer.function->getReturnType()});
	const BuiltinExpr call = writer.CallBuiltin(name, operands, pair, attributes);
	const BuiltinExpr texel(&writer, true, builder.CreateExtractValue(call.Value(), {0}));
	const BuiltinExpr code(&writer, true, builder.CreateExtractValue(call.Value(), {1}));
	writer.StoreTo(BuiltinExpr(&writer, true, texelPointer), texel);
	return code;
}

// The underscore is part of the result: "a_b_c" gives "_b_c". A type without a sampler or image
// name, or a name without an underscore, gives an empty string.
llvm::StringRef SamplerImageTypeSuffix(llvm::Type *type)
{
	const llvm::StringRef name = GetSamplerImageTypeName(type);
	const size_t at = name.find('_');
	return at == llvm::StringRef::npos ? llvm::StringRef() : name.substr(at);
}

namespace
{

/* Which arguments a lookup carries, by the name it was registered under. */
struct TextureForm
{
	// TextureSampleFactory fills these by position and they are all booleans, so a changed order
	// would compile and mix up the forms.
	bool offset;
	bool projective;
	bool lod;
	bool gradients;
	bool gather;
};

// Run settles the coordinate mode and the level-of-detail mode from form, stage and argument
// count, and leaves the operand layout to EmitSampleCall. The sampler info is kept by reference
// and has to outlive the handler.
class TextureSampleBuiltin : public BuiltinWriter
{
  public:
	TextureSampleBuiltin(const BuiltinCallContext &context, const SamplerSuffixInfo &info, const TextureForm &form)
		: BuiltinWriter(context, nullptr), info(info), offset(form.offset), projective(form.projective), lod(form.lod),
		  gradients(form.gradients), gather(form.gather)
	{
	}

	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr sampler = Argument(0);
		const BuiltinExpr coords = Argument(1);
		const unsigned argc = static_cast<unsigned>(ArgumentCount());

		const bool shadow = info.shadow;
		const bool cube = info.dimension == SAMPLER_DIM_CUBE;
		/* Only a cube-array shadow lookup has its depth reference apart
		 * from the coordinates; a gather's extra is its component. */
		const bool extra = (shadow && cube && info.arrayed) || gather;
		// Without API information the stage counts as not fragment, so the lookup takes an
		// explicit level.
		const bool fragment = apiInfo != nullptr && apiInfo->Stage == SHADER_STAGE_FRAGMENT;

		const llvm::StringRef baseName = nameRecord.baseName;
		const bool sparse = baseName.contains("sparse");
		const bool clamp = baseName.contains("Clamp");
		std::string prefix;
		if (baseName.contains("ISPDep"))
		{
			prefix += "ISPDep.";
		}
		if (baseName.contains("MaybeRelaxed"))
		{
			prefix += "MaybeRelaxed.";
		}

		// The argument count a lookup has when a bias is present: sampler, coordinates and bias,
		// plus the optional ones. With a plain sampler three arguments therefore mean a bias and
		// two do not; a sparse form has four, less its texel pointer. A cube-array shadow lookup
		// needs four, so its depth reference is not mistaken for a bias.
		const unsigned plain = 3 + (offset ? 1 : 0) + (extra ? 1 : 0) + (clamp ? 1 : 0);
		const bool hasBias = !gradients && !lod && argc - (sparse ? 1 : 0) == plain;
		// Outside fragment shaders hasBias may be set as well. The mode is then EXPLICIT, and the
		// bias argument is read from the level's position.
		const bool forcedLod = !gradients && (!fragment || lod);

		BuiltinValueList operands;
		operands.push_back(sampler);
		CoordinateMode coordinates = CoordinateMode::KEEP;
		bool dividedHere = false;
		if (projective)
		{
			const bool implicit = fragment && !gradients && !forcedLod && !gather && !hasBias;
			// An implicit lookup keeps its divisor lane for the "Proj." mode; the others have
			// EmitSampleCall divide and drop it.
			coordinates = implicit ? CoordinateMode::KEEP : CoordinateMode::DIVIDE;
			if (shadow && !gather)
			{
				/* Every lane is divided, the depth reference included. */
				SwitchRelaxedOff(*this);
				BuiltinVariable original(*this, "OrgCoords", coords.Type(), true);
				original = coords;
				// Read before the vector is overwritten. Dividing all lanes turns the divisor
				// itself into 1: (8, 4, 6, 2) becomes (4, 2, 3, 1). Where EmitSampleCall then
				// divides again, it divides by 1 and merely drops the lane.
				const BuiltinExpr q = LaneOf(original, LaneCount(coords.Type()) - 1);
				original = original / q;
				operands.push_back(BuiltinExpr(this, true, original.Load()));
				RestorePrecision();
				// Keeps the mode from becoming PROJECTIVE below, which would ask the sampling
				// operation for a second division.
				dividedHere = true;
			}
		}
		if (!dividedHere)
		{
			operands.push_back(coords);
		}

		LodMode lodMode = LodMode::NONE;
		if (gather)
		{
			// Replaces whatever the projective branch chose. The level mode stays NONE because
			// this test comes ahead of all the others.
			coordinates = CoordinateMode::GATHER;
		}
		else if (gradients)
		{
			lodMode = LodMode::GRADIENTS;
		}
		else if (forcedLod)
		{
			// Tested before the bias, so that outside fragment shaders a bias argument is taken as
			// a level and not as an adjustment to an implicit one.
			lodMode = LodMode::EXPLICIT;
		}
		else if (hasBias)
		{
			lodMode = LodMode::BIAS;
		}
		else if (projective && !dividedHere)
		{
			lodMode = LodMode::PROJECTIVE;
		}

		// The same form serves one offset and an array of them; the type of argument 2 tells them
		// apart. CheckLookupShape has already made sure that the array has four elements.
		if (offset && argc > 2 && Argument(2).Type()->isArrayTy())
		{
			GatherWithFourOffsets(prefix, operands, coordinates, lodMode, hasBias, extra, sparse);
			return;
		}
		// Added after the branch above, because GatherWithFourOffsets adds the prefix itself and
		// would otherwise carry it twice.
		if (shadow)
		{
			prefix += "PCF.";
		}
		// Appends the remaining arguments unchanged, a sparse form's texel pointer included, so
		// positions in the list equal argument positions, as EmitSampleCall's index arithmetic
		// requires.
		for (unsigned i = 2; i < argc; ++i)
		{
			operands.push_back(Argument(i));
		}
		Return(EmitSampleCall(*this, prefix, operands, static_cast<unsigned>(operands.size()), coordinates, lodMode,
		                      offset, hasBias || lod, extra));
	}

  private:
	/* "textureGatherOffsets": one gather per offset, each giving the texel
	 * at its footprint's corner (i0, j0) in lane 3. */
	void GatherWithFourOffsets(std::string prefix, const BuiltinValueList &head, CoordinateMode coordinates,
	                           LodMode lodMode, bool hasBias, bool extra, bool sparse)
	{
		const unsigned argc = static_cast<unsigned>(ArgumentCount());
		llvm::Type *resultType = GetSamplerResultType(Argument(0).Type(), gather, relaxed);
		BuiltinVariable result(*this, "Result", resultType, true);
		BuiltinVariable residency = DeclareInt32Variable("Residency");
		// All ones is the neutral start for the AND over the four residency codes.
		residency = BuiltinValue(0xFFFFFFFFu);
		llvm::Value *texelPointer = sparse ? Argument(argc - 1).Value() : nullptr;
		if (sparse && !texelPointer->getType()->isPointerTy())
		{
			ReportCompileFailure("built-in " + function->getName().str() +
			                     " is a sparse form without its texel pointer");
			Return(BuiltinValue(0u));
			return;
		}
		if (info.shadow)
		{
			prefix += "PCF.";
		}
		llvm::Value *offsetArray = Argument(2).Value();
		for (uint32_t i = 0; i < 4; ++i)
		{
			llvm::Value *o = builder.CreateExtractValue(offsetArray, {i});
			// The offset may be wrapped in a struct, as may its integers; MemberZero takes off one
			// such layer at each step.
			o = MemberZero(o);
			/* An offset pair as two lanes, from a vector or an array of
			 * two integers. */
			llvm::Value *x = o->getType()->isVectorTy() ? nullptr : MemberZero(builder.CreateExtractValue(o, {0}));
			BuiltinVariable offsets(*this, "offsets",
			                        x == nullptr ? o->getType() : llvm::FixedVectorType::get(x->getType(), 2), true);
			if (x == nullptr)
			{
				offsets = BuiltinExpr(this, true, o);
			}
			else
			{
				offsets[0u] = BuiltinExpr(this, true, x);
				offsets[1u] = BuiltinExpr(this, true, MemberZero(builder.CreateExtractValue(o, {1})));
			}
			// Each gather starts from a fresh copy of sampler and coordinates. Its single offset
			// takes the array's place at position 2, and the copy loop resumes at argument 3, so
			// all later positions stay the same.
			BuiltinValueList operands = head;
			operands.push_back(BuiltinExpr(this, true, offsets.Load()));
			for (unsigned k = 3; k < argc; ++k)
			{
				operands.push_back(Argument(k));
			}
			const BuiltinExpr r = EmitSampleCall(*this, prefix, operands, static_cast<unsigned>(operands.size()),
			                                     coordinates, lodMode, true, hasBias || lod, extra);
			if (!sparse)
			{
				result[i] = LaneOf(r, 3);
				continue;
			}
			// Bit 0 survives only if all four gathers report it: codes 1, 1, 0 and 1 give 0.
			residency &= r;
			// EmitSampleCall has just stored this gather's texel through the pointer. It must be
			// read back now, before the next gather overwrites it.
			const BuiltinExpr stored(
				this, true, builder.CreateLoad(texelPointer->getType()->getPointerElementType(), texelPointer));
			result[i] = LaneOf(stored, 3);
		}
		if (sparse)
		{
			// Replaces the fourth gather's texel, still in the caller's memory, with the one
			// assembled from all four.
			StoreTo(BuiltinExpr(this, true, texelPointer), result);
			Return(residency);
			return;
		}
		Return(result);
	}

	// Unwraps one level only; a value that is not a struct comes back unchanged.
	llvm::Value *MemberZero(llvm::Value *value)
	{
		return value->getType()->isStructTy() ? builder.CreateExtractValue(value, {0}) : value;
	}

	const SamplerSuffixInfo &info;
	bool offset;
	bool projective;
	bool lod;
	bool gradients;
	bool gather;
};

class TexelFetchBuiltin : public BuiltinWriter
{
  public:
	TexelFetchBuiltin(const BuiltinCallContext &context, const SamplerSuffixInfo &info, bool offset)
		: BuiltinWriter(context, nullptr), info(info), offset(offset)
	{
	}

	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		BuiltinValueList operands;
		for (size_t i = 0; i < ArgumentCount(); ++i)
		{
			operands.push_back(Argument(static_cast<uint32_t>(i)));
		}
		// Without an offset the level is argument 2 and the sample index argument 3. The level
		// counts as present for multisample images too, so that the index is found behind it,
		// although mode NONE passes a zero in its place. Other fetches get "LOD." twice in the
		// name: once from here and once from the EXPLICIT mode.
		const BuiltinExpr result =
			EmitSampleCall(*this, "LOD.", operands, static_cast<unsigned>(operands.size()), CoordinateMode::KEEP,
		                   info.multisample ? LodMode::NONE : LodMode::EXPLICIT, offset, true, false);
		builder.CreateRet(BuiltinValue(result).ToValue(function->getReturnType(), false));
	}

  private:
	const SamplerSuffixInfo &info;
	bool offset;
};

class SparseTexelsResidentBuiltin : public BuiltinWriter
{
  public:
	explicit SparseTexelsResidentBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr code = NamedArgument(0, "code");
		// Only bit 0 counts: a code of 6 gives 0 and 7 gives 1. The combined code of a gather with
		// four offsets can be tested in the same way.
		Return(code & BuiltinValue(1u));
	}
};

/* The shapes the generator relies on: projective coordinates carry their
 * divisor lane, and an array of offsets has four. */
bool CheckLookupShape(const BuiltinCallContext &context, bool projective, bool offset)
{
	// Reads the type of parameter 1, so callers must have checked for two arguments first.
	llvm::FunctionType *type = context.function->getFunctionType();
	auto *coordinates = llvm::dyn_cast<llvm::FixedVectorType>(type->getParamType(1));
	if (projective && (coordinates == nullptr || coordinates->getNumElements() < 2))
	{
		ReportCompileFailure("built-in " + context.function->getName().str() +
		                     ": projective coordinates need a divisor lane");
		return false;
	}
	auto *offsets = type->getNumParams() > 2 ? llvm::dyn_cast<llvm::ArrayType>(type->getParamType(2)) : nullptr;
	// An array in this place is only held to four elements when the form has an offset; a single
	// vector offset passes.
	if (offset && offsets != nullptr && offsets->getNumElements() != 4)
	{
		ReportCompileFailure("built-in " + context.function->getName().str() + ": a gather takes four offsets");
		return false;
	}
	return true;
}

// The flags are template arguments so that each public factory below is a plain function taking
// nothing but the context. Their order is that of TextureForm.
template <bool offset, bool projective, bool lod, bool gradients, bool gather>
void TextureSampleFactory(const BuiltinCallContext *context)
{
	const SamplerSuffixInfo *info = ClassifySamplerArgument(*context);
	// The order matters: the shape check relies on the two arguments that the count check
	// guarantees. On failure the function is left without a body.
	if (info == nullptr || !CheckArgumentCount(*context, 2) || !CheckLookupShape(*context, projective, offset))
	{
		return;
	}
	TextureSampleBuiltin handler(*context, *info, {offset, projective, lod, gradients, gather});
	handler.Run();
}

template <bool offset>
void FetchFactory(const BuiltinCallContext *context)
{
	const SamplerSuffixInfo *info = ClassifySamplerArgument(*context);
	if (info == nullptr || !CheckArgumentCount(*context, 2))
	{
		return;
	}
	TexelFetchBuiltin handler(*context, *info, offset);
	handler.Run();
}

} // namespace

// This factory and those below differ only in their flags, in the order offset, projective, lod,
// gradients, gather.
void TextureFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<false, false, false, false, false>(context);
}
void TextureOffsetFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<true, false, false, false, false>(context);
}
void TextureProjFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<false, true, false, false, false>(context);
}
void TextureProjOffsetFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<true, true, false, false, false>(context);
}
void TextureLodFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<false, false, true, false, false>(context);
}
void TextureLodOffsetFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<true, false, true, false, false>(context);
}
void TextureProjLodFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<false, true, true, false, false>(context);
}
void TextureProjLodOffsetFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<true, true, true, false, false>(context);
}
void TextureGradFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<false, false, false, true, false>(context);
}
void TextureGradOffsetFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<true, false, false, true, false>(context);
}
void TextureProjGradFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<false, true, false, true, false>(context);
}
void TextureProjGradOffsetFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<true, true, false, true, false>(context);
}
void TextureGatherFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<false, false, false, false, true>(context);
}
// Also takes the array of four offsets, which Run recognises by its type.
void TextureGatherOffsetFactory(const BuiltinCallContext *context)
{
	TextureSampleFactory<true, false, false, false, true>(context);
}
void TexelFetchFactory(const BuiltinCallContext *context)
{
	FetchFactory<false>(context);
}
void TexelFetchOffsetFactory(const BuiltinCallContext *context)
{
	FetchFactory<true>(context);
}
void SparseTexelsResidentFactory(const BuiltinCallContext *context)
{
	// Run reads argument 0, so a declaration without arguments has to be turned away here.
	if (CheckArgumentCount(*context, 1))
	{
		WholeFunctionFactory<SparseTexelsResidentBuiltin>(context);
	}
}
