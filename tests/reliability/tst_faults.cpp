// Whatever the server, the names in the list or the disk do, the unattended run through
// the real executable must keep every link that did not arrive, put nothing but complete
// files under real names, write nothing outside its download folder, and end with the
// right exit status. One row per fault; every row checks all of that.

#include "common/Ports.h"
#include "common/ProgramFolder.h"
#include "common/ServerScript.h"
#include "common/TestCa.h"
#include "common/TestData.h"
#include "common/TestServer.h"
#include "reliability/FolderState.h"
#include "download/run/DownloadRun.h"
#include "download/store/ArrivalRecord.h"
#include "download/store/PartFile.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QThread>
#include <QTest>

#include <functional>
#include <memory>
#include <thread>

#include <sys/stat.h>

namespace {
// Short enough for the stalls to cost little, long enough for a loaded machine to
// answer a local request in time.
constexpr int RequestTimeoutMs = 1500;
// The first pause before another try; the real second would make the retried rows slow.
constexpr int RetryWaitMs = 20;

enum class Setup { None, TakenNames, Leftovers, DownloadsIsFile, ListIsFolder, ReadOnlyDownloads, ReadOnlyList, ReadOnlyListMode, FullDisk, NameTakenMidBody,
                   BodyFlushFails, FolderFlushFails, EmptyTrustFolder, CorruptKept, FifoInfo, ReplacedArrival, LinkedPart,
                   SlowFirstBody };

struct Scenario
{
    // List lines; @S@ stands for the server's base URL, @H@ for its host and port,
    // @6@ for the IPv6 server's base URL, @R@ for a port nobody listens on, @T@ for the
    // https server's, @W@ for one whose certificate names another host and @U@ for one
    // whose certificate no trusted authority signed.
    QStringList lines;
    // Indices of the lines that must stay in the list.
    QList<int> kept;
    // The files that must be new in the download folder: name -> "file:<bytes>".
    FolderState files;
    // How many entries count as arrived, when that is not how many files appear.
    int arrived = -1;
    // Records of arrivals that stay, since the list still names their entries.
    int records = 0;
    int exitCode = 0;
    Setup setup = Setup::None;
    bool ipv6 = false;
    // Words the log must hold, where what it says about the fault matters.
    QString logSays;
    // Words neither the log nor standard output may hold.
    QStringList logLacks;
    // The path whose requests are counted: how many the server must see (-1: any
    // number), and the most bytes it may send for them in all (0: no bound).
    QString path;
    int requests = -1;
    qint64 maxSent = 0;
    // SSL_CERT_FILE and SSL_CERT_DIR where the row trusts otherwise (a null value:
    // unset); by default the test authority's bundle alone.
    QHash<QString, QString> trust;
};

// Bodies around the blocks the part file is written and read back in: a block
// boundary is where a lost or doubled byte would hide.
const QByteArray Blocks = randomBytes(PartFile::BlockSize * 5 + PartFile::BlockSize / 2, 7);
const QByteArray AtBlocks = randomBytes(PartFile::BlockSize * 4, 8);
const QByteArray PastBlocks = randomBytes(PartFile::BlockSize * 4 + 1, 9);
// gzip of "hallo\n", sent without being asked for.
const QByteArray Gzip = QByteArray::fromHex("1f8b0800000000000003cb48cccc57e70200b0a1c5e906000000");

using namespace ServerScript;

const QByteArray RaceBody = randomBytes(8192, 10);
const QByteArray TlsBody = randomBytes(16 * 1024 * 1024, 13);
// Two versions of one resource, the same size, for bodies continued or started over.
const QByteArray Version1 = randomBytes(256 * 1024, 11);
const QByteArray Version2 = randomBytes(256 * 1024, 12);
constexpr qint64 Half = 128 * 1024;

QString sumOf(const QByteArray &body, QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha256)
{
    return QString::fromLatin1(QCryptographicHash::hash(body, algorithm).toHex());
}

QJsonObject resource(const QByteArray &body, const char *etag, const QJsonObject &more = {})
{
    QJsonObject action = more;
    action.insert(QStringLiteral("resource_b64"), QString::fromLatin1(body.toBase64()));
    action.insert(QStringLiteral("etag"), QLatin1String(etag));
    return action;
}
QJsonObject cutAtHalf(const QByteArray &body, const char *etag)
{
    return resource(body, etag, {{QStringLiteral("cut_after"), Half}});
}
// The n-th request of a path gets the n-th answer, later ones the last.
QJsonObject answers(const QList<QJsonArray> &inTurn)
{
    QJsonArray steps;
    for (const QJsonArray &actions : inTurn)
        steps.append(actions);
    return {{QStringLiteral("sequence"), steps}};
}
// A partial answer whose Content-Range does not continue the half kept.
QJsonArray wrongRange(const QByteArray &range)
{
    return raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + range + "\r\nContent-Length: "
               + QByteArray::number(Version1.size() - Half) + "\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n"
               + Version1.mid(Half));
}

// 6 KiB in pieces of 512 bytes, four a second: longer than the time-out, always above
// the floor.
QJsonArray steady()
{
    QJsonArray actions{send(head("Content-Length: 6144\r\n"))};
    for (int i = 0; i < 12; ++i)
        actions << send(QByteArray(512, char('a' + i))) << pause(0.25);
    return actions;
}

QByteArray steadyBody()
{
    QByteArray body;
    for (int i = 0; i < 12; ++i)
        body += QByteArray(512, char('a' + i));
    return body;
}

QJsonObject tlsRoutes(const QString &bodyFile, int plainPort)
{
    return {
        {"/big", QJsonArray{QJsonObject{{QStringLiteral("resource_file"), bodyFile}, {QStringLiteral("etag"), "\"t1\""}}}},
        {"/cut", answers({{cutAtHalf(Version1, "\"v1\"")}, {resource(Version1, "\"v1\"")}})},
        {"/down", redirect(302, QStringLiteral("http://127.0.0.1:%1/back").arg(plainPort))},
        {"/ok/a", reply(200, "body of a")},
    };
}

QJsonObject routes(int plainPort, int tlsPort)
{
    const QByteArray chunkedHead = head("Transfer-Encoding: chunked\r\n");
    QJsonObject r{
        // Framing
        {"/short", raw(head("Content-Length: 100000\r\n") + QByteArray(5000, 'k'))},
        {"/long", raw(head("Content-Length: 10\r\n") + "0123456789ZUVIELZUVIEL")},
        {"/twolengths", raw(head("Content-Length: 10\r\nContent-Length: 12\r\n") + "0123456789ab")},
        {"/samelengths", raw(head("Content-Length: 5\r\nContent-Length: 5\r\n") + "gleich")},
        {"/chunked", raw(chunkedHead + "5\r\nhallo\r\n5\r\n welt\r\n0\r\n\r\n")},
        {"/chunkcut", raw(chunkedHead + "5\r\nhallo\r\n8\r\nabc")},
        {"/chunknoend", raw(chunkedHead + "5\r\nhallo\r\n")},
        {"/chunkbad", raw(chunkedHead + "5\r\nhallo\r\nzz\r\nxx\r\n0\r\n\r\n")},
        {"/chunkhuge", raw(chunkedHead + "FFFFFFFFFFFFFFFFFFFFFFFF\r\nhallo\r\n0\r\n\r\n")},
        {"/chunkbig", raw(chunkedHead + "7FFFFFFFFFFFFFFF\r\nhallo")},
        {"/chunklonger", raw(chunkedHead + "3\r\nhallo\r\n0\r\n\r\n")},
        {"/chunkedandlength", raw(head("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n") + "5\r\nhallo\r\n0\r\n\r\n")},
        {"/closedelimited", raw("HTTP/1.0 200 OK\r\n\r\nbis zum Ende")},
        {"/interim", raw("HTTP/1.1 100 Continue\r\n\r\n" + head("Content-Length: 5\r\n") + "final")},
        {"/interimonly", QJsonArray{send("HTTP/1.1 102 Processing\r\n\r\n"), closeNow()}},
        {"/lengthlist", raw(head("Content-Length: 5, 100\r\n") + "hallo")},
        {"/lengthjunk", raw(head("Content-Length: 5\r\nContent-Length: 5x\r\n") + "hallo")},
        {"/lengthhuge", raw(head("Content-Length: 99999999999999999999999\r\n") + "hallo")},
        {"/twoblanks404", raw("HTTP/1.1  404 Not Found\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhallo")},
        {"/unasked206", raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/100\r\nContent-Length: 5\r\n"
                            "Connection: close\r\n\r\nhallo")},
        {"/switching", raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: nix\r\nConnection: Upgrade\r\n\r\nroh")},
        {"/escreason", raw("HTTP/1.1 500 \x1b[2J\x1b[31mROT\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")},
        {"/negativelength", raw(head("Content-Length: -5\r\n") + "hallo")},
        {"/wordlength", raw(head("Content-Length: fünf\r\n") + "hallo")},
        {"/atblocks", exactly(AtBlocks)},
        {"/pastblocks", exactly(PastBlocks)},
        // The connection
        {"/resethead", QJsonArray{reset()}},
        {"/resetbody", QJsonArray{send(head("Content-Length: 100000\r\n") + QByteArray(20000, 'r')), pause(0.2), reset()}},
        {"/closehead", QJsonArray{closeNow()}},
        {"/halfhead", QJsonArray{send("HTTP/1.1 200 OK\r\nContent-Le"), closeNow()}},
        {"/statusonly", QJsonArray{send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"), closeNow()}},
        {"/garbage", raw("Dies ist kein HTTP\r\n\r\n")},
        {"/stallhead", QJsonArray{pause(4)}},
        {"/stallbody", QJsonArray{send(head("Content-Length: 1000\r\n") + QByteArray(100, 's')), pause(4)}},
        {"/steady", steady()},
        {"/tricklebody", QJsonArray{send(head("Content-Length: 30\r\n")),
                                    QJsonObject{{QStringLiteral("trickle"), QString(30, u'b')}, {QStringLiteral("interval"), 0.2}}}},
        // The status line at once, then one byte every 0.1 s: never silent for long.
        {"/tricklehead", QJsonArray{send("HTTP/1.1 200 OK\r\n"),
                                    QJsonObject{{QStringLiteral("trickle"), QStringLiteral("Connection: close\r\nContent-Length: 2\r\n\r\nok")},
                                                {QStringLiteral("interval"), 0.1}}}},
        {"/headerflood", QJsonArray{send("HTTP/1.1 200 OK\r\n"),
                                    QJsonObject{{QStringLiteral("send_repeat"), QStringLiteral("X-Flut: aaaaaaaaaaaaaaaaaaaa\r\n")},
                                                {QStringLiteral("count"), 20000}},
                                    send("Content-Length: 2\r\nConnection: close\r\n\r\nok")}},
        {"/racebody", QJsonArray{send(head("Content-Length: " + QByteArray::number(RaceBody.size()) + "\r\n") + RaceBody.left(4096)),
                                 pause(2.5), send(RaceBody.mid(4096))}},
        // Redirects
        {"/loop", redirect(302, QStringLiteral("/loop"))},
        {"/toftp", redirect(302, QStringLiteral("ftp://127.0.0.1/x"))},
        {"/tofile", redirect(301, QStringLiteral("file:///etc/passwd"))},
        {"/nolocation", reply(302, "wohin?")},
        {"/tonohost", redirect(302, QStringLiteral("http://nohost.invalid/x"))},
        {"/to404", redirect(303, QStringLiteral("/404"))},
        {"/tohttps", redirect(302, QStringLiteral("https://127.0.0.1:%1/back").arg(plainPort))},
        {"/tochain", redirect(302, QStringLiteral("https://127.0.0.1:%1/down").arg(tlsPort))},
        {"/r1", redirect(301, QStringLiteral("/r2"))},
        // libcurl reads the first of two Location fields; so must the check.
        {"/twolocations", raw("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nLocation: /ok/a\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n")},
        {"/escredirect", raw("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/\x1b[2J\x1b]0;titel\x07\r\n"
                             "Content-Length: 0\r\nConnection: close\r\n\r\n")},
        {"/r2", redirect(307, QStringLiteral("r3?x=1"))},
        {"/r3?x=1", reply(200, "angekommen")},
        // Statuses
        {"/204", raw("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")},
        {"/empty", reply(200, "")},
        {"/401", reply(401, "<html>login</html>")},
        {"/403", reply(403, "<html>verboten</html>")},
        {"/404", reply(404, "<html>nope</html>")},
        {"/410", reply(410, "<html>gone</html>")},
        {"/500", reply(500, "<html>Internal Server Error</html>")},
        {"/503", reply(503, "<html>later</html>", {{QStringLiteral("Retry-After"), QStringLiteral("1")}})},
        {"/title404", reply(200, "<html><head><title>404 Not Found</title></head><body>weg</body></html>")},
        // Headers and encodings
        {"/hugeheader", QJsonArray{send("HTTP/1.1 200 OK\r\nX-Gross: "),
                                   QJsonObject{{QStringLiteral("send_repeat"), QStringLiteral("a")}, {QStringLiteral("count"), 200000}},
                                   send("\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")}},
        {"/gzip", raw(head("Content-Encoding: gzip\r\nContent-Type: text/plain\r\nContent-Length: "
                           + QByteArray::number(Gzip.size()) + "\r\n") + Gzip)},
        {"/badgzip", raw(head("Content-Encoding: gzip\r\nContent-Length: 6\r\n") + "kaputt")},
        {"/blocks", QJsonArray{send(head("Content-Length: " + QByteArray::number(Blocks.size()) + "\r\n")),
                               QJsonObject{{QStringLiteral("send_b64"), QString::fromLatin1(Blocks.toBase64())}}}},
        {"/bigfill", QJsonArray{send(head("Content-Length: 600000\r\n")),
                                QJsonObject{{QStringLiteral("send_repeat"), QStringLiteral("f")}, {QStringLiteral("count"), 600000}}}},
        {"/hugefill", QJsonArray{send(head("Content-Length: 3000000\r\n")),
                                 QJsonObject{{QStringLiteral("send_repeat"), QStringLiteral("h")}, {QStringLiteral("count"), 3000000}}}},
        // Addresses: only the exact target answers with the body
        {"/q?a=1&b=%C3%A4", reply(200, "mit query")},
        {"/q", reply(500, "query lost")},
        {"/frag", reply(200, "ohne fragment")},
        {"/mit%20leer%20zeichen.txt", reply(200, "leerzeichen")},
        {"/gr%C3%BC%C3%9Fe.txt", reply(200, "umlaute")},
        {"/v6", reply(200, "ipv6")},
        // Interrupted, then tried again
        {"/resumed", answers({{cutAtHalf(Version1, "\"v1\"")}, {resource(Version1, "\"v1\"")}})},
        {"/changed", answers({{cutAtHalf(Version1, "\"v1\"")}, {resource(Version2, "\"v2\"")}})},
        {"/changedrange", answers({{cutAtHalf(Version1, "\"v1\"")},
                                   {resource(Version2, "\"v2\"", {{QStringLiteral("ignore_if_range"), true}})}})},
        {"/norange", answers({{cutAtHalf(Version1, "\"v1\"")},
                              {resource(Version1, "\"v1\"", {{QStringLiteral("ignore_range"), true}})}})},
        {"/rangestart", answers({{cutAtHalf(Version1, "\"v1\"")}, wrongRange("0-131071/262144"),
                                 {resource(Version1, "\"v1\"")}})},
        {"/rangetotal", answers({{cutAtHalf(Version1, "\"v1\"")}, wrongRange("131072-262143/300000"),
                                 {resource(Version1, "\"v1\"")}})},
        {"/busy", answers({reply(503, "<html>busy</html>", {{QStringLiteral("Retry-After"), QStringLiteral("1")}}),
                           reply(503, "<html>busy</html>"), reply(200, "endlich")})},
        {"/busylong", reply(503, "<html>later</html>", {{QStringLiteral("Retry-After"), QStringLiteral("3600")}})},
        {"/gone", reply(404, "<html>nope</html>")},
        {"/whole", QJsonArray{resource(Version1, "\"v1\"")}},
        // Checksums in the link
        {"/sum", QJsonArray{resource(Version1, "\"v1\"")}},
        {"/sumwrong", QJsonArray{resource(Version1, "\"v1\"")}},
        {"/sumcut", answers({{cutAtHalf(Version1, "\"v1\"")}, {resource(Version1, "\"v1\"")}})},
        {"/sumkept", QJsonArray{resource(Version1, "\"v1\"")}},
        {"/never", reply(200, "nie gefragt")},
        // Names the response suggests
        {"/cd", reply(200, "rechnung", {{"Content-Disposition", "attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf"}})},
        {"/cdpath", reply(200, "pfad", {{"Content-Disposition", "attachment; filename=\"../../x.txt\""}})},
        {"/cdhidden", reply(200, "versteckt", {{"Content-Disposition", "inline; filename=\".profile\""}})},
        {"/latest", redirect(302, "/dl/tool-1.4.2.tar.gz")},
        {"/dl/tool-1.4.2.tar.gz", reply(200, "werkzeug")},
        {"/Bericht%202026.pdf", reply(200, "bericht")},
    };
    for (const char *name : {"dotdot", "dot", "slash", "control", "long", "taken-file", "taken-dir", "taken-link",
                             "small", "a", "b", "c"})
        r.insert(QStringLiteral("/ok/") + QLatin1String(name), reply(200, "body of " + QByteArray(name)));
    return r;
}

QByteArray okBody(const char *name)
{
    return "file:body of " + QByteArray(name);
}

Scenario fails(const QString &line, int exitCode = 1)
{
    Scenario s;
    s.lines = {line};
    s.kept = {0};
    s.exitCode = exitCode;
    return s;
}

Scenario arrives(const QString &line, const QString &name, const QByteArray &bytes)
{
    Scenario s;
    s.lines = {line};
    s.files.insert(name, "file:" + bytes);
    return s;
}

// t and u from @T@ and @U@: each arrives where its certificate is trusted.
Scenario trusting(bool t, bool u)
{
    Scenario s;
    s.lines = {QStringLiteral("t -> @T@/ok/a"), QStringLiteral("u -> @U@/ok/a")};
    for (const int i : {0, 1}) {
        if (i == 0 ? t : u)
            s.files.insert(s.lines.at(i).left(1), okBody("a"));
        else
            s.kept << i;
    }
    s.exitCode = s.kept.isEmpty() ? 0 : 1;
    return s;
}

const QByteArray OtherProgramsBytes = "von einem anderen Programm";

// Plays another program that creates name in dir once the download's hidden part file
// shows that its body is arriving. Bounded: gives up after 20 s.
void takeNameMidBody(const QString &dir, const QString &name)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        if (!QDir(dir).entryList({QStringLiteral(".quorvex-part-*")}, QDir::Files | QDir::Hidden).isEmpty())
            break;
        QThread::msleep(10);
    }
    QFile file(dir + u'/' + name);
    if (file.open(QIODevice::NewOnly))
        file.write(OtherProgramsBytes);
}

struct Cleanup
{
    std::function<void()> action;
    ~Cleanup()
    {
        if (action)
            action();
    }
};
} // namespace

Q_DECLARE_METATYPE(Scenario)

class tst_Faults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Speaks plain http where the redirect expects https; it must never be asked
        // for the page over http.
        m_plain = std::make_unique<TestServer>(QJsonObject{{QStringLiteral("/back"), reply(200, "unsicher")}}, true);
        QVERIFY2(m_plain->ok(), qPrintable(m_plain->error()));
        QVERIFY2(m_ca.ok(), qPrintable(m_ca.error()));
        QVERIFY(m_tlsFiles.isValid());
        const QString tlsBody = m_tlsFiles.filePath(QStringLiteral("big"));
        writeFile(tlsBody, TlsBody);
        m_tls = std::make_unique<TestServer>(tlsRoutes(tlsBody, m_plain->port()), false, QStringLiteral("127.0.0.1"),
                                             m_ca.cert(QStringLiteral("server")));
        m_wrongHost = std::make_unique<TestServer>(tlsRoutes(tlsBody, m_plain->port()), false, QStringLiteral("127.0.0.1"),
                                                   m_ca.cert(QStringLiteral("wronghost")));
        m_untrusted = std::make_unique<TestServer>(tlsRoutes(tlsBody, m_plain->port()), false, QStringLiteral("127.0.0.1"),
                                                   m_ca.cert(QStringLiteral("untrusted")));
        for (const auto *tls : {m_tls.get(), m_wrongHost.get(), m_untrusted.get()})
            QVERIFY2(tls->ok(), qPrintable(tls->error()));
        m_trustLater = m_tlsFiles.filePath(QStringLiteral("trustlater"));
        QJsonObject plainRoutes = routes(m_plain->port(), m_tls->port());
        const QString caName = QDir(m_ca.cert(QStringLiteral("cadir"))).entryList(QDir::Files).value(0);
        plainRoutes.insert(QStringLiteral("/trustlater"),
                           QJsonArray{copyFile(m_ca.cert(QStringLiteral("cadir/") + caName), m_trustLater + u'/' + caName),
                                      response(200, "body of copy")});
        m_server = std::make_unique<TestServer>(plainRoutes);
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
        m_server6 = std::make_unique<TestServer>(QJsonObject{{QStringLiteral("/v6"), reply(200, "ipv6")}}, false,
                                                 QStringLiteral("::1"));
        m_refusedPort = unusedLocalPort();
        // Every program folder of this test lives in the sandbox, and so does the
        // program's temporary folder: anything written beside the program folder shows.
        QVERIFY(m_sandbox.isValid());
        m_oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_sandbox.path()));
        // As under cron.
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void cleanupTestCase()
    {
        if (m_oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_oldTmp);
    }

    void run_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const auto add = [](const char *name, const Scenario &s) { QTest::newRow(name) << s; };

        // Framing of the body.
        add("body shorter than Content-Length", fails("f -> @S@/short"));
        // The body ends where Content-Length says; what follows belongs to no message.
        add("body longer than Content-Length", arrives("f -> @S@/long", "f", "0123456789"));
        add("two differing Content-Lengths", fails("f -> @S@/twolengths"));
        add("two equal Content-Lengths", arrives("f -> @S@/samelengths", "f", "gleic"));
        add("chunked body", arrives("f -> @S@/chunked", "f", "hallo welt"));
        add("chunk cut off", fails("f -> @S@/chunkcut"));
        add("chunked body without last chunk", fails("f -> @S@/chunknoend"));
        add("malformed chunk size", fails("f -> @S@/chunkbad"));
        add("chunk size overflowing", fails("f -> @S@/chunkhuge"));
        add("chunk size far beyond the body", fails("f -> @S@/chunkbig"));
        add("chunk longer than its size", fails("f -> @S@/chunklonger"));
        // Chunked framing wins over a length sent along with it.
        add("chunked with a Content-Length", arrives("f -> @S@/chunkedandlength", "f", "hallo"));
        add("body ended by closing (HTTP/1.0)", arrives("f -> @S@/closedelimited", "f", "bis zum Ende"));
        add("interim 100 before the answer", arrives("f -> @S@/interim", "f", "final"));
        add("negative Content-Length", fails("f -> @S@/negativelength"));
        add("Content-Length listing two values", fails("f -> @S@/lengthlist"));
        add("second Content-Length with junk", fails("f -> @S@/lengthjunk"));
        add("Content-Length overflowing", fails("f -> @S@/lengthhuge"));
        add("1xx as the final answer", fails("f -> @S@/interimonly"));
        add("206 without a range request", fails("f -> @S@/unasked206"));
        add("101 not asked for", fails("f -> @S@/switching"));
        {
            Scenario s = fails(QStringLiteral("f -> @S@/twoblanks404"));
            s.logSays = QStringLiteral("Datei auf Server nicht gefunden (404)");
            add("404 status line with two blanks", s);
        }
        add("Content-Length not a number", fails("f -> @S@/wordlength"));
        add("body of exactly four write blocks", arrives("f -> @S@/atblocks", "f", AtBlocks));
        add("body one byte past four write blocks", arrives("f -> @S@/pastblocks", "f", PastBlocks));

        // The connection.
        add("reset before headers", fails("f -> @S@/resethead"));
        add("reset mid-body", fails("f -> @S@/resetbody"));
        add("closed before headers", fails("f -> @S@/closehead"));
        add("closed inside headers", fails("f -> @S@/halfhead"));
        add("closed before the end of the headers", fails("f -> @S@/statusonly"));
        add("answer that is no HTTP", fails("f -> @S@/garbage"));
        add("stall before headers", fails("f -> @S@/stallhead"));
        add("stall mid-body", fails("f -> @S@/stallbody"));
        add("steady body slower than the time-out", arrives("f -> @S@/steady", "f", steadyBody()));
        {
            Scenario s = fails(QStringLiteral("f -> @S@/tricklebody"));
            s.logSays = QStringLiteral("Übertragung zu langsam: weniger als 1024 Byte in 1,5 s");
            add("body trickling below the floor", s);
        }
        {
            Scenario s = fails(QStringLiteral("f -> @S@/tricklehead"));
            s.logSays = QStringLiteral("Antwortkopf nach 1,5 s nicht vollständig");
            add("head trickling past the time-out", s);
        }
        {
            Scenario s = fails(QStringLiteral("f -> @S@/headerflood"));
            s.logSays = QStringLiteral("Kopfzeilen zu groß");
            s.logLacks = {QStringLiteral("Success"), QStringLiteral("Code 0)")};
            add("header flood", s);
        }
        add("refused port", fails("f -> @R@/x"));
        {
            // A host that refuses is down, not busy: each retry would only add pauses.
            Scenario s = fails(QStringLiteral("f -> @R@/x"));
            s.logSays = QStringLiteral("### Download-Fehler: Verbindung abgelehnt");
            s.logLacks = {QStringLiteral("Neuer Versuch")};
            add("refused connection not tried again", s);
        }
        add("unknown host", fails("f -> http://nohost.invalid/x"));

        // Redirects.
        add("redirect loop", fails("f -> @S@/loop"));
        add("redirect to ftp", fails("f -> @S@/toftp"));
        add("redirect to a local file", fails("f -> @S@/tofile"));
        // No TLS here: the https hop fails on a plain-http port, and nothing is
        // fetched over http after it.
        add("redirect from http to https", fails("f -> @S@/tohttps"));
        add("redirect without Location", fails("f -> @S@/nolocation"));
        {
            Scenario s = fails(QStringLiteral("f -> @S@/tonohost"));
            s.logSays = QStringLiteral("nicht gefunden: nohost.invalid");
            add("redirect to an unknown host", s);
        }
        add("redirect to a 404", fails("f -> @S@/to404"));
        add("relative redirect chain", arrives("f -> @S@/r1", "f", "angekommen"));
        add("two Location fields, the first refused", fails("f -> @S@/twolocations"));
        {
            Scenario s = fails(QStringLiteral("f -> @S@/tochain"));
            s.logSays = QStringLiteral("Weiterleitung von https auf http abgelehnt");
            add("redirect chain from https down to http", s);
        }

        // https, with a throw-away authority as the only one trusted.
        {
            Scenario s = arrives(QStringLiteral("f -> @T@/big"), QStringLiteral("f"), TlsBody);
            s.path = QStringLiteral("/big");
            s.requests = 1;
            add("https body of 16 MiB", s);
        }
        {
            Scenario s = fails(QStringLiteral("f -> @U@/ok/a"));
            s.logSays = QStringLiteral("TLS-Fehler: Zertifikat des Servers nicht vertrauenswürdig");
            add("https certificate of an unknown authority", s);
        }
        {
            Scenario s = fails(QStringLiteral("f -> @W@/ok/a"));
            s.logSays = QStringLiteral("TLS-Fehler: Zertifikat gilt nicht für 127.0.0.1");
            add("https certificate for another host", s);
        }
        {
            Scenario s = arrives(QStringLiteral("f -> @T@/cut"), QStringLiteral("f"), Version1);
            s.path = QStringLiteral("/cut");
            s.requests = 2;
            s.maxSent = Version1.size() * 11 / 10;
            s.logSays = QStringLiteral("Übertragung ab Byte 131072 fortgesetzt");
            add("https body cut at half, then continued", s);
        }
        // Trust from a bundle, a folder or both (one left unset adds the system's): a
        // certificate in either counts, one in neither does not. The test authority
        // signed @T@'s certificate; @U@'s signed itself.
        {
            const QString unset;
            Scenario s = trusting(true, false);
            s.trust = {{QStringLiteral("SSL_CERT_FILE"), unset}, {QStringLiteral("SSL_CERT_DIR"), m_ca.cert(QStringLiteral("cadir"))}};
            add("https trusted through a folder alone", s);
            s.trust = {{QStringLiteral("SSL_CERT_FILE"), m_ca.cert(QStringLiteral("ca.pem"))}, {QStringLiteral("SSL_CERT_DIR"), unset}};
            add("https trusted through a bundle alone", s);
            s = trusting(true, true);
            s.trust = {{QStringLiteral("SSL_CERT_FILE"), m_ca.cert(QStringLiteral("ca.pem"))},
                       {QStringLiteral("SSL_CERT_DIR"), m_ca.cert(QStringLiteral("untrusteddir"))}};
            add("https trusted through bundle and folder", s);
        }
        {
            // The folder is looked into when a chain asks: the authority the second
            // entry copies into it counts for the third, not for the first.
            Scenario s = trusting(false, true);
            s.lines.prepend(QStringLiteral("copy -> @S@/trustlater"));
            s.lines.prepend(QStringLiteral("later -> @T@/ok/a"));
            s.kept = {2};
            s.files.insert(QStringLiteral("copy"), okBody("copy"));
            s.files.insert(QStringLiteral("later"), okBody("a"));
            s.setup = Setup::EmptyTrustFolder;
            s.trust = {{QStringLiteral("SSL_CERT_FILE"), m_ca.cert(QStringLiteral("untrusted.pem"))},
                       {QStringLiteral("SSL_CERT_DIR"), m_trustLater}};
            add("https authority put into the folder during the run", s);
        }
        {
            Scenario s = fails(QStringLiteral("f -> @T@/ok/a"));
            s.trust = {{QStringLiteral("SSL_CERT_FILE"), m_ca.cert(QStringLiteral("nowhere.pem"))}};
            s.logSays = QStringLiteral("TLS-Fehler: Zertifikatsspeicher nicht lesbar");
            add("https bundle that does not exist", s);
        }

        // Interrupted bodies and passing failures.
        {
            Scenario s = arrives(QStringLiteral("f -> @S@/resumed"), QStringLiteral("f"), Version1);
            s.path = QStringLiteral("/resumed");
            s.requests = 2;
            s.maxSent = Version1.size() * 11 / 10;
            s.logSays = QStringLiteral("Übertragung ab Byte 131072 fortgesetzt");
            add("cut at half, then continued", s);
        }
        {
            Scenario s = arrives(QStringLiteral("f -> @S@/changed"), QStringLiteral("f"), Version2);
            s.path = QStringLiteral("/changed");
            s.requests = 2;
            add("resource changed between tries", s);
        }
        {
            // The server sends the rest of the new version: its ETag gives it away.
            Scenario s = arrives(QStringLiteral("f -> @S@/changedrange"), QStringLiteral("f"), Version2);
            s.path = QStringLiteral("/changedrange");
            s.requests = 3;
            add("resource changed, If-Range ignored", s);
        }
        {
            Scenario s = arrives(QStringLiteral("f -> @S@/norange"), QStringLiteral("f"), Version1);
            s.path = QStringLiteral("/norange");
            s.requests = 2;
            add("server ignoring Range", s);
        }
        {
            Scenario s = arrives(QStringLiteral("f -> @S@/rangestart"), QStringLiteral("f"), Version1);
            s.path = QStringLiteral("/rangestart");
            s.requests = 3;
            add("Content-Range starting elsewhere", s);
        }
        {
            Scenario s = arrives(QStringLiteral("f -> @S@/rangetotal"), QStringLiteral("f"), Version1);
            s.path = QStringLiteral("/rangetotal");
            s.requests = 3;
            add("Content-Range naming another total", s);
        }
        {
            Scenario s = arrives(QStringLiteral("f -> @S@/busy"), QStringLiteral("f"), "endlich");
            s.path = QStringLiteral("/busy");
            s.requests = 3;
            s.logSays = QStringLiteral("Neuer Versuch 2 von 3");
            add("503 twice, then 200", s);
        }
        {
            // Asking again within the run would only hammer a server that said so.
            Scenario s = fails(QStringLiteral("f -> @S@/busylong"));
            s.path = QStringLiteral("/busylong");
            s.requests = 1;
            s.logSays = QStringLiteral("Kein neuer Versuch");
            add("503 asking for an hour", s);
        }
        {
            Scenario s = fails(QStringLiteral("f -> @S@/gone"));
            s.path = QStringLiteral("/gone");
            s.requests = 1;
            add("404 asked once", s);
        }

        // Checksums in the link: checked before the body gets its name, a wrong body
        // dropped, a continued one hashed whole, a sum written badly refused unasked.
        {
            Scenario s;
            s.lines = {QStringLiteral("f#1 -> @S@/sum#sha256=") + sumOf(Version1).toUpper()};
            s.files = {{QStringLiteral("f#1"), "file:" + Version1}};
            s.logSays = QStringLiteral("Prüfsumme stimmt (sha256)");
            add("right checksum, a written name with # kept", s);
        }
        {
            Scenario s = fails(QStringLiteral("f -> @S@/sumwrong#egg=x&sha512=") + QString(128, u'0'));
            s.path = QStringLiteral("/sumwrong");
            s.requests = 1;
            s.logSays = QStringLiteral("### Prüfsumme falsch: sha512 erwartet %1, erhalten %2")
                            .arg(QString(128, u'0'), sumOf(Version1, QCryptographicHash::Sha512));
            add("wrong checksum: no file, no part", s);
        }
        {
            Scenario s = arrives(QStringLiteral("f -> @S@/sumcut#sha256=") + sumOf(Version1), QStringLiteral("f"), Version1);
            s.path = QStringLiteral("/sumcut");
            s.maxSent = Version1.size() * 11 / 10;
            s.logSays = QStringLiteral("Prüfsumme stimmt (sha256)");
            add("right checksum of a continued body", s);
        }
        {
            Scenario s = fails(QStringLiteral("f -> @S@/sumkept#sha256=") + sumOf(Version1));
            s.setup = Setup::CorruptKept;
            s.path = QStringLiteral("/sumkept");
            s.maxSent = Version1.size() * 6 / 10;
            s.logSays = QStringLiteral("### Prüfsumme falsch: sha256");
            add("checksum of a body whose kept part changed on disk", s);
        }
        const auto refused = [&add](const char *name, const QString &fragment, const char *says) {
            Scenario s = fails(QStringLiteral("f -> @S@/never#") + fragment);
            s.path = QStringLiteral("/never");
            s.requests = 0;
            s.logSays = QString::fromUtf8(says);
            add(name, s);
        };
        refused("checksum of the wrong length", QStringLiteral("sha256=abc"), "sha256 verlangt 64 Hexadezimalziffern");
        refused("checksum with a letter not hex", QStringLiteral("sha384=") + QString(95, u'a') + u'x',
                "sha384 verlangt 96 Hexadezimalziffern");
        refused("checksum of an algorithm not computed", QStringLiteral("MD5=") + QString(32, u'b'),
                "Prüfverfahren md5 in der Adresse wird nicht unterstützt; verstanden werden sha256, sha384 und sha512");

        // Statuses.
        // Both say the resource is empty: an empty file is a faithful copy.
        add("204 No Content", arrives("f -> @S@/204", "f", ""));
        add("200 with Content-Length 0", arrives("f -> @S@/empty", "f", ""));
        add("401", fails("f -> @S@/401"));
        add("403", fails("f -> @S@/403"));
        add("404", fails("f -> @S@/404"));
        add("410", fails("f -> @S@/410"));
        add("500", fails("f -> @S@/500"));
        {
            // Three more tries, then the entry waits for the next run.
            Scenario s = fails(QStringLiteral("f -> @S@/503"));
            s.path = QStringLiteral("/503");
            s.requests = 4;
            s.logSays = QStringLiteral("Neuer Versuch 3 von 3");
            add("503", s);
        }
        add("200 page titled 404 Not Found", fails("f -> @S@/title404"));

        // Headers, encodings, sizes.
        {
            Scenario s = fails(QStringLiteral("f -> @S@/hugeheader"));
            s.logSays = QStringLiteral("Kopfzeilen zu groß");
            add("200 KB header line", s);
        }
        add("gzip sent unasked", arrives("f.gz -> @S@/gzip", "f.gz", Gzip));
        add("broken gzip sent unasked", arrives("f -> @S@/badgzip", "f", "kaputt"));
        add("body of several write blocks, ending mid-block", arrives("big.bin -> @S@/blocks", "big.bin", Blocks));

        // Text from outside on its way to the log and the terminal.
        {
            Scenario s;
            s.lines = {QStringLiteral("a -> http://nutzer:geheim@@H@/ok/a"), QStringLiteral("x -> http://nutzer:geheim@@H@/404")};
            s.kept = {1}; // the list keeps the URL as it was
            s.files = {{QStringLiteral("a"), okBody("a")}};
            s.exitCode = 1;
            s.logSays = QStringLiteral("Kommando: Execute http://nutzer:***@127.0.0.1:");
            s.logLacks = {QStringLiteral("geheim")};
            add("password in the URL", s);
        }
        {
            Scenario s;
            s.lines = {QStringLiteral("r -> @S@/escreason"), QStringLiteral("l -> @S@/escredirect"),
                       QStringLiteral("u -> @S@/ok/a\x1b[2J")};
            s.kept = {0, 1, 2};
            s.exitCode = 1;
            s.logSays = QStringLiteral("\\x1b[31mROT");
            s.logLacks = {QStringLiteral("\x1b"), QStringLiteral("\x07")};
            add("escape sequences from server and list", s);
        }

        // Addresses.
        add("query", arrives("q.txt -> @S@/q?a=1&b=%C3%A4", "q.txt", "mit query"));
        add("fragment", arrives("frag.txt -> @S@/frag#abschnitt", "frag.txt", "ohne fragment"));
        add("spaces in the path", arrives("s.txt -> @S@/mit leer zeichen.txt", "s.txt", "leerzeichen"));
        add("encoded spaces", arrives("s.txt -> @S@/mit%20leer%20zeichen.txt", "s.txt", "leerzeichen"));
        add("non-ASCII path", arrives("grüße.txt -> @S@/grüße.txt", "grüße.txt", "umlaute"));
        {
            Scenario s = arrives(QStringLiteral("v6.txt -> @6@/v6"), QStringLiteral("v6.txt"), "ipv6");
            s.ipv6 = true;
            add("IPv6 literal", s);
        }

        // Names the response suggests, where the list holds the derived name.
        {
            Scenario s;
            s.lines = {QStringLiteral("cd -> @S@/cd"), QStringLiteral("cd -> @S@/cd"), QStringLiteral("mein.pdf -> @S@/cd"),
                       QStringLiteral("latest -> @S@/latest"), QStringLiteral("Bericht%202026.pdf -> @S@/Bericht%202026.pdf"),
                       QStringLiteral("cdpath -> @S@/cdpath"), QStringLiteral("cdhidden -> @S@/cdhidden")};
            s.files = {{QStringLiteral("Rechnung März.pdf"), "file:rechnung"},
                       {QStringLiteral("(1)Rechnung März.pdf"), "file:rechnung"},
                       {QStringLiteral("mein.pdf"), "file:rechnung"},
                       {QStringLiteral("tool-1.4.2.tar.gz"), "file:werkzeug"},
                       {QStringLiteral("Bericht 2026.pdf"), "file:bericht"},
                       {QStringLiteral("x.txt"), "file:pfad"},
                       {QStringLiteral("profile"), "file:versteckt"}};
            s.logSays = QStringLiteral("Name vom Server: Rechnung März.pdf");
            add("server, redirect and decoded names; a written name kept", s);
        }

        // Names from the list file.
        {
            Scenario s;
            const QString longName = QString(300, u'n') + QStringLiteral(".bin");
            s.lines = {QStringLiteral(".. -> @S@/ok/dotdot"), QStringLiteral(". -> @S@/ok/dot"),
                       QStringLiteral("a/b -> @S@/ok/slash"), QStringLiteral("a\tb\x01\x1f\x7f -> @S@/ok/control"),
                       longName + QStringLiteral(" -> @S@/ok/long")};
            s.files = {{QStringLiteral("_.."), okBody("dotdot")}, {QStringLiteral("_."), okBody("dot")},
                       {QStringLiteral("a_b"), okBody("slash")}, {QStringLiteral("a_b___"), okBody("control")},
                       {longName.right(240), okBody("long")}};
            add("names dot, dotdot, slash, control, overlong", s);
        }
        {
            // Shortened at whole characters, keeping the end with the extension.
            Scenario s;
            const QString umlauts = QString(200, QChar(0xE4)) + QStringLiteral(".txt");
            QString faces;
            for (int i = 0; i < 100; ++i)
                faces += QString::fromUcs4(U"\U0001F600", 1);
            s.lines = {umlauts + QStringLiteral(" -> @S@/ok/a"), faces + QStringLiteral(" -> @S@/ok/b")};
            s.files = {{umlauts.right(118 + 4), okBody("a")}, {faces.right(120), okBody("b")}};
            add("overlong names of several-byte characters", s);
        }
        {
            Scenario s;
            s.lines = {QStringLiteral("taken.txt -> @S@/ok/taken-file"), QStringLiteral("taken.dir -> @S@/ok/taken-dir"),
                       QStringLiteral("taken.lnk -> @S@/ok/taken-link")};
            s.files = {{QStringLiteral("(1)taken.txt"), okBody("taken-file")},
                       {QStringLiteral("(1)taken.dir"), okBody("taken-dir")},
                       {QStringLiteral("(1)taken.lnk"), okBody("taken-link")}};
            s.setup = Setup::TakenNames;
            add("existing file, folder and dangling link", s);
        }
        {
            // A download must never look like a leftover, or the next start deletes it.
            Scenario s;
            s.lines = {QStringLiteral(".quorvex-part-x -> @S@/ok/a"), QStringLiteral(".quorvex-spool-y -> @S@/ok/b")};
            s.files = {{QStringLiteral("_.quorvex-part-x"), okBody("a")}, {QStringLiteral("_.quorvex-spool-y"), okBody("b")}};
            add("names of hidden working files", s);
        }
        {
            Scenario s;
            s.lines = {QStringLiteral("a -> @S@/ok/a"), QStringLiteral("a -> @S@/ok/a")};
            s.files = {{QStringLiteral("a"), okBody("a")}, {QStringLiteral("(1)a"), okBody("a")}};
            add("the same entry twice", s);
        }
        {
            // Another program takes the name while the body is arriving: its file stays
            // as it is, the download takes the next number.
            Scenario s = arrives(QStringLiteral("x -> @S@/racebody"), QStringLiteral("(1)x"), RaceBody);
            s.setup = Setup::NameTakenMidBody;
            add("name taken while the body arrives", s);
        }
        {
            Scenario s = arrives(QStringLiteral("a -> @S@/ok/a"), QStringLiteral("a"), "body of a");
            s.setup = Setup::Leftovers;
            add("leftovers of a killed run", s);
        }
        {
            // The file a killed run published is no longer the one under its name: the
            // entry is fetched again, and neither file is touched.
            Scenario s = arrives(QStringLiteral("a -> @S@/ok/a"), QStringLiteral("(1)a"), "body of a");
            s.setup = Setup::ReplacedArrival;
            s.logLacks = {QStringLiteral("Schon geladen")};
            add("record of a file the user replaced", s);
        }
        {
            // Killed before the name was given: the part file is the record's too, and
            // continuing it would write into the user's link of it.
            Scenario s = arrives(QStringLiteral("v -> @S@/whole"), QStringLiteral("v"), Version1);
            s.setup = Setup::LinkedPart;
            s.logLacks = {QStringLiteral("Schon geladen"), QStringLiteral("fortgesetzt")};
            add("part file linked as a record", s);
        }
        {
            // b's flush is slow, so a takes the name both were planned for meanwhile.
            Scenario s;
            s.lines = {QStringLiteral("x -> @S@/ok/a"), QStringLiteral("x -> @S@/ok/b")};
            s.files = {{QStringLiteral("x"), okBody("a")}, {QStringLiteral("(1)x"), okBody("b")}};
            s.setup = Setup::SlowFirstBody;
            s.logSays = QStringLiteral("Datei gespeichert als ");
            add("name taken while the body is flushed", s);
        }

        // Several entries: only the failed ones stay, in their order.
        {
            Scenario s;
            s.lines = {QStringLiteral("a -> @S@/ok/a"), QStringLiteral("x -> @S@/404"), QStringLiteral("b -> @S@/ok/b"),
                       QStringLiteral("y -> @S@/short"), QStringLiteral("c -> @S@/ok/c"), QStringLiteral("z -> @R@/z")};
            s.kept = {1, 3, 5};
            s.files = {{QStringLiteral("a"), okBody("a")}, {QStringLiteral("b"), okBody("b")}, {QStringLiteral("c"), okBody("c")}};
            s.exitCode = 1;
            add("mixed list", s);
        }

        // The disk.
        {
            Scenario s = fails(QStringLiteral("a -> @S@/ok/a"), 2);
            s.setup = Setup::DownloadsIsFile;
            add("a file in place of the download folder", s);
        }
        {
            Scenario s;
            s.exitCode = 2;
            s.setup = Setup::ListIsFolder;
            add("a folder in place of the list file", s);
        }
        {
            Scenario s;
            s.lines = {QStringLiteral("a -> @S@/ok/a"), QStringLiteral("b -> @S@/ok/b")};
            s.kept = {0, 1};
            s.exitCode = 2;
            s.setup = Setup::ReadOnlyDownloads;
            add("read-only download folder", s);
        }
        {
            Scenario s;
            s.lines = {QStringLiteral("a -> @S@/ok/a"), QStringLiteral("x -> @S@/404"), QStringLiteral("b -> @S@/ok/b")};
            s.kept = {0, 1, 2}; // the file cannot change, whatever arrived
            s.files = {{QStringLiteral("a"), okBody("a")}, {QStringLiteral("b"), okBody("b")}};
            s.exitCode = 2;
            s.setup = Setup::ReadOnlyList;
            s.records = 2;
            s.logSays = QStringLiteral("schreibgeschützt: Änderungen an der Liste werden nicht gespeichert");
            add("list file the system refuses to write", s);
            s.setup = Setup::ReadOnlyListMode;
            add("list file its owner made read-only", s);
        }
        {
            Scenario s;
            // Last entry first: the two that do not fit fail before the small one.
            s.lines = {QStringLiteral("small -> @S@/ok/small"), QStringLiteral("big -> @S@/bigfill"),
                       QStringLiteral("huge -> @S@/hugefill")};
            s.kept = {1, 2};
            s.files = {{QStringLiteral("small"), okBody("small")}};
            s.exitCode = 1;
            s.setup = Setup::FullDisk;
            add("full disk", s);
        }
        {
            // The disk loses what it was given: nothing is named, both entries stay.
            Scenario s;
            s.lines = {QStringLiteral("a -> @S@/ok/a"), QStringLiteral("b -> @S@/ok/b")};
            s.kept = {0, 1};
            s.exitCode = 1;
            s.setup = Setup::BodyFlushFails;
            s.logSays = QStringLiteral("/Downloads/a nicht gespeichert: Ein-/Ausgabefehler (Code 5)");
            add("flush of the bodies fails", s);
            // Named after their bytes reached the disk, but the names may not have.
            s.files = {{QStringLiteral("a"), okBody("a")}, {QStringLiteral("b"), okBody("b")}};
            s.arrived = 0;
            s.records = 2;
            s.setup = Setup::FolderFlushFails;
            s.logSays = QStringLiteral("/Downloads/a gespeichert, aber nicht sicher auf dem Datenträger: Ein-/Ausgabefehler (Code 5)");
            add("flush of the download folder fails", s);
        }
        {
            // What the kernel did not bring to the disk may be gone without a word: such
            // a body is never continued, nothing of it stays.
            Scenario s = fails(QStringLiteral("v -> @S@/whole"));
            s.setup = Setup::BodyFlushFails;
            add("flush of a body that could be continued fails", s);
        }
        {
            // A FIFO where the description of a listed URL's part file belongs.
            Scenario s = arrives(QStringLiteral("a -> @S@/ok/a"), QStringLiteral("a"), "body of a");
            s.setup = Setup::FifoInfo;
            add("a FIFO in place of a description", s);
        }
    }

    void run()
    {
        QFETCH(Scenario, scenario);
        if (scenario.ipv6 && !m_server6->ok())
            QSKIP(qPrintable(QStringLiteral("no server on ::1: ") + m_server6->error()));

        ProgramFolder folder;
        const QString base = m_server->url(QString());
        const QString base6 = m_server6->ok() ? m_server6->url(QString()) : QString();
        const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(m_refusedPort);
        QStringList lines;
        const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
        for (QString line : std::as_const(scenario.lines))
            lines << line.replace(QStringLiteral("@S@"), base)
                         .replace(QStringLiteral("@H@"), hostPort)
                         .replace(QStringLiteral("@6@"), base6)
                         .replace(QStringLiteral("@R@"), refused)
                         .replace(QStringLiteral("@T@"), m_tls->url(QString()))
                         .replace(QStringLiteral("@W@"), m_wrongHost->url(QString()))
                         .replace(QStringLiteral("@U@"), m_untrusted->url(QString()));
        QByteArray listBytes;
        for (const QString &line : std::as_const(lines))
            listBytes += line.toUtf8() + "\r\n";
        folder.writeList(listBytes);

        Cleanup undo;
        QString skipReason;
        prepare(scenario.setup, folder, lines, &undo, &skipReason);
        if (QTest::currentTestFailed())
            return;
        if (!skipReason.isEmpty())
            QSKIP(qPrintable(skipReason));

        const FolderState before = folderState(folder.downloads());
        FolderState expected = before;
        // Hidden files of an earlier run never survive a start.
        expected.removeIf([](const auto &item) { return item.key().startsWith(QStringLiteral(".quorvex-")); });
        for (auto it = scenario.files.begin(); it != scenario.files.end(); ++it)
            expected.insert(it.key(), it.value());
        QByteArray expectedList;
        for (const int k : std::as_const(scenario.kept))
            expectedList += lines.at(k).toUtf8() + "\r\n";

        QProcessEnvironment env = folder.environment();
        env.insert(QStringLiteral("QUORVEX_REQUEST_TIMEOUT_MS"), QString::number(RequestTimeoutMs));
        env.insert(QStringLiteral("QUORVEX_RETRY_WAIT_MS"), QString::number(RetryWaitMs));
        m_ca.trustIn(&env);
        for (auto it = scenario.trust.cbegin(); it != scenario.trust.cend(); ++it) {
            if (it.value().isNull())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        if (scenario.setup == Setup::BodyFlushFails)
            ProgramFolder::slowDisk(&env, 0, {}, QStringLiteral("/.quorvex-part-"));
        if (scenario.setup == Setup::FolderFlushFails)
            ProgramFolder::slowDisk(&env, 0, {}, QStringLiteral("/Downloads$"));
        if (scenario.setup == Setup::SlowFirstBody)
            ProgramFolder::slowDisk(&env, 2000, PartFile::pathFor({}, lines.value(1).section(QStringLiteral(" -> "), 1)));
        std::thread racer;
        if (scenario.setup == Setup::NameTakenMidBody) {
            racer = std::thread(takeNameMidBody, folder.downloads(), QStringLiteral("x"));
            expected.insert(QStringLiteral("x"), "file:" + OtherProgramsBytes);
        }
        const ProgramFolder::Result result = folder.run({QStringLiteral("/DOWNLOAD")}, env, 60000);
        if (racer.joinable())
            racer.join();
        const QString output = QString::fromUtf8(result.out);
        QVERIFY2(result.finished, "the run hung");
        // What the program said about the fault, for reading the test's output.
        for (const QString &line : output.split(u'\n')) {
            if (line.contains(QStringLiteral("### ")))
                qInfo("%s", qPrintable(line.mid(line.indexOf(QStringLiteral("### ")))));
        }
        // The end of the log says why; the whole of it is too long for a message.
        const QString tail = output.right(700) + QString::fromUtf8(result.err).right(200);
        const int arrived = scenario.arrived >= 0 ? scenario.arrived : int(scenario.files.size());
        const QString summary = QStringLiteral("Ergebnis: %1 geladen, %2 fehlgeschlagen")
                                    .arg(arrived)
                                    .arg(lines.size() - arrived);
        QVERIFY2(output.trimmed().endsWith(summary),
                 qPrintable(QStringLiteral("expected last line %1\n%2%3").arg(summary, tail, QString())));
        QVERIFY2(result.exitCode == scenario.exitCode,
                 qPrintable(QStringLiteral("exit %1, expected %2\n%3").arg(result.exitCode).arg(scenario.exitCode).arg(tail)));

        if (!scenario.logSays.isEmpty())
            QVERIFY2(output.contains(scenario.logSays), qPrintable(tail));
        for (const QString &word : std::as_const(scenario.logLacks)) {
            QVERIFY2(!output.contains(word) && !QString::fromUtf8(result.err).contains(word),
                     qPrintable(QStringLiteral("the output holds %1\n%2").arg(word.toUtf8().toPercentEncoding(), tail)));
        }
        // Said once, not after every arrived entry.
        if (scenario.setup == Setup::ReadOnlyList || scenario.setup == Setup::ReadOnlyListMode)
            QVERIFY2(output.count(scenario.logSays) == 1, qPrintable(tail));
        QCOMPARE(QString::fromUtf8(folder.readList()), QString::fromUtf8(expectedList));
        QCOMPARE(folder.readList(), expectedList);

        if (scenario.setup == Setup::DownloadsIsFile) {
            QCOMPARE(readFile(folder.downloads()), QByteArray("kein Ordner"));
        }
        if (scenario.setup == Setup::ListIsFolder)
            QCOMPARE(folderState(folder.listFile()), FolderState({{QStringLiteral("inside"), "dir"}}));
        FolderState after = folderState(folder.downloads());
        const auto record = [](const auto &item) { return item.key().startsWith(QLatin1String(ArrivalRecord::Prefix)); };
        QCOMPARE(after.removeIf(record), scenario.records);
        QVERIFY2(after == expected, qPrintable(describeDifference(after, expected) + u'\n' + tail));

        QStringList top{QStringLiteral("Downloads"), QStringLiteral("URL-Liste.INI"), QStringLiteral("bin"),
                        QStringLiteral("quorvex")};
        top.sort();
        QCOMPARE(topEntries(folder.path()), top);
        // Nothing in the temporary folder either, also without XDG_RUNTIME_DIR.
        QCOMPARE(topEntries(m_sandbox.path()), QStringList{QFileInfo(folder.path()).fileName()});
        if (!scenario.path.isEmpty()) {
            int requests = 0;
            qint64 sent = 0;
            for (const TestServer::Transfer &t : m_server->transfers() + m_tls->transfers()) {
                if (t.target == scenario.path) {
                    ++requests;
                    sent += std::max<qint64>(0, t.sent);
                }
            }
            if (scenario.requests >= 0)
                QCOMPARE(requests, scenario.requests);
            if (scenario.maxSent > 0)
                QVERIFY2(sent <= scenario.maxSent, qPrintable(QStringLiteral("%1 bytes sent").arg(sent)));
        }
        // It sees the https hop's TLS greeting as garbage, but never a request.
        QCOMPARE(m_plain->requestLines().filter(QStringLiteral("GET ")), QStringList());
    }

private:
    // Sets up what the row needs beside the list; says why when the machine cannot.
    void prepare(Setup setup, const ProgramFolder &folder, const QStringList &lines, Cleanup *undo, QString *skipReason)
    {
        const QString downloads = folder.downloads();
        switch (setup) {
        case Setup::None:
        case Setup::NameTakenMidBody:
        case Setup::BodyFlushFails:
        case Setup::FolderFlushFails:
        case Setup::SlowFirstBody:
            return;
        case Setup::CorruptKept: {
            // What a cut request of the first line's URL left, one byte changed since.
            const QString url = lines.value(0).section(QStringLiteral(" -> "), 1);
            const QString part = PartFile::pathFor(downloads, url);
            QVERIFY(QDir().mkpath(downloads));
            QByteArray kept = Version1.left(Half);
            kept[1000] = char(kept[1000] ^ 1);
            writeFile(part, kept);
            QCOMPARE((PartInfo{url, "\"v1\"", Version1.size()}.write(part + QLatin1String(PartFile::InfoSuffix))), 0);
            return;
        }
        case Setup::EmptyTrustFolder:
            QVERIFY(QDir(m_trustLater).removeRecursively());
            QVERIFY(QDir().mkpath(m_trustLater));
            return;
        case Setup::TakenNames: {
            QVERIFY(QDir().mkpath(downloads + QStringLiteral("/taken.dir")));
            QFile inside(downloads + QStringLiteral("/taken.dir/inside"));
            QVERIFY(inside.open(QIODevice::WriteOnly));
            inside.write("drin");
            inside.close();
            QFile file(downloads + QStringLiteral("/taken.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("alt");
            file.close();
            QVERIFY(QFile::link(folder.path(QStringLiteral("nowhere")), downloads + QStringLiteral("/taken.lnk")));
            return;
        }
        case Setup::Leftovers: {
            QVERIFY(QDir().mkpath(downloads));
            for (const char *name : {".quorvex-part-1x2y3z", ".quorvex-part-", ".quorvex-spool-AbC123"}) {
                QFile file(downloads + u'/' + QLatin1String(name));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(QByteArray(5000, 'p'));
            }
            return;
        }
        case Setup::FifoInfo: {
            QVERIFY(QDir().mkpath(downloads));
            const QString part = PartFile::pathFor(downloads, lines.value(0).section(QStringLiteral(" -> "), 1));
            writeFile(part, "body");
            QCOMPARE(::mkfifo(QFile::encodeName(part + QLatin1String(PartFile::InfoSuffix)).constData(), 0600), 0);
            return;
        }
        case Setup::ReplacedArrival:
        case Setup::LinkedPart: {
            // What a run killed between giving a name and the list's save leaves; the
            // user then moved the file away and put another under its name, or made a
            // link of his own to the part file.
            QVERIFY(QDir().mkpath(downloads));
            const QString entry = DownloadRun::entryIds(lines).value(0);
            const QString url = entry.section(QStringLiteral(" -> "), 1);
            const QString name = entry.section(QStringLiteral(" -> "), 0, 0);
            const QString part = PartFile::pathFor(downloads, url);
            const bool replaced = setup == Setup::ReplacedArrival;
            writeFile(part, replaced ? QByteArray("altes a") : Version1.left(Half));
            if (!replaced)
                writeFile(part + QLatin1String(PartFile::InfoSuffix), "quorvex-part 1\n" + url.toUtf8() + "\n\"v1\"\n262144\n");
            QCOMPARE(ArrivalRecord::link(part, downloads, entry), 0);
            QFile body(part);
            QVERIFY(body.open(QIODevice::ReadOnly));
            QCOMPARE(ArrivalRecord::note(body.handle(), downloads + u'/' + name), 0);
            QCOMPARE(::link(QFile::encodeName(part).constData(), QFile::encodeName(downloads + u'/' + name + QStringLiteral(".alt")).constData()), 0);
            if (replaced) {
                QVERIFY(QFile::remove(part));
                writeFile(downloads + u'/' + name, "vom Nutzer");
            }
            return;
        }
        case Setup::DownloadsIsFile: {
            QFile file(downloads);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kein Ordner");
            return;
        }
        case Setup::ListIsFolder:
            QVERIFY(QFile::remove(folder.listFile()));
            QVERIFY(QDir().mkpath(folder.listFile() + QStringLiteral("/inside")));
            return;
        case Setup::ReadOnlyDownloads:
        case Setup::FullDisk: {
            // Root ignores permission bits; only a read-only or full file system says no.
            QVERIFY(QDir().mkpath(downloads));
            const QString options = setup == Setup::FullDisk ? QStringLiteral("size=256k") : QStringLiteral("ro,size=64k");
            QString error;
            if (!runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                   options, QStringLiteral("quorvex-test"), downloads},
                         &error))
            {
                *skipReason = QStringLiteral("cannot mount a tmpfs here: ") + error;
                return;
            }
            undo->action = [downloads] { runTool(QStringLiteral("umount"), {QStringLiteral("-l"), downloads}); };
            return;
        }
        case Setup::ReadOnlyListMode:
            QVERIFY(QFile::setPermissions(folder.listFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            return;
        case Setup::ReadOnlyList: {
            QString error;
            const QString list = folder.listFile();
            if (runTool(QStringLiteral("chattr"), {QStringLiteral("+i"), list}, &error)) {
                undo->action = [list] { runTool(QStringLiteral("chattr"), {QStringLiteral("-i"), list}); };
                return;
            }
            if (runTool(QStringLiteral("mount"), {QStringLiteral("--bind"), list, list}, &error)) {
                undo->action = [list] { runTool(QStringLiteral("umount"), {QStringLiteral("-l"), list}); };
                if (runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), list}, &error))
                    return;
            }
            *skipReason = QStringLiteral("cannot make the list file read-only: ") + error;
            return;
        }
        }
    }

    std::unique_ptr<TestServer> m_plain;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestServer> m_server6;
    TestCa m_ca;
    QTemporaryDir m_tlsFiles;
    std::unique_ptr<TestServer> m_tls;
    std::unique_ptr<TestServer> m_wrongHost;
    std::unique_ptr<TestServer> m_untrusted;
    // A folder of trusted certificates that a row's run gets the authority into.
    QString m_trustLater;
    int m_refusedPort = 0;
    QTemporaryDir m_sandbox;
    QByteArray m_oldTmp;
};

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
