/*
 * What the OpenCL finaliser needs besides the back end: the callbacks of
 * its own back-end context, and the fills that turn the writer's and the
 * back end's lists of a kernel into the 16-byte descriptors of the
 * constant-map table. Each fill writes only the descriptors its entries
 * name.
 */
#ifndef GLINTOR_PASSES_KERNEL_FINALISE_H
#define GLINTOR_PASSES_KERNEL_FINALISE_H

#include <cstdarg>
#include <cstdint>
#include <string>

#include <llvm/ADT/ArrayRef.h>

#include "qlu.h"

/* The print user data of the finaliser's context. */
struct KernelMessageCollector
{
	KernelMessageCollector() = default;
	KernelMessageCollector(const KernelMessageCollector &) = delete;
	KernelMessageCollector &operator=(const KernelMessageCollector &) = delete;
	~KernelMessageCollector();

	std::string log;
	char *scratch = nullptr;
	uint32_t scratchCapacity = 0;
};

/* The three callbacks, of the back end's types (user handle ignored). */
void *KernelContextAllocate(void *handle, uint64_t size);
void KernelContextFree(void *handle, void *block);
void KernelContextPrint(void *collector, const char *format, ...);
/* The print's work: the log's text, or null when the scratch buffer could
 * not grow (nothing is appended then). */
const char *KernelContextPrintV(KernelMessageCollector &collector, const char *format, va_list arguments);

struct ConstantMapDescriptor
{
	uint32_t kind;
	uint32_t value;
	uint32_t flag;
	uint32_t reserved;
};

struct FinaliseSourceEntry
{
	uint32_t kind;
	uint32_t value; /* its low 16 bits are a number where the fill says so */
	uint32_t flag;
	uint16_t position;
};

struct FinaliseRangeRecord
{
	uint32_t start; /* in units of 4 */
	uint32_t length;
	uint8_t swap;
	uint8_t valid;
	uint32_t rangeClass;
};

struct FinaliseSizeRecord
{
	uint32_t size;
	uint8_t counted;
};

struct FinaliseKernelRecord
{
	llvm::ArrayRef<uint32_t> registerPairs; /* four words an element; the first is the register */
	uint32_t specialRegister = 0;
	llvm::ArrayRef<uint32_t> registers;
	llvm::ArrayRef<FinaliseRangeRecord> ranges;
};

struct FinaliseProgramRecord
{
	uint32_t specialRegisterFlag = 0;
	llvm::ArrayRef<FinaliseKernelRecord> kernels;
};

/* Descriptor kinds the fills write. */
enum ConstantMapKind : uint32_t
{
	CONSTANT_MAP_BUFFER_RANGE = 1,
	CONSTANT_MAP_LITERAL = 2,
	CONSTANT_MAP_RANGE = 3,
	CONSTANT_MAP_REGISTER = 4,
	CONSTANT_MAP_REGISTER_PAIR = 6,
	CONSTANT_MAP_KIND_3 = 7,
	CONSTANT_MAP_KIND_10 = 8,
	CONSTANT_MAP_SIZED = 9,
	CONSTANT_MAP_UNSUPPORTED = 10,
	CONSTANT_MAP_SPECIAL_REGISTER = 12,
};

/* Entries whose position lies outside the table are passed over. */
void FillDescriptorsByKind(llvm::ArrayRef<FinaliseSizeRecord> sizes, llvm::ArrayRef<FinaliseSourceEntry> entries,
                           llvm::MutableArrayRef<ConstantMapDescriptor> table);
void FillLiteralDescriptors(llvm::ArrayRef<uint32_t> values, llvm::ArrayRef<FinaliseSourceEntry> entries,
                            llvm::MutableArrayRef<ConstantMapDescriptor> table);
/* False, writing nothing, for a kernel number outside the program record. */
bool FillRegisterDescriptors(const FinaliseProgramRecord &program, uint32_t kernel,
                             llvm::ArrayRef<FinaliseSourceEntry> entries,
                             llvm::MutableArrayRef<ConstantMapDescriptor> table);
void FillBufferRangeDescriptors(llvm::ArrayRef<FinaliseRangeRecord> ranges, llvm::ArrayRef<FinaliseSourceEntry> entries,
                                llvm::MutableArrayRef<ConstantMapDescriptor> table);

/* A value in no qualifying range gets this range index (and flag 0). */
constexpr uint32_t NO_RANGE = 0xFFFFFFFFu;

#endif /* GLINTOR_PASSES_KERNEL_FINALISE_H */
