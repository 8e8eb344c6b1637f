/*
 * Uses the temporary directory itself, unchanged, as the place for pipes.
 */
#include "engine_test_support.h"

std::string TempDir::pipeDirectory() const { return m_path; }
