/* Compiled as C99, C11 and MSVC-mode C: the header alone must be enough. */
#include "plugin_api.h"

static void on_reply(const char* name, size_t name_length, const char* payload,
                     size_t payload_length) {
    (void)name;
    (void)name_length;
    (void)payload;
    (void)payload_length;
}

int header_check(void);
int header_check(void) {
    PluginOnLoadFn on_load = 0;
    PluginOnEventFn on_event = 0;
    PluginCallback callback = on_reply;
    /* Assigning to the spelled-out types makes the compiler compare them with the header's
       typedefs, so a changed parameter or return type is diagnosed here. */
    int32_t (*declared_on_load)(const char*, int32_t, PluginCallback) = on_load;
    int32_t (*declared_on_event)(const char*, int32_t, const char*, int32_t) = on_event;
    (void)callback;
    (void)declared_on_load;
    (void)declared_on_event;
    /* The 5 counts the terminating null, so a string literal here must have four characters. */
    return MARROWFINCH_MAX_REPLY_LENGTH > 0 && sizeof(MARROWFINCH_RUNTIME) == 5;
}
