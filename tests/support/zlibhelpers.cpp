/*
 * Wraps zlib in one-call helpers for tests: a raw deflate stream, the zip CRC-32, zlib's CRC
 * table, and a gzip stream of zeros built by feeding one reused megabyte of zeros again and again.
 */
#include "zlibhelpers.h"

QByteArray rawDeflate(const QByteArray& data, int level)
{
    z_stream zs = {};
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound sizes the output so that a single Z_FINISH call completes the stream. The array
    // is then cut to total_out.
    QByteArray out(int(deflateBound(&zs, uLong(data.size()))), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(int(zs.total_out));
    deflateEnd(&zs);
    return out;
}

quint32 crcOf(const QByteArray& data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

const quint32* crcTable()
{
    return reinterpret_cast<const quint32*>(get_crc_table());
}

QByteArray gzipOfZeros(qint64 size)
{
    z_stream zs = {};
    // Window bits 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY)
        != Z_OK)
        return QByteArray();
    const QByteArray zeros(1024 * 1024, '\0');
    QByteArray out;
    char buffer[64 * 1024];
    qint64 left = size;
    int result = Z_OK;
    // Each turn feeds up to 1 MiB and drains output for as long as it fills the 64 KiB buffer.
    // Z_FINISH goes with the last piece, so size 0 finishes at once, and 2.5 MiB goes in as pieces
    // of 1, 1 and 0.5 MiB.
    while (result != Z_STREAM_END) {
        const qint64 piece = qMin<qint64>(left, zeros.size());
        left -= piece;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        zs.avail_in = uInt(piece);
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            result = deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, int(sizeof buffer - zs.avail_out));
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return out;
}
