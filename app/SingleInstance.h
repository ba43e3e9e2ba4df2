// One running application per user: a later start finds the running one through a local
// socket named for the user, asks it to bring its window to the front, and ends. The later
// start hands over the desktop's permission to raise a window (the activation token its
// launcher gave it), without which a compositor may only mark the window as wanting attention.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QMetaType>
#include <QObject>
#include <QString>

// What a launcher gives a new start so that it may put a window in front: an xdg-activation
// token on Wayland ($XDG_ACTIVATION_TOKEN), a startup-notification id on X11
// ($DESKTOP_STARTUP_ID). Empty when the start came without one.
struct ActivationToken {
    enum class Kind { None, XdgActivation, StartupId };
    Kind kind = Kind::None;
    QByteArray value;

    bool isEmpty() const { return kind == Kind::None || value.isEmpty(); }
    // The one this process was started with.
    static ActivationToken fromEnvironment();
};

Q_DECLARE_METATYPE(ActivationToken)

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's name: the product's and the user's, so that users do not meet.
    static QString nameForUser();

    explicit SingleInstance(QString name = nameForUser(), QObject* parent = nullptr);

    // True when no other instance runs: this one answers later starts from now on (a socket
    // left behind by an instance that died is taken over). False when another one runs; it
    // has been asked to come to the front, with the given token when there is one.
    bool claim(const ActivationToken& token = ActivationToken::fromEnvironment());

Q_SIGNALS:
    // A later start asked this instance to show itself, with the token it came with.
    void raiseRequested(const ActivationToken& token);

private:
    void readRequest(class QLocalSocket* peer);

    QString name_;
    QLocalServer server_;
};
