// Counts the paint events a widget receives, to tell a scheduled repaint from
// none.
#ifndef PAINTCOUNTER_H
#define PAINTCOUNTER_H

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }

    int count() const { return m_count; }
    // Delivers every repaint scheduled so far, then starts counting afresh.
    void settle()
    {
        flush();
        m_count = 0;
    }
    // Delivers pending update requests, so the paint they cause is counted.
    static void flush() { QCoreApplication::processEvents(); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

#endif
