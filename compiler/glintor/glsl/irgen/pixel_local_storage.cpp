/*
 * The fragment translator's work at the end of every function body and its
 * pixel-local storage (GL_EXT_shader_pixel_local_storage).
 *
 * A three-component normalize runs at low precision ("ZUL::Normalize.LowP")
 * in every function that does not also take a cross product, whose result
 * would lose too much through a low-precision direction. After main, the
 * written pixel-local variables are packed into the tile word by word; the
 * fragment built-in lowering unpacks the read ones in main's prologue. Both
 * directions fill the per-word descriptors the compile reports.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/builtin_decls/builtin_function_ids.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/stages/stage_translators.h"
#include "target/zul_intrinsics.h"

namespace
{

// Pixel-local variables become stack slots in the entry function, filed by symbol id in
// pixelLocalReads, pixelLocalWrites or both, and a transfer later walks one of these maps. Run
// gathers the variables, TransferEntry splits arrays into elements, and TransferElement moves each
// element between its slot and consecutive tile words, while Describe hands out one descriptor per
// word. The pack direction is emitted at the builder's current position when main's body finishes,
// so the slots must be declared by then. The same hook redirects normalize calls for all functions
// of the module. Failures go through translator.Fail() and end the walk early.
const char *const kBuiltinIdMetadata = "GLSL.BuiltinID";
const char *const kLowPrecisionSuffix = ".LowP";
/* Every descriptor the compile writes has this kind. */
const uint32_t kDescriptorKind = 4;

/* How one format is laid out in the tile: the element's bytes (a multiple
 * of the 32-bit word), and, for the formats the pack and unpack calls
 * know, the components per word and the call's operands R, X, N and name
 * suffix. A format with bytes but without a call only reserves its words. */
struct PixelFormat
{
	uint32_t layoutId;
	uint32_t bytes;
	bool transferred;
	// For a transferred format, bytes / 4 * componentsPerWord is the component count of one
	// element: rgba16f gives 8 / 4 * 2 = 4, r11f_g11f_b10f gives 4 / 4 * 3 = 3. TransferElement
	// relies on this to split a vector into words.
	uint32_t componentsPerWord;
	uint32_t r, x, n;
	const char *suffix;
};

/* clang-format off */
const PixelFormat kPixelFormats[] = {
	{GLSL_LAYOUT_RGBA32F,          16, true,  1, 0, 10, 1, ""},
	{GLSL_LAYOUT_RGBA16F,           8, true,  2, 1,  9, 1, ""},
	{GLSL_LAYOUT_R32F,              4, true,  1, 0, 10, 1, ""},
	{GLSL_LAYOUT_RGBA32UI,         16, true,  1, 5,  5, 1, "Int"},
	{GLSL_LAYOUT_RGBA16UI,          8, true,  2, 7,  5, 1, "Int"},
	{GLSL_LAYOUT_RGBA8UI,           4, true,  4, 10, 5, 1, "Int"},
	{GLSL_LAYOUT_R32UI,             4, true,  1, 5,  5, 1, "Int"},
	{GLSL_LAYOUT_RGBA32I,          16, true,  1, 4,  4, 1, "Int"},
	{GLSL_LAYOUT_RGBA16I,           8, true,  2, 6,  4, 1, "Int"},
	{GLSL_LAYOUT_RGBA8I,            4, true,  4, 9,  4, 1, "Int"},
	{GLSL_LAYOUT_R32I,              4, true,  1, 4,  4, 1, "Int"},
	{GLSL_LAYOUT_RGBA8,             4, true,  4, 1,  0, 1, ""},
	{GLSL_LAYOUT_RGB8,              4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_RGB565,            4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_SRGB8_A8,          4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_RGB5_A1,           4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_RGBA4,             4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_RGB16F,            8, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_R16F,              4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_R8,                4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_RG32F,             8, true,  1, 0, 10, 1, ""},
	{GLSL_LAYOUT_RG16F,             4, true,  2, 1,  9, 1, ""},
	{GLSL_LAYOUT_R11F_G11F_B10F,    4, true,  3, 1,  8, 0, ""},
	{GLSL_LAYOUT_RGB10_A2UI,        4, true,  4, 1,  6, 0, "A2UI"},
	{GLSL_LAYOUT_RG32UI,            8, true,  1, 5,  5, 1, "Int"},
	{GLSL_LAYOUT_RG16UI,            4, true,  2, 7,  5, 1, "Int"},
	{GLSL_LAYOUT_RG8UI,             4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_R16UI,             4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_R8UI,              4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_RG32I,             8, true,  1, 4,  4, 1, "Int"},
	{GLSL_LAYOUT_RG16I,             4, true,  2, 6,  4, 1, "Int"},
	{GLSL_LAYOUT_RG8I,              4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_R16I,              4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_R8I,               4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_RGB10_A2,          4, true,  4, 1,  6, 1, ""},
	{GLSL_LAYOUT_RG16,              4, true,  2, 1,  9, 1, ""},
	{GLSL_LAYOUT_RG8,               4, false, 0, 0,  0, 0, ""},
	{GLSL_LAYOUT_IMPLEMENTATION_DEFINED, 128, false, 0, 0, 0, 0, ""},
};
/* clang-format on */

/* The format of a layout list: its first format qualifier; null for none
 * or one without words (rgba16, the snorm formats, r16). */
const PixelFormat *FindPixelFormat(const GLSLFullySpecifiedType &type)
{
	// The outer loop runs over the declaration's qualifiers, so the first one that names a known
	// format wins whatever its row in the table. Entries that are not formats match no row and are
	// passed over.
	for (uint32_t i = 0; i < type.ui32LayoutEntryCount; i++)
	{
		for (const PixelFormat &format : kPixelFormats)
		{
			if (format.layoutId == type.psLayoutEntries[i].eLayoutId)
			{
				return &format;
			}
		}
	}
	return nullptr;
}

/* The value's lanes that one tile word holds. */
llvm::Value *WordLanes(PrecisionIRBuilder &builder, llvm::Value *value, uint32_t word, uint32_t lanes)
{
	// A scalar, or a vector exactly as wide as the word, goes to the call whole, so a one-word
	// format needs no shuffle.
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(value->getType());
	if (vector == nullptr || vector->getNumElements() == lanes)
	{
		return value;
	}
	// A one-component word takes a scalar operand, not a vector of one element, so lane number and
	// word number are the same here.
	if (lanes == 1)
	{
		return builder.CreateExtractElement(value, builder.getInt32(word));
	}
	llvm::SmallVector<int, 4> mask;
	for (uint32_t lane = 0; lane < lanes; lane++)
	{
		// Lanes are taken in order, without gaps: for a four-component value at two lanes per
		// word, word 1 selects lanes 2 and 3. The caller checks beforehand that the last lane
		// exists.
		mask.push_back(static_cast<int>(word * lanes + lane));
	}
	return builder.CreateShuffleVector(value, value, mask);
}

/* One run of the transfer in one direction. */
class PixelLocalTransfer
{
  public:
	// The builder is the translator's own, so the calls land wherever it currently inserts; the
	// caller positions it. The direction also fixes which descriptor array is filled, and Count()
	// must follow the same choice.
	PixelLocalTransfer(FragmentTranslator &translator, bool pack)
		: translator(translator), builder(translator.builder), pack(pack),
		  descriptors(pack ? translator.privateState->sStages.asPixelLocalOutputs
	                       : translator.privateState->sStages.asPixelLocalInputs)
	{
	}

	void Run();

  private:
	struct Entry
	{
		llvm::Value *storage; /* null: the words are only reserved */
		const GLSLFullySpecifiedType *type;
	};

	bool Describe(bool transferred);
	void TransferEntry(const Entry &entry);
	void TransferElement(llvm::Value *element, const PixelFormat &format, uint32_t words);
	bool BlockMembers(llvm::Value *block, uint32_t symbolId, std::vector<Entry> &entries);
	// Gives the reported descriptor count of this run's direction by reference, so that Run can
	// write it once at the end.
	uint32_t &Count()
	{
		GLSLStageSettings &stages = translator.privateState->sStages;
		return pack ? stages.ui32PixelLocalOutputCount : stages.ui32PixelLocalInputCount;
	}

	FragmentTranslator &translator;
	PrecisionIRBuilder &builder;
	const bool pack;
	GLSLPixelLocalStorageDescriptor *descriptors;
	// Offset within the tile, advanced by whole elements. A variable's position therefore depends
	// on the sizes of those visited before it in the same direction.
	uint32_t word = 0;       /* T: the first tile word of the element */
	uint32_t descriptor = 0; /* D */
	// Set once the descriptors run out. It stops the loops and keeps the error from being reported
	// again.
	bool refused = false;
};

/* The next descriptor; false, with the shader refused, once the records of
 * the direction are used up. */
bool PixelLocalTransfer::Describe(bool transferred)
{
	// Checked before the write, so the index stays inside the array, and a shader that uses
	// exactly GLSL_PIXEL_LOCAL_DESCRIPTOR_COUNT words is still accepted.
	if (descriptor >= GLSL_PIXEL_LOCAL_DESCRIPTOR_COUNT)
	{
		if (!refused)
		{
			ReportErrorNoLocation(CompileMessageList(translator.privateState),
			                      "pixel local storage %s needs more than %u words", pack ? "output" : "input",
			                      GLSL_PIXEL_LOCAL_DESCRIPTOR_COUNT);
			translator.Fail();
		}
		refused = true;
		return false;
	}
	// All ones mark a word handled by TransferElement, and zero a word that is only reserved. The
	// fifth field counts down, starting at the full descriptor count for the first word.
	const uint64_t marker = transferred ? ~uint64_t{0} : 0;
	descriptors[descriptor] = {kDescriptorKind, 0, marker, marker, GLSL_PIXEL_LOCAL_DESCRIPTOR_COUNT - descriptor, 0};
	descriptor++;
	return true;
}

// Emits the tile calls for one element, which takes the tile words from word to word + words - 1.
// Packing loads the element once and sends a slice with each call; unpacking collects one result
// per word, joins them and stores the whole element.
void PixelLocalTransfer::TransferElement(llvm::Value *element, const PixelFormat &format, uint32_t words)
{
	llvm::Type *type = element->getType()->getPointerElementType();
	if (auto *padded = llvm::dyn_cast<llvm::StructType>(type))
	{
		/* An array element padded to its stride: the value is member 0. */
		element = builder.CreateGEPWithInfo(element, 0, 0);
		// The type must follow the pointer to member 0, since the lane checks and the final store
		// below work on the value without its padding.
		type = padded->getElementType(0);
	}
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	// Loaded once ahead of the loop, so every word is cut from the same value. Unpacking has
	// nothing to load because the slot is the destination.
	llvm::Value *value = pack ? builder.LoadValue(element, false) : nullptr;
	llvm::SmallVector<llvm::Value *, 4> results;
	for (uint32_t k = 0; k < words; k++)
	{
		// The descriptor is claimed before the call is emitted, so a word beyond the limit gets no
		// tile call.
		if (!Describe(true))
		{
			return;
		}
		// Formats without a call still use up descriptors and tile words, which keeps the elements
		// after them at the right offset.
		if (!format.transferred)
		{
			continue;
		}
		// The tile word comes first, then the format's three numbers. Packing appends the data as
		// fifth operand; unpacking appends the lane count, but only for vectors.
		llvm::SmallVector<llvm::Value *, 5> operands{builder.getInt32(word + k), builder.getInt32(format.r),
		                                             builder.getInt32(format.x), builder.getInt32(format.n)};
		const uint32_t lanes = format.componentsPerWord;
		if (pack)
		{
			// Refuses a vector too short for its format. A three-component value declared rgba32f
			// has one lane per word, so at k = 3 the test is 4 > 3 and the compile fails before a
			// missing lane is read.
			if (vector != nullptr && vector->getNumElements() != lanes && (k + 1) * lanes > vector->getNumElements())
			{
				translator.Fail();
				return;
			}
			operands.push_back(WordLanes(builder, value, k, lanes));
			CallZULIntrinsic(builder, ZUL_ID_PixelPack, builder.getVoidTy(), operands, format.suffix, true);
			continue;
		}
		// A scalar element is read with its own type. A vector element is read in word-sized parts
		// that keep its element type, and a part of one lane comes back as a plain scalar.
		llvm::Type *resultType = type;
		if (vector != nullptr)
		{
			operands.push_back(builder.getInt32(lanes));
			resultType =
				lanes == 1 ? vector->getElementType() : llvm::FixedVectorType::get(vector->getElementType(), lanes);
		}
		results.push_back(CallZULIntrinsic(builder, ZUL_ID_PixelUnpack, resultType, operands, format.suffix, true));
	}
	// Advanced after the loop, because the loop addresses words as word + k.
	word += words;
	if (pack || results.empty())
	{
		return;
	}
	// A single result already is the whole element and is stored as it stands; only elements of
	// several words are put together lane by lane.
	llvm::Value *combined = results.front();
	if (results.size() > 1)
	{
		combined = llvm::UndefValue::get(type);
		uint32_t lane = 0;
		for (llvm::Value *result : results)
		{
			auto *part = llvm::dyn_cast<llvm::FixedVectorType>(result->getType());
			// The table's transferred formats of more than one word hold one or two components per
			// word, so two lanes cover every part. For rgba16f, two parts of two lanes fill lanes
			// 0 to 3.
			const uint32_t count = part != nullptr ? std::min(part->getNumElements(), 2u) : 1u;
			for (uint32_t i = 0; i < count; i++)
			{
				llvm::Value *scalar =
					part != nullptr ? builder.CreateExtractElement(result, builder.getInt32(i)) : result;
				combined = builder.CreateInsertElement(combined, scalar, builder.getInt32(lane++));
			}
		}
	}
	// Catches a variable whose width differs from its one-word format: rgba8 unpacks four lanes,
	// which cannot be stored into a three-component variable.
	if (combined->getType() != type)
	{
		translator.Fail();
		return;
	}
	builder.StoreValue(combined, element);
}

// Works out how many words the entry needs and then reserves or transfers them element by element.
// Only the outermost array dimension is walked.
void PixelLocalTransfer::TransferEntry(const Entry &entry)
{
	const PixelFormat *format = FindPixelFormat(*entry.type);
	// Every size in the table is a multiple of four, so the division is exact: rgba32f gives 16 /
	// 4 = 4 words. A type without a known format counts as zero words.
	const uint32_t words = format != nullptr ? format->bytes / 4 : 0;
	const bool array = entry.type->ui32ArrayDimensionCount > 0;
	const int32_t outer = array ? entry.type->pi32ArraySizes[0] : 1;
	// An outer size of zero or less, such as an unsized array, is treated as one element.
	const uint32_t elements = outer > 0 ? static_cast<uint32_t>(outer) : 1u;
	// Entries without storage are reserved in full: an rgba16f array of three takes 2 * 3 = 6
	// descriptors and moves the tile offset by 6, with no instructions emitted.
	if (entry.storage == nullptr)
	{
		for (uint32_t i = 0; i < words * elements; i++)
		{
			if (!Describe(false))
			{
				return;
			}
		}
		word += words * elements;
		return;
	}
	if (words != 0 && !format->transferred && !pack)
	{
		/* Unpacking a format the tile calls do not know has no meaning. */
		ReportErrorNoLocation(CompileMessageList(translator.privateState),
		                      "pixel local storage format %s cannot be read", LayoutIdName(format->layoutId));
		translator.Fail();
		return;
	}
	// Both flags are tested before each element, so a failure in one stops the rest of the array.
	for (uint32_t e = 0; e < elements && !refused && !translator.failed; e++)
	{
		llvm::Value *element = array ? builder.CreateGEPWithInfo(entry.storage, 0, e) : entry.storage;
		TransferElement(element, *format, words);
	}
}

// Turns a lone block into one entry per struct member, in declaration order, which then is also
// the tile order. The struct gives the order, the resource record gives each member's symbol with
// its layout, and the type converter gives its index in the LLVM struct. All three must agree,
// otherwise the compile fails.
bool PixelLocalTransfer::BlockMembers(llvm::Value *block, uint32_t symbolId, std::vector<Entry> &entries)
{
	GLSLResourceRecord *record =
		translator.resourceTable != nullptr
			? FindResourceRecord(*translator.resourceTable, MakeResourceName(symbolId, false, false))
			: nullptr;
	auto *symbol = static_cast<GLSLVariableSymbol *>(translator.LookupSymbolUnchecked(symbolId));
	auto *structure =
		symbol != nullptr
			? static_cast<GLSLStructSymbol *>(translator.LookupSymbolUnchecked(symbol->sType.ui32NamedTypeId))
			: nullptr;
	if (record == nullptr || structure == nullptr || structure->eKind != GLSL_SYMBOL_STRUCT)
	{
		translator.Fail();
		return false;
	}
	llvm::Type *blockType = block->getType()->getPointerElementType();
	for (uint32_t i = 0; i < structure->ui32MemberCount; i++)
	{
		// References are keyed by a 16-bit member number, hence the cast.
		auto found = record->references.find(static_cast<uint16_t>(i));
		const int32_t index =
			translator.typeConverter->GetStructMemberIndex(blockType, symbol->sType.ui32NamedTypeId, i);
		if (found == record->references.end() || found->second->symbol == nullptr || index < 0)
		{
			/* The block's records are built from the same struct. */
			translator.Fail();
			return false;
		}
		// The converter's index is used rather than i, since a member's place in the LLVM struct
		// need not equal its declaration number.
		llvm::Value *member = builder.CreateGEPWithInfo(block, 0, static_cast<uint32_t>(index));
		const auto *memberSymbol = static_cast<const GLSLVariableSymbol *>(found->second->symbol);
		entries.push_back({member, &memberSymbol->sType});
	}
	return true;
}

// The maps are ordered by symbol id, so separate variables take their tile words in ascending id
// order. An empty map returns before the count is touched.
void PixelLocalTransfer::Run()
{
	const std::map<uint32_t, llvm::Value *> &map = pack ? translator.pixelLocalWrites : translator.pixelLocalReads;
	if (map.empty())
	{
		return;
	}
	std::vector<Entry> entries;
	// Only a single variable of struct type is opened up here. Once members have ids of their own
	// in the map there is more than one item, and the map is walked as it is.
	llvm::Value *only = map.size() == 1 ? map.begin()->second : nullptr;
	if (only != nullptr && only->getType()->getPointerElementType()->isStructTy())
	{
		if (!BlockMembers(only, map.begin()->first, entries))
		{
			return;
		}
		if (entries.empty())
		{
			Count() = 0;
			return;
		}
	}
	else
	{
		for (const auto &[symbolId, storage] : map)
		{
			const auto *symbol = static_cast<const GLSLVariableSymbol *>(translator.LookupSymbolUnchecked(symbolId));
			if (symbol == nullptr)
			{
				translator.Fail();
				return;
			}
			entries.push_back({storage, &symbol->sType});
		}
	}
	for (const Entry &entry : entries)
	{
		TransferEntry(entry);
		if (refused || translator.failed)
		{
			break;
		}
	}
	// Also written after a refusal or failure, when it holds the number of descriptors filled so
	// far.
	Count() = descriptor;
}

} // namespace

void TransferPixelLocalStorage(FragmentTranslator &translator, bool pack)
{
	PixelLocalTransfer(translator, pack).Run();
}

// Creates the slot and registers it for each direction its qualifier allows; any qualifier other
// than the pure in and pure out ones registers both. Returns null, with nothing registered, if the
// type cannot be converted or the entry function has no body yet.
llvm::Value *FragmentTranslator::DeclarePixelLocalVariable(uint32_t symbolId, GLSLVariableSymbol *symbol, bool)
{
	llvm::Type *type = typeConverter->ConvertVariableType(symbol->sType, symbol->i32OuterArraySize);
	if (type == nullptr)
	{
		return nullptr;
	}
	// The false argument puts the slot in the entry function even when another function is being
	// translated, because packing after main needs to reach it.
	llvm::AllocaInst *slot = builder.CreateEntryAlloca(type, false, MakeInternalVariableName(symbolId));
	if (slot == nullptr)
	{
		return nullptr;
	}
	const uint32_t storage = symbol->sType.eStorageQualifier;
	const bool read = storage != GLSL_STORAGE_PIXEL_LOCAL_OUT;
	const bool written = storage != GLSL_STORAGE_PIXEL_LOCAL_IN;
	if (symbol->sType.eTypeSpecifier == GLSL_TYPE_STRUCT)
	{
		/* Members that are variables of their own travel with the block. */
		auto *structure = static_cast<GLSLStructSymbol *>(LookupSymbolUnchecked(symbol->sType.ui32NamedTypeId));
		for (uint32_t i = 0;
		     structure != nullptr && structure->eKind == GLSL_SYMBOL_STRUCT && i < structure->ui32MemberCount; i++)
		{
			const uint32_t memberId = structure->psMembers[i].ui32VariableId;
			if (memberId == 0)
			{
				continue;
			}
			if (written)
			{
				// emplace leaves an existing item alone, so a member that already has a slot keeps
				// it. A new item holds null, which TransferEntry later treats as words to reserve.
				pixelLocalWrites.emplace(memberId, nullptr);
			}
			if (read)
			{
				pixelLocalReads.emplace(memberId, nullptr);
			}
		}
	}
	if (written)
	{
		// Assignment, unlike the emplace above, replaces a null placeholder left by an enclosing
		// block.
		pixelLocalWrites[symbolId] = slot;
	}
	if (read)
	{
		pixelLocalReads[symbolId] = slot;
	}
	nodeValues[symbolId] = slot;
	symbolValues[symbolId] = slot;
	return slot;
}

// Runs over the whole module each time. Functions that call cross are collected first and
// normalize calls changed afterwards, since the order of the declarations in the module must not
// decide which calls qualify.
void FragmentTranslator::FinishFunctionBody()
{
	std::set<llvm::Function *> crossUsers;
	std::vector<llvm::Function *> normalizes;
	for (llvm::Function &function : module)
	{
		const llvm::MDNode *node = function.getMetadata(kBuiltinIdMetadata);
		const auto *idValue = node != nullptr && node->getNumOperands() > 0
		                          ? llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(node->getOperand(0))
		                          : nullptr;
		// Functions without a built-in id are skipped, as are ids wider than 32 bits.
		if (idValue == nullptr || !idValue->getValue().isIntN(32))
		{
			continue;
		}
		const uint64_t id = idValue->getZExtValue();
		if (id == GLSL_BUILTIN_CROSS)
		{
			for (llvm::User *user : function.users())
			{
				if (auto *call = llvm::dyn_cast<llvm::CallInst>(user))
				{
					crossUsers.insert(call->getFunction());
				}
			}
		}
		else if (id == GLSL_BUILTIN_NORMALIZE)
		{
			auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(function.getReturnType());
			if (vector != nullptr && vector->getNumElements() == 3)
			{
				normalizes.push_back(&function);
			}
		}
	}
	for (llvm::Function *normalize : normalizes)
	{
		// Calls are gathered before any is changed, because redirecting a call removes it from the
		// user list being walked.
		std::vector<llvm::CallInst *> calls;
		for (llvm::User *user : normalize->users())
		{
			auto *call = llvm::dyn_cast<llvm::CallInst>(user);
			if (call != nullptr && call->getCalledOperand() == normalize && crossUsers.count(call->getFunction()) == 0)
			{
				calls.push_back(call);
			}
		}
		for (llvm::CallInst *call : calls)
		{
			// The same function type is requested, so the call keeps its arguments and result and
			// only its target changes. If no callee is returned, the call stays as it was.
			llvm::FunctionCallee lowP =
				GetOrInsertZULIntrinsic(module, ZUL_ID_Normalize, call->getFunctionType(), kLowPrecisionSuffix, false);
			if (lowP.getCallee() != nullptr)
			{
				call->setCalledFunction(lowP);
			}
		}
	}
	// Other functions finish through here as well, but only at the end of main do the slots hold
	// what has to go to the tile.
	if (translatingMain)
	{
		TransferPixelLocalStorage(*this, true);
	}
}
