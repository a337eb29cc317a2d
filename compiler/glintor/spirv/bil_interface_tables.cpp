/*
 * Interface tables of the compiled program: the local client lays each
 * interface variable out over registers and fills the record list, the
 * slot and register tables, the register flags, the stream and invariant
 * masks, the register ranges and the built-in input slots of BILProgram.
 *
 * Locations, components, array lengths and built-ins come from the
 * application's module. Every table write is checked against the table's
 * size (278 slots of 4 components, 256 registers, the record capacity), and
 * a variable the tables cannot describe fails the compile with a message in
 * the module's error list instead of writing past the tables into the rest
 * of the caller's record.
 */
#include <algorithm>
#include <string>

#include "bil_local_client.h"
#include "bil_module.h"
#include "bil_types.h"
#include "bil_variable.h"

namespace
{

/* Slots of the built-ins that have no Location. */
constexpr int32_t BILPositionSlot = 256;
constexpr int32_t BILPointSizeSlot = 257;
// Built-in slots index the same tables as Locations, four components to a slot. Slot 277 is the
// highest and covers positions 1108 to 1111, the last ones of a 278-slot table.
constexpr int32_t BILLayerSlot = 277;

/* The register kinds of the interface. */
constexpr uint32_t BILRegisterKindSlots = 1;
// Only the built-in path acts on this kind; RecordInterface passes over any other variable that
// has it.
constexpr uint32_t BILRegisterKindIndexed = 2;
// Adds a location range and nothing else, unless AssignBuiltInInputSlot claims the variable first.
constexpr uint32_t BILRegisterKindRangeOnly = 6;
constexpr uint32_t BILRegisterKindInput = 11;
constexpr uint32_t BILRegisterKindOutput = 12;

/* Result-entry flags that make an entry part of the interface. */
constexpr uint32_t BILResultInterfaceFlags = 0x30;

struct BuiltInSlotRow
{
	int32_t builtIn;
	// Two built-ins may share a slot, as 42 and 5 do; the variable handled last leaves its
	// register there.
	uint32_t slot;
};

/* The built-ins the driver supplies, with the slot each fills. */
const BuiltInSlotRow s_builtInSlots[] = {
	{42, BIL_SLOT_VERTEX_INDEX},   /* VertexIndex */
	{5, BIL_SLOT_VERTEX_INDEX},    /* VertexId */
	{43, BIL_SLOT_INSTANCE_INDEX}, /* InstanceIndex */
	{BILBuiltInInstanceId, BIL_SLOT_INSTANCE_INDEX},
	{4424, BIL_SLOT_BASE_VERTEX},   /* BaseVertex */
	{4425, BIL_SLOT_BASE_INSTANCE}, /* BaseInstance */
	{4426, BIL_SLOT_DRAW_INDEX},    /* DrawIndex */
	{BILBuiltInNumWorkgroups, BIL_SLOT_NUM_WORKGROUPS},
	{BILOwnDriverInput, BIL_SLOT_DRIVER_INPUT},
	{BILOwnPrimitiveIdDriverInput, BIL_SLOT_DRIVER_PRIMITIVE_ID},
	{BILOwnSwapFrontFacing, BIL_SLOT_SWAP_FRONT_FACING},
	{BILOwnTCPatchVerticesIn, BIL_SLOT_PATCH_VERTEX_COUNT},
};

struct FixedFlagsRow
{
	int32_t builtIn;
	uint16_t flags;
};

// A match here gives the whole flag word: InterfaceFlags returns it without adding interpolation,
// sampling or width bits.
const FixedFlagsRow s_fixedFlags[] = {
	{BILBuiltInPosition, 8},
	{BILBuiltInPointSize, 1024},
	{BILBuiltInLayer, 4096},
	{BILBuiltInPointCoord, 32},
	{BILBuiltInPrimitiveShadingRateKHR, 0x8000},
	{BILOwnFixedKeyA, 4},
	{BILOwnFixedKeyB, 512},
	{BILOwnViewportIndex, 2048},
};

/* A decoration of the variable or of the member, with its first literal. */
bool FindEither(const BILDecorationMap &a, const BILDecorationMap &b, uint32_t decoration, uint32_t *value = nullptr)
{
	uint32_t scratch;
	uint32_t *out = value != nullptr ? value : &scratch;
	// The first map is asked first, so a literal on the variable wins over one on its member.
	if (a.FindLiteral(decoration, out) || b.FindLiteral(decoration, out))
	{
		return true;
	}
	// Flat, NoPerspective and Centroid carry no literal, so only their presence can answer for
	// them.
	return a.Find(decoration) || b.Find(decoration);
}

// These kinds end the walk over a type: they get registers and records of their own, while the
// others are only taken apart.
bool IsLeafKind(uint32_t kind)
{
	return kind == BILKindBoolType || kind == BILKindIntType || kind == BILKindFloatType || kind == BILKindPointerType;
}

/* Whether every part of the type is a scalar the tables can describe, in
 * vectors, matrices, sized arrays and structs. */
bool IsInterfaceDataType(const BILType *type)
{
	// An explicit stack replaces recursion, so deeply nested types do not use up the call stack.
	// Null part types are pushed as well and fail the test after the pop.
	std::vector<const BILType *> work{type};
	while (!work.empty())
	{
		const BILType *t = work.back();
		work.pop_back();
		if (t == nullptr)
		{
			return false;
		}
		switch (t->kind)
		{
		case BILKindVectorType:
		case BILKindMatrixType:
		case BILKindStructType:
			for (uint32_t i = 0; i < t->SubTypeCount(); i++)
			{
				work.push_back(t->SubType(i));
			}
			break;
		case BILKindArrayType:
			// ByteSize counts such an array as 0 bytes, so it could not be given a definite number
			// of registers.
			if (!t->HasElements())
			{
				return false;
			}
			work.push_back(t->SubType(0));
			break;
		default:
			if (!IsLeafKind(t->kind))
			{
				return false;
			}
		}
	}
	return true;
}

// Tells whether part i of a value is used and hands back its usage node. A null tree means that
// everything is used. A node without children speaks for all its parts, and the walk goes on below
// it with a null tree.
bool UsedChild(const BILUsageTree *usage, uint32_t i, const BILUsageTree **child)
{
	if (usage == nullptr)
	{
		*child = nullptr;
		return true;
	}
	if (usage->children.empty())
	{
		*child = nullptr;
		return usage->used != 0;
	}
	// An index past the end takes the last child, so one child can stand for all elements of an
	// array: with a single child, elements 0 to 7 all read children[0].
	const BILUsageTree *node = usage->children[std::min<size_t>(i, usage->children.size() - 1)];
	*child = node;
	return node != nullptr && node->used != 0;
}

// There is no bounds check here, so the caller must have tested reg against the register count.
// Register 37 sets bit 5 of words[1].
void SetBit(BILRegisterMask &mask, uint32_t reg)
{
	mask.words[reg / 32] |= 1u << (reg % 32);
}

bool ContainsBlock(const BILType *type)
{
	// Only array levels are looked through; a Block struct that is a member of another struct is
	// not found.
	for (const BILType *t = type; t != nullptr; t = t->kind == BILKindArrayType ? t->SubType(0) : nullptr)
	{
		if (t->kind == BILKindStructType && t->decorations.Find(BILDecorationBlock))
		{
			return true;
		}
	}
	return false;
}

} // namespace

// Grows a range to cover the given bounds: 8 to 12 followed by 4 to 8 leaves 4 to 12. An index
// past the table reports an error and returns false.
bool BILLocalClient::WidenIndexedRange(uint32_t index, uint32_t minimum, uint32_t maximum)
{
	if (index >= BIL_INDEXED_RANGE_COUNT)
	{
		module->ReportError("interface range index " + std::to_string(index) + " is past the program's ranges");
		return false;
	}
	BILIndexedRange &range = program->indexedRanges[index];
	// The first use must set both bounds outright, because a minimum that started at 0 would stay
	// 0 under std::min.
	if (!range.present)
	{
		range.present = 1;
		range.minimum = minimum;
		range.maximum = maximum;
		return true;
	}
	range.minimum = std::min(range.minimum, minimum);
	range.maximum = std::max(range.maximum, maximum);
	return true;
}

// Gives a driver-supplied built-in its slot. False means that an error was reported. True with
// *handled unset leaves the variable to the ordinary tables, which RecordInterface fills next.
bool BILLocalClient::AssignBuiltInInputSlot(const BILVariable *variable, uint32_t kind, uint32_t reg, uint32_t count,
                                            uint32_t rangeIndex, bool *handled)
{
	*handled = false;
	uint32_t builtIn;
	if (!variable->decorations.FindLiteral(BILDecorationBuiltIn, &builtIn))
	{
		return true;
	}
	if (static_cast<int32_t>(builtIn) == BILBuiltInShadingRateKHR)
	{
		module->ReportError("the ShadingRateKHR built-in input is not supported");
		return false;
	}
	const BuiltInSlotRow *row =
		std::find_if(std::begin(s_builtInSlots), std::end(s_builtInSlots),
	                 [builtIn](const BuiltInSlotRow &r) { return r.builtIn == static_cast<int32_t>(builtIn); });
	if (row == std::end(s_builtInSlots))
	{
		return true;
	}
	*handled = true;
	program->builtInSlots[row->slot].present = 1;
	program->builtInSlots[row->slot].reg = reg;
	if (kind == BILRegisterKindInput)
	{
		AddLocationRange(BILStorageInput, reg, count);
	}
	else if (kind == BILRegisterKindIndexed)
	{
		/* The driver fills the built-in (the work-group count) in the registers of constant
		 * buffer rangeIndex: the buffer's range takes them in, since the record sizes the
		 * buffer by its range, and a buffer sized 0 makes the back end read the built-in as 0. */
		if (rangeIndex < UF_CONSTBUFFERID_COUNT)
		{
			ExtendBufferRange(program, rangeIndex, reg, reg + count);
		}
		// The maximum is one past the last register: reg 8 with count 3 widens the range to 8 to
		// 11.
		return WidenIndexedRange(rangeIndex, reg, reg + count);
	}
	return true;
}

// Builds one flag word from an interpolation value (64, 32 or 16), at most one sampling bit and
// one width bit. A flat 32-bit integer with no sampling bit and no half precision gets 64 | 1 =
// 65.
bool BILLocalClient::InterfaceFlags(const BILType *type, const BILDecorationMap &decorations,
                                    const BILDecorationMap &memberDecorations, uint16_t *flags)
{
	uint32_t builtIn;
	if (FindEither(decorations, memberDecorations, BILDecorationBuiltIn, &builtIn))
	{
		// A built-in without a row here falls through and gets its flags from decorations and type
		// like any other variable.
		for (const FixedFlagsRow &row : s_fixedFlags)
		{
			if (row.builtIn == static_cast<int32_t>(builtIn))
			{
				*flags = row.flags;
				return true;
			}
		}
	}
	uint16_t f;
	// The order decides when both decorations are present: Flat wins over NoPerspective.
	if (FindEither(decorations, memberDecorations, BILDecorationFlat))
	{
		f = 64;
	}
	else if (FindEither(decorations, memberDecorations, BILDecorationNoPerspective))
	{
		f = 32;
	}
	else
	{
		f = 16;
	}
	if (FindEither(decorations, memberDecorations, BILDecorationCentroid))
	{
		// Centroid excludes the per-sample bit, which is only considered when this decoration is
		// absent.
		f |= 0x2000;
	}
	else if (module->ExecutionModel() == BILModelFragment && SampleCount() > 1 && module->SampleRateShadingRequired())
	{
		f |= 0x4000;
	}
	// Peels vectors, matrices and arrays down to one scalar. A struct stops the loop and fails the
	// leaf test, so a struct must be split into members before its flags are asked for.
	const BILType *scalar = type;
	while (scalar != nullptr &&
	       (scalar->kind == BILKindVectorType || scalar->kind == BILKindMatrixType || scalar->kind == BILKindArrayType))
	{
		scalar = scalar->SubType(0);
	}
	if (scalar == nullptr || !IsLeafKind(scalar->kind))
	{
		module->ReportError("an interface variable holds a type that is not a boolean, integer, float or pointer");
		return false;
	}
	if (scalar->kind == BILKindBoolType || scalar->kind == BILKindPointerType)
	{
		f |= 1;
	}
	else
	{
		uint32_t width = scalar->kind == BILKindIntType ? static_cast<const BILIntType *>(scalar)->width
		                                                : static_cast<const BILFloatType *>(scalar)->width;
		// The whole "or" is the condition of the choice: halfPrecisionInterface gives 2 to 32-bit
		// scalars too, and a 16-bit scalar gets 2 without it. A 16-bit float with default
		// interpolation and no sampling bit ends as 16 | 2 = 18.
		f |= (args != nullptr && args->halfPrecisionInterface) || width == 16 ? 2 : 1;
	}
	*flags = f;
	return true;
}

// Walks the type recursively, with the register, location, component and transform feedback
// position carried in at. Structs, vectors, matrices and arrays only compute the position of each
// part; a leaf writes one record for each of its registers. After a failure the entries already
// written stay in the tables.
bool BILLocalClient::AssignInterfaceRegisters(const InterfaceVariable &variable, const BILType *type,
                                              const InterfacePosition &at)
{
	// A register holds four bytes, so a 16-bit scalar still takes one and a 64-bit scalar takes
	// two.
	uint32_t n = (type->ByteSize() + 3) / 4;
	// The first test keeps the subtraction from wrapping below zero, and subtracting instead of
	// adding keeps a huge n from overflowing the sum.
	if (at.first >= BIL_INTERFACE_REGISTER_COUNT || n > BIL_INTERFACE_REGISTER_COUNT - at.first)
	{
		module->ReportError("interface registers " + std::to_string(at.first) + " to " + std::to_string(at.first + n) +
		                    " are past the program's register tables");
		return false;
	}
	// The outermost call covers the whole variable, so nested parts add no ranges of their own.
	if (at.topLevel)
	{
		AddLocationRange(variable.storageClass, at.first, n);
	}
	const BILDecorationMap &member = *at.memberDecorations;
	// Extends the flags to the end of the last four-register slot: with first 5 and n 2, end is 8
	// and m is 3, so registers 5 to 7 get them. A later leaf in the same slot overwrites what an
	// earlier one spread over its registers.
	auto writeFlags = [&](uint16_t f)
	{
		uint32_t end = (at.first + n + 3) / 4 * 4;
		uint32_t m = std::max(n, end - at.first);
		if (variable.kind == BILRegisterKindOutput)
		{
			for (uint32_t r = at.first; r < at.first + m && r < BIL_INTERFACE_REGISTER_COUNT; r++)
			{
				program->registerFlags[r] = f;
			}
		}
		else if (variable.kind == BILRegisterKindSlots)
		{
			for (uint32_t s = at.first / 4; s < at.first / 4 + (m + 3) / 4 && s < BIL_INTERFACE_REGISTER_COUNT / 4; s++)
			{
				program->slotFlags[s] = f;
			}
		}
	};

	switch (type->kind)
	{
	case BILKindStructType:
	{
		const BILStructType *structType = static_cast<const BILStructType *>(type);
		int32_t location = at.location;
		for (uint32_t i = 0; i < structType->SubTypeCount(); i++)
		{
			const BILType *memberType = structType->MemberType(i);
			const BILDecorationMap &map = structType->memberDecorations[i];
			InterfacePosition next = at;
			next.topLevel = false;
			// MemberOffset counts bytes, while first counts four-byte registers.
			next.first = at.first + structType->MemberOffset(i) / 4;
			uint32_t word;
			// A member without its own Location takes the running one. After a four-column matrix
			// of 32-bit vectors at location 2, the next member lands on 6.
			next.location = map.FindLiteral(BILDecorationLocation, &word) ? static_cast<int32_t>(word) : location;
			next.component = map.FindLiteral(BILDecorationComponent, &word) ? word : 0;
			if (map.FindLiteral(BILDecorationXfbBuffer, &word))
			{
				next.xfbBuffer = static_cast<int32_t>(word);
			}
			// An explicit member offset is added to the parent's after the NoXfbOffset bits are
			// cleared from it. Otherwise the parent's value is carried on with the member's byte
			// offset added, and the leaf records a sum that is negative as a signed number as -1.
			next.xfbOffset = map.FindLiteral(BILDecorationOwnXfbOffset, &word)
			                     ? word + (at.xfbOffset & ~NoXfbOffset)
			                     : at.xfbOffset + structType->MemberOffset(i);
			next.memberDecorations = &map;
			const BILUsageTree *child;
			if (UsedChild(at.usage, i, &child))
			{
				next.usage = child;
				if (!AssignInterfaceRegisters(variable, memberType, next))
				{
					return false;
				}
			}
			// This runs for unused members too; otherwise leaving one out would shift the
			// locations of those after it. A location of -1 means none and must not be counted up.
			if (next.location != -1)
			{
				location = next.location + static_cast<int32_t>(memberType->LocationCount());
			}
		}
		return true;
	}
	case BILKindVectorType:
	{
		uint32_t c = static_cast<const BILVectorType *>(type)->componentCount;
		// Registers per component: 1 for 32-bit and 2 for 64-bit components. Four 16-bit
		// components fill only two registers, so the division gives 0 and the floor of 1 keeps the
		// walk moving.
		uint32_t w = std::max(1u, n / c);
		if (at.topLevel)
		{
			uint16_t f;
			if (!InterfaceFlags(type, *variable.decorations, member, &f))
			{
				return false;
			}
			writeFlags(f);
		}
		InterfacePosition next = at;
		next.topLevel = false;
		// Usage is not followed below a vector: when its node is used, all its components get
		// records.
		next.usage = nullptr;
		const BILType *component = type->SubType(0);
		for (uint32_t i = 0; i < c; i++)
		{
			if (at.usage == nullptr || at.usage->used)
			{
				uint32_t before = program->interfaceRecordCount;
				if (!AssignInterfaceRegisters(variable, component, next))
				{
					return false;
				}
				// The leaf wrote its records with a component count of 1. The last w records, but
				// none older than this component's, are raised to the vector's width.
				for (uint32_t r =
				         std::max(before, program->interfaceRecordCount - std::min(w, program->interfaceRecordCount));
				     r < program->interfaceRecordCount; r++)
				{
					program->interfaceRecords[r].componentCount = c;
				}
			}
			next.component += w;
			next.first += w;
			// A slot holds four components. In a 64-bit three-component vector starting at
			// component 0, the components start at 0, 2 and then 4, which becomes component 0 of
			// the next location.
			if (next.component > 3)
			{
				if (next.location != -1)
				{
					next.location++;
				}
				next.component -= 4;
			}
			next.xfbOffset += 4 * w;
		}
		return true;
	}
	case BILKindMatrixType:
	case BILKindArrayType:
	{
		uint32_t c = type->ElementCount();
		// Must come before the division below, which a count of 0 would make undefined.
		if (c == 0)
		{
			return true;
		}
		const BILType *element = type->SubType(0);
		// Registers from one element to the next, stride padding included: a 4x4 matrix of 32-bit
		// floats has n 16 and step 4.
		uint32_t step = n / c;
		// In an array of blocks each element captures into a buffer of its own at the same offset:
		// with xfbBuffer 1, element 2 goes to buffer 3. Blocks without a buffer keep their offset
		// unchanged from element to element.
		bool perBlockBuffer = ContainsBlock(element) && at.xfbBuffer != -1;
		bool blockWithoutBuffer = ContainsBlock(element) && at.xfbBuffer == -1;
		InterfacePosition next = at;
		next.topLevel = false;
		for (uint32_t i = 0; i < c; i++)
		{
			if (perBlockBuffer)
			{
				next.xfbBuffer = at.xfbBuffer + static_cast<int32_t>(i);
				next.xfbOffset = at.xfbOffset;
			}
			const BILUsageTree *child;
			if (UsedChild(at.usage, i, &child))
			{
				next.usage = child;
				if (!AssignInterfaceRegisters(variable, element, next))
				{
					return false;
				}
			}
			// Registers and locations advance past unused elements as well, so the used ones keep
			// their places.
			next.first += step;
			if (next.location != -1)
			{
				next.location += static_cast<int32_t>(element->LocationCount());
			}
			if (!perBlockBuffer && !blockWithoutBuffer)
			{
				next.xfbOffset += 4 * step;
			}
		}
		return true;
	}
	default:
		break;
	}

	/* A leaf. */
	uint16_t f;
	if (!InterfaceFlags(type, *variable.decorations, member, &f))
	{
		return false;
	}
	uint32_t value;
	int32_t stride =
		FindEither(*variable.decorations, member, BILDecorationXfbStride, &value) ? static_cast<int32_t>(value) : -1;
	uint32_t stream = FindEither(*variable.decorations, member, BILDecorationStream, &value) ? value : 0;
	int32_t slot = at.location;
	// Position, PointSize and Layer get fixed slots when they have no Location. Other built-ins
	// keep -1 and appear in the record list only.
	if (slot == -1 && FindEither(*variable.decorations, member, BILDecorationBuiltIn, &value))
	{
		slot = value == static_cast<uint32_t>(BILBuiltInPosition)    ? BILPositionSlot
		       : value == static_cast<uint32_t>(BILBuiltInPointSize) ? BILPointSizeSlot
		       : value == static_cast<uint32_t>(BILBuiltInLayer)     ? BILLayerSlot
		                                                             : -1;
	}
	bool output = variable.storageClass != BILStorageInput;
	uint32_t offset = at.xfbOffset;
	for (uint32_t k = 0; k < n; k++)
	{
		uint32_t reg = at.first + k;
		if (program->interfaceRecordCount >= BIL_INTERFACE_RECORD_CAPACITY)
		{
			module->ReportError("the interface needs more than " + std::to_string(BIL_INTERFACE_RECORD_CAPACITY) +
			                    " register records");
			return false;
		}
		uint32_t index = program->interfaceRecordCount++;
		BILInterfaceRecord &record = program->interfaceRecords[index];
		record.driverWord = variable.driverWord;
		record.slot = slot;
		record.valid = 1;
		record.reg = reg;
		record.component = at.component + k;
		record.componentCount = 1;
		record.xfbBuffer = at.xfbBuffer;
		record.xfbOffset = static_cast<int32_t>(offset) < 0 ? -1 : static_cast<int32_t>(offset);
		record.xfbStride = stride;
		record.stream = stream;
		record.isOutput = output;
		offset += 4;
		// The record is already complete here. Patch variables and those without a slot stay out
		// of the slot and register tables.
		if (slot == -1 || variable.patch)
		{
			continue;
		}
		// Slot 3 with component 2 gives position 14. The range test has to precede the table
		// accesses below, since the location comes from the module.
		uint32_t position = static_cast<uint32_t>(slot) * 4 + at.component + k;
		if (slot < 0 || position >= BIL_INTERFACE_POSITION_COUNT)
		{
			module->ReportError("interface location " + std::to_string(slot) + " component " +
			                    std::to_string(at.component + k) + " is past the program's slot tables");
			return false;
		}
		int16_t *slots = output ? program->outputSlotRecords : program->inputSlotRecords;
		int16_t *registers = output ? program->outputRegisterRecords : program->inputRegisterRecords;
		// Entries hold the record index plus one, so that 0 can mean empty. The slot table keeps
		// the first record for a position, the register table the latest one.
		if (slots[position] == 0)
		{
			slots[position] = static_cast<int16_t>(index + 1);
		}
		registers[reg] = static_cast<int16_t>(index + 1);
		if (!output)
		{
			MarkInputComponentUsed(static_cast<uint32_t>(slot), at.component + k, variable.patch);
		}
	}
	writeFlags(f);

	// The stream and invariant masks describe outputs only.
	if (variable.storageClass != BILStorageOutput)
	{
		return true;
	}
	uint32_t next = module->NextPipelineStage(module->ExecutionModel());
	// Without a Location or a following stage there is nothing to compare with, and the output
	// counts as written.
	if (at.location != -1 && next != BILModelNone)
	{
		uint8_t reads = module->NextStageReadsLocation(at.location, variable.patch != 0);
		uint32_t wanted = 0;
		// One bit per component: component 2 with n 2 wants bits 2 and 3, that is 0xC. The limit
		// of 8 matches the width of reads. An output none of whose components are read stays out
		// of the masks but keeps its records.
		for (uint32_t c = at.component; c < at.component + n && c < 8; c++)
		{
			wanted |= 1u << c;
		}
		if ((reads & wanted) == 0)
		{
			return true;
		}
	}
	if (stream > 3)
	{
		module->ReportError("output stream " + std::to_string(stream) + " is past the program's streams");
		return false;
	}
	BILRegisterMask &mask = program->streamWriteMasks[stream];
	// Before these two stages the mask is filled from register 0: an output in register 6 alone
	// sets bits 0 to 6.
	if (next == BILModelTessellationControl || next == BILModelGeometry)
	{
		for (uint32_t r = 0; r < at.first; r++)
		{
			SetBit(mask, r);
		}
	}
	for (uint32_t r = at.first; r < at.first + n; r++)
	{
		SetBit(mask, r);
		if (variable.invariant)
		{
			SetBit(program->invariantMask, r);
		}
	}
	return true;
}

/* The back end keeps only the outputs the compile parameters mark used; a
 * driver marks every output register the interface gives a variable, or the
 * stage's writes are dropped as dead. */
void BILLocalClient::MarkOutputsUsed(uint32_t first, uint32_t count)
{
	uint32_t *mask = program->saOffsets.auUsedOutputMask;
	const uint32_t bits = static_cast<uint32_t>(sizeof(program->saOffsets.auUsedOutputMask) * 8);
	// Registers beyond the mask's last bit are passed over without an error.
	for (uint32_t r = first; r < first + count && r < bits; r++)
	{
		mask[r / 32] |= 1u << (r % 32);
	}
}

// Takes the allocated results in order, sends each to the built-in slots, the plain ranges or the
// register walk, and writes the range arrays at the end. A null program or module returns false
// without a message; the other failures report one first.
bool BILLocalClient::RecordInterface()
{
	if (program == nullptr || module == nullptr)
	{
		return false;
	}
	for (const ResultEntry &entry : results)
	{
		BILVariable *variable = entry.variable;
		if ((entry.flags & BILResultInterfaceFlags) == 0 || variable == nullptr)
		{
			continue;
		}
		bool output = variable->storageClass == BILStorageOutput;
		// A variable that is not live is left out, except an output that must have registers all
		// the same.
		if (!variable->IsLive() && !(output && variable->NeedsOutputAllocation()))
		{
			continue;
		}
		const BILType *pointee = variable->PointeeType();
		if (pointee == nullptr || !IsInterfaceDataType(pointee))
		{
			module->ReportError("interface variable " + variable->name +
			                    " holds a type that is not a boolean, integer, float or pointer");
			return false;
		}
		// UsedSize leaves out the padding after the last array element: two 32-bit vec3 with
		// stride 16 use 28 bytes, so 7 registers and not 8.
		uint32_t count = (pointee->UsedSize() + 3) / 4;
		// Done before the built-in lookup, because a handled built-in skips the rest of the loop
		// body.
		if (entry.registerKind == BILRegisterKindOutput)
		{
			MarkOutputsUsed(entry.firstRegister, count);
		}
		bool handled;
		if (!AssignBuiltInInputSlot(variable, entry.registerKind, entry.firstRegister, count, entry.rangeIndex,
		                            &handled))
		{
			return false;
		}
		if (handled)
		{
			continue;
		}
		if (entry.registerKind == BILRegisterKindRangeOnly)
		{
			AddLocationRange(variable->storageClass, entry.firstRegister, count);
			continue;
		}
		if (entry.registerKind != BILRegisterKindSlots && entry.registerKind != BILRegisterKindInput &&
		    entry.registerKind != BILRegisterKindOutput)
		{
			continue;
		}
		uint32_t word;
		InterfaceVariable walk{variable->storageClass,   entry.registerKind,
		                       variable->IsPatch(),      variable->decorations.Find(BILDecorationInvariant),
		                       variable->driverWords[0], &variable->decorations};
		// An empty map for the lookups that search variable and member together. The position
		// keeps a pointer to it, so it must outlive the walk.
		BILDecorationMap noMembers;
		InterfacePosition at{};
		at.first = entry.firstRegister;
		at.location = variable->decorations.FindLiteral(BILDecorationLocation, &word) ? static_cast<int32_t>(word) : -1;
		at.component = variable->decorations.FindLiteral(BILDecorationComponent, &word) ? word : 0;
		at.xfbBuffer =
			variable->decorations.FindLiteral(BILDecorationXfbBuffer, &word) ? static_cast<int32_t>(word) : -1;
		at.xfbOffset = variable->decorations.FindLiteral(BILDecorationOwnXfbOffset, &word) ? word : NoXfbOffset;
		at.memberDecorations = &noMembers;
		// A tree whose root is unused is dropped, which makes the walk record the whole variable.
		at.usage = variable->usageTree != nullptr && variable->usageTree->used ? variable->usageTree : nullptr;
		at.topLevel = true;
		if (!AssignInterfaceRegisters(walk, pointee, at))
		{
			return false;
		}
	}
	// Written after the last variable, so that count and pairs come from the complete lists.
	program->inputRanges.count = static_cast<uint32_t>(inputRanges.ranges.size());
	program->inputRanges.pairs = inputRanges.Write(allocate, userValue);
	program->otherRanges.count = static_cast<uint32_t>(otherRanges.ranges.size());
	program->otherRanges.pairs = otherRanges.Write(allocate, userValue);
	return true;
}
