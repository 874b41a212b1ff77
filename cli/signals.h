#pragma once

#include <atomic>

// Ctrl-C and SIGTERM only raise this flag; the main loop sees it at its next tick and
// aborts the session cleanly (port closed, work files removed) before leaving with 130.
extern std::atomic<bool> g_Interrupted;
void InstallInterruptHandlers();
