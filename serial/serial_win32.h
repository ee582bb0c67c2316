// Internal to the Win32 serial backend (serial_win32.cpp), for its tests: how
// the system's answer to opening a COM port becomes the serial layer's result.
// Wine lets a second program open a port that one holds, so the "busy" answer
// a real Windows gives is checked here, from its error codes.
#pragma once

// ERROR_ACCESS_DENIED and ERROR_SHARING_VIOLATION (another program holds the
// port): SERIAL_ERR_BUSY; no such device: SERIAL_ERR_ABSENT; anything else:
// SERIAL_ERR_CONFIG.
int SerialResultOfOpenError(unsigned long code);
