// The console lines (lib/console.hpp) through the host's sys.stdout, as
// print() would write them: a host that redirects or silences sys.stdout (a
// capture, a notebook, a GUI) gets them; a terminal gets the same text.
//
// A line may come from any thread, with or without the Python lock: a
// thread without it takes it for the write. The writer waits for no mutex
// of ours, so no lock order can close a cycle with the Python lock. Once
// the interpreter runs its exit handlers the lines go to standard output
// directly: a thread that asked for the lock after that would be ended
// where it asks. Writes already under way are waited for (with the lock
// released, for a moment at most) before the interpreter goes on ending.
#pragma once

namespace an::py {

// Sets the console sink and registers the exit handler; once per process,
// with the lock held. Failures (no atexit module) leave standard output.
void install_python_console();

}  // namespace an::py
