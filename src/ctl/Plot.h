#pragma once
// k740ctl plot: a flow log (the front end's or run's) drawn as a PNG picture.

#include <string>

enum class PlotOutcome {
    Drawn,
    BadInput,    // the command line, the log or the range: nothing was drawn
    NotWritten,  // the picture could not be written (or exists already)
};

// Carries out "plot LOG [--png OUT] [--from T] [--to T]" on the arguments after "plot"; what went
// wrong is told on standard error, what was drawn on standard output.
PlotOutcome PlotLog(int argc, char** argv);
