// DMA requests of user space through vpu_dma_transfer and
// vpu_dma_transfer_fast, over the stand-in OS layer and the simulated board.
// Every device-side field (addresses, size, direction, domain, map id) comes
// from the input; host addresses stay inside a host buffer as large as the
// largest size, since user space owns what its addresses reach.
#include <cstring>
#include <vector>

#include "sim_board.h"
#include "vpu_fixture.h"

namespace {

// Turns the fuzz bytes into 32-bit words, lowest byte first, and pads with zero bytes once the
// data runs out. Decoding therefore never fails: one last byte 0x05 still gives the word 5. The
// bytes are borrowed, so they must outlive the object.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint32_t Word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= (uint32_t)(at_ < size_ ? data_[at_++] : 0) << (8 * i);
        return v;
    }
    bool Empty() const { return at_ >= size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

constexpr uint32_t kHostSize = 0x10000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    vesk_sim_reset();
    vesk_sim_set_wait_grace_ms(0);
    Input in(data, size);
    // Twice the largest size, because a host address may start up to 0xffff bytes in and the
    // transfer may then run 0xffff bytes further.
    std::vector<uint8_t> host(2 * kHostSize);
    {
        // The inner scope ends the context before the board it points to, and both before the
        // function returns.
        ktest::SimBoard hal(13);
        VpuContext core(VPU_PRODUCT_WAVE517);
        core.ctx.hal_dev = hal.dev;
        core.ctx.dev = core.ctx.log_dev = hal.dev;
        core.ctx.chip_type = 13;
        core.ctx.bar_flags = in.Word() & 1;
        // Only the address of this variable matters: it stands for the open file that owns the
        // buffers.
        int file = 0;

        // The caller's own buffers: one visible, one device-only.
        std::vector<vpu_buffer_entry *> entries;
        for (uint32_t domain : {VPU_DOMAIN_VISIBLE, VPU_DOMAIN_INVISIBLE}) {
            vpudrv_buffer_t vb = {};
            vb.size = 0x4000;
            vb.domain = domain;
            if (vpu_alloc_dma_buffer(&vb, &core.ctx) != 0)
                continue;
            auto *e = new vpu_buffer_entry{};
            e->vb = vb;
            e->filp = &file;
            vesk_list_add_tail(&e->link, &core.ctx.vbp_list);
            entries.push_back(e);
        }
        vpudrv_buffer_t mapped = {};
        mapped.virt_addr = (uint64_t)(uintptr_t)host.data();
        mapped.size = kHostSize;
        vpu_dma_map_hostmem(&core.ctx, &mapped);

        for (int request = 0; request < 8 && !in.Empty(); request++) {
            uint32_t how = in.Word();
            vpu_dma_info_t info = {};
            vpudrv_buffer_t *sides[] = {&info.src, &info.dst};
            for (vpudrv_buffer_t *side : sides) {
                uint32_t pick = in.Word(), offset = in.Word();
                // With both buffers allocated, picks 0 and 1 name an owned buffer and 2 and 3 a
                // raw address from the input.
                if ((pick & 3) < entries.size()) {
                    *side = entries[pick & 3]->vb;
                    // The offset reaches 0x7fff while a buffer holds 0x4000 bytes, so starts past
                    // the end are tried too.
                    side->dev_addr += offset & 0x7fff;
                    side->phys_addr += offset & 0x7fff;
                } else {
                    side->dev_addr = ((uint64_t)in.Word() << 32) | offset;
                    side->phys_addr = side->dev_addr;
                }
                // Overwrites the buffer's real domain, so the claimed domain may disagree with
                // where the memory lies.
                side->domain = (pick >> 8) & 3;
                // Ids 0 to 6 are passed as they come; 7 is exchanged for the id of the real
                // mapping, so that the fast path gets past its lookup.
                side->map_id = (pick >> 16) & 0x7;
                if (side->map_id == 7)
                    side->map_id = mapped.map_id;
                side->virt_addr = (uint64_t)(uintptr_t)host.data() + (offset % kHostSize);
            }
            info.size = (how & 0xffff) % (kHostSize + 1);
            // Direction 3 is outside the three known ones. Bit 27 of the same word selects the
            // fast path.
            info.direction = (int)((how >> 28) & 3);
            if (how & 0x8000000u)
                vpu_dma_transfer_fast(&core.ctx, &info, &file);
            else
                vpu_dma_transfer(&core.ctx, &info, &file);
        }

        vpu_dma_unmap_hostmem(&core.ctx, &mapped);
        for (vpu_buffer_entry *e : entries) {
            // Unlinked first, since the context's list must not keep an entry that is about to be
            // deleted.
            vesk_list_del_init(&e->link);
            vpu_free_dma_buffer(&e->vb, &core.ctx);
            delete e;
        }
    }
    return 0;
}
