#ifndef KORVANE_TESTS_TESTCONTENT_H
#define KORVANE_TESTS_TESTCONTENT_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

enum class ContentKind {
    Text,  // words that deflate well
    Noise, // bytes that do not deflate, no two blocks alike
    Mixed, // 4 KiB of text and 4 KiB of noise in turn: both deflate paths get work
};

// Deterministic file content: the same size, seed and kind give the same bytes.
QByteArray testContent(int size, quint32 seed, ContentKind kind = ContentKind::Text);

// The SHA-1 digest of data as lowercase hexadecimal text, the form descriptions publish.
QString sha1(const QByteArray& data);

#endif
