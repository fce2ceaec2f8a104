#pragma once

// Every primitive through which the window's side and a run's thread meet,
// in one place: the stop (source, token, callbacks), the signal that a run
// has let go of its sink, the record's shared ownership and the thread's
// launch. The ordinary build is the standard library, nothing more. A
// checking build (WXBACKGROUNDTASK_SYNC_HEADER names its header) puts a race
// detector's primitives in their place, so that the code below runs
// unmodified in every order of its threads' steps that the detector chooses.

#ifdef WXBACKGROUNDTASK_SYNC_HEADER
#include WXBACKGROUNDTASK_SYNC_HEADER
#else

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

namespace task_sync {

using StopSource = std::stop_source;
using StopToken = std::stop_token;
template <typename Callback>
using StopCallback = std::stop_callback<Callback>;

template <typename T>
using Shared = std::shared_ptr<T>;
template <typename T>
using EnableShared = std::enable_shared_from_this<T>;
template <typename T, typename... Args>
Shared<T> MakeShared(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}

// Set once, by one thread; waited for by another. Setting it happens before
// every wait that it ends and every IsSet() that reads true.
class Signal {
public:
    void Set() { m_set.set_value(); }
    void Wait() const { m_future.wait(); }
    bool IsSet() const {
        return m_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

private:
    std::promise<void> m_set;
    std::shared_future<void> m_future = m_set.get_future().share();
};

// Runs body on a new std::thread, detached at once; returns without waiting
// for it. Throws std::system_error if no thread can be created: body does not
// run then.
inline void LaunchDetachedThread(std::function<void()> body) {
    // The thread ends only once it has been detached. A thread that ends
    // first breaks MinGW-w64's threads (winpthreads 10, Debian 12's): the
    // detach recycles the thread's record while the thread's own exit still
    // uses it, and a later thread given that record may never start. Work
    // that ends at once, as a failed open does, is such a thread.
    std::promise<void> detached;
    std::thread thread([body = std::move(body), done = detached.get_future()] {
        body();
        done.wait();
    });
    thread.detach();
    detached.set_value();
}

}  // namespace task_sync

#endif
