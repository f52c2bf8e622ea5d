// Fetching a router's UPnP description, and its answers to control requests,
// against scripted answers: whole ones, and ones too big, too slow, cut off,
// malformed, pointing elsewhere or not HTTP at all, which give nothing.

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
    // Listening starts here, on the caller's thread, so url() has its port at once and an early
    // connection waits in the backlog until the script takes it.
    ScriptedRouter(const QByteArray& answer, bool holdOpen) {
        m_server.listen(QHostAddress::LocalHost);
        // Qt lets a thread pull an object to itself only when that object belongs to no thread, so
        // the server is released here and claimed inside the script.
        m_server.moveToThread(nullptr);
        m_thread.reset(QThread::create([this, answer, holdOpen] {
            m_server.moveToThread(QThread::currentThread());
            // If nobody connects, the script ends after 30 seconds with an empty request, so a
            // test fails instead of hanging.
            if (!m_server.waitForNewConnection(30000))
                return;
            std::unique_ptr<QTcpSocket> socket(m_server.nextPendingConnection());
            // The headers, and a request's body when it has one.
            const auto whole = [this] {
                // A POST may arrive in pieces, so its headers alone are not enough. The end of the
                // body is known by the envelope's closing tag and line break; with any other
                // ending the script answers only after the wait runs out or the peer closes.
                return m_request.contains("\r\n\r\n") &&
                       (!m_request.startsWith("POST") || m_request.endsWith("</s:Envelope>\r\n"));
            };
            while (!whole() && socket->waitForReadyRead(30000))
                m_request += socket->readAll();
            socket->write(answer);
            socket->waitForBytesWritten(30000);
            // Holding open proves that the fetch stops by itself, at the told length, the size
            // bound or its deadline, and does not lean on the router closing.
            if (holdOpen) // until the fetch gives up and closes
                socket->waitForDisconnected(30000);
            else
                socket->disconnectFromHost();
        }));
        m_thread->start();
    }
    // The script uses the members through this, so it must have ended before they are destroyed.
    ~ScriptedRouter() { m_thread->wait(); }

    QUrl url() const {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1/rootDesc.xml?x=1").arg(m_server.serverPort()));
    }
    // Read once the thread ended.
    QByteArray request() {
        // Waiting first keeps this read from racing with the script's appends. The destructor's
        // second wait then returns at once.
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
    void controlAnswers_data();
    void controlAnswers();
    void controlRequest();
};

// An empty expected value means the answer must be refused as a whole, with no partial text handed
// out.
void TestRouterDescription::answers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("holdOpen");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QByteArray>("expected");
    // The header block is left open on purpose: each row adds more headers, the blank line that
    // ends them, or neither.
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    // No length is told, so the close marks the end of the body.
    QTest::newRow("whole, then closed") << ok + "\r\n" + kRoot << false << 20000 << kRoot;
    // The told length is 28 bytes, so the 8 bytes of "trailing" must be dropped, and the result
    // must come although the connection stays open.
    QTest::newRow("its length told, held open")
        << ok + "Content-Length: " + QByteArray::number(kRoot.size()) + "\r\n\r\n" + kRoot +
               "trailing"
        << true << 20000 << kRoot;
    // The body alone is exactly the bound. The 43 bytes of status line and headers put the whole
    // answer above it.
    QTest::newRow("bigger than the bound")
        << ok + "\r\n" + QByteArray(MaxRouterDescriptionBytes, 'x') << false << 20000
        << QByteArray();
    QTest::newRow("an endless answer, held open")
        << ok + "\r\n" + QByteArray(4 * MaxRouterDescriptionBytes, 'x') << true << 20000
        << QByteArray();
    // Only the deadline can end this one, so it is cut to 300 ms; the other rows get 20 seconds
    // and should finish long before.
    QTest::newRow("headers, then silence") << ok + "\r\n<root>" << true << 300 << QByteArray();
    // 500 bytes are told and 28 come before the close, so a well-formed body is still refused.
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

// The fetch blocks this thread while the script answers on its own. Afterwards the request is
// checked too: path and query must both be sent, and HTTP/1.0 keeps a server from answering in
// chunks.
void TestRouterDescription::answers() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, holdOpen);
    QFETCH(int, waitMs);
    QFETCH(QByteArray, expected);
    ScriptedRouter router(answer, holdOpen);
    QCOMPARE(fetchRouterDescription(router.url(), MaxRouterDescriptionBytes, waitMs), expected);
    QVERIFY(router.request().startsWith("GET /rootDesc.xml?x=1 HTTP/1.0\r\nHost: 127.0.0.1:"));
}

// No server runs here: another scheme, a missing host or an invalid URL must give an empty result.
void TestRouterDescription::onlyPlainHttp() {
    for (const char* url : {"https://127.0.0.1:1/rootDesc.xml", "file:///etc/passwd",
                            "http:///rootDesc.xml", "not a url"})
        QVERIFY2(fetchRouterDescription(QUrl(QString::fromLatin1(url))).isEmpty(), url);
}

namespace {

const QByteArray kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

QByteArray soap(const QByteArray& inside) {
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope "
           "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" +
           inside + "</s:Body></s:Envelope>\r\n";
}

// The length is counted from the body, so rows built with this can end without a close. Rows that
// need a missing or wrong length write their headers by hand.
QByteArray http(const QByteArray& status, const QByteArray& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// The code is taken as raw text, so rows can pass padded or non-numeric ones. The status is 500,
// so the caller has to read the body of a failed answer to find it.
QByteArray fault(const QByteArray& code) {
    return http("500 Internal Server Error",
                soap("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                     "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                     code + "</errorCode></UPnPError></detail></s:Fault>"));
}

// Built from kService during static initialization, which runs in order of definition within a
// file, so it must stay below it.
const QByteArray kAddress = "<u:GetExternalIPAddressResponse xmlns:u=\"" + kService +
                            "\"><NewExternalIPAddress>203.0.113.5</NewExternalIPAddress>"
                            "</u:GetExternalIPAddressResponse>";

} // namespace

// Outcomes are stored as int. The code is 0 unless the router refused, and the value is empty
// unless the call was done.
void TestRouterDescription::controlAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("holdOpen");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("value");
    const int done = int(RouterCall::Outcome::Done);
    const int refused = int(RouterCall::Outcome::Refused);
    const int none = int(RouterCall::Outcome::NoAnswer);
    QTest::newRow("done") << http("200 OK", soap(kAddress)) << false << 20000 << done << 0
                          << QByteArray("203.0.113.5");
    QTest::newRow("done, held open after its length")
        << http("200 OK", soap(kAddress)) + "more" << true << 20000 << done << 0
        << QByteArray("203.0.113.5");
    QTest::newRow("refused: 718") << fault("718") << false << 20000 << refused << 718
                                  << QByteArray();
    // Blanks around the number must not matter: " 606 " gives 606.
    QTest::newRow("refused: 606") << fault(" 606 ") << false << 20000 << refused << 606
                                  << QByteArray();
    // The address comes complete before the padding, so size alone makes this no answer.
    QTest::newRow("huge") << "HTTP/1.1 200 OK\r\n\r\n" +
                                 soap(kAddress + QByteArray(MaxRouterAnswerBytes, ' '))
                          << false << 20000 << none << 0 << QByteArray();
    QTest::newRow("endless, held open")
        << "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(8 * MaxRouterAnswerBytes, '<') << true << 20000
        << none << 0 << QByteArray();
    QTest::newRow("headers, then silence")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n<s:Envelope>") << true << 300
        << none << 0 << QByteArray();
    QTest::newRow("not XML") << http("200 OK", "\x01\xff<<>>&;") << false << 20000 << none << 0
                             << QByteArray();
    QTest::newRow("the answer to another request")
        << http("200 OK", soap("<u:AddPortMappingResponse/>")) << false << 20000 << none << 0
        << QByteArray();
    QTest::newRow("the value missing") << http("200 OK", soap("<u:GetExternalIPAddressResponse/>"))
                                       << false << 20000 << none << 0 << QByteArray();
    // Text that is no number must not turn into a refusal with code 0; it counts as no answer.
    QTest::newRow("an error code that is no number")
        << fault("seven") << false << 20000 << none << 0 << QByteArray();
    QTest::newRow("an error without a code")
        << http("500 Internal Server Error", soap("<s:Fault/>")) << false << 20000 << none << 0
        << QByteArray();
    // The redirect must not be followed: it counts as no answer, whatever its Location says.
    QTest::newRow("pointing elsewhere")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://192.0.2.1/ctl\r\n"
                      "Content-Length: 0\r\n\r\n")
        << false << 20000 << none << 0 << QByteArray();
    // The length is counted before the cut, so 20 bytes are missing. The address itself arrived
    // whole, as the cut falls within the closing tags, yet it must not be used.
    QTest::newRow("cut off") << http("200 OK", soap(kAddress)).chopped(20) << false << 20000 << none
                             << 0 << QByteArray();
    QTest::newRow("nothing") << QByteArray() << false << 20000 << none << 0 << QByteArray();
}

// The call sends no arguments and names the element whose text is to come back as value.
void TestRouterDescription::controlAnswers() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, holdOpen);
    QFETCH(int, waitMs);
    QFETCH(int, outcome);
    QFETCH(int, code);
    QFETCH(QByteArray, value);
    ScriptedRouter router(answer, holdOpen);
    const RouterCall call = callRouter(router.url(), kService, "GetExternalIPAddress", {},
                                       "NewExternalIPAddress", MaxRouterAnswerBytes, waitMs);
    QCOMPARE(int(call.outcome), outcome);
    QCOMPARE(call.code, code);
    QCOMPARE(call.value, value);
}

// The request as a router reads it: the action named in its header and its
// body, the values escaped.
void TestRouterDescription::controlRequest() {
    // The answer only serves to end the call, and its result is ignored; what counts is the
    // request that the script recorded.
    ScriptedRouter router(fault("718"), false);
    callRouter(router.url(), kService, "AddPortMapping",
               {{"NewExternalPort", "1300"}, {"NewPortMappingDescription", "<a&b>"}});
    const QByteArray request = router.request();
    QVERIFY2(request.startsWith("POST /rootDesc.xml?x=1 HTTP/1.0\r\nHost: 127.0.0.1:"),
             request.constData());
    QVERIFY2(request.contains("\r\nSOAPAction: \"" + kService + "#AddPortMapping\"\r\n"),
             request.constData());
    QVERIFY2(request.contains("<u:AddPortMapping xmlns:u=\"" + kService +
                              "\"><NewExternalPort>1300</NewExternalPort>"
                              "<NewPortMappingDescription>&lt;a&amp;b&gt;"
                              "</NewPortMappingDescription></u:AddPortMapping>"),
             request.constData());
    // The 4 skips the blank line that ends the headers, so the rest is the body. The told length
    // must match its bytes after escaping, where "<a&b>" has grown to "&lt;a&amp;b&gt;".
    const qsizetype body = request.indexOf("\r\n\r\n") + 4;
    QVERIFY2(request.contains("Content-Length: " + QByteArray::number(request.size() - body)),
             request.constData());
}

QTEST_GUILESS_MAIN(TestRouterDescription)
#include "tst_routerdescription.moc"
