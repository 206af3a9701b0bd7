#pragma once
// Sample files written by instruments and other programs live beside the
// repository; tests read them in place and never copy them. A clone of the
// repository alone has no such folder: tests that need it skip, naming it.
#include <sys/stat.h>

#include <string>

inline std::string testDataPath(const std::string &relative)
{
    return std::string(KOV_TESTDATA_DIR) + "/" + relative;
}

// The sample-file folder exists.
inline bool testDataAvailable()
{
    struct stat info;
    return stat(KOV_TESTDATA_DIR, &info) == 0 && S_ISDIR(info.st_mode);
}

// The one-line reason a test gives when it skips for want of the folder.
inline std::string testDataSkipReason()
{
    return std::string("sample files absent: no folder ") + KOV_TESTDATA_DIR;
}

// First statement of a GoogleTest test that reads sample files.
#define KOV_SKIP_WITHOUT_TESTDATA()                                                                \
    do {                                                                                           \
        if (!testDataAvailable())                                                                  \
            GTEST_SKIP() << testDataSkipReason();                                                  \
    } while (0)

// The same for a Qt Test function.
#define KOV_QSKIP_WITHOUT_TESTDATA()                                                               \
    do {                                                                                           \
        if (!testDataAvailable())                                                                  \
            QSKIP(testDataSkipReason().c_str());                                                   \
    } while (0)
