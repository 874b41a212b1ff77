/*
 * Owns the interrupt flag and has the platform's handlers raise it.
 */
#include "cli/signals.h"

#include "platform/console.h"

std::atomic<bool> g_Interrupted{false};

void InstallInterruptHandlers() {
  RaiseOnInterrupt(g_Interrupted);
}
