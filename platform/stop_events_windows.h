// Windows only: the console handler that WatchStopEvents installs, callable
// directly so that tests can deliver the events Wine cannot send (Ctrl+Break,
// closing the console). Returns nonzero for an event it took.
#pragma once

int HandleConsoleEvent(unsigned long event);
