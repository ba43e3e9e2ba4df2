// The main window: a repeating one-second timer for the status line and the pointer moves
// over the window, both handed to the window's delegate.
#pragma once

#include <QMainWindow>

class AppController;
class QTimer;

class MainViewer : public QMainWindow {
    Q_OBJECT
public:
    explicit MainViewer(QWidget* parent = nullptr);

    // The window's delegate (the controller); not owned.
    AppController* delegate = nullptr;

    // Starts the timer and the pointer-moved events; once, after the interface is loaded.
    void awakeFromNib();

    // The status line's refresh; while the pointer rests on a button, the button's hover text
    // is asked for again instead, so that it follows the button's job and the resolution.
    void handleTimer(QTimer* timer);
    // A pointer move at a point in the window's content coordinates.
    void mouseMoved(QPointF point);
    // The pointer left the window: no hover text holds the status line any longer.
    void mouseExited();

    QTimer* mTimer = nullptr;
    bool mIsDoingMouseMoved = false;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPointF mLastPointer;  // where the last pointer move was, in content coordinates
};
