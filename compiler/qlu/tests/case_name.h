/*
 * Names of parameterised cases: a case's pszName with every character that
 * cannot stand in a test name made '_', so a failure names its case.
 */
#ifndef QLU_TEST_CASE_NAME_H
#define QLU_TEST_CASE_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

struct CaseName {
    template <typename P> std::string operator()(const ::testing::TestParamInfo<P> &sInfo) const
    {
        std::string sName = sInfo.param.pszName;
        for (char &ch : sName)
            if (!std::isalnum((unsigned char)ch))
                ch = '_';
        return sName;
    }
};

#endif /* QLU_TEST_CASE_NAME_H */
