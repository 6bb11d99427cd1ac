// Compiled as C++17: the header must not need C++20, nor leak C++ names.
#include "plugin_api.h"

#include <type_traits>

static_assert(std::is_same_v<decltype(&PluginOnEvent), PluginOnEventFn>);
static_assert(std::is_same_v<decltype(&PluginOnLoad), PluginOnLoadFn>);
static_assert(std::is_same_v<decltype(&PluginGetRuntime), PluginGetRuntimeFn>);
static_assert(std::is_same_v<decltype(&PluginOnUnload), PluginOnUnloadFn>);
static_assert(std::is_same_v<decltype(&PluginSetCallback), PluginSetCallbackFn>);
