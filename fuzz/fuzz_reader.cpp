// Any bytes through the reader: open, list, verify, and extract every entry into a sink.
// Built twice: with KORVANE_FUZZ_PASSWORD the first bytes give the password.

#include "fuzzsupport.h"

#include "unzip.h"

#include <QBuffer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool isKnownCode(UnZip::ErrorCode code)
{
    return code >= UnZip::Ok && code <= UnZip::SkipAllEncrypted;
}

// Extracts one entry into a sink; the output never exceeds the size the entry declares.
UnZip::ErrorCode extractCounted(UnZip& zip, const UnZip::ZipEntry& entry, qint64* count)
{
    CountingDevice sink;
    const UnZip::ErrorCode ec = zip.extractFile(entry.filename, &sink);
    require(isKnownCode(ec), "extractFile gives a known code");
    require(sink.count() <= qint64(entry.uncompressedSize),
            "output stays within the declared size");
    *count = sink.count();
    return ec;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installFuzzMessageHandler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One reader for the whole run: its half-megabyte private part would otherwise cost a
    // fresh mapping per input. Opening closes whatever the last input left open.
    static UnZip zip;
    FuzzInput input(data, size);
#ifdef KORVANE_FUZZ_PASSWORD
    const int passwordLength = input.byte() % 32;
    zip.setPassword(QString::fromLatin1(input.bytes(passwordLength)));
#endif
    QByteArray bytes = input.rest();
    auto buffer = std::make_unique<QBuffer>(&bytes);

    const UnZip::ErrorCode opened = zip.openArchive(buffer.get());
    require(isKnownCode(opened), "openArchive gives a known code");
    const bool open = opened == UnZip::Ok || opened == UnZip::PartiallyCorrupted;
    require(zip.isOpen() == open, "open exactly on Ok and PartiallyCorrupted");
    if (!open)
        return 0;

    const QList<UnZip::ZipEntry> entries = zip.entryList();
    require(entries.size() == zip.fileList().size(), "entryList and fileList agree");
    (void)zip.archiveComment();

    require(isKnownCode(zip.verifyArchive()), "verifyArchive gives a known code");
    for (const UnZip::ZipEntry& entry : entries) {
        require(zip.contains(entry.filename), "every listed entry is contained");
        qint64 first = 0;
        qint64 second = 0;
        const UnZip::ErrorCode ec = extractCounted(zip, entry, &first);
        // A second extraction from the same open archive answers the same.
        require(extractCounted(zip, entry, &second) == ec && second == first,
                "a second extraction repeats the first");
    }

    // Losing the device closes the reader; nothing may touch the dead device afterwards.
    buffer.reset();
    require(!zip.isOpen(), "device destruction closes the archive");
    require(zip.entryList().isEmpty(), "a closed archive lists nothing");
    require(zip.verifyArchive() == UnZip::NoOpenArchive, "a closed archive verifies nothing");
    return 0;
}
