// The simulator's one game record: a plain global.
#include "application.h"

TMyApplication TheApplication;
