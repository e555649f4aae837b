/* A fake GPU backend library for the loader's tests, built in several variants from this one
 * source (compile definitions choose the variant):
 *   FAKE_DEVICE_SET    0: no devices; 1: CUDA devices; 2: OpenCL devices; 3: one device whose
 *                      name fills its 128 bytes without a NUL
 *   FAKE_API_VERSION   what vask_cuda_api_version returns (default 1)
 *   FAKE_NO_DESTROY    vask_cuda_destroy is not exported
 *   FAKE_NULL_CREATE   vask_cuda_create resolves to address 0
 *   FAKE_FOUR_PRODUCTION  only four of the five production symbols
 *   FAKE_FAIL_COUNT    vask_cuda_device_count fails with status 3 and an empty error buffer
 *   FAKE_FAIL_INFO     vask_cuda_device_info fails with status 5 and a message
 *   FAKE_RECORD_VERSION  the API version written into device records (default 1) */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifndef FAKE_API_VERSION
#define FAKE_API_VERSION 1
#endif
#ifndef FAKE_RECORD_VERSION
#define FAKE_RECORD_VERSION 1
#endif
#ifndef FAKE_DEVICE_SET
#define FAKE_DEVICE_SET 1
#endif

#define EXPORT __attribute__((visibility("default")))

struct fake_device {
  const char* name;
  uint64_t memory;
  uint32_t major, minor;
};

#if FAKE_DEVICE_SET == 1
__attribute__((unused)) static const struct fake_device devices[] = {
    {"Fake Ada", 8589934592ull, 8, 9},
    {"Fake Volta", 1000000000ull, 7, 0},
    {"Fake Pascal", 4294967296ull, 6, 1},
};
#define DEVICE_COUNT 3
#elif FAKE_DEVICE_SET == 2
__attribute__((unused)) static const struct fake_device devices[] = {
    {"Fake Arc", 17179869184ull, 2, 0},
    {"Fake Old CL", 2147483648ull, 1, 1},
    {"Fake CL 1.2", 2147483648ull, 1, 2},
};
#define DEVICE_COUNT 3
#elif FAKE_DEVICE_SET == 3
__attribute__((unused)) static const struct fake_device devices[] = {{0, 1073741824ull, 8, 0}};
#define DEVICE_COUNT 1
#else
__attribute__((unused)) static const struct fake_device devices[] = {{"unused", 0, 0, 0}};
#define DEVICE_COUNT 0
#endif

__attribute__((unused)) static void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

EXPORT uint32_t vask_cuda_api_version(void) { return FAKE_API_VERSION; }

EXPORT int32_t vask_cuda_device_count(int32_t* count, char* error, size_t capacity) {
#ifdef FAKE_FAIL_COUNT
  (void)count;
  (void)error;
  (void)capacity;
  return 3;
#else
  (void)error;
  (void)capacity;
  *count = DEVICE_COUNT;
  return 0;
#endif
}

EXPORT int32_t vask_cuda_device_info(int32_t index, uint8_t* record, char* error, size_t capacity) {
#ifdef FAKE_FAIL_INFO
  (void)index;
  (void)record;
  strncpy(error, "fake device query failed", capacity - 1);
  return 5;
#else
  (void)error;
  (void)capacity;
  const struct fake_device* d = &devices[index];
  put_u32(record, FAKE_RECORD_VERSION);
  put_u32(record + 4, (uint32_t)index);
  put_u32(record + 8, d->major);
  put_u32(record + 12, d->minor);
  put_u32(record + 16, (uint32_t)d->memory);
  put_u32(record + 20, (uint32_t)(d->memory >> 32));
  if (d->name) {
    strncpy((char*)record + 24, d->name, 127);
  } else {
    /* 128 name bytes and no NUL; the bytes after the field are not the library's to fill. */
    memset(record + 24, 'N', 128);
  }
  return 0;
#endif
}

#ifdef FAKE_NULL_CREATE
/* An indirect function whose resolver yields address 0: the symbol exists but is null. */
typedef void (*entry_fn)(void);
static entry_fn resolve_null(void) { return 0; }
EXPORT void vask_cuda_create(void) __attribute__((ifunc("resolve_null")));
#else
EXPORT void vask_cuda_create(void) {}
#endif
EXPORT void vask_cuda_evaluate(void) {}
#ifndef FAKE_NO_DESTROY
EXPORT void vask_cuda_destroy(void) {}
#endif

EXPORT void vask_cuda_production_begin_v3(void) {}
EXPORT void vask_cuda_production_upload(void) {}
EXPORT void vask_cuda_production_finalize(void) {}
EXPORT void vask_cuda_production_evaluate(void) {}
#ifndef FAKE_FOUR_PRODUCTION
EXPORT void vask_cuda_production_destroy(void) {}
#endif
