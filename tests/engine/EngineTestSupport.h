// Helpers shared by the engine tests.
#pragma once

#include <string>
#include <vector>

#include "../support/Recorders.h"
#include "core/ErrorReport.h"

// What the code wrote to the error console, without the title line of its first opening.
inline std::vector<std::string> logged(const ConsoleRecorder& console) {
    std::vector<std::string> lines;
    for (const std::string& line : console.writes())
        if (line.rfind(kErrorConsoleTitle, 0) != 0) lines.push_back(line);
    return lines;
}
