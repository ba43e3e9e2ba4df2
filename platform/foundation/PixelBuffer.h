// Pixel memory of its own mapping, for pictures of megabytes that threads hand to each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace platform {

// Pixel memory mapped from the system on its own and unmapped when let go, so that a picture's
// megabytes go back to the system at once, whichever thread allocated or freed them and however
// the allocator's thresholds stand.
class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(std::size_t bytes) {
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        address_ = static_cast<std::uint8_t*>(mapped);
        bytes_ = bytes;
    }
    ~PixelBuffer() { release(); }
    PixelBuffer(PixelBuffer&& other) noexcept
        : address_(std::exchange(other.address_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    PixelBuffer& operator=(PixelBuffer&& other) noexcept {
        if (this != &other) {
            release();
            address_ = std::exchange(other.address_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    std::uint8_t* get() const { return address_; }
    std::size_t size() const { return bytes_; }
    void release() {
        if (address_) ::munmap(address_, bytes_);
        address_ = nullptr;
        bytes_ = 0;
    }

private:
    std::uint8_t* address_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace platform
