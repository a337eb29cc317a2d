/*
 * Type nodes: one class per SPIR-V type kind. Types are unique within their
 * module: every getter builds a prototype and returns the module's existing
 * type that Equals it, or a clone of the prototype added to the module.
 *
 * Every reference from a type to another type is a sub-type held through a
 * use record (vector component, matrix column, array element, struct
 * member, image sampled type, sampled-image image, pointee, function return
 * and parameter types), so all type classes share one reference store:
 * sub-type i is `subTypes[i]`, registered by `subTypeUses[i]`.
 */
#ifndef GLINTOR_SPIRV_BIL_TYPES_H
#define GLINTOR_SPIRV_BIL_TYPES_H

#include "bil_node.h"

class BILConstant;
class BILImageType;
struct BILUsageTree;

class BILType : public BILNode
{
  public:
	std::vector<BILType *> subTypes;
	std::vector<BILUse *> subTypeUses;

	explicit BILType(uint32_t kind) : BILNode(kind) {}
	BILType(const BILType &other);
	~BILType() override;

	/* Slot 0: a type has no type. */
	BILType *GetType() const override;
	void ReplaceUse(BILUse *use, BILNode *newNode) override;
	void RelinkUses() override;
	/* Slot 3: structural equality in exact mode and identical sub-types. */
	bool Equals(const BILNode &other) const override;
	size_t UniqueHash() const override;

	/* Slots 7 to 14. */
	virtual uint32_t SubTypeCount() const { return static_cast<uint32_t>(subTypes.size()); }
	virtual BILType *SubType(uint32_t i) const;
	virtual void SetSubType(uint32_t i, BILType *type);
	virtual bool IsComposite() const { return false; }
	virtual uint32_t ElementCount() const;
	virtual BILType *Element(uint32_t i) const;
	virtual void SetElementType(uint32_t i, BILType *type) { SetSubType(i, type); }
	virtual bool StructurallyEquals(const BILType &other, bool relaxed) const;

	/* Whether slot 11 answers (vector, matrix, sized array, struct). */
	virtual bool HasElements() const { return false; }

	/* Getters on this type. */
	BILType *GetPointerType(uint32_t storageClass);
	BILType *GetImageType(uint32_t dim, uint32_t depth, uint8_t arrayed, uint8_t ms, uint32_t sampled, uint32_t format,
	                      uint32_t access);
	BILType *GetFunctionType(const std::vector<BILType *> &parameters);
	BILType *GetHalfPrecisionType(uint8_t relaxed);

	/* Type rewriting. */
	BILType *Substitute(BILType *oldType, BILType *newType);
	BILType *SubstituteInComposite(BILType *oldType, BILType *newType);
	/* The same vector, matrix, array, struct or pointer type over new
	 * sub-types, with its own decorations and member data. */
	BILType *RebuildWithSubTypes(const std::vector<BILType *> &subTypes);
	BILType *WidenBool();
	/* The built-in naming code of an image type; 0 ("invalid") for the
	 * combinations without a built-in type. An image the front end cannot
	 * classify at all (multisampled depth, an unknown Dim, a sampled type
	 * that is neither float nor integer) also gives 0, with an error in the
	 * module's error list, so the compile fails instead of the process. */
	uint32_t ImageTypeCode() const;

	/* Constants of this type (Part of the constant model, bil_constants.cpp). */
	BILConstant *GetBoolConstant(bool value);
	BILConstant *GetIntConstant(int64_t value);
	BILConstant *GetFloatConstant(double value);
	BILConstant *GetNullConstant();
	BILConstant *GetConstantComposite(const std::vector<BILNode *> &constituents);
	/* A splat of the value; none, with an error in the module, for a type
	 * that holds no elements (pointer, void, image and the like). */
	BILConstant *GetConstant(int32_t value);
	BILConstant *GetNullValue();

	/* Sizes and memory layout (bil_layout.cpp). Explicit Offset,
	 * ArrayStride and MatrixStride decorations win; elsewhere every type is
	 * aligned to its largest scalar component. Only data types have a size:
	 * other kinds are a programming error of the caller. */
	uint32_t ByteSize() const;
	uint32_t Alignment() const;
	uint32_t MemberSize(uint32_t member) const;
	uint32_t MemberAlignment(uint32_t member) const;
	uint32_t MemberOffset(uint32_t member) const;
	uint32_t ArrayStride() const;
	bool IsRowMajor() const;
	uint32_t UsedSize() const;
	/* The innermost non-array type; the product of the lengths in *length:
	 * 0 for no array, -1 when any level is a runtime array. */
	const BILType *TotalArrayLength(int32_t *length) const;
	bool AsStructOrArrayOfStruct(bool *isArray, BILNode **length, const BILType **structType) const;
	uint32_t LocationCount() const;
	uint32_t AddPackedSize(bool relaxed, uint32_t count);
	BILType *WidenSmallScalars();
	/* Pass utilities (passes/bil_pass_utils.cpp): the unique integer
	 * constant of this type, the unique array of this element type of the
	 * given length, and the type an access chain reaches from its base
	 * pointer through its indices (none when an index does not fit). */
	BILConstant *GetScalarConstant(uint64_t value);
	BILType *GetArrayTypeOfLength(uint32_t length, const BILDecorationMap &decorations = BILDecorationMap());
	static BILType *GetIndexedType(const BILOperandSlot *slots, uint32_t count);
	/* A new usage tree mirroring the type (bil_variable_queries.cpp). */
	BILUsageTree *BuildUsageTree() const;

	/* Small queries. */
	bool IsOpaqueType() const;
	bool IsOpaqueOrArrayOfOpaque() const;
	static BILType *FindImageOrSamplerType(const BILNode *node);
	BILImageType *ImageType();
	bool ContainsMatrixOrArray() const;
	bool HasDecorationDeep(uint32_t decoration) const;
	bool IsPlainDataType() const;
	BILType *ElementAtIndex(const BILNode *constant) const;
	BILType *TypeAfterIndices(const BILOperandSlot *first, const BILOperandSlot *last) const;
	bool SameOrEqualAggregate(const BILType *other) const;
	uint32_t ReferencedElementCount() const;
	BILType *ColumnComponentType() const;
	void CollectPointerTypesTo(std::vector<BILType *> &pointers);

  protected:
	void AddSubType(BILType *type, uint32_t useKind, int32_t index);
	/* Which sub-type a use record of this type registers. */
	virtual uint32_t SubTypePosition(const BILUse *use) const;
	/* Own fields compared by slot 14, and hashed for the uniquing index. */
	virtual bool OwnFieldsEqual(const BILType &) const { return true; }
	virtual size_t OwnFieldsHash() const { return 0; }
	void Changed();
};

#define BIL_SIMPLE_TYPE(Class, Kind)                                 \
	class Class : public BILType                                     \
	{                                                                \
	  public:                                                        \
		Class() : BILType(Kind) {}                                   \
		Class(const Class &other) = default;                         \
		BILNode *Clone() const override { return new Class(*this); } \
	}

BIL_SIMPLE_TYPE(BILVoidType, BILKindVoidType);
BIL_SIMPLE_TYPE(BILBoolType, BILKindBoolType);
BIL_SIMPLE_TYPE(BILSamplerType, BILKindSamplerType);
BIL_SIMPLE_TYPE(BILReserveIdType, BILKindReserveIdType);
BIL_SIMPLE_TYPE(BILQueueType, BILKindQueueType);
BIL_SIMPLE_TYPE(BILAccelerationStructureType, BILKindAccelerationStructureType);
BIL_SIMPLE_TYPE(BILRayQueryType, BILKindRayQueryType);
#undef BIL_SIMPLE_TYPE

class BILIntType : public BILType
{
  public:
	uint32_t width;
	uint8_t signedness;
	BILIntType(uint32_t width, uint8_t signedness) : BILType(BILKindIntType), width(width), signedness(signedness) {}
	BILIntType(const BILIntType &other) = default;
	BILNode *Clone() const override { return new BILIntType(*this); }

  protected:
	bool OwnFieldsEqual(const BILType &other) const override;
	size_t OwnFieldsHash() const override { return width * 2u + signedness; }
};

class BILFloatType : public BILType
{
  public:
	uint32_t width;
	explicit BILFloatType(uint32_t width) : BILType(BILKindFloatType), width(width) {}
	BILFloatType(const BILFloatType &other) = default;
	BILNode *Clone() const override { return new BILFloatType(*this); }

  protected:
	bool OwnFieldsEqual(const BILType &other) const override;
	size_t OwnFieldsHash() const override { return width; }
};

class BILVectorType : public BILType
{
  public:
	uint32_t componentCount;
	BILVectorType(uint32_t count, BILType *component);
	BILVectorType(const BILVectorType &other) = default;
	BILNode *Clone() const override { return new BILVectorType(*this); }
	BILType *ComponentType() const { return subTypes[0]; }
	bool IsComposite() const override { return true; }
	bool HasElements() const override { return true; }
	uint32_t ElementCount() const override { return componentCount; }
	BILType *Element(uint32_t) const override { return subTypes[0]; }

  protected:
	bool OwnFieldsEqual(const BILType &other) const override;
	size_t OwnFieldsHash() const override { return componentCount; }
};

class BILMatrixType : public BILType
{
  public:
	uint32_t columnCount;
	BILMatrixType(uint32_t count, BILType *column);
	BILMatrixType(const BILMatrixType &other) = default;
	BILNode *Clone() const override { return new BILMatrixType(*this); }
	BILType *ColumnType() const { return subTypes[0]; }
	bool IsComposite() const override { return true; }
	bool HasElements() const override { return true; }
	uint32_t ElementCount() const override { return columnCount; }
	BILType *Element(uint32_t) const override { return subTypes[0]; }

  protected:
	bool OwnFieldsEqual(const BILType &other) const override;
	size_t OwnFieldsHash() const override { return columnCount; }
};

class BILArrayType : public BILType
{
  public:
	/* The length constant; none for a runtime array. */
	BILNode *length = nullptr;
	BILUse lengthUse;

	BILArrayType(BILNode *length, BILType *element);
	BILArrayType(const BILArrayType &other);
	~BILArrayType() override;
	BILNode *Clone() const override { return new BILArrayType(*this); }
	BILType *ElementType() const { return subTypes[0]; }
	void ReplaceUse(BILUse *use, BILNode *newNode) override;
	void RelinkUses() override;
	bool Equals(const BILNode &other) const override;
	size_t UniqueHash() const override;
	bool IsComposite() const override { return length != nullptr; }
	bool HasElements() const override;
	uint32_t ElementCount() const override;
	BILType *Element(uint32_t) const override { return subTypes[0]; }
	void SetArrayLength(BILNode *newLength);
};

class BILStructType : public BILType
{
  public:
	std::vector<std::string> memberNames;
	std::vector<BILDecorationMap> memberDecorations;

	BILStructType() : BILType(BILKindStructType) {}
	BILStructType(const BILStructType &other) = default;
	BILNode *Clone() const override { return new BILStructType(*this); }
	void AddMember(BILType *type, const std::string &memberName = std::string());
	BILType *MemberType(uint32_t i) const { return subTypes[i]; }
	bool IsComposite() const override { return true; }
	bool HasElements() const override { return true; }
	uint32_t ElementCount() const override { return SubTypeCount(); }
	BILType *Element(uint32_t i) const override { return SubType(i); }

  protected:
	bool OwnFieldsEqual(const BILType &other) const override;
	uint32_t SubTypePosition(const BILUse *use) const override { return static_cast<uint32_t>(use->index); }
};

class BILImageType : public BILType
{
  public:
	uint32_t dim;
	uint32_t depth;
	uint8_t arrayed;
	uint8_t ms;
	uint32_t sampled;
	uint32_t format;
	uint32_t access;

	BILImageType(BILType *sampledType, uint32_t dim, uint32_t depth, uint8_t arrayed, uint8_t ms, uint32_t sampled,
	             uint32_t format, uint32_t access);
	BILImageType(const BILImageType &other) = default;
	BILNode *Clone() const override { return new BILImageType(*this); }
	BILType *SampledType() const { return subTypes[0]; }

  protected:
	bool OwnFieldsEqual(const BILType &other) const override;
	size_t OwnFieldsHash() const override;
};

class BILSampledImageType : public BILType
{
  public:
	explicit BILSampledImageType(BILType *image);
	BILSampledImageType(const BILSampledImageType &other) = default;
	BILNode *Clone() const override { return new BILSampledImageType(*this); }
	BILType *Image() const { return subTypes[0]; }
};

class BILPointerType : public BILType
{
  public:
	uint32_t storageClass;
	BILPointerType(uint32_t storageClass, BILType *pointee);
	BILPointerType(const BILPointerType &other) = default;
	BILNode *Clone() const override { return new BILPointerType(*this); }
	BILType *Pointee() const { return subTypes[0]; }

  protected:
	bool OwnFieldsEqual(const BILType &other) const override;
	size_t OwnFieldsHash() const override { return storageClass; }
};

class BILForwardPointerType : public BILType
{
  public:
	uint32_t storageClass;
	explicit BILForwardPointerType(uint32_t storageClass)
		: BILType(BILKindForwardPointerType), storageClass(storageClass)
	{
	}
	BILForwardPointerType(const BILForwardPointerType &other) = default;
	BILNode *Clone() const override { return new BILForwardPointerType(*this); }

  protected:
	bool OwnFieldsEqual(const BILType &other) const override;
	size_t OwnFieldsHash() const override { return storageClass; }
};

/* Sub-type 0 is the return type, sub-type i + 1 parameter i. */
class BILFunctionType : public BILType
{
  public:
	BILFunctionType(BILType *returnType, const std::vector<BILType *> &parameters);
	BILFunctionType(const BILFunctionType &other) = default;
	BILNode *Clone() const override { return new BILFunctionType(*this); }
	BILType *ReturnType() const { return subTypes[0]; }
	uint32_t ParameterCount() const { return SubTypeCount() - 1; }
	BILType *ParameterType(uint32_t i) const { return subTypes[i + 1]; }
	std::vector<BILType *> ParameterTypes() const
	{
		return std::vector<BILType *>(subTypes.begin() + 1, subTypes.end());
	}

  protected:
	bool OwnFieldsEqual(const BILType &other) const override;
	uint32_t SubTypePosition(const BILUse *use) const override { return static_cast<uint32_t>(use->index + 1); }
};

class BILEventType : public BILType
{
  public:
	uint8_t device;
	explicit BILEventType(uint8_t device) : BILType(BILKindEventType), device(device) {}
	BILEventType(const BILEventType &other) = default;
	BILNode *Clone() const override { return new BILEventType(*this); }

  protected:
	bool OwnFieldsEqual(const BILType &other) const override;
	size_t OwnFieldsHash() const override { return device; }
};

class BILPipeType : public BILType
{
  public:
	uint32_t access;
	explicit BILPipeType(uint32_t access) : BILType(BILKindPipeType), access(access) {}
	BILPipeType(const BILPipeType &other) = default;
	BILNode *Clone() const override { return new BILPipeType(*this); }

  protected:
	bool OwnFieldsEqual(const BILType &other) const override;
	size_t OwnFieldsHash() const override { return access; }
};

/* The front end's process-wide setting, stored once by BILInit before any
 * compile starts; image classification reads its low byte. */
void BILSetInitSetting(uint32_t setting);
uint32_t BILInitSetting();

/* Compares two decoration maps as slot 14 does: exact, or leaving out the
 * layout decorations (Offset, ArrayStride, MatrixStride) when relaxed. */
bool BILDecorationsEqual(const BILDecorationMap &a, const BILDecorationMap &b, bool relaxed);

#endif /* GLINTOR_SPIRV_BIL_TYPES_H */
