/*
 * Updates the canvas first, then hands its visible rectangle to updateVisArea.
 */
#include "tileviewer.h"

void TileViewer::refreshView()
{
    m_canvas->updateScreen();
    updateVisArea(m_canvas->visibleRect());
}
