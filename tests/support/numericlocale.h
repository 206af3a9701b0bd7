#pragma once
// A German numeric locale (a decimal comma) for the tests of texts that must
// read and write numbers the same under any locale; the C locale again when
// it goes out of scope.

#include <clocale>

class GermanNumericLocale {
public:
    GermanNumericLocale()
    {
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            if (std::setlocale(LC_NUMERIC, name)) {
                m_set = true;
                break;
            }
        }
    }
    ~GermanNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }
    GermanNumericLocale(const GermanNumericLocale &) = delete;
    GermanNumericLocale &operator=(const GermanNumericLocale &) = delete;

    // False when no German locale is installed (the test then skips).
    bool isSet() const { return m_set; }

private:
    bool m_set = false;
};
