/*
 * A debug image written to a temporary file for the standard ELF and DWARF
 * readers, which a test runs on it to see what an outside tool makes of it.
 */
#ifndef QLU_TEST_IMAGE_READER_H
#define QLU_TEST_IMAGE_READER_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

class ImageFile {
public:
    ~ImageFile()
    {
        if (!sPath.empty())
            unlink(sPath.c_str());
    }

    /* Runs a reader on the image (written on first use); its exit status and what it printed. */
    int Run(const uint8_t *puImage, uint64_t uSize, const std::string &sCommand,
            std::string *psOutput)
    {
        if (sPath.empty()) {
            char szPath[] = "/tmp/qlu_debug_image_XXXXXX";
            int iFd = mkstemp(szPath);
            EXPECT_GE(iFd, 0);
            EXPECT_EQ(write(iFd, puImage, uSize), (ssize_t)uSize);
            close(iFd);
            sPath = szPath;
        }
        FILE *psPipe = popen((sCommand + " " + sPath + " 2>&1").c_str(), "r");
        EXPECT_NE(psPipe, nullptr);
        char szBuffer[4096];
        size_t uRead;
        psOutput->clear();
        while ((uRead = fread(szBuffer, 1, sizeof(szBuffer), psPipe)) > 0)
            psOutput->append(szBuffer, uRead);
        int iStatus = pclose(psPipe);
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    }

private:
    std::string sPath;
};

/* A copy of a 64-bit little-endian image with its relocations applied, as a linker placing every
 * section at 0 would: the readers cannot apply them for a machine they do not know, and would read
 * every list offset as 0. */
inline std::vector<uint8_t> ApplyRelocations(const uint8_t *puImage, uint64_t uSize)
{
    std::vector<uint8_t> aImage(puImage, puImage + uSize);
    auto fnRead = [&](uint64_t uAt, uint32_t uBytes) {
        uint64_t uValue = 0;
        for (uint32_t u = 0; u < uBytes; u++)
            uValue |= (uint64_t)aImage.at(uAt + u) << (8 * u);
        return uValue;
    };
    const uint64_t uShOff = fnRead(0x28, 8), uCount = fnRead(0x3C, 2);
    auto fnSection = [&](uint64_t uIndex, uint32_t uField, uint32_t uBytes) {
        return fnRead(uShOff + 64 * uIndex + uField, uBytes);
    };
    for (uint64_t uSection = 0; uSection < uCount; uSection++) {
        if (fnSection(uSection, 4, 4) != 4 /* SHT_RELA */)
            continue;
        const uint64_t uSymtab = fnSection(uSection, 40, 4), uTarget = fnSection(uSection, 44, 4);
        const uint64_t uTargetOffset = fnSection(uTarget, 24, 8);
        const uint64_t uSymbols = fnSection(uSymtab, 24, 8);
        for (uint64_t uAt = fnSection(uSection, 24, 8), uEnd = uAt + fnSection(uSection, 32, 8);
             uAt + 24 <= uEnd; uAt += 24) {
            const uint64_t uInfo = fnRead(uAt + 8, 8);
            const uint64_t uValue =
                fnRead(uSymbols + 24 * (uInfo >> 32) + 8, 8) + fnRead(uAt + 16, 8);
            const uint32_t uBytes = (uInfo & 0xFFFFFFFFu) == 2 ? 8 : 4;
            for (uint32_t u = 0; u < uBytes; u++)
                aImage.at(uTargetOffset + fnRead(uAt, 8) + u) = (uint8_t)(uValue >> (8 * u));
        }
    }
    return aImage;
}

/* The complaints in a readelf report other than those about what it cannot know of this machine:
 * its relocation types, and a return-address register numbered beyond the registers of the
 * machines it knows. */
inline std::vector<std::string> ReaderComplaints(const std::string &sReport)
{
    std::vector<std::string> asComplaints;
    for (size_t uAt = sReport.find("Error"); uAt != std::string::npos;
         uAt = sReport.find("Error", uAt + 1)) {
        std::string sLine = sReport.substr(uAt, sReport.find('\n', uAt) - uAt);
        if (sLine.find("Missing knowledge of 32-bit reloc types") == std::string::npos &&
            sLine.find("Unfeasibly large register number: 150000") == std::string::npos)
            asComplaints.push_back(sLine);
    }
    return asComplaints;
}

#endif /* QLU_TEST_IMAGE_READER_H */
