// Timed message banners and the picture button that closes them. Both
// programs tell the user of events and failures through the three show
// functions below; a banner closes itself after the caller's time, or when its
// cross is pressed, and deletes itself when it closes.
#ifndef NOTIFYWIDGET_H
#define NOTIFYWIDGET_H

#include <QPicture>
#include <QString>
#include <QWidget>

class QLabel;

// Paints a QPicture at its (0, 0) and reports every mouse press. It draws
// nothing else: no background, no hover or pressed look.
class DPictureButton : public QWidget
{
    Q_OBJECT
public:
    explicit DPictureButton(QWidget *parent = nullptr);

    void setPicture(const QPicture &picture);
    const QPicture &picture() const { return m_picture; }

signals:
    // Raised with false on a press of any mouse button inside the button.
    void clicked(bool checked = false);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPicture m_picture;
};

// A strip 80 pixels high: the kind's standard icon at the left, the text in
// large coloured letters, a circled close cross at the right. With a parent it
// covers the parent's bottom strip (placed once, it does not follow later
// resizes); without one it is a 640 x 80 window at the bottom right of the
// primary screen's available area.
class DNotificationWidget : public QWidget
{
    Q_OBJECT
public:
    // Banner kinds, numbered like QMessageBox::Icon, whose standard icon the
    // banner shows; any other number keeps the information colour.
    enum Kind { Information = 1, Warning = 2, Error = 3 };

    // Builds the banner without showing it. The text is rich text: markup in
    // it is rendered. It stays between the icon and the cross, wrapped and,
    // when long, in a smaller size; the label's tool tip holds all of it.
    DNotificationWidget(const QString &text, int kind, QWidget *parent = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());

    QLabel *textLabel() const { return m_textLabel; }
    QLabel *iconLabel() const { return m_iconLabel; }
    DPictureButton *closeButton() const { return m_closeButton; }

    // Text colour of a banner kind, "#666666" for any unknown kind.
    static QString kindColor(int kind);
    // The close cross: a circle with an X inside, w x h.
    static QPicture closeCrossPicture(int w, int h);

private:
    QLabel *m_textLabel;
    QLabel *m_iconLabel;
    DPictureButton *m_closeButton;
};

// Each creates a banner of its kind (information, warning, error), closes it
// after msec milliseconds and shows it at once. Nothing is returned and no
// pointer is kept: the banner lives until its timer or its cross closes it,
// or until its parent is deleted.
void showInfoNotification(const QString &text, int msec, QWidget *parent = nullptr,
                          Qt::WindowFlags flags = Qt::WindowFlags());
void showWarningNotification(const QString &text, int msec, QWidget *parent = nullptr,
                             Qt::WindowFlags flags = Qt::WindowFlags());
void showErrorNotification(const QString &text, int msec, QWidget *parent = nullptr,
                           Qt::WindowFlags flags = Qt::WindowFlags());

#endif
