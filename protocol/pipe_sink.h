// Answers of the byte dispatcher written to the client of a local pipe.
#pragma once

#include "byte_dispatcher.h"
#include "pipe.h"

class PipeSink final : public AnswerSink {
 public:
  explicit PipeSink(LocalPipe &pipe) : m_pipe(pipe) {}
  bool write(const void *data, std::size_t size) override { return m_pipe.write(data, size); }

 private:
  LocalPipe &m_pipe;
};
