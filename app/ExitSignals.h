// The termination requests of the system (SIGTERM at logout or shutdown and from kill, SIGINT
// from Ctrl+C in a terminal, SIGHUP when the terminal goes) turned into one call on the main
// thread, so that the program ends the way its confirmed Exit does. The signal handler only
// writes the signal's number into a pipe that the event loop watches; a second signal that comes
// before the first one was dealt with (or while it is) ends the program at once, by the
// signal's default action.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class ExitSignals : public QObject {
    Q_OBJECT
public:
    // Called once, on the thread that made the object, with the first signal's number.
    using Handler = std::function<void(int signal)>;

    // Installs the handlers. One object at a time; the earlier handlers come back when it goes.
    explicit ExitSignals(Handler handler, QObject* parent = nullptr);
    ~ExitSignals() override;
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    // Whether the handlers are in place (a pipe could be made).
    bool isInstalled() const { return installed_; }

    // The signals handled.
    static constexpr int kSignals[] = {15 /* SIGTERM */, 2 /* SIGINT */, 1 /* SIGHUP */};

private:
    void readSignal();

    Handler handler_;
    int readFd_ = -1;
    int writeFd_ = -1;
    bool installed_ = false;
    bool handled_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};
