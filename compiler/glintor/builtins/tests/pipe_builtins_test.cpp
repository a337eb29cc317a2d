/*
 * The pipe built-ins run on a ring in host memory, one work-item at a time:
 * empty and full pipes, reservations that fit and that do not, packets of a
 * reservation, counts, indices near the top of their range and the invalid
 * reservation id.
 */
#include <cstdint>
#include <vector>

#include "builtins/tests/host_jit_support.h"

namespace
{

/* The pipe record as the pipe support pass lays it out. */
struct PipeRecord
{
	// Holds the host address of the ring as an integer, matching the i64 at the head of the IR
	// types. Fields must keep the order and widths of those types, because compiled code works on
	// this record directly.
	uint64_t storage;
	// Both indices may run past the capacity; the slot is the index modulo the capacity.
	uint32_t readIndex;
	uint32_t writeIndex;
	// Packets in the pipe are capacity - freeCount. A write reservation lowers the count as soon
	// as it is made.
	int32_t freeCount;
	int32_t capacity;
	uint32_t spare;
};

// An id is the index of the reservation's first packet, so 0 is a valid id and all ones stands for
// failure.
const uint32_t kInvalid = 0xFFFFFFFFu;

const char *const kPipeModule = "%opencl.pipe_wo_t = type { i64, i32, i32, i32, i32, i32 }\n"
								"%opencl.pipe_ro_t = type { i64, i32, i32, i32, i32, i32 }\n"
								"%opencl.reserve_id_t = type opaque\n";

/* The pipe types, each declaration, and a caller of each named
 * "host.<name>" that passes its parameters on, for the host to call. */
std::string CallersModule(std::initializer_list<const char *> declarations)
{
	std::string text = kPipeModule;
	for (const char *declaration : declarations)
	{
		const std::string signature(declaration);
		const size_t at = signature.find('@');
		const size_t open = signature.find('(', at);
		// Leaves out the space before "@". The signatures must follow the one form "result
		// @name(types)", with ", " between the types.
		const std::string result = signature.substr(0, at - 1);
		const std::string name = signature.substr(at + 1, open - at - 1);
		std::string parameters;
		std::string operands;
		size_t from = open + 1;
		// Stops at the closing parenthesis, so an empty parameter list adds nothing. A type
		// containing ", " would be split in two. "i1 @f(i32, i8*)" becomes "define i1 @host.f(i32
		// %a0, i8* %a1)" around "%r = call i1 @f(i32 %a0, i8* %a1)".
		for (unsigned i = 0; from < signature.size() - 1; ++i)
		{
			size_t comma = signature.find(", ", from);
			if (comma == std::string::npos)
				comma = signature.size() - 1;
			const std::string type = signature.substr(from, comma - from);
			parameters += (i == 0 ? "" : ", ") + type + " %a" + std::to_string(i);
			operands += (i == 0 ? "" : ", ") + type + " %a" + std::to_string(i);
			from = comma + 2;
		}
		text += "declare " + signature + "\n";
		// IR does not allow a name on a void call, so both "%r = " and the returned value are left
		// out for void.
		const bool isVoid = result == "void";
		text += "define " + result + " @host." + name + "(" + parameters + ") {\n  " + (isVoid ? "" : "%r = ") +
		        "call " + result + " @" + name + "(" + operands + ")\n  ret " + (isVoid ? "void" : result + " %r") +
		        "\n}\n";
	}
	return text + kOpenCL;
}

// The host functions below report these as the work-item's identity, so a test sets them before it
// calls a group built-in.
uint32_t g_localId[3];
uint32_t g_instance;
uint32_t g_barriers;

uint32_t HostLocalId(uint32_t d)
{
	return g_localId[d];
}
uint32_t HostInstanceNum()
{
	return g_instance;
}
uint32_t HostBroadcast(uint32_t value, uint32_t)
{
	// Work-items run one at a time, so the caller's own value serves as the broadcast one. That is
	// right for instance 0, which made the reservation.
	return value;
}
void HostBarrier(uint32_t)
{
	// Counting is enough, as there is no second work-item to wait for.
	++g_barriers;
}

uint32_t IdOf(void *id)
{
	// The id travels in the pointer's value, and the pointer is not to be dereferenced. Only the
	// low 32 bits count, however the upper ones were filled.
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id));
}
void *IdValue(uint32_t id)
{
	return reinterpret_cast<void *>(static_cast<uintptr_t>(id));
}

using Packet = int32_t (*)(PipeRecord *, int32_t *, uint32_t, uint32_t);
using ReservedPacket = int32_t (*)(PipeRecord *, void *, uint32_t, int32_t *, uint32_t, uint32_t);
using Reserve = void *(*)(PipeRecord *, uint32_t, uint32_t, uint32_t);
using WorkGroupReserve = void *(*)(PipeRecord *, uint32_t, uint32_t, uint32_t, uint32_t *, uint32_t *);
using Count = int32_t (*)(PipeRecord *, uint32_t, uint32_t);
using IsValid = bool (*)(void *);

class PipeBuiltinsTest : public HostTest
{
  protected:
	void SetUp() override
	{
		HostTest::SetUp();
		ParseAndWriteBuiltins(CallersModule(
			{"i32 @__write_pipe_2(%opencl.pipe_wo_t addrspace(1)*, i32*, i32, i32)",
		     "i32 @__read_pipe_2(%opencl.pipe_ro_t addrspace(1)*, i32*, i32, i32)",
		     "i32 @__write_pipe_4(%opencl.pipe_wo_t addrspace(1)*, %opencl.reserve_id_t*, i32, i32*, i32, i32)",
		     "i32 @__read_pipe_4(%opencl.pipe_ro_t addrspace(1)*, %opencl.reserve_id_t*, i32, i32*, i32, i32)",
		     "%opencl.reserve_id_t* @__reserve_write_pipe(%opencl.pipe_wo_t addrspace(1)*, i32, i32, i32)",
		     "%opencl.reserve_id_t* @__reserve_read_pipe(%opencl.pipe_ro_t addrspace(1)*, i32, i32, i32)",
		     "%opencl.reserve_id_t* @__sub_group_reserve_write_pipe(%opencl.pipe_wo_t addrspace(1)*, i32, i32, i32)",
		     "%opencl.reserve_id_t* @__work_group_reserve_read_pipe(%opencl.pipe_ro_t addrspace(1)*, i32, i32, i32, "
		     "[2 x i32] addrspace(3)*, i32*)",
		     "void @__commit_write_pipe(%opencl.pipe_wo_t addrspace(1)*, %opencl.reserve_id_t*, i32, i32)",
		     "i32 @__get_pipe_num_packets_ro(%opencl.pipe_ro_t addrspace(1)*, i32, i32)",
		     "i32 @__get_pipe_max_packets_wo(%opencl.pipe_wo_t addrspace(1)*, i32, i32)",
		     "i1 @_Z19is_valid_reserve_id13ocl_reserveid(%opencl.reserve_id_t*)"}));
		// The helpers appear when the built-ins are written, so this search comes after that step.
		// It goes by part of the name and must be done before Compile() resolves the symbols.
		for (llvm::Function &function : *module)
		{
			const std::string name = function.getName().str();
			if (name.find("GetInstanceNum") != std::string::npos)
				Bind(name, &HostInstanceNum);
			else if (name.find("subgroupBroadcast") != std::string::npos)
				Bind(name, &HostBroadcast);
			else if (name.find("barrier") != std::string::npos && function.isDeclaration())
				Bind(name, &HostBarrier);
		}
		Bind("host.ugetlocalid", &HostLocalId);
		// The intrinsic's name is replaced with that of the bound host function, so the call is
		// compiled as one to an ordinary symbol.
		Rename("llvm.qlu.ugetlocalid", "host.ugetlocalid");
		ASSERT_TRUE(Compile()) << printed;
		write = Lookup<int32_t(PipeRecord *, int32_t *, uint32_t, uint32_t)>("host.__write_pipe_2");
		read = Lookup<int32_t(PipeRecord *, int32_t *, uint32_t, uint32_t)>("host.__read_pipe_2");
		writeReserved =
			Lookup<int32_t(PipeRecord *, void *, uint32_t, int32_t *, uint32_t, uint32_t)>("host.__write_pipe_4");
		readReserved =
			Lookup<int32_t(PipeRecord *, void *, uint32_t, int32_t *, uint32_t, uint32_t)>("host.__read_pipe_4");
		reserveWrite = Lookup<void *(PipeRecord *, uint32_t, uint32_t, uint32_t)>("host.__reserve_write_pipe");
		reserveRead = Lookup<void *(PipeRecord *, uint32_t, uint32_t, uint32_t)>("host.__reserve_read_pipe");
		subGroupReserveWrite =
			Lookup<void *(PipeRecord *, uint32_t, uint32_t, uint32_t)>("host.__sub_group_reserve_write_pipe");
		workGroupReserveRead = Lookup<void *(PipeRecord *, uint32_t, uint32_t, uint32_t, uint32_t *, uint32_t *)>(
			"host.__work_group_reserve_read_pipe");
		numPackets = Lookup<int32_t(PipeRecord *, uint32_t, uint32_t)>("host.__get_pipe_num_packets_ro");
		maxPackets = Lookup<int32_t(PipeRecord *, uint32_t, uint32_t)>("host.__get_pipe_max_packets_wo");
		isValid = Lookup<bool(void *)>("host._Z19is_valid_reserve_id13ocl_reserveid");
		// A fatal failure in SetUp keeps googletest from running the test body, so no test calls
		// through a null entry.
		ASSERT_TRUE(write && read && writeReserved && readReserved && reserveWrite && reserveRead &&
		            subGroupReserveWrite && workGroupReserveRead && numPackets && maxPackets && isValid);
	}

	/* A fresh pipe of `capacity` packets over `ring`, its indices at
	 * `start`. */
	PipeRecord MakePipe(std::vector<int32_t> &ring, int32_t capacity, uint32_t start = 0)
	{
		// -7 marks slots that have not been written; the tests do not write that value.
		ring.assign(static_cast<size_t>(capacity), -7);
		// The record keeps the address of the vector's data, so the ring must outlive the pipe and
		// must not be resized while it is in use.
		return {reinterpret_cast<uintptr_t>(ring.data()), start, start, capacity, capacity, 0};
	}

	Packet write = nullptr;
	Packet read = nullptr;
	ReservedPacket writeReserved = nullptr;
	ReservedPacket readReserved = nullptr;
	Reserve reserveWrite = nullptr;
	Reserve reserveRead = nullptr;
	Reserve subGroupReserveWrite = nullptr;
	WorkGroupReserve workGroupReserveRead = nullptr;
	Count numPackets = nullptr;
	Count maxPackets = nullptr;
	IsValid isValid = nullptr;
};

TEST_F(PipeBuiltinsTest, PacketsGoRoundTheRingInOrder)
{
	std::vector<int32_t> ring;
	PipeRecord pipe = MakePipe(ring, 3);
	int32_t value = 0;
	// The trailing 4, 4 are the packet's size and alignment, matching the ring's int32_t.
	EXPECT_EQ(numPackets(&pipe, 4, 4), 0);
	EXPECT_EQ(maxPackets(&pipe, 4, 4), 3);
	/* Empty: the read fails and the count comes back to the capacity. */
	EXPECT_EQ(read(&pipe, &value, 4, 4), -1);
	EXPECT_EQ(pipe.freeCount, 3);
	EXPECT_EQ(pipe.readIndex, 0u);
	for (int32_t v : {10, 11, 12})
	{
		value = v;
		EXPECT_EQ(write(&pipe, &value, 4, 4), 0);
	}
	EXPECT_EQ(numPackets(&pipe, 4, 4), 3);
	/* Full: the write fails and the count comes back to 0. */
	value = 99;
	EXPECT_EQ(write(&pipe, &value, 4, 4), -1);
	EXPECT_EQ(pipe.freeCount, 0);
	for (int32_t v : {10, 11})
	{
		EXPECT_EQ(read(&pipe, &value, 4, 4), 0);
		EXPECT_EQ(value, v);
	}
	value = 13;
	EXPECT_EQ(write(&pipe, &value, 4, 4), 0);
	// Write number 3 lands in slot 3 % 3 = 0, which the first read had freed.
	EXPECT_EQ(ring[0], 13); /* the fourth packet wrapped round */
	for (int32_t v : {12, 13})
	{
		EXPECT_EQ(read(&pipe, &value, 4, 4), 0);
		EXPECT_EQ(value, v);
	}
	EXPECT_EQ(numPackets(&pipe, 4, 4), 0);
}

/* Indices near the top of their range: a slot from a single-precision
 * quotient would fall outside the ring here; the bound brings the other
 * side's index back to its remainder. */
TEST_F(PipeBuiltinsTest, IndicesNearTheirLimitsStayInTheRing)
{
	// 2^24 + 1 is the first integer a float cannot hold, and the other start is 16 below the wrap
	// of 32 bits. Both leave the remainder 2 by 7, so the packet belongs in slot 2.
	for (uint32_t start : {(1u << 24) + 1, 0xFFFFFFF0u})
	{
		std::vector<int32_t> ring;
		PipeRecord pipe = MakePipe(ring, 7, start);
		int32_t value = 5;
		ASSERT_EQ(write(&pipe, &value, 4, 4), 0);
		EXPECT_EQ(ring[start % 7], 5) << start;
		// A write reduces the read index and a read reduces the write index, so neither side
		// alters its own index beyond advancing it.
		EXPECT_EQ(pipe.readIndex, start % 7) << "bounded by the write";
		value = 0;
		ASSERT_EQ(read(&pipe, &value, 4, 4), 0) << start;
		EXPECT_EQ(value, 5) << start;
		EXPECT_LT(pipe.writeIndex, 7u) << "bounded by the read";
	}
}

TEST_F(PipeBuiltinsTest, ReservationsFitOrLeaveTheCountsAlone)
{
	std::vector<int32_t> ring;
	PipeRecord pipe = MakePipe(ring, 4);
	void *none = reserveRead(&pipe, 1, 4, 4);
	EXPECT_EQ(IdOf(none), kInvalid);
	EXPECT_FALSE(isValid(none));
	// A refused reservation gives back what it took from the count.
	EXPECT_EQ(pipe.freeCount, 4);

	void *id = reserveWrite(&pipe, 3, 4, 4);
	EXPECT_EQ(IdOf(id), 0u);
	EXPECT_TRUE(isValid(id)) << "id 0 is valid";
	EXPECT_EQ(pipe.freeCount, 1);
	// One slot is free after the first reservation, so a request for two is refused as a whole.
	EXPECT_EQ(IdOf(reserveWrite(&pipe, 2, 4, 4)), kInvalid);
	EXPECT_EQ(pipe.freeCount, 1);
	for (uint32_t k = 0; k < 3; ++k)
	{
		int32_t value = static_cast<int32_t>(20 + k);
		EXPECT_EQ(writeReserved(&pipe, id, k, &value, 4, 4), 0);
	}
	EXPECT_EQ((std::vector<int32_t>(ring.begin(), ring.begin() + 3)), (std::vector<int32_t>{20, 21, 22}));

	// No commit is needed for this to succeed: the write reservation alone makes 4 - 1 = 3 packets
	// count as present.
	void *readId = reserveRead(&pipe, 2, 4, 4);
	ASSERT_EQ(IdOf(readId), 0u);
	int32_t value = 0;
	EXPECT_EQ(readReserved(&pipe, readId, 1, &value, 4, 4), 0);
	// Packet 1 of a reservation starting at 0 is slot 1, which holds 21.
	EXPECT_EQ(value, 21);

	/* The invalid id names no packets: the ring is not touched. */
	value = 77;
	EXPECT_EQ(writeReserved(&pipe, IdValue(kInvalid), 0, &value, 4, 4), -1);
	EXPECT_EQ(readReserved(&pipe, IdValue(kInvalid), 2, &value, 4, 4), -1);
	EXPECT_EQ(value, 77);
	// Used as an index, the invalid id would select 0xFFFFFFFF % 4 = 3, so this is the slot a
	// missing check would overwrite.
	EXPECT_EQ(ring[3], -7);
}

TEST_F(PipeBuiltinsTest, GroupReservationsShareOneId)
{
	std::vector<int32_t> ring;
	PipeRecord pipe = MakePipe(ring, 8);
	g_instance = 0;
	EXPECT_EQ(IdOf(subGroupReserveWrite(&pipe, 5, 4, 4)), 0u);
	EXPECT_EQ(pipe.freeCount, 3);

	/* The group's first work-item reserves; the two entries alternate. */
	uint32_t entries[2] = {1234, 1234};
	// Selects the entry for the next reservation. Each call flips it, so the result of one is not
	// overwritten by the one right after it.
	uint32_t index = 0;
	g_localId[0] = g_localId[1] = g_localId[2] = 0;
	g_barriers = 0;
	// Five packets are present, as 8 - 3 = 5. Taking two leaves three, too few for the four asked
	// for next.
	EXPECT_EQ(IdOf(workGroupReserveRead(&pipe, 2, 4, 4, entries, &index)), 0u);
	EXPECT_EQ(entries[0], 0u);
	EXPECT_EQ(index, 1u);
	EXPECT_EQ(IdOf(workGroupReserveRead(&pipe, 4, 4, 4, entries, &index)), kInvalid) << "only 3 are in the pipe";
	EXPECT_EQ(entries[1], kInvalid);
	EXPECT_EQ(index, 0u);
	// One barrier for each call, whether or not the reservation succeeded.
	EXPECT_EQ(g_barriers, 2u);
	/* Another work-item reads what the first left. */
	g_localId[0] = 3;
	// Set by hand to a value no reservation here returned, so getting 6 back shows the entry was
	// read. The unchanged count of 5 shows that this work-item reserved nothing itself.
	entries[0] = 6;
	EXPECT_EQ(IdOf(workGroupReserveRead(&pipe, 1, 4, 4, entries, &index)), 6u);
	EXPECT_EQ(pipe.freeCount, 5);
}

} // namespace
