#pragma once
// A value behind its own mutex. `lock()` gives a guard that dereferences to the value.

#include <mutex>
#include <utility>

namespace qv {

template<typename T>
class Guarded {
public:
    class Access {
    public:
        Access(std::mutex& m, T& v) : m_lock(m), m_value(v) { }
        T& operator*() { return m_value; }
        T* operator->() { return &m_value; }
    private:
        std::unique_lock<std::mutex> m_lock;
        T& m_value;
    };
    Guarded() = default;
    explicit Guarded(T initial) : m_value(std::move(initial)) { }
    Access lock() { return Access(m_mutex, m_value); }
    T get() { std::lock_guard g(m_mutex); return m_value; }
    void set(T v) { std::lock_guard g(m_mutex); m_value = std::move(v); }
    // Takes the value out, leaving a default one.
    T take() { std::lock_guard g(m_mutex); return std::exchange(m_value, T {}); }
private:
    std::mutex m_mutex;
    T m_value {};
};

} // namespace qv
