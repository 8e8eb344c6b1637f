// The program: one modal calculator dialog for the life of the process.
#pragma once

#include <QApplication>

#include "start_options.h"

class CTallix_cApp : public QApplication {
 public:
  CTallix_cApp(int &argc, char **argv);
  // Runs the dialog; returns the process's exit status.
  int InitInstance(const TStartOptions &options);
};
