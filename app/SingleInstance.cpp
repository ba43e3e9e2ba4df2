#include "app/SingleInstance.h"

#include "platform/foundation/System.h"

#include <QLocalSocket>
#include <QVariant>

#include <unistd.h>

namespace {

constexpr int kConnectWaitMs = 2000;
// A request is one short line; a peer that sends more is not one of ours.
constexpr qint64 kMaxRequest = 4096;

// The request a later start sends: "raise", then the token's kind and value when it has one.
QByteArray requestLine(const ActivationToken& token) {
    QByteArray line = "raise";
    if (!token.isEmpty()) {
        line += token.kind == ActivationToken::Kind::XdgActivation ? " xdg-activation " : " startup-id ";
        line += token.value;
    }
    return line + '\n';
}

ActivationToken tokenOfRequest(const QByteArray& line) {
    const QList<QByteArray> words = line.trimmed().split(' ');
    ActivationToken token;
    if (words.size() != 3 || words[0] != "raise" || words[2].isEmpty()) return token;
    if (words[1] == "xdg-activation") token.kind = ActivationToken::Kind::XdgActivation;
    else if (words[1] == "startup-id") token.kind = ActivationToken::Kind::StartupId;
    else return token;
    token.value = words[2];
    return token;
}

}  // namespace

ActivationToken ActivationToken::fromEnvironment() {
    ActivationToken token;
    // Tokens are printable and carry no blanks; anything else is not taken.
    const auto usable = [](const QByteArray& value) {
        if (value.isEmpty() || value.size() > 1024) return false;
        for (const char c : value)
            if (c <= ' ' || c > '~') return false;
        return true;
    };
    if (const QByteArray value = qgetenv("XDG_ACTIVATION_TOKEN"); usable(value)) {
        token.kind = Kind::XdgActivation;
        token.value = value;
    } else if (const QByteArray id = qgetenv("DESKTOP_STARTUP_ID"); usable(id)) {
        token.kind = Kind::StartupId;
        token.value = id;
    }
    return token;
}

QString SingleInstance::nameForUser() { return QString("NorviqueLumetra-%1").arg(::getuid()); }

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readRequest(peer); });
            // A start that closes without a whole line (an older one sent nothing) still asks
            // for the window, with no token.
            connect(peer, &QLocalSocket::disconnected, this, [this, peer] {
                if (peer->property("answered").toBool()) return;
                peer->setProperty("answered", true);
                emit raiseRequested(tokenOfRequest(peer->readAll()));
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            if (peer->bytesAvailable() > 0) readRequest(peer);
        }
    });
}

void SingleInstance::readRequest(QLocalSocket* peer) {
    if (peer->property("answered").toBool()) return;
    if (!peer->canReadLine() && peer->bytesAvailable() < kMaxRequest) return;
    peer->setProperty("answered", true);
    emit raiseRequested(tokenOfRequest(peer->readLine(kMaxRequest)));
    peer->disconnectFromServer();
}

bool SingleInstance::claim(const ActivationToken& token) {
    {
        QLocalSocket running;
        running.connectToServer(name_);
        if (running.waitForConnected(kConnectWaitMs)) {
            // The running instance raises its window on this line (or when the line is cut
            // short, without a token).
            running.write(requestLine(token));
            running.waitForBytesWritten(kConnectWaitMs);
            running.disconnectFromServer();
            if (running.state() != QLocalSocket::UnconnectedState) running.waitForDisconnected(kConnectWaitMs);
            return false;
        }
    }
    // Nobody answers: a socket file still there was left by an instance that died.
    QLocalServer::removeServer(name_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name_))
        platform::systemWarning("cannot listen for later starts on %s: %s", name_.toUtf8().constData(),
                                server_.errorString().toUtf8().constData());
    return true;
}
