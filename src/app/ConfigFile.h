#pragma once
// The configuration file (".qsx_k740"): six text lines with the port and the window layout.

// Reads the file into the application state. Returns 0 when it cannot be opened (nothing is
// changed), 1 otherwise; fields that cannot be read keep their values.
int ReadConfigFile(const char* path);
