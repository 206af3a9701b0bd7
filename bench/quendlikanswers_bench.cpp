// How long does reading one repository answer take, for the hostile shapes
// a server can send inside the answer cap (elements nested N deep, one
// element with N attributes, the cap filled with elements at the attribute
// bound) and for a search answer of N bytes of records, the largest
// legitimate shape? Time per answer, in milliseconds. The sizes step up so
// that a cost growing faster than the bytes shows.
//
// And how long does the GUI thread stand still while the record of a
// resource is read whose answer is a 16 MiB search list (the cap): the
// longest gap between two 5 ms timer ticks, in milliseconds.
#include "quendlestandin.h"
#include "quendlikAccess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kTrials = 3;
constexpr int kTickMs = 5;

QByteArray nested(qint64 depth)
{
    QByteArray answer = "<r>";
    for (qint64 i = 0; i < depth; ++i)
        answer += "<a>";
    for (qint64 i = 0; i < depth; ++i)
        answer += "</a>";
    return answer + "</r>";
}

QByteArray manyAttributes(qint64 count)
{
    QByteArray answer = "<r><image";
    for (qint64 i = 0; i < count; ++i)
        answer += " a" + QByteArray::number(i) + "=\"1\"";
    return answer + "/></r>";
}

const char kRecord[] = "<image uri=\"http://h/data_service/image/1\" src=\"http://h/image_service/image/1\" "
                       "ts=\"2010-02-03 04:05:06\" perm=\"1\" x=\"640\" y=\"480\" z=\"1\" t=\"1\" ch=\"3\"/>";

QByteArray searchList(qint64 bytes)
{
    QByteArray answer = "<r>";
    while (answer.size() + qsizetype(sizeof kRecord) + 4 < bytes)
        answer += kRecord;
    return answer + "</r>";
}

void BM_NestedRecord(benchmark::State &state)
{
    const QByteArray answer = nested(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(xrImageRecordOf(answer).x);
    state.SetLabel(std::to_string(answer.size()) + " bytes");
}
BENCHMARK(BM_NestedRecord)->Arg(10000)->Arg(20000)->Arg(30000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_AttributesRecord(benchmark::State &state)
{
    const QByteArray answer = manyAttributes(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(xrImageRecordOf(answer).x);
    state.SetLabel(std::to_string(answer.size()) + " bytes");
}
BENCHMARK(BM_AttributesRecord)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SearchList(benchmark::State &state)
{
    const QByteArray answer = searchList(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(xrImagesOf(answer).size());
    state.SetLabel(std::to_string(answer.size()) + " bytes");
}
BENCHMARK(BM_SearchList)
    ->Arg(4 << 20)
    ->Arg(XRAccess::kMaxAnswerBytes)
    ->Unit(benchmark::kMillisecond);

// Elements with as many attributes as the bound allows, filling the answer
// cap: the most attribute checks an answer can ask for.
QByteArray crowdedList(qint64 bytes, int attributes)
{
    QByteArray element = "<i";
    for (int i = 1; i <= attributes; ++i)
        element += " a" + QByteArray::number(i) + "=''";
    element += "/>";
    QByteArray answer = "<r>";
    while (answer.size() + element.size() + 4 < bytes)
        answer += element;
    return answer + "</r>";
}

void BM_CrowdedList(benchmark::State &state)
{
    const QByteArray answer = crowdedList(XRAccess::kMaxAnswerBytes, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(xrImagesOf(answer).size());
    state.SetLabel(std::to_string(answer.size()) + " bytes");
}
BENCHMARK(BM_CrowdedList)->Arg(XRAccess::kMaxAnswerAttributes)->Unit(benchmark::kMillisecond);

void BM_GuiStallWhileReading(benchmark::State &state)
{
    QuendleStandIn server(QString(), QStringLiteral("u"), QStringLiteral("p"));
    if (!server.listen()) {
        state.SkipWithError("no server");
        return;
    }
    QuendleStandIn::Answer answer;
    answer.body = searchList(XRAccess::kMaxAnswerBytes);
    server.setAnswer("/big", answer);
    XRAccess access;
    access.setServerUrl(QUrl(server.baseUrl()));
    access.setUserName(QStringLiteral("u"));
    access.setPassword(QStringLiteral("p"));
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer ticks;
        ticks.setInterval(kTickMs);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.restart());
        });
        sinceTick.start();
        ticks.start();
        benchmark::DoNotOptimize(access.imageRecord(QUrl(server.baseUrl() + "/big")).x);
        ticks.stop();
        longest = std::max(longest, sinceTick.elapsed());
        state.SetIterationTime(double(longest) / 1000.0);
    }
}
BENCHMARK(BM_GuiStallWhileReading)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(kTrials);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
