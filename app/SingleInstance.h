// One running application per user: a later start finds the running one through a local
// socket named for the user, asks it to bring its window to the front, and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's name: the product's and the user's, so that users do not meet.
    static QString nameForUser();

    explicit SingleInstance(QString name = nameForUser(), QObject* parent = nullptr);

    // True when no other instance runs: this one answers later starts from now on (a socket
    // left behind by an instance that died is taken over). False when another one runs; it
    // has been asked to come to the front.
    bool claim();

Q_SIGNALS:
    // A later start asked this instance to show itself.
    void raiseRequested();

private:
    QString name_;
    QLocalServer server_;
};
