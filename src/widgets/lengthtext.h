// Physical lengths written so that they read: a length in a metric unit is
// told in the SI prefix (atto to kilo) that puts its number between 1 and
// 1000, with three significant digits, so that 11750 um reads "11.8 mm" and
// 1.27e-10 um reads "127 am". Lengths beyond the prefixes, and lengths in a
// unit that is no metric length, keep their unit and read in scientific
// notation when three significant digits would not show them.
#ifndef LENGTHTEXT_H
#define LENGTHTEXT_H

#include <QString>

// The number, a blank and the unit; "0 <unit>" for 0, empty for a length
// that is not a finite number. A length whose unit is empty has no blank.
QString readableLength(double length, const QString &unit);
// The length that text states, in the given unit: what a line drawn for it
// must measure. The length itself when it is not a finite number.
double writtenLength(double length, const QString &unit);

#endif
