/*
 * Image built-ins: loads, sparse loads, stores and atomics on storage
 * images, and the level-of-detail query of textures. Each body is one call
 * of a back-end "ZUL::" function whose name carries the operation, the
 * image type and the memory qualifiers the front end appended to the
 * built-in's name; the back end recognises the calls by name.
 *
 * A relaxed-precision atomic ("l:imageAtomicAdd") names the same back-end
 * operation as the plain one: the prefix is dropped before the operation
 * is read from the name.
 */
#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "builtins/texture_builtins.h"

#include <llvm/IR/Function.h>

#include "passes/compile_failure.h"
#include "passes/sampler_image.h"

namespace
{

/* The full name's type part starts at the first "_" from here on. */
constexpr size_t kAtomicTypePartFrom = 13;
/* "image", before the operation's "Atomic...". */
constexpr size_t kImageWordLength = 5;
constexpr llvm::StringLiteral kCompareAndSwap("AtomicCompSwap");

llvm::AttributeList Attributes(llvm::LLVMContext &context, llvm::ArrayRef<llvm::Attribute::AttrKind> kinds)
{
	return llvm::AttributeList::get(context, llvm::AttributeList::FunctionIndex, kinds);
}

llvm::StringRef WithoutRelaxedPrefix(llvm::StringRef name)
{
	name.consume_front("l:");
	return name;
}

class ImageAtomicBuiltin : public BuiltinWriter
{
  public:
	explicit ImageAtomicBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

	/* The arguments after the coordinates: [sample,] [compare,] data. */
	static size_t FirstFollowing(llvm::StringRef fullName) { return fullName.contains("MS") ? 3 : 2; }

	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr image = NamedArgument(0, "image");
		const BuiltinExpr coords = NamedArgument(1, "coords");
		const llvm::StringRef fullName = function->getName();
		const uint32_t first = static_cast<uint32_t>(FirstFollowing(fullName));
		const bool withCompare = ArgumentCount() > first + 1u;
		const BuiltinExpr compare = withCompare ? NamedArgument(first, "compare") : Uint32Constant(0);
		const BuiltinExpr data = NamedArgument(withCompare ? first + 1 : first, "data");

		const BuiltinQualifiers qualifiers(*this, "imageAtomic");
		llvm::StringRef operation = WithoutRelaxedPrefix(nameRecord.baseName).drop_front(kImageWordLength);
		for (const char *word : {"Coherent", "Volatile"})
		{
			if (qualifiers.Has(word))
			{
				operation = operation.take_front(operation.find(word));
				break;
			}
		}
		llvm::StringRef typePart;
		if (fullName.size() >= kAtomicTypePartFrom + 1)
		{
			const size_t at = fullName.find('_', kAtomicTypePartFrom);
			typePart = at == llvm::StringRef::npos ? llvm::StringRef() : fullName.substr(at);
		}
		const std::string name = "ZUL::" + operation.str() + typePart.str() + qualifiers.From("Coherent").str() +
		                         qualifiers.From("Volatile").str();

		BuiltinValueList operands{image, coords, data};
		if (operation.size() > kCompareAndSwap.size() - 1 && operation.startswith(kCompareAndSwap))
		{
			operands.push_back(compare);
		}
		Return(CallBuiltin(name, operands, function->getReturnType(),
		                   Attributes(builder.getContext(), {llvm::Attribute::NoUnwind})));
	}
};

class ImageStoreBuiltin : public BuiltinWriter
{
  public:
	ImageStoreBuiltin(const BuiltinCallContext &context, const SamplerSuffixInfo &info)
		: BuiltinWriter(context, nullptr), info(info)
	{
	}

	/* image, coords, [sample,] data, [extra] */
	static size_t Needed(const SamplerSuffixInfo &info) { return info.multisample ? 4 : 3; }

	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr image = NamedArgument(0, "image");
		const BuiltinExpr coords = NamedArgument(1, "coords");
		const uint32_t dataAt = info.multisample ? 3 : 2;
		const BuiltinExpr sample = info.multisample ? NamedArgument(2, "sample") : Uint32Constant(0);
		const BuiltinExpr data = NamedArgument(dataAt, "data");
		/* What the extra operand means is the back end's business. */
		const BuiltinExpr extra = ArgumentCount() > dataAt + 1u ? Argument(dataAt + 1) : Uint32Constant(1);

		const BuiltinQualifiers qualifiers(*this, "imageStore");
		std::string name = "ZUL::TexWrite" + SamplerImageTypeSuffix(image.Type()).str();
		for (const char *word : {"SkipOOBCheck", "Coherent", "Volatile"})
		{
			if (qualifiers.Has(word))
			{
				name += std::string(".") + word;
			}
		}
		const BuiltinValue operands[] = {image, coords, data, sample, extra};
		CallBuiltin(name, operands, builder.getVoidTy(), Attributes(builder.getContext(), {llvm::Attribute::NoUnwind}));
		ReturnVoid();
	}

  private:
	const SamplerSuffixInfo &info;
};

class ImageLoadBuiltin : public BuiltinWriter
{
  public:
	explicit ImageLoadBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr image = NamedArgument(0, "image");
		const BuiltinExpr coords = NamedArgument(1, "coords");
		const llvm::StringRef baseName = nameRecord.baseName;
		const bool sparse = baseName.contains("sparse");

		const BuiltinQualifiers qualifiers(*this, sparse ? "sparseImageLoad" : "imageLoad");
		std::string name = "ZUL::Sample.LOD.ImageLoad" + SamplerImageTypeSuffix(image.Type()).str();
		for (const char *word : {"Coherent", "Volatile"})
		{
			if (qualifiers.Has(word))
			{
				name += std::string(".") + word;
			}
		}
		/* The sampling layout, with nothing but the image and coordinates;
		 * a multisample load's sample index is not passed on. */
		const BuiltinExpr zeroUint = Uint32Constant(0);
		const BuiltinExpr zeroFloat = FloatConstant(0.0f);
		const BuiltinValueList operands{image,    coords,    zeroUint, zeroFloat, zeroUint,
		                                zeroUint, zeroFloat, zeroUint, zeroUint};
		const llvm::AttributeList attributes =
			Attributes(builder.getContext(), {llvm::Attribute::ReadOnly, llvm::Attribute::NoUnwind});
		if (!sparse)
		{
			Return(CallBuiltin(name, operands, function->getReturnType(), attributes));
			return;
		}
		const BuiltinExpr texel = NamedArgument(static_cast<uint32_t>(ArgumentCount() - 1), "texel");
		name += ".sparse";
		llvm::Type *texelType = texel.Type()->isPointerTy() ? texel.Type()->getPointerElementType() : nullptr;
		if (texelType == nullptr)
		{
			ReportCompileFailure("built-in " + function->getName().str() +
			                     " is a sparse form without its texel pointer");
			Return(BuiltinValue(0u));
			return;
		}
		Return(CallSparseSample(*this, name, operands, texelType, texel.Value(), attributes));
	}
};

class TextureQueryLodBuiltin : public BuiltinWriter
{
  public:
	explicit TextureQueryLodBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}

	void Run() override
	{
		function->addFnAttr(llvm::Attribute::AlwaysInline);
		const BuiltinExpr sampler = Argument(0);
		const BuiltinExpr coords = Argument(1);
		bool multisample = false, arrayed = false, isSigned = false, isInteger = false, shadow = false, buffer = false;
		DecodeSamplerTypeFlags(sampler.Type(), multisample, arrayed, isSigned, isInteger, shadow, buffer);
		const BuiltinValueList operands{sampler, coords};
		/* Four lanes even from a shadow sampler: the query's two lanes are
		 * read from the result. */
		const BuiltinExpr value = EmitSampleCall(*this, "LDLOD.", operands, 2, CoordinateMode::KEEP, LodMode::NONE,
		                                         false, false, shadow || ArgumentCount() == 3, true);
		BuiltinVariable result(*this, "Result", function->getReturnType(), true);
		for (int32_t lane = 0; lane < 2; ++lane)
		{
			result[lane] = BuiltinElement(value, BuiltinValueList{BuiltinValue(lane)});
		}
		Return(result);
	}
};

} // namespace

void ImageAtomicFactory(const BuiltinCallContext *context)
{
	const size_t first = ImageAtomicBuiltin::FirstFollowing(context->function->getName());
	if (CheckArgumentCount(*context, first + 1))
	{
		WholeFunctionFactory<ImageAtomicBuiltin>(context);
	}
}

void ImageStoreFactory(const BuiltinCallContext *context)
{
	const SamplerSuffixInfo *info = ClassifySamplerArgument(*context);
	if (info == nullptr || !CheckArgumentCount(*context, ImageStoreBuiltin::Needed(*info)))
	{
		return;
	}
	ImageStoreBuiltin handler(*context, *info);
	handler.Run();
	handler.Finish();
}

void ImageLoadFactory(const BuiltinCallContext *context)
{
	MangledNameInfo name;
	ParseMangledName(name, context->function);
	/* image, coords, [sample,] and a sparse load's texel pointer */
	if (CheckArgumentCount(*context, name.baseName.contains("sparse") ? 3 : 2))
	{
		WholeFunctionFactory<ImageLoadBuiltin>(context);
	}
}

void TextureQueryLodFactory(const BuiltinCallContext *context)
{
	if (ClassifySamplerArgument(*context) == nullptr || !CheckArgumentCount(*context, 2))
	{
		return;
	}
	auto *result = llvm::dyn_cast<llvm::FixedVectorType>(context->function->getReturnType());
	if (result == nullptr || result->getNumElements() < 2)
	{
		ReportCompileFailure("built-in " + context->function->getName().str() + " must return at least two lanes");
		return;
	}
	TextureQueryLodBuiltin handler(*context);
	handler.Run();
}
