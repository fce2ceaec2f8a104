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

#define SLICES 3    /* a run's slices (100 in the program): enough to abort between any two */
#define RUNS 3      /* records: at most one per start click */
#define INPUTS 4    /* clicks and closes the user makes in all */
#define QSIZE 8     /* more than one run can queue: wxQueueEvent never blocks */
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
#ifndef FAULT
#define FAULT SOUND
#endif

mtype = { RANGE, PROGRESS, FINISHED };                               /* notification ids */
mtype = { DASHES, FINISHED_TEXT, ABORTED_BY_USER, START_FAILED_TEXT }; /* texts */

/* MyFrame */
bool window_alive = true;
bool shown = true;               /* on screen: the user can reach it */
bool start_enabled = true;
bool close_pending = false;      /* m_closePending */
bool m_aborted = false;
byte m_worker = NONE;            /* the record the window holds, if any */
mtype m_resultText = DASHES;     /* written by the worker thread */
mtype status = DASHES;           /* what the status text shows */
chan queue = [QSIZE] of { mtype, byte };  /* the window's event queue: id and (ghost) run */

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
    use_record(r);
    use_window();
    queue ! id, r
}

inline WriteResult(r, text) {
    use_window();
    m_resultText = text;
    result_written[r] = true
}

/* BackgroundWorker::Run, on the thread that Start launched. */
proctype Run(byte r) {
    byte slice = 0;
    mtype text;
    Send(r, RANGE);
    do
    :: slice < SLICES ->
        /* std::this_thread::sleep_for ends here */
        if
        :: destroying -> slices_while_destroying++
        :: else
        fi;
        use_record(r);
        if
        :: abort_requested[r] -> break
        :: else
        fi;
        Send(r, PROGRESS);   /* SendProgress */
        slice++
    :: else -> break
    od;
    use_record(r);   /* a fresh read of the flag */
    if
    :: abort_requested[r] -> text = DASHES
    :: else -> Send(r, PROGRESS); text = FINISHED_TEXT
    fi;
#if FAULT != RESULT_AFTER_FINISHED
    WriteResult(r, text);
#endif
#if FAULT == RELEASE_BEFORE_FINISHED
    use_record(r); released[r] = true;
#endif
    atomic { Send(r, FINISHED); unfinished-- };
#if FAULT == RESULT_AFTER_FINISHED
    WriteResult(r, text);
#endif
#if FAULT == RELEASED_ONLY_IF_COMPLETE
    if
    :: text == DASHES -> skip
    :: else -> use_record(r); released[r] = true
    fi;
#elif FAULT != RELEASE_BEFORE_FINISHED
    use_record(r); released[r] = true;   /* m_released.set_value() */
#endif
    d_step { release_ref(r); threads-- }   /* the thread's lambda lets go of the record */
}

inline ReadyForNextRun() { start_enabled = true }

/* ~MyFrame, after Destroy(); the members go after its body. */
inline Destroy() {
    shown = false;
    if
    :: m_worker != NONE ->
#if FAULT != WAIT_WITHOUT_ABORT && FAULT != CLOSE_WITHOUT_WAITING
        abort_requested[m_worker] = true;
#endif
#if FAULT != CLOSE_WITHOUT_WAITING
        destroying = true;
        released[m_worker];  /* WaitUntilReleased */
        destroying = false;
#endif
        d_step { release_ref(m_worker); m_worker = NONE }
    :: else
    fi;
    window_alive = false;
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
        d_step { refs[m_worker]++; threads++; unfinished++; assert(unfinished <= 1) };
        run Run(m_worker)
    :: /* Start throws std::system_error: no thread */
        d_step { release_ref(m_worker); m_worker = NONE };
        status = START_FAILED_TEXT;
        ReadyForNextRun()
    fi
}

inline OnAbortWorker() {
    if
    :: m_worker != NONE ->
        use_record(m_worker);
        abort_requested[m_worker] = true;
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
    d_step { record_alive[r] = false; refs[r] = 0; records--; m_worker = NONE };
#else
    d_step { release_ref(r); m_worker = NONE };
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

inline OnClose() {
    close_requested = true;
    if
#if FAULT != CLOSE_WITHOUT_WAITING
    :: m_worker != NONE ->   /* vetoed until the run has ended */
        close_pending = true;
        abort_requested[m_worker] = true;
        shown = false
#endif
    :: else -> Destroy()
    fi
}

/* The GUI thread: the toolkit's event loop and MyFrame's handlers. */
active proctype EventLoop() {
    mtype id;
    byte r;
end_idle:
    do
    :: atomic { shown && start_enabled && runs < RUNS && inputs > 0 -> inputs-- };
        OnStartWorker()
    :: atomic { shown && inputs > 0 -> inputs-- };
        OnAbortWorker()
    :: atomic { shown && inputs > 0 -> inputs-- };  /* close box or Alt+F4: can be vetoed */
        OnClose()
    :: atomic { window_alive && inputs > 0 -> inputs-- };  /* Destroy(): cannot be refused */
        close_requested = true;
        Destroy()
    :: queue ? id, r ->
        if
        :: id == RANGE || id == PROGRESS -> use_window()  /* OnWorkerRange, OnWorkerProgress */
        :: id == FINISHED -> OnWorkerFinished(r)
        fi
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

/* Liveness, under weak fairness. */
ltl every_run_ends { [] ((threads > 0) -> <> (threads == 0)) }
ltl close_ends_with_destruction { [] (close_requested -> <> !window_alive) }
ltl destruction_returns { [] (destroying -> <> !destroying) }
