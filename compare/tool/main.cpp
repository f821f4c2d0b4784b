/*
 * Hands the command line, without the program name, to batch::Main, whose result is the exit code.
 */
#include "batch_comparison.h"

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return kalvimo::batch::Main(arguments, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
