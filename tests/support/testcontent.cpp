/*
 * Produces repeatable pseudo-random bytes from a 32-bit linear congruential generator whose state
 * starts from the seed. Text picks words from a fixed list, and noise takes each state's top byte.
 */
#include "testcontent.h"

#include <QCryptographicHash>

namespace {

quint32 nextRandom(quint32& state)
{
    // Unsigned arithmetic wraps modulo 2^32.
    state = state * 1103515245u + 12345u;
    return state;
}

void appendText(QByteArray& out, int size, quint32& state)
{
    static const char* const words[] = {"zip",     "archive",  "entry",  "header",
                                        "central", "deflate",  "stored", "local",
                                        "korvane", "launcher", "java",   "runtime"};
    const int end = out.size() + size;
    while (out.size() < end) {
        const quint32 x = nextRandom(state);
        // Higher bits are used because a congruential generator's low bits repeat quickly. Roughly
        // one separator in seven is a line feed.
        out.append(words[(x >> 16) % 12]);
        out.append((x >> 8) % 7 == 0 ? '\n' : ' ');
    }
    // The last word may run past the requested size, so it is cut back to exactly size bytes.
    out.truncate(end);
}

void appendNoise(QByteArray& out, int size, quint32& state)
{
    for (int i = 0; i < size; ++i)
        out.append(char(nextRandom(state) >> 24));
}

} // namespace

QByteArray testContent(int size, quint32 seed, ContentKind kind)
{
    constexpr int kBlock = 4096;
    QByteArray out;
    out.reserve(size + 16);
    quint32 state = seed * 2654435761u + 1;
    for (int block = 0; out.size() < size; ++block) {
        // For Mixed with size 10000, the blocks are 4096 text, 4096 noise, then 1808 text. Other
        // kinds fill everything in one pass.
        const int length =
            kind == ContentKind::Mixed ? qMin(kBlock, size - out.size()) : size - out.size();
        const bool text =
            kind == ContentKind::Text || (kind == ContentKind::Mixed && block % 2 == 0);
        if (text)
            appendText(out, length, state);
        else
            appendNoise(out, length, state);
    }
    return out;
}

QString sha1(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}
