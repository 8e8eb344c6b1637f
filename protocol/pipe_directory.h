// The pipe directory the simulator chose, kept once for both platforms'
// pipes: SetPipeDirectory (per platform) checks a directory, then keeps it
// here; PipeDirectory and LocalPipeAddress read it.
#pragma once

#include <string>

void KeepPipeDirectory(const std::string &path);
