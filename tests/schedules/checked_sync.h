#pragma once

// The background task's primitives of synchronization as the schedule
// checker sees them: built on its mutex, condition and atomics (what
// <mutex>, <condition_variable>, <atomic> and <thread> give under it), so
// that each lock, wait, count and launch is a step whose order it chooses.
// The same contracts as the ordinary build's standard library.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace task_sync {

// ---- the stop: std::stop_source, std::stop_token, std::stop_callback ----

class StopCallbackBase {
public:
    virtual void Invoke() noexcept = 0;

protected:
    ~StopCallbackBase() = default;
};

struct StopState {
    std::mutex lock;
    std::condition_variable ran;
    std::atomic<bool> requested{false};
    std::vector<StopCallbackBase*> callbacks;
    // The callback that request_stop is running now, outside the lock, and
    // the thread that runs it.
    StopCallbackBase* running = nullptr;
    std::thread::id runner;

    bool RequestStop() {
        std::unique_lock<std::mutex> held(lock);
        if (requested.load()) return false;
        requested.store(true);
        runner = std::this_thread::get_id();
        while (!callbacks.empty()) {
            running = callbacks.back();
            callbacks.pop_back();
            held.unlock();
            running->Invoke();
            held.lock();
            running = nullptr;
            ran.notify_all();
        }
        return true;
    }
    void Register(StopCallbackBase* callback) {
        {
            const std::lock_guard<std::mutex> held(lock);
            if (!requested.load()) {
                callbacks.push_back(callback);
                return;
            }
        }
        callback->Invoke();
    }
    // As std::stop_callback's destructor: a callback that runs on another
    // thread is waited for; one that runs on this thread is not.
    void Deregister(StopCallbackBase* callback) {
        std::unique_lock<std::mutex> held(lock);
        for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
            if (*it == callback) {
                callbacks.erase(it);
                return;
            }
        }
        if (runner == std::this_thread::get_id()) return;
        ran.wait(held, [&] { return running != callback; });
    }
};

class StopToken {
public:
    StopToken() = default;
    bool stop_requested() const noexcept { return m_state && m_state->requested.load(); }
    bool stop_possible() const noexcept { return m_state != nullptr; }

private:
    friend class StopSource;
    template <typename>
    friend class StopCallback;
    explicit StopToken(std::shared_ptr<StopState> state) : m_state(std::move(state)) {}
    std::shared_ptr<StopState> m_state;
};

class StopSource {
public:
    StopToken get_token() const noexcept { return StopToken(m_state); }
    bool request_stop() noexcept { return m_state->RequestStop(); }
    bool stop_requested() const noexcept { return m_state->requested.load(); }

private:
    std::shared_ptr<StopState> m_state = std::make_shared<StopState>();
};

template <typename Callback>
class StopCallback final : private StopCallbackBase {
public:
    StopCallback(const StopToken& token, Callback callback)
        : m_state(token.m_state), m_callback(std::move(callback)) {
        if (m_state) m_state->Register(this);
    }
    ~StopCallback() {
        if (m_state) m_state->Deregister(this);
    }
    StopCallback(const StopCallback&) = delete;
    StopCallback& operator=(const StopCallback&) = delete;

private:
    void Invoke() noexcept override { m_callback(); }
    std::shared_ptr<StopState> m_state;
    Callback m_callback;
};
template <typename Callback>
StopCallback(StopToken, Callback) -> StopCallback<Callback>;

// ---- shared ownership: std::shared_ptr, its count a step of its own ----

class SharedCount {
public:
    mutable std::atomic<long> m_sharedCount{0};
};

template <typename T>
class Shared {
public:
    Shared() = default;
    Shared(std::nullptr_t) {}
    explicit Shared(T* object) : m_object(object) { Acquire(); }
    Shared(const Shared& other) : m_object(other.m_object) { Acquire(); }
    Shared(Shared&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    template <typename U>
    Shared(Shared<U>&& other) noexcept : m_object(other.release()) {}
    ~Shared() { reset(); }
    Shared& operator=(Shared other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    void reset() {
        T* const object = std::exchange(m_object, nullptr);
        if (object != nullptr && Count(object).fetch_sub(1) == 1) delete object;
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(std::nullptr_t) const { return m_object == nullptr; }
    bool operator!=(std::nullptr_t) const { return m_object != nullptr; }
    T* release() { return std::exchange(m_object, nullptr); }

private:
    static std::atomic<long>& Count(const T* object) {
        return static_cast<const SharedCount*>(object)->m_sharedCount;
    }
    void Acquire() {
        if (m_object != nullptr) Count(m_object).fetch_add(1);
    }
    T* m_object = nullptr;
};

template <typename T>
class EnableShared : public SharedCount {
public:
    Shared<T> shared_from_this() {
        // Only from an object that a Shared owns already, as the standard asks.
        return Shared<T>(static_cast<T*>(this));
    }
};

template <typename T, typename... Args>
Shared<T> MakeShared(Args&&... args) {
    return Shared<T>(new T(std::forward<Args>(args)...));
}

// ---- the release signal ----

// Called on the thread that is about to wait for a release: a test's look
// at what that thread has done before it blocks.
inline std::function<void()>& BeforeWait() {
    static std::function<void()> hook;
    return hook;
}

class Signal {
public:
    void Set() {
        {
            const std::lock_guard<std::mutex> held(m_lock);
            m_set = true;
        }
        m_changed.notify_all();
    }
    void Wait() const {
        if (BeforeWait()) BeforeWait()();
        std::unique_lock<std::mutex> held(m_lock);
        m_changed.wait(held, [&] { return m_set; });
    }
    bool IsSet() const {
        const std::lock_guard<std::mutex> held(m_lock);
        return m_set;
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_set = false;
};

// ---- the thread's launch ----

// The checker has no detached threads: the launched ones are joined when the
// test's own thread has done, which stands for the program's exit. Until
// then nothing waits for them, as nothing waits for a detached thread.
struct Launches {
    std::vector<std::thread> threads;
    // How many of the next launches fail, as a thread's creation can.
    int failing = 0;
};

inline Launches*& CurrentLaunches() {
    static Launches* current = nullptr;
    return current;
}

// The message of a std::system_error is allocated and freed by the standard
// library's own code, and the free does not go through the checker's
// allocator: so it is allocated outside that allocator too.
class OutsideTheCheckersAllocator {
public:
    OutsideTheCheckersAllocator() { ++Disabled(); }
    ~OutsideTheCheckersAllocator() { --Disabled(); }

private:
    // The checker keeps the switch to itself; a derived class may name it.
    struct Access : rl::context {
        static int& Of(rl::context& context) { return context.*&Access::disable_alloc_; }
    };
    static int& Disabled() { return Access::Of(rl::ctx()); }
};

inline void LaunchDetachedThread(std::function<void()> body) {
    Launches& launches = *CurrentLaunches();
    if (launches.failing > 0) {
        --launches.failing;
        const auto error = [] {
            const OutsideTheCheckersAllocator outside;
            return std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }();
        throw error;
    }
    launches.threads.emplace_back([body = std::move(body)] {
        // What leaves a thread's function ends the process (std::terminate):
        // here it ends the schedule, which the checker then shows.
        try {
            body();
        } catch (...) {
            RL_ASSERT(!"an exception left the thread's function");
        }
    });
}

inline void JoinLaunchedThreads() {
    for (std::thread& thread : CurrentLaunches()->threads) thread.join();
    CurrentLaunches()->threads.clear();
}

}  // namespace task_sync
