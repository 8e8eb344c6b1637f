// Entry from the run-time start-up after every reset.
#include "main.h"

int main() { RunFirmware(); }
