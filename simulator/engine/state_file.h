// The game kept from one run to the next: the 40 bytes of TheApplication in
// "TallixState.bin" in the current directory.
#pragma once

extern const char kStateFileName[];

// Reads the file over the record; true when it did, and then asks for a
// repaint. Says through the engine log what it found. Something under the
// name that cannot be read as a regular file (a FIFO, a directory, no read
// permission) gives a fresh game and is kept: SaveState then leaves it
// alone, so a game that is there is never lost. Also removes the new files
// of saves whose process is gone.
bool LoadState();
// Replaces the file with the record, whole or not at all; true when it did.
bool SaveState();
