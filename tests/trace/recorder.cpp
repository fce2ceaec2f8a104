#include "recorder.h"

#include "background_worker.h"

#include <wx/thread.h>

#include <thread>

namespace {

// Each step by the name that the model gives it (model/protocol.pml: STEP_*),
// in the order of StepId.
const char* const kStepNames[] = {
    "start",          "abort_click", "abort_close", "abort_destroy",  "close_vetoed",
    "close_accepted", "wait_begun",  "wait_ended",  "window_lets_go", "thread_lets_go",
    "queue",          "handle",      "check",       "final_check",    "result",
    "released",       "destroyed",
};
static_assert(sizeof(kStepNames) / sizeof(kStepNames[0]) ==
              static_cast<std::size_t>(StepId::Destroyed) + 1);

// A gate that is never opened means that the program did not request the
// abort it was waiting for; the trace then goes on, to show what it did instead.
constexpr auto kGateTimeout = std::chrono::seconds(5);

bool IsAbort(StepId step) {
    return step == StepId::AbortClick || step == StepId::AbortClose || step == StepId::AbortDestroy;
}

std::string Value(StepId step, int value) {
    if (step == StepId::Queue || step == StepId::Handle) {
        if (value == ID_WORKER_RANGE) return "range";
        if (value == ID_WORKER_PROGRESS) return "progress";
        if (value == ID_WORKER_FINISHED) return "finished";
    }
    return std::to_string(value);
}

}  // namespace

namespace protocol_trace {
void Arrive(StepId step, const void* run) {
    TraceRecorder::Instance().Arrive(step, run);
}
std::mutex& Order() {
    return TraceRecorder::Instance().Order();
}
void Record(StepId step, const void* run, int value) {
    TraceRecorder::Instance().Record(step, run, value);
}
}  // namespace protocol_trace

TraceRecorder& TraceRecorder::Instance() {
    // Never destroyed: a detached worker thread still unlocks the order lock
    // after recording its last step, which may be after main has returned.
    static TraceRecorder* const recorder = new TraceRecorder;
    return *recorder;
}

void TraceRecorder::Begin(const std::string& path, const std::vector<std::string>& header) {
    std::lock_guard<std::mutex> lock(m_state);
    m_file = std::fopen(path.c_str(), "w");
    for (const std::string& line : header) WriteLine("# " + line);
}

void TraceRecorder::End(bool complete) {
    std::lock_guard<std::mutex> lock(m_state);
    if (m_gate && m_gate->timedOut) WriteLine("# a gate timed out");
    if (complete) WriteLine("end");
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

void TraceRecorder::Hold(Where where, StepId step, int occurrence) {
    std::lock_guard<std::mutex> lock(m_state);
    m_gate = Gate{where, step, occurrence};
}

bool TraceRecorder::WaitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_state);
    return m_changed.wait_for(lock, timeout, [&] { return m_gate && m_gate->held; });
}

bool TraceRecorder::GateTimedOut() const {
    std::lock_guard<std::mutex> lock(m_state);
    return m_gate && m_gate->timedOut;
}

void TraceRecorder::Jitter(std::uint32_t seed) {
    std::lock_guard<std::mutex> lock(m_state);
    m_jitter.emplace(seed);
}

bool TraceRecorder::WaitUntil(const std::function<bool(const std::vector<TracedStep>&)>& pred,
                              std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_state);
    return m_changed.wait_for(lock, timeout, [&] { return pred(m_steps); });
}

std::vector<TracedStep> TraceRecorder::Steps() const {
    std::lock_guard<std::mutex> lock(m_state);
    return m_steps;
}

void TraceRecorder::Arrive(StepId step, const void* run) {
    if (wxIsMainThread()) return;
    std::unique_lock<std::mutex> lock(m_state);
    if (m_jitter) {
        const auto pause =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(*m_jitter));
        lock.unlock();
        std::this_thread::sleep_for(pause);
        lock.lock();
    }
    const auto found = m_runs.find(run);
    if (found == m_runs.end() || !AtGate(step, found->second)) return;
    m_gate->held = true;
    m_changed.notify_all();
    if (!m_changed.wait_for(lock, kGateTimeout, [&] { return m_gate->open; })) {
        m_gate->timedOut = true;
    }
    m_gate->open = true;  // one hold per gate
}

bool TraceRecorder::AtGate(StepId step, int run) const {
    if (!m_gate || m_gate->held || run != 0) return false;
    const int done = Count(m_gate->step, run);
    return m_gate->where == Where::Before ? step == m_gate->step && done == m_gate->occurrence - 1
                                          : done == m_gate->occurrence;
}

int TraceRecorder::Count(StepId step, int run) const {
    int n = 0;
    for (const TracedStep& s : m_steps) n += s.step == step && s.run == run;
    return n;
}

void TraceRecorder::Record(StepId step, const void* run, int value) {
    std::lock_guard<std::mutex> lock(m_state);
    // A run is known by its record's address from its start on; a later
    // record may reuse a freed one's address, but only after its own start.
    if (step == StepId::Start) m_runs[run] = m_nextRun++;
    const auto found = m_runs.find(run);
    const int index = found == m_runs.end() ? -1 : found->second;
    const bool gui = wxIsMainThread();
    m_steps.push_back({step, index, value, gui});
    WriteLine(std::string(gui ? "gui " : "worker ") + kStepNames[static_cast<int>(step)] + " " +
              (index < 0 ? std::string("-") : std::to_string(index)) + " " + Value(step, value));
    if (IsAbort(step) && m_gate && index == 0) m_gate->open = true;
    m_changed.notify_all();
}

void TraceRecorder::WriteLine(const std::string& line) {
    if (!m_file) return;
    std::fputs(line.c_str(), m_file);
    std::fputc('\n', m_file);
    std::fflush(m_file);
}
