/*
 * BILLocalClient: the one implementation of BILClient. A parse call builds
 * it on its stack from the driver's argument block and answers every
 * question from that block and the pipeline layout it points to. It owns
 * the module being compiled and the register ranges it gathers for the
 * compiled program.
 */
#ifndef GLINTOR_SPIRV_BIL_LOCAL_CLIENT_H
#define GLINTOR_SPIRV_BIL_LOCAL_CLIENT_H

#include <utility>
#include <vector>

#include "bil_client.h"
#include "bil_interface.h"

class BILDecorationMap;
class BILModule;
class BILType;
class BILVariable;
struct BILUsageTree;

/* The binding record of a set's layout; none when the set lacks it. */
const BILBindingEntry *BILSetLayoutFindBinding(const BILSetLayout *layout, uint32_t binding);

/* [first, end) register ranges. Kept by the client while it lays the
 * interface out and written once, at its final size, into memory from the
 * driver's allocator: growing the driver's array one pair at a time would
 * leave every earlier array behind, as the driver's allocator cannot free. */
class BILRangeList
{
  public:
	std::vector<std::pair<uint32_t, uint32_t>> ranges;

	/* Appends one (first, end) pair. */
	void Append(uint32_t first, uint32_t end) { ranges.emplace_back(first, end); }
	/* Widens the first range that overlaps [first, first + count) to the
	 * union, else appends it. */
	void Add(uint32_t first, uint32_t count);
	/* The pairs as 2 * count words from the allocator; none when empty. */
	uint32_t *Write(BILAllocateFn allocate, void *userValue) const;
};

/* Widens constant buffer n's register range [first, last) in the program record, from which the
 * record gives the buffer's size (bil_program_record.cpp). */
void ExtendBufferRange(BILProgram *program, uint32_t buffer, uint32_t first, uint32_t last);

class BILLocalClient : public BILClient
{
  public:
	struct ResultEntry
	{
		uint32_t flags;
		const void *information;
		BILVariable *variable;
		/* From the information record: where the variable lives. */
		uint32_t registerKind;
		uint32_t firstRegister;
		uint32_t rangeIndex;
	};

	/* What stays the same while one variable is laid out over registers. */
	struct InterfaceVariable
	{
		uint32_t storageClass;
		uint32_t kind;
		uint8_t patch;
		uint8_t invariant;
		uint32_t driverWord;
		const BILDecorationMap *decorations;
	};
	/* Where the walk of one type stands. */
	struct InterfacePosition
	{
		uint32_t first;
		int32_t location;
		uint32_t component;
		int32_t xfbBuffer;
		/* The top bit alone: no offset. */
		uint32_t xfbOffset;
		const BILDecorationMap *memberDecorations;
		const BILUsageTree *usage;
		bool topLevel;
	};
	/* The transform-feedback offset of a variable without one. */
	static constexpr uint32_t NoXfbOffset = 0x80000000u;

	BILAllocateFn allocate;
	void *userValue;
	uint64_t passThrough[2];
	BILParseArgs *args;
	const uint32_t *optionsWord;
	const BILSpecializationInfo *specialization = nullptr;
	BILProgram *program = nullptr;
	/* Owned: destroyed with the client. */
	BILModule *module = nullptr;
	std::vector<ResultEntry> results;
	BILRangeList inputRanges;
	BILRangeList otherRanges;

	BILLocalClient(BILParseArgs *args, const uint32_t *optionsWord);
	~BILLocalClient() override;
	BILLocalClient(const BILLocalClient &) = delete;
	BILLocalClient &operator=(const BILLocalClient &) = delete;

	/* 0 vertex side, 1 after tessellation, 2 fragment, 3 compute. */
	uint32_t StageGroup() const;
	/* Adds a register range to the input list (storage class Input) or the
	 * other list. */
	void AddLocationRange(uint32_t storageClass, uint32_t first, uint32_t count);

	/* Interface tables of the compiled program (bil_interface_tables.cpp).
	 * Each reports a failure of the compile, with the reason in the
	 * module's error list, by returning false: a register, slot or record
	 * past the program's tables, a built-in or type the tables cannot
	 * describe. */
	bool RecordInterface();
	void MarkOutputsUsed(uint32_t first, uint32_t count);
	bool AssignBuiltInInputSlot(const BILVariable *variable, uint32_t kind, uint32_t reg, uint32_t count,
	                            uint32_t rangeIndex, bool *handled);
	bool WidenIndexedRange(uint32_t index, uint32_t minimum, uint32_t maximum);
	bool InterfaceFlags(const BILType *type, const BILDecorationMap &decorations,
	                    const BILDecorationMap &memberDecorations, uint16_t *flags);
	bool AssignInterfaceRegisters(const InterfaceVariable &variable, const BILType *type,
	                              const InterfacePosition &position);

	uint32_t InputAttachmentCount() override;
	int32_t FindInputAttachment(uint32_t index, uint8_t exclude, uint8_t *present) override;
	uint32_t DepthAttachmentIndex() override;
	uint32_t StencilAttachmentIndex() override;
	uint8_t IsSelectedImageIndex(uint32_t index) override;
	uint32_t InputAttachmentBase() override;
	uint32_t DepthAttachmentFormat() override;
	uint8_t SpecConstantData(uint32_t specId, std::vector<uint32_t> &words) override;
	uint8_t BufferRangeChecks() override;
	uint8_t ImageBoundsChecks() override;
	uint8_t ImageSampleFlag() override;
	uint8_t TranslatorBuiltinFlag() override;
	uint8_t MultiviewEnabled() override;
	uint8_t GraphicsOptionA() override;
	uint8_t GraphicsOptionB() override;
	uint8_t ReservedOption() override;
	uint32_t PassValueA() override;
	uint8_t SwapFrontFacing() override;
	uint32_t SubgroupSize() override;
	uint8_t PointSizeUnset() override;
	uint32_t ZSliceMode() override;
	uint8_t ForceSignedZeroInfNanPreserve() override;
	uint8_t StagePresent(uint32_t executionModel) override;
	uint32_t ImmutableSamplerKind(BILVariable *variable, uint32_t arrayIndex) override;
	void UnsupportedQuery() override;
	uint8_t TranslatorImageFlag() override;
	uint32_t BindingBase(uint32_t set, uint32_t binding) override;
	uint32_t BindingIndexInStage(uint32_t set, uint32_t binding) override;
	uint32_t BindingBaseAny(uint32_t set, uint32_t binding) override;
	uint32_t BindingBaseStorageImage(uint32_t set, uint32_t binding) override;
	uint32_t BindingBaseAny2(uint32_t set, uint32_t binding) override;
	uint32_t BindingBaseAny3(uint32_t set, uint32_t binding) override;
	uint32_t BindingCount(uint32_t set, uint32_t binding) override;
	uint32_t BindingOffset(uint32_t set, uint32_t binding) override;
	uint32_t BindingDynamicIndex(uint32_t set, uint32_t binding) override;
	uint8_t IsDescriptorType1(uint32_t set, uint32_t binding) override;
	uint8_t IsDescriptorType8(uint32_t set, uint32_t binding) override;
	int32_t SamplerCount() override;
	uint32_t SampleCount() override;
	uint32_t SampleMaskValue() override;
	uint8_t ForceSampleRateShading() override;
	uint32_t PassValueB() override;
	uint8_t TessControlPatchSizeFromDriver() override;
	uint32_t BuiltInVaryingSlot(int32_t ownBuiltIn) override;
	uint32_t InputComponentMask(uint32_t executionModel, uint32_t slot, uint8_t patch) override;
	void MarkInputComponentUsed(uint32_t slot, uint32_t component, uint8_t patch) override;
	uint32_t InterfaceSlotCount() override;
	void Notify() override;
	std::pair<uint32_t, uint32_t> RemapBinding(uint32_t set, uint32_t binding) override;
	uint32_t FragmentFlag() override;

  private:
	/* The entry of (set, binding) in its set's table; none outside it. */
	const BILBindingEntry *DirectEntry(uint32_t set, uint32_t binding) const;
	/* The set's table, or the remapping lists for a set past the count. */
	const BILBindingEntry *SetOrExtraEntry(uint32_t set, uint32_t binding) const;
	uint32_t *InputMask(uint32_t executionModel, uint8_t patch) const;
};

#endif /* GLINTOR_SPIRV_BIL_LOCAL_CLIENT_H */
