#pragma once

#include <atomic>
#include <functional>

#include "session/dispatcher.h"
#include "wizard/wizard.h"

enum class TFollowEnd { Final, Interrupted };

// Follows a started session the way the window's timer does: runs the main thread's queue
// (where the session publishes) and shows the session's view at most once per `tickMs`.
// A published final state ends the wait at once, shown without waiting for the next tick;
// `interrupted` (raised by a signal handler, so it can only be polled) ends it within 50 ms.
TFollowEnd FollowSession(TQueueDispatcher& dispatcher, TBrevant& session,
                         const std::atomic<bool>& interrupted, int tickMs,
                         const std::function<void(const TSessionView&)>& show);
