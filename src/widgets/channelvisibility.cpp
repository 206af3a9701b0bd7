/*
 * Keeps a row's chooser, check box and remembered channel in step with signals blocked, whether
 * the new index came from elsewhere or from the user's own choice.
 */
#include "channelvisibility.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>

bool showChannelChosenElsewhere(QComboBox *combo, QCheckBox *check, int &remembered, int index)
{
    if (!combo || !check || index < 0 || index >= combo->count())
        return false;
    // Read before the chooser moves: going from 3 to 0 remembers 3, while 0 or -1 leaves the
    // remembered channel alone.
    const int before = combo->currentIndex();
    // The box's own slot would hide or restore the colour and send that on.
    const QSignalBlocker quietCheck(check);
    const QSignalBlocker quietCombo(combo);
    if (index == 0) {
        if (before > 0) {
            remembered = before;
            check->setChecked(false);
        }
    } else {
        check->setChecked(true);
    }
    combo->setCurrentIndex(index);
    return true;
}

void followChosenChannel(QCheckBox *check, int &remembered, int index)
{
    if (!check || index < 0)
        return;
    if (index > 0)
        remembered = index;
    const QSignalBlocker quiet(check);
    check->setChecked(index > 0);
}
