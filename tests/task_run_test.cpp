// The thread's side of the background task: how progress in the work's own
// units becomes gauge positions, how each outcome is written and delivered,
// and how a stop reaches work that blocks. Each notification is seen on the
// run's thread as it is queued (RecordingSink).
#include "task_run.h"
#include "support/eventually.h"
#include "support/recording_sink.h"
#include "support/thread_start_failure.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kPositions = 50;

using Note = RecordingSink::Note;

// Whether the run lets go of its sink within a time that only a run that
// never ends exceeds.
bool Released(const TaskRun& run) {
    return Eventually([&] { return run.IsReleased(); }, std::chrono::seconds(15));
}

// Starts a run of work on its own thread and waits until it is released.
template <typename Result, typename Work>
std::shared_ptr<TaskRunOf<Result>> RunToEnd(RecordingSink& sink, Work work,
                                            int positions = kPositions) {
    auto run = std::make_shared<TaskRunOf<Result>>(&sink, positions);
    run->Start(std::move(work));
    EXPECT_TRUE(Released(*run)) << "the run released";
    return run;
}

std::vector<int> Positions(const RecordingSink& sink) {
    std::vector<int> positions;
    for (const Note& n : sink.Notes()) {
        if (n.id == TaskRun::ID_POSITION) positions.push_back(n.value);
    }
    return positions;
}

class UnitCounts : public ::testing::TestWithParam<std::uint64_t> {};

// Counts that divide the gauge's range and counts that do not, fewer units
// than positions, and ten million units of trivial work.
INSTANTIATE_TEST_SUITE_P(Progress, UnitCounts,
                         ::testing::Values(0, 1, 7, 49, 50, 51, 70, 115, 10'000'000));

TEST_P(UnitCounts, EachPositionOnceInOrderEndingFull) {
    const std::uint64_t units = GetParam();
    RecordingSink sink;
    const auto run = RunToEnd<std::uint64_t>(sink, [units](TaskControl& task) {
        for (std::uint64_t done = 1; done <= units; ++done) task.Progress(done, units);
        return units;
    });
    ASSERT_EQ(run->End(), TaskEnd::Completed);

    const auto notes = sink.Notes();
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes.front(), (Note{TaskRun::ID_RANGE, kPositions}));
    EXPECT_EQ(notes.back(), (Note{TaskRun::ID_FINISHED, 0}));
    const auto positions = Positions(sink);
    ASSERT_FALSE(positions.empty());
    for (std::size_t i = 1; i < positions.size(); ++i) {
        EXPECT_LT(positions[i - 1], positions[i]) << "at notification " << i;
    }
    EXPECT_EQ(positions.back(), kPositions) << "a completed run ends full";
    // Each position that some count of units reaches, rounded down, and the
    // full gauge at the end.
    std::vector<int> reached;
    for (std::uint64_t done = 1; done <= units; ++done) {
        const auto position = static_cast<int>(done * kPositions / units);
        if (position > 0 && (reached.empty() || position != reached.back())) {
            reached.push_back(position);
        }
    }
    if (reached.empty() || reached.back() != kPositions) reached.push_back(kPositions);
    EXPECT_EQ(positions, reached);
    EXPECT_LE(positions.size(), static_cast<std::size_t>(kPositions))
        << "never more notifications than the gauge has positions";
    EXPECT_EQ(notes.size(), positions.size() + 2) << "nothing but range, positions and finished";
}

TEST(TaskRun, WorkThatCountsInPositionsItselfIsSentAsItSaysAndLeftWhereItPutsTheGauge) {
    RecordingSink sink;
    RunToEnd<int>(
        sink,
        [](TaskControl& task) {
            task.SetRange(50);
            task.SetPosition(55);
            task.SetPosition(50);
            task.SetPosition(3);
            return 0;
        },
        /*positions=*/0);
    EXPECT_EQ(sink.Notes(), (std::vector<Note>{{TaskRun::ID_RANGE, 50},
                                               {TaskRun::ID_POSITION, 55},
                                               {TaskRun::ID_POSITION, 50},
                                               {TaskRun::ID_POSITION, 3},
                                               {TaskRun::ID_FINISHED, 0}}));
}

TEST(TaskRun, CompletedRunCarriesAResultThatCanOnlyBeMoved) {
    RecordingSink sink;
    const auto run = RunToEnd<std::unique_ptr<std::string>>(
        sink, [](TaskControl&) { return std::make_unique<std::string>("counted"); });
    EXPECT_EQ(run->End(), TaskEnd::Completed);
    ASSERT_NE(run->GetResult(), nullptr);
    EXPECT_EQ(**run->GetResult(), "counted");
    EXPECT_EQ(run->Error(), nullptr);
}

TEST(TaskRun, WorkThatThrowsFailsWithWhatItThrewAndIsStillReleased) {
    RecordingSink sink;
    const auto run = RunToEnd<int>(sink, [](TaskControl& task) -> int {
        task.Progress(1, 4);
        throw std::runtime_error("disk on fire");
    });
    EXPECT_EQ(run->End(), TaskEnd::Failed);
    EXPECT_EQ(run->GetResult(), nullptr);
    ASSERT_NE(run->Error(), nullptr);
    try {
        std::rethrow_exception(run->Error());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk on fire");
    }
    EXPECT_EQ(Positions(sink), std::vector<int>{12}) << "no closing progress for a failure";
    EXPECT_EQ(sink.Notes().back(), (Note{TaskRun::ID_FINISHED, 0}));
}

// A stop asked for before the work ends is a cancellation, however the work
// then ends: by returning what it has, or by a throw from the call that the
// stop interrupted (whose exception is kept).
TEST(TaskRun, StopBeforeTheWorkEndsCancelsItWhetherItReturnsOrThrows) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "returns");
        RecordingSink stopped;
        auto record = std::make_shared<TaskRunOf<int>>(&stopped, kPositions);
        // The run's own work asks for the stop, which orders it before the
        // work's end without a second thread.
        record->Start([&, raw = record.get()](TaskControl& task) -> int {
            raw->RequestStop();
            EXPECT_TRUE(task.StopRequested());
            if (throws) throw std::runtime_error("interrupted");
            return 7;
        });
        ASSERT_TRUE(Released(*record));
        EXPECT_EQ(record->End(), TaskEnd::Cancelled);
        EXPECT_EQ(record->GetResult() != nullptr, !throws);
        EXPECT_EQ(record->Error() != nullptr, throws);
        EXPECT_TRUE(Positions(stopped).empty()) << "no closing progress for a cancellation";
    }
}

// The outcome is written before the finished notification is queued, and the
// run lets go of its sink only after it: at the moment of queuing, the record
// already tells how the run ended and is not yet released.
TEST(TaskRun, OutcomeWrittenBeforeFinishedIsQueuedAndReleasedAfter) {
    std::shared_ptr<TaskRunOf<int>> run;
    bool checked = false;
    RecordingSink sink([&](const Note& note) {
        if (note.id != TaskRun::ID_FINISHED) return;
        checked = true;
        EXPECT_EQ(run->End(), TaskEnd::Completed);
        ASSERT_NE(run->GetResult(), nullptr);
        EXPECT_EQ(*run->GetResult(), 42);
        EXPECT_FALSE(run->IsReleased());
    });
    run = std::make_shared<TaskRunOf<int>>(&sink, kPositions);
    run->Start([](TaskControl&) { return 42; });
    ASSERT_TRUE(Released(*run));
    EXPECT_TRUE(checked);
}

// Work blocked in a call that polling cannot reach registers what interrupts
// it; a stop runs that at once, on the thread that asks for the stop.
TEST(TaskRun, StopRunsTheRegisteredInterruptOfBlockedWork) {
    std::mutex mutex;
    std::condition_variable changed;
    bool blocked = false;
    bool interrupted = false;
    std::thread::id interruptedOn;

    RecordingSink sink;
    auto run = std::make_shared<TaskRunOf<int>>(&sink, kPositions);
    run->Start([&](TaskControl& task) {
        std::stop_callback interrupt(task.StopToken(), [&] {
            const std::lock_guard<std::mutex> lock(mutex);
            interrupted = true;
            interruptedOn = std::this_thread::get_id();
            changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        blocked = true;
        changed.notify_all();
        // Stands for a blocking read: nothing but the interrupt ends it.
        changed.wait(lock, [&] { return interrupted; });
        return 1;
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return blocked; });
    }
    run->RequestStop();
    bool reached = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        reached = interrupted;
        // Ends the work whatever the stop did, so that it does not outlive
        // the test's mutex and condition.
        interrupted = true;
        changed.notify_all();
    }
    EXPECT_TRUE(reached) << "the interrupt has run before the stop returns";
    EXPECT_EQ(interruptedOn, std::this_thread::get_id());
    ASSERT_TRUE(Released(*run));
    EXPECT_EQ(run->End(), TaskEnd::Cancelled);
}

// What the work holds is the program's: it is destroyed on the run's thread
// while the window is still sure to be there, before the run is released.
TEST(TaskRun, WhatTheWorkHoldsGoesBeforeTheRunIsReleased) {
    // Made in place: a temporary copy would write when the test's own
    // statement ends, after the run may have been released.
    struct Held {
        Held(const TaskRun* r, std::shared_ptr<bool> out) : run(r), releasedAtEnd(std::move(out)) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { *releasedAtEnd = run->IsReleased(); }
        const TaskRun* run;
        std::shared_ptr<bool> releasedAtEnd;
    };
    RecordingSink sink;
    auto run = std::make_shared<TaskRunOf<int>>(&sink, kPositions);
    auto releasedAtEnd = std::make_shared<bool>(true);
    run->Start(
        [held = std::make_shared<Held>(run.get(), releasedAtEnd)](TaskControl&) { return 0; });
    ASSERT_TRUE(Released(*run));
    EXPECT_FALSE(*releasedAtEnd) << "the work's captures destroyed after the release";
}

TEST(TaskRun, ThreadThatCannotBeCreatedRunsNothingAndSendsNothing) {
    RecordingSink sink;
    auto run = std::make_shared<TaskRunOf<int>>(&sink, kPositions);
    bool ran = false;
    {
        const ScopedThreadStartFailure noThreads;
        EXPECT_THROW(run->Start([&](TaskControl&) {
            ran = true;
            return 0;
        }),
                     std::system_error);
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(sink.Notes().empty());
    EXPECT_FALSE(run->IsReleased());
}

// However fine the gauge and however many units, a run sends about a
// thousand positions at most, in order, ending full.
TEST(Progress, AFineGaugeGetsAtMostAThousandPositions) {
    constexpr int kFine = 1'000'000;
    constexpr std::uint64_t kUnits = 10'000'000;
    RecordingSink sink;
    RunToEnd<int>(
        sink,
        [](TaskControl& task) {
            for (std::uint64_t done = 1; done <= kUnits; ++done) task.Progress(done, kUnits);
            return 0;
        },
        kFine);
    const auto positions = Positions(sink);
    ASSERT_FALSE(positions.empty());
    EXPECT_LE(positions.size(), 1001u);
    for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_LT(positions[i - 1], positions[i]);
    EXPECT_EQ(positions.back(), kFine);
}

// A total of 0: the work cannot tell it. One pulse, however many units; a
// total that comes later takes the gauge back to positions; a completed run
// ends full, and a cancelled one is left as it was.
TEST(Progress, UnknownTotalSendsOnePulseAndACompletedRunEndsFull) {
    RecordingSink sink;
    RunToEnd<int>(sink, [](TaskControl& task) {
        for (std::uint64_t done = 1; done <= 100'000; ++done) task.Progress(done, 0);
        return 0;
    });
    EXPECT_EQ(sink.Notes(), (std::vector<Note>{{TaskRun::ID_RANGE, kPositions},
                                               {TaskRun::ID_PULSE, 0},
                                               {TaskRun::ID_POSITION, kPositions},
                                               {TaskRun::ID_FINISHED, 0}}));

    RecordingSink later;
    RunToEnd<int>(later, [](TaskControl& task) {
        task.Progress(10, 0);
        task.Progress(20, 0);
        task.Progress(3, 4);
        return 0;
    });
    EXPECT_EQ(later.Notes(), (std::vector<Note>{{TaskRun::ID_RANGE, kPositions},
                                                {TaskRun::ID_PULSE, 0},
                                                {TaskRun::ID_POSITION, 37},
                                                {TaskRun::ID_POSITION, kPositions},
                                                {TaskRun::ID_FINISHED, 0}}));
}

// Each position is sent at exactly the first count of units that reaches it,
// done * positions / total rounded down, for totals whose products overflow
// 64 bits too.
TEST(Progress, EachPositionAtExactlyItsFirstUnitForAnyTotal) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    for (const std::uint64_t total :
         {kMax, kMax / kPositions, kMax / kPositions + 1, (std::uint64_t{1} << 63) + 12345}) {
        SCOPED_TRACE(total);
        // ceil(k * total / positions), computed wide.
        const auto unitsFor = [total](int k) {
            __extension__ using Wide = unsigned __int128;
            const Wide product = static_cast<Wide>(total) * static_cast<Wide>(k);
            return static_cast<std::uint64_t>((product + kPositions - 1) / kPositions);
        };
        RecordingSink sink;
        RunToEnd<int>(sink, [&](TaskControl& task) {
            for (int k = 1; k <= kPositions; ++k) {
                task.Progress(unitsFor(k) - 1, total);
                task.Progress(unitsFor(k), total);
            }
            return 0;
        });
        std::vector<int> each;
        for (int k = 1; k <= kPositions; ++k) each.push_back(k);
        EXPECT_EQ(Positions(sink), each);
    }
}

// The error leaves the record with whoever takes it, as the result does.
TEST(TaskRun, ErrorCanBeTakenOutOfTheRecord) {
    RecordingSink sink;
    const auto run = RunToEnd<int>(sink, [](TaskControl&) -> int { throw std::logic_error("x"); });
    const std::exception_ptr error = run->TakeError();
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(run->Error(), nullptr);
}
}  // namespace
