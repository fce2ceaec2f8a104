#include "background_worker.h"
#include "support/eventually.h"
#include "support/recording_sink.h"
#include "support/thread_start_failure.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#ifdef __linux__
#include <unistd.h>

#include <filesystem>
#endif

using namespace std::chrono_literals;
using Note = RecordingSink::Note;
using Notes = std::vector<Note>;

namespace {

const std::string kFinished = "Background Worker finished";
const std::string kAborted(30, '-');
const std::string kBadInput =
    "Bad input argument: mseconds, steps must not be 0 and steps must be < mseconds and >= "
    "pbarSteps";

Note Range(int v) {
    return {ID_WORKER_RANGE, v};
}
Note Progress(int v) {
    return {ID_WORKER_PROGRESS, v};
}
Note Finished() {
    return {ID_WORKER_FINISHED, 0};
}

// range(pbarSteps), progress(from..to), then the given tail.
Notes Sequence(int pbarSteps, int from, int to, const Notes& tail) {
    Notes notes{Range(pbarSteps)};
    for (int t = from; t <= to; ++t) notes.push_back(Progress(t));
    notes.insert(notes.end(), tail.begin(), tail.end());
    return notes;
}

#ifdef __linux__
// A detached thread has returned once its kernel id is gone from the process's
// tasks. Known by its id, not by a count of threads: the previous test's thread
// may still be on its way out when this one starts.
bool ThreadIsRunning(pid_t tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}
#endif

// Runs on the calling thread, so the sink's hook acts at exact points of the run.
struct SyncRun {
    using Hook = std::function<void(SyncRun&, const Note&)>;
    explicit SyncRun(Hook hook = {})
        : sink([this, hook](const Note& n) {
              if (hook) hook(*this, n);
          }) {}
    void Run(WorkerParams params) { worker->Run(params, &result); }
    void RequestAbort() { worker->m_abortRequested = true; }

    RecordingSink sink;
    std::shared_ptr<BackgroundWorker> worker = std::make_shared<BackgroundWorker>(&sink);
    std::string result = "a previous result, longer than any text a run writes, to catch appending";
};

class WxEnvironment : public ::testing::Environment {
    std::unique_ptr<wxInitializer> m_init;
    void SetUp() override { m_init = std::make_unique<wxInitializer>(); }
    void TearDown() override { m_init.reset(); }
};
const auto* const kWx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace

// Readable test names and failure messages for the tables below.
void PrintTo(const WorkerParams& p, std::ostream* os) {
    *os << p.mseconds << "/" << p.steps << "/" << p.pbarSteps;
}

// Drawn from the toolkit's counter during static initialisation, in order;
// not necessarily after the toolkit's own event types, since the order of
// static initialisation across libraries is unspecified: a toolkit linked
// statically, as one built from source is here, draws its own after ours.
TEST(NotificationIds, AreDistinctAndDrawnFromTheToolkitsCounter) {
    EXPECT_LT(ID_WORKER_FINISHED, ID_WORKER_PROGRESS);
    EXPECT_LT(ID_WORKER_PROGRESS, ID_WORKER_RANGE);
    EXPECT_GE(ID_WORKER_FINISHED, static_cast<int>(wxEVT_FIRST));
    EXPECT_LT(ID_WORKER_RANGE, static_cast<int>(wxNewEventType()));
}

struct CompletedCase {
    WorkerParams params;
    int lastTick;  // T: ticks the loop sends before the closing progress(pbarSteps)
};

void PrintTo(const CompletedCase& c, std::ostream* os) {
    PrintTo(c.params, os);
    *os << ", last tick " << c.lastTick;
}

class CompletedRun : public ::testing::TestWithParam<CompletedCase> {};

TEST_P(CompletedRun, SendsRangeTicksClosingProgressAndFinishedThenWritesTheText) {
    const auto [params, lastTick] = GetParam();
    std::vector<std::string> resultDuringRun;
    std::string resultAtFinished;
    SyncRun run([&](SyncRun& self, const Note& n) {
        if (n.id != ID_WORKER_FINISHED) resultDuringRun.push_back(self.result);
        if (n.id == ID_WORKER_FINISHED) resultAtFinished = self.result;
    });
    const std::string before = run.result;

    run.Run(params);

    const int pbar = static_cast<int>(params.pbarSteps);
    EXPECT_EQ(run.sink.Notes(), Sequence(pbar, 1, lastTick, {Progress(pbar), Finished()}));
    EXPECT_EQ(run.result, kFinished) << "replaced whole, not appended to";
    for (const auto& seen : resultDuringRun) ASSERT_EQ(seen, before) << "written before the end";
    EXPECT_EQ(resultAtFinished, kFinished) << "written before finished is queued";
    EXPECT_TRUE(run.worker->IsReleased());
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, CompletedRun,
    ::testing::Values(
        // The window's 5000/100/50 at a tenth of the time: ticks at slices 3, 5, ..., 99.
        CompletedCase{{500, 100, 50}, 49},
        // Smallest valid run: one 2 ms slice, no tick in the loop.
        CompletedCase{{2, 1, 1}, 0},
        // 1 ms slices, interval 9, 100 slices.
        CompletedCase{{100, 99, 10}, 11},
        // steps == pbarSteps: interval 1, ticks at slices 2..50.
        CompletedCase{{500, 50, 50}, 49},
        // Uneven: 3 ms slices, interval 6, 334 slices; ticks run past pbarSteps
        // and the closing progress(50) is lower than the last tick.
        CompletedCase{{1000, 300, 50}, 55}));

class RejectedRun : public ::testing::TestWithParam<WorkerParams> {};

TEST_P(RejectedRun, SendsOnlyFinishedAndTheBadInputTextEvenWhenAborted) {
    for (const bool abortFirst : {false, true}) {
        SyncRun run;
        if (abortFirst) run.RequestAbort();
        run.Run(GetParam());
        EXPECT_EQ(run.sink.Notes(), Notes{Finished()}) << "abort requested: " << abortFirst;
        EXPECT_EQ(run.result, kBadInput);
    }
    EXPECT_EQ(kBadInput.size(), 95u);
}

INSTANTIATE_TEST_SUITE_P(Parameters, RejectedRun,
                         ::testing::Values(WorkerParams{0, 10, 1},      // mseconds 0
                                           WorkerParams{0, 0, 0},       // everything 0
                                           WorkerParams{100, 0, 0},     // steps 0
                                           WorkerParams{100, 100, 10},  // steps == mseconds
                                           WorkerParams{100, 150, 10},  // steps > mseconds
                                           WorkerParams{100, 10, 11},   // pbarSteps > steps
                                           WorkerParams{100, 10, 0}));  // pbarSteps 0

struct AbortCase {
    const char* name;
    WorkerParams params;
    int abortAt;   // the queued progress value that triggers the request; 0 = the range
    int lastTick;  // the last tick the run still sends
    int slices;    // the slices it sleeps through, the one that notices the request included
};

void PrintTo(const AbortCase& c, std::ostream* os) {
    *os << c.name << " ";
    PrintTo(c.params, os);
}

class AbortedRun : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortedRun, EndsAtTheNextCheckWithoutClosingProgress) {
    const AbortCase c = GetParam();
    SyncRun run([&](SyncRun& self, const Note& n) {
        const bool atRange = c.abortAt == 0 && n.id == ID_WORKER_RANGE;
        const bool atTick = n.id == ID_WORKER_PROGRESS && n.value == c.abortAt;
        if (atRange || atTick) self.RequestAbort();
    });

    const auto began = std::chrono::steady_clock::now();
    run.Run(c.params);
    const auto took = std::chrono::steady_clock::now() - began;

    EXPECT_EQ(run.sink.Notes(),
              Sequence(static_cast<int>(c.params.pbarSteps), 1, c.lastTick, {Finished()}));
    EXPECT_EQ(run.result, kAborted);
    // A request made at a notification falls after that slice's check, so the
    // run must sleep through one more slice before it notices. Sleeps never
    // end early, so this lower bound holds however busy the machine is.
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_GE(tookMs, c.slices * (c.params.mseconds / c.params.steps))
        << "ms: noticed before the slice that follows the request";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, AbortedRun,
    ::testing::Values(
        // Requested before the first sleep: the first slice still runs, then the run ends.
        AbortCase{"BeforeFirstSlice", {500, 100, 50}, 0, 0, 1},
        // Requested as tick 5 goes out (slice 11): slice 12 notices it.
        AbortCase{"AtTick5", {500, 100, 50}, 5, 5, 12},
        // Tick interval 1, 100 ms slices: tick 1 goes out in slice 2, and
        // slice 3, which would send tick 2, notices the request instead. A
        // loop that ticked before its check would end in slice 2, a slice early.
        AbortCase{"AtTick1EverySliceTicks", {1000, 10, 10}, 1, 1, 3},
        // Tick 9 goes out in the last slice, after its check: only the fresh
        // read after the loop can notice it, so every slice has run but the
        // run still ends as aborted.
        AbortCase{"AfterLastSlicesCheck", {20, 10, 10}, 9, 9, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NullSink, RunStillWritesTheResultAndFreesItsNotifications) {
    // Leaks would show under the sanitizer build, which runs with leak checks on.
    auto worker = std::make_shared<BackgroundWorker>(nullptr);
    std::string result;
    worker->Run({20, 10, 5}, &result);
    EXPECT_EQ(result, kFinished);
}

TEST(ThreadedRun, AbortIsNoticedWithinOneSliceAndTheRecordIsFreedAfterwards) {
    constexpr auto kSlice = 200ms;  // real time is the point of this test
    RecordingSink sink;
    std::string result;
    auto worker = std::make_shared<BackgroundWorker>(&sink);
    const std::weak_ptr<BackgroundWorker> watch = worker;

    worker->Start({100 * static_cast<std::uint32_t>(kSlice.count()), 100, 10}, &result);
    ASSERT_TRUE(sink.WaitFor(ID_WORKER_RANGE, 5s));
    const auto requested = std::chrono::steady_clock::now();
    worker->m_abortRequested = true;
    ASSERT_TRUE(sink.WaitFor(ID_WORKER_FINISHED, 5s));
    const auto reaction = std::chrono::steady_clock::now() - requested;

    EXPECT_LE(reaction, kSlice + 100ms);
    worker->WaitUntilReleased();
    EXPECT_EQ(result, kAborted);

    // The thread holds its own reference until Run has returned.
    worker.reset();
    EXPECT_TRUE(Eventually([&] { return watch.expired(); }, 5s));
}

TEST(ThreadedRun, OwnerMayLetGoOfTheRecordAsSoonAsFinishedIsQueued) {
    // The window lets go when it handles finished, which may be before the
    // thread has returned from queuing it. The sanitizer build sees a use
    // after free if the thread does not hold the record for the rest of Run.
    std::shared_ptr<BackgroundWorker> worker;
#ifdef __linux__
    // Written by the hook on the worker thread before the sink records
    // finished under its mutex, so WaitFor's return makes it visible here.
    pid_t workerThread = 0;
#endif
    RecordingSink sink([&](const RecordingSink::Note& n) {
        if (n.id != ID_WORKER_FINISHED) return;
#ifdef __linux__
        workerThread = gettid();
#endif
        worker.reset();
    });
    std::string result;
    worker = std::make_shared<BackgroundWorker>(&sink);
    const std::weak_ptr<BackgroundWorker> watch = worker;

    worker->Start({20, 10, 5}, &result);
    ASSERT_TRUE(sink.WaitFor(ID_WORKER_FINISHED, 5s));
    EXPECT_TRUE(Eventually([&] { return watch.expired(); }, 5s));
#ifdef __linux__
    // Only then has the thread done all it does with the record.
    EXPECT_TRUE(Eventually([&] { return !ThreadIsRunning(workerThread); }, 5s))
        << "the thread has returned";
#endif
    EXPECT_EQ(result, kFinished);
}

TEST(ThreadedRun, StartThatCannotCreateItsThreadThrowsAndSendsNothing) {
    RecordingSink sink;
    std::string result = "untouched";
    auto worker = std::make_shared<BackgroundWorker>(&sink);
    {
        ScopedThreadStartFailure failing;
        try {
            worker->Start({500, 100, 50}, &result);
            FAIL() << "Start returned";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
        }
    }
    EXPECT_TRUE(sink.Notes().empty());
    EXPECT_EQ(result, "untouched");
    EXPECT_FALSE(worker->IsReleased());
}
