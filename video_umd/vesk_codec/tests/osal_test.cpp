/*
 * Checks the C memory wrappers by direct calls, then loads the built shared library to see which
 * symbols it exports and which it hides.
 */
#include <dlfcn.h>

#include <cstring>

#include <gtest/gtest.h>

#include "vesk_osal.h"

namespace {

TEST(Osal, StrdupCopiesAndHandlesNull) {
  EXPECT_EQ(vesk_osal_strdup(nullptr), nullptr);
  char* copy = vesk_osal_strdup("node");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "node");
  vesk_osal_free(copy);
  vesk_osal_free(nullptr);
}

TEST(Osal, MemoryWrappersReturnTheirTarget) {
  // b starts uninitialised. Copying all 8 bytes also brings the zeros behind the four letters,
  // which end the string compared below.
  char a[8] = {}, b[8];
  EXPECT_EQ(vesk_osal_memset(a, 'z', 4), a);
  EXPECT_EQ(vesk_osal_memcpy(b, a, 8), b);
  EXPECT_EQ(vesk_osal_memcmp(a, b, 8), 0);
  EXPECT_STREQ(b, "zzzz");
  char* grown = static_cast<char*>(vesk_osal_realloc(vesk_osal_malloc(2), 16));
  ASSERT_NE(grown, nullptr);
  vesk_osal_free(grown);
  int* zeroed = static_cast<int*>(vesk_osal_calloc(4, sizeof(int)));
  ASSERT_NE(zeroed, nullptr);
  // The last element is checked, so the cleared area must cover count times size.
  EXPECT_EQ(zeroed[3], 0);
  vesk_osal_free(zeroed);
}

// The shared library exports the C wrappers under their plain names, the
// logging entry points and the colour strings, and keeps its internals hidden.
TEST(Exports, SharedLibraryExportsItsInterfaceOnly) {
  // RTLD_NOW resolves the library's function references at load time, so a missing one fails here
  // and dlerror names it.
  void* lib = dlopen(VESK_CODEC_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  const char* exported[] = {"vesk_osal_memcpy", "vesk_osal_memcmp", "vesk_osal_memset", "vesk_osal_malloc",
                            "vesk_osal_realloc", "vesk_osal_free", "vesk_osal_calloc", "vesk_osal_strdup",
                            "kRED", "kGREEN", "kYELLOW", "kBLUE", "kCYAN", "kRESET",
                            "_Z4CLogP6Logger8LogLevelPKcS3_iS3_z", "_Z4Syncmi",
                            "_ZN13LoggerManager9GetLoggerERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"};
  // The mangled names encode parameter types, so changing a signature fails this check even if the
  // function name stays.
  for (const char* name : exported) EXPECT_NE(dlsym(lib, name), nullptr) << name;
  const char* hidden[] = {"_Z7OsCallsv", "_Z15SetOsCallTablePK11OsCallTable", "_Z10TraceWritePKcz"};
  for (const char* name : hidden) EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  // dlsym returns the address of the pointer variable, hence the extra dereference. The string
  // lies in the library and must be read before dlclose.
  const char* blue = *static_cast<const char**>(dlsym(lib, "kBLUE"));
  EXPECT_STREQ(blue, "\x1b[34m");
  dlclose(lib);
}

}  // namespace
