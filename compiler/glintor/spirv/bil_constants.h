/*
 * Constants, strings and extended-instruction-set imports. Constants that
 * passes ask for are unique within their module: a getter builds a prototype
 * and returns the module's constant that Equals it, or a clone added to the
 * module. The reader's own constants are added as they come.
 */
#ifndef GLINTOR_SPIRV_BIL_CONSTANTS_H
#define GLINTOR_SPIRV_BIL_CONSTANTS_H

#include "bil_node.h"

class BILConstant : public BILValue
{
  public:
	BILType *type;
	BILUse typeUse;
	uint8_t isSpec;

	BILConstant(uint32_t kind, BILType *type, uint8_t isSpec);
	BILConstant(const BILConstant &other);
	~BILConstant() override;

	BILType *GetType() const override { return type; }
	void ReplaceUse(BILUse *use, BILNode *newNode) override;
	void RelinkUses() override;
	bool Equals(const BILNode &other) const override;
	size_t UniqueHash() const override;
	BILNode *Clone() const override;

	/* The module's unique constant of the same value and the given type;
	 * composite elements follow the type's elements. None, with an error in
	 * the module, when the type's structure does not fit
	 * (passes/bil_pass_utils.cpp). */
	BILConstant *WithType(BILType *target);

  protected:
	virtual bool OwnFieldsEqual(const BILConstant &) const { return true; }
	virtual size_t OwnFieldsHash() const { return 0; }
};

class BILBoolConstant : public BILConstant
{
  public:
	uint8_t value;
	BILBoolConstant(BILType *type, uint8_t value, uint8_t isSpec)
		: BILConstant(BILKindBoolConstant, type, isSpec), value(value)
	{
	}
	BILBoolConstant(const BILBoolConstant &other) = default;
	BILNode *Clone() const override { return new BILBoolConstant(*this); }

  protected:
	bool OwnFieldsEqual(const BILConstant &other) const override;
	size_t OwnFieldsHash() const override { return value; }
};

class BILIntConstant : public BILConstant
{
  public:
	uint64_t bits;
	BILIntConstant(BILType *type, uint64_t bits, uint8_t isSpec)
		: BILConstant(BILKindIntConstant, type, isSpec), bits(bits)
	{
	}
	BILIntConstant(const BILIntConstant &other) = default;
	BILNode *Clone() const override { return new BILIntConstant(*this); }

  protected:
	bool OwnFieldsEqual(const BILConstant &other) const override;
	size_t OwnFieldsHash() const override { return std::hash<uint64_t>()(bits); }
};

class BILFloatConstant : public BILConstant
{
  public:
	/* The half, single or double pattern, by the type's width. */
	uint64_t bits;
	BILFloatConstant(BILType *type, uint64_t bits, uint8_t isSpec)
		: BILConstant(BILKindFloatConstant, type, isSpec), bits(bits)
	{
	}
	BILFloatConstant(const BILFloatConstant &other) = default;
	BILNode *Clone() const override { return new BILFloatConstant(*this); }
	float ValueAsFloat() const;

  protected:
	bool OwnFieldsEqual(const BILConstant &other) const override;
	size_t OwnFieldsHash() const override { return std::hash<uint64_t>()(bits); }
};

class BILCompositeConstant : public BILConstant
{
  public:
	std::vector<BILNode *> constituents;
	std::vector<BILUse *> constituentUses;

	BILCompositeConstant(BILType *type, const std::vector<BILNode *> &constituents, uint8_t isSpec);
	BILCompositeConstant(const BILCompositeConstant &other);
	~BILCompositeConstant() override;
	BILNode *Clone() const override { return new BILCompositeConstant(*this); }
	void ReplaceUse(BILUse *use, BILNode *newNode) override;
	void RelinkUses() override;
	void SetConstituents(const std::vector<BILNode *> &list);
	void SetConstituent(uint32_t i, BILNode *node);

  protected:
	bool OwnFieldsEqual(const BILConstant &other) const override;
	size_t OwnFieldsHash() const override;
};

class BILSamplerConstant : public BILConstant
{
  public:
	uint32_t addressingMode;
	uint32_t normalized;
	uint32_t filterMode;
	BILSamplerConstant(BILType *type, uint32_t addressingMode, uint32_t normalized, uint32_t filterMode)
		: BILConstant(BILKindSamplerConstant, type, 0), addressingMode(addressingMode), normalized(normalized),
		  filterMode(filterMode)
	{
	}
	BILSamplerConstant(const BILSamplerConstant &other) = default;
	BILNode *Clone() const override { return new BILSamplerConstant(*this); }

  protected:
	bool OwnFieldsEqual(const BILConstant &other) const override;
	size_t OwnFieldsHash() const override { return addressingMode * 31u + normalized * 7u + filterMode; }
};

class BILNullConstant : public BILConstant
{
  public:
	explicit BILNullConstant(BILType *type) : BILConstant(BILKindNullConstant, type, 0) {}
	BILNullConstant(const BILNullConstant &other) = default;
	BILNode *Clone() const override { return new BILNullConstant(*this); }
};

class BILUndef : public BILConstant
{
  public:
	explicit BILUndef(BILType *type) : BILConstant(BILKindUndef, type, 0) {}
	BILUndef(const BILUndef &other) = default;
	BILNode *Clone() const override { return new BILUndef(*this); }
};

class BILSpecConstantOp : public BILConstant
{
  public:
	uint32_t opcode;
	BILOperandList operands;

	BILSpecConstantOp(BILType *type, uint32_t opcode, const BILOperandList &operands);
	BILSpecConstantOp(const BILSpecConstantOp &other);
	~BILSpecConstantOp() override;
	BILNode *Clone() const override { return new BILSpecConstantOp(*this); }
	void ReplaceUse(BILUse *use, BILNode *newNode) override;
	void RelinkUses() override;
	void SetOperands(const BILOperandList &list);

  protected:
	bool OwnFieldsEqual(const BILConstant &other) const override;
	size_t OwnFieldsHash() const override { return opcode; }

  private:
	void DropOperandUses();
	void RegisterOperandUses();
};

class BILString : public BILNode
{
  public:
	std::string text;
	explicit BILString(const std::string &text) : BILNode(BILKindString), text(text) {}
	BILString(const BILString &other) = default;
	BILNode *Clone() const override { return new BILString(*this); }
	~BILString() override;
};

enum BILExtInstSetId : uint32_t
{
	BILExtInstSetUnknown = 0,
	BILExtInstSetGLSLStd450 = 1,
	BILExtInstSetOpenCLStd = 2,
};

class BILExtInstSet : public BILValue
{
  public:
	uint32_t set;
	std::string setName;
	uint8_t isNonSemantic;
	explicit BILExtInstSet(const std::string &setName);
	BILExtInstSet(const BILExtInstSet &other) = default;
	BILNode *Clone() const override { return new BILExtInstSet(*this); }
	~BILExtInstSet() override;
};

/* Follows OpCopyObject to a constant; none when the chain ends elsewhere. */
BILConstant *FindConstantThroughCopies(BILNode *node);
/* The binary32 pattern of a binary16 value, converted exactly. */
uint32_t HalfToFloatBits(uint32_t half);
/* The binary16 pattern of a binary32 value, rounded to nearest even. */
uint32_t FloatToHalfBits(float value);

#endif /* GLINTOR_SPIRV_BIL_CONSTANTS_H */
