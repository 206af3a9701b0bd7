// The controls panel: what it adds to its form and how it behaves.
#include "controlsWidget.h"

#include "ui_controlsWidget.h"

#include "channelvisibility.h"
#include "dgroupbox.h"
#include "dsubarealabel.h"
#include "jxliveenhancement.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include <algorithm>

namespace {

constexpr double kWindowOpacity = 0.7;
// Height of the channel group with and without the extra colours.
constexpr int kChannelsMinimumHeight = 110;
constexpr int kAllChannelsMinimumHeight = 180;
// Where the modifier boxes go in the base frame's layout: after the
// channel, enhancement and enhancement-parameter groups.
constexpr int kModifierBoxPosition = 3;
// Gap counted under every visible box when the base frame's height is summed.
constexpr int kBoxGap = 5;
// A modifier box holds its widget plus its title line.
constexpr int kBoxTitleHeight = 20;
constexpr int kBoxSpacing = 2;
constexpr int kBoxMargin = 2;
const QColor kComboBase(128, 128, 128);
// A disabled page button still shows its text, greyed.
const QColor kDisabledButtonText(80, 80, 80);

// A link takes the application's link blue, whatever the label's palette
// says; pure blue on the panel's black is barely legible. This blue reads
// on black (contrast about 8:1).
const char kMoreLink[] = "<a href=\"#\" style=\"color: #6eaaff\">more...</a>";
const char kLessLink[] = "<a href=\"#\" style=\"color: #6eaaff\">less...</a>";

} // namespace

JXControlsWidget::JXControlsWidget(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Tool), m_ui(std::make_unique<Ui::ControlsForm>())
{
    // Named before the form runs, which names only a nameless widget: the
    // geometry keys use this name.
    setObjectName(QStringLiteral("ControlWidget"));
    m_ui->setupUi(this);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setWidget(m_ui->baseFrame);
    m_ui->baseLayout->addWidget(m_scrollArea);
    m_ui->enhanceParamsGroup->hide();
    m_ui->exChannelsWidget->hide();
    m_ui->moreChannelsLabel->setText(QLatin1String(kMoreLink));
    setWindowOpacity(kWindowOpacity);

    m_combos = {m_ui->redCombo, m_ui->greenCombo, m_ui->blueCombo,
                m_ui->yellowCombo, m_ui->magentaCombo, m_ui->cyanCombo};
    m_checks = {m_ui->redCheck, m_ui->greenCheck, m_ui->blueCheck,
                m_ui->yellowCheck, m_ui->magentaCheck, m_ui->cyanCheck};
    connectForm();

    // Black on grey reads better than the dark palette in an open list.
    QPalette comboPalette = m_ui->redCombo->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        comboPalette.setColor(group, QPalette::Text, Qt::black);
        comboPalette.setColor(group, QPalette::Base, kComboBase);
    }
    for (QComboBox *combo : m_combos)
        combo->setPalette(comboPalette);
    m_ui->enhanceCombo->setPalette(comboPalette);

    // The form's button palettes write black on the dark palette's black
    // button colour, which styles that paint the button colour (Fusion, the
    // default here) leave unreadable: the buttons get the combos' grey.
    const QList<QPushButton *> buttons = {m_ui->zoomOutBtn, m_ui->zoom11Btn, m_ui->zoomInBtn,
                                          m_ui->pageZeroBtn, m_ui->pageMinsBtn, m_ui->pagePlusBtn};
    for (QPushButton *button : buttons) {
        QPalette buttonPalette = button->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            buttonPalette.setColor(group, QPalette::Button, kComboBase);
        buttonPalette.setColor(QPalette::Disabled, QPalette::ButtonText, kDisabledButtonText);
        button->setPalette(buttonPalette);
    }

    applyReadableLook();
    setNumPages(1);
}

JXControlsWidget::~JXControlsWidget() = default;

void JXControlsWidget::connectForm()
{
    for (QComboBox *combo : m_combos)
        connect(combo, qOverload<int>(&QComboBox::activated), this, &JXControlsWidget::onChannelsChanged);
    for (QCheckBox *check : m_checks)
        connect(check, &QCheckBox::stateChanged, this, &JXControlsWidget::onChannelsVisChanged);
    connect(m_ui->moreChannelsLabel, &QLabel::linkActivated, this, &JXControlsWidget::onExtChannels);
    connect(m_ui->enhanceCombo, qOverload<int>(&QComboBox::activated), this,
            &JXControlsWidget::onEnhancementChanged);
    connect(m_ui->zoomOutBtn, &QPushButton::released, this, &JXControlsWidget::onZoomOutReleased);
    connect(m_ui->zoomInBtn, &QPushButton::released, this, &JXControlsWidget::onZoomInReleased);
    connect(m_ui->zoom11Btn, &QPushButton::released, this, &JXControlsWidget::onZoom11Released);
    connect(m_ui->thumbLabel, &DSubAreaLabel::areaPositionChanged, this, &JXControlsWidget::onThumbAreaPosChanged);
    connect(m_ui->thumbLabel, &DSubAreaLabel::areaPositionSelected, this,
            &JXControlsWidget::onThumbAreaPosSelected);
    connect(m_ui->horizontalSlider, &QSlider::valueChanged, this, &JXControlsWidget::onSliderValueChanged);
    connect(m_ui->pageMinsBtn, &QPushButton::released, this, &JXControlsWidget::onPrevPageReleased);
    connect(m_ui->pagePlusBtn, &QPushButton::released, this, &JXControlsWidget::onNextPageReleased);
    connect(m_ui->pageZeroBtn, &QPushButton::released, this, &JXControlsWidget::onInitPageReleased);

    const QList<DGroupBox *> groups = {m_ui->chanGroup,  m_ui->enhanceGroup, m_ui->enhanceParamsGroup,
                                       m_ui->scaleGroup, m_ui->pagesGroup,   m_ui->metaGroup};
    for (DGroupBox *group : groups) {
        group->installEventFilter(this);
        connect(group, &DGroupBox::resizedMinimum, this, &JXControlsWidget::boxResizedMinimum);
    }
    m_ui->baseFrame->installEventFilter(this);
    m_ui->horizontalSlider->installEventFilter(this);
    // The viewport narrows when the vertical scroll bar appears.
    m_scrollArea->viewport()->installEventFilter(this);
}

DSubAreaLabel *JXControlsWidget::thumbnail() const
{
    return m_ui->thumbLabel;
}

QComboBox *JXControlsWidget::channelCombo(int colour) const
{
    return colour >= 0 && colour < kColours ? m_combos[size_t(colour)] : nullptr;
}

QCheckBox *JXControlsWidget::channelCheck(int colour) const
{
    return colour >= 0 && colour < kColours ? m_checks[size_t(colour)] : nullptr;
}

QList<DGroupBox *> JXControlsWidget::modifierBoxes() const
{
    QList<DGroupBox *> boxes;
    for (int i = 0; i < m_ui->mainLayout->count(); ++i) {
        auto *box = qobject_cast<DGroupBox *>(m_ui->mainLayout->itemAt(i)->widget());
        if (box && m_modifierBoxes.contains(box))
            boxes.append(box);
    }
    return boxes;
}

// ---- channels ----------------------------------------------------------------

void JXControlsWidget::setChannels(const QStringList &names, int red, int green, int blue)
{
    const std::array<int, kColours> chosen = {red, green, blue, 0, 0, 0};
    for (int i = 0; i < kColours; ++i) {
        QComboBox *combo = m_combos[size_t(i)];
        combo->clear();
        combo->addItems(names);
        const int index = chosen[size_t(i)] >= 0 && chosen[size_t(i)] < combo->count() ? chosen[size_t(i)] : 0;
        combo->setCurrentIndex(index);
        m_rememberedChannel[size_t(i)] = index;
        // An unchecked box beside a colour that shows a channel would say
        // the opposite of the picture.
        if (index > 0) {
            const QSignalBlocker quiet(m_checks[size_t(i)]);
            m_checks[size_t(i)]->setChecked(true);
        }
    }
}

void JXControlsWidget::showChannel(int colour, int index)
{
    if (colour < 0 || colour >= kColours)
        return;
    showChannelChosenElsewhere(m_combos[size_t(colour)], m_checks[size_t(colour)],
                               m_rememberedChannel[size_t(colour)], index);
}

void JXControlsWidget::onChannelsChanged(int)
{
    // A pick in a combo (not a box's toggle, which also comes here): the
    // colour's box follows it.
    const auto picked = std::find(m_combos.begin(), m_combos.end(), sender());
    if (picked != m_combos.end()) {
        const size_t colour = size_t(picked - m_combos.begin());
        followChosenChannel(m_checks[colour], m_rememberedChannel[colour], (*picked)->currentIndex());
    }
    emit channelsChanged(m_combos[0]->currentIndex(), m_combos[1]->currentIndex(), m_combos[2]->currentIndex(),
                         m_combos[3]->currentIndex(), m_combos[4]->currentIndex(), m_combos[5]->currentIndex());
}

void JXControlsWidget::onChannelsVisChanged(int state)
{
    // A box acts only on its own colour.
    const auto found = std::find(m_checks.begin(), m_checks.end(), sender());
    if (found == m_checks.end())
        return;
    const size_t colour = size_t(found - m_checks.begin());
    QComboBox *combo = m_combos[colour];
    const int before = combo->currentIndex();
    if (state == Qt::Unchecked) {
        if (before > 0) {
            m_rememberedChannel[colour] = before;
            combo->setCurrentIndex(0);
        }
    } else {
        const int remembered = m_rememberedChannel[colour];
        combo->setCurrentIndex(remembered >= 0 && remembered < combo->count() ? remembered : 0);
    }
    if (combo->currentIndex() != before)
        onChannelsChanged(0);
}

void JXControlsWidget::onExtChannels()
{
    if (!m_ui->exChannelsWidget->isHidden()) {
        m_ui->exChannelsWidget->hide();
        m_ui->moreChannelsLabel->setText(QLatin1String(kMoreLink));
        m_ui->chanGroup->setMinimumHeight(kChannelsMinimumHeight);
    } else {
        m_ui->exChannelsWidget->show();
        m_ui->moreChannelsLabel->setText(QLatin1String(kLessLink));
        m_ui->chanGroup->setMinimumHeight(kAllChannelsMinimumHeight);
    }
    boxResizedMinimum();
}

// ---- enhancement ---------------------------------------------------------------

void JXControlsWidget::setEnhancements(const QStringList &names, int current)
{
    m_ui->enhanceCombo->clear();
    m_ui->enhanceCombo->addItems(names);
    m_ui->enhanceCombo->setCurrentIndex(current >= 0 && current < names.size() ? current : 0);
}

void JXControlsWidget::onEnhancementChanged(int)
{
    emit enhancementChanged(m_ui->enhanceCombo->currentIndex());
}

void JXControlsWidget::setEnhancementControlsWidget(QWidget *widget)
{
    // A widget of the generator chosen before leaves the group; it stays the
    // panel's child, hidden, should its generator be chosen again.
    if (m_enhancementControls && m_enhancementControls != widget) {
        m_ui->enhanceLayout->removeWidget(m_enhancementControls);
        m_enhancementControls->hide();
    }
    m_enhancementControls = widget;
    if (widget) {
        m_ui->enhanceLayout->addWidget(widget);
        m_ui->enhanceParamsGroup->setMinimumSize(widget->minimumSize());
        m_ui->enhanceParamsGroup->show();
        widget->show();
    } else {
        m_ui->enhanceParamsGroup->hide();
    }
    // Summed over every visible box, the modifier boxes included: a sum of
    // the fixed groups alone would let the panel squeeze those boxes
    // instead of scrolling.
    boxResizedMinimum();
}

void JXControlsWidget::addModifierBox(JXLiveEnhancement *modifier)
{
    if (!modifier)
        return;
    auto *box = new DGroupBox(m_ui->baseFrame);
    box->setTitle(modifier->name());
    box->setFlat(false);
    box->setCheckable(true);
    {
        // The box takes the modifier's state; shrinking waits until the box
        // knows the height it would expand to.
        const QSignalBlocker quiet(box);
        box->setChecked(modifier->isEnabled());
    }
    m_ui->mainLayout->insertWidget(kModifierBoxPosition, box);
    m_modifierBoxes.append(box);
    connect(box, &QGroupBox::toggled, modifier, &JXLiveEnhancement::setEnabled);
    box->setFont(m_ui->chanGroup->font());
    box->setPalette(m_ui->chanGroup->palette());
    showCheckBoxOnDark(box);

    QWidget *widget = modifier->controlsWidget();
    if (!widget)
        return;
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(kBoxSpacing);
    layout->setContentsMargins(kBoxMargin, kBoxMargin, kBoxMargin, kBoxMargin);
    layout->addWidget(widget);
    const QList<QLabel *> labels = widget->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel *label : labels) {
        label->setFont(m_ui->redLabel->font());
        label->setPalette(m_ui->redLabel->palette());
    }
    box->setMinimumSize(widget->minimumWidth(), widget->minimumHeight() + kBoxTitleHeight);
    widget->show();
    box->setShrunk(!modifier->isEnabled());
    connect(box, &DGroupBox::resizedMinimum, this, &JXControlsWidget::boxResizedMinimum);
}

// ---- view ----------------------------------------------------------------------------

void JXControlsWidget::onViewChanged(double scale, QRectF r)
{
    if (scale < 1)
        m_ui->scaleGroup->setTitle(QString::asprintf("Scale: [1:%.0f]", 1 / scale));
    else
        m_ui->scaleGroup->setTitle(QString::asprintf("Scale: [%.0f:1]", scale));
    m_ui->thumbLabel->setSubArea(r);
}

void JXControlsWidget::onViewChanged(double scale, int x, int y, int w, int h)
{
    onViewChanged(scale, QRectF(x, y, w, h));
}

void JXControlsWidget::setThumbnail(const QPixmap &pixmap, int imageWidth, int imageHeight)
{
    m_ui->thumbLabel->setPixmap(pixmap);
    m_ui->thumbLabel->setImageArea(QSize(imageWidth, imageHeight), QRectF());
}

void JXControlsWidget::onThumbAreaPosChanged(QPointF center)
{
    emit visCenterChanged(center);
}

void JXControlsWidget::onThumbAreaPosSelected(QPointF center)
{
    emit visCenterSelected(center);
}

void JXControlsWidget::onZoomOutReleased()
{
    emit zoomChanged(-1);
}

void JXControlsWidget::onZoomInReleased()
{
    emit zoomChanged(1);
}

void JXControlsWidget::onZoom11Released()
{
    emit zoomChanged(0);
}

// ---- pages ---------------------------------------------------------------------------

void JXControlsWidget::updatePageTitle()
{
    m_ui->pagesGroup->setTitle(tr("Page %1/%2").arg(m_page + 1).arg(m_numPages));
}

void JXControlsWidget::setNumPages(int count)
{
    m_numPages = std::max(count, 1);
    {
        // Narrowing the range would clamp the slider's value and ask for
        // that page: a file of 3 pages loaded while page 7 of another was
        // shown would load its page 2 on its own.
        const QSignalBlocker quiet(m_ui->horizontalSlider);
        m_ui->horizontalSlider->setRange(0, m_numPages - 1);
        m_ui->horizontalSlider->setValue(0);
    }
    m_page = 0;
    const bool several = m_numPages > 1;
    m_ui->pageZeroBtn->setEnabled(several);
    m_ui->pageMinsBtn->setEnabled(several);
    m_ui->pagePlusBtn->setEnabled(several);
    updatePageTitle();
}

void JXControlsWidget::onPageChanged(int p)
{
    if (p == m_page)
        return;
    m_page = p;
    updatePageTitle();
    // Showing the page is no request for it.
    const QSignalBlocker quiet(m_ui->horizontalSlider);
    m_ui->horizontalSlider->setValue(p);
}

void JXControlsWidget::onSliderValueChanged(int value)
{
    if (value == m_page)
        return;
    emit pageChanged(int(std::min(unsigned(value), unsigned(m_numPages - 1))));
}

bool JXControlsWidget::pageKeyPressed(QKeyEvent *event)
{
    // As on the main window, Page Down is the next page and Page Up the one
    // before, one page a press. The slider's own page keys jump by its page
    // step, and Page Up goes to the higher value. The slider moves at once,
    // so presses faster than the loads still add up.
    QSlider *slider = m_ui->horizontalSlider;
    if (event->key() == Qt::Key_PageDown)
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else if (event->key() == Qt::Key_PageUp)
        slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else
        return false;
    return true;
}

void JXControlsWidget::onNextPageReleased()
{
    if (m_page < m_numPages - 1)
        emit pageChanged(m_page + 1);
}

void JXControlsWidget::onPrevPageReleased()
{
    if (m_page != 0)
        emit pageChanged(m_page - 1);
}

void JXControlsWidget::onInitPageReleased()
{
    if (m_page != 0)
        emit pageChanged(0);
}

// ---- metadata -----------------------------------------------------------------------

void JXControlsWidget::setMetadata(const QHash<QString, QVariant> &metadata)
{
    QList<QTreeWidgetItem *> items;
    items.reserve(metadata.size());
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        // Long keys ("custom/Re...") differ only past what the column shows.
        auto *item = new QTreeWidgetItem(QStringList{it.key(), it.value().toString()});
        item->setToolTip(0, it.key());
        item->setToolTip(1, it.value().toString());
        items.append(item);
    }
    m_ui->metaEdit->clear();
    m_ui->metaEdit->insertTopLevelItems(0, items);
    m_ui->metaEdit->sortItems(0, Qt::AscendingOrder);
}

// ---- layout of the contents -------------------------------------------------------

void JXControlsWidget::fitFrameWidth()
{
    QWidget *frame = m_ui->baseFrame;
    frame->resize(m_scrollArea->viewport()->width(), frame->height());
}

void JXControlsWidget::boxResizedMinimum()
{
    int height = 0;
    const QList<DGroupBox *> boxes = m_ui->baseFrame->findChildren<DGroupBox *>(QString(), Qt::FindDirectChildrenOnly);
    for (const DGroupBox *box : boxes) {
        if (!box->isHidden())
            height += box->minimumHeight() + kBoxGap;
    }
    m_ui->baseFrame->setMinimumHeight(height);
    // Lays the frame out now rather than processing every pending event:
    // this runs inside a box's toggle and during the main window's
    // construction.
    m_ui->mainLayout->activate();
    fitFrameWidth();
}

void JXControlsWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_ui->baseFrame->resize(m_scrollArea->viewport()->size());
}

void JXControlsWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    boxResizedMinimum();
    m_ui->baseLayout->activate();
    m_ui->baseFrame->resize(m_scrollArea->viewport()->size());
    fitFrameWidth();
}

// ---- window drag ---------------------------------------------------------------------

bool JXControlsWidget::dragEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        m_dragging = true;
        m_pressPosition = mouse->position().toPoint();
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_dragging)
            move(pos() + (mouse->position().toPoint() - m_pressPosition));
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        return true;
    default:
        return false;
    }
}

bool JXControlsWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scrollArea->viewport()) {
        if (event->type() == QEvent::Resize)
            fitFrameWidth();
        return false;
    }
    if (watched == m_ui->baseFrame && event->type() == QEvent::Resize) {
        fitFrameWidth();
        return false;
    }
    if (watched == m_ui->horizontalSlider)
        return event->type() == QEvent::KeyPress && pageKeyPressed(static_cast<QKeyEvent *>(event));
    if (dragEvent(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

void JXControlsWidget::mousePressEvent(QMouseEvent *event)
{
    dragEvent(event);
}

void JXControlsWidget::mouseReleaseEvent(QMouseEvent *event)
{
    dragEvent(event);
}

void JXControlsWidget::mouseMoveEvent(QMouseEvent *event)
{
    dragEvent(event);
}
