#pragma once
// Counts the allocations made on one thread. Every form of operator new and delete of the test
// program that includes this (in exactly one file) is replaced, consistently over malloc and
// free, so that each allocation on a counting thread is seen; other threads are not counted.
// A program of its own: replacing operator new would switch off AddressSanitizer's
// new/delete mismatch check for every other test sharing the program.
#include <cstdlib>
#include <new>

namespace allocationcount {

// Set on the thread to be counted; read the count there too.
inline thread_local bool tCounting = false;
inline thread_local long tAllocations = 0;
// Called with each counted allocation's size, when set (a benchmark noting where they come
// from); what it allocates itself is not counted.
inline thread_local void (*tOnAllocation)(std::size_t) = nullptr;

}  // namespace allocationcount

namespace {

using allocationcount::tAllocations;
using allocationcount::tCounting;

void* countedAlloc(std::size_t size) {
    if (tCounting) {
        ++tAllocations;
        if (void (*note)(std::size_t) = allocationcount::tOnAllocation) {
            tCounting = false;
            note(size);
            tCounting = true;
        }
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align) {
    if (tCounting) ++tAllocations;
    const std::size_t a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return countedAlloc(size);
}
void* operator new[](std::size_t size) {
    return countedAlloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) {
    return countedAlignedAlloc(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return countedAlignedAlloc(size, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
