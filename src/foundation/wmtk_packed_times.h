// Times in microseconds of a long series of samples, held in about half the room of 64-bit times,
// and a read-only view of such a series or of a plain array of 64-bit times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace wmtk {

// Each time is held as a signed 32-bit offset from the first time of its block of kBlock samples:
// 4 bytes a time and 8 a block. The times of a clock that runs on lie seconds apart within a block;
// a time further than about 35 minutes from its block's first one (a damaged time, or a clock set
// far off) cannot be held so, and the whole series is then held as 64-bit times from that time on.
// push_back and set throw std::bad_alloc when memory runs out.
class PackedTimes {
public:
    static constexpr std::size_t kBlock = 256;

    std::size_t size() const { return wide_ ? times_.size() : offsets_.size(); }
    bool empty() const { return size() == 0; }
    // Whether the series is held as 64-bit times (a time did not fit).
    bool wide() const { return wide_; }

    uint64_t operator[](std::size_t i) const {
        if (wide_) return times_[i];
        return bases_[i / kBlock] + static_cast<uint64_t>(static_cast<int64_t>(offsets_[i]));
    }

    // Room for n times without moving them as they grow; room no time fills takes no memory where
    // the system hands out pages as they are first written.
    void reserve(std::size_t n) {
        if (wide_) {
            times_.reserve(n);
            return;
        }
        offsets_.reserve(n);
        bases_.reserve(n / kBlock + 1);
    }

    void push_back(uint64_t t) {
        if (wide_) {
            times_.push_back(t);
            return;
        }
        const std::size_t i = offsets_.size();
        if (i % kBlock == 0) bases_.push_back(t);
        int32_t offset = 0;
        if (!fits(bases_.back(), t, &offset)) {
            widen();
            times_.push_back(t);
            return;
        }
        offsets_.push_back(offset);
    }

    void set(std::size_t i, uint64_t t) {
        if (!wide_) {
            int32_t offset = 0;
            if (fits(bases_[i / kBlock], t, &offset)) {
                offsets_[i] = offset;
                return;
            }
            widen();
        }
        times_[i] = t;
    }

    void swap(PackedTimes& other) noexcept {
        std::swap(wide_, other.wide_);
        offsets_.swap(other.offsets_);
        bases_.swap(other.bases_);
        times_.swap(other.times_);
    }

private:
    // The offset of t from base, when it fits 32 bits.
    static bool fits(uint64_t base, uint64_t t, int32_t* offset) {
        const auto d = static_cast<int64_t>(t - base);
        if (d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max()) return false;
        *offset = static_cast<int32_t>(d);
        return true;
    }

    // From here on every time is held whole; the packed ones are released.
    void widen() {
        std::vector<uint64_t> times;
        times.reserve(offsets_.capacity());
        for (std::size_t i = 0; i < offsets_.size(); ++i) times.push_back((*this)[i]);
        times_.swap(times);
        std::vector<int32_t>().swap(offsets_);
        std::vector<uint64_t>().swap(bases_);
        wide_ = true;
    }

    bool wide_ = false;
    std::vector<int32_t> offsets_;
    std::vector<uint64_t> bases_;  // the first time of each block
    std::vector<uint64_t> times_;  // every time, once the series is wide
};

// One clock of every sample, read by index: a plain array of 64-bit times or packed times. The view
// refers to the series itself, which may still grow; it must outlive the view.
class ClockView {
public:
    // Implicit: a series of either kind is handed on as its view.
    ClockView(const std::vector<uint64_t>& times) : plain_(&times) {}  // NOLINT(google-explicit-constructor)
    ClockView(const PackedTimes& times) : packed_(&times) {}           // NOLINT(google-explicit-constructor)

    uint64_t operator[](std::size_t i) const { return plain_ != nullptr ? (*plain_)[i] : (*packed_)[i]; }
    std::size_t size() const { return plain_ != nullptr ? plain_->size() : packed_->size(); }
    // Whether this is the view of `times`.
    bool views(const std::vector<uint64_t>& times) const { return plain_ == &times; }

private:
    const std::vector<uint64_t>* plain_ = nullptr;
    const PackedTimes* packed_ = nullptr;
};

}  // namespace wmtk
