/*
 * Passes the arguments to rd::host::Main and returns its result as exit status.
 */
#include "host/program.h"

int main(int argc, char** argv) { return rd::host::Main(argc, argv); }
