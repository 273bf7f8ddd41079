#pragma once
// The size of a port name's field (NUL included), wherever one is kept: the worker's port, the
// command line's, the port list's stable names. A longer name is never cut: it would open another
// device.

constexpr int kPortNameSize = 100;
