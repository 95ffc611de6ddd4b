// The program entry of both builds: merrow (download mode) and corvane
// (upgrade mode) differ only in VOSSEL_TOOL_MODE.

#include "download/program_entry.h"

int main(int argc, char* argv[])
{
    return RunDownloadTool(argc, argv, VOSSEL_TOOL_MODE);
}
