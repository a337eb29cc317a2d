/*
 * Built-in declarations of OpenCL C that the target's own lowering provides.
 * Every declaration stands behind its own guard: a precompiled image defines
 * __ALLB and keeps them all; a textual build defines __BI<name> for each
 * built-in the source calls and keeps only those.
 *
 * The double-precision variant of this text begins with a definition of
 * __QLU_BUILTINS_FP64.
 */
#ifndef __QLU_OCL_BUILTINS_H
#define __QLU_OCL_BUILTINS_H

/* Clang's table of standard built-ins keeps the overloads that take
 * global, local or private pointers (vloadn, vstoren, fract, remquo, ...)
 * behind this macro, and those that take generic pointers behind the
 * generic-address-space feature, which OpenCL C 2.0 always has. The same
 * holds for the work-group functions (work_group_reduce_add, _scan_*,
 * _broadcast, _all, _any): without the feature's macro a 2.0 source calling
 * them is refused as calling undeclared functions. */
#define __opencl_c_named_address_space_builtins 1
#if __OPENCL_C_VERSION__ == 200 && !defined(__opencl_c_generic_address_space)
#define __opencl_c_generic_address_space 1
#endif
#if __OPENCL_C_VERSION__ == 200 && !defined(__opencl_c_work_group_collective_functions)
#define __opencl_c_work_group_collective_functions 1
#endif

#define __ov __attribute__((overloadable))
#define __nd __attribute__((noduplicate))
#define __pu __attribute__((pure))
#define __cn __attribute__((const))

typedef unsigned char uchar;
typedef unsigned short ushort;
typedef unsigned int uint;
typedef unsigned long ulong;
typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
typedef __INTPTR_TYPE__ intptr_t;
typedef __UINTPTR_TYPE__ uintptr_t;

#define __QLU_VECTOR(type, n) typedef type type##n __attribute__((ext_vector_type(n)));
#if __OPENCL_C_VERSION__ >= 110
#define __QLU_VECTORS(type)                                                    \
  __QLU_VECTOR(type, 2) __QLU_VECTOR(type, 3) __QLU_VECTOR(type, 4)            \
  __QLU_VECTOR(type, 8) __QLU_VECTOR(type, 16)
#else
#define __QLU_VECTORS(type)                                                    \
  __QLU_VECTOR(type, 2) __QLU_VECTOR(type, 4) __QLU_VECTOR(type, 8)            \
  __QLU_VECTOR(type, 16)
#endif
__QLU_VECTORS(char)
__QLU_VECTORS(uchar)
__QLU_VECTORS(short)
__QLU_VECTORS(ushort)
__QLU_VECTORS(int)
__QLU_VECTORS(uint)
__QLU_VECTORS(long)
__QLU_VECTORS(ulong)
__QLU_VECTORS(half)
__QLU_VECTORS(float)
/* Before 1.2 the double vectors come with cl_khr_fp64, which a device with
 * double precision offers in every version. */
#if defined(__QLU_BUILTINS_FP64)
__QLU_VECTORS(double)
#endif
#undef __QLU_VECTORS
#undef __QLU_VECTOR

typedef enum cl_mem_fence_flags {
  CLK_LOCAL_MEM_FENCE = 1,
  CLK_GLOBAL_MEM_FENCE = 2,
  CLK_IMAGE_MEM_FENCE = 4
} cl_mem_fence_flags;

#define MAX_WORK_DIM 3

typedef struct {
  uint globalSize[3];
  uint localSize[3];
  uint globalOffset[3];
  uint nonUniformLocalSize[3];
  uint numWGs[3];
  uint workGroupOffset[3];
  uint enqueuedNumWorkGroups[3];
  uint enqueuedLocalWorkSize[3];
  uint cdmSlotSize;
  uint nonUniform;
} ndrange_t;

#if __OPENCL_C_VERSION__ >= 200
typedef enum kernel_enqueue_flags_t {
  CLK_ENQUEUE_FLAGS_NO_WAIT,
  CLK_ENQUEUE_FLAGS_WAIT_KERNEL,
  CLK_ENQUEUE_FLAGS_WAIT_WORK_GROUP
} kernel_enqueue_flags_t;

typedef enum memory_scope {
  memory_scope_work_item = 0,
  memory_scope_sub_group = 1,
  memory_scope_work_group = 2,
  memory_scope_device = 3,
  memory_scope_all_svm_devices = 4,
  memory_scope_all_devices = 5
} memory_scope;

typedef enum memory_order {
  memory_order_relaxed,
  memory_order_acquire,
  memory_order_release,
  memory_order_acq_rel,
  memory_order_seq_cst
} memory_order;

typedef enum clk_profiling_info { CLK_PROFILING_COMMAND_EXEC_TIME } clk_profiling_info;

#define CL_COMPLETE 0

typedef enum __enqueue_result {
  CLK_SUCCESS = 0,
  CLK_INVALID_QUEUE = 1,
  CLK_INVALID_NDRANGE = 2,
  CLK_INVALID_EVENT_WAIT_LIST = 3,
  CLK_DEVICE_QUEUE_FULL = 4,
  CLK_INVALID_ARG_SIZE = 5,
  CLK_EVENT_ALLOCATION_FAILURE = 6,
  CLK_OUT_OF_RESOURCES = 7
} __enqueue_result;
#endif

/* Barriers and fences. */
#if defined(__ALLB) || defined(__BIbarrier)
void __ov __nd barrier(cl_mem_fence_flags flags);
#endif
#if defined(__ALLB) || defined(__BImem_fence)
void __ov mem_fence(cl_mem_fence_flags flags);
#endif
#if defined(__ALLB) || defined(__BIread_mem_fence)
void __ov read_mem_fence(cl_mem_fence_flags flags);
#endif
#if defined(__ALLB) || defined(__BIwrite_mem_fence)
void __ov write_mem_fence(cl_mem_fence_flags flags);
#endif

#if __OPENCL_C_VERSION__ >= 120 && (defined(__ALLB) || defined(__BIprintf))
int printf(__constant const char *restrict format, ...);
#endif

/* Events. */
#if defined(__ALLB) || defined(__BIwait_group_events)
void __ov wait_group_events(int count, event_t *events);
#endif

#if __OPENCL_C_VERSION__ >= 200
#if defined(__ALLB) || defined(__BIwork_group_barrier)
void __ov __nd work_group_barrier(cl_mem_fence_flags flags);
void __ov __nd work_group_barrier(cl_mem_fence_flags flags, memory_scope scope);
#endif
#if defined(__ALLB) || defined(__BIsub_group_barrier)
void __ov __nd sub_group_barrier(cl_mem_fence_flags flags);
void __ov __nd sub_group_barrier(cl_mem_fence_flags flags, memory_scope scope);
#endif
#if defined(__ALLB) || defined(__BIatomic_work_item_fence)
void __ov atomic_work_item_fence(cl_mem_fence_flags flags, memory_order order, memory_scope scope);
#endif

/* Device-side enqueue: the ranges and events; the enqueue call itself is a
 * language built-in of the compiler. */
#if defined(__ALLB) || defined(__BIndrange_1D)
ndrange_t __ov ndrange_1D(size_t global_size);
ndrange_t __ov ndrange_1D(size_t global_size, size_t local_size);
ndrange_t __ov ndrange_1D(size_t global_offset, size_t global_size, size_t local_size);
#endif
#if defined(__ALLB) || defined(__BIndrange_2D)
ndrange_t __ov ndrange_2D(const size_t global_size[2]);
ndrange_t __ov ndrange_2D(const size_t global_size[2], const size_t local_size[2]);
ndrange_t __ov ndrange_2D(const size_t global_offset[2], const size_t global_size[2], const size_t local_size[2]);
#endif
#if defined(__ALLB) || defined(__BIndrange_3D)
ndrange_t __ov ndrange_3D(const size_t global_size[3]);
ndrange_t __ov ndrange_3D(const size_t global_size[3], const size_t local_size[3]);
ndrange_t __ov ndrange_3D(const size_t global_offset[3], const size_t global_size[3], const size_t local_size[3]);
#endif
#if defined(__ALLB) || defined(__BIget_default_queue)
queue_t __ov get_default_queue(void);
#endif
#if defined(__ALLB) || defined(__BIretain_event)
void __ov retain_event(clk_event_t event);
#endif
#if defined(__ALLB) || defined(__BIrelease_event)
void __ov release_event(clk_event_t event);
#endif
#if defined(__ALLB) || defined(__BIcreate_user_event)
clk_event_t __ov create_user_event(void);
#endif
/* The pipe functions are the compiler's own, all but the reservation test. */
#if defined(__ALLB) || defined(__BIis_valid_reserve_id)
bool __ov is_valid_reserve_id(reserve_id_t reserve_id);
#endif
#if defined(__ALLB) || defined(__BIis_valid_event)
bool __ov is_valid_event(clk_event_t event);
#endif
#if defined(__ALLB) || defined(__BIset_user_event_status)
void __ov set_user_event_status(clk_event_t event, int status);
#endif
#if defined(__ALLB) || defined(__BIcapture_event_profiling_info)
void __ov capture_event_profiling_info(clk_event_t event, clk_profiling_info name, __global void *value);
#endif
#if defined(__ALLB) || defined(__BIenqueue_marker)
int __ov enqueue_marker(queue_t queue, uint num_events, const clk_event_t *wait_list, clk_event_t *event_ret);
#endif

/* Atomic functions on the atomic types. */
#define __QLU_ATOMIC_INIT(A, C)                                                \
  void __ov atomic_init(volatile A *object, C value);
#define __QLU_ATOMIC_STORE(A, C)                                               \
  void __ov atomic_store(volatile A *object, C desired);                       \
  void __ov atomic_store_explicit(volatile A *object, C desired,               \
                                  memory_order order);                         \
  void __ov atomic_store_explicit(volatile A *object, C desired,               \
                                  memory_order order, memory_scope scope);
#define __QLU_ATOMIC_LOAD(A, C)                                                \
  C __ov atomic_load(volatile A *object);                                      \
  C __ov atomic_load_explicit(volatile A *object, memory_order order);         \
  C __ov atomic_load_explicit(volatile A *object, memory_order order,          \
                              memory_scope scope);
#define __QLU_ATOMIC_EXCHANGE(A, C)                                            \
  C __ov atomic_exchange(volatile A *object, C desired);                       \
  C __ov atomic_exchange_explicit(volatile A *object, C desired,               \
                                  memory_order order);                         \
  C __ov atomic_exchange_explicit(volatile A *object, C desired,               \
                                  memory_order order, memory_scope scope);
#define __QLU_ATOMIC_FETCH(op, A, C)                                           \
  C __ov atomic_fetch_##op(volatile A *object, C operand);                     \
  C __ov atomic_fetch_##op##_explicit(volatile A *object, C operand,           \
                                      memory_order order);                     \
  C __ov atomic_fetch_##op##_explicit(volatile A *object, C operand,           \
                                      memory_order order, memory_scope scope);
#define __QLU_ATOMIC_COMPARE_EXCHANGE(kind, A, C)                              \
  bool __ov atomic_compare_exchange_##kind(volatile A *object, C *expected,    \
                                           C desired);                         \
  bool __ov atomic_compare_exchange_##kind##_explicit(                         \
      volatile A *object, C *expected, C desired, memory_order success,        \
      memory_order failure);                                                   \
  bool __ov atomic_compare_exchange_##kind##_explicit(                         \
      volatile A *object, C *expected, C desired, memory_order success,        \
      memory_order failure, memory_scope scope);

#if defined(__ALLB) || defined(__BIatomic_init)
__QLU_ATOMIC_INIT(atomic_int, int)
__QLU_ATOMIC_INIT(atomic_uint, uint)
__QLU_ATOMIC_INIT(atomic_float, float)
#endif
#if defined(__ALLB) || defined(__BIatomic_store) || defined(__BIatomic_store_explicit)
__QLU_ATOMIC_STORE(atomic_int, int)
__QLU_ATOMIC_STORE(atomic_uint, uint)
__QLU_ATOMIC_STORE(atomic_float, float)
#endif
#if defined(__ALLB) || defined(__BIatomic_load) || defined(__BIatomic_load_explicit)
__QLU_ATOMIC_LOAD(atomic_int, int)
__QLU_ATOMIC_LOAD(atomic_uint, uint)
__QLU_ATOMIC_LOAD(atomic_float, float)
#endif
#if defined(__ALLB) || defined(__BIatomic_exchange) || defined(__BIatomic_exchange_explicit)
__QLU_ATOMIC_EXCHANGE(atomic_int, int)
__QLU_ATOMIC_EXCHANGE(atomic_uint, uint)
__QLU_ATOMIC_EXCHANGE(atomic_float, float)
#endif
#if defined(__ALLB) || defined(__BIatomic_compare_exchange_strong) || defined(__BIatomic_compare_exchange_strong_explicit)
__QLU_ATOMIC_COMPARE_EXCHANGE(strong, atomic_int, int)
__QLU_ATOMIC_COMPARE_EXCHANGE(strong, atomic_uint, uint)
#endif
#if defined(__ALLB) || defined(__BIatomic_compare_exchange_weak) || defined(__BIatomic_compare_exchange_weak_explicit)
__QLU_ATOMIC_COMPARE_EXCHANGE(weak, atomic_int, int)
__QLU_ATOMIC_COMPARE_EXCHANGE(weak, atomic_uint, uint)
#endif
#if defined(__ALLB) || defined(__BIatomic_fetch_add) || defined(__BIatomic_fetch_add_explicit)
__QLU_ATOMIC_FETCH(add, atomic_int, int)
__QLU_ATOMIC_FETCH(add, atomic_uint, uint)
#endif
#if defined(__ALLB) || defined(__BIatomic_fetch_sub) || defined(__BIatomic_fetch_sub_explicit)
__QLU_ATOMIC_FETCH(sub, atomic_int, int)
__QLU_ATOMIC_FETCH(sub, atomic_uint, uint)
#endif
#if defined(__ALLB) || defined(__BIatomic_fetch_or) || defined(__BIatomic_fetch_or_explicit)
__QLU_ATOMIC_FETCH(or, atomic_int, int)
__QLU_ATOMIC_FETCH(or, atomic_uint, uint)
#endif
#if defined(__ALLB) || defined(__BIatomic_fetch_xor) || defined(__BIatomic_fetch_xor_explicit)
__QLU_ATOMIC_FETCH(xor, atomic_int, int)
__QLU_ATOMIC_FETCH(xor, atomic_uint, uint)
#endif
#if defined(__ALLB) || defined(__BIatomic_fetch_and) || defined(__BIatomic_fetch_and_explicit)
__QLU_ATOMIC_FETCH(and, atomic_int, int)
__QLU_ATOMIC_FETCH(and, atomic_uint, uint)
#endif
#if defined(__ALLB) || defined(__BIatomic_fetch_min) || defined(__BIatomic_fetch_min_explicit)
__QLU_ATOMIC_FETCH(min, atomic_int, int)
__QLU_ATOMIC_FETCH(min, atomic_uint, uint)
#endif
#if defined(__ALLB) || defined(__BIatomic_fetch_max) || defined(__BIatomic_fetch_max_explicit)
__QLU_ATOMIC_FETCH(max, atomic_int, int)
__QLU_ATOMIC_FETCH(max, atomic_uint, uint)
#endif
#if defined(__ALLB) || defined(__BIatomic_flag_test_and_set) || defined(__BIatomic_flag_test_and_set_explicit)
bool __ov atomic_flag_test_and_set(volatile atomic_flag *object);
bool __ov atomic_flag_test_and_set_explicit(volatile atomic_flag *object, memory_order order);
bool __ov atomic_flag_test_and_set_explicit(volatile atomic_flag *object, memory_order order, memory_scope scope);
#endif
#if defined(__ALLB) || defined(__BIatomic_flag_clear) || defined(__BIatomic_flag_clear_explicit)
void __ov atomic_flag_clear(volatile atomic_flag *object);
void __ov atomic_flag_clear_explicit(volatile atomic_flag *object, memory_order order);
void __ov atomic_flag_clear_explicit(volatile atomic_flag *object, memory_order order, memory_scope scope);
#endif
#undef __QLU_ATOMIC_INIT
#undef __QLU_ATOMIC_STORE
#undef __QLU_ATOMIC_LOAD
#undef __QLU_ATOMIC_EXCHANGE
#undef __QLU_ATOMIC_FETCH
#undef __QLU_ATOMIC_COMPARE_EXCHANGE
#endif /* __OPENCL_C_VERSION__ >= 200 */

#endif /* __QLU_OCL_BUILTINS_H */
