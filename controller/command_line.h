// The process's command line split into arguments by the system's rules, as ANSI text.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> CommandLineArguments();
