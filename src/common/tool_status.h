// The exit statuses check and fix programs answer with, which areareap
// reads and sqcheck and sqrepair give.
#ifndef AREAREAP_COMMON_TOOL_STATUS_H_
#define AREAREAP_COMMON_TOOL_STATUS_H_

namespace areareap {

enum ToolStatus : int {
  TOOL_DONE = 0,     // sound, or repaired
  TOOL_DAMAGED = 1,  // damaged, or not repairable: a verdict on the area's content
  // The program could not do its job on this area and changed nothing: no
  // verdict, so never a reason to name the area for deletion.
  TOOL_NO_VERDICT = 2,
};

}  // namespace areareap

#endif  // AREAREAP_COMMON_TOOL_STATUS_H_
