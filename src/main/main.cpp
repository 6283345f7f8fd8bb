#include "main/cli.h"

int main(int argc, char** argv) { return tallyhaven::run_program(argc, argv); }
