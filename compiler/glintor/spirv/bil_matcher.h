/*
 * Services across modules and on single instructions: the matcher that
 * finds, in a target module, the type, constant or variable corresponding
 * to a node of another module; the decoding of image operands; and the
 * section of SPIR-V's logical layout an opcode belongs to.
 */
#ifndef GLINTOR_SPIRV_BIL_MATCHER_H
#define GLINTOR_SPIRV_BIL_MATCHER_H

#include <unordered_map>
#include <vector>

#include "bil_node.h"

class BILConstant;
class BILInstruction;
class BILType;

class BILMatcher
{
  public:
	BILModule *target;
	std::unordered_map<const BILNode *, BILNode *> memo;

	explicit BILMatcher(BILModule *target) : target(target) {}

	/* None for nodes without a counterpart, forward placeholders included. */
	BILNode *Match(const BILNode *node);
	BILType *FindType(const BILType *type, bool relaxed);
	BILConstant *MatchConstant(const BILConstant *constant);
	bool TypesEqual(const BILType *a, const BILType *b, bool relaxed);

  private:
	std::vector<const BILType *> comparing;
};

/* Image Operands of an image instruction; each value none when absent. */
class BILImageOperands
{
  public:
	BILNode *bias = nullptr;
	BILNode *lod = nullptr;
	BILNode *gradX = nullptr;
	BILNode *gradY = nullptr;
	BILNode *constOffset = nullptr;
	BILNode *offset = nullptr;
	BILNode *constOffsets = nullptr;
	BILNode *sample = nullptr;
	BILNode *minLod = nullptr;
	BILNode *makeTexelAvailable = nullptr;
	BILNode *makeTexelVisible = nullptr;
	uint8_t nonPrivateTexel = 0;
	uint8_t volatileTexel = 0;
	uint8_t signExtend = 0;
	uint8_t zeroExtend = 0;

	explicit BILImageOperands(const BILInstruction *instruction);
};

/* The operand position of the Image Operands mask, or -1. */
int32_t ImageOperandsIndex(uint32_t opcode);

/* Sections of SPIR-V's logical module layout. */
enum BILLayoutSection : uint32_t
{
	BILSectionCapability = 1,
	BILSectionExtension = 2,
	BILSectionExtInstImport = 3,
	BILSectionMemoryModel = 4,
	BILSectionEntryPoint = 5,
	BILSectionExecutionMode = 6,
	BILSectionDebugSource = 7,
	BILSectionDebugName = 8,
	BILSectionModuleProcessed = 9,
	BILSectionAnnotation = 10,
	BILSectionDeclaration = 11,
	BILSectionLine = 12,
	BILSectionExtInst = 13,
	BILSectionFunction = 1000,
};

uint32_t LayoutSection(uint32_t opcode);

#endif /* GLINTOR_SPIRV_BIL_MATCHER_H */
