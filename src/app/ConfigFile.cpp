#include "app/ConfigFile.h"

#include <cstdio>

#include "app/AppState.h"

namespace {

constexpr int kLineSize = 512;

// Reads the next line; an absent line leaves the buffer empty so its fields keep their values.
void ReadLine(FILE* file, char (&line)[kLineSize]) {
    if (std::fgets(line, sizeof line, file) == nullptr) {
        line[0] = '\0';
    }
}

void ReadRectangle(FILE* file, int* x, int* y, int* width, int* height) {
    char line[kLineSize];
    ReadLine(file, line);
    std::sscanf(line, "%d, %d, %d, %d", x, y, width, height);
}

}  // namespace

int ReadConfigFile(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return 0;
    }
    char line[kLineSize];
    ReadLine(file, line);
    // The port name is bounded by its field; "%99s" matches kPortNameSize.
    static_assert(kPortNameSize == 100);
    char port[kPortNameSize] = {};
    if (std::sscanf(line, "%99s %d, %d, %d", port, &WinStartX, &WinStartY, &UserWinHeight) >= 1) {
        std::snprintf(ComPortName, sizeof ComPortName, "%s", port);
    }
    ReadRectangle(file, &GraphWinX, &GraphWinY, &GraphWinWidth, &GraphWinHeight);
    ReadLine(file, line);
    std::sscanf(line, "%d, %d", &SetPointWinX, &SetPointWinY);
    ReadRectangle(file, &CmdWinX, &CmdWinY, &CmdWinWidth, &CmdWinHeight);
    ReadRectangle(file, &TotalizerWinX, &TotalizerWinY, &TotalizerWinWidth, &TotalizerWinHeight);
    ReadLine(file, line);
    std::sscanf(line, "%d", &ShowFlowDisplayInUnits);
    std::fclose(file);

    ControllerWinHeight = MeterWinHeight = UserWinHeight;
    std::snprintf(ConfigFileName, sizeof ConfigFileName, "%s", path);
    ComPortPassedIn = 1;
    return 1;
}
