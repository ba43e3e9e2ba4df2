// A bound on the memory that picture decodes running on several threads hold at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace platform {

class DecodeBudget {
public:
    // What one decode holds; the bytes go back to the budget when it goes.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation() { release(); }

        std::size_t bytes() const { return bytes_; }

    private:
        friend class DecodeBudget;
        Reservation(DecodeBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        void release();

        DecodeBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // What a decode freed goes back to the system (platform::keepLargeBlocksOutOfArenas), so that
    // what stays resident follows what is reserved.
    explicit DecodeBudget(std::size_t totalBytes);
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Reserves bytes for one decode, waiting until the decodes under way leave room for it;
    // requests are served in the order they come, so a large one is not passed over for good
    // by smaller ones. Absent at once when bytes is more than the whole budget: such a decode
    // could never run.
    std::optional<Reservation> reserve(std::size_t bytes);

    std::size_t totalBytes() const { return total_; }
    std::size_t reservedBytes() const;
    // The requests waiting for room.
    std::size_t waitingCount() const;

    // A reservation at least this large gives the freed memory back to the system when it
    // ends: the allocator would otherwise keep a large decode's pages, on every thread that
    // made one, as if the decode were still running.
    static constexpr std::size_t kReturnToSystemBytes = 2u * 1024u * 1024u;

private:
    void give(std::size_t bytes);

    const std::size_t total_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t reserved_ = 0;
    std::uint64_t nextTicket_ = 0;  // handed to each request in turn
    std::uint64_t serving_ = 0;     // the ticket whose turn it is
};

// The most that the thumbnail decodes of the process hold at once, and so also the most that
// one thumbnail's decode may take: a picture that needs more gets no thumbnail.
inline constexpr std::size_t kThumbnailDecodeBudgetBytes = 48u * 1024u * 1024u;

// The budget that every thumbnail decode of the process draws on.
DecodeBudget& thumbnailDecodeBudget();

}  // namespace platform
