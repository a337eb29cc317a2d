/* The interface header seen by a C compiler, as the kernel side sees it: the
 * static checks in the header run here in C too, and these answers let the
 * C++ test compare both views. The simulator library's header, a C
 * interface too, has its static checks run here as well. */
#include "uapi/vpu_ipcmodel_interface.h"
#include "uapi/vpu_kernel_interface.h"

size_t vpu_if_c_size(int which);

size_t vpu_if_c_size(int which)
{
    switch (which) {
    case 0: return sizeof(vpudrv_buffer_t);
    case 1: return sizeof(vpu_chip_info_t);
    case 2: return sizeof(vpu_mem_info_t);
    case 3: return sizeof(vpu_inst_id_info_t);
    case 4: return sizeof(vpu_load_info_t);
    case 5: return sizeof(vpu_workload_info_t);
    case 6: return sizeof(vpu_fence_info_t);
    case 7: return sizeof(vpu_src_buffer_info_t);
    case 8: return sizeof(vpu_dma_info_t);
    case 9: return sizeof(vpu_sync_cmd_info_t);
    case 10: return sizeof(vpu_async_cmd_info_t);
    case 11: return offsetof(vpu_async_cmd_info_t, refs[3].flag);
    default: return 0;
    }
}
