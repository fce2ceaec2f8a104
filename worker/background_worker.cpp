#include "background_worker.h"

#include "protocol_step.h"

#include <wx/event.h>
#include <wx/translation.h>

#include <chrono>
#include <thread>

// One translation unit defines all three, so they are allocated in this order.
const int ID_WORKER_FINISHED = wxNewEventType();
const int ID_WORKER_PROGRESS = wxNewEventType();
const int ID_WORKER_RANGE = wxNewEventType();

namespace {

// English, and only marked for the catalogs: the window translates the
// result as it shows it (MyFrame::OnWorkerFinished).
const char kFinishedText[] = wxTRANSLATE("Background Worker finished");
const char kAbortedText[] = "------------------------------";
const char kBadInputText[] = wxTRANSLATE(
    // TRANSLATORS: mseconds, steps and pbarSteps are the names of the run's
    // parameters in the code; keep them as they are.
    "Bad input argument: mseconds, steps must not be 0 and steps must be < mseconds and >= "
    "pbarSteps");

bool IsValid(const WorkerParams& p) {
    // pbarSteps 0 would make the tick interval a division by zero.
    return p.mseconds != 0 && p.steps != 0 && p.steps < p.mseconds && p.pbarSteps <= p.steps &&
           p.pbarSteps != 0;
}

}  // namespace

BackgroundWorker::BackgroundWorker(wxEvtHandler* sink) : m_sink(sink) {}

void BackgroundWorker::Start(WorkerParams params, std::string* result) {
    // The thread's own reference keeps the record alive for as long as Run
    // uses it, whatever the owner does meanwhile.
    Step(StepId::Start, this, [&] {
        task_sync::LaunchDetachedThread([self = shared_from_this(), params, result]() mutable {
            self->Run(params, result);
            // The thread's last act; the record goes with it if the owner
            // has let go already.
            const BackgroundWorker* const run = self.get();
            Step(StepId::ThreadLetsGo, run, [&] { self.reset(); });
        });
        return true;
    });
}

void BackgroundWorker::Run(WorkerParams params, std::string* result) {
    const char* text = kBadInputText;
    if (IsValid(params)) {
        text = kFinishedText;
        const std::uint32_t sliceMs = params.mseconds / params.steps;
        const std::uint32_t tickInterval = params.steps / params.pbarSteps;
        Send(ID_WORKER_RANGE, static_cast<int>(params.pbarSteps));

        // 64 bits: with 32 the last slice could wrap past mseconds and the
        // loop would never end.
        std::uint64_t elapsedMs = 0;
        std::uint32_t tick = 0;
        std::uint32_t slicesSinceTick = 0;
        while (elapsedMs < params.mseconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
            if (Step(StepId::Check, this, [&] { return m_abortRequested.load(); })) {
                break;
            }
            if (slicesSinceTick >= tickInterval) {
                ++tick;
                SendProgress(static_cast<int>(tick));
                slicesSinceTick = 0;
            }
            elapsedMs += sliceMs;
            ++slicesSinceTick;
        }

        // A fresh read: an abort that arrives after the last slice's check
        // still counts.
        if (Step(StepId::FinalCheck, this, [&] { return m_abortRequested.load(); })) {
            text = kAbortedText;
        } else {
            SendProgress(static_cast<int>(params.pbarSteps));
        }
    }
    Step(StepId::Result, this, [&] { *result = text; });

    // The queue's lock orders the result written above before the owner's
    // handling of this notification.
    Send(ID_WORKER_FINISHED, 0);
    Step(StepId::Released, this, [&] { m_released.Set(); });
}

void BackgroundWorker::SendProgress(int value) {
    Send(ID_WORKER_PROGRESS, value);
}

void BackgroundWorker::WaitUntilReleased() const {
    RecordStep(StepId::WaitBegun, this);
    m_released.Wait();
    RecordStep(StepId::WaitEnded, this);
}

bool BackgroundWorker::IsReleased() const {
    return m_released.IsSet();
}

void BackgroundWorker::Send(int id, int value) const {
    auto event = std::make_unique<wxThreadEvent>(wxEVT_THREAD, id);
    event->SetInt(value);
    // The queue takes ownership; without a sink the event is simply freed.
    if (m_sink != nullptr) {
        Step(StepId::Queue, this, [&] {
            wxQueueEvent(m_sink, event.release());
            return id;
        });
    }
}
