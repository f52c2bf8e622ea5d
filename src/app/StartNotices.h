#pragma once

// Notices Qt's own libraries print at every start on a machine without a
// session (no XDG_RUNTIME_DIR: Qt makes and uses /tmp/runtime-USER itself) or
// without a sound server (then there is nothing to play through, and the
// sound's own failure is what counts): these go to the trace at debug level
// (korvel.start) instead of standard error. Every other message goes on as
// before. Call once, first thing in main().
void keepStartNoticesInTheTrace();
