// Construction, settings, window behaviour and closing of the remote's main
// window; the connection and the mirrored state are in the other
// jxremotewidget_*.cpp files.
#include "jxremotewidget.h"

#include "dconfig.h"
#include "jxmessageparser.h"
#include "jxmetadatahtml.h"
#include "notifyWidget.h"
#include "remoteoptions.h"
#include "scalebar.h"
#include "ui_jxremoteform.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStatusBar>

namespace {

const int kStatusLabelMinimumWidth = 250;
// The column of the groups beside the thumbnail may grow this wide, so that
// choosers show their entries ("ch 2 (Alexa Fluor 546)", "Stretch with
// tolerance") at the window's default size.
const int kGroupMaximumWidth = 340;
// A chooser asks for the width of its longest entry, but is never squeezed
// below this many characters.
const int kChooserMinimumCharacters = 8;
const int kInfoMs = 5000;
const int kWarningMs = 10000;
const int kErrorMs = 50000;

} // namespace

JXRemoteWidget::JXRemoteWidget(QWidget *parent)
    : QMainWindow(parent)
    , m_form(std::make_unique<JXRemoteForm::Ui::ControlsForm>())
{
    m_operationTime.start();
    m_form->setupUi(this);

    // The form's status bar is replaced by one holding the information label.
    auto *bar = new QStatusBar(this);
    m_statusLabel = new QLabel(bar);
    m_statusLabel->setMinimumWidth(kStatusLabelMinimumWidth);
    // The wall's information text is shown as it is: rich text would load
    // any image that its markup names.
    m_statusLabel->setTextFormat(Qt::PlainText);
    bar->addWidget(m_statusLabel, 0);
    setStatusBar(bar);

    m_form->exChannelsWidget->hide();
    m_channelCombos = {m_form->redCombo,    m_form->greenCombo,   m_form->blueCombo,
                       m_form->yellowCombo, m_form->magentaCombo, m_form->cyanCombo};
    m_channelChecks = {m_form->redCheck,    m_form->greenCheck,   m_form->blueCheck,
                       m_form->yellowCheck, m_form->magentaCheck, m_form->cyanCheck};
    fitChoosersToTheirEntries();

    // The metadata's text is kept as far as the view reads it.
    m_client.setMetadataLimit(JXMetadataHtml::kMaxHtmlChars);
    m_parser = new JXMessageParser(&m_client, this);

    connect(&m_client, &JXMessenger::connected, this, &JXRemoteWidget::onClientConnected);
    connect(&m_client, &JXMessenger::disconnected, this, &JXRemoteWidget::onClientDisconnected);
    connect(&m_client, &JXMessenger::error, this, &JXRemoteWidget::onClientError);
    connectParser();
    connectForm();

    m_form->actionConnect->setEnabled(true);
    m_form->actionDisconnect->setEnabled(false);

    setObjectName(QStringLiteral("RemoteWidget"));
    m_settings = std::make_unique<DConfig>(QStringLiteral("Kelvanor"), QStringLiteral("OrbanyRemote"),
                                           QStringLiteral("jxremote.ini"));
    m_settings->load();
    m_settings->restoreGeometry(this, false);

    setControlsEnabled(false);
    m_scaleBar = new DScaleBar(this);
    m_scaleBar->hide();
    m_showScaleBar = m_settings->getValue(QStringLiteral("ShowScaleBar"), false).toBool();
}

JXRemoteWidget::~JXRemoteWidget()
{
    // The store's table holds the geometry keys as loaded: save() first, so
    // saveGeometry() has the last word.
    m_settings->save();
    m_settings->saveGeometry(this);
    // The abort that follows must not reach a window being torn down.
    m_client.disconnect(this);
}

void JXRemoteWidget::fitChoosersToTheirEntries()
{
    // The form's groups stop at 250 pixels, where a chooser beside its label
    // and box cuts a channel name after a dozen characters.
    const QList<QGroupBox *> groups = {m_form->fileGroup,  m_form->chanGroup,  m_form->enhanceGroup,
                                       m_form->scaleGroup, m_form->pagesGroup, m_form->metaGroup};
    for (QGroupBox *group : groups)
        group->setMaximumWidth(kGroupMaximumWidth);
    QList<QComboBox *> choosers(m_channelCombos.begin(), m_channelCombos.end());
    choosers.append(m_form->enhanceCombo);
    for (QComboBox *chooser : std::as_const(choosers)) {
        chooser->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        chooser->setMinimumContentsLength(kChooserMinimumCharacters);
    }
}

bool JXRemoteWidget::connectRequested(const QStringList &arguments)
{
    return parseRemoteOptions(arguments).connect;
}

QUrl JXRemoteWidget::helpUrl()
{
    return QUrl::fromLocalFile(applicationDir() + QStringLiteral("/doc/orbany_remote.html"));
}

void JXRemoteWidget::setControlsEnabled(bool on)
{
    m_controlsEnabled = on;
    for (QComboBox *combo : m_channelCombos)
        combo->setEnabled(on);
    m_form->enhanceCombo->setEnabled(on);
    m_form->browseBtn->setEnabled(on);
    m_form->zoomOutBtn->setEnabled(on);
    m_form->zoom11Btn->setEnabled(on);
    m_form->zoomInBtn->setEnabled(on);
    const bool paging = on && m_pages > 1;
    m_form->horizontalSlider->setEnabled(paging);
    m_form->pageZeroBtn->setEnabled(paging);
    m_form->pageMinsBtn->setEnabled(paging);
    m_form->pagePlusBtn->setEnabled(paging);
}

void JXRemoteWidget::help()
{
    QDesktopServices::openUrl(helpUrl());
}

void JXRemoteWidget::about()
{
    QMessageBox::about(this, tr("About Orbany Remote"),
                       tr("<h3>Orbany Remote</h3>"
                          "<p>Drives the Orbany display wall over the network: channels, "
                          "enhancement, zoom, pan, pages, rotation and projections, and sends "
                          "it images.</p>"));
}

void JXRemoteWidget::mousePressEvent(QMouseEvent *event)
{
    m_pressPosition = event->position().toPoint();
    m_dragging = true;
}

void JXRemoteWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        move(pos() + (event->position().toPoint() - m_pressPosition));
}

void JXRemoteWidget::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}

void JXRemoteWidget::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The bar follows the thumbnail label's new size; one not shown stays so.
    if (m_showScaleBar && m_physPixelSizeX > 0 && m_scaleBar->isVisible())
        placeScaleBar();
}

void JXRemoteWidget::closeEvent(QCloseEvent *event)
{
    if (m_settings->getValue(QStringLiteral("CloseWallOnExit"), false).toBool() && !m_closeWallSent) {
        m_closeWallSent = true;
        m_parser->sendCloseWall();
        // The frame is written already; this lets it leave before the end.
        QCoreApplication::processEvents();
    }
    QCoreApplication::quit();
    event->accept();
}

void JXRemoteWidget::operationStart(bool)
{
    m_operationTime.restart();
}

void JXRemoteWidget::operationStart()
{
    m_operationTime.restart();
}

void JXRemoteWidget::operationStop()
{
    nmOperationEnd();
}

void JXRemoteWidget::operationMessage(MsgTextType id, const QString &text)
{
    switch (id) {
    case MsgWarning: showWarningNotification(text, kWarningMs, this); break;
    case MsgError: showErrorNotification(text, kErrorMs, this); break;
    default: showInfoNotification(text, kInfoMs, this); break;
    }
}

void JXRemoteWidget::onViewChanged(double scale, const QRectF &area)
{
    nmScaleChanged(scale);
    nmVisibleAreaChanged(area);
}

void JXRemoteWidget::onViewChanged(double scale, int x, int y, int width, int height)
{
    onViewChanged(scale, QRectF(x, y, width, height));
}
