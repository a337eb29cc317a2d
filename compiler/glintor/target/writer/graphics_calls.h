/*
 * The families of graphics calls behind TranslateTextureAndRayCall, and the
 * operands they share: the image and sampler words of a sampler operand,
 * the dimensionality operand, constant arguments and the qualifiers read
 * from a name's end. Every reader of shader-controlled input here refuses
 * what it cannot use by clearing the emit flag, never by reading past a
 * table or a name.
 */
#ifndef GLINTOR_TARGET_WRITER_GRAPHICS_CALLS_H
#define GLINTOR_TARGET_WRITER_GRAPHICS_CALLS_H

#include <cstdint>

#include <llvm/ADT/StringRef.h>

#include "target/writer/glintor_writer.h"

namespace llvm
{
class CallInst;
class Type;
} // namespace llvm

/* What a constant that does not fit in 32 bits stands for. */
constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;
/* Invocations that run together in one block: a larger work-group needs
 * the full barrier. */
constexpr uint64_t INVOCATIONS_PER_BLOCK = 128;

/* Record flags of the texture and image operations. */
enum TextureRecordFlag : uint32_t
{
	TEXTURE_FLAG_COHERENT = 0x1,
	TEXTURE_FLAG_VOLATILE = 0x2,
	TEXTURE_FLAG_PCF = 0x8,
	TEXTURE_FLAG_ISP_DEPENDENT = 0x40000,
	TEXTURE_FLAG_FILTER_EMULATION = 0x4000000,
	TEXTURE_FLAG_MAYBE_RELAXED = 0x20000000,
	TEXTURE_FLAG_INTEGER_FETCH = 0x40000000,
};

enum TextureSampleFlag : uint32_t
{
	TEXTURE_SAMPLE_SPARSE = 0x1,
	TEXTURE_SAMPLE_MIN_MAX_FILTER = 0x2,
};

/* A constant argument's value, 0xFFFFFFFF when it does not fit in 32 bits;
 * false, with the emit flag cleared, when the argument is not a constant
 * integer or is missing. */
bool GetConstantArgument(GlintorWriter &writer, llvm::CallInst &call, unsigned index, uint32_t &value);
/* The same, for an argument that may be signed (a sign-extended value). */
bool GetSignedConstantArgument(GlintorWriter &writer, llvm::CallInst &call, unsigned index, int64_t &value);

/* A constant argument's value, 0xFFFFFFFF when it does not fit in 32 bits
 * or is not a constant: where the layout allows a variable, all ones is
 * the value it stands for. */
uint32_t ConstantArgumentOrAllOnes(llvm::CallInst &call, unsigned index);

/* Array tags of the storage-buffer descriptors start here, and of the
 * driver's constant buffers here. */
constexpr uint32_t STORAGE_DESCRIPTOR_TAG_BASE = 31;
constexpr uint32_t DRIVER_CONSTANT_TAG_BASE = 21;
/* The array tag of a constant buffer numbered by the shader (its low 8
 * bits); false, with the emit flag cleared, past the buffers the back end
 * reads. */
bool ConstantBufferTag(GlintorWriter &writer, uint32_t number, uint32_t &tag);
/* A U32 constant-buffer operand at a word offset, appended to the writer's
 * register list: one component with its channel replicated, or two from
 * its channel on, repeated. */
const UniflexRegisterDesc *ConstantBufferOperand(GlintorWriter &writer, uint32_t arrayTag, uint32_t wordOffset,
                                                 uint32_t components, uint32_t addressClass,
                                                 const UniflexRegisterDesc *index);

/* The register of call argument n in its own format (or the one given). */
const UniflexRegisterDesc *ArgumentRegister(GlintorWriter &writer, llvm::CallInst &call, unsigned index,
                                            uint32_t format = UF_REGFORMAT_UNTYPED,
                                            uint32_t signedness = SIGNEDNESS_AS_IS);

/* A copy of call argument n in a fresh U32 temporary, as a constant-buffer
 * index; null when the argument is the constant 0 (no index). */
const UniflexRegisterDesc *IndexArgumentUnlessZero(GlintorWriter &writer, llvm::CallInst &call, unsigned index);

/* Offset in words of member k (0 the image state, 1 the sampler state) of
 * a sampler structure type, and that member's type; 0 and null, with the
 * emit flag cleared, for a type that has no such member. */
uint32_t SamplerMemberOffset(GlintorWriter &writer, llvm::Type *type, uint32_t member, llvm::Type **memberType);
/* Component `offset` of the U32 register of call argument n. */
const UniflexRegisterDesc *SamplerWord(GlintorWriter &writer, llvm::CallInst &call, unsigned index, uint32_t offset);
/* The image word T (member 0, and member 0 of that) and sampler word S
 * (member 1) of argument 0. */
const UniflexRegisterDesc *SamplerImageWord(GlintorWriter &writer, llvm::CallInst &call);
const UniflexRegisterDesc *SamplerStateWord(GlintorWriter &writer, llvm::CallInst &call);

/* The dimensionality operand of a dimension code; the operand of 1D, with
 * the emit flag cleared, for a code outside 0 to 3. */
const UniflexRegisterDesc *GetDimensionality(GlintorWriter &writer, uint32_t dimension, bool arrayed, bool multisample);
/* The suffix facts of a sampler or image type; false, with the emit flag
 * cleared, when the type has no known suffix. */
struct SamplerTypeFacts
{
	uint32_t dimension = 0;
	bool arrayed = false;
	bool multisample = false;
	bool shadow = false;
	bool buffer = false;
	bool cubeArray = false;
};
bool GetSamplerTypeFacts(GlintorWriter &writer, llvm::Type *type, SamplerTypeFacts &facts);

/* The base name of a graphics call: the Itanium length and a "::" scope
 * removed, and the "l:" that marks a medium-precision call, which sets the
 * mark as the scope does. */
llvm::StringRef GetGraphicsCallBaseName(llvm::StringRef raw, bool *mark = nullptr);

/* Whether the data of a name ending in an Itanium type code is unsigned
 * (h but not Dh, t, j, m). */
bool NameEndsInUnsignedCode(llvm::StringRef name);

/* Families of TranslateTextureAndRayCall, each entered by its name;
 * `base` is the callee's base name, `raw` its name. */
void TranslateImageAtomic(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base);
void TranslateTexelAddress(GlintorWriter &writer, llvm::CallInst &call);
void TranslateTexelAtomic(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef raw, llvm::StringRef base);
void TranslateTexelStore(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base);
/* Ray tracing and ray queries: false when the name is none of theirs. */
bool TranslateRayCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base);
/* Special registers, invocations and buffer addresses: false when the
 * name is none of theirs. */
bool TranslateSpecialCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef raw, llvm::StringRef base);

/* The memory-order kind of SPIR-V memory semantics and the memory-scope
 * kind of a SPIR-V scope. */
uint32_t GetMemoryOrderKindFromSemantics(uint32_t semantics);
uint32_t GetMemoryScopeKindFromScope(uint32_t scope);

#endif /* GLINTOR_TARGET_WRITER_GRAPHICS_CALLS_H */
