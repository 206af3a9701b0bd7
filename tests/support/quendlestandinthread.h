#pragma once
// A stand-in repository on a thread of its own: its answers go out as fast
// as the connection takes them, whatever the client's thread is doing, as a
// server on another machine would send them.
//
// Answers are set before start(); the server is not touched from the
// client's thread after that.
#include "quendlestandin.h"

#include <QMetaObject>
#include <QThread>

class QuendleStandInThread
{
public:
    QuendleStandInThread(const QString &folder, const QString &user, const QString &password)
        : m_server(new QuendleStandIn(folder, user, password))
    {
    }

    ~QuendleStandInThread()
    {
        if (m_thread.isRunning()) {
            QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
            m_thread.quit();
            m_thread.wait();
        } else {
            delete m_server;
        }
    }

    QuendleStandInThread(const QuendleStandInThread &) = delete;
    QuendleStandInThread &operator=(const QuendleStandInThread &) = delete;

    // Before start() only.
    void setAnswer(const QByteArray &target, const QuendleStandIn::Answer &answer)
    {
        m_server->setAnswer(target, answer);
    }

    // Listens on 127.0.0.1 from the server's thread.
    bool start()
    {
        m_server->moveToThread(&m_thread);
        m_thread.start();
        bool listening = false;
        QMetaObject::invokeMethod(
            m_server,
            [this, &listening] {
                listening = m_server->listen();
                m_baseUrl = m_server->baseUrl();
            },
            Qt::BlockingQueuedConnection);
        return listening;
    }

    QString baseUrl() const { return m_baseUrl; }

private:
    QThread m_thread;
    QuendleStandIn *m_server;
    QString m_baseUrl;
};
