// Outside text on its way to the log and the terminal: nothing that steers a terminal
// gets through, and no password.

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
};

QTEST_GUILESS_MAIN(tst_SafeText)
#include "tst_safetext.moc"
