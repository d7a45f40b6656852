#ifndef KORVANE_TESTS_MESSAGEBOXCATCHER_H
#define KORVANE_TESTS_MESSAGEBOXCATCHER_H

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

// One message box as it showed.
struct SeenMessage
{
    QString title;
    QString text;
    QString statusLine; // what its parent window's status line read while the box was open
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttonCount = 0;
    QPointer<QWidget> parent;
};

// Answers every message box with OK as soon as it shows, and records what it said.
class MessageBoxCatcher : public QObject
{
public:
    MessageBoxCatcher() { qApp->installEventFilter(this); }
    ~MessageBoxCatcher() override { qApp->removeEventFilter(this); }

    QList<SeenMessage> messages;

    QStringList titles() const
    {
        QStringList all;
        for (const SeenMessage& seen : messages)
            all << seen.title;
        return all;
    }
    QStringList texts() const
    {
        QStringList all;
        for (const SeenMessage& seen : messages)
            all << seen.text;
        return all;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show)
            record(box);
        return false;
    }

private:
    void record(QMessageBox* box)
    {
        SeenMessage seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttonCount = box->buttons().size();
        seen.parent = box->parentWidget();
        if (seen.parent) {
            if (auto* status = seen.parent->findChild<QLabel*>(QStringLiteral("statusLabel")))
                seen.statusLine = status->text();
        }
        messages.append(seen);
        // Once its own event loop runs.
        QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
    }
};

#endif
