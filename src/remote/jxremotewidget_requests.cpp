// The remote's connection to the wall and every user action that sends a
// request to it. What the wall answers is applied in
// jxremotewidget_mirror.cpp.
#include "jxremotewidget.h"

#include "channelvisibility.h"
#include "dconfig.h"
#include "dsubarealabel.h"
#include "jxmessageparser.h"
#include "notifyWidget.h"
#include "progresscircle.h"
#include "ui_jxremoteform.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QHostAddress>
#include <QInputDialog>
#include <QTcpSocket>

#include <algorithm>

namespace {

const int kInfoMs = 5000;
const int kWarningMs = 10000;
// The markup has to hold an anchor: the label reports linkActivated, which runs onExtChannels,
// when a link in its text is clicked.
const char kMoreLink[] = "<a href=\"#\">more...</a>";
const char kLessLink[] = "<a href=\"#\">less...</a>";

// Banners render rich text; names and paths are shown as they are.
QString plain(const QString &text)
{
    // Escapes angle brackets, ampersands and double quotes. Callers wrap the finished message,
    // after the arguments are filled in, so a host name or path holding a tag is displayed
    // literally.
    return text.toHtmlEscaped();
}

// "host (address:port)", or "address:port" when the wall was named by its
// address: the name and the address said twice over read as two walls.
QString peerDescription(const QTcpSocket &socket)
{
    // A free function has no tr() of its own, so the widget's translation context is named here.
    const QString address = socket.peerAddress().toString() + JXRemoteWidget::tr(":%1").arg(socket.peerPort());
    const QString name = socket.peerName();
    // A host name does not parse as an address and gives a null QHostAddress, which differs from
    // the peer, so the longer form is used. The tolerant comparison also matches an IPv4 address
    // with its IPv6-mapped form.
    if (name.isEmpty() || QHostAddress(name).isEqual(socket.peerAddress(), QHostAddress::TolerantConversion))
        return address;
    return name + QLatin1String(" (") + address + QLatin1Char(')');
}

} // namespace

// Wires the form to the slots below, and plain menu commands straight to m_parser. The choice of
// signal matters: a combo box emits activated for a user's pick but not for setCurrentIndex,
// whereas stateChanged and valueChanged also fire when code moves a check box or the slider, so
// their slots have to recognise changes that need no request.
void JXRemoteWidget::connectForm()
{
    for (QComboBox *combo : m_channelCombos)
        connect(combo, &QComboBox::activated, this, &JXRemoteWidget::onChannelsChanged);
    for (QCheckBox *check : m_channelChecks)
        connect(check, &QCheckBox::stateChanged, this, &JXRemoteWidget::onChannelsVisChanged);
    connect(m_form->moreChannelsLabel, &QLabel::linkActivated, this, &JXRemoteWidget::onExtChannels);
    connect(m_form->enhanceCombo, &QComboBox::activated, this, &JXRemoteWidget::onEnhancementChanged);
    connect(m_form->zoomOutBtn, &QPushButton::released, this, &JXRemoteWidget::onZoomOutReleased);
    connect(m_form->zoomInBtn, &QPushButton::released, this, &JXRemoteWidget::onZoomInReleased);
    connect(m_form->zoom11Btn, &QPushButton::released, this, &JXRemoteWidget::onZoom11Released);
    connect(m_form->thumbLabel, &DSubAreaLabel::areaPositionSelected, this,
            &JXRemoteWidget::onThumbAreaPosChanged);
    connect(m_form->thumbLabel, &DSubAreaLabel::cursorPositionChanged, this,
            &JXRemoteWidget::onCursorPositionChanged);
    connect(m_form->thumbLabel, &DSubAreaLabel::toolButtonPressed, this,
            &JXRemoteWidget::onToolButtonPressed);
    connect(m_form->horizontalSlider, &QSlider::valueChanged, this, &JXRemoteWidget::onSliderValueChanged);
    connect(m_form->pageMinsBtn, &QPushButton::released, this, &JXRemoteWidget::onPrevPageReleased);
    connect(m_form->pagePlusBtn, &QPushButton::released, this, &JXRemoteWidget::onNextPageReleased);
    connect(m_form->pageZeroBtn, &QPushButton::released, this, &JXRemoteWidget::onInitPageReleased);
    connect(m_form->browseBtn, &QPushButton::released, this, &JXRemoteWidget::open);

    connect(m_form->actionConnect, &QAction::triggered, this, &JXRemoteWidget::clientConnect);
    connect(m_form->actionDisconnect, &QAction::triggered, this, &JXRemoteWidget::clientDisconnect);
    connect(m_form->actionFullVirtualScreen, &QAction::triggered, this, &JXRemoteWidget::fullVirtualScreen);
    connect(m_form->actionShowMetaData, &QAction::triggered, this, &JXRemoteWidget::muHostShowMetadata);
    connect(m_form->actionShowScaleBar, &QAction::triggered, this, &JXRemoteWidget::muHostShowScaleBar);
    connect(m_form->actionConfigure_wall_host, &QAction::triggered, this,
            &JXRemoteWidget::onConfigureWallHost);
    connect(m_form->actionCloseWall, &QAction::triggered, this, &JXRemoteWidget::muHostClose);
    connect(m_form->actionUse_Smooth_Zoom, &QAction::triggered, m_parser, &JXMessageParser::sendTrigSmoothZoom);
    connect(m_form->actionUse_Dynamic_Enhancement, &QAction::triggered, m_parser,
            &JXMessageParser::sendTrigDynEnhance);
    connect(m_form->actionRotate_Right, &QAction::triggered, m_parser, &JXMessageParser::sendRotateRight);
    connect(m_form->actionRotate_Left, &QAction::triggered, m_parser, &JXMessageParser::sendRotateLeft);
    connect(m_form->actionRotate_180_deg, &QAction::triggered, m_parser, &JXMessageParser::sendRotate180);
    connect(m_form->actionProject_all_planes_by_maximum_intesity, &QAction::triggered, m_parser,
            &JXMessageParser::sendProjectMax);
    connect(m_form->actionProject_all_planes_by_minimum_intesity, &QAction::triggered, m_parser,
            &JXMessageParser::sendProjectMin);
    connect(m_form->actionHelp, &QAction::triggered, this, &JXRemoteWidget::help);
    connect(m_form->actionAbout, &QAction::triggered, this, &JXRemoteWidget::about);
}

bool JXRemoteWidget::isConnected() const
{
    // The socket may be null, and one that is still connecting or closing counts as not connected.
    const QTcpSocket *socket = m_client.socket();
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

void JXRemoteWidget::clientConnect()
{
    const QString host =
        m_settings->getValue(QStringLiteral("ServerName"), QStringLiteral("localhost")).toString();
    // A missing setting yields 0, which fails the range check below, so an unconfigured port ends
    // in the warning instead of a connection attempt.
    const QVariant portValue = m_settings->getValue(QStringLiteral("ServerPort"), 0);
    bool isNumber = false;
    const int port = portValue.toInt(&isNumber);
    // A port outside the 16-bit range would otherwise wrap round to
    // another port; 0 can never be reached.
    if (!isNumber || port < 1 || port > 65535) {
        showWarningNotification(
            plain(tr("No connection: \"ServerPort\" is %1; set it to the wall's port (1 to 65535).")
                      .arg(portValue.toString())),
            kWarningMs, this);
        return;
    }
    showInfoNotification(plain(tr("Attempting connection to %1:%2").arg(host).arg(port)), kInfoMs, this);
    m_client.connectToServer(host, static_cast<quint16>(port));
}

void JXRemoteWidget::clientDisconnect()
{
    m_client.abortConnection();
}

void JXRemoteWidget::onClientConnected()
{
    m_form->actionConnect->setEnabled(false);
    m_form->actionDisconnect->setEnabled(true);
    setControlsEnabled(true);
    // The socket is tested because it can be null; the thumbnail size is sent either way.
    if (const QTcpSocket *socket = m_client.socket())
        showInfoNotification(plain(tr("Connected to ") + peerDescription(*socket)), kInfoMs, this);
    // The wall fits its thumbnails into this size from now on; resizing the
    // window later asks for nothing.
    m_requestedThumbSize = m_form->thumbLabel->size();
    m_parser->sendThumbSizeChanged(m_requestedThumbSize);
}

void JXRemoteWidget::onClientDisconnected()
{
    m_form->actionConnect->setEnabled(true);
    m_form->actionDisconnect->setEnabled(false);
    // An operation the wall was showing will never end now.
    dropProgressCircle();
    setControlsEnabled(false);
    showInfoNotification(tr("Disconnected..."), kInfoMs, this);
    // Off unless configured; when set, losing the wall ends the remote as well.
    if (m_settings->getValue(QStringLiteral("CloseOnServerDisconnected"), false).toBool())
        QCoreApplication::quit();
}

void JXRemoteWidget::onClientError()
{
    // Without a socket the warning still appears, with an empty reason.
    const QTcpSocket *socket = m_client.socket();
    const QString reason = socket ? socket->errorString() : QString();
    showWarningNotification(plain(tr("Network error: %1").arg(reason)), kWarningMs, this);
}

// Stores the name and nothing more: a running connection is left as it is, and clientConnect reads
// the setting at its next call. Cancelling or entering an empty name keeps the old value.
void JXRemoteWidget::onConfigureWallHost()
{
    bool ok = false;
    const QString current =
        m_settings->getValue(QStringLiteral("ServerName"), QStringLiteral("localhost")).toString();
    const QString host = QInputDialog::getText(this, tr("Wall host name"), tr("Wall host name:"),
                                               QLineEdit::Normal, current, &ok);
    if (ok && !host.isEmpty())
        m_settings->setValue(QStringLiteral("ServerName"), host);
}

void JXRemoteWidget::onChannelsChanged(int)
{
    // A pick in a chooser (not a box's toggle, which also comes here): the
    // colour's box follows it, as the wall's does.
    const auto picked = std::find(m_channelCombos.begin(), m_channelCombos.end(), sender());
    // When onChannelsVisChanged calls this slot directly, sender() is still the check box, so the
    // search finds no chooser and the box is left alone.
    if (picked != m_channelCombos.end()) {
        // The position in m_channelCombos also indexes m_channelChecks and m_rememberedChannel, so
        // the three must keep the same colour order.
        const auto colour = static_cast<std::size_t>(picked - m_channelCombos.begin());
        followChosenChannel(m_channelChecks[colour], m_rememberedChannel[colour], (*picked)->currentIndex());
    }
    // The request carries the index of each chooser, not just the changed one, which is why the
    // slot's argument is ignored. Red, Green and Blue index this list, so they must match the
    // order of m_channelCombos.
    QList<QVariant> indices;
    for (const QComboBox *combo : m_channelCombos)
        indices << combo->currentIndex();
    emit channelsChanged(indices[Red].toInt(), indices[Green].toInt(), indices[Blue].toInt());
    m_parser->sendViewChannelsChanged(indices);
}

// Switches one colour off and on through its chooser, index 0 standing for off. With the chooser
// at 2, unchecking remembers 2, selects 0 and sends the channels; checking again selects 2 and
// sends them once more.
void JXRemoteWidget::onChannelsVisChanged(int state)
{
    const auto found = std::find(m_channelChecks.begin(), m_channelChecks.end(), sender());
    if (found == m_channelChecks.end())
        return;
    const auto colour = static_cast<std::size_t>(found - m_channelChecks.begin());
    QComboBox *combo = m_channelCombos[colour];
    const int before = combo->currentIndex();
    if (state == Qt::Unchecked) {
        // A chooser already at 0 must not overwrite the remembered channel, or checking the box
        // later would have nothing to restore.
        if (before > 0)
            m_rememberedChannel[colour] = before;
        combo->setCurrentIndex(0);
    } else {
        combo->setCurrentIndex(m_rememberedChannel[colour]);
    }
    // setCurrentIndex does not emit activated, so the request has to be started by hand. A toggle
    // that leaves the chooser where it was sends nothing.
    if (combo->currentIndex() != before)
        onChannelsChanged(combo->currentIndex());
}

void JXRemoteWidget::onEnhancementChanged(int)
{
    const int index = m_form->enhanceCombo->currentIndex();
    emit enhancementChanged(index);
    m_parser->sendEnhancementChanged(index);
}

// The three zoom buttons share one request and differ in its value: -1 here, 1 for zoomInBtn and 0
// for zoom11Btn. The local signal carries the same value as an integer.
void JXRemoteWidget::onZoomOutReleased()
{
    emit zoomChanged(-1);
    m_parser->sendScaleChanged(-1.0);
}

void JXRemoteWidget::onZoomInReleased()
{
    emit zoomChanged(1);
    m_parser->sendScaleChanged(1.0);
}

void JXRemoteWidget::onZoom11Released()
{
    emit zoomChanged(0);
    m_parser->sendScaleChanged(0.0);
}

void JXRemoteWidget::onSliderValueChanged(int value)
{
    // valueChanged also fires when code moves the slider. Setting it to the page already held in
    // m_page sends no request, provided m_page is updated before the slider.
    if (value == m_page)
        return;
    emit pageChanged(value);
    m_parser->sendPageChanged(value);
}

void JXRemoteWidget::onNextPageReleased()
{
    // Pages count from 0, so with m_pages at 5 the last is 4 and the button does nothing there.
    // With no pages the limit is -1 and the test stops page 0 too. The paging slots read m_page
    // but do not advance it themselves.
    if (m_page >= m_pages - 1)
        return;
    emit pageChanged(m_page + 1);
    m_parser->sendPageChanged(m_page + 1);
}

void JXRemoteWidget::onPrevPageReleased()
{
    if (m_page <= 0)
        return;
    emit pageChanged(m_page - 1);
    m_parser->sendPageChanged(m_page - 1);
}

void JXRemoteWidget::onInitPageReleased()
{
    if (m_page == 0)
        return;
    emit pageChanged(0);
    m_parser->sendPageChanged(0);
}

void JXRemoteWidget::onThumbAreaPosChanged(const QPointF &center)
{
    emit visCenterChanged(center);
    m_parser->sendPositionChanged(center);
}

// Zooms about the pressed point, left button in and right button out; other buttons are ignored.
// Unlike the zoom buttons, this emits no zoomChanged.
void JXRemoteWidget::onToolButtonPressed(const QPointF &center, Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        m_parser->sendZoomIn(center);
    else if (button == Qt::RightButton)
        m_parser->sendZoomOut(center);
}

void JXRemoteWidget::onCursorPositionChanged(const QPointF &center)
{
    m_parser->sendCursorPosition(center);
    // Coordinates are printed without padding, so the point 12.5, 40 reads [12.5,40].
    m_statusLabel->setText(tr("[%1,%2]").arg(center.x()).arg(center.y()));
}

void JXRemoteWidget::muHostShowMetadata()
{
    // A checkable action has already toggled when triggered arrives, so isChecked() is the state
    // the user just asked for.
    m_parser->sendShowMetadata(m_form->actionShowMetaData->isChecked());
}

void JXRemoteWidget::muHostShowScaleBar()
{
    m_parser->sendShowScaleBar(m_form->actionShowScaleBar->isChecked());
}

void JXRemoteWidget::fullVirtualScreen()
{
    m_parser->sendFullVirtualScreen();
}

void JXRemoteWidget::muHostClose()
{
    // Set before the request goes out, because processEvents below can run other slots, and those
    // must already see that the close was asked for here.
    m_closeWallSent = true;
    m_parser->sendCloseWall();
    // Socket writes are buffered; this pass through the event loop gives the request a chance to
    // leave before the application quits.
    QCoreApplication::processEvents();
    QCoreApplication::quit();
}

void JXRemoteWidget::open()
{
    // A cancelled dialog returns an empty path, which sendImageFile ignores.
    sendImageFile(QFileDialog::getOpenFileName(this, tr("Open File"),
                                               m_settings->getPath(QStringLiteral("ImagePath"))));
}

// Hands an image to the wall by name or by content. Equal addresses at both ends of the
// connection, as over loopback, mean one computer, so the name is enough. Otherwise, also when
// there is no connection, sendFile is tried and a false result raises the warning.
void JXRemoteWidget::sendImageFile(const QString &path)
{
    if (path.isEmpty())
        return;
    const QTcpSocket *socket = m_client.socket();
    // Both programs on one computer: the wall reads the file itself.
    if (socket && socket->state() == QAbstractSocket::ConnectedState
        && socket->localAddress() == socket->peerAddress()) {
        m_parser->sendLocalFileName(path);
    } else if (!m_parser->sendFile(path)) {
        showWarningNotification(plain(tr("Cannot send %1.").arg(path)), kWarningMs, this);
    }
    // Reached after each branch above, so the path is shown and becomes the starting point of the
    // next file dialog even when sending failed.
    m_form->fileEdit->setText(path);
    m_settings->setPath(QStringLiteral("ImagePath"), path);
}

// Purely local, no request is sent. The link text names what the next click will do, so it must
// change together with the panel.
void JXRemoteWidget::onExtChannels()
{
    // Hidden or not, whether the window itself is shown yet.
    if (!m_form->exChannelsWidget->isHidden()) {
        m_form->exChannelsWidget->hide();
        m_form->moreChannelsLabel->setText(QString::fromLatin1(kMoreLink));
    } else {
        m_form->exChannelsWidget->show();
        m_form->moreChannelsLabel->setText(QString::fromLatin1(kLessLink));
    }
}
