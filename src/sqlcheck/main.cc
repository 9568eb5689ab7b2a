/*
 * Hands the process arguments to the catalogue check and exits with its status.
 */
#include "sqlcheck/sqlcheck.h"

int main(int argc, char** argv) { return rd::sqlcheck::Main(argc, argv); }
