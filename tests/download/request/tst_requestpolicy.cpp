// The redirect and framing rules on their own: the cases a plain-http test server
// cannot show (https in the chain), and the credentials of the list URL.

#include "download/request/RequestPolicy.h"
#include "download/TransferError.h"

#include <QTest>

class tst_RequestPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void chains_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("targets");
        // The request made for the last target, or empty when it is refused.
        QTest::addColumn<QString>("lastRequest");
        QTest::addColumn<int>("code");

        QTest::newRow("http to https") << "http://a.test/x" << QStringList{"https://a.test/y"} << "https://a.test/y" << 0;
        QTest::newRow("https to http") << "https://a.test/x" << QStringList{"http://a.test/y"} << "" << int(TransferError::BadRedirect);
        // Once https, never http again, however many hops later.
        QTest::newRow("https in the middle, then http")
            << "http://a.test/x" << QStringList{"https://b.test/y", "https://c.test/z", "http://c.test/w"} << ""
            << int(TransferError::BadRedirect);
        QTest::newRow("scheme in capitals") << "https://a.test/x" << QStringList{"HTTP://a.test/y"} << "" << int(TransferError::BadRedirect);
        QTest::newRow("ftp") << "http://a.test/x" << QStringList{"ftp://a.test/y"} << "" << int(TransferError::BadRedirect);
        QTest::newRow("file") << "http://a.test/x" << QStringList{"file:///etc/passwd"} << "" << int(TransferError::BadRedirect);
        QTest::newRow("no target") << "http://a.test/x" << QStringList{""} << "" << int(TransferError::BadResponse);
        // The list's credentials stay with the host and port they were given for.
        QTest::newRow("credentials, same server") << "http://u:p@a.test/x" << QStringList{"http://u:p@a.test/y"}
                                                  << "http://u:p@a.test/y" << 0;
        QTest::newRow("credentials, other host") << "http://u:p@a.test/x" << QStringList{"http://u:p@b.test/y"}
                                                 << "http://b.test/y" << 0;
        QTest::newRow("credentials, other port") << "http://u:p@a.test/x" << QStringList{"http://u:p@a.test:8080/y"}
                                                 << "http://a.test:8080/y" << 0;
        QTest::newRow("credentials, other scheme's port") << "http://u:p@a.test/x" << QStringList{"https://u:p@a.test/y"}
                                                          << "https://a.test/y" << 0;
        QTest::newRow("credentials, back after another host")
            << "http://u:p@a.test/x" << QStringList{"http://b.test/y", "http://u:p@a.test/z"} << "http://u:p@a.test/z" << 0;
    }

    void chains()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, targets);
        QFETCH(QString, lastRequest);
        QFETCH(int, code);
        RequestPolicy policy;
        QByteArray request;
        QVERIFY(policy.begin(start, &request).ok);
        RequestPolicy::Verdict verdict;
        for (const QString &target : std::as_const(targets)) {
            request.clear();
            verdict = policy.follow(target.toUtf8(), 302, &request);
            if (!verdict.ok)
                break;
        }
        QCOMPARE(verdict.ok, code == 0);
        QCOMPARE(verdict.code, code);
        QCOMPARE(QString::fromUtf8(request), lastRequest);
        if (!verdict.ok)
            QVERIFY(!verdict.text.isEmpty());
    }

    void hopLimit()
    {
        RequestPolicy policy;
        QByteArray request;
        QVERIFY(policy.begin(QStringLiteral("http://a.test/0"), &request).ok);
        for (int i = 1; i <= RequestPolicy::MaxRedirects; ++i)
            QVERIFY(policy.follow("http://a.test/" + QByteArray::number(i), 301, &request).ok);
        const RequestPolicy::Verdict verdict = policy.follow("http://a.test/last", 301, &request);
        QCOMPARE(verdict.code, qint32(TransferError::TooManyRedirects));
        // A new request starts a new count.
        QVERIFY(policy.begin(QStringLiteral("http://a.test/0"), &request).ok);
        QVERIFY(policy.follow("http://a.test/1", 301, &request).ok);
    }

    void shownTextsHideSecretsAndControls()
    {
        RequestPolicy policy;
        QByteArray request;
        const RequestPolicy::Verdict bad = policy.begin(QStringLiteral("ftp://u:geheim@a.test/\x1b[2J"), &request);
        QVERIFY(!bad.ok);
        QVERIFY2(!bad.text.contains(u"geheim") && !bad.text.contains(QChar(0x1b)), qPrintable(bad.text));
        QVERIFY(policy.begin(QStringLiteral("https://a.test/x"), &request).ok);
        const RequestPolicy::Verdict back = policy.follow("http://u:geheim@b.test/", 302, &request);
        QVERIFY(!back.ok);
        QVERIFY2(back.text.contains(u"u:***@b.test") && !back.text.contains(u"geheim"), qPrintable(back.text));
    }
};

QTEST_GUILESS_MAIN(tst_RequestPolicy)
#include "tst_requestpolicy.moc"
