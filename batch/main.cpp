#include "command_line.h"
#include "output_file.h"

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // A reader that goes away (| head) and a file-size limit end writes with
    // an error the program reports, not with a signal that kills it before
    // the files are written.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Interrupted while an output is written: its temporary file goes too.
    kalvimo::batch::RemoveTemporariesOnSignals();
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return kalvimo::batch::Main(arguments, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
