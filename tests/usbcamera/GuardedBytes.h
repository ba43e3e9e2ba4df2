// A copy of some bytes placed flush against an inaccessible page, so that reading even one
// byte past the end faults at once, in any build, sanitizer or not.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

class GuardedBytes {
public:
    explicit GuardedBytes(std::span<const std::uint8_t> bytes) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // The data size is rounded up to whole pages. For example, 5000 bytes with 4096-byte pages
        // take 8192 bytes, plus one guard page, for a 12288-byte mapping.
        dataPages_ = (bytes.size() + page - 1) / page * page;
        // Empty input still gets a data page, so data_ points into the mapping.
        if (dataPages_ == 0) dataPages_ = page;
        mappingSize_ = dataPages_ + page;
        void* p = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<std::uint8_t*>(p);
        // The page after the data is made inaccessible. This catches reads past the end only;
        // reads before data_ land in accessible memory.
        if (mprotect(base_ + dataPages_, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        // The copy is placed so its last byte sits right before the guard page.
        data_ = base_ + dataPages_ - bytes.size();
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
        size_ = bytes.size();
    }
    explicit GuardedBytes(const std::vector<std::uint8_t>& bytes)
        : GuardedBytes(std::span<const std::uint8_t>(bytes)) {}
    ~GuardedBytes() { munmap(base_, mappingSize_); }
    // Copying is deleted because the destructor unmaps base_, and two owners would unmap it twice.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    std::span<const std::uint8_t> span() const { return {data_, size_}; }

private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t dataPages_ = 0;
    std::size_t mappingSize_ = 0;
};
