// Every service of the engine at once, for code that has not moved to the
// header of the service it uses (refresh_target.h, application_lock.h,
// key_path.h, state_file.h, test_bench.h) or to engine.h.
#pragma once

#include "application_lock.h"
#include "engine.h"
#include "key_path.h"
#include "refresh_target.h"
#include "state_file.h"
#include "test_bench.h"
