/*
 * A context whose callbacks count every block, can be told to fail an
 * allocation, and keep what the library prints.
 */
#ifndef QLU_TEST_ALLOC_H
#define QLU_TEST_ALLOC_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "qlu.h"

/* Hands the library allocation, free and print callbacks that lead back to one object, so a test
   can count blocks, force a failure and read the printed text. CreateContext passes the object as
   user data and the static callbacks cast it back. A block enters live when allocated and leaves
   it when freed, so live holds what the library has not returned, and the destructor releases
   that. The object must outlive the context it creates. */
class TestAllocator {
public:
    ~TestAllocator()
    {
        for (void *pv : live)
            std::free(pv);
    }

    static void *Alloc(void *pvUser, uint64_t uSize)
    {
        TestAllocator *self = static_cast<TestAllocator *>(pvUser);
        self->allocCalls++;
        if (uSize == 0)
            self->zeroSizeRequests++;
        /* allocCalls has already been raised, so the first call is number 1 and a failAt of 0
           matches no call. */
        if (self->failAt != 0 && (self->allocCalls == self->failAt ||
                                  (self->failFromThenOn && self->allocCalls > self->failAt)))
            return nullptr;
        void *pv = std::malloc(uSize == 0 ? 1 : uSize);
        self->live.insert(pv);
        return pv;
    }

    static void Free(void *pvUser, void *pv)
    {
        TestAllocator *self = static_cast<TestAllocator *>(pvUser);
        self->freeCalls++;
        if (pv == nullptr)
            return;
        /* A pointer that is not in live, such as one freed twice, is only counted: passing it to
           std::free would be undefined. */
        if (self->live.erase(pv) == 0) {
            self->badFrees++;
            return;
        }
        std::free(pv);
    }

    static void Print(void *pvData, const char *pszFormat, ...)
    {
        TestAllocator *self = static_cast<TestAllocator *>(pvData);
        char buffer[4096];
        va_list args;
        va_start(args, pszFormat);
        std::vsnprintf(buffer, sizeof(buffer), pszFormat, args);
        va_end(args);
        self->printed += buffer;
    }

    UNIFLEX_CONTEXT *CreateContext()
    {
        return QTSUniFlexCreateContext(this, Alloc, Free, this, Print, nullptr, nullptr, nullptr);
    }

    /* Fail allocation number n (1-based) from now on counting, and every
     * later one when failFromThenOn is set. */
    void FailAllocation(uint64_t n, bool fromThenOn = false)
    {
        /* After 10 calls, n = 1 gives 11, which is the very next allocation. */
        failAt = allocCalls + n;
        failFromThenOn = fromThenOn;
    }
    void StopFailing() { failAt = 0; }

    std::set<void *> live;
    uint64_t allocCalls = 0;
    uint64_t freeCalls = 0;
    uint64_t badFrees = 0;
    uint64_t zeroSizeRequests = 0;
    uint64_t failAt = 0;
    bool failFromThenOn = false;
    std::string printed;
};

#endif /* QLU_TEST_ALLOC_H */
