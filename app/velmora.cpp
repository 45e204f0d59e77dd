/*
 * Starts the program by passing argc and argv to velmora::cli::main and returning its exit code.
 */
#include "velmora/cli/main.hpp"

int main(int argc, char** argv) { return velmora::cli::main(argc, argv); }
