#pragma once
// A float array that one thread writes (under its owner's lock) while drawing threads
// read it without a lock.
//
// Every element is a relaxed atomic, so a reader sees either the old or the new value of
// a point, never a torn one. The storage only grows: when a larger size is needed a new
// block is made and the old one is kept until the array is destroyed, so a reader that
// fetched the old block a moment before never reads freed memory. Resizing happens at
// track open, so the blocks kept are a handful per engine.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class SharedFloats {
public:
    SharedFloats() = default;
    SharedFloats(const SharedFloats&) = delete;
    SharedFloats& operator=(const SharedFloats&) = delete;

    // Writer (owner's lock held): n elements, all 0.
    void assign(uint32_t n) {
        Block* b = current.load(std::memory_order_relaxed);
        if (!b || b->capacity < n) {
            auto fresh = std::make_unique<Block>(n);
            b = fresh.get();
            blocks.push_back(std::move(fresh));
        }
        for (uint32_t i = 0; i < b->capacity; ++i) b->data[i].store(0, std::memory_order_relaxed);
        current.store(b, std::memory_order_release);
        count.store(n, std::memory_order_release);
    }
    uint32_t size() const { return count.load(std::memory_order_acquire); }
    // Any thread: 0 outside the array.
    float get(uint32_t i) const {
        const Block* b = current.load(std::memory_order_acquire);
        if (!b || i >= size() || i >= b->capacity) return 0;
        return b->data[i].load(std::memory_order_relaxed);
    }
    // Writer only. Indices outside the array are ignored.
    void set(uint32_t i, float v) {
        Block* b = current.load(std::memory_order_relaxed);
        if (b && i < size() && i < b->capacity) b->data[i].store(v, std::memory_order_relaxed);
    }
    void add(uint32_t i, float v) { set(i, get(i) + v); }

private:
    struct Block {
        explicit Block(uint32_t n) : capacity(n), data(new std::atomic<float>[std::max(n, 1u)]) {}
        uint32_t capacity;
        std::unique_ptr<std::atomic<float>[]> data;
    };
    std::vector<std::unique_ptr<Block>> blocks;
    std::atomic<Block*> current{nullptr};
    std::atomic<uint32_t> count{0};
};
