// The controls panel's look on its dark palette, where the form's own
// colours hide things: unchecked boxes (black on black), the metadata
// headers (dark blue on black), the page slider's groove (black on black, so
// that on the first page its handle alone shows, like an unchecked box) and
// the enhancement chooser, squashed below the height its text needs. (The
// "more..." link carries its colour in its text: controlsWidget.cpp.)
#include "controlsWidget.h"

#include "ui_controlsWidget.h"

#include "dgroupbox.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QTreeWidget>

namespace {

// The combos' grey: boxes and headers read like them.
const QColor kControlGround(128, 128, 128);
const QColor kHeaderGround(64, 64, 64);
const QColor kHeaderText(223, 223, 223);

void setInEveryGroup(QPalette &palette, QPalette::ColorRole role, const QColor &color)
{
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, role, color);
}

} // namespace

void JXControlsWidget::showCheckBoxOnDark(QWidget *widget)
{
    // A check box is drawn on the base colour with its mark in the text
    // colour: black on grey, as the combos.
    QPalette palette = widget->palette();
    setInEveryGroup(palette, QPalette::Base, kControlGround);
    setInEveryGroup(palette, QPalette::Text, Qt::black);
    widget->setPalette(palette);
}

void JXControlsWidget::applyReadableLook()
{
    for (QCheckBox *check : m_checks)
        showCheckBoxOnDark(check);

    QHeaderView *header = m_ui->metaEdit->header();
    QPalette headerPalette = header->palette();
    setInEveryGroup(headerPalette, QPalette::Button, kHeaderGround);
    setInEveryGroup(headerPalette, QPalette::ButtonText, kHeaderText);
    header->setPalette(headerPalette);

    // The groove is drawn in the button colour: grey, as the buttons below.
    QPalette sliderPalette = m_ui->horizontalSlider->palette();
    setInEveryGroup(sliderPalette, QPalette::Button, kControlGround);
    m_ui->horizontalSlider->setPalette(sliderPalette);

    // The form's minimum leaves the chooser less than its own height under
    // the group's title.
    DGroupBox *group = m_ui->enhanceGroup;
    group->setMinimumHeight(std::max(group->minimumHeight(), group->minimumSizeHint().height()));
}
