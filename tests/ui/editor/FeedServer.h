// A one-request-per-connection HTTP server on the loopback address, standing in for the update endpoint.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

// `respond` gives the whole response; an empty one leaves the request unanswered.
class FeedServer {
public:
    // Header names are stored in lower case, with their values trimmed.
    struct Request {
        QByteArray method, path, body;
        std::map<QByteArray, QByteArray> headers;
    };

    FeedServer() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        // Takes every connection waiting at once; each socket is read whenever data comes and is
        // deleted once the client disconnects.
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }
    quint16 port() const { return server_.serverPort(); }
    // Serve from another thread (set `respond` first; `requests` is then that thread's).
    void moveTo(QThread* thread) { server_.moveToThread(thread); }

    // The reason phrase is always "X"; each extra header must end with CRLF, because the blank
    // line follows straight after. response(200, "ok") gives a status line, "Content-Length: 2",
    // "Connection: close", a blank line and "ok".
    static QByteArray response(int status, const QByteArray& body, const QByteArray& headers = {}) {
        return "HTTP/1.1 " + QByteArray::number(status) +
               " X\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" +
               headers + "\r\n" + body;
    }

    std::function<QByteArray(const Request&)> respond;
    // Every complete request is recorded, including those left unanswered.
    std::vector<Request> requests;

private:
    // Bytes pile up per socket until the blank line and the whole body are there; with a blank
    // line at 100 and a Content-Length of 5, the request is handled once 109 bytes have arrived.
    // After that the buffer is dropped, the request is recorded and answered, and the server
    // disconnects.
    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        // A request without Content-Length gets an empty entry here, which reads as 0, so its body
        // is empty.
        const int length = request.headers["content-length"].toInt();
        if (buffer.size() < headerEnd + 4 + length) return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffers_.erase(socket);
        requests.push_back(request);
        const QByteArray answer = respond ? respond(request) : QByteArray();
        // An empty answer leaves the socket open and the client waiting.
        if (answer.isEmpty()) return;
        socket->write(answer);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};
