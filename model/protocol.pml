/*
 * The run, abort and close protocol between MyFrame (app/my_frame.cpp) and
 * BackgroundWorker (worker/background_worker.cpp), for SPIN.
 *
 * Two kinds of process: the GUI thread's event loop, which runs every MyFrame
 * handler, and one worker thread per run. They share exactly what the program
 * shares: the window's event queue, the window's result string, and each
 * run's record with its atomic abort flag and its two owners. The user is a
 * bounded number of nondeterministic inputs, so every interleaving of clicks,
 * closes, slices and notifications is explored.
 *
 * Faults can be planted with -DFAULT=<n>; model/check expects the checker
 * to find an error for each of them.
 */

/* The bounds of the exhaustive searches; the trace check (model/trace)
   compiles the model with the slices of the traced program instead. */
#ifndef SLICES
#define SLICES 3        /* a run's slices (100 in the program): enough to abort between any two */
#endif
#ifndef TICK_INTERVAL
#define TICK_INTERVAL 1 /* slices per progress tick: the program's steps / pbarSteps */
#endif
#define RUNS 3          /* records: at most one per start click */
#define INPUTS 4        /* clicks and closes the user makes in all */
#define QSIZE 8         /* more than one run can queue: wxQueueEvent never blocks */
#define NONE 255

#define SOUND 0
#define RELEASE_BEFORE_FINISHED 1 /* Run lets go of the window before queuing finished */
#define CLOSE_WITHOUT_WAITING 2   /* a close destroys the window mid-run at once */
#define WAIT_WITHOUT_ABORT 3      /* ~MyFrame waits for the run without requesting the abort */
#define RESULT_AFTER_FINISHED 4   /* Run writes the result after queuing finished */
#define WINDOW_FREES_RECORD 5     /* the window owns the record alone and frees it when done */
#define ABORT_STATE_KEPT 6        /* OnWorkerFinished leaves m_aborted set for the next run */
#define CLOSE_FORGOTTEN 7         /* OnWorkerFinished ignores a pending close */
#define RELEASED_ONLY_IF_COMPLETE 8 /* an aborted run never signals its release */
#define ABORT_READ_AT_END_ONLY 9  /* Run reads the abort flag only after its last slice */
#define START_FAILURE_KEEPS_RECORD 10 /* a thread that could not be created leaves m_worker set */
#define DESTRUCTOR_DOES_NOT_WAIT 11 /* ~MyFrame requests the abort but does not wait */
#ifndef FAULT
#define FAULT SOUND
#endif

/* Notification ids, as the window's queue carries them */
#define RANGE 1
#define PROGRESS 2
#define FINISHED 3
mtype = { DASHES, FINISHED_TEXT, ABORTED_BY_USER, START_FAILED_TEXT }; /* texts */

/*
 * The steps that a traced build of the program records (worker/protocol_step.h),
 * by number; model/check_trace.py reads the names from here. Each is observed
 * in one indivisible statement with the step it names, as the program
 * records it under one lock.
 */
#define STEP_START 1           /* Start: value 1 if the thread was created */
#define STEP_ABORT_CLICK 2     /* the abort requested: by OnAbortWorker, */
#define STEP_ABORT_CLOSE 3     /* by OnClose, */
#define STEP_ABORT_DESTROY 4   /* by ~MyFrame */
#define STEP_CLOSE_VETOED 5    /* OnClose vetoes a close mid-run */
#define STEP_CLOSE_ACCEPTED 6  /* OnClose lets the window go: value 1 if it could have vetoed */
#define STEP_WAIT_BEGUN 7      /* WaitUntilReleased begins ... */
#define STEP_WAIT_ENDED 8      /* ... and returns */
#define STEP_WINDOW_LETS_GO 9  /* the window's shared_ptr lets go of the record */
#define STEP_THREAD_LETS_GO 10 /* the thread's shared_ptr lets go of the record */
#define STEP_QUEUE 11          /* Send: a notification queued, value: its id */
#define STEP_HANDLE 12         /* a notification about to be handled, value: its id */
#define STEP_CHECK 13          /* the abort flag read after a slice, value: what was read */
#define STEP_FINAL_CHECK 14    /* the fresh read after the loop */
#define STEP_RESULT 15         /* the result string written */
#define STEP_RELEASED 16       /* m_released set: the run is done with the window */
#define STEP_DESTROYED 17      /* the window is gone */

#ifdef TRACE
/*
 * Trace validation: the trace, loaded when the search starts (c_code, from
 * model/trace_reader.c), and what the model observed last. Hidden: the trace
 * is the same in every state, so it stays out of the state vector.
 */
#define TRACE_MAX 1024
hidden byte trace_step[TRACE_MAX];
hidden byte trace_run[TRACE_MAX];
hidden byte trace_value[TRACE_MAX];
hidden short trace_length;
hidden byte trace_prefix;     /* a prefix: its end need not be the end of a run */
short seq = 0;                /* steps observed so far */
byte ev = 0;                  /* the last one observed */
byte ev_run = NONE;
byte ev_value = 0;
c_decl { void LoadTrace(void); }
#define observe(step, r, v) d_step { ev = step; ev_run = r; ev_value = v; seq++ }
#elif defined(NARRATE)
/* A counterexample told as the program's steps: SPIN prints them when it
   replays a trail (model/counterexample.py reads them). */
#define observe(step, r, v) printf("step %d %d %d %d\n", _pid, step, r, v)
#else
#define observe(step, r, v) skip
#endif
/* What a planted fault does instead of a step, for its counterexample alone. */
#define SLICE_UNCHECKED 0
#ifdef NARRATE
#define narrate(what, r) printf("step %d %d %d 0\n", _pid, what, r)
#else
#define narrate(what, r) skip
#endif

/* MyFrame */
bool window_alive = true;
bool shown = true;               /* on screen: the user can reach it */
bool destroy_scheduled = false;  /* Destroy() was called: deleted at the next idle time */
bool start_enabled = true;
bool close_pending = false;      /* m_closePending */
bool m_aborted = false;
byte m_worker = NONE;            /* the record the window holds, if any */
mtype m_resultText = DASHES;     /* written by the worker thread */
mtype status = DASHES;           /* what the status text shows */
chan queue = [QSIZE] of { byte, byte };  /* the window's event queue: id and (ghost) run */

/* BackgroundWorker records, one per run */
bool record_alive[RUNS];
byte refs[RUNS];                 /* shared_ptr owners: the window and the thread */
bool abort_requested[RUNS];      /* m_abortRequested, atomic */
bool released[RUNS];             /* m_released: the run has let go of the window */

/* Ghost state, read only by the properties */
byte runs = 0;                   /* records made */
byte records = 0;                /* records not yet freed */
byte threads = 0;                /* worker threads still holding their record */
byte unfinished = 0;             /* worker threads that have not queued finished yet */
bool abort_clicked[RUNS];        /* an abort click came while the run was the window's */
bool result_written[RUNS];
byte finished_handled[RUNS];
bool close_requested = false;
bool destroying = false;         /* ~MyFrame is waiting for the run */
byte slices_while_destroying = 0;
byte inputs = INPUTS;

inline use_window() { assert(window_alive) }
inline use_record(r) { assert(record_alive[r]) }

/* A shared_ptr owner lets go; the last one frees the record. */
inline release_ref(r) {
    d_step {
        assert(record_alive[r] && refs[r] > 0);
        refs[r]--;
        if
        :: refs[r] == 0 -> record_alive[r] = false; records--
        :: else
        fi
    }
}

/* BackgroundWorker::Send: wxQueueEvent into the sink. */
inline Send(r, id) {
    d_step {
        queue ! id, r;
        use_record(r);
        use_window();
        if
        :: id == FINISHED -> unfinished--
        :: else
        fi;
        observe(STEP_QUEUE, r, id)
    }
}

inline WriteResult(r, text) {
    d_step {
        use_window();
        m_resultText = text;
        result_written[r] = true;
        observe(STEP_RESULT, r, 0)
    }
}

inline Release(r) {
    d_step { use_record(r); released[r] = true; observe(STEP_RELEASED, r, 0) }
}

/* BackgroundWorker::Run, on the thread that Start launched. */
proctype Run(byte r) {
    byte slice = 0;
    byte since_tick = 0;
    bit aborted;
    mtype text;
    Send(r, RANGE);
    do
    :: slice < SLICES ->
        /* std::this_thread::sleep_for ends here */
        d_step {
            if
            :: destroying -> slices_while_destroying++
            :: else
            fi;
            use_record(r);
#if FAULT != ABORT_READ_AT_END_ONLY
            aborted = abort_requested[r];
            observe(STEP_CHECK, r, aborted)
#else
            aborted = false;
            narrate(SLICE_UNCHECKED, r)
#endif
        };
        if
        :: aborted -> break
        :: else
        fi;
        if
        :: since_tick >= TICK_INTERVAL -> Send(r, PROGRESS); since_tick = 0   /* SendProgress */
        :: else
        fi;
        since_tick++;
        slice++
    :: else -> break
    od;
    atomic {   /* a fresh read of the flag; a loop's break lands here, so not a d_step */
        use_record(r);
        aborted = abort_requested[r];
        observe(STEP_FINAL_CHECK, r, aborted)
    };
    if
    :: aborted -> text = DASHES
    :: else -> Send(r, PROGRESS); text = FINISHED_TEXT
    fi;
#if FAULT != RESULT_AFTER_FINISHED
    WriteResult(r, text);
#endif
#if FAULT == RELEASE_BEFORE_FINISHED
    Release(r);
#endif
    Send(r, FINISHED);
#if FAULT == RESULT_AFTER_FINISHED
    WriteResult(r, text);
#endif
#if FAULT == RELEASED_ONLY_IF_COMPLETE
    if
    :: text == DASHES -> skip
    :: else -> Release(r)
    fi;
#elif FAULT != RELEASE_BEFORE_FINISHED
    Release(r);   /* m_released.set_value() */
#endif
    /* the thread's lambda lets go of the record */
    d_step { release_ref(r); threads--; observe(STEP_THREAD_LETS_GO, r, 0) }
}

inline ReadyForNextRun() { start_enabled = true }

/* The window's shared_ptr lets go of its record. */
inline WindowLetsGo() {
    d_step { release_ref(m_worker); observe(STEP_WINDOW_LETS_GO, m_worker, 0); m_worker = NONE }
}

/* wxWindow::Destroy: out of sight at once, deleted at the next idle time. */
inline Destroy() {
    shown = false;
    destroy_scheduled = true
}

/* ~MyFrame, run by the toolkit at idle time; the members go after its body. */
inline Destructor() {
    if
    :: m_worker != NONE ->
#if FAULT != WAIT_WITHOUT_ABORT && FAULT != CLOSE_WITHOUT_WAITING
        d_step { abort_requested[m_worker] = true; observe(STEP_ABORT_DESTROY, m_worker, 0) };
#endif
#if FAULT != CLOSE_WITHOUT_WAITING && FAULT != DESTRUCTOR_DOES_NOT_WAIT
        d_step { destroying = true; observe(STEP_WAIT_BEGUN, m_worker, 0) };
        d_step { released[m_worker] -> destroying = false; observe(STEP_WAIT_ENDED, m_worker, 0) };
#endif
        WindowLetsGo()
    :: else
    fi;
    d_step { window_alive = false; observe(STEP_DESTROYED, NONE, 0) };
    /* the toolkit deletes what is still queued together with the window */
    do
    :: queue ? _, _
    :: empty(queue) -> break
    od
}

inline OnStartWorker() {
    start_enabled = false;
    assert(m_worker == NONE);
    d_step {
        m_worker = runs; runs++;
        record_alive[m_worker] = true; refs[m_worker] = 1; records++
    };
    if
    :: /* Start: the thread's own shared_ptr */
        d_step {
            refs[m_worker]++; threads++; unfinished++; assert(unfinished <= 1);
            observe(STEP_START, m_worker, 1)
        };
        run Run(m_worker)
    :: /* Start throws std::system_error: no thread */
        d_step { observe(STEP_START, m_worker, 0) };
#if FAULT != START_FAILURE_KEEPS_RECORD
        WindowLetsGo();
#endif
        status = START_FAILED_TEXT;
        ReadyForNextRun()
    fi
}

inline OnAbortWorker() {
    if
    :: m_worker != NONE ->
        d_step {
            use_record(m_worker);
            abort_requested[m_worker] = true;
            observe(STEP_ABORT_CLICK, m_worker, 0)
        };
        m_aborted = true;
        abort_clicked[m_worker] = true
    :: else
    fi
}

inline OnWorkerFinished(r) {
    assert(r == m_worker);
    assert(result_written[r]);
    finished_handled[r]++;
    assert(finished_handled[r] == 1);
#if FAULT == WINDOW_FREES_RECORD
    d_step {
        record_alive[r] = false; refs[r] = 0; records--;
        observe(STEP_WINDOW_LETS_GO, m_worker, 0); m_worker = NONE
    };
#else
    WindowLetsGo();
#endif
    if
    :: close_pending ->
#if FAULT != CLOSE_FORGOTTEN
        Destroy()
#else
        skip
#endif
    :: else ->
        use_window();
        if
        :: m_aborted -> status = ABORTED_BY_USER
        :: else -> status = m_resultText
        fi;
        assert((status == ABORTED_BY_USER) == abort_clicked[r]);
        assert(abort_clicked[r] || status == FINISHED_TEXT);
#if FAULT != ABORT_STATE_KEPT
        m_aborted = false;
#endif
        ReadyForNextRun()
    fi
}

/* can_veto: false for a close that cannot be refused (Close(true), the session ending). */
inline OnClose(can_veto) {
    close_requested = true;
    if
#if FAULT != CLOSE_WITHOUT_WAITING
    :: m_worker != NONE && can_veto ->   /* vetoed until the run has ended */
        d_step { close_pending = true; observe(STEP_CLOSE_VETOED, m_worker, 0) };
        d_step { abort_requested[m_worker] = true; observe(STEP_ABORT_CLOSE, m_worker, 0) };
        shown = false
#endif
    :: else ->
        d_step { observe(STEP_CLOSE_ACCEPTED, NONE, can_veto) };
        Destroy()
    fi
}

/* The GUI thread: the toolkit's event loop and MyFrame's handlers. */
active proctype EventLoop() {
    byte id;
    byte r;
#ifdef TRACE
    c_code { LoadTrace(); };
#endif
end_idle:
    do
    :: atomic { shown && start_enabled && runs < RUNS && inputs > 0 -> inputs-- };
        OnStartWorker()
    :: atomic { shown && inputs > 0 -> inputs-- };
        OnAbortWorker()
    :: atomic { shown && inputs > 0 -> inputs-- };  /* the close box or Alt+F4 */
        OnClose(1)
    :: atomic { window_alive && !destroy_scheduled && inputs > 0 -> inputs-- };
        OnClose(0)
    :: d_step { queue ? id, r; observe(STEP_HANDLE, NONE, id) } ->
        if
        :: id == RANGE || id == PROGRESS -> use_window()  /* OnWorkerRange, OnWorkerProgress */
        :: id == FINISHED -> OnWorkerFinished(r)
        fi
    :: atomic { destroy_scheduled && window_alive -> skip };  /* idle time */
        Destructor()
    :: !window_alive -> break
    od
}

/* A destruction that cannot be refused returns after at most one more slice. */
active proctype DestructionBound() {
end:
    atomic { slices_while_destroying > 1 -> assert(slices_while_destroying <= 1) }
}

/* No record outlives both of its owners. */
active proctype NoLeak() {
end:
    atomic {
        records > (m_worker != NONE) + threads -> assert(records <= (m_worker != NONE) + threads)
    }
}

#ifdef TRACE
/*
 * A run of the model that produces the trace: every step observed so far is
 * the trace's step at that place, and the whole trace has been produced. A
 * whole trace ends where the program's run ended: the window gone, every
 * thread done and every record freed. When this claim reaches its end, SPIN
 * reports it, and its trail is the run.
 */
#define FOLLOWS (seq == 0 || (seq <= trace_length && ev == trace_step[seq - 1] && \
                 ev_run == trace_run[seq - 1] && ev_value == trace_value[seq - 1]))
#define AT_ITS_END (seq == trace_length && \
                    (trace_prefix || (!window_alive && threads == 0 && records == 0)))
never {
    do
    :: FOLLOWS && AT_ITS_END -> break
    :: FOLLOWS
    od
}
#else
/* Liveness, under weak fairness. */
ltl every_run_ends { [] ((threads > 0) -> <> (threads == 0)) }
ltl close_ends_with_destruction { [] (close_requested -> <> !window_alive) }
ltl destruction_returns { [] (destroying -> <> !destroying) }
#endif
