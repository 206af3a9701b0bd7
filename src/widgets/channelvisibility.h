// The channel rows of the wall's controls panel and of the remote: a chooser
// of the image channel each display colour shows ("Hide", index 0, shows
// none) and a box that hides the colour and, checked again, brings back the
// channel it showed. The two programs show one state: a channel that one of
// them chose reaches the other as an index alone, and the other's row
// follows it, box included.
#ifndef CHANNELVISIBILITY_H
#define CHANNELVISIBILITY_H

class QCheckBox;
class QComboBox;

// Sets a row to a channel chosen elsewhere. Index 0 hides the colour: a
// colour that showed a channel has its box unchecked, and `remembered` takes
// that channel so that checking the box brings it back; a colour hidden
// already keeps its box. Any other index shows that channel with the box
// checked. Neither widget emits anything. False, changing nothing, for an
// index outside the chooser's list.
bool showChannelChosenElsewhere(QComboBox *combo, QCheckBox *check, int &remembered, int index);

// The box of a row whose chooser the user set to index: "Hide" unchecks it,
// any channel checks it and is what checking the box brings back later, so
// that the box says on both sides whether the colour shows. Emits nothing.
void followChosenChannel(QCheckBox *check, int &remembered, int index);

#endif
