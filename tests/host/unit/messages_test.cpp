// What the checker's messages say of a call, and of two texts that part.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "console/text_difference.h"
#include "session/call_display.h"

namespace marrowfinch::vesk {
namespace {

// Calls are built by call_of, or by AbiCall::event where a name is needed, and compared as whole
// strings once describe_call has rendered them. first_difference is held to its exact words in the
// same way.
AbiCall call_of(AbiCall::Entry entry, CallbackChoice callback = CallbackChoice::a) {
    AbiCall call;
    call.entry = entry;
    call.callback = callback;
    return call;
}

TEST(Messages, DescribeEachCallAsTheEntryPointIsCalled) {
    AbiCall load = call_of(AbiCall::Entry::on_load, CallbackChoice::b);
    // Shown with length 8: seven bytes of JSON and the newline, which prints as \n while the inner
    // quotes stay bare.
    load.config = "{\"x\":1}\n";
    AbiCall odd_event = AbiCall::event(std::string(40, 'n'), "p");
    // Lengths print as the call holds them: -1 stands beside a 40-byte name cut to 32 letters.
    odd_event.name_length = -1;
    odd_event.payload = std::nullopt;
    odd_event.inside_callback = true;
    struct Described {
        AbiCall call;
        std::string text;
    };
    const std::array<Described, 6> cases = {{
        {load, R"(PluginOnLoad("{"x":1}\n", 8, callback B))"},
        {call_of(AbiCall::Entry::set_callback, CallbackChoice::b), "PluginSetCallback(callback B)"},
        {call_of(AbiCall::Entry::set_callback, CallbackChoice::none), "PluginSetCallback(null)"},
        {call_of(AbiCall::Entry::get_runtime), "PluginGetRuntime()"},
        {AbiCall::event("stats"), R"(PluginOnEvent("stats", 5, "", 0))"},
        {odd_event, R"(PluginOnEvent(")" + std::string(32, 'n') +
                        R"x(...(40 bytes)", -1, null, 1) from inside the callback)x"},
    }};
    for (const Described& c : cases) EXPECT_EQ(describe_call(c.call), c.text);
}

TEST(Messages, ATextThatPartsIsShownFromTheCharacterWhereItDoes) {
    // Both letters begin with byte 0xC3 and part at their second byte, yet each quote starts at
    // the whole letter.
    EXPECT_EQ(first_difference("caf\u00e9 au lait", "caf\u00e8 au lait"),
              "first differs at byte 4 (13 bytes, expected 13), after \"caf\": expected "
              "\"\u00e9 au lait\", got \"\u00e8 au lait\"");
    EXPECT_EQ(first_difference("same", "same"), "");
}

}  // namespace
}  // namespace marrowfinch::vesk
