/*
 * Keeps the settings in a table in memory, filled by load and written out by save, and stores
 * window geometry per widget. load merges the file beside the executable first and the per-user
 * file second, so the user's values win. The value and path accessors touch the table alone, so a
 * change reaches the disk when save runs. Geometry is instead read from and written to the
 * per-user file at each call, under keys built from the widget's object name.
 */
#include "dconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPoint>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QWidget>

namespace {

const int kDefaultWindowWidth = 640;
const int kDefaultWindowHeight = 480;

QString posKey(const QWidget *w)
{
    return QStringLiteral("%1/pos").arg(w->objectName());
}

QString sizeKey(const QWidget *w)
{
    return QStringLiteral("%1/size").arg(w->objectName());
}

// Every key of the file replaces or adds its table entry; keys the file does
// not hold are left alone.
void mergeKeys(QSettings &settings, QHash<QString, QVariant> &table)
{
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        table.insert(key, settings.value(key, table.value(key)));
}

} // namespace

DConfig::DConfig(const QString &organisation, const QString &application, const QString &fileName)
    : m_organisation(organisation), m_application(application), m_fileName(fileName)
{
}

DConfig::~DConfig() = default;

void DConfig::restoreGeometry(QWidget *w, bool keepOrigin)
{
    if (!w)
        return;
    const QRect saved = savedGeometry(w, keepOrigin);
    w->move(saved.topLeft());
    w->resize(saved.size());
}

QRect DConfig::savedGeometry(const QWidget *w, bool keepOrigin) const
{
    if (!w)
        return QRect();

    // Used when no position is stored: the origin if the caller asks for it or there is no screen,
    // else a centred place.
    QPoint defaultPos(0, 0);
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!keepOrigin && screen) {
        // The area's own left and top are deliberately not added: windows have
        // always been centred as if the available area started at (0, 0).
        const QRect area = screen->availableGeometry();
        // right() - left() is one less than the width: a 1920 by 1080 area gives (1919 - 640) / 2
        // = 639 and (1079 - 480) / 2 = 299.
        defaultPos = QPoint((area.right() - area.left() - kDefaultWindowWidth) / 2,
                            (area.bottom() - area.top() - kDefaultWindowHeight) / 2);
    }

    const QSettings user(QSettings::IniFormat, QSettings::UserScope, m_organisation, m_application);
    const QPoint pos = user.value(posKey(w), defaultPos).toPoint();
    const QSize size = user.value(sizeKey(w), QSize(kDefaultWindowWidth, kDefaultWindowHeight)).toSize();
    return QRect(pos, size);
}

bool DConfig::hasSavedGeometry(const QWidget *w) const
{
    if (!w)
        return false;
    const QSettings user(QSettings::IniFormat, QSettings::UserScope, m_organisation, m_application);
    return user.contains(posKey(w));
}

void DConfig::saveGeometry(QWidget *w)
{
    // pos() includes the frame and geometry() does not, which matches the move and resize in
    // restoreGeometry.
    if (w)
        saveGeometry(w, w->pos(), w->geometry().size());
}

void DConfig::saveGeometry(const QWidget *w, QPoint pos, QSize size)
{
    if (!w)
        return;
    QSettings user(QSettings::IniFormat, QSettings::UserScope, m_organisation, m_application);
    user.setValue(posKey(w), pos);
    user.setValue(sizeKey(w), size);
}

QString DConfig::getPath(const QString &key) const
{
    // The fallback covers a missing key only; a path stored empty comes back empty.
    return m_table.value(key, QDir::currentPath()).toString();
}

void DConfig::setPath(const QString &key, const QString &path)
{
    // A relative name would mean another place at the next start, which may
    // run elsewhere.
    m_table.insert(key, path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

void DConfig::load()
{
    // The folder comes from the application object, which must exist before this runs.
    QSettings defaults(applicationDir() + QLatin1Char('/') + m_fileName, QSettings::IniFormat);
    mergeKeys(defaults, m_table);

    QSettings user(QSettings::IniFormat, QSettings::UserScope, m_organisation, m_application);
    mergeKeys(user, m_table);
}

void DConfig::save()
{
    // Writes the whole table, values merged from the program's own file included, so those then
    // come from the user's file. Keys the table lacks stay in the file.
    QSettings user(QSettings::IniFormat, QSettings::UserScope, m_organisation, m_application);
    for (auto it = m_table.cbegin(); it != m_table.cend(); ++it)
        user.setValue(it.key(), it.value());
}

QVariant DConfig::getValue(const QString &key, const QVariant &defaultValue) const
{
    return m_table.value(key, defaultValue);
}

void DConfig::setValue(const QString &key, const QVariant &value)
{
    m_table.insert(key, value);
}

int numberOfProcessors()
{
    return qMax(1, QThread::idealThreadCount());
}

QRect desktopRect()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return QRect();
    // One virtual desktop spanning several screens (the wall): its geometry.
    if (primary->virtualSiblings().size() > 1)
        return primary->virtualGeometry();
    // Otherwise every screen counts, as separate desktops side by side.
    QRect rect;
    // United with a null rectangle, the first screen's geometry stays as it is; two 1920 by 1080
    // screens side by side give 3840 by 1080.
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens)
        rect = rect.united(screen->geometry());
    return rect;
}

QSize desktopSize()
{
    // Without a primary screen the rectangle is null and the size 0 by 0.
    const QRect rect = desktopRect();
    return QSize(rect.width(), rect.height());
}

QString applicationDir()
{
    return QCoreApplication::applicationDirPath();
}
