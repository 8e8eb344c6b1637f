// The window's link to the simulator engine.
#pragma once

#include <memory>

#include "engine_options.h"
#include "simulator_port.h"

std::unique_ptr<SimulatorPort> MakeEnginePort(const EngineOptions &options = {});
