#include "windowmanagerstate.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

void forgetWindowManagerState(QWidget *window)
{
    if (!window || !window->isWindow() || !window->testAttribute(Qt::WA_WState_Created))
        return;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    static const char kName[] = "_NET_WM_STATE";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, std::strlen(kName), kName), nullptr);
    if (!atom)
        return;
    // Sent on the connection Qt shows the window with, so it takes effect
    // before Qt reads the property back.
    if (atom->atom != XCB_ATOM_NONE)
        xcb_delete_property(connection, static_cast<xcb_window_t>(window->winId()), atom->atom);
    std::free(atom);
}
