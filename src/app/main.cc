/*
 * Passes the command line to Main, whose result becomes the exit status.
 */
#include "app/program.h"

int main(int argc, char** argv) { return rd::app::Main(argc, argv); }
