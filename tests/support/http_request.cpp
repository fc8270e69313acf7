#include "support/http_request.h"

#include <QTcpSocket>

namespace brv::test {

std::optional<RawHttpRequest> readHttpRequest(QTcpSocket* s)
{
    const QByteArray buf = s->property("buf").toByteArray() + s->readAll();
    const int end = buf.indexOf("\r\n\r\n");
    if (end < 0) {
        s->setProperty("buf", buf);
        return std::nullopt;
    }
    RawHttpRequest r;
    const QList<QByteArray> lines = buf.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = r.headers.value("content-length", "0").toLongLong();
    if (buf.size() < end + 4 + length) {
        s->setProperty("buf", buf);
        return std::nullopt;
    }
    s->setProperty("buf", QByteArray());
    r.body = buf.mid(end + 4, length);
    return r;
}

}  // namespace brv::test
