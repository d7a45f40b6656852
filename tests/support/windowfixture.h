#ifndef KORVANE_TESTS_WINDOWFIXTURE_H
#define KORVANE_TESTS_WINDOWFIXTURE_H

#include "httptestserver.h"
#include "messageboxcatcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QNetworkProxy>
#include <QString>
#include <QWidget>

#include <memory>

// What a test of the window in this process stands on: APPDATA in a folder of the test's, no
// PROCESSOR_* variables, the test server as the application proxy and every message box caught.
// Built up and torn down in one fixed order.
class WindowFixture
{
public:
    // False when the server cannot listen.
    bool setUp(const QString& appData)
    {
        QApplication::setQuitOnLastWindowClosed(false);
        qputenv("APPDATA", appData.toUtf8());
        qunsetenv("PROCESSOR_ARCHITECTURE");
        qunsetenv("PROCESSOR_ARCHITEW6432");
        m_server.reset(new HttpTestServer);
        if (!m_server->listen())
            return false;
        QNetworkProxy::setApplicationProxy(m_server->proxy());
        m_boxes.reset(new MessageBoxCatcher);
        return true;
    }

    // Deletes the window, then what it left for deferred deletion (replies and their managers),
    // then the catcher, the proxy and the server.
    template<typename Window> void tearDown(Window*& window)
    {
        delete window;
        window = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_boxes.reset();
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        m_server.reset();
    }

    // The old server goes with its connections; a fresh one takes its place as the proxy.
    bool replaceServer()
    {
        m_server.reset(new HttpTestServer);
        if (!m_server->listen())
            return false;
        QNetworkProxy::setApplicationProxy(m_server->proxy());
        return true;
    }

    HttpTestServer& server() const { return *m_server; }
    MessageBoxCatcher& boxes() const { return *m_boxes; }

private:
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<MessageBoxCatcher> m_boxes;
};

#endif
