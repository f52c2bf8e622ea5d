// Fetching a router's UPnP description against scripted answers: whole ones,
// and ones too big, too slow, cut off or not HTTP at all, which give nothing.

#include "router/RouterDescription.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// One connection on loopback, answered with a script on a thread of its own
// (the fetch blocks the test's thread).
class ScriptedRouter {
public:
    ScriptedRouter(const QByteArray& answer, bool holdOpen) {
        m_server.listen(QHostAddress::LocalHost);
        m_server.moveToThread(nullptr);
        m_thread.reset(QThread::create([this, answer, holdOpen] {
            m_server.moveToThread(QThread::currentThread());
            if (!m_server.waitForNewConnection(30000))
                return;
            std::unique_ptr<QTcpSocket> socket(m_server.nextPendingConnection());
            while (!m_request.contains("\r\n\r\n") && socket->waitForReadyRead(30000))
                m_request += socket->readAll();
            socket->write(answer);
            socket->waitForBytesWritten(30000);
            if (holdOpen) // until the fetch gives up and closes
                socket->waitForDisconnected(30000);
            else
                socket->disconnectFromHost();
        }));
        m_thread->start();
    }
    ~ScriptedRouter() { m_thread->wait(); }

    QUrl url() const {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1/rootDesc.xml?x=1").arg(m_server.serverPort()));
    }
    // Read once the thread ended.
    QByteArray request() {
        m_thread->wait();
        return m_request;
    }

private:
    QTcpServer m_server;
    std::unique_ptr<QThread> m_thread;
    QByteArray m_request;
};

const QByteArray kRoot = "<?xml version=\"1.0\"?><root/>";

} // namespace

class TestRouterDescription : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void onlyPlainHttp();
};

void TestRouterDescription::answers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("holdOpen");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    QTest::newRow("whole, then closed") << ok + "\r\n" + kRoot << false << 20000 << kRoot;
    QTest::newRow("its length told, held open")
        << ok + "Content-Length: " + QByteArray::number(kRoot.size()) + "\r\n\r\n" + kRoot +
               "trailing"
        << true << 20000 << kRoot;
    QTest::newRow("bigger than the bound")
        << ok + "\r\n" + QByteArray(MaxRouterDescriptionBytes, 'x') << false << 20000
        << QByteArray();
    QTest::newRow("an endless answer, held open")
        << ok + "\r\n" + QByteArray(4 * MaxRouterDescriptionBytes, 'x') << true << 20000
        << QByteArray();
    QTest::newRow("headers, then silence") << ok + "\r\n<root>" << true << 300 << QByteArray();
    QTest::newRow("cut off before its length")
        << ok + "Content-Length: 500\r\n\r\n" + kRoot << false << 20000 << QByteArray();
    QTest::newRow("a bad length") << ok + "Content-Length: -5\r\n\r\n" + kRoot << false << 20000
                                  << QByteArray();
    QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n") + kRoot << false
                               << 20000 << QByteArray();
    QTest::newRow("no end of the headers") << ok + kRoot << false << 20000 << QByteArray();
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") + kRoot << false << 20000
                              << QByteArray();
    QTest::newRow("nothing") << QByteArray() << false << 20000 << QByteArray();
}

void TestRouterDescription::answers() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, holdOpen);
    QFETCH(int, waitMs);
    QFETCH(QByteArray, expected);
    ScriptedRouter router(answer, holdOpen);
    QCOMPARE(fetchRouterDescription(router.url(), MaxRouterDescriptionBytes, waitMs), expected);
    QVERIFY(router.request().startsWith("GET /rootDesc.xml?x=1 HTTP/1.0\r\nHost: 127.0.0.1:"));
}

void TestRouterDescription::onlyPlainHttp() {
    for (const char* url : {"https://127.0.0.1:1/rootDesc.xml", "file:///etc/passwd",
                            "http:///rootDesc.xml", "not a url"})
        QVERIFY2(fetchRouterDescription(QUrl(QString::fromLatin1(url))).isEmpty(), url);
}

QTEST_GUILESS_MAIN(TestRouterDescription)
#include "tst_routerdescription.moc"
