// Keeps the diagnostic lines written while it lives, from any thread, and puts the sink it
// replaced back when it goes.
#pragma once

#include "platform/foundation/System.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class LogCapture {
public:
    LogCapture() {
        previous_ = platform::setLogSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::setLogSink(std::move(previous_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, oldest first.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Whether any line holds part.
    bool contains(const std::string& part) const { return count(part) > 0; }
    // How many lines hold part.
    int count(const std::string& part) const {
        std::lock_guard lock(mutex_);
        int found = 0;
        for (const auto& line : lines_)
            if (line.find(part) != std::string::npos) ++found;
        return found;
    }
    // Forgets the lines so far.
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::LogSink previous_;
};

}  // namespace testsupport
