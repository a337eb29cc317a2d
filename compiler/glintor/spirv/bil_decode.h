/*
 * Operand decoding of SPIR-V instructions: the operand words of one
 * instruction become a list of typed operands, in the order of the
 * instruction's operand shape (bil_opcodes.def). The words come from the
 * application, so every operand is checked against the instruction's word
 * count: a decode that would read past it fails with a message instead.
 *
 * A decoded id operand is a BILOperand of kind BILOperandNode whose value is
 * the 32-bit result id, not a node: the reader resolves it.
 */
#ifndef GLINTOR_SPIRV_BIL_DECODE_H
#define GLINTOR_SPIRV_BIL_DECODE_H

#include <string>

#include "bil_node.h"

struct BILOpcodeInfo
{
	uint32_t opcode;
	const char *name;
	uint8_t hasResultType;
	uint8_t hasResult;
	/* Operand letters after result type and result id (bil_opcodes.def). */
	const char *shape;
	/* Whether BILDecodeOperands decodes the opcode's operand words. */
	uint8_t decoded;
};

/* The opcode's row; none for an opcode the reader does not know. */
const BILOpcodeInfo *BILFindOpcode(uint32_t opcode);

/* A decoded id operand. */
BILOperand BILDecodedId(uint32_t id);

/*
 * Each decoder appends the operands it decodes and returns the number of
 * words consumed; on malformed words it leaves a message in `error`, which
 * the caller starts empty, and the operands appended so far are not to be
 * used.
 */
uint32_t BILDecodeOperands(uint32_t opcode, const BILType *resultType, uint32_t wordCount, const uint32_t *words,
                           BILOperandList &operands, std::string &error);
uint32_t BILDecodeDecoration(const uint32_t *words, uint32_t wordCount, BILOperandList &operands, std::string &error);
uint32_t BILDecodeMemoryAccess(const uint32_t *words, uint32_t wordCount, BILOperandList &operands, std::string &error);
uint32_t BILDecodeImageOperands(const uint32_t *words, uint32_t wordCount, BILOperandList &operands,
                                std::string &error);

/* The width of a scalar integer or float type; 0 for any other node. */
uint32_t BILScalarWidth(const BILType *type);

#endif /* GLINTOR_SPIRV_BIL_DECODE_H */
