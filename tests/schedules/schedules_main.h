#pragma once

// The command line of a schedule checker:
//
//     PROGRAM [--bound N | --random N] [--replay STATE] [FILTER]
//
// Runs each combination whose name contains FILTER under the checker,
// prints the schedules explored and the time for each, and stops at the
// first one that fails, with the failing schedule's steps and the line that
// replays it.

#include "checked_sync.h"
#include "fake_toolkit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace schedules {

// What one schedule runs in: the fake toolkit and the threads launched,
// current from here on. At the end the threads are joined, as the program's
// exit would end them, and what idle time would delete goes.
class World {
public:
    World() {
        fake::Current() = &m_toolkit;
        task_sync::CurrentLaunches() = &m_launches;
    }
    ~World() {
        // The test's hooks refer to its locals, gone by now; what a thread
        // still does at its end meets the toolkit's own checks only.
        m_toolkit.onQueued = nullptr;
        m_toolkit.onDestroy = nullptr;
        m_toolkit.onLabel = nullptr;
        task_sync::BeforeWait() = nullptr;
        task_sync::JoinLaunchedThreads();
        fake::ProcessIdle();
        fake::Current() = nullptr;
        task_sync::CurrentLaunches() = nullptr;
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    fake::Toolkit& Toolkit() { return m_toolkit; }

private:
    fake::Toolkit m_toolkit;
    task_sync::Launches m_launches;
};

// Suite: the checker's test; current: what the suite reads the combination
// from, set here between runs of the checker and only read while it runs.
template <typename Suite, typename Scenario>
int Main(int argc, char** argv, const char* program, const std::vector<Scenario>& all,
         const Scenario*& current) {
    rl::test_params params;
    params.search_type = rl::sched_bound;
    params.context_bound = 3;
    params.execution_depth_limit = 20000;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--bound") && i + 1 < argc) {
            params.context_bound = unsigned(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--random") && i + 1 < argc) {
            params.search_type = rl::sched_random;
            params.iteration_count = std::strtoull(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--replay") && i + 1 < argc) {
            params.initial_state = argv[++i];
        } else {
            filter = argv[i];
        }
    }
    // The checker's report goes to a file, shown if a combination fails: a
    // string stream would grow under the checker's allocator.
    const std::string report = std::string(program) + ".report";
    params.progress_stream = &std::cout;
    params.progress_output_period = 1u << 30;
    unsigned long long total = 0;
    int combinations = 0;
    const auto begun = std::chrono::steady_clock::now();
    for (const Scenario& scenario : all) {
        const std::string name = scenario.Name();
        if (name.find(filter) == std::string::npos) continue;
        current = &scenario;
        std::ofstream output(report, std::ios::trunc);
        params.output_stream = &output;
        const auto start = std::chrono::steady_clock::now();
        const bool passed = rl::simulate<Suite>(params);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        if (!passed) {
            output.close();
            std::cout << name << ": FAILED\n" << std::ifstream(report).rdbuf();
            std::cout << "replay: " << program << " --replay '" << params.final_state << "' "
                      << name << "\n";
            return 1;
        }
        std::printf("%-48s %10llu schedules %8lld ms\n", name.c_str(),
                    (unsigned long long)params.stop_iteration, (long long)ms);
        total += params.stop_iteration;
        ++combinations;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begun)
                        .count();
    std::printf("%d combinations, %llu schedules ", combinations, total);
    if (params.search_type == rl::sched_random) {
        std::printf("chosen at random, %lld ms\n", (long long)ms);
    } else {
        std::printf("within %u preemptions, %lld ms\n", params.context_bound, (long long)ms);
    }
    return combinations > 0 ? 0 : 1;
}

}  // namespace schedules
