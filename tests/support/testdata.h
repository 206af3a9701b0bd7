#pragma once
// Sample files written by instruments and other programs live beside the
// repository; tests read them in place and never copy them.
#include <string>

inline std::string testDataPath(const std::string &relative)
{
    return std::string(KOV_TESTDATA_DIR) + "/" + relative;
}
