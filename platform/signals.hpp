// Signals: an interrupt (SIGINT, SIGTERM, SIGHUP) is noted, never acted on
// in the handler, so that the run can leave the archive as it was and clean
// its work directories on its own way out.
#pragma once

#include <string>

namespace plat {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the run opens later can become its stdout or stderr.
void EnsureStandardStreams();

// Sets SIGCHLD back to its default. A parent may start the program with it
// ignored (some supervisors and runtimes do); the kernel then reaps every
// child on its own, and a wait for one fails or never ends.
void DefaultChildSignal();

// Installs the interrupt handlers (without SA_RESTART, so that a blocking
// wait returns), ignores SIGPIPE (a closed pipe then fails a write with
// EPIPE instead of ending the run half-way) and SIGXFSZ (a file-size limit
// then fails a write instead of killing the run). An interrupt signal that
// was ignored when the program started (SIGHUP under nohup, SIGINT and
// SIGQUIT in a background job of a script) stays ignored.
void InstallSignalHandlers();

// Whether the program acts on the interrupt signal `sig`: false for one it
// was started with ignored, which is then never waited for nor handed on.
bool TakesInterrupt(int sig);

// Whether SIGPIPE was ignored when the program started, so that a child
// gets the disposition the program itself was given, not its own.
bool StartedWithPipeSignalIgnored();

// The first interrupt signal received, 0 when none came.
int Interrupted();

// Waits until `fd` can be read without blocking; false when an interrupt
// came first (also one that came just before the call), so that no blocking
// read can miss it.
bool WaitReadable(int fd);

// Sleeps up to `ms` milliseconds; returns early, false, on an interrupt.
bool PauseFor(int ms);

// Notes `sig` as if it had been received (Ctrl-C read as a byte in raw mode).
void NoteInterrupt(int sig);

// The signal's name as the shell gives it: "SIGTERM" ("signal 40" for one
// without a name).
std::string SignalName(int sig);

// For a run that has replaced a file and must now finish what it began (a
// move's source repacked after its target): an interrupt is still noted,
// but a child started from here on gets the interrupt signals ignored, as
// under nohup, and is never handed one.
void FinishDespiteInterrupts();
bool FinishingDespiteInterrupts();

// For a program that writes a new file beside another and renames it over
// it (the companions). From HoldInterrupts on, an interrupt signal waits:
// while the file is made (its name is not known yet) and while it is put in
// place (a process that ends then ends as it would have, its status saying
// the file is in place). From RemoveOnInterrupt on, one removes `path` and
// ends the process as the signal does, so that nothing half written stays
// behind. ForgetOnInterrupt goes back to the default. Both act at once on a
// signal that waited. In a program that installed InstallSignalHandlers
// (pktsift, which does the companions' zip work in its own process) they
// only keep the path for the out-of-memory clean-up: an interrupt stays a
// noted flag, and the work asks StopWanted where it may still stop.
void HoldInterrupts();
// Whether an interrupt asks the work to stop: one was noted and the run has
// not begun to finish despite it (FinishDespiteInterrupts). Always false
// where the signals end the process.
bool StopWanted();
// When memory runs out (operator new fails, on any thread), one line
// "PROGRAM: out of memory" goes to stderr, the file RemoveOnInterrupt named
// and the directories RemoveTreeOnOutOfMemory named are removed, and the
// process ends with `status`, rather than aborting with its temporary files
// left behind. Sets some memory aside for that clean-up.
void EndOnOutOfMemory(const char* program, int status);
// Ends the run as running out of memory does, with the line "PROGRAM:
// `what`" and `status`: for something the run cannot go on without.
[[noreturn]] void EndCannotGoOn(const std::string& what, int status);
// A directory the run made for itself (up to four), removed as above, and
// forgotten again before the run removes it itself.
void RemoveTreeOnOutOfMemory(const std::string& dir);
void ForgetTreeOnOutOfMemory(const std::string& dir);
void RemoveOnInterrupt(const std::string& path);
void ForgetOnInterrupt();

} // namespace plat
