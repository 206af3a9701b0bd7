// A group box that shrinks to its title line and expands again. A small
// arrow button at the right end of the title toggles it; when the box is
// checkable, unchecking its title check box shrinks it too and checking it
// expands a shrunk box. Every change of state raises resizedMinimum(), which
// the owner connects to whatever lays out the surroundings again.
#ifndef DGROUPBOX_H
#define DGROUPBOX_H

#include <QGroupBox>

class DWidgetTitleButton;

class DGroupBox : public QGroupBox
{
    Q_OBJECT
public:
    // Height of a shrunk box (minimum and maximum), and the maximum height
    // of an expanded one.
    static constexpr int kShrunkHeight = 20;
    static constexpr int kExpandedMaximumHeight = 1000000;
    // Gap between the arrow button and the box's right edge.
    static constexpr int kButtonRightMargin = 10;

    explicit DGroupBox(QWidget *parent = nullptr);

    bool isShrunk() const { return m_shrunk; }
    // The minimum height that expanding restores.
    int expandedMinimumHeight() const { return m_expandedMinimumHeight; }
    DWidgetTitleButton *titleButton() const { return m_titleButton; }

public slots:
    // Shrinking remembers the present minimum height, unless the box is
    // shrunk already; expanding restores it.
    void setShrunk(bool shrink);
    void toggleShrink();
    // Unchecked shrinks; checked expands a shrunk box.
    void onToggled(bool checked);

signals:
    void resizedMinimum();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void placeButton();

    DWidgetTitleButton *m_titleButton = nullptr;
    bool m_shrunk = false;
    int m_expandedMinimumHeight = kShrunkHeight;
};

#endif
