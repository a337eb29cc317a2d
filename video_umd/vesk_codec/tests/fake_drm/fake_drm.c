/*
 * Answers DRM calls from fixed tables of objects, planned failures and recorded requests, all
 * guarded by one mutex. The three libdrm calls follow one path: take the lock, record the call,
 * let a planned failure replace the normal answer, and store the result in the record. Tests
 * prepare and inspect the same tables through the function table at the end. The state belongs to
 * the process and lasts from test to test until reset is called.
 */
#define _GNU_SOURCE
#include "fake_drm.h"

#include <drm.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/ioctl.h>

#define MAX_OBJECTS 64
#define MAX_REQUESTS 256
#define MAX_FAILURES 8

/* Keeps the entry points visible to dlsym even if the build hides symbols by default. */
#define EXPORT __attribute__((visibility("default")))

/* A slot is free while used is 0, and a name of 0 means the object has none. Lookups must check
   used first, because a closed object keeps its old values. */
typedef struct gem_object {
  int used;
  uint32_t handle;
  uint32_t name;
  uint64_t size;
  uint32_t placement;
  int dmabuf_fd; /* -1 until first exported */
} gem_object_t;

/* A plan is live while times is above 0; a slot counted down to 0 is free again. */
typedef struct failure {
  unsigned long request;
  int err;
  int times;
} failure_t;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static gem_object_t g_objects[MAX_OBJECTS];
static fake_drm_request_t g_requests[MAX_REQUESTS];
static int g_request_count;
static failure_t g_failures[MAX_FAILURES];
static uint32_t g_next_handle = 1;
static uint32_t g_chip_type = 13;
static uint8_t g_placement_flag;
static fake_drm_dmabuf_factory_t g_factory;
static void* g_factory_context;

static fake_drm_request_t* record(unsigned long request, const void* arg, size_t size) {
  /* Once the log is full, calls share this record: they are still answered, but neither counted
     nor shown to tests. It is static because the caller writes to it after this function returns. */
  static fake_drm_request_t overflow;
  fake_drm_request_t* r =
      g_request_count < MAX_REQUESTS ? &g_requests[g_request_count++] : &overflow;
  memset(r, 0, sizeof(*r));
  r->request = request;
  /* Copied before the request is answered, so the log holds what the caller passed in, not the
     results. A shorter argument leaves the remaining bytes zero. */
  if (arg != NULL) memcpy(r->arg, arg, size < sizeof(r->arg) ? size : sizeof(r->arg));
  return r;
}

/* Uses up one planned failure and returns its error, or 0 if none is planned. After a plan of EIO
   with times 2, two matching calls get EIO and the third is answered normally. */
static int injected(unsigned long request) {
  for (int i = 0; i < MAX_FAILURES; i++) {
    if (g_failures[i].times > 0 && g_failures[i].request == request) {
      g_failures[i].times--;
      return g_failures[i].err;
    }
  }
  return 0;
}

static gem_object_t* by_handle(uint32_t handle) {
  for (int i = 0; i < MAX_OBJECTS; i++)
    if (g_objects[i].used && g_objects[i].handle == handle) return &g_objects[i];
  return NULL;
}

/* Slots are reused but handles keep counting up: if handle 1 in slot 0 is closed, the next object
   takes slot 0 with handle 2, so the stale handle 1 finds nothing. Returns NULL when all slots are
   taken. */
static gem_object_t* new_object(uint64_t size) {
  for (int i = 0; i < MAX_OBJECTS; i++) {
    if (!g_objects[i].used) {
      memset(&g_objects[i], 0, sizeof(g_objects[i]));
      g_objects[i].used = 1;
      g_objects[i].handle = g_next_handle++;
      g_objects[i].size = size;
      g_objects[i].dmabuf_fd = -1;
      return &g_objects[i];
    }
  }
  return NULL;
}

static int fail(fake_drm_request_t* r, int err) {
  r->result = -1;
  errno = err;
  return -1;
}

#ifndef FAKE_DRM_WITHOUT_IOCTL
/* Runs with the lock held and writes results into the caller's argument. It is left out together
   with drmIoctl when FAKE_DRM_WITHOUT_IOCTL is defined, which gives a library lacking that symbol. */
static int answer(unsigned long request, void* arg, fake_drm_request_t* r) {
  switch (request) {
    case FAKE_DRM_IOCTL_CHIP_INFO: {
      uint8_t* chip = arg;
      /* Only bytes 0 to 3 and byte 8 are written; the rest of the record stays as the caller left
         it. */
      memcpy(chip, &g_chip_type, 4);
      chip[8] = g_placement_flag;
      return 0;
    }
    case FAKE_DRM_IOCTL_GEM_CREATE: {
      uint64_t size;
      uint32_t placement;
      /* The record is read by offset: size at 0, placement at 8, and the new handle goes back at
         12. memcpy avoids assuming that arg is aligned. */
      memcpy(&size, arg, 8);
      memcpy(&placement, (uint8_t*)arg + 8, 4);
      gem_object_t* o = new_object(size);
      if (o == NULL) return fail(r, ENOMEM);
      o->placement = placement;
      memcpy((uint8_t*)arg + 12, &o->handle, 4);
      return 0;
    }
    case FAKE_DRM_IOCTL_CPU_PREPARE:
    case FAKE_DRM_IOCTL_CPU_FINISH: {
      uint32_t handle;
      memcpy(&handle, arg, 4);
      return by_handle(handle) != NULL ? 0 : fail(r, ENOENT);
    }
    case DRM_IOCTL_GEM_OPEN: {
      struct drm_gem_open* open = arg;
      for (int i = 0; i < MAX_OBJECTS; i++) {
        /* Unnamed objects are skipped, so a request for name 0 cannot match one. Opening a name
           twice gives the same handle without counting, and a single close ends both. */
        if (g_objects[i].used && g_objects[i].name != 0 && g_objects[i].name == open->name) {
          open->handle = g_objects[i].handle;
          open->size = g_objects[i].size;
          return 0;
        }
      }
      return fail(r, ENOENT);
    }
    case DRM_IOCTL_GEM_CLOSE: {
      struct drm_gem_close* close = arg;
      gem_object_t* o = by_handle(close->handle);
      /* A second close of the same handle ends here too, since by_handle ignores freed slots. */
      if (o == NULL) return fail(r, EINVAL);
      o->used = 0;
      return 0;
    }
    default:
      return fail(r, ENOTTY);
  }
}

EXPORT int drmIoctl(int fd, unsigned long request, void* arg) {
  (void)fd;
  pthread_mutex_lock(&g_lock);
  /* The argument size is encoded in the request number: 0xC0106470 gives 16 bytes, 0x40086462
     gives 8. */
  fake_drm_request_t* r = record(request, arg, _IOC_SIZE(request));
  int err = injected(request);
  int ret = err != 0 ? fail(r, err) : answer(request, arg, r);
  r->result = ret;
  /* Unlocking might change errno, so it is saved before and put back after. */
  err = errno;
  pthread_mutex_unlock(&g_lock);
  errno = err;
  return ret;
}
#endif

EXPORT int drmPrimeHandleToFD(int fd, uint32_t handle, uint32_t flags, int* prime_fd) {
  (void)fd;
  pthread_mutex_lock(&g_lock);
  fake_drm_request_t* r = record(FAKE_DRM_PRIME_HANDLE_TO_FD, NULL, 0);
  r->handle = handle;
  r->flags = flags;
  gem_object_t* o = by_handle(handle);
  int err = injected(FAKE_DRM_PRIME_HANDLE_TO_FD);
  int ret = 0;
  /* A planned failure wins over an unknown handle. This check also keeps the next step from using
     a null object. */
  if (err == 0 && o == NULL) err = ENOENT;
  if (err == 0 && o->dmabuf_fd < 0) {
    /* The descriptor is made on first export and kept, so later exports return the same number.
       Without a factory the export fails with ENOMEM. */
    o->dmabuf_fd = g_factory != NULL ? g_factory((uint32_t)o->size, g_factory_context) : -1;
    if (o->dmabuf_fd < 0) err = ENOMEM;
  }
  if (err != 0) {
    ret = fail(r, err);
  } else {
    *prime_fd = o->dmabuf_fd;
    r->prime_fd = o->dmabuf_fd;
  }
  r->result = ret;
  pthread_mutex_unlock(&g_lock);
  /* Unlike drmIoctl, a successful PRIME call sets errno to 0. */
  errno = err;
  return ret;
}

EXPORT int drmPrimeFDToHandle(int fd, int prime_fd, uint32_t* handle) {
  (void)fd;
  pthread_mutex_lock(&g_lock);
  fake_drm_request_t* r = record(FAKE_DRM_PRIME_FD_TO_HANDLE, NULL, 0);
  r->prime_fd = prime_fd;
  int err = injected(FAKE_DRM_PRIME_FD_TO_HANDLE);
  gem_object_t* o = NULL;
  if (err == 0) {
    /* Matching is by descriptor number, so importing what an export returned gives back the
       original handle. */
    for (int i = 0; i < MAX_OBJECTS && o == NULL; i++)
      if (g_objects[i].used && g_objects[i].dmabuf_fd == prime_fd) o = &g_objects[i];
    if (o == NULL) {
      /* A dma-buf of another driver becomes a new object of unknown size. */
      o = new_object(0);
      if (o == NULL)
        err = ENOMEM;
      else
        o->dmabuf_fd = prime_fd;
    }
  }
  int ret = 0;
  if (err != 0) {
    ret = fail(r, err);
  } else {
    *handle = o->handle;
    r->handle = o->handle;
  }
  r->result = ret;
  pthread_mutex_unlock(&g_lock);
  errno = err;
  return ret;
}

/* The recorded entries are not wiped: the count hides them, and record clears each one before
   reuse. The chip type must match its initial value above. */
static void reset(void) {
  pthread_mutex_lock(&g_lock);
  memset(g_objects, 0, sizeof(g_objects));
  memset(g_failures, 0, sizeof(g_failures));
  g_request_count = 0;
  g_next_handle = 1;
  g_chip_type = 13;
  g_placement_flag = 0;
  g_factory = NULL;
  g_factory_context = NULL;
  pthread_mutex_unlock(&g_lock);
}

static void set_dmabuf_factory(fake_drm_dmabuf_factory_t factory, void* context) {
  pthread_mutex_lock(&g_lock);
  g_factory = factory;
  g_factory_context = context;
  pthread_mutex_unlock(&g_lock);
}

static void set_chip(uint32_t chip_type, uint8_t placement_flag) {
  pthread_mutex_lock(&g_lock);
  g_chip_type = chip_type;
  g_placement_flag = placement_flag;
  pthread_mutex_unlock(&g_lock);
}

static void fail_next(unsigned long request, int err, int times) {
  pthread_mutex_lock(&g_lock);
  for (int i = 0; i < MAX_FAILURES; i++) {
    if (g_failures[i].times == 0) {
      g_failures[i].request = request;
      g_failures[i].err = err;
      g_failures[i].times = times;
      break;
    }
  }
  pthread_mutex_unlock(&g_lock);
}

/* Returns 0 when the table is full, which no object has as its handle because numbering starts at
   1. The object counts in open_handles at once, before anyone opens it by name. */
static uint32_t add_named(uint32_t name, uint64_t size) {
  pthread_mutex_lock(&g_lock);
  gem_object_t* o = new_object(size);
  uint32_t handle = 0;
  if (o != NULL) {
    o->name = name;
    handle = o->handle;
  }
  pthread_mutex_unlock(&g_lock);
  return handle;
}

static int request_count(void) {
  pthread_mutex_lock(&g_lock);
  int n = g_request_count;
  pthread_mutex_unlock(&g_lock);
  return n;
}

/* Returns a copy, which later calls cannot change; an index out of range gives an all-zero record. */
static fake_drm_request_t request_at(int index) {
  fake_drm_request_t r;
  memset(&r, 0, sizeof(r));
  pthread_mutex_lock(&g_lock);
  if (index >= 0 && index < g_request_count) r = g_requests[index];
  pthread_mutex_unlock(&g_lock);
  return r;
}

static int open_handles(void) {
  pthread_mutex_lock(&g_lock);
  int n = 0;
  for (int i = 0; i < MAX_OBJECTS; i++) n += g_objects[i].used;
  pthread_mutex_unlock(&g_lock);
  return n;
}

/* The order must follow the fields of fake_drm_control_t. request_count and open_handles have the
   same type, so swapping them would still compile. */
static const fake_drm_control_t g_control = {
    reset,     set_dmabuf_factory, set_chip,   fail_next,
    add_named, request_count,      request_at, open_handles,
};

EXPORT const fake_drm_control_t* fake_drm_control(void) { return &g_control; }
