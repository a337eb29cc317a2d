/* Page blocks: an allocation whose address stands for both the page and its
 * kernel address. */
#include "os_internal.h"

struct vesk_page *kt4n_vesk_alloc_pages(unsigned flags, unsigned order)
{
    return os_alloc((size_t)4096 << order, (flags & kt4n_vesk_page_flag_zero) != 0, OS_ALLOC_OBJ);
}

void kt4n_vesk_free_pages(struct vesk_page *page, unsigned order)
{
    (void)order;
    os_free(page);
}

void *kt4n_vesk_page_address(const struct vesk_page *page) { return (void *)page; }
