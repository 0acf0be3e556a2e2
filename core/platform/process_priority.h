// Background processing for the lowest resource level.
#pragma once

namespace tolvar {

// Puts the whole process in the idle scheduling and I/O classes; when the
// system refuses, lowers its priority to nice 10 instead. Returns false
// when both fail (the run then goes on at the inherited priority).
bool enter_background_mode();

}  // namespace tolvar
