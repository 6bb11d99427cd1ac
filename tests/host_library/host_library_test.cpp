// The host library against the built plugin and a few fixtures: each named
// error, the callback slots given back, handlers swapped and the plugin unloaded from
// inside a reply, two libraries at once, and paths no ASCII code page holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host_library_support.h"
#include "marrowfinch/host.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace marrowfinch::testing {
namespace {

using host::LentReply;
using host::OpenError;
using host::OwnedReply;
using host::Plugin;

// Every reply a handler got, copied.
struct Received {
    // Replies sit in order of arrival, so a test can index them or take back() as the latest one.
    std::vector<OwnedReply> replies;
    // The handler captures this object's address, so a Received has to stay where it is for as
    // long as replies may still arrive through the handler. keep() is what turns the lent reply
    // into a copy that outlasts the call.
    host::ReplyHandler handler() {
        return [this](const LentReply& reply) { replies.push_back(reply.keep()); };
    }
    // Comparing the whole list at once checks the number of replies and their order as well as
    // their names, so a dropped or doubled reply fails the test too.
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const OwnedReply& reply : replies) result.push_back(reply.name);
        return result;
    }
};

// Expects an empty warning as well as success, so it suits plugins that report the right runtime;
// the wrong-runtime test calls Plugin::open itself. The checks are EXPECT rather than ASSERT
// because gtest's ASSERT macros return without a value and cannot be used in a function that
// returns one.
Plugin open_plugin(const std::string& path = MARROWFINCH_PLUGIN_PATH) {
    host::OpenResult opened = Plugin::open(path);
    EXPECT_TRUE(opened) << opened.message;
    EXPECT_EQ(opened.warning, "");
    return std::move(*opened.plugin);
}

// The first bytes of a library of another kind: an ELF or a PE header for
// the given machine and word size, which is all the reader looks at.
std::string elf_header(int bits, int machine) {
    // 64 bytes is the size of a 64-bit ELF header. Fields not set below stay zero.
    std::string bytes(64, '\0');
    // The literal is in two pieces because a hex escape takes in as many hex digits as follow it,
    // and the E of ELF is one: written together, the escape would be read as 7FE.
    bytes.replace(0, 4,
                  "\x7F"
                  "ELF");
    // The class byte of the ELF identification: 2 marks a 64-bit file, 1 a 32-bit one.
    bytes[4] = static_cast<char>(bits == 64 ? 2 : 1);
    bytes[5] = 1;  // little-endian
    // The machine field is two bytes, low byte first, and just the low one is written here, so the
    // machine number must stay below 256. The largest used is 243.
    bytes[18] = static_cast<char>(machine);
    return bytes;
}
std::string pe_header(int bits, unsigned machine) {
    // 0x80 bytes leave room for the DOS header (0x40 bytes), the PE signature and file header
    // after it, and the start of the optional header at 0x58.
    std::string bytes(0x80, '\0');
    bytes.replace(0, 2, "MZ");
    // Offset 0x3C of the DOS header holds the position of the PE signature, here 0x40, right
    // behind the DOS header.
    bytes[0x3C] = 0x40;
    // The length is given because the signature ends in two NUL bytes. Built from the bare
    // literal, the string would be just "PE", and replacing four bytes by two would shift
    // everything after them.
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    // The machine number is stored low byte first: 0x8664 becomes 0x64 at 0x44 and 0x86 at 0x45.
    bytes[0x44] = static_cast<char>(machine & 0xFFU);
    bytes[0x45] = static_cast<char>(machine >> 8U);
    // The optional header starts at 0x58: the signature at 0x40, 4 bytes of it, then a file header
    // of 20 bytes.
    bytes[0x58] = 0x0b;  // 0x10b for PE32, 0x20b for PE32+
    bytes[0x59] = static_cast<char>(bits == 64 ? 0x02 : 0x01);
    return bytes;
}

// Builds one file for each way an open can fail on the file itself, then holds the error, the
// message and the reason of each against what is expected. The two errors that depend on other
// open plugins, already_open and no_free_slot, have tests of their own below.
TEST(HostLibraryOpen, NamesEachErrorAndTheFile) {
    const std::string folder = work_folder("named_errors");
    const std::string missing = folder + kSeparator + "nothing" + kLibrarySuffix;
    struct Foreign {
        std::string bytes;
        std::string what;
    };
    // What counts as foreign depends on the system running the test: Windows gets an ELF file and
    // a 32-bit PE file, the others a PE file and a 32-bit ELF file. The RISC-V header is used on
    // both.
    const std::vector<Foreign> foreign_kinds = {
#if defined(_WIN32)
        {elf_header(64, 62), "an ELF 64-bit x86-64 library"},
        {pe_header(32, 0x14c), "a PE (Windows) 32-bit x86 library"},
#else
        {pe_header(64, 0x8664), "a PE (Windows) x86-64 library"},
        {elf_header(32, 3), "an ELF 32-bit x86 library"},
#endif
        {elf_header(64, 243), "an ELF 64-bit RISC-V library"},
    };
    const std::string text = folder + kSeparator + "text" + kLibrarySuffix;
    write_file(text, "not a library\n");
    const std::string empty = folder + kSeparator + "empty" + kLibrarySuffix;
    // A file of no bytes can be opened and read, so it has to come out as not_a_library and not as
    // unreadable.
    write_file(empty, "");
    // The folder carries the library suffix, so its name gives nothing away: the error must come
    // from what it is.
    const std::string a_folder = folder + kSeparator + "folder" + kLibrarySuffix;
    std::filesystem::create_directories(native(a_folder));
    // This system's own header, cut short: only the loader can refuse it.
    const std::string truncated = folder + kSeparator + "truncated" + kLibrarySuffix;
#if defined(_WIN32)
    write_file(truncated, pe_header(64, 0x8664));
#elif defined(__aarch64__)
    // 183 is the ELF machine number of AArch64 and 62, below, that of x86-64. The number has to
    // match the running system, or the file would be refused as foreign before the loader was
    // asked.
    write_file(truncated, elf_header(64, 183));
#else
    write_file(truncated, elf_header(64, 62));
#endif
    // Its helper library is not beside it, nor anywhere the loader looks.
    const std::string alone = work_folder("dependency_alone");
    const std::string needs_helper = alone + kSeparator + "needs_helper" + kLibrarySuffix;
    std::filesystem::copy_file(native(fixture("needs_helper")), native(needs_helper));
    // The message is matched in part because the rest may be the loader's own text, which differs
    // between systems. For the not_loadable rows the expected part therefore stops at the colon.
    struct Case {
        std::string path;
        OpenError error;
        std::string message;  // a part of it
    };
    std::vector<Case> cases = {
        {missing, OpenError::no_such_file, "no such file: " + missing},
        {a_folder, OpenError::folder, a_folder + " is a folder, not a library"},
        {text, OpenError::not_a_library, text + " is not a library"},
        {empty, OpenError::not_a_library, empty + " is not a library"},
        {truncated, OpenError::not_loadable, "cannot load " + truncated + ": "},
        {needs_helper, OpenError::not_loadable, "cannot load " + needs_helper + ": "},
        {fixture("missing_set_callback"), OpenError::missing_entry_point,
         fixture("missing_set_callback") + " lacks the entry point(s) PluginSetCallback"},
    };
    // These rows are added in a loop because the expected message contains the path, which is made
    // from the index: foreign0, foreign1 and so on.
    for (std::size_t i = 0; i < foreign_kinds.size(); ++i) {
        const std::string path =
            folder + kSeparator + "foreign" + std::to_string(i) + kLibrarySuffix;
        write_file(path, foreign_kinds[i].bytes);
        cases.push_back(
            {path, OpenError::foreign_library,
             path + " is " + foreign_kinds[i].what + ", which this system cannot load"});
    }
    for (const Case& c : cases) {
        const host::OpenResult opened = Plugin::open(c.path);
        EXPECT_FALSE(opened) << c.path;
        // Compared as names rather than as enum values, so that a failure prints something like
        // "folder" and not a number.
        EXPECT_EQ(host::to_string(opened.error), host::to_string(c.error)) << c.path;
        EXPECT_NE(opened.message.find(c.message), std::string::npos)
            << c.path << ": " << opened.message;
        // The system's text with its insert left unfilled, as Windows gives it.
        EXPECT_EQ(opened.message.find("%1"), std::string::npos) << opened.message;
        // The reason is the message's own words, without the path.
        EXPECT_NE(opened.reason, "") << c.path;
        // A caller can therefore show the reason next to a file name of its own without naming the
        // file twice.
        EXPECT_EQ(opened.reason.find(c.path), std::string::npos) << opened.reason;
        EXPECT_NE(opened.message.find(opened.reason), std::string::npos) << opened.message;
        // Inspecting the file may find nothing wrong where opening it fails, as the loader or the
        // entry points can still refuse it. Where inspection does refuse, it must give the same
        // reason as open().
        const host::PluginFile file = host::inspect_plugin_file(c.path);
        if (!file) {
            EXPECT_EQ(file.reason, opened.reason) << c.path;
        }
    }
    // The loader's own words, and on Windows its code, are kept apart: the
    // helper DLL is not found (ERROR_MOD_NOT_FOUND).
    const host::OpenResult refused = Plugin::open(needs_helper);
    // The loader's text must be there by itself and also inside the full message, so a host that
    // shows just the message loses nothing.
    EXPECT_NE(refused.native_message, "");
    EXPECT_NE(refused.message.find(refused.native_message), std::string::npos) << refused.message;
#if defined(_WIN32)
    EXPECT_EQ(refused.native_error, std::error_code(126, std::system_category()));
#endif
    // The reason comes after the file, once: not "cannot load x: x: ...".
    const std::string truncated_message = Plugin::open(truncated).message;
    // The first and the last occurrence are at the same position, so the path occurs once. The
    // loop above has already shown that it does occur.
    EXPECT_EQ(truncated_message.find(truncated), truncated_message.rfind(truncated))
        << truncated_message;
}

// Each error is a std::error_code of its own category, with a text of its
// own, and the standard conditions a program may test for.
TEST(HostLibraryOpen, ErrorsAreErrorCodesWithTheirOwnNamesAndTexts) {
    // The enum converts to std::error_code without a cast, which the standard library allows for
    // enums registered as error codes.
    const std::error_code code = OpenError::no_such_file;
    EXPECT_EQ(code.message(), "no such file");
    EXPECT_STREQ(code.category().name(), "marrowfinch.host.open");
    // Comparing with a std::errc value asks the category whether the two are equivalent, so this
    // checks the mapping to standard conditions and not the numbers.
    EXPECT_EQ(code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::error_code(OpenError::folder), std::errc::is_a_directory);
    // A file that is there but does not load must not pass for a missing one, or a host testing
    // for the standard condition would report the wrong problem.
    EXPECT_NE(std::error_code(OpenError::not_loadable), std::errc::no_such_file_or_directory);
    // An error_code is false when its value is 0, so none has to be the zero of the enum.
    EXPECT_FALSE(std::error_code(OpenError::none));
    // The table is written by hand: an error added to the enum is not checked here until it gets a
    // row.
    const std::vector<std::pair<OpenError, std::string>> names = {
        {OpenError::none, "none"},
        {OpenError::no_such_file, "no_such_file"},
        {OpenError::foreign_library, "foreign_library"},
        {OpenError::not_loadable, "not_loadable"},
        {OpenError::missing_entry_point, "missing_entry_point"},
        {OpenError::already_open, "already_open"},
        {OpenError::no_free_slot, "no_free_slot"},
        {OpenError::folder, "folder"},
        {OpenError::not_a_library, "not_a_library"},
        {OpenError::unreadable, "unreadable"},
    };
    std::vector<std::string> texts;
    for (const auto& [error, name] : names) {
        EXPECT_EQ(host::to_string(error), name);
        const std::string text = std::error_code(error).message();
        EXPECT_EQ(text.find("unknown"), std::string::npos) << name << ": " << text;
        // Each text is looked for among the earlier ones before it is added, so two errors sharing
        // a text fail at the second of them, whose name is then printed.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << name << ": " << text;
        texts.push_back(text);
    }
    const std::string missing = work_folder("error_codes") + kSeparator + "nothing";
    EXPECT_EQ(Plugin::open(missing).code(), OpenError::no_such_file);
}

// Every other enum a host meets is named the same way, and a value
// outside the enum (a newer header's) by its type and number.
TEST(HostLibraryOpen, EveryEnumAHostMeetsNamesItsValues) {
    using host::BinaryFormat;
    using host::LibraryReadStatus;
    using host::UnmapState;
    const std::vector<std::pair<std::string, std::string>> names = {
        {host::to_string(UnmapState::mapped), "mapped"},
        {host::to_string(UnmapState::unmapped), "unmapped"},
        {host::to_string(UnmapState::kept_mapped), "kept_mapped"},
        {host::to_string(UnmapState::failed), "failed"},
        {host::to_string(static_cast<UnmapState>(9)), "UnmapState 9"},
        {host::to_string(LibraryReadStatus::ok), "ok"},
        {host::to_string(LibraryReadStatus::no_such_file), "no_such_file"},
        {host::to_string(LibraryReadStatus::folder), "folder"},
        {host::to_string(LibraryReadStatus::unreadable), "unreadable"},
        {host::to_string(LibraryReadStatus::not_a_library), "not_a_library"},
        {host::to_string(LibraryReadStatus::damaged), "damaged"},
        {host::to_string(LibraryReadStatus::not_read), "not_read"},
        {host::to_string(static_cast<LibraryReadStatus>(40)), "LibraryReadStatus 40"},
        {host::to_string(BinaryFormat::unknown), "unknown"},
        {host::to_string(BinaryFormat::elf), "elf"},
        {host::to_string(BinaryFormat::pe), "pe"},
        {host::to_string(BinaryFormat::mach_o), "mach_o"},
        {host::to_string(static_cast<BinaryFormat>(7)), "BinaryFormat 7"},
    };
    for (const auto& [named, expected] : names) EXPECT_EQ(named, expected);
}

// Another runtime is a warning and not an error: the Plugin is open and usable, and the host
// decides. The two fixtures catch a comparison that ignores case and one that looks just at the
// first four letters.
TEST(HostLibraryOpen, WarnsOfAnotherRuntimeAndStillOpens) {
    // "Vesk", and "vesk2", which begins as the right one does.
    for (const char* name : {"wrong_runtime", "runtime_suffix"}) {
        const host::OpenResult opened = Plugin::open(fixture(name));
        ASSERT_TRUE(opened) << opened.message;
        EXPECT_EQ(opened.warning, fixture(name) + R"( reports the runtime ")" +
                                      opened.plugin->runtime() + R"(", not "vesk")");
        // Guards the fixtures themselves: each must report something other than "vesk" for the
        // warning to mean anything.
        EXPECT_NE(opened.plugin->runtime(), "vesk");
    }
}

// Loading a file that is already loaded gives back the same module, with one set of variables for
// both users. Two Plugins on it would share one event count and one callback, hence the refusal.
TEST(HostLibraryOpen, RefusesALibraryOpenInAnotherPluginUntilItIsUnloaded) {
    Plugin first = open_plugin();
    const host::OpenResult second = Plugin::open(MARROWFINCH_PLUGIN_PATH);
    EXPECT_EQ(second.error, OpenError::already_open) << second.message;
    EXPECT_EQ(second.message, std::string(MARROWFINCH_PLUGIN_PATH) + " is " + second.reason);
    first.unload();
    // unload() alone is enough, with first still in scope. The result opened here is a temporary
    // and lets go of the library again at the end of the statement.
    EXPECT_TRUE(Plugin::open(MARROWFINCH_PLUGIN_PATH)) << "let go of by unload()";
}

TEST(HostLibraryOpen, SaysSoWhenEveryCallbackSlotIsTaken) {
    // The vector keeps the slots alive; a slot that is destroyed goes back to be taken again, and
    // the loop would not end.
    std::vector<host::CallbackSlot> taken;
    while (std::optional<host::CallbackSlot> slot = host::CallbackSlot::take()) {
        taken.push_back(std::move(*slot));
    }
    // Slots are shared by the whole process, so reaching the full count also shows that the tests
    // run earlier in it gave theirs back.
    EXPECT_EQ(taken.size(), host::CallbackSlot::kCount);
    const host::OpenResult opened = Plugin::open(MARROWFINCH_PLUGIN_PATH);
    EXPECT_EQ(opened.error, OpenError::no_free_slot) << opened.message;
    EXPECT_EQ(opened.reason,
              "all " + std::to_string(host::CallbackSlot::kCount) + " callback slots are taken");
    EXPECT_EQ(opened.message,
              std::string("cannot open ") + MARROWFINCH_PLUGIN_PATH + ": " + opened.reason);
    // Destroying one slot is all that the next open needs, which shows that the failed attempt
    // above used up nothing.
    taken.pop_back();
    EXPECT_TRUE(Plugin::open(MARROWFINCH_PLUGIN_PATH));
}

#if !defined(_WIN32)
// A name with no folder is the file in the current folder, not one the
// loader would look for in its search path.
TEST(HostLibraryOpen, APathWithNoFolderIsInTheCurrentFolder) {
    const std::string folder = work_folder("no_folder_in_path");
    copy_plugin(folder, "plain.so");
    // The current folder belongs to the whole process. It is put back before the ASSERT below,
    // which would otherwise leave the test with the folder still changed.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(native(folder));
    const host::OpenResult opened = Plugin::open("plain.so");
    std::filesystem::current_path(previous);
    ASSERT_TRUE(opened) << opened.message;
    EXPECT_EQ(opened.plugin->runtime(), "vesk");
}
#endif

// As many plugins as there are slots, open at once, each with its own
// count; one more finds no slot until one of them is unloaded.
TEST(HostLibraryOpen, EverySlotHoldsAPluginOfItsOwnAndUnloadGivesItBack) {
    // Sets a lower bound on how many plugins a host may count on having open at once.
    ASSERT_GE(host::CallbackSlot::kCount, 256U);
    const std::string folder = work_folder("every_slot");
    std::vector<Plugin> plugins;
    // Sized in full before any handler runs, because the handlers write to counts[i] by index.
    // Each captures its own i by value.
    std::vector<std::string> counts(host::CallbackSlot::kCount);
    for (std::size_t i = 0; i < host::CallbackSlot::kCount; ++i) {
        // Each plugin needs a file of its own, as one library cannot be open in two Plugins at
        // once.
        plugins.push_back(
            open_plugin(copy_plugin(folder, "copy" + std::to_string(i) + kLibrarySuffix)));
        plugins.back().load([&counts, i](const LentReply& reply) {
            if (reply.name() == "stats_reply") counts[i] = reply.payload();
        });
        // Neighbouring plugins get different numbers of pings, 0 to 3, so a reply or a count that
        // ended up with the wrong plugin would show.
        for (std::size_t event = 0; event < i % 4; ++event) plugins.back().send("ping");
    }
    // Sent once all the plugins are loaded, so that every slot is in use when the replies are
    // sorted out.
    for (Plugin& plugin : plugins) plugin.send("stats");
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // The stats event counts itself: plugin 6 got 6 % 4 = 2 pings and reports 3. ASSERT stops
        // at the first mismatch instead of listing hundreds.
        ASSERT_EQ(counts[i], R"({"event_count":)" + std::to_string(i % 4 + 1) + "}") << i;
    }

    const std::string next = copy_plugin(folder, std::string("next") + kLibrarySuffix);
    EXPECT_EQ(Plugin::open(next).error, OpenError::no_free_slot);
    // One from the middle, so the slot given back is not simply the last one taken.
    plugins[7].unload();
    host::OpenResult opened = Plugin::open(next);
    ASSERT_TRUE(opened) << opened.message;
    Received received;
    opened.plugin->load(received.handler());
    EXPECT_EQ(received.names(), std::vector<std::string>{"ready"});
}

// Unloading inside a reply cannot unmap the library yet, as the plugin's code is still on the call
// stack. Opening the same file at that moment must work all the same and must not be refused as
// already_open.
TEST(HostLibraryOpen, ReopensTheSameFileFromInsideAReplyAfterUnload) {
    std::optional<Plugin> plugin = open_plugin();
    std::optional<host::OpenResult> reopened;
    plugin->load([&](const LentReply& reply) {
        if (reply.name() != "pong") return;
        plugin->unload();
        reopened = Plugin::open(MARROWFINCH_PLUGIN_PATH);
    });
    plugin->send("ping");
    ASSERT_TRUE(reopened.has_value());
    ASSERT_TRUE(*reopened) << reopened->message;
    Received fresh;
    reopened->plugin->load(fresh.handler());
    reopened->plugin->send("stats");
    // The count is 1 and not 2: the ping sent through the first Plugin does not carry over to the
    // second.
    EXPECT_EQ(fresh.replies.back().payload, R"({"event_count":1})");
    plugin.reset();  // the first one's mapping goes; the library stays for the second
    reopened->plugin->send("stats");
    // The count goes on from 1 to 2, so letting go of the first Plugin neither unmapped nor reset
    // the library that the second one uses.
    EXPECT_EQ(fresh.replies.back().payload, R"({"event_count":2})");
}

// Calls the slots' callbacks directly, with no plugin involved, in the way a plugin would: pointer
// and length of the name, then pointer and length of the payload.
TEST(CallbackSlot, EachSlotCallsItsOwnHandlerWithTheBytesAsGiven) {
    std::optional<host::CallbackSlot> first = host::CallbackSlot::take();
    std::optional<host::CallbackSlot> second = host::CallbackSlot::take();
    ASSERT_TRUE(first && second);
    ASSERT_NE(first->callback(), nullptr);
    // The callback is given no argument that says which host object it is for, so the function's
    // address has to tell the slots apart.
    ASSERT_NE(first->callback(), second->callback());
    std::vector<std::string> seen;
    first->set_handler([&](const LentReply& reply) {
        seen.push_back("first " + std::string(reply.name()) + " " + std::string(reply.payload()));
    });
    // One buffer serves for names and payloads, with no NUL between them. Lengths 4 and 2 must
    // give "pong" and "XY"; code that read on to the NUL would give "pongXYZ".
    const char bytes[] = "pongXYZ";
    first->callback()(bytes, 4, bytes + 4, 2);
    second->callback()(bytes, 4, bytes, 0);  // no handler: dropped
    second->set_handler([&](const LentReply& reply) {
        // Null texts read as empty; the raw pointer and length stay visible.
        EXPECT_EQ(reply.payload(), "");
        EXPECT_EQ(reply.raw_payload().bytes, nullptr);
        EXPECT_EQ(reply.raw_payload().length, 7U);
        seen.push_back("second " + std::string(reply.name()));
    });
    // Length 3 cuts the same bytes to "pon". The payload pairs a null pointer with length 7, which
    // must not be followed.
    second->callback()(bytes, 3, nullptr, 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"first pong XY", "second pon"}));

    // A slot given back drops what reaches it, and is taken again with an
    // empty handler.
    const PluginCallback freed = first->callback();
    first.reset();
    freed(bytes, 4, bytes, 0);
    EXPECT_EQ(seen.size(), 2U);
    std::optional<host::CallbackSlot> again = host::CallbackSlot::take();
    ASSERT_TRUE(again);
    // The second slot is still held, and the one just freed is expected to be handed out again.
    // This makes the next call a test of whether the old handler was cleared with it.
    EXPECT_EQ(again->callback(), freed);
    again->callback()(bytes, 4, bytes, 0);
    EXPECT_EQ(seen.size(), 2U);
}

// Moved onto a live slot, a slot gives that one back; moved from, it has
// no callback.
TEST(CallbackSlot, MovedOntoALiveSlotGivesThatSlotBack) {
    // All slots are taken first, so that the take() further down can succeed only with the slot
    // that the move gave back.
    std::vector<host::CallbackSlot> taken;
    while (std::optional<host::CallbackSlot> slot = host::CallbackSlot::take()) {
        taken.push_back(std::move(*slot));
    }
    const PluginCallback kept = taken[1].callback();
    taken[0] = std::move(taken[1]);
    EXPECT_EQ(taken[1].callback(), nullptr);
    EXPECT_EQ(taken[0].callback(), kept);
    std::optional<host::CallbackSlot> again = host::CallbackSlot::take();
    ASSERT_TRUE(again) << "the slot moved over was not given back";
    // If the new slot had the moved callback, two owners would share one slot and replace each
    // other's handlers.
    EXPECT_NE(again->callback(), kept);
}

// Each of these sources could be wrapped as if it were a callable, and calling it would then crash
// or, for an empty std::function, throw. They have to be recognised as nothing when the handler is
// made.
TEST(CallbackSlot, AHandlerMadeFromNothingIsEmpty) {
    using Function = void (*)(const LentReply&);
    const Function none = nullptr;
    const host::ReplyHandler from_pointer = none;
    const host::ReplyHandler from_function = std::function<void(const LentReply&)>();
    const host::ReplyHandler from_null = nullptr;
    // Goes over pointers so that no handler is copied into the list.
    for (const host::ReplyHandler* handler : {&from_pointer, &from_function, &from_null}) {
        EXPECT_FALSE(*handler);
        const LentReply reply(host::RawText{"pong", 4}, host::RawText{});
        (*handler)(reply);  // does nothing
    }
    const host::ReplyHandler some = [](const LentReply& /*reply*/) {};
    EXPECT_TRUE(some);
}

TEST(HostLibraryPlugin, LoadsSendsAndUnloadsWithAHandlerOfItsOwn) {
    // Declared outside the block, so it outlives the plugin whose handler points to it and can be
    // read after the unload.
    Received received;
    {
        Plugin plugin = open_plugin();
        EXPECT_EQ(plugin.runtime(), "vesk");
        EXPECT_TRUE(plugin.load(received.handler()));
        EXPECT_TRUE(plugin.send("ping"));
        EXPECT_TRUE(plugin.send("stats"));
        EXPECT_TRUE(plugin.send("ui_message", "hi"));
    }  // unloaded here
    // ASSERT, because the lines below index the replies and would read past the end if one were
    // missing.
    ASSERT_EQ(received.replies.size(), 4U);
    EXPECT_EQ(received.replies[0].payload, R"({"message":"marrowfinch plugin ready"})");
    EXPECT_EQ(received.replies[1].name, "pong");
    // 2 is the ping and the stats event itself; the load is not counted as an event.
    EXPECT_EQ(received.replies[2].payload, R"({"event_count":2})");
    EXPECT_EQ(received.replies[3].payload, R"({"message":"echo from Vesk: hi"})");
}

TEST(HostLibraryPlugin, LoadThatCannotProceedChangesNothing) {
    Plugin plugin = open_plugin();
    Received first;
    Received second;
    plugin.load(first.handler());
    plugin.send("ping");
    // A view the boundary's 32-bit length cannot carry; its bytes are never read.
    const char byte = 0;
    // 1 << 31 is 2147483648, one more than a signed 32-bit length can hold. The shift is done in
    // std::size_t because the result does not fit an int.
    const std::string_view too_long(&byte, std::size_t{1} << 31U);
    // The length has to be checked before anything else is done: the first handler must stay in
    // place and the plugin must not see the call.
    EXPECT_THROW(plugin.load(second.handler(), too_long), std::length_error);
    EXPECT_THROW(plugin.send("ping", too_long), std::length_error);
    plugin.send("stats");
    EXPECT_EQ(first.names(), (std::vector<std::string>{"ready", "pong", "stats_reply"}));
    // The ping and the stats event make 2. The ping that threw would have made it 3 had it reached
    // the plugin.
    EXPECT_EQ(first.replies.back().payload, R"({"event_count":2})");
    EXPECT_TRUE(second.replies.empty());
    // The longest the boundary carries goes through (the plugin does not
    // read its configuration).
    Received longest;
    // Dropping one character leaves 2147483647, the largest signed 32-bit value. Loading again on
    // an open Plugin also replaces the handler, so "ready" goes to the new one.
    EXPECT_TRUE(plugin.load(longest.handler(), too_long.substr(1)));
    EXPECT_EQ(longest.names(), std::vector<std::string>{"ready"});
}

// After unload() a Plugin makes no call and touches no slot, even when
// another Plugin has since taken its slot and the same library.
TEST(HostLibraryPlugin, AnUnloadedPluginLeavesTheNextOneAlone) {
    Plugin first = open_plugin();
    first.unload();
    // Opens the same file while the unloaded first is still in scope, which is what gives first a
    // chance to interfere through a stale slot or library pointer.
    Plugin second = open_plugin();
    Received to_second;
    second.load(to_second.handler());
    Received to_first;
    EXPECT_FALSE(first.load(to_first.handler()));
    // set_handler() is the call to watch: done through a slot number kept from before, it would
    // put to_first in the place of the second's handler.
    first.set_handler(to_first.handler());
    EXPECT_FALSE(first.send("ping"));
    second.send("stats");
    EXPECT_TRUE(to_first.replies.empty());
    EXPECT_EQ(to_second.names(), (std::vector<std::string>{"ready", "stats_reply"}));
    // The stats event alone makes 1, so the ping sent through the unloaded Plugin did not reach
    // the shared library.
    EXPECT_EQ(to_second.replies.back().payload, R"({"event_count":1})");
}

// Moved onto another, a Plugin ends the one it replaces (which lets go of
// its library); moved onto itself, it stays as it is.
TEST(HostLibraryPlugin, MovedOntoAnOpenPluginEndsThatOne) {
    const std::string folder = work_folder("moved_onto");
    const std::string first_path = copy_plugin(folder, std::string("first") + kLibrarySuffix);
    const std::string second_path = copy_plugin(folder, std::string("second") + kLibrarySuffix);
    Plugin target = open_plugin(first_path);
    Plugin source = open_plugin(second_path);
    target = std::move(source);
    EXPECT_EQ(target.path(), second_path);
    EXPECT_TRUE(target.is_open());
    EXPECT_FALSE(source.is_open());  // NOLINT(bugprone-use-after-move)
    // Opening the first file again would fail with already_open if the move had dropped the old
    // library without letting go of it.
    EXPECT_TRUE(Plugin::open(first_path)) << "the Plugin moved over still holds its library";

    // The move goes through a reference because compilers may warn when a variable is moved onto
    // itself by name.
    Plugin& same = target;
    target = std::move(same);
    // A move assignment that closed its target first would close its own source here and leave
    // nothing open.
    EXPECT_TRUE(target.is_open());
    Received received;
    target.load(received.handler());
    EXPECT_EQ(received.names(), std::vector<std::string>{"ready"});
}

TEST(HostLibraryPlugin, TakesPathsMoveOnlyHandlersAndEventsBeforeLoad) {
    host::OpenResult opened = Plugin::open(std::filesystem::path(native(MARROWFINCH_PLUGIN_PATH)));
    ASSERT_TRUE(opened) << opened.message;
    Plugin& plugin = *opened.plugin;
    // Opened from a path object, the Plugin still reports its path as the same UTF-8 text that a
    // string would have given.
    EXPECT_EQ(plugin.path(), MARROWFINCH_PLUGIN_PATH);
    EXPECT_TRUE(plugin.send("ping")) << "counted, its reply going nowhere";
    auto names = std::make_unique<std::vector<std::string>>();
    // The handler is about to own the vector. This pointer stays good while the plugin holds that
    // handler, so the result is read before the plugin goes.
    std::vector<std::string>* seen = names.get();
    plugin.load(
        [owned = std::move(names)](const LentReply& reply) { owned->emplace_back(reply.name()); });
    plugin.send("stats");
    // There is no "pong": the reply to the ping sent before load() was dropped and not kept for
    // the handler that came later.
    EXPECT_EQ(*seen, (std::vector<std::string>{"ready", "stats_reply"}));
}

// Sets a flag when the handler that owns it is destroyed.
struct Sentinel {
    explicit Sentinel(bool* flag) : destroyed(flag) {}
    // Points to a flag outside the object, which must outlive it, so that the flag can be read
    // once the object is gone.
    bool* destroyed;
    // Neither copied nor moved, so the destructor runs once and the flag marks the end of this
    // very object.
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;
    Sentinel(Sentinel&&) = delete;
    Sentinel& operator=(Sentinel&&) = delete;
    ~Sentinel() { *destroyed = true; }
};

TEST(HostLibraryPlugin, HandlerSwappedInsideAReplyTakesTheNextReply) {
    Plugin plugin = open_plugin();
    Received second;
    std::vector<std::string> first_log;
    bool first_destroyed = false;
    auto sentinel = std::make_shared<Sentinel>(&first_destroyed);
    plugin.load([&plugin, &second, &first_log, sentinel](const LentReply& reply) {
        // The reference and the pointer are taken out of the captures before the swap. Were the
        // handler destroyed too early, the lines after the swap could still log that fact instead
        // of reading it through freed captures.
        std::vector<std::string>& log = first_log;
        bool* const destroyed = sentinel->destroyed;
        log.emplace_back(reply.name());
        if (reply.name() == "pong") {
            plugin.set_handler(second.handler());
            // Still alive, and so is everything it captured.
            log.emplace_back(*destroyed ? "destroyed while running" : "alive after the swap");
        }
    });
    // Drops the test's own share, so the handler holds the last one and the flag tells when the
    // handler is destroyed.
    sentinel.reset();
    plugin.send("ping");
    // The replaced handler is kept while it runs and must be let go of once the call is over, or
    // what it captured would stay alive with the plugin.
    EXPECT_TRUE(first_destroyed) << "freed once the call returned";
    plugin.send("stats");
    EXPECT_EQ(first_log, (std::vector<std::string>{"ready", "pong", "alive after the swap"}));
    EXPECT_EQ(second.names(), std::vector<std::string>{"stats_reply"});
}

TEST(HostLibraryPlugin, UnloadInsideAReplyTakesEffectWhenTheCallReturns) {
    std::optional<Plugin> plugin = open_plugin();
    Received received;
    plugin->load([&](const LentReply& reply) {
        received.replies.push_back(reply.keep());
        if (reply.name() == "pong") plugin->unload();
    });
    EXPECT_TRUE(plugin->send("ping"));  // returns through the plugin's still-mapped code
    // The Plugin counts as closed from the moment of unload(), though the library could not go
    // until the ping had returned.
    EXPECT_FALSE(plugin->is_open());
    EXPECT_FALSE(plugin->send("stats"));
    EXPECT_EQ(received.names(), (std::vector<std::string>{"ready", "pong"}));

    // The library was let go of: it opens afresh.
    plugin.reset();
    // A fresh open and a count of 1 show that the delayed release did happen and that nothing of
    // the earlier count is left.
    Plugin again = open_plugin();
    Received fresh;
    again.load(fresh.handler());
    again.send("stats");
    EXPECT_EQ(fresh.replies.back().payload, R"({"event_count":1})");
}

// Goes further than unload(): the Plugin object itself is destroyed while its send() is still
// running, so send() must finish without using the object. The running handler has to survive as
// well.
TEST(HostLibraryPlugin, DestroyedInsideAReplyTheLibraryGoesWhenTheCallReturns) {
    std::optional<Plugin> plugin = open_plugin();
    std::vector<std::string> names;
    plugin->load([&](const LentReply& reply) {
        names.emplace_back(reply.name());
        if (reply.name() == "pong") plugin.reset();
    });
    plugin->send("ping");
    EXPECT_FALSE(plugin.has_value());
    EXPECT_EQ(names, (std::vector<std::string>{"ready", "pong"}));
    // Would fail with already_open if the release had been lost together with the Plugin object.
    EXPECT_TRUE(Plugin::open(MARROWFINCH_PLUGIN_PATH));
}

TEST(HostLibraryPlugin, TwoLibrariesAtOnceEachWithItsOwnHandlerAndCount) {
    const std::string folder = work_folder("two_libraries");
    Plugin original = open_plugin();
    // The copy has a path of its own, so the loader treats it as another library with its own
    // variables, although the code is the same.
    Plugin copy = open_plugin(copy_plugin(folder, std::string("copy") + kLibrarySuffix));
    Received from_original;
    Received from_copy;
    original.load(from_original.handler());
    copy.load(from_copy.handler());
    for (int i = 0; i < 3; ++i) original.send("ping");
    original.send("stats");
    copy.send("stats");
    EXPECT_EQ(from_original.names(),
              (std::vector<std::string>{"ready", "pong", "pong", "pong", "stats_reply"}));
    // Three pings and the stats event make 4. The copy saw just its own stats event and reports 1.
    EXPECT_EQ(from_original.replies.back().payload, R"({"event_count":4})");
    EXPECT_EQ(from_copy.names(), (std::vector<std::string>{"ready", "stats_reply"}));
    EXPECT_EQ(from_copy.replies.back().payload, R"({"event_count":1})");
}

TEST(HostLibraryPlugin, RepliesReachTheCallingThreadWhileAnotherSwapsHandlers) {
    Plugin plugin = open_plugin();
    constexpr int kThreads = 4;
    constexpr int kPings = 2000;
    std::atomic<int> pongs{0};
    std::atomic<int> on_another_thread{0};
    // Each thread has its own counter, which the handler reads without capturing it. A reply
    // delivered on a thread that is not sending a ping finds 0 there and is counted as misplaced.
    thread_local int pings_in_flight = 0;
    // It captures by reference, so all the copies that the swapper installs add to the same
    // totals, and it does not matter which copy takes a reply.
    const auto handler = [&](const LentReply& reply) {
        if (reply.name() != "pong") return;
        if (pings_in_flight != 1) on_another_thread.fetch_add(1);
        pongs.fetch_add(1);
    };
    plugin.load(handler);
    std::atomic<bool> done{false};
    // Replaces the handler without pause while the senders run. A reply that found no handler in
    // the middle of a swap would be missing from the total.
    std::thread swapper([&] {
        while (!done.load()) plugin.set_handler(handler);
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < kPings; ++i) {
                pings_in_flight = 1;
                plugin.send("ping");
                pings_in_flight = 0;
            }
        });
    }
    // The senders are joined before the swapper is told to stop, so the swapping covers every
    // ping.
    for (std::thread& sender : senders) sender.join();
    done.store(true);
    swapper.join();
    // 4 threads of 2000 pings make 8000 replies; fewer means some were dropped during a swap.
    EXPECT_EQ(pongs.load(), kThreads * kPings);
    EXPECT_EQ(on_another_thread.load(), 0);
}

// Folders as users name them: Cyrillic and Japanese (no ANSI code page holds
// both), a space, an apostrophe.
TEST(HostLibraryPaths, OpensFromFoldersWithAnyName) {
    const std::string base = work_folder("awkward_paths");
    // The names outside ASCII are written as UTF-8 byte escapes, so they do not depend on the
    // encoding in which the compiler reads the source.
    for (const std::string name :
         {"\xD0\xBF\xD0\xBB\xD0\xB0\xD0\xB3\xD0\xB8\xD0\xBD \xE3\x83\x97\xE3\x83\xA9\xE3\x82\xB0",
          "with space", "it's", "\xE6\x97\xA5\xE6\x9C\xAC"}) {
        const std::string folder = base + kSeparator + name;
        std::filesystem::create_directories(native(folder));
        const std::string path = copy_plugin(folder, std::string("marrowfinch") + kLibrarySuffix);
        host::OpenResult opened = Plugin::open(path);
        ASSERT_TRUE(opened) << opened.message;
        Received received;
        opened.plugin->load(received.handler());
        opened.plugin->send("ping");
        EXPECT_EQ(received.names(), (std::vector<std::string>{"ready", "pong"})) << path;
    }
}

#if defined(_WIN32)
// A DLL that the plugin needs is found beside it, and never in the current
// folder, where anyone may have put a file of that name.
TEST(HostLibraryPaths, FindsDependenciesBesideThePluginNeverInTheCurrentFolder) {
    // Three folders: one with the plugin and its helper, one with the plugin alone, and one to be
    // the current folder, with a different helper of the same file name.
    const std::string beside = work_folder("dependency_beside");
    const std::string alone = work_folder("dependency_missing");
    const std::string current = work_folder("current_folder");
    for (const std::string& folder : {beside, alone}) {
        std::filesystem::copy_file(native(fixture("needs_helper")),
                                   native(folder + "\\needs_helper.dll"));
    }
    std::filesystem::copy_file(native(fixture("helper")), native(beside + "\\helper.dll"));
    std::filesystem::copy_file(native(fixture("planted" + std::string(kSeparator) + "helper")),
                               native(current + "\\helper.dll"));
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(native(current));

    // Planted first: once a helper.dll is loaded, the loader reuses it by name.
    const host::OpenResult planted = Plugin::open(alone + "\\needs_helper.dll");
    // And a relative path is made absolute, not searched for.
    const host::OpenResult relative = Plugin::open("needs_helper.dll");
    const host::OpenResult found = Plugin::open(beside + "\\needs_helper.dll");
    // Put back before the checks, since a failed ASSERT leaves the test at once and later tests
    // would run in the wrong folder.
    std::filesystem::current_path(previous);

    ASSERT_TRUE(found) << found.message;
    EXPECT_EQ(found.plugin->runtime(), "vesk");
    // If the planted helper had been loaded, the open would have succeeded, and the runtime
    // printed here helps to tell which helper was used.
    EXPECT_EQ(planted.error, OpenError::not_loadable)
        << "loaded with the runtime " << (planted ? planted.plugin->runtime() : "");
    // The current folder holds helper.dll but no needs_helper.dll, so the path made absolute names
    // no file. A search by the loader would have ended in another error or in a loaded library.
    EXPECT_EQ(relative.error, OpenError::no_such_file) << relative.message;
}
#endif

}  // namespace
}  // namespace marrowfinch::testing
