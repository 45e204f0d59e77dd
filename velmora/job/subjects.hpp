#pragma once
// The subjects of the packages that job records send, as the receiving node dispatches them; the
// controls' subjects are in their rows (job_control.hpp).

#include <string_view>

namespace velmora::job::subject {

inline constexpr std::string_view kJobSubmission = "job_submission";  // launch to landing node
inline constexpr std::string_view kJobUpdate = "job_update";          // landing to launch node
inline constexpr std::string_view kJobResults = "job_results";        // landing to launch node

}  // namespace velmora::job::subject
