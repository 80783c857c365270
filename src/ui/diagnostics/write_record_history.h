#pragma once

// The wheel health view's history of the wheel device's write records: the newest 4096, oldest
// first. The storage is taken once, so a push never allocates; a push into a full history drops
// the oldest record. GUI thread only. The storage comes from calloc (all-zero bytes are a default
// record): the pages are touched as records arrive, not when the window is built.

#include "runtime/core/ffb_write_record.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<fp::FfbWriteRecord> && std::is_trivially_destructible_v<fp::FfbWriteRecord>,
              "the history keeps its records in calloc'd storage");

class WriteRecordHistory
{
public:
    static constexpr std::size_t kCapacity = 4096;

    WriteRecordHistory()
        : records_(static_cast<fp::FfbWriteRecord*>(std::calloc(kCapacity, sizeof(fp::FfbWriteRecord))))
    {
        if (!records_)
            throw std::bad_alloc();
    }

    void push(const fp::FfbWriteRecord& record)
    {
        records_[(start_ + size_) % kCapacity] = record;
        if (size_ < kCapacity)
            ++size_;
        else
            start_ = (start_ + 1) % kCapacity;
    }

    void clear()
    {
        start_ = 0;
        size_ = 0;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // 0 is the oldest record, size() - 1 the newest.
    const fp::FfbWriteRecord& operator[](std::size_t index) const { return records_[(start_ + index) % kCapacity]; }
    const fp::FfbWriteRecord& newest() const { return (*this)[size_ - 1]; }

private:
    struct FreeRecords
    {
        void operator()(fp::FfbWriteRecord* records) const noexcept { std::free(records); }
    };

    std::unique_ptr<fp::FfbWriteRecord[], FreeRecords> records_;
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};
