/*
 * The program's global values through finalisation: the writer's list of
 * the values it refers to and the rest of the translator's resource table
 * become one work list, every value on it is matched with a variable record
 * and placed, the operands that touch each varying are collected (and moved
 * to the caller's registers when it gives a varying-location table), and
 * the interface entries are built from the records.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "api/compiler_private_state.h"
#include "api/interface_entries.h"
#include "api/program_finalisation.h"
#include "api/program_interface.h"
#include "api/variable_placement.h"
#include "compute_kernel_record.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/types.h"
#include "glsl/sema/variable_symbols.h"

namespace
{

/* Built-in variable ids the work list treats on their own. */
const uint32_t kFragCoord = 4;
const uint32_t kFrontFacing = 5;
const uint32_t kPrimitiveIdIn = 107;
const uint32_t kTessLevelOuter = 129;
const uint32_t kTessLevelInner = 130;
const uint32_t kTessCoord = 132;
const uint32_t kInvocationId = 128;
const uint32_t kBuiltin154 = 154;
const uint32_t kBuiltin155 = 155;
const uint32_t kSampleId = 157;
const uint32_t kSampleMask = 160;
const uint32_t kBuiltin171 = 171;
const uint32_t kBuiltin183 = 183;
const uint32_t kBlendSampleMask = 188;
const uint32_t kBuiltin222 = 222;
const char *const kWorkGroupIdName = "gl_WorkGroupID";
const char *const kLocalInvocationIdName = "gl_LocalInvocationID";

// Both ranges are inclusive. ProcessValue asks this to decide whether value flag bits 0x280 may be
// carried onto the variable record; types 77 to 79 and 98 to 100 do not receive them.
bool IsBufferOpaque(uint32_t eType)
{
	return (eType >= 77 && eType <= 79) || (eType >= 98 && eType <= 100);
}

// Reads the first layout entry and ignores later ones. Without entries it returns 0 and reports
// not set. The id is returned even when the entry is not marked set, so a caller that cares must
// test *pbSet as well.
uint32_t FirstLayoutId(const GLSLFullySpecifiedType &sType, bool *pbSet)
{
	*pbSet = false;
	if (sType.ui32LayoutEntryCount == 0 || sType.psLayoutEntries == nullptr)
	{
		return 0;
	}
	*pbSet = sType.psLayoutEntries[0].ui8Set != 0;
	return sType.psLayoutEntries[0].eLayoutId;
}

/* An unused uniform or buffer block (or member) whose layout keeps it
 * listed. */
bool KeptByBlockLayout(const GLSLFullySpecifiedType &sType)
{
	bool bSet = false;
	const uint32_t ui32Id = FirstLayoutId(sType, &bSet);
	// The choice rests on the id alone, and bSet is not consulted. Ids 1 and 3 keep either kind of
	// block, while id 4 keeps a block of any storage other than uniform.
	if (sType.eStorageQualifier == GLSL_STORAGE_UNIFORM)
	{
		return ui32Id == 1 || ui32Id == 3;
	}
	return ui32Id == 1 || ui32Id == 3 || ui32Id == 4;
}

// One placement pass over one program. Run is its single entry point and calls the steps in a
// fixed order, because they communicate through the work list, the value records and sProgram. The
// source is held by reference, so it has to outlive the object.
class ValuePlacement
{
  public:
	ValuePlacement(GLSLCompilerPrivateState *psState, const GLSLFinalisationSource &sSource,
	               GLSLUniflexProgramDesc *psDesc)
		: sSource(sSource)
	{
		sProgram.state = psState;
		sProgram.shaderKind = sSource.shaderKind;
		sProgram.symbols = sSource.symbols;
		sProgram.registry = sSource.registry;
		sProgram.desc = psDesc;
		// Without compile info the program keeps its default settings, and psAppended stays null,
		// which turns DeclareSampleMask into a no-op.
		const GLSLShaderCompileInfo *psShader = psState->sDriver.psShader;
		if (psShader != nullptr)
		{
			sProgram.outputMemory = psShader->bOutputMemoryMode != 0;
			sProgram.perSampleInputs = psShader->bPerSample != 0;
			sProgram.samplerClassPromotion = psShader->bSamplerClassPromotion != 0;
			sProgram.exactExtent = (psShader->ui32FlagWord & 8u) != 0;
			sProgram.varyingLocations = psShader->pi32VaryingLocations;
			// The appended program is taken for fragment shaders alone, so the other stages never
			// declare the blend sample mask.
			psAppended = sSource.shaderKind == GLSL_SHADER_FRAGMENT ? psShader->psAppendedFragmentProgram : nullptr;
		}
		const GLSLCompilerContext *psContext = psState->psCompilerContext;
		sProgram.constantBufferRanges =
			psContext != nullptr && (psContext->ui32Flags & GLSL_CONTEXT_FLAG_UNIFORM_BLOCK_RANGES) != 0;
		// Tested as a signed number first: a zero or negative limit leaves the default in place
		// instead of becoming a huge unsigned count.
		if (psContext != nullptr && psContext->aiBuiltInLimits[GLSL_LIMIT_MAX_CLIP_DISTANCES] > 0)
		{
			sProgram.maxClipDistances =
				static_cast<uint32_t>(psContext->aiBuiltInLimits[GLSL_LIMIT_MAX_CLIP_DISTANCES]);
		}
	}

	bool Run(GLSLProgramInterfaceInfo *psInfo, GLSLVaryingSlotMap *psSlots);

  private:
	// Counts an internal error and hands its result back, so a failing step can report and return
	// in one statement.
	bool Fail() { return CountInternalError(sProgram.state); }
	bool DeclareSampleMask();
	bool PlaceWorkGroupId();
	bool TakeReferencedValues();
	void TakeUnreferencedValues();
	bool CopyPlacementTables();
	void RecordSubroutineFunctions();
	bool ProcessValue(GLSLResourceRecord &sValue);
	bool PlaceOpaque(GLSLVariableRecord &sRecord, GLSLResourceRecord &sValue);
	bool PlaceSamplerStruct(GLSLVariableRecord &sRecord, const GLSLFullySpecifiedType &sType);
	bool AllocateStructSamplers(const GLSLVariableRecord &sRecord, const GLSLFullySpecifiedType &sType);
	void CollectOperands();
	void Relocate();
	// Adds a value to the end of the work list unless it was queued before. Entries stay in
	// asQueued after the value is taken off the list, so a value that ProcessValue has already
	// handled is not queued again when another aggregate refers to it.
	void Queue(GLSLResourceRecord *psValue)
	{
		if (asQueued.insert(psValue).second)
		{
			apsWork.push_back(psValue);
		}
	}

	const GLSLFinalisationSource &sSource;
	const GLSLAppendedFragmentProgram *psAppended = nullptr;
	GLSLPlacementProgram sProgram;
	std::deque<GLSLResourceRecord *> apsWork;
	std::set<GLSLResourceRecord *> asQueued;
	// Passed to AssignFixedVaryingSlot for each vertex output or fragment input the writer lists,
	// and walked by Relocate when operands move to the caller's registers.
	std::vector<GLSLResourceRecord *> apsFirstPass;
	// Values in the order they left the work list. CollectOperands starts from this list, since
	// apsWork is empty by then.
	std::vector<GLSLResourceRecord *> apsProcessed;
	std::map<const GLSLResourceRecord *, const GLSLResourceRecord *> asParents; /* struct of each member */
	// Component sums, each value rounded up to whole vectors before it is added. Run turns them
	// into the descriptor's vector counts for the two tessellation stages.
	uint32_t aui32TessSums[3] = {0, 0, 0};                                      /* inputs, outputs, patch */
};

bool ValuePlacement::DeclareSampleMask()
{
	if (psAppended == nullptr || !psAppended->bUsesSampleMask)
	{
		return true;
	}
	uint32_t ui32Id = 0;
	if (sProgram.symbols == nullptr ||
	    !DeclareSimpleVariable(sProgram.state, sProgram.symbols, "gl_KVTBlendSampleMask", 0, kBlendSampleMask,
	                           GLSL_TYPE_INT, GLSL_STORAGE_UNIFORM, GLSL_PRECISION_HIGH, &ui32Id))
	{
		return Fail();
	}
	// The record is filled in by hand and marked placed, because this variable has no entry in the
	// resource table for ProcessValue to work from.
	GLSLVariableRecord *psRecord = GetVariableRecord(sProgram, ui32Id);
	psRecord->placed = true;
	psRecord->registerType = GLSL_REGISTER_CONST;
	psRecord->componentCount = 1;
	psRecord->size = 1;
	psRecord->totalSize = 1;
	psRecord->writeMask = 1;
	// Offsets count components, four to a register: mask register 5 gives offset 20.
	psRecord->componentOffset = 4 * psAppended->ui32SampleMaskRegister;
	return true;
}

// Gives gl_WorkGroupID its register from the source's three per-component entries, where 0xFFFF
// stands for a component without one. Entries {4, 0xFFFF, 6} give write mask 5 (bits 0 and 2) and
// component offset 6, the entry of the last component present. Stages other than compute, and
// kernels with no entry present, succeed without a record.
bool ValuePlacement::PlaceWorkGroupId()
{
	if (sSource.shaderKind != GLSL_SHADER_COMPUTE)
	{
		return true;
	}
	uint32_t ui32Mask = 0;
	uint32_t ui32Highest = 0;
	for (uint32_t i = 0; i < 3; i++)
	{
		if (sSource.workGroupRegisters[i] != 0xFFFF)
		{
			ui32Mask |= 1u << i;
			ui32Highest = sSource.workGroupRegisters[i];
		}
	}
	if (ui32Mask == 0)
	{
		return true;
	}
	uint32_t ui32Id = 0;
	// A register was assigned, so the symbol has to exist; its absence is an internal error and
	// not an unused variable.
	if (sProgram.symbols == nullptr || FindSymbolByName(sProgram.symbols, kWorkGroupIdName, &ui32Id, false) == nullptr)
	{
		return Fail();
	}
	GLSLVariableRecord *psRecord = GetVariableRecord(sProgram, ui32Id);
	psRecord->placed = true;
	psRecord->bufferIndex = 0;
	psRecord->registerType = GLSL_REGISTER_WORK_GROUP;
	psRecord->componentCount = 3;
	psRecord->size = 3;
	psRecord->totalSize = 3;
	psRecord->writeMask = ui32Mask;
	psRecord->componentOffset = ui32Highest;
	return true;
}

// Walks the writer's list in order, matches each entry by name with a resource record, queues the
// record and copies the writer's register data into it. This runs before TakeUnreferencedValues,
// which uses asQueued to skip what was taken here.
bool ValuePlacement::TakeReferencedValues()
{
	const bool bPackedOutput = sProgram.state->sDriver.ui8PackedOutput != 0;
	uint32_t ui32Counter = 1;
	// An empty list may come with a null pointer, but a nonzero count without a list is an error.
	if (sSource.referencedValueCount != 0 && sSource.referencedValues == nullptr)
	{
		return Fail();
	}
	for (uint32_t i = 0; i < sSource.referencedValueCount; i++)
	{
		const ShaderResourceRecord &sWriter = sSource.referencedValues[i];
		GLSLResourceRecord *psValue =
			sSource.registry != nullptr && sWriter.pszName != nullptr
				? FindResourceRecord(*sSource.registry, sWriter.pszName, strlen(sWriter.pszName))
				: nullptr;
		if (psValue == nullptr)
		{
			/* The writer also lists globals of its own (driver inputs,
			 * internal copies) that are no interface values. */
			continue;
		}
		/* A value the writer lists twice takes its slots once. */
		if ((psValue->flags & GLSL_VALUE_NOT_INTERFACE) != 0 || asQueued.count(psValue) != 0)
		{
			continue;
		}
		const GLSLVariableSymbol *psSymbol = ValueVariable(*psValue);
		const uint32_t ui32Storage = psSymbol != nullptr ? psSymbol->sType.eStorageQualifier : 0;
		if (ui32Storage == GLSL_STORAGE_VERTEX_OUT || ui32Storage == GLSL_STORAGE_FRAGMENT_IN)
		{
			AssignFixedVaryingSlot(sProgram, *psValue, &ui32Counter, apsFirstPass,
			                       ui32Storage == GLSL_STORAGE_VERTEX_OUT ? 1 : 4);
			if ((psValue->flags & GLSL_VALUE_AGGREGATE) != 0)
			{
				// Remembers the struct of each member, because Relocate has to add the struct's
				// own position to the member's slot.
				for (const auto &sMember : FindMemberValues(sProgram.registry, *psValue))
				{
					asParents[sMember.second] = psValue;
				}
			}
		}
		Queue(psValue);
		const uint32_t ui32Slot = psValue->registerWord1;
		// Subroutine uniforms start as unused and other values as used. For slots 1 to 119 the
		// caller's table then overrides that: with slot 3, an entry of -1 clears the used flag and
		// an entry of 20 sets it. Slot 0 is not looked up.
		bool bUsed = ui32Storage != GLSL_STORAGE_SUBROUTINE_UNIFORM;
		/* The caller's table has one register per slot below 120. */
		if (sProgram.varyingLocations != nullptr && ui32Slot >= 1 && ui32Slot < GLSL_PER_SLOT_ENTRIES)
		{
			bUsed = sProgram.varyingLocations[ui32Slot] != -1;
		}
		if (bUsed)
		{
			psValue->flags |= GLSL_VALUE_USED;
		}
		else
		{
			psValue->flags &= ~GLSL_VALUE_USED;
		}
		// The writer's first component is taken in output-memory mode, or when the value has
		// neither been placed nor given a slot. Otherwise registerWord0 keeps what placement
		// stored there, which Relocate reads for struct parents.
		if (sProgram.outputMemory ||
		    ((psValue->flags & GLSL_VALUE_PLACED) == 0 && psValue->registerWord1 == GLSL_VALUE_NO_SLOT))
		{
			psValue->registerWord0 = sWriter.ui32FirstComponent;
			// With packed output the offset of this register type is doubled, so a first component
			// of 6 is stored as 12.
			if (sWriter.ui32RegisterType == GLSL_REGISTER_INDEXED_6 && bPackedOutput)
			{
				psValue->registerWord0 *= 2;
			}
		}
		// Register number, array tag and register type together identify the value's operands;
		// CollectOperands compares all three with each instruction operand.
		psValue->firstRegister = sWriter.ui32RegisterNumber;
		psValue->registerWord5 = static_cast<uint16_t>(sWriter.ui32ArrayTag);
		psValue->registerClass = sWriter.ui32RegisterType;
	}
	return true;
}

// Goes through the resource table for values the writer did not list and decides which still
// belong on the work list. The tests run from the most specific to the most general, and each
// branch that settles a value ends its turn, so moving a test changes the outcome for values that
// match several.
void ValuePlacement::TakeUnreferencedValues()
{
	if (sSource.registry == nullptr)
	{
		return;
	}
	std::vector<std::pair<const std::string *, GLSLResourceRecord *>> asValues;
	for (const GLSLResourceTable::RecordMap *psMap : {&sSource.registry->firstMap, &sSource.registry->secondMap})
	{
		for (const auto &sEntry : *psMap)
		{
			asValues.emplace_back(&sEntry.first, sEntry.second.get());
		}
	}
	// Both maps are merged and sorted by name, so the order of the work list, and with it the
	// order in which sampler slots are handed out, follows the names and not the layout of the two
	// maps.
	std::sort(asValues.begin(), asValues.end(), [](const auto &a, const auto &b) { return *a.first < *b.first; });
	for (const auto &sEntry : asValues)
	{
		GLSLResourceRecord &sValue = *sEntry.second;
		const std::string &sName = *sEntry.first;
		// Tested first, so the name mark, a missing symbol or lack of use cannot keep such a value
		// off the list.
		if ((sValue.flags & GLSL_VALUE_ALWAYS_LISTED) != 0)
		{
			apsWork.push_back(&sValue);
			continue;
		}
		// The length test protects the subtraction: a name shorter than three characters would
		// wrap the unsigned position.
		const bool bArrayMark = sName.size() >= 3 && sName.compare(sName.size() - 3, 3, "X.0") == 0;
		if (bArrayMark || asQueued.count(&sValue) != 0)
		{
			continue;
		}
		const GLSLVariableSymbol *psSymbol = ValueVariable(sValue);
		// Comes before the null-symbol test so that a listed aggregate without a variable symbol
		// is queued too; ProcessValue then queues the values it refers to.
		if ((sValue.flags & GLSL_VALUE_LISTED) != 0)
		{
			Queue(&sValue);
			continue;
		}
		if (psSymbol == nullptr)
		{
			continue;
		}
		const GLSLFullySpecifiedType &sType = psSymbol->sType;
		if (sType.eStorageQualifier == GLSL_STORAGE_SUBROUTINE_UNIFORM)
		{
			// A subroutine uniform is listed only if a call went through it, whatever its used
			// flag says.
			if ((sValue.flags & GLSL_RESOURCE_FLAG_SUBROUTINE_CALLED) != 0)
			{
				Queue(&sValue);
			}
			continue;
		}
		uint32_t ui32Builtin = psSymbol->ui32BuiltInVariableId;
		if (ui32Builtin != 0)
		{
			// The first group of ids is listed even though the writer does not mention them, and
			// is marked used so that ProcessValue does not treat them as inactive. The second
			// group is left out. Other ids go on to the intrinsic lookup.
			switch (ui32Builtin)
			{
			case 106:
			case kPrimitiveIdIn:
			case 118:
			case 119:
			case kInvocationId:
				sValue.flags |= GLSL_VALUE_USED;
				Queue(&sValue);
				continue;
			case 112:
			case 120:
			case 121:
			case 124:
			case 131:
			case kTessCoord:
			case 168:
				continue;
			default:
				break;
			}
			const GLSLBuiltinIntrinsicLookup sKind =
				GetBuiltinIntrinsicKind(*sSource.registry, ui32Builtin, sValue.symbolId);
			// A built-in with an entry but no intrinsic has to be supplied as a variable, so it is
			// marked used and listed. One with an intrinsic is listed only if it is already used.
			// A built-in the lookup does not find falls through to the rules for ordinary
			// variables.
			if (sKind.found)
			{
				if (sKind.kind == GLSL_BUILTIN_INTRINSIC_NONE)
				{
					sValue.flags |= GLSL_VALUE_USED;
					Queue(&sValue);
				}
				else if ((sValue.flags & GLSL_VALUE_USED) != 0)
				{
					Queue(&sValue);
				}
				continue;
			}
		}
		// Used values the writer did not list are left out, with one exception: an atomic counter
		// whose register class is still unresolved gets constant register 0 and is queued.
		if ((sValue.flags & GLSL_VALUE_USED) != 0)
		{
			if (sType.eTypeSpecifier == GLSL_TYPE_ATOMIC_UINT && sValue.registerClass == GLSL_REGISTER_UNRESOLVED)
			{
				sValue.firstRegister = 0;
				sValue.registerWord5 = 0;
				sValue.registerClass = GLSL_REGISTER_CONST;
				Queue(&sValue);
			}
			continue;
		}
		const uint32_t ui32Storage = sType.eStorageQualifier;
		// Unused struct or block members, opaque variables and pixel-local variables are not
		// listed on their own.
		if (sValue.depth != 0 || IsOpaqueSpecifier(sType.eTypeSpecifier) ||
		    (ui32Storage >= GLSL_STORAGE_PIXEL_LOCAL && ui32Storage <= GLSL_STORAGE_PIXEL_LOCAL_OUT))
		{
			continue;
		}
		// An unused uniform or buffer variable needs a reason to stay listed, and the first
		// matching branch below decides. A value that matches none is dropped.
		if (ui32Storage == GLSL_STORAGE_UNIFORM || ui32Storage == GLSL_STORAGE_BUFFER)
		{
			bool bSet = false;
			FirstLayoutId(sType, &bSet);
			bool bAdd = false;
			if ((sValue.flags & GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER) != 0)
			{
				// A struct with samplers has a second value for its plain data under the same
				// symbol id. The sampler part is listed when that plain value is used.
				const GLSLResourceRecord *psPlain =
					FindResourceRecord(*sSource.registry, MakeResourceName(sValue.symbolId, false, false));
				bAdd = psPlain != nullptr && (psPlain->flags & GLSL_VALUE_USED) != 0;
			}
			else if ((sType.eTypeSpecifier == GLSL_TYPE_STRUCT || sType.ui32EnclosingBlockId != 0) &&
			         KeptByBlockLayout(sType))
			{
				bAdd = true;
			}
			else if (ui32Storage == GLSL_STORAGE_UNIFORM &&
			         (bSet || (sType.eTypeSpecifier == GLSL_TYPE_ATOMIC_UINT && sType.ui32LayoutEntryCount != 0)))
			{
				bAdd = true;
			}
			else if (sType.ui32LayoutEntryCount != 0 && !bSet && (sValue.flags & 4u) != 0)
			{
				sValue.flags |= GLSL_VALUE_USED;
				bAdd = true;
			}
			if (bAdd)
			{
				Queue(&sValue);
			}
			continue;
		}
		// Unused variables of the remaining storages are queued for their record: ProcessValue
		// marks it inactive and, except for a few built-ins it treats as used, stops before
		// assigning registers.
		Queue(&sValue);
	}
}

// Gives a sampler-like variable its slots and describes them as constants in buffer 1, two
// components per slot. With a used size of 3 and a second dimension of 2 there are 6 elements; if
// they receive 6 slots from slot 4 on, the offset is 8, the size 12 and the stride 1.
bool ValuePlacement::PlaceOpaque(GLSLVariableRecord &sRecord, GLSLResourceRecord &sValue)
{
	const GLSLFullySpecifiedType &sType = *sRecord.type;
	uint32_t ui32Elements = std::max(sRecord.usedArraySize, 1);
	// Starts at dimension 1 because the outermost dimension is already counted through
	// usedArraySize. Unsized inner dimensions count as 1.
	for (uint32_t i = 1; i < sType.ui32ArrayDimensionCount && sType.pi32ArraySizes != nullptr; i++)
	{
		ui32Elements *= static_cast<uint32_t>(std::max(sType.pi32ArraySizes[i], 1));
	}
	uint32_t ui32First = 0;
	uint32_t ui32Count = 0;
	if (!AllocateSamplerSlots(sProgram, sRecord, ui32Elements, sRecord.basicType, sRecord.flags, &ui32First,
	                          &ui32Count))
	{
		return false;
	}
	sRecord.registerType = GLSL_REGISTER_CONST;
	sRecord.componentCount = 2;
	sRecord.slot = ui32First;
	sRecord.componentOffset = 2 * ui32First;
	sRecord.bufferIndex = 1;
	sRecord.size = 2 * ui32Count;
	sRecord.totalSize = sRecord.size;
	// Slots per element, which exceeds 1 when the allocation returns more slots than elements.
	sRecord.stride = ui32Count / std::max(ui32Elements, 1u);
	sRecord.writeMask = sValue.componentMask;
	sRecord.flags |= GLSL_VARIABLE_SAMPLER;
	sRecord.placed = (sValue.flags & GLSL_VALUE_USED) != 0;
	// ProcessValue leaves a used size of 0 on an unused non-array variable. It still receives
	// slots for one element above, but adds no constant range.
	if (sRecord.usedArraySize > 0)
	{
		GLSLUniflexProgramDesc &sDesc = *sProgram.desc;
		return AppendRegisterRange(sProgram.state, sDesc.bufferRanges[1], &sDesc.bufferRangeBytes[1], 0,
		                           sRecord.componentOffset, sRecord.componentOffset + sRecord.size);
	}
	return true;
}

/* The samplers of one instance of a struct, member by member. */
bool ValuePlacement::AllocateStructSamplers(const GLSLVariableRecord &sRecord, const GLSLFullySpecifiedType &sType)
{
	const auto *psStruct = static_cast<const GLSLStructSymbol *>(
		sProgram.symbols != nullptr ? GetSymbolDataById(sProgram.symbols, sType.ui32NamedTypeId) : nullptr);
	// The type's id must lead to a struct symbol. The kind is checked because the symbol data
	// arrives untyped and the cast alone proves nothing.
	if (psStruct == nullptr || psStruct->eKind != GLSL_SYMBOL_STRUCT)
	{
		return Fail();
	}
	for (uint32_t j = 0; j < psStruct->ui32MemberCount; j++)
	{
		const GLSLFullySpecifiedType &sMember = psStruct->psMembers[j].sVariable.sType;
		uint32_t ui32Elements = 1;
		// All dimensions count here, from 0 on, since a member has no used size of its own and
		// takes its declared size.
		for (uint32_t d = 0; d < sMember.ui32ArrayDimensionCount && sMember.pi32ArraySizes != nullptr; d++)
		{
			ui32Elements *= static_cast<uint32_t>(std::max(sMember.pi32ArraySizes[d], 1));
		}
		if (IsOpaqueSpecifier(sMember.eTypeSpecifier))
		{
			uint32_t ui32First = 0;
			uint32_t ui32Count = 0;
			// An opaque array member takes its slots in one block, while a nested struct array is
			// expanded element by element below. For a member sampler[2] followed by a struct[3]
			// holding one sampler, this makes one request for 2 elements and then three for 1. The
			// slots follow member order from the record's samplerBase.
			if (!AllocateSamplerSlots(sProgram, sRecord, ui32Elements, sMember.eTypeSpecifier, 0, &ui32First,
			                          &ui32Count))
			{
				return false;
			}
		}
		else if (sMember.eTypeSpecifier == GLSL_TYPE_STRUCT)
		{
			for (uint32_t e = 0; e < ui32Elements; e++)
			{
				if (!AllocateStructSamplers(sRecord, sMember))
				{
					return false;
				}
			}
		}
	}
	return true;
}

/* A struct holding samplers takes its slots once per element; its data
 * members keep the placement of its other value. */
bool ValuePlacement::PlaceSamplerStruct(GLSLVariableRecord &sRecord, const GLSLFullySpecifiedType &sType)
{
	// Must be read before any allocation: the current length of the slot list is the index the
	// struct's first sampler will get.
	sRecord.samplerBase = static_cast<uint32_t>(sProgram.samplerSlots.size());
	sRecord.hasSamplers = true;
	const uint32_t ui32Elements = static_cast<uint32_t>(std::max(sRecord.usedArraySize, 1));
	for (uint32_t e = 0; e < ui32Elements; e++)
	{
		if (!AllocateStructSamplers(sRecord, sType))
		{
			return false;
		}
	}
	// The record is shared with the struct's plain data value through the symbol id, so a
	// placement made for that value is left as it is.
	if (!sRecord.placed)
	{
		sRecord.placed = true;
		sRecord.registerType = GLSL_REGISTER_CONST;
	}
	return true;
}

// Handles one value from the work list: built-ins that only set a descriptor field, tessellation
// totals, the variable record's flags, and then placement by kind and storage. Samplers and
// structs holding samplers leave early for their own functions; what reaches the end goes through
// PlaceVariable and has its register range recorded. A false result stops Run.
bool ValuePlacement::ProcessValue(GLSLResourceRecord &sValue)
{
	GLSLUniflexProgramDesc &sDesc = *sProgram.desc;
	const GLSLVariableSymbol *psSymbol = ValueVariable(sValue);
	if (psSymbol == nullptr)
	{
		/* Aggregates are placed through their members (kept on the list). */
		for (auto &sMember : sValue.references)
		{
			Queue(sMember.second);
		}
		return true;
	}
	const GLSLFullySpecifiedType &sType = psSymbol->sType;
	const uint32_t ui32Builtin = psSymbol->ui32BuiltInVariableId;
	const uint32_t ui32Storage = sType.eStorageQualifier;
	switch (ui32Builtin)
	{
	case kPrimitiveIdIn:
	case kBuiltin154:
	case kSampleMask:
		sValue.flags |= GLSL_VALUE_USED;
		break;
	// This built-in and the next one are reported through the descriptor alone and get no variable
	// record here.
	case kSampleId:
		sDesc.perSample = 1;
		return true;
	case kBuiltin183:
		sDesc.builtin183Word = sSource.builtin183Word;
		return true;
	default:
		break;
	}
	// Components times array length, rounded up to whole vectors of four: 3 components in an array
	// of 2 make 6, counted as 8. A value without a component count uses its total, and a non-array
	// counts as length 1.
	const uint32_t ui32Quad = ((sValue.components != 0 ? sValue.components : sValue.totalComponents) *
	                               std::max<uint32_t>(sValue.arrayLength, 1) +
	                           3) &
	                          ~3u;
	if (ui32Storage == GLSL_STORAGE_TESS_CONTROL_IN || ui32Storage == GLSL_STORAGE_TESS_EVALUATION_IN)
	{
		aui32TessSums[0] += ui32Quad;
	}
	else if (ui32Storage == GLSL_STORAGE_TESS_CONTROL_OUT && (sValue.flags & GLSL_VALUE_USED) != 0)
	{
		aui32TessSums[1] += ui32Quad;
	}
	else if (ui32Storage == GLSL_STORAGE_TESS_CONST_DATA || ui32Storage == GLSL_STORAGE_TESS_EVALUATION_CONST)
	{
		aui32TessSums[2] += ui32Quad;
	}
	if (sValue.symbolId == 0)
	{
		/* A struct or block member is placed with its variable. */
		return sValue.depth != 0 ? true : Fail();
	}
	GLSLVariableRecord &sRecord = *GetVariableRecord(sProgram, sValue.symbolId);
	if (sRecord.type == nullptr)
	{
		/* The value's own symbol, when the table does not know the id. */
		sRecord.type = &sType;
		sRecord.storage = ui32Storage;
		sRecord.basicType = sType.eTypeSpecifier;
		sRecord.builtinId = ui32Builtin;
	}
	const uint32_t eBasic = sType.eTypeSpecifier;
	// Relies on the integer scalar and vector types being contiguous in the enumeration.
	if (eBasic >= GLSL_TYPE_INT && eBasic <= GLSL_TYPE_UVEC4)
	{
		sRecord.flags |= GLSL_VARIABLE_INTEGER;
	}
	// These bits have the same position in the value flags and the record flags, so they are
	// copied without translation. They are merged and not assigned, because several values can
	// share one record.
	sRecord.flags |= sValue.flags & 0x60u;
	if (!IsBufferOpaque(eBasic))
	{
		sRecord.flags |= sValue.flags & 0x280u;
	}
	sRecord.flags |= sValue.flags & 0x400u;
	const bool bUsed = (sValue.flags & GLSL_VALUE_USED) != 0;
	if (!bUsed)
	{
		sRecord.flags |= GLSL_VARIABLE_INACTIVE;
		// With no use to measure, the declared outer dimension stands in for the used size; a
		// non-array or unsized array gets 0.
		sRecord.usedArraySize = sType.ui32ArrayDimensionCount != 0 && sType.pi32ArraySizes != nullptr
		                            ? std::max(sType.pi32ArraySizes[0], 0)
		                            : 0;
	}
	else
	{
		// The record may have been marked inactive for another value of the same symbol, and one
		// used value is enough to make it active.
		sRecord.flags &= ~GLSL_VARIABLE_INACTIVE;
	}
	if (IsOpaqueSpecifier(eBasic))
	{
		return PlaceOpaque(sRecord, sValue);
	}
	if (eBasic == GLSL_TYPE_STRUCT && (sValue.flags & GLSL_RESOURCE_FLAG_SAMPLER_CONTAINER) != 0)
	{
		return PlaceSamplerStruct(sRecord, sType);
	}
	if (eBasic != GLSL_TYPE_ATOMIC_UINT)
	{
		const bool bInterfaceVarying = ui32Storage == GLSL_STORAGE_VERTEX_IN ||
		                               ui32Storage == GLSL_STORAGE_VERTEX_OUT ||
		                               ui32Storage == GLSL_STORAGE_FRAGMENT_IN;
		// Variables outside the three varying storages are treated as indexed without further
		// proof. Vertex inputs, vertex outputs and fragment inputs are marked only when the value
		// itself carries the flag. Atomic counters are left unmarked.
		if (!bInterfaceVarying)
		{
			sRecord.flags |= GLSL_VARIABLE_INDEXED;
		}
		else if ((sValue.flags & GLSL_VALUE_INDEXED) != 0)
		{
			sRecord.flags |= GLSL_VARIABLE_INDEXED;
		}
	}
	if (ui32Builtin == kBuiltin171 || ui32Builtin == kBuiltin222)
	{
		// Takes the number of sampler slots handed out so far, so the result depends on what stood
		// earlier on the work list.
		sRecord.usedArraySize = static_cast<int32_t>(sProgram.samplerSlots.size());
	}
	// Unused uniforms, buffers and subroutine uniforms go on to be placed; an unused variable of
	// another storage ends here with its record flagged inactive.
	if (!bUsed && ui32Storage != GLSL_STORAGE_UNIFORM && ui32Storage != GLSL_STORAGE_BUFFER &&
	    ui32Storage != GLSL_STORAGE_SUBROUTINE_UNIFORM)
	{
		return true;
	}
	// These two fragment built-ins skip the storage checks and adjustments below and go straight
	// to PlaceVariable with the register the value already has.
	const bool bFragmentFixed =
		sProgram.shaderKind == GLSL_SHADER_FRAGMENT && (ui32Builtin == kFragCoord || ui32Builtin == kFrontFacing);
	if (!bFragmentFixed)
	{
		if (ui32Storage >= GLSL_STORAGE_PIXEL_LOCAL && ui32Storage <= GLSL_STORAGE_PIXEL_LOCAL_OUT)
		{
			return Fail();
		}
		if (ui32Storage == 0 || ui32Storage > GLSL_STORAGE_SUBROUTINE_UNIFORM)
		{
			return Fail();
		}
		// The variable already has its place, so only the slots for this value are assigned.
		if ((ui32Storage == GLSL_STORAGE_VERTEX_OUT || ui32Storage == GLSL_STORAGE_FRAGMENT_IN) && sRecord.placed)
		{
			uint32_t ui32Size = 0;
			return AssignVaryingSlotsForValue(sProgram, sValue, 0, &ui32Size, 0);
		}
		if (ui32Storage == GLSL_STORAGE_GEOMETRY_IN)
		{
			if (ui32Builtin == kInvocationId)
			{
				return true;
			}
			sValue.registerClass = GLSL_REGISTER_VERTEX_11;
			// The outer dimension of a geometry input counts the vertices of the primitive and not
			// elements of the variable, so at most one element is placed.
			sRecord.usedArraySize = std::min(sRecord.usedArraySize, 1);
			sValue.registerWord0 = 0;
			sValue.registerWord1 = static_cast<uint16_t>(sValue.firstRegister);
			sProgram.perVertexInputs++;
		}
		if (ui32Storage >= GLSL_STORAGE_TESS_CONTROL_IN && ui32Storage <= GLSL_STORAGE_TESS_EVALUATION_IN)
		{
			sRecord.usedArraySize = std::min(sRecord.usedArraySize, 1);
		}
		const char *pszName =
			sProgram.symbols != nullptr ? GetSymbolNameById(sProgram.symbols, sValue.symbolId) : nullptr;
		const bool bDroppedName = pszName != nullptr && (strcmp(pszName, kWorkGroupIdName) == 0 ||
		                                                 strcmp(pszName, kLocalInvocationIdName) == 0);
		const bool bTessLevel = sProgram.shaderKind == GLSL_SHADER_TESSELLATION_CONTROL &&
		                        (ui32Builtin == kTessLevelOuter || ui32Builtin == kTessLevelInner);
		// These values get no placement here. For gl_WorkGroupID this also protects the record
		// that PlaceWorkGroupId filled in earlier, whose register type would be overwritten below.
		if ((ui32Storage == 13 ||
		     (ui32Storage >= GLSL_STORAGE_TESS_CONTROL_IN && ui32Storage <= GLSL_STORAGE_COMPUTE_IN)) &&
		    (bTessLevel || ui32Builtin == kTessCoord || bDroppedName))
		{
			return true;
		}
		// As with geometry inputs, the register moves into registerWord1, offsets restart at 0 and
		// the value is counted among the per-vertex inputs.
		if (ui32Storage == GLSL_STORAGE_TESS_CONTROL_IN || ui32Storage == GLSL_STORAGE_TESS_EVALUATION_IN ||
		    ui32Storage == GLSL_STORAGE_TESS_EVALUATION_CONST)
		{
			sValue.registerWord0 = 0;
			sValue.registerWord1 = static_cast<uint16_t>(sValue.firstRegister);
			sProgram.perVertexInputs++;
		}
		if (ui32Builtin == kBuiltin155 && sProgram.symbols != nullptr)
		{
			uint32_t ui32MaskId = 0;
			if (FindSymbolByName(sProgram.symbols, "gl_SampleMask", &ui32MaskId, false) != nullptr)
			{
				GetVariableRecord(sProgram, ui32MaskId);
			}
		}
	}
	sRecord.registerType = sValue.registerClass;
	if (!PlaceVariable(sProgram, sRecord, sValue))
	{
		return false;
	}
	if (sRecord.registerType == GLSL_REGISTER_BUFFER_14)
	{
		// Recorded as buffer index and size, the size rounded up to whole vectors: 6 components
		// become 8. CopyPlacementTables later appends the pairs to the descriptor.
		sProgram.register14.push_back({static_cast<uint32_t>(sRecord.bufferIndex), (sRecord.size + 3) & ~3u});
	}
	else if (sRecord.registerType == GLSL_REGISTER_CONST && eBasic != GLSL_TYPE_ATOMIC_UINT)
	{
		// Constants and buffer 0 keep separate range lists, and the constant list has no byte
		// counter. A variable in another buffer adds no range here, and atomic counters were
		// excluded by the test above.
		if (ui32Storage == GLSL_STORAGE_CONST)
		{
			return AppendRegisterRange(sProgram.state, sDesc.constRanges, nullptr, 0, sRecord.componentOffset,
			                           sRecord.componentOffset + sRecord.size);
		}
		if (sRecord.bufferIndex == 0)
		{
			return AppendRegisterRange(sProgram.state, sDesc.bufferRanges[0], &sDesc.bufferRangeBytes[0], 0,
			                           sRecord.componentOffset, sRecord.componentOffset + sRecord.size);
		}
	}
	return true;
}

/* Subroutine functions are listed with the interface. */
void ValuePlacement::RecordSubroutineFunctions()
{
	const GLSLSymbolTable *psTable = sProgram.symbols;
	for (uint32_t i = 0; psTable != nullptr && i < psTable->ui32EntryCount; i++)
	{
		const GLSLSymbolEntry &sEntry = psTable->psEntries[i];
		const auto *psFunction = static_cast<const GLSLFunctionSymbol *>(sEntry.pvData);
		if (sEntry.ui32Id != 0 && psFunction != nullptr && psFunction->eKind == GLSL_SYMBOL_FUNCTION &&
		    psFunction->ui8SubroutineMark != 0)
		{
			GLSLVariableRecord *psRecord = GetVariableRecord(sProgram, sEntry.ui32Id);
			// Points into the function symbol, so the symbol table has to stay alive as long as
			// the record is read.
			psRecord->type = &psFunction->sReturnType;
			psRecord->storage = GLSL_STORAGE_SUBROUTINE;
			psRecord->basicType = psFunction->sReturnType.eTypeSpecifier;
		}
	}
}

/* Every operand of the assembled program that lies in a used, non-built-in
 * vertex input or varying; relative indexing marks the value indexed. */
void ValuePlacement::CollectOperands()
{
	/* The members of varying structs are collected as their own values,
	 * with the struct's storage. */
	std::vector<std::pair<GLSLResourceRecord *, uint32_t>> asValues;
	for (GLSLResourceRecord *psValue : apsProcessed)
	{
		const GLSLVariableSymbol *psSymbol = ValueVariable(*psValue);
		const uint32_t ui32Storage = psSymbol != nullptr ? psSymbol->sType.eStorageQualifier : 0;
		asValues.emplace_back(psValue, ui32Storage);
		// Members of built-in structs are not added, as operands of built-ins are not collected.
		if ((psValue->flags & GLSL_VALUE_AGGREGATE) != 0 && psSymbol != nullptr && psSymbol->ui32BuiltInVariableId == 0)
		{
			for (const auto &sMember : FindMemberValues(sProgram.registry, *psValue))
			{
				asValues.emplace_back(sMember.second, ui32Storage);
			}
		}
	}
	for (const auto &sEntry : asValues)
	{
		GLSLResourceRecord *psValue = sEntry.first;
		const GLSLVariableSymbol *psSymbol = ValueVariable(*psValue);
		if (psSymbol == nullptr || psSymbol->ui32BuiltInVariableId != 0 || (psValue->flags & GLSL_VALUE_USED) == 0 ||
		    (psValue->flags & GLSL_VALUE_AGGREGATE) != 0)
		{
			continue;
		}
		const uint32_t ui32Storage = sEntry.second;
		if (ui32Storage != GLSL_STORAGE_VERTEX_IN && ui32Storage != GLSL_STORAGE_VERTEX_OUT &&
		    ui32Storage != GLSL_STORAGE_FRAGMENT_IN)
		{
			continue;
		}
		uint32_t ui32Size = psValue->totalComponents;
		if (ui32Storage == GLSL_STORAGE_VERTEX_OUT)
		{
			const GLSLSlotLayout sLayout = ComputeVec4Footprint(psSymbol->sType);
			// Full vectors for all slots but the last, plus what the last one holds: 3 slots with
			// 2 components in the last make 2 + 4 * 2 = 10. Zero slots are handled apart because
			// the subtraction would wrap.
			ui32Size = sLayout.slots == 0 ? 0 : sLayout.lastSlotComponents + 4 * (sLayout.slots - 1);
		}
		// A member can appear in the list more than once, as its own value and through its struct.
		// Starting afresh keeps each operand in the list once; a doubled entry would be shifted
		// twice by Relocate.
		psValue->extra.clear();
		// Takes an operand whose register type and array tag match and whose number lies in the
		// value's range: first register 8 and size 10 cover 8 to 17. The pointer leads into the
		// instruction itself, so the instruction list must stay in place until Relocate has run.
		auto Collect = [&](UNIFLEX_REGISTER &sRegister)
		{
			if (static_cast<uint32_t>(sRegister.eType) == psValue->registerClass &&
			    sRegister.uArrayTag == psValue->registerWord5 && sRegister.uNum >= psValue->firstRegister &&
			    sRegister.uNum < psValue->firstRegister + ui32Size)
			{
				psValue->extra.push_back(&sRegister);
				if (sRegister.eRelativeIndex != 0)
				{
					psValue->flags |= GLSL_VALUE_INDEXED;
				}
			}
		};
		for (UNIFLEX_INPUT_INST *psInst = sProgram.desc->instructions; psInst != nullptr; psInst = psInst->psNext)
		{
			// An instruction without a description has no known operand count, so its operands are
			// not examined.
			const UNIFLEX_INPUT_INST_DESC *psDesc = QTSUniFlexGetInputInstDesc(psInst->eOpCode);
			if (psDesc == nullptr)
			{
				continue;
			}
			if (psDesc->uNumDests >= 1)
			{
				Collect(psInst->sDest);
			}
			if (psDesc->uNumDests >= 2)
			{
				Collect(psInst->sDest2);
			}
			for (uint32_t i = 0; i < psDesc->uNumSrcArgs && i < UNIFLEX_MAXIMUM_SOURCE_ARGUMENT_COUNT; i++)
			{
				Collect(psInst->asSrc[i]);
			}
		}
	}
}

/* With the caller's varying-location table, every operand of a varying
 * moves to the register the table gives its slot. */
void ValuePlacement::Relocate()
{
	const int32_t *pi32Table = sProgram.varyingLocations;
	const uint32_t ui32Kind = sProgram.shaderKind;
	if (pi32Table == nullptr || (ui32Kind != GLSL_SHADER_VERTEX && ui32Kind != GLSL_SHADER_TESSELLATION_CONTROL &&
	                             ui32Kind != GLSL_SHADER_TESSELLATION_EVALUATION))
	{
		return;
	}
	int32_t i32Largest = 0;
	// The largest register is taken from the entries before the first -1.
	for (uint32_t i = 0; i < GLSL_PER_SLOT_ENTRIES && pi32Table[i] != -1; i++)
	{
		i32Largest = std::max(i32Largest, pi32Table[i]);
	}
	// Rounded up to a vector boundary plus one more vector, which puts it beyond that largest
	// register: 21 gives 28, and so does 24.
	const uint32_t ui32Spare = ((static_cast<uint32_t>(i32Largest) + 3) & ~3u) + 4;
	for (GLSLResourceRecord *psValue : apsFirstPass)
	{
		/* A member's slot counts from its struct's. */
		auto sParent = asParents.find(psValue);
		// The parent's offset counts components and the member's slot counts vectors, hence the
		// division: a struct at component 8 with a member at slot 1 gives slot 3.
		const uint32_t ui32Slot =
			psValue->registerWord1 + (sParent != asParents.end() ? sParent->second->registerWord0 / 4 : 0);
		// Varyings the table gives no register share this spare base, clear of the registers found
		// in the scan above.
		uint32_t ui32Base = ui32Spare;
		if (ui32Slot < GLSL_PER_SLOT_ENTRIES && pi32Table[ui32Slot] != -1)
		{
			ui32Base = static_cast<uint32_t>(pi32Table[ui32Slot]);
		}
		for (void *pvOperand : psValue->extra)
		{
			auto *psRegister = static_cast<UNIFLEX_REGISTER *>(pvOperand);
			// Keeps the operand's distance from the start of the value: register 10 of a value
			// starting at 8 moves to 22 when the new base is 20. firstRegister must therefore
			// still hold the old start.
			psRegister->uNum = ui32Base + (psRegister->uNum - psValue->firstRegister);
		}
	}
}

// Runs the steps in the order their data requires: fixed placements first, then the writer's
// values, then the rest of the table, and only then the work list. Operands are collected before
// they are relocated, and the interface entries come last because they are built from the finished
// records. The first failing step ends the run with false.
bool ValuePlacement::Run(GLSLProgramInterfaceInfo *psInfo, GLSLVaryingSlotMap *psSlots)
{
	GLSLUniflexProgramDesc &sDesc = *sProgram.desc;
	if (!DeclareSampleMask() || !PlaceWorkGroupId() || !TakeReferencedValues())
	{
		return false;
	}
	TakeUnreferencedValues();
	const bool bVertexProcessing = sProgram.shaderKind == GLSL_SHADER_VERTEX ||
	                               sProgram.shaderKind == GLSL_SHADER_GEOMETRY ||
	                               sProgram.shaderKind == GLSL_SHADER_TESSELLATION_EVALUATION;
	// A set bit 0 means slot 0 is already taken, and its entry is then left alone.
	if (!sProgram.outputMemory && bVertexProcessing && (sDesc.usedSlots[0] & 1u) == 0)
	{
		/* Every vertex-processing stage writes a position, declared or not. */
		sProgram.varyingSlots[0] = GLSLVaryingSlot{4, 0, 0, 8, 0};
		sDesc.usedSlots[0] |= 1u;
	}
	// Drained as a queue because ProcessValue can append the members of an aggregate while the
	// loop is running.
	while (!apsWork.empty())
	{
		GLSLResourceRecord *psValue = apsWork.front();
		apsWork.pop_front();
		apsProcessed.push_back(psValue);
		if (!ProcessValue(*psValue))
		{
			return false;
		}
	}
	RecordSubroutineFunctions();
	CollectOperands();
	Relocate();
	if (!CopyVaryingSlotMap(sProgram, psSlots))
	{
		return false;
	}
	if (sProgram.shaderKind == GLSL_SHADER_TESSELLATION_CONTROL)
	{
		sDesc.tessInputVectors = (aui32TessSums[0] + 3) / 4;
		sDesc.tessOutputVectors = (aui32TessSums[1] + 3) / 4;
		// Without patch data the control stage still reports 2 vectors; otherwise it reports the
		// sum in vectors, so 8 components also give 2.
		sDesc.tessPatchVectors = aui32TessSums[2] == 0 ? 2 : (aui32TessSums[2] + 3) / 4;
	}
	else if (sProgram.shaderKind == GLSL_SHADER_TESSELLATION_EVALUATION)
	{
		sDesc.tessInputVectors = (aui32TessSums[0] + 3) / 4;
		sDesc.tessOutputVectors = (aui32TessSums[1] + 3) / 4;
		// The sum is a multiple of four, so adding 11 before dividing gives two vectors more than
		// the data needs: 8 components make 19 / 4 = 4. Without patch data the count is 0.
		sDesc.tessPatchVectors = aui32TessSums[2] == 0 ? 0 : (aui32TessSums[2] + 11) / 4;
	}
	if (!CopyPlacementTables())
	{
		return false;
	}
	return BuildInterfaceEntries(sProgram, sSource.layerSymbolId, sSource.viewportIndexSymbolId, psInfo);
}

/* The sampler slots and the register-14 list move to the descriptor. */
bool ValuePlacement::CopyPlacementTables()
{
	// The placement program goes away with this object, so its tables are copied into heap blocks
	// that the descriptor holds from then on.
	GLSLUniflexProgramDesc &sDesc = *sProgram.desc;
	const size_t uSlots = sProgram.samplerSlots.size();
	if (uSlots != 0)
	{
		sDesc.samplerSlots = static_cast<GLSLSamplerSlot *>(malloc(uSlots * sizeof(GLSLSamplerSlot)));
		sDesc.samplerShadow = static_cast<uint8_t *>(malloc(uSlots));
		// A block that was obtained remains on the descriptor when the other allocation fails.
		// samplerSlotCount is set after both copies, so it does not announce entries that were not
		// written.
		if (sDesc.samplerSlots == nullptr || sDesc.samplerShadow == nullptr)
		{
			return Fail();
		}
		memcpy(sDesc.samplerSlots, sProgram.samplerSlots.data(), uSlots * sizeof(GLSLSamplerSlot));
		memcpy(sDesc.samplerShadow, sProgram.samplerShadow.data(), uSlots);
		sDesc.samplerSlotCount = static_cast<uint32_t>(uSlots);
	}
	if (!sProgram.register14.empty())
	{
		const uint32_t ui32Old = sDesc.register14Count;
		// Grows the list the descriptor may already have, keeping its earlier pairs. The result
		// goes to a local first, so a failed call does not lose the old block.
		auto *pPairs = static_cast<uint32_t(*)[2]>(
			realloc(sDesc.register14Ranges, (ui32Old + sProgram.register14.size()) * sizeof(*sDesc.register14Ranges)));
		if (pPairs == nullptr)
		{
			return Fail();
		}
		sDesc.register14Ranges = pPairs;
		for (const std::array<uint32_t, 2> &sPair : sProgram.register14)
		{
			sDesc.register14Ranges[sDesc.register14Count][0] = sPair[0];
			sDesc.register14Ranges[sDesc.register14Count][1] = sPair[1];
			sDesc.register14Count++;
		}
	}
	return true;
}

} // namespace

// Returns false as soon as a step fails, at which point the descriptor and the two outputs may be
// partly filled. The placement object exists for this one call, so the source need not outlive it
// on the object's account.
bool PlaceProgramValues(GLSLCompilerPrivateState *psState, const GLSLFinalisationSource &sSource,
                        GLSLUniflexProgramDesc *psDesc, GLSLProgramInterfaceInfo *psInfo, GLSLVaryingSlotMap *psSlots)
{
	ValuePlacement sPlacement(psState, sSource, psDesc);
	return sPlacement.Run(psInfo, psSlots);
}
