#include "roadrequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

QNetworkRequest roadRequest(const QString& url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Qt inflates an encoded body in its network thread whatever the read buffer's bound, so a
    // small answer could swell in memory. Asked for no encoding, it passes an encoded body on as
    // its raw bytes, which then fail like any wrong body.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

int httpStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccessStatus(const QNetworkReply* reply)
{
    const int status = httpStatus(reply);
    return status >= 200 && status <= 299;
}

void releaseReply(QNetworkReply* reply)
{
    reply->manager()->deleteLater();
    reply->deleteLater();
}
