// What a window manager keeps of a window it no longer shows.
#pragma once

class QWidget;

// Forgets the states (full screen, maximised, ...) the window manager last
// set on a hidden top-level window. Qt merges the states it asks for into
// what the window still carries when it shows the window again, and the
// manager removes them only once it has handled the hiding: a window shown
// again at once could come back full screen. Does nothing on window systems
// that keep no such record with the window.
void forgetWindowManagerState(QWidget *window);
