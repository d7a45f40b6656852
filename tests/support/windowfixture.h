#ifndef KORVANE_TESTS_WINDOWFIXTURE_H
#define KORVANE_TESTS_WINDOWFIXTURE_H

#include "httptestserver.h"
#include "mainwindow.h"
#include "messageboxcatcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTest>

#include <memory>

// What a test of the window in this process stands on: APPDATA in a folder of the test's, no
// PROCESSOR_* variables, the test server as the application proxy, every message box caught, and
// the window itself with its widgets. Built up and torn down in one fixed order. A test that uses
// it defines KORVANE_INFO_BASE_URL as the program does.
class WindowFixture
{
public:
    // Why the window's road cannot be tested in this build, or null: the test server answers as
    // a proxy for plain-HTTP description addresses only.
    static const char* cannotRunReason()
    {
        return QStringLiteral(KORVANE_INFO_BASE_URL).startsWith(QLatin1String("http://"))
            ? nullptr
            : "the test proxy serves plain-HTTP description addresses only";
    }

    // False when the server cannot listen.
    bool setUp(const QString& appData)
    {
        QApplication::setQuitOnLastWindowClosed(false);
        m_appData = appData;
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
    void tearDown()
    {
        delete m_window;
        m_window = nullptr;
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

    // A new window, not shown; its constructor has sent the description request.
    MainWindow* createWindow()
    {
        m_window = new MainWindow;
        return m_window;
    }

    MainWindow* startWindow()
    {
        createWindow()->show();
        return m_window;
    }

    MainWindow* window() const { return m_window; }
    // The data folder the window works in, ending in "/".
    QString dataDir() const { return m_appData + QStringLiteral("/Korvane/"); }

    QLabel* label(const char* name) const
    {
        return m_window->findChild<QLabel*>(QLatin1String(name));
    }
    QPushButton* retryButton() const
    {
        return m_window->findChild<QPushButton*>(QStringLiteral("retryButton"));
    }
    QProgressBar* progressBar() const
    {
        return m_window->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    }

    // The road rests when a failure has revealed the retry button or the launcher's start hid the
    // window.
    bool waitForRest(int timeoutMs = 10000) const
    {
        QElapsedTimer timer;
        timer.start();
        while (retryButton()->isHidden() && m_window->isVisible()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    // False when the window was hidden first or the time ran out.
    bool waitForRetryButton(int timeoutMs = 15000) const
    {
        return waitForRest(timeoutMs) && !retryButton()->isHidden();
    }

    HttpTestServer& server() const { return *m_server; }
    MessageBoxCatcher& boxes() const { return *m_boxes; }

private:
    QString m_appData;
    MainWindow* m_window = nullptr;
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<MessageBoxCatcher> m_boxes;
};

#endif
