// Arrays fenced by inaccessible pages, for proving that an export touches
// only the elements it may.
//
// A fenced array of n elements lies in its own mapping with a PROT_NONE page
// before and after its pages. Placed at the end, the element after the last
// one is the first byte of the page after; placed at the start, the element
// before the first is the last byte of the page before. A read or write past
// either end ends the process with SIGSEGV (the tests run each case in a
// child process). The bytes around the array inside its pages hold a guard
// pattern that `intact` checks, for a write that stays inside the pages.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace fence {

enum class place { at_end, at_start };

inline std::ostream& operator<<(std::ostream& os, place p)
{
    return os << (p == place::at_end ? "at_end" : "at_start");
}

inline constexpr unsigned char guard_byte = 0xA5;

template <class T>
class array {
public:
    array(size_t count, place where) : count_(count)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = count * sizeof(T);
        data_pages_ = (bytes + page_ - 1) / page_;
        if (data_pages_ == 0) data_pages_ = 1;
        total_ = (data_pages_ + 2) * page_;
        void* m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(m);
        std::memset(base_ + page_, guard_byte, data_pages_ * page_);
        if (mprotect(base_, page_, PROT_NONE) != 0 ||
            mprotect(base_ + (data_pages_ + 1) * page_, page_, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
        unsigned char* first = base_ + page_;
        if (where == place::at_end) first += data_pages_ * page_ - bytes;
        data_ = reinterpret_cast<T*>(first);
    }
    ~array() { munmap(base_, total_); }
    array(const array&) = delete;
    array& operator=(const array&) = delete;

    T* data() const { return data_; }
    size_t size() const { return count_; }
    // Element k counted from 1, as the host counts.
    T& operator()(size_t k) const { return data_[k - 1]; }

    // True when no byte of the array's pages outside the array changed.
    bool intact() const
    {
        const unsigned char* p = base_ + page_;
        const unsigned char* a = reinterpret_cast<const unsigned char*>(data_);
        const unsigned char* e = a + count_ * sizeof(T);
        const unsigned char* end = base_ + (data_pages_ + 1) * page_;
        for (; p < a; ++p)
            if (*p != guard_byte) return false;
        for (p = e; p < end; ++p)
            if (*p != guard_byte) return false;
        return true;
    }

private:
    size_t count_;
    size_t page_ = 0;
    size_t data_pages_ = 0;
    size_t total_ = 0;
    unsigned char* base_ = nullptr;
    T* data_ = nullptr;
};

}  // namespace fence
