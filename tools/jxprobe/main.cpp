// jxprobe: a command-line end of the wall control protocol, for tests and
// for people who want to see or drive the traffic of jx and jxremote.
//
//   jxprobe --listen 0 --count 3          wait for a client, print 3 messages
//   jxprobe --connect 127.0.0.1:4567 --send "SCALE_CHANGED double:1" --close
//   jxprobe --connect 4567 --stdin        send the lines typed, print replies
//
// Exit codes: 0 done, 1 cannot connect or listen, 2 bad input, 3 timed out,
// 4 the peer left before --count messages arrived.
#include "probesession.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>

namespace {

bool parseEndpoint(const QString &text, QString *host, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    *host = colon < 0 ? QStringLiteral("127.0.0.1") : text.left(colon);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    *port = quint16(value);
    // The range test uses the wide value because the narrowed port has already wrapped: 65537
    // would pass as port 1. The host test rejects input such as ":4567", where a colon is present
    // but nothing stands before it.
    return ok && value <= 65535 && !host->isEmpty();
}

// Hands the code back so that main can report and return in one statement. Writing to stderr keeps
// stdout free for protocol output.
int fail(const QString &message, int code)
{
    fprintf(stderr, "jxprobe: %s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    // Pixmap and colour payloads need a GUI application, not a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen while this object is constructed, so the variable must be set
    // before this line. A value already in the environment is left alone.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jxprobe"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Speaks the wall control protocol. Prints every message received as\n"
        "TYPE<TAB>VALUE. Values: none, bool:true, int:3, double:0.5, string:\"text\",\n"
        "strings:[\"a\"], list:[1,2], bytes:BASE64, rect:x,y,w,h, size:w,h, point:x,y,\n"
        "color:#rrggbb, pixmap:WxH, and for IMAGE_FILE file:PATH."));
    cli.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Listen on this port (0: any free one; printed as LISTENING <port>)."), QStringLiteral("port"));
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption connectTo(QStringLiteral("connect"), QStringLiteral("Connect to host:port (or just port, on 127.0.0.1)."), QStringLiteral("endpoint"));
    const QCommandLineOption send(QStringLiteral("send"), QStringLiteral("Send \"TYPE VALUE\" once connected; repeatable."), QStringLiteral("message"));
    const QCommandLineOption readStdin(QStringLiteral("stdin"), QStringLiteral("Send each line of standard input; end at its end."));
    const QCommandLineOption echo(QStringLiteral("echo"), QStringLiteral("Send every received message back."));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("End after this many received messages."), QStringLiteral("n"));
    const QCommandLineOption close(QStringLiteral("close"), QStringLiteral("End once everything is sent."));
    const QCommandLineOption stay(QStringLiteral("stay"), QStringLiteral("Listening: keep serving after the client left."));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("End with exit code 3 after this many milliseconds."), QStringLiteral("ms"));
    cli.addOptions({listen, address, connectTo, send, readStdin, echo, count, close, stay, timeout});
    // Handles --help and unknown options by ending the process itself, so the code below only has
    // to check values and combinations.
    cli.process(app);

    ProbeOptions options;
    // Equal answers mean that both options were given or neither was, and both cases are refused.
    if (cli.isSet(listen) == cli.isSet(connectTo))
        return fail(QStringLiteral("give exactly one of --listen and --connect"), ProbeSession::BadInput);
    bool ok = true;
    if (cli.isSet(listen)) {
        options.listen = true;
        // Parsed wider than a port so that 70000 is refused here instead of wrapping to 4464.
        const uint port = cli.value(listen).toUInt(&ok);
        if (!ok || port > 65535)
            return fail(QStringLiteral("bad port \"%1\"").arg(cli.value(listen)), ProbeSession::BadInput);
        options.port = quint16(port);
        if (!options.listenAddress.setAddress(cli.value(address)))
            return fail(QStringLiteral("bad address \"%1\"").arg(cli.value(address)), ProbeSession::BadInput);
    } else if (!parseEndpoint(cli.value(connectTo), &options.host, &options.port)) {
        return fail(QStringLiteral("bad endpoint \"%1\"").arg(cli.value(connectTo)), ProbeSession::BadInput);
    }
    // The messages stay as raw text here. They are parsed only after a connection exists, so a
    // malformed one ends the run later, with BadInput from the session.
    options.sends = cli.values(send);
    options.readStdin = cli.isSet(readStdin);
    options.echo = cli.isSet(echo);
    options.closeAfterSend = cli.isSet(close);
    options.stay = cli.isSet(stay);
    if (cli.isSet(count)) {
        options.count = cli.value(count).toInt(&ok);
        // Zero is refused because the session reads a count of 0 as "no limit".
        if (!ok || options.count < 1)
            return fail(QStringLiteral("bad count \"%1\"").arg(cli.value(count)), ProbeSession::BadInput);
    }
    if (cli.isSet(timeout)) {
        options.timeoutMs = cli.value(timeout).toInt(&ok);
        // The session arms its timer only for values above 0, so a zero would silently mean no
        // timeout.
        if (!ok || options.timeoutMs < 1)
            return fail(QStringLiteral("bad timeout \"%1\"").arg(cli.value(timeout)), ProbeSession::BadInput);
    }

    auto *session = new ProbeSession(options, &app);
    QString error;
    // Only a failed listen is reported here. A failed connection shows up later as a signal, and
    // its exit code comes back through exec().
    if (!session->start(&error))
        return fail(QStringLiteral("cannot listen: ") + error, ProbeSession::ConnectFailed);
    return app.exec();
}
