/*
 * Runs a piece of a test on a thread with a small stack, as a caller of the
 * compile entry may: a walk whose recursion grows with the input shows there
 * as a crash.
 */
#ifndef QLU_TESTS_SMALL_STACK_H
#define QLU_TESTS_SMALL_STACK_H

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

/* Runs fnBody on a thread whose stack is only uStackBytes deep. */
inline void RunOnSmallStack(size_t uStackBytes, const std::function<void()> &fnBody)
{
    pthread_attr_t sAttr;
    ASSERT_EQ(pthread_attr_init(&sAttr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&sAttr, uStackBytes), 0);
    pthread_t hThread;
    auto pfnEntry = [](void *pvBody) -> void * {
        (*static_cast<const std::function<void()> *>(pvBody))();
        return nullptr;
    };
    ASSERT_EQ(
        pthread_create(&hThread, &sAttr, pfnEntry, const_cast<std::function<void()> *>(&fnBody)),
        0);
    pthread_join(hThread, nullptr);
    pthread_attr_destroy(&sAttr);
}

#endif /* QLU_TESTS_SMALL_STACK_H */
