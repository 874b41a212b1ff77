#pragma once

// Raises the calling thread to the platform's highest normal priority (two steps above
// normal), as far as the user may; a refusal leaves it as it was.
void RaiseThreadPriority();
