#pragma once
// What both builds of the tool do before their window opens.

#include <QString>

// The lock that one user's instances of both builds share.
inline constexpr char InstanceLockName[] = "FD19FF0B-32C2-4325-BF85-CB492A46FB31";

// Runs the tool: options, work directory, single-instance guard, main window
// and event loop. `mode`: 0 for the download build, 1 for the upgrade build.
// Returns the process's exit code: -1 when another instance runs.
int RunDownloadTool(int argc, char* argv[], int mode);
