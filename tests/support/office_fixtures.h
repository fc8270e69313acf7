#pragma once
// Office files for tests, built in memory: ZIP-based (OOXML) and OLE2 compound files
// (Outlook messages, password-protected OOXML) through libzip and libgsf.
#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace brv::test {

// A ZIP archive of (member name, content).
QByteArray zipBytes(const std::vector<std::pair<const char*, QByteArray>>& entries);
// A minimal Word document holding one paragraph of text.
QByteArray docxBytes(const QString& text);

// One entry of an OLE2 compound file: a stream with its bytes, or a storage with children.
struct OleEntry {
    QString name;
    QByteArray data = {};
    std::vector<OleEntry> children = {};
    bool storage = false;
};
QByteArray oleBytes(const std::vector<OleEntry>& entries);
QByteArray utf16le(const QString& text);

// An Outlook message (.msg): subject and body properties, and one attachment storage per
// (file name, content).
QByteArray msgBytes(const QString& subject, const QString& body, const std::vector<std::pair<QString, QByteArray>>& attachments);
// What Office writes for a document protected by a password: an OLE2 file holding
// "EncryptionInfo" and "EncryptedPackage".
QByteArray protectedOoxmlBytes();

}  // namespace brv::test
