/*
 * Resource records and variable metadata: every declared global (and,
 * recursively, every member of its structs and blocks) is described twice,
 * as a named metadata node of the module for the later passes and as a
 * GLSLResourceRecord for the program-interface information.
 */
#ifndef GLINTOR_GLSL_IRGEN_RESOURCE_RECORDS_H
#define GLINTOR_GLSL_IRGEN_RESOURCE_RECORDS_H

#include <cstdint>
#include <string>

namespace llvm
{
class Module;
class Type;
} // namespace llvm

struct GLSLFullySpecifiedType;
struct GLSLProgramMemberEntry;
struct GLSLResourceRecord;
struct GLSLVariableSymbol;
class GLSLResourceTable;
class GLSLTypeConverter;

/* Where the member being described sits; zero for a variable. */
struct ResourcePlace
{
	GLSLProgramMemberEntry *parentEntry = nullptr;
	uint16_t depth = 0;
	uint16_t memberOrdinal = 0xFFFF;
	uint16_t memberNumber = 0xFFFF;
	uint32_t ownerId = 0;
};

/* Describes the symbol, whose LLVM element type is `type`, under `key`;
 * `offset` and `secondOffset` are the running component offsets inside the
 * outermost variable (the second also counts the pads between members). */
GLSLResourceRecord *RecordResource(GLSLResourceTable &table, llvm::Module &module, GLSLTypeConverter &converter,
                                   llvm::Type *type, uint32_t symbolId, const std::string &key,
                                   GLSLVariableSymbol *symbol, uint32_t storage, const ResourcePlace &place,
                                   uint32_t &offset, uint32_t &secondOffset);

/* The record of an internal resource (filed in the second map whatever its
 * name) with its metadata ("0", "0", null); an existing record is reused. */
GLSLResourceRecord *RegisterInternalResource(GLSLResourceTable &table, const std::string &name, llvm::Module &module);

/* The code the metadata gives a built-in variable id (196 for the rest). */
uint32_t GetBuiltinVariableCode(uint32_t builtinId);
/* The code the metadata gives a layout qualifier id. */
uint32_t GetLayoutQualifierCode(uint32_t layoutId);
/* The component mask of the type (a block matrix taken in its stored shape). */
uint32_t GetComponentMask(const GLSLFullySpecifiedType &type);

#endif /* GLINTOR_GLSL_IRGEN_RESOURCE_RECORDS_H */
