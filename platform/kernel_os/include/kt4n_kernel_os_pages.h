/*
 * Page allocation wrappers of the OS layer: physically contiguous blocks of
 * 4096 << order bytes. In user space a block is ordinary zeroable memory
 * whose kernel address is its own address.
 */
#ifndef KT4N_KERNEL_OS_PAGES_H
#define KT4N_KERNEL_OS_PAGES_H

#include "kt4n_kernel_os.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vesk_page;

#define kt4n_vesk_page_flag_kernel 0x1u
#define kt4n_vesk_page_flag_zero 0x2u

/* NULL on failure (also under vesk_sim_fail_alloc). */
struct vesk_page *kt4n_vesk_alloc_pages(unsigned flags, unsigned order);
void kt4n_vesk_free_pages(struct vesk_page *page, unsigned order);
void *kt4n_vesk_page_address(const struct vesk_page *page);

#ifdef __cplusplus
}
#endif

#endif
