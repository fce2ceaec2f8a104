#pragma once

#include <functional>

// The GUI tests' application runs this on the thread that queues an event,
// once it has woken the GUI thread to handle it: a test may hold the queuing
// thread there until the GUI thread has done something, to order the two
// threads' next steps by events. Set and cleared by the GUI thread while no
// other thread queues events.
void SetWakeUpHook(std::function<void()> hook);
void RunWakeUpHook();
