// The C locale that KeyValueMap reads numbers in.

#include "parse.h"

#include <locale.h>

namespace VideoIO {

locale_t classicNumericLocale()
{
    // Made once and kept for the life of the process.
    static const locale_t classic = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

} // namespace VideoIO
