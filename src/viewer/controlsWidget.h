#pragma once
// JXControlsWidget: the floating "Controls" window of the wall display
// program. It shows and drives the state of the view from beside the wall:
// the image channel of each display colour and whether it shows, the
// enhancement method and one collapsible box per enhancement modifier with
// its parameters, a thumbnail of the whole image with the visible area
// framed on it and three zoom buttons, page navigation and the metadata.
//
// It keeps no image state. Every user action becomes one of its signals,
// which the main window turns into a change of the image manager or the
// canvas; the main window then calls the setters and slots below to show
// the new state. So, for example, a press of ">" emits pageChanged(1), and
// the title reads "Page 2/N" only once the main window has loaded the page
// and called onPageChanged(1).
//
// Channel values are combo indices: 0 "Hide", k image channel k - 1.
// The widgets come from the form "ControlsForm" (controlsWidget.ui) and keep
// its object names, so tests and callers may find them by name.
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <array>
#include <memory>

class DGroupBox;
class DSubAreaLabel;
class JXLiveEnhancement;
class QCheckBox;
class QKeyEvent;
class QComboBox;
class QScrollArea;

namespace Ui {
class ControlsForm;
}

class JXControlsWidget : public QWidget
{
    Q_OBJECT

public:
    // Red, green, blue, yellow, magenta, cyan.
    static constexpr int kColours = 6;

    // A tool window (the flags given plus Qt::Tool) named "ControlWidget",
    // hidden, with one page and the extra colours and the parameter group
    // hidden.
    explicit JXControlsWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~JXControlsWidget() override;

    // Fills the six channel combos with the names ("Hide" first) and selects
    // red, green and blue (yellow, magenta and cyan show "Hide"); the box of
    // a colour that shows a channel is checked, the other boxes stay as they
    // are, and the remembered channels become these selections. Emits
    // nothing.
    void setChannels(const QStringList &names, int red, int green, int blue);
    // A channel chosen elsewhere (the remote, the main window) for one
    // colour: the combo shows it and the visibility box follows, unchecked
    // for a colour the channel hides (which remembers what it showed),
    // checked for one it shows. Emits nothing; an index outside the list is
    // ignored.
    void showChannel(int colour, int index);
    // Fills the enhancement combo and selects current. Emits nothing.
    void setEnhancements(const QStringList &names, int current);
    // One checkable box for a modifier, checked as the modifier is enabled,
    // placed above the scale group; checking it enables the modifier. A
    // modifier with a parameter widget gets the widget in its box (the panel
    // adopts it) and starts shrunk while disabled. The caller adds the
    // modifiers from the last to the first, so the boxes stand in list
    // order.
    void addModifierBox(JXLiveEnhancement *modifier);
    // The thumbnail of the whole image and the level-0 size it shows; the
    // frame waits for the next onViewChanged.
    void setThumbnail(const QPixmap &pixmap, int imageWidth, int imageHeight);
    // The page count (at least 1 is shown); the panel returns to page 0
    // without asking for it.
    void setNumPages(int count);
    // The metadata table, shown sorted by key.
    void setMetadata(const QHash<QString, QVariant> &metadata);

    int page() const { return m_page; }
    int numPages() const { return m_numPages; }
    DSubAreaLabel *thumbnail() const;
    QComboBox *channelCombo(int colour) const;
    QCheckBox *channelCheck(int colour) const;
    // The boxes of the modifiers, in the order they stand in.
    QList<DGroupBox *> modifierBoxes() const;

signals:
    // The six combo indices, red, green, blue, yellow, magenta, cyan.
    void channelsChanged(int r, int g, int b, int y, int m, int c);
    void enhancementChanged(int index);
    // -1 zoom out, +1 zoom in, 0 one image pixel per screen pixel.
    void zoomChanged(int step);
    // The thumbnail frame is being dragged; the centre in level-0 pixels.
    void visCenterChanged(QPointF center);
    // A new centre was chosen on the thumbnail (end of a drag, arrow key).
    void visCenterSelected(QPointF center);
    // The user asks for another page (0-based).
    void pageChanged(int page);

public slots:
    // The view changed: the scale (2^zoom) titles the scale group, and the
    // visible area (level-0 pixels) is framed on the thumbnail.
    void onViewChanged(double scale, QRectF r);
    void onViewChanged(double scale, int x, int y, int w, int h);
    void onThumbAreaPosChanged(QPointF center);
    void onThumbAreaPosSelected(QPointF center);
    // The main window shows page p.
    void onPageChanged(int p);
    // The chosen generator's parameter widget, or null (no generator has
    // one): shown in the parameter group, which hides without one.
    void setEnhancementControlsWidget(QWidget *widget);
    // Lays out the boxes again after one of them changed its height.
    void boxResizedMinimum();

    void onChannelsChanged(int);
    void onChannelsVisChanged(int state);
    void onEnhancementChanged(int);
    void onZoomOutReleased();
    void onZoomInReleased();
    void onZoom11Released();
    void onSliderValueChanged(int value);
    void onNextPageReleased();
    void onPrevPageReleased();
    void onInitPageReleased();
    // Shows or hides the yellow, magenta and cyan rows.
    void onExtChannels();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void connectForm();
    // Colours and sizes that keep every control readable on the dark palette.
    void applyReadableLook();
    static void showCheckBoxOnDark(QWidget *widget);
    void updatePageTitle();
    // Page Up and Page Down on the page slider; true when the key was one.
    bool pageKeyPressed(QKeyEvent *event);
    // Fits the base frame to the scroll area's width, keeping its height.
    void fitFrameWidth();
    // Window drag; true when the event was one of the drag's.
    bool dragEvent(QEvent *event);

    std::unique_ptr<Ui::ControlsForm> m_ui;
    QScrollArea *m_scrollArea = nullptr;
    std::array<QComboBox *, kColours> m_combos{};
    std::array<QCheckBox *, kColours> m_checks{};
    std::array<int, kColours> m_rememberedChannel{};
    QWidget *m_enhancementControls = nullptr;
    QList<DGroupBox *> m_modifierBoxes;
    bool m_dragging = false;
    QPoint m_pressPosition{0, 0};
    int m_page = 0;
    int m_numPages = 1;
};
