#pragma once
// KeyValueMap: the named settings, as text, that go into the video reader's
// open and the video writer's setup and come out of the writer's settings.
// Keys match exactly (case-sensitive); a key whose value is empty counts as
// absent. The conversions refuse bad text with a VrRecoverableException that
// names the key, the value and where the text went wrong.

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "videoerror.h"

namespace VideoIO {

// The classic C locale for number parsing: the program's LC_NUMERIC follows
// the user's environment, where "29.97" may not be a number.
locale_t classicNumericLocale();

class KeyValueMap : public std::map<std::string, std::string> {
public:
    // True when name is a key and its value is not empty.
    bool hasKey(const char *name) const
    {
        const auto it = find(name);
        return it != end() && !it->second.empty();
    }

    // The value of name as a real number in the C library's grammar (leading
    // white space allowed, nothing after the number). Throws for trailing
    // text, positive overflow and underflow; an empty value gives 0.
    template <typename T>
    T parseFloat(const char *name) const
    {
        const char *str = valueOf(name);
        char *endLoc = nullptr;
        errno = 0;
        const double tmpVal = strtod_l(str, &endLoc, classicNumericLocale());
        const int error = errno;
        VR_ASSERT(std::strlen(str) == static_cast<size_t>(endLoc - str), "strlen(str) == (endLoc-str)",
                  "Invalid character at position " << (endLoc - str) << " in \"" << str
                                                   << "\" when attempting to extract a double value.");
        VR_ASSERT(!(tmpVal == HUGE_VAL && error == ERANGE), "!((tmpVal == _HUGE) && ((*_errno()) == 34))",
                  "Overflow error in parsing \"" << str << "\".");
        VR_ASSERT(!(tmpVal == 0 && error == ERANGE), "!((tmpVal == 0) && ((*_errno()) == 34))",
                  "Underflow error in parsing \"" << str << "\".");
        return static_cast<T>(tmpVal);
    }

    // The value of name as an integer in base 0 (0x hexadecimal, leading 0
    // octal, else decimal); it must fit T and fill the whole value.
    template <typename T>
    T parseInt(const char *name) const
    {
        const char *str = valueOf(name);
        char *errLoc = nullptr;
        errno = 0;
        const long long value = std::strtoll(str, &errLoc, 0);
        int error = errno;
        if (error == 0 && (value < static_cast<long long>(std::numeric_limits<T>::min())
                           || value > static_cast<long long>(std::numeric_limits<T>::max())))
            error = ERANGE;
        VR_ASSERT(error != EINVAL, "(*_errno()) != 22",
                  "Could not convert " << name << "'s value of " << str << " to an integer.");
        VR_ASSERT(error != ERANGE, "(*_errno()) != 34",
                  "Out-of-range error when attempting to convert " << name << "'s value of " << str
                                                                   << " to an integer.");
        VR_ASSERT(*errLoc == '\0', "*errLoc == '\\0'",
                  "Parse error at character " << (errLoc - str) << " when attempting to convert " << name
                                              << "'s value of " << str << " to an integer.");
        return static_cast<T>(value);
    }

    // Both present: converts name1, then name2, and answers true. Neither:
    // false, outputs untouched. Only one: throws.
    template <typename T>
    bool intPairParse(const char *name1, T &out1, const char *name2, T &out2) const
    {
        const int nargs = (hasKey(name1) ? 1 : 0) + (hasKey(name2) ? 1 : 0);
        VR_ASSERT(nargs == 2 || nargs == 0, "nargs == 2 || nargs == 0",
                  "Either both or neither of \"" << name1 << "\" and \"" << name2 << "\" must be supplied.");
        if (nargs == 0)
            return false;
        out1 = parseInt<T>(name1);
        out2 = parseInt<T>(name2);
        return true;
    }

private:
    // The value text; a key that is not in the map at all is refused.
    const char *valueOf(const char *name) const
    {
        const auto it = find(name);
        VR_ASSERT(it != end(), "find(name) != end()", "No value was given for \"" << name << "\".");
        return it->second.c_str();
    }
};

} // namespace VideoIO
