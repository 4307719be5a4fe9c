// Outside text on its way to the log, the terminal or a file name: nothing that steers
// a terminal gets through, no password, and a name stays one entry of its folder.

#include "log/SafeFileName.h"
#include "log/SafeText.h"
#include "log/SystemErrorText.h"

#include <QTest>

#include <cerrno>

class tst_SafeText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void controls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("Not Found") << QStringLiteral("Not Found");
        QTest::newRow("umlauts stay") << QStringLiteral("Größe") << QStringLiteral("Größe");
        QTest::newRow("ESC sequence") << QStringLiteral("\x1b[31mROT") << QStringLiteral("\\x1b[31mROT");
        QTest::newRow("title sequence with BEL") << QStringLiteral("\x1b]0;t\x07") << QStringLiteral("\\x1b]0;t\\x07");
        QTest::newRow("CR and LF fake a line") << QStringLiteral("a\r\n12:00:00: b") << QStringLiteral("a\\x0d\\x0a12:00:00: b");
        QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7f");
        QTest::newRow("C1 CSI") << QString(QChar(0x9b)) + QStringLiteral("2J") << QStringLiteral("\\x9b2J");
        QTest::newRow("right-to-left override") << QString(QChar(0x202e)) + QStringLiteral("txt.exe")
                                                << QStringLiteral("\\u202etxt.exe");
        QTest::newRow("marks and zero-width characters") << QStringLiteral("a\u200Eb\u200Bc\u061Cd")
                                                         << QStringLiteral("a\\u200eb\\u200bc\\u061cd");
        QTest::newRow("character beyond 16 bits stays") << QStringLiteral("a\U0001F600b") << QStringLiteral("a\U0001F600b");
        QTest::newRow("half of a pair is replaced") << QString(QChar(0xd83d)) + u'x' << QStringLiteral("\uFFFDx");
        // Doubled, so that a shown \x1b can only stand for the control character.
        QTest::newRow("backslash") << QStringLiteral("a\\x1b") << QStringLiteral("a\\\\x1b");
    }

    void controls()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(safeText(text), shown);
    }

    void urls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("password") << QStringLiteral("http://nutzer:geheim@host/a") << QStringLiteral("http://nutzer:***@host/a");
        QTest::newRow("password with colon and at")
            << QStringLiteral("http://u:ge:h@im@host:81/a") << QStringLiteral("http://u:***@host:81/a");
        QTest::newRow("user only") << QStringLiteral("http://nutzer@host/a") << QStringLiteral("http://nutzer@host/a");
        QTest::newRow("no credentials") << QStringLiteral("http://host:8080/a") << QStringLiteral("http://host:8080/a");
        QTest::newRow("at in the path") << QStringLiteral("http://host/a:b@c") << QStringLiteral("http://host/a:b@c");
        QTest::newRow("at in the query") << QStringLiteral("http://host?x=a:b@c") << QStringLiteral("http://host?x=a:b@c");
        QTest::newRow("IPv6") << QStringLiteral("http://u:p@[::1]:80/") << QStringLiteral("http://u:***@[::1]:80/");
        QTest::newRow("no authority") << QStringLiteral("kein Link") << QStringLiteral("kein Link");
        QTest::newRow("password and ESC") << QStringLiteral("http://u:p@h/\x1b[2J") << QStringLiteral("http://u:***@h/\\x1b[2J");
    }

    void urls()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(safeUrl(url), shown);
    }

    void systemErrorsAreGermanAndNeverSuccess_data()
    {
        QTest::addColumn<int>("errnum");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << QStringLiteral("Unbekannter Systemfehler");
        QTest::newRow("ENOSPC") << ENOSPC << QStringLiteral("Kein Platz mehr auf dem Datenträger");
        QTest::newRow("unknown") << 4242 << QStringLiteral("Systemfehler Nr. 4242");
    }

    void systemErrorsAreGermanAndNeverSuccess()
    {
        QFETCH(int, errnum);
        QFETCH(QString, text);
        QCOMPARE(systemErrorText(errnum), text);
    }

    void safeFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "setup.zip" << "setup.zip";
        QTest::newRow("query kept") << "get.cgi?id=7" << "get.cgi?id=7";
        QTest::newRow("empty") << "" << "index.html";
        QTest::newRow("dot") << "." << "_.";
        QTest::newRow("dot dot") << ".." << "_..";
        QTest::newRow("three dots") << "..." << "...";
        QTest::newRow("slash") << "a/b" << "a_b";
        QTest::newRow("controls") << "a\tb\rc\nd\x7f" << "a_b_c_d_";
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << "a_b";
        QTest::newRow("lone surrogate") << QString(QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")) << "a_b";
        QTest::newRow("umlaut") << "Größe.txt" << "Größe.txt";
        QTest::newRow("C1, separators, format characters")
            << QString::fromUtf8("a\u0085b\u2028c\u202Ed\u2066e\u200Bf\u061Cg\uFEFF.txt") << "a_b_c_d_e_f_g_.txt";
        QTest::newRow("characters beyond 16 bits") << QString::fromUcs4(U"\U0001F600x\U000E0041.txt") << QString::fromUcs4(U"\U0001F600x_.txt");
    }

    void safeFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(::safeFileName(name), safe);
    }

    void overlongNameKeepsItsEnd()
    {
        // Two-, three- and four-byte characters so a cut inside one would show.
        const QString ext = QStringLiteral(".tar.gz");
        for (const QString &unit : {QStringLiteral("x"), QStringLiteral("ä"), QStringLiteral("€"), QStringLiteral("😀")}) {
            const QString name = unit.repeated(300) + ext;
            const QString safe = ::safeFileName(name);
            const QByteArray utf8 = safe.toUtf8();
            QVERIFY2(utf8.size() <= 240 && utf8.size() > 240 - 4, utf8.left(20).constData());
            QVERIFY(safe.endsWith(ext));
            QVERIFY(name.endsWith(safe));
            QVERIFY(!safe.at(0).isLowSurrogate());
            QCOMPARE(QString::fromUtf8(utf8), safe);
        }
        // A query string of megabytes: quadratic time would run into the suite's time-out,
        // so no clock is read here.
        const QString huge = ::safeFileName(QString(4 * 1024 * 1024, u'q'));
        QCOMPARE(huge.size(), 240);
    }
};

QTEST_GUILESS_MAIN(tst_SafeText)
#include "tst_safetext.moc"
