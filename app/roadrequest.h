#ifndef KORVANE_ROADREQUEST_H
#define KORVANE_ROADREQUEST_H

#include <QNetworkRequest>
#include <QString>

class QNetworkReply;

// How the road asks for the description and the two downloads, and reads their answers. Each
// request has a network access manager of its own, without a parent.

// A GET of url that follows redirects as long as they keep the security, and asks for the body
// as it is.
QNetworkRequest roadRequest(const QString& url);

int httpStatus(const QNetworkReply* reply);
bool isSuccessStatus(const QNetworkReply* reply);

// Releases a finished reply and its manager.
void releaseReply(QNetworkReply* reply);

#endif
