/*
 * Makes a certificate authority and a server certificate signed by it by running the openssl
 * command in the given folder, then loads both pairs back as Qt certificate and key objects. make
 * creates "ca" before "server" because the server's command names ca.pem and ca.key as its signer,
 * and it reads the files only once both commands have succeeded.
 */
#include "testcertificates.h"

#include "testfiles.h"

#include <QProcess>

namespace {

// <file>.pem and <file>.key in the folder: an RSA key and its certificate for the subject with
// the extensions, signed by the authority's files named `issuer`, or by itself without one.
bool makeCertificate(const QString& folder, const QString& file, const QString& subject,
                     const QStringList& extensions, const QString& issuer, QString* error)
{
    // "-days 2" gives the two-day validity. "-nodes" leaves the key unencrypted, so QSslKey can
    // read it below without a passphrase.
    QStringList arguments = QStringLiteral("req -x509 -newkey rsa:2048 -nodes -days 2").split(' ');
    arguments << QStringLiteral("-keyout") << file + ".key" << QStringLiteral("-out")
              << file + ".pem" << QStringLiteral("-subj") << QStringLiteral("/CN=") + subject;
    for (const QString& extension : extensions)
        arguments << QStringLiteral("-addext") << extension;
    // Bare file names here resolve against the folder because the working directory is set to it
    // below.
    if (!issuer.isEmpty())
        arguments << QStringLiteral("-CA") << issuer + ".pem" << QStringLiteral("-CAkey")
                  << issuer + ".key";
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    // Failing to start, running past a minute, crashing or a non-zero exit all end here, with
    // openssl's error string and standard error in `error`.
    if (openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit
        && openssl.exitCode() == 0)
        return true;
    *error = QStringLiteral("openssl for %1: %2 %3")
                 .arg(file, openssl.errorString(),
                      QString::fromLocal8Bit(openssl.readAllStandardError()));
    return false;
}

bool readIdentity(const QString& folder, const QString& file, TlsIdentity* identity)
{
    identity->certificate = QSslCertificate(readFile(folder + '/' + file + ".pem"));
    // QSsl::Rsa matches the rsa:2048 key made above. An unreadable or missing file gives a null
    // object, which counts as failure.
    identity->key = QSslKey(readFile(folder + '/' + file + ".key"), QSsl::Rsa);
    return !identity->certificate.isNull() && !identity->key.isNull();
}

} // namespace

bool TestCertificateAuthority::make(const QString& folder, const QString& name, QString* error)
{
    if (!makeCertificate(folder, QStringLiteral("ca"), name,
                         {QStringLiteral("basicConstraints=critical,CA:TRUE"),
                          QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                         QString(), error)
        || !makeCertificate(folder, QStringLiteral("server"), QStringLiteral("127.0.0.1"),
                            {QStringLiteral("subjectAltName=IP:127.0.0.1"),
                             QStringLiteral("extendedKeyUsage=serverAuth")},
                            QStringLiteral("ca"), error))
        return false;
    if (readIdentity(folder, QStringLiteral("ca"), &authority)
        && readIdentity(folder, QStringLiteral("server"), &server))
        return true;
    *error = QStringLiteral("the certificates made in %1 cannot be read").arg(folder);
    return false;
}
