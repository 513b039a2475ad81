#pragma once

// High- and low-water marks kept in atomics: raise or lower a counter to a
// new value with compare-and-swap, never past a concurrent better value.

#include <atomic>

namespace kestrin {

template <typename T>
void raiseTo(std::atomic<T>& counter, T value) {
    T seen = counter.load();
    while (value > seen && !counter.compare_exchange_weak(seen, value)) {
    }
}

template <typename T>
void lowerTo(std::atomic<T>& counter, T value) {
    T seen = counter.load();
    while (value < seen && !counter.compare_exchange_weak(seen, value)) {
    }
}

}  // namespace kestrin
