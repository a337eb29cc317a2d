/*
 * A stand-in for libdrm in the codec library's tests. It serves the three
 * functions the library loads (drmIoctl, drmPrimeHandleToFD,
 * drmPrimeFDToHandle) against a small model of a GPU DRM driver: GEM objects
 * with handles and names, the driver's chip-information, GEM-creation and
 * CPU-access requests, and PRIME export and import. Every call is recorded.
 *
 * The library loads it with dlopen; tests reach the control functions below
 * through the same handle (see fake_drm_client.h).
 */
#ifndef VESK_FAKE_DRM_H
#define VESK_FAKE_DRM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pseudo request numbers under which the PRIME calls are recorded. */
#define FAKE_DRM_PRIME_HANDLE_TO_FD 1ul
#define FAKE_DRM_PRIME_FD_TO_HANDLE 2ul

/* The driver's own requests. */
#define FAKE_DRM_IOCTL_CHIP_INFO 0xC0106470ul
#define FAKE_DRM_IOCTL_GEM_CREATE 0xC0106460ul
#define FAKE_DRM_IOCTL_CPU_PREPARE 0x40086462ul
#define FAKE_DRM_IOCTL_CPU_FINISH 0x40086463ul

typedef struct fake_drm_request {
  unsigned long request;
  uint8_t arg[16];  /* the argument record as passed (first 16 bytes) */
  uint32_t handle;  /* PRIME calls: the handle given or returned */
  uint32_t flags;   /* PRIME export: the flags */
  int32_t prime_fd; /* PRIME calls: the descriptor given or returned */
  int result;
} fake_drm_request_t;

/* Makes the dma-buf behind a new or exported GEM object. */
typedef int (*fake_drm_dmabuf_factory_t)(uint32_t size, void* context);

typedef struct fake_drm_control {
  void (*reset)(void);
  void (*set_dmabuf_factory)(fake_drm_dmabuf_factory_t factory, void* context);
  void (*set_chip)(uint32_t chip_type, uint8_t placement_flag);
  /* Fails the next `times` calls of request with err. */
  void (*fail)(unsigned long request, int err, int times);
  /* A GEM object of another process, reachable by its name. */
  uint32_t (*add_named)(uint32_t name, uint64_t size);
  int (*request_count)(void);
  fake_drm_request_t (*request_at)(int index);
  int (*open_handles)(void);
} fake_drm_control_t;

/* The control functions, for tests. */
const fake_drm_control_t* fake_drm_control(void);

#ifdef __cplusplus
}
#endif

#endif /* VESK_FAKE_DRM_H */
