#include "app/SingleInstance.h"

#include "platform/foundation/System.h"

#include <QLocalSocket>

#include <unistd.h>

namespace {

constexpr int kConnectWaitMs = 2000;

}  // namespace

QString SingleInstance::nameForUser() { return QString("NorviqueLumetra-%1").arg(::getuid()); }

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            peer->disconnectFromServer();
            emit raiseRequested();
        }
    });
}

bool SingleInstance::claim() {
    {
        QLocalSocket running;
        running.connectToServer(name_);
        if (running.waitForConnected(kConnectWaitMs)) {
            // The connection itself is the request: the running instance raises its window.
            running.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a socket file still there was left by an instance that died.
    QLocalServer::removeServer(name_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name_))
        platform::systemLog("cannot listen for later starts on %s: %s", name_.toUtf8().constData(),
                            server_.errorString().toUtf8().constData());
    return true;
}
