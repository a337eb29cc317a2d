/*
 * Gives shader variables their slots and registers, and records in the program description which
 * slots, component ranges and buffer ranges they occupy. AssignFixedVaryingSlot runs first over a
 * tree of resource records and writes slot numbers into them from a running counter. PlaceVariable
 * then copies those numbers into a variable record, appends its ranges and, for a varying, has
 * AssignVaryingSlotsForValue fill the per-slot entries. CopyVaryingSlotMap finally exports the
 * entries as a plain array. Samplers take a separate path with their own slot lists. State is
 * shared through GLSLPlacementProgram and its description.
 */
#include "api/variable_placement.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/types.h"

namespace
{

/* Built-in variable ids with their own slots. */
const uint32_t kPosition = 1;
const uint32_t kPointSize = 2;
const uint32_t kPointCoord = 67;
const uint32_t kClipVertex = 86;
const uint32_t kPositionAlias = 108;
const uint32_t kClipDistance = 113;
const uint32_t kLayer = 124;
const uint32_t kTransformFeedbackPointSize = 168;
const uint32_t kViewportIndex = 179;
const uint32_t kLayerAlias = 186;
const uint32_t kPrimitiveIdOut = 203;
const uint32_t kShadingRate = 225;

// The first of a run of slots, one per clip distance. AssignFixedVaryingSlot marks at most four of
// them, 126 to 129, and PlaceVariable tests the same bits.
const uint32_t kFirstClipSlot = 126;
const uint32_t kPointSizeSlot = 123;

/* The slot of a built-in varying with a fixed one; 0 with false otherwise. */
bool FixedSlotOf(uint32_t ui32BuiltinId, bool bOutputMemory, uint32_t *pui32Slot)
{
	switch (ui32BuiltinId)
	{
	case kPosition:
	case kPositionAlias:
		*pui32Slot = 0;
		return true;
	case kPointSize:
		*pui32Slot = kPointSizeSlot;
		// With output memory the point size is reported as having no fixed slot, so
		// AssignFixedVaryingSlot leaves it pending like the other vertex outputs.
		return !bOutputMemory;
	case kPointCoord:
		*pui32Slot = 124;
		return true;
	case kClipVertex:
		*pui32Slot = kFirstClipSlot;
		return true;
	case kLayer:
	case kLayerAlias:
		*pui32Slot = 138;
		return true;
	case kViewportIndex:
		*pui32Slot = 139;
		return true;
	case kTransformFeedbackPointSize:
		*pui32Slot = 121;
		return true;
	case kPrimitiveIdOut:
		*pui32Slot = 122;
		return true;
	case kShadingRate:
		*pui32Slot = 141;
		return true;
	default:
		return false;
	}
}

void SetBit(uint32_t *pui32Words, uint32_t ui32Words, uint32_t ui32Bit)
{
	/* A slot beyond the set is not recorded rather than written past it. */
	if (ui32Bit / 32 < ui32Words)
	{
		pui32Words[ui32Bit / 32] |= 1u << (ui32Bit % 32);
	}
}

// A bit beyond the set reads as clear, which matches SetBit dropping it. The bound is tested first
// so that the word is not read out of range.
bool TestBit(const uint32_t *pui32Words, uint32_t ui32Words, uint32_t ui32Bit)
{
	return ui32Bit / 32 < ui32Words && ((pui32Words[ui32Bit / 32] >> (ui32Bit % 32)) & 1u) != 0;
}

// Takes the word count from the array's type, so a caller cannot pass a length that disagrees with
// the mask.
template <size_t N>
void SetMaskBit(uint32_t (&aui32Mask)[N], uint32_t ui32Bit)
{
	SetBit(aui32Mask, N, ui32Bit);
}

// With output memory, vertex outputs are not varyings: they get no slot from the counter here and
// PlaceVariable handles them on its register-range path.
bool IsVarying(const GLSLPlacementProgram &sProgram, uint32_t ui32Storage)
{
	return ui32Storage == GLSL_STORAGE_FRAGMENT_IN ||
	       (ui32Storage == GLSL_STORAGE_VERTEX_OUT && !sProgram.outputMemory);
}

// The range test relies on the double matrix types being contiguous in the enumeration, so a type
// inserted between the two ends would count as one. IsIntegerType depends on its range in the same
// way.
bool IsDoubleMatrix(uint32_t eType)
{
	return eType >= GLSL_TYPE_DMAT2X2 && eType <= GLSL_TYPE_DMAT4X4;
}

bool IsIntegerType(uint32_t eType)
{
	return eType >= GLSL_TYPE_INT && eType <= GLSL_TYPE_UVEC4;
}

/* The masks the type's flags and storage select, for one slot (counted
 * from slot 1). */
void MarkSlotMasks(GLSLPlacementProgram &sProgram, const GLSLFullySpecifiedType &sType, uint32_t ui32Storage,
                   uint32_t ui32Index)
{
	GLSLUniflexProgramDesc &sDesc = *sProgram.desc;
	const uint32_t ui32Flags = sType.ui32TypeFlags;
	if ((ui32Flags & 1u) != 0)
	{
		SetMaskBit(sDesc.bit0Slots, ui32Index);
	}
	if ((ui32Flags & 2u) != 0)
	{
		SetMaskBit(sDesc.bit1Slots, ui32Index);
	}
	// Per-sample mode marks the slot whatever the type's own flag says, but only the program-wide
	// mode sets perSampleInterpolation. A single flagged variable leaves that field alone.
	if ((ui32Flags & 0x10u) != 0 || sProgram.perSampleInputs)
	{
		SetMaskBit(sDesc.perSampleSlots, ui32Index);
		if (sProgram.perSampleInputs)
		{
			sDesc.perSampleInterpolation = 1;
		}
	}
	// Flag 4 wins over flag 8, so one call never puts a slot in both masks.
	if ((ui32Flags & 4u) != 0)
	{
		SetMaskBit(sDesc.bit2Slots, ui32Index);
	}
	else if ((ui32Flags & 8u) != 0)
	{
		SetMaskBit(sDesc.bit3Slots, ui32Index);
	}
	if (ui32Storage >= GLSL_STORAGE_VERTEX_OUT && ui32Storage <= GLSL_STORAGE_TESS_EVALUATION_IN)
	{
		SetMaskBit(sDesc.varyingStorageSlots, ui32Index);
	}
}

} // namespace

// Gives null both for a record without a symbol and for a symbol that is not a variable, so
// callers need only one test.
const GLSLVariableSymbol *ValueVariable(const GLSLResourceRecord &sValue)
{
	const auto *psSymbol = static_cast<const GLSLVariableSymbol *>(sValue.symbol);
	return psSymbol != nullptr && psSymbol->eKind == GLSL_SYMBOL_VARIABLE ? psSymbol : nullptr;
}

// Direct references are used when there are some. Otherwise members are found by name: the
// record's own key plus a dot is the prefix, and entries of both maps that start with it are
// collected. The result is ordered by member number, which makes slot assignment follow that order
// and not the names. It is empty when there is no registry or the record is not in it.
std::map<uint32_t, GLSLResourceRecord *> FindMemberValues(const GLSLResourceTable *psRegistry,
                                                          const GLSLResourceRecord &sValue)
{
	std::map<uint32_t, GLSLResourceRecord *> asMembers;
	if (!sValue.references.empty())
	{
		for (const auto &sMember : sValue.references)
		{
			asMembers[sMember.first] = sMember.second;
		}
		return asMembers;
	}
	if (psRegistry == nullptr)
	{
		return asMembers;
	}
	std::string sPrefix;
	for (const GLSLResourceTable::RecordMap *psMap : {&psRegistry->firstMap, &psRegistry->secondMap})
	{
		for (const auto &sEntry : *psMap)
		{
			if (sEntry.second.get() == &sValue)
			{
				sPrefix = sEntry.first + ".";
			}
		}
	}
	if (sPrefix.empty())
	{
		return asMembers;
	}
	for (const GLSLResourceTable::RecordMap *psMap : {&psRegistry->firstMap, &psRegistry->secondMap})
	{
		// Keys with the same prefix are adjacent in the ordered map, so the scan starts at the
		// first candidate and stops at the first mismatch.
		for (auto sEntry = psMap->lower_bound(sPrefix);
		     sEntry != psMap->end() && sEntry->first.compare(0, sPrefix.size(), sPrefix) == 0; ++sEntry)
		{
			// A second dot means a deeper level: for the prefix "a.", "a.b" is taken and "a.b.c"
			// is left for the recursion into "a.b". The number 0xFFFF excludes an entry. If both
			// maps hold the same member number, the one from secondMap replaces the other.
			if (sEntry->first.find('.', sPrefix.size()) == std::string::npos && sEntry->second->memberNumber != 0xFFFF)
			{
				asMembers[sEntry->second->memberNumber] = sEntry->second.get();
			}
		}
	}
	return asMembers;
}

// Returns the existing record for a symbol or appends a new one, so a symbol has one record
// however often it is asked for. An id that yields no variable symbol still gets a record, with
// only the id filled in. The records are held by pointer, so a returned address stays valid while
// the vector grows.
GLSLVariableRecord *GetVariableRecord(GLSLPlacementProgram &sProgram, uint32_t ui32SymbolId)
{
	if (GLSLVariableRecord *psFound = FindPlacedVariable(sProgram, ui32SymbolId))
	{
		return psFound;
	}
	auto psRecord = std::make_unique<GLSLVariableRecord>();
	psRecord->symbolId = ui32SymbolId;
	const auto *psSymbol =
		sProgram.symbols != nullptr
			? static_cast<const GLSLVariableSymbol *>(GetSymbolDataById(sProgram.symbols, ui32SymbolId))
			: nullptr;
	if (psSymbol != nullptr && psSymbol->eKind == GLSL_SYMBOL_VARIABLE)
	{
		psRecord->type = &psSymbol->sType;
		psRecord->storage = psSymbol->sType.eStorageQualifier;
		psRecord->basicType = psSymbol->sType.eTypeSpecifier;
		psRecord->builtinId = psSymbol->ui32BuiltInVariableId;
		// Array state 1 gives size 0, and a negative outer size is clamped to 0 too.
		psRecord->usedArraySize = psSymbol->eArrayState != 1 ? std::max(psSymbol->i32OuterArraySize, 0) : 0;
	}
	sProgram.variables.push_back(std::move(psRecord));
	return sProgram.variables.back().get();
}

GLSLVariableRecord *FindPlacedVariable(const GLSLPlacementProgram &sProgram, uint32_t ui32SymbolId)
{
	for (const std::unique_ptr<GLSLVariableRecord> &psRecord : sProgram.variables)
	{
		if (psRecord->symbolId == ui32SymbolId)
		{
			return psRecord.get();
		}
	}
	return nullptr;
}

// Packs the rows of a type, times its array sizes, into slots of four components. Row width 1 with
// five elements gives 5 components: 2 slots, 4 per slot, 1 in the last, split. Row width 3 with
// two elements gives 6 components: 2 slots with 2 in the last.
GLSLSlotLayout ComputeVec4Footprint(const GLSLFullySpecifiedType &sType)
{
	const GLSLTypeSpecifierInfo &sInfo = TypeInfo(sType.eTypeSpecifier);
	uint32_t n = sInfo.ui8RowCount;
	uint32_t c = sInfo.ui8RowWidth * (IsDoubleMatrix(sType.eTypeSpecifier) ? 2u : 1u);
	for (uint32_t i = 0; i < sType.ui32ArrayDimensionCount && sType.pi32ArraySizes != nullptr; i++)
	{
		// A dimension of zero or less is skipped, not multiplied in, so an unsized array counts as
		// one element in that dimension.
		if (sType.pi32ArraySizes[i] > 0)
		{
			n *= static_cast<uint32_t>(sType.pi32ArraySizes[i]);
		}
	}
	// Rows of exactly four components fill their slots, so the row count is the slot count. The
	// same return covers types with no rows or no width, which have nothing to pack.
	if (c == 4 || n == 0 || c == 0)
	{
		return GLSLSlotLayout{n, c, c, false};
	}
	const uint32_t ui32Components = c * n;
	const uint32_t ui32Slots = (ui32Components + 3) / 4;
	const uint32_t ui32Last = ui32Components > 4 ? ui32Components - 4 * (ui32Slots - 1) : ui32Components;
	return GLSLSlotLayout{ui32Slots, std::min(ui32Components, 4u), ui32Last, ui32Components > 4};
}

// Chooses the format class from language, precision and the type flag. A missing state or context
// counts as not ES, which gives 65 with the flag and 17 without, as does any precision other than
// low or medium. On ES, low and medium give 18 without the flag; with it, integers keep 65 and
// other types get 66.
uint16_t GetPrecisionFormatClass(const GLSLCompilerPrivateState *psState, uint32_t ePrecision, bool bTypeFlag,
                                 bool bInteger)
{
	const bool bDesktop = psState == nullptr || psState->psCompilerContext == nullptr ||
	                      psState->psCompilerContext->eLanguage != GLSL_LANGUAGE_ES;
	if (bDesktop || (ePrecision != GLSL_PRECISION_LOW && ePrecision != GLSL_PRECISION_MEDIUM))
	{
		return bTypeFlag ? 65 : 17;
	}
	if (!bTypeFlag)
	{
		return 18;
	}
	return bInteger ? 65 : 66;
}

// Gives a record and its members their slots and moves the counter past them. The counter starts
// at 1, not 0, because registerWord0 is derived from the slot less one. A storage of 0 means the
// symbol's own storage is used; for members the aggregate's storage is passed down. Records
// without a fixed slot are added to the pending list.
void AssignFixedVaryingSlot(GLSLPlacementProgram &sProgram, GLSLResourceRecord &sValue, uint32_t *pui32Counter,
                            std::vector<GLSLResourceRecord *> &apsPending, uint32_t ui32RegisterStep,
                            uint32_t ui32Storage)
{
	GLSLUniflexProgramDesc &sDesc = *sProgram.desc;
	const GLSLVariableSymbol *psSymbol = ValueVariable(sValue);
	if (ui32Storage == 0 && psSymbol != nullptr)
	{
		ui32Storage = psSymbol->sType.eStorageQualifier;
	}
	const std::map<uint32_t, GLSLResourceRecord *> asMembers = (sValue.flags & GLSL_VALUE_AGGREGATE) != 0
	                                                               ? FindMemberValues(sProgram.registry, sValue)
	                                                               : std::map<uint32_t, GLSLResourceRecord *>{};
	if (!asMembers.empty())
	{
		/* Members take slots relative to the aggregate; an array of
		 * aggregates repeats the slots of its element 0. */
		uint32_t ui32Inner = 1;
		bool bFirst = true;
		for (const auto &sMember : asMembers)
		{
			AssignFixedVaryingSlot(sProgram, *sMember.second, &ui32Inner, apsPending, ui32RegisterStep, ui32Storage);
			if (bFirst)
			{
				sValue.flags |= GLSL_VALUE_PLACED;
				// With the counter at 5, the aggregate gets slot 5 and component offset 16, while
				// its first member that takes a counted slot gets the relative slot 1.
				// PlaceVariable later turns offset 16 back into slot base 4, and 4 + 1 gives slot
				// 5 again.
				sValue.registerWord1 = static_cast<uint16_t>(*pui32Counter);
				sValue.registerWord0 = (*pui32Counter - 1) * 4;
				bFirst = false;
			}
		}
		// Members with fixed slots do not move the inner counter, so an aggregate made only of
		// those uses up no slots.
		const uint32_t ui32PerElement = ui32Inner - 1;
		*pui32Counter += ui32PerElement;
		if (sValue.arrayLength > 1)
		{
			*pui32Counter += (sValue.arrayLength - 1u) * ui32PerElement;
			// For an array this word changes meaning from first slot to slots per element, which
			// AssignVaryingSlotsForValue uses as its stride. Three elements of 3 slots starting at
			// 5 leave the counter at 14, and the start survives only in registerWord0.
			sValue.registerWord1 = static_cast<uint16_t>(ui32PerElement);
		}
		return;
	}
	if (psSymbol == nullptr)
	{
		return;
	}
	const uint32_t ui32Builtin = psSymbol->ui32BuiltInVariableId;
	uint32_t ui32Fixed = 0;
	// Both words receive the slot number itself here, not a component offset. The counter does not
	// move, and GLSL_VALUE_PLACED is not set by this branch.
	if (FixedSlotOf(ui32Builtin, sProgram.outputMemory, &ui32Fixed))
	{
		sValue.registerWord1 = static_cast<uint16_t>(ui32Fixed);
		sValue.registerWord0 = ui32Fixed;
		SetMaskBit(sDesc.usedSlots, ui32Fixed);
		return;
	}
	const GLSLSlotLayout sLayout = ComputeVec4Footprint(psSymbol->sType);
	// The space is still counted although no slot is written; the record is left to whoever
	// processes the pending list.
	if (!IsVarying(sProgram, ui32Storage))
	{
		apsPending.push_back(&sValue);
		*pui32Counter += sLayout.slots;
		return;
	}
	// Slot 123 belongs to the point size, so a counted vertex output that would start there starts
	// at 124.
	if (ui32Storage == GLSL_STORAGE_VERTEX_OUT && *pui32Counter == kPointSizeSlot)
	{
		*pui32Counter = kPointSizeSlot + 1;
	}
	const uint32_t ui32Slot = *pui32Counter;
	sValue.registerWord1 = static_cast<uint16_t>(ui32Slot);
	sValue.registerWord0 = (ui32Slot - 1) * 4;
	sValue.registerWord4 = static_cast<uint16_t>(sLayout.lastSlotComponents);
	sValue.flags |= GLSL_VALUE_PLACED;
	// An array length of 0 means not an array and is treated as one element. The masks count from
	// zero: at slot 5, two elements of 3 rows mark bits 4 to 9.
	const uint32_t ui32Elements = std::max<uint32_t>(sValue.arrayLength, 1);
	const uint32_t ui32TypeSlots = TypeInfo(psSymbol->sType.eTypeSpecifier).ui8RowCount;
	for (uint32_t e = 0; e < ui32Elements; e++)
	{
		for (uint32_t i = 0; i < ui32TypeSlots; i++)
		{
			MarkSlotMasks(sProgram, psSymbol->sType, ui32Storage, ui32Slot - 1 + e * ui32TypeSlots + i);
		}
	}
	// Clip distances take counted slots like user varyings and also mark bits from 126 on, one per
	// component up to four. PlaceVariable reads these bits when it places the clip vertex.
	if (ui32Builtin == kClipDistance)
	{
		for (uint32_t i = 0; i < std::min(sLayout.componentsPerSlot, 4u); i++)
		{
			SetMaskBit(sDesc.usedSlots, kFirstClipSlot + i);
		}
	}
	(void)ui32RegisterStep;
	apsPending.push_back(&sValue);
	*pui32Counter += sLayout.slots;
}

// Walks the same tree as AssignFixedVaryingSlot and needs the slot words that it wrote. A leaf's
// final slot is the slot base plus its registerWord1. The size is added to what the caller passes
// in, so it must start at 0.
bool AssignVaryingSlotsForValue(GLSLPlacementProgram &sProgram, const GLSLResourceRecord &sValue,
                                uint32_t ui32RegisterBase, uint32_t *pui32Size, uint32_t ui32SlotBase,
                                uint32_t ui32Storage)
{
	GLSLUniflexProgramDesc &sDesc = *sProgram.desc;
	const GLSLVariableSymbol *psSymbol = ValueVariable(sValue);
	if (ui32Storage == 0 && psSymbol != nullptr)
	{
		ui32Storage = psSymbol->sType.eStorageQualifier;
	}
	const std::map<uint32_t, GLSLResourceRecord *> asMembers = (sValue.flags & GLSL_VALUE_AGGREGATE) != 0
	                                                               ? FindMemberValues(sProgram.registry, sValue)
	                                                               : std::map<uint32_t, GLSLResourceRecord *>{};
	if (!asMembers.empty())
	{
		if (sValue.arrayLength > 1)
		{
			const GLSLResourceRecord *psElement = asMembers.begin()->second;
			// The first member entry stands for element 0 and is visited once per element, with
			// the slot base moved by the stride and the register base by the size of the elements
			// before it.
			for (uint32_t k = 0; k < sValue.arrayLength; k++)
			{
				uint32_t ui32Element = 0;
				if (!AssignVaryingSlotsForValue(sProgram, *psElement, ui32RegisterBase, &ui32Element,
				                                ui32SlotBase + k * sValue.registerWord1, ui32Storage))
				{
					return false;
				}
				ui32RegisterBase += ui32Element;
				*pui32Size += ui32Element;
			}
			return true;
		}
		for (const auto &sMember : asMembers)
		{
			// Relative slot 1 becomes component offset 0 and slot 3 becomes 8.
			sMember.second->offset = static_cast<uint16_t>((sMember.second->registerWord1 - 1u) * 4u);
			if (!AssignVaryingSlotsForValue(sProgram, *sMember.second, ui32RegisterBase, pui32Size, ui32SlotBase,
			                                ui32Storage))
			{
				return false;
			}
		}
		return true;
	}
	if (psSymbol == nullptr)
	{
		return true;
	}
	const GLSLFullySpecifiedType &sType = psSymbol->sType;
	const GLSLSlotLayout sLayout = ComputeVec4Footprint(sType);
	const bool bUsed = (sValue.flags & GLSL_VALUE_USED) != 0;
	for (uint32_t i = 0; i < sLayout.slots; i++)
	{
		const uint32_t ui32Slot = ui32SlotBase + sValue.registerWord1 + i;
		// This mask is indexed by the slot number itself, unlike the masks filled by
		// MarkSlotMasks, which are indexed by the slot less one.
		SetMaskBit(sDesc.usedSlots, ui32Slot);
		/* The per-slot tables start at slot 1, as the slot masks do. */
		if (!sProgram.outputMemory && ui32Slot >= 1 && ui32Slot <= GLSL_PER_SLOT_ENTRIES)
		{
			sDesc.slotLayoutWords[ui32Slot - 1] = sValue.registerWord4;
			sDesc.slotPrecisions[ui32Slot - 1] = sType.ePrecision;
		}
		*pui32Size += IsDoubleMatrix(sType.eTypeSpecifier) ? sLayout.componentsPerSlot : 4u;
		// Fragment inputs need only the masks and tables above; the slot map entries below
		// describe outputs.
		if (ui32Storage == GLSL_STORAGE_FRAGMENT_IN)
		{
			continue;
		}
		GLSLVaryingSlot &sSlot = sProgram.varyingSlots[ui32Slot];
		sSlot = GLSLVaryingSlot{};
		sSlot.ui32Slot = ui32Slot;
		// Only the last slot of a packed value can be partly filled: 5 components give one slot of
		// size 4 and one of size 1.
		sSlot.ui32Size =
			sLayout.split && i + 1 == sLayout.slots ? sLayout.lastSlotComponents : sLayout.componentsPerSlot;
		// A supplied location table overrides the computed register, and an unused value gets -1.
		// Slot 0 is outside the tested range, so it takes the computed register even when a table
		// is present.
		if (sProgram.varyingLocations != nullptr && ui32Slot >= 1 && ui32Slot < GLSL_PER_SLOT_ENTRIES)
		{
			sSlot.i32Register = bUsed ? sProgram.varyingLocations[ui32Slot] : -1;
		}
		else
		{
			sSlot.i32Register =
				static_cast<int32_t>(sValue.firstRegister + ui32RegisterBase + i * sLayout.componentsPerSlot);
		}
		// The flags of these built-ins are fixed by the id alone. Everything else gets its class
		// from precision and type.
		const uint32_t ui32Builtin = psSymbol->ui32BuiltInVariableId;
		if (ui32Builtin == kPosition || ui32Builtin == kPositionAlias)
		{
			sSlot.ui16Flags = 8;
		}
		else if (ui32Builtin == kPointSize)
		{
			sSlot.ui16Flags = 1024;
		}
		else if (ui32Builtin == kClipVertex || ui32Builtin == kClipDistance)
		{
			sSlot.ui16Flags = 4;
		}
		else if (ui32Builtin == kLayer || ui32Builtin == kLayerAlias)
		{
			sSlot.ui16Flags = 4096;
		}
		else if (ui32Builtin == kViewportIndex)
		{
			sSlot.ui16Flags = 2048;
		}
		else
		{
			sSlot.ui16Flags = GetPrecisionFormatClass(sProgram.state, sType.ePrecision, (sType.ui32TypeFlags & 4u) != 0,
			                                          IsIntegerType(sType.eTypeSpecifier));
		}
	}
	return true;
}

// Adds one range, with the end exclusive, and optionally one byte to a parallel array that must
// have as many entries as the list. An empty list may start with a null pointer, since realloc
// then allocates.
bool AppendRegisterRange(GLSLCompilerPrivateState *psState, GLSLRangeList &sList, uint8_t **ppui8Bytes, uint8_t ui8Byte,
                         uint32_t ui32First, uint32_t ui32End)
{
	auto *pPairs = static_cast<uint32_t(*)[2]>(realloc(sList.pairs, (sList.count + 1) * sizeof(*sList.pairs)));
	if (pPairs == nullptr)
	{
		return CountInternalError(psState);
	}
	// The new pointer is stored before the byte array is grown, because realloc may already have
	// released the old block. The count changes only at the end, so a failure in between leaves
	// the list with its previous contents.
	sList.pairs = pPairs;
	if (ppui8Bytes != nullptr)
	{
		auto *pui8Bytes = static_cast<uint8_t *>(realloc(*ppui8Bytes, sList.count + 1));
		if (pui8Bytes == nullptr)
		{
			return CountInternalError(psState);
		}
		*ppui8Bytes = pui8Bytes;
		pui8Bytes[sList.count] = ui8Byte;
	}
	sList.pairs[sList.count][0] = ui32First;
	sList.pairs[sList.count][1] = ui32End;
	sList.count++;
	return true;
}

namespace
{

/* A uniform block's buffer is described by range 0, the whole block, and
 * the parts its active members use; an instance array spans one buffer per
 * instance. */
bool AddBlockRanges(GLSLPlacementProgram &sProgram, const GLSLVariableRecord &sRecord, const GLSLResourceRecord &sValue,
                    uint32_t ui32Buffer)
{
	GLSLUniflexProgramDesc &sDesc = *sProgram.desc;
	const bool bInstance =
		sRecord.type != nullptr && (sRecord.type->ui32TypeFlags & GLSL_TYPE_FLAG_INTERFACE_BLOCK) != 0;
	const uint32_t ui32Instances = bInstance ? static_cast<uint32_t>(std::max(sRecord.usedArraySize, 1)) : 1;
	const uint32_t ui32End = bInstance ? (sValue.components != 0 ? sValue.components : sValue.totalComponents)
	                                   : sRecord.componentOffset + sRecord.size;
	// Buffers above 15 are dropped: three instances starting at buffer 14 describe only 14 and 15.
	for (uint32_t k = 0; k < ui32Instances && ui32Buffer + k <= 15; k++)
	{
		GLSLRangeList &sList = sDesc.bufferRanges[ui32Buffer + k];
		// Range 0 must be created first and only ever grows. Members at 0 to 4 and then 4 to 12
		// first make it 0 to 4, then widen it to 0 to 12, and their own ranges follow as entries 1
		// and 2.
		if (sList.count == 0)
		{
			if (!AppendRegisterRange(sProgram.state, sList, &sDesc.bufferRangeBytes[ui32Buffer + k], 1, 0, ui32End))
			{
				return false;
			}
		}
		else if (sList.pairs[0][1] < ui32End)
		{
			sList.pairs[0][1] = ui32End;
		}
	}
	// An instance has no member range of its own, and an unused member only widens the whole-block
	// range.
	if (bInstance || (sValue.flags & GLSL_VALUE_USED) == 0)
	{
		return true;
	}
	return AppendRegisterRange(sProgram.state, sDesc.bufferRanges[ui32Buffer], &sDesc.bufferRangeBytes[ui32Buffer], 1,
	                           sRecord.componentOffset, sRecord.componentOffset + sRecord.size);
}

} // namespace

// Copies the placement from the resource record into the variable record, then registers what it
// occupies according to storage and register type. The slot and register words of the resource
// record must be final by then. It also writes back to that record and its members, so it is not a
// pure copy. A false result means a range or slot step failed, with the record already marked as
// placed.
bool PlaceVariable(GLSLPlacementProgram &sProgram, GLSLVariableRecord &sRecord, GLSLResourceRecord &sValue)
{
	GLSLUniflexProgramDesc &sDesc = *sProgram.desc;
	const uint32_t ui32Storage = sRecord.storage;
	const bool bVarying = IsVarying(sProgram, ui32Storage);

	sRecord.placed = true;
	sRecord.writeMask = sValue.componentMask;
	sRecord.bufferIndex = sValue.registerWord5;
	sRecord.componentCount =
		sValue.components != 0 && sValue.arrayLength == 0 ? sValue.totalComponents : sValue.components;
	sRecord.stride = sValue.components;
	sRecord.columnSize = sValue.columnComponents;
	const uint32_t ui32Count = std::max<uint32_t>(sValue.arrayLength, 1);
	if (ui32Storage == GLSL_STORAGE_VERTEX_OUT || ui32Storage == GLSL_STORAGE_FRAGMENT_IN ||
	    sRecord.basicType == GLSL_TYPE_ATOMIC_UINT)
	{
		sRecord.size = sRecord.componentCount * ui32Count;
		// These ids are addressed by component offset, as user varyings are. Other built-in vertex
		// outputs use their slot number as the offset instead, unless output memory is in use.
		const bool bUserOrLegacy =
			sRecord.builtinId == 0 || sRecord.builtinId == 61 || sRecord.builtinId == 62 || sRecord.builtinId == 65;
		if (ui32Storage == GLSL_STORAGE_VERTEX_OUT && !sProgram.outputMemory && !bUserOrLegacy)
		{
			sRecord.componentOffset = sValue.registerWord1;
		}
		else
		{
			sRecord.componentOffset = sValue.registerWord0;
		}
		if (sRecord.builtinId == kClipVertex)
		{
			// Clearing the flag here makes the test at the end mark the clip vertex inactive, so
			// this has to come before it.
			sValue.flags &= ~GLSL_VALUE_USED;
		}
	}
	else
	{
		sRecord.size = sValue.arrayLength != 0 ? sValue.components * ui32Count : sValue.totalComponents;
		sRecord.componentOffset = sValue.registerWord0;
	}
	// No slot is stored as 0, which is also the slot of the position, so the two cannot be told
	// apart from this field.
	sRecord.slot = sValue.registerWord1 == GLSL_VALUE_NO_SLOT ? 0 : sValue.registerWord1;
	sRecord.totalSize = sRecord.size;

	// Inputs with a fixed built-in slot do not get the placed flag from AssignFixedVaryingSlot, so
	// it alone adds no range for them here.
	if (ui32Storage == GLSL_STORAGE_FRAGMENT_IN && (sValue.flags & GLSL_VALUE_PLACED) != 0)
	{
		if (!AppendRegisterRange(sProgram.state, sDesc.fragmentInputRanges, nullptr, 0, sRecord.componentOffset,
		                         sRecord.componentOffset + sRecord.size))
		{
			return false;
		}
	}
	if (!bVarying)
	{
		const uint32_t ui32Buffer = static_cast<uint32_t>(sRecord.bufferIndex);
		if (sRecord.registerType == GLSL_REGISTER_CONST && sProgram.constantBufferRanges && ui32Buffer >= 2 &&
		    ui32Buffer <= 15)
		{
			if (!AddBlockRanges(sProgram, sRecord, sValue, ui32Buffer))
			{
				return false;
			}
		}
		else if (sRecord.registerType == GLSL_REGISTER_INDEXED_6 && (sRecord.flags & GLSL_VARIABLE_INDEXED) != 0)
		{
			if (!AppendRegisterRange(sProgram.state, sDesc.register6Ranges, nullptr, 0, sRecord.componentOffset,
			                         sRecord.componentOffset + sRecord.size))
			{
				return false;
			}
		}
		else if (sRecord.registerType == GLSL_REGISTER_VERTEX_11 && (sRecord.flags & GLSL_VARIABLE_INDEXED) != 0 &&
		         sProgram.shaderKind == GLSL_SHADER_VERTEX)
		{
			if (!AppendRegisterRange(sProgram.state, sDesc.register11Ranges, nullptr, 0, sRecord.componentOffset,
			                         sRecord.componentOffset + sRecord.size))
			{
				return false;
			}
		}
	}
	else if (sRecord.builtinId == kClipVertex)
	{
		// The clip vertex is expanded into one entry per clip distance whose bit is set, with
		// consecutive registers from the value's first one.
		for (uint32_t i = 0; i < sProgram.maxClipDistances; i++)
		{
			GLSLVaryingSlot &sSlot = sProgram.varyingSlots[sValue.registerWord1 + i];
			if (TestBit(sDesc.usedSlots, 5, kFirstClipSlot + i))
			{
				sSlot = GLSLVaryingSlot{1, static_cast<int32_t>(sValue.firstRegister + i), 0, 4, kFirstClipSlot + i};
			}
		}
	}
	else
	{
		/* The members of a varying struct live at the struct's registers
		 * and slots. */
		const std::map<uint32_t, GLSLResourceRecord *> asMembers = (sValue.flags & GLSL_VALUE_AGGREGATE) != 0
		                                                               ? FindMemberValues(sProgram.registry, sValue)
		                                                               : std::map<uint32_t, GLSLResourceRecord *>{};
		// Vertex outputs count registers in components, fragment inputs in groups of four. With
		// first register 3 and member offset 8, an output member starts at 3 + 8 = 11 and an input
		// member at (12 + 8) / 4 = 5.
		const uint32_t ui32Step = ui32Storage == GLSL_STORAGE_VERTEX_OUT ? 1 : 4;
		for (const auto &sMember : asMembers)
		{
			GLSLResourceRecord &sPart = *sMember.second;
			sPart.registerWord5 = sValue.registerWord5;
			sPart.registerClass = sValue.registerClass;
			sPart.firstRegister = (sValue.firstRegister * ui32Step + sPart.offset) / ui32Step;
			if ((sValue.flags & GLSL_VALUE_USED) != 0)
			{
				sPart.flags |= GLSL_VALUE_USED;
			}
		}
		uint32_t ui32Size = 0;
		// Members hold slots relative to the struct, so they need its base. A plain variable
		// already holds its absolute slot, so its base is 0.
		if (!AssignVaryingSlotsForValue(sProgram, sValue, 0, &ui32Size,
		                                asMembers.empty() ? 0 : sValue.registerWord0 / 4, ui32Storage))
		{
			return false;
		}
	}
	if ((sValue.flags & GLSL_VALUE_USED) == 0)
	{
		sRecord.flags |= GLSL_VARIABLE_INACTIVE;
	}
	return true;
}

// Appends a run of consecutive slots for one variable and returns where it starts and how long it
// is. On an unsupported type it counts an internal error before writing either output or touching
// the lists.
bool AllocateSamplerSlots(GLSLPlacementProgram &sProgram, const GLSLVariableRecord &sRecord, uint32_t ui32Elements,
                          uint32_t eBasicType, uint32_t ui32Flags, uint32_t *pui32FirstSlot, uint32_t *pui32SlotCount)
{
	/* Dimension class by basic type - 40; 4: not a texture. */
	static const uint8_t kClass[79] = {0, 1, 2, 3, 0, 1, 3, 1, 0, 1, 3, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 0,
	                                   1, 2, 3, 0, 1, 2, 3, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 4, 1, 1, 1, 2, 2, 2, 0, 0,
	                                   0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
	// Each of the two flags adds one slot per element, so 4 elements with both flags take 12
	// slots.
	const uint32_t ui32PerElement = 1 + ((ui32Flags & 0x20u) != 0 ? 1 : 0) + ((ui32Flags & 0x40u) != 0 ? 1 : 0);
	const uint32_t ui32Count = ui32Elements * ui32PerElement;
	// The bounds are tested before the table is read; type 118 is its last entry, index 78.
	if (eBasicType < 40 || eBasicType > 118 || kClass[eBasicType - 40] == 4)
	{
		return CountInternalError(sProgram.state);
	}
	*pui32FirstSlot = static_cast<uint32_t>(sProgram.samplerSlots.size());
	const bool bImage2D = eBasicType >= 86 && eBasicType <= 88;
	const bool bSampler = eBasicType <= 84;
	GLSLSamplerSlot sSlot{kClass[eBasicType - 40], static_cast<uint8_t>((eBasicType >= 48 && eBasicType <= 65) ||
	                                                                    (eBasicType >= 101 && eBasicType <= 115))};
	// These image types move to class 2 except in a compute shader without promotion. The next
	// step promotes class 1 samplers only when promotion is on.
	if (bImage2D && (sProgram.shaderKind != GLSL_SHADER_COMPUTE || sProgram.samplerClassPromotion))
	{
		sSlot.dimensionClass = 2;
	}
	if (sProgram.samplerClassPromotion && bSampler && sSlot.dimensionClass == 1)
	{
		sSlot.dimensionClass = 2;
	}
	const uint8_t ui8Shadow = eBasicType >= 44 && eBasicType <= 50 ? 1 : 0;
	// The three lists are parallel: the same index gives a slot's class, shadow flag and owning
	// symbol, so they must grow together.
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		sProgram.samplerSlots.push_back(sSlot);
		sProgram.samplerShadow.push_back(ui8Shadow);
		sProgram.samplerOwners.push_back(sRecord.symbolId);
	}
	*pui32SlotCount = ui32Count;
	return true;
}

// Replaces the output array with a copy of the slot entries. The old pointer must be null or come
// from malloc, and the new array is the caller's to free.
bool CopyVaryingSlotMap(GLSLPlacementProgram &sProgram, GLSLVaryingSlotMap *psSlots)
{
	free(psSlots->psSlots);
	*psSlots = GLSLVaryingSlotMap{};
	// The output was reset beforehand, so an empty map or a failed allocation leaves a null
	// pointer and a count of 0, not the freed array.
	if (sProgram.varyingSlots.empty())
	{
		return true;
	}
	psSlots->psSlots = static_cast<GLSLVaryingSlot *>(malloc(sProgram.varyingSlots.size() * sizeof(GLSLVaryingSlot)));
	if (psSlots->psSlots == nullptr)
	{
		return CountInternalError(sProgram.state);
	}
	for (const auto &sEntry : sProgram.varyingSlots)
	{
		psSlots->psSlots[psSlots->ui32Count++] = sEntry.second;
	}
	return true;
}
