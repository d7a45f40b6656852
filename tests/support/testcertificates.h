#ifndef KORVANE_TESTCERTIFICATES_H
#define KORVANE_TESTCERTIFICATES_H

// Certificates for tests that talk TLS, made fresh by the openssl command.

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

struct TlsIdentity
{
    QSslCertificate certificate;
    QSslKey key;
};

// A certificate authority of its own, made in `folder` (ca.pem, ca.key) and valid for two days,
// and a certificate for the server at 127.0.0.1 that it signs (server.pem, server.key).
struct TestCertificateAuthority
{
    TlsIdentity authority;
    TlsIdentity server;

    // False, with what went wrong in `error`, when the openssl command fails.
    bool make(const QString& folder, const QString& name, QString* error);
};

#endif
