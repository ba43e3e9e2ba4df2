// Sends the process's standard error into a file of its own while it lives, so that a test
// sees what a terminal that started the program would have shown.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace testsupport {

class StandardErrorCapture {
public:
    StandardErrorCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        if (file_ == nullptr) return;
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StandardErrorCapture() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        if (file_ != nullptr) std::fclose(file_);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Everything written so far, byte for byte.
    std::string text() const {
        std::fflush(stderr);
        std::string all;
        if (file_ == nullptr) return all;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(::fileno(file_), buffer, sizeof buffer, at);
            if (n <= 0) break;
            all.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return all;
    }
    // The lines written so far that hold part (every line for an empty part).
    std::vector<std::string> lines(const std::string& part = "") const {
        std::vector<std::string> found;
        const std::string all = text();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(start, end - start);
            if (line.find(part) != std::string::npos) found.push_back(std::move(line));
            start = end + 1;
        }
        return found;
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace testsupport
