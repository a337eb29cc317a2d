/*
 * Texture, image and query built-ins. Several hundred overloads under a few
 * dozen names reduce to calls of external functions named by the built-in
 * mangling of a normalised base name ("texture2DProjLodEXT" becomes
 * "textureProjLod") with the operands in one fixed order: sampler or
 * image, coordinate, gradients, offsets, clamp, reference or component,
 * level, sample. The parameter names of the prototype say which operand is
 * which. The built-in lowering expands the calls by name pattern.
 */
#include <llvm/ADT/bit.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include "builtins/builtin_mangling.h"
#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/extensions.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/calls.h"
#include "glsl/irgen/expressions.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/parse/declaration_records.h"
#include "glsl/parse/parse_context.h"
#include "glsl/parse/syntax_tree.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/sema/types.h"
#include "glsl/version_gating.h"
#include "target/zul_intrinsics.h"

namespace
{

/* What the operands of a texture call are. */
enum TextureOperandFlag : uint32_t
{
	// AssembleOperands walks these bits from low to high and takes one collected argument for each
	// operand bit (two for gradients). The order of the values up to TEXTURE_DATA must therefore
	// follow the order of the arguments in the prototypes.
	TEXTURE_SAMPLER = 0x1,
	TEXTURE_IMAGE = 0x2,
	// Stands for no operand. Its place just below TEXTURE_COORDINATE lets the coordinate be
	// widened right before it is taken.
	TEXTURE_PROJECTIVE = 0x4,
	TEXTURE_COORDINATE = 0x8,
	TEXTURE_GRADIENTS = 0x10,
	TEXTURE_REFERENCE = 0x20,
	TEXTURE_LOD = 0x40,
	TEXTURE_OFFSET = 0x80,
	TEXTURE_OFFSETS = 0x100,
	TEXTURE_LOD_CLAMP = 0x200,
	TEXTURE_TEXEL = 0x400,
	TEXTURE_BIAS = 0x800,
	TEXTURE_COMPONENT = 0x1000,
	TEXTURE_SAMPLE = 0x2000,
	TEXTURE_DATA = 0x4000,
	TEXTURE_MULTISAMPLE = 0x8000,
	// An LLVM integer type has no sign, so this bit carries the sign of the declared coordinate
	// type to ConvertCoordinate.
	TEXTURE_SIGNED_COORDINATE = 0x10000,
	TEXTURE_GATHER = 0x20000,
	TEXTURE_BUFFER = 0x40000,
	TEXTURE_FETCH = 0x100000,
	TEXTURE_DYNAMIC_OFFSETS = 0x400000,
};
/* The flags that stand for one operand each (gradients for two). */
constexpr uint32_t kOperandFlags = 0x7FFF & ~TEXTURE_PROJECTIVE;

/* Bits of the translator's per-sampler usage word. */
constexpr uint32_t kUsageFetch = 0x200;
// Set together with kUsageFetch, and only for GLSL_BUILTIN_TEXEL_FETCH_LOD.
constexpr uint32_t kUsageFetchWithLod = 0x80;

// Both are prefix lengths, so each is also the index of the first character after the prefix.
constexpr uint32_t kTextureNameStart = 7; /* "texture" */
constexpr uint32_t kShadowNameStart = 6;  /* "shadow" */
constexpr uint32_t kTextureSizeSuffixAt = 11;

// One row of the table that classifies a prototype parameter by the start of its name.
struct ParameterPrefix
{
	const char *prefix;
	uint32_t flag;
};

/* Tested in order; the first match decides. */
constexpr ParameterPrefix kParameterPrefixes[] = {
	{"sampler", TEXTURE_SAMPLER},  {"image", TEXTURE_IMAGE},        {"P", TEXTURE_COORDINATE},
	{"coord", TEXTURE_COORDINATE}, {"dPdx", TEXTURE_GRADIENTS},     {"offsets", TEXTURE_OFFSETS},
	{"offset", TEXTURE_OFFSET},    {"lodClamp", TEXTURE_LOD_CLAMP}, {"lod", TEXTURE_LOD},
	{"bias", TEXTURE_BIAS},        {"refZ", TEXTURE_REFERENCE},     {"compare", TEXTURE_REFERENCE},
	{"comp", TEXTURE_COMPONENT},   {"data", TEXTURE_DATA},          {"sampleIdx", TEXTURE_SAMPLE},
	{"texel", TEXTURE_TEXEL},
};

// Decides how a call is built. TEXTURE reorders operands and makes a new declaration per call;
// IMAGE and QUERY keep source order and share a declaration by name; QUERY also never carries the
// precision mark.
enum class TexturePath
{
	TEXTURE,
	IMAGE,
	QUERY,
};

// Both ends are included, so callers rely on the specifiers of one family being numbered without a
// foreign one in between.
bool InSpecifiers(uint32_t specifier, uint32_t first, uint32_t last)
{
	return specifier >= first && specifier <= last;
}

bool IsImageSpecifier(uint32_t specifier)
{
	return InSpecifiers(specifier, GLSL_TYPE_FIRST_IMAGE, GLSL_TYPE_LAST_IMAGE);
}

// Two ranges are tested because the array and the plain multisample samplers are numbered apart.
bool IsMultisampleSampler(uint32_t specifier)
{
	return InSpecifiers(specifier, GLSL_TYPE_SAMPLER2DMSARRAY, GLSL_TYPE_USAMPLER2DMSARRAYOES) ||
	       InSpecifiers(specifier, GLSL_TYPE_SAMPLER2DMS, GLSL_TYPE_USAMPLER2DMS);
}

bool IsSignedSpecifier(uint32_t specifier)
{
	return InSpecifiers(specifier, GLSL_TYPE_INT, GLSL_TYPE_IVEC4);
}

// Mangles one type on its own. The caller must supply the sign, because the LLVM type of int and
// uint is the same.
std::string Mangled(llvm::Type *type, bool isSigned)
{
	std::string text;
	llvm::raw_string_ostream stream(text);
	MangleBuiltinParameterType(stream, MangledParameter{type, isSigned});
	return stream.str();
}

/* "texture2DProjLodEXT" gives "textureProjLod", "shadow2DArray"
 * "textureArray"; names of other families stay. */
std::string TextureBaseName(const std::string &name)
{
	// Searching backwards from position 0 can match only at the start, so this is a prefix test.
	const bool texture = name.rfind("texture", 0) == 0;
	const bool shadow = !texture && name.rfind("shadow", 0) == 0;
	const size_t position = texture ? kTextureNameStart : kShadowNameStart;
	// A bare "texture" has nothing after the prefix and returns here, which also keeps the index
	// below in range.
	if (position >= name.size() || (!texture && !shadow))
	{
		return name;
	}
	std::string base = name;
	if (base[position] == '1' || base[position] == '2' || base[position] == '3')
	{
		// Drops the digit and the "D": "texture2DProjLodEXT" becomes "textureProjLodEXT", while
		// "textureCube" has no digit and keeps its dimension word.
		base.erase(position, 2);
	}
	// The suffix is looked for in the full name but cut from the shortened one; both still end in
	// the same three letters.
	const bool suffixed = name.size() >= 3 && (name.compare(name.size() - 3, 3, "ARB") == 0 ||
	                                           name.compare(name.size() - 3, 3, "EXT") == 0);
	if (suffixed && base.size() >= 3)
	{
		base.erase(base.size() - 3);
	}
	if (shadow)
	{
		// "shadow2DEXT" is down to "shadow" by now, so the remainder is empty and the result is
		// plain "texture".
		base = "texture" + base.substr(position);
	}
	return base;
}

// Holds the state of one call while it is translated. The steps build on each other through path,
// flags, base and operands, so the object serves a single Translate.
class TextureCall
{
  public:
	TextureCall(AST_Translator &translator, uint32_t precision, const GLSLFunctionSymbol &function,
	            GLSLSyntaxNode *node)
		: translator(translator), builder(translator.builder), precision(precision), function(function), node(node),
		  id(function.ui32BuiltInFunctionId),
		  attributes(translator.context, AddBuiltinCallAttributes(translator.context, id))
	{
	}

	// The order of steps matters: ChoosePath assigns flags that later steps only add to, and
	// ChooseBaseName assigns the base that FirstOperand may extend with memory qualifiers. Every
	// failure marks the translator as failed and returns null.
	llvm::Value *Translate()
	{
		MarkBuiltinUsage(*translator.options, id);
		ChoosePath();
		if (id == GLSL_BUILTIN_TEXTURE_SIZE || id == GLSL_BUILTIN_IMAGE_SIZE)
		{
			translator.options->featureFlags |= GLSL_FEATURE_SAMPLE_DIM;
		}
		translator.options->featureFlags |= GLSL_FEATURE_TEXTURE_CALL;
		ChooseBaseName();
		if (!FirstOperand())
		{
			translator.Fail();
			return nullptr;
		}
		OutArgumentMap outs;
		// FirstOperand has already pushed the sampler or image, so the added one counts it among
		// the arguments.
		const uint32_t collected = TranslateCallArguments(translator, function, node, operands, outs, false, 1) + 1;
		for (llvm::Value *operand : operands)
		{
			if (operand == nullptr)
			{
				translator.Fail();
				return nullptr;
			}
		}
		if (path == TexturePath::IMAGE)
		{
			if (id == GLSL_BUILTIN_IMAGE_STORE)
			{
				// Emit mangles only the first collected operands, so this constant is passed to
				// the function without showing up in its name.
				operands.push_back(builder.getInt32(1));
			}
			// A size query has no coordinate, so its second operand, if there is one, must not be
			// adjusted.
			if (id != GLSL_BUILTIN_IMAGE_SIZE && operands.size() >= 2)
			{
				attributes.addAttribute(llvm::Attribute::AlwaysInline);
				operands[1] = AdjustTextureCoordinate(translator, operands[0], operands[1], true);
			}
		}
		else if (path == TexturePath::TEXTURE)
		{
			attributes.addAttribute(llvm::Attribute::AlwaysInline);
			if (operands.size() >= 2)
			{
				// This has to run before AssembleOperands, while the operands are still in source
				// order with the coordinate second.
				operands[1] = AdjustTextureCoordinate(translator, operands[0], operands[1], false);
			}
			// With no flag at all nothing is known about the operands, and they are passed on in
			// source order.
			if (flags != 0)
			{
				ApplyOffsetRule();
				if (!AssembleOperands())
				{
					translator.Fail();
					return nullptr;
				}
			}
		}
		return Emit(collected);
	}

  private:
	// Sorts the built-in by id. An id outside the cases and outside the image range stays on the
	// TEXTURE path with no flags, which is the plain sampling call.
	void ChoosePath()
	{
		switch (id)
		{
		case GLSL_BUILTIN_TEXTURE_PROJ:
		case GLSL_BUILTIN_TEXTURE_PROJ_LOD:
		case GLSL_BUILTIN_TEXTURE_PROJ_GRAD:
		case GLSL_BUILTIN_TEXTURE_2D_RECT_PROJ:
		case GLSL_BUILTIN_TEXTURE_PROJ_OFFSET:
		case GLSL_BUILTIN_TEXTURE_PROJ_LOD_OFFSET:
		case GLSL_BUILTIN_TEXTURE_PROJ_GRAD_OFFSET:
			flags = TEXTURE_PROJECTIVE;
			break;
		case GLSL_BUILTIN_TEXEL_FETCH_LOD:
			flags = TEXTURE_FETCH;
			usage = kUsageFetch | kUsageFetchWithLod;
			break;
		case GLSL_BUILTIN_TEXEL_FETCH:
		case GLSL_BUILTIN_TEXEL_FETCH_BUFFER:
		case GLSL_BUILTIN_TEXEL_FETCH_MULTISAMPLE:
			flags = TEXTURE_FETCH;
			usage = kUsageFetch;
			break;
		case GLSL_BUILTIN_TEXTURE_GATHER:
		case GLSL_BUILTIN_TEXTURE_GATHER_OFFSET:
		case GLSL_BUILTIN_TEXTURE_GATHER_OFFSETS:
			flags = TEXTURE_GATHER;
			break;
		case GLSL_BUILTIN_TEXTURE_SIZE:
		case GLSL_BUILTIN_TEXTURE_QUERY_LOD:
			path = TexturePath::QUERY;
			break;
		default:
			// Relies on the image built-ins being numbered without gaps from load to
			// compare-and-swap; the size query takes this path only if it lies in that range.
			if (id >= GLSL_BUILTIN_IMAGE_LOAD && id <= GLSL_BUILTIN_IMAGE_ATOMIC_COMP_SWAP)
			{
				path = TexturePath::IMAGE;
			}
			break;
		}
	}

	void ChooseBaseName()
	{
		const std::string name = function.pszName != nullptr ? function.pszName : "";
		switch (path)
		{
		case TexturePath::TEXTURE:
			base = TextureBaseName(name);
			for (uint32_t j = 0; j < function.ui32ParameterCount; j++)
			{
				// Only this path reads the prototype, because only its operands are put into the
				// fixed order.
				flags |= ParameterFlags(j);
			}
			break;
		case TexturePath::IMAGE:
			// The size of an image is asked for under the same base name as the size of a texture.
			base = id == GLSL_BUILTIN_IMAGE_SIZE ? "textureSize" : name;
			break;
		case TexturePath::QUERY:
			base = name;
			// The index is that of the first character after "textureSize", so
			// "textureSize2DArray" becomes "textureSizeArray". A bare "textureSize" is too short
			// and stays.
			if (id == GLSL_BUILTIN_TEXTURE_SIZE && base.size() > kTextureSizeSuffixAt &&
			    (base[kTextureSizeSuffixAt] == '1' || base[kTextureSizeSuffixAt] == '2' ||
			     base[kTextureSizeSuffixAt] == '3'))
			{
				base.erase(kTextureSizeSuffixAt, 2);
			}
			break;
		}
	}

	// Turns the name and type of parameter j into flags. A parameter without a name or a matching
	// row adds none; "dPdy" is such a case, as the single gradient bit already stands for the
	// pair.
	uint32_t ParameterFlags(uint32_t j)
	{
		const char *name = GetSymbolNameById(translator.symbolTable, function.pui32ParameterIds[j]);
		const uint32_t specifier = function.psParameterTypes[j].eTypeSpecifier;
		if (name == nullptr)
		{
			return 0;
		}
		const llvm::StringRef text(name);
		for (const ParameterPrefix &row : kParameterPrefixes)
		{
			// Because this is a prefix match, the longer names must come first in the table:
			// "offsets" before "offset", "lodClamp" before "lod", "compare" before "comp".
			if (!text.startswith(row.prefix))
			{
				continue;
			}
			uint32_t bits = row.flag;
			if (row.flag == TEXTURE_SAMPLER && IsMultisampleSampler(specifier))
			{
				bits |= TEXTURE_MULTISAMPLE;
			}
			if (row.flag == TEXTURE_COORDINATE && IsSignedSpecifier(specifier))
			{
				bits |= TEXTURE_SIGNED_COORDINATE;
			}
			return bits;
		}
		return 0;
	}

	// Handles the sampler or image apart from the other arguments, since its type adds flags,
	// feature bits and name suffixes. Returns false when the argument has no type or no value.
	bool FirstOperand()
	{
		GLSLSyntaxNode *argument = node->ui32ChildCount != 0 ? node->ppsChildren[0] : nullptr;
		const GLSLFullySpecifiedType *type =
			argument != nullptr ? GetSymbolType(translator, argument->ui32SymbolId) : nullptr;
		llvm::Value *value = GetRValue(translator, argument, false);
		if (type == nullptr || value == nullptr)
		{
			return false;
		}
		const uint32_t specifier = type->eTypeSpecifier;
		if (InSpecifiers(specifier, GLSL_TYPE_SAMPLER1DSHADOW, GLSL_TYPE_SAMPLERCUBEARRAYSHADOW))
		{
			translator.options->featureFlags |= GLSL_FEATURE_SHADOW_SAMPLER;
		}
		if (InSpecifiers(specifier, GLSL_TYPE_SAMPLERBUFFER, GLSL_TYPE_USAMPLERBUFFER))
		{
			// Keeps an integer coordinate from being converted to float in ConvertCoordinate.
			flags |= TEXTURE_BUFFER;
		}
		if (IsImageSpecifier(specifier))
		{
			if (id != GLSL_BUILTIN_IMAGE_LOAD)
			{
				/* The format the driver converts through. The query takes the
				 * whole descriptor: its body, made per compile, reads the
				 * format word and the sampler index from it. */
				llvm::Value *format =
					CallZULIntrinsic(builder, ZUL_ID_GetImageFormat, builder.getInt32Ty(), {value}, "", true);
				if (format == nullptr)
				{
					return false;
				}
				// From here on value is the descriptor with the format inside, so both the usage
				// entry and the operand below refer to the updated one.
				value = builder.CreateInsertValue(value, format, {0, 1});
			}
			if (id != GLSL_BUILTIN_IMAGE_SIZE)
			{
				// The suffixes have a fixed order: an image with both qualifiers turns "imageLoad"
				// into "imageLoadCoherentVolatile".
				base += (type->ui32MemoryFlags & GLSL_MEMORY_COHERENT) != 0 ? "Coherent" : "";
				base += (type->ui32MemoryFlags & GLSL_MEMORY_VOLATILE) != 0 ? "Volatile" : "";
			}
			// Judged by the declaration, not by the call: a load from an image that is not
			// declared readonly sets the bit too.
			if ((type->ui32MemoryFlags & GLSL_MEMORY_READONLY) == 0)
			{
				translator.options->featureFlags |= GLSL_FEATURE_SIDE_EFFECTS;
			}
		}
		// The bits are merged, so different calls on one value add up. The usage is zero for
		// everything but fetches.
		translator.samplerUsage[value] |= usage;
		operands.push_back(value);
		return true;
	}

	/* Offsets must be constants, but where the language lets a gather
	 * take them at run time. */
	void ApplyOffsetRule()
	{
		switch (id)
		{
		// Returning without TEXTURE_DYNAMIC_OFFSETS is what makes AssembleOperands insist on a
		// constant offset.
		case GLSL_BUILTIN_TEXTURE_OFFSET:
		case GLSL_BUILTIN_TEXTURE_PROJ_OFFSET:
		case GLSL_BUILTIN_TEXTURE_LOD_OFFSET:
		case GLSL_BUILTIN_TEXTURE_GRAD_OFFSET:
		case GLSL_BUILTIN_TEXTURE_PROJ_GRAD_OFFSET:
		case GLSL_BUILTIN_TEXTURE_GATHER_OFFSETS:
			return;
		case GLSL_BUILTIN_TEXTURE_GATHER_OFFSET:
		{
			GLSLParseContext *parse = translator.parseContext;
			if (parse == nullptr)
			{
				return;
			}
			// The version is asked first, so the extensions are tested and marked only when the
			// version alone does not allow it.
			const bool dynamic = IsVersionRowAvailable(parse, GLSL_ROW_GATHER_OFFSET_DYNAMIC) ||
			                     TestAndMarkExtension(GLSL_EXT_EXT_GPU_SHADER5, &parse->sExtensions) ||
			                     TestAndMarkExtension(GLSL_EXT_OES_GPU_SHADER5, &parse->sExtensions);
			if (dynamic)
			{
				flags |= TEXTURE_DYNAMIC_OFFSETS;
			}
			return;
		}
		default:
			// The flag is read only while an offset operand is placed, so it changes nothing for
			// calls without one.
			flags |= TEXTURE_DYNAMIC_OFFSETS;
			return;
		}
	}

	/* Puts the collected operands in the fixed order; false after an
	 * operand the prototype does not have. */
	bool AssembleOperands()
	{
		llvm::SmallVector<llvm::Value *, 8> work(operands.begin(), operands.end());
		// A fetch without a level or bias argument, such as a multisample or buffer fetch, still
		// gets a level operand.
		const bool implicitLevel = (flags & (TEXTURE_FETCH | TEXTURE_LOD | TEXTURE_BIAS)) == TEXTURE_FETCH;
		// For sampler, coordinate and sample index in a fetch this is 3 + 0 + 1 = 4: the level,
		// filled in below, goes to slot 2 and the sample to slot 3.
		const uint32_t count =
			llvm::countPopulation(flags & kOperandFlags) + ((flags & TEXTURE_GRADIENTS) != 0) + implicitLevel;
		std::map<uint32_t, uint32_t> slots{{TEXTURE_SAMPLER, 0},   {TEXTURE_IMAGE, 0}, {TEXTURE_COORDINATE, 1},
		                                   {TEXTURE_GRADIENTS, 2}, {TEXTURE_DATA, 2},  {TEXTURE_TEXEL, count - 1}};
		// Slots 0 and 1 are the sampler and coordinate, and gradients occupy 2 and 3. Each group
		// present below then takes the next free slot, so absent groups leave no gap.
		uint32_t next = (flags & TEXTURE_GRADIENTS) != 0 ? 4 : 2;
		for (uint32_t group :
		     {TEXTURE_OFFSET | TEXTURE_OFFSETS, uint32_t(TEXTURE_LOD_CLAMP), TEXTURE_REFERENCE | TEXTURE_COMPONENT})
		{
			if ((flags & group) != 0)
			{
				slots[TEXTURE_OFFSET] = slots[TEXTURE_OFFSETS] =
					group == (TEXTURE_OFFSET | TEXTURE_OFFSETS) ? next : slots[TEXTURE_OFFSET];
				slots[TEXTURE_LOD_CLAMP] = group == TEXTURE_LOD_CLAMP ? next : slots[TEXTURE_LOD_CLAMP];
				if (group == (TEXTURE_REFERENCE | TEXTURE_COMPONENT))
				{
					slots[TEXTURE_REFERENCE] = slots[TEXTURE_COMPONENT] = next;
				}
				next++;
			}
		}
		// An explicit level moves behind the offset: sampler, coordinate, lod, offset in the
		// source become sampler, coordinate, offset, lod, with the offset in slot 2 and the level
		// in slot 3.
		const uint32_t level = next;
		slots[TEXTURE_LOD] = slots[TEXTURE_BIAS] = level;
		slots[TEXTURE_SAMPLE] = level + 1;
		operands.assign(count, nullptr);
		if (implicitLevel && level < count)
		{
			operands[level] = builder.getInt32(0);
		}
		size_t taken = 0;
		auto take = [&]() -> llvm::Value * { return taken < work.size() ? work[taken++] : nullptr; };
		for (uint32_t bit = 1; bit <= TEXTURE_FETCH; bit <<= 1)
		{
			if ((flags & bit) == 0 || bit >= TEXTURE_MULTISAMPLE)
			{
				continue;
			}
			if (bit == TEXTURE_PROJECTIVE)
			{
				if (taken < work.size())
				{
					// The next untaken argument is the coordinate here, as the sampler bit has
					// been handled and the coordinate bit comes next.
					work[taken] = ProjectiveCoordinate(work[taken]);
				}
				continue;
			}
			llvm::Value *operand = take();
			if (operand == nullptr || slots[bit] >= count)
			{
				return false;
			}
			if (bit == TEXTURE_COORDINATE)
			{
				operand = ConvertCoordinate(operand);
			}
			if ((bit == TEXTURE_OFFSET || bit == TEXTURE_OFFSETS) && (flags & TEXTURE_DYNAMIC_OFFSETS) == 0 &&
			    !llvm::isa<llvm::Constant>(operand))
			{
				/* The call is still made, so the module stays whole. */
				translator.Fail();
			}
			operands[slots[bit]] = operand;
			if (bit == TEXTURE_GRADIENTS)
			{
				llvm::Value *second = take();
				if (second == nullptr)
				{
					return false;
				}
				operands[slots[bit] + 1] = second;
			}
		}
		// Finds slots that nothing filled. A prototype with both a reference and a component would
		// count two operands for their one shared slot and end here.
		for (llvm::Value *operand : operands)
		{
			if (operand == nullptr)
			{
				return false;
			}
		}
		return true;
	}

	// Moves the divisor, the last component, into the fourth lane. A vec3 uses the mask 0, 1,
	// undefined, 2 and a vec2 the mask 0, undefined, undefined, 1; scalars and four-lane vectors
	// pass unchanged.
	llvm::Value *ProjectiveCoordinate(llvm::Value *coordinate)
	{
		auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(coordinate->getType());
		if (vectorType == nullptr || vectorType->getNumElements() >= 4)
		{
			return coordinate;
		}
		const int lanes = static_cast<int>(vectorType->getNumElements());
		llvm::SmallVector<int, 4> mask(4, -1);
		for (int k = 0; k + 1 < lanes; k++)
		{
			mask[k] = k;
		}
		mask[3] = lanes - 1;
		return builder.CreateShuffleVector(coordinate, llvm::UndefValue::get(vectorType), mask);
	}

	// A fetch needs integer coordinates and ordinary sampling needs floats, so whichever kind does
	// not fit is converted lane by lane. Buffer and multisample samplers keep the integers they
	// were given.
	llvm::Value *ConvertCoordinate(llvm::Value *coordinate)
	{
		llvm::Type *type = coordinate->getType();
		const bool integer = type->getScalarType()->isIntegerTy();
		auto *vectorType = llvm::dyn_cast<llvm::FixedVectorType>(type);
		auto shaped = [&](llvm::Type *scalar) -> llvm::Type *
		{ return vectorType != nullptr ? llvm::FixedVectorType::get(scalar, vectorType->getNumElements()) : scalar; };
		if ((flags & TEXTURE_FETCH) != 0)
		{
			return integer ? coordinate : builder.CreateFPToSI(coordinate, shaped(builder.getInt32Ty()));
		}
		if ((flags & (TEXTURE_BUFFER | TEXTURE_MULTISAMPLE)) != 0 || !integer)
		{
			return coordinate;
		}
		llvm::Type *floating = shaped(builder.getFloatTy());
		return (flags & TEXTURE_SIGNED_COORDINATE) != 0 ? builder.CreateSIToFP(coordinate, floating)
		                                                : builder.CreateUIToFP(coordinate, floating);
	}

	llvm::Value *Emit(uint32_t argumentCount)
	{
		GLSLFullySpecifiedType returnGLSLType = function.sReturnType;
		llvm::Type *returnType = translator.typeConverter->ConvertVariableType(returnGLSLType, 0);
		if (returnType == nullptr)
		{
			translator.Fail();
			return nullptr;
		}
		// The first operand is a sampler or image and has no sign to look up.
		std::string mangling = Mangled(operands[0]->getType(), false);
		for (uint32_t i = 1; i < argumentCount && i < operands.size(); i++)
		{
			GLSLSyntaxNode *argument = i < node->ui32ChildCount ? node->ppsChildren[i] : nullptr;
			const GLSLFullySpecifiedType *type =
				argument != nullptr ? GetSymbolType(translator, argument->ui32SymbolId) : nullptr;
			mangling += Mangled(operands[i]->getType(), type != nullptr && IsSignedSpecifier(type->eTypeSpecifier));
		}
		// The mark counts towards the length: "texture" gives "_Z7texture" at high precision and
		// "_Z9l:texture" otherwise, each followed by the mangled operands.
		const bool mark = path != TexturePath::QUERY && precision != GLSL_PRECISION_CODE_HIGH;
		const std::string name =
			"_Z" + std::to_string(base.size() + (mark ? 2 : 0)) + (mark ? "l:" : "") + base + mangling;
		llvm::SmallVector<llvm::Type *, 8> types;
		for (llvm::Value *operand : operands)
		{
			types.push_back(operand->getType());
		}
		llvm::FunctionType *type = llvm::FunctionType::get(returnType, types, false);
		// A texture call always creates its own declaration. When the name is taken, LLVM appends
		// a suffix to the new one, so the exact name is not a key for these functions.
		llvm::Function *callee = path == TexturePath::TEXTURE ? nullptr : translator.module.getFunction(name);
		// The name covers neither the return type nor operands beyond argumentCount, so an equal
		// name does not prove an equal type.
		if (callee != nullptr && callee->getFunctionType() != type)
		{
			translator.Fail();
			return nullptr;
		}
		if (callee == nullptr)
		{
			callee = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, name, translator.module);
		}
		// This replaces the whole attribute list, also on a declaration that an earlier call
		// created.
		callee->setAttributes(
			llvm::AttributeList::get(translator.context, llvm::AttributeList::FunctionIndex, attributes));
		return builder.CreateCall(callee, operands);
	}

	AST_Translator &translator;
	PrecisionIRBuilder &builder;
	uint32_t precision;
	const GLSLFunctionSymbol &function;
	GLSLSyntaxNode *node;
	// Must stay declared before attributes, whose initialiser reads it; members are initialised in
	// declaration order.
	uint32_t id;
	llvm::AttrBuilder attributes;
	TexturePath path = TexturePath::TEXTURE;
	uint32_t flags = 0;
	uint32_t usage = 0;
	std::string base;
	llvm::SmallVector<llvm::Value *, 8> operands;
};

} // namespace

llvm::Value *TranslateTextureCall(AST_Translator &translator, uint32_t precision, const GLSLCallResultSymbol &,
                                  const GLSLFunctionSymbol &function, GLSLSyntaxNode *node)
{
	return TextureCall(translator, precision, function, node).Translate();
}
