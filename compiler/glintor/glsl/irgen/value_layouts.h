/*
 * Moving values between the LLVM forms of one GLSL type (a matrix as a
 * local and in a std140 block, a row_major matrix stored transposed, a
 * struct under two layouts), constants from the front end's constant data,
 * array constructors and component writes into vectors; and the aggregate
 * copies these rest on. Matrix layout changes become calls of pseudo
 * built-ins that the built-in expansion implements later.
 */
#ifndef GLINTOR_GLSL_IRGEN_VALUE_LAYOUTS_H
#define GLINTOR_GLSL_IRGEN_VALUE_LAYOUTS_H

#include <cstddef>
#include <cstdint>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>

namespace llvm
{
class Constant;
class Function;
class ReturnInst;
class Type;
class Value;
} // namespace llvm

class AST_Translator;
class PrecisionIRBuilder;
struct GLSLFullySpecifiedType;

/* Between the stored form and the GLSL form of a uniform or buffer matrix;
 * `reading` goes from storage to GLSL. Other values come back unchanged. */
llvm::Value *ConvertMatrixLayout(AST_Translator &translator, bool reading, const GLSLFullySpecifiedType &type,
                                 llvm::Value *value);
/* The value in the target type; the struct ids name the GLSL structs behind
 * the two layouts (0 for none). A conversion that cannot be made fails the
 * translation and gives the target's zero. */
llvm::Value *ConvertValueToType(AST_Translator &translator, llvm::Type *target, llvm::Value *value,
                                uint32_t targetStructId, uint32_t sourceStructId);
llvm::Value *BuildArrayConstructor(AST_Translator &translator, GLSLFullySpecifiedType &arrayType,
                                   llvm::ArrayRef<llvm::Value *> values);
llvm::Value *InsertVectorComponents(AST_Translator &translator, llvm::Value *vector, llvm::Value *source,
                                    llvm::ArrayRef<uint32_t> indices);
/* `data` (dataBytes long) holds 32-bit slots; a double at index c is the
 * 64-bit value number c, and a read past the end gives zero. Pads are
 * undefined and take no slot. With `boolean`, non-zero is all ones. Null
 * for a type it cannot build. */
llvm::Constant *BuildConstantFromScalars(llvm::Type *type, const void *data, size_t dataBytes, uint32_t index,
                                         bool boolean);
/* The same from index 0 for a value of GLSL struct `structId` (0 for none),
 * or an array of them, whose scalars follow the GLSL members: the struct's
 * LLVM form may hold them in another order. */
llvm::Constant *BuildConstantOfGLSLType(AST_Translator &translator, llvm::Type *type, uint32_t structId,
                                        const void *data, size_t dataBytes, bool boolean);
/* Erases every store among the value's users, and whatever that leaves
 * trivially dead: an alloca only stored to goes too. */
void EraseStoresTo(llvm::Value *value);

/* The scalar repeated into a vector of `count` lanes. */
llvm::Value *SplatScalar(PrecisionIRBuilder &builder, llvm::Value *value, uint32_t count);

/* A value of the target struct (or array of structs) type with the same
 * members, sampler containers copied member by member. */
llvm::Value *CopyContainerStruct(AST_Translator &translator, llvm::Value *value, llvm::Type *target);
/* An aggregate in another layout of the same GLSL type. */
llvm::Value *ConvertStructLayout(AST_Translator &translator, llvm::Type *target, llvm::Value *value,
                                 uint32_t targetStructId, uint32_t sourceStructId, bool isMatrix);
void CollectReturnInstructions(llvm::Function &function, llvm::SmallVectorImpl<llvm::ReturnInst *> &returns);

#endif /* GLINTOR_GLSL_IRGEN_VALUE_LAYOUTS_H */
