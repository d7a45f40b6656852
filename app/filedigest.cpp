/*
 * Computes SHA-1 digests of files through OpenSSL's EVP interface. Every public form ends in
 * fileSha1(folder, relativePath), which opens a RegularFile and, when it is open, feeds its
 * content to sha1Hex block by block. The matching forms compare that hex text with the expected
 * digest.
 */
#include "filedigest.h"

#include "regularfile.h"

#include <QByteArray>
#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>

namespace {

struct DigestContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

bool addFileContent(EVP_MD_CTX* context, RegularFile& file)
{
    QByteArray block(sha1BlockSize, Qt::Uninitialized);
    for (;;) {
        // A negative count is a read error and drops the digest. Zero marks the end, so an empty
        // file gives the digest of no bytes.
        const qint64 count = file.read(block.data(), block.size());
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        if (EVP_DigestUpdate(context, block.constData(), static_cast<size_t>(count)) != 1)
            return false;
    }
}

std::optional<QString> sha1Hex(RegularFile& file)
{
    // The unique_ptr frees the context on every return, failed ones included.
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1)
        return std::nullopt;
    if (!addFileContent(context.get(), file))
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    // SHA-1 yields 20 bytes, so toHex gives 40 lowercase hex characters.
    const QByteArray bytes(reinterpret_cast<const char*>(digest), static_cast<int>(length));
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

std::optional<QString> fileSha1(const QString& fileName)
{
    // A path such as /a/b/c.bin splits into folder /a/b and name c.bin.
    const QFileInfo info(fileName);
    return fileSha1(info.path(), info.fileName());
}

std::optional<QString> fileSha1(const QString& folder, const QString& relativePath)
{
    RegularFile file(folder, relativePath);
    if (!file.isOpen())
        return std::nullopt;
    return sha1Hex(file);
}

bool fileMatchesSha1(const QString& fileName, const QString& expectedHash)
{
    const QFileInfo info(fileName);
    return fileMatchesSha1(info.path(), info.fileName(), expectedHash);
}

// Exact comparison: the published digests are lowercase hexadecimal.
bool fileMatchesSha1(const QString& folder, const QString& relativePath,
                     const QString& expectedHash)
{
    const std::optional<QString> digest = fileSha1(folder, relativePath);
    return digest && *digest == expectedHash;
}
