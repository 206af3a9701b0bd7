// A program of the wall asked for its usage, or given an unknown option,
// must end before it needs a display: run as a process with or without one,
// it prints its options one line each (on stdout when asked, on stderr with
// the unknown option) and ends with the code given.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

// Qt's checks return from this function only: callers stop on
// QTest::currentTestFailed().
inline void checkUsageWithoutWindow(const QString &program, const QStringList &arguments, bool display,
                                    const QString &configHome, int exitCode, const QString &firstLine,
                                    const QStringList &optionLines, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (display) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QLatin1String(name));
    }
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(timeoutMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    const bool asked = exitCode == 0;
    // The options go to one channel only.
    const QString other = asked ? err : out;
    QVERIFY2(!other.contains(optionLines.first()), qPrintable(other));
    const QStringList lines = (asked ? out : err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Qt's own notes (about the environment) may come first on stderr.
    QVERIFY2(lines.contains(firstLine), qPrintable(lines.join(QLatin1Char('\n'))));
    const QStringList ours = lines.mid(lines.indexOf(firstLine));
    for (const QString &option : optionLines)
        QCOMPARE(ours.filter(option).size(), 1);
}
