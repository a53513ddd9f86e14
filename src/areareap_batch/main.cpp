/*
 * Calls open_missing_standard_streams before making the platform, then exits with what batch_main
 * returns.
 */
#include "areareap_batch/areareap_batch.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  areareap::open_missing_standard_streams();
  std::unique_ptr<areareap::Platform> platform = areareap::make_system_platform();
  return areareap::batch::batch_main(argc, argv, *platform);
}
