// repostandin: serves the files of a folder as images of a stand-in Quendle
// repository on 127.0.0.1, and prints a link and the browser page to try
// the viewer with.
//   repostandin PORT FOLDER USER PASSWORD
#include "quendlestandin.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    // Thumbnails are drawn without any screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A stand-in Quendle repository serving the images of a folder."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("port"), QStringLiteral("TCP port on 127.0.0.1 (0: any free one)"));
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("folder whose files are the images"));
    parser.addPositionalArgument(QStringLiteral("user"), QStringLiteral("user name the server accepts"));
    parser.addPositionalArgument(QStringLiteral("password"), QStringLiteral("password the server accepts"));
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    QTextStream err(stderr);
    if (args.size() != 4) {
        err << parser.helpText();
        return 2;
    }
    bool portOk = false;
    const uint port = args.at(0).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "repostandin: not a port: " << args.at(0) << '\n';
        return 2;
    }

    QuendleStandIn standIn(args.at(1), args.at(2), args.at(3));
    if (!standIn.listen(quint16(port))) {
        err << "repostandin: cannot listen on 127.0.0.1:" << port << '\n';
        return 1;
    }
    QTextStream out(stdout);
    out << "Serving " << standIn.imageNames().size() << " image(s) of " << args.at(1) << " at " << standIn.baseUrl()
        << '\n';
    if (!standIn.imageNames().isEmpty())
        out << "Link:    " << standIn.link(1) << '\n';
    out << "Browser: " << standIn.baseUrl() << "/quendlik/browser (jx: File > Open from Quendlik...)\n";
    out.flush();
    return app.exec();
}
