// The clang-tidy checks that the lint runs over batches of sources (one
// translation unit that includes several .cpp files) rather than file by
// file, each with a planted finding. The lint reads its list of batched
// checks from the "batched:" lines here and, before anything else, runs them
// over a batch that includes this file: a check that stops looking at
// included files (as some look only at the main file) fails the lint.
// Never compiled into anything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lint_fixture {

// batched: bugprone-reserved-identifier
int planted__reserved = 0;

// batched: bugprone-use-after-move
std::size_t use_after_move(std::string text) {
    std::string taken = std::move(text);
    return text.size() + taken.size();
}

// batched: bugprone-stringview-nullptr
std::string_view null_view() { return nullptr; }

// batched: cert-dcl16-c
const long lower_case_suffix = 1l;

// batched: readability-container-size-empty
bool size_for_empty(const std::vector<int>& values) { return values.size() == 0; }

// batched: performance-unnecessary-value-param
std::size_t copied_parameter(std::string text) { return text.size(); }

// batched: cert-err33-c
void unchecked_result() { std::fputs("unchecked", stdout); }

// batched: readability-non-const-parameter
int read_through(int* value) { return *value; }

// batched: modernize-use-using
typedef int PlantedTypedef;

// batched: bugprone-infinite-loop
void never_ends(int limit) {
    int count = 0;
    while (count < limit) {
    }
}

// batched: bugprone-unused-return-value
void result_dropped(std::vector<int>& values) { std::remove(values.begin(), values.end(), 0); }

// batched: modernize-use-nullptr
int* zero_pointer() { return 0; }

// batched: bugprone-suspicious-string-compare
bool compared_as_bool(const char* a, const char* b) {
    if (std::strcmp(a, b)) return true;
    return false;
}

// batched: performance-move-const-arg
std::string moved_const(const std::string& text) { return std::move(text); }

// batched: modernize-use-transparent-functors
bool less_of_int(int a, int b) { return std::less<int>()(a, b); }

// batched: bugprone-implicit-widening-of-multiplication-result
std::int64_t widened_product(int a, int b) {
    const std::int64_t product = a * b;
    return product;
}

// batched: readability-suspicious-call-argument
int ordered(int first, int second) { return first - second; }
int swapped(int first, int second) { return ordered(second, first); }

// batched: readability-redundant-control-flow
void ends_in_return(int& value) {
    ++value;
    return;
}

// batched: bugprone-sizeof-expression
std::size_t size_of_size() { return sizeof(sizeof(int)); }

// batched: misc-non-copyable-objects
void file_by_value(FILE file);

// batched: bugprone-suspicious-semicolon
// clang-format off
void empty_if(int value) {
    if (value > 0);
    { ++value; }
}
// clang-format on

// batched: bugprone-multiple-statement-macro
#define TWO_STATEMENTS(a, b) \
    ++(a);                   \
    ++(b)
void unbraced_macro(int a, int b, bool both) {
    if (both) TWO_STATEMENTS(a, b);
}

// batched: readability-redundant-declaration
int declared_twice();
int declared_twice();

// batched: bugprone-unused-raii
void lock_released_at_once(std::mutex& mutex, int& shared) {
    std::lock_guard<std::mutex>{mutex};
    ++shared;
}

// batched: performance-unnecessary-copy-initialization
std::size_t copied_local(const std::vector<std::string>& texts) {
    const std::string first = texts.front();
    return first.size();
}

}  // namespace lint_fixture
