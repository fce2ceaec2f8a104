#pragma once

#include "protocol_step.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

// One recorded step: which run (by the order of their starts, -1 for none)
// and on which thread.
struct TracedStep {
    StepId step;
    int run;
    int value;
    bool gui;
};

// Records the steps of a traced build into a trace file, one line per step,
// in the order in which they happened; model/check_trace.py checks it
// against the model. Each line is written out at once, so that a build that
// crashes still leaves the steps that led there.
class TraceRecorder {
public:
    static TraceRecorder& Instance();

    void Begin(const std::string& path, const std::vector<std::string>& header);
    // A trace that is complete ends with a line "end"; one that is not was
    // cut short (a gate or a wait that timed out).
    void End(bool complete);

    // The test seam: holds the worker thread at one chosen point of run 0,
    // just before its occurrence-th step of this kind, or just after it,
    // until the window requests the abort.
    enum class Where { Before, After };
    void Hold(Where where, StepId step, int occurrence);
    bool WaitUntilHeld(std::chrono::milliseconds timeout);
    bool GateTimedOut() const;

    // Makes the worker thread pause a random while before each of its steps,
    // drawn from the seed (the soak).
    void Jitter(std::uint32_t seed);

    // Waits until pred holds of the steps recorded so far; false on timeout.
    bool WaitUntil(const std::function<bool(const std::vector<TracedStep>&)>& pred,
                   std::chrono::milliseconds timeout);
    std::vector<TracedStep> Steps() const;

    // For the traced build's steps (protocol_trace).
    std::mutex& Order() { return m_order; }
    void Arrive(StepId step, const void* run);
    void Record(StepId step, const void* run, int value);

private:
    struct Gate {
        Where where;
        StepId step;
        int occurrence;
        bool held = false;
        bool open = false;
        bool timedOut = false;
    };

    int Count(StepId step, int run) const;
    bool AtGate(StepId step, int run) const;
    void WriteLine(const std::string& line);

    // Held by a step while its operation happens and it is recorded.
    std::mutex m_order;
    // Guards all below; taken inside m_order, or alone.
    mutable std::mutex m_state;
    std::condition_variable m_changed;
    std::FILE* m_file = nullptr;
    std::vector<TracedStep> m_steps;
    std::map<const void*, int> m_runs;  // a record's address, to its run
    int m_nextRun = 0;
    std::optional<Gate> m_gate;
    std::optional<std::mt19937> m_jitter;
};
