/*
 * BILClient: everything the SPIR-V front end needs to know about the pipeline
 * around the shader (stages present, sample count, attachments,
 * specialisation values, resource layout, interface slots of neighbouring
 * stages, feature switches) it asks through this interface. The virtual
 * functions are declared in slot order; the local client that answers them
 * from the driver's argument block implements it.
 */
#ifndef GLINTOR_SPIRV_BIL_CLIENT_H
#define GLINTOR_SPIRV_BIL_CLIENT_H

#include <cstdint>
#include <utility>
#include <vector>

class BILVariable;

/* The driver's argument block and the compiled-program record the parse
 * entry points return. */
struct BILParseArgs;
struct BILProgram;

class BILClient
{
  public:
	/* Slots 0 and 1. */
	virtual ~BILClient() = default;
	virtual uint32_t InputAttachmentCount() = 0;                                                    /* 2 */
	virtual int32_t FindInputAttachment(uint32_t index, uint8_t exclude, uint8_t *present) = 0;     /* 3 */
	virtual uint32_t DepthAttachmentIndex() = 0;                                                    /* 4 */
	virtual uint32_t StencilAttachmentIndex() = 0;                                                  /* 5 */
	virtual uint8_t IsSelectedImageIndex(uint32_t index) = 0;                                       /* 6 */
	virtual uint32_t InputAttachmentBase() = 0;                                                     /* 7 */
	virtual uint32_t DepthAttachmentFormat() = 0;                                                   /* 8 */
	virtual uint8_t SpecConstantData(uint32_t specId, std::vector<uint32_t> &words) = 0;            /* 9 */
	virtual uint8_t BufferRangeChecks() = 0;                                                        /* 10 */
	virtual uint8_t ImageBoundsChecks() = 0;                                                        /* 11 */
	virtual uint8_t ImageSampleFlag() = 0;                                                          /* 12 */
	virtual uint8_t TranslatorBuiltinFlag() = 0;                                                    /* 13 */
	virtual uint8_t MultiviewEnabled() = 0;                                                         /* 14 */
	virtual uint8_t GraphicsOptionA() = 0;                                                          /* 15 */
	virtual uint8_t GraphicsOptionB() = 0;                                                          /* 16 */
	virtual uint8_t ReservedOption() = 0;                                                           /* 17 */
	virtual uint32_t PassValueA() = 0;                                                              /* 18 */
	virtual uint8_t SwapFrontFacing() = 0;                                                          /* 19 */
	virtual uint32_t SubgroupSize() = 0;                                                            /* 20 */
	virtual uint8_t PointSizeUnset() = 0;                                                           /* 21 */
	virtual uint32_t ZSliceMode() = 0;                                                              /* 22 */
	virtual uint8_t ForceSignedZeroInfNanPreserve() = 0;                                            /* 23 */
	virtual uint8_t StagePresent(uint32_t executionModel) = 0;                                      /* 24 */
	virtual uint32_t ImmutableSamplerKind(BILVariable *variable, uint32_t arrayIndex) = 0;          /* 25 */
	virtual void UnsupportedQuery() = 0;                                                            /* 26 */
	virtual uint8_t TranslatorImageFlag() = 0;                                                      /* 27 */
	virtual uint32_t BindingBase(uint32_t set, uint32_t binding) = 0;                               /* 28 */
	virtual uint32_t BindingIndexInStage(uint32_t set, uint32_t binding) = 0;                       /* 29 */
	virtual uint32_t BindingBaseAny(uint32_t set, uint32_t binding) = 0;                            /* 30 */
	virtual uint32_t BindingBaseStorageImage(uint32_t set, uint32_t binding) = 0;                   /* 31 */
	virtual uint32_t BindingBaseAny2(uint32_t set, uint32_t binding) = 0;                           /* 32 */
	virtual uint32_t BindingBaseAny3(uint32_t set, uint32_t binding) = 0;                           /* 33 */
	virtual uint32_t BindingCount(uint32_t set, uint32_t binding) = 0;                              /* 34 */
	virtual uint32_t BindingOffset(uint32_t set, uint32_t binding) = 0;                             /* 35 */
	virtual uint32_t BindingDynamicIndex(uint32_t set, uint32_t binding) = 0;                       /* 36 */
	virtual uint8_t IsDescriptorType1(uint32_t set, uint32_t binding) = 0;                          /* 37 */
	virtual uint8_t IsDescriptorType8(uint32_t set, uint32_t binding) = 0;                          /* 38 */
	virtual int32_t SamplerCount() = 0;                                                             /* 39 */
	virtual uint32_t SampleCount() = 0;                                                             /* 40 */
	virtual uint32_t SampleMaskValue() = 0;                                                         /* 41 */
	virtual uint8_t ForceSampleRateShading() = 0;                                                   /* 42 */
	virtual uint32_t PassValueB() = 0;                                                              /* 43 */
	virtual uint8_t TessControlPatchSizeFromDriver() = 0;                                           /* 44 */
	virtual uint32_t BuiltInVaryingSlot(int32_t ownBuiltIn) = 0;                                    /* 45 */
	virtual uint32_t InputComponentMask(uint32_t executionModel, uint32_t slot, uint8_t patch) = 0; /* 46 */
	virtual void MarkInputComponentUsed(uint32_t slot, uint32_t component, uint8_t patch) = 0;      /* 47 */
	virtual uint32_t InterfaceSlotCount() = 0;                                                      /* 48 */
	virtual void Notify() = 0;                                                                      /* 49 */
	virtual std::pair<uint32_t, uint32_t> RemapBinding(uint32_t set, uint32_t binding) = 0;         /* 50 */
	virtual uint32_t FragmentFlag() = 0;                                                            /* 51 */

	/* Told when every specialisation-constant operation has been folded. */
	virtual void ConstantsFinalised() {}
	/* Whether the uniform buffer at (set, binding) is read from memory in
	 * this stage rather than from constant registers; never for a dynamic
	 * uniform buffer. The driver's argument block carries no such answer,
	 * so by default none is. */
	virtual uint8_t IsUniformBufferSpilled(uint32_t, uint32_t) { return 0; }
	/* For storage images bound as a 2D view of one slice of a 3D image:
	 * whether the descriptor at (set, binding) is one, the number of
	 * descriptors of the binding (0 for a variable count), and the first
	 * word of the binding's slice numbers in the driver's constant buffer.
	 * The driver's argument block describes no such views, so by default
	 * none is one and the count is the binding's. */
	virtual uint8_t Is2DViewOf3D(uint32_t, uint32_t) { return 0; }
	virtual uint32_t DescriptorCount(uint32_t set, uint32_t binding) { return BindingCount(set, binding); }
	virtual uint32_t ZSliceBase(uint32_t, uint32_t) { return 0; }
	/* The number of colour attachments of the render pass. */
	virtual uint32_t ColorAttachmentCount() { return 8; }
	/* Whether arrays of samplers and images are arrays of handle pointers
	 * rather than one pointer to an array of handles. */
	virtual uint8_t OpaqueArraysAsPointers() { return 0; }
	/* Whether every image store of a known format keeps the texel's own
	 * bits (store mode 2). The driver's argument block carries no such
	 * switch, so by default none does. */
	virtual uint8_t ImageStoreOption() { return 0; }
	/* Whether the input attachment of that index must be read with the
	 * dependent read. The driver's argument block names none. */
	virtual uint8_t IsISPDependentAttachment(uint32_t) { return 0; }
};

#endif /* GLINTOR_SPIRV_BIL_CLIENT_H */
