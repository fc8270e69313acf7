#pragma once
#include <QByteArray>
#include <QMap>
#include <optional>

class QTcpSocket;

namespace brv::test {

// One HTTP/1.1 request as the local test servers read it.
struct RawHttpRequest {
    QByteArray method;
    QByteArray target;                     // path and query as sent
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
};

// Reads what arrived on the socket; returns the request once its head and body are
// complete, nothing while more bytes are awaited (they are kept on the socket).
std::optional<RawHttpRequest> readHttpRequest(QTcpSocket* socket);

}  // namespace brv::test
