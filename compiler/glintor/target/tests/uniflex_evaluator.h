/*
 * A small evaluator of the writer's records, for tests: it runs the integer,
 * float, bit and structured control opcodes that the numeric sequences use
 * over a register file keyed by register and channel, so a test can check a
 * sequence's result against the value computed on the host. Denormal float
 * results flush to zero, as the hardware's do. An opcode it does not know
 * is reported, never guessed.
 */
#ifndef GLINTOR_TARGET_TESTS_UNIFLEX_EVALUATOR_H
#define GLINTOR_TARGET_TESTS_UNIFLEX_EVALUATOR_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "target/tests/writer_test_support.h"

/* Holds the register file and both memories between calls. A test sets the inputs, calls Run or
   Step, and then reads the results with the same descriptors it used to build the records. */
class UniflexEvaluator
{
  public:
	/* Writes raw bits through the descriptor's swizzle and index register, exactly as Get reads
	   them, so a value goes back and forth unchanged. */
	void Set(const UniflexRegisterDesc *desc, uint32_t component, uint32_t bits) { file[Slot(desc, component)] = bits; }
	void SetFloat(const UniflexRegisterDesc *desc, uint32_t component, float value)
	{
		Set(desc, component, FloatBits(value));
	}
	uint32_t Get(const UniflexRegisterDesc *desc, uint32_t component) const
	{
		/* An immediate has no slot in the file; its number is the value itself, the same for each
		   component. */
		if (desc->regType == UFREG_TYPE_IMMEDIATE)
		{
			return desc->regNumber;
		}
		auto found = file.find(Slot(desc, component));
		/* A register that was not written reads as 0, so a missing write shows up as a wrong
		   result and not as an error. */
		return found == file.end() ? 0 : found->second;
	}
	/* The low word is in channel 0 and the high word in channel 1 of one register. Execute's own
	   pairs differ: they take the two words from two separate sources. */
	uint64_t GetPair(const UniflexRegisterDesc *desc) const { return Get(desc, 0) | (uint64_t)Get(desc, 1) << 32; }

	/* Runs the records from the given position; false with `error` set at
	 * the first opcode it does not know. */
	bool Run(const UniflexInstructionList &list, size_t from = 0, size_t to = SIZE_MAX)
	{
		/* One entry for each open conditional. The outer state is stored because neither ELSE nor
		   ENDIF can recover it from the condition alone. */
		std::vector<std::pair<bool, bool>> conditions; /* (active outside, condition) */
		bool active = true;
		const auto &records = list.Records();
		/* Runs the half-open range from `from` to `to`. The range must hold whole conditionals,
		   since ELSE and ENDIF read the entry left by their IFNZBIT. */
		for (size_t i = from; i < records.size() && i < to; ++i)
		{
			const UniflexInstructionRecord &r = *records[i];
			switch (r.opcode)
			{
			case UFOP_IFNZBIT:
				conditions.emplace_back(active, Get(r.sources[0], 0) != 0);
				/* A conditional inside a skipped branch stays skipped whatever its own condition
				   is, but it is still pushed so that its ENDIF has an entry to pop. */
				active = active && conditions.back().second;
				continue;
			case UFOP_ELSE:
				/* Active only if the surrounding code was active and the condition was false. With
				   an inactive outer branch, both arms are skipped. */
				active = conditions.back().first && !conditions.back().second;
				continue;
			case UFOP_ENDIF:
				active = conditions.back().first;
				conditions.pop_back();
				continue;
			default:
				break;
			}
			/* The back end converts a two-result instruction by one format:
			 * results that disagree are refused there. */
			if (r.dest != nullptr && r.dest2 != nullptr && r.dest->format != r.dest2->format)
			{
				error = "the two results differ in format: " + PrintRecord(r);
				return false;
			}
			/* Skipped records are not executed, so an unknown opcode in a branch that is not taken
			   goes unreported. */
			if (active && !Execute(r))
			{
				error = "cannot evaluate: " + PrintRecord(r);
				return false;
			}
		}
		return true;
	}

	/* One work-item's place in a list: the next record, and the open
	 * conditionals as in Run. */
	struct Thread
	{
		/* Index of the record that Step will run next; a jump overwrites it. */
		size_t next = 0;
		std::vector<std::pair<bool, bool>> conditions;
		bool active = true;
		bool Finished(const UniflexInstructionList &list) const { return next >= list.Records().size(); }
	};

	/* Runs one record for the thread, so that tests can interleave
	 * work-items; a JUMP goes back to its label's BLOCK, which must stand
	 * outside every conditional. False with `error` set as in Run. */
	bool Step(const UniflexInstructionList &list, Thread &thread)
	{
		const auto &records = list.Records();
		/* Moves on before running the record, so a jump can simply replace the position. The
		   thread must not be finished when this is called. */
		const UniflexInstructionRecord &r = *records[thread.next++];
		switch (r.opcode)
		{
		case UFOP_IFNZBIT:
			thread.conditions.emplace_back(thread.active, Get(r.sources[0], 0) != 0);
			thread.active = thread.active && thread.conditions.back().second;
			return true;
		case UFOP_ELSE:
			thread.active = thread.conditions.back().first && !thread.conditions.back().second;
			return true;
		case UFOP_ENDIF:
			thread.active = thread.conditions.back().first;
			thread.conditions.pop_back();
			return true;
		case UFOP_JUMP:
			/* A jump in a branch not taken falls through to the next record, which is how a
			   conditional exit from a loop works. */
			if (!thread.active)
			{
				return true;
			}
			for (size_t i = 0; i < records.size(); ++i)
			{
				/* Labels match by descriptor identity, not by number, so the JUMP and its BLOCK
				   must share one descriptor object. */
				if (records[i]->opcode == UFOP_BLOCK && records[i]->sources[0] == r.sources[0])
				{
					thread.next = i + 1;
					/* The jump may leave from inside conditionals whose ENDIF will not be reached.
					   As the label lies outside all of them, the stack starts empty again. */
					thread.conditions.clear();
					thread.active = true;
					return true;
				}
			}
			error = "no label for: " + PrintRecord(r);
			return false;
		default:
			break;
		}
		if (thread.active && !Execute(r))
		{
			error = "cannot evaluate: " + PrintRecord(r);
			return false;
		}
		return true;
	}

	/* Copies the bytes because reading a float through an integer pointer would break C++ aliasing
	   rules. */
	static uint32_t FloatBits(float value)
	{
		uint32_t bits;
		std::memcpy(&bits, &value, sizeof bits);
		return bits;
	}
	static float BitsFloat(uint32_t bits)
	{
		float value;
		std::memcpy(&value, &bits, sizeof value);
		return value;
	}

	/* Text for the record that stopped Run or Step. Nothing here clears it, so it has a meaning
	   only after one of them returned false. */
	std::string error;
	/* Control-point memory, one word per byte address that is a multiple
	 * of 4, read and written by the control-point operations. */
	std::map<uint64_t, uint32_t> controlPoints;
	/* The address the control-point bases give. */
	uint64_t controlPointBase = 0;
	/* Global memory of the memory operations, one word per byte address
	 * that is a multiple of 4; evaluators of the work-items of one kernel
	 * may share one. */
	std::map<uint64_t, uint32_t> ownMemory;
	/* Points to this evaluator's own map until a test redirects it to another's, which is how
	   work-items see each other's writes. The owner of the shared map must outlive the evaluators
	   using it. */
	std::map<uint64_t, uint32_t> *memory = &ownMemory;

  private:
	using SlotKey = std::tuple<uint32_t, uint32_t, uint32_t>;

	/* An indexed register moves by the index register's value times its
	 * stride, in words. */
	SlotKey Slot(const UniflexRegisterDesc *desc, uint32_t component) const
	{
		/* A scalar gives its one value to each channel that asks, so a vector operation can take a
		   scalar operand. */
		if (desc->componentCount <= 1)
		{
			component = 0;
		}
		uint32_t channel = UFREG_SWIZ_SELECT(desc->swizzle, component % 4);
		/* Registers hold four words, and components past the fourth run on into the next register.
		   Component 6 of register 5, with an unchanged channel order, is word (5 + 1) * 4 + 2 =
		   26. */
		uint32_t word = (desc->regNumber + component / 4) * 4 + channel;
		if (desc->indexRegister != nullptr)
		{
			word += Get(desc->indexRegister, 0) * desc->indexStride;
		}
		/* The type and array tag are part of the key, so equal numbers in different register banks
		   or arrays do not collide. */
		return SlotKey(desc->regType, desc->arrayTag, word);
	}

	static bool IsFloat(uint32_t format) { return format == UF_REGFORMAT_F32; }

	/* The destination modifier of a saturating integer sum. */
	static constexpr uint32_t UF_DEST_MOD_SATURATE_INTEGER = 3;

	/* Width in bits for the rotate, which must wrap within the narrow type; formats not listed
	   count as 32 bits. */
	static uint32_t FormatBits(uint32_t format)
	{
		switch (format)
		{
		case UF_REGFORMAT_I16:
		case UF_REGFORMAT_U16:
			return 16;
		case UF_REGFORMAT_I8_UN:
		case UF_REGFORMAT_U8_UN:
			return 8;
		default:
			return 32;
		}
	}

	/* Adds or subtracts in 64 bits, where two 32-bit operands cannot overflow, and then clamps.
	   Signed 2147483647 + 1 stays 2147483647, and unsigned 3 - 5 gives -2 and so 0. */
	static uint32_t SaturatingSum(bool add, bool isSigned, uint32_t a, uint32_t b)
	{
		if (isSigned)
		{
			int64_t sum = add ? (int64_t)(int32_t)a + (int32_t)b : (int64_t)(int32_t)a - (int32_t)b;
			return (uint32_t)(int32_t)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, sum));
		}
		int64_t sum = add ? (int64_t)a + b : (int64_t)a - b;
		return (uint32_t)std::max<int64_t>(0, std::min<int64_t>(UINT32_MAX, sum));
	}

	/* Keeps the sign, so a negative denormal becomes -0.0 and not +0.0. */
	static uint32_t Flush(float value)
	{
		if (std::fpclassify(value) == FP_SUBNORMAL)
		{
			value = std::copysign(0.0f, value);
		}
		return FloatBits(value);
	}

	/* Changes a value from one register format to another. Pairs without a rule of their own, such
	   as float to float, pass the bits through unchanged. */
	static uint32_t Convert(uint32_t bits, uint32_t from, uint32_t to, bool nearestEven)
	{
		if (IsFloat(from) && !IsFloat(to))
		{
			float value = BitsFloat(bits);
			if (std::isnan(value))
			{
				return 0;
			}
			/* Drops the fraction for MOV and rounds halves to even for MOV_RTE under the host's
			   default rounding mode: 2.5 gives 2 both ways, and 3.5 gives 3 or 4. */
			double whole = nearestEven ? std::nearbyint((double)value) : std::trunc((double)value);
			if (to == UF_REGFORMAT_I32)
			{
				/* Clamps before the cast, because casting an out-of-range double to an integer is
				   undefined in C++. A value of 3e9 gives 2147483647. */
				whole = std::fmax(std::fmin(whole, 2147483647.0), -2147483648.0);
				return (uint32_t)(int32_t)whole;
			}
			/* Negative values become 0 here. The other integer formats share this path, so a
			   narrow destination is clamped to 32 bits and not to its own range. */
			whole = std::fmax(std::fmin(whole, 4294967295.0), 0.0);
			return (uint32_t)whole;
		}
		if (!IsFloat(from) && IsFloat(to))
		{
			/* MOV rounds toward zero, MOV_RTE to nearest even. */
			double exact = from == UF_REGFORMAT_I32 ? (double)(int32_t)bits : (double)bits;
			/* The cast rounds to nearest even, so a result larger than the exact value is moved
			   one step back for MOV. The integer 16777219 casts to 16777220, and truncation then
			   gives 16777218. */
			float nearest = (float)exact;
			if (!nearestEven && std::fabs((double)nearest) > std::fabs(exact))
			{
				nearest = std::nextafter(nearest, 0.0f);
			}
			return FloatBits(nearest);
		}
		/* A narrow integer widens by its own signedness. */
		switch (from)
		{
		case UF_REGFORMAT_I16:
			/* The bits 0xFFFF read as -1 from I16 but as 65535 from U16. Narrowing happens here,
			   on reading, and not when the register is written. */
			return (uint32_t)(int32_t)(int16_t)bits;
		case UF_REGFORMAT_U16:
			return bits & 0xFFFFu;
		case UF_REGFORMAT_I8_UN:
			return (uint32_t)(int32_t)(int8_t)bits;
		case UF_REGFORMAT_U8_UN:
			return bits & 0xFFu;
		default:
			return bits;
		}
	}

	/* The default stands for SETBLE, so callers must pass one of the six comparison opcodes. With
	   a NaN operand, SETBNE alone is true. */
	template <typename T>
	static bool CompareValues(uint32_t opcode, T x, T y)
	{
		switch (opcode)
		{
		case UFOP_SETBEQ:
			return x == y;
		case UFOP_SETBNE:
			return x != y;
		case UFOP_SETBLT:
			return x < y;
		case UFOP_SETBGE:
			return x >= y;
		case UFOP_SETBGT:
			return x > y;
		default:
			return x <= y;
		}
	}

	/* The format picks how the bits are read: 0xFFFFFFFF is below 1 as I32 but above it as an
	   unsigned value. */
	static bool Compare(uint32_t opcode, uint32_t format, uint32_t a, uint32_t b)
	{
		if (IsFloat(format))
		{
			return CompareValues(opcode, BitsFloat(a), BitsFloat(b));
		}
		if (format == UF_REGFORMAT_I32)
		{
			return CompareValues(opcode, (int32_t)a, (int32_t)b);
		}
		return CompareValues(opcode, a, b);
	}

	/* Works in two stages. The first switch handles records that act as a whole, such as memory
	   access and 64-bit pairs, and returns from its cases. What is left goes through the loop
	   below, which computes one destination channel at a time. False means that the opcode has no
	   rule here. */
	bool Execute(const UniflexInstructionRecord &r)
	{
		auto src = [&](uint32_t n, uint32_t c) { return Get(r.sources[n], c); };
		/* A 64-bit operand takes two neighbouring sources, low word first, so the second operand
		   of a binary operation starts at source 2. */
		auto pair = [&](uint32_t n) { return (uint64_t)src(n, 0) | (uint64_t)src(n + 1, 0) << 32; };
		/* The low word goes to dest and the high word to dest2, so both must be present for the
		   opcodes that use this. */
		auto setPair = [&](uint64_t value)
		{
			Set(r.dest, 0, (uint32_t)value);
			Set(r.dest2, 0, (uint32_t)(value >> 32));
		};
		switch (r.opcode)
		{
		case UFOP_UNINIT:
		case UFOP_NOP:
		case UFOP_BLOCK:
		case UFOP_RET:
			return true;
		case UFOP_GETICPBASE:
		case UFOP_GETOCPBASE:
			setPair(controlPointBase);
			return true;
		case UFOP_GETICP2:
		case UFOP_GETOCP2:
			for (uint32_t c = 0; c < r.dest->componentCount; ++c)
			{
				/* Words lie 4 bytes apart from the address in sources 0 and 1. An address not yet
				   written is created and reads as 0. */
				Set(r.dest, c, controlPoints[pair(0) + 4 * c]);
			}
			return true;
		case UFOP_SETOCP2:
			/* The destination's channels are the words written. */
			for (uint32_t c = 0; c < r.dest->componentCount; ++c)
			{
				controlPoints[pair(0) + 4 * c] = src(2, c);
			}
			return true;
		case UFOP_MEM_ADD:
		case UFOP_MEM_SUB:
		case UFOP_MEM_CMPXCHG:
		{
			/* Sources: the address's high and low words, then the operand. */
			uint32_t &word = (*memory)[(uint64_t)src(1, 0) | (uint64_t)src(0, 0) << 32];
			/* Copied before the update because the destination gets the previous value in all
			   three cases, including a compare-exchange that did not store. */
			uint32_t old = word;
			word = r.opcode == UFOP_MEM_ADD   ? old + src(2, 0)
			       : r.opcode == UFOP_MEM_SUB ? old - src(2, 0)
			       : old == src(2, 0)         ? src(3, 0)
			                                  : old;
			Set(r.dest, 0, old);
			return true;
		}
		case UFOP_MEMST:
		{
			/* The high word comes first here, the reverse of the pair order used by the 64-bit
			   arithmetic. Source 2 is the number of words, and source 4 holds the data. */
			uint64_t address = (uint64_t)src(1, 0) | (uint64_t)src(0, 0) << 32;
			for (uint32_t k = 0; k < src(2, 0); ++k)
			{
				(*memory)[address + 4 * k] = src(4, k);
			}
			return true;
		}
		case UFOP_SHL64:
		case UFOP_SUB64:
		case UFOP_ADD64:
		case UFOP_ADD6432:
		case UFOP_ABS64:
		{
			uint64_t a = pair(0);
			uint64_t result = 0;
			if (r.opcode == UFOP_SHL64)
			{
				/* The amount is taken modulo 64, as the back end's expansion does. */
				result = a << (src(2, 0) & 63);
			}
			else if (r.opcode == UFOP_SUB64)
			{
				result = a - pair(2);
			}
			else if (r.opcode == UFOP_ADD64)
			{
				result = a + pair(2);
			}
			else if (r.opcode == UFOP_ADD6432)
			{
				uint32_t x = src(2, 0);
				/* An I32 addend is sign-extended, so 0xFFFFFFFF subtracts 1; in other formats it
				   adds 4294967295. */
				result = a + (r.sources[2]->format == UF_REGFORMAT_I32 ? (uint64_t)(int64_t)(int32_t)x : x);
			}
			else
			{
				/* Negates in unsigned arithmetic, so the most negative value maps to itself
				   without signed overflow. */
				result = (int64_t)a < 0 ? 0 - a : a;
			}
			setPair(result);
			return true;
		}
		case UFOP_SHR64:
			setPair(pair(0) >> (src(2, 0) & 63));
			return true;
		case UFOP_ROL64:
		{
			uint64_t a = pair(0);
			uint32_t shift = src(2, 0) & 63;
			/* A zero shift is handled apart, since the right shift would then be by 64, which is
			   undefined in C++. */
			setPair(shift == 0 ? a : (a << shift) | (a >> (64 - shift)));
			return true;
		}
		case UFOP_MUL64:
		case UFOP_MUL64HI:
		case UFOP_ADD64HI:
		{
			bool isSigned = r.sources[0]->format == UF_REGFORMAT_I32;
			/* Extended to 128 bits by the signedness; the arithmetic wraps
			 * in 128 bits, which keeps a signed product's bits. */
			auto wide = [&](uint32_t n)
			{
				uint64_t value = pair(n);
				return isSigned ? (unsigned __int128)(__int128)(int64_t)value : (unsigned __int128)value;
			};
			/* The upper half depends on the signedness. For operands that are all ones, the signed
			   product is (-1) * (-1) = 1 with an upper half of 0, while the unsigned upper half is
			   2^64 - 2. For ADD64HI on unsigned values, the upper half is the carry. */
			unsigned __int128 full = r.opcode == UFOP_ADD64HI ? wide(0) + wide(2) : wide(0) * wide(2);
			setPair(r.opcode == UFOP_MUL64 ? (uint64_t)full : (uint64_t)(full >> 64));
			return true;
		}
		case UFOP_ADD2:
		case UFOP_MUL2:
		case UFOP_MAD2:
			/* Widens 32-bit operands, computes in 64 bits and splits the result into low and high
			   words. Unsigned 0xFFFFFFFF + 1 gives 0 in dest and 1 in dest2. */
			for (uint32_t c = 0; c < r.dest->componentCount; ++c)
			{
				bool isSigned = r.sources[0]->format == UF_REGFORMAT_I32;
				auto wide = [&](uint32_t n)
				{ return isSigned ? (int64_t)(int32_t)src(n, c) : (int64_t)(uint64_t)src(n, c); };
				/* Multiplies as unsigned because the low 64 bits are the same for both signs, and
				   a large unsigned product would overflow a signed 64-bit type. */
				int64_t value = r.opcode == UFOP_ADD2   ? wide(0) + wide(1)
				                : r.opcode == UFOP_MUL2 ? (int64_t)((uint64_t)wide(0) * (uint64_t)wide(1))
				                                        : (int64_t)((uint64_t)wide(0) * (uint64_t)wide(1) + wide(2));
				Set(r.dest, c, (uint32_t)value);
				Set(r.dest2, c, (uint32_t)((uint64_t)value >> 32));
			}
			return true;
		case UFOP_DIV64:
		case UFOP_REM64:
		{
			/* The caller keeps to defined cases: no zero divisor, no overflow. */
			uint64_t a = pair(0), b = pair(2);
			bool isSigned = r.sources[0]->format == UF_REGFORMAT_I32;
			uint64_t result = r.opcode == UFOP_DIV64 ? (isSigned ? (uint64_t)((int64_t)a / (int64_t)b) : a / b)
			                                         : (isSigned ? (uint64_t)((int64_t)a % (int64_t)b) : a % b);
			setPair(result);
			return true;
		}
		case UFOP_DIV2:
			for (uint32_t c = 0; c < r.dest->componentCount; ++c)
			{
				/* Both operands are read before either result is stored, so dest may reuse a
				   source register without spoiling the remainder. Signed -7 by 2 gives -3 and -1,
				   and the divisor must not be zero. */
				uint32_t a = src(0, c), b = src(1, c);
				bool isSigned = r.sources[0]->format == UF_REGFORMAT_I32;
				Set(r.dest, c, isSigned ? (uint32_t)((int32_t)a / (int32_t)b) : a / b);
				Set(r.dest2, c, isSigned ? (uint32_t)((int32_t)a % (int32_t)b) : a % b);
			}
			return true;
		case UFOP_FTB64:
		{
			uint64_t a = pair(0);
			uint32_t top = 0xFFFFFFFFu;
			/* Scans upwards, so the last hit is the highest set bit: 0x100000001 gives 32. Zero
			   leaves the all-ones start value. */
			for (uint32_t bit = 0; bit < 64; ++bit)
			{
				if ((a >> bit) & 1)
				{
					top = bit;
				}
			}
			Set(r.dest, 0, top);
			return true;
		}
		case UFOP_SETBLT64:
		case UFOP_SETBGE64:
		case UFOP_SETBEQ64:
		case UFOP_SETBNE64:
		{
			uint64_t a = pair(0), b = pair(2);
			bool isSigned = r.sources[0]->format == UF_REGFORMAT_I32;
			bool less = isSigned ? (int64_t)a < (int64_t)b : a < b;
			bool result = r.opcode == UFOP_SETBLT64   ? less
			              : r.opcode == UFOP_SETBGE64 ? !less
			              : r.opcode == UFOP_SETBEQ64 ? a == b
			                                          : a != b;
			/* True is all ones, not 1, so the result can serve as a bit mask as well as a
			   condition. */
			Set(r.dest, 0, result ? 0xFFFFFFFFu : 0);
			return true;
		}
		default:
			break;
		}
		/* The operations below write through dest, so a record without one cannot be evaluated. */
		if (r.dest == nullptr)
		{
			return false;
		}
		for (uint32_t c = 0; c < r.dest->componentCount; ++c)
		{
			uint32_t value = 0;
			uint32_t format = r.dest->format;
			switch (r.opcode)
			{
			case UFOP_MOV:
			case UFOP_MOV_RTE:
			{
				uint32_t source = src(0, c);
				if (r.negateSource0 != 0)
				{
					/* The negation comes before the conversion and follows the source's format: a
					   sign bit flip for floats, two's complement for integers. */
					source = IsFloat(r.sources[0]->format) ? source ^ 0x80000000u : 0u - source;
				}
				value = Convert(source, r.sources[0]->format, format, r.opcode == UFOP_MOV_RTE);
				break;
			}
			/* Counts from the top bit, unlike LASTSETBIT below: an input of 1 gives 31 here and 0
			   there. Zero is tested first in these bit searches because the compiler builtins are
			   undefined for it. */
			case UFOP_LASTSETBIT_D3D:
				value = src(0, c) == 0 ? 0xFFFFFFFFu : (uint32_t)__builtin_clz(src(0, c));
				break;
			case UFOP_FIRSTSETBIT:
				value = src(0, c) == 0 ? 0xFFFFFFFFu : (uint32_t)__builtin_ctz(src(0, c));
				break;
			case UFOP_LASTSETBIT:
				value = src(0, c) == 0 ? 0xFFFFFFFFu : 31u - (uint32_t)__builtin_clz(src(0, c));
				break;
			case UFOP_COUNTBITS:
				value = (uint32_t)__builtin_popcount(src(0, c));
				break;
			case UFOP_BITREV:
				for (uint32_t bit = 0; bit < 32; ++bit)
				{
					value |= ((src(0, c) >> bit) & 1u) << (31 - bit);
				}
				break;
			case UFOP_ROL:
			{
				uint32_t width = FormatBits(r.sources[0]->format);
				/* A 32-bit mask is written out because shifting 1u by 32 is undefined. With 16
				   bits, 0x8001 rotated by 1 gives 0x0003. */
				uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
				uint32_t x = src(0, c) & mask, shift = src(1, c) % width;
				value = shift == 0 ? x : ((x << shift) | (x >> (width - shift))) & mask;
				break;
			}
			case UFOP_MIN:
			case UFOP_MAX:
			{
				uint32_t a = src(0, c), b = src(1, c);
				bool less = IsFloat(format)              ? BitsFloat(a) < BitsFloat(b)
				            : format == UF_REGFORMAT_I32 ? (int32_t)a < (int32_t)b
				                                         : a < b;
				/* One test serves both opcodes: MIN takes a when a is less, MAX takes a when it is
				   not. For 5 and 3, less is false, so MIN gives 3 and MAX gives 5. */
				value = (r.opcode == UFOP_MIN) == less ? a : b;
				break;
			}
			case UFOP_MAD:
				if (IsFloat(format))
				{
					value = Flush(BitsFloat(src(0, c)) * BitsFloat(src(1, c)) + BitsFloat(src(2, c)));
				}
				else
				{
					value = src(0, c) * src(1, c) + src(2, c);
				}
				break;
			case UFOP_TRC:
				value = FloatBits(std::trunc(BitsFloat(src(0, c))));
				break;
			case UFOP_MOVCBIT:
				value = src(0, c) != 0 ? src(1, c) : src(2, c);
				break;
			case UFOP_AND:
				value = src(0, c) & src(1, c);
				break;
			case UFOP_OR:
				value = src(0, c) | src(1, c);
				break;
			case UFOP_XOR:
				value = src(0, c) ^ src(1, c);
				break;
			case UFOP_NOT:
				value = ~src(0, c);
				break;
			case UFOP_SHL:
				/* Shifts of 32 or more give 0 explicitly, because the host's own shift is
				   undefined there. */
				value = src(1, c) >= 32 ? 0 : src(0, c) << src(1, c);
				break;
			case UFOP_SHR:
				value = src(1, c) >= 32 ? 0 : src(0, c) >> src(1, c);
				break;
			case UFOP_ASR:
				/* Limits the shift to 31, so larger amounts leave copies of the sign bit: 0 or all
				   ones. */
				value = (uint32_t)((int32_t)src(0, c) >> std::min(src(1, c), 31u));
				break;
			case UFOP_ADD:
			case UFOP_SUB:
			case UFOP_MUL:
				if (IsFloat(format))
				{
					float a = BitsFloat(src(0, c)), b = BitsFloat(src(1, c));
					value = Flush(r.opcode == UFOP_ADD ? a + b : r.opcode == UFOP_SUB ? a - b : a * b);
				}
				else if (r.destModifier == UF_DEST_MOD_SATURATE_INTEGER && r.opcode != UFOP_MUL)
				{
					value = SaturatingSum(r.opcode == UFOP_ADD, format == UF_REGFORMAT_I32, src(0, c), src(1, c));
				}
				else
				{
					uint32_t a = src(0, c), b = src(1, c);
					value = r.opcode == UFOP_ADD ? a + b : r.opcode == UFOP_SUB ? a - b : a * b;
				}
				break;
			/* Widening to 64 bits first lets the most negative integer give 2147483648, which fits
			   an unsigned register. Without an I32 format on either side, the sign bit is simply
			   cleared, as a float needs. */
			case UFOP_ABS:
				/* An integer magnitude may go into an unsigned register. */
				value = format == UF_REGFORMAT_I32 || r.sources[0]->format == UF_REGFORMAT_I32
				            ? (uint32_t)std::abs((int64_t)(int32_t)src(0, c))
				            : src(0, c) & 0x7FFFFFFFu;
				break;
			/* Integer division only, signed when the destination is I32. The test must avoid a
			   zero divisor and the overflow of the most negative value by -1. */
			case UFOP_DIV:
				value = format == UF_REGFORMAT_I32 ? (uint32_t)((int32_t)src(0, c) / (int32_t)src(1, c))
				                                   : src(0, c) / src(1, c);
				break;
			case UFOP_RECIP:
				/* The reciprocal of a very large float is denormal and becomes zero: 2^127 would
				   give 2^-127, below the normal range. */
				value = Flush(1.0f / BitsFloat(src(0, c)));
				break;
			case UFOP_FLR:
				value = FloatBits(std::floor(BitsFloat(src(0, c))));
				break;
			case UFOP_LOG:
				value = FloatBits(std::log2(BitsFloat(src(0, c))));
				break;
			case UFOP_CEIL:
				value = FloatBits(std::ceil(BitsFloat(src(0, c))));
				break;
			case UFOP_SETBEQ:
			case UFOP_SETBNE:
			case UFOP_SETBLT:
			case UFOP_SETBGE:
			case UFOP_SETBGT:
			case UFOP_SETBLE:
				/* Compares in the source's format, because the destination holds a mask and its
				   format says nothing about the operands. */
				value = Compare(r.opcode, r.sources[0]->format, src(0, c), src(1, c)) ? 0xFFFFFFFFu : 0;
				break;
			default:
				return false;
			}
			Set(r.dest, c, value);
		}
		return true;
	}

	/* Register contents as raw bits, keyed by bank, array tag and word. They stay between runs, so
	   a later run sees what an earlier one left. */
	std::map<SlotKey, uint32_t> file;
};

#endif /* GLINTOR_TARGET_TESTS_UNIFLEX_EVALUATOR_H */
