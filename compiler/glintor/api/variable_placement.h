/*
 * Placement of a program's global values: each value the translator kept in
 * its resource table is matched with a variable record, which receives the
 * register placement the writer decided and from which the interface
 * entries are built; varyings receive slots (fixed ones for built-ins,
 * consecutive ones for user varyings) and the output slots enter the
 * varying-slot map. The same pass fills the slot masks, the per-slot tables,
 * the sampler slots and the register-range lists of the program descriptor.
 *
 * A GLSLResourceRecord serves as the value: flags (GLSL_VALUE_*), depth (the
 * member kind: 0 for a whole variable), offset (the offset inside its
 * aggregate), components (element stride), totalComponents (size),
 * columnComponents, arrayLength, registerWord0 (component offset),
 * registerWord1 (slot, GLSL_VALUE_NO_SLOT until placed), firstRegister
 * (register offset), registerWord4 (layout word: components of the last
 * slot), registerWord5 (buffer index), componentMask (write mask),
 * references (members by index), extra (the operands that touch it) and
 * registerClass (register type).
 */
#ifndef GLINTOR_API_VARIABLE_PLACEMENT_H
#define GLINTOR_API_VARIABLE_PLACEMENT_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "api/compiled_program.h"

struct GLSLCompilerPrivateState;
struct GLSLFullySpecifiedType;
struct GLSLResourceRecord;
struct GLSLSymbolTable;
struct GLSLVariableSymbol;
class GLSLResourceTable;

/* Value flags beyond those the translator sets (resource_names.h). */
#define GLSL_VALUE_USED          0x001u
#define GLSL_VALUE_AGGREGATE     0x002u
#define GLSL_VALUE_PLACED        0x008u
#define GLSL_VALUE_NOT_INTERFACE 0x010u
#define GLSL_VALUE_ALWAYS_LISTED 0x040u
#define GLSL_VALUE_INDEXED       0x100u
#define GLSL_VALUE_LISTED        0x200u
#define GLSL_VALUE_NO_SLOT       142u

/* Bits of GLSLVariableRecord::flags. */
#define GLSL_VARIABLE_INDEXED      0x00000001u
#define GLSL_VARIABLE_SAMPLER      0x00000008u
#define GLSL_VARIABLE_INTEGER      0x00000010u
#define GLSL_VARIABLE_STATIC_CONST 0x00000800u
#define GLSL_VARIABLE_INACTIVE     0x80000000u

/* Register types the placement names. */
#define GLSL_REGISTER_CONST      2u
#define GLSL_REGISTER_INDEXED_6  6u
#define GLSL_REGISTER_VERTEX_11  11u
#define GLSL_REGISTER_BUFFER_14  14u
#define GLSL_REGISTER_WORK_GROUP 20u
#define GLSL_REGISTER_UNRESOLVED 31u

/* One global the program refers to, with where it lives. */
struct GLSLVariableRecord
{
	uint32_t symbolId = 0;
	uint32_t builtinId = 0;
	uint32_t storage = 0;
	const GLSLFullySpecifiedType *type = nullptr; /* the symbol's; null for made-up records */
	uint32_t basicType = 0;
	uint32_t flags = 0;
	int32_t usedArraySize = 0; /* 0 when not an array */
	bool placed = false;
	uint32_t registerType = 0;
	uint32_t componentOffset = 0;
	uint32_t slot = 0;
	uint32_t componentCount = 0;
	uint32_t size = 0;
	uint32_t stride = 0;
	uint32_t columnSize = 0;
	uint32_t writeMask = 0;
	int32_t bufferIndex = 0;
	uint32_t totalSize = 0;
	uint32_t samplerBase = 0; /* the first sampler slot of a struct holding samplers */
	bool hasSamplers = false;
};

/* The register ranges, slot masks and tables the placement fills, with the
 * variable records and the varying-slot map it builds. */
struct GLSLPlacementProgram
{
	GLSLCompilerPrivateState *state = nullptr;
	uint32_t shaderKind = 0;
	GLSLSymbolTable *symbols = nullptr;
	const GLSLResourceTable *registry = nullptr; /* may be null */
	GLSLUniflexProgramDesc *desc = nullptr;      /* receives masks, tables and ranges */
	bool outputMemory = false;
	bool perSampleInputs = false; /* the compile's per-sample setting */
	bool samplerClassPromotion = false;
	bool constantBufferRanges = false;         /* one range per whole block of buffers 2 to 15 */
	bool exactExtent = false;                  /* output extent not rounded to whole vec4s */
	const int32_t *varyingLocations = nullptr; /* the caller's 120 registers by slot, or null */
	uint32_t maxClipDistances = 8;

	std::vector<std::unique_ptr<GLSLVariableRecord>> variables; /* creation order */
	std::map<uint32_t, GLSLVaryingSlot> varyingSlots;
	std::vector<GLSLSamplerSlot> samplerSlots;
	std::vector<uint8_t> samplerShadow;
	std::vector<uint32_t> samplerOwners;
	std::vector<std::array<uint32_t, 2>> register14;
	uint32_t perVertexInputs = 0;
	uint32_t staticConstVec4s = 0;
};

/* The value's variable symbol; null for aggregates and other kinds. */
const GLSLVariableSymbol *ValueVariable(const GLSLResourceRecord &sValue);

/* The member values of an aggregate by member number: its own member map,
 * or else the values filed under its name, "." and an index. */
std::map<uint32_t, GLSLResourceRecord *> FindMemberValues(const GLSLResourceTable *psRegistry,
                                                          const GLSLResourceRecord &sValue);

/* The variable record of the symbol, made on first request. */
GLSLVariableRecord *GetVariableRecord(GLSLPlacementProgram &sProgram, uint32_t ui32SymbolId);
GLSLVariableRecord *FindPlacedVariable(const GLSLPlacementProgram &sProgram, uint32_t ui32SymbolId);

/* Slot layout of one varying, in vec4 registers: registers, components per
 * register and those of the last one; split when the components are packed
 * across registers. */
struct GLSLSlotLayout
{
	uint32_t slots;
	uint32_t componentsPerSlot;
	uint32_t lastSlotComponents;
	bool split;
};
GLSLSlotLayout ComputeVec4Footprint(const GLSLFullySpecifiedType &sType);

/* The interpolation class of a slot of that precision. */
uint16_t GetPrecisionFormatClass(const GLSLCompilerPrivateState *psState, uint32_t ePrecision, bool bTypeFlag,
                                 bool bInteger);

/* First pass: fixed slots of built-in varyings, consecutive ones (from
 * *pui32Counter) of the others; every value handled lands on apsPending.
 * Members of an aggregate take its storage (ui32Storage; 0: their own). */
void AssignFixedVaryingSlot(GLSLPlacementProgram &sProgram, GLSLResourceRecord &sValue, uint32_t *pui32Counter,
                            std::vector<GLSLResourceRecord *> &apsPending, uint32_t ui32RegisterStep,
                            uint32_t ui32Storage = 0);

/* Second pass: enters the value's slots into the map; adds the components
 * it covers to *pui32Size. */
bool AssignVaryingSlotsForValue(GLSLPlacementProgram &sProgram, const GLSLResourceRecord &sValue,
                                uint32_t ui32RegisterBase, uint32_t *pui32Size, uint32_t ui32SlotBase,
                                uint32_t ui32Storage = 0);

/* Writes the value's placement into the record; false after counting an
 * internal error. */
bool PlaceVariable(GLSLPlacementProgram &sProgram, GLSLVariableRecord &sRecord, GLSLResourceRecord &sValue);

/* Grows the sampler slots by ui32Elements elements of the basic type, each
 * taking one more slot for each of flags 0x20 and 0x40 of ui32Flags;
 * false (internal error counted) for a type that is no texture. */
bool AllocateSamplerSlots(GLSLPlacementProgram &sProgram, const GLSLVariableRecord &sRecord, uint32_t ui32Elements,
                          uint32_t eBasicType, uint32_t ui32Flags, uint32_t *pui32FirstSlot, uint32_t *pui32SlotCount);

/* Appends {component offset, component offset + size} of the record to the
 * list (and the byte to the parallel array when one is given). */
bool AppendRegisterRange(GLSLCompilerPrivateState *psState, GLSLRangeList &sList, uint8_t **ppui8Bytes, uint8_t ui8Byte,
                         uint32_t ui32First, uint32_t ui32End);

/* Copies the map in slot order. */
bool CopyVaryingSlotMap(GLSLPlacementProgram &sProgram, GLSLVaryingSlotMap *psSlots);

#endif /* GLINTOR_API_VARIABLE_PLACEMENT_H */
