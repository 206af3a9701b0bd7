// What the canvas and main-window tests share: a host that records the
// canvas's operation calls, and generated images written to disk for the
// image manager to load.
#pragma once

#include "scrollImageView.h"

#include <QColor>
#include <QImage>
#include <QKeyEvent>
#include <QString>

// Pixel (x, y) of every generated image; each differs from its neighbours
// and from the canvas's grey ground.
inline QRgb patternPixel(int x, int y)
{
    return qRgb((x * 5) % 256, (y * 3) % 256, (x + 2 * y) % 128 + 128);
}

// A 24-bit BMP of the pattern; false when it cannot be written.
inline bool writePatternImage(const QString &path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, patternPixel(x, y));
    }
    return image.save(path, "BMP");
}

// Plays the main window for the canvas: an operation flag, counters, and a
// cancel test that can be told to answer "cancelled" after some checks.
class FakeHost : public DScrollImageViewHost
{
public:
    void operationStart(bool) override
    {
        ++starts;
        running = true;
    }
    void operationStop() override
    {
        ++stops;
        running = false;
    }
    bool isOperationCancelled() override
    {
        ++cancelTests;
        if (cancelAfter >= 0 && cancelTests > cancelAfter)
            running = false;
        return !running;
    }
    void viewKeyPressed(QKeyEvent *event) override { pressedKeys.append(event->key()); }
    void viewKeyReleased(QKeyEvent *event) override { releasedKeys.append(event->key()); }

    bool running = false;
    int starts = 0;
    int stops = 0;
    int cancelTests = 0;
    // From this many cancel tests on, the running operation counts as
    // cancelled; -1 never.
    int cancelAfter = -1;
    QList<int> pressedKeys;
    QList<int> releasedKeys;
};
