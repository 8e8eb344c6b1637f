// The debug serial port (DBGU), 8 data bits, no parity.
#pragma once

// Starts the port at baud bit/s for the current RealCpuSpeed.
void InitRS323(int baud);
// Sets the bit rate again after the master clock changed.
void UpdateRS232();
// Sends one byte, waiting for the transmitter.
void DBGU_PutChar(int c);
