#pragma once
// The encoder process: start-up in a fixed order, the main loop with its
// scheduled calls, restart codes and status lines, and the shutdown.
class CommandLine;

// Everything after the version texts and "-v": returns the exit status (0
// for a normal end, 1 when start-up failed early).
int EncoderMain(int argc, char** argv);
// Writes the options that are present into the settings profile; returns
// the "ttl" cycle limit (0 = none).
int ApplyCommandLineOptions(const CommandLine& line);
CommandLine& GlobalCommandLine();
// The calls other threads scheduled, as the main loop runs them each cycle.
void RunScheduledCalls();
// Cycles of 100 ms until the exit flag or the cycle limit (0 = none).
void RunMainLoop(int ttl);

// Test hook: the result of COM initialisation (0 = success).
void EncoderMainSetComResultForTest(unsigned result);
