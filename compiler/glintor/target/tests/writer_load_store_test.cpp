/*
 * Element stores into private memory and the unpacking of words into small
 * elements: the records run on the test evaluator over a private memory
 * filled with a pattern, and the memory afterwards must be the host's bytes
 * with the stored value copied in at its byte address, every other byte
 * kept. Also the offset operands of ray data.
 */
#include <cstring>
#include <vector>

#include <llvm/IR/Instructions.h>

#include "target/tests/uniflex_evaluator.h"
#include "target/tests/writer_test_support.h"

namespace
{

using LoadStoreTest = WriterTest;

/* One store per shape; the tests take its alignment and address space. */
const char kStores[] = R"(
define void @f(i8* %b1, i16* %h2, i16* %h1, i32* %w1, i32* %w4, <4 x i8>* %v1, <3 x i16>* %v2, <2 x i32>* %v4,
               i32 addrspace(1)* %g) {
  store i8 0, i8* %b1, align 1
  store i16 0, i16* %h2, align 2
  store i16 0, i16* %h1, align 1
  store i32 0, i32* %w1, align 1
  store i32 0, i32* %w4, align 4
  store <4 x i8> zeroinitializer, <4 x i8>* %v1, align 1
  store <3 x i16> zeroinitializer, <3 x i16>* %v2, align 2
  store <2 x i32> zeroinitializer, <2 x i32>* %v4, align 4
  store i32 0, i32 addrspace(1)* %g, align 4
  ret void
}
)";

constexpr uint32_t kMemoryWords = 8;

/* Private memory as the evaluator holds it: words of register type 14. */
struct PrivateMemory
{
	explicit PrivateMemory(UniflexEvaluator &run) : run(run)
	{
		for (uint32_t i = 0; i < kMemoryWords; ++i)
		{
			word.regNumber = i / 4;
			word.swizzle = ReplicateSwizzle(i % 4);
			run.Set(&word, 0, 0xA0B0C0D0u + i * 0x01010101u);
		}
	}
	std::vector<uint8_t> Bytes()
	{
		std::vector<uint8_t> bytes(4 * kMemoryWords);
		for (uint32_t i = 0; i < kMemoryWords; ++i)
		{
			word.regNumber = i / 4;
			word.swizzle = ReplicateSwizzle(i % 4);
			uint32_t bits = run.Get(&word, 0);
			std::memcpy(&bytes[4 * i], &bits, 4);
		}
		return bytes;
	}

	UniflexEvaluator &run;
	UniflexRegisterDesc word = []
	{
		UniflexRegisterDesc desc;
		desc.regType = UFREG_TYPE_INDEXABLETEMP;
		desc.format = UF_REGFORMAT_U32;
		return desc;
	}();
};

/* The stores of the fixture in order; a bad number throws. */
llvm::StoreInst &NthStore(llvm::Module &module, uint32_t n)
{
	std::vector<llvm::StoreInst *> stores;
	for (llvm::Instruction &instruction : llvm::instructions(module.getFunction("f")))
	{
		if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
		{
			stores.push_back(store);
		}
	}
	return *stores.at(n);
}

/* A private pointer register holding a word index or a byte address. */
UniflexRegisterDesc PointerRegister(bool wordIndex)
{
	UniflexRegisterDesc pointer;
	pointer.format = UF_REGFORMAT_U32;
	pointer.regNumber = 100;
	pointer.addressClass = wordIndex ? ADDRESS_CLASS_DWORD_INDEX : ADDRESS_CLASS_BYTE;
	return pointer;
}

/* Elements of 1, 2 and 4 bytes, at word-index and byte-address pointers,
 * whole words and parts of words, and elements that straddle two words. */
TEST_F(LoadStoreTest, PrivateElementStoresKeepTheOtherBytes)
{
	struct Row
	{
		const char *name;
		uint32_t store;
		uint32_t format;
		uint32_t count;
		bool wordIndex;
		uint32_t pointer; /* a word index or a byte address */
		uint32_t element;
		std::vector<uint32_t> values; /* one per component */
	};
	const Row rows[] = {
		{"byte at element 5 from word 1", 0, UF_REGFORMAT_U8_UN, 1, true, 1, 5, {0xFFFFFF5A}},
		{"half at bytes 2-3 of a word", 1, UF_REGFORMAT_U16, 1, true, 0, 1, {0x7777BEEF}},
		{"byte at an odd byte address", 0, UF_REGFORMAT_U8_UN, 1, false, 7, 0, {0x11}},
		{"half at byte address 6 plus one element", 1, UF_REGFORMAT_U16, 1, false, 6, 1, {0xCAFE}},
		{"half aligned 1 across two words", 2, UF_REGFORMAT_U16, 1, false, 7, 0, {0x1234}},
		{"word aligned 1 across two words", 3, UF_REGFORMAT_U32, 1, false, 5, 0, {0x89ABCDEF}},
		{"word aligned 4 is one move", 4, UF_REGFORMAT_U32, 1, true, 2, 1, {0x01020304}},
		{"two halves split into elements", 1, UF_REGFORMAT_U16, 2, true, 0, 2, {0xAAAA5555, 0x6666}},
		{"two words", 4, UF_REGFORMAT_U32, 2, false, 8, 1, {0x55, 0x66}},
	};
	Parse(kStores);
	for (const Row &row : rows)
	{
		GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
		const UniflexRegisterDesc *value = w.NewTempRegister(row.format, row.count, nullptr);
		UniflexRegisterDesc pointer = PointerRegister(row.wordIndex);
		w.StoreRegisterElement(value, &pointer, row.element, row.count, NthStore(*module, row.store));
		ASSERT_TRUE(w.CanEmit()) << row.name;

		UniflexEvaluator run;
		PrivateMemory memory(run);
		std::vector<uint8_t> expected = memory.Bytes();
		run.Set(&pointer, 0, row.pointer);
		uint32_t size = row.format == UF_REGFORMAT_U32 ? 4 : row.format == UF_REGFORMAT_U16 ? 2 : 1;
		uint32_t address = (row.wordIndex ? 4 * row.pointer : row.pointer) + row.element * size;
		for (uint32_t i = 0; i < row.count; ++i)
		{
			run.Set(value, i, row.values[i]);
			std::memcpy(&expected[address + i * size], &row.values[i], size);
		}
		ASSERT_TRUE(run.Run(w.CurrentList())) << run.error;
		EXPECT_EQ(memory.Bytes(), expected) << row.name << "\n" << PrintRecords(w.CurrentList());
	}
}

/* A word-index pointer needs no address arithmetic: the byte within the
 * word is the offset's, and the word's register carries the object's tag. */
TEST_F(LoadStoreTest, ElementRegistersOfAPrivateObject)
{
	Parse(R"(
define void @f() {
  %a = alloca [8 x i16], align 4
  %p = getelementptr [8 x i16], [8 x i16]* %a, i32 0, i32 0
  store i16 0, i16* %p, align 2
  ret void
}
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL, "f");
	w.SetMemoryObjectTag(module->getFunction("f")->getEntryBlock().getFirstNonPHI(), 5);
	UniflexRegisterDesc pointer = PointerRegister(true);
	pointer.value = ValueNamed("f", "p");
	const UniflexRegisterDesc *value = w.NewTempRegister(UF_REGFORMAT_U16, 1, nullptr);
	w.StoreRegisterElement(value, &pointer, 7, 1, NthStore(*module, 0));
	EXPECT_EQ(PrintRecords(w.CurrentList()), "AND r1.U32.x <- r0.U16.x, #0xffff.U32\n"
	                                         "AND r2.U32.x <- t14:c5[0].U32.w, #0xffff.U32\n"
	                                         "SHL r1.U32.x <- r1.U32.x, #0x10.U32\n"
	                                         "OR t14:c5[0].U32.w <- r2.U32.x, r1.U32.x\n");
	EXPECT_EQ(w.CurrentList().Records()[1]->sources[0]->indexRegister, &pointer);
}

/* Words stored one element of the access's alignment at a time: the bytes
 * in memory are the words' first bytes, up to the access size. */
TEST_F(LoadStoreTest, UnpackingWordsIntoSmallElements)
{
	struct Row
	{
		uint32_t store;
		uint32_t pointer; /* a byte address */
		std::vector<uint32_t> words;
		uint32_t bytes;
	};
	const Row rows[] = {
		{5, 3, {0x44332211}, 4},
		{6, 2, {0x22221111, 0x3333}, 6},
		{7, 4, {0xDEADBEEF, 0x01234567}, 8},
	};
	Parse(kStores);
	for (const Row &row : rows)
	{
		GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
		const UniflexRegisterDesc *source = w.NewTempRegister(UF_REGFORMAT_U32, (uint32_t)row.words.size(), nullptr);
		UniflexRegisterDesc pointer = PointerRegister(false);
		w.UnpackDwordsIntoSmallElements(source, &pointer, NthStore(*module, row.store));
		ASSERT_TRUE(w.CanEmit());

		UniflexEvaluator run;
		PrivateMemory memory(run);
		std::vector<uint8_t> expected = memory.Bytes();
		run.Set(&pointer, 0, row.pointer);
		for (uint32_t i = 0; i < row.words.size(); ++i)
		{
			run.Set(source, i, row.words[i]);
		}
		std::memcpy(&expected[row.pointer], row.words.data(), row.bytes);
		ASSERT_TRUE(run.Run(w.CurrentList())) << run.error;
		EXPECT_EQ(memory.Bytes(), expected) << "store " << row.store << "\n" << PrintRecords(w.CurrentList());
	}

	GlintorWriter &w = MakeWriter(API_KIND_OPENCL);
	UniflexRegisterDesc pointer = PointerRegister(false);
	w.UnpackDwordsIntoSmallElements(w.NewTempRegister(UF_REGFORMAT_U32, 1, nullptr), &pointer, NthStore(*module, 7));
	EXPECT_FALSE(w.CanEmit()) << "two words stored from a one-word source";
}

TEST_F(LoadStoreTest, IndexedOffsetOperands)
{
	Parse(R"(
define void @f(i32 %i) {
  ret void
}
)");
	GlintorWriter &w = MakeWriter(API_KIND_OPENCL, "f");
	llvm::Type *i32 = llvm::Type::getInt32Ty(context);
	llvm::Value *index = module->getFunction("f")->getArg(0);
	auto constant = [&](uint64_t v) { return llvm::ConstantInt::get(i32, v); };

	const UniflexRegisterDesc *folded = w.MakeIndexedOffsetOperand(constant(5), constant(3));
	EXPECT_EQ(folded->regType, WRITER_REGTYPE_INDEXED_OFFSET);
	EXPECT_EQ(folded->regNumber, 8u);
	EXPECT_EQ(folded->indexRegister, nullptr);
	EXPECT_EQ(folded->addressClass, ADDRESS_CLASS_NONE);

	const UniflexRegisterDesc *indexed = w.MakeIndexedOffsetOperand(constant(4), index);
	EXPECT_EQ(indexed->regNumber, 4u);
	EXPECT_EQ(indexed->format, UF_REGFORMAT_U32);
	EXPECT_EQ(indexed->indexRegister, w.GetValueRegister(index));
	EXPECT_EQ(indexed->addressClass, ADDRESS_CLASS_DWORD_INDEX);

	const UniflexRegisterDesc *zero = w.MakeIndexedOffsetOperand(constant(0), constant(0));
	EXPECT_EQ(zero, w.MakeIndexedOffsetOperand(constant(0), constant(0))) << "word 0 is one shared register";
	EXPECT_EQ(zero->regNumber, 0u);
	EXPECT_EQ(zero->regType, WRITER_REGTYPE_INDEXED_OFFSET);
	EXPECT_NE(w.MakeIndexedOffsetOperand(constant(0), index), zero);

	llvm::Type *i128 = llvm::Type::getInt128Ty(context);
	EXPECT_EQ(
		w.MakeIndexedOffsetOperand(llvm::ConstantInt::get(i128, llvm::APInt::getMaxValue(128)), constant(0))->regNumber,
		0xFFFFFFFFu)
		<< "an offset wider than 64 bits is all ones";
	EXPECT_TRUE(w.CanEmit());
	w.MakeIndexedOffsetOperand(index, constant(0));
	EXPECT_FALSE(w.CanEmit()) << "a non-constant offset";
}

} // namespace
