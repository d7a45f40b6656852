// Publishes a Java runtime folder and a launcher on 127.0.0.1 for the bootstrapper: packs the
// runtime into java.zip, writes x86.json and x64.json, serves all four and prints each request.
#include "infopublisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace {

QTextStream& out()
{
    // Created on first use and shared by main and the request handler; each line ends with
    // Qt::endl, which flushes it.
    static QTextStream stream(stdout);
    return stream;
}

// "PATH=VALUE" or "PATH"; a path without its leading "/" gets one.
bool splitOption(const QString& option, QString* path, qint64* value, bool valueRequired)
{
    // Only the first '=' splits, so "java.zip=10" gives path "/java.zip" and value 10.
    const int equals = option.indexOf(QLatin1Char('='));
    *path = equals < 0 ? option : option.left(equals);
    if (!path->startsWith(QLatin1Char('/')))
        path->prepend(QLatin1Char('/'));
    // Without '=' the option is valid only when no value is needed and the path is more than a
    // bare "/"; *value is then left as the caller set it.
    if (equals < 0)
        return !valueRequired && path->size() > 1;
    bool ok = false;
    *value = option.mid(equals + 1).toLongLong(&ok);
    return ok && *value >= 0 && path->size() > 1;
}

// Applies the fault options to the routes; false names the first option it cannot read.
// Only --status may name a path that is not published.
bool applyFaults(const QCommandLineParser& parser, QHash<QString, HttpRoute>* routes, QString* bad)
{
    QString path;
    qint64 value = -1;
    // Options are applied by kind in the fixed order status, tamper, drop, stall, whatever their
    // order on the command line, and each later kind builds on the route an earlier one left.
    for (const QString& option : parser.values(QStringLiteral("status"))) {
        // --status replaces the whole route, which is why it alone may add a path; codes outside
        // 100..599 are refused.
        if (!splitOption(option, &path, &value, true) || value < 100 || value > 599) {
            *bad = option;
            return false;
        }
        (*routes)[path] = HttpRoute::withStatus(int(value), "Refused on request\n");
    }
    for (const QString& option : parser.values(QStringLiteral("tamper"))) {
        // Only the body changes, so status and ending stay while the published digest no longer
        // matches.
        if (!splitOption(option, &path, &value, false) || !routes->contains(path)) {
            *bad = option;
            return false;
        }
        (*routes)[path].body = infopublisher::tampered(routes->value(path).body);
    }
    for (const QString& option : parser.values(QStringLiteral("drop"))) {
        if (!splitOption(option, &path, &value, true) || !routes->contains(path)) {
            *bad = option;
            return false;
        }
        (*routes)[path] = routes->value(path).droppedAfter(value);
    }
    for (const QString& option : parser.values(QStringLiteral("stall"))) {
        // Reset before every option because splitOption leaves value untouched without '=';
        // "--stall /java.zip" keeps -1 and stalls before the headers, while "/java.zip=0" sends
        // the headers and then stalls.
        value = -1;
        if (!splitOption(option, &path, &value, false) || !routes->contains(path)) {
            *bad = option;
            return false;
        }
        (*routes)[path] = value < 0 ? routes->value(path).stalledBeforeHeaders()
                                    : routes->value(path).stalledAfter(value);
    }
    return true;
}

QString answerOf(const HttpRoute& route)
{
    // Text for the request log; for Drop and Stall the byte count is capped at the body size, so
    // dropping a 3000-byte body after 5000 bytes prints "dropped after 3000 of 3000 bytes".
    const QString size = QString::number(route.body.size());
    switch (route.ending) {
    case HttpRoute::Complete:
        return QStringLiteral("%1, %2 bytes").arg(route.status).arg(size);
    case HttpRoute::Drop:
        return QStringLiteral("%1, dropped after %2 of %3 bytes")
            .arg(route.status)
            .arg(qMin<qint64>(route.endAfter, route.body.size()))
            .arg(size);
    case HttpRoute::Stall:
        return QStringLiteral("%1, stalled after %2 of %3 bytes")
            .arg(route.status)
            .arg(qMin<qint64>(route.endAfter, route.body.size()))
            .arg(size);
    case HttpRoute::StallBeforeHeaders:
        return QStringLiteral("stalled before the headers");
    }
    // Reached only if ending holds a value outside the enum.
    return QString();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves x86.json, x64.json, java.zip and launcher.jar on 127.0.0.1 and prints each "
        "request. Fault options take a path such as /java.zip and may be repeated."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("runtime"), QStringLiteral("Java runtime folder to pack."),
         QStringLiteral("dir")},
        {QStringLiteral("launcher"), QStringLiteral("Launcher file to serve."),
         QStringLiteral("file")},
        {QStringLiteral("out"), QStringLiteral("Folder for java.zip and the descriptions."),
         QStringLiteral("dir")},
        {QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
         QStringLiteral("port"), QStringLiteral("0")},
        {QStringLiteral("status"), QStringLiteral("Answer PATH with this HTTP status."),
         QStringLiteral("path=code")},
        {QStringLiteral("drop"), QStringLiteral("Close after this many body bytes."),
         QStringLiteral("path=bytes")},
        {QStringLiteral("stall"),
         QStringLiteral("Go silent before the headers, or after this many body bytes."),
         QStringLiteral("path[=bytes]")},
        {QStringLiteral("tamper"),
         QStringLiteral("Serve a body that differs from its published digest."),
         QStringLiteral("path")},
    });
    // process answers --help itself and ends the program on an unknown option.
    parser.process(app);

    QTextStream err(stderr);
    bool portOk = false;
    // The port arrives as text; its default "0" lets the system pick a free one.
    const uint port = parser.value(QStringLiteral("port")).toUInt(&portOk);
    // toUInt accepts values above 65535, hence the range check before the cast to quint16.
    if (!parser.isSet(QStringLiteral("runtime")) || !parser.isSet(QStringLiteral("launcher"))
        || !parser.isSet(QStringLiteral("out")) || !portOk || port > 65535) {
        err << "needs --runtime, --launcher, --out and a valid --port; see --help\n";
        return 2;
    }

    // The server listens before publishing because the download addresses in the description need
    // its actual port.
    HttpTestServer server;
    if (!server.listen(quint16(port))) {
        err << "cannot listen on 127.0.0.1:" << port << ": " << server.errorString() << '\n';
        return 1;
    }
    const QUrl baseUrl = server.baseUrl();

    Publication publication;
    QString error;
    if (!infopublisher::publish(
            parser.value(QStringLiteral("runtime")), parser.value(QStringLiteral("launcher")),
            parser.value(QStringLiteral("out")), baseUrl, &publication, &error)) {
        err << error << '\n';
        return 1;
    }
    QHash<QString, HttpRoute> routes = infopublisher::routes(publication);
    QString bad;
    if (!applyFaults(parser, &routes, &bad)) {
        err << "cannot read the fault option " << bad << '\n';
        return 2;
    }
    // Routes are installed only after every fault option has been read, so the server never serves
    // a half-applied set.
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        server.setRoute(it.key(), it.value());

    // routes is captured by reference and lives in main until exec returns; a path with no entry
    // in it is logged as a 404.
    QObject::connect(&server, &HttpTestServer::requestReceived, &app,
                     [&routes](const HttpRequestRecord& request) {
                         const HttpRoute route =
                             routes.value(request.path, HttpRoute::withStatus(404, "Not Found\n"));
                         out() << request.method << ' ' << request.path << " -> " << answerOf(route)
                               << Qt::endl;
                     });
    out() << "published " << publication.files.size() << " runtime files, java.zip "
          << publication.archive.size() << " bytes, launcher.jar " << publication.launcher.size()
          << " bytes" << Qt::endl;
    out() << "serving " << baseUrl.toString() << Qt::endl;
    // Runs until the process is stopped; every request is served and logged from this loop.
    return app.exec();
}
