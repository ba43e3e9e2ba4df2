// The one way the application's Qt code reaches the main thread from another thread.
#pragma once

#include "platform/dispatch/HandOff.h"
#include "platform/dispatch/SerialQueue.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <utility>

namespace platform {

// Queues the task on the event loop of the context object's thread, the main thread for every
// widget and for the controller, and returns at once; the task runs there later, in the order
// it was queued. A task whose context object is destroyed before it runs is dropped. The hand-off
// is shown to the thread sanitizer (handedOff). Called on the main thread itself, the task still
// waits for the event loop.
template <class F>
void queueOnMainThread(QObject* context, F&& task) {
    QMetaObject::invokeMethod(context, handedOff(std::forward<F>(task)), Qt::QueuedConnection);
}

// The same as a poster, for the code that hands its tasks to one: the process-wide poster behind
// postToMainThread (the hot-plug watch), the folder watcher. The context must outlive the poster.
inline MainThreadPoster mainThreadPoster(QObject* context) {
    return [context](std::function<void()> task) { queueOnMainThread(context, std::move(task)); };
}

}  // namespace platform
