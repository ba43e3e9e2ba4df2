// Current, smallest and largest value of one timed-shot unit (shots per minute, hour or day;
// minutes, hours or days of taking).
#pragma once

#include <atomic>
#include <cstdint>

class ItemTimedShotSetting {
public:
    ItemTimedShotSetting() = default;
    ItemTimedShotSetting(std::int32_t current, std::int32_t minimum, std::int32_t maximum)
        : nCurrentValueForTimedShot_(current), nMinValueForTimedShot_(minimum), nMaxValueForTimedShot_(maximum) {}

    std::int32_t nCurrentValueForTimedShot() const { return nCurrentValueForTimedShot_.load(std::memory_order_relaxed); }
    void setNCurrentValueForTimedShot(std::int32_t v) { nCurrentValueForTimedShot_.store(v, std::memory_order_relaxed); }
    std::int32_t nMinValueForTimedShot() const { return nMinValueForTimedShot_.load(std::memory_order_relaxed); }
    void setNMinValueForTimedShot(std::int32_t v) { nMinValueForTimedShot_.store(v, std::memory_order_relaxed); }
    std::int32_t nMaxValueForTimedShot() const { return nMaxValueForTimedShot_.load(std::memory_order_relaxed); }
    void setNMaxValueForTimedShot(std::int32_t v) { nMaxValueForTimedShot_.store(v, std::memory_order_relaxed); }

    // Takes the other item's three values; the two items stay separate objects.
    void copy(const ItemTimedShotSetting& other) {
        setNCurrentValueForTimedShot(other.nCurrentValueForTimedShot());
        setNMaxValueForTimedShot(other.nMaxValueForTimedShot());
        setNMinValueForTimedShot(other.nMinValueForTimedShot());
    }

private:
    // Read on the capture queue while the settings panel changes them on the main thread.
    std::atomic<std::int32_t> nCurrentValueForTimedShot_{0};
    std::atomic<std::int32_t> nMinValueForTimedShot_{0};
    std::atomic<std::int32_t> nMaxValueForTimedShot_{0};
};
