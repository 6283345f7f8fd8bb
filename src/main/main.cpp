/*
 * Builds the system environment and returns run_program's result as exit status.
 */
#include "main/cli.h"

int main(int argc, char** argv) {
  const tallyhaven::Env env = tallyhaven::system_env();
  return tallyhaven::run_program(argc, argv, env);
}
