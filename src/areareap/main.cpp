/*
 * Runs areareap::run on the system platform and returns its result as exit code.
 */
#include "areareap/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  areareap::open_missing_standard_streams();
  std::unique_ptr<areareap::Platform> platform = areareap::make_system_platform();
  return areareap::run(argc, argv, *platform);
}
