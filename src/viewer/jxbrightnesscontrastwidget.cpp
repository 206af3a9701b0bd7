// The Brightness/Contrast parameter widget.
#include "jxbrightnesscontrastwidget.h"

#include "jxlutmodifiers.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>

namespace {

constexpr int kMinimumHeight = 110;
constexpr int kSpacing = 2;
constexpr int kMargin = 4;
constexpr int kTitleMinimumHeight = 30;
constexpr int kPageStep = 10;
constexpr int kTickInterval = 99;

// The labels were laid out in a form whose texts are translated in the
// context "Form".
QString formText(const char *text)
{
    // When no translation is installed for the text, translate() returns it unchanged, so the
    // English source doubles as the fallback.
    return QCoreApplication::translate("Form", text);
}

// The parent owns the label, so callers may drop the pointer once it is in the grid.
QLabel *makeLabel(QWidget *parent, const char *name, const char *text)
{
    auto *label = new QLabel(formText(text), parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QSlider *makeSlider(QWidget *parent, const char *name, int value)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QLatin1String(name));
    // The range must be set before the value: a new QSlider spans 0 to 99, so a stored value of
    // -40 would be clamped to 0.
    slider->setRange(JXBrightnessContrastLutModifier::kMinValue, JXBrightnessContrastLutModifier::kMaxValue);
    slider->setInvertedAppearance(false);
    slider->setInvertedControls(false);
    slider->setTickPosition(QSlider::TicksAbove);
    slider->setTickInterval(kTickInterval);
    slider->setValue(value);
    return slider;
}

} // namespace

// The modifier is not owned and may be null; both sliders then start at 0.
JXBrightnessContrastWidget::JXBrightnessContrastWidget(JXBrightnessContrastLutModifier *modifier, QWidget *parent)
    : QWidget(parent), m_modifier(modifier)
{
    setMinimumSize(0, kMinimumHeight);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(kSpacing);
    grid->setContentsMargins(kMargin, kMargin, kMargin, kMargin);

    QLabel *brightnessLabel = makeLabel(this, "brightnessLabel", "Brightness");
    brightnessLabel->setMinimumHeight(kTitleMinimumHeight);
    brightnessLabel->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    m_brightnessSlider = makeSlider(this, "brightnessSlider", modifier ? modifier->brightness() : 0);
    // The contrast slider keeps Qt's default page step, which is also 10, so both page alike.
    m_brightnessSlider->setPageStep(kPageStep);
    QLabel *contrastLabel = makeLabel(this, "contrastLabel", "Contrast");
    contrastLabel->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    m_contrastSlider = makeSlider(this, "contrastSlider", modifier ? modifier->contrast() : 0);

    // Titles span all three columns; beneath each, the slider sits in column 1 between its end
    // labels.
    grid->addWidget(brightnessLabel, 0, 0, 1, 3);
    grid->addWidget(makeLabel(this, "label", "-100"), 1, 0);
    grid->addWidget(m_brightnessSlider, 1, 1);
    grid->addWidget(makeLabel(this, "label_2", "+100"), 1, 2);
    grid->addWidget(contrastLabel, 2, 0, 1, 3);
    grid->addWidget(makeLabel(this, "label_3", "-100"), 3, 0);
    grid->addWidget(m_contrastSlider, 3, 1);
    grid->addWidget(makeLabel(this, "label_4", "+100"), 3, 2);

    // Connected only after the starting values are set, so building the widget neither writes to
    // the modifier nor emits paramsChanged.
    connect(m_brightnessSlider, &QSlider::valueChanged, this, &JXBrightnessContrastWidget::onSliderChanged);
    connect(m_contrastSlider, &QSlider::valueChanged, this, &JXBrightnessContrastWidget::onSliderChanged);
}

void JXBrightnessContrastWidget::onSliderChanged(int)
{
    // Each setter reports a real change by itself; the unchanged one is
    // silent.
    if (m_modifier) {
        // Both values are passed whichever slider moved: dragging brightness from 0 to 10 with
        // contrast at 5 calls setBrightness(10), then setContrast(5).
        m_modifier->setBrightness(m_brightnessSlider->value());
        m_modifier->setContrast(m_contrastSlider->value());
    }
    // Emitted after the setters so that observers read the new values, and also when the modifier
    // is null or already destroyed, which clears the QPointer.
    emit paramsChanged();
}
