// A virtual X server with a window manager, for the tests that run the wall
// program under one. Starting takes phases (the X server, the window
// manager, the program's window), each with its own bound; a phase that
// runs out says which it was and what it saw.
//
// The programs of a session get a home, cache, configuration and runtime
// folder of their own in the session's folder, and no session bus: no run
// depends on what an earlier run left in the user's caches (the fonts', the
// graphics library's shaders, the window manager's), nor waits for a bus to
// be started for the display.
#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QtTest>

#include <memory>
#include <vector>

class XSession
{
public:
    static constexpr int kServerMs = 30000;
    static constexpr int kManagerMs = 30000;
    static constexpr int kWindowMs = 60000;
    static constexpr int kToolMs = 10000;

    // The programs a session needs that this machine lacks, named; empty
    // when it has them all.
    static QString missingTools()
    {
        QStringList missing;
        for (const char *name : {"Xvfb", "openbox", "xwininfo", "xprop"}) {
            if (QStandardPaths::findExecutable(QLatin1String(name)).isEmpty())
                missing << QLatin1String(name);
        }
        return missing.join(QStringLiteral(", "));
    }

    explicit XSession(const QString &folder) : m_folder(folder) {}
    ~XSession()
    {
        // The programs first, the server last.
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            (*it)->kill();
            (*it)->waitForFinished(5000);
        }
    }

    // The X server (one screen of the given size), then the window manager.
    // False, with `failure` saying what ran out, when either did not come.
    bool start(QSize screen, QString *failure)
    {
        for (const char *sub : {"home", "cache", "config", "runtime"})
            QDir(m_folder).mkpath(QLatin1String(sub));
        QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), path("home"));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        // A bus that is not there: nothing is started for the display.
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             QStringLiteral("unix:path=") + path("runtime") + QStringLiteral("/no-bus"));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

        QProcess *server = startProcess(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"),
                                         QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                                        QProcess::SeparateChannels);
        const QDeadlineTimer serverDeadline(kServerMs);
        while (!server->canReadLine() && !serverDeadline.hasExpired() && server->state() != QProcess::NotRunning)
            server->waitForReadyRead(100);
        const QString number = QString::fromLatin1(server->readLine()).trimmed();
        if (number.isEmpty()) {
            *failure = QStringLiteral("the X server gave no display within %1 ms (%2); it said: %3")
                           .arg(kServerMs)
                           .arg(processState(server), QString::fromLocal8Bit(server->readAllStandardError()));
            return false;
        }
        m_environment.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number);

        QProcess *manager = startProcess(QStandardPaths::findExecutable(QStringLiteral("openbox")),
                                         {QStringLiteral("--sm-disable")}, QProcess::SeparateChannels);
        // The manager is up once it announces itself on the root window.
        const QDeadlineTimer managerDeadline(kManagerMs);
        while (!tool(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains(QLatin1String("window id"))) {
            if (managerDeadline.hasExpired() || manager->state() == QProcess::NotRunning) {
                *failure = QStringLiteral("the window manager did not announce itself within %1 ms (%2); it said: %3")
                               .arg(kManagerMs)
                               .arg(processState(manager), QString::fromLocal8Bit(manager->readAllStandardError()));
                return false;
            }
            QTest::qWait(50);
        }
        return true;
    }

    QProcessEnvironment environment() const { return m_environment; }
    // For the programs started from now on.
    void setVariable(const QString &name, const QString &value) { m_environment.insert(name, value); }
    QString path(const char *sub) const { return QDir(m_folder).filePath(QLatin1String(sub)); }

    // Starts a program on the session's display; it ends with the session.
    QProcess *startProgram(const QString &program, const QStringList &arguments)
    {
        return startProcess(program, arguments, QProcess::ForwardedChannels);
    }

    // The output of one of the X server's tools; empty on failure.
    QString tool(const QString &name, const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(QStandardPaths::findExecutable(name), arguments);
        if (!process.waitForFinished(kToolMs) || process.exitCode() != 0)
            return QString();
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    // The manager's windows from the bottom up, as "id title" each.
    QStringList stacking() const
    {
        QStringList windows;
        const QString list = tool(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST_STACKING"}).section('#', 1);
        for (const QString &id : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
            windows << id.trimmed() + QLatin1Char(' ') + title(id.trimmed());
        return windows;
    }

    // The id of the managed window with this title; empty when none.
    QString windowId(const QString &title) const
    {
        for (const QString &window : stacking()) {
            if (window.section(QLatin1Char(' '), 1) == title)
                return window.section(QLatin1Char(' '), 0, 0);
        }
        return QString();
    }

    // Waits for a managed window of this title from `program`; its id, or
    // empty with `failure` saying what was seen instead.
    QString waitForWindow(const QString &title, QProcess *program, QString *failure) const
    {
        const QDeadlineTimer deadline(kWindowMs);
        for (;;) {
            const QString id = windowId(title);
            if (!id.isEmpty())
                return id;
            if (deadline.hasExpired() || program->state() == QProcess::NotRunning) {
                *failure = QStringLiteral("no window \"%1\" within %2 ms (the program %3); windows seen: %4")
                               .arg(title)
                               .arg(kWindowMs)
                               .arg(processState(program), stacking().join(QStringLiteral("; ")));
                return QString();
            }
            QTest::qWait(100);
        }
    }

    // The window's own rectangle on the screen.
    QRect clientRect(const QString &id) const
    {
        const QString info = tool(QStringLiteral("xwininfo"), {"-id", id});
        const auto number = [&info](const char *label) {
            const QRegularExpression pattern(QRegularExpression::escape(QLatin1String(label)) +
                                             QStringLiteral(":\\s*(-?\\d+)"));
            return pattern.match(info).captured(1).toInt();
        };
        return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                     number("Height"));
    }

    // The values of a property of a window, as xprop writes them after "=".
    QString property(const QString &id, const char *name) const
    {
        return tool(QStringLiteral("xprop"), {"-id", id, QLatin1String(name)}).section(QLatin1Char('='), 1).trimmed();
    }

private:
    QProcess *startProcess(const QString &program, const QStringList &arguments, QProcess::ProcessChannelMode mode)
    {
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess *process = m_processes.back().get();
        process->setProcessEnvironment(m_environment);
        process->setProcessChannelMode(mode);
        process->setWorkingDirectory(m_folder);
        process->start(program, arguments);
        process->waitForStarted();
        return process;
    }

    QString title(const QString &id) const
    {
        const QString name = tool(QStringLiteral("xprop"), {"-id", id, "WM_NAME"});
        return name.section(QLatin1Char('"'), 1, -2);
    }

    static QString processState(const QProcess *process)
    {
        if (process->state() != QProcess::NotRunning)
            return QStringLiteral("still running");
        if (process->error() == QProcess::FailedToStart)
            return QStringLiteral("failed to start");
        return QStringLiteral("ended with code %1").arg(process->exitCode());
    }

    QString m_folder;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
