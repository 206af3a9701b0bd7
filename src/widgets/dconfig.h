// Settings store shared by both programs: one in-memory table of settings,
// filled from a defaults INI file beside the executable and overlaid by the
// per-user INI file, written back whole to the per-user file only. It also
// keeps window geometry in the per-user file and offers the machine facts
// (processors, desktop rectangle) that the display engine sizes itself by.
#ifndef DCONFIG_H
#define DCONFIG_H

#include <QHash>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>

class QWidget;

class DConfig
{
public:
    // Stores the names only; nothing is read until load().
    DConfig(const QString &organisation, const QString &application, const QString &fileName);
    // Writes nothing: owners call save() and saveGeometry() themselves.
    virtual ~DConfig();

    // Applies "<objectName>/pos" and "<objectName>/size" from the per-user file
    // (never the defaults file, never the table). A window never saved gets
    // 640 x 480, centred on the primary screen's available area, or at (0, 0)
    // with keepOrigin. A null window is ignored.
    virtual void restoreGeometry(QWidget *w, bool keepOrigin = false);
    // What restoreGeometry applies: the frame's position and the window's
    // own size.
    QRect savedGeometry(const QWidget *w, bool keepOrigin = false) const;
    // True when the per-user file holds a position for the window (the
    // window was saved once); false for a null window.
    virtual bool hasSavedGeometry(const QWidget *w) const;
    // Writes the window's position and size to the per-user file at once.
    // Call it after save(): save() writes back the geometry keys as loaded.
    virtual void saveGeometry(QWidget *w);
    // The same with the position (of the frame) and size given: the geometry
    // a full-screen or maximised window goes back to.
    void saveGeometry(const QWidget *w, QPoint pos, QSize size);
    // The key's value as text; the current directory when the key is absent.
    virtual QString getPath(const QString &key) const;
    // Stores the path made absolute (against the current directory) and
    // cleaned; an empty path stays empty.
    virtual void setPath(const QString &key, const QString &path);
    // Defaults file first, then the per-user file, which wins. Never removes
    // an entry; a missing or unreadable file contributes nothing.
    virtual void load();
    // Writes every table entry to the per-user file. Write errors are not
    // reported; the defaults file is never written.
    virtual void save();

    QVariant getValue(const QString &key, const QVariant &defaultValue) const;
    // In memory only until save().
    void setValue(const QString &key, const QVariant &value);

private:
    QHash<QString, QVariant> m_table;
    QString m_organisation;
    QString m_application;
    QString m_fileName;
};

// Processors the operating system reports; at least 1.
int numberOfProcessors();
// The whole desktop: the virtual desktop the primary screen belongs to, or the
// union of every screen when the screens are not one virtual desktop. Null
// when there is no screen.
QRect desktopRect();
QSize desktopSize();
// Directory of the running executable.
QString applicationDir();

#endif
