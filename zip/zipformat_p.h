#ifndef KORVANE_ZIPFORMAT_P_H
#define KORVANE_ZIPFORMAT_P_H

#include <QtGlobal>

// The byte layout of the four records this library reads and writes. Every integer field
// is unsigned little-endian; offsets count from the record's first byte.

// Local file header: the fixed part, then the name and the extra field.
constexpr quint32 kLocalHeaderSignature = 0x04034b50;
constexpr int kLocalHeaderSize = 30;
namespace LocalHeaderField {
enum : int {
    Signature = 0,
    VersionNeeded = 4,
    Flags = 6,
    Method = 8,
    Time = 10,
    Date = 12,
    Crc32 = 14,
    CompressedSize = 18,
    UncompressedSize = 22,
    NameLength = 26,
    ExtraLength = 28,
};
}

// Central directory record: the fixed part, then the name, the extra field and the comment.
constexpr quint32 kCentralRecordSignature = 0x02014b50;
constexpr int kCentralRecordSize = 46;
namespace CentralRecordField {
enum : int {
    Signature = 0,
    VersionMadeBy = 4,
    VersionNeeded = 6,
    Flags = 8,
    Method = 10,
    Time = 12,
    Date = 14,
    Crc32 = 16,
    CompressedSize = 20,
    UncompressedSize = 24,
    NameLength = 28,
    ExtraLength = 30,
    CommentLength = 32,
    DiskNumberStart = 34,
    InternalAttributes = 36,
    ExternalAttributes = 38,
    LocalHeaderOffset = 42,
};
}

// End of central directory record: the fixed part, then the archive comment.
constexpr quint32 kEndRecordSignature = 0x06054b50;
constexpr int kEndRecordSize = 22;
namespace EndRecordField {
enum : int {
    Signature = 0,
    ThisDisk = 4,
    CentralDirectoryDisk = 6,
    EntriesOnDisk = 8,
    TotalEntries = 10,
    CentralDirectorySize = 12,
    CentralDirectoryOffset = 16,
    CommentLength = 20,
};
}

// Data descriptor as written, with its signature; readers also meet it without one.
constexpr quint32 kDataDescriptorSignature = 0x08074b50;
constexpr int kDataDescriptorSize = 16;
namespace DataDescriptorField {
enum : int {
    Signature = 0,
    Crc32 = 4,
    CompressedSize = 8,
    UncompressedSize = 12,
};
}

constexpr int kEncryptionHeaderSize = 12;

// Little-endian field access, independent of the host's byte order.
inline quint16 readUInt16LE(const unsigned char* data, int offset)
{
    return quint16(data[offset] | (data[offset + 1] << 8));
}

inline quint32 readUInt32LE(const unsigned char* data, int offset)
{
    return quint32(data[offset]) | (quint32(data[offset + 1]) << 8)
        | (quint32(data[offset + 2]) << 16) | (quint32(data[offset + 3]) << 24);
}

inline bool hasSignature(const unsigned char* bytes, quint32 signature)
{
    return readUInt32LE(bytes, 0) == signature;
}

inline void writeUInt16LE(unsigned char* data, int offset, quint16 value)
{
    data[offset] = value & 0xFF;
    data[offset + 1] = (value >> 8) & 0xFF;
}

inline void writeUInt32LE(unsigned char* data, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[offset + i] = (value >> (8 * i)) & 0xFF;
}

// Walks a record in memory field after field. A step past the end moves nothing, reads 0
// and clears ok() for good, so a record is checked once, after its last field.
class RecordCursor
{
public:
    RecordCursor(const unsigned char* data, int size, int position = 0)
        : data_(const_cast<unsigned char*>(data))
        , size_(size)
        , position_(position)
        , ok_(position >= 0 && position <= size)
    {
    }
    RecordCursor(unsigned char* data, int size, int position = 0)
        : RecordCursor(static_cast<const unsigned char*>(data), size, position)
    {
        writable_ = true;
    }

    bool ok() const { return ok_; }
    int position() const { return position_; }

    quint8 readUInt8() { return step(1) ? data_[position_ - 1] : 0; }
    quint16 readUInt16() { return step(2) ? readUInt16LE(data_, position_ - 2) : 0; }
    quint32 readUInt32() { return step(4) ? readUInt32LE(data_, position_ - 4) : 0; }
    void skip(int count) { step(count); }

    void writeUInt8(quint8 value)
    {
        if (stepWriting(1))
            data_[position_ - 1] = value;
    }
    void writeUInt16(quint16 value)
    {
        if (stepWriting(2))
            writeUInt16LE(data_, position_ - 2, value);
    }
    void writeUInt32(quint32 value)
    {
        if (stepWriting(4))
            writeUInt32LE(data_, position_ - 4, value);
    }

private:
    bool step(int count)
    {
        if (!ok_ || count < 0 || count > size_ - position_) {
            ok_ = false;
            return false;
        }
        position_ += count;
        return true;
    }
    bool stepWriting(int count)
    {
        if (!writable_)
            ok_ = false;
        return step(count);
    }

    unsigned char* data_;
    int size_;
    int position_;
    bool ok_;
    bool writable_ = false;
};

#endif
