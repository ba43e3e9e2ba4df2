#include "platform/imaging/DecodeBudget.h"

#include "platform/foundation/System.h"

#include <malloc.h>

namespace platform {

DecodeBudget::DecodeBudget(std::size_t totalBytes) : total_(totalBytes) { keepLargeBlocksOutOfArenas(); }

DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

void DecodeBudget::Reservation::release() {
    if (!budget_) return;
    // Large decodes leave their pages free inside the allocator's arenas (one per thread);
    // they go back to the system before the bytes go back to the budget, so that what stays
    // resident follows what is reserved: the next decode may start as soon as they are given.
    if (bytes_ >= kReturnToSystemBytes) ::malloc_trim(0);
    budget_->give(bytes_);
    budget_ = nullptr;
}

std::optional<DecodeBudget::Reservation> DecodeBudget::reserve(std::size_t bytes) {
    if (bytes > total_) return std::nullopt;
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    freed_.wait(lock, [&] { return serving_ == ticket && total_ - reserved_ >= bytes; });
    reserved_ += bytes;
    ++serving_;
    lock.unlock();
    // The next in line may fit beside this one.
    freed_.notify_all();
    return Reservation(this, bytes);
}

std::size_t DecodeBudget::reservedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reserved_;
}

std::size_t DecodeBudget::waitingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(nextTicket_ - serving_);
}

void DecodeBudget::give(std::size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reserved_ -= bytes;
    }
    freed_.notify_all();
}

DecodeBudget& thumbnailDecodeBudget() {
    static DecodeBudget budget(kThumbnailDecodeBudgetBytes);
    return budget;
}

}  // namespace platform
