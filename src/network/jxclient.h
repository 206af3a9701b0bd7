#pragma once
// The remote's end of the wall control protocol: one socket, created with
// the client and reused by every connection attempt.
#include "jxmessenger.h"

class JXClient : public JXMessenger
{
    Q_OBJECT

public:
    explicit JXClient(QObject *parent = nullptr);

    // Drops any current connection or attempt and connects anew; the outcome
    // arrives later as `connected` or `error`.
    void connectToServer(const QString &host, quint16 port);
};
