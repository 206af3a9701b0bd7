// The main window's 32 actions, its six menus and its status bar.
//
// Every action exists from the start so the menus have their final shape;
// "&Stop server" and "&Disconnect client" are enabled only while they apply.
#include "tileviewer.h"

#include "dconfig.h"
#include "elidedlabel.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

namespace {

// How the status bar's width is shared by its fields: none stretches, so each
// asks for its whole text and a short text ("[0x0]", "Done in 59ms") leaves
// its room to the others; only when the texts together are wider than the
// bar are the longest cut in the middle.
constexpr int kInfoLabelStretch = 0;
constexpr int kCursorLabelStretch = 0;
constexpr int kOperationLabelStretch = 0;

} // namespace

// The window is the parent, so it deletes the action and no caller has to. The action is not added
// to the window itself: a shortcut set here starts to work only once createMenus has put the
// action in a menu of the menu bar.
QAction *TileViewer::makeAction(const QString &text, const QString &shortcut)
{
    auto *action = new QAction(text, this);
    // The default argument is an empty string, and such an action is reached through its menu
    // alone. Callers that do want a shortcut pass it through tr(), so a translation can change the
    // key as well as the text.
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut));
    return action;
}

// Reads the store through m_config, so the settings must exist before this runs, and createMenus
// must run after it. Every slot hangs on triggered, which is emitted when the user activates an
// action but not by setChecked; code can therefore set a check mark to match a state without
// running the slot behind it.
void TileViewer::createActions()
{
    // File
    m_openAct = makeAction(tr("&Open..."), tr("Ctrl+O"));
    // triggered carries a checked flag, which is dropped here because the slot takes no argument.
    // A slot that needs the state of a checkable action has to ask the action for it.
    connect(m_openAct, &QAction::triggered, this, &TileViewer::open);
    m_openQuendlikAct = makeAction(tr("&Open from Quendlik..."));
    connect(m_openQuendlikAct, &QAction::triggered, this, &TileViewer::openQuendlik);
    m_configDownloadAct = makeAction(tr("&Configure download path..."));
    connect(m_configDownloadAct, &QAction::triggered, this, &TileViewer::configDownload);
    m_saveDisplayAct = makeAction(tr("&Save Display..."), tr("Ctrl+D"));
    connect(m_saveDisplayAct, &QAction::triggered, this, &TileViewer::saveDisplay);
    m_saveDisplayClipboardAct = makeAction(tr("&Save Display to clipboard"));
    connect(m_saveDisplayClipboardAct, &QAction::triggered, this, &TileViewer::saveDisplayClipboard);
    m_printDisplayAct = makeAction(tr("&Print Display..."), tr("Ctrl+P"));
    connect(m_printDisplayAct, &QAction::triggered, this, &TileViewer::printDisplay);
    m_exitAct = makeAction(tr("E&xit"), tr("Ctrl+Q"));
    // Leaving goes through QWidget::close, so closeEvent runs just as it does for the window
    // frame's own close button.
    connect(m_exitAct, &QAction::triggered, this, &QWidget::close);

    // View
    m_zoomInAct = makeAction(tr("Zoom &In (50%)"), tr("Ctrl++"));
    // zoomIn also exists with a centre point, so its plain address would be ambiguous; qOverload<>
    // with no types picks the one without arguments. zoomOut below needs the same.
    connect(m_zoomInAct, &QAction::triggered, this, qOverload<>(&TileViewer::zoomIn));
    m_zoomOutAct = makeAction(tr("Zoom &Out (50%)"), tr("Ctrl+-"));
    connect(m_zoomOutAct, &QAction::triggered, this, qOverload<>(&TileViewer::zoomOut));
    m_normalSizeAct = makeAction(tr("&Normal Size"), tr("Ctrl+N"));
    connect(m_normalSizeAct, &QAction::triggered, this, &TileViewer::normalSize);
    m_fitToWindowAct = makeAction(tr("Fit to &Window"), tr("Ctrl+W"));
    m_fitToWindowAct->setCheckable(false);
    connect(m_fitToWindowAct, &QAction::triggered, this, &TileViewer::fitToWindow);
    m_largeCursorsAct = makeAction(tr("Use large cursors"));
    // Qt flips the check before it emits triggered, so by the time the slot runs isChecked()
    // already gives the new state. The same holds for the other checkable actions.
    m_largeCursorsAct->setCheckable(true);
    connect(m_largeCursorsAct, &QAction::triggered, this, &TileViewer::useLargeCursors);
    m_wheelToPanAct = makeAction(tr("Use Scroll Wheel to pan"));
    m_wheelToPanAct->setCheckable(true);
    connect(m_wheelToPanAct, &QAction::triggered, this, &TileViewer::useWheelToPan);
    m_smoothZoomAct = makeAction(tr("Use smooth zoom"));
    m_smoothZoomAct->setCheckable(true);
    connect(m_smoothZoomAct, &QAction::triggered, this, &TileViewer::useSmoothZoom);
    m_dynamicEnhancementAct = makeAction(tr("Use dynamic enhancement (Only visible area)"));
    m_dynamicEnhancementAct->setCheckable(true);
    connect(m_dynamicEnhancementAct, &QAction::triggered, this, &TileViewer::useDynamicEnhancement);
    m_centerSmallImagesAct = makeAction(tr("Center small images"));
    m_centerSmallImagesAct->setCheckable(true);
    // The one view option that starts checked; the four above it start unchecked.
    m_centerSmallImagesAct->setChecked(true);
    connect(m_centerSmallImagesAct, &QAction::triggered, this, &TileViewer::centerSmallImages);
    m_fullScreenAct = makeAction(tr("&Full screen"), tr("Ctrl+F"));
    // The slot toggles the mode, yet the menu shows no check mark for it, so there is no mark to
    // keep in step when the mode changes by another way.
    m_fullScreenAct->setCheckable(false);
    connect(m_fullScreenAct, &QAction::triggered, this, &TileViewer::fullScreen);
    m_fullVirtualScreenAct = makeAction(tr("Full &virtual screen"), tr("Ctrl+V"));
    m_fullVirtualScreenAct->setCheckable(false);
    connect(m_fullVirtualScreenAct, &QAction::triggered, this, &TileViewer::fullVirtualScreen);

    // Modify
    m_rotateRightAct = makeAction(tr("Rotate &Right"));
    connect(m_rotateRightAct, &QAction::triggered, this, &TileViewer::onRotate90);
    m_rotateLeftAct = makeAction(tr("Rotate &Left"));
    // A quarter turn to the left is 360 - 90 = 270 degrees to the right, hence the slot's name;
    // -90 means the same turn.
    connect(m_rotateLeftAct, &QAction::triggered, this, &TileViewer::onRotate270);
    m_rotate180Act = makeAction(tr("Rotate 180 deg"));
    connect(m_rotate180Act, &QAction::triggered, this, &TileViewer::onRotate180);
    m_projectMaxAct = makeAction(tr("Project all planes by maximum intesity"));
    connect(m_projectMaxAct, &QAction::triggered, this, &TileViewer::onProjectMax);
    m_projectMinAct = makeAction(tr("Project all planes by minimum intesity"));
    connect(m_projectMinAct, &QAction::triggered, this, &TileViewer::onProjectMin);

    // Server
    m_serverStartAct = makeAction(tr("&Start server"));
    m_serverStartAct->setCheckable(false);
    connect(m_serverStartAct, &QAction::triggered, this, &TileViewer::serverStart);
    m_serverStopAct = makeAction(tr("&Stop server"));
    m_serverStopAct->setCheckable(false);
    // Nothing listens yet when the actions are made. No line here enables the action again, so
    // code that changes the server's state has to set it, and likewise for the disconnect action
    // below.
    m_serverStopAct->setEnabled(false);
    connect(m_serverStopAct, &QAction::triggered, this, &TileViewer::serverStop);
    m_serverDisconnectAct = makeAction(tr("&Disconnect client"));
    m_serverDisconnectAct->setCheckable(false);
    m_serverDisconnectAct->setEnabled(false);
    connect(m_serverDisconnectAct, &QAction::triggered, this, &TileViewer::serverDisconnect);

    // Window
    m_controlsAct = makeAction(tr("Controls"));
    // Left unchecked, which agrees with the controls panel being hidden after construction.
    m_controlsAct->setCheckable(true);
    connect(m_controlsAct, &QAction::triggered, this, &TileViewer::showControls);
    m_metadataBarAct = makeAction(tr("Metadata bar"));
    m_metadataBarAct->setCheckable(true);
    // The mark starts from the stored setting. Since setChecked does not emit triggered,
    // trigShowMeta is not run here; it toggles the setting, so running it would invert the stored
    // value at each start.
    m_metadataBarAct->setChecked(m_config->getValue(QStringLiteral("ShowMetadataBar"), false).toBool());
    connect(m_metadataBarAct, &QAction::triggered, this, &TileViewer::trigShowMeta);
    m_scaleBarAct = makeAction(tr("Scale bar"));
    m_scaleBarAct->setCheckable(true);
    // The fallback differs from the metadata bar's: with neither key stored, the scale bar starts
    // checked and the metadata bar unchecked.
    m_scaleBarAct->setChecked(m_config->getValue(QStringLiteral("ShowScaleBar"), true).toBool());
    connect(m_scaleBarAct, &QAction::triggered, this, &TileViewer::trigShowScale);

    // Help
    m_helpAct = makeAction(tr("&Help"));
    connect(m_helpAct, &QAction::triggered, this, &TileViewer::help);
    m_formatsAct = makeAction(tr("&Formats"));
    connect(m_formatsAct, &QAction::triggered, this, &TileViewer::formats);
    m_aboutAct = makeAction(tr("&About"));
    connect(m_aboutAct, &QAction::triggered, this, &TileViewer::about);
}

// Needs createActions to have run, since until then the action pointers are null. The menus belong
// to the menu bar, but addAction takes no ownership: the actions remain children of the window,
// and other methods keep enabling and checking them through the same pointers.
void TileViewer::createMenus()
{
    m_fileMenu = menuBar()->addMenu(tr("&File"));
    m_fileMenu->addAction(m_openAct);
    m_fileMenu->addAction(m_openQuendlikAct);
    m_fileMenu->addAction(m_configDownloadAct);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_saveDisplayAct);
    m_fileMenu->addAction(m_saveDisplayClipboardAct);
    m_fileMenu->addAction(m_printDisplayAct);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_exitAct);

    m_viewMenu = menuBar()->addMenu(tr("&View"));
    m_viewMenu->addAction(m_zoomInAct);
    m_viewMenu->addAction(m_zoomOutAct);
    m_viewMenu->addAction(m_normalSizeAct);
    m_viewMenu->addSeparator();
    m_viewMenu->addAction(m_fitToWindowAct);
    m_viewMenu->addSeparator();
    m_viewMenu->addAction(m_largeCursorsAct);
    m_viewMenu->addAction(m_wheelToPanAct);
    m_viewMenu->addAction(m_smoothZoomAct);
    m_viewMenu->addAction(m_dynamicEnhancementAct);
    m_viewMenu->addAction(m_centerSmallImagesAct);
    m_viewMenu->addSeparator();
    m_viewMenu->addAction(m_fullScreenAct);
    m_viewMenu->addAction(m_fullVirtualScreenAct);

    m_modifyMenu = menuBar()->addMenu(tr("&Modify"));
    m_modifyMenu->addAction(m_rotateRightAct);
    m_modifyMenu->addAction(m_rotateLeftAct);
    m_modifyMenu->addAction(m_rotate180Act);
    m_modifyMenu->addSeparator();
    m_modifyMenu->addAction(m_projectMaxAct);
    m_modifyMenu->addAction(m_projectMinAct);

    m_serverMenu = menuBar()->addMenu(tr("&Server"));
    m_serverMenu->addAction(m_serverStartAct);
    m_serverMenu->addAction(m_serverStopAct);
    // Set apart because stopping ends only the listening; a remote already connected stays until
    // the next action drops it.
    m_serverMenu->addSeparator();
    m_serverMenu->addAction(m_serverDisconnectAct);

    m_windowMenu = menuBar()->addMenu(tr("&Window"));
    m_windowMenu->addAction(m_controlsAct);
    m_windowMenu->addSeparator();
    m_windowMenu->addAction(m_metadataBarAct);
    m_windowMenu->addAction(m_scaleBarAct);

    m_helpMenu = menuBar()->addMenu(tr("&Help"));
    m_helpMenu->addAction(m_helpAct);
    m_helpMenu->addAction(m_formatsAct);
    m_helpMenu->addSeparator();
    m_helpMenu->addAction(m_aboutAct);
}

// Must run before updateImageCommands, which clears two of these labels without testing the
// pointers. The image manager is a plain member, so it can already be asked for the first info
// text.
void TileViewer::createStatusBar()
{
    m_statusBar = statusBar();
    m_infoLabel = new DElidedLabel(m_statusBar);
    m_infoLabel->setObjectName(QStringLiteral("infoLabel"));
    m_infoLabel->setText(imageInfoLine());
    m_cursorLabel = new DElidedLabel(m_statusBar);
    m_cursorLabel->setObjectName(QStringLiteral("cursorLabel"));
    m_operationLabel = new DElidedLabel(m_statusBar);
    m_operationLabel->setObjectName(QStringLiteral("operationLabel"));
    // Fields appear from left to right in the order added. Widgets added with addWidget are hidden
    // while a temporary showMessage text is up, unlike those added with addPermanentWidget.
    m_statusBar->addWidget(m_infoLabel, kInfoLabelStretch);
    m_statusBar->addWidget(m_cursorLabel, kCursorLabelStretch);
    m_statusBar->addWidget(m_operationLabel, kOperationLabelStretch);
}

// Has to be called after each change between having an image and having none, and once after
// construction, because new actions are enabled by default. Disabling an action also silences its
// shortcut, so Ctrl+D and Ctrl+P do nothing without an image.
void TileViewer::updateImageCommands()
{
    const bool hasImage = !m_imageManager.isEmpty();
    // A new command that works on the shown image belongs in this list; otherwise it stays enabled
    // while the manager is empty.
    const QList<QAction *> needImage = {m_saveDisplayAct, m_saveDisplayClipboardAct, m_printDisplayAct,
                                        m_rotateRightAct, m_rotateLeftAct,          m_rotate180Act,
                                        m_projectMaxAct,  m_projectMinAct};
    for (QAction *action : needImage)
        action->setEnabled(hasImage);
    // With an image the labels are left as they are: this method only empties them, and writing
    // the new description is up to the caller.
    if (!hasImage) {
        m_infoLabel->clear();
        m_cursorLabel->clear();
    }
}

// Gives the same empty field that updateImageCommands produces with clear(), so the status bar
// looks alike before the first load and after an image is gone.
QString TileViewer::imageInfoLine() const
{
    // The manager describes an empty image too ("chan: 0/0bit"), which
    // would read as an image of no channels.
    return m_imageManager.isEmpty() ? QString() : m_imageManager.imageInfoText();
}
