// Wall control protocol speed: how long a remote waits for the wall's
// answer to one "SCALE_CHANGED" (two processes on loopback, both with their
// messenger and parser), how many "CURSOR_POSITION" frames per second the
// wall takes in, and what encoding and decoding one frame costs. A raw
// QTcpSocket echo of the same 47 bytes gives the floor set by Qt's sockets.
#include "jxclient.h"
#include "jxframecodec.h"
#include "jxmessageparser.h"
#include "jxserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QPointF>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 10000;
constexpr int kTrials = 5;

struct Ports
{
    quint16 protocol = 0;
    quint16 rawEcho = 0;
};

// The far end, in a process of its own: a server and parser as the wall has
// them, answering "SCALE_CHANGED" with the same value and "OPERATION_END"
// with the count of cursor frames since the last one; and a raw echo.
[[noreturn]] void runPeer(int portPipe)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int argc = 1;
    char name[] = "protocol_bench_peer";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    JXServer server;
    JXMessageParser parser(&server);
    qint32 cursorFrames = 0;
    QObject::connect(&parser, &JXMessageParser::scaleChanged, &parser,
                     [&parser](double scale) { parser.sendScaleChanged(scale); });
    QObject::connect(&parser, &JXMessageParser::cursorPositionChanged, &parser, [&cursorFrames] { ++cursorFrames; });
    QObject::connect(&parser, &JXMessageParser::operationEnd, &parser, [&] {
        parser.sendOperationProgress(cursorFrames);
        cursorFrames = 0;
    });

    QTcpServer echo;
    QObject::connect(&echo, &QTcpServer::newConnection, &echo, [&echo] {
        while (QTcpSocket *socket = echo.nextPendingConnection()) {
            QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
                socket->write(socket->readAll());
                socket->flush();
            });
        }
    });

    Ports ports;
    if (server.listen(QHostAddress::LocalHost, 0) && echo.listen(QHostAddress::LocalHost, 0)) {
        ports.protocol = server.listener()->serverPort();
        ports.rawEcho = echo.serverPort();
    }
    const bool reported = write(portPipe, &ports, sizeof ports) == ssize_t(sizeof ports);
    close(portPipe);
    if (reported && ports.protocol != 0)
        app.exec();
    _exit(0);
}

struct Session
{
    pid_t peer = -1;
    QCoreApplication *app = nullptr;
    JXClient *client = nullptr;
    JXMessageParser *parser = nullptr;
    QTcpSocket *raw = nullptr;
    bool ok = false;
};

// Forks the peer before this process creates any Qt object, then connects.
// Lives until the program ends; the peer follows its parent out.
Session &session()
{
    static Session s = [] {
        Session made;
        int fds[2];
        if (pipe(fds) != 0)
            return made;
        made.peer = fork();
        if (made.peer == 0) {
            close(fds[0]);
            runPeer(fds[1]);
        }
        close(fds[1]);
        Ports ports;
        const bool gotPorts = made.peer > 0 && read(fds[0], &ports, sizeof ports) == ssize_t(sizeof ports);
        close(fds[0]);
        if (!gotPorts || ports.protocol == 0)
            return made;

        static int argc = 1;
        static char name[] = "protocol_bench";
        static char *argv[] = {name, nullptr};
        made.app = new QCoreApplication(argc, argv);
        made.client = new JXClient(made.app);
        made.parser = new JXMessageParser(made.client, made.app);
        made.client->connectToServer(QStringLiteral("127.0.0.1"), ports.protocol);
        made.raw = new QTcpSocket(made.app);
        made.raw->connectToHost(QHostAddress::LocalHost, ports.rawEcho);
        made.ok = made.client->socket()->waitForConnected(kWaitMs) && made.raw->waitForConnected(kWaitMs);
        return made;
    }();
    return s;
}

bool waitUntil(QTcpSocket *socket, const bool &done)
{
    while (!done) {
        if (!socket->waitForReadyRead(kWaitMs))
            return false;
    }
    return true;
}

void BM_FrameEncode(benchmark::State &state)
{
    const QString type = QStringLiteral("SCALE_CHANGED");
    for (auto _ : state) {
        QByteArray frame = JXFrameCodec::encodeFrame(type, 1.0);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameEncode)->Repetitions(kTrials)->ReportAggregatesOnly(true);

void BM_FrameDecode(benchmark::State &state)
{
    const QByteArray body = JXFrameCodec::encodeFrame(QStringLiteral("SCALE_CHANGED"), 1.0).mid(4);
    QString type;
    QVariant payload;
    for (auto _ : state) {
        const bool ok = JXFrameCodec::decodeBody(body, &type, &payload);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameDecode)->Repetitions(kTrials)->ReportAggregatesOnly(true);

void BM_ScaleChangedRoundTrip(benchmark::State &state)
{
    Session &s = session();
    if (!s.ok) {
        state.SkipWithError("no peer process");
        return;
    }
    bool answered = false;
    double answer = 0;
    const auto link = QObject::connect(s.parser, &JXMessageParser::scaleChanged, s.parser, [&](double scale) {
        answer = scale;
        answered = true;
    });
    for (auto _ : state) {
        answered = false;
        s.parser->sendScaleChanged(1.0);
        if (!waitUntil(s.client->socket(), answered)) {
            state.SkipWithError("peer did not answer");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    QObject::disconnect(link);
}
BENCHMARK(BM_ScaleChangedRoundTrip)->UseRealTime()->Repetitions(kTrials)->ReportAggregatesOnly(true);

// The floor: the same 47 bytes echoed by a plain socket, no framing, no
// decoding, no parser on either side.
void BM_RawSocketRoundTrip(benchmark::State &state)
{
    Session &s = session();
    if (!s.ok) {
        state.SkipWithError("no peer process");
        return;
    }
    const QByteArray frame = JXFrameCodec::encodeFrame(QStringLiteral("SCALE_CHANGED"), 1.0);
    for (auto _ : state) {
        s.raw->write(frame);
        s.raw->flush();
        qint64 got = 0;
        while (got < frame.size()) {
            if (s.raw->bytesAvailable() == 0 && !s.raw->waitForReadyRead(kWaitMs))
                break;
            got += s.raw->read(frame.size() - got).size();
        }
        if (got < frame.size()) {
            state.SkipWithError("echo did not answer");
            break;
        }
    }
}
BENCHMARK(BM_RawSocketRoundTrip)->UseRealTime()->Repetitions(kTrials)->ReportAggregatesOnly(true);

// Frames per second from the remote's parser into the wall's parser: each
// iteration sends a batch and waits for the wall's count of it.
void BM_CursorPositionThroughput(benchmark::State &state)
{
    Session &s = session();
    if (!s.ok) {
        state.SkipWithError("no peer process");
        return;
    }
    const qint32 batch = qint32(state.range(0));
    bool counted = false;
    qint32 count = 0;
    const auto link = QObject::connect(s.parser, &JXMessageParser::operationProgress, s.parser, [&](qint32 n) {
        count = n;
        counted = true;
    });
    for (auto _ : state) {
        counted = false;
        for (qint32 i = 0; i < batch; ++i)
            s.parser->sendCursorPosition(QPointF(i, i * 0.5));
        s.parser->sendOperationEnd();
        if (!waitUntil(s.client->socket(), counted) || count != batch) {
            state.SkipWithError("peer lost frames");
            break;
        }
    }
    QObject::disconnect(link);
    const qint64 frameBytes = JXFrameCodec::encodeFrame(QStringLiteral("CURSOR_POSITION"), QPointF()).size();
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * frameBytes);
}
BENCHMARK(BM_CursorPositionThroughput)->Arg(10000)->UseRealTime()->Repetitions(kTrials)->ReportAggregatesOnly(true);

} // namespace
