// Receives each step text, the call about to be made; a child process
// forwards it to its parent.
#pragma once

#include <functional>
#include <string_view>

namespace marrowfinch::vesk {

using StepSink = std::function<void(std::string_view)>;

}  // namespace marrowfinch::vesk
